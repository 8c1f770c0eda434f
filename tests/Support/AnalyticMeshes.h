#pragma once

// Surface meshes given by formulas, for the code that casts rays at meshes while the meshes subsystem has no
// geometry of its own: a plane z = height and a sphere, both in mesh space.

#include <cmath>
#include <string>

#include <glm/glm.hpp>

#include "Meshes/MeshSet/SurfaceMesh.h"

namespace TestSupport
{

class AnalyticPlaneMesh : public SurfaceMesh
{
public:
    // Shown and opaque, as the meshes a user points at are.
    AnalyticPlaneMesh(std::string name, float height) : SurfaceMesh(std::move(name)), m_height(height)
    {
        SetOpacity(1.0f);
    }

    float RaycastDistance(const glm::vec3& origin, const glm::vec3& direction) const override
    {
        if (direction.z == 0.0f)
            return k_noHit;
        const float t = (m_height - origin.z) / direction.z;
        return t >= 0.0f ? t : k_noHit;
    }

private:
    float m_height;
};

class AnalyticSphereMesh : public SurfaceMesh
{
public:
    AnalyticSphereMesh(std::string name, const glm::vec3& centre, float radius)
        : SurfaceMesh(std::move(name)), m_centre(centre), m_radius(radius)
    {
        SetOpacity(1.0f);
    }

    // The nearest crossing of the sphere at a parameter of at least 0.
    float RaycastDistance(const glm::vec3& origin, const glm::vec3& direction) const override
    {
        const glm::vec3 o = origin - m_centre;
        const float a = glm::dot(direction, direction);
        const float b = 2.0f * glm::dot(o, direction);
        const float c = glm::dot(o, o) - m_radius * m_radius;
        const float disc = b * b - 4.0f * a * c;
        if (a == 0.0f || disc < 0.0f)
            return k_noHit;
        const float root = std::sqrt(disc);
        const float near = (-b - root) / (2.0f * a);
        const float far = (-b + root) / (2.0f * a);
        if (near >= 0.0f)
            return near;
        return far >= 0.0f ? far : k_noHit;
    }

private:
    glm::vec3 m_centre;
    float m_radius;
};

} // namespace TestSupport
