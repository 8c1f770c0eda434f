#pragma once

// The coordinate frame in which annotation exports and imports give positions: where the origin lies
// (the volume's centre or its bottom-left corner) and whether positions are in voxels or in physical units.
// Voxel size is in physical units per voxel; the extent is the volume's size in full-resolution voxels.

#include <glm/glm.hpp>

#include "TsApi.h"

namespace ProjectIO
{

class TS_API CoordinateFrame
{
public:
    // Values are public: stored and passed as integers by callers.
    enum Origin : int
    {
        Center = 0,
        BottomLeft = 1,
    };
    enum Units : int
    {
        Voxels = 0,
        PhysicalUnits = 1,
    };

    CoordinateFrame() = default;
    CoordinateFrame(glm::vec3 voxelSize, glm::vec3 extent);
    CoordinateFrame(glm::vec3 voxelSize, glm::ivec3 extent);

    void SetOrigin(Origin origin) { m_origin = origin; }
    void SetUnits(Units units) { m_units = units; }
    Origin GetOrigin() const { return m_origin; }
    Units GetUnits() const { return m_units; }
    glm::vec3 GetVoxelSize() const { return m_voxelSize; }
    glm::vec3 GetExtent() const { return m_extent; }

    // A position given with `origin` and `units`, expressed in this frame. Origins are shifted by half the
    // extent, in voxels.
    glm::vec3 ToCustomFrame(glm::vec3 position, Origin origin, Units units) const;
    // A length (a radius) given in `units`, expressed in this frame's units through the mean voxel size.
    float ToCustomFrame(float length, Units units) const;

    // A position given in this frame, expressed with `origin` and `units`.
    glm::vec3 FromCustomFrame(glm::vec3 position, Origin origin, Units units) const;
    float FromCustomFrame(float length, Units units) const;

private:
    float MeanVoxelSize() const;

    Origin m_origin = Center;
    Units m_units = PhysicalUnits;
    glm::vec3 m_voxelSize{1.0f};
    glm::vec3 m_extent{0.0f};
};

} // namespace ProjectIO
