#pragma once

// The mouse orbit camera: a left drag orbits the camera around a centre, the scroll wheel scales the distance
// (0.9 per step inwards). The centre comes from a provider that the application installs (the bound
// project's centre, for instance). Frame thread only.

#include <functional>

#include <glm/glm.hpp>

#include "Render/GUI/BasicEvents.h"
#include "Render/GUI/EventManager.h"
#include "TsApi.h"

namespace QV
{
class Camera;
}

class TS_API TrackballCameraController : public QV::EventListener<QV::BasicEvents::OnKeyEvent>,
                                         public QV::EventListener<QV::BasicEvents::OnScrollEvent>,
                                         public QV::EventListener<QV::BasicEvents::OnMouseButtonEvent>,
                                         public QV::EventListener<QV::BasicEvents::OnMouseMoveEvent>
{
public:
    static constexpr float k_turnPerPixel = 0.005f;
    static constexpr float k_zoomStep = 0.9f;
    static constexpr float k_maxPitch = glm::radians(89.0f);

    TrackballCameraController(QV::Camera* camera, bool enabled);
    ~TrackballCameraController() override;

    // Subscribes to the key, scroll, mouse-button and mouse-move channels with the all-bits mask.
    void RegisterEvents(QV::EventManager* manager);

    // Where the camera orbits; without a provider, the origin.
    void SetCentreProvider(std::function<glm::vec3()> provider) { m_centreProvider = std::move(provider); }
    // Disabling ends a drag in progress; a disabled controller ignores input and leaves the camera alone.
    void SetDisabled(bool disabled);
    bool IsDisabled() const { return m_disabled; }
    // While a menu is open the controller ignores input.
    void SetMenuOpen(bool open);

    // Places the camera on its orbit, looking at the centre, z up, when a drag or the wheel moved it since the
    // last update or the centre moved; otherwise the camera is left to whoever else places it.
    void Update(float dt);
    // True once after an update that placed the camera.
    bool TakeMoved();
    // Forgets the orbit: the camera is left alone until the next drag or wheel step reads it again.
    void ForgetOrbit();

    float GetDistance() const { return m_distance; }
    bool IsDragging() const { return m_dragging; }

    void OnEvent(const QV::BasicEvents::OnKeyEvent& event) override;
    void OnEvent(const QV::BasicEvents::OnScrollEvent& event) override;
    void OnEvent(const QV::BasicEvents::OnMouseButtonEvent& event) override;
    void OnEvent(const QV::BasicEvents::OnMouseMoveEvent& event) override;

private:
    glm::vec3 Centre() const { return m_centreProvider ? m_centreProvider() : glm::vec3(0.0f); }
    // Takes yaw, pitch and distance from where the camera is now (another controller may have moved it since
    // the last drag).
    void ReadOrbit();
    bool Listening() const { return !m_disabled && !m_menuOpen; }

    QV::Camera* m_camera;
    std::function<glm::vec3()> m_centreProvider;
    bool m_disabled;
    bool m_menuOpen = false;
    bool m_dragging = false;
    bool m_haveOrbit = false;
    // A drag or a wheel step changed the orbit since the last update; the last update placed the camera.
    bool m_changed = false;
    bool m_moved = false;
    glm::vec3 m_lastCentre{0.0f};
    bool m_haveCursor = false;
    glm::vec2 m_cursor{0.0f};
    float m_yaw = 0.0f;
    float m_pitch = 0.0f;
    float m_distance = 1.0f;
};
