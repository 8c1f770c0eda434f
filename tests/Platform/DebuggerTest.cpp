/*
 * Checks that a debugger is detected and that the break happens only under one, first in this
 * process and then in a forked child that asks its parent to trace it. The child answers through
 * its stop signal and exit status, because a check failing inside it would not reach the parent's
 * results.
 */
#include "Platform/Debugger.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

TEST(DebuggerTest, NoBreakWithoutATracer)
{
    if (Platform::IsDebuggerAttached())
        GTEST_SKIP() << "running under a debugger";
    // Without a tracer SIGTRAP would end this process.
    EXPECT_FALSE(Platform::BreakIfDebuggerAttached());
}

TEST(DebuggerTest, BreaksWhenTraced)
{
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0)
    {
        const bool before = Platform::IsDebuggerAttached();
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            _exit(3);
        const bool after = Platform::IsDebuggerAttached();
        const bool broke = Platform::BreakIfDebuggerAttached();
        _exit(!before && after && broke ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3)
        GTEST_SKIP() << "this environment does not allow tracing";
    ASSERT_TRUE(WIFSTOPPED(status));
    EXPECT_EQ(WSTOPSIG(status), SIGTRAP);
    // The last argument 0 resumes the child without delivering SIGTRAP, which would otherwise end
    // it before its own _exit.
    ASSERT_EQ(ptrace(PTRACE_CONT, child, nullptr, nullptr), 0);
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
