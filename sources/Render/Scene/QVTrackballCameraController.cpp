/*
 * Turns mouse events into an orbit held as yaw, pitch and distance, and writes it to the camera
 * only in Update. Event handlers change the orbit and set m_changed; Update uses that flag, or a
 * moved centre, to place the camera and then sets m_moved for TakeMoved. The orbit is read back
 * from the camera when a drag or a fresh wheel step starts.
 */
#include "Render/Scene/QVTrackballCameraController.h"

#include <algorithm>
#include <cmath>

#include "Render/Scene/QVCamera.h"

TrackballCameraController::TrackballCameraController(QV::Camera* camera, bool enabled)
    : m_camera(camera), m_disabled(!enabled)
{
}

TrackballCameraController::~TrackballCameraController() = default;

void TrackballCameraController::RegisterEvents(QV::EventManager* manager)
{
    manager->Subscribe<QV::BasicEvents::OnKeyEvent>(this, QV::k_allEventsMask);
    manager->Subscribe<QV::BasicEvents::OnScrollEvent>(this, QV::k_allEventsMask);
    manager->Subscribe<QV::BasicEvents::OnMouseButtonEvent>(this, QV::k_allEventsMask);
    manager->Subscribe<QV::BasicEvents::OnMouseMoveEvent>(this, QV::k_allEventsMask);
}

void TrackballCameraController::SetDisabled(bool disabled)
{
    m_disabled = disabled;
    // Otherwise a drag with the button still held would carry on once the controller is enabled
    // again.
    if (disabled)
        m_dragging = false;
}

void TrackballCameraController::SetMenuOpen(bool open)
{
    m_menuOpen = open;
    if (open)
        m_dragging = false;
}

void TrackballCameraController::ReadOrbit()
{
    if (m_camera == nullptr)
        return;
    const glm::vec3 offset = m_camera->GetPosition() - Centre();
    // The lower bound keeps the division below away from zero when the camera sits on the centre.
    m_distance = std::max(glm::length(offset), 1e-4f);
    m_yaw = std::atan2(offset.y, offset.x);
    // The inner clamp keeps rounding from pushing asin out of its domain; the outer one keeps the
    // view direction from lining up with the z up vector. An offset of (0, 3, 4) gives distance 5,
    // yaw 1.571 and pitch 0.927.
    m_pitch = std::clamp(std::asin(std::clamp(offset.z / m_distance, -1.0f, 1.0f)), -k_maxPitch, k_maxPitch);
    m_haveOrbit = true;
}

bool TrackballCameraController::TakeMoved()
{
    const bool moved = m_moved;
    m_moved = false;
    return moved;
}

void TrackballCameraController::ForgetOrbit()
{
    m_haveOrbit = false;
    m_changed = false;
    m_dragging = false;
}

void TrackballCameraController::Update(float)
{
    if (m_camera == nullptr || m_disabled || !m_haveOrbit)
        return;
    const glm::vec3 centre = Centre();
    if (!m_changed && centre == m_lastCentre)
        return;
    m_changed = false;
    m_moved = true;
    m_lastCentre = centre;
    // The inverse of ReadOrbit: the same angles and distance give back the offset from the centre.
    const glm::vec3 offset = m_distance * glm::vec3(std::cos(m_pitch) * std::cos(m_yaw),
                                                    std::cos(m_pitch) * std::sin(m_yaw), std::sin(m_pitch));
    m_camera->SetPosition(centre + offset);
    m_camera->SetDirection(-offset);
    m_camera->SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
    m_camera->UpdateView();
}

void TrackballCameraController::OnEvent(const QV::BasicEvents::OnKeyEvent&) {}

void TrackballCameraController::OnEvent(const QV::BasicEvents::OnScrollEvent& event)
{
    if (!Listening() || event.amount == 0.0f)
        return;
    // During a drag or with a change pending, the camera does not yet show the orbit, and reading
    // it again would lose that change. Two steps before one Update thus take distance 10 to 9 and
    // then 8.1.
    if (!m_dragging && !m_changed)
        ReadOrbit();
    // One step in (positive amount) brings the camera to 0.9 of its distance.
    m_distance *= std::pow(k_zoomStep, event.amount);
    m_distance = std::clamp(m_distance, 1e-4f, 1e7f);
    m_changed = true;
}

void TrackballCameraController::OnEvent(const QV::BasicEvents::OnMouseButtonEvent& event)
{
    if (event.button != 0)
        return;
    // A release counts even while input is ignored, so a drag cannot outlast its button.
    if (event.phase == static_cast<int>(QV::InputPhase::Release))
    {
        m_dragging = false;
    }
    else if (event.phase == static_cast<int>(QV::InputPhase::Press) && Listening())
    {
        ReadOrbit();
        m_dragging = true;
    }
}

void TrackballCameraController::OnEvent(const QV::BasicEvents::OnMouseMoveEvent& event)
{
    const glm::vec2 cursor(event.x, event.y);
    // The cursor is followed outside drags too, so a drag's first move is measured from the latest
    // position and does not jump. A move of 100 pixels in x turns yaw by -0.5 radians.
    const glm::vec2 delta = m_haveCursor ? cursor - m_cursor : glm::vec2(0.0f);
    m_cursor = cursor;
    m_haveCursor = true;
    if (!m_dragging || !Listening())
        return;
    m_yaw -= delta.x * k_turnPerPixel;
    m_pitch = std::clamp(m_pitch + delta.y * k_turnPerPixel, -k_maxPitch, k_maxPitch);
    m_changed = true;
}
