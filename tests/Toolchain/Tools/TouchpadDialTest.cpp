// The touchpad dials: thumb circles turn a selection over a fixed number of items, with wrap or stops at the
// ends, braking near the centre, settling into the middle of an item when the thumb lifts, one pulse and one
// callback per item change, and the page flip of the dual dial.

#include <cmath>
#include <memory>

#include <glm/gtc/constants.hpp>
#include <gtest/gtest.h>

#include "Support/ScriptedController.h"
#include "Toolchain/TouchpadDial.h"

namespace
{
constexpr float k_pi = glm::pi<float>();

TEST(TouchpadDialTest, TheValueSnapsIntoTheItemRangeWrappingOrStoppingAtTheEnds)
{
    struct Case
    {
        float value;
        bool wrap;
        float expected;
        int32_t item;
    };
    const float step = 2.0f * k_pi / 8.0f;
    const Case cases[] = {
        {-0.1f, true, 2.0f * k_pi - 0.1f, 7},
        {-0.1f, false, 0.0f, 0},
        {2.0f * k_pi + 0.1f, true, 0.1f, 0},
        {2.0f * k_pi + 0.1f, false, 7.0f * step, 7},
        {2.5f * step, true, 2.5f * step, 2},
    };
    for (const Case& test : cases)
    {
        TouchpadDial dial;
        dial.itemCount = 8;
        dial.wrap = test.wrap;
        dial.value = test.value;
        dial.thumbActive = true; // no settling
        auto controller = std::make_shared<TestSupport::ScriptedController>();
        TouchpadDial::Update(dial, controller, 0.01f);
        EXPECT_NEAR(dial.value, test.expected, 1e-5f) << test.value << " wrap " << test.wrap;
        EXPECT_EQ(dial.currentItem, test.item) << test.value << " wrap " << test.wrap;
    }
}

TEST(TouchpadDialTest, ThumbCirclesTurnTheDialAndCrossingAnItemPulsesAndCallsBackOnce)
{
    TouchpadDial dial;
    dial.itemCount = 8;
    dial.wrap = true;
    dial.thumbActive = true;
    int changes = 0;
    dial.itemChanged = [&changes] { ++changes; };
    auto controller = std::make_shared<TestSupport::ScriptedController>();

    // The thumb lands at angle 0, then moves counter-clockwise in steps of 0.2 rad.
    controller->SetAxis(0, glm::vec2(0.8f, 0.0f));
    TouchpadDial::Update(dial, controller, 0.1f);
    EXPECT_FALSE(changes);
    float angle = 0.0f;
    for (int i = 0; i < 5; ++i)
    {
        angle += 0.2f;
        controller->SetAxis(0, 0.8f * glm::vec2(std::cos(angle), std::sin(angle)));
        TouchpadDial::Update(dial, controller, 0.1f);
        EXPECT_TRUE(dial.moved);
        EXPECT_NEAR(dial.delta, std::asin(std::sin(0.2f)) * 0.4f, 1e-5f);
    }
    EXPECT_NEAR(dial.value, 5 * 0.2f * 0.4f, 1e-4f); // 0.4 rad: still item 0 of 8 (0.785 rad each)
    EXPECT_EQ(changes, 0);
    for (int i = 0; i < 5; ++i)
    {
        angle += 0.2f;
        controller->SetAxis(0, 0.8f * glm::vec2(std::cos(angle), std::sin(angle)));
        TouchpadDial::Update(dial, controller, 0.1f);
    }
    EXPECT_EQ(dial.currentItem, 1);
    EXPECT_EQ(changes, 1);
    ASSERT_EQ(controller->GetPulses().size(), 1u);
    EXPECT_EQ(controller->GetPulses()[0].strength, 0.5f);

    // Without a controller nothing is read and nothing pulses.
    dial.value = 3.0f * 2.0f * k_pi / 8.0f;
    TouchpadDial::Update(dial, nullptr, 0.1f);
    EXPECT_EQ(dial.currentItem, 1);
}

TEST(TouchpadDialTest, NearTheCentreTheDialBrakesAndWithTheThumbOffItSettlesAndCoasts)
{
    auto controller = std::make_shared<TestSupport::ScriptedController>();
    TouchpadDial dial;
    dial.itemCount = 8;
    dial.thumbActive = true;
    dial.velocity = 1.0f;
    controller->SetAxis(0, glm::vec2(0.2f, 0.0f));
    const float before = dial.value;
    TouchpadDial::Update(dial, controller, 0.1f);
    EXPECT_FLOAT_EQ(dial.velocity, 0.9f);
    EXPECT_EQ(dial.value, before);
    EXPECT_EQ(dial.lastDirection, glm::vec2(1.0f, 0.0f));
    controller->SetAxis(0, glm::vec2(0.005f, 0.0f));
    TouchpadDial::Update(dial, controller, 0.1f);
    EXPECT_FLOAT_EQ(dial.velocity, 0.9f) << "a centred thumb changes nothing";

    // Thumb off at 0.3 of an item: the value rises 2 * dt per update until the fraction reaches 0.49.
    const float step = 2.0f * k_pi / 8.0f;
    TouchpadDial settling;
    settling.itemCount = 8;
    settling.value = 0.3f * step;
    TouchpadDial::Update(settling, controller, 0.01f);
    EXPECT_NEAR(settling.value, 0.3f * step + 0.02f, 1e-6f);
    for (int i = 0; i < 100; ++i)
        TouchpadDial::Update(settling, controller, 0.01f);
    EXPECT_NEAR(settling.value / step, 0.5f, 0.03f);

    // With inertia the velocity decays by 0.99 per update and carries the value.
    TouchpadDial coasting;
    coasting.itemCount = 8;
    coasting.inertia = true;
    coasting.velocity = 2.0f;
    coasting.value = 0.5f * step;
    TouchpadDial::Update(coasting, controller, 0.01f);
    EXPECT_FLOAT_EQ(coasting.velocity, 1.98f);
}

TEST(TouchpadDialTest, AZeroTimeStepLeavesTheVelocityFinite)
{
    auto controller = std::make_shared<TestSupport::ScriptedController>();
    TouchpadDial dial;
    dial.itemCount = 4;
    dial.thumbActive = true;
    dial.lastDirection = glm::vec2(1.0f, 0.0f);
    controller->SetAxis(0, glm::vec2(0.0f, 0.9f));
    TouchpadDial::Update(dial, controller, 0.0f);
    EXPECT_TRUE(dial.moved);
    EXPECT_TRUE(std::isfinite(dial.velocity));
    EXPECT_TRUE(std::isfinite(dial.value));
    dial.itemCount = 0;
    TouchpadDial::Update(dial, controller, 0.1f);
    EXPECT_TRUE(std::isfinite(dial.value));
}

TEST(TouchpadDialTest, ADualDialFlipsToItsRequestedPageWhenTheAngleCrossesAQuarterTurn)
{
    auto controller = std::make_shared<TestSupport::ScriptedController>();
    TouchpadDualDial dial;
    dial.itemCounts[0] = 4;
    dial.itemCounts[1] = 6;
    dial.thumbActive = true;
    dial.requestedPage = 1;
    int flippedAt = 0;
    for (int update = 1; update <= 40 && !flippedAt; ++update)
    {
        TouchpadDualDial::Update(dial, controller, 0.01f);
        if (dial.page == 1)
            flippedAt = update;
    }
    EXPECT_EQ(flippedAt, 16);
    for (int update = 0; update < 20; ++update)
        TouchpadDualDial::Update(dial, controller, 0.01f);
    EXPECT_FLOAT_EQ(dial.flipAngle, k_pi);

    // The thumb now turns dial 1 only; both dials pick their items.
    dial.lastDirection = glm::vec2(1.0f, 0.0f);
    controller->SetAxis(0, glm::vec2(std::cos(1.0f), std::sin(1.0f)));
    TouchpadDualDial::Update(dial, controller, 0.1f);
    EXPECT_EQ(dial.values[0], 0.0f);
    EXPECT_NEAR(dial.values[1], std::asin(std::sin(1.0f)) * 0.4f, 1e-5f);

    dial.requestedPage = 2;
    for (int update = 0; update < 40; ++update)
        TouchpadDualDial::Update(dial, controller, 0.01f);
    EXPECT_EQ(dial.page, 2) << "an even request flips back";
    EXPECT_EQ(dial.flipAngle, 0.0f);
}

} // namespace
