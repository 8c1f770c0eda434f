// The tool chain as a controller listener: which SetControllers calls it takes, the secondary flags it sets and
// the tool rebuilds it makes.

#include <gtest/gtest.h>

#include "QV/VR/DesktopController.h"
#include "Toolchain/Toolchain.h"

namespace
{

TEST(ToolchainTest, SetControllersKeepsTheHandsAndRebuildsOnlyOnAChange)
{
    Toolchain toolchain;
    std::list<QV::VR::IControllerPtr> list;
    auto right = std::make_shared<QV::DesktopController>(true);
    auto left = std::make_shared<QV::DesktopController>(false);
    right->m_secondary = true; // stale flags are corrected

    toolchain.SetControllers(&list, right, left);
    EXPECT_EQ(toolchain.GetPrimaryController(), right);
    EXPECT_EQ(toolchain.GetSecondaryController(), left);
    EXPECT_EQ(toolchain.GetControllerList(), &list);
    EXPECT_FALSE(right->m_secondary);
    EXPECT_TRUE(left->m_secondary);
    EXPECT_EQ(toolchain.GetRebuildCount(), 1);

    // The same pair again changes nothing.
    toolchain.SetControllers(&list, right, left);
    EXPECT_EQ(toolchain.GetRebuildCount(), 1);

    // Swapped hands are a change.
    toolchain.SetControllers(&list, left, right);
    EXPECT_TRUE(right->m_secondary);
    EXPECT_FALSE(left->m_secondary);
    EXPECT_EQ(toolchain.GetRebuildCount(), 2);

    // A device without controllers.
    toolchain.SetControllers(&list, nullptr, nullptr);
    EXPECT_EQ(toolchain.GetPrimaryController(), nullptr);
    EXPECT_EQ(toolchain.GetRebuildCount(), 3);

    toolchain.RebuildTools();
    EXPECT_EQ(toolchain.GetRebuildCount(), 4);
}

} // namespace
