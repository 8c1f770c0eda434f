#pragma once

// What the skeleton manager asks of the project that owns it: the placement in the room, the cut planes and
// the project's name. The manager sits below the project layer, so the project hands it this link
// (SWCManager::SetProjectLink) instead of being called directly. Without a link the manager draws with
// placement scale 1, clips nothing and keeps no proofreading state.

#include <string>
#include <vector>

#include <glm/glm.hpp>

class ISkeletonProjectLink
{
public:
    virtual ~ISkeletonProjectLink() = default;

    // The uniform scale of the project's placement.
    virtual float GetPlacementScale() const = 0;
    // Project (object) space to the room, with the correction scale.
    virtual glm::mat4 GetCorrectedTransform() const = 0;
    virtual glm::mat4 GetRotation() const = 0;
    virtual void SetRotation(const glm::mat4& rotation) = 0;
    virtual glm::vec3 GetTranslation() const = 0;
    virtual void SetTranslation(const glm::vec3& translation) = 0;
    // The cut planes the skeleton's shaders clip against (none for a project without cut planes).
    virtual std::vector<glm::vec4> GetCutPlanes() const = 0;
};
