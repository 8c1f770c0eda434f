/*
 * Edits a label's text key by key and reads it back as plain text or as a number. Type works on
 * the label's raw text, while GetText and GetFloatValue see it without the "<n>" marks. A text set
 * by ShowValue is replaced by the next key typed, unless that key is "back", which edits it.
 */
#include "Render/GUI/GUITextbox.h"

#include <clocale>
#include <cmath>
#include <cstdlib>

namespace QV
{
std::string GUITextbox::GetText() const
{
    std::string text = GUILabel::GetText();
    for (size_t at = text.find("<n>"); at != std::string::npos; at = text.find("<n>", at))
        text.erase(at, 3);
    return text;
}

float GUITextbox::GetFloatValue() const
{
    const std::string text = GetText();
    if (text.empty() || text == ".")
        return 0.0f;
    // Digits and a point in the "C" way whatever the process locale says.
    std::string digits;
    for (char c : text)
        digits += c == ',' ? '.' : c;
    const char* begin = digits.c_str();
    char* end = nullptr;
    const double value = std::strtod(begin, &end);
    // Text without a leading number, such as "abc", gives 0, and so does infinity or NaN.
    // Characters after the number are ignored.
    if (end == begin || !std::isfinite(value))
        return 0.0f;
    return static_cast<float>(value);
}

void GUITextbox::ShowValue(const std::string& text)
{
    SetText(text, true);
    m_showingValue = true;
}

void GUITextbox::Type(const std::string& key)
{
    std::string text = GUILabel::GetText();
    if (m_showingValue && key != "back")
        text.clear();
    m_showingValue = false;
    if (key == "back")
    {
        if (!text.empty())
        {
            // Whole code points: continuation bytes go with their lead byte.
            size_t cut = text.size() - 1;
            // For the two bytes C3 A9, the cut steps back from A9 to C3 and both go.
            while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
                --cut;
            text.erase(cut);
        }
    }
    else if (key == "clear")
        text.clear();
    else if (text.size() + key.size() <= k_maxLength)
        text += key;
    SetText(text, true);
}

GUIElement* GUITextbox::CloneSelf() const
{
    auto* copy = new GUITextbox();
    copy->CopyBaseFrom(*this);
    // The raw label text is taken, so the copy keeps its "<n>" marks.
    copy->SetText(GUILabel::GetText(), true);
    copy->SetStyle(GetStyle());
    copy->SetTextColor(GetTextColor());
    copy->SetAlignment(GetAlignment());
    copy->SetLocaleText(IsLocaleText());
    return copy;
}
}  // namespace QV
