/*
 * Pins the basic encoding of scalars, strings, containers, glm values and embedded files, together
 * with the failure behaviour. Values go through the Write and Read entry points, on a file handle
 * or on a Stream over one, and are compared with hand-written bytes. Failures are provoked with
 * memory files that are a few bytes too short, and the exact message, the position and what was
 * already read or written are checked. Because messages contain the operation and a line of
 * QVSerialisation.h, edits that move lines there require new numbers here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "Framework/QVFileHandle.h"
#include "Support/ScratchFolder.h"
#include "Framework/QVSerialisation.h"

// The test files of a folder are compiled together; this one keeps its names in a namespace of its own.
namespace SerialisationTestLocal
{

namespace
{
using namespace QVSerialisation;

// Takes ints so that values above 127 can be listed without a cast; the conversion keeps the low
// eight bits, so 0xFF becomes the byte FF.
std::string Bytes(std::initializer_list<int> values)
{
    std::string bytes;
    for (int value : values)
        bytes.push_back(static_cast<char>(value));
    return bytes;
}

QV::FileHandle Growable()
{
    return QV::FileHandle(new MemoryFileAppenable(), {});
}

// Has a fixed length, so reading or writing beyond it fails. A string one byte shorter than the
// value is enough to provoke an error.
QV::FileHandle Over(const std::string& bytes)
{
    return QV::FileHandle(new QV::MemoryFile(bytes.data(), bytes.size()), {});
}

// Returns the content from the first byte on, regardless of the position. It needs a file that
// exposes its memory, which the disk files further down do not.
std::string Contents(const QV::FileHandle& file)
{
    return std::string(file.GetPointerConst(), file.GetSize());
}

template<class T> std::string Encode(const T& value)
{
    QV::FileHandle file = Growable();
    Write(file, value);
    return Contents(file);
}

// Does not check that the input was used up, so a test may pass bytes with more data behind the
// value.
template<class T> T Decode(const std::string& bytes)
{
    T value{};
    Read(Over(bytes), value);
    return value;
}

// The line number is compared as text like the rest, so the calls below have to follow the numbers
// that the header reports.
std::string IOError(const std::string& operation, int line)
{
    return "IO Error. Failed on " + operation + " in QVSerialisation.h line " + std::to_string(line);
}

// The message of the std::runtime_error that `action` throws ("" when it throws none).
std::string FailureOf(const std::function<void()>& action)
{
    // Only runtime errors are turned into text. A std::length_error is a logic error and passes
    // through, so an unexpected one fails the calling test.
    try
    {
        action();
    }
    catch (const std::runtime_error& error)
    {
        return error.what();
    }
    return "";
}

// For failures whose line number is left open. regex_match has to cover the whole message, so
// extra text before or after it is rejected.
const std::regex k_messageForm("IO Error\\. Failed on [A-Za-z0-9]+ in QVSerialisation\\.h line [0-9]+");

// Compares where == is no help: a NaN is unequal to itself, and -0.0f equals 0.0f although the
// bits differ.
template<class T> std::string AsBytes(const T& value)
{
    return std::string(reinterpret_cast<const char*>(&value), sizeof(T));
}

// ---------------------------------------------------------------------------------------------------------
// Scalars

TEST(SerialisationScalars, EncodeLittleEndianAsTheyAre)
{
    EXPECT_EQ(Encode(int32_t{1}), Bytes({0x01, 0x00, 0x00, 0x00}));
    EXPECT_EQ(Encode(int16_t{-2}), Bytes({0xFE, 0xFF}));
    EXPECT_EQ(Encode(uint16_t{0x1234}), Bytes({0x34, 0x12}));
    // 1.0f has the bit pattern 0x3F800000, stored with its lowest byte first.
    EXPECT_EQ(Encode(1.0f), Bytes({0x00, 0x00, 0x80, 0x3F}));
    EXPECT_EQ(Encode(1.0), Bytes({0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));
    EXPECT_EQ(Encode(true), Bytes({0x01}));
    EXPECT_EQ(Encode(false), Bytes({0x00}));
    EXPECT_EQ(Encode(int8_t{-1}), Bytes({0xFF}));
    EXPECT_EQ(Encode(uint8_t{0xAB}), Bytes({0xAB}));
    EXPECT_EQ(Encode('z'), Bytes({'z'}));
    EXPECT_EQ(Encode(uint32_t{0xDEADBEEF}), Bytes({0xEF, 0xBE, 0xAD, 0xDE}));
    EXPECT_EQ(Encode(int64_t{-2}), Bytes({0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(Encode(uint64_t{0x0102030405060708}), Bytes({8, 7, 6, 5, 4, 3, 2, 1}));
}

TEST(SerialisationScalars, RoundTripExtremesAndFloatBitPatterns)
{
    EXPECT_EQ(Decode<int32_t>(Encode(std::numeric_limits<int32_t>::min())), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(Decode<int64_t>(Encode(std::numeric_limits<int64_t>::min())), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(Decode<uint64_t>(Encode(~uint64_t{0})), ~uint64_t{0});
    EXPECT_EQ(Decode<int16_t>(Encode(int16_t{-32768})), -32768);

    // Signed zeros and NaN payloads survive bit for bit.
    const float negativeZero = -0.0f;
    EXPECT_EQ(AsBytes(Decode<float>(Encode(negativeZero))), AsBytes(negativeZero));
    uint32_t nanBits = 0x7FC01234;
    float nan;
    // Copying the bits in keeps the chosen payload; a conversion from the integer would give an
    // ordinary number.
    std::memcpy(&nan, &nanBits, 4);
    EXPECT_EQ(AsBytes(Decode<float>(Encode(nan))), AsBytes(nan));
    uint64_t doubleNanBits = 0xFFF8000000ABCDEFull;
    double doubleNan;
    std::memcpy(&doubleNan, &doubleNanBits, 8);
    EXPECT_EQ(AsBytes(Decode<double>(Encode(doubleNan))), AsBytes(doubleNan));
}

TEST(SerialisationScalars, AnyNonZeroByteReadsAsTrue)
{
    EXPECT_TRUE(Decode<bool>(Bytes({0x02})));
    EXPECT_TRUE(Decode<bool>(Bytes({0x80})));
    EXPECT_FALSE(Decode<bool>(Bytes({0x00})));
}

// Hides the value type behind two functions on a Stream, so one loop can run the same failure test
// over differently typed operations.
struct ScalarCase
{
    const char* type;
    size_t width;
    const char* writeOperation;
    int writeLine;
    const char* readOperation;
    int readLine;
    std::function<void(Stream&)> write;
    std::function<void(Stream&)> read;
};

// The functions are template arguments with a full signature, so T picks the right overload where
// a name such as WriteByte exists for uint8_t, int8_t and char. The lambdas therefore need no
// captures. Both work on T{}, since these cases are about failing and not about values.
template<class T, void (*W)(Stream&, const T&), void (*R)(Stream&, T&)>
ScalarCase Case(const char* type, const char* writeOperation, int writeLine, const char* readOperation,
                int readLine)
{
    return {type,
            sizeof(T),
            writeOperation,
            writeLine,
            readOperation,
            readLine,
            [](Stream& stream) { W(stream, T{}); },
            [](Stream& stream) {
                T value{};
                R(stream, value);
            }};
}

// The operation names and lines are part of every failure message.
const std::vector<ScalarCase>& ScalarCases()
{
    // Built on the first call and shared by the read and the write test. The three WriteByte rows
    // differ in their line numbers, which shows which overload ran.
    static const std::vector<ScalarCase> cases = {
        Case<uint8_t, WriteByte, ReadByte>("uint8_t", "WriteByte", 54, "ReadByte", 175),
        Case<int8_t, WriteByte, ReadByte>("int8_t", "WriteByte", 62, "ReadByte", 167),
        Case<char, WriteByte, ReadByte>("char", "WriteByte", 70, "ReadByte", 183),
        Case<int32_t, WriteInt, ReadInt>("int32_t", "WriteInt", 78, "ReadInt", 191),
        Case<uint32_t, WriteUInt, ReadUInt>("uint32_t", "WriteUInt", 86, "ReadUInt", 199),
        Case<int16_t, WriteInt16, ReadInt16>("int16_t", "WriteInt16", 94, "ReadInt16", 207),
        Case<uint16_t, WriteUInt16, ReadUInt16>("uint16_t", "WriteUInt16", 102, "ReadUInt16", 215),
        Case<int64_t, WriteInt64, ReadInt64>("int64_t", "WriteInt64", 110, "ReadInt64", 223),
        Case<uint64_t, WriteUInt64, ReadUInt64>("uint64_t", "WriteUInt64", 118, "ReadUInt64", 231),
        Case<float, WriteFloat, ReadFloat>("float", "WriteFloat", 126, "ReadFloat", 239),
        Case<double, WriteDouble, ReadDouble>("double", "WriteDouble", 134, "ReadDouble", 247),
        Case<bool, WriteBool, ReadBool>("bool", "WriteBool", 142, "ReadBool", 255),
    };
    return cases;
}

TEST(SerialisationScalars, ShortReadThrowsTheOperationAndLine)
{
    for (const ScalarCase& c : ScalarCases())
    {
        SCOPED_TRACE(c.type);
        // One byte less than the value needs. For the one-byte types that is an empty file.
        QV::FileHandle file = Over(std::string(c.width - 1, '\x5A'));
        Stream stream(file, Stream::Direction::Reading);
        const std::string message = FailureOf([&] { c.read(stream); });
        EXPECT_EQ(message, IOError(c.readOperation, c.readLine));
        EXPECT_TRUE(std::regex_match(message, k_messageForm)) << message;
        EXPECT_EQ(file.Tell(), c.width - 1); // the bytes that were there were taken
    }
}

TEST(SerialisationScalars, RefusedWriteThrowsAndWritesNothing)
{
    for (const ScalarCase& c : ScalarCases())
    {
        SCOPED_TRACE(c.type);
        // The filler would reveal a partial write: even though width - 1 bytes would fit, the
        // contents and the position must stay as they were.
        const std::string sentinel(c.width - 1, '\x5A');
        QV::FileHandle file = Over(sentinel);
        Stream stream(file, Stream::Direction::Writing);
        const std::string message = FailureOf([&] { c.write(stream); });
        EXPECT_EQ(message, IOError(c.writeOperation, c.writeLine));
        EXPECT_TRUE(std::regex_match(message, k_messageForm)) << message;
        EXPECT_EQ(Contents(file), sentinel);
        EXPECT_EQ(file.Tell(), 0u);
    }
}

TEST(SerialisationScalars, ShortReadKeepsTheBytesDelivered)
{
    QV::FileHandle file = Over(Bytes({0x11, 0x22, 0x33}));
    Stream stream(file, Stream::Direction::Reading);
    // The top byte starts as 0x7F. The three bytes present replace the lower ones, lowest first,
    // giving 0x7F332211; the missing fourth leaves 0x7F in place.
    int32_t value = 0x7F000000;
    EXPECT_EQ(FailureOf([&] { ReadInt(stream, value); }), IOError("ReadInt", 191));
    EXPECT_EQ(value, 0x7F332211);
}

// ---------------------------------------------------------------------------------------------------------
// Streams

TEST(SerialisationStream, SharesTheCallersFileAndPosition)
{
    QV::FileHandle file = Growable();
    {
        // The stream ends with this block while the file lives on, so the checks after it show
        // that data and position belong to the file.
        Stream stream(file, Stream::Direction::Writing);
        EXPECT_TRUE(stream.m_isWriting);
        EXPECT_FALSE(stream.m_isReading);
        WriteInt(stream, 7);
        WriteFloat(stream, 2.5f);
    }
    EXPECT_EQ(file.Tell(), 8u);
    Write(file, int16_t{3}); // the handle entry point continues where the stream stopped
    EXPECT_EQ(file.GetSize(), 10u);

    // Skips the four bytes of the int, so the reader starts at the float.
    file.Seek(4);
    Stream reader(file, Stream::Direction::Reading);
    EXPECT_FALSE(reader.m_isWriting);
    EXPECT_TRUE(reader.m_isReading);
    float value = 0.0f;
    ReadFloat(reader, value);
    EXPECT_EQ(value, 2.5f);
    EXPECT_EQ(file.Tell(), 8u);
}

// ---------------------------------------------------------------------------------------------------------
// Strings

TEST(SerialisationStrings, CountThenBytesWithoutTerminator)
{
    EXPECT_EQ(Encode(std::string("abc")), Bytes({3, 0, 0, 0, 'a', 'b', 'c'}));
    EXPECT_EQ(Encode(std::string()), Bytes({0, 0, 0, 0}));
    // The length is given because the text contains a zero byte, which must be stored like any
    // other character.
    const std::string binary("a\0\xff\n", 4);
    EXPECT_EQ(Encode(binary), Bytes({4, 0, 0, 0}) + binary);
    EXPECT_EQ(Encode(std::vector<char>{'a', 'b', 'c'}), Encode(std::string("abc")));
}

TEST(SerialisationStrings, BothReadFormsTakeTheSameBytes)
{
    const std::string bytes = Encode(std::string("hello")) + Encode(std::string());
    QV::FileHandle file = Over(bytes);
    Stream stream(file, Stream::Direction::Reading);
    // Longer than what is read, so leftovers would show if the string were overwritten but not
    // shortened.
    std::string first = "previous contents longer than the string";
    std::string second = "x";
    ReadString(stream, first);
    ReadString(stream, second);
    EXPECT_EQ(first, "hello");
    EXPECT_EQ(second, "");
    EXPECT_EQ(file.Tell(), bytes.size());

    QV::FileHandle again = Over(bytes);
    std::string viaHandle;
    Read(again, viaHandle);
    EXPECT_EQ(viaHandle, "hello");
    // Reads the first string only; the four bytes of the empty second one are left over.
    EXPECT_EQ(Decode<std::vector<char>>(bytes), (std::vector<char>{'h', 'e', 'l', 'l', 'o'}));
}

TEST(SerialisationStrings, CutShortThrowsWhereEachFormStops)
{
    const std::string bytes = Bytes({10, 0, 0, 0, 'w', 'x', 'y', 'z'});
    {
        QV::FileHandle file = Over(bytes);
        Stream stream(file, Stream::Direction::Reading);
        std::string value;
        // ReadString fetches the characters in a single read, so its failure names Read. The
        // handle form further down goes character by character and names ReadByte. Both consume
        // the four characters that are there.
        EXPECT_EQ(FailureOf([&] { ReadString(stream, value); }), IOError("Read", 159));
        EXPECT_EQ(value.substr(0, 4), "wxyz");
        EXPECT_EQ(file.Tell(), bytes.size());
    }
    {
        QV::FileHandle file = Over(bytes);
        std::string value;
        EXPECT_EQ(FailureOf([&] { Read(file, value); }), IOError("ReadByte", 183));
        EXPECT_EQ(value.substr(0, 4), "wxyz"); // the 4 bytes were taken before the failure
        EXPECT_EQ(file.Tell(), bytes.size());
    }
    {
        QV::FileHandle file = Over(Bytes({10, 0, 0}));
        Stream stream(file, Stream::Direction::Reading);
        std::string value;
        EXPECT_EQ(FailureOf([&] { ReadString(stream, value); }), IOError("ReadInt", 152));
        EXPECT_EQ(FailureOf([&] { Read(Over(Bytes({10, 0, 0})), value); }), IOError("ReadInt", 191));
    }
}

TEST(SerialisationStrings, RefusedWritesReportCountAndByte)
{
    // Two bytes cannot take the four-byte count, so the failure comes before the first character.
    QV::FileHandle file = Over(std::string(2, '\0'));
    EXPECT_EQ(FailureOf([&] { Write(file, std::string("abc")); }), IOError("WriteInt", 78));
    // Four bytes for the count and one for 'a'; the write of 'b' is the one refused.
    QV::FileHandle roomForFive = Over(std::string(5, '\0'));
    EXPECT_EQ(FailureOf([&] { Write(roomForFive, std::string("abc")); }), IOError("WriteByte", 70));
    EXPECT_EQ(Contents(roomForFive), Bytes({3, 0, 0, 0, 'a'})); // what was written before the failure stays
}

TEST(SerialisationStrings, NegativeCountIsALengthError)
{
    const std::string bytes = Bytes({0xFF, 0xFF, 0xFF, 0xFF, 'a'});
    QV::FileHandle file = Over(bytes);
    Stream stream(file, Stream::Direction::Reading);
    // The old text must survive, which means the count is rejected before the string is resized.
    std::string value = "kept";
    EXPECT_THROW(ReadString(stream, value), std::length_error);
    EXPECT_EQ(value, "kept");
    EXPECT_THROW(Read(Over(bytes), value), std::length_error);
    std::vector<char> chars;
    EXPECT_THROW(Read(Over(bytes), chars), std::length_error);
}

// A count the stream cannot hold must not size the string to it: at most one byte more than remains.
TEST(SerialisationStrings, HugeCountInAShortStreamFailsWithoutAllocatingIt)
{
    // The count is 2^31 - 1 with three characters behind it, so the string may grow to four at
    // most.
    const std::string bytes = Bytes({0xFF, 0xFF, 0xFF, 0x7F, 'a', 'b', 'c'});
    {
        QV::FileHandle file = Over(bytes);
        Stream stream(file, Stream::Direction::Reading);
        std::string value;
        EXPECT_EQ(FailureOf([&] { ReadString(stream, value); }), IOError("Read", 159));
        EXPECT_LE(value.size(), 4u);
        EXPECT_EQ(value.substr(0, 3), "abc");
        EXPECT_EQ(file.Tell(), bytes.size());
    }
    {
        std::string value;
        EXPECT_EQ(FailureOf([&] { Read(Over(bytes), value); }), IOError("ReadByte", 183));
        EXPECT_LE(value.size(), 4u);
    }
}

// ---------------------------------------------------------------------------------------------------------
// Vectors, maps, sets, pairs and arrays

TEST(SerialisationContainers, VectorIsCountThenElements)
{
    EXPECT_EQ(Encode(std::vector<int32_t>{}), Bytes({0, 0, 0, 0}));
    EXPECT_EQ(Encode(std::vector<int16_t>{1, -1}), Bytes({2, 0, 0, 0, 1, 0, 0xFF, 0xFF}));
    // The second string is empty but still contributes its four-byte count.
    EXPECT_EQ(Encode(std::vector<std::string>{"a", ""}), Bytes({2, 0, 0, 0, 1, 0, 0, 0, 'a', 0, 0, 0, 0}));
    EXPECT_EQ(Encode(std::vector<uint8_t>{7, 200}), Bytes({2, 0, 0, 0, 7, 200}));

    // An inner vector is encoded like an outer one, with a count of its own, so the empty one in
    // the middle keeps its place.
    const std::vector<std::vector<double>> nested = {{1.5}, {}, {-2.0, 3.25}};
    EXPECT_EQ(Decode<std::vector<std::vector<double>>>(Encode(nested)), nested);
    const std::vector<std::string> strings = {"one", "", std::string("t\0o", 3)};
    EXPECT_EQ(Decode<std::vector<std::string>>(Encode(strings)), strings);
}

TEST(SerialisationContainers, VectorReadReplacesTheLength)
{
    // Five old elements against two in the stream: the vector must shrink and not just overwrite
    // its front.
    std::vector<int32_t> value = {9, 9, 9, 9, 9};
    Read(Over(Encode(std::vector<int32_t>{4, 5})), value);
    EXPECT_EQ(value, (std::vector<int32_t>{4, 5}));
}

TEST(SerialisationContainers, VectorCutShortThrowsTheElementsMessage)
{
    // Two elements announced, one and a half present.
    const std::string bytes = Bytes({2, 0, 0, 0, 1, 0, 0, 0, 2, 0});
    std::vector<int32_t> ints;
    EXPECT_EQ(FailureOf([&] { Read(Over(bytes), ints); }), IOError("ReadInt", 191));
    // An ASSERT, because the next line accesses element 0. The vector has its full announced
    // length here although the second element failed: six bytes remain, which would allow 6 / 4 +
    // 1 = 2 elements.
    ASSERT_EQ(ints.size(), 2u);
    EXPECT_EQ(ints[0], 1);

    // Strings inside a vector use the one-read form.
    std::vector<std::string> strings;
    EXPECT_EQ(FailureOf([&] { Read(Over(Bytes({2, 0, 0, 0, 1, 0, 0, 0, 'a', 5, 0, 0, 0, 'b'})), strings); }),
              IOError("Read", 159));
    EXPECT_EQ(strings[0], "a");

    std::vector<char> chars;
    // A vector of char and one of uint8_t fail with the same operation name but on different
    // lines, since they use different ReadByte overloads.
    EXPECT_EQ(FailureOf([&] { Read(Over(Bytes({3, 0, 0, 0, 'a'})), chars); }), IOError("ReadByte", 183));
    std::vector<uint8_t> bytesVector;
    EXPECT_EQ(FailureOf([&] { Read(Over(Bytes({3, 0, 0, 0, 'a'})), bytesVector); }), IOError("ReadByte", 175));
}

TEST(SerialisationContainers, NegativeVectorCountIsALengthError)
{
    std::vector<int32_t> value = {1, 2};
    EXPECT_THROW(Read(Over(Bytes({0xFE, 0xFF, 0xFF, 0xFF})), value), std::length_error);
    // The count is checked before the vector is touched.
    EXPECT_EQ(value, (std::vector<int32_t>{1, 2}));
}

// The element's smallest encoded size bounds the allocation: a count of 2^31 - 1 over 20 bytes sizes a vector
// of doubles to at most 3 elements (20 / 8 + 1), of strings to 6 (20 / 4 + 1), and still fails.
TEST(SerialisationContainers, HugeVectorCountIsBoundedByTheBytesLeft)
{
    const std::string bytes = Bytes({0xFF, 0xFF, 0xFF, 0x7F}) + std::string(20, '\0');
    std::vector<double> doubles;
    // Two doubles use 16 of the 20 bytes; the third finds four and fails.
    EXPECT_EQ(FailureOf([&] { Read(Over(bytes), doubles); }), IOError("ReadDouble", 247));
    EXPECT_LE(doubles.size(), 3u);

    std::vector<std::string> strings;
    // The twenty zero bytes read as five empty strings, and the sixth string lacks its count.
    EXPECT_EQ(FailureOf([&] { Read(Over(bytes), strings); }), IOError("ReadInt", 152));
    EXPECT_LE(strings.size(), 6u);

    std::vector<std::vector<glm::mat4>> matrices;
    // The bound uses the inner vector's four-byte count, not the size of a matrix, since an inner
    // vector may be empty. Five empty ones are read before the sixth fails.
    EXPECT_EQ(FailureOf([&] { Read(Over(bytes), matrices); }), IOError("ReadInt", 191));
    EXPECT_LE(matrices.size(), 6u);

    std::vector<std::pair<uint16_t, uint32_t>> pairs; // 6 bytes each
    // Three pairs take 18 bytes. The fourth gets its uint16_t from the last two and fails on the
    // uint32_t; 20 / 6 + 1 = 4 elements are allowed.
    EXPECT_EQ(FailureOf([&] { Read(Over(bytes), pairs); }), IOError("ReadUInt", 199));
    EXPECT_LE(pairs.size(), 4u);

    std::vector<glm::mat4> big; // 64 bytes each: even the first element cannot be there
    // 20 / 64 + 1 is 1, so one matrix is allocated; five of its floats can be read and the sixth
    // fails.
    EXPECT_EQ(FailureOf([&] { Read(Over(bytes), big); }), IOError("ReadFloat", 239));
    EXPECT_LE(big.size(), 1u);
}

TEST(SerialisationContainers, MapIsCountThenAscendingEntries)
{
    const std::map<int32_t, int32_t> map = {{2, 20}, {1, 10}};
    EXPECT_EQ(Encode(map), Bytes({2, 0, 0, 0, 1, 0, 0, 0, 10, 0, 0, 0, 2, 0, 0, 0, 20, 0, 0, 0}));
    const std::map<std::string, float> named = {{"b", 1.0f}, {"a", -1.0f}};
    EXPECT_EQ((Decode<std::map<std::string, float>>(Encode(named))), named);
    // Skips the count: the first key is "a", although "b" was listed first.
    EXPECT_EQ(Encode(named).substr(4, 5), Bytes({1, 0, 0, 0, 'a'}));
}

TEST(SerialisationContainers, MapReadMergesIntoTheExistingEntries)
{
    // Key 1 twice in the stream: the last value wins; key 7, absent from the stream, stays.
    const std::string bytes = Bytes({2, 0, 0, 0, 1, 0, 0, 0, 10, 0, 0, 0, 1, 0, 0, 0, 11, 0, 0, 0});
    // One key occurs in the stream and one does not, which tells merging from replacing.
    std::map<int32_t, int32_t> map = {{7, 70}, {1, 5}};
    Read(Over(bytes), map);
    EXPECT_EQ(map, (std::map<int32_t, int32_t>{{1, 11}, {7, 70}}));
}

TEST(SerialisationContainers, NegativeMapOrSetCountReadsNothing)
{
    // The record goes on with its next field after the count.
    const std::string bytes = Bytes({0xFF, 0xFF, 0xFF, 0xFF, 42, 0, 0, 0});
    QV::FileHandle file = Over(bytes);
    Stream stream(file, Stream::Direction::Reading);
    // Unlike a vector, a map treats a negative count as nothing to read and does not throw. The
    // entry already there stays, and the four bytes after the count belong to the next value.
    std::map<int32_t, std::string> map = {{3, "three"}};
    Read(stream, map);
    int32_t next = 0;
    ReadInt(stream, next);
    EXPECT_EQ(map.size(), 1u);
    EXPECT_EQ(next, 42);

    std::set<int64_t> set = {5};
    Read(Over(bytes), set);
    EXPECT_EQ(set, (std::set<int64_t>{5}));
}

TEST(SerialisationContainers, MapCutShortKeepsTheEntriesRead)
{
    // The huge count does no harm to a map, which grows entry by entry. The second key has two of
    // its four bytes, so the read stops there and no half-read entry is inserted.
    const std::string bytes = Bytes({0xFF, 0xFF, 0xFF, 0x7F, 1, 0, 0, 0, 10, 0, 0, 0, 2, 0});
    std::map<int32_t, int32_t> map;
    EXPECT_EQ(FailureOf([&] { Read(Over(bytes), map); }), IOError("ReadInt", 191));
    EXPECT_EQ(map, (std::map<int32_t, int32_t>{{1, 10}}));
}

TEST(SerialisationContainers, SetIsCountThenAscendingElements)
{
    const std::set<int16_t> set = {3, -1, 2};
    EXPECT_EQ(Encode(set), Bytes({3, 0, 0, 0, 0xFF, 0xFF, 2, 0, 3, 0}));
    std::set<int16_t> value = {100};
    // The value 4 comes twice and is kept once, and the 100 from before stays: sets merge as maps
    // do.
    Read(Over(Bytes({2, 0, 0, 0, 4, 0, 4, 0})), value);
    EXPECT_EQ(value, (std::set<int16_t>{4, 100}));
}

TEST(SerialisationContainers, PairsAndFixedArraysHaveNoCount)
{
    // Six bytes although the pair in memory is usually eight, because the gap before the uint32_t
    // is not written.
    EXPECT_EQ(Encode(std::pair<uint16_t, uint32_t>{1, 2}), Bytes({1, 0, 2, 0, 0, 0}));
    EXPECT_EQ(Encode(std::array<int8_t, 3>{1, 2, 3}), Bytes({1, 2, 3}));
    // The length of an array is part of its type, so neither form stores it and the reader must
    // use the same type.
    const int16_t plain[2] = {-1, 1};
    EXPECT_EQ(Encode(plain), Bytes({0xFF, 0xFF, 1, 0}));
    int16_t back[2] = {};
    Read(Over(Bytes({5, 0, 6, 0})), back);
    EXPECT_EQ(back[0], 5);
    EXPECT_EQ(back[1], 6);
    const std::pair<float, glm::vec3> colour = {0.5f, {1, 2, 3}};
    EXPECT_EQ(Encode(colour).size(), 16u);
    EXPECT_EQ((Decode<std::pair<float, glm::vec3>>(Encode(colour))), colour);
}

// ---------------------------------------------------------------------------------------------------------
// glm values

std::string Floats(std::initializer_list<float> values)
{
    std::string bytes;
    for (float value : values)
        bytes += AsBytes(value);
    return bytes;
}

TEST(SerialisationGlm, VectorsAreComponentsInOrder)
{
    EXPECT_EQ(Encode(glm::vec2(1, 2)), Floats({1, 2}));
    EXPECT_EQ(Encode(glm::vec3(1, 2, 3)), Floats({1, 2, 3}));
    EXPECT_EQ(Encode(glm::vec4(1, 2, 3, 4)), Floats({1, 2, 3, 4}));
    EXPECT_EQ(Encode(glm::ivec2(1, -1)), Bytes({1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(Encode(glm::ivec3(1, 2, 3)).size(), 12u);
    EXPECT_EQ(Decode<glm::ivec4>(Encode(glm::ivec4(-5, 6, 7, 8))), glm::ivec4(-5, 6, 7, 8));
    EXPECT_EQ(Decode<glm::vec3>(Encode(glm::vec3(0.25f, -8, 1e20f))), glm::vec3(0.25f, -8, 1e20f));
}

TEST(SerialisationGlm, MatrixIsColumnByColumn)
{
    EXPECT_EQ(Encode(glm::mat4(1.0f)), Floats({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));
    const glm::mat4 moved = glm::translate(glm::mat4(1.0f), glm::vec3(5, 6, 7));
    // Three columns of 16 bytes come first, so offset 48 is the fourth column, where glm keeps the
    // translation.
    EXPECT_EQ(Encode(moved).substr(48), Floats({5, 6, 7, 1}));
    // Sixteen different values, so a transposed read would not compare equal. They are small
    // multiples of one half, which floats hold exactly.
    glm::mat4 odd(0.0f);
    for (int i = 0; i < 16; ++i)
        odd[i / 4][i % 4] = static_cast<float>(i * i) - 3.5f;
    EXPECT_EQ(Decode<glm::mat4>(Encode(odd)), odd);
}

TEST(SerialisationGlm, EachComponentFailsAsAScalar)
{
    glm::vec3 vector(9.0f);
    EXPECT_EQ(FailureOf([&] { Read(Over(Floats({1, 2})), vector); }), IOError("ReadFloat", 239));
    // The first two components were stored before the third failed; the third keeps the 9 it was
    // given.
    EXPECT_EQ(vector, glm::vec3(1, 2, 9));
    glm::ivec2 ints;
    EXPECT_EQ(FailureOf([&] { Read(Over(Bytes({1, 0, 0, 0})), ints); }), IOError("ReadInt", 191));
    glm::mat4 matrix;
    EXPECT_EQ(FailureOf([&] { Read(Over(Floats({1, 2, 3})), matrix); }), IOError("ReadFloat", 239));
    // Ten bytes hold two ints, and the third is refused. In the same way 60 bytes below hold
    // fifteen of a matrix's sixteen floats.
    QV::FileHandle full = Over(std::string(10, '\0'));
    EXPECT_EQ(FailureOf([&] { Write(full, glm::ivec3(1, 2, 3)); }), IOError("WriteInt", 78));
    EXPECT_EQ(FailureOf([&] { Write(Over(std::string(60, '\0')), glm::mat4(1.0f)); }), IOError("WriteFloat", 126));
}

// ---------------------------------------------------------------------------------------------------------
// Embedded files

class SerialisationEmbeddedFile : public ::testing::Test
{
protected:
    // The path is passed on as a string because the folder is a std::filesystem path while the
    // file class is given a boost one.
    QV::FileHandle DiskFile(const std::string& name, QV::IFile::MODE mode)
    {
        const boost::filesystem::path path = (m_folder / name).string();
        return QV::FileHandle(new QV::StdioFile(path, mode), path);
    }

    // Declared before m_folder, whose initialiser calls it.
    TestSupport::BasicScratchFolder<std::filesystem::path> m_scratch{"SerialisationTest"};
    const std::filesystem::path m_folder = m_scratch.Path();
};

TEST_F(SerialisationEmbeddedFile, IsCountThenWholeContentFromItsStart)
{
    QV::FileHandle inner = Growable();
    // Leaves the position at 7, the end. The encoding must still contain the content from byte 0.
    // Its count is eight bytes wide, whereas strings and containers use four.
    inner.Write("payload", 7);
    EXPECT_EQ(Encode(inner), Bytes({7, 0, 0, 0, 0, 0, 0, 0}) + "payload");

    QV::FileHandle copy = Growable();
    // The extra text shows that the reader stops after 8 + 7 = 15 bytes and leaves what follows in
    // the stream.
    QV::FileHandle source = Over(Encode(inner) + "tail");
    Read(source, copy);
    EXPECT_EQ(Contents(copy), "payload");
    EXPECT_EQ(source.Tell(), 15u);
}

TEST_F(SerialisationEmbeddedFile, EmptyFileIsEightZeroBytesAndLeavesTheDestinationAlone)
{
    EXPECT_EQ(Encode(Growable()), std::string(8, '\0'));
    // Has content beforehand, to show that an embedded file of length zero neither truncates the
    // destination nor moves its position.
    QV::FileHandle destination = Growable();
    destination.Write("keep", 4);
    Read(Over(std::string(8, '\0')), destination);
    EXPECT_EQ(Contents(destination), "keep");
    EXPECT_EQ(destination.Tell(), 4u);
}

// Disk files expose no bytes: both directions go through a temporary buffer.
TEST_F(SerialisationEmbeddedFile, RoundTripsThroughDiskFilesOnBothSides)
{
    {
        // The writing handle ends with this block, before the same file is opened again for
        // reading.
        QV::FileHandle inner = DiskFile("inner.bin", QV::IFile::FILE_WRITE);
        ASSERT_TRUE(inner.Valid());
        inner.Write("disk bytes", 10);
    }
    QV::FileHandle inner = DiskFile("inner.bin", QV::IFile::FILE_READ);
    QV::FileHandle outer = DiskFile("outer.bin", QV::IFile::FILE_WRITE);
    ASSERT_TRUE(inner.Valid() && outer.Valid());
    Write(outer, inner);
    // A value behind the embedded file; reading it back as 99 proves that the copy took neither
    // too few nor too many bytes.
    Write(outer, int32_t{99});
    // Closed before the file is reopened below, so that what was written is in the file by then.
    outer.Close();
    inner.Close();

    QV::FileHandle stream = DiskFile("outer.bin", QV::IFile::FILE_READ);
    // Opened for update because the test reads the copy back through the same handle.
    QV::FileHandle copy = DiskFile("copy.bin", QV::IFile::FILE_WRITE_UPDATE);
    Read(stream, copy);
    int32_t after = 0;
    Read(stream, after);
    EXPECT_EQ(after, 99);
    EXPECT_EQ(copy.GetSize(), 10u);
    copy.Seek(0);
    EXPECT_EQ(copy.ReadAll(), "disk bytes");
}

TEST_F(SerialisationEmbeddedFile, CutShortThrowsAndCopiesNothing)
{
    // Twenty bytes are announced and ten are present. The destination must stay empty, so the
    // length is settled before the first byte is copied.
    const std::string bytes = Bytes({20, 0, 0, 0, 0, 0, 0, 0}) + "only ten b";
    QV::FileHandle destination = Growable();
    const std::string message = FailureOf([&] { Read(Over(bytes), destination); });
    EXPECT_TRUE(std::regex_match(message, k_messageForm)) << message;
    // The first 27 characters end after "Read in", so the prefix excludes operations such as
    // ReadByte while leaving the line open. rfind with position 0 tests whether the message starts
    // with it.
    EXPECT_EQ(message.rfind(IOError("Read", 0).substr(0, 27), 0), 0u) << message; // "...Failed on Read in"
    EXPECT_EQ(destination.GetSize(), 0u);

    // The same from a disk file, whose bytes are not exposed.
    {
        std::ofstream(m_folder / "short.bin", std::ios::binary) << bytes;
    }
    QV::FileHandle disk = DiskFile("short.bin", QV::IFile::FILE_READ);
    EXPECT_TRUE(std::regex_match(FailureOf([&] { Read(disk, destination); }), k_messageForm));
    EXPECT_EQ(destination.GetSize(), 0u);

    EXPECT_EQ(FailureOf([&] { Read(Over(Bytes({1, 0, 0})), destination); }), IOError("ReadUInt64", 231));
    // A count near 2^64 must not wrap around the bytes-left check.
    const std::string huge = Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 'x'});
    EXPECT_TRUE(std::regex_match(FailureOf([&] { Read(Over(huge), destination); }), k_messageForm));
}

TEST_F(SerialisationEmbeddedFile, RefusedBytesThrow)
{
    QV::FileHandle inner = Growable();
    inner.Write("0123456789", 10);
    // The eight-byte count fits and four of the ten content bytes would, so the failure is in the
    // content and not in the count.
    QV::FileHandle tooSmall = Over(std::string(12, '\0'));
    EXPECT_TRUE(std::regex_match(FailureOf([&] { Write(tooSmall, inner); }), k_messageForm));
    QV::FileHandle countOnly = Over(std::string(4, '\0'));
    EXPECT_EQ(FailureOf([&] { Write(countOnly, inner); }), IOError("WriteUInt64", 118));

    // Here the stream is complete and the destination is what fails: it has room for three of the
    // ten bytes, and that must be reported as well.
    QV::FileHandle smallDestination = Over(std::string(3, '\0'));
    EXPECT_TRUE(std::regex_match(FailureOf([&] { Read(Over(Encode(inner)), smallDestination); }), k_messageForm));
}

} // namespace

} // namespace SerialisationTestLocal
