// The settings menu as a user opens it: the driver's start-up, the navigation bar's settings button, each tab
// drawn into the menu page's frame buffer (pictures in <build>/menu-pictures/settings-<tab>.png), a change made
// through the shown tab, and the application started again over the same folders reading it back. The General
// tab's avatar mirror shows the built-in face until the user's avatar model has loaded, then the model
// (menu-pictures/settings-mirror-face.png and settings-mirror-avatar.png).

#include <unistd.h>

#include <gtest/gtest.h>

#include "App/AppTestSupport.h"
#include "App/Core.h"
#include "App/ExecutionDriver.h"
#include "App/tsApplication.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/MeasuringToolManager/MeasuringToolManager.h"
#include "VolumeRender/Octree/OctreeTestSupport.h"
#include "GLTestSupport.h"
#include "SceneObjects/InteractiveObject/InteractiveObject.h"
#include "SceneObjects/InteractiveObject/ObjectScene.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/GUI/GUILabel.h"
#include "Support/LocalAvatar.h"
#include "Support/ScratchFolder.h"
#include "Interface/MenuStates/ConfigMenuState.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUITriangleMesh.h"
#include "Render/GL/QVFBO.h"
#include "Interface/VirtualDisplay/VirtualDisplay.h"

namespace
{
class ConfigMenuGLTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        AppTest::UsePrivateHome("ConfigMenuGLTest");
        ASSERT_EQ(::chdir(TS_BINARY_DIR), 0);
    }
    void SetUp() override { AppTest::RequireDisplay(); }
};

void PostAction(Core& core, const std::string& action, int64_t mask, bool checked = false)
{
    QV::BasicEvents::GUIAction event;
    event.action = action;
    event.checked = checked;
    event.adjusting = false;
    core.GetEventManager()->Dispatch(event, mask);
}

// The menu page after three frames, as the main display's frame buffer holds it; written to
// <build>/menu-pictures/<name>.
TestSupport::Picture ShowPage(ExecutionDriver& driver, VirtualDisplay& display, const std::string& name)
{
    for (int frame = 0; frame < 3; ++frame)
        driver.Update();
    QV::FBO* buffer = display.GetFrameBuffer(0);
    int32_t width = 0, height = 0;
    buffer->GetSize(width, height);
    buffer->BindForRead();
    const TestSupport::Picture page = TestSupport::ReadPixels(width, height);
    QV::FBO::BindDefault();
    TestSupport::WritePng(boost::filesystem::path(TS_BINARY_DIR) / "menu-pictures" / name, page);
    return page;
}

TEST_F(ConfigMenuGLTest, EveryTabIsDrawnAndAChangeSurvivesARestart)
{
    const bool subtitles = [] {
        ExecutionDriver driver;
        EXPECT_EQ(driver.Initialize(false, false), 0);
        Core* core = driver.GetApp()->GetCore();
        MenuStateMachine* menus = core->GetMenuStateMachine();
        VirtualDisplay* display = core->GetVirtualDisplay();
        EXPECT_TRUE(menus && display);
        if (!menus || !display)
            return false;
        driver.BringForeground();
        driver.Update();
        menus->OnMenuButton();
        // The navigation bar's settings button (view 1).
        PostAction(*core, "settings", 2);
        auto* settings = dynamic_cast<ConfigMenuState*>(menus->GetFrontState());
        EXPECT_NE(settings, nullptr);
        if (!settings)
            return false;
        EXPECT_EQ(menus->GetStackTypes(), (std::vector<uint8_t>{0, 2}));
        const char* tabs[][2] = {{"button_generalTab", "general"},
                                 {"button_octreeTab", "rendering"},
                                 {"button_captureTab", "video"},
                                 {"button_audioTab", "audio"},
                                 {"button_controllerTab", "controller"}};
        for (const auto& tab : tabs)
        {
            SCOPED_TRACE(tab[1]);
            PostAction(*core, tab[0], 1);
            const TestSupport::Picture page =
                ShowPage(driver, *display, std::string("settings-") + tab[1] + ".png");
            const int width = page.width, height = page.height;
            EXPECT_GT(width, 0);
            // Text is drawn: bright pixels on the dark page, in the tab bar and in the list below it.
            int brightTop = 0, brightBelow = 0;
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                {
                    const unsigned char* p = page.At(x, y);
                    if (p[0] > 200 && p[1] > 200 && p[2] > 200)
                        ++(y < height / 8 ? brightTop : brightBelow);
                }
            EXPECT_GT(brightTop, 50);
            EXPECT_GT(brightBelow, 200);
        }
        // A change through the General tab, as its check box posts it.
        PostAction(*core, "button_generalTab", 1);
        const bool changed = !ConfigManager::GetBoolVariable("enableSubtitles");
        PostAction(*core, "enableSubtitles", 1, changed);
        driver.Update();
        return changed;
    }();

    // Started again over the same folders, the application reads the change back from "config.xml" (the value
    // in memory is made wrong first, as a new process would not have it).
    ConfigManager::m_variables.SetBool("enableSubtitles", !subtitles);
    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false, false), 0);
    EXPECT_EQ(ConfigManager::GetBoolVariable("enableSubtitles"), subtitles);
}
// A two-channel project, current while the General and Rendering tabs are built: colour-blind channel colours,
// the scale bar in the object scene, the depth hint and foveation act on it.
TEST_F(ConfigMenuGLTest, ProjectRowsActOnTheProjectCurrentWhenTheTabWasBuilt)
{
    TestSupport::ScratchFolder folder("ConfigMenuProject");
    OctreeTest::Layout layout;
    layout.channels = 2;
    layout.height = 2;
    const boost::filesystem::path path =
        OctreeTest::MakeFunctionProject(folder.Path().string(), "TwoChannels", layout, [](int x, int, int, int c)
                                        { return (x * 7 + c * 50) % 255; });
    ConfigManager::SetBoolVariable("scaleBar", false);
    ConfigManager::SetBoolVariable("useColorBlindMode", false);
    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false, false), 0);
    Core* core = driver.GetApp()->GetCore();
    MenuStateMachine* menus = core->GetMenuStateMachine();
    ASSERT_TRUE(driver.GetApp()->OpenProjectByPath(path.string(), "", true));
    VoxelProject* project = nullptr;
    for (int frame = 0; frame < 50 && !project; ++frame)
    {
        driver.Update();
        project = core->GetCurrentProject();
    }
    ASSERT_NE(project, nullptr);
    ASSERT_EQ(project->GetChannelCount(), 2);

    menus->PushState(2);
    auto* settings = dynamic_cast<ConfigMenuState*>(menus->GetFrontState());
    ASSERT_NE(settings, nullptr);
    PostAction(*core, "colorBlind", 1, true);
    const VoxelProject::Colors colorBlind[4] = {VoxelProject::Violet, VoxelProject::Yellow, VoxelProject::LightBlue,
                                                VoxelProject::Blue};
    for (int channel = 0; channel < 4; ++channel)
        EXPECT_EQ(project->GetColorIdForChannel(channel), colorBlind[channel]) << channel;
    PostAction(*core, "colorBlind", 1, false);
    EXPECT_EQ(project->GetColorIdForChannel(0), VoxelProject::Red);
    EXPECT_EQ(project->GetColorIdForChannel(3), VoxelProject::Violet);

    PostAction(*core, "showScaleBar", 1, true);
    ASSERT_NE(project->GetMeasuringToolManager(), nullptr);
    const auto scaleBar = project->GetMeasuringToolManager()->GetInteractiveObject();
    ASSERT_NE(scaleBar, nullptr);
    EXPECT_TRUE(core->GetObjectScene()->Contains(scaleBar, "Default"));
    PostAction(*core, "showScaleBar", 1, false);
    EXPECT_FALSE(core->GetObjectScene()->Contains(scaleBar, "Default"));

    PostAction(*core, "button_octreeTab", 1);
    auto* hint = dynamic_cast<QV::GUILabel*>(settings->GetGUIRoot()->GetElement("MaxDepthHint"));
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(hint->GetText(), "<c#ffffff99>The opened project has a max depth of " +
                                   std::to_string(project->GetProjectFile().GetPyramidHeight() + 1) + ".</c>");
    ConfigManager::SetStringVariable("foveatedRendering", "Off");
    PostAction(*core, "foveation_next", 1);
    EXPECT_TRUE(project->GetIsFoveatedEnabled());
    PostAction(*core, "foveation_next", 1);
    EXPECT_EQ(ConfigManager::GetStringVariable("foveatedRendering"), "Auto");
}

// The mirror of the General tab: the built-in face while the user's avatar model has not loaded, the model
// (mirrored, in its own colours, whole in the panel) once it has, never both. A page built before the load
// shows the model at its next draw.
TEST_F(ConfigMenuGLTest, TheAvatarMirrorShowsTheFaceUntilTheUsersAvatarHasLoadedThenTheAvatar)
{
    ConfigManager::SetStringVariable("avatarGlbURL", "");
    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false, false), 0);
    Core* core = driver.GetApp()->GetCore();
    MenuStateMachine* menus = core->GetMenuStateMachine();
    VirtualDisplay* display = core->GetVirtualDisplay();
    AvatarManager* avatars = core->GetAvatarManager();
    ASSERT_TRUE(menus && display && avatars);
    ASSERT_FALSE(avatars->HasUserAvatar(-1));
    driver.BringForeground();
    driver.Update();
    menus->OnMenuButton();
    PostAction(*core, "settings", 2);
    auto* settings = dynamic_cast<ConfigMenuState*>(menus->GetFrontState());
    ASSERT_NE(settings, nullptr);
    auto* mirror = dynamic_cast<QV::GUITriangleMesh*>(settings->GetGUIRoot()->GetElement("AvatarInMirror"));
    ASSERT_NE(mirror, nullptr);
    EXPECT_EQ(mirror->GetGeometry(1), avatars);
    EXPECT_NE(mirror->GetGeometry(0), nullptr);

    // The built-in face's cream panel and the fixture's green skin, counted in the page (its text is grey or
    // white, its boxes blue).
    struct Counts
    {
        int cream = 0;
        int green = 0;
    };
    const auto look = [&](const char* name)
    {
        const TestSupport::Picture page = ShowPage(driver, *display, name);
        Counts counts;
        for (int y = 0; y < page.height; ++y)
            for (int x = 0; x < page.width; ++x)
            {
                const unsigned char* p = page.At(x, y);
                counts.cream += p[0] > 200 && p[1] > 180 && int(p[0]) > int(p[2]) + 15;
                counts.green += int(p[1]) > int(p[0]) + 80 && int(p[1]) > int(p[2]) + 80;
            }
        return counts;
    };
    const Counts face = look("settings-mirror-face.png");
    EXPECT_GT(face.cream, 200) << "the built-in face";
    EXPECT_EQ(face.green, 0);

    ASSERT_TRUE(TestSupport::LoadLocalAvatar(*avatars, TestSupport::GreenFace()));
    const Counts avatar = look("settings-mirror-avatar.png");
    EXPECT_GT(avatar.green, 200) << "the avatar's skin";
    EXPECT_EQ(avatar.cream, 0) << "no built-in face beside the model";
}
}  // namespace
