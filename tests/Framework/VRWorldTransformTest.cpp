#include "Framework/VRWorldTransform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/constants.hpp>

namespace
{
constexpr float k_tolerance = 1e-5f;

void ExpectNear(const glm::vec3& actual, const glm::vec3& expected)
{
    EXPECT_NEAR(actual.x, expected.x, k_tolerance);
    EXPECT_NEAR(actual.y, expected.y, k_tolerance);
    EXPECT_NEAR(actual.z, expected.z, k_tolerance);
}

void ExpectNear(const glm::mat4& actual, const glm::mat4& expected)
{
    for (int column = 0; column < 4; ++column)
        for (int row = 0; row < 4; ++row)
            EXPECT_NEAR(actual[column][row], expected[column][row], k_tolerance) << "column " << column << " row " << row;
}

// The direction the turn maps the data x axis to: (cos angle, sin angle, 0).
glm::vec3 TurnedXAxis(const QV::VRWorldTransform& transform)
{
    return transform.TransformPoint({1, 0, 0}) - transform.TransformPoint({0, 0, 0});
}

TEST(VRWorldTransformTest, ShiftWithoutTurn)
{
    QV::VRWorldTransform transform;
    transform.SetPosition({1, 2, 3});
    EXPECT_EQ(transform.TransformPoint({1, 0, 0}), glm::vec3(2, 2, 3));
    EXPECT_EQ(transform.InverseTransformPoint({2, 2, 3}), glm::vec3(1, 0, 0));
}

TEST(VRWorldTransformTest, TurnAboutZThenShift)
{
    QV::VRWorldTransform transform;
    transform.SetAngle(glm::half_pi<float>());
    ExpectNear(transform.TransformPoint({1, 0, 0}), {0, 1, 0});

    transform.SetPosition({1, 2, 3});
    const glm::vec3 data(0.5f, -2.0f, 4.0f);
    const glm::vec3 room = transform.TransformPoint(data);
    ExpectNear(room, glm::vec3(3.0f, 2.5f, 7.0f));
    ExpectNear(transform.InverseTransformPoint(room), data);
}

TEST(VRWorldTransformTest, AngleIsStoredUnreduced)
{
    QV::VRWorldTransform reduced;
    reduced.SetAngle(0.5f);
    QV::VRWorldTransform unreduced;
    unreduced.SetAngle(0.5f + 2.0f * glm::pi<float>());
    ExpectNear(unreduced.TransformPoint({1, 0, 0}), reduced.TransformPoint({1, 0, 0}));

    // The animation starts from the stored angle, so an unreduced angle still takes the short way.
    unreduced.AnimateAngleTo(0.5f);
    unreduced.Update(0.05f);
    ExpectNear(TurnedXAxis(unreduced), TurnedXAxis(reduced));
}

TEST(VRWorldTransformTest, MatrixOperations)
{
    QV::VRWorldTransform transform;
    const float angle = 0.7f;
    transform.SetAngle(angle);
    transform.SetPosition({1, 2, 3});
    const glm::mat4 turn = glm::rotate(glm::mat4(1.0f), angle, glm::vec3(0, 0, 1));
    const glm::mat4 rotation = glm::rotate(glm::mat4(1.0f), 0.3f, glm::vec3(1, 0, 0));
    transform.SetRotation(rotation);
    EXPECT_EQ(transform.GetRotation(), rotation);

    // No translation in the matrix: the position is added only to points.
    ExpectNear(transform.GetMatrix(), turn * rotation);
    const glm::mat4 m = glm::translate(glm::mat4(1.0f), glm::vec3(4, 5, 6)) * rotation;
    ExpectNear(transform.InverseTransformMatrix(m), glm::inverse(turn) * m);

    const glm::vec3 p(1, 1, 0);
    const glm::mat4 model = transform.TransformModelMatrix(m, p);
    ExpectNear(model, glm::translate(glm::mat4(1.0f), transform.TransformPoint(p)) * turn * m);
    ExpectNear(glm::vec3(model[3]), transform.TransformPoint(p) + glm::vec3(turn * glm::vec4(4, 5, 6, 0)));

    ExpectNear(MultiplyMat4(turn, m), turn * m);
}

TEST(VRWorldTransformTest, EyeAndStoredPointsAreMappedLikePoints)
{
    QV::VRWorldTransform transform;
    transform.SetAngle(glm::half_pi<float>());
    transform.SetPosition({10, 0, 0});
    transform.SetEyePoint({1, 0, 0});
    transform.SetStoredPoint({0, 1, 2});
    EXPECT_EQ(transform.GetEyePoint(), glm::vec3(1, 0, 0));
    ExpectNear(transform.TransformEyePoint(), {10, 1, 0});
    ExpectNear(transform.TransformStoredPoint(), {9, 0, 2});
}

TEST(VRWorldTransformTest, PositionAnimationTakes100Ms)
{
    QV::VRWorldTransform transform;
    transform.AnimateTo({10, 0, 0});
    transform.Update(0.05f);
    ExpectNear(transform.GetPosition(), {5, 0, 0});
    transform.Update(0.05f);
    ExpectNear(transform.GetPosition(), {10, 0, 0});
    transform.Update(0.05f);
    ExpectNear(transform.GetPosition(), {10, 0, 0});

    // The third update ended it: later updates leave a new position alone.
    transform.SetPosition({1, 1, 1});
    transform.Update(0.05f);
    EXPECT_EQ(transform.GetPosition(), glm::vec3(1, 1, 1));
}

TEST(VRWorldTransformTest, UpdateCountsWholeMilliseconds)
{
    QV::VRWorldTransform transform;
    transform.AnimateTo({100, 0, 0});
    transform.Update(0.0167f);
    ExpectNear(transform.GetPosition(), {16, 0, 0});
    transform.Update(0.0009f);
    ExpectNear(transform.GetPosition(), {16, 0, 0});
}

TEST(VRWorldTransformTest, StopAnimationKeepsTheCurrentPlace)
{
    QV::VRWorldTransform transform;
    transform.AnimateTo({10, 0, 0});
    transform.AnimateAngleTo(1.0f);
    transform.Update(0.03f);
    const glm::vec3 axis = TurnedXAxis(transform);
    transform.StopAnimation();
    transform.Update(0.05f);
    ExpectNear(transform.GetPosition(), {3, 0, 0});
    ExpectNear(TurnedXAxis(transform), axis);
}

TEST(VRWorldTransformTest, AngleAnimationTakesTheShortWayAcrossPi)
{
    QV::VRWorldTransform transform;
    transform.SetAngle(-3.0f);
    transform.AnimateAngleTo(3.0f);
    transform.Update(0.05f);
    // Halfway between -3 and 3 the short way is pi (x axis turned to -x), not 0.
    ExpectNear(TurnedXAxis(transform), {-1, 0, 0});
    transform.Update(0.05f);
    ExpectNear(TurnedXAxis(transform), {std::cos(3.0f), std::sin(3.0f), 0});
}

TEST(VRWorldTransformTest, AngleAnimationEndsInRangeMinusPiToPi)
{
    QV::VRWorldTransform transform;
    transform.AnimateAngleTo(5.0f);
    transform.Update(0.2f);
    // 5 rad is reached as 5 - 2 pi; matrix and inverse are rebuilt together.
    ExpectNear(TurnedXAxis(transform), {std::cos(5.0f), std::sin(5.0f), 0});
    ExpectNear(transform.InverseTransformPoint(transform.TransformPoint({0.3f, -0.4f, 2})), {0.3f, -0.4f, 2});
    // A further animation to the same target starts from 5 - 2 pi and stays there.
    transform.AnimateAngleTo(5.0f);
    transform.Update(0.05f);
    ExpectNear(TurnedXAxis(transform), {std::cos(5.0f), std::sin(5.0f), 0});
}

TEST(VRWorldTransformTest, BothAnimationsShareTheTimer)
{
    QV::VRWorldTransform transform;
    transform.AnimateTo({10, 0, 0});
    transform.Update(0.06f);
    ExpectNear(transform.GetPosition(), {6, 0, 0});

    // Starting the angle animation restarts the timer: the position animation starts over from (0, 0, 0).
    transform.AnimateAngleTo(glm::half_pi<float>());
    transform.Update(0.04f);
    ExpectNear(transform.GetPosition(), {4, 0, 0});

    // Passing 100 ms ends the position animation and brings the angle to its target in the same update.
    transform.Update(0.08f);
    ExpectNear(transform.GetPosition(), {10, 0, 0});
    ExpectNear(TurnedXAxis(transform), {0, 1, 0});

    // The angle animation ends on the next update; after that a new angle stays.
    transform.Update(0.01f);
    transform.SetAngle(0.0f);
    transform.Update(0.01f);
    ExpectNear(TurnedXAxis(transform), {1, 0, 0});
}

TEST(VRWorldTransformTest, TimerSurvivesLongIdlePeriods)
{
    QV::VRWorldTransform transform;
    for (int i = 0; i < 40; ++i)
        transform.Update(1.0e8f);
    transform.Update(std::numeric_limits<float>::quiet_NaN());
    transform.AnimateTo({10, 0, 0});
    transform.Update(0.05f);
    ExpectNear(transform.GetPosition(), {5, 0, 0});
}
}  // namespace
