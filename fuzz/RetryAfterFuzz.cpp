// Arbitrary bytes as the value of a reply's "Retry-After" header, read against a time now taken from the input.
//
// Input: eight bytes of the time now (seconds since 1970, little-endian), then the value.
//
// Beyond the sanitizers' checks: a value of digits alone always reads, as itself; a date reads as its distance
// from now, one more second when now is a second earlier; the header read from a reply gives what the value
// gives.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "Network/WebUtils/WebUtils.h"

namespace RetryAfterFuzzLocal
{
bool DigitsOnly(const std::string& text)
{
    const size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos)
        return false;
    const size_t end = text.find_last_not_of(" \t") + 1;
    for (size_t i = begin; i < end; ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    return true;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace RetryAfterFuzzLocal;
    if (size < 8)
        return 0;
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i)
        bits = (bits << 8) | data[i];
    int64_t now = 0;
    std::memcpy(&now, &bits, sizeof now);
    const std::string value(reinterpret_cast<const char*>(data) + 8, size - 8);

    uint64_t seconds = 0;
    const bool parsed = WebUtils::ParseRetryAfter(value, now, seconds);
    if (DigitsOnly(value) && !parsed)
        std::abort();
    if (parsed && !DigitsOnly(value) && now > INT64_MIN + 1)
    {
        uint64_t earlier = 0;
        if (!WebUtils::ParseRetryAfter(value, now - 1, earlier))
            std::abort();
        if (seconds == 0 ? earlier > 1 : earlier != seconds + 1)
            std::abort();
    }

    // A header value is text up to its first NUL.
    const std::string header = value.substr(0, value.find('\0'));
    WebUtils::UrlResponse response{QV::FileHandle()};
    response.AddHeader("Retry-After", header.c_str());
    uint64_t fromReply = 0;
    uint64_t expected = 0;
    const bool expectedParsed = WebUtils::ParseRetryAfter(header, int64_t(std::time(nullptr)), expected);
    if (WebUtils::RetryAfterSeconds(response, fromReply) != expectedParsed)
        std::abort();
    return 0;
}
