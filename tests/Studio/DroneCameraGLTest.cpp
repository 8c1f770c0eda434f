// The studio camera end to end over the tool kit: the drone director in the right hand carries the camera on
// its stick, the camera switches on and takes the capture manager, the application renders the room from the
// camera's place towards the viewer standing at the hand that put it there (the presenter's head is drawn
// there for the camera), and the camera puts that frame on its mirror panel, whose texture holds the frame byte
// for byte. The frame is written to <build>/tool-frames/studio_camera_view.png.

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include "App/tsApplication.h"
#include "App/CaptureFrame/CaptureManagerFrame.h"
#include "Capture/CaptureManager.h"
#include "Capture/CaptureReceivers.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "SceneObjects/InteractiveObject/ImagePanel.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Render/GUI/GUILoader.h"
#include "Render/Texture/QVTexture.h"
#include "Framework/VRWorldTransform.h"
#include "Studio/DroneCamera.h"
#include "Studio/StudioControlsOfCore.h"
#include "Support/ToolFramePicture.h"
#include "Support/ToolKitGLTest.h"
#include "Toolchain/Components/DroneDirectorTool/DroneDirectorToolLogic.h"
#include "Interface/VirtualDisplay/VirtualDisplay.h"

namespace
{
using Button = QV::VR::IController::Button;

const char* const k_studioTools = R"(<tools>
  <tool name="None" order="0"><component class="DefaultToolScene"/></tool>
  <tool name="DroneDirectorTool" order="1">
    <component class="DroneDirectorToolLogic" inputmode="queue" priority="20"/>
    <component class="RadialMenuComponent" inputmode="queue" priority="3"/>
  </tool>
</tools>)";

const glm::vec4 k_room{0.15f, 0.3f, 0.55f, 1.0f};

// The application's off-screen render: the kit's frame seen from the studio camera, at the asked size and
// field of view, room up (+Z) up.
class StudioViewApplication final : public tsApplication
{
public:
    explicit StudioViewApplication(TestSupport::TwoHandToolchain& kit) : m_kit(kit) {}

    Raster OffScreenRender(glm::tvec2<int> size, bool, float fov, bool) override
    {
        const DroneCamera* studio = m_kit.GetCore().GetDroneCamera();
        TestSupport::ToolFrame frame(m_kit, size.x, size.y);
        QV::Camera camera = frame.LookAt(studio->GetDronePosition(), studio->GetFocusPoint(), fov);
        camera.SetUp({0.0f, 0.0f, 1.0f});
        camera.Update();
        const TestSupport::Picture picture = frame.Draw(camera, views.empty() ? "studio_camera_view" : "", k_room);
        views.push_back(picture);
        Raster raster = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(size.x, size.y, 1));
        for (int y = 0; y < size.y; ++y)
        {
            uint8_t* row = raster.GetScanLinePtr(y, 0);
            for (int x = 0; x < size.x; ++x)
                for (int c = 0; c < 3; ++c)
                    row[x * 3 + c] = picture.At(x, size.y - 1 - y)[c];
        }
        return raster;
    }

    std::vector<TestSupport::Picture> views;

private:
    TestSupport::TwoHandToolchain& m_kit;
};

// An application whose every render is one given picture.
class FixedPictureApplication final : public tsApplication
{
public:
    explicit FixedPictureApplication(Raster picture) : m_picture(std::move(picture)) {}
    Raster OffScreenRender(glm::tvec2<int>, bool, float, bool) override { return m_picture; }

private:
    Raster m_picture;
};

class DroneCameraGLTest : public TestSupport::ToolKitGLTest
{
protected:
    static void SetUpTestSuite() { SetUpToolSuite("DroneCameraGLTest"); }

    void SetUp() override
    {
        ToolKitGLTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        QV::FileSystem::AddResourcesSearchPath(std::string(TS_SOURCE_DIR) + "/data/Menus");
        for (const char* key : {"primaryTeleport", "secondaryTeleport"})
            ConfigManager::SetBoolVariable(key, false);
        ConfigManager::SetBoolVariable("primaryRadialMenuTouchpadMode", true);
        ConfigManager::SetBoolVariable("secondaryRadialMenuTouchpadMode", true);
        ConfigManager::SetStringVariable("videoCaptureMode", "Mono");
        ConfigManager::SetBoolVariable("cameraToolAnaglyph", false);
        ConfigManager::SetFloatVariable("mirrorSize", 1.5f);
        ConfigManager::SetVec3Variable("lastDronePosition", glm::vec3(0.0f, 2.0f, 1.0f));
        ConfigManager::SetStringVariable("tool_0_primary", "DroneDirectorTool");
        for (const char* key : {"tool_0_secondary", "tool_1_primary", "tool_2_primary", "tool_1_secondary",
                                "tool_2_secondary"})
            ConfigManager::SetStringVariable(key, "None");
        m_kit = std::make_unique<TestSupport::TwoHandToolchain>(k_studioTools);
        Core& core = m_kit->GetCore();
        CoreTestAccess::InstallMenus(core);
        CoreTestAccess::InstallVirtualDisplay(core, new VirtualDisplay());
        core.GetVirtualDisplay()->SetControllers(m_kit->Pointer(true), m_kit->Pointer(false));
        CoreTestAccess::InstallCaptureServices(core, new CaptureManager(), nullptr);
        CoreTestAccess::InstallImagePanels(core);
        CoreTestAccess::InstallStudio(core);
        StudioControlsOfCore::InstallForDirector();
        m_kit->AssignControllers();
        m_app = std::make_unique<StudioViewApplication>(*m_kit);
        QV::ScreenBufferSizes window;
        window.m_windowWidth = window.m_framebufferWidth = 320;
        window.m_windowHeight = window.m_framebufferHeight = 200;
        Studio().SetCaptureSize(window);
        Frame();
    }
    void TearDown() override
    {
        if (!IsSkipped())
        {
            m_app.reset();
            m_kit.reset();
            DroneDirectorToolLogic::SetStudioControls({});
        }
        TestSupport::GLTest::TearDown();
    }

    DroneDirectorToolLogic& Director() { return *m_kit->GetActiveTool(true)->GetComponent<DroneDirectorToolLogic>(); }
    DroneCamera& Studio() { return *m_kit->GetCore().GetDroneCamera(); }
    CaptureManager& Capture() { return *m_kit->GetCore().GetCaptureManager(); }
    CaptureManagerFrame& CaptureSteps() { return *m_kit->GetCore().GetCaptureFrame(); }
    // One frame of the application: the tools, the capture manager, the studio camera late, then the drawing's
    // capture step.
    void Frame(float dt = 1.0f / 90.0f)
    {
        m_kit->Frame(dt);
        CaptureSteps().Update(dt);
        Studio().Update();
        CaptureSteps().DoOffScreenRender(m_app.get());
    }

    std::unique_ptr<TestSupport::TwoHandToolchain> m_kit;
    std::unique_ptr<StudioViewApplication> m_app;
};

TEST_F(DroneCameraGLTest, DirectorCarriesTheCameraWhichFilmsThePresenterAndMirrorsItsView)
{
    ASSERT_EQ(DroneDirectorToolLogic::GetStudioControls(&m_kit->GetCore()), m_kit->GetCore().GetStudioControls());
    ASSERT_FALSE(Studio().GetIsDroneEnabled());
    m_kit->Controller(true).SetPose({0.0f, 0.0f, 0.0f});
    Director().SetStickLength(0.5f);

    // Trigger: the camera rides on the stick and switches itself on at its next update.
    m_kit->Press(true, Button::Trigger);
    Frame();
    EXPECT_TRUE(Studio().GetIsDroneEnabled());
    EXPECT_EQ(Capture().GetCaptureReceiver(), Studio().GetCaptureReceiver());
    m_kit->Controller(true).SetPose({0.05f, 0.0f, 0.0f});
    const glm::vec3 dropped = Director().CarryPoint(m_kit->Pointer(true));
    m_kit->Release(true, Button::Trigger);
    EXPECT_LT(glm::length(Studio().GetDronePosition() - dropped), 1e-5f);

    // The camera looks back at the viewer, who stands at the hand.
    const glm::vec3 hand = m_kit->Controller(true).GetPointerOrigin();
    m_kit->GetCore().GetVRWorldTransform()->SetStoredPoint(
        m_kit->GetCore().GetVRWorldTransform()->InverseTransformPoint(hand));
    m_app->views.clear();
    Frame();
    EXPECT_LT(glm::length(Studio().GetFocusPoint() - hand), 1e-4f);
    ASSERT_EQ(m_app->views.size(), 1u) << "the studio view is rendered every frame";
    Frame();
    ASSERT_EQ(m_app->views.size(), 2u);

    // The frame is the camera's view at the window's size: the presenter's head, drawn where the viewer stands,
    // in the middle of the room's colour.
    const TestSupport::Picture& view = m_app->views.front();
    ASSERT_EQ(view.width, 320);
    ASSERT_EQ(view.height, 200);
    const unsigned char* room = view.At(0, 0);
    const auto isRoom = [&](int x, int y)
    {
        const unsigned char* p = view.At(x, y);
        return std::abs(p[0] - room[0]) + std::abs(p[1] - room[1]) + std::abs(p[2] - room[2]) <= 6;
    };
    int drawn = 0;
    for (int y = 0; y < view.height; ++y)
        for (int x = 0; x < view.width; ++x)
            drawn += !isRoom(x, y);
    EXPECT_GT(drawn, 320 * 200 / 100) << "the head is in the view";
    EXPECT_LT(drawn, 320 * 200 / 2);
    EXPECT_FALSE(isRoom(160, 100)) << "in its middle";
    EXPECT_TRUE(isRoom(319, 199) && isRoom(0, 199) && isRoom(319, 0));

    // The mirror shows the last captured frame: its texture holds the raster byte for byte.
    const Raster last = Capture().GetLastRaster();
    ASSERT_TRUE(last.Valid());
    const std::shared_ptr<ImagePanel> mirror = Studio().GetMirrorPanel();
    ASSERT_TRUE(mirror && mirror->GetTexture());
    EXPECT_TRUE(mirror->GetVisible());
    EXPECT_EQ(mirror->GetSize(), glm::vec2(320.0f, 200.0f));
    EXPECT_FLOAT_EQ(mirror->GetScale(), 1.5f);
    std::vector<uint8_t> texels(size_t(320) * 200 * 3);
    glBindTexture(GL_TEXTURE_2D, mirror->GetTexture()->GetName());
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, texels.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    int differing = 0;
    for (int y = 0; y < 200; ++y)
        differing += std::memcmp(texels.data() + size_t(y) * 320 * 3, last.GetScanLinePtr(y, 0), 320 * 3) != 0;
    EXPECT_EQ(differing, 0);
}

TEST_F(DroneCameraGLTest, GreyAndTranslucentPicturesReachTheMirrorAsTheyAre)
{
    Studio().SetDroneEnabled(true);
    struct Case
    {
        Raster::DataType type;
        GLenum format;
        int channels;
        std::vector<uint8_t> expected; // of the first texel
    };
    for (const Case& c : {Case{Raster::R8, GL_RGB, 3, {77, 77, 77}}, Case{Raster::RGBA8, GL_RGBA, 4, {77, 78, 79, 80}}})
    {
        SCOPED_TRACE(c.channels);
        Raster picture = Raster::ConstructEmpty(c.type, glm::ivec3(6, 4, 1));
        for (int i = 0; i < (c.type == Raster::R8 ? 1 : 4); ++i)
            picture.GetScanLinePtr(0, 0)[i] = uint8_t(77 + i);
        // The camera's own capture delivers a picture of that kind.
        FixedPictureApplication app(picture);
        CaptureSteps().DoOffScreenRender(&app);
        ASSERT_EQ(Capture().GetLastRaster().GetDataType(), c.type);
        Studio().Update();
        const std::shared_ptr<ImagePanel> mirror = Studio().GetMirrorPanel();
        ASSERT_TRUE(mirror->GetTexture());
        EXPECT_EQ(mirror->GetSize(), glm::vec2(6.0f, 4.0f));
        std::vector<uint8_t> texels(size_t(6) * 4 * c.channels);
        glBindTexture(GL_TEXTURE_2D, mirror->GetTexture()->GetName());
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, c.format, GL_UNSIGNED_BYTE, texels.data());
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glBindTexture(GL_TEXTURE_2D, 0);
        EXPECT_EQ(std::vector<uint8_t>(texels.begin(), texels.begin() + c.channels), c.expected);
    }
}
} // namespace
