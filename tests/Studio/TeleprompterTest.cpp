// The teleprompter's plane as it turns to the viewer, and its controls without a teleprompter.

#include <cmath>
#include <vector>

#include <glm/glm.hpp>
#include <gtest/gtest.h>

#include "App/AppTestSupport.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Studio/Teleprompter.h"
#include "Studio/TeleprompterControls.h"

namespace
{
// The corners are P - U - R, P - U + R and P + U - R: a plane 4/3 wide and `heightScale` high, centred on P, whose
// face points at the head and whose up axis has no sideways lean.
TEST(TeleprompterPlane, FacesTheHeadFromEveryDirection)
{
    struct Case
    {
        glm::vec3 position, head;
        float heightScale;
    };
    const std::vector<Case> cases = {
        {{0.0f, 0.0f, 0.0f}, {0.0f, -2.0f, 0.0f}, 1.0f},
        {{1.0f, 1.5f, -1.0f}, {0.2f, 0.0f, 1.7f}, 1.0f},
        {{0.0f, 0.0f, 0.0f}, {3.0f, 4.0f, -1.0f}, 2.5f},
        // Straight above: the horizontal side is undefined, the panel must still be whole.
        {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 2.0f}, 1.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "head " << c.head.x << " " << c.head.y << " " << c.head.z);
        const std::vector<glm::vec3> corners = Teleprompter::PlaneCorners(c.position, c.head, c.heightScale);
        ASSERT_EQ(corners.size(), 3u);
        for (const glm::vec3& corner : corners)
            ASSERT_TRUE(std::isfinite(corner.x) && std::isfinite(corner.y) && std::isfinite(corner.z));
        const glm::vec3 across = corners[1] - corners[0];
        const glm::vec3 up = corners[2] - corners[0];
        EXPECT_NEAR(glm::length(across), 4.0f / 3.0f, 1e-5f);
        EXPECT_NEAR(glm::length(up), c.heightScale, 1e-5f);
        EXPECT_NEAR(glm::dot(across, up), 0.0f, 1e-5f);
        const glm::vec3 centre = corners[0] + 0.5f * across + 0.5f * up;
        EXPECT_NEAR(glm::distance(centre, c.position), 0.0f, 1e-5f);
        const glm::vec3 towardsHead = glm::normalize(c.head - c.position);
        EXPECT_NEAR(std::fabs(glm::dot(glm::normalize(glm::cross(across, up)), towardsHead)), 1.0f, 1e-5f);
        EXPECT_NEAR(across.z, 0.0f, 1e-5f) << "the text's lines stay level";
    }
}

// The limit over the text's length: a text no longer than the window cannot scroll at all.
TEST(TeleprompterPlane, ScrollLimitGrowsWithTheText)
{
    EXPECT_LT(Teleprompter::ScrollLimit(0.0f), 0.0f);
    EXPECT_LT(Teleprompter::ScrollLimit(300.0f), 0.0f);
    EXPECT_NEAR(Teleprompter::ScrollLimit(400.0f), 0.1419669f, 1e-5f);
    EXPECT_NEAR(Teleprompter::ScrollLimit(1000.0f) - Teleprompter::ScrollLimit(500.0f), 2.4966404f, 1e-5f);
}

TEST(TeleprompterControlsWithout, AnswersEmptyAndIgnoresSetters)
{
    TeleprompterControls controls(nullptr);
    EXPECT_FALSE(controls.HasTeleprompter());
    controls.SetTeleprompterVisible(true);
    controls.SetShowFullScript(true);
    controls.SetScript("intro");
    controls.ReloadScript();
    controls.SetTeleprompterPosition(glm::vec3(1.0f));
    controls.SetTeleprompterScrollSpeed(0.5f);
    EXPECT_FALSE(controls.GetTeleprompterVisible());
    EXPECT_FALSE(controls.GetShowFullScript());
    EXPECT_TRUE(controls.GetScriptNames().empty());
    EXPECT_EQ(controls.GetCurrentScriptName(), "");
}

// An engine without graphics never initialises its teleprompter: the director's calls reach it all the same and
// must neither touch GL nor fail; its place is still kept.
TEST(TeleprompterWithoutGraphics, TakesEveryCallAndKeepsItsPlace)
{
    AppTest::UsePrivateHome("TeleprompterWithoutGraphics");
    const glm::vec3 place(0.5f, 1.0f, -1.5f);
    {
        Teleprompter prompter(nullptr);
        prompter.SetIsVisible(true);
        prompter.SetShowFullScript(true);
        prompter.SetScript("intro");
        prompter.ReloadScript();
        prompter.SetText("A line.\nAnother.");
        prompter.ToggleAutoScroll();
        prompter.PreDrawGUI();
        prompter.Update(0.1f);
        EXPECT_EQ(prompter.GetCurrentScriptName(), "intro");
        EXPECT_EQ(prompter.GetTexture(), nullptr);
        EXPECT_EQ(prompter.GetScrollOffset(), 0.0f);
        EXPECT_TRUE(prompter.GetScriptNames().empty());
        prompter.SetPosition(place);
    }
    EXPECT_EQ(ConfigManager::GetVec3Variable("teleprompterPosition"), place);
}
} // namespace
