#pragma once

// A project's placement in the room: the transformation from the project's object space (by default the box
// (-1, -1, -1) to (1, 1, 1)) to the room's world space. Tools, menus and renderers move a project and convert
// positions and lengths through it. Operations built on others call them through this table, so a subclass
// that replaces GetTransform or GetCorrectedTransform changes everything derived from them.

#include <utility>

#include <glm/glm.hpp>

#include "TsApi.h"

class IGeometryRenderer;

class TS_API ITransformation
{
public:
    struct Ray
    {
        glm::vec3 startPoint{0.0f};
        glm::vec3 direction{0.0f};
    };

    virtual ~ITransformation() = default;

    virtual std::pair<glm::vec3, glm::vec3> GetBoundingBox() const = 0;
    virtual void SetBoundingBox(const std::pair<glm::vec3, glm::vec3>& box) = 0;
    virtual void SetTranslation(const glm::vec3& translation) = 0;
    virtual void SetRotation(const glm::mat4& rotation) = 0;
    virtual void SetScale(float scale) = 0;
    virtual void SetIntermediateTranslation(const glm::vec3& translation) = 0;
    virtual void SetIntermediateRotation(const glm::mat4& rotation) = 0;
    virtual void SetCorrectionScale(const glm::vec3& scale) = 0;
    virtual glm::vec3 GetCorrectionScale() const = 0;
    virtual glm::vec3 GetTranslation() const = 0;
    virtual glm::mat4 GetRotation() const = 0;
    virtual float GetScale() const = 0;
    virtual glm::vec3 GetIntermediateTranslation() const = 0;
    virtual glm::mat4 GetIntermediateRotation() const = 0;
    virtual void DrawDashedBox(IGeometryRenderer* renderer, glm::ivec4 colour) = 0;
    virtual glm::mat4 GetTransform() const = 0;
    virtual glm::mat4 GetCorrectedTransform() const = 0;
    virtual void SetTransform(const glm::mat4& transform) = 0;
    virtual void SetIntermediateTransform(const glm::mat4& transform) = 0;
    virtual void SetUserControlledTransform(const glm::mat4& transform) = 0;
    virtual glm::mat4 GetITransform() const = 0;
    virtual glm::mat4 GetCorrectedITransform() const = 0;
    virtual glm::mat4 GetUserControlledTransform() const = 0;
    virtual void ResetPositionInRoom(bool spatialDisplay) = 0;
    virtual Ray TransformRayToIntermediateSpace(const Ray& ray) const = 0;
    virtual glm::vec3 TransformPositionToObjectSpace(const glm::vec3& position) const = 0;
    virtual glm::vec3 TransformPositionToWorldSpace(const glm::vec3& position) const = 0;
    virtual glm::vec3 TransformPositionToIntermediateSpace(const glm::vec3& position) const = 0;
    virtual float TransformLengthToObjectSpace(float length) const = 0;
    virtual float GetDefaultScaleFactor() const = 0;
    virtual void UpdateRotationByArcball(const glm::mat4& rotation) = 0;
    // Returns whether the value changed; a change re-places the project in the room.
    virtual bool SetUseIntermediateTransform(bool use) = 0;
};
