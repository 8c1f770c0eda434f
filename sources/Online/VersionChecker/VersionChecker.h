#pragma once

// Asks the backend (setting "backendUrl") at start-up whether a newer build of the application and a newer
// patcher (the separate program that applies updates, "bin/TessalyPatcher.exe" in the installation folder)
// exist, offers the update to the user, and downloads the latest patcher on request.
//
// A downloaded patcher is never run and never put in the place of the installed program: once its digest
// matches the one the backend announced it is kept in the user's data folder ("Downloads/TessalyPatcher.exe",
// not executable) and the user is told where it is.
//
// Digests are the CRC-32 of the whole file (the polynomial of IEEE 802.3 and zlib) as 8 upper-case hexadecimal
// digits. A digest is only as good as the channel that announced it: the patcher is asked about and downloaded
// from an https backend only. The download is written next to its final place, in the user's own data folder,
// and bounded (k_maxPatcherBytes, k_patcherDeadlineSeconds); the version replies are bounded like every JSON
// reply of the online services.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/filesystem/path.hpp>

#include "Framework/QVFileHandle.h"
#include "TsApi.h"

namespace WebUtils
{
class UrlResponse;
}

class TS_API VersionChecker
{
public:
    // The update and patcher states.
    enum State
    {
        k_noReply = 0,       // no reply yet
        k_noMember = 1,      // the reply lacked the member (also a failed or non-JSON reply)
        k_upToDate = 2,
        k_newerAvailable = 3,
    };
    // Answers of the update prompt: the default (the prompt is not shown again for this build), Yes, No.
    static constexpr int k_answerDefault = 1;
    static constexpr int k_answerYes = 6;
    static constexpr int k_answerNo = 7;
    // Results of UpdatePatcher.
    static constexpr int k_patcherReady = 0;
    static constexpr int k_patcherCopyFailed = 1;
    static constexpr int k_patcherDownloadFailed = -1;

    static constexpr const char* k_patcherFileName = "TessalyPatcher.exe";
    // Relative to the installation folder.
    static constexpr const char* k_installedPatcherPath = "bin/TessalyPatcher.exe";
    // Relative to the user's data folder (LocalAppData): where a checked download is kept, and where it is
    // written until checked.
    static constexpr const char* k_downloadedPatcherPath = "Downloads/TessalyPatcher.exe";
    static constexpr const char* k_partialPatcherPath = "Downloads/TessalyPatcher.exe.part";
    // Bounds of the patcher download: its size (also when the server announces more) and its whole time.
    static constexpr uint64_t k_maxPatcherBytes = uint64_t(64) << 20;
    static constexpr uint32_t k_patcherDeadlineSeconds = 600;

    // `build`: "local" for a developer build (which never sees an update), else the build number. Digests the
    // installed patcher and queues both version requests.
    explicit VersionChecker(const std::string& build);
    ~VersionChecker();
    VersionChecker(const VersionChecker&) = delete;
    VersionChecker& operator=(const VersionChecker&) = delete;

    // Queues the two version requests and returns at once; their replies overwrite the states.
    void CheckForUpdate();
    int IsUpdateAvailable() const;
    int IsPatcherUpdateAvailable() const;
    int GetBuildNumber() const { return m_buildNumber; }
    bool IsLocalBuild() const { return m_localBuild; }
    std::string GetUpdateInstallerName() const { return std::string(); }
    // The build the backend announced; 0 until its reply.
    int GetLatestBuild() const;
    std::string GetLocalPatcherDigest() const { return m_localPatcherDigest; }
    std::string GetExpectedPatcherDigest() const;

    // Asks the user whether to install the new build: k_answerYes or k_answerNo, or k_answerDefault without
    // asking when the user chose not to be asked again for the latest build. Blocks until answered.
    int AskShouldUpdate();
    // Downloads the latest patcher and keeps it when its digest is the announced one: k_patcherReady (the user
    // is told where it is), k_patcherCopyFailed when it could not be put in place, k_patcherDownloadFailed when
    // the download failed, could not be stored, or its digest differs. Blocks until done.
    int UpdatePatcher();

    // The name under which "do not ask again" is remembered for a build: "TessalyUpdate" and the build.
    static std::string UpdatePromptKey(int latestBuild);
    // The CRC-32 text of the whole file; empty when the handle holds no valid file.
    static std::string Crc32Text(const QV::FileHandle& file);
    static boost::filesystem::path DownloadedPatcherPath();

    // What the replies to the two version requests give (`response` null when there was none): the update state
    // against `ownBuild`, with the announced build in `latestBuild`; the patcher state against `localDigest`,
    // with the announced digest in `digest`. k_noMember leaves the output as it was.
    static int ReadBuildReply(const WebUtils::UrlResponse* response, int ownBuild, int& latestBuild);
    static int ReadPatcherReply(const WebUtils::UrlResponse* response, const std::string& localDigest,
                                std::string& digest);

private:
    struct Replies;

    std::shared_ptr<Replies> m_replies;
    int m_buildNumber = 0;
    bool m_localBuild = false;
    std::string m_localPatcherDigest;
};
