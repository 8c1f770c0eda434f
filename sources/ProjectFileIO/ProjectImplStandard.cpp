#include "ProjectFileIO/ProjectImplStandard.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <atomic>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include <unistd.h>

#include <cstdio>

#include <boost/filesystem/operations.hpp>

#include "Platform/ProcessorCount.h"
#include "ProjectFileIO/ProjectRegistry.h"
#include "ProjectFileIO/RecordHooks.h"
#include "ProjectFileIO/RecordCodec.h"
#include "ProjectFileIO/Snapshot.h"
#include "ProjectFileIO/StoreLifecycle.h"
#include "ProjectFileIO/VolumeFile.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/Profiler.h"
#include "Framework/QVAssert.h"
#include "Framework/QVSystem.h"
#include "Framework/TaskManager/SerialTaskQueue.h"
#include "Framework/TaskManager/TaskManager.h"

namespace ProjectIO
{

namespace
{
void RegisterWithProfiler(const std::vector<unsigned>& threadIds)
{
    for (unsigned id : threadIds)
        Profiler::GetInstance()->SetThreadState(static_cast<int>(id), Profiler::Idle);
}

// Runs the chunk jobs of one block on the calling worker and on helper tasks queued at the front of `pool`.
// The caller takes jobs too and waits only for jobs that a running helper took, so this never waits for a
// helper that no worker is free to run; a helper that starts after the last job was taken does nothing.
void RunChunksOnPool(TaskManager& pool, uint64_t count, const std::function<void(uint64_t)>& job)
{
    struct Progress
    {
        std::atomic<uint64_t> next{0};
        std::atomic<uint64_t> done{0};
        std::mutex mutex;
        std::condition_variable finished;
    };
    auto progress = std::make_shared<Progress>();
    const std::function<void(uint64_t)>* shared = &job;
    auto work = [progress, count, shared]
    {
        for (uint64_t c; (c = progress->next.fetch_add(1)) < count;)
        {
            (*shared)(c);
            if (progress->done.fetch_add(1) + 1 == count)
            {
                std::lock_guard lock(progress->mutex);
                progress->finished.notify_all();
            }
        }
    };
    const uint64_t helpers = std::min<uint64_t>(count - 1, uint64_t(Platform::UsableProcessorCount() - 1));
    for (uint64_t h = 0; h < helpers; ++h)
        pool.AddTaskFront(new TaskManager::Task([work](std::function<void()>&) { work(); }));
    work();
    std::unique_lock lock(progress->mutex);
    progress->finished.wait(lock, [&] { return progress->done.load() == count; });
}
} // namespace

// [SECTION] lifetime

ProjectImplStandard::ProjectImplStandard(std::shared_ptr<SharedVolume> volume,
                                         const boost::filesystem::path& volumePath, ProjectStatus failedStatus)
    : m_volumePath(CanonicalVolumePath(volumePath)), m_givenPath(volumePath), m_failedStatus(failedStatus)
{
    // Placement follows the real file: a project opened through a symbolic link finds the same store,
    // snapshot, masks and meshes as one opened by its real path.
    m_projectName = m_volumePath.stem().string();
    m_projectFolder = m_volumePath.parent_path();
    m_snapshotPath = m_projectFolder / (m_projectName + ".tsm");
    m_maxCacheSize = GetMemoryStatus().totalPhys / 4 * 3;

    if (volume)
    {
        m_dbAccessor = volume->GetStore();
        volume->Attach(this);
        m_compressionPool = std::make_unique<TaskManager>(Platform::UsableProcessorCount());
        m_ioQueue = std::make_unique<SerialTaskQueue>();
        RegisterWithProfiler(m_compressionPool->GetThreadIds());
        RegisterWithProfiler(m_ioQueue->GetThreadIds());
    }
    m_volume.store(std::move(volume));
}

ProjectImplStandard::~ProjectImplStandard()
{
    {
        std::lock_guard lock(m_hookTarget->mutex);
        m_hookTarget->owner = nullptr;
    }
    Close();
}

void ProjectImplStandard::Close()
{
    std::lock_guard lifecycle(m_lifecycleMutex);
    std::shared_ptr<SharedVolume> volume = m_volume.load();
    if (m_closed.exchange(true) || !volume)
        return;
    StopQueues();
    volume->CommitPending();
    volume->Detach(this);
    m_cache.Clear();
    m_volume.store(nullptr);
}

void ProjectImplStandard::StopQueues()
{
    // Queued reads are dropped; queued writes always run, or converted blocks would be lost.
    m_dropReads = true;
    m_ioQueue->Stop();
    m_compressionPool->WaitAll();
    m_compressionPool->Stop();
}

std::shared_ptr<SharedVolume> ProjectImplStandard::Volume() const
{
    if (m_closed.load())
        return nullptr;
    return m_volume.load();
}

std::shared_ptr<VolumeFile> ProjectImplStandard::GetVolumeFile() const
{
    std::shared_ptr<SharedVolume> volume = Volume();
    if (!volume)
        return nullptr;
    // The file lives as long as the shared volume; the aliasing pointer keeps the volume alive.
    return std::shared_ptr<VolumeFile>(volume, &volume->File());
}

// [SECTION] metadata store

namespace
{
constexpr const char* k_voxelSizeKey = "voxelSize";
// How long an opening waits for another program (or another opening here) to finish closing the store.
constexpr auto k_storeLockWait = std::chrono::seconds(5);
} // namespace

boost::filesystem::path ProjectImplStandard::GetStoreFolder() const
{
    return m_projectFolder / MetadataFolderName(m_projectName);
}

void ProjectImplStandard::OpenStore()
{
    std::shared_ptr<SharedVolume> volume = Volume();
    if (!volume)
        return;
    volume->OpenStoreOnce([this] { OpenStoreFolder(); });
    SetMeshesFolder(m_projectFolder / (m_projectName + "_meshes"));
    SetPathToTskFile(m_dbAccessor.GetCurrentExperiment());
}

bool ProjectImplStandard::NeedsOverlayStore(const SharedVolume& volume) const
{
    const VolumeFile& file = volume.File();
    // A signed project's folder is never written (the signature covers N.tsm); nor is one this process may
    // not write.
    return file.IsSigned() || (file.IsFinalised() && !file.IsWritable()) ||
           ::access(m_projectFolder.c_str(), W_OK) != 0;
}

boost::filesystem::path ProjectImplStandard::GetOverlayStoreFolder(const SharedVolume& volume) const
{
    // Two projects may share a name, and two copies of one signed project share its hash: the digits come
    // from the canonical path, and for a signed project from its hash too.
    const std::string& hash = volume.GetSignature().m_projectHash;
    const boost::filesystem::path folder =
        QV::FileSystem::GetAbsolutePath(OverlayFolderName(m_volumePath, hash), QV::Location::LocalAppData);

    // Adopted once: the overlay of a signed project used to be named by the start of its hash alone.
    boost::system::error_code error;
    if (hash.size() >= 16 && !boost::filesystem::exists(boost::filesystem::symlink_status(folder, error)))
    {
        const boost::filesystem::path old = QV::FileSystem::GetAbsolutePath(
            MetadataFolderName(m_projectName, hash.substr(0, 16)), QV::Location::LocalAppData);
        if (boost::filesystem::is_directory(boost::filesystem::symlink_status(old, error)))
        {
            boost::filesystem::rename(old, folder, error);
            Print(1, "Project %s: its metadata overlay %s was renamed %s%s", m_projectName.c_str(),
                  old.string().c_str(), folder.string().c_str(), error ? (": " + error.message()).c_str() : "");
        }
    }
    return folder;
}

void ProjectImplStandard::AdoptPlacementBesideLink() const
{
    // Stores and snapshots used to be placed beside the path a project was opened by. When that was a
    // symbolic link in another folder or under another name, they are moved (once) to the real file's place.
    namespace fs = boost::filesystem;
    if (m_givenPath.empty())
        return;
    const fs::path givenFolder = fs::absolute(m_givenPath).parent_path();
    const std::string givenName = m_givenPath.stem().string();
    if (givenFolder == m_projectFolder && givenName == m_projectName)
        return;
    boost::system::error_code error;
    const auto adopt = [&](const fs::path& from, const fs::path& to)
    {
        if (!fs::exists(fs::symlink_status(from, error)) || fs::exists(fs::symlink_status(to, error)))
            return;
        fs::rename(from, to, error);
        Print(1, "Project %s: %s was moved to %s%s", m_projectName.c_str(), from.string().c_str(),
              to.string().c_str(), error ? (": " + error.message()).c_str() : "");
    };
    adopt(givenFolder / MetadataFolderName(givenName), GetStoreFolder());
    adopt(givenFolder / (givenName + ".tsm"), m_snapshotPath);
    adopt(givenFolder / (givenName + ".bak"), SnapshotBackupPath(m_snapshotPath));
}

void ProjectImplStandard::OpenStoreFolder()
{
    std::shared_ptr<SharedVolume> volume = Volume();
    if (!volume)
        return;
    SharedVolume::StorePlacement placement;
    placement.m_snapshot = m_snapshotPath;
    placement.m_overlay = NeedsOverlayStore(*volume);
    placement.m_folder = placement.m_overlay ? GetOverlayStoreFolder(*volume) : GetStoreFolder();
    boost::system::error_code error;
    if (placement.m_overlay)
        boost::filesystem::create_directories(placement.m_folder.parent_path(), error);
    m_dbAccessor.SetPath(placement.m_folder);

    StoreFolderLock lock;
    if (const int locked = lock.Acquire(placement.m_folder, k_storeLockWait); locked != 0)
    {
        if (locked == EWOULDBLOCK)
            NotificationMessage("The metadata of project %s are in use by another program, or being closed by it; "
                                "try again once it has closed the project. Changes to them will not be saved now.",
                                m_projectName.c_str());
        else
            NotificationMessage("The metadata of project %s cannot be locked (%s); changes to them will not be saved.",
                                m_projectName.c_str(), DescribeIoError("lock", locked).c_str());
        return;
    }
    if (!placement.m_overlay)
        AdoptPlacementBesideLink();

    StoreOpenRequest request;
    request.m_folder = placement.m_folder;
    request.m_snapshot = m_snapshotPath;
    request.m_projectName = m_projectName;
    request.m_overlay = placement.m_overlay;
    const StoreOpenOutcome outcome = OpenMetadataStore(m_dbAccessor, request);
    if (!m_dbAccessor.IsOpen() || !InitDB())
    {
        m_dbAccessor.Close();
        NotificationMessage("The metadata of project %s cannot be opened (%s); changes to them will not be saved.",
                            m_projectName.c_str(), outcome.m_problem.c_str());
        return;
    }
    Print(0, "Project %s: metadata opened from %s", m_projectName.c_str(), ToString(outcome.m_source));
    placement.m_packUnwritten = SnapshotDueWithoutWrites(outcome.m_source) && !placement.m_overlay;
    m_dbAccessor.SetCurrentDirectory(m_dbAccessor.ReadCurrentExperiment());
    // Changes from here on make a snapshot due.
    m_dbAccessor.ClearWritten();
    // Mesh saves that a crash cut off are finished or dropped before anything reads or packs the meshes.
    const StoreRecordHooks records = GetStoreRecordHooks();
    if (!placement.m_overlay && records.finishPendingMeshFiles)
        records.finishPendingMeshFiles(m_dbAccessor, m_projectFolder / (m_projectName + "_meshes"));
    volume->SetStorePlacement(std::move(placement), std::move(lock));
}

bool ProjectImplStandard::IsSigned() const
{
    std::shared_ptr<SharedVolume> volume = Volume();
    return volume && volume->GetSignature().IsSigned();
}

std::string ProjectImplStandard::GetProjectHash()
{
    std::shared_ptr<SharedVolume> volume = Volume();
    if (volume && volume->GetSignature().IsSigned())
        return volume->GetSignature().m_projectHash;
    return ProjectImplInterface::GetProjectHash();
}

bool ProjectImplStandard::EncipherNewBlocks(const std::string& keyText)
{
    std::shared_ptr<SharedVolume> volume = Volume();
    return volume && volume->File().EncipherNewBlocks(keyText);
}

bool ProjectImplStandard::SetKeyText(const std::string& keyText)
{
    std::shared_ptr<SharedVolume> volume = Volume();
    return volume && volume->File().SetKeyText(keyText);
}

// [SECTION] status

ProjectStatus ProjectImplStandard::GetStatus()
{
    if (m_closed.load())
        return PS_INVALID;
    std::shared_ptr<SharedVolume> volume = m_volume.load();
    if (!volume)
        return m_failedStatus;
    switch (volume->GetPhase())
    {
    case SharedVolume::Phase::Converting:
        return PS_CONVERTING;
    case SharedVolume::Phase::Finishing:
        return PS_CONVERSION_DONE;
    case SharedVolume::Phase::Idle:
        break;
    }
    return volume->File().IsFinalised() ? PS_VALID : PS_CONVERSION_WAS_INTERRUPTED;
}

bool ProjectImplStandard::IsReadable(ProjectStatus status) const
{
    return status == PS_VALID || status == PS_CONVERTING;
}

// [SECTION] conversion and writes

void ProjectImplStandard::Init(DataType dataType, Channels channels, glm::tvec3<int> blockSize, int frameCount,
                               int levels)
{
    std::shared_ptr<SharedVolume> volume = Volume();
    const ProjectStatus status = GetStatus();
    if (!volume || status != PS_VALID)
    {
        Print(2, "Init of project %s refused: a conversion starts only on a valid, empty project (status %d)",
              m_projectName.c_str(), static_cast<int>(status));
        return;
    }
    if (!volume->File().Init(dataType, channels, blockSize, frameCount, levels))
    {
        Print(2, "Init of project %s refused", m_projectName.c_str());
        return;
    }
    m_cache.Clear();
    volume->SetPhase(SharedVolume::Phase::Converting);
}

std::string ProjectImplStandard::RefusedSlot(const std::shared_ptr<SharedVolume>& volume, int timePoint, int path)
{
    VolumeFile& file = volume->File();
    const MainHeader header = file.GetMainHeader();
    const bool converting = volume->GetPhase() == SharedVolume::Phase::Converting;
    if (timePoint < 0 || path < 0 || static_cast<uint64_t>(path) >= file.GetNodesPerFrame() ||
        (converting && timePoint >= header.m_frameCount))
        return "Added block is invalid.";
    const ProjectStatus status = GetStatus();
    if ((status != PS_VALID && status != PS_CONVERTING) || !file.IsWritable() || file.IsSigned())
    {
        char text[256];
        std::snprintf(text, sizeof text, "Project %s cannot take blocks: it is read-only, signed or not valid (status %d)",
                      m_projectName.c_str(), static_cast<int>(status));
        return text;
    }
    return std::string();
}

bool ProjectImplStandard::AddBlock(Raster block, int timePoint, int path, MemoryReservation reservation,
                                   bool publish)
{
    std::shared_ptr<SharedVolume> volume = Volume();
    if (!block.Valid())
    {
        Print(2, "Got invalid raster block");
        return false;
    }
    if (!volume)
    {
        Print(2, "Project %s is closed; block %d of time point %d was not added", m_projectName.c_str(), path,
              timePoint);
        return false;
    }
    VolumeFile& file = volume->File();
    const MainHeader header = file.GetMainHeader();
    if (block.GetSize() != header.m_blockSize)
    {
        Print(2, "Block size is wrong");
        return false;
    }
    if (block.GetDataType() != file.GetRasterType())
    {
        Print(2, "Raster has wrong data type.");
        return false;
    }
    if (const std::string refused = RefusedSlot(volume, timePoint, path); !refused.empty())
    {
        Print(2, "%s", refused.c_str());
        return false;
    }

    const uint64_t request = file.BeginBlockWrite(timePoint, path);
    if (request == 0)
    {
        Print(2, "Block %d of time point %d of project %s was not accepted for writing", path, timePoint,
              m_projectName.c_str());
        return false;
    }
    if (publish)
        m_cache.Publish(BlockCache::SlotKey(timePoint, path), block);

    // The caller's reservation pays for the block and its encoded form until the record is written.
    m_compressionPool->AddTask(new TaskManager::Task(
        [this, volume, request, timePoint, path, block, publish, reservation](std::function<void()>&)
        { WriteOnPool(volume, request, timePoint, path, block, publish); }));
    return true;
}

bool ProjectImplStandard::AddEncodedBlock(std::shared_ptr<RecordBuffer> record, int timePoint, int path,
                                          MemoryReservation reservation)
{
    std::shared_ptr<SharedVolume> volume = Volume();
    if (!record || record->Empty())
    {
        Print(2, "Got an empty block record");
        return false;
    }
    if (!volume)
    {
        Print(2, "Project %s is closed; block %d of time point %d was not added", m_projectName.c_str(), path,
              timePoint);
        return false;
    }
    VolumeFile& file = volume->File();
    // A stored body is never larger than the block's raw bytes.
    if (record->BodySize() > file.GetBlockBytes())
    {
        Print(2, "Block record is larger than a block of project %s", m_projectName.c_str());
        return false;
    }
    if (const std::string refused = RefusedSlot(volume, timePoint, path); !refused.empty())
    {
        Print(2, "%s", refused.c_str());
        return false;
    }
    const uint64_t request = file.BeginBlockWrite(timePoint, path);
    if (request == 0)
    {
        Print(2, "Block %d of time point %d of project %s was not accepted for writing", path, timePoint,
              m_projectName.c_str());
        return false;
    }
    // Queued behind the blocks before it, so that records reach the file in the order they were handed over.
    m_compressionPool->AddTask(new TaskManager::Task(
        [this, volume, request, timePoint, path, record, reservation](std::function<void()>&)
        { WriteRecord(volume, request, timePoint, path, *record, false); }));
    return true;
}

void ProjectImplStandard::WriteOnPool(const std::shared_ptr<SharedVolume>& volume, uint64_t request, int timePoint,
                                      int path, const Raster& block, bool published)
{
    RecordBuffer record;
    // A large block is compressed by several workers, so that one block never holds up the run alone; its
    // chunks go to the file from where they were compressed.
    TaskManager& pool = *m_compressionPool;
    const ChunkRunner runChunks = [&pool](uint64_t count, const std::function<void(uint64_t)>& job)
    { RunChunksOnPool(pool, count, job); };
    if (!EncodeBlockInPieces(block, record, runChunks))
    {
        Print(2, "Block %d of time point %d of project %s could not be encoded", path, timePoint,
              m_projectName.c_str());
        record = RecordBuffer();
    }
    WriteRecord(volume, request, timePoint, path, record, published);
}

void ProjectImplStandard::WriteRecord(const std::shared_ptr<SharedVolume>& volume, uint64_t request, int timePoint,
                                      int path, RecordBuffer& record, bool published)
{
    bool replacedExisting = false;
    const VolumeFile::WriteOutcome outcome =
        volume->File().WriteBlockRecord(request, timePoint, path, record, &replacedExisting);
    NoteRecordWritten(volume, timePoint, path, outcome == VolumeFile::WriteOutcome::Written,
                      outcome == VolumeFile::WriteOutcome::Failed, replacedExisting, published);
}

void ProjectImplStandard::NoteRecordWritten(const std::shared_ptr<SharedVolume>& volume, int timePoint, int path,
                                            bool written, bool failed, bool replacedExisting, bool published)
{
    const uint64_t slot = BlockCache::SlotKey(timePoint, path);
    if (written)
        volume->NoteWrite();
    if (failed)
        ++m_failedWrites;
    if (written && replacedExisting)
    {
        volume->SlotRewritten(this, timePoint, path);
        if (!published)
            m_cache.Drop(slot);
    }
    if (published)
        m_cache.Unpin(slot);
}

void ProjectImplStandard::StartWritebackLater(const std::shared_ptr<SharedVolume>& volume, uint64_t offset,
                                              uint64_t count)
{
    m_ioQueue->AddTask(new FunctionTask([volume, offset, count] { volume->File().StartWritebackOf(offset, count); }));
}

namespace
{
// A record whose chunks go to the volume file as they are compressed (VolumeFile::PlaceStream and after).
// Chunks wait in a list while the record's place is not yet known (writes requested before it still lack
// theirs); the first chunk after that writes them all.
class StandardStreamedRecord final : public StreamedRecord
{
public:
    StandardStreamedRecord(ProjectImplStandard& owner, std::shared_ptr<ProjectImplInterface> keep,
                           std::shared_ptr<SharedVolume> volume, uint64_t request, int timePoint, int path)
        : m_owner(owner), m_keep(std::move(keep)), m_volume(std::move(volume)), m_request(request),
          m_timePoint(timePoint), m_path(path)
    {
        m_blockBytes = m_volume->File().GetBlockBytes();
        m_tableBytes = 4 * ((m_blockBytes + k_compressionChunkSize - 1) / k_compressionChunkSize);
    }

    ~StandardStreamedRecord() override
    {
        if (!m_finished)
            m_volume->File().AbandonStream(m_request, m_timePoint, m_path);
    }

    uint64_t PutChunk(const uint8_t* data, uint64_t size) override
    {
        std::lock_guard lock(m_mutex);
        if (m_failed || m_finished || m_raw)
            return m_written;
        // Chunks that reach the raw size make a record stored raw: Finish writes it whole.
        m_queued += size;
        if (m_tableBytes + m_queued >= m_blockBytes)
        {
            m_raw = true;
            m_waiting.clear();
            return m_written;
        }
        m_waiting.push_back({data, size});
        VolumeFile& file = m_volume->File();
        if (!m_placed)
            m_placed = file.PlaceStream(m_request, false, m_offset);
        if (!m_placed)
            return m_written;
        uint64_t bytes = 0;
        for (const WritePiece& piece : m_waiting)
            bytes += piece.size;
        // After the header and the size table, which are written last.
        const uint64_t at = m_offset + k_recordHeaderSize + m_tableBytes + m_written;
        if (file.WriteStream(m_request, at, m_waiting) != 0)
            m_failed = true;
        else
        {
            m_written += bytes;
            m_owner.StartWritebackLater(m_volume, at, bytes);
        }
        m_waiting.clear();
        return m_written;
    }

    bool ReadChunks(uint64_t at, uint8_t* out, uint64_t size) override
    {
        std::lock_guard lock(m_mutex);
        if (!m_placed || m_finished || at > m_written || size > m_written - at)
            return false;
        return m_volume->File().ReadStream(m_request, m_offset + k_recordHeaderSize + m_tableBytes + at, out, size);
    }

    bool Finish(std::shared_ptr<RecordBuffer> record, MemoryReservation) override
    {
        std::lock_guard lock(m_mutex);
        VolumeFile& file = m_volume->File();
        if (!m_placed)
            m_placed = file.PlaceStream(m_request, true, m_offset);
        bool replacedExisting = false;
        // A record never placed (writing stopped) still gives its request back here.
        const VolumeFile::WriteOutcome outcome =
            file.FinishStream(m_request, m_timePoint, m_path, *record, m_written, &replacedExisting);
        m_finished = true;
        m_owner.NoteRecordWritten(m_volume, m_timePoint, m_path, outcome == VolumeFile::WriteOutcome::Written,
                                  outcome == VolumeFile::WriteOutcome::Failed, replacedExisting, false);
        return outcome == VolumeFile::WriteOutcome::Written;
    }

private:
    ProjectImplStandard& m_owner;
    // Keeps the owner alive while the record is open.
    std::shared_ptr<ProjectImplInterface> m_keep;
    std::shared_ptr<SharedVolume> m_volume;
    uint64_t m_request;
    int m_timePoint;
    int m_path;
    uint64_t m_blockBytes = 0;
    uint64_t m_tableBytes = 0;
    std::mutex m_mutex;
    // The bytes of the chunks put so far (written or waiting), and whether they reach the raw size. After a
    // failed write m_written stays what was written before it: the finish writes the rest from there.
    uint64_t m_queued = 0;
    bool m_raw = false;
    bool m_placed = false;
    bool m_failed = false;
    bool m_finished = false;
    uint64_t m_offset = 0;
    uint64_t m_written = 0;
    std::vector<WritePiece> m_waiting;
};
} // namespace

std::shared_ptr<StreamedRecord> ProjectImplStandard::StreamBlock(int timePoint, int path)
{
    std::shared_ptr<SharedVolume> volume = Volume();
    if (!volume || volume->GetPhase() != SharedVolume::Phase::Converting || volume->File().IsEnciphered() ||
        !RefusedSlot(volume, timePoint, path).empty())
        return nullptr;
    const uint64_t request = volume->File().BeginBlockWrite(timePoint, path);
    if (request == 0)
        return nullptr;
    return std::make_shared<StandardStreamedRecord>(*this, Lock(), std::move(volume), request, timePoint, path);
}

void ProjectImplStandard::Wait()
{
    std::shared_ptr<SharedVolume> volume = Volume();
    if (!volume)
        return;
    // Writes go from the compression pool to the IO queue, reads from the IO queue to the compression pool
    // (the decode): a read still on the queue hands its decode over after the pool has drained once.
    m_compressionPool->WaitAll();
    m_ioQueue->WaitAll();
    m_compressionPool->WaitAll();
    if (volume->GetPhase() == SharedVolume::Phase::Idle && volume->File().IsFinalised())
        volume->File().CommitIfRootWritten();
    if (volume->File().GetFailedWriteCount() != 0)
        Print(1, "Project %s: %llu block writes failed in this session", m_projectName.c_str(),
              static_cast<unsigned long long>(volume->File().GetFailedWriteCount()));
}

uint64_t ProjectImplStandard::GetFailedWriteCount() const
{
    return m_failedWrites.load();
}

void ProjectImplStandard::Terminate()
{
    std::shared_ptr<SharedVolume> volume = Volume();
    if (!volume)
        return;
    m_dropReads = true;
    m_ioQueue->WaitAll();
    m_compressionPool->WaitAll();
    m_dropReads = false;
}

void ProjectImplStandard::FinalizeConversion()
{
    std::shared_ptr<SharedVolume> volume = Volume();
    if (!volume || volume->GetPhase() != SharedVolume::Phase::Converting)
    {
        Print(2, "FinalizeConversion: project %s is not converting", m_projectName.c_str());
        return;
    }
    volume->SetPhase(SharedVolume::Phase::Finishing);
    m_compressionPool->WaitAll();
    m_ioQueue->WaitAll();
    if (!volume->CommitFinal())
        Print(2, "FinalizeConversion: project %s could not be committed; it will reopen as interrupted",
              m_projectName.c_str());
    volume->SetPhase(SharedVolume::Phase::Idle);
}

// [SECTION] reads

Raster ProjectImplStandard::ZeroBlock(const std::shared_ptr<SharedVolume>& volume) const
{
    const Raster::DataType type = volume->File().GetRasterType();
    const glm::ivec3 size = volume->File().GetMainHeader().m_blockSize;
    if (static_cast<int>(type) < 0 || size == glm::ivec3(0))
        return Raster();
    return Raster::ConstructEmpty(type, size);
}

std::optional<MemoryReservation> ProjectImplStandard::ReserveUpTo(uint64_t bytes, uint64_t atLeast)
{
    const uint64_t limit = m_reserver.GetLimit();
    if (bytes < limit)
        return m_reserver.MakeAReservation(bytes);
    if (atLeast < limit)
        return m_reserver.MakeAReservation(atLeast);
    return std::nullopt;
}

Raster ProjectImplStandard::GetBlock(int timePoint, int path, bool load, std::function<bool()> stillWanted)
{
    std::shared_ptr<SharedVolume> volume = Volume();
    if (!volume || !IsReadable(GetStatus()))
    {
        Print(2, "Project is not in correct state for getting block");
        return Raster();
    }
    const uint64_t slot = BlockCache::SlotKey(timePoint, path);
    Raster cached;
    if (m_cache.Lookup(slot, cached))
        return cached;

    VolumeFile& file = volume->File();
    const uint64_t offset = file.GetRecordOffset(timePoint, path);
    if (!load)
    {
        // The caller polls until the raster is valid, so a missing or damaged block gives zeros, not nothing.
        if (offset == 0 || file.IsBadSlot(timePoint, path))
            return ZeroBlock(volume);
        std::optional<MemoryReservation> reservation = ReserveUpTo(file.GetBlockBytes(), file.GetBlockBytes());
        Raster block;
        if (file.ReadBlock(timePoint, path, block) != VolumeFile::ReadOutcome::Ok)
            return ZeroBlock(volume);
        if (reservation)
        {
            block.AssignMemoryReservation(*reservation);
            if (file.SlotNames(timePoint, path, offset))
                m_cache.Store(slot, block);
        }
        return block;
    }

    if (offset == 0 || file.IsBadSlot(timePoint, path) || !m_cache.BeginLoad(slot))
        return Raster();
    m_ioQueue->AddTask(new FunctionTask([this, volume, timePoint, path, stillWanted = std::move(stillWanted)]
                                        { LoadOnQueue(volume, timePoint, path, stillWanted); }));
    return Raster();
}

void ProjectImplStandard::LoadOnQueue(std::shared_ptr<SharedVolume> volume, int timePoint, int path,
                                      std::function<bool()> stillWanted)
{
    const uint64_t slot = BlockCache::SlotKey(timePoint, path);
    if (m_dropReads.load() || (stillWanted && !stillWanted()))
    {
        m_cache.CancelLoad(slot);
        return;
    }
    VolumeFile& file = volume->File();
    const uint64_t blockBytes = file.GetBlockBytes();
    // Room for the stored body and the decoded block while both exist.
    std::optional<MemoryReservation> reservation = ReserveUpTo(2 * blockBytes, blockBytes);
    if (!reservation)
    {
        Print(2, "Block %d of time point %d of project %s does not fit the memory budget of %llu bytes", path,
              timePoint, m_projectName.c_str(), static_cast<unsigned long long>(m_reserver.GetLimit()));
        m_cache.CancelLoad(slot);
        return;
    }
    Record record;
    if (file.ReadRecord(timePoint, path, record) != VolumeFile::ReadOutcome::Ok)
    {
        m_cache.CancelLoad(slot);
        return;
    }
    m_compressionPool->AddTask(new TaskManager::Task(
        [this, volume, timePoint, path, slot, record, reservation = *reservation](std::function<void()>&)
        {
            Raster block;
            VolumeFile& file = volume->File();
            if (file.DecodeRecord(timePoint, path, record, block) != VolumeFile::ReadOutcome::Ok)
            {
                m_cache.CancelLoad(slot);
                return;
            }
            block.AssignMemoryReservation(reservation);
            // A rewrite that raced with this read wins: the stale block is not cached.
            if (!file.SlotNames(timePoint, path, record.m_position) || !m_cache.FinishLoad(slot, block))
                m_cache.CancelLoad(slot);
        }));
}

Raster ProjectImplStandard::GetBlockSynchronous(int timePoint, int path, MemoryReservation reservation, bool keep)
{
    std::shared_ptr<SharedVolume> volume = Volume();
    if (!volume || !IsReadable(GetStatus()))
    {
        Print(2, "Project is not in correct state for getting block");
        return Raster();
    }
    VolumeFile& file = volume->File();
    if (timePoint < 0)
    {
        Print(2, "Time point %d is not valid", timePoint);
        return Raster();
    }
    if (path < 0 || static_cast<uint64_t>(path) >= file.GetNodesPerFrame())
    {
        Print(2, "Block path %d is not valid", path);
        return Raster();
    }
    const uint64_t slot = BlockCache::SlotKey(timePoint, path);
    Raster block;
    if (m_cache.Lookup(slot, block))
        return block;

    const uint64_t offset = file.GetRecordOffset(timePoint, path);
    // A block kept in the cache is paid for from the budget like every loaded block, also when the caller
    // brings no reservation of its own; one that does not fit the budget is handed out but not kept.
    if (keep && reservation.GetSize() == 0 && offset != 0)
    {
        std::optional<MemoryReservation> own = ReserveUpTo(file.GetBlockBytes(), file.GetBlockBytes());
        if (own)
            reservation = *own;
        else
            keep = false;
    }
    VolumeFile::ReadOutcome outcome = VolumeFile::ReadOutcome::NoRecord;
    if (offset != 0)
        outcome = file.ReadBlock(timePoint, path, block);
    switch (outcome)
    {
    case VolumeFile::ReadOutcome::Ok:
        break;
    case VolumeFile::ReadOutcome::NoRecord:
        // Time points whose blocks were never stored read as zeros.
        block = ZeroBlock(volume);
        if (block.Valid() && reservation.GetSize() != 0)
            block.AssignMemoryReservation(reservation);
        return block;
    case VolumeFile::ReadOutcome::BadSlot: // reported when the record first failed
    case VolumeFile::ReadOutcome::Failed:
    case VolumeFile::ReadOutcome::Refused:
        return Raster();
    }
    if (reservation.GetSize() != 0)
        block.AssignMemoryReservation(reservation);
    if (keep && file.SlotNames(timePoint, path, offset))
        m_cache.Store(slot, block);
    return block;
}

bool ProjectImplStandard::DoesBlockExist(int timePoint, int path)
{
    std::shared_ptr<SharedVolume> volume = Volume();
    return volume && volume->File().HasRecord(timePoint, path);
}

std::string ProjectImplStandard::GetBlockFailure(int timePoint, int path)
{
    std::shared_ptr<SharedVolume> volume = Volume();
    return volume ? volume->File().BadSlotReason(timePoint, path) : std::string();
}

void ProjectImplStandard::DropCachedBlock(int timePoint, int path)
{
    m_cache.Drop(BlockCache::SlotKey(timePoint, path));
}

void ProjectImplStandard::CreateIndex()
{
    // The volume file sizes the offset index from the header; the cache grows with the slots it sees.
}

// [SECTION] cache and memory budget

void ProjectImplStandard::InitMemoryReservation()
{
    // The budget outlives the back-end while reservations remain; its hooks reach the back-end only while it
    // is alive (HookTarget).
    {
        std::lock_guard lock(m_hookTarget->mutex);
        m_hookTarget->owner = this;
    }
    std::shared_ptr<HookTarget> target = m_hookTarget;
    m_reserver.Reset(
        [target]
        {
            // The limit is worked out under the hook lock, which keeps the back-end alive, and set after it:
            // a limit below the bytes in use makes the budget call the purge hook on this very thread, and
            // that hook takes the same lock.
            std::optional<uint64_t> limit;
            MemoryReserver reserver;
            {
                std::lock_guard lock(target->mutex);
                if (!target->owner)
                    return;
                limit = target->owner->FittedCacheLimit();
                reserver = target->owner->m_reserver;
            }
            if (limit && *limit != reserver.GetLimit())
                reserver.SetLimit(*limit);
        },
        [target]
        {
            std::lock_guard lock(target->mutex);
            if (target->owner)
                target->owner->FreeBlock();
        });
    {
        std::lock_guard lock(m_settingsMutex);
        m_explicitLimit = false;
    }
    UpdateCacheSize();
}

bool ProjectImplStandard::FreeBlock()
{
    return m_cache.EvictOne();
}

std::optional<uint64_t> ProjectImplStandard::FittedCacheLimit()
{
    std::lock_guard lock(m_settingsMutex);
    if (m_explicitLimit)
        return std::nullopt;
    return std::clamp<uint64_t>(GetMemoryStatus().availPhys / 2, m_minCacheSize,
                                std::max(m_minCacheSize, m_maxCacheSize));
}

void ProjectImplStandard::UpdateCacheSize()
{
    const std::optional<uint64_t> limit = FittedCacheLimit();
    if (limit && *limit != m_reserver.GetLimit())
        m_reserver.SetLimit(*limit);
}

void ProjectImplStandard::SetLimitClamped(uint64_t bytes)
{
    uint64_t limit = 0;
    {
        std::lock_guard lock(m_settingsMutex);
        m_explicitLimit = true;
        limit = std::clamp<uint64_t>(bytes, m_minCacheSize, std::max(m_minCacheSize, m_maxCacheSize));
    }
    m_reserver.SetLimit(limit);
}

void ProjectImplStandard::SetCacheSize(uint64_t bytes)
{
    SetLimitClamped(bytes);
}

void ProjectImplStandard::SetMinCacheSize(uint64_t bytes)
{
    uint64_t raiseTo = 0;
    {
        std::lock_guard lock(m_settingsMutex);
        m_minCacheSize = bytes;
        raiseTo = bytes;
    }
    if (m_reserver.GetLimit() < raiseTo)
        m_reserver.SetLimit(raiseTo);
}

void ProjectImplStandard::SetMaxCacheSize(uint64_t bytes)
{
    std::lock_guard lock(m_settingsMutex);
    m_maxCacheSize = bytes;
}

uint64_t ProjectImplStandard::GetMaxCacheSize()
{
    std::lock_guard lock(m_settingsMutex);
    return m_maxCacheSize;
}

uint64_t ProjectImplStandard::GetCacheSize()
{
    return m_reserver.GetLimit();
}

MemoryReserver ProjectImplStandard::GetReserver()
{
    return m_reserver;
}

// [SECTION] geometry and identity

int ProjectImplStandard::GetFrameCount()
{
    std::shared_ptr<SharedVolume> volume = Volume();
    return volume ? volume->File().GetFrameCount() : 0;
}

int ProjectImplStandard::GetPyramidHeight()
{
    std::shared_ptr<SharedVolume> volume = Volume();
    return volume ? volume->File().GetMainHeader().m_levels : 0;
}

int ProjectImplStandard::GetTreeK()
{
    return k_volumeTreeK;
}

glm::tvec3<int> ProjectImplStandard::GetBlockSize()
{
    std::shared_ptr<SharedVolume> volume = Volume();
    return volume ? volume->File().GetMainHeader().m_blockSize : glm::ivec3(0);
}

Channels ProjectImplStandard::GetChannelCount()
{
    std::shared_ptr<SharedVolume> volume = Volume();
    return static_cast<Channels>(volume ? volume->File().GetMainHeader().m_channels : 0);
}

DataType ProjectImplStandard::GetDataType()
{
    std::shared_ptr<SharedVolume> volume = Volume();
    return static_cast<DataType>(volume ? volume->File().GetMainHeader().m_dataType : 0);
}

boost::filesystem::path ProjectImplStandard::GetPathToTsjFile()
{
    return m_volumePath;
}

boost::filesystem::path ProjectImplStandard::GetPathToTskFile()
{
    std::lock_guard lock(m_settingsMutex);
    return m_maskPath;
}

void ProjectImplStandard::SetPathToTskFile(std::string experiment)
{
    const boost::filesystem::path path = GetTskFilePathStr(experiment);
    std::lock_guard lock(m_settingsMutex);
    m_maskPath = path;
}

void ProjectImplStandard::CloseTskFile()
{
}

glm::tmat4x4<float> ProjectImplStandard::GetSWCTransform()
{
    return glm::tmat4x4<float>(1.0f);
}

glm::tvec3<float> ProjectImplStandard::GetVoxelSize()
{
    // A global key; a project whose voxel size was never recorded has voxels of size 1.
    return m_dbAccessor.GetVec3(k_voxelSizeKey, glm::vec3(1.0f));
}

} // namespace ProjectIO
