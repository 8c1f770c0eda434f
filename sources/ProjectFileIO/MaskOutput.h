#pragma once

// The back-end of CreateProject(folder, "N.tsk", true): a mask-mode conversion writes the mask file N.tsk
// through the ordinary project calls.
//
//   Init                UINT16 with one channel only; starts the file with MaskFile::Create (magic 0x5EDA8A6D,
//                       version 2, header x, y, z, frames, height, 1, 1; the block size rounded up to multiples
//                       of 4). Until the first commit the records go to "N.tsk.tmp", so an older N.tsk stays
//                       whole.
//   AddBlock            writes the record at once on the calling thread (raw 16-bit body, fourth header int 2);
//                       the converter's mask-mode reservations need no room for compression.
//   GetBlockSynchronous reads a record back (the converter builds parents from their children); a block not
//                       written reads as zeros.
//   FinalizeConversion  commits: syncs the records, writes the index and "INDX" trailer, renames the file into
//                       place and removes mask backups left from an earlier file of that name.
// There is no key-value store, project folder or snapshot.

#include <memory>
#include <mutex>

#include "ProjectFileIO/MaskFile.h"
#include "ProjectFileIO/ProjectImplInterface.h"

namespace ProjectIO
{

class TS_API MaskOutputBackEnd : public ProjectImplInterface
{
public:
    explicit MaskOutputBackEnd(const boost::filesystem::path& maskPath);
    ~MaskOutputBackEnd() override;

    void InitMemoryReservation() override;
    void Init(DataType dataType, Channels channels, glm::tvec3<int> blockSize, int frameCount, int levels) override;
    void Terminate() override;
    void Wait() override;
    bool AddBlock(Raster block, int timePoint, int path, MemoryReservation reservation, bool publish) override;

    using ProjectImplInterface::GetBlock;
    // Reads on the calling thread whatever `load` says: the records are on disk as soon as AddBlock returns.
    Raster GetBlock(int timePoint, int path, bool load, std::function<bool()> stillWanted) override;
    Raster GetBlockSynchronous(int timePoint, int path, MemoryReservation reservation, bool keep) override;
    void FinalizeConversion() override;
    bool FreeBlock() override;
    void UpdateCacheSize() override;
    void SetCacheSize(uint64_t bytes) override;
    ProjectStatus GetStatus() override;
    MemoryReserver GetReserver() override;

    int GetFrameCount() override;
    int GetPyramidHeight() override;
    int GetTreeK() override;
    glm::tvec3<int> GetBlockSize() override;
    Channels GetChannelCount() override;
    DataType GetDataType() override;
    boost::filesystem::path GetPathToTsjFile() override;
    boost::filesystem::path GetPathToTskFile() override;

    uint64_t GetCacheSize() override;
    void SetMinCacheSize(uint64_t bytes) override;
    void SetMaxCacheSize(uint64_t bytes) override;
    uint64_t GetMaxCacheSize() override;
    glm::tmat4x4<float> GetSWCTransform() override;
    glm::tvec3<float> GetVoxelSize() override;
    void CreateIndex() override;
    bool DoesBlockExist(int timePoint, int path) override;

private:
    std::shared_ptr<MaskFile> File() const;
    Raster ReadBlock(int timePoint, int path);

    boost::filesystem::path m_path;
    mutable std::mutex m_mutex;
    std::shared_ptr<MaskFile> m_file;
    ProjectStatus m_status = PS_VALID;
    MemoryReserver m_reserver;
};

} // namespace ProjectIO
