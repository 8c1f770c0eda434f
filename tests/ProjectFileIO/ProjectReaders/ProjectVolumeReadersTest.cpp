// The readers over two placed projects and over a region of one, against volumes and crops made by numpy:
// the projects are built from numpy's voxels, and what the readers deliver must equal numpy's own placement
// of those voxels (zeros where no project reaches).

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <json/json.h>

#include "Volumes/OctreeBlocks.h"
#include "ProjectFileIO/ProjectReaders/ProjectVolumeReaders.h"
#include "ProjectFileIO/ProjectIO.h"
#include "ProjectFileIO/ProjectTestSupport.h"

namespace
{
namespace fs = boost::filesystem;

// The script runs once per test with the scratch folder as its argument. It writes the source
// voxels first, then the bytes expected from each reader call, so both sides start from the same
// data. The seed is fixed, so the voxels repeat from run to run. They start at 1, so a zero in an
// expected file marks a cell no project reaches. The attached values start at 256, above anything
// in the 8-bit main volume, so the attached project wins the maximum wherever the two overlap.
constexpr const char* k_numpyReference = R"PY(
import json, sys
import numpy as np
d = sys.argv[1]
rng = np.random.default_rng(125)
main = rng.integers(1, 256, size=(3, 8, 8, 16), dtype=np.uint8)      # frame, z, y, x
attached = rng.integers(256, 65536, size=(2, 4, 8, 8), dtype=np.uint16)
region = rng.integers(1, 256, size=(10, 12, 20, 3), dtype=np.uint8)  # z, y, x, channel
main.tofile(d + '/main.raw'); attached.tofile(d + '/attached.raw'); region.tofile(d + '/region.raw')

# The room box runs x -8..14, y -4..4, z -4..4; the attached project's box starts at cell (14, 0, 3).
def combined(t, stitch):
    c = np.zeros((8, 8, 22, 1 if stitch else 2), np.uint16)
    c[:, :, 0:16, 0] = main[t]
    a = attached[min(t, attached.shape[0] - 1)]
    if stitch:
        c[3:7, :, 14:22, 0] = np.maximum(c[3:7, :, 14:22, 0], a)
    else:
        c[3:7, :, 14:22, 1] = a
    return c
for t in range(3):
    combined(t, False).tofile(d + '/combined_%d.raw' % t)
    combined(t, True).tofile(d + '/stitched_%d.raw' % t)
combined(0, False)[1:7, 2:7, 5:17].tofile(d + '/combined_part.raw')
combined(0, False).repeat(2, 0).repeat(2, 1).repeat(2, 2).tofile(d + '/combined_fine.raw')

voxel = np.array([0.5, 1.0, 2.0]); image = np.array([20, 12, 10])
for i, case in enumerate(json.load(open(d + '/cases.json'))):
    origin = [int(image[a] * 0.5 + case['min'][a] / voxel[a]) + case['start'][a] for a in range(3)]
    size = case['size']
    out = np.zeros((size[2], size[1], size[0], 3), np.uint8)
    lo = [max(0, origin[a]) for a in range(3)]
    hi = [min(image[a], origin[a] + size[a]) for a in range(3)]
    if all(lo[a] < hi[a] for a in range(3)):
        out[lo[2] - origin[2]:hi[2] - origin[2], lo[1] - origin[1]:hi[1] - origin[1],
            lo[0] - origin[0]:hi[0] - origin[0]] = region[lo[2]:hi[2], lo[1]:hi[1], lo[0]:hi[0]]
    if case['channels']:
        out = out[..., case['channels']]
    np.ascontiguousarray(out).tofile(d + '/region_%d.raw' % i)
)PY";

// A file that cannot be opened gives an empty string, not an error, so a missing reference shows
// up as a failed comparison.
std::string ReadBytes(const fs::path& path)
{
    std::ifstream stream(path.string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

// The voxels of a raster, row by row without padding.
std::string RasterBytes(Raster raster)
{
    std::string bytes;
    const glm::ivec3 size = raster.GetSize();
    // The length counts whole voxels with all their channels: 22 cells of two 16-bit channels make
    // 88 bytes. Anything the raster keeps beyond that in a row is left out.
    const size_t row = size_t(size.x) * raster.GetBytesPerVoxel();
    // Planes outermost, then rows, is the order in which numpy's tofile writes a (z, y, x,
    // channel) array, so the two strings can be compared directly.
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
            bytes.append(reinterpret_cast<const char*>(raster.GetScanLinePtr(y, z)), row);
    return bytes;
}

// A project holding `voxels` (frame, z, y, x, channel; `bytes` per component) in the finest level of blocks of
// 8 x 8 x 8; the image fills the tree from its lower corner.
ProjectIO::Project MakeProject(const fs::path& folder, const std::string& name, const std::string& voxels,
                               ProjectIO::DataType type, ProjectIO::Channels channels, glm::ivec3 image, int frames,
                               glm::vec3 voxelSize)
{
    const glm::ivec3 blockSize(8);
    // The smallest height whose finest level covers the longest edge: an edge of 8 gives 0, 16
    // gives 1, and 20 gives 2, since 8 << 1 is only 16 while 8 << 2 is 32.
    int height = 0;
    while ((8 << height) < std::max(image.x, std::max(image.y, image.z)))
        ++height;
    ProjectIO::Project project = ProjectIO::CreateProject(folder, name, false);
    project.Init(type, channels, blockSize, frames, height);
    const Raster::DataType rasterType = ProjectIO::DataTypeAndChannelToRasterType(type, channels);
    const size_t voxelBytes = Raster::GetBytesPerVoxel(rasterType);
    // The factors are widened before multiplying, so the product is formed in size_t and not in
    // int.
    const size_t frameBytes = size_t(image.x) * size_t(image.y) * size_t(image.z) * voxelBytes;
    for (int frame = 0; frame < frames; ++frame)
        for (int64_t number = 0; number < OctreeBlocks::BlocksPerTimePoint(8, height); ++number)
        {
            // The running number covers the blocks of all levels; LevelAndPath fills in the level
            // and the path within the tree through its last two arguments.
            int level = 0;
            int64_t path = 0;
            OctreeBlocks::LevelAndPath(8, number, level, path);
            // Only the level equal to the height holds the image's own voxels, so blocks of other
            // levels are not added here.
            if (level != height)
                continue;
            // Block coordinates times the edge give the block's first voxel in the image: block
            // (1, 0, 0) starts at voxel (8, 0, 0).
            const glm::ivec3 origin = OctreeBlocks::BlockCoordinates(8, level, path) * blockSize;
            Raster block = Raster::ConstructEmpty(rasterType, blockSize);
            for (int z = 0; z < blockSize.z; ++z)
                for (int y = 0; y < blockSize.y; ++y)
                    for (int x = 0; x < blockSize.x; ++x)
                    {
                        // The position in the whole image, while x, y and z stay positions inside
                        // the block.
                        const glm::ivec3 p = origin + glm::ivec3(x, y, z);
                        // The tree is a cube and the image usually is not: 20 x 12 x 10 sits in a
                        // cube of 32. Voxels past the image keep what ConstructEmpty put there,
                        // and the test also keeps the copy below within the source string.
                        if (glm::any(glm::greaterThanEqual(p, image)))
                            continue;
                        // Byte offset in numpy's order, frame first and x last. For the main
                        // volume, frame 1 and voxel (3, 2, 1) give 1024 + (1 * 8 + 2) * 16 + 3 =
                        // 1187.
                        const size_t at = size_t(frame) * frameBytes +
                                          ((size_t(p.z) * size_t(image.y) + size_t(p.y)) * size_t(image.x) + size_t(p.x)) *
                                              voxelBytes;
                        // Copies one voxel with all its channels as raw bytes, so the same loop
                        // serves every component type.
                        std::memcpy(block.GetScanLinePtr(y, z) + size_t(x) * voxelBytes, voxels.data() + at, voxelBytes);
                    }
            EXPECT_TRUE(project.AddBlock(block, frame, int(number), MemoryReservation(), false));
        }
    project.Wait();
    project.FinilizeConversion();
    // Tells the project the real image extent inside the padded cube. Placed derives its box from
    // this and from the voxel size, so both must be set before a placement is made.
    project.SetUnpaddedImageDimensions(image);
    project.SetVoxelSize(voxelSize);
    return project;
}

// Places a project by a pure translation, with its box centred on the object's own origin. The two
// transforms must remain inverses of each other.
ProjectPlacement Placed(ProjectIO::Project project, glm::vec3 translation)
{
    ProjectPlacement placement;
    placement.project = project;
    // The translation is captured by value because the function is kept in the placement after
    // this call has returned.
    placement.objectToWorld = [translation](const glm::vec3& p) { return p + translation; };
    placement.worldToObject = glm::translate(glm::mat4(1.0f), -translation);
    // Half the image's extent in object units. The main project of 16 x 8 x 8 unit voxels gets (8,
    // 4, 4), so its box runs from -8 to 8 along x.
    const glm::vec3 half = glm::vec3(project.GetUnpaddedImageDimensions()) * project.GetVoxelSize() * 0.5f;
    placement.boxMin = -half;
    placement.boxMax = half;
    return placement;
}

// One block read from a region, described once for both sides: SetUp writes it to cases.json for
// numpy, and the region test feeds the same values to ProjectExtractorReader.
struct RegionCase
{
    const char* name;
    // The region's lower corner relative to the volume's centre, in the units of the voxel size
    // and not in voxels.
    glm::vec3 min;
    // The block's first voxel counted from the region's corner; it may be negative.
    glm::ivec3 start;
    glm::ivec3 size;
    // Source channels in the order they are wanted; an empty list stands for all of them.
    std::vector<int> channels;
};

// A case's index names its reference file, region_0.raw onward, in both the script and the test,
// so the order here is shared by the two.
const std::vector<RegionCase>& RegionCases()
{
    // With voxels of (0.5, 1, 2) and a centre at voxel (10, 6, 5), the first corner lies at (10 -
    // 4, 6 - 3, 5 - 2) = (6, 3, 3). The corner case starts at x = 10 - 8 - 3 = -1 and runs past
    // the end in y (8 to 14 of 12) and z (8 to 13 of 10). The last case starts at x = 30 of 20, so
    // its block is all zeros.
    static const std::vector<RegionCase> cases = {
        {"inside, all channels", {-2.0f, -3.0f, -4.0f}, {0, 0, 0}, {6, 5, 3}, {}},
        {"one channel", {-2.0f, -3.0f, -4.0f}, {1, 1, 0}, {6, 5, 3}, {2}},
        {"two channels, reordered", {0.0f, 0.0f, 0.0f}, {0, 0, 0}, {7, 4, 2}, {2, 0}},
        {"all three in their order", {-5.0f, -6.0f, -10.0f}, {0, 0, 0}, {20, 12, 10}, {0, 1, 2}},
        {"all three reordered", {-5.0f, -6.0f, -10.0f}, {2, 0, 1}, {9, 7, 4}, {1, 2, 0}},
        {"reaching past the volume's corners", {-4.0f, 2.0f, 6.0f}, {-3, 0, 0}, {8, 6, 5}, {1}},
        {"wholly outside", {10.0f, 0.0f, 0.0f}, {0, 0, 0}, {4, 4, 4}, {}},
    };
    return cases;
}

// Fixture that prepares the references before each test body. The script's text goes into the
// environment once, then SetUp writes the cases and runs the script; only after that can Main and
// Attached read their raw files. The tests create the projects folder themselves before building a
// project.
class ProjectVolumeReadersTest : public testing::Test
{
protected:
    void SetUp() override
    {
        Json::Value cases(Json::arrayValue);
        for (const RegionCase& c : RegionCases())
        {
            Json::Value entry;
            for (int a = 0; a < 3; ++a)
            {
                entry["min"].append(c.min[a]);
                entry["start"].append(c.start[a]);
                entry["size"].append(c.size[a]);
            }
            // The array is set explicitly so that a case without channels is written as an empty
            // list. The loop below would otherwise leave the key out, and the script's lookup of
            // it would fail.
            entry["channels"] = Json::Value(Json::arrayValue);
            for (int channel : c.channels)
                entry["channels"].append(channel);
            cases.append(entry);
        }
        // The stream is a temporary, destroyed at the end of this statement, so the file is
        // flushed and closed before the script opens it.
        std::ofstream(Data("cases.json").string()) << cases.toStyledString();
        // The shell expands the variable inside double quotes, which passes the script as a single
        // argument and leaves the quotes within it alone. A non-zero status is a fatal failure,
        // and gtest then skips the test body.
        ASSERT_EQ(std::system(("/usr/bin/python3 -c \"$TS_REFERENCE\" '" + m_folder.Path().string() + "'").c_str()),
                  0);
    }
    // Runs once, before the first SetUp, which relies on the variable. The last argument replaces
    // any value already there.
    static void SetUpTestSuite() { setenv("TS_REFERENCE", k_numpyReference, 1); }

    fs::path Data(const std::string& name) const { return fs::path(m_folder.Path().string()) / name; }

    // Dimensions are given as x, y, z, the reverse of numpy's shape (8, 8, 16); the three frames
    // come last.
    ProjectIO::Project Main()
    {
        return MakeProject(Data("projects"), "main", ReadBytes(Data("main.raw")), ProjectIO::UINT8,
                           ProjectIO::SingleChannel, {16, 8, 8}, 3, glm::vec3(1.0f));
    }
    // Two frames against the main project's three, which makes the combined reader hold the last
    // one. numpy's shape (4, 8, 8) becomes 8 x 8 x 4 here.
    ProjectIO::Project Attached()
    {
        return MakeProject(Data("projects"), "attached", ReadBytes(Data("attached.raw")), ProjectIO::UINT16,
                           ProjectIO::SingleChannel, {8, 8, 4}, 2, glm::vec3(1.0f));
    }

    // Holds the raw files, cases.json and the projects of one test; gtest constructs a new fixture
    // for each test.
    ProjectTestSupport::ScratchFolder m_folder;
};

// Cells of the room's size: the combined volume is numpy's placement of both volumes, the attached one's
// last frame held, its 8-bit neighbour widened without rescaling.
TEST_F(ProjectVolumeReadersTest, CombinedReaderPlacesBothProjectsAsNumpyDoes)
{
    fs::create_directories(Data("projects"));
    const ProjectIO::Project main = Main();
    const ProjectIO::Project attached = Attached();
    // Moves the attached box, 8 x 8 x 4 about its centre, to x 6..14 and z -1..3. Counted from the
    // room's corner at (-8, -4, -4) that is cell (14, 0, 3), so the projects share the cells x 14
    // and 15.
    const glm::vec3 offset(10.0f, 0.0f, 1.0f);
    // The sample magnitude counts cells along the room's diagonal. The length of the room's own
    // extent, about 24.7, therefore gives cells of size 1 and a grid of 22 x 8 x 8.
    const float diagonal = glm::length(glm::vec3(22.0f, 8.0f, 8.0f));
    for (const bool stitch : {false, true})
    {
        SCOPED_TRACE(stitch ? "stitched" : "side by side");
        CombinedVolumeReader reader(Placed(main, glm::vec3(0.0f)), Placed(attached, offset));
        ASSERT_FALSE(reader.IsEmpty());
        reader.SetStitchMode(stitch);
        // Until it is set, the magnitude is expected to be the diagonal of the main project's
        // image in voxels, about 19.6.
        EXPECT_FLOAT_EQ(reader.GetSampleMagnitude(), glm::length(glm::vec3(16.0f, 8.0f, 8.0f)));
        reader.SetSampleMagnitude(diagonal);
        EXPECT_EQ(reader.GetSize(), glm::ivec3(22, 8, 8));
        EXPECT_EQ(reader.GetFrameCount(), 3);
        EXPECT_EQ(reader.GetDataType(), ProjectIO::UINT16);
        EXPECT_EQ(reader.GetChannelsCount(), stitch ? ProjectIO::SingleChannel : ProjectIO::TwoChannels);
        EXPECT_FALSE(reader.HasSupportOfArbitraryReads());
        for (int frame = 0; frame < 3; ++frame)
        {
            // The script wrote one file per mode and frame. For frame 2 it used the attached
            // project's frame 1, its last.
            const std::string expected =
                ReadBytes(Data((stitch ? "stitched_" : "combined_") + std::to_string(frame) + ".raw"));
            EXPECT_EQ(RasterBytes(reader.ReadBlock(glm::ivec3(0), glm::ivec3(22, 8, 8), frame)), expected)
                << "frame " << frame;
        }
    }

    // The stitch mode is left untouched here, and the side-by-side files are expected, so two
    // channels are the default.
    CombinedVolumeReader reader(Placed(main, glm::vec3(0.0f)), Placed(attached, offset));
    reader.SetSampleMagnitude(diagonal);
    // Frames in any order, in slabs of whole planes as the converter reads: the shorter project's last frame
    // shows in the later frames all the same.
    for (const int frame : {2, 0, 1})
    {
        // Planes are the outermost order, so four slabs of two planes joined end to end must equal
        // the whole volume's bytes.
        std::string slabs;
        for (int z = 0; z < 8; z += 2)
            slabs += RasterBytes(reader.ReadBlock({0, 0, z}, {22, 8, 2}, frame));
        EXPECT_EQ(slabs, ReadBytes(Data("combined_" + std::to_string(frame) + ".raw"))) << "frame " << frame;
    }
    // Frames run from 0 to 2, so frame 3 must yield an invalid raster.
    EXPECT_FALSE(reader.ReadBlock(glm::ivec3(0), glm::ivec3(4), 3).Valid());
    // Matches numpy's crop [1:7, 2:7, 5:17]. Along x it covers cells 5 to 16, so it includes cells
    // of the main project alone, of both, and of the attached one alone.
    EXPECT_EQ(RasterBytes(reader.ReadBlock({5, 2, 1}, {12, 5, 6}, 0)), ReadBytes(Data("combined_part.raw")));
    // Twice the cells along the diagonal: half the step, every voxel read by two cells along each axis.
    reader.SetSampleMagnitude(2.0f * diagonal);
    EXPECT_EQ(reader.GetSize(), glm::ivec3(44, 16, 16));
    EXPECT_FLOAT_EQ(reader.GetStep().x, 0.5f);
    EXPECT_EQ(RasterBytes(reader.ReadBlock(glm::ivec3(0), glm::ivec3(44, 16, 16), 0)),
              ReadBytes(Data("combined_fine.raw")));
}

// Floating-point voxels are combined by value, negative ones too; integer neighbours are widened to floats.
TEST_F(ProjectVolumeReadersTest, FloatingPointProjectsCombineByValue)
{
    fs::create_directories(Data("projects"));
    std::string floats(8 * 8 * 8 * 4, '\0');
    // Every value is a multiple of 1/8 and exactly representable, so the comparisons below can be
    // exact. They range from -7.875 to 5.25.
    const auto value = [](int x, int y, int z) { return float(x) * 0.75f - float(y) * 0.125f - float(z); };
    for (int z = 0; z < 8; ++z)
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
            {
                const float v = value(x, y, z);
                // Offset in x-fastest order with four bytes per voxel: voxel (1, 2, 3) goes to ((3
                // * 8 + 2) * 8 + 1) * 4 = 836.
                std::memcpy(&floats[size_t(((z * 8 + y) * 8 + x) * 4)], &v, 4);
            }
    const ProjectIO::Project real = MakeProject(Data("projects"), "real", floats, ProjectIO::FLOAT,
                                                ProjectIO::SingleChannel, glm::ivec3(8), 1, glm::vec3(1.0f));
    // One byte for each of the 8 x 8 x 8 voxels, all 200, which is larger than any value of the
    // other project.
    const ProjectIO::Project bytes = MakeProject(Data("projects"), "bytes", std::string(512, char(200)),
                                                 ProjectIO::UINT8, ProjectIO::SingleChannel, glm::ivec3(8), 1,
                                                 glm::vec3(1.0f));
    for (const bool stitch : {false, true})
    {
        SCOPED_TRACE(stitch ? "stitched" : "side by side");
        // The boxes run over x -4..4 and 0..8, a room 12 cells wide in which cells 4 to 7 belong
        // to both projects.
        CombinedVolumeReader reader(Placed(real, glm::vec3(0.0f)), Placed(bytes, glm::vec3(4.0f, 0.0f, 0.0f)));
        reader.SetStitchMode(stitch);
        reader.SetSampleMagnitude(glm::length(glm::vec3(12.0f, 8.0f, 8.0f)));
        EXPECT_EQ(reader.GetDataType(), ProjectIO::FLOAT);
        // Fatal on purpose: the loops below read rows through raw pointers and count on exactly
        // this size.
        ASSERT_EQ(reader.GetSize(), glm::ivec3(12, 8, 8));
        Raster block = reader.ReadBlock(glm::ivec3(0), glm::ivec3(12, 8, 8), 0);
        const int channels = stitch ? 1 : 2;
        for (int z = 0; z < 8; ++z)
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 12; ++x)
                {
                    float got[2];
                    // Copies one or two floats, depending on the mode. In stitched mode the second
                    // element stays unset and is not read.
                    std::memcpy(got, block.GetScanLinePtr(y, z) + size_t(x * channels) * 4, size_t(channels) * 4);
                    const float first = x < 8 ? value(x, y, z) : 0.0f;
                    const float second = x >= 4 ? 200.0f : 0.0f;
                    if (stitch)
                    {
                        // Where only the first project reaches, its value must come through even
                        // when negative; taking the maximum with an empty background of zero would
                        // lose it. In the shared cells the result is 200.
                        EXPECT_EQ(got[0], x < 4 ? first : x < 8 ? std::max(first, second) : second) << x;
                    }
                    else
                    {
                        EXPECT_EQ(got[0], first) << x << " " << y << " " << z;
                        EXPECT_EQ(got[1], second) << x;
                    }
                }
    }
}

TEST_F(ProjectVolumeReadersTest, CombinedReaderWithoutBothProjectsHoldsNothing)
{
    fs::create_directories(Data("projects"));
    // The second placement is default-constructed and has no project. The whole reader then counts
    // as empty, even though the first project could be read.
    CombinedVolumeReader reader(Placed(Main(), glm::vec3(0.0f)), ProjectPlacement{});
    EXPECT_TRUE(reader.IsEmpty());
    EXPECT_EQ(reader.GetSize(), glm::ivec3(0));
    EXPECT_EQ(reader.GetFrameCount(), 0);
    EXPECT_FALSE(reader.ReadBlock(glm::ivec3(0), glm::ivec3(4), 0).Valid());
}

// The region's blocks are numpy's crops of the volume about its centre, zeros outside, with the chosen
// channels in the chosen order.
TEST_F(ProjectVolumeReadersTest, RegionReaderEqualsNumpyCrops)
{
    fs::create_directories(Data("projects"));
    const ProjectIO::Project project = MakeProject(Data("projects"), "region", ReadBytes(Data("region.raw")),
                                                   ProjectIO::UINT8, ProjectIO::ThreeChannels, {20, 12, 10}, 1,
                                                   glm::vec3(0.5f, 1.0f, 2.0f));
    for (size_t i = 0; i < RegionCases().size(); ++i)
    {
        const RegionCase& c = RegionCases()[i];
        SCOPED_TRACE(c.name);
        // The box is given in object units, so the block's voxel count is scaled by the voxel
        // size: 6 x 5 x 3 voxels become (3, 5, 6).
        const glm::vec3 dimensions = glm::vec3(c.size) * glm::vec3(0.5f, 1.0f, 2.0f);
        // The reader gets its region from a function returning the corner and the dimensions. It
        // refers to locals of this iteration, which outlive the reader.
        ProjectExtractorReader reader(project, [&] { return std::make_pair(c.min, dimensions); });
        // Without this call the reader delivers all three channels, which is what an empty list
        // means in the script too.
        if (!c.channels.empty())
            reader.SetIncludedChannels(c.channels);
        EXPECT_EQ(int(reader.GetChannelsCount()), c.channels.empty() ? 3 : int(c.channels.size()));
        EXPECT_TRUE(reader.HasSupportOfArbitraryReads());
        EXPECT_EQ(RasterBytes(reader.ReadBlock(c.start, c.size, 0)), ReadBytes(Data("region_" + std::to_string(i) + ".raw")));
    }

    // The size is the box in voxels, rounded up; a channel the project lacks is refused.
    struct SizeCase
    {
        glm::vec3 dimensions;
        glm::ivec3 size;
    };
    // With voxels of (0.5, 1, 2), 5.1 / 0.5 = 10.2 becomes 11, and 0.5 / 2 = 0.25 becomes 1. A
    // zero extent stays 0 and is not raised to one voxel.
    for (const SizeCase& c : {SizeCase{{5.1f, 5.0f, 6.0f}, {11, 5, 3}}, SizeCase{{0.0f, 1.0f, 0.5f}, {0, 1, 1}}})
    {
        ProjectExtractorReader reader(project, [&] { return std::make_pair(glm::vec3(0.0f), c.dimensions); });
        EXPECT_EQ(reader.GetSize(), c.size);
    }
    ProjectExtractorReader reader(project, [] { return std::make_pair(glm::vec3(0.0f), glm::vec3(2.0f)); });
    // The project's channels are 0 to 2, so 3 is the first index out of range. The refusal appears
    // as an invalid block when reading.
    reader.SetIncludedChannels({3});
    EXPECT_FALSE(reader.ReadBlock(glm::ivec3(0), glm::ivec3(2), 0).Valid());
    EXPECT_FALSE(reader.ReadBlock(glm::ivec3(0), glm::ivec3(2), 1).Valid());
    EXPECT_TRUE(ProjectExtractorReader().IsEmpty());
}

// The colour settings of a region project: the preset's colour list and the per-channel settings of the
// render mode, remapped to the region's channels.
TEST_F(ProjectVolumeReadersTest, RegionColorsFollowTheChosenChannels)
{
    fs::create_directories(Data("projects"));
    ProjectIO::Project source = ProjectIO::CreateProject(Data("projects"), "source", false);
    ProjectIO::DBAccessor sourceDb = source.GetDBAccessor();
    // The lists hold one value for each of the first three channels, and u_intensity_alpha holds
    // the fourth intensity. No expected record contains u_opacity or u_window, and the records are
    // compared as a whole, so copying those two would fail the test.
    const std::map<std::string, std::string> settings = {
        {"u_channelContrasts", "0.50000 0.70000 0.90000"},
        {"u_channelThresholdsLow", "0.10000 0.20000 0.30000"},
        {"u_channelThresholdsHigh", "0.80000 0.85000 0.90000"},
        {"u_intensity_rgb", "1.00000 2.00000 3.00000"},
        {"u_intensity_alpha", "4.00000"},
        {"u_opacity", "0.69315"},
        {"u_window", "0.00000 1.00000"},
    };
    // A call of CopyRegionColors and what the region must hold afterwards. The colour key depends
    // on the preset, each being spelled one letter shorter than the one before, and the prefix of
    // the records changes from renders to renders1 and renders2.
    struct Case
    {
        const char* name;
        int preset;
        std::vector<int> channels;
        std::string colorKey;
        std::vector<int32_t> colors;
        std::map<std::string, std::string> records;
    };
    // Channels {2, 0} turn the colours {3, 5, 7} into {7, 3} and the contrasts into 0.9 and 0.5,
    // with the first chosen value repeated in the third place. A single channel gets scalar
    // records instead, its low and high thresholds joined into one. Channel 3 has no entry in the
    // three-value lists, so only its intensity is written and the colour list is empty.
    const Case cases[] = {
        {"one channel of preset 1", 1, {1}, "olorSwitch::", {5},
         {{"renders1::Mode::u_contrast", "0.70000"}, {"renders1::Mode::u_threshold", "0.20000 0.85000"},
          {"renders1::Mode::u_intensity", "2.00000"}}},
        {"two channels of preset 0", 0, {2, 0}, "colorSwitch::", {7, 3},
         {{"renders::Mode::u_channelContrasts", "0.90000 0.50000 0.90000"},
          {"renders::Mode::u_channelThresholdsLow", "0.30000 0.10000 0.30000"},
          {"renders::Mode::u_channelThresholdsHigh", "0.90000 0.80000 0.90000"},
          {"renders::Mode::u_intensity_rgb", "3.00000 1.00000 3.00000"}}},
        {"the fourth intensity of preset 2", 2, {3}, "lorSwitch::", {}, {{"renders2::Mode::u_intensity", "4.00000"}}},
    };
    int number = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        sourceDb.SetValueInExperiment(c.colorKey, std::vector<int32_t>{3, 5, 7});
        // Each case writes into a project of its own, so records from an earlier case cannot turn
        // up in the comparison.
        ProjectIO::Project region =
            ProjectIO::CreateProject(Data("projects"), "region" + std::to_string(++number), false);
        ProjectIO::DBAccessor regionDb = region.GetDBAccessor();
        CopyRegionColors(sourceDb, regionDb, c.preset, c.channels, "Mode", settings);
        // The fallback {-1} tells a missing record from an empty one; the last case expects a list
        // that is there but empty.
        EXPECT_EQ(regionDb.GetVectorInExperiment<int32_t>(c.colorKey, {-1}), c.colors);
        std::map<std::string, std::string> written;
        // Listed keys carry a prefix that ends at the first "::". It is cut off to get the name
        // that the getter and the expected records use.
        for (const auto& [key, value] : regionDb.ListKeysInExperiment("renders"))
            written[key.substr(key.find("::") + 2)] = regionDb.GetStringInExperiment(key.substr(key.find("::") + 2), "");
        EXPECT_EQ(written, c.records);
    }
    // A colour list that does not read (a damaged or foreign record) is left out; the settings still go.
    std::string key;
    // Builds the full database key, so that Put can store raw bytes where a colour list is
    // expected.
    ASSERT_TRUE(sourceDb.MakeExperimentKey("colorSwitch::", key));
    // The length is given because the bytes include zeros; built from the literal alone, the
    // string would end at the first of them.
    ASSERT_TRUE(sourceDb.Put(key, std::string("\x09\x00\x00\x00\x01", 5)));
    ProjectIO::Project region = ProjectIO::CreateProject(Data("projects"), "damaged", false);
    ProjectIO::DBAccessor regionDb = region.GetDBAccessor();
    CopyRegionColors(sourceDb, regionDb, 0, {1}, "Mode", settings);
    // Getting the fallback back shows that no colour list was written to the region.
    EXPECT_EQ(regionDb.GetVectorInExperiment<int32_t>("colorSwitch::", {-1}), std::vector<int32_t>{-1});
    // One chosen channel gives the scalar form, here the second contrast, so the settings were
    // copied in spite of the unreadable list.
    EXPECT_EQ(regionDb.GetStringInExperiment("renders::Mode::u_contrast", ""), "0.70000");
}
} // namespace
