// The ROI manager over opened projects with their real octree driver and volume renderer: the box limits the
// drawn volume, selecting and previewing a stored box switch the renderer's mask state, the room's mask display
// mode and strokes reach the renderer, the proofreading grid and the size estimate follow the project's extent,
// and the 2-D slab steps through the volume voxel by voxel.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "Annotations/ROIManager/ROIManager.h"
#include "VolumeRender/Octree/DenseVoxelRenderer.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Scene/Projects/VoxelProjectTestSupport.h"
#include "Framework/QVDataArchive.h"
#include "Render/GL/QVFBO.h"
#include "Framework/QVRecordsAnnotations.h"
#include "Framework/QVRecordsSerialisation.h"
#include "Render/Scene/QVCamera.h"
#include "Render/Shader/QVShaderManager.h"
#include "Render/Texture/QVTextureManager.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Support/RecordingGeometryRenderer.h"

namespace
{
using Record = ROIManagerRecords::RegionMeta;

// Each test gets a fresh project from OpenBound and works on the ROI manager, octree driver and
// dense renderer that the project owns. Tests that look at rendering options or pixels from the
// archive also call UseTheArchivesRenderModes before they open the project.
class ROIManagerGLTest : public VoxelProjectTest::Fixture
{
protected:
    // The plane setting, the render schemes and the two GL managers are process-wide, so they
    // outlive the fixture object. They are put back here, ahead of the base class's own teardown,
    // so that the next test does not start with a segmentation plane or shaders left by this one.
    void TearDown() override
    {
        ConfigManager::SetIntVariable("imagingPlaneFor2DSegmentation", -1);
        RenderSchemes::Free();
        QV::ShaderManager::GetInstance().Release();
        QV::TextureManager::GetInstance().Clear();
        Fixture::TearDown();
    }

    // A finished 8-bit project of one 8^3 block of the value `value` per frame, with its voxel size, and the
    // stored boxes given; opened, bound to the Core and loaded.
    VoxelProject* OpenBound(const std::string& name, glm::vec3 voxelSize, int frames = 1,
                            const std::vector<Record>& boxes = {})
    {
        // Eight voxels per axis keep the expected numbers simple: the volume is centred on the
        // origin, so with a voxel size of 1 it spans -4 to 4, and with a voxel size of 2 it spans
        // -8 to 8.
        const glm::ivec3 block(8);
        ProjectIO::Project created = ProjectIO::CreateProject(m_folder.Path(), name, false);
        const auto type = ProjectIO::DataTypeAndChannelToRasterType(ProjectIO::UINT8, ProjectIO::Channels(1));
        created.Init(ProjectIO::UINT8, ProjectIO::Channels(1), block, frames, 0);
        for (int t = 0; t < frames; ++t)
        {
            Raster bright = Raster::ConstructEmpty(type, block);
            // A uniform value of 200 makes the whole volume equally bright, so a dark pixel in a
            // picture means that nothing was drawn there, not that the data is dark.
            std::fill_n(bright.m_data.get(), bright.GetDataSize(), uint8_t(200));
            EXPECT_TRUE(created.AddBlock(bright, t, 0, MemoryReservation(), false));
        }
        created.Wait();
        created.FinilizeConversion();
        created.SetVoxelSize(voxelSize);
        ProjectIO::DBAccessor db = created.GetDBAccessor();
        // The boxes go straight into the database, under the key that the manager reads when the
        // project opens. The record's value is the box's ID, and its corners are in voxels, not in
        // project units.
        for (const Record& box : boxes)
            db.Put("default::roiMeta::" + std::to_string(box.value),
                   ProjectIO::DBAccessor::Encode(box));
        const std::string path = created.GetPathToTsjFile().string();
        // The project is closed before the same path is opened again, so the tests work on what
        // was stored and not on the state left over from creating it.
        created.Close();

        std::unique_ptr<VoxelProject> project = Open(path);
        // The unique_ptr gives up the project here because the Core takes it over. The pointer
        // returned to the test is for use only and must not be deleted.
        VoxelProject* bound = project.release();
        m_core->SetProject(bound);
        bound->LoadFirstFrame();
        LoadFully(*bound);
        return bound;
    }

    // The function returns void because the ASSERT macros need that. A failed assertion leaves
    // only this helper, and the calling test goes on.
    static void UseTheArchivesRenderModes()
    {
        // The static local mounts the archive once per process and remembers the result, so later
        // tests reuse the mount instead of repeating it.
        static const bool s_mounted = QV::DataArchive::Mount(boost::filesystem::path(TS_BINARY_DIR) / "data.qv");
        ASSERT_TRUE(s_mounted);
        QV::ShaderManager::GetInstance().SetResourcePath("shaders/");
        QV::TextureManager::GetInstance().SetResourcePath("Textures/");
        RenderSchemes::OpenSchemeFile(RenderSchemes::k_schemeFile);
    }

    // Stands in for the geometry renderer in tests that call ROIManager::Update directly instead
    // of going through the project.
    TestSupport::RecordingGeometryRenderer renderer;
};

// Compares each component with an absolute tolerance of 1e-4, so a failure shows which axis is
// off.
void ExpectVec(const glm::vec3& actual, const glm::vec3& expected, const std::string& what)
{
    EXPECT_NEAR(actual.x, expected.x, 1e-4f) << what;
    EXPECT_NEAR(actual.y, expected.y, 1e-4f) << what;
    EXPECT_NEAR(actual.z, expected.z, 1e-4f) << what;
}

// Pixel rectangle [x0, x1) x [y0, y1), rows counted from the top.
struct PixelRect
{
    int x0, y0, x1, y1;
    // A positive margin widens the rectangle and a negative one shrinks it. For x from 10 to 20,
    // margin 1 accepts 9 to 20 and margin -2 accepts 12 to 17, because x1 itself is exclusive.
    bool Contains(int x, int y, int margin) const
    {
        return x >= x0 - margin && x < x1 + margin && y >= y0 - margin && y < y1 + margin;
    }
};

// Projects the eight corners and returns the pixel rectangle around them, rounded outwards. It
// suits only boxes wholly in front of the camera: the division by w gives no usable position for a
// corner at or behind the eye.
PixelRect ProjectBox(const glm::mat4& clipFromObject, const glm::vec3& min, const glm::vec3& max, int side)
{
    float lowX = 1e9f, lowY = 1e9f, highX = -1e9f, highY = -1e9f;
    for (int i = 0; i < 8; ++i)
    {
        const glm::vec4 clip = clipFromObject * glm::vec4(ROIManager::CornerOf(min, max, i), 1.0f);
        const float x = (clip.x / clip.w * 0.5f + 0.5f) * float(side);
        // Clip space has y pointing up while picture rows count from the top, hence the flip. With
        // a side of 64, a normalised y of 0.5 lands on row 16 and -0.5 on row 48.
        const float y = (0.5f - clip.y / clip.w * 0.5f) * float(side);
        lowX = std::min(lowX, x), highX = std::max(highX, x);
        lowY = std::min(lowY, y), highY = std::max(highY, y);
    }
    return {int(std::floor(lowX)), int(std::floor(lowY)), int(std::ceil(highX)), int(std::ceil(highY))};
}

// ---- The picture ---------------------------------------------------------------------------------------

TEST_F(ROIManagerGLTest, TheBoxLimitsTheDrawnVolumeToItsProjection)
{
    UseTheArchivesRenderModes();
    VoxelProject* project = OpenBound("bright", glm::vec3(1.0f));
    ROIManager* roi = project->GetROIManager();
    project->GetTransformation()->SetTranslation(glm::vec3(0.0f));
    project->GetRenderSchemes()->GetCurrentRender()->EnableOption("MAXPROJECTION", true);

    constexpr int k_side = 64;
    QV::Camera camera;
    camera.SetClipPlanes(0.1f, 20.0f);
    camera.SetPerspective(60.0f, 1.0f);
    camera.SetPosition(glm::vec3(0.3f, 0.2f, 3.0f));
    // The view is slightly oblique, yet still aimed at the middle of the volume: three units along
    // z from the camera, the ray has reached about (0, -0.01, 0).
    camera.SetDirection(glm::normalize(glm::vec3(-0.1f, -0.07f, -1.0f)));
    camera.Update();
    GLuint vao = 0;
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    QV::FBO target;
    target.Init(k_side, k_side, true, false, true, false);
    const auto draw = [&]() {
        target.Bind();
        glViewport(0, 0, k_side, k_side);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        project->OnNonUIRender(target.GetFramebuffer(), false, &camera, target.GetDepthTexture()->GetName());
        // Bound again because the project's rendering may leave another framebuffer bound, and
        // ReadPixels has to read this target.
        target.Bind();
        TestSupport::Picture picture = TestSupport::ReadPixels(k_side, k_side);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return picture;
    };
    // Counts a pixel as drawn when its three channels add up to more than 60 out of 765, which
    // leaves out faint traces at the edges.
    const auto bright = [](const TestSupport::Picture& picture, int x, int y) {
        const unsigned char* p = picture.At(x, y);
        return int(p[0]) + p[1] + p[2] > 60;
    };

    // Despite its name, GetViewProjectionMatrix takes the place of the view matrix in this
    // product, with the projection multiplied on separately. The check of wholeOutsideVolume below
    // would fail if this product did not match the one used for drawing.
    const glm::mat4 clipFromObject = *camera.GetProjectionMatrix() * *camera.GetViewProjectionMatrix() *
                                     project->GetTransformation()->GetCorrectedTransform();
    const auto [volumeP, volumeQ] = project->GetTransformation()->GetBoundingBox();
    // The componentwise minimum and maximum give ordered corners whichever way round the bounding
    // box returns them.
    const PixelRect volume = ProjectBox(clipFromObject, glm::min(volumeP, volumeQ), glm::max(volumeP, volumeQ), k_side);

    // The reference picture has to be taken before the box is set, since everything below compares
    // against it.
    const TestSupport::Picture whole = draw();
    // The left, upper quarter of the volume, through its whole depth.
    const glm::vec3 low = glm::min(volumeP, volumeQ), high = glm::max(volumeP, volumeQ), mid = (low + high) * 0.5f;
    roi->SetRoiBB(glm::vec3(low.x, mid.y, low.z), glm::vec3(mid.x, high.y, high.z));
    // The update and the loading come between changing the box and drawing, so that the picture
    // shows the new box with its data present.
    project->Update(0.016f);
    LoadFully(*project);
    EXPECT_TRUE(project->GetRenderSchemes()->GetCurrentRender()->IsOptionEnabled("ROI"));
    const TestSupport::Picture limited = draw();
    // The rectangle is built from the corners the manager holds, not from the arguments above, so
    // it follows the box actually in force.
    const PixelRect box = ProjectBox(clipFromObject, roi->GetMin(), roi->GetMax(), k_side);

    // With the variable set, both pictures are written to that folder for viewing. The checks do
    // not depend on it.
    if (const char* folder = std::getenv("TS_ROI_PICTURES"))
    {
        TestSupport::WritePng(boost::filesystem::path(folder) / "roi_whole.png", whole);
        TestSupport::WritePng(boost::filesystem::path(folder) / "roi_limited.png", limited);
    }

    int wholeBright = 0, wholeOutsideVolume = 0, wholeOutsideBox = 0, limitedOutsideBox = 0;
    int insideBoxBefore = 0, insideBoxKept = 0;
    for (int y = 0; y < k_side; ++y)
        for (int x = 0; x < k_side; ++x)
        {
            const bool before = bright(whole, x, y), after = bright(limited, x, y);
            wholeBright += before;
            // The margin of 1 forgives a pixel of rounding along the border, here and in the two
            // counts that follow.
            wholeOutsideVolume += before && !volume.Contains(x, y, 1);
            wholeOutsideBox += before && !box.Contains(x, y, 1);
            limitedOutsideBox += after && !box.Contains(x, y, 1);
            // Only pixels at least two inside the rectangle are compared, because those on the
            // border may change when the box cuts the volume.
            if (before && box.Contains(x, y, -2))
            {
                ++insideBoxBefore;
                insideBoxKept += after;
            }
        }
    // Without this check an entirely black picture would pass the tests for nothing outside the
    // box.
    ASSERT_GT(wholeBright, 200) << "the volume is drawn";
    EXPECT_EQ(wholeOutsideVolume, 0) << "the projection used here is the drawing's";
    EXPECT_GT(wholeOutsideBox, 100) << "the volume reaches beyond the box";
    EXPECT_EQ(limitedOutsideBox, 0) << "nothing is drawn outside the box";
    ASSERT_GT(insideBoxBefore, 30);
    // Integer form of "at least 90 percent": of 100 pixels that were bright before, 90 must still
    // be bright.
    EXPECT_GE(insideBoxKept * 10, insideBoxBefore * 9) << "the box's part of the volume is still drawn";

    // Hiding the box gives the whole volume back.
    roi->SetShowRoi(false);
    project->Update(0.016f);
    LoadFully(*project);
    const TestSupport::Picture again = draw();
    int againOutsideBox = 0;
    for (int y = 0; y < k_side; ++y)
        for (int x = 0; x < k_side; ++x)
            againOutsideBox += bright(again, x, y) && !box.Contains(x, y, 1);
    EXPECT_GT(againOutsideBox, 100);

    target.Release();
    glBindVertexArray(0);
    glDeleteVertexArrays(1, &vao);
}

// ---- Mask editing ----------------------------------------------------------------------------------------

// Mask editing holds the whole volume as the region of interest, locked and shared, so that the paint and
// dilation passes have a box to work in; leaving it releases the box.
TEST_F(ROIManagerGLTest, MaskEditingHoldsTheVolumeAsTheRegion)
{
    UseTheArchivesRenderModes();
    // The double voxel size along z gives a volume of 8 x 8 x 16, so corners with swapped axes
    // would not match.
    VoxelProject* project = OpenBound("editing", glm::vec3(1.0f, 1.0f, 2.0f));
    ROIManager* roi = project->GetROIManager();
    OctreeDriver* octree = project->GetOctree();
    const std::shared_ptr<DenseVoxelRenderer> dvr = project->GetDVR().lock();
    ASSERT_TRUE(dvr);
    // Mode 2 and clean menu flags differ from what the toggle must leave behind, so the later
    // checks for 0 and (true, true) prove that it changed them.
    roi->SetMaskEditMode(2);
    roi->SetAreMenusDirty({false, false});

    octree->ToggleMaskPreviewMode(true);
    const auto [p, q] = project->GetTransformation()->GetBoundingBox();
    ExpectVec(roi->GetMin(), glm::min(p, q), "the volume's lower corner");
    ExpectVec(roi->GetMax(), glm::max(p, q), "the volume's upper corner");
    EXPECT_TRUE(roi->GetIsRoiDrawn() && roi->GetLocked() && roi->GetShowRoi());
    EXPECT_FALSE(roi->GetEnableResizingForMaskOctree());
    EXPECT_EQ(roi->GetMaskEditMode(), 0);
    EXPECT_EQ(roi->GetAreMenusDirty(), std::make_pair(true, true));
    EXPECT_TRUE(dvr->IsMaskPreviewEnabled());
    EXPECT_TRUE(dvr->GetUseMaskedVolume());
    EXPECT_TRUE(project->GetRenderSchemes()->GetCurrentRender()->IsOptionEnabled("ROI"));
    const StateSync::RoiBox shared = m_core->GetWorldState()->Get(StateSync::Global::ROI);
    // Element 1 of the shared box is the maximum corner.
    ExpectVec(shared[1], glm::max(p, q), "shared with the room");

    // The dilation pass gets the drawn blocks inside the box.
    constexpr int k_side = 32;
    QV::Camera camera;
    camera.SetClipPlanes(0.1f, 20.0f);
    camera.SetPerspective(60.0f, 1.0f);
    camera.SetPosition(glm::vec3(0.0f, 0.0f, 3.0f));
    camera.SetDirection(glm::vec3(0.0f, 0.0f, -1.0f));
    camera.Update();
    GLuint vao = 0;
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    QV::FBO target;
    target.Init(k_side, k_side, true, false, true, false);
    // Unlike the drawing in the picture test, this one runs the project's update before each frame
    // and reads no pixels back, as only the renderer's block list matters.
    const auto draw = [&]() {
        project->Update(0.016f);
        target.Bind();
        glViewport(0, 0, k_side, k_side);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        project->OnNonUIRender(target.GetFramebuffer(), false, &camera, target.GetDepthTexture()->GetName());
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    };
    LoadFully(*project);
    draw();
    dvr->SetDilationState(2);
    draw();
    // The list has to be read after a frame drawn with the dilation state set and before that
    // state is cleared.
    EXPECT_FALSE(dvr->GetDilationBlocks().empty());
    dvr->ClearDilationState();

    octree->ToggleMaskPreviewMode(false);
    EXPECT_FALSE(roi->GetLocked() || roi->GetShowRoi() || roi->GetIsRoiDrawn());
    EXPECT_FALSE(roi->GetEnableResizingForMaskOctree());
    EXPECT_EQ(roi->GetSelectedRoiID(), 0);
    EXPECT_FALSE(dvr->IsMaskPreviewEnabled());

    target.Release();
    glBindVertexArray(0);
    glDeleteVertexArrays(1, &vao);
}

// ---- Select, preview, deselect ---------------------------------------------------------------------------

TEST_F(ROIManagerGLTest, SelectingPreviewingAndDeselectingSwitchTheRenderersMaskState)
{
    VoxelProject* project = OpenBound("select", glm::vec3(1.0f), 1, {Record{5, glm::vec3(-2.0f), glm::vec3(2.0f, 2.0f, 4.0f)}});
    ROIManager* roi = project->GetROIManager();
    const std::shared_ptr<DenseVoxelRenderer> dvr = project->GetDVR().lock();
    ASSERT_TRUE(dvr);
    RenderSchemes::Render* render = project->GetRenderSchemes()->GetCurrentRender();
    ASSERT_TRUE(render);
    ASSERT_EQ(roi->GetROICount(), 1);
    // The mask ID is set before the selection and differs from the box's ID 5, so the check below
    // can tell which of the two reached the renderer.
    roi->SetMaskID(7);

    roi->SelectRoiByID(5);
    EXPECT_TRUE(dvr->IsMaskPreviewEnabled());
    EXPECT_TRUE(dvr->GetUseMaskedVolume());
    EXPECT_EQ(dvr->GetCurrentMaskID(), 7);
    EXPECT_TRUE(render->IsOptionEnabled("ROI"));
    // The box as fractions of the volume (-4 .. 4 along each axis).
    const glm::mat4 expected(glm::vec4(0.5f, 0, 0, 0), glm::vec4(0, 0.5f, 0, 0), glm::vec4(0, 0, 0.75f, 0),
                             glm::vec4(0.25f, 0.25f, 0.25f, 1.0f));
    EXPECT_EQ(dvr->GetMaskedVolumeBox(), expected);

    // Hidden while the masked volume is in use, the restriction option stays on; without it, it goes.
    roi->SetShowRoi(false);
    EXPECT_TRUE(render->IsOptionEnabled("ROI"));
    // The identity stands for the whole volume: scale 1 and offset 0 on each axis.
    EXPECT_EQ(dvr->GetMaskedVolumeBox(), glm::mat4(1.0f));
    dvr->SetUseMaskedVolume(false);
    // The box is hidden already, but the call is still needed: it is what makes the manager decide
    // the option again after the masked volume was switched off. An early return for an unchanged
    // value would break this.
    roi->SetShowRoi(false);
    EXPECT_FALSE(render->IsOptionEnabled("ROI"));

    // ID 0 means no stored box, so selecting it is how a box is deselected.
    roi->SelectRoiByID(0);
    EXPECT_FALSE(dvr->IsMaskPreviewEnabled());
    EXPECT_FALSE(dvr->GetUseMaskedVolume());
    EXPECT_FALSE(roi->GetShowRoi() || roi->GetIsRoiDrawn() || roi->GetLocked());
    EXPECT_EQ(project->GetOctree()->GetResolutionMode(), 0);

    roi->PreviewRoiByID(5);
    EXPECT_EQ(project->GetOctree()->GetResolutionMode(), 1);
    EXPECT_TRUE(dvr->IsMaskPreviewEnabled());
    EXPECT_TRUE(dvr->GetUseMaskedVolume());
    // A preview turns on the same mask state as a selection but leaves the selected ID at 0.
    EXPECT_EQ(roi->GetSelectedRoiID(), 0);
    roi->SelectRoiByID(0);
}

// ---- The room's mask state -----------------------------------------------------------------------------

TEST_F(ROIManagerGLTest, TheRoomsMaskModeAndStrokesReachTheRenderer)
{
    VoxelProject* project = OpenBound("room", glm::vec3(1.0f));
    ROIManager* roi = project->GetROIManager();
    const std::shared_ptr<DenseVoxelRenderer> dvr = project->GetDVR().lock();
    ASSERT_TRUE(dvr);
    SetClientState(MultiplayerClient::Connected);
    StateSync::WorldState& world = *m_core->GetWorldState();

    struct Mode
    {
        int32_t mode;
        bool masked, unmasked, colours;
    };
    // The last three modes lie outside 0 to 3 and show that such values are not simply clamped.
    // Clamped to 3, mode 40 would lose its colours; clamped to 0, mode -3 would hide the masked
    // voxels. Instead 40 acts like 2, -3 like 1 and 16 like 0.
    const std::vector<Mode> modes{
        {0, false, true, false}, {1, true, true, true},  {2, true, false, true}, {3, true, false, false},
        {40, true, false, true}, {-3, true, true, true}, {16, false, true, false},
    };
    for (const Mode& m : modes)
    {
        world.Set(StateSync::Global::IsShowingMasks, m.mode);
        // The world is marked as changed in each round, ahead of the Update that is to take over
        // the new mode.
        world.SetChanged(true);
        roi->Update(&renderer, project);
        EXPECT_EQ(dvr->GetShowMaskedVoxels(), m.masked) << m.mode;
        EXPECT_EQ(dvr->GetShowUnmaskedVoxels(), m.unmasked) << m.mode;
        EXPECT_EQ(dvr->GetShowMaskColors(), m.colours) << m.mode;
    }

    // Strokes: the mask octree is set aside and the strokes queued; one that is not made of numbers is dropped.
    ASSERT_FALSE(project->GetOctree()->GetIgnoreMaskOctree());
    MaskStroke stroke;
    stroke.center = glm::vec3(0.5f);
    stroke.radius = 0.1f;
    stroke.flags = 3;
    MaskStroke broken = stroke;
    broken.radius = std::numeric_limits<float>::infinity();
    // The broken stroke sits between two good ones, so the count of 2 also shows that dropping it
    // does not end the handling of those after it.
    world.GetSlots().Set<StateSync::Slot::MaskStrokes>({stroke, broken, stroke});
    world.SetChanged(true);
    // Emptied first, so that the pending count covers only the strokes of this update.
    dvr->ClearPaintQueue();
    roi->Update(&renderer, project);
    EXPECT_TRUE(project->GetOctree()->GetIgnoreMaskOctree());
    EXPECT_EQ(dvr->GetPendingPaintStrokeCount(), 2u);
    // The slot is emptied once its strokes are queued; otherwise a later update could paint them a
    // second time.
    EXPECT_TRUE(world.GetSlots().Get<StateSync::Slot::MaskStrokes>().empty());

    // A locked local box meeting a different, unlocked room box drops the queued strokes.
    roi->SetRoiBB(glm::vec3(-1.0f), glm::vec3(1.0f));
    roi->SetLocked(true);
    // The room's values are set after the local box and lock, so they are what the next Update
    // meets, even if the local setters have shared their own.
    world.Set(StateSync::Global::ROI, StateSync::RoiBox{glm::vec3(-2.0f), glm::vec3(2.0f)});
    world.Set(StateSync::Global::RoiLocked, false);
    world.SetChanged(true);
    roi->Update(&renderer, project);
    EXPECT_EQ(dvr->GetPendingPaintStrokeCount(), 0u);
    EXPECT_FALSE(roi->GetLocked());
    ExpectVec(roi->GetMax(), glm::vec3(2.0f), "the room's box");
}

// ---- Proofreading grid and size estimate ---------------------------------------------------------------

TEST_F(ROIManagerGLTest, TheProofreadingGridCoversTheVolumeWithOverlappingCells)
{
    // Eight voxels of (12.5, 5, 2.5): an extent of (100, 40, 20).
    VoxelProject* project = OpenBound("grid", glm::vec3(12.5f, 5.0f, 2.5f));
    ROIManager* roi = project->GetROIManager();
    roi->SetAreMenusDirty({false, false});
    roi->CreateProofreadingROIs(glm::ivec3(2, 1, 1));
    const ROIManager::RoiMetaList boxes = roi->GetRoiList();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].id, 1);
    EXPECT_EQ(boxes[1].id, 2);
    ExpectVec(boxes[0].bb.first, glm::vec3(-50.0f, -20.0f, -10.0f), "first cell");
    // The volume is split at x = 0 into two cells 50 wide. The first reaches 10 past that border
    // and the second starts 5 before it, so they share 15 units. On the outer sides, and along y
    // and z with their single cell, the boxes stop at the volume's edge.
    ExpectVec(boxes[0].bb.second, glm::vec3(10.0f, 20.0f, 10.0f), "first cell");
    ExpectVec(boxes[1].bb.first, glm::vec3(-5.0f, -20.0f, -10.0f), "second cell");
    ExpectVec(boxes[1].bb.second, glm::vec3(50.0f, 20.0f, 10.0f), "second cell");
    EXPECT_EQ(roi->GetAreMenusDirty(), std::make_pair(true, true));
    EXPECT_EQ(roi->GetSelectedRoiID(), 0) << "the selection is not touched";

    // Stored in voxels, found again when the project opens next.
    ProjectIO::DBAccessor db = project->GetProjectFile().GetDBAccessor();
    const Record stored = db.GetValueInExperiment("roiMeta::2", Record{});
    // The second cell divided by the voxel size: -5 / 12.5 = -0.4, -20 / 5 = -4 and -10 / 2.5 =
    // -4. The key has no "default::" prefix here, since the accessor looks within the experiment.
    ExpectVec(stored.min, glm::vec3(-0.4f, -4.0f, -4.0f), "stored minimum in voxels");
    ExpectVec(stored.max, glm::vec3(4.0f, 4.0f, 4.0f), "stored maximum in voxels");
    // A second manager on the same database shows what survives a reopening, with the corners
    // turned back into project units: -0.4 * 12.5 = -5.
    ROIManager reloaded(m_core.get(), false);
    reloaded.InjectDB(db);
    ASSERT_EQ(reloaded.GetRoiList().size(), 2u);
    ExpectVec(reloaded.GetRoiList()[1].bb.first, glm::vec3(-5.0f, -20.0f, -10.0f), "reloaded");

    // One zero is enough, because the number of cells is the product of the three counts.
    roi->CreateProofreadingROIs(glm::ivec3(0, 1, 1));
    EXPECT_EQ(roi->GetROICount(), 2) << "a grid without cells adds nothing";

    // In demo mode the cells are there for the session, and not stored.
    ConfigManager::SetBoolVariable("demoMode", true);
    roi->CreateProofreadingROIs(glm::ivec3(1, 1, 1));
    // Switched off straight after the call, since the setting is global and would otherwise reach
    // later tests.
    ConfigManager::SetBoolVariable("demoMode", false);
    EXPECT_EQ(roi->GetROICount(), 3);
    ROIManager afterDemo(m_core.get(), false);
    afterDemo.InjectDB(db);
    EXPECT_EQ(afterDemo.GetRoiList().size(), 2u);
}

TEST_F(ROIManagerGLTest, TheSizeEstimateCountsVoxelsFramesAndChannels)
{
    // Eight voxels of 2 along each axis, three frames of 8-bit data.
    VoxelProject* project = OpenBound("size", glm::vec3(2.0f), 3, {Record{4, glm::vec3(0.0f), glm::vec3(2.0f)}});
    ROIManager* roi = project->GetROIManager();
    roi->SetRoiBB(glm::vec3(-5.0f), glm::vec3(5.0f));
    struct Case
    {
        // 0 stands for the manager's current box, and other values for the ID of a stored one.
        int roi;
        int channels;
        uint64_t bytes;
    };
    // The current box measures 10 x 10 x 10 units and a voxel 2 x 2 x 2, which makes 125 voxels,
    // times 3 frames and one byte per channel. The stored box is 2 voxels long on each axis, hence
    // the 4 units. An unknown ID gives 0 and not the current box's size.
    const std::vector<Case> cases{
        {0, 0, 0},       // no channel
        {0, 1, 375},     // 1000 / 8 voxels, 3 frames
        {0, 2, 750},     // two bytes a voxel
        {4, 1, 24},      // the stored box: 4^3 / 8 voxels, 3 frames
        {9, 1, 0},       // no such box
    };
    for (const Case& c : cases)
        EXPECT_EQ(roi->GetROIDataSize(c.roi, c.channels), c.bytes) << c.roi << " " << c.channels;
}

// ---- The 2-D slab --------------------------------------------------------------------------------------

TEST_F(ROIManagerGLTest, TheSlabStepsThroughTheVolumeVoxelByVoxel)
{
    // Eight voxels of 2 along z: the volume spans z from -8 to 8, eight slices.
    VoxelProject* project = OpenBound("slab", glm::vec3(1.0f, 1.0f, 2.0f));
    ROIManager* roi = project->GetROIManager();
    // Plane 2 makes z the slab's axis. It is chosen before the mode is switched on, and TearDown
    // sets it back to -1.
    ConfigManager::SetIntVariable("imagingPlaneFor2DSegmentation", 2);
    roi->SetIs2DSegmentationMode(true);
    EXPECT_EQ(roi->Get2DSegmentationSliceCount(), 8);

    // Slice numbers start at 1. -1 asks for the last slice, while 0 and 100 are brought to the
    // nearest valid number, so -1 has to be told apart before any clamping. The order matters too:
    // the last entry leaves slice 5 current for the steps below.
    const std::vector<std::pair<int, int>> slices{{0, 1}, {100, 8}, {-1, 8}, {5, 5}};
    for (const auto& [asked, got] : slices)
    {
        roi->Set2DSegmentationSlice(asked);
        EXPECT_EQ(roi->Get2DSegmentationSliceNumber(), got) << asked;
    }

    // Setting the box makes it the slab of slice 5.
    roi->SetRoiBB(glm::vec3(-2.0f, -2.0f, -8.0f), glm::vec3(2.0f, 2.0f, 8.0f));
    // Slice 5 starts at -8 + (5 - 1) * 2 = 0 and is one voxel, 2 units, thick. The z range passed
    // in is replaced, while x and y are kept.
    ExpectVec(roi->GetMin(), glm::vec3(-2.0f, -2.0f, 0.0f), "slab minimum");
    ExpectVec(roi->GetMax(), glm::vec3(2.0f, 2.0f, 2.0f), "slab maximum");
    ExpectVec(roi->GetROIDimensions(), glm::vec3(4.0f, 4.0f, 2.0f), "slab size");

    // An edge dragged 1.4 voxels across the slab moves it one voxel, to slice 6.
    roi->Update(&renderer, project);
    roi->HighlightEdge(0, true);
    roi->SetAreMenusDirty({false, false});
    const auto edge = roi->GetRoiEdges()[0];
    // The target is the edge's midpoint moved by 2.8 units. 2.8 / 2 = 1.4 voxels rounds to one
    // whole voxel, so the slab goes from 0..2 to 2..4 and keeps its thickness.
    roi->DragEdge((edge.first + edge.second) * 0.5f + glm::vec3(0.0f, 0.0f, 2.8f), true);
    EXPECT_NEAR(roi->GetMin().z, 2.0f, 1e-5f);
    EXPECT_NEAR(roi->GetMax().z, 4.0f, 1e-5f);
    EXPECT_EQ(roi->Get2DSegmentationSliceNumber(), 6);
    EXPECT_EQ(roi->GetAreMenusDirty(), std::make_pair(true, true));

    // A corner drag leaves the slab's axis alone.
    roi->Update(&renderer, project);
    roi->HighlightCorner(7, true);
    // Corner 7 is the maximum corner. x and y follow the drag to 3, but the z of -6 is ignored and
    // the maximum stays at 4.
    roi->DragCorner(glm::vec3(3.0f, 3.0f, -6.0f), true);
    ExpectVec(roi->GetMax(), glm::vec3(3.0f, 3.0f, 4.0f), "corner drag in the slab");

    // A locked slab writes its corners under the selected box's keys.
    roi->SaveRoiMeta();
    const int id = roi->GetSelectedRoiID();
    roi->SetLocked(true);
    roi->Set2DSegmentationSlice(3);
    // The result is the configured plane, 2, and not a success flag: the same value comes back
    // further down with the mode off and the box unmoved.
    EXPECT_EQ(roi->Perform2DSegmentationSlice(), 2);
    ProjectIO::DBAccessor db = project->GetProjectFile().GetDBAccessor();
    // Slice 3 runs from -8 + 2 * 2 = -4 to -2. These keys hold project units, unlike the voxel
    // corners under roiMeta. The fallback of 99 makes a missing key fail the check.
    EXPECT_NEAR(db.GetVec3InExperiment("roiMin::" + std::to_string(id), glm::vec3(99.0f)).z, -4.0f, 1e-5f);
    EXPECT_NEAR(db.GetVec3InExperiment("roiMax::" + std::to_string(id), glm::vec3(99.0f)).z, -2.0f, 1e-5f);

    // Off, the slab operations do nothing.
    roi->SetIs2DSegmentationMode(false);
    const glm::vec3 before = roi->GetMin();
    EXPECT_EQ(roi->Perform2DSegmentationSlice(), 2);
    EXPECT_EQ(roi->GetMin(), before);
}

} // namespace
