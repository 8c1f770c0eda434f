#pragma once

// The mesh review tool: walks a reviewer through the current project's mesh tags one at a time (the review
// itself, its grades, markers and record, lives in the project's mesh set and review records). The radial menu
// grades the tag under review Good or Bad, skips it, or undoes the last stroke of markers; the trigger places a
// stroke of coloured markers at the pointer tip, or, in laser mode, where the controller's laser hits the
// meshes under review, at least 0.025 / project scale apart. The eraser colour deletes the marker nearest to
// the release instead. While review mode is off the tool shows only a hint. Frame thread only.

#include <memory>

#include <glm/glm.hpp>

#include "Toolchain/ToolComponent.h"

class ToolServices;
class MeshReviewToolScene;
namespace QV
{
class Texture;
}

class TS_API MeshReviewToolLogic : public ToolComponent
{
public:
    static constexpr float k_markerSpacing = 0.025f;
    static constexpr float k_eraserReach = 0.02f;
    static constexpr float k_maxLaserLength = 100.0f;
    static constexpr const char* k_hint = "Please enable Mesh Review to use this tool";
    static constexpr const char* k_updateAction = "meshReview_update";

    explicit MeshReviewToolLogic(Tool* owner);
    ~MeshReviewToolLogic() override;

    bool OnPress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                 QV::VR::IController::Button button) override;
    bool OnUnpress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                   QV::VR::IController::Button button) override;
    void LoadParameters(const pugi::xml_node& node) override;
    void Update(float dt) override;
    bool IsInert() const override { return false; }
    bool IsUnavailable() const override;

    void SetLaserMode(bool on) { m_laserMode = on; }
    bool GetLaserMode() const { return m_laserMode; }
    bool IsTriggerHeld() const { return m_triggerHeld; }
    // Where the laser hits the meshes under review, in the set's coordinates; zero without a hit.
    glm::vec3 GetLaserPoint() const { return m_laserPoint; }

    // Radial actions (review mode only).
    void GradeGood();
    void GradeBad();
    void SkipMesh();
    void UndoStroke();

private:
    ToolServices* GetCore() const;
    bool InReviewMode() const;
    MeshReviewToolScene* Scene() const;
    int32_t ColorIndex() const;
    QV::VR::IControllerPtr OtherController() const;
    void Grade(int32_t grade);
    void PostReviewUpdate() const;
    void DrawHint(const QV::VR::IControllerPtr& controller) const;
    void DrawCursor(const QV::VR::IControllerPtr& controller, const glm::mat4& toRoom) const;
    void DrawCaptureCursor(const QV::VR::IControllerPtr& controller, const glm::mat4& toRoom) const;

    bool m_triggerHeld = false;
    glm::vec3 m_lastMarkerPosition{0.0f};
    glm::vec3 m_laserPoint{0.0f};
    bool m_laserMode = false;
    std::shared_ptr<QV::Texture> m_goodIcon;
    std::shared_ptr<QV::Texture> m_badIcon;
    std::shared_ptr<QV::Texture> m_skipIcon;
    std::shared_ptr<QV::Texture> m_undoIcon;
};
