/*
 * Writes small PNG files with libpng from a formula and checks that the PNG reader gives back the
 * same numbers. PNGImage holds both sides of the comparison: WritePNG stores its samples, and the
 * expectation built by ExpectedSequence asks it what the reader should deliver for them. The two
 * meet through the seed, since WriteSequence gives plane z the seed z and the expectation uses the
 * z of the voxel as the seed. Further tests damage or mix such files, read planes from several
 * threads and open files through the registry. Files live in a scratch folder made by each test.
 */
#include <gtest/gtest.h>

#include <png.h>
#include <zlib.h>

#include <array>
#include <csetjmp>
#include <functional>
#include <thread>

#include "Volumes/ReaderConformance.h"
#include "Import/Readers/PNG/ImageSequenceTestSupport.h"
#include "Import/Readers/PNG/PNGFormat.h"
#include "Import/Readers/PNG/PNGReader.h"
#include "Import/Readers/ReaderRegistry.h"

using namespace ImageSequenceTest;

namespace
{
// [SECTION] Test files written with libpng

// A PNG image whose stored samples are a function of (x, y, channel) and the seed.
struct PNGImage
{
    uint32_t width = 13;
    uint32_t height = 6;
    int bitDepth = 8;
    int colourType = PNG_COLOR_TYPE_GRAY;
    bool interlaced = false;
    // Palette images: this many entries (2^bitDepth when 0); the samples still use every index.
    int paletteEntries = 0;
    bool transparency = false;
    // With transparency: the tRNS chunk's entries (all the palette's when 0); the others are opaque.
    int transparentEntries = 0;
    int seed = 0;

    int FileChannels() const
    {
        switch (colourType)
        {
        case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
        case PNG_COLOR_TYPE_RGB: return 3;
        case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
        default: return 1;
        }
    }
    unsigned Sample(uint32_t x, uint32_t y, int c) const
    {
        // The weights make neighbours in x, y, channel and plane differ, so a swapped axis or a
        // wrong plane shows up as a wrong value.
        const unsigned n = x * 7 + y * 13 + unsigned(c) * 41 + unsigned(seed) * 29;
        // The two bytes of a 16-bit sample differ, so reading them in the wrong order is noticed.
        // For x = 1 and zero elsewhere, n is 7 and the sample 7 * 257 + 3 = 1802, which is the
        // bytes 7 and 10.
        if (bitDepth == 16)
            return (n * 257 + 3) & 0xffff;
        return n & ((1u << bitDepth) - 1);
    }
    std::array<uint8_t, 3> PaletteEntry(unsigned i) const
    {
        // Each colour follows another rule, so exchanged channels are noticed, and the blue one
        // takes in the seed, so the same index differs from plane to plane. The casts wrap: entry
        // 200 has red 601 - 512 = 89.
        return {uint8_t(i * 3 + 1), uint8_t(255 - i), uint8_t(i * 11 + unsigned(seed))};
    }
    int Entries() const { return paletteEntries > 0 ? paletteEntries : 1 << bitDepth; }
    int AlphaEntries() const { return transparentEntries > 0 ? transparentEntries : Entries(); }
    // The product wraps at 256: entry 51 has alpha 255 and entry 52 has 4. Entries past the table
    // are 255, as a reader must assume when the tRNS chunk is shorter than the palette.
    uint8_t PaletteAlpha(unsigned i) const { return i < unsigned(AlphaEntries()) ? uint8_t(i * 5) : 255; }
    // Palette images deliver RGB, and RGBA when the file gives the palette's transparency.
    int DeliveredChannels() const
    {
        return colourType == PNG_COLOR_TYPE_PALETTE ? (transparency ? 4 : 3) : FileChannels();
    }

    // What the reader delivers for pixel (x, y), channel c.
    double Delivered(uint32_t x, uint32_t y, int c) const
    {
        if (colourType == PNG_COLOR_TYPE_PALETTE)
        {
            const unsigned index = Sample(x, y, 0);
            // An index without a palette entry gives 0 in every channel, alpha included. With 200
            // entries this happens only in plane 2 of a three-plane sequence, at the end of the
            // last row: x = 11 gives 77 + 65 + 58 = 200 and x = 12 gives 207.
            if (index >= unsigned(Entries()))
                return 0;
            return c == 3 ? PaletteAlpha(index) : PaletteEntry(index)[size_t(c)];
        }
        // Grey of fewer than 8 bits is stretched to the full 8-bit range. The factor is a whole
        // number at each depth, 255, 85 and 17 for 1, 2 and 4 bits, so nothing is rounded: the
        // 2-bit sample 2 becomes 170.
        if (bitDepth < 8)
            return Sample(x, y, c) * (255 / ((1u << bitDepth) - 1));
        return Sample(x, y, c);
    }
};

// Returns void because ASSERT_NE leaves the function with a plain return. A failure here is
// recorded, but the calling test goes on.
void WritePNG(const std::string& path, const PNGImage& image)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // The image rows, made before the jump point so that no jump skips their destruction.
    const int channels = image.FileChannels();
    // Rounds the bits of a row up to whole bytes: 13 one-bit pixels take (13 + 7) / 8 = 2 bytes,
    // and 13 RGB pixels of 16 bits take 78.
    const size_t rowBytes = (size_t(image.width) * channels * image.bitDepth + 7) / 8;
    std::vector<std::vector<png_byte>> rows(image.height, std::vector<png_byte>(rowBytes, 0));
    for (uint32_t y = 0; y < image.height; ++y)
        for (uint32_t x = 0; x < image.width; ++x)
            for (int c = 0; c < channels; ++c)
            {
                const unsigned s = image.Sample(x, y, c);
                // Counts samples, not bytes, from the start of the row. Below 8 bits the samples
                // are packed from the high bits down: at depth 2, sample 5 goes into byte 10 / 8 =
                // 1, shifted left by 8 - 2 - 2 = 4. They are joined with OR, which is why the rows
                // start as zeros.
                const size_t i = size_t(x) * channels + size_t(c);
                if (image.bitDepth == 16)
                {
                    // PNG stores 16-bit samples with the high byte first, whatever the byte order
                    // of the machine.
                    rows[y][2 * i] = png_byte(s >> 8);
                    rows[y][2 * i + 1] = png_byte(s);
                }
                else if (image.bitDepth == 8)
                    rows[y][i] = png_byte(s);
                else
                    rows[y][i * image.bitDepth / 8] |= png_byte(s << (8 - image.bitDepth - i * image.bitDepth % 8));
            }
    // libpng takes an array of row pointers. They point into the vectors above, which therefore
    // have to stay unchanged until the image is written.
    std::vector<png_bytep> pointers;
    for (auto& row : rows)
        pointers.push_back(row.data());
    std::vector<png_color> palette;
    std::vector<png_byte> alpha;
    for (int i = 0; i < image.Entries(); ++i)
    {
        const auto entry = image.PaletteEntry(unsigned(i));
        palette.push_back({entry[0], entry[1], entry[2]});
        // Stops after AlphaEntries() values, so the tRNS chunk can be shorter than the palette.
        if (i < image.AlphaEntries())
            alpha.push_back(image.PaletteAlpha(unsigned(i)));
    }

    // With no error handler given, libpng reports an error by jumping back to this point. The
    // branch then frees the libpng structures and closes the file, since the lines at the end of
    // the function are not reached.
    if (setjmp(png_jmpbuf(png)))
    {
        ADD_FAILURE() << "libpng could not write " << path;
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, image.width, image.height, image.bitDepth, image.colourType,
                 image.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (image.colourType == PNG_COLOR_TYPE_PALETTE)
    {
        // Short palettes come with samples that point past their last entry on purpose, so
        // libpng's check of the indices is turned off for them.
        png_set_check_for_invalid_index(png, 0);
        png_set_PLTE(png, info, palette.data(), int(palette.size()));
        if (image.transparency)
            png_set_tRNS(png, info, alpha.data(), int(alpha.size()), nullptr);
    }
    // Writes the header chunks, so the palette and its transparency have to be set before this
    // call.
    png_write_info(png, info);
    // Takes complete rows for interlaced images too: libpng splits them into the Adam7 passes
    // itself.
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

// Three files, planes 0 to 2, each with its own seed.
std::vector<std::string> WriteSequence(const TempFolder& folder, PNGImage image, int count = 3)
{
    std::vector<std::string> paths;
    for (int z = 0; z < count; ++z)
    {
        // Replaces any seed the caller set. The image is a copy, so the caller's own stays as it
        // was.
        image.seed = z;
        paths.push_back(folder / ("plane_" + std::to_string(z) + ".png"));
        WritePNG(paths.back(), image);
    }
    return paths;
}

ReaderConformance::Expected ExpectedSequence(const PNGImage& image, int planes)
{
    ReaderConformance::Expected expected;
    expected.size = glm::ivec3(int(image.width), int(image.height), planes);
    expected.dataType = image.bitDepth == 16 ? ProjectIO::UINT16 : ProjectIO::UINT8;
    expected.channels = ProjectIO::Channels(image.DeliveredChannels());
    // Holds the image by value, so the expectation stays usable after the caller changes its
    // image. The frame is ignored, because a PNG sequence has only one.
    expected.reference = [image](int, glm::ivec3 v, int c) {
        PNGImage plane = image;
        plane.seed = v.z;
        return plane.Delivered(uint32_t(v.x), uint32_t(v.y), c);
    };
    return expected;
}

// Sets the big-endian width and height of the header chunk and mends its checksum.
void PatchSize(std::vector<unsigned char>& file, uint32_t width, uint32_t height)
{
    // The signature takes 8 bytes, and the length and type of the header chunk 4 each, so the
    // width starts at byte 16 and the height at 20. The width 1000000 becomes the bytes 00 0F 42
    // 40.
    for (int i = 0; i < 4; ++i)
    {
        file[16 + size_t(i)] = (unsigned char)(width >> (24 - 8 * i));
        file[20 + size_t(i)] = (unsigned char)(height >> (24 - 8 * i));
    }
    // The checksum covers the 4 bytes of the chunk type and the 13 bytes of header data, and
    // follows them at byte 29. Were it left alone, the file would be refused for a bad checksum
    // and the test would say nothing about the size.
    const uLong crc = crc32(0, file.data() + 12, 17);
    for (int i = 0; i < 4; ++i)
        file[29 + size_t(i)] = (unsigned char)(crc >> (24 - 8 * i));
}

// [SECTION] Pixel formats

struct FormatCase
{
    // Becomes the last part of the test's name, so it has to be unique and may hold only letters,
    // digits and underscores.
    const char* name;
    int colourType;
    int bitDepth;
    bool interlaced = false;
    bool transparency = false;
    int paletteEntries = 0;
    int transparentEntries = 0;
};

// The values follow the field order of FormatCase, and fields left out keep their defaults. The
// ending "false, true, 0, 5" means not interlaced, transparent, a full palette and five alpha
// entries: 0, 5, 10, 15 and 20.
const FormatCase k_formats[] = {
    {"grey1", PNG_COLOR_TYPE_GRAY, 1},
    {"grey2", PNG_COLOR_TYPE_GRAY, 2},
    {"grey4", PNG_COLOR_TYPE_GRAY, 4},
    {"grey8", PNG_COLOR_TYPE_GRAY, 8},
    {"grey16", PNG_COLOR_TYPE_GRAY, 16},
    {"greyAlpha8", PNG_COLOR_TYPE_GRAY_ALPHA, 8},
    {"greyAlpha16", PNG_COLOR_TYPE_GRAY_ALPHA, 16},
    {"rgb8", PNG_COLOR_TYPE_RGB, 8},
    {"rgb16", PNG_COLOR_TYPE_RGB, 16},
    {"rgba8", PNG_COLOR_TYPE_RGB_ALPHA, 8},
    {"rgba16", PNG_COLOR_TYPE_RGB_ALPHA, 16},
    {"palette1", PNG_COLOR_TYPE_PALETTE, 1},
    {"palette2", PNG_COLOR_TYPE_PALETTE, 2},
    {"palette4", PNG_COLOR_TYPE_PALETTE, 4},
    {"palette8Transparent", PNG_COLOR_TYPE_PALETTE, 8, false, true},
    // The entries past the transparency table's end are opaque.
    {"palette4PartlyTransparent", PNG_COLOR_TYPE_PALETTE, 4, false, true, 0, 5},
    // Indices past the palette's end read as black and transparent.
    {"palette8ShortTransparent", PNG_COLOR_TYPE_PALETTE, 8, false, true, 200},
    // Indices 200 and above point past the table: they read as black.
    {"palette8Short", PNG_COLOR_TYPE_PALETTE, 8, false, false, 200},
    {"interlacedRgb16", PNG_COLOR_TYPE_RGB, 16, true},
    {"interlacedGrey2", PNG_COLOR_TYPE_GRAY, 2, true},
};

class PNGFormats : public testing::TestWithParam<FormatCase>
{
};

// Runs once for each format and reads the same files twice, as a sequence through OpenPNGs and as
// a single picture through PNGReader directly.
TEST_P(PNGFormats, EveryPlaneEqualsTheWrittenImage)
{
    const FormatCase& c = GetParam();
    PNGImage image;
    image.colourType = c.colourType;
    image.bitDepth = c.bitDepth;
    image.interlaced = c.interlaced;
    image.transparency = c.transparency;
    image.paletteEntries = c.paletteEntries;
    image.transparentEntries = c.transparentEntries;
    TempFolder folder;
    const std::vector<std::string> paths = WriteSequence(folder, image);

    DataProvider sequence = OpenPNGs(paths);
    ASSERT_TRUE(sequence.Valid());
    ReaderConformance::Check(sequence, ExpectedSequence(image, 3));
    EXPECT_FALSE(sequence.HasSupportOfArbitraryReads());
    EXPECT_EQ(sequence.GetVoxelDimensions(), glm::vec3(1.0f));
    EXPECT_EQ(sequence.GetVoxelUnit(), "");

    // The single-picture road: a one-file list is one plane, top row first.
    PNGReader single;
    ASSERT_TRUE(single.OpenFiles({paths[1]}));
    EXPECT_EQ(single.GetSize(), glm::ivec3(int(image.width), int(image.height), 1));
    // The file opened is the second of the sequence, which was written with seed 1.
    image.seed = 1;
    ReaderConformance::Expected one = ExpectedSequence(image, 1);
    // The expectation made by ExpectedSequence takes the seed from z, which is 0 for the only
    // plane here, while the file has seed 1. This one keeps the seed of the image instead.
    one.reference = [image](int, glm::ivec3 v, int c) { return image.Delivered(uint32_t(v.x), uint32_t(v.y), c); };
    ReaderConformance::Check(single, one);
}

INSTANTIATE_TEST_SUITE_P(Formats, PNGFormats, testing::ValuesIn(k_formats),
                         [](const testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

// [SECTION] Failures

TEST(PNGReader, FilesThatCannotBeDecodedGiveNoProvider)
{
    TempFolder folder;
    PNGImage image;
    const std::string good = folder / "good.png";
    WritePNG(good, image);
    const std::vector<unsigned char> bytes = ReadBytes(good);

    WriteBytes(folder / "text.png", {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'});
    WriteBytes(folder / "empty.png", {});
    WriteBytes(folder / "truncated.png", std::vector<unsigned char>(bytes.begin(), bytes.begin() + bytes.size() / 2));
    std::vector<unsigned char> bitFlip = bytes;
    // The file ends with the 12-byte IEND chunk, and the 4 bytes before it are the checksum of the
    // image data. Byte size - 20 is thus among the last bytes of that data, and a single changed
    // bit there no longer fits the checksum.
    bitFlip[bytes.size() - 20] ^= 0x40;
    WriteBytes(folder / "checksum.png", bitFlip);
    // Headers promising far more pixels than the file holds: refused before the rows are allocated.
    std::vector<unsigned char> huge = bytes;
    PatchSize(huge, 1000000, 1000000);
    WriteBytes(folder / "huge.png", huge);
    std::vector<unsigned char> large = bytes;
    // 20000 x 20000 is 400 million pixels, a count that still fits 32 bits, unlike the 10^12 of
    // the file above. Both kinds of size have to be refused.
    PatchSize(large, 20000, 20000);
    WriteBytes(folder / "large.png", large);

    // In the list with two files the damaged one comes first: a first file that cannot be decoded
    // refuses the whole list, even when a good one follows.
    const std::vector<std::vector<std::string>> lists = {
        {},
        {folder / "missing.png"},
        {folder / "text.png"},
        {folder / "empty.png"},
        {folder / "truncated.png", good},
        {folder / "checksum.png"},
        {folder / "huge.png"},
        {folder / "large.png"},
    };
    for (const auto& list : lists)
    {
        SCOPED_TRACE(list.empty() ? std::string("empty list") : list.front());
        // Made anew for each list, so a message from one case cannot satisfy the check of the
        // next.
        LogCapture log;
        EXPECT_FALSE(OpenPNGs(list).Valid());
        PNGReader reader;
        EXPECT_FALSE(reader.OpenFiles(list));
        // A failed opening leaves the reader empty, not with the size of a file it had begun to
        // read.
        EXPECT_EQ(reader.GetSize(), glm::ivec3(0));
        EXPECT_NE(log.Text().find("E: PNGReader: "), std::string::npos) << log.Text();
        EXPECT_NE(log.Text().find("File:"), std::string::npos);
    }
}

TEST(PNGReader, ALaterFileThatDiffersFailsItsPlaneOnly)
{
    TempFolder folder;
    PNGImage image;
    image.colourType = PNG_COLOR_TYPE_RGB;
    std::vector<std::string> paths = WriteSequence(folder, image, 2);
    // The order of these calls fixes the plane numbers used below: after planes 0 and 1 come wider
    // 2, smaller 3, alpha 4, deeper 5, truncated 6 and palette 7.
    const auto add = [&](const std::string& name, PNGImage other) {
        paths.push_back(folder / name);
        WritePNG(paths.back(), other);
    };
    PNGImage wider = image;
    wider.width = 14;
    add("wider.png", wider);
    PNGImage smaller = image;
    smaller.height = 2;
    add("smaller.png", smaller);
    PNGImage alpha = image;
    alpha.colourType = PNG_COLOR_TYPE_RGB_ALPHA;
    add("alpha.png", alpha);
    PNGImage deeper = image;
    deeper.bitDepth = 16;
    add("deeper.png", deeper);
    add("truncated.png", image);
    const std::vector<unsigned char> bytes = ReadBytes(paths.back());
    // Removes the end chunk, the checksum before it and 14 more bytes. The header is untouched and
    // still promises a fitting picture, so only decoding the rows can reveal the damage.
    WriteBytes(paths.back(), std::vector<unsigned char>(bytes.begin(), bytes.end() - 30));
    // A palette image delivers the same three 8-bit channels and so belongs to the sequence.
    PNGImage palette = image;
    palette.colourType = PNG_COLOR_TYPE_PALETTE;
    palette.seed = 7;
    add("palette.png", palette);

    DataProvider reader = OpenPNGs(paths);
    ASSERT_TRUE(reader.Valid());
    ASSERT_EQ(reader.GetSize(), glm::ivec3(13, 6, 8));
    const glm::ivec3 plane(13, 6, 1);
    EXPECT_TRUE(reader.ReadBlock(glm::ivec3(0, 0, 1), plane, 0).Valid());
    for (int z = 2; z <= 6; ++z)
    {
        LogCapture log;
        // A fresh log for each plane shows that the message names the very file that failed.
        EXPECT_FALSE(reader.ReadBlock(glm::ivec3(0, 0, z), plane, 0).Valid()) << paths[size_t(z)];
        EXPECT_NE(log.Text().find(paths[size_t(z)]), std::string::npos) << log.Text();
    }
    const Raster last = reader.ReadBlock(glm::ivec3(0, 0, 7), plane, 0);
    ASSERT_TRUE(last.Valid());
    // Row 2, pixel 4, green, at three interleaved channels a pixel. The index is 28 + 26 + 7 * 29
    // = 257, which wraps to 1 in 8 bits, so the green value is 255 - 1 = 254.
    EXPECT_EQ(last.GetScanLinePtr(2, 0)[3 * 4 + 1], palette.Delivered(4, 2, 1));
    // A block over all planes includes the five bad ones, so it fails as a whole and no partly
    // filled raster comes back.
    EXPECT_FALSE(reader.ReadBlock(glm::ivec3(0), reader.GetSize(), 0).Valid());
}

TEST(PNGReader, BlocksOtherThanWholePlanesAreRefusedWithTheAssertion)
{
    TempFolder folder;
    PNGImage image;
    DataProvider reader = OpenPNGs(WriteSequence(folder, image, 2));
    // The first two blocks lie inside the 13 x 6 plane and are refused only because they do not
    // cover it. The third is one column too wide.
    for (const auto& [start, size] : std::vector<std::pair<glm::ivec3, glm::ivec3>>{
             {glm::ivec3(1, 0, 0), glm::ivec3(12, 6, 1)},
             {glm::ivec3(0), glm::ivec3(13, 5, 1)},
             {glm::ivec3(0), glm::ivec3(14, 6, 1)}})
    {
        LogCapture log;
        EXPECT_FALSE(reader.ReadBlock(start, size, 0).Valid());
        EXPECT_NE(log.Text().find("Reading arbitrary block from tiff not supported"), std::string::npos);
    }
}

// [SECTION] Threads and registry

TEST(PNGReader, PlanesMayBeReadFromManyThreadsAtOnce)
{
    TempFolder folder;
    PNGImage image;
    image.colourType = PNG_COLOR_TYPE_RGB_ALPHA;
    image.bitDepth = 16;
    const int planes = 8;
    DataProvider reader = OpenPNGs(WriteSequence(folder, image, planes));
    const ReaderConformance::Expected expected = ExpectedSequence(image, planes);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < planes; ++i)
            {
                // The threads start at planes 0, 3, 6 and 1 (9 % 8), so they tend to decode
                // different files at the same moment, and each still visits all eight planes.
                const int z = (i + t * 3) % planes;
                const ReaderConformance::Box box{glm::ivec3(0, 0, z), glm::ivec3(13, 6, 1)};
                ReaderConformance::ExpectBlock(reader.ReadBlock(box.start, box.size, 0), box, 0, expected);
            }
        });
    // The threads use the reader and the expectation by reference, so they have to end before
    // these go out of scope.
    for (std::thread& thread : threads)
        thread.join();
}

TEST(PNGFormat, TheRegistryEntryClaimsProbesAndOpensPNGFiles)
{
    TempFolder folder;
    PNGImage image;
    const std::vector<std::string> paths = WriteSequence(folder, image, 2);
    // The name says PNG but the content starts with the signature of a GIF, so the probe has to
    // look into the file.
    WriteBytes(folder / "fake.png", {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0});

    ReaderRegistry registry;
    RegisterPNGFormat(registry);
    // No such file exists: the lookup goes by the name alone, and upper-case extensions count too.
    const ReaderFormat* format = registry.FindForFileName("Scan_0001.PNG", false);
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format->type, InputFileType::PNG);
    EXPECT_TRUE(format->Supported());
    EXPECT_TRUE(format->probe(paths[0]));
    EXPECT_FALSE(format->probe(folder / "fake.png"));
    EXPECT_FALSE(format->probe(folder / "missing.png"));
    // Every file is a plane, whatever the caller says about frames.
    DataProvider opened = registry.Open(InputFileType::PNG, paths, true);
    ASSERT_TRUE(opened.Valid());
    EXPECT_EQ(opened.GetSize(), glm::ivec3(13, 6, 2));
    EXPECT_EQ(opened.GetFrameCount(), 1);
}
}
