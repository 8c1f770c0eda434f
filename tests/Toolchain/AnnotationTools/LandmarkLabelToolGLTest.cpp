// The landmark and label tools end to end over a project converted in the test: the right hand switches to the
// tool as a user does, places with the scripted controller, the frame shows what was placed where it was placed,
// and a reopened project reads what the tools stored (the landmark export byte for byte the same, the label
// names and placed labels, a dictated name filtered, a deleted name gone with its placed copies).

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "App/AppTestSupport.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/LabelManager/LabelManager.h"
#include "Annotations/LandmarkManager/LandmarkManager.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "ProjectFileIO/Project.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Scene/Projects/SceneTestSupport.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIRendererGL.h"
#include "Render/GUI/GUIRenderer.h"
#include "Render/GUI/RenderTestSupport.h"
#include "Render/Shader/QVShaderManager.h"
#include "Render/TextEngine/TextEngine.h"
#include "Render/Scene/QVModelLoader.h"
#include "Support/ConvertedStack.h"
#include "Support/ScratchFolder.h"
#include "Support/ToolFramePicture.h"
#include "Support/ToolKitGLTest.h"
#include "Support/ToolTestKit.h"
#include "Framework/TaskManager/TaskManager.h"
#include "Toolchain/Components/LabelTool/LabelToolLogic.h"
#include "Toolchain/Components/LabelTool/LabelToolMenuHandler.h"
#include "Toolchain/Components/LandmarkTool/LandmarkToolLogic.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "Toolchain/Tool.h"
#include "Interface/VirtualDisplay/ConfirmationPrompt.h"
#include "Interface/VirtualDisplay/VirtualDisplay.h"
#include "Interface/VirtualDisplay/VoicePrompt.h"

namespace
{
using Button = QV::VR::IController::Button;

class LandmarkLabelToolGLTest : public TestSupport::ToolKitGLTest
{
protected:
    static void SetUpTestSuite() { SetUpToolSuite("LandmarkLabelToolGLTest"); }

    void SetUp() override
    {
        ToolKitGLTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ConfigManager::SetStringVariable("foveatedRendering", "Off");
        ConfigManager::SetBoolVariable("showLabels", true);
        for (const char* key : {"tool_0_primary", "tool_2_primary", "tool_0_secondary", "tool_1_secondary",
                                "tool_2_secondary"})
            ConfigManager::SetStringVariable(key, "None");
        // Pages and label pictures as the application has them: the menus of the data archive, the text engine
        // on its fonts and the GUI renderer that draws label pictures.
        QV::GUILoader::GetInstance()->SetResourcePath("Menus/");
        TextEngine* engine = TextEngine::GetInstance();
        engine->Release();
        ASSERT_TRUE(engine->Init({TestSupport::DejaVuSans()}));
        engine->AddStyle("Regular", 12, 0, 0);
        engine->AddStyle("Large", 17, 0, 0);
        engine->SetShader(QV::ShaderManager::GetInstance().GetShader("textShader.fs", "textShader.vs"));
        QV::Shader* quad = QV::ShaderManager::GetInstance().GetShader("GUIQuad.fs", "GUIQuad.vs");
        ASSERT_TRUE(quad && quad->IsValid());
        m_gui = std::make_unique<QV::GUIRendererGL>(quad);
        QV::GUIServices::SetRenderer(m_gui.get());
    }
    void TearDown() override
    {
        if (!IsSkipped())
        {
            CloseKit();
            QV::GUIServices::SetRenderer(nullptr);
            m_gui.reset();
            TextEngine::GetInstance()->SetShader(nullptr);
            TextEngine::GetInstance()->Release();
            QV::GUILoader::GetInstance()->SetResourcePath("");
        }
        TestSupport::GLTest::TearDown();
    }

    // The kit with `tool` in the right hand's second slot, over the converted stack, placed at the room's origin
    // at its own size (room and project coordinates agree), the tool in the hand.
    VoxelProject& Open(const char* tool, const std::string& projectFile)
    {
        ConfigManager::SetStringVariable("tool_1_primary", tool);
        StartKit();
        m_kit->AssignControllers();
        VoxelProject& project = Place(m_kit->OpenProject(projectFile));
        m_kit->Press(true, Button::AX);
        m_kit->Release(true, Button::AX);
        EXPECT_EQ(m_kit->GetActiveTool(true)->GetName(), tool);
        return project;
    }
    static VoxelProject& Place(VoxelProject& project)
    {
        ITransformation* placement = project.GetTransformation();
        placement->SetTransform(glm::mat4(1.0f));
        placement->SetCorrectionScale(glm::vec3(1.0f));
        return project;
    }
    void AimAt(const glm::vec3& room)
    {
        m_kit->Controller(true).SetPose(room + glm::vec3(0.0f, 0.0f, 0.07f));
        m_kit->Frame();
    }
    void Click(const glm::vec3& room)
    {
        AimAt(room);
        m_kit->Press(true, Button::Trigger);
        m_kit->Release(true, Button::Trigger);
        m_kit->Frame();
    }
    // The frame with the controller out of the way and the project's own drawing of landmarks and labels.
    TestSupport::Picture DrawPlaced(VoxelProject& project, const QV::Camera& camera, const std::string& name)
    {
        TestSupport::ToolFrame frame(*m_kit, 160, 160);
        m_kit->Geometry().ClearCalls();
        m_kit->Controller(true).SetPose({0.3f, -0.3f, 0.0f});
        m_kit->Controller(false).SetPose({-0.3f, -0.3f, 0.0f});
        m_kit->Frame();
        m_kit->Geometry().ClearCalls();
        IGeometryRenderer* renderer = m_kit->GetCore().GetGeometryRenderer();
        project.GetLandmarkManager()->Update(&project, renderer, m_kit->GetCore().GetLabelTextureFactory());
        project.GetLabelManager()->Update(&project, renderer, m_kit->GetCore().GetLabelTextureFactory());
        return frame.Draw(camera, name);
    }

    std::unique_ptr<QV::GUIRendererGL> m_gui;
};

std::string ReadExport(const std::filesystem::path& path)
{
    std::ifstream file(path.string(), std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The picture's pixel of a room point.
glm::ivec2 LandmarkPixelOf(const QV::Camera& camera, const glm::vec3& point, int width, int height)
{
    const glm::vec4 clip = *camera.GetProjectionMatrix() * *camera.GetViewProjectionMatrix() * glm::vec4(point, 1.0f);
    const glm::vec2 ndc = glm::vec2(clip) / clip.w;
    return {int((ndc.x * 0.5f + 0.5f) * float(width)), int((0.5f - ndc.y * 0.5f) * float(height))};
}

glm::ivec3 LandmarkBrightest(const TestSupport::Picture& picture, glm::ivec2 at, int radius)
{
    glm::ivec3 best(0);
    for (int y = at.y - radius; y <= at.y + radius; ++y)
        for (int x = at.x - radius; x <= at.x + radius; ++x)
            if (x >= 0 && y >= 0 && x < picture.width && y < picture.height)
                best = glm::max(best, glm::ivec3(picture.At(x, y)[0], picture.At(x, y)[1], picture.At(x, y)[2]));
    return best;
}

TEST_F(LandmarkLabelToolGLTest, PlacedLandmarksAreDrawnWherePlacedAndTheReopenedProjectExportsTheSame)
{
    TestSupport::ConvertedStack stack("Landmarks", {16, 16, 4});
    ASSERT_TRUE(stack.Converted()) << stack.Error();
    VoxelProject& project = Open("LandmarkTool", stack.ProjectFile());
    LandmarkManager& landmarks = *project.GetLandmarkManager();
    const auto red = landmarks.CreateLandmark("Bregma", glm::ivec3(255, 0, 0), false);
    const auto green = landmarks.CreateLandmark("Lambda", glm::ivec3(0, 255, 0), false);
    LandmarkToolLogic& logic = *m_kit->GetActiveTool(true)->GetComponent<LandmarkToolLogic>();
    logic.SetCurrentLandmark(LandmarkManager::LandmarkSelection(red));

    const glm::vec3 first(0.03f, 0.0f, 0.0f), second(0.06f, 0.0f, 0.0f);
    {
        // The cursor before anything is placed: the red landmark's sphere at the pointer tip, its label above.
        TestSupport::ToolFrame frame(*m_kit, 160, 160);
        m_kit->Controller(false).SetPose({-0.3f, -0.3f, 0.0f});
        m_kit->Geometry().ClearCalls();
        AimAt(second);
        // Seen from in front of the pointer: the controller stands behind its tip.
        const QV::Camera camera = frame.LookAt({0.06f, 0.01f, -0.1f}, {0.06f, 0.01f, 0.0f});
        const TestSupport::Picture cursor = frame.Draw(camera, "landmark_cursor");
        const glm::ivec3 atTip = LandmarkBrightest(cursor, LandmarkPixelOf(camera, second, 160, 160), 2);
        // A lit sphere: its red is shaded, but nothing else is in it.
        EXPECT_GT(atTip.r, 100);
        EXPECT_LT(atTip.g, 40);
        EXPECT_LT(atTip.b, 40);
    }
    Click(first);                                // places the red one; the green one is next
    Click(first + glm::vec3(0.0f, 0.02f, 0.0f)); // its label
    Click(second);
    Click(second + glm::vec3(0.0f, 0.02f, 0.0f));
    ASSERT_EQ(red->placements.size(), 1u);
    ASSERT_EQ(green->placements.size(), 1u);

    const QV::Camera camera = TestSupport::ToolFrame(*m_kit, 160, 160).LookAt({0.045f, 0.0f, 0.12f},
                                                                              {0.045f, 0.0f, 0.0f});
    const TestSupport::Picture picture = DrawPlaced(project, camera, "landmarks_placed");
    const glm::ivec3 atRed = LandmarkBrightest(picture, LandmarkPixelOf(camera, first, 160, 160), 2);
    const glm::ivec3 atGreen = LandmarkBrightest(picture, LandmarkPixelOf(camera, second, 160, 160), 2);
    const glm::ivec3 between = LandmarkBrightest(picture, LandmarkPixelOf(camera, glm::vec3(0.045f, -0.015f, 0.0f), 160, 160), 2);
    EXPECT_GT(atRed.r, 150);
    EXPECT_LT(atRed.g, 80);
    EXPECT_GT(atGreen.g, 150);
    EXPECT_LT(atGreen.r, 80);
    EXPECT_LT(between.r + between.g + between.b, 30) << "nothing where nothing was placed";

    TestSupport::ScratchFolder folder("LandmarkExports");
    auto in = [&folder](const char* name) { return boost::filesystem::path((folder.Path() / name).string()); };
    ProjectIO::CoordinateFrame frame(project.GetProjectFile().GetVoxelSize(), glm::vec3(16.0f, 16.0f, 4.0f));
    ASSERT_TRUE(landmarks.DumpBasicCSV(in("basic.csv")));
    ASSERT_TRUE(landmarks.DumpPlacedCSV(in("placed.csv"), frame));
    EXPECT_EQ(ReadExport(folder.Path() / "basic.csv"),
              "LABEL,R,G,B,Type,ExtraX,ExtraY\n\"Bregma\",255,0,0,Point\n\"Lambda\",0,255,0,Point\n");

    m_kit->CloseProject();
    VoxelProject& again = Place(m_kit->ReopenProject());
    LandmarkManager& stored = *again.GetLandmarkManager();
    const auto reread = stored.GetLandmark("Bregma").point;
    ASSERT_NE(reread, nullptr);
    ASSERT_EQ(reread->placements.size(), 1u);
    EXPECT_LT(glm::distance(reread->placements[0].position, first), 1e-4f);
    EXPECT_LT(glm::distance(reread->placements[0].labelPosition, first + glm::vec3(0.0f, 0.02f, 0.0f)), 1e-4f);
    ASSERT_TRUE(stored.DumpBasicCSV(in("basic-again.csv")));
    ASSERT_TRUE(stored.DumpPlacedCSV(in("placed-again.csv"), frame));
    EXPECT_EQ(ReadExport(folder.Path() / "basic-again.csv"), ReadExport(folder.Path() / "basic.csv"));
    EXPECT_EQ(ReadExport(folder.Path() / "placed-again.csv"), ReadExport(folder.Path() / "placed.csv"));
    EXPECT_NE(ReadExport(folder.Path() / "placed.csv").find("\"Lambda\""), std::string::npos);
}

TEST_F(LandmarkLabelToolGLTest, DictatedNamesAndPlacedLabelsAreStoredFilteredAndADeletedNameTakesItsCopies)
{
    TestSupport::ConvertedStack stack("Labels", {16, 16, 4});
    ASSERT_TRUE(stack.Converted()) << stack.Error();
    VoxelProject& project = Open("LabelTool", stack.ProjectFile());
    Core& core = m_kit->GetCore();
    ASSERT_EQ(core.GetVirtualDisplay(), nullptr);
    ASSERT_EQ(core.GetConfirmationPrompt(), nullptr);
    CoreTestAccess::InstallVirtualDisplay(core, new VirtualDisplay());
    CoreTestAccess::InstallPrompts(core, new ConfirmationPrompt(&core), new VoicePrompt(&core));
    core.GetVirtualDisplay()->SetControllers(m_kit->Pointer(true), m_kit->Pointer(false));
    MenuStateMachine& menus = *core.GetMenuStateMachine();
    auto answer = [&menus](const char* option)
    {
        ASSERT_TRUE(menus.OnPromptAction(option));
        TaskManager::GetInstance()->Update();
    };

    // Two names by dictation, from the radial button: the second with characters a name cannot hold.
    LabelToolLogic& logic = *m_kit->GetActiveTool(true)->GetComponent<LabelToolLogic>();
    for (const char* said : {"Nucleus", "cell/wall."})
    {
        logic.PromptNewLabel();
        ASSERT_TRUE(core.GetVoicePrompt()->IsShown());
        core.GetVoicePrompt()->SetDisplayedText(said);
        answer("promptOption2");
    }
    LabelManager& labels = *project.GetLabelManager();
    ASSERT_EQ(labels.GetAvailableLabels(), (std::vector<std::string>{"Nucleus", "cellwall"}));
    EXPECT_EQ(labels.GetCurrentLabelIndex(), 1);

    {
        // The cursor: the current name's picture floating at the pointer tip, with a white cross.
        TestSupport::ToolFrame frame(*m_kit, 160, 160);
        m_kit->Controller(false).SetPose({-0.3f, -0.3f, 0.0f});
        m_kit->Geometry().ClearCalls();
        AimAt(glm::vec3(0.05f, 0.0f, 0.0f));
        const QV::Camera camera = frame.LookAt({0.05f, 0.0f, -0.1f}, {0.05f, 0.0f, 0.0f});
        const TestSupport::Picture cursor = frame.Draw(camera, "label_cursor");
        const glm::ivec3 atTip =
            LandmarkBrightest(cursor, LandmarkPixelOf(camera, glm::vec3(0.05f, 0.0f, 0.0f), 160, 160), 6);
        EXPECT_GT(atTip.r + atTip.g + atTip.b, 600);
    }
    // "cellwall" with a leader line, then "Nucleus" without one (put down within 0.01 of where it was released).
    const glm::vec3 wallEnd(0.02f, 0.0f, 0.0f), wallText(0.02f, 0.03f, 0.0f);
    const glm::vec3 nucleus(0.07f, 0.0f, 0.0f);
    Click(wallEnd);
    Click(wallText);
    labels.SetCurrentLabelIndex(0);
    Click(nucleus);
    Click(nucleus + glm::vec3(0.004f, 0.0f, 0.0f));
    std::vector<LabelManager::PlacedLeaderLabelInfo> placed = labels.GetPlacedLabels();
    ASSERT_EQ(placed.size(), 2u);

    const QV::Camera camera = TestSupport::ToolFrame(*m_kit, 160, 160).LookAt({0.045f, 0.015f, 0.12f},
                                                                              {0.045f, 0.015f, 0.0f});
    const TestSupport::Picture picture = DrawPlaced(project, camera, "labels_placed");
    // A label's picture stands above its text position: its text is the brightest there.
    const glm::ivec2 up(0, -34);
    const glm::ivec3 atWall = LandmarkBrightest(picture, LandmarkPixelOf(camera, wallText, 160, 160) + up, 16);
    const glm::ivec3 atNucleus =
        LandmarkBrightest(picture, LandmarkPixelOf(camera, nucleus + glm::vec3(0.004f, 0, 0), 160, 160) + up, 16);
    const glm::ivec3 empty = LandmarkBrightest(picture, LandmarkPixelOf(camera, glm::vec3(0.07f, 0.045f, 0.0f), 160, 160), 3);
    EXPECT_GT(atWall.r + atWall.g + atWall.b, 600) << "the text of the label with a leader line";
    EXPECT_GT(atNucleus.r + atNucleus.g + atNucleus.b, 600);
    // The leader line runs from the text down to the end where the label was first released.
    const glm::ivec3 onLeader =
        LandmarkBrightest(picture, LandmarkPixelOf(camera, (wallText + wallEnd) * 0.5f, 160, 160), 2);
    EXPECT_GT(onLeader.r + onLeader.g + onLeader.b, 60);
    EXPECT_LT(empty.r + empty.g + empty.b, 30);

    // What a reopened project reads.
    m_kit->CloseProject();
    VoxelProject& again = Place(m_kit->ReopenProject());
    LabelManager& stored = *again.GetLabelManager();
    EXPECT_EQ(stored.GetAvailableLabels(), (std::vector<std::string>{"Nucleus", "cellwall"}));
    placed = stored.GetPlacedLabels();
    ASSERT_EQ(placed.size(), 2u);
    for (const auto& label : placed)
    {
        SCOPED_TRACE(label.text);
        if (label.text == "cellwall")
        {
            EXPECT_LT(glm::distance(label.position, wallText), 1e-4f);
            EXPECT_LT(glm::distance(label.secondPosition, wallEnd), 1e-4f);
        }
        else
        {
            EXPECT_EQ(label.text, "Nucleus");
            EXPECT_LT(glm::distance(label.position, nucleus + glm::vec3(0.004f, 0.0f, 0.0f)), 1e-4f);
            EXPECT_FALSE(LabelManager::HasLeader(label));
        }
    }

    // Deleting the name on the page (after the prompt's "Delete") takes its placed copy along, in the store too:
    // the name of the row, also when the list changed while the prompt waited.
    ASSERT_TRUE(again.GetProjectFile().CreateLabel(again.GetProjectFile().GetCurrentExperiment(), "Axon"));
    stored.LoadLabelsFromDB();
    ASSERT_EQ(stored.GetAvailableLabels(), (std::vector<std::string>{"Nucleus", "cellwall", "Axon"}));
    LabelToolMenuHandler& page = *m_kit->GetActiveTool(true)->GetComponent<LabelToolMenuHandler>();
    QV::BasicEvents::GUIAction remove;
    remove.action = "delete_label";
    remove.argument = "1";
    page.OnGUIAction(remove);
    EXPECT_EQ(core.GetConfirmationPrompt()->GetTitle(), "Delete this label?");
    ASSERT_TRUE(again.GetProjectFile().DeleteLabel(again.GetProjectFile().GetCurrentExperiment(), "Nucleus"));
    stored.LoadLabelsFromDB();
    answer("promptOption2"); // "Delete", the prompt's second button
    EXPECT_EQ(stored.GetAvailableLabels(), std::vector<std::string>{"Axon"});
    m_kit->CloseProject();
    VoxelProject& last = m_kit->ReopenProject();
    EXPECT_EQ(last.GetLabelManager()->GetAvailableLabels(), std::vector<std::string>{"Axon"});
    EXPECT_TRUE(last.GetLabelManager()->GetPlacedLabels().empty());
}
} // namespace
