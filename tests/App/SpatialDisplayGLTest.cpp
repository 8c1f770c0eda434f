// The spatial display end to end, over the simulated runtimes: the device choice's state 5 starts the panel
// device, the application's frame draws both eyes into its side-by-side target, the room draws the display box
// around the panel in both eyes (each eye seeing it from its own side), and the virtual display takes its
// spatial-display placement in front of the panel, where both eyes see its main view.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include <epoxy/gl.h>
#include <glm/glm.hpp>
#include <gtest/gtest.h>
#include <stb_image_write.h>

#include "AppTestSupport.h"
#include "App/Core.h"
#include "App/ExecutionDriver.h"
#include "App/tsApplication.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "DeviceSelector/VRSelector.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Platform/SpatialRealityRuntime.h"
#include "Platform/VRRuntimes.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Scene/Projects/SceneObjectFactory.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/Scene/QVCamera.h"
#include "Render/VR/SRDVR.h"
#include "Framework/VRWorldTransform.h"
#include "Scene/Room/RoomManager.h"
#include "Support/ConvertedStack.h"
#include "Support/RecordingGeometryRenderer.h"
#include "Interface/VirtualDisplay/VirtualDisplay.h"

namespace
{
// The monitor of the simulated panel: 128 x 64 desktop pixels, so each eye is 64 x 64.
constexpr int k_width = 128, k_height = 64;

struct EyePictures
{
    std::vector<unsigned char> rgba; // GL's rows, bottom first, both eyes side by side
    // Over the rows from the bottom up to `rows`.
    int Count(int eye, bool (*test)(const unsigned char*), int rows = k_height) const
    {
        int count = 0;
        for (int y = 0; y < rows; ++y)
            for (int x = eye * k_width / 2; x < (eye + 1) * k_width / 2; ++x)
                count += test(&rgba[(size_t(y) * k_width + size_t(x)) * 4]);
        return count;
    }
};

// The box's faces are drawn in the dark colours of their face codes (0 to 2) over the black world.
bool Lit(const unsigned char* p)
{
    return std::max({p[0], p[1], p[2]}) > 6;
}

// The eyes' colours of the clearing geometry renderer below: red for the left eye, green for the right.
bool Red(const unsigned char* p)
{
    return p[0] == 255 && p[1] == 0 && p[2] == 0;
}

bool Green(const unsigned char* p)
{
    return p[0] == 0 && p[1] == 255 && p[2] == 0;
}

// The yellow view, dimmed by the menus' brightness.
bool Yellow(const unsigned char* p)
{
    return p[0] > 60 && p[1] > 60 && p[2] < 30;
}

EyePictures ReadTarget(const QV::SRDVR& device)
{
    EyePictures pictures;
    pictures.rgba.resize(size_t(k_width) * k_height * 4);
    device.GetRenderTarget().BindForRead();
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, k_width, k_height, GL_RGBA, GL_UNSIGNED_BYTE, pictures.rgba.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return pictures;
}

void WritePicture(const char* name, const EyePictures& pictures)
{
    if (const char* folder = std::getenv("TS_TEST_PICTURES"))
    {
        std::vector<unsigned char> opaque = pictures.rgba;
        for (size_t i = 3; i < opaque.size(); i += 4)
            opaque[i] = 255;
        stbi_flip_vertically_on_write(1);
        stbi_write_png((std::string(folder) + "/" + name).c_str(), k_width, k_height, 4, opaque.data(),
                       k_width * 4);
        stbi_flip_vertically_on_write(0);
    }
}

// A core geometry renderer that, in the pass it is told, clears the whole bound target in the colour of the eye
// being drawn (the viewport's left edge tells which half): a clear ignores the viewport, so it reaches past the eye's
// half unless the scissor holds it there.
class ClearingGeometryRenderer : public TestSupport::RecordingGeometryRenderer
{
public:
    explicit ClearingGeometryRenderer(bool inOverlays) : m_inOverlays(inOverlays) {}
    void Draw(QV::Camera* camera, const glm::mat4& model) override
    {
        RecordingGeometryRenderer::Draw(camera, model);
        if (!m_inOverlays)
            ClearInTheEyesColour();
    }
    void DrawOverlays(QV::Camera*) override
    {
        if (m_inOverlays)
            ClearInTheEyesColour();
    }

private:
    static void ClearInTheEyesColour()
    {
        GLint viewport[4] = {};
        glGetIntegerv(GL_VIEWPORT, viewport);
        if (viewport[0] == 0)
            glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
        else
            glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    bool m_inOverlays;
};

class ClearingSceneObjects : public SceneObjectFactory
{
public:
    explicit ClearingSceneObjects(bool inOverlays) : m_inOverlays(inOverlays) {}
    std::unique_ptr<IGeometryRenderer> MakeGeometryRenderer(int) override
    {
        return std::make_unique<ClearingGeometryRenderer>(m_inOverlays);
    }

private:
    bool m_inOverlays;
};

class SpatialDisplayGLTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        AppTest::UsePrivateHome("SpatialDisplayGLTest");
        ASSERT_EQ(::chdir(TS_BINARY_DIR), 0);
    }
    void SetUp() override
    {
        AppTest::RequireDisplay();
        if (IsSkipped() || HasFatalFailure())
            return;
        Platform::VRRuntimes::SetKind(Platform::VRRuntimes::Kind::Simulated);
        Platform::VRRuntimes::SetSpatialRealityMaker(
            []
            {
                auto runtime = std::make_unique<Platform::SimulatedSpatialRealityRuntime>();
                runtime->devices[0] = Platform::SpatialReality::DeviceRecord{"TSR-2", 0, 0, k_width, k_height};
                // The eyes, 0.6 m in front of the panel and 0.3 m above its foot, turned towards it, look at it
                // through off-axis frusta (angles left, right, up, down in radians; up and down both below the
                // horizon).
                for (int eye : {Platform::SpatialReality::k_poseLeftEye, Platform::SpatialReality::k_poseRightEye})
                {
                    runtime->projections[size_t(eye)] = {-0.5f, 0.5f, -0.12f, -0.7f};
                    runtime->poses[size_t(eye)].orientation = {0.0f, 1.0f, 0.0f, 0.0f};
                }
                return runtime;
            });
    }
    void TearDown() override
    {
        Platform::VRRuntimes::SetSpatialRealityMaker({});
        Platform::VRRuntimes::ResetKind();
    }
};

TEST_F(SpatialDisplayGLTest, TheRoomsDisplayBoxAndTheVirtualDisplayShowInBothEyes)
{
    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false, false), 0);
    driver.BringForeground();
    // A black world without sky: what is bright is the box's frame (and later the yellow view).
    ConfigManager::SetIntVariable("skyboxID", -2);
    ConfigManager::SetIntVariable("greenScreenColorARGB", int(0xFF000000u));
    ConfigManager::SetBoolVariable("MSAA", false);
    ConfigManager::SetBoolVariable("srdWallMountMode", false);
    Core* core = driver.GetApp()->GetCore();
    VRSelector* selector = core->GetVRSelector();
    ASSERT_TRUE(selector->TrySetState(VRSelector::SpatialReality));
    auto* device = dynamic_cast<QV::SRDVR*>(selector->GetVR().get());
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(device->GetRenderSize(), glm::vec2(k_width, k_height));
    VirtualDisplay* display = core->GetVirtualDisplay();
    ASSERT_NE(display, nullptr);
    core->GetMenuStateMachine()->SetIsMenuOpen(false, false);

    // The room is visible: the box stands on the panel in both eyes, and the eyes, 6.4 cm apart, see it
    // differently.
    ASSERT_TRUE(core->GetRoom()->GetRoomVisibilityState());
    driver.Update();
    driver.Update();
    const EyePictures box = ReadTarget(*device);
    WritePicture("SpatialDisplayBox.png", box);
    // The box stands in the lower three quarters of the view; the top rows hold the cursor of the tool in the
    // pointer's hand.
    const int boxRows = 3 * k_height / 4;
    const int leftBox = box.Count(0, Lit, boxRows), rightBox = box.Count(1, Lit, boxRows);
    EXPECT_GT(leftBox, 100);
    EXPECT_GT(rightBox, 100);
    int differing = 0;
    for (int y = 0; y < k_height; ++y)
        for (int x = 0; x < k_width / 2; ++x)
            differing += Lit(&box.rgba[(size_t(y) * k_width + size_t(x)) * 4]) !=
                         Lit(&box.rgba[(size_t(y) * k_width + size_t(x + k_width / 2)) * 4]);
    EXPECT_GT(differing, 10);

    // Without the room the box is not drawn.
    core->GetRoom()->SetRoomVisibleState(false);
    driver.Update();
    const EyePictures none = ReadTarget(*device);
    EXPECT_LT(none.Count(0, Lit, boxRows), leftBox / 10);
    EXPECT_LT(none.Count(1, Lit, boxRows), rightBox / 10);

    // The virtual display in its spatial-display placement: the open menu's main view, filled yellow, is seen
    // by both eyes.
    const glm::mat4 placement = display->GetBasePlacement();
    EXPECT_NEAR(glm::length(glm::vec3(placement[0])), 0.3f, 1e-4f);
    core->GetMenuStateMachine()->SetIsMenuOpen(true, false);
    driver.Update();
    // The opened menus fade in over frame time: frames until the view is seen (at most two seconds of them).
    EyePictures menu;
    for (int frame = 0; frame < 200; ++frame)
    {
        glClearColor(1.0f, 1.0f, 0.0f, 1.0f);
        display->Bind(0);
        display->UnBind();
        driver.Update();
        menu = ReadTarget(*device);
        if (menu.Count(0, Yellow) > 200 && menu.Count(1, Yellow) > 200)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    WritePicture("SpatialDisplayMenu.png", menu);
    EXPECT_GT(menu.Count(0, Yellow), 200);
    EXPECT_GT(menu.Count(1, Yellow), 200);
    core->GetMenuStateMachine()->SetIsMenuOpen(false, false);
    EXPECT_TRUE(selector->TrySetState(VRSelector::Selecting));
}

// A pass that draws over the whole bound target, before the instanced spheres (the geometry pass) or after them (the
// overlays, the frame's last pass), leaves the other eye's half as that eye drew it.
TEST_F(SpatialDisplayGLTest, EachEyesPassesStayInItsHalf)
{
    for (const bool inOverlays : {false, true})
    {
        SCOPED_TRACE(inOverlays ? "cleared in the overlays" : "cleared in the geometry pass");
        ClearingSceneObjects objects(inOverlays);
        SceneObjectFactory* previous = SceneObjectFactory::Install(&objects);
        {
            ExecutionDriver driver;
            ASSERT_EQ(driver.Initialize(false, false), 0);
            driver.BringForeground();
            ConfigManager::SetIntVariable("skyboxID", -2);
            ConfigManager::SetBoolVariable("MSAA", false);
            ConfigManager::SetBoolVariable("srdWallMountMode", false);
            Core* core = driver.GetApp()->GetCore();
            ASSERT_NE(dynamic_cast<ClearingGeometryRenderer*>(core->GetGeometryRenderer()), nullptr);
            ASSERT_TRUE(core->GetVRSelector()->TrySetState(VRSelector::SpatialReality));
            auto* device = dynamic_cast<QV::SRDVR*>(core->GetVRSelector()->GetVR().get());
            ASSERT_NE(device, nullptr);
            core->GetMenuStateMachine()->SetIsMenuOpen(false, false);
            driver.Update();
            driver.Update();
            const EyePictures eyes = ReadTarget(*device);
            WritePicture(inOverlays ? "SpatialDisplayClearedInOverlays.png" : "SpatialDisplayClearedInGeometry.png",
                         eyes);
            constexpr int half = k_width / 2 * k_height;
            EXPECT_EQ(eyes.Count(0, Red), half) << "the right eye's pass drew over the left half";
            EXPECT_EQ(eyes.Count(1, Green), half) << "the left eye's pass is not in its half";
            EXPECT_TRUE(core->GetVRSelector()->TrySetState(VRSelector::Selecting));
        }
        SceneObjectFactory::Install(previous);
    }
}

// A volume ray cast in each eye renders into the ray caster's own targets at the eye's size: both halves show the
// same ball, each whole, and a ball moved out of view leaves no trace in either half.
TEST_F(SpatialDisplayGLTest, BothEyesShowTheVolumeWholeAndLeaveNoTraceOfIt)
{
    // A 32^3 stack holding a ball of 250 (radius 10 voxels) in black.
    TestSupport::ConvertedStack stack("Ball", {32, 32, 32},
                                      [](int x, int y, int z)
                                      {
                                          const glm::vec3 d = glm::vec3(x, y, z) + 0.5f - 16.0f;
                                          return uint8_t(glm::length(d) < 10.0f ? 250 : 0);
                                      });
    ASSERT_TRUE(stack.Converted()) << stack.Error();

    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false, false), 0);
    driver.BringForeground();
    ConfigManager::SetIntVariable("skyboxID", -2);
    ConfigManager::SetIntVariable("greenScreenColorARGB", int(0xFF000000u));
    ConfigManager::SetBoolVariable("renderScaleBar", false);
    ConfigManager::SetBoolVariable("MSAA", false);
    ConfigManager::SetBoolVariable("srdWallMountMode", false);
    tsApplication* app = driver.GetApp();
    Core* core = app->GetCore();
    ASSERT_TRUE(app->OpenProjectByPath(stack.ProjectFile(), "", true));
    VoxelProject* project = nullptr;
    for (int frame = 0; frame < 20 && !project; ++frame)
    {
        driver.Update();
        project = core->GetCurrentProject();
    }
    ASSERT_TRUE(project && project->GetOctree());
    ASSERT_TRUE(core->GetVRSelector()->TrySetState(VRSelector::SpatialReality));
    auto* device = dynamic_cast<QV::SRDVR*>(core->GetVRSelector()->GetVR().get());
    ASSERT_NE(device, nullptr);
    core->GetMenuStateMachine()->SetIsMenuOpen(false, false);
    core->GetRoom()->SetRoomVisibleState(false);

    // The ball where both eyes look: at the virtual display's place in front of the panel. Foveated, the ray
    // caster's target is no linear image of the eye and the pass is not bounded to the ball's rectangle.
    driver.Update();
    const glm::vec3 seen = glm::vec3(core->GetVirtualDisplay()->GetBasePlacement()[3]);
    // The top rows hold the cursor of the tool in the pointer's hand.
    const int rows = 3 * k_height / 4;
    for (const bool foveated : {false, true})
    {
        SCOPED_TRACE(foveated ? "foveated" : "not foveated");
        project->SetFoveated(foveated);
        project->GetTransformation()->SetTranslation(seen);
        bool complete = false;
        for (int frame = 0; frame < 300 && !complete; ++frame)
        {
            driver.Update();
            complete =
                project->GetOctree()->GetCountOfMissingBlock() == 0 && !project->GetOctree()->GetDrawList().empty();
        }
        ASSERT_TRUE(complete) << "blocks still missing after 300 frames";
        driver.Update();
        const EyePictures ball = ReadTarget(*device);
        WritePicture(foveated ? "SpatialDisplayBallFoveated.png" : "SpatialDisplayBall.png", ball);
        const int left = ball.Count(0, Lit, rows), right = ball.Count(1, Lit, rows);
        EXPECT_GT(left, 100);
        EXPECT_GT(right, 100);
        EXPECT_NEAR(float(left), float(right), 0.15f * float(std::max(left, right)));

        // Moved far below the panel: both halves black again.
        project->GetTransformation()->SetTranslation(seen - glm::vec3(0.0f, 0.0f, 50.0f));
        driver.Update();
        driver.Update();
        const EyePictures gone = ReadTarget(*device);
        EXPECT_EQ(gone.Count(0, Lit, rows), 0);
        EXPECT_EQ(gone.Count(1, Lit, rows), 0);
    }
    app->CloseOpenedProject();
    EXPECT_TRUE(core->GetVRSelector()->TrySetState(VRSelector::Selecting));
}
} // namespace
