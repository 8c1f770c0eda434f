#pragma once

// Where the byte buffers of rasters (and of the store's block records) come from.
//
// Small buffers come from the heap. Buffers of k_pooledMinimum bytes or more are page mappings of their own
// and go back into the pool when their last owner lets go.
// Conversions allocate and free blocks and planes of a few sizes at a high rate; a fresh mapping costs a page
// fault and a kernel zero fill for every page, a pooled one costs nothing.
//
// The pool keeps idle buffers only while a RAM budget is attached (a conversion attaches its project's
// budget for its run) and only as far as the budget leaves room: bytes in use by reservations plus idle
// bytes stay within the budget's limit, so the resident memory of a run stays what the budget allows. A new
// mapping that would break that rule first gives idle buffers back to the system. Without a budget every
// buffer is unmapped when it is freed.
//
// Unset buffers hold whatever the previous owner left. Builds with TS_FILL_UNSET (Debug builds), processes
// started with the environment variable TS_FILL_UNSET set to a byte value (the test suite) and tests that
// call SetUnsetFill fill them with a byte pattern instead, so that a read of a voxel never written shows as
// that pattern rather than as a plausible zero.

#include <cstdint>
#include <memory>

#include "Framework/MemoryManagement/MemoryReserver.h"
#include "TsApi.h"

class TS_API RasterBufferPool
{
public:
    static constexpr uint64_t k_pooledMinimum = uint64_t(1) << 20;
    // Buffers from this size on ask the kernel for huge pages (a fault per 2 MB instead of per 4 KB page).
    static constexpr uint64_t k_hugePageMinimum = uint64_t(8) << 20;

    enum class Contents
    {
        Zeroed,
        Unset,
    };

    // Throws std::bad_alloc when the memory cannot be had.
    static std::shared_ptr<uint8_t> Allocate(uint64_t bytes, Contents contents);

    // Idle buffers may stay mapped within `budget` while the scope lives; the innermost live scope rules.
    // When the last scope goes, idle buffers are unmapped.
    class TS_API BudgetScope
    {
    public:
        explicit BudgetScope(const MemoryReserver& budget);
        ~BudgetScope();
        BudgetScope(const BudgetScope&) = delete;
        BudgetScope& operator=(const BudgetScope&) = delete;

    private:
        uint64_t m_id;
    };

    // Unmaps every idle buffer.
    static void Trim();
    static uint64_t IdleBytes();
    // Mappings made since the process started; a reused buffer makes none.
    static uint64_t MappingsMade();

    // The byte that unset buffers are filled with, or -1 to leave them as they are (the default, except in
    // builds or processes with TS_FILL_UNSET).
    static void SetUnsetFill(int byte);
    static int GetUnsetFill();
};
