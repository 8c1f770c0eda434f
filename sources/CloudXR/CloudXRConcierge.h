#pragma once

// Stand-in for the streaming concierge until the cloud services are built (the online, cloud and image-archive
// services replace it): it reaches no server, does nothing with the calls, and its status value is 0.

#include "CloudXR/ICloudXRConcierge.h"
#include "TsApi.h"

class TS_API CloudXRConcierge final : public ICloudXRConcierge
{
public:
    void SetErrorMessage(const std::string&) override {}
    void ReportFingerprint() override {}
    void ReportServerStatus(int32_t) override {}
    void ReportPresentationStatus(const std::string&, const std::string&, int32_t, const std::string&, float, float,
                                  const std::string&, bool) override
    {
    }
    void PullCommands(const std::string&) override {}
    void SetKey(const std::string&) override {}
    void SetReportToDashboard(bool) override {}
    int32_t GetStatus() const override { return 0; }
};
