/*
 * Exercises FileHandle over memory buffers and disk files: plain and typed transfers, growth, open
 * modes, sharing, counted strings, lines and LZ4 blocks. Most tests hand a new IFile to a handle,
 * which owns it and shares it with its copies, then write, seek back and read. Results are also
 * checked past the handle's own reads, through Contents for memory and ReadDisk for files. Reads
 * and writes share one position, so a Seek stands between writing and reading back. The table of
 * memory kinds drives both the parameterized suite and an LZ4 round trip.
 */
#include "Framework/QVFileHandle.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <lz4.h>

#include "Support/ChildProcess.h"
#include "Support/ScratchFolder.h"

using QV::FileHandle;
using QV::IFile;

namespace
{

// Takes ints because a brace list of char would reject 0xFF as narrowing where char is signed.
// Zero bytes are kept, which a plain string literal would cut off.
std::string Bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int v : values)
        out.push_back(static_cast<char>(v));
    return out;
}

// Copies the whole buffer from its start, whatever the current position is, and does not move it.
// A file without a readable pointer, such as one on disk, gives an empty string.
std::string Contents(const FileHandle& file)
{
    const char* data = file.GetPointerConst();
    return data ? std::string(data, file.GetSize()) : std::string();
}

// Opens a second, independent stream, so it sees what has reached the file and not what still sits
// in another stream's buffer. A missing file reads as empty.
std::string ReadDisk(const boost::filesystem::path& path)
{
    std::ifstream in(path.string(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Replaces earlier contents. The stream closes on return, so the bytes are on disk before the test
// opens the file.
void WriteDisk(const boost::filesystem::path& path, const std::string& bytes)
{
    std::ofstream out(path.string(), std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class TempFolder : public ::testing::Test
{
protected:
    TestSupport::BasicScratchFolder<boost::filesystem::path> m_scratch{"fh"};
    // Must stay below m_scratch: members are initialized in the order of declaration, and this one
    // reads the path from it.
    const boost::filesystem::path m_folder = m_scratch.Path();
};

// Every kind of memory file, made over the given initial bytes. The borrowed buffer lives in the fixture.
struct MemoryKind
{
    const char* name;
    // The returned file belongs to the caller. The backing string has to outlive it, as the
    // borrowing kind keeps using that buffer.
    std::function<IFile*(std::string& backing)> make;
};

const MemoryKind k_memoryKinds[] = {
    {"MemoryFile", [](std::string& b) -> IFile* { return new QV::MemoryFile(b.data(), b.size()); }},
    {"MemoryFileAppenable",
     [](std::string& b) -> IFile* {
         // The sized constructor already sets the file's size, so the bytes are copied in through
         // the pointer. A Write would leave the position at the end, while the other kinds start
         // at 0.
         auto* file = new MemoryFileAppenable(b.size());
         std::memcpy(file->GetPointer(), b.data(), b.size());
         return file;
     }},
    {"MemoryFileNoCopy", [](std::string& b) -> IFile* { return new MemoryFileNoCopy(b.data(), b.size()); }},
};

class MemoryFiles : public ::testing::TestWithParam<MemoryKind>
{
protected:
    // Copies the bytes into the fixture first, so a temporary argument may die. Call it once per
    // test: a second call would change the buffer under a borrowed file made by the first.
    FileHandle Make(const std::string& bytes)
    {
        m_backing = bytes;
        return FileHandle(GetParam().make(m_backing), {});
    }
    std::string m_backing;
};

// Uses the kind's name as the test suffix, so names in the table must be unique and made of
// characters that GoogleTest accepts.
INSTANTIATE_TEST_SUITE_P(AllKinds, MemoryFiles, ::testing::ValuesIn(k_memoryKinds),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(MemoryFiles, ShortReadCopiesWhatIsLeftAndStopsAtTheEnd)
{
    FileHandle file = Make("0123456789");
    ASSERT_TRUE(file.Valid());
    // The filler shows which bytes were touched. From position 8 of 10 a read of 4 delivers 2, so
    // the buffer ends as "89xx".
    char buffer[4] = {'x', 'x', 'x', 'x'};
    size_t delivered = 99;

    file.Seek(8);
    EXPECT_FALSE(file.Read(buffer, 4, &delivered));
    EXPECT_EQ(delivered, 2u);
    EXPECT_EQ(std::string(buffer, 4), "89xx");
    EXPECT_EQ(file.Tell(), 10u);
    EXPECT_FALSE(file.Read(buffer, 1, &delivered));
    EXPECT_EQ(delivered, 0u);

    // Past the end after a seek: nothing copied, the position falls back to the end.
    file.Seek(25);
    EXPECT_FALSE(file.Read(buffer, 1, &delivered));
    EXPECT_EQ(delivered, 0u);
    EXPECT_EQ(file.Tell(), 10u);
    EXPECT_EQ(file.GetBytesLeft(), 0u);
}

TEST_P(MemoryFiles, ZeroByteTransfersSucceedAnywhere)
{
    FileHandle file = Make("abc");
    size_t delivered = 7;
    file.Seek(3);
    EXPECT_TRUE(file.Read(nullptr, 0, &delivered));
    EXPECT_EQ(delivered, 0u);
    // The cast picks the char overload; a bare nullptr would fit the wide one as well.
    EXPECT_TRUE(file.Write(static_cast<const char*>(nullptr), 0));
    file.Seek(100);
    EXPECT_TRUE(file.Read(nullptr, 0));
    EXPECT_TRUE(file.Write(static_cast<const char*>(nullptr), 0));
}

TEST_P(MemoryFiles, MemoryFilesRefuseWideWritesAndOpen)
{
    FileHandle file = Make("abcdefgh");
    const wchar_t wide[] = L"x";
    EXPECT_FALSE(file.Write(wide, sizeof(wchar_t)));
    EXPECT_FALSE(file.Open("whatever.bin", IFile::FILE_READ));
    EXPECT_TRUE(file.Valid());
}

TEST_P(MemoryFiles, TypedValuesRoundTripInLittleEndian)
{
    // A fresh growable file holds every value; the fixed ones get exactly the room needed.
    constexpr size_t k_total = 1 + 1 + 2 + 2 + 4 + 4 + 4 + 8 + 8 + 8;
    FileHandle file = Make(std::string(k_total, '\0'));
    ASSERT_TRUE(file.WriteBool(true));
    ASSERT_TRUE(file.WriteByte(-5));
    ASSERT_TRUE(file.WriteInt16(-2));
    ASSERT_TRUE(file.WriteUInt16(0x1234));
    ASSERT_TRUE(file.WriteInt(1));
    ASSERT_TRUE(file.WriteUInt(0xDEADBEEF));
    ASSERT_TRUE(file.WriteFloat(1.0f));
    ASSERT_TRUE(file.WriteInt64(-3));
    ASSERT_TRUE(file.WriteUInt64(0x0102030405060708ull));
    ASSERT_TRUE(file.WriteDouble(1.0));
    const bool grows = std::string(GetParam().name) == "MemoryFileAppenable";
    // This is byte 43: the growable file takes it and the fixed ones refuse. That is why one byte
    // is left after position 42 in the first case and none in the others.
    EXPECT_EQ(file.WriteBool(false), grows) << "a fixed file of exactly the size written has no room left";
    file.Seek(k_total);
    EXPECT_EQ(file.GetBytesLeft(), grows ? 1u : 0u);

    const std::string expected = Bytes({0x01, 0xFB, 0xFE, 0xFF, 0x34, 0x12, 0x01, 0x00, 0x00, 0x00, 0xEF, 0xBE,
                                        0xAD, 0xDE, 0x00, 0x00, 0x80, 0x3F, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                        0xFF, 0xFF, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x00, 0x00,
                                        0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F});
    // The cut drops the extra byte that the growable file took above.
    EXPECT_EQ(Contents(file).substr(0, k_total), expected);

    file.Seek(0);
    bool b = false;
    int8_t i8 = 0;
    int16_t i16 = 0;
    uint16_t u16 = 0;
    int32_t i32 = 0;
    uint32_t u32 = 0;
    float f = 0;
    int64_t i64 = 0;
    uint64_t u64 = 0;
    double d = 0;
    // The values carry no type tags, so they must be read in the order in which they were written.
    // The chain stops at the first read that fails.
    EXPECT_TRUE(file.ReadBool(b) && file.ReadByte(i8) && file.ReadInt16(i16) && file.ReadUInt16(u16) &&
                file.ReadInt(i32) && file.ReadUInt(u32) && file.ReadFloat(f) && file.ReadInt64(i64) &&
                file.ReadUInt64(u64) && file.ReadDouble(d));
    EXPECT_EQ(b, true);
    EXPECT_EQ(i8, -5);
    EXPECT_EQ(i16, -2);
    EXPECT_EQ(u16, 0x1234);
    EXPECT_EQ(i32, 1);
    EXPECT_EQ(u32, 0xDEADBEEFu);
    EXPECT_EQ(f, 1.0f);
    EXPECT_EQ(i64, -3);
    EXPECT_EQ(u64, 0x0102030405060708ull);
    EXPECT_EQ(d, 1.0);
}

TEST_P(MemoryFiles, ShortTypedReadKeepsTheBytesNotDelivered)
{
    FileHandle file = Make(Bytes({0x11, 0x22, 0x33}));
    int32_t value = static_cast<int32_t>(0xAABBCCDD);
    EXPECT_FALSE(file.ReadInt(value));
    // The three bytes present replace the low three of the value and the top byte 0xAA stays:
    // 0xAABBCCDD becomes 0xAA332211. A caller must therefore check the result and not the value.
    EXPECT_EQ(static_cast<uint32_t>(value), 0xAA332211u);
}

TEST_P(MemoryFiles, AnyNonZeroByteReadsAsTrue)
{
    FileHandle file = Make(Bytes({0x02, 0x00}));
    bool value = false;
    EXPECT_TRUE(file.ReadBool(value));
    EXPECT_TRUE(value);
    EXPECT_TRUE(file.ReadBool(value));
    EXPECT_FALSE(value);
}

// ---- fixed-size memory files ----------------------------------------------------------------------------

TEST(FixedMemoryFiles, WritePastTheEndWritesNothing)
{
    for (bool borrowed : {false, true})
    {
        std::string backing = "0123456789";
        // The cast gives both branches the common type IFile*, without which the conditional would
        // not compile.
        FileHandle file(borrowed ? static_cast<IFile*>(new MemoryFileNoCopy(backing.data(), backing.size()))
                                 : new QV::MemoryFile(backing.data(), backing.size()),
                        {});
        file.Seek(8);
        // Position 8 plus 3 bytes is 11, past the size of 10. Unlike a read, which delivers what
        // it can, the write does nothing at all and leaves the position alone. Two bytes from 8
        // end exactly at 10 and succeed further down.
        EXPECT_FALSE(file.Write("abc", 3));
        EXPECT_EQ(file.Tell(), 8u);
        EXPECT_EQ(file.GetSize(), 10u);
        EXPECT_EQ(Contents(file), "0123456789");
        file.Seek(11);
        EXPECT_FALSE(file.Write("a", 1));
        file.Seek(8);
        EXPECT_TRUE(file.Write("ab", 2));
        EXPECT_EQ(Contents(file), "01234567ab");
    }
}

TEST(FixedMemoryFiles, MemoryFileCopiesItsDataAndExposesItsBuffer)
{
    std::string source = "abcd";
    // The handle owns the file; the raw pointer is not deleted here.
    QV::MemoryFile* raw = new QV::MemoryFile(source.data(), source.size());
    FileHandle file(raw, "named.bin");
    // Changing the source afterwards tells a copy from a borrowed buffer.
    source[0] = 'z';
    EXPECT_EQ(Contents(file), "abcd");
    EXPECT_EQ(file.GetPointer(), file.GetPointerConst());
    file.GetPointer()[1] = 'Q';
    EXPECT_EQ(Contents(file), "aQcd");
    EXPECT_EQ(file.GetPath(), boost::filesystem::path("named.bin"));

    // Without data the buffer is only allocated, to be filled in place.
    FileHandle blank(new QV::MemoryFile(nullptr, 3), {});
    ASSERT_TRUE(blank.Valid());
    std::memcpy(blank.GetPointer(), "xyz", 3);
    EXPECT_EQ(blank.ReadAll(), "xyz");
}

TEST(FixedMemoryFiles, NoCopyWritesThroughToTheCallersBuffer)
{
    // The array has six bytes but the file is given five, so the terminator stays out of its reach
    // and the string comparison below works.
    char buffer[6] = "hello";
    FileHandle file(new MemoryFileNoCopy(buffer, 5), {});
    // A borrowed buffer is offered for reading alone; changes go through Write.
    EXPECT_EQ(file.GetPointer(), nullptr);
    EXPECT_EQ(file.GetPointerConst(), buffer);
    file.Seek(1);
    EXPECT_TRUE(file.Write("EL", 2));
    EXPECT_STREQ(buffer, "hELlo");
    EXPECT_FALSE(FileHandle(new MemoryFileNoCopy(nullptr, 4), {}).Valid());
}

// ---- growable memory file ---------------------------------------------------------------------------------

struct GrowthCase
{
    std::vector<size_t> writes;
    // Capacity expected after the last write. The default constructor starts at 50 bytes, as the
    // case without writes shows.
    size_t capacity;
    size_t size;
};

// The buffer grows once the end of a write reaches the capacity, to the power of two strictly
// above that end. An end of 49 stays within 50, while 50 gives 64 and 64 gives 128. Writes of 100
// and 200 end at 300 and give 512.
TEST(MemoryFileAppenableTest, GrowsToThePowerOfTwoAboveTheEnd)
{
    const GrowthCase cases[] = {
        {{}, 50, 0},     {{50}, 64, 50},  {{10}, 50, 10},      {{10, 40}, 64, 50},
        {{63}, 64, 63},  {{64}, 128, 64}, {{49}, 50, 49},      {{1000}, 1024, 1000},
        {{1, 1, 1}, 50, 3}, {{100, 200}, 512, 300},
    };
    for (const GrowthCase& c : cases)
    {
        // The raw pointer serves to ask for the capacity; the handle owns the file and deletes it.
        auto* raw = new MemoryFileAppenable();
        FileHandle file(raw, {});
        size_t written = 0;
        for (size_t n : c.writes)
        {
            std::string chunk(n, static_cast<char>('a' + written % 26));
            ASSERT_TRUE(file.Write(chunk.data(), chunk.size()));
            written += n;
        }
        EXPECT_EQ(raw->GetCapacity(), c.capacity) << "after " << c.writes.size() << " writes of " << written;
        EXPECT_EQ(file.GetSize(), c.size);
        EXPECT_EQ(file.Tell(), c.size);
    }
}

TEST(MemoryFileAppenableTest, SizedFileOverwritesInsideAndGrowsAtTheEnd)
{
    auto* raw = new MemoryFileAppenable(16);
    FileHandle file(raw, {});
    EXPECT_EQ(file.GetSize(), 16u);
    EXPECT_EQ(raw->GetCapacity(), 16u);
    std::memset(file.GetPointer(), '.', 16);
    // Stored with the lowest byte first, 0x64636261 becomes "abcd". The write ends inside the 16
    // bytes, so the size does not change.
    EXPECT_TRUE(file.WriteInt(0x64636261));
    EXPECT_EQ(file.GetSize(), 16u);
    EXPECT_EQ(Contents(file), "abcd............");

    file.Seek(14);
    // Position 14 plus 3 bytes ends at 17. Two bytes overwrite, one extends the file, and the
    // capacity goes from 16 to 32.
    EXPECT_TRUE(file.Write("XYZ", 3));
    EXPECT_EQ(file.GetSize(), 17u);
    EXPECT_EQ(raw->GetCapacity(), 32u);
    EXPECT_EQ(Contents(file), "abcd..........XYZ");
}

TEST(MemoryFileAppenableTest, WriteAfterSeekPastTheEndLeavesAZeroGap)
{
    FileHandle file(new MemoryFileAppenable(), {});
    ASSERT_TRUE(file.Write("ab", 2));
    file.Seek(5);
    ASSERT_TRUE(file.Write("c", 1));
    // Two bytes, a gap at positions 2 to 4 and "c" at 5 make six. The length is spelled out
    // because the literal would otherwise end at the first zero.
    EXPECT_EQ(Contents(file), std::string("ab\0\0\0c", 6));
}

TEST(MemoryFileAppenableTest, AdoptsABufferFromTheCAllocator)
{
    // The file takes over this buffer and the test does not free it. It has to come from malloc,
    // to match the C allocator that the growing file works with.
    char* data = static_cast<char*>(std::malloc(3));
    std::memcpy(data, "xyz", 3);
    FileHandle file(new MemoryFileAppenable(data, 3), {});
    EXPECT_EQ(file.ReadAll(), "xyz");
    file.Seek(3);
    ASSERT_TRUE(file.Write("0123456789", 10));
    EXPECT_EQ(Contents(file), "xyz0123456789");

    // A size of zero is still a valid file, unlike the null buffer refused for the borrowing kind.
    FileHandle empty(new MemoryFileAppenable(size_t{0}), {});
    EXPECT_TRUE(empty.Valid());
    EXPECT_EQ(empty.GetSize(), 0u);
}

TEST(MemoryFileAppenableTest, RefusesAWriteWhoseEndOverflows)
{
    FileHandle file(new MemoryFileAppenable(), {});
    ASSERT_TRUE(file.Write("ab", 2));
    // The end would wrap round: SIZE_MAX - 1 plus 3 is 1, which looks smaller than the capacity.
    // Taken at face value it would let the write through to a wild address.
    file.Seek(SIZE_MAX - 1);
    EXPECT_FALSE(file.Write("abc", 3));
    // Here the end does not wrap, but it lies past the highest power of two that size_t can hold,
    // so there is no capacity to grow to.
    file.Seek(SIZE_MAX / 2);
    EXPECT_FALSE(file.Write("abc", 3));
    file.Seek(0);
    EXPECT_EQ(file.ReadAll(), "ab");
}

// ---- file on disk -----------------------------------------------------------------------------------------

struct ModeCase
{
    IFile::MODE mode;
    bool opensMissing;     // creates the file when it does not exist
    std::string afterWrite; // contents after writing "XY" at position 0 over "hello"
    // False for the modes that open for writing alone, where the read below must fail.
    bool readable;
};

using StdioFileTest = TempFolder;

TEST_F(StdioFileTest, EveryModeOpensReadsAndWritesAsBytes)
{
    const ModeCase cases[] = {
        {IFile::FILE_READ, false, "hello", true},
        {IFile::FILE_WRITE, true, "XY", false},
        {IFile::FILE_APPEND, true, "helloXY", false},
        {IFile::FILE_APPEND_PLUS, true, "helloXY", true},
        {IFile::FILE_READ_UPDATE, false, "XYllo", true},
        {IFile::FILE_WRITE_UPDATE, true, "XY", true},
        {IFile::FILE_APPEND_UPDATE, true, "helloXY", true},
    };
    for (const ModeCase& c : cases)
    {
        SCOPED_TRACE(c.mode);
        const boost::filesystem::path path = m_folder / "existing.bin";
        // Written anew in each round, because the round before has changed or truncated it.
        WriteDisk(path, "hello");
        {
            FileHandle file(new QV::StdioFile(path, c.mode), path);
            ASSERT_TRUE(file.Valid());
            EXPECT_EQ(file.GetPath(), path);
            EXPECT_EQ(file.GetPointerConst(), nullptr);
            EXPECT_EQ(file.GetPointer(), nullptr);
            // The append modes add at the end in spite of this seek, giving "helloXY", while
            // read-update overwrites from the start and gives "XYllo".
            file.Seek(0);
            // The result is not checked here, as FILE_READ refuses the write; the contents
            // expected for each mode decide.
            file.Write("XY", 2);
            // C streams opened for update need a flush or a seek between a write and a read. The
            // flush also brings the bytes to disk.
            file.Flush();
            file.Seek(0);
            char buffer[16] = {};
            size_t delivered = 0;
            // Asks for exactly the expected length, so a full read returns true in the readable
            // modes.
            const bool read = file.Read(buffer, c.afterWrite.size(), &delivered);
            EXPECT_EQ(read, c.readable);
            if (c.readable)
            {
                EXPECT_EQ(std::string(buffer, delivered), c.afterWrite);
            }
            EXPECT_EQ(file.GetSize(), c.afterWrite.size());
        }
        EXPECT_EQ(ReadDisk(path), c.afterWrite);

        const boost::filesystem::path missing = m_folder / "missing.bin";
        // A creating mode leaves this file behind, and the next mode must find it absent.
        boost::filesystem::remove(missing);
        EXPECT_EQ(QV::StdioFile(missing, c.mode).Valid(), c.opensMissing);
        EXPECT_EQ(boost::filesystem::exists(missing), c.opensMissing);
    }
}

TEST_F(StdioFileTest, UnknownModeFailsAndLeavesTheFileAlone)
{
    const boost::filesystem::path path = m_folder / "kept.bin";
    WriteDisk(path, "kept");
    QV::StdioFile file(path, static_cast<IFile::MODE>(7));
    EXPECT_FALSE(file.Valid());
    // A file that failed to open returns before it touches the buffer, so the null pointer does no
    // harm.
    EXPECT_FALSE(file.Read(nullptr, 1));
    EXPECT_FALSE(file.Write("a", 1));
    EXPECT_EQ(file.GetSize(), 0u);
    EXPECT_EQ(ReadDisk(path), "kept");
}

TEST_F(StdioFileTest, Utf8PathsSeekTellAndReopen)
{
    const boost::filesystem::path path = m_folder / "Bände Ω ✓.bin";
    // The length of 9 is given because of the zero byte inside. Line ends, 0x1A and 0xFF are there
    // since a stream in text mode may alter them or stop at them on some platforms.
    const std::string payload = std::string("line\r\n\0\x1A\xFF", 9);
    {
        FileHandle file(new QV::StdioFile(path, IFile::FILE_WRITE), path);
        ASSERT_TRUE(file.Valid());
        const wchar_t wide[] = L"W";
        EXPECT_TRUE(file.Write(payload.data(), payload.size()));
        // Disk files take wide characters, which memory files refuse. The size counts bytes, not
        // characters.
        EXPECT_TRUE(file.Write(wide, sizeof(wchar_t)));
        EXPECT_EQ(file.Tell(), payload.size() + sizeof(wchar_t));
    }
    EXPECT_EQ(ReadDisk(path), payload + std::string(reinterpret_cast<const char*>(L"W"), sizeof(wchar_t)));

    FileHandle file(new QV::StdioFile(m_folder / "absent", IFile::FILE_READ), "kept/path");
    EXPECT_FALSE(file.Valid());
    // Open gives the handle a working file but leaves the path from its construction.
    ASSERT_TRUE(file.Open(path, IFile::FILE_READ));
    EXPECT_TRUE(file.Valid());
    EXPECT_EQ(file.GetPath(), boost::filesystem::path("kept/path"));
    file.Seek(4);
    EXPECT_EQ(file.Tell(), 4u);
    EXPECT_EQ(file.GetSize(), payload.size() + sizeof(wchar_t));
    EXPECT_EQ(file.Tell(), 4u) << "GetSize restores the position";
    std::string line;
    // Starts at the carriage return behind "line" and takes the two bytes of the line end. The
    // position moves from 4 to 6, so false does not mean here that the file has ended.
    EXPECT_FALSE(file.ReadLine(line)) << "a line of only a carriage return is empty";
    EXPECT_EQ(line, "");
    char buffer[64];
    size_t delivered = 0;
    EXPECT_FALSE(file.Read(buffer, sizeof buffer, &delivered));
    // Nine payload bytes less the six already passed leave three, plus the wide character.
    EXPECT_EQ(delivered, 3 + sizeof(wchar_t));
    EXPECT_TRUE(file.Read(buffer, 0));
}

TEST_F(StdioFileTest, AppendUpdateKeepsTheContentsAndAppends)
{
    const boost::filesystem::path path = m_folder / "log.txt";
    WriteDisk(path, "first\n");
    {
        FileHandle file(new QV::StdioFile(path, IFile::FILE_APPEND_UPDATE), path);
        ASSERT_TRUE(file.Valid());
        // ReadAll puts the position back to 0, yet the write below still lands at the end, as the
        // append mode demands.
        EXPECT_EQ(file.ReadAll(), "first\n");
        EXPECT_TRUE(file.WriteString("second\n"));
    }
    EXPECT_EQ(ReadDisk(path), "first\nsecond\n");
}

// ---- handle -----------------------------------------------------------------------------------------------

TEST(FileHandleTest, EmptyHandleFailsSafely)
{
    for (const FileHandle& file : {FileHandle(), FileHandle(nullptr, "some/path")})
    {
        // Elements of a braced list are const, so the calls that change a handle need a copy.
        FileHandle copy = file;
        EXPECT_FALSE(copy.Valid());
        char byte = 0;
        size_t delivered = 5;
        EXPECT_FALSE(copy.Read(&byte, 1, &delivered));
        // The count is reset even when there is no file behind the handle, so a caller does not
        // see a stale 5.
        EXPECT_EQ(delivered, 0u);
        EXPECT_FALSE(copy.Write("a", 1));
        EXPECT_EQ(copy.GetSize(), 0u);
        EXPECT_EQ(copy.Tell(), 0u);
        EXPECT_EQ(copy.GetPointer(), nullptr);
        EXPECT_EQ(copy.ReadAll(), "");
        std::string text = "kept";
        EXPECT_FALSE(copy.ReadString(text));
        EXPECT_FALSE(copy.ReadLine(text));
        EXPECT_FALSE(copy.WriteCompressed("abc", 3));
        EXPECT_FALSE(copy.ReadCompressed(&byte, 1));
        EXPECT_FALSE(copy.Open("x", IFile::FILE_READ));
        copy.Seek(3);
        EXPECT_FALSE(copy.Flush());
        EXPECT_TRUE(copy.Close()) << "nothing was held, so nothing was lost";
    }
    EXPECT_EQ(FileHandle(nullptr, "some/path").GetPath(), boost::filesystem::path("some/path"));
}

TEST(FileHandleTest, CopiesSharePositionAndCloseIndependently)
{
    std::string bytes = "abcdef";
    FileHandle first(new MemoryFileNoCopy(bytes.data(), bytes.size()), "p");
    FileHandle second = first;
    char buffer[2];
    ASSERT_TRUE(first.Read(buffer, 2));
    // The position lives in the shared file and not in the handle, so a read through one copy
    // moves the other.
    EXPECT_EQ(second.Tell(), 2u);
    // Detaches this handle alone: it keeps its path but not the file, and the second copy reads on
    // from position 2.
    first.Close();
    EXPECT_FALSE(first.Valid());
    EXPECT_EQ(first.GetPath(), boost::filesystem::path("p"));
    ASSERT_TRUE(second.Valid());
    ASSERT_TRUE(second.Read(buffer, 2));
    EXPECT_EQ(std::string(buffer, 2), "cd");

    FileHandle moved = std::move(second);
    // Looking at the moved-from handle is intended: a move takes both the file and the path,
    // whereas Close leaves the path.
    EXPECT_FALSE(second.Valid());
    EXPECT_TRUE(second.GetPath().empty());
    EXPECT_EQ(moved.Tell(), 4u);
    EXPECT_EQ(moved.GetPath(), boost::filesystem::path("p"));

    FileHandle assigned;
    assigned = moved;
    moved = FileHandle();
    EXPECT_FALSE(moved.Valid());
    EXPECT_TRUE(assigned.Valid());
}

TEST_F(TempFolder, LastHandleClosesTheDiskFile)
{
    const boost::filesystem::path path = m_folder / "closing.bin";
    FileHandle keep;
    {
        FileHandle file(new QV::StdioFile(path, IFile::FILE_WRITE), path);
        // Shares the stream, so the end of the inner block does not close it. The four bytes stay
        // in the stream's buffer until keep lets go.
        keep = file;
        ASSERT_TRUE(file.WriteString("data"));
    }
    EXPECT_EQ(ReadDisk(path), "") << "still buffered: another handle keeps the stream open";
    keep.Close();
    EXPECT_EQ(ReadDisk(path), "data");
}

// Buffered writes to a file that cannot grow past a limit (as on a full disk) succeed at first; the loss shows
// in the flush or the close, and the handle passes that on.
TEST_F(TempFolder, FlushAndCloseReportWritesThatNeverReachedTheFile)
{
    const boost::filesystem::path path = m_folder / "limited.bin";
    // The size has to lie between the limit of 1000 and the size of the stream's buffer. Smaller
    // and nothing is lost; larger and the Write itself would already fail.
    const std::string bytes(3000, 'x');
    TestSupport::RunWithFileSizeLimit(1000, [&] {
        {
            FileHandle file(new QV::StdioFile(path, IFile::FILE_WRITE), path);
            EXPECT_TRUE(file.Write(bytes.data(), bytes.size())) << "the stream's buffer took the bytes";
            EXPECT_FALSE(file.Flush());
            // The failure is remembered after the flush. The handle is empty afterwards even
            // though the close reports a loss.
            EXPECT_FALSE(file.Close());
            EXPECT_FALSE(file.Valid());
        }
        {
            // A close without a flush first still sees the failure.
            FileHandle file(new QV::StdioFile(path, IFile::FILE_WRITE), path);
            ASSERT_TRUE(file.Write(bytes.data(), bytes.size()));
            FileHandle other = file;
            EXPECT_FALSE(other.Close()) << "another handle shares the file: the close flushes";
            // The earlier close through the other handle does not use up the error; the last one
            // reports it as well.
            EXPECT_FALSE(file.Close());
        }
        {
            FileHandle file(new QV::StdioFile(path, IFile::FILE_WRITE), path);
            // The counter-check: 500 bytes fit under the limit, so the failures above come from
            // the lost bytes and not from the limit being set.
            ASSERT_TRUE(file.Write(bytes.data(), 500));
            EXPECT_TRUE(file.Flush());
            EXPECT_TRUE(file.Close());
            EXPECT_EQ(ReadDisk(path).size(), 500u);
        }
    });
    for (FileHandle file : {FileHandle(new QV::MemoryFile("abc", 3), "m"), FileHandle(new MemoryFileAppenable(), "a")})
    {
        EXPECT_TRUE(file.Flush());
        EXPECT_TRUE(file.Close());
    }
}

TEST(FileHandleTest, ReadStringTakesTheCountedForm)
{
    FileHandle file(new MemoryFileAppenable(), {});
    // A counted string is a 32-bit length followed by that many bytes. WriteString adds no length
    // itself, so the test writes it first.
    ASSERT_TRUE(file.WriteInt(3));
    ASSERT_TRUE(file.WriteString("abc"));
    ASSERT_TRUE(file.WriteInt(0));
    ASSERT_TRUE(file.WriteString("abcd"));
    file.Seek(0);
    std::string text;
    EXPECT_TRUE(file.ReadString(text));
    EXPECT_EQ(text, "abc");
    EXPECT_TRUE(file.ReadString(text));
    EXPECT_EQ(text, "");
    text = "kept";
    // Lowest byte first, "abcd" is the count 0x64636261, about 1.7 billion, with no bytes left
    // behind it.
    EXPECT_FALSE(file.ReadString(text)) << "'abcd' read as a count is far beyond the bytes left";
    EXPECT_EQ(text, "kept");
}

TEST(FileHandleTest, ReadStringRefusesCountsTheFileCannotHold)
{
    struct Case
    {
        std::string bytes;
        const char* what;
    };
    const Case cases[] = {
        {Bytes({0xFF, 0xFF, 0xFF, 0xFF}), "negative count"},
        {Bytes({0xFF, 0xFF, 0xFF, 0x7F, 'a'}), "2 GiB count over one byte"},
        {Bytes({0x05, 0x00, 0x00, 0x00, 'a', 'b', 'c', 'd'}), "one byte short"},
        {Bytes({0x05, 0x00, 0x00}), "count cut short"},
    };
    for (const Case& c : cases)
    {
        std::string backing = c.bytes;
        FileHandle file(new MemoryFileNoCopy(backing.data(), backing.size()), {});
        std::string text = "kept";
        EXPECT_FALSE(file.ReadString(text)) << c.what;
        // The target keeps its old text on failure, so a damaged count cannot leave a half-filled
        // string.
        EXPECT_EQ(text, "kept") << c.what;
    }
}

struct LineCase
{
    std::string bytes;
    char delimiter;
    // Expected text and return value of successive calls. With '\n' the result tells whether the
    // line has text, so the empty line in "a\n\nb" gives false although "b" follows. With another
    // delimiter it tells whether the delimiter was found: "y" at the end of "x,y" gives false. A
    // loop that stops at false must allow for both.
    std::vector<std::pair<std::string, bool>> lines;
};

// One carriage return is dropped from the end of a line, and just for '\n': "a\r\r\n" gives "a\r",
// and with a comma "\r" stays whole.
TEST(FileHandleTest, ReadLineSplitsAtTheDelimiter)
{
    const LineCase cases[] = {
        {"a\r\nb", '\n', {{"a", true}, {"b", true}, {"", false}}},
        {"a\n\nb", '\n', {{"a", true}, {"", false}, {"b", true}}},
        {"x,y", ',', {{"x", true}, {"y", false}}},
        {",\r,", ',', {{"", true}, {"\r", true}, {"", false}}},
        {"only\r", '\n', {{"only", true}, {"", false}}},
        {"a\r\r\n", '\n', {{"a\r", true}}},
        {"", '\n', {{"", false}}},
    };
    for (const LineCase& c : cases)
    {
        std::string backing = c.bytes;
        FileHandle file(new MemoryFileNoCopy(backing.data(), backing.size()), {});
        // Old text shows that the line is replaced even when the call returns false.
        std::string line = "stale";
        for (const auto& [text, result] : c.lines)
        {
            EXPECT_EQ(file.ReadLine(line, c.delimiter), result) << "over '" << c.bytes << "'";
            EXPECT_EQ(line, text) << "over '" << c.bytes << "'";
        }
    }
}

TEST(FileHandleTest, ReadAllReturnsTheRestAndRestoresThePosition)
{
    std::string backing = "0123456789";
    FileHandle file(new MemoryFileNoCopy(backing.data(), backing.size()), {});
    EXPECT_EQ(file.ReadAll(), "0123456789");
    EXPECT_EQ(file.Tell(), 0u);
    file.Seek(7);
    EXPECT_EQ(file.ReadAll(), "789");
    EXPECT_EQ(file.Tell(), 7u);
    // Past the end there is no rest, so the result is empty and not an error.
    file.Seek(20);
    EXPECT_EQ(file.ReadAll(), "");
}

// ---- LZ4 block --------------------------------------------------------------------------------------------

std::string RandomBytes(size_t n, unsigned seed)
{
    // The standard fixes the sequence of this generator, so a seed gives the same bytes on each
    // run and the data that does not compress stays that way.
    std::mt19937 random(seed);
    std::string out(n, '\0');
    for (char& c : out)
        c = static_cast<char>(random());
    return out;
}

// Reads the 32-bit count at the head of a block, which must hold at least four bytes. The copy
// avoids an unaligned access. A positive count is the compressed length, -1 marks raw bytes.
int32_t StoredCount(const std::string& block)
{
    int32_t n = 0;
    std::memcpy(&n, block.data(), 4);
    return n;
}

TEST(LZ4BlockTest, ZeroBytesAreStoredAsTheRawMarkerAlone)
{
    FileHandle file(new MemoryFileAppenable(), {});
    ASSERT_TRUE(file.WriteCompressed(nullptr, 0));
    EXPECT_EQ(Contents(file), Bytes({0xFF, 0xFF, 0xFF, 0xFF}));
    file.Seek(0);
    size_t delivered = 9;
    EXPECT_TRUE(file.ReadCompressed(nullptr, 0, &delivered));
    EXPECT_EQ(delivered, 0u);
    EXPECT_EQ(file.Tell(), 4u);
}

TEST(LZ4BlockTest, StoresCompressedOnlyWhenSmaller)
{
    struct Case
    {
        std::string data;
        bool compressed;
    };
    // One byte cannot shrink, and random bytes do not, so both are stored raw. In the last case
    // the run of 'z' saves enough to outweigh its random half.
    const Case cases[] = {
        {std::string(1000, 'q'), true},
        {RandomBytes(1000, 1), false},
        {"a", false},
        {std::string(20, '\0'), true},
        {RandomBytes(300000, 2) + std::string(300000, 'z'), true},
    };
    for (const Case& c : cases)
    {
        for (const MemoryKind& kind : k_memoryKinds)
        {
            SCOPED_TRACE(std::string(kind.name) + " over " + std::to_string(c.data.size()) + " bytes");
            FileHandle writer(new MemoryFileAppenable(), {});
            ASSERT_TRUE(writer.WriteCompressed(c.data.data(), c.data.size()));
            // Not const, and declared outside the reader: the borrowing kind works directly on
            // this string.
            std::string block = Contents(writer);
            const int32_t n = StoredCount(block);
            if (c.compressed)
            {
                EXPECT_GT(n, 0);
                EXPECT_LT(static_cast<size_t>(n), c.data.size());
                EXPECT_EQ(block.size(), 4 + static_cast<size_t>(n));
            }
            else
            {
                EXPECT_EQ(n, -1);
                EXPECT_EQ(block, Bytes({0xFF, 0xFF, 0xFF, 0xFF}) + c.data);
            }

            FileHandle reader(kind.make(block), {});
            std::vector<char> out(c.data.size());
            size_t delivered = 0;
            ASSERT_TRUE(reader.ReadCompressed(out.data(), out.size(), &delivered));
            EXPECT_EQ(std::string(out.begin(), out.end()), c.data);
            // Delivered counts the payload bytes taken from the file, not the decoded ones: the
            // stored length for a compressed block, the full data size for a raw one.
            EXPECT_EQ(delivered, c.compressed ? static_cast<size_t>(n) : c.data.size());
            EXPECT_EQ(reader.GetBytesLeft(), 0u);
        }
    }
    // Puts a bound on the ratio as well: a thousand equal bytes must shrink below a hundred, not
    // merely below a thousand.
    EXPECT_LT(StoredCount([] {
                  FileHandle f(new MemoryFileAppenable(), {});
                  std::string d(1000, 'q');
                  f.WriteCompressed(d.data(), d.size());
                  return Contents(f);
              }()),
              100);
}

TEST_F(TempFolder, LZ4BlockGoesThroughADiskFile)
{
    const boost::filesystem::path path = m_folder / "block.bin";
    const std::string data = std::string(5000, 'k') + RandomBytes(100, 3);
    {
        FileHandle file(new QV::StdioFile(path, IFile::FILE_WRITE), path);
        ASSERT_TRUE(file.WriteCompressed(data.data(), data.size()));
        // A second, empty block behind the first shows that reading the first stops exactly at its
        // end.
        ASSERT_TRUE(file.WriteCompressed(data.data(), 0));
    }
    FileHandle file(new QV::StdioFile(path, IFile::FILE_READ), path);
    std::vector<char> out(data.size());
    // A block does not store its decoded size, so the reader must know it and pass it in.
    ASSERT_TRUE(file.ReadCompressed(out.data(), out.size()));
    EXPECT_EQ(std::string(out.begin(), out.end()), data);
    EXPECT_TRUE(file.ReadCompressed(nullptr, 0));
    EXPECT_EQ(file.GetBytesLeft(), 0u);
}

// A damaged block must fail without writing past the caller's buffer (exactly `size` bytes, so the address
// sanitizer sees any overrun) and without reading past the file's bytes.
TEST(LZ4BlockTest, DamagedBlocksAreRefused)
{
    const std::string data = std::string(400, 'r') + "tail";
    FileHandle writer(new MemoryFileAppenable(), {});
    ASSERT_TRUE(writer.WriteCompressed(data.data(), data.size()));
    const std::string good = Contents(writer);
    const int32_t n = StoredCount(good);
    ASSERT_GT(n, 0);
    // Puts a chosen count before a payload without checking that they agree, which is how most of
    // the damaged blocks are made.
    auto withCount = [&](int32_t count, std::string payload) {
        std::string out(4, '\0');
        std::memcpy(out.data(), &count, 4);
        return out + payload;
    };
    const std::string payload = good.substr(4);

    struct Case
    {
        const char* what;
        std::string block;
        size_t size;
    };
    // Each entry has the size that the caller announces. For the compress bound, 8 bytes allow 8 +
    // 0 + 16 = 24, so the count is 25; its 64 payload bytes make sure that the bound and not a
    // shortage decides. In the last entry the literal is split because "\x10a" would be read as
    // one escape.
    const Case cases[] = {
        {"announced size larger than the block decodes to", good, data.size() + 1},
        {"announced size smaller than the block decodes to", good, data.size() - 1},
        {"count above the compress bound of the size", withCount(LZ4_compressBound(8) + 1, std::string(64, 'x')), 8},
        {"count beyond the bytes left", withCount(n + 1, payload), data.size()},
        {"2 GiB count", withCount(0x7FFFFFFF, payload), data.size()},
        {"count cut short", Bytes({0x10, 0x00}), data.size()},
        {"trailing byte inside the count", withCount(n + 1, payload + "!"), data.size()},
        {"block cut short", withCount(n - 1, payload.substr(0, payload.size() - 1)), data.size()},
        {"raw bytes cut short", withCount(-1, "abc"), 4},
        {"garbage block", withCount(12, std::string("\xF0\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 12)), 64},
        {"nonzero block for an empty buffer", withCount(2, "\x10" "a"), 0},
    };
    for (const Case& c : cases)
    {
        std::string backing = c.block;
        FileHandle file(new MemoryFileNoCopy(backing.data(), backing.size()), {});
        // Exactly the announced size, since spare room would hide an overrun. For size 0 the call
        // gets a null pointer instead.
        std::unique_ptr<char[]> out(new char[c.size > 0 ? c.size : 1]);
        EXPECT_FALSE(file.ReadCompressed(c.size > 0 ? out.get() : nullptr, c.size)) << c.what;
        // A refused block may have moved the position, but not past the end of the file.
        EXPECT_LE(file.Tell(), backing.size()) << c.what;
    }

    // A stored count of 0 is the raw form too.
    std::string raw = withCount(0, "wxyz");
    FileHandle file(new MemoryFileNoCopy(raw.data(), raw.size()), {});
    char out[4];
    size_t delivered = 0;
    EXPECT_TRUE(file.ReadCompressed(out, 4, &delivered));
    EXPECT_EQ(std::string(out, 4), "wxyz");
    EXPECT_EQ(delivered, 4u);
}

TEST(LZ4BlockTest, SizesFromTheInputLimitOnAreRefused)
{
    FileHandle file(new MemoryFileAppenable(), {});
    char byte = 0;
    // The buffer holds a single byte, so the size must be refused before the data is read. The
    // empty file afterwards shows that no count was written either.
    EXPECT_FALSE(file.WriteCompressed(&byte, 0x7E000000u));
    EXPECT_EQ(file.GetSize(), 0u);
    ASSERT_TRUE(file.WriteInt(-1));
    file.Seek(0);
    EXPECT_FALSE(file.ReadCompressed(&byte, 0x7E000000u));
    // The bound follows the library's own: 1000 bytes give 1000 + 3 + 16 = 1019. Above LZ4's
    // largest input of 0x7E000000 it is 0, while reading and writing refuse that size itself
    // already.
    EXPECT_EQ(LZ4CompressBound(1000), LZ4_compressBound(1000));
    EXPECT_EQ(LZ4CompressBound(0x7E000001), 0);
}

} // namespace
