// Arbitrary text as a chunk cache's "cacheInfo.json" (its limit and Base64 stamp record). Whatever is read
// must be safe keys, and writing it back and reading that again gives the same stamps.
//
// The same bytes as a file found in a cache folder: its value is taken only when the trailer checks out (the
// bytes before the 12-byte trailer), and a value wrapped with its own trailer always unwraps to itself.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "Import/Readers/Zarr/ZarrCache.h"

namespace ZarrCacheInfoFuzzLocal
{
QV::FileHandle Memory(const std::string& bytes)
{
    auto* file = new MemoryFileAppenable(bytes.size());
    if (!bytes.empty())
        std::memcpy(file->GetPointer(), bytes.data(), bytes.size());
    return QV::FileHandle(file, boost::filesystem::path());
}

std::string Contents(const QV::FileHandle& file)
{
    return file.GetSize() == 0 ? std::string() : std::string(file.GetPointerConst(), file.GetSize());
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace ZarrCacheInfoFuzzLocal;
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

    QV::FileHandle value;
    if (Zarr::UnwrapCachedValue(Memory(text), value) &&
        (size < 12 || Contents(value) != text.substr(0, size - 12) || text.compare(size - 4, 4, "TZc1") != 0))
        std::abort();
    const std::string wrapped = text + Zarr::CacheTrailer(text.data(), text.size());
    if (!Zarr::UnwrapCachedValue(Memory(wrapped), value) || Contents(value) != text)
        std::abort();
    return 0;
}
