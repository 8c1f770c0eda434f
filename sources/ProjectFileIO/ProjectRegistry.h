#pragma once

// The process-wide registry of open native volume files, and the object that every back-end of one file
// shares. Internal to the project store.
//
// Every OpenProject makes a new back-end (its own cache, budget and queues), but all back-ends of one file
// share one SharedVolume: one descriptor holding the cross-process lock, one index, one append position.
// Two writers with separate indexes would corrupt the file, and the lock is per open file, so a second
// descriptor in this process would be refused as if another process held it.
//
// The SharedVolume also holds the project's key-value store: LevelDB refuses a second opening of one folder in
// a process, so every back-end of the file works on copies of one store handle. The first back-end opens it
// (OpenStoreOnce); it closes with the SharedVolume.
//
// Closing: the last back-end to let go commits, then closes the store and, unless the store is an overlay
// (signed or read-only projects), writes the metadata snapshot N.tsm when the store changed or was opened from a
// folder left by a crash, and removes the store folder once the snapshot took its place (StoreLifecycle.h). A
// failed snapshot keeps the folder, which the next opening uses. The volume file's lock and the store folder's
// lock are both held until then, so another process never opens a project whose store is half closed.
//
// Files are keyed by device and inode, so two paths to one file share one object, while a file removed and
// created again under the same path gets a new one. Entries are weak: the last back-end to let go of a
// SharedVolume closes the file (committing a finished project's pending entries first). That back-end may be a
// worker task that outlived its project; the entry stays until the closing is complete, and an opening of the
// same file waits for it, so it never meets a store half packed or the old descriptor's lock.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "ProjectFileIO/DBAccessor.h"
#include "ProjectFileIO/Signing.h"
#include "ProjectFileIO/StoreLifecycle.h"
#include "ProjectFileIO/VolumeFile.h"
#include "ProjectFileIO/VolumeListener.h"

namespace ProjectIO
{

class SharedVolume
{
public:
    enum class Phase
    {
        Idle,
        // Between Init and FinalizeConversion.
        Converting,
        // FinalizeConversion is draining the writes and committing.
        Finishing,
    };

    explicit SharedVolume(std::shared_ptr<VolumeFile> file);
    ~SharedVolume();
    SharedVolume(const SharedVolume&) = delete;
    SharedVolume& operator=(const SharedVolume&) = delete;

    VolumeFile& File() const { return *m_file; }

    Phase GetPhase() const { return m_phase.load(); }
    void SetPhase(Phase phase) { m_phase.store(phase); }

    // A record was written through a back-end; the next commit of a finished project is due.
    void NoteWrite() { m_uncommittedWrites.store(true); }
    // Commits a finished project when anything was written, or a root or shared time point added, since the
    // last commit; a project that was only read is left byte for byte as it was.
    bool CommitPending();
    // Commits with FINALISED set (the end of a conversion).
    bool CommitFinal();

    // A handle on the file's store; copies share it, open or not.
    DBAccessor GetStore() const { return m_store; }
    // Runs `open` the first time it is called for this file, under a lock: a second back-end opened at the same
    // time waits until the first has opened the store, then finds it open.
    void OpenStoreOnce(const std::function<void()>& open);

    // Where the store was opened from, which decides what closing does with it.
    struct StorePlacement
    {
        boost::filesystem::path m_folder;
        boost::filesystem::path m_snapshot;
        // An overlay in the per-user data folder: seeded from N.tsm, never packed back.
        bool m_overlay = false;
        // The store did not come from the snapshot as it is (a folder left by a crash, the backup, a salvage):
        // a snapshot is due even without writes (SnapshotDueWithoutWrites).
        bool m_packUnwritten = false;
    };
    // Also takes the store folder's lock, held until closing has packed and removed the folder.
    void SetStorePlacement(StorePlacement placement, StoreFolderLock lock);

    // The outcome of checking the signature at opening (only a signed file is checked).
    const SignatureCheck& GetSignature() const { return m_signature; }
    void SetSignature(SignatureCheck check) { m_signature = std::move(check); }

    // Back-ends register while they can receive notifications; a back-end detaches before it goes away.
    void Attach(VolumeListener* backEnd);
    void Detach(VolumeListener* backEnd);
    // A write through `writer` replaced the record of (t, path): every other back-end drops its cached copy.
    void SlotRewritten(const VolumeListener* writer, int t, int path);

private:
    void CloseStore();

    std::shared_ptr<VolumeFile> m_file;
    std::atomic<Phase> m_phase{Phase::Idle};
    std::atomic<bool> m_uncommittedWrites{false};
    std::mutex m_backEndsMutex;
    std::vector<VolumeListener*> m_backEnds;
    std::mutex m_storeMutex;
    bool m_storeOpened = false;
    DBAccessor m_store;
    std::mutex m_placementMutex;
    StorePlacement m_placement; // guarded by m_placementMutex
    StoreFolderLock m_storeLock; // guarded by m_storeMutex
    SignatureCheck m_signature; // set before the first back-end exists
};

class ProjectRegistry
{
public:
    struct Acquired
    {
        std::shared_ptr<SharedVolume> m_volume;
        VolumeFileStatus m_status = VolumeFileStatus::IoError;
        std::string m_message;
    };

    static ProjectRegistry& Instance();

    // The shared object of the file at `path`: the registered one, or the file opened (read-write, else
    // read-only) and locked. Interrupted files are returned too, with that status.
    Acquired Open(const boost::filesystem::path& path);
    // Creates the empty volume file (refusing an existing path) and registers it.
    Acquired Create(const boost::filesystem::path& path, VolumeCreation creation = VolumeCreation::Empty);
    // Whether a back-end in this process holds the file at `path`.
    bool IsOpen(const boost::filesystem::path& path);

private:
    using Key = std::pair<uint64_t, uint64_t>;

    static bool KeyOf(const boost::filesystem::path& path, Key& key);
    // Waits while the file's previous SharedVolume is still closing.
    void WaitForClosingLocked(std::unique_lock<std::mutex>& lock, const Key& key);
    std::shared_ptr<SharedVolume> FindLocked(const Key& key);
    Acquired RegisterLocked(VolumeFile::OpenResult opened, const boost::filesystem::path& path);

    std::mutex m_mutex;
    std::condition_variable m_closed;
    // An expired entry is a SharedVolume being closed; its deleter removes the entry when done.
    std::map<Key, std::weak_ptr<SharedVolume>> m_volumes;
};

} // namespace ProjectIO
