// Arbitrary bytes as a room directory's reply body, read as the relay reads every reply of the directory:
// through the response's JSON reading (UrlResponse::GetJson, with the options the request layer uses), then
// as a room list, a scheduled-room list and one room.
// Beyond the sanitizers' checks: every element of the top level becomes exactly one room.
#include <cstdint>
#include <cstdlib>

#include <json/json.h>

#include "Online/ServerSecretaryRelay.h"
#include "Network/WebUtils/WebUtils.h"
#include "Framework/QVFileHandle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    WebUtils::UrlResponse response(QV::FileHandle(new MemoryFileAppenable(), {}));
    response.AddHeader("Content-Type", "application/json");
    response.SetStatus(200);
    response.GetSink().Write(reinterpret_cast<const char*>(data), size);
    response.SetState(WebUtils::UrlConnection::FINISHED);
    const Json::Value reply = response.GetJson();
    const size_t elements = reply.isArray() || reply.isObject() ? reply.size() : 0;
    if (ServerSecretaryRelay::RoomsOfReply(reply).size() != elements ||
        ServerSecretaryRelay::ScheduledRoomsOfReply(reply).size() != elements)
        std::abort();
    const ServerInfo room = ServerSecretaryRelay::RoomOfReply(reply);
    if (!room.accessCode.empty() || room.pingTime != 0.0)
        std::abort();
    return 0;
}
