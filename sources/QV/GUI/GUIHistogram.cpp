/*
 * Draws binned counts for up to four channels as vertical bars over the element's own quad.
 * Nothing is drawn for the bins until data has been set, and bars are scaled at draw time from the
 * stored bins, the channel mask and the current layout rectangle.
 */
#include "QV/GUI/GUIHistogram.h"

#include <algorithm>

#include "QV/GUI/GUIRenderer.h"

namespace QV
{
void GUIHistogram::SetHistogramData(const std::vector<glm::vec4>& bins)
{
    m_bins = bins;
    m_drawData = true;
}

void GUIHistogram::SetThresholds(const glm::vec2& thresholds)
{
    // Sorted so that x is never above y, whichever order the caller passes.
    m_thresholds = glm::vec2(std::min(thresholds.x, thresholds.y), std::max(thresholds.x, thresholds.y));
}

GUIElement* GUIHistogram::CloneSelf() const
{
    auto* copy = new GUIHistogram();
    copy->CopyBaseFrom(*this);
    copy->m_bins = m_bins;
    copy->m_colors = m_colors;
    copy->m_channelMask = m_channelMask;
    copy->m_drawData = m_drawData;
    copy->m_thresholds = m_thresholds;
    return copy;
}

void GUIHistogram::DrawSelf(const glm::mat4& transform)
{
    GUIElement::DrawSelf(transform);
    IGUIRenderer* renderer = GUIServices::GetRenderer();
    if (renderer == nullptr || !m_drawData || m_bins.empty())
        return;
    // One peak shared by the enabled channels keeps their bars comparable; a masked channel does
    // not flatten the others.
    float largest = 0.0f;
    for (const glm::vec4& bin : m_bins)
    {
        for (int c = 0; c < 4; ++c)
        {
            if (m_channelMask[c] > 0.0f)
                largest = std::max(largest, bin[c]);
        }
    }
    // Also keeps the division by the peak below from dividing by zero.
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
            // Count 50 with peak 200 and half.y 0.4 gives height 0.2, centred 0.1 above the bottom
            // edge.
            const float height = std::min(count / largest, 1.0f) * 2.0f * half.y;
            const glm::vec2 barCentre(centre.x - half.x + (static_cast<float>(i) + 0.5f) * binWidth,
                                      bottom + height * 0.5f);
            renderer->DrawQuad(transform, barCentre, glm::vec2(binWidth * 0.5f, height * 0.5f), m_colors[c],
                               std::string(), nullptr);
        }
    }
}
}  // namespace QV
