/*
 * Checks what ProfilerLog writes when its text is dumped to a file: the bytes must differ from the
 * plain text and turn back into it under the dump key. Tests fill the log through LogText, dump it
 * through a file handle, then read the bytes back and decipher them. The log and the key are
 * shared by the whole process, so the fixture clears the log around each test and puts the key
 * back afterwards.
 */
#include "Framework/ProfilerLog.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdarg>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "Framework/QVFileHandle.h"
#include "Framework/StreamCipher.h"
#include "Support/ScratchFolder.h"

// The test files of a folder are compiled together; this one keeps its names in a namespace of its own.
namespace ProfilerLogDumpTestLocal
{

namespace
{
void LogText(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    ProfilerLog::Log(format, arguments);
    va_end(arguments);
}

// Takes the bytes by value because the cipher works in place; the caller's copy stays as it was
// read. The key is passed as a C string, so it ends at its first zero byte.
std::string Decipher(std::string bytes, const std::string& key)
{
    StreamCipher::CryptWithKey(bytes.data(), bytes.size(), key.c_str());
    return bytes;
}

std::string ReadWhole(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteWhole(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

class ProfilerLogDumpTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Kept for TearDown, and as the key that most checks decipher with.
        m_defaultKey = ProfilerLog::GetDumpKey();
        ProfilerLog::GetInstance()->Clear();
    }

    void TearDown() override
    {
        ProfilerLog::SetDumpKey(m_defaultKey);
        ProfilerLog::GetInstance()->Clear();
    }

    // Dumps into `path` opened with `mode`, through a handle as callers hold one.
    void DumpInto(const std::filesystem::path& path, QV::IFile::MODE mode)
    {
        QV::FileHandle file(new QV::StdioFile(path.string(), mode), path.string());
        // A failed assertion here leaves only this helper; the calling test goes on to its own
        // checks.
        ASSERT_TRUE(file.Valid());
        ProfilerLog::DumpToFile(file);
    }

    TestSupport::ScratchFolder m_scratch{"ProfilerLogDumpTest"};
    // Initialized from m_scratch, which therefore has to be declared first.
    const std::filesystem::path m_folder = m_scratch.Path();
    std::string m_defaultKey;
};
}

TEST_F(ProfilerLogDumpTest, DefaultKeyHasSixtyFourCharactersAndIsASetting)
{
    EXPECT_EQ(m_defaultKey.size(), 64u);
    LogText("I: %s %d\n", "line", 1);
    const std::string text = ProfilerLog::GetInstance()->GetText();

    const auto path = m_folder / "default.log";
    DumpInto(path, QV::IFile::FILE_WRITE);
    const std::string withDefault = ReadWhole(path);
    EXPECT_NE(withDefault, text);
    EXPECT_EQ(Decipher(withDefault, m_defaultKey), text);

    ProfilerLog::SetDumpKey("a deployment's own key");
    DumpInto(path, QV::IFile::FILE_WRITE);
    const std::string withOwn = ReadWhole(path);
    // The same text under another key must give other bytes, which shows that SetDumpKey affects
    // the next dump.
    EXPECT_NE(withOwn, withDefault);
    EXPECT_EQ(Decipher(withOwn, "a deployment's own key"), text);
}

// A dump into a file that held more bytes before must not leave the tail of the old content behind it.
TEST_F(ProfilerLogDumpTest, ReusedLongerFileHoldsExactlyTheDump)
{
    struct Case
    {
        const char* name;
        std::string log;
    };
    const Case cases[] = {
        {"some text", "W: first\nE: second line\n"},
        {"empty log", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ProfilerLog::GetInstance()->Clear();
        // For the empty case nothing is logged, so the dump has to reduce the file to zero bytes.
        if (!c.log.empty())
            LogText("%s", c.log.c_str());
        const auto path = m_folder / "reused.log";
        WriteWhole(path, std::string(5000, 'X'));

        DumpInto(path, QV::IFile::FILE_READ_UPDATE);
        const std::string bytes = ReadWhole(path);
        // The first case logs 9 + 15 = 24 bytes, so 4976 of the 5000 old ones must be gone.
        EXPECT_EQ(bytes.size(), c.log.size());
        EXPECT_EQ(Decipher(bytes, m_defaultKey), c.log);
    }
}

// An append-mode file writes at its end whatever the position: what was there before must survive.
TEST_F(ProfilerLogDumpTest, AppendModeFileKeepsEarlierContent)
{
    LogText("I: appended\n");
    const auto path = m_folder / "append.log";
    WriteWhole(path, "earlier");
    DumpInto(path, QV::IFile::FILE_APPEND);
    const std::string bytes = ReadWhole(path);
    // 7 bytes for "earlier" and 12 for the logged line. The assertion also protects the substr(7)
    // below, which throws on a shorter string.
    ASSERT_EQ(bytes.size(), 7u + 12u);
    EXPECT_EQ(bytes.substr(0, 7), "earlier");
    // Deciphering starts at the dump's first byte, so the cipher doesn't depend on the position in
    // the file.
    EXPECT_EQ(Decipher(bytes.substr(7), m_defaultKey), "I: appended\n");
}

TEST_F(ProfilerLogDumpTest, MemoryFileReceivesTheDumpFromTheStart)
{
    LogText("I: in memory %d\n", 42);
    const std::string text = ProfilerLog::GetInstance()->GetText();
    auto* memory = new MemoryFileAppenable();
    QV::FileHandle file(memory, "");
    // The four bytes move the write position away from the start. The dump must replace them: its
    // size is 16, not 20.
    file.Write("junk", 4);
    ProfilerLog::DumpToFile(file);
    ASSERT_EQ(memory->GetSize(), text.size());
    EXPECT_EQ(Decipher(std::string(memory->GetPointerConst(), memory->GetSize()), m_defaultKey), text);
}

// Covers a handle without a file and one whose file can't be opened because its folder doesn't
// exist. Both calls must simply return, without creating the folder.
TEST_F(ProfilerLogDumpTest, InvalidHandleIsIgnored)
{
    LogText("I: nowhere\n");
    QV::FileHandle empty;
    ProfilerLog::DumpToFile(empty);
    QV::FileHandle missing(new QV::StdioFile((m_folder / "no" / "such.log").string(), QV::IFile::FILE_WRITE),
                           (m_folder / "no" / "such.log").string());
    ProfilerLog::DumpToFile(missing);
    EXPECT_FALSE(std::filesystem::exists(m_folder / "no"));
}

TEST_F(ProfilerLogDumpTest, PeekSeesTheCurrentBytes)
{
    LogText("I: peek\n");
    const char* data = nullptr;
    size_t size = 0;
    ProfilerLog::GetInstance()->PeekTextUnlocked(&data, &size);
    // Built from pointer and size, so the check doesn't rely on a terminating zero. Reading
    // without the lock is fine here because no other thread is logging.
    EXPECT_EQ(std::string(data, size), "I: peek\n");
}

} // namespace ProfilerLogDumpTestLocal
