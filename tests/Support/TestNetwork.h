#pragma once

// A network of a test's own: the running test starts this program again, running only itself, inside a new user
// and network namespace whose loopback is up and carries the broadcast address 255.255.255.255 from 127.0.0.1.
// There the test may bind privileged ports (a room's server listens on UDP port 80) and its broadcasts reach
// every socket of the namespace, and nothing it sends leaves the machine.
//
// A test begins with TS_RUN_IN_TEST_NETWORK(): outside the namespace that runs the copy and ends the test with
// its verdict (skipped, with a message, where user namespaces are not available); inside it the test goes on.

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace TestSupport
{

inline constexpr const char* k_testNetworkVariable = "TS_INSIDE_TEST_NETWORK";

inline bool InsideTestNetwork()
{
    return std::getenv(k_testNetworkVariable) != nullptr;
}

// Runs `command` (with this program as $0 and the filter as $1) in the namespace; its exit status, or -1.
inline int RunInTestNetwork(const std::string& command, const std::string& filter)
{
    char self[PATH_MAX] = {};
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (length <= 0)
        return -1;
    // The inner run writes no report of its own over the outer one's.
    const std::string script = "ip link set lo up && ip route add 255.255.255.255/32 dev lo src 127.0.0.1 && "
                               "unset GTEST_OUTPUT XML_OUTPUT_FILE && export " +
                               std::string(k_testNetworkVariable) + "=1 && " + command;
    std::string gtestFilter = "--gtest_filter=" + filter;
    std::vector<char*> arguments{const_cast<char*>("unshare"), const_cast<char*>("-rn"), const_cast<char*>("sh"),
                                 const_cast<char*>("-c"), const_cast<char*>(script.c_str()), self,
                                 gtestFilter.data(), nullptr};
    pid_t child = 0;
    if (::posix_spawnp(&child, "unshare", nullptr, nullptr, arguments.data(), environ) != 0)
        return -1;
    int status = 0;
    if (::waitpid(child, &status, 0) != child)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline bool TestNetworkAvailable()
{
    static const bool available = RunInTestNetwork("exec true", "none") == 0;
    return available;
}

// The current test run again inside the namespace: its exit status.
inline int RunCurrentTestInTestNetwork()
{
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    return RunInTestNetwork("exec \"$0\" \"$1\"", std::string(test->test_suite_name()) + "." + test->name());
}

} // namespace TestSupport

#define TS_RUN_IN_TEST_NETWORK()                                                                              \
    if (!TestSupport::InsideTestNetwork())                                                                    \
    {                                                                                                         \
        if (!TestSupport::TestNetworkAvailable())                                                             \
            GTEST_SKIP() << "user and network namespaces (unshare -rn) or ip are unavailable here: this test " \
                            "needs a network of its own";                                                     \
        EXPECT_EQ(TestSupport::RunCurrentTestInTestNetwork(), 0)                                              \
            << "the run inside the test network failed (its output is above)";                               \
        return;                                                                                               \
    }
