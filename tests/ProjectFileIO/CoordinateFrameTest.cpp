/*
 * Checks how points and radii convert between frames that differ in origin (centre or bottom-left)
 * and in units (voxels or physical). ToCustomFrame takes a value given in the named frame and
 * returns it in the object's own; FromCustomFrame goes the other way, so the two undo each other.
 * The extent is counted in voxels, and points scale per axis while radii scale by one mean factor.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ProjectFileIO/CoordinateFrame.h"

using ProjectIO::CoordinateFrame;

namespace
{

// Compares per component with a tolerance, since scaling and shifting floats need not give exact
// results.
void ExpectNear(glm::vec3 actual, glm::vec3 expected)
{
    EXPECT_NEAR(actual.x, expected.x, 1e-4f);
    EXPECT_NEAR(actual.y, expected.y, 1e-4f);
    EXPECT_NEAR(actual.z, expected.z, 1e-4f);
}

TEST(CoordinateFrame, DefaultsAndConstructors)
{
    const CoordinateFrame frame;
    EXPECT_EQ(frame.GetOrigin(), CoordinateFrame::Center);
    EXPECT_EQ(frame.GetUnits(), CoordinateFrame::PhysicalUnits);
    EXPECT_EQ(frame.GetVoxelSize(), glm::vec3(1.0f));
    EXPECT_EQ(frame.GetExtent(), glm::vec3(0.0f));

    const CoordinateFrame fromInts(glm::vec3(0.5f), glm::ivec3(10, 20, 30));
    EXPECT_EQ(fromInts.GetOrigin(), CoordinateFrame::Center);
    EXPECT_EQ(fromInts.GetUnits(), CoordinateFrame::PhysicalUnits);
    EXPECT_EQ(fromInts.GetExtent(), glm::vec3(10, 20, 30));
    // The round-trip test below casts the loop values 0 and 1 to these enums, so it covers both
    // origins and both units while these numbers hold.
    EXPECT_EQ(CoordinateFrame::Center, 0);
    EXPECT_EQ(CoordinateFrame::BottomLeft, 1);
    EXPECT_EQ(CoordinateFrame::Voxels, 0);
    EXPECT_EQ(CoordinateFrame::PhysicalUnits, 1);
}

// Voxel size 2 and a stack of (200, 100, 50) physical units: 100 x 50 x 25 voxels.
TEST(CoordinateFrame, VoxelIndexAndCentredPhysicalPosition)
{
    const CoordinateFrame frame(glm::vec3(2.0f), glm::vec3(100, 50, 25));
    ExpectNear(frame.ToCustomFrame(glm::vec3(0.0f), CoordinateFrame::BottomLeft, CoordinateFrame::Voxels),
               glm::vec3(-100, -50, -25));
    // The centre of the stack is at half the extent in voxels: (50, 25, 12.5). Rounding down turns
    // this into the index (50, 25, 12).
    const glm::vec3 index = frame.FromCustomFrame(glm::vec3(0.0f), CoordinateFrame::BottomLeft, CoordinateFrame::Voxels);
    EXPECT_EQ(glm::ivec3(glm::floor(index)), glm::ivec3(50, 25, 12));
}

TEST(CoordinateFrame, EveryPairOfFramesRoundTrips)
{
    // The three voxel sizes differ, so a conversion that mixed up the axes would not bring the
    // point back.
    const glm::vec3 voxelSize(0.5f, 2.0f, 4.0f);
    const glm::vec3 extent(64, 32, 16);
    const glm::vec3 point(3.0f, -7.5f, 11.25f);
    for (int o = 0; o < 2; ++o)
        for (int u = 0; u < 2; ++u)
            for (int to = 0; to < 2; ++to)
                for (int tu = 0; tu < 2; ++tu)
                {
                    CoordinateFrame frame(voxelSize, extent);
                    frame.SetOrigin(CoordinateFrame::Origin(o));
                    frame.SetUnits(CoordinateFrame::Units(u));
                    const auto origin = CoordinateFrame::Origin(to);
                    const auto units = CoordinateFrame::Units(tu);
                    const glm::vec3 there = frame.FromCustomFrame(point, origin, units);
                    ExpectNear(frame.ToCustomFrame(there, origin, units), point);
                }
}

TEST(CoordinateFrame, OriginShiftWithinOneUnit)
{
    CoordinateFrame physical(glm::vec3(2.0f), glm::vec3(10, 20, 30));
    // Centre-origin physical frame, point from a bottom-left physical frame: minus half the extent in units.
    ExpectNear(physical.ToCustomFrame(glm::vec3(0.0f), CoordinateFrame::BottomLeft, CoordinateFrame::PhysicalUnits),
               glm::vec3(-10, -20, -30));
    // With the origin in the corner the half extent is added: 10 voxels of size 2 are 20 units, so
    // x = 1 from the centre becomes 1 + 10 = 11.
    physical.SetOrigin(CoordinateFrame::BottomLeft);
    ExpectNear(physical.ToCustomFrame(glm::vec3(1.0f), CoordinateFrame::Center, CoordinateFrame::PhysicalUnits),
               glm::vec3(11, 21, 31));
    ExpectNear(physical.ToCustomFrame(glm::vec3(1.0f), CoordinateFrame::BottomLeft, CoordinateFrame::PhysicalUnits),
               glm::vec3(1.0f));

    // In voxel units the voxel size drops out, and the shift is half of (10, 20, 30).
    CoordinateFrame voxels(glm::vec3(2.0f), glm::vec3(10, 20, 30));
    voxels.SetUnits(CoordinateFrame::Voxels);
    ExpectNear(voxels.ToCustomFrame(glm::vec3(0.0f), CoordinateFrame::BottomLeft, CoordinateFrame::Voxels),
               glm::vec3(-5, -10, -15));
}

TEST(CoordinateFrame, RadiusForms)
{
    const CoordinateFrame physical(glm::vec3(1.0f, 2.0f, 6.0f), glm::vec3(8.0f));
    CoordinateFrame voxels = physical;
    voxels.SetUnits(CoordinateFrame::Voxels);
    // A radius has no axis, so it scales by the mean voxel size, (1 + 2 + 6) / 3 = 3: 2 voxels are
    // 6 units, and 6 units are 2 voxels.
    const float mean = 9.0f * 0.33333334f;

    EXPECT_FLOAT_EQ(physical.ToCustomFrame(2.0f, CoordinateFrame::Voxels), 2.0f * mean);
    EXPECT_FLOAT_EQ(physical.ToCustomFrame(2.0f, CoordinateFrame::PhysicalUnits), 2.0f);
    EXPECT_FLOAT_EQ(voxels.ToCustomFrame(6.0f, CoordinateFrame::PhysicalUnits), 6.0f * 3.0f / 9.0f);
    EXPECT_FLOAT_EQ(voxels.ToCustomFrame(6.0f, CoordinateFrame::Voxels), 6.0f);

    EXPECT_FLOAT_EQ(voxels.FromCustomFrame(2.0f, CoordinateFrame::PhysicalUnits), 2.0f * mean);
    EXPECT_FLOAT_EQ(physical.FromCustomFrame(6.0f, CoordinateFrame::Voxels), 6.0f / mean);
    EXPECT_FLOAT_EQ(physical.FromCustomFrame(6.0f, CoordinateFrame::PhysicalUnits), 6.0f);
}

} // namespace
