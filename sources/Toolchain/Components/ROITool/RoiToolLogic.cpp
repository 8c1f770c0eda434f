/*
 * Turns one hand's button presses into work on a box and on the masks inside it. OnPress picks the
 * job from the lock and resizing flags in the project's ROIManager and the renderer's mask preview
 * flag; Update then carries the job on each frame through MaskEditingFrame and BoxFrame, and
 * OnUnpress finishes it. Box, lock and edit mode live in the ROIManager, so both hands work on the
 * same ones, while drag and trigger flags belong to each instance and the other hand's are reached
 * through OtherHand. Mask edits are requests to the renderer, whose picked id is read back on a
 * later frame or at release. Two static flags coordinate the prompt for newly created surfaces
 * between the hands.
 */
#include "Toolchain/Components/ROITool/RoiToolLogic.h"

#include <algorithm>
#include <cmath>
#include <limits>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "Toolchain/ToolServices.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Meshes/MeshManager/MeshManager.h"
#include "Meshes/MeshSet/MeshSet.h"
#include "Tables/MultivariateData/Visualization.h"
#include "Annotations/ROIManager/ROIManager.h"
#include "VolumeRender/MaskProofing/MaskProofLogger.h"
#include "VolumeRender/Octree/DenseVoxelRenderer.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "SceneObjects/GeometryRenderer/IGeometryRenderer.h"
#include "SceneObjects/GeometryRenderer/UserGeometrySync.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Multiplayer/MultiplayerClient.h"
#include "SceneObjects/ProjectLeaves/DeviceChoiceState.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Scene/Projects/VoxelProject.h"
#include "Framework/ColorPalette.h"
#include "Render/GUI/BasicEvents.h"
#include "Render/GUI/EventManager.h"
#include "Render/TextEngine/LabelTextureFactory.h"
#include "Render/TextEngine/TextEngine.h"
#include "Render/Texture/QVTextureManager.h"
#include "Framework/VRWorldTransform.h"
#include "Toolchain/Components/DefaultToolDevices.h"
#include "Toolchain/Components/HexaRadialMenuComponent.h"
#include "Toolchain/Components/ROITool/RoiToolScene.h"
#include "SceneObjects/Notices/IToolNotices.h"
#include "Toolchain/Tool.h"
#include "Toolchain/Toolchain.h"
#include "Interface/VirtualDisplay/VirtualDisplay.h"

// Static, so it holds for both hands at once: while it is set no probe is armed, a touchpad press
// does not rebuild the radial menu, and UpdateSaveSurfaces waits for the mesh manager to become
// idle.
bool RoiToolLogic::s_meshCreationPending = false;
// Shared so that the second hand's instance does not open a second prompt; each instance still
// tracks its own view of the prompt in m_savePromptActive.
bool RoiToolLogic::s_savePromptShown = false;

namespace
{
constexpr int32_t k_triggerWord = 4;
constexpr int32_t k_thumbstickWord = 3;

// The colour of a mask id (0 to 255 per component): its own, else the shared palette's entry for the id.
glm::ivec3 MaskColour(const ROIManager& roi, uint16_t id)
{
    // Red sits in the lowest byte: 0x00FF8040 gives (64, 128, 255). A packed value of 0 counts as
    // "no own colour", so a mask cannot be given pure black this way.
    const uint32_t packed = roi.GetMaskColorByID(id);
    if (packed != 0)
        return glm::ivec3(int(packed & 0xFFu), int((packed >> 8) & 0xFFu), int((packed >> 16) & 0xFFu));
    // Ids wrap onto entries 1 to 24: id 24 gives 24 and id 25 gives 1 again. Id 0 gives entry 0,
    // because -1 % 24 is -1 in C++.
    const int entry = ((int(id) - 1) % 24) + 1;
    return glm::ivec3(GetVec3Color(entry));
}

// A missing controller or a button vector too short for the word counts as not pressed, so
// BoxFrame treats a lost controller like a released trigger.
bool ButtonPressed(const QV::VR::IControllerPtr& controller, int32_t word)
{
    if (!controller)
        return false;
    const std::vector<int32_t>& buttons = controller->GetButtons();
    return size_t(word) < buttons.size() && buttons[size_t(word)] >= 2;
}

// Icons are textures: without a GL context (a core that draws nothing) there are none to look up.
QV::TexturePtr Icon(const char* file, bool srgb)
{
    if (!glfwGetCurrentContext())
        return nullptr;
    return QV::TextureManager::GetInstance().GetTexture(file, srgb);
}
} // namespace

const char* RoiToolLogic::PointerIconFile(int32_t icon)
{
    // The position in this table is the number stored in m_pointerIcon: 1 while the box is
    // unlocked, 2 corner, 3 edge, 4 paint, 5 merge, 6 select, 7 delete, 8 erase. Reordering it
    // means changing those assignments too. Icon 0 and numbers out of range give null, and
    // DrawPointerIcon then draws nothing.
    static constexpr const char* k_files[9] = {nullptr,          "newROI.pvr", "resize.pvr",
                                               "drag.pvr",       "paint.pvr",  "merge.pvr",
                                               "color_picker.pvr", "trash.pvr", "erase.pvr"};
    return icon > 0 && icon < 9 ? k_files[icon] : nullptr;
}

// The flag is static, so building an instance for one hand clears it for the other as well.
RoiToolLogic::RoiToolLogic(Tool* owner) : ToolComponent(owner) { s_meshCreationPending = false; }

RoiToolLogic::~RoiToolLogic() = default;


void RoiToolLogic::SetMeshCreationPending() { s_meshCreationPending = true; }

void RoiToolLogic::LoadParameters(const pugi::xml_node&)
{
    m_brushUnit = k_brushUnit;
    m_pointerIcon = 0;
    m_colorsHiddenByGesture = false;
    // These actions must be assigned before the first trigger press or menu choice: OnPress,
    // MaskEditingFrame and the Merge Mode sector call them without testing for an empty one.
    m_selectProbeAction = [this] { ProbeSelect(); };
    m_mergeProbeAction = [this] { ProbeMerge(); };
    m_deleteProbeAction = [this] { ProbeDelete(); };
    m_clearMergePairAction = [this] { ClearMergePair(); };
}

// ---- Plumbing ------------------------------------------------------------------------------------------------

ToolServices* RoiToolLogic::GetCore() const { return GetOwner() ? GetOwner()->GetCore() : nullptr; }

VoxelProject* RoiToolLogic::CurrentProject() const { return GetCurrentProject(); }

IToolNotices* RoiToolLogic::Notices() const
{
    const std::shared_ptr<Toolchain> chain = GetOwner() ? GetOwner()->GetOwner() : nullptr;
    return chain ? chain->GetNotices() : nullptr;
}

QV::VR::IControllerPtr RoiToolLogic::OtherController(const QV::VR::IControllerPtr& controller) const
{
    // The lookup goes by identity first. A null or unknown controller falls through to the last
    // line, which answers from the owner's role: the primary hand gets the secondary controller,
    // the other hand the primary one.
    const DefaultToolDevices* devices = GetDevices();
    if (!devices)
        return nullptr;
    const QV::VR::IControllerPtr primary = devices->GetPrimaryController();
    const QV::VR::IControllerPtr secondary = devices->GetSecondaryController();
    if (controller && primary == controller)
        return secondary;
    if (controller && secondary == controller)
        return primary;
    return PrimaryHand() ? secondary : primary;
}

RoiToolLogic* RoiToolLogic::OtherHand(const QV::VR::IControllerPtr& other) const
{
    // Null covers every case without a rival: no toolchain, no other controller, a different kind
    // of tool in the other hand, or a lookup that leads back to this instance. Callers can
    // therefore read null as "nobody else is shaping the box".
    const std::shared_ptr<Toolchain> chain = GetOwner() ? GetOwner()->GetOwner() : nullptr;
    if (!chain || !other)
        return nullptr;
    const std::shared_ptr<Tool> tool = chain->GetActiveTool(other);
    RoiToolLogic* logic = tool ? tool->GetComponent<RoiToolLogic>() : nullptr;
    return logic == this ? nullptr : logic;
}

bool RoiToolLogic::PrimaryHand() const { return GetOwner() && GetOwner()->IsPrimary(); }

RoiToolScene* RoiToolLogic::Scene() const { return GetOwner() ? GetOwner()->GetComponent<RoiToolScene>() : nullptr; }

bool RoiToolLogic::Capturing() const
{
    // Covers both the capture itself and its preview. Drawing code tests this so that handles,
    // brushes and icons are not submitted during either.
    const ToolServices* core = GetCore();
    const KeyFrameManager* frames = core ? core->GetKeyFrameManager() : nullptr;
    return frames && (frames->GetIsCapturing() || frames->GetIsCapturingPreview());
}

bool RoiToolLogic::SpatialDisplay() const
{
    return DeviceChoice::StateOf(GetCore()) == DeviceChoice::k_spatialRealityDisplay;
}

void RoiToolLogic::Pulse(const QV::VR::IControllerPtr& controller, float ms) const
{
    if (controller)
        controller->SetAxisPulse(ms, 0);
}

void RoiToolLogic::PostMaskOctreePreview(bool on) const
{
    // The switch goes out as a GUI event and the octree is not touched here. Without a core, menus
    // or an event manager nothing is sent.
    const ToolServices* core = GetCore();
    MenuStateMachine* menus = core ? core->GetMenuStateMachine() : nullptr;
    QV::EventManager* events = menus ? menus->GetEventManager() : nullptr;
    if (!events)
        return;
    QV::BasicEvents::GUIAction action;
    action.action = "show_mask_octree";
    action.checked = on;
    action.value = -999.9f;
    action.adjusting = false;
    events->GetChannel<QV::BasicEvents::GUIAction>()->Dispatch(action, 1);
}

glm::mat4 RoiToolLogic::ControllerRoomOrientation(const QV::VR::IControllerPtr& controller) const
{
    const ToolServices* core = GetCore();
    const QV::VRWorldTransform* world = core ? core->GetVRWorldTransform() : nullptr;
    // The controller's transform applies first and the world matrix second. Replacing the fourth
    // column removes the position, but any scale in the two matrices stays in the first three
    // columns.
    glm::mat4 orientation = (world ? world->GetMatrix() : glm::mat4(1.0f)) *
                            (controller ? controller->GetTransform() : glm::mat4(1.0f));
    orientation[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
    return orientation;
}

int32_t RoiToolLogic::FindNearestPoint(const glm::vec3& point, const std::vector<glm::vec3>& points)
{
    // Returns -1 for an empty list, which callers must test before indexing. On a tie the lower
    // index stays, since a later point has to be strictly nearer.
    int32_t best = -1;
    float bestDistance = std::numeric_limits<float>::infinity();
    for (size_t i = 0; i < points.size(); ++i)
    {
        const float distance = glm::length(points[i] - point);
        if (best < 0 || distance < bestDistance)
        {
            best = int32_t(i);
            bestDistance = distance;
        }
    }
    return best;
}

glm::ivec4 RoiToolLogic::HandleColour(float distance)
{
    // Green means near enough to grab. Beyond that the colour runs from red to blue; 5.882353 is 1
    // / 0.17, so 0.085 past the highlight distance gives t = 0.5, about (135, 15, 135, 235). t is
    // not clamped, which works because BoxFrame draws handles only below k_handleCutOff.
    if (distance < k_highlightDistance)
        return glm::ivec4(25, 235, 15, 255);
    const float t = (distance - k_highlightDistance) * 5.882353f;
    const glm::vec4 near(255.0f, 15.0f, 15.0f, 235.0f), far(15.0f, 15.0f, 255.0f, 235.0f);
    return glm::ivec4(near + (far - near) * t);
}

// ---- Input ---------------------------------------------------------------------------------------------------

bool RoiToolLogic::OnPress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                           QV::VR::IController::Button button)
{
    VoxelProject* project = CurrentProject();
    ROIManager* roi = project ? project->GetROIManager() : nullptr;
    if (!project || !roi)
        return false;
    const std::shared_ptr<DenseVoxelRenderer> dvr = project->GetDVR().lock();
    OctreeDriver* octree = project->GetOctree();
    switch (button)
    {
    case QV::VR::IController::Trigger:
    {
        // Set before the job is chosen, so Update sees a held trigger whichever branch runs; the
        // select branch below takes it back.
        m_triggerHeld = true;
        const bool locked = roi->GetLocked();
        const bool resize = roi->GetEnableResizingForMaskOctree();
        const bool preview = dvr && dvr->IsMaskPreviewEnabled();
        // There are three cases. A resizable box, or an unlocked one with the mask preview on, is
        // shaped by its handles or drawn anew; an unlocked one without the preview is fitted to an
        // octree cell; a locked one that is not resizable has its masks edited.
        if (resize || (!locked && preview))
        {
            // One hand shapes the box at a time. The press is still consumed while the other hand
            // is busy, so components after this one do not act on it.
            RoiToolLogic* otherHand = OtherHand(other);
            if (otherHand && otherHand->IsShapingBox())
                return true;
            // Becomes the fixed corner of a new box; BoxFrame and OnUnpress span the box from here
            // to the pointer tip.
            m_pressPoint = GetPointerTipInProject(controller);
            const bool primary = PrimaryHand();
            // The highlighted indices were set by BoxFrame on an earlier frame, so the press grabs
            // exactly the handle the user saw light up. A corner is tested before an edge.
            if (roi->GetHighlightedCornerIndex(primary) >= 0)
                m_draggingCorner = true;
            else if (roi->GetHighlightedEdgeIndex(primary) >= 0)
                m_draggingEdge = true;
            if (m_draggingCorner || m_draggingEdge)
            {
                // The grabbing hand takes over: the other hand's highlight is removed, so that
                // hand cannot show or grab a handle of the box being dragged.
                if (otherHand)
                    otherHand->m_handleHighlighted = false;
                roi->HighlightEdge(-1, !primary);
                roi->HighlightCorner(-1, !primary);
                Pulse(controller, 2.0f);
            }
            else if (!locked && !roi->GetIsRoiDrawn())
            {
                // The new box starts with no extent, both corners at the press point, and BoxFrame
                // stretches it each frame. A box that is already drawn is not replaced by a press
                // in empty space.
                m_creatingRoi = true;
                m_roiCreated = false;
                roi->SetRoiBB(m_pressPoint, m_pressPoint, true);
            }
        }
        else if (!locked)
        {
            if (!octree || !octree->GetIsMaskPreviewEnabled())
            {
                // The fit leaves the box locked and resizable, so the next trigger press takes the
                // handle branch above. The preview event follows once that state is in place.
                FitRoiToOctreeCell(GetPointerTipInProject(controller));
                PostMaskOctreePreview(true);
            }
        }
        else
        {
            switch (roi->GetMaskEditMode())
            {
            case k_paintMode:
                Pulse(controller, 1.0f);
                break;
            case k_selectMode:
                // A pick is complete with the press, so the held state ends here. Merge and delete
                // keep it, and MaskEditingFrame arms their probes again while the trigger stays
                // down.
                m_selectProbeAction();
                m_triggerHeld = false;
                break;
            case k_mergeMode:
                // Merging takes two steps. With no replace id known yet the press picks a mask, as
                // in select mode; once the renderer holds an id the press merges.
                if (dvr && dvr->GetReplaceMaskID() != 0)
                    m_mergeProbeAction();
                else
                    m_selectProbeAction();
                break;
            case k_deleteMode:
                m_deleteProbeAction();
                break;
            case k_dilateMode:
                // Starts the dilation; the release in OnUnpress calls the same method with false.
                project->DilateMasks(true);
                break;
            default:
                break;
            }
        }
        return true;
    }
    case QV::VR::IController::Grip:
        if (roi->GetMaskEditMode() == k_paintMode)
        {
            // In paint mode the grip turns the brush into an eraser for as long as it is held;
            // PaintAt and MakeStroke both receive this flag.
            m_gripHeld = true;
            Pulse(controller, 2.0f);
        }
        return true;
    case QV::VR::IController::Touchpad:
        if (!s_meshCreationPending)
            RefreshRadialMenu();
        // Not consumed: the radial menu, after this component in the tool, opens on the same press with the
        // buttons just laid out.
        return false;
    default:
        return false;
    }
}

bool RoiToolLogic::OnUnpress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                             QV::VR::IController::Button button)
{
    VoxelProject* project = CurrentProject();
    ROIManager* roi = project ? project->GetROIManager() : nullptr;
    if (!project || !roi)
        return false;
    const std::shared_ptr<DenseVoxelRenderer> dvr = project->GetDVR().lock();
    OctreeDriver* octree = project->GetOctree();
    if (button == QV::VR::IController::Grip)
    {
        const bool primary = PrimaryHand();
        // Releasing the grip also abandons whatever this hand was doing to the box: its highlights
        // go and every shaping flag is cleared together.
        if (m_handleHighlighted)
        {
            roi->HighlightCorner(-1, primary);
            roi->HighlightEdge(-1, primary);
        }
        m_draggingEdge = m_handleHighlighted = m_draggingCorner = m_creatingRoi = false;
        if (roi->GetMaskEditMode() == k_paintMode)
        {
            // Ending the erasing also ends the stroke, by running the trigger release. Otherwise a
            // trigger still held would go on painting with the current mask right where it had
            // been erasing. The grip flag is cleared first, so nothing later in the release sees
            // an eraser.
            m_gripHeld = false;
            if (roi->GetLocked())
                OnUnpress(controller, other, QV::VR::IController::Trigger);
        }
        return true;
    }
    if (button != QV::VR::IController::Trigger)
        return false;

    m_triggerHeld = false;
    project->CreateHistogram();
    project->CalculateColoc();
    const bool locked = roi->GetLocked();
    const bool resize = roi->GetEnableResizingForMaskOctree();
    if (!locked || resize)
    {
        // After a press that fitted the box to a cell the box is locked and resizable, so the
        // release refreshes the display and then returns false at the m_creatingRoi test, as no
        // box was being drawn by hand.
        m_draggingCorner = false;
        m_draggingEdge = false;
        if (locked && resize)
            RefreshRoiDisplay(true, false);
        else if (!locked && !resize && (!octree || !octree->GetIsMaskPreviewEnabled()))
        {
            if (dvr && dvr->IsMaskPreviewEnabled() && octree)
                octree->SetCountVolume(true);
            roi->SetAreMenusDirty({true, true});
            roi->SetLocked(true);
            if (dvr)
                dvr->SetCurrentMaskID(roi->GetMaskID());
            if (!s_meshCreationPending)
                RefreshRadialMenu();
            return true;
        }
        if (!m_creatingRoi)
            return false;
        m_creatingRoi = false;
        // Tells the next BoxFrame that a finished box exists; that frame copies it to a bound
        // second project and clears the flag again.
        m_roiCreated = true;
        roi->SetIsRoiDrawn(true);
        roi->SetPerformRoi(true);
        m_releasePoint = GetPointerTipInProject(controller);
        roi->SetRoiBB(m_pressPoint, m_releasePoint, true);
        return true;
    }

    // Mask editing.
    Pulse(controller, 1.0f);
    const int32_t mode = roi->GetMaskEditMode();
    // In select mode the second argument keeps this release from switching volume counting on; the
    // other modes let it start.
    RefreshRoiDisplay(true, mode == k_selectMode);
    if (mode == k_dilateMode)
        project->DilateMasks(false);
    else if (mode == k_selectMode || mode == k_mergeMode || mode == k_deleteMode)
    {
        // The probes deliver their result through the renderer, so the picked id is read at
        // release. With mask 3 current, a picked 7 makes 7 current and refreshes the menus; a
        // picked 0 or 3 changes nothing.
        const uint16_t picked = dvr ? dvr->GetReplaceMaskID() : 0;
        if (picked != 0 && picked != roi->GetMaskID())
        {
            project->SetMaskID(picked, false);
            roi->SetAreMenusDirty({true, true});
        }
    }
    return true;
}

// ---- Radial menu, lock, display ------------------------------------------------------------------------------

void RoiToolLogic::SetMode(int32_t mode)
{
    VoxelProject* project = CurrentProject();
    if (ROIManager* roi = project ? project->GetROIManager() : nullptr)
        roi->SetMaskEditMode(mode);
}

void RoiToolLogic::RefreshRadialMenu()
{
    // The sectors are laid out from the ROIManager's state: all empty without a box, left as they
    // are in 2D segmentation mode, lock and deactivate for a resizable box, and the six mask
    // actions otherwise. It has to run again after a state change, because a layout does not
    // update itself.
    VoxelProject* project = CurrentProject();
    ROIManager* roi = project ? project->GetROIManager() : nullptr;
    HexaRadialMenuComponent* menu = GetOwner() ? GetOwner()->GetComponent<HexaRadialMenuComponent>() : nullptr;
    if (!roi || !menu)
        return;
    static constexpr int32_t k_sectors[6] = {RadialLeft, RadialRight, RadialUpLeft, RadialUpRight, RadialDownLeft,
                                             RadialDownRight};
    if (!roi->GetIsRoiDrawn())
    {
        for (int32_t direction : k_sectors)
            menu->ClearButton(direction);
        return;
    }
    if (roi->GetIs2DSegmentationMode())
        return;
    const auto set = [menu](int32_t direction, const char* label, const char* icon, std::function<void()> action)
    {
        // Clearing first drops whatever an earlier layout left on the sector before the new
        // callback, icon and label go in.
        menu->ClearButton(direction);
        menu->SetButtonCallback(direction, RadialActivate, std::move(action));
        menu->SetButtonIcon(direction, Icon(icon, true));
        menu->SetButtonLabel(direction, label);
    };
    // Captured by value, so each lock sector keeps the state it was laid out for: in the resizable
    // layout it is true and "Lock ROI" calls SetRoiLocked(true); in the mask layout it is false
    // and "Unlock ROI" calls SetRoiLocked(false).
    const bool resize = roi->GetEnableResizingForMaskOctree();
    if (resize)
    {
        for (int32_t direction : {RadialUpRight, RadialDownRight, RadialUpLeft, RadialDownLeft})
            menu->ClearButton(direction);
        set(RadialRight, "Lock ROI", "lock.pvr", [this, resize] { SetRoiLocked(resize); });
        set(RadialLeft, "Deactivate ROI", "x.pvr", [this] { DeactivateRoi(); });
        return;
    }
    set(RadialRight, "New Mask", "new.pvr", [this] { NewMask(); });
    set(RadialUpRight, "Paint Mode", "paint.pvr", [this] { SetMode(k_paintMode); });
    set(RadialLeft, "Merge Mode", "merge.pvr",
        [this]
        {
            // Drops the ids of an earlier merge before the mode changes, so the next trigger press
            // starts with a pick and does not merge into an old choice.
            m_clearMergePairAction();
            SetMode(k_mergeMode);
        });
    set(RadialDownLeft, "Delete Mode", "trash.pvr",
        [this]
        {
            SetMode(k_deleteMode);
            // The warning appears on the first entry into delete mode, not on later ones.
            if (!m_deleteWarningShown)
            {
                if (IToolNotices* notices = Notices())
                    notices->ShowMessage(k_deleteWarningText, 4000, true);
                m_deleteWarningShown = true;
            }
        });
    set(RadialUpLeft, "Select Mode", "color_picker.pvr", [this] { SetMode(k_selectMode); });
    set(RadialDownRight, "Unlock ROI", "unlock.pvr", [this, resize] { SetRoiLocked(resize); });
}

void RoiToolLogic::RefreshRoiDisplay(bool propagate, bool keepCountingOff)
{
    VoxelProject* project = CurrentProject();
    ROIManager* roi = project ? project->GetROIManager() : nullptr;
    if (!roi || project->GetDVR().expired())
        return;
    // Counting is switched on just for a locked box and when the caller has not asked to keep it
    // off; the scene is refreshed either way.
    const bool locked = roi->GetLocked();
    if (OctreeDriver* octree = project->GetOctree(); octree && locked && !keepCountingOff)
        octree->SetCountVolume(true);
    if (RoiToolScene* scene = Scene())
        scene->Refresh(locked, propagate);
}

void RoiToolLogic::SetRoiLocked(bool lock)
{
    // "Locked" here means no longer resizable. The method flips the resizing flag and the octree's
    // resolution and leaves ROIManager's own lock flag alone, so after an unlock GetLocked() can
    // still be true while the handles work.
    VoxelProject* project = CurrentProject();
    ROIManager* roi = project ? project->GetROIManager() : nullptr;
    OctreeDriver* octree = project ? project->GetOctree() : nullptr;
    if (!roi || !octree)
        return;
    octree->AppendMaskOctreeIndex(true);
    // The values for unlocking: the resizable box is shown at fixed level 0. The lock branch
    // replaces both with the cached settings.
    int level = 0;
    bool clamp = true;
    if (lock)
    {
        // An unlock starts a save of the changed blocks, so a quick relock can arrive while that
        // is still running. The lock is then refused with a notice, before any flag changes, and
        // the user can try again.
        if (octree->GetIsSavingMaskBlock())
        {
            if (IToolNotices* notices = Notices())
                notices->ShowMessage(k_savingBlocksText, 3000, true);
            return;
        }
        roi->SetEnableResizingForMaskOctree(false);
        roi->SetSelectedRoiID(0);
        // Restores what the unlock branch cached. Unlocking at fixed level 3 caches (3, true) and
        // shows level 0; locking again brings back mode 1 and level 3. An adaptive setting is
        // cached as false and returns to mode 0.
        const auto [cachedLevel, cachedFixed] = roi->GetCachedMaskResolutionSettings();
        octree->SetResolutionMode(cachedFixed ? 1 : 0);
        // The box may have been resized since the unlock, so the highest allowed level is worked
        // out from its present bounds before the cached level is applied below.
        octree->UpdateMaxFixedLevelByRoi(roi->GetMin(), roi->GetMax());
        level = cachedLevel;
        clamp = cachedFixed;
    }
    else
    {
        // The blocks are written by the pool from copies the saver reads back before the nodes are cleared.
        octree->SaveUpdatedMaskBlocks(true);
        roi->SetEnableResizingForMaskOctree(true);
        octree->ClearMaskNodes(true, false);
        octree->ClearCache();
        // Must come before the resolution mode is set to 1 below; read afterwards, the mode would
        // be cached as fixed every time and the user's own choice would be lost.
        roi->CacheMaskResolutionSettings({octree->GetFixedLevel(), octree->GetResolutionMode() == 1});
        octree->SetResolutionMode(1);
    }
    octree->UpdateFixedLevel(level, clamp);
    // The page's lock box and resolution controls show the new state.
    roi->SetAreMenusDirty({true, true});
}

void RoiToolLogic::Reset()
{
    // Brings this hand back to rest and clears both static flags, so a pending surface prompt is
    // dropped for the other hand too. The menu and display are rebuilt last, from the cleared
    // state.
    VoxelProject* project = CurrentProject();
    if (ROIManager* roi = project ? project->GetROIManager() : nullptr)
        (void)roi->GetLocked();
    m_triggerHeld = false;
    m_savePromptActive = false;
    s_meshCreationPending = false;
    s_savePromptShown = false;
    RefreshRadialMenu();
    RefreshRoiDisplay(true, false);
}

void RoiToolLogic::FitBoxToCell(const glm::vec3& point, int height, glm::vec3& min, glm::vec3& max)
{
    // min and max come in as the whole volume and go out as the chosen cell. A point exactly on a
    // face counts as inside.
    bool outside = false;
    for (int axis = 0; axis < 3; ++axis)
        outside = outside || point[axis] < min[axis] || point[axis] > max[axis];
    if (outside)
    {
        // For a point outside, the result has the size of one cell but is centred on the origin.
        // With bounds of -1 to 1 and height 3 the size is 2 * 0.125 = 0.25, so the box runs from
        // -0.125 to 0.125. A negative height counts as 0.
        const glm::vec3 size = (max - min) * std::pow(0.5f, float(std::max(height, 0)));
        min = -0.5f * size;
        max = 0.5f * size;
        return;
    }
    DescendOctreeCell(point, min, max, height);
}

void RoiToolLogic::DescendOctreeCell(const glm::vec3& point, glm::vec3& min, glm::vec3& max, int count)
{
    for (int step = 0; step < count; ++step)
    {
        // Each step keeps the half that holds the point, on all three axes. On an axis from 0 to 8
        // with the point at 5, three steps give 4 to 8, then 4 to 6, then 4 to 5: a point on the
        // middle goes to the lower half. A count of 0 changes nothing.
        const glm::vec3 middle = 0.5f * (min + max);
        for (int axis = 0; axis < 3; ++axis)
        {
            if (point[axis] <= middle[axis])
                max[axis] = middle[axis];
            else
                min[axis] = middle[axis];
        }
    }
}

void RoiToolLogic::FitRoiToOctreeCell(const glm::vec3& point)
{
    VoxelProject* project = CurrentProject();
    ROIManager* roi = project ? project->GetROIManager() : nullptr;
    const ITransformation* transformation = project ? project->GetTransformation() : nullptr;
    if (!roi || !transformation)
        return;
    const std::shared_ptr<DenseVoxelRenderer> dvr = project->GetDVR().lock();
    OctreeDriver* octree = project->GetOctree();
    // The preview flag is switched on together with the lock and resizing flags set below, because
    // OnPress chooses its branch from these three.
    if (dvr)
        dvr->SetMaskPreviewEnabled(true);
    m_creatingRoi = false;
    m_roiCreated = true;
    roi->SetIsRoiDrawn(true);
    roi->SetLocked(true);
    roi->SetEnableResizingForMaskOctree(true);
    // The two corners are sorted per axis before use: FitBoxToCell compares the point with min and
    // max and would call every point outside if they were swapped.
    const auto [first, second] = transformation->GetBoundingBox();
    glm::vec3 min = glm::min(first, second), max = glm::max(first, second);
    // One halving per pyramid level, so the box ends up as the smallest cell that many steps reach
    // around the pointer.
    FitBoxToCell(point, project->GetProjectFile().GetPyramidHeight(), min, max);
    roi->SetRoiBB(min, max, true);
    if (octree)
    {
        // The same fixed mode and level 0 that SetRoiLocked(false) sets, since the box is now in
        // the same resizable state.
        octree->SetResolutionMode(1);
        octree->UpdateFixedLevel(0, true);
    }
    roi->SetAreMenusDirty({true, true});
    roi->SetMaskEditMode(k_paintMode);
    if (dvr)
        dvr->SetUseMaskedVolume(true);
    roi->SetPerformRoi(true);
}

void RoiToolLogic::DeactivateRoi()
{
    VoxelProject* project = CurrentProject();
    ROIManager* roi = project ? project->GetROIManager() : nullptr;
    if (!roi)
        return;
    // The box is deselected first, then what was derived from it is cleared: the visualisation,
    // the mask nodes and finally the preview switch. The visualisation is optional, so both a
    // missing entry and a null one are passed over.
    roi->SelectRoiByID(0);
    const auto& visualisations = project->GetMultivariateDataMap();
    if (const auto found = visualisations.find(MVD::DataSource(2)); found != visualisations.end() && found->second)
        found->second->Clear();
    if (OctreeDriver* octree = project->GetOctree())
    {
        octree->AppendMaskOctreeIndex(true);
        octree->ClearMaskNodes(false, false);
    }
    PostMaskOctreePreview(false);
}

// ---- Mask editing ----------------------------------------------------------------------------------------------

float RoiToolLogic::ProbeRadius(const VoxelProject& project) const
{
    // The brush unit is in room units while the probe works in the project's, hence the division:
    // at scale 2 the radius halves. A scale of zero or less falls back to the minimum radius,
    // which is also the lower limit for strongly enlarged projects.
    const ITransformation* transformation = project.GetTransformation();
    const float scale = transformation ? transformation->GetScale() : 1.0f;
    const float radius = scale > 0.0f ? m_brushUnit / scale : k_minimumProbeRadius;
    return std::max(radius, k_minimumProbeRadius);
}

void RoiToolLogic::ArmProbe(int kind)
{
    // No probe runs while surfaces are being built. Beyond that a probe needs a locked box and a
    // live renderer; otherwise the press has no effect.
    if (s_meshCreationPending)
        return;
    VoxelProject* project = CurrentProject();
    ROIManager* roi = project ? project->GetROIManager() : nullptr;
    const std::shared_ptr<DenseVoxelRenderer> dvr = project ? project->GetDVR().lock() : nullptr;
    if (!roi || !roi->GetLocked() || !dvr)
        return;
    // The kinds are 0 select, 1 merge and 2 delete. Those that change masks record the ids for
    // undo before the probe is set, a merge as (target, source) and a delete as (target, 0); a
    // pick changes nothing and records nothing.
    if (kind == 1)
    {
        const auto [target, source] = dvr->GetMaskIDPair();
        roi->PushUndoIdPair(glm::uvec2(target, source));
    }
    else if (kind == 2)
        roi->PushUndoIdPair(glm::uvec2(dvr->GetMaskIDPair().first, 0u));
    const QV::VR::IControllerPtr controller = GetOwner()->GetController();
    // This only places the request. The picked id turns up later through GetReplaceMaskID, which
    // OnUnpress and the merge branches read.
    dvr->SetProbe(GetPointerTipInProject(controller), ProbeRadius(*project), kind);
    if (dvr->IsMaskPreviewEnabled())
        if (OctreeDriver* octree = project->GetOctree())
            octree->ResetMaskRasterUpdated(false);
}

void RoiToolLogic::ProbeSelect() { ArmProbe(0); }
void RoiToolLogic::ProbeMerge() { ArmProbe(1); }
void RoiToolLogic::ProbeDelete() { ArmProbe(2); }

void RoiToolLogic::ClearMergePair()
{
    if (s_meshCreationPending)
        return;
    VoxelProject* project = CurrentProject();
    ROIManager* roi = project ? project->GetROIManager() : nullptr;
    const std::shared_ptr<DenseVoxelRenderer> dvr = project ? project->GetDVR().lock() : nullptr;
    if (roi && roi->GetLocked() && dvr)
        dvr->ClearReplaceMaskIDs();
}

void RoiToolLogic::NewMask()
{
    ToolServices* core = GetCore();
    VoxelProject* project = CurrentProject();
    if (!project)
        return;
    // Runs once per project, because each ROIManager tracks its own used ids: the same press may
    // move one project from 4 to 5 and the attached one from 4 to 9.
    const auto next = [this](VoxelProject& target)
    {
        ROIManager* roi = target.GetROIManager();
        if (!roi)
            return;
        uint16_t id = roi->GetMaskID();
        const uint16_t unused = roi->GetNextUnusedMaskID(id);
        // 0 means that no id is free. The project then stays on its current mask and the user is
        // told.
        if (unused == 0)
        {
            if (IToolNotices* notices = Notices())
                notices->ShowMessage(k_noUnusedMaskText, 3000, true);
        }
        else
            id = unused;
        target.SetMaskID(id, false);
        roi->SetAreMenusDirty({true, true});
    };
    next(*project);
    if (core && HasBoundSecondProject())
        if (VoxelProject* attached = core->GetAttachedProject(); attached && attached != project)
            next(*attached);
}

void RoiToolLogic::PaintAt(const glm::vec3& position, float radius, int32_t brushType)
{
    VoxelProject* project = CurrentProject();
    const std::shared_ptr<DenseVoxelRenderer> dvr = project ? project->GetDVR().lock() : nullptr;
    if (!dvr)
        return;
    // Position and radius must already be in project units; MaskEditingFrame converts them. The
    // held grip decides between painting and erasing.
    dvr->RequestMaskPaint(position, radius, m_gripHeld, brushType);
    if (dvr->IsMaskPreviewEnabled())
        if (OctreeDriver* octree = project->GetOctree())
            octree->ResetMaskRasterUpdated(false);
}

MaskStroke RoiToolLogic::MakeStroke(const glm::vec3& position, float radius, uint16_t maskId, bool erase, bool flat,
                                    int32_t brushType, const glm::mat4& orientation)
{
    MaskStroke stroke;
    stroke.center = position;
    stroke.radius = radius;
    // The mask id fills the low 16 bits and the options are or-ed in around it, so the k_stroke
    // flags must stay clear of those bits.
    uint32_t flags = maskId;
    // The options are read from this machine's settings and packed into the stroke, so the stroke
    // itself says how it was painted.
    if (ConfigManager::GetBoolVariable("eraseCurrentMask"))
        flags |= k_strokeEraseCurrentMask;
    if (erase)
        flags |= k_strokeErase;
    if (ConfigManager::GetBoolVariable("maskBlank"))
        flags |= k_strokeMaskBlank;
    if (ConfigManager::GetBoolVariable("cutplaneMaskInteraction"))
        flags |= k_strokeCutPlanes;
    if (ConfigManager::GetBoolVariable("overwriteExistingMaskOnly"))
        flags |= k_strokeOverwriteOnly;
    if (flat)
        flags |= k_strokeFlat;
    stroke.flags = flags;
    stroke.inverseRotation = orientation;
    // The brush type travels in the last matrix element, which is 1 in a plain rotation. Code that
    // reads the stroke must take it out before using the matrix as a transform.
    stroke.inverseRotation[3][3] = float(brushType);
    return stroke;
}

void RoiToolLogic::UpdateColorGesture(const QV::VR::IControllerPtr& controller)
{
    VoxelProject* project = CurrentProject();
    const std::shared_ptr<DenseVoxelRenderer> dvr = project ? project->GetDVR().lock() : nullptr;
    if (!dvr)
        return;
    // The gesture works only while a mask proofreading session runs.
    const std::shared_ptr<MaskProofLogger>& proof = dvr->GetMaskProofLogger();
    if (!proof || proof->GetSessionState() != MaskProofLogger::Running)
    {
        // If the session ends while the controllers are still together, the colours are given back
        // here; otherwise they would stay hidden with no gesture left to restore them.
        if (m_colorsHiddenByGesture)
        {
            dvr->SetShowMaskColors(true);
            m_colorsHiddenByGesture = false;
        }
        return;
    }
    const DefaultToolDevices* devices = GetDevices();
    if (!devices || !controller)
        return;
    const QV::VR::IControllerPtr other = devices->GetPrimaryController() == controller
                                             ? devices->GetSecondaryController()
                                             : devices->GetPrimaryController();
    if (!other || other == controller)
        return;
    const float distance = glm::length(controller->GetPosition() - other->GetPosition());
    // Acts only if the colours are visible. Colours hidden from the menu are thus not claimed by
    // the gesture and not shown again when the hands part. It also means that when one hand's
    // instance has hidden them, the other's does not set its own flag.
    if (distance < k_gestureDistance && dvr->GetShowMaskColors())
    {
        m_colorsHiddenByGesture = true;
        dvr->SetShowMaskColors(false);
        Pulse(controller, 2.0f);
        Pulse(other, 2.0f);
    }
    else if (distance >= k_gestureDistance && m_colorsHiddenByGesture)
    {
        // Once shown again the colours are the menu's to switch off.
        dvr->SetShowMaskColors(true);
        m_colorsHiddenByGesture = false;
    }
}

void RoiToolLogic::OfferSaveSurfaces(bool offer)
{
    if (!offer)
    {
        // A withdrawn offer puts the normal sectors back on the radial menu, provided there is a
        // project.
        if (CurrentProject())
            RefreshRadialMenu();
        return;
    }
    if (s_savePromptShown)
        return;
    IToolNotices* notices = Notices();
    // The callbacks follow the order of the button labels: Discard first, then Save. Swapping one
    // pair without the other would reverse the user's choice. The static flag is set only if the
    // prompt really opened.
    if (notices && notices->ShowPrompt("Indicate whether you'd like to save or discard the created surfaces.",
                                       "Save surfaces?", "Discard", "Save", "", [this] { DiscardSurfaces(); },
                                       [this] { KeepSurfaces(); }, {}))
        s_savePromptShown = true;
}

void RoiToolLogic::ResetSurfaceState()
{
    // Ends the surface round for both hands through the static flags. The other hand's
    // m_savePromptActive is still set, but its next UpdateSaveSurfaces sees that nothing is due
    // and puts its own menu back.
    s_meshCreationPending = false;
    s_savePromptShown = false;
    m_triggerHeld = false;
    m_savePromptActive = false;
    RefreshRadialMenu();
    RefreshRoiDisplay(true, false);
}

void RoiToolLogic::KeepSurfaces()
{
    VoxelProject* project = CurrentProject();
    if (!project)
        return;
    // The surfaces built from masks are written into the project in the background.
    if (MeshManager* meshes = project->GetMeshManager())
        meshes->SaveMeshes(project->GetMeshSetPtr().get());
    ResetSurfaceState();
}

void RoiToolLogic::DiscardSurfaces()
{
    VoxelProject* project = CurrentProject();
    if (!project)
        return;
    // Discarding reloads the mesh set as a whole; the created surfaces are not removed one by one.
    if (const std::shared_ptr<MeshSet> meshes = project->GetMeshSetPtr())
        meshes->Reload();
    ResetSurfaceState();
}

void RoiToolLogic::UpdateSaveSurfaces(const QV::VR::IControllerPtr& controller)
{
    VoxelProject* project = CurrentProject();
    const MeshManager* meshes = project ? project->GetMeshManager() : nullptr;
    // A project without a mesh manager counts as idle. A pending creation is busy, shown by the
    // highlight, while the manager loads and becomes due for the prompt when it stops.
    const bool idle = !meshes || !meshes->IsLoading();
    const bool due = s_meshCreationPending && idle;
    const bool busy = s_meshCreationPending && !idle;
    // When the prompt is over, the radial menu gets a touchpad release of its own making, so a
    // menu still open for the prompt closes. This must precede the block below, which overwrites
    // m_savePromptActive.
    if (controller && m_savePromptActive && !due)
        if (HexaRadialMenuComponent* menu = GetOwner()->GetComponent<HexaRadialMenuComponent>())
            menu->OnUnpress(controller, nullptr, QV::VR::IController::Touchpad);
    // Reacts to the change, not the state, so the offer is made or withdrawn once and not on every
    // frame.
    if (due != m_savePromptActive)
    {
        OfferSaveSurfaces(due);
        m_savePromptActive = due;
    }
    if (DefaultToolScene* scene = GetScene())
        scene->SetHighlighted(busy);
}

// ---- The frame -----------------------------------------------------------------------------------------------

void RoiToolLogic::Update(float)
{
    ToolServices* core = GetCore();
    const QV::VR::IControllerPtr controller = GetOwner() ? GetOwner()->GetController() : nullptr;
    const QV::VR::IControllerPtr other = OtherController(controller);
    VoxelProject* project = CurrentProject();
    const KeyFrameManager* frames = core ? core->GetKeyFrameManager() : nullptr;
    ROIManager* roi = project ? project->GetROIManager() : nullptr;
    // Without a box manager, or during a capture preview, the hand is put to rest: highlight off,
    // prompt views hidden, trigger released. Clearing the trigger keeps an old stroke from going
    // on when work resumes.
    if (!roi || (frames && frames->GetIsCapturingPreview()))
    {
        if (DefaultToolScene* scene = GetScene())
            scene->SetHighlighted(false);
        if (m_savePromptActive)
        {
            m_savePromptActive = false;
            if (VirtualDisplay* display = core ? core->GetVirtualDisplay() : nullptr)
            {
                display->SetViewVisible(11, false);
                display->SetViewVisible(10, false);
            }
        }
        m_triggerHeld = false;
        return;
    }
    UpdateSaveSurfaces(controller);

    const float unit = SpatialDisplay() ? k_spatialDisplayBrushUnit : k_brushUnit;
    if (unit != m_brushUnit)
    {
        // Switching the display keeps the brush at the same multiple of the unit: a radius of 3
        // old units becomes 3 new units, so the user's chosen size survives. The old unit must be
        // non-zero, as LoadParameters sets it.
        m_brushRadius = m_brushRadius / m_brushUnit * unit;
        m_brushUnit = unit;
    }
    // Chosen afresh each frame by the calls below, so an icon disappears as soon as nothing asks
    // for it.
    m_pointerIcon = 0;
    if (Tool* tool = GetOwner())
        tool->SetBusy(roi->GetLocked());

    // The colour gesture runs alongside box work and in paint mode, but not in the select, merge,
    // delete and dilate modes.
    bool gesture = true;
    if (roi->GetLocked() && !m_savePromptActive)
    {
        bool paintMode = false;
        const bool boxFollows = MaskEditingFrame(controller, other, *project, paintMode);
        // A locked box that is still resizable goes through both: mask editing first, for its
        // pointer and pending blocks, then the handles.
        if (boxFollows)
            BoxFrame(controller, other, *project);
        else
            gesture = paintMode;
    }
    else
        BoxFrame(controller, other, *project);
    if (gesture)
        UpdateColorGesture(controller);
    DrawPointerIcon(controller);
}

bool RoiToolLogic::MaskEditingFrame(const QV::VR::IControllerPtr& controller, const QV::VR::IControllerPtr&,
                                    VoxelProject& project, bool& paintMode)
{
    // The return value says whether BoxFrame should follow, and paintMode is an output for the
    // gesture test in Update. The project must have an ROIManager, which Update has checked.
    ROIManager& roi = *project.GetROIManager();
    const std::shared_ptr<DenseVoxelRenderer> dvr = project.GetDVR().lock();
    OctreeDriver* octree = project.GetOctree();
    const ITransformation* transformation = project.GetTransformation();
    ToolServices* core = GetCore();
    IGeometryRenderer* renderer = core ? core->GetGeometryRenderer() : nullptr;
    const bool resize = roi.GetEnableResizingForMaskOctree();
    const int32_t mode = roi.GetMaskEditMode();
    paintMode = mode == k_paintMode;

    glm::ivec4 colour(MaskColour(roi, roi.GetMaskID()), 255);
    if (m_gripHeld)
        colour = glm::ivec4(255);

    if (m_triggerHeld && !resize && dvr)
    {
        switch (mode)
        {
        case k_mergeMode:
            // Runs each frame while the trigger is down, so a trigger held after the first pick
            // goes on to merge as soon as the renderer reports an id.
            if (dvr->GetReplaceMaskID() != 0)
                m_mergeProbeAction();
            break;
        case k_deleteMode:
            m_deleteProbeAction();
            break;
        case k_paintMode:
        {
            m_pointerIcon = m_gripHeld ? 8 : 4;
            // The brush darkens to three quarters while it paints, for example 200 to 150; the
            // alpha stays the same.
            colour = glm::ivec4(glm::ivec3(glm::vec3(colour) * 0.75f), colour.a);
            const glm::vec3 tip = GetPointerTipInProject(controller);
            const float scale = transformation ? transformation->GetScale() : 1.0f;
            // The brush radius is kept in room units and divided by the project's scale: 0.02 at
            // scale 4 paints with 0.005. A scale of zero or less counts as 1.
            const float radius = m_brushRadius / (scale > 0.0f ? scale : 1.0f);
            const bool flat = dvr->GetFlatStroke();
            const int32_t brushType = ConfigManager::GetIntVariable("ROIBrushType");
            const glm::mat4 rotation = transformation ? transformation->GetRotation() : glm::mat4(1.0f);
            // Read from right to left: the project's rotation takes an offset from project axes
            // into the room, and the inverse takes it on into the controller's frame, where the
            // cube is axis-aligned.
            const glm::mat4 orientation = glm::inverse(ControllerRoomOrientation(controller)) * rotation;
            // A flat cube lies in the project's axes; the room receives the matrix the dab was painted with.
            const glm::mat4 brush = brushType == 1 && flat ? glm::mat4(1.0f) : orientation;
            if (brushType == 1)
                dvr->SetBrushRotation(brush);
            PaintAt(tip, radius, brushType);
            MultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr;
            if (client && client->IsActiveState())
                client->UpdateRoiMask(MakeStroke(tip, radius, roi.GetMaskID(), m_gripHeld, flat, brushType, brush));
            break;
        }
        default:
            break;
        }
    }
    if (roi.ResetNeedRunCountShader())
    {
        if (octree)
            octree->SetCountVolume(true);
        if (RoiToolScene* scene = Scene())
            scene->Refresh(true, true);
    }

    const auto saveBlocks = [&]
    {
        // Called on every frame in paint mode, trigger held or not, so blocks that become ready
        // after a stroke has ended are still handled.
        if (dvr && dvr->IsMaskPreviewEnabled() && octree)
            octree->HandleUpdatedMaskBlocks(true);
    };
    const bool draw = renderer && !Capturing();
    const glm::vec3 roomTip = GetPointerTip(controller);
    if (resize)
    {
        if (draw)
        {
            renderer->AddVertex(roomTip, m_brushUnit, 200, 100, 0, 255);
            renderer->EndSpheres();
        }
        if (paintMode)
            saveBlocks();
        // The resizable box shows an orange pointer and leaves the mode colours and brush shapes
        // below unused; true hands the frame on to BoxFrame for the handles.
        return true;
    }
    if (paintMode)
    {
        const int32_t brushType = ConfigManager::GetIntVariable("ROIBrushType");
        const bool flat = dvr && dvr->GetFlatStroke();
        const glm::mat4 rotation = transformation ? transformation->GetRotation() : glm::mat4(1.0f);
        if (draw && brushType == 0)
        {
            renderer->AddVertex(roomTip, m_brushRadius, colour.r, colour.g, colour.b, colour.a);
            if (flat)
            {
                // The flat round brush is a thin cylinder: its second end lies 0.001 along the
                // project's own z axis, the third column of the rotation, so the disc stays in the
                // project's plane however the hand turns.
                renderer->AddVertex(roomTip + 0.001f * glm::vec3(rotation[2]), 0.001f, colour.r, colour.g, colour.b,
                                    colour.a);
                renderer->EndCylinders();
            }
            else
                renderer->EndSpheres();
        }
        else if (draw && brushType == 1)
        {
            // The drawn cube needs the forward orientation, from the brush into the room, whereas
            // the painted one used the inverse. A flat cube follows the project's axes and not the
            // hand.
            glm::mat4 transform = flat ? rotation : ControllerRoomOrientation(controller);
            transform[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
            const glm::vec3 scale = flat ? glm::vec3(m_brushRadius, m_brushRadius, 0.0005f) : glm::vec3(m_brushRadius);
            glm::mat4 box = transform;
            // Scaling the columns stretches the box along its own axes before it is turned, so the
            // flat shape stays 0.0005 thin in its own z direction at any angle.
            box[0] *= scale.x;
            box[1] *= scale.y;
            box[2] *= scale.z;
            box[3] = glm::vec4(roomTip, 1.0f);
            renderer->AddBox(box, colour);
            renderer->EndBoxes();
        }
        saveBlocks();
        return false;
    }
    glm::ivec4 modeColour(0);
    switch (mode)
    {
    case k_selectMode:
        modeColour = glm::ivec4(200, 200, 200, 255);
        m_pointerIcon = 6;
        break;
    case k_mergeMode:
        // Dark yellow while the first mask still has to be picked, bright yellow once an id is
        // held and the next press will merge.
        modeColour = dvr && dvr->GetReplaceMaskID() != 0 ? glm::ivec4(255, 255, 0, 255) : glm::ivec4(51, 51, 0, 255);
        m_pointerIcon = 5;
        break;
    case k_deleteMode:
        modeColour = glm::ivec4(255, 0, 0, 255);
        m_pointerIcon = 7;
        break;
    case k_dilateMode:
        modeColour = glm::ivec4(0, 0, 255, 255);
        break;
    default:
        break;
    }
    if (draw)
    {
        renderer->AddVertex(roomTip, m_brushUnit, modeColour.r, modeColour.g, modeColour.b, modeColour.a);
        renderer->EndSpheres();
    }
    return false;
}

void RoiToolLogic::BoxFrame(const QV::VR::IControllerPtr& controller, const QV::VR::IControllerPtr& other,
                            VoxelProject& project)
{
    ROIManager& roi = *project.GetROIManager();
    ToolServices* core = GetCore();
    IGeometryRenderer* renderer = core ? core->GetGeometryRenderer() : nullptr;
    const ITransformation* transformation = project.GetTransformation();
    OctreeDriver* octree = project.GetOctree();
    const bool primary = PrimaryHand();
    const bool draw = renderer && !Capturing();

    // Catches a release that did not arrive as an event: the flag says held but the button word
    // says otherwise, so the normal release is run and the box is not left hanging on the pointer.
    if (m_triggerHeld && !ButtonPressed(controller, k_triggerWord))
        OnUnpress(controller, other, QV::VR::IController::Trigger);

    const std::vector<glm::vec3> corners = roi.GetRoiCorners();
    const std::vector<std::pair<glm::vec3, glm::vec3>> edges = roi.GetRoiEdges();
    const glm::mat4 toRoom = transformation ? transformation->GetCorrectedTransform() : glm::mat4(1.0f);
    const glm::vec3 roomTip = GetPointerTip(controller);
    const glm::vec3 projectTip = GetPointerTipInProject(controller);
    const bool locked = roi.GetLocked();
    const bool resize = roi.GetEnableResizingForMaskOctree();

    if (m_creatingRoi)
    {
        // Stretches the new box from the press point to the tip; a bound second project gets it
        // after the release, through m_roiCreated.
        roi.SetRoiBB(m_pressPoint, projectTip, true);
        roi.SetPerformRoi(true);
    }
    else if (!corners.empty() && !m_draggingCorner && !m_draggingEdge)
    {
        const RoiToolLogic* otherHand = OtherHand(other);
        // While the other hand creates or drags, this hand leaves all highlights as they are;
        // OnPress has already cleared its own.
        if (!(otherHand && otherHand->IsShapingBox()))
        {
            std::vector<glm::vec3> midpoints;
            midpoints.reserve(edges.size());
            // An edge is grabbed at its midpoint. The midpoints keep the order of the edges, so an
            // index found here is also the edge's index.
            for (const auto& [a, b] : edges)
                midpoints.push_back(0.5f * (a + b));
            const int32_t corner = FindNearestPoint(projectTip, corners);
            const int32_t edge = FindNearestPoint(projectTip, midpoints);
            // The nearest handle is searched for in project space, but its distance is measured in
            // the room, so the reach of the hand does not change with the project's scale.
            const auto room = [&toRoom](const glm::vec3& p) { return glm::vec3(toRoom * glm::vec4(p, 1.0f)); };
            const glm::vec3 cornerRoom = room(corners[size_t(corner)]);
            const glm::vec3 edgeRoom = edge >= 0 ? room(midpoints[size_t(edge)]) : cornerRoom;
            const float dC = glm::length(cornerRoom - roomTip);
            // Without edges the distance is infinite, and the comparison below then settles on the
            // corner.
            const float dE = edge >= 0 ? glm::length(edgeRoom - roomTip) : std::numeric_limits<float>::infinity();
            const bool editingMasks = locked && !resize;
            const auto drawHandle = [&](const glm::vec3& at, float distance)
            {
                if (!draw)
                    return;
                const glm::ivec4 c = HandleColour(distance);
                renderer->AddVertex(at, k_handleSphereSize, c.r, c.g, c.b, c.a);
                renderer->EndSpheres();
            };
            // An edge is considered only if the corner is too far, farther than the edge, or masks
            // are being edited; at equal distances the corner wins. Under k_handleCutOff a handle
            // is drawn, and under k_highlightDistance it is also highlighted and so can be grabbed
            // by OnPress.
            if (dC >= k_handleCutOff || dC > dE || editingMasks)
            {
                if (dE >= k_handleCutOff || editingMasks)
                {
                    roi.HighlightCorner(-1, primary);
                    roi.HighlightEdge(-1, primary);
                    m_handleHighlighted = false;
                }
                else
                {
                    drawHandle(edgeRoom, dE);
                    if (dE < k_highlightDistance)
                    {
                        roi.HighlightEdge(edge, primary);
                        m_pointerIcon = 3;
                    }
                    else
                        roi.HighlightEdge(-1, primary);
                    m_handleHighlighted = true;
                    // One kind of handle is highlighted per hand at a time, so the other kind is
                    // cleared here and likewise in the corner branch; OnPress would otherwise
                    // prefer a stale corner.
                    roi.HighlightCorner(-1, primary);
                }
            }
            else
            {
                drawHandle(cornerRoom, dC);
                if (dC < k_highlightDistance)
                {
                    roi.HighlightCorner(corner, primary);
                    m_pointerIcon = 2;
                }
                else
                    roi.HighlightCorner(-1, primary);
                m_handleHighlighted = true;
                roi.HighlightEdge(-1, primary);
            }
        }
    }

    if (draw)
    {
        renderer->AddVertex(roomTip, 0.003f, 255, 0, 0, 127);
        // The sphere is handed to the geometry sync while the batch is still open, before
        // EndSpheres closes it. core is not null here, as the renderer came from it.
        if (UserGeometrySync* sync = core->GetUserGeometrySync())
            sync->AppendSpheres();
        renderer->EndSpheres();
    }
    // Replaces the icon a nearby handle may have set above; the drag branches below come later and
    // replace it in turn.
    if (!roi.GetLocked() && !roi.GetEnableResizingForMaskOctree())
        m_pointerIcon = 1;
    if (m_draggingCorner)
    {
        m_pressPoint = projectTip;
        roi.DragCorner(projectTip, primary);
        roi.SetPerformRoi(true);
        m_pointerIcon = 2;
        if (octree)
            octree->UpdateMaxFixedLevelByRoi(roi.GetMin(), roi.GetMax());
    }
    else if (m_draggingEdge)
    {
        m_pressPoint = projectTip;
        roi.DragEdge(projectTip, primary);
        roi.SetPerformRoi(true);
        m_pointerIcon = 3;
    }
    // The second project follows the box on each frame of a drag and once after a new box is
    // finished. The pointer comparison keeps a project from being copied onto itself.
    if (core && HasBoundSecondProject() && (m_roiCreated || m_draggingCorner || m_draggingEdge))
        if (VoxelProject* attached = core->GetAttachedProject(); attached && attached != &project)
            if (ROIManager* second = attached->GetROIManager())
            {
                second->SetRoiBB(roi.GetMin(), roi.GetMax(), true);
                second->SetPerformRoi(true);
            }
    // Cleared after the copy above has used it; clearing it earlier would leave the second project
    // without the new box.
    if (m_roiCreated)
    {
        roi.SetPerformRoi(true);
        m_roiCreated = false;
    }
}

void RoiToolLogic::DrawPointerIcon(const QV::VR::IControllerPtr& controller)
{
    ToolServices* core = GetCore();
    IGeometryRenderer* renderer = core ? core->GetGeometryRenderer() : nullptr;
    const char* file = PointerIconFile(m_pointerIcon);
    if (!renderer || !file || !controller || Capturing())
        return;
    const bool srd = SpatialDisplay();
    const bool labels = !srd && ConfigManager::GetBoolVariable("showButtonLabels");
    const glm::mat4 orientation = ControllerRoomOrientation(controller);
    const glm::vec3 tip = GetPointerTip(controller);
    // Offsets are in the controller's own axes, so the icon turns with the hand. It sits farther
    // out when button labels are shown.
    glm::vec3 offset = srd ? glm::vec3(0.015f, 0.0f, 0.05f) : glm::vec3(labels ? 0.07f : 0.03f, 0.01f, 0.025f);
    const float e = srd ? 0.025f : 0.05f;
    const auto at = [&](const glm::vec3& local) { return tip + glm::vec3(orientation * glm::vec4(local, 1.0f)); };
    // Three vertices describe the square: its corner and the ends of the two sides of length e,
    // along the controller's x and z axes.
    renderer->AddVertex(at(offset), 0.0f, 0, 0, 0, 0);
    renderer->AddVertex(at(offset + glm::vec3(e, 0.0f, 0.0f)), 0.0f, 0, 0, 0, 0);
    renderer->AddVertex(at(offset + glm::vec3(0.0f, 0.0f, e)), 0.0f, 0, 0, 0, 0);
    renderer->SetLabelTexture(Icon(file, false), 256, 256, 0, 0);
    renderer->EndAlphaPlanes(false);

    if (m_pointerIcon != 2 || !m_draggingCorner)
        return;
    VoxelProject* project = CurrentProject();
    OctreeDriver* octree = project ? project->GetOctree() : nullptr;
    LabelTextureFactory* labelsFactory = core->GetLabelTextureFactory();
    TextEngine* text = TextEngine::GetInstance();
    if (!octree || !labelsFactory || !text)
        return;
    // Levels count from 0 but are shown from 1: a limit of 2 in a pyramid of height 4 reads "3 of
    // 5".
    const std::string label = "<b>Max Res:</b>\n" + std::to_string(octree->GetMaxFixedLevel() + 1) + " of " +
                              std::to_string(project->GetProjectFile().GetPyramidHeight() + 1);
    text->SetDPI(72, 72);
    const int style = text->GetStyleIndex("Large");
    // Measured before the texture is requested, because the same size is passed to the factory and
    // then to the renderer, with half of it as the last two arguments.
    glm::ivec2 size = text->MeasureText(label, style);
    const std::shared_ptr<QV::Texture> texture =
        labelsFactory->GetLabelTexture(label, glm::vec4(255.0f), glm::vec4(0.01f), style, &size, false);
    renderer->SetLabelTexture(texture, size.x, size.y, size.x / 2, size.y / 2);
    const glm::vec3 textOffset = srd ? glm::vec3(0.04f, 0.0f, 0.025f)
                                     : (labels ? glm::vec3(0.155f, 0.01f, 0.05f) : glm::vec3(0.115f, 0.01f, 0.05f));
    renderer->AddVertex(at(textOffset), srd ? 0.0002f : 0.0004f, 255, 255, 255, 255);
    renderer->EndBillboards();
}
