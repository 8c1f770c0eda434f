// The first picture of a stack a user's tools wrote (tifffile and numpy, by tests/examples/make_first_pictures.py),
// converted with `tessaly-host convert` and drawn with `render` without any render settings: the window and
// opacity come from the data, so that every kind of stack shows its content at once: float data in physical
// units, a dim structure beside a bright one, saturated hot pixels, NaN voxels, a 2-D image, a tiny cube. Also
// the colour-map and depth-map options of a project that never chose a palette, shapes thinner than a pixel,
// and which way up a stack seen from above is drawn.
//
// Needs a display: the engine starts as a front end.

#include "Support/BuildFixtures.h"
#include "examples/HostTestSupport.h"
#include "Import/Readers/TIFF/TIFFTestFiles.h"

namespace fs = std::filesystem;
using namespace HostTestSupport;
using TIFFTestFiles::TempFolder;

namespace
{
constexpr int k_width = 320, k_height = 240;

// Where a voxel position (voxel units, corner origin) of a stack lands in the picture of `render`.
glm::vec2 PicturePoint(const glm::vec3& stack, const glm::vec3& voxel, int width = k_width, int height = k_height)
{
    glm::vec3 room, unused;
    PlacedBox(stack, voxel, voxel, room, unused);
    const glm::vec4 clip = RenderViewProjection(stack, width, height) * glm::vec4(room, 1.0f);
    return glm::vec2((clip.x / clip.w + 1.0f) * 0.5f * float(width), (1.0f - clip.y / clip.w) * 0.5f * float(height));
}

// Pixels per voxel near the stack's centre (the stack's side seen across, in the picture).
float PixelsPerVoxel(const glm::vec3& stack)
{
    const glm::vec3 centre = 0.5f * stack;
    glm::vec3 step(0.0f);
    step[stack.x <= stack.y && stack.x <= stack.z ? 1 : 0] = 1.0f;
    return glm::distance(PicturePoint(stack, centre), PicturePoint(stack, centre + step));
}

// Mean of the picture's largest channel over the pixels within `radius` of `centre`.
double MeanInDisk(const Picture& picture, const glm::vec2& centre, float radius)
{
    double sum = 0.0;
    int count = 0;
    const int lastRow = std::min(picture.height - 1, int(centre.y + radius));
    const int lastColumn = std::min(picture.width - 1, int(centre.x + radius));
    for (int row = std::max(0, int(centre.y - radius)); row <= lastRow; ++row)
        for (int x = std::max(0, int(centre.x - radius)); x <= lastColumn; ++x)
            if (glm::distance(glm::vec2(x + 0.5f, row + 0.5f), centre) <= radius)
            {
                sum += picture.Max(x, row);
                ++count;
            }
    return count ? sum / count : 0.0;
}

class TessalyHostFirstPictureTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Written once per build folder; each test process takes a copy.
        s_stacks = std::make_unique<TempFolder>();
        const std::string script = TS_SOURCE_DIR "/tests/examples/make_first_pictures.py";
        s_made = TestSupport::CopyBuildFixture(
            "first-picture-stacks", TestSupport::FileText(script),
            [&script](const fs::path& folder)
            { return std::system(("/usr/bin/python3 " + script + " '" + folder.string() + "' 2>&1").c_str()) == 0; },
            s_stacks->Path());
    }
    static void TearDownTestSuite() { s_stacks.reset(); }

    void SetUp() override
    {
        if (!HasDisplay())
            GTEST_SKIP() << "no display";
        ASSERT_TRUE(s_made) << "make_first_pictures.py failed";
        UsePrivateHome(m_folder.Path());
    }

    // The stack `name` converted into a project of that name (its folder, relative to the test's folder); the
    // conversion's run in `convert`.
    std::string Convert(const std::string& name, HostRun* convert = nullptr)
    {
        const std::string stack = (s_stacks->Path() / (name + ".tif")).string();
        const HostRun run = Host(m_folder.Path(), {"convert", stack, "projects", name});
        EXPECT_EQ(run.exitCode, 0) << run.error;
        if (convert)
            *convert = run;
        return "projects/" + name;
    }

    // Renders the project with the extra arguments and reads the picture back.
    HostRun Render(const std::string& project, const std::string& png, Picture& picture,
                   const std::vector<std::string>& extra = {}, int width = k_width, int height = k_height)
    {
        std::vector<std::string> arguments = {"render", project, png, std::to_string(width), std::to_string(height)};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        const HostRun run = Host(m_folder.Path(), arguments);
        if (run.exitCode == 0)
        {
            EXPECT_TRUE(ReadRgbPng(m_folder.Path() / png, picture)) << png;
        }
        return run;
    }

    static inline std::unique_ptr<TempFolder> s_stacks;
    static inline bool s_made = false;
    TempFolder m_folder;
};
} // namespace

// Every kind of stack shows its structure bright in the first picture: the middle of each ball (or the cube) is
// above 100 of 255 where the stack's range alone (float values of 500, 16-bit hot pixels at the top of the range,
// a plane of NaN across every ray) or the volume's few voxels (a 4-voxel cube) kept it near black; and a dim
// ball of 100 beside one of 250 is seen, darker than the bright one.
TEST_F(TessalyHostFirstPictureTest, StructuresShowBrightWhateverTheirValuesAndShape)
{
    struct Structure
    {
        glm::vec3 centre; // voxels
        float radius;     // voxels
        double least;     // the least mean inside half the radius
    };
    struct Case
    {
        const char* name;
        glm::vec3 stack;
        std::vector<Structure> structures;
    };
    const Case cases[] = {
        {"float", {64, 64, 64}, {{{32, 32, 32}, 20, 100.0}}},
        {"nan", {64, 64, 64}, {{{32, 32, 32}, 20, 100.0}}},
        {"hot", {64, 64, 64}, {{{32, 32, 32}, 20, 100.0}}},
        {"cube", {4, 4, 4}, {{{2, 2, 2}, 2, 100.0}}},
        {"two", {128, 96, 32}, {{{92, 48, 16}, 14, 100.0}, {{36, 48, 16}, 14, 25.0}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        HostRun convert;
        const std::string project = Convert(c.name, &convert);
        // The NaN plane is 64 x 64 voxels and three more voxels are infinite: said once, with the channel.
        EXPECT_EQ(Has(convert.error, "not numbers (NaN) or infinite: 4099 in channel 1"), c.name == std::string("nan"))
            << convert.error;
        Picture picture;
        const HostRun run = Render(project, std::string(c.name) + ".png", picture);
        ASSERT_EQ(run.exitCode, 0) << run.error;
        std::vector<double> means;
        for (const Structure& s : c.structures)
        {
            const double mean =
                MeanInDisk(picture, PicturePoint(c.stack, s.centre), 0.5f * s.radius * PixelsPerVoxel(c.stack));
            EXPECT_GT(mean, s.least) << "structure at " << s.centre.x << ", " << s.centre.y << ", " << s.centre.z;
            means.push_back(mean);
        }
        if (means.size() == 2)
        {
            EXPECT_LT(means[1], 0.8 * means[0]) << "the dim ball is as bright as the bright one";
        }
    }
}

// A dim structure beside a bright one in 16-bit fluorescence (floor 100, balls of 300 and 3000): the first
// picture's emission and absorption shows the dim ball, its brightest pixel above 60 of 255, and the bright one
// brighter.
TEST_F(TessalyHostFirstPictureTest, ADimStructureBesideABrightOneShowsInSixteenBits)
{
    const glm::vec3 stack(256, 128, 128);
    const std::string project = Convert("dim16");
    for (int mode : {0, 2})
    {
        SCOPED_TRACE(mode);
        Picture picture;
        const HostRun run =
            Render(project, "dim16-" + std::to_string(mode) + ".png", picture, {"--mode", std::to_string(mode)});
        ASSERT_EQ(run.exitCode, 0) << run.error;
        const glm::vec2 dim = PicturePoint(stack, glm::vec3(64, 64, 64));
        const glm::vec2 bright = PicturePoint(stack, glm::vec3(192, 64, 64));
        const float radius = 40.0f * PixelsPerVoxel(stack);
        int dimPeak = 0;
        for (int row = 0; row < picture.height; ++row)
            for (int x = 0; x < picture.width; ++x)
                if (glm::distance(glm::vec2(x + 0.5f, row + 0.5f), dim) < radius)
                    dimPeak = std::max(dimPeak, picture.Max(x, row));
        EXPECT_GT(dimPeak, 60);
        EXPECT_GT(MeanInDisk(picture, bright, 0.5f * radius), 1.5 * MeanInDisk(picture, dim, 0.5f * radius));
    }
}

// The host's own sample stack at a small size (64 x 64 x 16: few planes) shows its spheres bright.
TEST_F(TessalyHostFirstPictureTest, TheSmallSampleStackIsBright)
{
    const HostRun sample = Host(m_folder.Path(), {"sample", "sample.tif", "64", "64", "16"});
    ASSERT_EQ(sample.exitCode, 0) << sample.error;
    const HostRun convert = Host(m_folder.Path(), {"convert", "sample.tif", "projects", "sample"});
    ASSERT_EQ(convert.exitCode, 0) << convert.error;
    Picture picture;
    const HostRun run = Render("projects/sample", "sample.png", picture);
    ASSERT_EQ(run.exitCode, 0) << run.error;
    int brightest = 0;
    for (int row = 0; row < picture.height; ++row)
        for (int x = 0; x < picture.width; ++x)
            brightest = std::max(brightest, picture.Max(x, row));
    EXPECT_GT(brightest, 100);
}

// A 2-D image (one page) is drawn as the image: across its middle row each pixel shows the ramp's value at its
// column, from black at the left to white at the right.
TEST_F(TessalyHostFirstPictureTest, ATwoDimensionalImageIsDrawnAsTheImage)
{
    const glm::vec3 stack(160, 120, 1);
    const std::string project = Convert("plane");
    Picture picture;
    const HostRun run = Render(project, "plane.png", picture);
    ASSERT_EQ(run.exitCode, 0) << run.error;
    const glm::vec2 left = PicturePoint(stack, glm::vec3(0, 60, 0.5f));
    const glm::vec2 right = PicturePoint(stack, glm::vec3(160, 60, 0.5f));
    const int row = int(left.y);
    int checked = 0, wrong = 0;
    for (int x = int(left.x) + 2; x < int(right.x) - 2; ++x)
    {
        // The ramp of make_first_pictures.py: column i of 160 holds round(255 i / 159); filtered linearly between
        // the columns' centres.
        const float column = std::clamp((x + 0.5f - left.x) / (right.x - left.x) * 160.0f - 0.5f, 0.0f, 159.0f);
        const double expected = 255.0 * column / 159.0;
        ++checked;
        if (std::abs(picture.Max(x, row) - expected) > 6.0 && wrong++ < 5)
            ADD_FAILURE() << "pixel " << x << " shows " << picture.Max(x, row) << " for " << expected;
    }
    EXPECT_GT(checked, 200);
    EXPECT_EQ(wrong, 0);
}

// The colour-map option draws with the project's palette in every mode, also when the project never chose one:
// the first built-in colour map (a grey ramp), so the bright ball shows as without the option.
TEST_F(TessalyHostFirstPictureTest, TheColourMapOptionDrawsInEveryMode)
{
    const glm::vec3 stack(128, 96, 32);
    const std::string project = Convert("two");
    const glm::vec2 bright = PicturePoint(stack, glm::vec3(92, 48, 16));
    const float radius = 0.4f * 14.0f * PixelsPerVoxel(stack);
    for (int mode = 0; mode < 4; ++mode)
    {
        SCOPED_TRACE(mode);
        Picture plain, mapped;
        const std::string name = "mode" + std::to_string(mode);
        ASSERT_EQ(Render(project, name + ".png", plain, {"--mode", std::to_string(mode)}).exitCode, 0);
        const HostRun run =
            Render(project, name + "-colormap.png", mapped, {"--mode", std::to_string(mode), "--option", "COLORMAP"});
        ASSERT_EQ(run.exitCode, 0) << run.error;
        const double withMap = MeanInDisk(mapped, bright, radius);
        EXPECT_GT(withMap, 100.0);
        EXPECT_NEAR(withMap, MeanInDisk(plain, bright, radius), 6.0);
    }
}

// The depth map colours by depth across the volume's box: the surface, the brightest voxel and (absorbed along
// the ray) the first voxel met of a ball at the box's centre are red-orange where the ball comes nearest (its
// middle, a fifth of the box's depth) and green at its rim (half the depth).
TEST_F(TessalyHostFirstPictureTest, TheDepthMapSpansTheBall)
{
    const glm::vec3 stack(64, 64, 64);
    const std::string project = Convert("float");
    const glm::vec2 centre = PicturePoint(stack, glm::vec3(32));
    const float radius = 20.0f * PixelsPerVoxel(stack);
    const std::vector<std::vector<std::string>> choices = {
        {"--mode", "1", "--option", "ZMAP"}, {"--mode", "0", "--option", "ZMAP", "--option", "MAXPROJECTION"},
        {"--mode", "0", "--option", "ZMAP"}};
    int index = 0;
    for (const std::vector<std::string>& choice : choices)
    {
        SCOPED_TRACE(index);
        Picture picture;
        const HostRun run = Render(project, "depth" + std::to_string(index++) + ".png", picture, choice);
        ASSERT_EQ(run.exitCode, 0) << run.error;
        const unsigned char* middle = picture.At(int(centre.x), int(centre.y));
        const unsigned char* rim = picture.At(int(centre.x + 0.9f * radius), int(centre.y));
        EXPECT_GT(middle[0], middle[1]) << "the nearest part is not red";
        // (The surface takes the colour at its crossing, the level 1/2: half as bright as the ball's inside.)
        EXPECT_GT(middle[0], 60);
        EXPECT_GT(rim[1], rim[0]) << "the rim is not green";
        EXPECT_LT(middle[2] + rim[2], 20) << "blue lies behind the ball's front";
    }
}

// A stack seen from above (thinnest along z) is drawn with x to the right and y upwards: its first rows at the
// bottom of the picture and its first columns at the left.
TEST_F(TessalyHostFirstPictureTest, SeenFromAboveTheFirstRowIsAtTheBottom)
{
    const std::string project = Convert("rows");
    Picture picture;
    const HostRun run = Render(project, "rows.png", picture);
    ASSERT_EQ(run.exitCode, 0) << run.error;
    // The band of the first 12 rows (250) and the one of the first 12 columns (150, darker) over the background
    // (60, the window's low end: black).
    glm::dvec2 rowsBand(0.0), columnsBand(0.0);
    int rowsPixels = 0, columnsPixels = 0;
    for (int row = 0; row < picture.height; ++row)
        for (int x = 0; x < picture.width; ++x)
        {
            const int value = picture.Max(x, row);
            if (value > 170)
                rowsBand += glm::dvec2(x, row), ++rowsPixels;
            else if (value > 40 && value < 160)
                columnsBand += glm::dvec2(x, row), ++columnsPixels;
        }
    ASSERT_GT(rowsPixels, 100);
    ASSERT_GT(columnsPixels, 100);
    EXPECT_GT(rowsBand.y / rowsPixels, 0.75 * picture.height);
    EXPECT_LT(columnsBand.x / columnsPixels, 0.25 * picture.width);
}

// A shape whose small sides project to less than a pixel is said to be so, with the picture's size of it; where
// they reach a pixel (the rod of 2048 x 2 x 2 in 1280 x 720: 1.1 pixels) it is drawn, bright, and nothing is said.
TEST_F(TessalyHostFirstPictureTest, ShapesThinnerThanAPixelAreSaidToBe)
{
    struct Case
    {
        const char* name;
        int width;
        int height;
        bool thin;
    };
    const Case cases[] = {{"rod", k_width, k_height, true},
                          {"needle", k_width, k_height, true},
                          {"needle", 1280, 720, true},
                          {"rod", 1280, 720, false},
                          {"cube", k_width, k_height, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(c.width));
        const std::string project = "projects/" + std::string(c.name);
        if (!fs::exists(m_folder.Path() / project))
            Convert(c.name);
        Picture picture;
        const HostRun run = Render(project, std::string(c.name) + ".png", picture, {}, c.width, c.height);
        ASSERT_EQ(run.exitCode, 0) << run.error;
        EXPECT_EQ(Has(run.error, "the volume is thinner than a pixel at this size"), c.thin) << run.error;
        int brightest = 0;
        for (int row = 0; row < picture.height; ++row)
            for (int x = 0; x < picture.width; ++x)
                brightest = std::max(brightest, picture.Max(x, row));
        if (!c.thin)
        {
            EXPECT_GT(brightest, 100);
        }
    }
}
