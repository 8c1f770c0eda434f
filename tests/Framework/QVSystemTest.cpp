/*
 * Checks the clock readings, the exact scaling of counter values, the memory figures and the
 * reported working directory. Most checks compare readings with one another, since the true values
 * depend on the machine. Only the scaling is held against fixed numbers.
 */
#include "Framework/QVSystem.h"

#include "Platform/Clock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>

namespace
{
// Repeated readings may be equal but must not decrease. The last part also requires both units to
// share one time base.
TEST(Clock, CountersNeverGoBackAndAgree)
{
    uint64_t lastMs = GetTimeMs();
    uint64_t lastUs = GetTimeUs();
    for (int i = 0; i < 10000; ++i)
    {
        const uint64_t ms = GetTimeMs();
        const uint64_t us = GetTimeUs();
        ASSERT_GE(ms, lastMs);
        ASSERT_GE(us, lastUs);
        lastMs = ms;
        lastUs = us;
    }
    // Read in this order, the microsecond reading lies between the two millisecond readings.
    const uint64_t before = GetTimeMs();
    const uint64_t us = GetTimeUs();
    const uint64_t after = GetTimeMs();
    // Rounding down keeps the order, so the comparison is exact and needs no tolerance.
    EXPECT_LE(before, us / 1000);
    EXPECT_LE(us / 1000, after);
}

// Three weeks in nanoseconds is about 1.8e15; multiplied by 1,000,000 it no longer fits into 64
// bits, so multiplying before dividing would wrap. Results round down, as 10 * 1,000 / 3 gives
// 3333, and a frequency of zero gives 0.
TEST(Clock, ScalingIsExactForLongUptimes)
{
    constexpr uint64_t k_Max = std::numeric_limits<uint64_t>::max();
    constexpr uint64_t k_ThreeWeeksNs = 21ull * 86400 * 1'000'000'000;
    struct Case { uint64_t counter; uint64_t frequency; uint64_t units; uint64_t expected; };
    const Case cases[] = {
        {k_ThreeWeeksNs, 1'000'000'000, 1'000, 21ull * 86400 * 1'000},
        {k_ThreeWeeksNs, 1'000'000'000, 1'000'000, 21ull * 86400 * 1'000'000},
        {k_ThreeWeeksNs + 999, 1'000'000'000, 1'000'000, 21ull * 86400 * 1'000'000},  // floor
        {k_Max, 1'000'000'000, 1'000'000, k_Max / 1000},
        {k_Max, 10'000'000, 1'000, k_Max / 10'000},
        {10, 3, 1'000, 3333},
        {0, 1'000'000'000, 1'000, 0},
        {k_Max, 1, 1'000, k_Max},  // does not fit: saturates rather than wrapping
        {123, 0, 1'000, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Platform::CounterToUnits(c.counter, c.frequency, c.units), c.expected) << c.counter << " / " << c.frequency;
}

TEST(MemoryStatus, SnapshotIsSane)
{
    const MemoryStatus status = GetMemoryStatus();
    EXPECT_GT(status.availPhys, 0u);
    EXPECT_GT(status.totalPhys, status.availPhys);
    EXPECT_LE(status.memoryLoad, 100u);
    // The page file figures are expected to include physical memory, so they can't be smaller.
    EXPECT_GE(status.totalPageFile, status.totalPhys);
    EXPECT_GE(status.availPageFile, status.availPhys);
    EXPECT_GT(status.availVirtual, 0u);
    EXPECT_GT(status.totalVirtual, status.availVirtual);
    EXPECT_EQ(status.availExtendedVirtual, 0u);
}

TEST(MemoryStatus, ProcessUsageCountsTouchedMemory)
{
    constexpr size_t k_Bytes = 64 << 20;
    const uint64_t before = GetProcessMemoryUsage();
    EXPECT_GT(before, 0u);
    const std::unique_ptr<char[]> block(new char[k_Bytes]);
    // Fresh pages usually count only once they are written, so the block is filled before the
    // second reading.
    std::memset(block.get(), 1, k_Bytes);
    const uint64_t after = GetProcessMemoryUsage();
    // Other threads may free a little meanwhile; most of the block must show.
    EXPECT_GE(after, before + k_Bytes / 2);
    EXPECT_EQ(block[k_Bytes - 1], 1);
}

// The working directory belongs to the whole process, so it is restored even after a failed
// ASSERT.
class WorkingDirectory : public testing::Test
{
protected:
    void SetUp() override { m_saved = std::filesystem::current_path(); }
    void TearDown() override { std::filesystem::current_path(m_saved); }
    std::filesystem::path m_saved;
};

TEST_F(WorkingDirectory, ReportsTheCurrentDirectory)
{
    // The process id keeps test runs at the same time out of each other's directories.
    const std::filesystem::path temp = std::filesystem::temp_directory_path() / ("ts-cwd-" + std::to_string(getpid()));
    std::filesystem::create_directories(temp / "caf\xC3\xA9");
    std::filesystem::current_path(temp / "caf\xC3\xA9");
    EXPECT_EQ(GetCurrentDirectoryPath(), std::filesystem::current_path().string());
    EXPECT_EQ(std::filesystem::path(GetCurrentDirectoryPath()).filename(), "caf\xC3\xA9");
    // Steps out first, so that the process isn't standing in the directory it removes.
    std::filesystem::current_path(m_saved);
    std::filesystem::remove_all(temp);
}

TEST_F(WorkingDirectory, EmptyWhenLongerThanThePathLimit)
{
    const std::filesystem::path temp = std::filesystem::temp_directory_path() / ("ts-long-" + std::to_string(getpid()));
    std::filesystem::create_directories(temp);
    ASSERT_EQ(chdir(temp.c_str()), 0);
    // Descend by relative steps: the full path soon exceeds what one system call accepts.
    const std::string name(200, 'd');
    int depth = 0;
    // With a PATH_MAX of 4096 this makes 40 levels of 201 bytes each, about 8,000 bytes and well
    // past the limit.
    while (depth < 2 * PATH_MAX / 200)
    {
        ASSERT_EQ(mkdir(name.c_str(), 0700), 0);
        ASSERT_EQ(chdir(name.c_str()), 0);
        ++depth;
    }
    EXPECT_EQ(GetCurrentDirectoryPath(), "");
    // Climbs back the same way, as the full path is too long to use. Each directory is empty once
    // its child is gone, so rmdir succeeds.
    for (; depth > 0; --depth)
    {
        ASSERT_EQ(chdir(".."), 0);
        ASSERT_EQ(rmdir(name.c_str()), 0);
    }
    std::filesystem::current_path(m_saved);
    std::filesystem::remove_all(temp);
}
}
