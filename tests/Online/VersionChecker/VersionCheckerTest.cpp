#include <sys/stat.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Online/OnlineTestServer.h"
#include "Network/WebUtils/LoopbackServer.h"
#include "Network/WebUtils/WebUtils.h"
#include "Platform/MessageBox.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Support/LogCapture.h"
#include "Online/VersionChecker/VersionChecker.h"

namespace fs = boost::filesystem;
using LoopbackTest::PeakMemory;
using LoopbackTest::PeakMemoryGrowth;
using LoopbackTest::SocketSlackBytes;
using OnlineTest::TestServer;

namespace
{
const fs::path s_home = LoopbackTest::UseScratchHome();
// The temporary folder, where another user could make files of any name.
const bool s_privateTemp = [] {
    fs::create_directories(s_home / "tmp");
    return ::setenv("TMPDIR", (s_home / "tmp").c_str(), 1) == 0;
}();
// The backend speaks https with a leaf of a private authority, which the tests trust.
const fs::path s_pki = [] {
    const fs::path folder = s_home / "pki";
    fs::create_directories(folder);
    return LoopbackTest::MakePrivateAuthority(folder.string()) ? folder : fs::path();
}();
std::string Pki(const char* name)
{
    return (s_pki / name).string();
}

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path.string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path.string(), std::ios::binary) << bytes;
}

// The CRC-32 text of the bytes as Python's zlib computes it.
std::string PythonCrc(const fs::path& file)
{
    const std::string command = "/usr/bin/python3 -c \"import zlib,sys; print('%08X' % zlib.crc32(open(sys.argv[1],'rb')"
                                ".read()))\" '" + file.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    char line[32] = {};
    if (pipe == nullptr || std::fgets(line, sizeof(line), pipe) == nullptr)
        line[0] = '\0';
    if (pipe != nullptr)
        ::pclose(pipe);
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

template<class Condition> bool WaitFor(Condition done)
{
    // Returns as soon as the condition holds; the bound only ends a wait that would never end (two cores running
    // eight tests at once took over 5 s for both endless replies).
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool BothReplied(const VersionChecker& checker)
{
    return checker.IsUpdateAvailable() != VersionChecker::k_noReply &&
           checker.IsPatcherUpdateAvailable() != VersionChecker::k_noReply;
}

// A shell script in the patcher's place: if anything ran it, the marker file would appear.
std::string PatcherScript(const fs::path& marker)
{
    return "#!/bin/sh\ntouch '" + marker.string() + "'\n";
}

class VersionCheckerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(s_pki.empty());
        ConfigManager::SetStringVariable("caBundle", Pki("ca.pem"));
        ConfigManager::SetIntVariable("onlineRequestSeconds", 30);
        ConfigManager::SetStringVariable("backendUrl", m_server.Url("/api"));
        ConfigManager::SetStringVariable("rememberedPrompts", "");
        boost::system::error_code error;
        fs::remove_all(VersionChecker::DownloadedPatcherPath().parent_path(), error);
    }

    void TearDown() override { ConfigManager::SetStringVariable("caBundle", ""); }

    TestServer m_server{Pki("good.pem"), Pki("good.key")};
};

}

TEST(VersionCheckerCrcTest, DigestsAreUpperCaseCrc32OfTheWholeFile)
{
    const fs::path folder = s_home / "crc";
    const struct
    {
        const char* name;
        std::string bytes;
        const char* digest;
    } cases[] = {
        {"empty", "", "00000000"},
        {"check", "123456789", "CBF43926"},
        {"leading zeros", "z3129", "00020BE2"},
        {"fox", "The quick brown fox jumps over the lazy dog", "414FA339"},
    };
    for (const auto& c : cases)
    {
        const fs::path file = folder / c.name;
        WriteFile(file, c.bytes);
        const std::string digest =
            VersionChecker::Crc32Text(QV::FileSystem::OpenFile(file, QV::IFile::FILE_READ, QV::Location::WorkingDir));
        EXPECT_EQ(digest, c.digest) << c.name;
        EXPECT_EQ(digest.size(), 8u);
    }
    // Across the 1 MiB read chunks, from disk and from memory alike.
    std::string big(size_t(2.5 * 1048576) + 7, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = char((i * 2654435761u) >> 13);
    const fs::path file = folder / "big";
    WriteFile(file, big);
    const std::string fromDisk =
        VersionChecker::Crc32Text(QV::FileSystem::OpenFile(file, QV::IFile::FILE_READ, QV::Location::WorkingDir));
    EXPECT_EQ(fromDisk, PythonCrc(file));
    EXPECT_EQ(VersionChecker::Crc32Text(QV::FileHandle(new QV::MemoryFile(big.data(), big.size()), fs::path())), fromDisk);
    EXPECT_EQ(VersionChecker::Crc32Text(QV::FileHandle()), "");
    EXPECT_EQ(VersionChecker::Crc32Text(QV::FileSystem::OpenFile(folder / "missing", QV::IFile::FILE_READ,
                                                                 QV::Location::WorkingDir)),
              "");
}

// The states from no reply to each answer, for a numbered and a local build, and the patcher state against the
// digest of the installed patcher.
TEST_F(VersionCheckerTest, StatesFollowTheReplies)
{
    const fs::path installed =
        QV::FileSystem::GetAbsolutePath(VersionChecker::k_installedPatcherPath, QV::Location::InstallationDir);
    WriteFile(installed, "installed patcher v1");
    TestSupport::RemoveAtExit(installed.string());
    const std::string localDigest =
        VersionChecker::Crc32Text(QV::FileSystem::OpenFile(installed, QV::IFile::FILE_READ, QV::Location::WorkingDir));
    ASSERT_EQ(localDigest.size(), 8u);

    const struct
    {
        const char* build;
        OnlineTest::Answer version;
        OnlineTest::Answer patcher;
        int updateState;
        int patcherState;
    } cases[] = {
        {"1200", {200, R"({"BUILD":"1201"})"}, {200, R"({"PATCHER_HASH":"0000ABCD"})"}, 3, 3},
        {"1200", {200, R"({"BUILD":1201})"}, {200, "{\"PATCHER_HASH\":\"" + localDigest + "\"}"}, 3, 2},
        {"1200", {200, R"({"BUILD":"1200"})"}, {200, R"({"PATCHER_HASH":"ABC"})"}, 2, 2},
        {"1200", {200, R"({"BUILD":"999"})"}, {200, R"({"PATCHER_HASH":"0123456789"})"}, 2, 2},
        {"1200", {200, R"({"OTHER":1})"}, {200, R"({"OTHER":1})"}, 1, 1},
        {"1200", {200, R"({"BUILD":[1201]})"}, {200, R"([1])"}, 1, 1},
        {"1200", {500, R"({"error":1})"}, {404, ""}, 1, 1},
        // An error reply announces nothing, whatever its body says.
        {"1200", {500, R"({"BUILD":"1201"})"}, {503, R"({"PATCHER_HASH":"0000ABCD"})"}, 1, 1},
        // A build past the int range is newer still (it wrapped round to 1 before), also as a number that JsonCpp
        // writes in the exponent form (read as its first digit before).
        {"1200", {200, R"({"BUILD":"4294967297"})"}, {200, R"({"PATCHER_HASH":"ABC"})"}, 3, 2},
        {"1200", {200, R"({"BUILD":1.2e17})"}, {200, R"({"PATCHER_HASH":"ABC"})"}, 3, 2},
        {"1200", {200, "<html/>", "text/html"}, {200, "not json", "application/json"}, 1, 1},
        {"local", {200, R"({"BUILD":"2147483647"})"}, {200, R"({"PATCHER_HASH":"0000ABCD"})"}, 2, 3},
        {"local", {200, R"({"BUILD":"99999999"})"}, {200, R"({})"}, 2, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.build) + " " + c.version.body + " " + c.patcher.body);
        m_server.On("/api/latestVersion/", c.version);
        m_server.On("/api/latestPatcherVersion/", c.patcher);
        m_server.Hold("/api/");
        VersionChecker checker(c.build);
        EXPECT_EQ(checker.IsUpdateAvailable(), VersionChecker::k_noReply);
        EXPECT_EQ(checker.IsPatcherUpdateAvailable(), VersionChecker::k_noReply);
        EXPECT_EQ(checker.GetLocalPatcherDigest(), localDigest);
        m_server.Release();
        ASSERT_TRUE(WaitFor([&] { return BothReplied(checker); }));
        EXPECT_EQ(checker.IsUpdateAvailable(), c.updateState);
        EXPECT_EQ(checker.IsPatcherUpdateAvailable(), c.patcherState);
        EXPECT_EQ(checker.IsLocalBuild(), std::string(c.build) == "local");
        EXPECT_EQ(checker.GetBuildNumber(), std::string(c.build) == "local" ? INT_MAX : 1200);
        EXPECT_EQ(checker.GetUpdateInstallerName(), "");
    }
    const std::vector<OnlineTest::SeenRequest> seen = m_server.Seen();
    ASSERT_GE(seen.size(), 2u);
    for (const OnlineTest::SeenRequest& request : seen)
        EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(seen[0].path.rfind("/api/latest", 0), 0u);

    // Without a backend nothing is asked and both states say so at once.
    ConfigManager::SetStringVariable("backendUrl", "");
    const size_t before = m_server.Seen().size();
    VersionChecker offline("1200");
    EXPECT_EQ(offline.IsUpdateAvailable(), VersionChecker::k_noMember);
    EXPECT_EQ(offline.IsPatcherUpdateAvailable(), VersionChecker::k_noMember);
    EXPECT_EQ(m_server.Seen().size(), before);
}

// The patcher download: kept (and the user told where) only when its digest is the announced one; never put over
// the installed patcher, never executable, never run.
TEST_F(VersionCheckerTest, PatcherDownloadResults)
{
    const fs::path marker = s_home / "patcher-ran";
    const std::string fresh = PatcherScript(marker) + "# the new one\n";
    const fs::path freshFile = s_home / "fresh";
    WriteFile(freshFile, fresh);
    const std::string freshDigest =
        VersionChecker::Crc32Text(QV::FileSystem::OpenFile(freshFile, QV::IFile::FILE_READ, QV::Location::WorkingDir));
    const fs::path downloaded = VersionChecker::DownloadedPatcherPath();
    const fs::path temporary =
        QV::FileSystem::GetAbsolutePath(VersionChecker::k_partialPatcherPath, QV::Location::LocalAppData);
    // Another user's file of the patcher's name in the shared temporary folder changes nothing.
    const fs::path shared = QV::FileSystem::GetAbsolutePath(VersionChecker::k_patcherFileName, QV::Location::Temp);
    fs::create_directories(shared / "made by someone else");

    m_server.OnJson("/api/latestVersion/", R"({"BUILD":"5"})");
    m_server.On("/api/getLatestPatcher/", {200, fresh, "application/octet-stream"});

    // Before the announced digest is known nothing can be checked.
    m_server.OnJson("/api/latestPatcherVersion/", "{}");
    {
        VersionChecker checker("1");
        ASSERT_TRUE(WaitFor([&] { return BothReplied(checker); }));
        EXPECT_EQ(checker.UpdatePatcher(), VersionChecker::k_patcherDownloadFailed);
        EXPECT_FALSE(fs::exists(downloaded));
    }

    m_server.OnJson("/api/latestPatcherVersion/", "{\"PATCHER_HASH\":\"" + freshDigest + "\"}");
    auto presenter = std::make_shared<Platform::ScriptedMessageBoxPresenter>();
    auto previous = Platform::SetMessageBoxPresenter(presenter);
    const struct
    {
        const char* name;
        OnlineTest::Answer download;
        int result;
    } cases[] = {
        {"not found", {404, fresh, "application/octet-stream"}, VersionChecker::k_patcherDownloadFailed},
        {"server error", {500, "", "text/plain"}, VersionChecker::k_patcherDownloadFailed},
        {"other bytes", {200, fresh + "tampered", "application/octet-stream"}, VersionChecker::k_patcherDownloadFailed},
        {"the announced one", {200, fresh, "application/octet-stream"}, VersionChecker::k_patcherReady},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_server.On("/api/getLatestPatcher/", c.download);
        VersionChecker checker("1");
        ASSERT_TRUE(WaitFor([&] { return BothReplied(checker); }));
        EXPECT_EQ(checker.GetExpectedPatcherDigest(), freshDigest);
        TestSupport::LogCapture log;
        EXPECT_EQ(checker.UpdatePatcher(), c.result);
        // A refusal on the digest names both sums.
        const fs::path got = s_home / "got";
        WriteFile(got, c.download.body);
        const std::string gotDigest =
            VersionChecker::Crc32Text(QV::FileSystem::OpenFile(got, QV::IFile::FILE_READ, QV::Location::WorkingDir));
        const bool refusedOnDigest = c.download.status == 200 && c.result != VersionChecker::k_patcherReady;
        EXPECT_EQ(log.Text().find("The downloaded patcher is refused: its CRC-32 is " + gotDigest +
                                  ", the backend announced " + freshDigest) != std::string::npos,
                  refusedOnDigest)
            << log.Text();
        EXPECT_FALSE(fs::exists(temporary));
        EXPECT_EQ(fs::exists(downloaded), c.result == VersionChecker::k_patcherReady);
    }
    EXPECT_EQ(ReadFile(downloaded), fresh);
    // Never in the place of the installed patcher.
    EXPECT_NE(ReadFile(QV::FileSystem::GetAbsolutePath(VersionChecker::k_installedPatcherPath,
                                                       QV::Location::InstallationDir)),
              fresh);
    struct stat info{};
    ASSERT_EQ(::stat(downloaded.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0111, 0u);
    const std::vector<Platform::MessageBoxRequest> shown = presenter->GetShown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].text.find(downloaded.string()), std::string::npos) << shown[0].text;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fs::exists(marker));

    // The place cannot be written: the download is checked but not kept.
    fs::remove(downloaded);
    fs::create_directories(downloaded / "in the way");
    {
        VersionChecker checker("1");
        ASSERT_TRUE(WaitFor([&] { return BothReplied(checker); }));
        EXPECT_EQ(checker.UpdatePatcher(), VersionChecker::k_patcherCopyFailed);
        EXPECT_FALSE(fs::exists(temporary));
    }
    fs::remove_all(downloaded);

    // The file the download is written to cannot be opened.
    fs::create_directories(temporary / "in the way");
    {
        TestSupport::LogCapture log;
        VersionChecker checker("1");
        ASSERT_TRUE(WaitFor([&] { return BothReplied(checker); }));
        EXPECT_EQ(checker.UpdatePatcher(), VersionChecker::k_patcherDownloadFailed);
        EXPECT_NE(log.Text().find("Failed to open TessalyPatcher.exe for download (" + temporary.string() + ")"),
                  std::string::npos);
    }
    fs::remove_all(temporary);
    fs::remove_all(shared);
    Platform::SetMessageBoxPresenter(previous);
    EXPECT_FALSE(fs::exists(marker));
}

// A backend that never stops sending: the version reply stops at the JSON bound, the patcher at its own bound
// (at once when the length it announces is over it), and a trickle at the deadline; each says which.
TEST_F(VersionCheckerTest, RepliesStopAtTheirBounds)
{
    const uint64_t peakBefore = PeakMemory();
    m_server.On("/api/latestVersion/", {200, "", "application/json", OnlineTest::Answer::ENDLESS});
    m_server.On("/api/latestPatcherVersion/", {200, "", "application/json", OnlineTest::Answer::ENDLESS});
    {
        TestSupport::LogLines log;
        VersionChecker checker("1");
        ASSERT_TRUE(WaitFor([&] { return BothReplied(checker); }));
        EXPECT_EQ(checker.IsUpdateAvailable(), VersionChecker::k_noMember);
        EXPECT_EQ(checker.IsPatcherUpdateAvailable(), VersionChecker::k_noMember);
        ASSERT_TRUE(WaitFor([&] {
            return log.Text().find("/api/latestPatcherVersion/ failed: body larger than 4194304 bytes") != std::string::npos;
        })) << log.Text();
        EXPECT_NE(log.Text().find("Request to " + m_server.Url("/api/latestVersion/") +
                                  " failed: body larger than 4194304 bytes"),
                  std::string::npos);
    }
    // What left the server bounds what the client can have held (the sockets' buffers take the rest).
    EXPECT_LT(m_server.StreamedBytes(), 2 * (WebUtils::k_maxJsonReplyBytes + SocketSlackBytes()));
    EXPECT_LT(PeakMemoryGrowth(peakBefore), uint64_t(64) << 20);

    const fs::path partial =
        QV::FileSystem::GetAbsolutePath(VersionChecker::k_partialPatcherPath, QV::Location::LocalAppData);
    m_server.OnJson("/api/latestPatcherVersion/", R"({"PATCHER_HASH":"0000ABCD"})");
    m_server.OnJson("/api/latestVersion/", R"({"BUILD":"2"})");
    const struct
    {
        const char* name;
        OnlineTest::Answer::Stream stream;
        uint64_t maxStreamed;
        std::string cause;
    } cases[] = {
        {"without end", OnlineTest::Answer::ENDLESS, VersionChecker::k_maxPatcherBytes + SocketSlackBytes(),
         "body larger than " + std::to_string(VersionChecker::k_maxPatcherBytes) + " bytes"},
        {"announced over the bound", OnlineTest::Answer::ANNOUNCED, SocketSlackBytes(),
         "body larger than " + std::to_string(VersionChecker::k_maxPatcherBytes) + " bytes"},
    };
    // The downloads' own peak: the endless replies above held their bounded bodies and the server's chunks.
    const uint64_t peakBeforeDownloads = LoopbackTest::RestartPeakMemory();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_server.On("/api/getLatestPatcher/", {200, "", "application/octet-stream", c.stream});
        VersionChecker checker("1");
        ASSERT_TRUE(WaitFor([&] { return BothReplied(checker); }));
        const uint64_t streamedBefore = m_server.StreamedBytes();
        TestSupport::LogLines log;
        EXPECT_EQ(checker.UpdatePatcher(), VersionChecker::k_patcherDownloadFailed);
        EXPECT_LT(m_server.StreamedBytes() - streamedBefore, c.maxStreamed);
        EXPECT_NE(log.Text().find("Request to " + m_server.Url("/api/getLatestPatcher/") + " failed: " + c.cause),
                  std::string::npos)
            << log.Text();
        EXPECT_FALSE(fs::exists(partial));
        EXPECT_FALSE(fs::exists(VersionChecker::DownloadedPatcherPath()));
    }
    // The download goes to a file, not to memory: held there, the endless one would have taken the whole bound
    // (a file download takes 5-9 MB: the server's chunks and the sockets' buffers).
    EXPECT_LT(PeakMemoryGrowth(peakBeforeDownloads), VersionChecker::k_maxPatcherBytes / 2);

    // A version reply that trickles on ends at the deadline.
    ConfigManager::SetIntVariable("onlineRequestSeconds", 1);
    m_server.On("/api/latestVersion/", {200, "", "application/json", OnlineTest::Answer::TRICKLE});
    TestSupport::LogLines log;
    VersionChecker checker("1");
    ASSERT_TRUE(WaitFor([&] { return BothReplied(checker); }));
    EXPECT_EQ(checker.IsUpdateAvailable(), VersionChecker::k_noMember);
    EXPECT_NE(log.Text().find("Request to " + m_server.Url("/api/latestVersion/") +
                              " failed: no complete answer within 1 s"),
              std::string::npos)
        << log.Text();
}

// Over plain http the patcher is neither asked about nor downloaded: a digest from an unauthenticated channel
// proves nothing.
TEST_F(VersionCheckerTest, PatcherComesFromAnHttpsBackendOnly)
{
    TestServer plain;
    plain.OnJson("/api/latestVersion/", R"({"BUILD":"7"})");
    plain.OnJson("/api/latestPatcherVersion/", R"({"PATCHER_HASH":"0000ABCD"})");
    plain.On("/api/getLatestPatcher/", {200, "patcher", "application/octet-stream"});
    ConfigManager::SetStringVariable("backendUrl", plain.Url("/api"));
    TestSupport::LogLines log;
    VersionChecker checker("1");
    ASSERT_TRUE(WaitFor([&] { return BothReplied(checker); }));
    EXPECT_EQ(checker.IsUpdateAvailable(), VersionChecker::k_newerAvailable);
    EXPECT_EQ(checker.IsPatcherUpdateAvailable(), VersionChecker::k_noMember);
    EXPECT_EQ(checker.UpdatePatcher(), VersionChecker::k_patcherDownloadFailed);
    ASSERT_TRUE(plain.WaitForAnswers(1));
    const std::vector<OnlineTest::SeenRequest> seen = plain.Seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "/api/latestVersion/");
    EXPECT_NE(log.Text().find("The setting backendUrl is not an https address: the patcher is not asked for"),
              std::string::npos);
}

TEST_F(VersionCheckerTest, UpdatePromptRemembersNotToAskAgainPerBuild)
{
    EXPECT_EQ(VersionChecker::UpdatePromptKey(1201), "TessalyUpdate1201");
    m_server.OnJson("/api/latestPatcherVersion/", "{}");
    auto presenter = std::make_shared<Platform::ScriptedMessageBoxPresenter>();
    auto previous = Platform::SetMessageBoxPresenter(presenter);

    m_server.OnJson("/api/latestVersion/", R"({"BUILD":"1201"})");
    VersionChecker checker("1200");
    ASSERT_TRUE(WaitFor([&] { return BothReplied(checker); }));
    presenter->QueueAnswer(Platform::MessageBoxAnswer::Yes);
    EXPECT_EQ(checker.AskShouldUpdate(), VersionChecker::k_answerYes);
    presenter->QueueAnswer(Platform::MessageBoxAnswer::No);
    EXPECT_EQ(checker.AskShouldUpdate(), VersionChecker::k_answerNo);
    presenter->QueueAnswer(Platform::MessageBoxAnswer::Closed);
    EXPECT_EQ(checker.AskShouldUpdate(), VersionChecker::k_answerNo);
    presenter->QueueAnswer(Platform::MessageBoxAnswer::Cancel); // "No, and don't ask again"
    EXPECT_EQ(checker.AskShouldUpdate(), VersionChecker::k_answerNo);
    EXPECT_EQ(ConfigManager::GetStringVariable("rememberedPrompts"), "TessalyUpdate1201");
    EXPECT_EQ(checker.AskShouldUpdate(), VersionChecker::k_answerDefault);
    const std::vector<Platform::MessageBoxRequest> shown = presenter->GetShown();
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[0].caption, "Update Available");
    EXPECT_EQ(shown[0].text, "A new version of Tessaly is available. Would you like to install it now?");
    EXPECT_EQ(shown[0].icon, Platform::MessageBoxIcon::Information);
    // Unattended, nothing is installed.
    EXPECT_EQ(shown[0].defaultAnswer, Platform::MessageBoxAnswer::No);

    // A newer build asks again.
    m_server.OnJson("/api/latestVersion/", R"({"BUILD":"1202"})");
    VersionChecker newer("1200");
    ASSERT_TRUE(WaitFor([&] { return BothReplied(newer); }));
    presenter->QueueAnswer(Platform::MessageBoxAnswer::Yes);
    EXPECT_EQ(newer.AskShouldUpdate(), VersionChecker::k_answerYes);
    EXPECT_EQ(presenter->GetShown().size(), 5u);
    Platform::SetMessageBoxPresenter(previous);
}
