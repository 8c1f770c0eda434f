#pragma once

// A project placed in the room: the base of every project kind. It owns the per-project managers and the two
// geometry renderers they draw into, and keeps the placement state around the project's ITransformation
// (default placement, automatic rotation, bounding box and its fade, the frustum of a stored view).
// Core owns the bound and the attached project and deletes them through the virtual destructor.
//
// A project built without a Core has no managers and no renderers: it only holds the placement fields and
// is neither updated nor drawn. Projects are not copyable: a copy would share the placement object, which the
// concrete project deletes, and every manager and renderer with the original.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "Scene/Projects/SceneServices.h"
#include "SceneObjects/ProjectLeaves/AnnotationScene.h"
#include "TsApi.h"

namespace QV
{
class Camera;
}
class IGeometryRenderer;
class ITransformation;
class VoxelProject;
class SparseVoxelProject;
class MeshSetProject;
class PointTraceManager;
class SWCManager;
class PDBManager;
class CountingPointManager;
class MeshReviewPointManager;
class CountProofreader;
class CutPlaneManager;
class ROIManager;
class RayCaster;
class MeasuringToolManager;
class DecoratorToolManager;
class MeshManager;
class HeadSlabManager;
class DVIDGrabber;
class LineageTrackingManager;
class LabelManager;
class DrawingManager;
class LandmarkManager;

namespace Constants
{
// Where the attached project stands relative to the bound one.
TS_API extern const glm::vec3 attached_project_offset;  // (1.42, 0, 0)
}

class TS_API BaseProject : public IAnnotatedProject
{
public:
    enum class Type : int32_t
    {
        Voxel = 1,
    };

    explicit BaseProject(SceneServices* core = nullptr, bool attached = false);
    virtual ~BaseProject();
    BaseProject(const BaseProject&) = delete;
    BaseProject& operator=(const BaseProject&) = delete;

    virtual Type GetType() const = 0;
    // Draws the project's scene into the given frame buffer. depthTexture is the depth texture of that target
    // (0 when it has none), against which volume drawing composites.
    virtual void OnNonUIRender(unsigned int framebuffer, bool multisampled, QV::Camera* camera,
                               unsigned int depthTexture) = 0;
    // The per-frame update.
    virtual void Update(float seconds);
    virtual void SetCutPlaneObject(const glm::vec4&, bool = false) {}
    void SetSlab(const glm::vec4&, const glm::vec4&, bool = false) override {}
    virtual void ResetCutPlaneObject() {}
    virtual void NextCutplaneObject() {}
    virtual void PreviousCutplaneObject() {}
    virtual void ReinjectDB() {}
    std::string GetProjectUnit() const override { return std::string(); }
    virtual void ShareProjectSettings() {}
    // The project as a volume project; null for projects of other kinds. Public because the frame asks it
    // of the bound project directly.
    virtual VoxelProject* ToVoxelProject() { return nullptr; }

    // Null for a null project, else the project's own cast.
    static VoxelProject* ToVoxelProject(BaseProject* project) { return project ? project->ToVoxelProject() : nullptr; }
    static SparseVoxelProject* ToSparseVoxelProject(BaseProject* project)
    {
        return project ? project->ToSparseVoxelProject() : nullptr;
    }

    ITransformation* GetTransformation() const override { return m_transformation; }
    IGeometryRenderer* GetGrFront() const { return m_grFront.get(); }

    std::string GetProjectName() const override { return m_projectName; }
    void SetProjectName(std::string name) { m_projectName = std::move(name); }
    bool GetIsAttached() const { return m_isAttached; }
    bool GetMoveMeshOnly() const { return m_moveMeshOnly; }
    void SetMoveMeshOnly(bool moveMeshOnly) { m_moveMeshOnly = moveMeshOnly; }
    bool GetIsTransformationDirty() const { return m_isTransformationDirty; }
    void SetIsTransformationDirty(bool dirty) { m_isTransformationDirty = dirty; }
    void SetRotateX(bool rotate) { m_rotateX = rotate; }
    void SetRotateY(bool rotate) { m_rotateY = rotate; }
    void SetRotateZ(bool rotate) { m_rotateZ = rotate; }
    bool GetRotateZ() const { return m_rotateZ; }
    void SetTransformationTestDVR() {}

    // Each stores its value and marks the default placement as set; nothing clears that mark.
    void SetProjectDefaultPosition(const glm::vec3& position);
    void SetProjectDefaultRotation(const glm::quat& rotation);
    void SetProjectDefaultScale(const glm::vec3& scale);
    void SetProjectDefaultScale(float scale);
    bool GetHasDefaultPlacement() const { return m_hasDefaultPlacement; }
    glm::vec3 GetProjectDefaultPosition() const { return m_defaultPosition; }
    glm::quat GetProjectDefaultRotation() const { return m_defaultRotation; }
    glm::vec3 GetProjectDefaultScale() const { return m_defaultScale; }

    // While the box fades, disabling is ignored and enabling ends the fade; otherwise both are stored.
    void SetBoundingBoxEnabled(bool enable, glm::ivec4 colour = glm::ivec4(76, 157, 189, 100));
    void FadeBoundingBox();
    void StopFadingBoundingBox();
    // Does not restart the fade timer: callers showing a frustum call FadeBoundingBox as well.
    void SetFrustum(const glm::vec3& position, const glm::mat4& transform);
    // Draws the stored frustum's near rectangle and its four side edges on Core's scene renderer, fading with
    // the shared timer; hides it once the fade is over.
    void RenderFrustum();
    // Puts the project at its default placement, or where its transformation places it on the current device
    // (the attached project beside the bound one), then in front of the chosen chair in mirror mode.
    void ResetPositionInRoom() override;
    // Shows or hides Core's room.
    void ToggleRoom();
    bool GetShowFrustum() const { return m_showFrustum; }
    glm::vec3 GetFrustumPosition() const { return m_frustumPosition; }
    glm::mat4 GetFrustumTransform() const { return m_frustumTransform; }
    int32_t GetFadeTimerMs() const { return m_fadeTimerMs; }
    // Whether the background geometry task has filled the back renderer (the next update swaps).
    bool GetBackReady() const { return m_backReady && m_backReady->load(std::memory_order_acquire); }

    // The inverse of the stored view's perspective projection; fixed at construction.
    glm::mat4 GetProjection() const { return m_projection; }
    const glm::vec3* GetFrustumCorners() const { return m_frustumCorners; }
    glm::ivec4 GetBoundingBoxColor() const { return m_boundingBoxColor; }
    bool GetBoundingBoxEnabled() const { return m_boundingBoxEnabled; }
    bool GetBoundingBoxFading() const { return m_boundingBoxFading; }
    float GetSWCAlpha() const { return m_swcAlpha; }

    PointTraceManager* GetPointTraceManager() const { return m_pointTraceManager.get(); }
    SWCManager* GetSWCManager() const { return m_swcManager.get(); }
    // A share of the skeleton for work that may outlive the project (a tool's background job).
    std::shared_ptr<SWCManager> ShareSWCManager() const { return m_swcManager; }
    PDBManager* GetPDBManager() const { return m_pdbManager.get(); }
    CountingPointManager* GetCountingPointManager() const override { return m_countingPointManager.get(); }
    MeshReviewPointManager* GetMeshReviewPointManager() const { return m_meshReviewPointManager.get(); }
    CountProofreader* GetCountProofreader() const override { return m_countProofreader.get(); }
    CutPlaneManager* GetCutPlaneManager() const { return m_cutPlaneManager.get(); }
    ROIManager* GetROIManager() const override { return m_roiManager.get(); }
    RayCaster* GetRayCaster() const { return m_rayCaster.get(); }
    MeasuringToolManager* GetMeasuringToolManager() const { return m_measuringToolManager.get(); }
    DecoratorToolManager* GetDecoratorToolManager() const { return m_decoratorToolManager.get(); }
    MeshManager* GetMeshManager() const override { return m_meshManager.get(); }

    // What the annotation managers ask of a project (SceneObjects/ProjectLeaves/AnnotationScene.h); the answers
    // that only a voxel project has are empty here.
    bool IsVoxelProject() const override { return const_cast<BaseProject*>(this)->ToVoxelProject() != nullptr; }
    bool GetShownRoiBox(glm::vec3& min, glm::vec3& max) const override;
    bool GetIsCurrent() const override { return false; }
    int32_t GetCurrentFrameId() const override { return 0; }
    int32_t GetFrameCount() const override { return 0; }
    glm::vec3 GetStackSize() const override { return glm::vec3(0.0f); }
    ProjectIO::Project GetProjectFile() const override { return {}; }
    std::weak_ptr<DenseVoxelRenderer> GetDVR() const override { return {}; }
    OctreeDriver* GetOctree() const override { return nullptr; }
    RenderSchemes* GetRenderSchemes() const override { return nullptr; }
    std::shared_ptr<MeshSet> GetMeshSetPtr() const override { return nullptr; }
    void CreateHistogram() override {}
    void CalculateColoc() override {}
    void ClearMaskStatisticsPlot() override {}
    HeadSlabManager* GetSlabManager() const { return m_slabManager.get(); }
    DVIDGrabber* GetDVIDGrabber() const { return m_dvidGrabber.get(); }
    LineageTrackingManager* GetLineageTrackingManager() const { return m_lineageTrackingManager.get(); }
    LabelManager* GetLabelManager() const { return m_labelManager.get(); }
    DrawingManager* GetDrawingManager() const { return m_drawingManager.get(); }
    LandmarkManager* GetLandmarkManager() const { return m_landmarkManager.get(); }

protected:
    virtual SparseVoxelProject* ToSparseVoxelProject() { return nullptr; }
    virtual MeshSetProject* ToMeshSetProject() { return nullptr; }
    // Hands a x a to both renderers as the skeleton alpha; m_swcAlpha is left as it is.
    void UpdateAlpha(float alpha);
    // The concrete project's destructor calls this as its first step, so that a background task that is running
    // finishes first and one not yet started finds the project destroyed. ~BaseProject calls it too, for
    // project kinds that do not.
    void LockForDestruction();

private:
    // The steps of Update.
    void UpdateRotation(float seconds);
    void UpdateGeometryBuffers(float seconds);
    void DrawBoundingBox();
    void UpdateManagers(float seconds);

protected:

    // Installed by the concrete project; not owned here.
    ITransformation* m_transformation = nullptr;
    std::shared_ptr<PointTraceManager> m_pointTraceManager;
    std::shared_ptr<SWCManager> m_swcManager;
    std::shared_ptr<PDBManager> m_pdbManager;
    std::shared_ptr<CountingPointManager> m_countingPointManager;
    std::shared_ptr<MeshReviewPointManager> m_meshReviewPointManager;
    std::shared_ptr<CountProofreader> m_countProofreader;
    std::shared_ptr<CutPlaneManager> m_cutPlaneManager;
    std::shared_ptr<ROIManager> m_roiManager;
    std::shared_ptr<RayCaster> m_rayCaster;
    std::shared_ptr<MeasuringToolManager> m_measuringToolManager;
    std::shared_ptr<DecoratorToolManager> m_decoratorToolManager;
    std::shared_ptr<MeshManager> m_meshManager;
    std::shared_ptr<HeadSlabManager> m_slabManager;
    std::shared_ptr<DVIDGrabber> m_dvidGrabber;
    std::shared_ptr<LineageTrackingManager> m_lineageTrackingManager;
    std::shared_ptr<LabelManager> m_labelManager;
    std::shared_ptr<DrawingManager> m_drawingManager;
    std::shared_ptr<LandmarkManager> m_landmarkManager;
    bool m_boundingBoxEnabled = false;
    bool m_boundingBoxFading = false;
    bool m_hasDefaultPlacement = false;
    bool m_isTransformationDirty = false;
    // Shared by the bounding-box and the frustum fade.
    int32_t m_fadeTimerMs = 0;
    SceneServices* m_core;
    glm::vec3 m_defaultPosition{0.0f};
    glm::quat m_defaultRotation{1.0f, 0.0f, 0.0f, 0.0f};
    glm::vec3 m_defaultScale{1.0f};
    bool m_showFrustum = false;
    glm::vec3 m_frustumPosition{0.0f};
    glm::mat4 m_frustumTransform{1.0f};
    // Corner i: x -1 for even i, else +1; y +1 for i in {2, 3, 6, 7}, else -1; z +1 for i >= 4, else -1.
    glm::vec3 m_frustumCorners[8];
    glm::mat4 m_projection{1.0f};
    std::shared_ptr<IGeometryRenderer> m_geometryRendererA;
    std::shared_ptr<IGeometryRenderer> m_geometryRendererB;
    // The renderer the background task fills, and the one drawn this frame.
    std::shared_ptr<IGeometryRenderer> m_grBack;
    std::shared_ptr<IGeometryRenderer> m_grFront;
    // Set by the background task when it has filled m_grBack (release), read by the frame (acquire).
    std::shared_ptr<std::atomic<bool>> m_backReady;
    float m_swcAlpha = 1.0f;
    std::string m_projectName;
    bool m_isAttached;
    bool m_moveMeshOnly = false;
    // Serialise the background task against destruction; shared with a queued task.
    std::shared_ptr<std::mutex> m_lifetimeMutex;
    std::shared_ptr<bool> m_isDestroyed;
    // Holds m_lifetimeMutex from LockForDestruction to the end of ~BaseProject.
    std::unique_lock<std::mutex> m_destructionLock;
    bool m_rotateX = false;
    bool m_rotateY = false;
    bool m_rotateZ = false;
    glm::ivec4 m_boundingBoxColor{76, 157, 189, 100};
};
