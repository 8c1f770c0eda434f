// Arbitrary bytes as the metadata of an OME-Zarr image in an in-memory store: the bytes up to the first NUL
// are the group document, the rest the array document of the dataset "0" (and of any other key the group
// names is missing). The first byte's low bit picks the format: 1 puts them under "zarr.json" and
// "0/zarr.json", 0 under ".zattrs" and "0/.zarray". An open either fails or gives levels whose blocks read
// (missing chunks hold the fill value).
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "Import/Readers/Zarr/ZarrReader.h"
#include "ZarrMemoryStore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SilenceZarrBoxes();
    if (size == 0)
        return 0;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const size_t split = bytes.find('\0');
    const std::string group = bytes.substr(0, split);
    const std::string array = split == std::string::npos ? std::string() : bytes.substr(split + 1);
    auto store = std::make_shared<ZarrMemoryStore>();
    if (data[0] & 1)
    {
        store->values["zarr.json"] = group;
        store->values["0/zarr.json"] = array;
    }
    else
    {
        store->values[".zattrs"] = group;
        store->values["0/.zarray"] = array;
    }
    ZarrReader reader(SharedZarrPool());
    if (!reader.OpenStore(store))
        return 0;
    for (int level = 0; level < reader.GetResolutionLayersCount(); ++level)
    {
        const Raster block = reader.ReadBlock(glm::ivec3(0), glm::ivec3(4), 0, level);
        if (!block.Valid() || block.GetSize() != glm::ivec3(4))
            __builtin_trap();
    }
    return 0;
}
