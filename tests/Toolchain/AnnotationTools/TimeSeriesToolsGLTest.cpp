// The measuring tool and the point tracer end to end over a converted 4-D project (ten TIFF stacks with an
// anisotropic voxel size): the right controller's A button brings the tool into the hand from the tool slots,
// the trigger places what the test aims at, the radial menu finishes measurements and steps frames, and what
// the tools stored is what a reopened project reads. Pictures of the frames are written to
// <build>/tool-frames/measuring_distance.png and point_trace.png.

#include <algorithm>
#include <cmath>
#include <functional>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <glm/gtc/constants.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "App/AppTestSupport.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/LineageTrackingManager/LineageTrackingManager.h"
#include "Annotations/MeasuringToolManager/MeasuringToolManager.h"
#include "Annotations/PointTraceManager/PointTraceManager.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "GLTestSupport.h"
#include "ProjectFileIO/CoordinateFrame.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Scene/Projects/SceneTestSupport.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/GUI/GUICheckBox.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILabel.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIRadioButton.h"
#include "Render/GL/QVFBO.h"
#include "Render/Scene/QVModelLoader.h"
#include "Render/Shader/QVShaderManager.h"
#include "Render/TextEngine/TextEngine.h"
#include "Support/ConvertedTimeSeries.h"
#include "Support/RecordingTabletLines.h"
#include "Support/ScratchFolder.h"
#include "Support/ShippedRendering.h"
#include "Support/ToolFramePicture.h"
#include "Support/ToolKitGLTest.h"
#include "Support/ToolTestKit.h"
#include "Toolchain/Components/LineageTrackingTool/LineageTrackingToolLogic.h"
#include "Toolchain/Components/LineageTrackingTool/LineageTrackingToolMenuHandler.h"
#include "Toolchain/Components/LineageTrackingTool/LineageTrackingToolScene.h"
#include "Toolchain/Components/MeasuringTool/MeasuringToolLogic.h"
#include "Toolchain/Components/MeasuringTool/MeasuringToolScene.h"
#include "Toolchain/Components/TabletScreen.h"
#include "Toolchain/Components/PointTracerTool/PointTracerLogic.h"
#include "Toolchain/Components/PointTracerTool/PointTracerToolMenuHandler.h"
#include "Toolchain/Components/PointTracerTool/PointTracerToolScene.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "Toolchain/Tool.h"
#include "Interface/VirtualDisplay/VirtualDisplay.h"

namespace
{
using Button = QV::VR::IController::Button;

// Sixteen voxels of 0.5 along x and y and four of 2.0 along z give a box of 8 project units on
// each side. The box is a cube although the voxels are not, so a result that mixes voxels and
// physical units shows up on one axis before the others.
const glm::ivec3 k_seriesSize(16, 16, 4);
const glm::vec3 k_seriesVoxel(0.5f, 0.5f, 2.0f);
constexpr int k_seriesFrames = 10;
// The project is placed at the room's origin at a hundredth of its size.
constexpr float k_roomPerProject = 0.01f;

// The common ground of the tests below. SetUp fixes the settings and starts the kit, OpenWithTool
// opens a project with a tool in the right hand, and the aiming and pressing helpers drive that
// tool through the scripted right controller. A test calls OpenWithTool before the helpers that
// aim, because those ask the kit for its opened project.
class TimeSeriesToolsGLTest : public TestSupport::ToolKitGLTest
{
protected:
    static void SetUpTestSuite() { SetUpToolSuite("TimeSeriesToolsGLTest"); }

    void SetUp() override
    {
        ToolKitGLTest::SetUp();
        // A skip or a fatal failure inside the base SetUp returns from that function alone, so
        // this one has to look for itself before it touches the kit.
        if (IsSkipped() || HasFatalFailure())
            return;
        // The settings are written before StartKit so that the kit and its tools start from known
        // values. One test switches measureWithinCutplanes on and off again, and the lineage
        // fixture adds settings of its own after this SetUp.
        ConfigManager::SetStringVariable("foveatedRendering", "Off");
        ConfigManager::SetFloatVariable("radiusMultiplier", 2.0f);
        ConfigManager::SetBoolVariable("measureLineSegments", false);
        ConfigManager::SetBoolVariable("measureWithinCutplanes", false);
        ConfigManager::SetBoolVariable("primaryRadialMenuTouchpadMode", true);
        // Emptied slots leave tool_1_primary, which OpenWithTool fills, as the one that can answer
        // the right hand's A button. The lineage fixture later fills tool_1_secondary for the left
        // hand.
        for (const char* key : {"tool_0_primary", "tool_2_primary", "tool_0_secondary", "tool_1_secondary",
                                "tool_2_secondary"})
            ConfigManager::SetStringVariable(key, "None");
        StartKit();
        Core& core = m_kit->GetCore();
        // The application's fonts and glyph program, for the controllers' screens.
        LoadFonts();
        CoreTestAccess::InstallMenus(core);
        CoreTestAccess::InstallVirtualDisplay(core, new VirtualDisplay());
        // The display is fetched back from the core, so it has to be installed first. The right
        // hand's pointer is the first argument and the left hand's the second.
        core.GetVirtualDisplay()->SetControllers(m_kit->Pointer(true), m_kit->Pointer(false));
    }

    // Converts the series, opens it, places it and brings `tool` into the right hand from its slot.
    VoxelProject* OpenWithTool(const TestSupport::ConvertedTimeSeries& series, const char* tool)
    {
        // The slot gets its tool's name before the controllers are assigned, and the project is
        // open and placed before the A button is pressed. The lineage fixture relies on the same
        // order when it names the left hand's tool before calling this method.
        ConfigManager::SetStringVariable("tool_1_primary", tool);
        m_kit->AssignControllers();
        VoxelProject& project = m_kit->OpenProject(series.ProjectFile());
        // As the application's opening does.
        project.LoadFirstFrame();
        Place(project);
        m_kit->Press(true, Button::AX);
        m_kit->Release(true, Button::AX);
        // An EXPECT and not an ASSERT, because a fatal assertion can only stand in a function that
        // returns nothing and this one returns the project.
        EXPECT_EQ(m_kit->GetActiveTool(true)->GetName(), tool);
        // The pointer is good for as long as the kit has this project open. After CloseProject a
        // test goes on with what ReopenProject returns.
        return &project;
    }
    static void Place(VoxelProject& project)
    {
        // A pure scale without turn or shift makes a room point simply the project point times
        // k_roomPerProject. The picture tests use that product directly, so a translation added
        // here would move their expected pixels off the drawn lines.
        ITransformation* placement = project.GetTransformation();
        placement->SetTransform(glm::scale(glm::mat4(1.0f), glm::vec3(k_roomPerProject)));
        placement->SetCorrectionScale(glm::vec3(1.0f));
    }
    // The project position of the centre of voxel v: the box is centred and physical.
    static glm::vec3 VoxelCentre(const glm::vec3& v)
    {
        // The half voxel leads to the centre and the subtraction moves the origin to the middle of
        // the box. Voxel (2, 3, 1) gives (1.25, 1.75, 3.0) less 4 on each axis, which is (-2.75,
        // -2.25, -1.0).
        return (v + 0.5f) * k_seriesVoxel - glm::vec3(k_seriesSize) * k_seriesVoxel * 0.5f;
    }
    void AimAt(const glm::vec3& projectPoint)
    {
        const VoxelProject* project = m_kit->OpenedProject();
        const glm::vec3 room = project->GetTransformation()->TransformPositionToWorldSpace(projectPoint);
        // The tool acts at its tip, 0.07 room units ahead of the controller along its own negative
        // z. Setting the controller back by that much puts the tip on the point. The room position
        // comes from the project's current transformation, so aiming still works after a test
        // changes the zoom.
        m_kit->Controller(true).SetPose(room + glm::vec3(0.0f, 0.0f, 0.07f));
    }
    // The same with the controller pointing down from above the tip, out of the pictures' way.
    void AimFromAbove(const glm::vec3& projectPoint)
    {
        const VoxelProject* project = m_kit->OpenedProject();
        const glm::vec3 room = project->GetTransformation()->TransformPositionToWorldSpace(projectPoint);
        // Turning by minus 90 degrees about x takes the controller's forward direction from
        // negative z to negative y. The offset of 0.07 therefore goes along y here, and the tip
        // lands on the same point as with AimAt.
        const glm::mat4 down = glm::rotate(glm::mat4(1.0f), -glm::half_pi<float>(), glm::vec3(1.0f, 0.0f, 0.0f));
        m_kit->Controller(true).SetPose(room + glm::vec3(0.0f, 0.07f, 0.0f), down);
    }
    void Pull(const glm::vec3& projectPoint)
    {
        AimAt(projectPoint);
        // The tool takes up the new pose in a frame, so one has to pass between aiming and
        // pressing. No frame follows the release: callers read what it did straight away.
        m_kit->Frame();
        m_kit->Press(true, Button::Trigger);
        m_kit->Release(true, Button::Trigger);
    }
    // One frame of the tools and of the project, whose frame loads finish through its updates.
    void AppFrame(VoxelProject& project)
    {
        m_kit->Frame();
        project.Update(1.0f / 90.0f);
        // Waiting for the project file after the update keeps the outcome from depending on how
        // fast the disk is: what the update asked for has been read before the next frame begins.
        project.GetProjectFile().Wait();
    }
    void Radial(int direction)
    {
        // A direction other than up, down or left falls through to the right.
        const glm::vec2 toward = direction == RadialUp     ? glm::vec2(0.0f, 1.0f)
                                 : direction == RadialDown ? glm::vec2(0.0f, -1.0f)
                                 : direction == RadialLeft ? glm::vec2(-1.0f, 0.0f)
                                                           : glm::vec2(1.0f, 0.0f);
        m_kit->Press(true, Button::Touchpad);
        m_kit->Controller(true).SetAxis(0, toward);
        // The menu reads the thumb's direction in a frame while the touchpad is held, and the
        // release then carries out the chosen item. Without this frame the release would come
        // before the direction was seen.
        m_kit->Frame();
        m_kit->Release(true, Button::Touchpad);
        // The thumb goes back to the middle, so that the next press of the touchpad does not begin
        // with the old direction.
        m_kit->Controller(true).SetAxis(0, glm::vec2(0.0f));
    }
};

// The picture's pixel of a room point.
glm::ivec2 SeriesPixelOf(const QV::Camera& camera, const glm::vec3& point, int width, int height)
{
    const glm::vec4 clip = *camera.GetProjectionMatrix() * *camera.GetViewProjectionMatrix() * glm::vec4(point, 1.0f);
    const glm::vec2 ndc = glm::vec2(clip) / clip.w;
    // Normalised coordinates run from -1 to 1 with y upwards, while picture rows count downwards,
    // hence the opposite signs. In a picture of 200 by 200 the point (0.5, 0.5) lands on pixel
    // (150, 50). The fraction is cut off, which is one reason why callers look at a small patch
    // around the pixel.
    return {int((ndc.x * 0.5f + 0.5f) * float(width)), int((0.5f - ndc.y * 0.5f) * float(height))};
}

// The strongest red, green and blue within `radius` pixels of `at`.
glm::ivec3 SeriesBrightest(const TestSupport::Picture& picture, glm::ivec2 at, int radius)
{
    // The maximum is taken per channel, so the three values may come from different pixels. An
    // upper limit on a channel therefore holds for the whole patch, while a lower limit asks for
    // one bright pixel in it. Pixels outside the picture are skipped, and a patch wholly outside
    // comes back black.
    glm::ivec3 best(0);
    for (int y = at.y - radius; y <= at.y + radius; ++y)
        for (int x = at.x - radius; x <= at.x + radius; ++x)
            if (x >= 0 && y >= 0 && x < picture.width && y < picture.height)
                best = glm::max(best, glm::ivec3(picture.At(x, y)[0], picture.At(x, y)[1], picture.At(x, y)[2]));
    return best;
}

// The screen's texels as the controller shows them, written to <build>/tool-frames/<name>.png to look at.
TestSupport::Picture ScreenTexels(const TabletScreen& screen, const std::string& name)
{
    // ReadPixels reads what is bound, so the screen's buffer is bound just for the read and the
    // default one is put back afterwards for whatever draws next.
    screen.GetFrameBuffer().BindForRead();
    TestSupport::Picture picture = TestSupport::ReadPixels(TabletScreen::k_width, TabletScreen::k_height);
    QV::FBO::BindDefault();
    TestSupport::WritePng(boost::filesystem::path(TS_BINARY_DIR) / "tool-frames" / (name + ".png"), picture);
    return picture;
}

// How many texels in the rows [top, bottom) pass `test`.
int ScreenCount(const TestSupport::Picture& picture, int top, int bottom,
                const std::function<bool(const unsigned char*)>& test)
{
    // The bottom row is not counted, so neighbouring bands can share a border without counting a
    // row twice.
    int count = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = 0; x < picture.width; ++x)
            count += test(picture.At(x, y)) ? 1 : 0;
    return count;
}

// The three tests are kept apart on purpose. Green needs red under 60, which olive and white do
// not have.
bool ScreenGreen(const unsigned char* p) { return p[1] > 120 && p[0] < 60 && p[2] < 60; }
// Red and green must be close and blue under half of red, so the edges of glyphs that have faded
// towards black still count. The value colour a0a010 is (160, 160, 16): twice 16 is below 160 and
// the difference is 0. White fails because its blue is as strong as its red.
bool ScreenOlive(const unsigned char* p) { return p[0] > 60 && p[1] > 60 && p[2] * 2 < p[0] && std::abs(p[0] - p[1]) < 40; }
bool ScreenWhite(const unsigned char* p) { return p[0] > 150 && p[1] > 150 && p[2] > 150; }

// Runs in stages over one project: a plain measurement, anchors under a cut plane, the preview and
// the screen, then the store. The later stages count on the two measurements finished before them,
// so a stage that finishes another one changes the sizes expected at the end.
TEST_F(TimeSeriesToolsGLTest, AMeasuredDistanceIsThePhysicalDistanceOfItsVoxelsAndSurvivesAReopen)
{
    TestSupport::ConvertedTimeSeries series("Measured", k_seriesSize, k_seriesFrames, k_seriesVoxel);
    ASSERT_TRUE(series.Converted()) << series.Error();
    VoxelProject* project = OpenWithTool(series, "MeasuringTool");
    ASSERT_EQ(project->GetFrameCount(), k_seriesFrames);

    // Anchors on the centres of voxels (2, 3, 1) and (10, 12, 3): 8, 9 and 2 voxels apart.
    const glm::vec3 from = VoxelCentre({2, 3, 1}), to = VoxelCentre({10, 12, 3});
    // The voxel steps become (4.0, 4.5, 4.0) units and a length of about 7.23. Without the voxel
    // size the length would be about 12.2, and the tolerance of 1e-4 leaves no room for a mix-up.
    const float physical = glm::length(glm::vec3(8.0f, 9.0f, 2.0f) * k_seriesVoxel);
    Pull(from);
    Pull(to);
    // The menu's right item finishes the measurement. Until then the anchors count as points of
    // the tool, which GetPointCount reports.
    Radial(RadialRight);
    MeasuringToolManager& measures = *project->GetMeasuringToolManager();
    ASSERT_EQ(measures.GetLengthMeasurements().size(), 1u);
    // The second anchor carries the length of the line up to itself, which for two anchors is the
    // whole measurement.
    EXPECT_NEAR(measures.GetLengthMeasurements()[0][1].totalLength, physical, 1e-4f);

    // With the cut planes honoured, an anchor on the cut-away side of x = 0 is refused with a pulse.
    project->GetOctree()->SetCutPlaneSlots({glm::vec4(1.0f, 0.0f, 0.0f, 0.0f)}, 1);
    ConfigManager::SetBoolVariable("measureWithinCutplanes", true);
    MeasuringToolLogic& logic = *m_kit->GetActiveTool(true)->GetComponent<MeasuringToolLogic>();
    // Cleared just before the attempt, so that a pulse from the earlier anchors cannot be taken
    // for the refusal.
    m_kit->Controller(true).ClearPulses();
    // Voxel 3 has its centre at x = 3.5 * 0.5 - 4 = -2.25, on the negative side that the plane
    // cuts away. Voxel 12, tried next, lies at +2.25 and is accepted.
    Pull(VoxelCentre({3, 8, 2}));
    EXPECT_EQ(logic.GetPointCount(), 0);
    EXPECT_EQ(m_kit->Controller(true).GetPulses().size(), 1u);
    Pull(VoxelCentre({12, 8, 2}));
    EXPECT_EQ(logic.GetPointCount(), 1);
    ConfigManager::SetBoolVariable("measureWithinCutplanes", false);
    Pull(VoxelCentre({3, 8, 2}));
    EXPECT_EQ(logic.GetPointCount(), 2) << "the same release without the setting places an anchor";
    // Finishes the pair of voxels (12, 8, 2) and (3, 8, 2) as the second measurement, whose length
    // of 4.5 is checked after the reopen.
    Radial(RadialRight);
    project->GetOctree()->SetCutPlaneSlots({}, 0);
    ASSERT_EQ(measures.GetLengthMeasurements().size(), 2u);

    // The tool's picture while placing: an anchor, the pointer level with it; the striped preview joins them.
    const glm::vec3 start = VoxelCentre({3, 6, 1}), end = VoxelCentre({13, 6, 1});
    // This anchor's measurement is left unfinished when the project closes, and the reopened
    // project is still expected to hold just two.
    Pull(start);
    ASSERT_EQ(logic.GetPointCount(), 1);
    TestSupport::ToolFrame frame(*m_kit, 200, 200);
    // The left controller is moved well to the side and down, so that it does not appear in the
    // picture.
    m_kit->Controller(false).SetPose({0.5f, -0.5f, 0.0f});
    TestSupport::Recorded(m_kit->GetCore().GetGeometryRenderer())->ClearCalls();
    // The camera looks along negative z from 0.12 in front. With AimAt the controller would stand
    // at 0.07 on that same side, between the camera and the preview.
    AimFromAbove(end);
    // The screen shows from the next frame on what the logic set in this one.
    m_kit->Frame();
    // Clearing once more before the second frame leaves a single frame's calls in the recording,
    // so the picture does not show the preview drawn twice.
    TestSupport::Recorded(m_kit->GetCore().GetGeometryRenderer())->ClearCalls();
    m_kit->Frame();
    // The product stands in for the project's transformation, which holds as long as Place sets
    // nothing but a scale.
    const glm::vec3 roomFrom = start * k_roomPerProject, roomTo = end * k_roomPerProject;
    const glm::vec3 middle = (roomFrom + roomTo) * 0.5f;
    const QV::Camera camera = frame.LookAt(middle + glm::vec3(0.0f, 0.0f, 0.12f), middle);
    const TestSupport::Picture picture = frame.Draw(camera, "measuring_distance");
    for (const glm::vec3& at : {roomFrom, middle, roomTo})
    {
        // The patch of two pixels around the middle and both ends allows for cut-off pixel
        // positions and for the stripes. The limit on red then makes sure that the bright spot is
        // green and not white.
        const glm::ivec3 seen = SeriesBrightest(picture, SeriesPixelOf(camera, at, 200, 200), 2);
        EXPECT_GT(seen.g, 100) << "green on the preview at " << at.x << ", " << at.y << ", " << at.z;
        EXPECT_LT(seen.r, 80);
    }
    EXPECT_EQ(SeriesBrightest(picture, {4, 4}, 3), glm::ivec3(0)) << "a corner far from the preview stays dark";
    // The controller's screen: the green heading above, the olive values with white names below.
    const TestSupport::Picture screen = ScreenTexels(
        m_kit->GetActiveTool(true)->GetComponent<MeasuringToolScene>()->GetTabletScreen(), "measuring_screen");
    // More than 20 texels is enough to show that text of this colour is there, without tying the
    // test to the exact shape of the glyphs.
    EXPECT_GT(ScreenCount(screen, 0, 28, ScreenGreen), 20);
    // No green below the heading means that the values are not drawn in the heading's colour and
    // that the heading does not run down into them.
    EXPECT_EQ(ScreenCount(screen, 30, 75, ScreenGreen), 0);
    EXPECT_GT(ScreenCount(screen, 30, 75, ScreenOlive), 20);
    EXPECT_GT(ScreenCount(screen, 30, 75, ScreenWhite), 20);

    // The store holds the anchors in voxels; the reopened project computes the same physical length.
    m_kit->CloseProject();
    // The project is closed first, so the values compared from here on come from the store and not
    // from the manager that placed them.
    VoxelProject& again = m_kit->ReopenProject();
    const std::vector<MeasuringToolManager::PolyLine> stored = again.GetMeasuringToolManager()->GetLengthMeasurements();
    ASSERT_EQ(stored.size(), 2u);
    ASSERT_EQ(stored[0].size(), 2u);
    EXPECT_LT(glm::length(stored[0][0].position - from), 1e-4f);
    EXPECT_LT(glm::length(stored[0][1].position - to), 1e-4f);
    EXPECT_NEAR(stored[0][1].totalLength, physical, 1e-4f);
    EXPECT_NEAR(stored[1][1].totalLength, 4.5f, 1e-4f) << "9 voxels of 0.5 along x";
}

// Leaves one finished measurement changed and another deleted, then looks at the store alone. The
// deletion comes after the move, so the test also covers a move that has to outlast the removal of
// a neighbouring entry.
TEST_F(TimeSeriesToolsGLTest, AMovedAnchorAndADeletedMeasurementAreStoredAsLeft)
{
    TestSupport::ConvertedTimeSeries series("Moved", k_seriesSize, k_seriesFrames, k_seriesVoxel);
    ASSERT_TRUE(series.Converted()) << series.Error();
    OpenWithTool(series, "MeasuringTool");
    const glm::vec3 a = VoxelCentre({2, 2, 0}), b = VoxelCentre({6, 2, 0}), c = VoxelCentre({2, 12, 3});
    // Two measurements are finished here: the one from a to b gets its second anchor moved, the
    // one that starts at c gets deleted.
    Pull(a);
    Pull(b);
    Radial(RadialRight);
    Pull(c);
    Pull(VoxelCentre({12, 12, 3}));
    Radial(RadialRight);

    // The second anchor of the first measurement moves up by eight voxels of 0.5.
    AimAt(b);
    // A frame at the anchor before the press lets the tool find it, so that the press takes hold
    // of b.
    m_kit->Frame();
    m_kit->Press(true, Button::Trigger);
    const glm::vec3 moved = VoxelCentre({6, 10, 0});
    // The pointer moves with the trigger still held, and the frames that follow carry the anchor
    // along before the release leaves it there.
    AimAt(moved);
    for (int i = 0; i < 10; ++i)
        m_kit->Frame();
    m_kit->Release(true, Button::Trigger);
    // The grip and a release on the second measurement delete it.
    AimAt(c);
    m_kit->Frame();
    // The grip goes down before the trigger and comes up after it, so the whole click on c happens
    // in erasing.
    m_kit->Press(true, Button::Grip);
    m_kit->Press(true, Button::Trigger);
    m_kit->Release(true, Button::Trigger);
    m_kit->Release(true, Button::Grip);

    m_kit->CloseProject();
    VoxelProject& again = m_kit->ReopenProject();
    const std::vector<MeasuringToolManager::PolyLine> stored = again.GetMeasuringToolManager()->GetLengthMeasurements();
    ASSERT_EQ(stored.size(), 1u);
    ASSERT_EQ(stored[0].size(), 2u);
    EXPECT_LT(glm::length(stored[0][0].position - a), 1e-4f);
    EXPECT_LT(glm::length(stored[0][1].position - moved), 1e-4f);
    // The anchors now differ by 4 voxels along x and 8 along y, which is (2, 4, 0) units and a
    // length of about 4.47. A length of 2.0 would mean that the move changed the position but not
    // the stored sum.
    EXPECT_NEAR(stored[0][1].totalLength, glm::length(glm::vec3(4.0f, 8.0f, 0.0f) * k_seriesVoxel), 1e-4f);
}

// Places a point in every frame, replaces the last one, looks at the links from frame 5, and then
// compares the same list of voxels with the export and with the reopened project. The list is the
// one source of expected values, so a change to the drift carries through to the end.
TEST_F(TimeSeriesToolsGLTest, ATraceOverTenFramesIsStoredAndExportedAsItWasPlaced)
{
    TestSupport::ConvertedTimeSeries series("Traced", k_seriesSize, k_seriesFrames, k_seriesVoxel);
    ASSERT_TRUE(series.Converted()) << series.Error();
    VoxelProject* project = OpenWithTool(series, "PointTracerTool");
    ASSERT_EQ(project->GetCurrentFrameId(), 0);

    // The cell drifts one voxel along x and half a voxel along y per frame; Next Frame steps on.
    std::vector<glm::vec3> voxels;
    for (int f = 0; f < k_seriesFrames; ++f)
    {
        // Frame 0 has voxel (3, 4, 1) and frame 9 has (12, 8.5, 1), still inside the box. The half
        // voxels along y would show a tool that snaps points to voxel centres.
        voxels.push_back(glm::vec3(3.0f + float(f), 4.0f + 0.5f * float(f), 1.0f));
        // Checked before each point is placed, so that a step that failed is reported there and
        // not as a wrong position later.
        ASSERT_EQ(project->GetCurrentFrameId(), f);
        Pull(VoxelCentre(voxels.back()));
        // No step follows the last frame, so the project stays on frame 9 for the replacement
        // below.
        if (f + 1 < k_seriesFrames)
            Radial(RadialRight);
    }
    // A second release in the last frame replaces its point.
    voxels.back().z = 2.0f;
    Pull(VoxelCentre(voxels.back()));

    PointTraceManager& traces = *project->GetPointTraceManager();
    // Series 0 is the one the tool starts with, and its points are looked up by frame number.
    const auto& red = traces.GetTraces()[0].points;
    // Eleven releases leave ten points, since the second one in the last frame took the place of
    // the first.
    ASSERT_EQ(red.size(), size_t(k_seriesFrames));
    for (int f = 0; f < k_seriesFrames; ++f)
        EXPECT_LT(glm::length(red.at(PointTraceManager::FrameIndex(f)) - VoxelCentre(voxels[size_t(f)])), 1e-4f)
            << f;

    // Pulling the trigger halfway in frame 5 links the pointer to the points of frames 4 and 6.
    Radial(RadialLeft);
    // The step just made leads from frame 9 to 8. The loop then runs for 8, 7 and 6 and so steps
    // three more times, ending on frame 5.
    for (int f = project->GetCurrentFrameId(); f > 5; --f)
        Radial(RadialLeft);
    ASSERT_EQ(project->GetCurrentFrameId(), 5);
    TestSupport::ToolFrame frame(*m_kit, 200, 200);
    m_kit->Controller(false).SetPose({0.5f, -0.5f, 0.0f});
    TestSupport::Recorded(m_kit->GetCore().GetGeometryRenderer())->ClearCalls();
    const glm::vec3 tip = VoxelCentre({14.0f, 14.0f, 1.0f});
    AimFromAbove(tip);
    // Half a pull is given on the trigger's axis alone. No trigger button is pressed, so the links
    // are shown but no point is placed in frame 5.
    m_kit->Controller(true).SetAxis(1, glm::vec2(0.5f, 0.0f));
    m_kit->Frame();
    // The axis may go back to rest before the picture is drawn, because the frame has already
    // recorded the links.
    m_kit->Controller(true).SetAxis(1, glm::vec2(0.0f));
    const glm::vec3 roomTip = tip * k_roomPerProject;
    const glm::vec3 before = VoxelCentre(voxels[4]) * k_roomPerProject, after = VoxelCentre(voxels[6]) * k_roomPerProject;
    const glm::vec3 middle = (roomTip + before) * 0.5f;
    const QV::Camera camera = frame.LookAt(middle + glm::vec3(0.0f, 0.0f, 0.1f), middle);
    const TestSupport::Picture picture = frame.Draw(camera, "point_trace");
    // Each link's first dash starts at the neighbour's point; the cursor is the series' point at the tip.
    for (const glm::vec3& neighbour : {before, after})
    {
        // Fifteen hundredths of the way from the neighbour to the tip is still inside the first
        // dash. A place farther along could fall into a gap and look dark although the link is
        // there.
        const glm::ivec3 dash = SeriesBrightest(picture, SeriesPixelOf(camera, glm::mix(neighbour, roomTip, 0.15f),
                                                                      200, 200), 3);
        // The limit is low because the links are drawn at alpha 100 and come out faint on the dark
        // ground. The cursor further down has to pass 150.
        EXPECT_GT(dash.r, 50) << "the red link";
        EXPECT_LT(dash.g, 40);
    }
    const glm::ivec3 cursor = SeriesBrightest(picture, SeriesPixelOf(camera, roomTip, 200, 200), 2);
    EXPECT_GT(cursor.r, 150);
    EXPECT_LT(cursor.g, 60);
    EXPECT_EQ(SeriesBrightest(picture, {4, 4}, 3), glm::ivec3(0)) << "a corner far from the links stays dark";

    // Exported in voxels from the corner, each point is the voxel centre it was placed on.
    TestSupport::ScratchFolder folder("ts-trace-export");
    const std::string csv = (folder.Path() / "trace.csv").string();
    // The origin at the corner and units of voxels undo both the centring and the voxel size, so
    // the centre of voxel (3, 4, 1) is written as 3.5, 4.5, 1.5.
    ProjectIO::CoordinateFrame voxelFrame(k_seriesVoxel, k_seriesSize);
    voxelFrame.SetOrigin(ProjectIO::CoordinateFrame::BottomLeft);
    voxelFrame.SetUnits(ProjectIO::CoordinateFrame::Voxels);
    ASSERT_TRUE(traces.DumpCSV(csv, voxelFrame));
    std::ifstream file(csv);
    std::string line;
    std::getline(file, line);
    EXPECT_EQ(line, "series,frame,x,y,z");
    for (int f = 0; f < k_seriesFrames; ++f)
    {
        // The rows come in frame order, one for each frame, so the row number is compared with the
        // frame column directly.
        ASSERT_TRUE(std::getline(file, line)) << f;
        std::stringstream fields(line);
        std::string name, frameText, x, y, z;
        std::getline(fields, name, ',');
        std::getline(fields, frameText, ',');
        std::getline(fields, x, ',');
        std::getline(fields, y, ',');
        // No comma follows z, so this read takes the rest of the line.
        std::getline(fields, z, ',');
        EXPECT_EQ(name, "Red");
        EXPECT_EQ(frameText, std::to_string(f));
        const glm::vec3 exported(std::stof(x), std::stof(y), std::stof(z));
        // The half voxel is the distance from a voxel's corner to its centre. For frame 9 the
        // replaced point gives (12.5, 9.0, 2.5).
        EXPECT_LT(glm::length(exported - (voxels[size_t(f)] + 0.5f)), 1e-4f) << line;
    }
    EXPECT_FALSE(std::getline(file, line)) << "only the red series was traced";

    m_kit->CloseProject();
    VoxelProject& again = m_kit->ReopenProject();
    const auto& stored = again.GetPointTraceManager()->GetTraces()[0].points;
    ASSERT_EQ(stored.size(), size_t(k_seriesFrames));
    for (int f = 0; f < k_seriesFrames; ++f)
        EXPECT_LT(glm::length(stored.at(PointTraceManager::FrameIndex(f)) - VoxelCentre(voxels[size_t(f)])), 1e-4f)
            << f;
}

// Circles the thumb on the touchpad and follows the result through the scene, the pulses, the
// project and the screen's text. The turns build on one another, each starting from the frame the
// one before it reached.
TEST_F(TimeSeriesToolsGLTest, TheFrameDialStepsTwoNotchesForAQuarterTurnAndWrapsBackToTheLastFrame)
{
    TestSupport::ConvertedTimeSeries series("Dialled", k_seriesSize, k_seriesFrames, k_seriesVoxel);
    ASSERT_TRUE(series.Converted()) << series.Error();
    VoxelProject* project = OpenWithTool(series, "PointTracerTool");
    PointTracerToolScene& scene = *m_kit->GetActiveTool(true)->GetComponent<PointTracerToolScene>();
    TestSupport::RecordingTabletLines lines;
    // The observer receives the texts as the screen lays them out, so they are compared as strings
    // and not as texels.
    scene.GetTabletScreen().SetLineObserver(&lines);
    TestSupport::ScriptedController& controller = m_kit->Controller(true);

    // The finger touches at 12 o'clock and circles in 3-degree steps, then rests before it lifts (no flick).
    const auto fingerAt = [&](float degreesClockwise)
    {
        // Angles count anticlockwise from the right, the dial clockwise from the top. Zero degrees
        // gives 90 and the top of the pad, 90 degrees clockwise gives 0 and its right edge, and
        // negative values go round to the left.
        const float a = glm::radians(90.0f - degreesClockwise);
        controller.SetAxis(0, 0.8f * glm::vec2(std::cos(a), std::sin(a)));
    };
    const auto circle = [&](int steps, float stepDegrees)
    {
        // The finger is at 12 o'clock before the touch begins, so the way from the middle of the
        // pad is not taken for a turn.
        fingerAt(0.0f);
        m_kit->Touch(true, Button::Touchpad);
        for (int step = 1; step <= steps; ++step)
        {
            fingerAt(stepDegrees * float(step));
            m_kit->Frame();
        }
        // These frames without movement let the speed of the turn die away. If the finger lifted
        // while moving, the dial could run on and end on another notch.
        for (int i = 0; i < 30; ++i)
            m_kit->Frame();
        m_kit->Untouch(true, Button::Touchpad);
        controller.SetAxis(0, glm::vec2(0.0f));
        // Frames pass until the dial has settled on its notch and the project loaded the frame chosen.
        for (int i = 0; i < 120; ++i)
            AppFrame(*project);
    };
    struct
    {
        const char* name;
        int steps;
        float stepDegrees;
        // The frame after the turn: one notch back from frame 0 gives 9, two forward from 9 pass 0
        // and give 1, and the last turn stays on 1. A notch is 45 degrees, so the turns of 48 and
        // 93 degrees go a little past one and two notches, and 30 degrees do not reach the first.
        int frame;
        size_t ticks;
    } const turns[] = {
        {"48 degrees anticlockwise from frame 0: back to the last frame", 16, -3.0f, 9, 1},
        {"a quarter turn clockwise: two notches forward, wrapping round", 31, 3.0f, 1, 2},
        {"30 degrees clockwise: the dial returns to its notch", 10, 3.0f, 1, 0},
    };
    for (const auto& turn : turns)
    {
        SCOPED_TRACE(turn.name);
        // The pulses are counted per turn. The dial gives one for each notch passed, and none when
        // it falls back.
        controller.ClearPulses();
        circle(turn.steps, turn.stepDegrees);
        EXPECT_EQ(scene.GetFrame(), turn.frame);
        EXPECT_EQ(controller.GetPulses().size(), turn.ticks);
        EXPECT_EQ(project->GetCurrentFrameId(), turn.frame);
        const float notch = glm::quarter_pi<float>();
        const float angle = scene.GetDialAngle();
        // The remainder to the nearest multiple of 45 degrees must be under 0.03 radians, less
        // than two degrees. The angle itself is not compared, since it depends on the turns
        // before.
        EXPECT_NEAR(angle, std::round(angle / notch) * notch, 0.03f) << "settled on a notch";
        ASSERT_EQ(lines.LastTexts().size(), 2u);
        // This screen counts frames from 0, whereas the lineage tool's screen shows frame 0 as 1.
        EXPECT_EQ(lines.LastTexts()[0], "Frame: <c#a0a010ff>" + std::to_string(turn.frame) + "</c>");
        EXPECT_EQ(lines.LastTexts()[1], "Color: <c#a0a010ff>Red</c>");
    }

    // With a frame rate value of 3 a notch steps three frames.
    project->SetFrameHzIndex(2, false);
    ASSERT_EQ(project->GetFrameHzValue(), 3.0f);
    // Sixteen steps of 3 degrees are 48 degrees and one notch, which now leads from frame 1 to 4.
    circle(16, 3.0f);
    EXPECT_EQ(scene.GetFrame(), 4);
    EXPECT_EQ(project->GetCurrentFrameId(), 4);

    const TestSupport::Picture screen = ScreenTexels(scene.GetTabletScreen(), "point_tracer_screen");
    EXPECT_GT(ScreenCount(screen, 0, 75, ScreenOlive), 20);
    EXPECT_GT(ScreenCount(screen, 0, 75, ScreenWhite), 20);

    // Frames changed elsewhere are followed.
    project->LoadFrame(7, false);
    for (int i = 0; i < 12; ++i)
        AppFrame(*project);
    // The project was moved without the dial here, so the scene has to take over the new frame by
    // itself during the frames that pass.
    EXPECT_EQ(scene.GetFrame(), 7);
}

// [SECTION] The point tracer's rules

// The lines the point tracer queued this frame that start at a room point: its links to neighbour frames begin
// with a dash there, in the series' colour at alpha 100.
size_t LinksFrom(const TestSupport::RecordingGeometryRenderer& geometry, const glm::vec3& room)
{
    // A link is recognised by its last two vertices: a vertex at the room point, another call, and
    // then the end of the lines. Alpha 100 tells links from other lines that might start there.
    size_t links = 0;
    const auto& calls = geometry.GetCalls();
    // Written as i + 2 < size because the sizes are unsigned: with fewer than two calls, size - 2
    // would wrap to a huge number and the loop would read past the end.
    for (size_t i = 0; i + 2 < calls.size(); ++i)
        if (calls[i].name == "AddVertex" && calls[i + 2].name == "EndLines" && calls[i].colour.a == 100 &&
            glm::length(calls[i].a - room) < 1e-6f)
            ++links;
    return links;
}

// Opens the series and brings the tracer into the hand for every test, so the tests begin on the
// first frame with series 0 chosen. Scene, Traces and Room look up their object on each call, so
// they follow a changed tool or placement.
class PointTracerRulesGLTest : public TimeSeriesToolsGLTest
{
protected:
    void SetUp() override
    {
        TimeSeriesToolsGLTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_series = std::make_unique<TestSupport::ConvertedTimeSeries>("Rules", k_seriesSize, k_seriesFrames,
                                                                     k_seriesVoxel);
        ASSERT_TRUE(m_series->Converted()) << m_series->Error();
        // OpenWithTool needs the converted project file, hence the fatal check before it.
        m_project = OpenWithTool(*m_series, "PointTracerTool");
    }
    PointTracerToolScene& Scene() { return *m_kit->GetActiveTool(true)->GetComponent<PointTracerToolScene>(); }
    PointTraceManager& Traces() { return *m_project->GetPointTraceManager(); }
    TestSupport::RecordingGeometryRenderer& Geometry() { return m_kit->Geometry(); }
    glm::vec3 Room(const glm::vec3& voxel) const
    {
        // Uses the project's own transformation and not k_roomPerProject, because the links are
        // compared to within 1e-6 room units and the result should match what the tool computed.
        return m_project->GetTransformation()->TransformPositionToWorldSpace(VoxelCentre(voxel));
    }

    std::unique_ptr<TestSupport::ConvertedTimeSeries> m_series;
    VoxelProject* m_project = nullptr;
};

TEST_F(PointTracerRulesGLTest, APulledTriggerLinksThePointerToTheSeriesPointsOfTheNearestOtherFrames)
{
    const glm::vec3 at5(4, 4, 1), at9(9, 9, 1), later(12, 3, 2);
    m_project->LoadFrame(5, false);
    Pull(VoxelCentre(at5));
    m_project->LoadFrame(9, false);
    Pull(VoxelCentre(at9));
    // The green series lies only in later frames.
    Scene().SetColor(3);
    // The project is still on frame 9, so series 3 gets its single point there.
    Pull(VoxelCentre(later));
    Scene().SetColor(0);
    // Two releases in one frame and series: the second point replaces the first.
    m_project->LoadFrame(5, false);
    const glm::vec3 moved5(5, 4, 1);
    Pull(VoxelCentre(moved5));
    // Three releases in series 0 leave two points, those of frames 5 and 9. The point in frame 9
    // belongs to the other count only if it was placed in series 0.
    ASSERT_EQ(Traces().GetTraces()[0].points.size(), 2u);
    EXPECT_LT(glm::length(Traces().GetTraces()[0].points.at(5) - VoxelCentre(moved5)), 1e-5f);

    struct
    {
        const char* name;
        int frame;
        int series;
        float pull;
        // Pairs of a voxel and the number of links that must start there. Zeros are listed as
        // well, so a link too many fails like a missing one. In the last case frame 2 lies before
        // the series' one point, and both links start from it.
        std::vector<std::pair<glm::vec3, size_t>> links;
    } const cases[] = {
        {"frame 7, half pulled: both neighbours", 7, 0, 0.5f, {{moved5, 1}, {at9, 1}}},
        {"frame 9: its own point is no neighbour", 9, 0, 0.5f, {{moved5, 1}, {at9, 0}}},
        {"frame 7, trigger at rest: no links", 7, 0, 0.0f, {{moved5, 0}, {at9, 0}}},
        {"all points later: both links end at the earliest", 2, 3, 0.5f, {{later, 2}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_project->LoadFrame(c.frame, false);
        Scene().SetColor(c.series);
        // The pointer stands apart from all the points used here, so a vertex at the tip cannot be
        // counted as one at a neighbour.
        AimAt(VoxelCentre({14, 14, 3}));
        m_kit->Controller(true).SetAxis(1, glm::vec2(c.pull, 0.0f));
        // Cleared after the frame is loaded and the series set, so that just the lines of the next
        // frame are counted.
        Geometry().ClearCalls();
        m_kit->Frame();
        for (const auto& [voxel, links] : c.links)
            EXPECT_EQ(LinksFrom(Geometry(), Room(voxel)), links) << voxel.x << ", " << voxel.y;
    }
    m_kit->Controller(true).SetAxis(1, glm::vec2(0.0f));
}

// Erases at two zooms, each time from just inside and just outside the reach, and then checks that
// the menu's labels and the shown state change together.
TEST_F(PointTracerRulesGLTest, TheEraserReachesAHundredthOfARoomUnitWhateverTheZoom)
{
    const glm::vec3 target = VoxelCentre({8, 8, 2});
    RadialMenuComponent& radial = *m_kit->GetActiveTool(true)->GetRadialMenu();
    // The labels are read while the touchpad is held. The thumb stays in the middle, so the
    // release chooses no item.
    m_kit->Press(true, Button::Touchpad);
    EXPECT_EQ(radial.GetButtonLabel(RadialDown), "Erase Mode");
    EXPECT_EQ(radial.GetButtonLabel(RadialUp), "Hide Points");
    m_kit->Release(true, Button::Touchpad);
    struct
    {
        const char* name;
        float roomPerProject;
        // The offset times the scale is the distance in the room: 0.9 * 0.01 and 0.45 * 0.02 are
        // both 0.009, and 1.1 * 0.01 and 0.55 * 0.02 are both 0.011. They lie on either side of
        // the reach of 0.01.
        float offsetProject;  // along x, in project units
        bool erased;
    } const cases[] = {
        {"a hundredth: 0.9 project units is 0.009 room units", 0.01f, 0.9f, true},
        {"a hundredth: 1.1 project units is out of reach", 0.01f, 1.1f, false},
        {"twice the zoom halves the reach in project units: 0.45", 0.02f, 0.45f, true},
        {"twice the zoom: 0.55 is out of reach", 0.02f, 0.55f, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_project->GetTransformation()->SetTransform(glm::scale(glm::mat4(1.0f), glm::vec3(c.roomPerProject)));
        // Each case begins with no points, so one that survived the case before cannot disturb the
        // check.
        Traces().ClearAllTrace();
        // Series 2 is not the chosen one and frame 3 is not the frame shown, so the case also
        // holds the eraser to reaching points of other series and frames.
        Traces().InsertPoint(2, 3, target);
        Radial(RadialDown);
        ASSERT_EQ(Scene().GetColorId(), PointTracerToolScene::k_eraserColor);
        Pull(target + glm::vec3(c.offsetProject, 0.0f, 0.0f));
        EXPECT_EQ(Traces().GetTraces()[2].points.empty(), c.erased);
        // The same menu item switches the eraser off again. The tool has to remember the series it
        // had before, which was 0.
        Radial(RadialDown);
        EXPECT_EQ(Scene().GetColorId(), 0) << "back to the series of before";
    }
    // Hiding from the radial menu, then showing again.
    Radial(RadialUp);
    EXPECT_FALSE(Traces().GetShowPoints());
    m_kit->Press(true, Button::Touchpad);
    EXPECT_EQ(radial.GetButtonLabel(RadialUp), "Show Points");
    m_kit->Release(true, Button::Touchpad);
    Radial(RadialUp);
    EXPECT_TRUE(Traces().GetShowPoints());
}

// Sends actions to the page's handler directly and compares the radio button, the tool's series
// and the screen's text after each change.
TEST_F(PointTracerRulesGLTest, ThePageFollowsTheSeriesAndShowsNoOptionWhileTheEraserIsOn)
{
    auto* page = m_kit->GetActiveTool(true)->GetComponent<PointTracerToolMenuHandler>();
    // The path is set before the page is built, because BuildMenu loads its layout through the GUI
    // loader.
    QV::GUILoader::GetInstance()->SetResourcePath("Menus/");
    std::unique_ptr<QV::GUIElement> root = page->BuildMenu();
    ASSERT_NE(root, nullptr);
    auto* radio = dynamic_cast<QV::GUIRadioButton*>(root->GetElement("tracer_color_radio_button"));
    ASSERT_NE(radio, nullptr);
    EXPECT_EQ(radio->GetOptionCount(), 7u);
    TestSupport::RecordingTabletLines lines;
    Scene().GetTabletScreen().SetLineObserver(&lines);

    QV::BasicEvents::GUIAction action;
    action.action = "select_tracer_color";
    action.argument = "5";
    page->OnGUIAction(action);
    // The choice comes back to the button through the handler: the test does not click the button,
    // so it would stay on its old option otherwise.
    EXPECT_EQ(radio->GetSelected(), 5);
    m_kit->Frame();
    EXPECT_EQ(lines.LastTexts().at(1), "Color: <c#a0a010ff>Blue</c>");
    Radial(RadialDown);
    // While the eraser is on no series is chosen, and -1 stands for no selection.
    EXPECT_EQ(radio->GetSelected(), -1) << "the eraser has no option";
    m_kit->Frame();
    EXPECT_EQ(lines.LastTexts().at(1), "<c#aa2222ff>ERASER MODE</c>");
    // A page built while the eraser is on checks nothing either.
    std::unique_ptr<QV::GUIElement> again = page->BuildMenu();
    EXPECT_EQ(dynamic_cast<QV::GUIRadioButton*>(again->GetElement("tracer_color_radio_button"))->GetSelected(), -1);
    Radial(RadialDown);
    EXPECT_EQ(Scene().GetColorName(), "Blue");
    // The page built last is the one looked at here. It was built with nothing checked and has to
    // pick up the series once the eraser goes off.
    EXPECT_EQ(dynamic_cast<QV::GUIRadioButton*>(again->GetElement("tracer_color_radio_button"))->GetSelected(), 5);
    // Not a number: ignored.
    action.argument = "5x";
    page->OnGUIAction(action);
    EXPECT_EQ(Scene().GetColorId(), 5);
}

TEST_F(TimeSeriesToolsGLTest, APointTracerHasNothingToTraceInAProjectOfOneFrame)
{
    TestSupport::ConvertedTimeSeries single("Single", k_seriesSize, 1, k_seriesVoxel);
    ASSERT_TRUE(single.Converted()) << single.Error();
    VoxelProject* project = OpenWithTool(single, "PointTracerTool");
    ASSERT_EQ(project->GetFrameCount(), 1);
    // The tool stays in the hand when its project closes, so the same reference is used before and
    // after.
    const Tool& tool = *m_kit->GetActiveTool(true);
    EXPECT_TRUE(tool.GetComponent<PointTracerLogic>()->IsUnavailable());
    m_kit->CloseProject();
    // Without a project the tool no longer reports itself unavailable; the state belonged to the
    // project of one frame.
    EXPECT_FALSE(tool.GetComponent<PointTracerLogic>()->IsUnavailable());
}

// [SECTION] The lineage tracking tool

class LineageToolGLTest : public TimeSeriesToolsGLTest
{
protected:
    // Unlike the tracer's fixture, this one puts the tool into both hands, because the tests of
    // the menu pages compare what one hand's change does to the other.
    void SetUp() override
    {
        TimeSeriesToolsGLTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // With eraseEntireOnionSeries off, the grip deletes single points without a question. One
        // test switches it on for the whole track.
        for (const char* key : {"eraseEntireOnionSeries", "showOnionTrails", "showOnionSeriesNumbers"})
            ConfigManager::SetBoolVariable(key, false);
        // Named before OpenWithTool, which assigns the controllers and so takes up both slots at
        // once.
        ConfigManager::SetStringVariable("tool_1_secondary", "LineageTrackingTool");
        m_series = std::make_unique<TestSupport::ConvertedTimeSeries>("Lineage", k_seriesSize, k_seriesFrames,
                                                                     k_seriesVoxel);
        ASSERT_TRUE(m_series->Converted()) << m_series->Error();
        m_project = OpenWithTool(*m_series, "LineageTrackingTool");
        m_kit->Press(false, Button::AX);
        m_kit->Release(false, Button::AX);
    }
    LineageTrackingToolLogic& Logic(bool right = true)
    {
        // The tests below compare the state as a number: 0 is erasing, 1 selecting, 2 linking a
        // track, 4 moving a point, 5 recolouring and 6 waiting for the answer to a question.
        return *m_kit->GetActiveTool(right)->GetComponent<LineageTrackingToolLogic>();
    }
    LineageTrackingToolScene& Scene(bool right = true)
    {
        return *m_kit->GetActiveTool(right)->GetComponent<LineageTrackingToolScene>();
    }
    LineageTrackingManager& Lineage() { return *m_project->GetLineageTrackingManager(); }
    // One frame: the tools, then the manager draws the current frame and keeps the objects of its points.
    void LineageFrame(float dt = 1.0f / 90.0f)
    {
        // The order matters: the tools act first, then the manager works on the frame and the
        // points they left. What the manager keeps of its points is there for the tools in the
        // next frame.
        m_kit->Frame(dt);
        Lineage().Update(m_project, m_kit->GetCore().GetGeometryRenderer(), nullptr);
    }
    // Aims at a voxel, lets the tool see what is near, presses and (after `held` seconds of frames) releases.
    void Click(const glm::vec3& voxel, float held = 0.0f)
    {
        AimAt(VoxelCentre(voxel));
        // The first frame lets the manager prepare the points of the current frame, and the second
        // lets the tool find the one near the tip. With one frame a click on a point that has just
        // come into view could miss it.
        LineageFrame();
        LineageFrame();
        m_kit->Press(true, Button::Trigger);
        // Held time passes in frames of a quarter second: 0.5 gives two and 0 gives none. The
        // small addition keeps a rounding error in the sum from adding a frame.
        for (float t = 0.0f; t + 1e-4f < held; t += 0.25f)
            LineageFrame(0.25f);
        m_kit->Release(true, Button::Trigger);
        LineageFrame();
    }
    int64_t PointAt(int32_t frame) const
    {
        // Returns the first point found on the frame, so it suits tests with one point per frame.
        // The result -1 means none, and callers check for it where it matters.
        for (const auto& [id, point] : m_project->GetLineageTrackingManager()->GetGraph().points)
            if (point.timepoint == frame)
                return id;
        return -1;
    }

    std::unique_ptr<TestSupport::ConvertedTimeSeries> m_series;
    VoxelProject* m_project = nullptr;
};

// Lays out a track by clicks alone. Each click places a point and moves the project on by the
// skip, so the frames go 3, 6, 9.
TEST_F(LineageToolGLTest, ATrackLaidOutWithASkipOfThreeEndsOnTheLastFrameAndSurvivesAReopen)
{
    Scene().SetFrameSkip(3);
    m_project->LoadFrame(3, false);
    Click({2, 2, 1});
    EXPECT_EQ(m_project->GetCurrentFrameId(), 6);
    EXPECT_EQ(Logic().GetState(), 2);
    Click({4, 3, 1});
    EXPECT_EQ(m_project->GetCurrentFrameId(), 9);
    // The skip would lead to frame 12, beyond the last frame 9, so the project stays. The next
    // click then finds the track's end on the frame shown and adds nothing.
    Click({6, 4, 1});
    EXPECT_EQ(m_project->GetCurrentFrameId(), 9) << "no frame beyond the last";
    Click({8, 5, 1});
    const LineageTrackingManager::TrackingGraph& graph = Lineage().GetGraph();
    ASSERT_EQ(graph.points.size(), 3u) << "a point can only follow on a later frame";
    const int64_t a = PointAt(3), b = PointAt(6), c = PointAt(9);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    ASSERT_GE(c, 0);
    EXPECT_EQ(graph.links, (std::set<LineageTrackingManager::TrackingLink>{{a, b}, {b, c}}));
    EXPECT_LT(glm::length(Lineage().GetPositionFromID(b) - VoxelCentre({4, 3, 1})), 1e-4f);
    // The first and the last point are joined through the middle one, so they must belong to the
    // same track.
    EXPECT_EQ(Lineage().GetTrackFromPoint(a), Lineage().GetTrackFromPoint(c));

    m_kit->CloseProject();
    // Lineage() goes through m_project, so the pointer has to be replaced before the store is
    // read. The ids taken before the close are still used afterwards, since they are stored with
    // the points.
    m_project = &m_kit->ReopenProject();
    const LineageTrackingManager::TrackingGraph& stored = Lineage().GetGraph();
    EXPECT_EQ(stored.points.size(), 3u);
    EXPECT_EQ(stored.links.size(), 2u);
    EXPECT_LT(glm::length(Lineage().GetPositionFromID(c) - VoxelCentre({6, 4, 1})), 1e-4f);
}

TEST_F(LineageToolGLTest, LinksOnlyGoForwardInTime)
{
    // A lone point on frame 2 and a lone point on frame 8, then a track from frame 5.
    m_project->LoadFrame(2, false);
    // The two points go straight into the manager, without the tool, so no link exists yet and the
    // tool's state is untouched.
    const int64_t early = Lineage().InsertPoint(VoxelCentre({12, 12, 1}), 2, glm::ivec3(0, 0, 255), true);
    const int64_t late = Lineage().InsertPoint(VoxelCentre({12, 4, 1}), 8, glm::ivec3(0, 0, 255), true);
    m_project->LoadFrame(5, false);
    Click({3, 3, 1});
    ASSERT_EQ(Logic().GetState(), 2);
    const int64_t start = PointAt(5);
    ASSERT_EQ(m_project->GetCurrentFrameId(), 6);

    // The earlier point is refused with a message; the track then continues from it.
    m_kit->Notices().messages.clear();
    // The tool is linking from the point on frame 5 and the click hits one on frame 2. No link is
    // made, but that point becomes the current one.
    Click({12, 12, 1});
    EXPECT_EQ(m_kit->Notices().messages, (std::vector<std::string>{"Links can only be placed forward in time."}));
    EXPECT_TRUE(Lineage().GetGraph().links.empty());
    EXPECT_EQ(Logic().GetCurrentPointId(), early);

    // A short press on the start continues its track; two frames on, the later point takes the link.
    m_kit->Press(true, Button::Grip);
    // A press and release of the grip ends the linking and returns the tool to selecting, so the
    // click on the start can choose the track again.
    m_kit->Release(true, Button::Grip);
    ASSERT_EQ(Logic().GetState(), 1);
    m_project->LoadFrame(5, false);
    LineageFrame();
    Click({3, 3, 1});
    ASSERT_EQ(Logic().GetCurrentPointId(), start);
    m_project->LoadFrame(8, false);
    LineageFrame();
    // The click meets the point that is already on frame 8, so it is linked instead of a new one
    // being placed. The link goes from 5 to 8 without points between.
    Click({12, 4, 1});
    EXPECT_EQ(Lineage().GetGraph().links, (std::set<LineageTrackingManager::TrackingLink>{{start, late}}));
    for (const LineageTrackingManager::TrackingLink& link : Lineage().GetGraph().links)
        EXPECT_LT(Lineage().GetFrameFromID(link.parentId), Lineage().GetFrameFromID(link.childId));
    EXPECT_TRUE(Lineage().GetParents(early).empty());
}

// Checks both sides of the limit: two frames of a quarter second are still a short press, a third
// one makes it a move.
TEST_F(LineageToolGLTest, HalfASecondIsAShortPressAndLongerMovesThePoint)
{
    const int64_t point = Lineage().InsertPoint(VoxelCentre({5, 5, 1}), 0, glm::ivec3(255, 0, 0), true);
    m_project->LoadFrame(0, false);
    Click({5, 5, 1}, 0.5f);
    EXPECT_EQ(Logic().GetState(), 2) << "continues the track";
    EXPECT_EQ(Logic().GetCurrentPointId(), point);
    EXPECT_EQ(m_project->GetCurrentFrameId(), 1);

    m_project->LoadFrame(0, false);
    LineageFrame();
    EXPECT_EQ(Logic().GetState(), 1) << "stepping back to the track's end leaves the linking";
    AimAt(VoxelCentre({5, 5, 1}));
    LineageFrame();
    LineageFrame();
    m_kit->Press(true, Button::Trigger);
    // Three quarters of a second pass with the trigger held, beyond the half second of a short
    // press, so the tool goes over to moving.
    for (int i = 0; i < 3; ++i)
        LineageFrame(0.25f);
    EXPECT_EQ(Logic().GetState(), 4);
    AimAt(VoxelCentre({9, 2, 3}));
    LineageFrame();
    // The point stays where it was when the trigger is let go, and the tool returns to selecting
    // on the same frame.
    m_kit->Release(true, Button::Trigger);
    EXPECT_EQ(Logic().GetState(), 1);
    EXPECT_LT(glm::length(Lineage().GetPositionFromID(point) - VoxelCentre({9, 2, 3})), 1e-4f);
    EXPECT_EQ(m_project->GetCurrentFrameId(), 0) << "a move does not step";
}

// The stages share one track of four points on frames 0 to 3. Each stage removes some of them, so
// the counts of 4, 3 and 2 depend on the order.
TEST_F(LineageToolGLTest, TheGripErasesALinkOrAfterAQuestionTheWholeTrack)
{
    Scene().SetFrameSkip(1);
    m_project->LoadFrame(0, false);
    Click({2, 2, 1});
    Click({3, 2, 1});
    Click({4, 2, 1});
    ASSERT_EQ(Lineage().GetGraph().points.size(), 3u);
    // Holding the grip while a point is placed stores it where it was last moved.
    AimAt(VoxelCentre({5, 2, 1}));
    LineageFrame();
    m_kit->Press(true, Button::Trigger);
    AimAt(VoxelCentre({6, 3, 1}));
    LineageFrame();
    // The grip comes while the trigger is still down. The point being placed must not be lost: it
    // is kept at (6, 3, 1), where it was last moved, and not at (5, 2, 1), where the trigger went
    // down.
    m_kit->Press(true, Button::Grip);
    LineageFrame();
    EXPECT_EQ(Logic().GetState(), 0);
    m_kit->Release(true, Button::Trigger);
    m_kit->Release(true, Button::Grip);
    LineageFrame();
    EXPECT_EQ(Logic().GetState(), 1);
    ASSERT_EQ(Lineage().GetGraph().points.size(), 4u);
    const int64_t interrupted = PointAt(3);
    m_kit->CloseProject();
    m_project = &m_kit->ReopenProject();
    ASSERT_EQ(Lineage().GetGraph().points.size(), 4u);
    EXPECT_LT(glm::length(Lineage().GetPositionFromID(interrupted) - VoxelCentre({6, 3, 1})), 1e-4f);

    // With whole tracks off, the grip and a press on a point delete only that point.
    m_project->LoadFrame(1, false);
    m_kit->Press(true, Button::Grip);
    LineageFrame();
    Click({3, 2, 1});
    m_kit->Release(true, Button::Grip);
    // Deleting the point on frame 1 cuts the track: the point on frame 0 stands alone, and those
    // on frames 2 and 3 stay together. The next stage deletes a whole track and depends on this.
    EXPECT_EQ(Lineage().GetGraph().points.size(), 3u);

    // With whole tracks on, the question comes first; Cancel keeps everything, Delete takes the track.
    ConfigManager::SetBoolVariable("eraseEntireOnionSeries", true);
    m_project->LoadFrame(0, false);
    m_kit->Press(true, Button::Grip);
    LineageFrame();
    m_kit->Notices().prompts.clear();
    AimAt(VoxelCentre({2, 2, 1}));
    LineageFrame();
    LineageFrame();
    m_kit->Press(true, Button::Trigger);
    ASSERT_EQ(m_kit->Notices().prompts.size(), 1u);
    EXPECT_EQ(Logic().GetState(), 6);
    // A copy, so the callbacks can still be called after further frames.
    const auto prompt = m_kit->Notices().prompts[0];
    EXPECT_EQ(prompt.title, "Delete Track?");
    EXPECT_EQ(prompt.message, "Are you sure you want to delete the highlighted track?");
    m_kit->Release(true, Button::Trigger);
    m_kit->Release(true, Button::Grip);
    LineageFrame();
    // Letting go of the trigger and the grip does not end the question; the state leaves 6 when a
    // callback is called.
    EXPECT_EQ(Logic().GetState(), 6) << "input waits for the answer";
    // The second callback is the one that deletes. The track on frame 0 has one point, so two of
    // the three remain.
    prompt.callbacks[1]();
    EXPECT_EQ(Logic().GetState(), 1);
    EXPECT_EQ(Lineage().GetGraph().points.size(), 2u) << "the track of the first point went; the others stay";
}

TEST_F(LineageToolGLTest, TheScreenShowsTheStateTheTrackTheFrameAndTheSkip)
{
    TestSupport::RecordingTabletLines lines;
    Scene().GetTabletScreen().SetLineObserver(&lines);
    m_project->LoadFrame(0, false);
    LineageFrame();
    // The whole text is one entry with line breaks inside it, and frame 0 is shown as 1. After the
    // click below the project is on frame 1 and the screen shows 2.
    EXPECT_EQ(lines.LastTexts(), (std::vector<std::string>{
                                     "<c#a0a010ff>Select Existing Track</c><n>Frame: <c#a0a010ff>1</c><n>Frame Skip: "
                                     "<c#a0a010ff>1</c>"}));
    EXPECT_EQ(lines.LastLines().at(0).style, "Small");
    Click({2, 2, 1});
    const long long track = Lineage().GetTrackFromPoint(Logic().GetCurrentPointId());
    EXPECT_EQ(lines.LastTexts().at(0), "Linking Track: <c#a0a010ff>" + std::to_string(track) +
                                           "</c><n>Frame: <c#a0a010ff>2</c><n>Frame Skip: <c#a0a010ff>1</c>");
    Logic().SetState(5);
    Scene().SetColorIndex(5);
    LineageFrame();
    const std::string recolouring = lines.LastTexts().at(0);
    // The frame and the skip follow after the first break. Cutting there compares just the line
    // that changes with the state.
    EXPECT_EQ(recolouring.substr(0, recolouring.find("<n>")),
              "Change Color: <c#a0a010ff>" + LineageTrackingManager::GetLineageColorName(5) + "</c>");
    m_kit->Press(true, Button::Grip);
    LineageFrame();
    const std::string erasing = lines.LastTexts().at(0);
    EXPECT_EQ(erasing.substr(0, erasing.find("<n>")), "<c#a0a010ff>Erasing Tracks</c>");
    m_kit->Release(true, Button::Grip);
    LineageFrame();
    // The grip goes back to the state it interrupted. From recolouring that is 5, whereas from
    // linking or placing it leads to selecting.
    EXPECT_EQ(Logic().GetState(), 5) << "the grip returns to recolouring";
}

TEST_F(LineageToolGLTest, ThePageSetsTheSkipTheColourAndRefreshesTheOtherHandsPage)
{
    QV::GUILoader::GetInstance()->SetResourcePath("Menus/");
    auto* right = m_kit->GetActiveTool(true)->GetComponent<LineageTrackingToolMenuHandler>();
    auto* left = m_kit->GetActiveTool(false)->GetComponent<LineageTrackingToolMenuHandler>();
    std::unique_ptr<QV::GUIElement> rightPage = right->BuildMenu();
    std::unique_ptr<QV::GUIElement> leftPage = left->BuildMenu();
    ASSERT_NE(rightPage, nullptr);
    ASSERT_NE(leftPage, nullptr);
    // Fills in an action as the page would receive it from a control and hands it to the handler.
    // With adjusting off it counts as a finished change, not as a slider still being dragged.
    const auto post = [](LineageTrackingToolMenuHandler* page, const char* name, const char* argument, bool checked,
                         float value)
    {
        QV::BasicEvents::GUIAction action;
        action.action = name;
        action.argument = argument;
        action.checked = checked;
        action.value = value;
        action.adjusting = false;
        page->OnGUIAction(action);
    };
    const auto checked = [](const std::unique_ptr<QV::GUIElement>& page, const char* name)
    {
        auto* box = dynamic_cast<QV::GUICheckBox*>(page->GetElement(name));
        EXPECT_NE(box, nullptr) << name;
        // The check for null keeps a missing box from crashing the test after the expectation
        // above has reported it.
        return box && box->IsChecked();
    };
    post(right, "lineage_frame_skip", "", false, 2.9f);
    // The slider gives a fraction, which is cut off and not rounded: 2.9 becomes 2, and the label
    // shows the same number.
    EXPECT_EQ(Scene().GetFrameSkip(), 2);
    EXPECT_EQ(dynamic_cast<QV::GUILabel*>(rightPage->GetElement("frame_skip_value"))->GetText(), " 2 ");
    post(right, "select_lineage_color", "4", false, 0.0f);
    EXPECT_EQ(Scene().GetColorIndex(), 4);
    // The colour belongs to the tool of one hand, unlike the trails setting below, which both
    // hands share.
    EXPECT_EQ(Scene(false).GetColorIndex(), 0);

    post(left, "lineage_trails", "", true, 0.0f);
    EXPECT_TRUE(ConfigManager::GetBoolVariable("showOnionTrails"));
    // The shared setting has changed, but the right page learns of it in the next frame. Once both
    // pages are refreshed, the flags for the two hands are cleared.
    EXPECT_FALSE(checked(rightPage, "lineage_trails_checkbox"));
    LineageFrame();
    EXPECT_TRUE(checked(rightPage, "lineage_trails_checkbox"));
    EXPECT_EQ(Lineage().GetAreMenusDirty(), (std::pair<bool, bool>{false, false}));

    post(right, "recolor_mode", "", true, 0.0f);
    EXPECT_EQ(Logic().GetState(), 5);
    LineageFrame();
    EXPECT_TRUE(checked(rightPage, "recolor_mode_checkbox"));
    // Recolouring is a state of the right tool, so the left hand's page must not show it.
    EXPECT_FALSE(checked(leftPage, "recolor_mode_checkbox"));
}

TEST_F(LineageToolGLTest, TheDialStepsByTheSkipAndAStepPastEitherEndDoesNothing)
{
    TestSupport::ScriptedController& controller = m_kit->Controller(true);
    // Circles the thumb from 12 o'clock in 3-degree steps until the dial's item changes once.
    const auto turnOneItem = [&](float stepDegrees)
    {
        LineageTrackingToolScene& scene = Scene();
        const int item = scene.GetDial().currentItem;
        controller.SetAxis(0, glm::vec2(0.0f, 0.8f));
        m_kit->Touch(true, Button::Touchpad);
        // Stops at the first change of item, so one notch is turned and not two. The upper limit
        // ends the loop if the dial does not react.
        for (int step = 1; step < 200 && scene.GetDial().currentItem == item; ++step)
        {
            const float a = glm::radians(90.0f - stepDegrees * float(step));
            controller.SetAxis(0, 0.8f * glm::vec2(std::cos(a), std::sin(a)));
            LineageFrame();
        }
        m_kit->Untouch(true, Button::Touchpad);
        controller.SetAxis(0, glm::vec2(0.0f));
        // Makes sure that the dial did turn. Otherwise the cases that expect no change of frame
        // would also pass with a dial that ignores the thumb.
        EXPECT_NE(scene.GetDial().currentItem, item);
    };
    struct
    {
        const char* name;
        int from;
        int skip;
        float stepDegrees;
        // The frame expected: 4 + 2 = 6 and 4 - 3 = 1 are in range, while 0 - 1 and 8 + 2 = 10 are
        // not, so the frame stays. This dial does not wrap round as the point tracer's does.
        int to;
    } const cases[] = {
        {"clockwise steps forward by the skip", 4, 2, 3.0f, 6},
        {"anticlockwise steps back", 4, 3, -3.0f, 1},
        {"back from the first frame: nothing", 0, 1, -3.0f, 0},
        {"forward past the last frame: nothing", 8, 2, 3.0f, 8},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_project->LoadFrame(c.from, false);
        Scene().SetFrameSkip(c.skip);
        LineageFrame();
        turnOneItem(c.stepDegrees);
        EXPECT_EQ(m_project->GetCurrentFrameId(), c.to);
    }

    // The tip marker: the next track's colour as a point, a sphere while recolouring, a red cross while erasing.
    Scene().SetColorIndex(3);
    const glm::ivec3 colour = LineageTrackingManager::GetLineageColorValue(3);
    struct
    {
        int state;
        const char* end;
        // How many times the closing call must appear. The cross is made of three lines, each
        // ended on its own.
        size_t ends;
        glm::ivec3 colour;
    } const markers[] = {{1, "EndPoints", 1, colour}, {5, "EndSpheres", 1, colour}, {0, "EndLines", 3, {255, 0, 0}}};
    for (const auto& m : markers)
    {
        SCOPED_TRACE(m.state);
        Logic().SetState(m.state);
        m_kit->Geometry().ClearCalls();
        Scene().DrawTipMarker();
        const auto& calls = m_kit->Geometry().GetCalls();
        ASSERT_FALSE(calls.empty());
        // Making three components of the colour drops its alpha, so the marker's transparency is
        // not part of the check.
        EXPECT_EQ(glm::ivec3(calls[0].colour), m.colour);
        EXPECT_EQ(size_t(std::count_if(calls.begin(), calls.end(), [&](const auto& call) { return call.name == m.end; })),
                  m.ends);
    }
}

TEST_F(LineageToolGLTest, ATrackBeingLinkedShowsALineFromItsEndToThePointer)
{
    Scene().SetColorIndex(0);
    m_project->LoadFrame(2, false);
    const glm::vec3 end(3, 6, 1);
    // The click places the track's end on frame 2 and steps on, so the line is looked at from a
    // later frame while the end itself lies in the past.
    Click(end);
    ASSERT_EQ(Logic().GetState(), 2);
    TestSupport::ToolFrame frame(*m_kit, 200, 200);
    m_kit->Controller(false).SetPose({0.5f, -0.5f, 0.0f});
    const glm::vec3 tip = VoxelCentre({13, 6, 1});
    AimFromAbove(tip);
    m_kit->Geometry().ClearCalls();
    LineageFrame();
    const glm::vec3 roomEnd = VoxelCentre(end) * k_roomPerProject, roomTip = tip * k_roomPerProject;
    const glm::vec3 middle = (roomEnd + roomTip) * 0.5f;
    const QV::Camera camera = frame.LookAt(middle + glm::vec3(0.0f, 0.0f, 0.12f), middle);
    const TestSupport::Picture picture = frame.Draw(camera, "lineage_link");
    const glm::ivec3 track = LineageTrackingManager::GetLineageColorValue(0);
    // Unlike the tracer's dashed links, this line has to be seen at several places along its
    // length.
    for (float along : {0.2f, 0.5f, 0.8f})
    {
        const glm::ivec3 seen = SeriesBrightest(picture, SeriesPixelOf(camera, glm::mix(roomEnd, roomTip, along),
                                                                      200, 200), 2);
        // The sum of the channels is used because the track's colour comes from the manager and
        // may be strong in any of them.
        EXPECT_GT(seen.r + seen.g + seen.b, 100) << along;
        // The line is in the track's colour: its strongest channel is the colour's.
        const int strongest = track.r >= track.g && track.r >= track.b ? 0 : track.g >= track.b ? 1 : 2;
        // The small allowance covers colours with two channels of nearly equal strength and
        // rounding in the picture.
        EXPECT_GE(seen[strongest], std::max({seen.r, seen.g, seen.b}) - 10) << along;
    }
    EXPECT_EQ(SeriesBrightest(picture, {4, 196}, 3), glm::ivec3(0)) << "a corner away from the line stays dark";
    // The screen: three lines of white names and olive values, in the small style.
    const TestSupport::Picture screen = ScreenTexels(Scene().GetTabletScreen(), "lineage_screen");
    EXPECT_GT(ScreenCount(screen, 0, 75, ScreenOlive), 20);
    EXPECT_GT(ScreenCount(screen, 0, 75, ScreenWhite), 20);
}

} // namespace
