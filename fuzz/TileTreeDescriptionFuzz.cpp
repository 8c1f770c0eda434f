// Arbitrary bytes as the JSON description of a tile tree (voxel size, origin, offset, level count, tile file
// name). A description that is no JSON object, lacks a member or holds one of the wrong type or range may
// only be refused.
//
// Beyond the sanitizers' checks: an accepted description has 0 to 9 levels and a tile file name that is one
// safe file name, and every tile of its tree lies below the tree's folder.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include <boost/filesystem.hpp>

#include "FuzzScratchFolder.h"
#include "ProjectFileIO/ProjectImplMouseLight.h"
#include "ProjectFileIO/SafeName.h"
#include "Framework/QVAssert.h"

namespace TileTreeDescriptionFuzzLocal
{
namespace fs = boost::filesystem;

void Quiet(const char*, va_list) {}

const fs::path& Folder()
{
    static const FuzzScratchFolder s_scratch("ts-tiletree-fuzz");
    static const fs::path s_folder = [] {
        LoggingFunc = Quiet;
        return s_scratch.Path();
    }();
    return s_folder;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace TileTreeDescriptionFuzzLocal;
    const fs::path file = Folder() / "transform.json";
    std::ofstream(file.string(), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), std::streamsize(size));
    ProjectIO::ProjectImplMouseLight::Description description;
    if (!ProjectIO::ProjectImplMouseLight::ReadDescription(file, description))
        return 0;
    if (description.levels < 0 || description.levels > 9 || !ProjectIO::IsSafeName(description.tileFileName))
        std::abort();
    // One back-end for the run: each starts a pool of workers.
    static ProjectIO::ProjectImplMouseLight& backEnd = *new ProjectIO::ProjectImplMouseLight();
    backEnd.SetDescription(description);
    backEnd.Load(Folder(), "transform");
    // The first and the last tile of the deepest level, and the root.
    int deepest = 0;
    for (int level = 0, first = 0; level <= description.levels; ++level, first = first * 8 + 1)
        deepest = first;
    for (const int path : {0, deepest, deepest * 8})
    {
        const fs::path tile = backEnd.GetTilePath(path);
        if (tile.string().compare(0, Folder().string().size(), Folder().string()) != 0 ||
            tile.filename().string() != description.tileFileName)
            std::abort();
    }
    backEnd.GetSWCTransform();
    backEnd.GetVoxelSize();
    return 0;
}
