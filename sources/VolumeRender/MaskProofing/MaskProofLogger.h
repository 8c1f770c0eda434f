#pragma once

// MaskProofLogger: the audit log of one proofreading session over a project's painted masks. It records when
// the session began and ended, every mask deletion and every merge of two masks, and at the end the totals of
// merges, deletions and additions and the active duration. The dense voxel renderer of a voxel project owns
// one (shared, GetMaskProofLogger); the ROI tool starts, pauses, resumes and ends sessions; the renderer's
// mask edits log merges and deletions.
//
// The log is a CSV file, one event a line, no header:
//   timestamp "," EVENT "," value(s) "\n"
// timestamp the UTC time as "%Y-%m-%dT%TZ"; EVENT one of BEGIN (begin count), DELETE (mask id), MERGE (first
// id "," second id), END (end count), then TOTAL MERGE, TOTAL DELETE, TOTAL ADD (merges + deletes + end count
// - begin count, may be negative) and TOTAL DURATION (seconds, "%f"), each with its own timestamp.
// The file is name + ".csv" in the product folder of the Documents root.
//
// Saving: the session's lines are kept in memory. An event writes its line in place at the end of the file
// and flushes it when the line fits within one page of the file (a write the kernel copies whole or not at
// all); the first line and a line that would cross a page boundary replace the whole file instead (a
// temporary file beside it, flushed, renamed over it, the folder flushed). Either way a process killed at any
// moment leaves the log as it was before the event or after it, never a torn line, and an event costs its own
// line, not the whole file, except once a page. An event that cannot be saved (a full disk, a
// folder that cannot be written) is logged with the reason and refused (false): the file and the counters
// stay as they were.
//
// Session states: Running -> Paused -> Running ... -> Idle (EndSession, from Running or Paused). Merges and
// deletions are logged in Running and in Paused; only the duration clock stops while paused. Every refused
// call logs its message with the file-and-line report and changes nothing.
//
// Frame thread only; no lock.

#include <cstdint>
#include <functional>
#include <string>

#include <boost/filesystem/path.hpp>

#include "TsApi.h"

class TS_API MaskProofLogger
{
public:
    enum SessionState : int32_t
    {
        Running = 0,
        Paused = 1,
        Idle = 2,
    };

    // Seconds since the epoch; the system clock unless a test gives its own.
    using Clock = std::function<int64_t()>;
    explicit MaskProofLogger(Clock clock = {});

    // `name` without extension: a single file name (separators and control characters become '_').
    bool BeginSession(const std::string& name, uint16_t count);
    bool EndSession(uint16_t count);
    bool PauseSession();
    bool UnpauseSession();
    bool LogDelete(uint16_t maskId);
    // The renderer passes the newly picked identifier first and the previously picked one second.
    bool LogMerge(uint16_t firstId, uint16_t secondId);

    // Running: the time since the last start plus what was accumulated; Paused: what was accumulated; Idle: 0.
    double GetSessionDuration() const;
    SessionState GetSessionState() const { return m_state; }
    int32_t GetMergeCount() const { return m_merges; }
    int32_t GetDeleteCount() const { return m_deletes; }
    // Computed when a session ends.
    int32_t GetTotalAdds() const { return m_totalAdds; }
    std::string GetTimestamp() const;
    // The open session's file; empty when none is open.
    const boost::filesystem::path& GetFilePath() const { return m_path; }

private:
    // Replaces the file with the saved text and `lines`; on success they become the saved text.
    bool Save(const std::string& lines);
    std::string Line(const char* event, const std::string& values) const;
    int64_t Now() const;

    Clock m_clock;
    boost::filesystem::path m_path;  // the open log; empty when none is open
    std::string m_saved;             // what the file holds
    double m_total = 0.0;
    int64_t m_startTime = 0;
    SessionState m_state = Idle;
    int32_t m_beginCount = 0;
    int32_t m_merges = 0;
    int32_t m_deletes = 0;
    int32_t m_totalAdds = 0;
};
