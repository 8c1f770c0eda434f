#pragma once

// The font list "fonts/fonts.xml": typefaces (four font files each) and named text styles.

#include <string>
#include <vector>

#include "Render/TextEngine/TextEngine.h"
#include "TsApi.h"

struct TS_API FontStyleEntry
{
    std::string name;
    int height = 0;
    int stroke = 0;
    int shadow = 0;
};

enum class FontListStatus
{
    Ok,
    NotXml,
    NoTypefaces,
};

// Parses the text of a font list. The typefaces keep their document order (the position names the typeface);
// a missing style child leaves its slot empty; each present one becomes "fonts/" + its "value".
TS_API FontListStatus ParseFontList(const std::string& text, std::vector<TypefaceEntry>& typefaces,
                                    std::vector<FontStyleEntry>& styles);
