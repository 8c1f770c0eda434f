/*
 * Chooses display levels from voxel values along two separate paths. The histogram path takes
 * 256-bin counts, from ChannelHistograms or a caller, and finds a window by cumulative fractions
 * or a threshold by class separation. The raster path finds the range of float data with
 * FloatValueMap, rewrites voxels under it with MapFloatValues, and bins a raster under the same
 * map in FirstPictureLevels to read quantiles. FirstPictureLevels applies the map itself, so pass
 * it the unmapped raster with the map, or a mapped raster with the default one.
 */
#include "VolumeRender/Octree/AutoWindow.h"

#include <algorithm>
#include <cstring>

#include <glm/gtc/packing.hpp>

#include "Volumes/Raster.h"

namespace AutoWindow
{

namespace
{
// How a raster type stores its components.
enum class Component
{
    U8,
    U16,
    U32,
    Half,
    Float
};

struct Layout
{
    Component component = Component::U8;
    int channels = 0;
};

Layout LayoutOf(Raster::DataType type)
{
    switch (type)
    {
    case Raster::R8: return {Component::U8, 1};
    case Raster::RG8: return {Component::U8, 2};
    case Raster::RGB8: return {Component::U8, 3};
    case Raster::RGBA8: return {Component::U8, 4};
    case Raster::R16: return {Component::U16, 1};
    case Raster::RG16: return {Component::U16, 2};
    case Raster::RGB16: return {Component::U16, 3};
    case Raster::RGBA16: return {Component::U16, 4};
    case Raster::R32: return {Component::U32, 1};
    case Raster::RG32: return {Component::U32, 2};
    case Raster::RGB32: return {Component::U32, 3};
    case Raster::RGBA32: return {Component::U32, 4};
    case Raster::RF: return {Component::Float, 1};
    case Raster::RGF: return {Component::Float, 2};
    case Raster::RGBF: return {Component::Float, 3};
    case Raster::RGBAF: return {Component::Float, 4};
    case Raster::RHF: return {Component::Half, 1};
    case Raster::RGHF: return {Component::Half, 2};
    case Raster::RGBHF: return {Component::Half, 3};
    case Raster::RGBAHF: return {Component::Half, 4};
    }
    // An unlisted type keeps the default U8 with zero channels: ChannelHistograms then passes its
    // type test but builds an empty vector, and FirstPictureLevels returns on the zero.
    return {};
}

// Component i of a row of float or half components (little-endian, as stored).
float FloatAt(const uint8_t* row, size_t i, bool half)
{
    if (half)
    {
        uint16_t bits;
        std::memcpy(&bits, row + 2 * i, 2);
        return glm::unpackHalf1x16(bits);
    }
    float value;
    std::memcpy(&value, row + 4 * i, 4);
    return value;
}

// Calls visit(channel, component index in the row, row) for every component of every voxel.
template<class Visit> void ForEachComponent(const Raster& raster, int channels, Visit&& visit)
{
    const glm::ivec3 size = raster.GetSize();
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
        {
            // Fetched per row because rows may end in padding; the index given to visit restarts
            // at 0 on each. With 3 channels, x = 2 and c = 1 give index 7.
            const uint8_t* row = raster.GetScanLinePtr(y, z);
            for (int x = 0; x < size.x; ++x)
                for (int c = 0; c < channels; ++c)
                    visit(c, size_t(x) * size_t(channels) + size_t(c), row);
        }
}

// The exact histograms of an 8- or 16-bit raster's channels (little-endian samples), one bin per value, into
// `bins` (already sized and zeroed). The counts are kept as integers in four interleaved sets, so that a run of
// equal values (a background) does not wait on one counter: a 256^3 root block in about a quarter of the time the
// general visit takes, with the same counts.
void CountIntegerValues(const Raster& raster, int channels, bool wide, std::vector<std::vector<double>>& bins)
{
    const size_t count = wide ? 65536 : 256;
    const size_t sets = 4;
    // Ordered by channel, then set, then value: with 16-bit data, channel 1, set 2, value 5 is
    // counter (1 x 4 + 2) x 65536 + 5 = 393221.
    std::vector<uint32_t> counts(size_t(channels) * sets * count, 0);
    const glm::ivec3 size = raster.GetSize();
    const size_t components = size_t(size.x) * size_t(channels);
    // The 32-bit counters are added into `bins` before they could wrap (a block of 2^32 components or more).
    const auto fold = [&]
    {
        for (size_t c = 0; c < size_t(channels); ++c)
            for (size_t set = 0; set < sets; ++set)
                for (size_t b = 0; b < count; ++b)
                {
                    uint32_t& n = counts[(c * sets + set) * count + b];
                    bins[c][b] += double(n);
                    n = 0;
                }
    };
    uint64_t sinceFold = 0;
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
        {
            // Tested before the row is counted, so that even if all components since the last fold
            // hit one counter, it would not wrap.
            if (sinceFold + components >= (uint64_t(1) << 32))
            {
                fold();
                sinceFold = 0;
            }
            sinceFold += components;
            const uint8_t* row = raster.GetScanLinePtr(y, z);
            for (size_t x = 0, i = 0; x < size_t(size.x); ++x)
                for (size_t c = 0; c < size_t(channels); ++c, ++i)
                {
                    const size_t value = wide ? size_t(row[2 * i]) | size_t(row[2 * i + 1]) << 8 : row[i];
                    // The low two bits of x choose the set, so voxels 0, 1, 2, 3, 4 go to sets 0,
                    // 1, 2, 3, 0. The mask works only while sets is a power of two.
                    ++counts[(c * sets + (x & (sets - 1))) * count + value];
                }
        }
    fold();
}

// The smallest bin at which the running count from bin `from` upwards reaches `share` of `total`.
int Quantile(const std::vector<double>& bins, int from, double total, double share)
{
    // total must be the sum of the bins from `from` upwards. With bins 0, 0, 3, 7, total 10 and
    // share 0.5 the running count goes 0, 0, 3, 10 and bin 3 is returned.
    double cumulative = 0.0;
    for (int b = from; b < int(bins.size()); ++b)
    {
        cumulative += bins[size_t(b)];
        if (cumulative >= share * total && cumulative > 0.0)
            return b;
    }
    return int(bins.size()) - 1;
}
// The median distance of the voxels from bin `centre` (the median absolute deviation), in bins.
int MedianDeviation(const std::vector<double>& bins, int centre, double total)
{
    const int count = int(bins.size());
    // Grows a range around centre by one bin on each side per step; each pass first tests the
    // range of radius r - 1. Bins 1, 2, 4, 2, 1 with centre 2 and total 10: 4 is below 5, radius 1
    // makes it 8, so the result is 1.
    double cumulative = bins[size_t(std::clamp(centre, 0, count - 1))];
    for (int r = 1; r < count; ++r)
    {
        if (cumulative >= 0.5 * total)
            return r - 1;
        if (centre - r >= 0)
            cumulative += bins[size_t(centre - r)];
        if (centre + r < count)
            cumulative += bins[size_t(centre + r)];
    }
    return count - 1;
}
} // namespace

float BinToParameter(float bin)
{
    const double f = std::clamp(double(bin), 0.0, 255.0) / 255.0;
    // The k_lowEnd term keeps the argument above 0, so bin 0 gives about -4 and not minus
    // infinity. Bin 51: f = 0.2, 0.8 x 0.01831564 + 0.2 = 0.2147, whose logarithm is about -1.539.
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
    // Counts of 50, 40 and 10 in bins 10, 20 and 200 with saturated (0.01, 0.01): bin 10 is the
    // first to exceed 0.01, so low = 9; from the top it is bin 200, so high = 200.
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
    // Stops above low, so high is at least low + 1 and the window never has zero width.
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
    // Remains 1 when one bin holds everything, since each split then leaves a class empty and is
    // skipped.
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
        // Between-class variance times total squared, a factor that is the same for each t and so
        // does not move the maximum. 4 voxels in bin 10 and 6 in bin 20 give 4 x 6 x 100 = 2400
        // for t = 11 to 20; the strict comparison keeps the first, 11.
        const double variance = below * above * (meanBelow - meanAbove) * (meanBelow - meanAbove);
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
    // Equal ends mark an empty channel and cannot come from a real window, whose low bin is below
    // its high bin.
    if (!window)
        return glm::vec2(k_noData);
    return glm::vec2(BinToParameter(float(window->x)), BinToParameter(float(window->y)));
}

std::vector<Histogram> ChannelHistograms(const Raster& raster)
{
    const Layout layout = LayoutOf(raster.GetDataType());
    if ((layout.component != Component::U8 && layout.component != Component::U16) || !raster.Valid())
        return {};
    const bool wide = layout.component == Component::U16;
    // The bin of every value of the type, once.
    std::vector<uint8_t> binOf(wide ? 65536 : 256);
    // 16-bit values share bins: 128 / 65535 x 255 + 0.5 = 0.998 falls in bin 0 and 129 in bin 1,
    // so values up to 128 count as background in the window functions. 8-bit values keep their own
    // number.
    const float top = wide ? 65535.0f : 255.0f;
    for (size_t v = 0; v < binOf.size(); ++v)
        binOf[v] = uint8_t(HistogramBin(float(v) / top));
    std::vector<Histogram> histograms(size_t(layout.channels), Histogram{});
    ForEachComponent(raster, layout.channels, [&](int c, size_t i, const uint8_t* row) {
        // 16-bit values are little-endian.
        const size_t value = wide ? size_t(row[2 * i]) | size_t(row[2 * i + 1]) << 8 : row[i];
        histograms[size_t(c)][binOf[value]] += 1.0;
    });
    return histograms;
}

bool IsFloatRaster(const Raster& raster)
{
    const Component component = LayoutOf(raster.GetDataType()).component;
    return component == Component::Float || component == Component::Half;
}

std::optional<ValueMap> FloatValueMap(const Raster& raster)
{
    const Layout layout = LayoutOf(raster.GetDataType());
    if (!IsFloatRaster(raster) || !raster.Valid())
        return std::nullopt;
    const bool half = layout.component == Component::Half;
    // Inverted infinities: if no finite value is met, low stays above high and the test after the
    // loop returns empty.
    double low = HUGE_VAL, high = -HUGE_VAL;
    ForEachComponent(raster, layout.channels, [&](int, size_t i, const uint8_t* row) {
        const float v = FloatAt(row, i, half);
        if (std::isfinite(v))
        {
            low = std::min(low, double(v));
            high = std::max(high, double(v));
        }
    });
    if (!(low <= high))
        return std::nullopt;
    // One value: 0 .. v for a positive one (it shows at the window's top), else that value alone at 0.
    if (high == low)
        low = high > 0.0 ? 0.0 : high - 1.0;
    // Values from -1000 to 500 give offset -1000 and scale 1/1500, so 0 maps to 0.667.
    return ValueMap{float(low), float(1.0 / (high - low))};
}

Raster MapFloatValues(const Raster& raster, const ValueMap& map)
{
    const Layout layout = LayoutOf(raster.GetDataType());
    if (!IsFloatRaster(raster) || !raster.Valid())
        return raster;
    const bool half = layout.component == Component::Half;
    Raster mapped = Raster::ConstructEmpty(raster.GetDataType(), raster.GetSize());
    const glm::ivec3 size = raster.GetSize();
    const size_t components = size_t(size.x) * size_t(layout.channels);
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
        {
            const uint8_t* from = raster.GetScanLinePtr(y, z);
            uint8_t* to = mapped.GetScanLinePtr(y, z);
            for (size_t i = 0; i < components; ++i)
            {
                const float v = FloatAt(from, i, half);
                // Not clamped: under a map made from another raster, 600 with offset 0 and scale
                // 0.002 gives 1.2.
                const float m = std::isfinite(v) ? (v - map.offset) * map.scale : 0.0f;
                if (half)
                {
                    const uint16_t bits = glm::packHalf1x16(m);
                    std::memcpy(to + 2 * i, &bits, 2);
                }
                else
                    std::memcpy(to + 4 * i, &m, 4);
            }
        }
    return mapped;
}

std::vector<std::optional<FirstPictureChannel>> FirstPictureLevels(const Raster& raster, const ValueMap& map)
{
    const Layout layout = LayoutOf(raster.GetDataType());
    if (layout.channels == 0 || !raster.Valid())
        return {};
    const bool half = layout.component == Component::Half;
    const bool floating = IsFloatRaster(raster);
    const int count = layout.component == Component::U8 ? 256 : 65536;
    std::vector<std::vector<double>> bins(size_t(layout.channels), std::vector<double>(size_t(count), 0.0));
    if (layout.component == Component::U8 || layout.component == Component::U16)
        CountIntegerValues(raster, layout.channels, layout.component == Component::U16, bins);
    else
        ForEachComponent(raster, layout.channels, [&](int c, size_t i, const uint8_t* row) {
            size_t bin = 0;
            if (layout.component == Component::U32)
            {
                uint32_t v;
                std::memcpy(&v, row + 4 * i, 4);
                // Equals v / 65537 rounded, so values up to 32768 share bin 0 with zero and
                // 4294967295 lands in bin 65535.
                bin = size_t((double(v) / 4294967295.0) * 65535.0 + 0.5);
            }
            else
            {
                const float v = FloatAt(row, i, half);
                // A value that is not finite is missing from total too, so the quantiles are
                // shares of the finite values.
                if (!std::isfinite(v))
                    return;
                const double f = std::clamp((double(v) - map.offset) * map.scale, 0.0, 1.0);
                bin = size_t(f * 65535.0 + 0.5);
            }
            bins[size_t(c)][bin] += 1.0;
        });

    std::vector<std::optional<FirstPictureChannel>> windows(size_t(layout.channels));
    const double top = double(count - 1);
    for (size_t c = 0; c < bins.size(); ++c)
    {
        std::vector<double>& h = bins[c];
        double total = 0.0;
        for (double n : h)
            total += n;
        if (!(total > 0.0))
            continue;
        const int low = Quantile(h, 0, total, k_firstLowShare);
        double above = 0.0;
        for (int b = low + 1; b < count; ++b)
            above += h[size_t(b)];
        // A saturated detector's voxels sit at the type's top: they would pull the window up to them.
        if (!floating && above > h[size_t(count - 1)] && low < count - 1)
        {
            // Taken out of the bins as well as the sum, so that neither the high end nor the
            // structures see them; total still includes them. Floats are exempt because their last
            // bin holds the mapped maximum, an ordinary value.
            above -= h[size_t(count - 1)];
            h[size_t(count - 1)] = 0.0;
        }
        if (!(above > 0.0))
        {
            // Nothing above the low end: one value (or one value and a few zeros); 0 .. that value, which is
            // the structure.
            if (low > 0)
                windows[c] = FirstPictureChannel{glm::vec2(0.0f, float(low / top)), 1.0f, 1.0f};
            continue;
        }
        // Searching from low + 1 makes high greater than low. With 1000 voxels above low, high is
        // the bin where their running count reaches 995.
        const int high = Quantile(h, low + 1, above, 1.0 - k_firstHighShare);
        FirstPictureChannel channel;
        channel.window = glm::vec2(float(low / top), float(high / top));
        // The structures stand out of the background: above its median by more than three of its spreads (a
        // noisy background is no structure). Without any, the typical structure is the window's top.
        const int background = Quantile(h, 0, total, 0.5);
        const int spread = MedianDeviation(h, background, total);
        // 1.4826 turns a median absolute deviation into the standard deviation of normally
        // distributed noise. Background 10 and spread 2 give ceil(8.896) = 9, so floor = 19 and
        // structures begin at bin 20. When more than half the voxels are 0, spread is 0 and each
        // bin above low counts.
        const int floor = std::max(low, background + int(std::ceil(3.0 * 1.4826 * spread)));
        double structure = 0.0;
        for (int b = floor + 1; b < count; ++b)
            structure += h[size_t(b)];
        // With no structure, or a floor at or past the window's top, the level and share keep
        // their defaults of 1.
        if (structure > 0.0 && floor < high)
        {
            const int median = Quantile(h, floor + 1, structure, 0.5);
            // low 0, high 200 and median 50 give 0.25. The clamp is for a median past high,
            // possible because high leaves out the brightest voxels.
            channel.typicalLevel = std::clamp(float(median - low) / float(std::max(1, high - low)), 0.0f, 1.0f);
            channel.structureShare = float(structure / total);
        }
        windows[c] = channel;
    }
    return windows;
}

std::vector<std::optional<glm::vec2>> FirstPictureWindows(const Raster& raster, const ValueMap& map)
{
    std::vector<std::optional<glm::vec2>> windows;
    // An empty channel is kept as an empty entry, so the index remains the channel number.
    for (const std::optional<FirstPictureChannel>& channel : FirstPictureLevels(raster, map))
        windows.push_back(channel ? std::optional<glm::vec2>(channel->window) : std::nullopt);
    return windows;
}

} // namespace AutoWindow
