// The menus as the engine's host drives them (the driver's start-up and frames, as `tessaly-host view` runs
// them): the Ctrl key's release opens the main menu, and the next frame draws the navigation bar and the tool
// bars into their views where their GUI files place them: the shown page's button highlighted, the buttons that
// need a project greyed, the active tool slot marked. The pictures are written to <build>/menu-pictures/.

#include <unistd.h>

#include <cmath>

#include <glm/glm.hpp>
#include <gtest/gtest.h>

#include "App/AppTestSupport.h"
#include "App/Core.h"
#include "App/ExecutionDriver.h"
#include "App/tsApplication.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "VolumeRender/Octree/OctreeTestSupport.h"
#include "GLTestSupport.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GL/QVFBO.h"
#include "Support/FrameClock.h"
#include "Interface/VirtualDisplay/VirtualDisplay.h"

// The test files of a folder are compiled together; this one keeps its names in a namespace of its own.
namespace MenuFurnitureGLTestLocal
{

namespace
{
class MenuFurnitureGLTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        AppTest::UsePrivateHome("MenuFurnitureGLTest");
        ASSERT_EQ(::chdir(TS_BINARY_DIR), 0);
    }
    void SetUp() override { AppTest::RequireDisplay(); }
};

// The view's picture, top row first.
TestSupport::Picture ReadView(VirtualDisplay& display, int view)
{
    QV::FBO* buffer = display.GetFrameBuffer(view);
    int32_t width = 0, height = 0;
    buffer->GetSize(width, height);
    buffer->BindForRead();
    TestSupport::Picture picture = TestSupport::ReadPixels(width, height);
    QV::FBO::BindDefault();
    return picture;
}

// The pixel (top row first) at the centre of a laid-out element of a view `height` pixels high.
glm::ivec2 PixelOf(const QV::GUIElement& element, const TestSupport::Picture& picture)
{
    const float unit = float(picture.height) / 2.0f;  // pixels per view unit
    const float aspect = float(picture.width) / float(picture.height);
    const glm::vec2 centre = element.GetLayoutCentre();
    return glm::ivec2(int((centre.x + aspect) * unit), int((1.0f - centre.y) * unit));
}

// Whether the picture shows `srgb` (a colour variable) at `at`, within a few levels. The views' frame buffers hold
// linear values (the panels are converted when they are drawn into the scene).
::testing::AssertionResult ShowsColour(const TestSupport::Picture& picture, glm::ivec2 at, const glm::vec4& srgb)
{
    glm::vec4 colour = srgb;
    for (int c = 0; c < 3; ++c)
        colour[c] = srgb[c] <= 0.04045f ? srgb[c] / 12.92f : std::pow((srgb[c] + 0.055f) / 1.055f, 2.4f);
    if (at.x < 0 || at.y < 0 || at.x >= picture.width || at.y >= picture.height)
        return ::testing::AssertionFailure() << "(" << at.x << ", " << at.y << ") is outside the picture";
    const unsigned char* pixel = picture.At(at.x, at.y);
    for (int c = 0; c < 3; ++c)
        if (std::abs(int(pixel[c]) - int(std::lround(colour[c] * 255.0f))) > 6)
            return ::testing::AssertionFailure()
                   << "(" << at.x << ", " << at.y << ") is " << int(pixel[0]) << " " << int(pixel[1]) << " "
                   << int(pixel[2]) << ", not " << colour.r * 255 << " " << colour.g * 255 << " " << colour.b * 255;
    return ::testing::AssertionSuccess();
}

// Whether an icon shows over its button: on a grid over the icon's rectangle, some samples show the icon's tint
// and some the button's face (the glyph's clear ground). A missing picture shows the tint over the whole
// rectangle, a missing icon none of it.
::testing::AssertionResult ShowsIcon(const TestSupport::Picture& picture, const QV::GUIElement& icon,
                                     const glm::vec4& tint, const glm::vec4& face)
{
    const float unit = float(picture.height) / 2.0f;
    const glm::ivec2 centre = PixelOf(icon, picture);
    const glm::vec2 half = icon.GetLayoutHalfSize() * unit * 0.9f;
    int tinted = 0, bare = 0;
    for (int j = -4; j <= 4; ++j)
        for (int i = -4; i <= 4; ++i)
        {
            const glm::ivec2 at = centre + glm::ivec2(int(half.x * float(i) / 4.0f), int(half.y * float(j) / 4.0f));
            tinted += ShowsColour(picture, at, tint) ? 1 : 0;
            bare += ShowsColour(picture, at, face) ? 1 : 0;
        }
    if (tinted >= 4 && bare >= 4)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << tinted << " of 81 samples tinted, " << bare << " bare";
}

TEST_F(MenuFurnitureGLTest, MenuButtonOpensTheMainMenuAndTheFurnitureIsDrawnWhereItsFilesPlaceIt)
{
    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false, false), 0);
    ASSERT_TRUE(driver.IsWindowEnabled());
    tsApplication* app = driver.GetApp();
    Core* core = app->GetCore();
    MenuStateMachine* menus = core->GetMenuStateMachine();
    VirtualDisplay* display = core->GetVirtualDisplay();
    ASSERT_NE(menus, nullptr);
    ASSERT_NE(display, nullptr);
    driver.BringForeground();
    driver.Update();
    EXPECT_EQ(menus->GetStackTypes(), std::vector<uint8_t>{0});
    EXPECT_FALSE(menus->IsMenuOpen());

    // The user releases Ctrl: the window's key event reaches the menu button.
    QV::BasicEvents::OnKeyEvent release;
    release.key = QV::KEY_LEFT_CONTROL;
    release.phase = int(QV::InputPhase::Release);
    core->GetEventManager()->Dispatch(release, QV::k_allEventsMask);
    EXPECT_TRUE(menus->IsMenuOpen());
    EXPECT_EQ(menus->GetStackTypes(), (std::vector<uint8_t>{0, 1}));

    // One frame lays the views out and draws them (the tool menus closed, as the user has them).
    display->SetViewVisible(4, false);
    display->SetViewVisible(5, false);
    driver.Update();
    const TestSupport::Picture bar = ReadView(*display, 1);
    const TestSupport::Picture tools = ReadView(*display, 2);
    const boost::filesystem::path folder = boost::filesystem::path(TS_BINARY_DIR) / "menu-pictures";
    TestSupport::WritePng(folder / "navigation-bar.png", bar);
    TestSupport::WritePng(folder / "right-tool-bar.png", tools);
    // The panels fade in over half a second once the menu opens: the next frame comes 0.6 s later on the clock.
    {
        TestSupport::FrameClock clock;
        clock.AdvanceSeconds(0.6);
        driver.Update();
    }
    const Raster scene = app->OffScreenRender(glm::tvec2<int>(480, 320), false, 60.0f, false);
    if (scene.Valid())
    {
        TestSupport::Picture picture{480, 320, std::vector<unsigned char>(480 * 320 * 4, 255)};
        for (int y = 0; y < 320; ++y)
            for (int x = 0; x < 480; ++x)
                std::copy_n(scene.GetScanLinePtr(319 - y, 0) + x * 3, 3, picture.At(x, y));
        TestSupport::WritePng(folder / "scene.png", picture);
    }

    QV::GUILoader* loader = QV::GUILoader::GetInstance();
    QV::GUIElement* navigation = menus->GetFurnitureRoot(1);
    ASSERT_NE(navigation, nullptr);
    struct Spot
    {
        const char* button;
        bool icon;  // the icon at the button's centre, else the button beside it
        const char* colour;
    };
    // The main menu is shown: its button highlighted; no project: image settings and exit greyed.
    const Spot spots[] = {
        {"ProjectsButton", true, "White"},
        {"ImageSettingsButton", true, "InactiveLightGray"},
        {"ExitProjectButton", true, "InactiveLightGray"},
        {"SettingsButton", true, "White"},
        {"ProjectsButton", false, "AccentDarker"},
        {"SettingsButton", false, "Button"},
    };
    for (const Spot& spot : spots)
    {
        SCOPED_TRACE(std::string(spot.button) + (spot.icon ? " icon" : " face"));
        QV::GUIElement* button = navigation->GetElement(spot.button);
        ASSERT_NE(button, nullptr);
        if (spot.icon)
        {
            const char* face = std::string(spot.button) == "ProjectsButton" ? "AccentDarker" : "Button";
            EXPECT_TRUE(ShowsIcon(bar, *button->GetElement("Icon"), loader->GetColorVariable(spot.colour),
                                  loader->GetColorVariable(face)));
            continue;
        }
        glm::ivec2 at = PixelOf(*button, bar);
        // Beside the icon, inside the button.
        at.x -= int(button->GetLayoutHalfSize().x * float(bar.height) / 2.0f * 0.8f);
        EXPECT_TRUE(ShowsColour(bar, at, loader->GetColorVariable(spot.colour)));
    }
    // Every page button of the bar draws its own icon (the export and help buttons too).
    for (const char* name : {"Export", "TutorialsButton"})
    {
        SCOPED_TRACE(name);
        QV::GUIElement* icon = navigation->GetElement(name)->GetElement("Icon");
        ASSERT_NE(icon, nullptr);
        EXPECT_FALSE(icon->GetPicture().empty());
    }

    // The right hand's active slot (0) is marked, the others are not.
    QV::GUIElement* toolbar = menus->GetFurnitureRoot(2);
    ASSERT_NE(toolbar, nullptr);
    EXPECT_TRUE(ShowsColour(tools, PixelOf(*toolbar->GetElement("Indicator1"), tools), loader->GetColorVariable("Accent")));
    EXPECT_FALSE(ShowsColour(tools, PixelOf(*toolbar->GetElement("Indicator2"), tools), loader->GetColorVariable("Accent")));
    menus->SetIsMenuOpen(false, false);
}

// With a project opened as `tessaly-host view` opens it, the menus start from the project viewer: the button opens
// the volume menu, and the project's buttons are usable, the shown page's highlighted.
TEST_F(MenuFurnitureGLTest, WithAProjectTheMenuButtonOpensTheVolumeMenu)
{
    const boost::filesystem::path folder =
        boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("MenuProject-%%%%%%%%");
    boost::filesystem::create_directories(folder);
    {
        ExecutionDriver driver;
        ASSERT_EQ(driver.Initialize(false, false), 0);
        tsApplication* app = driver.GetApp();
        Core* core = app->GetCore();
        MenuStateMachine* menus = core->GetMenuStateMachine();
        const boost::filesystem::path project = OctreeTest::MakeValueProject(folder, "Menus", 1, 1);
        ASSERT_TRUE(app->OpenProjectByPath(project.string(), "", true));
        for (int frame = 0; frame < 50 && !core->GetCurrentProject(); ++frame)
            driver.Update();
        ASSERT_NE(core->GetCurrentProject(), nullptr);
        EXPECT_EQ(menus->GetStackTypes(), (std::vector<uint8_t>{0, 7}));
        driver.BringForeground();
        driver.Update();

        QV::BasicEvents::OnKeyEvent release;
        release.key = QV::KEY_RIGHT_CONTROL;
        release.phase = int(QV::InputPhase::Release);
        core->GetEventManager()->Dispatch(release, QV::k_allEventsMask);
        EXPECT_EQ(menus->GetStackTypes(), (std::vector<uint8_t>{0, 7, 3}));
        driver.Update();

        VirtualDisplay* display = core->GetVirtualDisplay();
        const TestSupport::Picture bar = ReadView(*display, 1);
        TestSupport::WritePng(boost::filesystem::path(TS_BINARY_DIR) / "menu-pictures" / "navigation-bar-project.png",
                              bar);
        QV::GUILoader* loader = QV::GUILoader::GetInstance();
        QV::GUIElement* navigation = menus->GetFurnitureRoot(1);
        ASSERT_NE(navigation, nullptr);
        for (const char* name : {"ImageSettingsButton", "ExitProjectButton"})
        {
            SCOPED_TRACE(name);
            QV::GUIElement* button = navigation->GetElement(name);
            EXPECT_TRUE(ShowsIcon(bar, *button->GetElement("Icon"), loader->GetColorVariable("White"),
                                  loader->GetColorVariable(std::string(name) == "ImageSettingsButton" ? "AccentDarker" : "Button")));
        }
        QV::GUIElement* image = navigation->GetElement("ImageSettingsButton");
        glm::ivec2 face = PixelOf(*image, bar);
        face.x -= int(image->GetLayoutHalfSize().x * float(bar.height) / 2.0f * 0.8f);
        EXPECT_TRUE(ShowsColour(bar, face, loader->GetColorVariable("AccentDarker")));
        menus->SetIsMenuOpen(false, false);
    }
    boost::filesystem::remove_all(folder);
}
}  // namespace

} // namespace MenuFurnitureGLTestLocal
