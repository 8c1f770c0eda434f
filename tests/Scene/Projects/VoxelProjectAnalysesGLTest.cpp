// The analyses an opened voxel project asks for: the automatic counter's threshold, the histogram and
// colocalisation requests, the mask statistics pass, the point callbacks of the mask plots, and the citation
// panel's geometry.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Annotations/AutoCounter/AutoCounterDisField.h"
#include "Tables/MultivariateData/Visualization.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "VolumeRender/Octree/VolumeScene.h"
#include "ProjectFileIO/JsonText.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Multiplayer/StateSync/IStateProcessor.h"
#include "Support/LogCapture.h"
#include "Support/RecordingGeometryRenderer.h"
#include "Interface/VirtualDisplay/Tablet.h"
#include "VoxelProjectTestSupport.h"

namespace
{

// The base fixture is used as it is; the empty class gives these tests a suite name of their own.
class VoxelProjectAnalysesGLTest : public VoxelProjectTest::Fixture
{
};

TEST_F(VoxelProjectAnalysesGLTest, TheCounterStartsAtTheNativeThresholdHeldWithinOneStepAndOne)
{
    std::unique_ptr<VoxelProject> project = Open(MakeProject("counted", 1));
    RenderSchemes::Render* render = project->GetRenderSchemes()->GetCurrentRender();
    ASSERT_NE(render, nullptr);
    // The same channel is passed to GetNativeThreshold below, so the counter and the expected
    // value refer to the same data.
    ConfigManager::SetIntVariable("autoCountChn", 0);
    // With no counter there is nothing to wait for, so the answer is true and not false.
    EXPECT_TRUE(project->AreClimbersDone()) << "no counter";

    RenderSchemes::Render::Vect2Parameter* threshold = render->FindVect2Parameter("Threshold");
    ASSERT_NE(threshold, nullptr);
    // The threshold's low end at its minimum, half-way and at its maximum: the counter gets the native threshold
    // of channel 0, held within 1/255 and 1.
    const float lows[] = {threshold->min.x, (threshold->min.x + threshold->max.x) / 2.0f, threshold->max.x};
    for (float low : lows)
    {
        threshold->value.x = low;
        const float native = render->GetNativeThreshold(0, false).x;
        SCOPED_TRACE(testing::Message() << "low " << low << ", native " << native);
        // A native threshold of 0 would start the counter at 1/255, about 0.0039, and one above 1
        // would start it at 1.
        const float started = std::clamp(native, 1.0f / 255.0f, 1.0f);
        // A start is ignored while a counter exists, so without this reset the second and third
        // rounds would still see the first threshold.
        project->ResetAutoCounter();
        project->TiledConvolution(true);
        const std::shared_ptr<AutoCounterDisField> counter = project->GetAutoCounter();
        ASSERT_NE(counter, nullptr);
        EXPECT_NEAR(counter->GetThreshold(), started, 1e-6f);
        EXPECT_TRUE(counter->GetIsStarted());
        EXPECT_TRUE(counter->GetFlag());
        EXPECT_EQ(counter->GetProject(), project.get());
    }

    // A second start while one runs is logged and changes nothing.
    const std::shared_ptr<AutoCounterDisField> running = project->GetAutoCounter();
    // Created after the loop, so the message found below must come from the second start and not
    // from one of the regular ones.
    TestSupport::LogCapture log;
    project->TiledConvolution(false);
    // Comparing the pointers shows that the very same counter is still in place, not an equal new
    // one.
    EXPECT_EQ(project->GetAutoCounter(), running);
    EXPECT_TRUE(log.Contains("========== Auto counter running. ==========")) << log.Text();
    EXPECT_FALSE(project->AreClimbersDone()) << "the counter's points are still being climbed";
    project->ResetAutoCounter();
    // The local pointer still keeps the counter object alive; what the reset clears is the
    // project's own reference to it.
    EXPECT_EQ(project->GetAutoCounter(), nullptr);
    EXPECT_TRUE(project->AreClimbersDone());
}

TEST_F(VoxelProjectAnalysesGLTest, RequestsGoToTheOctreeDriverOnlyWhereTheirViewIsOpen)
{
    Tablet* tablet = m_core->GetTablet();
    // The histogram is asked for while the tablet shows its histogram tab (the driver takes one request at a
    // time, so each case has a project of its own).
    const struct
    {
        bool open;
        const char* tab;
        // The expected outcome. The first two rows each miss one condition, a closed tablet or
        // another tab, and the last row meets both.
        bool histogram;
    } cases[] = {{false, "Histogram", false}, {true, "Colocalization", false}, {true, "Histogram", true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "open " << c.open << " tab " << c.tab);
        tablet->SetOpen(c.open);
        tablet->SelectTab(c.tab);
        // The name is built from the case, for example "oneoHistogram" and "onecHistogram", so
        // that no two cases share a project.
        std::unique_ptr<VoxelProject> project = Open(MakeProject(std::string("one") + (c.open ? "o" : "c") + c.tab, 1));
        project->UpdateHistogram();
        EXPECT_EQ(project->GetOctree()->GetCreateHistogram(), c.histogram);
        // The mode is compared only where a request was made, since without one it says nothing.
        if (c.histogram)
        {
            EXPECT_EQ(project->GetOctree()->GetHistogramMode(), 0);
        }
    }
    // The requests below are made with the tablet closed, which shows that they do not depend on
    // an open view as the histogram does.
    tablet->SetOpen(false);

    std::unique_ptr<VoxelProject> threshold = Open(MakeProject("threshold", 1));
    threshold->AutoThreshold();
    EXPECT_TRUE(threshold->GetOctree()->GetCreateHistogram());
    // The three kinds of request share one flag and differ in the mode: 0 for the plain histogram,
    // 1 for the window and 2 for the threshold.
    EXPECT_EQ(threshold->GetOctree()->GetHistogramMode(), 2);
    std::unique_ptr<VoxelProject> window = Open(MakeProject("window", 1));
    window->AutoWindow();
    EXPECT_EQ(window->GetOctree()->GetHistogramMode(), 1);
    EXPECT_EQ(window->GetOctree()->GetAutoWindowSaturatedPercentage(), glm::vec2(0.3f, 0.0f));
    window->CastRays();
    // This request has a flag of its own, which comes on although the same project has already
    // asked for its window.
    EXPECT_TRUE(window->GetOctree()->GetGetIntenVsDis());
}

TEST_F(VoxelProjectAnalysesGLTest, MaskPlotsColourAndSelectByTheMaskInTheLabel)
{
    std::unique_ptr<VoxelProject> project = Open(MakeProject("masks", 1));
    // The mask statistics rows are the masks: a point's row identifier is its mask.
    const auto point = [](const char* row)
    {
        MVD::VisualizationPoint p;
        p.id = row;
        p.valid = true;
        // A marker colour that lets the checks tell a point that was skipped from one that was
        // coloured.
        p.color = glm::ivec4(9);
        return p;
    };
    std::vector<MVD::VisualizationPoint> points = {point("17"), point("0"), point("12a"), point("abc")};
    std::vector<MVD::VisualizationPoint> untouched = points;
    // For a column that does not stand for masks the callback returns false and leaves the points
    // alone.
    EXPECT_FALSE(project->MaskScatterplotCustomizeColorsPointColors("Volume", untouched));
    EXPECT_EQ(untouched[0].color, glm::ivec4(9));

    // Starts after the call with "Volume", so the single warning counted below belongs to the
    // "Mask ID" call.
    TestSupport::LogCapture log;
    EXPECT_TRUE(project->MaskScatterplotCustomizeColorsPointColors("Mask ID", points));
    // Sixteen colours repeat from mask 1 on, so mask 17 gets the colour of mask 1: 17 - 16 = 1.
    EXPECT_EQ(points[0].color, glm::ivec4(VoxelProject::MaskPointColour(1)));
    EXPECT_EQ(points[1].color, glm::ivec4(VoxelProject::MaskPointColour(0)));
    // The leading digits are enough: "12a" is read as 12, while "abc" has none and is reported.
    EXPECT_EQ(points[2].color, glm::ivec4(VoxelProject::MaskPointColour(12)));
    EXPECT_EQ(points[3].color, glm::ivec4(9)) << "not a number: left as it was";
    EXPECT_EQ(log.Count("Invalid mask scatterplot point"), 1u) << log.Text();

    // Selecting: "0" or a label without a number selects nothing.
    project->SetMaskID(5, false);
    for (const char* label : {"0", "abc"})
    {
        project->MaskScatterplotPointSelected(point(label));
        EXPECT_EQ(project->GetROIManager()->GetMaskID(), 5) << label;
    }
    project->MaskScatterplotPointSelected(point("9"));
    EXPECT_EQ(project->GetROIManager()->GetMaskID(), 9);
    // Returns the mask for the label without selecting it: the last check of this test still finds
    // mask 9.
    EXPECT_EQ(project->MaskScatterplotPointSelectedOrHovered(point("12a")), 12);

    // The annotated plot only knows masks that have voxels: none in this project.
    EXPECT_TRUE(project->AnnotatedMaskScatterplotCustomizeColorsPointColors(project->GetAnnotatedMaskColumn(), points));
    // The point labelled "17" had a palette colour from the plain plot; here its mask has no
    // voxels, so it is blanked.
    EXPECT_EQ(points[0].color, glm::ivec4(0));
    project->AnnotatedMaskScatterplotPointSelected(point("3"));
    EXPECT_EQ(project->GetROIManager()->GetMaskID(), 9);
}

TEST_F(VoxelProjectAnalysesGLTest, AMaskStatisticsRowIsWrittenUnderItsIdAndThePlotRebuiltWhenTheQueueIsDone)
{
    std::unique_ptr<VoxelProject> project = Open(MakeProject("statistics", 1));
    const std::shared_ptr<MVD::Visualization> plot = project->GetMultivariateDataMap().at(MVD::MaskStatistics);
    // The plot may have been built before, so rebuilds are counted from here and not from zero.
    const int rebuilds = plot->GetRebuildCount();
    std::vector<glm::vec4> histogram(256, glm::vec4(0.0f));
    histogram[50] = glm::vec4(3, 0, 0, 0);

    // One mask is left waiting, so the row for mask 4 is written without rebuilding the plot. With
    // the queue empty, the row for mask 6 triggers a single rebuild that serves both.
    project->QueueMaskStatisticsForTest({2});
    project->UpdateMaskMVD(4, histogram);
    EXPECT_EQ(plot->GetRebuildCount(), rebuilds) << "a mask still waits";
    project->QueueMaskStatisticsForTest({});
    project->UpdateMaskMVD(6, histogram);
    EXPECT_EQ(plot->GetRebuildCount(), rebuilds + 1);

    const MVD::DataTable& table = plot->GetTable();
    EXPECT_TRUE(table.IsModified());
    // Two leading columns, then five for each channel: 2 + 5 * 1 = 7 for this single-channel
    // project.
    ASSERT_EQ(table.GetColumns().size(), 7u);
    // The first column repeats the row identifier as a number. Row 4 is present although no
    // rebuild followed its update.
    EXPECT_EQ(table.GetColumns()[0]->GetNumber("4"), 4.0f);
    EXPECT_EQ(table.GetColumns()[0]->GetNumber("6"), 6.0f);
    EXPECT_EQ(table.GetColumns()[2]->GetName(), "Ch. 1 Min Intensity");
    // The 8-bit project's bin 50 holds the values 49.5 .. 50.5.
    EXPECT_EQ(table.GetColumns()[2]->GetNumber("6"), 49.5f);
    EXPECT_EQ(table.GetColumns()[3]->GetNumber("6"), 50.5f);
}

TEST_F(VoxelProjectAnalysesGLTest, TheCitationPanelsThreeLayersLieUnderTheVolumesFirstCorner)
{
    std::unique_ptr<VoxelProject> project = Open(MakeProject("cited", 1));
    project->SetCitationSizeForTest(glm::ivec2(400, 100));
    TestSupport::RecordingGeometryRenderer* front = TestSupport::Recorded(project->GetGrFront());
    // Drops anything drawn earlier, so that the recorded calls are those of the panel alone.
    front->ClearCalls();
    project->DrawCitationPanelForTest();

    ITransformation* placement = project->GetTransformation();
    // The length of one world unit in object space. Sizes multiplied by it keep the panel equally
    // large in the world at whatever scale the volume is shown.
    const float s = placement->TransformLengthToObjectSpace(1.0f);
    const glm::vec3 corner = placement->GetBoundingBox().first;
    std::vector<glm::vec3> vertices;
    std::vector<glm::ivec4> sizes;
    int planes = 0;
    for (const auto& call : front->GetCalls())
    {
        if (call.name == "AddVertex")
        {
            vertices.push_back(call.a);
            EXPECT_EQ(call.colour, glm::ivec4(255));
            EXPECT_EQ(call.value, 0.0f);
        }
        else if (call.name == "SetLabelTexture")
            sizes.push_back(call.size);
        // The comparison counts as 1 or 0, so this counts the finished planes.
        planes += call.name == "EndPlanes";
    }
    // Three vertices for each of three layers, in drawing order: 0 to 2 the background, 3 to 5 the
    // text, 6 to 8 the mirrored text. A fatal check, because the indices below rely on it.
    ASSERT_EQ(vertices.size(), 9u);
    EXPECT_EQ(planes, 3);
    // The background is 10 pixels larger each way. The text has 0.12 / 400 = 0.0003 units to a
    // pixel, so 410 by 110 pixels give 0.123 by 0.033.
    EXPECT_EQ(sizes, (std::vector<glm::ivec4>{{410, 110, 200, 50}, {400, 100, 200, 50}, {400, 100, 200, 50}}));
    // With s = 1 the text spans 0.12 by 0.03 and the background 0.123 by 0.033; here scaled by s.
    EXPECT_NEAR(vertices[1].x - vertices[0].x, 0.123f * s, 1e-5f);
    EXPECT_NEAR(vertices[2].z - vertices[0].z, 0.033f * s, 1e-5f);
    EXPECT_NEAR(vertices[4].x - vertices[3].x, 0.12f * s, 1e-5f);
    EXPECT_NEAR(vertices[5].z - vertices[3].z, 0.03f * s, 1e-5f);
    EXPECT_NEAR(vertices[7].x - vertices[6].x, -0.12f * s, 1e-5f) << "seen from above: mirrored";
    // The background lies between the two texts, 0.001 * s from each, so no two layers share a
    // plane and each text is on its own side.
    EXPECT_NEAR(vertices[0].y, corner.y - 0.009f * s, 1e-6f);
    EXPECT_NEAR(vertices[3].y, corner.y - 0.01f * s, 1e-6f);
    EXPECT_NEAR(vertices[6].y, corner.y - 0.008f * s, 1e-6f);
    EXPECT_NEAR(vertices[3].x, corner.x, 1e-6f) << "the text starts at the corner";
    EXPECT_NEAR(vertices[3].z, corner.z, 1e-6f);
}

} // namespace

// New automatic levels go to the room, except while the mask statistics are measured: their neutral levels are
// this user's own.
TEST_F(VoxelProjectAnalysesGLTest, AutomaticLevelsAreSharedUnlessMaskStatisticsAreMeasured)
{
    // release() ends the unique_ptr's ownership before the raw pointer goes to m_core, so the test
    // does not delete the project itself.
    VoxelProject* project = Open(MakeProject("levels", 1)).release();
    m_core->SetProject(project);
    IVolumeScene* scene = m_core->GetVolumeScene();
    // The levels handed over are the current render's own state, so both calls below get the same
    // valid text and differ only in the queue.
    const std::string uniforms = ProjectIO::CompactJson(project->GetRenderSchemes()->GetCurrentRender()->Serialize());

    // Opening and setting the project may already have shared something; clearing leaves just the
    // effect of the next call.
    Shared().Clear();
    scene->AutomaticLevelsApplied(uniforms, false);
    EXPECT_EQ(Shared().Ids(), std::vector<uint32_t>{IStateProcessor::ShaderUniforms});

    // A mask in the queue is what makes the project count as measuring; the fatal check below
    // confirms it before the result is relied on.
    project->QueueMaskStatisticsForTest({3});
    ASSERT_TRUE(project->IsMeasuringMaskStatistics());
    Shared().Clear();
    scene->AutomaticLevelsApplied(uniforms, false);
    EXPECT_TRUE(Shared().Empty());
    // Ends the measuring state before the project is taken out of the core.
    project->QueueMaskStatisticsForTest({});
    m_core->SetProject(nullptr);
}
