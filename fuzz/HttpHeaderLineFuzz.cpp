// Arbitrary bytes as one received response header line, and as a URL to redact for a log line.
//
// The same bytes split at the first line break as the URL of a request and the target of a redirect (a
// peer's "Location"): a redirect that keeps credentials never changes the origin, and none that is followed
// leaves http and https or falls from https to http.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Network/WebUtils/WebUtils.h"

namespace HttpHeaderLineFuzzLocal
{
bool StartsWith(const std::string& text, const char* prefix)
{
    return text.rfind(prefix, 0) == 0;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace HttpHeaderLineFuzzLocal;
    const std::string line(reinterpret_cast<const char*>(data), size);
    std::string name;
    std::string value;
    if (WebUtils::ParseHeaderLine(line, name, value))
    {
        if (value.empty() || name.size() + value.size() > line.size() || name.find(':') != std::string::npos)
            std::abort();
    }
    const std::string redacted = WebUtils::RedactUrl(line);
    if (redacted.find('?') != std::string::npos || redacted.size() > line.size())
        std::abort();

    const size_t split = line.find('\n');
    const std::string from = line.substr(0, split);
    const std::string to = split == std::string::npos ? std::string() : line.substr(split + 1);
    const std::string fromOrigin = WebUtils::UrlOrigin(from);
    const std::string toOrigin = WebUtils::UrlOrigin(to);
    using WebUtils::RedirectVerdict;
    if (WebUtils::CheckRedirect(from, to, true) == RedirectVerdict::FOLLOW &&
        (toOrigin.empty() || fromOrigin != toOrigin))
        std::abort();
    if (WebUtils::CheckRedirect(from, to, false) == RedirectVerdict::FOLLOW &&
        ((!StartsWith(toOrigin, "http://") && !StartsWith(toOrigin, "https://")) ||
         (StartsWith(fromOrigin, "https://") && StartsWith(toOrigin, "http://"))))
        std::abort();
    return 0;
}
