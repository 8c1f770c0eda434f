// The small parsers of start-up (build information, credits, font list) and the pure tables of the frame.

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "App/AboutJSONParser.h"
#include "App/BuildInfo.h"
#include "App/FontList.h"
#include "App/ProjectPicture.h"
#include "App/SplashScreen.h"
#include "App/WindowInput.h"
#include "App/tsApplication.h"
#include "Platform/Clock.h"
#include "SceneObjects/ProjectLeaves/UserCoordinateFrameTransformation.h"
#include "Scene/Projects/VoxelProject.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Support/DeepJson.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

namespace
{

// One row of the table below: the text handed to ParseBuildInfo, the two texts it should leave in
// BuildInfo, and the number BuildNumberFromText should read from the build text.
struct BuildInfoCase
{
    const char* text;
    const char* build;
    const char* describe;
    // Taken from the leading digits, so "2085abc" gives 2085 and "local" gives 0; a number too
    // large for an int stops at 2147483647.
    int number;
};

// The rows fix the line rules: the key must stand at the very start of the line, the value is the
// first word after it, "\r\n" ends a line as "\n" does, a later BUILD line replaces an earlier
// one, and the last line needs no line end.
TEST(BuildInfoTest, LinesSetTheTexts)
{
    const std::string longWord(1100, 'a');
    const BuildInfoCase cases[] = {
        {"BUILD: 1234\n", "1234", "", 1234},
        {"BUILD: local\nGIT_DESCRIBE: v1.2-3-gabc\n", "local", "v1.2-3-gabc", 0},
        {"\n\n", "", "", 0},
        {"BUILD:\n", "", "", 0},
        {"BUILD: \t \n", "", "", 0},
        {"BUILD: 12\r\nBUILD: 99 extra words\r\n", "99", "", 99},
        {"GIT_DESCRIBE: one two\n", "", "one", 0},
        {" BUILD: 5\n", "", "", 0},
        {"BUILD: 2085abc", "2085abc", "", 2085},
        {"BUILD: abc", "abc", "", 0},
        {"BUILD: 99999999999999999999", "99999999999999999999", "", 2147483647},
    };
    for (const BuildInfoCase& c : cases)
    {
        // A fresh object for each row: a line without a value leaves the old text in place, so a
        // shared one would carry texts from row to row.
        BuildInfo info;
        ParseBuildInfo(c.text, info);
        EXPECT_EQ(info.build, c.build) << c.text;
        EXPECT_EQ(info.describe, c.describe) << c.text;
        EXPECT_EQ(BuildNumberFromText(info.build), c.number) << c.text;
    }
    BuildInfo info;
    // A value is cut at 1023 characters, so the word of 1100 loses its last 77.
    ParseBuildInfo("BUILD: " + longWord + "\n", info);
    EXPECT_EQ(info.build.size(), 1023u);
}

TEST(BuildInfoTest, AnEmptyLineKeepsEarlierValues)
{
    BuildInfo info{"7", "d"};
    std::vector<std::string> lines;
    // The optional third argument collects the lines as they stand, with the empty one and the one
    // without a value; the final line end adds no further entry.
    ParseBuildInfo("\nBUILD:\n", info, &lines);
    EXPECT_EQ(info.build, "7");
    EXPECT_EQ(info.describe, "d");
    EXPECT_EQ(lines, (std::vector<std::string>{"", "BUILD:"}));
}

TEST(BuildInfoTest, CompiledBuildNumberIgnoresTheFile)
{
    // The call is given no BuildInfo, so the number is pinned here and has to change together with
    // the one the program returns.
    EXPECT_EQ(GetBuildNumber(), 2085);
}

TEST(AboutJSONParserTest, ListInFileOrder)
{
    AboutJSONParser parser;
    ASSERT_TRUE(parser.ParseText(R"({"version": "1", "revisionDate": "x", "TessalyLibs": [
        {"name": "A", "license": "MIT", "website": "a.org"},
        {"name": "B", "license": "BSD"},
        {"name": "A", "license": "second", "website": "a2.org"}]})"));
    const auto list = parser.GetLicenseList();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].name, "A");
    EXPECT_EQ(list[1].name, "B");
    EXPECT_EQ(list[1].website, "");
    // Two entries are named "A": the list keeps both, while the lookup by name returns the first,
    // hence "MIT" and not "second".
    EXPECT_EQ(parser.GetLicenseEntry("A").license, "MIT");
    // Names are compared with case, so "a" finds nothing; the answer is then an entry of empty
    // texts, not an error.
    const auto missing = parser.GetLicenseEntry("a");
    EXPECT_TRUE(missing.name.empty() && missing.license.empty() && missing.website.empty());
}

// Each ParseText replaces the list: a second parse of the same text gives 2 entries, not 4, and a
// failed parse leaves none of the earlier ones behind.
TEST(AboutJSONParserTest, ReparsingDoesNotDoubleAndBadInputLeavesEmpty)
{
    const std::string text = R"({"TessalyLibs": [{"name": "A"}, {"name": "B"}]})";
    AboutJSONParser parser;
    ASSERT_TRUE(parser.ParseText(text));
    ASSERT_TRUE(parser.ParseText(text));
    EXPECT_EQ(parser.GetLicenseList().size(), 2u);

    std::string error;
    EXPECT_FALSE(parser.ParseText("{\"TessalyLibs\": [", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(parser.GetLicenseList().empty());
    // Fills the list again, so that finding it empty after the next failure shows that this
    // failure cleared it.
    ASSERT_TRUE(parser.ParseText(text));
    EXPECT_FALSE(parser.ParseText("{\"TessalyLibs\": " + TestSupport::DeepJsonArrays() + "}", &error));
    EXPECT_EQ(error, "arrays and objects nested deeper than 1000 levels");
    EXPECT_TRUE(parser.GetLicenseList().empty());

    // Wrong types read as empty texts or an empty list, never as a failure of the whole file.
    ASSERT_TRUE(parser.ParseText(R"({"TessalyLibs": [{"name": 5}, 7]})"));
    // Both elements count, even the bare 7, which is no object: a bad element becomes an entry
    // with empty texts and is not dropped.
    ASSERT_EQ(parser.GetLicenseList().size(), 2u);
    EXPECT_EQ(parser.GetLicenseList()[0].name, "");
    // Valid JSON whose top level is an array still parses; the two entries of the previous call
    // must be gone all the same.
    ASSERT_TRUE(parser.ParseText(R"([1, 2])"));
    EXPECT_TRUE(parser.GetLicenseList().empty());
}

TEST(AboutJSONParserTest, ShippedFileListsTheLinkedLibraries)
{
    // ParseAboutInfo takes no path, so the folder holding licenses.json is made known before the
    // call.
    QV::FileSystem::AddResourcesSearchPath(TS_SOURCE_DIR "/data");
    TestSupport::LogLines log;
    AboutJSONParser parser;
    parser.ParseAboutInfo();
    EXPECT_TRUE(log.Contains("Reading Licenses JSON file: licenses.json"));
    // A lower bound, so that adding a library to the shipped file does not break the test.
    EXPECT_GE(parser.GetLicenseList().size(), 10u);
    EXPECT_EQ(parser.GetLicenseEntry("GLFW").license, "zlib License");
}

TEST(StartupFontListTest, TypefacesAndStyles)
{
    std::vector<TypefaceEntry> typefaces;
    std::vector<FontStyleEntry> styles;
    // The text has two top-level elements side by side, which a parser insisting on a single root
    // would reject. Files are placed by style: styleNone at index 0, styleItalic at 2,
    // styleBoldItalic at 3, each with "fonts/" put in front.
    ASSERT_EQ(ParseFontList(R"(<typefaces>
        <typeface name="ignored"><styleNone value="a.ttf"/><styleItalic value="ai.ttf"/></typeface>
        <typeface><styleBoldItalic value="bbi.ttf"/></typeface>
      </typefaces>
      <styles><style name="S"><height value="14"/><shadow value="2"/></style><style name="T"/></styles>)",
                            typefaces, styles),
              FontListStatus::Ok);
    ASSERT_EQ(typefaces.size(), 2u);
    EXPECT_EQ(typefaces[0].paths[0], "fonts/a.ttf");
    // A style that is not listed stays an empty text, without the "fonts/" prefix, so emptiness
    // can be used to tell that it is absent.
    EXPECT_EQ(typefaces[0].paths[1], "");
    EXPECT_EQ(typefaces[0].paths[2], "fonts/ai.ttf");
    EXPECT_EQ(typefaces[1].paths[3], "fonts/bbi.ttf");
    ASSERT_EQ(styles.size(), 2u);
    EXPECT_EQ(styles[0].name, "S");
    EXPECT_EQ(styles[0].height, 14);
    EXPECT_EQ(styles[0].stroke, 0);
    EXPECT_EQ(styles[0].shadow, 2);
    EXPECT_EQ(styles[1].height, 0);

    // The two failures are told apart: well-formed text without typefaces gives NoTypefaces, a tag
    // that is not closed gives NotXml.
    EXPECT_EQ(ParseFontList("<styles/>", typefaces, styles), FontListStatus::NoTypefaces);
    EXPECT_EQ(ParseFontList("<typefaces", typefaces, styles), FontListStatus::NotXml);
}

TEST(StartupFontListTest, ShippedFontList)
{
    QV::FileHandle file =
        QV::FileSystem::OpenFile(TS_SOURCE_DIR "/data/fonts/fonts.xml", QV::IFile::FILE_READ, QV::Location::WorkingDir);
    ASSERT_TRUE(file.Valid());
    std::vector<TypefaceEntry> typefaces;
    std::vector<FontStyleEntry> styles;
    ASSERT_EQ(ParseFontList(file.ReadAll(), typefaces, styles), FontListStatus::Ok);
    ASSERT_EQ(typefaces.size(), 1u);
    EXPECT_EQ(typefaces[0].paths[1], "fonts/DejaVuSans-Bold.ttf");
    ASSERT_FALSE(styles.empty());
    EXPECT_EQ(styles[0].name, "Regular");
}

TEST(FrameTablesTest, ArgbToRgbaHex)
{
    // The alpha byte moves from the front to the end: 0xff102030 becomes "102030ff". Leading zeros
    // are kept, so 10, which is 0x0000000a, has blue 0a and alpha 00 and gives "00000a00".
    const std::pair<int, const char*> cases[] = {
        {10, "00000a00"}, {int(0xff102030u), "102030ff"}, {0, "00000000"}, {-1, "ffffffff"}, {0x00ff0000, "ff000000"}};
    for (const auto& [value, text] : cases)
        EXPECT_EQ(argbInt2rgbaHexStr(value), text) << value;
}

TEST(FrameTablesTest, SingleEyePoseCarriesPitchOnly)
{
    // The direction points along +x, yet the columns describe a view along +y: right is +x, up is
    // +z, and the third column is the backward axis, -y.
    const glm::mat4 forward = tsApplication::SingleEyePose(glm::vec3(1, 0, 0));
    EXPECT_EQ(forward[0], glm::vec4(1, 0, 0, 0));
    EXPECT_EQ(forward[1], glm::vec4(0, 0, 1, 0));
    EXPECT_EQ(forward[2], glm::vec4(0, -1, 0, 0));
    EXPECT_EQ(forward[3], glm::vec4(0, 0, 0, 1));
    // Looking along +y gives the same pose: the heading is always +y.
    EXPECT_EQ(tsApplication::SingleEyePose(glm::vec3(0, 1, 0)), forward);
    // Looking 45 degrees down, s is about 0.7071: the up column becomes (0, s, s) and the backward
    // column, the direction negated, (0, -s, s).
    const float s = std::sqrt(0.5f);
    const glm::mat4 down = tsApplication::SingleEyePose(glm::vec3(0, s, -s));
    EXPECT_NEAR(down[1].y, s, 1e-6f);
    EXPECT_NEAR(down[1].z, s, 1e-6f);
    EXPECT_NEAR(down[2].y, -s, 1e-6f);
    EXPECT_NEAR(down[2].z, s, 1e-6f);
}

// Each position lies about one unit from (0, 0, 1.4), on the side of the smallest extent: above
// for z, at -x for x, at -y for y. On a tie x goes before y and y before z, so the cube is seen
// from -x and (100, 64, 64) from -y. The small y offset in the first row keeps that view from
// being exactly vertical.
TEST(FrameTablesTest, ThumbnailCameraLooksAcrossTheThinnestSide)
{
    EXPECT_EQ(ThumbnailCameraPosition(glm::vec3(512, 512, 20)), glm::vec3(0, -0.001f, 2.4f));
    EXPECT_EQ(ThumbnailCameraPosition(glm::vec3(20, 512, 512)), glm::vec3(-1, 0, 1.4f));
    EXPECT_EQ(ThumbnailCameraPosition(glm::vec3(512, 20, 512)), glm::vec3(0, -1, 1.4f));
    EXPECT_EQ(ThumbnailCameraPosition(glm::vec3(64, 64, 64)), glm::vec3(-1, 0, 1.4f));
    EXPECT_EQ(ThumbnailCameraPosition(glm::vec3(100, 64, 64)), glm::vec3(0, -1, 1.4f));
}

// The box seen along a view tilted 5 degrees off straight down (the desktop camera's limit), and others: every
// corner lies within the view's half-angles less the 5 % margin, and one of them on that bound (no farther than
// needed), with the centre of the box in the middle of the view.
TEST(FrameTablesTest, FittingABoxAlongAViewKeepsEveryCornerInsideTheMargin)
{
    struct Case
    {
        const char* what;
        glm::mat4 world;
        // Need not have unit length: the last case passes one of about 0.84, and the checks
        // normalize it themselves.
        glm::vec3 direction;
        // Tangents of half the view's horizontal and vertical angles, that is, half the view's
        // width and height at depth 1.
        float tanX, tanY;
    };
    const float down = glm::radians(-85.0f);
    const Case cases[] = {
        {"a flat stack, 5 degrees off straight down", glm::scale(glm::mat4(1.0f), glm::vec3(1.0f, 1.0f, 0.15f)),
         glm::vec3(0.0f, std::cos(down), std::sin(down)), 1.2577f, 0.8385f},
        {"the same, narrow and tall window", glm::scale(glm::mat4(1.0f), glm::vec3(1.0f, 1.0f, 0.15f)),
         glm::vec3(0.0f, std::cos(down), std::sin(down)), 0.4f, 0.8385f},
        {"a turned, moved box seen level", glm::translate(glm::rotate(glm::mat4(1.0f), 0.6f, glm::vec3(0, 0, 1)), glm::vec3(2, -1, 1)),
         glm::vec3(1.0f, 0.0f, 0.0f), 0.78f, 0.52f},
        {"seen from below at 40 degrees", glm::mat4(1.0f), glm::vec3(0.3f, 0.5f, 0.6f), 1.0f, 0.6f},
    };
    const std::pair<glm::vec3, glm::vec3> box(glm::vec3(-0.5f), glm::vec3(0.5f));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        glm::vec3 centre;
        // The eye is the return value, and the box's centre comes back through the last argument.
        const glm::vec3 eye = FitProjectBox(c.world, box, c.direction, c.tanX, c.tanY, centre);
        // The box is symmetric about its local origin, so its centre in the world is where the
        // matrix takes that origin.
        EXPECT_LT(glm::length(centre - glm::vec3(c.world * glm::vec4(0, 0, 0, 1))), 1e-4f);
        const glm::vec3 forward = glm::normalize(c.direction);
        EXPECT_LT(glm::length(glm::normalize(centre - eye) - forward), 1e-4f) << "the box is not in the middle";
        // The cross product with +z vanishes for an exactly vertical view, so a case added to the
        // table must keep some tilt.
        const glm::vec3 right = glm::normalize(glm::cross(forward, glm::vec3(0, 0, 1)));
        const glm::vec3 up = glm::cross(right, forward);
        float widest = 0.0f;
        for (int i = 0; i < 8; ++i)
        {
            // The three low bits of i pick the signs of x, y and z: i = 5 gives (0.5, -0.5, 0.5).
            const glm::vec3 corner(c.world * glm::vec4(i & 1 ? 0.5f : -0.5f, i & 2 ? 0.5f : -0.5f, i & 4 ? 0.5f : -0.5f, 1));
            const glm::vec3 q = corner - eye;
            const float depth = glm::dot(q, forward);
            // Stops the test before the divisions below, which mean nothing for a corner level
            // with the eye or behind it.
            ASSERT_GT(depth, 0.0f);
            // Scaled so that 1 is the margin's bound. The factor 0.9 leaves a tenth of each half
            // of the view free, which is 5 % of the full width at either edge.
            const float x = std::abs(glm::dot(q, right)) / depth / (0.9f * c.tanX);
            const float y = std::abs(glm::dot(q, up)) / depth / (0.9f * c.tanY);
            EXPECT_LE(x, 1.0001f);
            EXPECT_LE(y, 1.0001f);
            widest = std::max({widest, x, y});
        }
        EXPECT_GT(widest, 0.999f) << "farther away than the box needs";
    }
}

// A project at a given position without any file opened. The base's m_transformation points at
// this object's own member, so the placement lives just as long as the project.
class PlacedProject : public VoxelProject
{
public:
    explicit PlacedProject(glm::vec3 position)
    {
        m_placement.SetTranslation(position);
        m_transformation = &m_placement;
    }

private:
    UserCoordinateFrameTransformation m_placement;
};

TEST(FrameTablesTest, ProjectDrawOrderFartherFirstBoundOnTies)
{
    PlacedProject bound(glm::vec3(1, 0, 0));
    PlacedProject nearer(glm::vec3(0.5f, 0, 0));
    PlacedProject farther(glm::vec3(3, 0, 0));
    // At distance 1 like the bound project but on the opposite side of the eye, so distance alone
    // makes the tie.
    PlacedProject tied(glm::vec3(-1, 0, 0));
    const glm::vec3 eye(0.0f);
    EXPECT_EQ(ProjectDrawOrder(&bound, &nearer, eye), (std::vector<BaseProject*>{&bound, &nearer}));
    EXPECT_EQ(ProjectDrawOrder(&bound, &farther, eye), (std::vector<BaseProject*>{&farther, &bound}));
    EXPECT_EQ(ProjectDrawOrder(&bound, &tied, eye), (std::vector<BaseProject*>{&bound, &tied}));
    // A missing project is left out of the list and does not appear as a null entry.
    EXPECT_EQ(ProjectDrawOrder(&bound, nullptr, eye), (std::vector<BaseProject*>{&bound}));
    EXPECT_EQ(ProjectDrawOrder(nullptr, nullptr, eye), (std::vector<BaseProject*>{}));
}

TEST(WindowInputTest, KeyTable)
{
    // The rows test the ends of runs of codes: F1 to F12 take 44 to 55, keypad 1 to 9 take 56 to
    // 64. Keys without a code, such as keypad 0 and the upper-row 1, give -1.
    const std::pair<int, int> cases[] = {
        {GLFW_KEY_W, 3},         {GLFW_KEY_P, 15},         {GLFW_KEY_N, 27},        {GLFW_KEY_BACKSPACE, 29},
        {GLFW_KEY_ESCAPE, 38},   {GLFW_KEY_F1, 44},        {GLFW_KEY_F12, 55},      {GLFW_KEY_KP_1, 56},
        {GLFW_KEY_KP_9, 64},     {GLFW_KEY_KP_0, -1},      {GLFW_KEY_1, -1},        {GLFW_KEY_RIGHT_SHIFT, -1},
        {GLFW_KEY_LEFT_ALT, -1}, {GLFW_KEY_UNKNOWN, -1},   {GLFW_KEY_PAGE_DOWN, 43}};
    for (const auto& [glfw, code] : cases)
        EXPECT_EQ(KeyCodeFromGlfw(glfw), code) << glfw;
    // The phases differ from GLFW's own values, where release is 0, press 1 and repeat 2, so an
    // action has to go through this function.
    EXPECT_EQ(InputPhaseFromGlfw(GLFW_PRESS), 1);
    EXPECT_EQ(InputPhaseFromGlfw(GLFW_RELEASE), 2);
    EXPECT_EQ(InputPhaseFromGlfw(GLFW_REPEAT), 4);
}

TEST(SplashScreenTest, PassRule)
{
    // Each row is the pass, the expected frame and the flag passed as third argument. With the
    // flag set the frame is half the pass, wrapped at the 10 frames: pass 45 gives 22, then 2.
    // Without it pass 5 stays at frame 0.
    const int cases[][3] = {{0, 0, 1}, {1, 0, 1}, {2, 1, 1}, {3, 1, 1}, {19, 9, 1}, {20, 0, 1}, {21, 0, 1}, {45, 2, 1},
                            {5, 0, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(SplashScreen::FrameForPass(c[0], 10, c[2] != 0), c[1]) << c[0];
    // No frames at all must give 0 and not a division by zero.
    EXPECT_EQ(SplashScreen::FrameForPass(7, 0, true), 0);
}

TEST(SplashScreenTest, DecodesOnItsThreadAndHides)
{
    QV::FileSystem::AddResourcesSearchPath(TS_TEST_DATA_DIR "/Application");
    TestSupport::LogLines log;
    SplashScreen splash("TenFrames.gif");
    splash.Show();
    // A second Show must change nothing; the log comparison below would find a repeated line.
    splash.Show();
    // The frame count is filled in from another thread, so it is polled, for 500 sleeps of 2 ms,
    // about a second, at the least before giving up.
    for (int i = 0; i < 500 && splash.GetFrameCount() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(splash.GetFrameCount(), 10);
    EXPECT_FALSE(splash.IsHidden());
    splash.Hide();
    EXPECT_TRUE(splash.IsHidden());
    // Read straight after Hide without any wait, so Hide may not return while the animation still
    // runs.
    EXPECT_FALSE(splash.IsAnimating());
    splash.Hide();
    const std::string text = log.Text();
    // The first and the last place of the text agree when it was not logged twice.
    EXPECT_EQ(text.find("Show SplashScreen"), text.rfind("Show SplashScreen"));
    EXPECT_EQ(text.find("Hide SplashScreen"), text.rfind("Hide SplashScreen"));
    EXPECT_LT(text.find("Show SplashScreen"), text.find("Hide SplashScreen"));
}

TEST(SplashScreenTest, MissingPictureEndsTheThread)
{
    SplashScreen splash("NoSuchPicture.gif");
    splash.Show();
    // Leaves early once the animation is over and gives up after 500 sleeps; the frame count and
    // the hidden state are what is checked.
    for (int i = 0; i < 500 && splash.IsAnimating(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(splash.GetFrameCount(), 0);
    splash.Hide();
    EXPECT_TRUE(splash.IsHidden());
}

TEST(StartupClockTest, ManualSourceDrivesTheCounter)
{
    // The counter is in nanoseconds, so 5'000'000'000 reads as 5.0 seconds.
    Platform::ManualClockSource source(5'000'000'000ull);
    Platform::SetManualClockSource(&source);
    EXPECT_EQ(Platform::MonotonicCounter(), 5'000'000'000ull);
    EXPECT_DOUBLE_EQ(Platform::MonotonicSeconds(), 5.0);
    // The clock holds a pointer to the source, so an advance made after registering it shows in
    // the next reading: 250'000'000 more, 5.25 seconds.
    source.AdvanceSeconds(0.25);
    EXPECT_DOUBLE_EQ(Platform::MonotonicSeconds(), 5.25);
    // The source is a local variable, so it must be taken out before the test ends, or later
    // readings in this process would go through a dangling pointer.
    Platform::SetManualClockSource(nullptr);
    const uint64_t a = Platform::MonotonicCounter();
    // The last value of the manual source; a different reading shows that the counter no longer
    // comes from it.
    EXPECT_NE(a, 5'250'000'000ull);
}

} // namespace
