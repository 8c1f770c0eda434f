// Stored values a voxel project reads when it opens, through the project's own readers: the input is cut
// into the records of a temporary store (the colour ids, the older colour list, the playback rate, the cut
// planes, the mask colour map, the scatter-plot name and its table). Whatever the bytes, no reader may crash,
// the rate stays in 0..8, the colour ids the project applies stay in 0..9, the planes are finite and the
// mask map is valid or absent.
//
// Input: up to seven records, each a 2-byte little-endian length followed by that many bytes.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <boost/filesystem.hpp>

#include "Tables/MultivariateData/Visualization.h"
#include "FuzzScratchFolder.h"
#include "ProjectFileIO/ProjectIO.h"
#include "SceneObjects/ProjectLeaves/VoxelProjectReaders.h"
#include "Framework/QVAssert.h"

namespace VoxelProjectStoreFuzzLocal
{
void Quiet(const char*, va_list) {}

ProjectIO::Project& Store()
{
    // Made before the project, so that it is removed after the project closes.
    static const FuzzScratchFolder s_folder{"ts-fuzz"};
    static ProjectIO::Project s_project = []
    {
        LoggingFunc = &Quiet;
        return ProjectIO::CreateProject(s_folder.Path(), "fuzz", false);
    }();
    return s_project;
}

void Check(bool condition)
{
    if (!condition)
        std::abort();
}
} // namespace VoxelProjectStoreFuzzLocal

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace VoxelProjectStoreFuzzLocal;
    using namespace VoxelProjectReaders;
    ProjectIO::Project& project = Store();
    ProjectIO::DBAccessor db = project.GetDBAccessor();
    const char* const names[] = {"colorSwitch::", "colorMatrix", "playbackHz", "cutPlaneList",
                                 "maskColorMap::1", "mvdName", "multivariateData::"};
    size_t at = 0;
    std::string tableBytes;
    for (const char* name : names)
    {
        std::string key;
        if (!db.MakeExperimentKey(name, key))
            return 0;
        if (size - at < 2)
        {
            db.Delete(name);
            continue;
        }
        const size_t length = std::min<size_t>(data[at] | (size_t(data[at + 1]) << 8), size - at - 2);
        const std::string bytes(reinterpret_cast<const char*>(data + at + 2), length);
        at += 2 + length;
        if (std::string(name) == "multivariateData::")
            tableBytes = bytes;
        else
            db.Put(key, bytes);
    }

    MigrateOldColorLists(db, 1);
    for (int preset = 0; preset < 3; ++preset)
    {
        const std::vector<int32_t> ids = ReadColorIds(db, preset);
        Check(ids.size() <= 4);
        const int32_t rate = ReadFrameHzIndex(db, preset, 5);
        Check(rate >= 0 && rate <= 8);
    }
    for (const glm::vec4& plane : ReadCutPlanes(db))
        Check(std::isfinite(plane.x) && std::isfinite(plane.y) && std::isfinite(plane.z) && std::isfinite(plane.w));
    const Raster map = LoadMaskColorMap(project, 1);
    Check(!map.Valid() || IsValidMaskColorMap(map));

    const std::string tableName = ReadMVDName(db);
    std::string tableKey;
    if (db.MakeExperimentKey("multivariateData::" + tableName, tableKey))
    {
        db.Put(tableKey, tableBytes);
        const MVD::DataTable table = MVD::Loader::LoadTable(db, tableName);
        for (const auto& column : table.GetColumns())
            Check(column != nullptr);
        db.Delete("multivariateData::" + tableName);
    }
    return 0;
}
