/*
 * Turns marked-up text into a flat list of units in one pass from left to right. At each "<" the
 * loop first tries to read a tag; failing that, or at any other byte, it decodes one UTF-8
 * character. Either step adds exactly one unit and moves to the byte after it, so the units cover
 * the text without gaps. The stack of open tags links the two steps: tags push and pop it, and
 * each character takes its font slot and colour from it.
 */
#include "Render/TextEngine/TextMarkup.h"

#include <utf8.h>

#include "Framework/QVAssert.h"

namespace QV
{
namespace
{
constexpr uint32_t k_replacementCharacter = 0xFFFD;

// Changes ASCII letters only, whatever the locale, so the bytes of multi-byte characters pass
// through untouched.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = Lower(c);
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// One open tag: 'b', 'i' or 'c' (with its colour).
struct OpenTag
{
    char letter;
    glm::u8vec4 colour;
};

class Parser
{
public:
    Parser(std::string_view text, std::vector<MarkupUnit>& units) : m_text(text), m_units(units) {}

    void Run()
    {
        size_t position = 0;
        while (position < m_text.size())
        {
            if (m_text[position] == '<')
            {
                const size_t tagEnd = TryTag(position);
                // Zero can stand for "no tag" because an accepted tag ends at least three bytes
                // into the text.
                if (tagEnd != 0)
                {
                    position = tagEnd;
                    continue;
                }
            }
            position = DecodeCharacter(position);
        }
    }

private:
    bool Matches(size_t position, std::string_view pattern) const
    {
        // Run only passes positions inside the text, so this subtraction cannot wrap. Patterns
        // must be lower case, since only the text side is lowered.
        if (m_text.size() - position < pattern.size())
            return false;
        for (size_t i = 0; i < pattern.size(); ++i)
        {
            if (Lower(m_text[position + i]) != pattern[i])
                return false;
        }
        return true;
    }

    // Applies the tag at `position` and returns the position after it, or 0 when no tag starts there.
    size_t TryTag(size_t position)
    {
        if (Matches(position, "<n>"))
            return Emit(MarkupUnit::Newline, position, 3);
        if (Matches(position, "<b>") || Matches(position, "<i>"))
        {
            m_open.push_back({Lower(m_text[position + 1]), glm::u8vec4(0)});
            return Emit(MarkupUnit::Tag, position, 3);
        }
        // "<c#" fills bytes 0 to 2, the digits 3 to 10 and ">" byte 11. The length test must come
        // before byte 11 is read.
        if (Matches(position, "<c#") && m_text.size() - position >= 12 && m_text[position + 11] == '>')
        {
            glm::u8vec4 colour;
            for (int component = 0; component < 4; ++component)
            {
                const int high = HexDigit(m_text[position + 3 + 2 * component]);
                const int low = HexDigit(m_text[position + 4 + 2 * component]);
                // Nothing has been pushed or emitted yet, so a bad digit leaves the "<" to be
                // decoded as a plain character.
                if (high < 0 || low < 0)
                    return 0;
                // "<c#FF800040>" gives 255, 128, 0, 64.
                colour[component] = static_cast<uint8_t>(high * 16 + low);
            }
            m_open.push_back({'c', colour});
            return Emit(MarkupUnit::Tag, position, 12);
        }
        if (Matches(position, "</b>") || Matches(position, "</i>") || Matches(position, "</c>"))
        {
            const char letter = Lower(m_text[position + 2]);
            // A mismatch leaves the stack alone: in "<b><i>x</b>y" the y is still bold italic.
            if (!m_open.empty() && m_open.back().letter == letter)
            {
                m_open.pop_back();
            }
            else
            {
                const char* expected = "no closing tag";
                if (!m_open.empty())
                    expected = m_open.back().letter == 'b' ? "</b>" : m_open.back().letter == 'i' ? "</i>" : "</c>";
                Print(1, "Expected %s, recieved %c", expected, letter);
            }
            return Emit(MarkupUnit::Tag, position, 4);
        }
        return 0;
    }

    size_t Emit(MarkupUnit::Kind kind, size_t position, size_t length)
    {
        MarkupUnit unit;
        unit.kind = kind;
        unit.begin = static_cast<uint32_t>(position);
        unit.end = static_cast<uint32_t>(position + length);
        m_units.push_back(unit);
        return position + length;
    }

    size_t DecodeCharacter(size_t position)
    {
        const char* start = m_text.data() + position;
        const char* it = start;
        const char* const end = m_text.data() + m_text.size();
        uint32_t codePoint = 0;
        // On failure the step is set to one byte by hand, so the loop cannot stall and the next
        // byte may start a valid character.
        if (utf8::internal::validate_next(it, end, codePoint) != utf8::internal::UTF8_OK)
        {
            codePoint = k_replacementCharacter;
            it = start + 1;
        }
        MarkupUnit unit;
        unit.kind = MarkupUnit::Char;
        unit.codePoint = codePoint;
        unit.begin = static_cast<uint32_t>(position);
        unit.end = static_cast<uint32_t>(it - m_text.data());
        bool bold = false;
        bool italic = false;
        // Runs from the outermost tag inwards: bold and italic add up, while the innermost colour
        // wins. Closing it brings the outer colour back.
        for (const OpenTag& tag : m_open)
        {
            bold |= tag.letter == 'b';
            italic |= tag.letter == 'i';
            if (tag.letter == 'c')
            {
                unit.hasColour = true;
                unit.colour = tag.colour;
            }
        }
        unit.fontSlot = static_cast<uint8_t>((bold ? 1 : 0) + (italic ? 2 : 0));
        m_units.push_back(unit);
        return unit.end;
    }

    std::string_view m_text;
    std::vector<MarkupUnit>& m_units;
    std::vector<OpenTag> m_open;
};
}  // namespace

void ParseMarkup(std::string_view text, std::vector<MarkupUnit>& units)
{
    units.clear();
    // Keeps the 32-bit offsets from overflowing. A character split by the cut ends as replacement
    // characters.
    if (text.size() > k_maxMarkupBytes)
        text = text.substr(0, k_maxMarkupBytes);
    Parser(text, units).Run();
}

std::string EscapeMarkup(std::string_view text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text)
    {
        // The byte of "<" never occurs inside a multi-byte UTF-8 sequence, so a bytewise
        // replacement cannot damage other characters.
        if (c == '<')
            escaped += "\xE2\x80\xB9";
        else
            escaped += c;
    }
    return escaped;
}

}  // namespace QV
