// Interactive objects (what counts as inside, what a transform does to them) and the object scene (groups,
// removal order, and which object FindNearest picks, through the k-d tree of the plot's points and the scan of
// every other group).

#include <memory>
#include <random>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "SceneObjects/InteractiveObject/InteractiveObject.h"
#include "SceneObjects/InteractiveObject/ObjectScene.h"
#include "Support/LogCapture.h"

namespace
{
std::shared_ptr<InteractivePoint> PointAt(const glm::vec3& position, float radius = 0.1f, int priority = 0)
{
    auto point = std::make_shared<InteractivePoint>();
    point->SetPositionAndRotation(position, glm::mat4(1.0f));
    point->SetRadius(radius);
    point->m_priority = priority;
    return point;
}

std::shared_ptr<InteractiveCuboid> BoxAt(const glm::vec3& corner, const glm::vec3& size, int priority = 0)
{
    auto box = std::make_shared<InteractiveCuboid>();
    box->SetPositionAndRotation(corner, glm::mat4(1.0f));
    box->SetSize(size);
    box->m_priority = priority;
    return box;
}

void ExpectMatrixNear(const glm::mat4& actual, const glm::mat4& expected)
{
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            EXPECT_NEAR(actual[c][r], expected[c][r], 1e-5f) << "element [" << c << "][" << r << "]";
}
} // namespace

TEST(InteractiveObject, PointsAndBoxesSayWhatIsInside)
{
    struct Case
    {
        const char* what;
        glm::vec3 point;
        float tolerance;
        bool inside;
    };
    // A point of radius 0.25 at (1, 0, 0) (values exact in binary, so the boundary is exact).
    const Case pointCases[] = {
        {"centre", {1, 0, 0}, 0.0f, true},
        {"just within the radius", {1.24f, 0, 0}, 0.0f, true},
        {"at the radius", {1.25f, 0, 0}, 0.0f, false},
        {"tolerance plus radius away", {1.0f, 0.75f, 0}, 0.5f, false},
        {"within tolerance plus radius", {1.0f, 0, 0.74f}, 0.5f, true},
    };
    const auto point = PointAt({1, 0, 0}, 0.25f);
    for (const Case& c : pointCases)
        EXPECT_EQ(point->IsPointInside(c.point, c.tolerance), c.inside) << "point: " << c.what;
    point->m_enabled = false;
    EXPECT_FALSE(point->IsPointInside({1, 0, 0}, 1.0f)) << "a disabled point is never inside";

    // A unit box from the origin; then the same box turned a quarter about z and scaled by 2 from (5, 0, 0): it
    // spans x 3 .. 5, y 0 .. 2, z 0 .. 2 in the world.
    const Case boxCases[] = {
        {"centre", {0.5f, 0.5f, 0.5f}, 0.0f, true},
        {"0.04 beyond a face", {1.04f, 0.5f, 0.5f}, 0.0f, true},
        {"0.06 beyond a face", {1.06f, 0.5f, 0.5f}, 0.0f, false},
        {"0.06 beyond with tolerance 0.02", {1.06f, 0.5f, 0.5f}, 0.02f, true},
        {"beyond a corner", {1.04f, 1.04f, 1.04f}, 0.0f, false},
        {"below the corner", {0.5f, 0.5f, -0.04f}, 0.0f, true},
    };
    const auto box = BoxAt({0, 0, 0}, {1, 1, 1});
    for (const Case& c : boxCases)
        EXPECT_EQ(box->IsPointInside(c.point, c.tolerance), c.inside) << "box: " << c.what;
    box->m_enabled = false;
    EXPECT_TRUE(box->IsPointInside({0.5f, 0.5f, 0.5f}, 0.0f)) << "a box answers by its shape alone";

    auto turned = BoxAt({5, 0, 0}, {1, 1, 1});
    turned->SetPositionAndRotation({5, 0, 0}, glm::rotate(glm::mat4(1.0f), glm::radians(90.0f), glm::vec3(0, 0, 1)));
    turned->SetScale(2.0f);
    EXPECT_TRUE(turned->IsPointInside({4.0f, 1.0f, 1.0f}, 0.0f));
    EXPECT_TRUE(turned->IsPointInside({3.1f, 1.9f, 1.9f}, 0.0f));
    EXPECT_FALSE(turned->IsPointInside({5.5f, 1.0f, 1.0f}, 0.0f));
    // 0.08 beyond the scaled face is 0.04 in the box's own units.
    EXPECT_TRUE(turned->IsPointInside({4.0f, 2.08f, 1.0f}, 0.0f));
    EXPECT_FALSE(turned->IsPointInside({4.0f, 2.12f, 1.0f}, 0.0f));
}

TEST(InteractiveObject, TransformsRoundTripAndDualFormsReportMoves)
{
    const glm::mat4 rigid = glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 3)) *
                            glm::rotate(glm::mat4(1.0f), glm::radians(30.0f), glm::normalize(glm::vec3(1, 1, 0)));
    InteractiveCuboid box;
    box.SetTransform(rigid * glm::scale(glm::mat4(1.0f), glm::vec3(3.0f)));
    EXPECT_NEAR(box.GetScale(), 3.0f, 1e-5f);
    EXPECT_NEAR(box.m_rotation[3][3], 1.0f, 0.0f);
    ExpectMatrixNear(box.GetTransform(), rigid * glm::scale(glm::mat4(1.0f), glm::vec3(3.0f)));
    box.SetTransform(glm::scale(glm::mat4(1.0f), glm::vec3(1.0f, 2.0f, 6.0f)));
    EXPECT_NEAR(box.GetScale(), 3.0f, 1e-5f) << "the mean of the axis lengths";

    InteractivePoint point;
    point.SetTransform(rigid);
    EXPECT_EQ(point.m_position, glm::vec3(1, 2, 3));
    EXPECT_EQ(point.m_rotation[3], glm::vec4(0, 0, 0, 1));
    ExpectMatrixNear(point.GetTransform(), rigid);

    EXPECT_FALSE(point.IsScalable());
    EXPECT_TRUE(point.IsMovable());
    EXPECT_FALSE(InteractiveFixedPoint().IsMovable());
    EXPECT_TRUE(box.IsScalable());

    int changes = 0;
    InteractivePointDualTransformation dualPoint(7);
    dualPoint.m_changeCallback = [&changes] { ++changes; };
    InteractiveCuboidDualTransformation dualBox;
    dualBox.m_changeCallback = [&changes] { ++changes; };
    dualPoint.SetTransform(rigid);
    dualBox.SetTransform(rigid);
    EXPECT_EQ(changes, 2);
    dualPoint.SetPositionAndRotation(glm::vec3(0.0f), glm::mat4(1.0f));
    EXPECT_EQ(changes, 2) << "placing the object is not a move";
    EXPECT_EQ(dualPoint.GetIndex(), 7);
    InteractiveCuboidDualTransformation()
        .SetTransform(rigid); // without a change callback

    TestSupport::LogCapture log;
    glm::mat4 broken(1.0f);
    broken[3][3] = 2.0f;
    point.SetPositionAndRotation(glm::vec3(0.0f), broken);
    EXPECT_TRUE(log.Contains("RotationMatrix[3].w is not equal to 1.0")) << log.Text();
    EXPECT_EQ(point.m_rotation[3][3], 2.0f) << "reported and kept";
    dualPoint.SetSecondRotation(broken);
    EXPECT_TRUE(log.Contains("rotationMatrix[3][3] is not 1.f")) << log.Text();
}

TEST(ObjectScene, GroupsAddRemoveAndClear)
{
    ObjectScene scene;
    const auto a = PointAt({0, 0, 0}), b = PointAt({1, 0, 0}), c = PointAt({2, 0, 0});
    scene.AddObject(a, "Default");
    scene.AddObject(a, "Default");
    scene.AddObject(a, "Other");
    EXPECT_EQ(scene.GetGroup("Default").size(), 1u);
    EXPECT_TRUE(scene.Contains(a, "Other"));
    scene.AddObjects({b, b}, "Other");
    EXPECT_EQ(scene.GetGroup("Other"), (ObjectScene::ObjectList{a, b, b})) << "no duplicate test";

    scene.AddObject(b, "Default");
    scene.AddObject(c, "Default");
    EXPECT_TRUE(scene.RemoveObject(a, "Default"));
    EXPECT_EQ(scene.GetGroup("Default"), (ObjectScene::ObjectList{c, b})) << "the last fills the gap";
    EXPECT_FALSE(scene.RemoveObject(a, "Default"));
    EXPECT_FALSE(scene.RemoveObject(a, "Nowhere"));

    scene.SetGroupEnabled("Other", false);
    EXPECT_FALSE(a->m_enabled);
    EXPECT_TRUE(c->m_enabled);
    scene.ClearGroup("Other");
    EXPECT_TRUE(scene.GetGroup("Other").empty());
    scene.ClearGroup("Absent");
    scene.SetGroupEnabled("Absent", true);

    // Objects the scene alone holds stay through the per-frame upkeep.
    std::weak_ptr<InteractiveObject> only;
    {
        auto lone = PointAt({9, 9, 9});
        only = lone;
        scene.AddObject(lone, "Default");
    }
    scene.CollectGarbage();
    EXPECT_FALSE(only.expired());
    EXPECT_EQ(scene.GetGroup("Default").size(), 3u);
}

TEST(ObjectScene, FindNearestPrefersTheNearerThenTheHigherPriority)
{
    struct Case
    {
        const char* what;
        std::vector<std::shared_ptr<InteractiveObject>> objects; // in visiting order
        int expected;                                            // index into objects, -1 for none
    };
    const glm::vec3 p(0.5f, 0.5f, 0.5f);
    auto disabled = BoxAt({0, 0, 0}, {1, 1, 1});
    disabled->m_enabled = false;
    const Case cases[] = {
        {"nothing at all", {}, -1},
        {"nothing holds the point", {PointAt({5, 5, 5})}, -1},
        {"the nearer of two boxes", {BoxAt({0, 0, 0}, {2, 2, 2}), BoxAt({0.2f, 0.2f, 0.2f}, {1, 1, 1})}, 1},
        {"at equal distance the first stays", {BoxAt({0, 0, 0}, {1, 1, 1}), BoxAt({0, 0, 0}, {1, 1, 1})}, 0},
        {"a farther object of higher priority", {BoxAt({0.4f, 0.4f, 0.4f}, {1, 1, 1}), BoxAt({0, 0, 0}, {1, 1, 1}, 1)}, 1},
        {"a nearer object of lower priority", {BoxAt({0, 0, 0}, {1, 1, 1}, 1), BoxAt({0.4f, 0.4f, 0.4f}, {1, 1, 1})}, 1},
        {"a farther object after a higher priority", {BoxAt({0.4f, 0.4f, 0.4f}, {1, 1, 1}, 1), BoxAt({0, 0, 0}, {1, 1, 1})}, 0},
        {"a disabled box is skipped", {disabled, PointAt(p + glm::vec3(0.05f, 0, 0))}, 1},
    };
    for (const Case& c : cases)
    {
        ObjectScene scene;
        // One group keeps the visiting order; the scan order of several groups is the map's.
        for (const auto& object : c.objects)
            scene.AddObject(object, "Default");
        const std::shared_ptr<InteractiveObject> found = scene.FindNearest(p, 0.0f);
        if (c.expected < 0)
            EXPECT_EQ(found, nullptr) << c.what;
        else
            EXPECT_EQ(found, c.objects[size_t(c.expected)]) << c.what;
    }
    ObjectScene empty;
    EXPECT_EQ(empty.FindNearest(p, 1.0f), nullptr);
    EXPECT_TRUE(empty.GetGroup("MVD").empty());
}

// The plot's points live in their own space, here scaled by 4 into the world and moved by (10, 0, 0): a point
// at plot position q stands at 4 q + (10, 0, 0), and its radius (0.1) is a distance in the world.
TEST(ObjectScene, PlotPointsAreFoundThroughTheSceneMatrix)
{
    ObjectScene scene;
    const glm::mat4 toWorld =
        glm::translate(glm::mat4(1.0f), glm::vec3(10, 0, 0)) * glm::scale(glm::mat4(1.0f), glm::vec3(4.0f));
    scene.SetSceneMatrix(toWorld);
    ObjectScene::ObjectList points;
    for (int i = 0; i < 5; ++i)
        points.push_back(PointAt(glm::vec3(float(i), 0, 0), 0.1f, 1));
    scene.AddObjects(points, "MVD");

    EXPECT_EQ(scene.FindNearest({18.05f, 0, 0}, 0.0f), points[2]);
    EXPECT_EQ(scene.FindNearest({14.0f, 0.09f, 0}, 0.0f), points[1]);
    EXPECT_EQ(scene.FindNearest({18.0f, 0.15f, 0}, 0.0f), nullptr) << "outside the radius";
    EXPECT_EQ(scene.FindNearest({18.0f, 0.15f, 0}, 5.0f), nullptr) << "the tolerance plays no part";

    // The plot point lies 0.05 from the query: an ordinary object nearer than that replaces it, a farther one
    // of the same priority does not.
    auto nearer = PointAt({18.06f, 0, 0}, 0.1f, 0);
    scene.AddObject(nearer, "Default");
    EXPECT_EQ(scene.FindNearest({18.05f, 0, 0}, 0.0f), nearer);
    EXPECT_TRUE(scene.RemoveObject(nearer, "Default"));
    auto farther = PointAt({18.2f, 0, 0}, 0.3f, 1);
    scene.AddObject(farther, "Default");
    EXPECT_EQ(scene.FindNearest({18.05f, 0, 0}, 0.0f), points[2]);

    // Emptied, the plot is not searched until it is filled again.
    scene.ClearGroup("MVD");
    EXPECT_EQ(scene.FindNearest({18.05f, 0, 0}, 0.0f), farther);
    const auto again = PointAt({2, 0, 0}, 0.1f, 1);
    scene.AddObjects({again}, "MVD");
    EXPECT_EQ(scene.FindNearest({18.05f, 0, 0}, 0.0f), again);
}

// The tree answers as a scan of every plot point would, also after points leave the plot one by one (each
// removal moves the last point into the gap, which a tree built earlier would not know).
TEST(ObjectScene, TheTreeAgreesWithAScanOfThePlot)
{
    std::mt19937 random(54);
    std::uniform_real_distribution<float> coordinate(-1.0f, 1.0f);
    ObjectScene scene;
    ObjectScene::ObjectList points;
    for (int i = 0; i < 2000; ++i)
        points.push_back(PointAt({coordinate(random), coordinate(random), coordinate(random)}, 0.05f));
    scene.AddObjects(points, "MVD");
    for (int i = 0; i < 300; ++i)
        ASSERT_TRUE(scene.RemoveObject(points[size_t(i) * 3], "MVD"));
    const ObjectScene::ObjectList remaining = scene.GetGroup("MVD");

    int hits = 0;
    for (int query = 0; query < 500; ++query)
    {
        const glm::vec3 at(coordinate(random), coordinate(random), coordinate(random));
        std::shared_ptr<InteractiveObject> nearest;
        float best = 0.05f * 0.05f;
        for (const auto& point : remaining)
        {
            const glm::vec3 d = point->m_position - at;
            if (glm::dot(d, d) < best)
            {
                best = glm::dot(d, d);
                nearest = point;
            }
        }
        hits += nearest != nullptr;
        EXPECT_EQ(scene.FindNearest(at, 0.0f), nearest) << "query " << query;
    }
    EXPECT_GT(hits, 20) << "the queries should meet points";
}
