#pragma once

// A project keeps a voxel grid along its own x, y and z, with a size per axis, and no place in a patient's or
// a scanner's space. Medical files place their grid in such a space with one vector per voxel axis and the
// position of the first voxel (NRRD's space directions and space origin, NIfTI's qform and sform); what a
// project cannot keep of that is said in the reading notes, so that a user knows the picture shows the grid,
// not the body turned as the scanner saw it.

#include <cmath>
#include <cstdio>
#include <string>

#include <glm/glm.hpp>

namespace SpacePlacement
{
inline std::string Number(double value)
{
    // Rounding noise of a stored rotation (6.1e-17 for 0) reads as 0.
    if (std::fabs(value) < 1e-9)
        value = 0.0;
    char text[32];
    std::snprintf(text, sizeof(text), "%.6g", value);
    return text;
}

inline std::string Vector(const glm::dvec3& v)
{
    return "(" + Number(v.x) + ", " + Number(v.y) + ", " + Number(v.z) + ")";
}

// Whether each present axis vector points along its own axis, the right way: the grid needs no rotation
// and no mirroring. A vector of length 0 says nothing either way.
inline bool AlongOwnAxes(const glm::dvec3 axes[3], const bool present[3])
{
    for (int a = 0; a < 3; ++a)
    {
        const double length = glm::length(axes[a]);
        if (!present[a] || length == 0.0 || !std::isfinite(length))
            continue;
        for (int b = 0; b < 3; ++b)
        {
            const bool own = a == b;
            if ((own && axes[a][b] <= 0.0) || (!own && std::fabs(axes[a][b]) > 1e-6 * length))
                return false;
        }
    }
    return true;
}

// The note on a rotation the project does not keep: `source` names the vectors the file gives, in the plural
// ("the file's space directions"), `sizes` the voxel sizes taken instead and `sizesFrom` where they come from
// ("the vectors' lengths"). Empty when the vectors need no rotation.
inline std::string RotationNote(const std::string& source, const glm::dvec3 axes[3], const bool present[3],
                                const glm::vec3& sizes, const std::string& sizesFrom)
{
    if (AlongOwnAxes(axes, present))
        return std::string();
    static const char* const k_names[3] = {"x", "y", "z"};
    std::string vectors;
    for (int a = 0; a < 3; ++a)
        if (present[a])
            vectors += (vectors.empty() ? "" : ", ") + std::string(k_names[a]) + " along " + Vector(axes[a]);
    return source + " turn or mirror the image's axes in space (" + vectors +
           "); the project keeps no rotation: the image lies along its own axes, with voxel sizes of " +
           Vector(glm::dvec3(sizes)) + " (" + sizesFrom + ")";
}

// The note on an origin the project does not keep: `source` names it, in the singular ("the file's space
// origin"). Empty for the origin (0, 0, 0).
inline std::string OriginNote(const std::string& source, const glm::dvec3& origin)
{
    if (origin == glm::dvec3(0.0) || !std::isfinite(origin.x + origin.y + origin.z))
        return std::string();
    return source + " places the first voxel at " + Vector(origin) + "; the project keeps no origin";
}
} // namespace SpacePlacement
