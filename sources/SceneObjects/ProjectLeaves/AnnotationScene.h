#pragma once

// What the annotation managers and the mesh sets ask of the project they belong to and of the scene around it.
// The managers stand below the projects, the room and the key frames: they reach them only through these two
// interfaces. Every project implements IAnnotatedProject (the voxel project overrides what only it has; the
// other kinds answer "nothing"); Core hands out the IAnnotationScene, which the scene layer implements over
// Core's projects, key frames and room.

#include <cstdint>
#include <memory>
#include <string>

#include <glm/glm.hpp>

#include "SceneObjects/InteractiveObject/ManagerServices.h"
#include "ProjectFileIO/Project.h"
#include "TsApi.h"

class CountingPointManager;
class CountProofreader;
class DenseVoxelRenderer;
class ITransformation;
class MeshManager;
class MeshSet;
class OctreeDriver;
class RenderSchemes;
class ROIManager;

class TS_API IAnnotatedProject
{
public:
    virtual ~IAnnotatedProject() = default;

    // Whether this is a voxel project: the answers below marked "voxel" are empty for the other kinds.
    virtual bool IsVoxelProject() const = 0;

    virtual ITransformation* GetTransformation() const = 0;
    virtual std::string GetProjectName() const = 0;
    virtual std::string GetProjectUnit() const = 0;
    virtual CountingPointManager* GetCountingPointManager() const = 0;
    virtual CountProofreader* GetCountProofreader() const = 0;
    virtual ROIManager* GetROIManager() const = 0;
    virtual MeshManager* GetMeshManager() const = 0;
    virtual void ResetPositionInRoom() = 0;
    // The region of interest's box (project coordinates) while it is shown; false when none is shown.
    virtual bool GetShownRoiBox(glm::vec3& min, glm::vec3& max) const = 0;

    // Voxel: whether the project is the current one, its time points and size, its store and its renderers.
    virtual bool GetIsCurrent() const = 0;
    virtual int32_t GetCurrentFrameId() const = 0;
    virtual int32_t GetFrameCount() const = 0;
    virtual glm::vec3 GetStackSize() const = 0;
    virtual ProjectIO::Project GetProjectFile() const = 0;
    virtual std::weak_ptr<DenseVoxelRenderer> GetDVR() const = 0;
    virtual OctreeDriver* GetOctree() const = 0;
    virtual RenderSchemes* GetRenderSchemes() const = 0;
    virtual std::shared_ptr<MeshSet> GetMeshSetPtr() const = 0;
    // Voxel: the analyses of the region of interest: its histogram, its colocalisation and the mask statistics
    // plot, which a new region empties.
    virtual void CreateHistogram() = 0;
    virtual void CalculateColoc() = 0;
    virtual void ClearMaskStatisticsPlot() = 0;
    // Voxel: keeps only the layer between two object-space planes (each keeps its non-negative side), shared
    // with the room when asked.
    virtual void SetSlab(const glm::vec4&, const glm::vec4&, bool = false) {}
};

// The room's text panel, as the managers write to it.
class TS_API IRoomText
{
public:
    virtual ~IRoomText() = default;
    virtual void PushRoomTextline(const std::string& line) = 0;
};

class TS_API IAnnotationScene
{
public:
    virtual ~IAnnotationScene() = default;

    // Core's bound project and its attached (voxel) project; null without one.
    virtual IAnnotatedProject* BoundProject() const = 0;
    virtual IAnnotatedProject* AttachedProject() const = 0;
    // The key-frame player: whether key frames are active, and whether a key frame is being captured.
    virtual bool AreKeyFramesActive() const = 0;
    virtual bool IsCapturingKeyFrame() const = 0;
    // While key frames are active, the user's key frame under the current time takes the live world state.
    virtual void RefreshWorldStateKeyFrame() = 0;
    // A line of the room's text panel.
    virtual void PushTextline(const std::string& line) = 0;
    // The room's progress bar, on the frame thread: opened with its title, filled (0 to 1), closed.
    virtual void OpenProgressBar(const std::string&) {}
    virtual void UpdateProgressBar(float) {}
    virtual void CloseProgressBar() {}
};

// The project itself when it is a voxel project, else null.
inline IAnnotatedProject* AnnotatedVoxels(IAnnotatedProject* project)
{
    return project && project->IsVoxelProject() ? project : nullptr;
}
inline const IAnnotatedProject* AnnotatedVoxels(const IAnnotatedProject* project)
{
    return project && project->IsVoxelProject() ? project : nullptr;
}

// Core's bound and attached projects, through the scene Core hands out; null without a Core or a project.
inline IAnnotatedProject* AnnotatedBound(const ManagerServices* core)
{
    const IAnnotationScene* scene = core ? core->GetAnnotationScene() : nullptr;
    return scene ? scene->BoundProject() : nullptr;
}
inline IAnnotatedProject* AnnotatedAttached(const ManagerServices* core)
{
    const IAnnotationScene* scene = core ? core->GetAnnotationScene() : nullptr;
    return scene ? scene->AttachedProject() : nullptr;
}
// Core's current project through the same scene: the attached one while it is current, else the bound one when it is
// a voxel project; null without one.
inline IAnnotatedProject* AnnotatedCurrent(const ManagerServices* core)
{
    IAnnotatedProject* attached = AnnotatedAttached(core);
    if (attached && attached->GetIsCurrent())
        return attached;
    return AnnotatedVoxels(AnnotatedBound(core));
}
