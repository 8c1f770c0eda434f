// Masks that do not come from painting: the inside of a closed mesh, and the voxels that the rendering
// threshold keeps.

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Annotations/ROIManager/ROIManager.h"
#include "VolumeRender/Octree/DenseVoxelRenderer.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "SceneObjects/ProjectLeaves/AnnotationScene.h"
#include "Framework/QVAssert.h"
#include "Render/Scene/QVCollisionMesh.h"
#include "Framework/TaskManager/TaskManager.h"

namespace
{

// The thresholds of the active render as voxel values of the type's range; false without any.
bool ActiveThreshold(const ProjectIO::DBAccessor& store, Raster::DataType type, float& low, float& high)
{
    // When this returns false, low may already have been overwritten, so a caller must not use
    // either bound then.
    std::string name = store.GetStringInExperiment("activeRenderer_v2", "");
    if (name.empty())
        name = store.GetStringInExperiment("activeRenderer", "");
    std::string prefix;
    if (name.empty() || !store.MakeExperimentKey("renders::" + name + "::", prefix))
        return false;
    std::vector<std::pair<std::string, std::string>> pairs;
    store.GetStringsWithPrefix(prefix, pairs);
    for (const auto& [key, value] : pairs)
    {
        // Only the part after the last colon has to match. A key without a colon is compared
        // whole, because npos + 1 wraps to 0.
        if (key.substr(key.find_last_of(':') + 1) != "u_threshold")
            continue;
        const size_t space = value.find(' ');
        try
        {
            // The stored numbers are natural logarithms of fractions of the value range. For
            // "-1.386 0" the fractions are about 0.25 and 1, which become about 63.8 and 255 for
            // R8, so values 64 to 255 are kept. With a single number the upper bound is the top of
            // the range.
            low = std::exp(std::stof(value.substr(0, space)));
            high = space == std::string::npos ? 1.0f : std::exp(std::stof(value.substr(space + 1)));
        }
        catch (const std::exception& error)
        {
            Print(2, "The stored threshold \"%s\" is not two numbers (%s).", value.c_str(), error.what());
            return false;
        }
        const float range = type == Raster::R8 ? 255.0f : 65535.0f;
        low *= range;
        high *= range;
        return true;
    }
    return false;
}

// T must be the voxel type of both rasters and their sizes must be equal, because rows are
// reinterpreted as T and indexed by the target's size. ThresholdMask checks this before the call.
// Values equal to a bound are kept.
template<class T> void ClearOutside(Raster& target, const Raster& values, float low, float high)
{
    const glm::ivec3 size = target.GetSize();
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
        {
            T* out = reinterpret_cast<T*>(target.GetScanLinePtr(y, z));
            const T* in = reinterpret_cast<const T*>(values.GetScanLinePtr(y, z));
            for (int x = 0; x < size.x; ++x)
                if (float(in[x]) < low || float(in[x]) > high)
                    out[x] = 0;
        }
}

} // namespace

Raster ROIManager::ThresholdMask(Raster target, Raster values, ProjectIO::DBAccessor store)
{
    const Raster::DataType type = target.GetDataType();
    // Anything that cannot be compared voxel by voxel hands the target back unfiltered, as does a
    // render without a readable threshold.
    if ((type != Raster::R8 && type != Raster::R16) || !target.Valid() || !values.Valid() ||
        values.GetDataType() != type || values.GetSize() != target.GetSize())
        return target;
    float low = 0.0f, high = 0.0f;
    if (!ActiveThreshold(store, type, low, high))
        return target;
    if (type == Raster::R8)
        ClearOutside<uint8_t>(target, values, low, high);
    else
        ClearOutside<uint16_t>(target, values, low, high);
    return target;
}

void ROIManager::ResetCurrentMask()
{
    IAnnotatedProject* project = ManagerProject();
    if (const dvrPtr dvr = RendererOf(project))
    {
        dvr->ResetMaskedVolume(false);
        dvr->SetUseMaskedVolume(false);
    }
    if (OctreeDriver* octree = project ? project->GetOctree() : nullptr)
        octree->ResetMaskedVolume();
}

// Fills the masked volume in two stages: a pool task casts one ray per voxel into a raster, and
// its completion, run from the pool's Update, hands that raster to the renderer. The mesh is
// captured as a plain pointer, so it must stay alive until the task has run.
void ROIManager::MeshToMask(const aabbf& roiBox, const aabbf& volumeBox, const glm::mat4& voxelToMesh,
                            dvrPtr renderer, const QV::CollisionMesh* mesh)
{
    if (!renderer || !mesh)
        return;
    {
        std::lock_guard<std::mutex> lock(m_taskCountMutex);
        // One fill at a time: a request made while work is still counted is dropped, not queued.
        // The count falls again only at the end of the completion.
        if (m_runningTasks != 0)
            return;
        ++m_runningTasks;
    }
    // The working volume covers the mesh's box; without a size of its own it takes one voxel per voxel there.
    if (glm::any(glm::lessThanEqual(renderer->GetMaskedVolumeSize(), glm::ivec3(0))))
        renderer->SetMaskedVolumeSize(glm::ivec3(glm::ceil((roiBox.second - roiBox.first) / VoxelSize())));
    renderer->ResetMaskedVolume(false);
    const glm::ivec3 size = glm::max(renderer->GetMaskedVolumeSize(), glm::ivec3(4));
    // The id is copied now, so selecting another mask while the task runs does not change what is
    // written.
    const uint16_t id = m_maskID;
    auto filled = std::make_shared<Raster>();
    m_pool->AddTask(new TaskManager::Task([this, renderer, roiBox, volumeBox, voxelToMesh, mesh, size, id,
                                           filled](std::function<void()>& completion) {
        Raster raster = Raster::ConstructEmpty(Raster::R16, size);
        // The first matrix column is one voxel step along x in mesh space, so each ray runs along
        // the volume's x axis.
        const glm::vec3 direction = glm::vec3(voxelToMesh[0]);
        for (int x = 0; x < size.x && !m_destroying; ++x)
            for (int y = 0; y < size.y; ++y)
            {
                for (int z = 0; z < size.z; ++z)
                {
                    const glm::vec3 origin = glm::vec3(voxelToMesh * glm::vec4(float(x), float(y), float(z), 1.0f));
                    float distance = QV::CollisionMesh::k_maxDistance;
                    int crossings = 0;
                    // A ray that starts inside a closed mesh crosses its surface an odd number of
                    // times: 1 or 3 crossings mean inside, 2 mean the ray went in and out again.
                    if (mesh->RaycastFace(origin, direction, distance, crossings) && crossings > 0 && crossings % 2 == 1)
                        std::memcpy(raster.GetScanLinePtr(y, z) + 2 * size_t(x), &id, 2);
                }
            }
        *filled = std::move(raster);
        completion = [this, renderer, roiBox, volumeBox, filled] {
            SetRoiBB(roiBox.first, roiBox.second, true);
            m_needRunCountShader = true;
            if (OctreeDriver* octree = ManagerProject() ? ManagerProject()->GetOctree() : nullptr)
                octree->SetRoi(roiBox.first, roiBox.second);
            const glm::vec3 extent = volumeBox.second - volumeBox.first;
            // The renderer takes the box as fractions of the volume: a box from 25 to 75 in a
            // volume from 0 to 100 becomes 0.25 to 0.75.
            renderer->SetMaskedVolumeBox((roiBox.first - volumeBox.first) / extent,
                                         (roiBox.second - volumeBox.first) / extent, false);
            renderer->UploadMaskedVolume(*filled);
            SaveRoiMeta(false);
            MarkMenusDirty();
            m_locked = true;
            std::lock_guard<std::mutex> lock(m_taskCountMutex);
            --m_runningTasks;
        };
    }));
}
