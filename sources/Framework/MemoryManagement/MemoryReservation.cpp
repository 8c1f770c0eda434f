#include <algorithm>
#include <atomic>

#include "Framework/MemoryManagement/MemoryReserver.h"
#include "Framework/QVAssert.h"

struct MemoryReservation::Impl
{
    Impl() = default;
    Impl(size_t size, std::shared_ptr<IMemoryReserverImpl> target) : m_reservationSize(size), m_target(std::move(target)) {}
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // Runs when the last handle goes: the bytes still held are returned exactly once.
    ~Impl()
    {
        const size_t size = m_reservationSize.exchange(0);
        if (size != 0 && m_target)
            m_target->Release(size);
    }

    std::atomic<size_t> m_reservationSize{0};
    std::shared_ptr<IMemoryReserverImpl> m_target;  // empty for a reservation that returns nothing
};

namespace
{
// The return target of a sub-reservation: bytes released by the child go back into the parent's state,
// which it keeps alive.
class ParentReservationImpl final : public IMemoryReserverImpl
{
public:
    explicit ParentReservationImpl(std::shared_ptr<MemoryReservation::Impl> parent) : m_parent(std::move(parent)) {}

    void Reset(std::function<void()>, std::function<void()>) override {}
    void Reserve(size_t) override {}
    void SetLimit(size_t) override {}
    void Release(size_t bytes) override { m_parent->m_reservationSize += bytes; }
    size_t GetLimit() override { return 0; }
    size_t GetUsed() override { return 0; }

private:
    std::shared_ptr<MemoryReservation::Impl> m_parent;
};
}  // namespace

MemoryReservation::MemoryReservation() : m_impl(std::make_shared<Impl>()) {}

MemoryReservation::MemoryReservation(size_t size, std::shared_ptr<IMemoryReserverImpl> target)
    : m_impl(std::make_shared<Impl>(size, std::move(target)))
{
}

MemoryReservation MemoryReservation::MakeAReservation(size_t size)
{
    TSASSERT(m_impl->m_reservationSize != 0, "Uninitialized MemoryReservation was used!");
    TSASSERT(size <= m_impl->m_reservationSize, "Initial reservation happened to be not enough.");

    // After Continue on a request larger than held, the child gets what there is: handing out more would
    // wrap this reservation's count and return bytes to the budget that it never gave.
    const size_t taken = std::min(size, m_impl->m_reservationSize.load());
    MemoryReservation child(taken, std::make_shared<ParentReservationImpl>(m_impl));
    m_impl->m_reservationSize -= taken;
    return child;
}

MemoryReservation MemoryReservation::SplitOff(size_t size) const
{
    TSASSERT(m_impl->m_reservationSize != 0 || size == 0, "Uninitialized MemoryReservation was used!");
    const size_t held = m_impl->m_reservationSize;
    if (held != 0)
        TSASSERT(size <= held, "Initial reservation happened to be not enough.");

    const size_t taken = std::min(size, held);
    MemoryReservation sibling(taken, m_impl->m_target);
    m_impl->m_reservationSize -= taken;
    return sibling;
}

size_t MemoryReservation::GetSize() const
{
    return m_impl->m_reservationSize;
}
