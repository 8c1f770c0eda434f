#pragma once

// The text engine: fonts, named styles, mark-up (TextMarkup.h), measuring, word wrapping and drawing.
//
// Units: style heights are points, turned into pixels with the dots per inch (72 DPI: one pixel per point);
// stroke and shadow are pixels. DrawText positions are points from the top-left corner of the target, y down,
// and name the start of the first baseline. Every style uses typeface 0; bold and italic mark-up pick its
// font slots 1 to 3 (a missing slot falls back to the regular font).
//
// Measuring and laying out need no GL: FreeType rasterises into a glyph atlas in memory. DrawText queues
// glyph quads; Flush hands them with the atlas to the text renderer (the GL one in the product), which draws
// them into the bound frame buffer. Widths are sums of unhinted advances, rounded up once per line, so a text
// measured at 144 DPI is twice as wide as at 72 DPI and wrapping agrees with measuring to the pixel.
//
// Memory stays bounded when a text changes every frame: laid-out texts live in an LRU cache of a fixed number
// of entries, and a full glyph atlas is cleared and refilled with the glyphs still being drawn.
//
// Frame thread only.

#include <algorithm>
#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <glm/glm.hpp>

#include "Render/TextEngine/TextMarkup.h"
#include "TsApi.h"

namespace QV
{
class Shader;
}

// Four font files (regular, bold, italic, bold italic; empty when absent) and an integer, 0.
struct TS_API TypefaceEntry
{
    std::array<std::string, 4> paths;
    int value = 0;
};

// One queued glyph rectangle: target pixels (y down) and atlas texture coordinates.
struct TS_API TextQuad
{
    glm::vec2 p0;  // top-left
    glm::vec2 p1;  // bottom-right
    glm::vec2 uv0;
    glm::vec2 uv1;
    glm::u8vec4 colour;
};

// A square one-channel coverage image holding the rasterised glyphs.
struct TS_API GlyphAtlasImage
{
    int size = 0;
    const uint8_t* pixels = nullptr;
    // Counts every change of the pixels; a renderer uploads again when it differs from the last it saw.
    uint64_t version = 0;
};

// Draws flushed glyph quads into the bound frame buffer. The product's renderer uses the text shader.
class TS_API ITextRenderer
{
public:
    virtual ~ITextRenderer() = default;
    virtual void DrawQuads(const GlyphAtlasImage& atlas, const std::vector<TextQuad>& quads,
                           const glm::ivec2& screenSize) = 0;
};

class TS_API TextEngine
{
public:
    // Alignment flags of DrawText (also the label flags). Only 1 and 4 (vertical) and 16 and 32 (horizontal)
    // change the placement; 8 is the default left alignment, 2 the default baseline placement.
    enum Alignment : int
    {
        TOP = 1,
        BOTTOM = 2,
        VCENTER = 4,
        LEFT = 8,
        RIGHT = 16,
        HCENTER = 32,
    };

    static TextEngine* GetInstance();

    TextEngine();
    ~TextEngine();
    TextEngine(const TextEngine&) = delete;
    TextEngine& operator=(const TextEngine&) = delete;

    // Loads the fonts of each typeface through the file system's resource root; the position in the list is
    // the typeface number. Replaces any earlier set-up, styles included (so a reload of the font list does not
    // add its styles twice): add styles after Init. False when the first typeface has no usable regular
    // font (nothing can be drawn then).
    bool Init(const std::vector<TypefaceEntry>& typefaces);
    // Frees fonts, glyph caches and styles; usable again after a new Init.
    void Release();

    void AddStyle(const std::string& name, int height, int stroke, int shadow);
    // 0 when the name is not a style.
    int GetStyleIndex(const std::string& name) const;
    int GetStyleCount() const { return static_cast<int>(m_styles.size()); }

    void SetDPI(int x, int y);
    glm::ivec2 GetDPI() const { return m_dpi; }
    // No style is laid out or drawn smaller than this many pixels high (0: the styles as they are); for a
    // target shown small, as the in-room screen in a desktop window.
    void SetMinimumPixelHeight(int pixels) { m_minimumPixels = std::max(pixels, 0); }
    int GetMinimumPixelHeight() const { return m_minimumPixels; }
    void SetScreenSize(const glm::ivec2& pixels) { m_screenSize = pixels; }
    glm::ivec2 GetScreenSize() const { return m_screenSize; }

    // Whole pixels at the current DPI. The height runs from the top of the first line to the lowest descent
    // of the last; `descent` (pixels below the last baseline) is written when given.
    glm::ivec2 MeasureText(const std::string& text, int style);
    glm::ivec2 MeasureText(const std::string& text, const glm::ivec4& colour, int style, int* descent = nullptr);

    // The text with "<n>" put in (in place of the space where a line breaks, else inside a word that is too
    // long for a line) so that no line is wider than `maxWidth` pixels; tags stay where they are. When the
    // width cannot hold a single character, logs and returns the text unchanged.
    std::string GetWordWrappedString(const std::string& text, int maxWidth, int style);

    // Lays out the text and queues its glyph quads. `colour` is RGBA 0 to 255 (colour tags override it);
    // `position` is in points. `localeText` names text in the system code page, which is UTF-8 here: the
    // text is read as UTF-8 either way, invalid bytes becoming U+FFFD.
    void DrawText(const std::string& text, const glm::ivec4& colour, int style, const glm::vec2& position,
                  int flags, bool localeText);
    // Draws the queued quads through the renderer (the one set with SetRenderer, else the GL one) and empties
    // the queue.
    void Flush();

    // The program of the text renderer ("textShader.vs/.fs"); the engine does not own it. A non-null program
    // makes the engine build its GL renderer, so call it with the context current; the engine must then be
    // destroyed with that context current. Null drops the GL renderer.
    void SetShader(QV::Shader* shader);
    QV::Shader* GetShader() const { return m_shader; }
    // Replaces the renderer that Flush draws with (not owned; null: Flush only empties the queue).
    void SetRenderer(ITextRenderer* renderer) { m_renderer = renderer; }

    // What Flush would draw now (in queue order, shadows and strokes before their glyphs); when the queue needs
    // more than one atlas fill, the quads of the last fill only.
    const std::vector<TextQuad>& GetQueuedQuads();
    GlyphAtlasImage GetAtlas() const;

    // Limits of the caches; the defaults suit the product, tests make them small.
    void SetCacheLimits(size_t layoutEntries, int atlasSize);
    size_t GetLayoutCacheSize() const { return m_layoutCache.size(); }
    // How often a full atlas has been cleared and refilled.
    uint64_t GetAtlasRebuilds() const { return m_atlasRebuilds; }

private:
    struct Style
    {
        std::string name;
        int height;
        int stroke;
        int shadow;
    };
    struct Font;
    struct SizeMetrics
    {
        int64_t ascender;   // 26.6 pixels, positive
        int64_t descender;  // 26.6 pixels, positive below the baseline
        int64_t lineHeight; // 26.6 pixels
    };
    struct GlyphInfo
    {
        int64_t advance;  // 16.16 pixels, unhinted
        int left;         // bitmap offset from the pen, pixels
        int top;          // bitmap top above the baseline, pixels
        int width;
        int height;
    };
    struct LaidGlyph
    {
        uint64_t key;     // the glyph (slot, size, stroke, code point)
        float x;          // bitmap top-left relative to the first baseline's start, pixels
        float y;
        float width;
        float height;
        int line;
        bool hasColour;
        glm::u8vec4 colour;
        bool shadow;      // a shadow copy: drawn black
    };
    struct LaidText
    {
        std::vector<LaidGlyph> glyphs;
        std::vector<float> lineWidths;   // pixels, rounded up
        glm::ivec2 size{0};
        int ascender = 0;
        int descent = 0;
        int lineHeight = 0;
    };
    struct AtlasSlot
    {
        glm::ivec2 origin;
        glm::ivec2 size;
    };

    const Style* FindStyle(int style) const;
    // Pixel size of a style in 26.6 per axis, clamped to what the atlas can hold.
    glm::ivec2 PixelSize(const Style& style) const;
    Font* FontForSlot(int slot);
    bool SetFontSize(Font& font, const glm::ivec2& size26);
    SizeMetrics GetSizeMetrics(const glm::ivec2& size26);
    const GlyphInfo* GetGlyph(uint64_t key);
    bool RasterizeGlyph(uint64_t key, std::vector<uint8_t>& bitmap, GlyphInfo& info);
    // Null when the style or the fonts are missing.
    const LaidText* Layout(const std::string& text, int style);
    void LayoutUncached(const std::string& text, const Style& style, LaidText& laid);
    bool PlaceInAtlas(uint64_t key, AtlasSlot& slot);
    void ClearAtlas();
    void ResolveQueue(bool draw);

    std::vector<std::unique_ptr<Font>> m_fonts;  // typeface 0, slots 0 to 3
    std::vector<TypefaceEntry> m_typefaces;
    std::vector<Style> m_styles;
    glm::ivec2 m_dpi{72, 72};
    int m_minimumPixels = 0;
    glm::ivec2 m_screenSize{0};
    QV::Shader* m_shader = nullptr;
    ITextRenderer* m_renderer = nullptr;
    std::unique_ptr<ITextRenderer> m_glRenderer;

    std::unordered_map<uint64_t, GlyphInfo> m_glyphs;
    std::unordered_map<uint64_t, SizeMetrics> m_sizeMetrics;
    std::vector<QV::MarkupUnit> m_units;

    // LRU of laid-out texts: the list holds keys, most recent first.
    size_t m_layoutLimit = 512;
    std::list<std::string> m_layoutOrder;
    struct CachedLayout
    {
        LaidText laid;
        std::list<std::string>::iterator position;
    };
    std::unordered_map<std::string, CachedLayout> m_layoutCache;

    int m_atlasSize = 1024;
    std::vector<uint8_t> m_atlasPixels;
    std::vector<uint8_t> m_packerState;  // stb_rect_pack context and nodes
    std::unordered_map<uint64_t, AtlasSlot> m_atlasSlots;
    uint64_t m_atlasVersion = 0;
    uint64_t m_atlasRebuilds = 0;

    struct QueuedGlyph
    {
        uint64_t key;
        glm::vec2 topLeft;
        glm::vec2 size;
        glm::u8vec4 colour;
    };
    std::vector<QueuedGlyph> m_queue;
    std::vector<TextQuad> m_quads;
};

// The engine's DPI set for a scope and the one before put back when the scope ends. The frame draws its targets
// at several DPIs and leaves the engine at whichever came last, so text measured for a target whose DPI is known
// (a label texture, drawn at 72) is measured inside one of these rather than at what another pass left.
class ScopedTextDPI
{
public:
    ScopedTextDPI(TextEngine& engine, glm::ivec2 dpi) : m_engine(engine), m_saved(engine.GetDPI())
    {
        engine.SetDPI(dpi.x, dpi.y);
    }
    ~ScopedTextDPI() { m_engine.SetDPI(m_saved.x, m_saved.y); }
    ScopedTextDPI(const ScopedTextDPI&) = delete;
    ScopedTextDPI& operator=(const ScopedTextDPI&) = delete;

private:
    TextEngine& m_engine;
    glm::ivec2 m_saved;
};
