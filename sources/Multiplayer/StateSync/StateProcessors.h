#pragma once

// The processors of the 104 state ids, in registration order (internal to the register).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Multiplayer/StateSync/IStateProcessor.h"

namespace StateSync
{

// Processors of records of a fixed size also apply them from bytes in memory, without a file read per value:
// the records of a datagram or a recording in memory are dispatched this way. `block` is the target's global
// block (null: read and drop). Answers the bytes taken; a record shorter than `available` throws the IO error
// its file read would.
class FixedRecordProcessor
{
public:
    virtual size_t ApplyBytes(char* block, const char* bytes, size_t available) const = 0;

protected:
    ~FixedRecordProcessor() = default;
};

// The layout of a fixed-size record whose value is copied as it is into the global block once two checks
// pass: a per-user record's slot is below 32 (compared unsigned), and every float32 of the value is finite.
// Records of such ids are applied from bytes in memory through a table of layouts, with no call per record;
// their processors do the same from a file. Values that need more (bools kept as 0 or 1, doubles, the
// tracking hash, the project transforms' all-zero rule, counted lists) have no layout.
struct PlainRecordLayout
{
    struct Part
    {
        uint32_t offset = 0; // in the global block
        uint32_t stride = 0; // per user slot
        uint16_t from = 0;   // in the payload
        uint16_t bytes = 0;
    };
    uint16_t size = 0;       // the payload, slot included; 0: no layout
    uint16_t valueStart = 0; // 4 when the payload begins with the user slot, else 0
    uint16_t floatCount = 0; // float32 values from valueStart that must be finite
    uint8_t parts = 0;
    Part part[2];
};

struct ProcessorEntry
{
    IStateProcessor::Types id;
    const char* name;
    const IStateProcessor* processor;
    // The same processor when its records have a fixed size, else null.
    const FixedRecordProcessor* fixed;
    // Its records' layout when they are plain copies (size 0 otherwise).
    PlainRecordLayout plain;
};

// The rows of the register in their order; the order makes the registration text and so the processor hash.
const std::vector<ProcessorEntry>& RegisteredProcessors();

} // namespace StateSync
