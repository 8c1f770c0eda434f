#pragma once

// The processors of the 104 state ids, in registration order (internal to the register).

#include <cstddef>
#include <vector>

#include "StateSync/IStateProcessor.h"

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

struct ProcessorEntry
{
    IStateProcessor::Types id;
    const char* name;
    const IStateProcessor* processor;
    // The same processor when its records have a fixed size, else null.
    const FixedRecordProcessor* fixed;
};

// The rows of the register in their order; the order makes the registration text and so the processor hash.
const std::vector<ProcessorEntry>& RegisteredProcessors();

} // namespace StateSync
