/*
 * Starts two jobs from the locked ROI: a supervoxel segmentation and a mesh build. For
 * supervoxels, the ROI's voxels are read, thresholded into a mask and averaged into intensities
 * before a worker receives them; its completion then checks that the project still fits and
 * uploads the labels as the masked volume. Samples, mask, intensities and labels share one voxel
 * order, x fastest, then y, then z, and a change to one must be made in all. The mesh path stores
 * the smoothness setting first and marks mesh creation as pending only after its checks have
 * passed.
 */
#include "Toolchain/Components/ROITool/RoiToolMenuHandler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Toolchain/ToolServices.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Meshes/MeshManager/MeshManager.h"
#include "Annotations/ROIManager/ROIManager.h"
#include "VolumeRender/Octree/DenseVoxelRenderer.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "ProjectFileIO/ProjectReaders/CustomBlocks.h"
#include "Volumes/Raster.h"
#include "VolumeRender/RenderSchemes/RenderSchemes.h"
#include "Volumes/Supervoxels.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Scene/Projects/VoxelProject.h"
#include "Framework/QVAssert.h"
#include "Framework/TaskManager/TaskManager.h"
#include "Render/GUI/GUISlider.h"
#include "Toolchain/Components/ROITool/RoiToolLogic.h"
#include "Toolchain/Components/ROITool/RoiToolMenuShared.h"
#include "Toolchain/Tool.h"

// The supervoxel segmentation and the surfaces the page starts.

// [SECTION] Supervoxels

void RoiToolMenuHandler::StartSupervoxels(VoxelProject& project)
{
    ROIManager* roi = project.GetROIManager();
    RenderSchemes* schemes = project.GetRenderSchemes();
    const ProjectIO::Project file = project.GetProjectFile();
    // Decided here, on the frame thread: a job for an ROI that is not locked produces nothing.
    if (!roi || !roi->GetLocked())
        return;
    RenderSchemes::Render* render = schemes ? schemes->GetCurrentRender() : nullptr;
    const RenderSchemes::Render::Vect2Parameter* threshold = render ? render->FindVect2Parameter("Threshold") : nullptr;
    if (!threshold)
    {
        ShowMessage("Supervoxels need the render's thresholds.");
        return;
    }

    // The ROI in full-resolution voxels.
    const glm::vec3 voxel = file.GetVoxelSize();
    const glm::vec3 stack = project.GetStackSize();
    // ROI bounds are measured from the centre of the stack, so half the stack moves them to its
    // corner. With a stack of 100, a voxel size of 0.5 and an ROI from -20 to 10, the origin is
    // (50 - 20) / 0.5 = 60 and the extent |60 - 120| = 60.
    const glm::vec3 origin = (stack * 0.5f + roi->GetMin()) / voxel;
    const glm::vec3 extent = glm::abs(origin - (stack * 0.5f + roi->GetMax()) / voxel);
    Raster image = GetCustomBlock(file, 0, file.GetPyramidHeight(), origin, extent, true);
    if (!image.Valid())
        return;
    // Resizing to the block size keeps the amount of work from growing with the ROI. Later steps
    // take their dimensions from the resized image, not from the extent.
    image = image.Resize(file.GetBlockSize(), true);
    // At least one channel is assumed, since the count is used as a divisor here and in the mean
    // below.
    const int32_t channels = std::max(project.GetChannelCount(), 1);
    const int32_t bytesPerSample = int32_t(image.GetBytesPerVoxel()) / channels;
    const glm::ivec3 size = image.GetSize();
    std::vector<uint8_t> samples;
    samples.reserve(size_t(size.x) * size.y * size.z * image.GetBytesPerVoxel());
    // Rows are appended one after another, and the indexing by v * channels below relies on them
    // having no gaps between them.
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
        {
            const uint8_t* row = image.GetScanLinePtr(y, z);
            samples.insert(samples.end(), row, row + image.GetScanLineSize());
        }
    const auto [low, high] =
        SupervoxelThresholds(threshold->value, threshold->min, threshold->max, threshold->logScale, threshold->unit,
                             bytesPerSample);
    std::vector<uint8_t> mask = ThresholdMask(samples, bytesPerSample, channels, low, high);
    SetShown("supervoxelLoadingIcon", true);
    MarkOtherMenuDirty();
    // With no voxel inside the thresholds there is nothing to segment, so the icon is hidden again
    // and no task is queued.
    if (std::find(mask.begin(), mask.end(), uint8_t(1)) == mask.end())
    {
        SetShown("supervoxelLoadingIcon", false);
        Refresh();
        MarkOtherMenuDirty();
        return;
    }

    // The worker gets copies only: the mean of the channels scaled to 0..1, the mask and plain values.
    SupervoxelVolume volume;
    volume.size = size;
    volume.mask = std::move(mask);
    volume.spacing = voxel;
    // Sized from the moved mask, which has one entry per voxel, so mask and intensity have equal
    // lengths.
    volume.intensity.resize(volume.mask.size());
    // The divisor is the largest value a sample can hold: 255 for one byte, 65535 for two.
    const double scale = 1.0 / (std::ldexp(1.0, 8 * bytesPerSample) - 1.0);
    for (size_t v = 0; v < volume.intensity.size(); ++v)
    {
        double sum = 0.0;
        for (int32_t c = 0; c < channels; ++c)
        {
            const uint8_t* at = samples.data() + (v * size_t(channels) + size_t(c)) * size_t(bytesPerSample);
            // Zeroed first because a one or two byte sample fills only part of it. Two 16-bit
            // channels holding 65535 and 0 average 32767.5, which scales to 0.5.
            uint32_t value = 0;
            std::memcpy(&value, at, size_t(std::min(bytesPerSample, 4)));
            sum += double(value);
        }
        volume.intensity[v] = float(sum / double(channels) * scale);
    }
    // A slider that isn't found leaves the option at its default. The segment count is truncated,
    // so 250.7 becomes 250.
    SupervoxelOptions options;
    if (auto* compactness =
            dynamic_cast<QV::GUISlider*>(m_root ? m_root->GetElement("segmentCompactnessSlider") : nullptr))
        options.compactness = compactness->GetValue();
    if (auto* count = dynamic_cast<QV::GUISlider*>(m_root ? m_root->GetElement("segmentCountSlider") : nullptr))
        options.segments = int32_t(count->GetValue());

    ToolServices* core = GetOwner()->GetCore();
    const VoxelProject* asked = &project;
    // Lets the completion find out whether this handler still exists before it uses the captured
    // this pointer.
    const std::weak_ptr<bool> alive = m_alive;
    // The work has two stages: the task body computes from its own copies, and everything that
    // touches the project or the menu waits for the completion it hands back.
    TaskManager::GetInstance()->AddTask(new TaskManager::Task(
        [volume = std::move(volume), options, core, asked, alive, this](std::function<void()>& completion)
        {
            std::vector<uint16_t> labels = ComputeSupervoxels(volume, options);
            const glm::ivec3 labelSize = volume.size;
            completion = [labels = std::move(labels), labelSize, core, asked, alive, this]
            {
                // Applied only to the project that asked, still current, with its ROI still locked.
                VoxelProject* project = CurrentVoxelProject(core);
                if (!project || project != asked || !project->GetROIManager() ||
                    !project->GetROIManager()->GetLocked())
                    return;
                const std::shared_ptr<DenseVoxelRenderer> dvr = RoiToolMenu::RendererOf(project);
                if (!dvr || labels.empty())
                    return;
                // Labels are 16-bit, hence two bytes per voxel in the copy. In a volume 4 wide and
                // 3 high, the row at z = 1, y = 2 starts at label (1 * 3 + 2) * 4 = 20.
                Raster raster = Raster::ConstructEmpty(Raster::R16, labelSize);
                for (int z = 0; z < labelSize.z; ++z)
                    for (int y = 0; y < labelSize.y; ++y)
                        std::memcpy(raster.GetScanLinePtr(y, z),
                                    labels.data() + (size_t(z) * size_t(labelSize.y) + size_t(y)) * size_t(labelSize.x),
                                    size_t(labelSize.x) * 2);
                // The labels are uploaded before the masked volume is switched on, and the
                // histogram and colocalisation are recalculated after both.
                dvr->UploadMaskedVolume(raster);
                dvr->SetUseMaskedVolume(true);
                project->CreateHistogram();
                project->CalculateColoc();
                if (OctreeDriver* octree = project->GetOctree())
                    octree->SetCountVolume(true);
                // Only the menu updates need the handler; the project has already received its
                // result even if the handler is gone.
                if (!alive.expired())
                {
                    SetShown("supervoxelLoadingIcon", false);
                    MarkOtherMenuDirty();
                }
            };
        }));
}

// [SECTION] Surfaces

void RoiToolMenuHandler::StartSurfaces(VoxelProject& project)
{
    // The slider's value rounded, not clamped: the slider keeps it in range.
    const auto* slider = dynamic_cast<QV::GUISlider*>(m_root ? m_root->GetElement("mc_smoothness_slider") : nullptr);
    // Stored ahead of the checks below, so the setting changes even when no mesh is started. A
    // value of 2.6 is stored as 3, and a missing slider stores 0.
    ConfigManager::SetFloatVariable("mcSmoothness", std::round(slider ? slider->GetValue() : 0.0f));
    MarkOtherMenuDirty();
    ROIManager* roi = project.GetROIManager();
    MeshManager* meshes = project.GetMeshManager();
    if (!roi || !meshes)
        return;
    if (!roi->IsRoiValid())
    {
        Print(0, "[[[[[[[[[[[[[[Invalid ROI]]]]]]]]]]]]]]");
        return;
    }
    // A new mesh job isn't started while the manager is still loading; the request is dropped, not
    // queued.
    if (meshes->IsLoading())
    {
        Print(0, "[[[[[[[[[[[[[[Waiting on previous tasks.]]]]]]]]]]]]]]");
        return;
    }
    if (!roi->GetLocked())
        return;
    if (meshes->GetSegmentByIntensity())
        project.CreateMeshByIntensity();
    else
        project.CreateMesh();
    ToolServices* core = GetOwner()->GetCore();
    if (MenuStateMachine* menus = core ? core->GetMenuStateMachine() : nullptr)
        menus->SetAreHiddenToolsDirty(true);
    roi->SetLocked(true);
    // When the ROI isn't shown, its box is set to the transformation's bounding box, or to an
    // empty box at the origin without one, and then it is switched on.
    if (!roi->GetShowRoi())
    {
        const ITransformation* transformation = project.GetTransformation();
        const auto box = transformation ? transformation->GetBoundingBox()
                                        : std::pair<glm::vec3, glm::vec3>{glm::vec3(0.0f), glm::vec3(0.0f)};
        roi->SetRoiBB(box.first, box.second, true);
        roi->SetIsRoiDrawn(true);
        roi->SetPerformRoi(true);
    }
    // Reached only when a mesh creation call was made; each refusal above returns earlier and
    // leaves the pending mark unset.
    RoiToolLogic::SetMeshCreationPending();
}
