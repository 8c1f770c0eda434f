/*
 * Turns trigger, grip and radial input into a stick of variable length whose end places the studio
 * camera or the teleprompter. Radial callbacks and OnPress mostly set flags; Update then changes
 * the length, draws the stick and moves the carried object frame by frame, and OnUnpress sets the
 * final position. The radial buttons are laid out lazily from OnPress or Update, once the tool's
 * radial menu exists. The studio controls come from one query shared by all instances and are
 * fetched again at each use, so a null result is handled where they are needed.
 */
#include "Toolchain/Components/DroneDirectorTool/DroneDirectorToolLogic.h"

#include <utility>

#include "Toolchain/ToolServices.h"
#include "SceneObjects/GeometryRenderer/IGeometryRenderer.h"
#include "SceneObjects/GeometryRenderer/UserGeometrySync.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Render/Texture/QVTextureManager.h"
#include "Framework/VRWorldTransform.h"
#include "Toolchain/Components/DroneDirectorTool/StudioCameraControls.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "Toolchain/Tool.h"
#include "Interface/VirtualDisplay/VirtualDisplay.h"

namespace
{
using Button = QV::VR::IController::Button;

// A function-local static is built on first use, so SetStudioControls can run even during the
// static initialisation of other source files.
DroneDirectorToolLogic::StudioControlsQuery& DroneStudioControlsQuery()
{
    static DroneDirectorToolLogic::StudioControlsQuery query;
    return query;
}

// A button counts as pressed when the bit of value 2 is set in its state: 3 and 2 give true, 1
// gives false. A missing controller or a button beyond the reported list counts as not pressed.
bool DronePressed(const QV::VR::IControllerPtr& controller, Button button)
{
    if (!controller)
        return false;
    const std::vector<int32_t>& buttons = controller->GetButtons();
    return size_t(button) < buttons.size() && (buttons[size_t(button)] & 2) != 0;
}
} // namespace

void DroneDirectorToolLogic::SetStudioControls(StudioControlsQuery query) { DroneStudioControlsQuery() = std::move(query); }

IStudioCameraControls* DroneDirectorToolLogic::GetStudioControls(ToolServices* core)
{
    const StudioControlsQuery& query = DroneStudioControlsQuery();
    // Calling an empty std::function throws, so the query is tested before it is called.
    return query && core ? query(core) : nullptr;
}

DroneDirectorToolLogic::DroneDirectorToolLogic(Tool* owner) : ToolComponent(owner) {}

DroneDirectorToolLogic::~DroneDirectorToolLogic() = default;

ToolServices* DroneDirectorToolLogic::GetCore() const { return GetOwner() ? GetOwner()->GetCore() : nullptr; }

void DroneDirectorToolLogic::LoadParameters(const pugi::xml_node&)
{
    QV::TextureManager& textures = QV::TextureManager::GetInstance();
    m_cameraOnIcon = textures.GetTexture("Drone_CameraON.pvr", true);
    m_cameraOffIcon = textures.GetTexture("Drone_CameraOFF.pvr", true);
    m_focusUserIcon = textures.GetTexture("Drone_FocusUSER.pvr", true);
    m_focusDataIcon = textures.GetTexture("Drone_FocusDATA.pvr", true);
    m_stickUpIcon = textures.GetTexture("Drone_SelfieStickUP.pvr", true);
    m_stickDownIcon = textures.GetTexture("Drone_SelfieStickDOWN.pvr", true);
    // Makes the next press or update lay the radial buttons out again, this time with the icons
    // just loaded.
    m_radialReady = false;
}

void DroneDirectorToolLogic::SetUpRadialMenu()
{
    // The radial menu is a later component of the tool: it exists (and has loaded its own blank buttons) only
    // once the whole tool is built, so the buttons are laid out at the first event instead of here.
    RadialMenuComponent* radial = m_radialReady || !GetOwner() ? nullptr : GetOwner()->GetRadialMenu();
    if (!radial)
        return;
    // Set only after the radial menu was found, so earlier calls simply try again later.
    m_radialReady = true;
    radial->SetButtonIcon(RadialRight, m_cameraOffIcon);
    radial->SetButtonLabel(RadialRight, "Turn Studio Camera Off");
    // The callbacks capture this, so the radial menu must not call them after this component is
    // gone.
    radial->SetButtonCallback(RadialRight, RadialActivate, [this] { ToggleStudioCamera(); });
    radial->SetButtonIcon(RadialLeft, m_focusDataIcon);
    radial->SetButtonLabel(RadialLeft, "Focus On Data");
    radial->SetButtonCallback(RadialLeft, RadialActivate, [this] { ToggleFocus(); });
    radial->SetButtonIcon(RadialUp, m_stickUpIcon);
    radial->SetButtonLabel(RadialUp, "Extend Selfie Stick");
    // Holding only raises a flag; Update does the lengthening, scaled by the frame time. Leaving
    // the button and activating it both end in StopStick, so the stick stops either way.
    radial->SetButtonCallback(RadialUp, RadialHold, [this] { m_isExtending = true; });
    radial->SetButtonCallback(RadialUp, RadialLeave, [this] { StopStick(); });
    radial->SetButtonCallback(RadialUp, RadialActivate, [this] { StopStick(); });
    radial->SetButtonIcon(RadialDown, m_stickDownIcon);
    radial->SetButtonLabel(RadialDown, "Shorten Selfie Stick");
    radial->SetButtonCallback(RadialDown, RadialHold, [this] { m_isShortening = true; });
    radial->SetButtonCallback(RadialDown, RadialLeave, [this] { StopStick(); });
    radial->SetButtonCallback(RadialDown, RadialActivate, [this] { StopStick(); });
}

void DroneDirectorToolLogic::StopStick()
{
    m_isExtending = false;
    m_isShortening = false;
    // The next hold starts with a full interval before its first pulse within the limits.
    m_hapticTimer = 0.0f;
}

// The state is read before the switch, so the button offers the opposite of what was just done: a
// camera that was on is switched off and the label becomes "Turn Studio Camera On". No dirty mark
// is needed, because the menu page reads the camera's state at each update.
void DroneDirectorToolLogic::ToggleStudioCamera()
{
    IStudioCameraControls* studio = GetStudioControls(GetCore());
    const bool wasOn = studio && studio->GetIsDroneEnabled();
    if (studio)
        studio->SetDroneEnabled(!wasOn);
    // The label names the next action.
    if (RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenu() : nullptr)
    {
        radial->SetButtonIcon(RadialRight, wasOn ? m_cameraOnIcon : m_cameraOffIcon);
        radial->SetButtonLabel(RadialRight, wasOn ? "Turn Studio Camera On" : "Turn Studio Camera Off");
    }
}

void DroneDirectorToolLogic::ToggleFocus()
{
    IStudioCameraControls* studio = GetStudioControls(GetCore());
    if (!studio)
        return;
    // Mode 1 is the data and 0 the user. Going from data to user makes the button offer "Focus On
    // Data" next.
    const bool onData = studio->GetFocusMode() == 1;
    studio->SetFocusMode(onData ? 0 : 1);
    if (RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenu() : nullptr)
    {
        radial->SetButtonIcon(RadialLeft, onData ? m_focusDataIcon : m_focusUserIcon);
        radial->SetButtonLabel(RadialLeft, onData ? "Focus On Data" : "Focus On User");
    }
    // The change came from the radial menu and not from a page, so both hands' pages are marked.
    studio->SetAreMenusDirty(true, true);
}

glm::vec3 DroneDirectorToolLogic::StickEnd(const QV::VR::IControllerPtr& controller) const
{
    ToolServices* core = GetCore();
    QV::VRWorldTransform* world = core ? core->GetVRWorldTransform() : nullptr;
    if (!controller)
        return glm::vec3(0.0f);
    const glm::vec3 origin = controller->GetPointerOrigin();
    const glm::mat4 turn = controller->GetPointerTransform();
    // The stick points along the pointer's negative z and starts counting 0.07 out: length 1 gives
    // a local end of (0, 0, -1.07), which is then turned, moved to the pointer origin and taken
    // through the world transform if there is one.
    const glm::vec3 end = origin + glm::vec3(turn * glm::vec4(0.0f, 0.0f, -(m_stickLength + 0.07f), 1.0f));
    return world ? world->TransformPoint(end) : end;
}

glm::vec3 DroneDirectorToolLogic::CarryPoint(const QV::VR::IControllerPtr& controller) const
{
    // The offset is added after the world transform, so it follows the z axis of the result and
    // does not turn with the controller.
    return StickEnd(controller) + glm::vec3(0.0f, 0.0f, 0.05f);
}

bool DroneDirectorToolLogic::RadialViewShown() const
{
    ToolServices* core = GetCore();
    VirtualDisplay* display = core ? core->GetVirtualDisplay() : nullptr;
    return display && GetOwner() && display->IsViewVisible(GetOwner()->IsPrimary() ? RadialMenuBase::k_primaryView : RadialMenuBase::k_secondaryView);
}

bool DroneDirectorToolLogic::OnPress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr,
                                     QV::VR::IController::Button button)
{
    // Runs before the button is tested, so a press of another button also lays out the radial
    // menu, though it is reported as unhandled.
    SetUpRadialMenu();
    if (button != Button::Trigger)
        return false;
    // Carrying starts even while the radial view is shown; in that case just the calls that switch
    // on the teleprompter or the camera are skipped.
    m_isCarrying = true;
    if (!RadialViewShown())
        if (IStudioCameraControls* studio = GetStudioControls(GetCore()))
        {
            if (DronePressed(controller, Button::Grip))
                studio->SetTeleprompterVisible(true);
            else
                studio->SetShouldEnableDrone();
            studio->SetAreMenusDirty(true, true);
        }
    return true;
}

bool DroneDirectorToolLogic::OnUnpress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr,
                                       QV::VR::IController::Button button)
{
    if (button != Button::Trigger)
        return false;
    ToolServices* core = GetCore();
    const glm::vec3 carry = CarryPoint(controller);
    if (IStudioCameraControls* studio = GetStudioControls(core))
    {
        // The grip is read at the moment of release: letting go of it before the trigger places
        // the camera, not the teleprompter.
        if (DronePressed(controller, Button::Grip))
            studio->SetTeleprompterPosition(carry);
        else
        {
            studio->SetDronePosition(carry);
            // core needs no check here, since GetStudioControls gives null for a null core. The
            // transform is sent after the final position is set, and the moves made in Update are
            // not sent.
            if (MultiplayerClient* client = core->GetMultiplayerClient())
                client->UpdateDroneCameraTransform(studio->GetTransform());
        }
        studio->SetAreMenusDirty(true, true);
    }
    if (RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenu() : nullptr)
        radial->SetButtonIcon(RadialRight, m_cameraOffIcon);
    m_isCarrying = false;
    return true;
}

void DroneDirectorToolLogic::Update(float dt)
{
    SetUpRadialMenu();
    ToolServices* core = GetCore();
    if (!core)
        return;
    // Returning this early during a capture freezes the length and the carried object, and the
    // stick is not drawn.
    if (KeyFrameManager* keyFrames = core->GetKeyFrameManager(); keyFrames && keyFrames->GetIsCapturing())
        return;
    // A non-null core implies an owner, because GetCore takes it from there.
    const QV::VR::IControllerPtr controller = GetOwner()->GetController();
    MenuStateMachine* menus = core->GetMenuStateMachine();
    VirtualDisplay* display = core->GetVirtualDisplay();
    // While the controller points at an open menu, the stick neither changes length nor moves
    // anything.
    if (menus && menus->IsMenuOpen() && display && controller && display->GetIntersection(controller).distance > 0.0f)
        return;

    // Advances the pulse timer and tells whether the length may change. With frames of 0.02 s the
    // timer first exceeds 0.125 at 0.14, on the seventh frame, and restarts from zero there. Past
    // a limit it pulses on each call and returns false.
    auto tick = [&](bool pastLimit)
    {
        m_hapticTimer += dt;
        if (pastLimit)
        {
            if (controller)
                controller->SetAxisPulse(2.0f, 0);
            return false;
        }
        if (m_hapticTimer > k_hapticSeconds)
        {
            if (controller)
                controller->SetAxisPulse(2.0f, 0);
            m_hapticTimer = 0.0f;
        }
        return true;
    };
    if (m_isShortening)
    {
        // The limit is tested before the step, so the last step can end slightly beyond it: at 0.5
        // per second and 0.02 s a step is 0.01. Shortening wins if both flags are set.
        if (tick(m_stickLength < k_minLength))
            m_stickLength -= k_lengthPerSecond * dt;
    }
    else if (m_isExtending)
    {
        if (tick(m_stickLength > k_maxLength))
            m_stickLength += k_lengthPerSecond * dt;
    }

    // The length can change without a controller, but the steps below need its pointer.
    if (!controller)
        return;
    QV::VRWorldTransform* world = core->GetVRWorldTransform();
    const glm::vec3 start = world ? world->TransformPoint(controller->GetPointerOrigin()) : controller->GetPointerOrigin();
    const glm::vec3 end = StickEnd(controller);
    // Ends the carry when the trigger is found up, even if no OnUnpress arrived. It stands before
    // the drawing and moving so that neither acts on a stale flag.
    if (m_isCarrying && !DronePressed(controller, Button::Trigger))
        m_isCarrying = false;
    if (m_isCarrying || RadialViewShown())
        if (IGeometryRenderer* geometry = core->GetGeometryRenderer())
        {
            geometry->AddVertex(start, 0.005f, 5, 5, 5, 255);
            geometry->AddVertex(end, 0.005f, 5, 5, 5, 255);
            if (UserGeometrySync* sync = core->GetUserGeometrySync())
                sync->AppendCylinders();
            geometry->EndCylinders();
        }
    if (m_isCarrying)
        if (IStudioCameraControls* studio = GetStudioControls(core))
        {
            // The grip is read anew each frame, so pressing or releasing it during a carry swaps
            // which object follows the stick; the other stays where it was last put.
            if (DronePressed(controller, Button::Grip))
                studio->SetTeleprompterPosition(CarryPoint(controller));
            else
                studio->SetDronePosition(CarryPoint(controller));
        }
}
