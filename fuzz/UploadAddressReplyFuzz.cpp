// Arbitrary answers of the data catalogue's upload service to a request for an upload address, as the relay
// reads them (OrreryRelay::UploadAddressOfAnswer).
//
// Input: u8 flags, then the body.
//   bit 0      the transfer ended (else it broke partway: ReplyFuzz.h)
//   bits 1-2   the content type ("application/json", "text/plain", "text/html", none: the service's answers
//              are read whatever it says)
//   bits 3-4   the status (200, 201, 403, 500)
//
// Beyond the sanitizers' checks: only an answer with status 200 gives an address, and the address is the
// answer's "url" text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <json/json.h>

#include "Network/WebUtils/WebUtils.h"
#include "Orrery/OrreryRelay.h"
#include "Framework/QVAssert.h"
#include "Framework/QVJson.h"
#include "ReplyFuzz.h"

namespace UploadAddressReplyFuzzLocal
{
void Quiet(const char*, va_list) {}

void Check(bool condition)
{
    if (!condition)
        std::abort();
}
} // namespace UploadAddressReplyFuzzLocal

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace UploadAddressReplyFuzzLocal;
    if (size == 0)
        return 0;
    LoggingFunc = Quiet;
    const uint8_t flags = data[0];
    const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
    WebUtils::UrlResponse response(QV::FileHandle(new MemoryFileAppenable(), {}));
    static const char* const k_types[4] = {"application/json", "text/plain", "text/html", nullptr};
    static const long k_statuses[4] = {200, 201, 403, 500};
    const long status = k_statuses[(flags >> 3) & 3];
    const bool transferred = flags & 1;
    ReplyFuzz::Fill(response, transferred, status, k_types[(flags >> 1) & 3], body.data(), body.size());

    const std::string address = OrreryRelay::UploadAddressOfAnswer(response);
    if (address.empty())
        return 0;
    Check(transferred && status == 200);
    Json::Value answer;
    Check(QV::ParseJson(body, answer) && answer.isObject() && answer["url"].isString() &&
          answer["url"].asString() == address);
    return 0;
}
