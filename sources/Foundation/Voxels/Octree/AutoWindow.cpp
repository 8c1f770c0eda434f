#include "Foundation/Voxels/Octree/AutoWindow.h"

#include <algorithm>

namespace AutoWindow
{

float BinToParameter(float bin)
{
    const double f = std::clamp(double(bin), 0.0, 255.0) / 255.0;
    return static_cast<float>(std::log((1.0 - f) * k_lowEnd + f));
}

std::optional<glm::ivec2> AutoWindowFromHistogram(std::span<const double> bins, glm::vec2 saturated)
{
    const int count = std::min<int>(k_bins, static_cast<int>(bins.size()));
    double data = 0.0;
    for (int b = 1; b < count; ++b)
        data += std::max(0.0, bins[b]);
    if (count < 2 || !(data > 0.0))
        return std::nullopt;

    // Fractions of the non-background voxels.
    int low = count - 2;
    double cumulative = 0.0;
    for (int b = 1; b < count; ++b)
    {
        cumulative += std::max(0.0, bins[b]) / data;
        if (cumulative > double(saturated.x))
        {
            low = b - 1;
            break;
        }
    }
    int high = k_bins - 1;
    cumulative = 0.0;
    for (int b = count - 1; b > low; --b)
    {
        cumulative += std::max(0.0, bins[b]) / data;
        if (cumulative > double(saturated.y))
        {
            high = b;
            break;
        }
    }
    return glm::ivec2(low, high);
}

std::optional<int> AutoThresholdFromHistogram(std::span<const double> bins)
{
    const int count = std::min<int>(k_bins, static_cast<int>(bins.size()));
    double total = 0.0, weighted = 0.0;
    for (int b = 1; b < count; ++b)
    {
        total += std::max(0.0, bins[b]);
        weighted += b * std::max(0.0, bins[b]);
    }
    if (!(total > 0.0))
        return std::nullopt;
    // Split before bin t: class 0 holds bins 1 .. t - 1, class 1 bins t .. 255.
    double below = 0.0, belowWeighted = 0.0, best = -1.0;
    int threshold = 1;
    for (int t = 2; t < count; ++t)
    {
        below += std::max(0.0, bins[t - 1]);
        belowWeighted += (t - 1) * std::max(0.0, bins[t - 1]);
        const double above = total - below;
        if (below <= 0.0 || above <= 0.0)
            continue;
        const double meanBelow = belowWeighted / below;
        const double meanAbove = (weighted - belowWeighted) / above;
        const double variance = below * above * (meanBelow - meanAbove) * (meanBelow - meanAbove);
        if (variance > best)
        {
            best = variance;
            threshold = t;
        }
    }
    return threshold;
}

} // namespace AutoWindow
