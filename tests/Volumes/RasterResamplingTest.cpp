/*
 * Pins down the exact sizes, voxels and reports that come from cutting, clearing, shrinking,
 * resizing, transposing, mirroring and placing rasters. Most tests fill a small raster from a
 * formula of the coordinates, run an operation and compare single voxels, or a copy of the whole
 * buffer, with values worked out by hand. Refusals are checked by a ReportCapture that must be on
 * the stack before the call whose message it collects. The last tests use file-mapped rasters and
 * read the process's own memory map, so they depend on Linux's /proc and on measuring before
 * voxels are read back.
 */
#include "Volumes/Raster.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include <array>

#include "RasterTestSupport.h"
#include "Support/ScratchFolder.h"

// The test files of a folder are compiled together; this one keeps its names in a namespace of its own.
namespace RasterResamplingTestLocal
{

namespace
{
using RasterTest::Filled;
using RasterTest::Get;
using RasterTest::ReportCapture;
using RasterTest::Set;
namespace fs = std::filesystem;

// Distinct value of every voxel of a small raster.
int Code(int x, int y, int z)
{
    // Codes stay distinct while x and y are below 8, and the + 1 keeps voxel (0, 0, 0) apart from
    // zeroed memory. A 4 x 4 x 4 raster reaches 3 + 24 + 192 + 1 = 220, which still fits a byte;
    // larger rasters need a 16-bit type.
    return x + 8 * y + 64 * z + 1;
}

// A 2 x 2 x 2 raster whose child j (bit 0 x, bit 1 y, bit 2 z) holds values[j].
template <typename T>
Raster Children(Raster::DataType type, std::initializer_list<T> values)
{
    // T has to match the component type, and the list should hold eight values or the remaining
    // children stay zero. Index 5 has bits 0 and 2 set, so it lands at (1, 0, 1).
    Raster raster = Raster::ConstructEmpty(type, glm::ivec3(2));
    int j = 0;
    for (T value : values)
    {
        const glm::ivec3 at = Raster::GetMask(j++);
        Set<T>(raster, at.x, at.y, at.z, value);
    }
    return raster;
}

// Copies the whole buffer, row padding included, so comparing two results also catches stray
// writes between rows. A copy taken before a call proves afterwards that the call changed nothing.
std::vector<uint8_t> Bytes(const Raster& raster)
{
    return std::vector<uint8_t>(raster.m_data.get(), raster.m_data.get() + raster.GetDataSize());
}

TEST(RasterCrop, CutsTheBoxAndCopiesEqualBoxesWhole)
{
    const Raster source = Filled<uint16_t>(Raster::R16, glm::ivec3(5, 4, 3), Code);
    // The box ends at (4, 4, 3), flush with the far y and z faces of the source, so an end equal
    // to the size has to be accepted.
    const Raster box = source.Crop(glm::ivec3(1, 2, 1), glm::ivec3(3, 2, 2));
    ASSERT_EQ(box.GetSize(), glm::ivec3(3, 2, 2));
    ASSERT_EQ(box.GetDataType(), Raster::R16);
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                EXPECT_EQ(Get<uint16_t>(box, x, y, z), Code(x + 1, y + 2, z + 1));

    const Raster whole = source.Crop(glm::ivec3(0), source.GetSize());
    // Even a crop of the full extent has to be a copy: sharing the buffer would let a write to one
    // raster change the other.
    EXPECT_NE(whole.m_data, source.m_data);
    EXPECT_EQ(Bytes(whole), Bytes(source));
}

TEST(RasterCrop, OutOfBoundsIsReportedAndReadsOnlyTheSource)
{
    const Raster source = Filled<uint8_t>(Raster::R8, glm::ivec3(4, 4, 2), Code);
    ReportCapture reports;
    // The box asks for x 2 to 4, y 3 to 4 and z 1 to 2, while the source ends at 3, 3 and 1. Just
    // two voxels of one row overlap.
    const Raster box = source.Crop(glm::ivec3(2, 3, 1), glm::ivec3(3, 2, 2));
    EXPECT_TRUE(reports.Has("Can not crop, out of bounds!")) << reports.Text();
    // The report quotes the failed condition as source text, so rewording that condition breaks
    // this check even if its meaning stays the same.
    EXPECT_TRUE(reports.Has("glm::all(glm::lessThanEqual(size + pos, GetSize()))"));
    ASSERT_EQ(box.GetSize(), glm::ivec3(3, 2, 2));
    // The part inside the source is copied; the rest stays zero.
    EXPECT_EQ(Get<uint8_t>(box, 0, 0, 0), Code(2, 3, 1));
    EXPECT_EQ(Get<uint8_t>(box, 1, 0, 0), Code(3, 3, 1));
    EXPECT_EQ(Get<uint8_t>(box, 2, 0, 0), 0);
    EXPECT_EQ(Get<uint8_t>(box, 0, 1, 0), 0);
    EXPECT_EQ(Get<uint8_t>(box, 0, 0, 1), 0);

    reports.Clear();
    // A negative start is handled more strictly than an overhanging end: no clipped copy, but an
    // invalid raster.
    EXPECT_FALSE(source.Crop(glm::ivec3(-1, 0, 0), glm::ivec3(2)).Valid());
    EXPECT_TRUE(reports.Has("Can not crop, out of bounds!"));
}

TEST(RasterClear, ZeroesTheBoxOrNothingWhenItDoesNotFit)
{
    Raster raster = Filled<uint8_t>(Raster::RGB8, glm::ivec3(4, 3, 2), Code);
    raster.Clear(glm::ivec3(1, 1, 1), glm::ivec3(2, 2, 1));
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x)
            {
                // No upper test on y is needed, since the box covers rows 1 and 2 and row 2 is the
                // last.
                const bool inside = x >= 1 && x < 3 && y >= 1 && z == 1;
                EXPECT_EQ(Get<uint8_t>(raster, x, y, z), inside ? 0 : Code(x, y, z)) << x << y << z;
            }

    const std::vector<uint8_t> before = Bytes(raster);
    // One box overhangs in x, one starts below zero, and one has a negative height. The last ends
    // at (1, -1, 1), so a check of the far edge alone would let it through.
    for (const auto& [pos, size] : {std::pair{glm::ivec3(3, 0, 0), glm::ivec3(2, 1, 1)},
                                    std::pair{glm::ivec3(-1, 0, 0), glm::ivec3(1, 1, 1)},
                                    std::pair{glm::ivec3(0, 0, 0), glm::ivec3(1, -1, 1)}})
    {
        ReportCapture reports;
        raster.Clear(pos, size);
        EXPECT_TRUE(reports.Has("Can not clear region, out of bounds!")) << reports.Text();
        EXPECT_EQ(Bytes(raster), before);
    }
}

// Positions near the largest int: pos + size wraps in 32 bits, so only a 64-bit check refuses these boxes.
TEST(RasterBounds, BoxesEndingPastTheLargestIntAreRefusedByEveryMember)
{
    // 2147483642 + 10 is 2147483652, which reads as -2147483644 in 32 bits and would then compare
    // as smaller than the raster's size.
    const int nearMax = 2147483647 - 5; // + 10 wraps to a negative sum
    const glm::ivec3 far(nearMax, 0, 0);
    Raster target = Filled<uint8_t>(Raster::R8, glm::ivec3(4, 2, 1), Code);
    const std::vector<uint8_t> before = Bytes(target);
    const Raster row = Filled<uint8_t>(Raster::R8, glm::ivec3(10, 1, 1), [](int, int, int) { return 9; });

    // A call that has to be refused, with a label for failure messages and the report it must
    // leave. The actions capture by reference and share one target, so each byte comparison also
    // covers the calls that ran before it.
    struct Case
    {
        const char* what;
        std::function<void()> action;
        const char* report;
    };
    const Case cases[] = {
        {"Place", [&] { target.Place(row, far); }, "Can not place, out of bounds!"},
        {"Place beyond y", [&] { target.Place(row, glm::ivec3(0, nearMax, 0)); }, "Can not place, out of bounds!"},
        {"PlaceUpSampled", [&] { target.PlaceUpSampled(row, glm::ivec3(1), far); }, "Can not place, out of bounds!"},
        {"PlaceResized", [&] { target.PlaceResized(row, far, glm::ivec3(10, 1, 1)); },
         "Can not place, out of bounds!"},
        {"Clear", [&] { target.Clear(far, glm::ivec3(10, 1, 1)); }, "Can not clear region, out of bounds!"},
    };
    for (const Case& c : cases)
    {
        ReportCapture reports;
        c.action();
        EXPECT_TRUE(reports.Has(c.report)) << c.what << ": " << reports.Text();
        EXPECT_EQ(Bytes(target), before) << c.what;
    }

    // Up-sampling by 2 from far away covers nothing, and says nothing about it.
    target.PlaceUpSampled(row, glm::ivec3(2, 1, 1), far);
    EXPECT_EQ(Bytes(target), before);

    // A crop keeps its requested size, zero outside the source.
    ReportCapture reports;
    const Raster cropped = target.Crop(far, glm::ivec3(10, 1, 1));
    EXPECT_TRUE(reports.Has("Can not crop, out of bounds!")) << reports.Text();
    ASSERT_EQ(cropped.GetSize(), glm::ivec3(10, 1, 1));
    EXPECT_EQ(Bytes(cropped), std::vector<uint8_t>(cropped.GetDataSize(), 0));
}

TEST(RasterCrop, ASizeThatCannotBeHeldGivesAnEmptyRasterAndAReport)
{
    const Raster source = Filled<uint8_t>(Raster::R8, glm::ivec3(4, 4, 2), Code);
    ReportCapture reports;
    Raster huge;
    // About 2^93 voxels are requested, more than 64 bits can count. Two reports are expected
    // because two things go wrong: the box leaves the source, and its memory cannot be had.
    // Neither may surface as an exception.
    EXPECT_NO_THROW(huge = source.Crop(glm::ivec3(0), glm::ivec3(2147483647)));
    EXPECT_FALSE(huge.Valid());
    EXPECT_TRUE(reports.Has("Can not crop, out of bounds!")) << reports.Text();
    EXPECT_TRUE(reports.Has("cannot be allocated")) << reports.Text();
}

TEST(RasterDownSample2X, SizesHalveAndOddEdgesAreDropped)
{
    // Integer halving turns 5 x 4 x 1 into 2 x 2 x 0. A single slice has no partner to be averaged
    // with, so the result holds no bytes and is invalid, yet its size still records x and y.
    const Raster flat = Raster::ConstructEmpty(Raster::R8, glm::ivec3(5, 4, 1)).DownSample2X();
    EXPECT_EQ(flat.GetSize(), glm::ivec3(2, 2, 0));
    EXPECT_EQ(flat.GetDataSize(), 0u);
    EXPECT_FALSE(flat.Valid());

    // Halving 5 x 5 x 3 leaves column 4, row 4 and slice 2 without a partner, so they contribute
    // to no parent voxel.
    const Raster odd = Filled<uint8_t>(Raster::R8, glm::ivec3(5, 5, 3), [](int x, int, int) { return x; });
    const Raster half = odd.DownSample2X();
    ASSERT_EQ(half.GetSize(), glm::ivec3(2, 2, 1));
    EXPECT_EQ(Get<uint8_t>(half, 1, 1, 0), 3);  // mean of columns 2 and 3: 2.5 rounds up
}

TEST(RasterDownSample2X, MeanRoundsHalvesAwayFromZeroPerComponentType)
{
    struct Case
    {
        const char* name;
        Raster block;
        // A double holds each expected value of the table exactly, 4294967295 included, so one
        // field serves all component types.
        double expected;
    };
    // Four zeros and four ones average 0.5 and give 1, while a sum of 3 averages 0.375 and gives
    // 0. The R16 row averages 65534.875 and gives 65535. Eight full 32-bit values sum to
    // 34359738360, which needs 35 bits. Non-finite children still count in the divisor: six eights
    // give 48 / 8 = 6, not 8.
    const Case cases[] = {
        {"R8 0/1", Children<uint8_t>(Raster::R8, {0, 1, 0, 1, 0, 1, 0, 1}), 1},
        {"R8 1/2", Children<uint8_t>(Raster::R8, {1, 2, 1, 2, 1, 2, 1, 2}), 2},
        {"R8 rounds down below half", Children<uint8_t>(Raster::R8, {0, 0, 0, 0, 0, 0, 0, 3}), 0},
        {"R8 no overflow", Children<uint8_t>(Raster::R8, {255, 255, 255, 255, 255, 255, 255, 255}), 255},
        {"R16", Children<uint16_t>(Raster::R16, {65535, 65535, 65535, 65535, 65535, 65535, 65535, 65534}), 65535},
        {"R32 sums in 64 bits", Children<uint32_t>(Raster::R32, {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
                                                                 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}),
         4294967295.0},
        {"RF", Children<float>(Raster::RF, {1, 2, 3, 4, 5, 6, 7, 8.5f}), 36.5 / 8},
        // NaN and infinities count as 0 (empty, as the volume shows them): the parent stays a number.
        {"RF NaN", Children<float>(Raster::RF, {NAN, 2, 3, 4, 5, 6, 7, 8}), 35.0 / 8},
        {"RF infinities", Children<float>(Raster::RF, {INFINITY, -INFINITY, 8, 8, 8, 8, 8, 8}), 6},
        {"RF all NaN", Children<float>(Raster::RF, {NAN, NAN, NAN, NAN, NAN, NAN, NAN, NAN}), 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Raster result = c.block.DownSample2X();
        ASSERT_EQ(result.GetSize(), glm::ivec3(1));
        ASSERT_EQ(result.GetDataType(), c.block.GetDataType());
        double value = 0;
        // The voxel has to be read with the width it was stored in. The default branch serves the
        // RF rows, the one type of the table without a case of its own.
        switch (result.GetDataType())
        {
        case Raster::R8: value = Get<uint8_t>(result, 0, 0, 0); break;
        case Raster::R16: value = Get<uint16_t>(result, 0, 0, 0); break;
        case Raster::R32: value = Get<uint32_t>(result, 0, 0, 0); break;
        default: value = Get<float>(result, 0, 0, 0); break;
        }
        EXPECT_DOUBLE_EQ(value, c.expected);
    }

    // Channels are averaged separately.
    Raster rg = Raster::ConstructEmpty(Raster::RG16, glm::ivec3(2));
    for (int j = 0; j < 8; ++j)
    {
        const glm::ivec3 at = Raster::GetMask(j);
        // Channel 0 holds 0, 10, up to 70, which sum to 280 and average 35. The constant 1000 in
        // channel 1 would shift both results if the channels were mixed.
        Set<uint16_t>(rg, at.x, at.y, at.z, uint16_t(10 * j), 0);
        Set<uint16_t>(rg, at.x, at.y, at.z, uint16_t(1000), 1);
    }
    const Raster rgHalf = rg.DownSample2X();
    EXPECT_EQ(Get<uint16_t>(rgHalf, 0, 0, 0, 0), 35);
    EXPECT_EQ(Get<uint16_t>(rgHalf, 0, 0, 0, 1), 1000);
}

TEST(RasterDownSample2X, EdgeMakesTheLastVoxelsReadTheEvenSourceVoxels)
{
    const Raster source = Filled<uint8_t>(Raster::R8, glm::ivec3(4, 4, 4), Code);
    const Raster pinned = source.DownSample2X(glm::ivec3(1, 1, 1));
    // With the edge set on all three axes the last parent reads one voxel, Code(2, 2, 2) = 147. An
    // ordinary mean over columns, rows and slices 2 and 3 would be 183.5 and round to 184.
    EXPECT_EQ(Get<uint8_t>(pinned, 1, 1, 1), Code(2, 2, 2));

    // Edge (1, 0, 0): the last voxel of a row takes column 2x twice; the others are ordinary means.
    const Raster columns = Filled<uint8_t>(Raster::R8, glm::ivec3(4, 2, 2), [](int x, int, int) { return 10 * x; });
    const Raster half = columns.DownSample2X(glm::ivec3(1, 0, 0));
    // The columns hold 0, 10, 20 and 30. Parent 0 is the mean of 0 and 10; parent 1 reads column 2
    // twice and gives 20, where the ordinary mean would be 25.
    EXPECT_EQ(Get<uint8_t>(half, 0, 0, 0), 5);
    EXPECT_EQ(Get<uint8_t>(half, 1, 0, 0), 20);
}

TEST(RasterDownSample2X, ModeTakesTheLabelThatReachesTheHighestCountFirst)
{
    EXPECT_EQ(Get<uint16_t>(Children<uint16_t>(Raster::R16, {7, 7, 3, 3, 3, 7, 9, 9}).DownSample2X(glm::ivec3(0), true), 0, 0, 0), 3);
    EXPECT_EQ(Get<uint16_t>(Children<uint16_t>(Raster::R16, {1, 2, 2, 1, 5, 6, 7, 8}).DownSample2X(glm::ivec3(0), true), 0, 0, 0), 2);
    EXPECT_EQ(Get<uint16_t>(Children<uint16_t>(Raster::R16, {1, 2, 3, 4, 5, 6, 7, 8}).DownSample2X(glm::ivec3(0), true), 0, 0, 0), 1);
    EXPECT_EQ(Get<uint16_t>(Children<uint16_t>(Raster::R16, {0, 0, 0, 9, 9, 9, 9, 0}).DownSample2X(glm::ivec3(0), true), 0, 0, 0), 9);

    ReportCapture reports;
    // Mode is refused for 8-bit data with a report and an invalid raster; it does not fall back to
    // the mean.
    EXPECT_FALSE(Children<uint8_t>(Raster::R8, {1, 1, 1, 1, 1, 1, 1, 1}).DownSample2X(glm::ivec3(0), true).Valid());
    EXPECT_TRUE(reports.Has("16-bit")) << reports.Text();
}

TEST(RasterDownSample2X, HalfFloatIsTheMeanRoundedToTheNearestHalf)
{
    struct Case
    {
        // Raw half-float bits: a sign, five exponent bits with bias 15 and ten fraction bits.
        // 0x4480 has exponent 17 and fraction 128, so it is 4 x 1.125 = 4.5. Eight times the
        // largest half, 65504, is 524032, so the sum has to be kept in a wider type.
        std::array<uint16_t, 8> children;
        uint16_t mean;
    };
    const Case cases[] = {
        {{0x3C00, 0x3C00, 0x3C00, 0x3C00, 0x3C00, 0x3C00, 0x3C00, 0x3C00}, 0x3C00},  // 1 -> 1
        {{0x3C00, 0x4000, 0x4200, 0x4400, 0x4500, 0x4600, 0x4700, 0x4800}, 0x4480},  // 1..8 -> 4.5
        {{0xBC00, 0x3C00, 0xBC00, 0x3C00, 0xBC00, 0x3C00, 0xBC00, 0x4000}, 0x3000},  // -4 + 5 -> 0.125
        {{0x7BFF, 0x7BFF, 0x7BFF, 0x7BFF, 0x7BFF, 0x7BFF, 0x7BFF, 0x7BFF}, 0x7BFF},  // the largest half stays
        {{0x0001, 0x0001, 0x0001, 0x0001, 0x0001, 0x0001, 0x0001, 0x0001}, 0x0001},  // subnormals stay
        {{0x7E00, 0x7C00, 0x4800, 0x4800, 0x4800, 0x4800, 0x4800, 0x4800}, 0x4600},  // NaN, infinity as 0 -> 6
    };
    for (const Case& c : cases)
    {
        ReportCapture reports;
        const std::array<uint16_t, 8>& h = c.children;
        const Raster result = Children<uint16_t>(Raster::RHF, {h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7]}).DownSample2X();
        ASSERT_TRUE(result.Valid());
        EXPECT_EQ(Get<uint16_t>(result, 0, 0, 0), c.mean) << std::hex << c.children[1];
        // Counting NaN and infinity as 0 is ordinary behaviour and must not produce a report.
        EXPECT_TRUE(reports.Empty()) << reports.Text();
    }
}

TEST(RasterDownSample, TakesTheVoxelAtEvenCoordinates)
{
    const Raster source = Filled<uint16_t>(Raster::R16, glm::ivec3(8, 8, 5), Code);
    // The argument is the reduction in voxel count: 4 halves x and y and keeps the five slices,
    // while 8 halves z as well, from 5 to 2. Each result is one source voxel at doubled
    // coordinates, not a mean, so (3, 2, 4) comes from (6, 4, 4).
    const Raster quad = source.DownSample(4);
    ASSERT_EQ(quad.GetSize(), glm::ivec3(4, 4, 5));
    EXPECT_EQ(Get<uint16_t>(quad, 3, 2, 4), Code(6, 4, 4));
    const Raster oct = source.DownSample(8);
    ASSERT_EQ(oct.GetSize(), glm::ivec3(4, 4, 2));
    EXPECT_EQ(Get<uint16_t>(oct, 1, 3, 0), Code(2, 6, 0));
    EXPECT_EQ(Get<uint16_t>(oct, 1, 3, 1), Code(2, 6, 2));

    ReportCapture reports;
    // A factor of 2 would leave open which axis to halve, and it is refused.
    EXPECT_FALSE(source.DownSample(2).Valid());
    EXPECT_FALSE(reports.Empty());
}

TEST(RasterResize, NearestNeighbourInSinglePrecision)
{
    Raster row = Filled<uint8_t>(Raster::R8, glm::ivec3(3, 1, 1), [](int x, int, int) { return 10 + x; });
    const Raster wider = row.Resize(glm::ivec3(6, 1, 1));
    // The values fit sampling at voxel centres: source column = trunc((x + 0.5) * oldWidth /
    // newWidth). From 3 to 6 that gives 0.25, 0.75, 1.25 and so on, hence each column twice.
    const int wide[] = {10, 10, 11, 11, 12, 12};
    for (int x = 0; x < 6; ++x)
        EXPECT_EQ(Get<uint8_t>(wider, x, 0, 0), wide[x]);
    const Raster narrower = row.Resize(glm::ivec3(2, 1, 1));
    EXPECT_EQ(Get<uint8_t>(narrower, 0, 0, 0), 10);
    // Column 1 maps to trunc(1.5 * 1.5) = 2 and reads 12. Sampling at the left edge of the voxel
    // would give trunc(1.5) = 1 and read 11.
    EXPECT_EQ(Get<uint8_t>(narrower, 1, 0, 0), 12);

    const Raster volume = Filled<uint8_t>(Raster::R8, glm::ivec3(4, 4, 4), Code).Resize(glm::ivec3(2, 8, 1));
    ASSERT_EQ(volume.GetSize(), glm::ivec3(2, 8, 1));
    // The same rule on each axis: x is 1.5 * 2 = 3, y is trunc(7.5 * 0.5) = 3 and z is 0.5 * 4 =
    // 2.
    EXPECT_EQ(Get<uint8_t>(volume, 1, 7, 0), Code(3, 3, 2));

    const Raster flat = row.Resize(glm::ivec3(4, 4, 0));
    EXPECT_EQ(flat.GetSize(), glm::ivec3(4, 4, 0));
}

TEST(RasterResize, UnalignedAddressingPacksTheRows)
{
    // RGB8 rows of 3 voxels: 9 bytes packed, 12 when padded.
    std::shared_ptr<uint8_t> packed(new uint8_t[24](), std::default_delete<uint8_t[]>());
    // Only the 18 packed bytes are filled; the buffer itself has the padded size of 2 x 12 = 24.
    for (int i = 0; i < 18; ++i)
        packed.get()[i] = uint8_t(i + 1);
    Raster source = Raster::ConstructFromData(Raster::RGB8, glm::ivec3(3, 2, 1), packed);
    // The flag has to apply to reading as well as writing: with padded addressing the second
    // source row would start at byte 12, value 13, instead of at byte 9, value 10.
    const Raster result = source.Resize(glm::ivec3(3, 2, 1), false);
    const std::vector<uint8_t> bytes = Bytes(result);
    // The result keeps the padded allocation of 24 bytes although its rows are packed, which
    // leaves six zero bytes at the end instead of three after each row.
    ASSERT_EQ(bytes.size(), 24u);
    for (int i = 0; i < 18; ++i)
        EXPECT_EQ(bytes[i], i + 1);
    for (int i = 18; i < 24; ++i)
        EXPECT_EQ(bytes[i], 0);
}

TEST(RasterTranspose, ExchangesAxes)
{
    const Raster source = Filled<uint16_t>(Raster::R16, glm::ivec3(4, 3, 2), Code);
    const Raster swapped = source.Transpose(glm::ivec3(1, 0, 2));
    ASSERT_EQ(swapped.GetSize(), glm::ivec3(3, 4, 2));
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 3; ++x)
                EXPECT_EQ(Get<uint16_t>(swapped, x, y, z), Code(y, x, z));

    // A cyclic order: result axis a runs along source axis order[a].
    const Raster rotated = source.Transpose(glm::ivec3(2, 0, 1));
    ASSERT_EQ(rotated.GetSize(), glm::ivec3(2, 4, 3));
    // Result x 1 runs along source z, y 3 along source x and z 2 along source y, which leads back
    // to source voxel (3, 2, 1).
    EXPECT_EQ(Get<uint16_t>(rotated, 1, 3, 2), Code(3, 2, 1));

    EXPECT_EQ(Bytes(source.Transpose(glm::ivec3(0, 1, 2))), Bytes(source));

    // An index above 2, a negative index and a repeated axis. The order must be a permutation of
    // 0, 1 and 2, as a repeat would drop one source axis altogether.
    for (const glm::ivec3& order : {glm::ivec3(3, 0, 1), glm::ivec3(-1, 0, 1), glm::ivec3(0, 0, 2)})
    {
        ReportCapture reports;
        EXPECT_FALSE(source.Transpose(order).Valid());
        EXPECT_FALSE(reports.Empty());
    }
}

TEST(RasterMirrorY, FlipsRowsOfEverySlice)
{
    Raster source = Filled<uint8_t>(Raster::R8, glm::ivec3(2, 3, 2), [](int, int y, int z) { return 1 + y + 10 * z; });
    const Raster mirrored = source.MirrorY();
    ASSERT_EQ(mirrored.GetSize(), source.GetSize());
    // Row y of the result is row 2 - y of the same slice. Row 0 therefore reads 1 + 2 = 3 in slice
    // 0 and 13 in slice 1, while the middle row keeps its place and reads 12.
    EXPECT_EQ(Get<uint8_t>(mirrored, 0, 0, 0), 3);
    EXPECT_EQ(Get<uint8_t>(mirrored, 1, 2, 0), 1);
    EXPECT_EQ(Get<uint8_t>(mirrored, 0, 0, 1), 13);
    EXPECT_EQ(Get<uint8_t>(mirrored, 0, 1, 1), 12);
    // The flip goes into a new raster; the source keeps its row order.
    EXPECT_EQ(Get<uint8_t>(source, 0, 0, 0), 1);
}

TEST(RasterPlace, CopiesRowsAtTheOffset)
{
    Raster target = Raster::ConstructEmpty(Raster::R16, glm::ivec3(5, 4, 3));
    const Raster source = Filled<uint16_t>(Raster::R16, glm::ivec3(3, 2, 2), Code);
    target.Place(source, glm::ivec3(2, 1, 1));
    for (int z = 0; z < 3; ++z)
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 5; ++x)
            {
                // x and z need no upper test because the block reaches the far faces, at 2 + 3 = 5
                // and 1 + 2 = 3. In y it stops at 3, so the last row has to stay zero.
                const bool inside = x >= 2 && y >= 1 && y < 3 && z >= 1;
                EXPECT_EQ(Get<uint16_t>(target, x, y, z), inside ? Code(x - 2, y - 1, z - 1) : 0);
            }

    Raster same = Raster::ConstructEmpty(Raster::R16, glm::ivec3(3, 2, 2));
    same.Place(source, glm::ivec3(0));
    EXPECT_EQ(Bytes(same), Bytes(source));
}

TEST(RasterPlace, ReportsAndLeavesTheTargetUnchanged)
{
    Raster target = Filled<uint8_t>(Raster::R8, glm::ivec3(4, 4, 1), Code);
    const std::vector<uint8_t> before = Bytes(target);
    const Raster source = Filled<uint8_t>(Raster::R8, glm::ivec3(3, 3, 1), [](int, int, int) { return 99; });
    {
        // Each capture lives in its own block, so a report left by one call cannot satisfy the
        // check of the next.
        ReportCapture reports;
        // The source would end at column 5 of 4. Place refuses it as a whole, whereas Crop and
        // PlaceResized handle the part that fits.
        target.Place(source, glm::ivec3(2, 0, 0));
        EXPECT_TRUE(reports.Has("Can not place, out of bounds!")) << reports.Text();
        EXPECT_TRUE(reports.Has("glm::all(glm::lessThanEqual(r.GetSize() + pos, GetSize()))"));
    }
    {
        ReportCapture reports;
        target.Place(source, glm::ivec3(-1, 0, 0));
        EXPECT_TRUE(reports.Has("Can not place, out of bounds!"));
    }
    {
        ReportCapture reports;
        // The 2 x 2 x 1 raster fits at the origin, so its type is the only ground for refusing it.
        target.Place(Raster::ConstructEmpty(Raster::R16, glm::ivec3(2, 2, 1)), glm::ivec3(0));
        EXPECT_TRUE(reports.Has("Different datatypes!")) << reports.Text();
        EXPECT_TRUE(reports.Has("r.m_dataType == m_dataType"));
    }
    // Placing an empty raster must also leave the target alone. The comparison that follows covers
    // this call and the three refused ones above.
    target.Place(Raster(), glm::ivec3(0));
    EXPECT_EQ(Bytes(target), before);
}

TEST(RasterPlace, RecognisesPackedRowsOnEitherSide)
{
    // RGB8 width 5: 15 bytes a row when packed, 16 when padded.
    std::shared_ptr<uint8_t> packed(new uint8_t[30](), std::default_delete<uint8_t[]>());
    for (int i = 0; i < 30; ++i)
        packed.get()[i] = uint8_t(i + 1);
    Raster outside = Raster::ConstructFromData(Raster::RGB8, glm::ivec3(5, 2, 1), packed);
    // The recorded size is what tells the layouts apart: two packed rows take 30 bytes, two padded
    // ones 32.
    outside.m_dataSize = 30;  // as a reader that fills its own packed buffer records it

    Raster aligned = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(5, 2, 1));
    aligned.Place(outside, glm::ivec3(0));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 5; ++x)
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(Get<uint8_t>(aligned, x, y, 0, c), y * 15 + x * 3 + c + 1);
    // Byte 15 is the padding of row 0. Copying 16 bytes a row would bring in the 16 that starts
    // the second packed row.
    EXPECT_EQ(aligned.GetScanLinePtr(0, 0)[15], 0);

    std::shared_ptr<uint8_t> back(new uint8_t[30](), std::default_delete<uint8_t[]>());
    Raster packedTarget = Raster::ConstructFromData(Raster::RGB8, glm::ivec3(5, 2, 1), back);
    packedTarget.m_dataSize = 30;
    const Raster one = Filled<uint8_t>(Raster::RGB8, glm::ivec3(1, 1, 1), [](int, int, int) { return 7; });
    packedTarget.Place(one, glm::ivec3(4, 1, 0));
    // Packed row 1 starts at byte 15 and voxel 4 lies 4 x 3 = 12 bytes into it. Padded addressing
    // would have written byte 28 instead of 27.
    EXPECT_EQ(back.get()[15 + 12], 7);
}

TEST(RasterPlaceResized, ResamplesIntoTheBox)
{
    Raster target = Raster::ConstructEmpty(Raster::R8, glm::ivec3(6, 2, 1));
    const Raster source = Filled<uint8_t>(Raster::R8, glm::ivec3(2, 1, 1), [](int x, int, int) { return 10 + x; });
    target.PlaceResized(source, glm::ivec3(1, 1, 0), glm::ivec3(4, 1, 1));
    // Two source columns spread over four voxels from x 1 on, two voxels each; columns 0 and 5 lie
    // outside the box and stay zero.
    const int expected[] = {0, 10, 10, 11, 11, 0};
    for (int x = 0; x < 6; ++x)
    {
        EXPECT_EQ(Get<uint8_t>(target, x, 1, 0), expected[x]);
        EXPECT_EQ(Get<uint8_t>(target, x, 0, 0), 0);
    }

    ReportCapture reports;
    target.PlaceResized(source, glm::ivec3(4, 0, 0), glm::ivec3(4, 1, 1));
    EXPECT_TRUE(reports.Has("Can not place, out of bounds!")) << reports.Text();
    EXPECT_TRUE(reports.Has("glm::all(glm::lessThanEqual(size + pos, GetSize()))"));
    // Clipped at the far edge: only x = 4 and 5 are written.
    EXPECT_EQ(Get<uint8_t>(target, 4, 0, 0), 10);
    // The scale comes from the requested width of 4, not from the two columns left after clipping,
    // so both read source column 0. Fitting the source to the clipped width would put 11 here.
    EXPECT_EQ(Get<uint8_t>(target, 5, 0, 0), 10);
    EXPECT_EQ(Get<uint8_t>(target, 3, 0, 0), 0);
}

TEST(RasterPlaceUpSampled, EnlargesAndClipsAtTheFarEdges)
{
    Raster target = Raster::ConstructEmpty(Raster::R8, glm::ivec3(3, 3, 1));
    const Raster source = Filled<uint8_t>(Raster::R8, glm::ivec3(2, 2, 1), [](int x, int y, int) { return 1 + x + 2 * y; });
    target.PlaceUpSampled(source, glm::ivec3(2, 2, 1), glm::ivec3(0));
    // Doubling the 2 x 2 source makes 4 x 4 voxels, of which the target holds the first three each
    // way. Source column 1 and row 1 therefore show up once instead of twice.
    const int expected[3][3] = {{1, 1, 2}, {1, 1, 2}, {3, 3, 4}};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(Get<uint8_t>(target, x, y, 0), expected[y][x]) << x << y;

    Raster placed = Raster::ConstructEmpty(Raster::R8, glm::ivec3(4, 4, 1));
    // With a factor of 1 this is a plain placement: target (3, 3) is source (1, 1), which holds 1
    // + 1 + 2 = 4.
    placed.PlaceUpSampled(source, glm::ivec3(1), glm::ivec3(2, 2, 0));
    EXPECT_EQ(Get<uint8_t>(placed, 3, 3, 0), 4);
    EXPECT_EQ(Get<uint8_t>(placed, 1, 1, 0), 0);

    const std::vector<uint8_t> before = Bytes(placed);
    ReportCapture reports;
    // A zero factor and a negative position are refused outright, while an overhang at the far
    // edges is clipped.
    placed.PlaceUpSampled(source, glm::ivec3(0, 2, 1), glm::ivec3(0));
    placed.PlaceUpSampled(source, glm::ivec3(2), glm::ivec3(-1, 0, 0));
    EXPECT_FALSE(reports.Empty());
    EXPECT_EQ(Bytes(placed), before);
}

// Resident bytes of the mapping that starts at `address`, from /proc/self/smaps.
uint64_t ResidentBytes(const void* address)
{
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inMapping = false;
    const uintptr_t wanted = reinterpret_cast<uintptr_t>(address);
    while (std::getline(smaps, line))
    {
        // A mapping's header line starts with its address range in hex, as in 7f10a000-7f20a000.
        // Names of field lines can start with a hex letter too, as AnonHugePages does, so a dash
        // ahead of the first colon is also required. The cast is needed because isxdigit is
        // undefined for negative char values.
        if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') != std::string::npos &&
            line.find(':') > line.find('-'))
        {
            // Parsing stops at the dash, so this compares the start address alone. An address
            // inside a mapping but not at its start finds nothing.
            inMapping = std::strtoull(line.c_str(), nullptr, 16) == wanted;
            continue;
        }
        if (inMapping && line.rfind("Rss:", 0) == 0)
            return std::strtoull(line.c_str() + 4, nullptr, 10) * 1024;
    }
    // Without a matching mapping the result is the largest value, so the callers' upper limits
    // fail instead of passing unmeasured.
    return UINT64_MAX;
}

// Supplies the folder in which the file-mapped rasters create their backing files. Googletest
// builds a fresh fixture object for each test.
class RasterFileMappedPlacement : public ::testing::Test
{
protected:
    TestSupport::BasicScratchFolder<std::filesystem::path> m_scratch{"RasterResamplingTest"};
    // Members are initialised in order of declaration, so m_scratch has to stay above this one.
    const fs::path m_folder = m_scratch.Path();
};

TEST_F(RasterFileMappedPlacement, WrittenRowsLeaveTheResidentSetButKeepTheirData)
{
    const fs::path path = m_folder / "volume.bin";
    const glm::ivec3 size(256, 256, 16);  // 1 MiB
    Raster volume = Raster::ConstructEmptyFileMapped(Raster::R8, size, path.string());
    ASSERT_TRUE(volume.Valid());
    // The remainder plus one lies between 1 and 251: it fits a byte and is not 0, so a zero voxel
    // means that nothing was placed there or that data was lost.
    const auto value = [](int x, int y, int z) { return (x * 7 + y * 13 + z * 31) % 251 + 1; };
    const Raster block = Filled<uint8_t>(Raster::R8, glm::ivec3(256, 255, 16), value);
    volume.Place(block, glm::ivec3(0, 1, 0));

    // At most 64 KiB of the 1 MiB mapping may still be resident. This has to be measured before
    // the voxel checks, because reading a voxel brings its page back.
    EXPECT_LE(ResidentBytes(volume.m_data.get()), 64u * 1024) << "placed rows stay resident";

    // The dropped pages come back from the (nameless) scratch file: nothing written was lost.
    EXPECT_FALSE(fs::exists(path));
    // The strides keep the check short and still reach the last slice, 15, and the last row, 15 x
    // 17 = 255. Row 0 was left free by the placement and reads zero.
    for (int z = 0; z < 16; z += 5)
        for (int y = 0; y < 256; y += 17)
            for (int x = 0; x < 256; x += 19)
            {
                const int expected = y == 0 ? 0 : value(x, y - 1, z);
                ASSERT_EQ(Get<uint8_t>(volume, x, y, z), expected) << x << " " << y << " " << z;
            }

    // Up-sampling and cropping drop pages the same way and lose nothing either.
    volume.PlaceUpSampled(Filled<uint8_t>(Raster::R8, glm::ivec3(8, 8, 1), [](int x, int, int) { return 200 + x; }),
                          glm::ivec3(4, 4, 1), glm::ivec3(0));
    const Raster corner = volume.Crop(glm::ivec3(0), glm::ivec3(32, 32, 1));
    EXPECT_LE(ResidentBytes(volume.m_data.get()), 64u * 1024);
    // Enlarging eight columns four times covers x 0 to 31. Column 31 comes from source column 31 /
    // 4 = 7, hence 207, and column 5 from source column 1, hence 201.
    EXPECT_EQ(Get<uint8_t>(corner, 31, 31, 0), 207);
    EXPECT_EQ(Get<uint8_t>(volume, 5, 1, 0), 201);
}

TEST_F(RasterFileMappedPlacement, AHeapBufferCarryingTheMarkKeepsItsData)
{
    Raster mapped = Raster::ConstructEmptyFileMapped(Raster::R8, glm::ivec3(64, 64, 2), (m_folder / "m.bin").string());
    ASSERT_TRUE(mapped.Valid());
    Raster heap = mapped.MirrorY();  // a new heap buffer that inherits the file-mapped mark
    ASSERT_TRUE(heap.m_fileMapped);
    const Raster block = Filled<uint8_t>(Raster::R8, glm::ivec3(64, 63, 2), [](int x, int, int) { return 1 + x; });
    // Heap memory has no file to be read back from, so dropping its pages on the strength of the
    // mark alone would lose the voxels written here.
    heap.Place(block, glm::ivec3(0, 1, 0));
    heap.PlaceResized(block, glm::ivec3(0, 1, 0), glm::ivec3(32, 8, 1));
    // Doubled columns, 63 rows from y 10 and two slices from z 1 overhang the target on all three
    // axes, so this call goes through clipping as well.
    heap.PlaceUpSampled(block, glm::ivec3(2, 1, 1), glm::ivec3(0, 10, 1));
    // Column 63 comes from block column 31, so it holds 32. Slice 1 is checked from row 10 on,
    // where this placement overwrote the first one.
    EXPECT_EQ(Get<uint8_t>(heap, 63, 40, 1), 1 + 63 / 2);
    EXPECT_EQ(Get<uint8_t>(heap, 31, 1, 0), 1 + 63);  // column trunc(2 x 31.5) of the block
    EXPECT_EQ(Get<uint8_t>(heap, 9, 10, 1), 5);
}
}

} // namespace RasterResamplingTestLocal
