#pragma once

// How the application is used in one session: running time, seconds per named activity (the tool chain hands
// it the time of every frame under the key of the tools in use) and counts of named events. The sessions are
// kept in the log file "metrics.json" (ProgramData, readable by its owner only; JSON enciphered with the key of
// the setting "usageLogKey") and uploaded to the service endpoint (setting "serviceEndpointUrl") at the next
// start; only a reply with status 200 deletes the file and the sessions it held.
//
// The log is written at construction and whenever more than 30 seconds of frame time have passed since the
// last write; the file itself is written on the framework's worker pool. Update and UpdateLogTime run on the
// frame thread; LogEvent may be called from any thread.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "TsApi.h"

namespace Json
{
class Value;
}

class TS_API UsageReporter
{
public:
    struct Session
    {
        int buildNumber = 0;           // -1 for a local build, else the build number
        float runTime = 0.0f;          // seconds the application has run in this session
        std::string startTimeStamp;    // UTC, "%Y-%m-%dT%TZ"
        std::map<std::string, float> logTimes;
        std::map<std::string, int> events;
    };

    static constexpr const char* k_logFileName = "metrics.json";
    // Seconds of frame time between two writes of the log.
    static constexpr float k_writeInterval = 30.0f;

    // `build`: "local" for a developer build, else the build number. Loads and uploads a log that is there,
    // then writes the log.
    explicit UsageReporter(const std::string& build);
    // Waits (at most 5 seconds) for the writes already handed to the worker pool.
    virtual ~UsageReporter();
    UsageReporter(const UsageReporter&) = delete;
    UsageReporter& operator=(const UsageReporter&) = delete;

    // Adds the seconds to the running time; more than 30 seconds since the last write writes the log.
    void Update(float seconds);
    // Adds the seconds to the activity's time, creating it with them.
    virtual void UpdateLogTime(const std::string& name, float seconds);
    // Adds 1 to the event's count, creating it with 1.
    void LogEvent(const std::string& name);

    Session GetSession() const;
    void SetSession(const Session& session);

    // Blocks until every write handed to the worker pool so far has finished.
    void WaitForWrites();

    // The log as the next write stores it: the sessions not yet uploaded followed by the current one, as styled
    // JSON text.
    std::string RenderLog() const;
    // The build number of a build string: -1 for exactly "local", else its leading decimal number (0 for none).
    static int BuildNumberOf(const std::string& build);

protected:
    // A reporter that keeps nothing and writes no file: the base of recording doubles.
    UsageReporter();

private:
    struct Shared;
    void Load();
    void Upload();
    void WriteLog();

    std::shared_ptr<Shared> m_shared;
    Session m_session;
    float m_secondsSinceWrite = 0.0f;
    bool m_inert = false;
};
