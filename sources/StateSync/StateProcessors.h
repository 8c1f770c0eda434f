#pragma once

// The processors of the 104 state ids, in registration order (internal to the register).

#include <vector>

#include "StateSync/IStateProcessor.h"

namespace StateSync
{

struct ProcessorEntry
{
    IStateProcessor::Types id;
    const char* name;
    const IStateProcessor* processor;
};

// The rows of the register in their order; the order makes the registration text and so the processor hash.
const std::vector<ProcessorEntry>& RegisteredProcessors();

} // namespace StateSync
