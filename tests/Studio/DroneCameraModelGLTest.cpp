// The studio camera's model as the presenter sees it through the simulated OpenVR-style headset: switched on a
// metre ahead of the head, the camera stands in the middle of both eyes with its lens towards the viewer; moved
// to within 0.4 of the head it is gone from the eyes in the frame after. The eyes are written to
// <build>/pictures/studio_camera_model_*.png.

#include <unistd.h>

#include <utility>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "App/AppTestSupport.h"
#include "App/Core.h"
#include "App/ExecutionDriver.h"
#include "App/tsApplication.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "DeviceSelector/VRSelector.h"
#include "Platform/OpenVRRuntime.h"
#include "Platform/VRRuntimes.h"
#include "Render/Scene/QVCamera.h"
#include "Render/Scene/QVSceneNode.h"
#include "Framework/VRWorldTransform.h"
#include "Studio/DroneCamera.h"
#include "Support/SimulatedHeadsetEyes.h"

// Helpers of their own name: the folder's test files share unity batches.
namespace DroneCameraModelGLTestLocal
{
namespace fs = boost::filesystem;

constexpr int k_eyeSize = 128;
constexpr float k_tan = 0.5f;

// An eye's picture (GL's rows, bottom first) and how many of the pixels round its middle show the lens's blue.
struct Eye
{
    std::vector<unsigned char> rgba;
    int lens = 0;
};

Eye CountLens(std::vector<unsigned char> rgba)
{
    Eye eye;
    eye.rgba = std::move(rgba);
    if (eye.rgba.empty())
        return eye;
    for (int y = k_eyeSize / 2 - 8; y < k_eyeSize / 2 + 8; ++y)
        for (int x = k_eyeSize / 2 - 8; x < k_eyeSize / 2 + 8; ++x)
        {
            const unsigned char* p = &eye.rgba[(size_t(y) * k_eyeSize + x) * 4];
            eye.lens += p[2] > 120 && p[2] > p[0] + 60;
        }
    return eye;
}

void WriteEye(const std::string& name, const Eye& eye)
{
    TestSupport::WriteEyePng(name, k_eyeSize, eye.rgba);
}

class DroneCameraModelGLTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        AppTest::UsePrivateHome("DroneCameraModelGLTest");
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
                m_runtime = runtime.get();
                return runtime;
            });
    }
    void TearDown() override { Platform::VRRuntimes::SetOpenVRMaker({}); }

    // The two eyes the runtime was handed last.
    std::pair<Eye, Eye> LastEyes() const
    {
        auto [left, right] = TestSupport::LastEyes(*m_runtime, k_eyeSize);
        return {CountLens(std::move(left)), CountLens(std::move(right))};
    }

    Platform::SimulatedOpenVRRuntime* m_runtime = nullptr;
};

TEST_F(DroneCameraModelGLTest, ThePresenterSeesTheCameraUntilStandingAtIt)
{
    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false, false), 0);
    driver.BringForeground();
    ConfigManager::SetIntVariable("skyboxID", -2);
    ConfigManager::SetIntVariable("greenScreenColorARGB", int(0xFF000000u));
    ConfigManager::SetBoolVariable("renderScaleBar", false);
    ConfigManager::SetBoolVariable("MSAA", false);
    Core* core = driver.GetApp()->GetCore();
    DroneCamera* studio = core->GetDroneCamera();
    ASSERT_NE(studio->GetNode(), nullptr) << "the model is part of the application's data";
    ASSERT_TRUE(core->GetVRSelector()->TrySetState(VRSelector::OpenVR));
    ASSERT_NE(m_runtime, nullptr);
    driver.Update();

    const glm::vec3 head = core->GetVRWorldTransform()->TransformStoredPoint();
    const glm::vec3 ahead = glm::normalize(core->GetCamera()->GetDirection());
    studio->SetDronePosition(head + ahead);
    studio->SetDroneEnabled(true);
    driver.Update();
    driver.Update();
    EXPECT_TRUE(studio->GetIsModelVisible());
    EXPECT_TRUE(studio->GetNode()->m_visible);
    const auto [left, right] = LastEyes();
    WriteEye("studio_camera_model_left.png", left);
    WriteEye("studio_camera_model_right.png", right);
    // The lens, 0.06 wide a metre away, covers about (0.06 x 128)^2 = 59 pixels of an eye 128 pixels across the
    // tangent 0.5 either side.
    EXPECT_GT(left.lens, 40) << "the lens faces the viewer in the middle of the left eye";
    EXPECT_LT(left.lens, 100);
    EXPECT_GT(right.lens, 40) << "and of the right eye";
    EXPECT_LT(right.lens, 100);

    // At 0.3 from the head the viewer stands at the camera: the next frame hides it.
    studio->SetDronePosition(head + 0.3f * ahead);
    driver.Update();
    driver.Update();
    EXPECT_FALSE(studio->GetIsModelVisible());
    const auto [nearLeft, nearRight] = LastEyes();
    WriteEye("studio_camera_model_near.png", nearLeft);
    EXPECT_EQ(nearLeft.lens, 0);
    EXPECT_EQ(nearRight.lens, 0);
    core->GetVRSelector()->TrySetState(0);
}
} // namespace DroneCameraModelGLTestLocal
