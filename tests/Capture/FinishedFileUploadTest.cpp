// Finished narrations and videos go to the user's cloud storage by their file names alone: the keys of each
// account case, and the uploads themselves through the storage client against s3rver (behind the proxy that
// checks every signature), with the size cap and the secrets kept out of the log.

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "Online/AWS/S3Handler.h"
#include "App/FinishedFileUploads.h"
#include "AwsTestKit.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Network/WebUtils/WebUtils.h"
#include "Support/LocalPythonServer.h"
#include "Support/LogCapture.h"

namespace fs = boost::filesystem;
using FinishedFileUploads::Account;

namespace
{
TEST(FinishedFileUploadKeysTest, KeysFollowTheAccountAndCarryTheFileNameAlone)
{
    const Account user{true, true, false, "user-42", "", ""};
    const Account admin{true, true, false, "user-42", "admin-7", ""};
    const Account classToo{true, true, true, "user-42", "admin-7", "CLASS9"};
    const Account classOnly{true, false, true, "user-42", "", "CLASS9"};
    const Account loggedOut{false, true, true, "user-42", "admin-7", "CLASS9"};
    const Account noPrefix{true, true, true, "", "admin-7", "CLASS9"};
    const Account noClassCode{true, true, true, "user-42", "", ""};
    struct Case
    {
        const char* what;
        std::string name;
        Account account;
        std::vector<std::string> keys;
    };
    const std::vector<Case> cases{
        {"own folder", "Tour.tsn", user, {"user-42/Tour.tsn"}},
        {"administrator first", "Tour.tsn", admin, {"admin-7/user-42/Tour.tsn"}},
        {"and the class's", "Tour2.mp4", classToo, {"admin-7/user-42/Tour2.mp4", "CLASS9/user-42/Tour2.mp4"}},
        {"without the binding only the class's", "Tour.mp4", classOnly, {"CLASS9/user-42/Tour.mp4"}},
        {"signed out", "Tour.tsn", loggedOut, {}},
        {"no folder of the user", "Tour.tsn", noPrefix, {}},
        {"a class without a code", "Tour.tsn", noClassCode, {"user-42/Tour.tsn"}},
        {"no name", "", classToo, {}},
        {"a folder's name", "..", classToo, {}},
        {"a path", "Videos/Tour.mp4", classToo, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FinishedFileUploads::Keys(c.name, c.account), c.keys) << c.what;
}

constexpr const char* k_bucket = "tessaly-finished";
const AwsTest::KeySet k_storage{"S3RVER", "S3RVER", "session-token-finished-31", "arn:aws:iam::1:role/x:user-42"};
const AwsTest::KeySet k_machine{"AKIDMACHINE", "machine-secret-31", "session-token-machine-31", "arn:x:machine"};

void WriteFile(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path.string(), std::ios::binary) << bytes;
}

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path.string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class FinishedFileUploadTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_GT(m_server.Port(), 0) << "s3rver is installed by scripts/test.sh (ts_install_test_servers)";
        ASSERT_GT(m_signatures.Port(), 0) << "python3-botocore is needed (scripts/packages.txt)";
        ConfigManager::LoadConfig();
        m_user.ApplySettings();
        AwsTest::UseLocalStorage(m_signatures.Origin(), k_bucket);
    }
    void TearDown() override
    {
        boost::system::error_code error;
        fs::remove_all(m_scratch, error);
        AwsTest::ForgetLocalStorage();
    }

    // Frames of the storage client until `count` requests went through the proxy and nothing is left to send.
    std::vector<std::string> RunUntilRelayed(S3Handler& storage, size_t count)
    {
        std::vector<std::string> relayed;
        for (int frame = 0; frame < 3000; ++frame)
        {
            storage.Update();
            relayed = AwsTest::RelayedRequests(m_signatures.Origin());
            if (relayed.size() >= count && !storage.GetIsInProgress())
                break;
        }
        return relayed;
    }
    // The bytes s3rver keeps for `key` of the bucket.
    std::string Stored(const std::string& key)
    {
        const fs::path folder = m_scratch / "store" / k_bucket / fs::path(key).parent_path();
        if (!fs::is_directory(folder))
            return "<no folder>";
        for (const auto& entry : fs::directory_iterator(folder))
        {
            const std::string name = entry.path().filename().string();
            if (name.rfind(fs::path(key).filename().string(), 0) == 0 && name.find("._S3rver_object") != std::string::npos &&
                name.find("metadata") == std::string::npos && name.find("md5") == std::string::npos)
                return ReadFile(entry.path());
        }
        return "<no object>";
    }

    AwsTest::SignedInUser m_user;
    const fs::path m_scratch = fs::temp_directory_path() / fs::unique_path("FinishedFileUploadTest-%%%%%%");
    AwsTest::S3rver m_server{m_scratch / "store", k_bucket};
    TestSupport::LocalPythonServer m_signatures{TS_SOURCE_DIR "/tests/Online/AWS/s3_signature_proxy.py",
                                                {"--upstream", std::to_string(m_server.Port()), "--key", "S3RVER",
                                                 "--secret", "S3RVER"}};
};

// A saved narration and a finished video of a signed-in teacher whose machine joined a class: each goes to the
// administrator's folder of the user and to the class's, under its file name; nothing of the local folders and
// no secret reaches a key or the log.
TEST_F(FinishedFileUploadTest, NarrationsAndVideosGoUpUnderTheirNamesIntoEachFolderTheAccountAllows)
{
    TestSupport::LogCapture log;
    ASSERT_TRUE(m_user.LogIn(k_machine, k_storage, k_machine, k_storage));
    S3Handler storage(&m_user.users);
    storage.SetCredentials();
    Account account;
    account.loggedIn = m_user.users.IsLoggedIn();
    account.adminId = m_user.users.GetAdminID();
    account.userPrefix = storage.GetUserPrefix();
    account.autoBind = true;
    account.joinedClass = true;
    account.classCode = "CLASS9";
    ASSERT_EQ(account.userPrefix, "user-42");
    ASSERT_EQ(account.adminId, "admin-7");

    const fs::path home = m_scratch / "home" / "ada";
    const fs::path narration = home / ".local" / "share" / "Tessaly" / "narration" / "Tour.tsn";
    const fs::path video = home / "Videos" / "Tessaly" / "Tour2.mp4";
    WriteFile(narration, std::string("TSN narration bytes\0\1\2", 22));
    WriteFile(video, std::string(70000, 'v'));
    EXPECT_EQ(FinishedFileUploads::Queue(storage, narration, account), 2u);
    EXPECT_EQ(FinishedFileUploads::Queue(storage, video, account), 2u);
    const std::vector<std::string> relayed = RunUntilRelayed(storage, 4);
    const std::set<std::string> puts(relayed.begin(), relayed.end());
    EXPECT_EQ(puts, (std::set<std::string>{"PUT /tessaly-finished/admin-7/user-42/Tour.tsn",
                                           "PUT /tessaly-finished/CLASS9/user-42/Tour.tsn",
                                           "PUT /tessaly-finished/admin-7/user-42/Tour2.mp4",
                                           "PUT /tessaly-finished/CLASS9/user-42/Tour2.mp4"}));
    EXPECT_EQ(Stored("CLASS9/user-42/Tour.tsn"), ReadFile(narration));
    EXPECT_EQ(Stored("admin-7/user-42/Tour2.mp4"), ReadFile(video));

    const std::string text = log.Text();
    for (const std::string& secret : {k_storage.secret, k_storage.token, k_machine.secret, k_machine.token,
                                      std::string("user-token-1")})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    EXPECT_EQ(text.find(home.string()), std::string::npos);
}

// What is no file, or more than an upload may take, is not queued (and said so); a plain-http storage that is not
// a local test server never gets a request, so no credentials leave over it.
TEST_F(FinishedFileUploadTest, FilesThatAreNoneOrTooLargeAndPlainStoragesAreRefused)
{
    TestSupport::LogCapture log;
    ASSERT_TRUE(m_user.LogIn(k_machine, k_storage, k_machine, k_storage));
    S3Handler storage(&m_user.users);
    storage.SetCredentials();
    const Account account{true, true, false, storage.GetUserPrefix(), "", ""};
    const fs::path large = m_scratch / "large.mp4";
    WriteFile(large, std::string(101, 'x'));
    fs::create_directories(m_scratch / "folder.mp4");
    EXPECT_EQ(FinishedFileUploads::Queue(storage, large, account, 100), 0u);
    EXPECT_EQ(FinishedFileUploads::Queue(storage, m_scratch / "folder.mp4", account), 0u);
    EXPECT_EQ(FinishedFileUploads::Queue(storage, m_scratch / "missing.mp4", account), 0u);
    EXPECT_NE(log.Text().find("\"large.mp4\" is not uploaded: 101 bytes is more than the 100"), std::string::npos);
    EXPECT_NE(log.Text().find("\"folder.mp4\" is not uploaded: it is no file"), std::string::npos);

    // Over plain http to another host than this one the storage client sends nothing.
    ConfigManager::SetBoolVariable("awsLoopbackHttp", false);
    EXPECT_EQ(FinishedFileUploads::Queue(storage, large, account, 1000), 1u);
    for (int frame = 0; frame < 50; ++frame)
        storage.Update();
    EXPECT_TRUE(AwsTest::RelayedRequests(m_signatures.Origin()).empty());
}
} // namespace
