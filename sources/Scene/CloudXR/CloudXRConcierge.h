#pragma once

// The streaming concierge: joins this machine to a class of the classroom dashboard, reports what it presents
// and whether its streaming server is up, and runs the commands a teacher left for it on the dashboard.
//
// Two services, both settings: "dashboardUrl" (the classroom dashboard; every request carries the header
// "tsj-client-secret" with the setting "dashboardClientSecret") and "conciergeUrl" (the concierge that keeps track
// of streaming servers). An empty address leaves its service unconfigured: nothing is sent. The dashboard's
// requests carry the client secret and may start commands here, so they go over https only: a plain-http
// dashboard address is refused (logged once per address) and nothing is sent to it.
//
// Enrolment calls block their caller until the reply (each bounded by "onlineRequestSeconds" and a reply size);
// reports are sent and forgotten. The command pull's reply is handled on a worker of the request service, which
// runs the commands one after the other through the command runner Core installs, each to its end.
//
// Replies are read as JSON (ConciergeReplies): the class list is an array of objects with "ClassID" and
// "ClassName"; the commands are an array of texts, each a command word, a space and its argument.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "Scene/CloudXR/ICloudXRConcierge.h"
#include "TsApi.h"

namespace ConciergeReplies
{
// "id:name" per class of the enrolment list, in order. A member "ClassName" takes the id of its own object,
// or when that has none the id last seen; anything that is not an array of objects gives no class.
TS_API std::vector<std::string> ParseEnrolledClasses(const std::string& body);
// [teacher names, class names] of a successful enrolment-info reply whose two texts are both non-empty; else
// empty.
TS_API std::vector<std::string> ParseEnrolledClassesInfo(const std::string& body);
// True for a reply object whose "success" is true; `className` is then its "message" without the first 20
// characters (empty when the message is shorter).
TS_API bool ParseJoinReply(const std::string& body, std::string& className);

struct PulledCommand
{
    uint32_t type = 0;    // the command type of the local control channel
    std::string argument; // the text after the command word, or the whole text when it has no space
};
// The commands of a pull reply in order: each text's command word selects the type ("-l" 0, "-p" 5, "-m" 6,
// "-t" 7, "-w" 8, "-s" 14); texts with another word are skipped. Nothing when the reply is not an array of
// texts or its first text is empty.
TS_API std::vector<PulledCommand> ParsePulledCommands(const std::string& body);

// The dashboard's name of a narration status: "Completed" (0), "Playing" (1), "Paused" (2), "Stopped" (3), else "".
TS_API std::string NarrationStatusText(int32_t status);
// The concierge's name of a server status: "Launching" (0), "Ready" (1), "Active" (2), else "Stale".
TS_API std::string ServerStatusText(int32_t status);
}

namespace ConciergeMachine
{
// The machine ids a host keeps, in the order they are asked: the system's, then the message bus's.
TS_API const std::vector<std::string>& IdFiles();
// The fingerprint of a machine: a digest (32 hexadecimal digits) of the first non-empty first line of
// `idFiles`; without one (a minimal root has no machine id), a digest of its network adapter's `address` instead,
// so that it stays the same from one start to the next; empty, for no machine id at all, when that is empty too.
TS_API std::string Fingerprint(const std::vector<std::string>& idFiles, const std::string& address);
}

class TS_API CloudXRConcierge final : public ICloudXRConcierge
{
public:
    // The machine as the services know it: its network address (upper-case hexadecimal bytes joined by ":"),
    // an identifier of the machine (empty: none is reported) and its name.
    struct Machine
    {
        std::string address;
        std::string fingerprint;
        std::string name;
    };
    // This host: the first network adapter with an address, ConciergeMachine::Fingerprint of the host's ids and
    // that address, the host name.
    static Machine HostMachine();
    // The concierge of this host.
    CloudXRConcierge();
    // The concierge of `machine` as given.
    explicit CloudXRConcierge(Machine machine);
    ~CloudXRConcierge() override;
    CloudXRConcierge(const CloudXRConcierge&) = delete;
    CloudXRConcierge& operator=(const CloudXRConcierge&) = delete;

    // [SECTION] Enrolment (blocking)
    std::vector<std::string> GetEnrolledClasses();
    std::vector<std::string> GetEnrolledClassesInfo();
    bool JoinClass(const std::string& classCode);
    void LeaveClass();

    // [SECTION] Reports and commands (sent and forgotten)
    void PullCommands(const std::string& identifier) override;
    void ReportPresentationStatus(const std::string& identifier, const std::string& classCode, int32_t status,
                                  const std::string& narrationName, float position, float duration,
                                  const std::string& projectName, bool connected) override;
    void ReportServerStatus(int32_t status) override;
    // Sends the fingerprint; a machine without one sends nothing and logs "no machine id" (once per concierge).
    void ReportFingerprint() override;
    void SetCommandRunner(CommandRunner runner) override;

    // [SECTION] Accessors
    std::string GetDashboardAddress() const;
    std::string GetHardwareClassCode() const override;
    std::string GetHardwareClassName() const;
    bool GetHasJoinedClass() const override { return m_joined.load(); }
    void SetHardwareClassUser(const std::string& userID, const std::string& userName);
    std::string GetKey() const;
    void SetKey(const std::string& key) override;
    void SetErrorMessage(const std::string& message) override;
    std::string GetErrorMessage() const;
    bool GetReportToDashboard() const { return m_reportToDashboard.load(); }
    void SetReportToDashboard(bool report) override { m_reportToDashboard.store(report); }
    int32_t GetLastPresentationStatus() const { return m_lastPresentationStatus.load(); }
    void SetLastPresentationStatus(int32_t status) { m_lastPresentationStatus.store(status); }
    int32_t GetStatus() const override { return GetLastPresentationStatus(); }

    const Machine& GetMachine() const { return m_machine; }
    // Waits until every pull reply handed to the request service has been handled (its commands done).
    void WaitForPulls();

private:
    struct PullState;
    // The dashboard's address for `endpoint` ("<dashboardUrl>/<endpoint>/"), or empty (logged) when the
    // dashboard is not configured or not https.
    std::string DashboardUrl(const std::string& endpoint) const;
    std::string IdentifierOr(const std::string& identifier) const;
    // The body of an enrolment query to `endpoint` (the machine's region, address and name), when it answered 200.
    bool AskEnrolment(const std::string& endpoint, std::string& body) const;
    void RunPulledCommands(const std::string& body);

    Machine m_machine;
    std::atomic<bool> m_toldNoMachineId{false};
    mutable std::mutex m_mutex; // the texts below
    std::string m_errorMessage;
    std::string m_key;
    std::string m_classCode;
    std::string m_className;
    std::string m_classUserID;
    std::string m_classUserName;
    CommandRunner m_runner;
    std::atomic<bool> m_joined{false};
    std::atomic<bool> m_reportToDashboard{false};
    std::atomic<int32_t> m_lastPresentationStatus{0};
    std::shared_ptr<PullState> m_pulls;
};
