// The execution driver without a display: start-up goes on without graphics, frames end early, and the
// asynchronous modes follow their request/wait protocol.

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <boost/filesystem.hpp>

#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "App/AboutJSONParser.h"
#include "App/Core.h"
#include "App/ExecutionDriver.h"
#include "App/tsApplication.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Online/UsageReporter/UsageReporter.h"
#include "Online/VersionChecker/VersionChecker.h"

namespace
{

class ExecutionDriverTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        AppTest::UsePrivateHome("ExecutionDriverTest");
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        // The build folder holds data.qv; start-up looks for it in the working directory.
        ASSERT_EQ(::chdir(TS_BINARY_DIR), 0);
    }
};

TEST_F(ExecutionDriverTest, InitializeWithoutDisplayRunsWithoutGraphics)
{
    TestSupport::LogLines log;
    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false, false), 0);
    const char* const steps[] = {"Working directory: ", "-------------------------- RAM USAGE",
                                 "There is\t", "There are ", "free of extended memory.", "Show SplashScreen",
                                 "Compiled against GLFW 3.", "Failed to create window", "Reading Licenses JSON file"};
    size_t at = 0;
    for (const char* step : steps)
    {
        const size_t found = log.Find(step, at);
        ASSERT_NE(found, std::string::npos) << step << "\n" << log.Text();
        at = found;
    }
    EXPECT_FALSE(log.Contains("VRAM USAGE"));
    EXPECT_FALSE(log.Contains("Missing data.qv"));
    EXPECT_FALSE(driver.IsWindowEnabled());
    EXPECT_EQ(driver.GetHWND(), nullptr);
    tsApplication* app = driver.GetApp();
    EXPECT_FALSE(app->GetHasGlfw());
    ASSERT_NE(app->GetCore(), nullptr);
    EXPECT_FALSE(app->GetCore()->HasGraphics());
    EXPECT_EQ(app->GetCore()->GetCamera(), nullptr);
    EXPECT_EQ(app->GetTrackballController(), nullptr);
    ASSERT_NE(app->GetAboutJSONParser(), nullptr);
    EXPECT_FALSE(app->GetAboutJSONParser()->GetLicenseList().empty());
    EXPECT_EQ(app->GetBuildNumber(), "local");
    EXPECT_FALSE(app->GetGitDescribe().empty());
    EXPECT_EQ(app->GetCore()->GetBuildNumber(), 0);

    EXPECT_TRUE(driver.HasSplash());
    driver.Update();
    EXPECT_FALSE(driver.HasSplash());
    EXPECT_TRUE(log.Contains("Hide SplashScreen"));
    driver.Update();
    EXPECT_EQ(driver.GetFrameCount(), 2u);

    EXPECT_EQ(driver.Initialize(false, false), 1);
    EXPECT_TRUE(log.Contains("Execution Driver was previously initialized"));
}

TEST_F(ExecutionDriverTest, ModeChecksReportAndCarryOn)
{
    TestSupport::LogLines log;
    ExecutionDriver driver;
    driver.Update();
    EXPECT_TRUE(log.Contains("\"Update\" should not be called if in async mode"));
    EXPECT_EQ(driver.GetFrameCount(), 0u);
    driver.Wait();
    EXPECT_TRUE(log.Contains("Execution Driver is not in async mode, nothing to wait for"));
    driver.Terminate();
    EXPECT_TRUE(log.Contains("Execution Driver is not in async mode, nothing to terminate"));

    ASSERT_EQ(driver.RunAsync(false, false, false, false), 0);
    EXPECT_EQ(driver.GetMode(), ExecutionDriver::Async);
    driver.Update();
    EXPECT_EQ(driver.GetFrameCount(), 0u);
    EXPECT_EQ(driver.RunAsync(false, false, false, false), 1);
    EXPECT_TRUE(log.Contains("Execution Driver was already initialized"));
    EXPECT_EQ(driver.GetMode(), ExecutionDriver::Async);
}

TEST_F(ExecutionDriverTest, AsyncRunsOneFramePerRequest)
{
    ExecutionDriver driver;
    ASSERT_EQ(driver.RunAsync(false, false, false, false), 0);
    ASSERT_NE(driver.GetApp()->GetCore(), nullptr);
    // Start-up is not a frame, and no frame runs until one is asked for.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(driver.GetFrameCount(), 0u);
    for (uint64_t frame = 1; frame <= 3; ++frame)
    {
        driver.RequestUpdate();
        driver.Wait();
        EXPECT_EQ(driver.GetFrameCount(), frame);
    }
    driver.Terminate();
    EXPECT_EQ(driver.GetMode(), ExecutionDriver::NotInitialized);
}

TEST_F(ExecutionDriverTest, CloseInAsyncModeStopsAfterTheNextFrame)
{
    TestSupport::LogLines log;
    ExecutionDriver driver;
    ASSERT_EQ(driver.RunAsync(false, false, false, false), 0);
    // RunAsync returns while the start-up task is still ending, and that task too reads the window state: a
    // Close before it ended would stop the driver without a frame. Waiting for it makes the frame the next one.
    driver.Wait();
    driver.Close();
    driver.RequestUpdate();
    driver.Wait();
    EXPECT_EQ(driver.GetFrameCount(), 1u);
    EXPECT_TRUE(driver.IsGoingToExit());
    // The worker freed the application and reset it to a new one.
    EXPECT_EQ(driver.GetApp()->GetCore(), nullptr);
    EXPECT_EQ(driver.GetApp()->GetBuildNumber(), "");
    driver.Terminate();
    EXPECT_EQ(driver.GetMode(), ExecutionDriver::NotInitialized);
    EXPECT_FALSE(log.Contains("nothing to terminate"));

    // A second run starts from scratch.
    ASSERT_EQ(driver.RunAsync(false, false, false, false), 0);
    ASSERT_NE(driver.GetApp()->GetCore(), nullptr);
    EXPECT_FALSE(driver.IsGoingToExit());
    driver.RequestUpdate();
    driver.Wait();
    EXPECT_EQ(driver.GetFrameCount(), 2u);
}

TEST_F(ExecutionDriverTest, AutoUpdateWaitReturnsOnlyAfterStop)
{
    ExecutionDriver driver;
    ASSERT_EQ(driver.RunAsync(false, true, false, false), 0);
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
        driver.Wait();
        returned = true;
    });
    while (driver.GetFrameCount() < 20)
        std::this_thread::yield();
    EXPECT_FALSE(returned.load());
    driver.Close();
    waiter.join();
    EXPECT_TRUE(returned.load());
    EXPECT_EQ(driver.GetMode(), ExecutionDriver::NotInitialized);
    EXPECT_EQ(driver.GetApp()->GetCore(), nullptr);
}

// Start-up makes the update check and the usage reporter (also without graphics), each frame hands its time to
// the reporter, and shut-down deletes both. No online address is set, so nothing is sent.
TEST_F(ExecutionDriverTest, StartUpOwnsTheUpdateCheckAndTheUsageReporter)
{
    const boost::filesystem::path log =
        QV::FileSystem::GetAbsolutePath(UsageReporter::k_logFileName, QV::Location::ProgramData);
    boost::filesystem::remove(log);
    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false, false), 0);
    tsApplication* app = driver.GetApp();
    ASSERT_NE(app->GetVersionChecker(), nullptr);
    ASSERT_NE(app->GetUsageReporter(), nullptr);
    EXPECT_EQ(app->GetVersionChecker()->IsUpdateAvailable(), VersionChecker::k_noMember);
    app->Update(0.25f);
    app->Update(0.5f);
    EXPECT_EQ(app->GetUsageReporter()->GetSession().runTime, 0.75f);
    app->GetUsageReporter()->WaitForWrites();
    EXPECT_TRUE(boost::filesystem::exists(log));
    app->Free();
    EXPECT_EQ(app->GetVersionChecker(), nullptr);
    EXPECT_EQ(app->GetUsageReporter(), nullptr);
}

TEST_F(ExecutionDriverTest, FreeBeforeInitOrTwiceOnlyLogs)
{
    TestSupport::LogLines log;
    {
        tsApplication app;
        app.Free();
        app.Free();
    }
    const std::string line = "tsApplication::Free() was called, but tsApplication has already been freed!";
    const std::string text = log.Text();
    // Once for each Free; the destructor of a freed application says nothing (every run of a driver ends so).
    const size_t first = text.find(line);
    ASSERT_NE(first, std::string::npos);
    const size_t second = text.find(line, first + 1);
    ASSERT_NE(second, std::string::npos);
    EXPECT_EQ(text.find(line, second + 1), std::string::npos);
}

// Without "data.qv" in any of the three places, start-up reports the assertion and goes on with the build text
// unset. The three places are fixed relative to the working directory and
// the executable, so this runs a copy of the test program from an empty folder, in a child process.
TEST_F(ExecutionDriverTest, MissingArchiveAssertsAndGoesOn)
{
    if (const char* folder = std::getenv("TS_NO_ARCHIVE_CHILD"))
    {
        // The suite's set-up moved to the build folder; go back to the empty one.
        ASSERT_EQ(::chdir(folder), 0);
        TestSupport::LogLines log;
        tsApplication app;
        app.SetupFileSystem();
        EXPECT_TRUE(log.Contains("Missing data.qv. The build makes it: cmake --build build --target data_archive"))
            << log.Text();
        EXPECT_EQ(app.GetBuildNumber(), "");
        return;
    }
    namespace fs = boost::filesystem;
    std::string pattern = "/tmp/NoArchive.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path root(pattern);
    fs::create_directories(root / "bin" / "run");
    const fs::path program = root / "bin" / "ExecutionDriverTest";
    fs::copy_file(fs::read_symlink("/proc/self/exe"), program);
    fs::permissions(program, fs::owner_all);
    // Working directory bin/run: "../data.qv" is bin/data.qv, "data.qv" is bin/run/data.qv and the one beside
    // the executable's parent folder is root/data.qv; none exists.
    const std::string command = "cd '" + (root / "bin" / "run").string() + "' && TS_NO_ARCHIVE_CHILD=\"$PWD\" '" +
                                program.string() +
                                "' --gtest_filter=ExecutionDriverTest.MissingArchiveAssertsAndGoesOn > '" +
                                (root / "out.txt").string() + "' 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream output((root / "out.txt").string());
    std::stringstream text;
    text << output.rdbuf();
    EXPECT_EQ(status, 0) << text.str();
    EXPECT_NE(text.str().find("[  PASSED  ] 1 test"), std::string::npos) << text.str();
    fs::remove_all(root);
}

} // namespace
