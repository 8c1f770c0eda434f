#pragma once

// The text buffer of the debug overlay's log window, and the engine's initial log sink (LoggingFunc).
// The buffer is bounded: it keeps the newest text within k_capacity bytes. When an append would pass that,
// the oldest whole lines go (a quarter of the buffer at a time, so that the move is paid rarely) and the text
// starts with the one line k_droppedMarker. A program that logs for days, or a parser fed bad input in a
// loop, therefore holds a few MiB of log at most.

#include <cstdarg>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "TsApi.h"

namespace QV
{
class FileHandle;
}

class TS_API ProfilerLog
{
public:
    static constexpr size_t k_capacity = size_t(4) << 20;
    static constexpr const char* k_droppedMarker = "[earlier log lines dropped]\n";

    // Built on first use and never destroyed, so logging during shut-down stays safe; never null.
    static ProfilerLog* GetInstance();

    // Formats the text printf-style and appends it to GetInstance(); callable from any thread. Has the
    // signature of the log hooks.
    static void Log(const char* format, va_list arguments);

    void Append(const char* format, va_list arguments);
    void Clear();

    // A consistent copy of the text and of the offsets at which its lines start. The first line starts at
    // 0; a new start is recorded after every '\n', even before any text of that line arrives.
    struct Snapshot
    {
        std::string text;
        std::vector<size_t> lineStarts;
    };
    Snapshot GetSnapshot() const;
    std::string GetText() const;

    // Writes the whole text, enciphered with StreamCipher under the dump key, over the contents of `file`
    // from position 0. A file on disk is cut to the written length, so nothing of an earlier, longer content
    // survives behind it (a memory file keeps its size).
    static void DumpToFile(QV::FileHandle& file);
    // The key of DumpToFile; a setting so that a deployment can choose its own. Its default is a fixed
    // 64-character text, so a dump hides the log from a casual reader only: obfuscation, not protection.
    static void SetDumpKey(const std::string& key);
    static std::string GetDumpKey();

    // For a crash handler only, which must neither wait nor allocate: the text's bytes as they stand, read
    // without the lock. The buffer is allocated once at its full capacity and never moves, but another thread
    // appending or dropping lines at that moment may change the bytes being read.
    void PeekTextUnlocked(const char** data, size_t* size) const noexcept;

private:
    ProfilerLog();
    // Makes room for `incoming` more bytes by dropping the oldest lines. Needs m_mutex.
    void DropOldestLines(size_t incoming);

    mutable std::mutex m_mutex;
    std::string m_text;
    std::vector<size_t> m_lineStarts{0};
};
