/*
 * Checks the arithmetic that turns the text of Linux's proc and cgroup files into memory figures
 * in bytes. All tests but the last pass in literal text or figures, so their results do not depend
 * on the machine. The line rules of FindProcValue come first, then the machine's figures, the
 * private bytes and the cgroup limits derived from such text. WithinProcessLimits then combines
 * machine and cgroup figures. The last test reads the running system, where relations between
 * figures can be checked but not exact values.
 */
#include "Platform/MemoryStatus.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace
{
// The kernel's "kB" means 1024 bytes, so expected figures for such lines are scaled by this: 12 kB
// is 12288 bytes.
constexpr uint64_t k_KiB = 1024;
// The address space handed in as the process's total, 128 TiB. It is far above the VmSize in
// k_Status, so subtracting that leaves a positive rest.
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

// Tabs and runs of spaces stand before the digits, so the parser has to skip both.
constexpr const char* k_Status = "Name:\ttest\nVmSize:\t  200000 kB\nRssAnon:\t   30000 kB\nVmSwap:\t     500 kB\n";

// A key must match the whole name before the colon, and its value must be digits with either no
// unit or kB. Anything more on the line fails the lookup instead of giving a partial number: "12
// kB trailing" is not read as 12 kB.
TEST(FindProcValue, ReadsOnlyWellFormedLines)
{
    struct Case { const char* text; const char* key; bool found; uint64_t value; };
    // The overflow rows sit on the boundary: 18014398509481984 is 2^54, and times 1024 it is 2^64,
    // one more than 64 bits hold, so the scaling needs a check as well as the digits. The last row
    // has no unit, so the 64-bit maximum passes unscaled.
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
        // The value is compared only after a successful lookup; what a failed one leaves in the
        // output is not fixed here.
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
    // 62.5 percent rounds up to 63; cutting off the fraction would give 62.
    EXPECT_EQ(figures.memoryLoad, 63u);  // 10 of 16 million kB in use, rounded
    // The page file figures are physical memory plus swap: 16000000 + 4000000 kB in total, 6000000
    // + 1000000 kB available.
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
        // The garbage line and the empty line stand ahead of MemTotal, so skipping them must not
        // end the search. The lone colon at the end is a line with an empty key.
        const std::string meminfo = std::string("garbage line\n\nMemTotal: 1000 kB\nMemFree: 100 kB\n") + available +
                                    "Buffers: 50 kB\nCached: 250 kB\n:\n";
        const Platform::MemoryFigures figures = Platform::MemoryFiguresFromProc(meminfo, "", k_Space);
        EXPECT_EQ(figures.totalPhys, 1000 * k_KiB) << meminfo;
        // 100 + 50 + 250 kB makes 400 kB available, which leaves 600 of 1000 kB in use and gives
        // the load of 60.
        EXPECT_EQ(figures.availPhys, 400 * k_KiB) << meminfo;
        EXPECT_EQ(figures.memoryLoad, 60u) << meminfo;
        EXPECT_EQ(figures.totalPageFile, 1000 * k_KiB) << "no swap lines: no swap";
        EXPECT_EQ(figures.availPageFile, 400 * k_KiB);
        EXPECT_EQ(figures.availVirtual, k_Space) << "no VmSize: nothing mapped";
    }

    // Without a usable total nothing physical is reported, but nothing is made up either.
    for (const char* meminfo : {"", "MemFree: 100 kB\n", "MemTotal: 0 kB\nMemFree: 100 kB\n", "MemTotal: x\n"})
    {
        // Two of these texts do have MemFree, yet availPhys stays 0 so that it cannot exceed a
        // total of 0. The load must also come out as 0 without dividing by that total.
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
    // Each available figure here is larger than its total. The 5000 kB are cut to 1000 kB, so
    // nothing counts as used and the load is 0. The VmSize is larger than k_Space, and an unsigned
    // subtraction would wrap to a huge number where 0 is expected.
    const char* meminfo = "MemTotal: 1000 kB\nMemAvailable: 5000 kB\nSwapTotal: 10 kB\nSwapFree: 20 kB\n";
    const Platform::MemoryFigures figures = Platform::MemoryFiguresFromProc(meminfo, "VmSize: 999999999999 kB\n", k_Space);
    EXPECT_EQ(figures.availPhys, figures.totalPhys);
    EXPECT_EQ(figures.memoryLoad, 0u);
    EXPECT_EQ(figures.availPageFile, figures.totalPageFile);
    EXPECT_EQ(figures.availVirtual, 0u);

    // 18014398509481983 is 2^54 - 1, the largest kB count whose bytes still fit 64 bits. Adding
    // swap of the same size overflows, so the sum has to stop at the maximum. The load must reach
    // 100 even though multiplying such a byte count by 100 would overflow too.
    const char* huge = "MemTotal: 18014398509481983 kB\nMemAvailable: 0 kB\nSwapTotal: 18014398509481983 kB\n";
    const Platform::MemoryFigures saturated = Platform::MemoryFiguresFromProc(huge, "", k_Space);
    EXPECT_EQ(saturated.memoryLoad, 100u);
    EXPECT_EQ(saturated.totalPageFile, std::numeric_limits<uint64_t>::max());
}

TEST(PrivateBytesFromProc, StatusFirstThenStatm)
{
    // The statm text would give 9 - 9 = 0 pages, so this result proves that the status text was
    // used: 30000 kB of RssAnon plus 500 kB of VmSwap.
    EXPECT_EQ(Platform::PrivateBytesFromProc(k_Status, "9 9 9 9 9 9 9", 4096), 30500 * k_KiB);
    // A missing VmSwap line counts as nothing swapped out and does not trigger the fallback to
    // statm.
    EXPECT_EQ(Platform::PrivateBytesFromProc("RssAnon: 8 kB\n", "", 4096), 8 * k_KiB);
    // Kernels without RssAnon: resident minus shared pages from statm.
    EXPECT_EQ(Platform::PrivateBytesFromProc("VmSize: 1 kB\n", "5000 300 100 10 0 400 0\n", 4096), 200u * 4096);
    // A garbled RssAnon is treated like a missing one: 300 resident minus 100 shared pages, times
    // the page size.
    EXPECT_EQ(Platform::PrivateBytesFromProc("RssAnon: bad\n", "5000 300 100\n", 4096), 200u * 4096);
    // Too few fields or non-numbers give 0. In the last text the shared pages (300) exceed the
    // resident ones (100), where an unsigned difference would wrap.
    for (const char* statm : {"", "5000", "5000 300", "a b c", "5000 100 300 0 0 0 0"})
        EXPECT_EQ(Platform::PrivateBytesFromProc("", statm, 4096), 0u) << statm;
}

TEST(CgroupMemoryFromProc, TheLeastLimitOverTheCgroupAndItsAncestors)
{
    constexpr uint64_t k_MiB = uint64_t(1) << 20;
    // Shaped like a hybrid host's files: the v2 hierarchy beside a v1 memory hierarchy.
    const std::string mountInfo =
        "25 1 0:23 / /sys/fs/cgroup/unified rw,nosuid - cgroup2 cgroup2 rw\n"
        "30 25 0:27 / /sys/fs/cgroup/memory rw,nosuid - cgroup cgroup rw,memory\n"
        "31 25 0:28 / /sys/fs/cgroup/cpu rw,nosuid - cgroup cgroup rw,cpu\n";
    struct Case
    {
        const char* name;
        std::string selfCgroup;
        // Maps a path to the file's content; a path not listed reads as empty, which must count as
        // no limit at that level.
        std::map<std::string, std::string> files;
        uint64_t limit;
        uint64_t available;
    };
    const std::string v2 = "/sys/fs/cgroup/unified/batch/job";
    const std::string v1 = "/sys/fs/cgroup/memory/box";
    // What is available at a level is its limit less its usage, with inactive file cache taken off
    // the usage first. In the first limited case 600 - 100 = 500 MiB are used of 1024, leaving
    // 524. In the ancestor case the job alone would leave 924 MiB, but its parent leaves 512 - 400
    // = 112. In the v1 case 2048 - (1024 - 512) = 1536.
    const Case cases[] = {
        {"no limit anywhere", "0::/batch/job\n", {{v2 + "/memory.max", "max\n"}, {v2 + "/memory.current", "5\n"}},
         UINT64_MAX, UINT64_MAX},
        {"v2: the job's limit, inactive cache counted as free",
         "0::/batch/job\n",
         {{v2 + "/memory.max", "1073741824\n"},
          {v2 + "/memory.current", "629145600\n"},
          {v2 + "/memory.stat", "anon 314572800\nfile 314572800\ninactive_file 104857600\n"}},
         1024 * k_MiB, 1024 * k_MiB - 500 * k_MiB},
        {"v2: a tighter ancestor wins",
         "0::/batch/job\n",
         {{v2 + "/memory.max", "1073741824\n"},
          {v2 + "/memory.current", "104857600\n"},
          {"/sys/fs/cgroup/unified/batch/memory.max", "536870912\n"},
          {"/sys/fs/cgroup/unified/batch/memory.current", "419430400\n"}},
         512 * k_MiB, 112 * k_MiB},
        {"v1: limit_in_bytes, with v1's 'no limit' ancestors",
         "4:memory:/box\n0::/\n",
         {{v1 + "/memory.limit_in_bytes", "2147483648\n"},
          {v1 + "/memory.usage_in_bytes", "1073741824\n"},
          {v1 + "/memory.stat", "cache 1\ntotal_inactive_file 536870912\n"},
          {"/sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"},
          {"/sys/fs/cgroup/memory/memory.usage_in_bytes", "10737418240\n"}},
         2048 * k_MiB, 1536 * k_MiB},
        {"usage above the limit leaves nothing",
         "0::/batch/job\n",
         {{v2 + "/memory.max", "104857600\n"}, {v2 + "/memory.current", "209715200\n"}},
         100 * k_MiB, 0},
        {"garbled files are no limit",
         "0::/batch/job\n",
         {{v2 + "/memory.max", "lots\n"}, {v2 + "/memory.current", "1\n"}},
         UINT64_MAX, UINT64_MAX},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The files are read through a callback, so the map stands in for the host's cgroup
        // folders.
        const Platform::CgroupMemory memory = Platform::CgroupMemoryFromProc(
            c.selfCgroup, mountInfo,
            [&c](const std::string& path)
            {
                const auto found = c.files.find(path);
                return found == c.files.end() ? std::string() : found->second;
            });
        EXPECT_EQ(memory.limit, c.limit);
        EXPECT_EQ(memory.available, c.available);
    }

    // v1 without a limit at any level (its "no limit" is a number, not "max"): no limit, and a level without one
    // has neither its usage nor its statistics read (three files of every reading of the figures).
    std::vector<std::string> read;
    const Platform::CgroupMemory unlimited = Platform::CgroupMemoryFromProc(
        "4:memory:/box\n", mountInfo,
        [&read](const std::string& path)
        {
            // Recording each path in order lets the comparison below catch an extra read as well
            // as a wrong order of levels, own cgroup first and then the mount's root.
            read.push_back(path);
            if (path.find("limit_in_bytes") != std::string::npos)
                return std::string("9223372036854771712\n");
            return std::string(path.find("usage") != std::string::npos ? "1073741824\n"
                                                                        : "total_inactive_file 0\n");
        });
    EXPECT_EQ(unlimited.limit, UINT64_MAX);
    EXPECT_EQ(unlimited.available, UINT64_MAX);
    EXPECT_EQ(read, (std::vector<std::string>{v1 + "/memory.limit_in_bytes",
                                              "/sys/fs/cgroup/memory/memory.limit_in_bytes"}));

    // In a cgroup namespace the process's path need not lie below the mount's root: the mount point is then
    // the process's own cgroup.
    const Platform::CgroupMemory namespaced = Platform::CgroupMemoryFromProc(
        "0::/../outside\n", "40 1 0:30 /container /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n",
        [](const std::string& path)
        {
            if (path == "/sys/fs/cgroup/memory.max")
                return std::string("1048576\n");
            if (path == "/sys/fs/cgroup/memory.current")
                return std::string("0\n");
            return std::string();
        });
    // The reader answers with text for two files directly under the mount point, so this limit can
    // come from nowhere else.
    EXPECT_EQ(namespaced.limit, k_MiB);
}

TEST(WithinProcessLimits, CgroupAndAddressSpaceNarrowTheMachine)
{
    Platform::MemoryFigures machine = Platform::MemoryFiguresFromProc(k_Meminfo, k_Status, k_Space);
    Platform::CgroupMemory cgroup;
    // Both figures lie below the machine's 16000000 and 6000000 kB, so both must replace them.
    cgroup.limit = 1000000 * k_KiB;
    cgroup.available = 300000 * k_KiB;
    const Platform::MemoryFigures limited = Platform::WithinProcessLimits(machine, cgroup, false);
    EXPECT_EQ(limited.totalPhys, 1000000 * k_KiB);
    EXPECT_EQ(limited.availPhys, 300000 * k_KiB);
    // No cgroup limit: the machine's figures.
    EXPECT_EQ(Platform::WithinProcessLimits(machine, Platform::CgroupMemory(), false).availPhys, 6000000 * k_KiB);
    // Under an address-space limit no more is available than the address space left (here 2 GB - 200 MB).
    machine = Platform::MemoryFiguresFromProc(k_Meminfo, k_Status, 2000000 * k_KiB);
    // The last argument marks that an address-space limit is in force. 2000000 - 200000 = 1800000
    // kB of address space is less than the 6000000 kB available on the machine, so it decides.
    EXPECT_EQ(Platform::WithinProcessLimits(machine, Platform::CgroupMemory(), true).availPhys, 1800000 * k_KiB);
}

// The strict comparisons hold on a live system because the kernel and this process themselves use
// some memory and address space.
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
