/*
 * Writes small volumes through the TIFF stack writers into a temporary folder, then reads the
 * files back with libtiff and compares tags and pixels with the source bytes. Volume supplies the
 * padded source data and ReadTiff turns a file into pages of unpadded rows, so each comparison
 * goes from a row in the file to the address Voxel gives. The fixture makes a fresh folder for
 * each test and removes it afterwards, and its directory listing shows whether anything besides
 * the expected files was left behind. Other tests cover size arithmetic, rejected arguments, a
 * path that cannot be opened and a write that fails midway.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <signal.h>
#include <sys/resource.h>
#include <tiffio.h>

#include "Volumes/TIFFWriter.h"
#include "Volumes/TIFFWriterInternal.h"
#include "Framework/QVString.h"

namespace fs = std::filesystem;

namespace
{
// One page as libtiff reads it back; tags that are not set read as -1.
struct Page
{
    int width = -1, length = -1, bitsPerSample = -1, samplesPerPixel = -1, compression = -1, photometric = -1,
        planar = -1, orientation = -1, sampleFormat = -1;
    long rowsPerStrip = -1;
    std::vector<std::vector<uint8_t>> rows;
};

// pages holds only pages whose rows were all read, so its size doubles as a check that the file is
// complete. The tests assert that size before they index into it.
struct TiffFile
{
    bool opened = false;
    bool bigTiff = false;
    std::vector<Page> pages;
};

// T must be the exact type libtiff stores for the tag, because TIFFGetField is variadic and writes
// through the pointer unchecked: 32 bits for width, length and rows per strip, 16 bits for the
// others read here.
template <typename T>
int Tag(TIFF* tif, ttag_t tag)
{
    T value{};
    return TIFFGetField(tif, tag, &value) ? int(value) : -1;
}

TiffFile ReadTiff(const fs::path& path)
{
    TiffFile file;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif)
        return file;
    file.opened = true;
    file.bigTiff = TIFFIsBigTIFF(tif);
    // TIFFOpen has already loaded the first directory, so the body runs before the first advance.
    // TIFFReadDirectory returns 0 after the last page, which ends the loop.
    do
    {
        Page page;
        page.width = Tag<uint32_t>(tif, TIFFTAG_IMAGEWIDTH);
        page.length = Tag<uint32_t>(tif, TIFFTAG_IMAGELENGTH);
        page.bitsPerSample = Tag<uint16_t>(tif, TIFFTAG_BITSPERSAMPLE);
        page.samplesPerPixel = Tag<uint16_t>(tif, TIFFTAG_SAMPLESPERPIXEL);
        page.compression = Tag<uint16_t>(tif, TIFFTAG_COMPRESSION);
        page.photometric = Tag<uint16_t>(tif, TIFFTAG_PHOTOMETRIC);
        page.planar = Tag<uint16_t>(tif, TIFFTAG_PLANARCONFIG);
        page.orientation = Tag<uint16_t>(tif, TIFFTAG_ORIENTATION);
        page.sampleFormat = Tag<uint16_t>(tif, TIFFTAG_SAMPLEFORMAT);
        page.rowsPerStrip = Tag<uint32_t>(tif, TIFFTAG_ROWSPERSTRIP);
        // With the length tag absent, length is -1 and no row is read.
        for (int y = 0; y < page.length; ++y)
        {
            // The scanline size comes from the current directory's tags and has no padding: five
            // 16-bit samples give 10 bytes, although the source row takes 12.
            std::vector<uint8_t> row(size_t(TIFFScanlineSize(tif)));
            // An unreadable row ends the reading with the pages completed so far. The page in
            // progress is not among them, so a test's page count assertion fails instead of
            // comparing partial data.
            if (TIFFReadScanline(tif, row.data(), uint32_t(y), 0) < 0)
                return file;
            page.rows.push_back(std::move(row));
        }
        file.pages.push_back(std::move(page));
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return file;
}

// A volume in the raster layout (rows padded to 4 bytes) with distinct, reproducible bytes.
struct Volume
{
    int width, height, depth, bytesPerVoxel;
    std::vector<uint8_t> bytes;

    // The seed depends only on the shape, for example 7321 for 7 x 3 x 2 with one byte, and the
    // output of mt19937 is fixed by the standard, so a failure repeats on each run. The padding
    // bytes are random as well, so padding copied into the output shows up as a mismatch.
    Volume(int w, int h, int d, int bpv) : width(w), height(h), depth(d), bytesPerVoxel(bpv)
    {
        bytes.resize(Stride() * h * d);
        std::mt19937 random(uint32_t(w * 1000 + h * 100 + d * 10 + bpv));
        for (uint8_t& b : bytes)
            b = uint8_t(random());
    }
    // Rounds the row up to a multiple of 4: 5 voxels of 2 bytes are 10 bytes, and (10 + 3) & ~3 is
    // 12. A row of 8 bytes stays at 8.
    size_t Stride() const { return (size_t(width * bytesPerVoxel) + 3) & ~size_t(3); }
    const uint8_t* Voxel(int x, int y, int z) const
    {
        // Slices follow one another with no gap beyond the row padding. With width 5, height 3 and
        // 2 bytes per voxel, voxel (2, 1, 1) is at 12 * (1 * 3 + 1) + 2 * 2 = 52.
        return bytes.data() + Stride() * (size_t(z) * height + y) + size_t(x) * bytesPerVoxel;
    }
};

class TiffWriterTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The process id and test name keep tests that run in parallel processes out of each
        // other's folders.
        m_folder = fs::temp_directory_path() /
                   ("TIFFWriterTest-" + std::to_string(::getpid()) + "-" +
                    testing::UnitTest::GetInstance()->current_test_info()->name());
        // A process id can be reused, so leftovers of an aborted run are cleared before the folder
        // is listed or written to.
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
    }
    void TearDown() override { fs::remove_all(m_folder); }

    // Only the written file is left in the folder: no temporary survives, on success or failure.
    void ExpectFolderHoldsOnly(const std::vector<std::string>& names)
    {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(m_folder))
            found.push_back(entry.path().filename().string());
        // directory_iterator gives no particular order, so the result is sorted. Callers must pass
        // their names sorted too, since the vectors are compared element by element.
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, names);
    }

    fs::path m_folder;
};

// In libtiff's terms these are no compression, min-is-black, contiguous planes and top-left
// origin. They hold for multi-channel pages too, which are therefore not tagged as RGB. Contiguous
// planes are also what lets ReadTiff get all channels of a row from one scanline.
void ExpectFixedTags(const Page& page)
{
    EXPECT_EQ(page.compression, 1);
    EXPECT_EQ(page.photometric, 1);
    EXPECT_EQ(page.planar, 1);
    EXPECT_EQ(page.orientation, 1);
    EXPECT_GT(page.rowsPerStrip, 0);
}

TEST_F(TiffWriterTest, WritesEveryChannelOfEveryType)
{
    struct Case
    {
        const char* name;
        int width, height, depth, bytesPerVoxel, channels, sampleFormat, bitsPerSample;
    };
    // In each case bytesPerVoxel equals channels * bitsPerSample / 8, as in 3 * 16 / 8 = 6 for
    // RGB16. Sample format 1 is unsigned integer and 3 is floating point, which is all that tells
    // R32 and RF apart in the tags.
    const Case cases[] = {
        {"R8", 7, 3, 2, 1, 1, 1, 8},
        {"R16 stride 12", 5, 3, 2, 2, 1, 1, 16},
        {"R32", 3, 4, 3, 4, 1, 1, 32},
        {"RF", 4, 2, 2, 4, 1, 3, 32},
        {"RG8", 5, 2, 2, 2, 2, 1, 8},
        {"RGB8", 5, 3, 3, 3, 3, 1, 8},
        {"RGB16", 3, 2, 2, 6, 3, 1, 16},
        {"RGBA8", 3, 3, 1, 4, 4, 1, 8},
        {"RGBF", 2, 2, 2, 12, 3, 3, 32},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Volume volume(c.width, c.height, c.depth, c.bytesPerVoxel);
        const fs::path path = m_folder / (std::string(c.name) + ".tif");
        ASSERT_EQ(WriteTiffStack(volume.bytes.data(), c.width, c.height, c.depth, c.bytesPerVoxel, c.channels,
                                 c.sampleFormat, path.wstring()),
                  k_tiffWritten);

        const TiffFile file = ReadTiff(path);
        ASSERT_TRUE(file.opened);
        EXPECT_FALSE(file.bigTiff);
        ASSERT_EQ(int(file.pages.size()), c.depth);
        for (int z = 0; z < c.depth; ++z)
        {
            const Page& page = file.pages[z];
            ExpectFixedTags(page);
            EXPECT_EQ(page.width, c.width);
            EXPECT_EQ(page.length, c.height);
            EXPECT_EQ(page.bitsPerSample, c.bitsPerSample);
            EXPECT_EQ(page.samplesPerPixel, c.channels);
            EXPECT_EQ(page.sampleFormat, c.sampleFormat);
            for (int y = 0; y < c.height; ++y)
            {
                // Rows in the file are unpadded.
                ASSERT_EQ(page.rows[y].size(), size_t(c.width * c.bytesPerVoxel));
                // The size assertion above keeps the comparison within the unpadded part of the
                // source row.
                EXPECT_EQ(std::memcmp(page.rows[y].data(), volume.Voxel(0, y, z), page.rows[y].size()), 0)
                    << "row " << y << " of page " << z;
            }
        }
    }
    std::vector<std::string> names;
    for (const Case& c : cases)
        names.push_back(std::string(c.name) + ".tif");
    std::sort(names.begin(), names.end());
    ExpectFolderHoldsOnly(names);
}

TEST_F(TiffWriterTest, WritesChosenChannelsInChannelOrder)
{
    struct Case
    {
        const char* name;
        int bytesPerVoxel, channels;
        uint8_t mask;
        std::vector<int> chosen;
    };
    // Bit i of the mask selects channel i: 0x05 has bits 0 and 2 set, so channels 0 and 2 are
    // kept. In 0xFE only bit 1 falls within two channels, which leaves channel 1.
    const Case cases[] = {
        {"RGBA8 0x05", 4, 4, 0x05, {0, 2}},
        {"RGBA8 0x0F", 4, 4, 0x0F, {0, 1, 2, 3}},
        {"RGB16 0x02", 6, 3, 0x02, {1}},
        // Bits beyond the channel count are ignored.
        {"RG8 0xFE", 2, 2, 0xFE, {1}},
        {"RGF 0x03", 8, 2, 0x03, {0, 1}},
    };
    const int width = 5, height = 3, depth = 2;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Volume volume(width, height, depth, c.bytesPerVoxel);
        const int component = c.bytesPerVoxel / c.channels;
        // The cases share one file name, so each write after the first also has to replace the
        // previous file.
        const fs::path path = m_folder / "chosen.tif";
        ASSERT_EQ(WriteTiffStackChannels(volume.bytes.data(), width, height, depth, c.bytesPerVoxel, c.channels, 1,
                                         c.mask, path.wstring()),
                  k_tiffWritten);
        const TiffFile file = ReadTiff(path);
        ASSERT_EQ(file.pages.size(), size_t(depth));
        for (int z = 0; z < depth; ++z)
        {
            const Page& page = file.pages[z];
            ExpectFixedTags(page);
            EXPECT_EQ(page.samplesPerPixel, int(c.chosen.size()));
            EXPECT_EQ(page.bitsPerSample, component * 8);
            EXPECT_EQ(page.sampleFormat, 1);
            for (int y = 0; y < height; ++y)
            {
                ASSERT_EQ(page.rows[y].size(), size_t(width * component) * c.chosen.size());
                // The kept channels are packed together voxel by voxel, so out advances by one
                // component per kept channel. For RGBA8 with mask 0x05, voxel x starts at output
                // byte 2 * x, while its source starts at 4 * x.
                const uint8_t* out = page.rows[y].data();
                for (int x = 0; x < width; ++x)
                    for (int channel : c.chosen)
                    {
                        EXPECT_EQ(std::memcmp(out, volume.Voxel(x, y, z) + channel * component, size_t(component)), 0)
                            << "voxel " << x << ", " << y << ", " << z << " channel " << channel;
                        out += component;
                    }
            }
        }
    }
}

TEST_F(TiffWriterTest, LabelStackBlanksExcludedLabelsOnly)
{
    const int width = 5, height = 2, depth = 2;
    // Rows of 10 bytes padded to 12 in the source.
    std::vector<uint16_t> source(6 * height * depth, 0xEEEE);
    // The values include neighbours of excluded labels in the bit set: 6 and 8 lie beside 7, 15
    // has the same bit position in the next byte, and 256 shares a byte with the excluded 257. A
    // slip in the byte or bit index would blank one of them.
    const uint16_t values[depth][height][width] = {{{0, 7, 3, 7, 65535}, {8, 7, 6, 0, 1}},
                                                   {{7, 7, 7, 7, 7}, {256, 0, 15, 65535, 9}}};
    for (int z = 0; z < depth; ++z)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                source[size_t(z * height + y) * 6 + x] = values[z][y][x];

    // One bit for each 16-bit label, 8192 * 8 = 65536 in all. Label n is bit n % 8 of byte n / 8,
    // so 65535 is bit 7 of byte 8191 and 257 is bit 1 of byte 32.
    std::vector<uint8_t> exclusion(8192, 0);
    exclusion[0] |= 1 << 7;           // 7
    exclusion[0] |= 1 << 0;           // 0 is never rewritten
    exclusion[8191] |= 1 << 7;        // 65535
    exclusion[256 / 8] |= 1 << 1;     // 257, absent from the volume

    struct Case
    {
        const char* name;
        const uint8_t* exclusion;
        std::vector<uint16_t> blanked;
    };
    const Case cases[] = {{"exclusion", exclusion.data(), {7, 65535}}, {"no exclusion", nullptr, {}}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const fs::path path = m_folder / "labels.tif";
        ASSERT_EQ(WriteTiffStack16(reinterpret_cast<const uint8_t*>(source.data()), width, height, depth, c.exclusion,
                                   path.wstring()),
                  k_tiffWritten);
        const TiffFile file = ReadTiff(path);
        ASSERT_EQ(file.pages.size(), size_t(depth));
        for (int z = 0; z < depth; ++z)
        {
            const Page& page = file.pages[z];
            ExpectFixedTags(page);
            EXPECT_EQ(page.bitsPerSample, 16);
            EXPECT_EQ(page.samplesPerPixel, 1);
            // The label writer leaves the sample format tag unset, unlike the other two writers,
            // so Tag reports -1.
            EXPECT_EQ(page.sampleFormat, -1);
            for (int y = 0; y < height; ++y)
            {
                ASSERT_EQ(page.rows[y].size(), size_t(width * 2));
                for (int x = 0; x < width; ++x)
                {
                    uint16_t written;
                    // The row is a byte buffer, so the value is copied out rather than read
                    // through a cast pointer. libtiff has already put 16-bit samples in host byte
                    // order.
                    std::memcpy(&written, page.rows[y].data() + 2 * x, 2);
                    const uint16_t original = values[z][y][x];
                    const bool blanked =
                        std::find(c.blanked.begin(), c.blanked.end(), original) != c.blanked.end();
                    EXPECT_EQ(written, blanked ? 0 : original) << x << ", " << y << ", " << z;
                }
            }
        }
    }
    // The source is only read.
    EXPECT_EQ(source[1], 7);
}

TEST(TiffWriterKind, BigTiffFromFourGibibytesOn)
{
    using namespace TiffStackInternal;
    // The switch is at exactly 2^32 bytes: one byte less still gives a classic TIFF.
    EXPECT_FALSE(NeedsBigTiff(0));
    EXPECT_FALSE(NeedsBigTiff((uint64_t(1) << 32) - 1));
    EXPECT_TRUE(NeedsBigTiff(uint64_t(1) << 32));
    EXPECT_TRUE(NeedsBigTiff(uint64_t(1) << 40));

    struct Case
    {
        const char* name;
        int width, height, depth, bytesPerVoxel, componentBytes;
        std::vector<int> channels;
        bool subset;
        uint64_t amount;
    };
    // The products need 64-bit arithmetic, since 65536 * 65536 already wraps to 0 in 32 bits. With
    // subset set, only the listed channels count and rows are unpadded; otherwise a row counts
    // with its padding, as in 4 * 65536 * 16384 = 2^32 for rows of 3 bytes.
    const Case cases[] = {
        // A one-byte channel out of two: output rows of 1 byte, 65535 * 65537 = 2^32 - 1 bytes.
        {"subset just below", 1, 65535, 65537, 2, 1, {0}, true, (uint64_t(1) << 32) - 1},
        {"subset one byte more", 1, 65535, 65537, 2, 1, {0, 1}, true, 2 * ((uint64_t(1) << 32) - 1)},
        {"subset of 2^32", 1, 65536, 65536, 3, 1, {2}, true, uint64_t(1) << 32},
        // Whole voxels count the source's padded rows: 3 bytes of a row take 4.
        {"padded rows", 3, 65536, 16384, 1, 1, {0}, false, uint64_t(1) << 32},
        {"padded rows below", 3, 65535, 16384, 1, 1, {0}, false, (uint64_t(1) << 32) - 4 * 16384},
        {"wide 16-bit", 32768, 32768, 3, 2, 2, {0}, false, uint64_t(3) << 31},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // No voxel data is attached, because the amount follows from the shape alone. That lets
        // the test reach gigabyte sizes without allocating them.
        Stack stack;
        stack.width = c.width;
        stack.height = c.height;
        stack.depth = c.depth;
        stack.bytesPerVoxel = c.bytesPerVoxel;
        stack.componentBytes = c.componentBytes;
        stack.channels = c.channels;
        EXPECT_EQ(DataAmount(stack, c.subset), c.amount);
        EXPECT_EQ(NeedsBigTiff(DataAmount(stack, c.subset)), c.amount >= (uint64_t(1) << 32));
    }
}

TEST_F(TiffWriterTest, ForcedBigTiffReadsBack)
{
    using namespace TiffStackInternal;
    const Volume volume(6, 4, 3, 2);
    Stack stack;
    stack.data = volume.bytes.data();
    stack.width = volume.width;
    stack.height = volume.height;
    stack.depth = volume.depth;
    stack.bytesPerVoxel = 2;
    stack.componentBytes = 2;
    stack.channels = {0};
    stack.sampleFormat = 1;
    // The volume has only 144 bytes, so the size rule would never choose BigTIFF here and the
    // format is passed in directly. The second pass writes a classic file over the BigTIFF one.
    for (bool bigTiff : {true, false})
    {
        SCOPED_TRACE(bigTiff);
        const fs::path path = m_folder / "forced.tif";
        ASSERT_EQ(Write(stack, path.wstring(), bigTiff), k_tiffWritten);
        const TiffFile file = ReadTiff(path);
        ASSERT_TRUE(file.opened);
        EXPECT_EQ(file.bigTiff, bigTiff);
        // Rows of 6 voxels with 2 bytes each fill 12 bytes, already a multiple of 4, so the
        // comparison below covers whole source rows.
        ASSERT_EQ(file.pages.size(), 3u);
        for (int z = 0; z < 3; ++z)
            for (int y = 0; y < 4; ++y)
                EXPECT_EQ(std::memcmp(file.pages[z].rows[y].data(), volume.Voxel(0, y, z), 12), 0);
    }
}

TEST_F(TiffWriterTest, UnopenablePathReportsOne)
{
    const Volume volume(4, 4, 2, 1);
    const fs::path path = m_folder / "missing" / "stack.tif";
    testing::internal::CaptureStdout();
    EXPECT_EQ(WriteTiffStack(volume.bytes.data(), 4, 4, 2, 1, 1, 1, path.wstring()), k_tiffNotOpened);
    EXPECT_EQ(WriteTiffStackChannels(volume.bytes.data(), 4, 4, 2, 1, 1, 1, 1, path.wstring()), k_tiffNotOpened);
    // Width 2 with 16-bit labels gives the same 4-byte rows as the 4 one-byte voxels of the
    // volume, so the dimensions match the buffer.
    EXPECT_EQ(WriteTiffStack16(volume.bytes.data(), 2, 4, 2, nullptr, path.wstring()), k_tiffNotOpened);
    const std::string printed = testing::internal::GetCapturedStdout();
    const std::string line = "TIFFOpen Error: " + path.string() + "\n";
    // Each of the three writers prints the message once, with the path converted back to UTF-8.
    EXPECT_EQ(printed, line + line + line);
    // A missing parent folder is an error for the writers; they do not create it.
    EXPECT_FALSE(fs::exists(m_folder / "missing"));
    ExpectFolderHoldsOnly({});
}

TEST_F(TiffWriterTest, ArgumentsWithoutAnImageWriteNothing)
{
    // Four bytes per voxel make the channel cases below meaningful: 4 bytes cannot be split evenly
    // into 3 channels, and mask 0xF0 selects none of the 4 that exist.
    const Volume volume(4, 4, 2, 4);
    const std::wstring path = (m_folder / "none.tif").wstring();
    const uint8_t* data = volume.bytes.data();
    EXPECT_EQ(WriteTiffStack(nullptr, 4, 4, 2, 1, 1, 1, path), k_tiffNotOpened);
    EXPECT_EQ(WriteTiffStack(data, 0, 4, 2, 1, 1, 1, path), k_tiffNotOpened);
    EXPECT_EQ(WriteTiffStack(data, 4, -1, 2, 1, 1, 1, path), k_tiffNotOpened);
    EXPECT_EQ(WriteTiffStack(data, 4, 4, 0, 1, 1, 1, path), k_tiffNotOpened);
    EXPECT_EQ(WriteTiffStack(data, 4, 4, 2, 0, 1, 1, path), k_tiffNotOpened);
    EXPECT_EQ(WriteTiffStack(data, 4, 4, 2, 4, 0, 1, path), k_tiffNotOpened);
    EXPECT_EQ(WriteTiffStack(data, 4, 4, 2, 4, 3, 1, path), k_tiffNotOpened);
    EXPECT_EQ(WriteTiffStackChannels(data, 4, 4, 2, 4, 4, 1, 0x00, path), k_tiffNotOpened);
    EXPECT_EQ(WriteTiffStackChannels(data, 4, 4, 2, 4, 4, 1, 0xF0, path), k_tiffNotOpened);
    EXPECT_EQ(WriteTiffStack16(nullptr, 4, 4, 2, nullptr, path), k_tiffNotOpened);
    EXPECT_EQ(WriteTiffStack16(data, 4, 4, 2, nullptr, L""), k_tiffNotOpened);
    ExpectFolderHoldsOnly({});
}

// The name literal is split after \xA4 because a hex escape takes in all hex digits that follow
// it, and the c of "ck" is one.
TEST_F(TiffWriterTest, ReplacesAnExistingFileAndTakesWidePaths)
{
    // Paths are UTF-8 on disk whatever the process locale.
    const std::string name = "st\xC3\xA4""ck \xCE\xBCm.tif";
    const fs::path path = m_folder / name;
    // The temporary stream is closed at the end of this statement, so the old content is on disk
    // before the writer runs.
    std::ofstream(path) << "an older file that is longer than nothing";
    const Volume volume(3, 2, 2, 1);
    ASSERT_EQ(WriteTiffStack(volume.bytes.data(), 3, 2, 2, 1, 1, 1, Utf8ToWString(path.string())), k_tiffWritten);
    const TiffFile file = ReadTiff(path);
    ASSERT_EQ(file.pages.size(), 2u);
    EXPECT_EQ(std::memcmp(file.pages[1].rows[1].data(), volume.Voxel(0, 1, 1), 3), 0);
    ExpectFolderHoldsOnly({name});
}

// Must run in a child process, since it lowers the limit for the whole process and then exits. The
// writer's result becomes the exit code, which is how the parent gets to see it.
[[noreturn]] void WriteWithFileSizeLimit(const Volume& volume, const fs::path& path, rlim_t bytes)
{
    // By default SIGXFSZ kills the process at the first write past the limit. Ignored, it lets the
    // write return an error that the writer can report.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit;
    limit.rlim_cur = limit.rlim_max = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
    std::exit(WriteTiffStack(volume.bytes.data(), volume.width, volume.height, volume.depth, volume.bytesPerVoxel, 1,
                             1, path.wstring()));
}

// A disk that fills up while the pages are written: the file-size limit makes every write past it fail
// (EFBIG), in a child process so that the limit ends with it.
TEST_F(TiffWriterTest, FailedWriteIsReportedAndKeepsTheOldFile)
{
    const fs::path path = m_folder / "full.tif";
    const std::string old = "the previous export";
    std::ofstream(path) << old;
    // The pixels take 256 * 2 * 64 * 8 = 262144 bytes, 16 times the limit of 16384, and even the
    // first page of 32768 bytes does not fit.
    const Volume volume(256, 64, 8, 2);
    EXPECT_EXIT(WriteWithFileSizeLimit(volume, path, 16384), testing::ExitedWithCode(k_tiffWriteFailed), "");
    std::ifstream in(path);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, old);
    ExpectFolderHoldsOnly({"full.tif"});
}
}
