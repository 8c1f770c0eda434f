// The pure parts of the octree: tree counts and boxes, block coordinates, the refinement rule, the frustum, the
// block selector's set-up, the renderer's state half and the free-memory fallback.

#include <gtest/gtest.h>

#include <array>
#include <glm/gtc/matrix_transform.hpp>

#include "Scene/BlockSelector/BlockSelector.h"
#include "VolumeRender/Octree/DenseVoxelRenderer.h"
#include "VolumeRender/Octree/Frustum.h"
#include "VolumeRender/Octree/OctreeBlockCoordinate.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "VolumeRender/Octree/VideoMemory.h"
#include "VolumeRender/Octree/OctreeTestSupport.h"

namespace
{

// A complete tree of height h has 1 + k + ... + k^h nodes: 1 + 4 + 16 = 21 for a quad tree of
// height 2, 1 + 8 + 64 = 73 for an octree. The count is 0 for a branching factor of 3, a negative
// height, or a sum too large for an int, as with 8^12.
TEST(OctreeArithmeticTest, NodeCountsAndLevels)
{
    struct Case
    {
        int k, h, nodes;
    };
    for (const Case& c : {Case{4, 2, 21}, Case{8, 2, 73}, Case{8, 0, 1}, Case{4, 0, 1}, Case{8, 6, 299593},
                          Case{8, 12, 0}, Case{3, 2, 0}, Case{8, -1, 0}})
        EXPECT_EQ(OctreeDriver::NodeCount(c.k, c.h), c.nodes) << c.k << " " << c.h;

    // Node ids run level by level from the root at 0, so for k = 8 level 1 is 1..8, level 2 is
    // 9..72 and 73 opens level 3. Both ends of a level are checked because an error of one would
    // show there first.
    EXPECT_EQ(OctreeDriver::NodeLevel(0, 8), 0);
    EXPECT_EQ(OctreeDriver::NodeLevel(1, 8), 1);
    EXPECT_EQ(OctreeDriver::NodeLevel(8, 8), 1);
    EXPECT_EQ(OctreeDriver::NodeLevel(9, 8), 2);
    EXPECT_EQ(OctreeDriver::NodeLevel(72, 8), 2);
    EXPECT_EQ(OctreeDriver::NodeLevel(73, 8), 3);
    EXPECT_EQ(OctreeDriver::NodeLevel(4, 4), 1);
    EXPECT_EQ(OctreeDriver::NodeLevel(5, 4), 2);
    EXPECT_EQ(OctreeDriver::NodeLevel(20, 4), 2);
}

TEST(OctreeArithmeticTest, ChildBoxesSplitAtTheCentreAndQuadTreesKeepZ)
{
    // The centre is (0, 2, 4). The bits of the child number choose the upper half per axis, x in
    // bit 0, y in bit 1, z in bit 2. Child 5 = 101b takes upper x, lower y, upper z; child 2 =
    // 010b takes upper y alone.
    const OctreeBox box{glm::vec3(-1.0f, 0.0f, 2.0f), glm::vec3(1.0f, 4.0f, 6.0f)};
    const OctreeBox c5 = OctreeDriver::GetChildBox(box, 5, 8);
    EXPECT_EQ(c5.min, glm::vec3(0.0f, 0.0f, 4.0f));
    EXPECT_EQ(c5.max, glm::vec3(1.0f, 2.0f, 6.0f));
    const OctreeBox c2 = OctreeDriver::GetChildBox(box, 2, 8);
    EXPECT_EQ(c2.min, glm::vec3(-1.0f, 2.0f, 2.0f));
    EXPECT_EQ(c2.max, glm::vec3(0.0f, 4.0f, 4.0f));
    for (int i = 0; i < 4; ++i)
    {
        const OctreeBox q = OctreeDriver::GetChildBox(box, i, 4);
        EXPECT_EQ(q.min.z, 2.0f);
        EXPECT_EQ(q.max.z, 6.0f);
    }
    // In a quad tree child 3 = 11b is upper in x and y, while z still starts at the parent's 2.
    EXPECT_EQ(OctreeDriver::GetChildBox(box, 3, 4).min, glm::vec3(0.0f, 2.0f, 2.0f));
}

TEST(OctreeArithmeticTest, BlockCoordinatesRoundTrip)
{
    // At level 1 each coordinate is a single bit, so the index is x + 2y + 4z = 1 + 0 + 4 = 5.
    // Adding the first id of the level, 1, turns the index within the level into the node id 6.
    OctreeBlockCoordinate a{1, 0, 1};
    EXPECT_EQ(a.ToLevelIndex(8, 1), 5);
    EXPECT_EQ(5 + OctreeBlockCoordinate::FirstNodeOfLevel(8, 1), 6);
    OctreeBlockCoordinate back = OctreeBlockCoordinate::FromNodeId(6, 8, 1);
    EXPECT_EQ(glm::ivec3(back.x, back.y, back.z), glm::ivec3(1, 0, 1));

    // With two levels the bits interleave from the top down: x = 11b and y = 10b give the digits 3
    // (x1, y1) and 1 (x1, y0), so 3 * 4 + 1 = 13. Level 2 of a quad tree starts at id 5, hence
    // node 18.
    OctreeBlockCoordinate b{3, 2, 0};
    EXPECT_EQ(b.ToLevelIndex(4, 2), 13);
    EXPECT_EQ(13 + OctreeBlockCoordinate::FirstNodeOfLevel(4, 2), 18);
    back = OctreeBlockCoordinate::FromNodeId(18, 4, 2);
    EXPECT_EQ(glm::ivec3(back.x, back.y, back.z), glm::ivec3(3, 2, 0));

    OctreeBlockCoordinate root;
    EXPECT_EQ(root.ToLevelIndex(8, 0), 0);
    back = OctreeBlockCoordinate::FromNodeId(0, 8, 0);
    EXPECT_EQ(glm::ivec3(back.x, back.y, back.z), glm::ivec3(0));

    // Every node of a level comes back to itself, and the ids agree with the tree's child numbering.
    for (int node = 9; node < 73; ++node)
    {
        OctreeBlockCoordinate c = OctreeBlockCoordinate::FromNodeId(node, 8, 2);
        ASSERT_EQ(c.ToLevelIndex(8, 2) + 9, node);
    }
    // The digit of the coarser level weighs more: digits 1, 0 give index 8 and id 17. That is the
    // first child of node 2, since the children of node n start at n * 8 + 1.
    OctreeBlockCoordinate parentFirst{2, 0, 0}; // level 2: x digit 1 at level 1, 0 at level 2
    EXPECT_EQ(parentFirst.ToLevelIndex(8, 2) + 9, 2 * 8 + 1);
    EXPECT_EQ(ipow(8, 0), 1);
    // 8^11 = 2^33 does not fit in 32 bits, so the power has to be computed in 64 bits.
    EXPECT_EQ(ipow(8, 11), int64_t(8589934592));
}

TEST(OctreeArithmeticTest, BlockSelectorStartsAtTheFinestLevelAndRefusesTooManyBits)
{
    ProjectIO::Project project;
    OctreeTest::MakeDelayed(project, 8, 2, 1, glm::ivec3(16), 0);
    BlockSelector selector(nullptr, nullptr, project);
    EXPECT_EQ(selector.GetResolutionLevel(), 2);
    // One bit per node of the finest level: 8^2 = 64 here, and 4^3 = 64 for the quad tree below.
    EXPECT_EQ(selector.GetBitCount(), 64u);
    EXPECT_EQ(selector.GetFlags(), std::make_pair(uint8_t(1), uint8_t(1)));
    EXPECT_FALSE(selector.GetHasSelection());

    ProjectIO::Project quad;
    OctreeTest::MakeDelayed(quad, 4, 3, 1, glm::ivec3(16), 0);
    EXPECT_EQ(BlockSelector(nullptr, nullptr, quad).GetBitCount(), 64u);

    // 8^11 bits would pass 2^31: the deepest level that fits (8^10 = 2^30) is used.
    EXPECT_EQ(BlockSelector::BitCount(8, 11), int64_t(1) << 33);
    EXPECT_EQ(BlockSelector::BitCount(8, 10), int64_t(1) << 30);
    // 8^40 = 2^120 is beyond 64 bits as well, so the test asks just that the result still compares
    // as too large and has not wrapped round to a small number. A negative level yields -1.
    EXPECT_EQ(BlockSelector::BitCount(8, 40) > BlockSelector::k_maxBits, true);
    EXPECT_EQ(BlockSelector::BitCount(8, -1), -1);

    // Without a project the selector falls back to level 0, whose one node needs one bit.
    EXPECT_EQ(BlockSelector(nullptr, nullptr).GetResolutionLevel(), 0);
    EXPECT_EQ(BlockSelector(nullptr, nullptr).GetBitCount(), 1u);
}

TEST(OctreeArithmeticTest, RendererCutPlaneRules)
{
    DenseVoxelRenderer dvr;
    // The list has ten entries from the start, so its size says nothing about how many planes are
    // in use; the count does.
    EXPECT_EQ(dvr.GetCutPlanes().size(), 10u);
    EXPECT_EQ(dvr.GetCutPlanes()[0], glm::vec4(0.0f, 0.0f, -1.0f, 1000000.0f));
    EXPECT_EQ(dvr.GetCutPlaneCount(), 0);

    // Setting a slot raises the count to slot + 1, here 3, even though slots 0 and 1 were not set.
    // Setting a lower slot afterwards leaves the count alone.
    dvr.SetCutPlane(2, glm::vec4(1.0f, 0.0f, 0.0f, 0.5f));
    EXPECT_EQ(dvr.GetCutPlaneCount(), 3);
    dvr.SetCutPlane(0, glm::vec4(0.0f, 1.0f, 0.0f, 0.0f));
    EXPECT_EQ(dvr.GetCutPlaneCount(), 3);
    dvr.SetCutPlane(1, glm::vec4(0.0f)); // a zero plane below the count lowers it by one
    EXPECT_EQ(dvr.GetCutPlaneCount(), 2);
    // Slots outside 0..9 are ignored: neither the list nor the count may change.
    const std::vector<glm::vec4> before = dvr.GetCutPlanes();
    dvr.SetCutPlane(10, glm::vec4(1.0f));
    dvr.SetCutPlane(-1, glm::vec4(1.0f));
    EXPECT_EQ(dvr.GetCutPlanes(), before);
    EXPECT_EQ(dvr.GetCutPlaneCount(), 2);
    // Clearing resets the count and leaves the entries as they were, so a reader of the list has
    // to respect the count.
    dvr.ClearCutPlanes();
    EXPECT_EQ(dvr.GetCutPlaneCount(), 0);
    EXPECT_EQ(dvr.GetCutPlanes(), before);
}

TEST(OctreeArithmeticTest, RendererStateHalf)
{
    DenseVoxelRenderer dvr;
    EXPECT_EQ(dvr.GetBlitBlendMode(), 4);
    EXPECT_TRUE(dvr.GetUseV2Preset());
    EXPECT_TRUE(dvr.GetShowMaskedVoxels() && dvr.GetShowInvisiblyMaskedVoxels() && dvr.GetShowUnmaskedVoxels() &&
                dvr.GetShowMaskColors());
    // What Init resets needs a GL context: DenseVoxelRendererGLTest.

    struct Case
    {
        glm::vec3 size;
        float scale;
    };
    // The scale follows the smallest side as 1 / side: 1 / 0.5 = 2 and 1 / 0.25 = 4. With a zero
    // or negative side it reads 1, not an infinite or negative number.
    for (const Case& c : {Case{{0.5f, 2.0f, 4.0f}, 2.0f}, Case{{1.0f, 1.0f, 1.0f}, 1.0f}, Case{{0.0f, 1.0f, 1.0f}, 1.0f},
                          Case{{-2.0f, 1.0f, 1.0f}, 1.0f}, Case{{4.0f, 8.0f, 0.25f}, 4.0f}})
    {
        dvr.SetVoxelScale(c.size);
        EXPECT_FLOAT_EQ(dvr.GetVoxelScale(), c.scale);
    }
    // The voxel size, unlike the scale, is kept as given, zero side included.
    dvr.SetVoxelSize(glm::vec3(0.0f, 2.0f, 3.0f));
    EXPECT_EQ(dvr.GetVoxelSize(), glm::vec3(0.0f, 2.0f, 3.0f));
    const glm::mat4 world = glm::translate(glm::mat4(1.0f), glm::vec3(1.0f, 2.0f, 3.0f));
    // The inverse comes first and the world matrix second. Both are mat4, so swapped arguments
    // would still compile; the translation makes the two differ and the checks below would catch
    // it.
    dvr.SetWorldTransforms(glm::inverse(world), world);
    EXPECT_EQ(dvr.GetWorldMatrix(), world);
    EXPECT_EQ(dvr.GetInverseWorldMatrix(), glm::inverse(world));
}

TEST(OctreeArithmeticTest, FrustumRejectsBoxesOutsideAPlane)
{
    // The eye is at z = 3 looking down -z. With 90 degrees the half width equals the depth, and
    // the near and far planes lie at z = 2.9 and z = -7.
    const glm::mat4 projection = glm::perspective(glm::radians(90.0f), 1.0f, 0.1f, 10.0f);
    const glm::mat4 view = glm::lookAt(glm::vec3(0.0f, 0.0f, 3.0f), glm::vec3(0.0f), glm::vec3(0.0f, 1.0f, 0.0f));
    const Frustum frustum(projection * view);
    EXPECT_TRUE(frustum.IntersectsBox({glm::vec3(-1.0f), glm::vec3(1.0f)}));
    // At z = 0.5 the depth is 2.5 and so is the half width, which puts the box's edge at x = 2
    // inside while x = 3 is outside. Partial overlap is enough.
    EXPECT_TRUE(frustum.IntersectsBox({glm::vec3(2.0f, -0.1f, 0.5f), glm::vec3(3.0f, 0.1f, 0.9f)})); // corner cut
    EXPECT_FALSE(frustum.IntersectsBox({glm::vec3(-1.0f, -1.0f, 3.5f), glm::vec3(1.0f, 1.0f, 4.0f)})); // behind
    // The depth is at most 3 here, so the view reaches no further than x = 3, and the box starts
    // at 5.
    EXPECT_FALSE(frustum.IntersectsBox({glm::vec3(5.0f, -1.0f, 0.0f), glm::vec3(6.0f, 1.0f, 1.0f)}));
    EXPECT_FALSE(frustum.IntersectsBox({glm::vec3(-1.0f, -1.0f, -9.0f), glm::vec3(1.0f, 1.0f, -8.0f)})); // far
    // A default frustum rejects nothing, which lets other tests switch culling off.
    EXPECT_TRUE(Frustum().IntersectsBox({glm::vec3(100.0f), glm::vec3(200.0f)}));
}

TEST(OctreeArithmeticTest, FrustumPlanesAndCornersOfTheIdentityAreTheClipCube)
{
    const Frustum frustum{glm::mat4(1.0f)};
    // The normals point inwards: the right plane (-1, 0, 0, 1) evaluates to 1 - x, positive for x
    // below 1. The comparison also fixes the order of the planes.
    const std::array<glm::vec4, 6> planes = {glm::vec4(-1, 0, 0, 1), glm::vec4(1, 0, 0, 1), glm::vec4(0, 1, 0, 1),
                                             glm::vec4(0, -1, 0, 1), glm::vec4(0, 0, -1, 1), glm::vec4(0, 0, 1, 1)};
    EXPECT_EQ(frustum.GetPlanes(), planes) << "right, left, bottom, top, far, near";
    // Each face goes lower left, lower right, upper right, upper left. The loop below relies on
    // this order when it compares corner i with corner i.
    const std::array<glm::vec3, 8> corners = {glm::vec3(-1, -1, 1),  glm::vec3(1, -1, 1),  glm::vec3(1, 1, 1),
                                              glm::vec3(-1, 1, 1),   glm::vec3(-1, -1, -1), glm::vec3(1, -1, -1),
                                              glm::vec3(1, 1, -1),   glm::vec3(-1, 1, -1)};
    EXPECT_EQ(frustum.GetCorners(), corners) << "the far face, then the near face";

    // Corners of a perspective view are where the clip cube's corners go back to.
    const glm::mat4 clip = glm::perspective(glm::radians(70.0f), 1.5f, 0.2f, 20.0f) *
                           glm::lookAt(glm::vec3(1.0f, 2.0f, 5.0f), glm::vec3(0.0f), glm::vec3(0.0f, 1.0f, 0.0f));
    const Frustum view(clip);
    for (int i = 0; i < 8; ++i)
    {
        // The division by w is needed before comparing, because the projection is a perspective
        // one.
        const glm::vec4 back = clip * glm::vec4(view.GetCorners()[i], 1.0f);
        EXPECT_NEAR(glm::length(glm::vec3(back) / back.w - corners[i]), 0.0f, 1e-3f) << i;
    }

    // Planes with linearly dependent normals have no single common point.
    EXPECT_EQ(Frustum::IntersectPlanes({1, 0, 0, 1}, {0, 1, 0, 1}, {1, 1, 0, 3}), glm::vec3(0.0f));
    // Two parallel planes; the result is the zero vector instead of a division by a zero
    // determinant.
    EXPECT_EQ(Frustum::IntersectPlanes({1, 0, 0, 1}, {2, 0, 0, 5}, {0, 0, 1, 0}), glm::vec3(0.0f));
    // The planes are x = 2, y = 3 and z = -4: the fourth component is the negated distance along
    // the normal.
    EXPECT_EQ(Frustum::IntersectPlanes({1, 0, 0, -2}, {0, 1, 0, -3}, {0, 0, 1, 4}), glm::vec3(2.0f, 3.0f, -4.0f));

    // A box touching a plane from outside (a corner value of exactly 0) counts as inside it.
    EXPECT_TRUE(frustum.IntersectsBox({glm::vec3(1.0f, -0.5f, -0.5f), glm::vec3(2.0f, 0.5f, 0.5f)}));
    // Here the corner nearest to the right plane gives 1 - 1.001 < 0, so the whole box is outside
    // that plane.
    EXPECT_FALSE(frustum.IntersectsBox({glm::vec3(1.001f, -0.5f, -0.5f), glm::vec3(2.0f, 0.5f, 0.5f)}));
    // No corner of this box lies in the view, so a test of corners against the whole frustum would
    // fail; checking the box plane by plane accepts it.
    EXPECT_TRUE(frustum.IntersectsBox({glm::vec3(-10.0f), glm::vec3(10.0f)})) << "a box around the whole view";
}

TEST(OctreeArithmeticTest, RefinementRule)
{
    OctreeDriver::SelectionState state;
    state.frustum = Frustum(glm::perspective(glm::radians(90.0f), 1.0f, 0.007f, 100.0f) *
                            glm::lookAt(glm::vec3(0.0f, 0.0f, 3.0f), glm::vec3(0.0f), glm::vec3(0.0f, 1.0f, 0.0f)));
    state.headInVolume = glm::vec3(0.0f, 0.0f, 3.0f);
    state.blockSize = glm::ivec3(16);
    state.treeK = 8;
    const OctreeBox root{glm::vec3(-1.0f), glm::vec3(1.0f)};

    // Root seen from 2 units: 16 voxels over atan(2 / 2) = 20.4 voxels per radian.
    state.blockStop = 20.0f;
    EXPECT_FALSE(OctreeDriver::ShouldRefineNode(state, root, 0));
    state.blockStop = 21.0f;
    EXPECT_TRUE(OctreeDriver::ShouldRefineNode(state, root, 0));
    // Half the detail scale acts like a threshold of 10.5, which 20.4 voxels per radian already
    // exceeds.
    state.detailScale = 0.5f;
    EXPECT_FALSE(OctreeDriver::ShouldRefineNode(state, root, 0));
    state.detailScale = 1.0f;

    // The viewer inside the box: resolution 0, refined even with a threshold of 0.
    state.blockStop = 0.0f;
    state.headInVolume = glm::vec3(0.5f);
    // The default frustum takes culling out of the remaining cases, so they depend on the
    // resolution, planes, levels and region alone.
    state.frustum = Frustum();
    EXPECT_TRUE(OctreeDriver::ShouldRefineNode(state, root, 0));
    // ... unless a cut plane puts the whole box behind it.
    state.cutPlanes = std::vector<glm::vec4>(10, glm::vec4(0.0f));
    // The plane keeps x >= 2, while the root ends at x = 1, where the value is still 1 - 2 = -1.
    state.cutPlanes[0] = glm::vec4(1.0f, 0.0f, 0.0f, -2.0f);
    state.cutPlaneCount = 1;
    EXPECT_FALSE(OctreeDriver::ShouldRefineNode(state, root, 0));
    // A zero plane ends the list.
    state.cutPlanes[0] = glm::vec4(0.0f);
    // The same plane that hid the root now sits behind a zero entry and has no effect, although
    // the count of 2 includes it.
    state.cutPlanes[1] = glm::vec4(1.0f, 0.0f, 0.0f, -2.0f);
    state.cutPlaneCount = 2;
    EXPECT_TRUE(OctreeDriver::ShouldRefineNode(state, root, 0));
    // With the mask preview nothing below the fixed level is refined.
    state.maskPreview = true;
    state.fixedLevel = 0;
    // Node 8 is child 7 of the root, the cube 0..1 that holds the viewer. It would be refined by
    // resolution, so the refusal comes from its level 1 being below the fixed level 0.
    EXPECT_FALSE(OctreeDriver::ShouldRefineNode(state, OctreeDriver::GetChildBox(root, 7, 8), 8));
    state.maskPreview = false;

    // Fixed level: exactly the nodes of the level, within the ROI when restricted.
    state.resolutionMode = 1;
    // In this mode the answer is not monotone down the tree: the root says no while its child at
    // the fixed level says yes.
    state.fixedLevel = 1;
    EXPECT_FALSE(OctreeDriver::ShouldRefineNode(state, root, 0));
    EXPECT_TRUE(OctreeDriver::ShouldRefineNode(state, OctreeDriver::GetChildBox(root, 7, 8), 8));
    state.restrictToRoi = true;
    // The region lies wholly inside child 0, the cube -1..0, and does not reach child 7, the cube
    // 0..1. Both nodes are at the fixed level, so the region alone decides.
    state.roiMin = glm::vec3(-0.9f);
    state.roiMax = glm::vec3(-0.1f);
    EXPECT_FALSE(OctreeDriver::ShouldRefineNode(state, OctreeDriver::GetChildBox(root, 7, 8), 8));
    EXPECT_TRUE(OctreeDriver::ShouldRefineNode(state, OctreeDriver::GetChildBox(root, 0, 8), 1));
}

TEST(OctreeArithmeticTest, FallbackFreeMemory)
{
    struct Case
    {
        // Units differ between the fields: the budget is in MiB, the available and live amounts
        // are in bytes, and the expected result is in KiB.
        int64_t budgetMB;
        bool system;
        uint64_t available;
        uint64_t live;
        int64_t kb;
    };
    const uint64_t MiB = 1 << 20;
    // On system memory at most half of what is available counts: 1000 MiB gives 500. With 8192 MiB
    // the budget is the smaller limit, and 24 MiB live leave 1000. Live data above the budget
    // gives 0, not a negative number, and an available amount of 0 sets no limit. Live bytes are
    // rounded down to whole KiB, so 3 * 1024 + 128 takes off 3.
    for (const Case& c : {Case{1024, false, 0, 0, 1024 * 1024}, Case{1024, true, 1000 * MiB, 0, 500 * 1024},
                          Case{1024, true, 8192 * MiB, 24 * MiB, 1000 * 1024}, Case{16, false, 0, 32 * MiB, 0},
                          Case{1024, true, 0, 0, 1024 * 1024},
                          // A placeholder's few bytes take nothing off: a budget of five blocks holds five.
                          Case{5, false, 0, 128, 5 * 1024}, Case{5, false, 0, 3 * 1024 + 128, 5 * 1024 - 3}})
        EXPECT_EQ(VideoMemory::FallbackKB(c.budgetMB, c.system, c.available, c.live), c.kb)
            << c.budgetMB << " " << c.system << " " << c.available << " " << c.live;
    // llvmpipe renders on the CPU, so its textures take system memory; a card with memory of its
    // own must not be matched.
    EXPECT_TRUE(VideoMemory::RendererUsesSystemMemory("llvmpipe (LLVM 15.0.6, 256 bits)"));
    EXPECT_FALSE(VideoMemory::RendererUsesSystemMemory("NVIDIA GeForce RTX 3080/PCIe/SSE2"));
}

} // namespace

