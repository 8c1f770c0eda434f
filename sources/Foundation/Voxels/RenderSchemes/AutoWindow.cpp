/*
 * Derives a display window for each channel from its value histogram. ChannelHistograms counts a
 * raster's samples into 256 bins, WindowBins finds the low and high bins, and WindowParameters
 * turns these into logarithmic parameters through BinParameter.
 */
#include "Foundation/Voxels/RenderSchemes/AutoWindow.h"

#include <cmath>

#include "Foundation/Voxels/Raster.h"

namespace AutoWindow
{

float BinParameter(float bin)
{
    const float f = bin / 255.0f;
    return std::log((1.0f - f) * 0.01831564f + f);
}

std::optional<glm::ivec2> WindowBins(const Histogram& bins, const glm::vec2& saturated)
{
    double data = 0.0;
    for (int b = 1; b < k_bins; ++b)
        data += bins[b];
    // Written as a negation so that a NaN total is refused too; it also prevents the divisions by
    // zero below.
    if (!(data > 0.0))
        return std::nullopt;
    int low = 0;
    double sum = 0.0;
    for (int b = 1; b < k_bins; ++b)
    {
        // With 1, 98 and 1 counts in bins 1, 10 and 255 and both shares 0.02, the sum is 0.01 at
        // bin 1 and 0.99 at bin 10, so low is 9.
        sum += bins[b] / data;
        if (sum > saturated.x)
        {
            low = b - 1;
            break;
        }
    }
    int high = k_bins - 1;
    sum = 0.0;
    // Stopping above low keeps high greater than low. In the same example bin 255 gives 0.01 and
    // bin 10 gives 0.99, so high is 10.
    for (int b = k_bins - 1; b > low; --b)
    {
        sum += bins[b] / data;
        if (sum > saturated.y)
        {
            high = b;
            break;
        }
    }
    return glm::ivec2(low, high);
}

glm::vec2 WindowParameters(const Histogram& bins, const glm::vec2& saturated)
{
    const std::optional<glm::ivec2> window = WindowBins(bins, saturated);
    if (!window)
        return glm::vec2(-4.0f);
    return glm::vec2(BinParameter(float(window->x)), BinParameter(float(window->y)));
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
    std::vector<Histogram> histograms(size_t(channels), Histogram{});
    const glm::ivec3 size = raster.GetSize();
    if (!raster.Valid())
        return {};
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
        {
            const uint8_t* row = raster.GetScanLinePtr(y, z);
            for (int x = 0; x < size.x; ++x)
                for (int c = 0; c < channels; ++c)
                {
                    // Samples are interleaved: x = 2, c = 1 of 3 channels is sample 7, whose high
                    // byte is byte 15 of a 16-bit row. The value 0x1234 counts in bin 0x12, which
                    // is 18.
                    const size_t i = size_t(x) * channels + c;
                    // Little-endian 16-bit values: the high byte is the bin.
                    const int bin = wide ? row[2 * i + 1] : row[i];
                    histograms[size_t(c)][size_t(bin)] += 1.0;
                }
        }
    return histograms;
}

} // namespace AutoWindow
