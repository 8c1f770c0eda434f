// Arbitrary text as a chunk cache's "cacheInfo.json" (its limit and Base64 stamp record). Whatever is read
// must be safe keys, and writing it back and reading that again gives the same stamps.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "Foundation/Voxels/Readers/Zarr/ZarrCache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    uint64_t limit = 0;
    bool hasLimit = false;
    std::map<std::string, uint64_t> stamps;
    Zarr::ReadCacheInfo(text, limit, hasLimit, stamps);
    for (const auto& entry : stamps)
        if (!Zarr::IsSafeKey(entry.first))
            std::abort();
    std::map<std::string, uint64_t> again;
    uint64_t limitAgain = 0;
    Zarr::ReadCacheInfo(Zarr::WriteCacheInfo(limit, stamps), limitAgain, hasLimit, again);
    if (again != stamps || limitAgain != limit)
        std::abort();
    return 0;
}
