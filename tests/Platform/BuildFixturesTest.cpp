// The test fixtures made once per build folder (Support/BuildFixtures.h): test processes that ask for one at the
// same moment get it made once and whole; a maker that fails or dies leaves nothing that a later ask takes for the
// fixture; each copy is a test's own.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Support/BuildFixtures.h"
#include "Support/ScratchFolder.h"

namespace BuildFixturesTestLocal
{
namespace fs = std::filesystem;

class BuildFixturesTest : public ::testing::Test
{
protected:
    // A key no earlier run used, so that every test starts without the fixture.
    BuildFixturesTest()
        : m_key(std::to_string(::getpid()) + " " + ::testing::UnitTest::GetInstance()->current_test_info()->name())
    {
    }
    ~BuildFixturesTest() override
    {
        std::error_code error;
        if (!m_made.empty())
        {
            fs::remove_all(m_made, error);
            fs::remove(m_made.string() + ".lock", error);
        }
    }

    // Makes the fixture: a file "whole" of `parts` lines, written a line at a time; the maker's process id appended
    // to the log of makers.
    bool Make(const fs::path& folder, int parts = 200) const
    {
        std::ofstream(m_log, std::ios::app) << ::getpid() << "\n";
        std::ofstream whole(folder / "whole");
        for (int i = 0; i < parts; ++i)
            whole << "part " << i << "\n" << std::flush;
        return bool(whole);
    }
    static size_t Lines(const fs::path& file)
    {
        std::ifstream in(file);
        size_t lines = 0;
        for (std::string line; std::getline(in, line);)
            ++lines;
        return lines;
    }

    fs::path Ask()
    {
        m_made = TestSupport::BuildFixture("test", m_key, [this](const fs::path& folder) { return Make(folder); });
        return m_made;
    }

    std::string m_key;
    TestSupport::ScratchFolder m_scratch;
    fs::path m_log = m_scratch.Path() / "makers";
    fs::path m_made;
};

TEST_F(BuildFixturesTest, ProcessesAskingAtOnceGetOneWholeFixtureMadeOnce)
{
    constexpr int k_processes = 8;
    int barrier[2];
    ASSERT_EQ(::pipe(barrier), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < k_processes; ++i)
    {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            ::close(barrier[1]);
            char byte;
            // Released together when the parent closes its end.
            while (::read(barrier[0], &byte, 1) > 0)
            {
            }
            const fs::path folder =
                TestSupport::BuildFixture("test", m_key, [this](const fs::path& into) { return Make(into); });
            ::_exit(!folder.empty() && Lines(folder / "whole") == 200 ? 0 : 1);
        }
        children.push_back(child);
    }
    ::close(barrier[0]);
    ::close(barrier[1]);
    for (const pid_t child : children)
    {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a process got no whole fixture";
    }
    EXPECT_EQ(Lines(m_log), 1u) << "made more than once";
    // Later asks take it as it is.
    EXPECT_EQ(Lines(Ask() / "whole"), 200u);
    EXPECT_EQ(Lines(m_log), 1u);
}

TEST_F(BuildFixturesTest, AFailedOrDeadMakerLeavesNothingAndTheNextAskMakesItWhole)
{
    // A maker that fails after writing part of the fixture.
    const fs::path failed = TestSupport::BuildFixture("test", m_key,
                                                      [this](const fs::path& folder)
                                                      {
                                                          Make(folder, 3);
                                                          std::ofstream(folder / "stray") << "left by a failure";
                                                          return false;
                                                      });
    EXPECT_TRUE(failed.empty());
    // A maker that dies in the middle (its lock goes with it).
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        TestSupport::BuildFixture("test", m_key,
                                  [this](const fs::path& folder)
                                  {
                                      Make(folder, 5);
                                      std::ofstream(folder / "stray") << "left by a death";
                                      ::_exit(3);
                                      return true;
                                  });
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3);

    const fs::path folder = Ask();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(Lines(folder / "whole"), 200u);
    EXPECT_FALSE(fs::exists(folder / "stray")) << "a half-made fixture was taken";
    EXPECT_EQ(Lines(m_log), 3u);
}

TEST_F(BuildFixturesTest, EachCopyIsItsOwnAndAnotherKeyIsAnotherFixture)
{
    const auto make = [this](const fs::path& folder) { return Make(folder); };
    const TestSupport::ScratchFolder first, second;
    ASSERT_TRUE(TestSupport::CopyBuildFixture("test", m_key, make, first.Path() / "copy"));
    m_made = TestSupport::BuildFixture("test", m_key, make);
    std::ofstream(first.Path() / "copy" / "whole", std::ios::app) << "changed by its test\n";
    fs::remove(first.Path() / "copy" / "whole");
    ASSERT_TRUE(TestSupport::CopyBuildFixture("test", m_key, make, second.Path()));
    EXPECT_EQ(Lines(second.Path() / "whole"), 200u);
    EXPECT_EQ(Lines(m_log), 1u);

    // A changed key (a changed script or program) is made anew.
    const fs::path changed = TestSupport::BuildFixture("test", m_key + " changed", make);
    ASSERT_FALSE(changed.empty());
    EXPECT_NE(changed, m_made);
    EXPECT_EQ(Lines(m_log), 2u);
    std::error_code error;
    fs::remove_all(changed, error);
    fs::remove(changed.string() + ".lock", error);
}

} // namespace BuildFixturesTestLocal
