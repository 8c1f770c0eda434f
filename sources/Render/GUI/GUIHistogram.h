#pragma once

// A histogram of up to four channels: per bin one count per channel, drawn as bars scaled to the largest
// shown count, each channel in its column of the colour matrix. Nothing is drawn until data is set and the
// draw flag is on.

#include <functional>
#include <string>
#include <vector>

#include "Render/GUI/GUIElement.h"
#include "TsApi.h"

namespace QV
{
class TS_API GUIHistogram : public GUIElement
{
public:
    const char* GetClassName() const override { return "Histogram"; }

    // Replaces the drawn data (and turns drawing on).
    void SetHistogramData(const std::vector<glm::vec4>& bins);
    const std::vector<glm::vec4>& GetHistogramData() const { return m_bins; }
    // Column i is the RGBA colour of channel i.
    void SetColorMatrix(const glm::mat4& colors) { m_colors = colors; }
    const glm::mat4& GetColorMatrix() const { return m_colors; }
    // 1 for each channel shown.
    void SetChannelMask(const glm::vec4& mask) { m_channelMask = mask; }
    const glm::vec4& GetChannelMask() const { return m_channelMask; }
    void SetDrawData(bool draw) { m_drawData = draw; }
    bool GetDrawData() const { return m_drawData; }
    // Stored in ascending order.
    void SetThresholds(const glm::vec2& thresholds);
    const glm::vec2& GetThresholds() const { return m_thresholds; }

    // The render settings every histogram may show over its bars: the effective (low, high) range of a
    // parameter of the current render mode, by name; false when there is none. One source for all histograms,
    // installed by the layer that owns the render schemes (this layer cannot see them).
    using RenderSchemesSource = std::function<bool(const std::string& parameter, glm::vec2& range)>;
    static void SetRenderSchemes(RenderSchemesSource source);
    static bool HasRenderSchemes();
    // Whether the range of the parameter named here is drawn (two markers) over the bars.
    void SetShowRenderValues(bool show) { m_showRenderValues = show; }
    bool GetShowRenderValues() const { return m_showRenderValues; }
    void SetRenderParameter(const std::string& parameter) { m_renderParameter = parameter; }
    const std::string& GetRenderParameter() const { return m_renderParameter; }

    GUIElement* CloneSelf() const override;

protected:
    void DrawSelf(const glm::mat4& transform) override;

private:
    std::vector<glm::vec4> m_bins;
    glm::mat4 m_colors{1.0f};
    glm::vec4 m_channelMask{1.0f};
    bool m_drawData = false;
    glm::vec2 m_thresholds{0.0f, 1.0f};
    bool m_showRenderValues = false;
    std::string m_renderParameter;
};
}  // namespace QV
