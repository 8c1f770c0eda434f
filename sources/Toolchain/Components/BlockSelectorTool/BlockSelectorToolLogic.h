#pragma once

// The hand work of the block selector: every frame it hands the pointer tip and a mode to the current project's
// BlockSelector (hover, hover with the grip, select, unselect) and draws the pointer, a point or, with the size
// shown, a sphere of the cell diameter the inference looks for. Only a trigger press this component received
// selects: one that began in another tool hovers until it is released. Frame thread only.

#include <cstdint>

#include <glm/glm.hpp>

#include "Toolchain/ToolComponent.h"
#include "TsApi.h"

class TS_API BlockSelectorToolLogic : public ToolComponent
{
public:
    // Pointer modes of BlockSelector::HandlePointer.
    static constexpr int32_t k_hover = 0;
    static constexpr int32_t k_hoverGrip = 1;
    static constexpr int32_t k_select = 2;
    static constexpr int32_t k_unselect = 3;
    static constexpr glm::ivec4 k_gripColour{255, 100, 150, 255};
    static constexpr glm::ivec4 k_colour{100, 255, 100, 255};
    static constexpr float k_pointSize = 0.005f;
    static constexpr float k_pressedPointSize = 0.0035f;

    using ToolComponent::ToolComponent;

    bool IsInert() const override { return false; }
    bool OnPress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                 QV::VR::IController::Button button) override;
    bool OnUnpress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                   QV::VR::IController::Button button) override;
    void Update(float dt) override;

    void SetShowSize(bool show) { m_showSize = show; }
    bool GetShowSize() const { return m_showSize; }
    bool IsTriggerHeld() const { return m_triggerHeld; }
    int32_t GetLastMode() const { return m_lastMode; }

    // The mode of a frame from the trigger and grip words and whether this component saw the trigger's press.
    static int32_t PointerMode(bool triggerPressed, bool gripPressed, bool triggerHeld);
    // The sphere that shows the cell size: half the diameter in voxels, in the mean in-plane voxel size, in
    // room units.
    static float CellSphereSize(float cellDiameter, const glm::vec3& voxelSize, float scale);

private:
    void DrawPointer(bool triggerPressed, bool gripPressed);

    bool m_showSize = false;
    bool m_triggerHeld = false;
    int32_t m_lastMode = k_hover;
};
