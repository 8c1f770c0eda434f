/*
 * Keeps loaded blocks in a table of slots, lets a memory budget evict them, and ties the metadata
 * store to a packed snapshot between opening and closing. CreateSlots must size the table before a
 * request can find a slot. A request marks its slot in flight and queues a load, which ends in
 * StoreLoadedBlock or ReturnToNotCached. The budget reaches FreeBlock and UpdateCacheSize through
 * callbacks. OpenStoreWithSnapshot takes the store lock that WriteSnapshot later requires and
 * releases.
 */
#include "ProjectFileIO/ProjectImplForeign.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>

#include <boost/filesystem/operations.hpp>

#include "ProjectFileIO/Snapshot.h"
#include "Framework/QVAssert.h"
#include "Framework/QVSystem.h"

namespace ProjectIO
{

ProjectImplForeign::ProjectImplForeign(unsigned cachePercent) : m_cachePercent(cachePercent) {}

bool ProjectImplForeign::AddBlock(Raster, int, int, MemoryReservation, bool)
{
    return false;
}

// [SECTION] Budget and eviction

void ProjectImplForeign::InitMemoryReservation()
{
    // Copies m_self as it is now, so SetPointer must have run before; with an empty reference both
    // callbacks would do nothing.
    std::weak_ptr<ProjectImplInterface> self = m_self;
    m_budget.Reset(
        [self] {
            if (auto backEnd = self.lock())
                backEnd->UpdateCacheSize();
        },
        [self] {
            if (auto backEnd = self.lock())
                backEnd->FreeBlock();
        });
    m_budget.SetLimit(static_cast<size_t>(GetMemoryStatus().availPhys * 2 / 3));
}

uint64_t ProjectImplForeign::GetCacheSize()
{
    // Memory the budget already holds no longer counts as free, so it is added back; otherwise the
    // limit would shrink as the cache fills. With 6 GB free, 2 GB used and 50 percent the result
    // is 4 GB, and still 4 GB once the cache has grown by 1 GB.
    uint64_t size = (GetMemoryStatus().availPhys + m_budget.GetUsed()) * m_cachePercent / 100;
    if (m_maxCacheSize < size)
        size = m_maxCacheSize;
    // The minimum is applied last, so it wins when it is larger than the maximum.
    if (m_minCacheSize > size)
        size = m_minCacheSize;
    return size;
}

void ProjectImplForeign::UpdateCacheSize()
{
    m_budget.SetLimit(static_cast<size_t>(GetCacheSize()));
}

void ProjectImplForeign::SetCacheSize(uint64_t bytes)
{
    // Goes past the percentage and both bounds, and holds until UpdateCacheSize next computes a
    // limit.
    m_budget.SetLimit(static_cast<size_t>(bytes));
}

void ProjectImplForeign::SetMinCacheSize(uint64_t bytes)
{
    m_minCacheSize = bytes;
}

void ProjectImplForeign::SetMaxCacheSize(uint64_t bytes)
{
    m_maxCacheSize = bytes;
}

uint64_t ProjectImplForeign::GetMaxCacheSize()
{
    return m_maxCacheSize;
}

bool ProjectImplForeign::FreeBlock()
{
    Raster evicted;
    {
        std::lock_guard lock(m_cacheMutex);
        // Stamps of slots may have changed since they were pushed (a reset slot): order anew, smallest first,
        // and pass over entries whose slot no longer holds a block.
        const auto later = [this](size_t a, size_t b) { return m_stamps[a] > m_stamps[b]; };
        // The comparison is reversed because the standard heap functions put the largest element
        // first: of stamps 7, 3 and 9, the slot stamped 3 comes out first.
        std::make_heap(m_heap.begin(), m_heap.end(), later);
        while (!m_heap.empty())
        {
            std::pop_heap(m_heap.begin(), m_heap.end(), later);
            const size_t slot = m_heap.back();
            m_heap.pop_back();
            // k_notCached is one above k_inFlight, so this one test passes over both states. The
            // entry is already popped; a load that completes later pushes a new one.
            if (m_stamps[slot] >= k_inFlight)
                continue;
            evicted = std::move(m_rasters[slot]);
            m_rasters[slot] = Raster();
            m_stamps[slot] = k_notCached;
            DropSlotExtras(slot);
            break;
        }
    }
    return evicted.Valid();
}

// [SECTION] Slots and the request protocol

bool ProjectImplForeign::CreateSlots(int k, int frames)
{
    uint64_t perFrame = 1;
    uint64_t level = 1;
    // Adds up the tree levels: arity 8 and height 2 give 1 + 8 + 64 = 73 slots a frame. The bound
    // on perFrame ends the sum early for a tall tree, whose index is refused below anyway.
    for (int depth = 1; depth <= m_pyramidHeight && perFrame < (uint64_t(1) << 31); ++depth)
    {
        level *= uint64_t(k);
        perFrame += level;
    }
    const uint64_t needed = perFrame * uint64_t(std::max(frames, 1));
    // Rounds up to a power of two: 3 frames of 73 slots need 219 and get 256. The largest table
    // that passes the test below therefore has 2^29 slots.
    uint64_t capacity = 1;
    while (capacity < needed && capacity < (uint64_t(1) << 31))
        capacity <<= 1;
    if (m_pyramidHeight < 0 || capacity >= (uint64_t(1) << 30))
    {
        TSASSERT(capacity < (uint64_t(1) << 30), "Something went wrong, index is too big.");
        return false;
    }
    Print(0, "Creating index table sized for %llu blocks.", static_cast<unsigned long long>(capacity));
    std::vector<Raster> dropped;
    {
        std::lock_guard lock(m_cacheMutex);
        dropped.swap(m_rasters);
        m_rasters.assign(capacity, Raster());
        m_stamps.assign(capacity, k_notCached);
        m_heap.clear();
        m_blocksPerFrame = static_cast<size_t>(perFrame);
    }
    return true;
}

bool ProjectImplForeign::SlotOf(int timePoint, int path, size_t& slot)
{
    // Call with m_cacheMutex held, since CreateSlots can replace the table. The path is also
    // checked against one frame: with 73 slots a frame, path 73 of time point 0 would otherwise
    // land on path 0 of time point 1. Until CreateSlots has run, m_blocksPerFrame is 0 and no path
    // is inside.
    const bool inside = timePoint >= 0 && path >= 0 && size_t(path) < m_blocksPerFrame &&
                        uint64_t(timePoint) * m_blocksPerFrame + uint64_t(path) < m_stamps.size();
    TSASSERT(inside, "Out of index.");
    if (!inside)
        return false;
    slot = size_t(timePoint) * m_blocksPerFrame + size_t(path);
    return true;
}

uint64_t ProjectImplForeign::GetStamp(int timePoint, int path)
{
    std::lock_guard lock(m_cacheMutex);
    if (timePoint < 0 || path < 0 || size_t(path) >= m_blocksPerFrame ||
        uint64_t(timePoint) * m_blocksPerFrame + uint64_t(path) >= m_stamps.size())
        return k_notCached;
    return m_stamps[size_t(timePoint) * m_blocksPerFrame + size_t(path)];
}

Raster ProjectImplForeign::GetCachedBlock(int timePoint, int path, bool load,
                                          const std::function<bool()>& queueLoad)
{
    std::unique_lock lock(m_cacheMutex);
    size_t slot = 0;
    if (!SlotOf(timePoint, path, slot))
        return Raster();
    const uint64_t stamp = m_stamps[slot];
    if (stamp < k_inFlight)
        return m_rasters[slot];
    if (!load || stamp == k_inFlight)
        return Raster();
    // Marked before the lock is let go, so a second request arriving meanwhile does not queue the
    // same load.
    m_stamps[slot] = k_inFlight;
    // The mutex is not recursive: a queueLoad that ran the load at once would deadlock in
    // StoreLoadedBlock if the lock were still held.
    lock.unlock();
    if (!queueLoad())
        ReturnToNotCached(slot);
    return Raster();
}

void ProjectImplForeign::ReturnToNotCached(size_t slot)
{
    std::lock_guard lock(m_cacheMutex);
    // The table may have been replaced since the load was queued, so the slot number and the mark
    // are both checked again; a slot holding a block stays as it is.
    if (slot < m_stamps.size() && m_stamps[slot] == k_inFlight)
        m_stamps[slot] = k_notCached;
}

void ProjectImplForeign::StoreLoadedBlock(size_t slot, Raster block)
{
    std::lock_guard lock(m_cacheMutex);
    // A slot reset while the load ran (a new index) takes nothing.
    if (slot >= m_stamps.size() || m_stamps[slot] != k_inFlight)
        return;
    m_stamps[slot] = m_loadCounter++;
    std::swap(m_rasters[slot], block);
    m_heap.push_back(slot);
}

void ProjectImplForeign::DropAllBlocks()
{
    // Declared before the lock and so destroyed after it: the rasters are freed with the mutex
    // released.
    std::vector<Raster> dropped;
    std::lock_guard lock(m_cacheMutex);
    for (size_t slot = 0; slot < m_rasters.size(); ++slot)
    {
        // Slots in flight keep their mark, so a load under way still stores its block after the
        // drop. Unlike FreeBlock, this does not call DropSlotExtras.
        if (m_stamps[slot] < k_inFlight)
            m_stamps[slot] = k_notCached;
    }
    dropped.swap(m_rasters);
    m_rasters.assign(dropped.size(), Raster());
    m_heap.clear();
}

// [SECTION] Snapshot

namespace
{
// How long an opening or a closing waits while another user reads or writes a shared snapshot (a restore, a
// pack or a merge).
constexpr auto k_snapshotLockWait = std::chrono::seconds(30);

// Takes the lock of a shared snapshot. 0 when taken; otherwise the lock's error. A snapshot folder in which
// no lock file can be made (read-only data) cannot be written either, so its snapshot is only read.
int LockSharedSnapshot(StoreFolderLock& lock, const boost::filesystem::path& snapshot)
{
    return lock.Acquire(snapshot, k_snapshotLockWait);
}

bool IsReadOnlyError(int error)
{
    return error == EROFS || error == EACCES || error == EPERM;
}
} // namespace

// The store lock is taken first and the snapshot lock second, the order WriteSnapshot keeps too.
// Failures after the store lock is taken release it, so a later attempt can take it again.
bool ProjectImplForeign::OpenStoreWithSnapshot()
{
    const boost::filesystem::path storeFolder = m_dbAccessor.GetPath();
    if (storeFolder.empty())
        return false;
    // The lock file lies beside the store folder, whose parent (the application data folder) may be new.
    boost::system::error_code error;
    boost::filesystem::create_directories(storeFolder.parent_path(), error);
    if (const int locked = m_storeLock.Acquire(storeFolder, std::chrono::seconds(5)); locked != 0)
    {
        NotificationMessage("The metadata of project %s are in use by another program, or being closed by it; "
                            "try again once it has closed the project.",
                            m_projectName.c_str());
        return false;
    }
    // A snapshot beside data that other users open too, while this user's live folder is elsewhere.
    m_sharedSnapshot = !m_snapshotPath.empty() && storeFolder.parent_path() != m_snapshotPath.parent_path();
    StoreFolderLock snapshotLock;
    if (m_sharedSnapshot)
    {
        const int locked = LockSharedSnapshot(snapshotLock, m_snapshotPath);
        if (locked == EWOULDBLOCK)
        {
            m_storeLock.Release();
            NotificationMessage("The metadata of project %s are being saved by another user; try again in a "
                                "moment.",
                                m_projectName.c_str());
            return false;
        }
        // A read-only error passes this test: the snapshot can still be read without a lock file,
        // so the opening goes on with snapshotLock not held.
        if (locked != 0 && !IsReadOnlyError(locked))
        {
            m_storeLock.Release();
            NotificationMessage("The metadata of project %s cannot be locked (%s); changes to them will not be "
                                "saved.",
                                m_projectName.c_str(), DescribeIoError("lock", locked).c_str());
            return false;
        }
    }
    StoreOpenRequest request;
    request.m_folder = storeFolder;
    request.m_snapshot = m_snapshotPath;
    request.m_projectName = m_projectName;
    request.m_sharedSnapshot = m_sharedSnapshot;
    const StoreOpenOutcome outcome = OpenMetadataStore(m_dbAccessor, request);
    snapshotLock.Release();
    // InitDB is tried only on an open handle. On failure the store is closed before its lock is
    // released, so the next holder does not find it still open here.
    if (!m_dbAccessor.IsOpen() || !InitDB())
    {
        m_dbAccessor.Close();
        m_storeLock.Release();
        NotificationMessage("The metadata of project %s cannot be opened (%s); changes to them will not be saved.",
                            m_projectName.c_str(), outcome.m_problem.c_str());
        return false;
    }
    Print(0, "Project %s: metadata opened from %s", m_projectName.c_str(), ToString(outcome.m_source));
    return true;
}

bool ProjectImplForeign::WriteSnapshot()
{
    const boost::filesystem::path storeFolder = m_dbAccessor.GetPath();
    // A held store lock shows that OpenStoreWithSnapshot succeeded; without it the snapshot must
    // not be replaced from this folder.
    if (!m_dbAccessor.IsOpen() || storeFolder.empty() || m_snapshotPath.empty() || !m_storeLock.IsHeld())
    {
        // Never opened here: whatever the folder holds stays.
        m_dbAccessor.Close();
        m_storeLock.Release();
        return false;
    }
    bool closed = false;
    StoreFolderLock snapshotLock;
    // A snapshot that is not shared needs no lock and counts as 0, so it takes the second branch
    // below, as does a shared one whose folder cannot be written.
    const int locked = m_sharedSnapshot ? LockSharedSnapshot(snapshotLock, m_snapshotPath) : 0;
    if (locked == 0 && m_sharedSnapshot)
    {
        const SharedCloseResult result =
            CloseSharedMetadataStore(m_dbAccessor, storeFolder, m_snapshotPath, m_projectName);
        closed = result != SharedCloseResult::Kept;
        TSASSERT(closed, "Can not create zip file!.");
    }
    else if (locked == 0 || IsReadOnlyError(locked))
    {
        closed = CloseMetadataStore(m_dbAccessor, storeFolder, m_snapshotPath, true);
        TSASSERT(closed, "Can not create zip file!.");
    }
    else
    {
        // Another user holds the snapshot past every wait: nothing is lost, the next opening saves it.
        m_dbAccessor.CloseAndWait();
        NotificationMessage("The metadata of project %s could not be saved now, because another user is saving "
                            "theirs (%s). They stay in %s, and are saved the next time you open the project.",
                            m_projectName.c_str(), DescribeIoError("lock", locked).c_str(),
                            storeFolder.string().c_str());
    }
    snapshotLock.Release();
    m_storeLock.Release();
    return closed;
}

} // namespace ProjectIO
