/*
 * Records the calls made on the concierge as lines of text in m_calls, in the order they arrive:
 * the method's name, then its arguments.
 */
#include "CloudXR/CloudXRConcierge.h"

void CloudXRConcierge::SetErrorMessage(const std::string& message)
{
    m_calls.push_back("SetErrorMessage " + message);
}

void CloudXRConcierge::ReportFingerprint()
{
    m_calls.push_back("ReportFingerprint");
}

void CloudXRConcierge::ReportServerStatus(int32_t status)
{
    m_calls.push_back("ReportServerStatus " + std::to_string(status));
}

void CloudXRConcierge::ReportPresentationStatus(const std::string& userID, const std::string& adminID,
                                                int32_t status, const std::string& presentation, float, float,
                                                const std::string& projectName, bool headsetActive)
{
    // The fields are joined with '|' and the two unnamed floats are left out: user "u",
    // administrator "a", status 2, presentation "p", project "n" and an active headset give
    // "ReportPresentationStatus u|a|2|p|n|1".
    m_calls.push_back("ReportPresentationStatus " + userID + "|" + adminID + "|" + std::to_string(status) + "|" +
                      presentation + "|" + projectName + "|" + std::to_string(int(headsetActive)));
}

void CloudXRConcierge::PullCommands(const std::string& userID)
{
    m_calls.push_back("PullCommands " + userID);
}

void CloudXRConcierge::SetKey(const std::string& key)
{
    m_calls.push_back("SetKey " + key);
}

void CloudXRConcierge::SetReportToDashboard(bool report)
{
    m_calls.push_back("SetReportToDashboard " + std::to_string(int(report)));
}
