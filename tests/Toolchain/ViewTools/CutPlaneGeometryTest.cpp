// The cut-plane tool's arithmetic on its own: snapping normals to axes (ties and the zero vector), where a plane
// meets a box (the max corner taken, the min corner not), the outline's corner order and its fallback for planes
// that miss the box, and the cutting of the outline's edges into short pieces.

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "Toolchain/Components/CutPlaneTool/CutPlaneGeometry.h"

namespace
{
using namespace CutPlaneGeometry;

const glm::vec3 k_cutBoxMin(-1.0f, -2.0f, -3.0f);
const glm::vec3 k_cutBoxMax(1.0f, 2.0f, 3.0f);

TEST(CutPlaneGeometryTest, SnapToAxisKeepsTheEarlierAxisOnTiesAndSendsZeroToMinusX)
{
    struct Case
    {
        const char* name;
        glm::vec3 in;
        glm::vec3 out;
    };
    const Case cases[] = {
        {"zero vector", {0, 0, 0}, {-1, 0, 0}},
        {"x against y tie", {0.5f, 0.5f, 0.1f}, {1, 0, 0}},
        {"y against z tie, negative", {0.1f, -0.7f, 0.7f}, {0, -1, 0}},
        {"z largest", {0.2f, -0.3f, 0.9f}, {0, 0, 1}},
        {"negative x", {-0.9f, 0.3f, 0.2f}, {-1, 0, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SnapToAxis(c.in), c.out);
    }
}

TEST(CutPlaneGeometryTest, APlaneThroughTheMaxCornerGivesItThriceAndThroughTheMinCornerNotAtAll)
{
    const glm::vec3 n = glm::normalize(glm::vec3(1.0f, 1.0f, 1.0f));
    const std::vector<glm::vec3> atMax = IntersectPlaneWithBox(glm::vec4(n, -glm::dot(n, k_cutBoxMax)), k_cutBoxMin,
                                                               k_cutBoxMax);
    ASSERT_EQ(atMax.size(), 3u);
    for (const glm::vec3& p : atMax)
        EXPECT_LT(glm::length(p - k_cutBoxMax), 1e-5f);
    EXPECT_TRUE(IntersectPlaneWithBox(glm::vec4(n, -glm::dot(n, k_cutBoxMin)), k_cutBoxMin, k_cutBoxMax).empty());
    // The outline of the corner plane is that one point.
    EXPECT_EQ(OutlineCorners(glm::vec4(n, -glm::dot(n, k_cutBoxMax)), k_cutBoxMin, k_cutBoxMax, false).size(), 1u);
}

TEST(CutPlaneGeometryTest, APlaneAcrossXGoesRoundTheBoxInTheStatedOrder)
{
    const float c = 0.25f;
    const std::vector<glm::vec3> corners = OutlineCorners({1.0f, 0.0f, 0.0f, -c}, k_cutBoxMin, k_cutBoxMax, false);
    const std::vector<glm::vec3> expected = {{c, -2.0f, -3.0f}, {c, -2.0f, 3.0f}, {c, 2.0f, 3.0f}, {c, 2.0f, -3.0f}};
    EXPECT_EQ(corners, expected);
    // Every consecutive pair turns the same way about the normal: a simple polygon, not a bow tie.
    for (size_t k = 0; k < corners.size(); ++k)
    {
        const glm::vec3 a = corners[k], b = corners[(k + 1) % 4], d = corners[(k + 2) % 4];
        EXPECT_LT(glm::dot(glm::vec3(1, 0, 0), glm::cross(b - a, d - b)), 0.0f) << k;
    }
}

TEST(CutPlaneGeometryTest, PlanesThatMissTheBoxFallBackToTheNearestFaceOnlyWhenSnappedOrBehind)
{
    struct Case
    {
        const char* name;
        glm::vec4 plane;
        bool snapped;
        float faceX;   // the x of the four corners drawn; NaN for nothing drawn
    };
    const float none = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"empty slot", {0, 0, 0, 0}, true, none},
        {"beyond +x, snapped", {1, 0, 0, -5}, true, 1.0f},
        {"beyond +x, d < 0", {1, 0, 0, -5}, false, 1.0f},
        {"beyond -x, d >= 0, not snapped", {1, 0, 0, 5}, false, none},
        {"beyond -x, snapped", {1, 0, 0, 5}, true, -1.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::vector<glm::vec3> corners = OutlineCorners(c.plane, k_cutBoxMin, k_cutBoxMax, c.snapped);
        if (std::isnan(c.faceX))
        {
            EXPECT_TRUE(corners.empty());
            continue;
        }
        ASSERT_EQ(corners.size(), 4u);
        for (const glm::vec3& p : corners)
            EXPECT_EQ(p.x, c.faceX);
    }
}

TEST(CutPlaneGeometryTest, EdgesAreCutIntoStepsWithTheRestLast)
{
    const float f = 0.1f;
    // One edge of 2.5 steps out and the same back: three pieces each way, the last one half a step.
    const std::vector<Segment> there = OutlineSegments({{0, 0, 0}, {2.5f * f, 0, 0}}, f);
    ASSERT_EQ(there.size(), 6u);
    EXPECT_NEAR(there[2].from.x, 2.0f * f, 1e-6f);
    EXPECT_NEAR(there[2].to.x, 2.5f * f, 1e-6f);
    EXPECT_NEAR(there[3].from.x, 2.5f * f, 1e-6f);
    // A short edge is one piece; a repeated corner and a step that is not positive draw nothing.
    EXPECT_EQ(OutlineSegments({{0, 0, 0}, {0.5f * f, 0, 0}}, f).size(), 2u);
    EXPECT_TRUE(OutlineSegments({{1, 1, 1}}, f).empty());
    EXPECT_TRUE(OutlineSegments({{0, 0, 0}, {1, 0, 0}}, 0.0f).empty());
    EXPECT_TRUE(OutlineSegments({{0, 0, 0}, {1, 0, 0}}, -f).empty());
}

TEST(CutPlaneGeometryTest, TheSliceLabelNamesTheAxisPlaneAndCountsSlicesFromTheCorner)
{
    struct Case
    {
        const char* name;
        glm::vec3 p, snapped;
        glm::ivec3 voxels;
        glm::vec3 voxelSize;
        const char* label;
    };
    const glm::ivec3 n(64, 32, 17);
    const Case cases[] = {
        {"the centre across x", {0, 0, 0}, {1, 0, 0}, n, {1, 1, 1}, "YZ Slice 32"},
        {"a negative normal names the same plane", {0, 0, 0}, {0, -1, 0}, n, {1, 1, 1}, "XZ Slice 16"},
        {"across z, voxels of 0.5", {0, 0, -2.0f}, {0, 0, 1}, n, {1, 1, 0.5f}, "XY Slice 4"},
        {"halves round away from zero", {2.5f, 0, 0}, {1, 0, 0}, n, {1, 1, 1}, "YZ Slice 35"},
        {"odd count: the integer half", {0, 0, 0.4f}, {0, 0, 1}, n, {1, 1, 1}, "XY Slice 8"},
        {"beyond the far face: N, not N - 1", {100, 0, 0}, {1, 0, 0}, n, {1, 1, 1}, "YZ Slice 64"},
        {"before the near face: 0", {0, -100, 0}, {0, 1, 0}, n, {1, 1, 1}, "XZ Slice 0"},
        {"no axis", {0, 0, 0}, {0, 0, 0}, n, {1, 1, 1}, ""},
        {"no voxel size along the axis", {0, 0, 0}, {1, 0, 0}, n, {0, 1, 1}, ""},
        {"a point that is not a number", {std::nanf(""), 0, 0}, {1, 0, 0}, n, {1, 1, 1}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SliceLabel(c.p, c.snapped, c.voxels, c.voxelSize), c.label) << c.name;
}
} // namespace
