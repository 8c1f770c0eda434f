// What a DVID server and a project's DVID settings hand the slice view's client: the reply to a slice request
// (a PNG that must be exactly the slice asked for) and the server address, node and data instance that requests
// are built from.
//
// Input: byte 0 chooses. Even: bytes 1 and 2 are the slice's width and height (1 to 64), the rest is the reply.
// Odd: the rest is text, split at the first two NUL bytes into server, node and data instance.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Foundation/DVIDGrabber/DVIDImageService.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    if ((data[0] & 1) == 0)
    {
        const int width = 1 + data[1] % 64;
        const int height = 1 + data[2] % 64;
        std::vector<uint8_t> grey;
        std::string error;
        if (DVID::DecodeSliceReply(data + 3, size - 3, width, height, grey, error) &&
            grey.size() != size_t(width) * size_t(height))
            __builtin_trap();
        return 0;
    }
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t first = text.find('\0');
    const size_t second = first == std::string::npos ? std::string::npos : text.find('\0', first + 1);
    DVIDServiceConfig config;
    config.server = text.substr(0, first);
    if (first != std::string::npos)
        config.uuid = text.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    if (second != std::string::npos)
        config.dataName = text.substr(second + 1);
    std::string error;
    const std::string server = DVID::NormaliseServer(config.server, error);
    if (!server.empty() && server.rfind("http://", 0) != 0 && server.rfind("https://", 0) != 0)
        __builtin_trap();
    const int centre[3] = {1, 2, 3};
    const double u[3] = {1, 0, 0};
    const double v[3] = {0, 0, 1};
    const std::string path = DVID::SliceRequestPath(config, 4, 4, centre, u, v, error);
    // The settings never add a path segment, a query or a fragment of their own.
    if (!path.empty() && (path.rfind("/api/node/", 0) != 0 || std::count(path.begin(), path.end(), '/') != 10 ||
                          std::count(path.begin(), path.end(), '?') != 1 || path.find('#') != std::string::npos))
        __builtin_trap();
    return 0;
}
