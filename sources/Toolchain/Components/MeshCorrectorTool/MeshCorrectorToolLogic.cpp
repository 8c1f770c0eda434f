/*
 * Runs a state machine that lets a controller cut, join, delete or brush-partition the meshes of
 * the current project. Trigger releases move a mode from selecting to working, and Update draws
 * the laser, disc or brush that fits the state. Split, join and partition work runs in a task
 * under Busy; its completion hands the new meshes to the manager that owns the set. Split, join
 * and delete then wait for SaveChanges or ResetChanges, while a partition is saved by Update once
 * its parts are in the set. Each AddPendingMeshes(1) that opens an operation needs its -1 on the
 * way out.
 */
#include "Toolchain/Components/MeshCorrectorTool/MeshCorrectorToolLogic.h"

#include <algorithm>
#include <array>
#include <utility>

#include "Toolchain/ToolServices.h"
#include "Meshes/MeshManager/MeshManager.h"
#include "Meshes/MeshSet/MeshSet.h"
#include "Meshes/MeshSet/SurfaceMesh.h"
#include "SceneObjects/GeometryRenderer/IGeometryRenderer.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Scene/Projects/VoxelProject.h"
#include "Framework/ColorPalette.h"
#include "Framework/QVAssert.h"
#include "Render/Texture/QVTextureManager.h"
#include "Framework/VRWorldTransform.h"
#include "Framework/TaskManager/TaskManager.h"
#include "Toolchain/Components/LinePointerComponent.h"
#include "Toolchain/Components/MeshCorrectorTool/MeshCorrectorToolScene.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "SceneObjects/Notices/IToolNotices.h"
#include "Toolchain/Tool.h"
#include "Toolchain/Toolchain.h"
#include "Interface/VirtualDisplay/VirtualDisplay.h"

namespace
{
using State = MeshCorrectorState;

// The laser's colour per mode.
glm::ivec3 MeshCorrectorLaserColour(State state)
{
    // UpdateHover is the one caller and runs in the five selecting states, so the default colour
    // is the one BrushSelect gets. Both halves of a merge selection share one colour.
    switch (state)
    {
    case State::SplitSelect: return {120, 10, 10};
    case State::MergeSelectFirst:
    case State::MergeSelectSecond: return {10, 10, 120};
    case State::DeleteSelect: return {120, 120, 10};
    default: return {10, 120, 10};
    }
}

// Decides whether clearing a selection also wipes its brush marks. Busy does not count as a brush
// state, and SaveChanges relies on that to keep the marks alive for the partition task.
bool MeshCorrectorInBrush(State state)
{
    return state == State::BrushSelect || state == State::BrushPaint;
}
} // namespace

// EnterSplitMode goes through EnterMode, which returns at once without a current project, so the
// buttons may still be unset after construction. LoadParameters or Update binds the first three.
MeshCorrectorToolLogic::MeshCorrectorToolLogic(Tool* owner) : ToolComponent(owner)
{
    EnterSplitMode();
}

MeshCorrectorToolLogic::~MeshCorrectorToolLogic() = default;

ToolServices* MeshCorrectorToolLogic::GetCore() const
{
    return GetOwner() ? GetOwner()->GetCore() : nullptr;
}

// Looks the set up anew on each call, so the answer changes when the user switches project. Work
// that outlives a frame keeps the shared pointer it started with instead.
std::shared_ptr<MeshSet> MeshCorrectorToolLogic::CurrentSet() const
{
    VoxelProject* project = GetCurrentProject();
    return project ? project->GetMeshSetPtr() : nullptr;
}

MeshManager* MeshCorrectorToolLogic::CurrentManager() const
{
    VoxelProject* project = GetCurrentProject();
    return project ? project->GetMeshManager() : nullptr;
}

// Finds the manager through the set rather than through the current project, because the user may
// switch projects while a task runs. Both the main and the attached project are tried; null means
// that neither holds this set any longer, and the caller then has nothing to hand its result to.
MeshManager* MeshCorrectorToolLogic::ManagerOfSet(const std::shared_ptr<MeshSet>& set) const
{
    ToolServices* core = GetCore();
    if (!core || !set)
        return nullptr;
    for (VoxelProject* project : {BaseProject::ToVoxelProject(core->GetProject()), core->GetAttachedProject()})
        if (project && project->GetMeshSetPtr() == set)
            return project->GetMeshManager();
    return nullptr;
}

// Takes a mesh that was not yet saved out of the set's pending count, exactly once: the temporary
// flag is cleared first, so a second call returns early. Call it before the mesh is removed from
// the set or replaced.
void MeshCorrectorToolLogic::ForgetUnsaved(MeshSet& set, SurfaceMesh& mesh)
{
    if (!mesh.IsTemporary())
        return;
    mesh.SetTemporary(false);
    set.DecrementPending();
}

// Controller pose in room coordinates: the world transform is applied after the controller's own.
// Without a world transform the identity stands in, so the pose is the controller's own. The
// controller must not be null.
glm::mat4 MeshCorrectorToolLogic::RoomPose(const QV::VR::IControllerPtr& controller) const
{
    const ToolServices* core = GetCore();
    const QV::VRWorldTransform* world = core ? core->GetVRWorldTransform() : nullptr;
    return (world ? world->GetMatrix() : glm::mat4(1.0f)) * controller->GetTransform();
}

// Point counterpart of RoomPose, with the same fallback to the untransformed position.
glm::vec3 MeshCorrectorToolLogic::RoomPosition(const QV::VR::IControllerPtr& controller) const
{
    const ToolServices* core = GetCore();
    const QV::VRWorldTransform* world = core ? core->GetVRWorldTransform() : nullptr;
    return world ? world->TransformPoint(controller->GetPosition()) : controller->GetPosition();
}

float MeshCorrectorToolLogic::BrushRadius() const
{
    // Falls back to one brush step when the tool has no scene or a scene of another type, so
    // callers get a radius in either case.
    const auto* scene = GetOwner() ? dynamic_cast<MeshCorrectorToolScene*>(GetOwner()->GetScene()) : nullptr;
    return scene ? scene->GetBrushRadius() : MeshCorrectorToolScene::k_brushStep;
}

// The pointer tip is taken in project coordinates and carried back out through the corrected
// placement, so the brush follows the project's placement. Without a placement the plain pointer
// tip is used. The cut disc is drawn around the same point.
glm::vec3 MeshCorrectorToolLogic::BrushCentre(const QV::VR::IControllerPtr& controller) const
{
    VoxelProject* project = GetCurrentProject();
    const ITransformation* placement = project ? project->GetTransformation() : nullptr;
    if (!placement)
        return GetPointerTip(controller);
    return glm::vec3(placement->GetCorrectedTransform() * glm::vec4(GetPointerTipInProject(controller), 1.0f));
}

// [SECTION] Radial layouts

void MeshCorrectorToolLogic::LoadParameters(const pugi::xml_node&)
{
    QV::TextureManager& textures = QV::TextureManager::GetInstance();
    m_splitIcon = textures.GetTexture("splitMesh.pvr", true);
    m_mergeIcon = textures.GetTexture("mergeMesh.pvr", true);
    m_eraseIcon = textures.GetTexture("erase.pvr", true);
    m_eraseVerticesIcon = textures.GetTexture("eraseVertices.pvr", true);
    m_resetIcon = textures.GetTexture("Transformation_ResetMesh.pvr", true);
    m_checkIcon = textures.GetTexture("checkMark.pvr", true);
    m_previousIcon = textures.GetTexture("previous_icon.pvr", true);
    m_nextIcon = textures.GetTexture("next_icon.pvr", true);
    // The radial menu comes after this component in the tool: until it is there, Update tries again.
    m_radialBound = false;
    if (GetOwner() && GetOwner()->GetRadialMenu())
    {
        // Up is left unbound here; it gets its Reset action when SetModeLayout runs for a mode
        // that uses it. Update repeats these three bindings if the menu was missing.
        SetButton(RadialDown, "Erase Mode", m_eraseVerticesIcon, &MeshCorrectorToolLogic::EnterBrushMode);
        SetButton(RadialLeft, "Delete Mode", m_eraseIcon, &MeshCorrectorToolLogic::EnterDeleteMode);
        SetButton(RadialRight, "Merge Mode", m_mergeIcon, &MeshCorrectorToolLogic::EnterMergeMode);
        m_radialBound = true;
    }
}

// Binds label, icon and action together, so a direction never shows one mode and runs another.
// Without a radial menu it does nothing, and the caller is not told.
void MeshCorrectorToolLogic::SetButton(int32_t direction, const char* label, const QV::TexturePtr& icon,
                                       void (MeshCorrectorToolLogic::*action)())
{
    RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenu() : nullptr;
    if (!radial)
        return;
    radial->SetButtonLabel(direction, label);
    radial->SetButtonIcon(direction, icon);
    // Every action runs when the radial button is let go.
    radial->SetButtonCallback(direction, RadialActivate, [this, action] { (this->*action)(); });
}

// Gives layouts to the four resting modes only. Any other state falls to the default and keeps the
// buttons of the mode it came from, which is why Reset stays reachable on Up during a cut or a
// join.
void MeshCorrectorToolLogic::SetModeLayout(State mode)
{
    switch (mode)
    {
    case State::SplitSelect:
        SetButton(RadialUp, "Reset", m_resetIcon, &MeshCorrectorToolLogic::ResetChanges);
        SetButton(RadialDown, "Brush Mode", m_eraseVerticesIcon, &MeshCorrectorToolLogic::EnterBrushMode);
        SetButton(RadialLeft, "Delete Mode", m_eraseIcon, &MeshCorrectorToolLogic::EnterDeleteMode);
        SetButton(RadialRight, "Merge Mode", m_mergeIcon, &MeshCorrectorToolLogic::EnterMergeMode);
        break;
    case State::MergeSelectFirst:
        SetButton(RadialUp, "Reset", m_resetIcon, &MeshCorrectorToolLogic::ResetChanges);
        SetButton(RadialDown, "Brush Mode", m_eraseVerticesIcon, &MeshCorrectorToolLogic::EnterBrushMode);
        SetButton(RadialLeft, "Split Mode", m_splitIcon, &MeshCorrectorToolLogic::EnterSplitMode);
        SetButton(RadialRight, "Delete Mode", m_eraseIcon, &MeshCorrectorToolLogic::EnterDeleteMode);
        break;
    case State::DeleteSelect:
        // Up stays as it was.
        SetButton(RadialDown, "Brush Mode", m_eraseVerticesIcon, &MeshCorrectorToolLogic::EnterBrushMode);
        SetButton(RadialLeft, "Merge Mode", m_mergeIcon, &MeshCorrectorToolLogic::EnterMergeMode);
        SetButton(RadialRight, "Split Mode", m_splitIcon, &MeshCorrectorToolLogic::EnterSplitMode);
        break;
    case State::BrushSelect:
        SetButton(RadialUp, "Reset", m_resetIcon, &MeshCorrectorToolLogic::ResetChanges);
        // These two buttons, Reset and Save Changes, also serve BrushPaint: selecting a mesh
        // replaces only left and right, through SetPartitionButtons.
        SetButton(RadialDown, "Save Changes", m_checkIcon, &MeshCorrectorToolLogic::SaveChanges);
        SetButton(RadialLeft, "Merge Mode", m_mergeIcon, &MeshCorrectorToolLogic::EnterMergeMode);
        SetButton(RadialRight, "Split Mode", m_splitIcon, &MeshCorrectorToolLogic::EnterSplitMode);
        break;
    default: break;
    }
}

// Used on entering BrushPaint. The mode buttons come back on left and right when EnterBrushMode
// lays out BrushSelect again.
void MeshCorrectorToolLogic::SetPartitionButtons()
{
    SetButton(RadialLeft, "Decrement Partition", m_previousIcon, &MeshCorrectorToolLogic::DecrementPartition);
    SetButton(RadialRight, "Increment Partition", m_nextIcon, &MeshCorrectorToolLogic::IncrementPartition);
}

// [SECTION] Modes

void MeshCorrectorToolLogic::EnterMode(State target, int column)
{
    if (!GetCurrentProject())
        return;
    using E = ModeEntry;
    // Rows: the state left (0 to 10); columns: Split, Merge, Delete, Brush.
    static constexpr ModeEntry k_entries[11][4] = {
        {E::Keep, E::Set, E::Set, E::Set},                     // SplitSelect
        {E::Keep, E::SetClear, E::ClearSet, E::ClearSet},      // SplitCut
        {E::Keep, E::Guarded, E::Guarded, E::Guarded},         // SplitPending
        {E::Ignore, E::Ignore, E::Keep, E::Keep},              // Busy
        {E::Set, E::Keep, E::Set, E::Set},                     // MergeSelectFirst
        {E::ClearSet, E::Keep, E::ClearSet, E::ClearSet},      // MergeSelectSecond
        {E::Guarded, E::Keep, E::Guarded, E::Guarded},         // MergePending
        {E::Set, E::Set, E::Keep, E::Set},                     // DeleteSelect
        {E::ClearSet, E::ClearSet, E::Keep, E::ClearSet},      // DeletePending
        {E::Set, E::Set, E::Set, E::Keep},                     // BrushSelect
        {E::ClearSet, E::ClearSet, E::ClearSet, E::Keep},      // BrushPaint
    };
    // The enum value is the row, so the order of MeshCorrectorState and the order of the table
    // must change together. Example: Merge Mode pressed in BrushPaint reads row 10, column 1,
    // which is ClearSet.
    switch (k_entries[int(m_state)][column])
    {
    case E::Ignore: return;
    // The state stays, but the layout below is still written. EndOperation and ResetChanges use
    // this: they set the state first and then call the Enter method just to refresh the buttons.
    case E::Keep: break;
    case E::Set: m_state = target; break;
    case E::ClearSet:
        // Clearing comes before the state change because ClearSelection looks at m_state: leaving
        // BrushPaint for another mode must still count as a brush state, or the marks would stay
        // on the mesh.
        ClearSelection();
        m_state = target;
        break;
    case E::SetClear:
        m_state = target;
        ClearSelection();
        break;
    case E::Guarded:
    {
        const MeshManager* manager = CurrentManager();
        // Refuses the mode change while meshes are still being handed over; the state and the
        // buttons both stay as they are.
        if (manager && manager->IsLoading())
            return;
        m_state = target;
        // The meshes the pending split or merge added go; the halves stay held until a Reset.
        if (const std::shared_ptr<MeshSet> set = CurrentSet())
            set->Reload();
        // Comes after the reload and makes the split's source visible again, since StartSplit's
        // completion hid it.
        ClearSelection();
        break;
    }
    }
    SetModeLayout(target);
}

void MeshCorrectorToolLogic::EnterSplitMode() { EnterMode(State::SplitSelect, 0); }
void MeshCorrectorToolLogic::EnterMergeMode() { EnterMode(State::MergeSelectFirst, 1); }
void MeshCorrectorToolLogic::EnterDeleteMode() { EnterMode(State::DeleteSelect, 2); }
void MeshCorrectorToolLogic::EnterBrushMode() { EnterMode(State::BrushSelect, 3); }

// Undoes what selecting and working did to each mesh: highlight, hiding and partition number.
// Brush marks are wiped only if m_state is a brush state at the moment of the call, so whether the
// caller changes m_state before or after this call decides if the marks survive.
void MeshCorrectorToolLogic::ClearSelection()
{
    const std::shared_ptr<MeshSet> set = CurrentSet();
    for (const std::shared_ptr<SurfaceMesh>& mesh : m_selection)
    {
        mesh->SetSelected(false);
        mesh->SetVisible(true);
        mesh->SetBrushPartition(0);
        if (set && MeshCorrectorInBrush(m_state))
            set->ResetBrushMarks(mesh);
    }
    m_selection.clear();
}

void MeshCorrectorToolLogic::IncrementPartition()
{
    // Wraps within the eight partitions: 6 gives 7, and 7 gives 8 & 7 = 0.
    if (m_state == State::BrushPaint && !m_selection.empty())
        m_selection.front()->SetBrushPartition(uint8_t((m_selection.front()->GetBrushPartition() + 1) & 7));
}

void MeshCorrectorToolLogic::DecrementPartition()
{
    // Adding 7 is a step back modulo 8 without going negative: 3 gives 10 & 7 = 2, and 0 gives 7.
    if (m_state == State::BrushPaint && !m_selection.empty())
        m_selection.front()->SetBrushPartition(uint8_t((m_selection.front()->GetBrushPartition() + 7) & 7));
}

// [SECTION] Input

bool MeshCorrectorToolLogic::OnPress(QV::VR::IControllerPtr, QV::VR::IControllerPtr,
                                     QV::VR::IController::Button button)
{
    // Presses matter only while painting, where holding a button is the action. In all other
    // states the press is left to others and the release does the work.
    if (!GetCurrentProject() || m_state != State::BrushPaint)
        return false;
    if (button == QV::VR::IController::Trigger)
    {
        m_triggerHeld = true;
        return true;
    }
    if (button == QV::VR::IController::Grip)
    {
        m_gripHeld = true;
        return true;
    }
    return false;
}

// Advances the state machine on trigger release. A selection and the cut or join that follows it
// take separate releases, because each case handles only the state it started in. Past the button
// check the release is reported as handled even when nothing was under the laser.
bool MeshCorrectorToolLogic::OnUnpress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr,
                                       QV::VR::IController::Button button)
{
    VoxelProject* project = GetCurrentProject();
    if (!project)
        return false;
    if (controller)
        controller->SetAxisPulse(1.0f, 0);
    MeshManager* manager = project->GetMeshManager();
    // Same numbering as UpdateHover uses to store the hit: 0 for the primary hand, 1 for the
    // other. Both places must agree, or the release would pick the other hand's mesh.
    const int hand = GetOwner() && GetOwner()->IsPrimary() ? 0 : 1;
    const std::shared_ptr<SurfaceMesh> hovered = manager ? manager->GetHandMesh(hand) : nullptr;
    const bool loading = manager && manager->IsLoading();

    if (button == QV::VR::IController::Grip && m_state == State::BrushPaint)
    {
        // Releasing the grip ends the stroke altogether. With the trigger flag left set, the next
        // frame would go on painting with the opposite radius sign.
        m_gripHeld = false;
        m_triggerHeld = false;
        return true;
    }
    if (button != QV::VR::IController::Trigger)
        return false;

    switch (m_state)
    {
    case State::SplitSelect:
        if (hovered)
        {
            m_selection.push_back(hovered);
            m_state = State::SplitCut;
        }
        break;
    case State::SplitCut:
        if (!loading && controller && !m_selection.empty())
        {
            const std::shared_ptr<MeshSet> set = project->GetMeshSetPtr();
            if (!set)
                break;
            // Set before the task starts, so that a further trigger release falls to the default
            // case and cannot start a second cut of the same mesh.
            m_state = State::Busy;
            // The plane of the controller's up axis, carried into the mesh's coordinates: the point by the inverse
            // placement, the normal by the transposed one, so that the cut lies where the disc showed it also
            // when the placement scales its axes unevenly.
            const glm::mat4 placement = set->GetMeshWorldTransform(*m_selection.back());
            // The fourth component is 0, so only the rotation and scale of the pose act on the
            // axis, not its translation.
            const glm::vec3 up(RoomPose(controller) * glm::vec4(0.0f, 1.0f, 0.0f, 0.0f));
            MeshCutPlane plane;
            plane.point = glm::vec3(glm::inverse(placement) * glm::vec4(RoomPosition(controller), 1.0f));
            // A plane's normal moves by the transpose because n . (M v) equals (transpose(M) n) .
            // v. Example: a placement doubling x and a room normal (1, 1, 0) give (2, 1, 0); the
            // in-plane room direction (1, -1, 0) becomes (0.5, -1, 0) in the mesh, and 0.5 * 2 - 1
            // = 0 shows it still lies in the plane. The length need not be 1.
            plane.normal = glm::transpose(glm::mat3(placement)) * up;
            m_cutPlanes.push_back(plane);
            StartSplit();
            Print(0, "2 mesh splitting tasks have been pushed to queue.\n");
        }
        break;
    case State::MergeSelectFirst:
        if (hovered)
        {
            m_selection.push_back(hovered);
            m_state = State::MergeSelectSecond;
        }
        break;
    case State::MergeSelectSecond:
        // The names are compared so that a mesh is not joined with itself. A release that fails
        // the test leaves the first selection in place, and the user can aim again.
        if (!loading && hovered && !m_selection.empty() && hovered->GetName() != m_selection.front()->GetName())
        {
            m_selection.push_back(hovered);
            // As with the cut, Busy comes before the task, so that a further release cannot add a
            // third mesh to the selection.
            m_state = State::Busy;
            StartMerge();
            Print(0, "1 mesh merging task has been pushed to queue.\n");
        }
        break;
    case State::DeleteSelect:
        if (hovered)
        {
            m_selection.push_back(hovered);
            // Nothing is removed yet: the mesh is only selected, and the prompt's answer leads to
            // SaveChanges or ResetChanges.
            m_state = State::DeletePending;
            ShowAcceptPrompt();
        }
        break;
    case State::BrushSelect:
        if (hovered)
        {
            m_state = State::BrushPaint;
            m_selection.push_back(hovered);
            SetPartitionButtons();
        }
        break;
    case State::BrushPaint: m_triggerHeld = false; break;
    default: break;
    }
    return true;
}

// [SECTION] Frame

void MeshCorrectorToolLogic::Update(float)
{
    // Runs ahead of the project check, so the buttons are bound even while no project is open. The
    // flag limits it to one time.
    if (!m_radialBound && GetOwner() && GetOwner()->GetRadialMenu())
    {
        SetButton(RadialDown, "Erase Mode", m_eraseVerticesIcon, &MeshCorrectorToolLogic::EnterBrushMode);
        SetButton(RadialLeft, "Delete Mode", m_eraseIcon, &MeshCorrectorToolLogic::EnterDeleteMode);
        SetButton(RadialRight, "Merge Mode", m_mergeIcon, &MeshCorrectorToolLogic::EnterMergeMode);
        m_radialBound = true;
    }
    VoxelProject* project = GetCurrentProject();
    if (!project)
    {
        // With no project left the halves have nothing to be saved into, so they are let go here.
        if (m_positiveHalf && m_negativeHalf)
        {
            m_positiveHalf.reset();
            m_negativeHalf.reset();
        }
        return;
    }
    // Tried once per frame until every part has reached the set; FinishPartitionSave empties the
    // pointer when it starts the save.
    if (m_partitionSave)
        FinishPartitionSave();
    // A project switch that came during Busy is carried out here on the first frame after the
    // task. The call may set the flag again if meshes are still loading.
    if (m_wristPending && m_state != State::Busy)
        ReverseForPreviousProject();

    // The hovered mesh is refreshed only where a release would select one. In SplitCut the aim
    // belongs to the cutting disc, so no laser is drawn.
    switch (m_state)
    {
    case State::SplitSelect:
    case State::MergeSelectFirst:
    case State::MergeSelectSecond:
    case State::DeleteSelect:
    case State::BrushSelect: UpdateHover(); break;
    default: break;
    }

    ToolServices* core = GetCore();
    const QV::VR::IControllerPtr controller = GetOwner()->GetController();
    if (m_state == State::BrushPaint && core && controller)
    {
        // Pointing at the in-room screen stops the painting.
        const MenuStateMachine* menus = core->GetMenuStateMachine();
        VirtualDisplay* display = core->GetVirtualDisplay();
        // Dropping the flags, rather than just skipping the stroke, means that the trigger must be
        // pressed again after pointing away from the screen.
        if (menus && menus->IsMenuOpen() && display && display->GetIntersection(controller, true).distance > 0.0f)
        {
            m_gripHeld = false;
            m_triggerHeld = false;
        }
    }

    // The highlight is set anew on every frame for as long as the state lasts; ClearSelection
    // takes it off again. Apart from a pending join, which lights up both of its sources, only the
    // first selected mesh is marked.
    switch (m_state)
    {
    case State::SplitCut:
    case State::SplitPending:
    case State::MergeSelectSecond:
    case State::DeletePending:
    case State::BrushPaint:
        if (!m_selection.empty())
            m_selection.front()->SetSelected(true);
        break;
    case State::MergePending:
        for (size_t i = 0; i < std::min<size_t>(2, m_selection.size()); ++i)
            m_selection[i]->SetSelected(true);
        break;
    default: break;
    }

    if (m_state == State::SplitCut)
        DrawToolGeometry(true);
    else if (m_state == State::BrushPaint)
        DrawToolGeometry(false);

    if (DefaultToolScene* scene = GetOwner()->GetScene())
    {
        const MeshManager* manager = project->GetMeshManager();
        scene->SetIndicatorVisible(manager && manager->IsLoading());
    }
}

bool MeshCorrectorToolLogic::IsUnavailable() const
{
    VoxelProject* project = GetCurrentProject();
    if (!project)
        return false;
    const std::shared_ptr<MeshSet> set = project->GetMeshSetPtr();
    const MeshManager* manager = project->GetMeshManager();
    // The tool is unavailable only when there are no meshes and none on the way. While meshes load
    // it stays usable, and a missing project does not count as unavailable.
    return !(set && set->HasMeshes()) && !(manager && manager->IsLoading());
}

// Casts the controller's ray into the set, draws the laser and leaves the nearest mesh with the
// manager, where OnUnpress picks it up on trigger release.
void MeshCorrectorToolLogic::UpdateHover()
{
    ToolServices* core = GetCore();
    VoxelProject* project = GetCurrentProject();
    const QV::VR::IControllerPtr controller = GetOwner() ? GetOwner()->GetController() : nullptr;
    if (!core || !project || !controller)
        return;
    if (VirtualDisplay* display = core->GetVirtualDisplay())
    {
        const MenuStateMachine* menus = core->GetMenuStateMachine();
        // A distance of 0 or more means that the ray meets the virtual display. The method then
        // ends early: no laser is drawn and the stored hand mesh is not changed.
        if (display->GetIntersection(controller, menus && menus->IsMenuOpen()).distance >= 0.0f)
            return;
    }
    const glm::vec3 origin = RoomPosition(controller);
    // The controller points along its negative z axis, the third column of the pose.
    const glm::vec3 direction = -glm::vec3(RoomPose(controller)[2]);
    float distance = SurfaceMesh::k_noHit;
    std::shared_ptr<SurfaceMesh> hit;
    if (const std::shared_ptr<MeshSet> set = project->GetMeshSetPtr())
        set->GetNearestSurfacePoint(origin, direction, distance, hit);
    // The laser ends at the surface it meets, but is never drawn longer than k_laserLength.
    if (LinePointerComponent* line = GetLinePointer())
        line->DrawRay(controller, std::min(distance, k_laserLength), k_laserWidth, MeshCorrectorLaserColour(m_state),
                      false);
    // A miss is stored too: hit is then null, which takes the previous mesh off this hand so that
    // a release selects nothing.
    if (MeshManager* manager = project->GetMeshManager())
        manager->SetHandMesh(hit, GetOwner()->IsPrimary() ? 0 : 1);
}

// Draws either the cutting disc or the brush, and in the second case also sends the brush stroke
// itself. Painting therefore happens once per frame, at the place where the sphere is drawn.
void MeshCorrectorToolLogic::DrawToolGeometry(bool cutPreview)
{
    ToolServices* core = GetCore();
    IGeometryRenderer* renderer = core ? core->GetGeometryRenderer() : nullptr;
    const QV::VR::IControllerPtr controller = GetOwner() ? GetOwner()->GetController() : nullptr;
    if (!renderer || !controller)
        return;
    const glm::vec3 centre = BrushCentre(controller);
    const float radius = BrushRadius();
    const glm::mat4 pose = RoomPose(controller);
    if (cutPreview)
    {
        // A flat disc in the cut plane: a cylinder 0.001 high along the controller's up axis.
        const glm::vec3 up(pose * glm::vec4(0.0f, 1.0f, 0.0f, 0.0f));
        // The first vertex carries the disc's centre and radius, the second only fixes the other
        // end of the cylinder. Its height follows the up axis that OnUnpress also takes as the
        // plane's normal.
        renderer->AddVertex(centre, radius, 50, 0, 0, 255);
        renderer->AddVertex(centre + 0.001f * up, 0.001f, 50, 0, 0, 255);
        renderer->EndCylinders();
        return;
    }
    if (m_selection.empty())
        return;
    const std::shared_ptr<SurfaceMesh>& mesh = m_selection.front();
    if (m_triggerHeld)
    {
        // The pass is requested in each frame the trigger is held. The sphere goes with it, and
        // the sign of its radius tells the two strokes apart: positive with the grip held,
        // negative without.
        mesh->RequestBrushPass();
        if (const std::shared_ptr<MeshSet> set = CurrentSet())
            set->SetBrushSphere(centre, m_gripHeld ? radius : -radius);
    }
    const int partition = mesh->GetBrushPartition();
    // Partitions 1 to 7 show their palette colour, the same index later passed for the part's
    // mesh; partition 0 shows the mesh's own colour.
    const glm::ivec3 colour = partition != 0 ? GetiVec3Color(partition) : glm::ivec3(mesh->GetColor());
    if (partition == 0 && !m_gripHeld)
    {
        // Partition 0 paints the vertices back to the mesh itself: the reset icon says so.
        const glm::vec3 back(pose * glm::vec4(0.0f, 0.0f, 1.0f, 0.0f));
        renderer->AddVertexRGB(centre + 0.05f * back, 0.002f, 255, 255, 255);
        renderer->SetLabelTexture(m_resetIcon, 10, 10, 5, 5);
        renderer->EndBillboards();
    }
    // With the grip held each channel is cut to a third, so 120 becomes 40, which sets the two
    // strokes apart to the eye.
    const int dim = m_gripHeld ? 3 : 1;
    renderer->AddVertexRGB(centre, radius, colour.r / dim, colour.g / dim, colour.b / dim);
    renderer->EndSpheres();
}

// [SECTION] Accepting and discarding

void MeshCorrectorToolLogic::ShowAcceptPrompt()
{
    if (!GetCurrentProject())
        return;
    const std::shared_ptr<Toolchain> chain = GetOwner() ? GetOwner()->GetOwner() : nullptr;
    IToolNotices* notices = chain ? chain->GetNotices() : nullptr;
    if (!notices)
        return;
    // The prompt can outlive this component, so the callbacks hold a weak pointer to m_lifetime
    // and do nothing once it has expired.
    const std::weak_ptr<int> alive = m_lifetime;
    notices->ShowPrompt(
        k_promptMessage, k_promptTitle, "No", "Yes", "",
        [this, alive] {
            if (!alive.expired())
                ResetChanges();
        },
        [this, alive] {
            if (!alive.expired())
                SaveChanges();
        },
        {});
}

// Common end of a saved operation: returns to the mode's selecting state and gives back the
// pending unit that SaveChanges took. The selection is cleared before the state changes, so under
// Busy no brush marks are reset.
void MeshCorrectorToolLogic::EndOperation(MeshManager* manager, State mode)
{
    ClearSelection();
    m_state = mode;
    if (manager)
        manager->AddPendingMeshes(-1);
    // The state already equals the target, so the table answers Keep and these calls only rewrite
    // the radial buttons.
    switch (mode)
    {
    case State::SplitSelect: EnterSplitMode(); break;
    case State::MergeSelectFirst: EnterMergeMode(); break;
    case State::DeleteSelect: EnterDeleteMode(); break;
    case State::BrushSelect: EnterBrushMode(); break;
    default: break;
    }
}

// Carries out whatever is pending. It does nothing while the manager is loading or without a
// selection. Each saving case goes to Busy and takes one pending unit, which comes back through
// EndOperation, or directly if the component is gone when the save reports.
void MeshCorrectorToolLogic::SaveChanges()
{
    VoxelProject* project = GetCurrentProject();
    MeshManager* manager = project ? project->GetMeshManager() : nullptr;
    const std::shared_ptr<MeshSet> set = project ? project->GetMeshSetPtr() : nullptr;
    if (!manager || !set || manager->IsLoading() || m_selection.empty())
        return;
    const std::weak_ptr<int> alive = m_lifetime;

    switch (m_state)
    {
    case State::SplitPending:
    {
        m_state = State::Busy;
        manager->AddPendingMeshes(1);
        const std::shared_ptr<SurfaceMesh> source = m_selection.back();
        ForgetUnsaved(*set, *source);
        // Read before the source is removed, and captured by the callback, which needs it to
        // decide whether materials must be copied in the store as well.
        const bool textured = source->IsTextured();
        for (const std::shared_ptr<SurfaceMesh>& half : {m_positiveHalf, m_negativeHalf})
            if (half && textured)
                half->CopyMaterialFrom(source);
        const std::string sourceName = source->GetName();
        // Must match the names StartSplit gave the halves; both come from the same source name and
        // suffixes. "cell.obj" gives "cell_p.obj" and "cell_n.obj".
        const std::vector<std::string> halves = {MeshCorrectorGeometry::DerivedName(sourceName, "_p"),
                                                 MeshCorrectorGeometry::DerivedName(sourceName, "_n")};
        m_positiveHalf.reset();
        m_negativeHalf.reset();
        // Taken out before SaveMeshes, so that the set being written holds the halves and no
        // longer the source.
        set->RemoveMesh(sourceName);
        // The source leaves the store only once both halves are written: a save that fails or is cut short
        // keeps it (a kill included: the next opening finishes or undoes the exchange).
        manager->BeginReplacement({sourceName}, halves);
        manager->SaveMeshes(set.get(), [this, alive, manager, sourceName, halves, textured](bool stored) {
            if (stored)
            {
                if (textured)
                {
                    // Has to come before EndReplacement: the stored materials are looked up under
                    // the source's name, and the source leaves the store in that call.
                    manager->CopyMeshMaterials(sourceName, halves);
                    Print(0, "New materials saved.\n");
                }
                manager->EndReplacement({sourceName}, halves);
            }
            else
            {
                Print(1, "The mesh %s stays stored: its halves could not be saved\n", sourceName.c_str());
            }
            // EndOperation works on this component, so it is reached only while m_lifetime still
            // exists. Otherwise just the pending unit is returned.
            if (alive.expired())
            {
                manager->AddPendingMeshes(-1);
                return;
            }
            EndOperation(manager, State::SplitSelect);
        });
        break;
    }
    case State::MergePending:
    {
        // Checked before the state changes, so an incomplete selection leaves everything as it
        // was.
        if (m_selection.size() < 2)
            return;
        m_state = State::Busy;
        manager->AddPendingMeshes(1);
        std::vector<std::string> sources;
        for (size_t i = 0; i < 2; ++i)
        {
            ForgetUnsaved(*set, *m_selection[i]);
            sources.push_back(m_selection[i]->GetName());
            set->RemoveMesh(sources.back());
        }
        // Named after the mesh selected first, as in StartMerge, even if that method swapped the
        // two for the join itself. "a.obj" joined with "b.obj" gives "a_m.obj".
        const std::vector<std::string> merged = {MeshCorrectorGeometry::DerivedName(sources.front(), "_m")};
        manager->BeginReplacement(sources, merged);
        manager->SaveMeshes(set.get(), [this, alive, manager, sources, merged](bool stored) {
            if (stored)
                manager->EndReplacement(sources, merged);
            else
                Print(1, "The merged meshes stay stored: their union could not be saved\n");
            if (alive.expired())
            {
                manager->AddPendingMeshes(-1);
                return;
            }
            EndOperation(manager, State::MergeSelectFirst);
        });
        break;
    }
    case State::DeletePending:
    {
        m_state = State::Busy;
        manager->AddPendingMeshes(1);
        const std::shared_ptr<SurfaceMesh> mesh = m_selection.back();
        ForgetUnsaved(*set, *mesh);
        // Copied before the removal, since the store is addressed by the same name afterwards.
        // Unlike the other cases there is nothing to write, so the pending unit is taken and
        // returned within this case.
        const std::string name = mesh->GetName();
        set->RemoveMesh(name);
        manager->DeleteMeshFromDB(name);
        EndOperation(manager, State::DeleteSelect);
        break;
    }
    case State::BrushPaint:
    {
        // The local pointer and the mark count are taken first because ClearSelection empties
        // m_selection.
        const std::shared_ptr<SurfaceMesh> mesh = m_selection.front();
        const uint32_t marked = mesh->GetBrushMarkCount();
        m_state = State::Busy;
        // Under Busy the marks stay for the split to read.
        ClearSelection();
        if (marked == 0)
        {
            // Nothing was painted, so no task is started and no pending unit is taken; only the
            // state and the buttons go back.
            m_state = State::BrushSelect;
            EnterBrushMode();
            break;
        }
        manager->AddPendingMeshes(1);
        StartPartition(mesh);
        break;
    }
    default: break;
    }
}

// Gives up the pending change and returns to the selecting state of the same mode. The selecting
// states and Busy fall to the default, so Reset has no effect there.
void MeshCorrectorToolLogic::ResetChanges()
{
    VoxelProject* project = GetCurrentProject();
    if (!project)
        return;
    const MeshManager* manager = project->GetMeshManager();
    const bool loading = manager && manager->IsLoading();
    const std::shared_ptr<MeshSet> set = project->GetMeshSetPtr();
    switch (m_state)
    {
    case State::SplitCut:
        m_state = State::SplitSelect;
        ClearSelection();
        break;
    case State::SplitPending:
        // While the halves are still being handed over the reset is refused and the state stays,
        // so the reload does not run in the middle of it.
        if (loading)
            break;
        m_state = State::SplitSelect;
        m_positiveHalf.reset();
        m_negativeHalf.reset();
        // The reload comes before ClearSelection, which then makes the hidden source visible
        // again.
        if (set)
            set->Reload();
        ClearSelection();
        EnterSplitMode();
        break;
    case State::MergeSelectSecond:
        ClearSelection();
        m_state = State::MergeSelectFirst;
        break;
    case State::MergePending:
        if (loading)
            break;
        m_state = State::MergeSelectFirst;
        if (set)
            set->Reload();
        ClearSelection();
        EnterMergeMode();
        break;
    case State::DeletePending:
        ClearSelection();
        m_state = State::DeleteSelect;
        EnterDeleteMode();
        break;
    case State::BrushPaint:
        // BrushSelect still counts as a brush state, so ClearSelection wipes the marks although
        // the state has already changed.
        m_state = State::BrushSelect;
        ClearSelection();
        // Needed for the buttons: it puts the mode entries back where the partition steps were.
        EnterBrushMode();
        break;
    default: break;
    }
}

// [SECTION] Tasks

void MeshCorrectorToolLogic::StartSplit()
{
    const std::shared_ptr<MeshSet> set = CurrentSet();
    MeshManager* manager = CurrentManager();
    const std::shared_ptr<SurfaceMesh> source = m_selection.back();
    const MeshCutPlane plane = m_cutPlanes.back();
    // A stored mesh keeps its geometry on the GPU only.
    const bool readBack = source->GetVertices().empty() && source->IsUploaded();
    // Done before the task is queued, so that the task finds vertices and indices in the CPU copy.
    // The completion releases the copy again, but only if it was made here.
    if (readBack)
        source->ReadBackGeometry(false);
    manager->AddPendingMeshes(1);
    const std::weak_ptr<int> alive = m_lifetime;
    TaskManager::GetInstance()->AddTask(new TaskManager::Task([this, alive, set, source, plane, readBack](
                                                                  std::function<void()>& completion) {
        auto positive = std::make_shared<SurfaceMesh>(MeshCorrectorGeometry::DerivedName(source->GetName(), "_p"));
        auto negative = std::make_shared<SurfaceMesh>(MeshCorrectorGeometry::DerivedName(source->GetName(), "_n"));
        MeshCorrectorGeometry::SplitMeshByPlane(*source, plane, *positive, *negative);
        // Each half needs at least one triangle. A plane that misses the mesh puts everything on
        // one side and leaves the other with 0 indices, so the cut is not kept.
        const bool kept = positive->GetIndexCount() >= 3 && negative->GetIndexCount() >= 3;
        if (kept)
        {
            positive->BuildCollisionMesh();
            negative->BuildCollisionMesh();
        }
        completion = [this, alive, set, source, positive, negative, readBack, kept] {
            if (readBack)
                source->ReleaseBuffers();
            MeshManager* manager = ManagerOfSet(set);
            if (!manager)
                return;
            if (alive.expired())
            {
                manager->AddPendingMeshes(-1);
                return;
            }
            // The plane is used up whether the cut is kept or not; the next trigger release pushes
            // a fresh one.
            m_cutPlanes.clear();
            if (!kept)
            {
                // Back to aiming with the same mesh still selected, so the user can place the disc
                // again.
                m_state = State::SplitCut;
            }
            else
            {
                // Held so that SaveChanges can copy the source's materials to them.
                m_positiveHalf = positive;
                m_negativeHalf = negative;
                source->SetVisible(false);
                // The halves' units are added before the task's own is returned, so the count does
                // not drop in between: from 0 it goes to 1 at the start, then 3, then 2.
                manager->AddPendingMeshes(2);
                // Each new mesh takes the next palette index: after a reset the first cut uses 0
                // and 1, and a join after it uses 2.
                manager->AddNewPaletteMesh(set.get(), positive->GetName(), positive, m_colorCounter++);
                manager->AddNewPaletteMesh(set.get(), negative->GetName(), negative, m_colorCounter++);
                m_state = State::SplitPending;
            }
            manager->AddPendingMeshes(-1);
            if (m_state == State::SplitPending)
                ShowAcceptPrompt();
            Print(0, "mesh splitting tasks done.\n");
        };
    }));
}

// Joins the two selected meshes in a task, in the same manner as StartSplit. Both entries of
// m_selection must be present.
void MeshCorrectorToolLogic::StartMerge()
{
    const std::shared_ptr<MeshSet> set = CurrentSet();
    MeshManager* manager = CurrentManager();
    const std::shared_ptr<SurfaceMesh> chosenFirst = m_selection[0];
    const std::shared_ptr<SurfaceMesh> chosenSecond = m_selection[1];
    const std::string name = MeshCorrectorGeometry::DerivedName(chosenFirst->GetName(), "_m");
    std::vector<std::shared_ptr<SurfaceMesh>> readBack;
    // Only meshes without a CPU copy are read back, and only these are released later, so a mesh
    // that already held its geometry keeps it.
    for (const std::shared_ptr<SurfaceMesh>& mesh : {chosenFirst, chosenSecond})
        if (mesh->GetVertices().empty() && mesh->IsUploaded())
        {
            mesh->ReadBackGeometry(false);
            readBack.push_back(mesh);
        }
    // A mesh with 32-bit indices goes first.
    const bool firstShort = chosenFirst->IsUploaded() ? chosenFirst->HasShortIndices()
                                                      : !chosenFirst->GetIndices16().empty();
    // Swaps whenever the chosen first mesh is 16-bit. With a 16-bit A and a 32-bit B the order is
    // B, A; with A 32-bit it stays A, B; with both 16-bit it is also B, A. The result takes the
    // transform of the mesh that goes first here, while its name still comes from A.
    const std::shared_ptr<SurfaceMesh> first = firstShort ? chosenSecond : chosenFirst;
    const std::shared_ptr<SurfaceMesh> second = firstShort ? chosenFirst : chosenSecond;
    manager->AddPendingMeshes(1);
    const std::weak_ptr<int> alive = m_lifetime;
    TaskManager::GetInstance()->AddTask(new TaskManager::Task([this, alive, set, first, second, name, readBack](
                                                                  std::function<void()>& completion) {
        auto merged = std::make_shared<SurfaceMesh>(name);
        MeshCorrectorGeometry::MergeMeshGeometry(*merged, *first, *second);
        merged->BuildCollisionMesh();
        completion = [this, alive, set, merged, readBack] {
            for (const std::shared_ptr<SurfaceMesh>& mesh : readBack)
                mesh->ReleaseBuffers();
            MeshManager* manager = ManagerOfSet(set);
            if (!manager)
                return;
            if (alive.expired())
            {
                manager->AddPendingMeshes(-1);
                return;
            }
            // As in StartSplit, the new mesh's unit is added before the task's unit is given back.
            manager->AddPendingMeshes(1);
            manager->AddNewPaletteMesh(set.get(), merged->GetName(), merged, m_colorCounter++);
            m_state = State::MergePending;
            manager->AddPendingMeshes(-1);
            ShowAcceptPrompt();
        };
    }));
}

// Breaks the painted mesh into its parts and puts them in the set in place of the source. The
// pending unit taken by SaveChanges stays open through the task and is returned only when the save
// ends or nothing is left to save.
void MeshCorrectorToolLogic::StartPartition(const std::shared_ptr<SurfaceMesh>& source)
{
    const std::shared_ptr<MeshSet> set = CurrentSet();
    // The marks are in the GPU copy only, also for a mesh that holds its geometry.
    const bool readBack = source->IsUploaded();
    if (readBack)
        source->ReadBackGeometry(false);
    const std::weak_ptr<int> alive = m_lifetime;
    TaskManager::GetInstance()->AddTask(new TaskManager::Task([this, alive, set, source, readBack](
                                                                  std::function<void()>& completion) {
        auto parts = std::make_shared<std::array<std::shared_ptr<SurfaceMesh>, MeshCorrectorGeometry::k_partitionCount>>();
        // Leaves null where a partition kept no triangle. With only 0 and 3 in use, "cell.obj"
        // gives "cell_0.obj" and "cell_3.obj" and six empty places.
        MeshCorrectorGeometry::SplitMeshByPartition(*source, *parts);
        for (const std::shared_ptr<SurfaceMesh>& part : *parts)
            if (part)
                part->BuildCollisionMesh();
        completion = [this, alive, set, source, parts, readBack] {
            if (readBack)
                source->ReleaseBuffers();
            MeshManager* manager = ManagerOfSet(set);
            if (!manager)
                return;
            if (alive.expired())
            {
                manager->AddPendingMeshes(-1);
                return;
            }
            // The name is kept apart from the mesh because the store still holds the source under
            // it until the parts are written.
            const std::string name = source->GetName();
            ForgetUnsaved(*set, *source);
            set->RemoveMesh(name);
            auto save = std::make_unique<PartitionSave>();
            save->set = set;
            save->sourceName = name;
            for (int i = 0; i < MeshCorrectorGeometry::k_partitionCount; ++i)
            {
                const std::shared_ptr<SurfaceMesh>& part = (*parts)[size_t(i)];
                if (!part)
                    continue;
                manager->AddPendingMeshes(1);
                // Partition 0 holds the vertices whose partition bits are clear, so this part goes
                // on in the source's colour. The others take the palette index the brush showed
                // for them.
                if (i == 0)
                    manager->AddNewMesh(set.get(), part->GetName(), part, source->GetColor());
                else
                    manager->AddNewPaletteMesh(set.get(), part->GetName(), part, i);
                save->parts.push_back(part);
            }
            if (save->parts.empty())
            {
                // Everything was erased: the mesh goes, nothing replaces it.
                manager->DeleteMeshFromDB(name);
                EndOperation(manager, State::BrushSelect);
                return;
            }
            // Saved once every part is in the set (the hand-overs run on the manager's next updates).
            m_partitionSave = std::move(save);
        };
    }));
}

// Second half of StartPartition, called from Update on every frame while a save is waiting. The
// state is still Busy, so no other operation can start in the meantime.
void MeshCorrectorToolLogic::FinishPartitionSave()
{
    MeshManager* manager = ManagerOfSet(m_partitionSave->set);
    if (!manager)
    {
        // The project that held the set is gone. Dropping the save and leaving Busy frees the tool
        // for the next selection.
        m_partitionSave.reset();
        m_state = State::BrushSelect;
        return;
    }
    // Compares the pointer, not just the name, so that another mesh stored under the same name is
    // not taken for the part. A single missing part puts the save off to the next frame.
    for (const std::shared_ptr<SurfaceMesh>& part : m_partitionSave->parts)
        if (m_partitionSave->set->GetMeshByName(part->GetName()) != part)
            return;
    // Moved out of the member first, so the next Update does not start the same save again.
    const std::unique_ptr<PartitionSave> save = std::move(m_partitionSave);
    const std::weak_ptr<int> alive = m_lifetime;
    const std::string sourceName = save->sourceName;
    std::vector<std::string> parts;
    for (const std::shared_ptr<SurfaceMesh>& part : save->parts)
        parts.push_back(part->GetName());
    manager->BeginReplacement({sourceName}, parts);
    manager->SaveMeshes(save->set.get(), [this, alive, manager, sourceName, parts](bool stored) {
        if (stored)
            manager->EndReplacement({sourceName}, parts);
        else
            Print(1, "The mesh %s stays stored: its parts could not be saved\n", sourceName.c_str());
        if (alive.expired())
        {
            manager->AddPendingMeshes(-1);
            return;
        }
        EndOperation(manager, State::BrushSelect);
    });
}

// [SECTION] Projects

void MeshCorrectorToolLogic::OnWristSelection()
{
    // A running task still needs the selection and the state, so the switch is only noted here and
    // Update carries it out after Busy ends.
    if (m_state == State::Busy)
    {
        Print(0, "wait for the task\n");
        m_wristPending = true;
        return;
    }
    ReverseForPreviousProject();
}

// Returns the tool to a selecting state after the user has moved to the other project. It works on
// the manager and set of the project left, not on the current ones.
void MeshCorrectorToolLogic::ReverseForPreviousProject()
{
    ToolServices* core = GetCore();
    VoxelProject* attached = core ? core->GetAttachedProject() : nullptr;
    // The project left is the one that is not current: the attached one if it exists and is not
    // current, otherwise the main project. This expects the current mark to have moved already.
    VoxelProject* previous = !core                                  ? nullptr
                             : attached && !attached->GetIsCurrent() ? attached
                                                                     : BaseProject::ToVoxelProject(core->GetProject());
    const MeshManager* manager = previous ? previous->GetMeshManager() : nullptr;
    const std::shared_ptr<MeshSet> set = previous ? previous->GetMeshSetPtr() : nullptr;
    const bool loading = manager && manager->IsLoading();
    // A pending cut or join is given up once its meshes are in: until then the request waits (the accept prompt
    // would otherwise act on the project switched to).
    if (loading && (m_state == State::SplitPending || m_state == State::MergePending))
    {
        // Update calls again on later frames until loading is over, then the steps below run.
        m_wristPending = true;
        return;
    }
    m_wristPending = false;
    if (const QV::VR::IControllerPtr controller = GetOwner() ? GetOwner()->GetController() : nullptr)
        controller->SetAxisPulse(1.0f, 0);
    if (!previous)
        return;
    // The selection belongs to the project left: its brush marks are cleared in its own set.
    auto clear = [&] {
        for (const std::shared_ptr<SurfaceMesh>& mesh : m_selection)
        {
            mesh->SetSelected(false);
            mesh->SetVisible(true);
            mesh->SetBrushPartition(0);
            if (set && MeshCorrectorInBrush(m_state))
                set->ResetBrushMarks(mesh);
        }
        m_selection.clear();
    };
    switch (m_state)
    {
    case State::SplitCut:
        m_state = State::SplitSelect;
        clear();
        break;
    case State::SplitPending:
    case State::MergePending:
        // The old state is read before the assignment, so one case serves both pending operations
        // and each goes back to its own first step.
        m_state = m_state == State::SplitPending ? State::SplitSelect : State::MergeSelectFirst;
        if (set)
            set->Reload();
        clear();
        break;
    case State::MergeSelectSecond:
        clear();
        m_state = State::MergeSelectFirst;
        break;
    case State::BrushPaint:
        clear();
        m_state = State::BrushSelect;
        break;
    default: break;
    }
}

// Puts the tool back to split selection and restarts the palette, so the next new mesh gets index
// 0 again. The state is set first, so EnterSplitMode finds Keep in the table and only lays out the
// buttons.
void MeshCorrectorToolLogic::ResetTool()
{
    m_state = State::SplitSelect;
    EnterSplitMode();
    m_cutPlanes.clear();
    m_colorCounter = 0;
    m_selection.clear();
}
