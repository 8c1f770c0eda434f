#pragma once

// Stand-in for a project's set of surface meshes, until the meshes subsystem brings it (issue "Meshes"): it
// holds no geometry; it keeps what it is given (offset transform, cut planes, render mode) and answers the
// meshes and bounds a test sets. The mesh set places its meshes by the offset transform, cuts them with the
// project's cut planes moved into its own space, and draws them after the slices.
// Its calls go to the stand-ins' journal (CallJournal), so that tests see the order a project drives it in.

#include <map>
#include <memory>
#include <vector>

#include <glm/glm.hpp>

#include "Foundation/MeshSet/SurfaceMesh.h"
#include "Projects/CallJournal.h"
#include "TsApi.h"

class Core;
class GeometryRenderer;
namespace QV
{
class Camera;
}

class TS_API MeshSet
{
public:
    MeshSet(Core* core, bool attached) : m_core(core), m_attached(attached) { CallJournal::Append("MeshSet::MeshSet"); }

    bool HasMeshes() const { return !m_meshes.empty(); }
    // The corners of the box around every mesh.
    void GetBounds(glm::vec3& minimum, glm::vec3& maximum) const
    {
        minimum = m_boundsMin;
        maximum = m_boundsMax;
    }
    const std::vector<std::shared_ptr<SurfaceMesh>>& GetMeshes() const { return m_meshes; }

    // Applied to every mesh.
    void SetOffsetTransform(const glm::mat4& transform)
    {
        m_offsetTransform = transform;
        CallJournal::Append("MeshSet::SetOffsetTransform");
    }
    const glm::mat4& GetOffsetTransform() const { return m_offsetTransform; }
    glm::mat4 GetTransform() const { return m_offsetTransform; }
    // 0: the meshes are not cut.
    void SetCutPlaneCount(int count) { m_cutPlaneCount = count; }
    int GetCutPlaneCount() const { return m_cutPlaneCount; }
    // Stores the plane, moved into the mesh set's space, as cut plane `index`.
    void TransformPlane(const glm::vec4& plane, int index)
    {
        m_planes[index] = plane;
        CallJournal::Append("MeshSet::TransformPlane");
    }
    const std::map<int, glm::vec4>& GetPlanes() const { return m_planes; }
    // 0 normal, 2 slab.
    void SetRenderMode(int mode) { m_renderMode = mode; }
    int GetRenderMode() const { return m_renderMode; }
    // Sends every mesh's transform and name to the other users.
    void SyncTransformsToMultiplayer() {}

    void Update(GeometryRenderer* front, const glm::vec3& pointInProject, float seconds);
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

private:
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
