#pragma once

// The automatic window of a volume's channels from a 256-bin histogram of their values: the analysis read-back
// and the first picture of a project without render settings both take their window from here.
//
// The bins of a channel count its voxels by value (bin b holds the values b/256 .. (b+1)/256 of the type's range;
// any scale: counts or fractions). Bin 0 holds the background. With the fractions f taken over the bins 1..255
// (each bin divided by what bins 1..255 hold together) and the saturated shares (sLow, sHigh):
//   low  = the first bin b >= 1 at which f(1) + .. + f(b) exceeds sLow, minus 1;
//   high = the first bin b, from 255 down to above low, at which f(255) + .. + f(b) exceeds sHigh (255 if none).
// A bin b becomes the window parameter ln((1 - b/255) e^-4 + b/255): bin 0 is -4 and bin 255 is 0, and the
// effective window (the render schemes' logScale unit form) is exactly b/255. A channel whose voxels all lie in
// bin 0 has no window: (-4, -4).

#include <array>
#include <optional>
#include <vector>

#include <glm/glm.hpp>

#include "TsApi.h"

class Raster;

namespace AutoWindow
{
constexpr int k_bins = 256;
using Histogram = std::array<double, k_bins>;

// ln((1 - bin/255) e^-4 + bin/255).
TS_API float BinParameter(float bin);
// The (low, high) bins of one channel; none when bin 0 holds everything (or nothing is counted).
TS_API std::optional<glm::ivec2> WindowBins(const Histogram& bins, const glm::vec2& saturated);
// The window parameters (low, high) of one channel, (-4, -4) without data.
TS_API glm::vec2 WindowParameters(const Histogram& bins, const glm::vec2& saturated);
// One 256-bin histogram per channel of an 8- or 16-bit raster (channels 1 to 4, interleaved); empty for other
// types. 16-bit values v count in bin v >> 8.
TS_API std::vector<Histogram> ChannelHistograms(const Raster& raster);
} // namespace AutoWindow
