/*
 * Checks the HDF5 reader on .ims files that a Python script writes, by comparing delivered voxels
 * with a formula that computes what each coordinate should hold. The suite makes its own copy of
 * the files before its first test, and the tests open them by name through the fixture. Whole
 * volumes go through the shared conformance check, while pyramid levels, channel choice, threads,
 * points and filaments are probed by hand. Refusals are tested through captured log text, and the
 * last tests also open files through the registry, which is stricter than the reader itself.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <thread>

#include "Volumes/ReaderConformance.h"
#include "Import/Readers/HDF5/HDF5Reader.h"
#include "Import/Readers/PNG/ImageSequenceTestSupport.h"
#include "Import/Readers/ReaderRegistry.h"
#include "Support/BuildFixtures.h"

using ImageSequenceTest::LogCapture;
using ImageSequenceTest::TempFolder;

namespace
{
// Selects how the formula's integer is folded into the sample type of the file under test, so a
// test must pass the kind that its file was written with.
enum class Kind
{
    U8,
    U16,
    F32
};

// The voxel values that make_ims_files.py writes.
double Value(int t, int c, int z, int y, int x, Kind kind)
{
    // Each axis has its own weight, so mixed-up axes show: one step in x adds 7, in y 13, in z 17.
    // This must stay in step with the script, or the comparisons fail although the reader is
    // right.
    const int v = x * 7 + y * 13 + z * 17 + c * 1000 + t * 3000;
    // The remainders keep values in range, 0 to 250 for 8 bits and 0 to 65520 for 16. Quarters are
    // exact in binary floating point, so float samples can be compared for equality. U16 takes the
    // default branch.
    switch (kind)
    {
    case Kind::U8: return v % 251;
    case Kind::F32: return v * 0.25;
    default: return v % 65521;
    }
}

// Shares one folder of generated files among the tests of the suite. The tests read from it and
// open a reader of their own, so channel choices made in one test do not reach another.
class HDF5ReaderTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Written once per build folder; each test process takes a copy.
        s_folder = std::make_unique<TempFolder>();
        const std::string script = TS_SOURCE_DIR "/tests/Import/Readers/HDF5/make_ims_files.py";
        // The callback reports success only when the script exits with 0. Joining an empty name to
        // the folder ends its path with a separator, and the script's error output is merged into
        // its normal output.
        s_made = TestSupport::CopyBuildFixture(
            "ims-files", TestSupport::FileText(script),
            [&script](const std::filesystem::path& folder)
            { return std::system(("/usr/bin/python3 " + script + " " + (folder / "").string() + " 2>&1").c_str()) == 0; },
            s_folder->Path());
    }
    // Destroys the folder object when the suite ends rather than at static destruction; no test
    // may use File() after this.
    static void TearDownTestSuite() { s_folder.reset(); }
    // A fatal failure in SetUp keeps the test body from running, so a failed script gives one
    // clear message instead of many open errors.
    void SetUp() override { ASSERT_TRUE(s_made) << "make_ims_files.py failed"; }

    static std::string File(const std::string& name) { return *s_folder / name; }

    // Returns a reader even when opening failed, because the fatal ASSERT macros need a function
    // returning void. The failure is recorded and the calling test carries on.
    static std::shared_ptr<HDF5Reader> Open(const std::string& name)
    {
        auto reader = std::make_shared<HDF5Reader>();
        EXPECT_TRUE(reader->OpenFile(File(name))) << name;
        return reader;
    }

    static inline std::unique_ptr<TempFolder> s_folder;
    static inline bool s_made = false;
};

TEST_F(HDF5ReaderTest, MainFileConformsAndDescribesItself)
{
    auto reader = Open("main.ims");
    ReaderConformance::Expected expected;
    expected.size = glm::ivec3(37, 29, 11);
    expected.frames = 3;
    expected.dataType = ProjectIO::UINT16;
    expected.channels = ProjectIO::TwoChannels;
    expected.outside = ReaderConformance::OutsideReads::Answered;
    expected.reference = [](int t, glm::ivec3 v, int c) {
        // Outside the three frames or the volume the reference answers 0, matching a reader that
        // fills such voxels instead of refusing the request.
        if (t >= 3 || glm::any(glm::lessThan(v, glm::ivec3(0))) || glm::any(glm::greaterThanEqual(v, glm::ivec3(37, 29, 11))))
            return 0.0;
        return Value(t, c, v.z, v.y, v.x, Kind::U16);
    };
    // Each level samples level 0 at every 2^level-th voxel.
    for (const int level : {1, 2})
    {
        const int step = 1 << level;
        // Rounds up, so a partial step at the border still yields a voxel: 37 x 29 x 11 becomes 19
        // x 15 x 6 at step 2 and 10 x 8 x 3 at step 4.
        const glm::ivec3 size = (glm::ivec3(37, 29, 11) + step - 1) / step;
        // Size and step are captured by value because the function is called after this loop pass
        // has ended. Voxel (3, 0, 0) of level 2 is compared with x = 12 of level 0.
        expected.levels.push_back({size, [size, step](int t, glm::ivec3 v, int c) {
                                       if (t >= 3 || glm::any(glm::lessThan(v, glm::ivec3(0))) ||
                                           glm::any(glm::greaterThanEqual(v, size)))
                                           return 0.0;
                                       return Value(t, c, v.z * step, v.y * step, v.x * step, Kind::U16);
                                   }});
    }
    ReaderConformance::Check(*reader, expected);

    EXPECT_EQ(reader->GetResolutionLayersCount(), 3);
    EXPECT_EQ(reader->GetVoxelUnit(), "\xCE\xBCm");
    const glm::vec3 voxel = reader->GetVoxelDimensions();
    EXPECT_FLOAT_EQ(voxel.x, 0.5f);
    EXPECT_FLOAT_EQ(voxel.y, 0.25f);
    EXPECT_FLOAT_EQ(voxel.z, 2.0f);
    EXPECT_EQ(reader->GetChannelNames(), (std::vector<std::string>{"Channel 1: DAPI", "Channel 2: GFP"}));
    EXPECT_EQ(reader->GetNativeHDF5Reader(), reader.get());
    EXPECT_EQ(reader->GetLevelSize(0), glm::ivec3(37, 29, 11));
    EXPECT_EQ(reader->GetLevelSize(1), glm::ivec3(19, 15, 6));
    EXPECT_EQ(reader->GetLevelSize(2), glm::ivec3(10, 8, 3));
    // Levels run from 0 to 2, so 3 is the first one missing; it answers with a zero size.
    EXPECT_EQ(reader->GetLevelSize(3), glm::ivec3(0));
}

TEST_F(HDF5ReaderTest, LevelsAreReadClippedAndZeroFilled)
{
    auto reader = Open("main.ims");
    for (int level = 1; level < 3; ++level)
    {
        SCOPED_TRACE(level);
        const int step = 1 << level;
        // At level 1 the size is 19 x 15 x 6, so the second block starts at (16, 13, 5) and only
        // its first 3 x 2 x 1 voxels lie inside; the rest of its 8 x 8 x 2 must be zero.
        const glm::ivec3 levelSize = reader->GetLevelSize(level);
        // Whole level and a block over its far border: voxels past the dataset are zero.
        for (const auto& [start, size] : {std::pair{glm::ivec3(0), levelSize},
                                          std::pair{levelSize - glm::ivec3(3, 2, 1), glm::ivec3(8, 8, 2)}})
        {
            const Raster block = reader->ReadBlock(start, size, 1, level);
            ASSERT_TRUE(block.Valid());
            ASSERT_EQ(block.GetSize(), size);
            for (int z = 0; z < size.z; ++z)
                for (int y = 0; y < size.y; ++y)
                    for (int x = 0; x < size.x; ++x)
                        for (int c = 0; c < 2; ++c)
                        {
                            const glm::ivec3 v = start + glm::ivec3(x, y, z);
                            // Testing the upper bound is enough, since neither block starts below
                            // zero.
                            const bool inside = glm::all(glm::lessThan(v, levelSize));
                            const double want = inside ? Value(1, c, v.z * step, v.y * step, v.x * step, Kind::U16) : 0.0;
                            ASSERT_EQ(ReaderConformance::ComponentAt(block, glm::ivec3(x, y, z), c), want)
                                << x << "," << y << "," << z << " c" << c;
                        }
        }
    }
    // One channel on its own, by file index.
    const Raster one = reader->ReadBlockOfChannel(glm::ivec3(1, 2, 3), glm::ivec3(4, 3, 2), 2, 1, 0);
    ASSERT_TRUE(one.Valid());
    EXPECT_EQ(one.GetDataType(), Raster::DataType(1));
    // Block voxel (1, 1, 1) with start (1, 2, 3) is file voxel (2, 3, 4): 14 + 39 + 68 + 1000 +
    // 6000 = 7121. The block holds a single channel, so file channel 1 is read as component 0.
    EXPECT_EQ(ReaderConformance::ComponentAt(one, glm::ivec3(1, 1, 1), 0), Value(2, 1, 4, 3, 2, Kind::U16));
    // Channels and levels the file lacks are refused, not read.
    EXPECT_FALSE(reader->ReadBlockOfChannel(glm::ivec3(0), glm::ivec3(2), 0, 2, 0).Valid());
    EXPECT_FALSE(reader->ReadBlock(glm::ivec3(0), glm::ivec3(2), 0, 3).Valid());
    EXPECT_FALSE(reader->ReadBlockOfChannel(glm::ivec3(0), glm::ivec3(2), 0, 0, -1).Valid());
}

TEST_F(HDF5ReaderTest, ReadsFromManyThreadsAtOnce)
{
    auto reader = Open("main.ims");
    std::vector<std::thread> threads;
    // The workers only count mismatches here, and the main thread does the one test assertion
    // after joining them.
    std::atomic<int> wrong{0};
    for (int i = 0; i < 6; ++i)
        threads.emplace_back([&, i] {
            for (int round = 0; round < 20; ++round)
            {
                // The starts reach at most (5, 19, 8), so an 8 x 8 x 2 block ends within 37 x 29 x
                // 11 and no expected value depends on zero filling. Rounds differ in frame as
                // well, which makes the threads ask for different data at once.
                const glm::ivec3 start(i, round % 20, round % 9);
                const Raster block = reader->ReadBlock(start, glm::ivec3(8, 8, 2), round % 3);
                // Validity is tested first, so no component is taken from an empty block.
                if (!block.Valid() || ReaderConformance::ComponentAt(block, glm::ivec3(1, 1, 1), 1) !=
                                          Value(round % 3, 1, start.z + 1, start.y + 1, start.x + 1, Kind::U16))
                    ++wrong;
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(HDF5ReaderTest, FloatDataConforms)
{
    auto reader = Open("float.ims");
    ReaderConformance::Expected expected;
    expected.size = glm::ivec3(9, 7, 5);
    expected.dataType = ProjectIO::FLOAT;
    expected.outside = ReaderConformance::OutsideReads::Answered;
    expected.reference = [](int t, glm::ivec3 v, int c) {
        // The file has one frame, so frame 1 is already outside and reads as 0.
        if (t >= 1 || glm::any(glm::lessThan(v, glm::ivec3(0))) || glm::any(glm::greaterThanEqual(v, glm::ivec3(9, 7, 5))))
            return 0.0;
        return Value(t, c, v.z, v.y, v.x, Kind::F32);
    };
    ReaderConformance::Check(*reader, expected);
}

TEST_F(HDF5ReaderTest, EdgeCasesOfTheLayout)
{
    // Ten levels report eight.
    EXPECT_EQ(Open("ten-levels.ims")->GetResolutionLayersCount(), 8);

    // Level 2 holds two planes only: a request deeper than that repeats each plane 2^2 times.
    {
        auto reader = Open("z-repeat.ims");
        // Voxel (1, 2) of level 2 stands for x = 4, y = 8 of level 0. Planes 0 to 3 must give 28 +
        // 104 = 132, and planes 4 to 7 the second stored plane's 132 + 2 * 17 = 166.
        const Raster block = reader->ReadBlock(glm::ivec3(0), glm::ivec3(4, 4, 8), 0, 2);
        ASSERT_TRUE(block.Valid());
        for (int z = 0; z < 8; ++z)
            EXPECT_EQ(ReaderConformance::ComponentAt(block, glm::ivec3(1, 2, z), 0),
                      Value(0, 0, z < 4 ? 0 : 2, 8, 4, Kind::U8))
                << z;
    }

    // Frames past the count read as zeros of the requested size and type.
    {
        auto reader = Open("main.ims");
        // Frames are numbered from 0, so 3 is the first one past the end. The block is still
        // valid, unlike a request for a missing level or channel.
        const Raster block = reader->ReadBlock(glm::ivec3(0), glm::ivec3(5, 4, 3), 3);
        ASSERT_TRUE(block.Valid());
        EXPECT_EQ(block.GetSize(), glm::ivec3(5, 4, 3));
        EXPECT_EQ(block.GetDataType(), Raster::DataType(4));
        EXPECT_EQ(ReaderConformance::ComponentAt(block, glm::ivec3(2, 2, 2), 1), 0.0);
    }

    // Five channels deliver the first four; {2, 0} delivers channel 2 then channel 0.
    {
        auto reader = Open("five-channels.ims");
        EXPECT_EQ(reader->GetChannelsCount(), ProjectIO::FourChannels);
        // At this voxel the four channels hold 52, 48, 44 and 40 (3064 + 1000c, modulo 251), so a
        // swapped or repeated channel is noticed.
        Raster block = reader->ReadBlock(glm::ivec3(0), glm::ivec3(8, 6, 4), 1);
        ASSERT_TRUE(block.Valid());
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(ReaderConformance::ComponentAt(block, glm::ivec3(3, 2, 1), c), Value(1, c, 1, 2, 3, Kind::U8));
        reader->SetIncludedChannels({2, 0});
        EXPECT_EQ(reader->GetChannelsCount(), ProjectIO::TwoChannels);
        EXPECT_EQ(reader->GetIncludedChannels(), (std::vector<int>{2, 0}));
        // Names follow the delivered order but keep the file's numbering, counted from 1: file
        // channel 2 is still "Channel 3".
        EXPECT_EQ(reader->GetChannelNames(), (std::vector<std::string>{"Channel 3: Stain 2", "Channel 1: Stain 0"}));
        block = reader->ReadBlock(glm::ivec3(0), glm::ivec3(8, 6, 4), 1);
        ASSERT_TRUE(block.Valid());
        // After the reordering component 0 must be 44, from file channel 2, and component 1 must
        // be 52, from file channel 0.
        EXPECT_EQ(ReaderConformance::ComponentAt(block, glm::ivec3(3, 2, 1), 0), Value(1, 2, 1, 2, 3, Kind::U8));
        EXPECT_EQ(ReaderConformance::ComponentAt(block, glm::ivec3(3, 2, 1), 1), Value(1, 0, 1, 2, 3, Kind::U8));
        // Histograms peak at 127 at most.
        EXPECT_FLOAT_EQ(reader->GetDataRangeUsage(), 127.0f / 255.0f);
    }

    // Units: "um" (also as the first of several words) becomes the one micrometre spelling; others stay.
    const std::pair<const char*, const char*> units[] = {
        {"main.ims", "\xCE\xBCm"}, {"unit-words.ims", "\xCE\xBCm"}, {"unit-nm.ims", "nm"}, {"no-unit.ims", ""}};
    for (const auto& [file, unit] : units)
        EXPECT_EQ(Open(file)->GetVoxelUnit(), unit) << file;

    // A frame count that is no number leaves no frame.
    EXPECT_EQ(Open("no-time-points.ims")->GetFrameCount(), 0);
}

TEST_F(HDF5ReaderTest, HistogramsPointsAndFilaments)
{
    auto reader = Open("main.ims");
    EXPECT_FLOAT_EQ(reader->GetDataRangeUsage(), 1.0f);
    {
        // The inner scope ends this capture before the next one below begins.
        LogCapture histogramLog;
        EXPECT_FLOAT_EQ(Open("odd-histogram.ims")->GetDataRangeUsage(), 40.0f / 255.0f);
        EXPECT_NE(histogramLog.Text().find("is not a histogram of 256 bins"), std::string::npos);
    }

    // Points1 has no readable coordinates; the others are moved by -ExtMin (-10, 2.5, 0).
    LogCapture log;
    const auto counts = reader->GetCounts();
    // A skipped point list leaves no empty entry behind, so an index here is not the number in the
    // group's name.
    ASSERT_EQ(counts.size(), 2u);
    ASSERT_EQ(counts[0].size(), 2u);
    // Subtracting the minimum adds 10 to x and takes 2.5 from y: (4, 5, 6) becomes (14, 2.5, 6).
    EXPECT_EQ(counts[0][1], glm::vec3(14.0f, 2.5f, 6.0f));
    ASSERT_EQ(counts[1].size(), 1u);
    EXPECT_EQ(counts[1][0], glm::vec3(17.0f, 5.5f, 9.0f));

    const SWCP::Graph graph = reader->GetSWCGraph();
    ASSERT_EQ(graph.vertices.size(), 6u);
    // Each filament numbers its rows from 0; the second one's ids and edges follow the first one's three.
    const int64_t ids[] = {0, 1, 2, 3, 4, 5};
    for (size_t i = 0; i < 6; ++i)
    {
        EXPECT_EQ(graph.vertices[i].id, ids[i]);
        EXPECT_EQ(graph.vertices[i].type, 0);
        EXPECT_FALSE(graph.vertices[i].visited);
    }
    // Vertex 4 is row 1 of the second filament. Its position is moved by the same offset as the
    // points, while its radius is not.
    EXPECT_DOUBLE_EQ(graph.vertices[4].x, 11.0 + 10.0);
    EXPECT_DOUBLE_EQ(graph.vertices[4].y, 2.0 - 2.5);
    EXPECT_DOUBLE_EQ(graph.vertices[4].z, 2.0);
    EXPECT_FLOAT_EQ(graph.vertices[4].radius, 1.5f);
    ASSERT_EQ(graph.edges.size(), 4u);
    // The last edge joins rows 1 and 2 of the second filament; adding the first filament's three
    // vertices gives 4 and 5.
    EXPECT_EQ(graph.edges[3].idParent, 4);
    EXPECT_EQ(graph.edges[3].idChild, 5);
    EXPECT_TRUE(graph.rootIDs.empty());
    EXPECT_TRUE(graph.meta.empty());
    // The log is read last because it must hold the messages of both GetCounts and GetSWCGraph.
    EXPECT_NE(log.Text().find("\"CoordsXYZR\" of \"Points1\""), std::string::npos);
    EXPECT_NE(log.Text().find("\"Vertices\" of \"Filaments2\""), std::string::npos);
}

// Point lists and skeletons that declare more rows than the file stores bytes for are skipped before they
// are allocated; lists that deflate packed are read whole.
TEST_F(HDF5ReaderTest, DeclaredButUnstoredListsAreSkipped)
{
    auto reader = Open("declared-points.ims");
    const auto counts = reader->GetCounts();
    ASSERT_EQ(counts.size(), 2u);
    EXPECT_EQ(counts[0].size(), 2u);
    // Fatal on a wrong size, since the next line indexes the last element.
    ASSERT_EQ(counts[1].size(), 70000u);
    // Rows have four numbers with z in column 2, so the last row's z is element 279998, and 279998
    // modulo 97 is 56.
    EXPECT_EQ(counts[1][69999].z, float((69999 * 4 + 2) % 97));
    const SWCP::Graph graph = reader->GetSWCGraph();
    EXPECT_TRUE(graph.vertices.empty());
    EXPECT_TRUE(graph.edges.empty());
}

TEST_F(HDF5ReaderTest, UnusableFilesAreRefusedWithAMessage)
{
    const std::pair<const char*, const char*> cases[] = {
        {"missing.ims", "Can not open file!"},
        {"not-hdf5.ims", "Can not open file!"},
        {"bad-size.ims", "The image size \"four\" of \"Y\""},
        {"no-channels.ims", "holds no \"Data\""},
        {"larger-than-data.ims", "declares an image of 500 x 20 x 4 voxels, but its data hold only 50 x 20 x 4"},
    };
    for (const auto& [file, message] : cases)
    {
        SCOPED_TRACE(file);
        LogCapture log;
        HDF5Reader reader;
        EXPECT_FALSE(reader.OpenFile(File(file)));
        EXPECT_NE(log.Text().find(message), std::string::npos) << log.Text();
        // Some standard libraries give a failed number conversion the bare text "stoi"; a user
        // should get the message naming the bad value instead.
        EXPECT_EQ(log.Text().find("stoi"), std::string::npos);
        // The helper function and the registry must refuse the same file too, each by returning an
        // invalid provider.
        EXPECT_FALSE(OpenHDF5(File(file)).Valid());
        EXPECT_FALSE(ReaderRegistry::Get().Open(InputFileType::Imaris, {File(file)}, false).Valid());
    }
}

TEST_F(HDF5ReaderTest, RegistryOpensImarisFiles)
{
    // The upper-case extension checks that the lookup ignores case; it works from the name,
    // without a path to a real file.
    const ReaderFormat* format = ReaderRegistry::Get().FindForFileName("cells.IMS", false);
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format->type, InputFileType::Imaris);
    EXPECT_TRUE(format->Supported());
    DataProvider provider = ReaderRegistry::Get().Open(InputFileType::Imaris, {File("main.ims")}, false);
    ASSERT_TRUE(provider.Valid());
    EXPECT_NE(provider.GetNativeHDF5Reader(), nullptr);
    EXPECT_EQ(provider.GetSize(), glm::ivec3(37, 29, 11));
    // Data padded beyond the declared size: the declared part is the image.
    EXPECT_EQ(ReaderRegistry::Get().Open(InputFileType::Imaris, {File("padded-data.ims")}, false).GetSize(),
              glm::ivec3(45, 20, 3));

    // A fifth channel is not dropped unsaid: the registry, through which conversions open files, refuses
    // the image; the reader itself still opens it for a caller that chooses four of its channels.
    LogCapture log;
    EXPECT_FALSE(ReaderRegistry::Get().Open(InputFileType::Imaris, {File("five-channels.ims")}, false).Valid());
    EXPECT_NE(log.Text().find("five-channels.ims holds an image of 5 channels; at most 4 are read"), std::string::npos)
        << log.Text();
    // Opened directly, the file reports both counts, five in the source and four delivered, so a
    // caller can tell that a channel is left out.
    DataProvider direct = OpenHDF5(File("five-channels.ims"));
    ASSERT_TRUE(direct.Valid());
    EXPECT_EQ(direct.GetSourceChannelsCount(), 5);
    EXPECT_EQ(direct.GetChannelsCount(), ProjectIO::FourChannels);
}
}
