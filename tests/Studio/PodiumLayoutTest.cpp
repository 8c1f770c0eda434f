// Where the presenter's desk stands and where its buttons sit: the arc's points round the centre 0.6 behind the
// base point, the heading that holds within 60 degrees of the gaze and eases beyond, and the offset a dragged
// handle gives.

#include <cmath>

#include <glm/glm.hpp>
#include <gtest/gtest.h>

#include "Studio/PodiumLayout.h"

namespace
{
// Compares each axis on its own, so a failure shows which component is off; a NaN component fails
// too, as it is near nothing.
void ExpectNear(const glm::vec3& actual, const glm::vec3& expected, const char* what)
{
    EXPECT_NEAR(actual.x, expected.x, 1e-5f) << what;
    EXPECT_NEAR(actual.y, expected.y, 1e-5f) << what;
    EXPECT_NEAR(actual.z, expected.z, 1e-5f) << what;
}

TEST(PodiumLayoutTest, ArcPointsLieOnCirclesBehindTheBaseWithNinetyDegreesAhead)
{
    // A desk facing +x: right is -y, up +z.
    const glm::vec3 forward(1, 0, 0);
    const glm::vec3 right = glm::normalize(glm::cross(forward, glm::vec3(0, 0, 1)));
    // With right (0, -1, 0) and forward (1, 0, 0), the cross product in this order gives +z;
    // swapped, it would point down.
    const glm::mat4 frame = PodiumLayout::Frame(right, forward, glm::vec3(0.0f));
    ExpectNear(glm::vec3(frame[2]), glm::vec3(0, 0, 1), "up is right x forward");
    const glm::vec3 base(2, 3, 1);
    // One sine and cosine serve both slanted cases: sin 130 equals sin 50 and cos 130 is -cos 50,
    // so only the sideways term changes sign.
    const float s50 = std::sin(glm::radians(50.0f)), c50 = std::cos(glm::radians(50.0f));
    const struct
    {
        // The distance counts from the centre, not from the base: 0.5 ends at -0.6 + 0.5 = -0.1
        // along forward, 0.7 at +0.1.
        float angle, distance, height;
        glm::vec3 expected;
        const char* what;
    } cases[] = {
        {90, 0.5f, 0, base + glm::vec3(-0.1f, 0, 0), "straight ahead, 0.5 from the centre 0.6 behind"},
        {90, 0.7f, 0.05f, base + glm::vec3(0.1f, 0, 0.05f), "ahead of the base, raised"},
        {0, 0.6f, 0, base + glm::vec3(-0.6f, -0.6f, 0), "0 degrees: along right"},
        {180, 0.6f, 0, base + glm::vec3(-0.6f, 0.6f, 0), "180 degrees: to the left"},
        {50, 0.6f, 0, base + glm::vec3(-0.6f + 0.6f * s50, -0.6f * c50, 0), "below 90: to the right"},
        {130, 0.6f, 0.15f, base + glm::vec3(-0.6f + 0.6f * s50, 0.6f * c50, 0.15f), "above 90: to the left"},
    };
    for (const auto& c : cases)
        ExpectNear(PodiumLayout::ArcPoint(frame, base, c.angle, c.distance, c.height), c.expected, c.what);
}

TEST(PodiumLayoutTest, TheDeskFacesTheGazeAtOnceThenTurnsOnlyBeyondSixtyDegrees)
{
    const glm::vec3 ahead(0, 1, 0);
    // Unit headings turned from +y towards -x, so turned(90) is (-1, 0, 0).
    const auto turned = [](float degrees)
    { return glm::vec3(-std::sin(glm::radians(degrees)), std::cos(glm::radians(degrees)), 0.0f); };
    // A zero heading means none is set yet; easing by 0.016 would not reach the gaze in one call.
    ExpectNear(PodiumLayout::TurnTowards(glm::vec3(0.0f), ahead, 0.016f), ahead, "never turned: the gaze at once");
    ExpectNear(PodiumLayout::TurnTowards(ahead, turned(30), 0.5f), ahead, "30 degrees: kept");
    ExpectNear(PodiumLayout::TurnTowards(ahead, turned(59.5f), 0.5f), ahead, "just within 60: kept");
    const glm::vec3 gaze = turned(90);
    const glm::vec3 eased = PodiumLayout::TurnTowards(ahead, gaze, 0.25f);
    // The sum is (-0.25, 0.75, 0), about (-0.316, 0.949, 0) at unit length. Its dot with the gaze,
    // 0.316, lies between 0 and cos 60 = 0.5, so the desk has turned but is still beyond the
    // limit.
    ExpectNear(eased, glm::normalize(ahead + (gaze - ahead) * 0.25f), "90 degrees: eased by the fraction dt");
    EXPECT_GT(glm::dot(eased, gaze), 0.0f);
    EXPECT_LT(glm::dot(eased, gaze), std::cos(glm::radians(60.0f)));
    // Here ahead + (-2 * ahead) * 0.5 is the zero vector, which has no direction to normalise.
    ExpectNear(PodiumLayout::TurnTowards(ahead, -ahead, 0.5f), ahead, "half way onto the back: no NaN, kept");
    ExpectNear(PodiumLayout::TurnTowards(ahead, -ahead, 1.0f), -ahead, "a whole step lands on the gaze");
    ExpectNear(PodiumLayout::TurnTowards(ahead, PodiumLayout::FlatGaze(glm::vec3(0, 0, -1)), 1.0f), ahead,
               "a view straight down has no gaze: kept");
    // Dropping z leaves (3, 4) of length 5, hence 0.6 and 0.8.
    ExpectNear(PodiumLayout::FlatGaze(glm::vec3(3, 4, 12)), glm::vec3(0.6f, 0.8f, 0), "the gaze is laid flat");
}

TEST(PodiumLayoutTest, AHandleBelowAndBehindTheHeadGivesANegativeHeightAndNoDistance)
{
    const glm::vec3 head(1, 1, 1.6f), gaze(0, 1, 0);
    // Handle minus head is (0.2, -0.3, -0.4): -0.3 along the gaze is held at 0, while the height
    // keeps its sign.
    const glm::vec2 behind = PodiumLayout::OffsetOfHandle(glm::vec3(1.2f, 0.7f, 1.2f), head, gaze);
    EXPECT_FLOAT_EQ(behind.x, 0.0f);
    EXPECT_NEAR(behind.y, -0.4f, 1e-6f);
    const glm::vec2 ahead = PodiumLayout::OffsetOfHandle(glm::vec3(1.3f, 1.5f, 1.9f), head, gaze);
    EXPECT_NEAR(ahead.x, 0.5f, 1e-6f) << "only the part along the gaze counts";
    EXPECT_NEAR(ahead.y, 0.3f, 1e-6f);
}
} // namespace
