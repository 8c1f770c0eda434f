#pragma once

// The common part of the back-ends that present a file holding its own resolution pyramid (an OME-Zarr
// store, an Imaris file) as a project: the octree (or quadtree) laid over the pyramid, block reads over any
// IReader with its tree arity, the path table, the one-thread load queue, and the painted masks read from a
// side mask file into mask slots that run parallel to the block slots.
//
// Geometry. Path p has the table entry (x, y, z, depth); it is read from resolution level H - depth at voxel
// (x, y, z) * block size, with the block size as extent. Level 0 is the full resolution.
//
// Failed reads. A read that throws or gives an empty raster is not cached: the slot goes back to not cached,
// one line per slot is logged, and the next request tries again. The same holds for mask reads, and for a
// mask record whose header does not name the requested (time point, path) or whose body is not one mask
// block.
//
// Mask file. Every use of one mask file (by any back-end of this process) takes the process-wide lock of its
// path (MaskFileLock). Lock order: mask file lock, cache lock, the budget's purge.
//
// Threads. Loads run on the load queue and hold a strong reference, so the back-end may be destroyed on the
// queue's thread; the queue then lets that thread end on its own.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "Volumes/IReader.h"
#include "ProjectFileIO/FileInterface.h"
#include "ProjectFileIO/ProjectImplForeign.h"

class SerialTaskQueue;

namespace ProjectIO
{

// The process-wide lock of a mask file path (the path as given, made absolute); one mutex per path while
// anyone holds it.
TS_API std::shared_ptr<std::mutex> MaskFileLock(const boost::filesystem::path& maskFile);

class TS_API ProjectImplPyramid : public ProjectImplForeign
{
public:
    // Blocks above this many bytes are refused by the index.
    static constexpr uint64_t k_maxBlockBytes = uint64_t(1) << 30;

    ~ProjectImplPyramid() override;

    // The pyramid arithmetic of the two formats. Both answer false (logged) for a reader that has no level
    // or no extent, and for a block over k_maxBlockBytes (naming its size).
    // OME-Zarr: levels halve rounding up; a quadtree (k 4) keeps the whole depth.
    static bool ComputeZarrIndex(glm::ivec3 size, int levels, int k, uint64_t bytesPerVoxel, glm::ivec3& block,
                                 int& height);
    // Imaris: levels halve truncating; thin volumes become quadtrees (k set here). The block is grown so that
    // it covers the full-resolution extent at the leaves (truncation can otherwise leave edge voxels out).
    static bool ComputeImarisIndex(glm::ivec3 size, int levels, uint64_t bytesPerVoxel, glm::ivec3& block,
                                   int& height, int& k);

    // Installs the voxel source and its arity (8 or 4). Tests and fuzzing pass an in-memory pyramid.
    void SetReader(std::shared_ptr<IReader> reader, int treeK);
    const std::shared_ptr<IReader>& GetReader() const { return m_reader; }
    // Lays the tree: block size, height and arity as computed, path table, block and mask slots, budget.
    bool BuildIndex(glm::ivec3 blockSize, int height, int treeK);
    const std::map<int, glm::ivec4>& GetPathTable() const { return m_pathTable; }
    // The level and voxel offset of a path (asserted "Wrong resolution layer" when the level is outside the
    // reader's levels; false then).
    bool GetBlockAddress(int path, glm::ivec3& offset, int& level) const;

    void Terminate() override;
    void Wait() override;
    using ProjectImplInterface::GetBlock;
    Raster GetBlock(int timePoint, int path, bool load, std::function<bool()> stillWanted) override;
    Raster GetBlockSynchronous(int timePoint, int path, MemoryReservation reservation, bool keep) override;
    ProjectStatus GetStatus() override { return m_reader ? PS_VALID : PS_INVALID; }
    int GetFrameCount() override;
    int GetTreeK() override { return m_treeK; }
    Channels GetChannelCount() override;
    DataType GetDataType() override;
    glm::tmat4x4<float> GetSWCTransform() override { return glm::tmat4x4<float>(1.0f); }
    glm::tvec3<float> GetProjectDimensions(glm::tvec3<float> voxelSize) override;

    // Masks.
    Raster GetBlockWithMask(int timePoint, int path, uint64_t maskRecord, bool load,
                            std::function<bool()> stillWanted) override;
    Raster GetMaskBlockRaster(int timePoint, int path) override;
    void RequestMaskBlock(int timePoint, int path, uint64_t maskRecord, bool load,
                          std::function<bool()> stillWanted) override;
    Raster GetMaskBlockSynchronous(int path, uint64_t maskRecord, MemoryReservation reservation, bool keep) override;
    std::vector<unsigned short> GetAllMaskIDs(const std::string& suffix) override;
    void DeleteAllMaskBlocks() override;
    void DeleteMaskBlocks(const std::vector<int>& paths, int timePoint) override;
    boost::filesystem::path GetPathToTskFile() override;
    void SetPathToTskFile(std::string experiment) override;
    void CloseTskFile() override;

    // The mask file of an experiment: folder / N.tsk for "default", folder / N_E.tsk otherwise.
    virtual boost::filesystem::path MaskPathFor(const std::string& experiment) const;
    // Sets the folder and stem of the mask files directly (tests, fuzzing).
    void SetMaskFolder(const boost::filesystem::path& folder, const std::string& stem);
    glm::ivec3 GetMaskBlockSize() const;
    uint64_t GetMaskStamp(int timePoint, int path);

protected:
    // `cachePercent` as ProjectImplForeign; `formatName` starts the log lines ("OME-Zarr", "Imaris").
    ProjectImplPyramid(unsigned cachePercent, std::string formatName);

    // Reads the block box of a path; an empty raster when the read failed (logged once per slot).
    Raster ReadBox(int timePoint, int path, size_t slot);
    // The reader call behind ReadBox: the box of the block size at `offset` of `level`. May throw.
    virtual Raster ReadRegion(glm::ivec3 offset, int timePoint, int level);
    void DropSlotExtras(size_t slot) override;
    // Stops the queue and drops what is cached (destructors of the derived classes call it first).
    void StopLoading();

    std::shared_ptr<IReader> m_reader;
    int m_treeK = 8;
    std::map<int, glm::ivec4> m_pathTable;
    std::unique_ptr<SerialTaskQueue> m_queue;
    std::string m_formatName;
    // Each load says how long its read took (the OME-Zarr back-end).
    bool m_logLoadTimes = false;

    // Masks; the slots are guarded by the cache lock, the file by the mask file lock.
    boost::filesystem::path m_maskFolder;
    std::string m_maskStem;
    boost::filesystem::path m_maskPath;
    std::shared_ptr<std::mutex> m_maskFileLock;
    std::unique_ptr<FileInterface> m_maskFile;
    boost::filesystem::path m_maskFileOpenPath;
    std::vector<uint64_t> m_maskStamps;
    std::vector<Raster> m_maskRasters;

private:
    enum class MaskRead
    {
        Ok,
        NoFile,
        Unreadable,
    };
    void LoadTask(size_t slot, int timePoint, int path, const std::function<bool()>& stillWanted);
    void MaskTask(size_t slot, int timePoint, int path, uint64_t record, bool withImage,
                  const std::function<bool()>& stillWanted);
    // Reads the mask record (already cleared of its flag bit) of (t, p); a zero-filled block for record 0.
    // `reported`: a damaged record is also reported line by line (and asserted); loads that are asked again
    // every frame leave it false and log once per slot instead.
    MaskRead ReadMaskRecord(int timePoint, int path, uint64_t record, Raster& mask, bool reported = false);
    bool QueueTask(std::function<void()> task);
    void LogSlotOnce(size_t slot, bool mask, const std::string& line);
    void ForgetSlotLog(size_t slot, bool mask);

    std::set<std::pair<size_t, bool>> m_loggedSlots; // guarded by the cache lock
};

} // namespace ProjectIO
