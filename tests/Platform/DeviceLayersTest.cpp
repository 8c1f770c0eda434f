// The platform layers of the display devices: the runtime choice, the "not available" and simulated runtimes,
// ending a process by name, the scripted window placement, and the clock's local time.

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "Support/RecordingWindowPlacement.h"
#include "Platform/Clock.h"
#include "Platform/ProcessControl.h"
#include "Platform/SpatialRealityRuntime.h"
#include "Platform/StylusTracking.h"
#include "Platform/VRRuntimes.h"
#include "Platform/WindowPlacement.h"

// POSIX leaves this declaration to the program. It hands the test's own environment to the spawned
// process below.
extern char** environ;

namespace
{

TEST(VRRuntimesTest, NotAvailableUnlessSimulatedIsChosen)
{
    // Both the choice made in code and the environment variable are cleared, so that the default
    // is what gets tested.
    Platform::VRRuntimes::ResetKind();
    ::unsetenv("TESSALY_VR_RUNTIME");
    EXPECT_EQ(Platform::VRRuntimes::GetKind(), Platform::VRRuntimes::Kind::NotAvailable);
    // Each case owns its runtime through a unique_ptr, so the loop below has to take the cases by
    // reference.
    struct Case
    {
        std::unique_ptr<Platform::IVRRuntime> runtime;
        const char* text;
    };
    Case cases[] = {{Platform::VRRuntimes::CreateOpenVR(), "OpenVR runtime not available on this platform"},
                    {Platform::VRRuntimes::CreateOculus(), "Oculus runtime not available on this platform"},
                    {Platform::VRRuntimes::CreateSpatialReality(),
                     "SpatialReality runtime not available on this platform"},
                    {Platform::VRRuntimes::CreateStylusTracking(),
                     "StylusTracking runtime not available on this platform"}};
    for (Case& c : cases)
    {
        std::string error;
        EXPECT_FALSE(c.runtime->Start(error));
        EXPECT_EQ(error, c.text);
        EXPECT_FALSE(c.runtime->IsRunning());
    }
    // The headsets' layers answer as if nothing were there.
    std::vector<Platform::SpatialReality::DeviceRecord> panels;
    // A result other than 0 means failure here, and the list must stay empty as well.
    EXPECT_NE(Platform::VRRuntimes::CreateSpatialReality()->EnumerateDevices(3, panels), 0);
    EXPECT_TRUE(panels.empty());
    EXPECT_FALSE(Platform::VRRuntimes::CreateStylusTracking()->LoadLibrary(Platform::Tracking::Library::DeviceNetwork));
    Platform::OpenVR::Poses poses;
    Platform::VRRuntimes::CreateOpenVR()->WaitGetPoses(poses);
    EXPECT_FALSE(poses[0].connected);
    EXPECT_EQ(Platform::VRRuntimes::CreateOculus()->GetHmdDescWithoutSession().type, 0);

    ::setenv("TESSALY_VR_RUNTIME", "simulated", 1);
    // The variable is set after an earlier GetKind and still takes effect without a reset, so the
    // environment is not remembered from the first call.
    EXPECT_EQ(Platform::VRRuntimes::GetKind(), Platform::VRRuntimes::Kind::Simulated);
    std::string error;
    EXPECT_TRUE(Platform::VRRuntimes::CreateOpenVR()->Start(error));
    // A test's choice wins over the environment, and an installed maker over both.
    Platform::VRRuntimes::SetKind(Platform::VRRuntimes::Kind::NotAvailable);
    EXPECT_FALSE(Platform::VRRuntimes::CreateOpenVR()->Start(error));
    // The maker is asked although the kind is still NotAvailable. Its runtime is a simulated one
    // whose startError makes Start fail with that text.
    Platform::VRRuntimes::SetOpenVRMaker(
        []
        {
            auto runtime = std::make_unique<Platform::SimulatedOpenVRRuntime>();
            runtime->startError = "headset unplugged";
            return runtime;
        });
    EXPECT_FALSE(Platform::VRRuntimes::CreateOpenVR()->Start(error));
    // Start fails with or without the maker, so only this text proves that the maker's runtime
    // answered.
    EXPECT_EQ(error, "headset unplugged");
    // The maker, the kind and the variable outlive this test in the process, so they are put back
    // for the tests that follow.
    Platform::VRRuntimes::SetOpenVRMaker({});
    Platform::VRRuntimes::ResetKind();
    ::unsetenv("TESSALY_VR_RUNTIME");
}

TEST(VRRuntimesTest, SimulatedRuntimePlaysItsScriptAndRecords)
{
    Platform::SimulatedPoseEventRuntime runtime("SpatialReality");
    std::string error;
    ASSERT_TRUE(runtime.Start(error));
    EXPECT_TRUE(runtime.IsRunning());
    Platform::RuntimeMatrix pose{};
    // One element that is not zero shows that the matrix is handed through. 1.5 is exact in a
    // float, so it can be compared for equality.
    pose[12] = 1.5f;
    runtime.SetPose(3, pose);
    Platform::RuntimeMatrix read{};
    ASSERT_TRUE(runtime.GetPose(3, read));
    EXPECT_EQ(read[12], 1.5f);
    // Device 4 was never given a pose, so the call reports false.
    EXPECT_FALSE(runtime.GetPose(4, read));
    // Events come out in the order they were queued, type 1 before type 2, and polling an empty
    // queue gives false.
    runtime.QueueEvent({1, 3, 4});
    runtime.QueueEvent({2, 3, 4});
    Platform::RuntimeEvent event;
    ASSERT_TRUE(runtime.PollEvent(event));
    EXPECT_EQ(event.type, 1);
    ASSERT_TRUE(runtime.PollEvent(event));
    EXPECT_EQ(event.type, 2);
    EXPECT_FALSE(runtime.PollEvent(event));
    runtime.SetProperty(0, "manufacturer", "HTC");
    EXPECT_EQ(runtime.GetProperty(0, "manufacturer"), "HTC");
    // Properties belong to one device: the value set for device 0 is not seen on device 1, which
    // answers with an empty string.
    EXPECT_EQ(runtime.GetProperty(1, "manufacturer"), "");
    runtime.Submit(0, 11);
    runtime.Submit(1, 12);
    runtime.Pulse(3, 0, 5.0f);
    ASSERT_EQ(runtime.GetSubmits().size(), 2u);
    EXPECT_EQ(runtime.GetSubmits()[1].texture, 12u);
    ASSERT_EQ(runtime.GetPulses().size(), 1u);
    EXPECT_EQ(runtime.GetPulses()[0].milliseconds, 5.0f);
    runtime.Stop();
    EXPECT_FALSE(runtime.IsRunning());
}

TEST(ProcessControlTest, EndsOnlyProcessesOfExactlyThatName)
{
    Platform::LinuxProcessControl control;
    std::string error;
    // Needs a machine on which no process of this name runs.
    EXPECT_FALSE(control.KillByName("vrmonitor.exe", error));
    EXPECT_EQ(error, "no such process: \"vrmonitor.exe\"");
    // A name is one argument, never a command line or a path.
    EXPECT_FALSE(control.KillByName("sleep; rm -rf /tmp/x", error));
    // The path is refused even though a program normally exists there, since names are compared
    // and not paths.
    EXPECT_FALSE(control.KillByName("/bin/sleep", error));
    EXPECT_FALSE(control.KillByName("", error));

    // A program of a unique name runs and is ended.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("proc-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::filesystem::path program = folder / "tsmonitor.exe";
    // A copy of sleep under another name can be ended by that name without touching other sleep
    // processes.
    std::filesystem::copy_file("/bin/sleep", program, std::filesystem::copy_options::overwrite_existing);
    pid_t child = 0;
    // posix_spawn wants pointers to writable characters, so the arguments are kept in strings that
    // live past the call.
    std::string path = program.string();
    std::string seconds = "30";
    char* argv[] = {path.data(), seconds.data(), nullptr};
    ASSERT_EQ(posix_spawn(&child, path.c_str(), nullptr, nullptr, argv, environ), 0);
    // The new program's name shows once it has started.
    bool ended = false;
    // Up to 200 tries with 10 ms between them wait about 2 seconds, well before the program would
    // end by itself after 30.
    for (int attempt = 0; attempt < 200 && !ended; ++attempt)
    {
        ended = control.KillByName("tsmonitor.exe", error);
        if (!ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(ended) << error;
    int status = 0;
    // Collects the ended child, so no zombie is left, and yields the signal that ended it.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    std::filesystem::remove_all(folder);

    // The scripted control ends nothing: it returns the answer it was given and records the name
    // asked for.
    Platform::ScriptedProcessControl scripted;
    scripted.SetAnswer(false, "denied");
    EXPECT_FALSE(scripted.KillByName("vrmonitor.exe", error));
    EXPECT_EQ(error, "denied");
    EXPECT_EQ(scripted.GetRequests(), std::vector<std::string>{"vrmonitor.exe"});
}

TEST(WindowPlacementTest, TheRecordingPlacementRecordsAndAnswers)
{
    TestSupport::RecordingWindowPlacement placement;
    // -1 stands for an interval not set yet, which keeps it apart from a real 0.
    EXPECT_EQ(placement.GetSwapInterval(), -1);
    placement.SetFullscreen(true);
    placement.SetSwapInterval(0);
    EXPECT_TRUE(placement.GetFullscreen());
    EXPECT_EQ(placement.GetSwapInterval(), 0);
    placement.SetChildWindowSupported(false);
    // A refused detach returns false and leaves the state alone, yet it is recorded, so the call
    // list below holds detach twice.
    EXPECT_FALSE(placement.DetachFromParent());
    EXPECT_FALSE(placement.IsDetached());
    placement.SetChildWindowSupported(true);
    EXPECT_TRUE(placement.DetachFromParent());
    EXPECT_TRUE(placement.IsDetached());
    EXPECT_TRUE(placement.AttachToParent());
    EXPECT_EQ(placement.GetCalls(),
              (std::vector<std::string>{"fullscreen 1", "swap 0", "detach", "detach", "attach"}));
}

TEST(ClockTest, LocalTimeFollowsTheManualSource)
{
    const char* oldZone = std::getenv("TZ");
    // The value is copied because setenv may invalidate the pointer from getenv. Later the pointer
    // is only tested for null, to tell an unset variable from an empty one.
    const std::string saved = oldZone ? oldZone : "";
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    Platform::ManualClockSource source(0);
    source.SetWallOrigin(86400 * 365); // 1971-01-01 00:00:00
    Platform::SetManualClockSource(&source);
    // 3600 * 5 + 61 is 18061 seconds, so midnight moves on to 05:01:01.
    source.AdvanceSeconds(3600.0 * 5 + 61.0);
    std::tm local{};
    ASSERT_TRUE(Platform::LocalTime(local));
    // tm_year counts from 1900, so 71 is 1971.
    EXPECT_EQ(local.tm_year, 71);
    EXPECT_EQ(local.tm_hour, 5);
    EXPECT_EQ(local.tm_min, 1);
    EXPECT_EQ(local.tm_sec, 1);
    // The source is a local variable and the clock holds a pointer to it, so it is uninstalled
    // before it goes out of scope.
    Platform::SetManualClockSource(nullptr);
    ASSERT_TRUE(Platform::LocalTime(local));
    // 120 is the year 2020, which shows that the system's time is back.
    EXPECT_GE(local.tm_year, 120);
    if (oldZone)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

} // namespace
