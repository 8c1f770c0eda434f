#pragma once

// Stand-in for an object of the scene that a controller can grab, until the tool layer brings the grabbing
// (issue "Tool chain framework"): it keeps its transform and flags. A grabbed object follows the controller;
// its first virtual operation returns its transform and its second sets it.

#include <functional>

#include <glm/glm.hpp>

#include "TsApi.h"

class TS_API InteractiveObject
{
public:
    InteractiveObject() = default;
    virtual ~InteractiveObject() = default;

    virtual glm::mat4 GetTransform() const { return m_transform; }
    virtual void SetTransform(const glm::mat4& transform) { m_transform = transform; }
    // `rotation` has [3][3] = 1 and no translation.
    void SetPositionAndRotation(const glm::vec3& position, const glm::mat4& rotation)
    {
        glm::mat4 transform = rotation;
        transform[3] = glm::vec4(position, 1.0f);
        SetTransform(transform);
    }

    // A disabled object cannot be grabbed.
    bool m_enabled = true;
    bool m_dragged = false;
    bool m_hovered[2] = {false, false};
    bool m_grabbed = false;
    // The first runs when a grab starts, the second when it ends.
    std::function<void()> m_callbacks[5];

protected:
    glm::mat4 m_transform{1.0f};
};
