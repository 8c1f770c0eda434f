#pragma once

// The dashed ray with which the teleport shows where the user would land. Every frame the owner sets the ray
// from the controller (SetRay), lets it draw (Draw) and reads the landing point (GetTarget): the point where the
// ray, travelling at 6 units a second, crosses the floor plane z = 0. The dashes scroll forward through one
// animation phase shared by every arc of the process.

#include <cstdint>

#include <glm/glm.hpp>

#include "TsApi.h"

class IGeometryRenderer;

class TS_API TeleportArc
{
public:
    static constexpr float k_speed = 6.0f;
    static constexpr float k_dashSeconds = 0.03f;
    static constexpr int k_subSteps = 5;
    static constexpr int k_maxDashes = 50;
    static constexpr float k_vertexSize = 0.005f;
    // The target when the ray does not land.
    static constexpr float k_noTarget = -1000.0f;

    // The start point (room space) and the direction, which is stored divided by its length.
    void SetRay(const glm::vec3& start, const glm::vec3& direction);
    // Moves `point` by velocity * time in `subSteps` equal steps; when it passes from above the floor to on or
    // below it, the target becomes the crossing point.
    void Step(glm::vec3& point, const glm::vec3& velocity, float time, int subSteps);
    // Advances the shared phase by dt * 0.1, draws the dashes (two-vertex line strips) and settles the target.
    void Draw(IGeometryRenderer& renderer, float dt);
    glm::vec3 GetTarget() const { return m_target; }
    // Red, green, blue 0 to 255 (the low byte is used); alpha is always 255.
    void SetColor(const glm::ivec3& colour) { m_colour = colour; }
    glm::ivec3 GetColor() const { return m_colour; }

    // The process-wide animation phase (tests).
    static float GetPhase();
    static void SetPhase(float phase);

private:
    void AddDashVertex(IGeometryRenderer& renderer, const glm::vec3& point) const;

    glm::vec3 m_target{0.0f};
    glm::vec3 m_start{0.0f};
    glm::vec3 m_direction{0.0f};
    glm::ivec3 m_colour{0};
};
