#pragma once

// The journal that the stand-ins of the per-project managers, the room, the ray caster and the key-frame
// manager append to: one line per call, "Class::Operation", in the order the calls were made, from any thread.
// Tests read it to check the order in which a project drives its managers. The real managers do not write
// to it; it goes when the last stand-in has been replaced.

#include <string>
#include <vector>

#include "TsApi.h"

class TS_API CallJournal
{
public:
    static void Append(std::string entry);
    // A copy, so that a test reads it while a worker may still append.
    static std::vector<std::string> Get();
    static void Clear();
};
