/*
 * Walks a point along a straight ray in short time steps, draws alternate stretches as dashes and
 * notes where the walk passes through the floor. The landing point is a by-product of the drawing:
 * Step stores the crossing in m_target, in dashes and gaps alike, and Draw then overrides it for
 * rays that start on or below the floor, point upwards or have no direction. SetRay therefore has
 * to come before Draw, and the target is read after it.
 */
#include "Toolchain/Components/TeleportArc.h"

#include <cmath>

#include "SceneObjects/GeometryRenderer/IGeometryRenderer.h"

namespace
{
// Frame thread only, like every caller.
float g_teleportArcPhase = 0.0f;
} // namespace

float TeleportArc::GetPhase() { return g_teleportArcPhase; }
void TeleportArc::SetPhase(float phase) { g_teleportArcPhase = phase; }

void TeleportArc::SetRay(const glm::vec3& start, const glm::vec3& direction)
{
    m_start = start;
    const float length = glm::length(direction);
    // A degenerate direction (a controller without a pose) has no landing point.
    m_direction = (length > 0.0f && std::isfinite(length)) ? direction / length : glm::vec3(0.0f);
}

void TeleportArc::Step(glm::vec3& point, const glm::vec3& velocity, float time, int subSteps)
{
    if (subSteps <= 0)
        return;
    const glm::vec3 entry = point;
    const float h = time / float(subSteps);
    for (int i = 0; i < subSteps; ++i)
        point += velocity * h;
    // The strict test on the entry height keeps the divisor above zero and stops later steps below
    // the floor from moving the target. From z 0.3 to -0.1 the fraction is 0.75.
    if (entry.z > 0.0f && point.z <= 0.0f)
    {
        const float fraction = entry.z / (entry.z - point.z);
        m_target = entry + (point - entry) * fraction;
    }
}

void TeleportArc::AddDashVertex(IGeometryRenderer& renderer, const glm::vec3& point) const
{
    renderer.AddVertexRGB(point, k_vertexSize, m_colour.r & 0xff, m_colour.g & 0xff, m_colour.b & 0xff);
}

void TeleportArc::Draw(IGeometryRenderer& renderer, float dt)
{
    const glm::vec3 velocity = m_direction * k_speed;
    glm::vec3 p = m_start;
    g_teleportArcPhase += dt * 0.1f;
    float offset = 0.0f;
    // At phase 0.04 a cut dash of 0.01 s (0.06 units) leaves the start, and after a gap of 0.03 s
    // the full dashes begin 0.24 units out. At 0.06 the picture matches that of phase 0, so the
    // reset does not show.
    if (g_teleportArcPhase > 2.0f * k_dashSeconds)
    {
        g_teleportArcPhase = 0.0f;
        offset = 0.0f;
    }
    else if (g_teleportArcPhase > k_dashSeconds)
    {
        AddDashVertex(renderer, p);
        Step(p, velocity, g_teleportArcPhase - k_dashSeconds, k_subSteps);
        AddDashVertex(renderer, p);
        renderer.EndLines();
        offset = k_dashSeconds;
    }
    else
        offset = g_teleportArcPhase;
    Step(p, velocity, offset, k_subSteps);
    for (int dash = 0; dash < k_maxDashes; ++dash)
    {
        const glm::vec3 a = p;
        Step(p, velocity, k_dashSeconds, k_subSteps);
        const glm::vec3 b = p;
        // Written as a negation so that a NaN height ends the loop too. The dash that would dip
        // below the floor is not drawn, but its Step has already set the target.
        if (!(b.z >= 0.0f))
            break;
        Step(p, velocity, k_dashSeconds, k_subSteps);
        AddDashVertex(renderer, a);
        AddDashVertex(renderer, b);
        renderer.EndLines();
    }
    if (!(m_start.z > 0.0f) || m_direction.z * m_start.z * 600.0f > 0.0f || m_direction == glm::vec3(0.0f))
        m_target = glm::vec3(k_noTarget);
}
