/*
 * Talks to two web services for this machine: a classroom dashboard, which answers enrolment
 * questions, takes narration status and hands out commands, and a streaming concierge, which is
 * told the server status and a fingerprint. Enrolment and joining wait for their reply, while
 * reports and command pulls are handed to the request service. The ConciergeReplies functions turn
 * reply bodies into plain values and give empty results or false for malformed ones. Class, user,
 * key and error text share one mutex; pulls have a state of their own, which the destructor waits
 * on.
 */
#include "Scene/CloudXR/CloudXRConcierge.h"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <set>

#include <boost/filesystem.hpp>
#include <json/json.h>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Network/WebUtils/WebUtils.h"
#include "ProjectFileIO/JsonText.h"
#include "Framework/QVAssert.h"
#include "Framework/QVJson.h"
#include "Framework/SHA256.h"

namespace fs = boost::filesystem;

namespace
{
constexpr const char* k_dashboardSetting = "dashboardUrl";
// This is the name of a setting, not the secret; DashboardRequest reads the value anew for each
// request.
constexpr const char* k_secretSetting = "dashboardClientSecret";
constexpr const char* k_conciergeSetting = "conciergeUrl";
constexpr const char* k_region = "us-east-2";

// A member as text: strings as they are, numbers written out (ids may come as either); anything else empty.
std::string Text(const Json::Value& value)
{
    if (value.isString())
        return value.asString();
    // Unsigned numbers beyond the signed 64-bit range take the second branch. A fraction such as
    // 2.5 is not integral and gives an empty text.
    if (value.isIntegral())
        return value.isInt64() ? std::to_string(value.asInt64()) : std::to_string(value.asUInt64());
    return std::string();
}

bool ParseReply(const std::string& body, Json::Value& document, const char* what)
{
    std::string error;
    if (QV::ParseJson(body, document, &error, what))
        return true;
    Print(1, "%s", error.c_str());
    return false;
}

// The compact form the services expect: one line, members in the order of their names, a line feed.
std::string Body(const Json::Value& value)
{
    return ProjectIO::CompactJson(value) + "\n";
}

bool IsHttps(const std::string& url)
{
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test. It is case-sensitive.
    return url.rfind("https://", 0) == 0;
}

// The first adapter with a hardware address, in the order of the interface names; empty when there is none.
std::string FirstAdapterAddress()
{
    // Directory order is unspecified, so the names are sorted first; the same set of interfaces
    // then leads to the same address on each run.
    std::set<std::string> names;
    boost::system::error_code error;
    for (fs::directory_iterator it("/sys/class/net", error), end; !error && it != end; it.increment(error))
        names.insert(it->path().filename().string());
    for (const std::string& name : names)
    {
        std::ifstream in("/sys/class/net/" + name + "/address");
        std::string text;
        // Six pairs of hex digits with five separators make 17 characters, so longer hardware
        // addresses are passed over. The all-zero address is what the loopback interface reports.
        if (!std::getline(in, text) || text.size() != 17 || text == "00:00:00:00:00:00")
            continue;
        // The character goes through unsigned char because toupper is undefined for negative
        // values.
        std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::toupper(c)); });
        return text;
    }
    return std::string();
}

std::string HostName()
{
    char name[257] = {};
    // One byte less than the zeroed buffer is offered, so the name stays terminated even if it is
    // cut off.
    if (::gethostname(name, sizeof(name) - 1) != 0)
        return std::string();
    return name;
}

// The leading word of a pulled command and the type number handed to the runner.
// ParsePulledCommands drops a command whose word is not in this table.
const struct
{
    const char* word;
    uint32_t type;
} k_commandWords[] = {{"-l", 0}, {"-p", 5}, {"-m", 6}, {"-t", 7}, {"-w", 8}, {"-s", 14}};
}

// [SECTION] Replies

namespace ConciergeReplies
{
std::vector<std::string> ParseEnrolledClasses(const std::string& body)
{
    std::vector<std::string> classes;
    Json::Value document;
    if (!ParseReply(body, document, "the dashboard's class list") || !document.isArray())
        return classes;
    // The id carries over from one entry to the next, so an entry with only a ClassName is listed
    // under the last ClassID seen. ClassID 7 followed by ClassName Biology gives "7:Biology".
    std::string currentID;
    for (const Json::Value& entry : document)
    {
        if (!entry.isObject())
            continue;
        if (entry.isMember("ClassID"))
            currentID = Text(entry["ClassID"]);
        if (entry.isMember("ClassName"))
            classes.push_back(currentID + ":" + Text(entry["ClassName"]));
    }
    return classes;
}

std::vector<std::string> ParseEnrolledClassesInfo(const std::string& body)
{
    Json::Value document;
    // The object test has to come first, since looking up a member by name is an error on other
    // JSON types. The flag must be a real boolean; 1 or "true" does not count as success.
    if (!ParseReply(body, document, "the dashboard's enrolment") || !document.isObject() ||
        !document["success"].isBool() || !document["success"].asBool())
        return {};
    const Json::Value& data = document["data"];
    if (!data.isObject())
        return {};
    const std::string teachers = Text(data["teacherNames"]);
    const std::string names = Text(data["classNames"]);
    if (teachers.empty() || names.empty())
        return {};
    // The order is fixed: teachers first, class names second. Callers get either both texts or an
    // empty list.
    return {teachers, names};
}

bool ParseJoinReply(const std::string& body, std::string& className)
{
    Json::Value document;
    if (!ParseReply(body, document, "the dashboard's answer to joining a class") || !document.isObject() ||
        !document["success"].isBool() || !document["success"].asBool())
        return false;
    const std::string message = Text(document["message"]);
    // The class name is whatever follows the first 20 characters, so a message of 27 characters
    // yields its last 7. A shorter message still counts as joined, with an empty name.
    className = message.size() > 20 ? message.substr(20) : std::string();
    return true;
}

std::vector<PulledCommand> ParsePulledCommands(const std::string& body)
{
    std::vector<PulledCommand> commands;
    Json::Value document;
    // The first entry decides for the whole reply: unless it is a non-empty string, nothing is
    // run. Later entries that are not strings are merely skipped.
    if (!ParseReply(body, document, "the dashboard's commands") || !document.isArray() || document.empty() ||
        !document[0].isString() || document[0].asString().empty())
        return commands;
    for (const Json::Value& entry : document)
    {
        if (!entry.isString())
            continue;
        const std::string text = entry.asString();
        const size_t space = text.find(' ');
        const std::string word = space == std::string::npos ? text : text.substr(0, space);
        for (const auto& known : k_commandWords)
            if (word == known.word)
                commands.push_back({known.type, space == std::string::npos ? text : text.substr(space + 1)});
    }
    return commands;
}

std::string NarrationStatusText(int32_t status)
{
    switch (status)
    {
    case 0:
        return "Completed";
    case 1:
        return "Playing";
    case 2:
        return "Paused";
    case 3:
        return "Stopped";
    default:
        return std::string();
    }
}

std::string ServerStatusText(int32_t status)
{
    switch (status)
    {
    case 0:
        return "Launching";
    case 1:
        return "Ready";
    case 2:
        return "Active";
    // Any other number is reported as Stale, so a server report always has a word;
    // NarrationStatusText answers an unknown status with an empty text instead.
    default:
        return "Stale";
    }
}
}

// [SECTION] The machine

namespace ConciergeMachine
{
const std::vector<std::string>& IdFiles()
{
    static const std::vector<std::string> s_files{"/etc/machine-id", "/var/lib/dbus/machine-id"};
    return s_files;
}

// Digests for this use alone: neither the id nor the address reaches the services through the fingerprint, and
// the two sources are kept apart by their prefixes.
std::string Fingerprint(const std::vector<std::string>& idFiles, const std::string& address)
{
    // The first file with a non-empty first line wins, and the adapter address is used only when
    // none has one. Changing a prefix or the length of 32 would give every machine a new
    // fingerprint.
    for (const std::string& file : idFiles)
    {
        std::ifstream in(file);
        std::string id;
        if (std::getline(in, id) && !id.empty())
            return sha256("tessaly streaming concierge:" + id).substr(0, 32);
    }
    if (!address.empty())
        return sha256("tessaly streaming concierge adapter:" + address).substr(0, 32);
    return std::string();
}
}

// [SECTION] Construction

// The pull replies in hand: each runs its commands on a worker of the request service, and the concierge's end
// waits for them. The runner is copied in, so a reply never reaches the concierge itself.
struct CloudXRConcierge::PullState
{
    std::mutex mutex;
    std::condition_variable idle;
    // Pulls that were counted in PullCommands and whose callback has not finished; guarded by the
    // mutex, like closed and runner.
    int running = 0;
    bool closed = false;
    // Atomic because the command loop reads it without holding the mutex.
    std::atomic<bool> stop{false};
    CommandRunner runner;
};

CloudXRConcierge::Machine CloudXRConcierge::HostMachine()
{
    Machine machine;
    // The address is filled in first because the fingerprint falls back on it.
    machine.address = FirstAdapterAddress();
    machine.fingerprint = ConciergeMachine::Fingerprint(ConciergeMachine::IdFiles(), machine.address);
    machine.name = HostName();
    return machine;
}

CloudXRConcierge::CloudXRConcierge() : CloudXRConcierge(HostMachine()) {}

CloudXRConcierge::CloudXRConcierge(Machine machine) : m_machine(std::move(machine)), m_pulls(std::make_shared<PullState>())
{
}

CloudXRConcierge::~CloudXRConcierge()
{
    // With closed set under the mutex, a concurrent pull is either counted already and waited for,
    // or refused. The wait releases the mutex, which the callbacks need to finish. Destroying the
    // concierge from within a command would wait for itself.
    std::unique_lock<std::mutex> lock(m_pulls->mutex);
    m_pulls->closed = true;
    m_pulls->stop.store(true);
    m_pulls->idle.wait(lock, [this] { return m_pulls->running == 0; });
}

void CloudXRConcierge::SetCommandRunner(CommandRunner runner)
{
    // A reply that has already copied the old runner finishes with it; the new one applies to
    // replies handled afterwards.
    std::lock_guard<std::mutex> lock(m_pulls->mutex);
    m_pulls->runner = std::move(runner);
}

void CloudXRConcierge::WaitForPulls()
{
    // New pulls are still accepted during the wait and prolong it. This must not be called from a
    // command runner, whose own pull is still counted.
    std::unique_lock<std::mutex> lock(m_pulls->mutex);
    m_pulls->idle.wait(lock, [this] { return m_pulls->running == 0; });
}

std::string CloudXRConcierge::DashboardUrl(const std::string& endpoint) const
{
    // An empty result tells callers to send nothing. A missing setting is passed over silently,
    // while an address that is not https is logged once per distinct address in the life of the
    // process.
    const std::string base = ConfigManager::GetStringVariable(k_dashboardSetting);
    if (base.empty())
        return std::string();
    if (!IsHttps(base))
    {
        static std::mutex s_mutex;
        static std::set<std::string> s_refused;
        std::lock_guard<std::mutex> lock(s_mutex);
        if (s_refused.insert(base).second)
            Print(2, "The classroom dashboard's address %s is not https: nothing is sent to it (its requests carry "
                     "the client secret and bring commands)",
                  WebUtils::RedactUrl(base).c_str());
        return std::string();
    }
    return WebUtils::BuildServiceUrl(base, endpoint);
}

std::string CloudXRConcierge::IdentifierOr(const std::string& identifier) const
{
    return identifier.empty() ? m_machine.address : identifier;
}

// [SECTION] Enrolment

namespace
{
WebUtils::UrlRequest DashboardRequest(const std::string& url, int method)
{
    WebUtils::UrlRequest request;
    request.SetMethod(method);
    request.SetUrl(url);
    // The secret travels in this header, so the URL must come from DashboardUrl, which lets only
    // https through.
    request.AddHeader("tsj-client-secret", ConfigManager::GetStringVariable(k_secretSetting));
    WebUtils::BoundJsonReply(request);
    return request;
}

std::string BodyOf(const WebUtils::UrlResponsePtr& response)
{
    std::string body;
    if (response)
        response->GetBodyAsString(body);
    return body;
}
}

bool CloudXRConcierge::AskEnrolment(const std::string& endpoint, std::string& body) const
{
    const std::string url = DashboardUrl(endpoint);
    if (url.empty())
        return false;
    WebUtils::UrlRequest request = DashboardRequest(url, WebUtils::UrlRequest::HTTP_GET);
    request.AddFormField("region", k_region);
    request.AddFormField("address", m_machine.address);
    request.AddFormField("name", m_machine.name);
    const WebUtils::UrlResponsePtr response = WebUtils::SendAndWait(WebUtils::Service::GetInstance(), request);
    if (response->GetStatus() != 200)
        return false;
    body = BodyOf(response);
    return true;
}

std::vector<std::string> CloudXRConcierge::GetEnrolledClasses()
{
    std::string body;
    return AskEnrolment("getHardEnrollment", body) ? ConciergeReplies::ParseEnrolledClasses(body)
                                                   : std::vector<std::string>();
}

std::vector<std::string> CloudXRConcierge::GetEnrolledClassesInfo()
{
    std::string body;
    return AskEnrolment("getHardEnrollmentInfo", body) ? ConciergeReplies::ParseEnrolledClassesInfo(body)
                                                       : std::vector<std::string>();
}

bool CloudXRConcierge::JoinClass(const std::string& classCode)
{
    // The old membership is dropped before the request, so a failed attempt leaves the machine in
    // no class. The old name may remain stored, but its getter hides it while m_joined is false.
    m_joined.store(false);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_classCode.clear();
    }
    const std::string url = DashboardUrl("updateHardClassItem");
    if (url.empty())
        return false;
    WebUtils::UrlRequest request = DashboardRequest(url, WebUtils::UrlRequest::HTTP_POST);
    request.AddHeader("Content-Type", "application/json");
    Json::Value body(Json::objectValue);
    body["region"] = k_region;
    body["classID"] = classCode;
    body["address"] = m_machine.address;
    body["name"] = m_machine.name;
    request.SetData(Body(body));
    const WebUtils::UrlResponsePtr response = WebUtils::SendAndWait(WebUtils::Service::GetInstance(), request);
    std::string className;
    // The outcome rests on the success flag in the body; the HTTP status is not consulted.
    if (!ConciergeReplies::ParseJoinReply(BodyOf(response), className))
        return false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_classCode = classCode;
        m_className = className;
    }
    // Set only after code and name are stored, so a getter that finds it true also finds the new
    // values.
    m_joined.store(true);
    return true;
}

void CloudXRConcierge::LeaveClass()
{
    m_joined.store(false);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_classCode.clear();
    m_className.clear();
}

// [SECTION] Reports and commands

void CloudXRConcierge::PullCommands(const std::string& identifier)
{
    // Without a joined class, a pull needs an explicit identifier. In a joined class an empty one
    // is replaced by the adapter address.
    if (!m_joined.load() && identifier.empty())
        return;
    const std::string url = DashboardUrl("pullCommands");
    if (url.empty())
        return;
    WebUtils::UrlRequest request = DashboardRequest(url, WebUtils::UrlRequest::HTTP_GET);
    request.AddFormField("identifier", IdentifierOr(identifier));
    {
        // The pull is counted before the request is queued; otherwise a destructor running in
        // between could see zero and not wait for it.
        std::lock_guard<std::mutex> lock(m_pulls->mutex);
        if (m_pulls->closed)
            return;
        ++m_pulls->running;
    }
    request.SetFinishedCallback(
        [pulls = m_pulls](WebUtils::UrlResponsePtr response)
        {
            CommandRunner runner;
            bool closed = false;
            {
                std::lock_guard<std::mutex> lock(pulls->mutex);
                // The runner is copied so that commands run without the mutex. Holding it would
                // keep the destructor from raising stop until the whole batch was done.
                runner = pulls->runner;
                closed = pulls->closed;
            }
            if (!response || response->HasFailed())
                Print(0, "pull-commands request failed");
            else if (!closed && response->GetStatus() == 200)
            {
                std::string body;
                response->GetBodyAsString(body);
                for (const ConciergeReplies::PulledCommand& command : ConciergeReplies::ParsePulledCommands(body))
                {
                    if (!runner)
                    {
                        Print(1, "A dashboard command arrived before the application could run it; dropped");
                        // Without a runner no command of this reply can run, so one message covers
                        // them all; they are not kept for later.
                        break;
                    }
                    // Checked before each command: if stop is raised during the first of three,
                    // the other two are not started.
                    if (pulls->stop.load())
                        break;
                    runner(command.type, command.argument, pulls->stop);
                }
            }
            // This runs on each path through the callback, failed requests included, because the
            // count must return to zero for the destructor to finish.
            std::lock_guard<std::mutex> lock(pulls->mutex);
            --pulls->running;
            pulls->idle.notify_all();
        });
    WebUtils::Service::GetInstance().AddRequest(request);
}

void CloudXRConcierge::ReportPresentationStatus(const std::string& identifier, const std::string& classCode,
                                                int32_t status, const std::string& narrationName, float position,
                                                float duration, const std::string& projectName, bool connected)
{
    // Stored before the address is checked, so the last status is kept even when nothing can be
    // sent.
    m_lastPresentationStatus.store(status);
    const std::string url = DashboardUrl("cacheNarrationStatus");
    if (url.empty())
        return;
    WebUtils::UrlRequest request = DashboardRequest(url, WebUtils::UrlRequest::HTTP_POST);
    request.AddHeader("Content-Type", "application/json");
    Json::Value body(Json::objectValue);
    body["identifier"] = IdentifierOr(identifier);
    body["narrationStatus"] = ConciergeReplies::NarrationStatusText(status);
    body["narrationName"] = narrationName;
    body["narrationPlaybackPosition"] = position;
    body["narrationDuration"] = duration;
    body["projectOpen"] = projectName;
    body["tsjStatus"] = connected ? "Connected" : "Ready";
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        body["userID"] = m_classUserID;
        body["userName"] = m_classUserName;
        // A class code given by the caller wins over the joined one, which is empty when no class
        // is joined.
        body["classCode"] = classCode.empty() ? m_classCode : classCode;
    }
    body["fingerprint"] = m_machine.fingerprint;
    body["machineName"] = m_machine.name;
    request.SetData(Body(body));
    WebUtils::Service::GetInstance().AddRequest(request);
}

namespace
{
void SendToConcierge(const std::string& endpoint, const std::string& value)
{
    const std::string base = ConfigManager::GetStringVariable(k_conciergeSetting);
    if (base.empty() || value.empty())
        return;
    WebUtils::UrlRequest request;
    request.SetMethod(WebUtils::UrlRequest::HTTP_POST);
    // The value is sent as the last path segment and not as a body, for example serverApp,
    // acceptServerStatus, Ready; it is escaped to fit there.
    request.SetUrl(WebUtils::BuildServiceUrl(base, "serverApp") + WebUtils::AppendUrlSlash(endpoint) +
                   WebUtils::AppendUrlSlash(WebUtils::EscapeUriComponent(value)));
    WebUtils::BoundJsonReply(request);
    WebUtils::Service::GetInstance().AddRequest(request);
}
}

void CloudXRConcierge::ReportServerStatus(int32_t status)
{
    SendToConcierge("acceptServerStatus", ConciergeReplies::ServerStatusText(status));
}

void CloudXRConcierge::ReportFingerprint()
{
    if (m_machine.fingerprint.empty())
    {
        // exchange returns the previous value, so the message appears once per concierge, even
        // with concurrent callers.
        if (!m_toldNoMachineId.exchange(true))
            Print(1, "The streaming concierge is not told this machine's fingerprint: no machine id (no id file "
                     "and no network adapter with an address)");
        return;
    }
    // Despite the endpoint's name, the fingerprint is sent here and not the hardware address.
    SendToConcierge("acceptMacAddress", m_machine.fingerprint);
}

// [SECTION] Accessors

std::string CloudXRConcierge::GetDashboardAddress() const
{
    // This is the setting as written, without the https test of DashboardUrl, so a non-empty
    // result does not mean that requests are sent.
    return ConfigManager::GetStringVariable(k_dashboardSetting);
}

std::string CloudXRConcierge::GetHardwareClassCode() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Both getters answer with an empty text unless joined, which hides values left over while a
    // join is under way.
    return m_joined.load() ? m_classCode : std::string();
}

std::string CloudXRConcierge::GetHardwareClassName() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_joined.load() ? m_className : std::string();
}

void CloudXRConcierge::SetHardwareClassUser(const std::string& userID, const std::string& userName)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_classUserID = userID;
    m_classUserName = userName;
}

std::string CloudXRConcierge::GetKey() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_key;
}

void CloudXRConcierge::SetKey(const std::string& key)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The key itself stays out of the log.
    if (!m_key.empty() && key.empty())
        Print(2, "reset key: %s", "(a key was set)");
    m_key = key;
}

void CloudXRConcierge::SetErrorMessage(const std::string& message)
{
    Print(0, "setting error message - %s", message.c_str());
    std::lock_guard<std::mutex> lock(m_mutex);
    m_errorMessage = message;
}

std::string CloudXRConcierge::GetErrorMessage() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_errorMessage;
}
