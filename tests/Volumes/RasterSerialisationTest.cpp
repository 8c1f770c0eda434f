// The Raster form of the binary serialisation: exact bytes, every type round-tripping, and stored headers
// that could not have been written by a writer (bad type, negative size, more voxels than the stream holds)
// refused before anything is allocated, with the raster read into left as it was.
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Volumes/RasterSerialisation.h"
#include "Framework/QVFileHandle.h"

// The test files of a folder are compiled together; this one keeps its names in a namespace of its own.
namespace RasterSerialisationTestLocal
{

namespace
{

// The real messages end in a line number. The tests ask for rfind(prefix, 0) == 0, meaning the
// message begins with this text, so those lines may move.
const std::string k_readRefused = "IO Error. Failed on Read in QVSerialisation.h line ";
const std::string k_writeRefused = "IO Error. Failed on Write in QVSerialisation.h line ";

// Starts empty and grows with each write, so a size of zero afterwards shows that nothing was
// written.
QV::FileHandle NewMemoryFile()
{
    return QV::FileHandle(new MemoryFileAppenable(), {});
}

// Takes the file from its first byte whatever the current position is, so no Seek is needed after
// writing.
std::vector<uint8_t> BytesOf(const QV::FileHandle& file)
{
    const uint8_t* begin = reinterpret_cast<const uint8_t*>(file.GetPointerConst());
    return std::vector<uint8_t>(begin, begin + file.GetSize());
}

// A read-only file over a copy of `bytes`.
QV::FileHandle FileOver(const std::vector<uint8_t>& bytes)
{
    return QV::FileHandle(new QV::MemoryFile(reinterpret_cast<const char*>(bytes.data()), bytes.size()), {});
}

void AppendInt(std::vector<uint8_t>& bytes, int32_t value)
{
    // The bytes are copied in the host's order; on a little-endian machine 3 becomes 3, 0, 0, 0.
    uint8_t le[4];
    std::memcpy(le, &value, 4);
    bytes.insert(bytes.end(), le, le + 4);
}

// Builds the 16 bytes that precede the voxels: type, width, height and depth, four bytes each.
// Values go in unchecked, so the tests can also form headers that have to be refused.
std::vector<uint8_t> Header(int32_t type, int32_t x, int32_t y, int32_t z)
{
    std::vector<uint8_t> bytes;
    AppendInt(bytes, type);
    AppendInt(bytes, x);
    AppendInt(bytes, y);
    AppendInt(bytes, z);
    return bytes;
}

// Every byte of the buffer, padding included, gets a value from its position.
Raster Patterned(Raster::DataType type, glm::ivec3 size)
{
    Raster raster = Raster::ConstructEmpty(type, size);
    // The step of 7 is odd, so the values repeat only after 256 bytes. A buffer shifted by a few
    // bytes, or one with its padding cleared, will not compare equal.
    for (uint64_t i = 0; i < raster.GetDataSize(); ++i)
        raster.m_data.get()[i] = static_cast<uint8_t>(i * 7 + 3);
    return raster;
}

// Turns a failure into a string to compare. The fallback text matches none of the expected
// messages, so a call that wrongly succeeds fails its test; exceptions not derived from
// runtime_error pass through to googletest.
std::string MessageOf(const std::function<void()>& action)
{
    try
    {
        action();
    }
    catch (const std::runtime_error& error)
    {
        return error.what();
    }
    return "no exception";
}

} // namespace

TEST(RasterSerialisation, R8ThreeByTwoIsHeaderThenTwoPaddedRows)
{
    Raster raster = Raster::ConstructEmpty(Raster::R8, {3, 2, 1});
    const uint8_t voxels[] = {1, 2, 3, 0, 4, 5, 6, 0};
    std::memcpy(raster.m_data.get(), voxels, sizeof(voxels));

    QV::FileHandle file = NewMemoryFile();
    QVSerialisation::Write(file, raster);

    std::vector<uint8_t> expected = Header(0, 3, 2, 1);
    expected.insert(expected.end(), std::begin(voxels), std::end(voxels));
    EXPECT_EQ(BytesOf(file), expected);
    // size() is the serialised length, 16 header bytes plus 8 voxel bytes = 24, whereas
    // GetDataSize() counts the voxel bytes alone.
    EXPECT_EQ(file.GetSize(), raster.size());
}

class EveryDataType : public ::testing::TestWithParam<int>
{
};
// The end of the range is exclusive: the types run from 0 to 19, and the refusal tests use 20 as
// the first unknown one. A new data type has to move both.
INSTANTIATE_TEST_SUITE_P(Raster, EveryDataType, ::testing::Range(0, 20));

TEST_P(EveryDataType, RoundTripsThroughHandleAndStream)
{
    const auto type = static_cast<Raster::DataType>(GetParam());
    // A width of 5 makes the rows of a one-byte type 5 bytes long, padded to 8. Patterned fills
    // the padding too, so the memcmp below also requires padding to survive.
    const Raster original = Patterned(type, {5, 3, 2});

    // A raster between two other fields, as a record would hold it: the reader must stop at its end.
    QV::FileHandle file = NewMemoryFile();
    {
        QVSerialisation::Stream stream(file, QVSerialisation::Stream::Direction::Writing);
        QVSerialisation::WriteInt(stream, 11);
        QVSerialisation::Write(stream, original);
        QVSerialisation::WriteInt(stream, 22);
    }
    // The 8 is the two 4-byte integers around the raster.
    EXPECT_EQ(file.GetSize(), 8 + original.size());

    file.Seek(0);
    Raster copy;
    int32_t before = 0;
    int32_t after = 0;
    {
        QVSerialisation::Stream stream(file, QVSerialisation::Stream::Direction::Reading);
        QVSerialisation::ReadInt(stream, before);
        QVSerialisation::Read(stream, copy);
        QVSerialisation::ReadInt(stream, after);
    }
    EXPECT_EQ(before, 11);
    // Reading one byte too many or too few for the raster would garble this trailing field.
    EXPECT_EQ(after, 22);
    ASSERT_TRUE(copy.Valid());
    EXPECT_EQ(copy.GetDataType(), type);
    EXPECT_EQ(copy.GetSize(), original.GetSize());
    ASSERT_EQ(copy.GetDataSize(), original.GetDataSize());
    EXPECT_EQ(0, std::memcmp(copy.m_data.get(), original.m_data.get(), original.GetDataSize()));
    EXPECT_NE(copy.m_data, original.m_data);
}

TEST(RasterSerialisation, RastersInsideContainersRoundTrip)
{
    // The default-constructed raster checks that an entry without voxels takes its place in a
    // container and comes back with size zero.
    std::map<int, Raster> palettes{{1, Patterned(Raster::RGBA8, {4, 1, 1})}, {2, Raster()}};
    std::vector<Raster> list{Patterned(Raster::R16, {3, 3, 3}), Patterned(Raster::RGBHF, {1, 1, 1})};

    QV::FileHandle file = NewMemoryFile();
    QVSerialisation::Write(file, palettes);
    QVSerialisation::Write(file, list);
    file.Seek(0);
    std::map<int, Raster> palettesBack;
    std::vector<Raster> listBack;
    QVSerialisation::Read(file, palettesBack);
    QVSerialisation::Read(file, listBack);

    // Both containers must be used up exactly; a miscounted raster would leave bytes over or run
    // past the end.
    EXPECT_EQ(file.GetBytesLeft(), 0u);
    ASSERT_EQ(palettesBack.size(), 2u);
    EXPECT_EQ(palettesBack[1].GetDataType(), Raster::RGBA8);
    EXPECT_EQ(0, std::memcmp(palettesBack[1].m_data.get(), palettes[1].m_data.get(), 16));
    EXPECT_EQ(palettesBack[2].GetDataSize(), 0u);
    EXPECT_EQ(palettesBack[2].GetSize(), glm::ivec3(0));
    ASSERT_EQ(listBack.size(), 2u);
    EXPECT_EQ(0, std::memcmp(listBack[0].m_data.get(), list[0].m_data.get(), list[0].GetDataSize()));
    EXPECT_EQ(listBack[1].GetDataType(), Raster::RGBHF);
}

// A buffer made elsewhere with unpadded rows is written padded, so the reader (which always takes the
// aligned layout) gets the same voxels and the next field where it belongs.
TEST(RasterSerialisation, PackedBufferIsWrittenPadded)
{
    std::shared_ptr<uint8_t> packed(new uint8_t[6]{1, 2, 3, 4, 5, 6}, std::default_delete<uint8_t[]>());
    Raster raster = Raster::ConstructFromData(Raster::R8, {3, 2, 1}, packed);
    // Records the rows as packed: 2 x 3 = 6 bytes, where the padded layout takes 8.
    raster.m_dataSize = 6;

    QV::FileHandle file = NewMemoryFile();
    QVSerialisation::Write(file, raster);
    std::vector<uint8_t> expected = Header(0, 3, 2, 1);
    for (uint8_t b : {1, 2, 3, 0, 4, 5, 6, 0})
        expected.push_back(b);
    EXPECT_EQ(BytesOf(file), expected);
}

TEST(RasterSerialisation, UnreadableRastersAreRefusedBeforeWriting)
{
    Raster retyped = Raster::ConstructEmpty(Raster::R16, {4, 1, 1}); // 8 bytes; as R8 it would be 4
    retyped.SetDataType(Raster::R8);
    Raster unknownType = Raster::ConstructEmpty(Raster::R8, {4, 1, 1});
    // The buffer is sound here; the type number alone, one past the last known type, makes the
    // raster unreadable.
    unknownType.SetDataType(static_cast<Raster::DataType>(20));
    Raster noBuffer = Raster::ConstructFromData(Raster::R8, {4, 1, 1}, nullptr);

    const Raster* const refused[] = {&retyped, &unknownType, &noBuffer};
    for (const Raster* raster : refused)
    {
        QV::FileHandle file = NewMemoryFile();
        const std::string message = MessageOf([&] { QVSerialisation::Write(file, *raster); });
        EXPECT_EQ(message.rfind(k_writeRefused, 0), 0u) << message;
        // The refusal has to come before the header goes out, or a reader would find a header with
        // no voxels behind it.
        EXPECT_EQ(file.GetSize(), 0u);
    }
}

TEST(RasterSerialisation, VoxelsThatDoNotFitAFixedFileFailTheWrite)
{
    // The header fits, but the two padded rows need 8 bytes and only 7 remain. The failure comes
    // from the voxel write, not from a check of the raster.
    std::vector<char> room(16 + 7);
    QV::FileHandle file(new MemoryFileNoCopy(room.data(), room.size()), {});
    const Raster raster = Patterned(Raster::R8, {3, 2, 1});
    const std::string message = MessageOf([&] { QVSerialisation::Write(file, raster); });
    EXPECT_EQ(message.rfind(k_writeRefused, 0), 0u) << message;
}

struct BadHeader
{
    const char* name;
    std::vector<uint8_t> bytes;
};

// Each case would make ConstructEmpty allocate something the stream cannot fill (or fail outright).
TEST(RasterSerialisation, BadHeadersAreRefusedAndLeaveTheRasterAlone)
{
    // Takes the header by value and appends filler, so that a refusal comes from the header's
    // contents and not from a lack of bytes.
    auto withVoxels = [](std::vector<uint8_t> bytes, size_t count) {
        bytes.resize(bytes.size() + count, 0x5A);
        return bytes;
    };
    // The row that is one byte short needs 96: five voxels take 15 bytes, padded to 16, times 2 x
    // 3 rows. With 16 bytes a voxel, 2^20 x 2^20 voxels make 2^44 bytes, a valid 64-bit number
    // that only a comparison with the bytes left can refuse.
    const BadHeader cases[] = {
        {"type -1", withVoxels(Header(-1, 1, 1, 1), 64)},
        {"type 20", withVoxels(Header(20, 1, 1, 1), 64)},
        {"type INT32_MIN", withVoxels(Header(INT32_MIN, 1, 1, 1), 64)},
        {"negative width", withVoxels(Header(0, -1, 1, 1), 64)},
        {"negative height", withVoxels(Header(0, 1, -4, 1), 64)},
        {"negative depth", withVoxels(Header(0, 1, 1, INT32_MIN), 64)},
        {"one voxel byte short", withVoxels(Header(6, 5, 2, 3), 95)},
        {"no voxel bytes", Header(15, 2, 2, 2)},
        {"size overflowing 64 bits", withVoxels(Header(15, INT32_MAX, INT32_MAX, INT32_MAX), 64)},
        {"size of 2^44 bytes", withVoxels(Header(15, 1 << 20, 1 << 20, 1), 64)},
    };
    for (const BadHeader& c : cases)
    {
        SCOPED_TRACE(c.name);
        Raster target = Patterned(Raster::RG8, {2, 2, 1});
        // Holding a second reference keeps the old buffer alive, so a new allocation cannot reuse
        // its address and pass the pointer comparison.
        const std::shared_ptr<uint8_t> buffer = target.m_data;
        QV::FileHandle file = FileOver(c.bytes);
        const std::string message = MessageOf([&] { QVSerialisation::Read(file, target); });
        EXPECT_EQ(message.rfind(k_readRefused, 0), 0u) << message;
        EXPECT_EQ(target.m_data, buffer);
        EXPECT_EQ(target.GetDataType(), Raster::RG8);
        EXPECT_EQ(target.GetSize(), glm::ivec3(2, 2, 1));
        EXPECT_EQ(target.GetDataSize(), 8u);
    }
}

TEST(RasterSerialisation, TruncatedHeaderFailsOnItsField)
{
    std::vector<uint8_t> bytes = Header(0, 3, 2, 1);
    // 14 bytes hold the type, width and height but only half of the depth, so the fourth integer
    // is the one that fails.
    bytes.resize(14);
    Raster target;
    QV::FileHandle file = FileOver(bytes);
    // This message is compared whole, line number included, so moving that read within
    // QVSerialisation.h means updating the text here.
    EXPECT_EQ(MessageOf([&] { QVSerialisation::Read(file, target); }),
              "IO Error. Failed on ReadInt in QVSerialisation.h line 191");
    EXPECT_EQ(target.m_data, nullptr);
}

TEST(RasterSerialisation, ExactlyEnoughBytesAndEmptyDimensionsAreAccepted)
{
    std::vector<uint8_t> bytes = Header(6, 5, 2, 3);
    bytes.resize(16 + 96, 9);
    Raster target;
    QV::FileHandle file = FileOver(bytes);
    QVSerialisation::Read(file, target);
    EXPECT_TRUE(target.Valid());
    // Byte 95 is the last of the 96, so the voxels were read through to the end.
    EXPECT_EQ(target.m_data.get()[95], 9);

    // Zero in any dimension is no voxels at all, whatever the others say.
    QV::FileHandle flat = FileOver(Header(19, INT32_MAX, 0, INT32_MAX));
    // The header alone is a complete raster here. The target still holds 96 bytes from the read
    // above and must end up empty while keeping the stored dimensions. Multiplying the two large
    // sizes must not get the zero height refused.
    QVSerialisation::Read(flat, target);
    EXPECT_EQ(target.GetDataSize(), 0u);
    EXPECT_EQ(target.GetSize(), glm::ivec3(INT32_MAX, 0, INT32_MAX));
}

} // namespace RasterSerialisationTestLocal
