// The desktop view driven as a user drives it, through the GLFW callbacks the driver installed on its window:
// keys of the key table act (the room toggle, the time-frame keys, Escape), keys outside it do nothing, the
// mouse moves the laser's ray (checked through the object scene on a box under the cursor) and turns and zooms
// the view, the profiler overlay counts real frames and draw calls, and closing the window ends the frame loop.
// The pictures go to desktop-view/ in the build folder.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <epoxy/gl.h>

#include <GLFW/glfw3.h>
#include <boost/filesystem.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "App/Core.h"
#include "App/ExecutionDriver.h"
#include "App/HUD.h"
#include "App/tsApplication.h"
#include "DeviceSelector/VRSelector.h"
#include "VolumeRender/Octree/OctreeTestSupport.h"
#include "Interface/GLFWCallbacks/MonitorLaser.h"
#include "GLTestSupport.h"
#include "SceneObjects/InteractiveObject/InteractiveObject.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "SceneObjects/InteractiveObject/ObjectScene.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/GUI/EventManager.h"
#include "Framework/FrameRequests.h"
#include "Render/GUI/ProfilerOverlay.h"
#include "Framework/RenderStats.h"
#include "Render/Scene/QVCamera.h"
#include "Render/Scene/QVCameraFreeFlightController.h"
#include "Framework/VRWorldTransform.h"
#include "Support/FrameClock.h"
#include "Scene/Room/RoomManager.h"

namespace
{
namespace fs = boost::filesystem;

// The callbacks the driver installed, taken from the window (and put back) as GLFW hands them out.
struct WindowCallbacks
{
    WindowCallbacks(GLFWwindow* window, ExecutionDriver& driver) : window(window), driver(driver)
    {
        key = glfwSetKeyCallback(window, nullptr);
        glfwSetKeyCallback(window, key);
        cursor = glfwSetCursorPosCallback(window, nullptr);
        glfwSetCursorPosCallback(window, cursor);
        button = glfwSetMouseButtonCallback(window, nullptr);
        glfwSetMouseButtonCallback(window, button);
        scroll = glfwSetScrollCallback(window, nullptr);
        glfwSetScrollCallback(window, scroll);
    }

    // The callbacks queue what they get; each call here is handed to the application at once, as a frame
    // of its own would.
    void Key(int glfwKey, int action, int mods = 0) const
    {
        key(window, glfwKey, 0, action, mods);
        HandOver();
    }
    void Tap(int glfwKey) const
    {
        Key(glfwKey, GLFW_PRESS);
        Key(glfwKey, GLFW_RELEASE);
    }
    void MoveTo(double x, double y) const
    {
        cursor(window, x, y);
        HandOver();
    }
    void Button(int which, int action) const
    {
        button(window, which, action, 0);
        HandOver();
    }
    void Scroll(double amount) const
    {
        scroll(window, 0.0, amount);
        HandOver();
    }
    void HandOver() const
    {
        driver.GetInputQueue().Deliver([this](const WindowInputQueue::Event& event)
                                       { DeliverWindowInput(*driver.GetApp(), event); });
    }

    GLFWwindow* window;
    ExecutionDriver& driver;
    GLFWkeyfun key = nullptr;
    GLFWcursorposfun cursor = nullptr;
    GLFWmousebuttonfun button = nullptr;
    GLFWscrollfun scroll = nullptr;
};

struct KeyRecorder final : QV::EventListener<QV::BasicEvents::OnKeyEvent>
{
    void OnEvent(const QV::BasicEvents::OnKeyEvent& event) override { keys.push_back(event.key); }
    std::vector<int> keys;
};

class DesktopViewGLTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        AppTest::UsePrivateHome("DesktopViewGLTest");
        ASSERT_EQ(::chdir(TS_BINARY_DIR), 0);
    }

    void SetUp() override
    {
        AppTest::RequireDisplay();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_folder = fs::temp_directory_path() / fs::unique_path("DesktopView-%%%%%%%%");
        fs::create_directories(m_folder);
        ASSERT_EQ(m_driver.Initialize(false, false), 0);
        ASSERT_TRUE(m_driver.IsWindowEnabled());
        m_core = m_driver.GetApp()->GetCore();
        // Two time frames of constant blocks, one level below the root.
        const fs::path project = OctreeTest::MakeValueProject(m_folder, "Desk", 2, 1);
        ASSERT_TRUE(m_driver.GetApp()->OpenProjectByPath(project.string(), "", true));
        for (int frame = 0; frame < 50 && !m_core->GetCurrentProject(); ++frame)
            m_driver.Update();
        ASSERT_NE(m_core->GetCurrentProject(), nullptr);
        m_project = m_core->GetCurrentProject();
        m_project->ResetPositionInRoom();
        m_driver.BringForeground();
        Frames(1);
        // The head 1.5 m in front of the project, level with it, looking at it (as tessaly-host view frames a
        // project: the world transform takes the heading and the place, the head the pitch).
        const glm::vec3 centre = m_project->GetTransformation()->GetTranslation();
        QV::VRWorldTransform* world = m_core->GetVRWorldTransform();
        world->SetAngle(glm::radians(90.0f));
        world->SetPosition(glm::vec3(0.0f));
        world->SetPosition(centre - glm::vec3(0.0f, 1.5f, 0.0f) - world->TransformEyePoint());
        m_core->GetCameraController()->SetLook(0.0f, 0.0f);
        Frames(3);
        m_callbacks = std::make_unique<WindowCallbacks>(m_driver.GetWindow(), m_driver);
    }

    void TearDown() override
    {
        boost::system::error_code error;
        fs::remove_all(m_folder, error);
    }

    void Frames(int count)
    {
        for (int i = 0; i < count; ++i)
            m_driver.Update();
    }

    const QV::ScreenBufferSizes& Window() const
    {
        return const_cast<ExecutionDriver&>(m_driver).GetApp()->GetScreenViewportSize();
    }

    // What the frame draws into the window (drawn once more and read before the buffers swap), saved for
    // looking at.
    TestSupport::Picture Look(const std::string& name)
    {
        m_driver.GetApp()->DrawAll();
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        glReadBuffer(GL_BACK);
        TestSupport::Picture picture = TestSupport::ReadPixels(Window().m_framebufferWidth, Window().m_framebufferHeight);
        // The window's alpha is not what is shown.
        for (size_t i = 3; i < picture.rgba.size(); i += 4)
            picture.rgba[i] = 255;
        TestSupport::WritePng(fs::path(TS_BINARY_DIR) / "desktop-view" / (name + ".png"), picture);
        return picture;
    }

    // The world point drawn at the window pixel (x, y), half way into the depth range of the last frame's camera.
    glm::vec3 UnderPixel(float x, float y) const
    {
        const QV::Camera* camera = m_core->GetCamera();
        const glm::mat4 unproject = glm::inverse(*camera->GetProjectionMatrix() * *camera->GetViewProjectionMatrix());
        const glm::vec2 device(2.0f * x / float(Window().m_windowWidth) - 1.0f,
                               1.0f - 2.0f * y / float(Window().m_windowHeight));
        const glm::vec4 point = unproject * glm::vec4(device, 0.5f, 1.0f);
        return glm::vec3(point) / point.w;
    }

    // Whether the laser's ray meets the object in the scene within 30 m.
    bool RayMeets(const std::shared_ptr<InteractiveObject>& object) const
    {
        const MonitorLaser* laser = m_core->GetMonitorLaser();
        for (float t = 0.0f; t < 30.0f; t += 0.005f)
            if (m_core->GetObjectScene()->FindNearest(laser->GetOrigin() + t * laser->GetDirection(), 0.0f) == object)
                return true;
        return false;
    }

    fs::path m_folder;
    ExecutionDriver m_driver;
    Core* m_core = nullptr;
    VoxelProject* m_project = nullptr;
    std::unique_ptr<WindowCallbacks> m_callbacks;
};
} // namespace

TEST_F(DesktopViewGLTest, KeysOfTheKeyTableActAndOthersDoNothing)
{
    const TestSupport::Picture start = Look("start");
    // The project's constant blocks stand in the middle; the sky is at the edges.
    const unsigned char* middle = start.At(start.width / 2, start.height / 2);
    const unsigned char* edge = start.At(2, start.height / 2);
    EXPECT_GT(std::abs(int(middle[0]) - int(edge[0])) + std::abs(int(middle[1]) - int(edge[1])) +
                  std::abs(int(middle[2]) - int(edge[2])),
              30);

    // N toggles the room on its release.
    RoomManager* room = m_core->GetRoom();
    const bool roomShown = room->GetRoomVisibilityState();
    m_callbacks->Key(GLFW_KEY_N, GLFW_PRESS);
    EXPECT_EQ(room->GetRoomVisibilityState(), roomShown);
    m_callbacks->Key(GLFW_KEY_N, GLFW_RELEASE);
    EXPECT_EQ(room->GetRoomVisibilityState(), !roomShown);
    Frames(2);
    Look("room-toggled");
    m_callbacks->Tap(GLFW_KEY_N);
    EXPECT_EQ(room->GetRoomVisibilityState(), roomShown);

    // Period steps the time frame on, comma back.
    ASSERT_EQ(m_project->GetCurrentFrameId(), 0);
    m_callbacks->Tap(GLFW_KEY_PERIOD);
    for (int frame = 0; frame < 50 && m_project->GetCurrentFrameId() != 1; ++frame)
        Frames(1);
    EXPECT_EQ(m_project->GetCurrentFrameId(), 1);
    m_callbacks->Tap(GLFW_KEY_COMMA);
    for (int frame = 0; frame < 50 && m_project->GetCurrentFrameId() != 0; ++frame)
        Frames(1);
    EXPECT_EQ(m_project->GetCurrentFrameId(), 0);

    // Escape leaves full screen.
    VRSelector* selector = m_core->GetVRSelector();
    selector->SetFullscreen(true);
    Frames(2);
    ASSERT_TRUE(selector->GetFullscreen());
    m_callbacks->Tap(GLFW_KEY_ESCAPE);
    EXPECT_FALSE(selector->GetFullscreen());
    Frames(2);

    // Keys outside the table reach nobody and write nothing; keys of the table go out with their numbers.
    KeyRecorder recorder;
    m_core->GetEventManager()->Subscribe<QV::BasicEvents::OnKeyEvent>(&recorder, QV::k_allEventsMask);
    TestSupport::LogLines log;
    for (const int key : {GLFW_KEY_0, GLFW_KEY_9, GLFW_KEY_KP_0, GLFW_KEY_RIGHT_SHIFT, GLFW_KEY_LEFT_ALT,
                          GLFW_KEY_F13, GLFW_KEY_UNKNOWN, GLFW_KEY_ENTER})
        m_callbacks->Tap(key);
    EXPECT_TRUE(recorder.keys.empty());
    EXPECT_EQ(log.Text(), "");
    m_callbacks->Tap(GLFW_KEY_W);
    m_callbacks->Tap(GLFW_KEY_KP_9);
    EXPECT_EQ(recorder.keys, (std::vector<int>{3, 3, 64, 64}));
}

TEST_F(DesktopViewGLTest, TheMousePointsTheLaserAndTurnsAndZoomsTheView)
{
    const float width = float(Window().m_windowWidth), height = float(Window().m_windowHeight);
    ASSERT_GT(width, 0.0f);
    // A small box under the pixel a third of the way across and down.
    const glm::vec2 pixel(width / 3.0f, height / 3.0f);
    auto box = std::make_shared<InteractiveCuboid>();
    box->SetPositionAndRotation(UnderPixel(pixel.x, pixel.y) - glm::vec3(0.05f), glm::mat4(1.0f));
    box->SetSize(glm::vec3(0.1f));
    m_core->GetObjectScene()->AddObject(box, "Default");

    m_callbacks->MoveTo(pixel.x, pixel.y);
    EXPECT_TRUE(RayMeets(box)) << "the ray under the cursor meets the box";
    const glm::vec3 before = m_core->GetMonitorLaser()->GetDirection();
    m_callbacks->MoveTo(pixel.x + width / 3.0f, pixel.y + height / 3.0f);
    EXPECT_FALSE(RayMeets(box)) << "moved away, the ray misses it";
    EXPECT_GT(glm::distance(before, m_core->GetMonitorLaser()->GetDirection()), 0.1f);
    m_core->GetObjectScene()->RemoveObject(box, "Default");

    // A right drag turns the head; the wheel zooms towards the project.
    QV::Camera* camera = m_core->GetCamera();
    const glm::vec3 direction = camera->GetDirection();
    m_callbacks->Button(GLFW_MOUSE_BUTTON_RIGHT, GLFW_PRESS);
    m_callbacks->MoveTo(pixel.x + width / 3.0f + 80.0f, pixel.y + height / 3.0f);
    m_callbacks->Button(GLFW_MOUSE_BUTTON_RIGHT, GLFW_RELEASE);
    Frames(2);
    EXPECT_GT(glm::distance(direction, camera->GetDirection()), 0.2f) << "80 pixels turn the head by 0.4 rad";
    Look("turned");

    const glm::vec3 centre = m_project->GetTransformation()->GetTranslation();
    const float distance = glm::distance(camera->GetPosition(), centre);
    m_callbacks->Scroll(2.0);
    Frames(2);
    EXPECT_LT(glm::distance(camera->GetPosition(), centre), distance - 0.01f);

    // A left drag orbits round the project at the distance the camera has.
    const float orbit = glm::distance(camera->GetPosition(), centre);
    const glm::vec3 from = camera->GetPosition();
    m_callbacks->Button(GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS);
    m_callbacks->MoveTo(pixel.x + width / 3.0f + 200.0f, pixel.y + height / 3.0f);
    m_callbacks->Button(GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE);
    Frames(2);
    EXPECT_GT(glm::distance(from, camera->GetPosition()), 0.1f);
    EXPECT_NEAR(glm::distance(camera->GetPosition(), centre), orbit, 1e-3f);
    Look("orbited");

    // After the orbit a right drag still turns the head, from where the orbit left the view, without roll: the
    // camera's right axis stays level.
    const glm::vec3 orbited = camera->GetDirection();
    const glm::vec3 orbitedAt = camera->GetPosition();
    m_callbacks->Button(GLFW_MOUSE_BUTTON_RIGHT, GLFW_PRESS);
    m_callbacks->MoveTo(pixel.x + width / 3.0f + 280.0f, pixel.y + height / 3.0f);
    m_callbacks->Button(GLFW_MOUSE_BUTTON_RIGHT, GLFW_RELEASE);
    Frames(2);
    EXPECT_GT(glm::distance(orbited, camera->GetDirection()), 0.2f) << "the orbit took the camera back";
    EXPECT_LT(glm::distance(orbitedAt, camera->GetPosition()), 1e-3f) << "turning the head moves no eye";
    EXPECT_NEAR(glm::cross(camera->GetDirection(), camera->GetUp()).z, 0.0f, 1e-4f) << "the view rolled";

    // Backspace after the turns, the zoom and the orbit: the start view, which no orbit takes away again.
    m_callbacks->Tap(GLFW_KEY_BACKSPACE);
    Frames(2);
    EXPECT_LT(glm::distance(camera->GetPosition(), Constants::start_monitor_mode_position), 1e-3f);
    EXPECT_LT(glm::distance(camera->GetDirection(), Constants::start_look_at_direction), 1e-3f);
    Look("back-at-start");
}

// The frame loop's time steps come from the platform's clock: a hand-driven clock, moved on 25 ms before each
// frame, makes the real frames of the loop exactly 40 a second.
TEST_F(DesktopViewGLTest, TheProfilerOverlayCountsRealFramesAndDrawCalls)
{
    // Alt+P opens the overlay.
    m_callbacks->Key(GLFW_KEY_P, GLFW_PRESS, GLFW_MOD_ALT);
    m_callbacks->Key(GLFW_KEY_P, GLFW_RELEASE, GLFW_MOD_ALT);
    ASSERT_NE(m_driver.GetApp()->GetProfilerOverlay(), nullptr);
    {
        TestSupport::FrameClock clock;
        // Two and a half seconds of frames: at least one whole second of them counted after the first published
        // figure, which may still hold frames timed before the clock was installed.
        for (int frame = 0; frame < 100; ++frame)
        {
            clock.AdvanceSeconds(0.025);
            Frames(1);
        }
    }
    const RenderStats* stats = RenderStats::GetInstance();
    EXPECT_NEAR(stats->GetFPS(), 40.0f, 1.0f);
    EXPECT_GT(stats->GetLastFrameDrawCalls(), 0) << "the volume's blocks at least";
    EXPECT_TRUE(m_driver.GetApp()->GetProfilerOverlay()->IsOpen());
    Look("profiler");
}

TEST_F(DesktopViewGLTest, ClosingTheWindowEndsTheFrameLoop)
{
    EXPECT_FALSE(m_driver.IsGoingToExit());
    glfwSetWindowShouldClose(m_driver.GetWindow(), GLFW_TRUE);
    Frames(1);
    EXPECT_TRUE(m_driver.IsGoingToExit());
}

// Paced frames (as tessaly-host view runs them) are drawn while something changes or is under way, and not while
// the view stands still: input draws the frame it comes in and the next second of frames, a head-up message every
// frame while it shows and the frame after, a resize the next frame; a still view is not drawn again at all.
// Without pacing every frame is drawn. The frames' clock is driven by hand, a quarter of a second a frame; each
// frame is woken as a completion handed to the frame thread would wake it (a wake draws nothing by itself), so that
// a still frame does not wait for events.
TEST_F(DesktopViewGLTest, PacedFramesAreDrawnWhenTheViewChanges)
{
    m_driver.SetFramePacing(true);
    TestSupport::FrameClock clock;
    // Whether each of `count` frames was drawn; `step`: the hand clock's advance before each.
    const auto frames = [&](int count, double step = 0.25)
    {
        std::vector<bool> drawn;
        for (int i = 0; i < count; ++i)
        {
            clock.AdvanceSeconds(step);
            const uint64_t before = m_driver.GetDrawnFrameCount();
            QV::FrameRequests::Wake();
            Frames(1);
            drawn.push_back(m_driver.GetDrawnFrameCount() > before);
        }
        return drawn;
    };
    // Until six frames running (a second and a half) were not drawn: the blocks have arrived, the last change has
    // played out. A block that arrives late under load makes a frame wanted again, which is right, so the wait
    // asks for a run of still frames rather than counting on one.
    const auto quiet = [&]
    {
        for (int frame = 0, still = 0; frame < 400; ++frame)
            if ((still = frames(1)[0] ? 0 : still + 1) == 6)
                return true;
        return false;
    };
    ASSERT_TRUE(quiet()) << "every paced frame of a still view was drawn";
    // Ten seconds of a still view, a second a frame: none drawn.
    EXPECT_EQ(frames(10, 1.0), std::vector<bool>(10, false)) << "a still view was drawn again";

    // A wheel step: queued as the window hands it over, taken by the next frame.
    m_callbacks->scroll(m_driver.GetWindow(), 0.0, 1.0);
    const std::vector<bool> afterInput = frames(4);
    EXPECT_EQ(afterInput, std::vector<bool>(4, true)) << "the frames after a wheel step were not all drawn";
    ASSERT_TRUE(quiet()) << "the view never stood still after the wheel step";

    // A head-up message (timed by the same hand-driven clock: its 30 s outlast the eight frames): each of its
    // frames drawn, well past the second after it came, and the frame after it that takes it away.
    m_core->GetHUD()->ShowMessage("Paced", 30000, false);
    EXPECT_EQ(frames(8), std::vector<bool>(8, true)) << "a frame showing the message was not drawn";
    m_core->GetHUD()->ShowMessage("", 0, false);
    EXPECT_TRUE(frames(1)[0]) << "the frame after the message was not drawn";
    ASSERT_TRUE(quiet());

    // A resize.
    int width = 0, height = 0;
    glfwGetWindowSize(m_driver.GetWindow(), &width, &height);
    glfwSetWindowSize(m_driver.GetWindow(), width - 40, height - 20);
    bool resized = false;
    for (int frame = 0; frame < 40 && !resized; ++frame)
        resized = frames(1)[0] && Window().m_windowWidth == width - 40;
    EXPECT_TRUE(resized) << "the resized window was not drawn at its new size";
    glfwSetWindowSize(m_driver.GetWindow(), width, height);
    ASSERT_TRUE(quiet());

    m_driver.SetFramePacing(false);
    EXPECT_EQ(frames(5), std::vector<bool>(5, true)) << "a frame out of pacing was not drawn";
}
