// The application's input handlers called as the window callbacks call them: which events go out on the event
// manager, what the keys of the whole application do (R records, O switches demo mode, the spin keys, the room
// toggle), the keyboard's stand-in for the spatial display's controller buttons, the mouse laser's button and
// the mouse on the in-room screen.

#include <unistd.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <glm/gtc/constants.hpp>
#include <gtest/gtest.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "AppTestSupport.h"
#include "App/Core.h"
#include "App/ExecutionDriver.h"
#include "App/HUD.h"
#include "App/tsApplication.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Framework/ConfigSettings/DemoMode.h"
#include "DeviceSelector/VRSelector.h"
#include "Interface/GLFWCallbacks/MonitorLaser.h"
#include "Audio/MP4Decoder.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Scene/Projects/VoxelProject.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Render/GUI/EventManager.h"
#include "Render/GUI/GUILabel.h"
#include "Render/Scene/QVCamera.h"
#include "Render/VR/DeviceTestSupport.h"
#include "Framework/VRWorldTransform.h"
#include "Scene/Room/RoomManager.h"
#include "Multiplayer/StateSync/IStateProcessor.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Support/ScratchFolder.h"
#include "Support/ClientRecording.h"
#include "Framework/TaskManager/TaskManager.h"
#include "Interface/VirtualDisplay/VirtualDisplay.h"

namespace
{
class Controller final : public QV::VR::IController
{
public:
    const std::vector<glm::vec2>& GetAxes() override { return m_axes; }
    const std::vector<int32_t>& GetButtons() override { return m_buttons; }
    void SetButtonState(int32_t button, int32_t state) override { states[button] = state; }

    std::map<int32_t, int32_t> states;

private:
    std::vector<glm::vec2> m_axes;
    std::vector<int32_t> m_buttons;
};

// A device that hands its two controllers to the tool chain when polled.
class ControllerDevice final : public TestSupport::StubDevice
{
public:
    ControllerDevice()
    {
        controllers = {primary, secondary};
    }
    void PollEvents(QV::VRControllerListener* listener) override
    {
        if (listener)
            listener->SetControllers(&controllers, primary, secondary);
    }

    std::shared_ptr<Controller> primary = std::make_shared<Controller>();
    std::shared_ptr<Controller> secondary = std::make_shared<Controller>();
};

struct Recorder final : QV::EventListener<QV::BasicEvents::OnKeyEvent>,
                        QV::EventListener<QV::BasicEvents::OnMouseButtonEvent>,
                        QV::EventListener<QV::BasicEvents::OnScrollEvent>,
                        QV::EventListener<QV::BasicEvents::GUIAction>
{
    void OnEvent(const QV::BasicEvents::OnKeyEvent& event) override
    {
        keys.push_back(std::to_string(event.key) + ":" + std::to_string(event.phase));
    }
    void OnEvent(const QV::BasicEvents::OnMouseButtonEvent& event) override { buttons.push_back(event.button); }
    void OnEvent(const QV::BasicEvents::OnScrollEvent& event) override { scrolls.push_back(event.amount); }
    void OnEvent(const QV::BasicEvents::GUIAction& action) override
    {
        actions.push_back(action.action + " " + action.argument + " " + std::to_string(action.pointerIndex));
    }

    std::vector<std::string> keys;
    std::vector<int> buttons;
    std::vector<float> scrolls;
    std::vector<std::string> actions;
};

class WindowInputGLTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        AppTest::UsePrivateHome("WindowInputGLTest");
        ASSERT_EQ(::chdir(TS_BINARY_DIR), 0);
    }

    void SetUp() override
    {
        AppTest::RequireDisplay();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_EQ(m_driver.Initialize(false, false), 0);
        ASSERT_TRUE(m_driver.IsWindowEnabled());
        m_app = m_driver.GetApp();
        m_core = m_app->GetCore();
        QV::EventManager* events = m_core->GetEventManager();
        events->Subscribe<QV::BasicEvents::OnKeyEvent>(&m_recorder, QV::k_allEventsMask);
        events->Subscribe<QV::BasicEvents::OnMouseButtonEvent>(&m_recorder, QV::k_allEventsMask);
        events->Subscribe<QV::BasicEvents::OnScrollEvent>(&m_recorder, QV::k_allEventsMask);
        events->Subscribe<QV::BasicEvents::GUIAction>(&m_recorder, 1);
    }

    void TearDown() override
    {
        for (int state : {2, 3, 5})
            VRSelector::SetDeviceFactory(state, {});
    }

    void Key(int key, int phase)
    {
        QV::BasicEvents::OnKeyEvent event;
        event.key = key;
        event.phase = phase;
        m_app->OnKeyPressed(event);
    }

    // Switches the display device to a state with the given device.
    void UseDevice(int state, const std::shared_ptr<QV::VR>& device)
    {
        VRSelector::SetDeviceFactory(state, [device](std::string&) { return device; });
        ASSERT_TRUE(m_core->GetVRSelector()->TrySetState(state));
        m_driver.Update(); // the device is polled
    }

    ExecutionDriver m_driver;
    tsApplication* m_app = nullptr;
    Core* m_core = nullptr;
    Recorder m_recorder;
};
} // namespace

TEST_F(WindowInputGLTest, ApplicationKeysActAndRecordingKeysAreNotPublished)
{
    // R: the press goes out; the release starts recording and goes nowhere.
    Key(QV::KEY_R, 1);
    EXPECT_FALSE(m_core->GetKeyFrameManager()->GetAreKeyFramesActive());
    Key(QV::KEY_R, 2);
    EXPECT_TRUE(m_core->GetKeyFrameManager()->GetAreKeyFramesActive());
    EXPECT_EQ(m_recorder.keys, std::vector<std::string>{"9:1"});
    // The project has no key frames: the head-up display says what the movie holds.
    HUD* recordHud = m_core->GetHUD();
    ASSERT_NE(recordHud, nullptr);
    EXPECT_TRUE(recordHud->IsShowingMessage());
    recordHud->PreDrawGUI();
    auto* recordText = dynamic_cast<QV::GUILabel*>(recordHud->GetRoot()->GetElement("HudText"));
    ASSERT_NE(recordText, nullptr);
    EXPECT_EQ(recordText->GetText(), "no key frames: recorded the current view");
    recordHud->ShowMessage("", 0, true);

    // O switches demo mode on its release, unless the selector reports to the dashboard; switching it on says
    // so on the head-up display.
    ConfigManager::SetBoolVariable("demoMode", false);
    HUD* hud = m_core->GetHUD();
    ASSERT_NE(hud, nullptr);
    Key(QV::KEY_O, 1);
    EXPECT_FALSE(ConfigManager::GetBoolVariable("demoMode"));
    EXPECT_FALSE(hud->IsShowingMessage());
    Key(QV::KEY_O, 2);
    EXPECT_TRUE(ConfigManager::GetBoolVariable("demoMode"));
    EXPECT_TRUE(hud->IsShowingMessage());
    hud->PreDrawGUI();
    auto* text = dynamic_cast<QV::GUILabel*>(hud->GetRoot()->GetElement("HudText"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->GetText(), "Demo mode activated. Press the O key on your keyboard to exit.");
    // A store demo mode leaves out says so there too, once the frame runs the task completions.
    EXPECT_TRUE(DemoMode::RefusesStoring("mask"));
    TaskManager::GetInstance()->Update();
    hud->PreDrawGUI();
    EXPECT_EQ(text->GetText(), "Demo mode keeps the mask from being stored.");
    hud->ShowMessage("", 0, true);
    Key(QV::KEY_O, 2);
    EXPECT_FALSE(ConfigManager::GetBoolVariable("demoMode"));
    EXPECT_FALSE(hud->IsShowingMessage()) << "switching it off says nothing";
    m_core->GetVRSelector()->SetReportToDashboard(true);
    Key(QV::KEY_O, 2);
    EXPECT_FALSE(ConfigManager::GetBoolVariable("demoMode"));
    m_core->GetVRSelector()->SetReportToDashboard(false);

    // V hides and shows the device window; both go out as well.
    const bool hidden = m_core->GetVRSelector()->GetIsHidden();
    Key(QV::KEY_V, 2);
    EXPECT_EQ(m_core->GetVRSelector()->GetIsHidden(), !hidden);
    Key(QV::KEY_V, 2);
    EXPECT_EQ(m_core->GetVRSelector()->GetIsHidden(), hidden);

    // N (action 27) toggles the room, tells the room's other users and refreshes the data menu.
    RoomManager* room = m_core->GetRoom();
    const bool shown = room->GetRoomVisibilityState();
    {
        TestSupport::ClientRecording recording(*m_core->GetMultiplayerClient());
        Key(QV::KEY_N, 1);
        EXPECT_EQ(room->GetRoomVisibilityState(), shown);
        Key(QV::KEY_N, 2);
        EXPECT_EQ(room->GetRoomVisibilityState(), !shown);
        const std::vector<TestSupport::RecordedUpdate> records = recording.Take();
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(records.back().id, uint32_t(IStateProcessor::IsRoomOn));
        EXPECT_EQ(records.back().bytes.back(), shown ? 0 : 1);
    }
    TestSupport::EnterClientState(*m_core->GetMultiplayerClient(), MultiplayerClient::Offline);
    EXPECT_EQ(m_recorder.actions, std::vector<std::string>{"button_octreeTab refresh 1"});
}

TEST_F(WindowInputGLTest, SpinKeysShareTheSpinWhileConnected)
{
    auto* project = new VoxelProject(m_core, false);
    project->Init();
    m_core->SetProject(project);
    MultiplayerClient* client = m_core->GetMultiplayerClient();
    struct Case
    {
        MultiplayerClient::State state;
        bool spinsLocally;
        bool shared;
    };
    const Case cases[] = {
        {MultiplayerClient::Offline, true, false},
        {MultiplayerClient::Connected, false, true},
        {MultiplayerClient::Recording, true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "client state " << int(c.state));
        TestSupport::EnterClientState(*client, c.state);
        StateSync::WorldState* world = m_core->GetWorldState();
        world->Set(StateSync::Global::SpinData, false);
        m_recorder.keys.clear();
        Key(QV::KEY_F1 + 7, 2); // F8
        EXPECT_EQ(project->GetRotateZ(), c.spinsLocally);
        // Offline and recording clients keep what they share in the world state; a connected one sends it.
        if (c.state != MultiplayerClient::Connected)
        {
            EXPECT_EQ(world->Get(StateSync::Global::SpinData), c.shared);
        }
        Key(QV::KEY_F1 + 8, 2); // F9
        EXPECT_FALSE(project->GetRotateZ());
        EXPECT_TRUE(m_recorder.keys.empty()) << "the spin keys end the handler";
    }
    TestSupport::EnterClientState(*client, MultiplayerClient::Offline);
    Key(QV::KEY_F1 + 5, 2); // F6 without a project goes out like any key
    m_core->SetProject(nullptr);
    m_recorder.keys.clear();
    Key(QV::KEY_F1 + 5, 2);
    EXPECT_EQ(m_recorder.keys, std::vector<std::string>{"49:2"});
}

// On the spatial display T and Y touch the controller's button 3 (1 and 2), F presses button 2; what they do
// ends the handler, and G cycles the right hand's tool. Phases without a meaning go on as ordinary keys.
TEST_F(WindowInputGLTest, TheKeyboardStandsInForTheSpatialDisplaysButtons)
{
    auto device = std::make_shared<ControllerDevice>();
    UseDevice(5, device);
    ASSERT_EQ(m_core->GetVRSelector()->GetCurrentState(), 5);
    m_recorder.keys.clear();
    const auto button = [&device](int number) { return device->primary->states[number]; };

    Key(QV::KEY_T, 1);
    EXPECT_EQ(button(3), 1);
    Key(QV::KEY_Y, 1);
    EXPECT_EQ(button(3), 2) << "touched twice, the second touch holds";
    Key(QV::KEY_T, 2);
    EXPECT_EQ(button(3), 0);
    Key(QV::KEY_F, 1);
    EXPECT_EQ(button(2), 2);
    Key(QV::KEY_F, 2);
    EXPECT_EQ(button(2), 0);
    Key(QV::KEY_SPACE, 2);
    // G moves the right hand to its next tool, which the other users learn (the second list holds the primary
    // hand's tool).
    const auto primaryTool = [this]
    { return m_core->GetWorldState()->GetSlots().Get<StateSync::Slot::SecondToolNames>().at(0); };
    const std::string before = primaryTool();
    Key(QV::KEY_G, 2);
    EXPECT_NE(primaryTool(), before);
    // H is the controller's menu button.
    const bool menuOpen = m_core->GetMenuStateMachine()->IsMenuOpen();
    Key(QV::KEY_H, 2);
    EXPECT_EQ(m_core->GetMenuStateMachine()->IsMenuOpen(), !menuOpen);
    EXPECT_TRUE(m_recorder.keys.empty());
    Key(QV::KEY_T, 4); // a repeat
    Key(QV::KEY_G, 1);
    EXPECT_EQ(m_recorder.keys, (std::vector<std::string>{"10:4", "17:1"}));

    const bool clipping = ConfigManager::GetBoolVariable("srdClipping");
    Key(QV::KEY_C, 2);
    EXPECT_EQ(ConfigManager::GetBoolVariable("srdClipping"), !clipping);
}

TEST_F(WindowInputGLTest, MouseButtonsAndTheWheelGoOutAndOnlyTheLeftButtonHoldsTheLaser)
{
    MonitorLaser* laser = m_core->GetMonitorLaser();
    QV::BasicEvents::OnMouseButtonEvent button;
    button.button = 1;
    button.phase = 1;
    m_app->OnMousePressed(button);
    EXPECT_FALSE(laser->GetPressed());
    button.button = 0;
    m_app->OnMousePressed(button);
    EXPECT_TRUE(laser->GetPressed());
    button.phase = 2;
    m_app->OnMousePressed(button);
    EXPECT_FALSE(laser->GetPressed());
    EXPECT_EQ(m_recorder.buttons, (std::vector<int>{1, 0, 0}));

    QV::BasicEvents::OnScrollEvent scroll;
    scroll.amount = 0.7f;
    m_app->OnScrollEvent(scroll);
    EXPECT_EQ(m_recorder.scrolls, std::vector<float>{0.7f});
}

namespace
{
// The GUI pointer events of one view.
struct PointerRecorder final : QV::EventListener<QV::GUIPointerMoveEvent>,
                               QV::EventListener<QV::GUIPointerButtonEvent>,
                               QV::EventListener<QV::GUIPointerScrollEvent>
{
    void OnEvent(const QV::GUIPointerMoveEvent& event) override
    {
        if (event.x != QV::k_pointerLeft)
            moves.push_back(glm::vec2(event.x, event.y));
        else
            ++leaves;
    }
    void OnEvent(const QV::GUIPointerButtonEvent& event) override { buttons.push_back(event.pressed); }
    void OnEvent(const QV::GUIPointerScrollEvent& event) override { scrolls.push_back(event.delta); }

    std::vector<glm::vec2> moves;
    int leaves = 0;
    std::vector<bool> buttons;
    std::vector<float> scrolls;
};
} // namespace

// The desktop mouse points into the room: over the open menu's page it moves the page's cursor, and a press,
// its release and the wheel there go to the page, not to the camera controllers (so a slider's drag does not
// orbit the view, nor the wheel zoom it). Off the screen the press and the wheel go to the cameras again.
TEST_F(WindowInputGLTest, TheMouseDrivesTheInRoomScreenAndTheCamerasOnlyOffIt)
{
    m_driver.BringForeground();
    m_driver.Update();
    MenuStateMachine* menus = m_core->GetMenuStateMachine();
    VirtualDisplay* display = m_core->GetVirtualDisplay();
    ASSERT_TRUE(menus && display);
    if (!menus->IsMenuOpen())
        menus->OnMenuButton();
    for (int frame = 0; frame < 3; ++frame)
        m_driver.Update();
    ASSERT_TRUE(display->IsViewVisible(MenuStateMachine::k_menuPageView));
    PointerRecorder page;
    m_core->GetEventManager()->Subscribe<QV::GUIPointerMoveEvent>(&page, VirtualDisplay::GetMask(0));
    m_core->GetEventManager()->Subscribe<QV::GUIPointerButtonEvent>(&page, VirtualDisplay::GetMask(0));
    m_core->GetEventManager()->Subscribe<QV::GUIPointerScrollEvent>(&page, VirtualDisplay::GetMask(0));

    // The window pixel under the page's centre, through the camera of the frame drawn.
    const glm::vec3 centre((display->GetPlacement() * display->GetViewMatrix(0))[3]);
    const QV::Camera* camera = m_core->GetCamera();
    const glm::vec4 clip = *camera->GetProjectionMatrix() * *camera->GetViewProjectionMatrix() * glm::vec4(centre, 1.0f);
    ASSERT_GT(clip.w, 0.0f) << "the page is behind the camera";
    const QV::ScreenBufferSizes& sizes = m_app->GetScreenViewportSize();
    const auto move = [this, &sizes](float x, float y)
    {
        QV::BasicEvents::OnMouseMoveEvent event;
        event.x = x;
        event.y = y;
        event.windowWidth = sizes.m_windowWidth;
        event.windowHeight = sizes.m_windowHeight;
        m_app->OnMouseMove(event);
    };
    const auto left = [this](int phase)
    {
        QV::BasicEvents::OnMouseButtonEvent event;
        event.button = 0;
        event.phase = phase;
        m_app->OnMousePressed(event);
    };
    const auto wheel = [this](float amount)
    {
        QV::BasicEvents::OnScrollEvent event;
        event.amount = amount;
        m_app->OnScrollEvent(event);
    };
    move((clip.x / clip.w * 0.5f + 0.5f) * float(sizes.m_windowWidth),
         (0.5f - clip.y / clip.w * 0.5f) * float(sizes.m_windowHeight));
    ASSERT_FALSE(page.moves.empty()) << "the mouse did not reach the page";
    EXPECT_NEAR(page.moves.back().x, 0.0f, 0.05f);
    EXPECT_NEAR(page.moves.back().y, 0.0f, 0.05f);
    EXPECT_FALSE(display->IsCursorHidden(MenuStateMachine::k_menuPageView, 0));

    left(1);
    left(2);
    wheel(2.0f);
    EXPECT_EQ(page.buttons, (std::vector<bool>{true, false}));
    EXPECT_EQ(page.scrolls, std::vector<float>{2.0f});
    EXPECT_EQ(m_recorder.buttons, std::vector<int>{0}) << "only the release reaches the cameras";
    EXPECT_TRUE(m_recorder.scrolls.empty());
    EXPECT_FALSE(m_core->GetMonitorLaser()->GetPressed());

    // The mouse leaves the window over the page (the window's own enter callback, as GLFW calls it): the
    // in-room cursor is not left drawn there, and the page hears the pointer go.
    const int leaves = page.leaves;
    GLFWcursorenterfun enter = glfwSetCursorEnterCallback(m_driver.GetWindow(), nullptr);
    glfwSetCursorEnterCallback(m_driver.GetWindow(), enter);
    ASSERT_NE(enter, nullptr) << "the driver installed no enter callback";
    enter(m_driver.GetWindow(), GLFW_FALSE);
    m_driver.Update();
    EXPECT_TRUE(display->IsCursorHidden(MenuStateMachine::k_menuPageView, 0));
    EXPECT_GT(page.leaves, leaves) << "the page's hover was not let go";
    move((clip.x / clip.w * 0.5f + 0.5f) * float(sizes.m_windowWidth),
         (0.5f - clip.y / clip.w * 0.5f) * float(sizes.m_windowHeight));
    EXPECT_FALSE(display->IsCursorHidden(MenuStateMachine::k_menuPageView, 0)) << "back in, the cursor shows";

    // The top left corner of the window shows no panel.
    move(1.0f, 1.0f);
    EXPECT_TRUE(display->IsCursorHidden(MenuStateMachine::k_menuPageView, 0));
    left(1);
    left(2);
    wheel(1.0f);
    EXPECT_EQ(page.buttons, (std::vector<bool>{true, false})) << "nothing more reached the page";
    EXPECT_EQ(m_recorder.buttons, (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(m_recorder.scrolls, std::vector<float>{1.0f});

    // The device window's buttons (active while the menus are closed) lie over the room's picture and whatever
    // panel shows there: their clicks stay theirs.
    menus->OnMenuButton();
    m_driver.Update();
    QV::GUIElement* vrButton = m_core->GetVRSelector()->GetWindowElement("vr_enable");
    ASSERT_NE(vrButton, nullptr);
    ASSERT_TRUE(vrButton->IsActive());
    const glm::vec2 at = vrButton->GetLayoutCentre();
    move((at.x * float(sizes.m_windowHeight) + float(sizes.m_windowWidth)) / 2.0f,
         (1.0f - at.y) * float(sizes.m_windowHeight) / 2.0f);
    EXPECT_TRUE(m_core->GetVRSelector()->IsCursorOnWindowButton());
    left(1);
    left(2);
    EXPECT_EQ(m_recorder.buttons, (std::vector<int>{0, 0, 0, 0, 0}));
    EXPECT_EQ(page.buttons, (std::vector<bool>{true, false}));
}

// A tap shorter than a frame: the window's press and release of W come in one poll, and the frame's update
// still sees the key held, so the desktop camera moves; the release reaches the camera in the next frame.
TEST_F(WindowInputGLTest, AKeyTapWithinOneFrameStillMovesTheCamera)
{
    m_driver.BringForeground();
    m_driver.Update();
    QV::VRWorldTransform* world = m_core->GetVRWorldTransform();
    ASSERT_NE(world, nullptr);
    const glm::vec3 before = world->TransformEyePoint();
    QV::BasicEvents::OnKeyEvent press;
    press.key = QV::KEY_W;
    press.platformKey = GLFW_KEY_W;
    press.phase = 1;
    QV::BasicEvents::OnKeyEvent release = press;
    release.phase = 2;
    m_driver.GetInputQueue().Push(press);
    m_driver.GetInputQueue().Push(release);
    m_driver.Update();
    EXPECT_EQ(m_recorder.keys, std::vector<std::string>{"3:1"}) << "the release waits for the next frame";
    const glm::vec3 moved = world->TransformEyePoint();
    EXPECT_GT(glm::length(moved - before), 0.0f) << "the tap did not move the camera";
    m_driver.Update();
    EXPECT_EQ(m_recorder.keys, (std::vector<std::string>{"3:1", "3:2"}));
    m_driver.Update();
    const glm::vec3 stopped = world->TransformEyePoint();
    m_driver.Update();
    EXPECT_EQ(world->TransformEyePoint(), stopped) << "the key stayed held";
}

// Putting the camera back: on the desktop to its start; with a headset the head places the view, and nothing
// moves.
TEST_F(WindowInputGLTest, ResettingTheCameraLeavesAHeadsetsViewAlone)
{
    QV::VRWorldTransform* world = m_core->GetVRWorldTransform();
    world->SetPosition(glm::vec3(5.0f, 5.0f, 5.0f));
    m_app->ResetCameraTransformation();
    EXPECT_EQ(world->GetPosition(), Constants::start_monitor_mode_position);

    UseDevice(3, std::make_shared<TestSupport::StubDevice>());
    ASSERT_EQ(m_core->GetVRSelector()->GetCurrentState(), 3);
    world->SetPosition(glm::vec3(5.0f, 5.0f, 5.0f));
    m_app->ResetCameraTransformation();
    EXPECT_EQ(world->GetPosition(), glm::vec3(5.0f, 5.0f, 5.0f));
}

// Backspace puts the view back: the start pose on the desktop and the spatial display; in a headset the room
// turns to face where the camera looks and drops half a metre below the head; while the room is shared with a
// connected session, nothing moves (the others' view rules).
TEST_F(WindowInputGLTest, BackspacePutsTheViewBackAsTheDeviceWants)
{
    QV::VRWorldTransform* world = m_core->GetVRWorldTransform();
    QV::Camera* camera = m_core->GetCamera();
    const auto moveAway = [&]
    {
        world->SetPosition(glm::vec3(5.0f, 5.0f, 5.0f));
        world->SetAngle(0.3f);
        camera->SetDirection(glm::vec3(1.0f, 0.0f, 0.0f));
    };
    const auto near = [](glm::vec3 a, glm::vec3 b) { return glm::length(a - b) < 1e-4f; };

    moveAway();
    Key(QV::KEY_BACKSPACE, 2);
    EXPECT_TRUE(near(world->GetPosition(), Constants::start_monitor_mode_position));
    EXPECT_FLOAT_EQ(world->GetAngle(), 0.0f);
    EXPECT_TRUE(near(camera->GetDirection(), Constants::start_look_at_direction));

    TestSupport::EnterClientState(*m_core->GetMultiplayerClient(), MultiplayerClient::Connected);
    moveAway();
    Key(QV::KEY_BACKSPACE, 2);
    EXPECT_EQ(world->GetPosition(), glm::vec3(5.0f, 5.0f, 5.0f)) << "connected: the room's view stays";
    TestSupport::EnterClientState(*m_core->GetMultiplayerClient(), MultiplayerClient::Offline);

    UseDevice(3, std::make_shared<TestSupport::StubDevice>());
    ASSERT_EQ(m_core->GetVRSelector()->GetCurrentState(), 3);
    moveAway();
    world->SetStoredPoint(glm::vec3(0.0f));
    Key(QV::KEY_BACKSPACE, 2);
    // Looking along +x: a quarter turn brings the view onto +y.
    EXPECT_NEAR(world->GetAngle(), 0.3f + glm::half_pi<float>(), 1e-5f);
    EXPECT_TRUE(near(world->GetPosition(), glm::vec3(0.0f, -0.5f, 0.0f)));
    EXPECT_TRUE(near(camera->GetDirection(), glm::vec3(1.0f, 0.0f, 0.0f))) << "the head points the camera";

    UseDevice(5, std::make_shared<ControllerDevice>());
    ASSERT_EQ(m_core->GetVRSelector()->GetCurrentState(), 5);
    moveAway();
    Key(QV::KEY_BACKSPACE, 2);
    EXPECT_TRUE(near(world->GetPosition(), Constants::start_monitor_mode_position));
}

// R records the timeline as a movie under the project's name in the user's Videos folder; the capture runs
// over the next frames and ends with the file on disk.
TEST_F(WindowInputGLTest, RRecordsTheTimelineIntoAMovie)
{
    ConfigManager::SetStringVariable("videoCaptureMode", "Normal");
    ConfigManager::SetIntVariable("videoCaptureResolution", 72);
    auto* project = new VoxelProject(m_core, false);
    project->Init();
    project->SetProjectName("Heart/scan");
    m_core->SetProject(project);

    Key(QV::KEY_R, 2);
    KeyFrameManager* keyFrames = m_core->GetKeyFrameManager();
    ASSERT_TRUE(keyFrames->GetShouldStartCapture());
    for (int frame = 0; frame < 200 && (keyFrames->GetShouldStartCapture() || keyFrames->GetIsCapturing()); ++frame)
        m_driver.Update();
    ASSERT_FALSE(keyFrames->GetIsCapturing());

    const boost::filesystem::path folder =
        QV::FileSystem::GetAbsolutePath("Heart_scan", QV::Location::UserVideos);
    std::vector<boost::filesystem::path> movies;
    if (boost::filesystem::is_directory(folder))
        for (const auto& entry : boost::filesystem::directory_iterator(folder))
            movies.push_back(entry.path());
    ASSERT_EQ(movies.size(), 1u) << folder;
    EXPECT_EQ(movies[0].extension(), ".mp4");
    EXPECT_GT(boost::filesystem::file_size(movies[0]), 0u);
    m_core->SetProject(nullptr);
}

// Space plays the movie open on the room's screen and stops it again; the movie's clock runs only between.
TEST_F(WindowInputGLTest, SpacePlaysAndStopsTheRoomsMovie)
{
    TestSupport::ScratchFolder folder("WindowInputGLTestMovie");
    const std::string movie = (folder.Path() / "movie.gif").string();
    ASSERT_EQ(std::system(("/usr/bin/python3 -c \"from PIL import Image; f = [Image.new('RGB', (40, 30), (c, 0, 0)) "
                           "for c in (50, 150, 250)]; f[0].save('" + movie + "', save_all=True, append_images=f[1:], "
                           "duration=40, loop=0)\"").c_str()),
              0);
    MP4Decoder* decoder = m_core->GetMP4Decoder();
    ASSERT_TRUE(decoder->Open(movie.c_str()));
    ASSERT_FALSE(decoder->GetIsPlaying());

    Key(QV::KEY_SPACE, 2);
    EXPECT_TRUE(decoder->GetIsPlaying());
    for (int frame = 0; frame < 500 && decoder->GetClock() == 0.0; ++frame)
        m_driver.Update();
    EXPECT_GT(decoder->GetClock(), 0.0);
    EXPECT_TRUE(m_core->GetRoom()->GetDisplayedRaster().Valid());

    Key(QV::KEY_SPACE, 2);
    EXPECT_FALSE(decoder->GetIsPlaying());
    const double stoppedAt = decoder->GetClock();
    m_driver.Update();
    m_driver.Update();
    EXPECT_EQ(decoder->GetClock(), stoppedAt);
    decoder->Close();
}
