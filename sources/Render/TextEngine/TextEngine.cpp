/*
 * Turns marked-up text into textured quads in two stages that share a 64-bit glyph key. Layout
 * parses a text, places its glyphs relative to the first baseline and caches the result;
 * MeasureText reads only its sizes, while DrawText adds position and colour and queues keys. Flush
 * then resolves the queue: each key is rasterised into the atlas if absent and becomes a quad for
 * the renderer. Init must load a regular font and AddStyle must add a style before anything is
 * laid out. The FreeType faces are shared by all sizes, so a size is set before each use.
 */
#include "Render/TextEngine/TextEngine.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#define STBRP_STATIC
#define STB_RECT_PACK_IMPLEMENTATION
#include <stb/stb_rect_pack.h>

#include "Framework/FileSystem/QVFileSystem.h"
#include "Platform/EngineModule.h"
#include "Framework/QVAssert.h"
#include "Render/TextEngine/FreeTypeLibrary.h"
#include "Render/TextEngine/TextRendererGL.h"

namespace
{
// Largest glyph size in pixels, so one glyph always fits the atlas and the size fits the glyph key.
constexpr int k_maxPixelSize = 512;
// The widest stroke that the five stroke bits of a glyph key can hold.
constexpr int k_maxStroke = 31;
// Distinct glyph metrics kept before the table is emptied (code points of arbitrary peer text are unbounded).
constexpr size_t k_maxGlyphInfos = 65536;
// Empty texels kept on each side of a glyph in the atlas, so that a filtered sample at its edge
// meets zero coverage and not a neighbour.
constexpr int k_padding = 1;

Platform::EngineModule<FreeTypeFunctions> s_freeTypeModule(k_freeTypeModule, k_freeTypeModuleEntry);

// FreeType's calls; set once Library() answers a library.
const FreeTypeFunctions* s_ft = nullptr;

// The initialiser runs once, so a failure is remembered too: later calls return null without
// trying again.
FT_Library Library()
{
    // Never released: faces may outlive any static destructor order.
    static FT_Library s_library = []
    {
        std::string missing;
        const FreeTypeFunctions* functions = s_freeTypeModule.Get(&missing);
        if (functions == nullptr)
        {
            Print(2, "FreeType could not be loaded: %s", missing.c_str());
            return static_cast<FT_Library>(nullptr);
        }
        FT_Library library = nullptr;
        if (functions->initFreeType(&library) != 0)
        {
            Print(2, "FreeType could not be initialised");
            return static_cast<FT_Library>(nullptr);
        }
        // Set only after initialisation succeeded; code that holds a library or a face may
        // therefore use s_ft unchecked.
        s_ft = functions;
        return library;
    }();
    return s_library;
}

// code point (21 bits) | slot (2) | stroke (5) | width 26.6 (16) | height 26.6 (16)
uint64_t MakeKey(uint32_t codePoint, int slot, int stroke, const glm::ivec2& size26)
{
    // The masks cut silently, so callers must keep to the ranges: a size reaches at most 512 * 64
    // = 32768 and a stroke 31. Code point 65 in slot 1 with stroke 2 gives 65 + (1 << 21) + (2 <<
    // 23) in the low 28 bits; the two sizes follow at bits 28 and 44.
    return (static_cast<uint64_t>(codePoint & 0x1FFFFF)) | (static_cast<uint64_t>(slot & 3) << 21) |
           (static_cast<uint64_t>(stroke & 31) << 23) | (static_cast<uint64_t>(size26.x & 0xFFFF) << 28) |
           (static_cast<uint64_t>(size26.y & 0xFFFF) << 44);
}
uint32_t KeyCodePoint(uint64_t key) { return static_cast<uint32_t>(key & 0x1FFFFF); }
int KeySlot(uint64_t key) { return static_cast<int>((key >> 21) & 3); }
int KeyStroke(uint64_t key) { return static_cast<int>((key >> 23) & 31); }
glm::ivec2 KeySize(uint64_t key)
{
    return {static_cast<int>((key >> 28) & 0xFFFF), static_cast<int>((key >> 44) & 0xFFFF)};
}

// Both round up to whole pixels: 64 in 26.6 gives (64 + 63) >> 6 = 1, while 65 gives 2.
int CeilPixels26(int64_t value26) { return static_cast<int>((value26 + 63) >> 6); }
int CeilPixels16(int64_t value16) { return static_cast<int>((value16 + 0xFFFF) >> 16); }
}  // namespace

// One opened face together with the file bytes it reads. size26 is the size last set on the face,
// zero before the first.
struct TextEngine::Font
{
    std::vector<uint8_t> bytes;  // FreeType reads the face from here for its whole life
    FT_Face face = nullptr;
    glm::ivec2 size26{0};

    // The body runs before the members are destroyed, so the face is closed while its bytes still
    // exist. A font that failed to load has a null face.
    ~Font()
    {
        if (face != nullptr)
            s_ft->doneFace(face);
    }
};

TextEngine* TextEngine::GetInstance()
{
    // Allocated and not deleted, so no static destructor tears down fonts or the GL renderer at
    // exit.
    static TextEngine* const s_engine = new TextEngine();
    return s_engine;
}

// Allocates the atlas and sets up the packer from the default limits; PlaceInAtlas relies on both.
TextEngine::TextEngine() { SetCacheLimits(m_layoutLimit, m_atlasSize); }

TextEngine::~TextEngine() = default;

bool TextEngine::Init(const std::vector<TypefaceEntry>& typefaces)
{
    Release();
    m_typefaces = typefaces;
    // The four slots exist, empty, even when loading stops below; FontForSlot then answers null
    // and layout yields nothing.
    m_fonts.resize(4);
    if (typefaces.empty() || Library() == nullptr)
        return false;
    for (int slot = 0; slot < 4; ++slot)
    {
        // Only the first entry's files are opened; further entries are merely kept in m_typefaces.
        const std::string& path = typefaces[0].paths[slot];
        if (path.empty())
            continue;
        // Font lists name archive paths ("fonts/..."); a full path names a file on disk.
        const boost::filesystem::path fontPath(path);
        QV::FileHandle file = QV::FileSystem::OpenFile(
            fontPath, QV::IFile::FILE_READ, fontPath.is_absolute() ? QV::Location::WorkingDir : QV::Location::Resources);
        if (!file.Valid())
        {
            Print(2, "Missing file: %s", path.c_str());
            continue;
        }
        // The font lives on the heap, so moving its pointer into m_fonts leaves the bytes where
        // the face expects them.
        auto font = std::make_unique<Font>();
        font->bytes.resize(file.GetSize());
        size_t delivered = 0;
        if (!font->bytes.empty())
            file.Read(reinterpret_cast<char*>(font->bytes.data()), font->bytes.size(), &delivered);
        const FT_Library library = Library();
        // A short read is refused before FreeType sees the buffer.
        if (delivered != font->bytes.size() || library == nullptr ||
            s_ft->newMemoryFace(library, font->bytes.data(), static_cast<FT_Long>(font->bytes.size()), 0,
                                &font->face) != 0)
        {
            // Keeps the destructor from closing a face that was not opened.
            font->face = nullptr;
            Print(2, "Could not read the font %s", path.c_str());
            continue;
        }
        s_ft->selectCharmap(font->face, FT_ENCODING_UNICODE);
        m_fonts[slot] = std::move(font);
    }
    // Bold and italic may be absent, since FontForSlot falls back to slot 0; without slot 0
    // nothing can be laid out.
    return m_fonts[0] != nullptr;
}

// Glyph and metric keys name a slot and a size but not a font, so those caches have to go along
// with the fonts. DPI, minimum height, screen size and renderers stay as they are.
void TextEngine::Release()
{
    m_layoutCache.clear();
    m_layoutOrder.clear();
    m_glyphs.clear();
    m_sizeMetrics.clear();
    m_queue.clear();
    m_quads.clear();
    m_fonts.clear();
    m_typefaces.clear();
    m_styles.clear();
    ClearAtlas();
}

void TextEngine::AddStyle(const std::string& name, int height, int stroke, int shadow)
{
    // The stroke is limited here because it later goes into the glyph key. A repeated name is
    // appended as well, and GetStyleIndex then finds the first.
    m_styles.push_back({name, height, std::clamp(stroke, 0, k_maxStroke), std::max(shadow, 0)});
}

int TextEngine::GetStyleIndex(const std::string& name) const
{
    for (size_t i = 0; i < m_styles.size(); ++i)
    {
        if (m_styles[i].name == name)
            return static_cast<int>(i);
    }
    return 0;
}

// At least 1, because PixelSize divides by the vertical DPI.
void TextEngine::SetDPI(int x, int y) { m_dpi = glm::ivec2(std::max(x, 1), std::max(y, 1)); }

void TextEngine::SetShader(QV::Shader* shader)
{
    m_shader = shader;
    m_glRenderer.reset();
    if (shader != nullptr)
        m_glRenderer = std::make_unique<QV::TextRendererGL>(shader);
}

// Cached layouts and atlas places are dropped, but queued glyphs survive: they hold keys, from
// which the next resolve rasterises them again.
void TextEngine::SetCacheLimits(size_t layoutEntries, int atlasSize)
{
    m_layoutLimit = std::max<size_t>(layoutEntries, 1);
    m_atlasSize = std::max(atlasSize, 16);
    m_layoutCache.clear();
    m_layoutOrder.clear();
    ClearAtlas();
}

// An index out of range falls back to the first style; null means that there are no styles at all.
const TextEngine::Style* TextEngine::FindStyle(int style) const
{
    if (style < 0 || static_cast<size_t>(style) >= m_styles.size())
        return m_styles.empty() ? nullptr : &m_styles[0];
    return &m_styles[static_cast<size_t>(style)];
}

glm::ivec2 TextEngine::PixelSize(const Style& style) const
{
    const int64_t height = std::max(style.height, 1);
    glm::ivec2 size26;
    for (int axis = 0; axis < 2; ++axis)
    {
        // The floor holds for the height; the width keeps the DPI's proportion to it.
        const int64_t least = int64_t(m_minimumPixels) * 64 * m_dpi[axis] / m_dpi.y;
        // Points to 26.6 pixels: height 12 at 144 DPI gives 12 * 64 * 144 / 72 = 1536, or 24
        // pixels.
        const int64_t value = std::max(height * 64 * m_dpi[axis] / 72, least);
        // Each axis ends between 1 and 512 pixels, which also keeps it within the 16 bits of the
        // glyph key.
        size26[axis] = static_cast<int>(std::clamp<int64_t>(value, 64, k_maxPixelSize * 64));
    }
    return size26;
}

TextEngine::Font* TextEngine::FontForSlot(int slot)
{
    if (slot >= 0 && static_cast<size_t>(slot) < m_fonts.size() && m_fonts[slot])
        return m_fonts[slot].get();
    if (!m_fonts.empty() && m_fonts[0])
        return m_fonts[0].get();
    return nullptr;
}

// The face keeps one current size while styles of many sizes use it, so this must precede any
// reading of metrics or loading of glyphs. Remembering the size spares FreeType repeated calls.
bool TextEngine::SetFontSize(Font& font, const glm::ivec2& size26)
{
    if (font.size26 == size26)
        return true;
    // Pixel sizes are given as points at 72 DPI.
    if (s_ft->setCharSize(font.face, size26.x, size26.y, 72, 72) != 0)
        return false;
    font.size26 = size26;
    return true;
}

TextEngine::SizeMetrics TextEngine::GetSizeMetrics(const glm::ivec2& size26)
{
    // Only the size part of the key matters here. The regular font sets the line metrics for bold
    // and italic text too.
    const uint64_t key = MakeKey(0, 0, 0, size26);
    const auto found = m_sizeMetrics.find(key);
    if (found != m_sizeMetrics.end())
        return found->second;
    SizeMetrics metrics{0, 0, 0};
    Font* font = FontForSlot(0);
    if (font != nullptr && SetFontSize(*font, size26))
    {
        // Unrounded, so that the sizes scale exactly with the DPI.
        const FT_Fixed scale = font->face->size->metrics.y_scale;
        metrics.ascender = s_ft->mulFix(font->face->ascender, scale);
        // FreeType counts the descender negative below the baseline; the sign is turned so that
        // heights can simply be added.
        metrics.descender = -s_ft->mulFix(font->face->descender, scale);
        metrics.lineHeight = s_ft->mulFix(font->face->height, scale);
    }
    // Zeros from a failed size change are cached as well, until Release empties the table.
    m_sizeMetrics[key] = metrics;
    return metrics;
}

// Loads the outline, widens it when the key has a stroke, renders it to coverage and copies the
// rows without padding. Layout uses only the resulting measures; PlaceInAtlas uses the bitmap.
bool TextEngine::RasterizeGlyph(uint64_t key, std::vector<uint8_t>& bitmap, GlyphInfo& info)
{
    Font* font = FontForSlot(KeySlot(key));
    if (font == nullptr || !SetFontSize(*font, KeySize(key)))
        return false;
    // A character the font lacks gives index 0, the font's missing-glyph shape, so it still takes
    // up room and is drawn.
    const FT_UInt index = s_ft->getCharIndex(font->face, KeyCodePoint(key));
    // Embedded bitmaps are skipped because the stroker needs an outline.
    if (s_ft->loadGlyph(font->face, index, FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_LIGHT) != 0)
        return false;
    // The linear advance is unhinted 16.16 pixels. It is read before stroking, so a stroke does
    // not push the following characters apart.
    info.advance = font->face->glyph->linearHoriAdvance;
    FT_Glyph glyph = nullptr;
    // Takes a copy out of the face's glyph slot; from here each way out must release it.
    if (s_ft->getGlyph(font->face->glyph, &glyph) != 0)
        return false;
    const int stroke = KeyStroke(key);
    if (stroke > 0 && glyph->format == FT_GLYPH_FORMAT_OUTLINE)
    {
        FT_Stroker stroker = nullptr;
        if (s_ft->strokerNew(Library(), &stroker) == 0)
        {
            // The radius is in 26.6 pixels: stroke 2 becomes 128 and widens the shape by 2 pixels
            // on every side.
            s_ft->strokerSet(stroker, stroke * 64, FT_STROKER_LINECAP_ROUND, FT_STROKER_LINEJOIN_ROUND, 0);
            // Asks for the outer border (0) and replaces the glyph with it (1), giving a filled,
            // grown silhouette to lie under the fill. If this fails, the plain shape is rendered
            // instead.
            s_ft->glyphStrokeBorder(&glyph, stroker, 0, 1);
            s_ft->strokerDone(stroker);
        }
    }
    // On success the outline is freed and glyph points to the bitmap; on failure it still points
    // to the outline, which is released below.
    if (s_ft->glyphToBitmap(&glyph, FT_RENDER_MODE_NORMAL, nullptr, 1) != 0)
    {
        s_ft->doneGlyph(glyph);
        return false;
    }
    const FT_BitmapGlyph bitmapGlyph = reinterpret_cast<FT_BitmapGlyph>(glyph);
    const FT_Bitmap& source = bitmapGlyph->bitmap;
    info.left = bitmapGlyph->left;
    info.top = bitmapGlyph->top;
    info.width = static_cast<int>(source.width);
    info.height = static_cast<int>(source.rows);
    // Zero-filled first, so a bitmap that is not 8-bit grey comes out blank at its proper size.
    bitmap.assign(static_cast<size_t>(info.width) * static_cast<size_t>(info.height), 0);
    if (source.pixel_mode == FT_PIXEL_MODE_GRAY)
    {
        for (int row = 0; row < info.height; ++row)
        {
            // A negative pitch means that the bottom row is stored first: of three rows, row 0 is
            // then read from source row 2.
            const int sourceRow = source.pitch >= 0 ? row : info.height - 1 - row;
            std::memcpy(bitmap.data() + static_cast<size_t>(row) * info.width,
                        source.buffer + static_cast<ptrdiff_t>(sourceRow) * std::abs(source.pitch),
                        static_cast<size_t>(info.width));
        }
    }
    s_ft->doneGlyph(glyph);
    return true;
}

// Returns the measures, rasterising once to learn them and discarding the bitmap, so measuring
// leaves the atlas alone. The pointer holds only until the table is emptied, which a later call
// may do. Failures are not stored and are tried again.
const TextEngine::GlyphInfo* TextEngine::GetGlyph(uint64_t key)
{
    const auto found = m_glyphs.find(key);
    if (found != m_glyphs.end())
        return &found->second;
    if (m_glyphs.size() >= k_maxGlyphInfos)
        m_glyphs.clear();
    std::vector<uint8_t> bitmap;
    GlyphInfo info{};
    if (!RasterizeGlyph(key, bitmap, info))
        return nullptr;
    const GlyphInfo& stored = m_glyphs.emplace(key, info).first->second;
    return &stored;
}

// Walks the parsed units with a pen that moves by unrounded advances, collecting shadows, strokes
// and fills separately. Positions are relative to the first baseline, so one cached layout serves
// any position, alignment or colour.
void TextEngine::LayoutUncached(const std::string& text, const Style& style, LaidText& laid)
{
    QV::ParseMarkup(text, m_units);
    const glm::ivec2 size26 = PixelSize(style);
    const SizeMetrics metrics = GetSizeMetrics(size26);
    const float lineHeight = static_cast<float>(metrics.lineHeight) / 64.0f;
    std::vector<LaidGlyph> shadows, strokes, fills;
    int64_t pen = 0;  // 16.16
    int line = 0;
    bool anything = false;
    for (const QV::MarkupUnit& unit : m_units)
    {
        if (unit.kind == QV::MarkupUnit::Newline)
        {
            laid.lineWidths.push_back(static_cast<float>(CeilPixels16(pen)));
            pen = 0;
            ++line;
            // A line feed alone counts as content: such a text measures two lines high and 0 wide.
            anything = true;
            continue;
        }
        if (unit.kind != QV::MarkupUnit::Char)
            continue;
        anything = true;
        const uint64_t key = MakeKey(unit.codePoint, unit.fontSlot, 0, size26);
        const GlyphInfo* info = GetGlyph(key);
        // A glyph that fails takes no width, and GetWordWrappedString counts it as 0 too, so both
        // agree.
        if (info == nullptr)
            continue;
        // Copied because the stroke lookup below can empty the glyph table and leave info
        // dangling.
        const int64_t advance = info->advance;
        const float penX = static_cast<float>(pen) / 65536.0f;
        const float baseline = static_cast<float>(line) * lineHeight;
        LaidGlyph fill{key,  penX + info->left, baseline - info->top, static_cast<float>(info->width),
                       static_cast<float>(info->height), line, unit.hasColour, unit.colour, false};
        // A blank such as a space only moves the pen.
        if (info->width > 0 && info->height > 0)
        {
            if (style.shadow > 0)
            {
                // Keeps the character's colour, because DrawText derives the shadow's alpha from
                // it.
                LaidGlyph shadow = fill;
                shadow.x += style.shadow;
                shadow.y += style.shadow;
                shadow.shadow = true;
                shadows.push_back(shadow);
            }
            if (style.stroke > 0)
            {
                const uint64_t strokeKey = MakeKey(unit.codePoint, unit.fontSlot, style.stroke, size26);
                if (const GlyphInfo* outline = GetGlyph(strokeKey))
                {
                    // Uses the stroked bitmap's own offsets, which place the grown shape around
                    // the fill. Marked as coloured, it stays opaque black whatever colour the text
                    // is drawn in.
                    strokes.push_back({strokeKey, penX + outline->left, baseline - outline->top,
                                       static_cast<float>(outline->width), static_cast<float>(outline->height),
                                       line, true, glm::u8vec4(0, 0, 0, 255), false});
                }
            }
            fills.push_back(fill);
        }
        pen += advance;
    }
    laid.lineWidths.push_back(static_cast<float>(CeilPixels16(pen)));
    // All shadows come first, then all strokes, then all fills, so the stroke of one character
    // cannot cover the fill of its neighbour.
    laid.glyphs = std::move(shadows);
    laid.glyphs.insert(laid.glyphs.end(), strokes.begin(), strokes.end());
    laid.glyphs.insert(laid.glyphs.end(), fills.begin(), fills.end());
    laid.ascender = CeilPixels26(metrics.ascender);
    laid.descent = CeilPixels26(metrics.descender);
    laid.lineHeight = CeilPixels26(metrics.lineHeight);
    // An empty text keeps the size 0 by 0, though its line metrics are filled in.
    if (!anything)
        return;
    // Line feeds add line heights, and the sum is rounded once: ascender 12, descender 4 and line
    // height 18 pixels with one line feed give 768 + 256 + 1152 = 2176, or 34 pixels.
    const int64_t height26 = metrics.ascender + metrics.descender + metrics.lineHeight * line;
    laid.size.x = static_cast<int>(*std::max_element(laid.lineWidths.begin(), laid.lineWidths.end()));
    laid.size.y = CeilPixels26(height26);
}

// The returned pointer holds until a later call evicts the entry or the cache is cleared, so
// callers use it at once.
const TextEngine::LaidText* TextEngine::Layout(const std::string& text, int style)
{
    const Style* found = FindStyle(style);
    if (found == nullptr || FontForSlot(0) == nullptr)
        return nullptr;
    // What follows the null byte contains no other, so text ending in digits cannot be confused
    // with the settings. Everything that changes glyph size is part of the key; colour and
    // position are applied later.
    std::string key = text;
    key.push_back('\0');
    key += std::to_string(style) + "/" + std::to_string(m_dpi.x) + "/" + std::to_string(m_dpi.y) + "/" +
           std::to_string(m_minimumPixels);
    const auto cached = m_layoutCache.find(key);
    if (cached != m_layoutCache.end())
    {
        // Splicing moves the list node without copying it, and the stored iterator stays valid.
        m_layoutOrder.splice(m_layoutOrder.begin(), m_layoutOrder, cached->second.position);
        return &cached->second.laid;
    }
    // Room is made before inserting, so the cache does not exceed its limit, which is at least 1.
    while (m_layoutCache.size() >= m_layoutLimit)
    {
        m_layoutCache.erase(m_layoutOrder.back());
        m_layoutOrder.pop_back();
    }
    m_layoutOrder.push_front(key);
    // Filled in place: LayoutUncached does not touch this cache, so the reference stays good.
    CachedLayout& entry = m_layoutCache[key];
    entry.position = m_layoutOrder.begin();
    LayoutUncached(text, *found, entry.laid);
    return &entry.laid;
}

glm::ivec2 TextEngine::MeasureText(const std::string& text, int style)
{
    return MeasureText(text, glm::ivec4(255), style, nullptr);
}

glm::ivec2 TextEngine::MeasureText(const std::string& text, const glm::ivec4& /*colour*/, int style, int* descent)
{
    const LaidText* laid = Layout(text, style);
    if (descent != nullptr)
        *descent = laid != nullptr ? laid->descent : 0;
    // Without a style or a regular font the size is 0 by 0.
    return laid != nullptr ? laid->size : glm::ivec2(0);
}

// Breaks lines greedily in two passes: the first sums the advances and marks where to break, the
// second copies the text with the marks put in. Sums stay unrounded against a whole-pixel limit,
// so a line that fits also measures within it after rounding up.
std::string TextEngine::GetWordWrappedString(const std::string& text, int maxWidth, int style)
{
    const Style* found = FindStyle(style);
    if (found == nullptr || FontForSlot(0) == nullptr)
        return text;
    QV::ParseMarkup(text, m_units);
    const std::vector<QV::MarkupUnit> units = m_units;  // GetGlyph may parse nothing, but keep ours apart
    const glm::ivec2 size26 = PixelSize(*found);
    const int64_t limit = static_cast<int64_t>(maxWidth) * 65536;
    enum class Break : uint8_t { None, ReplaceSpace, Before };
    std::vector<Break> breaks(units.size(), Break::None);
    int64_t lineWidth = 0;
    size_t lastSpace = SIZE_MAX;
    int64_t widthThroughSpace = 0;
    for (size_t i = 0; i < units.size(); ++i)
    {
        const QV::MarkupUnit& unit = units[i];
        if (unit.kind == QV::MarkupUnit::Newline)
        {
            lineWidth = 0;
            lastSpace = SIZE_MAX;
            continue;
        }
        if (unit.kind != QV::MarkupUnit::Char)
            continue;
        const GlyphInfo* info = GetGlyph(MakeKey(unit.codePoint, unit.fontSlot, 0, size26));
        const int64_t advance = info != nullptr ? info->advance : 0;
        if (advance > limit)
        {
            Print(2, "Word wrap: a line of %d pixels cannot hold the character U+%04X", maxWidth,
                  static_cast<unsigned>(unit.codePoint));
            return text;
        }
        const bool space = unit.codePoint == ' ';
        // With 10-pixel characters and a width of 40, "ab cd" overflows at d (40 + 10). The space
        // ended at 30, so it becomes the break, c is left with 40 - 30 = 10, and the result is
        // "ab<n>cd".
        if (lineWidth + advance > limit)
        {
            // A space that does not fit is itself the break, so the next line does not begin with
            // it.
            if (space)
            {
                breaks[i] = Break::ReplaceSpace;
                lineWidth = 0;
                lastSpace = SIZE_MAX;
                continue;
            }
            if (lastSpace != SIZE_MAX)
            {
                breaks[lastSpace] = Break::ReplaceSpace;
                lineWidth -= widthThroughSpace;
                lastSpace = SIZE_MAX;
            }
            // Checked again, because the word may be too long even on a line of its own; with no
            // space, "abcde" at that width becomes "abcd<n>e".
            if (lineWidth + advance > limit)
            {
                breaks[i] = Break::Before;
                lineWidth = 0;
            }
        }
        lineWidth += advance;
        if (space)
        {
            lastSpace = i;
            widthThroughSpace = lineWidth;
        }
    }
    std::string wrapped;
    wrapped.reserve(text.size() + 16);
    for (size_t i = 0; i < units.size(); ++i)
    {
        if (breaks[i] == Break::ReplaceSpace)
        {
            wrapped += "<n>";
            continue;
        }
        if (breaks[i] == Break::Before)
            wrapped += "<n>";
        // Copies the unit's original bytes, so tags and multi-byte characters pass through
        // unchanged.
        wrapped.append(text, units[i].begin, units[i].end - units[i].begin);
    }
    return wrapped;
}

void TextEngine::DrawText(const std::string& text, const glm::ivec4& colour, int style, const glm::vec2& position,
                          int flags, bool /*localeText: the system code page is UTF-8*/)
{
    const LaidText* laid = Layout(text, style);
    if (laid == nullptr || laid->glyphs.empty())
        return;
    // Points to pixels: 10 points at 144 DPI become 20.
    const glm::vec2 origin = position * glm::vec2(m_dpi) / 72.0f;
    float baseline = origin.y;
    // TOP wins over VCENTER. Centred at 50 with height 34 and ascender 12, the first baseline lies
    // at 50 - 17 + 12 = 45.
    if (flags & TOP)
        baseline = origin.y + static_cast<float>(laid->ascender);
    else if (flags & VCENTER)
        baseline = origin.y - static_cast<float>(laid->size.y) * 0.5f + static_cast<float>(laid->ascender);
    const glm::u8vec4 base(glm::clamp(colour, glm::ivec4(0), glm::ivec4(255)));
    for (const LaidGlyph& glyph : laid->glyphs)
    {
        // Each line is aligned by its own width, so the lines of a centred text are centred one by
        // one.
        const float lineWidth = laid->lineWidths[static_cast<size_t>(glyph.line)];
        float start = origin.x;
        if (flags & HCENTER)
            start = origin.x - lineWidth * 0.5f;
        else if (flags & RIGHT)
            start = origin.x - lineWidth;
        glm::u8vec4 glyphColour = glyph.hasColour ? glyph.colour : base;
        // Half the text's alpha, so a shadow fades with its text: 255 gives 127.
        if (glyph.shadow)
            glyphColour = glm::u8vec4(0, 0, 0, glyphColour.a / 2);
        // Rounded to whole pixels, so the bitmap's texels fall on target pixels; floor rounds
        // negative positions in the same direction.
        const glm::vec2 topLeft(std::floor(start + glyph.x + 0.5f), std::floor(baseline + glyph.y + 0.5f));
        // Only the key and plain values are queued, so the layout may be evicted before Flush.
        m_queue.push_back({glyph.key, topLeft, glm::vec2(glyph.width, glyph.height), glyphColour});
    }
}

// The buffer holds the packer's context followed by one node per atlas column. The context points
// into this buffer, so any reallocation needs the set-up below again.
void TextEngine::ClearAtlas()
{
    m_atlasPixels.assign(static_cast<size_t>(m_atlasSize) * static_cast<size_t>(m_atlasSize), 0);
    m_packerState.assign(sizeof(stbrp_context) + sizeof(stbrp_node) * static_cast<size_t>(m_atlasSize), 0);
    auto* context = reinterpret_cast<stbrp_context*>(m_packerState.data());
    auto* nodes = reinterpret_cast<stbrp_node*>(m_packerState.data() + sizeof(stbrp_context));
    stbrp_init_target(context, m_atlasSize, m_atlasSize, nodes, m_atlasSize);
    m_atlasSlots.clear();
    ++m_atlasVersion;
}

// False means either that the glyph cannot be rasterised or that no room is left; ResolveQueue
// treats both alike and tries once more with an empty atlas.
bool TextEngine::PlaceInAtlas(uint64_t key, AtlasSlot& slot)
{
    const auto found = m_atlasSlots.find(key);
    if (found != m_atlasSlots.end())
    {
        slot = found->second;
        return true;
    }
    std::vector<uint8_t> bitmap;
    GlyphInfo info{};
    if (!RasterizeGlyph(key, bitmap, info))
        return false;
    stbrp_rect rect{};
    rect.w = info.width + 2 * k_padding;
    rect.h = info.height + 2 * k_padding;
    auto* context = reinterpret_cast<stbrp_context*>(m_packerState.data());
    if (!stbrp_pack_rects(context, &rect, 1) || !rect.was_packed)
        return false;
    // Origin and size leave out the border, whose texels stay at the zero written by ClearAtlas.
    slot.origin = glm::ivec2(rect.x + k_padding, rect.y + k_padding);
    slot.size = glm::ivec2(info.width, info.height);
    for (int row = 0; row < info.height; ++row)
    {
        std::memcpy(m_atlasPixels.data() + static_cast<size_t>(slot.origin.y + row) * m_atlasSize + slot.origin.x,
                    bitmap.data() + static_cast<size_t>(row) * info.width, static_cast<size_t>(info.width));
    }
    m_atlasSlots[key] = slot;
    ++m_atlasVersion;
    return true;
}

// Turns the queue into quads for the current atlas, leaving the last batch in m_quads for the
// caller. The queue itself is kept.
void TextEngine::ResolveQueue(bool draw)
{
    ITextRenderer* const renderer = m_renderer != nullptr ? m_renderer : m_glRenderer.get();
    m_quads.clear();
    const float scale = 1.0f / static_cast<float>(m_atlasSize);
    for (const QueuedGlyph& glyph : m_queue)
    {
        AtlasSlot slot{};
        if (!PlaceInAtlas(glyph.key, slot))
        {
            // Full: draw what is resolved, then start the atlas again with the glyphs still to come.
            if (draw && renderer != nullptr && !m_quads.empty())
                renderer->DrawQuads(GetAtlas(), m_quads, m_screenSize);
            // These quads refer to places in the old atlas and would show other glyphs once it is
            // refilled.
            m_quads.clear();
            ClearAtlas();
            ++m_atlasRebuilds;
            if (!PlaceInAtlas(glyph.key, slot))
                continue;  // larger than the whole atlas, or not drawable
        }
        TextQuad quad;
        quad.p0 = glyph.topLeft;
        quad.p1 = glyph.topLeft + glm::vec2(slot.size);
        // Atlas texels become texture coordinates: in an atlas of 1024, texel 256 is at 0.25.
        quad.uv0 = glm::vec2(slot.origin) * scale;
        quad.uv1 = glm::vec2(slot.origin + slot.size) * scale;
        quad.colour = glyph.colour;
        m_quads.push_back(quad);
    }
}

const std::vector<TextQuad>& TextEngine::GetQueuedQuads()
{
    // Draws nothing and keeps the queue, though a full atlas is still cleared and counted as a
    // rebuild.
    ResolveQueue(false);
    return m_quads;
}

void TextEngine::Flush()
{
    ResolveQueue(true);
    ITextRenderer* const renderer = m_renderer != nullptr ? m_renderer : m_glRenderer.get();
    // Earlier batches were drawn while resolving; this is the one still left.
    if (renderer != nullptr && !m_quads.empty())
        renderer->DrawQuads(GetAtlas(), m_quads, m_screenSize);
    m_quads.clear();
    m_queue.clear();
}

GlyphAtlasImage TextEngine::GetAtlas() const
{
    // Points into the engine's own buffer, which later glyphs change in place; the version tells a
    // renderer when to upload again.
    return GlyphAtlasImage{m_atlasSize, m_atlasPixels.data(), m_atlasVersion};
}
