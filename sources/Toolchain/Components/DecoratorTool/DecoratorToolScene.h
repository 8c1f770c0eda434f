#pragma once

// The scene of the decorator tool: the hand's controller, the decoration colour and size, the touchpad dial that
// chooses the size, and the previews and cursors the logic asks for (the arrow or box being made, the idle
// point, the delete cross). The size is (dial item + 1) x 0.0004 room units, 0.0004 to 0.02, starting at item
// 25; the colours are the counting series' seven (index 7 is refused). Neither is stored; each hand has its own.
//
// Frame thread only.

#include <glm/glm.hpp>

#include "Toolchain/Components/DefaultToolScene.h"
#include "Toolchain/TouchpadDial.h"
#include "TsApi.h"

class TS_API DecoratorToolScene : public DefaultToolScene
{
public:
    static constexpr int k_sizeItems = 50;
    static constexpr int k_startItem = 25;
    static constexpr float k_sizeStep = 0.0004f;
    static constexpr float k_touchEngageSeconds = 0.3f;

    explicit DecoratorToolScene(Tool* owner);

    bool OnTouch(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                 QV::VR::IController::Button button) override;
    bool OnUntouch(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                   QV::VR::IController::Button button) override;
    void LoadParameters(const pugi::xml_node& node) override;
    // Draws at most one preview or cursor, then turns the size dial.
    void Update(float dt) override;

    void StartArrowPreview();
    void StartBoxPreview();
    void ClearPreview();
    void SetPreviewScale(float scale) { m_previewScale = scale; }
    void SetIdleCursor(bool shown) { m_idleCursor = shown; }
    void SetDeleteMode(bool shown) { m_deleteCursor = shown; }
    bool HasArrowPreview() const { return m_arrowPreview; }
    bool HasBoxPreview() const { return m_boxPreview; }

    glm::ivec4 GetColor() const { return m_solidColor; }
    int GetColorIndex() const { return m_color; }
    // Index 7 (the counting eraser) and any other index outside 0 to 6 change nothing.
    void SetColor(int index);
    // In room units.
    float GetSize() const;
    TouchpadDualDial& GetSizeDial() { return m_sizeDial; }

private:
    glm::vec4 PointerTipInProject() const;

    TouchpadDualDial m_sizeDial;
    float m_touchTime = 0.0f;
    QV::VR::IControllerPtr m_touchController;
    bool m_dialEngaged = false;
    bool m_arrowPreview = false;
    bool m_boxPreview = false;
    bool m_idleCursor = false;
    bool m_deleteCursor = false;
    float m_previewScale = 1.0f;
    int m_color = 0;
    glm::vec4 m_previewStart{0.0f};
    glm::ivec4 m_solidColor{240, 0, 15, 255};
    glm::ivec4 m_previewColor{240, 0, 15, 100};
};
