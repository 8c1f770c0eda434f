#include "ProjectFileIO/ProjectRegistry.h"

#include <algorithm>

#include <sys/stat.h>

#include <boost/filesystem/operations.hpp>

#include "ProjectFileIO/Snapshot.h"
#include "Framework/QVAssert.h"

namespace ProjectIO
{

SharedVolume::SharedVolume(std::shared_ptr<VolumeFile> file) : m_file(std::move(file))
{
}

SharedVolume::~SharedVolume()
{
    // The last back-end is gone: a finished project keeps what its writers added since the last commit. A
    // conversion that never finished is left uncommitted, so it reopens as interrupted.
    if (!CommitPending())
        Print(2, "Closing %s: the last blocks could not be committed", m_file->GetPath().c_str());
    // The store goes first: the volume lock keeps other processes out until its folder is packed and gone.
    CloseStore();
    m_file->Close();
}

void SharedVolume::SetStorePlacement(StorePlacement placement, StoreFolderLock lock)
{
    // Called from inside OpenStoreOnce, which holds m_storeMutex.
    m_storeLock = std::move(lock);
    std::lock_guard placementLock(m_placementMutex);
    m_placement = std::move(placement);
}

void SharedVolume::CloseStore()
{
    std::lock_guard lock(m_storeMutex);
    StorePlacement placement;
    {
        std::lock_guard placementLock(m_placementMutex);
        placement = m_placement;
    }
    if (!m_store.IsOpen() || placement.m_folder.empty() || placement.m_overlay)
    {
        // A store that failed to open keeps whatever its folder holds; an overlay is never packed.
        m_store.CloseAndWait();
    }
    else
    {
        // Not written and opened from N.tsm as it is: N.tsm holds everything already.
        const bool pack = m_store.WasWritten() || placement.m_packUnwritten;
        if (!CloseMetadataStore(m_store, placement.m_folder, placement.m_snapshot, pack))
            Print(2, "The metadata of %s stay in %s; the next opening uses them.", m_file->GetPath().c_str(),
                  placement.m_folder.string().c_str());
    }
    m_storeLock.Release();
}

void SharedVolume::OpenStoreOnce(const std::function<void()>& open)
{
    std::lock_guard lock(m_storeMutex);
    if (m_storeOpened)
        return;
    m_storeOpened = true;
    open();
}

bool SharedVolume::CommitPending()
{
    if (!m_file->IsWritable() || !m_file->IsFinalised() || m_file->IsSigned() || m_file->IsWritingStopped() ||
        m_phase.load() != Phase::Idle)
        return true;
    if (m_uncommittedWrites.exchange(false))
        return m_file->Commit(false);
    return m_file->CommitIfRootWritten();
}

bool SharedVolume::CommitFinal()
{
    m_uncommittedWrites.store(false);
    return m_file->Commit(true);
}

void SharedVolume::Attach(VolumeListener* backEnd)
{
    std::lock_guard lock(m_backEndsMutex);
    m_backEnds.push_back(backEnd);
}

void SharedVolume::Detach(VolumeListener* backEnd)
{
    std::lock_guard lock(m_backEndsMutex);
    m_backEnds.erase(std::remove(m_backEnds.begin(), m_backEnds.end(), backEnd), m_backEnds.end());
}

void SharedVolume::SlotRewritten(const VolumeListener* writer, int t, int path)
{
    std::lock_guard lock(m_backEndsMutex);
    for (VolumeListener* backEnd : m_backEnds)
    {
        if (backEnd != writer)
            backEnd->DropCachedBlock(t, path);
    }
}

ProjectRegistry& ProjectRegistry::Instance()
{
    static ProjectRegistry* s_registry = new ProjectRegistry();
    return *s_registry;
}

bool ProjectRegistry::KeyOf(const boost::filesystem::path& path, Key& key)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return false;
    key = Key(static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino));
    return true;
}

void ProjectRegistry::WaitForClosingLocked(std::unique_lock<std::mutex>& lock, const Key& key)
{
    m_closed.wait(lock,
                  [&]
                  {
                      const auto found = m_volumes.find(key);
                      return found == m_volumes.end() || !found->second.expired();
                  });
}

std::shared_ptr<SharedVolume> ProjectRegistry::FindLocked(const Key& key)
{
    const auto found = m_volumes.find(key);
    return found == m_volumes.end() ? nullptr : found->second.lock();
}

ProjectRegistry::Acquired ProjectRegistry::RegisterLocked(VolumeFile::OpenResult opened,
                                                          const boost::filesystem::path& path)
{
    Acquired result;
    result.m_status = opened.m_status;
    result.m_message = std::move(opened.m_message);
    if (!opened.m_file)
        return result;

    Key key;
    if (!KeyOf(path, key))
    {
        result.m_status = VolumeFileStatus::IoError;
        result.m_message = "The volume file " + path.string() + " vanished while it was being opened";
        return result;
    }
    // The registry lives for the whole process (never deleted), so the deleter may always reach it. It runs on
    // the thread that lets go last, never under m_mutex: nothing here drops the last reference while holding it.
    result.m_volume = std::shared_ptr<SharedVolume>(new SharedVolume(std::move(opened.m_file)),
                                                    [this, key](SharedVolume* volume)
                                                    {
                                                        delete volume;
                                                        {
                                                            std::lock_guard lock(m_mutex);
                                                            const auto found = m_volumes.find(key);
                                                            if (found != m_volumes.end() && found->second.expired())
                                                                m_volumes.erase(found);
                                                        }
                                                        m_closed.notify_all();
                                                    });
    VolumeFile& file = result.m_volume->File();
    if (file.IsSigned())
    {
        // Checked before the store is restored from N.tsm, which the manifest covers.
        const std::string stem = path.stem().string();
        SignatureCheck check = CheckSignature(file, path.parent_path() / (stem + ".tsm"),
                                              path.parent_path() / (stem + ".meshz"));
        if (!check.IsSigned())
            Print(1, "Project %s is marked signed, but %s; it is opened read-only and not as signed.",
                  path.string().c_str(), check.m_problem.c_str());
        file.SetRecordVerifier(MakeRecordVerifier(check));
        result.m_volume->SetSignature(std::move(check));
    }
    m_volumes[key] = result.m_volume;
    return result;
}

ProjectRegistry::Acquired ProjectRegistry::Open(const boost::filesystem::path& path)
{
    std::unique_lock lock(m_mutex);
    Key key;
    if (KeyOf(path, key))
    {
        WaitForClosingLocked(lock, key);
        if (std::shared_ptr<SharedVolume> volume = FindLocked(key))
        {
            Acquired result;
            result.m_volume = std::move(volume);
            result.m_status =
                result.m_volume->File().IsFinalised() || result.m_volume->GetPhase() != SharedVolume::Phase::Idle
                    ? VolumeFileStatus::Ok
                    : VolumeFileStatus::Interrupted;
            return result;
        }
    }
    return RegisterLocked(VolumeFile::Open(path.string(), VolumeOpenMode::ReadWriteOrReadOnly, true), path);
}

bool ProjectRegistry::IsOpen(const boost::filesystem::path& path)
{
    std::lock_guard lock(m_mutex);
    Key key;
    if (!KeyOf(path, key))
        return false;
    // Not through lock(): a copy dropped here could be the last one, and its deleter takes m_mutex.
    const auto found = m_volumes.find(key);
    return found != m_volumes.end() && !found->second.expired();
}

ProjectRegistry::Acquired ProjectRegistry::Create(const boost::filesystem::path& path, VolumeCreation creation)
{
    std::lock_guard lock(m_mutex);
    return RegisterLocked(VolumeFile::Create(path.string(), FileSystemInterface::Default(), creation), path);
}

} // namespace ProjectIO
