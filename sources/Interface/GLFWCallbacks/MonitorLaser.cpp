/*
 * Turns a mouse position on the window into a world-space ray and draws that ray as a beam.
 * OnMouseMove scales the position to device coordinates, lets MapMousePosition pick the eye and
 * adjust the point, then unprojects it through that eye's stored matrices into m_origin and
 * m_direction. Update only reads this pair, so new eye cameras take effect with the next mouse
 * move.
 */
#include "Interface/GLFWCallbacks/MonitorLaser.h"

#include "Interface/MenuStates/InterfaceServices.h"
#include "SceneObjects/GeometryRenderer/IGeometryRenderer.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "SceneObjects/ProjectLeaves/DeviceChoiceState.h"
#include "Render/VR/QVVR.h"

MonitorLaser::MonitorLaser(InterfaceServices* core) : m_core(core) {}

int MonitorLaser::MapMousePosition(glm::vec2& point) const
{
    const std::shared_ptr<QV::VR> device = DeviceChoice::DeviceOf(m_core);
    const int state = DeviceChoice::StateOf(m_core);
    int eye = 0;
    if (device && device->GetSplitEyeDisplay())
    {
        // Both eyes side by side: each half of the window is stretched over the whole of its eye.
        eye = point.x >= 0.0f ? 1 : 0;
        // The right half maps 0..1 to -1..1 and the left half -1..0 to the same range: x = 0.5
        // becomes 0 for eye 1, x = -0.5 becomes 0 for eye 0.
        point.x = eye == 1 ? 2.0f * point.x - 1.0f : 2.0f * point.x + 1.0f;
    }
    else if (DeviceChoice::UsesVirtualDisplay(state))
    {
        point.y *= 0.5f;
    }
    else
    {
        eye = state == 4 ? 1 : 0;
    }
    if (state == 2)
    {
        // The mirror of this headset shows each eye's picture with the lens warp still in it.
        const glm::dvec2 centre(eye == 1 ? -0.33 : 0.33, 0.37);
        const glm::dvec2 offset = glm::dvec2(point) - centre;
        const double r = glm::length(offset);
        // At r = 1 the factor is 1 + 0.55 - 0.25 = 1.3, so the point moves in to 1/1.3 of its
        // distance; at the centre it stays put.
        const double factor = 1.0 + 0.55 * r * r - 0.25 * r * r * r * r;
        point = glm::vec2(centre + offset / factor);
    }
    return eye;
}

void MonitorLaser::OnMouseMove(const glm::vec2& position, const QV::ScreenBufferSizes& sizes)
{
    if (sizes.m_framebufferWidth <= 0 || sizes.m_framebufferHeight <= 0)
        return;
    // With window and framebuffer both 1600 by 800, position.x = 2 gives 800 * 2 / 1600 = 1, the
    // right edge.
    glm::vec2 point(float(sizes.m_windowHeight) * position.x / float(sizes.m_framebufferWidth),
                    (float(sizes.m_windowHeight) * position.y - 1.0f) / float(sizes.m_framebufferHeight));
    const int eye = MapMousePosition(point);
    m_origin = m_eyePositions[eye];
    const glm::mat4 unproject = glm::inverse(m_eyeProjections[eye] * m_eyeViews[eye]);
    glm::vec4 nearPoint = unproject * glm::vec4(point, -1.0f, 1.0f);
    glm::vec4 farPoint = unproject * glm::vec4(point, 1.0f, 1.0f);
    // Unprojected points are homogeneous; they must be divided by w before their difference is a
    // direction.
    nearPoint /= nearPoint.w;
    farPoint /= farPoint.w;
    m_direction = glm::normalize(glm::vec3(farPoint) - glm::vec3(nearPoint));
}

void MonitorLaser::Update()
{
    const glm::vec3 start = m_origin + glm::vec3(0.0f, 0.0f, -0.1f) + 0.25f * m_direction;
    const glm::vec3 end = start + 100.0f * m_direction;
    const int state = DeviceChoice::StateOf(m_core);
    if (!m_pressed || (state != 2 && state != 3) || !m_core)
        return;
    if (const MenuStateMachine* menus = m_core->GetMenuStateMachine(); menus && menus->IsMenuOpen())
        return;
    IGeometryRenderer* renderer = m_core->GetGeometryRenderer();
    if (!renderer)
        return;
    // The glow dot at the start (the renderer draws it as a small sphere), then the beam.
    renderer->AddVertex(start, 2.0f * m_radius, m_colour.r, m_colour.g, m_colour.b, 255);
    renderer->EndSpheres();
    renderer->AddVertex(start, m_radius, m_colour.r, m_colour.g, m_colour.b, 255);
    renderer->AddVertex(end, m_radius, m_colour.r, m_colour.g, m_colour.b, 255);
    renderer->EndCylinders();
}
