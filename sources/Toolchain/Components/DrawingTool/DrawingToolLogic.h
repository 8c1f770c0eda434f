#pragma once

// The hand work of the free-hand drawing tool: while the trigger is held the pointer tip is sampled (one node at
// least 0.0025 room units from the last) into a stroke that the release hands to the current project's
// DrawingManager. With the grip held the hand's colour is the eraser, and the trigger then removes every local
// stroke the tip touches. The touchpad dial sets the brush size (0.005 to 0.1 room units, 0.02 at first; half on
// the spatial-reality display); the radial menu swaps the brush, undoes, redoes and clears, and in a room or
// while a narration records steps the colour instead of undoing and redoing. Widths are stored in project units.
//
// Colour and brush live per hand in the DrawingManager; the tool keeps only the stroke in progress. Frame thread
// only.

#include <cstdint>
#include <functional>
#include <vector>

#include <glm/glm.hpp>

#include "Annotations/DrawingManager/DrawingManager.h"
#include "Render/Texture/QVTexture.h"
#include "Toolchain/ToolComponent.h"
#include "Toolchain/TouchpadDial.h"
#include "TsApi.h"

class ToolServices;

class TS_API DrawingToolLogic : public ToolComponent
{
public:
    static constexpr float k_sampleDistance = 0.0025f;
    static constexpr float k_sizeStep = 0.005f;
    static constexpr int k_sizeItems = 20;
    static constexpr uint16_t k_eraserStroke = 65535;

    explicit DrawingToolLogic(Tool* owner);
    ~DrawingToolLogic() override;

    bool OnPress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                 QV::VR::IController::Button button) override;
    bool OnUnpress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                   QV::VR::IController::Button button) override;
    bool OnTouch(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                 QV::VR::IController::Button button) override;
    bool OnUntouch(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                   QV::VR::IController::Button button) override;
    // Loads the radial icons, builds the radial actions and sets up the size dial; the element is not read.
    void LoadParameters(const pugi::xml_node& node) override;
    void Update(float dt) override;
    bool IsInert() const override { return false; }

    float GetBrushSize() const { return m_brushSize; }
    const DrawingManager::DrawingNodes& GetCurrentStroke() const { return m_currentStroke; }
    bool IsDrawing() const { return m_isDrawing; }
    TouchpadDial& GetSizeDial() { return m_sizeDial; }

private:
    ToolServices* GetCore() const;
    bool IsPrimaryHand() const;
    DrawingManager* Drawings() const;
    bool LiveMode() const;
    void FinishStroke();
    void SetRadialButtons(bool live);
    void DrawBrush(const glm::vec3& tip, const glm::mat4& roomPose, float width);

    glm::vec3 m_lastSamplePosition{0.0f};
    DrawingManager::DrawingNodes m_currentStroke;
    uint16_t m_strokeNumber = 0;
    TouchpadDial m_sizeDial;
    int32_t m_dialIndex = 0;
    int32_t m_previousDialIndex = 0;
    float m_brushSize = 0.02f;
    int32_t m_shownBrush = 0;
    QV::TexturePtr m_previousIcon;
    QV::TexturePtr m_nextIcon;
    QV::TexturePtr m_clearIcon;
    QV::TexturePtr m_planeBrushIcon;
    QV::TexturePtr m_cubeBrushIcon;
    std::function<void()> m_undoAction;
    std::function<void()> m_redoAction;
    std::function<void()> m_clearAction;
    std::function<void()> m_swapBrushAction;
    std::function<void()> m_nextColorAction;
    std::function<void()> m_previousColorAction;
    bool m_isDrawing = false;
    // The radial layout last set (live or not), so that the buttons are set again only when it changes.
    int m_radialLive = -1;
};
