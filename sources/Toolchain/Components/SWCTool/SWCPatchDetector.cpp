/*
 * Finds the brightest structure in two passes over the patch: the first gives the weighted centre,
 * the second sorts the pixels into rings around it. The ring medians then give the radius. The
 * ring buffers are members cleared by each call that gets past the all-black test, so calls on one
 * detector must not overlap.
 */
#include "Toolchain/Components/SWCTool/SWCPatchDetector.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int k_levels = 256;
constexpr int k_firstLevel = 2;
constexpr int k_lastLevel = 254;
} // namespace

SWCPatchDetector::SWCPatchDetector() : m_ringHistograms(size_t(k_side) * k_levels, 0u)
{
    for (int v = 0; v < k_levels; ++v)
    {
        const double d = double(v);
        m_fourthPowers[size_t(v)] = d * d * d * d;
    }
}

PatchDetection SWCPatchDetector::Detect(const uint8_t* pixels, size_t rowStride)
{
    PatchDetection result;
    double w = 0.0, wx = 0.0, wy = 0.0;
    for (int y = 0; y < k_side; ++y)
    {
        const uint8_t* row = pixels + size_t(y) * rowStride;
        double rowWeight = 0.0, rowX = 0.0;
        for (int x = 0; x < k_side; ++x)
        {
            const double weight = m_fourthPowers[row[x]];
            rowWeight += weight;
            rowX += double(x) * weight;
        }
        w += rowWeight;
        wx += rowX;
        wy += double(y) * rowWeight;
    }
    // The sum is exactly zero only when every pixel is 0, and the divisions below need it to be
    // non-zero.
    if (w == 0.0)
    {
        result.centreX = result.centreY = k_side / 2;
        result.radiusPixels = k_blackRadius;
        return result;
    }
    const int cx = int(wx / w);
    const int cy = int(wy / w);
    result.centreX = cx;
    result.centreY = cy;

    std::fill(m_ringHistograms.begin(), m_ringHistograms.end(), 0u);
    m_ringCounts.fill(0u);
    for (int y = 0; y < k_side; ++y)
    {
        const uint8_t* row = pixels + size_t(y) * rowStride;
        const int dy = y - cy;
        for (int x = 0; x < k_side; ++x)
        {
            const int dx = x - cx;
            const int d = int(std::sqrt(float(dx * dx + dy * dy)));
            if (d >= k_side)
                continue;
            ++m_ringCounts[size_t(d)];
            ++m_ringHistograms[size_t(d) * k_levels + row[x]];
        }
    }

    // The weights stay in double until the sum, which runs in single precision: the same radius on every
    // platform for the same image.
    std::array<double, k_side> ringWeights{};
    double s1 = 0.0;
    for (int k = 1; k < k_side; ++k)
    {
        const uint32_t n = m_ringCounts[size_t(k)];
        // Integer division: ring 10 is skipped with 19 pixels (19 / 10 = 1) and counts with 20.
        // Starting at ring 1 avoids a division by zero.
        if (n / uint32_t(k) < 2u)
            continue;
        const uint32_t* bins = &m_ringHistograms[size_t(k) * k_levels];
        // Value 1 adds to the running count but cannot be the level. Zeros are left out of the
        // count yet included in n, so a ring of 40 pixels needs 21 values from 1 to 254 to get a
        // level.
        uint32_t running = bins[1];
        int level = 0;
        for (int i = k_firstLevel; i <= k_lastLevel; ++i)
        {
            running += bins[i];
            if (running > n / 2u)
            {
                level = i;
                break;
            }
        }
        const double m = double(level);
        ringWeights[size_t(k)] = m * m * m * m;
        s1 += double(k) * ringWeights[size_t(k)];
    }
    float g = 0.0f;
    for (int k = 1; k < k_side; ++k)
    {
        // The largest cube, 511^3 = 133432831, still fits 32 bits.
        const int32_t cube = int32_t(k) * int32_t(k) * int32_t(k);
        g += float(cube) * float(ringWeights[size_t(k)] / s1);
    }
    result.radiusPixels = std::sqrt(2.0f * g);
    return result;
}
