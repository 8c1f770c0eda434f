#pragma once

// The mesh selector: the laser of the controller picks the nearest surface mesh of the current project (and of
// the attached one) and highlights it as this hand's hovered mesh; the trigger selects the hovered mesh (or
// clears the selection when nothing is hovered) and shows its name and tags on a label beside the controller;
// the touchpad dial sets the selected mesh's opacity; holding the trigger 0.2 s on a selected mesh starts a
// move by the tool's MeshMover, which any button release ends. The radial menu resets all opacities, hides the
// selection, clears it, or fills the current mask with the voxels inside the selected mesh.
//
// Selection, hover, opacities, tags and the label texture live in the projects' mesh managers and sets; the
// logic keeps only the dial, its item pair and the trigger hold time. Frame thread only.

#include <memory>
#include <string>

#include <glm/glm.hpp>

#include "Toolchain/ToolComponent.h"
#include "Toolchain/TouchpadDial.h"

class ToolServices;
class MeshMover;
namespace QV
{
class Texture;
}

class TS_API MeshSelectorToolLogic : public ToolComponent
{
public:
    static constexpr float k_grabHoldSeconds = 0.2f;
    static constexpr float k_maxLaserLength = 100.0f;
    static constexpr float k_laserWidth = 0.002f;
    static constexpr int32_t k_dialItems = 20;
    // A label pixel in room units, and the margin added to the measured text (pixels).
    static constexpr float k_labelPixel = 0.00015f;
    static constexpr int32_t k_labelMargin = 50;

    explicit MeshSelectorToolLogic(Tool* owner);
    ~MeshSelectorToolLogic() override;

    bool OnPress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                 QV::VR::IController::Button button) override;
    bool OnUnpress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                   QV::VR::IController::Button button) override;
    bool OnTouch(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                 QV::VR::IController::Button button) override;
    bool OnUntouch(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                   QV::VR::IController::Button button) override;
    void LoadParameters(const pugi::xml_node& node) override;
    void Update(float dt) override;
    bool IsInert() const override { return false; }
    // Without a current project, or while its set holds no mesh and none is on its way.
    bool IsUnavailable() const override;
    // Another user holding the selector: the label of each project's selected mesh beside that user's hand.
    void DrawForPeer(const StateSync::WorldState& world, int slot) override;

    // Selects or deselects from this hand's hovered mesh (fromSelection false) or re-reads the selected mesh
    // (fromSelection true), then rebuilds the label texture of the bound (attached false) or attached project.
    void UpdateSelectionLabel(bool attached, bool fromSelection);
    // Draws that project's label beside the tool's controller.
    void DrawSelectionLabel(bool attached);

    // Radial actions.
    void ResetOpacities();
    void HideSelection();
    void ClearSelection();
    void CreateMask();

    // The label of a mesh: its name in bold, then each tag on a line of its own. Markup in names and tags is
    // shown as text, never applied.
    static std::string SelectionLabelText(const std::string& name, const std::vector<std::string>& tags);
    // The opacity of a dial item: (item + 1) x 0.05, where 0.05 reads as 0 and 0.95 as 1.
    static float OpacityOfDialItem(int32_t item);

    const TouchpadDial& GetDial() const { return m_opacityDial; }
    float GetTriggerHoldTime() const { return m_triggerHoldTime; }

private:
    ToolServices* GetCore() const;
    int32_t Hand() const;
    MeshMover* Mover() const;

    float m_triggerHoldTime = 0.0f;
    std::shared_ptr<QV::Texture> m_labelBackground;
    std::shared_ptr<QV::Texture> m_resetIcon;
    std::shared_ptr<QV::Texture> m_hideIcon;
    std::shared_ptr<QV::Texture> m_clearIcon;
    std::shared_ptr<QV::Texture> m_maskIcon;
    TouchpadDial m_opacityDial;
    int32_t m_dialItem = 0;
    int32_t m_previousDialItem = 0;
};
