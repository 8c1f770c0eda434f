// The render budget is the configured "volumeCacheBudgetMB" where it is positive and the default otherwise, and
// that default is the one the shipped defaults file writes on a first start.

#include "Framework/ConfigSettings/RenderBudget.h"

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "Framework/ConfigSettings/ConfigManager.h"

namespace
{

class RenderBudgetTest : public ::testing::Test
{
protected:
    void SetUp() override { saved = ConfigManager::GetIntVariable(RenderBudget::k_volumeCacheBudgetMB); }
    void TearDown() override { ConfigManager::SetIntVariable(RenderBudget::k_volumeCacheBudgetMB, saved); }

    int saved = 0;
};

} // namespace

TEST_F(RenderBudgetTest, APositiveSettingIsTakenAndAnyOtherGivesTheDefault)
{
    const struct
    {
        int configured;
        int expected;
    } cases[] = {{64, 64}, {1, 1}, {4096, 4096}, {0, RenderBudget::k_defaultMB}, {-5, RenderBudget::k_defaultMB}};
    for (const auto& c : cases)
    {
        ConfigManager::SetIntVariable("volumeCacheBudgetMB", c.configured);
        EXPECT_EQ(RenderBudget::VolumeCacheBudgetMB(), c.expected) << "configured " << c.configured;
    }
}

TEST_F(RenderBudgetTest, TheDefaultIsTheShippedOne)
{
    pugi::xml_document defaults;
    ASSERT_TRUE(defaults.load_file(TS_SOURCE_DIR "/data/DefaultVarConfig.xml"));
    const pugi::xml_node entry =
        defaults.child("config").find_child_by_attribute("int", "name", RenderBudget::k_volumeCacheBudgetMB);
    ASSERT_TRUE(entry) << "the defaults file names the setting as the engine reads it";
    EXPECT_EQ(entry.attribute("value").as_int(), RenderBudget::k_defaultMB);
}
