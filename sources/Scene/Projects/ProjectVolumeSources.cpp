/*
 * Turns the state of the open projects into volume readers wrapped in a DataProvider, and passes
 * the colour settings of one project on to another made from it. When a project is absent, both
 * provider functions return a provider around a default-built reader, so callers get no null or
 * exception to test for. The combined path takes a snapshot of each project through
 * VolumeSourcesPlacement, while the region path keeps a pointer to the live ROI manager.
 */
#include "Scene/Projects/ProjectVolumeSources.h"

#include <memory>

#include "Scene/Projects/SceneServices.h"
#include "Annotations/ROIManager/ROIManager.h"
#include "ProjectFileIO/ProjectReaders/ProjectVolumeReaders.h"
#include "VolumeRender/RenderSchemes/RenderSchemes.h"
#include "ProjectFileIO/ProjectIO.h"
#include "Scene/Projects/BaseProject.h"
#include "SceneObjects/ProjectLeaves/UserCoordinateFrameTransformation.h"
#include "Scene/Projects/VoxelProject.h"
#include "Framework/QVAssert.h"

namespace
{
// A new handle on the project's file and a copy of its placement as it is now.
bool VolumeSourcesPlacement(VoxelProject* project, ProjectPlacement& placement)
{
    // The cast gives null both for a missing transformation and for one of another type, so one
    // test covers both.
    const auto* transformation = dynamic_cast<const UserCoordinateFrameTransformation*>(project->GetTransformation());
    if (!transformation)
        return false;
    placement.project = ProjectIO::OpenProject(project->GetPathToProjectFile());
    if (!placement.project.GetImpl())
        return false;
    // Shared ownership keeps the copy alive inside the lambda after this function returns. The
    // inverse and the box come from the same copy, so all three describe one moment.
    const auto copy = std::make_shared<UserCoordinateFrameTransformation>(*transformation);
    placement.objectToWorld = [copy](const glm::vec3& p) { return copy->TransformPositionToWorldSpace(p); };
    placement.worldToObject = copy->GetCorrectedITransform();
    const std::pair<glm::vec3, glm::vec3> box = copy->GetBoundingBox();
    placement.boxMin = box.first;
    placement.boxMax = box.second;
    return true;
}
} // namespace

DataProvider GetCombinedDataProvider(SceneServices* core)
{
    VoxelProject* main = core ? BaseProject::ToVoxelProject(core->GetProject()) : nullptr;
    VoxelProject* attached = core ? core->GetAttachedProject() : nullptr;
    ProjectPlacement first;
    ProjectPlacement second;
    // Evaluation stops at the first failure, so neither pointer is dereferenced while null. A
    // placement left half filled by a failure is dropped.
    if (!main || !attached || !VolumeSourcesPlacement(main, first) || !VolumeSourcesPlacement(attached, second))
    {
        Print(2, "Combining projects needs a main and an attached project open\n");
        return DataProvider(std::make_shared<CombinedVolumeReader>());
    }
    return DataProvider(std::make_shared<CombinedVolumeReader>(std::move(first), std::move(second)));
}

DataProvider GetProjectExtractorDataProvider(SceneServices* core)
{
    BaseProject* base = core ? core->GetProject() : nullptr;
    VoxelProject* project = BaseProject::ToVoxelProject(base);
    if (!project || !base->GetROIManager())
        return DataProvider(std::make_shared<ProjectExtractorReader>());
    // The box as the ROI manager has it at each read: the manager lives as long as the project.
    ROIManager* roi = base->GetROIManager();
    // The lambda holds a bare pointer, so the reader must not be read once the project is gone.
    // The pair is a corner and a size, unlike the two corners in ProjectPlacement.
    return DataProvider(std::make_shared<ProjectExtractorReader>(
        project->GetProjectFile(), [roi] { return std::make_pair(roi->GetMin(), roi->GetROIDimensions()); }));
}

void CopyColorsToROIProject(VoxelProject* source, ProjectIO::Project roiProject, int shaderPreset,
                            const std::vector<int>& channels)
{
    if (!source || !roiProject.GetImpl())
        return;
    RenderSchemes* schemes = source->GetRenderSchemes();
    RenderSchemes::Render* render = schemes ? schemes->GetRender(schemes->GetCurrentRenderID()) : nullptr;
    const ProjectIO::Project sourceFile = ProjectIO::OpenProject(source->GetPathToProjectFile());
    // A null render also covers missing schemes. Returning here leaves the region project
    // untouched.
    if (!render || !sourceFile.GetImpl())
        return;
    ProjectIO::DBAccessor region = roiProject.GetDBAccessor();
    CopyRegionColors(sourceFile.GetDBAccessor(), region, shaderPreset, channels, render->GetName(), render->ToMap());
}
