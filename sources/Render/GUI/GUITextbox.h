#pragma once

// A label that takes typed text ("Textbox"): the keys of a keypad or keyboard panel reach it through Type.
// The text may carry the text engine's "<n>" line breaks, which GetText leaves out.

#include <string>

#include "Render/GUI/GUILabel.h"
#include "TsApi.h"

namespace QV
{
class TS_API GUITextbox : public GUILabel
{
public:
    // Typed text is cut at this many bytes.
    static constexpr size_t k_maxLength = 64;

    const char* GetClassName() const override { return "Textbox"; }

    // The text without "<n>" mark-up.
    std::string GetText() const;
    // The text as a number: 0 for an empty text or a lone "."; otherwise the longest leading number it holds
    // (a text with no number at all reads as 0).
    float GetFloatValue() const;
    // One key: "back" removes the last character, "clear" empties the text, anything else is appended (while
    // the text is shorter than k_maxLength).
    void Type(const std::string& key);
    // Shows a value to start from, as a keypad's field shows the value it edits: the first key other than "back"
    // replaces it, "back" edits it.
    void ShowValue(const std::string& text);

    GUIElement* CloneSelf() const override;

private:
    bool m_showingValue = false;
};
}  // namespace QV
