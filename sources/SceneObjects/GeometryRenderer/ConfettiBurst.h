#pragma once

// Twenty glow points thrown from a point and falling under gravity. The owner calls Update once a frame and
// discards the burst when it returns true. Positions come from the burst's age, so a skipped frame loses
// nothing.

#include <glm/glm.hpp>

#include "TsApi.h"

class IGeometryRenderer;

class TS_API ConfettiBurst
{
public:
    static constexpr int k_particles = 20;

    // The direction is normalised; each particle gets a random offset in [-0.25, 0.25] per axis.
    ConfettiBurst(const glm::vec3& origin, const glm::vec3& direction);

    // Draws the particles above -0.5 on the third axis as points; true once the last particle fell below it.
    bool Update(IGeometryRenderer& renderer, float dt);

    float GetTime() const { return m_time; }
    const glm::vec3& GetOrigin() const { return m_origin; }
    const glm::vec3& GetDirection() const { return m_direction; }
    const glm::vec3& GetOffset(int particle) const { return m_offsets[particle]; }

private:
    glm::vec3 m_origin;
    glm::vec3 m_direction;
    glm::vec3 m_offsets[k_particles];
    float m_time = 0.0f;
};
