// PNG encoding of rasters (decoded back with stb_image), resizing and the file writer.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <stb_image.h>
#include <tiffio.h>

#include "../ProjectFileIO/ProjectTestSupport.h"
#include "Capture/SaveImage.h"
#include "Framework/TaskManager/TaskManager.h"

namespace
{
namespace fs = boost::filesystem;

// Holds one decoded PNG with its rows packed tightly, top row first: width * channels bytes a row,
// or twice that when sixteen is set. If the header can't be parsed, bytes stays empty.
struct Decoded
{
    int width = 0, height = 0, channels = 0;
    bool sixteen = false;
    std::vector<uint8_t> bytes; // 16-bit samples as host-order uint16
};

// Asks stb_image for the bit depth first, because 8-bit and 16-bit samples come from different
// loaders. The wrong one would convert the samples and hide what the encoder really wrote.
Decoded Decode(const std::vector<uint8_t>& png)
{
    Decoded d;
    const auto* data = png.data();
    const int length = static_cast<int>(png.size());
    d.sixteen = stbi_is_16_bit_from_memory(data, length);
    if (!stbi_info_from_memory(data, length, &d.width, &d.height, &d.channels))
        return d;
    // Counts samples, not bytes. A 5 x 3 picture with two channels has 30 samples, so the 16-bit
    // branch copies 60 bytes and the 8-bit branch 30.
    const size_t count = size_t(d.width) * size_t(d.height) * size_t(d.channels);
    if (d.sixteen)
    {
        // The final 0 asks for the channels as stored in the file, so a wrong channel count isn't
        // converted away. The buffer belongs to stb_image and has to go back through
        // stbi_image_free.
        std::unique_ptr<stbi_us, void (*)(void*)> p(stbi_load_16_from_memory(data, length, &d.width, &d.height,
                                                                             &d.channels, 0),
                                                    stbi_image_free);
        d.bytes.assign(reinterpret_cast<uint8_t*>(p.get()), reinterpret_cast<uint8_t*>(p.get()) + count * 2);
    }
    else
    {
        std::unique_ptr<stbi_uc, void (*)(void*)> p(stbi_load_from_memory(data, length, &d.width, &d.height,
                                                                         &d.channels, 0),
                                                    stbi_image_free);
        d.bytes.assign(p.get(), p.get() + count);
    }
    return d;
}

// Encodes a small block of each listed type with Raster2PNG and decodes it in memory, then checks
// size, channel count, bit depth and the bytes of the rows.
TEST(SaveImageTest, PngLayoutFollowsTheRasterType)
{
    struct Case
    {
        Raster::DataType type;
        int channels;
        bool sixteen;
    };
    const Case cases[] = {
        {Raster::R8, 1, false},   {Raster::R16, 1, true}, {Raster::RG8, 2, false}, {Raster::RG16, 2, true},
        {Raster::RGB8, 3, false}, {Raster::RGBA8, 4, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(int(c.type));
        // An odd width makes the raster's rows padded.
        Raster r = ProjectTestSupport::MakeBlock(c.type, glm::ivec3(5, 3, 1), 11);
        const Decoded d = Decode(Raster2PNG(r));
        // The size checks are fatal because the row loop below indexes the decoded bytes on the
        // assumption of a 5 x 3 picture.
        ASSERT_EQ(d.width, 5);
        ASSERT_EQ(d.height, 3);
        EXPECT_EQ(d.channels, c.channels);
        EXPECT_EQ(d.sixteen, c.sixteen);
        // Length of the pixels alone, such as 15 bytes for RGB8. Raster rows can be longer because
        // of padding, so each raster row is fetched with GetScanLinePtr, while the decoded rows
        // lie at multiples of this length.
        const size_t row = size_t(5) * r.GetBytesPerVoxel();
        for (int y = 0; y < 3; ++y)
        {
            // The picture's first row is the raster's last; 16-bit samples keep their values (the decoder gives
            // them in host order, as the raster holds them).
            std::vector<uint8_t> expected(r.GetScanLinePtr(2 - y, 0), r.GetScanLinePtr(2 - y, 0) + row);
            EXPECT_EQ(std::memcmp(d.bytes.data() + row * size_t(y), expected.data(), row), 0) << y;
        }
    }
    // Any other type is written as 8-bit grey.
    EXPECT_EQ(Decode(Raster2PNG(Raster::ConstructEmpty(Raster::RF, glm::ivec3(4, 4, 1)))).channels, 1);
}

// Uses a second decoder besides stb_image, so a byte-order mistake that the encoder and one reader
// happened to share would still show up.
TEST(SaveImageTest, SixteenBitPngsReadRightElsewhere)
{
    // Values that show a byte swap (3 would read 768), written by the file writer and read back by PIL.
    ProjectTestSupport::ScratchFolder folder;
    Raster grey = Raster::ConstructEmpty(Raster::R16, glm::ivec3(3, 2, 1));
    Raster pair = Raster::ConstructEmpty(Raster::RG16, glm::ivec3(2, 1, 1));
    // Most of these change when their bytes are swapped: 256 would read 1, and 4660 (0x1234) would
    // read 13330 (0x3412). 65535 reads the same either way and covers the top of the range.
    const uint16_t greyValues[2][3] = {{3, 256, 65535}, {1, 4660, 40000}}; // raster rows, bottom first
    // Copied row by row, 6 bytes at a time, since the raster's rows need not follow each other
    // without a gap.
    for (int y = 0; y < 2; ++y)
        std::memcpy(grey.GetScanLinePtr(y, 0), greyValues[y], sizeof(greyValues[y]));
    // Two pixels of two samples: (3, 770) and (65280, 1).
    const uint16_t pairValues[4] = {3, 770, 65280, 1};
    std::memcpy(pair.GetScanLinePtr(0, 0), pairValues, sizeof(pairValues));
    const fs::path greyPath = folder.Path() / "grey.png";
    const fs::path pairPath = folder.Path() / "pair.png";
    // With false as the last argument the file is complete when the call returns, which the Python
    // run below relies on.
    WritePngFile(grey, greyPath.string(), QV::Location::WorkingDir, false);
    WritePngFile(pair, pairPath.string(), QV::Location::WorkingDir, false);

    const fs::path script = folder.Path() / "read.py";
    std::FILE* file = std::fopen(script.string().c_str(), "w");
    ASSERT_NE(file, nullptr);
    // The expected grey list starts with 1, 4660, 40000 because PIL counts rows from the top and
    // the raster from the bottom. For the pair, the four bytes before IDAT give the chunk's
    // length, and the inflated data is one filter byte plus 8 sample bytes. The first pixel has no
    // left neighbour, so its 4 bytes need no unfiltering; with no row above, the Up filter adds
    // nothing and Paeth comes down to the left byte.
    std::fputs("import sys, struct, zlib\n"
               "from PIL import Image\n"
               "grey = Image.open(sys.argv[1])\n"
               "assert grey.mode in ('I;16', 'I;16B', 'I'), grey.mode\n"
               "assert [grey.getpixel((x, y)) for y in range(2) for x in range(3)] == [1, 4660, 40000, 3, 256, 65535], "
               "[grey.getpixel((x, y)) for y in range(2) for x in range(3)]\n"
               // PIL widens grey-and-alpha 16-bit pictures to 8 bits: the samples are checked in the file itself.
               "data = open(sys.argv[2], 'rb').read()\n"
               "at = data.index(b'IDAT')\n"
               "size = struct.unpack('>I', data[at - 4:at])[0]\n"
               "raw = zlib.decompress(data[at + 4:at + 4 + size])\n"
               "row = bytearray(raw[1:9])\n"
               "for i in range(4, 8):\n"  // one row: every filter adds the byte to the left (or half of it)
               "    row[i] = (row[i] + (row[i - 4] // 2 if raw[0] == 3 else row[i - 4] if raw[0] in (1, 4) else 0)) & 255\n"
               "assert struct.unpack('>4H', bytes(row)) == (3, 770, 65280, 1), (raw[0], bytes(row))\n",
               file);
    // Closing flushes the script to disk; the interpreter started next could otherwise read an
    // incomplete file.
    std::fclose(file);
    // A failed assert in the script makes Python exit with a non-zero status, so 0 means both
    // pictures matched. The test also fails where this interpreter or PIL is not installed.
    EXPECT_EQ(std::system(("/usr/bin/python3 '" + script.string() + "' '" + greyPath.string() + "' '" +
                           pairPath.string() + "'")
                              .c_str()),
              0);
}

// Covers both outcomes of Resize: an RGB8 picture is resampled, while the R16 one here comes back
// with the new size and its type but zero samples.
TEST(SaveImageTest, ResizeKeepsTypeAndResamplesEightBitImages)
{
    // One flat colour, because averaging equal pixels gives the same pixel again. The result can
    // then be compared exactly, whatever weights the filter uses.
    Raster flat = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(10, 6, 1));
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 10; ++x)
            std::memcpy(flat.GetScanLinePtr(y, 0) + 3 * x, "\x10\x80\xf0", 3);
    Raster small = Resize(flat, glm::ivec2(3, 2));
    EXPECT_EQ(small.GetDataType(), Raster::RGB8);
    EXPECT_EQ(small.GetSize(), glm::ivec3(3, 2, 1));
    for (int y = 0; y < 2; ++y)
        EXPECT_EQ(std::memcmp(small.GetScanLinePtr(y, 0), "\x10\x80\xf0\x10\x80\xf0\x10\x80\xf0", 9), 0);

    // The checked row length is 4 pixels of 2 bytes, hence the 8 bytes a row in the loop below.
    Raster other = Resize(ProjectTestSupport::MakeBlock(Raster::R16, glm::ivec3(8, 8, 1), 2), glm::ivec2(4, 4));
    EXPECT_EQ(other.GetDataType(), Raster::R16);
    EXPECT_EQ(other.GetSize(), glm::ivec3(4, 4, 1));
    for (int y = 0; y < 4; ++y)
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(other.GetScanLinePtr(y, 0)[i], 0);
}

// Compares the direct and the deferred write of one raster with the in-memory encoding. File sizes
// are compared, not contents.
TEST(SaveImageTest, WritePngFileNowAndLater)
{
    ProjectTestSupport::ScratchFolder folder;
    const Raster r = ProjectTestSupport::MakeBlock(Raster::RGBA8, glm::ivec3(7, 4, 1), 5);
    const std::vector<uint8_t> expected = Raster2PNG(r);
    const fs::path now = folder.Path() / "now.png";
    const fs::path later = folder.Path() / "later.png";
    WritePngFile(r, now.string(), QV::Location::WorkingDir, false);
    EXPECT_EQ(fs::file_size(now), expected.size());
    // With true the write is left to the task manager, so the file may not exist until WaitAll has
    // returned. Checking before that would be a race.
    WritePngFile(r, later.string(), QV::Location::WorkingDir, true);
    TaskManager::GetInstance()->WaitAll();
    // Fatal, because fs::file_size throws when the file is missing.
    ASSERT_TRUE(fs::exists(later));
    EXPECT_EQ(fs::file_size(later), expected.size());
    // A folder that does not exist: nothing is written, nothing is thrown.
    WritePngFile(r, (folder.Path() / "no" / "x.png").string(), QV::Location::WorkingDir, false);
    // The missing parent folder must not be created as a side effect either.
    EXPECT_FALSE(fs::exists(folder.Path() / "no"));
}

// Checks the row order of Raster2JPEG by brightness with tolerances, since JPEG is lossy and exact
// bytes can't be expected.
TEST(SaveImageTest, JpegRowsComeOutBottomUp)
{
    // Raster row 0 (the picture's bottom) dark blue, row 1 (its top) light yellow.
    for (Raster::DataType type : {Raster::RGB8, Raster::RGBA8})
    {
        SCOPED_TRACE(int(type));
        const int bytes = int(Raster::GetBytesPerVoxel(type));
        Raster r = Raster::ConstructEmpty(type, glm::ivec3(4, 2, 1));
        for (int x = 0; x < 4; ++x)
        {
            // The literals have four bytes, but only as many as the voxel holds are copied: RGB8
            // leaves out the trailing 0xff, RGBA8 takes it as alpha.
            std::memcpy(r.GetScanLinePtr(0, 0) + bytes * x, "\x10\x20\xd0\xff", size_t(bytes));
            std::memcpy(r.GetScanLinePtr(1, 0) + bytes * x, "\xf0\xe0\x30\xff", size_t(bytes));
        }
        const std::vector<uint8_t> jpeg = Raster2JPEG(r, 95);
        ASSERT_GT(jpeg.size(), 2u);
        // FF D8 is the start-of-image marker that opens a JPEG stream.
        EXPECT_EQ(jpeg[0], 0xff);
        EXPECT_EQ(jpeg[1], 0xd8);
        int w = 0, h = 0, n = 0;
        // Asks for 3 channels whatever the file holds, which fixes a decoded row at 4 * 3 = 12
        // bytes, the step used in luma.
        std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
            stbi_load_from_memory(jpeg.data(), int(jpeg.size()), &w, &h, &n, 3), stbi_image_free);
        ASSERT_TRUE(pixels);
        ASSERT_EQ(w, 4);
        ASSERT_EQ(h, 2);
        // The first scanline is raster row 1 (bright), the second raster row 0 (dark). Both rows share their
        // subsampled colour, so brightness tells them apart.
        auto luma = [&](int row) {
            const stbi_uc* p = pixels.get() + 12 * row;
            // The unencoded colours give about 209 for the light row and 47 for the dark one, so
            // the limits of 180 and 70 leave room for compression loss and still catch swapped
            // rows.
            return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
        };
        EXPECT_GT(luma(0), 180.0);
        EXPECT_LT(luma(1), 70.0);
    }
    // Other types would be read past their rows: refused.
    EXPECT_TRUE(Raster2JPEG(Raster::ConstructEmpty(Raster::R8, glm::ivec3(4, 2, 1)), 90).empty());
    // A raster without a buffer gives an empty result as well.
    EXPECT_TRUE(Raster2JPEG(Raster(), 90).empty());
}

// WriteJpegFile takes no flag for a direct write, so the test has to wait for the tasks before it
// looks for the file. The size must match an in-memory encoding made with the same last argument,
// 80.
TEST(SaveImageTest, WriteJpegFileWritesOnAWorker)
{
    ProjectTestSupport::ScratchFolder folder;
    const Raster r = ProjectTestSupport::MakeBlock(Raster::RGB8, glm::ivec3(9, 5, 1), 3);
    const fs::path path = folder.Path() / "shot.jpg";
    WriteJpegFile(r, path.string(), QV::Location::WorkingDir, 80);
    TaskManager::GetInstance()->WaitAll();
    ASSERT_TRUE(fs::exists(path));
    EXPECT_EQ(fs::file_size(path), Raster2JPEG(r, 80).size());
}

// One directory of a TIFF file. A tag the file doesn't carry leaves its field at zero, because
// TIFFGetField then writes nothing.
struct TiffPage
{
    uint32_t width = 0, height = 0, rowsPerStrip = 0;
    // TIFFGetField stores through untyped variadic pointers, so these widths must match libtiff's
    // own: 16 bits for these tags, 32 for the sizes above. The compiler can't catch a mismatch.
    uint16_t bits = 0, samples = 0, compression = 0, photometric = 0, planar = 0, orientation = 0, format = 0;
    bool hasFormat = false;
    std::vector<uint8_t> rows; // every row of the page, unpadded
};

// Reads the pages in file order. A file that can't be opened gives an empty list, which the
// callers notice through their page count checks.
std::vector<TiffPage> ReadTiff(const fs::path& path)
{
    std::vector<TiffPage> pages;
    TIFF* tif = TIFFOpen(path.string().c_str(), "r");
    if (!tif)
        return pages;
    // TIFFOpen has already loaded the first directory, so the body runs once before
    // TIFFReadDirectory moves on; that call returns 0 after the last page.
    do
    {
        TiffPage p;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &p.width);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &p.height);
        TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &p.rowsPerStrip);
        TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &p.bits);
        TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &p.samples);
        TIFFGetField(tif, TIFFTAG_COMPRESSION, &p.compression);
        TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &p.photometric);
        TIFFGetField(tif, TIFFTAG_PLANARCONFIG, &p.planar);
        TIFFGetField(tif, TIFFTAG_ORIENTATION, &p.orientation);
        // The return value tells whether the tag is really in the file, since TIFFGetField does
        // not fill in defaults.
        p.hasFormat = TIFFGetField(tif, TIFFTAG_SAMPLEFORMAT, &p.format) == 1;
        const tmsize_t line = TIFFScanlineSize(tif);
        p.rows.resize(size_t(line) * p.height);
        for (uint32_t y = 0; y < p.height; ++y)
            TIFFReadScanline(tif, p.rows.data() + size_t(line) * y, y);
        pages.push_back(std::move(p));
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return pages;
}

// Writes two-plane rasters through both forms of WriteTiffFile, with and without a channel list,
// and checks the tags and samples of the page made from each plane.
TEST(SaveImageTest, TiffPagesCarryTheTagsOfTheirRaster)
{
    ProjectTestSupport::ScratchFolder folder;
    struct Case
    {
        const char* name;
        Raster::DataType type;
        int channelCount;
        std::vector<int> channels; // empty: the channel-count form
        uint16_t bits, samples, format;
    };
    // The last three numbers are the expected bits per sample, samples per pixel and sample
    // format, where 1 is unsigned integer and 3 is floating point. The redBlue case lists two of
    // three channels and so expects 2 samples.
    const Case cases[] = {
        {"grey8", Raster::R8, 1, {}, 8, 1, 1},
        {"rgb8", Raster::RGB8, 3, {}, 8, 3, 1},
        {"redBlue", Raster::RGB8, 3, {0, 2}, 8, 2, 1},
        {"rgba16", Raster::RGBA16, 4, {}, 16, 4, 1},
        {"halfFloat", Raster::RGBAHF, 4, {}, 16, 4, 3},
        {"float", Raster::RF, 1, {}, 32, 1, 3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Raster r = ProjectTestSupport::MakeBlock(c.type, glm::ivec3(5, 3, 2), 7);
        const fs::path path = folder.Path() / (std::string(c.name) + ".tif");
        if (c.channels.empty())
            WriteTiffFile(r, c.channelCount, path.string(), false);
        else
            WriteTiffFile(r, c.channelCount, c.channels, path.string(), false);
        const std::vector<TiffPage> pages = ReadTiff(path);
        ASSERT_EQ(pages.size(), 2u);
        for (size_t z = 0; z < pages.size(); ++z)
        {
            const TiffPage& p = pages[z];
            EXPECT_EQ(p.width, 5u);
            EXPECT_EQ(p.height, 3u);
            EXPECT_EQ(p.bits, c.bits);
            EXPECT_EQ(p.samples, c.samples);
            // In TIFF terms the next four values mean no compression, zero shown as black (for the
            // colour cases too), samples interleaved by pixel, and first row at the top left.
            EXPECT_EQ(p.compression, 1);
            EXPECT_EQ(p.photometric, 1);
            EXPECT_EQ(p.planar, 1);
            EXPECT_EQ(p.orientation, 1);
            EXPECT_TRUE(p.hasFormat);
            EXPECT_EQ(p.format, c.format);
            // At least as many rows a strip as the page has, so the whole page lies in one strip.
            EXPECT_GE(p.rowsPerStrip, 3u);
            // Rows in memory order; a channel list keeps the listed channels of each pixel.
            const size_t voxel = r.GetBytesPerVoxel(), sample = voxel / size_t(c.channelCount);
            std::vector<uint8_t> expected;
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < 5; ++x)
                {
                    const uint8_t* v = r.GetScanLinePtr(y, int(z)) + voxel * size_t(x);
                    for (int ch = 0; ch < c.channelCount; ++ch)
                        if (c.channels.empty() || std::find(c.channels.begin(), c.channels.end(), ch) != c.channels.end())
                            expected.insert(expected.end(), v + sample * size_t(ch), v + sample * size_t(ch + 1));
                }
            // Plane z must be page z, with raster row 0 first; unlike the PNG and JPEG writers,
            // this one doesn't flip the rows. Comparing whole vectors checks the length too.
            EXPECT_EQ(p.rows, expected) << "page " << z;
        }
    }
}

TEST(SaveImageTest, TiffLabelsLeaveOutExcludedValues)
{
    ProjectTestSupport::ScratchFolder folder;
    Raster r = Raster::ConstructEmpty(Raster::R16, glm::ivec3(4, 1, 1));
    const uint16_t values[4] = {0, 5, 6, 5};
    std::memcpy(r.GetScanLinePtr(0, 0), values, sizeof(values));
    // One bit for each 16-bit label: 8192 * 8 = 65536. Label v sits in byte v / 8 at bit v % 8, so
    // label 5 is bit 5 of byte 0.
    auto exclusion = std::make_unique<std::vector<uint8_t>>(8192, 0);
    (*exclusion)[0] = 1u << 5 | 1u << 0; // 5 and 0 (0 is never excluded)
    const fs::path path = folder.Path() / "labels.tif";
    WriteTiffFileWithExclusion(r, exclusion->data(), path.string(), true);
    exclusion.reset(); // the asynchronous write keeps its own copy of the set
    // The set is released before this wait on purpose: a deferred write still reading the caller's
    // memory would then be using a freed buffer.
    TaskManager::GetInstance()->WaitAll();
    const std::vector<TiffPage> pages = ReadTiff(path);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].bits, 16);
    EXPECT_EQ(pages[0].samples, 1);
    uint16_t written[4] = {};
    // Fatal, so that the copy below never reads past a shorter page.
    ASSERT_EQ(pages[0].rows.size(), sizeof(written));
    std::memcpy(written, pages[0].rows.data(), sizeof(written));
    // The row 0, 5, 6, 5 becomes 0, 0, 6, 0: excluded labels turn into background, and label 6,
    // whose bit is clear, stays.
    EXPECT_EQ(written[0], 0);
    EXPECT_EQ(written[1], 0);
    EXPECT_EQ(written[2], 6);
    EXPECT_EQ(written[3], 0);
    // The raster itself is untouched.
    EXPECT_EQ(std::memcmp(r.GetScanLinePtr(0, 0), values, sizeof(values)), 0);
}

// Goes from a page count well above the other tests' to input that must be refused without leaving
// a file behind.
TEST(SaveImageTest, TiffOfManyPlanesAndOfNothing)
{
    ProjectTestSupport::ScratchFolder folder;
    const fs::path many = folder.Path() / "many.tif";
    WriteTiffFile(ProjectTestSupport::MakeBlock(Raster::R8, glm::ivec3(3, 2, 100), 1), 1, many.string(), false);
    EXPECT_EQ(ReadTiff(many).size(), 100u);
    struct Refused
    {
        const char* name;
        Raster raster;
        int channelCount;
    };
    // A channel count has to split the voxel into whole samples: 0 can't divide anything, and 2
    // doesn't divide the 3 bytes of an RGB8 voxel.
    const Refused refused[] = {
        {"noBuffer", Raster(), 1},
        {"zeroChannels", ProjectTestSupport::MakeBlock(Raster::RGB8, glm::ivec3(2, 2, 1), 1), 0},
        {"channelsDoNotDivide", ProjectTestSupport::MakeBlock(Raster::RGB8, glm::ivec3(2, 2, 1), 1), 2},
    };
    for (const Refused& c : refused)
    {
        const fs::path path = folder.Path() / (std::string(c.name) + ".tif");
        WriteTiffFile(c.raster, c.channelCount, path.string(), false);
        // The refusal has to come before the file is opened for writing or be cleaned up
        // afterwards, as even an empty file fails here.
        EXPECT_FALSE(fs::exists(path)) << c.name;
    }
    // The exclusion form must also accept a raster without a buffer, here together with a null
    // set, and write nothing.
    WriteTiffFileWithExclusion(Raster(), nullptr, (folder.Path() / "none.tif").string(), false);
    EXPECT_FALSE(fs::exists(folder.Path() / "none.tif"));
}

} // namespace
