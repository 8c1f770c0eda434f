#pragma once

// Second processes for tests that need real ones (two users of one store, a process killed mid-write): this
// test program is started again (through /proc/self/exe) running one child test, chosen by a GoogleTest
// filter, with its instructions in environment variables. The child test skips itself unless its variables
// are set, so that a normal run passes over it. Its exit status is its verdict.
//
// A user is such a process with folders of its own: HOME and the XDG data, configuration, state and cache
// folders below one root (UserEnvironment), so that what the program keeps per user (live metadata stores,
// settings) is not shared with the test or with another user.

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "Support/RemoveAtExit.h"

extern char** environ;

namespace TestSupport
{

// HOME and XDG_{DATA,CONFIG,STATE,CACHE}_HOME below `root` (created), as environment entries.
inline std::vector<std::string> UserEnvironment(const boost::filesystem::path& root)
{
    std::vector<std::string> variables;
    const std::pair<const char*, const char*> folders[] = {
        {"HOME", "home"}, {"XDG_DATA_HOME", "data"}, {"XDG_CONFIG_HOME", "config"},
        {"XDG_STATE_HOME", "state"}, {"XDG_CACHE_HOME", "cache"}};
    for (const auto& [variable, leaf] : folders)
    {
        boost::system::error_code error;
        boost::filesystem::create_directories(root / leaf, error);
        variables.push_back(std::string(variable) + "=" + (root / leaf).string());
    }
    return variables;
}

// The folder the private homes of child tests go in (AppTest::UsePrivateHome reads it from the variable): one
// for this test process and every child test below it, removed when the process that made it ends. A child test
// that is killed cannot remove the home it made; its parent, which lives on, removes it with this folder.
inline constexpr const char* k_childHomesVariable = "TS_CHILD_HOMES";

inline std::string ChildHomesFolder()
{
    if (const char* inherited = std::getenv(k_childHomesVariable))
        return inherited;
    static const std::string s_folder = []
    {
        std::string pattern = "/tmp/ts-child-homes-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            return std::string();
        // Searchable by all, for a child that runs as another user (the homes in it are private).
        ::chmod(pattern.c_str(), 0711);
        RemoveAtExit(pattern);
        return pattern;
    }();
    return s_folder;
}

// Starts this program running the tests of `filter`, with the environment of this process and `variables`
// (later entries win), and `actions` on its file descriptors when given. The child's id, or -1 when it could not
// be started.
inline pid_t SpawnChildTest(const std::string& filter, const std::vector<std::string>& variables,
                            const posix_spawn_file_actions_t* actions = nullptr)
{
    std::vector<std::string> environment;
    const std::string homes = ChildHomesFolder();
    if (!homes.empty())
        environment.push_back(std::string(k_childHomesVariable) + "=" + homes);
    for (char** entry = environ; *entry; ++entry)
    {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const std::string& variable : variables)
            replaced = replaced || variable.substr(0, variable.find('=')) == name;
        replaced = replaced || (!homes.empty() && name == k_childHomesVariable);
        if (!replaced)
            environment.push_back(text);
    }
    environment.insert(environment.end(), variables.begin(), variables.end());
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = boost::filesystem::read_symlink("/proc/self/exe").string();
    std::string filterArgument = "--gtest_filter=" + filter;
    char* argv[] = {program.data(), filterArgument.data(), nullptr};
    pid_t child = 0;
    if (::posix_spawn(&child, program.c_str(), actions, nullptr, argv, envp.data()) != 0)
        return -1;
    return child;
}

// Waits for the child; its status as waitpid gives it, or -1.
inline int WaitForChild(pid_t child)
{
    int status = 0;
    return ::waitpid(child, &status, 0) == child ? status : -1;
}

// Runs the child test to its end: its status as waitpid gives it, or -1.
inline int RunChildTest(const std::string& filter, const std::vector<std::string>& variables)
{
    const pid_t child = SpawnChildTest(filter, variables);
    return child < 0 ? -1 : WaitForChild(child);
}

inline bool ChildPassed(int status)
{
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace TestSupport
