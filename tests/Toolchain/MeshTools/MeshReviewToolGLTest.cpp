// The mesh review tool end to end over a converted project with two stored cube meshes tagged "nucleus" and
// "dividing": the page starts the review, the trigger places a stroke of markers on the tag under review (at
// the pointer tip, or where the laser hits the cube), the eraser takes the marker within reach, the radial
// actions grade the tag and move on, and the reopened project reads the grades and markers back. The
// controller's screen shows the action and the colour (<build>/tool-frames/mesh_review_readout.png).

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "App/Core.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Meshes/MeshManager/MeshManager.h"
#include "Meshes/MeshManager/MeshReviewPointManager.h"
#include "Meshes/MeshSet/MeshSet.h"
#include "Meshes/MeshSet/SurfaceMesh.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Interface/MenuStates/MeshReviewMenuState.h"
#include "ProjectFileIO/Project.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Scene/Projects/SceneTestSupport.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/GUI/EventManager.h"
#include "Render/GUI/GUICheckBox.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILabel.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIRadioButton.h"
#include "Render/Scene/QVModelLoader.h"
#include "Render/Shader/QVShaderManager.h"
#include "Render/TextEngine/TextEngine.h"
#include "Support/ConvertedStack.h"
#include "Support/SurfaceMeshShapes.h"
#include "Support/ToolFramePicture.h"
#include "Support/ToolKitGLTest.h"
#include "Support/ToolTestKit.h"
#include "Toolchain/Components/MeshReviewTool/MeshReviewToolLogic.h"
#include "Toolchain/Components/MeshReviewTool/MeshReviewToolMenuHandler.h"
#include "Toolchain/Components/MeshReviewTool/MeshReviewToolScene.h"
#include "Toolchain/Tool.h"

namespace
{
using Button = QV::VR::IController::Button;

// The GUI actions dispatched on the core's event manager to the menus' review list (mask 6).
class ReviewActionRecorder final : public QV::GUIActionListener
{
public:
    void OnGUIAction(const QV::BasicEvents::GUIAction& action) override { actions.push_back(action.action); }
    std::vector<std::string> actions;
};

// The lines the controller's screen was given, per frame.
class ReviewScreenLines final : public TabletScreen::ILineObserver
{
public:
    void OnBeginText() override { lines.clear(); }
    void OnLine(const TabletScreen::Line& line) override { lines.push_back(line.text); }
    void OnEndText() override {}
    std::vector<std::string> lines;
};

class MeshReviewToolGLTest : public TestSupport::ToolKitGLTest
{
protected:
    static void SetUpTestSuite() { SetUpToolSuite("MeshReviewToolGLTest"); }

    void SetUp() override
    {
        ToolKitGLTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ConfigManager::SetStringVariable("foveatedRendering", "Off");
        ConfigManager::SetBoolVariable("showBoundingBox", false);
        ConfigManager::SetBoolVariable("colorMeshesByLabel", false);
        UseHandTools({{"tool_0_primary", "MeshReviewTool"}});
        QV::GUILoader::GetInstance()->SetResourcePath("Menus/");
        StartKit();
        m_kit->AssignControllers();
        CoreTestAccess::InstallMenus(m_kit->GetCore());
        LoadFonts();
    }

    MeshReviewToolLogic& Logic() { return *m_kit->GetActiveTool(true)->GetComponent<MeshReviewToolLogic>(); }
    MeshReviewToolScene& Scene() { return *m_kit->GetActiveTool(true)->GetComponent<MeshReviewToolScene>(); }
    MeshReviewToolMenuHandler& Page()
    {
        return *m_kit->GetActiveTool(true)->GetComponent<MeshReviewToolMenuHandler>();
    }
    void Action(const std::string& name, const std::string& argument = "", bool checked = false)
    {
        QV::BasicEvents::GUIAction action;
        action.action = name;
        action.argument = argument;
        action.checked = checked;
        action.adjusting = false;
        Page().OnGUIAction(action);
    }

    // A converted project with the cube "left" tagged "nucleus" and "right" tagged "dividing", opened with its
    // meshes loaded.
    VoxelProject& OpenWithCubes(const std::string& name)
    {
        m_stack = std::make_unique<TestSupport::ConvertedStack>(name, glm::ivec3(16, 16, 4));
        EXPECT_TRUE(m_stack->Converted()) << m_stack->Error();
        {
            VoxelProject& project = m_kit->OpenProject(m_stack->ProjectFile());
            ProjectIO::Project file = project.GetProjectFile();
            ProjectIO::DBAccessor db = file.GetDBAccessor();
            EXPECT_TRUE(TestSupport::MakeCubeSurfaceMesh("left", {4, 8, 2}, 1.5f)
                            ->Save(db, file.GetPathToMeshes(), glm::vec3(40, 80, 220), glm::mat4(1.0f)));
            EXPECT_TRUE(TestSupport::MakeCubeSurfaceMesh("right", {12, 8, 2}, 1.5f)
                            ->Save(db, file.GetPathToMeshes(), glm::vec3(40, 200, 60), glm::mat4(1.0f)));
            db.SetValueInExperiment("meshTags", std::vector<std::string>{"dividing", "nucleus"});
            db.SetValueInExperiment("meshSpecificTags::left", std::vector<std::string>{"nucleus"});
            db.SetValueInExperiment("meshSpecificTags::right", std::vector<std::string>{"dividing"});
        }
        return ReopenWithMeshes();
    }
    VoxelProject& ReopenWithMeshes()
    {
        VoxelProject& project = m_kit->ReopenProject();
        MeshManager* manager = project.GetMeshManager();
        for (int frame = 0; frame < 200 && manager->IsLoadingStoredMeshes(); ++frame)
        {
            manager->WaitForLoadingJobs();
            manager->Update();
            m_kit->Frame();
        }
        EXPECT_FALSE(manager->IsLoadingStoredMeshes());
        Step();
        return project;
    }
    // One frame as the application runs it after the input: the project's mesh set, mesh manager and review
    // records (which draw the markers and write the record when it changed), then the tools.
    void Step(float dt = 1.0f / 90.0f)
    {
        if (VoxelProject* project = m_kit->OpenedProject())
        {
            project->GetMeshSetPtr()->Update(nullptr, glm::vec3(0.0f), dt);
            project->GetMeshManager()->Update();
            project->GetMeshReviewPointManager()->Update(project->GetGrFront(), m_kit->GetCore().GetRoom(), project);
        }
        m_kit->Frame(dt);
    }
    // The pointer tip (0.07 in front of the controller along -z) at `tip`.
    void TipAt(const glm::vec3& tip) { m_kit->Controller(true).SetPose(tip + glm::vec3(0.0f, 0.0f, 0.07f)); }

    static glm::vec3 ReviewRoomPoint(const MeshSet& set, const glm::vec3& p)
    {
        return glm::vec3(set.GetWorldTransform() * glm::vec4(p, 1.0f));
    }

    std::unique_ptr<TestSupport::ConvertedStack> m_stack;
};

TEST_F(MeshReviewToolGLTest, AReviewPlacesStrokesErasesAndGradesAndTheProjectKeepsThem)
{
    VoxelProject& project = OpenWithCubes("ReviewCells");
    const std::shared_ptr<MeshSet> set = project.GetMeshSetPtr();
    MeshReviewPointManager& points = *project.GetMeshReviewPointManager();
    const std::shared_ptr<SurfaceMesh> left = set->GetMeshByName("left");
    ASSERT_TRUE(left);

    // Before the review the tool only shows its hint and takes no press.
    m_kit->Geometry().ClearCalls();
    Step();
    ASSERT_TRUE(m_kit->GetCore().GetLabelTextureFactory()->IsCached(MeshReviewToolLogic::k_hint));
    glm::ivec2 hintSize(250, 20);
    const std::shared_ptr<QV::Texture> hint = m_kit->GetCore().GetLabelTextureFactory()->GetLabelTexture(
        MeshReviewToolLogic::k_hint, glm::vec4(255.0f), glm::vec4(0, 0, 0, 255), 0, &hintSize, true);
    int hints = 0;
    const auto& calls = m_kit->Geometry().GetCalls();
    for (size_t i = 1; i + 1 < calls.size(); ++i)
        if (calls[i].name == "SetLabelTexture" && calls[i].texture == hint)
        {
            ++hints;
            EXPECT_EQ(calls[i - 1].name, "AddVertex");
            EXPECT_LT(glm::distance(calls[i - 1].a, Logic().GetPointerTip(m_kit->Pointer(true))), 1e-5f);
            EXPECT_EQ(calls[i + 1].name, "EndBillboards");
        }
    EXPECT_EQ(hints, 1) << "the hint at the pointer tip";
    EXPECT_FALSE(Logic().OnPress(m_kit->Pointer(true), m_kit->Pointer(false), Button::Trigger));

    // The page: eight colours in two rows of four, the eraser last; "begin_mesh_review" starts the review on
    // the last unreviewed tag in name order.
    const std::unique_ptr<QV::GUIElement> root = Page().BuildMenu();
    ASSERT_TRUE(root);
    auto* radio = dynamic_cast<QV::GUIRadioButton*>(root->GetElement("mesh_review_color_radio_button"));
    ASSERT_TRUE(radio);
    EXPECT_EQ(radio->GetOptionCount(), 8u);
    // The menus pop down towards the project's page, stop at the bottom of the stack without one, and show the
    // review list over it.
    MenuStateMachine& menus = *m_kit->GetCore().GetMenuStateMachine();
    // As the application wires it: the menus reach the project and the events through the core.
    menus.InjectCore(&m_kit->GetCore());
    menus.SetFrontStateTypeForTest(1);
    ASSERT_EQ(menus.GetStackSize(), 2u);
    Action("begin_mesh_review");
    EXPECT_EQ(menus.GetStackSize(), 2u);
    EXPECT_NE(dynamic_cast<MeshReviewMenuState*>(menus.GetFrontState()), nullptr);
    ASSERT_TRUE(set->IsReviewMode());
    const std::shared_ptr<MeshTag> nucleus = set->GetReviewTag();
    ASSERT_TRUE(nucleus);
    EXPECT_EQ(nucleus->name, "nucleus");

    // A stroke at the pointer tip across the front of the left cube: markers at least 0.025 / scale apart in
    // the set's coordinates, each with a tick, and no direction.
    const glm::mat4 toMesh = glm::inverse(set->GetWorldTransform());
    const auto [low, high] = left->GetBoundingBox();
    const glm::vec3 front = ReviewRoomPoint(*set, glm::vec3(0.5f * (low.x + high.x), 0.5f * (low.y + high.y), high.z));
    TipAt(front);
    Step();
    m_kit->Controller(true).ClearPulses();
    m_kit->Press(true, Button::Trigger);
    for (int step = 1; step <= 20; ++step)
    {
        TipAt(front + glm::vec3(0.005f * float(step), 0.0f, 0.0f));
        Step();
    }
    m_kit->Release(true, Button::Trigger);
    const std::vector<MeshReviewPointManager::Marker> stroke = points.GetMarkers(nucleus);
    const float scale = project.GetTransformation()->GetScale();
    ASSERT_GE(stroke.size(), 2u);
    EXPECT_EQ(m_kit->Controller(true).GetPulses().size(), stroke.size());
    for (size_t i = 1; i < stroke.size(); ++i)
        EXPECT_GT(glm::distance(stroke[i].position, stroke[i - 1].position), 0.025f / scale) << i;
    for (const auto& marker : stroke)
    {
        EXPECT_EQ(marker.direction, glm::vec3(0.0f));
        EXPECT_EQ(marker.color, 0);
    }
    EXPECT_EQ(points.GetMarkerTally(0), int32_t(stroke.size())) << "each placed marker counted in its colour";
    EXPECT_EQ(points.GetMarkerTally(1), 0);
    // The markers lie where the tip went (the room line 0.1 long).
    EXPECT_LT(glm::distance(ReviewRoomPoint(*set, stroke.back().position), front + glm::vec3(0.1f, 0.0f, 0.0f)),
              0.025f + 1e-4f);

    // The eraser: a release 0.021 from a marker keeps it, one 0.019 away takes it.
    Action("select_review_color", "7");
    EXPECT_EQ(Scene().GetColorIndex(), 7);
    const glm::vec3 target = ReviewRoomPoint(*set, stroke.front().position);
    const size_t before = points.GetMarkers(nucleus).size();
    for (const float away : {0.021f, 0.019f})
    {
        TipAt(target + glm::vec3(0.0f, away, 0.0f));
        Step();
        m_kit->Press(true, Button::Trigger);
        Step();
        m_kit->Release(true, Button::Trigger);
    }
    EXPECT_EQ(points.GetMarkers(nucleus).size(), before - 1);
    EXPECT_EQ(points.GetMarkers(nucleus).front().index, stroke[1].index) << "the first marker went";
    Action("select_review_color", "not a number");
    EXPECT_EQ(Scene().GetColorIndex(), 7) << "a bad argument changes nothing";

    // Laser mode: markers follow the laser's hit on the cube and carry the laser's direction; pointing past
    // the cube places none.
    Action("select_review_color", "2");
    Action("laser_mode", "", true);
    ASSERT_TRUE(Logic().GetLaserMode());
    const size_t withoutLaser = points.GetMarkers(nucleus).size();
    m_kit->Controller(true).SetPose(front + glm::vec3(-0.03f, 0.02f, 0.3f));
    Step();
    const glm::vec3 hit = Logic().GetLaserPoint();
    ASSERT_NE(hit, glm::vec3(0.0f));
    EXPECT_NEAR(hit.z, high.z, 1e-3f) << "on the cube's front face";
    m_kit->Press(true, Button::Trigger);
    m_kit->Controller(true).SetPose(front + glm::vec3(0.03f, 0.02f, 0.3f));
    Step();
    m_kit->Release(true, Button::Trigger);
    ASSERT_EQ(points.GetMarkers(nucleus).size(), withoutLaser + 1);
    const MeshReviewPointManager::Marker laserMarker = points.GetMarkers(nucleus).back();
    EXPECT_EQ(laserMarker.color, 2);
    EXPECT_NEAR(laserMarker.position.z, high.z, 1e-3f);
    EXPECT_NEAR(glm::length(laserMarker.direction), 1.0f, 1e-4f);
    const glm::vec3 direction = glm::normalize(glm::vec3(toMesh * glm::vec4(0.0f, 0.0f, -1.0f, 0.0f)));
    EXPECT_LT(glm::distance(laserMarker.direction, direction), 1e-4f);
    m_kit->Controller(true).SetPose(front + glm::vec3(0.0f, 3.0f, 0.3f));
    Step();
    EXPECT_EQ(Logic().GetLaserPoint(), glm::vec3(0.0f)) << "a miss leaves no laser point";
    m_kit->Press(true, Button::Trigger);
    for (int step = 0; step < 5; ++step)
    {
        m_kit->Controller(true).SetPose(front + glm::vec3(0.05f * float(step), 3.0f, 0.3f));
        Step();
    }
    m_kit->Release(true, Button::Trigger);
    EXPECT_EQ(points.GetMarkers(nucleus).size(), withoutLaser + 1) << "no marker at infinity";
    Action("laser_mode", "", false);

    // Undo takes the last stroke away, and only that one.
    const size_t beforeStroke = points.GetMarkers(nucleus).size();
    Action("select_review_color", "4");
    TipAt(front + glm::vec3(0.0f, -0.05f, 0.0f));
    Step();
    m_kit->Press(true, Button::Trigger);
    for (int step = 1; step <= 10; ++step)
    {
        TipAt(front + glm::vec3(0.01f * float(step), -0.05f, 0.0f));
        Step();
    }
    m_kit->Release(true, Button::Trigger);
    ASSERT_GT(points.GetMarkers(nucleus).size(), beforeStroke + 1);
    Logic().UndoStroke();
    EXPECT_EQ(points.GetMarkers(nucleus).size(), beforeStroke);

    // Good grades "nucleus" and moves the review on to "dividing"; the menus' review list hears of it.
    ReviewActionRecorder recorder;
    QV::EventManager& events = *m_kit->GetCore().GetEventManager();
    events.GetChannel<QV::BasicEvents::GUIAction>()->Subscribe(&recorder, 4);
    Logic().GradeGood();
    events.Unsubscribe<QV::BasicEvents::GUIAction>(&recorder);
    EXPECT_EQ(recorder.actions, std::vector<std::string>{"meshReview_update"});
    EXPECT_EQ(nucleus->grade, 1);
    ASSERT_TRUE(set->GetReviewTag());
    EXPECT_EQ(set->GetReviewTag()->name, "dividing");
    // Skip leaves "dividing" ungraded and finds no other unreviewed tag: it stays under review.
    Logic().SkipMesh();
    ASSERT_TRUE(set->GetReviewTag());
    EXPECT_EQ(set->GetReviewTag()->name, "dividing");
    EXPECT_EQ(set->GetReviewTag()->grade, 0);
    // Bad for "dividing", which has no marker: its grade is kept all the same.
    Logic().GradeBad();
    const std::vector<MeshReviewPointManager::Marker> kept = points.GetMarkers(nucleus);
    Step();

    // The menus' review list shows the grades, sorted by name; its status header sorts by status, and a row
    // selects its mesh while a name the project does not have changes nothing.
    const auto post = [&events](const std::string& action, const std::string& argument = "")
    {
        QV::BasicEvents::GUIAction event;
        event.action = action;
        event.argument = argument;
        event.adjusting = false;
        events.Dispatch(event, MenuStateMachine::k_menuPageMask);
    };
    auto* list = dynamic_cast<MeshReviewMenuState*>(menus.GetFrontState());
    ASSERT_NE(list, nullptr);
    ASSERT_NE(list->GetGUIRoot(), nullptr);
    ASSERT_NE(list->GetGUIRoot()->GetElement("ScrollList"), nullptr);
    post("meshReview_update");
    list->OnTick(0.0f);
    const size_t tagCount = project.GetMeshManager()->GetTagTable().size();
    std::vector<std::pair<std::string, std::string>> rows = list->GetRows();
    ASSERT_EQ(rows.size(), tagCount);
    const auto upper = [](std::string text)
    {
        for (char& c : text)
            c = char(std::toupper(static_cast<unsigned char>(c)));
        return text;
    };
    for (size_t i = 1; i < rows.size(); ++i)
        EXPECT_LE(upper(rows[i - 1].first), upper(rows[i].first)) << i;
    EXPECT_NE(std::find(rows.begin(), rows.end(), std::make_pair(std::string("nucleus"), std::string("Good"))),
              rows.end());
    EXPECT_NE(std::find(rows.begin(), rows.end(), std::make_pair(std::string("dividing"), std::string("Bad"))),
              rows.end());
    size_t reviewed = 0;
    for (const auto& [name, status] : rows)
        reviewed += status != "Unreviewed";
    EXPECT_EQ(dynamic_cast<QV::GUILabel*>(list->GetGUIRoot()->GetElement("ProgressLabel"))->GetText(),
              "Progress Reviewed: " + std::to_string(reviewed) + " / " + std::to_string(tagCount));
    post("sort_type");
    list->OnTick(0.0f);
    rows = list->GetRows();
    for (size_t i = 1; i < rows.size(); ++i)
        EXPECT_LE(rows[i - 1].second, rows[i].second) << i;
    EXPECT_EQ(rows.front().second, "Bad");
    post("mesh_action", "no such mesh");
    EXPECT_EQ(set->GetReviewTag()->name, "dividing");
    post("mesh_action", "nucleus");
    EXPECT_EQ(set->GetReviewTag()->name, "nucleus");

    // Reopened and the review begun again: the grades and the markers are back.
    VoxelProject& again = ReopenWithMeshes();
    Action("begin_mesh_review");
    const std::map<std::string, std::shared_ptr<MeshTag>> tags = again.GetMeshManager()->GetTagTable();
    ASSERT_TRUE(tags.count("nucleus") && tags.count("dividing"));
    EXPECT_EQ(tags.at("nucleus")->grade, 1);
    EXPECT_EQ(tags.at("dividing")->grade, 2);
    const std::vector<MeshReviewPointManager::Marker> reread =
        again.GetMeshReviewPointManager()->GetMarkers(tags.at("nucleus"));
    ASSERT_EQ(reread.size(), kept.size());
    for (size_t i = 0; i < kept.size(); ++i)
    {
        EXPECT_LT(glm::distance(reread[i].position, kept[i].position), 1e-5f) << i;
        EXPECT_EQ(reread[i].color, kept[i].color) << i;
    }
}

TEST_F(MeshReviewToolGLTest, TheControllerScreenShowsTheActionAndTheColourOrTheEraser)
{
    VoxelProject& project = OpenWithCubes("ReviewScreen");
    TestSupport::ToolFrame frame(*m_kit, 200, 200);
    ReviewScreenLines lines;
    Scene().GetTabletScreen().SetLineObserver(&lines);
    struct Case
    {
        int stored;
        std::string colourLine;
    };
    const Case cases[] = {{0, "Color: <c#a0a010ff>Red</c>"},
                          {6, "Color: <c#a0a010ff>Violet</c>"},
                          {9, "Color: <c#a0a010ff>Orange</c>"},
                          {7, "<c#aa2222ff>ERASER MODE</c>"},
                          {-3, "Color: <c#a0a010ff>Error</c>"}};
    for (const Case& c : cases)
    {
        Scene().SetColorIndex(c.stored);
        Step();
        ASSERT_EQ(lines.lines.size(), 2u) << c.stored;
        EXPECT_EQ(lines.lines[0], "Action: <c#a0a010ff>Count</c>") << c.stored;
        EXPECT_EQ(lines.lines[1], c.colourLine) << c.stored;
    }
    // The eraser readout on the controller, seen from above the hand (in review mode: no hint in front of it).
    Action("begin_mesh_review");
    ASSERT_TRUE(project.GetMeshSetPtr()->IsReviewMode());
    Scene().SetColorIndex(7);
    m_kit->Controller(true).SetPose(glm::vec3(0.0f, 1.0f, 0.0f));
    Step();
    // The screen sits on the back of the controller's head.
    const TestSupport::Picture picture = frame.Draw(
        frame.LookAt(glm::vec3(0.0f, 1.02f, 0.16f), glm::vec3(0.0f, 0.994f, 0.02f), 40.0f), "mesh_review_readout",
        {0.1f, 0.12f, 0.15f, 1.0f});
    int red = 0;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
        {
            const auto* p = picture.At(x, y);
            red += p[0] > 110 && p[1] * 2 < p[0] && p[2] * 2 < p[0];
        }
    EXPECT_GT(red, 20) << "the dark red eraser notice on the screen";
    Scene().GetTabletScreen().SetLineObserver(nullptr);

    // "color_all_supervoxels" is saved at once.
    Action("color_all_supervoxels", "", true);
    EXPECT_TRUE(ConfigManager::GetBoolVariable("colorMeshesByLabel"));
    Action("color_all_supervoxels", "", false);
    EXPECT_FALSE(ConfigManager::GetBoolVariable("colorMeshesByLabel"));
}

} // namespace
