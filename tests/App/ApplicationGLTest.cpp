// The application with a window under a display: start-up with graphics, the frame, captures and the
// asynchronous driver with real frames.

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <epoxy/gl.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "App/Core.h"
#include "App/ExecutionDriver.h"
#include "App/LabViewFacade.h"
#include "App/TextConsole.h"
#include "App/tsApplication.h"
#include "DataLibraries/Cards/CardManager.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "DeviceSelector/VRSelector.h"
#include "Scene/DataSlice/DataSliceRenderer.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "VolumeRender/Octree/OctreeTestSupport.h"
#include "Support/RecordingSceneObjects.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Support/ClientRecording.h"
#include "Media/Narration/NarrationPlayer.h"
#include "Platform/Clock.h"
#include "Platform/VRRuntimes.h"
#include "Media/Presentations/PresentationManager.h"
#include "SceneObjects/ProjectLeaves/UserCoordinateFrameTransformation.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/GL/QVGLContext.h"
#include "Render/GUI/EventManager.h"
#include "Render/GUI/ProfilerOverlay.h"
#include "Framework/RenderStats.h"
#include "Render/Scene/QVCamera.h"
#include "Render/Scene/QVCameraFreeFlightController.h"
#include "Render/Scene/QVTrackballCameraController.h"
#include "Render/TextEngine/TextEngine.h"
#include "Render/VR/DeviceTestSupport.h"
#include "Render/VR/NullVR.h"
#include "Framework/VRWorldTransform.h"
#include "Scene/Room/RoomManager.h"
#include "Multiplayer/StateSync/WorldState.h"

namespace
{

// Fills the lower-left quarter of whatever it is drawn into with magenta and records what it was given.
class QuadProject : public VoxelProject
{
public:
    void Update(float dt) override
    {
        ++updates;
        lastDt = dt;
    }
    void OnNonUIRender(unsigned int framebuffer, bool multisampled, QV::Camera* camera,
                       unsigned int depthTexture) override
    {
        ++draws;
        lastFramebuffer = framebuffer;
        lastMultisampled = multisampled;
        lastDepth = depthTexture;
        lastCamera = camera;
        GLint viewport[4] = {};
        glGetIntegerv(GL_VIEWPORT, viewport);
        glEnable(GL_SCISSOR_TEST);
        glScissor(0, 0, viewport[2] / 2, viewport[3] / 2);
        glClearColor(1, 0, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glClearColor(0, 0, 0, 0);
        glDisable(GL_SCISSOR_TEST);
    }

    int updates = 0;
    float lastDt = -1.0f;
    int draws = 0;
    unsigned int lastFramebuffer = 0;
    bool lastMultisampled = false;
    unsigned int lastDepth = 0;
    QV::Camera* lastCamera = nullptr;
};

class RefreshCounter : public QV::GUIActionListener
{
public:
    void OnGUIAction(const QV::BasicEvents::GUIAction& action) override
    {
        if (action.action == "button_octreeTab" && action.argument == "refresh")
            ++refreshes;
    }
    int refreshes = 0;
};

class ApplicationGLTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        AppTest::UsePrivateHome("ApplicationGLTest");
        ASSERT_EQ(::chdir(TS_BINARY_DIR), 0);
        TestSupport::RecordSceneObjects();
    }

    void SetUp() override
    {
        AppTest::RequireDisplay();
        if (IsSkipped() || HasFatalFailure())
            return;
    }
};

TEST_F(ApplicationGLTest, InitializeWithWindowLogsItsStepsAndBuildsTheScene)
{
    TestSupport::LogLines log;
    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false, false), 0);
    ASSERT_TRUE(driver.IsWindowEnabled());
    const char* const steps[] = {"Working directory: ", "RAM USAGE", "Show SplashScreen", "Compiled against GLFW 3.",
                                 "OpenGL ", "VRAM USAGE", "TGPU_MEMORY_INFO_DEDICATED_VIDMEM_NVX\t ",
                                 "GPU_MEMORY_INFO_CURRENT_AVAILABLE_VIDMEM_NVX ", "Reading Font File: fonts/fonts.xml",
                                 "Reading Licenses JSON file", "Reading SchemeFile: shaders/RenderSchemes.xml",
                                 "render: Slice", "Variant -CUT_PLANE-ROI-COLORRGB"};
    size_t at = 0;
    for (const char* step : steps)
    {
        const size_t found = log.Find(step, at);
        ASSERT_NE(found, std::string::npos) << step << "\n" << log.Text();
        at = found;
    }
    EXPECT_FALSE(log.Contains("Failed to create window"));
    if (!epoxy_has_gl_extension("GL_NVX_gpu_memory_info"))
    {
        EXPECT_TRUE(log.Contains("TGPU_MEMORY_INFO_DEDICATED_VIDMEM_NVX\t 0 kb."));
    }
    ASSERT_TRUE(driver.IsWindowEnabled());
    EXPECT_NE(driver.GetHWND(), nullptr);

    // Window size from the monitor's horizontal dots per inch.
    int widthMM = 0, heightMM = 0;
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    ASSERT_NE(monitor, nullptr);
    glfwGetMonitorPhysicalSize(monitor, &widthMM, &heightMM);
    const GLFWvidmode* mode = glfwGetVideoMode(monitor);
    const int dpiX = widthMM > 0 ? int(std::lround(25.4f / float(widthMM) * float(mode->width))) : 96;
    const int dpiY = heightMM > 0 ? int(std::lround(25.4f / float(heightMM) * float(mode->height))) : 96;
    int width = 0, height = 0;
    glfwGetWindowSize(driver.GetWindow(), &width, &height);
    EXPECT_EQ(width, int(float(dpiX) * 12.5f));
    EXPECT_EQ(height, int(float(dpiX) * 8.333333f));
    tsApplication* app = driver.GetApp();
    EXPECT_EQ(app->GetDPI(), glm::tvec2<int>(dpiX * 72 / 95, dpiY * 72 / 95));
    EXPECT_EQ(glfwGetWindowAttrib(driver.GetWindow(), GLFW_VISIBLE), GLFW_FALSE);

    Core* core = app->GetCore();
    ASSERT_NE(core, nullptr);
    ASSERT_NE(core->GetCamera(), nullptr);
    EXPECT_FLOAT_EQ(core->GetCamera()->GetNear(), 0.07f);
    EXPECT_FLOAT_EQ(core->GetCamera()->GetFar(), 100.0f);
    EXPECT_EQ(core->GetCamera()->GetUp(), glm::vec3(0, 0, 1));
    ASSERT_NE(core->GetVRWorldTransform(), nullptr);
    EXPECT_EQ(core->GetVRWorldTransform()->GetPosition(), glm::vec3(0, -1.5f, 1.5f));
    EXPECT_EQ(app->GetCameraController(), core->GetCameraController());
    EXPECT_NE(app->GetTrackballController(), nullptr);
    EXPECT_EQ(core->GetHWND(), driver.GetHWND());
    EXPECT_FALSE(ConfigManager::GetStringVariable("avatarName").empty());
    EXPECT_FALSE(ConfigManager::GetBoolVariable("childWindow"));

    // The text engine holds the shipped styles in file order, with their fonts loaded.
    TextEngine* text = TextEngine::GetInstance();
    EXPECT_EQ(text->GetStyleCount(), 13);
    EXPECT_EQ(text->GetStyleIndex("Regular"), 0);
    EXPECT_EQ(text->GetStyleIndex("Large"), 4);
    EXPECT_EQ(text->GetStyleIndex("ControllerLabel"), 8);
    EXPECT_EQ(text->GetStyleIndex("VRPromt"), 9);
    EXPECT_EQ(text->GetStyleIndex("Smallest"), 12);
    const glm::ivec2 small = text->MeasureText("Tessaly", text->GetStyleIndex("Small"));
    const glm::ivec2 large = text->MeasureText("Tessaly", text->GetStyleIndex("Large"));
    EXPECT_GT(small.x, 0);
    EXPECT_GT(large.x, small.x);
    EXPECT_GT(large.y, small.y);

    // The shared linear sampler, read back.
    const GLuint sampler = core->GetLinearSampler();
    ASSERT_NE(sampler, 0u);
    const GLenum parameters[][2] = {{GL_TEXTURE_MIN_FILTER, GL_LINEAR}, {GL_TEXTURE_MAG_FILTER, GL_LINEAR},
                                    {GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE}, {GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE},
                                    {GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE}};
    for (const auto& [name, expected] : parameters)
    {
        GLint value = 0;
        glGetSamplerParameteriv(sampler, name, &value);
        EXPECT_EQ(GLenum(value), expected);
    }
    const int vram = epoxy_has_gl_extension("GL_NVX_gpu_memory_info") ? 0x9049
                     : epoxy_has_gl_extension("GL_ATI_meminfo")         ? 0x87FC
                                                                        : 0;
    EXPECT_EQ(core->GetVRamSizeGLint(), vram);

    // A stored skybox id below -1 reads as -1; a set avatar name stays.
    ConfigManager::SetIntVariable("skyboxID", -5);
    ConfigManager::SetStringVariable("avatarName", "Alice");
    app->Free();
    EXPECT_EQ(app->GetCore(), nullptr);
    ASSERT_EQ(app->Init(), 0);
    EXPECT_EQ(ConfigManager::GetIntVariable("skyboxID"), -1);
    EXPECT_EQ(ConfigManager::GetStringVariable("avatarName"), "Alice");
}

// Start-up takes the introduction flight from the room's nine camera nodes into the camera path, ending at the
// desktop's start view; a room switched off (sky -2) is still asked for its cameras, and the stored sky becomes -1.
TEST_F(ApplicationGLTest, StartUpTakesTheIntroductionFlightFromTheRoomsCameras)
{
    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false, false), 0);
    ASSERT_TRUE(driver.IsWindowEnabled());
    tsApplication* app = driver.GetApp();
    const int32_t times[] = {0, 3000, 6000, 6001, 9000, 9001, 15000, 15001, 19000};
    for (const int storedSky : {0, -2})
    {
        SCOPED_TRACE(storedSky);
        if (storedSky != 0)
        {
            app->Free();
            ConfigManager::SetIntVariable("skyboxID", storedSky);
            ASSERT_EQ(app->Init(), 0);
            EXPECT_EQ(ConfigManager::GetIntVariable("skyboxID"), -1);
        }
        KeyFrameManager* keyFrames = app->GetCore()->GetKeyFrameManager();
        ASSERT_NE(keyFrames, nullptr);
        // The user's key frames start empty; the introduction's path holds the room's camera poses.
        ASSERT_NE(keyFrames->GetWorldStateTrack(), nullptr);
        EXPECT_TRUE(keyFrames->GetWorldStateTrack()->GetKeyFrames().empty());
        const std::shared_ptr<CameraValueTrack> path = keyFrames->GetCameraTrack();
        ASSERT_NE(path, nullptr);
        const std::map<int32_t, int32_t> spans = path->GetKeyFrames();
        ASSERT_EQ(spans.size(), std::size(times));
        std::vector<int32_t> frameTimes;
        std::vector<glm::mat4> poses;
        for (const auto& [time, duration] : spans)
        {
            frameTimes.push_back(time);
            poses.push_back(KeyFrames::ComposeTransform(path->GetValueAt(time)));
        }
        for (size_t i = 0; i < poses.size(); ++i)
        {
            EXPECT_EQ(frameTimes[i], times[i]);
            // A camera matrix: orthonormal, above the floor, inside the walls; not all at one place.
            const glm::mat3 turn(poses[i]);
            const glm::mat3 product = glm::transpose(turn) * turn;
            for (int c = 0; c < 3; ++c)
                for (int r = 0; r < 3; ++r)
                    EXPECT_NEAR(product[c][r], c == r ? 1.0f : 0.0f, 1e-5f) << i;
            const glm::vec3 eye(poses[i][3]);
            EXPECT_GT(eye.z, 0.5f) << i;
            EXPECT_LT(std::abs(eye.x), 5.0f) << i;
            EXPECT_LT(std::abs(eye.y), 4.0f) << i;
            if (i > 0)
            {
                EXPECT_GT(glm::length(eye - glm::vec3(poses[i - 1][3])), 0.5f) << i;
            }
        }
        const glm::mat4& last = poses.back();
        for (int k = 0; k < 3; ++k)
        {
            EXPECT_NEAR(last[3][k], Constants::start_monitor_mode_position[k], 1e-5f);
            EXPECT_NEAR(last[1][k], glm::vec3(0, 0, 1)[k], 1e-5f);
            EXPECT_NEAR(-last[2][k], Constants::start_look_at_direction[k], 1e-5f);
        }
        EXPECT_EQ(path->GetEndTime(), 19000);
    }
    ConfigManager::SetIntVariable("skyboxID", 0);
}

// The console's texture holds the glyph table as 16 x 16 cells, and a glyph drawn with picked palette colours
// comes back pixel for pixel: glyph rows top down, set bits in the text colour, the rest in the background.
// The text engine is process-wide, its renderer and program are the driver's context's: once the driver is gone,
// a context made later in the process (a tool kit's, the next test's) draws text without a GL error, through
// nothing of the old context (its atlas texture's name named a 1 x 1 texture there, its program was deleted).
TEST_F(ApplicationGLTest, AnEndedDriverLeavesTheTextEngineNothingOfItsContext)
{
    TextEngine* text = TextEngine::GetInstance();
    {
        ExecutionDriver driver;
        ASSERT_EQ(driver.Initialize(false, false), 0);
        ASSERT_NE(text->GetShader(), nullptr);
        text->DrawText("Atlas", glm::ivec4(255), 0, glm::vec2(10.0f), 0, false);
        text->Flush();
    }
    ASSERT_EQ(text->GetShader(), nullptr) << "the program the shader manager deleted";

    QV::GLContext context;
    ASSERT_TRUE(context.Create(QV::GLContext::Options())) << context.GetError();
    context.MakeCurrent();
    GLuint other = 0;
    glGenTextures(1, &other);
    glBindTexture(GL_TEXTURE_2D, other);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    text->DrawText("Atlas", glm::ivec4(255), 0, glm::vec2(10.0f), 0, false);
    text->Flush();
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    glDeleteTextures(1, &other);
}

TEST_F(ApplicationGLTest, TextConsoleDrawsAGlyphInPaletteColours)
{
    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false, false), 0);
    ASSERT_TRUE(driver.IsWindowEnabled());
    TextConsole* console = driver.GetApp()->GetTextConsole();
    ASSERT_NE(console, nullptr);

    std::vector<uint8_t> texels(size_t(TextConsole::k_textureWidth) * TextConsole::k_textureHeight);
    glBindTexture(GL_TEXTURE_2D, console->GetTexture());
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_UNSIGNED_BYTE, texels.data());
    GLint filter = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &filter);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(GLenum(filter), GLenum(GL_NEAREST));
    EXPECT_EQ(texels, TextConsole::ExpandGlyphs());

    // The palette: the text starts as dark grey-white; set and get colour remember index and row.
    TextConsoleColor* colors = console->GetColorInterface();
    EXPECT_EQ(console->GetTextColor(), glm::vec4(170 / 255.0f, 170 / 255.0f, 170 / 255.0f, 1.0f));
    int index = -1, bright = -1;
    colors->GetColor(0, index, bright);
    EXPECT_EQ(index, 7);
    EXPECT_EQ(bright, 0);
    colors->SetColor(0, 1, 3); // bright yellow FFFF55
    colors->SetColor(1, 0, 4); // dark blue 0000AA
    colors->SetColor(2, 1, 1); // no such colour: nothing changes
    colors->GetColor(1, index, bright);
    EXPECT_EQ(index, 4);
    EXPECT_EQ(bright, 0);
    EXPECT_EQ(console->GetTextColor(), glm::vec4(1.0f, 1.0f, 85 / 255.0f, 1.0f));

    GLuint target = 0, framebuffer = 0;
    glGenTextures(1, &target);
    glBindTexture(GL_TEXTURE_2D, target);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 8, 16, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    glViewport(0, 0, 8, 16);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_CULL_FACE);
    for (const int code : {int('A'), 0xB1})
    {
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        console->DrawGlyph(code, glm::vec2(-1.0f), glm::vec2(2.0f));
        uint8_t pixels[16][8][4] = {};
        glReadPixels(0, 0, 8, 16, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
        int set = 0;
        for (int row = 0; row < 16; ++row)
            for (int x = 0; x < 8; ++x)
            {
                const bool on = (TextConsole::k_glyphs[code * 16 + row] >> x) & 1;
                set += on;
                const uint8_t* pixel = pixels[15 - row][x];
                const uint8_t expected[4] = {uint8_t(on ? 255 : 0), uint8_t(on ? 255 : 0),
                                             uint8_t(on ? 85 : 170), 255};
                for (int channel = 0; channel < 4; ++channel)
                    ASSERT_EQ(pixel[channel], expected[channel])
                        << "glyph " << code << " row " << row << " x " << x << " channel " << channel;
            }
        EXPECT_GT(set, 10) << code; // a real glyph, not an empty cell
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(1, &target);
}

TEST_F(ApplicationGLTest, FramesUpdateAndDrawTheProjects)
{
    Platform::ManualClockSource clock(100'000'000'000ull);
    Platform::SetManualClockSource(&clock);
    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false, false), 0);
    ASSERT_TRUE(driver.IsWindowEnabled());
    tsApplication* app = driver.GetApp();
    Core* core = app->GetCore();
    // The room is hidden: the picture holds only what the project draws.
    core->GetRoom()->SetRoomVisibleState(false);
    auto* project = new QuadProject;
    core->SetProject(project);
    RefreshCounter refreshes;
    core->GetEventManager()->Subscribe<QV::BasicEvents::GUIAction>(&refreshes, 1);
    ConfigManager::SetIntVariable("skyboxID", -2);

    // State 0: the frame updates but draws nothing.
    clock.AdvanceSeconds(0.25);
    driver.Update();
    EXPECT_EQ(project->updates, 1);
    EXPECT_FLOAT_EQ(project->lastDt, 0.25f);
    EXPECT_EQ(project->draws, 0);

    driver.BringForeground();
    clock.AdvanceSeconds(0.5);
    driver.Update();
    EXPECT_TRUE(driver.IsRunningForeground());
    EXPECT_EQ(glfwGetWindowAttrib(driver.GetWindow(), GLFW_VISIBLE), GLFW_TRUE);
    EXPECT_FLOAT_EQ(project->lastDt, 0.5f);
    EXPECT_EQ(project->draws, 1);
    EXPECT_NE(project->lastDepth, 0u);
    EXPECT_NE(project->lastFramebuffer, 0u);
    EXPECT_EQ(project->lastCamera, core->GetCamera());
    // The first view counts as a change of skybox; the same id later does not.
    EXPECT_EQ(refreshes.refreshes, 1);
    EXPECT_EQ(app->GetLastSkyboxId(), -2);
    driver.Update();
    EXPECT_EQ(refreshes.refreshes, 1);
    ConfigManager::SetIntVariable("skyboxID", -1);
    driver.Update();
    EXPECT_EQ(refreshes.refreshes, 2);
    EXPECT_EQ(project->draws, 3);

    // The eye target holds the view: lower left magenta, the rest black (skybox id -1 draws nothing, the room is
    // hidden).
    auto* device = dynamic_cast<QV::NullVR*>(app->GetDisplayDevice().get());
    ASSERT_NE(device, nullptr);
    int width = 0, height = 0;
    device->GetEyeTarget().GetSize(width, height);
    EXPECT_EQ(width, app->GetScreenViewportSize().m_framebufferWidth);
    device->GetEyeTarget().BindForRead();
    unsigned char pixel[4] = {};
    glReadPixels(2, 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    EXPECT_EQ(pixel[0], 255);
    EXPECT_EQ(pixel[1], 0);
    EXPECT_EQ(pixel[2], 255);
    glReadPixels(width - 2, height - 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    EXPECT_EQ(pixel[0], 0);
    EXPECT_EQ(pixel[2], 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);

    core->GetEventManager()->Unsubscribe<QV::BasicEvents::GUIAction>(&refreshes);
    Platform::SetManualClockSource(nullptr);
}

class PlacedProject : public VoxelProject
{
public:
    explicit PlacedProject(const glm::vec3& position)
    {
        m_placement.SetTranslation(position);
        m_transformation = &m_placement;
    }

private:
    UserCoordinateFrameTransformation m_placement;
};

// A placed project that is not a volume project: it is bound, but there is no current project.
class PlacedOtherProject : public BaseProject
{
public:
    explicit PlacedOtherProject(const glm::vec3& position)
    {
        m_placement.SetTranslation(position);
        m_transformation = &m_placement;
    }
    Type GetType() const override { return Type(2); }
    void OnNonUIRender(unsigned int, bool, QV::Camera*, unsigned int) override {}
    void Update(float) override {}

private:
    UserCoordinateFrameTransformation m_placement;
};

// The trackball orbits the current project's position, the origin when the bound project is not a volume
// project (no current project), and is disabled without a bound project (the free-flight controller alone
// places the camera then).
TEST_F(ApplicationGLTest, TrackballOrbitsTheCurrentProjectElseTheOrigin)
{
    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false, false), 0);
    ASSERT_TRUE(driver.IsWindowEnabled());
    tsApplication* app = driver.GetApp();
    Core* core = app->GetCore();
    TrackballCameraController* trackball = app->GetTrackballController();
    ASSERT_NE(trackball, nullptr);
    QV::Camera* camera = core->GetCamera();
    // A scroll takes the orbit from where the camera stands; from then on every update places the camera.
    QV::BasicEvents::OnScrollEvent scroll;
    scroll.amount = 1.0f;
    app->OnScrollEvent(scroll);

    const glm::vec3 placed(2.0f, 3.0f, 1.0f);
    enum Kind
    {
        Volume,
        Other,
        None
    };
    const struct
    {
        Kind project;
        bool disabled;
        glm::vec3 centre;
    } cases[] = {{Volume, false, placed}, {Other, false, glm::vec3(0.0f)}, {Volume, false, placed}, {None, true, {}}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(int(c.project));
        BaseProject* project = nullptr;
        if (c.project == Volume)
            project = new PlacedProject(placed);
        else if (c.project == Other)
            project = new PlacedOtherProject(placed);
        core->SetProject(project);
        app->Update(0.016f);
        EXPECT_EQ(trackball->IsDisabled(), c.disabled);
        if (c.disabled)
            continue;
        const glm::vec3 looksAt =
            camera->GetPosition() + glm::normalize(camera->GetDirection()) * trackball->GetDistance();
        EXPECT_NEAR(glm::length(looksAt - c.centre), 0.0f, 1e-4f);
    }
    core->SetProject(nullptr);
}

// The mouse orbits the desktop's view, not while a menu is open over it, and not with a headset, whose head
// places the view (an orbit there would move the wearer); the spatial display keeps it.
TEST_F(ApplicationGLTest, TheTrackballListensOnlyToTheDesktopsMouseOutsideMenus)
{
    Platform::VRRuntimes::SetKind(Platform::VRRuntimes::Kind::Simulated);
    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false, false), 0);
    tsApplication* app = driver.GetApp();
    Core* core = app->GetCore();
    TrackballCameraController* trackball = app->GetTrackballController();
    MenuStateMachine* menus = core->GetMenuStateMachine();
    ASSERT_TRUE(trackball && menus);
    core->SetProject(new PlacedProject(glm::vec3(0.0f, 1.0f, 1.2f)));
    QV::BasicEvents::OnScrollEvent scroll;
    scroll.amount = 1.0f;
    const struct
    {
        const char* what;
        int32_t device;
        bool menuOpen;
        bool orbits;
    } cases[] = {
        {"desktop", VRSelector::Selecting, false, true},
        {"desktop, menu open", VRSelector::Selecting, true, false},
        {"headset", VRSelector::OpenVR, false, false},
        {"spatial display", VRSelector::SpatialReality, false, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::string error;
        ASSERT_TRUE(core->GetVRSelector()->TrySetState(c.device, error)) << error;
        menus->SetIsMenuOpen(c.menuOpen, false);
        app->Update(0.016f);
        const float distance = trackball->GetDistance();
        const glm::vec3 eye = core->GetVRWorldTransform()->GetEyePoint();
        app->OnScrollEvent(scroll);
        app->Update(0.016f);
        EXPECT_EQ(trackball->GetDistance() != distance, c.orbits);
        if (c.device == VRSelector::OpenVR)
        {
            EXPECT_EQ(core->GetVRWorldTransform()->GetEyePoint(), eye) << "the wearer stays where they are";
        }
    }
    menus->SetIsMenuOpen(false, false);
    core->GetVRSelector()->TrySetState(VRSelector::Selecting);
    core->SetProject(nullptr);
    Platform::VRRuntimes::ResetKind();
}

// The window-state rows not reached by the foreground path: a background request hides the window and leaves
// it in the background; the window's close flag exits, or goes to the background in child-window mode. None
// of them draws.
TEST_F(ApplicationGLTest, BackgroundAndCloseFlagFollowTheWindowStateTable)
{
    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false, false), 0);
    ASSERT_TRUE(driver.IsWindowEnabled());
    GLFWwindow* window = driver.GetWindow();
    auto* project = new QuadProject;
    driver.GetApp()->GetCore()->SetProject(project);
    enum Request
    {
        Background,
        CloseFlag
    };
    const struct
    {
        Request request;
        bool childWindow;
        int state;
    } cases[] = {
        {Background, false, ExecutionDriver::RunningBackground},
        {Background, true, ExecutionDriver::RunningBackground},
        {CloseFlag, false, ExecutionDriver::GoingToExit},
        {CloseFlag, true, ExecutionDriver::RunningBackground},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "request " << c.request << " child " << c.childWindow);
        ConfigManager::SetBoolVariable("childWindow", c.childWindow);
        driver.BringForeground();
        driver.Update();
        ASSERT_TRUE(driver.IsRunningForeground());
        const int drawn = project->draws;
        if (c.request == Background)
            driver.BringBackground();
        else
            glfwSetWindowShouldClose(window, GLFW_TRUE);
        const auto start = std::chrono::steady_clock::now();
        driver.Update();
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(driver.GetWindowState(), c.state);
        EXPECT_EQ(driver.IsGoingToExit(), c.state == ExecutionDriver::GoingToExit);
        EXPECT_EQ(glfwGetWindowAttrib(window, GLFW_VISIBLE), GLFW_FALSE);
        EXPECT_FALSE(glfwWindowShouldClose(window));
        EXPECT_EQ(project->draws, drawn);
        // No frame drawn: the driver sleeps its 10 ms instead.
        EXPECT_GE(took, std::chrono::milliseconds(10));
        driver.Update();
        EXPECT_EQ(driver.GetWindowState(), c.state);
        EXPECT_EQ(project->draws, drawn);
    }
    ConfigManager::SetBoolVariable("childWindow", false);
}

class CaptureGLTest : public ApplicationGLTest
{
protected:
    void SetUp() override
    {
        ApplicationGLTest::SetUp();
        if (IsSkipped() || HasFailure())
            return;
        m_driver = std::make_unique<ExecutionDriver>();
        ASSERT_EQ(m_driver->Initialize(false, false), 0);
        ASSERT_TRUE(m_driver->IsWindowEnabled());
        m_project = new QuadProject;
        m_driver->GetApp()->GetCore()->SetProject(m_project);
        ConfigManager::SetIntVariable("skyboxID", -2);
        ConfigManager::SetIntVariable("greenScreenColorARGB", int(0xFF00FF00u));
    }
    void TearDown() override { m_driver.reset(); }

    // Checks every pixel: the lower-left w/2 x h/2 block magenta, the rest the green-screen green.
    void ExpectQuad(const Raster& raster, bool alpha)
    {
        const glm::ivec3 size = raster.GetSize();
        const int channels = alpha ? 4 : 3;
        int wrong = 0;
        for (int y = 0; y < size.y; ++y)
        {
            const uint8_t* row = raster.GetScanLinePtr(y, 0);
            for (int x = 0; x < size.x; ++x)
            {
                const bool inQuad = x < size.x / 2 && y < size.y / 2; // row 0 is the bottom row
                const uint8_t expected[4] = {uint8_t(inQuad ? 255 : 0), uint8_t(inQuad ? 0 : 255),
                                             uint8_t(inQuad ? 255 : 0), 255};
                for (int c = 0; c < channels; ++c)
                    if (row[x * channels + c] != expected[c] && wrong++ < 5)
                        ADD_FAILURE() << "pixel " << x << "," << y << " channel " << c << ": "
                                      << int(row[x * channels + c]);
            }
        }
        EXPECT_EQ(wrong, 0);
    }

    std::unique_ptr<ExecutionDriver> m_driver;
    QuadProject* m_project = nullptr;
};

TEST_F(CaptureGLTest, OffScreenRenderGivesExactPixels)
{
    tsApplication* app = m_driver->GetApp();
    for (const bool msaa : {false, true})
    {
        ConfigManager::SetBoolVariable("useMSAA", msaa);
        for (const bool alpha : {false, true})
        {
            const Raster raster = app->OffScreenRender(glm::tvec2<int>(6, 4), alpha, 60.0f, false);
            ASSERT_TRUE(raster.Valid());
            EXPECT_EQ(raster.GetDataType(), alpha ? Raster::RGBA8 : Raster::RGB8);
            EXPECT_EQ(raster.GetSize(), glm::ivec3(6, 4, 1));
            ExpectQuad(raster, alpha);
        }
        EXPECT_EQ(m_project->lastMultisampled, msaa);
        EXPECT_NE(m_project->lastDepth, 0u);
    }
}

// The panoramas: their sizes for each mode, six face renders per eye (five for 180 degrees), pixels made only of
// the faces' magenta and green, and the camera left at (0, 1, 2) looking along +y.
TEST_F(CaptureGLTest, PanoramasFromCubeFaces)
{
    tsApplication* app = m_driver->GetApp();
    QV::Camera* camera = app->GetCore()->GetCamera();
    ConfigManager::SetBoolVariable("useMSAA", false);
    const struct
    {
        bool stereo;
        const char* mode;
        glm::tvec2<int> size;
        glm::ivec3 result;
        int faces;
    } cases[] = {
        {false, "Mono 360", {64, 40}, {64, 32, 1}, 6},
        {true, "Stereo 360", {40, 64}, {64, 64, 1}, 12},
        {true, "Stereo 180", {40, 64}, {32, 64, 1}, 10},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.mode);
        ConfigManager::SetStringVariable("videoCaptureMode", c.mode);
        camera->SetPosition(glm::vec3(0.3f, -1.0f, 1.2f));
        camera->SetDirection(glm::vec3(1.0f, 1.0f, -0.2f));
        const int draws = m_project->draws;
        const Raster panorama =
            c.stereo ? app->OffScreenRenderStereoVR(c.size, false) : app->OffScreenRenderMonoVR(c.size, false);
        ASSERT_TRUE(panorama.Valid());
        EXPECT_EQ(panorama.GetDataType(), Raster::RGB8);
        EXPECT_EQ(panorama.GetSize(), c.result);
        EXPECT_EQ(m_project->draws - draws, c.faces);
        int magenta = 0, green = 0;
        for (int y = 0; y < c.result.y; ++y)
            for (int x = 0; x < c.result.x; ++x)
            {
                const uint8_t* pixel = panorama.GetScanLinePtr(y, 0) + 3 * x;
                ASSERT_EQ(pixel[0], pixel[2]) << x << "," << y;
                ASSERT_GE(pixel[0] + pixel[1], 253) << x << "," << y;
                ASSERT_LE(pixel[0] + pixel[1], 255) << x << "," << y;
                magenta += pixel[0] == 255;
                green += pixel[1] == 255;
            }
        EXPECT_GT(magenta, 0);
        EXPECT_GT(green, 0);
        EXPECT_EQ(camera->GetPosition(), glm::vec3(0.0f, 1.0f, 2.0f));
        EXPECT_EQ(camera->GetDirection(), glm::vec3(0.0f, 1.0f, 0.0f));
    }
    ConfigManager::SetStringVariable("videoCaptureMode", "Stereo 360");
    TestSupport::LogLines log;
    EXPECT_FALSE(app->OffScreenRenderMonoVR(glm::tvec2<int>(3, 100), false).Valid());
    EXPECT_FALSE(app->OffScreenRenderStereoVR(glm::tvec2<int>(100, 3), false).Valid());
    EXPECT_TRUE(log.Contains("Mono panorama of 3 x 100 refused"));
    EXPECT_TRUE(log.Contains("Stereo panorama of 100 x 3 refused"));
}

TEST_F(CaptureGLTest, RowsArePaddedToFourBytes)
{
    ConfigManager::SetBoolVariable("useMSAA", false);
    const Raster raster = m_driver->GetApp()->OffScreenRender(glm::tvec2<int>(3, 2), false, 60.0f, false);
    ASSERT_TRUE(raster.Valid());
    EXPECT_EQ(raster.GetScanLineSizeAligned(), 12u);
    EXPECT_EQ(raster.GetDataSize(), 24u);
    // Column 0 of row 0 is in the quad (3 / 2 = 1 column, 2 / 2 = 1 row); the padding stays zero.
    const uint8_t* row0 = raster.GetScanLinePtr(0, 0);
    EXPECT_EQ(row0[0], 255);
    EXPECT_EQ(row0[1], 0);
    EXPECT_EQ(row0[3], 0);
    EXPECT_EQ(row0[4], 255);
    EXPECT_EQ(row0[9], 0);
    EXPECT_EQ(row0[10], 0);
    EXPECT_EQ(row0[11], 0);
}

TEST_F(CaptureGLTest, RefusedSizesGiveAnEmptyRaster)
{
    GLint limit = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limit);
    const glm::tvec2<int> sizes[] = {{0, 4}, {4, 0}, {-3, 4}, {limit + 1, 4}, {4, limit + 1}};
    for (const glm::tvec2<int>& size : sizes)
    {
        TestSupport::LogLines log;
        const Raster raster = m_driver->GetApp()->OffScreenRender(size, false, 60.0f, false);
        EXPECT_FALSE(raster.Valid()) << size.x << "x" << size.y;
        EXPECT_EQ(raster.GetDataSize(), 0u);
        EXPECT_TRUE(log.Contains("refused")) << size.x << "x" << size.y;
    }
}

// Blocks its update until released, so that requests can be made while a frame runs.
class GateProject : public VoxelProject
{
public:
    void Update(float) override
    {
        std::unique_lock<std::mutex> lock(mutex);
        entered = true;
        changed.notify_all();
        changed.wait(lock, [this] { return open; });
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool open = false;
};

TEST_F(ApplicationGLTest, RequestsDuringAFrameGiveOneMoreFrame)
{
    ExecutionDriver driver;
    ASSERT_EQ(driver.RunAsync(false, false, false, false), 0);
    ASSERT_TRUE(driver.IsWindowEnabled());
    auto* gate = new GateProject;
    driver.GetApp()->GetCore()->SetProject(gate);
    driver.RequestUpdate();
    {
        std::unique_lock<std::mutex> lock(gate->mutex);
        gate->changed.wait(lock, [gate] { return gate->entered; });
        driver.RequestUpdate();
        driver.RequestUpdate();
        gate->open = true;
        gate->changed.notify_all();
    }
    driver.Wait();
    EXPECT_EQ(driver.GetFrameCount(), 2u);
    driver.Close();
    driver.RequestUpdate();
    driver.Wait();
    EXPECT_EQ(driver.GetFrameCount(), 3u);
    EXPECT_EQ(driver.GetWindow(), nullptr);
    driver.Terminate();

    // The window comes back with a second run.
    ASSERT_EQ(driver.RunAsync(false, false, false, false), 0);
    EXPECT_NE(driver.GetWindow(), nullptr);
    ASSERT_NE(driver.GetApp()->GetCore(), nullptr);
    EXPECT_NE(driver.GetApp()->GetCore()->GetCamera(), nullptr);
}

// A device that overrides only the plain blit: the default multisampled blit must forward to it.
class BlitCounter : public TestSupport::StubDevice
{
public:
    void BlitEyeToWindow(int32_t eye) override
    {
        ++blits;
        lastEye = eye;
    }

    int blits = 0;
    int lastEye = -1;
};

TEST_F(ApplicationGLTest, DesktopDeviceDescribesItsEye)
{
    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false, false), 0);
    ASSERT_TRUE(driver.IsWindowEnabled());
    QV::NullVR device;
    ASSERT_TRUE(device.Init(0, 0));
    device.SetScreenBufferSizes(QV::ScreenBufferSizes{200, 100, 200, 100});
    QV::VREyeDescription eye;
    device.GetEyeDescription(0, eye);
    EXPECT_EQ(eye.width, 200);
    EXPECT_EQ(eye.height, 100);
    EXPECT_FLOAT_EQ(eye.tanLeft, 2.0f * 0.83849674f);
    EXPECT_FLOAT_EQ(eye.tanRight, 2.0f * 0.83849674f);
    EXPECT_FLOAT_EQ(eye.tanUp, 0.83849674f);
    EXPECT_FLOAT_EQ(eye.tanDown, 0.83849674f);
    EXPECT_EQ(eye.orientation, glm::mat4(1.0f));
    EXPECT_EQ(eye.position, glm::vec3(0.0f));
    EXPECT_EQ(QV::VR::BoundDrawFramebuffer(), device.GetEyeTarget().GetFramebuffer());
    EXPECT_NE(device.GetEyeDepthTexture(0), 0u);
    EXPECT_EQ(device.GetEyeCount(), 1);
    EXPECT_EQ(device.GetDeviceType(), 5);
    EXPECT_FLOAT_EQ(device.GetEyeSeparation(), 0.032f);

    BlitCounter headset;
    headset.BlitEyeToWindowMultisample(1, 16);
    EXPECT_EQ(headset.blits, 1);
    EXPECT_EQ(headset.lastEye, 1);
    EXPECT_EQ(headset.GetTrackingSpace(), 1);
    EXPECT_TRUE(headset.HasButtonA());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Every drawn frame hands the head to the room (the world transform with the tracked point as translation),
// draws the queued geometry and then empties the per-frame lists.
TEST_F(ApplicationGLTest, FrameSharesTheHeadAndEmptiesTheLists)
{
    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false, false), 0);
    ASSERT_TRUE(driver.IsWindowEnabled());
    Core* core = driver.GetApp()->GetCore();
    MultiplayerClient* client = core->GetMultiplayerClient();
    ASSERT_NE(client, nullptr);
    client->SetUserId(4);
    QV::VRWorldTransform* world = core->GetVRWorldTransform();
    world->SetPosition(glm::vec3(0.5f, -2.0f, 1.0f));
    driver.BringForeground();
    driver.Update();
    driver.Update();

    glm::mat4 expected = world->GetMatrix();
    expected[3] = glm::vec4(world->TransformStoredPoint(), 1.0f);
    // Offline: stored (into entry 0, the user a narration records), never sent.
    EXPECT_EQ(client->GetState(), MultiplayerClient::Offline);
    EXPECT_EQ(core->GetWorldState()->GetUserSlots().headTransform[0], expected);
    EXPECT_EQ(core->GetWorldState()->GetUserSlots().headTransform[4], glm::mat4(0.0f));

    std::vector<std::string> calls;
    for (const auto& call : TestSupport::Recorded(core->GetGeometryRenderer())->GetCalls())
        calls.push_back(call.name + (call.name == "Clear" ? (call.flag ? "(true)" : "(false)") : ""));
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(calls.end() - 4, calls.end()),
              std::vector<std::string>({"Draw", "Clear(false)", "Draw", "Clear(false)"}));
}

// The skybox id: the configuration's, or the room's while connected (SkyboxID 10: skybox 2 with the floor and
// screens kept). A change hides the room's windows for a negative id and refreshes the data menu, once per
// change and never while recording (the id is still recorded then).
TEST_F(ApplicationGLTest, SkyboxChangesHideWindowsAndRefreshOncePerChange)
{
    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false, false), 0);
    ASSERT_TRUE(driver.IsWindowEnabled());
    tsApplication* app = driver.GetApp();
    Core* core = app->GetCore();
    RoomManager* room = core->GetRoom();
    MultiplayerClient* client = core->GetMultiplayerClient();
    RefreshCounter refreshes;
    core->GetEventManager()->Subscribe<QV::BasicEvents::GUIAction>(&refreshes, 1);
    driver.BringForeground();
    const struct
    {
        MultiplayerClient::State state;
        int configured;
        int shared;
        int drawn;
        bool hidden;
        int refreshes;
        bool keepTVandFloor;
    } cases[] = {
        {MultiplayerClient::Offline, -2, 0, -2, true, 1, false},
        {MultiplayerClient::Offline, -2, 0, -2, true, 0, false},
        {MultiplayerClient::Offline, 3, 0, 3, false, 1, false},
        {MultiplayerClient::Connected, 3, 10, 2, false, 1, true},
        {MultiplayerClient::Connected, 3, 3, 3, false, 1, false},
        {MultiplayerClient::Recording, -1, 0, -1, false, 0, false},
        {MultiplayerClient::Offline, -1, 0, -1, false, 0, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "state " << c.state << " configured " << c.configured << " shared "
                                        << c.shared);
        TestSupport::EnterClientStateKeepingWorld(*client, *core->GetWorldState(), c.state);
        ConfigManager::SetIntVariable("skyboxID", c.configured);
        core->GetWorldState()->GetGlobalState().skyboxID = c.shared;
        const int before = refreshes.refreshes;
        driver.Update();
        EXPECT_EQ(app->GetLastSkyboxId(), c.drawn);
        EXPECT_EQ(room->GetWindowsHidden(), c.hidden);
        EXPECT_EQ(refreshes.refreshes - before, c.refreshes);
        EXPECT_EQ(room->GetKeepTVandFloor(), c.keepTVandFloor);
    }
    core->GetEventManager()->Unsubscribe<QV::BasicEvents::GUIAction>(&refreshes);
}

// While a movie capture runs, the eye views leave the volumes out and the capture's own render draws them.
TEST_F(ApplicationGLTest, CaptureDrawsTheVolumesOnlyInItsOwnView)
{
    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false, false), 0);
    ASSERT_TRUE(driver.IsWindowEnabled());
    tsApplication* app = driver.GetApp();
    Core* core = app->GetCore();
    auto* project = new QuadProject;
    core->SetProject(project);
    driver.BringForeground();
    driver.Update();
    EXPECT_EQ(project->draws, 1);
    core->GetKeyFrameManager()->SetIsCapturing(true);
    driver.Update();
    EXPECT_EQ(project->draws, 1);
    const Raster raster = app->OffScreenRender(glm::tvec2<int>(8, 8), false, 60.0f, false);
    EXPECT_TRUE(raster.Valid());
    EXPECT_EQ(project->draws, 2);
    core->GetKeyFrameManager()->SetIsCapturing(false);
}

// The overlay exists with a window, opens with hot key 100, is drawn while open and goes with Free.
TEST_F(ApplicationGLTest, ProfilerOverlayOpensWithItsHotKey)
{
    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false, false), 0);
    ASSERT_TRUE(driver.IsWindowEnabled());
    tsApplication* app = driver.GetApp();
    ProfilerOverlay* overlay = app->GetProfilerOverlay();
    ASSERT_NE(overlay, nullptr);
    EXPECT_FALSE(overlay->IsOpen());
    app->OnHotKey(7);
    EXPECT_FALSE(overlay->IsOpen());
    app->OnHotKey(100);
    EXPECT_TRUE(overlay->IsOpen());
    driver.BringForeground();
    driver.Update();
    driver.Update();
    EXPECT_TRUE(overlay->IsOpen());
    app->Free();
    EXPECT_EQ(app->GetProfilerOverlay(), nullptr);
}

// Terminate called from a frame (the worker itself) is refused with a system error; the stop it asked for
// still ends the run after that frame, and the front end's next Wait joins the worker.
class TerminatingProject : public VoxelProject
{
public:
    TerminatingProject(ExecutionDriver* driver, std::error_code* code) : m_driver(driver), m_code(code) {}
    void Update(float) override
    {
        try
        {
            m_driver->Terminate();
        }
        catch (const std::system_error& error)
        {
            *m_code = error.code();
        }
    }

private:
    ExecutionDriver* m_driver;
    std::error_code* m_code;
};

TEST_F(ApplicationGLTest, TerminateFromTheWorkerIsRefused)
{
    ExecutionDriver driver;
    ASSERT_EQ(driver.RunAsync(false, false, false, false), 0);
    std::error_code code;
    driver.GetApp()->GetCore()->SetProject(new TerminatingProject(&driver, &code));
    driver.RequestUpdate();
    driver.Wait();
    EXPECT_EQ(code, std::errc::resource_deadlock_would_occur);
    EXPECT_EQ(driver.GetFrameCount(), 1u);
    // The stop stands: the next request is never run, and its Wait joins the worker, which freed the run (and
    // the project with it) on its own thread.
    driver.RequestUpdate();
    driver.Wait();
    EXPECT_EQ(driver.GetFrameCount(), 1u);
    EXPECT_EQ(driver.GetMode(), ExecutionDriver::NotInitialized);
    EXPECT_EQ(driver.GetApp()->GetCore(), nullptr);
    EXPECT_EQ(driver.GetWindow(), nullptr);
    ASSERT_EQ(driver.RunAsync(false, false, false, false), 0);
    EXPECT_NE(driver.GetApp()->GetCore(), nullptr);
}

// The host's entry points: one decorated window in manual mode, frames by hand, foreground and background,
// and a Terminate that frees the run so that Init can start again.
TEST_F(ApplicationGLTest, LabViewFacadeDrivesTheSharedDriverByHand)
{
    TestSupport::LogLines log;
    ExecutionDriver* driver = LabViewFacade_GetDriver();
    LabViewFacade_Init();
    ASSERT_EQ(driver->GetMode(), ExecutionDriver::Manual);
    ASSERT_TRUE(driver->IsWindowEnabled());
    GLFWwindow* window = driver->GetWindow();
    EXPECT_EQ(glfwGetWindowAttrib(window, GLFW_DECORATED), GLFW_TRUE);
    Core* core = driver->GetApp()->GetCore();
    LabViewFacade_Init();
    EXPECT_EQ(driver->GetApp()->GetCore(), core);
    EXPECT_FALSE(log.Contains("Execution Driver was previously initialized"));

    const uint64_t frames = driver->GetFrameCount();
    LabViewFacade_ToForeground();
    LabViewFacade_Update();
    EXPECT_TRUE(driver->IsRunningForeground());
    LabViewFacade_ToBackground();
    LabViewFacade_Update();
    EXPECT_TRUE(driver->IsRunningBringBackground());
    EXPECT_EQ(driver->GetFrameCount(), frames + 2);
    EXPECT_FALSE(LabViewFacade_IsGoingToClose());
    driver->Close();
    EXPECT_TRUE(LabViewFacade_IsGoingToClose());

    LabViewFacade_Terminate();
    EXPECT_TRUE(log.Contains("Execution Driver is not in async mode, nothing to terminate"));
    EXPECT_EQ(driver->GetMode(), ExecutionDriver::NotInitialized);
    EXPECT_EQ(driver->GetApp()->GetCore(), nullptr);
    EXPECT_EQ(driver->GetWindow(), nullptr);

    LabViewFacade_Init();
    EXPECT_EQ(driver->GetMode(), ExecutionDriver::Manual);
    EXPECT_NE(driver->GetApp()->GetCore(), nullptr);
    EXPECT_NE(driver->GetWindow(), nullptr) << log.Text();
    LabViewFacade_Terminate();
}

// A two-eye device that journals the calls the frame makes, in order.
class ProtocolDevice final : public TestSupport::StubDevice
{
public:
    void GetEyeDescription(int32_t eye, QV::VREyeDescription& out) override
    {
        calls.push_back("GetEyeDescription " + std::to_string(eye));
        out.width = 16;
        out.height = 16;
        out.tanLeft = out.tanRight = out.tanUp = out.tanDown = 1.0f;
    }
    void BlitEyeToWindow(int32_t eye) override { calls.push_back("BlitEyeToWindow " + std::to_string(eye)); }
    uint32_t GetEyeDepthTexture(int32_t eye) override
    {
        calls.push_back("GetEyeDepthTexture " + std::to_string(eye));
        return 0;
    }
    void SetScreenBufferSizes(const QV::ScreenBufferSizes&) override { calls.push_back("SetScreenBufferSizes"); }
    void ApplyMSAASetting() override { calls.push_back("ApplyMSAASetting"); }
    glm::vec3 GetHeadPosition() override
    {
        calls.push_back("GetHeadPosition");
        return glm::vec3(0.0f, 0.0f, 1.7f);
    }
    void Update(float) override { calls.push_back("Update"); }
    void Submit(const QV::ScreenBufferSizes&) override { calls.push_back("Submit"); }
    void PollEvents(QV::VRControllerListener* listener) override
    {
        calls.push_back(listener ? "PollEvents" : "PollEvents without listener");
    }
    int32_t GetTrackingSpace() override
    {
        calls.push_back("GetTrackingSpace");
        return trackingSpace;
    }
    void BindEyeFramebuffer() override { calls.push_back("BindEyeFramebuffer"); }

    std::vector<std::string> calls;
    int32_t trackingSpace = 1;
};

TEST_F(ApplicationGLTest, FrameDrivesTheSelectorsDeviceInProtocolOrder)
{
    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false, false), 0);
    Core* core = driver.GetApp()->GetCore();
    VRSelector* selector = core->GetVRSelector();
    ASSERT_NE(selector, nullptr);
    EXPECT_EQ(selector->GetCurrentState(), 0);
    EXPECT_NE(dynamic_cast<QV::NullVR*>(driver.GetApp()->GetDisplayDevice().get()), nullptr);

    auto device = std::make_shared<ProtocolDevice>();
    VRSelector::SetDeviceFactory(3, [device](std::string&) { return device; });
    ASSERT_TRUE(selector->TrySetState(3));
    EXPECT_EQ(driver.GetApp()->GetDisplayDevice(), device);
    driver.BringForeground();
    ConfigManager::SetBoolVariable("MSAA", false);
    device->calls.clear();
    driver.Update();
    const std::vector<std::string> frame = {
        "Update", "PollEvents", "GetHeadPosition", "GetTrackingSpace", "SetScreenBufferSizes",
        "GetEyeDescription 0", "ApplyMSAASetting", "GetEyeDepthTexture 0", "BindEyeFramebuffer", "BlitEyeToWindow 0",
        "GetEyeDescription 1", "ApplyMSAASetting", "GetEyeDepthTexture 1", "BindEyeFramebuffer", "BlitEyeToWindow 1",
        "Submit"};
    EXPECT_EQ(device->calls, frame);
    EXPECT_EQ(core->GetVRWorldTransform()->TransformStoredPoint(),
              core->GetVRWorldTransform()->TransformPoint(glm::vec3(0.0f, 0.0f, 1.7f)));

    // A change of tracking space tells the camera controller once.
    ASSERT_NE(core->GetCameraController(), nullptr);
    EXPECT_FALSE(core->GetCameraController()->GetStanding());
    device->trackingSpace = 0;
    driver.Update();
    EXPECT_TRUE(core->GetCameraController()->GetStanding());
    core->GetCameraController()->SetStanding(false);
    driver.Update();
    EXPECT_FALSE(core->GetCameraController()->GetStanding());

    // A high-quality movie capture holds the device still; the frame still draws through it.
    core->GetKeyFrameManager()->SetIsCapturing(true);
    ConfigManager::SetBoolVariable("useHighDataQuality", true);
    device->calls.clear();
    driver.Update();
    EXPECT_EQ(std::count(device->calls.begin(), device->calls.end(), "Update"), 0);
    EXPECT_EQ(std::count(device->calls.begin(), device->calls.end(), "PollEvents"), 0);
    EXPECT_EQ(std::count(device->calls.begin(), device->calls.end(), "Submit"), 1);
    core->GetKeyFrameManager()->SetIsCapturing(false);

    // Back to the plain window.
    selector->SetVrOffTimer(0.001f);
    driver.Update();
    EXPECT_EQ(selector->GetCurrentState(), 0);
    EXPECT_NE(dynamic_cast<QV::NullVR*>(driver.GetApp()->GetDisplayDevice().get()), nullptr);
    VRSelector::SetDeviceFactory(3, {});
}

// A card made through the core records each project's placement, and of a voxel project its frame and its
// render settings as JSON text.
TEST_F(ApplicationGLTest, CardsRecordTheProjectsPlacementFrameAndLook)
{
    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false, false), 0);
    ASSERT_TRUE(driver.IsWindowEnabled());
    Core* core = driver.GetApp()->GetCore();
    ASSERT_NE(core->GetCardManager(), nullptr);
    auto* bound = new VoxelProject(core, false);
    bound->Init();
    bound->GetTransformation()->SetTranslation(glm::vec3(1.0f, 2.0f, 3.0f));
    bound->GetTransformation()->SetScale(0.25f);
    core->SetProject(bound);
    auto* attached = new VoxelProject(core, true);
    attached->Init();
    attached->GetTransformation()->SetTranslation(glm::vec3(-1.0f, 0.0f, 0.5f));
    core->SetAttachedProject(attached);

    const CardRecord card = core->GetCardManager()->CreateCard();
    EXPECT_EQ(card.m_scene_position, glm::vec3(1.0f, 2.0f, 3.0f));
    EXPECT_EQ(card.m_scene_scale, glm::vec3(0.25f));
    EXPECT_EQ(card.m_currentFrame, bound->GetCurrentFrameId());
    EXPECT_EQ(card.m_shaderSettings.front(), '{');
    EXPECT_NE(card.m_shaderSettings.find('\t'), std::string::npos) << "the default stream writer indents with tabs";
    EXPECT_TRUE(card.m_has_2);
    EXPECT_EQ(card.m_position_2, glm::vec3(-1.0f, 0.0f, 0.5f));
    EXPECT_FALSE(card.m_shaderSettings_2.empty());
}

// The menu machine's stack changes among its recorded calls (closing a project also marks the tool menus dirty).
std::vector<std::string> StackCalls(const TestSupport::RecordingMenuStateMachine& menus)
{
    std::vector<std::string> calls;
    for (const std::string& call : menus.GetCalls())
        if (call.rfind("SetAreHiddenToolsDirty", 0) != 0)
            calls.push_back(call);
    return calls;
}

// Closing the opened projects: both projects go, the menus return to the root, and the camera goes back to its
// start unless a narration or a presentation is playing (they own the camera).
TEST_F(ApplicationGLTest, CloseOpenedProjectResetsMenusAndCameraUnlessPlaying)
{
    struct Case
    {
        const char* name;
        bool project;
        int32_t narration;
        int32_t presentation;
        bool cameraReset;
    };
    const Case cases[] = {
        {"no project", false, NarrationPlayer::Idle, 0, false},
        {"idle", true, NarrationPlayer::Idle, 0, true},
        {"narration playing", true, NarrationPlayer::Playing, 0, false},
        {"narration paused", true, NarrationPlayer::Paused, 0, true},
        {"presentation playing", true, NarrationPlayer::Idle, 1, false},
    };
    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false, false), 0);
    tsApplication* app = driver.GetApp();
    Core* core = app->GetCore();
    TestSupport::RecordingMenuStateMachine* menus = TestSupport::Recorded(core->GetMenuStateMachine());
    ASSERT_NE(menus, nullptr);
    const glm::vec3 away(1.0f, 0.0f, 0.0f);
    const glm::vec3 elsewhere(3.0f, 4.0f, 5.0f);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.project)
        {
            core->SetProject(new VoxelProject(core, false));
            core->SetAttachedProject(new VoxelProject(core, true));
        }
        core->GetNarrationPlayer()->SetStateForTest(c.narration);
        core->GetPresentationManager()->SetStateForTest(c.presentation);
        core->GetCamera()->SetDirection(away);
        core->GetVRWorldTransform()->SetPosition(elsewhere);
        menus->SetFrontStateTypeForTest(7);
        menus->ClearCalls();

        app->CloseOpenedProject();

        EXPECT_EQ(core->GetProject(), nullptr);
        EXPECT_EQ(core->GetAttachedProject(), nullptr);
        if (c.project)
            EXPECT_EQ(StackCalls(*menus), (std::vector<std::string>{"Reset", "PushState 0"}));
        else
            EXPECT_TRUE(StackCalls(*menus).empty());
        const glm::vec3 direction = core->GetCamera()->GetDirection();
        const glm::vec3 position = core->GetVRWorldTransform()->GetPosition();
        if (c.cameraReset)
        {
            EXPECT_NEAR(glm::distance(direction, Constants::start_look_at_direction), 0.0f, 1e-5f);
            EXPECT_EQ(position, Constants::start_monitor_mode_position);
        }
        else
        {
            EXPECT_NEAR(glm::distance(direction, away), 0.0f, 1e-5f);
            EXPECT_EQ(position, elsewhere);
        }
    }
    core->GetNarrationPlayer()->SetStateForTest(NarrationPlayer::Idle);
    core->GetPresentationManager()->SetStateForTest(0);
}

// The project list closes the projects and shows the main menu over the root, leaving the camera; the help menu
// goes above the project viewer while a project is open.
TEST_F(ApplicationGLTest, ProjectListAndHelpMenuPushTheirStates)
{
    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false, false), 0);
    tsApplication* app = driver.GetApp();
    Core* core = app->GetCore();
    TestSupport::RecordingMenuStateMachine* menus = TestSupport::Recorded(core->GetMenuStateMachine());
    core->SetProject(new VoxelProject(core, false));
    const glm::vec3 away(1.0f, 0.0f, 0.0f);
    core->GetCamera()->SetDirection(away);
    menus->ClearCalls();

    app->OpenHelpMenu();
    // Opening the menu closes the tool list, and the display reports that back.
    EXPECT_EQ(StackCalls(*menus), (std::vector<std::string>{"PushState 6", "SetIsMenuOpen 1 1", "ToolListClosed"}));
    EXPECT_TRUE(menus->IsGivenState(6));
    EXPECT_TRUE(menus->IsMenuOpen());

    menus->ClearCalls();
    app->OpenProjectList();
    EXPECT_EQ(core->GetProject(), nullptr);
    EXPECT_EQ(StackCalls(*menus), (std::vector<std::string>{"Reset", "PushState 0", "PushState 1"}));
    EXPECT_NEAR(glm::distance(core->GetCamera()->GetDirection(), away), 0.0f, 1e-5f);
}

// Nothing answers on a network without servers: an empty list, after the 300 ms wait.
TEST_F(ApplicationGLTest, DiscoveryWithoutServersWaitsAndFindsNone)
{
    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false, false), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(driver.GetApp()->DiscoverLocalServers().empty());
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
}

} // namespace

// The frame renders the bound project's orthogonal patches before its eyes: each patch's slice draws the volume's
// block (three draws of two triangles), the three patches are drawn in the eye (three draws of two triangles) in
// place of the volume's one block (one draw of two triangles; the pass's composite is drawn either way), and the
// patches are emptied after the frame.
TEST_F(ApplicationGLTest, FramesDrawTheBoundProjectsOrthogonalPatches)
{
    const boost::filesystem::path folder =
        boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("Patches-%%%%%%%%");
    boost::filesystem::create_directories(folder);
    {
        ExecutionDriver driver;
        ASSERT_EQ(driver.Initialize(false, false), 0);
        ASSERT_TRUE(driver.IsWindowEnabled());
        Core* core = driver.GetApp()->GetCore();
        auto* project = new VoxelProject(core, false);
        project->Init();
        project->OpenProjectFile(OctreeTest::MakeValueProject(folder, "Patched", 1, 1).c_str(), false, true);
        core->SetProject(project);
        driver.BringForeground();
        auto frame = [&driver] {
            RenderStats::GetInstance()->EndFrame(0.0f);
            driver.Update();
            RenderStats::GetInstance()->EndFrame(0.0f);
            return std::make_pair(RenderStats::GetInstance()->GetLastFrameDrawCalls(),
                                  RenderStats::GetInstance()->GetLastFrameTriangles());
        };
        OctreeDriver* octree = project->GetOctree();
        // The rest of the frame may still change while the project's blocks arrive (on a loaded machine they
        // take several frames): the patches' frame is counted between two frames without them that agree.
        std::pair<int, int> without, with, after;
        frame();
        for (int attempt = 0; attempt < 50; ++attempt)
        {
            octree->EnableOrthogonalPatches(false);
            without = frame();
            octree->EnableOrthogonalPatches(true);
            octree->SetOrthogonalPatches(glm::vec3(0.0f), glm::mat4(1.0f), 0.5f);
            with = frame();
            octree->EnableOrthogonalPatches(false);
            after = frame();
            if (after == without)
                break;
        }
        ASSERT_EQ(after, without) << "the frames without patches never settled";
        EXPECT_EQ(with.first - without.first, 3 + 3 - 1);
        EXPECT_EQ(with.second - without.second, 6 + 6 - 2);
        EXPECT_TRUE(project->GetDataSliceRenderer()->GetCommits().empty()) << "emptied after the frame";
    }
    boost::system::error_code error;
    boost::filesystem::remove_all(folder, error);
}
