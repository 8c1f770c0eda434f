/*
 * Runs the NRRD reader on files that the tests write themselves and compares what it delivers with
 * values computed independently of it. A Samples object supplies both sides: it yields the header
 * and data of a file in a scratch folder, and ExpectedFor turns the same object, plus a mapping of
 * file axes to roles, into the reference handed to ReaderConformance::Check. Skips, detached
 * files, gzip data and broken headers are variations on that round trip, judged also by log text
 * and by the folders left in Temp. Temp is redirected once per process, before the first test
 * runs.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <zlib.h>

#include "Volumes/ReaderConformance.h"
#include "Import/Readers/NRRD/NRRDFormat.h"
#include "Import/Readers/NRRD/NRRDReader.h"
#include "Import/Readers/ReaderRegistry.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVAssert.h"
#include "Support/LogCapture.h"
#include "Support/ScratchFolder.h"

namespace
{
namespace stdfs = std::filesystem;

// The inflation tests count the folders in the engine's Temp folder, so each test process gets a Temp folder of
// its own: CTest runs the cases of this program side by side.
class PrivateTempFolder : public ::testing::Environment
{
public:
    // A fatal failure here makes googletest skip the tests and go straight to TearDown, so no test
    // runs with the Temp folder still shared between processes.
    void SetUp() override
    {
        // mkdtemp overwrites the trailing X characters in place, so this must be a writable array;
        // it holds the folder's real name only after the call succeeds.
        char pattern[] = "/tmp/nrrd-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_folder = pattern;
        ::setenv("TMPDIR", m_folder.c_str(), 1);
    }
    // The error_code overload reports a failed removal through its argument instead of throwing.
    // The result is dropped because the tests have finished by then.
    void TearDown() override
    {
        std::error_code ignored;
        stdfs::remove_all(m_folder, ignored);
    }

private:
    // Stays empty until mkdtemp has succeeded; afterwards it names the folder that TearDown
    // deletes with everything in it.
    std::string m_folder;
};
// The call runs during static initialisation, so the environment is registered before main can
// start the tests. Googletest owns the object from then on and deletes it; nothing here may do so.
const ::testing::Environment* const s_privateTemp = ::testing::AddGlobalTestEnvironment(new PrivateTempFolder);

using TempFolder = TestSupport::ScratchFolder;

using TestSupport::LogCapture;

// The samples of a test volume, in the file's axis order. Sample 0 holds the top bit alone (the most
// negative value of a signed type) and sample 1 holds 0; the others are scattered over the whole range.
struct Samples
{
    // Has to be 8, 16 or 32: TypeName takes any width other than 8 and 16 for 32 bits, and Bytes
    // writes whole bytes only.
    int bits = 16;
    bool isSigned = true;
    bool bigEndian = false;
    // One size per file axis, the fastest-varying axis first, as on the NRRD sizes line.
    std::vector<int> sizes;

    // Multiplies in 64 bits so that the product does not overflow int. With no sizes set the
    // result is 1, not 0.
    uint64_t Count() const
    {
        uint64_t count = 1;
        for (int size : sizes)
            count *= uint64_t(size);
        return count;
    }
    // Computes the stored bits of sample i without any table, so the writer and the reference can
    // both ask for them in any order. For 16 bits, sample 2 is 2 * 2654435761 + 12345, whose low
    // 16 bits are 9115.
    uint64_t Pattern(uint64_t i) const
    {
        const uint64_t mask = bits == 32 ? 0xFFFFFFFFu : (uint64_t(1) << bits) - 1;
        if (i == 0)
            return uint64_t(1) << (bits - 1);
        if (i == 1)
            return 0;
        return (i * 2654435761u + 12345u) & mask;
    }
    // The value delivered for sample i: the stored bits, shifted by half the range when signed.
    double Delivered(uint64_t i) const
    {
        const uint64_t mask = bits == 32 ? 0xFFFFFFFFu : (uint64_t(1) << bits) - 1;
        const uint64_t u = Pattern(i);
        // The mask wraps the sum back into the type's range. With 16 signed bits, stored 0x8000
        // becomes 0x10000 and wraps to 0, stored 0 becomes 32768, and sample 2 goes from 9115 to
        // 41883. The order of the signed values is kept.
        return double(isSigned ? (u + (uint64_t(1) << (bits - 1))) & mask : u);
    }
    // Lays the samples out byte by byte with shifts, so the result depends on bigEndian alone and
    // not on the byte order of the machine running the tests.
    std::vector<uint8_t> Bytes() const
    {
        const int width = bits / 8;
        std::vector<uint8_t> bytes(Count() * uint64_t(width));
        for (uint64_t i = 0; i < Count(); ++i)
            for (int b = 0; b < width; ++b)
            {
                // For a 16-bit big-endian sample, byte 0 takes shift 8 and byte 1 shift 0, so
                // sample 0 is written as 80 00; little-endian order gives 00 80. The cast to
                // uint8_t drops the higher bits.
                const int shift = 8 * (bigEndian ? width - 1 - b : b);
                bytes[i * uint64_t(width) + uint64_t(b)] = uint8_t(Pattern(i) >> shift);
            }
        return bytes;
    }
    std::string TypeName() const
    {
        switch (bits)
        {
        case 8: return isSigned ? "signed char" : "uchar";
        case 16: return isSigned ? "short" : "ushort";
        default: return isSigned ? "int" : "uint";
        }
    }
    std::string SizesLine() const
    {
        std::string line = "sizes:";
        for (int size : sizes)
            line += " " + std::to_string(size);
        return line;
    }
    // The header lines every test file shares.
    std::string Basics() const
    {
        // Leaves out the blank line that ends an NRRD header, so a test can append more fields;
        // Attached adds it. There is no encoding line either, and tests that add none expect the
        // data to be read as raw.
        return "NRRD0004\ntype: " + TypeName() + "\ndimension: " + std::to_string(sizes.size()) + "\n" + SizesLine() +
               "\nendian: " + (bigEndian ? "big" : "little") + "\n";
    }
};

// Which file axis holds each role; -1 for none.
struct Roles
{
    // The defaults fit a plain volume stored as x, y, z. A role set to -1 counts as size 1 in
    // ExpectedFor and adds nothing to the sample index.
    int x = 0, y = 1, z = 2, channel = -1, time = -1;
};

// Builds the expected shape and a function giving the right value for any frame, voxel and
// channel. It works from the file's axis order, so it checks how the reader reorders axes as well
// as how it decodes values.
ReaderConformance::Expected ExpectedFor(const Samples& samples, const Roles& roles)
{
    const auto sizeOf = [&](int axis) { return axis < 0 ? 1 : samples.sizes[size_t(axis)]; };
    ReaderConformance::Expected expected;
    expected.size = glm::ivec3(sizeOf(roles.x), sizeOf(roles.y), sizeOf(roles.z));
    expected.frames = sizeOf(roles.time);
    expected.channels = ProjectIO::Channels(sizeOf(roles.channel));
    // The expected type is unsigned even for signed files, because their samples are delivered
    // shifted up by half the range.
    expected.dataType = samples.bits == 8 ? ProjectIO::UINT8 : samples.bits == 16 ? ProjectIO::UINT16 : ProjectIO::UINT32;
    // Samples and roles are captured by copy because the function is kept in the result and called
    // after ExpectedFor has returned.
    expected.reference = [samples, roles](int frame, glm::ivec3 v, int c) {
        std::vector<int> coordinate(samples.sizes.size(), 0);
        const auto set = [&](int axis, int value) {
            if (axis >= 0)
                coordinate[size_t(axis)] = value;
        };
        set(roles.x, v.x);
        set(roles.y, v.y);
        set(roles.z, v.z);
        set(roles.channel, c);
        set(roles.time, frame);
        // Turns the coordinates into a position in the file, the first axis having stride 1. With
        // sizes 3 6 5 4 and colour on axis 0, channel 1 of voxel (2, 1, 0) has coordinates 1, 2,
        // 1, 0 and so index 1 + 2 * 3 + 1 * 18 = 25.
        uint64_t index = 0;
        uint64_t stride = 1;
        for (size_t axis = 0; axis < coordinate.size(); ++axis)
        {
            index += uint64_t(coordinate[axis]) * stride;
            stride *= uint64_t(samples.sizes[axis]);
        }
        return samples.Delivered(index);
    };
    return expected;
}

// Opening the stream truncates an existing file, which lets loops reuse one name. Binary mode
// keeps the sample bytes and the line ends exactly as given.
void WriteFile(const std::string& path, const std::string& text, const std::vector<uint8_t>& bytes = {})
{
    std::ofstream out(path, std::ios::binary);
    out.write(text.data(), std::streamsize(text.size()));
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Compresses the whole input in one call and returns a complete gzip stream, header and trailer
// included.
std::vector<uint8_t> Gzip(const std::vector<uint8_t>& bytes)
{
    z_stream stream{};
    // Window bits of 31 mean the largest window (15) plus 16, which makes zlib write a gzip
    // wrapper instead of its own.
    deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the worst-case size for these settings, so the single deflate call with
    // Z_FINISH can finish without running out of output space.
    std::vector<uint8_t> out(deflateBound(&stream, uLong(bytes.size())) + 64);
    stream.next_in = const_cast<Bytef*>(bytes.data());
    stream.avail_in = uInt(bytes.size());
    stream.next_out = out.data();
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// Writes header, blank line and data as one file and returns its path. The header must already end
// in a newline, or the added one would only finish its last line. Detached headers pass an empty
// data vector.
std::string Attached(const TempFolder& folder, const std::string& name, const std::string& header,
                     const std::vector<uint8_t>& data)
{
    const std::string path = folder / name;
    WriteFile(path, header + "\n", data);
    return path;
}

// The folders of inflated data the readers have made (none when the Temp folder is not there yet).
std::vector<stdfs::path> InflationFolders()
{
    std::vector<stdfs::path> folders;
    // Only the parent folder of the probe path is of interest; this function does not create a
    // file of that name.
    const stdfs::path product = QV::FileSystem::GetAbsolutePath("probe", QV::Location::Temp).parent_path().string();
    std::error_code error;
    // With the error_code overload, a folder that cannot be opened gives an end iterator, so the
    // loop is skipped and the list comes back empty. Comparing rfind at position 0 with 0 is a
    // prefix test.
    for (const auto& entry : stdfs::directory_iterator(product, error))
        if (entry.path().filename().string().rfind("nrrd-", 0) == 0)
            folders.push_back(entry.path());
    return folders;
}

TEST(NRRDReader, TheSignedShortExampleIsShiftedByHalfTheRange)
{
    TempFolder folder;
    Samples samples;
    samples.sizes = {6, 5, 4};
    const std::string path = Attached(folder, "short.nrrd",
                                      "NRRD0004\ntype: short\ndimension: 3\nsizes: 6 5 4\nencoding: raw\nendian: little\n"
                                      "spacings: 0.5 0.5 2\n",
                                      samples.Bytes());
    DataProvider provider = OpenNRRD(path, false);
    EXPECT_EQ(provider.GetSize(), glm::ivec3(6, 5, 4));
    EXPECT_EQ(provider.GetDataType(), ProjectIO::UINT16);
    EXPECT_EQ(provider.GetVoxelDimensions(), glm::vec3(0.5f, 0.5f, 2.0f));
    ReaderConformance::Check(provider, ExpectedFor(samples, Roles()));

    // Reads one 6 x 5 plane and checks two literal numbers, so the shift is also pinned down
    // without going through Samples::Delivered.
    const Raster plane = provider.ReadBlock(glm::ivec3(0), glm::ivec3(6, 5, 1), 0);
    ASSERT_TRUE(plane.Valid());
    EXPECT_EQ(ReaderConformance::ComponentAt(plane, {0, 0, 0}, 0), 0);     // stored -32768
    EXPECT_EQ(ReaderConformance::ComponentAt(plane, {1, 0, 0}, 0), 32768); // stored 0
}

TEST(NRRDReader, EveryTypeInBothByteOrders)
{
    TempFolder folder;
    for (const int bits : {8, 16, 32})
        for (const bool isSigned : {false, true})
            for (const bool bigEndian : {false, true})
            {
                Samples samples;
                samples.bits = bits;
                samples.isSigned = isSigned;
                samples.bigEndian = bigEndian;
                samples.sizes = {5, 3, 4};
                SCOPED_TRACE(samples.TypeName() + (bigEndian ? " big" : " little"));
                // The same file name is written anew in each pass, after the provider of the
                // previous pass has gone out of scope.
                const std::string path = Attached(folder, "t.nrrd", samples.Basics() + "encoding: raw\n", samples.Bytes());
                DataProvider provider = OpenNRRD(path, false);
                ReaderConformance::Check(provider, ExpectedFor(samples, Roles()));
                // The shift is reported: delivered + shift is the stored value.
                const glm::vec4 shift = isSigned ? glm::vec4(0.0f, 1.0f, float(bits), -std::ldexp(1.0f, bits - 1))
                                                 : glm::vec4(0.0f);
                // For 16 signed bits this is (0, 1, 16, -32768): a delivered 0 plus -32768 gives
                // back the stored -32768. Unsigned types must report four zeros.
                EXPECT_EQ(provider.GetDCMBiasAndScale(), shift);
            }
    // The other spellings of the table name the same types.
    for (const char* name : {"int8_t", "uint8", "short int", "signed short int", "int16_t", "unsigned short int",
                             "uint16_t", "signed int", "int32_t", "unsigned int", "uint32_t"})
    {
        // Four zero bytes hold one sample of the widest type listed. For the narrower types the
        // file is longer than its header declares, which must not make the open fail.
        const std::string path = Attached(folder, "n.nrrd",
                                          std::string("NRRD0004\ntype: ") + name + "\ndimension: 1\nsizes: 1\n",
                                          std::vector<uint8_t>(4, 0));
        EXPECT_EQ(OpenNRRD(path, false).GetSize(), glm::ivec3(1)) << name;
    }
}

// One header layout with the axis roles the reader is expected to derive from it.
struct LayoutCase
{
    const char* name;
    std::vector<int> sizes;
    // An empty string leaves the kinds line out of the header, so the roles have to follow from
    // axis position and size.
    std::string kinds;
    // Passed to OpenNRRD as its second argument. In the cases below it turns a fourth axis, or a
    // trailing list, from channels into time.
    bool timeFlag;
    Roles roles;
};

TEST(NRRDReader, AxesTakeTheirRolesFromKindsOrPosition)
{
    // Roles are given as x, y, z, channel, time. Where two axes compete for channel and time, the
    // smaller one is expected to be the channel: sizes 4 3 2 3 5 put channels on axis 3 and time
    // on axis 4, and 4 3 2 5 3 the other way round.
    const LayoutCase cases[] = {
        {"colour first", {3, 6, 5, 4}, "RGB-color domain domain domain", false, {1, 2, 3, 0, -1}},
        {"list last as channels", {6, 5, 4, 3}, "domain domain domain list", false, {0, 1, 2, 3, -1}},
        {"list last as time", {6, 5, 4, 3}, "domain domain domain list", true, {0, 1, 2, -1, 3}},
        {"fourth axis as channels", {6, 5, 4, 2}, "", false, {0, 1, 2, 3, -1}},
        {"fourth axis as time", {6, 5, 4, 2}, "", true, {0, 1, 2, -1, 3}},
        {"five axes, smaller fourth", {4, 3, 2, 3, 5}, "", false, {0, 1, 2, 3, 4}},
        {"five axes, smaller fifth", {4, 3, 2, 5, 3}, "", false, {0, 1, 2, 4, 3}},
        {"time first", {3, 6, 5, 4}, "time domain domain domain", false, {1, 2, 3, -1, 0}},
        {"colour between x and y", {6, 3, 5, 4}, "domain RGB-color domain domain", false, {0, 2, 3, 1, -1}},
        {"a larger second list is time", {5, 4, 3, 2, 4}, "domain domain domain list list", false, {0, 1, 2, 3, 4}},
        {"space kinds and vector", {4, 6, 5, 4}, "vector space space space", false, {1, 2, 3, 0, -1}},
        {"a plane", {7, 5}, "", false, {0, 1, -1, -1, -1}},
        {"a row", {9}, "", false, {0, -1, -1, -1, -1}},
    };
    TempFolder folder;
    for (const LayoutCase& c : cases)
        for (const bool bigEndian : {false, true})
        {
            SCOPED_TRACE(std::string(c.name) + (bigEndian ? " big" : " little"));
            Samples samples;
            samples.sizes = c.sizes;
            samples.bigEndian = bigEndian;
            const std::string kinds = c.kinds.empty() ? std::string() : "kinds: " + c.kinds + "\n";
            const std::string path = Attached(folder, "layout.nrrd", samples.Basics() + kinds, samples.Bytes());
            DataProvider provider = OpenNRRD(path, c.timeFlag);
            ReaderConformance::Check(provider, ExpectedFor(samples, c.roles));
            // Blocks inside a plane are served too.
            const glm::ivec3 size = provider.GetSize();
            // The box starts at (1, 1) and must keep a positive size. For the 7 x 5 plane it
            // covers columns 1 to 5 and rows 1 to 4, leaving out the first and last column and the
            // first row; the single row of nine is too small and is passed over.
            if (size.x > 2 && size.y > 2)
            {
                const ReaderConformance::Box box{glm::ivec3(1, 1, 0), glm::ivec3(size.x - 2, size.y - 1, 1)};
                ReaderConformance::ExpectBlock(provider.ReadBlock(box.start, box.size, 0), box, 0,
                                               ExpectedFor(samples, c.roles));
            }
        }
}

TEST(NRRDReader, VoxelSizeAndUnitFollowSpacingsDirectionsAndUnits)
{
    struct Case
    {
        const char* name;
        std::vector<int> sizes;
        std::string lines;
        glm::vec3 voxelSize;
        std::string unit;
        // Text that the log has to contain, or null when the log is not checked.
        const char* warning;
    };
    // A direction's voxel size is the length of its vector, so (0,3,4) gives 5 and the sign in
    // (0,0,-0.25) disappears; the entry "none" belongs to the colour axis and is passed over. A
    // wrong number of directions or space units costs only a warning, and the defaults stay. The
    // numbers are exact in binary, which allows comparing floats for equality.
    const Case cases[] = {
        {"spacings", {4, 3, 2}, "spacings: 0.5 0.25 3\n", {0.5f, 0.25f, 3.0f}, "", nullptr},
        {"spacings of a plane", {4, 3}, "spacings: 2 4\n", {2.0f, 4.0f, 1.0f}, "", nullptr},
        {"directions", {4, 3, 2}, "space directions: (0.5,0,0) (0,0,-0.25) (0,3,4)\n", {0.5f, 0.25f, 5.0f}, "", nullptr},
        {"directions with none", {3, 4, 3, 2}, "kinds: RGB-color domain domain domain\nspace directions: none (2,0,0) (0,2,0) (0,0,2)\n",
         {2.0f, 2.0f, 2.0f}, "", nullptr},
        {"space units", {4, 3, 2}, "space units: \"mm\" \"cm\" \"cm\"\n", {1.0f, 1.0f, 1.0f}, "mm", nullptr},
        {"three space units on four axes", {4, 3, 2, 2}, "space units: \"mm\" \"mm\" \"mm\"\n", {1.0f, 1.0f, 1.0f}, "",
         "W: Unexpected # of vectors in space units field: 3"},
        {"sample units win", {4, 3, 2, 2}, "space units: \"mm\" \"mm\" \"mm\"\nsample units: HU\n", {1.0f, 1.0f, 1.0f}, "HU",
         "W: Unexpected # of vectors in space units field: 3"},
        {"two space directions on three axes", {4, 3, 2}, "space directions: (2,0,0) (0,2,0)\n", {1.0f, 1.0f, 1.0f}, "",
         "W: Unexpected # of vectors in space directions field: 2"},
    };
    TempFolder folder;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Samples samples;
        samples.sizes = c.sizes;
        LogCapture log;
        DataProvider provider = OpenNRRD(Attached(folder, "v.nrrd", samples.Basics() + c.lines, samples.Bytes()), false);
        EXPECT_GT(provider.GetSize().x, 0);
        EXPECT_EQ(provider.GetVoxelDimensions(), c.voxelSize);
        EXPECT_EQ(provider.GetVoxelUnit(), c.unit);
        if (c.warning != nullptr)
        {
            EXPECT_TRUE(log.Contains(c.warning)) << log.Text();
        }
    }
}

TEST(NRRDReader, HeaderLinesThatAreNotFieldsAreSkippedWithTheirReason)
{
    TempFolder folder;
    Samples samples;
    samples.sizes = {4, 3, 2};
    LogCapture log;
    // The Windows path has a second colon, so that line must be dropped as a whole. If it were
    // taken as a data file field, the reader would look for a detached file instead of using the
    // samples that follow the header.
    const std::string path = Attached(folder, "lines.nrrd",
                                      samples.Basics() + "# a comment: with a colon\ncreator:=unu\n"
                                                         "data file: C:\\data\\volume.raw\nunknown field: 7\n",
                                      samples.Bytes());
    DataProvider provider = OpenNRRD(path, false);
    ReaderConformance::Check(provider, ExpectedFor(samples, Roles()));
    // The magic line and the blank line closing the header are the only lines of this file without
    // a colon.
    EXPECT_TRUE(log.Contains("I: Line had 0 colons in it. Skipping.")) << log.Text();
    EXPECT_TRUE(log.Contains("I: Line had 2 colons in it. Skipping.")) << log.Text();
    EXPECT_TRUE(log.Contains("Ignoring key-value line: \"creator:=unu\"")) << log.Text();
    // A line starting with # is dropped silently, even though the colon in it makes it look like a
    // field.
    EXPECT_FALSE(log.Contains("a comment"));
}

TEST(NRRDReader, LinesEndingInCarriageReturnLineFeedReadAsLines)
{
    TempFolder folder;
    Samples samples;
    samples.sizes = {5, 4, 3};
    std::string header = samples.Basics() + "spacings: 0.5 0.5 2\nspace units: \"mm\" \"mm\" \"mm\"\n";
    std::string crlf;
    // Only the header is converted; the samples are appended untouched, since a byte of value 10
    // among them is data and not a line end.
    for (const char c : header)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const std::string path = folder / "crlf.nrrd";
    WriteFile(path, crlf + "\r\n", samples.Bytes());
    DataProvider provider = OpenNRRD(path, false);
    // This holds only if the line consisting of a lone carriage return and line feed ends the
    // header and the data start right after it. One byte off would spoil the 16-bit samples.
    ReaderConformance::Check(provider, ExpectedFor(samples, Roles()));
    EXPECT_EQ(provider.GetVoxelDimensions(), glm::vec3(0.5f, 0.5f, 2.0f));
    EXPECT_EQ(provider.GetVoxelUnit(), "mm");
}

TEST(NRRDReader, SkipsLocateTheData)
{
    TempFolder folder;
    Samples samples;
    samples.sizes = {5, 4, 3};
    // An odd number of filler bytes, so a reader ignoring the skip would also split the 16-bit
    // samples across their byte boundaries.
    std::vector<uint8_t> junk(17, 0xEE);
    std::vector<uint8_t> bytes = junk;
    const std::vector<uint8_t> data = samples.Bytes();
    bytes.insert(bytes.end(), data.begin(), data.end());

    // Byte skip -1: the data are the last bytes of the file.
    DataProvider last = OpenNRRD(Attached(folder, "last.nrrd", samples.Basics() + "byte skip: -1\n", bytes), false);
    // The start has to be counted back from the end of the file: the samples take 5 * 4 * 3 * 2 =
    // 120 bytes, which leaves the 17 filler bytes unread.
    ReaderConformance::Check(last, ExpectedFor(samples, Roles()));
    DataProvider skipped = OpenNRRD(Attached(folder, "skip.nrrd", samples.Basics() + "byteskip: 17\n", bytes), false);
    ReaderConformance::Check(skipped, ExpectedFor(samples, Roles()));

    // Line skip in a detached data file, then a byte skip.
    const std::string dataPath = folder / "lines.raw";
    // The two lines take 11 and 13 bytes, so with the 17 filler bytes the samples begin at byte
    // 41. Lines have to be skipped before bytes: 17 bytes counted from the start would end inside
    // the second line.
    WriteFile(dataPath, "first line\nsecond: line\n", bytes);
    DataProvider lines = OpenNRRD(
        Attached(folder, "lines.nhdr", samples.Basics() + "data file: lines.raw\nline skip: 2\nbyte skip: 17\n", {}), false);
    ReaderConformance::Check(lines, ExpectedFor(samples, Roles()));
}

TEST(NRRDReader, DetachedDataFilesAreFoundByNameOrBesideTheHeader)
{
    TempFolder folder;
    Samples samples;
    samples.sizes = {5, 4, 3};
    WriteFile(folder / "named.raw", "", samples.Bytes());
    const ReaderConformance::Expected expected = ExpectedFor(samples, Roles());

    // A relative name is resolved against the header's folder, as the test never changes the
    // working directory.
    DataProvider relative = OpenNRRD(Attached(folder, "relative.nhdr", samples.Basics() + "data file: named.raw\n", {}), false);
    ReaderConformance::Check(relative, expected);
    DataProvider absolute =
        OpenNRRD(Attached(folder, "absolute.nhdr", samples.Basics() + "datafile: " + folder / "named.raw" + "\n", {}), false);
    ReaderConformance::Check(absolute, expected);

    // The named file is missing, but the header's own name with ".raw" is there.
    WriteFile(folder / "beside.raw", "", samples.Bytes());
    DataProvider beside =
        OpenNRRD(Attached(folder, "beside.nhdr", samples.Basics() + "encoding: raw\ndata file: gone.raw\n", {}), false);
    ReaderConformance::Check(beside, expected);

    LogCapture log;
    // No missing.raw exists here, and the other .raw files in the folder match neither the given
    // name nor the header's, so both ways of finding the data fail.
    DataProvider missing =
        OpenNRRD(Attached(folder, "missing.nhdr", samples.Basics() + "encoding: raw\ndata file: gone.raw\n", {}), false);
    EXPECT_EQ(missing.GetSize().x, 0);
    EXPECT_TRUE(log.Contains("E: Missing Data File: gone.raw")) << log.Text();
}

TEST(NRRDReader, GzipDataAreReadWithoutAFrameLoop)
{
    TempFolder folder;
    Samples samples;
    samples.sizes = {6, 5, 4, 3};
    const std::vector<uint8_t> data = samples.Bytes();
    const ReaderConformance::Expected expected = ExpectedFor(samples, {0, 1, 2, -1, 3});

    // Nothing here runs TaskManager::Update: the reads must not depend on it.
    DataProvider attached = OpenNRRD(
        Attached(folder, "attached.nrrd", samples.Basics() + "encoding: gzip\nkinds: domain domain domain time\n", Gzip(data)),
        false);
    ReaderConformance::Check(attached, expected);

    // The first voxel sits at the byte skip in the inflated data, not at the header's length.
    std::vector<uint8_t> skipped(10, 0x55);
    // The filler is compressed together with the samples, so this byte skip counts inflated bytes.
    // The line skip of the detached file further down counts lines of the compressed file instead,
    // ahead of the gzip stream.
    skipped.insert(skipped.end(), data.begin(), data.end());
    DataProvider withSkip = OpenNRRD(Attached(folder, "skip.nrrd",
                                              samples.Basics() + "encoding: gz\nbyte skip: 10\nkinds: domain domain domain time\n",
                                              Gzip(skipped)),
                                     false);
    ReaderConformance::Check(withSkip, expected);

    // A detached gzip file after two lines of text.
    std::vector<uint8_t> detached{'a', '\n', 'b', '\n'};
    const std::vector<uint8_t> compressed = Gzip(data);
    // The gzip stream begins only after the two text lines, at byte 4 of the file, so inflating
    // from the start of the file would fail.
    detached.insert(detached.end(), compressed.begin(), compressed.end());
    WriteFile(folder / "data.raw.gz", "", detached);
    DataProvider lines = OpenNRRD(Attached(folder, "detached.nhdr",
                                           samples.Basics() + "encoding: gzip\nlineskip: 2\ndata file: data.raw.gz\n"
                                                              "kinds: domain domain domain time\n",
                                           {}),
                                  false);
    ReaderConformance::Check(lines, expected);
}

TEST(NRRDReader, ConcurrentFirstReadsOfGzipDataAllSeeTheInflatedFile)
{
    TempFolder folder;
    Samples samples;
    samples.sizes = {64, 48, 20};
    const ReaderConformance::Expected expected = ExpectedFor(samples, Roles());
    // Each round opens a new provider, so the race for the first read, the one that needs the
    // inflated file, is run three times.
    for (int round = 0; round < 3; ++round)
    {
        DataProvider provider = OpenNRRD(
            Attached(folder, "many.nrrd", samples.Basics() + "encoding: gzip\n", Gzip(samples.Bytes())), false);
        ASSERT_GT(provider.GetSize().x, 0);
        // The threads only count failures; the assertion is made once, on the main thread, after
        // the joins. An unreadable plane adds one and a wrong voxel adds one.
        std::atomic<int> wrong{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                // Thread t takes planes t, t + 4, t + 8 and so on, so the four threads read the 20
                // planes without overlap and all start at once. The index t is captured by value
                // because the loop changes it while the threads run.
                for (int z = t; z < 20; z += 4)
                {
                    const Raster plane = provider.ReadBlock(glm::ivec3(0, 0, z), glm::ivec3(64, 48, 1), 0);
                    if (!plane.Valid())
                    {
                        ++wrong;
                        continue;
                    }
                    for (int y = 0; y < 48; ++y)
                        for (int x = 0; x < 64; ++x)
                            if (ReaderConformance::ComponentAt(plane, {x, y, 0}, 0) != expected.reference(0, {x, y, z}, 0))
                                ++wrong;
                }
            });
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_EQ(wrong.load(), 0);
    }
}

TEST(NRRDReader, InflatedDataLiveInAPrivateFolderUntilTheReaderGoes)
{
    TempFolder folder;
    Samples samples;
    samples.sizes = {6, 5, 4};
    const std::string path =
        Attached(folder, "private.nrrd", samples.Basics() + "encoding: gzip\n", Gzip(samples.Bytes()));
    // Taken before the open so that the folder made by this reader can be told from any that were
    // already there.
    const std::vector<stdfs::path> before = InflationFolders();
    {
        DataProvider provider = OpenNRRD(path, false);
        // The folder is looked for only after a read has succeeded, when the inflated data must
        // exist.
        ASSERT_TRUE(provider.ReadBlock(glm::ivec3(0), glm::ivec3(6, 5, 4), 0).Valid());
        const std::vector<stdfs::path> during = InflationFolders();
        ASSERT_EQ(during.size(), before.size() + 1);
        for (const stdfs::path& made : during)
        {
            if (std::find(before.begin(), before.end(), made) != before.end())
                continue;
            struct stat info{};
            // lstat does not follow links, so a symbolic link to a folder would fail the S_ISDIR
            // check below.
            ASSERT_EQ(::lstat(made.c_str(), &info), 0);
            EXPECT_TRUE(S_ISDIR(info.st_mode));
            // Exactly 0700 is required: the user's data are unpacked here, and no other account
            // may list or open them.
            EXPECT_EQ(info.st_mode & 0777, 0700u);
            std::vector<std::string> names;
            for (const auto& entry : stdfs::directory_iterator(made))
                names.push_back(entry.path().filename().string());
            ASSERT_EQ(names.size(), 1u);
            // The file name starts with the header's own name without its extension, followed by a
            // dash.
            EXPECT_EQ(names[0].rfind("private-", 0), 0u) << names[0];
            EXPECT_EQ(stdfs::path(names[0]).extension(), ".raw");
        }
        // Nothing was written beside the user's file.
        EXPECT_EQ(std::distance(stdfs::directory_iterator(folder.Path()), stdfs::directory_iterator()), 1);
    }
    // The provider went out of scope with the block above, which has to remove both the inflated
    // file and its folder while the user's file stays.
    EXPECT_EQ(InflationFolders(), before);
    EXPECT_TRUE(stdfs::exists(path));
}

TEST(NRRDReader, DamagedGzipDataGiveEmptyBlocksWithoutWaitingForever)
{
    TempFolder folder;
    Samples samples;
    samples.sizes = {16, 16, 8};
    std::vector<uint8_t> compressed = Gzip(samples.Bytes());
    // Half of the stream keeps a valid gzip beginning but loses the end, so inflation starts and
    // then fails.
    compressed.resize(compressed.size() / 2);
    const std::vector<stdfs::path> before = InflationFolders();
    LogCapture log;
    {
        DataProvider provider =
            OpenNRRD(Attached(folder, "cut.nrrd", samples.Basics() + "encoding: gzip\n", compressed), false);
        EXPECT_FALSE(provider.ReadBlock(glm::ivec3(0), glm::ivec3(16, 16, 1), 0).Valid());
        // The second read comes after inflation has already failed. It too must return an empty
        // block rather than wait for data that will never arrive.
        EXPECT_FALSE(provider.ReadBlock(glm::ivec3(0, 0, 7), glm::ivec3(16, 16, 1), 0).Valid());
    }
    EXPECT_TRUE(log.Contains("E: Error decompressing gzipped data. Gzip error: ")) << log.Text();
    EXPECT_EQ(InflationFolders(), before);

    // A reader dropped before anything read it leaves nothing behind either.
    {
        DataProvider unread =
            OpenNRRD(Attached(folder, "unread.nrrd", samples.Basics() + "encoding: gzip\n", Gzip(samples.Bytes())), false);
        // Opening succeeds from the header alone; no block is read before the provider is dropped.
        EXPECT_GT(unread.GetSize().x, 0);
    }
    EXPECT_EQ(InflationFolders(), before);
}

TEST(NRRDReader, FailedOpensLeaveSizeXZeroWithTheirReason)
{
    struct Case
    {
        const char* name;
        std::string header;
        std::vector<uint8_t> data;
        const char* message;
        // Comes last and has a default, so the entries can leave it out; only one case sets it.
        bool timeFlag = false;
    };
    Samples samples;
    samples.sizes = {4, 3, 2};
    const std::vector<uint8_t> data = samples.Bytes();
    const std::string start = "NRRD0004\ntype: short\ndimension: 3\n";
    std::vector<uint8_t> shortData = data;
    // The samples take 4 * 3 * 2 * 2 = 48 bytes; this leaves 47, the smallest possible shortfall.
    shortData.pop_back();
    Samples five;
    five.sizes = {4, 3, 2, 5};
    // Each entry is meant to fail for one reason, identified by its message. In the dimension
    // case, three kinds match dimension 3 when they are read and stop matching once the dimension
    // becomes 4. Four sizes of 2000000000 multiply to 1.6e37, past the 64-bit limit of about
    // 1.8e19; the time flag is set there so that the fourth axis is not turned down earlier as a
    // channel count.
    const Case cases[] = {
        {"float", "NRRD0004\ntype: float\ndimension: 3\nsizes: 4 3 2\n", data, "E: Unsupported data type: float"},
        {"64-bit", "NRRD0004\ntype: int64\ndimension: 3\nsizes: 4 3 2\n", data, "E: Unsupported data type: int64"},
        {"bzip2", start + "sizes: 4 3 2\nencoding: bzip2\n", data, "E: Unsupported encoding: bzip2"},
        {"ascii", start + "sizes: 4 3 2\nencoding: ascii\n", data, "E: Unsupported encoding: ascii"},
        {"sizes count", start + "sizes: 4 3\n", data, "E: Unexpected # of values in sizes field: 2"},
        {"spacings count", start + "sizes: 4 3 2\nspacings: 1 1\n", data, "E: Unexpected # of values in spacings field: 2"},
        {"kinds count", start + "sizes: 4 3 2\nkinds: domain domain\n", data, "E: Unexpected # of values in kinds field: 2"},
        {"unparsable size", start + "sizes: 4 x 2\n", data, "E: Invalid value in NRRD field \"sizes\""},
        {"size with trailing text", start + "sizes: 4 3 2mm\n", data, "E: Invalid value in NRRD field \"sizes\""},
        {"zero size", start + "sizes: 4 0 2\n", data, "E: Invalid value in NRRD field \"sizes\""},
        {"size beyond int", start + "sizes: 4 3 99999999999\n", data, "E: Invalid value in NRRD field \"sizes\""},
        {"unparsable dimension", "NRRD0004\ntype: short\ndimension: three\nsizes: 4 3 2\n", data,
         "E: Invalid value in NRRD field \"dimension\""},
        {"unparsable spacing", start + "sizes: 4 3 2\nspacings: 1 a 1\n", data, "E: Invalid value in NRRD field \"spacings\""},
        {"unparsable byte skip", start + "sizes: 4 3 2\nbyte skip: lots\n", data,
         "E: Invalid value in NRRD field \"byte skip\""},
        {"no sizes", start, data, "E: NRRD header without dimension and sizes"},
        {"dimension changed after kinds", start + "kinds: domain domain domain\ndimension: 4\nsizes: 4 3 2 1\n", data,
         "E: NRRD per-axis fields do not match the dimension 4"},
        {"list of data files", start + "sizes: 4 3 2\ndata file: LIST\n", data, "E: Multiple data files currently not supported"},
        {"two data files", start + "sizes: 4 3 2\ndata file: a.raw\ndata file: b.raw\n", data,
         "E: Multiple data files currently unsupported"},
        {"five channels", five.Basics() + "kinds: domain domain domain list\n", five.Bytes(),
         "E: Unsupported number of channels: 5"},
        {"five channels without kinds", five.Basics(), five.Bytes(), "E: Unsupported number of channels: 5"},
        {"truncated data", start + "sizes: 4 3 2\n", shortData, "fewer than the 48 its header declares"},
        {"sizes beyond the file", start + "sizes: 40000 40000 40000\n", data, "its header declares"},
        {"sizes beyond any file", "NRRD0004\ntype: short\ndimension: 4\nsizes: 2000000000 2000000000 2000000000 2000000000\n",
         data, "E: NRRD sizes describe more data than can be addressed", true},
        {"gzip declaring far more than it holds", start + "sizes: 4000 4000 4000\nencoding: gzip\n", Gzip(data),
         "are too short for the"},
        {"no magic and nothing else", "", {}, "E: NRRD header without dimension and sizes"},
    };
    TempFolder folder;
    ReaderRegistry registry;
    RegisterNRRDFormat(registry);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = folder / "bad.nrrd";
        WriteFile(path, c.header + "\n", c.data);
        LogCapture log;
        DataProvider provider = OpenNRRD(path, c.timeFlag);
        // A failed open still returns a valid provider, and callers recognise the failure by a
        // size.x of 0. The registry reports the same failure differently, with a provider that is
        // not valid, and OpenFile returns false; the checks below hold all three apart.
        ASSERT_TRUE(provider.Valid());
        EXPECT_EQ(provider.GetSize().x, 0);
        EXPECT_TRUE(log.Contains(c.message)) << log.Text();
        EXPECT_FALSE(provider.ReadBlock(glm::ivec3(0), glm::ivec3(1), 0).Valid());
        EXPECT_FALSE(registry.Open(InputFileType::NRRD, {path}, false).Valid());

        NRRDReader reader;
        EXPECT_FALSE(reader.OpenFile(path, c.timeFlag));
    }

    LogCapture log;
    EXPECT_EQ(OpenNRRD(folder / "missing.nrrd", false).GetSize().x, 0);
    EXPECT_TRUE(log.Contains("E: Failed to open NRRD file")) << log.Text();
}

TEST(NRRDReader, AMissingMagicLineOnlyAsserts)
{
    TempFolder folder;
    Samples samples;
    samples.sizes = {4, 3, 2};
    const std::string basics = samples.Basics();
    LogCapture log;
    // Cutting after the first newline removes just the NRRD0004 line, so the type field becomes
    // the first line. The check below passes only if that line is still read as a field and not
    // swallowed in place of the magic.
    DataProvider provider =
        OpenNRRD(Attached(folder, "nomagic.nrrd", basics.substr(basics.find('\n') + 1), samples.Bytes()), false);
    EXPECT_TRUE(log.Contains("NRRD Magic Word is missing")) << log.Text();
    ReaderConformance::Check(provider, ExpectedFor(samples, Roles()));
}

TEST(NRRDReader, FilesWrittenByTeemReadAsWritten)
{
    TempFolder folder;
    Samples samples;
    samples.sizes = {7, 5, 3};
    WriteFile(folder / "input.raw", "", samples.Bytes());
    // Describes the headerless sample file to teem-unu on the command line. Type, sizes and byte
    // order must agree with the Samples defaults, since the result is compared with them.
    const std::string make = "teem-unu make -i " + folder / "input.raw" + " -t short -s 7 5 3 -en little -sp 0.5 0.25 2";
    // The shell returns the status of the last command in the pipe, so a failing make shows only
    // through the save that reads its output. Without teem-unu installed the status is not 0 and
    // the test fails instead of being skipped.
    ASSERT_EQ(std::system((make + " | teem-unu save -f nrrd -e gzip -o " + folder / "unu.nrrd").c_str()), 0);
    // For a .nhdr name teem writes the header and the compressed data as separate files, so this
    // covers the detached form.
    ASSERT_EQ(std::system((make + " | teem-unu save -f nrrd -e gzip -o " + folder / "unu.nhdr").c_str()), 0);
    ASSERT_EQ(std::system((make + " -o " + folder / "unu-raw.nrrd").c_str()), 0);
    for (const char* name : {"unu.nrrd", "unu.nhdr", "unu-raw.nrrd"})
    {
        SCOPED_TRACE(name);
        DataProvider provider = OpenNRRD(folder / name, false);
        ReaderConformance::Check(provider, ExpectedFor(samples, Roles()));
        EXPECT_EQ(provider.GetVoxelDimensions(), glm::vec3(0.5f, 0.25f, 2.0f));
    }
}

TEST(NRRDFormat, TheRegistryEntryOpensOneHeader)
{
    ReaderRegistry registry;
    RegisterNRRDFormat(registry);
    // The lookup goes by name alone, as neither file has been written at this point, and it must
    // ignore the case of the extension.
    for (const char* name : {"a.nrrd", "B.NHDR"})
    {
        const ReaderFormat* format = registry.FindForFileName(name, false);
        ASSERT_NE(format, nullptr) << name;
        EXPECT_EQ(format->type, InputFileType::NRRD);
    }
    TempFolder folder;
    Samples samples;
    samples.sizes = {4, 3, 2};
    const std::string path = Attached(folder, "a.nrrd", samples.Basics(), samples.Bytes());
    EXPECT_TRUE(registry.Open(InputFileType::NRRD, {path}, false).Valid());
    // Two paths are refused even though each one opens on its own: this format takes a single
    // header file.
    EXPECT_FALSE(registry.Open(InputFileType::NRRD, {path, path}, false).Valid());
}
}
