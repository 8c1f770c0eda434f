// An Imaris-layout file built from a recipe (HDF5Recipe.h): the reader's header reads (image size, extents,
// unit, time points, channel names, levels, data type), block reads at every level and of odd boxes, the
// data-range estimate from the histograms, the spot lists and the filament skeleton; then the same file
// opened as a project (the back-end's Load, its index, one block of each level, the spot and filament
// imports into the project's store). Bad attributes and datasets may only be refused.
//
// Beyond the sanitizers' checks: a block that reads has the size asked for.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <boost/filesystem.hpp>

#include "FuzzScratchFolder.h"
#include "Import/Readers/HDF5/HDF5Reader.h"
#include "HDF5Recipe.h"
#include "Platform/MessageBox.h"
#include "Import/Foreign/ForeignOpening.h"
#include "ProjectFileIO/ProjectImplInterface.h"
#include "Framework/QVAssert.h"

namespace ImarisFileFuzzLocal
{
namespace fs = boost::filesystem;

// Reads of more voxels than this are left out: the file may declare any size.
constexpr uint64_t k_maxBlockVoxels = uint64_t(1) << 22;

void Quiet(const char*, va_list) {}

// A private folder with the file and, as the application's data folder, the projects' live stores.
const fs::path& Folder()
{
    static const FuzzScratchFolder s_scratch("ts-imaris-fuzz");
    static const fs::path s_folder = [] {
        const fs::path folder = s_scratch.Path();
        ::setenv("XDG_DATA_HOME", (folder / "appdata").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (folder / "state").c_str(), 1);
        LoggingFunc = Quiet;
        Platform::SetMessageBoxPresenter(
            std::make_shared<Platform::HeadlessMessageBoxPresenter>([](const std::string&) {}));
        ProjectIO::InstallForeignProjectOpener();
        return folder;
    }();
    return s_folder;
}

void ReadBox(HDF5Reader& reader, glm::ivec3 start, glm::ivec3 size, int frame, int level)
{
    if (uint64_t(size.x) * uint64_t(size.y) * uint64_t(size.z) > k_maxBlockVoxels)
        return;
    const Raster block = reader.ReadBlock(start, size, frame, level);
    if (block.Valid() && block.GetSize() != size)
        std::abort();
}

void ReadAsReader(const std::string& path)
{
    HDF5Reader reader;
    if (!reader.OpenFile(path))
        return;
    reader.GetChannelNames();
    reader.GetVoxelDimensions();
    reader.GetDataRangeUsage();
    for (int level = 0; level < reader.GetResolutionLayersCount(); ++level)
    {
        const glm::ivec3 extent = glm::clamp(reader.GetLevelSize(level), glm::ivec3(0), glm::ivec3(64));
        ReadBox(reader, glm::ivec3(0), glm::max(extent, glm::ivec3(1)), 0, level);
        ReadBox(reader, glm::ivec3(-3, 2, 1), glm::ivec3(7, 5, 9), reader.GetFrameCount() - 1, level);
    }
    reader.SetIncludedChannels({1, 0, 7});
    ReadBox(reader, glm::ivec3(0), glm::ivec3(3), 0, 0);
    reader.SetIncludedChannels({});
    reader.ReadBlockOfChannel(glm::ivec3(0), glm::ivec3(2), 0, 0, reader.GetResolutionLayersCount() - 1);
    reader.GetCounts();
    reader.GetSWCGraph();
}

void OpenAsProject(const fs::path& file)
{
    ProjectIO::Project project = ProjectIO::OpenImarisProject(file);
    if (project.GetStatus() != ProjectIO::PS_VALID)
        return;
    const std::shared_ptr<ProjectIO::ProjectImplInterface> impl = project.GetImpl();
    const glm::ivec3 block = impl->GetBlockSize();
    if (uint64_t(block.x) * uint64_t(block.y) * uint64_t(block.z) <= k_maxBlockVoxels)
    {
        // The root and the first leaf: the coarsest and the finest level.
        impl->GetBlockSynchronous(0, 0, MemoryReservation(), false);
        if (impl->GetPyramidHeight() > 0)
            impl->GetBlockSynchronous(0, 1, MemoryReservation(), false);
    }
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace ImarisFileFuzzLocal;
    const fs::path file = Folder() / "sample.ims";
    if (!HDF5Recipe::Build(data, size, file.string()))
        return 0;
    ReadAsReader(file.string());
    OpenAsProject(file);
    // Side files of the opening (snapshot, meshes, live store) would carry the import flags to the next input.
    boost::system::error_code error;
    for (fs::directory_iterator it(Folder(), error), end; !error && it != end; it.increment(error))
        fs::remove_all(it->path(), error);
    return 0;
}
