#include "Scene/Crosshair/Crosshair.h"

#include "Scene/Projects/SceneServices.h"
#include "SceneObjects/GeometryRenderer/IGeometryRenderer.h"
#include "Scene/Projects/BaseProject.h"
#include "VolumeRender/Placement/ITransformation.h"

void Crosshair::Update()
{
    ++m_updateCount;
    if (!m_visible || !m_core || !m_core->GetProject() || !m_core->GetGeometryRenderer())
        return;
    const ITransformation* placement = m_core->GetProject()->GetTransformation();
    const glm::vec3 centre = placement ? placement->TransformPositionToWorldSpace(m_position) : m_position;
    IGeometryRenderer* lines = m_core->GetGeometryRenderer();
    for (int axis = 0; axis < 3; ++axis)
    {
        glm::vec3 offset(0.0f);
        offset[axis] = 0.025f;
        lines->AddVertex(centre + offset, 0.003f, 100, 10, 10, 255);
        lines->AddVertex(centre - offset, 0.003f, 100, 10, 10, 255);
        lines->EndLines();
    }
}
