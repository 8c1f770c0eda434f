// What a DVID server and a project's DVID settings hand the slice view's client: the server's description of a
// data instance (its info reply, read for the type, the block size and the extents) and the server address,
// node and data instance that requests are built from.
//
// Input: byte 0 chooses. Even: the rest is the info reply. Odd: the rest is text, split at the first two NUL
// bytes into server, node and data instance.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Annotations/DVIDGrabber/DVIDImageService.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    if ((data[0] & 1) == 0)
    {
        const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
        DVID::InstanceInfo info;
        std::string error;
        if (DVID::ParseInstanceInfo(text, info, error))
        {
            for (int k = 0; k < 3; ++k)
                if (info.blockSize[k] < 1 || info.blockSize[k] > 512 ||
                    (info.hasExtents && info.minPoint[k] > info.maxPoint[k]))
                    __builtin_trap();
            if (DVIDBytesPerPixel(info.format) != 1 && DVIDBytesPerPixel(info.format) != 2 &&
                DVIDBytesPerPixel(info.format) != 4)
                __builtin_trap();
        }
        else if (error.empty())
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
    const std::string path = DVID::InstancePath(config, "info", error);
    // The settings never add a path segment, a query or a fragment of their own.
    if (!path.empty() && (path.rfind("/api/node/", 0) != 0 || std::count(path.begin(), path.end(), '/') != 5 ||
                          path.find_first_of("?#") != std::string::npos))
        __builtin_trap();
    return 0;
}
