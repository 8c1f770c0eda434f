#pragma once

// The text mark-up of every text the engine draws:
//   "<b>" ... "</b>" bold, "<i>" ... "</i>" italic, "<c#RRGGBBAA>" ... "</c>" colour (eight hex digits),
//   "<n>" line break. Tag letters and hex digits may be in either case; tags nest.
// A closing tag must close the innermost open tag: any other is logged ("Expected %s, recieved %c") and
// skipped. Tags still open at the end simply end with the text. A "<" that opens none of these tags is an
// ordinary character. Bytes that are not valid UTF-8 become U+FFFD, one per offending byte.
//
// The parser is the one place that knows the syntax: measuring, drawing and word wrapping all walk its units,
// so they cannot disagree on what a text shows.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <glm/glm.hpp>

#include "TsApi.h"

namespace QV
{
struct MarkupUnit
{
    enum Kind : uint8_t
    {
        Char,     // a drawn character
        Newline,  // "<n>"
        Tag,      // any other tag that was applied or skipped; draws nothing
    };
    Kind kind = Char;
    uint8_t fontSlot = 0;       // 0 regular, 1 bold, 2 italic, 3 bold italic
    bool hasColour = false;     // inside a colour tag
    uint32_t codePoint = 0;     // for Char
    glm::u8vec4 colour{0};      // for Char inside a colour tag
    uint32_t begin = 0;         // source bytes [begin, end)
    uint32_t end = 0;
};

// Texts longer than this are cut there (4 GiB of mark-up is never a label).
constexpr size_t k_maxMarkupBytes = 0xFFFFFFF0u;

// Appends the units of `text` to `units` (cleared first).
TS_API void ParseMarkup(std::string_view text, std::vector<MarkupUnit>& units);

// Text from a user, a file or a peer made inert for the mark-up: every "<" becomes U+2039 ("\xE2\x80\xB9"), so
// that no tag can form and the text shows as it is.
TS_API std::string EscapeMarkup(std::string_view text);
}  // namespace QV
