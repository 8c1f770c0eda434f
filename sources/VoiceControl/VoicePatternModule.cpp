// The engine module libtessaly_regex.so: Boost.Regex for the voice grammar (VoicePatternLibrary.h). Nothing
// else of the engine is linked here. No exception leaves a call: each becomes the table's answer.

#include <cstring>
#include <exception>
#include <new>

#include <boost/regex.hpp>

#include "Platform/EngineModule.h"
#include "VoiceControl/VoicePatternLibrary.h"

namespace
{
// Returns an object the caller owns and must hand back to Release.
void* Compile(const char* pattern, size_t length, char* error, size_t errorSize)
{
    const auto say = [&](const char* why) {
        if (error != nullptr && errorSize > 0)
        {
            // strncpy adds no terminator when it cuts a text short, so the last byte is set by
            // hand: a 512-byte buffer holds at most 511 characters.
            std::strncpy(error, why, errorSize - 1);
            error[errorSize - 1] = '\0';
        }
    };
    try
    {
        // Built from a pointer range, so the pattern needs no terminating NUL.
        return new boost::regex(pattern, pattern + length);
    }
    catch (const std::exception& failure)
    {
        say(failure.what());
    }
    catch (...)
    {
        say("the pattern could not be compiled");
    }
    return nullptr;
}

void Release(void* compiled)
{
    delete static_cast<boost::regex*>(compiled);
}

int Search(const void* compiled, const char* text, size_t length, ptrdiff_t* groupStart, size_t* groupLength)
{
    try
    {
        boost::cmatch match;
        if (!boost::regex_search(text, text + length, match, *static_cast<const boost::regex*>(compiled)))
            return 0;
        // A pattern without groups has a match size of 1, the whole match alone. A group that
        // matched empty text still reports its start with length 0, which keeps it distinct from
        // -1. In "channel 3", the group of "channel ([1-4]|one)" gives start 8 and length 1.
        const bool grouped = match.size() > 1 && match[1].matched;
        if (groupStart != nullptr)
            *groupStart = grouped ? match[1].first - text : -1;
        if (groupLength != nullptr)
            *groupLength = grouped ? size_t(match[1].length()) : 0;
        return 1;
    }
    catch (...)
    {
        // Boost throws when a search grows too complex; the outputs are then left unwritten.
        return -1;
    }
}

int MatchWhole(const void* compiled, const char* text, size_t length)
{
    try
    {
        return boost::regex_match(text, text + length, *static_cast<const boost::regex*>(compiled)) ? 1 : 0;
    }
    catch (...)
    {
        return -1;
    }
}

// Filled by position, so the order must follow the fields of VoicePatternFunctions.
const VoicePatternFunctions k_voicePatternFunctions = {&Compile, &Release, &Search, &MatchWhole};
}

// The entry name has to equal k_voicePatternModuleEntry, which the loading side uses.
TS_ENGINE_MODULE_ENTRY(ts_module_regex, VoicePatternFunctions, k_voicePatternFunctions)
