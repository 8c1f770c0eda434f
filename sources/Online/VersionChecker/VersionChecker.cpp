#include "Online/VersionChecker/VersionChecker.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/filesystem/operations.hpp>
#include <json/json.h>
#include <zlib.h>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Online/OnlineSettings.h"
#include "Network/WebUtils/WebUtils.h"
#include "Platform/MessageBox.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVAssert.h"

namespace fs = boost::filesystem;

namespace
{
constexpr size_t k_versionCrcChunk = 0x100000;
// The setting that holds the names of prompts the user asked not to see again, separated by ";".
constexpr const char* k_versionRememberedPrompts = "rememberedPrompts";

bool VersionPromptRemembered(const std::string& key)
{
    const std::string list = ";" + ConfigManager::GetStringVariable(k_versionRememberedPrompts) + ";";
    return list.find(";" + key + ";") != std::string::npos;
}

void VersionRememberPrompt(const std::string& key)
{
    if (VersionPromptRemembered(key))
        return;
    std::string list = ConfigManager::GetStringVariable(k_versionRememberedPrompts);
    ConfigManager::SetStringVariable(k_versionRememberedPrompts, list.empty() ? key : list + ";" + key);
}

// A member of a JSON reply as text (a number as JsonCpp writes it); false when the reply has no such member or
// it holds an array or object.
bool VersionMemberText(const Json::Value& reply, const char* name, std::string& text)
{
    if (!reply.isObject() || !reply.isMember(name))
        return false;
    const Json::Value& value = reply[name];
    if (value.isArray() || value.isObject())
        return false;
    text = value.asString();
    return true;
}

// Only a reply that arrived whole with a success status announces anything: an error page, or a body cut short,
// says nothing about the builds there are.
bool VersionAnswered(const WebUtils::UrlResponse* response)
{
    return response && !response->HasFailed() && response->GetStatus() >= 200 && response->GetStatus() < 300;
}

// The build number at the start of the text (after blanks, with its sign), as atoi reads it, but held at the
// int range: a larger announced build is still newer, instead of wrapping round to any number.
int VersionBuildNumber(const std::string& text)
{
    size_t i = text.find_first_not_of(" \t\n\v\f\r");
    if (i == std::string::npos)
        return 0;
    const bool negative = text[i] == '-';
    if (text[i] == '-' || text[i] == '+')
        ++i;
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = std::min<int64_t>(value * 10 + (text[i] - '0'), int64_t(INT_MAX) + 1);
    return int(negative ? std::max<int64_t>(-value, INT_MIN) : std::min<int64_t>(value, INT_MAX));
}

// A JSON request of the backend, bounded like every one of the online services.
WebUtils::UrlRequest VersionGet(const std::string& endpoint)
{
    WebUtils::UrlRequest request;
    request.SetMethod(WebUtils::UrlRequest::HTTP_GET);
    request.SetUrl(WebUtils::BuildServiceUrl(OnlineSettings::BackendUrl(), endpoint));
    WebUtils::BoundJsonReply(request);
    return request;
}

// The patcher's digest and bytes come from an https backend only: over plain http anybody on the way could
// hand out a patcher with the digest to match.
bool VersionPatcherChannelIsSecure()
{
    std::string scheme = OnlineSettings::BackendUrl().substr(0, 8);
    for (char& c : scheme)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    if (scheme == "https://")
        return true;
    TS_PRINT_LOCATED(1, "The setting backendUrl is not an https address: the patcher is not asked for");
    return false;
}
} // namespace

// The states and what the replies announced, shared with the request callbacks (which may outlive the checker).
struct VersionChecker::Replies
{
    std::atomic<int> updateState{k_noReply};
    std::atomic<int> patcherState{k_noReply};
    std::atomic<int> latestBuild{0};
    mutable std::mutex mutex;
    std::string expectedDigest;
};

// [SECTION] Construction

VersionChecker::VersionChecker(const std::string& build) : m_replies(std::make_shared<Replies>())
{
    m_localBuild = build == "local";
    m_buildNumber = m_localBuild ? INT_MAX : std::atoi(build.c_str());
    m_localPatcherDigest = Crc32Text(
        QV::FileSystem::OpenFile(k_installedPatcherPath, QV::IFile::FILE_READ, QV::Location::InstallationDir));
    CheckForUpdate();
}

VersionChecker::~VersionChecker() = default;

std::string VersionChecker::Crc32Text(const QV::FileHandle& file)
{
    if (!file.Valid())
        return std::string();
    uLong crc = crc32(0L, Z_NULL, 0);
    if (const char* bytes = file.GetPointerConst())
    {
        // A memory file: one pass over its bytes.
        size_t left = file.GetSize();
        const Bytef* at = reinterpret_cast<const Bytef*>(bytes);
        while (left > 0)
        {
            const uInt piece = uInt(std::min<size_t>(left, k_versionCrcChunk));
            crc = crc32(crc, at, piece);
            at += piece;
            left -= piece;
        }
    }
    else
    {
        std::vector<char> chunk(k_versionCrcChunk);
        file.Seek(0);
        for (;;)
        {
            size_t delivered = 0;
            file.Read(chunk.data(), chunk.size(), &delivered);
            if (delivered == 0)
                break;
            crc = crc32(crc, reinterpret_cast<const Bytef*>(chunk.data()), uInt(delivered));
            if (delivered < chunk.size())
                break;
        }
    }
    char text[16] = {};
    std::snprintf(text, sizeof(text), "%08lX", static_cast<unsigned long>(crc & 0xffffffffUL));
    return text;
}

// [SECTION] Version requests

void VersionChecker::CheckForUpdate()
{
    std::shared_ptr<Replies> replies = m_replies;
    if (OnlineSettings::BackendUrl().empty())
    {
        // Nothing to ask: as for a reply without the members.
        replies->updateState.store(k_noMember);
        replies->patcherState.store(k_noMember);
        return;
    }
    const int ownBuild = m_buildNumber;
    WebUtils::UrlRequest build = VersionGet("latestVersion");
    build.SetFinishedCallback(
        [replies, ownBuild](WebUtils::UrlResponsePtr response)
        {
            int latest = 0;
            const int state = ReadBuildReply(response.get(), ownBuild, latest);
            if (state != k_noMember)
                replies->latestBuild.store(latest);
            replies->updateState.store(state);
        });
    WebUtils::Service::GetInstance().AddRequest(build);

    if (!VersionPatcherChannelIsSecure())
    {
        replies->patcherState.store(k_noMember);
        return;
    }
    const std::string localDigest = m_localPatcherDigest;
    WebUtils::UrlRequest patcher = VersionGet("latestPatcherVersion");
    patcher.SetFinishedCallback(
        [replies, localDigest](WebUtils::UrlResponsePtr response)
        {
            std::string digest;
            const int state = ReadPatcherReply(response.get(), localDigest, digest);
            if (state != k_noMember)
            {
                std::lock_guard<std::mutex> lock(replies->mutex);
                replies->expectedDigest = digest;
            }
            replies->patcherState.store(state);
        });
    WebUtils::Service::GetInstance().AddRequest(patcher);
}

int VersionChecker::ReadBuildReply(const WebUtils::UrlResponse* response, int ownBuild, int& latestBuild)
{
    std::string text;
    if (!VersionAnswered(response))
        return k_noMember;
    const Json::Value reply = response->GetJson();
    if (!VersionMemberText(reply, "BUILD", text))
        return k_noMember;
    // A number is taken as the number: JsonCpp writes a large one in the exponent form ("1.2e+17"), whose text
    // would read as its first digit.
    const Json::Value& build = reply["BUILD"];
    if (build.isNumeric())
        latestBuild = int(std::clamp(std::trunc(build.asDouble()), double(INT_MIN), double(INT_MAX)));
    else
        latestBuild = VersionBuildNumber(text);
    return latestBuild > ownBuild ? k_newerAvailable : k_upToDate;
}

int VersionChecker::ReadPatcherReply(const WebUtils::UrlResponse* response, const std::string& localDigest,
                                     std::string& digest)
{
    std::string announced;
    if (!VersionAnswered(response) || !VersionMemberText(response->GetJson(), "PATCHER_HASH", announced))
        return k_noMember;
    digest = announced;
    return digest == localDigest || digest.size() != 8 ? k_upToDate : k_newerAvailable;
}

int VersionChecker::IsUpdateAvailable() const
{
    return m_replies->updateState.load();
}

int VersionChecker::IsPatcherUpdateAvailable() const
{
    return m_replies->patcherState.load();
}

int VersionChecker::GetLatestBuild() const
{
    return m_replies->latestBuild.load();
}

std::string VersionChecker::GetExpectedPatcherDigest() const
{
    std::lock_guard<std::mutex> lock(m_replies->mutex);
    return m_replies->expectedDigest;
}

// [SECTION] Prompt

std::string VersionChecker::UpdatePromptKey(int latestBuild)
{
    return "TessalyUpdate" + std::to_string(latestBuild);
}

int VersionChecker::AskShouldUpdate()
{
    const std::string key = UpdatePromptKey(GetLatestBuild());
    if (VersionPromptRemembered(key))
        return k_answerDefault;
    Platform::MessageBoxRequest request;
    request.caption = "Update Available";
    request.text = "A new version of Tessaly is available. Would you like to install it now?";
    request.buttons = Platform::MessageBoxButtons::YesNoCancel;
    request.icon = Platform::MessageBoxIcon::Information;
    // The third button stands for "No" with the box's "do not show this again" ticked.
    request.buttonCaptions = {"Yes", "No", "No, and don't ask again for this version"};
    // Nobody to ask: nothing is installed.
    request.defaultAnswer = Platform::MessageBoxAnswer::No;
    switch (Platform::PresentMessageBox(request))
    {
    case Platform::MessageBoxAnswer::Yes:
        return k_answerYes;
    case Platform::MessageBoxAnswer::Cancel:
        VersionRememberPrompt(key);
        return k_answerNo;
    default:
        return k_answerNo;
    }
}

// [SECTION] Patcher download

fs::path VersionChecker::DownloadedPatcherPath()
{
    return QV::FileSystem::GetAbsolutePath(k_downloadedPatcherPath, QV::Location::LocalAppData);
}

int VersionChecker::UpdatePatcher()
{
    const std::string expected = GetExpectedPatcherDigest();
    // Written in the user's own folder, beside its final place: a shared temporary folder could hold a file
    // of that name made by another user.
    const fs::path partial = QV::FileSystem::GetAbsolutePath(k_partialPatcherPath, QV::Location::LocalAppData);
    boost::system::error_code error;
    fs::remove(partial, error);
    int status = 0;
    {
        QV::FileHandle sink =
            QV::FileSystem::OpenFile(k_partialPatcherPath, QV::IFile::FILE_WRITE, QV::Location::LocalAppData);
        if (!sink.Valid())
        {
            TS_PRINT_LOCATED(2, "Failed to open TessalyPatcher.exe for download (%s)", partial.string().c_str());
            return k_patcherDownloadFailed;
        }
        if (!OnlineSettings::BackendUrl().empty() && VersionPatcherChannelIsSecure())
        {
            WebUtils::UrlRequest request;
            request.SetMethod(WebUtils::UrlRequest::HTTP_GET);
            request.SetUrl(WebUtils::BuildServiceUrl(OnlineSettings::BackendUrl(), "getLatestPatcher"));
            request.SetMaxBodySize(k_maxPatcherBytes);
            request.SetDeadline(k_patcherDeadlineSeconds);
            WebUtils::UrlResponsePtr response = WebUtils::SendAndWait(WebUtils::Service::GetInstance(), request, sink);
            status = response && !response->HasFailed() ? int(response->GetStatus()) : 0;
            // The worker lets go of the response (and the file it holds open) right after the callback.
            for (int i = 0; i < 1000 && response.use_count() > 1; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        sink.Close();
    }
    std::string digest;
    if (status == 200)
        digest = Crc32Text(QV::FileSystem::OpenFile(partial, QV::IFile::FILE_READ, QV::Location::WorkingDir));
    if (status == 200 && digest != expected)
        TS_PRINT_LOCATED(1, "The downloaded patcher is refused: its CRC-32 is %s, the backend announced %s",
                         digest.empty() ? "(unreadable)" : digest.c_str(),
                         expected.empty() ? "none" : expected.c_str());
    if (status != 200 || digest.empty() || digest != expected)
    {
        // Nothing that failed its check stays behind.
        fs::remove(partial, error);
        return k_patcherDownloadFailed;
    }
    fs::rename(partial, DownloadedPatcherPath(), error);
    if (error)
    {
        TS_PRINT_LOCATED(1, "The checked patcher could not be put in place: %s", error.message().c_str());
        boost::system::error_code ignored;
        fs::remove(partial, ignored);
        return k_patcherCopyFailed;
    }
    const std::string where = DownloadedPatcherPath().string();
    Print(0, "The latest patcher was downloaded to %s", where.c_str());
    NotificationMessage("The latest patcher was downloaded to %s. Tessaly does not run or install it: install "
                        "updates from there when you choose to.",
                        where.c_str());
    return k_patcherReady;
}
