#pragma once

// The crosshair that marks one point of a voxel project: a position in the project's centred physical
// coordinates and a visibility. While visible, each frame draws three short lines through the point (x, y,
// then z; 0.025 either side, size 0.003, colour (100, 10, 10, 255)) with the Core's geometry renderer, in the
// bound project's placement; for the local user only.

#include <glm/vec3.hpp>

#include "Scene/Projects/SceneServices.h"
#include "TsApi.h"


class TS_API Crosshair
{
public:
    explicit Crosshair(SceneServices* core) : m_core(core) {}

    // The per-frame step.
    void Update();

    void SetVisible(bool visible) { m_visible = visible; }
    void SetPosition(const glm::vec3& position) { m_position = position; }
    bool IsVisible() const { return m_visible; }
    glm::vec3 GetPosition() const { return m_position; }

    int GetUpdateCount() const { return m_updateCount; }

private:
    SceneServices* m_core;
    glm::vec3 m_position{0.0f};
    bool m_visible = false;
    int m_updateCount = 0;
};
