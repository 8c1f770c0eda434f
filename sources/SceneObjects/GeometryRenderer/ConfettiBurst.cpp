/*
 * The constructor draws one random offset per particle, and afterwards only the age changes;
 * Update turns origin, direction, offsets and age into points on the caller's renderer.
 */
#include "SceneObjects/GeometryRenderer/ConfettiBurst.h"

#include <cmath>
#include <cstdlib>

#include "SceneObjects/GeometryRenderer/IGeometryRenderer.h"
#include "Framework/ColorPalette.h"

ConfettiBurst::ConfettiBurst(const glm::vec3& origin, const glm::vec3& direction)
    : m_origin(origin), m_direction(glm::length(direction) > 0.0f ? glm::normalize(direction) : direction)
{
    for (glm::vec3& offset : m_offsets)
        for (int c = 0; c < 3; ++c)
            // Scaled by the library's own maximum: uniform in [-0.25, 0.25] whatever RAND_MAX is.
            offset[c] = float(double(std::rand()) / double(RAND_MAX) * 0.5 - 0.25);
    // The largest upward offset goes to the last particle, so none of the others is ever above it
    // and Update can test it alone for the end.
    m_offsets[k_particles - 1].z = 0.25f;
}

bool ConfettiBurst::Update(IGeometryRenderer& renderer, float dt)
{
    m_time += 0.1f * dt;
    const float s = 0.2f * m_time;
    // The launch factor decays with age: 110 at m_time 0, 11 at 0.5, and towards 10 after that.
    const float k = std::pow(100.0f, 1.0f - 2.0f * m_time) + 10.0f;
    float last = 0.0f;
    for (int i = 0; i < k_particles; ++i)
    {
        const glm::vec3 v = (m_direction + m_offsets[i]) * k;
        const glm::vec3 position = m_origin + glm::vec3(5.0f * s * v.x, 5.0f * s * v.y, 5.0f * s * v.z - 735.0f * s * s);
        if (position.z > -0.5f)
        {
            const glm::vec3 colour = GetVec3Color(i);
            renderer.AddVertex(position, 0.005f, int(colour.r), int(colour.g), int(colour.b), 255);
        }
        last = position.z;
    }
    renderer.EndPoints();
    return last <= -0.5f;
}
