// A window whose frames are paced (as tessaly-host view runs them) draws a frame only when something changes: the
// things that change without input ask for their frames. Each case starts one of them in a still window and counts
// the frames drawn by the driver's frame counter, on a hand-driven clock (a quarter of a second a frame, each frame
// woken as work handed to the frame thread wakes it, so that none waits for events): the frames go on being drawn
// until it has played out, and the window is still again after. Then the simulated headset: drawn every frame while
// it is on, and leaving it for the window brings back the desktop view the window had, with the project open and
// no tutorial hint left before the camera.

#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "App/Core.h"
#include "App/ExecutionDriver.h"
#include "App/tsApplication.h"
#include "DeviceSelector/VRSelector.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "VolumeRender/Octree/OctreeTestSupport.h"
#include "Platform/VRRuntimes.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Scene/Projects/VoxelProject.h"
#include "Framework/FrameRequests.h"
#include "Render/Scene/QVCamera.h"
#include "Render/Scene/QVCameraFreeFlightController.h"
#include "Framework/VRWorldTransform.h"
#include "Support/FrameClock.h"
#include "Framework/TaskManager/FunctionTask.h"
#include "Framework/TaskManager/TaskManager.h"
#include "Interface/VirtualDisplay/VirtualDisplay.h"
#include "SceneObjects/Tutorial/Tutorial.h"

namespace
{
namespace fs = boost::filesystem;

class StillWindowGLTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        AppTest::UsePrivateHome("StillWindowGLTest");
        ASSERT_EQ(::chdir(TS_BINARY_DIR), 0);
    }

    void SetUp() override
    {
        AppTest::RequireDisplay();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_folder = fs::temp_directory_path() / fs::unique_path("StillWindow-%%%%%%%%");
        fs::create_directories(m_folder);
        ASSERT_EQ(m_driver.Initialize(false, false), 0);
        ASSERT_TRUE(m_driver.IsWindowEnabled());
        m_core = m_driver.GetApp()->GetCore();
        const fs::path project = OctreeTest::MakeValueProject(m_folder, "Still", 1, 1);
        ASSERT_TRUE(m_driver.GetApp()->OpenProjectByPath(project.string(), "", true));
        for (int frame = 0; frame < 50 && !m_core->GetCurrentProject(); ++frame)
            m_driver.Update();
        m_project = m_core->GetCurrentProject();
        ASSERT_NE(m_project, nullptr);
        m_project->ResetPositionInRoom();
        m_driver.BringForeground();
        m_driver.Update();
        // Framed as tessaly-host view frames it: 1.5 m in front of the project, level with it; Backspace and the
        // way back from a headset come back to this view.
        const glm::vec3 centre = m_project->GetTransformation()->GetTranslation();
        QV::VRWorldTransform* world = m_core->GetVRWorldTransform();
        world->SetAngle(glm::radians(90.0f));
        world->SetPosition(glm::vec3(0.0f));
        world->SetPosition(centre - glm::vec3(0.0f, 1.5f, 0.0f) - world->TransformEyePoint());
        m_core->GetCameraController()->SetLook(0.0f, 0.0f);
        m_driver.GetApp()->KeepDesktopStartView();
        m_driver.SetFramePacing(true);
    }

    void TearDown() override
    {
        Platform::VRRuntimes::ResetKind();
        m_driver.SetFramePacing(false);
        boost::system::error_code error;
        fs::remove_all(m_folder, error);
    }

    // Whether each of `count` frames was drawn.
    std::vector<bool> Frames(int count)
    {
        std::vector<bool> drawn;
        for (int i = 0; i < count; ++i)
        {
            m_clock.AdvanceSeconds(0.25);
            const uint64_t before = m_driver.GetDrawnFrameCount();
            QV::FrameRequests::Wake();
            m_driver.Update();
            drawn.push_back(m_driver.GetDrawnFrameCount() > before);
        }
        return drawn;
    }
    // Until six frames running (a second and a half) were not drawn.
    bool Still()
    {
        for (int frame = 0, still = 0; frame < 400; ++frame)
            if ((still = Frames(1)[0] ? 0 : still + 1) == 6)
                return true;
        return false;
    }
    // Frames drawn one after the other from now on, of at most `limit`.
    int DrawnRun(int limit)
    {
        int run = 0;
        while (run < limit && Frames(1)[0])
            ++run;
        return run;
    }

    fs::path m_folder;
    ExecutionDriver m_driver;
    TestSupport::FrameClock m_clock;
    Core* m_core = nullptr;
    VoxelProject* m_project = nullptr;
};
} // namespace

// Each starts in a still window and plays out on the clock: the frames of what moves throughout are all drawn (the
// second of frames after a change would cover a fifth of the box's fade), a timed change is drawn in the frame it
// comes in, and the window is still again once it is over.
TEST_F(StillWindowGLTest, WhatMovesOnItsOwnIsDrawnUntilItStops)
{
    struct Case
    {
        const char* what;
        std::function<void()> start;
        std::function<bool()> over;
        bool movesThroughout;
    };
    VRSelector* selector = m_core->GetVRSelector();
    ASSERT_NE(selector, nullptr);
    MenuStateMachine* menus = m_core->GetMenuStateMachine();
    ASSERT_NE(menus, nullptr);
    VirtualDisplay* display = menus->GetVirtualDisplay();
    ASSERT_NE(display, nullptr);
    const Case cases[] = {
        {"the project's box fades out (5 s)", [this] { m_project->FadeBoundingBox(); },
         [this] { return !m_project->GetBoundingBoxEnabled(); }, true},
        {"the selection window's message clears after 3 s",
         [selector] { selector->SetMessage("Paced", glm::ivec4(255), 3.0f); },
         [selector] { return selector->GetMessage().empty(); }, false},
        // As "Settings saved" shows after a save: its time ran out in a frame that was not drawn, and the notice,
        // which hides the page's cursor, stayed on the screen of a still window.
        {"the menus' notice goes after 3 s", [menus] { menus->ShowPrompt("Paced", 3.0f); },
         [display] { return !display->IsViewVisible(MenuStateMachine::k_promptView); }, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(Still()) << "the window was never still";
        c.start();
        std::vector<bool> drawn;
        for (int frame = 0; frame < 200 && !c.over(); ++frame)
            drawn.push_back(Frames(1)[0]);
        ASSERT_TRUE(c.over());
        ASSERT_GT(drawn.size(), 8u) << "it was over within the second after its start";
        if (c.movesThroughout)
        {
            EXPECT_EQ(drawn, std::vector<bool>(drawn.size(), true)) << "a frame of it was not drawn";
        }
        EXPECT_TRUE(drawn.back()) << "the frame it ended in was not drawn";
        EXPECT_TRUE(Still()) << "the window did not come to rest after it";
    }
}

// Work handed back to the frame thread (a script's reply, a loaded list or picture) may change what the window
// shows, in its frame or in the next few as what it changed is taken up: the frame that runs it and the second of
// frames after it are drawn, and the window is still again after them.
TEST_F(StillWindowGLTest, AFrameThatRunsWorkHandedBackIsDrawn)
{
    ASSERT_TRUE(Still());
    bool ran = false;
    std::thread([&ran] { TaskManager::GetInstance()->AddCompletion(new FunctionTask([&ran] { ran = true; })); }).join();
    const std::vector<bool> drawn = Frames(4);
    EXPECT_TRUE(ran);
    EXPECT_EQ(drawn, std::vector<bool>(4, true));
    EXPECT_TRUE(Still());
}

// The simulated headset (chosen as TESSALY_VR_RUNTIME=simulated chooses it) from the selection window's buttons, as
// a user clicks them: every frame drawn while it is on, the head in the room facing the project; its tutorial
// leaves the project open; back in the window, the desktop view it left, the tutorial over and the tools' box round
// the project gone, and the window still again.
TEST_F(StillWindowGLTest, LeavingTheHeadsetBringsBackTheDesktopView)
{
    Platform::VRRuntimes::SetKind(Platform::VRRuntimes::Kind::Simulated);
    VRSelector* selector = m_core->GetVRSelector();
    ASSERT_NE(selector, nullptr);
    MenuStateMachine* menus = m_core->GetMenuStateMachine();
    ASSERT_NE(menus, nullptr);
    VirtualDisplay* display = menus->GetVirtualDisplay();
    ASSERT_NE(display, nullptr);
    ASSERT_TRUE(Still());
    const QV::Camera* camera = m_core->GetCamera();
    const glm::vec3 desktopAt = camera->GetPosition();
    const glm::vec3 desktopLooks = camera->GetDirection();

    selector->OnGUIAction("vr_enable", true);
    selector->OnGUIAction("vr_vive", true);
    ASSERT_EQ(selector->GetCurrentState(), VRSelector::OpenVR) << selector->GetMessage();
    EXPECT_EQ(Frames(4), std::vector<bool>(4, true)) << "a headset frame was not drawn";
    // The head stands on the room's floor: its own height, not the desktop camera's over it.
    EXPECT_NEAR(camera->GetPosition().z, 1.6f, 0.05f);
    selector->OnGUIAction("vr_tutorial", true);
    Frames(2);
    EXPECT_TRUE(Tutorial::GetInstance().IsActive());
    EXPECT_EQ(m_core->GetCurrentProject(), m_project) << "starting the tutorial closed the project";

    selector->OnGUIAction("vr_enable", true);
    ASSERT_EQ(selector->GetCurrentState(), VRSelector::None);
    Frames(2);
    EXPECT_LT(glm::distance(camera->GetPosition(), desktopAt), 1e-3f);
    EXPECT_LT(glm::distance(camera->GetDirection(), desktopLooks), 1e-3f);
    EXPECT_FALSE(Tutorial::GetInstance().IsActive()) << "the headset's tutorial hint stays before the camera";
    EXPECT_FALSE(m_project->GetBoundingBoxEnabled() && !m_project->GetBoundingBoxFading());
    EXPECT_TRUE(Still());
}

// A headset whose runtime is not there: the window says so and stays on the desktop view it had (the device choice's
// own reset would put the engine's start pose in its place).
TEST_F(StillWindowGLTest, ADeviceThatDoesNotStartLeavesTheDesktopView)
{
    Platform::VRRuntimes::SetKind(Platform::VRRuntimes::Kind::NotAvailable);
    VRSelector* selector = m_core->GetVRSelector();
    ASSERT_NE(selector, nullptr);
    MenuStateMachine* menus = m_core->GetMenuStateMachine();
    ASSERT_NE(menus, nullptr);
    VirtualDisplay* display = menus->GetVirtualDisplay();
    ASSERT_NE(display, nullptr);
    Frames(2);
    const QV::Camera* camera = m_core->GetCamera();
    const glm::vec3 desktopAt = camera->GetPosition();
    const glm::vec3 desktopLooks = camera->GetDirection();
    selector->OnGUIAction("vr_enable", true);
    selector->OnGUIAction("vr_vive", true);
    EXPECT_EQ(selector->GetCurrentState(), VRSelector::Selecting);
    EXPECT_EQ(selector->GetMessage(), "No HMD detected");
    Frames(2);
    EXPECT_LT(glm::distance(camera->GetPosition(), desktopAt), 1e-3f);
    EXPECT_LT(glm::distance(camera->GetDirection(), desktopLooks), 1e-3f);
}
