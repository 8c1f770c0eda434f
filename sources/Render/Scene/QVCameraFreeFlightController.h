#pragma once

// The desktop's keyboard and mouse camera: it moves the VR world transform's eye point and turns the head, and
// places the camera there. Frame thread only.
//
// Input (ignored while the virtual display is in use):
//   W / S, D / A   held: forward / back, right / left at the speed factor x 1 m/s (horizontal while standing)
//   E / Q          held: up / down along the room's z axis (not while standing)
//   right drag     turns: yaw about z and pitch, 0.005 rad per pixel; pitch stays within 85 degrees
//   scroll         steps 0.1 m forward or back per unit
//   joystick       a look velocity (x turns, y pitches) at 1.5 rad/s at full deflection
// The head's turn is kept as the world transform's rotation (columns right, up, backward), so
// ApplyHeadToCamera reads it back through GetMatrix.

#include <glm/glm.hpp>

#include "Render/GUI/BasicEvents.h"
#include "Render/GUI/EventManager.h"
#include "TsApi.h"

namespace QV
{
class Camera;
class VRWorldTransform;

class TS_API CameraFreeFlightController : public EventListener<BasicEvents::OnKeyEvent>,
                                          public EventListener<BasicEvents::OnMouseButtonEvent>,
                                          public EventListener<BasicEvents::OnMouseMoveEvent>,
                                          public EventListener<BasicEvents::OnScrollEvent>,
                                          public EventListener<BasicEvents::OnJoystickMoveEvent>
{
public:
    static constexpr float k_turnPerPixel = 0.005f;
    static constexpr float k_maxPitch = glm::radians(85.0f);
    static constexpr float k_scrollStep = 0.1f;
    static constexpr float k_joystickTurnRate = 1.5f;

    explicit CameraFreeFlightController(VRWorldTransform* worldTransform);
    ~CameraFreeFlightController() override;

    // Subscribes to the key, mouse-button, mouse-move, scroll and joystick channels with the all-bits mask.
    void RegisterEvents(EventManager* manager);

    void SetCamera(Camera* camera) { m_camera = camera; }
    void SetSpeed(float speed) { m_speed = speed; }
    void SetVirtualDisplayInUse(bool inUse);
    void SetStanding(bool standing) { m_standing = standing; }
    bool GetStanding() const { return m_standing; }
    // Forgets every held movement key (the caller clears them when focus moves away).
    void ClearKeys();

    // Moves and turns by the held keys and the look velocity over `dt` seconds, then places the camera.
    void Update(float dt);
    // True while a movement key is held or the look velocity is not zero.
    bool HasInput() const;
    // Camera position := the transformed eye point; up := column 1 and direction := minus column 2 of the
    // world transform's matrix; then the view is updated.
    void ApplyHeadToCamera();
    // Re-aligns the camera with the world transform and stops every motion in progress.
    void SyncCamera();

    // Turns the head to that yaw and pitch (radians; the pitch is held within 85 degrees) and places the camera.
    void SetLook(float yaw, float pitch);
    float GetYaw() const { return m_yaw; }
    float GetPitch() const { return m_pitch; }

    void OnEvent(const BasicEvents::OnKeyEvent& event) override;
    void OnEvent(const BasicEvents::OnMouseButtonEvent& event) override;
    void OnEvent(const BasicEvents::OnMouseMoveEvent& event) override;
    void OnEvent(const BasicEvents::OnScrollEvent& event) override;
    void OnEvent(const BasicEvents::OnJoystickMoveEvent& event) override;

private:
    enum Key { Forward, Back, Left, Right, Up, Down, KeyCount };

    glm::vec3 ForwardDirection() const;
    void StoreRotation();
    void Move(const glm::vec3& roomDelta);

    VRWorldTransform* m_worldTransform;
    Camera* m_camera = nullptr;
    float m_speed = 1.0f;
    bool m_virtualDisplayInUse = false;
    bool m_standing = false;
    bool m_keys[KeyCount] = {};
    bool m_turning = false;
    bool m_haveCursor = false;
    glm::vec2 m_cursor{0.0f};
    glm::vec2 m_lookVelocity{0.0f};
    float m_yaw = 0.0f;
    float m_pitch = 0.0f;
};
}  // namespace QV
