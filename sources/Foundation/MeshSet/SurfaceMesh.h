#pragma once

// Stand-in for one surface mesh of a mesh set, until the meshes subsystem brings it: a name and no geometry, so
// every ray misses. Tests give analytic surfaces through a kind of their own (RaycastDistance is virtual).

#include <string>

#include <glm/glm.hpp>

#include "TsApi.h"

class TS_API SurfaceMesh
{
public:
    // What RaycastDistance answers for a ray that misses.
    static constexpr float k_noHit = 3.4028235e38f;

    explicit SurfaceMesh(std::string name) : m_name(std::move(name)) {}
    virtual ~SurfaceMesh() = default;

    const std::string& GetName() const { return m_name; }

    // The distance along `direction` (mesh space, not necessarily unit length: in its units) from `origin`
    // to the first surface hit at a distance of at least 0, or k_noHit.
    virtual float RaycastDistance(const glm::vec3& /*origin*/, const glm::vec3& /*direction*/) const
    {
        return k_noHit;
    }

private:
    std::string m_name;
};
