#include "Platform/MemoryStatus.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace
{
constexpr uint64_t k_KiB = 1024;
constexpr uint64_t k_Space = uint64_t(1) << 47;

// Shaped like a real /proc/meminfo, trimmed.
constexpr const char* k_Meminfo = R"(MemTotal:       16000000 kB
MemFree:         2000000 kB
MemAvailable:    6000000 kB
Buffers:          500000 kB
Cached:          3000000 kB
SwapTotal:       4000000 kB
SwapFree:        1000000 kB
HugePages_Total:       7
)";

constexpr const char* k_Status = "Name:\ttest\nVmSize:\t  200000 kB\nRssAnon:\t   30000 kB\nVmSwap:\t     500 kB\n";

TEST(FindProcValue, ReadsOnlyWellFormedLines)
{
    struct Case { const char* text; const char* key; bool found; uint64_t value; };
    const Case cases[] = {
        {k_Meminfo, "MemTotal", true, 16000000 * k_KiB},
        {k_Meminfo, "SwapFree", true, 1000000 * k_KiB},
        {k_Meminfo, "HugePages_Total", true, 7},                 // no unit: a count, taken as written
        {k_Meminfo, "Mem", false, 0},                             // a prefix of a key is not the key
        {k_Meminfo, "Shmem", false, 0},
        {"", "MemTotal", false, 0},
        {"MemTotal: 12 kB", "MemTotal", true, 12 * k_KiB},       // no final line break
        {"MemTotal: 12 kB\r\n", "MemTotal", true, 12 * k_KiB},
        {"MemTotalX: 1 kB\nMemTotal: 2 kB\n", "MemTotal", true, 2 * k_KiB},
        {"MemTotal 5 kB\n", "MemTotal", false, 0},               // no colon
        {"MemTotal:\n", "MemTotal", false, 0},
        {"MemTotal: abc kB\n", "MemTotal", false, 0},
        {"MemTotal: -5 kB\n", "MemTotal", false, 0},
        {"MemTotal: 12 MB\n", "MemTotal", false, 0},             // unknown unit
        {"MemTotal: 12 kB trailing\n", "MemTotal", false, 0},
        {"MemTotal: 99999999999999999999 kB\n", "MemTotal", false, 0},  // does not fit 64 bits
        {"MemTotal: 18014398509481984 kB\n", "MemTotal", false, 0},     // fits, but not once in bytes
        {"MemTotal: 18446744073709551615\n", "MemTotal", true, std::numeric_limits<uint64_t>::max()},
    };
    for (const Case& c : cases)
    {
        uint64_t value = 0;
        EXPECT_EQ(Platform::FindProcValue(c.text, c.key, value), c.found) << c.key << " in: " << c.text;
        if (c.found)
        {
            EXPECT_EQ(value, c.value) << c.key << " in: " << c.text;
        }
    }
}

TEST(MemoryFiguresFromProc, FullMeminfo)
{
    const Platform::MemoryFigures figures = Platform::MemoryFiguresFromProc(k_Meminfo, k_Status, k_Space);
    EXPECT_EQ(figures.totalPhys, 16000000 * k_KiB);
    EXPECT_EQ(figures.availPhys, 6000000 * k_KiB);
    EXPECT_EQ(figures.memoryLoad, 63u);  // 10 of 16 million kB in use, rounded
    EXPECT_EQ(figures.totalPageFile, 20000000 * k_KiB);
    EXPECT_EQ(figures.availPageFile, 7000000 * k_KiB);
    EXPECT_EQ(figures.totalVirtual, k_Space);
    EXPECT_EQ(figures.availVirtual, k_Space - 200000 * k_KiB);
    EXPECT_EQ(figures.availExtendedVirtual, 0u);
}

TEST(MemoryFiguresFromProc, MissingAndGarbledLines)
{
    // Older kernels have no MemAvailable; a garbled one counts as missing. Free + buffers + page cache stand in.
    for (const char* available : {"", "MemAvailable: lots\n", "MemAvailable 6000000 kB\n"})
    {
        const std::string meminfo = std::string("garbage line\n\nMemTotal: 1000 kB\nMemFree: 100 kB\n") + available +
                                    "Buffers: 50 kB\nCached: 250 kB\n:\n";
        const Platform::MemoryFigures figures = Platform::MemoryFiguresFromProc(meminfo, "", k_Space);
        EXPECT_EQ(figures.totalPhys, 1000 * k_KiB) << meminfo;
        EXPECT_EQ(figures.availPhys, 400 * k_KiB) << meminfo;
        EXPECT_EQ(figures.memoryLoad, 60u) << meminfo;
        EXPECT_EQ(figures.totalPageFile, 1000 * k_KiB) << "no swap lines: no swap";
        EXPECT_EQ(figures.availPageFile, 400 * k_KiB);
        EXPECT_EQ(figures.availVirtual, k_Space) << "no VmSize: nothing mapped";
    }

    // Without a usable total nothing physical is reported, but nothing is made up either.
    for (const char* meminfo : {"", "MemFree: 100 kB\n", "MemTotal: 0 kB\nMemFree: 100 kB\n", "MemTotal: x\n"})
    {
        const Platform::MemoryFigures figures = Platform::MemoryFiguresFromProc(meminfo, k_Status, k_Space);
        EXPECT_EQ(figures.totalPhys, 0u) << meminfo;
        EXPECT_EQ(figures.availPhys, 0u) << meminfo;
        EXPECT_EQ(figures.memoryLoad, 0u) << meminfo;
        EXPECT_EQ(figures.totalPageFile, 0u) << meminfo;
        EXPECT_EQ(figures.availPageFile, 0u) << meminfo;
    }
}

TEST(MemoryFiguresFromProc, InconsistentValuesAreClamped)
{
    const char* meminfo = "MemTotal: 1000 kB\nMemAvailable: 5000 kB\nSwapTotal: 10 kB\nSwapFree: 20 kB\n";
    const Platform::MemoryFigures figures = Platform::MemoryFiguresFromProc(meminfo, "VmSize: 999999999999 kB\n", k_Space);
    EXPECT_EQ(figures.availPhys, figures.totalPhys);
    EXPECT_EQ(figures.memoryLoad, 0u);
    EXPECT_EQ(figures.availPageFile, figures.totalPageFile);
    EXPECT_EQ(figures.availVirtual, 0u);

    const char* huge = "MemTotal: 18014398509481983 kB\nMemAvailable: 0 kB\nSwapTotal: 18014398509481983 kB\n";
    const Platform::MemoryFigures saturated = Platform::MemoryFiguresFromProc(huge, "", k_Space);
    EXPECT_EQ(saturated.memoryLoad, 100u);
    EXPECT_EQ(saturated.totalPageFile, std::numeric_limits<uint64_t>::max());
}

TEST(PrivateBytesFromProc, StatusFirstThenStatm)
{
    EXPECT_EQ(Platform::PrivateBytesFromProc(k_Status, "9 9 9 9 9 9 9", 4096), 30500 * k_KiB);
    EXPECT_EQ(Platform::PrivateBytesFromProc("RssAnon: 8 kB\n", "", 4096), 8 * k_KiB);
    // Kernels without RssAnon: resident minus shared pages from statm.
    EXPECT_EQ(Platform::PrivateBytesFromProc("VmSize: 1 kB\n", "5000 300 100 10 0 400 0\n", 4096), 200u * 4096);
    EXPECT_EQ(Platform::PrivateBytesFromProc("RssAnon: bad\n", "5000 300 100\n", 4096), 200u * 4096);
    for (const char* statm : {"", "5000", "5000 300", "a b c", "5000 100 300 0 0 0 0"})
        EXPECT_EQ(Platform::PrivateBytesFromProc("", statm, 4096), 0u) << statm;
}

TEST(MemoryFigures, LiveSystemIsSane)
{
    const Platform::MemoryFigures figures = Platform::ReadMemoryFigures();
    EXPECT_GT(figures.availPhys, 0u);
    EXPECT_GT(figures.totalPhys, figures.availPhys);
    EXPECT_LE(figures.memoryLoad, 100u);
    EXPECT_GE(figures.totalPageFile, figures.totalPhys);
    EXPECT_GE(figures.availPageFile, figures.availPhys);
    EXPECT_GT(figures.availVirtual, 0u);
    EXPECT_GT(figures.totalVirtual, figures.availVirtual);
    EXPECT_GT(Platform::ReadProcessPrivateBytes(), 0u);
}
}
