// What a device inherits from the interface when it overrides only the required operations.

#include <gtest/gtest.h>

#include "Render/VR/DeviceTestSupport.h"

namespace
{

class MinimalDevice final : public TestSupport::StubDevice
{
public:
    void BlitEyeToWindow(int32_t eye) override { blits.push_back(eye); }

    std::vector<int32_t> blits;
};

TEST(DeviceInterfaceTest, DefaultsOfTheOptionalOperations)
{
    MinimalDevice device;
    // The multisampled copy forwards to the plain one, the factor dropped.
    device.BlitEyeToWindowMultisample(1, 16);
    EXPECT_EQ(device.blits, std::vector<int32_t>{1});
    EXPECT_EQ(device.GetTrackingSpace(), 1);
    EXPECT_FALSE(device.IsMultisampled());
    device.SetSplitEyeDisplay(true);
    EXPECT_FALSE(device.GetSplitEyeDisplay());
    EXPECT_EQ(device.GetControllerModel(true), "");
    EXPECT_FALSE(device.IsHeadsetWorn());
    EXPECT_FALSE(device.GetHeadsetFlag());
    EXPECT_FALSE(device.GetPreviousHeadsetFlag());
    EXPECT_TRUE(device.HasButtonA());
    EXPECT_FLOAT_EQ(device.GetEyeSeparation(), 0.032f);
    EXPECT_EQ(device.GetCurrentEye(), 0);
    device.SetCurrentEye(1);
    EXPECT_EQ(device.GetCurrentEye(), 1);
    EXPECT_EQ(device.GetDisplayPanelHeight(), 0.0f);
    EXPECT_EQ(device.GetDisplayPanelDepth(), 0.0f);
    EXPECT_EQ(device.GetDisplayPanelWidth(), 0.0f);
    EXPECT_EQ(device.GetDisplayResolution(), glm::ivec2(0));
}

} // namespace
