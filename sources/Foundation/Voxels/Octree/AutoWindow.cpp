/*
 * Builds per-channel histograms from a raster and derives a display window or a threshold from
 * such bins. Bin 0 counts as background and is left out of both results, and negative bins count
 * as zero. WindowParameters chains the window search with BinToParameter, which maps the two bins
 * to the logarithmic parameter scale. The functions share no state.
 */
#include "Foundation/Voxels/Octree/AutoWindow.h"

#include <algorithm>

#include "Foundation/Voxels/Raster.h"

namespace AutoWindow
{

float BinToParameter(float bin)
{
    const double f = std::clamp(double(bin), 0.0, 255.0) / 255.0;
    // The blend keeps the log's argument between k_lowEnd and 1: bin 0 gives log(k_lowEnd), bin
    // 255 gives log(1) = 0.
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
    // The low end is the bin before the one whose running share passes saturated.x. With 10, 40,
    // 40, 10 in bins 1 to 4 and both limits 0.2, the share goes 0.1, 0.5 at bin 2, so low is 1;
    // from the top it passes at bin 3, so high is 3.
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
    // Stopping above low keeps high greater than low, even when the two fractions overlap.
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
    // Stays 1 when a single bin holds all the data, since every split then leaves one class empty.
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
        // Between-class variance (Otsu) without the division by total squared, which is the same
        // for every t and cannot move the maximum.
        const double variance = below * above * (meanBelow - meanAbove) * (meanBelow - meanAbove);
        // Strictly greater, so the lowest of equal splits wins: 5 voxels each in bins 2 and 10
        // score 1600 for t = 3 to 10, and 3 is returned.
        if (variance > best)
        {
            best = variance;
            threshold = t;
        }
    }
    return threshold;
}

glm::vec2 WindowParameters(std::span<const double> bins, glm::vec2 saturated)
{
    const std::optional<glm::ivec2> window = AutoWindowFromHistogram(bins, saturated);
    if (!window)
        return glm::vec2(k_noData);
    return glm::vec2(BinToParameter(float(window->x)), BinToParameter(float(window->y)));
}

std::vector<Histogram> ChannelHistograms(const Raster& raster)
{
    int channels = 0;
    bool wide = false;
    switch (raster.GetDataType())
    {
    case Raster::R8: channels = 1; break;
    case Raster::RG8: channels = 2; break;
    case Raster::RGB8: channels = 3; break;
    case Raster::RGBA8: channels = 4; break;
    case Raster::R16: channels = 1, wide = true; break;
    case Raster::RG16: channels = 2, wide = true; break;
    case Raster::RGB16: channels = 3, wide = true; break;
    case Raster::RGBA16: channels = 4, wide = true; break;
    default: return {};
    }
    // An invalid raster gives an empty list, as an unsupported type does, not zeroed histograms.
    if (!raster.Valid())
        return {};
    // The bin of every value of the type, once.
    std::vector<uint8_t> binOf(wide ? 65536 : 256);
    const float top = wide ? 65535.0f : 255.0f;
    for (size_t v = 0; v < binOf.size(); ++v)
        binOf[v] = uint8_t(HistogramBin(float(v) / top));
    std::vector<Histogram> histograms(size_t(channels), Histogram{});
    const glm::ivec3 size = raster.GetSize();
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
        {
            const uint8_t* row = raster.GetScanLinePtr(y, z);
            for (int x = 0; x < size.x; ++x)
                for (int c = 0; c < channels; ++c)
                {
                    // Channels are interleaved: in RGB16, x = 2 and c = 1 give sample 7, bytes 14
                    // and 15.
                    const size_t i = size_t(x) * channels + c;
                    // 16-bit values are little-endian.
                    const size_t value = wide ? size_t(row[2 * i]) | size_t(row[2 * i + 1]) << 8 : row[i];
                    histograms[size_t(c)][binOf[value]] += 1.0;
                }
        }
    return histograms;
}

} // namespace AutoWindow
