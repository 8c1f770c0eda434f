// ROIManager: the box (set, show, select, preview, reset), its handles and drawing, and the 2-D slab.

#include <algorithm>
#include <array>
#include <cmath>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/CountingPointManager/CountProofreader.h"
#include "Annotations/CountingPointManager/CountingPointManager.h"
#include "Meshes/MeshSet/MeshSet.h"
#include "Tables/MultivariateData/Visualization.h"
#include "Annotations/ROIManager/ROIManager.h"
#include "VolumeRender/Octree/DenseVoxelRenderer.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "VolumeRender/RenderSchemes/RenderSchemes.h"
#include "SceneObjects/GeometryRenderer/IGeometryRenderer.h"
#include "SceneObjects/InteractiveObject/ManagerServices.h"
#include "Multiplayer/MultiplayerClient.h"
#include "SceneObjects/ProjectLeaves/DeviceChoiceState.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "SceneObjects/ProjectLeaves/AnnotationScene.h"

namespace
{
// The drawn edges as corner pairs, in drawing order.
const std::array<std::pair<int, int>, 12> k_roiDrawnEdges{{{0, 1},
                                                           {0, 2},
                                                           {0, 4},
                                                           {7, 6},
                                                           {7, 5},
                                                           {7, 3},
                                                           {6, 4},
                                                           {5, 4},
                                                           {2, 3},
                                                           {1, 3},
                                                           {1, 5},
                                                           {2, 6}}};

// The configured axis of the 2-D slab: 0, 1 or 2, or -1 when the slab operations are off.
int RoiImagingPlane()
{
    // The setting is read afresh on each call, so a change to it applies from the next drag or
    // slice step.
    const int plane = ConfigManager::GetIntVariable("imagingPlaneFor2DSegmentation");
    return plane >= 0 && plane <= 2 ? plane : -1;
}
} // namespace

// The bits of the index choose the side on each axis: 4 for x, 2 for y, 1 for z, a set bit meaning
// max. Index 5 is therefore (max.x, min.y, max.z). DragCorner builds its indices with the same
// bits, and the pairs in k_roiDrawnEdges differ in exactly one bit, so all three must change
// together.
glm::vec3 ROIManager::CornerOf(const glm::vec3& min, const glm::vec3& max, int index)
{
    return glm::vec3((index & 4) ? max.x : min.x, (index & 2) ? max.y : min.y, (index & 1) ? max.z : min.z);
}

// An index outside the table is pulled to its nearest end: -1 gives {0, 1} and 12 gives {2, 6}.
const std::pair<int, int>& ROIManager::EdgeCorners(int edge)
{
    return k_roiDrawnEdges[size_t(std::clamp(edge, 0, 11))];
}

ROIManager::dvrPtr ROIManager::RendererOf(const IAnnotatedProject* project)
{
    return project ? project->GetDVR().lock() : nullptr;
}

// On false, p and q are left untouched, so a caller that ignores the result has to initialise them
// first.
bool ROIManager::VolumeBoxOf(const IAnnotatedProject* project, glm::vec3& p, glm::vec3& q)
{
    const ITransformation* transformation = project ? project->GetTransformation() : nullptr;
    if (!transformation)
        return false;
    std::tie(p, q) = transformation->GetBoundingBox();
    return true;
}

// Turns a position into fractions of the volume box: with p = 10 and q = 30 on an axis, 15 becomes
// 0.25. Without a volume box the position comes back unchanged.
glm::vec3 ROIManager::Normalised(const glm::vec3& v, const IAnnotatedProject* project) const
{
    glm::vec3 p(0.0f), q(1.0f);
    if (!VolumeBoxOf(project, p, q))
        return v;
    glm::vec3 result(0.0f);
    // An axis on which the volume has no extent yields 0 instead of a division by zero.
    for (int axis = 0; axis < 3; ++axis)
        result[axis] = q[axis] != p[axis] ? (v[axis] - p[axis]) / (q[axis] - p[axis]) : 0.0f;
    return result;
}

glm::vec3 ROIManager::ClampIntoVolume(const glm::vec3& v) const
{
    glm::vec3 p, q;
    if (!VolumeBoxOf(ManagerProject(), p, q))
        return v;
    glm::vec3 result = v;
    for (int axis = 0; axis < 3; ++axis)
    {
        // The two volume corners may be in either order on an axis, so they are sorted before the
        // comparison.
        const float low = std::min(p[axis], q[axis]), high = std::max(p[axis], q[axis]);
        if (result[axis] > high)
            result[axis] = high;
        else if (result[axis] < low)
            result[axis] = low;
    }
    return result;
}

// Acts only while the counting state is 0; in any other state the proofreading and the menus are
// left as they are.
void ROIManager::RefreshCounting()
{
    IAnnotatedProject* bound = m_core ? AnnotatedBound(m_core) : nullptr;
    CountingPointManager* counting = bound ? bound->GetCountingPointManager() : nullptr;
    if (!counting || counting->GetState() != 0)
        return;
    if (CountProofreader* proofreader = bound->GetCountProofreader())
        proofreader->ClearProofreading();
    counting->SetAreMenusDirty({true, true});
}

void ROIManager::ClipMeshes(IAnnotatedProject* project) const
{
    if (const std::shared_ptr<MeshSet> meshes = project ? project->GetMeshSetPtr() : nullptr)
        meshes->ClipToROI();
}

// ---- The box -------------------------------------------------------------------------------------------

void ROIManager::SetRoiBB(const glm::vec3& a, const glm::vec3& b, bool show)
{
    // Any two opposite corners will do: (5, 1, 0) and (2, 4, 3) become min (2, 1, 0) and max (5,
    // 4, 3) before clamping.
    m_min = ClampIntoVolume(glm::min(a, b));
    m_max = ClampIntoVolume(glm::max(a, b));
    // The slab step replaces the extent along the imaging axis, so it has to come before the
    // dimensions are taken and before SetShowRoi hands the corners on.
    if (m_2dSegmentationMode)
        Perform2DSegmentationSlice();
    m_dimensions = glm::abs(m_max - m_min);
    SetShowRoi(show);
    RefreshCounting();
}

// Besides the flag, this passes the current m_min and m_max to the octree and the renderer, so the
// corners must be final before a call with true. Hiding does not alter the stored corners.
void ROIManager::SetShowRoi(bool show)
{
    m_showRoi = show;
    IAnnotatedProject* project = m_attached ? (m_core ? AnnotatedAttached(m_core) : nullptr) : CurrentProject();
    if (!project)
        return;
    RenderSchemes::Render* render = project->GetRenderSchemes() ? project->GetRenderSchemes()->GetCurrentRender()
                                                                : nullptr;
    const dvrPtr dvr = RendererOf(project);
    if (show)
    {
        if (render)
            render->EnableOption("ROI", true, false);
        if (OctreeDriver* octree = project->GetOctree())
        {
            // The octree takes the corners in volume coordinates, while the renderer below takes
            // them as fractions of the volume. The cache is emptied after the new box is set, so
            // that blocks cached under the former box are not kept.
            octree->SetRoi(m_min, m_max);
            octree->ClearCache();
        }
        if (dvr)
            dvr->SetMaskedVolumeBox(Normalised(m_min, project), Normalised(m_max, project), false);
        return;
    }
    // The option stays on while a masked volume is in use.
    if (render)
        render->EnableOption("ROI", dvr && dvr->GetUseMaskedVolume(), false);
    if (dvr)
        dvr->SetMaskedVolumeBox(glm::vec3(0.0f), glm::vec3(0.0f), true);
}

// An id with no match works as a deselection: the box is unlocked, zeroed and hidden.
void ROIManager::SelectRoiByID(int id)
{
    m_enableResizingForMaskOctree = false;
    // Set before SetRoiBB, because in slab mode with m_locked still on from an earlier selection
    // that call writes the corners under m_selectedRoiId. With the old id in place, the earlier
    // region would receive this one's box.
    m_selectedRoiId = id;
    IAnnotatedProject* project = ManagerProject();
    const dvrPtr dvr = RendererOf(project);
    OctreeDriver* octree = project ? project->GetOctree() : nullptr;
    // The search covers no more than m_roiCount entries and never runs past the vector; a negative
    // count is taken as 0. With 5 entries and a count of 3, only the first 3 are searched.
    const size_t count = std::min(m_rois.size(), size_t(std::max(0, m_roiCount)));
    const auto end = m_rois.begin() + std::ptrdiff_t(count);
    const auto found = std::find_if(m_rois.begin(), end, [id](const RoiMeta& roi) { return roi.id == id; });
    if (found != end)
    {
        const aabbf box = found->bb;
        if (dvr)
            dvr->SetMaskPreviewEnabled(true);
        SetRoiBB(box.first, box.second, true);
        m_roiDrawn = true;
        m_locked = true;
        m_performRoi = true;
        // ClipToROI is given no box, so it follows SetRoiBB, which puts the new one in place.
        ClipMeshes(project);
        m_maskEditMode = 0;
        if (dvr)
        {
            dvr->SetUseMaskedVolume(true);
            dvr->SetCurrentMaskID(m_maskID);
            dvr->ClearReplaceMaskIDs();
        }
        m_needRunCountShader = true;
        m_undoIdPairs.clear();
        if (project)
        {
            project->CreateHistogram();
            project->CalculateColoc();
            project->ClearMaskStatisticsPlot();
        }
        return;
    }
    // Undoes the resolution mode 1 that PreviewRoiByID sets.
    if (octree)
        octree->SetResolutionMode(0);
    if (dvr)
        dvr->SetMaskPreviewEnabled(false);
    m_roiDrawn = false;
    // Unlocked before ResetROI: in slab mode the zero box would otherwise be written to a stored
    // region by Perform2DSegmentationSlice.
    m_locked = false;
    ResetROI();
    if (project)
    {
        project->CreateHistogram();
        project->CalculateColoc();
    }
}

// Shows a stored box without making it the selection: m_selectedRoiId keeps its value, and an
// unknown id changes nothing.
void ROIManager::PreviewRoiByID(int id)
{
    const size_t count = std::min(m_rois.size(), size_t(std::max(0, m_roiCount)));
    const auto end = m_rois.begin() + std::ptrdiff_t(count);
    const auto found = std::find_if(m_rois.begin(), end, [id](const RoiMeta& roi) { return roi.id == id; });
    if (found == end)
        return;
    const aabbf box = found->bb;
    m_roiDrawn = true;
    m_locked = true;
    // Slab mode goes off before SetRoiBB. Otherwise the box would be cut to one slice and, with
    // m_locked now on, written under m_selectedRoiId, which may name another region.
    m_2dSegmentationMode = false;
    // Lets DrawBox draw the handles although the box is locked.
    m_enableResizingForMaskOctree = true;
    SetRoiBB(box.first, box.second, true);
    IAnnotatedProject* project = ManagerProject();
    if (OctreeDriver* octree = project ? project->GetOctree() : nullptr)
    {
        octree->SetResolutionMode(1);
        octree->UpdateFixedLevel(0, true);
    }
    if (const dvrPtr dvr = RendererOf(project))
    {
        dvr->SetMaskPreviewEnabled(true);
        dvr->SetUseMaskedVolume(true);
    }
}

void ROIManager::ResetROI()
{
    // The zero corners are clamped like any others: if the volume starts at x = 10, both corners
    // get x = 10 and the width there is still 0.
    SetRoiBB(glm::vec3(0.0f), glm::vec3(0.0f), false);
    m_performRoi = true;
    ResetCurrentMask();
    if (MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr)
        client->UpdateROI({glm::vec3(0.0f), glm::vec3(0.0f)}, false, false);
}

// A hidden box counts as valid. A shown one needs at least two voxels on every axis: a width of
// 0.9 with 0.5 voxels is 1.8 voxels and fails, while 1.0 passes.
bool ROIManager::IsRoiValid() const
{
    if (!m_showRoi)
        return true;
    const glm::vec3 voxels = m_dimensions / CurrentVoxelSizeOf(CurrentProject());
    return voxels.x >= 2.0f && voxels.y >= 2.0f && voxels.z >= 2.0f;
}

ROIManager::aabbf ROIManager::GetNormalizedRoiForMarchingCubes() const
{
    // With the box hidden, the whole volume is the region.
    if (!m_showRoi)
        return {glm::vec3(0.0f), glm::vec3(1.0f)};
    const IAnnotatedProject* project = ManagerProject();
    return {Normalised(glm::min(m_min, m_max), project), Normalised(glm::max(m_min, m_max), project)};
}

void ROIManager::UpdateKeyFrame()
{
    if (IAnnotationScene* scene = m_core ? m_core->GetAnnotationScene() : nullptr)
        scene->RefreshWorldStateKeyFrame();
}

// ---- Drawing and handles -----------------------------------------------------------------------------------

void ROIManager::DrawBox(IGeometryRenderer* renderer)
{
    const IAnnotationScene* scene = m_core ? m_core->GetAnnotationScene() : nullptr;
    if (!m_showRoi || (scene && scene->IsCapturingKeyFrame()) || !m_drawBoundingBox)
    {
        // With no corners, edges or highlights left, DragCorner and DragEdge find nothing to move
        // while the box is not drawn.
        m_corners.clear();
        m_edges.clear();
        m_highlightedCorner[0] = m_highlightedCorner[1] = -1;
        m_highlightedEdge[0] = m_highlightedEdge[1] = -1;
        return;
    }
    const glm::ivec4 handleColour =
        m_enableResizingForMaskOctree || !m_locked ? k_handleColour : k_lockedHandleColour;
    if (renderer &&
        !(m_locked && DeviceChoice::StateOf(m_core) == DeviceChoice::k_spatialRealityDisplay))
        renderer->DrawWireBox(m_min, m_max, glm::mat4(1.0f), -1.0f, 0.002f, k_wireBoxColour);
    // Rebuilt before the renderer is checked, so the drag methods have current handle positions
    // even when nothing can be drawn.
    m_corners.clear();
    for (int i = 0; i < 8; ++i)
        m_corners.push_back(CornerOf(m_min, m_max, i));
    m_edges.clear();
    for (const auto& [first, second] : k_roiDrawnEdges)
        m_edges.emplace_back(m_corners[size_t(first)], m_corners[size_t(second)]);
    if (!renderer)
        return;
    if (!m_locked || m_enableResizingForMaskOctree)
    {
        const auto handle = [&](const glm::vec3& at, bool highlighted) {
            const glm::ivec4 colour = highlighted ? k_highlightColour : handleColour;
            renderer->AddVertex(at, highlighted ? k_highlightSize : k_handleSize, colour.r, colour.g, colour.b,
                                colour.a);
        };
        for (int i = 0; i < 8; ++i)
            handle(m_corners[size_t(i)], m_highlightedCorner[0] == i || m_highlightedCorner[1] == i);
        // An edge's handle sits at its midpoint, and its index is the position in k_roiDrawnEdges.
        for (int i = 0; i < 12; ++i)
            handle((m_edges[size_t(i)].first + m_edges[size_t(i)].second) * 0.5f,
                   m_highlightedEdge[0] == i || m_highlightedEdge[1] == i);
    }
    renderer->EndSpheres();
}

// Moves the three faces that meet at the highlighted corner, with one highlight slot for each
// hand. It compares against m_corners, which DrawBox fills, so DrawBox needs to run between two
// drags. The new box is not sent to the octree or renderer here.
void ROIManager::DragCorner(glm::vec3 position, bool primaryHand)
{
    position = ClampIntoVolume(position);
    int& highlighted = m_highlightedCorner[primaryHand ? 0 : 1];
    if (highlighted >= 0 && size_t(highlighted) < m_corners.size())
    {
        const glm::vec3 corner = m_corners[size_t(highlighted)];
        const int plane = RoiImagingPlane();
        int number = 0;
        for (int axis = 0; axis < 3; ++axis)
        {
            // In slab mode the extent along the imaging axis belongs to the slice and is not
            // dragged.
            if (m_2dSegmentationMode && plane == axis)
                continue;
            const int bit = 4 >> axis;
            // The exact comparison works because CornerOf copies the coordinates without
            // arithmetic. A difference from m_min means the corner lies on the max side.
            if (m_min[axis] != corner[axis])
            {
                m_max[axis] = position[axis];
                if (m_min[axis] < position[axis])
                    number += bit;
            }
            else
            {
                m_min[axis] = position[axis];
                if (position[axis] > m_max[axis])
                    number += bit;
            }
        }
        // The corner was pulled past the opposite face. With x from 2 to 5, dragging corner 4 to x
        // = 1 sets m_max.x to 1 and drops the bit, giving 0. The highlight moves to corner 0 and
        // sorting restores x from 1 to 2, so the hand keeps hold of the same point.
        if (number != highlighted)
        {
            highlighted = number;
            const glm::vec3 low = glm::min(m_min, m_max), high = glm::max(m_min, m_max);
            m_min = low;
            m_max = high;
        }
        RefreshCounting();
    }
    m_dimensions = glm::abs(m_max - m_min);
}

void ROIManager::DragEdge(glm::vec3 position, bool primaryHand)
{
    const int edge = m_highlightedEdge[primaryHand ? 0 : 1];
    if (edge < 0 || size_t(edge) >= m_edges.size())
        return;
    const auto [e1, e2] = m_edges[size_t(edge)];
    // The moved box must stay inside the volume box: the dragged point is held back where a face would pass.
    glm::vec3 p, q;
    if (VolumeBoxOf(ManagerProject(), p, q))
        for (int axis = 0; axis < 3; ++axis)
        {
            const float lo = m_min[axis], width = m_max[axis] - m_min[axis];
            // How far the box reaches below and above the handle on this axis. Along the edge
            // itself that is half its length each way; across it, the handle lies on one face and
            // the full width is on the other side.
            float below = 0.0f, above = 0.0f;
            if (e1[axis] != e2[axis])
                below = above = std::abs(e1[axis] - e2[axis]) * 0.5f;
            else if (e1[axis] == lo)
                above = width;
            else
                below = width;
            const float high = std::max(p[axis], q[axis]), low = std::min(p[axis], q[axis]);
            // With a box from 2 to 6 held at its low face in a volume ending at 10, a drag to 8 is
            // held back to 6, and the box ends up at 6 to 10.
            if (position[axis] + above > high)
                position[axis] = high - above;
            if (position[axis] - below < low)
                position[axis] = low + below;
        }
    glm::vec3 d = position - (e1 + e2) * 0.5f;
    const int plane = m_2dSegmentationMode ? RoiImagingPlane() : -1;
    const glm::vec3 voxelSize = CurrentVoxelSizeOf(CurrentProject());
    if (plane >= 0)
    {
        // The slab moves by whole voxels so that it stays on slice borders: 0.7 with 0.5 voxels
        // rounds to one voxel, 0.5.
        d[plane] = std::round(d[plane] / voxelSize[plane]) * voxelSize[plane];
        MarkMenusDirty();
    }
    // Both corners shift by the same amount, so m_dimensions stays valid.
    m_min += d;
    m_max += d;
    if (plane >= 0)
    {
        glm::vec3 volumeP(0.0f), volumeQ(0.0f);
        VolumeBoxOf(CurrentProject(), volumeP, volumeQ);
        // Slices count from 1, the inverse of the placement in Perform2DSegmentationSlice: a slab
        // starting 1.5 into the volume with 0.5 voxels is slice 4.
        m_2dSlice = int((m_min[plane] - volumeP[plane]) / voxelSize[plane] + 1.0f);
    }
    RefreshCounting();
}

// ---- 2-D slab ------------------------------------------------------------------------------------------

void ROIManager::SetIs2DSegmentationMode(bool on)
{
    m_2dSegmentationMode = on;
    // Takes back the resizing that PreviewRoiByID allows on a locked box; switching slab mode off
    // leaves this flag alone.
    if (on)
        m_enableResizingForMaskOctree = false;
}

int ROIManager::Get2DSegmentationSliceCount() const
{
    const int plane = RoiImagingPlane();
    const IAnnotatedProject* project = CurrentProject();
    glm::vec3 p, q;
    if (plane < 0 || !VolumeBoxOf(project, p, q))
        return 0;
    // A partial voxel at the end is not counted: an extent of 10.2 with 0.5 voxels gives 20
    // slices.
    return int((q[plane] - p[plane]) / CurrentVoxelSizeOf(project)[plane]);
}

void ROIManager::Set2DSegmentationSlice(int slice)
{
    // The unsigned comparison sends negative numbers to the last slice: with 20 slices, -1 and 25
    // both become 20, and 0 becomes 1. Only the number is stored; the box follows when
    // Perform2DSegmentationSlice runs.
    m_2dSlice = slice == 0 ? 1 : int(std::min(unsigned(slice), unsigned(Get2DSegmentationSliceCount())));
    MarkMenusDirty();
}

int ROIManager::Perform2DSegmentationSlice()
{
    const int plane = RoiImagingPlane();
    if (!m_2dSegmentationMode || plane < 0)
        return ConfigManager::GetIntVariable("imagingPlaneFor2DSegmentation");
    // Capped again, since the project or the configured axis may have changed after the slice was
    // stored.
    m_2dSlice = std::min(m_2dSlice, Get2DSegmentationSliceCount());
    const IAnnotatedProject* project = CurrentProject();
    glm::vec3 p(0.0f), q(0.0f);
    VolumeBoxOf(project, p, q);
    const float step = CurrentVoxelSizeOf(project)[plane];
    // Slice 3 with 0.5 voxels in a volume starting at 0 spans 1.0 to 1.5, and the value returned
    // is the zero-based 2.
    m_min[plane] = float(m_2dSlice - 1) * step + p[plane];
    m_max[plane] = m_min[plane] + step;
    // A locked box stands for a stored region, so its saved corners follow the slab. Callers that
    // change the box must have m_locked and m_selectedRoiId right beforehand.
    if (m_locked)
        WriteCorners(m_selectedRoiId, m_min, m_max);
    return m_2dSlice - 1;
}
