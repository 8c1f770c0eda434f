// The two headsets' pictures over their simulated runtimes in a hidden window: eye targets, resolve and submit,
// the mirror into the window (halves, one eye, flips, re-creation) and the pacing of the submits.

#include "App/AppTestSupport.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "GLTestSupport.h"
#include "Platform/VRRuntimes.h"
#include "Render/VR/OculusVR.h"
#include "Render/VR/ViveVR.h"

// The test files of a folder are compiled together; this one keeps its names in a namespace of its own.
namespace HeadsetDevicesGLTestLocal
{

namespace
{
namespace OVR = Platform::OpenVR;
namespace OC = Platform::Oculus;

constexpr int k_window = 64; // the fixture's window

// The bound draw target: its lower half `bottom`, its upper half `top` (so a flip shows).
void PaintHalves(int width, int height, const glm::vec3& bottom, const glm::vec3& top)
{
    glEnable(GL_SCISSOR_TEST);
    for (int half = 0; half < 2; ++half)
    {
        const glm::vec3& c = half == 0 ? bottom : top;
        glScissor(0, half * height / 2, width, height / 2);
        glClearColor(c.r, c.g, c.b, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    glDisable(GL_SCISSOR_TEST);
}

TestSupport::Picture ReadWindow()
{
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    return TestSupport::ReadPixels(k_window, k_window);
}

glm::ivec3 Rgb(const TestSupport::Picture& picture, int x, int y)
{
    const unsigned char* p = picture.At(x, y);
    return glm::ivec3(p[0], p[1], p[2]);
}

GLint TextureFormat(GLenum target, GLuint texture)
{
    GLint format = 0;
    glBindTexture(target, texture);
    glGetTexLevelParameteriv(target, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    glBindTexture(target, 0);
    return format;
}

const glm::vec3 k_red(1, 0, 0), k_green(0, 1, 0), k_blue(0, 0, 1), k_white(1, 1, 1);
const glm::ivec3 k_redPixel(255, 0, 0), k_greenPixel(0, 255, 0), k_bluePixel(0, 0, 255), k_whitePixel(255, 255, 255);

class HeadsetDevicesGLTest : public TestSupport::GLTest
{
protected:
    static void SetUpTestSuite()
    {
        AppTest::UsePrivateHome("HeadsetDevicesGLTest");
        TestSupport::GLTest::SetUpTestSuite();
    }
    void SetUp() override
    {
        TestSupport::GLTest::SetUp();
        ConfigManager::SetFloatVariable("controllerSmoothing", 1.0f);
    }
    const QV::ScreenBufferSizes m_sizes{k_window, k_window, k_window, k_window};
};

TEST_F(HeadsetDevicesGLTest, ViveResolvesSubmitsAndMirrorsBothEyes)
{
    auto made = std::make_unique<Platform::SimulatedOpenVRRuntime>();
    Platform::SimulatedOpenVRRuntime* runtime = made.get();
    runtime->targetWidth = 32;
    runtime->targetHeight = 32;
    runtime->projection = {{{-1.2f, 0.8f, -0.9f, 1.1f}, {-0.8f, 1.2f, -0.9f, 1.1f}}};
    QV::ViveVR device(std::move(made));
    ASSERT_TRUE(device.Init(0, 0));
    ASSERT_EQ(device.CreateEyeBuffers(), 0);
    EXPECT_EQ(TextureFormat(GL_TEXTURE_2D_MULTISAMPLE, device.GetEyeDepthTexture(0)), GL_DEPTH24_STENCIL8);
    EXPECT_EQ(TextureFormat(GL_TEXTURE_2D, device.GetResolveTexture(1)), GL_RGBA8);
    EXPECT_TRUE(device.IsMultisampled());
    device.Update(0.0f);

    const glm::vec3 bottoms[2] = {k_red, k_green};
    for (int eye = 0; eye < 2; ++eye)
    {
        QV::VREyeDescription out;
        device.GetEyeDescription(eye, out);
        EXPECT_EQ(out.width, 32);
        EXPECT_EQ(out.height, 32);
        // The head 1.6 m up, the eyes 0.032 m to either side; tangents are the raw extents' sizes.
        EXPECT_NEAR(out.position.x, eye == 0 ? -0.032f : 0.032f, 1e-6f);
        EXPECT_NEAR(out.position.z, 1.6f, 1e-6f);
        EXPECT_FLOAT_EQ(out.tanLeft, eye == 0 ? 1.2f : 0.8f);
        EXPECT_FLOAT_EQ(out.tanRight, eye == 0 ? 0.8f : 1.2f);
        EXPECT_FLOAT_EQ(out.tanUp, 0.9f);
        EXPECT_FLOAT_EQ(out.tanDown, 1.1f);
        EXPECT_EQ(out.orientation[3], glm::vec4(0, 0, 0, 1));
        PaintHalves(32, 32, bottoms[eye], k_blue);
        device.BlitEyeToWindow(eye);
    }
    device.Submit(m_sizes);
    ASSERT_EQ(runtime->submissions.size(), 2u);
    EXPECT_EQ(runtime->submissions[0].eye, 0);
    EXPECT_EQ(runtime->submissions[0].texture, device.GetResolveTexture(0));
    EXPECT_EQ(runtime->submissions[1].texture, device.GetResolveTexture(1));

    // Side by side, upright: the left half shows eye 0, the right half eye 1.
    TestSupport::Picture window = ReadWindow();
    EXPECT_EQ(Rgb(window, 10, 60), k_redPixel);
    EXPECT_EQ(Rgb(window, 10, 4), k_bluePixel);
    EXPECT_EQ(Rgb(window, 50, 60), k_greenPixel);
    EXPECT_EQ(Rgb(window, 50, 4), k_bluePixel);

    // One eye: the left stretched to the window's width and twice its height, centred.
    device.SetSplitEyeDisplay(false);
    device.Submit(m_sizes);
    EXPECT_EQ(device.GetLastMirrorRectangles()[0], glm::ivec4(0, -32, 64, 96));
    window = ReadWindow();
    EXPECT_EQ(Rgb(window, 50, 40), k_redPixel);
    EXPECT_EQ(Rgb(window, 50, 20), k_bluePixel);
    device.Submit(QV::ScreenBufferSizes{1920, 1080, 1920, 1080});
    EXPECT_EQ(device.GetLastMirrorRectangles()[0], glm::ivec4(0, -540, 1920, 1620));
    device.SetSplitEyeDisplay(true);
    device.Submit(QV::ScreenBufferSizes{1920, 1080, 1920, 1080});
    EXPECT_EQ(device.GetLastMirrorRectangles()[1], glm::ivec4(960, 0, 1920, 1080));
}

TEST_F(HeadsetDevicesGLTest, ViveMixedRealityEyesSitHalfTheSeparationAside)
{
    auto made = std::make_unique<Platform::SimulatedOpenVRRuntime>();
    made->devices[0].strings[OVR::StringProperty::ManufacturerName] = "WindowsMR";
    // The runtime's own eye offsets would put the eyes elsewhere: they are not used for this maker.
    made->eyeToHead[0] = Platform::SimulatedOpenVRRuntime::Translation(-0.03f, 0.0f, 0.05f);
    made->eyeToHead[1] = Platform::SimulatedOpenVRRuntime::Translation(0.04f, 0.0f, 0.05f);
    QV::ViveVR device(std::move(made));
    ASSERT_TRUE(device.Init(0, 0));
    device.CreateEyeBuffers();
    device.Update(0.0f);
    EXPECT_FLOAT_EQ(device.GetEyeSeparation(), 0.07f);
    for (int eye = 0; eye < 2; ++eye)
    {
        QV::VREyeDescription out;
        device.GetEyeDescription(eye, out);
        EXPECT_NEAR(out.position.x, eye == 0 ? -0.035f : 0.035f, 1e-6f);
        EXPECT_NEAR(out.position.y, 0.0f, 1e-6f);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

struct OculusGLRig
{
    OculusGLRig()
    {
        auto made = std::make_unique<Platform::SimulatedOculusRuntime>();
        runtime = made.get();
        device = std::make_unique<QV::OculusVR>(std::move(made));
    }
    // Both eyes drawn (eye 0 red below, eye 1 green below, both blue above) and committed.
    void DrawEyes()
    {
        const glm::vec3 bottoms[2] = {k_red, k_green};
        for (int eye = 0; eye < 2; ++eye)
        {
            QV::VREyeDescription out;
            device->GetEyeDescription(eye, out);
            PaintHalves(out.width, out.height, bottoms[eye], k_blue);
            device->BlitEyeToWindow(eye);
        }
    }
    Platform::SimulatedOculusRuntime* runtime = nullptr;
    std::unique_ptr<QV::OculusVR> device;
};

TEST_F(HeadsetDevicesGLTest, OculusMirrorShowsTheCommittedEyesUprightAndFollowsSplitAndSize)
{
    OculusGLRig rig;
    ASSERT_TRUE(rig.device->Init(k_window, k_window));
    rig.device->SetSplitEyeDisplay(true);
    ASSERT_EQ(rig.device->CreateEyeBuffers(), 0);
    ASSERT_EQ(rig.runtime->mirrorCreations.size(), 1u);
    EXPECT_FALSE(rig.runtime->mirrorCreations[0].leftEyeOnly);
    rig.device->Update(0.011f);
    QV::VREyeDescription out;
    rig.device->GetEyeDescription(1, out);
    // Twice the runtime's size in each direction.
    EXPECT_EQ(out.width, 64);
    EXPECT_EQ(out.height, 64);
    EXPECT_FLOAT_EQ(out.tanLeft, 1.0f);
    EXPECT_NEAR(out.position.x, 0.032f, 1e-6f);
    EXPECT_FLOAT_EQ(rig.device->GetEyeSeparation(), 0.064f);
    EXPECT_NE(rig.device->GetEyeDepthTexture(1), 0u);
    EXPECT_EQ(TextureFormat(GL_TEXTURE_2D, rig.device->GetEyeDepthTexture(1)), GL_DEPTH24_STENCIL8);

    rig.DrawEyes();
    rig.device->Submit(m_sizes);
    ASSERT_EQ(rig.runtime->layers.size(), 1u);
    const OC::LayerEyeFov& layer = rig.runtime->layers[0];
    EXPECT_EQ(layer.type, 1);
    EXPECT_EQ(layer.flags, 3u);
    EXPECT_EQ(layer.viewport[1].width, 64);
    EXPECT_EQ(layer.colorTexture[0], rig.device->GetEyeBuffer(0)->GetSwapChain());
    EXPECT_EQ(rig.runtime->viewScales[0].hmdSpaceToWorldScaleInMeters, 500.0f);
    TestSupport::Picture window = ReadWindow();
    EXPECT_EQ(Rgb(window, 10, 60), k_redPixel);
    EXPECT_EQ(Rgb(window, 10, 4), k_bluePixel);
    EXPECT_EQ(Rgb(window, 54, 60), k_greenPixel);
    EXPECT_EQ(Rgb(window, 54, 4), k_bluePixel);

    // The same split value changes nothing; the other one re-creates the mirror at the next submit.
    rig.device->SetSplitEyeDisplay(true);
    rig.DrawEyes();
    rig.device->Submit(m_sizes);
    EXPECT_EQ(rig.runtime->mirrorCreations.size(), 1u);
    rig.device->SetSplitEyeDisplay(false);
    rig.DrawEyes();
    rig.device->Submit(m_sizes);
    ASSERT_EQ(rig.runtime->mirrorCreations.size(), 2u);
    EXPECT_TRUE(rig.runtime->mirrorCreations[1].leftEyeOnly);
    EXPECT_EQ(rig.runtime->GetLiveMirrorCount(), 1u);
    window = ReadWindow();
    EXPECT_EQ(Rgb(window, 54, 60), k_redPixel);
    EXPECT_EQ(Rgb(window, 54, 4), k_bluePixel);

    // A window of another size: a mirror of that size.
    rig.DrawEyes();
    rig.device->Submit(QV::ScreenBufferSizes{48, 40, 48, 40});
    ASSERT_EQ(rig.runtime->mirrorCreations.size(), 3u);
    EXPECT_EQ(rig.runtime->mirrorCreations[2].width, 48);
    EXPECT_EQ(rig.runtime->mirrorCreations[2].height, 40);
    EXPECT_EQ(rig.device->GetMirrorSize(), glm::ivec2(48, 40));
}

TEST_F(HeadsetDevicesGLTest, OculusWithoutMirrorOrSwapChainsLeavesTheWindowAlone)
{
    OculusGLRig rig;
    rig.runtime->failMirror = true;
    rig.runtime->failSwapChains = true;
    ASSERT_TRUE(rig.device->Init(k_window, k_window));
    rig.device->CreateEyeBuffers();
    EXPECT_EQ(rig.runtime->GetLiveSwapChainCount(), 0u);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    rig.device->Update(0.011f);
    rig.DrawEyes();
    EXPECT_NE(rig.device->GetEyeDepthTexture(0), 0u);
    rig.device->Submit(m_sizes);
    const TestSupport::Picture window = ReadWindow();
    EXPECT_EQ(Rgb(window, 10, 60), k_whitePixel);
    EXPECT_EQ(Rgb(window, 54, 4), k_whitePixel);
}

TEST_F(HeadsetDevicesGLTest, OculusSubmitsAtMostOncePerRefreshAndNeverHangs)
{
    struct Case
    {
        const char* name;
        float rate;
        double step; // runtime seconds per clock read
        int minReads, maxReads;
        double minGap;
    };
    // At 90 Hz and 4 ms a read the second submit takes three reads (4, 8 and 12 ms after the first); a zero or
    // broken rate does not wait (it would wait forever); a clock that stands still is given up on after a tenth
    // of a second of real time (a submit that never gave up would hang here, which the test's time-out reports).
    const Case cases[] = {
        {"90 Hz", 90.0f, 0.004, 3, 3, 1.0 / 90.0},
        {"zero rate", 0.0f, 0.001, 1, 1, 0.0},
        {"not a rate", std::nanf(""), 0.001, 1, 1, 0.0},
        {"still clock", 90.0f, 0.0, 1, 1000000, 0.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        OculusGLRig rig;
        rig.runtime->hmd.displayRefreshRate = c.rate;
        double now = 1000.0;
        const double step = c.step;
        rig.runtime->clock = [&now, step]
        {
            const double t = now;
            now += step;
            return t;
        };
        ASSERT_TRUE(rig.device->Init(k_window, k_window));
        rig.device->CreateEyeBuffers();
        rig.device->Update(0.011f);
        rig.runtime->clockReads = 0;
        rig.DrawEyes();
        rig.device->Submit(m_sizes);
        EXPECT_EQ(rig.runtime->clockReads, 1) << "the first submit does not wait";
        rig.runtime->clockReads = 0;
        rig.DrawEyes();
        rig.device->Submit(m_sizes);
        EXPECT_GE(rig.runtime->clockReads, c.minReads);
        EXPECT_LE(rig.runtime->clockReads, c.maxReads);
        ASSERT_EQ(rig.runtime->submitTimes.size(), 2u);
        EXPECT_GE(rig.runtime->submitTimes[1] - rig.runtime->submitTimes[0], c.minGap);
        EXPECT_EQ(rig.runtime->layers.size(), 2u);
    }
}
} // namespace

} // namespace HeadsetDevicesGLTestLocal
