#pragma once

// The back-end behind a Project handle. The native format (ProjectImplStandard) and the foreign formats
// implement it; handles share one back-end through a std::shared_ptr, and objects are destroyed through this
// interface.
//
// The virtual operations keep a fixed declaration order: the binding layer and the foreign back-ends rely on
// the order of the function table. The table begins with the 120 metadata operations of ProjectMeta (the only
// base); the virtual destructor is this interface's first own slot, and the format operations follow.
// Operations with a body here are the defaults a back-end may keep.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <glm/glm.hpp>

#include "Framework/MemoryManagement/MemoryReserver.h"
#include "Volumes/ProjectDataTypes.h"
#include "Volumes/Raster.h"
#include "ProjectFileIO/ProjectMeta.h"
#include "TsApi.h"

namespace ProjectIO
{

class RecordBuffer;
class VolumeFile;

// A block's record written to the project while it is being encoded (the only block of a time point, encoded
// as its planes are read): each chunk goes to the file as soon as it and every chunk before it are compressed
// and the record's place is known, the rest with Finish. Dropping it unfinished gives the slot up.
class TS_API StreamedRecord
{
public:
    virtual ~StreamedRecord();
    // The record's next chunk in body order. Returns how many of the chunks' bytes, from the first, are in
    // the file now: the caller may let those go (ReadChunks gives them back); the others stay where they are
    // until Finish returns.
    virtual uint64_t PutChunk(const uint8_t* data, uint64_t size) = 0;
    // Reads back `size` of the chunks' bytes from `at` (counted from the first chunk's first byte), within
    // what PutChunk said is in the file, before Finish. True when all were read.
    virtual bool ReadChunks(uint64_t at, uint8_t* out, uint64_t size) = 0;
    // The whole record, framed and written where its chunks went (a record that ends up raw is written
    // whole); the reservation pays for it meanwhile. False when it could not be written.
    virtual bool Finish(std::shared_ptr<RecordBuffer> record, MemoryReservation reservation) = 0;
};

enum ProjectStatus : int
{
    PS_INVALID = 0,
    PS_PROJECTFILE_WAS_CREATED_BY_NEWER_VERSION_OF_TESSALY = 1,
    PS_CONVERSION_WAS_INTERRUPTED = 2,
    PS_CONVERTING = 3,
    PS_CONVERSION_DONE = 4,
    PS_VALID = 5,
};

class TS_API ProjectImplInterface : public ProjectMeta
{
public:
    ProjectImplInterface() = default;
    ProjectImplInterface(const ProjectImplInterface&) = delete;
    ProjectImplInterface& operator=(const ProjectImplInterface&) = delete;

    virtual ~ProjectImplInterface();

    // [1..5] lifetime and writing
    virtual void InitMemoryReservation() = 0;
    virtual void Init(DataType dataType, Channels channels, glm::tvec3<int> blockSize, int frameCount,
                      int levels) = 0;
    virtual void Terminate() = 0;
    virtual void Wait() = 0;
    virtual bool AddBlock(Raster block, int timePoint, int path, MemoryReservation reservation, bool publish) = 0;
    // Block writes that failed in the background since the back-end opened (0 for back-ends that write
    // nothing). Callers compare the count before and after their writes.
    virtual uint64_t GetFailedWriteCount() const { return 0; }

    // [6..11] block and mask reads; `stillWanted` is asked before a queued load runs (false: not read).
    virtual Raster GetBlock(int timePoint, int path, bool load);
    virtual Raster GetBlock(int timePoint, int path, bool load, std::function<bool()> stillWanted) = 0;
    virtual Raster GetBlockWithMask(int timePoint, int path, uint64_t maskRecord, bool load,
                                    std::function<bool()> stillWanted);
    virtual Raster GetMaskBlockRaster(int timePoint, int path);
    virtual void RequestMaskBlock(int timePoint, int path, uint64_t maskRecord, bool load,
                                  std::function<bool()> stillWanted);
    virtual Raster GetMaskBlockSynchronous(int path, uint64_t maskRecord, MemoryReservation reservation, bool keep);

    // [12..15] mask files
    virtual std::vector<unsigned short> GetAllMaskIDs(const std::string& suffix);
    virtual std::string GetTskFilePathStr(const std::string& experiment);
    virtual void DeleteAllMaskBlocks();
    virtual void DeleteMaskBlocks(const std::vector<int>& paths, int timePoint);

    // [16..22] synchronous reads, conversion end, cache and budget
    virtual Raster GetBlockSynchronous(int timePoint, int path, MemoryReservation reservation, bool keep) = 0;
    virtual void FinalizeConversion() = 0;
    // Evicts one cached block; false when nothing could be evicted.
    virtual bool FreeBlock() = 0;
    virtual void UpdateCacheSize() = 0;
    virtual void SetCacheSize(uint64_t bytes) = 0;
    virtual ProjectStatus GetStatus() = 0;
    virtual MemoryReserver GetReserver() = 0;

    // [23..30] geometry and identity
    virtual int GetFrameCount() = 0;
    virtual int GetPyramidHeight() = 0;
    virtual int GetTreeK() = 0;
    virtual glm::tvec3<int> GetBlockSize() = 0;
    virtual std::string GetProjectHash();
    virtual Channels GetChannelCount() = 0;
    virtual DataType GetDataType() = 0;
    virtual boost::filesystem::path GetPathToTsjFile() = 0;

    // [31..33] the mask file of the current experiment
    virtual boost::filesystem::path GetPathToTskFile();
    virtual void SetPathToTskFile(std::string experiment);
    virtual void CloseTskFile();

    // [34..43] cache limits, transforms, index, dimensions
    virtual uint64_t GetCacheSize() = 0;
    virtual void SetMinCacheSize(uint64_t bytes) = 0;
    virtual void SetMaxCacheSize(uint64_t bytes) = 0;
    virtual uint64_t GetMaxCacheSize() = 0;
    virtual glm::tmat4x4<float> GetSWCTransform() = 0;
    virtual glm::tvec3<float> GetVoxelSize() = 0;
    virtual void CreateIndex() = 0;
    // Per axis 2^height * block size * voxel size.
    virtual glm::tvec3<float> GetProjectDimensions(glm::tvec3<float> voxelSize);
    virtual bool DoesBlockExist(int timePoint, int path);
    virtual void ApplyIncludedChannels();
    // Why the block's read failed for good (the store's message); empty while it may still be read. Last in the
    // table, so the operations before it keep their places.
    virtual std::string GetBlockFailure(int timePoint, int path);
    // What a handle asks of its back-end instead of knowing its class (after the operations above, which keep
    // their places).
    // Lets go of the file; the native back-end drains its writes and commits first. By default: Terminate.
    virtual void Close();
    // The foreign back-ends keep the voxel size and unit per experiment, the others once per project.
    virtual bool KeepsVoxelSizePerExperiment() const { return false; }
    // The native volume file; null for the other back-ends.
    virtual std::shared_ptr<VolumeFile> GetVolumeFile() const;
    // Enciphered blocks are the native back-end's: the others make none (false) and take no key (true, as
    // they have nothing enciphered to read).
    virtual bool EncipherNewBlocks(const std::string& keyText);
    virtual bool SetKeyText(const std::string& keyText);
    // A block of this project's size and type already encoded as its record (RecordCodec.h) by the caller,
    // queued for writing as AddBlock queues a block, never published; the reservation pays for the record
    // until it is written. Only the native back-end takes records (TakesEncodedBlocks); the default refuses.
    virtual bool TakesEncodedBlocks() const { return false; }
    virtual bool AddEncodedBlock(std::shared_ptr<RecordBuffer> record, int timePoint, int path,
                                 MemoryReservation reservation);
    // A record of slot (timePoint, path) to be written while it is encoded (see StreamedRecord), during a
    // conversion into a back-end that takes records and does not encipher them; null otherwise (the default).
    virtual std::shared_ptr<StreamedRecord> StreamBlock(int timePoint, int path);

    std::string GetProjectName() const override { return m_projectName; }

    // Opens, or creates, the key-value store in the store handle's folder (DBAccessor::SetPath) and registers
    // the experiment "default". On failure the store's status text is logged and the handle stays closed.
    // The store's options are fixed by DBAccessor::Open.
    bool InitDB();

    // Not virtual: the weak self reference, set once by whoever wraps the back-end in its shared_ptr.
    void SetPointer(std::shared_ptr<ProjectImplInterface> self);
    // A strong reference to this back-end, or an empty one once it is being destroyed.
    std::shared_ptr<ProjectImplInterface> Lock() const;

    const boost::filesystem::path& GetProjectFolder() const { return m_projectFolder; }
    const boost::filesystem::path& GetSnapshotPath() const { return m_snapshotPath; }

protected:
    std::string m_projectName;
    boost::filesystem::path m_projectFolder;
    boost::filesystem::path m_snapshotPath;
    std::weak_ptr<ProjectImplInterface> m_self;
};

} // namespace ProjectIO
