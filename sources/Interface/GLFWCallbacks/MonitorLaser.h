#pragma once

// The desktop mouse laser: while a headset is in use the window mirrors what it shows, and the mouse points into
// that scene. Each mouse move turns the mouse position on the mirror into a ray from the eye whose image lies
// under the mouse; while the left button is held in a headset state the ray is drawn as a cyan beam. The window
// handlers use the ray to drive the cursor on the in-VR screen.
//
// The eye cameras are the ones of the last frame drawn (the frame drawing hands them over per eye); between
// mouse moves the ray keeps its value, also when the camera moves. Frame thread only.

#include <glm/glm.hpp>

#include "Render/GL/QVGLUtils.h"
#include "TsApi.h"

class InterfaceServices;

class TS_API MonitorLaser
{
public:
    // `core` may be null: the device counts as the plain desktop one and nothing is drawn.
    explicit MonitorLaser(InterfaceServices* core);

    // `position` is the horizontal offset from the window's centre and the vertical offset, both in units of
    // half the window height (y up).
    void OnMouseMove(const glm::vec2& position, const QV::ScreenBufferSizes& sizes);
    void SetPressed(bool pressed) { m_pressed = pressed; }
    bool GetPressed() const { return m_pressed; }
    glm::vec3 GetOrigin() const { return m_origin; }
    glm::vec3 GetDirection() const { return m_direction; }
    void SetEyePosition0(const glm::vec3& position) { m_eyePositions[0] = position; }
    void SetEyePosition1(const glm::vec3& position) { m_eyePositions[1] = position; }
    void SetEyeProjection0(const glm::mat4& projection) { m_eyeProjections[0] = projection; }
    void SetEyeProjection1(const glm::mat4& projection) { m_eyeProjections[1] = projection; }
    // World to camera.
    void SetEyeView0(const glm::mat4& view) { m_eyeViews[0] = view; }
    void SetEyeView1(const glm::mat4& view) { m_eyeViews[1] = view; }
    // Draws the beam on Core's geometry renderer while the button is held in a headset state (2 or 3), no menu
    // is open and the drone camera is off.
    void Update();

    // The eye whose mirror image lies under the device coordinates `point`, and `point` mapped into that eye's
    // own device coordinates.
    int MapMousePosition(glm::vec2& point) const;

private:
    InterfaceServices* m_core;
    glm::vec3 m_origin{0.0f};
    glm::vec3 m_direction{0.0f};
    glm::ivec3 m_colour{0, 225, 255};
    glm::vec3 m_eyePositions[2] = {glm::vec3(0.0f), glm::vec3(0.0f)};
    glm::mat4 m_eyeProjections[2] = {glm::mat4(1.0f), glm::mat4(1.0f)};
    glm::mat4 m_eyeViews[2] = {glm::mat4(1.0f), glm::mat4(1.0f)};
    float m_radius = 0.002f;
    bool m_pressed = false;
};
