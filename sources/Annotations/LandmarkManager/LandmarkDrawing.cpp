// Drawing the landmarks every frame: spheres for placements and patch grid points, leader lines and label
// pictures, sizing of unsized placements, label objects that follow the project, and patches attached to their
// meshes after a load.

#include <algorithm>
#include <cmath>

#include "Annotations/LandmarkManager/LandmarkManager.h"
#include "Meshes/MeshSet/MeshSet.h"
#include "SceneObjects/GeometryRenderer/IGeometryRenderer.h"
#include "SceneObjects/InteractiveObject/InteractiveObject.h"
#include "SceneObjects/InteractiveObject/ManagerServices.h"
#include "SceneObjects/ProjectLeaves/AnnotationScene.h"
#include "VolumeRender/Placement/ITransformation.h"

// Each frame the project's transform gives a scale, and the scale gives the sizes with which the
// visible landmarks go to the renderer as spheres, lines and label billboards. Work that needs a
// live scene is finished on the way: placements without a radius get one, missing label pictures
// are rendered, and loaded patches look up their mesh. Whatever is not yet possible stays unset
// and is tried again in a later frame. The transform of the last frame is kept to tell whether
// label objects must follow the project.
bool LandmarkManager::CanRenderPictures() const
{
    // The Core makes its label factory only where a GL context exists.
    return m_core && m_core->GetLabelTextureFactory();
}

void LandmarkManager::CreateLabelTexture(LandmarkSelection selection)
{
    // Returning leaves the picture unrendered, so Update asks for it again in the next frame in
    // which the label shows.
    if (!CanRenderPictures())
        return;
    if (!m_pictureRenderer)
        m_pictureRenderer = std::make_unique<LabelPictureRenderer>();
    if (!m_pictureRenderer->HasTemplate())
        return;
    // Landmark pictures are those of a label with a leader: the leader line runs to the landmark.
    LabelTextureRef picture = m_pictureRenderer->Render(selection.GetLabel(), true);
    // The selection points at the landmark itself, so the picture stays with it and serves all its
    // placements.
    if (selection.type == 0)
        selection.point->labelTexture = std::move(picture);
    else if (selection.type == 1)
        selection.patch->labelTexture = std::move(picture);
}

void LandmarkManager::Update(IAnnotatedProject* project, IGeometryRenderer* renderer, LabelTextureFactory*)
{
    const ITransformation* transformation = project ? project->GetTransformation() : nullptr;
    const glm::mat4 t = transformation ? transformation->GetCorrectedTransform() : glm::mat4(1.0f);
    const bool changed = t != m_lastTransform;
    if (m_showLandmarks && renderer && transformation)
    {
        const float s = transformation->GetScale();
        // Labels and lines shrink with a project below its default scale but do not grow above it:
        // at half the default k is 0.5 and labelSize 0.00025 times the multiplier, at twice the
        // default k stays 1.
        const float k = std::min(s / transformation->GetDefaultScaleFactor(), 1.0f);
        const float labelSize = k * 0.0005f * m_labelSizeMultiplier;
        const float lineWidth = k * 0.002f * m_labelSizeMultiplier;
        const float r = GetPatchPointRadiusObject();

        for (const auto& [id, landmark] : m_pointLandmarks)
        {
            if (!landmark->isVisible)
                continue;
            for (size_t i = 0; i < landmark->placements.size(); ++i)
            {
                PlacementInfo& placement = landmark->placements[i];
                // A radius of exactly -1 marks a placement without a size, as IngestCSV leaves it
                // when the file gives none. It waits until r has moved away from 0.002: 0.00205 is
                // too close, 0.004 gives a radius of 0.008. The result is saved, so this happens
                // once per placement.
                if (placement.radius == -1.0f && std::fabs(r - 0.002f) > 0.0001f)
                {
                    placement.radius = 2.0f * r;
                    SaveLandmarkToDB(landmark);
                }
                const glm::ivec3 c = landmark->color;
                renderer->AddVertexRGB(placement.position, s * placement.radius * m_landmarkSizeMultiplier, c.r, c.g,
                                       c.b);
                renderer->EndSpheres();
                // With labels switched off, the active placement of the landmark placed last still
                // shows its own.
                const bool labelled = m_showLandmarkLabels ||
                                      (landmark == m_lastPlacedLandmark && int32_t(i) == landmark->activePlacementIndex);
                if (!labelled)
                    continue;
                renderer->AddVertex(placement.position, lineWidth, 14, 12, 12, 255);
                renderer->AddVertex(placement.labelPosition, lineWidth, 14, 12, 12, 255);
                renderer->EndLines();
                if (!landmark->labelTexture.IsRendered())
                    CreateLabelTexture(LandmarkSelection(landmark));
                const LabelTextureRef& picture = landmark->labelTexture;
                renderer->SetLabelTexture(picture.texture, picture.size.x, picture.size.y, picture.size.x / 2,
                                          picture.size.y / 2);
                renderer->AddVertex(placement.labelPosition, labelSize, 255, 255, 255, 255);
                renderer->EndBillboards();
                // The label position is in project space and t carries it over; the object gets no
                // rotation of its own.
                if (changed && placement.labelObject)
                    placement.labelObject->SetPositionAndRotation(glm::vec3(t * glm::vec4(placement.labelPosition, 1.0f)),
                                                                  glm::mat4(1.0f));
            }
        }

        IAnnotatedProject* voxels = AnnotatedVoxels(project);
        const std::shared_ptr<MeshSet> meshes = voxels ? voxels->GetMeshSetPtr() : nullptr;
        for (const auto& [id, patch] : m_patchLandmarks)
        {
            if (patch->targetMeshName.empty())
                continue;
            if (!patch->targetMesh)
            {
                // The mesh may turn up later than the patch, so the lookup by name repeats each
                // frame until it succeeds.
                patch->targetMesh = meshes ? meshes->GetMeshByName(patch->targetMeshName) : nullptr;
                if (!patch->targetMesh)
                    continue;
                // Reached once per attachment, because targetMesh is set from here on; the patch
                // is saved only when the call returns true.
                if (SetGridExtraPoints(patch, patch->extraPointsX, patch->extraPointsY))
                    SavePatchToDB(patch);
            }
            if (!patch->isVisible)
                continue;
            const float anchorSize = r * s * m_landmarkSizeMultiplier;
            for (const GridPoint& g : patch->grid)
            {
                // Anchors are drawn at full size and the points between them at half, so that the
                // two can be told apart.
                renderer->AddVertexRGB(g.snapPos, g.isAnchor ? anchorSize : anchorSize * 0.5f, patch->color.r,
                                       patch->color.g, patch->color.b);
                renderer->EndSpheres();
            }
        }
    }
    m_lastTransform = t;
}
