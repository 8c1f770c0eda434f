// Arbitrary bytes as the mask file of a pyramid back-end over an in-memory volume: mask reads at record
// offsets taken from the input (synchronous and queued), the listing of the mask ids, and both side-text
// parsers of an OME-Zarr store over the same bytes. Bad bytes may only be refused.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>

#include <boost/filesystem.hpp>

#include "FuzzScratchFolder.h"
#include "Import/Foreign/ProjectImplZarr.h"
#include "ProjectFileIO/MemoryPyramid.h"

namespace PyramidMasksFuzzLocal
{
const boost::filesystem::path& Folder()
{
    static const FuzzScratchFolder folder{"ts-pyramid-fuzz"};
    return folder.Path();
}

uint64_t Take(const uint8_t* data, size_t size, size_t at)
{
    uint64_t value = 0;
    if (at + 8 <= size)
        std::memcpy(&value, data + at, 8);
    return value;
}
} // namespace PyramidMasksFuzzLocal

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace PyramidMasksFuzzLocal;
    using namespace ProjectIO;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string location;
    ProjectImplZarr::ParseStorePath(text, location);
    std::vector<int> channels;
    ProjectImplZarr::ParseIncludedChannels(text, 5, channels);

    {
        std::ofstream out((Folder() / "fuzz.tsk").string(), std::ios::binary | std::ios::trunc);
        out.write(text.data(), std::streamsize(text.size()));
    }
    const int treeK = size > 0 && (data[0] & 1) ? 4 : 8;
    auto reader = std::make_shared<MemoryPyramidReader>(glm::ivec3(16, 16, 8), 2, 1, treeK);
    auto backEnd = MemoryPyramidBackEnd::Create(reader, treeK);
    if (!backEnd->BuildIndex(glm::ivec3(8, 8, treeK == 8 ? 4 : 8), 1, treeK))
        return 0;
    backEnd->SetMaskFolder(Folder(), "fuzz");
    backEnd->SetPathToTskFile("default");
    for (size_t at = 1; at + 8 <= size && at < 65; at += 8)
    {
        const uint64_t record = Take(data, size, at) % (size + 64);
        const int path = int(data[at] % (treeK + 1));
        backEnd->GetMaskBlockSynchronous(path, record, MemoryReservation(), (data[at] & 2) != 0);
        backEnd->GetBlockWithMask(0, path, record, true, {});
    }
    backEnd->Wait();
    backEnd->GetAllMaskIDs("");
    backEnd->GetAllMaskIDs("_E");
    return 0;
}
