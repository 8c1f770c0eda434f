#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include <boost/filesystem.hpp>

#include "Online/AWS/S3Handler.h"
#include "AwsTestKit.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Network/WebUtils/WebUtils.h"
#include "Framework/FileSystem/QVFileSystem.h"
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

// A signed-in user, a folder of files and the transfer helpers; the storage is the derived fixture's.
class S3HandlerFixture : public testing::Test
{
protected:
    void SetUp() override
    {
        ConfigManager::LoadConfig();
        m_user.ApplySettings();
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

    AwsTest::SignedInUser m_user;
    const fs::path m_scratch = fs::temp_directory_path() / fs::unique_path("S3HandlerTest-%%%%%%");
    const fs::path m_files = m_scratch / "files";
};

// The storage is s3rver, behind a proxy that checks every signature.
class S3HandlerTest : public S3HandlerFixture
{
protected:
    void SetUp() override
    {
        ASSERT_GT(m_server.Port(), 0) << "s3rver is installed by scripts/test.sh (ts_install_test_servers)";
        ASSERT_GT(m_signatures.Port(), 0) << "python3-botocore is needed (scripts/packages.txt)";
        S3HandlerFixture::SetUp();
        AwsTest::UseLocalStorage(m_signatures.Origin(), k_bucket);
    }

    // The requests the signature proxy relayed, since the last call.
    std::vector<std::string> Relayed()
    {
        const std::vector<std::string> lines = AwsTest::RelayedRequests(m_signatures.Origin());
        std::vector<std::string> fresh(lines.begin() + std::min(m_relayed, lines.size()), lines.end());
        m_relayed = lines.size();
        return fresh;
    }

    size_t m_relayed = 0;
    AwsTest::S3rver m_server{m_scratch / "store", k_bucket};
    TestSupport::LocalPythonServer m_signatures{TS_SOURCE_DIR "/tests/Online/AWS/s3_signature_proxy.py",
                                                {"--upstream", std::to_string(m_server.Port()), "--key", "S3RVER",
                                                 "--secret", "S3RVER"}};
};

// The storage is a server whose every answer the test scripts (it checks no signature): answers that s3rver
// never gives, as a broken or hostile service might.
class S3HandlerAnswersTest : public S3HandlerFixture
{
protected:
    void SetUp() override
    {
        S3HandlerFixture::SetUp();
        AwsTest::UseLocalStorage(m_store.Url(), k_bucket);
        ASSERT_TRUE(m_user.LogIn(k_s3Machine, k_s3Storage, k_s3Machine, k_s3Storage));
    }
    // The limits some of these tests lower are kept in the configuration file, which a later test loads.
    void TearDown() override
    {
        ConfigManager::SetIntVariable("s3MaxDownloadMiB", 65536);
        ConfigManager::SetIntVariable("s3TransferSeconds", 86400);
        S3HandlerFixture::TearDown();
    }

    // The requests for the user's object `name`.
    std::vector<OnlineTest::SeenRequest> RequestsFor(const std::string& name) const
    {
        std::vector<OnlineTest::SeenRequest> found;
        for (const OnlineTest::SeenRequest& request : m_store.Seen())
            if (request.path == std::string("/") + k_bucket + "/user-42/" + name)
                found.push_back(request);
        return found;
    }

    OnlineTest::TestServer m_store;
};

// An error answer of the storage service.
std::string ServiceError(const std::string& code, const std::string& message)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>" + code + "</Code><Message>" + message +
           "</Message><RequestId>4442587FB7D0A2F9</RequestId></Error>";
}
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
    const std::string command = std::string("/usr/bin/python3 " TS_SOURCE_DIR "/tests/Online/AWS/s3_fill.py ") +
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

// [SECTION] Answers s3rver never gives

// A reply without a length of its own (sent in chunks, without end) stops where the object's listed size ends, or
// at s3MaxDownloadMiB for an object the last listing did not name; a reply announcing more than the cap is refused
// before its body. Each fails once (the same request would meet the same body again) and the old file stays whole.
// A reply that announces its length is taken whole at that length, also when the object grew after the listing.
TEST_F(S3HandlerAnswersTest, DownloadsStopAtTheListedSizeOrTheCap)
{
    ConfigManager::SetIntVariable("s3MaxDownloadMiB", 4);
    m_store.On(std::string("/") + k_bucket,
               {200,
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ListBucketResult><Name>tessaly-test</Name><Prefix>user-42/"
                "</Prefix><KeyCount>2</KeyCount><IsTruncated>false</IsTruncated><Contents><Key>user-42/listed.bin</Key>"
                "<Size>1000</Size></Contents><Contents><Key>user-42/grown.bin</Key><Size>1000</Size></Contents>"
                "</ListBucketResult>",
                "application/xml"});
    const std::string user = std::string("/") + k_bucket + "/user-42/";
    m_store.On(user + "listed.bin", {200, "", "application/octet-stream", OnlineTest::Answer::ENDLESS});
    m_store.On(user + "unlisted.bin", {200, "", "application/octet-stream", OnlineTest::Answer::ENDLESS});
    m_store.On(user + "announced.bin", {200, "", "application/octet-stream", OnlineTest::Answer::ANNOUNCED});
    m_store.On(user + "grown.bin", {200, std::string(2000, 'g'), "application/octet-stream"});
    S3Handler handler(&m_user.users);
    handler.SetCredentials();
    ASSERT_EQ(handler.ListFiles().size(), 2u);

    const struct
    {
        const char* name;
        const char* cause;
    } cases[] = {
        {"listed.bin", "body larger than 1000 bytes"},
        {"unlisted.bin", "body larger than 4194304 bytes"},
        {"announced.bin", "body larger than 4194304 bytes"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const fs::path folder = m_files / fs::path(c.name).stem();
        WriteFile(folder / c.name, "the old file, whole");
        const uint64_t streamed = m_store.StreamedBytes();
        TestSupport::LogCapture log;
        EXPECT_EQ(Download(handler, c.name, folder / c.name), std::vector<std::string>{"cancel"});
        EXPECT_EQ(ReadFile(folder / c.name), "the old file, whole");
        EXPECT_EQ(Names(folder), std::vector<std::string>{c.name});
        EXPECT_EQ(RequestsFor(c.name).size(), 1u);
        EXPECT_NE(log.Text().find(std::string("S3 transfer of ") + c.name + " failed: " + c.cause), std::string::npos)
            << log.Text();
        EXPECT_LT(m_store.StreamedBytes() - streamed, (uint64_t(4) << 20) + LoopbackTest::SocketSlackBytes());
    }
    EXPECT_EQ(Download(handler, "grown.bin", m_files / "grown.bin"), std::vector<std::string>{"void"});
    EXPECT_EQ(ReadFile(m_files / "grown.bin"), std::string(2000, 'g'));
}

// A refusal that asks for a pause ("Retry-After") is tried again after that pause when the transfer's deadline
// leaves room for it (a cancel ends the wait), and not at all when the pause would end past the deadline.
TEST_F(S3HandlerAnswersTest, APauseTheServiceAsksForIsWaitedForWithinTheDeadline)
{
    const std::string user = std::string("/") + k_bucket + "/user-42/";
    m_store.On(user, {200, "the new file", "application/octet-stream"});
    const auto busy = [](const std::string& pause) {
        OnlineTest::Answer answer{503, ServiceError("SlowDown", "Please reduce your request rate."), "application/xml"};
        answer.headers = {{"Retry-After", pause}};
        return std::vector<OnlineTest::Answer>{answer};
    };

    // Past the deadline: the first refusal is the end.
    {
        ConfigManager::SetIntVariable("s3TransferSeconds", 60);
        m_store.OnNext(user + "far.bin", busy("120"));
        S3Handler handler(&m_user.users);
        handler.SetCredentials();
        TestSupport::LogCapture log;
        EXPECT_EQ(Download(handler, "far.bin", m_files / "far.bin"), std::vector<std::string>{"cancel"});
        EXPECT_EQ(RequestsFor("far.bin").size(), 1u);
        EXPECT_NE(log.Text().find("S3 transfer of far.bin failed: Please reduce your request rate."), std::string::npos);
        EXPECT_NE(log.Text().find("S3 transfer of far.bin is not tried again: the service asks to wait 120 s, past the "
                                  "transfer's deadline"),
                  std::string::npos)
            << log.Text();
        EXPECT_FALSE(fs::exists(m_files / "far.bin"));
    }

    // Within it: the handler waits for the pause, sending nothing meanwhile, until the transfer is cancelled.
    {
        ConfigManager::SetIntVariable("s3TransferSeconds", 3600);
        m_store.OnNext(user + "later.bin", busy("120"));
        S3Handler handler(&m_user.users);
        handler.SetCredentials();
        TestSupport::LogCapture log;
        std::atomic<bool> waiting{false};
        log.OnMessage([&](const std::string& message) {
            if (message.find("S3 transfer of later.bin: the service asks to wait 120 s before the next attempt") !=
                std::string::npos)
                waiting.store(true);
        });
        WaitingCallback completed;
        handler.AddDownloadTask("later.bin", m_files / "later.bin", nullptr, &completed);
        for (int frame = 0; frame < 6000 && !waiting.load(); ++frame)
        {
            handler.Update();
            completed.WaitFor(1, 10);
        }
        ASSERT_TRUE(waiting.load()) << log.Text();
        EXPECT_TRUE(completed.Calls().empty());
        EXPECT_TRUE(handler.GetIsInProgress());
        EXPECT_EQ(RequestsFor("later.bin").size(), 1u);
        EXPECT_TRUE(handler.CancelTransfer("later.bin", m_files / "later.bin"));
        ASSERT_TRUE(completed.WaitFor(1, 30000));
        EXPECT_EQ(completed.Calls(), std::vector<std::string>{"cancel"});
        EXPECT_EQ(RequestsFor("later.bin").size(), 1u);
    }

    // A short pause, as seconds or as a date: the next attempt takes the file.
    for (const std::string& pause : {std::string("1"), std::string("Thu, 01 Jan 1970 00:00:00 GMT")})
    {
        SCOPED_TRACE(pause);
        m_store.OnNext(user + "soon.bin", busy(pause));
        S3Handler handler(&m_user.users);
        handler.SetCredentials();
        const size_t before = RequestsFor("soon.bin").size();
        EXPECT_EQ(Download(handler, "soon.bin", m_files / "soon.bin"), std::vector<std::string>{"void"});
        EXPECT_EQ(RequestsFor("soon.bin").size(), before + 2);
        EXPECT_EQ(ReadFile(m_files / "soon.bin"), "the new file");
    }
}

// A multipart upload is done only when the service's completion names the assembled object by its ETag: a
// completion without one (or with an empty one) is a failure, and the parts are discarded (the upload aborted).
TEST_F(S3HandlerAnswersTest, AMultipartUploadIsDoneOnlyWithTheObjectsETag)
{
    const std::string path = std::string("/") + k_bucket + "/user-42/large.bin";
    WriteFile(m_files / "large.bin", RandomBytes(size_t(6) << 20, 3)); // two parts
    const struct
    {
        const char* etag;
        std::vector<std::string> completed;
    } cases[] = {
        {nullptr, {"cancel"}},
        {"<ETag></ETag>", {"cancel"}},
        {"<ETag>\"\"</ETag>", {"cancel"}},
        {"<ETag>\"3858f62230ac3c915f300c664312c11f-2\"</ETag>", {"void"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.etag ? c.etag : "no ETag");
        const std::string result = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CompleteMultipartUploadResult>"
                                               "<Location>http://127.0.0.1/tessaly-test/user-42/large.bin</Location>"
                                               "<Bucket>tessaly-test</Bucket><Key>user-42/large.bin</Key>") +
                                   (c.etag ? c.etag : "") + "</CompleteMultipartUploadResult>";
        m_store.OnRequest(path, [result](const OnlineTest::SeenRequest& request) {
            if (request.method == "POST" && request.query == "uploads=")
                return OnlineTest::Answer{200,
                                          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<InitiateMultipartUploadResult>"
                                          "<Bucket>tessaly-test</Bucket><Key>user-42/large.bin</Key><UploadId>up-1"
                                          "</UploadId></InitiateMultipartUploadResult>",
                                          "application/xml"};
            if (request.method == "PUT")
            {
                OnlineTest::Answer part{200, "", "application/xml"};
                part.headers = {{"ETag", "\"part-" + request.query.substr(0, request.query.find('&')) + "\""}};
                return part;
            }
            if (request.method == "POST")
                return OnlineTest::Answer{200, result, "application/xml"};
            return OnlineTest::Answer{204, ""};
        });
        const size_t before = RequestsFor("large.bin").size();
        S3Handler handler(&m_user.users);
        handler.SetCredentials();
        TestSupport::LogCapture log;
        EXPECT_EQ(Upload(handler, m_files / "large.bin", "user-42/large.bin"), c.completed);
        std::vector<std::string> aborts;
        const std::vector<OnlineTest::SeenRequest> seen = RequestsFor("large.bin");
        for (size_t i = before; i < seen.size(); ++i)
            if (seen[i].method == "DELETE")
                aborts.push_back(seen[i].query);
        if (c.completed == std::vector<std::string>{"void"})
        {
            EXPECT_TRUE(aborts.empty());
        }
        else
        {
            // The first attempt and each retry, each aborted.
            EXPECT_EQ(aborts, std::vector<std::string>(1 + S3Handler::k_maxRetries, "uploadId=up-1"));
            EXPECT_NE(log.Text().find("S3 transfer of large.bin failed: the service did not complete the upload"),
                      std::string::npos)
                << log.Text();
        }
    }
}

// Each change of a setting uploads the configuration as it was at that change, from a copy of its own that only its
// owner can read and that is gone once its upload has ended: a later change does not rewrite what an earlier upload
// sends.
TEST_F(S3HandlerAnswersTest, EachConfigurationUploadSendsTheCopyMadeAtItsChange)
{
    const std::string path = std::string("/") + k_bucket + "/user-42/config.xml";
    m_store.On(path, {200, ""});
    const fs::path folder = QV::FileSystem::GetAbsolutePath("config.xml", QV::Location::LocalAppData).parent_path();
    const auto copies = [&] {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().filename().string().rfind("config-upload-", 0) == 0)
                found.push_back(entry.path());
        return found;
    };
    ASSERT_TRUE(copies().empty());
    S3Handler handler(&m_user.users);
    handler.SetCredentials();
    ConfigManager::SetIntVariable("skyboxID", 3);
    ConfigManager::SetIntVariable("skyboxID", 5);
    const std::vector<fs::path> waiting = copies();
    ASSERT_EQ(waiting.size(), 2u);
    for (const fs::path& copy : waiting)
    {
        struct stat info{};
        ASSERT_EQ(::stat(copy.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u) << copy;
    }

    const auto puts = [&] {
        std::vector<std::string> bodies;
        for (const OnlineTest::SeenRequest& request : m_store.Seen())
            if (request.method == "PUT" && request.path == path)
                bodies.push_back(request.body);
        return bodies;
    };
    for (int frame = 0; frame < 6000 && (puts().size() < 2 || handler.GetIsInProgress() || !copies().empty()); ++frame)
    {
        handler.Update();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::vector<std::string> sent = puts();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(sent[0].find("<int name=\"skyboxID\" value=\"3\" />"), std::string::npos);
    EXPECT_NE(sent[1].find("<int name=\"skyboxID\" value=\"5\" />"), std::string::npos);
    EXPECT_TRUE(copies().empty());
    handler.ClearCredentials();
    ConfigManager::SetIntVariable("skyboxID", 0);
}
