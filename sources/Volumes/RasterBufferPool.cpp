#include "Volumes/RasterBufferPool.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace
{
constexpr uint64_t k_pageSize = 4096;

#ifdef TS_FILL_UNSET
constexpr int k_defaultUnsetFill = 0xA5;
#else
constexpr int k_defaultUnsetFill = -1;
#endif

// The environment variable TS_FILL_UNSET (a byte value) turns the fill on in any build; the test suite
// runs with it.
int InitialUnsetFill()
{
    const char* value = std::getenv("TS_FILL_UNSET");
    if (value == nullptr || *value == '\0')
        return k_defaultUnsetFill;
    return std::atoi(value) & 0xFF;
}

std::atomic<int> s_unsetFill{InitialUnsetFill()};
std::atomic<uint64_t> s_mappings{0};

struct Budget
{
    uint64_t id;
    MemoryReserver reserver;
};

struct PoolState
{
    std::mutex mutex;
    // Idle mappings by their mapped size.
    std::unordered_map<uint64_t, std::vector<void*>> idle;
    uint64_t idleBytes = 0;
    std::vector<Budget> budgets;
    uint64_t nextBudgetId = 1;
};

// Never destroyed: buffers may still be freed by static destructors after any pool object would be gone.
PoolState& State()
{
    static PoolState* s_state = new PoolState;
    return *s_state;
}

uint64_t MappedSize(uint64_t bytes)
{
    return (bytes + k_pageSize - 1) / k_pageSize * k_pageSize;
}

// Mappings from this size on ask for huge pages (where the kernel leaves that to the program): a block of a
// hundred megabytes then takes a few hundred page faults instead of tens of thousands, and unmapping it
// (when the pool lets it go, and at the process's exit) frees a few hundred entries instead of clearing
// every small page's. Measured on a volume stored as one 128 MB block: touching it from eight threads
// took 8-29 ms with huge pages against 21 ms without, unmapping it 1-3 ms against 22-29 ms.
constexpr uint64_t k_hugePageMinimum = RasterBufferPool::k_hugePageMinimum;

// Pages are not faulted in ahead: buffers that several threads fill (slabs, records) then take their
// first-touch cost on those threads, not on this one.
void* Map(uint64_t size)
{
    void* start = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (start == MAP_FAILED)
        return nullptr;
#ifdef MADV_HUGEPAGE
    // Only advice: a kernel without transparent huge pages refuses it and the mapping keeps small pages.
    if (size >= k_hugePageMinimum)
        ::madvise(start, size, MADV_HUGEPAGE);
#endif
    s_mappings.fetch_add(1, std::memory_order_relaxed);
    return start;
}

std::optional<MemoryReserver> CurrentBudgetLocked(PoolState& state)
{
    if (state.budgets.empty())
        return std::nullopt;
    return state.budgets.back().reserver;
}

// Takes idle buffers (any size) out of the pool until `needed` more bytes fit the budget beside the idle
// ones; the caller unmaps them.
std::vector<std::pair<void*, uint64_t>> TakeIdleForRoomLocked(PoolState& state, uint64_t used, uint64_t limit,
                                                              uint64_t needed)
{
    std::vector<std::pair<void*, uint64_t>> taken;
    for (auto it = state.idle.begin(); it != state.idle.end() && used + state.idleBytes + needed > limit;)
    {
        while (!it->second.empty() && used + state.idleBytes + needed > limit)
        {
            taken.emplace_back(it->second.back(), it->first);
            it->second.pop_back();
            state.idleBytes -= it->first;
        }
        it = it->second.empty() ? state.idle.erase(it) : std::next(it);
    }
    return taken;
}

void Release(void* buffer, uint64_t size)
{
    PoolState& state = State();
    std::optional<MemoryReserver> budget;
    {
        std::lock_guard lock(state.mutex);
        budget = CurrentBudgetLocked(state);
    }
    if (budget)
    {
        // Read outside the pool's lock: the budget has a lock of its own.
        const uint64_t used = budget->GetUsed();
        const uint64_t limit = budget->GetLimit();
        std::lock_guard lock(state.mutex);
        if (!state.budgets.empty() && used + state.idleBytes + size <= limit)
        {
            state.idle[size].push_back(buffer);
            state.idleBytes += size;
            return;
        }
    }
    ::munmap(buffer, size);
}

void FillUnset(uint8_t* bytes, uint64_t size)
{
    const int fill = s_unsetFill.load(std::memory_order_relaxed);
    if (fill >= 0)
        std::memset(bytes, fill, size);
}
}  // namespace

std::shared_ptr<uint8_t> RasterBufferPool::Allocate(uint64_t bytes, Contents contents)
{
    if (bytes > uint64_t(PTRDIFF_MAX))
        throw std::bad_alloc();
    if (bytes < k_pooledMinimum)
    {
        uint8_t* buffer = contents == Contents::Zeroed ? new uint8_t[bytes]() : new uint8_t[bytes];
        if (contents == Contents::Unset)
            FillUnset(buffer, bytes);
        return std::shared_ptr<uint8_t>(buffer, std::default_delete<uint8_t[]>());
    }

    const uint64_t size = MappedSize(bytes);
    PoolState& state = State();
    void* buffer = nullptr;
    std::optional<MemoryReserver> budget;
    {
        std::lock_guard lock(state.mutex);
        auto it = state.idle.find(size);
        if (it != state.idle.end() && !it->second.empty())
        {
            buffer = it->second.back();
            it->second.pop_back();
            state.idleBytes -= size;
        }
        else
            budget = CurrentBudgetLocked(state);
    }
    const bool reused = buffer != nullptr;
    if (!reused)
    {
        if (budget)
        {
            const uint64_t used = budget->GetUsed();
            const uint64_t limit = budget->GetLimit();
            std::vector<std::pair<void*, uint64_t>> surplus;
            {
                std::lock_guard lock(state.mutex);
                surplus = TakeIdleForRoomLocked(state, used, limit, size);
            }
            for (const auto& [idle, idleSize] : surplus)
                ::munmap(idle, idleSize);
        }
        buffer = Map(size);
        if (!buffer)
            throw std::bad_alloc();
    }
    uint8_t* data = static_cast<uint8_t*>(buffer);
    if (contents == Contents::Zeroed && reused)
        std::memset(data, 0, bytes);
    else if (contents == Contents::Unset)
        FillUnset(data, bytes);
    return std::shared_ptr<uint8_t>(data, [size](uint8_t* p) { Release(p, size); });
}

RasterBufferPool::BudgetScope::BudgetScope(const MemoryReserver& budget)
{
    PoolState& state = State();
    std::lock_guard lock(state.mutex);
    m_id = state.nextBudgetId++;
    state.budgets.push_back(Budget{m_id, budget});
}

RasterBufferPool::BudgetScope::~BudgetScope()
{
    PoolState& state = State();
    bool last = false;
    {
        std::lock_guard lock(state.mutex);
        for (auto it = state.budgets.begin(); it != state.budgets.end(); ++it)
            if (it->id == m_id)
            {
                state.budgets.erase(it);
                break;
            }
        last = state.budgets.empty();
    }
    if (last)
        Trim();
}

void RasterBufferPool::Trim()
{
    PoolState& state = State();
    std::unordered_map<uint64_t, std::vector<void*>> idle;
    {
        std::lock_guard lock(state.mutex);
        idle.swap(state.idle);
        state.idleBytes = 0;
    }
    for (const auto& [size, buffers] : idle)
        for (void* buffer : buffers)
            ::munmap(buffer, size);
}

uint64_t RasterBufferPool::IdleBytes()
{
    PoolState& state = State();
    std::lock_guard lock(state.mutex);
    return state.idleBytes;
}

uint64_t RasterBufferPool::MappingsMade()
{
    return s_mappings.load();
}

void RasterBufferPool::SetUnsetFill(int byte)
{
    s_unsetFill = byte < 0 ? -1 : (byte & 0xFF);
}

int RasterBufferPool::GetUnsetFill()
{
    return s_unsetFill.load();
}
