#pragma once

// A project's set of surface meshes: it places its meshes by the set transform (the offset transform) and the
// project matrix, cuts them with the project's cut planes moved into its own space, sorts them every update
// (opaque meshes first, then the blended ones farthest box first, temporary meshes last) and draws them in two
// passes: the highlight of selected meshes, then the meshes themselves, culled by the camera's frustum.
// Both passes leave the GL state as they found it (blending off, depth writes on, face culling on).
// Meshes arrive from the mesh manager: their names (and stored boxes) are announced first as pending names,
// then each loaded mesh is handed over on the frame thread; a mesh whose load failed keeps its name in the
// failed names for the life of the set.
// The calls a project makes of it are virtual: the real class keeps them, and tests watch them through a
// recording kind made by the scene object factory (Scene/Projects/SceneObjectFactory.h).

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <glm/glm.hpp>

#include "Meshes/MeshManager/MeshTag.h"
#include "Meshes/MeshSet/SurfaceMesh.h"
#include "TsApi.h"

class IGeometryRenderer;
class ManagerServices;
class MeshManager;
namespace QV
{
class Camera;
class Shader;
}

// Loading jobs keep the set they fill alive (a project may replace its set while they run).
class TS_API MeshSet : public std::enable_shared_from_this<MeshSet>
{
public:
    // Deletes the brush counter buffer while a GL context is current.
    virtual ~MeshSet();
    MeshSet(ManagerServices* core, bool attached) : m_core(core), m_attached(attached)
    {
        // A test may give the meshes every new set starts with, without the mesh manager loading any.
        if (!NewSetMeshes().empty())
            SetMeshesForTest(NewSetMeshes(), NewSetBounds().first, NewSetBounds().second);
    }

    // False only while the set has neither meshes nor pending names.
    bool HasMeshes() const
    {
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        return !m_meshes.empty() || !m_pendingNames.empty();
    }
    // The box (minimum, maximum) around every announced mesh.
    std::pair<glm::vec3, glm::vec3> GetBoundingBox() const { return {m_boundsMin, m_boundsMax}; }
    // A copy of the meshes in draw order.
    std::vector<std::shared_ptr<SurfaceMesh>> GetMeshList() const { return m_meshes; }
    // The names of the meshes in draw order, then those announced and not yet handed over.
    std::vector<std::string> GetMeshNames() const;

    // The first mesh of that name, or null.
    std::shared_ptr<SurfaceMesh> GetMeshByName(const std::string& name) const
    {
        for (const auto& mesh : m_meshes)
            if (mesh && mesh->GetName() == name)
                return mesh;
        return nullptr;
    }
    // Mesh space to world space: the room placement of the owning project x the set transform (as of the last
    // update or set-transform change) x the mesh's own transform x the project matrix.
    glm::mat4 GetMeshWorldTransform(const SurfaceMesh& mesh) const
    {
        return m_worldTransform * mesh.GetTransform() * m_projectMatrix;
    }
    // The nearest hit along a world-space ray: its ray parameter (distance in units of `direction`) and mesh,
    // or (SurfaceMesh::k_noHit, null). Meshes that are hidden or of opacity exactly 0 are passed over, and so
    // is a hit the active cut planes take away, even when it is the nearest.
    std::pair<float, std::shared_ptr<SurfaceMesh>> Raycast(const glm::vec3& origin, const glm::vec3& direction) const;
    // Raycast as the landmark tools ask it: false, with `mesh` null, when every mesh is missed.
    bool GetNearestSurfacePoint(const glm::vec3& origin, const glm::vec3& direction, float& distance,
                                std::shared_ptr<SurfaceMesh>& mesh) const
    {
        std::tie(distance, mesh) = Raycast(origin, direction);
        return mesh != nullptr;
    }

    // Applied to every mesh (the set transform).
    virtual void SetOffsetTransform(const glm::mat4& transform)
    {
        m_offsetTransform = transform;
        m_worldTransform = OwningRoomTransform() * m_offsetTransform;
        RefreshCutPlanes();
    }
    // Mesh coordinates to the owning project's coordinates.
    void SetProjectMatrix(const glm::mat4& matrix)
    {
        m_projectMatrix = matrix;
        RefreshCutPlanes();
    }
    const glm::mat4& GetProjectMatrix() const { return m_projectMatrix; }
    // Set transform x project matrix.
    glm::mat4 GetSetMatrix() const { return m_offsetTransform * m_projectMatrix; }
    // The room placement of the owning project x the set matrix.
    glm::mat4 GetWorldTransform() const;
    std::shared_ptr<SurfaceMesh> GetSelectedMesh() const;
    // Appends a finished mesh to the draw order, with the colour, opacity and stored tags the owning
    // project's mesh manager gives it.
    void AddMesh(std::shared_ptr<SurfaceMesh> mesh);
    // Removes the first mesh of that name (its transform is shared as the identity).
    void RemoveMesh(const std::string& name);
    // Drops the temporary meshes at the end of the draw order (and the bound project's new-mesh colours).
    void Reload();
    // One temporary mesh became permanent or left through RemoveMesh.
    void DecrementPending()
    {
        if (m_temporaryCount > 0)
            --m_temporaryCount;
    }

    // [SECTION] Transforms and opacities shared with the room

    // Replaces the set transform and stores it through the owning project's mesh manager.
    void SetTransform(const glm::mat4& transform);
    // Stores one mesh's own transform through the owning project's mesh manager.
    void SaveMeshTransform(const glm::mat4& transform, const std::string& name);
    // Tools mark a moved set; the application's frame update shares it and clears the mark.
    void SetTransformDirty(bool dirty) { m_transformDirty = dirty; }
    bool IsTransformDirty() const { return m_transformDirty; }
    // Shares every mesh's transform; meshes still loading are shared when the last one arrives.
    void SyncTransformsToMultiplayer();
    // Sets and shares the opacity of one mesh.
    void SetMeshOpacity(const std::string& name, float opacity);
    // Every mesh takes its opacity from the owning project's mesh manager; the changed ones are shared.
    void RefreshOpacities();
    // The opacity of each mesh as last shared.
    std::map<std::string, float> GetMeshOpacities() const { return m_opacities; }
    // The review colour (0 to 1) of a mesh name: a palette colour picked by the name's FNV-1a hash, so every
    // run and every user sees the same one.
    static glm::vec3 ReviewColor(const std::string& name);

    // [SECTION] Meshes being loaded (any thread)

    // Announces a mesh by name.
    void AddPendingMeshName(const std::string& name);
    // Announces a mesh with its stored box (minimum, maximum); the set's bounds grow by both corners.
    void AddPendingMesh(const std::string& name, const std::pair<glm::vec3, glm::vec3>& box);
    // Announces meshes with their stored boxes (minimum, maximum): the name is the text after the last ':' of
    // each key; the set's bounds grow by both corners.
    void AddPendingMeshes(const std::vector<std::pair<std::string, std::pair<glm::vec3, glm::vec3>>>& keysAndBoxes);
    // A copy of the names announced and not yet finished.
    std::vector<std::string> GetPendingMeshNames() const;
    // Removes every entry of the name from the pending names; a temporary mesh is counted.
    void FinishPendingMesh(const std::string& name, bool temporary);
    // A mesh whose load failed.
    void AddFailedMeshName(const std::string& name);
    std::vector<std::string> GetFailedMeshNames() const;
    // The stored boxes of announced meshes by name.
    std::map<std::string, std::pair<glm::vec3, glm::vec3>> GetMeshBoxes() const;
    bool HasMeshBox(const std::string& name) const;
    // True when `a` is drawn before `b`: opaque meshes (opacity exactly 1) first, farther centres first;
    // then the others, farther boxes first.
    static bool CompareDrawOrder(const std::shared_ptr<SurfaceMesh>& a, const std::shared_ptr<SurfaceMesh>& b);
    // The number of temporary meshes kept at the end of the draw order.
    void SetTemporaryCount(uint64_t count) { m_temporaryCount = count; }
    uint64_t GetTemporaryCount() const { return m_temporaryCount; }
    // Cut planes as the mesh shader and picking use them (mesh-set coordinates; ten entries).
    const std::vector<glm::vec4>& GetPlaneDirections() const { return m_planeDirections; }
    const std::vector<glm::vec4>& GetPlanePoints() const { return m_planePoints; }
    // Re-derives the active planes' directions and points after the matrices changed.
    void RefreshCutPlanes();
    const glm::mat4& GetOffsetTransform() const { return m_offsetTransform; }
    glm::mat4 GetTransform() const { return m_offsetTransform; }
    // 0: the meshes are not cut.
    void SetCutPlaneCount(int count) { m_cutPlaneCount = count; }
    int GetCutPlaneCount() const { return m_cutPlaneCount; }
    // Stores the plane (n, w of project coordinates) as cut plane `index` (0 to 9; others are ignored) and
    // its direction and point moved into the mesh set's space.
    virtual void SetCutPlane(const glm::vec4& plane, int index);
    const std::map<int, glm::vec4>& GetPlanes() const { return m_planes; }
    // Shows every mesh, then, while the owning project's region-of-interest box is shown, hides the meshes
    // no triangle of which reaches into it.
    virtual void ClipToROI();
    // True when a point of mesh-set coordinates lies behind one of the active cut planes.
    bool IsCutAway(const glm::vec3& point) const;
    // Review mode draws and picks only the meshes of the tag under review; the review records draw its markers
    // meanwhile. Turning it on makes the last unreviewed tag (in name order) of the bound project current; with
    // a core but no bound project nothing changes.
    void SetReviewMode(bool on);
    // The first unreviewed tag in name order other than the current one becomes current; false when none.
    bool NextReviewTag();
    // Grades the tag under review (0 unreviewed, 1 good, 2 bad); nothing without one or for an empty name.
    void SetReviewGrade(int grade)
    {
        if (m_reviewTag && !m_reviewTag->name.empty())
            m_reviewTag->grade = grade;
    }
    bool IsReviewMode() const { return m_reviewMode; }
    void SetReviewTag(std::shared_ptr<MeshTag> tag) { m_reviewTag = std::move(tag); }
    std::shared_ptr<MeshTag> GetReviewTag() const { return m_reviewTag; }
    // The review tool walks the meshes: the mesh under review is the first of the set (in its list order) that
    // carries the tag under review, null when none does. A mesh's grade is its review tag's (the first of its
    // tags that has a name), so the stored review stays one record per tag.
    std::shared_ptr<SurfaceMesh> GetCurrentMesh() const;
    // Grades the mesh under review (0 unreviewed, 1 good, 2 bad); nothing without one.
    void SetCurrentMeshGrade(int grade);
    // The first mesh of the set, in list order, other than the one under review whose review tag is ungraded
    // (and not the tag under review) goes under review; false when there is none.
    bool NextUnreviewedMesh();
    static std::shared_ptr<MeshTag> ReviewTagOf(const SurfaceMesh& mesh);

    // [SECTION] Brush strokes of the mesh editing tool (the thread of the GL context)

    // The brush sphere in world coordinates: centre and signed radius (above 0 erases, otherwise paints the
    // mesh's partition). Every mesh whose stroke-pending flag is set gets it, taken into its own coordinates,
    // at the next Update.
    void SetBrushSphere(const glm::vec3& centre, float radius) { m_strokeSphere = glm::vec4(centre, radius); }
    // Clears every brush mark of the mesh (nothing while it has none).
    void ResetBrushMarks(const std::shared_ptr<SurfaceMesh>& mesh);

    // 0 normal, 2 slab.
    void SetRenderMode(int mode) { m_renderMode = mode; }
    int GetRenderMode() const { return m_renderMode; }

    // Per frame: the world matrix, every mesh's sort keys and world box, then the draw order.
    void Update(IGeometryRenderer* front, const glm::vec3& pointInProject, float seconds);
    // The highlight pass of selected meshes (sets the view-projection both passes cull with).
    void RenderHighlights(QV::Camera* camera);
    // The mesh pass.
    void Render(QV::Camera* camera);
    // The project's drawing calls the mesh pass through here.
    void Draw(QV::Camera* camera);

    bool IsAttachedProject() const { return m_attached; }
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
    // Records an announced mesh's box, grows the bounds and appends the name; the caller holds the lock.
    void AnnounceWithBox(const std::string& name, const std::pair<glm::vec3, glm::vec3>& box);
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

    // The programs come from the shader manager at the first pass (sets are made without a GL context too).
    void FetchShaders();
    // The brush pass on one mesh with the stroke program and counter buffer, both made at the first stroke.
    void RunStroke(SurfaceMesh& mesh, const glm::vec4& sphere, bool reset);
    glm::mat4 OwningRoomTransform() const;
    // The owning project's mesh manager (null without a core or project).
    MeshManager* OwningManager() const;
    // FinishPendingMesh's work once the last pending mesh arrived (under the pending lock).
    void OnLastPendingMesh();
    // Shares (name, transform) of every mesh.
    void ShareAllTransforms();

    ManagerServices* m_core;
    bool m_attached;
    QV::Shader* m_meshShader = nullptr;
    QV::Shader* m_highlightShader = nullptr;
    QV::Shader* m_strokeShader = nullptr;
    glm::mat4 m_projectMatrix{1.0f};
    glm::mat4 m_worldTransform{1.0f};
    glm::mat4 m_viewProjection{1.0f};
    glm::vec4 m_strokeSphere{0.0f};
    // The GL buffer of the brush pass's counter; 0 until the first stroke.
    unsigned int m_strokeBuffer = 0;
    std::vector<glm::vec4> m_planeDirections = std::vector<glm::vec4>(10, glm::vec4(0.0f));
    std::vector<glm::vec4> m_planePoints = std::vector<glm::vec4>(10, glm::vec4(0.0f));
    uint64_t m_temporaryCount = 0;
    std::vector<std::shared_ptr<SurfaceMesh>> m_meshes;
    // The union of the announced meshes' boxes; empty (minimum above maximum) until the first.
    glm::vec3 m_boundsMin{1e12f};
    glm::vec3 m_boundsMax{-1e24f};
    glm::mat4 m_offsetTransform{1.0f};
    int m_cutPlaneCount = 0;
    std::map<int, glm::vec4> m_planes;
    int m_renderMode = 0;
    bool m_reviewMode = false;
    std::shared_ptr<MeshTag> m_reviewTag;
    // Guards the pending and failed names and the stored boxes (loading workers change them).
    mutable std::mutex m_pendingMutex;
    std::vector<std::string> m_pendingNames;
    std::vector<std::string> m_failedNames;
    std::map<std::string, std::pair<glm::vec3, glm::vec3>> m_meshBoxes;
    bool m_transformDirty = false;
    bool m_shareTransformsWhenLoaded = false;
    std::map<std::string, float> m_opacities;
    int m_updateCount = 0;
    int m_drawCount = 0;
};
