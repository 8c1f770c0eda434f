/*
 * Checks how the text engine measures, wraps and places marked-up text, using fonts but no GL
 * context. The fixture gives each test a fresh engine whose styles 0, 1 and 2 are "Regular",
 * "Large" and "Outlined". Measuring and wrapping return their results directly. Drawing runs in
 * two steps: DrawText queues quads, which the tests read with GetQueuedQuads, and Flush hands them
 * to the renderer and empties the queue, so the quads have to be read before it. The last tests
 * bound the caches and take the engine through release, a second Init and fonts that cannot be
 * found.
 */
#include "Render/TextEngine/TextEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Render/GUI/RenderTestSupport.h"

namespace
{
// Holds all three kinds of paired tag and a word of 34 letters that has to be cut at narrow
// widths. It has no "<n>" of its own, so each break in a wrapped result was put there by the
// wrapping.
const std::string k_paragraph =
    "The <b>quick</b> brown fox <c#ff0000ff>jumps over</c> the <i>lazy dog</i> while "
    "Supercalifragilisticexpialidocious words and short ones share the line; numbers 1234567890 too.";

// Cuts the text at each lower-case "<n>" and drops the break itself: "a<n>b" gives "a" and "b",
// and a text ending in a break gives an empty last line.
std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t at = text.find("<n>"); at != std::string::npos; at = text.find("<n>", start))
    {
        lines.push_back(text.substr(start, at - start));
        start = at + 3;
    }
    // What follows the last break, or the whole text if there is none, so the result has at least
    // one line.
    lines.push_back(text.substr(start));
    return lines;
}

// Removes each occurrence of a piece of text. The piece must not be empty: an empty one is found
// at position 0 again and again, and the loop would not end.
std::string Without(std::string text, const std::string& what)
{
    // The search starts over from the beginning after each erase, so an occurrence formed by
    // joining the two sides of a cut goes too.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what))
        text.erase(at, what.size());
    return text;
}

class TextEngineTest : public testing::Test
{
protected:
    // A new engine for each test keeps a changed DPI, cache limit or Release from reaching the
    // next one.
    void SetUp() override { m_engine = TestSupport::MakeTextEngine(); }
    std::unique_ptr<TextEngine> m_engine;
};
}  // namespace

TEST_F(TextEngineTest, StylesByName)
{
    EXPECT_EQ(m_engine->GetStyleIndex("Regular"), 0);
    EXPECT_EQ(m_engine->GetStyleIndex("Large"), 1);
    EXPECT_EQ(m_engine->GetStyleIndex("Outlined"), 2);
    // An unknown name gives the first style, the same answer as "Regular", so a caller cannot tell
    // the two apart by the index.
    EXPECT_EQ(m_engine->GetStyleIndex("NoSuchStyle"), 0);
    EXPECT_EQ(m_engine->GetDPI(), glm::ivec2(72, 72));
}

TEST_F(TextEngineTest, MeasuresScaleWithTheDPI)
{
    for (const std::string text : {"Hello", "<b>Bold</b> and <i>italic</i>", "two<n>lines", "iiiiiiiiiiiiiiiiiiii",
                                   "WWWWWWWWWWWWWWWWWWWW", "A much longer sentence of 1234567890 with punctuation!"})
    {
        for (int style : {0, 1})
        {
            m_engine->SetDPI(72, 72);
            const glm::ivec2 at72 = m_engine->MeasureText(text, style);
            m_engine->SetDPI(144, 144);
            const glm::ivec2 at144 = m_engine->MeasureText(text, style);
            EXPECT_GT(at72.x, 0);
            // One pixel of slack allows for rounding to whole pixels: a width of 31 at 72 DPI may
            // be 61 to 63 at 144.
            EXPECT_NEAR(at144.x, 2 * at72.x, 1) << text;
            EXPECT_NEAR(at144.y, 2 * at72.y, 1) << text;
        }
    }
    // Each axis has its own DPI.
    m_engine->SetDPI(72, 72);
    const glm::ivec2 square = m_engine->MeasureText("Hello", 0);
    m_engine->SetDPI(144, 72);
    // Only the horizontal DPI is doubled here, so the width doubles while the height has to stay
    // exactly the same.
    const glm::ivec2 wide = m_engine->MeasureText("Hello", 0);
    EXPECT_NEAR(wide.x, 2 * square.x, 1);
    EXPECT_EQ(wide.y, square.y);
}

TEST_F(TextEngineTest, MeasureReadsTheMarkUp)
{
    const glm::ivec2 plain = m_engine->MeasureText("Words", 0);
    EXPECT_EQ(m_engine->MeasureText("<c#ff0000ff>Words</c>", 0), plain);  // tags take no room
    EXPECT_GT(m_engine->MeasureText("<x>", 0).x, m_engine->MeasureText("x", 0).x);  // drawn as it stands
    EXPECT_GT(m_engine->MeasureText("<b>Words</b>", 0).x, plain.x);  // DejaVu Sans Bold is wider
    // Empty text has no height either, not the height of one blank line.
    EXPECT_EQ(m_engine->MeasureText("", 0), glm::ivec2(0));

    // Starts at a value the checks below refuse, so a call that left the descent unset would fail.
    int descent = -1;
    const glm::ivec2 one = m_engine->MeasureText("Words", glm::ivec4(255), 0, &descent);
    EXPECT_EQ(one, plain);
    EXPECT_GT(descent, 0);
    EXPECT_LT(descent, one.y);
    const glm::ivec2 two = m_engine->MeasureText("Words<n>Words", 0);
    EXPECT_EQ(two.x, plain.x);
    // Two lines take between one and a half and three times the height of one: with a 14-pixel
    // line, from 22 to 41 pixels.
    EXPECT_GT(two.y, one.y + one.y / 2);
    EXPECT_LT(two.y, 3 * one.y);
    // The widest line counts.
    EXPECT_EQ(m_engine->MeasureText("a<n>Words<n>b", 0).x, plain.x);
    // An unknown style index measures with the first style.
    EXPECT_EQ(m_engine->MeasureText("Words", 99), plain);
}

TEST_F(TextEngineTest, WrappingKeepsEveryLineWithinTheWidth)
{
    for (int width : {60, 90, 150, 240, 400, 2000})
    {
        const std::string wrapped = m_engine->GetWordWrappedString(k_paragraph, width, 0);
        // Every line is measured on its own, as a caller drawing it would see it. At the narrow
        // widths this holds only if the long word is cut as well.
        for (const std::string& line : SplitLines(wrapped))
            EXPECT_LE(m_engine->MeasureText(line, 0).x, width) << width << ": [" << line << "]";
        // Only "<n>" was put in, in place of spaces or between characters: the rest is the text.
        EXPECT_EQ(Without(Without(wrapped, "<n>"), " "), Without(k_paragraph, " ")) << width;
        // The tags are still there.
        for (const std::string tag : {"<b>", "</b>", "<c#ff0000ff>", "</c>", "<i>", "</i>"})
            EXPECT_NE(wrapped.find(tag), std::string::npos) << tag;
        if (width >= 2000)
        {
            // At 2000 pixels the paragraph fits on one line and must come back byte for byte,
            // spaces included.
            EXPECT_EQ(wrapped, k_paragraph);
        }
    }
}

TEST_F(TextEngineTest, WrappingBreaksAtSpacesAndInsideLongWords)
{
    // The tests below add 2 pixels to this width, which leaves a little slack for "alpha" but no
    // room for a space and another word.
    const int wordWidth = m_engine->MeasureText("alpha", 0).x;
    // The break takes the place of the space, so the second line does not start with one.
    EXPECT_EQ(m_engine->GetWordWrappedString("alpha beta", wordWidth + 2, 0), "alpha<n>beta");
    // An existing break starts a new line.
    EXPECT_EQ(m_engine->GetWordWrappedString("alpha<n>beta gamma", 10000, 0), "alpha<n>beta gamma");
    // The break already in the text resets the line's width: "ab" does not count against "alpha",
    // which still fits whole on the second line.
    EXPECT_EQ(m_engine->GetWordWrappedString("ab<n>alpha beta", wordWidth + 2, 0), "ab<n>alpha<n>beta");
    // A word longer than the line is cut between characters.
    const std::string cut = m_engine->GetWordWrappedString("Supercalifragilistic", wordWidth, 0);
    // Twenty letters against the width of a five-letter word need more than two lines.
    EXPECT_GT(SplitLines(cut).size(), 2u);
    // The cut adds no hyphen and loses no letter.
    EXPECT_EQ(Without(cut, "<n>"), "Supercalifragilistic");
    for (const std::string& line : SplitLines(cut))
        EXPECT_LE(m_engine->MeasureText(line, 0).x, wordWidth);
    // Bold text is measured bold.
    const std::string bold = m_engine->GetWordWrappedString("<b>alpha beta</b>", wordWidth + 2, 0);
    // The limit comes from the regular word. Bold letters are wider, so the wrapping has to count
    // them with the bold font to stay within it.
    for (const std::string& line : SplitLines(bold))
        EXPECT_LE(m_engine->MeasureText(line, 0).x, wordWidth + 2) << bold;
}

TEST_F(TextEngineTest, WidthBelowOneCharacterIsRefused)
{
    TestSupport::LogLines log;
    // Three pixels cannot hold the "W", so the text comes back unwrapped and the refusal is
    // logged.
    EXPECT_EQ(m_engine->GetWordWrappedString("Wide", 3, 0), "Wide");
    EXPECT_NE(log.Text().find("cannot hold the character"), std::string::npos);
    EXPECT_EQ(m_engine->GetWordWrappedString("Wide", 0, 0), "Wide");
    EXPECT_EQ(m_engine->GetWordWrappedString("", 0, 0), "");
}

TEST_F(TextEngineTest, DrawTextPlacesLinesByTheFlags)
{
    const std::string text = "HELLO";  // no descenders: the glyphs end on the baseline
    const glm::ivec2 size = m_engine->MeasureText(text, 0);
    const glm::vec2 at(200.0f, 100.0f);
    struct Bounds
    {
        float left, right, top, bottom;
    };
    // Draws the word at the same position with the given flags and returns the box around its
    // glyphs. The quads are copied before Flush, which empties the queue, so each call sees only
    // its own.
    auto draw = [&](int flags)
    {
        m_engine->DrawText(text, glm::ivec4(10, 20, 30, 255), 0, at, flags, true);
        const std::vector<TextQuad> quads = m_engine->GetQueuedQuads();
        m_engine->Flush();
        // The box starts inside out, so the first quad replaces all four sides. y grows downwards,
        // which makes the smallest y the top.
        Bounds b{1e9f, -1e9f, 1e9f, -1e9f};
        for (const TextQuad& quad : quads)
        {
            b.left = std::min(b.left, quad.p0.x);
            b.right = std::max(b.right, quad.p1.x);
            b.top = std::min(b.top, quad.p0.y);
            b.bottom = std::max(b.bottom, quad.p1.y);
            EXPECT_EQ(quad.colour, glm::u8vec4(10, 20, 30, 255));
        }
        // Style 0 has neither stroke nor shadow, so each letter gives exactly one quad.
        EXPECT_EQ(quads.size(), text.size());
        return b;
    };
    const Bounds plain = draw(0);
    EXPECT_NEAR(plain.left, at.x, 2);
    EXPECT_LT(plain.top, at.y);        // the position is the baseline: letters rise above it
    EXPECT_NEAR(plain.bottom, at.y, 1);
    // LEFT and BOTTOM are what no flags mean, hence the exact comparison with the plain drawing.
    const Bounds left = draw(TextEngine::LEFT | TextEngine::BOTTOM);
    EXPECT_EQ(left.left, plain.left);
    EXPECT_EQ(left.top, plain.top);
    const Bounds right = draw(TextEngine::RIGHT);
    EXPECT_NEAR(right.right, at.x, 2);
    // RIGHT moves the text left by its measured width: a word 40 pixels wide placed at 200 starts
    // near 160.
    EXPECT_NEAR(right.left, plain.left - size.x, 1);
    const Bounds centred = draw(TextEngine::HCENTER);
    EXPECT_NEAR((centred.left + centred.right) * 0.5f, at.x, 2);
    const Bounds top = draw(TextEngine::TOP);
    EXPECT_GE(top.top, at.y);
    // The gap between the top of the line and the top of the capitals may take up to 30% of the
    // line's height.
    EXPECT_NEAR(top.top, at.y, size.y * 0.3f);
    const Bounds middle = draw(TextEngine::VCENTER);
    EXPECT_NEAR((middle.top + middle.bottom) * 0.5f, at.y, size.y * 0.25f);

    // Positions are points: at 144 DPI the same call lands twice as far.
    m_engine->SetDPI(144, 144);
    // The point (200, 100) becomes pixel (400, 200), and the left edge is checked against that
    // 400.
    const Bounds doubled = draw(0);
    EXPECT_NEAR(doubled.left, 2 * at.x, 3);
}

TEST_F(TextEngineTest, ColourTagsColourTheirGlyphsAndStylesAddOutlines)
{
    m_engine->DrawText("a<c#11223344>b</c>c", glm::ivec4(255, 255, 255, 255), 0, glm::vec2(10, 50), 0, false);
    const std::vector<TextQuad> quads = m_engine->GetQueuedQuads();
    // The tags queue nothing: only "a", "b" and "c" have quads. The colour's hex pairs are red,
    // green, blue and alpha, and the closing tag brings back the colour passed to DrawText.
    ASSERT_EQ(quads.size(), 3u);
    EXPECT_EQ(quads[0].colour, glm::u8vec4(255));
    EXPECT_EQ(quads[1].colour, glm::u8vec4(0x11, 0x22, 0x33, 0x44));
    EXPECT_EQ(quads[2].colour, glm::u8vec4(255));
    m_engine->Flush();
    EXPECT_TRUE(m_engine->GetQueuedQuads().empty());

    // Shadow, stroke and fill of each glyph: shadows first, then strokes, then the glyphs on top.
    m_engine->DrawText("ab", glm::ivec4(255, 255, 255, 200), 2, glm::vec2(10, 50), 0, false);
    const std::vector<TextQuad> outlined = m_engine->GetQueuedQuads();
    // Two letters with three layers each: quads 0 and 1 are the shadows, 2 and 3 the strokes, 4
    // and 5 the fills.
    ASSERT_EQ(outlined.size(), 6u);
    // The shadow is black, with alpha 100 where the text has alpha 200.
    EXPECT_EQ(outlined[0].colour, glm::u8vec4(0, 0, 0, 100));
    EXPECT_GT(outlined[2].p1.x - outlined[2].p0.x, outlined[4].p1.x - outlined[4].p0.x);  // the stroke is wider
    EXPECT_EQ(outlined[4].colour, glm::u8vec4(255, 255, 255, 200));
    m_engine->Flush();
}

// A recording renderer: what Flush hands over, and a check that every quad points at inked atlas texels.
class RecordingTextRenderer : public ITextRenderer
{
public:
    void DrawQuads(const GlyphAtlasImage& atlas, const std::vector<TextQuad>& quads, const glm::ivec2&) override
    {
        // Each call is one batch, so this counts how many batches a frame was split into.
        ++draws;
        for (const TextQuad& quad : quads)
        {
            ++quadCount;
            // Adding a half before the cut to whole numbers rounds to the nearest texel, so 9.9999
            // from float error becomes 10 and not 9. The first corner is inside the glyph's
            // rectangle, the second just past it.
            const glm::ivec2 a = glm::ivec2(quad.uv0 * float(atlas.size) + 0.5f);
            const glm::ivec2 b = glm::ivec2(quad.uv1 * float(atlas.size) + 0.5f);
            int ink = 0;
            for (int y = a.y; y < b.y; ++y)
                for (int x = a.x; x < b.x; ++x)
                    ink += atlas.pixels[y * atlas.size + x];
            // A quad without any coverage points at the wrong part of the atlas. A space would
            // count too, so the texts drawn with this renderer have only visible characters.
            if (ink == 0)
                ++blankQuads;
        }
    }
    int draws = 0;
    int quadCount = 0;
    int blankQuads = 0;
};

TEST_F(TextEngineTest, CachesStayBoundedAndAFullAtlasIsRebuilt)
{
    // At most 8 cached layouts, and an atlas 96 pixels a side.
    m_engine->SetCacheLimits(8, 96);
    RecordingTextRenderer renderer;
    m_engine->SetRenderer(&renderer);
    // A timer text changing every frame.
    for (int frame = 0; frame < 500; ++frame)
    {
        // Gives 500 different strings made of only eleven characters, the digits and the colon:
        // the layout cache has to evict while the atlas needs few glyphs.
        m_engine->DrawText("00:" + std::to_string(frame), glm::ivec4(255), 0, glm::vec2(10, 30), 0, false);
        m_engine->Flush();
        EXPECT_LE(m_engine->GetLayoutCacheSize(), 8u);
    }
    EXPECT_EQ(m_engine->GetAtlas().size, 96);
    EXPECT_EQ(renderer.blankQuads, 0);

    // Far more distinct glyphs in one frame than a 96-pixel atlas holds: drawn in several batches.
    std::string many;
    for (uint32_t c = 0x41; c < 0x41 + 26; ++c)
        many += static_cast<char>(c);
    for (uint32_t c = 0x61; c < 0x61 + 26; ++c)
        many += static_cast<char>(c);
    // Assigning to the same object clears the counters while the engine's pointer to it stays
    // valid.
    renderer = RecordingTextRenderer();
    m_engine->DrawText(many, glm::ivec4(255), 1, glm::vec2(10, 30), 0, false);
    m_engine->Flush();
    EXPECT_GT(m_engine->GetAtlasRebuilds(), 0u);
    EXPECT_GT(renderer.draws, 1);
    // All 52 letters arrive exactly once over the batches: none is lost or repeated when the atlas
    // is rebuilt.
    EXPECT_EQ(renderer.quadCount, static_cast<int>(many.size()));
    // Each batch must be drawn with the atlas its quads were made for. Quads left over from before
    // a rebuild would point at places that have since been cleared or reused.
    EXPECT_EQ(renderer.blankQuads, 0);
}

TEST_F(TextEngineTest, ReleaseThenInitAgain)
{
    const glm::ivec2 before = m_engine->MeasureText("Again", 0);
    m_engine->Release();
    // A released engine can still be called: it measures zero, queues nothing and gives index 0
    // for any style name.
    EXPECT_EQ(m_engine->MeasureText("Again", 0), glm::ivec2(0));
    m_engine->DrawText("Again", glm::ivec4(255), 0, glm::vec2(0, 20), 0, false);
    EXPECT_TRUE(m_engine->GetQueuedQuads().empty());
    EXPECT_EQ(m_engine->GetStyleIndex("Large"), 0);
    // Init starts over: a reload of the font list adds its styles once.
    EXPECT_TRUE(m_engine->Init({TestSupport::DejaVuSans()}));
    m_engine->AddStyle("Regular", 12, 0, 0);
    EXPECT_EQ(m_engine->GetStyleCount(), 1);
    // A second Init with no Release before it. The style is added again after it, and the text
    // must measure as it did at the start.
    EXPECT_TRUE(m_engine->Init({TestSupport::DejaVuSans()}));
    m_engine->AddStyle("Regular", 12, 0, 0);
    EXPECT_EQ(m_engine->MeasureText("Again", 0), before);
}

TEST_F(TextEngineTest, MissingFontsAreLoggedAndDrawNothing)
{
    TestSupport::LogLines log;
    TextEngine engine;
    TypefaceEntry missing;
    missing.paths = {"/nonexistent/Regular.ttf", "", "", ""};
    // With no font loaded Init fails, yet the calls after it still work: text measures zero and
    // wrapping returns it unchanged, even at a width of 1.
    EXPECT_FALSE(engine.Init({missing}));
    engine.AddStyle("Regular", 12, 0, 0);
    EXPECT_NE(log.Text().find("Missing file: /nonexistent/Regular.ttf"), std::string::npos);
    EXPECT_EQ(engine.MeasureText("x", 0), glm::ivec2(0));
    EXPECT_EQ(engine.GetWordWrappedString("x y", 1, 0), "x y");

    // Only a regular font: bold and italic fall back to it.
    TypefaceEntry regularOnly;
    // The four slots are regular, bold, italic and bold italic; an empty path means the slot has
    // no file of its own.
    regularOnly.paths = {TestSupport::DejaVuSans().paths[0], "", "", ""};
    EXPECT_TRUE(engine.Init({regularOnly}));
    engine.AddStyle("Regular", 12, 0, 0);
    EXPECT_EQ(engine.MeasureText("<b>x</b>", 0), engine.MeasureText("x", 0));
}
