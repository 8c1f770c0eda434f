#pragma once

// What the engine asks of the streaming concierge: the device choice reports its errors, its fingerprint, the
// server's status and the presentation's progress through it, and pulls the commands waiting for a user. Core
// hands out this interface; the concierge the scene object factory makes stands behind it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "TsApi.h"

class TS_API ICloudXRConcierge
{
public:
    // Server status values.
    static constexpr int32_t k_statusLaunching = 0;
    static constexpr int32_t k_statusReady = 1;
    static constexpr int32_t k_statusActive = 2;
    static constexpr int32_t k_statusStale = 3;

    // Runs one command the dashboard sent: the local control channel's command of `type` with `argument` as its
    // text, returning once the command is done or `stop` is set (the concierge is going). Core installs it (the
    // commands belong to the application).
    using CommandRunner =
        std::function<void(uint32_t type, const std::string& argument, const std::atomic<bool>& stop)>;

    virtual ~ICloudXRConcierge() = default;

    virtual void SetErrorMessage(const std::string& message) = 0;
    virtual void ReportFingerprint() = 0;
    virtual void ReportServerStatus(int32_t status) = 0;
    virtual void ReportPresentationStatus(const std::string& userID, const std::string& adminID, int32_t status,
                                          const std::string& presentation, float elapsedSeconds,
                                          float durationSeconds, const std::string& projectName,
                                          bool headsetActive) = 0;
    virtual void PullCommands(const std::string& userID) = 0;
    virtual void SetKey(const std::string& key) = 0;
    virtual void SetReportToDashboard(bool report) = 0;
    virtual int32_t GetStatus() const = 0;
    virtual void SetCommandRunner(CommandRunner runner) { (void)runner; }
    // The class the machine joined on the dashboard (storage keys of the class's uploads are made from it).
    virtual bool GetHasJoinedClass() const { return false; }
    virtual std::string GetHardwareClassCode() const { return std::string(); }
};
