// ROIManager: the frame step, publishing the box to the room and applying the room's box, lock, mask display
// mode, mask strokes and mask colours.

#include <cmath>

#include "Annotations/ROIManager/ROIManager.h"
#include "VolumeRender/Octree/DenseVoxelRenderer.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "VolumeRender/RenderSchemes/RenderSchemes.h"
#include "SceneObjects/InteractiveObject/ManagerServices.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Media/Narration/NarrationPlayer.h"
#include "SceneObjects/ProjectLeaves/AnnotationScene.h"
#include "Framework/QVAssert.h"
#include "Multiplayer/StateSync/MaskVisibility.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Framework/TaskManager/TaskManager.h"

namespace
{
// The comparison with zero is exact, and NaN counts as non-zero, so the result only means
// something for vectors that have passed RoiFinite.
bool RoiAnyNonZero(const glm::vec3& v)
{
    return v.x != 0.0f || v.y != 0.0f || v.z != 0.0f;
}

bool RoiFinite(const glm::vec3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// One NaN or infinity in the centre, the radius or any of the sixteen matrix entries rejects the
// whole stroke.
bool RoiStrokeFinite(const MaskStroke& stroke)
{
    if (!RoiFinite(stroke.center) || !std::isfinite(stroke.radius))
        return false;
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            if (!std::isfinite(stroke.inverseRotation[c][r]))
                return false;
    return true;
}

} // namespace

// The order matters: completions may move the box or lock it, and the shared state may replace it.
// The renderer and the octree are therefore given m_min and m_max last, so that they follow the
// box of this same frame.
void ROIManager::Update(IGeometryRenderer* renderer, IAnnotatedProject* project)
{
    // 1. The completions of the pool's finished work.
    if (m_pool)
        m_pool->Update();
    // 2.
    DrawBox(renderer);
    // 3.
    PublishOrApplySharedState(project);
    // 4. The renderer's restriction follows the box.
    if (!m_showRoi)
        return;
    // While the box is hidden, this point is not reached and the renderer and octree keep the
    // limits they were last given.
    IAnnotatedProject* voxels = AnnotatedVoxels(project);
    if (!voxels)
        return;
    if (OctreeDriver* octree = voxels->GetOctree())
        octree->SetRoi(m_min, m_max);
    if (const dvrPtr dvr = RendererOf(voxels))
        dvr->SetMaskedVolumeBox(Normalised(m_min, voxels), Normalised(m_max, voxels), false);
}

// A frame either publishes or applies, never both. A pending local change goes first and returns
// early, so the room's older box cannot overwrite it before it has been sent.
void ROIManager::PublishOrApplySharedState(IAnnotatedProject* project)
{
    if (!m_core)
        return;
    IAnnotatedProject* voxels = AnnotatedVoxels(project);
    MultiplayerClient* client = m_core->GetMultiplayerClient();
    if (m_performRoi)
    {
        if (client)
        {
            client->UpdateROI({m_min, m_max}, RoiAnyNonZero(m_min) && RoiAnyNonZero(m_max), false);
            RenderSchemes::Render* render =
                voxels && voxels->GetRenderSchemes() ? voxels->GetRenderSchemes()->GetCurrentRender() : nullptr;
            if (render)
            {
                // The attached project and the main one have separate shader variant messages, so
                // the project that is annotated decides which one is sent.
                if (voxels == AnnotatedAttached(m_core))
                    client->UpdateAttachedShaderVariant(render->GetActiveVariant());
                else
                    client->UpdateShaderVariant(render->GetActiveVariant());
            }
        }
        // This part also runs without a client: the meshes are clipped and the key frame updated
        // for a purely local change too.
        ClipMeshes(voxels);
        m_performRoi = false;
        UpdateKeyFrame();
        return;
    }
    const StateSync::WorldState* world = m_core->GetWorldState();
    if (!world || !world->GetChanged())
        return;
    const NarrationPlayer* narration = m_core->GetNarrationPlayer();
    const bool narrating = narration && (narration->GetState() == 2 || narration->GetState() == 3);
    const bool connected = client && client->GetState() == MultiplayerClient::Connected;
    // A shared state is taken only from a live connection or during narration; otherwise a changed
    // world state is left alone.
    if (connected || narrating)
        ApplySharedState(voxels);
}

void ROIManager::ApplySharedState(IAnnotatedProject* project)
{
    // The world state is dereferenced without a test here, because PublishOrApplySharedState has
    // already returned when there is none.
    StateSync::WorldState& world = *m_core->GetWorldState();
    const dvrPtr dvr = RendererOf(project);
    OctreeDriver* octree = project ? project->GetOctree() : nullptr;

    // 1. Mask display mode.
    const StateSync::MaskVisibility shown = StateSync::MaskVisibilityOf(world.Get(StateSync::Global::IsShowingMasks));
    if (dvr)
    {
        dvr->SetShowMaskedVoxels(shown.masked);
        dvr->SetShowUnmaskedVoxels(shown.unmasked);
        dvr->SetShowMaskColors(shown.colours);
    }

    // 2. Mask strokes: painted from an empty masked volume, the mask octree set aside. Strokes with values that
    // are not finite are dropped, and one frame takes a bounded number of them.
    StateSync::MaskStrokeList strokes;
    if (world.GetSlots().GetSlot(StateSync::Slot::MaskStrokes, strokes) && !strokes.empty())
    {
        size_t dropped = 0;
        if (dvr && octree)
        {
            // The masked volume is emptied only on the change to ignoring the mask octree. Later
            // batches find the flag set and add to the strokes already painted.
            if (!octree->GetIgnoreMaskOctree())
                dvr->ResetMaskedVolume(false);
            octree->SetIgnoreMaskOctree(true);
            size_t queued = 0;
            for (const MaskStroke& stroke : strokes)
            {
                // The limit counts queued strokes only, so a stroke rejected for its values does
                // not use up a place. Everything after the limit is counted as dropped and is not
                // kept for the next frame.
                if (!RoiStrokeFinite(stroke) || queued == k_maxSharedStrokesPerFrame)
                {
                    ++dropped;
                    continue;
                }
                dvr->PushPaintStroke(stroke);
                ++queued;
            }
        }
        if (dropped)
            Print(1, "Dropped %zu shared mask strokes that could not be painted\n", dropped);
        // The slot is emptied even when there was no renderer or octree to paint with; otherwise
        // the same strokes would be handled again at the next change.
        world.GetSlots().Set<StateSync::Slot::MaskStrokes>({});
    }

    // 3. Mask colour: the first pair only (senders put one pair in the list).
    StateSync::MaskTexelList pairs;
    if (world.GetSlots().GetSlot(StateSync::Slot::MaskIdTexelPairs, pairs) && !pairs.empty() &&
        pairs.front().first != 0)
    {
        const auto [id, colour] = pairs.front();
        if (dvr)
            dvr->SetMaskColor(id, colour);
        SetMaskColorByID(colour, id);
        world.GetSlots().Set<StateSync::Slot::MaskIdTexelPairs>({});
    }

    // 4. The shared box; a box with values that are not finite is not taken.
    const StateSync::RoiBox shared = world.Get(StateSync::Global::ROI);
    // This check must come before the comparisons below: NaN differs from everything, so such a
    // box would look both new and non-zero. Returning here also leaves the lock, the drawing flags
    // and the selection as they were.
    if (!RoiFinite(shared[0]) || !RoiFinite(shared[1]))
        return;
    const bool sharedLocked = world.Get(StateSync::Global::RoiLocked);
    const bool sharedNonZero = RoiAnyNonZero(shared[0]) || RoiAnyNonZero(shared[1]);
    if (shared[0] != m_min || shared[1] != m_max)
    {
        bool show = sharedNonZero;
        // The local box is locked but the room's is not, so the room has let go of the mask. The
        // selection and the strokes still waiting are dropped, and the new box is set without
        // being shown.
        if (m_locked && !sharedLocked)
        {
            SelectRoiByID(0);
            if (dvr)
                dvr->ClearPaintQueue();
            show = false;
        }
        SetRoiBB(shared[0], shared[1], show);
        ClipMeshes(project);
    }
    else
        m_locked = sharedLocked;

    // 5.
    m_roiDrawn = sharedNonZero;
    m_2dSegmentationMode = false;
    if (const dvrPtr current = RendererOf(CurrentProject()))
        current->SetMaskPreviewEnabled(m_roiDrawn);
    // 6.
    if (m_selectedRoiId != 0 && !sharedNonZero)
        SelectRoiByID(0);
    // 7.
    m_showRoi = m_max != m_min;
}
