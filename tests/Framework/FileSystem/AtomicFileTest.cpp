// The one atomic replace every user file goes through: a failed step, a full disk or a kill leaves the old file or
// the new one whole, and the temporary file never outlives a failure.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include "Framework/FileSystem/AtomicFile.h"
#include "Support/ChildProcess.h"
#include "Support/ScratchFolder.h"

namespace AtomicFileTestLocal
{
namespace fs = boost::filesystem;

// Reads the file as raw bytes. A file that is missing or can't be opened gives an empty string, so
// a check against "old" also fails when the file has vanished.
std::string Contents(const fs::path& path)
{
    std::ifstream in(path.string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Put(const fs::path& path, const std::string& text)
{
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes it,
    // so the text is in the file when Put returns. Opening it this way empties an existing file
    // first.
    std::ofstream(path.string(), std::ios::binary) << text;
}

mode_t ModeOf(const fs::path& path)
{
    struct stat info{};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    // Keeps the permission bits with setuid, setgid and sticky, and drops the file type: a regular
    // file's 0100600 becomes 0600.
    return info.st_mode & 07777;
}

class AtomicFileTest : public ::testing::Test
{
protected:
    // The hook is not part of the fixture, so it would stay set after a test that left early and
    // make later writes fail.
    void TearDown() override { SetAtomicWriteFaultHook({}); }

    TestSupport::BasicScratchFolder<fs::path> m_folder{"atomic-file"};
    // Must stay below m_folder, because members are initialised in the order of their declaration
    // and this one asks the folder for its path.
    fs::path m_file = m_folder.Path() / "user.dat";
};

struct StepCase
{
    AtomicWriteStep step;
    // True goes through ReplaceFileAtomically, where a callback writes the temporary file; false
    // hands the content to WriteFileAtomically.
    bool viaFill;
    // The new content is in place although the write answers false (only the folder flush failed).
    bool replaced;
};

TEST_F(AtomicFileTest, AFailedStepAnswersFalseAndLeavesTheOldFileOrTheNewOneAndNoTemporaryFile)
{
    // The filled rows start at SyncFile, because there the callback opens and writes the temporary
    // file itself.
    const StepCase cases[] = {
        {AtomicWriteStep::Open, false, false},       {AtomicWriteStep::Write, false, false},
        {AtomicWriteStep::SyncFile, false, false},   {AtomicWriteStep::Rename, false, false},
        {AtomicWriteStep::SyncFolder, false, true},  {AtomicWriteStep::SyncFile, true, false},
        {AtomicWriteStep::Rename, true, false},      {AtomicWriteStep::SyncFolder, true, true},
    };
    for (const StepCase& c : cases)
    {
        const std::string where = "step " + std::to_string(int(c.step)) + (c.viaFill ? " (filled)" : "");
        // Each round needs the old content back: the SyncFolder row leaves "new" behind, and the
        // SyncFile row after it expects "old".
        Put(m_file, "old");
        SetAtomicWriteFaultHook([&](AtomicWriteStep step) { return step == c.step; });
        const bool written = c.viaFill ? ReplaceFileAtomically(m_file,
                                                               [](const fs::path& temporary)
                                                               {
                                                                   Put(temporary, "new");
                                                                   return true;
                                                               })
                                       : WriteFileAtomically(m_file, std::string("new"));
        // Cleared before the checks, since the hook refers to c, which ends with this round.
        SetAtomicWriteFaultHook({});
        EXPECT_FALSE(written) << where;
        EXPECT_EQ(Contents(m_file), c.replaced ? "new" : "old") << where;
        EXPECT_FALSE(fs::exists(AtomicTemporaryPath(m_file))) << where;
    }
}

TEST_F(AtomicFileTest, AFillThatFailsLeavesTheOldFileAndNoTemporaryFile)
{
    Put(m_file, "old");
    EXPECT_FALSE(ReplaceFileAtomically(m_file,
                                       [](const fs::path& temporary)
                                       {
                                           // The temporary file already holds content when the
                                           // callback answers false, so there is something to
                                           // clean up.
                                           Put(temporary, "half");
                                           return false;
                                       }));
    EXPECT_EQ(Contents(m_file), "old");
    EXPECT_FALSE(fs::exists(AtomicTemporaryPath(m_file)));

    // A failed fill must not block the next write to the same path, here one without flushing to
    // disk.
    EXPECT_TRUE(WriteFileAtomically(m_file, std::string("new"), {.sync = false}));
    EXPECT_EQ(Contents(m_file), "new");
}

TEST_F(AtomicFileTest, AnOwnerOnlyFileIsModeSixHundredWhateverTheUmask)
{
    struct ModeCase
    {
        mode_t umask;
        bool ownerOnly;
        mode_t mode;
    };
    // Without ownerOnly the results equal 0644 less the umask: 022 takes nothing away, 077 leaves
    // 0600. With it the mode is 0600 even under a umask of 0.
    const ModeCase cases[] = {
        {0, true, 0600}, {022, true, 0600}, {0, false, 0644}, {022, false, 0644}, {077, false, 0600},
    };
    for (const ModeCase& c : cases)
    {
        // The umask belongs to the whole process. It is put back before the assertion, which would
        // otherwise leave the test with the changed value.
        const mode_t previous = ::umask(c.umask);
        const bool written = WriteFileAtomically(m_file, std::string("secret"), {.ownerOnly = c.ownerOnly});
        ::umask(previous);
        ASSERT_TRUE(written);
        EXPECT_EQ(ModeOf(m_file), c.mode) << std::oct << "umask " << c.umask << ", owner only " << c.ownerOnly;
    }
}

TEST_F(AtomicFileTest, ALinkLeftAtTheTemporaryNameIsNotWrittenThrough)
{
    const fs::path victim = m_folder.Path() / "elsewhere.txt";
    Put(victim, "untouched");
    // A plain open for writing would follow this link and overwrite the victim. Renaming the link
    // itself over the target would be wrong too, which the is_symlink check at the end rules out.
    fs::create_symlink(victim, AtomicTemporaryPath(m_file));
    ASSERT_TRUE(WriteFileAtomically(m_file, std::string("new")));
    EXPECT_EQ(Contents(victim), "untouched");
    EXPECT_EQ(Contents(m_file), "new");
    EXPECT_FALSE(fs::is_symlink(m_file));
}

TEST_F(AtomicFileTest, MissingFoldersAreMadeOnlyWhenAsked)
{
    const fs::path deep = m_folder.Path() / "a" / "b" / "user.dat";
    EXPECT_FALSE(WriteFileAtomically(deep, std::string("x")));
    // The refused write must not leave half of the folder chain behind.
    EXPECT_FALSE(fs::exists(deep.parent_path()));
    EXPECT_TRUE(WriteFileAtomically(deep, std::string("x"), {.makeFolders = true}));
    EXPECT_EQ(Contents(deep), "x");
    EXPECT_FALSE(WriteFileAtomically(fs::path(), std::string("x")));
}

TEST_F(AtomicFileTest, AFullDiskLeavesTheOldFileAndNoTemporaryFile)
{
    Put(m_file, "old");
    const fs::path file = m_file;
    TestSupport::RunWithFileSizeLimit(1024, [file]
    {
        // 65536 bytes can't fit under the limit of 1024, so the write fails with part of the data
        // at most in the temporary file.
        EXPECT_FALSE(WriteFileAtomically(file, std::string(64 * 1024, 'n')));
        EXPECT_FALSE(fs::exists(AtomicTemporaryPath(file)));
    });
    EXPECT_EQ(Contents(m_file), "old");
}

// Each save alternates between two contents of 4 MiB: whenever the writer is killed, the file holds one of them.
TEST_F(AtomicFileTest, AWriterKilledWhileSavingLeavesOneSaveWhole)
{
    const size_t size = size_t(4) << 20;
    ASSERT_TRUE(WriteFileAtomically(m_file, std::string(size, 'a')));
    for (int trial = 0; trial < 8; ++trial)
    {
        const fs::path file = m_file;
        // The delay grows from 700 to 5600 microseconds over the eight trials, so the kills fall
        // at different points of the saving.
        const int status = TestSupport::KillDuringWork(std::chrono::microseconds(700 * (trial + 1)),
                                                       [file, size](const std::function<void()>& begun)
        {
            for (int save = 0;; ++save)
            {
                // Save 0 writes 'b' over the initial 'a' and save 1 writes 'a' again, so
                // neighbouring saves differ. No flush is needed, as data handed to the kernel
                // survives the death of a process.
                ASSERT_TRUE(WriteFileAtomically(file, std::string(size, save % 2 ? 'a' : 'b'), {.sync = false}));
                if (save == 0)
                    begun();
            }
        });
        // Fails if the writer ended by itself, for instance by leaving its endless loop on a
        // failed save.
        ASSERT_TRUE(WIFSIGNALED(status)) << "trial " << trial;
        const std::string stored = Contents(m_file);
        // The size must be checked first: it shows that stored is not empty before stored[0] is
        // read. After that, one byte differing from the first would reveal a mix of two saves.
        ASSERT_EQ(stored.size(), size) << "trial " << trial;
        EXPECT_EQ(stored.find_first_not_of(stored[0]), std::string::npos) << "trial " << trial;
    }
}
} // namespace AtomicFileTestLocal
