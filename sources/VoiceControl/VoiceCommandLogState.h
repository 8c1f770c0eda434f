#pragma once

// The command log's state, shared by the manager and a pending upload's completion (internal to voice control).

#include <mutex>
#include <string>

#include <json/value.h>

namespace VoiceCmd
{
struct VoiceCommandLogState
{
    std::mutex mutex;
    // Null until a file is loaded; what the file held otherwise (an empty object once an upload is confirmed).
    Json::Value document;
    // Set when the manager begins to shut down: a confirmation arriving after that changes nothing.
    bool closed = false;

    static bool FileExists();
    // Whether either sentence list of the document holds an entry (read without adding members).
    bool HasEntries();
    void Close();
    // Writes `styledText` enciphered with `key` to the log file, through a temporary file renamed over it.
    // Called with the mutex held.
    static void WriteFile(const std::string& styledText, const std::string& key);
    // The whole file deciphered with `key`; empty when it cannot be read.
    static std::string ReadFile(const std::string& key);
};
}  // namespace VoiceCmd
