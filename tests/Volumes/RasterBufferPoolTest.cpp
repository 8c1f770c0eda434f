// Unset rasters and the buffer pool they (and every large raster) are allocated from.

#include "Volumes/RasterBufferPool.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "Framework/MemoryManagement/MemoryReserver.h"
#include "Volumes/Raster.h"
#include "RasterTestSupport.h"

namespace
{
using RasterTest::Get;
using RasterTest::Set;

constexpr uint64_t k_mib = uint64_t(1) << 20;

class UnsetFill : public testing::Test
{
protected:
    void SetUp() override
    {
        m_previous = RasterBufferPool::GetUnsetFill();
        RasterBufferPool::SetUnsetFill(0xA5);
    }
    void TearDown() override { RasterBufferPool::SetUnsetFill(m_previous); }

private:
    int m_previous = -1;
};

MemoryReserver Budget(uint64_t limit)
{
    MemoryReserver reserver;
    reserver.Reset([] {}, [] {});
    reserver.SetLimit(size_t(limit));
    return reserver;
}

bool AllBytesAre(const uint8_t* bytes, uint64_t size, uint8_t value)
{
    for (uint64_t i = 0; i < size; ++i)
        if (bytes[i] != value)
            return false;
    return true;
}

TEST_F(UnsetFill, UnsetRastersShowThePatternExceptInTheirRowPadding)
{
    // Small (heap) and large (mapped) buffers alike; 3 voxels of 8 bits pad every row by one zero byte.
    for (const glm::ivec3 size : {glm::ivec3(3, 5, 2), glm::ivec3(1023, 1024, 2)})
    {
        const Raster raster = Raster::ConstructUnset(Raster::R8, size);
        ASSERT_TRUE(raster.Valid());
        for (int z = 0; z < size.z; ++z)
            for (int y = 0; y < size.y; ++y)
            {
                const uint8_t* row = raster.GetScanLinePtr(y, z);
                ASSERT_TRUE(AllBytesAre(row, raster.GetScanLineSize(), 0xA5)) << y << " " << z;
                ASSERT_TRUE(AllBytesAre(row + raster.GetScanLineSize(),
                                        raster.GetScanLineSizeAligned() - raster.GetScanLineSize(), 0));
            }
    }
    // Zero-filled rasters stay zero-filled, also over a reused dirty buffer.
    RasterBufferPool::BudgetScope scope(Budget(64 * k_mib));
    {
        Raster dirty = Raster::ConstructUnset(Raster::R16, glm::ivec3(1024, 1024, 2));
        std::memset(dirty.m_data.get(), 0x7F, dirty.GetDataSize());
    }
    const Raster zero = Raster::ConstructEmpty(Raster::R16, glm::ivec3(1024, 1024, 2));
    EXPECT_TRUE(AllBytesAre(zero.m_data.get(), zero.GetDataSize(), 0));
}

// Operations that build their result unset must write every voxel of it: with the pattern showing through
// any voxel they skip, their results equal the values computed by hand.
TEST_F(UnsetFill, CropAndDownSamplingWriteEveryVoxelOfTheirResult)
{
    const Raster source = RasterTest::Filled<uint16_t>(Raster::R16, glm::ivec3(10, 8, 6),
                                                       [](int x, int y, int z) { return 100 * z + 10 * y + x; });
    const Raster crop = source.Crop(glm::ivec3(1, 2, 3), glm::ivec3(6, 4, 2));
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 6; ++x)
                ASSERT_EQ(Get<uint16_t>(crop, x, y, z), 100 * (z + 3) + 10 * (y + 2) + x + 1);
    // A box reaching past the source keeps zeros there.
    const Raster beyond = source.Crop(glm::ivec3(8, 0, 0), glm::ivec3(4, 1, 1));
    EXPECT_EQ(Get<uint16_t>(beyond, 1, 0, 0), 9);
    EXPECT_EQ(Get<uint16_t>(beyond, 2, 0, 0), 0);
    EXPECT_EQ(Get<uint16_t>(beyond, 3, 0, 0), 0);

    const Raster half = source.DownSample2X();
    ASSERT_EQ(half.GetSize(), glm::ivec3(5, 4, 3));
    for (int z = 0; z < 3; ++z)
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 5; ++x)
                // The mean of a 2x2x2 group of 100z + 10y + x, rounded half up.
                ASSERT_EQ(Get<uint16_t>(half, x, y, z), (800 * (2 * z) + 400 + 80 * (2 * y) + 40 + 16 * x + 4 + 4) / 8);
}

TEST(RasterDownSample2XInto, WritesTheHalfResolutionIntoItsBoxOnly)
{
    const Raster child = RasterTest::Filled<uint8_t>(Raster::R8, glm::ivec3(4, 4, 4),
                                                     [](int x, int y, int z) { return 8 * z + 4 * y + x; });
    Raster parent = RasterTest::Filled<uint8_t>(Raster::R8, glm::ivec3(4, 4, 4), [](int, int, int) { return 200; });
    ASSERT_TRUE(child.DownSample2XInto(parent, glm::ivec3(2, 0, 2), glm::ivec3(1, 0, 0)));
    const Raster alone = child.DownSample2X(glm::ivec3(1, 0, 0));
    for (int z = 0; z < 4; ++z)
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
            {
                const bool inside = x >= 2 && z >= 2 && y < 2;
                EXPECT_EQ(Get<uint8_t>(parent, x, y, z), inside ? Get<uint8_t>(alone, x - 2, y, z - 2) : 200)
                    << x << " " << y << " " << z;
            }
    // Boxes that leave the target, other types and labels of other widths are refused and write nothing.
    EXPECT_FALSE(child.DownSample2XInto(parent, glm::ivec3(3, 0, 0)));
    EXPECT_FALSE(child.DownSample2XInto(parent, glm::ivec3(-1, 0, 0)));
    Raster wide = Raster::ConstructEmpty(Raster::R16, glm::ivec3(4, 4, 4));
    EXPECT_FALSE(child.DownSample2XInto(wide, glm::ivec3(0)));
    Raster invalid;
    EXPECT_FALSE(child.DownSample2XInto(invalid, glm::ivec3(0)));
    EXPECT_EQ(Get<uint8_t>(parent, 3, 3, 3), 200);
}

TEST(RasterBufferPool, BuffersAreReusedOnlyWithinAnAttachedBudget)
{
    const uint64_t size = 8 * k_mib;
    // Without a budget every large buffer is a fresh mapping, unmapped when freed.
    RasterBufferPool::Allocate(size, RasterBufferPool::Contents::Unset).reset();
    EXPECT_EQ(RasterBufferPool::IdleBytes(), 0u);
    uint64_t before = RasterBufferPool::MappingsMade();
    RasterBufferPool::Allocate(size, RasterBufferPool::Contents::Unset).reset();
    EXPECT_EQ(RasterBufferPool::MappingsMade(), before + 1);

    MemoryReserver budget = Budget(40 * k_mib);
    {
        RasterBufferPool::BudgetScope scope(budget);
        RasterBufferPool::Allocate(size, RasterBufferPool::Contents::Unset).reset();
        EXPECT_EQ(RasterBufferPool::IdleBytes(), size);
        before = RasterBufferPool::MappingsMade();
        for (int i = 0; i < 5; ++i)
            RasterBufferPool::Allocate(size, RasterBufferPool::Contents::Zeroed).reset();
        EXPECT_EQ(RasterBufferPool::MappingsMade(), before);

        // Idle bytes and reserved bytes together stay within the limit: with 28 MiB reserved only one idle
        // 8 MiB buffer fits beside them, and a new mapping first gives idle ones back.
        std::vector<std::shared_ptr<uint8_t>> held;
        for (int i = 0; i < 3; ++i)
            held.push_back(RasterBufferPool::Allocate(size, RasterBufferPool::Contents::Unset));
        EXPECT_EQ(RasterBufferPool::IdleBytes(), 0u);
        MemoryReservation reserved = budget.MakeAReservation(size_t(28 * k_mib));
        held.clear();
        EXPECT_EQ(RasterBufferPool::IdleBytes(), size);
        const std::shared_ptr<uint8_t> other = RasterBufferPool::Allocate(16 * k_mib, RasterBufferPool::Contents::Unset);
        EXPECT_EQ(RasterBufferPool::IdleBytes(), 0u);
    }
    // The last scope gives every idle buffer back.
    EXPECT_EQ(RasterBufferPool::IdleBytes(), 0u);
}
}  // namespace
