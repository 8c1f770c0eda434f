// The camera tool end to end: the trigger held shows the frustum, the release has the capture manager render one
// frame of the view (an application whose off-screen render draws the tool kit's frame at the asked size), the
// photo gets its sRGB texture, the prompt offers Cancel / Show on TV / Save, and Save writes the picture under
// the user's pictures folder, where python3-PIL reads the same size and pixels as the view that was rendered
// (<build>/tool-frames/camera_view.png). Over a converted project the photo becomes a view card of the project
// that is still there after reopening it.

#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include "App/Core.h"
#include "App/tsApplication.h"
#include "App/CaptureFrame/CaptureManagerFrame.h"
#include "Capture/CaptureManager.h"
#include "DataLibraries/Cards/CardManager.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/ROIManager/ROIManager.h"
#include "GLTestSupport.h"
#include "Interface/MenuStates/IMenuToolchain.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Scene/Projects/SceneTestSupport.h"
#include "Scene/Projects/VoxelProject.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Render/GUI/GUILoader.h"
#include "Render/Scene/QVModelLoader.h"
#include "Support/CallJournal.h"
#include "Support/ConvertedStack.h"
#include "Support/RecordingGeometryRenderer.h"
#include "Support/ToolFramePicture.h"
#include "Support/ToolKitGLTest.h"
#include "Support/ToolTestKit.h"
#include "Framework/TaskManager/TaskManager.h"
#include "Toolchain/Components/CameraTool/CameraToolLogic.h"
#include "Toolchain/Tool.h"
#include "Interface/VirtualDisplay/ConfirmationPrompt.h"

namespace
{
namespace fs = boost::filesystem;
using Button = QV::VR::IController::Button;

// The menus as the camera reaches them: the confirmation prompt's question (with its answers, to answer it) and
// the timed notices.
class CameraPromptMenus final : public MenuStateMachine
{
public:
    struct Question
    {
        std::string title;
        std::string buttons[3];
        std::function<void()> answers[3];
        QV::TexturePtr image;
    };
    bool ShowPrompt(const std::string&, const std::string& title, const std::string& firstText,
                    const std::string& secondText, const std::string& thirdText, const std::function<void()>& first,
                    const std::function<void()>& second, const std::function<void()>& third,
                    const QV::TexturePtr& image) override
    {
        questions.push_back({title, {firstText, secondText, thirdText}, {first, second, third}, image});
        return true;
    }
    bool ShowPrompt(const std::string& text, float seconds) override
    {
        notices.push_back(text + " " + std::to_string(seconds));
        return true;
    }
    using MenuStateMachine::ShowPrompt;

    // Runs the answer whose button reads `text` of the last question.
    bool Answer(const std::string& text)
    {
        if (questions.empty())
            return false;
        for (int i = 0; i < 3; ++i)
            if (questions.back().buttons[i] == text && questions.back().answers[i])
            {
                questions.back().answers[i]();
                return true;
            }
        return false;
    }

    std::vector<Question> questions;
    std::vector<std::string> notices;
};

// The view the application renders: the kit's frame from a fixed eye, at the size the capture asks for; every
// render is kept, with whether the current project's ROI box was to be drawn at that moment.
class CameraViewApplication final : public tsApplication
{
public:
    explicit CameraViewApplication(TestSupport::TwoHandToolchain& kit) : m_kit(kit) {}

    Raster OffScreenRender(glm::tvec2<int> size, bool, float, bool) override
    {
        VoxelProject* project = m_kit.GetCore().GetCurrentProject();
        roiBoxShown.push_back(project && project->GetROIManager() && project->GetROIManager()->GetDrawBoundingBox());
        TestSupport::ToolFrame frame(m_kit, size.x, size.y);
        const TestSupport::Picture picture =
            frame.Draw(frame.LookAt({0.0f, 0.06f, 0.3f}, {0.0f, 0.0f, 0.0f}, 50.0f),
                       views.empty() ? "camera_view" : "", {0.15f, 0.3f, 0.55f, 1.0f});
        views.push_back(picture);
        Raster raster = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(size.x, size.y, 1));
        for (int y = 0; y < size.y; ++y)
        {
            uint8_t* row = raster.GetScanLinePtr(y, 0);
            for (int x = 0; x < size.x; ++x)
                for (int c = 0; c < 3; ++c)
                    row[x * 3 + c] = picture.At(x, size.y - 1 - y)[c];
        }
        return raster;
    }

    std::vector<TestSupport::Picture> views;
    std::vector<bool> roiBoxShown;

private:
    TestSupport::TwoHandToolchain& m_kit;
};

// What python3-PIL reads of a picture file: "<width> <height> <mode>" and its pixels as RGB bytes in a file.
std::string CameraReadWithPil(const fs::path& picture, const fs::path& pixels)
{
    const std::string command = "/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
                                "print(im.size[0], im.size[1], im.mode); "
                                "open(sys.argv[2], 'wb').write(im.convert('RGB').tobytes())\" '" +
                                picture.string() + "' '" + pixels.string() + "' 2>&1";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r"))
    {
        char buffer[512];
        for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0;)
            out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

// The RGB bytes of a view, top row first, as PIL gives them.
std::vector<char> CameraRgbOf(const TestSupport::Picture& picture)
{
    std::vector<char> rgb;
    rgb.reserve(size_t(picture.width) * picture.height * 3);
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            for (int c = 0; c < 3; ++c)
                rgb.push_back(char(picture.At(x, y)[c]));
    return rgb;
}

// Every saved file and card is written by workers: all of them (and the writes they queue) are done.
void CameraWaitForSaves()
{
    TaskManager::GetInstance()->WaitAll();
    TaskManager::GetInstance()->Update();
    TaskManager::GetInstance()->WaitAll();
}

class CameraToolGLTest : public TestSupport::ToolKitGLTest
{
protected:
    static void SetUpTestSuite() { SetUpToolSuite("CameraToolGLTest"); }

    void SetUp() override
    {
        ToolKitGLTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ConfigManager::SetStringVariable("videoCaptureMode", "Mono");
        ConfigManager::SetBoolVariable("cameraToolAnaglyph", false);
        ConfigManager::SetBoolVariable("cameraToolSkipConfirmation", false);
        ConfigManager::SetBoolVariable("highResCameraCapture", false);
        ConfigManager::SetIntVariable("cameraHorizontalRes", 320);
        // The menus' colours, of which the frustum takes its accent.
        std::ifstream colours(std::string(TS_SOURCE_DIR) + "/data/Menus/_ColorVariables.xml", std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(colours)), std::istreambuf_iterator<char>());
        ASSERT_TRUE(QV::GUILoader::GetInstance()->ParseColorVariables(text.data(), text.size()));
        m_pictures = QV::FileSystem::GetAbsolutePath("", QV::Location::UserPictures);
        boost::system::error_code error;
        fs::remove_all(m_pictures, error);
        fs::create_directories(m_pictures);

        // The other hand empty: what the frame draws is the camera's alone.
        for (const char* key : {"tool_0_secondary", "tool_1_secondary", "tool_2_secondary"})
            ConfigManager::SetStringVariable(key, "None");
        StartKit();
        Core& core = m_kit->GetCore();
        m_menus = new CameraPromptMenus();
        CoreTestAccess::InstallCaptureServices(core, new CaptureManager(), m_menus);
        CoreTestAccess::InstallPrompts(core, new ConfirmationPrompt(&core), nullptr);
        CoreTestAccess::InstallCardManager(core);
        m_kit->AssignControllers();
        MenuToolDisplay display;
        ASSERT_TRUE(m_kit->Chain().SetHandTool(true, "CameraTool", display));
        ASSERT_EQ(m_kit->GetActiveTool(true)->GetName(), "CameraTool");
        // The camera in the right hand, in the middle of the view.
        m_kit->Controller(true).SetPose({0.0f, 0.0f, 0.0f});
        m_kit->Controller(false).SetPose({0.5f, -0.5f, 0.0f});
        m_app = std::make_unique<CameraViewApplication>(*m_kit);
        CameraToolLogic::s_photoPending = false;
    }
    void TearDown() override
    {
        if (!IsSkipped())
        {
            CameraWaitForSaves();
            m_app.reset();
            CloseKit();
        }
        TestSupport::GLTest::TearDown();
    }

    CameraToolLogic& Camera() { return *m_kit->GetActiveTool(true)->GetComponent<CameraToolLogic>(); }
    CaptureManager& Capture() { return *m_kit->GetCore().GetCaptureManager(); }
    CaptureManagerFrame& CaptureSteps() { return *m_kit->GetCore().GetCaptureFrame(); }

    // One frame of the application: update (tools, then the capture manager), then the drawing's capture step.
    void Frame(float dt = 1.0f / 90.0f)
    {
        m_kit->Frame(dt);
        CaptureSteps().Update(dt);
        CaptureSteps().DoOffScreenRender(m_app.get());
    }
    // Trigger pressed, one frame of preview, released, and frames until the photo is taken.
    void Shoot()
    {
        m_kit->Press(true, Button::Trigger);
        Frame();
        m_kit->Release(true, Button::Trigger);
        for (int i = 0; i < 5 && !Camera().IsPhotoTaken(); ++i)
            Frame();
    }

    fs::path m_pictures;
    std::unique_ptr<CameraViewApplication> m_app;
    CameraPromptMenus* m_menus = nullptr;
};

TEST_F(CameraToolGLTest, SavedPhotoIsTheRenderedViewAsPilReadsIt)
{
    // The held trigger draws the frustum (the far loop and four edges), nothing captured yet.
    m_kit->Press(true, Button::Trigger);
    m_kit->Geometry().ClearCalls();
    // The controller out of the preview's picture (it comes back for the photo).
    m_kit->Controller(true).SetPose({3.0f, 3.0f, 3.0f});
    Frame();
    EXPECT_TRUE(Camera().IsPreviewing());
    int lines = 0;
    for (const auto& call : m_kit->Geometry().GetCalls())
        lines += call.name == "EndLines";
    EXPECT_EQ(lines, 5);
    EXPECT_TRUE(m_app->views.empty());
    {
        // The frustum as seen from just beside the head (its lines are a millimetre wide): the near rectangle and
        // the four edges leaving it.
        TestSupport::ToolFrame frame(*m_kit, 200, 150);
        const TestSupport::Picture preview =
            frame.Draw(frame.LookAt({0.04f, 0.03f, 0.08f}, {0.0f, 0.0f, -0.1f}), "camera_preview");
        int drawn = 0;
        for (int y = 0; y < preview.height; ++y)
            for (int x = 0; x < preview.width; ++x)
                drawn += preview.At(x, y)[0] + preview.At(x, y)[1] + preview.At(x, y)[2] > 60;
        EXPECT_GT(drawn, 200);
    }
    m_kit->Controller(true).SetPose({0.0f, 0.0f, 0.0f});
    Frame();
    m_kit->Release(true, Button::Trigger);
    for (int i = 0; i < 5 && !Camera().IsPhotoTaken(); ++i)
        Frame();
    ASSERT_TRUE(Camera().IsPhotoTaken());
    ASSERT_EQ(m_app->views.size(), 1u) << "one frame rendered for the photo";
    EXPECT_EQ(Camera().GetPhoto().GetSize(), glm::ivec3(320, 180, 1));
    EXPECT_EQ(m_kit->Controller(true).GetPulses().size(), 1u);

    // The prompt: its three answers in order, with the photo's texture.
    Frame();
    ASSERT_EQ(m_menus->questions.size(), 1u);
    const CameraPromptMenus::Question& question = m_menus->questions.back();
    EXPECT_EQ(question.title, "Save the photo?");
    // The menus show the prompt's second option first.
    EXPECT_EQ(question.buttons[0], "Show on TV");
    EXPECT_EQ(question.buttons[1], "Cancel");
    EXPECT_EQ(question.buttons[2], "Save");
    EXPECT_EQ(question.image, Camera().GetPhotoTexture());
    EXPECT_TRUE(CameraToolLogic::s_photoPending);

    ASSERT_TRUE(m_menus->Answer("Save"));
    EXPECT_FALSE(CameraToolLogic::s_photoPending);
    CameraWaitForSaves();
    ASSERT_EQ(m_menus->notices.size(), 1u);
    EXPECT_EQ(m_menus->notices[0], "Saved to " + m_pictures.string() + " " + std::to_string(1.5f));

    // No project: a dated file right in the pictures folder, read by another program as the view it shows.
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(m_pictures))
        if (fs::is_regular_file(entry.path()))
            files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].parent_path(), m_pictures);
    EXPECT_TRUE(std::regex_match(files[0].filename().string(),
                                 std::regex(R"(\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2}\.png)")))
        << files[0];
    const fs::path pixels = m_pictures.parent_path() / "camera_pixels.rgb";
    EXPECT_EQ(CameraReadWithPil(files[0], pixels), "320 180 RGB\n");
    std::ifstream in(pixels.string(), std::ios::binary);
    const std::vector<char> read((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::vector<char> view = CameraRgbOf(m_app->views[0]);
    EXPECT_TRUE(read == view) << "the file holds other pixels than the view";
    // The view is not blank: the controller stands in front of the sky over a fair part of the picture.
    const std::vector<char> sky(view.begin(), view.begin() + 3);
    size_t controller = 0;
    for (size_t i = 0; i + 2 < view.size(); i += 3)
        controller += !std::equal(sky.begin(), sky.end(), view.begin() + long(i));
    EXPECT_GT(controller, view.size() / 3 / 50);
}

// While the disk is full the photo is not saved, the notice says so, and no part of a picture is left in the
// folder; once there is room again the next photo is saved as usual.
TEST_F(CameraToolGLTest, AFullDiskSaysThePhotoWasNotSavedAndLeavesNothing)
{
    const auto files = [this]
    {
        std::vector<fs::path> found;
        if (fs::exists(m_pictures))
            for (const fs::directory_entry& entry : fs::recursive_directory_iterator(m_pictures))
                if (fs::is_regular_file(entry.path()))
                    found.push_back(entry.path());
        return found;
    };
    Shoot();
    Frame();
    {
        // Every write past 64 bytes of a file fails, as on a full disk.
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit saved{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        rlimit full = saved;
        full.rlim_cur = 64;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &full), 0);
        const bool answered = m_menus->Answer("Save");
        CameraWaitForSaves();
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
        ASSERT_TRUE(answered);
    }
    EXPECT_EQ(m_menus->notices, std::vector<std::string>{"The photo could not be saved. " + std::to_string(1.5f)});
    EXPECT_TRUE(files().empty()) << files().front();

    Shoot();
    Frame();
    ASSERT_TRUE(m_menus->Answer("Save"));
    CameraWaitForSaves();
    ASSERT_EQ(m_menus->notices.size(), 2u);
    EXPECT_EQ(m_menus->notices[1], "Saved to " + m_pictures.string() + " " + std::to_string(1.5f));
    EXPECT_EQ(files().size(), 1u);
}

TEST_F(CameraToolGLTest, PhotoSizeFollowsTheWidthWithAnSrgbTexture)
{
    struct Case
    {
        int width;
        glm::ivec2 photo;
    };
    for (const Case& c : {Case{1000, {1000, 562}}, Case{1921, {1921, 1080}}})
    {
        SCOPED_TRACE(c.width);
        ConfigManager::SetIntVariable("cameraHorizontalRes", c.width);
        Shoot();
        ASSERT_TRUE(Camera().IsPhotoTaken());
        EXPECT_EQ(Camera().GetPhoto().GetSize(), glm::ivec3(c.photo, 1));
        ASSERT_TRUE(Camera().GetPhotoTexture());
        Camera().GetPhotoTexture()->Bind(0);
        GLint format = 0, width = 0, height = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
        Camera().GetPhotoTexture()->Unbind();
        EXPECT_EQ(format, GL_SRGB8);
        EXPECT_EQ(glm::ivec2(width, height), c.photo);
        // The texture's last row holds the photo's last row (the upload is not skewed by padded rows).
        std::vector<uint8_t> top(size_t(c.photo.x) * 3);
        Camera().GetPhotoTexture()->Bind(0);
        std::vector<uint8_t> all(size_t(c.photo.x) * c.photo.y * 3);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, all.data());
        Camera().GetPhotoTexture()->Unbind();
        const uint8_t* last = Camera().GetPhoto().GetScanLinePtr(c.photo.y - 1, 0);
        EXPECT_TRUE(std::equal(last, last + c.photo.x * 3, all.end() - c.photo.x * 3));
        Frame();
        ASSERT_TRUE(m_menus->Answer("Cancel"));
        EXPECT_FALSE(CameraToolLogic::s_photoPending);
    }
}

TEST_F(CameraToolGLTest, ShowOnTvKeepsTheQuestionAndCancelSavesNothing)
{
    Shoot();
    Frame();
    ASSERT_EQ(m_menus->questions.size(), 1u);
    TestSupport::CallJournal::Clear();
    ASSERT_TRUE(m_menus->Answer("Show on TV"));
    const std::vector<std::string> journal = TestSupport::CallJournal::Get();
    EXPECT_NE(std::find(journal.begin(), journal.end(), "RoomManager::DisplayRaster"), journal.end());
    // The question comes back until Save or Cancel.
    Frame();
    ASSERT_EQ(m_menus->questions.size(), 2u);
    EXPECT_TRUE(CameraToolLogic::s_photoPending);
    ASSERT_TRUE(m_menus->Answer("Cancel"));
    Frame();
    EXPECT_EQ(m_menus->questions.size(), 2u);
    EXPECT_FALSE(CameraToolLogic::s_photoPending);
    CameraWaitForSaves();
    EXPECT_TRUE(fs::is_empty(m_pictures));
    EXPECT_TRUE(m_menus->notices.empty());
}

TEST_F(CameraToolGLTest, PressWhileAskedDiscardsThePhotoAndPreviewsAgain)
{
    Shoot();
    Frame();
    ConfirmationPrompt& prompt = *m_kit->GetCore().GetConfirmationPrompt();
    ASSERT_TRUE(prompt.IsShown());
    ASSERT_TRUE(CameraToolLogic::s_photoPending);
    m_kit->Press(true, Button::Trigger);
    EXPECT_FALSE(prompt.IsShown());
    EXPECT_FALSE(CameraToolLogic::s_photoPending);
    EXPECT_TRUE(Camera().IsPreviewing());
    m_kit->Release(true, Button::Trigger);
    for (int i = 0; i < 4; ++i)
        Frame();
    EXPECT_EQ(m_app->views.size(), 2u) << "the release takes a new photo";
    EXPECT_EQ(m_menus->questions.size(), 2u);
}

TEST_F(CameraToolGLTest, SkippedConfirmationSavesAfterFiveFramesOfFlash)
{
    ConfigManager::SetBoolVariable("cameraToolSkipConfirmation", true);
    Shoot();
    int flashes = 0;
    for (int i = 0; i < 10 && Camera().GetLastSavedPath().empty(); ++i)
    {
        m_kit->Geometry().ClearCalls();
        // Frame times whose sums are exact, so that the fifth is not a rounding away from the fourth.
        Frame(0.125f);
        for (const auto& call : m_kit->Geometry().GetCalls())
            flashes += call.name == "EndPlanes";
        if (flashes == 1 && i == 0)
        {
            // The flash as the viewer sees it: the glow on a 16:9 card half a metre in front of the eyes.
            TestSupport::ToolFrame frame(*m_kit, 160, 120);
            const TestSupport::Picture flash =
                frame.Draw(frame.LookAt({0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, -1.0f}, 70.0f), "camera_flash");
            int bright = 0;
            for (int y = 0; y < flash.height; ++y)
                for (int x = 0; x < flash.width; ++x)
                    bright += flash.At(x, y)[0] > 200 && flash.At(x, y)[1] > 200 && flash.At(x, y)[2] > 200;
            EXPECT_GT(bright, 20);
        }
    }
    EXPECT_TRUE(m_menus->questions.empty()) << "no question asked";
    EXPECT_EQ(flashes, 4) << "the flash while the timer is below five frame times";
    EXPECT_FALSE(CameraToolLogic::s_photoPending);
    // The notice comes once the file is written.
    CameraWaitForSaves();
    ASSERT_EQ(m_menus->notices.size(), 1u);
    EXPECT_FALSE(fs::is_empty(m_pictures));
}

TEST_F(CameraToolGLTest, PhotoOfAProjectIsACardThatSurvivesReopening)
{
    TestSupport::ConvertedStack stack("CameraCells", {16, 16, 4});
    ASSERT_TRUE(stack.Converted()) << stack.Error();
    VoxelProject& project = m_kit->OpenProject(stack.ProjectFile());
    // Opening brought up the project's menus: the camera's questions go to this test's again.
    CoreTestAccess::InstallCaptureServices(m_kit->GetCore(), &Capture(), m_menus);
    const std::string name = project.GetProjectName();
    ASSERT_FALSE(name.empty());
    CardManager& cards = *m_kit->GetCore().GetCardManager();
    const size_t before = cards.GetProjectCards(name).size();
    ASSERT_TRUE(project.GetROIManager());
    project.GetROIManager()->SetDrawBoundingBox(true);

    Shoot();
    ASSERT_EQ(m_app->roiBoxShown, std::vector<bool>{false}) << "the ROI box is hidden for the photo";
    EXPECT_TRUE(project.GetROIManager()->GetDrawBoundingBox()) << "and shown again after it";
    Frame();
    ASSERT_TRUE(m_menus->Answer("Save"));
    CameraWaitForSaves();
    EXPECT_EQ(Camera().GetLastSavedPath().rfind(name + "/", 0), 0u) << Camera().GetLastSavedPath();
    EXPECT_TRUE(fs::is_regular_file(m_pictures / Camera().GetLastSavedPath()));

    m_kit->CloseProject();
    VoxelProject& again = m_kit->ReopenProject();
    const ProjectCards stored = cards.GetProjectCards(again.GetProjectName());
    ASSERT_EQ(stored.size(), before + 1);
    bool found = false;
    for (const auto& [id, card] : stored)
        found = found || (!card.m_imageDataFull.empty() && card.m_projectName == name);
    EXPECT_TRUE(found);
}

TEST_F(CameraToolGLTest, SignedInUserGetsTheSavedFileUploadedOnlyThen)
{
    struct Upload
    {
        std::string source, key;
    };
    auto uploads = std::make_shared<std::vector<Upload>>();
    auto uploadsMutex = std::make_shared<std::mutex>();
    for (bool signedIn : {false, true})
    {
        SCOPED_TRACE(signedIn);
        CameraToolLogic::UploadServices services;
        services.isLoggedIn = [signedIn] { return signedIn; };
        services.hasJoinedClass = [] { return true; };
        services.autoBind = [] { return false; };
        services.classCode = [] { return std::string("C42"); };
        services.userKeyPrefix = [] { return std::string("u7"); };
        services.upload = [uploads, uploadsMutex](const std::string& source, const std::string& key)
        {
            std::lock_guard<std::mutex> lock(*uploadsMutex);
            // The file is complete by the time it is handed over.
            EXPECT_TRUE(fs::file_size(source) > 0);
            uploads->push_back({source, key});
        };
        CameraToolLogic::SetUploadServices(services);
        Shoot();
        Frame();
        ASSERT_TRUE(m_menus->Answer("Save"));
        CameraWaitForSaves();
    }
    CameraToolLogic::SetUploadServices({});
    ASSERT_EQ(uploads->size(), 1u) << "only the signed-in user's photo goes up";
    const std::string saved = Camera().GetLastSavedPath();
    EXPECT_EQ(uploads->at(0).key, "C42/u7/" + saved);
    EXPECT_EQ(fs::path(uploads->at(0).source), m_pictures / saved);
}

TEST(CameraToolUploadKeys, KeysOfTheFourCases)
{
    struct Case
    {
        bool classUpload, adminUpload;
        std::string admin;
        std::vector<std::string> keys;
    };
    const std::string path = "Brain\\2026-12-13_17-05-09.png";
    for (const Case& c : {Case{true, false, "", {"C42/u7/Brain_2026-12-13_17-05-09.png"}},
                          Case{false, true, "", {"u7/Brain_2026-12-13_17-05-09.png"}},
                          Case{false, true, "adm", {"adm/u7/Brain_2026-12-13_17-05-09.png"}},
                          Case{false, false, "adm", {}}})
        EXPECT_EQ(CameraToolLogic::UploadKeys(path, c.classUpload, c.adminUpload, "C42", "u7", c.admin), c.keys);
    // A card's picture lies in the project's folder: the key name flattens it the same way, and both uploads go.
    EXPECT_EQ(CameraToolLogic::UploadKeys("Brain/a.png", true, true, "C42", "u7", ""),
              (std::vector<std::string>{"C42/u7/Brain_a.png", "u7/Brain_a.png"}));
}
} // namespace
