#pragma once

// The RAM budget. Large allocations are paid for from a MemoryReserver before they are made; the bytes are
// held by a MemoryReservation, a value handle that can travel with the data it pays for and returns its
// bytes when its last copy goes.
//
// Ownership of the bytes of a budget:
//   MemoryReserver::MakeAReservation  bytes go from the budget into a reservation (blocking until they fit);
//   MemoryReservation::SplitOff       bytes move into a sibling that returns them to the same budget;
//   MemoryReservation::MakeAReservation
//                                     bytes move into a child that returns them to its parent reservation,
//                                     so they reach the budget only when the parent goes.

#include <cstddef>
#include <functional>
#include <memory>

#include "TsApi.h"

// Where the bytes of a reservation go back to: a budget, or the parent of a sub-reservation.
// The slot order is fixed (the binding layer calls through it). Implementations are destroyed by the shared
// owner that created them, never through this interface, hence no virtual destructor.
class TS_API IMemoryReserverImpl
{
public:
    // Stores the reserve hook (called at the start of every reservation) and the purge callback (called
    // whenever the budget is short) and forgets any bytes in use.
    virtual void Reset(std::function<void()> reserveHook, std::function<void()> purgeCallback) = 0;
    // Returns once the bytes are counted as in use.
    virtual void Reserve(size_t bytes) = 0;
    virtual void SetLimit(size_t limit) = 0;
    virtual void Release(size_t bytes) = 0;
    virtual size_t GetLimit() = 0;
    virtual size_t GetUsed() = 0;

protected:
    ~IMemoryReserverImpl() = default;
};

class MemoryReserver;

class TS_API MemoryReservation
{
public:
    // Bytes held and where they return to. Shared by the copies of one reservation without a lock: carving
    // and splitting belong to the one thread that owns the reservation; only the returns of its children
    // may arrive from other threads, hence the atomic size.
    struct Impl;

    // An empty reservation: holds nothing and returns nothing.
    MemoryReservation();

    // Carves a sub-reservation of `size` bytes out of this one; they flow back here when it goes.
    MemoryReservation MakeAReservation(size_t size);
    // Moves `size` bytes into an independent sibling returning to the same budget.
    MemoryReservation SplitOff(size_t size) const;

    // The bytes this reservation still holds.
    size_t GetSize() const;

private:
    friend class MemoryReserver;
    MemoryReservation(size_t size, std::shared_ptr<IMemoryReserverImpl> target);

    std::shared_ptr<Impl> m_impl;  // never empty
};

// Value handle over a budget; copies share one implementation. Empty until Reset.
class TS_API MemoryReserver
{
public:
    // Replaces this handle's implementation by a fresh budget (limit 0, nothing in use); other copies of the
    // handle keep the previous one.
    void Reset(std::function<void()> reserveHook, std::function<void()> purgeCallback);
    void SetLimit(size_t limit);
    size_t GetLimit() const;
    size_t GetUsed() const;

    // Blocks until the bytes fit the budget. The calling thread is shown as waiting for memory meanwhile.
    MemoryReservation MakeAReservation(size_t bytes) const;

private:
    std::shared_ptr<IMemoryReserverImpl> m_impl;
};
