// The voxel project brought up as its owners do (construct, Init, ResetFrameHz, OpenProjectFile) on small
// projects written with the store's API, with a Core holding the scene's stand-ins: what Init sets up, what
// opening reads from the store, the channel colours, the mask colour map on the GPU, and what destruction
// resets.

#include <algorithm>

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Meshes/MeshSet/MeshSet.h"
#include "Tables/MultivariateData/Visualization.h"
#include "Annotations/ROIManager/ROIManager.h"
#include "VolumeRender/Octree/DenseVoxelRenderer.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "Volumes/RasterSerialisation.h"
#include "VolumeRender/RenderSchemes/RenderSchemes.h"
#include "ProjectFileIO/ProjectIO.h"
#include "ProjectFileIO/ProjectTestSupport.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/Texture/QVTexture.h"
#include "Support/CallJournal.h"
#include "VoxelProjectTestSupport.h"

namespace
{
namespace fs = boost::filesystem;
using ProjectIO::Project;

// Keeps the text of each received action in order of arrival, so that a test can compare the whole
// sequence and notice a repeated action as well as a missing one.
class Listener : public QV::GUIActionListener
{
public:
    void OnGUIAction(const QV::BasicEvents::GUIAction& action) override { actions.push_back(action.action); }
    std::vector<std::string> actions;
};

using VoxelProjectGLTest = VoxelProjectTest::Fixture;
} // namespace

// Getters have to work on a project that has only been constructed: the octree and render schemes
// are null and the renderer's weak pointer is expired, while flags and playback values already
// have defaults. Init then creates the objects, still without a project file.
TEST_F(VoxelProjectGLTest, BeforeInitAndInit)
{
    VoxelProject project(m_core.get(), false);
    EXPECT_EQ(project.GetOctree(), nullptr);
    EXPECT_EQ(project.GetRenderSchemes(), nullptr);
    EXPECT_TRUE(project.GetDVR().expired());
    EXPECT_TRUE(project.GetIsCurrent());
    EXPECT_TRUE(project.GetIsBound());
    EXPECT_FALSE(project.GetIsMeshOnly());
    EXPECT_TRUE(project.IsLooping());
    EXPECT_EQ(project.GetMultivariateDataMap().size(), 4u);
    EXPECT_EQ(project.GetType(), BaseProject::Type::Voxel);
    EXPECT_EQ(BaseProject::ToVoxelProject(&project), &project);
    EXPECT_EQ(project.GetFrameHzIndexEnd(), 9);
    EXPECT_EQ(project.GetFrameHzIndex(), 5);
    EXPECT_EQ(project.GetLiveFrameCount(), 0);
    EXPECT_EQ(project.GetStartTime(), 0.0f);

    project.Init();
    ASSERT_NE(project.GetOctree(), nullptr);
    EXPECT_NE(project.GetRenderSchemes(), nullptr);
    EXPECT_FALSE(project.GetDVR().expired());
    EXPECT_EQ(project.GetDVR().lock()->GetGridWidth(), 100);
    EXPECT_NE(project.GetDataSliceRenderer(), nullptr);
    EXPECT_NE(project.GetCrosshair(), nullptr);
    // With no file opened the placement has a box from -1 to 1. Opening replaces it with one
    // derived from the stack or the meshes.
    EXPECT_EQ(project.GetTransformation()->GetBoundingBox(), std::make_pair(glm::vec3(-1.0f), glm::vec3(1.0f)));
    EXPECT_EQ(project.GetLoadState(), 0);
    // Init registers the project itself as the owner of action 48. The destructor has to take the
    // entry out again, which the destruction test checks.
    EXPECT_EQ(m_core->GetInputManager()->GetOwners(48), std::list<const void*>{&project});
    project.ResetFrameHz();
    EXPECT_EQ(project.GetFrameHzValue(), 15.0f);
    // The shared state carries the index into the rate table, not the rate: index 5 stands for 15
    // frames per second here.
    EXPECT_EQ(World().mainProject.frameHz, 5);
}

// "On" and "Off" decide alone, whatever the device state. "Auto" follows the state and gives
// foveation for 2 and 3 but not for 0, 4 or 5.
TEST_F(VoxelProjectGLTest, FoveationFromTheSettingAndTheDevice)
{
    struct Case
    {
        const char* setting;
        int32_t state;
        bool foveated;
    };
    const Case cases[] = {{"Auto", 5, false}, {"Auto", 3, true}, {"Auto", 2, true}, {"Auto", 0, false},
                          {"Auto", 4, false}, {"On", 0, true},   {"On", 5, true},   {"Off", 3, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.setting) + " in state " + std::to_string(c.state));
        // The setting and the device state must both be in place before Init, because the result
        // is read straight after it.
        ConfigManager::SetStringVariable("foveatedRendering", c.setting);
        m_choice.state = c.state;
        VoxelProject project(m_core.get(), false);
        project.Init();
        EXPECT_EQ(project.GetIsFoveatedEnabled(), c.foveated);
    }
}

// Opens one project for each channel count and follows the count through the colours, the
// switches, the matrix at the renderer, the shader option and the statistics table. It ends with
// the step from an opened project to one that is loading its first frame.
TEST_F(VoxelProjectGLTest, OpeningByChannelCount)
{
    struct Case
    {
        int channels;
        VoxelProject::Colors first;
        size_t statisticsColumns;
    };
    // The table has two columns plus five for each channel: 2 + 5 * 1 = 7, 2 + 5 * 3 = 17 and 2 +
    // 5 * 4 = 22. A new statistic per channel changes all three numbers. A single channel starts
    // white, several start with red.
    const Case cases[] = {{1, VoxelProject::White, 7}, {3, VoxelProject::Red, 17}, {4, VoxelProject::Red, 22}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.channels);
        // Set to a value that opening does not share, so that the 0 expected below must come from
        // this round and not from the one before.
        World().scatterPlotSource = -1;
        const std::string path = MakeChannelsProject("p" + std::to_string(c.channels), c.channels, 2);
        std::unique_ptr<VoxelProject> project = Open(path);
        EXPECT_EQ(project->GetChannelCount(), c.channels);
        EXPECT_EQ(project->GetColorIdForChannel(0), c.first);
        // Channels the project does not have still hold their default colour ids. Whether they are
        // drawn depends on the switches alone.
        EXPECT_EQ(project->GetColorIdForChannel(1), VoxelProject::Green);
        EXPECT_EQ(project->GetColorIdForChannel(2), VoxelProject::Blue);
        EXPECT_EQ(project->GetColorIdForChannel(3), VoxelProject::Violet);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(project->GetChannelSwitch(i), i < c.channels) << i;
        // Columns of switched-off channels reach the renderer all zero.
        const glm::mat4 sent = project->GetDVR().lock()->GetColorMatrix();
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(sent[i], i < c.channels ? glm::vec4(project->GetColorForChannel(i), 1.0f) : glm::vec4(0.0f));
        // The colour option has to agree across these render modes, or changing the mode would
        // change how a project with several channels is drawn.
        for (int mode : {0, 1, 3})
            EXPECT_EQ(project->GetRenderSchemes()->GetRender(mode)->IsOptionEnabled("COLORRGB"), c.channels > 1)
                << mode;
        const auto& statistics = project->GetMultivariateDataMap().at(MVD::MaskStatistics)->GetTable();
        EXPECT_EQ(statistics.GetName(), "Mask Statistics");
        ASSERT_EQ(statistics.GetColumns().size(), c.statisticsColumns);
        EXPECT_EQ(statistics.GetColumns()[1]->GetName(), "Volume");
        EXPECT_EQ(statistics.GetColumns().back()->GetName(),
                  "Ch. " + std::to_string(c.channels) + " Standard Deviation");
        EXPECT_EQ(World().scatterPlotSource, 0) << "no \"mvdName\" shares source 0";
        // Opening leaves the project without a frame: load state 0 and frame -1, yet already busy.
        // Waiting for it to become idle before LoadFirstFrame would therefore not end.
        EXPECT_EQ(project->GetLoadState(), 0);
        EXPECT_EQ(project->GetCurrentFrameId(), -1);
        EXPECT_TRUE(project->IsBusy());
        EXPECT_EQ(project->GetLiveFrameCount(), 2);
        EXPECT_EQ(project->GetProjectFile().GetBlockHash().size(), 64u);
        // The box is centred on the origin and reaches half the stack size to each side, so a
        // stack 2 units wide would run from -1 to 1.
        EXPECT_EQ(project->GetTransformation()->GetBoundingBox(),
                  std::make_pair(-project->GetStackSize() / 2.0f, project->GetStackSize() / 2.0f));

        // Starting the first frame moves the load state from 0 to 1 and shares the time point.
        // State 2 comes only after updates, as the test of loading through Update shows.
        project->LoadFirstFrame();
        EXPECT_EQ(project->GetCurrentFrameId(), 0);
        EXPECT_EQ(project->GetLoadState(), 1);
        EXPECT_EQ(World().mainProject.timepointID, 0);
    }
}

// Records written before opening must come back in the octree, the mesh set, the playback rate and
// the label cache. The order of the opening steps is fixed here too, because later steps use what
// earlier ones have set up.
TEST_F(VoxelProjectGLTest, StoredCutPlanesRateAndCitation)
{
    const std::vector<glm::vec4> planes{{1, 0, 0, 0}, {0, 1, 0, 0.5f}, {0, 0, 1, -0.5f}};
    // The callback writes into the new project's store before the path is returned, so the values
    // are there when the project is opened.
    const std::string path = MakeChannelsProject("stored", 2, 1,
                                                 [&](ProjectIO::DBAccessor& db)
                                                 {
                                                     db.SetValueInExperiment("cutPlaneList", planes);
                                                     db.SetValueInExperiment<int32_t>("playbackHz", 7);
                                                     db.SetString("voxelUnit", "nm");
                                                     db.SetString("citation", "line one\r\nline two");
                                                 });
    // The scale bar makes opening hand the measuring tool to the scene as well.
    ConfigManager::SetBoolVariable("scaleBar", true);
    // Brought up step by step, so that the journal and the recorder can be emptied after
    // ResetFrameHz. Both then hold only what OpenProjectFile causes.
    auto project = std::make_unique<VoxelProject>(m_core.get(), false);
    project->Init();
    project->ResetFrameHz();
    TestSupport::CallJournal::Clear();
    Shared().Clear();
    project->OpenProjectFile(path.c_str(), false, true);
    // Opening's calls on the managers' stand-ins and the scene's seams, in the order its steps make them; the
    // steps between them drive real objects (store, octree, render schemes) and are checked by their effects.
    const std::vector<std::string> expectedSteps{
        "KeyFrameManager::SetAreKeyFramesActive", // keys off
        "SWCManager::SetTransform", // skeleton transform
        "PDBManager::SetTransform",
        "NarrationPlayer::InjectDB", // the stores, in their order
        "DrawingManager::InjectDB",
        "CountingPointManager::InjectDB",
        "CountProofreader::InjectDB",
        "PointTraceManager::InjectDB",
        "MeasuringToolManager::LoadFromDB",
        "SWCManager::InjectDB",
        "LineageTrackingManager::InjectDB",
        "DecoratorToolManager::InjectDB",
        "DVIDGrabber::InjectDB",
        "MeshReviewPointManager::InjectDB",
        "CutPlaneManager::InjectDB",
        "PDBManager::InjectDB",
        "LandmarkManager::InjectDB",
        "KeyFrameManager::InjectDB", // bound project only
        "MeshSet::MeshSet", // mesh set
        "MeshManager::InjectDB",
        "MeshManager::LoadMeshTransforms",
        "MeshSet::SetOffsetTransform", // after the box and the placement
        "MeshManager::InjectMeshes",
        "MeasuringToolManager::ResetInteractiveObject", // scale bar
        "MeshSet::SetCutPlane", // one per stored cut plane
        "MeshSet::SetCutPlane",
        "MeshSet::SetCutPlane",
        "LabelManager::InjectDB", // after the fonts
        "ROIManager::InjectDB", // after the rate and the colours
        "AutoTracker::InjectDB",
        "SupplementalFileManager::SetDisplayImage"}; // last: nothing narrates
    // The whole sequence is compared, so an added, dropped or swapped call fails. A new store
    // injection in the opening needs its line in the list at the matching place.
    EXPECT_EQ(TestSupport::CallJournal::Get(), expectedSteps);
    // The first stored plane switches the cut-plane option on and shares the variant; the new placement then
    // shares the project settings and the transform. The drawing, loaded while the client records (it holds a
    // room slot), tells the room to clear this user's strokes. The collections sent whole are recorded as they
    // come, the other records when the frame's packets close.
    using Id = IStateProcessor;
    // Repeats count as well: ShaderVariant is expected twice, and the positions of both matter.
    EXPECT_EQ(Shared().Ids(), (std::vector<uint32_t>{
                                  Id::ShaderUniforms, Id::PaletteHash, Id::PaletteRaster, Id::SurfaceTagOpacities,
                                  Id::TransferFunctionColors, Id::TransferFunctionOpacity,
                                  Id::LineageTrackingGraph, Id::MVDSource, Id::DrawingPoints, Id::ShaderVariant,
                                  Id::ShaderRenderID, Id::ShaderVariant, Id::ColorMatrix, Id::Cutplanes, Id::SurfaceGlobalOpacity,
                                  Id::MeshTransformation, Id::MultiTrackingHash, Id::ProjectTransformation}));

    OctreeDriver* octree = project->GetOctree();
    EXPECT_EQ(octree->GetCutPlaneCount(), 3);
    // Each stored plane is set on the current slot and followed by a step forward: slots 0, 1 and
    // 2 are filled and the index stands at 3. The step back returns it to 2, the last plane in
    // use.
    EXPECT_EQ(octree->GetCutplaneIndex(), 2) << "three Next, then one Previous";
    const std::vector<glm::vec4> list = octree->GetCutPlaneList();
    // The list has ten entries however many planes are set, so only its beginning is compared with
    // the three stored ones. The size must be asserted first, because std::equal reads as many
    // entries from the list as there are stored planes.
    ASSERT_EQ(list.size(), 10u);
    EXPECT_TRUE(std::equal(planes.begin(), planes.end(), list.begin()));
    ASSERT_EQ(project->GetMeshSetPtr()->GetPlanes().size(), 3u);
    EXPECT_EQ(project->GetMeshSetPtr()->GetPlanes().at(2), planes[2]);
    EXPECT_TRUE(project->GetRenderSchemes()->GetCurrentRender()->IsOptionEnabled("CUT_PLANE"));
    // The stored 7 replaces the 5 that ResetFrameHz had chosen, so the stored rate has to be
    // applied after the reset.
    EXPECT_EQ(project->GetFrameHzIndex(), 7);
    EXPECT_EQ(project->GetProjectUnit(), "nm");
    // The getter returns the citation with its line break untouched. Only the label's text is
    // converted, with "\r\n" becoming a single <n> and not two.
    EXPECT_EQ(project->GetCitation(), "line one\r\nline two");
    // The citation's label was rendered once, cached by its text.
    EXPECT_EQ(m_core->GetLabelTextureFactory()->GetCachedCount(), 1u);
    EXPECT_TRUE(m_core->GetLabelTextureFactory()->IsCached("<b>Citation</b><n>line one<n>line two"));

    // Without stored planes the previous step still runs once, from slot 0.
    std::unique_ptr<VoxelProject> plain = Open(MakeChannelsProject("plain", 1));
    EXPECT_EQ(plain->GetOctree()->GetCutPlaneCount(), 0);
    // Stepping back does not wrap: from slot 0 it stays on 0, which is why the extra step does no
    // harm when nothing is stored.
    EXPECT_EQ(plain->GetOctree()->GetCutplaneIndex(), 0);
    EXPECT_EQ(plain->GetFrameHzIndex(), 5);
}

// The last valid index is 9, so a stored 12 must be dropped, neither clamped to 9 nor used to read
// past the table. The project keeps the 5 from ResetFrameHz.
TEST_F(VoxelProjectGLTest, AStoredRateOutsideTheTableIsIgnored)
{
    const std::string path =
        MakeChannelsProject("rate", 1, 1,
                            [](ProjectIO::DBAccessor& db) { db.SetValueInExperiment<int32_t>("playbackHz", 12); });
    EXPECT_EQ(Open(path)->GetFrameHzIndex(), 5);
}

// The attached project has to be opened first. Once the bound one has injected its store the
// pointer is no longer null, and a wrong injection by the attached project would go unnoticed.
TEST_F(VoxelProjectGLTest, OnlyTheBoundProjectFeedsTheKeyFrameStore)
{
    const std::string path = MakeChannelsProject("keys", 1);
    std::unique_ptr<VoxelProject> attached = Open(path, true);
    EXPECT_EQ(m_core->GetKeyFrameManager()->GetInjectedDB(), nullptr);
    std::unique_ptr<VoxelProject> bound = Open(MakeChannelsProject("bound", 1), false);
    EXPECT_NE(m_core->GetKeyFrameManager()->GetInjectedDB(), nullptr);
}

// A null path and a missing file end in different log messages but the same way: opening returns
// early without throwing. The project stays usable for queries, with an invalid status and no
// block selector.
TEST_F(VoxelProjectGLTest, APathThatDoesNotOpenStopsBeforeTheStore)
{
    // The capture must exist before the calls whose messages it is asked for.
    TestSupport::LogLines log;
    // A source no opening shares, to see that nothing is shared.
    World().scatterPlotSource = 9;
    VoxelProject none(m_core.get(), false);
    none.Init();
    none.OpenProjectFile(nullptr, false, true);
    EXPECT_TRUE(log.Contains("no project path"));
    std::unique_ptr<VoxelProject> missing = Open((m_folder.Path() / "missing.tsj").string());
    EXPECT_TRUE(log.Contains("could not be opened"));
    EXPECT_EQ(missing->GetProjectFile().GetStatus(), ProjectIO::PS_INVALID);
    EXPECT_EQ(missing->GetBlockSelector(), nullptr);
    EXPECT_EQ(World().scatterPlotSource, 9);
}

// Follows a colour from the project's own matrix to the renderer and to the shared state, and
// checks who may change it: valid channel and palette numbers only, and nobody while a narration
// plays.
TEST_F(VoxelProjectGLTest, ColoursSwitchesAndSharing)
{
    std::unique_ptr<VoxelProject> project = Open(MakeChannelsProject("colours", 3));
    std::shared_ptr<DenseVoxelRenderer> dvr = project->GetDVR().lock();

    // A switch changes only what the renderer receives. The project's own matrix keeps the blue
    // column, so switching the channel on again restores it without another lookup.
    project->ToggleColorChannelSwitch(2);
    EXPECT_EQ(dvr->GetColorMatrix()[2], glm::vec4(0.0f));
    EXPECT_EQ(project->GetColorMatrix()[2], glm::vec4(0.0f, 0.0f, 1.0f, 1.0f));
    // An index beyond the switches changes none but sends the matrix again.
    dvr->SetColorMatrix(glm::mat4(5.0f));
    project->ToggleColorChannelSwitch(7);
    EXPECT_EQ(dvr->GetColorMatrix()[2], glm::vec4(0.0f));
    EXPECT_EQ(dvr->GetColorMatrix()[0], glm::vec4(1.0f, 0.0f, 0.0f, 1.0f));
    project->ToggleColorChannelSwitch(2);
    EXPECT_EQ(dvr->GetColorMatrix()[2], glm::vec4(0.0f, 0.0f, 1.0f, 1.0f));

    project->SetColorIdForChannel(1, VoxelProject::Orange);
    // The shared entry holds palette numbers, not colour values: red 0, orange 1, blue 5 and
    // violet 6, one for each of the four channels.
    EXPECT_EQ(World().mainProject.colorMatrix, glm::ivec4(0, 1, 5, 6));
    EXPECT_EQ(project->GetColorForChannel(1), VoxelProject::k_channelColors[VoxelProject::Orange]);
    // Channels run from 0 to 3 and palette numbers from 0 to 9. Channel 4 and colour 10 are each
    // just past the end and must leave the shared numbers as they were.
    project->SetColorIdForChannel(4, VoxelProject::Grey);
    project->SetColorIdForChannel(0, VoxelProject::Colors(10));
    EXPECT_EQ(World().mainProject.colorMatrix, glm::ivec4(0, 1, 5, 6));

    // A playing narration owns the colours.
    m_core->GetNarrationPlayer()->SetStateForTest(NarrationPlayer::Playing);
    project->SetColorIdForChannel(1, VoxelProject::Grey);
    EXPECT_EQ(project->GetColorIdForChannel(1), VoxelProject::Orange);
    // Back to idle, otherwise the change on the attached project below would be refused too.
    m_core->GetNarrationPlayer()->SetStateForTest(NarrationPlayer::Idle);

    // The attached project shares into its own entry.
    std::unique_ptr<VoxelProject> attached = Open(MakeChannelsProject("second", 2), true);
    attached->SetColorIdForChannel(0, VoxelProject::Yellow);
    // Yellow 2 and green 3 are followed by the defaults 5 and 6: all four numbers are shared
    // although this project has two channels. The main entry must keep its orange.
    EXPECT_EQ(World().attachedProject.colorMatrix, glm::ivec4(2, 3, 5, 6));
    EXPECT_EQ(World().mainProject.colorMatrix, glm::ivec4(0, 1, 5, 6));
}

// Covers which source decides the channel colours on opening: records under the old key, which are
// moved to the new one, records under the new key, and the colour-blind set, which overrides
// stored ids.
TEST_F(VoxelProjectGLTest, StoredColoursMigrationAndColourBlindMode)
{
    const std::string single =
        MakeChannelsProject("single", 1, 1, [](ProjectIO::DBAccessor& db)
                            { db.SetValueInExperiment("colorMatrix", std::vector<int32_t>{2, 4}); });
    std::unique_ptr<VoxelProject> project = Open(single);
    ProjectIO::DBAccessor db = project->GetProjectFile().GetDBAccessor();
    // The old list {2, 4} is carried over as {7, 4}. With a single channel the first entry becomes
    // white, 7, while the second keeps its light blue.
    EXPECT_EQ(db.GetVectorInExperiment<int32_t>("colorSwitch::", {}), (std::vector<int32_t>{7, 4}));
    std::string key, bytes;
    ASSERT_TRUE(db.MakeExperimentKey("colorMatrix", key));
    // The raw lookup must fail: the old record is removed and not merely ignored, so a later
    // opening does not migrate it over newer colours.
    EXPECT_FALSE(db.Get(key, bytes));
    EXPECT_EQ(project->GetColorIdForChannel(0), VoxelProject::White);
    EXPECT_EQ(project->GetColorIdForChannel(1), VoxelProject::LightBlue);

    // Stored ids outside the palette are skipped; a list longer than four is not used.
    const std::string odd =
        MakeChannelsProject("odd", 3, 1, [](ProjectIO::DBAccessor& store)
                            { store.SetValueInExperiment("colorSwitch::", std::vector<int32_t>{12, 8}); });
    // A skipped id still uses up its position. The 12 leaves channel 0 on its default red, and the
    // 8 goes to channel 1 as grey instead of moving up.
    std::unique_ptr<VoxelProject> oddProject = Open(odd);
    EXPECT_EQ(oddProject->GetColorIdForChannel(0), VoxelProject::Red);
    EXPECT_EQ(oddProject->GetColorIdForChannel(1), VoxelProject::Grey);

    ConfigManager::SetBoolVariable("useColorBlindMode", true);
    const std::string four =
        MakeChannelsProject("four", 4, 1, [](ProjectIO::DBAccessor& store)
                            { store.SetValueInExperiment("colorSwitch::", std::vector<int32_t>{0, 0, 0, 0}); });
    // The four stored zeros would make each channel red, so these distinct colours can only come
    // from the colour-blind set. A single-channel project stays white even in this mode.
    std::unique_ptr<VoxelProject> blind = Open(four);
    EXPECT_EQ(blind->GetColorIdForChannel(0), VoxelProject::Violet);
    EXPECT_EQ(blind->GetColorIdForChannel(1), VoxelProject::Yellow);
    EXPECT_EQ(blind->GetColorIdForChannel(2), VoxelProject::LightBlue);
    EXPECT_EQ(blind->GetColorIdForChannel(3), VoxelProject::Blue);
    EXPECT_EQ(Open(MakeChannelsProject("blind1", 1))->GetColorIdForChannel(0), VoxelProject::White);
}

// Follows one marked entry from the stored raster to the texture, to fix both the format and the
// way a mask id finds its texel.
TEST_F(VoxelProjectGLTest, MaskColourMapOnTheGPU)
{
    Raster map = Raster::ConstructEmpty(Raster::RGBA8, {256, 256, 1});
    // Row 1, column 2, at four bytes per texel. The row is the high byte of the mask id and the
    // column the low byte, so this is the colour of mask 0x0102.
    uint8_t* texel = map.GetScanLinePtr(1, 0) + 2 * 4;
    texel[0] = 200, texel[1] = 100, texel[2] = 50, texel[3] = 255;
    const std::string path =
        MakeChannelsProject("masks", 1, 1,
                            [&](ProjectIO::DBAccessor& db) { db.SetValueInExperiment("maskColorMap::1", map); });
    std::unique_ptr<VoxelProject> project = Open(path);
    std::shared_ptr<QV::Texture> texture = project->GetDVR().lock()->GetMaskColorTexture();
    ASSERT_NE(texture, nullptr);
    glBindTexture(GL_TEXTURE_2D, texture->GetName());
    GLint format = 0, width = 0, height = 0, minFilter = 0, magFilter = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &magFilter);
    EXPECT_EQ(format, GL_SRGB8_ALPHA8);
    EXPECT_EQ(width, 256);
    EXPECT_EQ(height, 256);
    // Neighbouring texels belong to unrelated masks. Linear filtering would blend their colours,
    // so both filters have to be nearest.
    EXPECT_EQ(minFilter, GL_NEAREST);
    EXPECT_EQ(magFilter, GL_NEAREST);
    // glGetTexImage writes the complete level, so the buffer needs all 256 * 256 * 4 = 262144
    // bytes. Rows of 1024 bytes need no padding at a pack alignment of 4.
    std::vector<uint8_t> pixels(256 * 256 * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    // Counted in texels this is 1 * 256 + 2 = 258, which makes byte 1032 the red of the entry
    // written above. The bytes must come back unchanged in spite of the sRGB format.
    const size_t id = 0x0102;
    EXPECT_EQ(pixels[id * 4 + 0], 200);
    EXPECT_EQ(pixels[id * 4 + 1], 100);
    EXPECT_EQ(pixels[id * 4 + 2], 50);
    glBindTexture(GL_TEXTURE_2D, 0);
}

// A selection has to reach both the octree and the renderer, and decides at that moment whether
// statistics are requested. The second half covers when a dilation starts, keeps running and
// stops.
TEST_F(VoxelProjectGLTest, SelectingMasksAndDilation)
{
    std::unique_ptr<VoxelProject> project = Open(MakeChannelsProject("select", 2));
    OctreeDriver* octree = project->GetOctree();
    Tablet* tablet = m_core->GetTablet();

    // Nothing counted for the mask: an empty, ready histogram and no request.
    project->SetMaskID(0x0102, false);
    EXPECT_EQ(project->GetProjectFile().GetStatus(), ProjectIO::PS_VALID);
    EXPECT_EQ(m_core->GetTablet()->GetTabIndex(), 0);
    EXPECT_EQ(octree->GetMaskID(), 0x0102);
    EXPECT_EQ(project->GetDVR().lock()->GetCurrentMaskID(), 0x0102);
    EXPECT_TRUE(octree->GetIsHistogramReady());
    // A ready histogram of 256 zero entries gives the display something valid to show, with no
    // computation pending for a mask that has no voxels counted.
    EXPECT_EQ(octree->GetHistogram(), std::vector<glm::vec4>(256, glm::vec4(0.0f)));
    EXPECT_FALSE(octree->GetCreateHistogram());

    // A recount asks for the histogram only while it is shown.
    project->SetMaskID(3, true);
    EXPECT_FALSE(octree->GetCreateHistogram());
    // Opening the tablet is the only difference between the recount before and the one after, so
    // the request depends on the histogram being visible.
    tablet->SetOpen(true);
    project->SetMaskID(3, true);
    EXPECT_TRUE(octree->GetCreateHistogram());
    EXPECT_FALSE(octree->GetCalculateColoc());
    tablet->SelectTab("Colocalization");
    project->SetMaskID(3, false);
    EXPECT_TRUE(octree->GetCalculateColoc());

    std::shared_ptr<DenseVoxelRenderer> dvr = project->GetDVR().lock();
    project->DilateMasks(true);
    EXPECT_EQ(dvr->GetDilationState(), 0) << "no masked-volume texture in use";
    dvr->SetUseMaskedVolume(true);
    project->DilateMasks(true);
    EXPECT_EQ(dvr->GetDilationState(), 1);
    const glm::vec2 thresholds = dvr->GetDilationThresholds();
    EXPECT_TRUE(thresholds.x >= 0.0f && thresholds.y <= 1.0f);
    // Channel 5 and the threshold 0.25 are markers for a dilation in progress. A restart by
    // DilateMasks would replace the channel.
    dvr->StartMaskDilation(5, glm::vec2(0.25f));
    project->DilateMasks(true);
    EXPECT_EQ(dvr->GetDilationChannel(), 5) << "a running dilation is not restarted";
    // Passing false ends a running dilation at once and returns the state to 0.
    project->DilateMasks(false);
    EXPECT_EQ(dvr->GetDilationState(), 0);
}

// Who asks for the mask's histogram and colocalisation: the transfer-function editor (menu state 5) and the
// tablet's tabs, for a recount or a mask with counted volume; a mask with nothing counted never asks.
TEST_F(VoxelProjectGLTest, MaskSelectionRequestsByEditorAndTablet)
{
    struct Case
    {
        const char* name;
        int channels;
        int32_t menuState;
        bool tabletOpen;
        const char* tab;
        bool recount;
        bool histogram;
        bool coloc;
    };
    // The two requests are independent. The histogram needs a place that shows it, here the
    // editor, and a recount. Colocalisation needs the open tablet on its own tab and more than one
    // channel, so the last row asks for nothing in spite of the recount.
    const Case cases[] = {
        {"editor shown, recount", 2, 5, false, "Histogram", true, true, false},
        {"volume menu shown, recount", 2, 3, false, "Histogram", true, false, false},
        {"editor shown, nothing counted", 2, 5, false, "Histogram", false, false, false},
        {"editor shown, colocalisation tab", 2, 5, true, "Colocalization", true, true, true},
        {"closed colocalisation tab", 2, 0, false, "Colocalization", true, false, false},
        {"colocalisation tab, one channel", 1, 0, true, "Colocalization", true, false, false},
    };
    MenuStateMachine* menus = m_core->GetMenuStateMachine();
    Tablet* tablet = m_core->GetTablet();
    // The projects of all rows are created in the same folder, so the running number keeps their
    // names apart.
    int index = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::unique_ptr<VoxelProject> project =
            Open(MakeChannelsProject("request" + std::to_string(index++), c.channels));
        menus->SetFrontStateTypeForTest(c.menuState);
        tablet->SetOpen(c.tabletOpen);
        tablet->SelectTab(c.tab);
        // Menu state, tablet and tab have to be set before this call, since the flags are read
        // directly after it with no update between.
        project->SetMaskID(4, c.recount);
        EXPECT_EQ(project->GetOctree()->GetCreateHistogram(), c.histogram);
        EXPECT_EQ(project->GetOctree()->GetCalculateColoc(), c.coloc);
    }
    // Puts the front menu state back to 0 after the last row, which had no editor open either.
    menus->SetFrontStateTypeForTest(0);
}

// Thresholds outside 0..1 (a render whose parameters leave the unit range) reach the dilation clamped.
TEST_F(VoxelProjectGLTest, DilationThresholdsAreClamped)
{
    std::unique_ptr<VoxelProject> project = Open(MakeChannelsProject("dilate", 1));
    RenderSchemes::Render* render = project->GetRenderSchemes()->GetCurrentRender();
    ASSERT_NE(render, nullptr);
    // Both parameters are widened and taken off the logarithmic scale, so that the threshold
    // computed from them leaves the unit range at both ends.
    for (const char* name : {"Threshold", "Window"})
    {
        RenderSchemes::Render::Vect2Parameter* parameter = render->FindVect2Parameter(name);
        ASSERT_NE(parameter, nullptr) << name;
        parameter->logScale = false;
        parameter->value = glm::vec2(-0.5f, 1.5f);
    }
    const glm::vec2 native = render->GetNativeThreshold(0, false);
    // Checks the test's own premise: if the render already gave values inside 0 to 1, the
    // comparison at the end would pass without any clamping.
    ASSERT_TRUE(native.x < 0.0f && native.y > 1.0f) << "the render must give thresholds outside the range";
    std::shared_ptr<DenseVoxelRenderer> dvr = project->GetDVR().lock();
    // Needed for the dilation to start at all. Without a masked volume in use the state would stay
    // 0.
    dvr->SetUseMaskedVolume(true);
    project->DilateMasks(true);
    EXPECT_EQ(dvr->GetDilationState(), 1);
    EXPECT_EQ(dvr->GetDilationThresholds(), glm::vec2(0.0f, 1.0f));
}

// A map that is not a valid raster and that the store cannot rebuild (map numbers stop at 255) gives a texture
// of the map's size without data, never an upload of the stored bytes.
TEST_F(VoxelProjectGLTest, AMaskColourMapThatCannotBeRebuiltGivesAnEmptyTexture)
{
    const std::string path = MakeChannelsProject("unbuildable", 1, 1,
                                                 [](ProjectIO::DBAccessor& db) {
                                                     // The stored raster is 16 by 16, so the 256 by 256
                                                     // expected below cannot have been taken from it.
                                                     db.SetValueInExperiment("maskColorMap::300",
                                                                             Raster::ConstructEmpty(Raster::RGBA8,
                                                                                                    {16, 16, 1}));
                                                 });
    std::unique_ptr<VoxelProject> project = Open(path);
    std::shared_ptr<DenseVoxelRenderer> dvr = project->GetDVR().lock();
    // Holding the texture from the opening keeps it alive, so its address cannot be reused and the
    // inequality below proves that a new texture was set.
    const std::shared_ptr<QV::Texture> opened = dvr->GetMaskColorTexture();
    project->LoadMaskColorMap(300);
    const std::shared_ptr<QV::Texture> texture = dvr->GetMaskColorTexture();
    ASSERT_NE(texture, nullptr);
    EXPECT_NE(texture, opened);
    glBindTexture(GL_TEXTURE_2D, texture->GetName());
    GLint format = 0, width = 0, height = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(format, GL_SRGB8_ALPHA8);
    EXPECT_EQ(width, 256);
    EXPECT_EQ(height, 256);
    // The size queries leave no trace of a failed allocation, so the error state is checked
    // separately.
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// Two projects are open, so that destroying one shows what it resets and what it must leave to the
// other. The second destruction runs under a restoring narration, where the shared state has to
// stay as the narration set it.
TEST_F(VoxelProjectGLTest, DestructionResetsTheSharedStateOfItsOwnEntries)
{
    std::unique_ptr<VoxelProject> bound = Open(MakeChannelsProject("bound", 1));
    std::unique_ptr<VoxelProject> attached = Open(MakeChannelsProject("attached", 1), true);
    Listener listener;
    m_core->GetEventManager()->SubscribeGUIActionListener(&listener, 64);
    // Emptied after both openings, so that the records below come from the destruction alone.
    Shared().Clear();
    const glm::mat4 boundTransform = World().mainProject.transform;

    attached.reset();
    // Collections sent whole first (recorded as they come), then the frame's other records.
    using Id = IStateProcessor;
    const std::vector<uint32_t> expected{
        Id::CountingPoints, Id::MultiTrackingSeries, Id::ArrowDecorations, Id::BoxDecorations,
        Id::AngleMeasurements, Id::LengthMeasurements, Id::LeaderLabels, Id::SurfaceTagOpacities,
        Id::AttachedProjectTransformation, Id::Cutplanes, Id::CountingPointColorMap, Id::MultiTrackingHash,
        Id::RayCasterTransform, Id::IsRayCasterSaved, Id::MVDSource, Id::MeshOpacities, Id::ProjectMeshes,
        // The project's ray caster, going with it, shares the identity box once more.
        Id::RayCasterTransform};
    EXPECT_EQ(Shared().Ids(), expected);
    // The destroyed project's entry becomes the zero matrix, not the identity, while the bound
    // project's transform keeps the value saved above.
    EXPECT_EQ(World().attachedProject.transform, glm::mat4(0.0f));
    EXPECT_EQ(World().mainProject.transform, boundTransform);
    EXPECT_EQ(m_core->GetInputManager()->GetOwners(48), std::list<const void*>{bound.get()});
    EXPECT_EQ(listener.actions, std::vector<std::string>{"histogramTab"});

    // While a narration restores its state nothing is reset.
    Shared().Clear();
    m_core->GetNarrationPlayer()->SetIsRestoringStateForTest(true);
    bound.reset();
    EXPECT_TRUE(Shared().Empty());
    // Giving up the input action does not depend on the narration. A skipped removal would leave
    // the input manager with a pointer to a destroyed project.
    EXPECT_TRUE(m_core->GetInputManager()->GetOwners(48).empty());
    // The listener is a local registered by address, so it has to be taken out before it goes out
    // of scope.
    m_core->GetEventManager()->UnsubscribeGUIActionListener(&listener);
}

// LoadFirstFrame only starts the loading, and repeated updates bring it to an end. The load state
// goes from 1 while loading to 2 when done, and back to 1 with the next frame.
TEST_F(VoxelProjectGLTest, TheFirstFrameLoadsThroughUpdate)
{
    std::unique_ptr<VoxelProject> project = Open(MakeChannelsProject("frames", 1, 3));
    project->LoadFirstFrame();
    EXPECT_TRUE(project->IsBusy());
    // The limit of 500 rounds turns a load that never finishes into a failed expectation instead
    // of a test that hangs.
    for (int frame = 0; frame < 500 && project->IsBusy(); ++frame)
    {
        project->Update(0.016f);
        // Waiting for the project file after each update keeps the number of rounds from depending
        // on how fast the disk is.
        project->GetProjectFile().Wait();
    }
    EXPECT_FALSE(project->IsBusy());
    EXPECT_EQ(project->GetLoadState(), 2);
    project->LoadFrame(2, false);
    EXPECT_EQ(project->GetLoadState(), 1);
    // Three frames are numbered 0 to 2, so 3 is the first one out of range. The request must leave
    // the current frame at 2.
    project->LoadFrame(3, false);
    EXPECT_EQ(project->GetCurrentFrameId(), 2) << "a frame beyond the count is ignored";
}

// With just one project open the action can only make it current, never switch it off. It also
// starts the fading of the bounding box, as visible feedback.
TEST_F(VoxelProjectGLTest, ActionFortyEightKeepsASingleProjectCurrent)
{
    std::unique_ptr<VoxelProject> project = Open(MakeChannelsProject("toggle", 1));
    // Starts from false, so that both the ignored action and the effective one can be seen in the
    // flag.
    project->SetIsCurrent(false);
    m_choice.state = 3;
    m_core->GetInputManager()->FireAction(48, 2);
    EXPECT_FALSE(project->GetIsCurrent()) << "headsets do not toggle";
    m_choice.state = 4;
    m_core->GetInputManager()->FireAction(48, 2);
    EXPECT_TRUE(project->GetIsCurrent());
    EXPECT_TRUE(project->GetBoundingBoxFading());
}

// With neither a stack nor meshes there is nothing to measure, and the box must collapse to the
// origin. The project does not count as mesh-only, since that takes meshes and not just a missing
// volume.
TEST_F(VoxelProjectGLTest, AProjectWithoutVolumeOrMeshesGetsTheEmptyBox)
{
    std::string path;
    {
        // The project used for writing goes out of scope at the closing brace, before the same
        // path is opened for the test.
        Project project = ProjectIO::CreateProject(m_folder.Path(), "empty", false);
        path = project.GetPathToTsjFile().string();
    }
    std::unique_ptr<VoxelProject> project = Open(path);
    if (project->GetProjectFile().GetStatus() != ProjectIO::PS_VALID)
        GTEST_SKIP() << "a project never converted does not open";
    EXPECT_EQ(project->GetStackSize(), glm::vec3(0.0f));
    EXPECT_FALSE(project->GetIsMeshOnly());
    EXPECT_EQ(project->GetTransformation()->GetBoundingBox(), std::make_pair(glm::vec3(0.0f), glm::vec3(0.0f)));
}

TEST_F(VoxelProjectGLTest, AProjectWithOnlyMeshesTakesItsBoxFromThem)
{
    std::string path;
    {
        Project project = ProjectIO::CreateProject(m_folder.Path(), "meshes", false);
        path = project.GetPathToTsjFile().string();
    }
    const glm::vec3 low(-2.0f, -1.0f, 0.0f), high(3.0f, 1.0f, 4.0f);
    // The meshes are handed to sets created from now on, so this has to come before the opening,
    // which creates the project's set.
    MeshSet::SetMeshesForNewSetsForTest({std::make_shared<SurfaceMesh>("heart"), std::make_shared<SurfaceMesh>("lung")},
                                        low, high);
    std::unique_ptr<VoxelProject> project = Open(path);
    // The setting is global to the class. It is cleared right after the opening so that sets
    // created by later tests start without these meshes.
    MeshSet::SetMeshesForNewSetsForTest({}, glm::vec3(0.0f), glm::vec3(0.0f));
    EXPECT_TRUE(project->GetIsMeshOnly());
    // The box is the meshes' own, off centre as given, unlike a volume's box, which is moved to
    // lie around the origin.
    EXPECT_EQ(project->GetTransformation()->GetBoundingBox(), std::make_pair(low, high));
    EXPECT_EQ(project->GetMeshSetPtr()->GetOffsetTransform(), glm::mat4(1.0f)) << "mesh-only sets keep their place";

    // Its destruction sends the identity transform for every mesh by name.
    Shared().Clear();
    project.reset();
    std::vector<std::vector<char>> meshes;
    // Destruction shares other records too, so those with the mesh transform id are picked out
    // first. Two are expected, one for each mesh.
    for (const TestSupport::RecordedUpdate& record : Shared().Records())
        if (record.id == IStateProcessor::IndependentMeshTransforms)
            meshes.push_back(record.bytes);
    ASSERT_EQ(meshes.size(), 2u);
    for (const std::string name : {"heart", "lung"})
        EXPECT_TRUE(std::any_of(meshes.begin(), meshes.end(),
                                [&](const std::vector<char>& bytes) {
                                    // The name fills what is left between 8 leading bytes and the
                                    // 64 bytes of a 4 by 4 float matrix, so the record for "heart"
                                    // has 8 + 5 + 64 = 77 bytes. The search accepts the two
                                    // records in either order.
                                    return std::string(bytes.data() + 8, bytes.size() - 8 - 64) == name;
                                }))
            << name;
}

TEST_F(VoxelProjectGLTest, AStoredLiveDirectoryMakesALiveProjectOnlyWhenItExists)
{
    const std::string live = (m_folder.Path() / "acquisition").string();
    // The directory must exist before the project is opened, because the check is made during the
    // opening.
    fs::create_directories(live);
    const std::string growing =
        MakeChannelsProject("growing", 1, 1, [&](ProjectIO::DBAccessor& db) { db.SetString("liveDirectory", live); });
    // The project is a temporary that ends with this statement, so the builder's pointer is only
    // compared with null and never used.
    EXPECT_NE(Open(growing)->GetLiveProjectBuilder(), nullptr);
    // The record has the same form, but its directory was never created. The project must still
    // open, just without a live builder.
    const std::string gone = MakeChannelsProject("gone", 1, 1, [&](ProjectIO::DBAccessor& db)
                                                 { db.SetString("liveDirectory", live + "/missing"); });
    EXPECT_EQ(Open(gone)->GetLiveProjectBuilder(), nullptr);
}
