#include "ProjectFileIO/ProjectImplInterface.h"

#include <cmath>

namespace ProjectIO
{

ProjectImplInterface::~ProjectImplInterface()
{
    m_self.reset();
    m_snapshotPath.clear();
    m_projectFolder.clear();
}

Raster ProjectImplInterface::GetBlock(int timePoint, int path, bool load)
{
    return GetBlock(timePoint, path, load, [] { return true; });
}

Raster ProjectImplInterface::GetBlockWithMask(int timePoint, int path, uint64_t, bool load,
                                              std::function<bool()> stillWanted)
{
    return GetBlock(timePoint, path, load, std::move(stillWanted));
}

Raster ProjectImplInterface::GetMaskBlockRaster(int, int)
{
    return Raster();
}

void ProjectImplInterface::RequestMaskBlock(int, int, uint64_t, bool, std::function<bool()>)
{
}

Raster ProjectImplInterface::GetMaskBlockSynchronous(int, uint64_t, MemoryReservation, bool)
{
    return Raster();
}

std::vector<unsigned short> ProjectImplInterface::GetAllMaskIDs(const std::string&)
{
    return {};
}

std::string ProjectImplInterface::GetTskFilePathStr(const std::string& experiment)
{
    const boost::filesystem::path volume = GetPathToTsjFile();
    std::string name = volume.stem().string();
    if (experiment != "default")
        name += "_" + experiment;
    name += ".tsk";
    return (volume.parent_path() / name).string();
}

void ProjectImplInterface::DeleteAllMaskBlocks()
{
}

void ProjectImplInterface::DeleteMaskBlocks(const std::vector<int>&, int)
{
}

std::string ProjectImplInterface::GetProjectHash()
{
    return "";
}

boost::filesystem::path ProjectImplInterface::GetPathToTskFile()
{
    return boost::filesystem::path();
}

void ProjectImplInterface::SetPathToTskFile(std::string)
{
}

void ProjectImplInterface::CloseTskFile()
{
}

glm::tvec3<float> ProjectImplInterface::GetProjectDimensions(glm::tvec3<float> voxelSize)
{
    const float scale = std::ldexp(1.0f, GetPyramidHeight());
    return scale * glm::tvec3<float>(GetBlockSize()) * voxelSize;
}

bool ProjectImplInterface::DoesBlockExist(int, int)
{
    return true;
}

void ProjectImplInterface::ApplyIncludedChannels()
{
}

void ProjectImplInterface::SetPointer(std::shared_ptr<ProjectImplInterface> self)
{
    m_self = self;
}

std::shared_ptr<ProjectImplInterface> ProjectImplInterface::Lock() const
{
    return m_self.lock();
}

} // namespace ProjectIO
