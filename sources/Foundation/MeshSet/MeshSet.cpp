/*
 * Counts each Update and Draw call and ignores their arguments.
 */
#include "Foundation/MeshSet/MeshSet.h"

void MeshSet::Update(IGeometryRenderer*, const glm::vec3&, float)
{
    ++m_updateCount;
}

void MeshSet::Draw(QV::Camera*)
{
    ++m_drawCount;
}
