// The application with a window under a display: start-up with graphics, the frame, captures and the
// asynchronous driver with real frames.

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <list>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <epoxy/gl.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "Application/Core.h"
#include "Application/ExecutionDriver.h"
#include "Application/TextConsole.h"
#include "Application/tsApplication.h"
#include "DeviceSelector/VRSelector.h"
#include "KeyFrames/KeyFrameManager.h"
#include "QV/Scene/QVCameraFreeFlightController.h"
#include "ConfigSettings/ConfigManager.h"
#include "Platform/Clock.h"
#include "Projects/UserCoordinateFrameTransformation.h"
#include "Projects/VoxelProject.h"
#include "QV/GUI/EventManager.h"
#include "QV/Scene/QVCamera.h"
#include "QV/Scene/QVTrackballCameraController.h"
#include "QV/VR/NullVR.h"
#include "QV/VRWorldTransform.h"

namespace
{

// Fills the lower-left quarter of whatever it is drawn into with magenta and records what it was given.
class QuadProject : public VoxelProject
{
public:
    // The step is kept so that a test can compare it with how far it moved the manual clock.
    void Update(float dt) override
    {
        ++updates;
        lastDt = dt;
    }
    // The size comes from the current viewport, so the same project works for the eye target and
    // for captures of any size. Integer halving decides the edge: a 6 x 4 viewport gives a 3 x 2
    // block, and a 3 x 2 viewport a single pixel.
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
        // glClear ignores the viewport but obeys the scissor box. Without the scissor test the
        // whole target would turn magenta.
        glEnable(GL_SCISSOR_TEST);
        glScissor(0, 0, viewport[2] / 2, viewport[3] / 2);
        glClearColor(1, 0, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        // Clear colour and scissor test are context state that outlives this call, so both are put
        // back; a later clear would otherwise be magenta or cover only a quarter.
        glClearColor(0, 0, 0, 0);
        glDisable(GL_SCISSOR_TEST);
    }

    int updates = 0;
    // No real step is negative, so -1 shows that no update has come yet.
    float lastDt = -1.0f;
    int draws = 0;
    unsigned int lastFramebuffer = 0;
    bool lastMultisampled = false;
    unsigned int lastDepth = 0;
    QV::Camera* lastCamera = nullptr;
};

// Counts only the octree tab's refresh action and ignores any other GUI action, so the tests can
// tell how often a change of skybox was announced.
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
    // Start-up reads files by relative path, such as fonts/fonts.xml and
    // shaders/RenderSchemes.xml, so the working directory must be set before a driver is
    // initialized. CaptureGLTest inherits this and runs it for its own suite.
    static void SetUpTestSuite()
    {
        AppTest::UsePrivateHome("ApplicationGLTest");
        ASSERT_EQ(::chdir(TS_BINARY_DIR), 0);
    }

    // Without a display the tests are skipped on a developer's machine but fail in a CI run, where
    // a skip could go unnoticed. An empty variable counts as unset. FAIL returns at once, so the
    // skip below it is not reached in CI.
    void SetUp() override
    {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display)
        {
            const char* ci = std::getenv("CI");
            if (ci && *ci)
                FAIL() << "no display in a CI run";
            GTEST_SKIP() << "no display";
        }
    }
};

TEST_F(ApplicationGLTest, InitializeWithWindowLogsItsStepsAndBuildsTheScene)
{
    // The log is created before the driver so that it is there for the first start-up step.
    AppTest::Log log;
    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false, false), 0);
    const char* const steps[] = {"Working directory: ", "RAM USAGE", "Show SplashScreen", "Compiled against GLFW 3.",
                                 "OpenGL ", "VRAM USAGE", "TGPU_MEMORY_INFO_DEDICATED_VIDMEM_NVX\t ",
                                 "GPU_MEMORY_INFO_CURRENT_AVAILABLE_VIDMEM_NVX ", "Reading Font File: fonts/fonts.xml",
                                 "Reading Licenses JSON file", "Reading SchemeFile: shaders/RenderSchemes.xml",
                                 "render: Slice", "Variant -CUT_PLANE-ROI-COLORRGB"};
    size_t at = 0;
    // Each search starts where the previous step was found, so the steps must appear in this order
    // and not merely somewhere in the log. On a miss the whole log is printed.
    for (const char* step : steps)
    {
        const size_t found = log.Find(step, at);
        ASSERT_NE(found, std::string::npos) << step << "\n" << log.Text();
        at = found;
    }
    EXPECT_FALSE(log.Contains("Failed to create window"));
    // Without the extension there is no memory size to ask for, and the line is still logged, with
    // 0 kb.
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
    // An inch has 25.4 mm, so a monitor 508 mm wide with 1920 columns gives 25.4 / 508 * 1920 =
    // 96. A monitor that reports no physical size is taken as 96 too.
    const int dpiX = widthMM > 0 ? int(std::lround(25.4f / float(widthMM) * float(mode->width))) : 96;
    const int dpiY = heightMM > 0 ? int(std::lround(25.4f / float(heightMM) * float(mode->height))) : 96;
    int width = 0, height = 0;
    glfwGetWindowSize(driver.GetWindow(), &width, &height);
    // At 96 dots per inch the width is 96 * 12.5 = 1200. The height uses the horizontal value as
    // well, so the window keeps its shape on a monitor whose two densities differ.
    EXPECT_EQ(width, int(float(dpiX) * 12.5f));
    EXPECT_EQ(height, int(float(dpiX) * 8.333333f));
    tsApplication* app = driver.GetApp();
    // Multiplying before dividing matters in integers: 96 * 72 / 95 is 6912 / 95 = 72, while 72 /
    // 95 on its own would be 0.
    EXPECT_EQ(app->GetDPI(), glm::tvec2<int>(dpiX * 72 / 95, dpiY * 72 / 95));
    // Initialize leaves the window hidden; it shows only once a foreground request has been
    // carried out by an update.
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

    // The shared linear sampler, read back.
    const GLuint sampler = core->GetLinearSampler();
    ASSERT_NE(sampler, 0u);
    // Each pair is a sampler parameter and the value it must read back as. Clamping is checked in
    // all three directions, because a sampler for 3D textures uses the R coordinate too.
    const GLenum parameters[][2] = {{GL_TEXTURE_MIN_FILTER, GL_LINEAR}, {GL_TEXTURE_MAG_FILTER, GL_LINEAR},
                                    {GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE}, {GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE},
                                    {GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE}};
    for (const auto& [name, expected] : parameters)
    {
        GLint value = 0;
        glGetSamplerParameteriv(sampler, name, &value);
        EXPECT_EQ(GLenum(value), expected);
    }
    // The NVX extension wins when both are present, and 0 means that neither is there to ask.
    const int vram = epoxy_has_gl_extension("GL_NVX_gpu_memory_info") ? 0x9049
                     : epoxy_has_gl_extension("GL_ATI_meminfo")         ? 0x87FC
                                                                        : 0;
    EXPECT_EQ(core->GetVRamSizeGLint(), vram);

    // A stored skybox id below -1 reads as -1; a set avatar name stays.
    ConfigManager::SetIntVariable("skyboxID", -5);
    ConfigManager::SetStringVariable("avatarName", "Alice");
    app->Free();
    // Between Free and Init there is no core, so a pointer fetched earlier must be fetched anew
    // after a restart.
    EXPECT_EQ(app->GetCore(), nullptr);
    ASSERT_EQ(app->Init(), 0);
    EXPECT_EQ(ConfigManager::GetIntVariable("skyboxID"), -1);
    EXPECT_EQ(ConfigManager::GetStringVariable("avatarName"), "Alice");
}

// The console's texture holds the glyph table as 16 x 16 cells, and a glyph drawn with picked palette colours
// comes back pixel for pixel: glyph rows top down, set bits in the text colour, the rest in the background.
TEST_F(ApplicationGLTest, TextConsoleDrawsAGlyphInPaletteColours)
{
    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false, false), 0);
    TextConsole* console = driver.GetApp()->GetTextConsole();
    ASSERT_NE(console, nullptr);

    std::vector<uint8_t> texels(size_t(TextConsole::k_textureWidth) * TextConsole::k_textureHeight);
    glBindTexture(GL_TEXTURE_2D, console->GetTexture());
    // Packs the read-back rows without padding, so the bytes fill the vector exactly and can be
    // compared with ExpandGlyphs in one step.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_UNSIGNED_BYTE, texels.data());
    GLint filter = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &filter);
    glBindTexture(GL_TEXTURE_2D, 0);
    // Nearest filtering takes one texel without blending in its neighbours. The exact pixel
    // comparison below depends on it.
    EXPECT_EQ(GLenum(filter), GLenum(GL_NEAREST));
    EXPECT_EQ(texels, TextConsole::ExpandGlyphs());

    // The palette: the text starts as dark grey-white; set and get colour remember index and row.
    TextConsoleColor* colors = console->GetColorInterface();
    EXPECT_EQ(console->GetTextColor(), glm::vec4(170 / 255.0f, 170 / 255.0f, 170 / 255.0f, 1.0f));
    int index = -1, bright = -1;
    // Slot 0 is the text and slot 1 the background. Index 7 in the dark row is the grey 170, 170,
    // 170 checked above.
    colors->GetColor(0, index, bright);
    EXPECT_EQ(index, 7);
    EXPECT_EQ(bright, 0);
    // The argument orders differ: SetColor takes the slot, then the bright flag, then the index,
    // while GetColor gives back the index before the bright flag. SetColor(1, 0, 4) therefore
    // reads back below as index 4, bright 0.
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
    // The target is exactly one glyph cell, 8 x 16. DrawGlyph below covers clip space from -1 over
    // a size of 2, so one glyph bit lands on one pixel.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 8, 16, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    glViewport(0, 0, 8, 16);
    // Start-up may have left any of these on, and each could drop or blend the glyph's pixels,
    // which must come out exact.
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_CULL_FACE);
    // One ordinary letter and one code above 127, so that the upper half of the glyph table is
    // reached as well.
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
                // A glyph takes 16 bytes, one for each row, and the lowest bit is the leftmost
                // pixel. For 'A', code 65, the rows are bytes 1040 to 1055.
                const bool on = (TextConsole::k_glyphs[code * 16 + row] >> x) & 1;
                set += on;
                // glReadPixels returns the bottom row first while the glyph table starts at the
                // top, so glyph row 0 is compared with pixel row 15.
                const uint8_t* pixel = pixels[15 - row][x];
                // A set bit must be the bright yellow 255, 255, 85 and a clear one the dark blue
                // 0, 0, 170, so blue differs between the two but is zero in neither.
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
    // The manual clock is in place before the driver starts, so the first step is measured from
    // its time and not from the real clock. Steps can then be compared with exact numbers.
    Platform::ManualClockSource clock(100'000'000'000ull);
    Platform::SetManualClockSource(&clock);
    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false, false), 0);
    tsApplication* app = driver.GetApp();
    Core* core = app->GetCore();
    // The test keeps this pointer only to read the counters and never deletes the project itself.
    auto* project = new QuadProject;
    core->SetProject(project);
    RefreshCounter refreshes;
    // The listener is destroyed before the driver, being declared after it, so it must be
    // unsubscribed by hand at the end or the event manager would keep a pointer to a dead object.
    core->GetEventManager()->Subscribe<QV::BasicEvents::GUIAction>(&refreshes, 1);
    ConfigManager::SetIntVariable("skyboxID", -2);

    // State 0: the frame updates but draws nothing.
    clock.AdvanceSeconds(0.25);
    driver.Update();
    EXPECT_EQ(project->updates, 1);
    EXPECT_FLOAT_EQ(project->lastDt, 0.25f);
    EXPECT_EQ(project->draws, 0);

    // The request takes effect in the next update, which shows the window and draws in the same
    // call.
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
    // The clock has not moved, yet the frame still draws. It brings the draw count to 2, and the
    // one after the id change makes it 3.
    driver.Update();
    EXPECT_EQ(refreshes.refreshes, 1);
    ConfigManager::SetIntVariable("skyboxID", -1);
    driver.Update();
    EXPECT_EQ(refreshes.refreshes, 2);
    EXPECT_EQ(project->draws, 3);

    // The eye target holds the view: lower left magenta, the rest black (skybox id -1 draws nothing).
    auto* device = dynamic_cast<QV::NullVR*>(app->GetDisplayDevice().get());
    ASSERT_NE(device, nullptr);
    int width = 0, height = 0;
    device->GetEyeTarget().GetSize(width, height);
    EXPECT_EQ(width, app->GetScreenViewportSize().m_framebufferWidth);
    device->GetEyeTarget().BindForRead();
    unsigned char pixel[4] = {};
    // One pixel near each of two opposite corners is enough: 2, 2 lies inside the magenta quarter,
    // and width - 2, height - 2 well outside it.
    glReadPixels(2, 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    EXPECT_EQ(pixel[0], 255);
    EXPECT_EQ(pixel[1], 0);
    EXPECT_EQ(pixel[2], 255);
    glReadPixels(width - 2, height - 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    EXPECT_EQ(pixel[0], 0);
    EXPECT_EQ(pixel[2], 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);

    core->GetEventManager()->Unsubscribe<QV::BasicEvents::GUIAction>(&refreshes);
    // The clock is a local of this test, so the global pointer to it must be cleared before it
    // goes, or later tests would read a dead object.
    Platform::SetManualClockSource(nullptr);
}

// The inherited transformation pointer refers to the object's own member, so it stays valid as
// long as the project does. A copy would still point into the object it was copied from.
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

// The trackball orbits the current project's position, and the origin when there is no project.
TEST_F(ApplicationGLTest, TrackballOrbitsTheCurrentProjectElseTheOrigin)
{
    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false, false), 0);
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
    // The position is taken away and given back, so an orbit centre left over from the previous
    // project would fail in the second row, and one stuck at the origin in the third.
    const struct
    {
        bool withProject;
        glm::vec3 centre;
    } cases[] = {{true, placed}, {false, glm::vec3(0.0f)}, {true, placed}};
    for (const auto& c : cases)
    {
        core->SetProject(c.withProject ? new PlacedProject(placed) : nullptr);
        app->Update(0.016f);
        // The orbit centre lies straight ahead of the camera at the trackball's distance. The
        // direction is normalized first, as its length would otherwise scale that distance.
        const glm::vec3 looksAt =
            camera->GetPosition() + glm::normalize(camera->GetDirection()) * trackball->GetDistance();
        EXPECT_NEAR(glm::length(looksAt - c.centre), 0.0f, 1e-4f) << c.withProject;
    }
    core->SetProject(nullptr);
}

// The window-state rows not reached by the foreground path: a background request hides the window and leaves
// it in the background; the window's close flag exits, or goes to the background in child-window mode. None
// of them draws.
TEST_F(ApplicationGLTest, BackgroundAndCloseFlagFollowTheWindowStateTable)
{
    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false, false), 0);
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
    // Each row starts again from the foreground, so its request meets the same state. The row
    // after the exit row also shows that a foreground request leads back out of GoingToExit.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "request " << c.request << " child " << c.childWindow);
        ConfigManager::SetBoolVariable("childWindow", c.childWindow);
        driver.BringForeground();
        driver.Update();
        ASSERT_TRUE(driver.IsRunningForeground());
        // The foreground frame has just drawn, so the rows compare against this count instead of
        // zero.
        const int drawn = project->draws;
        if (c.request == Background)
            driver.BringBackground();
        else
            glfwSetWindowShouldClose(window, GLFW_TRUE);
        // The sleep happens in real time, so it is measured with the steady clock.
        const auto start = std::chrono::steady_clock::now();
        driver.Update();
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(driver.GetWindowState(), c.state);
        EXPECT_EQ(driver.IsGoingToExit(), c.state == ExecutionDriver::GoingToExit);
        EXPECT_EQ(glfwGetWindowAttrib(window, GLFW_VISIBLE), GLFW_FALSE);
        // The driver takes the close flag back once it has acted on it. If the flag stayed set,
        // the next update would see the same request again.
        EXPECT_FALSE(glfwWindowShouldClose(window));
        EXPECT_EQ(project->draws, drawn);
        // No frame drawn: the driver sleeps its 10 ms instead.
        EXPECT_GE(took, std::chrono::milliseconds(10));
        // A second update without a new request must neither change the state nor draw.
        driver.Update();
        EXPECT_EQ(driver.GetWindowState(), c.state);
        EXPECT_EQ(project->draws, drawn);
    }
    // The setting is global, so it is put back for the tests that follow.
    ConfigManager::SetBoolVariable("childWindow", false);
}

class CaptureGLTest : public ApplicationGLTest
{
protected:
    void SetUp() override
    {
        // A skip or failure in the base method returns only from that method. Without the check
        // after it, this one would go on to open a window without a display.
        ApplicationGLTest::SetUp();
        if (IsSkipped() || HasFailure())
            return;
        m_driver = std::make_unique<ExecutionDriver>();
        ASSERT_EQ(m_driver->Initialize(false, false), 0);
        m_project = new QuadProject;
        m_driver->GetApp()->GetCore()->SetProject(m_project);
        ConfigManager::SetIntVariable("skyboxID", -2);
        // The value is alpha, red, green, blue from the top byte down: FF, 00, FF, 00 is opaque
        // green. It does not fit a positive int, hence the conversion.
        ConfigManager::SetIntVariable("greenScreenColorARGB", int(0xFF00FF00u));
    }
    // Destroys the driver after each test, so the next one starts with a new window. The project
    // pointer must not be used after this.
    void TearDown() override { m_driver.reset(); }

    // Checks every pixel: the lower-left w/2 x h/2 block magenta, the rest the green-screen green.
    void ExpectQuad(const Raster& raster, bool alpha)
    {
        const glm::ivec3 size = raster.GetSize();
        const int channels = alpha ? 4 : 3;
        int wrong = 0;
        for (int y = 0; y < size.y; ++y)
        {
            // Each row is fetched by its own pointer, because rows can be padded and do not simply
            // follow one another.
            const uint8_t* row = raster.GetScanLinePtr(y, 0);
            for (int x = 0; x < size.x; ++x)
            {
                // Halves in integers just as the project's scissor box does, so the two agree for
                // odd sizes as well.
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
    // The edge of the quad falls between pixels, so all samples of a pixel have the same colour
    // and resolving them changes nothing. That is why the multisampled capture can be held to
    // exact values too.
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
        // Shows that the setting reached the draw itself; the pixels are the same either way.
        EXPECT_EQ(m_project->lastMultisampled, msaa);
        EXPECT_NE(m_project->lastDepth, 0u);
    }
}

TEST_F(CaptureGLTest, RowsArePaddedToFourBytes)
{
    ConfigManager::SetBoolVariable("useMSAA", false);
    const Raster raster = m_driver->GetApp()->OffScreenRender(glm::tvec2<int>(3, 2), false, 60.0f, false);
    ASSERT_TRUE(raster.Valid());
    // Three pixels of 3 bytes make 9, which is rounded up to 12. Two such rows make 24.
    EXPECT_EQ(raster.GetScanLineSizeAligned(), 12u);
    EXPECT_EQ(raster.GetDataSize(), 24u);
    // Column 0 of row 0 is in the quad (3 / 2 = 1 column, 2 / 2 = 1 row); the padding stays zero.
    const uint8_t* row0 = raster.GetScanLinePtr(0, 0);
    // Bytes 0 to 2 are the magenta pixel, 3 to 5 and 6 to 8 the green ones, and 9 to 11 the
    // padding.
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
    // Zero and one past the texture limit are tried in both directions, a negative size in the
    // width. The limit is read at run time because it depends on the graphics driver.
    const glm::tvec2<int> sizes[] = {{0, 4}, {4, 0}, {-3, 4}, {limit + 1, 4}, {4, limit + 1}};
    for (const glm::tvec2<int>& size : sizes)
    {
        // A new log for each size, so that "refused" must come from this call and not from an
        // earlier one.
        AppTest::Log log;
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
    // Waiting releases the mutex, which lets the test take it while the frame is held here. Once
    // open is set it stays set, so later frames pass straight through.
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
    // The gate is in place before the first request, so the first frame is sure to stop in it.
    driver.GetApp()->GetCore()->SetProject(gate);
    driver.RequestUpdate();
    {
        std::unique_lock<std::mutex> lock(gate->mutex);
        // The predicate covers the case where the frame got in first: entered is then already true
        // and the wait ends without a notification.
        gate->changed.wait(lock, [gate] { return gate->entered; });
        // Both requests fall into the running frame and merge into one, giving 1 + 1 = 2 frames.
        // RequestUpdate must return without waiting for the frame, since the gate opens only after
        // both calls.
        driver.RequestUpdate();
        driver.RequestUpdate();
        gate->open = true;
        gate->changed.notify_all();
    }
    driver.Wait();
    EXPECT_EQ(driver.GetFrameCount(), 2u);
    // Close gives up the window but does not stop the driver: the next request still runs a frame,
    // the third.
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

} // namespace

namespace
{

// A device that overrides only the plain blit: the default multisampled blit must forward to it.
class BlitCounter : public QV::VR
{
public:
    bool Init(int32_t, int32_t) override { return true; }
    bool IsReady() override { return true; }
    int32_t CreateEyeBuffers() override { return 0; }
    void GetEyeDescription(int32_t, QV::VREyeDescription&) override {}
    // Keeps the eye number as well as the count, so that a forwarding call which loses its
    // argument is noticed.
    void BlitEyeToWindow(int32_t eye) override
    {
        ++blits;
        lastEye = eye;
    }
    uint32_t GetEyeDepthTexture(int32_t) override { return 0; }
    void SetScreenBufferSizes(const QV::ScreenBufferSizes&) override {}
    int32_t GetEyeCount() override { return 2; }
    glm::vec3 GetHeadPosition() override { return glm::vec3(0.0f); }
    void Update(float) override {}
    void Submit(const QV::ScreenBufferSizes&) override {}
    void PollEvents(QV::VRControllerListener*) override {}
    std::list<IControllerPtr>& GetControllers() override { return controllers; }
    int32_t GetDeviceType() override { return 4; }

    std::list<IControllerPtr> controllers;
    int blits = 0;
    int lastEye = -1;
};

TEST_F(ApplicationGLTest, DesktopDeviceDescribesItsEye)
{
    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false, false), 0);
    // Declared after the driver, whose window supplies the OpenGL context, so the device and its
    // buffers are destroyed while the driver is still there.
    QV::NullVR device;
    ASSERT_TRUE(device.Init(0, 0));
    device.SetScreenBufferSizes(QV::ScreenBufferSizes{200, 100, 200, 100});
    QV::VREyeDescription eye;
    device.GetEyeDescription(0, eye);
    EXPECT_EQ(eye.width, 200);
    EXPECT_EQ(eye.height, 100);
    // The vertical tangent is fixed and the horizontal one follows the aspect ratio: 200 / 100 =
    // 2, so it is twice as large, about 1.677.
    EXPECT_FLOAT_EQ(eye.tanLeft, 2.0f * 0.83849674f);
    EXPECT_FLOAT_EQ(eye.tanRight, 2.0f * 0.83849674f);
    EXPECT_FLOAT_EQ(eye.tanUp, 0.83849674f);
    EXPECT_FLOAT_EQ(eye.tanDown, 0.83849674f);
    EXPECT_EQ(eye.orientation, glm::mat4(1.0f));
    EXPECT_EQ(eye.position, glm::vec3(0.0f));
    // By now the device's own eye framebuffer must be the one bound for drawing, so that what is
    // drawn next lands in it.
    EXPECT_EQ(QV::VR::BoundDrawFramebuffer(), device.GetEyeTarget().GetFramebuffer());
    EXPECT_NE(device.GetEyeDepthTexture(0), 0u);
    EXPECT_EQ(device.GetEyeCount(), 1);
    EXPECT_EQ(device.GetDeviceType(), 5);
    EXPECT_FLOAT_EQ(device.GetEyeSeparation(), 0.032f);

    BlitCounter headset;
    // BlitCounter does not override this call, so it runs the base class version, which must pass
    // eye 1 on to the plain blit once. The two checks after it read base class defaults as well.
    headset.BlitEyeToWindowMultisample(1, 16);
    EXPECT_EQ(headset.blits, 1);
    EXPECT_EQ(headset.lastEye, 1);
    EXPECT_EQ(headset.GetTrackingSpace(), 1);
    EXPECT_TRUE(headset.HasButtonA());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

} // namespace

namespace
{

// A two-eye device that journals the calls the frame makes, in order.
class ProtocolDevice final : public QV::VR
{
public:
    bool Init(int32_t, int32_t) override { return true; }
    bool IsReady() override { return true; }
    int32_t CreateEyeBuffers() override { return 0; }
    // Fills in a small but usable eye: 16 x 16 pixels and a tangent of 1, which is 45 degrees, to
    // each side.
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
    // Not journalled, like GetControllers and GetDeviceType, so the frame may ask for it as often
    // as it likes without upsetting the expected order.
    int32_t GetEyeCount() override { return 2; }
    glm::vec3 GetHeadPosition() override
    {
        calls.push_back("GetHeadPosition");
        // A head away from the origin, so that the stored point checked later cannot match by
        // staying at zero.
        return glm::vec3(0.0f, 0.0f, 1.7f);
    }
    void Update(float) override { calls.push_back("Update"); }
    void Submit(const QV::ScreenBufferSizes&) override { calls.push_back("Submit"); }
    void PollEvents(QV::VRControllerListener* listener) override
    {
        // A missing listener gets an entry of its own and so fails the comparison of the whole
        // frame.
        calls.push_back(listener ? "PollEvents" : "PollEvents without listener");
    }
    std::list<IControllerPtr>& GetControllers() override { return controllers; }
    int32_t GetTrackingSpace() override
    {
        calls.push_back("GetTrackingSpace");
        return trackingSpace;
    }
    void BindEyeFramebuffer() override { calls.push_back("BindEyeFramebuffer"); }
    int32_t GetDeviceType() override { return QV::k_deviceOtherOpenVR; }

    std::list<IControllerPtr> controllers;
    std::vector<std::string> calls;
    // Starts at the value the base class returns by default, so the first frame sees no change of
    // tracking space.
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
    // The factory hands out the very object the test holds, which is how the test can read its
    // journal. It must be set before the selector is asked for state 3.
    VRSelector::SetDeviceFactory(3, [device](Core*, std::string&) { return device; });
    ASSERT_TRUE(selector->TrySetState(3));
    EXPECT_EQ(driver.GetApp()->GetDisplayDevice(), device);
    driver.BringForeground();
    ConfigManager::SetBoolVariable("MSAA", false);
    // Selecting the device may already have called it, so the journal is emptied to leave just the
    // one frame.
    device->calls.clear();
    driver.Update();
    // Input and head position come first, then the buffer sizes, then a full round for eye 0
    // before eye 1 starts. Submit comes once, after both eyes are done.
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
    // Tracking space 0 means standing to the camera controller, so the change from 1 must turn it
    // on.
    device->trackingSpace = 0;
    driver.Update();
    EXPECT_TRUE(core->GetCameraController()->GetStanding());
    // Standing is switched off by hand while the tracking space stays 0. If the frame told the
    // controller every time instead of only on a change, it would be on again after the next
    // update.
    core->GetCameraController()->SetStanding(false);
    driver.Update();
    EXPECT_FALSE(core->GetCameraController()->GetStanding());

    // A high-quality movie capture holds the device still; the frame still draws through it.
    core->GetKeyFrameManager()->SetIsCapturing(true);
    ConfigManager::SetBoolVariable("useHighDataQuality", true);
    // Emptied again so that the counts below cover only the frame drawn during the capture.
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
    // The factory table outlives the test and the lambda shares ownership of the device, so
    // clearing the entry frees the device and keeps it out of later tests.
    VRSelector::SetDeviceFactory(3, {});
}

} // namespace
