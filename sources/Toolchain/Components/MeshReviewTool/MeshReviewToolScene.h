#pragma once

// The mesh review tool's controller: the tool's scene with a small screen showing the current action (always
// "Count": no control of this tool changes it) and the chosen marker colour, or the eraser notice. It also keeps
// the colour index the review logic and the menu read and set (0 to 6 the marker colours, 7 the eraser).

#include <cstdint>
#include <string>

#include "Toolchain/Components/DefaultToolScene.h"
#include "Toolchain/Components/TabletScreen.h"

class TS_API MeshReviewToolScene : public DefaultToolScene
{
public:
    static constexpr int32_t k_eraserIndex = 7;

    explicit MeshReviewToolScene(Tool* owner);

    bool IsInert() const override { return false; }
    void LoadParameters(const pugi::xml_node& node) override;
    void Init(bool primary) override;
    void Update(float dt) override;
    void Draw(QV::Model& model, QV::Camera* camera) override;

    // The stored index modulo 8, keeping the sign of the stored value.
    int32_t GetColorIndex() const { return m_colorIndex % 8; }
    void SetColorIndex(int32_t index) { m_colorIndex = index; }
    int32_t GetActionIndex() const { return m_actionIndex; }
    // "Count", "Delete", "Move", "Change"; anything else "".
    static std::string GetActionName(int32_t index);
    // The screen's two lines for an action and colour index.
    static std::string ActionLine(int32_t actionIndex);
    static std::string ColorLine(int32_t colorIndex);

    TabletScreen& GetTabletScreen() { return m_screen; }

private:
    int32_t m_actionIndex = 0;
    int32_t m_colorIndex = 0;
    TabletScreen m_screen;
};
