/*
 * Builds small MRC volumes in memory, writes them to a scratch folder and checks what the reader
 * delivers. MRCFile describes a header, Encode turns it into bytes whose voxels come from the
 * formula in Stored, and ExpectedFor wraps the same formula, passed through Delivered, as the
 * reference that ReaderConformance::Check compares with. Because writer and reference share
 * Stored, a changed formula stays consistent on both sides. Tests for damaged input instead edit
 * the encoded bytes or header fields and look for the logged reason. A LogCapture has to exist
 * before the file is opened, since the messages appear during opening.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "Volumes/ReaderConformance.h"
#include "Import/Readers/MRC/MRCFormat.h"
#include "Import/Readers/MRC/MRCReader.h"
#include "Import/Readers/ReaderRegistry.h"
#include "Framework/QVAssert.h"
#include "Support/LogCapture.h"
#include "Support/ScratchFolder.h"

namespace
{
using TempFolder = TestSupport::ScratchFolder;

using TestSupport::LogCapture;

// An MRC file as its header describes it; voxels are given as stored values and written in the file's
// byte order.
struct MRCFile
{
    // Columns, rows and sections as stored. They also set how many voxels Encode appends, so a
    // zero or negative count yields a file with a header and no voxels.
    int32_t nx = 5, ny = 3, nz = 4;
    int32_t mode = 0;
    // Divisors of the cell when the voxel size is computed, independent of nx, ny and nz. In a
    // volume stack mz is also the number of sections in one frame.
    int32_t mx = 5, my = 3, mz = 4;
    // Cell lengths in ångströms. All zero means that no voxel size is known, and the reader then
    // reports 1 with an empty unit.
    float cell[3] = {0.0f, 0.0f, 0.0f};
    int32_t mapc = 1, mapr = 2, maps = 3;
    // 0 here gives one volume of nz sections; the stack tests use 401 and 630, for which nz has to
    // be a multiple of mz.
    int32_t ispg = 0;
    // Length of the extended header in bytes, placed between the 1024-byte header and the first
    // voxel.
    int32_t nsymbt = 0;
    // Sets only the order in which Encode writes numbers. The stamp below is what tells the reader
    // about that order, so a test that sets one has to set the other too.
    bool bigEndian = false;
    uint8_t stamp[4] = {0x44, 0x44, 0, 0};
    // When false, the four bytes at offset 208 stay zero.
    bool magic = true;
};

// Also sizes the voxels of the modes the reader refuses, such as 3 and 12: they fall into the
// default and get 4 bytes, which is enough to produce a file to refuse.
int BytesPerVoxel(int mode)
{
    switch (mode)
    {
    case 0: return 1;
    case 1:
    case 6: return 2;
    case 16: return 3;
    default: return 4;
    }
}

// The stored value of component c of voxel (x, y, section), spanning each type's extremes.
double Stored(int mode, int x, int y, int section, int c)
{
    // The differing factors make neighbouring columns, rows, sections and components differ, so a
    // swapped axis or a wrong offset shows up. Voxel (1, 1, 0) has n = 138, which is stored as 10
    // in mode 0 and delivered as 138.
    const int n = x * 37 + y * 101 + section * 59 + c * 11;
    switch (mode)
    {
    case 0: return double(n % 256 - 128);
    // 997 spreads small n over both bytes, so a missed byte swap changes the value. For n = 138
    // the product 137586 leaves 6514, stored as -26254 and delivered as 6514.
    case 1: return double((n * 997) % 65536 - 32768);
    // Multiples of 0.25 of this size are exact in a 32-bit float, so the comparison needs no
    // tolerance.
    case 2: return x + 0.5 * y - 3.25 * section;
    case 6: return double((n * 997) % 65536);
    default: return double(n % 256);
    }
}

// What the reader delivers for a stored value.
double Delivered(int mode, double stored)
{
    // Signed types are moved up by half their range, which keeps their order: -128 becomes 0 and
    // 127 becomes 255. The other modes pass through unchanged.
    switch (mode)
    {
    case 0: return stored + 128;
    case 1: return stored + 32768;
    default: return stored;
    }
}

// Copies the value in host order and reverses it for a big-endian file, so a little-endian host is
// assumed. The vector must already reach offset + size, because nothing is grown here.
void Put(std::vector<uint8_t>& bytes, size_t offset, const void* value, size_t size, bool bigEndian)
{
    std::memcpy(bytes.data() + offset, value, size);
    if (bigEndian)
        std::reverse(bytes.begin() + ptrdiff_t(offset), bytes.begin() + ptrdiff_t(offset + size));
}

// Produces header, extended header and voxels in that order, with x running fastest, then y, then
// section. The header fields are written as given, even when they contradict each other, which is
// what the tests for refused files rely on.
std::vector<uint8_t> Encode(const MRCFile& file)
{
    // The extended header is filled with 0xAB so that a reader that takes it for voxels gets wrong
    // values. A negative nsymbt adds nothing to the size.
    std::vector<uint8_t> bytes(1024 + size_t(std::max(file.nsymbt, 0)), 0xAB);
    std::fill(bytes.begin(), bytes.begin() + 1024, 0);
    const auto putInt = [&](size_t offset, int32_t value) { Put(bytes, offset, &value, 4, file.bigEndian); };
    const auto putFloat = [&](size_t offset, float value) { Put(bytes, offset, &value, 4, file.bigEndian); };
    putInt(0, file.nx);
    putInt(4, file.ny);
    putInt(8, file.nz);
    putInt(12, file.mode);
    putInt(28, file.mx);
    putInt(32, file.my);
    putInt(36, file.mz);
    putFloat(40, file.cell[0]);
    putFloat(44, file.cell[1]);
    putFloat(48, file.cell[2]);
    putInt(64, file.mapc);
    putInt(68, file.mapr);
    putInt(72, file.maps);
    putInt(88, file.ispg);
    putInt(92, file.nsymbt);
    if (file.magic)
        std::memcpy(bytes.data() + 208, "MAP ", 4);
    // The stamp is copied byte by byte and never swapped, since it has to be readable before the
    // byte order is known.
    std::memcpy(bytes.data() + 212, file.stamp, 4);

    const int channels = file.mode == 16 ? 3 : 1;
    for (int z = 0; z < file.nz; ++z)
        for (int y = 0; y < file.ny; ++y)
            for (int x = 0; x < file.nx; ++x)
                for (int c = 0; c < channels; ++c)
                {
                    const double v = Stored(file.mode, x, y, z, c);
                    const size_t at = bytes.size();
                    // Growing by one component at a time keeps the components of a mode 16 voxel
                    // adjacent: 3 bytes over 3 channels is 1 byte a step. The new bytes are zero,
                    // and the offset was taken before the resize.
                    bytes.resize(at + size_t(BytesPerVoxel(file.mode) / channels));
                    switch (file.mode)
                    {
                    // Going through int8_t keeps the two's complement pattern, so -128 is written
                    // as 0x80. Converting a negative double straight to an unsigned type would be
                    // undefined.
                    case 0: bytes[at] = uint8_t(int8_t(v)); break;
                    case 1: { const int16_t s = int16_t(v); Put(bytes, at, &s, 2, file.bigEndian); break; }
                    case 2: { const float f = float(v); Put(bytes, at, &f, 4, file.bigEndian); break; }
                    case 6: { const uint16_t u = uint16_t(v); Put(bytes, at, &u, 2, file.bigEndian); break; }
                    default: bytes[at] = uint8_t(v); break;
                    }
                }
    return bytes;
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::string Write(const TempFolder& folder, const MRCFile& file, const std::string& name = "volume.mrc")
{
    const std::string path = folder / name;
    WriteBytes(path, Encode(file));
    return path;
}

// Describes the delivered volume, not the stored one: signed modes 0 and 1 are expected as UINT8
// and UINT16. The caller says how the nz sections divide into frames, so that the split is not
// derived from the header in the same way as the reader does it.
ReaderConformance::Expected ExpectedFor(const MRCFile& file, int sectionsPerFrame, int frames)
{
    ReaderConformance::Expected expected;
    expected.size = glm::ivec3(file.nx, file.ny, sectionsPerFrame);
    expected.frames = frames;
    switch (file.mode)
    {
    case 0:
    case 16: expected.dataType = ProjectIO::UINT8; break;
    case 1:
    case 6: expected.dataType = ProjectIO::UINT16; break;
    default: expected.dataType = ProjectIO::FLOAT; break;
    }
    expected.channels = file.mode == 16 ? ProjectIO::ThreeChannels : ProjectIO::SingleChannel;
    // The mode is copied so that the lambda stays valid after the MRCFile is gone.
    const int mode = file.mode;
    expected.reference = [mode, sectionsPerFrame](int frame, glm::ivec3 v, int c) {
        // Frames follow one another in the file, so with 10 sections a frame, plane 9 of frame 3
        // is section 39.
        return Delivered(mode, Stored(mode, v.x, v.y, frame * sectionsPerFrame + v.z, c));
    };
    return expected;
}

struct ModeCase
{
    int mode;
    bool bigEndian;
};

// Runs the same check for the five supported modes in both byte orders.
class MRCModes : public testing::TestWithParam<ModeCase>
{
};

TEST_P(MRCModes, EveryPlaneEqualsTheStoredVoxelsInTheUnsignedMachineLayout)
{
    TempFolder folder;
    MRCFile file;
    file.mode = GetParam().mode;
    file.bigEndian = GetParam().bigEndian;
    // Without the matching stamp the reader would take the swapped header numbers for
    // little-endian ones.
    if (file.bigEndian)
        std::memcpy(file.stamp, "\x11\x11\0\0", 4);
    const std::string path = Write(folder, file);

    DataProvider provider = OpenMRC(path);
    ASSERT_TRUE(provider.Valid());
    // With ispg 0 the four sections form one frame, whatever mz says.
    ReaderConformance::Check(provider, ExpectedFor(file, file.nz, 1));
    EXPECT_EQ(provider.GetFrameCount(), 1);
    EXPECT_FALSE(provider.HasSupportOfArbitraryReads());
}

// The byte order of mode 16 voxels makes no difference because their components are single bytes;
// that pair of cases differs in the header numbers only.
INSTANTIATE_TEST_SUITE_P(ModesAndByteOrders, MRCModes,
                         testing::Values(ModeCase{0, false}, ModeCase{1, false}, ModeCase{2, false},
                                         ModeCase{6, false}, ModeCase{16, false}, ModeCase{0, true},
                                         ModeCase{1, true}, ModeCase{2, true}, ModeCase{6, true},
                                         ModeCase{16, true}),
                         [](const testing::TestParamInfo<ModeCase>& info) {
                             // Test names may hold only letters, digits and underscores and must
                             // be unique, hence names such as Mode6BigEndian.
                             return "Mode" + std::to_string(info.param.mode) +
                                    (info.param.bigEndian ? "BigEndian" : "LittleEndian");
                         });

// Uses hand-written voxel bytes instead of Stored, so the sign shift is checked against literal
// values and not against the formula in Delivered.
TEST(MRCReader, SignedExtremesMapOntoTheUnsignedRangeInOrder)
{
    TempFolder folder;
    for (const int mode : {0, 1})
    {
        MRCFile file;
        file.mode = mode;
        file.nx = 3;
        file.ny = 1;
        file.nz = 1;
        std::vector<uint8_t> bytes = Encode(file);
        // Drops the voxels that Encode appended and keeps the header, which describes three voxels
        // in one row.
        bytes.resize(1024);
        // The bytes are the lowest value, the highest value and then one near the middle. In mode
        // 0 these are -128, 127 and 0, delivered as 0, 255 and 128; in mode 1 they are -32768,
        // 32767 and -1 in little-endian order, delivered as 0, 65535 and 32767.
        if (mode == 0)
            bytes.insert(bytes.end(), {0x80, 0x7F, 0x00});
        else
            bytes.insert(bytes.end(), {0x00, 0x80, 0xFF, 0x7F, 0xFF, 0xFF});
        const std::string path = folder / ("extremes" + std::to_string(mode) + ".mrc");
        WriteBytes(path, bytes);

        DataProvider provider = OpenMRC(path);
        const Raster plane = provider.ReadBlock(glm::ivec3(0), glm::ivec3(3, 1, 1), 0);
        ASSERT_TRUE(plane.Valid());
        const double top = mode == 0 ? 255 : 65535;
        EXPECT_EQ(ReaderConformance::ComponentAt(plane, {0, 0, 0}, 0), 0) << "mode " << mode;
        EXPECT_EQ(ReaderConformance::ComponentAt(plane, {1, 0, 0}, 0), top) << "mode " << mode;
        EXPECT_EQ(ReaderConformance::ComponentAt(plane, {2, 0, 0}, 0), mode == 0 ? 128 : 32767) << "mode " << mode;
        // The shift is reported: delivered + shift is the stored value.
        EXPECT_EQ(provider.GetDCMBiasAndScale(), glm::vec4(0.0f, 1.0f, mode == 0 ? 8.0f : 16.0f, mode == 0 ? -128.0f : -32768.0f));
        // Row padding stays zero after the sign shift.
        if (mode == 0)
        {
            // Index 3 is the first byte after the three voxels of the row. A shift applied to the
            // full row length would leave 128 here.
            EXPECT_EQ(plane.GetScanLinePtr(0, 0)[3], 0);
        }
    }
}

// 20 sections with mz = 5 give 4 frames, and the reported depth is 5, not 20.
TEST(MRCReader, AVolumeStackIsReadAsFramesOfMzSections)
{
    TempFolder folder;
    MRCFile file;
    file.mode = 6;
    file.nx = 3;
    file.ny = 2;
    file.nz = 20;
    file.mz = 5;
    file.ispg = 401;
    const std::string path = Write(folder, file);

    DataProvider provider = OpenMRC(path);
    ASSERT_TRUE(provider.Valid());
    EXPECT_EQ(provider.GetSize(), glm::ivec3(3, 2, 5));
    EXPECT_EQ(provider.GetFrameCount(), 4);
    ReaderConformance::Check(provider, ExpectedFor(file, 5, 4));

    // Frame 2, plane 3 is section 13.
    const Raster plane = provider.ReadBlock(glm::ivec3(0, 0, 3), glm::ivec3(3, 2, 1), 2);
    ASSERT_TRUE(plane.Valid());
    EXPECT_EQ(ReaderConformance::ComponentAt(plane, {1, 1, 0}, 0), Stored(6, 1, 1, 13, 0));
}

// The size of a voxel is the cell divided by mx, my and mz, then by 10 to get from ångströms to
// nanometres. 100 over 100 gives 0.1 nm; dividing by nx, which is 5 here, would give 2 nm.
TEST(MRCReader, VoxelSizeComesFromTheCellInNanometresScaledToAReadableUnit)
{
    struct Case
    {
        float cell[3];
        int32_t m[3];
        glm::vec3 size;
        std::string unit;
    };
    // 20000 ångströms are 2000 nm and are shown as 2 in the next larger unit, and 2e10 ångströms
    // are 2 m. One unit serves all three axes, so 2 and 4 stay in proportion. Below 1 nm the unit
    // remains nm.
    const Case cases[] = {
        {{100.0f, 100.0f, 50.0f}, {100, 100, 50}, glm::vec3(0.1f), "nm"},
        {{20000.0f, 40000.0f, 20000.0f}, {1, 1, 1}, glm::vec3(2.0f, 4.0f, 2.0f), "\xCE\xBCm"},
        {{2e7f, 2e7f, 4e7f}, {1, 1, 1}, glm::vec3(2.0f, 2.0f, 4.0f), "mm"},
        {{2e10f, 2e10f, 2e10f}, {1, 1, 1}, glm::vec3(2.0f), "m"},
        {{0.0f, 0.0f, 0.0f}, {5, 3, 4}, glm::vec3(1.0f), ""},
    };
    TempFolder folder;
    for (const Case& c : cases)
    {
        MRCFile file;
        std::memcpy(file.cell, c.cell, sizeof(file.cell));
        file.mx = c.m[0];
        file.my = c.m[1];
        file.mz = c.m[2];
        DataProvider provider = OpenMRC(Write(folder, file));
        ASSERT_TRUE(provider.Valid());
        const glm::vec3 size = provider.GetVoxelDimensions();
        // The tolerance is relative, as the sizes come from float divisions.
        for (int axis = 0; axis < 3; ++axis)
            EXPECT_NEAR(size[axis], c.size[axis], 1e-5f * c.size[axis]) << "cell " << c.cell[0] << " axis " << axis;
        EXPECT_EQ(provider.GetVoxelUnit(), c.unit) << "cell " << c.cell[0];
    }
}

// The first voxel is at byte 2048 here: 1024 of header plus 1024 of extended header. Starting at
// 1024 would deliver the 0xAB filling.
TEST(MRCReader, AnExtendedHeaderMovesTheData)
{
    TempFolder folder;
    MRCFile file;
    file.mode = 1;
    file.nsymbt = 1024;
    DataProvider provider = OpenMRC(Write(folder, file));
    ASSERT_TRUE(provider.Valid());
    ReaderConformance::Check(provider, ExpectedFor(file, file.nz, 1));
}

// The voxels are written little-endian, so the assumption made by the reader is right for this
// file and the values can be compared in full.
TEST(MRCReader, AnUnknownMachineStampIsReadAsLittleEndianAfterAWarning)
{
    TempFolder folder;
    MRCFile file;
    file.mode = 6;
    std::memset(file.stamp, 0, sizeof(file.stamp));
    LogCapture log;
    DataProvider provider = OpenMRC(Write(folder, file));
    ASSERT_TRUE(provider.Valid());
    EXPECT_NE(log.Text().find("W: Invalid machine stamp. Assuming little endian data."), std::string::npos) << log.Text();
    ReaderConformance::Check(provider, ExpectedFor(file, file.nz, 1));
}

// Three oddities at once must not stop the reading: mx = 0, columns and rows swapped in the axis
// fields, and one byte too many at the end. The voxels are still expected in stored order, so the
// swapped axes are not applied.
TEST(MRCReader, WarningsLeaveTheFileReadable)
{
    TempFolder folder;
    MRCFile file;
    file.mode = 0;
    file.mx = 0;
    file.mapc = 2;
    file.mapr = 1;
    std::vector<uint8_t> bytes = Encode(file);
    // A surplus byte logs the same file size message as a missing one, but only the shorter file
    // is refused.
    bytes.push_back(7);
    const std::string path = folder / "longer.mrc";
    WriteBytes(path, bytes);
    LogCapture log;
    DataProvider provider = OpenMRC(path);
    ASSERT_TRUE(provider.Valid());
    EXPECT_NE(log.Text().find("W: One or more image dimensions is not positive"), std::string::npos);
    EXPECT_NE(log.Text().find("W: Axes in unsupported ordering. Continuing as normal."), std::string::npos);
    EXPECT_NE(log.Text().find("E: Incorrect file size"), std::string::npos);
    ReaderConformance::Check(provider, ExpectedFor(file, file.nz, 1));
}

// Damages a valid file in one way per case and checks the logged reason. Opening goes through both
// OpenMRC and a bare MRCReader, because the latter shows the state that a failed opening leaves
// behind.
TEST(MRCReader, BadFilesAreRefusedWithTheirReason)
{
    struct Case
    {
        const char* name;
        // Gets the description and its encoded bytes, and may change either; only the bytes are
        // written to disk.
        std::function<void(MRCFile&, std::vector<uint8_t>&)> spoil;
        const char* message;
    };
    // Changes the description and encodes it again, so that the voxel data follow the changed
    // header.
    const auto header = [](MRCFile& f, std::vector<uint8_t>& b, auto change) {
        change(f);
        b = Encode(f);
    };
    // The lengths 210 and 213 cut the file inside the magic word at 208 to 211 and inside the
    // stamp at 212 to 215. In the stack cases 20 leaves a remainder of 2 when divided by 6, and mz
    // = 0 must be caught before it is used as a divisor.
    const Case cases[] = {
        {"no magic", [&](MRCFile& f, auto& b) { header(f, b, [](MRCFile& g) { g.magic = false; }); },
         "Magic word missing, aborting."},
        {"shorter than the magic", [](MRCFile&, auto& b) { b.resize(210); }, "Failed while reading magic word, aborting."},
        {"shorter than the stamp", [](MRCFile&, auto& b) { b.resize(213); }, "Failed while reading machine stamp, aborting."},
        {"zero columns", [&](MRCFile& f, auto& b) { header(f, b, [](MRCFile& g) { g.nx = 0; }); },
         "One or more image dimensions is not positive"},
        {"negative sections", [&](MRCFile& f, auto& b) { header(f, b, [](MRCFile& g) { g.nz = -4; }); },
         "One or more image dimensions is not positive"},
        {"mode 3", [&](MRCFile& f, auto& b) { header(f, b, [](MRCFile& g) { g.mode = 3; }); }, "Unsupported data type"},
        {"mode 12", [&](MRCFile& f, auto& b) { header(f, b, [](MRCFile& g) { g.mode = 12; }); }, "Unsupported data type"},
        {"stack of 20 by 6", [&](MRCFile& f, auto& b) { header(f, b, [](MRCFile& g) { g.ispg = 401; g.nz = 20; g.mz = 6; }); },
         "Error in dimensions for volume stack: nz should be divisible by mz."},
        {"stack without mz", [&](MRCFile& f, auto& b) { header(f, b, [](MRCFile& g) { g.ispg = 630; g.mz = 0; }); },
         "Error in dimensions for volume stack: nz should be divisible by mz."},
        {"truncated data", [](MRCFile&, auto& b) { b.pop_back(); }, "Incorrect file size"},
        {"extended header beyond the file", [&](MRCFile& f, auto& b) {
             header(f, b, [](MRCFile&) {});
             const int32_t huge = 1 << 30;
             // Written into the finished bytes, since setting nsymbt in the description would make
             // Encode allocate a gigabyte.
             std::memcpy(b.data() + 92, &huge, 4);
         }, "Incorrect file size"},
        {"sizes whose product overflows", [&](MRCFile& f, auto& b) {
             header(f, b, [](MRCFile&) {});
             // Three sizes of 2^31 - 1 multiply to about 2^93, more than 64 bits hold, so a
             // wrapped product could look like a small file. They are patched in afterwards
             // because Encode would loop over them.
             const int32_t huge = INT32_MAX;
             for (size_t offset : {0u, 4u, 8u})
                 std::memcpy(b.data() + offset, &huge, 4);
         }, "Incorrect file size"},
    };
    TempFolder folder;
    for (const Case& c : cases)
    {
        MRCFile file;
        file.mode = 1;
        // A fresh valid file for each case, 1024 + 5 * 3 * 4 * 2 = 1144 bytes, so damage does not
        // carry over. Opening the stream for writing truncates the previous bad.mrc.
        std::vector<uint8_t> bytes = Encode(file);
        c.spoil(file, bytes);
        const std::string path = folder / "bad.mrc";
        WriteBytes(path, bytes);

        LogCapture log;
        EXPECT_FALSE(OpenMRC(path).Valid()) << c.name;
        EXPECT_NE(log.Text().find(std::string("E: ") + c.message), std::string::npos) << c.name << ": " << log.Text();

        MRCReader reader;
        EXPECT_FALSE(reader.OpenFile(path)) << c.name;
        EXPECT_EQ(reader.GetSize(), glm::ivec3(0)) << c.name;
        EXPECT_EQ(reader.GetDataType(), ProjectIO::UINT32) << c.name;
        // The size is zero after the failure, so a block of 0 by 0 by 1 has the extent of a whole
        // plane. It still has to be refused, as no file is open.
        EXPECT_FALSE(reader.ReadBlock(glm::ivec3(0), glm::ivec3(0, 0, 1), 0).Valid()) << c.name;
    }

    LogCapture log;
    EXPECT_FALSE(OpenMRC(folder / "missing.mrc").Valid());
    EXPECT_NE(log.Text().find("E: Failed to open MRC file with path " + folder / "missing.mrc"), std::string::npos);
}

// The image is 5 by 3. The first block starts at column 1 and ends at the right edge, the second
// starts at the origin but is one column short, so the offset and the extent are tested
// separately.
TEST(MRCReader, BlocksThatAreNotWholePlanesAreRefused)
{
    TempFolder folder;
    MRCFile file;
    DataProvider provider = OpenMRC(Write(folder, file));
    ASSERT_TRUE(provider.Valid());
    LogCapture log;
    EXPECT_FALSE(provider.ReadBlock(glm::ivec3(1, 0, 0), glm::ivec3(4, 3, 1), 0).Valid());
    EXPECT_FALSE(provider.ReadBlock(glm::ivec3(0), glm::ivec3(4, 3, 1), 0).Valid());
    EXPECT_NE(log.Text().find("Reading arbitrary block from MRC not supported"), std::string::npos);
}

// Four threads share one provider and read planes of different frames at the same time. A file
// position or buffer shared without protection would mix up their planes.
TEST(MRCReader, ConcurrentPlaneReadsEqualTheFile)
{
    TempFolder folder;
    MRCFile file;
    file.mode = 1;
    file.bigEndian = true;
    std::memcpy(file.stamp, "\x11\x11\0\0", 4);
    file.nx = 33;
    file.ny = 17;
    file.nz = 40;
    file.mz = 10;
    file.ispg = 401;
    DataProvider provider = OpenMRC(Write(folder, file));
    ASSERT_TRUE(provider.Valid());
    const ReaderConformance::Expected expected = ExpectedFor(file, 10, 4);
    std::vector<std::thread> threads;
    // Mismatches are counted here and checked once after the threads have been joined, which
    // avoids a flood of failures from the workers.
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 5; ++round)
                for (int z = 0; z < 10; ++z)
                {
                    // For the same round and z the four threads get four different frames: with
                    // round and z at 0, thread t reads frame t.
                    const int frame = (t + round + z) % 4;
                    const Raster plane = provider.ReadBlock(glm::ivec3(0, 0, z), glm::ivec3(33, 17, 1), frame);
                    for (int y = 0; y < 17; ++y)
                        for (int x = 0; x < 33; ++x)
                            if (!plane.Valid() || ReaderConformance::ComponentAt(plane, {x, y, 0}, 0) !=
                                                      expected.reference(frame, {x, y, z}, 0))
                                ++wrong;
                }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

// Endings are matched without regard to case and as a whole, so mrcx is not taken for mrc. The
// entry opens exactly one path; two valid ones are refused.
TEST(MRCFormat, TheRegistryEntryOpensOneFileByItsEnding)
{
    ReaderRegistry registry;
    RegisterMRCFormat(registry);
    for (const char* name : {"a.mrc", "B.MAP", "c.Mrc"})
    {
        const ReaderFormat* format = registry.FindForFileName(name, false);
        ASSERT_NE(format, nullptr) << name;
        EXPECT_EQ(format->type, InputFileType::MRC);
    }
    EXPECT_EQ(registry.FindForFileName("a.mrcx", false), nullptr);

    TempFolder folder;
    const std::string path = Write(folder, MRCFile());
    EXPECT_TRUE(registry.Open(InputFileType::MRC, {path}, false).Valid());
    EXPECT_FALSE(registry.Open(InputFileType::MRC, {path, path}, false).Valid());
    EXPECT_FALSE(registry.Open(InputFileType::MRC, {folder / "missing.mrc"}, false).Valid());
}
}
