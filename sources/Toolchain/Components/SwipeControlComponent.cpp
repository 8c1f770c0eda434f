/*
 * Lets one hand turn the world, fly through it and aim teleports. The component picks a thumbstick
 * or a touchpad style by the kind of headset and passes button events and frame updates on to it.
 * Both styles build on the LocomotionStyle helpers, which read the controller, check the hand's
 * settings and move the world transform. Each style keeps its own gesture state between frames,
 * and its Update must run every frame for aiming, flight and turns to start and end properly.
 */
#include "Toolchain/Components/SwipeControlComponent.h"

#include <algorithm>
#include <cmath>

#include "Toolchain/ToolServices.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "SceneObjects/GeometryRenderer/IGeometryRenderer.h"
#include "SceneObjects/ProjectLeaves/DeviceChoiceState.h"
#include "Framework/VRWorldTransform.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Toolchain/Components/TeleportComponent.h"
#include "Toolchain/Components/WorldTurn.h"
#include "Toolchain/Tool.h"
#include "Interface/VirtualDisplay/VirtualDisplay.h"

namespace
{
// The dash phase of AddDashedLine, shared by every caller (frame thread only).
float g_swipeDashPhase = 0.0f;

// Plain integers, since these serve both as event buttons and as indices into the controller's
// button list.
constexpr int32_t k_swipeTouchpadButton = QV::VR::IController::Touchpad;
constexpr int32_t k_swipeGripButton = QV::VR::IController::Grip;

// Headset kinds whose controllers have thumbsticks.
bool SwipeKindHasThumbstick(int32_t kind) { return kind == QV::k_deviceOculus || kind == QV::k_deviceWindowsMRSamsung; }

// The common gate for the component and both styles. The spatial reality display is ruled out
// separately, so none of this locomotion runs on it.
bool SwipeUsesVirtualDisplay(const ToolServices* core)
{
    const int state = DeviceChoice::StateOf(core);
    return DeviceChoice::UsesVirtualDisplay(state) && state != DeviceChoice::k_spatialRealityDisplay;
}
} // namespace

// [SECTION] Shared style operations

ToolServices* LocomotionStyle::GetCore() const { return GetOwner() ? GetOwner()->GetCore() : nullptr; }
TeleportComponent* LocomotionStyle::Teleport() const { return GetOwner() ? GetOwner()->GetTeleport() : nullptr; }
QV::VR::IControllerPtr LocomotionStyle::Controller() const { return GetOwner() ? GetOwner()->GetController() : nullptr; }
// The base counts only teleport aiming as active; both styles also count flight.
bool LocomotionStyle::IsActive() const { return TeleportAiming(); }

// Places the controller in the transformed world. A missing world transform or controller is
// replaced by the identity, so callers get a usable matrix but cannot tell from it that a
// controller is absent.
glm::mat4 LocomotionStyle::ControllerFrame() const
{
    const ToolServices* core = GetCore();
    const QV::VRWorldTransform* world = core ? core->GetVRWorldTransform() : nullptr;
    const QV::VR::IControllerPtr controller = Controller();
    return MultiplyMat4(world ? world->GetMatrix() : glm::mat4(1.0f),
                        controller ? controller->GetTransform() : glm::mat4(1.0f));
}

// The negated z column is the direction the controller points in, the same direction that flight
// follows.
float LocomotionStyle::Tilt() const { return TeleportComponent::TiltDegrees(-glm::vec3(ControllerFrame()[2])); }

bool LocomotionStyle::HandKey(const char* primaryKey, const char* secondaryKey) const
{
    const QV::VR::IControllerPtr controller = Controller();
    // The controller's own role comes first and the tool's role is used only when there is no
    // controller. With neither, the secondary key is read.
    const bool primary = controller ? !controller->m_secondary : (GetOwner() && GetOwner()->IsPrimary());
    return ConfigManager::GetBoolVariable(primary ? primaryKey : secondaryKey);
}

bool LocomotionStyle::IsButtonPressed(int32_t button) const
{
    const QV::VR::IControllerPtr controller = Controller();
    if (!controller)
        return false;
    const std::vector<int32_t>& buttons = controller->GetButtons();
    // Bit 2 of a button's state means pressed; the touchpad style reads bit 1 as touched. A
    // negative index or a list too short for the button counts as not pressed.
    return button >= 0 && size_t(button) < buttons.size() && (buttons[size_t(button)] & 2) != 0;
}

glm::vec2 LocomotionStyle::Stick() const
{
    const QV::VR::IControllerPtr controller = Controller();
    if (!controller)
        return glm::vec2(0.0f);
    const std::vector<glm::vec2>& axes = controller->GetAxes();
    // Without a controller or axes the result is zero, which callers treat as a stick at rest.
    return axes.empty() ? glm::vec2(0.0f) : axes[0];
}

bool LocomotionStyle::TeleportAiming() const
{
    const TeleportComponent* teleport = Teleport();
    return teleport && teleport->IsAiming();
}

void LocomotionStyle::CancelTeleport() const
{
    if (TeleportComponent* teleport = Teleport())
        teleport->Cancel();
}

void LocomotionStyle::SnapTurn(bool right)
{
    // A turn needs the hand's setting and is blocked in demo mode; below, mirror mode blocks it as
    // well.
    if (!HandKey("primarySwipeToRotate", "secondarySwipeToRotate") || ConfigManager::GetBoolVariable("demoMode"))
        return;
    const ToolServices* core = GetCore();
    const StateSync::WorldState* state = core ? core->GetWorldState() : nullptr;
    QV::VRWorldTransform* world = core ? core->GetVRWorldTransform() : nullptr;
    if (!world || (state && state->IsMirrorModeEnabled()))
        return;
    const float angle = WorldTurnAngle(*world);
    const float turned = right ? angle - k_turnRadians : angle + k_turnRadians;
    // Turning about the world's origin would shift the user's surroundings, so the stored point is
    // measured at the old and the new angle and the position makes up the difference. If it moves
    // from (1,0,0) to (0,0,1), the world is shifted by (1,0,-1), which brings the point back to
    // (1,0,0).
    const glm::vec3 before = world->TransformStoredPoint();
    world->SetAngle(turned);
    const glm::vec3 after = world->TransformStoredPoint();
    // The new angle was set only for measuring. It is taken back so that the animation starts from
    // where the world stands now.
    world->SetAngle(angle);
    world->AnimateAngleTo(turned);
    world->AnimateTo(world->GetPosition() + (before - after));
}

void LocomotionStyle::FreeFlyMove(float dt)
{
    // Flight speeds up the longer it lasts: the ramp grows by the frame time until it reaches
    // k_maxRamp. The styles set it back to 0 when flight ends, so the next one starts slowly.
    m_ramp = m_ramp >= k_maxRamp ? k_maxRamp : m_ramp + dt;
    const ToolServices* core = GetCore();
    QV::VRWorldTransform* world = core ? core->GetVRWorldTransform() : nullptr;
    const QV::VR::IControllerPtr controller = Controller();
    if (!world || !controller)
        return;
    // The step grows with the distance between the stored point and the hand. At distance 2, a
    // frame of 0.01 s and a ramp of 1, k is 0.02 and the world moves by 0.01.
    const float k = std::max(0.0f, glm::distance(world->TransformStoredPoint(), world->TransformPoint(controller->GetPosition())) * dt);
    const glm::vec3 z(ControllerFrame()[2]);
    const float length = glm::length(z);
    // Written as a negated comparison so that a NaN length is turned away too, before the division
    // below.
    if (!(length > 0.0f))
        return;
    // The world moves along positive z, seen from its position as a subtraction, so the step
    // follows the direction the hand points in.
    world->SetPosition(world->GetPosition() - (z / length) * k * m_ramp * 0.5f);
}

void LocomotionStyle::DrawFreeFlyRay(float dt)
{
    const ToolServices* core = GetCore();
    const QV::VRWorldTransform* world = core ? core->GetVRWorldTransform() : nullptr;
    IGeometryRenderer* renderer = core ? core->GetGeometryRenderer() : nullptr;
    const QV::VR::IControllerPtr controller = Controller();
    if (!world || !renderer || !controller)
        return;
    const glm::vec3 start = world->TransformPoint(controller->GetPosition());
    const glm::vec3 z(ControllerFrame()[2]);
    const float length = glm::length(z);
    if (!(length > 0.0f))
        return;
    // The ray is half a unit long. Passing ten times the frame time moves the dash phase by a
    // tenth of a unit per second, so the pattern repeats about every 0.6 s whatever the frame
    // rate.
    AddDashedLine(*renderer, start, start - 0.5f * z / length, 0.005f, glm::ivec4(0, 255, 0, 255), dt * 10.0f, true);
}

void LocomotionStyle::AddDashedLine(IGeometryRenderer& renderer, const glm::vec3& a, const glm::vec3& b, float width,
                                    const glm::ivec4& colour, float speed, bool fade)
{
    constexpr float k_dash = 0.03f;
    constexpr int k_maxDashes = 50;
    // This is 2 to the power of -23, a tolerance for rounding: a dash that starts at the line's
    // end is still accepted if its computed start lies a hair beyond it.
    constexpr float k_onSegment = 1.0f / 8388608.0f;
    // The phase moves on before the length is checked, so the animation keeps running through
    // calls that draw nothing. Each call advances it, so several lines drawn in one frame add up.
    g_swipeDashPhase += speed * 0.01f;
    if (g_swipeDashPhase > 2.0f * k_dash)
        g_swipeDashPhase = 0.0f;
    const float length = glm::distance(a, b);
    // Coinciding ends would divide by zero below, and infinite or NaN coordinates would spread
    // into the vertices.
    if (!(length > 0.0f) || !std::isfinite(length))
        return;
    const glm::vec3 direction = (b - a) / length;
    const auto alphaAt = [&](const glm::vec3& start) {
        if (!fade)
            return colour.a;
        return int(std::clamp(255.0f * glm::distance(start, b) * length, 0.0f, 255.0f));
    };
    // Draws one dash between two distances from the start and cuts its far end at the line's
    // length. Both vertices share the alpha of the dash's start, so fading goes in steps from dash
    // to dash.
    const auto emit = [&](float from, float to) {
        const glm::vec3 start = a + from * direction;
        const glm::vec3 end = a + std::min(to, length) * direction;
        const int alpha = alphaAt(start);
        renderer.AddVertex(start, width, colour.r, colour.g, colour.b, alpha);
        renderer.AddVertex(end, width, colour.r, colour.g, colour.b, alpha);
        renderer.EndLines();
    };
    // Dashes and gaps are 0.03 long. Once the phase exceeds one dash, the dash before it reaches
    // into the line and its visible rest is drawn here. At phase 0.04 this gives 0 to 0.01, and
    // the loop goes on with 0.04 to 0.07 and 0.10 to 0.13. Without it a dash would pop in whole at
    // the start of the line.
    if (g_swipeDashPhase > k_dash)
        emit(0.0f, g_swipeDashPhase - k_dash);
    // The cap limits the vertices of a long line: 50 dashes cover about 3 units and the rest stays
    // undrawn.
    for (int dash = 0; dash < k_maxDashes; ++dash)
    {
        const float from = g_swipeDashPhase + float(dash) * 2.0f * k_dash;
        if (from > length + k_onSegment)
            break;
        emit(from, from + k_dash);
    }
}

// [SECTION] Thumbstick

int32_t ThumbstickLocomotion::GetFlickDirection() const
{
    // Sideways is tested first, so a diagonal push beyond the threshold on both axes reports right
    // or left.
    const glm::vec2 s = Stick();
    if (s.x > k_flick)
        return FlickRight;
    if (s.x < -k_flick)
        return FlickLeft;
    if (s.y > k_flick)
        return FlickUp;
    if (s.y < -k_flick)
        return FlickDown;
    return FlickNone;
}

void ThumbstickLocomotion::Reset()
{
    CancelTeleport();
    // Latching makes a stick that is still deflected harmless: Update starts no flight, aim or
    // turn until it has seen both axes back within k_rest.
    m_latched = true;
    m_pendingLeft = false;
    m_pendingRight = false;
}

bool ThumbstickLocomotion::IsActive() const { return TeleportAiming() || m_flying; }

bool ThumbstickLocomotion::OnPress(QV::VR::IControllerPtr, QV::VR::IControllerPtr, QV::VR::IController::Button)
{
    // Pressing a button without the grip held cancels an aim or a flight and uses up the press.
    // With nothing to cancel, the press is left to others.
    if (!IsButtonPressed(k_swipeGripButton) && (TeleportAiming() || m_flying))
    {
        CancelTeleport();
        m_flying = false;
        return true;
    }
    return false;
}

void ThumbstickLocomotion::Update(float dt)
{
    if (!SwipeUsesVirtualDisplay(GetCore()))
        return;
    if (!Controller())
    {
        CancelTeleport();
        return;
    }
    const glm::vec2 s = Stick();
    // A sideways flick turns the world only when the stick comes back below k_turnRearm, so
    // holding it over gives one turn and not a series. Until then this return keeps flight and
    // teleport from starting.
    if (m_pendingLeft || m_pendingRight)
    {
        if (glm::length(s) < k_turnRearm)
        {
            // Update sets just one of the two flags per flick, so the right one alone tells the
            // direction.
            SnapTurn(m_pendingRight);
            m_pendingLeft = false;
            m_pendingRight = false;
        }
        return;
    }
    const float theta = Tilt();
    const bool grip = IsButtonPressed(k_swipeGripButton);
    const bool teleportKey = HandKey("primaryTeleport", "secondaryTeleport");
    const bool flyKey = HandKey("primaryFreeFly", "secondaryFreeFly");

    // The tilt decides what pushing the stick up means: below k_flyTilt it starts flight,
    // otherwise the branch further down aims a teleport. As aiming also satisfies the first
    // condition, lowering the tilt during an aim changes it into flight, and the aim is cancelled
    // first.
    if ((grip || TeleportAiming()) && flyKey && s.y > k_flick && theta < k_flyTilt && !m_latched)
    {
        CancelTeleport();
        m_flying = true;
    }
    else if (s.y < k_rest)
    {
        m_flying = false;
        m_ramp = 0.0f;
    }

    if (m_flying)
    {
        DrawFreeFlyRay(dt);
        FreeFlyMove(dt);
        // Flight excludes the teleport and turn gestures below until the stick falls under k_rest.
        return;
    }
    // Press is repeated on each update while the grip, the stick and the tilt hold. Letting the
    // stick drop below k_rest then reaches the next branch, which releases the teleport.
    if (grip && s.y > k_flick && theta >= k_flyTilt)
    {
        if (teleportKey && !m_latched)
            if (TeleportComponent* teleport = Teleport())
                teleport->Press();
    }
    else if (s.y < k_rest && teleportKey && TeleportAiming())
        Teleport()->Release();
    else if (s.x > k_flick && !m_latched)
    {
        // Only noted here; the turn itself follows in a later update, once the stick has come
        // back.
        m_pendingRight = true;
        CancelTeleport();
    }
    else if (s.x < -k_flick && !m_latched)
    {
        m_pendingLeft = true;
        CancelTeleport();
    }
    else if (m_latched && std::abs(s.x) < k_rest && std::abs(s.y) < k_rest)
        m_latched = false;
}

// [SECTION] Touchpad

int32_t TouchpadLocomotion::GetFlickDirection() const
{
    const glm::vec2 s = m_touchCurrent - m_touchStart;
    const float h = glm::length(s);
    // The length test comes first and also spares the division for a touch that did not move. The
    // cosine then asks for a clear direction: a swipe of (0.4, 0.3) has length 0.5 and cosines 0.8
    // and 0.6, and if neither exceeds k_swipeCosine the swipe counts as none.
    if (h > k_swipeLength && std::abs(s.x / h) > k_swipeCosine)
        return s.x > 0.0f ? FlickRight : FlickLeft;
    if (h > k_swipeLength && std::abs(s.y / h) > k_swipeCosine)
        return s.y > 0.0f ? FlickUp : FlickDown;
    return FlickNone;
}

bool TouchpadLocomotion::IsActive() const { return TeleportAiming() || m_flying; }

bool TouchpadLocomotion::OnTouch(QV::VR::IControllerPtr, QV::VR::IControllerPtr, QV::VR::IController::Button)
{
    // Start and current are set together so that a touch begins with no movement, whatever the
    // previous one left in m_touchCurrent.
    m_touchStart = m_touchCurrent = Stick();
    m_reset = false;
    return false;
}

bool TouchpadLocomotion::OnPress(QV::VR::IControllerPtr, QV::VR::IControllerPtr, QV::VR::IController::Button button)
{
    // Aiming needs the pad pressed while the grip is held. The press is used up only if there is a
    // teleport to aim.
    if (button == k_swipeTouchpadButton && HandKey("primaryTeleport", "secondaryTeleport") &&
        IsButtonPressed(k_swipeGripButton))
        if (TeleportComponent* teleport = Teleport())
        {
            teleport->Press();
            return true;
        }
    return false;
}

bool TouchpadLocomotion::OnUnpress(QV::VR::IControllerPtr, QV::VR::IControllerPtr, QV::VR::IController::Button button)
{
    // Releasing any button ends flight, not just the touchpad.
    m_flying = false;
    if (button == k_swipeTouchpadButton && TeleportAiming())
    {
        // TeleportAiming is true only if a teleport exists, so the pointer needs no check of its
        // own.
        Teleport()->Release();
        return true;
    }
    return false;
}

bool TouchpadLocomotion::OnUntouch(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr,
                                   QV::VR::IController::Button)
{
    const QV::VR::IControllerPtr own = Controller();
    const bool primary = own ? !own->m_secondary : (GetOwner() && GetOwner()->IsPrimary());
    const ToolServices* core = GetCore();
    const VirtualDisplay* display = core ? core->GetVirtualDisplay() : nullptr;
    const bool viewVisible = display && display->IsViewVisible(primary ? 11 : 10);
    // Only a short touch counts as a swipe. Update sets the time to k_tapMax while the pad is
    // pressed, and the upper bound is exclusive, so a touch that included a press does not turn
    // the world on release.
    if (!viewVisible && !m_reset && m_touchTime > k_tapMin && m_touchTime < k_tapMax)
    {
        if (controller)
        {
            m_flyHand = !controller->m_secondary;
            m_flyHandSet = true;
        }
        const glm::vec2 s = m_touchCurrent - m_touchStart;
        const float h = glm::length(s);
        if (h > k_swipeLength && std::abs(s.x / h) > k_swipeCosine)
            SnapTurn(s.x > 0.0f);
    }
    // Cleared whether or not the touch counted, so its time is not added to the next one.
    m_touchTime = 0.0f;
    m_touchStart = glm::vec2(0.0f);
    return false;
}

void TouchpadLocomotion::Update(float dt)
{
    const bool padPressed = IsButtonPressed(k_swipeTouchpadButton);
    // An aim or a flight lasts only while the pad is down. Checking this here ends them even if no
    // release event arrived, and doing so before the display gate ends them when the gate is
    // closed too.
    if (TeleportAiming() && !padPressed)
        CancelTeleport();
    m_flying = m_flying && padPressed;
    if (!SwipeUsesVirtualDisplay(GetCore()))
    {
        m_touchTime = 0.0f;
        m_touchStart = glm::vec2(0.0f);
        return;
    }
    const QV::VR::IControllerPtr controller = Controller();
    if (!controller)
        return;
    const std::vector<int32_t>& buttons = controller->GetButtons();
    const int32_t padState = buttons.size() > size_t(k_swipeTouchpadButton) ? buttons[size_t(k_swipeTouchpadButton)] : 0;
    if ((padState & 2) != 0)
        m_touchTime = k_tapMax;
    else if ((padState & 1) != 0)
    {
        m_touchTime += dt;
        // The position is followed only while the pad is touched and not pressed. After the thumb
        // lifts it keeps the last value, which OnUntouch needs to measure the swipe.
        m_touchCurrent = Stick();
    }
    const bool primary = !controller->m_secondary;
    if (m_flyHandSet && primary && TeleportAiming())
    {
        const bool flyKey = ConfigManager::GetBoolVariable(m_flyHand ? "primaryFreeFly" : "secondaryFreeFly");
        if (flyKey && Tilt() < k_flyTilt && !m_flying)
        {
            // The aim gives way to flight before m_flying is set, so the two do not run together.
            // The block below then moves the world in this same frame.
            CancelTeleport();
            m_flying = true;
            m_flyHand = primary;
        }
    }
    if (m_flying && m_flyHandSet && primary == m_flyHand)
    {
        FreeFlyMove(dt);
        DrawFreeFlyRay(dt);
    }
    else
        m_ramp = 0.0f;
}

// [SECTION] The component

SwipeControlComponent::SwipeControlComponent(Tool* owner)
    : ToolComponent(owner), m_thumbstick(std::make_shared<ThumbstickLocomotion>(owner)),
      m_touchpad(std::make_shared<TouchpadLocomotion>(owner))
{
}

SwipeControlComponent::~SwipeControlComponent() = default;

bool SwipeControlComponent::OnPress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                                    QV::VR::IController::Button button)
{
    // Until a style has been chosen, events are reported as not handled. The same holds for the
    // three methods below.
    return m_current && m_current->OnPress(std::move(controller), std::move(other), button);
}
bool SwipeControlComponent::OnUnpress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                                      QV::VR::IController::Button button)
{
    return m_current && m_current->OnUnpress(std::move(controller), std::move(other), button);
}
bool SwipeControlComponent::OnTouch(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                                    QV::VR::IController::Button button)
{
    return m_current && m_current->OnTouch(std::move(controller), std::move(other), button);
}
bool SwipeControlComponent::OnUntouch(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                                      QV::VR::IController::Button button)
{
    return m_current && m_current->OnUntouch(std::move(controller), std::move(other), button);
}

void SwipeControlComponent::Update(float dt)
{
    const ToolServices* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    if (!SwipeUsesVirtualDisplay(core))
        return;
    const std::shared_ptr<QV::VR> device = DeviceChoice::DeviceOf(core);
    // Without a device the kind is desktop, which has no thumbstick here and so gets the touchpad
    // style.
    const int32_t kind = device ? device->GetDeviceType() : int32_t(QV::k_deviceDesktop);
    // The style is chosen again only when the kind changes. Both styles live as long as the
    // component, so switching keeps the state of the one left behind.
    if (kind != m_lastHeadsetKind)
    {
        m_lastHeadsetKind = kind;
        if (SwipeKindHasThumbstick(kind))
            m_current = m_thumbstick;
        else
            m_current = m_touchpad;
    }
    if (m_current)
        m_current->Update(dt);
}

bool SwipeControlComponent::UsesThumbstick() const { return m_current && m_current->UsesThumbstick(); }

void SwipeControlComponent::ResetTarget()
{
    // Only the style in use is reset; the other keeps its state.
    if (m_current)
        m_current->Reset();
}

bool SwipeControlComponent::IsTargetActive() const { return m_current && m_current->IsActive(); }
