/*
 * Runs ParseMarkup over tables of short texts and compares the units it returns with a compact
 * description. The helper also checks for every text that the units follow each other without
 * gaps, from the first byte to the last. The second table adds closing tags that do not match and
 * the message each one logs.
 */
#include "Render/TextEngine/TextMarkup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Render/GUI/RenderTestSupport.h"

namespace
{
// One character a unit as "<code point hex>/<slot>[/rrggbbaa]", newlines as "N"; tags are left out.
std::string Describe(const std::string& text)
{
    std::vector<QV::MarkupUnit> units;
    QV::ParseMarkup(text, units);
    std::string out;
    uint32_t covered = 0;
    for (const QV::MarkupUnit& unit : units)
    {
        // Each unit starts where the last one ended: "<b>a" is a tag over bytes 0 to 3 and a
        // character over 3 to 4. Tags are checked too, before they are left out below.
        EXPECT_EQ(unit.begin, covered) << "units must cover every byte in order: " << text;
        covered = unit.end;
        if (unit.kind == QV::MarkupUnit::Tag)
            continue;
        if (!out.empty())
            out += " ";
        if (unit.kind == QV::MarkupUnit::Newline)
        {
            out += "N";
            continue;
        }
        char buffer[64];
        // The slot is 0 for regular, 1 for bold, 2 for italic and 3 for both.
        std::snprintf(buffer, sizeof(buffer), "%X/%d", unit.codePoint, unit.fontSlot);
        out += buffer;
        if (unit.hasColour)
        {
            std::snprintf(buffer, sizeof(buffer), "/%02x%02x%02x%02x", unit.colour.r, unit.colour.g, unit.colour.b,
                          unit.colour.a);
            out += buffer;
        }
    }
    // Catches units that stop before the end, which the check inside the loop cannot see.
    EXPECT_EQ(covered, text.size()) << text;
    return out;
}
}  // namespace

TEST(TextMarkupTest, Tags)
{
    struct Case
    {
        std::string text;
        std::string units;
    };
    // The last case gives its length, because a plain literal would end at the zero byte and lose
    // the "b".
    const Case cases[] = {
        {"a", "61/0"},
        {"<b>a</b>b", "61/1 62/0"},
        {"<B>a</B>", "61/1"},
        {"<i>a</i>", "61/2"},
        {"<I>a</I>", "61/2"},
        {"<b><i>a</i>b</b>", "61/3 62/1"},
        {"<c#E1E0E0FF>a</c>b", "61/0/e1e0e0ff 62/0"},
        {"<c#a0a010ff>a", "61/0/a0a010ff"},  // unclosed: ends with the text
        {"<C#FFFFFF99>a</C>", "61/0/ffffff99"},
        {"<c#ff0000ff><c#00ff00ff>a</c>b</c>", "61/0/00ff00ff 62/0/ff0000ff"},
        {"a<n>b<N>", "61/0 N 62/0 N"},
        {"<b>a", "61/1"},
        // A "<" that opens no tag is drawn.
        {"<x>", "3C/0 78/0 3E/0"},
        {"<c#12>", "3C/0 63/0 23/0 31/0 32/0 3E/0"},
        {"<c#GG0000FF>", "3C/0 63/0 23/0 47/0 47/0 30/0 30/0 30/0 30/0 46/0 46/0 3E/0"},
        {"a<", "61/0 3C/0"},
        {"</x>", "3C/0 2F/0 78/0 3E/0"},
        // UTF-8: valid multi-byte characters, and one U+FFFD per invalid byte.
        {"\xC3\xA9\xE2\x82\xAC", "E9/0 20AC/0"},
        {"\xFF", "FFFD/0"},
        {"\xE2\x82", "FFFD/0 FFFD/0"},
        {"\xC0\xAF", "FFFD/0 FFFD/0"},  // overlong
        {std::string("a\0b", 3), "61/0 0/0 62/0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Describe(c.text), c.units) << c.text;
}

TEST(TextMarkupTest, UnexpectedClosingTagIsLoggedAndSkipped)
{
    struct Case
    {
        std::string text;
        std::string units;
        std::string log;
    };
    // A closing tag that does not match closes nothing: in "<b>a</i>b</b>" the second letter is
    // still bold. The message names the tag in lower case, even for "</B>".
    const Case cases[] = {
        {"</b>a", "61/0", "Expected no closing tag, recieved b"},
        {"<b>a</i>b</b>", "61/1 62/1", "Expected </b>, recieved i"},
        {"<i>a</c>", "61/2", "Expected </i>, recieved c"},
        {"<c#000000ff>a</B>", "61/0/000000ff", "Expected </c>, recieved b"},
    };
    for (const Case& c : cases)
    {
        // A new log for each case, so a message from an earlier one cannot satisfy the check.
        TestSupport::LogLines log;
        EXPECT_EQ(Describe(c.text), c.units) << c.text;
        EXPECT_NE(log.Text().find(c.log), std::string::npos) << log.Text();
    }
}
