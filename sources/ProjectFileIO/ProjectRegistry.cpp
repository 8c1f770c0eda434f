#include "ProjectFileIO/ProjectRegistry.h"

#include <algorithm>

#include <sys/stat.h>

#include "ProjectFileIO/ProjectImplStandard.h"
#include "QV/QVAssert.h"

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
    m_file->Close();
    // The store folder stays where it is: it is the project's metadata until a snapshot takes it over.
    m_store.Close();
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

void SharedVolume::Attach(ProjectImplStandard* backEnd)
{
    std::lock_guard lock(m_backEndsMutex);
    m_backEnds.push_back(backEnd);
}

void SharedVolume::Detach(ProjectImplStandard* backEnd)
{
    std::lock_guard lock(m_backEndsMutex);
    m_backEnds.erase(std::remove(m_backEnds.begin(), m_backEnds.end(), backEnd), m_backEnds.end());
}

void SharedVolume::SlotRewritten(const ProjectImplStandard* writer, int t, int path)
{
    std::lock_guard lock(m_backEndsMutex);
    for (ProjectImplStandard* backEnd : m_backEnds)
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

std::shared_ptr<SharedVolume> ProjectRegistry::FindLocked(const Key& key)
{
    auto found = m_volumes.find(key);
    if (found == m_volumes.end())
        return nullptr;
    std::shared_ptr<SharedVolume> volume = found->second.lock();
    if (!volume)
        m_volumes.erase(found);
    return volume;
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
    result.m_volume = std::make_shared<SharedVolume>(std::move(opened.m_file));
    m_volumes[key] = result.m_volume;
    return result;
}

ProjectRegistry::Acquired ProjectRegistry::Open(const boost::filesystem::path& path)
{
    std::lock_guard lock(m_mutex);
    Key key;
    if (KeyOf(path, key))
    {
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

ProjectRegistry::Acquired ProjectRegistry::Create(const boost::filesystem::path& path)
{
    std::lock_guard lock(m_mutex);
    return RegisterLocked(VolumeFile::Create(path.string()), path);
}

} // namespace ProjectIO
