/*
 * Checks the JPEG reader on files that the tests write themselves with libjpeg into a temporary
 * folder. Two references judge the pixels: libjpeg's own decoding, which the reader must match,
 * and the source formula, which it may miss by a few levels. Damaged inputs are mostly made from a
 * valid file's bytes, by patching or cutting them at the frame header. The reader is opened either
 * directly or through OpenJPEGs, and failures are judged by an invalid result together with the
 * captured log text, so a LogCapture has to exist before the call it watches.
 */
#include <gtest/gtest.h>

// jpeglib.h needs FILE and size_t declared before it.
#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <thread>

#include "Volumes/ReaderConformance.h"
#include "Import/Readers/JPEG/JPEGFormat.h"
#include "Import/Readers/JPEG/JPEGReader.h"
#include "Import/Readers/PNG/ImageSequenceTestSupport.h"
#include "Import/Readers/ReaderRegistry.h"

using namespace ImageSequenceTest;

namespace
{
// [SECTION] Test files written and decoded with libjpeg

// Not a multiple of the 8 x 8 blocks, and rows of a width that the raster pads.
constexpr int k_width = 21;
constexpr int k_height = 10;

enum class Colour
{
    Grey,
    RGB,
    CMYK,
};

// Samples per pixel. WriteJPEG picks the libjpeg colour space with the same chain of conditions,
// so a new colour has to be added in both places; here anything but Grey and RGB counts as 4.
int Components(Colour colour)
{
    return colour == Colour::Grey ? 1 : colour == Colour::RGB ? 3 : 4;
}

// The source sample of pixel (x, y), component c: smooth, so that quality 100 keeps it within a few levels.
uint8_t Source(int x, int y, int c, int seed)
{
    // The seed shifts a whole image by 5 levels, which makes the planes of a sequence
    // distinguishable. The cast keeps the sum modulo 256: x = 100 with y, c and seed 0 gives 620,
    // stored as 108.
    return uint8_t(20 + x * 6 + y * 9 + c * 30 + seed * 5);
}

// Writes one image row by row at quality 100. The assertion inside returns from this function
// only, so a caller carries on after a failed open.
void WriteJPEG(const std::string& path, Colour colour, int seed, int width = k_width, int height = k_height)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    // The error manager has to be in place before jpeg_create_compress, which already reports its
    // own errors through it.
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = Components(colour);
    info.in_color_space = colour == Colour::Grey ? JCS_GRAYSCALE : colour == Colour::RGB ? JCS_RGB : JCS_CMYK;
    // The defaults depend on in_color_space, so that is set first; this call also fills
    // num_components and comp_info, which the loop below changes.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 100, TRUE);
    // For RGB input libjpeg by default halves the resolution of the colour components. Factors of
    // 1 keep one sample per pixel, without which the decoded values would drift too far from
    // Source.
    for (int c = 0; c < info.num_components; ++c)
    {
        info.comp_info[c].h_samp_factor = 1;
        info.comp_info[c].v_samp_factor = 1;
    }
    jpeg_start_compress(&info, TRUE);
    std::vector<JSAMPLE> row(size_t(width) * size_t(Components(colour)));
    // jpeg_write_scanlines advances next_scanline, so it serves both as the loop counter and as
    // the y of the row being filled.
    while (info.next_scanline < info.image_height)
    {
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < Components(colour); ++c)
                row[size_t(x * Components(colour) + c)] = Source(x, int(info.next_scanline), c, seed);
        JSAMPROW pointer = row.data();
        jpeg_write_scanlines(&info, &pointer, 1);
    }
    // Writes out the buffered rest of the image and the end marker, so it must come before the
    // file is closed.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(file);
}

// libjpeg's own decoding of a file the test wrote (those always decode), rows of width x components.
std::vector<uint8_t> DecodeJPEG(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    jpeg_decompress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file);
    jpeg_read_header(&info, TRUE);
    jpeg_start_decompress(&info);
    // The output size and component count are settled by jpeg_start_decompress, so the buffer can
    // only be sized after it. Rows are packed without padding: 21 x 3 = 63 bytes for RGB.
    const size_t rowBytes = size_t(info.output_width) * size_t(info.output_components);
    std::vector<uint8_t> pixels(rowBytes * info.output_height);
    while (info.output_scanline < info.output_height)
    {
        JSAMPROW row = pixels.data() + rowBytes * info.output_scanline;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    std::fclose(file);
    return pixels;
}

// Writes count images whose seed is their plane index, so a reader that mixes up planes returns
// values that are off by 5 per plane. The order of the paths is the order of the planes.
std::vector<std::string> WriteSequence(const TempFolder& folder, Colour colour, int count)
{
    std::vector<std::string> paths;
    for (int z = 0; z < count; ++z)
    {
        paths.push_back(folder / ("slice" + std::to_string(z) + ".jpg"));
        WriteJPEG(paths.back(), colour, z);
    }
    return paths;
}

// The offset of the byte after the first start-of-frame marker (its length field).
size_t FrameHeader(const std::vector<unsigned char>& bytes)
{
    // The test i + 1 < size keeps the second byte in range and also holds for an empty vector,
    // where size - 1 would wrap around.
    for (size_t i = 0; i + 1 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0)
            return i + 2;
    ADD_FAILURE() << "no start-of-frame marker";
    return 0;
}

// [SECTION] Colour spaces

struct ColourCase
{
    const char* name;
    Colour colour;
};

class JPEGColours : public testing::TestWithParam<ColourCase>
{
};

// Compares exactly with libjpeg first, then loosely with the source. The second check catches what
// a comparison of two decodings cannot, such as a fault in how the test file was written.
TEST_P(JPEGColours, EveryPlaneIsLibjpegsDecodingAndCloseToTheSource)
{
    const Colour colour = GetParam().colour;
    const int components = Components(colour);
    TempFolder folder;
    const std::vector<std::string> paths = WriteSequence(folder, colour, 3);
    std::vector<std::vector<uint8_t>> decoded;
    for (const std::string& path : paths)
        decoded.push_back(DecodeJPEG(path));

    DataProvider sequence = OpenJPEGs(paths);
    ASSERT_TRUE(sequence.Valid());
    ReaderConformance::Expected expected;
    expected.size = glm::ivec3(k_width, k_height, 3);
    expected.channels = ProjectIO::Channels(components);
    // Indexes the packed rows of DecodeJPEG: for RGB, pixel (2, 1) and component 1 lie at (1 * 21
    // + 2) * 3 + 1 = 70.
    expected.reference = [decoded, components](int, glm::ivec3 v, int c) {
        return double(decoded[size_t(v.z)][size_t((v.y * k_width + v.x) * components + c)]);
    };
    ReaderConformance::Check(sequence, expected);

    // Plane 2 was written with seed 2, the last argument of Source below. The row pointer is
    // fetched for each y because padded raster rows cannot be indexed by y * width.
    const Raster plane = sequence.ReadBlock(glm::ivec3(0, 0, 2), glm::ivec3(k_width, k_height, 1), 0);
    ASSERT_TRUE(plane.Valid());
    int worst = 0;
    for (int y = 0; y < k_height; ++y)
        for (int x = 0; x < k_width; ++x)
            for (int c = 0; c < components; ++c)
                worst = std::max(worst, std::abs(int(plane.GetScanLinePtr(y, 0)[x * components + c]) - Source(x, y, c, 2)));
    // Neighbouring components differ by 30 in the source, so a limit of 4 allows for rounding but
    // not for swapped channels.
    EXPECT_LE(worst, 4);

    // The single-picture road: a one-file list is one plane, top row first.
    JPEGReader single;
    ASSERT_TRUE(single.OpenFiles({paths[1]}));
    EXPECT_EQ(single.GetSize(), glm::ivec3(k_width, k_height, 1));
    expected.size.z = 1;
    // The only plane now has z = 0 but comes from paths[1], so the reference is replaced by one
    // fixed to decoded[1]; the earlier one would look up decoded[0].
    expected.reference = [decoded, components](int, glm::ivec3 v, int c) {
        return double(decoded[1][size_t((v.y * k_width + v.x) * components + c)]);
    };
    ReaderConformance::Check(single, expected);
}

INSTANTIATE_TEST_SUITE_P(Colours, JPEGColours,
                         testing::Values(ColourCase{"grey", Colour::Grey}, ColourCase{"rgb", Colour::RGB},
                                         ColourCase{"cmyk", Colour::CMYK}),
                         [](const testing::TestParamInfo<ColourCase>& info) { return std::string(info.param.name); });

// [SECTION] Failures

TEST(JPEGReader, FilesThatCannotBeDecodedGiveNoProvider)
{
    TempFolder folder;
    const std::string good = folder / "good.jpg";
    WriteJPEG(good, Colour::RGB, 0);
    const std::vector<unsigned char> bytes = ReadBytes(good);
    const size_t frame = FrameHeader(bytes);

    WriteBytes(folder / "text.jpg", {'n', 'o', 't', ' ', 'a', ' ', 'j', 'p', 'e', 'g'});
    WriteBytes(folder / "empty.jpg", {});
    // Keeps the two length bytes, the precision byte and the first height byte, so the frame
    // header ends before the width.
    WriteBytes(folder / "cut.jpg", std::vector<unsigned char>(bytes.begin(), bytes.begin() + long(frame) + 4));
    std::vector<unsigned char> twelveBits = bytes;
    // After the two length bytes comes the sample precision, 8 in the file as written.
    twelveBits[frame + 2] = 12;
    WriteBytes(folder / "twelve.jpg", twelveBits);
    // 65000 x 65000 RGB: more than a plane may hold, refused before anything is decoded.
    std::vector<unsigned char> huge = bytes;
    // Height is at frame + 3 and width at frame + 5, each two bytes with the high one first: 0xFD
    // * 256 + 0xE8 = 65000.
    for (const size_t at : {frame + 3, frame + 5})
    {
        huge[at] = 0xFD;
        huge[at + 1] = 0xE8;
    }
    WriteBytes(folder / "huge.jpg", huge);
    // 20000 x 20000 RGB from a file of a few hundred bytes: far more than its data can describe, refused before
    // the 1.2 GB plane is allocated.
    std::vector<unsigned char> claims = bytes;
    // The same two fields, now 0x4E * 256 + 0x20 = 20000.
    for (const size_t at : {frame + 3, frame + 5})
    {
        claims[at] = 0x4E;
        claims[at + 1] = 0x20;
    }
    WriteBytes(folder / "claims.jpg", claims);

    // The list that starts with text.jpg shows that a good second file does not rescue a bad first
    // one.
    const std::vector<std::vector<std::string>> lists = {
        {},
        {folder / "missing.jpg"},
        {folder / "text.jpg", good},
        {folder / "empty.jpg"},
        {folder / "cut.jpg"},
        {folder / "twelve.jpg"},
        {folder / "huge.jpg"},
        {folder / "claims.jpg"},
    };
    for (const auto& list : lists)
    {
        SCOPED_TRACE(list.empty() ? std::string("empty list") : list.front());
        // A new capture for each list, so that a message from one case cannot satisfy the next.
        LogCapture log;
        EXPECT_FALSE(OpenJPEGs(list).Valid());
        JPEGReader reader;
        EXPECT_FALSE(reader.OpenFiles(list));
        EXPECT_EQ(reader.GetSize(), glm::ivec3(0));
        EXPECT_NE(log.Text().find("E: JPEGReader: "), std::string::npos) << log.Text();
        EXPECT_NE(log.Text().find("File:"), std::string::npos);
        // Pins the reason for this file alone, since an error of another kind would also pass the
        // general checks above.
        if (list.size() == 1 && list[0] == folder / "claims.jpg")
        {
            EXPECT_NE(log.Text().find("the file is too short for its image size"), std::string::npos) << log.Text();
        }
    }

    // A plane of some megabytes from a file many times smaller is still read.
    const std::string large = folder / "large.jpg";
    WriteJPEG(large, Colour::RGB, 0, 1024, 1024);
    DataProvider reader = OpenJPEGs({large});
    ASSERT_TRUE(reader.Valid());
    EXPECT_TRUE(reader.ReadBlock(glm::ivec3(0), glm::ivec3(1024, 1024, 1), 0).Valid());
}

// Planes 0, 1 and 7 match the first file; 2 to 6 differ in width, height or colour, or are cut.
// Opening still succeeds with all 8 planes counted, and a mismatch shows only when its plane is
// read.
TEST(JPEGReader, ALaterFileThatDiffersFailsItsPlaneOnly)
{
    TempFolder folder;
    std::vector<std::string> paths = WriteSequence(folder, Colour::RGB, 2);
    paths.push_back(folder / "wider.jpg");
    WriteJPEG(paths.back(), Colour::RGB, 0, k_width + 1);
    paths.push_back(folder / "shorter.jpg");
    WriteJPEG(paths.back(), Colour::RGB, 0, k_width, k_height - 3);
    paths.push_back(folder / "grey.jpg");
    WriteJPEG(paths.back(), Colour::Grey, 0);
    paths.push_back(folder / "cmyk.jpg");
    WriteJPEG(paths.back(), Colour::CMYK, 0);
    paths.push_back(folder / "cut.jpg");
    const std::vector<unsigned char> bytes = ReadBytes(paths[0]);
    WriteBytes(paths.back(), std::vector<unsigned char>(bytes.begin(), bytes.begin() + long(FrameHeader(bytes)) + 4));
    paths.push_back(folder / "last.jpg");
    WriteJPEG(paths.back(), Colour::RGB, 5);

    DataProvider reader = OpenJPEGs(paths);
    ASSERT_TRUE(reader.Valid());
    ASSERT_EQ(reader.GetSize(), glm::ivec3(k_width, k_height, 8));
    const glm::ivec3 plane(k_width, k_height, 1);
    EXPECT_TRUE(reader.ReadBlock(glm::ivec3(0, 0, 1), plane, 0).Valid());
    for (int z = 2; z <= 6; ++z)
    {
        LogCapture log;
        EXPECT_FALSE(reader.ReadBlock(glm::ivec3(0, 0, z), plane, 0).Valid()) << paths[size_t(z)];
        // The log has to name the file, so that one bad picture can be found in a long sequence.
        EXPECT_NE(log.Text().find(paths[size_t(z)]), std::string::npos) << log.Text();
    }
    // Reading goes on after five failures: a bad plane leaves the reader usable.
    EXPECT_TRUE(reader.ReadBlock(glm::ivec3(0, 0, 7), plane, 0).Valid());
    // This block takes in the bad planes, so it has to fail as a whole instead of coming back
    // partly filled.
    EXPECT_FALSE(reader.ReadBlock(glm::ivec3(0), reader.GetSize(), 0).Valid());
}

// The place of the cut file decides when it is noticed: as the first file it makes opening fail,
// as a later one it fails only the read of its own plane.
TEST(JPEGReader, AFileCutInsideItsImageDataFailsNotGreyedIn)
{
    TempFolder folder;
    std::vector<std::string> paths = WriteSequence(folder, Colour::RGB, 2);
    const std::vector<unsigned char> bytes = ReadBytes(paths[0]);
    // Cut well inside the entropy-coded data: libjpeg only warns and fills the rest of the image with grey.
    const std::string cut = folder / "scan-cut.jpg";
    WriteBytes(cut, std::vector<unsigned char>(bytes.begin(), bytes.begin() + long(bytes.size() * 3 / 4)));

    LogCapture opening;
    EXPECT_FALSE(OpenJPEGs({cut, paths[1]}).Valid());
    EXPECT_NE(opening.Text().find("E: JPEGReader: could not read " + cut + ": Premature end of JPEG file"),
              std::string::npos)
        << opening.Text();

    DataProvider reader = OpenJPEGs({paths[0], cut, paths[1]});
    ASSERT_TRUE(reader.Valid());
    const glm::ivec3 plane(k_width, k_height, 1);
    LogCapture log;
    EXPECT_FALSE(reader.ReadBlock(glm::ivec3(0, 0, 1), plane, 0).Valid());
    EXPECT_NE(log.Text().find(cut + ": Premature end of JPEG file"), std::string::npos) << log.Text();
    EXPECT_TRUE(reader.ReadBlock(glm::ivec3(0, 0, 2), plane, 0).Valid());
}

TEST(JPEGReader, BlocksOtherThanWholePlanesAreRefusedWithTheAssertion)
{
    TempFolder folder;
    DataProvider reader = OpenJPEGs(WriteSequence(folder, Colour::Grey, 1));
    LogCapture log;
    // Rows 1 to 9 lie inside the image, so the refusal is due to the block being less than a whole
    // plane, not to its range.
    EXPECT_FALSE(reader.ReadBlock(glm::ivec3(0, 1, 0), glm::ivec3(k_width, k_height - 1, 1), 0).Valid());
    EXPECT_NE(log.Text().find("Reading arbitrary block from a sequence of jpegs is not supported"), std::string::npos);
}

// [SECTION] Threads and registry

TEST(JPEGReader, PlanesMayBeReadFromManyThreadsAtOnce)
{
    TempFolder folder;
    const int planes = 8;
    const std::vector<std::string> paths = WriteSequence(folder, Colour::RGB, planes);
    DataProvider reader = OpenJPEGs(paths);
    // Read on one thread before the others start, these planes are the reference for the
    // concurrent reads.
    std::vector<Raster> single;
    for (int z = 0; z < planes; ++z)
        single.push_back(reader.ReadBlock(glm::ivec3(0, 0, z), glm::ivec3(k_width, k_height, 1), 0));
    ReaderConformance::Expected expected;
    expected.size = glm::ivec3(k_width, k_height, planes);
    expected.channels = ProjectIO::ThreeChannels;
    expected.reference = [single](int, glm::ivec3 v, int c) {
        // The reference is asked with volume coordinates, but each stored raster holds a single
        // plane, hence z = 0 within it.
        return ReaderConformance::ComponentAt(single[size_t(v.z)], glm::ivec3(v.x, v.y, 0), c);
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < planes; ++i)
            {
                // Threads start at planes 0, 3, 6 and 1 (9 % 8) and each goes through all eight,
                // so different planes are requested side by side.
                const ReaderConformance::Box box{glm::ivec3(0, 0, (i + 3 * t) % planes), glm::ivec3(k_width, k_height, 1)};
                ReaderConformance::ExpectBlock(reader.ReadBlock(box.start, box.size, 0), box, 0, expected);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
}

TEST(JPEGFormat, TheRegistryEntryClaimsProbesAndOpensJPEGFiles)
{
    TempFolder folder;
    const std::vector<std::string> paths = WriteSequence(folder, Colour::Grey, 2);
    // The name says JPEG but the first bytes are those of a PNG, so the probe can reject it only
    // by looking at the content.
    WriteBytes(folder / "fake.jpg", {0x89, 'P', 'N', 'G'});

    ReaderRegistry registry;
    RegisterJPEGFormat(registry);
    // Both spellings and both letter cases of the extension have to lead to the same entry.
    for (const char* name : {"a_01.jpg", "A_01.JPEG"})
    {
        const ReaderFormat* format = registry.FindForFileName(name, false);
        ASSERT_NE(format, nullptr) << name;
        EXPECT_EQ(format->type, InputFileType::JPEG);
    }
    const ReaderFormat* format = registry.Find(InputFileType::JPEG);
    EXPECT_TRUE(format->probe(paths[0]));
    EXPECT_FALSE(format->probe(folder / "fake.jpg"));
    DataProvider opened = registry.Open(InputFileType::JPEG, paths, true);
    ASSERT_TRUE(opened.Valid());
    EXPECT_EQ(opened.GetSize(), glm::ivec3(k_width, k_height, 2));
}
}
