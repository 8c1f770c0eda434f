// Helper programs started from an argument list: arguments arrive as given (no shell reads them), the answer
// comes from standard output, and failures, answers over the cap and helpers past their deadline are reported and
// ended with what they started. Python tool scripts are found only in the named folder.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/HelperProcess.h"
#include "Support/ScratchFolder.h"

namespace
{
struct PythonFolderGuard
{
    ~PythonFolderGuard() { Platform::SetPythonFolder(""); }
};
} // namespace

TEST(HelperProcessTest, ArgumentsArriveAsGivenAndNoShellReadsThem)
{
    const TestSupport::ScratchFolder folder("ts-helper");
    const std::filesystem::path planted = folder.Path() / "planted";
    // Texts a shell would act on: each must reach the helper as one argument, and nothing may be created.
    const std::vector<std::string> texts{"plain",
                                         "two words",
                                         "; touch " + planted.string(),
                                         "$(touch " + planted.string() + ")",
                                         "`touch " + planted.string() + "`",
                                         "| touch " + planted.string(),
                                         "'quoted' \"too\"",
                                         "*",
                                         ""};
    std::vector<std::string> argv{"/usr/bin/printf", "[%s]\n"};
    argv.insert(argv.end(), texts.begin(), texts.end());
    const Platform::HelperRun run = Platform::RunHelperProcess(argv);
    ASSERT_TRUE(run.Succeeded()) << run.error;
    std::string expected;
    for (const std::string& text : texts)
        expected += "[" + text + "]\n";
    EXPECT_EQ(run.output, expected);
    EXPECT_FALSE(std::filesystem::exists(planted));
}

TEST(HelperProcessTest, OnlyTheStandardDescriptorsReachTheHelper)
{
    // Opened as a careless library would, without close-on-exec, above the number ls takes for its own listing.
    const int first = ::open("/dev/null", O_RDONLY);
    const int held = ::open("/dev/null", O_RDONLY);
    ASSERT_GT(held, 3);
    const Platform::HelperRun run = Platform::RunHelperProcess({"/bin/ls", "/proc/self/fd"});
    ::close(held);
    ::close(first);
    ASSERT_TRUE(run.Succeeded()) << run.error;
    std::vector<std::string> listed;
    std::string line;
    for (std::istringstream in(run.output); std::getline(in, line);)
        listed.push_back(line);
    // ls's own descriptor of the folder it lists may appear as 3.
    for (const std::string& fd : listed)
        EXPECT_TRUE(fd == "0" || fd == "1" || fd == "2" || fd == "3") << fd;
    EXPECT_EQ(std::count(listed.begin(), listed.end(), std::to_string(held)), 0);
}

TEST(HelperProcessTest, FailuresAreReportedWithTheirCause)
{
    struct Case
    {
        std::vector<std::string> argv;
        bool started;
        int exitCode;
        const char* errorPart;
    } const cases[] = {
        {{"/bin/sh", "-c", "echo partial; exit 7"}, true, 7, "failed with status 7"},
        {{"/bin/sh", "-c", "kill -TERM $$"}, true, -1, "ended by signal 15"},
        {{"/no/such/helper"}, false, -1, "cannot be run"},
        {{"sh", "-c", "true"}, false, -1, "absolute path"},
        {{"/usr/bin"}, false, -1, "cannot be run"},
        {{}, false, -1, "absolute path"},
    };
    for (const Case& c : cases)
    {
        const Platform::HelperRun run = Platform::RunHelperProcess(c.argv);
        const std::string name = c.argv.empty() ? "(none)" : c.argv.back();
        EXPECT_FALSE(run.Succeeded()) << name;
        EXPECT_EQ(run.started, c.started) << name;
        EXPECT_EQ(run.exitCode, c.exitCode) << name;
        EXPECT_NE(run.error.find(c.errorPart), std::string::npos) << name << ": " << run.error;
    }
}

TEST(HelperProcessTest, AnAnswerOverTheCapEndsTheHelperAndKeepsOnlyTheCap)
{
    Platform::HelperLimits limits;
    limits.maxOutputBytes = 4096;
    const Platform::HelperRun run = Platform::RunHelperProcess({"/usr/bin/yes", "flood"}, limits);
    EXPECT_FALSE(run.Succeeded());
    EXPECT_TRUE(run.outputTooLong);
    EXPECT_EQ(run.output.size(), 4096u);
    EXPECT_NE(run.error.find("more than 4096 bytes"), std::string::npos) << run.error;

    // An answer of exactly the cap is whole.
    const Platform::HelperRun exact = Platform::RunHelperProcess({"/usr/bin/head", "-c", "4096", "/dev/zero"}, limits);
    EXPECT_TRUE(exact.Succeeded()) << exact.error;
    EXPECT_EQ(exact.output.size(), 4096u);
}

TEST(HelperProcessTest, AHelperPastItsDeadlineIsEndedWithWhatItStarted)
{
    Platform::HelperLimits limits;
    limits.deadline = std::chrono::milliseconds(1500);
    // The helper starts a long sleeper of its own, answers its id, and then waits for it.
    const Platform::HelperRun run =
        Platform::RunHelperProcess({"/bin/sh", "-c", "sleep 600 & echo $!; wait"}, limits);
    EXPECT_FALSE(run.Succeeded());
    EXPECT_TRUE(run.timedOut);
    EXPECT_NE(run.error.find("did not finish in time"), std::string::npos) << run.error;
    ASSERT_FALSE(run.output.empty()) << "the helper answered before its deadline";
    const pid_t sleeper = pid_t(std::stol(run.output));
    // The sleeper belonged to the helper's group and was ended with it: its end is an event to wait for (the
    // bound only keeps a fault from hanging the test).
    const int exited = int(::syscall(SYS_pidfd_open, sleeper, 0));
    if (exited < 0)
    {
        EXPECT_EQ(errno, ESRCH) << "the sleeper is gone already";
        return;
    }
    pollfd watched{exited, POLLIN, 0};
    EXPECT_EQ(::poll(&watched, 1, 10000), 1) << "the sleeper still runs";
    ::close(exited);
}

TEST(HelperProcessTest, ToolScriptsComeOnlyFromTheNamedFolder)
{
    const PythonFolderGuard guard;
    const TestSupport::ScratchFolder folder("ts-helper");
    std::filesystem::create_directories(folder.Path() / "echoTool");
    std::ofstream(folder.Path() / "echoTool" / "echo.py") << "import sys\nprint('|'.join(sys.argv[1:]))\n";
    Platform::SetPythonFolder(folder.Path().string());
    EXPECT_EQ(Platform::GetPythonToolScriptPath("echoTool", "echo.py"), (folder.Path() / "echoTool" / "echo.py").string());

    const Platform::HelperRun run = Platform::RunPythonToolScript("echoTool", "echo.py", {"--a00", "1.000000", "x y"});
    ASSERT_TRUE(run.Succeeded()) << run.error;
    EXPECT_EQ(run.output, "--a00|1.000000|x y\n");

    const Platform::HelperRun missing = Platform::RunPythonToolScript("echoTool", "absent.py", {});
    EXPECT_FALSE(missing.started);
    EXPECT_NE(missing.error.find("is not installed"), std::string::npos) << missing.error;

    Platform::SetPythonFolder("");
    EXPECT_NE(Platform::GetPythonFolder(), folder.Path().string()) << "an empty name returns to the installation's";
}

TEST(HelperProcessTest, AToolScriptIsThePythonFolderTheToolFolderAndTheFileJoinedBySlashes)
{
    const PythonFolderGuard guard;
    struct Case
    {
        const char* pythonFolder;
        const char* expected;
    };
    for (const Case& c : {Case{"/opt/tessaly/python", "/opt/tessaly/python/whisperRunner/whisperRunner.py"},
                          Case{"/opt/tessaly/python/", "/opt/tessaly/python/whisperRunner/whisperRunner.py"},
                          Case{"relative/python", "relative/python/whisperRunner/whisperRunner.py"}})
    {
        Platform::SetPythonFolder(c.pythonFolder);
        EXPECT_EQ(Platform::GetPythonToolScriptPath("whisperRunner", "whisperRunner.py"), c.expected) << c.pythonFolder;
    }
}
