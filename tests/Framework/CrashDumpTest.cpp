/*
 * Crashes child processes on purpose and checks, from the parent, their exit status, standard
 * error and the report files they leave. RunChild forks and waits, PrepareReporter runs inside the
 * child to install the handlers and write one log line, and FileNames and ReadWhole examine the
 * outcome afterwards. Findings made inside a child travel out as exit codes, because its memory is
 * lost when it ends. The crash folder, build strings and log are process-wide, so tests that set
 * the build strings in the test process itself clear them again.
 */
#include "Framework/CrashDump.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/CrashHandler.h"
#include "Framework/ProfilerLog.h"
#include "Framework/QVAssert.h"
#include "Framework/StreamCipher.h"
#include "Support/ScratchFolder.h"

namespace fs = std::filesystem;

namespace
{
// A file that cannot be opened gives an empty string, so a missing file shows up as a failed text
// comparison in the caller.
std::string ReadWhole(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The error_code overload turns a folder that does not exist into an empty list instead of an
// exception, so a crash that left nothing fails on the count.
std::vector<std::string> FileNames(const fs::path& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    // Directory order is unspecified; sorting makes names[0] and the loops repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

// The number of entries in `folder`, counted with calls that are fine after a crash in a test.
int CountEntries(const char* folder)
{
    DIR* dir = opendir(folder);
    // A missing folder counts as 0, which the callback in the signal test turns into exit code 40:
    // no report yet.
    if (!dir)
        return 0;
    int count = 0;
    while (dirent* entry = readdir(dir))
    {
        // Drops "." and "..", which readdir also returns.
        if (entry->d_name[0] != '.')
            ++count;
    }
    closedir(dir);
    return count;
}

// Uses up the stack. The volatile 4096-byte frame must really exist at each level, and the
// addition after the call keeps it from being a tail call. With a stack of 8 MiB, fewer than 2048
// levels fit, so depth stays far from overflowing.
int Recurse(volatile char* previous, int depth)
{
    volatile char frame[4096];
    frame[0] = previous ? previous[0] : 1;
    if (depth < 0) // never: keeps the recursion from being turned into a loop
        return 0;
    return Recurse(frame, depth + 1) + frame[0];
}

// What the parent knows about an ended child. The status is the raw waitpid value, to be read
// through ExitCode; started and ended enclose the child's life, so the time in a report's name
// must lie between them.
struct ChildResult
{
    pid_t pid = 0;
    int status = 0;
    time_t started = 0;
    time_t ended = 0;
    std::string standardError;
};

// Gives each test its own scratch root. The children of one test share m_folder, so tests that
// loop over cases remove it between runs to keep their counts exact.
class CrashDumpTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Neither level exists yet, so a report found here also proves that missing parent folders
        // are created.
        m_folder = m_root / "nested" / "CrashDumps";
        // A forked child inherits the log. Lines left by earlier tests would stand between "Log:"
        // and the marker and break the text matches.
        ProfilerLog::GetInstance()->Clear();
    }

    void TearDown() override
    {
        ProfilerLog::GetInstance()->Clear();
    }

    // Runs `body` in a child process with standard error going to a file, and waits for its end.
    ChildResult RunChild(const std::function<void()>& body)
    {
        ChildResult result;
        // A new number for each child keeps the outputs apart. The file lies in the root, not in
        // m_folder, where it would be counted as a report.
        const fs::path errors = m_root / ("stderr-" + std::to_string(m_children++));
        // Taken before the fork, so it cannot be later than the crash.
        result.started = time(nullptr);
        result.pid = fork();
        if (result.pid == 0)
        {
            const int fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            // Standard error is redirected before the body runs, so that what the crash handler
            // prints lands in the file.
            dup2(fd, STDERR_FILENO);
            body();
            // _exit skips destructors and exit handlers, so the child never goes on with the
            // parent's remaining tests.
            _exit(77); // the body was meant to end the process
        }
        EXPECT_GT(result.pid, 0);
        waitpid(result.pid, &result.status, 0);
        result.ended = time(nullptr);
        // Read only after waitpid, when the child can write nothing more.
        result.standardError = ReadWhole(errors);
        return result;
    }

    // A reporter set up as the application does it, with one log line in the log window.
    void PrepareReporter(const std::function<void()>& postMortem)
    {
        // Kept on the heap and not deleted: the last reporter to be destroyed puts the previous
        // handlers back, so a local one would remove them again before the caller crashes.
        static CrashDump* s_reporter = nullptr;
        s_reporter = new CrashDump();
        s_reporter->SetPathForSavingCrashDumps(m_folder.string());
        // The same two strings are spelled out in PossibleNames and in the expected "Build:" line;
        // change them together.
        s_reporter->SetBuildNumber("1234", "v1.2-5-gabc");
        if (postMortem)
            s_reporter->AddPostMortem(postMortem);
        // Level 0 appears in the report with the prefix "I: ", so this line is matched as "I:
        // marker 7".
        Print(0, "marker %d", 7);
    }

    // Folds both kinds of ending into one number: a normal exit keeps its code of 0 to 255, while
    // death by signal 11 gives -1000 - 11 = -1011, which no exit code can equal.
    static int ExitCode(const ChildResult& child)
    {
        return WIFEXITED(child.status) ? WEXITSTATUS(child.status) : -1000 - WTERMSIG(child.status);
    }

    // The base names (without folder) that a crash of `pid` between the two times may carry.
    static std::vector<std::string> PossibleNames(time_t from, time_t to, pid_t pid)
    {
        // One candidate per second, both ends included: a child that started at second 100 and
        // ended at 102 has three possible names. This avoids failures when the clock ticks between
        // the crash and the check.
        std::vector<std::string> names;
        for (time_t t = from; t <= to; ++t)
        {
            struct tm local{};
            localtime_r(&t, &local);
            char name[256];
            // For 09:05:07 on 3 February 2024 and process 4321 this gives
            // "2024-02-03-(09-05)-1234-v1.2-5-gabc-07-4321.txt"; the seconds follow the build
            // strings.
            std::snprintf(name, sizeof(name), "%04d-%02d-%02d-(%02d-%02d)-1234-v1.2-5-gabc-%02d-%d.txt",
                          local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                          local.tm_sec, static_cast<int>(pid));
            names.push_back(name);
        }
        return names;
    }

    // Must stay declared before m_root, whose initializer reads its path; members are initialized
    // in declaration order.
    TestSupport::ScratchFolder m_scratch{"CrashDumpTest"};
    const fs::path m_root = m_scratch.Path();
    fs::path m_folder;
    int m_children = 0;
};
}

TEST(CrashNameTest, CalendarTimeFromUtcAndOffset)
{
    struct Case
    {
        // Seconds since 1970 in UTC, followed by the seconds to add for local time.
        int64_t utc;
        int64_t offset;
        Platform::CrashTime expected;
    };
    // The offset may move the date: 09:05:07 minus ten hours is 23:05:07 on the day before. The
    // row with -1 needs division that rounds down: it is second 86399 of the day before the epoch,
    // not a negative time on 1 January 1970.
    const Case cases[] = {
        {1706951107, 0, {2024, 2, 3, 9, 5, 7}},
        {1706951107, 3600, {2024, 2, 3, 10, 5, 7}},
        {1706951107, -10 * 3600, {2024, 2, 2, 23, 5, 7}},
        {1709251199, 0, {2024, 2, 29, 23, 59, 59}},      // leap day
        {1709251199, 1, {2024, 3, 1, 0, 0, 0}},
        {1704067199, 19800, {2024, 1, 1, 5, 29, 59}},    // a year boundary crossed by +05:30
        {951868800, -1, {2000, 2, 29, 23, 59, 59}},      // a leap century
        {-1, 0, {1969, 12, 31, 23, 59, 59}},
        {0, 0, {1970, 1, 1, 0, 0, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.utc) + " " + std::to_string(c.offset));
        const Platform::CrashTime t = Platform::CrashTimeFromUtc(c.utc, c.offset);
        EXPECT_EQ(t.year, c.expected.year);
        EXPECT_EQ(t.month, c.expected.month);
        EXPECT_EQ(t.day, c.expected.day);
        EXPECT_EQ(t.hour, c.expected.hour);
        EXPECT_EQ(t.minute, c.expected.minute);
        EXPECT_EQ(t.second, c.expected.second);
    }
}

TEST(CrashNameTest, BaseNameIsTheMinutePatternWithSecondsAndProcess)
{
    const Platform::CrashTime time{2024, 2, 3, 9, 5, 7};
    char name[128];
    const size_t length = Platform::FormatCrashBaseName(name, sizeof(name), "F", time, "B", "D", 4321);
    EXPECT_EQ(std::string(name), "F/2024-02-03-(09-05)-B-D-07-4321");
    EXPECT_EQ(length, std::strlen(name));

    // The full name has 32 characters and cannot fit in 20 bytes. The expected result is length 0
    // and an empty string, not a shortened name.
    char small[20];
    EXPECT_EQ(Platform::FormatCrashBaseName(small, sizeof(small), "F", time, "B", "D", 4321), 0u);
    EXPECT_STREQ(small, "");
}

TEST(CrashNameTest, SettingsAreCheckedAndKeepTheNameInItsFolder)
{
    ASSERT_TRUE(Platform::SetCrashFolder("/tmp/first"));
    // A refused folder, whether empty or too long, must leave the last accepted one in force.
    EXPECT_FALSE(Platform::SetCrashFolder(""));
    EXPECT_FALSE(Platform::SetCrashFolder("/" + std::string(4000, 'a')));
    EXPECT_EQ(Platform::GetCrashFolder(), "/tmp/first");

    // Slashes would put the report into another folder, so they become underscores. The second
    // string is cut at 100 characters: "feature_x" takes 9, which leaves room for 91 of the 300
    // letters.
    Platform::SetCrashBuildStrings("12/34", "feature/x" + std::string(300, 'y'));
    const std::string base = Platform::MakeCrashBaseName();
    const std::string expectedStart = "/tmp/first/";
    ASSERT_EQ(base.compare(0, expectedStart.size(), expectedStart), 0) << base;
    const std::string name = base.substr(expectedStart.size());
    EXPECT_EQ(name.find('/'), std::string::npos) << name;
    EXPECT_NE(name.find("-12_34-feature_x" + std::string(91, 'y') + "-"), std::string::npos) << name;
    EXPECT_EQ(name.find(std::string(92, 'y')), std::string::npos) << name;
    Platform::SetCrashBuildStrings("", "");
}

// The main path: every fatal signal leaves one report with its cause, the build, a backtrace and the log,
// names it on standard error, and only then runs the post-mortem callback.
TEST_F(CrashDumpTest, FatalSignalWritesReportThenRunsPostMortem)
{
    struct Case
    {
        int signal;
        const char* cause;
    };
    // The signal numbers in the expected texts are those of Linux on common processors.
    const Case cases[] = {
        {SIGSEGV, "signal 11 (SIGSEGV)"}, {SIGBUS, "signal 7 (SIGBUS)"}, {SIGFPE, "signal 8 (SIGFPE)"},
        {SIGILL, "signal 4 (SIGILL)"},    {SIGABRT, "signal 6 (SIGABRT)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.cause);
        // Starts each case without a folder, so the single report expected below belongs to this
        // case.
        fs::remove_all(m_root / "nested");
        // Built before the crash and captured by value, so the callback only has to read a
        // finished string.
        const std::string folder = m_folder.string();
        const ChildResult child = RunChild([&] {
            // Exits with 40 plus the number of reports present when the callback runs.
            PrepareReporter([folder] { _exit(40 + CountEntries(folder.c_str())); });
            if (c.signal == SIGABRT)
                std::abort();
            raise(c.signal);
        });
        // 41 is 40 plus one report, so the file was already there when the callback ran; 40 would
        // mean the callback came first.
        EXPECT_EQ(ExitCode(child), 41);

        const std::vector<std::string> names = FileNames(m_folder);
        ASSERT_EQ(names.size(), 1u);
        const auto possible = PossibleNames(child.started, child.ended, child.pid);
        EXPECT_NE(std::find(possible.begin(), possible.end(), names[0]), possible.end()) << names[0];

        const fs::path report = m_folder / names[0];
        const std::string text = ReadWhole(report);
        // Searching backwards from position 0 can match only at the start, so this tests the
        // prefix without scanning the text.
        EXPECT_EQ(text.rfind("Tessaly crash report\nCause: ", 0), 0u) << text;
        EXPECT_NE(text.find(c.cause), std::string::npos) << text;
        EXPECT_NE(text.find("Build: 1234 v1.2-5-gabc\n"), std::string::npos) << text;
        EXPECT_NE(text.find("Process: " + std::to_string(child.pid) + ", thread "), std::string::npos);
        const size_t backtrace = text.find("\nBacktrace:\n");
        const size_t log = text.find("\nLog:\nI: marker 7\n");
        ASSERT_NE(backtrace, std::string::npos) << text;
        ASSERT_NE(log, std::string::npos) << text;
        // The heading "\nBacktrace:\n" itself takes 12 characters, so a distance above 40 leaves
        // at least 29 for frames.
        EXPECT_GT(log - backtrace, 40u) << "no frames in: " << text;

        // Only the owner may read the report or enter its folder.
        EXPECT_EQ(fs::status(report).permissions(), fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(fs::status(m_folder).permissions(), fs::perms::owner_all);

        // The box names the file as it is on disk.
        EXPECT_NE(child.standardError.find("Something went wrong...\n\nTessaly encountered an error and is about "
                                           "to close.\n\nWe have saved debugging information for this crash into "
                                           "a file:\n\n" + report.string() + "\n\nPlease send us that file"),
                  std::string::npos)
            << child.standardError;
    }
}

// Terminate is called inside the catch block, where the exception is still the current one and its
// type and message can be read. Letting it escape could end in gtest's own exception handling
// instead.
TEST_F(CrashDumpTest, UncaughtExceptionIsReportedThroughTerminate)
{
    const ChildResult child = RunChild([&] {
        PrepareReporter(nullptr);
        try
        {
            throw std::runtime_error("boom at step 7");
        }
        catch (...)
        {
            std::terminate();
        }
    });
    // An exit status keeps only the low 8 bits, so -1 arrives as 255.
    EXPECT_EQ(ExitCode(child), 255);
    const std::vector<std::string> names = FileNames(m_folder);
    ASSERT_EQ(names.size(), 1u);
    const std::string text = ReadWhole(m_folder / names[0]);
    // Both causes are expected in one line: the exception found by the terminate handler, then the
    // abort that follows it.
    EXPECT_NE(text.find("Cause: std::terminate: uncaught exception of type std::runtime_error: boom at step 7; "
                        "signal 6 (SIGABRT)"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Log:\nI: marker 7\n"), std::string::npos) << text;
}

// The alternate stack lets the handler run after the stack itself is used up.
TEST_F(CrashDumpTest, StackOverflowIsReported)
{
    const ChildResult child = RunChild([&] {
        PrepareReporter(nullptr);
        Recurse(nullptr, 0);
    });
    EXPECT_EQ(ExitCode(child), 255);
    const std::vector<std::string> names = FileNames(m_folder);
    ASSERT_EQ(names.size(), 1u);
    const std::string text = ReadWhole(m_folder / names[0]);
    EXPECT_NE(text.find("signal 11 (SIGSEGV)"), std::string::npos) << text;
    EXPECT_NE(text.find("Log:\nI: marker 7\n"), std::string::npos) << text;
}

// Whatever the callback does, the process ends, with -1 unless the callback ends it itself.
TEST_F(CrashDumpTest, PostMortemOutcomes)
{
    struct Case
    {
        const char* name;
        std::function<void(CrashDump&)> setUp;
        int exitCode;
    };
    // Each setUp runs in the child after the folder is set, so neither its callback nor a changed
    // time limit reaches the next case.
    const Case cases[] = {
        {"the last callback replaces the first",
         [](CrashDump& reporter) {
             reporter.AddPostMortem([] { _exit(41); });
             reporter.AddPostMortem([] { _exit(42); });
         },
         42},
        {"a callback that returns", [](CrashDump& reporter) { reporter.AddPostMortem([] {}); }, 255},
        {"no callback", [](CrashDump&) {}, 255},
        {"a callback that faults", [](CrashDump& reporter) { reporter.AddPostMortem([] { raise(SIGSEGV); }); },
         255},
        {"a callback that hangs",
         [](CrashDump& reporter) {
             // A short limit keeps the test quick; without a limit the pause loop would block the
             // parent in waitpid.
             Platform::SetCrashPostMortemTimeLimit(1);
             reporter.AddPostMortem([] {
                 for (;;)
                     pause();
             });
         },
         255},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        fs::remove_all(m_root / "nested");
        const ChildResult child = RunChild([&] {
            // Lives in the same scope as the raise, so its handlers are still installed when the
            // signal arrives.
            CrashDump reporter;
            reporter.SetPathForSavingCrashDumps(m_folder.string());
            c.setUp(reporter);
            raise(SIGSEGV);
        });
        EXPECT_EQ(ExitCode(child), c.exitCode);
        // One report even for the callback that faults: the second signal must not write another.
        EXPECT_EQ(FileNames(m_folder).size(), 1u);
    }
}

// A report never replaces an earlier file: two processes crashing together, and a name already taken.
TEST_F(CrashDumpTest, CrashesNeverOverwriteEachOther)
{
    // RunChild waits, so the two children crash one after the other. Their process ids keep the
    // names apart even within one second.
    const ChildResult first = RunChild([&] {
        PrepareReporter(nullptr);
        raise(SIGSEGV);
    });
    const ChildResult second = RunChild([&] {
        PrepareReporter(nullptr);
        raise(SIGSEGV);
    });
    EXPECT_EQ(FileNames(m_folder).size(), 2u);

    fs::remove_all(m_folder);
    const ChildResult third = RunChild([&] {
        PrepareReporter(nullptr);
        // Takes the name that a crash in this same second would choose. The folder was removed
        // above and ofstream creates none, so it must exist again by now.
        std::ofstream(Platform::MakeCrashBaseName() + ".txt") << "taken";
        raise(SIGSEGV);
    });
    const std::vector<std::string> names = FileNames(m_folder);
    ASSERT_EQ(names.size(), 2u);
    // One file of each kind shows that the report moved to another name and the earlier content
    // survived.
    int reports = 0, taken = 0;
    for (const std::string& name : names)
    {
        const std::string text = ReadWhole(m_folder / name);
        reports += text.rfind("Tessaly crash report", 0) == 0;
        taken += text == "taken";
    }
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(taken, 1);
}

// Runs only inside the fresh process started by DefaultFolderIsCrashDumpsUnderDocuments, whose reporter state
// must not be inherited from tests that ran before in this process.
TEST(CrashDumpFreshProcess, CrashWithoutFolder)
{
    if (!getenv("TS_CRASHDUMP_FRESH_CHILD"))
        GTEST_SKIP() << "helper of DefaultFolderIsCrashDumpsUnderDocuments";
    // A folder already set would mean the process is not fresh; code 2 tells the parent so.
    if (!Platform::GetCrashFolder().empty())
        _exit(2);
    // No folder is set here: the constructor alone has to make the default one effective.
    CrashDump reporter;
    raise(SIGSEGV);
}

TEST_F(CrashDumpTest, DefaultFolderIsCrashDumpsUnderDocuments)
{
    const fs::path documents = m_root / "docs";
    const ChildResult child = RunChild([&] {
        // Set in the child only, and kept across execl, so the new process sees both variables
        // while the test process does not.
        setenv("XDG_DOCUMENTS_DIR", documents.c_str(), 1);
        setenv("TS_CRASHDUMP_FRESH_CHILD", "1", 1);
        if (CrashDump::GetDefaultCrashFolder() != (documents / "Tessaly" / "CrashDumps").string())
            _exit(3);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        // Executing the test binary again resets all static state but keeps the process id, so the
        // parent still waits for the right process.
        execl("/proc/self/exe", "CrashDumpTest", "--gtest_filter=CrashDumpFreshProcess.CrashWithoutFolder",
              static_cast<char*>(nullptr));
        // Reached only if execl fails.
        _exit(4);
    });
    EXPECT_EQ(ExitCode(child), 255);
    EXPECT_EQ(FileNames(documents / "Tessaly" / "CrashDumps").size(), 1u);
}

// The handlers stay while any reporter (or copy) lives, and the last one puts back what was there before.
TEST_F(CrashDumpTest, LastReporterRestoresPreviousHandlers)
{
    const ChildResult child = RunChild([&] {
        // Recognisable handlers to be restored later: exit code 5 marks the signal handler and 6
        // the terminate handler.
        struct sigaction own{};
        own.sa_handler = [](int) { _exit(5); };
        sigemptyset(&own.sa_mask);
        sigaction(SIGSEGV, &own, nullptr);
        const std::terminate_handler ownTerminate = [] { _exit(6); };
        std::set_terminate(ownTerminate);

        auto current = [] {
            struct sigaction action{};
            // With no new action, sigaction only reports the current one.
            sigaction(SIGSEGV, nullptr, &action);
            return action.sa_handler;
        };
        auto* first = new CrashDump();
        auto* second = new CrashDump();
        // The copy counts as a holder of its own, which the check after the first two deletes
        // relies on.
        auto* copy = new CrashDump(*first);
        if (current() == own.sa_handler || std::get_terminate() == ownTerminate)
            _exit(10);
        delete first;
        delete second;
        if (current() == own.sa_handler || !Platform::IsCrashHandlerInstalled())
            _exit(11);
        delete copy;
        if (current() != own.sa_handler || std::get_terminate() != ownTerminate)
            _exit(12);
        if (Platform::IsCrashHandlerInstalled())
            _exit(13);
        // With the old handler back, this signal must end in code 5; codes 10 to 13 name the check
        // that failed before it.
        raise(SIGSEGV);
    });
    EXPECT_EQ(ExitCode(child), 5);
}

TEST_F(CrashDumpTest, DumpLogWritesTheEncipheredLogWithoutOverwriting)
{
    Platform::SetCrashBuildStrings("1234", "v1.2-5-gabc");
    ASSERT_TRUE(Platform::SetCrashFolder(m_folder.string()));
    Print(1, "dumped %s", "line");

    // The second call usually falls in the same second of the same process and so meets a name
    // already taken; it then gets the suffix "-1". The pattern below leaves the suffix optional
    // because the second may change in between.
    CrashDump::DumpLog();
    CrashDump::DumpLog();
    const std::vector<std::string> names = FileNames(m_folder);
    ASSERT_EQ(names.size(), 2u);
    for (const std::string& name : names)
    {
        SCOPED_TRACE(name);
        EXPECT_TRUE(std::regex_match(name, std::regex(R"(\d{4}-\d\d-\d\d-\(\d\d-\d\d\)-1234-v1\.2-5-gabc-\d\d-)" +
                                                      std::to_string(getpid()) + R"((-1)?\.txt)")));
        std::string bytes = ReadWhole(m_folder / name);
        const std::string key = ProfilerLog::GetDumpKey();
        // The same call turns the enciphered bytes back into plain text, in place.
        StreamCipher::CryptWithKey(bytes.data(), bytes.size(), key.c_str());
        EXPECT_EQ(bytes, "W: dumped line\n");
        EXPECT_EQ(fs::status(m_folder / name).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    }
    // Clears the process-wide strings for later tests.
    Platform::SetCrashBuildStrings("", "");
}
