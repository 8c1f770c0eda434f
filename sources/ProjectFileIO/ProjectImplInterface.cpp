/*
 * Supplies the fallback behaviour of a back-end that has no masks, enciphering or record
 * streaming, mostly by answering with empty values. The rest is shared working code: opening the
 * metadata store, naming mask files, computing project dimensions and handing out strong
 * references from the weak one in m_self.
 */
#include "ProjectFileIO/ProjectImplInterface.h"

#include <cmath>

#include "ProjectFileIO/SafeName.h"
#include "Framework/QVAssert.h"

namespace ProjectIO
{

// The derived parts are already destroyed here, so Terminate cannot be called from this point; a
// back-end must have let go of its resources earlier.
ProjectImplInterface::~ProjectImplInterface()
{
    m_self.reset();
    m_snapshotPath.clear();
    m_projectFolder.clear();
}

bool ProjectImplInterface::InitDB()
{
    std::string error;
    if (!m_dbAccessor.Open(&error))
    {
        Print(2, "%s\n", error.c_str());
        Print(2, "File:%s\nline:%d\n", __FILE__, __LINE__);
        return false;
    }
    m_dbAccessor.AddDirectory(ProjectIO::DBAccessor::k_defaultExperiment);
    return true;
}

Raster ProjectImplInterface::GetBlock(int timePoint, int path, bool load)
{
    // The predicate is constant, so a load queued this way is not called off. A derived class that
    // overrides only the four-argument form hides this one from calls made through its own type.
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
    // For a volume a.tsj, experiment "default" gives a.tsk and "run1" gives a_run1.tsk, both in
    // the volume's folder.
    if (experiment != "default")
        name += "_" + experiment;
    name += ".tsk";
    // The experiment name may come from a store made elsewhere: it must not lead out of the project folder.
    if (!IsSafeName(name))
    {
        Print(2, "Experiment \"%s\" has no mask file: its name cannot be part of a file name", experiment.c_str());
        return std::string();
    }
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
    // Each pyramid level doubles every axis: height 3, a block side of 64 and a voxel size of 0.5
    // give 8 * 64 * 0.5 = 256.
    const float scale = std::ldexp(1.0f, GetPyramidHeight());
    return scale * glm::tvec3<float>(GetBlockSize()) * voxelSize;
}

bool ProjectImplInterface::DoesBlockExist(int, int)
{
    // With this default an absent block is not told apart in advance; only reading it shows that.
    return true;
}

void ProjectImplInterface::ApplyIncludedChannels()
{
}

std::string ProjectImplInterface::GetBlockFailure(int, int)
{
    return std::string();
}

void ProjectImplInterface::Close()
{
    Terminate();
}

std::shared_ptr<VolumeFile> ProjectImplInterface::GetVolumeFile() const
{
    return nullptr;
}

bool ProjectImplInterface::EncipherNewBlocks(const std::string&)
{
    return false;
}

bool ProjectImplInterface::SetKeyText(const std::string&)
{
    return true;
}

bool ProjectImplInterface::AddEncodedBlock(std::shared_ptr<RecordBuffer>, int, int, MemoryReservation)
{
    return false;
}

std::shared_ptr<StreamedRecord> ProjectImplInterface::StreamBlock(int, int)
{
    return nullptr;
}

StreamedRecord::~StreamedRecord() = default;

void ProjectImplInterface::SetPointer(std::shared_ptr<ProjectImplInterface> self)
{
    // Must come before InitMemoryReservation, which in the foreign back-ends copies m_self into
    // the budget's callbacks. Being weak, the reference does not keep the object alive.
    m_self = self;
}

std::shared_ptr<ProjectImplInterface> ProjectImplInterface::Lock() const
{
    // Also empty when SetPointer has not been called yet, so callers must test the result.
    return m_self.lock();
}

} // namespace ProjectIO
