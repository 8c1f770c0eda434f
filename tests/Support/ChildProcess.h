#pragma once

// Runs part of a test in a forked child that carries a constraint the test process itself must not take on:
//
//   RunWithFileSizeLimit   writes that would take any file past the limit fail for real (EFBIG; SIGXFSZ is
//                          ignored), the way they fail on a full disk, and this binds root as well.
//   RunAsUnprivilegedUser  the child runs as uid and gid 65534 when the test runs as root, so that file
//                          permissions bind (as another user the child simply keeps that user).
//   RunOnProcessors        the child may run on only the first few of the processors the test may use, as
//                          under taskset; the threads it starts inherit the narrowed mask.
//   KillDuringWork         the child repeats some work until it is killed, at a chosen moment after it has
//                          begun, however slowly the machine runs.
//
// GoogleTest assertions inside the body work as usual: the child prints its failures and ends with a non-zero
// status, which fails the calling test. A fatal assertion ends only the body. The body runs in a copy of the
// process: what it changes in memory is gone afterwards, what it changes on disk stays.
//
// A forked copy has only the thread that forked. Once the test process runs threads (a pool's workers, the
// store's compaction thread, a listener), a lock one of them held stays locked in the copy, a library that
// started a thread of its own believes it still runs (the store's compactions then never happen in the child),
// and the thread sanitizer ends a copy that starts a thread. Work that starts threads, or uses what started
// them, runs in a child test instead (ChildTest.h): this program started again, running one TEST that skips
// unless its variables are set and reads from them what to work on:
//
//   KillChildTestDuringWork   KillDuringWork for a child test, which calls ChildWorkBegun once it has begun.
//   RunChildTestOnProcessors  RunOnProcessors for a child test, which finds its processors with
//                             sched_getaffinity.
//   RunChildTestWithFileSizeLimit  RunWithFileSizeLimit for a child test, which calls TakeChildFileSizeLimit
//                             before anything else.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>

#include "Support/ChildTest.h"

namespace TestSupport
{

// The nobody user and group of Debian.
inline constexpr uid_t k_unprivilegedId = 65534;

// Forks; in the child runs `prepare` (false ends the child as failed), then `body`, and exits with 0 exactly
// when no assertion of the body failed.
inline void RunInChild(const std::function<bool()>& prepare, const std::function<void()>& body)
{
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0) << "fork failed";
    if (pid == 0)
    {
        if (prepare && !prepare())
        {
            std::fprintf(stderr, "the child's constraint could not be set up\n");
            std::fflush(stderr);
            ::_exit(2);
        }
        // Failures the parent recorded before the fork are not the child's.
        const testing::TestResult& result = *testing::UnitTest::GetInstance()->current_test_info()->result();
        const int inherited = result.total_part_count();
        body();
        bool failed = false;
        for (int i = inherited; i < result.total_part_count(); ++i)
            failed = failed || result.GetTestPartResult(i).failed();
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(failed ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    if (WIFSIGNALED(status))
        ADD_FAILURE() << "the child ended by signal " << WTERMSIG(status);
    else
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's part failed (its messages are above)";
}

// Every write that would take a file beyond `limitBytes` fails inside `body`.
inline void RunWithFileSizeLimit(uint64_t limitBytes, const std::function<void()>& body)
{
    RunInChild(
        [limitBytes] {
            ::signal(SIGXFSZ, SIG_IGN);
            rlimit limit{};
            if (::getrlimit(RLIMIT_FSIZE, &limit) != 0)
                return false;
            limit.rlim_cur = static_cast<rlim_t>(limitBytes);
            return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
        },
        body);
}

// Runs `body` without the superuser's rights. When the test runs as root, every path in `handOver` (folders
// recursively) first becomes the unprivileged user's, so that the body can work in them; the parent, still
// root, can remove them afterwards.
inline void RunAsUnprivilegedUser(const std::vector<boost::filesystem::path>& handOver,
                                  const std::function<void()>& body)
{
    RunInChild(
        [&handOver] {
            if (::geteuid() != 0)
                return true;
            for (const boost::filesystem::path& path : handOver)
            {
                if (::lchown(path.c_str(), k_unprivilegedId, k_unprivilegedId) != 0)
                    return false;
                boost::system::error_code error;
                if (!boost::filesystem::is_directory(path, error))
                    continue;
                for (boost::filesystem::recursive_directory_iterator it(path, error), end; !error && it != end;
                     it.increment(error))
                {
                    if (::lchown(it->path().c_str(), k_unprivilegedId, k_unprivilegedId) != 0)
                        return false;
                }
                if (error)
                    return false;
            }
            return ::setgroups(0, nullptr) == 0 && ::setgid(k_unprivilegedId) == 0 &&
                   ::setuid(k_unprivilegedId) == 0 && ::geteuid() == k_unprivilegedId;
        },
        body);
}

// Runs `body` with the affinity mask narrowed to the first `count` processors the test may run on; `body` is
// given how many it kept (fewer when the test may use fewer).
inline void RunOnProcessors(int count, const std::function<void(int processors)>& body)
{
    auto kept = std::make_shared<int>(0);
    RunInChild(
        [count, kept] {
            cpu_set_t allowed;
            CPU_ZERO(&allowed);
            if (::sched_getaffinity(0, sizeof(allowed), &allowed) != 0)
                return false;
            cpu_set_t narrowed;
            CPU_ZERO(&narrowed);
            for (int cpu = 0; cpu < CPU_SETSIZE && *kept < count; ++cpu)
                if (CPU_ISSET(cpu, &allowed))
                {
                    CPU_SET(cpu, &narrowed);
                    ++*kept;
                }
            return *kept > 0 && ::sched_setaffinity(0, sizeof(narrowed), &narrowed) == 0;
        },
        [&body, kept] { body(*kept); });
}

// Forks a child that runs `work`, which must not return before it is killed (a return ends the child with status
// 0). `work` calls the function it is given once it has begun what the test wants interrupted (set-up done, a
// first save made); the child is killed `delay` after that call, so that how far it got does not depend on the
// machine's speed. Returns the child's wait status: WIFSIGNALED unless the child ended on its own, before or
// after it had begun.
inline int KillDuringWork(std::chrono::microseconds delay,
                          const std::function<void(const std::function<void()>& begun)>& work)
{
    int ends[2];
    if (::pipe(ends) != 0)
    {
        ADD_FAILURE() << "pipe failed";
        return 0;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid < 0)
    {
        ADD_FAILURE() << "fork failed";
        ::close(ends[0]);
        ::close(ends[1]);
        return 0;
    }
    if (pid == 0)
    {
        ::close(ends[0]);
        bool told = false;
        work([&told, end = ends[1]] {
            const char begun = 1;
            if (!told && ::write(end, &begun, 1) != 1)
                ::_exit(4);
            told = true;
        });
        ::_exit(0);
    }
    ::close(ends[1]);
    char begun = 0;
    const bool hasBegun = ::read(ends[0], &begun, 1) == 1; // false: the child ended before it began
    ::close(ends[0]);
    if (hasBegun)
    {
        std::this_thread::sleep_for(delay);
        ::kill(pid, SIGKILL);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

// ---- Child tests (see the top) -------------------------------------------------------------------------------

namespace ChildProcessDetail
{
// The descriptor a child test of KillChildTestDuringWork writes to once it has begun: fixed, high enough that
// nothing the child opens first takes it, and named in the child's environment (AppTest::UsePrivateHome knows the
// variable: such a child keeps its parent's home).
inline constexpr int k_begunDescriptor = 187;
inline constexpr const char* k_begunVariable = "TS_CHILD_BEGUN_FD";
} // namespace ChildProcessDetail

// In a child test started by KillChildTestDuringWork: the work the test wants interrupted has begun. Only the
// first call counts; in a process started otherwise it does nothing.
inline void ChildWorkBegun()
{
    static std::atomic<bool> s_told{false};
    const char* descriptor = std::getenv(ChildProcessDetail::k_begunVariable);
    if (!descriptor || s_told.exchange(true))
        return;
    const char begun = 1;
    if (::write(std::atoi(descriptor), &begun, 1) != 1)
        ::_exit(4);
}

// Starts the child test `childTest` (a full GoogleTest name) with `variables` and kills it `delay` after it
// called ChildWorkBegun, so that how far it got does not depend on the machine's speed. Returns the child's wait
// status: WIFSIGNALED unless it ended on its own, before or after it had begun.
inline int KillChildTestDuringWork(std::chrono::microseconds delay, const std::string& childTest,
                                   const std::vector<std::string>& variables)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
    {
        ADD_FAILURE() << "pipe failed";
        return 0;
    }
    // Only the child gets the writing end, under its fixed number (dup2 clears close-on-exec there).
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, ends[1], ChildProcessDetail::k_begunDescriptor);
    std::vector<std::string> environment = variables;
    environment.push_back(std::string(ChildProcessDetail::k_begunVariable) + "=" +
                          std::to_string(ChildProcessDetail::k_begunDescriptor));
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = SpawnChildTest(childTest, environment, &actions);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    if (pid < 0)
    {
        ADD_FAILURE() << "the child test " << childTest << " could not be started";
        ::close(ends[0]);
        return 0;
    }
    char begun = 0;
    const bool hasBegun = ::read(ends[0], &begun, 1) == 1; // false: the child ended before it began
    ::close(ends[0]);
    if (hasBegun)
    {
        std::this_thread::sleep_for(delay);
        ::kill(pid, SIGKILL);
    }
    return WaitForChild(pid);
}

// Runs the child test `childTest` to its end with the affinity mask narrowed to the first `count` processors the
// test may run on, as under taskset; fails the calling test unless the child passed.
inline void RunChildTestOnProcessors(int count, const std::string& childTest,
                                     const std::vector<std::string>& variables)
{
    // A spawned process takes the mask of the thread that starts it: this thread's is narrowed meanwhile.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(::sched_getaffinity(0, sizeof(allowed), &allowed), 0);
    cpu_set_t narrowed;
    CPU_ZERO(&narrowed);
    int kept = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && kept < count; ++cpu)
        if (CPU_ISSET(cpu, &allowed))
        {
            CPU_SET(cpu, &narrowed);
            ++kept;
        }
    ASSERT_EQ(::sched_setaffinity(0, sizeof(narrowed), &narrowed), 0);
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = SpawnChildTest(childTest, variables);
    const bool restored = ::sched_setaffinity(0, sizeof(allowed), &allowed) == 0;
    ASSERT_GT(pid, 0) << "the child test " << childTest << " could not be started";
    EXPECT_TRUE(ChildPassed(WaitForChild(pid))) << "the child test " << childTest << " failed (its messages are above)";
    EXPECT_TRUE(restored) << "this thread's processors could not be given back";
}

// RunWithFileSizeLimit for a child test: runs `childTest` to its end with `variables`, writes past `limitBytes`
// failing in it; fails the calling test unless the child passed. The child test calls TakeChildFileSizeLimit first.
inline constexpr const char* k_fileSizeLimitVariable = "TS_CHILD_FILE_SIZE_LIMIT";

inline void RunChildTestWithFileSizeLimit(uint64_t limitBytes, const std::string& childTest,
                                          std::vector<std::string> variables)
{
    variables.push_back(std::string(k_fileSizeLimitVariable) + "=" + std::to_string(limitBytes));
    std::fflush(stdout);
    std::fflush(stderr);
    EXPECT_TRUE(ChildPassed(RunChildTest(childTest, variables)))
        << "the child test " << childTest << " failed (its messages are above)";
}

// In a child test of RunChildTestWithFileSizeLimit, before it starts a thread: takes on the limit (SIGXFSZ
// ignored, so that the writes fail with EFBIG as on a full disk). False in a process started otherwise, or when
// the limit cannot be set: the child test then skips.
inline bool TakeChildFileSizeLimit()
{
    const char* text = std::getenv(k_fileSizeLimitVariable);
    if (!text || !*text)
        return false;
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0)
        return false;
    limit.rlim_cur = static_cast<rlim_t>(std::strtoull(text, nullptr, 10));
    return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

} // namespace TestSupport
