#include "Framework/MemoryManagement/MemoryReserver.h"

#include "Framework/MemoryManagement/MemoryReserverImpl.h"
#include "Framework/Profiler.h"
#include "Framework/QVAssert.h"

namespace
{
// The id never changes for a thread; asking the system once keeps a call out of every reservation.
int CallingThreadId()
{
    thread_local const int t_id = Profiler::CurrentThreadId();
    return t_id;
}

// Shows the calling thread as waiting for memory for as long as it exists, then as working, also when the
// budget's hook throws.
class WaitingForMemoryScope
{
public:
    WaitingForMemoryScope() { Profiler::GetInstance()->SetThreadState(CallingThreadId(), Profiler::WaitingForMemory); }
    ~WaitingForMemoryScope() { Profiler::GetInstance()->SetThreadState(CallingThreadId(), Profiler::Working); }
    WaitingForMemoryScope(const WaitingForMemoryScope&) = delete;
    WaitingForMemoryScope& operator=(const WaitingForMemoryScope&) = delete;
};
}  // namespace

void MemoryReserver::Reset(std::function<void()> reserveHook, std::function<void()> purgeCallback)
{
    m_impl = std::make_shared<MemoryReserverImpl>();
    m_impl->Reset(std::move(reserveHook), std::move(purgeCallback));
}

void MemoryReserver::SetLimit(size_t limit)
{
    TSASSERT(m_impl, "MemoryReserver::SetLimit called before Reset");
    if (!m_impl)
        return;
    m_impl->SetLimit(limit);
}

size_t MemoryReserver::GetLimit() const
{
    return m_impl ? m_impl->GetLimit() : 0;
}

size_t MemoryReserver::GetUsed() const
{
    return m_impl ? m_impl->GetUsed() : 0;
}

MemoryReservation MemoryReserver::MakeAReservation(size_t bytes) const
{
    // A reserver that was never Reset has no budget: the reservation is granted unaccounted rather than
    // blocking forever, and returns nothing when it goes.
    TSASSERT(m_impl, "MemoryReserver::MakeAReservation called before Reset");
    if (!m_impl)
        return MemoryReservation(bytes, nullptr);

    {
        WaitingForMemoryScope waiting;
        m_impl->Reserve(bytes);
    }
    // Made only once the bytes are counted, so a failed Reserve never returns bytes it did not take.
    return MemoryReservation(bytes, m_impl);
}
