#pragma once

// Stand-in for a project's set of surface meshes, until the meshes subsystem brings it (issue "Meshes"): it
// holds no geometry; it keeps what it is given (offset transform, cut planes, render mode) and answers the
// meshes and bounds a test sets. The mesh set places its meshes by the offset transform, cuts them with the
// project's cut planes moved into its own space, and draws them after the slices.
// The calls a project makes of it are virtual: the real class keeps them, and tests watch them through a
// recording kind made by the scene object factory (Projects/SceneObjectFactory.h).

#include <map>
#include <string>
#include <memory>
#include <utility>
#include <vector>

#include <glm/glm.hpp>

#include "Foundation/MeshSet/SurfaceMesh.h"
#include "TsApi.h"

class Core;
class IGeometryRenderer;
namespace QV
{
class Camera;
}

class TS_API MeshSet
{
public:
    virtual ~MeshSet() = default;
    MeshSet(Core* core, bool attached) : m_core(core), m_attached(attached)
    {
        // The mesh manager that loads a project's meshes into its set is a stand-in too: a test gives the
        // meshes every new set starts with.
        if (!NewSetMeshes().empty())
            SetMeshesForTest(NewSetMeshes(), NewSetBounds().first, NewSetBounds().second);
    }

    bool HasMeshes() const { return !m_meshes.empty(); }
    // The corners of the box around every mesh.
    void GetBounds(glm::vec3& minimum, glm::vec3& maximum) const
    {
        minimum = m_boundsMin;
        maximum = m_boundsMax;
    }
    const std::vector<std::shared_ptr<SurfaceMesh>>& GetMeshes() const { return m_meshes; }

    // The first mesh of that name, or null.
    std::shared_ptr<SurfaceMesh> GetMeshByName(const std::string& name) const
    {
        for (const auto& mesh : m_meshes)
            if (mesh && mesh->GetName() == name)
                return mesh;
        return nullptr;
    }
    // Mesh space to world space (every mesh of the set is placed by the offset transform).
    glm::mat4 GetMeshWorldTransform(const SurfaceMesh&) const { return m_offsetTransform; }
    // The nearest surface along a world-space ray over every mesh: its distance (in world units along
    // `direction`) and mesh; false, with `mesh` null, when every mesh is missed.
    bool GetNearestSurfacePoint(const glm::vec3& origin, const glm::vec3& direction, float& distance,
                                std::shared_ptr<SurfaceMesh>& mesh) const
    {
        distance = SurfaceMesh::k_noHit;
        mesh = nullptr;
        for (const auto& candidate : m_meshes)
        {
            if (!candidate)
                continue;
            const glm::mat4 toMesh = glm::inverse(GetMeshWorldTransform(*candidate));
            const float d = candidate->RaycastDistance(glm::vec3(toMesh * glm::vec4(origin, 1.0f)),
                                                       glm::vec3(toMesh * glm::vec4(direction, 0.0f)));
            if (d < distance)
            {
                distance = d;
                mesh = candidate;
            }
        }
        return mesh != nullptr;
    }

    // Applied to every mesh.
    virtual void SetOffsetTransform(const glm::mat4& transform)
    {
        m_offsetTransform = transform;
    }
    const glm::mat4& GetOffsetTransform() const { return m_offsetTransform; }
    glm::mat4 GetTransform() const { return m_offsetTransform; }
    // 0: the meshes are not cut.
    void SetCutPlaneCount(int count) { m_cutPlaneCount = count; }
    int GetCutPlaneCount() const { return m_cutPlaneCount; }
    // Stores the plane, moved into the mesh set's space, as cut plane `index`.
    virtual void TransformPlane(const glm::vec4& plane, int index)
    {
        m_planes[index] = plane;
    }
    const std::map<int, glm::vec4>& GetPlanes() const { return m_planes; }
    // Clips the meshes to the project's region of interest while it is shown. Without meshes nothing to clip.
    virtual void ClipToROI() {}
    // 0 normal, 2 slab.
    void SetRenderMode(int mode) { m_renderMode = mode; }
    int GetRenderMode() const { return m_renderMode; }
    // Sends every mesh's transform and name to the other users.
    void SyncTransformsToMultiplayer() {}

    void Update(IGeometryRenderer* front, const glm::vec3& pointInProject, float seconds);
    void Draw(QV::Camera* camera);

    bool GetIsAttached() const { return m_attached; }
    int GetUpdateCount() const { return m_updateCount; }
    int GetDrawCount() const { return m_drawCount; }

    // Test steering: the meshes and the bounds the set answers.
    void SetMeshesForTest(std::vector<std::shared_ptr<SurfaceMesh>> meshes, const glm::vec3& boundsMin,
                          const glm::vec3& boundsMax)
    {
        m_meshes = std::move(meshes);
        m_boundsMin = boundsMin;
        m_boundsMax = boundsMax;
    }

    // Test steering: the meshes and bounds every set made from now on starts with (none: empty list).
    static void SetMeshesForNewSetsForTest(std::vector<std::shared_ptr<SurfaceMesh>> meshes,
                                           const glm::vec3& boundsMin, const glm::vec3& boundsMax)
    {
        NewSetMeshes() = std::move(meshes);
        NewSetBounds() = {boundsMin, boundsMax};
    }

private:
    static std::vector<std::shared_ptr<SurfaceMesh>>& NewSetMeshes()
    {
        static std::vector<std::shared_ptr<SurfaceMesh>> s_meshes;
        return s_meshes;
    }
    static std::pair<glm::vec3, glm::vec3>& NewSetBounds()
    {
        static std::pair<glm::vec3, glm::vec3> s_bounds;
        return s_bounds;
    }

    Core* m_core;
    bool m_attached;
    std::vector<std::shared_ptr<SurfaceMesh>> m_meshes;
    glm::vec3 m_boundsMin{0.0f};
    glm::vec3 m_boundsMax{0.0f};
    glm::mat4 m_offsetTransform{1.0f};
    int m_cutPlaneCount = 0;
    std::map<int, glm::vec4> m_planes;
    int m_renderMode = 0;
    int m_updateCount = 0;
    int m_drawCount = 0;
};
