#pragma once

// A skeleton manager's project link with a placement the test sets, recording the rotations and translations
// the manager asks for.

#include <vector>

#include <glm/glm.hpp>

#include "Annotations/SWCManager/SkeletonProjectLink.h"

namespace TestSupport
{

class RecordingSkeletonProjectLink : public ISkeletonProjectLink
{
public:
    float scale = 1.0f;
    glm::mat4 corrected{1.0f};
    glm::mat4 rotation{1.0f};
    glm::vec3 translation{0.0f};
    std::vector<glm::vec4> cutPlanes;
    std::vector<glm::mat4> rotationsSet;
    std::vector<glm::vec3> translationsSet;

    float GetPlacementScale() const override { return scale; }
    // The placement as a project composes it: translation, rotation, then the rest (`corrected`).
    glm::mat4 GetCorrectedTransform() const override
    {
        glm::mat4 translate(1.0f);
        translate[3] = glm::vec4(translation, 1.0f);
        return translate * rotation * corrected;
    }
    glm::mat4 GetRotation() const override { return rotation; }
    void SetRotation(const glm::mat4& value) override
    {
        rotation = value;
        rotationsSet.push_back(value);
    }
    glm::vec3 GetTranslation() const override { return translation; }
    void SetTranslation(const glm::vec3& value) override
    {
        translation = value;
        translationsSet.push_back(value);
    }
    std::vector<glm::vec4> GetCutPlanes() const override { return cutPlanes; }
};

} // namespace TestSupport
