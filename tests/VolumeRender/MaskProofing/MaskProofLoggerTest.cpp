// The proofreading session log: the file a whole session writes, the calls refused in each state, a log that
// cannot be opened, a full disk, and a writer killed at random moments.

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "VolumeRender/MaskProofing/MaskProofLogger.h"
#include "Support/ChildProcess.h"
#include "Support/LogCapture.h"
#include "Support/ScratchFolder.h"

namespace
{
namespace fs = boost::filesystem;

std::string FileText(const fs::path& path)
{
    std::ifstream in(path.string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class MaskProofLoggerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* previous = ::getenv("XDG_DOCUMENTS_DIR");
        m_previousDocuments = previous ? std::optional<std::string>(previous) : std::nullopt;
        ::setenv("XDG_DOCUMENTS_DIR", m_folder.Path().c_str(), 1);
    }
    void TearDown() override
    {
        if (m_previousDocuments)
            ::setenv("XDG_DOCUMENTS_DIR", m_previousDocuments->c_str(), 1);
        else
            ::unsetenv("XDG_DOCUMENTS_DIR");
    }
    // Where a session named `name` writes: the product folder of the Documents root.
    fs::path LogPath(const std::string& name) const { return m_folder.Path() / "Tessaly" / (name + ".csv"); }

    TestSupport::BasicScratchFolder<fs::path> m_folder;
    std::optional<std::string> m_previousDocuments;
    // 2024-03-05T14:07:09Z, moved on by the tests.
    int64_t m_now = 1709647629;
    MaskProofLogger::Clock m_clock = [this] { return m_now; };
};
}  // namespace

TEST_F(MaskProofLoggerTest, ASessionWritesEveryEventAndTheTotalsAtItsEnd)
{
    MaskProofLogger logger(m_clock);
    EXPECT_EQ(logger.GetSessionState(), MaskProofLogger::Idle);
    ASSERT_TRUE(logger.BeginSession("MaskProofing_Brain_2024-03-05", 5));
    EXPECT_EQ(logger.GetFilePath(), LogPath("MaskProofing_Brain_2024-03-05"));
    m_now += 20;
    EXPECT_TRUE(logger.LogMerge(7, 3));
    EXPECT_TRUE(logger.PauseSession());
    m_now += 10;
    // Paused: the edits are still logged, only the clock stops.
    EXPECT_TRUE(logger.LogDelete(12));
    EXPECT_EQ(logger.GetSessionDuration(), 20.0);
    EXPECT_TRUE(logger.UnpauseSession());
    m_now += 30;
    EXPECT_TRUE(logger.LogMerge(40000, 65535));
    EXPECT_EQ(logger.GetMergeCount(), 2);
    EXPECT_EQ(logger.GetDeleteCount(), 1);
    EXPECT_EQ(logger.GetSessionDuration(), 50.0);
    // What was saved so far is on disk already.
    EXPECT_EQ(FileText(LogPath("MaskProofing_Brain_2024-03-05")),
              "2024-03-05T14:07:09Z,BEGIN,5\n"
              "2024-03-05T14:07:29Z,MERGE,7,3\n"
              "2024-03-05T14:07:39Z,DELETE,12\n"
              "2024-03-05T14:08:09Z,MERGE,40000,65535\n");

    ASSERT_TRUE(logger.EndSession(6));
    EXPECT_EQ(logger.GetTotalAdds(), 4);
    EXPECT_EQ(logger.GetSessionState(), MaskProofLogger::Idle);
    EXPECT_EQ(logger.GetSessionDuration(), 0.0);
    EXPECT_EQ(FileText(LogPath("MaskProofing_Brain_2024-03-05")),
              "2024-03-05T14:07:09Z,BEGIN,5\n"
              "2024-03-05T14:07:29Z,MERGE,7,3\n"
              "2024-03-05T14:07:39Z,DELETE,12\n"
              "2024-03-05T14:08:09Z,MERGE,40000,65535\n"
              "2024-03-05T14:08:09Z,END,6\n"
              "2024-03-05T14:08:09Z,TOTAL MERGE,2\n"
              "2024-03-05T14:08:09Z,TOTAL DELETE,1\n"
              "2024-03-05T14:08:09Z,TOTAL ADD,4\n"
              "2024-03-05T14:08:09Z,TOTAL DURATION,50.000000\n");
    EXPECT_FALSE(fs::exists(LogPath("MaskProofing_Brain_2024-03-05").string() + ".tmp"));

    // A session that ends with fewer masks than it began with adds a negative number; a session may end
    // while paused.
    ASSERT_TRUE(logger.BeginSession("Second", 9));
    EXPECT_TRUE(logger.PauseSession());
    ASSERT_TRUE(logger.EndSession(2));
    EXPECT_EQ(logger.GetTotalAdds(), -7);
    EXPECT_NE(FileText(LogPath("Second")).find(",TOTAL ADD,-7\n"), std::string::npos);
    EXPECT_NE(FileText(LogPath("Second")).find(",TOTAL DURATION,0.000000\n"), std::string::npos);
}

// Events append their line; past page boundaries, and after the file was changed by someone else, the logger
// still leaves exactly the lines it holds.
TEST_F(MaskProofLoggerTest, LongSessionsAndLogsChangedBehindTheLoggerKeepEveryLine)
{
    MaskProofLogger logger(m_clock);
    ASSERT_TRUE(logger.BeginSession("Long", 1));
    std::string expected = "2024-03-05T14:07:09Z,BEGIN,1\n";
    // About 31 bytes a line: several page boundaries are crossed.
    for (int i = 0; i < 600; ++i)
    {
        ASSERT_TRUE(logger.LogMerge(uint16_t(10000 + i), uint16_t(i)));
        expected += "2024-03-05T14:07:09Z,MERGE," + std::to_string(10000 + i) + "," + std::to_string(i) + "\n";
    }
    EXPECT_EQ(FileText(LogPath("Long")), expected);

    // Cut short by another program: written whole again, not appended after a hole.
    fs::resize_file(LogPath("Long"), 0);
    ASSERT_TRUE(logger.LogDelete(5));
    expected += "2024-03-05T14:07:09Z,DELETE,5\n";
    EXPECT_EQ(FileText(LogPath("Long")), expected);
    // Removed: written whole again.
    fs::remove(LogPath("Long"));
    ASSERT_TRUE(logger.LogDelete(6));
    expected += "2024-03-05T14:07:09Z,DELETE,6\n";
    EXPECT_EQ(FileText(LogPath("Long")), expected);
    ASSERT_TRUE(logger.EndSession(1));
    const std::string text = FileText(LogPath("Long"));
    EXPECT_EQ(text.substr(0, expected.size()), expected);
    EXPECT_NE(text.find(",TOTAL MERGE,600\n"), std::string::npos);
    EXPECT_NE(text.find(",TOTAL DELETE,2\n"), std::string::npos);
}

TEST_F(MaskProofLoggerTest, CallsOutOfTurnAreRefusedWithTheirMessageAndChangeNothing)
{
    MaskProofLogger logger(m_clock);
    TestSupport::LogCapture log;
    const std::string notRunning = "no session is currently running.";
    struct Case
    {
        const char* name;
        std::function<bool()> call;
        std::string message;
    };
    const Case idle[] = {
        {"end", [&] { return logger.EndSession(1); }, "Could not end MaskProofLogger session; " + notRunning},
        {"pause", [&] { return logger.PauseSession(); }, "Could not pause MaskProofLogger session; " + notRunning},
        {"unpause", [&] { return logger.UnpauseSession(); },
         "Could not unpause MaskProofLogger session; no session is currently paused."},
        {"delete", [&] { return logger.LogDelete(3); }, "Could not log DELETE; " + notRunning},
        {"merge", [&] { return logger.LogMerge(3, 4); }, "Could not log MERGE; " + notRunning},
    };
    for (const Case& c : idle)
    {
        SCOPED_TRACE(c.name);
        log.Clear();
        EXPECT_FALSE(c.call());
        EXPECT_TRUE(log.Contains(c.message)) << log.Text();
        EXPECT_TRUE(log.Contains("File:")) << "the file-and-line report follows the message";
        EXPECT_EQ(logger.GetSessionState(), MaskProofLogger::Idle);
    }
    EXPECT_FALSE(fs::exists(m_folder.Path() / "Tessaly")) << "nothing was written";

    ASSERT_TRUE(logger.BeginSession("Turns", 2));
    const std::string begun = FileText(LogPath("Turns"));
    log.Clear();
    EXPECT_FALSE(logger.UnpauseSession());
    EXPECT_TRUE(log.Contains("no session is currently paused."));
    EXPECT_FALSE(logger.BeginSession("Other", 1));
    EXPECT_TRUE(log.Contains("Could not begin MaskProofLogger session; another session is already running."));
    ASSERT_TRUE(logger.PauseSession());
    log.Clear();
    EXPECT_FALSE(logger.PauseSession());
    EXPECT_TRUE(log.Contains("Could not pause MaskProofLogger session; " + notRunning));
    EXPECT_FALSE(logger.BeginSession("Other", 1));
    EXPECT_EQ(logger.GetSessionState(), MaskProofLogger::Paused);
    EXPECT_EQ(logger.GetFilePath(), LogPath("Turns"));
    EXPECT_EQ(FileText(LogPath("Turns")), begun);
    EXPECT_FALSE(fs::exists(LogPath("Other")));
}

TEST_F(MaskProofLoggerTest, ALogThatCannotBeOpenedLeavesTheLoggerIdle)
{
    // The product folder is taken by a file, so no log can be made in it.
    std::ofstream(m_folder / "Tessaly") << "not a folder";
    MaskProofLogger logger(m_clock);
    TestSupport::LogCapture log;
    EXPECT_FALSE(logger.BeginSession("Blocked", 4));
    EXPECT_TRUE(log.Contains("Could not open log file with name Blocked")) << log.Text();
    EXPECT_EQ(logger.GetSessionState(), MaskProofLogger::Idle);
    EXPECT_TRUE(logger.GetFilePath().empty());
    EXPECT_FALSE(logger.LogMerge(1, 2));
    EXPECT_EQ(FileText(m_folder / "Tessaly"), "not a folder");

    // A name is one file name: separators cannot reach another folder.
    fs::remove(m_folder / "Tessaly");
    ASSERT_TRUE(logger.BeginSession("../../escape", 1));
    EXPECT_EQ(logger.GetFilePath().parent_path(), m_folder.Path() / "Tessaly");
    EXPECT_TRUE(logger.EndSession(1));
}

TEST_F(MaskProofLoggerTest, AFullDiskIsReportedAndTheLogKeepsWhatWasSaved)
{
    // Every write that would take a file past 200 bytes fails as on a full disk.
    TestSupport::RunWithFileSizeLimit(200, [&] {
        MaskProofLogger logger(m_clock);
        TestSupport::LogCapture log;
        ASSERT_TRUE(logger.BeginSession("Full", 1));
        int accepted = 0;
        while (logger.LogMerge(uint16_t(accepted + 10), 1) && accepted < 100)
            ++accepted;
        ASSERT_LT(accepted, 100) << "the limit never bound";
        EXPECT_TRUE(log.Contains("Could not save the proofreading log")) << log.Text();
        EXPECT_TRUE(log.Contains("File too large")) << log.Text();
        EXPECT_EQ(logger.GetMergeCount(), accepted);
        const std::string saved = FileText(LogPath("Full"));
        EXPECT_EQ(std::count(saved.begin(), saved.end(), '\n'), accepted + 1);
        EXPECT_EQ(saved.back(), '\n');
        EXPECT_FALSE(fs::exists(LogPath("Full").string() + ".tmp"));
        // The end does not fit either: the session stays open, so that it can be ended once there is room.
        EXPECT_FALSE(logger.EndSession(1));
        EXPECT_EQ(logger.GetSessionState(), MaskProofLogger::Running);
        EXPECT_EQ(FileText(LogPath("Full")), saved);
    });
}

namespace
{
// The child: begins a session and logs merges without end, telling the parent (one int down the pipe) after
// each event was saved: 0 for the beginning, then the number of merges. Never returns.
[[noreturn]] void LogUntilKilled(int acknowledgements)
{
    MaskProofLogger logger;
    if (!logger.BeginSession("Killed", 3))
        ::_exit(3);
    for (int saved = 0;; ++saved)
    {
        if (::write(acknowledgements, &saved, sizeof saved) != sizeof saved)
            ::_exit(4);
        if (!logger.LogMerge(uint16_t(saved % 60000 + 1), uint16_t(saved % 7 + 1)))
            ::_exit(5);
    }
}

// The number of merges of a log that holds the BEGIN line and then merges 1, 2, ... in order, whole lines only;
// -1 (with the reason) for anything else.
int MergesInLog(const std::string& text, std::string& why)
{
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();)
    {
        const size_t end = text.find('\n', start);
        if (end == std::string::npos)
        {
            why = "a torn last line: " + text.substr(start);
            return -1;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (lines.empty() || lines[0].find(",BEGIN,3") == std::string::npos)
    {
        why = "no BEGIN line";
        return -1;
    }
    for (size_t i = 1; i < lines.size(); ++i)
    {
        const int n = int(i - 1);
        const std::string expected = ",MERGE," + std::to_string(n % 60000 + 1) + "," + std::to_string(n % 7 + 1);
        if (lines[i].size() < expected.size() ||
            lines[i].compare(lines[i].size() - expected.size(), expected.size(), expected) != 0)
        {
            why = "line " + std::to_string(i) + " is " + lines[i];
            return -1;
        }
    }
    return int(lines.size()) - 1;
}
}  // namespace

TEST_F(MaskProofLoggerTest, AWriterKilledAtAnyMomentLeavesTheLogBeforeOrAfterTheEvent)
{
    std::mt19937 random(94);
    // Each kill comes a random moment after the writer said it saved a chosen number of merges (-1: without
    // waiting for any, so that some kills land before or during the session's beginning).
    std::uniform_int_distribution<int> savedBeforeKill(-1, 20);
    std::uniform_int_distribution<int> delayMicroseconds(0, 3000);
    int longest = 0;
    for (int trial = 0; trial < 40; ++trial)
    {
        SCOPED_TRACE("trial " + std::to_string(trial));
        boost::system::error_code ignored;
        fs::remove(LogPath("Killed"), ignored);
        int pipeEnds[2];
        ASSERT_EQ(::pipe(pipeEnds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            ::close(pipeEnds[0]);
            LogUntilKilled(pipeEnds[1]);
        }
        ::close(pipeEnds[1]);
        // The last event the child saw saved; -1: not even the beginning.
        int acknowledged = -1, last = -1;
        const int wanted = savedBeforeKill(random);
        while (last < wanted && ::read(pipeEnds[0], &acknowledged, sizeof acknowledged) == sizeof acknowledged)
            last = acknowledged;
        std::this_thread::sleep_for(std::chrono::microseconds(delayMicroseconds(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself: " << status;
        while (::read(pipeEnds[0], &acknowledged, sizeof acknowledged) == sizeof acknowledged)
            last = acknowledged;
        ::close(pipeEnds[0]);

        if (!fs::exists(LogPath("Killed")))
        {
            EXPECT_EQ(last, -1) << "a saved beginning was lost";
            continue;
        }
        std::string why;
        const int merges = MergesInLog(FileText(LogPath("Killed")), why);
        ASSERT_GE(merges, 0) << why;
        EXPECT_TRUE(merges == std::max(last, 0) || merges == last + 1)
            << merges << " merges in the log, " << last << " acknowledged";
        longest = std::max(longest, merges);
    }
    // The kills did land among events that went through, not only before the writer got going.
    EXPECT_GT(longest, 5);
}
