/*
 * Turns two lists of anchors, colours and opacities over position, into a one-texel-wide RGBA
 * lookup table and uploads it as an OpenGL texture. Each edit changes a list and then runs
 * Rebuild, which sorts copies of both lists, walks them side by side and stores a fresh table. The
 * lists themselves keep the caller's order, so an anchor's index does not change when it is moved.
 * Edits reach the texture at the next Apply, which needs a current OpenGL context.
 */
#include "VolumeRender/RenderSchemes/TransferFunction.h"

#include <algorithm>
#include <cmath>

#include <epoxy/gl.h>

namespace
{
// Truncates like the int conversion; values outside the byte range (or not numbers, from anchors edited to
// such values) are held at its ends instead of overflowing.
uint8_t ToByte(float value)
{
    // NaN fails every comparison, so the negated form sends it here, before the cast that would be
    // undefined for it.
    if (!(value > 0.0f))
        return 0;
    if (value >= 255.0f)
        return 255;
    return static_cast<uint8_t>(static_cast<int>(value));
}

// Compares positions alone. Rebuild pairs it with a stable sort, so anchors at one position keep
// their list order, which decides the two sides of a step.
template<class Anchor> bool ByPosition(const Anchor& a, const Anchor& b)
{
    return a.first < b.first;
}

// One walk over sorted anchors, one row at a time. Below the first anchor the weight is 0 (the first value);
// past the last both ends are the last value. Two anchors at one position make a step: the walk never
// divides by their zero distance.
template<class Value> class AnchorWalk
{
public:
    explicit AnchorWalk(const std::vector<std::pair<float, Value>>& anchors) : m_anchors(anchors)
    {
        // A single anchor gives its own value on all rows, because Step then returns 0. With no
        // anchor the value is 255, which means white or fully opaque.
        m_previous = anchors.size() > 0 ? Scaled(anchors[0].second) : Value(255.0f);
        m_next = anchors.size() > 1 ? Scaled(anchors[1].second) : Value(255.0f);
    }

    // The weight of the next value at position v; m_previous and m_next are the two ends.
    float Step(float v)
    {
        if (m_anchors.size() < 2)
            return 0.0f;
        const int last = static_cast<int>(m_anchors.size()) - 1;
        // Moves on by at most one anchor per call and never back, so positions must be passed in
        // rising order. Past the last anchor both ends become its value, and the blend is the same
        // whatever the weight.
        if (v > m_anchors[m_at].first)
        {
            m_at = std::min(m_at + 1, last);
            m_previous = m_next;
            m_next = Scaled(m_anchors[m_at].second);
        }
        if (!(v > m_anchors[0].first))
            return 0.0f;
        const float span = m_anchors[m_at].first - m_anchors[m_at - 1].first;
        if (!(span > 0.0f))
            return v > m_anchors[m_at].first ? 1.0f : 0.0f;
        // Between anchors at 0.2 and 0.6, position 0.3 gives 0.1 / 0.4 = 0.25.
        return (v - m_anchors[m_at - 1].first) / span;
    }

    // Both ends are already scaled to the byte range and change during Step, so they are read
    // after it.
    Value m_previous;
    Value m_next;

private:
    static Value Scaled(const Value& value) { return value * 255.0f; }

    // A reference, so the sorted list must outlive the walk; Rebuild keeps both in local
    // variables.
    const std::vector<std::pair<float, Value>>& m_anchors;
    // Index of the upper end of the current span, hence starting at 1; it is not used with fewer
    // than two anchors.
    int m_at = 1;
};
} // namespace

TransferFunction::TransferFunction()
    : m_table(Raster::ConstructEmpty(Raster::RGBA8, glm::ivec3(1, k_tableRows, 1)))
{
}

TransferFunction::TransferFunction(const std::vector<ColorAnchor>& colors, const std::vector<OpacityAnchor>& opacities)
    : TransferFunction()
{
    m_colorAnchors = colors;
    m_opacityAnchors = opacities;
    Rebuild();
}

// The new anchor goes to the top position, 1.0, and to the end of the list.
void TransferFunction::AddColorAnchor(const glm::vec3& color)
{
    m_colorAnchors.emplace_back(1.0f, color);
    Rebuild();
}

void TransferFunction::AddOpacityAnchor(float opacity, float position)
{
    m_opacityAnchors.emplace_back(position, opacity);
    Rebuild();
}

namespace
{
// The sign is tested before the cast, which would turn a negative index into a huge one.
template<class List> bool InRange(const List& list, int index)
{
    return index >= 0 && static_cast<size_t>(index) < list.size();
}
} // namespace

// An index outside the list removes nothing. After a removal the later anchors move down by one
// index.
void TransferFunction::RemoveColorAnchor(int index)
{
    if (InRange(m_colorAnchors, index))
        m_colorAnchors.erase(m_colorAnchors.begin() + index);
    Rebuild();
}

void TransferFunction::RemoveOpacityAnchor(int index)
{
    if (InRange(m_opacityAnchors, index))
        m_opacityAnchors.erase(m_opacityAnchors.begin() + index);
    Rebuild();
}

void TransferFunction::SetColorAnchorColor(int index, const glm::vec3& color)
{
    if (InRange(m_colorAnchors, index))
        m_colorAnchors[index].second = color;
    Rebuild();
}

void TransferFunction::SetColorAnchorPosition(int index, float position)
{
    if (InRange(m_colorAnchors, index))
        m_colorAnchors[index].first = position;
    Rebuild();
}

void TransferFunction::SetOpacityAnchorValue(int index, float opacity)
{
    if (InRange(m_opacityAnchors, index))
        m_opacityAnchors[index].second = opacity;
    Rebuild();
}

void TransferFunction::SetOpacityAnchorPosition(int index, float position)
{
    if (InRange(m_opacityAnchors, index))
        m_opacityAnchors[index].first = position;
    Rebuild();
}

// While locked, the call is dropped silently, and so is one that comes through SetSharedAnchors.
void TransferFunction::SetAnchors(const std::vector<ColorAnchor>& colors, const std::vector<OpacityAnchor>& opacities)
{
    if (m_locked)
        return;
    m_colorAnchors = colors;
    m_opacityAnchors = opacities;
    Rebuild();
}

void TransferFunction::SanitiseAnchors(std::vector<ColorAnchor>& colors, std::vector<OpacityAnchor>& opacities)
{
    auto clamp01 = [](float v) { return std::clamp(v, 0.0f, 1.0f); };
    // Non-finite anchors go first, so they do not use up places under the cap, and because
    // clamping would let NaN through.
    std::erase_if(colors, [](const ColorAnchor& a) {
        return !std::isfinite(a.first) || !std::isfinite(a.second.r) || !std::isfinite(a.second.g) ||
               !std::isfinite(a.second.b);
    });
    std::erase_if(opacities,
                  [](const OpacityAnchor& a) { return !std::isfinite(a.first) || !std::isfinite(a.second); });
    // Keeps the first anchors in list order, not those with the lowest positions.
    if (colors.size() > k_maxSharedAnchors)
        colors.resize(k_maxSharedAnchors);
    if (opacities.size() > k_maxSharedAnchors)
        opacities.resize(k_maxSharedAnchors);
    for (ColorAnchor& anchor : colors)
    {
        anchor.first = clamp01(anchor.first);
        anchor.second = glm::clamp(anchor.second, glm::vec3(0.0f), glm::vec3(1.0f));
    }
    for (OpacityAnchor& anchor : opacities)
    {
        anchor.first = clamp01(anchor.first);
        anchor.second = clamp01(anchor.second);
    }
}

void TransferFunction::SetSharedAnchors(std::vector<ColorAnchor> colors, std::vector<OpacityAnchor> opacities)
{
    SanitiseAnchors(colors, opacities);
    SetAnchors(colors, opacities);
}

void TransferFunction::Rebuild()
{
    std::vector<ColorAnchor> colors = m_colorAnchors;
    std::vector<OpacityAnchor> opacities = m_opacityAnchors;
    std::stable_sort(colors.begin(), colors.end(), ByPosition<ColorAnchor>);
    std::stable_sort(opacities.begin(), opacities.end(), ByPosition<OpacityAnchor>);

    // A new table each time: copies of the function (and tables handed out by GetTable) share bytes, and an edit
    // of one must not show in the others.
    Raster table = Raster::ConstructEmpty(Raster::RGBA8, glm::ivec3(1, k_tableRows, 1));
    AnchorWalk<glm::vec3> color(colors);
    AnchorWalk<float> opacity(opacities);
    for (int i = 0; i < k_tableRows; ++i)
    {
        // Row 51 stands for position 0.2.
        const float v = static_cast<float>(i) / 255.0f;
        // Both walks must step before the blends below read their ends.
        const float w = color.Step(v);
        const float a = opacity.Step(v);
        const glm::vec3 c = w * color.m_next + (1.0f - w) * color.m_previous;
        // Rows are filled from the last scan line up, so position 0 lies at the far end of the
        // table.
        uint8_t* texel = table.GetScanLinePtr(k_tableRows - 1 - i, 0);
        texel[0] = ToByte(c.r);
        texel[1] = ToByte(c.g);
        texel[2] = ToByte(c.b);
        texel[3] = ToByte((1.0f - a) * opacity.m_previous + a * opacity.m_next);
    }
    m_table = table;
}

void TransferFunction::Apply()
{
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // Created at the first use, so a function can be built and edited without an OpenGL context.
    if (!m_texture)
        m_texture = QV::Texture::Create();
    m_texture->Bind(k_textureUnit);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, k_tableRows, 0, GL_RGBA, GL_UNSIGNED_BYTE, m_table.m_data.get());
    // No mipmaps are uploaded, and the default minifying filter would need them for the texture to
    // be complete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    // Keeps the two ends of the table from blending into each other.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    m_texture->m_width = 1;
    m_texture->m_height = k_tableRows;
    // Leaves unit 0 active for later code that binds without choosing a unit.
    glActiveTexture(GL_TEXTURE0);
}
