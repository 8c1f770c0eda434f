// Arbitrary bytes as a room directory's reply (read as JSON the way the request layer reads a JSON reply).
// Beyond the sanitizers' checks: every element of the top level becomes exactly one room.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <json/json.h>

#include "Online/ServerSecretaryRelay.h"
#include "QV/QVJson.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Json::Value reply;
    QV::ParseJson(std::string_view(reinterpret_cast<const char*>(data), size), reply);
    const size_t elements = reply.isArray() || reply.isObject() ? reply.size() : 0;
    if (ServerSecretaryRelay::RoomsOfReply(reply).size() != elements ||
        ServerSecretaryRelay::ScheduledRoomsOfReply(reply).size() != elements)
        std::abort();
    const ServerInfo room = ServerSecretaryRelay::RoomOfReply(reply);
    if (!room.accessCode.empty() || room.pingTime != 0.0)
        std::abort();
    return 0;
}
