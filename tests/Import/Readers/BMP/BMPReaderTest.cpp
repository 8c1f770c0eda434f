/*
 * Checks the BMP reader on files generated for each test: their planes, voxel size, failures, use
 * from several threads and registry entry. A Layout describes one image; Make turns it into file
 * bytes, and Grey gives the value expected at a pixel of the same Layout, so files and
 * expectations come from one description. The seed ties them together: WriteSequence gives plane z
 * the seed z, and ExpectedGrey uses the same rule when ReaderConformance asks for a voxel. Files
 * go to a TempFolder that is declared before the readers, so it outlives them.
 */
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "Volumes/ReaderConformance.h"
#include "Import/Readers/BMP/BMPFormat.h"
#include "Import/Readers/BMP/BMPReader.h"
#include "Import/Readers/BMP/BMPTestFiles.h"
#include "Import/Readers/PNG/ImageSequenceTestSupport.h"
#include "Import/Readers/ReaderRegistry.h"

using namespace BMPTestFiles;
using namespace ImageSequenceTest;

namespace
{
// Starts from the default Layout, so a test names only the fields that matter to it. The default
// image is 13 x 6, a size several tests below rely on.
Layout With(const std::function<void(Layout&)>& change)
{
    Layout layout;
    change(layout);
    return layout;
}

// `layout` is a copy, so changing its seed does not reach the caller. Paths are returned in plane
// order, and any seed the caller set is replaced by the plane's index.
std::vector<std::string> WriteSequence(const TempFolder& folder, Layout layout, int count)
{
    std::vector<std::string> paths;
    for (int z = 0; z < count; ++z)
    {
        layout.seed = z;
        paths.push_back(folder / ("plane" + std::to_string(z) + ".bmp"));
        WriteBytes(paths.back(), Make(layout));
    }
    return paths;
}

ReaderConformance::Expected ExpectedGrey(const Layout& layout, int planes)
{
    ReaderConformance::Expected expected;
    expected.size = glm::ivec3(layout.width, layout.height, planes);
    // Captures the layout by value because the function is called after ExpectedGrey has returned.
    // The seed must follow the rule in WriteSequence, or planes would be compared with the wrong
    // image.
    expected.reference = [layout](int, glm::ivec3 v, int) {
        Layout plane = layout;
        plane.seed = v.z;
        return double(Grey(plane, v.x, v.y));
    };
    return expected;
}

// The hex escape ends before the m, which is not a hex digit; a letter from a to f there would be
// read as part of the escape.
const std::string k_micrometre = "\xCE\xBCm";

// [SECTION] Planes

struct DepthCase
{
    // Becomes the suffix of the test's name, so it must be unique and hold only letters, digits
    // and underscores.
    const char* name;
    Layout layout;
};

// Each depth is to give the same kind of grey plane, whatever way the file stores its colours. The
// 16-bit format appears twice, with and without explicit colour masks (compression 3).
const DepthCase k_depths[] = {
    {"bits1", With([](Layout& l) { l.bitCount = 1; })},
    {"bits4", With([](Layout& l) { l.bitCount = 4; })},
    {"bits8", With([](Layout& l) { l.bitCount = 8; })},
    {"bits16", With([](Layout& l) { l.bitCount = 16; })},
    {"bits16Mask565", With([](Layout& l) { l.bitCount = 16; l.compression = 3; })},
    {"bits24", With([](Layout& l) { l.bitCount = 24; })},
    {"bits32", With([](Layout& l) { l.bitCount = 32; })},
};

class BMPDepths : public testing::TestWithParam<DepthCase>
{
};

TEST_P(BMPDepths, EveryPlaneIsTheGreyOfTheWrittenImage)
{
    TempFolder folder;
    const Layout& layout = GetParam().layout;
    const std::vector<std::string> paths = WriteSequence(folder, layout, 3);
    DataProvider sequence = OpenBMPs(paths);
    ASSERT_TRUE(sequence.Valid());
    ReaderConformance::Check(sequence, ExpectedGrey(layout, 3));
    EXPECT_FALSE(sequence.HasSupportOfArbitraryReads());

    // The reader is also used directly, without the DataProvider around it, and a single file then
    // makes a volume one plane deep.
    BMPReader single;
    ASSERT_TRUE(single.OpenFiles({paths[0]}));
    ReaderConformance::Check(single, ExpectedGrey(layout, 1));
}

INSTANTIATE_TEST_SUITE_P(Depths, BMPDepths, testing::ValuesIn(k_depths),
                         [](const testing::TestParamInfo<DepthCase>& info) { return std::string(info.param.name); });

TEST(BMPReader, GreyIsTheIntegerMeanOfBlueGreenAndRed)
{
    TempFolder folder;
    // With one pixel in each file, the three bytes patched below are the whole image.
    Layout layout = With([](Layout& l) { l.width = 1; l.height = 1; });
    std::vector<unsigned char> bytes = Make(layout);
    // blue 30, green 60, red 90 -> 60; blue 0, green 1, red 1 -> 0
    bytes[54] = 30;
    bytes[55] = 60;
    bytes[56] = 90;
    WriteBytes(folder / "a.bmp", bytes);
    bytes[54] = 0;
    bytes[55] = 1;
    bytes[56] = 1;
    WriteBytes(folder / "b.bmp", bytes);
    DataProvider reader = OpenBMPs({folder / "a.bmp", folder / "b.bmp"});
    const Raster planes = reader.ReadBlock(glm::ivec3(0), glm::ivec3(1, 1, 2), 0);
    ASSERT_TRUE(planes.Valid());
    // The second argument is the plane, so these are the pixels of a.bmp and b.bmp.
    EXPECT_EQ(planes.GetScanLinePtr(0, 0)[0], 60);
    EXPECT_EQ(planes.GetScanLinePtr(0, 1)[0], 0);
}

// [SECTION] Voxel size

TEST(BMPReader, VoxelSizeAndUnitComeFromTheResolution)
{
    struct Case
    {
        // Pixels per metre, as the BMP header stores them.
        int32_t horizontal, vertical;
        glm::vec3 size;
        std::string unit;
    };
    // The size is 1 / resolution, in the unit that keeps it readable: 1 / 500 m is 2 mm, 1 / 2835
    // m is below a millimetre and becomes about 352.7 micrometres, and 1 / 10000000 m becomes 100
    // nm. One unit serves both axes. A resolution missing on one axis drops both, and z stays 1
    // because a BMP has no plane distance.
    const Case cases[] = {
        {0, 0, glm::vec3(1.0f), ""},
        {2835, 0, glm::vec3(1.0f), ""},
        {2835, 2835, glm::vec3(1e6f / 2835, 1e6f / 2835, 1.0f), k_micrometre},
        {10000000, 20000000, glm::vec3(100.0f, 50.0f, 1.0f), "nm"},
        {500, 250, glm::vec3(2.0f, 4.0f, 1.0f), "mm"},
        // A metre or more per pixel stays in metres, with the unit left as it was.
        {1, 1, glm::vec3(1.0f), ""},
        // Negative resolutions say nothing.
        {-2835, -2835, glm::vec3(1.0f), ""},
    };
    TempFolder folder;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.horizontal) + " x " + std::to_string(c.vertical));
        // The same file is rewritten for each case; the provider of the case before is gone by
        // then, as it lives inside the loop.
        const std::string path = folder / "resolution.bmp";
        WriteBytes(path, Make(With([&](Layout& l) {
                       l.horizontalResolution = c.horizontal;
                       l.verticalResolution = c.vertical;
                   })));
        DataProvider reader = OpenBMPs({path});
        ASSERT_TRUE(reader.Valid());
        const glm::vec3 size = reader.GetVoxelDimensions();
        // The tolerance is relative, one part in a thousand, since the sizes run from 1 to several
        // hundred.
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(size[i], c.size[i], 1e-3f * c.size[i]) << i;
        EXPECT_EQ(reader.GetVoxelUnit(), c.unit);
    }

    // 2835 pixels per metre is 72 dpi: about 352.7 micrometres.
    BMPReader reader;
    // Before a file is opened the size is zero, which differs from the 1 given for a file without
    // a usable resolution.
    EXPECT_EQ(reader.GetVoxelDimensions(), glm::vec3(0.0f));
    WriteBytes(folder / "dpi72.bmp", Make(With([](Layout& l) { l.horizontalResolution = l.verticalResolution = 2835; })));
    WriteBytes(folder / "metre.bmp", Make(With([](Layout& l) { l.horizontalResolution = l.verticalResolution = 1; })));
    ASSERT_TRUE(reader.OpenFiles({folder / "dpi72.bmp"}));
    EXPECT_NEAR(reader.GetVoxelDimensions().x, 352.7f, 0.05f);
    // Opening again keeps the unit where the new file leaves it unchanged.
    ASSERT_TRUE(reader.OpenFiles({folder / "metre.bmp"}));
    EXPECT_EQ(reader.GetVoxelDimensions(), glm::vec3(1.0f));
    EXPECT_EQ(reader.GetVoxelUnit(), k_micrometre);
}

// [SECTION] Failures

TEST(BMPReader, AFirstFileThatCannotBeDecodedGivesSizeZeroAndNoProvider)
{
    TempFolder folder;
    const std::string good = folder / "good.bmp";
    WriteBytes(good, Make(Layout()));
    WriteBytes(folder / "rle.bmp", Make(With([](Layout& l) { l.bitCount = 8; l.compression = 1; })));
    WriteBytes(folder / "topdown.bmp", Make(With([](Layout& l) { l.topDown = true; })));
    WriteBytes(folder / "shorttable.bmp", Make(With([](Layout& l) { l.bitCount = 4; l.tableEntries = 8; })));
    // Cut to half its length, so the file ends before the data its header promises.
    auto cut = Make(Layout());
    cut.resize(cut.size() / 2);
    WriteBytes(folder / "cut.bmp", cut);

    // Only the first file decides: the list with a good second file must fail just like the
    // others.
    const std::vector<std::vector<std::string>> lists = {
        {},
        {folder / "missing.bmp"},
        {folder / "rle.bmp"},
        {folder / "topdown.bmp", good},
        {folder / "shorttable.bmp"},
        {folder / "cut.bmp"},
    };
    for (const auto& list : lists)
    {
        SCOPED_TRACE(list.empty() ? std::string("empty list") : list.front());
        BMPReader reader;
        // -1 means that nothing was opened yet; a failed opening changes it to 0, so the two
        // states can be told apart.
        EXPECT_EQ(int(reader.GetChannelsCount()), -1);
        // Made anew for each list, so the text checked below comes from this attempt alone.
        LogCapture log;
        EXPECT_FALSE(reader.OpenFiles(list));
        EXPECT_EQ(reader.GetSize(), glm::ivec3(0));
        EXPECT_EQ(int(reader.GetChannelsCount()), 0);
        EXPECT_NE(log.Text().find("E: Failed to Read BMP"), std::string::npos) << log.Text();
        EXPECT_NE(log.Text().find("File:"), std::string::npos);
        EXPECT_EQ(log.Text().find("EasyBMP"), std::string::npos) << "decoder messages are not shown";
        // The same list through the provider: a failed opening must show as an invalid provider.
        // It comes after the log checks, so its messages do not affect them.
        EXPECT_FALSE(OpenBMPs(list).Valid());
    }
}

TEST(BMPReader, ALaterFileThatDiffersFailsItsPlaneOnly)
{
    TempFolder folder;
    std::vector<std::string> paths = WriteSequence(folder, Layout(), 2);
    // Appends to `paths`, so the order of the calls sets the plane: smaller is 2, larger 3, rle 4,
    // cut 5 and palette 6.
    const auto add = [&](const std::string& name, const std::vector<unsigned char>& bytes) {
        paths.push_back(folder / name);
        WriteBytes(paths.back(), bytes);
    };
    add("smaller.bmp", Make(With([](Layout& l) { l.width = 12; })));
    add("larger.bmp", Make(With([](Layout& l) { l.height = 7; })));
    add("rle.bmp", Make(With([](Layout& l) { l.bitCount = 8; l.compression = 1; })));
    auto cut = Make(Layout());
    // Only ten bytes are missing, so a file that is nearly complete has to fail as well.
    cut.resize(cut.size() - 10);
    add("cut.bmp", cut);
    // Another depth of the same size makes the same grey plane.
    add("palette.bmp", Make(With([](Layout& l) { l.bitCount = 8; l.seed = 6; })));

    DataProvider reader = OpenBMPs(paths);
    ASSERT_TRUE(reader.Valid());
    // Width and height come from the first file, and the depth counts all seven paths, including
    // those that cannot be read.
    ASSERT_EQ(reader.GetSize(), glm::ivec3(13, 6, 7));
    const glm::ivec3 plane(13, 6, 1);
    EXPECT_TRUE(reader.ReadBlock(glm::ivec3(0, 0, 1), plane, 0).Valid());
    for (int z = 2; z <= 5; ++z)
        EXPECT_FALSE(reader.ReadBlock(glm::ivec3(0, 0, z), plane, 0).Valid()) << paths[size_t(z)];
    const Raster last = reader.ReadBlock(glm::ivec3(0, 0, 6), plane, 0);
    ASSERT_TRUE(last.Valid());
    // The last pixel of the last row. The plane argument is 0 because it counts within the block,
    // which holds only plane 6.
    EXPECT_EQ(last.GetScanLinePtr(5, 0)[12], Grey(With([](Layout& l) { l.bitCount = 8; l.seed = 6; }), 12, 5));
    // A block across all planes fails as a whole; the readable planes are not handed out with gaps
    // between them.
    EXPECT_FALSE(reader.ReadBlock(glm::ivec3(0), reader.GetSize(), 0).Valid());
}

TEST(BMPReader, BlocksOtherThanWholePlanesAreRefusedWithTheAssertion)
{
    TempFolder folder;
    DataProvider reader = OpenBMPs(WriteSequence(folder, Layout(), 1));
    LogCapture log;
    // The block lies inside the 13 x 6 image and is refused only because it is narrower than a
    // plane. The log text is matched literally, so rewording the message means changing this test.
    EXPECT_FALSE(reader.ReadBlock(glm::ivec3(0), glm::ivec3(6, 6, 1), 0).Valid());
    EXPECT_NE(log.Text().find("Reading arbitrary block from tiff not supported"), std::string::npos);
}

// [SECTION] Threads and registry

TEST(BMPReader, PlanesMayBeReadFromManyThreadsAtOnce)
{
    TempFolder folder;
    const int planes = 8;
    // Four bits a pixel, so the threads also go through the colour table at the same time.
    const Layout layout = With([](Layout& l) { l.bitCount = 4; });
    DataProvider reader = OpenBMPs(WriteSequence(folder, layout, planes));
    const ReaderConformance::Expected expected = ExpectedGrey(layout, planes);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < planes; ++i)
            {
                // Thread t starts at plane 3 * t modulo 8, that is 0, 3, 6 and 1, so the threads
                // begin on different files, yet each of them reads all eight planes.
                const ReaderConformance::Box box{glm::ivec3(0, 0, (i + 3 * t) % planes), glm::ivec3(13, 6, 1)};
                ReaderConformance::ExpectBlock(reader.ReadBlock(box.start, box.size, 0), box, 0, expected);
            }
        });
    // The threads hold references to the reader and the expectations, so they must end before this
    // scope does.
    for (std::thread& thread : threads)
        thread.join();
}

TEST(BMPFormat, TheRegistryEntryClaimsProbesAndOpensBMPFiles)
{
    TempFolder folder;
    const std::vector<std::string> paths = WriteSequence(folder, Layout(), 2);
    WriteBytes(folder / "fake.bmp", {'G', 'I', 'F'});

    ReaderRegistry registry;
    RegisterBMPFormat(registry);
    // Matching goes by the name alone and ignores case: the test writes no file called
    // IMG_0001.BMP.
    const ReaderFormat* format = registry.FindForFileName("IMG_0001.BMP", false);
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format->type, InputFileType::BMP);
    EXPECT_TRUE(format->probe(paths[0]));
    // The probe looks at the content, so a file with the right extension but other leading bytes
    // is turned down.
    EXPECT_FALSE(format->probe(folder / "fake.bmp"));
    DataProvider opened = registry.Open(InputFileType::BMP, paths, true);
    ASSERT_TRUE(opened.Valid());
    EXPECT_EQ(opened.GetSize(), glm::ivec3(13, 6, 2));
}
}
