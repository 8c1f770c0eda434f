// The device choice: its state table, the failure paths without runtimes, the entry of a device state with a
// test device, the timers of the kiosk (stepped with dt), the window options and the audio defaults.

#include <algorithm>
#include <cstring>
#include <fstream>

#include <stb_image_write.h>

#include "Support/RecordingWindowPlacement.h"
#include "App/AppTestSupport.h"
#include "App/Core.h"
#include "Audio/AudioDeviceSelector.h"
#include "Audio/AudioScene.h"
#include "DataLibraries/Cards/CardManager.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "DataLibraries/VolumeLibrary.h"
#include "DeviceSelector/VRSelector.h"
#include "Scene/Projects/VoxelProject.h"
#include "GLTestSupport.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Platform/ProcessControl.h"
#include "Platform/SpatialRealityRuntime.h"
#include "Platform/VRRuntimes.h"
#include "Render/VR/OculusVR.h"
#include "Render/VR/SRDVR.h"
#include "Render/VR/ViveVR.h"
#include "Platform/WindowPlacement.h"
#include "Support/RecordingSceneObjects.h"
#include "SceneObjects/ProjectLeaves/DeviceChoiceState.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Render/VR/AnaglyphVR.h"
#include "Render/VR/DeviceTestSupport.h"
#include "Render/VR/NullVR.h"
#include "Scene/Room/RoomManager.h"
#include "Framework/TaskManager/TaskManager.h"
#include "Toolchain/Tool.h"
#include "Toolchain/Toolchain.h"
#include "Interface/VirtualDisplay/VirtualDisplay.h"

namespace
{

// A headset that starts and records what the selector asks of it.
class TestHeadset final : public TestSupport::StubDevice
{
public:
    // Records the requested size and lets startOk decide the result. A test can thus have a
    // factory deliver a device that still refuses to start, which is a different failure path from
    // a factory that returns null.
    bool Init(int32_t width, int32_t height) override
    {
        initSize = glm::ivec2(width, height);
        return startOk;
    }
    int32_t CreateEyeBuffers() override
    {
        ++eyeBuffers;
        return 0;
    }
    void SetSplitEyeDisplay(bool split) override { splitEye = split; }
    bool GetHeadsetFlag() override { return flag; }
    bool GetPreviousHeadsetFlag() override { return previousFlag; }

    // -1 marks an Init that was never called, so a real size cannot be confused with the default.
    glm::ivec2 initSize{-1};
    int eyeBuffers = 0;
    bool splitEye = false;
    bool startOk = true;
    bool flag = false;
    bool previousFlag = false;
};

// Counts the calls that begin with prefix; rfind with position 0 tests for a match at the start
// and nowhere else. A short prefix therefore gathers several calls: "SetErrorMessage" counts both
// "SetErrorMessage OpenVR..." and "SetErrorMessage task kill...", while a longer one also pins the
// arguments.
size_t Count(const std::vector<std::string>& calls, const std::string& prefix)
{
    return size_t(std::count_if(calls.begin(), calls.end(),
                                [&](const std::string& call) { return call.rfind(prefix, 0) == 0; }));
}

// Builds a whole core for each test and drives its selector by hand. The window, the process
// control and the concierge are recorders, so tests compare lists of calls instead of watching a
// real window or process.
class VRSelectorGLTest : public TestSupport::GLTest
{
protected:
    static void SetUpTestSuite()
    {
        // The private home has to be in place before the base class sets up, so that nothing
        // started there already works in the user's own folder.
        AppTest::UsePrivateHome("VRSelectorGLTest");
        TestSupport::GLTest::SetUpTestSuite();
    }

    void SetUp() override
    {
        TestSupport::GLTest::SetUp();
        // A skip or fatal failure in the base SetUp ends that function but not this one. Without
        // the check the core would be built although the base reported that the test cannot run.
        if (IsSkipped() || HasFatalFailure())
            return;
        // The runtime kind and the configuration are process-wide and may still hold values from
        // an earlier test, so they are set before the core is built.
        Platform::VRRuntimes::SetKind(Platform::VRRuntimes::Kind::NotAvailable);
        ConfigManager::SetBoolVariable("childWindow", false);
        // This value is what the headset's splitEye flag is compared with when the OpenVR state is
        // entered.
        ConfigManager::SetBoolVariable("splitEyeDisplay", true);
        ConfigManager::SetBoolVariable("MSAA", false);
        // Recording must be switched on before the core creates its scene objects; the Recorded()
        // lookups below and in the tests depend on the recording variants being there.
        TestSupport::RecordSceneObjects();
        m_core = std::make_unique<Core>(glm::tvec2<int>(96, 96), true);
        m_selector = m_core->GetVRSelector();
        ASSERT_NE(m_selector, nullptr);
        m_placement = std::make_shared<TestSupport::RecordingWindowPlacement>();
        m_processes = std::make_shared<Platform::ScriptedProcessControl>();
        // Both recorders go in before Init, so what the selector asks of the window or of
        // processes from then on ends up in their lists.
        m_selector->SetWindowPlacement(m_placement);
        m_selector->SetProcessControl(m_processes);
        m_toolchain = std::make_shared<Toolchain>(m_core.get());
        m_toolchain->InitFromText(R"(<tools><tool name="transformTool"><component class="DefaultToolScene"/></tool></tools>)");
        m_selector->Init(m_core->GetEventManager(), m_core->GetMenuStateMachine(), m_toolchain);
        m_concierge = TestSupport::Recorded(m_core->GetCloudXRConcierge());
        // Drops what construction and Init wrote to the journal; the tests count from zero.
        TestSupport::CallJournal::Clear();
    }

    // Also runs after a skipped SetUp, where m_core is still null and reset() does nothing. The
    // core is destroyed while the test's runtime kind is still in force, and the kind is reset
    // afterwards.
    void TearDown() override
    {
        // Factories are static and would outlive the fixture. An empty function removes the
        // registered one, so the next test does not receive this test's headset.
        for (int32_t state : {2, 3, 5})
            VRSelector::SetDeviceFactory(state, {});
        m_core.reset();
        Platform::VRRuntimes::ResetKind();
        TestSupport::GLTest::TearDown();
    }

    // Registers a factory for `state` that hands out `device`.
    void Register(int32_t state, std::shared_ptr<TestHeadset> device)
    {
        // The lambda keeps its own shared reference and returns the same object on each call. A
        // test can therefore change the headset's fields between two attempts and the selector
        // sees the change. The error text is left untouched.
        VRSelector::SetDeviceFactory(state, [device](std::string&) { return device; });
    }

    // Stands in for the frame loop: the selector's clocks advance by seconds * times, independent
    // of real time. Step(1.0f, 19) is 19 seconds in 19 updates, while Step(20.0f) covers 20
    // seconds in one.
    void Step(float seconds, int times = 1)
    {
        QV::ScreenBufferSizes sizes{800, 600, 800, 600};
        for (int i = 0; i < times; ++i)
            m_selector->Update(sizes, glm::vec2(1.0f), seconds);
    }

    // A selector without a device also gives false here, because dynamic_cast of a null pointer is
    // null.
    bool IsNullVR() const { return dynamic_cast<QV::NullVR*>(m_selector->GetVR().get()) != nullptr; }

    std::unique_ptr<Core> m_core;
    VRSelector* m_selector = nullptr;
    std::shared_ptr<TestSupport::RecordingWindowPlacement> m_placement;
    std::shared_ptr<Platform::ScriptedProcessControl> m_processes;
    std::shared_ptr<Toolchain> m_toolchain;
    TestSupport::RecordingCloudXRConcierge* m_concierge = nullptr;
};

TEST_F(VRSelectorGLTest, StateTableAndSwapInterval)
{
    EXPECT_EQ(m_selector->GetCurrentState(), 0);
    EXPECT_TRUE(IsNullVR());
    // The fixture makes the real runtimes unavailable, so states 2, 3 and 5 need a registered
    // headset to be entered.
    for (int32_t state : {2, 3, 5})
        Register(state, std::make_shared<TestHeadset>());
    struct Case
    {
        int32_t state;
        bool virtualDisplay, headTracked;
        int swap;
    };
    // In this table the swap interval is 0 for the states with a virtual display (2, 3, 5) and 1
    // for the rest. The head-tracked pointer belongs to state 2 alone.
    const Case cases[] = {{0, false, false, 1}, {1, false, false, 1}, {2, true, true, 0},
                          {3, true, false, 0},  {4, false, false, 1}, {5, true, false, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.state);
        // The cases run on one selector, so each state is entered from the one before it. The last
        // case leaves state 5, which the checks after the loop rely on.
        EXPECT_TRUE(m_selector->TrySetState(c.state));
        EXPECT_EQ(m_selector->GetCurrentState(), c.state);
        EXPECT_EQ(m_selector->ShouldUseVirtualDisplay(), c.virtualDisplay);
        EXPECT_EQ(m_selector->ShouldUseHeadTrackedPointer(), c.headTracked);
        EXPECT_EQ(m_placement->GetSwapInterval(), c.swap);
    }
    // The layers below see the selector through the core's device choice, the one every service set hands out:
    // its state, its device and its switch.
    IDeviceChoice& choice = m_core->GetDeviceChoice();
    // The same core seen through two of its interfaces; both views must lead to the one selector.
    const InterfaceServices* menus = m_core.get();
    const ManagerServices* managers = m_core.get();
    EXPECT_EQ(choice.GetCurrentState(), 5);
    EXPECT_EQ(DeviceChoice::StateOf(menus), 5);
    EXPECT_EQ(DeviceChoice::StateOf(managers), 5);
    EXPECT_EQ(choice.GetDevice(), m_selector->GetVR());
    EXPECT_EQ(DeviceChoice::DeviceOf(menus), m_selector->GetVR());
    // Other values change nothing.
    EXPECT_FALSE(m_selector->TrySetState(9));
    // A refused request leaves the current state in place, unlike a headset that fails to start,
    // which ends in state 1.
    EXPECT_FALSE(choice.RequestState(9));
    EXPECT_EQ(m_selector->GetCurrentState(), 5);
    EXPECT_TRUE(choice.RequestState(0));
    EXPECT_EQ(m_selector->GetCurrentState(), 0);
    EXPECT_EQ(choice.GetCurrentState(), 0);
}

TEST_F(VRSelectorGLTest, HeadsetStatesFailWithoutADeviceIntoAWorkingPlainWindow)
{
    struct Case
    {
        int32_t state;
        const char* message;
    };
    const Case cases[] = {{2, "No oculus detected"}, {3, "No HMD detected"}, {5, "No SRD display detected"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.state);
        // A failure ends in state 1. Starting again from 0 makes the check for state 1 meaningful:
        // without this line the second and third case would pass it even if the attempt had done
        // nothing.
        m_selector->TrySetState(0);
        EXPECT_FALSE(m_selector->TrySetState(c.state));
        EXPECT_EQ(m_selector->GetCurrentState(), 1);
        // The message in the window is the selector's own short text; the detailed text of the
        // runtime goes to the caller, as checked further down.
        EXPECT_EQ(m_selector->GetMessage(), c.message);
        EXPECT_EQ(m_selector->GetMessageColor(), glm::ivec4(255, 20, 20, 255));
        ASSERT_TRUE(IsNullVR());
        // The plain window still draws.
        std::shared_ptr<QV::VR> device = m_selector->GetVR();
        device->SetScreenBufferSizes(QV::ScreenBufferSizes{32, 32, 32, 32});
        EXPECT_NE(device->GetEyeDepthTexture(0), 0u);
        // Binds the window's framebuffer again, whatever the device calls left bound, before the
        // next case.
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }

    // The runtime layer's own text reaches the caller of the two-argument form, at most 256 bytes with the NUL.
    char error[300];
    // The fill makes an overrun visible: the buffer has 300 bytes, so the 44 bytes after the
    // permitted 256 must still be 'x' after the call.
    std::memset(error, 'x', sizeof(error));
    EXPECT_FALSE(m_selector->TrySetState(3, error));
    EXPECT_STREQ(error, "OpenVR runtime not available on this platform");
    const std::string longText(400, 'e');
    // A null device makes the attempt fail, and the 400 characters are longer than the
    // character-array form may write. The lambda refers to the local longText, so it must be
    // unregistered before this test ends.
    VRSelector::SetDeviceFactory(3, [&](std::string& text) -> std::shared_ptr<QV::VR>
                                 {
                                     text = longText;
                                     return nullptr;
                                 });
    std::memset(error, 'x', sizeof(error));
    EXPECT_FALSE(m_selector->TrySetState(3, error));
    // 400 characters are cut to 255, in bytes 0 to 254. The terminator takes byte 255, and byte
    // 256 is the first that must stay untouched.
    EXPECT_EQ(std::strlen(error), 255u);
    EXPECT_EQ(error[256], 'x');
    // The std::string form has no such limit and returns the 400 characters complete.
    std::string full;
    EXPECT_FALSE(m_selector->TrySetState(3, full));
    EXPECT_EQ(full, longText);

    // With the simulated runtimes both headsets and the spatial display are built in and start.
    Platform::VRRuntimes::SetKind(Platform::VRRuntimes::Kind::Simulated);
    // Removes the failing factory so that state 3 uses the built-in device again; otherwise it
    // would win over the simulated runtime.
    VRSelector::SetDeviceFactory(3, {});
    EXPECT_TRUE(m_selector->TrySetState(3, full));
    // full still held the 400 characters of the failed attempt, so an empty string shows that a
    // successful start clears the caller's text.
    EXPECT_EQ(full, "");
    EXPECT_NE(dynamic_cast<QV::ViveVR*>(m_selector->GetVR().get()), nullptr);
    EXPECT_TRUE(m_selector->TrySetState(2, full));
    EXPECT_EQ(m_selector->GetCurrentState(), 2);
    EXPECT_NE(dynamic_cast<QV::OculusVR*>(m_selector->GetVR().get()), nullptr);
    EXPECT_TRUE(m_selector->TrySetState(5, full));
    EXPECT_EQ(full, "");
    EXPECT_NE(dynamic_cast<QV::SRDVR*>(m_selector->GetVR().get()), nullptr);
}

TEST_F(VRSelectorGLTest, SelectingReturnsHeadsetsToThePlainWindowButKeepsTheAnaglyph)
{
    for (int32_t state : {2, 3, 5})
    {
        SCOPED_TRACE(state);
        Register(state, std::make_shared<TestHeadset>());
        ASSERT_TRUE(m_selector->TrySetState(state));
        EXPECT_FALSE(IsNullVR());
        // State 1 is the choosing state: it drops the headset for the plain window and puts up the
        // neutral white prompt, where a failed start shows red text in the same state.
        EXPECT_TRUE(m_selector->TrySetState(1));
        EXPECT_TRUE(IsNullVR());
        EXPECT_EQ(m_selector->GetMessage(), "Select VR device:");
        EXPECT_EQ(m_selector->GetMessageColor(), glm::ivec4(255, 255, 255, 255));
    }
    ASSERT_TRUE(m_selector->TrySetState(4));
    // Holding the pointer keeps the device alive, so the comparison below shows that it is the
    // same object and not a new one at the same address.
    const std::shared_ptr<QV::VR> anaglyph = m_selector->GetVR();
    ASSERT_NE(dynamic_cast<QV::AnaglyphVR*>(anaglyph.get()), nullptr);
    EXPECT_TRUE(m_selector->TrySetState(1));
    EXPECT_EQ(m_selector->GetVR(), anaglyph);
    // The anaglyph device outlasts state 1 but not state 0, which brings back the plain window.
    EXPECT_TRUE(m_selector->TrySetState(0));
    EXPECT_TRUE(IsNullVR());
}

TEST_F(VRSelectorGLTest, EnteringTheOpenVRStateRunsItsSteps)
{
    // The help picture: 3 x 4 pixels, each row its own grey, so the mirror and the padding show.
    const boost::filesystem::path resources = boost::filesystem::temp_directory_path() /
                                              boost::filesystem::unique_path("vrselector-%%%%%%");
    boost::filesystem::create_directories(resources);
    // The rows hold the greys 10, 50, 90 and 130 from top to bottom with alpha 255. No grey is 0,
    // so empty padding cannot be mistaken for picture.
    unsigned char pixels[4][3][4];
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 3; ++x)
            for (int c = 0; c < 4; ++c)
                pixels[y][x][c] = c == 3 ? 255 : static_cast<unsigned char>(10 + 40 * y);
    // The last argument is the row stride in bytes: 3 pixels of 4 channels make 12.
    ASSERT_NE(stbi_write_png((resources / "VoiceCommandTVSteam.png").string().c_str(), 3, 4, 4, pixels, 12), 0);
    // The folder must be on the search path before state 3 is entered, because the picture is
    // looked up during that step.
    QV::FileSystem::AddResourcesSearchPath(resources);

    auto headset = std::make_shared<TestHeadset>();
    Register(3, headset);
    // The intro is switched on and a menu opened beforehand, so that entering the state has
    // something to switch off and to close.
    m_core->GetKeyFrameManager()->SetPlayIntroSequence(true);
    m_core->GetMenuStateMachine()->SetIsMenuOpen(true, false);
    // Opening the menu may itself be recorded; clearing here leaves the calls of the state change
    // to be counted.
    TestSupport::Recorded(m_core->GetMenuStateMachine())->ClearCalls();
    Step(0.0f); // the selector learns the window size
    // A tool handed out has its scene initialised; a device change marks it to be initialised again.
    const std::shared_ptr<Tool> tool = m_toolchain->GetFactory().GetPrimaryTool("transformTool");
    ASSERT_TRUE(tool);
    // Rules out that the mark was set before the device change, which would make the later check
    // pass for nothing.
    ASSERT_FALSE(tool->IsScenePending());
    ASSERT_TRUE(m_selector->TrySetState(3));

    EXPECT_EQ(m_selector->GetVR(), headset);
    EXPECT_EQ(headset->initSize, glm::ivec2(800, 600));
    EXPECT_EQ(headset->eyeBuffers, 1);
    EXPECT_TRUE(headset->splitEye);
    EXPECT_TRUE(tool->IsScenePending());
    EXPECT_EQ(m_selector->GetLastDeviceState(), 3);
    EXPECT_FALSE(m_core->GetKeyFrameManager()->GetPlayIntroSequence());
    EXPECT_TRUE(m_selector->GetMessage().empty());
    const std::vector<std::string> menus = TestSupport::Recorded(m_core->GetMenuStateMachine())->GetCalls();
    EXPECT_EQ(Count(menus, "PopState"), 1u);
    // With no project loaded both arguments are 0: no channels and no attached project. With a
    // bound and an attached project the same call reads "1 1".
    EXPECT_EQ(Count(menus, "ReloadWristMenu 0 0"), 1u);
    EXPECT_EQ(m_placement->GetSwapInterval(), 0);

    // The picture on the room's television: upright in GL row order, centred on a 6 x 4 canvas.
    const Raster& shown = m_core->GetRoom()->GetDisplayedRaster();
    // The rows and the size below can only be read from a valid raster, so the test stops here if
    // there is none.
    ASSERT_TRUE(shown.Valid());
    EXPECT_EQ(shown.GetSize(), glm::ivec3(6, 4, 1));
    for (int y = 0; y < 4; ++y)
    {
        // A 3-pixel picture on 6 columns starts at (6 - 3) / 2 = 1 and fills columns 1 to 3,
        // leaving column 0 and columns 4 and 5 empty. Pixels are 4 bytes, so row[4 * 1] is the
        // picture's first column and row[4 * 4 + 3] the alpha just right of it. Row 0 holds the
        // picture's bottom row: 10 + 40 * 3 = 130.
        const unsigned char* row = static_cast<const unsigned char*>(shown.GetScanLinePtr(y, 0));
        EXPECT_EQ(row[0], 0) << "padding left of row " << y;
        EXPECT_EQ(row[4 * 1], 10 + 40 * (3 - y)) << "row " << y;
        EXPECT_EQ(row[4 * 3], 10 + 40 * (3 - y)) << "row " << y;
        EXPECT_EQ(row[4 * 4 + 3], 0) << "padding right of row " << y;
    }
    boost::filesystem::remove_all(resources);
}

TEST_F(VRSelectorGLTest, VrOffAndMessageTimersRunOnTheFrameTimeStep)
{
    Register(3, std::make_shared<TestHeadset>());
    ASSERT_TRUE(m_selector->TrySetState(3));
    // Four steps of one second leave one second on the timer; the fifth uses it up. Running out
    // leads to state 0, not to the choosing state 1.
    m_selector->SetVrOffTimer(5.0f);
    Step(1.0f, 4);
    EXPECT_EQ(m_selector->GetCurrentState(), 3);
    Step(1.0f);
    EXPECT_EQ(m_selector->GetCurrentState(), 0);
    EXPECT_TRUE(IsNullVR());

    // A message with a duration of 2 is still there after one second and gone after two.
    m_selector->SetMessage("Saved", glm::ivec4(255), 2.0f);
    Step(1.0f);
    EXPECT_EQ(m_selector->GetMessage(), "Saved");
    Step(1.0f);
    EXPECT_TRUE(m_selector->GetMessage().empty());
}

TEST_F(VRSelectorGLTest, AutoBindRetriesAndTheKioskReportsOnItsClock)
{
    m_selector->SetAutoBindSteamVR(true);
    // One second short of the first attempt, so no error may have been reported yet.
    Step(1.0f, 19);
    EXPECT_EQ(Count(m_concierge->GetCalls(), "SetErrorMessage"), 0u);
    Step(1.0f);
    // The attempt at 20 s fails with the runtime's text.
    EXPECT_EQ(m_selector->GetCurrentState(), 1);
    EXPECT_EQ(m_selector->GetMessage(), "No HMD detected");
    // The concierge gets the runtime's detailed text, while the window shows the short message.
    EXPECT_EQ(Count(m_concierge->GetCalls(), "SetErrorMessage OpenVR runtime not available"), 1u);
    // A failed attempt by itself stops no process; that happens on a later mark of the clock.
    EXPECT_TRUE(m_processes->GetRequests().empty());

    // The monitor is stopped once, at 35 s, by name and without a shell.
    Step(1.0f, 15);
    ASSERT_EQ(m_processes->GetRequests(), std::vector<std::string>{"vrmonitor.exe"});
    EXPECT_EQ(Count(m_concierge->GetCalls(), "SetErrorMessage task kill vrmonitor.exe"), 1u);
    EXPECT_EQ(Count(m_concierge->GetCalls(), "ReportFingerprint"), 1u);
    EXPECT_EQ(Count(m_concierge->GetCalls(), "ReportServerStatus"), 0u);

    // Up to 70 s: one more bind attempt (40, 60), one server status (70), reports every 10 s, pulls every 5 s
    // from the monitor's stop on.
    Step(1.0f, 35);
    // The call list has not been cleared since the start, so the counts cover the full 70 seconds:
    // attempts at 20, 40 and 60 give 3, reports at 10 to 70 give 7, and pulls at 40, 45 and so on
    // to 70 also give 7.
    const std::vector<std::string> calls = m_concierge->GetCalls();
    EXPECT_EQ(Count(calls, "SetErrorMessage OpenVR"), 3u);
    EXPECT_EQ(Count(calls, "ReportServerStatus 1"), 1u);
    EXPECT_EQ(Count(calls, "ReportPresentationStatus ||0||"), 7u);
    EXPECT_EQ(Count(calls, "PullCommands"), 7u);
    // Further failed attempts do not stop the monitor a second time.
    EXPECT_EQ(m_processes->GetRequests().size(), 1u);

    // Idle for 1200 s: the server counts as stale.
    m_concierge->ClearCalls();
    // 70 s have passed already, and 220 steps of 5 s add 1100, which makes 1170. The next 20 steps
    // reach 1270 and so cross the limit of 1200.
    Step(5.0f, 220); // idle 1170 s
    EXPECT_EQ(Count(m_concierge->GetCalls(), "ReportServerStatus 3"), 0u);
    Step(5.0f, 20);
    EXPECT_GT(Count(m_concierge->GetCalls(), "ReportServerStatus 3"), 0u);
}

TEST_F(VRSelectorGLTest, LocalAutoBindStartsTheHeadsetAfterThreeSecondsAndGoesFullScreenOnce)
{
    auto headset = std::make_shared<TestHeadset>();
    // The factory delivers this headset, but its Init reports failure, so the first attempt fails
    // at the start and not at the lookup.
    headset->startOk = false;
    Register(3, headset);
    m_selector->SetAutoBindSteamVRLocal(true);
    Step(1.0f, 2);
    EXPECT_EQ(m_selector->GetCurrentState(), 0);
    Step(1.0f);
    EXPECT_EQ(m_selector->GetCurrentState(), 1);
    // There is no frame loop here, so the task manager is updated by hand to run work that is
    // queued as a task before the calls are counted.
    TaskManager::GetInstance()->Update();
    EXPECT_EQ(std::count(m_placement->GetCalls().begin(), m_placement->GetCalls().end(), "fullscreen 1"), 1);
    // The journal was emptied at the end of SetUp, so both resets fall between switching the
    // option on and the end of the first attempt.
    EXPECT_EQ(Count(TestSupport::CallJournal::Get(), "KeyFrameManager::ResetCameraTransformation"), 2u);

    // The second attempt finds the headset; full screen is not asked again, and the error text is empty.
    headset->startOk = true;
    m_concierge->ClearCalls();
    // The interval starts anew after a failure: attempts come at 3 s and again at 6 s.
    Step(1.0f, 3);
    TaskManager::GetInstance()->Update();
    EXPECT_EQ(m_selector->GetCurrentState(), 3);
    EXPECT_EQ(std::count(m_placement->GetCalls().begin(), m_placement->GetCalls().end(), "fullscreen 1"), 1);
    // The trailing space lets the prefix match any text, so exactly one message was sent; the next
    // check shows that this one was empty.
    EXPECT_EQ(Count(m_concierge->GetCalls(), "SetErrorMessage "), 1u);
    EXPECT_EQ(m_concierge->GetCalls().back(), "SetErrorMessage ");
    // In state 3 no further attempt is made.
    Step(1.0f, 10);
    EXPECT_EQ(m_selector->GetVR(), headset);
}

TEST_F(VRSelectorGLTest, TakingTheHeadsetOffRestartsTheIdleTimeAndClearsTheKey)
{
    auto headset = std::make_shared<TestHeadset>();
    Register(3, headset);
    m_selector->SetAutoBindSteamVR(true);
    // A single large step is enough to reach the attempt at 20 s.
    Step(20.0f);
    ASSERT_EQ(m_selector->GetCurrentState(), 3);
    headset->flag = true;
    Step(5.0f, 4); // worn: the idle time stands still
    // The stub does not update its flags itself. Worn before and not worn now is the transition
    // that counts as taking the headset off, so the test sets both values.
    headset->flag = false;
    headset->previousFlag = true;
    m_concierge->ClearCalls();
    Step(1.0f);
    EXPECT_EQ(Count(m_concierge->GetCalls(), "SetKey"), 1u);
    // Left at true, this would look like taking the headset off again in each following step and
    // keep restarting the idle time.
    headset->previousFlag = false;
    // Active (2) while in state 3 and not idle for 1200 s.
    Step(1.0f, 40);
    EXPECT_GT(Count(m_concierge->GetCalls(), "ReportServerStatus 2"), 0u);
    EXPECT_EQ(Count(m_concierge->GetCalls(), "ReportServerStatus 3"), 0u);
}

TEST_F(VRSelectorGLTest, DashboardReportingWithoutAutoBind)
{
    // Set to true first, so that the check below shows that turning reporting on switches the demo
    // mode off.
    ConfigManager::SetBoolVariable("demoMode", true);
    m_selector->SetReportToDashboard(true);
    EXPECT_FALSE(ConfigManager::GetBoolVariable("demoMode"));
    EXPECT_EQ(Count(m_concierge->GetCalls(), "SetReportToDashboard 1"), 1u);
    Step(1.0f, 10);
    const std::vector<std::string> calls = m_concierge->GetCalls();
    // Both prefixes match the same single report at 10 s; the longer one also pins its last field.
    EXPECT_EQ(Count(calls, "ReportPresentationStatus ||0||"), 1u);
    EXPECT_EQ(Count(calls, "ReportPresentationStatus ||0|||0"), 1u); // not in a headset state
    // Ten seconds contain two pulls at the 5-second interval, here without any monitor having been
    // stopped.
    EXPECT_EQ(Count(calls, "PullCommands"), 2u);
    // Stopping the monitor belongs to auto-binding, so reporting alone must not touch processes.
    EXPECT_TRUE(m_processes->GetRequests().empty());
}

TEST_F(VRSelectorGLTest, FullScreenAndChildWindowMode)
{
    m_selector->SetFullscreen(true);
    EXPECT_TRUE(m_selector->GetFullscreen());
    // The full screen state changes at once, while the button's state is read after an update.
    Step(0.1f);
    EXPECT_TRUE(m_selector->GetFullscreenButtonOn());
    m_selector->SetFullscreen(false);
    EXPECT_FALSE(m_selector->GetFullscreen());

    // Child-window mode on a platform that cannot embed: the calls are refused, the state logic still runs.
    ConfigManager::SetBoolVariable("childWindow", true);
    m_placement->SetChildWindowSupported(false);
    Register(5, std::make_shared<TestHeadset>());
    // A headset state is entered first, so that leaving full screen has a device state to fall
    // back from.
    ASSERT_TRUE(m_selector->TrySetState(5));
    m_selector->SetFullscreen(true);
    // The refused request must not be remembered as full screen.
    EXPECT_FALSE(m_selector->GetFullscreen());
    m_selector->SetFullscreen(false);
    EXPECT_EQ(m_selector->GetCurrentState(), 0);
    EXPECT_TRUE(IsNullVR());
    EXPECT_EQ(m_selector->GetMessageColor(), glm::ivec4(255, 20, 20, 255));
    // The refused calls are recorded all the same: one detach for going to full screen and one
    // attach for coming back.
    EXPECT_EQ(Count(m_placement->GetCalls(), "detach"), 1u);
    EXPECT_EQ(Count(m_placement->GetCalls(), "attach"), 1u);
    ConfigManager::SetBoolVariable("childWindow", false);
}

TEST_F(VRSelectorGLTest, AudioDefaultsSelectPresentDevicesOnce)
{
    AudioDeviceSelector* audio = m_core->GetAudioScene()->GetDeviceSelector();
    const std::vector<std::string> inputs = audio->GetAvailableInputDeviceNames();
    const std::string output = audio->GetCurrentOutputDeviceName();
    if (inputs.empty() || output.empty())
        GTEST_SKIP() << "no sound devices: scripts/test.sh starts the sound server these tests use";
    ConfigManager::SetStringVariable("defaultAudioInput", inputs.front());
    ConfigManager::SetStringVariable("defaultAudioOutput", "Headphones"); // not present
    // The context pointer identifies the open device: if it stays the same, the output was not
    // reopened.
    ALCcontext* context = audio->GetCurrentOutputContext();
    // Cleared so that a dirty flag seen later can only come from the calls that follow.
    audio->SetIsContextDirty(false);
    m_selector->ApplyAudioDefaults();
    // The two defaults are handled independently: the present input is selected although the named
    // output does not exist, and the output in use stays.
    EXPECT_EQ(audio->GetCurrentInputDeviceName(), inputs.front());
    EXPECT_EQ(audio->GetCurrentOutputContext(), context);
    EXPECT_FALSE(audio->GetIsContextDirty());
    // The device already in use is not opened again: a new context would raise the dirty flag.
    ConfigManager::SetStringVariable("defaultAudioOutput", output);
    m_selector->ApplyAudioDefaults();
    // Entering a state must not reopen the output either.
    m_selector->TrySetState(1);
    EXPECT_FALSE(audio->GetIsContextDirty());
    EXPECT_EQ(audio->GetCurrentOutputContext(), context);
}

} // namespace

namespace
{

TEST_F(VRSelectorGLTest, LocalAutoBindOpensTheFirstLibraryProjectWhoseFileExists)
{
    const boost::filesystem::path folder = boost::filesystem::temp_directory_path() /
                                           boost::filesystem::unique_path("kiosk-%%%%%%");
    boost::filesystem::create_directories(folder);
    {
        // The inner block closes the file, so it is on disk before the library is asked for it.
        std::ofstream file((folder / "present.tsm").string());
        file << "x";
    }
    VolumeLibrary* library = m_core->GetVolumeLibrary();
    ASSERT_NE(library, nullptr);
    // Emptied so that the two entries added below are the only candidates.
    for (const VolumeLibrary::LibraryEntry& entry : library->GetLibraryEntries())
        library->DeleteEntry(entry.name);
    VolumeLibrary::LibraryEntry missing;
    // The missing project comes first both by name and by order of insertion. Opening "b present"
    // therefore shows that an entry without a file is skipped, not merely that the first one is
    // taken.
    missing.name = "a missing";
    missing.path = (folder / "missing.tsm").string();
    library->PutEntry(missing, "", false);
    VolumeLibrary::LibraryEntry present;
    present.name = "b present";
    present.path = (folder / "present.tsm").string();
    library->PutEntry(present, "", false);

    std::vector<CardManager::RestoreRequest> requests;
    m_core->GetCardManager()->SetRestoreHandler([&](const CardManager::RestoreRequest& request)
                                                { requests.push_back(request); });
    // No Step is needed: switching the option on is enough to request the project, and the request
    // arrives once the task manager is updated.
    m_selector->SetAutoBindSteamVRLocal(true);
    EXPECT_TRUE(m_selector->GetAutoBindSteamVRLocal());
    TaskManager::GetInstance()->Update();
    // Must stop the test on failure, because requests[0] is read next.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].card.m_projectName, "b present");
    EXPECT_FALSE(requests[0].card.m_hasPose);

    // Switching it off opens nothing.
    m_selector->SetAutoBindSteamVRLocal(false);
    TaskManager::GetInstance()->Update();
    EXPECT_EQ(requests.size(), 1u);
    // The handler refers to the local vector, and the core outlives this function until TearDown;
    // it must not keep the handler.
    m_core->GetCardManager()->SetRestoreHandler({});
    boost::filesystem::remove_all(folder);
}

} // namespace

TEST_F(VRSelectorGLTest, FoveationAndTheWristMenuReachTheVolumeProjects)
{
    auto* bound = new VoxelProject(m_core.get(), false);
    // The second argument is true for the project that goes in as the attached one and false for
    // the bound one.
    auto* attached = new VoxelProject(m_core.get(), true);
    m_core->SetProject(bound);
    m_core->SetAttachedProject(attached);
    ConfigManager::SetStringVariable("foveatedRendering", "Auto");
    bound->Init();
    attached->Init();
    // "Auto" leaves foveation off in the plain window and turns it on in the headset state below.
    EXPECT_FALSE(bound->GetIsFoveatedEnabled());
    Register(3, std::make_shared<TestHeadset>());
    TestSupport::Recorded(m_core->GetMenuStateMachine())->ClearCalls();
    ASSERT_TRUE(m_selector->TrySetState(3));
    EXPECT_TRUE(bound->GetIsFoveatedEnabled());
    EXPECT_TRUE(attached->GetIsFoveatedEnabled());
    // The bound project's channel count (one for a project without a file) and the attached project.
    EXPECT_EQ(Count(TestSupport::Recorded(m_core->GetMenuStateMachine())->GetCalls(), "ReloadWristMenu 1 1"), 1u);
    m_selector->TrySetState(0);
    EXPECT_FALSE(bound->GetIsFoveatedEnabled());
    EXPECT_FALSE(attached->GetIsFoveatedEnabled());

    ConfigManager::SetStringVariable("foveatedRendering", "On");
    // Changing the configuration does not reach the projects by itself. Requesting state 0 again,
    // although it is already current, passes the new value on.
    m_selector->TrySetState(0);
    EXPECT_TRUE(bound->GetIsFoveatedEnabled());
    EXPECT_TRUE(attached->GetIsFoveatedEnabled());
    // The configuration outlives this test, so the forced "On" is taken back.
    ConfigManager::SetStringVariable("foveatedRendering", "Off");
    m_core->SetProject(nullptr);
}

namespace
{

TEST_F(VRSelectorGLTest, WindowStateFollowsTheIntroAndTheMute)
{
    // Two half-second steps add up to a title time of 1.0. While the intro plays the time is held
    // at 0, and it counts from 0 again afterwards, hence 0.25 and not 1.25. These step sizes are
    // exact in binary floating point.
    Step(0.5f, 2);
    EXPECT_FLOAT_EQ(m_selector->GetTitleTime(), 1.0f);
    m_core->GetKeyFrameManager()->SetPlayIntroSequence(true);
    Step(0.5f);
    EXPECT_EQ(m_selector->GetTitleTime(), 0.0f);
    m_core->GetKeyFrameManager()->SetPlayIntroSequence(false);
    Step(0.25f);
    EXPECT_FLOAT_EQ(m_selector->GetTitleTime(), 0.25f);

    EXPECT_FALSE(m_selector->GetMuteButtonOn());
    EXPECT_EQ(m_selector->GetMuteButtonColor(), glm::vec4(1.0f));
    m_core->GetMultiplayerClient()->SetIsMuted(true);
    // The mute state is picked up in the update, so the button changes only after a step.
    Step(0.1f);
    EXPECT_TRUE(m_selector->GetMuteButtonOn());
    EXPECT_EQ(m_selector->GetMuteButtonColor(), glm::vec4(0.8f, 0.2f, 0.2f, 0.5f));
    m_core->GetMultiplayerClient()->SetIsMuted(false);
    EXPECT_EQ(m_selector->GetSizes().m_windowWidth, 800);
}

} // namespace

namespace
{
TEST_F(VRSelectorGLTest, TheSpatialDisplayRunsEndToEndOverTheSimulatedRuntimes)
{
    // A 64 x 32 panel monitor at (100, 50), so that the picture fits the test window.
    Platform::VRRuntimes::SetKind(Platform::VRRuntimes::Kind::Simulated);
    // The maker must be in place before state 5 is requested, since the device reads the monitor's
    // position while it starts.
    Platform::VRRuntimes::SetSpatialRealityMaker(
        []
        {
            auto runtime = std::make_unique<Platform::SimulatedSpatialRealityRuntime>();
            // The four numbers are left, top, right and bottom, not a size: 164 - 100 = 64 wide
            // and 82 - 50 = 32 high, which gives the "move 100 50 64 32" expected below.
            runtime->devices[0] = Platform::SpatialReality::DeviceRecord{"TSR-2", 100, 50, 164, 82};
            return runtime;
        });
    ASSERT_TRUE(m_selector->TrySetState(5));
    EXPECT_EQ(m_selector->GetCurrentState(), 5);
    EXPECT_TRUE(m_selector->ShouldUseVirtualDisplay());
    std::shared_ptr<QV::VR> device = m_selector->GetVR();
    ASSERT_NE(dynamic_cast<QV::SRDVR*>(device.get()), nullptr);
    const std::vector<std::string>& calls = m_placement->GetCalls();
    const auto fullscreen = std::find(calls.begin(), calls.end(), "fullscreen 1");
    // The two asserts guard the dereference below. The move must directly follow the switch to
    // full screen, so the neighbouring entry is compared instead of searching the whole list.
    ASSERT_NE(fullscreen, calls.end());
    ASSERT_NE(fullscreen + 1, calls.end());
    EXPECT_EQ(*(fullscreen + 1), "move 100 50 64 32");
    // What the room's display box and the virtual display read of the device.
    EXPECT_EQ(device->GetDeviceType(), QV::k_deviceSpatialReality);
    EXPECT_NEAR(device->GetDisplayPanelHeight(), 0.1369106f, 1e-5f);
    EXPECT_NEAR(device->GetDisplayPanelDepth(), 0.1369106f, 1e-5f);
    EXPECT_FLOAT_EQ(device->GetDisplayPanelWidth(), 0.3442176f);
    EXPECT_EQ(device->GetDisplayResolution(), glm::ivec2(64, 32));

    // One frame: each eye cleared in its own colour lands in its half of the window.
    device->Update(0.016f);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // Black is the reference for pixels that the picture does not cover.
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    for (int eye = 0; eye < device->GetEyeCount(); ++eye)
    {
        QV::VREyeDescription description;
        device->GetEyeDescription(eye, description);
        EXPECT_EQ(glm::ivec2(description.width, description.height), glm::ivec2(32, 32));
        // glClear ignores the viewport, so the scissor box is what confines it to one eye. Eye 0
        // gets x from 0 to 31 in red, eye 1 gets 32 to 63 in blue; without the box the second
        // clear would wipe the first.
        glScissor(eye * description.width, 0, description.width, description.height);
        glClearColor(eye == 0 ? 1.0f : 0.0f, 0.0f, eye == 1 ? 1.0f : 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    // The scissor test also clips blits and draws, so it has to be off before the device submits
    // the frame.
    glDisable(GL_SCISSOR_TEST);
    device->Submit(QV::ScreenBufferSizes{});
    // The frame is read from the back buffer, before any buffer swap could make its content
    // undefined.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    unsigned char left[4] = {}, right[4] = {}, above[4] = {};
    // The samples are taken away from the edges: x = 8 lies in the left half, x = 56 in the right
    // half, and y = 40 is above the 32-pixel-high picture, counted from the bottom.
    glReadPixels(8, 8, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, left);
    glReadPixels(56, 8, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, right);
    glReadPixels(8, 40, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, above);
    EXPECT_EQ(glm::ivec3(left[0], left[1], left[2]), glm::ivec3(255, 0, 0));
    EXPECT_EQ(glm::ivec3(right[0], right[1], right[2]), glm::ivec3(0, 0, 255));
    EXPECT_EQ(glm::ivec3(above[0], above[1], above[2]), glm::ivec3(0, 0, 0));
    // The simulated desk set's stylus reaches the tool chain's listener as the secondary hand.
    device->PollEvents(m_toolchain.get());
    ASSERT_EQ(device->GetControllers().size(), 1u);
    EXPECT_EQ(device->GetControllers().front()->m_name, "right");

    // Back to choosing: the plain window returns and leaves full screen.
    device.reset();
    EXPECT_TRUE(m_selector->TrySetState(1));
    EXPECT_TRUE(IsNullVR());
    EXPECT_NE(std::find(m_placement->GetCalls().begin(), m_placement->GetCalls().end(), "fullscreen 0"),
              m_placement->GetCalls().end());
    // The maker is static like the factories and is cleared so that it does not carry over into
    // another test.
    Platform::VRRuntimes::SetSpatialRealityMaker({});
}
} // namespace
