/*
 * Draws the cross as three separate lines, one per axis, and does nothing without a core or a
 * renderer.
 */
#include "Toolchain/Components/CrossMarker.h"

#include "Toolchain/ToolServices.h"
#include "SceneObjects/GeometryRenderer/IGeometryRenderer.h"
#include "SceneObjects/GeometryRenderer/UserGeometrySync.h"

void DrawCrossMarker(const ToolServices* core, const glm::vec3& point, float halfLength, float width,
                     const glm::ivec4& colour)
{
    IGeometryRenderer* renderer = core ? core->GetGeometryRenderer() : nullptr;
    if (!renderer)
        return;
    UserGeometrySync* sync = core->GetUserGeometrySync();
    for (int axis = 0; axis < 3; ++axis)
    {
        // For the point (1, 2, 3) and half length 0.5, axis 1 runs from (1, 1.5, 3) to (1, 2.5,
        // 3).
        glm::vec3 offset(0.0f);
        offset[axis] = halfLength;
        renderer->AddVertex(point - offset, width, colour.r, colour.g, colour.b, colour.a);
        renderer->AddVertex(point + offset, width, colour.r, colour.g, colour.b, colour.a);
        // Appended once per segment, before EndLines closes it.
        if (sync)
            sync->AppendLines();
        renderer->EndLines();
    }
}
