/*
 * Checks the number of processors a process may use, first as computed from cgroup texts, then as
 * counted on the running system. The quota test hands over the process's cgroup line, the mount
 * table and a reader callback, so its rows give the same answer on any host. The count test works
 * on the real affinity mask and takes its baseline before narrowing it.
 */
#include "Platform/ProcessorCount.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <map>
#include <string>

#include "Support/ChildProcess.h"

namespace
{
TEST(CgroupProcessorQuota, TheLeastQuotaOverTheCgroupAndItsAncestorsRoundedUp)
{
    // Shaped like a hybrid host's files: the v2 hierarchy beside a v1 cpu hierarchy, whose files are not read.
    const std::string mountInfo = "25 1 0:23 / /sys/fs/cgroup/unified rw,nosuid - cgroup2 cgroup2 rw\n"
                                  "31 25 0:28 / /sys/fs/cgroup/cpu rw,nosuid - cgroup cgroup rw,cpu\n";
    // The mount point from the cgroup2 line of mountInfo followed by the path after "0::" in
    // selfCgroup. The fake files must use exactly these paths, or the lookup below misses them.
    const std::string job = "/sys/fs/cgroup/unified/batch/job";
    const std::string batch = "/sys/fs/cgroup/unified/batch";
    struct Case
    {
        const char* name;
        std::string selfCgroup;
        std::map<std::string, std::string> files;
        // Zero means that no quota applies, not that no processor is usable.
        int processors;
    };
    // The result is quota divided by period, rounded up: 150000 / 100000 is 1.5 and gives 2, 10000
    // / 100000 gives 1. With an ancestor the smaller result counts: 8 for the job and 3 for the
    // batch give 3.
    const Case cases[] = {
        {"no cpu.max anywhere", "0::/batch/job\n", {}, 0},
        {"no quota", "0::/batch/job\n", {{job + "/cpu.max", "max 100000\n"}}, 0},
        {"two processors' worth", "0::/batch/job\n", {{job + "/cpu.max", "200000 100000\n"}}, 2},
        {"a part of a processor rounds up", "0::/batch/job\n", {{job + "/cpu.max", "150000 100000\n"}}, 2},
        {"less than one processor is one", "0::/batch/job\n", {{job + "/cpu.max", "10000 100000"}}, 1},
        {"a quota without its period takes the default period", "0::/batch/job\n", {{job + "/cpu.max", "300000"}}, 3},
        {"a tighter ancestor binds",
         "0::/batch/job\n",
         {{job + "/cpu.max", "800000 100000\n"}, {batch + "/cpu.max", "300000 100000\n"}},
         3},
        {"a period other than the default, under an ancestor without a quota",
         "0::/batch/job\n",
         {{job + "/cpu.max", "400000 200000\n"}, {batch + "/cpu.max", "max 100000\n"}},
         2},
        {"garbled texts are no quota",
         "0::/batch/job\n",
         {{job + "/cpu.max", "lots 100000\n"}, {batch + "/cpu.max", "100000 0\n"}},
         0},
        {"a process outside the v2 hierarchy", "4:cpu:/box\n", {{job + "/cpu.max", "100000 100000\n"}}, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Platform::CgroupProcessorQuota(c.selfCgroup, mountInfo,
                                                 [&c](const std::string& path)
                                                 {
                                                     const auto found = c.files.find(path);
                                                     // A path without an entry reads as empty text, which
                                                     // is how the rows express an absent cpu.max.
                                                     return found == c.files.end() ? std::string() : found->second;
                                                 }),
                  c.processors);
    }

    // In a cgroup namespace the mount point is the process's own cgroup.
    EXPECT_EQ(Platform::CgroupProcessorQuota("0::/\n", "40 1 0:30 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n",
                                             [](const std::string& path)
                                             {
                                                 return path == "/sys/fs/cgroup/cpu.max" ? std::string("50000 50000\n")
                                                                                         : std::string();
                                             }),
              1);
}

TEST(UsableProcessorCount, FollowsANarrowedAffinityMask)
{
    const int before = Platform::UsableProcessorCount();
    ASSERT_GE(before, 1);
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(::sched_getaffinity(0, sizeof(allowed), &allowed), 0);
    // Only an upper bound, since the count may be lower than the number of processors in the mask.
    EXPECT_LE(before, CPU_COUNT(&allowed));
    for (const int narrowed : {1, 2})
    {
        SCOPED_TRACE(narrowed);
        // The baseline caps the expectation: with a count of 1 before, a mask of two processors
        // must still give 1.
        TestSupport::RunOnProcessors(narrowed, [before](int processors)
                                     { EXPECT_EQ(Platform::UsableProcessorCount(), std::min(before, processors)); });
    }
}
} // namespace
