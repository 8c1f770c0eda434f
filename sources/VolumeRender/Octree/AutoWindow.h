#pragma once

// The automatic window and threshold of one channel's 256-bin histogram: pure functions shared by every caller
// that chooses display levels from data (the analysis read-back of the octree driver, the first picture's
// default window of a project without render settings), so that both choose the same levels from the same
// histogram.
//
// Bins. A normalised voxel value v (0 to 1) falls into bin round(v x (bins - 1)); bin 0 holds the background
// (zero) voxels and is left out of the windows' fractions.
//
// Parameters. A window or threshold end is stored in the render modes as a natural-log exponent normalised to
// the range e^-4 .. e^0: bin b becomes ln((1 - b/255) e^-4 + b/255), so bin 0 gives -4 and bin 255 gives 0, and
// the shaders receive b/255 back.

#include <array>
#include <cmath>
#include <optional>
#include <span>
#include <vector>

#include <glm/glm.hpp>

#include "TsApi.h"

class Raster;

namespace AutoWindow
{

constexpr int k_bins = 256;
using Histogram = std::array<double, k_bins>;
// e^-4: the low end of the normalised exponent range of window and threshold parameters.
constexpr double k_lowEnd = 0.01831564;
// The raw parameter of a channel without data.
constexpr float k_noData = -4.0f;

// The bin of a normalised value in a histogram of `bins` bins.
inline int HistogramBin(float normalised, int bins = k_bins)
{
    const float clamped = normalised < 0.0f ? 0.0f : (normalised > 1.0f ? 1.0f : normalised);
    const int bin = static_cast<int>(clamped * float(bins - 1) + 0.5f);
    return bin < bins - 1 ? bin : bins - 1;
}

// The raw window or threshold parameter of a bin (0 to 255).
TS_API float BinToParameter(float bin);

// The automatic window of one channel: (low bin, high bin). `bins` holds the 256 bins of the channel in any unit
// (counts or fractions). `saturated` gives the fractions of the non-background voxels left below the window
// (x) and above it (y). low is the first bin from 1 upwards at which the cumulative fraction of the
// non-background voxels exceeds saturated.x, minus 1; high is the first bin from 255 downwards, above low, at
// which the cumulative fraction from the top exceeds saturated.y (255 when none does). Empty when the channel
// holds nothing outside bin 0 (no data).
TS_API std::optional<glm::ivec2> AutoWindowFromHistogram(std::span<const double> bins, glm::vec2 saturated);

// The automatic threshold of one channel: the first bin (1 to 255) of the brighter of the two classes that
// separate bins 1 .. 255 best (the split of largest between-class variance; bin 0 is left out). Empty when bins
// 1 .. 255 hold nothing.
TS_API std::optional<int> AutoThresholdFromHistogram(std::span<const double> bins);

// The window parameters (low, high) of one channel: its automatic window's bins as parameters, (-4, -4) without
// data.
TS_API glm::vec2 WindowParameters(std::span<const double> bins, glm::vec2 saturated);

// One histogram per channel of an 8- or 16-bit raster (channels 1 to 4, interleaved), binned as the analysis
// pass bins (HistogramBin of the value over the type's range); empty for other types.
TS_API std::vector<Histogram> ChannelHistograms(const Raster& raster);

// [SECTION] Float voxels

// Float voxels carry physical units (500, -1000, 3.2e4), the window and thresholds normalised ones. The volume
// textures hold (v - offset) x scale: the finite values of the project's first root block span 0 .. 1 (the
// window computed from that block and the voxels on the GPU use the same map; finer blocks may leave the range
// a little, which the window's clamp absorbs). NaN and infinities are uploaded as 0: empty.
struct ValueMap
{
    float offset = 0.0f;
    float scale = 1.0f;
};

// True for the float and half-float types.
TS_API bool IsFloatRaster(const Raster& raster);

// The map of a float or half-float raster: its finite minimum to 0 and maximum to 1 (all channels together; a
// constant value v > 0 maps v to 1, 0 .. v). Empty for other types and when no value is finite.
TS_API std::optional<ValueMap> FloatValueMap(const Raster& raster);

// A float or half-float raster's values under the map, NaN and infinities 0, same type and layout; a raster of
// another type comes back as it is.
TS_API Raster MapFloatValues(const Raster& raster, const ValueMap& map);

// [SECTION] The first picture's window

// The quantiles of the first picture's window: its low end (the floor) is this share of all voxels from the
// bottom, its high end this share of the voxels above the floor from the top.
constexpr double k_firstLowShare = 0.005;
constexpr double k_firstHighShare = 0.005;

// How a channel is shown the first time, from the values of one block (the root: the whole volume, reduced):
// its window (normalised values, low < high), the level of its typical structure in that window (0 .. 1: the
// median of the structures' voxels, those that stand out of the background, above the median of all voxels by
// more than three times their robust spread, 1.4826 times the median absolute deviation; 1 when none does) and
// the share of the voxels that are structure.
struct FirstPictureChannel
{
    glm::vec2 window{0.0f, 1.0f};
    float typicalLevel = 1.0f;
    float structureShare = 1.0f;
};

// Robust where the analysis pass's window is not: the low end is the 0.5 % quantile of all voxels, so a zero
// background gives 0 and a dim structure beside a bright one stays in the window; the high end is the 99.5 %
// quantile of the voxels above the low end, so a few hot pixels do not set it, and voxels at the type's largest
// value (a saturated detector) are left out of it when others lie above the low end. Integer values are binned exactly (8 and 16 bits) or on 65536 bins (32 bits); float
// values under `map` on 65536 bins over 0 .. 1, NaN and infinities left out. A volume of one value v > 0 gets
// 0 .. v. Empty for a channel that holds nothing but zeros (or no finite value); an empty vector for an invalid
// raster.
TS_API std::vector<std::optional<FirstPictureChannel>> FirstPictureLevels(const Raster& raster,
                                                                          const ValueMap& map = {});
// The windows of FirstPictureLevels.
TS_API std::vector<std::optional<glm::vec2>> FirstPictureWindows(const Raster& raster, const ValueMap& map = {});

} // namespace AutoWindow
