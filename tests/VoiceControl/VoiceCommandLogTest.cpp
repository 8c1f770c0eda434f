// The command log across runs: what a run leaves on disk, and the upload at start-up against the loopback server
// of the online tests (the only confirmation is status 200).

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <json/json.h>

#include "Network/WebUtils/LoopbackServer.h"
#include "Network/WebUtils/WebUtils.h"
#include "Framework/StreamCipher.h"
#include "Support/DeepJson.h"
#include "Support/LogCapture.h"
#include "VoiceTestSupport.h"

namespace
{
using VoiceCmd::VoiceCommandManager;

constexpr const char* k_shippedKey = "vqmtrKDXH4829";

class VoiceCommandLogTest : public VoiceTest::VoiceFixture
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_server.Running());
        m_server.Control("/__reset");
        ConfigManager::SetStringVariable(VoiceCommandManager::k_serverSetting, m_server.Url());
        boost::filesystem::remove(LogPath());
        VoiceFixture::SetUp();
    }
    void TearDown() override
    {
        VoiceFixture::TearDown();
        ConfigManager::SetStringVariable(VoiceCommandManager::k_serverSetting, "");
    }

    static boost::filesystem::path LogPath()
    {
        return QV::FileSystem::GetAbsolutePath(VoiceCommandManager::k_logPath, QV::Location::ProgramData);
    }
    static std::string Decipher(std::string bytes, const char* key = k_shippedKey)
    {
        StreamCipher::CryptWithKey(bytes.data(), bytes.size(), key);
        return bytes;
    }
    // The log file deciphered; empty when there is none.
    static std::string ReadLog(const char* key = k_shippedKey)
    {
        std::ifstream file(LogPath().string(), std::ios::binary);
        std::stringstream bytes;
        bytes << file.rdbuf();
        return Decipher(bytes.str(), key);
    }
    // A log file left by an earlier run: `text` enciphered with `key`; a new Core then starts from it.
    void StartFromLog(const std::string& text, const char* key = k_shippedKey)
    {
        m_recorder.reset();
        m_core.reset();
        boost::filesystem::create_directories(LogPath().parent_path());
        std::ofstream(LogPath().string(), std::ios::binary) << Decipher(text, key);
        MakeCore();
    }
    // The bodies posted to the log's route so far, once `count` have arrived (or after 10 s).
    std::vector<std::string> Posts(size_t count)
    {
        std::vector<std::string> bodies;
        for (int wait = 0; wait < 1000; ++wait)
        {
            Json::Value posts;
            std::istringstream(m_server.Control("/__posts")) >> posts;
            bodies.clear();
            for (const Json::Value& post : posts)
            {
                EXPECT_EQ(post["path"].asString(), "/serverApp/logVoiceCommands/");
                bodies.push_back(post["body"].asString());
            }
            if (bodies.size() >= count)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return bodies;
    }
    // Once the web service has nothing queued or running and every callback has returned (or after 10 s).
    static bool WaitUntilAnswered()
    {
        for (int wait = 0; wait < 1000 && !WebUtils::Service::GetInstance().Finished(); ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return WebUtils::Service::GetInstance().Finished();
    }
    static bool WaitUntilGone(const boost::filesystem::path& path)
    {
        for (int wait = 0; wait < 1000 && boost::filesystem::exists(path); ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return !boost::filesystem::exists(path);
    }

    static inline const std::string k_oneEntry = "{\n   \"ValidVoiceCommands\" : [ \"show labels\" ]\n}\n";
    LoopbackTest::LoopbackServer m_server{{"service"}};
};

TEST_F(VoiceCommandLogTest, ASilentRunWritesNothingAndSendsNothing)
{
    MakeCore();
    EXPECT_FALSE(boost::filesystem::exists(LogPath()));
    EXPECT_TRUE(Posts(0).empty());
}

TEST_F(VoiceCommandLogTest, TheFirstRunLeavesItsSentencesStyledEncipheredAndPrivate)
{
    // No server: the next start, which would send the file and delete it when confirmed, keeps it to be read.
    ConfigManager::SetStringVariable(VoiceCommandManager::k_serverSetting, "");
    Say("show labels");
    MakeCore();
    EXPECT_EQ(ReadLog(), k_oneEntry);
    // Enciphered: the plain text is not in the file, and nothing but the text is.
    EXPECT_EQ(boost::filesystem::file_size(LogPath()), k_oneEntry.size());
    EXPECT_EQ(ReadLog("another key").find("ValidVoiceCommands"), std::string::npos);
    struct stat status {};
    ASSERT_EQ(::stat(LogPath().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_FALSE(boost::filesystem::exists(LogPath().string() + ".tmp"));
}

TEST_F(VoiceCommandLogTest, UnrecognisedSentencesAreStoredTrimmedAndRecognisedOnesAsHandedIn)
{
    ConfigManager::SetStringVariable(VoiceCommandManager::k_serverSetting, "");
    Say("  hello there ");
    Say(" celebrate ");
    Say("what now");
    MakeCore();
    EXPECT_EQ(ReadLog(), "{\n   \"InvalidVoiceCommands\" : [ \"hello there\", \"what now\" ],\n"
                         "   \"ValidVoiceCommands\" : [ \" celebrate \" ]\n}\n");
    // No server set: nothing is sent and the next run adds to the file.
    Say("reset the room");
    MakeCore();
    EXPECT_TRUE(Posts(0).empty());
    EXPECT_EQ(ReadLog(), "{\n   \"InvalidVoiceCommands\" : [ \"hello there\", \"what now\" ],\n"
                         "   \"ValidVoiceCommands\" : [ \" celebrate \", \"reset the room\" ]\n}\n");
}

TEST_F(VoiceCommandLogTest, AConfirmedUploadDeletesTheFileAndAnIdleRunWritesNoNewOne)
{
    StartFromLog(k_oneEntry);
    EXPECT_EQ(Posts(1), (std::vector<std::string>{k_oneEntry}));
    EXPECT_TRUE(WaitUntilGone(LogPath()));
    MakeCore();
    EXPECT_FALSE(boost::filesystem::exists(LogPath()));
    EXPECT_EQ(Posts(1).size(), 1u);
}

TEST_F(VoiceCommandLogTest, AfterAConfirmedUploadTheFileHoldsOnlyTheRunsSentences)
{
    StartFromLog(k_oneEntry);
    ASSERT_TRUE(WaitUntilGone(LogPath()));
    Say("hide the room");
    // The next start sends the file again; refused, it stays to be read (a confirmation would delete it).
    m_server.Fault("/serverApp/logVoiceCommands/", "500", 1);
    MakeCore();
    EXPECT_EQ(ReadLog(), "{\n   \"ValidVoiceCommands\" : [ \"hide the room\" ]\n}\n");
}

TEST_F(VoiceCommandLogTest, AnyOtherAnswerKeepsTheFileAndTheNextStartSendsOldAndNewTogether)
{
    for (const char* status : {"201", "500"})
    {
        SCOPED_TRACE(status);
        m_server.Control("/__reset");
        m_server.Fault("/serverApp/logVoiceCommands/", status, 1);
        StartFromLog(k_oneEntry);
        ASSERT_EQ(Posts(1).size(), 1u);
        // The answer has been taken once the post's callback has returned.
        ASSERT_TRUE(WaitUntilAnswered());
        EXPECT_TRUE(boost::filesystem::exists(LogPath()));
        Say("toggle tracks");
        MakeCore();
        const std::string both = "{\n   \"ValidVoiceCommands\" : [ \"show labels\", \"toggle tracks\" ]\n}\n";
        const std::vector<std::string> posts = Posts(2);
        ASSERT_EQ(posts.size(), 2u);
        EXPECT_EQ(posts[1], both);
        EXPECT_TRUE(WaitUntilGone(LogPath()));
        boost::filesystem::remove(LogPath());
    }
}

// An answer without end stops at the bound of a reply and says so; the file stays for the next start.
TEST_F(VoiceCommandLogTest, AnEndlessAnswerStopsAtTheBoundAndKeepsTheFile)
{
    m_server.Fault("/serverApp/logVoiceCommands/", "endless", 1);
    TestSupport::LogLines log;
    StartFromLog(k_oneEntry);
    ASSERT_EQ(Posts(1).size(), 1u);
    const std::string line = "Request to " + m_server.Url("/serverApp/logVoiceCommands/") +
                             " failed: body larger than " + std::to_string(WebUtils::k_maxJsonReplyBytes) + " bytes";
    for (int wait = 0; wait < 1000 && log.Text().find(line) == std::string::npos; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NE(log.Text().find(line), std::string::npos) << log.Text();
    Json::Value streamed;
    std::istringstream(m_server.Control("/__streamed")) >> streamed;
    EXPECT_LT(streamed["bytes"].asUInt64(), WebUtils::k_maxJsonReplyBytes + LoopbackTest::SocketSlackBytes());
    EXPECT_EQ(ReadLog(), k_oneEntry);
}

TEST_F(VoiceCommandLogTest, AConfirmationArrivingAfterShutDownDeletesNothing)
{
    // The answer comes 0.3 s late; the run ends before it with a new sentence, so the file then holds more than
    // was delivered.
    m_server.Fault("/serverApp/logVoiceCommands/", "slow", 1);
    StartFromLog(k_oneEntry);
    Say("toggle tracks");
    m_recorder.reset();
    m_core.reset();
    ASSERT_EQ(Posts(1).size(), 1u);
    // The late answer's callback has returned.
    ASSERT_TRUE(WaitUntilAnswered());
    EXPECT_EQ(ReadLog(), "{\n   \"ValidVoiceCommands\" : [ \"show labels\", \"toggle tracks\" ]\n}\n");
}

TEST_F(VoiceCommandLogTest, AFileOfAnotherKeyOrNotAnObjectIsReportedAndReplaced)
{
    struct Case
    {
        const char* what;
        std::string text;
        const char* key;
    };
    const Case cases[] = {
        {"another key", k_oneEntry, "another key"},
        {"a list", "[ \"show labels\" ]\n", k_shippedKey},
        {"nested 2000 deep", "{\"ValidVoiceCommands\": " + TestSupport::DeepJsonArrays() + "}", k_shippedKey},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        TestSupport::LogCapture log;
        StartFromLog(c.text, c.key);
        EXPECT_NE(log.Text().find("Failed to parse log file: "), std::string::npos) << log.Text();
        EXPECT_NE(log.Text().find("Any existing log data has been lost"), std::string::npos) << log.Text();
        // Nothing worth sending was read.
        EXPECT_TRUE(Posts(0).empty());
        // The next run keeps its file (no server): the damaged one was replaced by this run's sentences.
        ConfigManager::SetStringVariable(VoiceCommandManager::k_serverSetting, "");
        Say("celebrate");
        MakeCore();
        EXPECT_EQ(ReadLog(), "{\n   \"ValidVoiceCommands\" : [ \"celebrate\" ]\n}\n");
        ConfigManager::SetStringVariable(VoiceCommandManager::k_serverSetting, m_server.Url());
        boost::filesystem::remove(LogPath());
    }
}
}  // namespace
