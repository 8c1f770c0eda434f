/*
 * Steers a head pose held in the VR world transform and copies it to the camera. Key and joystick
 * events are recorded as held keys and a look velocity, which Update integrates over the frame
 * time, while mouse drags and scrolling change the transform at once. Yaw and pitch are the source
 * of the turn: StoreRotation rebuilds the rotation from them, and movement reads its directions
 * back from the transform's matrix. The camera follows in ApplyHeadToCamera, so a drag or scroll
 * reaches it at the next Update.
 */
#include "Render/Scene/QVCameraFreeFlightController.h"

#include <algorithm>
#include <cmath>

#include "Render/Scene/QVCamera.h"
#include "Framework/VRWorldTransform.h"

namespace QV
{
CameraFreeFlightController::CameraFreeFlightController(VRWorldTransform* worldTransform)
    : m_worldTransform(worldTransform)
{
    // Level, facing the turn's x axis: the start position's heading comes from the world transform's angle.
    StoreRotation();
}

CameraFreeFlightController::~CameraFreeFlightController() = default;

void CameraFreeFlightController::RegisterEvents(EventManager* manager)
{
    manager->Subscribe<BasicEvents::OnKeyEvent>(this, k_allEventsMask);
    manager->Subscribe<BasicEvents::OnMouseButtonEvent>(this, k_allEventsMask);
    manager->Subscribe<BasicEvents::OnMouseMoveEvent>(this, k_allEventsMask);
    manager->Subscribe<BasicEvents::OnScrollEvent>(this, k_allEventsMask);
    manager->Subscribe<BasicEvents::OnJoystickMoveEvent>(this, k_allEventsMask);
}

void CameraFreeFlightController::SetVirtualDisplayInUse(bool inUse)
{
    m_virtualDisplayInUse = inUse;
    if (inUse)
    {
        // Key events are dropped while the display is in use, so a key released during that time
        // would stay marked as held and move the head afterwards.
        ClearKeys();
        m_turning = false;
        m_lookVelocity = glm::vec2(0.0f);
    }
}

void CameraFreeFlightController::ClearKeys()
{
    std::fill(std::begin(m_keys), std::end(m_keys), false);
}

bool CameraFreeFlightController::HasInput() const
{
    // Opposite keys held together count as input although they cancel in Update; a mouse drag in
    // progress does not count.
    return std::any_of(std::begin(m_keys), std::end(m_keys), [](bool held) { return held; }) ||
           m_lookVelocity != glm::vec2(0.0f);
}

glm::vec3 CameraFreeFlightController::ForwardDirection() const
{
    // Unit vector with z up: yaw 0 and pitch 0 give (1, 0, 0), yaw pi/2 gives (0, 1, 0).
    return {std::cos(m_pitch) * std::cos(m_yaw), std::cos(m_pitch) * std::sin(m_yaw), std::sin(m_pitch)};
}

void CameraFreeFlightController::StoreRotation()
{
    if (m_worldTransform == nullptr)
        return;
    const glm::vec3 forward = ForwardDirection();
    // Built from the yaw alone, so right stays level at any pitch. At yaw 0 and pitch 0 it is (0,
    // -1, 0), and its cross product with forward (1, 0, 0) gives up (0, 0, 1).
    const glm::vec3 right = glm::normalize(glm::vec3(std::sin(m_yaw), -std::cos(m_yaw), 0.0f));
    const glm::vec3 up = glm::cross(right, forward);
    m_worldTransform->SetRotation(glm::mat4(glm::vec4(right, 0), glm::vec4(up, 0), glm::vec4(-forward, 0),
                                            glm::vec4(0, 0, 0, 1)));
}

void CameraFreeFlightController::Move(const glm::vec3& roomDelta)
{
    if (m_worldTransform == nullptr)
        return;
    // The eye point is kept in data space; the delta is in the room.
    const glm::vec3 room = m_worldTransform->TransformEyePoint() + roomDelta;
    m_worldTransform->SetEyePoint(m_worldTransform->InverseTransformPoint(room));
}

void CameraFreeFlightController::Update(float dt)
{
    // Returns before the camera is placed, so the camera keeps its last pose while the display is
    // in use.
    if (m_virtualDisplayInUse || m_worldTransform == nullptr)
        return;
    if (m_lookVelocity != glm::vec2(0.0f))
    {
        // Full deflection for 0.02 s turns 0.03 rad. Positive x lowers the yaw, which is a turn to
        // the right.
        m_yaw -= m_lookVelocity.x * k_joystickTurnRate * dt;
        m_pitch = std::clamp(m_pitch + m_lookVelocity.y * k_joystickTurnRate * dt, -k_maxPitch, k_maxPitch);
        StoreRotation();
    }
    // Directions in the room: the turn of the world transform applies to the head as well.
    const glm::mat4 matrix = m_worldTransform->GetMatrix();
    glm::vec3 forward = -glm::vec3(matrix[2]);
    glm::vec3 right = glm::vec3(matrix[0]);
    if (m_standing)
    {
        // Flattened and brought back to unit length, so looking down does not slow walking; the
        // length checks keep a zero vector from being normalised to NaN.
        forward.z = 0.0f;
        right.z = 0.0f;
        forward = glm::length(forward) > 0.0f ? glm::normalize(forward) : forward;
        right = glm::length(right) > 0.0f ? glm::normalize(right) : right;
    }
    glm::vec3 direction(0.0f);
    direction += forward * (float(m_keys[Forward]) - float(m_keys[Back]));
    direction += right * (float(m_keys[Right]) - float(m_keys[Left]));
    if (!m_standing)
        direction.z += float(m_keys[Up]) - float(m_keys[Down]);
    // With no net direction the eye point is left untouched, which spares it the rounding of a
    // trip to room space and back.
    if (direction != glm::vec3(0.0f))
        Move(direction * m_speed * dt);
    ApplyHeadToCamera();
}

void CameraFreeFlightController::SetLook(float yaw, float pitch)
{
    m_yaw = yaw;
    m_pitch = std::clamp(pitch, -k_maxPitch, k_maxPitch);
    StoreRotation();
    ApplyHeadToCamera();
}

void CameraFreeFlightController::ApplyHeadToCamera()
{
    if (m_camera == nullptr || m_worldTransform == nullptr)
        return;
    const glm::mat4 matrix = m_worldTransform->GetMatrix();
    m_camera->SetPosition(m_worldTransform->TransformEyePoint());
    m_camera->SetUp(glm::vec3(matrix[1]));
    m_camera->SetDirection(-glm::vec3(matrix[2]));
    m_camera->UpdateView();
}

void CameraFreeFlightController::SyncCamera()
{
    ClearKeys();
    m_turning = false;
    m_lookVelocity = glm::vec2(0.0f);
    ApplyHeadToCamera();
}

void CameraFreeFlightController::OnEvent(const BasicEvents::OnKeyEvent& event)
{
    if (m_virtualDisplayInUse)
        return;
    // Repeat counts as pressed, so a key still held after ClearKeys takes effect again at its next
    // repeat event.
    const bool pressed = event.phase == static_cast<int>(InputPhase::Press) ||
                         event.phase == static_cast<int>(InputPhase::Repeat);
    if (!pressed && event.phase != static_cast<int>(InputPhase::Release))
        return;
    switch (event.key)
    {
    case KEY_W: m_keys[Forward] = pressed; break;
    case KEY_S: m_keys[Back] = pressed; break;
    case KEY_A: m_keys[Left] = pressed; break;
    case KEY_D: m_keys[Right] = pressed; break;
    case KEY_E: m_keys[Up] = pressed; break;
    case KEY_Q: m_keys[Down] = pressed; break;
    default: break;
    }
}

void CameraFreeFlightController::OnEvent(const BasicEvents::OnMouseButtonEvent& event)
{
    if (event.button != 1)
        return;
    if (event.phase == static_cast<int>(InputPhase::Release))
        m_turning = false;
    else if (event.phase == static_cast<int>(InputPhase::Press) && !m_virtualDisplayInUse)
        m_turning = true;
}

void CameraFreeFlightController::OnEvent(const BasicEvents::OnMouseMoveEvent& event)
{
    const glm::vec2 cursor(event.x, event.y);
    const glm::vec2 delta = m_haveCursor ? cursor - m_cursor : glm::vec2(0.0f);
    // Tracked even when no drag is active; otherwise a drag would start with a jump over all the
    // distance moved since the last one.
    m_cursor = cursor;
    m_haveCursor = true;
    if (!m_turning || m_virtualDisplayInUse)
        return;
    // 200 pixels turn by 1 rad.
    m_yaw -= delta.x * k_turnPerPixel;
    m_pitch = std::clamp(m_pitch - delta.y * k_turnPerPixel, -k_maxPitch, k_maxPitch);
    StoreRotation();
}

void CameraFreeFlightController::OnEvent(const BasicEvents::OnScrollEvent& event)
{
    if (m_virtualDisplayInUse || m_worldTransform == nullptr)
        return;
    // One step per event, independent of the speed factor and the frame time: an amount of 3 moves
    // 0.3 m along the view direction.
    Move(-glm::vec3(m_worldTransform->GetMatrix()[2]) * (event.amount * k_scrollStep));
}

void CameraFreeFlightController::OnEvent(const BasicEvents::OnJoystickMoveEvent& event)
{
    if (m_virtualDisplayInUse)
        return;
    // Kept until the next joystick event, so the turn goes on in each Update until an event with
    // zero deflection arrives or the motion is cleared.
    m_lookVelocity = glm::vec2(event.x, event.y);
}
}  // namespace QV
