// The counting tool end to end over a converted project: the right controller's A button brings the counting
// tool into the hand from the tool slots, the trigger places points of two series chosen on the tool's page, the
// grip eraser takes one away, the points are in the project's store after closing and reopening it, and a
// picture of the frame shows them where they were placed (<build>/tool-frames/counting_points.png); and the
// page's channel choice follows the project's channels.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "App/AppTestSupport.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/CountingPointManager/CountingPointManager.h"
#include "GLTestSupport.h"
#include "ProjectFileIO/ProjectIO.h"
#include "ProjectFileIO/ProjectTestSupport.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Scene/Projects/VoxelProject.h"
#include "Interface/MenuStates/IMenuToolchain.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUIRenderer.h"
#include "Render/GUI/GUIRendererGL.h"
#include "Render/GUI/GUILabel.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIRadioButton.h"
#include "Render/GUI/RenderTestSupport.h"
#include "Render/GL/QVFBO.h"
#include "Render/Scene/QVModelLoader.h"
#include "Render/Shader/QVShaderManager.h"
#include "Support/ScratchFolder.h"
#include "Support/ConvertedStack.h"
#include "Support/ShippedRendering.h"
#include "Support/ToolFramePicture.h"
#include "Support/ToolKitGLTest.h"
#include "Support/ToolTestKit.h"
#include "Toolchain/Components/CountingTool/CountingToolMenuHandler.h"
#include "Toolchain/Tool.h"

namespace
{
using Button = QV::VR::IController::Button;

class CountingToolGLTest : public TestSupport::ToolKitGLTest
{
protected:
    static void SetUpTestSuite() { SetUpToolSuite("CountingToolGLTest"); }

    void SetUp() override
    {
        ToolKitGLTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ConfigManager::SetStringVariable("foveatedRendering", "Off");
        ConfigManager::SetFloatVariable("radiusMultiplier", 2.0f);
        // The counting tool waits in the right hand's second slot.
        UseHandTools({{"tool_1_primary", "CountingTool"}});
        StartKit();
        m_kit->AssignControllers();
    }

    // The right pointer tip at a room point (the controller unrotated, the tip 0.07 along -z from it).
    void Pull(const glm::vec3& room)
    {
        m_kit->Controller(true).SetPose(room + glm::vec3(0.0f, 0.0f, 0.07f));
        m_kit->Frame();
        m_kit->Press(true, Button::Trigger);
        m_kit->Release(true, Button::Trigger);
    }
    void SelectSeries(int series)
    {
        QV::BasicEvents::GUIAction action;
        action.action = "select_count_color";
        action.argument = std::to_string(series);
        m_kit->GetActiveTool(true)->GetComponent<CountingToolMenuHandler>()->OnGUIAction(action);
    }
};

// The picture's pixel of a room point.
glm::ivec2 PixelOf(const QV::Camera& camera, const glm::vec3& point, int width, int height)
{
    const glm::vec4 clip = *camera.GetProjectionMatrix() * *camera.GetViewProjectionMatrix() * glm::vec4(point, 1.0f);
    const glm::vec2 ndc = glm::vec2(clip) / clip.w;
    return {int((ndc.x * 0.5f + 0.5f) * float(width)), int((0.5f - ndc.y * 0.5f) * float(height))};
}

// The strongest red, green and blue within `radius` pixels of `at`.
glm::ivec3 Brightest(const TestSupport::Picture& picture, glm::ivec2 at, int radius)
{
    glm::ivec3 best(0);
    for (int y = at.y - radius; y <= at.y + radius; ++y)
        for (int x = at.x - radius; x <= at.x + radius; ++x)
            if (x >= 0 && y >= 0 && x < picture.width && y < picture.height)
                best = glm::max(best, glm::ivec3(picture.At(x, y)[0], picture.At(x, y)[1], picture.At(x, y)[2]));
    return best;
}

TEST_F(CountingToolGLTest, PointsOfTwoSeriesPlacedAndOneErasedAreStoredAndShownWhereTheyWere)
{
    TestSupport::ConvertedStack stack("CountCells", {16, 16, 4});
    ASSERT_TRUE(stack.Converted()) << stack.Error();
    VoxelProject& project = m_kit->OpenProject(stack.ProjectFile());
    // The project placed at the room's origin at its own size: room and project coordinates agree.
    ITransformation* placement = project.GetTransformation();
    placement->SetTransform(glm::mat4(1.0f));
    placement->SetCorrectionScale(glm::vec3(1.0f));
    ASSERT_LT(glm::length(placement->TransformPositionToWorldSpace(glm::vec3(1.0f, 2.0f, 3.0f)) -
                          glm::vec3(1.0f, 2.0f, 3.0f)),
              1e-5f);

    ASSERT_NE(m_kit->GetActiveTool(true)->GetName(), "CountingTool");
    m_kit->Press(true, Button::AX);
    m_kit->Release(true, Button::AX);
    ASSERT_EQ(m_kit->GetActiveTool(true)->GetName(), "CountingTool");

    const glm::vec3 red1(0.03f, 0.0f, 0.0f), red2(0.06f, 0.0f, 0.0f);
    const glm::vec3 green1(0.03f, 0.04f, 0.0f), green2(0.06f, 0.04f, 0.0f);
    Pull(red1);
    Pull(red2);
    SelectSeries(3);
    Pull(green1);
    Pull(green2);
    // The eraser while the grip is held takes the second red point.
    m_kit->Controller(true).SetPose(red2 + glm::vec3(0.004f, 0.0f, 0.07f));
    m_kit->Press(true, Button::Grip);
    m_kit->Frame();
    m_kit->Press(true, Button::Trigger);
    m_kit->Release(true, Button::Trigger);
    m_kit->Release(true, Button::Grip);
    m_kit->Frame();

    CountingPointManager& points = *project.GetCountingPointManager();
    EXPECT_EQ(points.GetCountMap()[0], 1);
    EXPECT_EQ(points.GetCountMap()[3], 2);

    // The frame: the controller out of the way, the project's points drawn as the project draws them.
    TestSupport::ToolFrame frame(*m_kit, 160, 160);
    // Only this frame's geometry: the cursors of the frames before are not part of it.
    TestSupport::Recorded(m_kit->GetCore().GetGeometryRenderer())->ClearCalls();
    m_kit->Controller(true).SetPose({0.3f, -0.2f, 0.0f});
    m_kit->Frame();
    points.Update(0.0f, m_kit->GetCore().GetGeometryRenderer(), m_kit->GetCore().GetRoom(), &project);
    const QV::Camera camera = frame.LookAt({0.045f, 0.02f, 0.12f}, {0.045f, 0.02f, 0.0f});
    const TestSupport::Picture picture = frame.Draw(camera, "counting_points");
    const glm::ivec3 atRed = Brightest(picture, PixelOf(camera, red1, 160, 160), 2);
    const glm::ivec3 atErased = Brightest(picture, PixelOf(camera, red2, 160, 160), 2);
    const glm::ivec3 atGreen1 = Brightest(picture, PixelOf(camera, green1, 160, 160), 2);
    const glm::ivec3 atGreen2 = Brightest(picture, PixelOf(camera, green2, 160, 160), 2);
    EXPECT_GT(atRed.r, 150);
    EXPECT_LT(atRed.g, 80);
    EXPECT_GT(atGreen1.g, 150);
    EXPECT_LT(atGreen1.r, 80);
    EXPECT_GT(atGreen2.g, 150);
    EXPECT_LT(atErased.r + atErased.g + atErased.b, 30) << "nothing where the erased point was";

    // What the tool stored is what a reopened project reads.
    m_kit->CloseProject();
    VoxelProject& again = m_kit->ReopenProject();
    std::vector<CountingPointManager::ColorPoint> stored = again.GetCountingPointManager()->GetCountPointList();
    ASSERT_EQ(stored.size(), 3u);
    std::sort(stored.begin(), stored.end(), [](const auto& a, const auto& b) { return a.uniqueID < b.uniqueID; });
    const glm::vec3 expected[] = {red1, green1, green2};
    const int series[] = {0, 3, 3};
    for (size_t i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(stored[i].color, series[i]);
        EXPECT_LT(glm::length(stored[i].position - expected[i]), 1e-4f);
    }
}

// A finished 8-bit project of one 8-voxel block with `channels` channels, written with the store's own calls.
std::string MakeChannelsProject(const boost::filesystem::path& folder, int channels)
{
    const glm::ivec3 block(8);
    ProjectIO::Project project = ProjectIO::CreateProject(folder, "Channels", false);
    const auto type = ProjectIO::DataTypeAndChannelToRasterType(ProjectIO::UINT8, ProjectIO::Channels(channels));
    project.Init(ProjectIO::UINT8, ProjectIO::Channels(channels), block, 1, 0);
    EXPECT_TRUE(project.AddBlock(ProjectTestSupport::MakeBlock(type, block, 1u), 0, 0, MemoryReservation(), false));
    project.Wait();
    project.FinilizeConversion();
    const std::string path = project.GetPathToTsjFile().string();
    project.Close();
    return path;
}

TEST_F(CountingToolGLTest, TheChannelRadioOffersTheProjectsChannelsAndAChannelBeyondThemSelectsTheLast)
{
    TestSupport::BasicScratchFolder<boost::filesystem::path> folder("ts-counting-channels");
    m_kit->OpenProject(MakeChannelsProject(folder.Path(), 2));
    MenuToolDisplay display;
    ASSERT_TRUE(m_kit->Chain().SetHandTool(true, "CountingTool", display));
    QV::GUILoader::GetInstance()->SetResourcePath("Menus/");
    ConfigManager::SetIntVariable("autoCountChn", 3);
    std::unique_ptr<QV::GUIElement> page =
        m_kit->GetActiveTool(true)->GetComponent<CountingToolMenuHandler>()->BuildMenu();
    ASSERT_NE(page, nullptr);
    auto* channels = dynamic_cast<QV::GUIRadioButton*>(page->GetElement("auto_channel_radio_button"));
    ASSERT_NE(channels, nullptr);
    ASSERT_EQ(channels->GetOptionCount(), 2u);
    EXPECT_EQ(channels->GetSelected(), 1);
    std::vector<std::string> names;
    for (size_t i = 0; i < 2; ++i)
        if (auto* label = dynamic_cast<QV::GUILabel*>(channels->GetOption(i)->GetElement("CheckBoxLabel")))
            names.push_back(label->GetText());
    EXPECT_EQ(names, (std::vector<std::string>{"Ch. 1", "Ch. 2"}));

    // Each tab drawn as the tool menu shows it: the tab's own content covers the page below the tab row, the
    // other tabs' contents are hidden (<build>/menu-pictures/counting-<tab>.png).
    constexpr int width = 640, height = 480;
    std::unique_ptr<TextEngine> text = TestSupport::MakeTextEngine();
    text->SetShader(QV::ShaderManager::GetInstance().GetShader("textShader.fs", "textShader.vs"));
    QV::GUIRendererGL gui(QV::ShaderManager::GetInstance().GetShader("GUIQuad.fs", "GUIQuad.vs"));
    QV::GUIServices::SetTextEngine(text.get());
    QV::GUIServices::SetRenderer(&gui);
    QV::FBO target;
    ASSERT_EQ(target.Init(width, height, false, false, true, true), 0);
    CountingToolMenuHandler& handler = *m_kit->GetActiveTool(true)->GetComponent<CountingToolMenuHandler>();
    for (const char* tab : {"manualTab", "automatedTab", "proofreadTab"})
    {
        SCOPED_TRACE(tab);
        QV::BasicEvents::GUIAction action;
        action.action = tab;
        handler.OnGUIAction(action);
        QV::GUISurface surface;
        surface.aspect = float(width) / height;
        surface.width = width;
        surface.height = height;
        page->Layout(surface, 0.0f, false);
        target.Bind();
        glViewport(0, 0, width, height);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        text->SetScreenSize(glm::ivec2(width, height));
        glm::mat4 projection(1.0f);
        projection[0][0] = float(height) / width;
        page->Draw(projection, false);
        text->Flush();
        const TestSupport::Picture picture = TestSupport::ReadPixels(width, height);
        TestSupport::WritePng(boost::filesystem::path(TS_BINARY_DIR) / "menu-pictures" /
                                  (std::string("counting-") + tab + ".png"),
                              picture);
        // The content's background ("Background") fills the middle of the page below the tabs.
        int covered = 0;
        for (int y = height / 4; y < height * 3 / 4; ++y)
            covered += picture.At(width / 2, y)[0] + picture.At(width / 2, y)[1] + picture.At(width / 2, y)[2] > 0;
        EXPECT_GT(covered, height / 4);
    }
    QV::FBO::BindDefault();
    target.Release();
    QV::GUIServices::SetRenderer(nullptr);
    QV::GUIServices::SetTextEngine(nullptr);
    QV::GUILoader::GetInstance()->SetResourcePath("");
}

} // namespace
