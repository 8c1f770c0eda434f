// New meshes made from masks: surfaces filled from the extraction and handed to the mesh set.

#include "Foundation/MeshManager/MeshManager.h"
#include "Foundation/MeshSet/MeshSet.h"
#include "Foundation/MeshSet/SurfaceMesh.h"
#include "Foundation/Voxels/MarchingCubes.h"
#include "TaskManager/TaskManager.h"
#include "QV/ColorPalette.h"
#include "QV/QVAssert.h"

std::shared_ptr<SurfaceMesh> MeshManager::CreateSurfaceMesh(const MarchingCubes::Mesh& surface,
                                                            const std::string& name)
{
    auto mesh = std::make_shared<SurfaceMesh>(name);
    mesh->SetFromMarchingCubes(surface, false);
    return mesh;
}

void MeshManager::AddNewMesh(MeshSet* set, const std::string& name, std::shared_ptr<SurfaceMesh> mesh,
                             const glm::vec3& colour)
{
    HandOverNewMesh(set, name, std::move(mesh), colour);
}

void MeshManager::AddNewPaletteMesh(MeshSet* set, const std::string& name, std::shared_ptr<SurfaceMesh> mesh,
                                    int index)
{
    HandOverNewMesh(set, name, std::move(mesh), GetVec3Color(index));
}

void MeshManager::HandOverNewMesh(MeshSet* set, const std::string& name, std::shared_ptr<SurfaceMesh> mesh,
                                  const glm::vec3& colour)
{
    if (!set || !mesh)
    {
        AddPendingMeshes(-1);
        return;
    }
    set->AddPendingMesh(name, mesh->GetBoundingBox());
    if (!m_pool)
        m_pool = std::make_unique<TaskManager>();
    const std::shared_ptr<MeshSet> keepSet = set->weak_from_this().lock();
    // The worker's part is empty: the upload needs the GL context, and queue order keeps the hand-overs in the
    // order the meshes were finished.
    m_pool->AddTask(new TaskManager::Task([this, set, keepSet, name, mesh, colour](std::function<void()>& completion) {
        completion = [this, set, keepSet, name, mesh, colour] {
            if (m_stop)
                return;
            SetNewMeshColor(name, colour);
            mesh->SetColor(colour);
            // A new mesh has no tags yet: the global opacity; without it the mesh would stay invisible.
            mesh->SetOpacity(GetMeshOpacity(mesh));
            mesh->Upload(false);
            set->AddMesh(mesh);
            set->FinishPendingMesh(name, true);
            int32_t left = 0;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                left = --m_pendingMeshCounter;
            }
            Print(0, "A new mesh is pushed to video memory.\n");
            if (left == 0)
                Print(0, "All new meshes loaded.\n");
        };
    }));
}
