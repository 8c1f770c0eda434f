// `tessaly-host render` as a user runs it: stacks written as TIFF files, converted with `convert`, drawn with
// `render`, and the pictures compared with the analytic projection of the voxels' boxes. The volumes are drawn
// with the brightest voxel along each ray (the project's stored render setting), so that every ray that meets
// the volume shows the value of its brightest voxel and every other pixel stays black.
//
// Needs a display: the engine starts as a front end.

#include <tiffio.h>

#include <fstream>
#include <functional>

#include "ProjectFileIO/Project.h"
#include "ProjectFileIO/ProjectIO.h"
#include "ProjectFileIO/RecordCodec.h"
#include "ProjectFileIO/VolumeFile.h"
#include "examples/HostTestSupport.h"
#include "Import/Readers/TIFF/TIFFTestFiles.h"

// The test files of a folder are compiled together; this one keeps its names in a namespace of its own.
namespace TessalyHostRenderTestLocal
{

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
                        const RowFill& fill, bool brightestVoxel = true)
{
    const fs::path source = folder.Path() / ("source-" + name);
    fs::create_directories(source);
    WriteStack(source / (name + ".tif"), size, channels, fill);
    const HostRun convert = Host(folder.Path(), {"convert", (source / (name + ".tif")).string(), "projects", name});
    EXPECT_EQ(convert.exitCode, 0) << convert.error;
    ProjectIO::Project project =
        ProjectIO::OpenProject((folder.Path() / "projects" / name / (name + ".tsj")).string());
    EXPECT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
    if (brightestVoxel)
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
        const glm::mat4 viewProjection = RenderViewProjection(stack, c.width, c.height);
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
        // Settled before the frame limit (a render that reaches its 2,000 frames ends with status 1; how long a run
        // takes depends on the machine, so it is not timed).
        ASSERT_EQ(run.exitCode, 0) << run.error;

        const glm::vec3 stack(size);
        glm::vec3 lower, upper;
        PlacedBox(stack, glm::vec3(0.0f), stack, lower, upper);
        const Outline box(RenderViewProjection(stack, k_width, k_height), lower, upper, k_width, k_height);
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
        EXPECT_FALSE(fs::exists(m_folder.Path() / (std::string(c.name) + ".png")));
        // The damage ends the render at once: it never waits for the blocks that cannot come.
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

namespace
{
// A voxel position of a stack (voxel units, corner origin) in the room, and where it lands in the picture.
glm::vec3 RoomPoint(const glm::vec3& stack, const glm::vec3& voxel)
{
    glm::vec3 lower, upper;
    PlacedBox(stack, voxel, voxel, lower, upper);
    return lower;
}

glm::vec2 PicturePoint(const glm::mat4& viewProjection, const glm::vec3& room, int width, int height)
{
    const glm::vec4 clip = viewProjection * glm::vec4(room, 1.0f);
    return glm::vec2((clip.x / clip.w + 1.0f) * 0.5f * float(width), (1.0f - clip.y / clip.w) * 0.5f * float(height));
}

// The radius in pixels of a ball's outline (its centre and radius in room units) seen from `eye`.
float OutlineRadius(const glm::mat4& viewProjection, const glm::vec3& eye, const glm::vec3& centre, float radius,
                    int width, int height)
{
    const glm::vec3 towards = glm::normalize(centre - eye);
    const glm::vec3 across = glm::normalize(glm::cross(towards, glm::vec3(0.0f, 0.0f, 1.0f)));
    const float angle = std::asin(radius / glm::distance(eye, centre));
    const glm::vec3 edge = eye + glm::distance(eye, centre) * (std::cos(angle) * towards + std::sin(angle) * across);
    return glm::distance(PicturePoint(viewProjection, centre, width, height),
                         PicturePoint(viewProjection, edge, width, height));
}

glm::vec3 EyeOf(const glm::mat4& viewProjection)
{
    const glm::vec4 eye = glm::inverse(viewProjection) * glm::vec4(0.0f, 0.0f, -1.0f, 1.0f);
    const glm::vec4 far = glm::inverse(viewProjection) * glm::vec4(0.0f, 0.0f, 1.0f, 1.0f);
    // The near point is 0.07 m in front of the eye along the view.
    const glm::vec3 nearPoint = glm::vec3(eye) / eye.w;
    return nearPoint - 0.07f * glm::normalize(glm::vec3(far) / far.w - nearPoint);
}

// Mean of the picture's largest channel over the pixels within `radius` of `centre`.
double MeanInDisk(const Picture& picture, const glm::vec2& centre, float radius)
{
    double sum = 0.0;
    int count = 0;
    for (int row = std::max(0, int(centre.y - radius)); row <= std::min(picture.height - 1, int(centre.y + radius)); ++row)
        for (int x = std::max(0, int(centre.x - radius)); x <= std::min(picture.width - 1, int(centre.x + radius)); ++x)
            if (glm::distance(glm::vec2(x + 0.5f, row + 0.5f), centre) <= radius)
            {
                sum += picture.Max(x, row);
                ++count;
            }
    return count ? sum / count : 0.0;
}

std::string StoredString(const fs::path& tsj, const std::string& key)
{
    ProjectIO::Project project = ProjectIO::OpenProject(tsj.string());
    return project.GetDBAccessor().GetStringInExperiment(key, "<none>");
}

void StoreStrings(const fs::path& tsj, const std::vector<std::pair<std::string, std::string>>& values)
{
    ProjectIO::Project project = ProjectIO::OpenProject(tsj.string());
    ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
    ProjectIO::DBAccessor db = project.GetDBAccessor();
    for (const auto& [key, value] : values)
        ASSERT_TRUE(db.SetStringInExperiment(key, value)) << key;
}
} // namespace

// Each render mode draws its own formula (doc/volume-shaders.md) on a ball of known value at the volume's centre
// and a small ball nearer the camera: the brightest voxel shows both; the surface is lit from the eye, brightest
// where it faces it; the shaded emission follows the emission integral; the slice shows the centre plane, where
// the small ball is not. The project chose the mode (stored as the application stores it); drawing leaves what the
// project stores as it was, whether the picture took the project's mode or another one given to `render`.
TEST_F(TessalyHostRenderTest, EveryModeDrawsItsFormulaAndTheProjectKeepsItsChoice)
{
    const glm::ivec3 size(48, 48, 48);
    const glm::vec3 big(24.0f), small(9.0f, 24.0f, 38.0f);
    constexpr float k_bigRadius = 12.0f, k_smallRadius = 5.0f;
    struct Mode
    {
        const char* name;   // as stored
        const char* option; // the mode's stored options
        uint16_t value;     // of both balls
        int index;
    };
    const Mode modes[] = {{"MultipurposeShader", "MAXPROJECTION ", 52000, 0},
                          {"Surface", "", 36000, 1},
                          {"Cinematic", "", 52000, 2},
                          {"Slice", "", 52000, 3}};
    constexpr int k_width = 240, k_height = 180;
    for (const Mode& mode : modes)
    {
        SCOPED_TRACE(mode.name);
        const std::string name = std::string("balls") + std::to_string(mode.index);
        const std::string project = MakeProject(m_folder, name, size, 1,
                                                [&](int y, int z, uint16_t* row)
                                                {
                                                    for (int x = 0; x < size.x; ++x)
                                                    {
                                                        const glm::vec3 p = glm::vec3(x, y, z) + 0.5f;
                                                        const bool in = glm::distance(p, big) < k_bigRadius ||
                                                                        glm::distance(p, small) < k_smallRadius;
                                                        row[x] = in ? mode.value : 0;
                                                    }
                                                });
        const fs::path tsj = m_folder.Path() / project / (name + ".tsj");
        const std::string modeKey = "renders::" + std::string(mode.name) + "::enabledOptions";
        StoreStrings(tsj, {{"activeRenderer_v2", mode.name}, {modeKey, mode.option}});
        Picture picture;
        HostRun run = Render(project, name + ".png", k_width, k_height, picture);
        ASSERT_EQ(run.exitCode, 0) << run.error;
        EXPECT_FALSE(Has(run.error, "already been freed")) << run.error;
        EXPECT_FALSE(Has(run.error, "GLFW Error")) << run.error;

        const glm::vec3 stack(size);
        const glm::mat4 viewProjection = RenderViewProjection(stack, k_width, k_height);
        const glm::vec3 eye = EyeOf(viewProjection);
        const float scale = 1.0f / 48.0f;
        const glm::vec3 bigRoom = RoomPoint(stack, big), smallRoom = RoomPoint(stack, small);
        const glm::vec2 bigCentre = PicturePoint(viewProjection, bigRoom, k_width, k_height);
        const glm::vec2 smallCentre = PicturePoint(viewProjection, smallRoom, k_width, k_height);
        const float bigRadius = OutlineRadius(viewProjection, eye, bigRoom, k_bigRadius * scale, k_width, k_height);
        const float smallRadius =
            OutlineRadius(viewProjection, eye, smallRoom, k_smallRadius * scale, k_width, k_height);
        const double centre = MeanInDisk(picture, bigCentre, 0.25f * bigRadius);
        const double smallBall = MeanInDisk(picture, smallCentre, 0.4f * smallRadius);
        const int level = Level(mode.value);
        // Between the balls and beside them nothing is drawn (the volume's zeros).
        const glm::vec2 between = bigCentre + (bigRadius + 3.0f) * glm::normalize(bigCentre - smallCentre);
        EXPECT_LE(picture.Max(int(between.x), int(between.y)), k_black);
        switch (mode.index)
        {
        case 0:
            // The brightest voxel: the ball's value inside its outline, 3 levels for the rounding of 16 bits to 8.
            EXPECT_NEAR(centre, level, 3.0);
            EXPECT_NEAR(smallBall, level, 3.0);
            break;
        case 1:
        {
            // The surface at half the window, coloured by the level there (1/2, whatever the ball's value); facing
            // the eye the shade is nearly full (the ball's voxel steps tilt it a little), at 0.92 of the outline's
            // radius 0.3 + 0.7·0.39.
            EXPECT_GE(centre, 0.5 * 255.0 * 0.93);
            EXPECT_LE(centre, 0.5 * 255.0 + 3.0);
            EXPECT_LT(centre, level);
            const double rim = MeanInDisk(picture, bigCentre + 0.92f * bigRadius * glm::vec2(1.0f, 0.0f), 1.0f);
            EXPECT_LT(rim, 0.8 * centre);
            EXPECT_GT(rim, 0.25 * 0.5 * 255.0);
            EXPECT_GT(smallBall, 0.5 * 255.0 * 0.9);
            break;
        }
        case 2:
        {
            // Emission and absorption across the ball's middle (24 voxels): v·(1 - e^(-v·24/32)); the shell (one
            // voxel of filtered edge at each end, where the gradient shades and highlights) adds at most 6 levels.
            const double v = mode.value / 65535.0;
            const double expected = 255.0 * v * (1.0 - std::exp(-v * 2.0 * k_bigRadius / 32.0));
            EXPECT_GE(centre, expected - 4.0);
            EXPECT_LE(centre, expected + 8.0);
            EXPECT_GT(smallBall, 20.0);
            break;
        }
        case 3:
            // The plane through the volume's centre facing the viewer: the big ball's section at full value, the
            // small ball (off the plane) not at all.
            EXPECT_NEAR(centre, level, 3.0);
            EXPECT_LE(smallBall, k_black);
            break;
        }
        // The store is as the project left it: its mode and options.
        EXPECT_EQ(StoredString(tsj, "activeRenderer_v2"), mode.name);
        EXPECT_EQ(StoredString(tsj, modeKey), mode.option);

        // Another mode for the picture only: drawn, and nothing stored changes.
        const int other = (mode.index + 1) % 4;
        run = Host(m_folder.Path(), {"render", project, name + "-other.png", "64", "48", "--mode", std::to_string(other)});
        EXPECT_EQ(run.exitCode, 0) << run.error;
        EXPECT_EQ(StoredString(tsj, "activeRenderer_v2"), mode.name);
        EXPECT_EQ(StoredString(tsj, modeKey), mode.option);
    }
}

// The options of `render`: exactly the named ones in the chosen mode; an option the mode lacks, a combination
// its rules forbid, or a mode that does not exist is refused with the reason (status 2) and no picture.
TEST_F(TessalyHostRenderTest, ModesAndOptionsAreChosenOrRefusedWithTheReason)
{
    const glm::ivec3 size(8, 8, 8);
    const std::string project =
        MakeProject(m_folder, "small", size, 1, BoxWithMark(size, 40000, glm::ivec3(0), glm::ivec3(0), 0));
    struct Case
    {
        std::vector<std::string> arguments;
        int exitCode;
        const char* message;
    };
    const Case cases[] = {
        {{"--mode", "0", "--option", "EMISSION", "--option", "COLORMAP"}, 0, ""},
        {{"--mode", "1", "--option", "ZMAP"}, 0, ""},
        {{"--mode", "2", "--option", "IMPROVED_EMISSION_MODEL"}, 0, ""},
        {{"--mode", "3"}, 0, ""},
        {{"--option", "GRAD", "--option", "DIFF"}, 0, ""},
        {{"--mode", "4"}, 2, "render mode 4 does not exist (modes 0 to 3)"},
        {{"--mode", "1", "--option", "EMISSION"}, 2, "render mode 1 (Surface) has no option EMISSION"},
        {{"--option", "EMISSION", "--option", "MAXPROJECTION"}, 2, "cannot combine the options EMISSION MAXPROJECTION"},
        {{"--mode", "x"}, 2, "usage:"},
        {{"--colour"}, 2, "usage:"},
    };
    int index = 0;
    for (const Case& c : cases)
    {
        const std::string png = "choice" + std::to_string(index++) + ".png";
        std::vector<std::string> arguments = {"render", project, png, "32", "24"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const HostRun run = Host(m_folder.Path(), arguments);
        SCOPED_TRACE(png);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.error;
        EXPECT_TRUE(Has(run.error, c.message)) << run.error;
        EXPECT_EQ(fs::exists(m_folder.Path() / png), c.exitCode == 0);
    }
}

// `render` frames the stack's whole box: a bright box fills the picture's height or width to within the margin of
// 5 % of the side on each side, centred, cut nowhere.
TEST_F(TessalyHostRenderTest, TheWholeBoxIsFramedWithAMargin)
{
    struct Case
    {
        const char* name;
        glm::ivec3 size;
        int width;
        int height;
    };
    const Case cases[] = {{"flat", {60, 40, 10}, 200, 120}, {"tall", {12, 30, 50}, 120, 200}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string project =
            MakeProject(m_folder, c.name, c.size, 1, BoxWithMark(c.size, 50000, glm::ivec3(0), glm::ivec3(0), 0));
        Picture picture;
        const HostRun run = Render(project, std::string(c.name) + ".png", c.width, c.height, picture);
        ASSERT_EQ(run.exitCode, 0) << run.error;
        glm::ivec2 low(c.width, c.height), high(-1);
        for (int row = 0; row < c.height; ++row)
            for (int x = 0; x < c.width; ++x)
                if (picture.Max(x, row) > k_black)
                {
                    low = glm::min(low, glm::ivec2(x, row));
                    high = glm::max(high, glm::ivec2(x, row));
                }
        ASSERT_GE(high.x, 0) << "nothing drawn";
        const glm::vec2 margin = 0.04f * glm::vec2(c.width, c.height);
        EXPECT_GE(float(low.x), margin.x);
        EXPECT_GE(float(low.y), margin.y);
        EXPECT_LE(float(high.x), c.width - 1 - margin.x);
        EXPECT_LE(float(high.y), c.height - 1 - margin.y);
        // One side reaches the margin (5 % of the side, within 2 pixels).
        const float fill = std::max(float(high.x - low.x + 1) / c.width, float(high.y - low.y + 1) / c.height);
        EXPECT_GT(fill, 0.88f);
        EXPECT_NEAR(0.5f * (low.x + high.x + 1), 0.5f * c.width, 2.0f);
        EXPECT_NEAR(0.5f * (low.y + high.y + 1), 0.5f * c.height, 2.0f);
    }
}

// A constant volume stored in several blocks (side by side, rays near their faces crossing two) shows no seam:
// no pixel inside the volume's outline differs by more than 2 levels from the pixels 2 to the side.
TEST_F(TessalyHostRenderTest, ConstantVolumeAcrossBlocksHasNoSeam)
{
    // Past the store's 64 Mi voxels of a block: 2 x 2 x 2 blocks of 1452 x 1452 x 4.
    const glm::ivec3 size(2900, 2900, 8);
    const std::string project = MakeProject(m_folder, "constant", size, 1,
                                            [&](int, int, uint16_t* row) { std::fill(row, row + size.x, 30000); });
    const fs::path tsj = m_folder.Path() / project / "constant.tsj";
    {
        ProjectIO::Project opened = ProjectIO::OpenProject(tsj.string());
        ASSERT_GT(opened.GetPyramidHeight(), 0) << "one block only";
    }
    // Half-transparent (opacity e^2 over 8 voxels), so that what every block adds shows.
    StoreStrings(tsj, {{"renders::MultipurposeShader::enabledOptions", ""},
                       {"renders::MultipurposeShader::u_opacity", "2.0"}});
    constexpr int k_width = 320, k_height = 240;
    Picture picture;
    const HostRun run = Render(project, "constant.png", k_width, k_height, picture);
    ASSERT_EQ(run.exitCode, 0) << run.error;
    const glm::vec3 stack(size);
    glm::vec3 lower, upper;
    PlacedBox(stack, glm::vec3(0.0f), stack, lower, upper);
    const Outline box(RenderViewProjection(stack, k_width, k_height), lower, upper, k_width, k_height);
    PixelCheck check;
    int inside = 0;
    for (int row = 2; row < k_height - 2; ++row)
        for (int x = 2; x < k_width - 2; ++x)
        {
            if (box.Distance(glm::vec2(x + 0.5f, row + 0.5f)) > -6.0f)
                continue;
            ++inside;
            const int value = picture.Max(x, row);
            check.Expect(value > 20, "too dark: " + std::to_string(value), x, row);
            for (const glm::ivec2 step : {glm::ivec2(2, 0), glm::ivec2(0, 2)})
            {
                const int other = picture.Max(x + step.x, row + step.y);
                check.Expect(std::abs(value - other) <= 2,
                             std::to_string(value) + " beside " + std::to_string(other), x, row);
            }
        }
    EXPECT_EQ(check.wrong, 0) << "of " << check.checked << " checks";
    EXPECT_GT(inside, 10000);
}

// A project whose conversion stopped before it wrote the volume is said to be unfinished, at once.
TEST_F(TessalyHostRenderTest, AnUnfinishedProjectIsSaidToBeUnfinished)
{
    fs::create_directories(m_folder.Path() / "projects");
    {
        ProjectIO::Project created = ProjectIO::CreateProject((m_folder.Path() / "projects").string(), "unfinished", true);
        ASSERT_EQ(created.GetStatus(), ProjectIO::PS_VALID);
    }
    Picture picture;
    const HostRun run = Render("projects/unfinished", "unfinished.png", 64, 48, picture);
    EXPECT_EQ(run.exitCode, 1);
    // Said before any block is waited for: a render that waited for the blocks until they stalled says that
    // instead (how long the run took depends on the machine, so it is not timed).
    EXPECT_TRUE(Has(run.error, "is unfinished: it holds no volume")) << run.error;
    EXPECT_FALSE(Has(run.error, "without a new one")) << run.error;
    EXPECT_FALSE(fs::exists(m_folder.Path() / "unfinished.png"));
}

// The demo's picture (`scripts/demo.sh`: the sample stack of `tessaly-host sample`, converted, rendered without
// any render settings): the window comes from the data, and the spheres stand out, their disks on average at
// least 3 times as bright as the rest of the volume.
TEST_F(TessalyHostRenderTest, TheDemoPictureShowsItsSpheres)
{
    const HostRun sample = Host(m_folder.Path(), {"sample", "sample.tif"});
    ASSERT_EQ(sample.exitCode, 0) << sample.error;
    const HostRun convert = Host(m_folder.Path(), {"convert", "sample.tif", "projects", "sample"});
    ASSERT_EQ(convert.exitCode, 0) << convert.error;
    fs::remove(m_folder.Path() / "sample.tif");
    constexpr int k_width = 640, k_height = 360;
    Picture picture;
    const HostRun run = Render("projects/sample", "sample.png", k_width, k_height, picture);
    ASSERT_EQ(run.exitCode, 0) << run.error;
    EXPECT_FALSE(Has(run.error, "already been freed")) << run.error;
    EXPECT_FALSE(Has(run.error, "GLFW Error")) << run.error;

    // The spheres of `sample`: the same generator, 1024 x 1024 x 160 voxels.
    const glm::vec3 stack(1024.0f, 1024.0f, 160.0f);
    uint32_t seed = 12345;
    auto next = [&seed] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
    const glm::mat4 viewProjection = RenderViewProjection(stack, k_width, k_height);
    const glm::vec3 eye = EyeOf(viewProjection);
    struct Disk
    {
        glm::vec2 centre;
        float radius;
    };
    std::vector<Disk> disks;
    for (int i = 0; i < 40; ++i)
    {
        const glm::vec3 centre(float(next() % 1024u), float(next() % 1024u), float(next() % 160u));
        const float radius = 160.0f * (0.04f + float(next() % 100) / 600.0f);
        next();
        const glm::vec3 room = RoomPoint(stack, centre);
        disks.push_back({PicturePoint(viewProjection, room, k_width, k_height),
                         OutlineRadius(viewProjection, eye, room, radius / 1024.0f, k_width, k_height)});
    }
    glm::vec3 lower, upper;
    PlacedBox(stack, glm::vec3(0.0f), stack, lower, upper);
    const Outline box(viewProjection, lower, upper, k_width, k_height);
    double sphereSum = 0.0, backgroundSum = 0.0;
    int spherePixels = 0, backgroundPixels = 0;
    for (int row = 0; row < k_height; ++row)
        for (int x = 0; x < k_width; ++x)
        {
            const glm::vec2 p(x + 0.5f, row + 0.5f);
            if (box.Distance(p) > -2.0f)
                continue;
            bool inDisk = false, nearDisk = false;
            for (const Disk& disk : disks)
            {
                const float d = glm::distance(p, disk.centre);
                inDisk = inDisk || d < 0.5f * disk.radius;
                nearDisk = nearDisk || d < 1.5f * disk.radius + 1.0f;
            }
            if (inDisk)
            {
                sphereSum += picture.Max(x, row);
                ++spherePixels;
            }
            else if (!nearDisk)
            {
                backgroundSum += picture.Max(x, row);
                ++backgroundPixels;
            }
        }
    ASSERT_GT(spherePixels, 100);
    ASSERT_GT(backgroundPixels, 1000);
    const double spheres = sphereSum / spherePixels, background = backgroundSum / backgroundPixels;
    EXPECT_GE(spheres, 3.0 * background) << "spheres " << spheres << ", background " << background;
    EXPECT_GT(spheres, 60.0) << "the spheres are dim";
}

namespace
{
// The user's "config.xml" (what the engine reads from the local application data folder): the shipped defaults
// with the given integer settings.
void WriteUserConfig(const std::vector<std::pair<std::string, int>>& settings)
{
    std::string config = ReadText(fs::path(TS_SOURCE_DIR) / "data" / "DefaultVarConfig.xml");
    for (const auto& [name, value] : settings)
    {
        const std::string key = "<int name=\"" + name + "\" value=\"";
        const size_t at = config.find(key);
        ASSERT_NE(at, std::string::npos) << name;
        const size_t end = config.find('"', at + key.size());
        config.replace(at + key.size(), end - at - key.size(), std::to_string(value));
    }
    const fs::path path = fs::path(std::getenv("XDG_DATA_HOME")) / "Tessaly" / "config.xml";
    fs::create_directories(path.parent_path());
    std::ofstream(path) << config;
}

size_t Count(const std::string& text, const std::string& piece)
{
    size_t count = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++count;
    return count;
}
} // namespace

// A stack of more blocks than the GPU budget holds: 512 x 512 x 264 voxels of 16 bits, one level below the root
// of blocks of 256 x 256 x 132 (17 MB; the conversion's block geometry for stacks of this size). Under a budget of
// 64 MB (80 % of it: room for three such blocks) the view cannot have the root's eight children: where the view
// asks for them, it settles on the root and two of its children (the root drawing the places of the other six),
// says once why, and every pixel is the picture of the root alone ("maxLevel" 1) or of the whole level (the
// default budget): nothing is lost or drawn twice where the parts meet. Under the default budget the whole level
// fits, and the slice mode's plane through the centre, which lies on the face between the children, is drawn
// whole.
TEST_F(TessalyHostRenderTest, AStackLargerThanTheBudgetSettlesOnWhatTheBudgetHolds)
{
    const glm::ivec3 size(512, 512, 264);
    constexpr uint16_t k_dim = 20000, k_bright = 50000;
    // The upper half in x bright.
    const std::string project = MakeProject(m_folder, "large", size, 1,
                                            [&](int, int, uint16_t* row)
                                            {
                                                for (int x = 0; x < size.x; ++x)
                                                    row[x] = x >= 256 ? k_bright : k_dim;
                                            });
    struct Size
    {
        int width;
        int height;
    };
    const Size sizes[] = {{640, 360}, {1280, 720}, {1920, 1080}};
    const auto render = [&](const std::string& png, const Size& s, int mode, Picture& picture)
    {
        const HostRun run = Host(m_folder.Path(), {"render", project, png, std::to_string(s.width),
                                                   std::to_string(s.height), "--mode", std::to_string(mode)});
        if (run.exitCode == 0)
        {
            EXPECT_TRUE(ReadRgbPng(m_folder.Path() / png, picture)) << png;
        }
        return run;
    };
#if defined(__SANITIZE_THREAD__)
    // The thread sanitizer slows the host's software drawing many times over: the largest size alone, the one every
    // check below has, keeps the test within its time limit.
    const std::vector<Size> compared(std::end(sizes) - 1, std::end(sizes));
#else
    const std::vector<Size> compared(std::begin(sizes), std::end(sizes));
#endif
    for (int mode = 0; mode < 4; ++mode)
        for (const Size& s : compared)
        {
            const std::string name = "m" + std::to_string(mode) + "-" + std::to_string(s.width);
            SCOPED_TRACE(name);
            WriteUserConfig({{"volumeCacheBudgetMB", 64}});
            Picture small;
            const HostRun run = render(name + "-64MB.png", s, mode, small);
            ASSERT_EQ(run.exitCode, 0) << run.error;
            // Said once where the view asks for the children (the smaller pictures may be content with the root).
            const size_t said = Count(run.error, "drawn at level 0 of 1: the GPU budget of 51 MB holds 3 of the 8 "
                                                 "blocks this view could use; raise volumeCacheBudgetMB");
            EXPECT_EQ(said, s.width == 1920 ? 1u : said) << run.error;
            EXPECT_EQ(Count(run.error, "drawn at level"), said) << run.error;

            WriteUserConfig({{"maxLevel", 1}});
            Picture root;
            const HostRun reference = render(name + "-root.png", s, mode, root);
            ASSERT_EQ(reference.exitCode, 0) << reference.error;
            EXPECT_FALSE(Has(reference.error, "drawn at level")) << reference.error;
            WriteUserConfig({});
            Picture whole;
            const HostRun finer = render(name + "-default.png", s, mode, whole);
            ASSERT_EQ(finer.exitCode, 0) << finer.error;
            EXPECT_FALSE(Has(finer.error, "drawn at level")) << finer.error;
            ASSERT_EQ(small.rgb.size(), root.rgb.size());
            ASSERT_EQ(small.rgb.size(), whole.rgb.size());
            size_t neither = 0, lit = 0;
            for (size_t i = 0; i < small.rgb.size(); ++i)
            {
                const int fromRoot = std::abs(int(small.rgb[i]) - int(root.rgb[i]));
                const int fromWhole = std::abs(int(small.rgb[i]) - int(whole.rgb[i]));
                neither += std::min(fromRoot, fromWhole) > 4 ? 1 : 0;
                lit += small.rgb[i] > k_black ? 1 : 0;
            }
            EXPECT_LE(neither, small.rgb.size() / 1000);
            EXPECT_GT(lit, small.rgb.size() / 10);
        }

    // The default budget holds the whole level; seen from above, the slice's plane lies on the face between its
    // blocks (tilted a thousandth from the straight view, it crosses the face in a line). Against the root's
    // picture the finer one differs at the edge of the bright half; it loses no line of pixels.
    for (int mode = 0; mode < 4; ++mode)
    {
        SCOPED_TRACE(mode);
        const Size s = sizes[2];
        const std::string name = "m" + std::to_string(mode) + "-" + std::to_string(s.width);
        Picture picture, root;
        ASSERT_TRUE(ReadRgbPng(m_folder.Path() / (name + "-default.png"), picture));
        ASSERT_TRUE(ReadRgbPng(m_folder.Path() / (name + "-root.png"), root));
        int worstRow = 0, lit = 0;
        for (int row = 0; row < s.height; ++row)
        {
            int lost = 0;
            for (int x = 0; x < s.width; ++x)
            {
                lost += picture.Max(x, row) <= k_black && root.Max(x, row) > 20 ? 1 : 0;
                lit += picture.Max(x, row) > 20 ? 1 : 0;
            }
            worstRow = std::max(worstRow, lost);
        }
        EXPECT_LE(worstRow, 4);
        EXPECT_GT(lit, s.width * s.height / 10);
    }

    // A configuration that holds only the budget: the rest comes from the defaults without a word, and the
    // budget said is 80 % of the one set.
    const fs::path config = fs::path(std::getenv("XDG_DATA_HOME")) / "Tessaly" / "config.xml";
    std::ofstream(config) << "<config><int name=\"volumeCacheBudgetMB\" value=\"64\" /></config>\n";
    Picture partial;
    const HostRun run = render("partial-config.png", sizes[2], 0, partial);
    ASSERT_EQ(run.exitCode, 0) << run.error;
    EXPECT_FALSE(Has(run.error, "does not exist")) << run.error;
    EXPECT_EQ(Count(run.error, "the GPU budget of 51 MB holds 3 of the 8 blocks"), 1u) << run.error;
}

// A camera frame (one 2560 x 2160 plane of 16 bits) is wider than this GL's largest 3-D texture (2048): the
// conversion cuts it into blocks of 1280 x 1080 below a root, and every mode at 1920 x 1080 and 640 x 360 draws
// it. A project converted before with the frame in one block of 2560 x 2160 (made here with the block side raised)
// still opens: it is drawn from its block at half the resolution, says so once, and shows what the new project
// shows. Both are drawn as a user sees them first (no render settings stored).
TEST_F(TessalyHostRenderTest, ACameraFrameWiderThanTheTextureLimitDrawsInEveryMode)
{
    const glm::ivec3 size(2560, 2160, 1);
    // Above half the range everywhere (the surface mode's level), a brighter bar across the middle.
    const RowFill fill = [&](int y, int, uint16_t* row)
    {
        for (int x = 0; x < size.x; ++x)
            row[x] = y >= 1000 && y < 1160 ? 60000 : uint16_t(40000 + 8 * (x / 160));
    };
    const std::string project = MakeProject(m_folder, "frame", size, 1, fill, false);
    WriteUserConfig({{"maxBlockSide", 4096}});
    const std::string old = MakeProject(m_folder, "oldframe", size, 1, fill, false);
    WriteUserConfig({});
    ProjectIO::Project opened = ProjectIO::OpenProject((m_folder.Path() / project / "frame.tsj").string());
    EXPECT_EQ(opened.GetBlockSize(), glm::ivec3(1280, 1080, 4));
    opened = ProjectIO::OpenProject((m_folder.Path() / old / "oldframe.tsj").string());
    EXPECT_EQ(opened.GetBlockSize(), glm::ivec3(2560, 2160, 4));
    opened = ProjectIO::Project();

    const std::string said = "block of 2560 x 2160 x 4 is larger than this GPU's 3-D texture limit of 2048";
    for (int mode = 0; mode < 4; ++mode)
        for (const glm::ivec2 picture : {glm::ivec2(1920, 1080), glm::ivec2(640, 360)})
        {
            const std::string name = "frame-m" + std::to_string(mode) + "-" + std::to_string(picture.x);
            SCOPED_TRACE(name);
            const auto render = [&](const std::string& which, const std::string& png, Picture& shown)
            {
                const HostRun run = Host(m_folder.Path(), {"render", which, png, std::to_string(picture.x),
                                                           std::to_string(picture.y), "--mode", std::to_string(mode)});
                if (run.exitCode == 0)
                {
                    EXPECT_TRUE(ReadRgbPng(m_folder.Path() / png, shown)) << png;
                }
                return run;
            };
            Picture fresh, before;
            const HostRun run = render(project, name + ".png", fresh);
            ASSERT_EQ(run.exitCode, 0) << run.error;
            EXPECT_FALSE(Has(run.error, "texture limit")) << run.error;
            const HostRun oldRun = render(old, name + "-old.png", before);
            ASSERT_EQ(oldRun.exitCode, 0) << oldRun.error;
            EXPECT_EQ(Count(oldRun.error, said), 1u) << oldRun.error;
            ASSERT_EQ(fresh.rgb.size(), before.rgb.size());
            // The frame fills most of the picture's height; both pictures show it, and alike.
            size_t lit = 0, differing = 0;
            for (size_t i = 0; i < fresh.rgb.size(); ++i)
            {
                lit += fresh.rgb[i] > 40 ? 1 : 0;
                differing += std::abs(int(fresh.rgb[i]) - int(before.rgb[i])) > 24 ? 1 : 0;
            }
            EXPECT_GT(lit, fresh.rgb.size() / 4);
            EXPECT_LT(differing, fresh.rgb.size() / 100);
        }
}

} // namespace TessalyHostRenderTestLocal
