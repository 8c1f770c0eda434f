#pragma once

// A text element. The text carries the text engine's mark-up; a label whose width or height constraint is 0
// (or that has none on an axis) takes the size of its text there. Alignment places the text inside the
// label's rectangle: LEFT / HCENTER / RIGHT against the left edge, centre or right edge, TOP / VCENTER /
// BOTTOM against the top, middle or bottom (the text's lowest descent on the bottom edge). A label with a wrap
// width ("wrap", points) breaks its text into lines no wider than that, as it is measured and drawn.

#include <algorithm>
#include <string>

#include "Render/GUI/GUIElement.h"
#include "TsApi.h"

class TextEngine;

namespace QV
{
class TS_API GUILabel : public GUIElement
{
public:
    enum Alignment : int
    {
        TOP = 1,
        BOTTOM = 2,
        VCENTER = 4,
        LEFT = 8,
        RIGHT = 16,
        HCENTER = 32,
    };
    static constexpr int k_defaultAlignment = RIGHT | BOTTOM;

    const char* GetClassName() const override { return "Label"; }

    const std::string& GetText() const { return m_text; }
    // `changed` raises the changed flag, which must be set after the text changes.
    void SetText(const std::string& text, bool changed = true);
    void SetTextAndFormat(const std::string& text, int style, bool changed = true);
    int GetStyle() const { return m_style; }
    void SetStyle(int style) { m_style = style; m_changed = true; }
    // RGBA 0 to 255.
    const glm::ivec4& GetTextColor() const { return m_textColor; }
    void SetTextColor(const glm::ivec4& color) { m_textColor = color; }
    int GetAlignment() const { return m_alignment; }
    void SetAlignment(int flags) { m_alignment = flags; }
    // Text in the system code page, which is UTF-8 here: the text engine reads it as UTF-8 either way.
    bool IsLocaleText() const { return m_localeText; }
    void SetLocaleText(bool localeText) { m_localeText = localeText; }
    // Lines no wider than this many points; 0: the text's own lines.
    void SetWrapWidth(float points) { m_wrapPoints = std::max(points, 0.0f); }
    float GetWrapWidth() const { return m_wrapPoints; }
    bool IsTextChanged() const { return m_changed; }
    void ClearTextChanged() { m_changed = false; }

    GUIElement* CloneSelf() const override
    {
        auto* copy = new GUILabel();
        copy->CopyBaseFrom(*this);
        copy->m_text = m_text;
        copy->m_style = m_style;
        copy->m_textColor = m_textColor;
        copy->m_alignment = m_alignment;
        copy->m_localeText = m_localeText;
        copy->m_wrapPoints = m_wrapPoints;
        copy->m_changed = true;
        return copy;
    }

protected:
    glm::vec2 GetNaturalSizePixels() override;
    void DrawSelf(const glm::mat4& transform) override;

private:
    // The text as measured and drawn: broken at the wrap width at the engine's current size.
    std::string ShownText(TextEngine& engine) const;

    std::string m_text;
    int m_style = 0;
    glm::ivec4 m_textColor{255, 255, 255, 255};
    int m_alignment = k_defaultAlignment;
    bool m_localeText = false;
    bool m_changed = false;
    float m_wrapPoints = 0.0f;
};
}  // namespace QV
