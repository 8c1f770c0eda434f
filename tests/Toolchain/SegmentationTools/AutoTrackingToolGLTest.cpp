// The auto-tracking tool end to end over a converted 4-D project (ten TIFF stacks with an anisotropic voxel
// size): the right controller's A button brings the tool into the hand, the trigger makes, drags, moves and
// (grip held) deletes boxes, the other hand is kept out while one holds a box, and the boxes a reopened
// project reads are those left. The page's delayed start is dropped when its project closed meanwhile. The
// tool's marks are drawn to <build>/tool-frames/auto_tracking_delete.png.

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <fstream>
#include <filesystem>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include "App/AppTestSupport.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/AutoTracker/AutoTracker.h"
#include "Annotations/LineageTrackingManager/LineageTrackingManager.h"
#include "GLTestSupport.h"
#include "SceneObjects/GeometryRenderer/UserGeometrySync.h"
#include "SceneObjects/InteractiveObject/InteractiveObject.h"
#include "Platform/HelperProcess.h"
#include "Platform/MessageBox.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Scene/Projects/SceneTestSupport.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILabel.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUISlider.h"
#include "Render/Scene/QVModelLoader.h"
#include "Render/Shader/QVShaderManager.h"
#include "Render/TextEngine/TextEngine.h"
#include "Support/CallJournal.h"
#include "Support/ConvertedTimeSeries.h"
#include "Support/LogCapture.h"
#include "Support/ScratchFolder.h"
#include "Support/RecordingSceneObjects.h"
#include "Support/RecordingTabletLines.h"
#include "Support/ShippedRendering.h"
#include "Support/ToolFramePicture.h"
#include "Support/ToolKitGLTest.h"
#include "Support/ToolTestKit.h"
#include "Framework/TaskManager/TaskManager.h"
#include "Toolchain/Components/AutoTrackingTool/AutoTrackingToolLogic.h"
#include "Toolchain/Components/AutoTrackingTool/AutoTrackingToolMenuHandler.h"
#include "Toolchain/Components/AutoTrackingTool/AutoTrackingToolScene.h"
#include "Toolchain/Tool.h"
#include "Interface/VirtualDisplay/VirtualDisplay.h"

namespace
{
using Button = QV::VR::IController::Button;

// Together with the voxel size below this gives a stack of 8 x 8 x 8 project units (16 * 0.5, 16 *
// 0.5, 4 * 2.0). The sides are equal although the voxel counts are not, so a mix-up of voxel and
// project coordinates shows up as a misplaced box.
const glm::ivec3 k_trackSeriesSize(16, 16, 4);
const glm::vec3 k_trackSeriesVoxel(0.5f, 0.5f, 2.0f);
constexpr int k_trackSeriesFrames = 10;
// Room units per project unit: the 8-unit stack is 0.08 wide in the room, and one project unit of
// hand travel is 0.01.
constexpr float k_trackRoomPerProject = 0.01f;

// Fixture for the tests that work the tool through simulated controllers. SetUp leaves a project
// open at its first frame with the tool active in both hands. The helpers aim, press and step
// frames in project coordinates, so test bodies need no room coordinates.
class AutoTrackingToolGLTest : public TestSupport::ToolKitGLTest
{
protected:
    static void SetUpTestSuite() { SetUpToolSuite("AutoTrackingToolGLTest"); }

    void SetUp() override
    {
        ToolKitGLTest::SetUp();
        // The base SetUp may skip or fail. Its return does not end this function, so going on
        // would use a kit that was never prepared.
        if (IsSkipped() || HasFatalFailure())
            return;
        TestSupport::RecordSceneObjects();
        // The settings and the hand-to-tool assignment are written before StartKit, so the kit
        // starts with them in place.
        ConfigManager::SetStringVariable("foveatedRendering", "Off");
        ConfigManager::SetBoolVariable("demoMode", false);
        UseHandTools({{"tool_1_primary", "AutoTrackingTool"}, {"tool_1_secondary", "AutoTrackingTool"}});
        StartKit();
        Core& core = m_kit->GetCore();
        LoadFonts();
        CoreTestAccess::InstallMenus(core);
        CoreTestAccess::InstallUserGeometrySync(core);
        CoreTestAccess::InstallVirtualDisplay(core, new VirtualDisplay());
        // The display has to be installed before it is fetched here to be given both pointers.
        core.GetVirtualDisplay()->SetControllers(m_kit->Pointer(true), m_kit->Pointer(false));
        // Virtual dispatch lets a derived fixture supply another volume. The series is kept in a
        // member because Open asks it for the project file.
        m_series = MakeSeries();
        ASSERT_TRUE(m_series->Converted()) << m_series->Error();
        m_kit->AssignControllers();
        Open();
        for (bool right : {true, false})
        {
            m_kit->Press(right, Button::AX);
            m_kit->Release(right, Button::AX);
            // Logic and Page dereference the active tool and its component, so both hands must
            // hold this tool before a test body runs.
            ASSERT_EQ(m_kit->GetActiveTool(right)->GetName(), "AutoTrackingTool");
        }
    }

    virtual std::unique_ptr<TestSupport::ConvertedTimeSeries> MakeSeries()
    {
        return std::make_unique<TestSupport::ConvertedTimeSeries>("Tracked", k_trackSeriesSize, k_trackSeriesFrames,
                                                                  k_trackSeriesVoxel);
    }
    void Open()
    {
        m_project = &m_kit->OpenProject(m_series->ProjectFile());
        m_project->LoadFirstFrame();
        Place();
    }
    // Closes the project and reads it again, so what a test sees afterwards comes from the store
    // and not from memory. m_project is replaced here; references to boxes or trackers taken
    // earlier must not be used after this call.
    void Reopen()
    {
        m_kit->CloseProject();
        m_project = &m_kit->ReopenProject();
        m_project->LoadFirstFrame();
        Place();
    }
    // Sets a plain scaling with no rotation or offset, so project point (1, 2, 3) lies at (0.01,
    // 0.02, 0.03) in the room. It runs after each open, which keeps the expected positions the
    // same for a reopened project.
    void Place()
    {
        ITransformation* placement = m_project->GetTransformation();
        placement->SetTransform(glm::scale(glm::mat4(1.0f), glm::vec3(k_trackRoomPerProject)));
        placement->SetCorrectionScale(glm::vec3(1.0f));
    }
    // Looked up through m_project on each call, so after Reopen it gives the tracker of the new
    // project.
    AutoTracker& Tracker() { return *m_project->GetAutoTracker(); }
    AutoTrackingToolLogic& Logic(bool right) { return *m_kit->GetActiveTool(right)->GetComponent<AutoTrackingToolLogic>(); }
    AutoTrackingToolMenuHandler& Page(bool right = true)
    {
        return *m_kit->GetActiveTool(right)->GetComponent<AutoTrackingToolMenuHandler>();
    }

    // Puts the hand where the tool's tip touches the project point. The tip lies 0.07 room units
    // ahead of the controller along negative z, so the controller is set back by that amount. The
    // offset is added after the transform because it is a room length, not a project length.
    void AimAt(bool right, const glm::vec3& projectPoint)
    {
        const glm::vec3 room = m_project->GetTransformation()->TransformPositionToWorldSpace(projectPoint);
        m_kit->Controller(right).SetPose(room + glm::vec3(0.0f, 0.0f, 0.07f));
    }
    // One application frame: the tools, then the project (and with it the tracker, which stores held boxes).
    void TrackFrame()
    {
        m_kit->Frame();
        m_project->Update(1.0f / 90.0f);
        // Waiting for the project file in each frame keeps a later Reopen or key scan from
        // depending on thread timing.
        m_project->GetProjectFile().Wait();
    }
    // Two frames are run because the project updates after the tools: only in the second frame do
    // the tools see what the project made of the new pose.
    void AimAndSettle(bool right, const glm::vec3& projectPoint)
    {
        AimAt(right, projectPoint);
        TrackFrame();
        TrackFrame();
    }
    // Runs no frame of its own, so a test can check the state that the press alone produced, such
    // as IsDraggingCorner.
    void Pull(bool right) { m_kit->Press(right, Button::Trigger); }
    // The frame after the release lets the tracker update with the hand already open, so callers
    // can read the resulting boxes at once.
    void Let(bool right)
    {
        m_kit->Release(right, Button::Trigger);
        TrackFrame();
    }
    // Half the side of the cube that a press on empty space makes, as 2.5 percent of the stack's
    // diagonal. For the 8 x 8 x 8 stack the diagonal is about 13.86, which gives about 0.346.
    float HalfExtent() const
    {
        const glm::vec3 stack = m_project->GetStackSize();
        return 0.025f * glm::length(stack);
    }
    // The box whose corner lies nearest to `point`.
    int BoxNear(const glm::vec3& point)
    {
        // Stays -1 when there are no boxes. The comparison is strict, so of two equally near boxes
        // the one met first is kept.
        int best = -1;
        float distance = 1e9f;
        for (const auto& [number, box] : Tracker().GetBoxes())
            for (const auto& corner : box.corners)
                if (glm::length(corner->m_position - point) < distance)
                {
                    distance = glm::length(corner->m_position - point);
                    best = number;
                }
        return best;
    }

    // Owned by the fixture, while m_project below is only a borrowed pointer that Open and Reopen
    // set.
    std::unique_ptr<TestSupport::ConvertedTimeSeries> m_series;
    VoxelProject* m_project = nullptr;
};

// Counts the places where the tag's characters occur, with no parsing of the text. The counts are
// therefore meant to be compared between two frames rather than read as exact numbers of shapes.
size_t TagCount(const std::string& text, const std::string& tag)
{
    size_t count = 0;
    for (size_t at = text.find(tag); at != std::string::npos; at = text.find(tag, at + 1))
        ++count;
    return count;
}

} // namespace

// One box is followed through its whole life, and each step starts from the state the last one
// left. The final check reads the project again, so it covers what was stored as well as what was
// held in memory.
TEST_F(AutoTrackingToolGLTest, BoxesMadeDraggedMovedAndDeletedByHandAreStoredAsLeft)
{
    const float e = HalfExtent();
    ASSERT_GT(e, 0.0f);
    // A press on empty space: a cube around the tip, not held.
    const glm::vec3 centre(0.0f, 0.0f, 0.0f);
    AimAndSettle(true, centre);
    Pull(true);
    Let(true);
    ASSERT_EQ(Tracker().GetBoxes().size(), 1u);
    const int first = Tracker().GetBoxes().begin()->first;
    {
        const AutoTracker::BoundingBox& box = Tracker().GetBoxes().at(first);
        // The box is compared by its distance from the expected corners with a small tolerance,
        // since the position has been through the room transform and back. With e about 0.346 the
        // cube runs from about -0.346 to 0.346 on each axis.
        EXPECT_LT(glm::length(box.min - (centre - glm::vec3(e))), 1e-4f);
        EXPECT_LT(glm::length(box.max - (centre + glm::vec3(e))), 1e-4f);
        EXPECT_EQ(box.frame, 0);
        EXPECT_FALSE(Logic(true).IsBusy());
    }

    // The far corner dragged outward: the pulse of the grab, the corner where the hand let go.
    const glm::vec3 corner = centre + glm::vec3(e);
    AimAndSettle(true, corner);
    // A handle is a pair of box number and corner index. Index 7 is the corner at the box's
    // maximum and index 0 the one at its minimum.
    EXPECT_EQ(Tracker().GetHoveredCorner(true), AutoTracker::HandlePair(first, 7));
    // Pulses from the approach are cleared, so the single pulse counted below belongs to the grab.
    m_kit->Controller(true).ClearPulses();
    Pull(true);
    EXPECT_TRUE(Logic(true).IsDraggingCorner());
    EXPECT_EQ(m_kit->Controller(true).GetPulses().size(), 1u);
    const glm::vec3 dragged = corner + glm::vec3(0.5f, 0.25f, 1.0f);
    AimAndSettle(true, dragged);
    Let(true);
    TrackFrame();
    EXPECT_LT(glm::length(Tracker().GetBoxes().at(first).max - dragged), 1e-4f);
    // The opposite corner must stay put: dragging resizes the box, whereas an edge handle shifts
    // it.
    EXPECT_LT(glm::length(Tracker().GetBoxes().at(first).min - (centre - glm::vec3(e))), 1e-4f);

    // An edge handle moves the whole box.
    const glm::vec3 edge = Tracker().GetBoxes().at(first).edges[0]->m_position;
    AimAndSettle(true, edge);
    EXPECT_EQ(Tracker().GetHoveredEdge(true).first, first);
    Pull(true);
    EXPECT_TRUE(Logic(true).IsMovingBox());
    const glm::vec3 shift(-1.0f, 0.5f, 0.0f);
    AimAndSettle(true, edge + shift);
    Let(true);
    TrackFrame();
    // Copied by value because the comparison at the end comes after Reopen, when a reference into
    // the old tracker's boxes would no longer be usable. The box now runs from about (-1.35, 0.15,
    // -0.35) to (-0.15, 1.10, 1.35).
    const AutoTracker::BoundingBox moved = Tracker().GetBoxes().at(first);
    EXPECT_LT(glm::length(moved.min - (centre - glm::vec3(e) + shift)), 1e-4f);
    EXPECT_LT(glm::length(moved.max - (dragged + shift)), 1e-4f);

    // A second box far away, then deleted with the grip held; a press on empty space in delete mode does
    // nothing.
    const glm::vec3 other(-3.0f, -3.0f, -2.0f);
    // This point is more than a unit away from the moved box on each axis, so no handle of that
    // box is in reach and the press makes a new one.
    AimAndSettle(true, other);
    Pull(true);
    Let(true);
    ASSERT_EQ(Tracker().GetBoxes().size(), 2u);
    const int second = BoxNear(other);
    ASSERT_NE(second, first);
    m_kit->Press(true, Button::Grip);
    EXPECT_TRUE(Logic(true).IsDeleteMode());
    // Far from both boxes. Without the grip the same press would make a box, so an unchanged count
    // shows that delete mode suppresses creation too.
    AimAndSettle(true, glm::vec3(3.0f, -3.0f, -3.0f));
    Pull(true);
    Let(true);
    EXPECT_EQ(Tracker().GetBoxes().size(), 2u) << "nothing under the pointer: nothing made, nothing deleted";
    AimAndSettle(true, Tracker().GetBoxes().at(second).corners[0]->m_position);
    Pull(true);
    Let(true);
    m_kit->Release(true, Button::Grip);
    EXPECT_FALSE(Logic(true).IsDeleteMode());
    ASSERT_EQ(Tracker().GetBoxes().size(), 1u);
    EXPECT_EQ(Tracker().GetBoxes().count(first), 1u);

    // What the store holds is what was left.
    Reopen();
    ASSERT_EQ(Tracker().GetBoxes().size(), 1u);
    const AutoTracker::BoundingBox& stored = Tracker().GetBoxes().begin()->second;
    EXPECT_LT(glm::length(stored.min - moved.min), 1e-4f);
    EXPECT_LT(glm::length(stored.max - moved.max), 1e-4f);
    EXPECT_EQ(stored.frame, 0);
}

// Covers the rules between the two hands: a held box locks out the other hand, hover is kept per
// hand, and the delete mark is drawn for this user only.
TEST_F(AutoTrackingToolGLTest, WhileOneHandHoldsABoxTheOtherNeitherGrabsNorCreatesAndItsCrossIsNotShared)
{
    const float e = HalfExtent();
    AimAndSettle(true, glm::vec3(0.0f));
    Pull(true);
    Let(true);
    ASSERT_EQ(Tracker().GetBoxes().size(), 1u);
    const int box = Tracker().GetBoxes().begin()->first;
    AimAndSettle(true, glm::vec3(e));
    Pull(true);
    ASSERT_TRUE(Logic(true).IsDraggingCorner());

    // The left hand over the opposite corner while the right drags: no hover, no grab, no new box.
    AimAndSettle(false, glm::vec3(-e));
    // A first value of -1 means that the hand hovers over no handle.
    EXPECT_EQ(Tracker().GetHoveredCorner(false).first, -1);
    Pull(false);
    m_kit->Release(false, Button::Trigger);
    TrackFrame();
    EXPECT_FALSE(Logic(false).IsBusy());
    EXPECT_EQ(Tracker().GetBoxes().size(), 1u);
    // The grip while dragging does not enter delete mode.
    m_kit->Press(true, Button::Grip);
    EXPECT_FALSE(Logic(true).IsDeleteMode());
    m_kit->Release(true, Button::Grip);
    Let(true);

    // Free again, the left hand grabs the opposite corner of the same box: the grab state is per hand.
    AimAndSettle(false, glm::vec3(-e));
    EXPECT_EQ(Tracker().GetHoveredCorner(false), AutoTracker::HandlePair(box, 0));
    // The right hand has not moved since its release at the maximum corner, so both hands hover
    // over the same box at different corners.
    EXPECT_EQ(Tracker().GetHoveredCorner(true), AutoTracker::HandlePair(box, 7));
    // Out of reach of every handle the hand's state is reset, so its next press makes a box.
    AimAndSettle(false, glm::vec3(-3.0f));
    EXPECT_EQ(Tracker().GetHoveredCorner(false).first, -1);
    EXPECT_EQ(Tracker().GetHoveredEdge(false).first, -1);

    // The delete cross goes only to this user's renderer; the tip sphere goes to the room too.
    const UserGeometrySync& shared = *m_kit->GetCore().GetUserGeometrySync();
    m_kit->Geometry().ClearCalls();
    // The shared text grows from frame to frame, so its length is noted first and the part added
    // by one frame is cut out. The plain frame gives the baseline for the frame in delete mode.
    const std::string before = shared.GetText();
    m_kit->Frame();
    const std::string plain = shared.GetText().substr(before.size());
    m_kit->Press(false, Button::Grip);
    ASSERT_TRUE(Logic(false).IsDeleteMode());
    m_kit->Geometry().ClearCalls();
    const std::string start = shared.GetText();
    m_kit->Frame();
    const std::string marked = shared.GetText().substr(start.size());
    size_t crossLines = 0;
    for (const auto& call : m_kit->Geometry().GetCalls())
        crossLines += call.name == "EndLines" ? 1 : 0;
    EXPECT_GE(crossLines, 3u) << "the cross is drawn locally";
    // The cross is drawn with lines, so any sharing of it would raise the line count above that of
    // the plain frame.
    EXPECT_EQ(TagCount(marked, "l:"), TagCount(plain, "l:")) << "no line of the cross is shared";
    EXPECT_EQ(TagCount(marked, "s:"), TagCount(plain, "s:"));
    // Without this lower bound the equality above would also hold if no sphere were shared at all.
    EXPECT_GE(TagCount(marked, "s:"), 1u);

    // The picture: the controller with the red cross and the tip sphere ahead of it.
    TestSupport::ToolFrame frame(*m_kit, 200, 200);
    // Moves the right controller out of the view, so the red pixels counted below come from the
    // left hand's marks.
    m_kit->Controller(true).SetPose({0.5f, -0.5f, 0.0f});
    const glm::vec3 tip = m_project->GetTransformation()->TransformPositionToWorldSpace(glm::vec3(-3.0f));
    m_kit->Geometry().ClearCalls();
    m_kit->Frame();
    // The left controller sits on the positive z side of its tip, so a camera on the negative z
    // side has the tip sphere in front and the controller with its cross behind it.
    const QV::Camera camera = frame.LookAt(tip + glm::vec3(0.02f, 0.02f, -0.05f), tip);
    const TestSupport::Picture picture = frame.Draw(camera, "auto_tracking_delete");
    int red = 0;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
        {
            const unsigned char* p = picture.At(x, y);
            red += (p[0] > 150 && p[1] < 80 && p[2] < 80) ? 1 : 0;
        }
    EXPECT_GT(red, 50) << "the cross and the sphere are red";
    m_kit->Release(false, Button::Grip);
}

TEST_F(AutoTrackingToolGLTest, TheDialStepsForwardWhenItsPositionGoesDownAndWraps)
{
    struct
    {
        int before, after, step;
    } const cases[] = {
        {0, 7, 1}, {7, 0, -1}, {3, 2, 1}, {2, 3, -1}, {5, 1, 1}, {1, 5, -1}, {4, 4, 0}, {6, 7, -1}, {1, 0, 1},
    };
    // The step is the shorter way round eight positions, taken as forward when the index falls.
    // From 0 to 7 is one position down across the wrap, giving 1. A half turn is equally far both
    // ways and follows the plain difference: 5 to 1 gives 1, 1 to 5 gives -1.
    for (const auto& c : cases)
        EXPECT_EQ(AutoTrackingToolScene::StepDirection(c.before, c.after), c.step) << c.before << " -> " << c.after;
}

TEST_F(AutoTrackingToolGLTest, TheDelayedStartRunsOnTheFrameThreadAndIsDroppedWhenItsProjectClosed)
{
    EXPECT_FALSE(Logic(true).IsUnavailable()) << "a time series has something to follow";
    QV::BasicEvents::GUIAction start;
    start.action = "start_tracker";
    // Searching backwards from position 0 can only match at the start, so this counts the journal
    // entries that begin with the name, whatever text follows it.
    const auto runs = []
    {
        const std::vector<std::string> entries = TestSupport::CallJournal::Get();
        return std::count_if(entries.begin(), entries.end(),
                             [](const std::string& entry) { return entry.rfind("AutoTracker::RunTracking", 0) == 0; });
    };
    TestSupport::CallJournal::Clear();
    // The kit's device draws two eyes: the start waits for the user to take the headset off.
    Page().OnGUIAction(start);
    // Must hold before the next line, because back() on an empty list is undefined.
    ASSERT_FALSE(m_kit->Notices().messages.empty());
    EXPECT_EQ(m_kit->Notices().messages.back(),
              "Auto Tracking will begin shortly, turning VR off.<n>Please remove the VR headset.");
    // The waiting is done by a task; finishing it only queues the start. Update on the calling
    // thread then carries it out, which is why the count changes only after the second call.
    TaskManager::GetInstance()->WaitAll();
    EXPECT_EQ(runs(), 0) << "the start is handed to the frame thread";
    TaskManager::GetInstance()->Update();
    EXPECT_EQ(runs(), 1);

    Page().OnGUIAction(start);
    // Closing between the request and its delivery is the case under test. The count stays at the
    // 1 of the first start.
    m_kit->CloseProject();
    TaskManager::GetInstance()->WaitAll();
    TaskManager::GetInstance()->Update();
    EXPECT_EQ(runs(), 1) << "the project asked for is gone: nothing starts";
}

TEST_F(AutoTrackingToolGLTest, ThePagesShowTheWeightInRangeAndDeleteBoxesOnlyOfTheProjectAsked)
{
    QV::GUILoader::GetInstance()->SetResourcePath("Menus/");
    const std::unique_ptr<QV::GUIElement> right = Page(true).BuildMenu();
    const std::unique_ptr<QV::GUIElement> left = Page(false).BuildMenu();
    ASSERT_TRUE(right && left);
    // The cast to a reference throws if the element is not a label, so a changed menu layout fails
    // the test instead of reading a wrong object.
    const auto shown = [](QV::GUIElement& root)
    {
        return dynamic_cast<const QV::GUILabel&>(*root.GetElement("lambda_tta_value")).GetText();
    };
    QV::BasicEvents::GUIAction weight;
    weight.action = "set_lambda_tta";
    // Not a number passes through ordinary range comparisons as false, so it needs its own
    // handling. The expected result is the weight 0.1.
    weight.value = std::nanf("");
    Page(true).OnGUIAction(weight);
    EXPECT_FLOAT_EQ(ConfigManager::GetFloatVariable("AutoTrackerLambdaTTA"), 0.1f);
    TrackFrame();
    EXPECT_EQ(shown(*right), "0.10");
    EXPECT_EQ(shown(*left), "0.10") << "a change on one page refreshes both";
    // Each flag is one hand's request for a redraw, and it is cleared once that page has been
    // refreshed.
    EXPECT_EQ(Tracker().GetMenuRefresh(), (std::array<bool, 2>{false, false}));

    ConfigManager::SetFloatVariable("AutoTrackerLambdaTTA", 1.7f);
    // The setting was changed behind the pages' backs, so the refresh must be asked for by hand.
    Tracker().SetMenuRefresh(true);
    TrackFrame();
    // A stored weight of 1.7 is limited to 1.0 for display only; showing a page must not rewrite
    // the user's setting.
    EXPECT_EQ(shown(*right), "1.00");
    EXPECT_FLOAT_EQ(dynamic_cast<const QV::GUISlider&>(*right->GetElement("lambda_tta_slider")).GetValue(), 1.0f);
    EXPECT_FLOAT_EQ(ConfigManager::GetFloatVariable("AutoTrackerLambdaTTA"), 1.7f) << "the stored value stays";

    // "Cancel" keeps the boxes, "Delete" removes them.
    AimAndSettle(true, glm::vec3(0.0f));
    Pull(true);
    Let(true);
    ASSERT_EQ(Tracker().GetBoxes().size(), 1u);
    QV::BasicEvents::GUIAction deletion;
    deletion.action = "delete_all_boxes";
    // A reference to the kit's own list, so prompts added later appear in it. The callbacks are
    // matched to the buttons by index: 0 is Cancel and 1 is Delete.
    auto& prompts = m_kit->Notices().prompts;
    Page(true).OnGUIAction(deletion);
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].title, "Delete Boxes?");
    EXPECT_EQ(prompts[0].message, "Are you sure you want to delete all Auto Track bounding boxes?");
    ASSERT_EQ(prompts[0].buttons[0], "Cancel");
    ASSERT_EQ(prompts[0].buttons[1], "Delete");
    prompts[0].callbacks[0]();
    EXPECT_EQ(Tracker().GetBoxes().size(), 1u);
    prompts[0].callbacks[1]();
    EXPECT_TRUE(Tracker().GetBoxes().empty());
    Reopen();
    EXPECT_TRUE(Tracker().GetBoxes().empty()) << "the deletion reached the store";

    // A prompt left open while its project closed deletes nothing of the next one.
    AimAndSettle(true, glm::vec3(0.0f));
    Pull(true);
    Let(true);
    Page(true).OnGUIAction(deletion);
    ASSERT_EQ(prompts.size(), 2u);
    Reopen();
    // The reopened project must hold a box of its own; otherwise the stale prompt would have
    // nothing to delete and the last check would prove nothing.
    ASSERT_EQ(Tracker().GetBoxes().size(), 1u);
    prompts[1].callbacks[1]();
    EXPECT_EQ(Tracker().GetBoxes().size(), 1u);
}

TEST_F(AutoTrackingToolGLTest, TurningTheDialClockwiseWalksForwardThroughEveryFrameAcrossTheWrapAndBack)
{
    AutoTrackingToolScene& scene = *m_kit->GetActiveTool(true)->GetComponent<AutoTrackingToolScene>();
    TestSupport::RecordingTabletLines lines;
    scene.GetTabletScreen().SetLineObserver(&lines);
    TestSupport::ScriptedController& controller = m_kit->Controller(true);
    // Circles the thumb from 12 o'clock in 3-degree steps until the dial's position changes once.
    const auto turnOnePosition = [&](float stepDegrees)
    {
        const int item = scene.GetDial().currentItem;
        controller.SetAxis(0, glm::vec2(0.0f, 0.8f));
        m_kit->Touch(true, Button::Touchpad);
        // The limit of 199 steps, about one and a half turns at 3 degrees, ends the loop if the
        // dial never reacts, and the frame check in the caller then fails.
        for (int step = 1; step < 200 && scene.GetDial().currentItem == item; ++step)
        {
            // Starts at 90 degrees, which is 12 o'clock, and subtracts the step, so positive steps
            // go clockwise and negative ones anticlockwise.
            const float a = glm::radians(90.0f - stepDegrees * float(step));
            controller.SetAxis(0, 0.8f * glm::vec2(std::cos(a), std::sin(a)));
            TrackFrame();
        }
        // The touch ends before the axis is centred, so the jump back to the middle is not read as
        // a turn.
        m_kit->Untouch(true, Button::Touchpad);
        controller.SetAxis(0, glm::vec2(0.0f));
        TrackFrame();
    };
    // Nine positions pass the dial's wrap (it has eight) whichever position it starts at.
    for (int frame = 1; frame < k_trackSeriesFrames; ++frame)
    {
        turnOnePosition(3.0f);
        ASSERT_EQ(m_project->GetCurrentFrameId(), frame) << "clockwise is forward";
    }
    ASSERT_FALSE(lines.LastTexts().empty());
    // Frames are counted from 0 in the project and from 1 on the tablet, so frame 9 reads as 10.
    EXPECT_EQ(lines.LastTexts()[0], "Frame: <c#a0a010ff>10</c>");
    turnOnePosition(3.0f);
    EXPECT_EQ(m_project->GetCurrentFrameId(), k_trackSeriesFrames - 1) << "nothing past the last frame";
    for (int frame = k_trackSeriesFrames - 2; frame >= 0; --frame)
    {
        turnOnePosition(-3.0f);
        ASSERT_EQ(m_project->GetCurrentFrameId(), frame) << "anticlockwise is back";
    }
}

namespace
{
// A bright blob on a dim, faintly patterned background, moving across the volume: 2 voxels a frame on x, 1 on y
// and a little on z, in the voxel-index coordinates of frame t.
const glm::ivec3 k_blobSeriesSize(32, 32, 8);
const glm::vec3 k_blobSeriesVoxel(1.0f, 1.0f, 2.0f);

// Gives (6, 10, 3.5) at frame 0 and (24, 19, 4.4) at frame 9, so the centre stays inside the 32 x
// 32 x 8 volume for all ten frames.
glm::vec3 BlobCentre(int t)
{
    return glm::vec3(6.0f + 2.0f * float(t), 10.0f + float(t), 3.5f + 0.1f * float(t));
}

uint8_t BlobValue(int x, int y, int z, int t)
{
    // Distances are scaled per axis. A width of 0.8 voxels on z is 1.6 units with the 2-unit voxel
    // depth, so the blob is nearly round in project space.
    const glm::vec3 d = (glm::vec3(float(x), float(y), float(z)) - BlobCentre(t)) / glm::vec3(1.5f, 1.5f, 0.8f);
    // The largest possible sum is 20 + 6 + 200 = 226, which fits a byte without wrapping.
    return uint8_t(20.0f + float((x * 3 + y * 5 + z) % 7) + 200.0f * std::exp(-0.5f * glm::dot(d, d)));
}

// The stand-in helper's behaviour for one test, undone when the test ends.
struct TrackerStandIn
{
    // The mode and arguments travel through environment variables because the helper is a separate
    // process that inherits them. They are set before the pass starts, and the object must live
    // until the pass has ended.
    explicit TrackerStandIn(const char* mode = "", const std::string& arguments = "")
    {
        Platform::SetPythonFolder(TS_TEST_DATA_DIR "/python");
        setenv("TS_TRACKER_STANDIN_MODE", mode, 1);
        setenv("TS_TRACKER_STANDIN_ARGUMENTS", arguments.c_str(), 1);
    }
    ~TrackerStandIn()
    {
        Platform::SetPythonFolder("");
        unsetenv("TS_TRACKER_STANDIN_MODE");
        unsetenv("TS_TRACKER_STANDIN_ARGUMENTS");
    }
};

// Runs the same tool over a volume with something to follow. The coordinate helpers convert
// between voxel indices, in which the blob is defined, and project space, in which boxes and track
// points live.
class AutoTrackingBlobGLTest : public AutoTrackingToolGLTest
{
protected:
    std::unique_ptr<TestSupport::ConvertedTimeSeries> MakeSeries() override
    {
        return std::make_unique<TestSupport::ConvertedTimeSeries>("Blob", k_blobSeriesSize, 10, k_blobSeriesVoxel,
                                                                  &BlobValue);
    }
    // Voxel-index coordinates to the project's object space and back.
    glm::vec3 ObjectPoint(const glm::vec3& voxel) const
    {
        // Voxel centres lie at half indices and the project's origin is the middle of the stack.
        // The blob's start (6, 10, 3.5) becomes (6.5, 10.5, 8) - (16, 16, 8) = (-9.5, -5.5, 0).
        return (voxel + 0.5f) * k_blobSeriesVoxel - m_project->GetStackSize() * 0.5f;
    }
    glm::vec3 VoxelPoint(const glm::vec3& object) const
    {
        return (object + m_project->GetStackSize() * 0.5f) / k_blobSeriesVoxel - 0.5f;
    }
    // Drags a corner of the only box from where it is to `to`, as a user does with the trigger.
    void DragCorner(const glm::vec3& from, const glm::vec3& to)
    {
        AimAndSettle(true, from);
        Pull(true);
        // A failed assertion leaves only this helper, not the test that called it. BoxTheBlob
        // therefore checks the final box itself.
        ASSERT_TRUE(Logic(true).IsDraggingCorner());
        AimAndSettle(true, to);
        Let(true);
        TrackFrame();
    }
    // A box drawn with the tool around the blob of frame 0, then widened by its corners to 8 x 8 x 8 units.
    void BoxTheBlob()
    {
        const glm::vec3 centre = ObjectPoint(BlobCentre(0));
        // The 32 x 32 x 16 stack has a diagonal of 48, so the cube first made reaches 1.2 units
        // from its centre and has to be widened to hold the blob.
        const float e = HalfExtent();
        AimAndSettle(true, centre);
        Pull(true);
        Let(true);
        ASSERT_EQ(Tracker().GetBoxes().size(), 1u);
        DragCorner(centre + glm::vec3(e), centre + glm::vec3(4.0f));
        // The first drag moved only the maximum corner, so the minimum corner is still where the
        // press put it.
        DragCorner(centre - glm::vec3(e), centre - glm::vec3(4.0f));
        const AutoTracker::BoundingBox& box = Tracker().GetBoxes().begin()->second;
        ASSERT_LT(glm::length(box.min - (centre - glm::vec3(4.0f))), 1e-3f);
        ASSERT_LT(glm::length(box.max - (centre + glm::vec3(4.0f))), 1e-3f);
    }
    // Starts the pass from the page as a user does, through its delayed start in the headset.
    void StartFromPage()
    {
        QV::BasicEvents::GUIAction start;
        start.action = "start_tracker";
        Page().OnGUIAction(start);
        TaskManager::GetInstance()->WaitAll();
        TaskManager::GetInstance()->Update();
    }
    // The project's tracks: per track, its points' positions by time point.
    std::vector<std::map<int32_t, glm::vec3>> Tracks() const
    {
        const LineageTrackingManager& lineage = *m_project->GetLineageTrackingManager();
        std::map<int64_t, std::map<int32_t, glm::vec3>> byTrack;
        for (const auto& [id, point] : lineage.GetGraph().points)
            byTrack[lineage.GetTrackFromPoint(id)][point.timepoint] = point.position;
        std::vector<std::map<int32_t, glm::vec3>> tracks;
        for (auto& entry : byTrack)
            tracks.push_back(std::move(entry.second));
        return tracks;
    }
};

// A file that cannot be opened yields empty text, so a helper that never ran shows up as missing
// arguments.
std::string StandInText(const std::filesystem::path& file)
{
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
} // namespace

TEST_F(AutoTrackingBlobGLTest, TheTrackFollowsTheBlobThroughEveryFrameAndSurvivesReopening)
{
    BoxTheBlob();
    const TestSupport::ScratchFolder scratch("ts-blob-arguments");
    const TrackerStandIn standIn("arguments", (scratch.Path() / "arguments").string());
    ConfigManager::SetFloatVariable("AutoTrackerLambdaTTA", 0.25f);
    StartFromPage();

    // What the helper was given: the box in voxels of its time point (x and y 8 voxels wide, z 4), every frame.
    const std::string arguments = StandInText(scratch.Path() / "arguments");
    // The lower corner in voxel edges rather than centres, hence the added half: (-13.5, -9.5, -4)
    // in project space becomes (2.5, 6.5, 2). Rounded down, the expected box starts at voxel 2, 6,
    // 2. The small addition before rounding keeps a z of 1.9999 from turning into 1.
    const glm::vec3 low = VoxelPoint(ObjectPoint(BlobCentre(0)) - glm::vec3(4.0f)) + 0.5f;
    const std::string box = "--box\n" + std::to_string(int(std::floor(low.x + 1e-3f))) + "\n" +
                            std::to_string(int(std::floor(low.y + 1e-3f))) + "\n" +
                            std::to_string(int(std::floor(low.z + 1e-3f))) + "\n";
    EXPECT_NE(arguments.find(box), std::string::npos) << arguments;
    // Each argument is on a line of its own, and the closing line break makes the whole value
    // match, so a size of 8 is not confused with 80.
    for (const char* expected : {"--size\n32\n32\n8\n", "--bytesPerSample\n1\n", "--firstFrame\n0\n--lastFrame\n9\n",
                                 "--voxelSize\n1.000000\n1.000000\n2.000000\n", "--channel\n0\n", "--lambda\n0.250000\n"})
        EXPECT_NE(arguments.find(expected), std::string::npos) << expected << " in\n" << arguments;

    const auto followed = [&](const char* when)
    {
        const std::vector<std::map<int32_t, glm::vec3>> tracks = Tracks();
        ASSERT_EQ(tracks.size(), 1u) << when;
        ASSERT_EQ(tracks[0].size(), 10u) << when << ": a point in every frame";
        for (const auto& [t, position] : tracks[0])
        {
            const glm::vec3 off = VoxelPoint(position) - BlobCentre(t);
            // The blob moves about 2.24 voxels per frame, so a track that lags one frame behind,
            // or stays at the box, exceeds this limit of one voxel.
            EXPECT_LT(glm::length(off), 1.0f) << when << ", frame " << t << ": " << off.x << " " << off.y << " " << off.z;
        }
    };
    followed("after the pass");
    EXPECT_EQ(Tracker().GetBoxes().size(), 1u) << "the box stays";
    EXPECT_TRUE(Tracker().GetBoxes().begin()->second.corners[0]->m_enabled) << "its handles are back";

    Reopen();
    // The same checks on the reopened project show that points, time points and their grouping
    // into one track were all stored.
    followed("after reopening");

    // The picture: the track at frame 5 (its trail back to the box's frame), seen from the front of the volume
    // with the hands out of the way.
    m_project->LoadFrame(5, false);
    TrackFrame();
    TestSupport::ToolFrame frame(*m_kit, 256, 256);
    frame.IncludeProjectGeometry(true);
    for (bool right : {true, false})
        m_kit->Controller(right).SetPose(glm::vec3(right ? 5.0f : -5.0f, 5.0f, 5.0f));
    m_kit->Frame();
    m_project->Update(1.0f / 90.0f);
    const glm::vec3 middle = m_project->GetTransformation()->TransformPositionToWorldSpace(glm::vec3(0.0f));
    // The volume is 0.16 deep in the room, so its front face is 0.08 from the middle and the
    // camera stands 0.37 in front of it.
    const QV::Camera camera = frame.LookAt(middle + glm::vec3(0.0f, 0.0f, 0.45f), middle);
    const TestSupport::Picture picture = frame.Draw(camera, "auto_tracking_blob_track");
    int red = 0;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
        {
            const unsigned char* p = picture.At(x, y);
            red += (p[0] > 150 && p[1] < 80 && p[2] < 80) ? 1 : 0;
        }
    EXPECT_GT(red, 20) << "the track is drawn in its colour";
}

// Goes through the ways a pass can go wrong. Each must give one message to the user, a more exact
// line in the log, and no lineage data in the store or in memory.
TEST_F(AutoTrackingBlobGLTest, AMissingOrFailingHelperSaysSoAndStoresNothing)
{
    BoxTheBlob();
    // One way to fail: the helper's mode, whether a helper can be found, a part of the expected
    // log text, and the full text of the message box.
    struct Case
    {
        const char* mode;
        bool installed;
        const char* console;
        const char* message;
    } const cases[] = {
        {"", false, "No tracking model is installed (", "No tracking model is installed.\n"},
        {"fail", true, "failed with status 3", "Tracking failed for 1 of the boxes; their tracks were not stored.\n"},
        {"garbage", true, "does not hold a time point", "Tracking failed for 1 of the boxes; their tracks were not stored.\n"},
        {"outside", true, "outside the volume", "Tracking failed for 1 of the boxes; their tracks were not stored.\n"},
        {"flood", true, "answered more than", "Tracking failed for 1 of the boxes; their tracks were not stored.\n"},
    };
    const ProjectIO::DBAccessor db = m_project->GetProjectFile().GetDBAccessor();
    // Lists the stored keys under the current experiment's lineage prefix. Reading the store
    // directly also catches data that was written but not loaded into the graph.
    const auto lineageKeys = [&db]
    {
        std::vector<std::string> keys;
        for (ProjectIO::DBAccessor::PrefixIterator it(db, db.GetCurrentExperiment() + "::lineageTracking"); it.Valid();
             it.Next())
            keys.push_back(it.GetKey());
        return keys;
    };
    for (const Case& c : cases)
    {
        const TestSupport::ScratchFolder empty("ts-no-tracker");
        const TrackerStandIn standIn(c.mode);
        if (!c.installed)
            Platform::SetPythonFolder(empty.Path().string());
        const auto presenter = std::make_shared<Platform::ScriptedMessageBoxPresenter>();
        const auto previous = Platform::SetMessageBoxPresenter(presenter);
        TestSupport::LogCapture log;
        StartFromPage();
        // The former presenter is put back before the checks, so a failed assertion cannot leave
        // the scripted one in place for later tests.
        Platform::SetMessageBoxPresenter(previous);
        EXPECT_NE(log.Text().find(c.console), std::string::npos) << c.mode << ":\n" << log.Text();
        // Exactly one message is expected, and the assertion also protects the access to element 0
        // below.
        ASSERT_EQ(presenter->GetShown().size(), 1u) << c.mode;
        EXPECT_EQ(presenter->GetShown()[0].text, c.message) << c.mode;
        EXPECT_TRUE(lineageKeys().empty()) << c.mode << ": nothing stored";
        EXPECT_TRUE(Tracks().empty()) << c.mode;
    }
    Reopen();
    EXPECT_TRUE(Tracks().empty());
    EXPECT_EQ(Tracker().GetBoxes().size(), 1u) << "the box is as it was";
}
