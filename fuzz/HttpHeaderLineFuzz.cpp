// Arbitrary bytes as one received response header line, and as a URL to redact for a log line.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Online/WebUtils/WebUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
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
    return 0;
}
