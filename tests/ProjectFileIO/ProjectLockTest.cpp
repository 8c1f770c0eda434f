// The cross-process lock: while one process has a project open, another process that opens it gets an
// invalid handle with "in use" and the reason, and the project's file stays exactly as it was.
//
// The second process is this test program run again (through /proc/self/exe) with only the child test
// selected and the project path in TS_PROJECT_LOCK_CHILD_PATH; its exit status is the child test's verdict.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "ProjectFileIO/ProjectIO.h"
#include "ProjectTestSupport.h"

extern char** environ;

using namespace ProjectIO;
using namespace ProjectTestSupport;

namespace
{
constexpr const char* k_childPathVariable = "TS_PROJECT_LOCK_CHILD_PATH";
constexpr const char* k_childExpectVariable = "TS_PROJECT_LOCK_CHILD_EXPECT";

std::string ReadAll(const fs::path& path)
{
    std::ifstream stream(path.string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

// Runs the child test against `path`; `expect` is "in-use" or "valid". True when the child test passed.
bool RunChild(const fs::path& path, const char* expect)
{
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry)
        environment.emplace_back(*entry);
    environment.push_back(std::string(k_childPathVariable) + "=" + path.string());
    environment.push_back(std::string(k_childExpectVariable) + "=" + expect);
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    std::string program = "/proc/self/exe";
    std::string filter = "--gtest_filter=ProjectLockChild.*";
    char* argv[] = {program.data(), filter.data(), nullptr};
    pid_t child = 0;
    if (posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0)
        return false;
    int status = 0;
    if (waitpid(child, &status, 0) != child)
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

Project MakeFinishedProject(const fs::path& folder)
{
    Project project = CreateProject(folder, "Locked", false);
    project.Init(UINT8, SingleChannel, glm::ivec3(16), 1, 1);
    for (int path = 0; path < 9; ++path)
        project.AddBlock(MakeBlock(Raster::R8, glm::ivec3(16), path), 0, path, MemoryReservation(), false);
    project.Wait();
    project.FinilizeConversion();
    return project;
}

TEST(ProjectLockTest, AnotherProcessGetsInUseAndTheProjectIsUntouched)
{
    ScratchFolder folder;
    Project project = MakeFinishedProject(folder.Path());
    ASSERT_EQ(project.GetStatus(), PS_VALID);
    const fs::path path = project.GetPathToTsjFile();
    const std::string before = ReadAll(path);

    // Another descriptor of the same file, opened and closed in this process, does not drop the lock.
    {
        std::ifstream other(path.string(), std::ios::binary);
        ASSERT_TRUE(other.good());
    }
    EXPECT_TRUE(RunChild(path, "in-use"));
    EXPECT_EQ(ReadAll(path), before);
    EXPECT_EQ(project.GetStatus(), PS_VALID);
    EXPECT_TRUE(project.GetBlockSynchronous(0, 4, MemoryReservation(), false).Valid());

    project = Project();
    EXPECT_TRUE(RunChild(path, "valid"));
}

TEST(ProjectLockChild, OpensTheProjectOfTheParent)
{
    const char* path = std::getenv(k_childPathVariable);
    const char* expect = std::getenv(k_childExpectVariable);
    if (!path || !expect)
        GTEST_SKIP() << "runs only as the second process of ProjectLockTest";

    TestSupport::LogLines log;
    Project project = OpenProject(path);
    if (std::string(expect) == "in-use")
    {
        EXPECT_EQ(project.GetStatus(), PS_INVALID);
        EXPECT_TRUE(log.Contains("in use by another process")) << log.Text();
        // Said in words, not as the system's error text.
        EXPECT_TRUE(log.Contains("another program has this project open")) << log.Text();
        EXPECT_FALSE(log.Contains("Resource temporarily unavailable")) << log.Text();
        EXPECT_FALSE(project.GetBlockSynchronous(0, 0, MemoryReservation(), false).Valid());
    }
    else
    {
        EXPECT_EQ(project.GetStatus(), PS_VALID) << log.Text();
        EXPECT_TRUE(SameVoxels(project.GetBlockSynchronous(0, 4, MemoryReservation(), false),
                               MakeBlock(Raster::R8, glm::ivec3(16), 4)));
    }
}

} // namespace
