#include <sys/stat.h>

#include <cstring>

#include <json/value.h>
#include <json/writer.h>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Network/WebUtils/WebUtils.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVAssert.h"
#include "Framework/QVJson.h"
#include "Framework/StreamCipher.h"
#include "Framework/TaskManager/TaskManager.h"
#include "VoiceControl/VoiceCommandLogState.h"
#include "VoiceControl/VoiceCommandManager.h"

namespace VoiceCmd
{
namespace
{
constexpr QV::Location::Type k_voiceLogRoot = static_cast<QV::Location::Type>(VoiceCommandManager::k_logRoot);
constexpr const char* k_voiceLogTemporary = "whisperTranscriptions/VoiceCommands.log.tmp";
constexpr const char* k_validMember = "ValidVoiceCommands";
constexpr const char* k_invalidMember = "InvalidVoiceCommands";

std::string VoiceLogKey() { return ConfigManager::GetStringVariable(VoiceCommandManager::k_keySetting); }

// Null, or an object or array without elements.
bool VoiceLogIsEmpty(const Json::Value& value) { return value.isNull() || value.empty(); }

// The member of an object without adding it; null for a missing member or a document that is no object.
const Json::Value& VoiceLogMember(const Json::Value& document, const char* name)
{
    static const Json::Value s_null;
    if (!document.isObject())
        return s_null;
    const Json::Value* found = document.find(name, name + std::strlen(name));
    return found ? *found : s_null;
}

std::string VoiceLogStyled(const Json::Value& document)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    Json::StyledWriter writer;
    return writer.write(document);
#pragma GCC diagnostic pop
}

void VoiceLogAppend(Json::Value& document, const char* name, const std::vector<std::string>& sentences)
{
    if (sentences.empty())
        return;
    Json::Value& list = document[name];
    if (!list.isArray())
        list = Json::Value(Json::arrayValue);
    for (const std::string& sentence : sentences)
        list.append(sentence);
}
}  // namespace

bool VoiceCommandLogState::FileExists() { return QV::FileSystem::IsFile(VoiceCommandManager::k_logPath, k_voiceLogRoot); }

bool VoiceCommandLogState::HasEntries()
{
    std::lock_guard<std::mutex> lock(mutex);
    return !VoiceLogIsEmpty(VoiceLogMember(document, k_validMember)) ||
           !VoiceLogIsEmpty(VoiceLogMember(document, k_invalidMember));
}

void VoiceCommandLogState::Close()
{
    std::lock_guard<std::mutex> lock(mutex);
    closed = true;
}

std::string VoiceCommandLogState::ReadFile(const std::string& key)
{
    QV::FileHandle file = QV::FileSystem::OpenFile(VoiceCommandManager::k_logPath, QV::IFile::FILE_READ, k_voiceLogRoot);
    if (!file.Valid())
        return std::string();
    std::string text = file.ReadAll();
    file.Close();
    StreamCipher::CryptWithKey(text.data(), text.size(), key.c_str());
    return text;
}

void VoiceCommandLogState::WriteFile(const std::string& styledText, const std::string& key)
{
    std::string bytes = styledText;
    StreamCipher::CryptWithKey(bytes.data(), bytes.size(), key.c_str());
    QV::FileHandle file = QV::FileSystem::OpenFile(k_voiceLogTemporary, QV::IFile::FILE_WRITE, k_voiceLogRoot);
    if (!file.Valid())
        return;
    // The sentences are the user's words: readable by the user alone.
    const boost::filesystem::path absolute = QV::FileSystem::GetAbsolutePath(k_voiceLogTemporary, k_voiceLogRoot);
    ::chmod(absolute.c_str(), S_IRUSR | S_IWUSR);
    const bool written = file.WriteString(bytes);
    const bool closed = file.Close();
    QV::FileSystem::GrantAllUsersFilePermission(absolute);
    if (written && closed)
        QV::FileSystem::Rename(k_voiceLogTemporary, VoiceCommandManager::k_logPath, k_voiceLogRoot);
    else
        QV::FileSystem::Delete(k_voiceLogTemporary, k_voiceLogRoot);
}

void VoiceCommandManager::LoadLog()
{
    VoiceCommandLogState& log = *m_log;
    std::lock_guard<std::mutex> lock(log.mutex);
    const std::string text = VoiceCommandLogState::ReadFile(VoiceLogKey());
    std::string errors;
    const bool parsed = QV::ParseJson(
        text, log.document, &errors,
        QV::FileSystem::GetAbsolutePath(VoiceCommandManager::k_logPath, k_voiceLogRoot).string());
    if (!parsed)
    {
        TS_PRINT_LOCATED(1, "Failed to parse log file: %s", errors.c_str());
        TS_PRINT_LOCATED(1, "Any existing log data has been lost");
    }
    // Only an object holds sentence lists: any other document (another program's file) is dropped likewise.
    if (!log.document.isNull() && !log.document.isObject())
    {
        if (parsed)
        {
            TS_PRINT_LOCATED(1, "Failed to parse log file: %s", "the log is not a JSON object");
            TS_PRINT_LOCATED(1, "Any existing log data has been lost");
        }
        log.document = Json::Value();
    }
}

void VoiceCommandManager::UploadLog()
{
    const std::string server = ConfigManager::GetStringVariable(k_serverSetting);
    if (server.empty())
    {
        Print(0, "Voice command log: no server is set (%s); the log stays on this machine", k_serverSetting);
        return;
    }
    WebUtils::UrlRequest request;
    request.SetMethod(WebUtils::UrlRequest::HTTP_POST);
    request.SetUrl(WebUtils::BuildServiceUrl(server, "serverApp") + "logVoiceCommands/");
    WebUtils::BoundJsonReply(request);
    {
        std::lock_guard<std::mutex> lock(m_log->mutex);
        request.SetData(VoiceCommandLogState::ReadFile(VoiceLogKey()));
    }
    std::shared_ptr<VoiceCommandLogState> log = m_log;
    request.SetFinishedCallback([log](const WebUtils::UrlResponsePtr& response) {
        if (!response || response->HasFailed() || response->GetStatus() != 200)
            return;
        std::lock_guard<std::mutex> lock(log->mutex);
        if (log->closed)
            return;
        log->document = Json::Value(Json::objectValue);
        QV::FileSystem::Delete(k_logPath, k_voiceLogRoot);
    });
    WebUtils::Service::GetInstance().AddRequest(std::move(request));
}

void VoiceCommandManager::SaveLog(bool inBackground)
{
    std::shared_ptr<VoiceCommandLogState> log = m_log;
    std::unique_lock<std::mutex> lock(log->mutex);
    VoiceLogAppend(log->document, k_validMember, m_recognised);
    VoiceLogAppend(log->document, k_invalidMember, m_unrecognised);
    if (VoiceLogIsEmpty(log->document))
        return;
    std::string text = VoiceLogStyled(log->document);
    const std::string key = VoiceLogKey();
    if (!inBackground)
    {
        VoiceCommandLogState::WriteFile(text, key);
        return;
    }
    lock.unlock();
    TaskManager::GetInstance()->AddTask(new TaskManager::Task(
        [log, text = std::move(text), key](std::function<void()>&) {
            std::lock_guard<std::mutex> taskLock(log->mutex);
            VoiceCommandLogState::WriteFile(text, key);
        }));
}
}  // namespace VoiceCmd
