#pragma once

// Stand-in for the streaming concierge until the cloud services are built (the issue on the online, cloud and
// image-archive services): it reaches no server. It records every call, in order, with its arguments
// ("SetErrorMessage No HMD detected", "ReportServerStatus 1", "PullCommands user"), so the device choice's kiosk
// timers can be checked, and its status value is 0.

#include <cstdint>
#include <string>
#include <vector>

#include "TsApi.h"

class TS_API CloudXRConcierge final
{
public:
    // Server status values.
    static constexpr int32_t k_statusReady = 1;
    static constexpr int32_t k_statusActive = 2;
    static constexpr int32_t k_statusStale = 3;

    void SetErrorMessage(const std::string& message);
    void ReportFingerprint();
    void ReportServerStatus(int32_t status);
    void ReportPresentationStatus(const std::string& userID, const std::string& adminID, int32_t status,
                                  const std::string& presentation, float elapsedSeconds, float durationSeconds,
                                  const std::string& projectName, bool headsetActive);
    void PullCommands(const std::string& userID);
    void SetKey(const std::string& key);
    void SetReportToDashboard(bool report);
    int32_t GetStatus() const { return 0; }

    const std::vector<std::string>& GetCalls() const { return m_calls; }
    void ClearCalls() { m_calls.clear(); }

private:
    std::vector<std::string> m_calls;
};
