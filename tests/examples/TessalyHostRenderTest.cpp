// `tessaly-host render` as a user runs it: stacks written as TIFF files, converted with `convert`, drawn with
// `render`, and the pictures compared with the analytic projection of the voxels' boxes. The volumes are drawn
// with the brightest voxel along each ray (the project's stored render setting), so that every ray that meets
// the volume shows the value of its brightest voxel and every other pixel stays black.
//
// Needs a display: the engine starts as a front end.

#include <tiffio.h>

#include <functional>

#include "ProjectFileIO/Project.h"
#include "ProjectFileIO/ProjectIO.h"
#include "ProjectFileIO/RecordCodec.h"
#include "ProjectFileIO/VolumeFile.h"
#include "examples/HostTestSupport.h"
#include "Foundation/Voxels/Readers/TIFF/TIFFTestFiles.h"

namespace fs = std::filesystem;
using namespace HostTestSupport;
using TIFFTestFiles::TempFolder;

namespace
{
// Fills row y of slice z: `channels` 16-bit samples per voxel.
using RowFill = std::function<void(int y, int z, uint16_t* row)>;

// A 16-bit stack, one deflate-compressed page per slice (a grey page, or an RGB one for three channels).
void WriteStack(const fs::path& path, const glm::ivec3& size, int channels, const RowFill& fill)
{
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    std::vector<uint16_t> row(size_t(size.x) * channels);
    for (int z = 0; z < size.z; ++z)
    {
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(size.x));
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(size.y));
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 16);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, channels);
        TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, channels == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, uint32_t(64));
        if (size.z > 1)
        {
            TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
            TIFFSetField(tiff, TIFFTAG_PAGENUMBER, uint16_t(z), uint16_t(size.z));
        }
        for (int y = 0; y < size.y; ++y)
        {
            fill(y, z, row.data());
            ASSERT_EQ(TIFFWriteScanline(tiff, row.data(), uint32_t(y), 0), 1);
        }
        ASSERT_EQ(TIFFWriteDirectory(tiff), 1);
    }
    TIFFClose(tiff);
}

// One value everywhere, `mark` inside the voxel box [markLower, markUpper).
RowFill BoxWithMark(const glm::ivec3& size, uint16_t value, const glm::ivec3& markLower, const glm::ivec3& markUpper,
                    uint16_t mark)
{
    return [=](int y, int z, uint16_t* row)
    {
        const bool markRow = y >= markLower.y && y < markUpper.y && z >= markLower.z && z < markUpper.z;
        for (int x = 0; x < size.x; ++x)
            row[x] = markRow && x >= markLower.x && x < markUpper.x ? mark : value;
    };
}

// The stack as a project: written into a folder of its own, converted, and set to draw the brightest voxel
// along each ray. The project's folder (what `render` takes), relative to the test's folder.
std::string MakeProject(const TempFolder& folder, const std::string& name, const glm::ivec3& size, int channels,
                        const RowFill& fill)
{
    const fs::path source = folder.Path() / ("source-" + name);
    fs::create_directories(source);
    WriteStack(source / (name + ".tif"), size, channels, fill);
    const HostRun convert = Host(folder.Path(), {"convert", (source / (name + ".tif")).string(), "projects", name});
    EXPECT_EQ(convert.exitCode, 0) << convert.error;
    ProjectIO::Project project =
        ProjectIO::OpenProject((folder.Path() / "projects" / name / (name + ".tsj")).string());
    EXPECT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
    project.ApplyMIPModel();
    return "projects/" + name;
}

// The level a channel value shows at with the brightest-voxel drawing: its share of the 16-bit range (the
// volume's window is the whole range; brightness and opacity 1), over the black background.
int Level(double value)
{
    return int(std::lround(255.0 * value / 65535.0));
}

// Pixels whose centres lie more than this inside or outside an outline are checked.
constexpr float k_margin = 1.0f;
// What counts as black: the background, and a ray that meets nothing.
constexpr int k_black = 2;

struct PixelCheck
{
    int wrong = 0;
    int checked = 0;

    void Expect(bool ok, const std::string& what, int x, int row)
    {
        ++checked;
        if (!ok && wrong++ < 5)
            ADD_FAILURE() << what << " at pixel " << x << ", " << row;
    }
};

class TessalyHostRenderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!HasDisplay())
            GTEST_SKIP() << "no display";
        UsePrivateHome(m_folder.Path());
    }

    // Renders the project and reads the picture back.
    HostRun Render(const std::string& project, const std::string& png, int width, int height, Picture& picture)
    {
        const HostRun run =
            Host(m_folder.Path(), {"render", project, png, std::to_string(width), std::to_string(height)});
        if (run.exitCode == 0)
        {
            EXPECT_TRUE(ReadRgbPng(m_folder.Path() / png, picture)) << png;
        }
        return run;
    }

    TempFolder m_folder;
};
} // namespace

// Stacks whose sides are not the block size times a power of two are stored padded beyond their upper faces.
// What the picture shows lies exactly in the projection of the stack's own box, and a bright box at the
// stack's upper corner (next to the padding) exactly in the projection of its voxels: the padding is neither
// drawn nor stretched over the stack.
TEST_F(TessalyHostRenderTest, OddSizedStacksSitOnTheProjectionOfTheirVoxels)
{
    struct Case
    {
        const char* name;
        glm::ivec3 size;
        glm::ivec3 markLower;
        glm::ivec3 markUpper;
        int width;
        int height;
    };
    // Each stack's camera looks across its thinnest side: the mark is at the upper end of the other two and, for
    // the first two, in the lower part of the y range (the picture cuts the upper part off).
    const Case cases[] = {
        {"odd", {61, 57, 53}, {41, 0, 33}, {61, 20, 53}, 320, 180},
        {"wide", {1001, 1001, 161}, {801, 0, 121}, {1001, 200, 161}, 640, 360},
        {"five", {5, 5, 5}, {3, 3, 3}, {5, 5, 5}, 320, 180},
    };
    constexpr uint16_t k_base = 20000, k_mark = 60000;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string project =
            MakeProject(m_folder, c.name, c.size, 1, BoxWithMark(c.size, k_base, c.markLower, c.markUpper, k_mark));
        Picture picture;
        const HostRun run = Render(project, std::string(c.name) + ".png", c.width, c.height, picture);
        ASSERT_EQ(run.exitCode, 0) << run.error;
        ASSERT_EQ(picture.width, c.width);

        const glm::vec3 stack(c.size);
        const glm::mat4 viewProjection = ThumbnailViewProjection(stack, c.width, c.height);
        // Voxels are filtered linearly: the mark's value reaches half a voxel beyond its faces inside the stack,
        // and fills its box but half a voxel there. At the stack's faces nothing beyond the stack is mixed in.
        const glm::vec3 half = 0.5f * glm::vec3(glm::greaterThan(c.markLower, glm::ivec3(0)));
        const glm::vec3 halfUp = 0.5f * glm::vec3(glm::lessThan(c.markUpper, c.size));
        glm::vec3 lower, upper, innerLower, innerUpper, outerLower, outerUpper;
        PlacedBox(stack, glm::vec3(0.0f), stack, lower, upper);
        PlacedBox(stack, glm::vec3(c.markLower) + half, glm::vec3(c.markUpper) - halfUp, innerLower, innerUpper);
        PlacedBox(stack, glm::vec3(c.markLower) - half, glm::vec3(c.markUpper) + halfUp, outerLower, outerUpper);
        const Outline box(viewProjection, lower, upper, c.width, c.height);
        const Outline markInside(viewProjection, innerLower, innerUpper, c.width, c.height);
        const Outline markReach(viewProjection, outerLower, outerUpper, c.width, c.height);
        const int base = Level(k_base), bright = Level(k_mark);
        PixelCheck check;
        int markPixels = 0;
        for (int row = 0; row < c.height; ++row)
            for (int x = 0; x < c.width; ++x)
            {
                const glm::vec2 centre(x + 0.5f, row + 0.5f);
                const float inBox = box.Distance(centre);
                const int value = picture.Max(x, row);
                if (inBox > k_margin)
                    check.Expect(value <= k_black, "drawn outside the stack's box", x, row);
                else if (markInside.Distance(centre) < -k_margin)
                {
                    ++markPixels;
                    // A ray that only grazes the mark may take its samples beside the mark's voxel centres.
                    check.Expect(value > (base + bright) / 2 && value <= bright + 3,
                                 "mark shows " + std::to_string(value) + " for " + std::to_string(bright), x, row);
                }
                else if (inBox < -k_margin && markReach.Distance(centre) > k_margin)
                    check.Expect(std::abs(value - base) <= 3,
                                 "stack shows " + std::to_string(value) + " for " + std::to_string(base), x, row);
            }
        EXPECT_EQ(check.wrong, 0) << "of " << check.checked << " pixels checked";
        EXPECT_GT(markPixels, 20) << "the mark is not in view";
    }
}

// Volumes with no side longer than the block's smallest (4 voxels) hold one block of exactly that size or
// less: they draw as any other, the voxel's colour where the volume projects.
TEST_F(TessalyHostRenderTest, TinyVolumesShowTheirVoxelsColour)
{
    struct Case
    {
        const char* name;
        glm::ivec3 size;
        int channels;
        glm::ivec3 colour; // the pixel's expected RGB
    };
    constexpr uint16_t k_value = 40000, k_second = 20000;
    const Case cases[] = {
        {"one", {1, 1, 1}, 1, glm::ivec3(Level(k_value))},
        {"two", {2, 2, 2}, 1, glm::ivec3(Level(k_value))},
        {"three", {3, 3, 3}, 1, glm::ivec3(Level(k_value))},
        {"four", {4, 4, 4}, 1, glm::ivec3(Level(k_value))},
        // Three channels: red, green and blue.
        {"plane", {4, 4, 1}, 3, glm::ivec3(Level(k_value), Level(k_second), 0)},
    };
    constexpr int k_width = 160, k_height = 90;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const int channels = c.channels;
        const glm::ivec3 size = c.size;
        const std::string project = MakeProject(m_folder, c.name, size, channels,
                                                [=](int, int, uint16_t* row)
                                                {
                                                    for (int i = 0; i < size.x * channels; ++i)
                                                        row[i] = i % channels == 0 ? k_value : k_second;
                                                    if (channels == 3)
                                                        for (int x = 0; x < size.x; ++x)
                                                            row[3 * x + 2] = 0;
                                                });
        Picture picture;
        const HostRun run = Render(project, std::string(c.name) + ".png", k_width, k_height, picture);
        ASSERT_EQ(run.exitCode, 0) << run.error;
        // Quickly: the wait of old (2,000 frames) took over a minute.
        EXPECT_LT(run.seconds, 30.0);

        const glm::vec3 stack(size);
        glm::vec3 lower, upper;
        PlacedBox(stack, glm::vec3(0.0f), stack, lower, upper);
        const Outline box(ThumbnailViewProjection(stack, k_width, k_height), lower, upper, k_width, k_height);
        PixelCheck check;
        int inside = 0;
        for (int row = 0; row < k_height; ++row)
            for (int x = 0; x < k_width; ++x)
            {
                const float d = box.Distance(glm::vec2(x + 0.5f, row + 0.5f));
                const unsigned char* p = picture.At(x, row);
                if (d > k_margin)
                    check.Expect(picture.Max(x, row) <= k_black, "drawn outside the volume", x, row);
                else if (d < -k_margin)
                {
                    ++inside;
                    const glm::ivec3 got(p[0], p[1], p[2]);
                    check.Expect(glm::all(glm::lessThanEqual(glm::abs(got - c.colour), glm::ivec3(3))),
                                 "colour " + std::to_string(got.x) + " " + std::to_string(got.y) + " " +
                                     std::to_string(got.z),
                                 x, row);
                }
            }
        EXPECT_EQ(check.wrong, 0) << "of " << check.checked << " pixels checked";
        EXPECT_GT(inside, 100);
    }
}

// A project the store cannot open, or whose only block fails its checksum, ends `render` at once with the
// store's reason; no picture is written.
TEST_F(TessalyHostRenderTest, DamagedProjectsEndTheRenderAtOnceWithTheStoresReason)
{
    const glm::ivec3 size(5, 5, 5);
    struct Case
    {
        const char* name;
        std::function<void(const fs::path& volume)> damage;
        const char* reason;
    };
    const Case cases[] = {
        {"flipped",
         [](const fs::path& volume)
         {
             // A byte inside the body of the only block record, which follows the volume header.
             std::fstream file(volume, std::ios::in | std::ios::out | std::ios::binary);
             const std::streamoff at = ProjectIO::k_volumeHeaderSize + ProjectIO::k_recordHeaderSize + 8;
             file.seekg(at);
             const char byte = char(file.get() ^ 0x10);
             file.seekp(at);
             file.put(byte);
         },
         "Record at position 128 fails its checksum"},
        {"truncated", [](const fs::path& volume) { fs::resize_file(volume, 100); }, "truncated"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string project =
            MakeProject(m_folder, c.name, size, 1, BoxWithMark(size, 30000, glm::ivec3(0), glm::ivec3(0), 0));
        c.damage(m_folder.Path() / project / (std::string(c.name) + ".tsj"));
        Picture picture;
        const HostRun run = Render(project, std::string(c.name) + ".png", 64, 36, picture);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(Has(run.error, c.reason)) << run.error;
        EXPECT_LT(run.seconds, 5.0);
        EXPECT_FALSE(fs::exists(m_folder.Path() / (std::string(c.name) + ".png")));
        EXPECT_FALSE(Has(run.error, "blocks still missing")) << run.error;
    }
}

// A volume of zeros draws nothing: `render` writes the (black) picture and says why. A volume whose only voxel
// is too faint to survive the reduced levels is not empty.
TEST_F(TessalyHostRenderTest, AnEmptyVolumeIsSaidToBeEmpty)
{
    struct Case
    {
        const char* name;
        glm::ivec3 size;
        glm::ivec3 voxel; // the one voxel that is not 0, outside the stack for none
        bool empty;
    };
    const Case cases[] = {
        {"zeros", {9, 7, 5}, {-1, -1, -1}, true},
        {"faint", {1001, 1001, 161}, {500, 3, 100}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string project =
            MakeProject(m_folder, c.name, c.size, 1, BoxWithMark(c.size, 0, c.voxel, c.voxel + 1, 3));
        Picture picture;
        const HostRun run = Render(project, std::string(c.name) + ".png", 64, 36, picture);
        ASSERT_EQ(run.exitCode, 0) << run.error;
        EXPECT_EQ(Has(run.error, "the volume is empty"), c.empty) << run.error;
        int lit = 0;
        for (int row = 0; row < picture.height; ++row)
            for (int x = 0; x < picture.width; ++x)
                lit += picture.Max(x, row) > k_black ? 1 : 0;
        EXPECT_EQ(lit, 0);
    }
}
