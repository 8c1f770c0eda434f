// Rewriting a stored narration never leaves a broken file: a process killed while it writes, or a disk that fills
// up, leaves the earlier file whole.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <thread>

#include "Media/Narration/NarrationFileWriter.h"
#include "Media/Narration/NarrationTestSupport.h"
#include "Support/ChildProcess.h"
#include "Support/ChildTest.h"

using namespace NarrationTest;

namespace
{

const char* const k_rewritePathVariable = "TS_NARRATION_REWRITE_PATH";

// A narration whose recording is `size` bytes of `fill`.
NarrationFile Filled(char fill, size_t size)
{
    NarrationFile narration;
    narration.header.formatVersion = NarrationFileWriter::k_formatVersion;
    narration.narration.recording = Memory(std::vector<char>(size, fill));
    return narration;
}

// The fill byte of a stored narration written by Filled, or 0 when it does not read or its recording is not one
// byte repeated.
char StoredFill(const boost::filesystem::path& path)
{
    NarrationFile read;
    try
    {
        read = NarrationFileWriter::ReadFileWorkingDir(path);
    }
    catch (const std::exception& error)
    {
        ADD_FAILURE() << error.what();
        return 0;
    }
    const std::vector<char> bytes = Contents(read.narration.recording);
    if (bytes.empty() || std::count(bytes.begin(), bytes.end(), bytes[0]) != std::ptrdiff_t(bytes.size()))
        return 0;
    return bytes[0];
}

} // namespace

// Run by KilledRewritesLeaveAWholeFile in a second process: rewrites the file until it is killed.
TEST(NarrationFileReplaceTest, ChildRewritesUntilKilled)
{
    const char* path = std::getenv(k_rewritePathVariable);
    if (!path)
        GTEST_SKIP() << "runs only as the child of KilledRewritesLeaveAWholeFile";
    const NarrationFile big = Filled('B', 24 << 20);
    for (;;)
        NarrationFileWriter::WriteFileWorkingDir(big, path);
}

TEST(NarrationFileReplaceTest, KilledRewritesLeaveAWholeFile)
{
    TestSupport::BasicScratchFolder<boost::filesystem::path> folder;
    const boost::filesystem::path path = folder.Path() / "scene.tsn";
    NarrationFileWriter::WriteFileWorkingDir(Filled('A', 1000), path);

    bool sawNew = false;
    for (int delayMs : {30, 90, 150, 220, 300, 420, 600, 800})
    {
        SCOPED_TRACE(delayMs);
        const pid_t child = TestSupport::SpawnChildTest("NarrationFileReplaceTest.ChildRewritesUntilKilled",
                                                        {std::string(k_rewritePathVariable) + "=" + path.string()});
        ASSERT_GT(child, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        ::kill(child, SIGKILL);
        const int status = TestSupport::WaitForChild(child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended on its own: " << status;
        const char fill = StoredFill(path);
        EXPECT_TRUE(fill == 'A' || fill == 'B') << "the stored narration is damaged";
        sawNew = sawNew || fill == 'B';
    }
    // However slow the machine, a kill after a finished rewrite must leave the new content: this round waits for
    // the first rewrite to land, then kills in the middle of the next.
    const pid_t child = TestSupport::SpawnChildTest("NarrationFileReplaceTest.ChildRewritesUntilKilled",
                                                    {std::string(k_rewritePathVariable) + "=" + path.string()});
    ASSERT_GT(child, 0);
    while (!sawNew && ::waitpid(child, nullptr, WNOHANG) == 0)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        sawNew = StoredFill(path) == 'B';
    }
    ::kill(child, SIGKILL);
    const int status = TestSupport::WaitForChild(child);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the child ended on its own: " << status;
    EXPECT_TRUE(sawNew) << "the child ended before a rewrite finished";
    EXPECT_EQ(StoredFill(path), 'B') << "a finished rewrite was lost";
}

TEST(NarrationFileReplaceTest, AFullDiskLeavesTheEarlierFile)
{
    TestSupport::BasicScratchFolder<boost::filesystem::path> folder;
    const boost::filesystem::path narrationPath = folder.Path() / "scene.tsn";
    NarrationFileWriter::WriteFileWorkingDir(Filled('A', 1000), narrationPath);
    const boost::filesystem::path modulePath = folder.Path() / "module.tsa";
    NarrationFileWriter::WriteTSAWorkingDir(LearningModule("first"), modulePath);

    TestSupport::RunWithFileSizeLimit(64 << 10, [&] {
        EXPECT_THROW(NarrationFileWriter::WriteFileWorkingDir(Filled('B', 1 << 20), narrationPath), std::runtime_error);
        LearningModule big(std::string(1 << 20, 'x'));
        EXPECT_THROW(NarrationFileWriter::WriteTSAWorkingDir(big, modulePath), std::runtime_error);
    });
    EXPECT_EQ(StoredFill(narrationPath), 'A');
    EXPECT_EQ(NarrationFileWriter::ReadTSAWorkingDir(modulePath).GetName(), "first");
}
