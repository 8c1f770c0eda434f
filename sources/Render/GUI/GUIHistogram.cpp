/*
 * Draws a multi-channel histogram as coloured quads inside the element's layout rectangle, over
 * what the base element draws. Bins arrive through the data setter, which also enables drawing;
 * the draw pass then finds the largest visible count and scales the bars by it. An optional pair
 * of range markers comes from one callback that all histograms share.
 */
#include "Render/GUI/GUIHistogram.h"

#include <algorithm>

#include "Render/GUI/GUIRenderer.h"

namespace QV
{
namespace
{
GUIHistogram::RenderSchemesSource& HistogramRenderSchemesSource()
{
    // A function-local static is built on first use, so a source can be installed even during
    // static initialisation elsewhere.
    static GUIHistogram::RenderSchemesSource s_source;
    return s_source;
}
}  // namespace

void GUIHistogram::SetRenderSchemes(RenderSchemesSource source) { HistogramRenderSchemesSource() = std::move(source); }

bool GUIHistogram::HasRenderSchemes() { return static_cast<bool>(HistogramRenderSchemesSource()); }

void GUIHistogram::SetHistogramData(const std::vector<glm::vec4>& bins)
{
    m_bins = bins;
    m_drawData = true;
}

void GUIHistogram::SetThresholds(const glm::vec2& thresholds)
{
    m_thresholds = glm::vec2(std::min(thresholds.x, thresholds.y), std::max(thresholds.x, thresholds.y));
}

GUIElement* GUIHistogram::CloneSelf() const
{
    // A field added to the class must be copied here too, or clones keep its default value.
    auto* copy = new GUIHistogram();
    copy->CopyBaseFrom(*this);
    copy->m_bins = m_bins;
    copy->m_colors = m_colors;
    copy->m_channelMask = m_channelMask;
    copy->m_drawData = m_drawData;
    copy->m_thresholds = m_thresholds;
    copy->m_showRenderValues = m_showRenderValues;
    copy->m_renderParameter = m_renderParameter;
    return copy;
}

void GUIHistogram::DrawSelf(const glm::mat4& transform)
{
    GUIElement::DrawSelf(transform);
    IGUIRenderer* renderer = GUIServices::GetRenderer();
    if (renderer == nullptr || !m_drawData || m_bins.empty())
        return;
    // Hidden channels do not count towards the scale, and a largest count of 0 ends the draw
    // before it could become a divisor.
    float largest = 0.0f;
    for (const glm::vec4& bin : m_bins)
    {
        for (int c = 0; c < 4; ++c)
        {
            if (m_channelMask[c] > 0.0f)
                largest = std::max(largest, bin[c]);
        }
    }
    if (largest <= 0.0f)
        return;
    const glm::vec2 centre = GetLayoutCentre();
    const glm::vec2 half = GetLayoutHalfSize();
    const float binWidth = 2.0f * half.x / static_cast<float>(m_bins.size());
    const float bottom = centre.y - half.y;
    for (size_t i = 0; i < m_bins.size(); ++i)
    {
        for (int c = 0; c < 4; ++c)
        {
            const float count = m_bins[i][c];
            if (m_channelMask[c] <= 0.0f || count <= 0.0f)
                continue;
            const float height = std::min(count / largest, 1.0f) * 2.0f * half.y;
            // With centre.x 0, half.x 0.5 and 4 bins, binWidth is 0.25 and bin 1 is centred at
            // -0.5 + 1.5 * 0.25 = -0.125.
            const glm::vec2 barCentre(centre.x - half.x + (static_cast<float>(i) + 0.5f) * binWidth,
                                      bottom + height * 0.5f);
            renderer->DrawQuad(transform, barCentre, glm::vec2(binWidth * 0.5f, height * 0.5f), m_colors[c],
                               std::string(), nullptr);
        }
    }
    glm::vec2 range(0.0f);
    // The source is tested before the call because invoking an empty std::function throws.
    if (m_showRenderValues && HasRenderSchemes() && HistogramRenderSchemesSource()(m_renderParameter, range))
    {
        // Two markers at the effective bounds (0 to 1 across the bars).
        for (float bound : {range.x, range.y})
        {
            const float x = centre.x - half.x + std::clamp(bound, 0.0f, 1.0f) * 2.0f * half.x;
            // The minimum half width keeps the markers from thinning out when there are many bins.
            renderer->DrawQuad(transform, glm::vec2(x, centre.y), glm::vec2(std::max(binWidth * 0.5f, 0.002f), half.y),
                               glm::vec4(1.0f), std::string(), nullptr);
        }
    }
}
}  // namespace QV
