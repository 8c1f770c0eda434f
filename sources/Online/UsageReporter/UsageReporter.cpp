#include "Online/UsageReporter/UsageReporter.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>

#include <boost/filesystem/operations.hpp>
#include <json/json.h>

#include "Online/OnlineSettings.h"
#include "Online/PrivateFile.h"
#include "Network/WebUtils/WebUtils.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVAssert.h"
#include "Framework/QVJson.h"
#include "Framework/StreamCipher.h"
#include "Framework/TaskManager/TaskManager.h"

namespace fs = boost::filesystem;

namespace
{
// A log far larger than years of sessions is not read.
constexpr size_t k_usageMaxLogBytes = size_t(64) << 20;

fs::path UsageLogPath()
{
    return QV::FileSystem::GetAbsolutePath(UsageReporter::k_logFileName, QV::Location::ProgramData);
}

std::string UsageCrypt(std::string text, const std::string& key)
{
    StreamCipher::CryptWithKey(text.data(), text.size(), key.c_str());
    return text;
}
} // namespace

// What the upload's callback and the write tasks share with the reporter; they keep it alive on their own.
struct UsageReporter::Shared
{
    std::mutex mutex;                  // the loaded log, the session while it is read, the file
    Json::Value loaded{Json::objectValue}; // sessions of earlier runs not yet uploaded
    std::string key;
    // Writes run on several workers: one rendered earlier never replaces a later one, and none rendered before
    // an upload was accepted brings the uploaded sessions back.
    uint64_t lastQueued = 0;
    uint64_t lastWritten = 0;
    uint64_t uploadsAccepted = 0;

    std::mutex pendingMutex;
    std::condition_variable pendingDone;
    int pendingWrites = 0;

    void WriteEnded()
    {
        std::lock_guard<std::mutex> lock(pendingMutex);
        --pendingWrites;
        pendingDone.notify_all();
    }
};

namespace
{
// Ends one pending write when the task that holds it is destroyed, run or not (a pool that stops discards its
// queued tasks unrun).
struct UsageWriteToken
{
    std::shared_ptr<void> shared;
    void (*ended)(void*) = nullptr;
    ~UsageWriteToken()
    {
        if (ended)
            ended(shared.get());
    }
};
} // namespace

// [SECTION] Construction

int UsageReporter::BuildNumberOf(const std::string& build)
{
    return build == "local" ? -1 : std::atoi(build.c_str());
}

UsageReporter::UsageReporter() : m_shared(std::make_shared<Shared>()), m_inert(true) {}

UsageReporter::UsageReporter(const std::string& build) : m_shared(std::make_shared<Shared>())
{
    m_shared->key = OnlineSettings::UsageLogKey();
    m_session.buildNumber = BuildNumberOf(build);
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[64] = {};
    std::strftime(stamp, sizeof(stamp), "%Y-%m-%dT%TZ", &utc);
    m_session.startTimeStamp = stamp;

    boost::system::error_code error;
    const fs::path path = UsageLogPath();
    if (!path.empty() && fs::exists(path, error))
    {
        Load();
        Upload();
    }
    WriteLog();
}

UsageReporter::~UsageReporter()
{
    // The queued writes hold what they need; waiting only lets the last one reach the disk before shut-down. A
    // pool that runs nothing (stopped, or without workers) must not hold the shut-down up.
    std::unique_lock<std::mutex> lock(m_shared->pendingMutex);
    m_shared->pendingDone.wait_for(lock, std::chrono::seconds(5), [this] { return m_shared->pendingWrites == 0; });
}

// [SECTION] Session

void UsageReporter::Update(float seconds)
{
    if (m_inert)
        return;
    bool due = false;
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_session.runTime += seconds;
        m_secondsSinceWrite += seconds;
        due = m_secondsSinceWrite > k_writeInterval;
    }
    if (due)
        WriteLog();
}

void UsageReporter::UpdateLogTime(const std::string& name, float seconds)
{
    if (m_inert)
        return;
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    auto [entry, created] = m_session.logTimes.try_emplace(name, seconds);
    if (!created)
        entry->second += seconds;
}

void UsageReporter::LogEvent(const std::string& name)
{
    if (m_inert)
        return;
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    ++m_session.events[name];
}

UsageReporter::Session UsageReporter::GetSession() const
{
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    return m_session;
}

void UsageReporter::SetSession(const Session& session)
{
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    m_session = session;
}

// [SECTION] Log file

void UsageReporter::Load()
{
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    std::string text;
    if (!OnlineFiles::ReadWholeFile(UsageLogPath(), k_usageMaxLogBytes, text))
        text.clear();
    text = UsageCrypt(std::move(text), m_shared->key);
    m_shared->loaded = Json::Value(Json::objectValue);
    Json::Value parsed;
    std::string errors;
    if (!QV::ParseJson(text, parsed, &errors, UsageLogPath().string()))
    {
        TS_PRINT_LOCATED(1, "Failed to parse log file: %s", errors.c_str());
        TS_PRINT_LOCATED(1, "Any existing log data has been lost");
        return;
    }
    // Sessions are kept only from a log of the expected shape; any other JSON is dropped like unreadable text.
    if (parsed.isObject())
        m_shared->loaded = std::move(parsed);
}

void UsageReporter::Upload()
{
    const std::string base = OnlineSettings::ServiceEndpointUrl();
    if (base.empty())
        return;
    WebUtils::UrlRequest request;
    request.SetMethod(WebUtils::UrlRequest::HTTP_POST);
    // base/serverApp/reportUsage/
    request.SetUrl(WebUtils::BuildServiceUrl(base, "serverApp") + WebUtils::AppendUrlSlash("reportUsage"));
    WebUtils::BoundJsonReply(request);
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        std::string text;
        if (!OnlineFiles::ReadWholeFile(UsageLogPath(), k_usageMaxLogBytes, text))
            return;
        request.SetData(UsageCrypt(std::move(text), m_shared->key));
    }
    request.SetFinishedCallback(
        [shared = m_shared](WebUtils::UrlResponsePtr response)
        {
            if (!response || response->GetStatus() != 200)
                return;
            std::lock_guard<std::mutex> lock(shared->mutex);
            shared->loaded = Json::Value(Json::objectValue);
            ++shared->uploadsAccepted;
            boost::system::error_code error;
            fs::remove(UsageLogPath(), error);
        });
    WebUtils::Service::GetInstance().AddRequest(request);
}

std::string UsageReporter::RenderLog() const
{
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    Json::Value log = m_shared->loaded;
    if (!log.isObject())
        log = Json::Value(Json::objectValue);
    Json::Value& sessions = log["sessions"];
    if (!sessions.isArray())
        sessions = Json::Value(Json::arrayValue);
    Json::Value session(Json::objectValue);
    session["build"] = m_session.buildNumber;
    session["events"] = Json::Value(Json::objectValue);
    for (const auto& [name, count] : m_session.events)
        session["events"][name] = count;
    session["logtimes"] = Json::Value(Json::objectValue);
    for (const auto& [name, seconds] : m_session.logTimes)
        session["logtimes"][name] = double(seconds);
    session["runtime"] = double(m_session.runTime);
    session["timestamp"] = m_session.startTimeStamp;
    sessions.append(session);
    return Json::StyledWriter().write(log);
}

void UsageReporter::WriteLog()
{
    uint64_t sequence = 0;
    uint64_t uploads = 0;
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_secondsSinceWrite = 0.0f;
        sequence = ++m_shared->lastQueued;
        // Taken before the log is rendered: an upload accepted in between makes this write stale.
        uploads = m_shared->uploadsAccepted;
    }
    std::string text = RenderLog();
    {
        std::lock_guard<std::mutex> lock(m_shared->pendingMutex);
        ++m_shared->pendingWrites;
    }
    auto token = std::make_shared<UsageWriteToken>();
    token->shared = m_shared;
    token->ended = [](void* shared) { static_cast<Shared*>(shared)->WriteEnded(); };
    TaskManager::GetInstance()->AddTask(new TaskManager::Task(
        [shared = m_shared, token, text = std::move(text), sequence, uploads](std::function<void()>&)
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            if (sequence < shared->lastWritten || uploads != shared->uploadsAccepted)
                return;
            shared->lastWritten = sequence;
            // File errors are not reported: the next write tries again.
            WriteFileAtomically(UsageLogPath(), UsageCrypt(text, shared->key), OnlineFiles::k_privateFileWrite);
        }));
}

void UsageReporter::WaitForWrites()
{
    std::unique_lock<std::mutex> lock(m_shared->pendingMutex);
    m_shared->pendingDone.wait(lock, [this] { return m_shared->pendingWrites == 0; });
}
