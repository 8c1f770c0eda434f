#pragma once

// The hand work of the landmark tool. The trigger places the hand's current landmark at the pointer tip (a point
// landmark: a sphere whose label then hangs at the pointer until the next trigger click or a grip press fixes it;
// a patch: laid on the mesh the controller points at), drags the landmark under the pointer (a placement, or a
// patch's anchor point), and, while the grip is held, erases it. The touchpad dial sets the size of new
// placements (20 steps of 0.002 room units), the radial buttons step through the landmarks.
//
// Each hand's tool has its own instance and its own current landmark; the landmarks are records of the current
// project's LandmarkManager, which the tool looks up at every use. Frame thread only.

#include <cstdint>

#include <glm/glm.hpp>

#include "Annotations/LandmarkManager/LandmarkManager.h"
#include "Render/Texture/QVTexture.h"
#include "Toolchain/ToolComponent.h"
#include "Toolchain/TouchpadDial.h"

class ToolServices;

class TS_API LandmarkToolLogic : public ToolComponent
{
public:
    static constexpr int32_t k_sizeItems = 20;
    static constexpr float k_sizeStep = 0.002f;
    static constexpr float k_startSize = 0.004f;

    explicit LandmarkToolLogic(Tool* owner);
    ~LandmarkToolLogic() override;

    bool OnPress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                 QV::VR::IController::Button button) override;
    bool OnUnpress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                   QV::VR::IController::Button button) override;
    bool OnTouch(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                 QV::VR::IController::Button button) override;
    bool OnUntouch(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                   QV::VR::IController::Button button) override;
    // Sets up the size dial and the radial buttons; the element is not read.
    void LoadParameters(const pugi::xml_node& node) override;
    void Update(float dt) override;
    bool IsInert() const override { return false; }

    LandmarkManager::LandmarkSelection GetCurrentLandmark() const { return m_currentLandmark; }
    void SetCurrentLandmark(const LandmarkManager::LandmarkSelection& selection) { m_currentLandmark = selection; }
    LandmarkManager::LandmarkSelection GetHoveredLandmark() const { return m_hoveredLandmark; }
    // Radius of the next placement, room units.
    float GetPlacementSize() const { return m_placementSize; }
    bool IsPlacingLabel() const { return m_isPlacingLabel; }
    bool IsDragging() const { return m_isDraggingLandmark; }
    bool IsEraseMode() const { return m_isEraseMode; }

    // Right: next landmark, left: previous one.
    void RegisterRadialButtons();
    void StepLandmark(bool forward);

private:
    ToolServices* GetCore() const;
    LandmarkManager* CurrentManager() const;
    void UpdateSizeDial(float dt);
    void DrawFeedback(LandmarkManager& landmarks);
    void DrawLabelPreview(LandmarkManager& landmarks, const glm::vec3& tip);
    void DrawAimingRay(const LandmarkManager::PatchLandmark& patch);
    // The pair of menus-dirty flags that wakes this hand's menu only.
    std::pair<bool, bool> OwnMenuDirty() const;

    LandmarkManager::LandmarkSelection m_currentLandmark;
    LandmarkManager::LandmarkSelection m_hoveredLandmark;
    TouchpadDial m_sizeDial;
    int32_t m_dialIndex = 0;
    int32_t m_previousDialIndex = 0;
    float m_placementSize = k_startSize;
    bool m_isPlacingLabel = false;
    bool m_isDraggingLandmark = false;
    bool m_isEraseMode = false;
    QV::TexturePtr m_previousIcon;
    QV::TexturePtr m_nextIcon;
};
