#pragma once

// Project: the value handle of an open project. Copies share one back-end; holding a copy keeps it alive,
// and releasing the last copy closes the project. A default-constructed handle, or one whose project failed
// to open, answers every call harmlessly: PS_INVALID, empty rasters, zeros, false.
//
// Block numbers count the blocks of one time point level by level, root first; the children of block p are
// K*p + 1 .. K*p + K, where K is GetTreeK().

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <glm/glm.hpp>

#include "Foundation/MemoryManagement/MemoryReserver.h"
#include "Foundation/Voxels/ProjectDataTypes.h"
#include "Foundation/Voxels/Raster.h"
#include "ProjectFileIO/DBAccessor.h"
#include "ProjectFileIO/ProjectImplInterface.h"
#include "TsApi.h"

namespace ProjectIO
{

class TS_API Project
{
public:
    Project() = default;
    explicit Project(std::shared_ptr<ProjectImplInterface> backEnd);

    std::shared_ptr<ProjectImplInterface> GetImpl() const { return m_impl; }

    // ---- Conversion and lifetime --------------------------------------------------------------------
    // Writes the volume header, sizes the block index for all blocks and starts a conversion.
    void Init(DataType dataType, Channels channels, glm::ivec3 blockSize, int frameCount, int levels);
    // Checks the block and queues its compression and writing; with `publish`, readers get the block at once.
    // The reservation pays for the block until it is written.
    bool AddBlock(Raster block, int timePoint, int path, MemoryReservation reservation, bool publish);
    // Returns once every queued write is done (and a finished project's new time points are committed).
    void Wait();
    void FinilizeConversion();
    ProjectStatus GetStatus() const;
    // Lets go of the back-end's file; this handle and all its copies then report PS_INVALID.
    void Close();

    // ---- Geometry -------------------------------------------------------------------------------------
    int GetTreeK() const;
    glm::ivec3 GetBlockSize() const;
    // Level number of the finest level; the root is level 0.
    int GetPyramidHeight() const;
    int GetFrameCount() const;
    DataType GetDataType() const;
    Channels GetChannelCount() const;
    glm::vec3 GetVoxelSize() const;
    // The volume's extent in the units of the voxel size.
    glm::vec3 GetProjectDimensions() const;
    glm::ivec3 GetProjectDimensionsInUnitVoxels() const;
    glm::mat4 GetSWCTransform() const;

    // ---- Blocks ---------------------------------------------------------------------------------------
    // The cached block, or an empty raster after queueing one load (load true; `stillWanted` is asked before
    // the read). With load false the block is read on the calling thread; a block that is not stored then
    // reads as zeros.
    Raster GetBlock(int timePoint, int block, bool load, std::function<bool()> stillWanted) const;
    Raster GetBlock(int timePoint, int block, bool load = true) const;
    Raster GetBlockWithMask(int timePoint, int block, uint64_t maskIndexEntry, bool load,
                            std::function<bool()> stillWanted) const;
    // Reads on the calling thread; the raster's memory is taken out of `reservation`. With `keep`, the block
    // stays in the cache. A block that is not stored reads as zeros.
    Raster GetBlockSynchronous(int timePoint, int block, MemoryReservation reservation, bool keep) const;
    bool DoesBlockExist(int timePoint, int block) const;

    // ---- Mask blocks ----------------------------------------------------------------------------------
    Raster GetMaskBlockRaster(int timePoint, int block) const;
    Raster GetMaskBlockSynchronous(int block, uint64_t fileOffset, MemoryReservation reservation, bool keep) const;
    void DeleteAllMaskBlocks() const;
    void DeleteMaskBlocks(const std::vector<int>& blocks, int frame) const;
    boost::filesystem::path GetPathToTskFile() const;

    // ---- Cache and memory -----------------------------------------------------------------------------
    MemoryReserver GetReserver() const;
    uint64_t GetCacheSize() const;
    uint64_t GetMaxCacheSize() const;
    void SetCacheSize(uint64_t bytes) const;
    void SetMinCacheSize(uint64_t bytes) const;

    // ---- Identity -------------------------------------------------------------------------------------
    std::string GetProjectName() const;
    boost::filesystem::path GetPathToTsjFile() const;
    // The project's meshes folder (name + "_meshes", beside the volume file).
    boost::filesystem::path GetPathToMeshes() const;
    std::string GetProjectHash() const;
    // The handle of the project's key-value store. Not open (IsOpen false; every operation answers its
    // default) while the back-end keeps no store.
    DBAccessor GetDBAccessor() const;

private:
    std::shared_ptr<ProjectImplInterface> m_impl;
};

} // namespace ProjectIO
