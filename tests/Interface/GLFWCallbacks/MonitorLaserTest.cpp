// The desktop mouse laser: the mouse position on the mirror becomes a ray from the eye whose picture lies under
// it. Each case puts the mouse over the image of a known world point, through the mirror layout of the device
// state, and the ray must pass through that point from that eye.

#include <memory>

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "App/AppTestSupport.h"
#include "App/Core.h"
#include "Interface/GLFWCallbacks/MonitorLaser.h"
#include "Scene/Projects/SceneTestSupport.h"
#include "Support/RecordingDeviceChoice.h"
#include "Render/VR/DeviceTestSupport.h"

namespace
{
class MirrorDevice : public TestSupport::StubDevice
{
public:
    bool GetSplitEyeDisplay() override { return sideBySide; }
    bool sideBySide = false;
};

class MonitorLaserTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { AppTest::UsePrivateHome("MonitorLaserTest"); }

    void SetUp() override
    {
        m_core = std::make_unique<Core>();
        m_device = std::make_shared<MirrorDevice>();
        m_choice.device = m_device;
        CoreTestAccess::InstallDeviceChoice(*m_core, &m_choice);
        m_laser = std::make_unique<MonitorLaser>(m_core.get());
        for (int eye = 0; eye < 2; ++eye)
        {
            m_views[eye] = glm::lookAt(m_eyes[eye], m_eyes[eye] + glm::vec3(0.1f * float(eye), 1.0f, 0.05f),
                                       glm::vec3(0.0f, 0.0f, 1.0f));
            m_projections[eye] = glm::perspective(glm::radians(60.0f), 1.5f, 0.1f, 100.0f);
        }
        m_laser->SetEyePosition0(m_eyes[0]);
        m_laser->SetEyePosition1(m_eyes[1]);
        m_laser->SetEyeView0(m_views[0]);
        m_laser->SetEyeView1(m_views[1]);
        m_laser->SetEyeProjection0(m_projections[0]);
        m_laser->SetEyeProjection1(m_projections[1]);
    }

    void TearDown() override
    {
        CoreTestAccess::InstallDeviceChoice(*m_core, nullptr);
    }

    // Where a world point appears in an eye's own device coordinates.
    glm::vec2 InEye(int eye, const glm::vec3& point) const
    {
        const glm::vec4 clip = m_projections[eye] * m_views[eye] * glm::vec4(point, 1.0f);
        return glm::vec2(clip) / clip.w;
    }

    // Moves the mouse to device coordinates of the whole window (x and y from -1 to 1, y up).
    void MoveTo(const glm::vec2& device)
    {
        QV::ScreenBufferSizes sizes{600, 400, 600, 400};
        const float height = float(sizes.m_windowHeight);
        m_laser->OnMouseMove(glm::vec2(device.x * float(sizes.m_framebufferWidth) / height,
                                       (device.y * float(sizes.m_framebufferHeight) + 1.0f) / height),
                             sizes);
    }

    void ExpectRayThrough(int eye, const glm::vec3& point) const
    {
        EXPECT_EQ(m_laser->GetOrigin(), m_eyes[eye]);
        const glm::vec3 toPoint = point - m_laser->GetOrigin();
        EXPECT_NEAR(glm::length(m_laser->GetDirection()), 1.0f, 1e-5f);
        EXPECT_GT(glm::dot(toPoint, m_laser->GetDirection()), 0.0f);
        EXPECT_NEAR(glm::length(glm::cross(toPoint, m_laser->GetDirection())), 0.0f, 2e-4f) << "off the ray";
    }

    std::unique_ptr<Core> m_core;
    std::shared_ptr<MirrorDevice> m_device;
    TestSupport::RecordingDeviceChoice m_choice;
    std::unique_ptr<MonitorLaser> m_laser;
    glm::vec3 m_eyes[2] = {glm::vec3(0.0f, -2.0f, 1.0f), glm::vec3(0.064f, -2.0f, 1.0f)};
    glm::mat4 m_views[2];
    glm::mat4 m_projections[2];
};
} // namespace

TEST_F(MonitorLaserTest, TheRayPassesThroughWhatLiesUnderTheMouse)
{
    EXPECT_EQ(m_laser->GetOrigin(), glm::vec3(0.0f)) << "no ray before the first move";
    EXPECT_EQ(m_laser->GetDirection(), glm::vec3(0.0f));

    enum Layout
    {
        Whole,      // the eye fills the window
        LeftHalf,   // side by side: the left half shows eye 0
        RightHalf,  // and the right half eye 1
        UpperHalf,  // the in-VR screen's mirror: the eye's picture is stretched to twice the window's height
    };
    struct Case
    {
        const char* what;
        int state;
        bool sideBySide;
        int eye;
        Layout layout;
    };
    const Case cases[] = {
        {"desktop", 0, false, 0, Whole},
        {"choosing a device", 1, false, 0, Whole},
        {"anaglyph window: eye 1", 4, false, 1, Whole},
        {"headset mirror", 3, false, 0, UpperHalf},
        {"spatial display", 5, false, 0, UpperHalf},
        {"side by side, left", 3, true, 0, LeftHalf},
        {"side by side, right", 3, true, 1, RightHalf},
        {"side by side beats the anaglyph eye", 4, true, 0, LeftHalf},
    };
    const glm::vec3 targets[] = {{0.0f, 1.0f, 1.0f}, {-0.4f, 1.5f, 1.3f}, {0.3f, 0.5f, 0.8f}};
    for (const Case& c : cases)
    {
        m_choice.state = c.state;
        m_device->sideBySide = c.sideBySide;
        for (const glm::vec3& target : targets)
        {
            SCOPED_TRACE(::testing::Message() << c.what << ", target " << target.x << " " << target.y << " "
                                              << target.z);
            glm::vec2 device = InEye(c.eye, target);
            switch (c.layout)
            {
            case Whole: break;
            case LeftHalf: device.x = (device.x - 1.0f) / 2.0f; break;
            case RightHalf: device.x = (device.x + 1.0f) / 2.0f; break;
            case UpperHalf: device.y *= 2.0f; break;
            }
            MoveTo(device);
            ExpectRayThrough(c.eye, target);
        }
    }
}

// The first headset's mirror keeps its lens warp: a point 0.5 right of eye 0's warp centre (0.33, 0.37) on the
// mirror is the point 0.5 / (1 + 0.55 r^2 - 0.25 r^4) = 0.5 / 1.121875 right of it in the eye. Eye 1's centre is
// (-0.33, 0.37), and the centre itself stays.
TEST_F(MonitorLaserTest, TheFirstHeadsetsLensWarpIsUndone)
{
    m_choice.state = 2;
    struct Case
    {
        int eye;
        glm::vec2 onMirror; // device coordinates of the eye's picture on the mirror
        glm::vec2 inEye;
    };
    const Case cases[] = {
        {0, {0.83f, 0.37f}, {0.33f + 0.5f / 1.121875f, 0.37f}},
        {0, {0.33f, 0.37f}, {0.33f, 0.37f}},
        {0, {0.33f, -0.13f}, {0.33f, 0.37f - 0.5f / 1.121875f}},
        {1, {0.17f, 0.37f}, {-0.33f + 0.5f / 1.121875f, 0.37f}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "eye " << c.eye << " mirror " << c.onMirror.x << " " << c.onMirror.y);
        m_device->sideBySide = c.eye == 1;
        // A world point seen at c.inEye, half way into the depth range.
        const glm::mat4 unproject = glm::inverse(m_projections[c.eye] * m_views[c.eye]);
        const glm::vec4 world = unproject * glm::vec4(c.inEye, 0.5f, 1.0f);
        glm::vec2 device(c.onMirror.x, c.onMirror.y * 2.0f); // this headset's mirror is stretched like Upper
        if (c.eye == 1)
            device = glm::vec2((c.onMirror.x + 1.0f) / 2.0f, c.onMirror.y);
        MoveTo(device);
        ExpectRayThrough(c.eye, glm::vec3(world) / world.w);
    }
}
