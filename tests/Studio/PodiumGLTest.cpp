// The presenter's podium in the whole application, seen through the simulated OpenVR-style headset: made visible,
// the desk stands before the head at the stored offset in recorder mode with its recorder buttons, the slides'
// preview active; the buttons' knobs show in both eyes in their colours; a button found where it is drawn, as
// the object mover finds what the pointer touches, switches the desk to viewer mode when pressed, and the next
// frame shows the viewer's buttons. The eyes are written to <build>/pictures/podium_*.png. Held handles and
// buttons act while they are held: the podium's handle sets the offset, under fixed location the desk follows it
// and the reset button waits by the hand, and fast forward speeds the narration player up in every held frame.
// The desk's own steps with a chosen time step turn it only beyond 60 degrees of the gaze and move the teleprompter
// and the studio camera by their joysticks' offsets times the step. The slides button lays the active folder's
// pictures on the arc round the desk (podium_slides_left.png).

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "App/AppTestSupport.h"
#include "App/Core.h"
#include "App/ExecutionDriver.h"
#include "App/tsApplication.h"
#include "Capture/SaveImage.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "DeviceSelector/VRSelector.h"
#include "SceneObjects/InteractiveObject/ImagePanel.h"
#include "SceneObjects/InteractiveObject/InteractiveObject.h"
#include "SceneObjects/InteractiveObject/ObjectScene.h"
#include "Media/Narration/NarrationPlayer.h"
#include "Platform/OpenVRRuntime.h"
#include "Platform/VRRuntimes.h"
#include "Media/Presentations/Podium.h"
#include "Render/Scene/QVCamera.h"
#include "Framework/VRWorldTransform.h"
#include "Studio/PodiumDesk.h"
#include "Studio/Preview.h"
#include "Support/SimulatedHeadsetEyes.h"
#include "Support/SlideFolder.h"
#include "Toolchain/Components/DroneDirectorTool/StudioCameraControls.h"

// Helpers of their own name: the folder's test files share unity batches.
namespace PodiumGLTestLocal
{
constexpr int k_eyeSize = 256;
constexpr float k_tan = 1.0f;

// An eye's picture (GL's rows, bottom first) and how many pixels show each of the buttons' three colours.
struct Eye
{
    std::vector<unsigned char> rgba;
    int cerise = 0, yellowSea = 0, malibu = 0;
};

Eye CountColours(std::vector<unsigned char> rgba)
{
    Eye eye;
    eye.rgba = std::move(rgba);
    for (size_t i = 0; i < eye.rgba.size(); i += 4)
    {
        const int r = eye.rgba[i], g = eye.rgba[i + 1], b = eye.rgba[i + 2];
        eye.cerise += r > 110 && r > g + 60 && r > b + 25;
        eye.yellowSea += r > 120 && g > 60 && g > b + 50 && r > g + 15;
        eye.malibu += b > 120 && b > r + 30 && g > r + 30;
    }
    return eye;
}

void WriteEye(const std::string& name, const Eye& eye)
{
    TestSupport::WriteEyePng(name, k_eyeSize, eye.rgba);
}

std::set<std::string> ShownButtons(const PodiumDesk& desk)
{
    std::set<std::string> shown;
    for (const std::string& name : PodiumDesk::ButtonNames())
        if (desk.GetButton(name)->m_visible && desk.GetButton(name)->GetPoint()->m_enabled)
            shown.insert(name);
    return shown;
}

class PodiumGLTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        AppTest::UsePrivateHome("PodiumGLTest");
        ASSERT_EQ(::chdir(TS_BINARY_DIR), 0);
    }
    void SetUp() override
    {
        AppTest::RequireDisplay();
        if (IsSkipped() || HasFatalFailure())
            return;
        Platform::VRRuntimes::SetOpenVRMaker(
            [this]
            {
                auto runtime = std::make_unique<Platform::SimulatedOpenVRRuntime>();
                runtime->targetWidth = runtime->targetHeight = k_eyeSize;
                runtime->projection = {{{-k_tan, k_tan, -k_tan, k_tan}, {-k_tan, k_tan, -k_tan, k_tan}}};
                // The presenter looks 35 degrees down at the desk (a turn about the runtime's x axis; -z is
                // ahead, y up).
                const float c = std::cos(glm::radians(-35.0f)), s = std::sin(glm::radians(-35.0f));
                Platform::OpenVR::Pose& head = runtime->devices[0].pose;
                head.matrix[1][1] = c, head.matrix[1][2] = -s;
                head.matrix[2][1] = s, head.matrix[2][2] = c;
                m_runtime = runtime.get();
                return runtime;
            });
    }
    void TearDown() override
    {
        if (m_core)
            m_core->GetVRSelector()->TrySetState(0);
        m_driver.reset();
        Platform::VRRuntimes::SetOpenVRMaker({});
    }

    // The application with the headset on (the eyes on a black ground, no scale bar, no multisampling) and the
    // desk made visible 0.6 ahead of the head and 0.35 below it, in its place of no fixed location; no frame run yet.
    void Start()
    {
        m_driver = std::make_unique<ExecutionDriver>();
        ASSERT_EQ(m_driver->Initialize(false, false), 0);
        m_driver->BringForeground();
        ConfigManager::SetIntVariable("skyboxID", -2);
        ConfigManager::SetIntVariable("greenScreenColorARGB", int(0xFF000000u));
        ConfigManager::SetBoolVariable("renderScaleBar", false);
        ConfigManager::SetBoolVariable("MSAA", false);
        ConfigManager::SetBoolVariable("toggleFixedLocation", false);
        ConfigManager::SetBoolVariable("demoMode", false);
        m_core = m_driver->GetApp()->GetCore();
        m_podium = m_core->GetPodium();
        ASSERT_NE(m_podium, nullptr);
        m_desk = dynamic_cast<PodiumDesk*>(m_podium->GetDesk());
        ASSERT_NE(m_desk, nullptr) << "Core installs the desk";
        ASSERT_TRUE(m_core->GetVRSelector()->TrySetState(VRSelector::OpenVR));
        ASSERT_NE(m_runtime, nullptr);
        m_desk->SetOffset(glm::vec2(0.6f, -0.35f));
        m_podium->SetIsVisible(true);
    }

    std::pair<Eye, Eye> LastEyes() const
    {
        auto [left, right] = TestSupport::LastEyes(*m_runtime, k_eyeSize);
        return {CountColours(std::move(left)), CountColours(std::move(right))};
    }

    Platform::SimulatedOpenVRRuntime* m_runtime = nullptr;
    std::unique_ptr<ExecutionDriver> m_driver;
    Core* m_core = nullptr;
    Podium* m_podium = nullptr;
    PodiumDesk* m_desk = nullptr;
};

TEST_F(PodiumGLTest, TheDeskStandsBeforeThePresenterAndAPickedButtonSwitchesItsMode)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    ExecutionDriver& driver = *m_driver;
    Core* core = m_core;
    Podium* podium = m_podium;
    PodiumDesk* desk = m_desk;
    ASSERT_NE(desk->GetRingNode(), nullptr) << "the half ring is part of the application's data";
    ASSERT_NE(desk->GetButtonNode(), nullptr) << "and so is the button";
    driver.Update();
    driver.Update();

    EXPECT_EQ(podium->GetMode(), Podium::k_recorderMode);
    EXPECT_TRUE(desk->IsRingVisible());
    EXPECT_EQ(ShownButtons(*desk),
              (std::set<std::string>{"toggleFixedPosition", "showPreview", "stateSwitch", "minimize",
                                     "toggleDroneCamera", "toggleTeleprompter", "prevSlide", "nextSlide",
                                     "autoScroll", "prevScript", "nextScript", "fullScript", "record"}));
    EXPECT_EQ(desk->GetInstances().size(), 13u) << "one model instance per shown button";
    ASSERT_NE(core->GetPreview(), nullptr);
    EXPECT_TRUE(core->GetPreview()->GetIsActive()) << "the slides' preview is active while the desk is shown";

    // "record" at (90 degrees, 0.5) on the circle centred 0.6 behind the desk, which stands 0.6 ahead of the head:
    // half a metre straight ahead, 0.35 below.
    const glm::vec3 head = core->GetVRWorldTransform()->TransformStoredPoint();
    const glm::vec3 ahead = desk->GetForward();
    EXPECT_NEAR(ahead.z, 0.0f, 1e-6f);
    const glm::vec3 record = desk->GetButton("record")->GetDrawnPosition();
    EXPECT_NEAR(glm::distance(record, head + 0.5f * ahead + glm::vec3(0, 0, -0.35f)), 0.0f, 1e-4f);
    EXPECT_NEAR(glm::distance(glm::vec3(desk->GetRingFrame()[3]), head + 0.6f * ahead + glm::vec3(0, 0, -0.37f)),
                0.0f, 1e-4f)
        << "the half ring sits 0.02 below the desk's place";

    const auto [left, right] = LastEyes();
    WriteEye("podium_recorder_left.png", left);
    WriteEye("podium_recorder_right.png", right);
    for (const Eye* eye : {&left, &right})
    {
        EXPECT_GT(eye->cerise, 30) << "the red knobs (record, previous slide and script, show slides) show";
        EXPECT_GT(eye->yellowSea, 30) << "the yellow knobs show";
        EXPECT_GT(eye->malibu, 10) << "the blue knobs (next slide and script) show";
    }

    // The object mover presses what its pointer tip touches: the point drawn there.
    PodiumButton* stateSwitch = desk->GetButton("stateSwitch");
    const std::shared_ptr<InteractiveObject> found =
        core->GetObjectScene()->FindNearest(stateSwitch->GetDrawnPosition(), 0.0f);
    ASSERT_EQ(found, stateSwitch->GetPoint());
    ASSERT_TRUE(found->m_grabCallback);
    found->m_grabCallback();
    EXPECT_EQ(podium->GetMode(), Podium::k_viewerMode);
    driver.Update();
    driver.Update();
    EXPECT_EQ(ShownButtons(*desk), (std::set<std::string>{"toggleFixedPosition", "showPreview", "stateSwitch",
                                                           "minimize", "togglePlay", "toggleFastForward", "stop"}));
    EXPECT_EQ(stateSwitch->GetLabelText(), "Current Mode: Viewer");
    EXPECT_EQ(core->GetPreview(), static_cast<Preview*>(core->GetNarrationPreview()))
        << "the viewer shows the narrations' pictures";
    EXPECT_TRUE(core->GetNarrationPreview()->GetIsActive());
    EXPECT_FALSE(core->GetSlidePreview()->GetIsActive());
    const auto [viewer, unused] = LastEyes();
    WriteEye("podium_viewer_left.png", viewer);
    EXPECT_EQ(viewer.malibu, 0) << "no blue knob in the viewer: nothing plays";

    // Minimised, the desk is gone from the eyes in the next frame.
    desk->Press("minimize");
    EXPECT_FALSE(podium->GetIsVisible());
    driver.Update();
    driver.Update();
    const auto [gone, unusedToo] = LastEyes();
    EXPECT_EQ(gone.cerise, 0);
    EXPECT_EQ(gone.yellowSea, 0);
    EXPECT_TRUE(ShownButtons(*desk).empty());
}

TEST_F(PodiumGLTest, HandlesAndHeldButtonsActWhileTheyAreHeld)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    ExecutionDriver& driver = *m_driver;
    Core* core = m_core;
    Podium* podium = m_podium;
    PodiumDesk* desk = m_desk;
    driver.Update();
    const glm::vec3 head = core->GetVRWorldTransform()->TransformStoredPoint();
    const glm::vec3 ahead = desk->GetForward();
    ASSERT_NEAR(glm::length(ahead), 1.0f, 1e-5f) << "the first shown frame faces the gaze";

    // Dragging the podium's handle below and behind the head: a negative height and no distance.
    const std::shared_ptr<InteractivePoint>& handle = desk->GetPodiumHandle();
    EXPECT_TRUE(handle->m_enabled);
    handle->m_held = true;
    handle->SetPositionAndRotation(head - 0.3f * ahead + glm::vec3(0, 0, -0.5f), glm::mat4(1.0f));
    driver.Update();
    handle->m_held = false;
    EXPECT_FLOAT_EQ(desk->GetOffset().x, 0.0f);
    EXPECT_NEAR(desk->GetOffset().y, -0.5f, 1e-4f);
    EXPECT_NEAR(glm::distance(desk->GetPosition(), head + glm::vec3(0, 0, -0.5f)), 0.0f, 1e-4f);
    desk->SetOffset(glm::vec2(0.6f, -0.35f));

    // Fixed location: the desk follows its handle, the reset button waits by the hand.
    ConfigManager::SetBoolVariable("toggleFixedLocation", true);
    const glm::vec3 there = head + glm::vec3(1.0f, 1.0f, -0.4f);
    handle->SetPositionAndRotation(there, glm::mat4(1.0f));
    driver.Update();
    EXPECT_EQ(desk->GetPosition(), there);
    EXPECT_NEAR(glm::distance(glm::vec3(desk->GetRingFrame()[3]), there + glm::vec3(0, 0.05f, -0.02f)), 0.0f, 1e-5f);
    const PodiumButton* reset = desk->GetButton("resetPosition");
    EXPECT_TRUE(reset->m_visible);
    const glm::mat4 hand = podium->GetHandTransform();
    EXPECT_NEAR(glm::distance(reset->GetDrawnPosition(), glm::vec3(hand * glm::vec4(0.1f, -0.01f, 0.05f, 1.0f))),
                0.0f, 1e-5f);
    desk->Press("resetPosition");
    driver.Update();
    EXPECT_NEAR(glm::distance(desk->GetPosition(), head + glm::vec3(0, 0.5f, -0.15f)), 0.0f, 1e-4f)
        << "the reset brings the desk back before the viewer";
    ConfigManager::SetBoolVariable("toggleFixedLocation", false);
    driver.Update();
    EXPECT_FALSE(reset->m_visible);

    // Fast forward acts in every frame it is held and only paints when let go.
    podium->SetMode(Podium::k_viewerMode);
    NarrationPlayer* player = core->GetNarrationPlayer();
    PodiumButton* fastForward = desk->GetButton("toggleFastForward");
    fastForward->GetPoint()->m_held = true;
    for (int frame = 0; frame < 2; ++frame)
    {
        player->SetNextTimeMultiplier(1.0f);
        driver.Update();
        EXPECT_EQ(player->GetNextTimeMultiplier(), 3.0f) << "frame " << frame;
    }
    const glm::vec4 malibu = fastForward->m_colour;
    fastForward->GetPoint()->m_held = false;
    player->SetNextTimeMultiplier(1.0f);
    driver.Update();
    EXPECT_EQ(player->GetNextTimeMultiplier(), 1.0f);
    EXPECT_NE(fastForward->m_colour, malibu) << "repainted once let go";
    EXPECT_EQ(fastForward->m_colour, desk->GetButton("stop")->m_colour) << "in the stop button's red";
}

// The desk's own steps with a chosen time step, between the application's frames: the gaze it turns by and the
// joysticks that move the teleprompter and the studio camera by their offset times the step.
TEST_F(PodiumGLTest, TheDeskTurnsOnlyBeyondSixtyDegreesAndItsJoysticksMoveByTheOffsetTimesTheStep)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    ExecutionDriver& driver = *m_driver;
    Core* core = m_core;
    PodiumDesk* desk = m_desk;
    driver.Update();
    QV::Camera* camera = core->GetCamera();
    const glm::vec3 start = desk->GetForward();
    const glm::vec3 side = glm::normalize(glm::cross(start, glm::vec3(0, 0, 1)));
    const auto look = [&](float degrees)
    {
        const float a = glm::radians(degrees);
        camera->SetDirection(std::cos(a) * start + std::sin(a) * side + glm::vec3(0, 0, -0.5f));
    };
    look(45.0f);
    desk->Update(0.5f);
    EXPECT_NEAR(glm::distance(desk->GetForward(), start), 0.0f, 1e-5f) << "45 degrees off: the desk stays";
    look(90.0f);
    desk->Update(0.5f);
    EXPECT_NEAR(glm::distance(desk->GetForward(), glm::normalize(start + (side - start) * 0.5f)), 0.0f, 1e-5f)
        << "90 degrees off: half way by the step of 0.5";

    // The teleprompter's joystick: held 0.2 off its rest point, the teleprompter moves by 0.2 x 0.5; let go, the
    // handle goes back to its rest point.
    IStudioCameraControls* studio = core->GetStudioControls();
    studio->SetTeleprompterVisible(true);
    desk->Update(0.5f);
    const std::shared_ptr<InteractivePoint>& joystick = desk->GetTeleprompterHandle();
    EXPECT_TRUE(joystick->m_enabled);
    const glm::vec3 rest = joystick->m_position;
    const glm::vec3 before = studio->GetTeleprompterPosition();
    joystick->m_held = true;
    joystick->SetPositionAndRotation(rest + glm::vec3(0.2f, 0, 0), glm::mat4(1.0f));
    desk->Update(0.5f);
    EXPECT_NEAR(glm::distance(studio->GetTeleprompterPosition(), before + glm::vec3(0.1f, 0, 0)), 0.0f, 1e-4f);
    EXPECT_NEAR(glm::distance(joystick->m_position, rest + glm::vec3(0.2f, 0, 0)), 0.0f, 1e-5f)
        << "a held joystick stays where the hand holds it";
    joystick->m_held = false;
    desk->Update(0.5f);
    EXPECT_NEAR(glm::distance(joystick->m_position, rest), 0.0f, 1e-5f);
    EXPECT_TRUE(desk->GetButton("resetTeleprompterPosition")->m_visible) << "shown while the teleprompter is";

    // The studio camera's, only while the camera is on.
    const std::shared_ptr<InteractivePoint>& cameraJoystick = desk->GetStudioCameraHandle();
    const glm::vec3 idle = cameraJoystick->m_position;
    studio->SetDroneEnabled(true);
    desk->Update(0.5f);
    const glm::vec3 cameraRest = cameraJoystick->m_position;
    EXPECT_NE(cameraRest, idle) << "the handle comes to its rest point once the camera is on";
    const glm::vec3 cameraBefore(studio->GetTransform()[3]);
    cameraJoystick->m_held = true;
    cameraJoystick->SetPositionAndRotation(cameraRest + glm::vec3(0, 0, 0.4f), glm::mat4(1.0f));
    desk->Update(0.5f);
    cameraJoystick->m_held = false;
    const glm::vec3 cameraAfter(studio->GetTransform()[3]);
    EXPECT_NEAR(glm::distance(cameraAfter, cameraBefore + glm::vec3(0, 0, 0.2f)), 0.0f, 1e-4f);
    studio->SetDroneEnabled(false);
    studio->SetTeleprompterVisible(false);
}

TEST_F(PodiumGLTest, ShowSlidesLaysTheActiveFoldersPicturesOnTheArcAroundTheDesk)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    ExecutionDriver& driver = *m_driver;
    Core* core = m_core;
    PodiumDesk* desk = m_desk;
    // Two green slides in the active folder.
    Raster slide = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(60, 40, 1));
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 60; ++x)
        {
            uint8_t* p = slide.GetScanLinePtr(y, 0) + 3 * x;
            p[0] = 20, p[1] = 200, p[2] = 40;
        }
    const std::vector<uint8_t> bytes = Raster2PNG(slide);
    const std::string png(bytes.begin(), bytes.end());
    TestSupport::MakeActiveSlideFolder(*core->GetSupplementalLibrary(), "talk",
                                       {{"slide0.png", png}, {"slide1.png", png}});

    driver.Update();
    driver.Update();
    ImageRender* render = core->GetImageRender();
    const std::vector<ImageRender::Entry> panels = render->GetPanelsOfKind(0);
    ASSERT_EQ(panels.size(), 2u) << "the shown desk made the slides' preview active, which loaded the folder";
    EXPECT_TRUE(render->GetVisiblePanels(false).empty()) << "the slides wait for the slides button";

    desk->Press("showPreview");
    EXPECT_TRUE(desk->GetShowSlides());
    driver.Update();
    driver.Update();
    EXPECT_EQ(render->GetVisiblePanels(false).size(), 2u);
    EXPECT_EQ(core->GetImageArc()->GetSlotCount(), 2);
    // On the circle of radius 0.6 round the point 0.6 behind the desk and 0.1 above it.
    const glm::vec3 centre = desk->GetPosition() - 0.6f * desk->GetForward() + glm::vec3(0, 0, 0.1f);
    for (const ImageRender::Entry& entry : panels)
    {
        EXPECT_TRUE(entry.second->GetVisible());
        EXPECT_NEAR(glm::distance(entry.second->GetPosition(), centre), 0.6f, 1e-4f) << entry.second->GetName();
    }
    const auto [left, right] = LastEyes();
    WriteEye("podium_slides_left.png", left);
    int green = 0;
    for (size_t i = 0; i < left.rgba.size(); i += 4)
    {
        const int r = left.rgba[i], g = left.rgba[i + 1], b = left.rgba[i + 2];
        green += g > 120 && g > r + 60 && g > b + 60;
    }
    EXPECT_GT(green, 100) << "the slides show on their panels";

    desk->Press("showPreview");
    driver.Update();
    EXPECT_TRUE(render->GetVisiblePanels(false).empty()) << "and hide with the button";
}
} // namespace PodiumGLTestLocal
