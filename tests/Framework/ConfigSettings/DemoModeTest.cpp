// The stores demo mode leaves out say so: once per kind of data while demo mode stays on, again after it is
// switched on anew, never while it is off, and nothing without a notice installed.

#include "Framework/ConfigSettings/DemoMode.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "Framework/ConfigSettings/ConfigManager.h"

namespace
{
class DemoModeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ConfigManager::SetBoolVariable("demoMode", false);
        DemoMode::ResetNotices();
        DemoMode::SetNotice([this](const std::string& text) { told.push_back(text); });
    }
    void TearDown() override
    {
        DemoMode::SetNotice(nullptr);
        ConfigManager::SetBoolVariable("demoMode", false);
    }

    std::vector<std::string> told;
};
} // namespace

TEST_F(DemoModeTest, EachKindIsToldOnceWhileDemoModeIsOn)
{
    EXPECT_FALSE(DemoMode::RefusesStoring("mask"));
    EXPECT_TRUE(told.empty()) << "off: the store goes ahead and nothing is said";

    ConfigManager::SetBoolVariable("demoMode", true);
    EXPECT_TRUE(DemoMode::RefusesStoring("mask"));
    EXPECT_TRUE(DemoMode::RefusesStoring("mask"));
    EXPECT_TRUE(DemoMode::RefusesStoring("counting points"));
    EXPECT_EQ(told, (std::vector<std::string>{"Demo mode keeps the mask from being stored.",
                                              "Demo mode keeps the counting points from being stored."}));

    // Switched on again: told anew.
    DemoMode::ResetNotices();
    EXPECT_TRUE(DemoMode::RefusesStoring("mask"));
    EXPECT_EQ(told.size(), 3u);

    // Without a notice the refusal stands and nothing is shown.
    DemoMode::SetNotice(nullptr);
    DemoMode::ResetNotices();
    EXPECT_TRUE(DemoMode::RefusesStoring("labels"));
    EXPECT_EQ(told.size(), 3u);
}

// Stores run on workers too: many threads refusing the same kind tell it once.
TEST_F(DemoModeTest, RefusalsOnSeveralThreadsTellOnce)
{
    ConfigManager::SetBoolVariable("demoMode", true);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([] {
            for (int j = 0; j < 200; ++j)
                EXPECT_TRUE(DemoMode::RefusesStoring("mask"));
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(told, std::vector<std::string>{"Demo mode keeps the mask from being stored."});
}
