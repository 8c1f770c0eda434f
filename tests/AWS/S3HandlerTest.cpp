#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include <boost/filesystem.hpp>

#include "AWS/S3Handler.h"
#include "AwsTestKit.h"
#include "ConfigSettings/ConfigManager.h"
#include "Online/WebUtils/WebUtils.h"
#include "Support/LocalPythonServer.h"
#include "Support/LogCapture.h"

namespace fs = boost::filesystem;
using AwsTest::KeySet;
using AwsTest::WaitingCallback;

namespace
{
constexpr const char* k_bucket = "tessaly-test";
// s3rver's own account; the session token is one that s3rver ignores and the log must never show.
const KeySet k_s3Storage{"S3RVER", "S3RVER", "session-token-storage-77", "arn:aws:iam::1:role/students:user-42"};
const KeySet k_s3Machine{"AKIDMACHINE", "machine-secret-55", "session-token-machine-55", "arn:x:machine-user"};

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

std::string RandomBytes(size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = char(random() & 0xff);
    return bytes;
}

// Every file below `folder` (names only).
std::vector<std::string> Names(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class S3HandlerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_GT(m_server.Port(), 0) << "s3rver is installed by scripts/test.sh (ts_install_test_servers)";
        ASSERT_GT(m_signatures.Port(), 0) << "python3-botocore is needed (scripts/packages.txt)";
        ConfigManager::LoadConfig();
        m_user.ApplySettings();
        AwsTest::UseLocalStorage(m_signatures.Origin(), k_bucket);
        fs::remove_all(m_files);
        fs::create_directories(m_files);
    }
    void TearDown() override
    {
        boost::system::error_code error;
        fs::remove_all(m_scratch, error);
        AwsTest::ForgetLocalStorage();
    }

    // Frames until `callback` has heard `count` calls.
    bool RunUntil(S3Handler& handler, WaitingCallback& callback, size_t count)
    {
        for (int frame = 0; frame < 6000; ++frame)
        {
            handler.Update();
            if (callback.WaitFor(count, 10))
                return true;
        }
        return false;
    }
    // One transfer from queueing to its end; the completed callback's calls.
    std::vector<std::string> Upload(S3Handler& handler, const fs::path& file, const std::string& key)
    {
        WaitingCallback started, completed;
        handler.AddUploadTask(file, key, &started, &completed);
        EXPECT_TRUE(RunUntil(handler, completed, 1)) << key;
        EXPECT_EQ(started.Calls(), std::vector<std::string>{"void"});
        return completed.Calls();
    }
    std::vector<std::string> Download(S3Handler& handler, const std::string& key, const fs::path& file)
    {
        WaitingCallback completed;
        handler.AddDownloadTask(key, file, nullptr, &completed);
        EXPECT_TRUE(RunUntil(handler, completed, 1)) << key;
        return completed.Calls();
    }

    // The requests the signature proxy relayed, since the last call.
    std::vector<std::string> Relayed()
    {
        const std::vector<std::string> lines = AwsTest::RelayedRequests(m_signatures.Origin());
        std::vector<std::string> fresh(lines.begin() + std::min(m_relayed, lines.size()), lines.end());
        m_relayed = lines.size();
        return fresh;
    }

    AwsTest::SignedInUser m_user;
    size_t m_relayed = 0;
    const fs::path m_scratch = fs::temp_directory_path() / fs::unique_path("S3HandlerTest-%%%%%%");
    const fs::path m_files = m_scratch / "files";
    AwsTest::S3rver m_server{m_scratch / "store", k_bucket};
    TestSupport::LocalPythonServer m_signatures{TS_SOURCE_DIR "/tests/AWS/s3_signature_proxy.py",
                                                {"--upstream", std::to_string(m_server.Port()), "--key", "S3RVER",
                                                 "--secret", "S3RVER"}};
};
}

// Files go up and come back byte for byte, a small one in one request and one above the part size in parts; the
// listing holds the user's objects only, without the prefix; a deleted object is gone. The storage server
// checks every signature.
TEST_F(S3HandlerTest, FilesRoundTripInOneRequestOrInParts)
{
    TestSupport::LogCapture log;
    ASSERT_TRUE(m_user.LogIn(k_s3Machine, k_s3Storage, k_s3Machine, k_s3Storage));
    S3Handler handler(&m_user.users);
    handler.SetCredentials();
    EXPECT_EQ(handler.GetUserPrefix(), "user-42");

    const std::string small = RandomBytes(70000, 1);
    const std::string large = RandomBytes(size_t(12.5 * 1024 * 1024), 2); // three parts
    WriteFile(m_files / "small.bin", small);
    WriteFile(m_files / "large.tsp", large);
    EXPECT_EQ(Upload(handler, m_files / "small.bin", "user-42/small.bin"), std::vector<std::string>{"void"});
    EXPECT_EQ(Relayed(), std::vector<std::string>{"PUT /tessaly-test/user-42/small.bin"});
    EXPECT_EQ(Upload(handler, m_files / "large.tsp", "user-42/projects/large.tsp"),
              std::vector<std::string>{"void"});
    std::vector<std::string> parts = Relayed();
    ASSERT_EQ(parts.size(), 5u);
    std::sort(parts.begin() + 1, parts.end() - 1); // the parts go several at a time
    EXPECT_EQ(parts, (std::vector<std::string>{"POST /tessaly-test/user-42/projects/large.tsp?uploads=",
                                               "PUT /tessaly-test/user-42/projects/large.tsp?partNumber=1&uploadId=",
                                               "PUT /tessaly-test/user-42/projects/large.tsp?partNumber=2&uploadId=",
                                               "PUT /tessaly-test/user-42/projects/large.tsp?partNumber=3&uploadId=",
                                               "POST /tessaly-test/user-42/projects/large.tsp?uploadId="}));
    EXPECT_EQ(Upload(handler, m_files / "small.bin", "someone-else/small.bin"), std::vector<std::string>{"void"});
    EXPECT_FALSE(handler.GetIsInProgress());
    EXPECT_EQ(handler.GetProgress(), 0.0f);

    const std::map<std::string, int64_t> expected{{"projects/large.tsp", int64_t(large.size())},
                                                  {"small.bin", int64_t(small.size())}};
    EXPECT_EQ(handler.ListFiles(), expected);

    // Downloads replace what was there, keeping its mode; a new file gets the mode any new file gets.
    WriteFile(m_files / "back" / "large.tsp", "an older version");
    ::chmod((m_files / "back" / "large.tsp").c_str(), 0640);
    WriteFile(m_files / "reference.txt", "");
    EXPECT_EQ(Download(handler, "projects/large.tsp", m_files / "back" / "large.tsp"), std::vector<std::string>{"void"});
    EXPECT_EQ(Download(handler, "small.bin", m_files / "back" / "small.bin"), std::vector<std::string>{"void"});
    EXPECT_TRUE(ReadFile(m_files / "back" / "large.tsp") == large);
    EXPECT_TRUE(ReadFile(m_files / "back" / "small.bin") == small);
    EXPECT_EQ(Names(m_files / "back"), (std::vector<std::string>{"large.tsp", "small.bin"}));
    struct stat replaced{}, created{}, reference{};
    ASSERT_EQ(::stat((m_files / "back" / "large.tsp").c_str(), &replaced), 0);
    ASSERT_EQ(::stat((m_files / "back" / "small.bin").c_str(), &created), 0);
    ASSERT_EQ(::stat((m_files / "reference.txt").c_str(), &reference), 0);
    EXPECT_EQ(replaced.st_mode & 07777, 0640u);
    EXPECT_EQ(created.st_mode & 07777, reference.st_mode & 07777);

    EXPECT_TRUE(handler.DeleteS3File("small.bin"));
    EXPECT_EQ(handler.ListFiles(), (std::map<std::string, int64_t>{{"projects/large.tsp", int64_t(large.size())}}));
    // A missing object is not stored afterwards either; the service's reason is logged.
    EXPECT_EQ(Download(handler, "small.bin", m_files / "missing.bin"), std::vector<std::string>{"cancel"});
    EXPECT_FALSE(fs::exists(m_files / "missing.bin"));
    EXPECT_NE(log.Text().find("S3 transfer of missing.bin failed: The specified key does not exist."),
              std::string::npos);

    const std::string text = log.Text();
    for (const std::string& secret : {k_s3Storage.secret + "x", k_s3Storage.token, k_s3Machine.secret, k_s3Machine.token})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

// A listing of more than one page (s3rver pages at 1000 keys) is followed to its end.
TEST_F(S3HandlerTest, ListingFollowsContinuations)
{
    TestSupport::LogCapture log;
    ASSERT_TRUE(m_user.LogIn(k_s3Machine, k_s3Storage, k_s3Machine, k_s3Storage));
    const std::string command = std::string("/usr/bin/python3 " TS_SOURCE_DIR "/tests/AWS/s3_fill.py ") +
                                m_server.Url() + " " + k_bucket + " user-42/many 2150";
    ASSERT_EQ(std::system(command.c_str()), 0) << "python3-boto3 is needed (scripts/packages.txt)";
    S3Handler handler(&m_user.users);
    handler.SetCredentials();
    Relayed();
    const std::map<std::string, int64_t> files = handler.ListFiles();
    ASSERT_EQ(files.size(), 2150u) << log.Text();
    EXPECT_EQ(Relayed(), (std::vector<std::string>{"GET /tessaly-test?list-type=2&prefix=user-42/",
                                                   "GET /tessaly-test?continuation-token=&list-type=2&prefix=user-42/",
                                                   "GET /tessaly-test?continuation-token=&list-type=2&prefix=user-42/"}));
    EXPECT_EQ(files.begin()->first, "many/item-0000");
    EXPECT_EQ(files.rbegin()->first, "many/item-2149");
    EXPECT_EQ(files.at("many/item-2149"), 2149 % 7);
}

// A wrong secret (the signature does not match) and a key id the server does not know are refused: the
// transfer is tried a few times and ends cancelled, the listing is empty and the deletion false, each with the
// service's message logged but no secret.
TEST_F(S3HandlerTest, WrongKeysAreRefused)
{
    struct Case
    {
        KeySet keys;
        std::string message;
    };
    for (const Case& c : {Case{{"S3RVER", "not-the-secret-91", "session-token-storage-77", k_s3Storage.role},
                               "The request signature we calculated does not match"},
                          Case{{"AKIDUNKNOWN", "S3RVER", "session-token-storage-77", k_s3Storage.role},
                               "The AWS Access Key Id you provided does not exist in our records."}})
    {
        TestSupport::LogCapture log;
        ASSERT_TRUE(m_user.LogIn(k_s3Machine, c.keys, k_s3Machine, c.keys));
        S3Handler handler(&m_user.users);
        handler.SetCredentials();
        WriteFile(m_files / "a.bin", "abc");
        EXPECT_EQ(Upload(handler, m_files / "a.bin", "user-42/a.bin"), std::vector<std::string>{"cancel"});
        EXPECT_TRUE(handler.ListFiles().empty());
        EXPECT_FALSE(handler.DeleteS3File("a.bin"));
        const std::string text = log.Text();
        EXPECT_NE(text.find("S3 error listing files: " + c.message), std::string::npos) << text;
        EXPECT_NE(text.find("S3 error deleting a.bin: " + c.message), std::string::npos) << text;
        EXPECT_NE(text.find("S3 transfer of a.bin failed: " + c.message), std::string::npos) << text;
        // s3rver's own secret is the text of its key id, which the log may name.
        if (c.keys.secret != "S3RVER")
        {
            EXPECT_EQ(text.find(c.keys.secret), std::string::npos);
        }
        EXPECT_EQ(text.find(c.keys.token), std::string::npos);
    }
}

// A download whose server stops sending (a stalled socket) ends after the stall limit, and one whose connection
// breaks half way ends at once; either way the file that was there stays whole and no partial file is left.
TEST_F(S3HandlerTest, BrokenDownloadsLeaveTheOldFileWhole)
{
    ASSERT_TRUE(m_user.LogIn(k_s3Machine, k_s3Storage, k_s3Machine, k_s3Storage));
    ConfigManager::SetIntVariable("awsStallSeconds", 1);
    for (auto mode : {AwsTest::BrokenDownloadServer::STALL, AwsTest::BrokenDownloadServer::CLOSE})
    {
        AwsTest::BrokenDownloadServer server(mode, 4 << 20);
        ConfigManager::SetStringVariable("s3Endpoint", server.Url());
        S3Handler handler(&m_user.users);
        handler.SetCredentials();
        WriteFile(m_files / "keep" / "project.tsp", "the old project, whole");
        WaitingCallback started, completed;
        handler.AddDownloadTask("project.tsp", m_files / "keep" / "project.tsp", &started, &completed);
        ASSERT_TRUE(RunUntil(handler, completed, 1)) << mode;
        EXPECT_EQ(completed.Calls(), std::vector<std::string>{"cancel"}) << mode;
        EXPECT_EQ(started.Calls(), std::vector<std::string>{"void"}) << mode;
        // The first attempt and each retry.
        EXPECT_EQ(server.Requests(), 1 + S3Handler::k_maxRetries) << mode;
        EXPECT_EQ(ReadFile(m_files / "keep" / "project.tsp"), "the old project, whole") << mode;
        EXPECT_EQ(Names(m_files / "keep"), std::vector<std::string>{"project.tsp"}) << mode;
        EXPECT_FALSE(handler.GetIsInProgress());
    }
}

// The queue: the second of two downloads starts only after the first has ended; a waiting task is cancelled with
// both callbacks told; cancelling the running one ends it cancelled; an empty queue refuses.
TEST_F(S3HandlerTest, QueueStartsOneTransferAtATimeAndCancels)
{
    TestSupport::LogCapture log;
    ASSERT_TRUE(m_user.LogIn(k_s3Machine, k_s3Storage, k_s3Machine, k_s3Storage));
    S3Handler handler(&m_user.users);
    EXPECT_FALSE(handler.CancelTransfer("a", "b"));
    EXPECT_NE(log.Text().find("Can't cancel transfer now; no transfer is in progress."), std::string::npos);

    // Before credentials nothing starts.
    WaitingCallback firstStarted, firstDone, secondStarted, secondDone, thirdStarted, thirdDone;
    WriteFile(m_files / "one.bin", "one");
    handler.AddUploadTask(m_files / "one.bin", "user-42/one.bin", &firstStarted, &firstDone);
    handler.Update();
    EXPECT_FALSE(handler.GetIsInProgress());
    EXPECT_TRUE(firstStarted.Calls().empty());

    handler.SetCredentials();
    handler.AddDownloadTask("one.bin", m_files / "copy1.bin", &secondStarted, &secondDone);
    handler.AddDownloadTask("one.bin", m_files / "copy2.bin", &thirdStarted, &thirdDone);
    EXPECT_TRUE(handler.CancelTransfer("nothing", "matches"));
    handler.Update();
    EXPECT_TRUE(handler.GetIsInProgress());
    EXPECT_EQ(firstStarted.Calls(), std::vector<std::string>{"void"});
    // The waiting third task goes at once, both of its callbacks told.
    EXPECT_TRUE(handler.CancelTransfer("one.bin", m_files / "copy2.bin"));
    EXPECT_EQ(thirdStarted.Calls(), std::vector<std::string>{"cancel"});
    EXPECT_EQ(thirdDone.Calls(), std::vector<std::string>{"cancel"});
    ASSERT_TRUE(firstDone.WaitFor(1, 30000));
    // The second starts in the first frame after the first ended, not before.
    EXPECT_TRUE(secondStarted.Calls().empty());
    ASSERT_TRUE(RunUntil(handler, secondDone, 1));
    EXPECT_EQ(secondDone.Calls(), std::vector<std::string>{"void"});
    EXPECT_EQ(ReadFile(m_files / "copy1.bin"), "one");
    EXPECT_FALSE(fs::exists(m_files / "copy2.bin"));

    // A running transfer stopped by its two paths ends cancelled (a stalled download holds it running).
    AwsTest::BrokenDownloadServer stalled(AwsTest::BrokenDownloadServer::STALL, 4 << 20);
    ConfigManager::SetStringVariable("s3Endpoint", stalled.Url());
    WaitingCallback runningDone;
    handler.AddDownloadTask("big.bin", m_files / "big.bin", nullptr, &runningDone);
    handler.Update();
    ASSERT_TRUE(handler.GetIsInProgress());
    EXPECT_TRUE(handler.CancelTransfer("big.bin", m_files / "big.bin"));
    ASSERT_TRUE(runningDone.WaitFor(1, 30000));
    EXPECT_EQ(runningDone.Calls(), std::vector<std::string>{"cancel"});
    EXPECT_FALSE(fs::exists(m_files / "big.bin"));
}

// After SetCredentials every change of a setting uploads the configuration as <prefix>/config.xml; after
// ClearCredentials none does.
TEST_F(S3HandlerTest, SettingChangesUploadTheConfiguration)
{
    TestSupport::LogCapture log;
    ASSERT_TRUE(m_user.LogIn(k_s3Machine, k_s3Storage, k_s3Machine, k_s3Storage));
    S3Handler handler(&m_user.users);
    handler.SetCredentials();
    ConfigManager::SetIntVariable("awsRequestSeconds", 61);
    ASSERT_TRUE(handler.GetIsInProgress() || [&] {
        handler.Update();
        return handler.GetIsInProgress();
    }());
    for (int frame = 0; frame < 3000 && handler.GetIsInProgress(); ++frame)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        handler.Update();
    }
    std::map<std::string, int64_t> files = handler.ListFiles();
    ASSERT_EQ(files.count("config.xml"), 1u) << log.Text();
    EXPECT_TRUE(handler.DeleteS3File("config.xml"));

    handler.ClearCredentials();
    ConfigManager::SetIntVariable("awsRequestSeconds", 62);
    handler.SetCredentials();
    handler.Update();
    EXPECT_FALSE(handler.GetIsInProgress());
    EXPECT_TRUE(handler.ListFiles().empty());
    handler.ClearCredentials();
}
