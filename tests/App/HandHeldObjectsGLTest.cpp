// The tablet and the wristwatch in the simulated headset: the application's frame places the watch at the wrist
// controller's pose and draws it at 10:42, and draws the open tablet in front of the head with two lines of
// text on its screen; the eye the runtime gets shows both.

#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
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
#include "Platform/Clock.h"
#include "Platform/OpenVRRuntime.h"
#include "Platform/VRRuntimes.h"
#include "Render/Scene/QVCamera.h"
#include "Framework/VRWorldTransform.h"
#include "Interface/VirtualDisplay/Tablet.h"
#include "Interface/VirtualDisplay/Wristwatch.h"

namespace
{
constexpr int k_eye = 384;

class HandHeldObjectsGLTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        AppTest::UsePrivateHome("HandHeldObjectsGLTest");
        ASSERT_EQ(::chdir(TS_BINARY_DIR), 0);
    }
    void SetUp() override
    {
        AppTest::RequireDisplay();
        if (IsSkipped() || HasFatalFailure())
            return;
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        Platform::SetManualClockSource(&m_clock);
        m_clock.SetWallOrigin(10 * 3600 + 42 * 60);
        Platform::VRRuntimes::SetOpenVRMaker(
            [this]
            {
                auto runtime = std::make_unique<Platform::SimulatedOpenVRRuntime>();
                runtime->targetWidth = runtime->targetHeight = k_eye;
                runtime->projection = {{{-0.6f, 0.6f, -0.6f, 0.6f}, {-0.6f, 0.6f, -0.6f, 0.6f}}};
                // The left hand held up in front of the face, its watch side turned to the eyes.
                runtime->devices[1].pose = m_wrist;
                // The controllers announce themselves, so that the device hands them to the tool chain.
                for (int32_t device : {1, 2})
                    runtime->events.push_back({Platform::OpenVR::k_deviceActivated, device, 0});
                m_runtime = runtime.get();
                return runtime;
            });
    }
    void TearDown() override
    {
        Platform::VRRuntimes::SetOpenVRMaker({});
        Platform::SetManualClockSource(nullptr);
    }

    Platform::ManualClockSource m_clock;
    Platform::OpenVR::Pose m_wrist = Platform::SimulatedOpenVRRuntime::Translation(0.0f, 1.6f, -0.3f);
    Platform::SimulatedOpenVRRuntime* m_runtime = nullptr;
};

TEST_F(HandHeldObjectsGLTest, TabletAndWatchInTheHeadset)
{
    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false, false), 0);
    driver.BringForeground();
    ConfigManager::SetIntVariable("skyboxID", -2);
    ConfigManager::SetIntVariable("greenScreenColorARGB", int(0xFF000000u));
    ConfigManager::SetBoolVariable("MSAA", false);
    ConfigManager::SetBoolVariable("isPrimaryWristHand", false);
    Core* core = driver.GetApp()->GetCore();
    ASSERT_TRUE(core->GetVRSelector()->TrySetState(VRSelector::OpenVR));
    ASSERT_NE(m_runtime, nullptr);
    driver.Update();
    driver.Update();

    // The tablet 0.7 m ahead of the head, its screen facing it, on the histogram tab with two lines of text.
    QV::Camera* camera = core->GetCamera();
    const glm::vec3 eye = camera->GetPosition(), ahead = glm::normalize(camera->GetDirection());
    const glm::vec3 up = glm::normalize(glm::vec3(core->GetVRWorldTransform()->GetMatrix()[1]));
    const glm::vec3 right = glm::normalize(glm::cross(ahead, up));
    const float s = 1.0f;
    const glm::vec3 corner = eye + 0.7f * ahead - s * (0.23f * right + 0.16f * up) + 0.08f * up + 0.06f * right;
    Tablet* tablet = core->GetTablet();
    tablet->SetTransform(glm::mat4(glm::vec4(s * right, 0), glm::vec4(s * ahead, 0), glm::vec4(s * up, 0),
                                   glm::vec4(corner, 1)));
    tablet->SetOpen(true);
    tablet->SetAverageIntensities({12.345678, 98.765, std::nullopt, std::nullopt},
                                  glm::mat4(glm::vec4(1, 0.3f, 0.3f, 1), glm::vec4(0.3f, 1, 0.3f, 1), glm::vec4(1),
                                            glm::vec4(1)));
    for (int frame = 0; frame < 3; ++frame)
        driver.Update();

    ASSERT_GE(m_runtime->submissions.size(), 2u);
    const uint32_t texture = m_runtime->submissions[m_runtime->submissions.size() - 2].texture;
    std::vector<unsigned char> rgba(size_t(k_eye) * k_eye * 4);
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    if (const char* folder = std::getenv("TS_TEST_PICTURES"))
    {
        stbi_flip_vertically_on_write(1);
        stbi_write_png((std::string(folder) + "/TabletAndWatch.png").c_str(), k_eye, k_eye, 4, rgba.data(), k_eye * 4);
        stbi_flip_vertically_on_write(0);
    }
    // The watch's lit segments (pale cyan) and the tablet's text (the two channel colours) are in the picture.
    int cyan = 0, reddish = 0, greenish = 0;
    for (size_t i = 0; i < rgba.size(); i += 4)
    {
        const int r = rgba[i], g = rgba[i + 1], b = rgba[i + 2];
        cyan += r > 140 && r < 230 && g > 200 && b > 200;
        reddish += r > 180 && g < 140 && b < 140;
        greenish += g > 180 && r < 140 && b < 140;
    }
    EXPECT_GT(cyan, 20);
    EXPECT_GT(reddish, 5);
    EXPECT_GT(greenish, 5);
}
} // namespace
