/*
 * Converts positions and lengths between a frame's own origin and units and those a caller names.
 * Position conversions shift the origin in voxels and scale per axis; lengths have no direction,
 * so they use the mean voxel size. FromCustomFrame for positions reuses ToCustomFrame on a
 * temporary frame with the roles swapped.
 */
#include "ProjectFileIO/CoordinateFrame.h"

namespace ProjectIO
{

namespace
{

// The shift, in voxels, that takes a position measured from `from` to one measured from `to`.
glm::vec3 OriginShift(CoordinateFrame::Origin to, CoordinateFrame::Origin from, glm::vec3 halfExtent)
{
    if (to == CoordinateFrame::Center && from == CoordinateFrame::BottomLeft)
        return -halfExtent;
    if (to == CoordinateFrame::BottomLeft && from == CoordinateFrame::Center)
        return halfExtent;
    return glm::vec3(0.0f);
}

} // namespace

CoordinateFrame::CoordinateFrame(glm::vec3 voxelSize, glm::vec3 extent)
    : m_voxelSize(voxelSize)
    , m_extent(extent)
{
}

CoordinateFrame::CoordinateFrame(glm::vec3 voxelSize, glm::ivec3 extent)
    : m_voxelSize(voxelSize)
    , m_extent(glm::vec3(extent))
{
}

// The constant is the stored files' and peers' rounding of one third; keep it rather than dividing by 3.
float CoordinateFrame::MeanVoxelSize() const
{
    return (m_voxelSize.x + m_voxelSize.y + m_voxelSize.z) * 0.33333334f;
}

glm::vec3 CoordinateFrame::ToCustomFrame(glm::vec3 position, Origin origin, Units units) const
{
    const glm::vec3 halfExtent = m_extent * 0.5f;
    const glm::vec3 shift = OriginShift(m_origin, origin, halfExtent);
    // The shift is in voxels, so it comes before the scaling: with extent 100 and voxel size 0.5,
    // bottom-left voxel 60 becomes (60 - 50) * 0.5 = 5 from the centre.
    if (m_units == PhysicalUnits && units == Voxels)
        return (position + shift) * m_voxelSize;
    // The reverse divides first: 5 / 0.5 + 50 = 60. The voxel size must be nonzero on each axis.
    if (m_units == Voxels && units == PhysicalUnits)
        return position / m_voxelSize + shift;
    // With equal units the position keeps its scale and the voxel shift is brought to it.
    const glm::vec3 scale = m_units == PhysicalUnits ? m_voxelSize : glm::vec3(1.0f);
    return position + shift * scale;
}

float CoordinateFrame::ToCustomFrame(float length, Units units) const
{
    if (m_units == PhysicalUnits && units == Voxels)
        return length * MeanVoxelSize();
    if (m_units == Voxels && units == PhysicalUnits)
        return length * 3.0f / (m_voxelSize.x + m_voxelSize.y + m_voxelSize.z);
    return length;
}

glm::vec3 CoordinateFrame::FromCustomFrame(glm::vec3 position, Origin origin, Units units) const
{
    CoordinateFrame target(m_voxelSize, m_extent);
    target.SetOrigin(origin);
    target.SetUnits(units);
    return target.ToCustomFrame(position, m_origin, m_units);
}

float CoordinateFrame::FromCustomFrame(float length, Units units) const
{
    if (units == PhysicalUnits && m_units == Voxels)
        return length * MeanVoxelSize();
    if (units == Voxels && m_units == PhysicalUnits)
        return length / MeanVoxelSize();
    return length;
}

} // namespace ProjectIO
