/*
 * Holds a project's surface meshes and places, orders, draws and picks them. Loaders announce
 * names and boxes as pending, hand over meshes through AddMesh and report through
 * FinishPendingMesh; the last one to finish refreshes the opacities. Update runs before drawing:
 * it takes over transforms and opacities shared by the room, runs pending brush strokes and sorts
 * the list so that Render can draw opaque meshes first and blended ones after. m_pendingMutex
 * guards the pending and failed names, the boxes, and the list while it is appended to or sorted.
 * In review mode, drawing and picking are limited to meshes of m_reviewTag.
 */
#include "Meshes/MeshSet/MeshSet.h"

#include <algorithm>

#include <epoxy/gl.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <glm/gtc/type_ptr.hpp>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Meshes/MeshManager/MeshManager.h"
#include "VolumeRender/Octree/Frustum.h"
#include "SceneObjects/GeometryRenderer/IGeometryRenderer.h"
#include "SceneObjects/InteractiveObject/ManagerServices.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Media/Narration/NarrationPlayer.h"
#include "SceneObjects/ProjectLeaves/AnnotationScene.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Framework/ColorPalette.h"
#include "Render/Scene/QVCamera.h"
#include "Render/Shader/QVShader.h"
#include "Render/Shader/QVShaderManager.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Render/Shader/QVProgramUniforms.h"

namespace
{

// Bounds the accepted plane indexes and is also the element count passed when the plane uniforms
// are uploaded.
constexpr int k_meshSetMaxPlanes = 10;
const glm::vec4 k_meshSetHighlightColour(1.0f, 0.6f, 0.02f, 1.0f);
// Components run to 1, unlike the box colours below, because Render sets the colour scale to 1 in
// review mode.
const glm::vec4 k_meshSetLabelReviewColour(0.0f, 0.0f, 0.7f, 1.0f);
const glm::ivec4 k_meshSetPendingBoxColour(158, 43, 17, 255);
const glm::ivec4 k_meshSetFailedBoxColour(160, 0, 0, 255);
constexpr float k_meshSetBoxDash = -1.0f;
constexpr float k_meshSetBoxLineWidth = 0.002f;

MultiplayerClient* MeshSetClient(ManagerServices* core)
{
    return core ? core->GetMultiplayerClient() : nullptr;
}

// Shared state drives the meshes while the client is connected or a narration plays.
bool MeshSetFollowsRoom(ManagerServices* core)
{
    if (!core)
        return false;
    const MultiplayerClient* client = core->GetMultiplayerClient();
    const NarrationPlayer* narration = core->GetNarrationPlayer();
    return (client && client->GetState() == MultiplayerClient::Connected) ||
           (narration && narration->GetState() == NarrationPlayer::Playing);
}

void SetMeshSetMatrix(GLint location, const glm::mat4& value)
{
    // A location of -1 means the program has no such active uniform.
    if (location != -1)
        glUniformMatrix4fv(location, 1, GL_FALSE, glm::value_ptr(value));
}

bool MeshSetBoxInFrustum(const Frustum& frustum, const SurfaceMesh& mesh)
{
    // The box is the one Update last computed through UpdateDistancesAndWorldBounds, so culling
    // relies on Update having run.
    const auto box = mesh.GetWorldBoundingBox();
    return frustum.IntersectsBox(OctreeBox{box.first, box.second});
}

// The GL state both passes change, put back as it was found when the pass ends.
class MeshSetGLStateGuard
{
public:
    // Reads the state on construction, so a guard has to be declared before the pass makes its
    // first change; the destructor then restores it on every way out of the pass.
    MeshSetGLStateGuard()
    {
        m_blend = glIsEnabled(GL_BLEND);
        m_cull = glIsEnabled(GL_CULL_FACE);
        glGetBooleanv(GL_DEPTH_WRITEMASK, &m_depthMask);
        glGetIntegerv(GL_DEPTH_FUNC, &m_depthFunc);
        glGetIntegerv(GL_BLEND_SRC_RGB, &m_srcRGB);
        glGetIntegerv(GL_BLEND_DST_RGB, &m_dstRGB);
        glGetIntegerv(GL_BLEND_SRC_ALPHA, &m_srcAlpha);
        glGetIntegerv(GL_BLEND_DST_ALPHA, &m_dstAlpha);
        glGetIntegerv(GL_BLEND_EQUATION_RGB, &m_equationRGB);
        glGetIntegerv(GL_BLEND_EQUATION_ALPHA, &m_equationAlpha);
        glGetFloatv(GL_DEPTH_RANGE, m_depthRange);
    }
    ~MeshSetGLStateGuard()
    {
        m_blend ? glEnable(GL_BLEND) : glDisable(GL_BLEND);
        m_cull ? glEnable(GL_CULL_FACE) : glDisable(GL_CULL_FACE);
        glDepthMask(m_depthMask);
        glDepthFunc(GLenum(m_depthFunc));
        glBlendFuncSeparate(GLenum(m_srcRGB), GLenum(m_dstRGB), GLenum(m_srcAlpha), GLenum(m_dstAlpha));
        glBlendEquationSeparate(GLenum(m_equationRGB), GLenum(m_equationAlpha));
        glDepthRange(m_depthRange[0], m_depthRange[1]);
    }

private:
    GLboolean m_blend = GL_FALSE;
    GLboolean m_cull = GL_FALSE;
    GLboolean m_depthMask = GL_TRUE;
    GLint m_depthFunc = GL_LESS;
    GLint m_srcRGB = GL_ONE;
    GLint m_dstRGB = GL_ZERO;
    GLint m_srcAlpha = GL_ONE;
    GLint m_dstAlpha = GL_ZERO;
    GLint m_equationRGB = GL_FUNC_ADD;
    GLint m_equationAlpha = GL_FUNC_ADD;
    GLfloat m_depthRange[2] = {0.0f, 1.0f};
};

// The project the set belongs to: the attached project for an attached set, else the bound one.
const IAnnotatedProject* MeshSetOwner(ManagerServices* core, bool attached)
{
    if (!core)
        return nullptr;
    return attached ? static_cast<const IAnnotatedProject*>(AnnotatedAttached(core)) : AnnotatedBound(core);
}

} // namespace

MeshSet::~MeshSet()
{
    // Deleting a GL buffer needs a current context; without one the call is left out.
    if (m_strokeBuffer != 0 && glfwGetCurrentContext())
        glDeleteBuffers(1, &m_strokeBuffer);
}

glm::mat4 MeshSet::OwningRoomTransform() const
{
    const IAnnotatedProject* project = MeshSetOwner(m_core, m_attached);
    const ITransformation* transformation = project ? project->GetTransformation() : nullptr;
    // Without a project or a transformation the set stands at the identity.
    return transformation ? transformation->GetTransform() : glm::mat4(1.0f);
}

glm::mat4 MeshSet::GetWorldTransform() const
{
    // Read from right to left: a point goes through the project matrix, then the set's offset,
    // then the room placement.
    return OwningRoomTransform() * m_offsetTransform * m_projectMatrix;
}

std::shared_ptr<SurfaceMesh> MeshSet::GetSelectedMesh() const
{
    // With several meshes selected the first in the list wins, and the sort in Update can change
    // which one that is.
    for (const auto& mesh : m_meshes)
        if (mesh->IsSelected())
            return mesh;
    return nullptr;
}

MeshManager* MeshSet::OwningManager() const
{
    const IAnnotatedProject* project = MeshSetOwner(m_core, m_attached);
    return project ? project->GetMeshManager() : nullptr;
}

void MeshSet::AddMesh(std::shared_ptr<SurfaceMesh> mesh)
{
    if (!mesh)
        return;
    if (MeshManager* manager = OwningManager())
    {
        mesh->SetColor(manager->GetMeshColor(mesh));
        // The stored tags first: the opacity follows them. Meshes of a manager without a store keep the tags
        // they were made with.
        if (manager->GetInjectedDB())
            mesh->SetStoredTagNames(manager->GetStoredMeshTags(mesh));
        mesh->SetOpacity(manager->GetMeshOpacity(mesh));
    }
    // Only the append needs the lock. Colour, tags and opacity are set before it, so the mesh is
    // complete when it becomes visible in the list.
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    m_meshes.push_back(std::move(mesh));
}

void MeshSet::RemoveMesh(const std::string& name)
{
    if (name.empty())
        return;
    const auto found = std::find_if(m_meshes.begin(), m_meshes.end(),
                                    [&](const std::shared_ptr<SurfaceMesh>& mesh) { return mesh->GetName() == name; });
    if (found == m_meshes.end())
        return;
    // Resets the shared transform to the identity, the same value Update assumes for a mesh the
    // room has no entry for.
    if (MultiplayerClient* client = MeshSetClient(m_core))
        client->UpdateMeshTransforms(name, glm::mat4(1.0f));
    m_meshes.erase(found);
}

void MeshSet::Reload()
{
    // The bound project's manager, whichever project the set belongs to.
    IAnnotatedProject* bound = m_core ? AnnotatedBound(m_core) : nullptr;
    MeshManager* manager = bound ? bound->GetMeshManager() : nullptr;
    if (manager)
        manager->AddPendingMeshes(1);
    // Temporary meshes are the last m_temporaryCount entries, which Update keeps out of its sort.
    // With 5 meshes and a count of 2, the last two are dropped and the first three stay.
    while (m_temporaryCount > 0 && !m_meshes.empty())
    {
        m_meshes.back()->SetTemporary(false);
        m_meshes.pop_back();
        --m_temporaryCount;
    }
    m_temporaryCount = 0;
    if (manager)
    {
        manager->AddPendingMeshes(-1);
        manager->ClearNewMeshColors();
    }
}

void MeshSet::SetTransform(const glm::mat4& transform)
{
    // The offset applies at once; the manager call after it is what stores it, so
    // SetOffsetTransform alone is not saved.
    SetOffsetTransform(transform);
    if (MeshManager* manager = OwningManager())
        manager->SaveSetTransform(transform);
}

void MeshSet::SaveMeshTransform(const glm::mat4& transform, const std::string& name)
{
    // Hands the transform to the manager only; the mesh object is not changed here.
    if (MeshManager* manager = OwningManager())
        manager->SaveMeshTransform(name, transform);
}

void MeshSet::ShareAllTransforms()
{
    MultiplayerClient* client = MeshSetClient(m_core);
    if (!client)
        return;
    // Takes no lock, because OnLastPendingMesh calls this with m_pendingMutex held and a
    // std::mutex cannot be locked twice by one thread.
    for (const auto& mesh : m_meshes)
        client->UpdateMeshTransforms(mesh->GetName(), mesh->GetTransform());
}

void MeshSet::SyncTransformsToMultiplayer()
{
    // Shares the loaded meshes now, before the lock is taken. If names are still pending, the flag
    // makes OnLastPendingMesh share everything once more when the last of them is done.
    ShareAllTransforms();
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    if (!m_pendingNames.empty())
        m_shareTransformsWhenLoaded = true;
}

void MeshSet::SetMeshOpacity(const std::string& name, float opacity)
{
    // Records and shares the value without touching the mesh, which takes it over in Update while
    // the room is followed.
    m_opacities[name] = opacity;
    if (MultiplayerClient* client = MeshSetClient(m_core))
        client->UpdateMeshOpacities({name, opacity});
}

void MeshSet::RefreshOpacities()
{
    MeshManager* manager = OwningManager();
    if (!manager)
        return;
    MultiplayerClient* client = MeshSetClient(m_core);
    for (const auto& mesh : m_meshes)
    {
        // Each mesh takes the manager's opacity, but only a difference from the last known value
        // is sent: an entry of 0.5 with a manager value of 0.5 causes no message. Like
        // ShareAllTransforms, this must not lock m_pendingMutex.
        const float opacity = manager->GetMeshOpacity(mesh);
        mesh->SetOpacity(opacity);
        const auto entry = m_opacities.find(mesh->GetName());
        if (entry != m_opacities.end() && entry->second == opacity)
            continue;
        m_opacities[mesh->GetName()] = opacity;
        if (client)
            client->UpdateMeshOpacities({mesh->GetName(), opacity});
    }
}

glm::vec3 MeshSet::ReviewColor(const std::string& name)
{
    // FNV-1a over the bytes of the name, so a name gets the same colour in every run and on every
    // machine, which std::hash does not promise.
    uint64_t hash = 14695981039346656037ull;
    for (const char c : name)
    {
        // The step through uint8_t matters where char is signed: byte 0xE9 would otherwise widen
        // to a negative number and flip all the upper bits of the hash.
        hash ^= uint64_t(uint8_t(c));
        hash *= 1099511628211ull;
    }
    return GetVec3Color(static_cast<int>(static_cast<uint32_t>(hash))) / 255.0f;
}

void MeshSet::SetReviewMode(bool on)
{
    if (!m_core)
    {
        // A set of no core (made for a tool's own use) has no tag table to walk.
        m_reviewMode = on;
        return;
    }
    // Without a bound project the mode stays as it was, even when switching off. Switching off
    // also keeps m_reviewTag.
    IAnnotatedProject* bound = AnnotatedBound(m_core);
    if (!bound)
        return;
    m_reviewMode = on;
    MeshManager* manager = bound->GetMeshManager();
    if (!on || !manager)
        return;
    for (const auto& [name, tag] : manager->GetTagTable())
        if (tag && tag->grade == 0 && tag != m_reviewTag)
            m_reviewTag = tag;
}

std::shared_ptr<MeshTag> MeshSet::ReviewTagOf(const SurfaceMesh& mesh)
{
    // The first tag with a name stands for the mesh; unnamed tags are passed over.
    for (const std::shared_ptr<MeshTag>& tag : mesh.GetTags())
        if (tag && !tag->name.empty())
            return tag;
    return nullptr;
}

std::shared_ptr<SurfaceMesh> MeshSet::GetCurrentMesh() const
{
    if (!m_reviewTag)
        return nullptr;
    // The mesh is derived from the tag, not stored: several meshes may carry the tag, and the
    // first in list order is returned.
    for (const std::shared_ptr<SurfaceMesh>& mesh : m_meshes)
        if (mesh && mesh->HasTag(m_reviewTag))
            return mesh;
    return nullptr;
}

void MeshSet::SetCurrentMeshGrade(int grade)
{
    // The grade belongs to the tag, so nothing is graded while no loaded mesh carries the tag
    // under review.
    if (GetCurrentMesh())
        SetReviewGrade(grade);
}

bool MeshSet::NextUnreviewedMesh()
{
    const std::shared_ptr<SurfaceMesh> current = GetCurrentMesh();
    for (const std::shared_ptr<SurfaceMesh>& mesh : m_meshes)
    {
        // The current mesh may carry the tag under review as its second tag; without this test its
        // first tag could be chosen and the review would stay on the same mesh.
        if (!mesh || mesh == current)
            continue;
        const std::shared_ptr<MeshTag> tag = ReviewTagOf(*mesh);
        // Meshes of the tag under review are under review with it.
        if (tag && tag->grade == 0 && tag != m_reviewTag)
        {
            m_reviewTag = tag;
            return true;
        }
    }
    // The tag under review is left unchanged when no other ungraded one is found.
    return false;
}

bool MeshSet::NextReviewTag()
{
    IAnnotatedProject* bound = m_core ? AnnotatedBound(m_core) : nullptr;
    MeshManager* manager = bound ? bound->GetMeshManager() : nullptr;
    if (!manager)
        return false;
    // Walks the manager's tag table, so a tag can be chosen that no loaded mesh carries. The walk
    // starts at the front each time: with A, B and C ungraded, calls go from A to B and back to A,
    // and C is reached once A or B has a grade.
    for (const auto& [name, tag] : manager->GetTagTable())
        if (tag && tag->grade == 0 && tag != m_reviewTag)
        {
            m_reviewTag = tag;
            return true;
        }
    return false;
}

void MeshSet::AddPendingMeshName(const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    // No box is recorded, so Update draws no placeholder unless the name already has one.
    m_pendingNames.push_back(name);
}

void MeshSet::AnnounceWithBox(const std::string& name, const std::pair<glm::vec3, glm::vec3>& box)
{
    // Callers hold m_pendingMutex.
    m_meshBoxes[name] = box;
    // The corners may come in any order: (1, 5, 0) and (3, 2, 4) extend the bounds to a minimum of
    // (1, 2, 0) and a maximum of (3, 5, 4). The bounds only grow here.
    m_boundsMin = glm::min(m_boundsMin, glm::min(box.first, box.second));
    m_boundsMax = glm::max(m_boundsMax, glm::max(box.first, box.second));
    m_pendingNames.push_back(name);
}

void MeshSet::AddPendingMesh(const std::string& name, const std::pair<glm::vec3, glm::vec3>& box)
{
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    AnnounceWithBox(name, box);
}

void MeshSet::AddPendingMeshes(
    const std::vector<std::pair<std::string, std::pair<glm::vec3, glm::vec3>>>& keysAndBoxes)
{
    // One lock covers the whole batch, so a mesh finishing on another thread cannot find the list
    // empty halfway and run OnLastPendingMesh too early.
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    for (const auto& [key, box] : keysAndBoxes)
    {
        // The name is what follows the last colon: "a:b:c" gives "c", and a key without a colon is
        // used whole.
        const size_t colon = key.rfind(':');
        AnnounceWithBox(colon == std::string::npos ? key : key.substr(colon + 1), box);
    }
}

std::vector<std::string> MeshSet::GetMeshNames() const
{
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    std::vector<std::string> names;
    names.reserve(m_meshes.size() + m_pendingNames.size());
    // A null entry yields an empty name, so the loaded part of the result keeps the positions of
    // m_meshes. Pending names follow it.
    for (const auto& mesh : m_meshes)
        names.push_back(mesh ? mesh->GetName() : std::string());
    names.insert(names.end(), m_pendingNames.begin(), m_pendingNames.end());
    return names;
}

std::vector<std::string> MeshSet::GetPendingMeshNames() const
{
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    return m_pendingNames;
}

void MeshSet::FinishPendingMesh(const std::string& name, bool temporary)
{
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    // Removes every entry of this name, so a mesh announced twice is finished by one call. The box
    // stays in m_meshBoxes, where a failed name still finds it for drawing.
    m_pendingNames.erase(std::remove(m_pendingNames.begin(), m_pendingNames.end(), name), m_pendingNames.end());
    // Only a count is kept, so temporary meshes have to sit at the end of m_meshes; Reload and
    // Update rely on that.
    if (temporary)
        ++m_temporaryCount;
    if (m_pendingNames.empty())
        OnLastPendingMesh();
}

void MeshSet::OnLastPendingMesh()
{
    // Runs with m_pendingMutex held by FinishPendingMesh, so nothing called from here may lock it
    // again.
    RefreshOpacities();
    if (m_shareTransformsWhenLoaded)
    {
        ShareAllTransforms();
        m_shareTransformsWhenLoaded = false;
    }
}

void MeshSet::AddFailedMeshName(const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    m_failedNames.push_back(name);
}

std::vector<std::string> MeshSet::GetFailedMeshNames() const
{
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    return m_failedNames;
}

std::map<std::string, std::pair<glm::vec3, glm::vec3>> MeshSet::GetMeshBoxes() const
{
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    return m_meshBoxes;
}

bool MeshSet::HasMeshBox(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    return m_meshBoxes.count(name) != 0;
}

bool MeshSet::CompareDrawOrder(const std::shared_ptr<SurfaceMesh>& a, const std::shared_ptr<SurfaceMesh>& b)
{
    // Exactly 1 counts as opaque, the same test Render uses to switch blending on; 0.99 already
    // sorts with the blended meshes.
    const bool aOpaque = a->GetOpacity() == 1.0f;
    const bool bOpaque = b->GetOpacity() == 1.0f;
    if (aOpaque != bOpaque)
        return aOpaque;
    if (aOpaque)
        return a->GetDistanceToCentre() > b->GetDistanceToCentre();
    // Blended meshes go from far to near, since each one is mixed with what is already drawn
    // behind it.
    return a->GetDistanceToBox() > b->GetDistanceToBox();
}

void MeshSet::SetCutPlane(const glm::vec4& plane, int index)
{
    if (index < 0 || index >= k_meshSetMaxPlanes)
        return;
    // The plane is kept as given, so RefreshCutPlanes can derive the point and direction again
    // after the set has moved.
    m_planes[index] = plane;
    const glm::mat4 toSet = glm::inverse(m_offsetTransform * m_projectMatrix);
    const glm::vec4 direction = toSet * glm::vec4(glm::vec3(plane), 0.0f);
    // Uses the direction before it is normalised, because its length carries the scale. Plane (0,
    // 1, 0, -2) with an identity placement gives the point (0, 2, 0); with a placement scaled by 2
    // the direction is (0, 0.5, 0) and the point (0, 1, 0), which the placement maps back to y =
    // 2.
    m_planePoints[index] = toSet * glm::vec4(0.0f, 0.0f, 0.0f, 1.0f) - plane.w * direction;
    const float length = glm::length(direction);
    // A zero normal becomes a zero direction, whose dot product is 0 in IsCutAway, so such a plane
    // cuts nothing.
    m_planeDirections[index] = length > 0.0f ? direction / length : glm::vec4(0.0f);
}

bool MeshSet::IsCutAway(const glm::vec3& point) const
{
    // One plane with the point behind it is enough. For the plane through (0, 2, 0) facing up, y =
    // 1.9 is cut and y = 2 is kept. The count is checked against the array size as well, as it may
    // be larger.
    for (int i = 0; i < m_cutPlaneCount && i < k_meshSetMaxPlanes; ++i)
        if (glm::dot(point - glm::vec3(m_planePoints[size_t(i)]), glm::vec3(m_planeDirections[size_t(i)])) < 0.0f)
            return true;
    return false;
}

std::pair<float, std::shared_ptr<SurfaceMesh>> MeshSet::Raycast(const glm::vec3& origin,
                                                                const glm::vec3& direction) const
{
    // The distance is counted in lengths of the direction passed in: with direction (0, 0, 2), a
    // result of 1.5 lies 3 units away. Without a hit the answer is k_noHit and a null mesh.
    float best = SurfaceMesh::k_noHit;
    std::shared_ptr<SurfaceMesh> hit;
    const glm::mat4 fromProject = glm::inverse(m_projectMatrix);
    for (const auto& mesh : m_meshes)
    {
        if (!mesh || mesh->GetOpacity() == 0.0f || !mesh->IsVisible())
            continue;
        if (m_reviewMode && !mesh->HasTag(m_reviewTag))
            continue;
        // The ray parameter is the same in every space: the ray is moved affinely.
        const glm::mat4 toMesh = glm::inverse(GetMeshWorldTransform(*mesh));
        const glm::vec3 o(toMesh * glm::vec4(origin, 1.0f));
        const glm::vec3 d(toMesh * glm::vec4(direction, 0.0f));
        const float t = mesh->RaycastDistance(o, d);
        // Besides farther hits this drops a result of k_noHit, and at equal distance the mesh
        // found first stays.
        if (t >= best)
            continue;
        // Brings the hit into the space in which SetCutPlane stores its planes: through the
        // project matrix and the mesh's own transform, then back out of the project matrix.
        const glm::vec3 inSet(fromProject * mesh->GetTransform() * m_projectMatrix * glm::vec4(o + t * d, 1.0f));
        if (IsCutAway(inSet))
            continue;
        best = t;
        hit = mesh;
    }
    return {best, hit};
}

void MeshSet::ClipToROI()
{
    // Everything is shown first, so meshes hidden by an earlier box come back, also when no box is
    // shown any more and the method returns below.
    for (const auto& mesh : m_meshes)
        if (mesh)
            mesh->SetVisible(true);
    const IAnnotatedProject* project = MeshSetOwner(m_core, m_attached);
    glm::vec3 roiMin, roiMax;
    if (!project || !project->GetShownRoiBox(roiMin, roiMax))
        return;
    const glm::mat4 toSet = glm::inverse(m_offsetTransform * m_projectMatrix);
    const glm::vec3 low(toSet * glm::vec4(roiMin, 1.0f));
    const glm::vec3 high(toSet * glm::vec4(roiMax, 1.0f));
    for (const auto& mesh : m_meshes)
        if (mesh && mesh->IsOutsideBox(low, high))
            mesh->SetVisible(false);
}

void MeshSet::RefreshCutPlanes()
{
    // Walks a copy, because SetCutPlane writes to m_planes while the loop runs.
    for (const auto& [index, plane] : std::map<int, glm::vec4>(m_planes))
        if (index < m_cutPlaneCount)
            SetCutPlane(plane, index);
}

void MeshSet::Update(IGeometryRenderer* front, const glm::vec3& pointInProject, float seconds)
{
    ++m_updateCount;
    m_worldTransform = OwningRoomTransform() * m_offsetTransform;

    // What the room shares: every mesh's own transform, and (when the room changed) every mesh's opacity.
    StateSync::MeshTransformMap sharedTransforms;
    const StateSync::WorldState* world = m_core ? m_core->GetWorldState() : nullptr;
    if (world)
    {
        world->GetSlots().GetSlot(StateSync::Slot::IndependentMeshTransforms, sharedTransforms);
        if (world->GetChanged())
        {
            // Cleared before the slot is read, so names the room no longer lists do not linger.
            m_opacities.clear();
            world->GetSlots().GetSlot(StateSync::Slot::MeshOpacities, m_opacities);
        }
    }
    const bool followRoom = MeshSetFollowsRoom(m_core);
    for (const auto& mesh : m_meshes)
    {
        mesh->UpdateDistancesAndWorldBounds(pointInProject, GetMeshWorldTransform(*mesh));
        // A mesh the room has no transform for counts as being at the identity, and is moved there
        // while the room is followed.
        const glm::mat4& shared = sharedTransforms.try_emplace(mesh->GetName(), glm::mat4(1.0f)).first->second;
        if (followRoom && shared != mesh->GetTransform())
            mesh->SetTransform(shared);
        if (!m_opacities.empty())
        {
            // A mesh the room's collection lacks is hidden by it.
            const float opacity = m_opacities.try_emplace(mesh->GetName(), 0.0f).first->second;
            if (followRoom && opacity != mesh->GetOpacity())
                mesh->SetOpacity(opacity);
        }
        if (mesh->IsStrokePending())
        {
            // The brush sphere in mesh coordinates; the radius scales with the placement (taken as uniform)
            // and keeps its sign.
            const glm::mat4 toMesh = glm::inverse(GetMeshWorldTransform(*mesh));
            const glm::vec3 centre(toMesh * glm::vec4(glm::vec3(m_strokeSphere), 1.0f));
            // With a placement scaled by 2 the first column of toMesh has length 0.5, so a radius
            // of 0.1 becomes 0.05 in mesh units.
            const float radius = m_strokeSphere.w * glm::length(glm::vec3(toMesh[0]));
            RunStroke(*mesh, glm::vec4(centre, radius), false);
        }
    }
    if (m_reviewMode && m_reviewTag)
        m_reviewTag->reviewTime += seconds;

    if (front)
    {
        // The lock lives in this block only. It has to be released before the one taken for the
        // sort, which is on the same mutex.
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        const glm::mat4 setMatrix = GetSetMatrix();
        const auto drawBoxes = [&](const std::vector<std::string>& names, const glm::ivec4& colour) {
            // Names without a recorded box are passed over.
            for (const std::string& name : names)
                if (const auto box = m_meshBoxes.find(name); box != m_meshBoxes.end())
                    front->DrawWireBox(box->second.first, box->second.second, setMatrix, k_meshSetBoxDash,
                                       k_meshSetBoxLineWidth, colour);
        };
        drawBoxes(m_pendingNames, k_meshSetPendingBoxColour);
        drawBoxes(m_failedNames, k_meshSetFailedBoxColour);
    }

    // The count can exceed the list after meshes were removed; the end of the sorted range would
    // then lie before the beginning, so the meshes are counted anew.
    if (m_temporaryCount > m_meshes.size())
        m_temporaryCount = uint64_t(std::count_if(m_meshes.begin(), m_meshes.end(),
                                                  [](const auto& mesh) { return mesh->IsTemporary(); }));
    // Under the lock: a pending mesh finishing elsewhere walks the list while it refreshes opacities.
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    // With 6 meshes and 2 temporary ones, the first 4 are sorted and the last 2 keep their places
    // for Reload. The stable sort keeps meshes at equal distance in order, so they do not swap
    // from frame to frame.
    const auto sortedEnd = m_meshes.end() - static_cast<std::ptrdiff_t>(m_temporaryCount);
    std::stable_sort(m_meshes.begin(), sortedEnd, CompareDrawOrder);
}

void MeshSet::FetchShaders()
{
    if (m_meshShader)
        return;
    QV::ShaderManager& shaders = QV::ShaderManager::GetInstance();
    m_meshShader = shaders.GetShader("Mesh.fs", "Mesh.vs", "", "SURFACE_MESH");
    m_highlightShader = shaders.GetShader("HighlightedSurface.fs", "HighlightedSurface.vs");
    // glUniform calls act on the program in use, so it is bound first. The values stay with the
    // program, which is why setting them once is enough.
    m_meshShader->Use();
    const QV::Shader& shader = *m_meshShader;
    if (const GLint unit = shader.GetUniform("u_texture").location; unit != -1)
        glUniform1i(unit, 10);
    if (const GLint sun = shader.GetUniform("u_sunDirection").location; sun != -1)
        glUniform3f(sun, 0.7071068f, 0.0f, 0.7071068f);
    if (const GLint sun = shader.GetUniform("u_sunLuminance").location; sun != -1)
        glUniform3f(sun, 0.7f, 0.7f, 0.7f);
    if (const GLint sky = shader.GetUniform("u_skyLuminance").location; sky != -1)
        glUniform3f(sky, 0.3f, 0.3f, 0.3f);
    if (const GLint rim = shader.GetUniformLocation(QV::Shader::u_rimlight); rim != -1)
        glUniform1f(rim, 0.0f);
    // The tints of the brush partitions 1 to 7 (0 is no partition).
    if (const GLint tints = shader.GetUniform("u_partitionColors").location; tints != -1)
    {
        std::vector<glm::vec3> colours;
        // Entry 0 is sent too, so that the array index equals the partition number.
        for (int partition = 0; partition < 8; ++partition)
            colours.push_back(glm::vec3(GetiVec3Color(partition)) / 255.0f);
        glUniform3fv(tints, GLsizei(colours.size()), glm::value_ptr(colours[0]));
    }
}

void MeshSet::RunStroke(SurfaceMesh& mesh, const glm::vec4& sphere, bool reset)
{
    if (!m_strokeShader)
    {
        // Without compute programs (a 3.3 context) the shader manager reports it once and hands out an invalid
        // program, with which the pass leaves the marks alone.
        m_strokeShader = QV::ShaderManager::GetInstance().GetShaderWithDefines("EditMesh.cs");
    }
    // The buffer is created once, at the first stroke with a valid program, and shared by all
    // meshes of the set; the destructor deletes it.
    if (m_strokeBuffer == 0 && m_strokeShader->IsValid())
        glGenBuffers(1, &m_strokeBuffer);
    mesh.RunEditPass(*m_strokeShader, sphere, m_strokeBuffer, reset);
}

void MeshSet::ResetBrushMarks(const std::shared_ptr<SurfaceMesh>& mesh)
{
    if (mesh)
        RunStroke(*mesh, m_strokeSphere, true);
}

void MeshSet::RenderHighlights(QV::Camera* camera)
{
    if (!camera)
        return;
    m_viewProjection = *camera->GetProjectionMatrix() * *camera->GetViewProjectionMatrix();
    bool any = false;
    for (const auto& mesh : m_meshes)
        any = any || mesh->IsSelected();
    // Returns before any shader is fetched or GL state is read when nothing is selected.
    if (!any)
        return;
    FetchShaders();
    const Frustum frustum(m_viewProjection);
    MeshSetGLStateGuard state;
    glDisable(GL_CULL_FACE);
    glDepthMask(GL_TRUE);
    // With the test always passing, the highlight also shows through surfaces in front of the
    // mesh.
    glDepthFunc(GL_ALWAYS);
    const QV::Shader& shader = *m_highlightShader;
    shader.Use();
    ProgramUniforms::Set(shader, "u_instanced", 0.0f);
    const GLint colour = shader.GetUniform("u_highlightColor").location;
    for (const auto& mesh : m_meshes)
    {
        if (!mesh->IsSelected() || !MeshSetBoxInFrustum(frustum, *mesh))
            continue;
        const glm::mat4 world = GetMeshWorldTransform(*mesh);
        SetMeshSetMatrix(shader.GetUniformLocation(QV::Shader::u_WVP), m_viewProjection * world);
        // The room's highlight program places vertices by these two instead.
        SetMeshSetMatrix(shader.GetUniformLocation(QV::Shader::u_W), world);
        SetMeshSetMatrix(shader.GetUniformLocation(QV::Shader::u_VP), m_viewProjection);
        if (colour != -1)
            glUniform4fv(colour, 1, glm::value_ptr(k_meshSetHighlightColour));
        ProgramUniforms::Set(shader, "u_mode", 1.0f);
        mesh->Draw(shader);
        // A mesh its manager shows at opacity 0 keeps only the outline drawn above.
        MeshManager* manager = OwningManager();
        if ((manager ? manager->GetMeshOpacity(mesh) : mesh->GetOpacity()) > 0.0f)
        {
            // Maps every depth to 1, so this second draw leaves the far value over the mesh's
            // silhouette, and surfaces drawn there later with a less-than test can cover it. The
            // usual range is put back for the next mesh's outline.
            glDepthRange(1.0, 1.0);
            ProgramUniforms::Set(shader, "u_mode", 0.0f);
            mesh->Draw(shader);
            glDepthRange(0.0, 1.0);
        }
    }
}

void MeshSet::Render(QV::Camera* camera)
{
    if (!camera || m_meshes.empty())
        return;
    m_viewProjection = *camera->GetProjectionMatrix() * *camera->GetViewProjectionMatrix();
    FetchShaders();
    const QV::Shader& shader = *m_meshShader;
    if (!shader.IsValid())
        return;
    MeshSetGLStateGuard state;
    // The matrix is used as camera to world: applied to the origin it yields its translation, the
    // eye position.
    const glm::vec3 eye = glm::vec3(*camera->GetViewMatrix() * glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
    // Starts without blending because the sorted list begins with the opaque meshes.
    glDisable(GL_BLEND);
    if (ConfigManager::GetBoolVariable("renderMeshBackFaces"))
        glDisable(GL_CULL_FACE);
    else
        glEnable(GL_CULL_FACE);
    glDepthMask(GL_TRUE);
    shader.Use();
    SetMeshSetMatrix(shader.GetUniform("u_meshSetTransform").location, GetWorldTransform());
    float scale = 1.0f;
    if (m_core)
    {
        const IAnnotatedProject* project = m_attached ? static_cast<const IAnnotatedProject*>(AnnotatedAttached(m_core))
                                                : AnnotatedBound(m_core);
        if (project && project->GetTransformation())
            scale = project->GetTransformation()->GetScale();
    }
    float cutOffset = ConfigManager::GetFloatVariable("surfaceCutOffset");
    // While the room is followed its shared distance replaces the local setting, so all
    // participants see the same cut.
    if (MeshSetFollowsRoom(m_core) && m_core->GetWorldState())
        cutOffset = m_core->GetWorldState()->Get(StateSync::Global::MeshCutDistance);
    // The offset follows the project's scale: 0.01 at scale 3 becomes 0.03.
    ProgramUniforms::Set(shader, "u_cutOffset", cutOffset * scale);
    if (const GLint location = shader.GetUniform("u_planeDirections").location; location != -1)
        glUniform4fv(location, k_meshSetMaxPlanes, glm::value_ptr(m_planeDirections[0]));
    if (const GLint location = shader.GetUniform("u_planePoints").location; location != -1)
        glUniform4fv(location, k_meshSetMaxPlanes, glm::value_ptr(m_planePoints[0]));
    if (const GLint location = shader.GetUniform("u_planeCount").location; location != -1)
        glUniform1i(location, std::clamp(m_cutPlaneCount, 0, k_meshSetMaxPlanes));
    if (const GLint location = shader.GetUniformLocation(QV::Shader::u_eyePosition); location != -1)
        glUniform3fv(location, 1, glm::value_ptr(eye));
    ProgramUniforms::Set(shader, "u_texLuminanceOff", ConfigManager::GetBoolVariable("meshTexLuminanceOn") ? 0.0f : 1.0f);
    ProgramUniforms::Set(shader, "u_specularOff", ConfigManager::GetBoolVariable("shinySurfaces") ? 0.0f : 1.0f);
    // Mesh colours count to 255; review colours to 1.
    const GLint colourScale = shader.GetUniform("u_colorScale").location;
    if (colourScale != -1)
        glUniform1f(colourScale, m_reviewMode ? 1.0f : 1.0f / 255.0f);
    const bool labelColours = ConfigManager::GetBoolVariable("colorMeshesByLabel");

    const Frustum frustum(m_viewProjection);
    const GLint wvp = shader.GetUniformLocation(QV::Shader::u_WVP);
    const GLint w = shader.GetUniformLocation(QV::Shader::u_W);
    const GLint colour = shader.GetUniformLocation(QV::Shader::u_color);
    const size_t count = m_meshes.size();
    for (size_t i = 0; i < count; ++i)
    {
        // Holding a copy of the pointer keeps the mesh alive until its draw is done.
        const std::shared_ptr<SurfaceMesh> mesh = m_meshes[i];
        if (!MeshSetBoxInFrustum(frustum, *mesh))
            continue;
        // Review mode shows the meshes of the tag under review, hidden ones included, in review colours.
        glm::vec4 meshColour(mesh->GetColor(), mesh->GetOpacity());
        if (m_reviewMode)
        {
            if (!mesh->HasTag(m_reviewTag))
                continue;
            meshColour = labelColours ? k_meshSetLabelReviewColour
                                      : glm::vec4(ReviewColor(mesh->GetName()), mesh->GetOpacity());
        }
        else if (!mesh->IsVisible())
            continue;
        const glm::mat4 world = GetMeshWorldTransform(*mesh);
        SetMeshSetMatrix(wvp, m_viewProjection * world);
        SetMeshSetMatrix(w, world);
        if (colour != -1)
            glUniform4fv(colour, 1, glm::value_ptr(meshColour));
        ProgramUniforms::Set(shader, "u_hasColor", mesh->HasColor() ? 1.0f : 0.0f);
        ProgramUniforms::Set(shader, "u_hasTexture", mesh->IsTextured() ? 1.0f : 0.0f);
        if (mesh->GetOpacity() != 1.0f)
        {
            // The sort puts every blended mesh after the opaque ones: blending stays on from here.
            glEnable(GL_BLEND);
            glBlendEquation(GL_FUNC_ADD);
            // With opacity 0.25 a pixel becomes a quarter of the mesh colour and three quarters of
            // what was there before.
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            // Blended meshes are tested against the depth already written but write none, so they
            // do not hide one another.
            glDepthMask(GL_FALSE);
        }
        mesh->Draw(shader);
    }
}

void MeshSet::Draw(QV::Camera* camera)
{
    // Counts calls, including those in which Render returns without drawing.
    ++m_drawCount;
    Render(camera);
}
