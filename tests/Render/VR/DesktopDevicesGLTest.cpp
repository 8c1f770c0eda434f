// The desktop window devices in a hidden window: eye descriptions, the target's life (lazy build, resize, the
// "MSAA" switch), the copy to the window, the desktop controllers, and the anaglyph eyes.

#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

#include "App/AppTestSupport.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "GLTestSupport.h"
#include "Render/Scene/QVCamera.h"
#include "Render/VR/AnaglyphVR.h"
#include "Render/VR/NullVR.h"
#include "Framework/VRWorldTransform.h"

namespace
{

// Halved for the quadrants and quartered for the small target, so it must stay divisible by 4.
constexpr int k_size = 64; // the fixture's window

// Records what PollEvents hands over and ignores buttons. The list pointer refers to the device's
// own list, so it is valid only as long as the device lives.
class Listener final : public QV::VRControllerListener
{
public:
    void OnPress(const QV::VR::IControllerPtr&, const QV::VR::IControllerPtr&, QV::VR::IController::Button) override {}
    void OnUnpress(const QV::VR::IControllerPtr&, const QV::VR::IControllerPtr&, QV::VR::IController::Button) override
    {
    }
    void OnTouch(const QV::VR::IControllerPtr&, const QV::VR::IControllerPtr&, QV::VR::IController::Button) override {}
    void OnUntouch(const QV::VR::IControllerPtr&, const QV::VR::IControllerPtr&, QV::VR::IController::Button) override
    {
    }
    void SetControllers(std::list<QV::VR::IControllerPtr>* list, const QV::VR::IControllerPtr& primary,
                        const QV::VR::IControllerPtr& secondary) override
    {
        ++calls;
        controllers = list;
        // The parameters hide the members of the same name, hence this->.
        this->primary = primary;
        this->secondary = secondary;
    }

    int calls = 0;
    std::list<QV::VR::IControllerPtr>* controllers = nullptr;
    QV::VR::IControllerPtr primary, secondary;
};

// Four quadrants of different colours, so that a shifted or scaled copy shows.
void DrawQuadrants()
{
    // In GL's order with the origin at the lower left: lower left red, lower right green, upper
    // left blue, upper right yellow.
    const float colours[4][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}};
    // glClear obeys the scissor box, so four clears paint four rectangles without a shader or
    // geometry.
    glEnable(GL_SCISSOR_TEST);
    for (int q = 0; q < 4; ++q)
    {
        glScissor((q % 2) * k_size / 2, (q / 2) * k_size / 2, k_size / 2, k_size / 2);
        glClearColor(colours[q][0], colours[q][1], colours[q][2], 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    }
    // The scissor test would also cut later clears and the blit to the window.
    glDisable(GL_SCISSOR_TEST);
}

// Queries through the texture's own target, so it serves plain and multisampled textures alike; a
// multisampled one has level 0 only.
GLint InternalFormat(const QV::TexturePtr& texture)
{
    GLint format = 0;
    glBindTexture(texture->GetTarget(), texture->GetName());
    glGetTexLevelParameteriv(texture->GetTarget(), 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    glBindTexture(texture->GetTarget(), 0);
    return format;
}

// Reads the back buffer, where the copy lands before any swap. The window stays bound for reading,
// so a caller that wants another target must bind it afterwards.
TestSupport::Picture ReadWindow()
{
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    return TestSupport::ReadPixels(k_size, k_size);
}

class DesktopDevicesGLTest : public TestSupport::GLTest
{
protected:
    static void SetUpTestSuite()
    {
        AppTest::UsePrivateHome("DesktopDevicesGLTest");
        TestSupport::GLTest::SetUpTestSuite();
    }
    void SetUp() override
    {
        TestSupport::GLTest::SetUp();
        // Some tests switch "MSAA" on, and the setting outlives them; starting from off keeps the
        // tests independent of their order.
        ConfigManager::SetBoolVariable("MSAA", false);
    }
    // Both pairs equal the window, so the copy is one to one and can be compared pixel by pixel.
    const QV::ScreenBufferSizes m_window{k_size, k_size, k_size, k_size};
};

TEST_F(DesktopDevicesGLTest, NullVRDescribesOneUntrackedEye)
{
    QV::NullVR device;
    ASSERT_TRUE(device.Init(0, 0));
    EXPECT_TRUE(device.IsReady());
    device.SetScreenBufferSizes(QV::ScreenBufferSizes{1920, 1080, 1920, 1080});
    QV::VREyeDescription eye;
    device.GetEyeDescription(0, eye);
    EXPECT_EQ(eye.width, 1920);
    EXPECT_EQ(eye.height, 1080);
    // The horizontal tangent is the vertical one times the aspect ratio: 0.8384967 * 1920 / 1080 =
    // 1.4906609.
    EXPECT_NEAR(eye.tanLeft, 1.4906609f, 1e-6f);
    EXPECT_NEAR(eye.tanRight, 1.4906609f, 1e-6f);
    EXPECT_FLOAT_EQ(eye.tanUp, 0.8384967f);
    EXPECT_FLOAT_EQ(eye.tanDown, 0.8384967f);
    EXPECT_EQ(eye.orientation, glm::mat4(1.0f));
    EXPECT_EQ(eye.position, glm::vec3(0.0f));
    EXPECT_EQ(device.GetEyeCount(), 1);
    EXPECT_EQ(device.GetDeviceType(), QV::k_deviceDesktop);
    EXPECT_EQ(device.GetHeadPosition(), glm::vec3(0.0f));
    EXPECT_EQ(device.GetTrackingSpace(), 1);
    EXPECT_FLOAT_EQ(device.GetEyeSeparation(), 0.032f);
    // Leaves the window's framebuffer bound for whatever runs next.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

TEST_F(DesktopDevicesGLTest, WindowReadsBackWhatTheTargetHolds)
{
    for (const bool msaa : {false, true})
    {
        SCOPED_TRACE(msaa ? "MSAA" : "single sample");
        // Set before the target is built, because the target takes the mode in force at that
        // moment.
        ConfigManager::SetBoolVariable("MSAA", msaa);
        QV::NullVR device;
        device.Init(0, 0);
        device.SetScreenBufferSizes(m_window);
        // Asking for the depth texture is what builds the target, so this comes before the target
        // is inspected or bound.
        ASSERT_NE(device.GetEyeDepthTexture(0), 0u);
        EXPECT_EQ(device.GetEyeTarget().IsMultisample(), msaa);
        EXPECT_EQ(InternalFormat(device.GetEyeTarget().GetTexture()), GL_SRGB8_ALPHA8);
        EXPECT_EQ(InternalFormat(device.GetEyeTarget().GetDepthTexture()), GL_DEPTH24_STENCIL8);
        device.BindEyeFramebuffer();
        DrawQuadrants();
        // The copy of a multisampled target must stay inside it: the factor the frame passes is not a scale.
        if (msaa)
            device.BlitEyeToWindowMultisample(0, 16);
        else
            device.BlitEyeToWindow(0);
        // The copy must leave the window bound for drawing, or later drawing would land elsewhere.
        EXPECT_EQ(QV::VR::BoundDrawFramebuffer(), 0u);
        const TestSupport::Picture window = ReadWindow();
        TestSupport::Picture target;
        if (msaa)
        {
            // A multisampled target reads back through a resolve into a plain one of the same format.
            QV::FBO resolved;
            // The target has a depth-stencil texture, so the plain one is given the same; this has
            // to be chosen before Init.
            resolved.SetDepthStencil(true);
            ASSERT_EQ(resolved.Init(k_size, k_size, true, true, true, true), 0);
            device.GetEyeTarget().BindForRead();
            resolved.BindForDraw();
            // GL can't read pixels from a multisampled framebuffer directly, and the resolving
            // blit needs rectangles of equal size.
            glBlitFramebuffer(0, 0, k_size, k_size, 0, 0, k_size, k_size, GL_COLOR_BUFFER_BIT, GL_NEAREST);
            resolved.BindForRead();
            target = TestSupport::ReadPixels(k_size, k_size);
        }
        else
        {
            device.GetEyeTarget().BindForRead();
            target = TestSupport::ReadPixels(k_size, k_size);
        }
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        // The quadrants use only 0 and 1, which sRGB encoding leaves at 0 and 255, so the bytes
        // can be compared exactly.
        EXPECT_EQ(window.rgba, target.rgba);
        // Lower left red, lower right green, upper left blue (the picture's rows run top first).
        EXPECT_EQ(window.At(2, k_size - 3)[0], 255);
        EXPECT_EQ(window.At(k_size - 3, k_size - 3)[1], 255);
        EXPECT_EQ(window.At(2, 2)[2], 255);
    }
}

TEST_F(DesktopDevicesGLTest, MultisampledCopyStaysInsideTheTarget)
{
    // A target smaller than the window: the copy must not reach past it, whatever factor the frame passes.
    ConfigManager::SetBoolVariable("MSAA", true);
    QV::NullVR device;
    device.Init(0, 0);
    // A 16 x 16 target in a 64 x 64 window. Were the factor 16 taken as a scale, the rectangle
    // would span 256 pixels.
    device.SetScreenBufferSizes(QV::ScreenBufferSizes{k_size / 4, k_size / 4, k_size / 4, k_size / 4});
    ASSERT_NE(device.GetEyeDepthTexture(0), 0u);
    device.BindEyeFramebuffer();
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // The window is white and the target blue, so a pixel written outside the copy's rectangle
    // shows.
    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    device.BlitEyeToWindowMultisample(0, 16);
    EXPECT_EQ(device.GetLastCopyRectangle(), glm::ivec4(0, 0, k_size / 4, k_size / 4));
    const TestSupport::Picture window = ReadWindow();
    // Row 62 from the top is row 1 from the bottom, inside the 16-pixel square at the lower left.
    const unsigned char* inside = window.At(1, k_size - 2);
    EXPECT_EQ(glm::ivec3(inside[0], inside[1], inside[2]), glm::ivec3(0, 0, 255));
    // The middle and the upper right corner lie outside that square and must still be white.
    for (const glm::ivec2 at : {glm::ivec2(k_size / 2, k_size / 2), glm::ivec2(k_size - 2, 1)})
    {
        const unsigned char* pixel = window.At(at.x, at.y);
        EXPECT_EQ(glm::ivec3(pixel[0], pixel[1], pixel[2]), glm::ivec3(255)) << at.x << "," << at.y;
    }
}

TEST_F(DesktopDevicesGLTest, TargetIsRebuiltOnlyWhenSizeOrMSAAChange)
{
    QV::NullVR device;
    device.Init(0, 0);
    device.SetScreenBufferSizes(m_window);
    EXPECT_EQ(device.GetTargetBuildCount(), 0); // nothing built before it is needed
    // The texture name serves as a witness that the target is the same one in the frames below.
    const uint32_t depth = device.GetEyeDepthTexture(0);
    ASSERT_NE(depth, 0u);
    EXPECT_EQ(device.GetTargetBuildCount(), 1);

    // A steady frame re-creates nothing.
    for (int frame = 0; frame < 3; ++frame)
    {
        device.SetScreenBufferSizes(m_window);
        device.ApplyMSAASetting();
        EXPECT_EQ(device.GetEyeDepthTexture(0), depth);
    }
    EXPECT_EQ(device.GetTargetBuildCount(), 1);

    // "MSAA" toggled: the answer follows at once, the target at the next ApplyMSAASetting, once.
    ConfigManager::SetBoolVariable("MSAA", true);
    EXPECT_TRUE(device.IsMultisampled());
    // The setting and the target disagree here: IsMultisampled follows the variable, while the
    // target keeps the mode it was built with.
    EXPECT_FALSE(device.GetEyeTarget().IsMultisample());
    device.ApplyMSAASetting();
    // The second call finds the modes equal and builds nothing, so the count is 2: the first build
    // plus the switch.
    device.ApplyMSAASetting();
    EXPECT_EQ(device.GetTargetBuildCount(), 2);
    EXPECT_TRUE(device.GetEyeTarget().IsMultisample());

    // A window without pixels keeps the target.
    device.SetScreenBufferSizes(QV::ScreenBufferSizes{0, 0, 0, 0});
    // Sizes of zero, as a minimised window may report, neither rebuild nor release anything.
    EXPECT_EQ(device.GetTargetBuildCount(), 2);
    EXPECT_TRUE(device.GetEyeTarget().GetDepthTexture());

    // A new size resizes in the current mode.
    device.SetScreenBufferSizes(QV::ScreenBufferSizes{32, 16, 32, 16});
    // Once a target exists, a new size rebuilds it at once. The very first size built nothing, as
    // the count of 0 above shows.
    EXPECT_EQ(device.GetTargetBuildCount(), 3);
    int32_t width = 0, height = 0;
    device.GetEyeTarget().GetSize(width, height);
    EXPECT_EQ(width, 32);
    EXPECT_EQ(height, 16);
    EXPECT_TRUE(device.GetEyeTarget().IsMultisample());
}

TEST_F(DesktopDevicesGLTest, DepthTextureOfAnUnsizedTargetIsZeroAndLogged)
{
    TestSupport::LogCapture log;
    QV::NullVR device;
    device.Init(0, 0);
    // After Init alone the size is still 0 x 0, so nothing can be built; the caller gets 0, which
    // names no texture.
    EXPECT_EQ(device.GetEyeDepthTexture(0), 0u);
    EXPECT_TRUE(log.Contains("NullVR has no eye target of 0 x 0")) << log.Text();
    TakeErrors();
    device.SetScreenBufferSizes(m_window);
    // The failure is not remembered: the same device builds its target once it has a size.
    EXPECT_NE(device.GetEyeDepthTexture(0), 0u);
}

TEST_F(DesktopDevicesGLTest, FirstPollMakesBothControllersOnce)
{
    for (const bool anaglyph : {false, true})
    {
        std::unique_ptr<QV::VR> device;
        // Polling needs neither a camera nor a world transform, so both are null here.
        if (anaglyph)
            device = std::make_unique<QV::AnaglyphVR>(nullptr, nullptr);
        else
            device = std::make_unique<QV::NullVR>();
        device->Init(0, 0);
        Listener listener;
        for (int frame = 0; frame < 4; ++frame)
            device->PollEvents(&listener);
        // Four polls, one handover: a listener must keep what it gets the first time.
        EXPECT_EQ(listener.calls, 1);
        EXPECT_EQ(listener.controllers, &device->GetControllers());
        // The two controllers arrive only as primary and secondary; the list that comes with them
        // stays empty.
        EXPECT_TRUE(device->GetControllers().empty());
        // Asserted rather than expected, because the lines below dereference both pointers.
        ASSERT_TRUE(listener.primary && listener.secondary);
        EXPECT_EQ(listener.primary->m_name, "right_controller");
        EXPECT_EQ(listener.primary->m_index, 1);
        EXPECT_EQ(listener.secondary->m_name, "left_controller");
        EXPECT_EQ(listener.secondary->m_index, 0);
        EXPECT_EQ(listener.primary->GetTransform(), glm::mat4(1.0f));
        // Init starts a new round: the next poll hands new controllers over again.
        device->Init(0, 0);
        device->PollEvents(&listener);
        // The same listener has now been called twice, once for each Init.
        EXPECT_EQ(listener.calls, 2);
    }
}

TEST_F(DesktopDevicesGLTest, CreationAndFarewellAreLogged)
{
    // Declared outside the inner block, so that it also captures what the destructors log.
    TestSupport::LogCapture log;
    {
        QV::NullVR plain;
        // Locals are destroyed in reverse order, so this device says farewell before the plain
        // one.
        QV::AnaglyphVR anaglyph(nullptr, nullptr);
    }
    const size_t created = log.Text().find("Creating NullVR");
    EXPECT_NE(created, std::string::npos);
    EXPECT_LT(log.Text().find("Creating AnaglyphVR"), log.Text().find("Exiting AnaglyphVR"));
    EXPECT_LT(log.Text().find("Exiting AnaglyphVR"), log.Text().find("Exiting NullVR"));
}

TEST_F(DesktopDevicesGLTest, AnaglyphEyesShareOneTargetThroughColourMasks)
{
    // The clear colour of each eye, and the window pixel expected once both have drawn.
    struct Case
    {
        glm::vec3 eye0, eye1;
        glm::ivec3 expected;
    };
    // Eye 0 reaches only red, eye 1 only green and blue. White in eye 0 alone thus gives red,
    // white in eye 1 alone gives cyan.
    const Case cases[] = {
        {{1, 1, 1}, {0, 0, 0}, {255, 0, 0}},
        {{0, 0, 0}, {1, 1, 1}, {0, 255, 255}},
    };
    for (const Case& c : cases)
    {
        QV::Camera camera;
        // Distinct values, so that the check after Submit can tell a restored camera from a
        // default one.
        camera.SetPosition(glm::vec3(1, 2, 3));
        camera.SetDirection(glm::vec3(0, 1, 0));
        camera.SetUp(glm::vec3(0, 0, 1));
        QV::AnaglyphVR device(&camera, nullptr);
        device.Init(0, 0);
        device.SetScreenBufferSizes(m_window);
        ASSERT_EQ(device.GetEyeCount(), 2);
        for (int eye = 0; eye < 2; ++eye)
        {
            QV::VREyeDescription description;
            device.GetEyeDescription(eye, description);
            // Asking for a description also makes that eye the current one, so it must come first
            // in each eye's turn.
            EXPECT_EQ(device.GetCurrentEye(), eye);
            device.ApplyMSAASetting();
            ASSERT_NE(device.GetEyeDepthTexture(eye), 0u);
            device.BindEyeFramebuffer();
            const glm::vec3 colour = eye == 0 ? c.eye0 : c.eye1;
            glClearColor(colour.r, colour.g, colour.b, 1.0f);
            // A clear obeys the colour mask, so the second eye's clear keeps the first eye's red.
            // Depth is not covered by that mask and starts afresh for each eye.
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            device.BlitEyeToWindow(eye);
            // The scene moves the camera for its eye.
            camera.SetPosition(glm::vec3(9, 9, 9));
            camera.SetDirection(glm::vec3(1, 0, 0));
        }
        // Submit ends the frame: the checks below expect all four channels writable again and the
        // camera back where it was before the eyes moved it.
        device.Submit(m_window);
        GLboolean mask[4] = {};
        glGetBooleanv(GL_COLOR_WRITEMASK, mask);
        EXPECT_TRUE(mask[0] && mask[1] && mask[2] && mask[3]);
        EXPECT_EQ(camera.GetPosition(), glm::vec3(1, 2, 3));
        EXPECT_EQ(camera.GetDirection(), glm::vec3(0, 1, 0));
        EXPECT_EQ(camera.GetUp(), glm::vec3(0, 0, 1));
        const TestSupport::Picture window = ReadWindow();
        // Each eye is cleared to a single colour, so one pixel in the middle is enough.
        const unsigned char* pixel = window.At(k_size / 2, k_size / 2);
        EXPECT_EQ(glm::ivec3(pixel[0], pixel[1], pixel[2]), c.expected);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

TEST_F(DesktopDevicesGLTest, AnaglyphSeparationFollowsTheProjectDistance)
{
    QV::Camera camera;
    camera.SetDirection(glm::vec3(0, 0, -1));
    QV::VRWorldTransform world;
    QV::AnaglyphVR device(&camera, &world);
    device.Init(0, 0);
    // Twice as wide as high, so the horizontal tangent must be twice the vertical one.
    device.SetScreenBufferSizes(QV::ScreenBufferSizes{200, 100, 200, 100});

    // Without a project the separation stays 0.032.
    QV::VREyeDescription left, right;
    device.GetEyeDescription(0, left);
    device.GetEyeDescription(1, right);
    EXPECT_FLOAT_EQ(device.GetEyeSeparation(), 0.032f);
    // Each eye sits half the separation from the middle, 0.032 / 2 = 0.016, with the left on the
    // negative side.
    EXPECT_FLOAT_EQ(left.position.x, -0.016f);
    EXPECT_FLOAT_EQ(right.position.x, 0.016f);
    EXPECT_FLOAT_EQ(left.tanUp, 0.5769964f);
    EXPECT_FLOAT_EQ(left.tanLeft, 2.0f * 0.5769964f);
    // Looking along -z the eyes turn by one degree about y, inwards.
    const glm::mat4 turn = glm::rotate(glm::mat4(1.0f), -0.01745328f, glm::vec3(0, 1, 0));
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            EXPECT_NEAR(left.orientation[c][r], turn[c][r], 1e-6f);
    // Element [0][2] is minus the sine of the angle, so the opposite sign means the right eye
    // turns by the same amount the other way.
    EXPECT_NEAR(right.orientation[0][2], -turn[0][2], 1e-6f);

    // A project 2 m from the viewer.
    world.SetStoredPoint(glm::vec3(0.5f, 0.0f, 0.0f));
    // The source is asked when an eye is described; its return value tells whether the position it
    // filled in counts.
    device.SetProjectPositionSource(
        [](glm::vec3& position)
        {
            position = glm::vec3(0.5f, 2.0f, 0.0f);
            return true;
        });
    device.GetEyeDescription(0, left);
    // The separation makes the two view axes, each turned by one degree, meet at the project: 2 *
    // 2 m * tan(1 degree) = 0.0698202.
    EXPECT_NEAR(device.GetEyeSeparation(), 0.0698202f, 1e-7f);
    // Half of the new separation, so the same call that updates it already uses it for the eye's
    // position.
    EXPECT_NEAR(left.position.x, -0.0349101f, 1e-7f);
    // The project goes away: the last separation stays.
    device.SetProjectPositionSource([](glm::vec3&) { return false; });
    // The source now reports no project; the separation neither changes nor falls back to 0.032.
    device.GetEyeDescription(1, right);
    EXPECT_NEAR(device.GetEyeSeparation(), 0.0698202f, 1e-7f);
    // No Submit ends this frame, so the test itself makes all channels writable again for the
    // tests that follow.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

} // namespace
