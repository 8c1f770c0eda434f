// The main-menu road as `tessaly-host view` without a project runs it (the driver's start-up and frames, the menu
// button opened at start): the main menu lists the library's projects with their thumbnails (a corrupt one keeps
// the placeholder and logs nothing per frame), a pointer click on an item opens it (its picture appears), a second
// project opens beside it through two-project mode and the save prompt, and the viewer's keys rotate the project
// and step its frames. Switched to the presentations, a click on one plays it. Pictures go to
// <build>/menu-pictures/.

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>
#include <stb_image_write.h>

#include "App/AppTestSupport.h"
#include "App/Core.h"
#include "App/ExecutionDriver.h"
#include "App/tsApplication.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Media/Libraries/Presentations/PresentationLibrary.h"
#include "DataLibraries/VolumeLibrary.h"
#include "VolumeRender/Octree/OctreeTestSupport.h"
#include "SceneObjects/Input/InputManager.h"
#include "GLTestSupport.h"
#include "App/CoreMenuSettingsServices.h"
#include "Interface/MenuStates/IMenuPlayback.h"
#include "Interface/MenuStates/MainMenuState.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Interface/MenuStates/ProjectViewerMenuState.h"
#include "Media/Narration/NarrationPlayer.h"
#include "Media/Presentations/PresentationManager.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Scene/Projects/VoxelProject.h"
#include "Framework/Base64.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILabel.h"
#include "Render/GL/QVFBO.h"
#include "Render/Scene/QVCameraFreeFlightController.h"
#include "Framework/VRWorldTransform.h"
#include "Render/Texture/QVTextureManager.h"
#include "Support/FrameClock.h"
#include "Support/LogCapture.h"
#include "Support/RecordingSettingsServices.h"
#include "Support/ScratchFolder.h"
#include "Support/SmallPresentation.h"
#include "Framework/TaskManager/TaskManager.h"
#include "Interface/VirtualDisplay/VirtualDisplay.h"

namespace
{
class MainMenuRoadGLTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        AppTest::UsePrivateHome("MainMenuRoadGLTest");
        ASSERT_EQ(::chdir(TS_BINARY_DIR), 0);
    }
    void SetUp() override { AppTest::RequireDisplay(); }
};

// A 24 x 16 PNG of one colour, as Base64 text (the library's thumbnail form).
std::string ThumbnailText(unsigned char r, unsigned char g, unsigned char b)
{
    std::vector<unsigned char> rgb(24 * 16 * 3);
    for (size_t i = 0; i < rgb.size(); i += 3)
    {
        rgb[i] = r;
        rgb[i + 1] = g;
        rgb[i + 2] = b;
    }
    std::string png;
    stbi_write_png_to_func([](void* context, void* data, int size)
                           { static_cast<std::string*>(context)->append(static_cast<const char*>(data), size_t(size)); },
                           &png, 24, 16, 3, rgb.data(), 24 * 3);
    return Base64Encode(reinterpret_cast<const unsigned char*>(png.data()), uint32_t(png.size()));
}

// A click of pointer 0 at the centre of a laid-out element of the main menu's view.
void Click(Core* core, const QV::GUIElement& element)
{
    const glm::vec2 at = element.GetLayoutCentre();
    QV::EventManager* events = core->GetEventManager();
    events->Dispatch(QV::GUIPointerMoveEvent{at.x, at.y, 0}, MenuStateMachine::k_menuPageMask);
    events->Dispatch(QV::GUIPointerButtonEvent{true, 0, 0}, MenuStateMachine::k_menuPageMask);
    events->Dispatch(QV::GUIPointerButtonEvent{false, 0, 0}, MenuStateMachine::k_menuPageMask);
}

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

// The head 1.5 m in front of the main project, level with it, looking at it (as `view` frames a project).
void FaceProject(Core* core)
{
    const glm::vec3 centre = core->GetProject()->GetTransformation()->GetTranslation();
    QV::VRWorldTransform* world = core->GetVRWorldTransform();
    world->SetAngle(glm::radians(90.0f));
    world->SetPosition(glm::vec3(0.0f));
    world->SetPosition(centre - glm::vec3(0.0f, 1.5f, 0.0f) - world->TransformEyePoint());
    core->GetCameraController()->SetLook(0.0f, 0.0f);
}

// What the frame draws into the window, read before the buffers swap.
TestSupport::Picture Window(ExecutionDriver& driver)
{
    tsApplication* app = driver.GetApp();
    app->DrawAll();
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    const QV::ScreenBufferSizes& size = app->GetScreenViewportSize();
    TestSupport::Picture picture = TestSupport::ReadPixels(size.m_framebufferWidth, size.m_framebufferHeight);
    for (size_t i = 3; i < picture.rgba.size(); i += 4)
        picture.rgba[i] = 255;
    return picture;
}

// How far the middle of the picture is from its left edge, summed over the channels.
int MiddleAgainstEdge(const TestSupport::Picture& picture)
{
    const unsigned char* middle = picture.At(picture.width / 2, picture.height / 2);
    const unsigned char* edge = picture.At(2, picture.height / 2);
    int difference = 0;
    for (int c = 0; c < 3; ++c)
        difference += std::abs(int(middle[c]) - int(edge[c]));
    return difference;
}

// Frames until the current project has loaded its blocks (or the budget runs out).
void SettleProject(ExecutionDriver& driver, Core* core)
{
    for (int frame = 0; frame < 120; ++frame)
    {
        driver.Update();
        VoxelProject* project = core->GetCurrentProject();
        if (frame > 10 && project && project->GetStackSize().x > 0)
            break;
    }
}

TEST_F(MainMenuRoadGLTest, ListOpenOneThenTwoProjectsAndDriveTheViewer)
{
    TestSupport::ScratchFolder folder("MainMenuRoad");
    const boost::filesystem::path pathA = OctreeTest::MakeValueProject(folder.Path().string(), "RoadAlpha", 3, 1);
    const boost::filesystem::path pathB = OctreeTest::MakeValueProject(folder.Path().string(), "RoadBeta", 3, 1);
    const boost::filesystem::path picturesFolder = boost::filesystem::path(TS_BINARY_DIR) / "menu-pictures";
    ConfigManager::SetBoolVariable("useProjectGridView", false);

    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false, false), 0);
    tsApplication* app = driver.GetApp();
    Core* core = app->GetCore();
    MenuStateMachine* menus = core->GetMenuStateMachine();
    VirtualDisplay* display = core->GetVirtualDisplay();
    VolumeLibrary* library = core->GetVolumeLibrary();
    ASSERT_TRUE(menus && display && library);
    // The shipped setting shows the presentation library first; this road goes through the projects.
    ConfigManager::SetBoolVariable("showPresentationsInMainMenu", false);
    for (const VolumeLibrary::LibraryEntry& entry : library->GetLibraryEntries())
        library->DeleteEntry(entry.name);
    VolumeLibrary::LibraryEntry alpha;
    alpha.name = "RoadAlpha";
    alpha.path = pathA.string();
    alpha.thumbnail = ThumbnailText(230, 40, 40);
    library->PutEntry(alpha, "", true);
    VolumeLibrary::LibraryEntry beta;
    beta.name = "RoadBeta";
    beta.path = pathB.string();
    beta.thumbnail = "bm90IGEgcGljdHVyZQ==";  // "not a picture"
    library->PutEntry(beta, "", true);

    // Start-up as `view` without a project: the menu button opens the main menu over the root state.
    driver.BringForeground();
    driver.Update();
    menus->OnMenuButton();
    ASSERT_EQ(menus->GetStackTypes(), (std::vector<uint8_t>{0, 1}));
    auto* menu = dynamic_cast<MainMenuState*>(menus->GetFrontState());
    ASSERT_NE(menu, nullptr);
    {
        TestSupport::LogCapture log(true);
        for (int frame = 0; frame < 5; ++frame)
            driver.Update();
        // A thumbnail that does not decode keeps its placeholder quietly, frame after frame.
        EXPECT_EQ(log.Text().find("TSASSERT"), std::string::npos) << log.Text();
    }
    EXPECT_EQ(menu->GetListedNames(), (std::vector<std::string>{"RoadAlpha", "RoadBeta"}));
    QV::GUIElement* list = menu->GetGUIRoot()->GetElement("ScrollList");
    QV::GUIElement* alphaButton = list->GetElement("RoadAlpha");
    QV::GUIElement* betaButton = list->GetElement("RoadBeta");
    ASSERT_TRUE(alphaButton && betaButton);
    const QV::TexturePtr alphaThumbnail = alphaButton->GetElement("thumbnail")->GetRenderProxy().GetTexture();
    ASSERT_NE(alphaThumbnail, nullptr);
    EXPECT_EQ(alphaThumbnail->m_width, 24);
    EXPECT_EQ(alphaThumbnail->m_height, 16);
    EXPECT_EQ(betaButton->GetElement("thumbnail")->GetRenderProxy().GetTexture(),
              QV::TextureManager::GetInstance().GetTexture("defaultProjectThumbnail.pvr", true));
    const TestSupport::Picture page = ReadView(*display, MenuStateMachine::k_menuPageView);
    TestSupport::WritePng(picturesFolder / "main-menu.png", page);

    // A click on the first item opens it: viewer and volume menu on top, the page hidden.
    Click(core, *alphaButton);
    EXPECT_EQ(menus->GetStackTypes(), (std::vector<uint8_t>{0, 1, 7, 3}));
    ASSERT_NE(core->GetCurrentProject(), nullptr);
    EXPECT_EQ(core->GetCurrentProject()->GetProjectName(), "RoadAlpha");
    EXPECT_FALSE(display->IsViewVisible(MenuStateMachine::k_menuPageView));
    menus->SetIsMenuOpen(false, false);
    SettleProject(driver, core);
    FaceProject(core);
    SettleProject(driver, core);
    const TestSupport::Picture one = Window(driver);
    TestSupport::WritePng(picturesFolder / "road-one-project.png", one);
    // The project's constant blocks stand in the middle; the room is at the edges.
    EXPECT_GT(MiddleAgainstEdge(one), 30) << "the project's picture did not appear";

    // Back to the main menu over the viewer; two-project mode: first RoadBeta, then RoadAlpha; confirm.
    menus->PopBackToBeginning();
    menus->PushState<MainMenuState>();
    menu = dynamic_cast<MainMenuState*>(menus->GetFrontState());
    display->SetViewVisible(MenuStateMachine::k_menuPageView, true);
    driver.Update();
    driver.Update();
    QV::GUIElement* root = menu->GetGUIRoot();
    Click(core, *root->GetElement("TwoVolumeSelectionCheckbox"));
    ASSERT_TRUE(menu->IsTwoProjectMode());
    driver.Update();
    driver.Update();
    Click(core, *root->GetElement("ScrollList")->GetElement("RoadBeta"));
    Click(core, *root->GetElement("ScrollList")->GetElement("RoadAlpha"));
    EXPECT_EQ(menu->GetFirstProject(), "RoadBeta");
    EXPECT_EQ(menu->GetSecondProject(), "RoadAlpha");
    // The frames from here to the notice's end run on a hand-driven clock: opening two projects may take a loaded
    // machine seconds, which the frame after it would otherwise take off the notice's two.
    auto clock = std::make_unique<TestSupport::FrameClock>();
    driver.Update();
    Click(core, *root->GetElement("ConfirmButton"));
    // A project is open: the save prompt asks; "Save & Exit" saves, says so for two seconds and opens.
    ASSERT_TRUE(display->IsViewVisible(MenuStateMachine::k_promptView));
    EXPECT_TRUE(menus->OnPromptAction("promptOption3"));
    clock->AdvanceSeconds(0.25);
    driver.Update();
    auto* notice = dynamic_cast<QV::GUILabel*>(menus->GetPromptRoot()->GetElement("promptTitle"));
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->GetText(), "Settings Saved");
    EXPECT_NEAR(menus->GetPromptTimer(), 1.75f, 1e-3f);
    clock->AdvanceSeconds(1.7);
    driver.Update();
    EXPECT_TRUE(display->IsViewVisible(MenuStateMachine::k_promptView)) << "the notice went before its two seconds";
    clock->AdvanceSeconds(0.1);
    driver.Update();
    EXPECT_FALSE(display->IsViewVisible(MenuStateMachine::k_promptView)) << "the notice stayed past its two seconds";
    clock.reset();
    ASSERT_TRUE(core->GetProject() && core->GetAttachedProject());
    EXPECT_EQ(core->GetProject()->GetProjectName(), "RoadBeta");
    EXPECT_EQ(core->GetAttachedProject()->GetProjectName(), "RoadAlpha");
    EXPECT_FALSE(core->GetAttachedProject()->GetIsCurrent());
    EXPECT_TRUE(core->GetAttachedProject()->GetIsBound());
    // Side by side: the attached project is placed in the room apart from the main one.
    EXPECT_NE(core->GetAttachedProject()->GetTransformation()->GetTranslation(),
              core->GetProject()->GetTransformation()->GetTranslation());
    EXPECT_EQ(menus->GetFrontState()->GetType(), k_menuTypeVolume);
    menus->SetIsMenuOpen(false, false);
    SettleProject(driver, core);
    FaceProject(core);
    SettleProject(driver, core);
    const TestSupport::Picture two = Window(driver);
    TestSupport::WritePng(picturesFolder / "road-two-projects.png", two);
    EXPECT_GT(MiddleAgainstEdge(two), 30);

    // The viewer on top: keypad 6 held turns the main project about its own x axis, period steps a frame.
    menus->PopState();
    auto* viewer = dynamic_cast<ProjectViewerMenuState*>(menus->GetFrontState());
    ASSERT_NE(viewer, nullptr);
    ITransformation* transformation = core->GetProject()->GetTransformation();
    const glm::mat4 before = transformation->GetTransform();
    core->GetInputManager()->FireAction(61, 1);
    viewer->OnTick(0.5f);
    const glm::mat4 expected = before * glm::rotate(glm::mat4(1.0f), 0.5f, glm::vec3(1.0f, 0.0f, 0.0f));
    const glm::mat4 after = transformation->GetTransform();
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            EXPECT_NEAR(after[c][r], expected[c][r], 1e-4f) << c << "," << r;
    core->GetInputManager()->FireAction(61, 2);
    viewer->OnTick(0.5f);
    EXPECT_EQ(transformation->GetTransform(), after);
    // Period and comma act on release, once per press, on the current project.
    VoxelProject* current = core->GetCurrentProject();
    ASSERT_EQ(current->GetCurrentFrameId(), 0);
    core->GetInputManager()->FireAction(40, 1);
    EXPECT_EQ(current->GetCurrentFrameId(), 0);
    core->GetInputManager()->FireAction(40, 2);
    EXPECT_EQ(current->GetCurrentFrameId(), 1);
    core->GetInputManager()->FireAction(39, 2);
    EXPECT_EQ(current->GetCurrentFrameId(), 0);
    // Leaving the viewer closes both projects.
    menus->PopState();
    EXPECT_EQ(core->GetProject(), nullptr);
    EXPECT_EQ(core->GetAttachedProject(), nullptr);
}
// The presentations list of the main menu: a pointer click walks into the library folder that holds one and a
// click on it plays it through Core's presentation manager and narration player, with no project open; the menus'
// playback then reports it, pauses, resumes and stops it, and hands the gain to the settings services.
TEST_F(MainMenuRoadGLTest, AClickedPresentationPlays)
{
    TestSupport::ScratchFolder folder("MainMenuRoadPresentation");
    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false, false), 0);
    Core* core = driver.GetApp()->GetCore();
    MenuStateMachine* menus = core->GetMenuStateMachine();
    PresentationLibrary* library = core->GetPresentationLibrary();
    PresentationManager* manager = core->GetPresentationManager();
    ASSERT_TRUE(menus && library && manager && core->GetNarrationPlayer());
    ASSERT_TRUE(library->ImportFile(TestSupport::WriteSmallPresentation(folder.Path().string(), "Tour", 600)));
    library->CreateFolder("Courses");
    library->ChangeFileLocation("Tour.tsp", "Courses");
    ConfigManager::SetBoolVariable("showPresentationsInMainMenu", true);

    driver.BringForeground();
    driver.Update();
    menus->OnMenuButton();
    auto* menu = dynamic_cast<MainMenuState*>(menus->GetFrontState());
    ASSERT_NE(menu, nullptr);
    for (int frame = 0; frame < 3; ++frame)
        driver.Update();
    ASSERT_TRUE(menu->IsShowingPresentations());
    QV::GUIElement* list = menu->GetGUIRoot()->GetElement("ScrollList");
    ASSERT_NE(list->GetElement("Courses"), nullptr);
    Click(core, *list->GetElement("Courses"));
    for (int frame = 0; frame < 3; ++frame)
        driver.Update();
    ASSERT_EQ(menu->GetListedNames(), std::vector<std::string>{"Tour"});
    ASSERT_NE(list->GetElement("Tour"), nullptr);
    EXPECT_EQ(manager->GetState(), PresentationManager::Stopped);
    Click(core, *list->GetElement("Tour"));
    EXPECT_EQ(manager->GetState(), PresentationManager::Playing);
    EXPECT_EQ(manager->GetCurrentPresentationTitle(), "Tour");
    EXPECT_EQ(core->GetNarrationPlayer()->GetState(), NarrationPlayer::Playing);
    EXPECT_EQ(core->GetNarrationPlayer()->GetPlayingNarrationName(), "Tour walk");

    // What the podium's controls see of it and do to it, through the menus' playback.
    IMenuPlayback* playback = menus->GetPlayback();
    EXPECT_EQ(playback->GetPresentationState(), IMenuPlayback::k_presentationPlaying);
    EXPECT_EQ(playback->GetCurrentPresentationTitle(), "Tour");
    EXPECT_EQ(playback->GetCurrentPresentationOrder(), std::vector<int32_t>{IMenuPlayback::k_narrationItem});
    EXPECT_EQ(playback->GetCurrentPresentationNarrationDurations(), std::vector<float>{600.0f});
    EXPECT_EQ(playback->GetSceneName(0), "Tour walk");
    EXPECT_EQ(playback->GetSceneName(1), "") << "an item past the order names nothing";
    EXPECT_FALSE(playback->IsSceneCompleted(-1));
    EXPECT_EQ(playback->GetNarrationState(), IMenuPlayback::k_narrationPlaying);
    EXPECT_EQ(playback->GetPlayingNarrationName(), "Tour walk");
    playback->PauseNarration();
    EXPECT_EQ(playback->GetNarrationState(), IMenuPlayback::k_narrationPaused);
    playback->ResumeNarration();
    EXPECT_EQ(playback->GetNarrationState(), IMenuPlayback::k_narrationPlaying);
    // The gain goes where the settings menu sends it (the audio scene, in the application).
    auto settings = std::make_shared<TestSupport::RecordingSettingsServices>();
    menus->SetSettingsServices(settings);
    playback->SetGlobalGain(0.25f);
    EXPECT_EQ(settings->calls, std::vector<std::string>{"SetGlobalGain 0.25"});
    menus->SetSettingsServices(std::make_shared<CoreMenuSettingsServices>(core));
    ConfigManager::ResetVariable("globalAudioGain");
    playback->StopPresentation(false);
    playback->StopNarration();
    EXPECT_EQ(manager->GetState(), PresentationManager::Stopped);
    EXPECT_EQ(core->GetNarrationPlayer()->GetState(), NarrationPlayer::Idle);
    ConfigManager::SetBoolVariable("showPresentationsInMainMenu", false);
}

// A presentation whose catalogue entry caches no thumbnail (its picture was set after it was imported) shows the
// preview stored in its file; one without any preview keeps the placeholder.
TEST_F(MainMenuRoadGLTest, APresentationShowsThePreviewOfItsFileWhenTheCatalogueHasNone)
{
    TestSupport::ScratchFolder folder("MainMenuRoadPreview");
    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false, false), 0);
    Core* core = driver.GetApp()->GetCore();
    MenuStateMachine* menus = core->GetMenuStateMachine();
    PresentationLibrary* library = core->GetPresentationLibrary();
    ASSERT_TRUE(library->ImportFile(TestSupport::WriteSmallPresentation(folder.Path().string(), "Atlas", 60)));
    ASSERT_TRUE(library->ImportFile(TestSupport::WriteSmallPresentation(folder.Path().string(), "Bare", 60)));
    Raster preview = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(30, 20, 1));
    for (int y = 0; y < 20; ++y)
    {
        uint8_t* row = preview.GetScanLinePtr(y, 0);
        for (int x = 0; x < 30; ++x)
        {
            row[3 * x] = 20;
            row[3 * x + 1] = 200;
            row[3 * x + 2] = 90;
        }
    }
    ASSERT_TRUE(library->SetThumbnailImage("presentation/Atlas.tsp", preview));
    for (const PresentationLibrary::PresentationEntry& entry : library->GetEntries())
        ASSERT_TRUE(entry.thumbnailString.empty()) << entry.fileName << ": the catalogue caches no picture";
    ConfigManager::SetBoolVariable("showPresentationsInMainMenu", true);

    driver.BringForeground();
    driver.Update();
    menus->OnMenuButton();
    auto* menu = dynamic_cast<MainMenuState*>(menus->GetFrontState());
    ASSERT_NE(menu, nullptr);
    driver.Update();
    // The pictures' tasks finish on the pool and land at the next frame.
    TaskManager::GetInstance()->WaitAll();
    driver.Update();
    QV::GUIElement* list = menu->GetGUIRoot()->GetElement("ScrollList");
    ASSERT_NE(list->GetElement("Atlas"), nullptr);
    ASSERT_NE(list->GetElement("Bare"), nullptr);
    const QV::TexturePtr atlas = list->GetElement("Atlas")->GetElement("thumbnail")->GetRenderProxy().GetTexture();
    ASSERT_NE(atlas, nullptr);
    EXPECT_EQ(atlas->m_width, 30);
    EXPECT_EQ(atlas->m_height, 20);
    EXPECT_EQ(list->GetElement("Bare")->GetElement("thumbnail")->GetRenderProxy().GetTexture(),
              QV::TextureManager::GetInstance().GetTexture("tsGuy.pvr", true));
    // The picture's pixels as uploaded: the preview's colour.
    std::vector<unsigned char> pixels(30 * 20 * 3);
    atlas->Bind(0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
    atlas->Unbind();
    EXPECT_NEAR(pixels[0], 20, 2);
    EXPECT_NEAR(pixels[1], 200, 2);
    EXPECT_NEAR(pixels[2], 90, 2);
    ConfigManager::SetBoolVariable("showPresentationsInMainMenu", false);
}
}  // namespace
