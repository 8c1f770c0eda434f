/*
 * Lets a hand-held controller move, turn and scale the bound project, the attached project, their
 * mesh sets or a picked mesh, and place landmark pairs for registration. A press chooses the
 * target and stores its transform as the base, then records the hand's start pose. Update then
 * derives a result from base, start pose and current pose and writes it to the target. The bases,
 * grabbed flags and landmark pairs are static, so the tools of both hands share them, while target
 * and start pose belong to one hand. When the base changes, the start poses that relate to it must
 * be renewed.
 */
#include "Toolchain/Components/TransformationTool/TransformationTool.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include <glm/gtc/matrix_transform.hpp>

#include "Toolchain/ToolServices.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Meshes/MeshManager/MeshManager.h"
#include "Meshes/MeshSet/MeshSet.h"
#include "Meshes/MeshSet/SurfaceMesh.h"
#include "Tables/MultivariateData/PDBManager.h"
#include "SceneObjects/GeometryRenderer/IGeometryRenderer.h"
#include "SceneObjects/GeometryRenderer/UserGeometrySync.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Media/Narration/NarrationPlayer.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Multiplayer/StateSync/WorldStateView.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/GUI/GUILoader.h"
#include "Render/Scene/QVCollisionMesh.h"
#include "Render/TextEngine/LabelTextureFactory.h"
#include "Render/TextEngine/TextEngine.h"
#include "Render/Texture/QVTextureManager.h"
#include "Framework/VRWorldTransform.h"
#include "Toolchain/Components/CrossMarker.h"
#include "Toolchain/Components/DefaultToolDevices.h"
#include "Toolchain/Components/DefaultToolObjectMover.h"
#include "Toolchain/Components/DefaultToolScene.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "SceneObjects/Notices/IToolNotices.h"
#include "Toolchain/Tool.h"
#include "Toolchain/Toolchain.h"

namespace
{
using Button = QV::VR::IController::Button;
using TransformationMath::GrabScaleFactor;
using TransformationMath::IsFinite;
using TransformationMath::ScaleAbout;

constexpr int32_t k_pressedBit = 2;
constexpr float k_pointerTip = 0.07f;
constexpr float k_hapticMove = 0.5f;
constexpr int32_t k_narrationPlaying = 2;
const glm::ivec4 k_grabbedBoxColour(222, 180, 87, 255);
const glm::ivec4 k_idleBoxColour(76, 157, 189, 100);
const glm::ivec4 k_firstPointColour(255, 0, 0, 255);
const glm::ivec4 k_secondPointColour(0, 0, 255, 255);

// A missing controller or a button list that is too short counts as not pressed, so callers can
// pass the other hand without checking it.
bool Pressed(const QV::VR::IControllerPtr& controller, Button button)
{
    if (!controller)
        return false;
    const std::vector<int32_t>& words = controller->GetButtons();
    return size_t(button) < words.size() && (words[size_t(button)] & k_pressedBit) != 0;
}

// Accepts null, so the attached project can be asked about without checking that there is one.
bool Surfaces(const VoxelProject* project) { return project && project->GetMoveMeshOnly(); }

std::shared_ptr<SurfaceMesh> SelectedMesh(const VoxelProject* project)
{
    const MeshManager* meshes = project ? project->GetMeshManager() : nullptr;
    return meshes ? meshes->GetSelectedMesh() : nullptr;
}

bool Selected(const VoxelProject* project) { return SelectedMesh(project) != nullptr; }

// The mesh the tool moves of a project with a selected mesh: the set's picked one, else the manager's choice.
std::shared_ptr<SurfaceMesh> PickedMesh(const VoxelProject& project)
{
    if (const std::shared_ptr<MeshSet> set = project.GetMeshSetPtr())
        if (std::shared_ptr<SurfaceMesh> mesh = set->GetSelectedMesh())
            return mesh;
    return SelectedMesh(&project);
}

// A project without a mesh set counts as having an identity set transform, so it can still serve
// as a factor in a base.
glm::mat4 SetTransformOf(const VoxelProject& project)
{
    const std::shared_ptr<MeshSet> set = project.GetMeshSetPtr();
    return set ? set->GetTransform() : glm::mat4(1.0f);
}

glm::mat4 UserTransformOf(const VoxelProject& project)
{
    const ITransformation* t = project.GetTransformation();
    return t ? t->GetUserControlledTransform() : glm::mat4(1.0f);
}

bool NarrationPlays(const ToolServices* core)
{
    const NarrationPlayer* player = core ? core->GetNarrationPlayer() : nullptr;
    return player && player->GetState() == k_narrationPlaying;
}

// Point applies the translation (w = 1); Vector leaves it out (w = 0) and suits differences such
// as the line between the hands.
glm::vec3 Point(const glm::mat4& m, const glm::vec3& p) { return glm::vec3(m * glm::vec4(p, 1.0f)); }
glm::vec3 Vector(const glm::mat4& m, const glm::vec3& v) { return glm::vec3(m * glm::vec4(v, 0.0f)); }

// The controller's tracked position as the pointer tip takes it (its pose's own translation included).
glm::vec3 TrackedPosition(const QV::VR::IControllerPtr& controller)
{
    return controller->GetPosition() + glm::vec3(controller->GetTransform()[3]);
}

// The frame the mesh set is placed in: the project's room transform without the volume's correction scale
// (the set's own project matrix carries meshes into the volume's proportions). Surfaces are held, turned and
// registered in it, so that what the hand does is what the meshes do on screen.
glm::vec3 MeshFrameFromWorld(const ITransformation& t, const glm::vec3& world)
{
    return glm::vec3(glm::inverse(t.GetTransform()) * glm::vec4(world, 1.0f));
}

glm::vec3 MeshFrameToWorld(const ITransformation& t, const glm::vec3& p)
{
    return glm::vec3(t.GetTransform() * glm::vec4(p, 1.0f));
}

// The turn of that frame (its transform's columns, unscaled).
glm::mat4 MeshFrameRotation(const ITransformation& t)
{
    glm::mat4 m = t.GetTransform();
    // Dividing the columns by their lengths removes the scale. A zero column stays zero instead of
    // becoming NaN.
    for (int c = 0; c < 3; ++c)
    {
        const float length = glm::length(glm::vec3(m[c]));
        m[c] = length > 0.0f ? m[c] / length : glm::vec4(0.0f);
    }
    m[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
    return m;
}

glm::mat4 Orientation(const QV::VR::IControllerPtr& controller)
{
    // Clearing the translation leaves the turn alone; the position is added separately from
    // TrackedPosition.
    glm::mat4 m = controller->GetTransform();
    m[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
    return m;
}
} // namespace

// The last entry is the pair being filled in, so the list starts with one empty entry and its size
// is one more than the number of finished pairs.
std::vector<TransformationTool::PointPair> TransformationTool::s_pointPairs(1);
bool TransformationTool::s_awaitingSecondPoint = false;
// A base is the target's transform at the moment of the grab. Results are computed from it afresh,
// and its inverse takes hand points into the target's own space. SetBase writes both together.
glm::mat4 TransformationTool::s_boundBase(1.0f);
glm::mat4 TransformationTool::s_boundBaseInverse(1.0f);
glm::mat4 TransformationTool::s_attachedBase(1.0f);
glm::mat4 TransformationTool::s_attachedBaseInverse(1.0f);
// These tell which project is held on its own. While neither is set, an attached project moves
// along with the bound one in WriteResults.
bool TransformationTool::s_boundGrabbed = false;
bool TransformationTool::s_attachedGrabbed = false;
bool TransformationTool::s_projectLock = false;
bool TransformationTool::s_surfacesOnly = false;
std::array<bool, 2> TransformationTool::s_menuRefresh{false, false};
// Index 0 is in the space of the bound base, index 1 in that of the attached base.
std::array<glm::vec3, 2> TransformationTool::s_startHandVector{glm::vec3(0.0f), glm::vec3(0.0f)};
std::array<glm::vec3, 2> TransformationTool::s_startMidpoint{glm::vec3(0.0f), glm::vec3(0.0f)};
std::array<bool, 2> TransformationTool::s_leavePointSetRequest{false, false};
std::array<bool, 2> TransformationTool::s_resetPointSetRadio{false, false};

// The shared state is reset here, so creating the tool for one hand also drops landmarks and
// grabbed flags that the other hand's tool has set.
TransformationTool::TransformationTool(Tool* owner) : ToolComponent(owner)
{
    s_awaitingSecondPoint = false;
    s_boundGrabbed = false;
    s_attachedGrabbed = false;
    s_projectLock = false;
    s_surfacesOnly = false;
    s_menuRefresh = {false, false};
    s_pointPairs.assign(1, PointPair{});
}

TransformationTool::~TransformationTool() = default;

ToolServices* TransformationTool::GetCore() const { return GetOwner() ? GetOwner()->GetCore() : nullptr; }

VoxelProject* TransformationTool::Bound() const
{
    const ToolServices* core = GetCore();
    return core ? BaseProject::ToVoxelProject(core->GetProject()) : nullptr;
}

VoxelProject* TransformationTool::Attached() const
{
    const ToolServices* core = GetCore();
    // An attached project is reported only together with a bound one. Code that has found an
    // attached project may therefore use the bound one without another check.
    return core && Bound() ? core->GetAttachedProject() : nullptr;
}

QV::VR::IControllerPtr TransformationTool::GetController() const
{
    return GetOwner() ? GetOwner()->GetController() : nullptr;
}

QV::VR::IControllerPtr TransformationTool::OtherController() const
{
    const DefaultToolDevices* devices = GetDevices();
    if (!devices)
        return nullptr;
    const QV::VR::IControllerPtr mine = GetController();
    const QV::VR::IControllerPtr first = devices->GetHandController0();
    const QV::VR::IControllerPtr second = devices->GetHandController1();
    // A controller that is neither hand gets the first one as its other; the result is null if
    // that hand has no controller.
    return first == mine ? second : first;
}

TransformationTool* TransformationTool::OtherHandTool(const QV::VR::IControllerPtr& other) const
{
    const std::shared_ptr<Toolchain> chain = GetOwner() ? GetOwner()->GetOwner() : nullptr;
    if (!chain || !other)
        return nullptr;
    const std::shared_ptr<Tool> tool = chain->GetActiveTool(other);
    TransformationTool* logic = tool ? tool->GetComponent<TransformationTool>() : nullptr;
    // Returning null for this very tool keeps it from pairing with itself as a two-hand grab. A
    // hand whose active tool has no such component gives null as well.
    return logic == this ? nullptr : logic;
}

void TransformationTool::SetBase(bool attached, const glm::mat4& base)
{
    // The inverse is computed here once per base, because both hands use it in each frame of a
    // two-hand grab. A singular base gets the identity as its inverse, which keeps NaN out of the
    // hand points.
    glm::mat4 inverse = glm::inverse(base);
    if (!IsFinite(inverse))
        inverse = glm::mat4(1.0f);
    (attached ? s_attachedBase : s_boundBase) = base;
    (attached ? s_attachedBaseInverse : s_boundBaseInverse) = inverse;
}

// [SECTION] Set-up and radial actions

void TransformationTool::LoadParameters(const pugi::xml_node&)
{
    // The icons are loaded before the radial menu is looked up, because SetRightButton picks from
    // them again later. The XML node is not used.
    QV::TextureManager& textures = QV::TextureManager::GetInstance();
    m_resetIcon = textures.GetTexture("Transformation_ResetMesh.pvr", true);
    m_pointerIcon = textures.GetTexture("Transformation_LaserPointer.pvr", true);
    m_surfacesOnlyIcons[0] = textures.GetTexture("Transformation_SurfaceOnly_ON.pvr", true);
    m_surfacesOnlyIcons[1] = textures.GetTexture("Transformation_SurfaceOnly_OFF.pvr", true);
    m_rotateIcon = textures.GetTexture("RotateData.pvr", true);
    RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenu() : nullptr;
    if (!radial)
        return;
    radial->SetButtonIcon(RadialLeft, m_resetIcon);
    // The callbacks capture this component by raw pointer, so the menu must not call them after it
    // is destroyed.
    radial->SetButtonCallback(RadialLeft, RadialActivate, [this] { ResetSurfaces(); });
    radial->SetButtonLabel(RadialLeft, "Reset Surfaces");
    radial->SetButtonIcon(RadialRight, m_surfacesOnlyIcons[0]);
    radial->SetButtonCallback(RadialRight, RadialActivate, [this] { ToggleSurfacesOnly(); });
    radial->SetButtonLabel(RadialRight, "Transform Surfaces Only");
    radial->SetButtonIcon(RadialDown, m_pointerIcon);
    radial->SetButtonCallback(RadialDown, RadialActivate, [this] { TogglePointer(); });
    SetDownLabel();
    radial->SetButtonIcon(RadialUp, m_rotateIcon);
    radial->SetButtonCallback(RadialUp, RadialActivate, [this] { ToggleRotateData(); });
    radial->SetButtonLabel(RadialUp, "Rotate Data");
}

void TransformationTool::SetDownLabel()
{
    if (RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenu() : nullptr)
        radial->SetButtonLabel(RadialDown, m_pointerOn ? "Turn Off Pointer" : "Turn On Pointer");
}

void TransformationTool::SetRightButton(int32_t iconIndex, const std::string& label)
{
    if (RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenu() : nullptr)
    {
        // The index is clamped to the two loaded icons: 0 goes with the offer to move surfaces
        // only, 1 with the offer to move everything again.
        radial->SetButtonIcon(RadialRight, m_surfacesOnlyIcons[size_t(std::clamp(iconIndex, 0, 1))]);
        radial->SetButtonLabel(RadialRight, label);
    }
}

void TransformationTool::TogglePointer()
{
    m_pointerOn = !m_pointerOn;
    SetDownLabel();
}

void TransformationTool::ToggleRotateData()
{
    VoxelProject* bound = Bound();
    if (!bound)
        return;
    MultiplayerClient* client = GetCore()->GetMultiplayerClient();
    // Outside an active session there is no shared state to ask, so the local flag is flipped
    // directly.
    if (!client || !client->IsActiveState())
    {
        bound->SetRotateZ(!bound->GetRotateZ());
        return;
    }
    // In a room the shared spin state decides; only a recording changes the local flag at once.
    client->UpdateSpinData(!bound->GetRotateZ());
    if (client->GetState() == MultiplayerClient::Recording)
        bound->SetRotateZ(!bound->GetRotateZ());
}

void TransformationTool::ResetSurfaces()
{
    VoxelProject* bound = Bound();
    if (!bound)
        return;
    MultiplayerClient* client = GetCore()->GetMultiplayerClient();
    // The attached entry may be null; the loop skips it just like a project without a mesh set.
    for (VoxelProject* project : {bound, Attached()})
    {
        const std::shared_ptr<MeshSet> set = project ? project->GetMeshSetPtr() : nullptr;
        if (!set)
            continue;
        // Set and mesh transforms are multiplied together, so both go back to the identity;
        // resetting one would leave the other's movement visible.
        set->SetTransform(glm::mat4(1.0f));
        set->RefreshCutPlanes();
        set->SetTransformDirty(true);
        for (const std::shared_ptr<SurfaceMesh>& mesh : set->GetMeshList())
        {
            mesh->SetTransform(glm::mat4(1.0f));
            // Each mesh is saved and sent under its name, so stored transforms and other
            // participants follow the reset.
            set->SaveMeshTransform(mesh->GetTransform(), mesh->GetName());
            if (client)
                client->UpdateMeshTransforms(mesh->GetName(), mesh->GetTransform());
        }
    }
}

void TransformationTool::ToggleSurfacesOnly()
{
    VoxelProject* bound = Bound();
    if (!bound)
        return;
    const std::shared_ptr<MeshSet> set = bound->GetMeshSetPtr();
    const bool hasMeshes = set && set->HasMeshes();
    const PDBManager* structures = bound->GetPDBManager();
    // The mode can be switched on only if there are meshes or structures to move, but it can
    // always be switched off.
    const bool flag = (hasMeshes || (structures && structures->HasPDBs())) && !bound->GetMoveMeshOnly();
    bound->SetMoveMeshOnly(flag);
    if (hasMeshes)
    {
        if (VoxelProject* attached = Attached())
        {
            const std::shared_ptr<MeshSet> attachedSet = attached->GetMeshSetPtr();
            // The attached project flips its own flag and takes its own meshes into account,
            // independent of the value chosen for the bound project.
            attached->SetMoveMeshOnly((attachedSet && attachedSet->HasMeshes()) && !attached->GetMoveMeshOnly());
        }
        const std::string label = flag ? "Transform All Objects" : "Transform Surfaces Only";
        if (TransformationTool* other = OtherHandTool(OtherController()))
        {
            // Both hands let go, because their bases and start poses were taken for the other kind
            // of target and in another frame. A hand that keeps its button down has to press
            // again.
            other->m_grab.target = TargetNone;
            other->SetRightButton(flag ? 1 : 0, label);
        }
        m_grab.target = TargetNone;
        SetRightButton(flag ? 1 : 0, label);
        s_surfacesOnly = flag;
        s_menuRefresh = {true, true};
    }
    else if (!flag)
    {
        const std::shared_ptr<Toolchain> chain = GetOwner()->GetOwner();
        if (IToolNotices* notices = chain ? chain->GetNotices() : nullptr)
            notices->ShowMessage("Project doesn't contain Meshes", 1000, false);
    }
}

void TransformationTool::OnWristSelection(const std::string& value)
{
    // Ends a running grab through the normal release path before the selection takes effect, so
    // that the other hand is rebased as well.
    if (const QV::VR::IControllerPtr controller = GetController())
        OnUnpress(controller, OtherController(), Button::Trigger);
    // The posted values are "0" and "1"; anything else (not a number) leaves the button as it is.
    int parsed = 0;
    if (std::sscanf(value.c_str(), "%d", &parsed) == 1 && parsed < 2)
        SetRightButton(0, "Transform Surfaces Only");
}

// [SECTION] Frames

glm::vec3 TransformationTool::PositionInFrame(const VoxelProject& project, const glm::vec3& world) const
{
    // Grabs on surfaces and on volumes are measured in different frames. Start pose, current pose
    // and held centre must all come from the same one, so the choice is made here in one place.
    // Without a transformation the world position is used as it is.
    const ITransformation* t = project.GetTransformation();
    if (!t)
        return world;
    return Surfaces(&project) ? MeshFrameFromWorld(*t, world) : t->TransformPositionToIntermediateSpace(world);
}

glm::mat4 TransformationTool::PoseInFrame(const VoxelProject& project, const QV::VR::IControllerPtr& controller) const
{
    const ToolServices* core = GetCore();
    const QV::VRWorldTransform* world = core ? core->GetVRWorldTransform() : nullptr;
    const glm::vec3 position = TrackedPosition(controller);
    // The tracked pose is relative to the user, so the world transform is applied first; a
    // teleported or turned user then still grabs what the hand appears to touch.
    const glm::vec3 roomPosition = world ? world->TransformPoint(position) : position;
    glm::mat4 orientation = (world ? world->GetMatrix() : glm::mat4(1.0f)) * Orientation(controller);
    // The world matrix brings its own translation along. It is removed because the position is
    // already complete and would otherwise be counted twice.
    orientation[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
    const ITransformation* t = project.GetTransformation();
    glm::mat4 rotation(1.0f);
    // For a pure rotation the transpose is the inverse, so this takes the room orientation into
    // the project's frame.
    if (t)
        rotation = glm::transpose(Surfaces(&project) ? MeshFrameRotation(*t) : t->GetIntermediateRotation());
    return glm::translate(glm::mat4(1.0f), PositionInFrame(project, roomPosition)) * rotation * orientation;
}

glm::vec3 TransformationTool::HeldCentre(const VoxelProject& project, const glm::mat4& base) const
{
    // The centre is the point that scaling leaves in place, so the cases here have to match those
    // of the scale in ComputeSingleHandResults: the box centre of a picked mesh, the box centre of
    // a mesh-only project, or else the origin of the base.
    if (Surfaces(&project) && Selected(&project))
    {
        const std::shared_ptr<SurfaceMesh> mesh = PickedMesh(project);
        const std::shared_ptr<MeshSet> set = project.GetMeshSetPtr();
        if (mesh && set)
        {
            const auto [low, high] = mesh->GetBoundingBox();
            // The project matrix carries the mesh into the volume's proportions before the base
            // places it, in the same order as for drawing the set.
            return Point(base * set->GetProjectMatrix(), 0.5f * (low + high));
        }
    }
    if (project.GetIsMeshOnly() && project.GetTransformation())
    {
        const auto [low, high] = project.GetTransformation()->GetBoundingBox();
        return Point(base, 0.5f * (low + high));
    }
    return glm::vec3(base[3]);
}

// Tests in object space, where the box is aligned with the axes. The margin is a room length and
// is divided by the scale: 0.1 at scale 0.5 widens the box by 0.2 object units. With scale 0 the
// margin is ignored. Points on the faces count as outside.
bool TransformationTool::IsInsideProjectBox(const glm::vec3& point, const ITransformation& transformation,
                                            float margin)
{
    const glm::vec3 p = transformation.TransformPositionToObjectSpace(point);
    const float scale = transformation.GetScale();
    const float t = scale != 0.0f ? margin / scale : 0.0f;
    const auto [low, high] = transformation.GetBoundingBox();
    for (int i = 0; i < 3; ++i)
        if (!(low[i] - t < p[i] && p[i] < high[i] + t))
            return false;
    return true;
}

bool TransformationTool::PickMeshUnderPointer(VoxelProject& project, bool attached,
                                              const QV::VR::IControllerPtr& controller)
{
    const std::shared_ptr<MeshSet> set = project.GetMeshSetPtr();
    if (!set || !controller)
        return false;
    const glm::vec3 tip = GetPointerTip(controller);
    // The first hit in list order wins, even if a later mesh is closer to the tip.
    for (const std::shared_ptr<SurfaceMesh>& mesh : set->GetMeshList())
    {
        const QV::CollisionMesh* collision = mesh ? mesh->GetCollisionMesh() : nullptr;
        if (!collision)
            continue;
        const glm::mat4 inverse = glm::inverse(set->GetMeshWorldTransform(*mesh));
        const glm::vec3 local = Point(inverse, tip);
        // The pick radius is a room distance; the mesh's own space may be scaled.
        const float radius = glm::length(Vector(inverse, glm::vec3(k_pickRadius, 0.0f, 0.0f)));
        float distance = 0.0f;
        int crossings = 0;
        const bool touches = collision->TouchesSphere(local, radius);
        // Covers a tip deep inside a closed mesh, too far from the surface to touch it. A ray in
        // one direction leaves a closed surface an odd number of times from inside and an even
        // number from outside: 1 or 3 crossings mean enclosed, 2 mean not.
        const bool encloses = !touches && collision->RaycastFace(local, glm::vec3(1.0f, 0.0f, 0.0f), distance,
                                                                 crossings) && crossings % 2 == 1;
        if (!touches && !encloses)
            continue;
        // The hit mesh serves as a handle only: the base is the transform of the whole set, so the
        // set moves as one.
        SetBase(attached, set->GetTransform());
        (attached ? s_attachedGrabbed : s_boundGrabbed) = true;
        m_grab.target = attached ? TargetAttached : TargetBound;
        return true;
    }
    return false;
}

// [SECTION] Grab targets

void TransformationTool::ChooseTarget(const QV::VR::IControllerPtr& controller, const QV::VR::IControllerPtr& other,
                                      bool press)
{
    // Decides what this hand holds and stores the matching bases; it runs on press and on release,
    // and both callers have checked that a bound project exists. The choice depends on surface
    // mode, on a selected mesh, on an attached project and on where the pointer is. On a release
    // the bases are taken again for the hand that may still be holding.
    VoxelProject* b = Bound();
    VoxelProject* a = Attached();
    const bool bs = Surfaces(b), bSel = Selected(b);
    const bool as = Surfaces(a), aSel = Selected(a);
    // The three helpers differ in which stored transform becomes the base. WriteResults has to
    // write the result back to the same kind of transform, or the object would jump at the first
    // frame.
    auto takeSet = [this](VoxelProject& project, bool attached, int32_t target)
    {
        SetBase(attached, SetTransformOf(project));
        m_grab.target = target;
    };
    auto takeMesh = [this](VoxelProject& project, bool attached, int32_t target)
    {
        const std::shared_ptr<SurfaceMesh> mesh = PickedMesh(project);
        // A picked mesh is held by set times mesh transform; WriteSelectedMesh later divides the
        // set's part out again.
        SetBase(attached, SetTransformOf(project) * (mesh ? mesh->GetTransform() : glm::mat4(1.0f)));
        m_grab.target = target;
    };
    auto takeUser = [this](VoxelProject& project, bool attached, int32_t target)
    {
        SetBase(attached, UserTransformOf(project));
        m_grab.target = target;
    };

    if (bs && bSel)
    {
        // With an attached project the choice goes on below, where the target may still change to
        // the attached one.
        takeMesh(*b, false, TargetBound);
        if (!a)
            return;
    }
    else if (bs && !a)
    {
        takeSet(*b, false, TargetBound);
        return;
    }
    else if (bs && !aSel && press)
    {
        // Besides the base this sets the bound grabbed flag and the target, which the branches for
        // the attached project below read.
        if (PickMeshUnderPointer(*b, false, controller))
            SetBase(false, SetTransformOf(*b));
    }
    else if (!bs && !a)
    {
        takeUser(*b, false, TargetBound);
        return;
    }
    if (!a)
        return;

    TransformationTool* otherTool = OtherHandTool(other);
    const bool otherTrigger = Pressed(other, Button::Trigger);
    if (as && aSel)
        takeMesh(*a, true, TargetAttached);
    else if (as && !aSel && bs && !bSel)
    {
        if (press)
        {
            if (PickMeshUnderPointer(*a, true, controller))
            {
                if (!s_boundGrabbed)
                    takeSet(*a, true, TargetAttached);
            }
            else if (s_boundGrabbed)
                takeSet(*b, false, TargetBound);
            else
            {
                // No attached mesh was hit and the bound project is not held, so both sets are
                // moved together, each from its own base.
                takeSet(*b, false, TargetBoth);
                SetBase(true, SetTransformOf(*a));
            }
        }
        else
        {
            // On a release the grabbed flags are rebuilt from what the other hand still holds with
            // its trigger down. Without this a project would stay marked as held after the last
            // hand has let go.
            if (otherTool)
            {
                if (otherTool->GetTarget() == TargetAttached && otherTrigger)
                {
                    s_attachedGrabbed = true;
                    s_boundGrabbed = false;
                    takeSet(*a, true, TargetAttached);
                }
                else
                {
                    s_attachedGrabbed = false;
                    if (otherTool->GetTarget() == TargetBound && otherTrigger)
                    {
                        s_boundGrabbed = true;
                        takeSet(*b, false, TargetBound);
                    }
                    else
                        s_boundGrabbed = false;
                }
            }
            else
                s_boundGrabbed = s_attachedGrabbed = false;
            if (!s_boundGrabbed && !s_attachedGrabbed)
            {
                // Nothing is held on its own any more, so both bases are refreshed from the
                // current set transforms and the target becomes both.
                takeSet(*b, false, TargetBoth);
                SetBase(true, SetTransformOf(*a));
            }
        }
    }
    else if (as && !aSel && !bs)
        takeSet(*a, true, TargetAttached);
    else if (!as && bs && !bSel)
        takeSet(*b, false, TargetBound);
    else if (!as && !bs)
    {
        // With volumes in both projects, the box that contains the pointer tip decides. The bound
        // project is tested first and wins where the boxes overlap. The project lock makes both
        // tests fail, so that the two projects move as one.
        const glm::vec3 tip = GetPointerTip(controller);
        const ITransformation* bt = b->GetTransformation();
        const ITransformation* at = a->GetTransformation();
        const bool inB = bt && IsInsideProjectBox(tip, *bt, 0.0f) && !s_projectLock;
        const bool inA = !inB && at && IsInsideProjectBox(tip, *at, 0.0f) && !s_projectLock;
        const glm::vec3 otherTip = other ? GetPointerTip(other) : glm::vec3(0.0f);
        const bool otherInB = other && bt && IsInsideProjectBox(otherTip, *bt, 0.0f);
        const bool otherInA = other && at && IsInsideProjectBox(otherTip, *at, 0.0f);
        if (inB)
        {
            takeUser(*b, false, TargetBound);
            // After a release the project still counts as held if the other hand is in the same
            // box with its trigger down.
            s_boundGrabbed = press || (otherInB && otherTrigger);
        }
        else if (inA)
        {
            takeUser(*a, true, TargetAttached);
            s_attachedGrabbed = press || (otherInA && otherTrigger);
        }
        else
        {
            // Outside both boxes the projects are moved together, each with its own base.
            takeUser(*b, false, TargetBoth);
            SetBase(true, UserTransformOf(*a));
            // A release clears the flags unless the other hand still holds its trigger with the
            // tip in one of the boxes.
            if (!press && (!(otherInA || otherInB) || !otherTrigger))
                s_boundGrabbed = s_attachedGrabbed = false;
        }
    }
}

// Records where the hand is relative to the shared bases, so ChooseTarget has to run before it. It
// is also called for the other hand's state when a new base makes that hand's start pose out of
// date.
void TransformationTool::BeginGrab(GrabState& grab, const QV::VR::IControllerPtr& controller)
{
    VoxelProject* b = Bound();
    if (!controller || !b)
        return;
    VoxelProject* a = Attached();
    grab.startPoseBound = PoseInFrame(*b, controller);
    grab.startDistanceBound = glm::length(glm::vec3(grab.startPoseBound[3]) - HeldCentre(*b, s_boundBase));
    if (a)
    {
        // Taken whatever the target is, because Update can narrow a target of both to a single
        // project without another call to this method.
        grab.startPoseAttached = PoseInFrame(*a, controller);
        // When both projects are held they are to grow by one factor, so the attached one takes
        // over the bound start distance unless it has a selected mesh of its own.
        grab.startDistanceAttached =
            grab.target == TargetBoth && !(Surfaces(a) && Selected(a))
                ? grab.startDistanceBound
                : glm::length(glm::vec3(grab.startPoseAttached[3]) - HeldCentre(*a, s_attachedBase));
    }
}

std::array<glm::vec3, 2> TransformationTool::GetHandTips(bool attached) const
{
    std::array<glm::vec3, 2> tips{glm::vec3(0.0f), glm::vec3(0.0f)};
    VoxelProject* x = attached ? Attached() : Bound();
    const ITransformation* t = x ? x->GetTransformation() : nullptr;
    const DefaultToolDevices* devices = GetDevices();
    if (!t || !devices)
        return tips;
    QV::VR::IControllerPtr first = devices->GetHandController0();
    QV::VR::IControllerPtr second = devices->GetHandController1();
    // If one controller is missing, the other stands in for it. Both tips then coincide, the hand
    // vector is zero, and no turn or scale follows from it.
    if (!first)
        first = second;
    if (!second)
        second = first;
    if (!first)
        return tips;
    // Surface mode in either project puts the tips of both into the mesh frame.
    const bool objectSpace = Surfaces(Bound()) || Surfaces(Attached());
    // The room's pointer tips, 0.07 along each controller's pointing axis. Scaling that offset by the held
    // project's own transform would move the tips with the object's size, so the second hand of a frame would
    // see other tips than the first and the midpoint would drift off the hands.
    int i = 0;
    // The order is that of the devices, not of the calling tool. Both hands' tools therefore see
    // the same hand vector with the same sign.
    for (const QV::VR::IControllerPtr& c : {first, second})
    {
        const glm::vec3 room = GetPointerTip(c);
        tips[size_t(i++)] = objectSpace ? MeshFrameFromWorld(*t, room) : t->TransformPositionToIntermediateSpace(room);
    }
    return tips;
}

// Stores the hand vector and midpoint in the space of each base, because TwoHandTransform applies
// its turn and scale to the right of the base. It reads the base inverses and so has to follow
// ChooseTarget.
void TransformationTool::StartTwoHandData()
{
    const VoxelProject* a = Attached();
    const bool useAttached = Surfaces(a) && (!Surfaces(Bound()) || Selected(a));
    const std::array<glm::vec3, 2> tips = GetHandTips(useAttached);
    const glm::vec3 h = tips[0] - tips[1];
    const glm::vec3 m = 0.5f * (tips[0] + tips[1]);
    s_startHandVector = {Vector(s_boundBaseInverse, h), Vector(s_attachedBaseInverse, h)};
    s_startMidpoint = {Point(s_boundBaseInverse, m), Point(s_attachedBaseInverse, m)};
}

// [SECTION] Press and release

bool TransformationTool::OnPress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other, Button button)
{
    if (!Bound())
        return false;
    ToolServices* core = GetCore();
    switch (button)
    {
    case Button::Touchpad:
    {
        // The touchpad starts no grab. The answer is true if teleporting is switched off for this
        // hand, and otherwise true only while key frames are being captured under a playing
        // narration.
        const bool primary = GetOwner()->IsPrimary();
        if (!ConfigManager::GetBoolVariable(primary ? "primaryTeleport" : "secondaryTeleport"))
            return true;
        const KeyFrameManager* frames = core->GetKeyFrameManager();
        return frames && frames->GetIsCapturing() && NarrationPlays(core);
    }
    case Button::Grip:
        if (m_pointSetMode != PointSetNone)
            return false;
        break;
    case Button::Trigger:
        if (m_pointSetMode != PointSetNone)
        {
            // With the pointer on an existing point the trigger drags that point, which
            // DrawPointPairs does, so no new one is placed.
            if (!m_pointHovered)
                PlacePoint(controller);
            return true;
        }
        break;
    default:
        return false;
    }

    // The order matters: the choice of target sets the bases, BeginGrab measures against them, and
    // StartTwoHandData uses their inverses last.
    ChooseTarget(controller, other, true);
    BeginGrab(m_grab, controller);
    m_grab.lastPulsePosition = controller ? TrackedPosition(controller) : glm::vec3(0.0f);
    if (TransformationTool* otherTool = OtherHandTool(other))
    {
        const int32_t q = otherTool->GetTarget();
        const int32_t p = m_grab.target;
        const bool separate = p == TargetBound || p == TargetAttached;
        // The other hand starts afresh if the base it works from may just have been replaced: it
        // holds the same target, or one of the two holds both projects. If one hand holds the
        // bound and the other the attached project, the other hand's start pose is still right and
        // is kept.
        if (q == TargetNone || q == p || (q == TargetBoth && separate) ||
            ((q == TargetBound || q == TargetAttached) && p == TargetBoth))
            otherTool->BeginGrab(otherTool->m_grab, other);
    }
    StartTwoHandData();
    // The narration stops while the trigger moves the scene under it (the grip only looks).
    if (button == Button::Trigger && NarrationPlays(core))
        core->GetNarrationPlayer()->PausePlaying();
    return true;
}

bool TransformationTool::OnUnpress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other, Button button)
{
    if (!Bound())
        return false;
    if (m_pointSetMode != PointSetNone)
    {
        // In landmark mode nothing is grabbed; a release merely ends the hover, so the next press
        // can place a point again.
        m_pointHovered = false;
        return true;
    }
    if (button != Button::Grip && button != Button::Trigger)
        return false;
    // Takes the bases again from the transforms as they stand now, so that a hand that goes on
    // holding continues from here.
    ChooseTarget(controller, other, false);
    if (TransformationTool* otherTool = OtherHandTool(other))
    {
        const int32_t q = otherTool->GetTarget();
        const int32_t p = m_grab.target;
        const bool separate = p == TargetBound || p == TargetAttached;
        // Same rule as in OnPress. Without the new start pose, the other hand's movement since its
        // old start would be applied a second time on top of the new base, and the object would
        // jump.
        if (q == TargetNone || q == p || (q == TargetBoth && separate) ||
            ((q == TargetBound || q == TargetAttached) && p == TargetBoth))
            otherTool->BeginGrab(otherTool->m_grab, other);
    }
    // Cleared only now, since the comparison above still needs the target that ChooseTarget has
    // just set.
    m_grab.target = TargetNone;
    // While key frames are active the key frame under the current time takes the moved scene.
    if (KeyFrameManager* keyFrames = GetCore() ? GetCore()->GetKeyFrameManager() : nullptr)
        keyFrames->RefreshWorldStateKeyFrame();
    RefreshGrabDisplay();
    return true;
}

// [SECTION] Frame

bool TransformationTool::ComputeSingleHandResults(const QV::VR::IControllerPtr& controller)
{
    // Works out this hand's results without writing them to a project. They come from the base and
    // the start pose and not from the previous frame, so rounding errors do not build up during a
    // long grab. False means that there is nothing to apply.
    VoxelProject* b = Bound();
    if (!controller || !b || m_grab.target == TargetNone)
        return false;
    VoxelProject* a = Attached();
    const glm::vec3 position = TrackedPosition(controller);
    // One pulse per stretch of travel, so the feedback follows the distance moved and not the
    // frame rate.
    if (glm::length(position - m_grab.lastPulsePosition) > k_pulseTravel)
    {
        m_grab.lastPulsePosition = position;
        controller->SetAxisPulse(k_hapticMove, 0);
    }
    const glm::mat4 nowBound = PoseInFrame(*b, controller);
    // Without an attached project the bound one stands in to give a pose; the attached result is
    // then not stored.
    const glm::mat4 nowAttached = PoseInFrame(a ? *a : *b, controller);
    glm::mat4 deltaBound(1.0f), deltaAttached(1.0f), scaleBound(1.0f), scaleAttached(1.0f);

    // The grip scales, and anything else moves and turns. With grip and trigger down together,
    // this hand scales alone.
    if (Pressed(controller, Button::Grip))
    {
        auto scaleOf = [this](const VoxelProject& project, const glm::mat4& base, const glm::vec3& p, float start,
                              const float* fixedK)
        {
            // A fixed factor is passed when both projects are held; otherwise the factor is the
            // hand's present distance from the held centre over that at the start.
            const float k = fixedK ? *fixedK : GrabScaleFactor(glm::length(p - HeldCentre(project, base)), start);
            const std::shared_ptr<MeshSet> set = project.GetMeshSetPtr();
            if (!fixedK && Surfaces(&project) && Selected(&project) && set && PickedMesh(project))
            {
                const auto [low, high] = PickedMesh(project)->GetBoundingBox();
                const glm::mat4 local = set->GetProjectMatrix();
                // The mesh's box centre is known in its own space, while the result is applied in
                // the set's space. Wrapping the scale in the project matrix and its inverse keeps
                // that centre in place on screen.
                return local * ScaleAbout(0.5f * (low + high), k) * glm::inverse(local);
            }
            if (project.GetIsMeshOnly() && project.GetTransformation())
            {
                const auto [low, high] = project.GetTransformation()->GetBoundingBox();
                return ScaleAbout(0.5f * (low + high), k);
            }
            // Scales about the origin of the base, the point HeldCentre returns in this case.
            return glm::scale(glm::mat4(1.0f), glm::vec3(k));
        };
        // With both projects held, this one factor serves both: a hand that goes from 0.4 to 0.6
        // away from the bound centre scales each by 1.5.
        const float kBound = GrabScaleFactor(glm::length(glm::vec3(nowBound[3]) - HeldCentre(*b, s_boundBase)),
                                             m_grab.startDistanceBound);
        scaleBound = scaleOf(*b, s_boundBase, glm::vec3(nowBound[3]), m_grab.startDistanceBound, nullptr);
        if (a)
            scaleAttached = scaleOf(*a, s_attachedBase, glm::vec3(nowAttached[3]), m_grab.startDistanceAttached,
                                    m_grab.target == TargetBoth ? &kBound : nullptr);
    }
    else
    {
        // The movement that carries the start pose to the present one. Since it acts from the
        // left, the object turns around the hand and keeps its place relative to it.
        deltaBound = nowBound * glm::inverse(m_grab.startPoseBound);
        if (a)
            deltaAttached = nowAttached * glm::inverse(m_grab.startPoseAttached);
    }
    // Movement stands to the left of the base and acts in the project's frame; scale stands to the
    // right and acts in the object's own space. Only one of the two differs from the identity in a
    // given frame.
    const glm::mat4 rb = deltaBound * s_boundBase * scaleBound;
    const glm::mat4 ra = deltaAttached * s_attachedBase * scaleAttached;
    // A degenerate pose (a singular start pose) must never reach a stored transform.
    m_grab.resultBound = IsFinite(rb) ? rb : s_boundBase;
    if (a)
        m_grab.resultAttached = IsFinite(ra) ? ra : s_attachedBase;
    return true;
}

void TransformationTool::MarkDirty(VoxelProject& project) const
{
    // While a narration plays, the transform is still written but the project is not marked as
    // changed.
    if (!NarrationPlays(GetCore()))
        project.SetIsTransformationDirty(true);
}

void TransformationTool::WriteSelectedMesh(VoxelProject& project, const glm::mat4& result)
{
    const std::shared_ptr<MeshSet> set = project.GetMeshSetPtr();
    const std::shared_ptr<SurfaceMesh> mesh = PickedMesh(project);
    if (!set || !mesh)
        return;
    // The result is set times mesh transform, so the set's part is divided out. With the set moved
    // by 1 along x and a result of 1.5, the mesh keeps 0.5. A singular set transform gives a
    // non-finite matrix, and the mesh then stays as it is.
    const glm::mat4 transform = glm::inverse(set->GetTransform()) * result;
    if (!IsFinite(transform))
        return;
    mesh->SetTransform(transform);
    set->SetTransformDirty(true);
    // Saved and sent on each call, so during a grab this happens in every frame that writes the
    // mesh.
    set->SaveMeshTransform(mesh->GetTransform(), mesh->GetName());
    if (MultiplayerClient* client = GetCore()->GetMultiplayerClient())
        client->UpdateMeshTransforms(mesh->GetName(), mesh->GetTransform());
}

void TransformationTool::ApplyResultToMeshSet(bool attached)
{
    VoxelProject* project = attached ? Attached() : CurrentVoxelProject(GetCore());
    const std::shared_ptr<MeshSet> set = project ? project->GetMeshSetPtr() : nullptr;
    if (!set)
        return;
    // Uses the results left by the last computation, so it is meaningful only after a grab has
    // produced one.
    set->SetTransform(attached ? m_grab.resultAttached : m_grab.resultBound);
    set->SetTransformDirty(true);
}

// Routes the two results to the kind of transform their bases were taken from: selected meshes,
// mesh sets or the projects' user transforms. With toSets both projects are written whatever the
// grabbed flags say; mayTouchMeshes allows a selected mesh to be moved instead of its set.
void TransformationTool::WriteResults(const glm::mat4& rb, const glm::mat4& ra, bool toSets, bool mayTouchMeshes)
{
    VoxelProject* b = Bound();
    VoxelProject* a = Attached();
    if (!b)
        return;
    auto setOf = [](VoxelProject& project, const glm::mat4& m)
    {
        if (const std::shared_ptr<MeshSet> set = project.GetMeshSetPtr())
        {
            set->SetTransform(m);
            set->SetTransformDirty(true);
        }
    };
    auto userOf = [this](VoxelProject& project, const glm::mat4& m)
    {
        if (ITransformation* t = project.GetTransformation())
            t->SetUserControlledTransform(m);
        MarkDirty(project);
    };
    // Surface mode in either project sends both results to meshes or sets; the volumes' user
    // transforms are then left alone.
    if (Surfaces(b) || Surfaces(a))
    {
        const bool bSel = mayTouchMeshes && Selected(b);
        const bool aSel = mayTouchMeshes && a && Selected(a);
        if (toSets)
        {
            setOf(*b, rb);
            if (a)
                setOf(*a, ra);
            return;
        }
        if (bSel)
            WriteSelectedMesh(*b, rb);
        if (aSel)
            WriteSelectedMesh(*a, ra);
        // Once a selected mesh has taken the movement, no set may move in the same call, or the
        // mesh would be carried along twice.
        if (bSel || aSel)
            return;
        if (!a)
            setOf(*b, rb);
        else if (s_boundGrabbed)
            setOf(*b, rb);
        else if (s_attachedGrabbed)
            setOf(*a, ra);
        else
        {
            // Neither project is held on its own, so both sets follow.
            setOf(*b, rb);
            setOf(*a, ra);
        }
        return;
    }
    if (a && !toSets)
    {
        // Same rule as for the sets: a held project moves alone, and with none held both move.
        const bool neither = !s_boundGrabbed && !s_attachedGrabbed;
        if (s_boundGrabbed || neither)
            userOf(*b, rb);
        if (s_attachedGrabbed || neither)
            userOf(*a, ra);
        return;
    }
    // Reached without an attached project, or when two hands hold both projects together.
    userOf(*b, rb);
    if (a)
        userOf(*a, ra);
}

void TransformationTool::ApplyOneHand() { WriteResults(m_grab.resultBound, m_grab.resultAttached, false, true); }

// Replaces this hand's single-hand results with one that follows both hands. The vector between
// the hands gives the turn, their midpoint the movement and the change of their distance the
// scale. Expects that both tools have the same target.
void TransformationTool::ApplyTwoHands(TransformationTool& other)
{
    VoxelProject* b = Bound();
    VoxelProject* a = Attached();
    const int32_t target = m_grab.target;
    const bool onA = target == TargetAttached;
    if (!b || (onA && !a))
        return;
    const glm::mat4& mine = onA ? m_grab.startPoseAttached : m_grab.startPoseBound;
    const glm::mat4& theirs = onA ? other.m_grab.startPoseAttached : other.m_grab.startPoseBound;
    const float d0 = glm::length(glm::vec3(mine[3]) - glm::vec3(theirs[3]));
    const QV::VR::IControllerPtr c1 = GetController();
    const QV::VR::IControllerPtr c2 = other.GetController();
    if (!c1 || !c2)
        return;
    float d1 = glm::length(TrackedPosition(c1) - TrackedPosition(c2));
    if (Surfaces(b) || Surfaces(a))
    {
        const ITransformation* t = (onA ? a : b)->GetTransformation();
        const QV::VRWorldTransform* world = GetCore()->GetVRWorldTransform();
        auto toObject = [&](const QV::VR::IControllerPtr& c)
        {
            // In surface mode the start poses lie in the mesh frame, so the present distance has
            // to be measured there too. Otherwise the scale of the room transform would enter the
            // factor.
            const glm::vec3 room = world ? world->TransformPoint(TrackedPosition(c)) : TrackedPosition(c);
            return t ? MeshFrameFromWorld(*t, room) : room;
        };
        d1 = glm::length(toObject(c1) - toObject(c2));
    }
    // Hands that move from 0.3 to 0.45 apart give 1.5; hands that start at one place give 1.
    const float k = GrabScaleFactor(d1, d0);
    const std::array<glm::vec3, 2> tips = GetHandTips(onA);
    auto turned = [&](const glm::mat4& base, const glm::mat4& inverse, size_t index)
    {
        // The tips go through the same inverse base as the start values, so start and present are
        // compared in one space.
        const glm::vec3 h1 = Vector(inverse, tips[0] - tips[1]);
        const glm::vec3 m1 = Point(inverse, 0.5f * (tips[0] + tips[1]));
        return TransformationMath::TwoHandTransform(base, s_startHandVector[index], s_startMidpoint[index], h1, m1,
                                                    k);
    };
    // A project that is not targeted keeps its base as its result.
    glm::mat4 rb = s_boundBase;
    glm::mat4 ra = s_attachedBase;
    if (target == TargetBound || target == TargetBoth)
        rb = turned(s_boundBase, s_boundBaseInverse, 0);
    if ((target == TargetAttached || target == TargetBoth) && a)
        ra = turned(s_attachedBase, s_attachedBaseInverse, 1);
    m_grab.resultBound = rb;
    m_grab.resultAttached = ra;
    // Holding both projects writes both sets or user transforms together; with a single target, a
    // selected mesh may take the result instead.
    WriteResults(rb, ra, target == TargetBoth, target != TargetBoth);
}

void TransformationTool::RefreshGrabDisplay()
{
    VoxelProject* b = Bound();
    VoxelProject* a = Attached();
    if (!ConfigManager::GetBoolVariable("showBoundingBox"))
    {
        // Without the boxes the controller's scene and object mover carry the grab instead.
        DefaultToolScene* scene = GetScene();
        DefaultToolObjectMover* mover = GetOwner() ? GetOwner()->GetObjectMover() : nullptr;
        const auto write = [scene, mover](bool holding)
        {
            if (scene)
                scene->SetGrabFlag(holding);
            if (mover)
                mover->SetHolding(holding);
        };
        // The holding state follows this hand's trigger, so a scaling grab with the grip alone
        // does not count as holding here.
        const bool held = Pressed(GetController(), Button::Trigger);
        if (s_boundGrabbed)
            write(held);
        else if (!held)
            write(false);
        if (a && s_attachedGrabbed && held)
            write(true);
        else if (!s_boundGrabbed && !s_attachedGrabbed && !held)
            write(false);
        return;
    }
    // The boxes are switched off in surface mode, where meshes and not the volume are moved, and
    // while landmarks are placed between projects, where DrawPointPairs draws its own boxes.
    const bool show = !(Surfaces(b) || Surfaces(a) || m_pointSetMode == PointSetProjects);
    if (b)
        b->SetBoundingBoxEnabled(show, s_boundGrabbed ? k_grabbedBoxColour : k_idleBoxColour);
    if (a)
        a->SetBoundingBoxEnabled(show, s_attachedGrabbed ? k_grabbedBoxColour : k_idleBoxColour);
}

void TransformationTool::Update(float)
{
    ToolServices* core = GetCore();
    const QV::VR::IControllerPtr controller = GetController();
    if (!core)
        return;
    const MultiplayerClient* client = core->GetMultiplayerClient();
    // The slot is -1 unless connected; DrawCursor and CursorColour take that to mean no shared
    // user colour.
    const int32_t slot = client && client->GetState() == MultiplayerClient::Connected ? client->GetUserId() : -1;
    if (m_pointerOn && controller)
    {
        glm::ivec3 colour = glm::ivec3(QV::GUILoader::GetInstance()->GetColorVariable("Accent") * 255.0f);
        if (client && client->GetState() >= MultiplayerClient::Connected)
        {
            // The colour is stored as ARGB and the alpha byte is dropped: 0xFF336699 gives (51,
            // 102, 153).
            const uint32_t argb = uint32_t(ConfigManager::GetIntVariable("avatarColorARGB"));
            colour = glm::ivec3((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF);
        }
        DrawControllerRay(controller, 0.25f, 0.002f, colour, true);
    }
    DefaultToolScene* scene = GetScene();
    VoxelProject* b = Bound();
    if (!b)
    {
        // Without a bound project there is nothing to grab, so the frame ends after the cursor and
        // the hidden indicator.
        DrawCursor(slot);
        if (scene)
            scene->SetIndicatorVisible(false);
        return;
    }
    VoxelProject* a = Attached();
    if (scene)
        scene->SetIndicatorVisible(Surfaces(b) || Surfaces(a));

    if (ComputeSingleHandResults(controller))
    {
        TransformationTool* other = OtherHandTool(OtherController());
        const int32_t p = m_grab.target;
        const int32_t q = other ? other->GetTarget() : TargetNone;
        // Both hands hold the same thing, so the single-hand result just computed is replaced by
        // the two-hand one.
        if (q != TargetNone && p == q)
            ApplyTwoHands(*other);
        else if ((p == TargetBound && q == TargetAttached) || (p == TargetAttached && q == TargetBound))
        {
            // Each project follows the hand that holds it.
            const TransformationTool& boundHand = p == TargetBound ? *this : *other;
            const TransformationTool& attachedHand = p == TargetAttached ? *this : *other;
            if (Surfaces(b) || Surfaces(a))
            {
                // In surface mode this tool writes its own hand's project alone; the other hand's
                // tool does the same in its Update.
                VoxelProject* own = p == TargetBound ? b : a;
                const VoxelProject* otherProject = p == TargetBound ? a : b;
                const glm::mat4& result = p == TargetBound ? m_grab.resultBound : m_grab.resultAttached;
                const bool grabbed = p == TargetBound ? s_boundGrabbed : s_attachedGrabbed;
                // A selected mesh takes the movement. The whole set moves only if the other
                // project has no selected mesh and this project is marked as held.
                if (own && Selected(own))
                    WriteSelectedMesh(*own, result);
                else if (own && !Selected(otherProject) && grabbed)
                    if (const std::shared_ptr<MeshSet> set = own->GetMeshSetPtr())
                    {
                        set->SetTransform(result);
                        set->SetTransformDirty(true);
                    }
            }
            else
            {
                // Volumes are written for both hands from either tool. The other hand's result is
                // the one from its latest computation.
                if (ITransformation* t = b->GetTransformation())
                    t->SetUserControlledTransform(boundHand.m_grab.resultBound);
                if (ITransformation* t = a ? a->GetTransformation() : nullptr)
                    t->SetUserControlledTransform(attachedHand.m_grab.resultAttached);
                MarkDirty(*b);
                if (a)
                    MarkDirty(*a);
            }
        }
        else if (q != TargetNone && p != TargetNone && p != q)
        {
            // One hand holds both projects and the other a single one. The hand with the wider
            // target takes over the narrower one, so the targets agree from then on and the
            // two-hand branch applies. Nothing is written in this frame.
            if (q != TargetBoth)
                m_grab.target = q;
        }
        else
            ApplyOneHand();
    }
    RefreshGrabDisplay();

    // With the virtual display, a grab whose trigger and grip are both up is ended here, so it
    // does not depend on a release event arriving.
    if (m_grab.target != TargetNone && core && VoxelProject::ShouldUseVirtualDisplay(core->AsSceneServices()) &&
        !Pressed(controller, Button::Trigger) && !Pressed(controller, Button::Grip))
        OnUnpress(controller, OtherController(), Button::Trigger);

    // Pairs between projects need an attached project, since the first point of a pair belongs to
    // it.
    if (m_pointSetMode != PointSetNone && !(m_pointSetMode == PointSetProjects && !a))
        DrawPointPairs();
    DrawCursor(slot);
}

void TransformationTool::DrawCursor(int32_t userSlot)
{
    const ToolServices* core = GetCore();
    const QV::VR::IControllerPtr controller = GetController();
    IGeometryRenderer* renderer = core ? core->GetGeometryRenderer() : nullptr;
    // In landmark mode the points and the cross marker take the cursor's place.
    if (!controller || !renderer || m_pointSetMode != PointSetNone)
        return;
    // Keeps the cursor out of captured images: it is hidden during a preview capture, and during
    // any capture while there is no shared user slot.
    if (const KeyFrameManager* frames = core->GetKeyFrameManager())
        if (frames->GetIsCapturingPreview() || (userSlot == -1 && frames->GetIsCapturing()))
            return;
    const bool grabbing = m_grab.target != TargetNone;
    const float shaft = grabbing ? 0.002f : 0.001f;
    const float coneRadius = 0.005f;
    const glm::ivec3 colour = CursorColour(userSlot);
    const QV::VRWorldTransform* world = core->GetVRWorldTransform();
    const glm::mat4 m = (world ? world->GetMatrix() : glm::mat4(1.0f)) * Orientation(controller);
    const glm::vec3 o = GetPointerTip(controller);
    // The first and last axis are the controller's y and z directions turned by 45 degrees about
    // its x axis; 0.7071 is 1 / sqrt(2) and keeps them at unit length for an unscaled matrix.
    const glm::vec3 axes[3] = {-0.70710677f * (glm::vec3(m[1]) + glm::vec3(m[2])), glm::vec3(m[0]),
                               0.70710677f * (glm::vec3(m[1]) - glm::vec3(m[2]))};
    for (const glm::vec3& x : axes)
    {
        // Each axis is a shaft from -0.02 to 0.02 with a cone at either end, running from its full
        // radius at 0.02 to a point at 0.05. The shafts are twice as thick while grabbing.
        renderer->AddVertexRGB(o - 0.02f * x, shaft, colour.r, colour.g, colour.b);
        renderer->AddVertexRGB(o + 0.02f * x, shaft, colour.r, colour.g, colour.b);
        renderer->EndLines();
        renderer->AddVertexRGB(o - 0.05f * x, 0.0f, colour.r, colour.g, colour.b);
        renderer->AddVertexRGB(o - 0.02f * x, coneRadius, colour.r, colour.g, colour.b);
        renderer->AddVertexRGB(o + 0.05f * x, 0.0f, colour.r, colour.g, colour.b);
        renderer->AddVertexRGB(o + 0.02f * x, coneRadius, colour.r, colour.g, colour.b);
        renderer->EndCylinders();
    }
}

glm::ivec3 TransformationTool::CursorColour(int32_t userSlot) const
{
    const ToolServices* core = GetCore();
    const glm::vec4 accent = QV::GUILoader::GetInstance()->GetColorVariable("AccentSolid");
    // Brightened while grabbing; a channel already near full stays at full.
    glm::ivec3 colour = glm::clamp(
        glm::ivec3(glm::vec3(accent) * (m_grab.target != TargetNone ? 1.25f : 1.0f) * 255.0f), glm::ivec3(0),
        glm::ivec3(255));
    const MultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr;
    const NarrationPlayer* narration = core ? core->GetNarrationPlayer() : nullptr;
    const int32_t n = narration ? narration->GetState() : 0;
    auto fromArgb = [](uint32_t argb) { return glm::ivec3((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF); };
    const uint32_t own = uint32_t(ConfigManager::GetIntVariable("avatarColorARGB"));
    // The shared user colour applies when connected, or when a narration in one of these two
    // states comes with a valid slot.
    if ((client && client->GetState() == MultiplayerClient::Connected) || ((n == 2 || n == 3) && userSlot != -1))
    {
        if (n == 1)
            return fromArgb(own);
        StateSync::WorldState* world = core->GetWorldState();
        // The slot is checked against the table size before it is used as an index; a slot outside
        // falls back to the accent colour.
        if (world && userSlot >= 0 && userSlot < int32_t(StateSync::k_userSlots))
            return fromArgb(uint32_t(world->GetUserSlots().userColors[size_t(userSlot)]));
        return colour;
    }
    if (n == 1)
        return fromArgb(own);
    return colour;
}

// [SECTION] Landmark pairs

void TransformationTool::SetPointSetMode(int32_t mode)
{
    // An unknown mode is clamped to the nearest valid one. The owner stays marked as busy for as
    // long as landmarks are being placed.
    m_pointSetMode = std::clamp(mode, int32_t(PointSetNone), int32_t(PointSetProjects));
    if (GetOwner())
        GetOwner()->SetBusy(m_pointSetMode != PointSetNone);
}

void TransformationTool::ClearPointPairs()
{
    // Leaves one empty entry, so that the next point placed has a pair to go into.
    s_pointPairs.assign(1, PointPair{});
    s_awaitingSecondPoint = false;
}

void TransformationTool::EndPointSetMode()
{
    // The pairs are thrown away here, so ComputeRegistration has to run first if they are to be
    // used.
    ClearPointPairs();
    SetPointSetMode(PointSetNone);
    SetRightButton(0, "Transform Surfaces Only");
}

void TransformationTool::PlacePoint(const QV::VR::IControllerPtr& controller)
{
    // The open entry counts in the size, so the limit allows k_maxPointEntries finished pairs and
    // refuses the first point of the next one.
    if (!controller || s_pointPairs.size() > k_maxPointEntries)
        return;
    if (s_pointPairs.empty())
        s_pointPairs.emplace_back();
    // Between projects, the first point of a pair is placed on the attached project and the second
    // on the bound one. On surfaces both go to the current project.
    VoxelProject* project = m_pointSetMode == PointSetSurfaces ? CurrentVoxelProject(GetCore())
                            : s_awaitingSecondPoint          ? Bound()
                                                             : Attached();
    const ITransformation* t = project ? project->GetTransformation() : nullptr;
    if (!t)
        return;
    const glm::vec3 tip = GetPointerTip(controller);
    // Points are stored relative to their project and not to the room, so they stay where they
    // were placed when the project or the user moves.
    const glm::vec3 p = m_pointSetMode == PointSetSurfaces ? MeshFrameFromWorld(*t, tip)
                                                           : t->TransformPositionToObjectSpace(tip);
    if (s_awaitingSecondPoint)
    {
        s_pointPairs.back().second = p;
        // Completing a pair opens the next one at once, which keeps the unfinished entry at the
        // end of the list.
        s_pointPairs.emplace_back();
    }
    else
        s_pointPairs.back().first = p;
    s_awaitingSecondPoint = !s_awaitingSecondPoint;
}

std::optional<glm::mat4> TransformationTool::ComputeRegistration(const glm::mat4& setTransform, bool surfaces)
{
    // Drops the open last entry, even if its first point has already been placed. The stored pairs
    // are changed in place here and below, so a second call on the same list would drop a finished
    // pair and convert the rest again.
    if (!s_pointPairs.empty())
        s_pointPairs.pop_back();
    s_awaitingSecondPoint = false;
    if (surfaces)
    {
        // Undoes the set's transform on the first points, so the fit yields a complete new set
        // transform and not a correction to the old one. The second points stay in the mesh frame
        // as the goal.
        const glm::mat4 inverse = glm::inverse(setTransform);
        for (PointPair& pair : s_pointPairs)
            pair.first = Point(inverse, pair.first);
    }
    else
    {
        const ITransformation* at = Attached() ? Attached()->GetTransformation() : nullptr;
        const ITransformation* bt = Bound() ? Bound()->GetTransformation() : nullptr;
        if (!at || !bt)
            return std::nullopt;
        for (PointPair& pair : s_pointPairs)
        {
            // The two projects have different object spaces, so both points go to world space
            // before the fit; the result then carries the attached project's points onto the bound
            // project's points in the world.
            pair.first = at->TransformPositionToWorldSpace(pair.first);
            pair.second = bt->TransformPositionToWorldSpace(pair.second);
        }
    }
    return TransformationMath::FitSimilarityTransform(s_pointPairs);
}

void TransformationTool::DrawPointPairs()
{
    ToolServices* core = GetCore();
    const QV::VR::IControllerPtr controller = GetController();
    VoxelProject* f1 = m_pointSetMode == PointSetProjects ? Attached() : CurrentVoxelProject(core);
    VoxelProject* f2 = m_pointSetMode == PointSetProjects ? Bound() : f1;
    IGeometryRenderer* coreRenderer = core ? core->GetGeometryRenderer() : nullptr;
    if (!controller || !f1 || !f2 || !f1->GetTransformation() || !f2->GetTransformation() || !coreRenderer)
    {
        // Clearing the hover here keeps a stale one from blocking the next point in OnPress.
        m_pointHovered = false;
        return;
    }
    const ITransformation& t1 = *f1->GetTransformation();
    const ITransformation& t2 = *f2->GetTransformation();
    if (m_pointSetMode == PointSetProjects)
    {
        if (IGeometryRenderer* r = f1->GetGrFront())
        {
            const auto [low, high] = t1.GetBoundingBox();
            r->DrawWireBox(low, high, glm::mat4(1.0f), t1.TransformLengthToObjectSpace(0.1f), 0.005f,
                           glm::ivec4(127, 0, 0, 255));
        }
        if (IGeometryRenderer* r = f2->GetGrFront())
        {
            const auto [low, high] = t2.GetBoundingBox();
            r->DrawWireBox(low, high, glm::mat4(1.0f), t2.TransformLengthToObjectSpace(0.1f), 0.005f,
                           glm::ivec4(0, 0, 127, f2->GetIsCurrent() ? 255 : 25));
        }
    }
    // Turned into each project's object space, this offset sets the label beside its point and not
    // on top of it.
    const glm::vec3 o1 = Vector(t1.GetCorrectedITransform(), glm::vec3(0.0f, 0.0f, 0.015f));
    const glm::vec3 o2 = Vector(t2.GetCorrectedITransform(), glm::vec3(0.0f, 0.0f, 0.015f));
    const glm::vec3 tip = GetPointerTip(controller);
    const std::vector<int32_t>& words = controller->GetButtons();
    // Dragging asks for the exact value of the trigger's word and not just the pressed bit.
    const bool dragging = size_t(Button::Trigger) < words.size() && words[size_t(Button::Trigger)] == 3;
    LabelTextureFactory* labels = core->GetLabelTextureFactory();
    TextEngine* text = TextEngine::GetInstance();
    UserGeometrySync* sync = core->GetUserGeometrySync();
    bool hovered = false;
    int n = 0;
    for (PointPair& pair : s_pointPairs)
    {
        ++n;
        struct Side
        {
            glm::vec3* point;
            const ITransformation* frame;
            VoxelProject* project;
            glm::vec3 offset;
            glm::ivec4 colour;
        } const sides[2] = {{&pair.first, &t1, f1, o1, k_firstPointColour},
                            {&pair.second, &t2, f2, o2, k_secondPointColour}};
        for (const Side& side : sides)
        {
            glm::vec3& point = *side.point;
            // The default value marks a point that has not been placed yet, such as the second one
            // of an open pair.
            if (point == glm::vec3(0.0f))
                continue;
            IGeometryRenderer* front = side.project->GetGrFront();
            const bool meshFrame = m_pointSetMode == PointSetSurfaces;
            // Hover is tested in world space, so the hover radius is a room distance whatever the
            // project's scale.
            const glm::vec3 w = meshFrame ? MeshFrameToWorld(*side.frame, point)
                                          : side.frame->TransformPositionToWorldSpace(point);
            // The front renderer draws in the project's object space.
            const glm::vec3 drawn = meshFrame ? side.frame->TransformPositionToObjectSpace(w) : point;
            if (front && labels && text)
            {
                const std::string label = " " + std::to_string(n) + " ";
                const int style = text->GetStyleIndex("ScaleBar");
                glm::ivec2 size;
                {
                    const ScopedTextDPI labelDPI(*text, glm::ivec2(72)); // the label texture's
                    size = text->MeasureText(label, style);
                }
                const std::shared_ptr<QV::Texture> texture = labels->GetLabelTexture(
                    label, glm::vec4(255.0f), glm::vec4(0.0f, 0.0f, 0.0f, 1.0f), style, &size, false);
                front->AddVertex(drawn + side.offset, 0.0012f, 255, 255, 255, 255);
                // Half the measured size is passed as the anchor, which centres the number on its
                // position.
                front->SetLabelTexture(texture, size.x, size.y, size.x / 2, size.y / 2);
                front->EndBillboards();
            }
            // Only the first point within reach is hovered, so a drag cannot pick up two points
            // that lie close together.
            if (!hovered && glm::length(tip - w) < k_hoverRadius)
            {
                hovered = true;
                DrawCrossMarker(core, w, 0.01f, 0.001f, side.colour);
                // Writes through to the shared pair list in the same space that PlacePoint stores.
                // The new position is drawn from the next frame on.
                if (dragging)
                    point = meshFrame ? MeshFrameFromWorld(*side.frame, tip)
                                      : side.frame->TransformPositionToObjectSpace(tip);
            }
            else if (front)
            {
                front->AddVertexRGB(drawn, k_pointRadius, side.colour.r, side.colour.g, side.colour.b);
                if (sync)
                    sync->AppendSpheres();
                front->EndSpheres();
            }
        }
    }
    // OnPress reads this to decide between dragging and placing, so it reflects the points as they
    // were when last drawn.
    m_pointHovered = hovered;
}
