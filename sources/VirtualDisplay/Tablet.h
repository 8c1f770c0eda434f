#pragma once

// Stand-in for the tablet in the room, until the tablet is built (issue "Tablet and whiteboard"): closed on
// the Histogram tab, it keeps the analysis results handed to it and draws nothing. The tablet shows the
// current project's histogram with the average intensities and porosity (tab 0), the colocalisation of two
// channels (tab 1) and a whiteboard (tab 2); the controllers point at it and grab it.

#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "TsApi.h"

class Core;

class TS_API Tablet
{
public:
    explicit Tablet(Core* core) : m_core(core) {}

    // Screen size in pixels and resolution in dots per inch.
    void Init(const glm::ivec2& screenSize, const glm::ivec2& resolution)
    {
        m_screenSize = screenSize;
        m_resolution = resolution;
        SelectTab("Histogram");
    }

    bool IsOpen() const { return m_isOpen; }
    void SetOpen(bool open) { m_isOpen = open; }
    // 0 histogram, 1 colocalisation, 2 whiteboard.
    int32_t GetTabIndex() const { return m_tabIndex; }
    // "Histogram", "Colocalization" or "Whiteboard"; another name changes nothing.
    void SelectTab(const std::string& name);
    void ResetTabs() {}
    void SetTransform(const glm::mat4& transform) { m_transform = transform; }

    // One count per channel per bin; column i of the matrix is channel i's colour.
    void SetHistogram(const std::vector<glm::vec4>& bins, const glm::mat4& colours)
    {
        m_histogram = bins;
        m_colours = colours;
        ++m_histogramCount;
    }
    // Negative for an absent channel.
    void SetAverageIntensities(const glm::vec4& averages, const glm::mat4& colours)
    {
        m_averageIntensities = averages;
        m_colours = colours;
    }
    void SetPorosity(float fraction) { m_porosity = fraction; }
    // The colocalised share of the first and of the second channel's volume.
    void SetColocalization(const glm::vec2& fractions)
    {
        m_colocalization = fractions;
        ++m_colocalizationCount;
    }

    void Update(float seconds) { (void)seconds; }
    void RenderScreen() {}
    void Draw() {}

    const std::vector<glm::vec4>& GetHistogram() const { return m_histogram; }
    const glm::mat4& GetColours() const { return m_colours; }
    glm::vec4 GetAverageIntensities() const { return m_averageIntensities; }
    float GetPorosity() const { return m_porosity; }
    glm::vec2 GetColocalization() const { return m_colocalization; }
    int GetHistogramCount() const { return m_histogramCount; }
    int GetColocalizationCount() const { return m_colocalizationCount; }

private:
    Core* m_core;
    glm::ivec2 m_screenSize{0};
    glm::ivec2 m_resolution{0};
    bool m_isOpen = false;
    int32_t m_tabIndex = 0;
    glm::mat4 m_transform{1.0f};
    std::vector<glm::vec4> m_histogram;
    glm::mat4 m_colours{1.0f};
    glm::vec4 m_averageIntensities{-1.0f};
    float m_porosity = 0.0f;
    glm::vec2 m_colocalization{0.0f};
    int m_histogramCount = 0;
    int m_colocalizationCount = 0;
};
