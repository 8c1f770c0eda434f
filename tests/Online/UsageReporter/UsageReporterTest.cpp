#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <thread>

#include <gtest/gtest.h>
#include <json/json.h>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Online/OnlineTestServer.h"
#include "Network/WebUtils/LoopbackServer.h"
#include "Network/WebUtils/WebUtils.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/StreamCipher.h"
#include "Support/DeepJson.h"
#include "Support/LogCapture.h"
#include "Online/UsageReporter/UsageReporter.h"

namespace fs = boost::filesystem;
using OnlineTest::TestServer;

namespace
{
const fs::path s_home = LoopbackTest::UseScratchHome();

fs::path LogPath()
{
    return QV::FileSystem::GetAbsolutePath(UsageReporter::k_logFileName, QV::Location::ProgramData);
}

std::string Crypt(std::string text, const std::string& key)
{
    StreamCipher::CryptWithKey(text.data(), text.size(), key.c_str());
    return text;
}

// The log file deciphered with the key of the settings; empty when there is no file.
std::string ReadLog()
{
    std::ifstream in(LogPath().string(), std::ios::binary);
    if (!in)
        return std::string();
    return Crypt(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
                 ConfigManager::GetStringVariable("usageLogKey"));
}

Json::Value ReadLogJson()
{
    Json::Value value;
    Json::Reader().parse(ReadLog(), value, false);
    return value;
}

void WriteLog(const std::string& plain, const std::string& key)
{
    fs::create_directories(LogPath().parent_path());
    std::ofstream(LogPath().string(), std::ios::binary) << Crypt(plain, key);
}

// A log of two earlier sessions, as an earlier run left it.
std::string TwoEarlierSessions()
{
    Json::Value log;
    for (int i = 0; i < 2; ++i)
    {
        Json::Value session;
        session["build"] = 1000 + i;
        session["events"]["opened"] = 3 + i;
        session["logtimes"]["ruler"] = 1.5 * (i + 1);
        session["runtime"] = 60.0 * (i + 1);
        session["timestamp"] = "2024-03-0" + std::to_string(i + 1) + "T10:00:00Z";
        log["sessions"].append(session);
    }
    return Json::StyledWriter().write(log);
}

// Waits until `done` holds, at most a minute (a bound for a hung exchange only: on a loaded machine the request
// service's worker may take seconds to be scheduled).
template<class Condition> bool WaitFor(Condition done)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class UsageReporterTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ConfigManager::SetStringVariable("serviceEndpointUrl", m_server.Url("/svc"));
        boost::system::error_code error;
        fs::remove(LogPath(), error);
    }

    TestServer m_server;
};
}

// A reply without end, or one that trickles on, ends the upload at its bound or its deadline and says which; the
// sessions stay for the next start.
TEST_F(UsageReporterTest, UploadRepliesStopAtTheirBounds)
{
    const std::string earlier = TwoEarlierSessions();
    const struct
    {
        const char* name;
        OnlineTest::Answer::Stream stream;
        int deadline;
        std::string cause;
    } cases[] = {
        {"without end", OnlineTest::Answer::ENDLESS, 30, "body larger than 4194304 bytes"},
        {"trickling", OnlineTest::Answer::TRICKLE, 1, "no complete answer within 1 s"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ConfigManager::SetIntVariable("onlineRequestSeconds", c.deadline);
        WriteLog(earlier, ConfigManager::GetStringVariable("usageLogKey"));
        m_server.On("/svc/serverApp/reportUsage/", {200, "", "application/json", c.stream});
        const uint64_t streamed = m_server.StreamedBytes();
        TestSupport::LogLines log;
        const std::string line =
            "Request to " + m_server.Url("/svc/serverApp/reportUsage/") + " failed: " + c.cause;
        {
            UsageReporter reporter("local");
            reporter.WaitForWrites();
            ASSERT_TRUE(WaitFor([&] { return log.Text().find(line) != std::string::npos; })) << log.Text();
        }
        EXPECT_LT(m_server.StreamedBytes() - streamed, WebUtils::k_maxJsonReplyBytes + LoopbackTest::SocketSlackBytes());
        EXPECT_EQ(ReadLogJson()["sessions"].size(), 3u);
    }
    ConfigManager::SetIntVariable("onlineRequestSeconds", 30);
}

TEST(UsageReporterBuildTest, BuildNumbers)
{
    const struct
    {
        const char* build;
        int number;
    } cases[] = {{"local", -1}, {"1234", 1234}, {"12ab", 12}, {"abc", 0}, {"", 0}, {"Local", 0}, {"local ", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(UsageReporter::BuildNumberOf(c.build), c.number) << c.build;
}

// The log is written at start, then only once more than 30 seconds of frame time have gathered: 10, 10 and 11
// seconds give one write, after the third. What it holds, and that the file is enciphered and private.
TEST_F(UsageReporterTest, WritesAtStartAndAfterMoreThanThirtySeconds)
{
    ConfigManager::SetStringVariable("serviceEndpointUrl", "");
    UsageReporter reporter("1234");
    reporter.WaitForWrites();
    Json::Value log = ReadLogJson();
    ASSERT_EQ(log["sessions"].size(), 1u) << ReadLog();
    EXPECT_EQ(log["sessions"][0]["build"].asInt(), 1234);
    EXPECT_EQ(log["sessions"][0]["runtime"].asDouble(), 0.0);
    EXPECT_TRUE(std::regex_match(log["sessions"][0]["timestamp"].asString(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));

    reporter.LogEvent("opened");
    reporter.LogEvent("opened");
    reporter.LogEvent("closed");
    reporter.UpdateLogTime("rulerR_noneL", 1.5f);
    reporter.UpdateLogTime("rulerR_noneL", 2.5f);
    reporter.Update(10.0f);
    reporter.Update(10.0f);
    reporter.WaitForWrites();
    EXPECT_EQ(ReadLogJson()["sessions"][0]["runtime"].asDouble(), 0.0);
    reporter.Update(11.0f);
    reporter.WaitForWrites();
    log = ReadLogJson();
    ASSERT_EQ(log["sessions"].size(), 1u);
    const Json::Value& session = log["sessions"][0];
    EXPECT_EQ(session["runtime"].asDouble(), 31.0);
    EXPECT_EQ(session["events"]["opened"].asInt(), 2);
    EXPECT_EQ(session["events"]["closed"].asInt(), 1);
    EXPECT_EQ(session["logtimes"]["rulerR_noneL"].asDouble(), 4.0);
    EXPECT_EQ(session.getMemberNames(), (std::vector<std::string>{"build", "events", "logtimes", "runtime", "timestamp"}));
    // The writer's own layout: three-space indentation, a line feed at the end.
    const std::string text = ReadLog();
    EXPECT_EQ(text, Json::StyledWriter().write(log));
    EXPECT_NE(text.find("\n   \"sessions\""), std::string::npos);

    // Counted from the last write, and only more than 30 seconds write: exactly 30 do not.
    reporter.Update(30.0f);
    reporter.WaitForWrites();
    EXPECT_EQ(ReadLogJson()["sessions"][0]["runtime"].asDouble(), 31.0);
    reporter.Update(0.5f);
    reporter.WaitForWrites();
    EXPECT_EQ(ReadLogJson()["sessions"][0]["runtime"].asDouble(), 61.5);

    std::ifstream raw(LogPath().string(), std::ios::binary);
    const std::string stored((std::istreambuf_iterator<char>(raw)), std::istreambuf_iterator<char>());
    EXPECT_EQ(stored.find("sessions"), std::string::npos);
    struct stat info{};
    ASSERT_EQ(::stat(LogPath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_TRUE(m_server.Seen().empty());
}

// A log left by an earlier run is uploaded at start; the file written meanwhile holds the earlier sessions and
// the current one. Only a 200 deletes the file and the earlier sessions; any other reply keeps both for the next
// start.
TEST_F(UsageReporterTest, OnlyA200DeletesTheUploadedSessions)
{
    const std::string earlier = TwoEarlierSessions();
    for (const int status : {200, 201, 204, 404, 500})
    {
        SCOPED_TRACE(status);
        WriteLog(earlier, ConfigManager::GetStringVariable("usageLogKey"));
        m_server.On("/svc/serverApp/reportUsage/", {status, "", "text/plain"});
        m_server.Hold("/svc/");
        const size_t answered = m_server.Answered();
        UsageReporter reporter("local");
        reporter.WaitForWrites();
        ASSERT_TRUE(WaitFor([&] { return m_server.Seen().size() == answered + 1; }));
        const OnlineTest::SeenRequest upload = m_server.Seen().back();
        EXPECT_EQ(upload.method, "POST");
        EXPECT_EQ(upload.path, "/svc/serverApp/reportUsage/");
        EXPECT_EQ(upload.body, earlier);
        Json::Value log = ReadLogJson();
        ASSERT_EQ(log["sessions"].size(), 3u);
        EXPECT_EQ(log["sessions"][2]["build"].asInt(), -1);

        m_server.Release();
        ASSERT_TRUE(m_server.WaitForAnswers(answered + 1));
        if (status == 200)
        {
            ASSERT_TRUE(WaitFor([] { return !fs::exists(LogPath()); }));
            reporter.Update(31.0f);
            reporter.WaitForWrites();
            log = ReadLogJson();
            ASSERT_EQ(log["sessions"].size(), 1u);
            EXPECT_EQ(log["sessions"][0]["runtime"].asDouble(), 31.0);
        }
        else
        {
            // Finished: the request's callback has returned, having kept the log.
            ASSERT_TRUE(WaitFor([] { return WebUtils::Service::GetInstance().Finished(); }));
            reporter.Update(31.0f);
            reporter.WaitForWrites();
            log = ReadLogJson();
            ASSERT_EQ(log["sessions"].size(), 3u);
            EXPECT_EQ(log["sessions"][0]["build"].asInt(), 1000);
            EXPECT_EQ(log["sessions"][2]["runtime"].asDouble(), 31.0);
        }
    }
}

// A log that does not decipher to a log of sessions (damaged, another key, JSON of another shape) is reported
// and replaced by the current session at the next write; the reporter never fails on it.
TEST_F(UsageReporterTest, UnreadableLogsAreReportedAndReplaced)
{
    ConfigManager::SetStringVariable("serviceEndpointUrl", "");
    const std::string key = ConfigManager::GetStringVariable("usageLogKey");
    const struct
    {
        const char* name;
        std::string plain;
        std::string key;
        bool warned;
    } cases[] = {
        {"damaged", "{\"sessions\": [ {\"build\": ", key, true},
        {"another key", TwoEarlierSessions(), "another", true},
        {"empty", "", key, true},
        {"nested 2000 deep", "{\"sessions\": " + TestSupport::DeepJsonArrays() + "}", key, true},
        {"an array", "[1, 2, 3]", key, false},
        {"sessions not a list", "{\"sessions\": 7}", key, false},
        {"a number", "42", key, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        WriteLog(c.plain, c.key);
        TestSupport::LogCapture log;
        UsageReporter reporter("7");
        reporter.WaitForWrites();
        const std::string text = log.Text();
        EXPECT_EQ(text.find("Failed to parse log file: ") != std::string::npos, c.warned) << text;
        EXPECT_EQ(text.find("Any existing log data has been lost") != std::string::npos, c.warned) << text;
        if (c.warned)
        {
            EXPECT_NE(text.find("File:"), std::string::npos);
        }
        Json::Value written = ReadLogJson();
        ASSERT_EQ(written["sessions"].size(), 1u) << ReadLog();
        EXPECT_EQ(written["sessions"][0]["build"].asInt(), 7);
    }
}

// The tool chain's doubles derive from the reporter: such a reporter keeps nothing and writes no file.
TEST_F(UsageReporterTest, DoublesWriteNothing)
{
    struct Double final : UsageReporter
    {
    };
    {
        Double reporter;
        reporter.Update(100.0f);
        reporter.LogEvent("x");
        reporter.UpdateLogTime("y", 1.0f);
        reporter.WaitForWrites();
        EXPECT_TRUE(reporter.GetSession().events.empty());
    }
    EXPECT_FALSE(fs::exists(LogPath()));
    EXPECT_TRUE(m_server.Seen().empty());
}
