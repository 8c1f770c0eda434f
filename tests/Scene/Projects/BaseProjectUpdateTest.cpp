// The base project with a Core: its managers, the per-frame update, the background geometry task and the
// placement operations, driven against the stand-ins and the call journal.

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/CountingPointManager/CountingPointManager.h"
#include "Annotations/DecoratorToolManager/DecoratorToolManager.h"
#include "Annotations/LandmarkManager/LandmarkManager.h"
#include "Annotations/LineageTrackingManager/LineageTrackingManager.h"
#include "Annotations/MeasuringToolManager/MeasuringToolManager.h"
#include "Meshes/MeshManager/MeshManager.h"
#include "Annotations/ROIManager/ROIManager.h"
#include "Support/CallJournal.h"
#include "Support/PoolBlocker.h"
#include "Support/RecordingDeviceChoice.h"
#include "SceneObjects/ProjectLeaves/UserCoordinateFrameTransformation.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/GUI/GUILoader.h"
#include "SceneTestSupport.h"
#include "Framework/TaskManager/TaskManager.h"

namespace
{

// Records the placement calls the project makes, and otherwise places as every project does, except that it
// takes an intermediate transform given whole (as the room's chair placement needs).
class RecordingTransformation : public UserCoordinateFrameTransformation
{
public:
    // Notes the call, then splits the matrix into the two parts the base class stores. Any scale
    // in the upper 3x3 stays inside the rotation part, since only the translation column is
    // replaced.
    void SetIntermediateTransform(const glm::mat4& transform) override
    {
        calls.push_back("SetIntermediateTransform");
        intermediate = transform;
        SetIntermediateTranslation(glm::vec3(transform[3]));
        glm::mat4 rotation = transform;
        rotation[3] = glm::vec4(0, 0, 0, 1);
        SetIntermediateRotation(rotation);
    }
    void ResetPositionInRoom(bool spatialDisplay) override
    {
        // The base version still runs, so the resulting translation can be compared with that of a
        // plain transformation that was reset the same way.
        calls.push_back(spatialDisplay ? "ResetPositionInRoom(true)" : "ResetPositionInRoom(false)");
        UserCoordinateFrameTransformation::ResetPositionInRoom(spatialDisplay);
    }

    std::vector<std::string> calls;
    // Starts as the zero matrix, so that an identity found here later proves that the project
    // passed one in.
    glm::mat4 intermediate{0.0f};
};

// A project whose transformation is its own recording member, with protected state opened for the
// tests. The placement member is destroyed before the VoxelProject part, so the base destructors
// must not reach through m_transformation.
class TestProject : public VoxelProject
{
public:
    explicit TestProject(Core* core, bool attached = false) : VoxelProject(core, attached)
    {
        m_transformation = &placement;
    }

    // A and B name fixed objects, while front and back are roles that change hands at each swap.
    // Tests compare the two to see which renderer is shown and which is being filled.
    TestSupport::RecordingGeometryRenderer* RendererA() const { return TestSupport::Recorded(m_geometryRendererA.get()); }
    TestSupport::RecordingGeometryRenderer* RendererB() const { return TestSupport::Recorded(m_geometryRendererB.get()); }
    // Shared ownership lets a test keep the renderer, and likewise the ready flag below, after the
    // project itself has been destroyed.
    std::shared_ptr<IGeometryRenderer> Back() const { return m_grBack; }
    std::shared_ptr<std::atomic<bool>> ReadyFlag() const { return m_backReady; }
    void SetSWCAlpha(float alpha) { m_swcAlpha = alpha; }
    void SetFadeTimerMs(int32_t ms) { m_fadeTimerMs = ms; }

    RecordingTransformation placement;
};

// Reduces calls to their names, so that a whole sequence can be compared in one expectation and
// arguments are checked separately where they matter.
std::vector<std::string> Names(const std::vector<TestSupport::RecordingGeometryRenderer::Call>& calls)
{
    std::vector<std::string> names;
    for (const auto& call : calls)
        names.push_back(call.name);
    return names;
}

size_t Count(const std::vector<std::string>& entries, const std::string& entry)
{
    return size_t(std::count(entries.begin(), entries.end(), entry));
}

// The journal entries the frame thread writes, in order; the background task's entries are left out.
std::vector<std::string> FrameEntries()
{
    std::vector<std::string> entries;
    // Whole names are compared, so the UpdateSynchronous entries of the same two managers, which
    // the frame thread writes, are kept. The dropped ones may land anywhere between the others,
    // which would make an order check depend on timing.
    for (const std::string& entry : TestSupport::CallJournal::Get())
        if (entry != "SWCManager::Update" && entry != "PDBManager::Update")
            entries.push_back(entry);
    return entries;
}

using TestSupport::PoolBlocker;

// Gives each test a fresh core, known configuration values and an empty journal. The
// configuration, the journal and the task pool are reached through statics and outlive a single
// test, so they are set or drained around each one.
class BaseProjectUpdateTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        AppTest::UsePrivateHome("BaseProjectUpdateTest");
        // The frustum lines take their colour from this variable. It is opaque here, so the alpha
        // seen in a test comes from the fade alone.
        const char colours[] = R"(<ColorVariables><Color name="AccentSolid" value="3A9BDCFF"/></ColorVariables>)";
        // One less than the array size, to leave out the terminating zero of the literal.
        QV::GUILoader::GetInstance()->ParseColorVariables(colours, sizeof(colours) - 1);
    }
    void SetUp() override
    {
        ConfigManager::SetBoolVariable("showBoundingBox", true);
        ConfigManager::SetIntVariable("skyboxID", 0);
        // The core member is built before SetUp runs, so this also drops whatever its construction
        // wrote.
        TestSupport::CallJournal::Clear();
    }
    void TearDown() override
    {
        // Runs before the fixture's core is destroyed, so tasks still queued by the test finish
        // while that core exists.
        TaskManager::GetInstance()->WaitAll();
    }

    // One update with the pool drained afterwards, so that the background task has run.
    static void UpdateAndWait(BaseProject& project, float seconds)
    {
        project.Update(seconds);
        TaskManager::GetInstance()->WaitAll();
    }

    // The boxes the renderer holds: those queued since it was last cleared.
    static std::vector<TestSupport::RecordingGeometryRenderer::Call> WireBoxes(IGeometryRenderer* renderer)
    {
        // Any Clear empties the list, whichever flag it carries, so a box drawn in an earlier
        // frame is not counted again.
        std::vector<TestSupport::RecordingGeometryRenderer::Call> boxes;
        for (const auto& call : TestSupport::Recorded(renderer)->GetCalls())
            if (call.name == "Clear")
                boxes.clear();
            else if (call.name == "DrawWireBox")
                boxes.push_back(call);
        return boxes;
    }

    SceneTest::SceneCore m_core;
};

// [SECTION] Construction and destruction

TEST_F(BaseProjectUpdateTest, ManagersAreBuiltInTableOrderWithTheirFollowUpCalls)
{
    // Built as attached, so that the flag can be seen arriving at the ROI and landmark managers
    // below.
    TestProject project(m_core.Get(), true);
    // Compared as one list, so both the construction order and the place of the follow-up calls
    // are fixed: a manager that receives the core gets it directly after its own constructor,
    // before the next manager is built. Adding or moving a manager means changing this list.
    const std::vector<std::string> expected = {
        "SWCManager::SWCManager",
        "PointTraceManager::PointTraceManager",
        "CountingPointManager::CountingPointManager",
        "CountingPointManager::InjectCore",
        "MeshReviewPointManager::MeshReviewPointManager",
        "CountProofreader::CountProofreader",
        "CutPlaneManager::CutPlaneManager",
        "ROIManager::ROIManager",
        "RayCaster::RayCaster",
        "MeasuringToolManager::MeasuringToolManager",
        "MeasuringToolManager::InjectCore",
        "DecoratorToolManager::DecoratorToolManager",
        "DecoratorToolManager::InjectCore",
        "MeshManager::MeshManager",
        "MeshManager::SetCore",
        "HeadSlabManager::HeadSlabManager",
        "LineageTrackingManager::LineageTrackingManager",
        "LineageTrackingManager::InjectCore",
        "LabelManager::LabelManager",
        "DVIDGrabber::DVIDGrabber",
        "PDBManager::PDBManager",
        "DrawingManager::DrawingManager",
        "LandmarkManager::LandmarkManager",
    };
    EXPECT_EQ(TestSupport::CallJournal::Get(), expected);

    // The cast matters for the comparison, because the managers hold the core through its
    // ManagerServices interface. The five checked here are those with an InjectCore or SetCore
    // entry above.
    EXPECT_EQ(project.GetCountingPointManager()->GetServices(), static_cast<ManagerServices*>(m_core.Get()));
    EXPECT_EQ(project.GetMeasuringToolManager()->GetServices(), static_cast<ManagerServices*>(m_core.Get()));
    EXPECT_EQ(project.GetDecoratorToolManager()->GetServices(), static_cast<ManagerServices*>(m_core.Get()));
    EXPECT_EQ(project.GetMeshManager()->GetServices(), static_cast<ManagerServices*>(m_core.Get()));
    EXPECT_EQ(project.GetLineageTrackingManager()->GetServices(), static_cast<ManagerServices*>(m_core.Get()));
    EXPECT_TRUE(project.GetROIManager()->GetIsAttached());
    EXPECT_TRUE(project.GetLandmarkManager()->GetIsAttached());
    // The managers share no type in this list, so they are compared as untyped pointers. These are
    // the ones with nothing more to check than that they exist.
    for (const void* manager :
         {(const void*)project.GetPointTraceManager(), (const void*)project.GetSWCManager(),
          (const void*)project.GetPDBManager(), (const void*)project.GetMeshReviewPointManager(),
          (const void*)project.GetCountProofreader(), (const void*)project.GetCutPlaneManager(),
          (const void*)project.GetRayCaster(), (const void*)project.GetSlabManager(),
          (const void*)project.GetDVIDGrabber(), (const void*)project.GetLabelManager(),
          (const void*)project.GetDrawingManager()})
        EXPECT_NE(manager, nullptr);

    // Renderer B is drawn first, A is filled first; each has its shaders.
    EXPECT_EQ(project.GetGrFront(), project.RendererB());
    EXPECT_EQ(project.Back().get(), project.RendererA());
    EXPECT_EQ(Names(project.RendererA()->GetCalls()), std::vector<std::string>{"InitShaders"});
    EXPECT_EQ(Names(project.RendererB()->GetCalls()), std::vector<std::string>{"InitShaders"});
}

TEST_F(BaseProjectUpdateTest, DestructionResetsTheUserKeyFramesOnce)
{
    {
        TestProject project(m_core.Get());
        // Cleared inside the scope, after construction, so that only what the destructor writes is
        // left to compare.
        TestSupport::CallJournal::Clear();
    }
    EXPECT_EQ(TestSupport::CallJournal::Get(), std::vector<std::string>{"KeyFrameManager::ResetUserKeyFrames"});
    {
        // Without a Core there are no key frames to reach, so destruction must leave the journal
        // empty.
        VoxelProject bare;
        TestSupport::CallJournal::Clear();
    }
    EXPECT_TRUE(TestSupport::CallJournal::Get().empty());
}

// [SECTION] The steps of Update

TEST_F(BaseProjectUpdateTest, UpdateDrivesTheManagersInOrderAndProofreadsOnlyInCountingState1)
{
    const std::vector<std::string> managers = {
        "ROIManager::Update",
        "PointTraceManager::Update",
        "CountingPointManager::Update",
        "MeshReviewPointManager::Update",
        "MeasuringToolManager::Update",
        "DecoratorToolManager::Update",
        "LineageTrackingManager::Update",
        "LabelManager::Update",
        "RayCaster::Update",
        "DrawingManager::Update",
        "LandmarkManager::Update",
        "PDBManager::UpdateSynchronous",
        "SWCManager::UpdateSynchronous",
    };
    // The data grabber and the meshes come before all other managers, and the two synchronous
    // steps close the base project's part of the frame.
    std::vector<std::string> expected = {"DVIDGrabber::Update", "MeshManager::Update"};
    expected.insert(expected.end(), managers.begin(), managers.end());
    // The test project is a volume project: its own steps follow the base project's, the slab among them.
    expected.push_back("HeadSlabManager::Update");

    TestProject project(m_core.Get());
    // State 1 comes last, after a value on either side of it, so a test for "non-zero" or "at most
    // 1" in the project would fail here.
    for (int state : {0, 2, 1})
    {
        SCOPED_TRACE(state);
        project.GetCountingPointManager()->SetState(state);
        TestSupport::CallJournal::Clear();
        UpdateAndWait(project, 0.01f);
        std::vector<std::string> order = expected;
        // Five entries come before the insertion point (grabber, meshes, ROI, point traces,
        // counting points), so the proofreader runs right after the counting points that decide
        // the state and before the review points.
        if (state == 1)
            order.insert(order.begin() + 5, "CountProofreader::Update");
        EXPECT_EQ(FrameEntries(), order);
    }
}

TEST_F(BaseProjectUpdateTest, AutomaticRotationTurnsAboutWorldAxesAroundTheTranslation)
{
    TestProject project(m_core.Get());
    const glm::vec3 translation(0.3f, -0.2f, 1.1f);
    const glm::mat4 start =
        glm::translate(glm::mat4(1.0f), translation) * glm::rotate(glm::mat4(1.0f), 0.4f, glm::vec3(1, 0, 0)) *
        glm::scale(glm::mat4(1.0f), glm::vec3(0.5f));
    // Builds a turn about one axis through the origin, from an angle in radians.
    const auto about = [](float angle, glm::vec3 axis) { return glm::rotate(glm::mat4(1.0f), angle, axis); };
    // Drops the translation column, so a turn can be applied to rotation and scale alone. Turning
    // the full matrix would swing the project around the world origin instead of about its own
    // position.
    const auto untranslated = [](glm::mat4 m) {
        m[3] = glm::vec4(0, 0, 0, 1);
        return m;
    };

    project.placement.SetTransform(start);
    project.SetRotateY(true);
    UpdateAndWait(project, 0.1f);
    // The speed is half a radian per second in the negative direction: 0.1 s gives -0.05 here, and
    // 0.2 s gives -0.1 further down. The turn stands to the left of the old rotation, which makes
    // the axis a world axis and not one of the project's own.
    glm::mat4 expected = glm::translate(glm::mat4(1.0f), translation) * about(-0.05f, {0, 1, 0}) * untranslated(start);
    const glm::mat4 turned = project.placement.GetTransform();
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            EXPECT_NEAR(turned[c][r], expected[c][r], 1e-5f) << c << "," << r;
    // Compared exactly, unlike the other entries: the translation must be carried over unchanged,
    // or small errors would add up to a drift over many frames.
    EXPECT_EQ(glm::vec3(turned[3]), translation);
    EXPECT_TRUE(project.GetIsTransformationDirty());

    // X, then Y, then Z, each on the matrix the one before set.
    project.placement.SetTransform(start);
    // Y is still on from the first part, so all three axes are active from here.
    project.SetRotateX(true);
    project.SetRotateZ(true);
    UpdateAndWait(project, 0.2f);
    // The order of the loop matters, since turns about different axes do not commute.
    expected = start;
    for (glm::vec3 axis : {glm::vec3(1, 0, 0), glm::vec3(0, 1, 0), glm::vec3(0, 0, 1)})
        expected = glm::translate(glm::mat4(1.0f), translation) * about(-0.1f, axis) * untranslated(expected);
    const glm::mat4 all = project.placement.GetTransform();
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            EXPECT_NEAR(all[c][r], expected[c][r], 1e-5f) << c << "," << r;
}

TEST_F(BaseProjectUpdateTest, BoundingBoxFadesOverFiveSeconds)
{
    TestProject project(m_core.Get());
    project.FadeBoundingBox();
    // Half of the five seconds leaves half of the opacity: 255 * (1 - 2500 / 5000) = 127.5, cut to
    // 127. The fade starts from 255 and not from the alpha of 100 in the box colour.
    UpdateAndWait(project, 2.5f);
    EXPECT_EQ(project.GetFadeTimerMs(), 2500);
    auto boxes = WireBoxes(project.GetGrFront());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].colour, glm::ivec4(76, 157, 189, 127));

    // Past 5000 ms: drawn once more with alpha 0, then hidden.
    UpdateAndWait(project, 2.6f);
    // The timer stands at 2500 + 2600 = 5100 ms. The alpha stops at 0 and does not go negative,
    // and the flags are cleared only after this last drawing.
    boxes = WireBoxes(project.GetGrFront());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].colour.a, 0);
    EXPECT_FALSE(project.GetBoundingBoxEnabled());
    EXPECT_FALSE(project.GetBoundingBoxFading());
    // One more frame is needed to see the box gone. Both renderers are checked because they take
    // turns being shown, and a box left in either would reappear after a swap.
    UpdateAndWait(project, 0.1f);
    EXPECT_TRUE(WireBoxes(project.GetGrFront()).empty());
    EXPECT_TRUE(WireBoxes(project.Back().get()).empty());
}

TEST_F(BaseProjectUpdateTest, EnablingDuringAFadeKeepsTheBoxWithItsColour)
{
    TestProject project(m_core.Get());
    project.FadeBoundingBox();
    UpdateAndWait(project, 1.0f);
    project.SetBoundingBoxEnabled(false);
    EXPECT_TRUE(project.GetBoundingBoxFading());
    project.SetBoundingBoxEnabled(true, glm::ivec4(10, 20, 30, 40));
    // The timer passes 5000 ms here, but enabling has ended the fade, so the box stays and is
    // drawn with the alpha of 40 it was given.
    UpdateAndWait(project, 6.0f);
    const auto boxes = WireBoxes(project.GetGrFront());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].colour, glm::ivec4(10, 20, 30, 40));
    EXPECT_TRUE(project.GetBoundingBoxEnabled());
}

// The first four rows each switch on one reason not to draw, and the last row is the control that
// shows the set-up draws at all. A fresh project per row starts its timer at zero.
TEST_F(BaseProjectUpdateTest, NoBoxWhileCapturingPreviewingSwitchedOffOrOnTheSpatialDisplay)
{
    const struct
    {
        const char* name;
        bool capturing, previewing, showBox;
        int device;
    } cases[] = {
        {"capturing", true, false, true, 0},
        {"previewing", false, true, true, 0},
        {"showBoundingBox off", false, false, false, 0},
        {"spatial-reality display", false, false, true, 5},
        {"drawn", false, false, true, 3},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_core.KeyFrames()->SetIsCapturing(c.capturing);
        m_core.KeyFrames()->SetIsCapturingPreview(c.previewing);
        ConfigManager::SetBoolVariable("showBoundingBox", c.showBox);
        m_core.Choice().state = c.device;
        TestProject project(m_core.Get());
        project.FadeBoundingBox();
        UpdateAndWait(project, 1.0f);
        // The timer reaches 1000 + 5000 = 6000 ms, past the end of the fade. In the drawn row this
        // is the frame that still draws one box, with alpha 0, and then ends the fade.
        UpdateAndWait(project, 5.0f);
        EXPECT_EQ(project.GetFadeTimerMs(), 6000);
        const bool drawn = std::string(c.name) == "drawn";
        EXPECT_EQ(WireBoxes(project.GetGrFront()).size(), drawn ? 1u : 0u);
        // The fade only ends where the box is drawn; the timer runs on regardless.
        EXPECT_EQ(project.GetBoundingBoxFading(), !drawn);
    }
    m_core.KeyFrames()->SetIsCapturing(false);
    m_core.KeyFrames()->SetIsCapturingPreview(false);
}

TEST_F(BaseProjectUpdateTest, FrustumDrawsTheNearRectangleAndFourEdgesThenHides)
{
    TestProject project(m_core.Get());
    const glm::vec3 position(0.5f, 1.0f, 1.5f);
    const glm::mat4 turn = glm::rotate(glm::mat4(1.0f), 0.7f, glm::vec3(0, 0, 1));
    project.SetFrustum(position, turn);
    // The frustum and the box share one fade timer, and this sets it to zero. The disable that
    // follows is ignored because a fade is running.
    project.FadeBoundingBox();
    project.SetBoundingBoxEnabled(false);
    // The lines go to the core's renderer, whereas the box goes to the project's front renderer,
    // so the fading box does not show up among these calls.
    m_core.Renderer()->ClearCalls();
    // A step of zero seconds keeps the timer at 0, so the first frame shows the full opacity.
    UpdateAndWait(project, 0.0f);

    const auto& calls = m_core.Renderer()->GetCalls();
    // Five vertices close the near rectangle by repeating its first corner, then four separate
    // lines of two vertices follow. That makes 6 + 4 * 3 = 18 entries.
    const std::vector<std::string> shape = {"AddVertex", "AddVertex", "AddVertex", "AddVertex", "AddVertex",
                                            "EndLines",  "AddVertex", "AddVertex", "EndLines",  "AddVertex",
                                            "AddVertex", "EndLines",  "AddVertex", "AddVertex", "EndLines",
                                            "AddVertex", "AddVertex", "EndLines"};
    ASSERT_EQ(Names(calls), shape);
    const glm::mat4 frame = glm::translate(glm::mat4(1.0f), position) * turn;
    // Follows one corner from the unit cube to the world. The stored projection is already the
    // inverse, so it leads back from clip space; the division by w must come before the frustum's
    // own placement is applied.
    const auto corner = [&](int i) {
        const glm::vec4 p = project.GetProjection() * glm::vec4(project.GetFrustumCorners()[i], 1.0f);
        return glm::vec3(frame * glm::vec4(glm::vec3(p) / p.w, 1.0f));
    };
    // Corner numbers by call, with -1 for an EndLines. The near loop runs 0, 1, 3, 2 because 0, 1,
    // 2, 3 would cross the rectangle diagonally. Each edge joins corners that differ by 4, which
    // is the step from z = -1 to z = 1.
    const int order[] = {0, 1, 3, 2, 0, -1, 0, 4, -1, 1, 5, -1, 3, 7, -1, 2, 6, -1};
    for (size_t i = 0; i < calls.size(); ++i)
    {
        if (order[i] < 0)
            continue;
        SCOPED_TRACE(i);
        EXPECT_NEAR(glm::distance(calls[i].a, corner(order[i])), 0.0f, 1e-4f);
        EXPECT_FLOAT_EQ(calls[i].value, 0.001f);
        // "AccentSolid" 3A9BDC, opaque at the start of the fade.
        EXPECT_EQ(calls[i].colour, glm::ivec4(0x3A, 0x9B, 0xDC, 255));
    }
    // The near rectangle lies 0.15 in front of the frustum's origin, along its -z.
    EXPECT_NEAR(glm::dot(corner(0) - position, glm::vec3(turn * glm::vec4(0, 0, -1, 0))), 0.15f, 1e-4f);
    EXPECT_TRUE(project.GetShowFrustum());

    // Set after 5000 ms of the shared timer: drawn once with alpha 0, then hidden.
    UpdateAndWait(project, 5.1f);
    EXPECT_FALSE(project.GetShowFrustum());
    // Setting a frustum shows it again but does not restart the timer, which still stands at 5100
    // ms. Starting a new fade is what resets it.
    project.SetFrustum(position, turn);
    m_core.Renderer()->ClearCalls();
    UpdateAndWait(project, 0.0f);
    // The whole shape is still submitted in the frame that hides it; only its alpha is 0.
    ASSERT_EQ(m_core.Renderer()->GetCalls().size(), shape.size());
    EXPECT_EQ(m_core.Renderer()->GetCalls()[0].colour.a, 0);
    EXPECT_FALSE(project.GetShowFrustum());
    m_core.Renderer()->ClearCalls();
    UpdateAndWait(project, 0.0f);
    EXPECT_TRUE(m_core.Renderer()->GetCalls().empty());
}

TEST_F(BaseProjectUpdateTest, FadeTimerSaturatesInsteadOfOverflowing)
{
    TestProject project(m_core.Get());
    // Adding 1000 ms here would pass the largest int32_t by 500, and signed overflow is undefined
    // in C++. The timer keeps running after a fade has ended, so a long session moves towards this
    // limit.
    project.SetFadeTimerMs(std::numeric_limits<int32_t>::max() - 500);
    UpdateAndWait(project, 1.0f);
    EXPECT_EQ(project.GetFadeTimerMs(), std::numeric_limits<int32_t>::max());
    // Repeated at the limit itself, where no room is left for any step.
    UpdateAndWait(project, 1.0f);
    EXPECT_EQ(project.GetFadeTimerMs(), std::numeric_limits<int32_t>::max());
}

TEST_F(BaseProjectUpdateTest, MirrorModeFromTheWorldStateMovesTheProjectOnce)
{
    TestProject project(m_core.Get());
    // A frame without a change of mode must leave the project clean, or the dirty flag further
    // down would prove nothing.
    UpdateAndWait(project, 0.0f);
    EXPECT_FALSE(project.GetIsTransformationDirty());
    m_core.Client()->UpdateIsMirrorModeEnabled(true);
    UpdateAndWait(project, 0.0f);
    EXPECT_TRUE(project.placement.GetUseIntermediateTransform());
    EXPECT_TRUE(project.GetIsTransformationDirty());
    // Lowered by hand, so that the next update could raise it only by moving the project again.
    // With the mode unchanged, it must not.
    project.SetIsTransformationDirty(false);
    UpdateAndWait(project, 0.0f);
    EXPECT_FALSE(project.GetIsTransformationDirty());
}

// [SECTION] The background geometry task

TEST_F(BaseProjectUpdateTest, FirstUpdateSwapsAndEachTaskFillsTheBackRenderer)
{
    TestProject project(m_core.Get());
    project.SetSWCAlpha(0.5f);
    // Deliberately not waited for: the swap has to be visible as soon as Update returns, before
    // the task is known to have finished.
    project.Update(0.1f);
    // Swapped at once: A is shown, B is being filled.
    EXPECT_EQ(project.GetGrFront(), project.RendererA());
    EXPECT_EQ(project.Back().get(), project.RendererB());
    TaskManager::GetInstance()->WaitAll();
    EXPECT_TRUE(project.GetBackReady());
    // Both renderers get the alpha, 0.5 squared, on the frame thread. The one being filled has it
    // before its task clears it, hence the order of names below.
    for (TestSupport::RecordingGeometryRenderer* renderer : {project.RendererA(), project.RendererB()})
    {
        const auto calls = renderer->GetCalls();
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ(calls[1].name, "SetSWCAlpha");
        EXPECT_FLOAT_EQ(calls[1].value, 0.25f);
    }
    // The task cleared B entirely before the skeletons and molecules were built into it.
    const auto filled = Names(project.RendererB()->GetCalls());
    EXPECT_EQ(filled, (std::vector<std::string>{"InitShaders", "SetSWCAlpha", "Clear"}));
    // The flag of a Clear says whether persistent geometry is kept. The back renderer is rebuilt
    // from nothing, so here it is false.
    EXPECT_FALSE(project.RendererB()->GetCalls()[2].flag);
    const auto journal = TestSupport::CallJournal::Get();
    EXPECT_EQ(Count(journal, "SWCManager::Update"), 1u);
    EXPECT_EQ(Count(journal, "PDBManager::Update"), 1u);

    // The finished task has set the ready flag, so this update swaps back to B and queues the next
    // build, now into A.
    project.Update(0.1f);
    EXPECT_EQ(project.GetGrFront(), project.RendererB());
    TaskManager::GetInstance()->WaitAll();
    // The journal was not cleared in between, so the count covers both builds.
    EXPECT_EQ(Count(TestSupport::CallJournal::Get(), "SWCManager::Update"), 2u);
}

// The blocker keeps the queued task from starting, which stands for a build that takes longer than
// a frame. The frames must then go on with the same front renderer and must not queue a second
// build into the back one.
TEST_F(BaseProjectUpdateTest, AnUpdateWhileTheTaskRunsStartsNoneAndClearsTheFrontKeepingPersistent)
{
    TestProject project(m_core.Get());
    PoolBlocker blocker;
    project.Update(0.1f);
    TestSupport::RecordingGeometryRenderer* front = TestSupport::Recorded(project.GetGrFront());
    // The calls of the first update, which did swap, are left out of the search for clears.
    const size_t before = front->GetCalls().size();
    project.Update(0.1f);
    project.Update(0.1f);
    EXPECT_EQ(project.GetGrFront(), front);
    std::vector<TestSupport::RecordingGeometryRenderer::Call> clears;
    for (size_t i = before; i < front->GetCalls().size(); ++i)
        if (front->GetCalls()[i].name == "Clear")
            clears.push_back(front->GetCalls()[i]);
    // One per blocked frame. The flag is true, since the front still shows the geometry of its
    // last build and only the frame's own additions may go.
    ASSERT_EQ(clears.size(), 2u);
    EXPECT_TRUE(clears[0].flag);
    EXPECT_TRUE(clears[1].flag);

    // The results are read right after this without a WaitAll, so the checks rely on the queued
    // build having run by the time Release returns.
    blocker.Release();
    const auto journal = TestSupport::CallJournal::Get();
    EXPECT_EQ(Count(journal, "SWCManager::Update"), 1u);
    EXPECT_EQ(Count(journal, "PDBManager::Update"), 1u);
    EXPECT_TRUE(project.GetBackReady());
}

TEST_F(BaseProjectUpdateTest, AProjectDestroyedWhileItsTaskWaitsLeavesTheTaskOnlyTheReadyFlag)
{
    // Declared outside the project's scope, so that these copies keep the flag and the renderer
    // alive after the project has gone.
    std::shared_ptr<std::atomic<bool>> ready;
    std::shared_ptr<IGeometryRenderer> back;
    {
        PoolBlocker blocker;
        {
            TestProject project(m_core.Get());
            project.Update(0.1f);
            ready = project.ReadyFlag();
            back = project.Back();
            // The flag is lowered when the task is queued and stays so until it has run, which is
            // what holds back the next swap.
            EXPECT_FALSE(ready->load());
            TestSupport::CallJournal::Clear();
        }
        // The project is gone; its task still waits behind the blockers.
        EXPECT_EQ(TestSupport::CallJournal::Get(), std::vector<std::string>{"KeyFrameManager::ResetUserKeyFrames"});
        blocker.Release();
    }
    // The task raises the flag even though its project no longer exists. It can do so because the
    // flag is shared and not a plain member of the project.
    EXPECT_TRUE(ready->load());
    // No SWCManager::Update or PDBManager::Update entry has appeared, so the late task skipped the
    // build. The missing Clear below shows that it left the renderer alone too.
    EXPECT_EQ(TestSupport::CallJournal::Get(), std::vector<std::string>{"KeyFrameManager::ResetUserKeyFrames"});
    EXPECT_EQ(Names(TestSupport::Recorded(back.get())->GetCalls()), (std::vector<std::string>{"InitShaders", "SetSWCAlpha"}));
}

// A task still queued when the project and then the core go (a test's tear-down, the application's shut-down on
// a busy machine) holds the molecule manager last: its destruction on the worker reaches nothing of the core.
// The sanitizer runs report a manager that still asks the freed core for its scene.
TEST_F(BaseProjectUpdateTest, ATaskThatOutlivesTheCoreReachesNothingOfIt)
{
    std::shared_ptr<std::atomic<bool>> ready;
    {
        // Outside the scope of the core and the project, so both are destroyed while the task is
        // still held back. Inside that scope, the project goes before the core, in reverse order
        // of declaration.
        PoolBlocker blocker;
        {
            SceneTest::SceneCore core;
            TestProject project(core.Get());
            project.Update(0.1f);
            ready = project.ReadyFlag();
        }
        blocker.Release();
    }
    EXPECT_TRUE(ready->load());
}

// The skeletons are built on a worker while the frame goes on placing the project: a build sizes the spheres
// by the placement scale the project had when the frame queued it (the next build, by the scale it has since).
TEST_F(BaseProjectUpdateTest, TheSkeletonsBuildSizesByThePlacementScaleTakenWhenQueued)
{
    TestProject project(m_core.Get());
    // One vertex of radius 2, so the build should yield exactly one sphere. With the multiplier at
    // 1, its size is 2 times the placement scale.
    project.GetSWCManager()->InsertPoint(glm::vec3(0.0f), 2.0f, 3);
    // The configuration outlives the test, so the old multiplier is put back at the end.
    const float previousMultiplier = ConfigManager::GetFloatVariable("radiusMultiplier");
    ConfigManager::SetFloatVariable("radiusMultiplier", 1.0f);
    const struct
    {
        float queuedAt;
        float movedTo;
    } cases[] = {{2.0f, 5.0f}, {5.0f, 0.5f}};
    // Queued at 2 and moved to 5, the sphere must measure 4 and not 10. The second round starts at
    // the scale the first one moved to and must give 10 and not 1, which also shows that the scale
    // is taken anew for each build.
    for (const auto& c : cases)
    {
        project.placement.SetScale(c.queuedAt);
        std::shared_ptr<IGeometryRenderer> back;
        {
            // The task can run only once this scope ends, which is after the scale has been
            // changed. Reading the scale on the worker would therefore pick up the wrong value
            // every time, not just by chance.
            PoolBlocker blocker;
            project.Update(0.1f);
            back = project.Back();
            project.placement.SetScale(c.movedTo);
        }
        // The sphere of the one vertex, among what the task built after clearing.
        std::vector<float> sizes;
        for (const auto& call : TestSupport::Recorded(back.get())->GetCalls())
            if (call.name == "Clear")
                sizes.clear();
            else if (call.name == "AddVertex")
                sizes.push_back(call.value);
        ASSERT_EQ(sizes.size(), 1u) << "queued at " << c.queuedAt;
        EXPECT_NEAR(sizes[0], 2.0f * c.queuedAt, 1e-4f) << "queued at " << c.queuedAt << ", moved to " << c.movedTo;
    }
    ConfigManager::SetFloatVariable("radiusMultiplier", previousMultiplier);
}

// [SECTION] Placement

TEST_F(BaseProjectUpdateTest, ResetPositionInRoomCases)
{
    // Also the rotation of the default placement row, where it is compared as a matrix column by
    // column.
    const glm::quat turn = glm::angleAxis(0.3f, glm::vec3(0, 0, 1));
    // The first row combines a default placement with an attached project and the spatial display,
    // to show that the default wins over both: the room reset is not called and no offset is
    // added.
    const struct
    {
        const char* name;
        bool attached, defaultPlacement, mirror;
        int device;
        std::vector<std::string> calls;
    } cases[] = {
        {"default placement", true, true, false, 5, {"SetIntermediateTransform"}},
        // No device choice at all counts as state 0.
        {"bound, no device choice", false, false, false, -1,
         {"ResetPositionInRoom(false)", "SetIntermediateTransform"}},
        {"attached", true, false, false, 0, {"ResetPositionInRoom(false)", "SetIntermediateTransform"}},
        {"spatial display", false, false, false, 5, {"ResetPositionInRoom(true)", "SetIntermediateTransform"}},
        {"mirror mode", false, false, true, 0, {"ResetPositionInRoom(false)"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_core.Choice().state = c.device < 0 ? 0 : c.device;
        m_core.World().isMirrorModeEnabled = c.mirror ? 1 : 0;
        TestProject project(m_core.Get(), c.attached);
        project.placement.SetBoundingBox({glm::vec3(0.0f), glm::vec3(2.0f, 1.0f, 1.0f)});
        if (c.defaultPlacement)
        {
            project.SetProjectDefaultPosition(glm::vec3(0.1f, 0.2f, 0.3f));
            project.SetProjectDefaultRotation(turn);
            // The placement has a single scale, taken from the x component. The 9s would show up
            // at once if another axis were used.
            project.SetProjectDefaultScale(glm::vec3(0.7f, 9.0f, 9.0f));
        }
        TestSupport::CallJournal::Clear();
        project.ResetPositionInRoom();
        EXPECT_EQ(project.placement.calls, c.calls);
        EXPECT_TRUE(project.GetIsTransformationDirty());
        EXPECT_EQ(Count(TestSupport::CallJournal::Get(), "RoomManager::MoveTransformToFrontOfChair"), c.mirror ? 1u : 0u);

        // Computes the expected position by running the same reset on a plain transformation with
        // the same box, so the test does not repeat the placement arithmetic.
        UserCoordinateFrameTransformation reference;
        reference.SetBoundingBox({glm::vec3(0.0f), glm::vec3(2.0f, 1.0f, 1.0f)});
        if (c.defaultPlacement)
        {
            EXPECT_NEAR(glm::distance(project.placement.GetTranslation(), glm::vec3(0.1f, 0.2f, 0.3f)), 0.0f, 1e-6f);
            const glm::mat4 rotation = project.placement.GetRotation();
            const glm::mat4 expected = glm::mat4_cast(turn);
            for (int k = 0; k < 4; ++k)
                EXPECT_NEAR(glm::distance(rotation[k], expected[k]), 0.0f, 1e-6f);
            EXPECT_FLOAT_EQ(project.placement.GetScale(), 0.7f);
            continue;
        }
        reference.ResetPositionInRoom(c.device == 5);
        // An attached project stands beside the main one: the fixed offset along x is added on top
        // of the normal reset position.
        const glm::vec3 offset = c.attached ? glm::vec3(1.42f, 0.0f, 0.0f) : glm::vec3(0.0f);
        EXPECT_NEAR(glm::distance(project.placement.GetTranslation(), reference.GetTranslation() + offset), 0.0f,
                    1e-6f);
        // In mirror mode the intermediate transform comes from the chair instead of being reset to
        // the identity, so there is none to compare; the journal entry checked above covers that
        // row.
        if (!c.mirror)
        {
            EXPECT_EQ(project.placement.intermediate, glm::mat4(1.0f));
        }
    }
    m_core.World().isMirrorModeEnabled = -1;
}

TEST_F(BaseProjectUpdateTest, MirrorModePutsTheProjectInFrontOfTheChosenChair)
{
    m_core.World().isMirrorModeEnabled = 1;
    // A chair at (2, 0, 0) facing -x (its first column +x).
    m_core.Room()->SetSelectedChairTransform(glm::translate(glm::mat4(1.0f), glm::vec3(2, 0, 0)));
    TestProject project(m_core.Get());
    project.ResetPositionInRoom();
    // One unit from the chair along its facing direction: from x = 2 towards -x gives x = 1.
    EXPECT_NEAR(glm::distance(project.placement.GetIntermediateTranslation(), glm::vec3(1, 0, 0)), 0.0f, 1e-6f);
    const glm::mat4 expected = glm::rotate(glm::mat4(1.0f), glm::radians(90.0f), glm::vec3(0, 0, 1));
    // Compared by columns with a tolerance, as the cosine of 90 degrees is not exactly zero in
    // floating point.
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(glm::distance(project.placement.GetIntermediateRotation()[k], expected[k]), 0.0f, 1e-6f);
    m_core.World().isMirrorModeEnabled = -1;
}

TEST_F(BaseProjectUpdateTest, ToggleRoomFlipsTheRoomsVisibility)
{
    TestProject project(m_core.Get());
    // The flips below are relative, so a visible room has to be certain first. The state is read
    // from the room, which shows that the project passes the toggle on.
    ASSERT_TRUE(m_core.Room()->GetRoomVisibilityState());
    project.ToggleRoom();
    EXPECT_FALSE(m_core.Room()->GetRoomVisibilityState());
    project.ToggleRoom();
    EXPECT_TRUE(m_core.Room()->GetRoomVisibilityState());
}

} // namespace
