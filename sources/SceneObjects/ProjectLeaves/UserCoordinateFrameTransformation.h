#pragma once

// The placement every project uses: a user-controlled translation T, rotation R and uniform scale S, an
// optional intermediate translation Ti in front of them, and a per-axis correction scale after them.
// Not synchronised; used on the frame thread.

#include "VolumeRender/Placement/ITransformation.h"

class TS_API UserCoordinateFrameTransformation : public ITransformation
{
public:
    UserCoordinateFrameTransformation() = default;

    std::pair<glm::vec3, glm::vec3> GetBoundingBox() const override { return m_boundingBox; }
    void SetBoundingBox(const std::pair<glm::vec3, glm::vec3>& box) override { m_boundingBox = box; }
    void SetTranslation(const glm::vec3& translation) override;
    void SetRotation(const glm::mat4& rotation) override;
    void SetScale(float scale) override { m_scale = glm::vec3(scale); }
    void SetIntermediateTranslation(const glm::vec3& translation) override { m_intermediateTranslation = translation; }
    void SetIntermediateRotation(const glm::mat4& rotation) override { m_intermediateRotation = rotation; }
    void SetCorrectionScale(const glm::vec3& scale) override { m_correctionScale = scale; }
    glm::vec3 GetCorrectionScale() const override { return m_correctionScale; }
    glm::vec3 GetTranslation() const override;
    glm::mat4 GetRotation() const override;
    float GetScale() const override { return m_scale.x; }
    glm::vec3 GetIntermediateTranslation() const override { return m_intermediateTranslation; }
    glm::mat4 GetIntermediateRotation() const override { return m_intermediateRotation; }
    void DrawDashedBox(IGeometryRenderer* renderer, glm::ivec4 colour) override;
    glm::mat4 GetTransform() const override;
    glm::mat4 GetCorrectedTransform() const override;
    void SetTransform(const glm::mat4& transform) override;
    // Intentionally empty: the intermediate placement is fixed by the mode (SetUseIntermediateTransform).
    void SetIntermediateTransform(const glm::mat4&) override {}
    void SetUserControlledTransform(const glm::mat4& transform) override;
    glm::mat4 GetITransform() const override;
    glm::mat4 GetCorrectedITransform() const override;
    glm::mat4 GetUserControlledTransform() const override;
    void ResetPositionInRoom(bool spatialDisplay) override;
    Ray TransformRayToIntermediateSpace(const Ray& ray) const override;
    glm::vec3 TransformPositionToObjectSpace(const glm::vec3& position) const override;
    glm::vec3 TransformPositionToWorldSpace(const glm::vec3& position) const override;
    glm::vec3 TransformPositionToIntermediateSpace(const glm::vec3& position) const override;
    float TransformLengthToObjectSpace(float length) const override;
    float GetDefaultScaleFactor() const override;
    void UpdateRotationByArcball(const glm::mat4& rotation) override { m_rotation = m_rotation * rotation; }
    bool SetUseIntermediateTransform(bool use) override;

    bool GetUseIntermediateTransform() const { return m_useIntermediateTransform; }

private:
    // From world space into the intermediate frame, whatever the mode.
    glm::mat4 GetIntermediateInverse() const;
    // Splits a matrix into T, R and S; refuses (with a warning, keeping the values) a matrix that has a
    // non-finite element or whose scale is not positive. `operation` names the caller in the warning.
    void Decompose(const glm::mat4& transform, const char* operation);

    std::pair<glm::vec3, glm::vec3> m_boundingBox{glm::vec3(-1.0f), glm::vec3(1.0f)};
    glm::vec3 m_correctionScale{1.0f};
    glm::vec3 m_translation{0.0f};
    glm::mat4 m_rotation{1.0f};
    glm::vec3 m_scale{1.0f};
    glm::vec3 m_intermediateTranslation{0.0f};
    glm::mat4 m_intermediateRotation{1.0f};
    bool m_useIntermediateTransform = false;
};
