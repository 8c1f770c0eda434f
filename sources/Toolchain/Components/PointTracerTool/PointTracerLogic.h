#pragma once

// The hand work of the point tracer: following an object through the frames of a 4-D project, one point per
// series per frame. A trigger release sets the current series' point of the current frame at the pointer tip
// (replacing the one there was); with the eraser (series 7) it removes the trace point within 0.01 room units
// of the tip. While the trigger is pulled the series' points in the nearest earlier and later frames are linked
// to the pointer by dashed lines.
//
// The tool works on the bound project; the traces live in its PointTraceManager, the series and the frame dial
// in the tool's scene. Positions are the project's (physical) coordinates. Frame thread only.

#include <glm/glm.hpp>

#include "Render/Texture/QVTexture.h"
#include "Toolchain/ToolComponent.h"

class ToolServices;
class PointTraceManager;
class PointTracerToolScene;
class VoxelProject;

class TS_API PointTracerLogic : public ToolComponent
{
public:
    static constexpr float k_eraserReach = 0.01f;
    static constexpr float k_pulseMs = 1.0f;

    explicit PointTracerLogic(Tool* owner);
    ~PointTracerLogic() override;

    bool OnPress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                 QV::VR::IController::Button button) override;
    bool OnUnpress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                   QV::VR::IController::Button button) override;
    // Loads the radial icons and lays out the radial buttons (eraser, next and previous frame).
    void LoadParameters(const pugi::xml_node& node) override;
    void Update(float dt) override;
    bool IsInert() const override { return false; }
    // A project of one frame has nothing to trace.
    bool IsUnavailable() const override;

    // Switches between the eraser and the series used before it.
    void ToggleEraser();
    // The radial buttons: the other mode (eraser or drawing), next and previous frame, hiding or showing.
    void ApplyRadialLayout();

private:
    ToolServices* GetCore() const;
    VoxelProject* BoundProject() const;
    PointTracerToolScene* GetTracerScene() const;
    glm::vec3 TipInProject(const VoxelProject& project, const QV::VR::IControllerPtr& controller) const;
    float ReachInProject(const VoxelProject& project) const;
    void SetVisibilityButton();
    void DrawEraser(VoxelProject& project, PointTraceManager& traces);
    void DrawSeriesCursor(VoxelProject& project, PointTraceManager& traces, int series);

    QV::TexturePtr m_eraseIcon;
    QV::TexturePtr m_newIcon;
    QV::TexturePtr m_showIcon;
    QV::TexturePtr m_hideIcon;
    QV::TexturePtr m_nextIcon;
    QV::TexturePtr m_previousIcon;
};
