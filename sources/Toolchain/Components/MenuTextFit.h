#pragma once

// Names shown on one line of a tool page: a name wider than the line loses characters at its end until it
// fits, and then shows "..." after what is left (the dots are not counted against the width).

#include <functional>
#include <string>

#include <glm/glm.hpp>

#include "Render/TextEngine/TextEngine.h"

inline std::string FitMenuText(std::string text, int maxWidth, const std::function<int(const std::string&)>& measure)
{
    bool cut = false;
    while (!text.empty() && measure(text) > maxWidth)
    {
        // Whole UTF-8 characters: continuation bytes go with the byte that starts them.
        size_t end = text.size() - 1;
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            --end;
        text.erase(end);
        cut = true;
    }
    return cut ? text + "..." : text;
}

// The same with the text engine's measure in `style`.
inline std::string FitMenuText(const std::string& text, int maxWidth, int style)
{
    TextEngine* engine = TextEngine::GetInstance();
    return FitMenuText(text, maxWidth, [engine, style](const std::string& t) { return engine->MeasureText(t, style).x; });
}
