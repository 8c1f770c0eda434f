/*
 * Undoes brightness, contrast and window to express histogram bins as data values: the bin methods
 * turn an index into a shown value, and ToData maps it back.
 */
#include "VolumeRender/Octree/ShownValueMap.h"

#include <algorithm>
#include <cmath>

double ShownValueMap::ToData(int channel, double shown) const
{
    const int c = std::clamp(channel, 0, 3);
    const double intensity = double(m_levels.intensity[c]);
    const double contrast = double(m_levels.contrast[c]);
    // Shown 0.5 at intensity 2 gives 0.25; contrast 0.5 then squares it to 0.0625. An intensity of
    // 0 cannot be inverted and gives the window's low end.
    double w = intensity > 0.0 ? std::clamp(shown, 0.0, 1.0) / intensity : 0.0;
    w = std::clamp(w, 0.0, 1.0);
    if (contrast > 0.0 && contrast != 1.0)
        w = std::pow(w, 1.0 / contrast);
    const double low = double(m_levels.windowLow[c]);
    const double high = double(m_levels.windowHigh[c]);
    return m_values.ToData((low + w * (high - low)) * m_fullScale);
}

double ShownValueMap::BinLow(int channel, int bin, int bins) const
{
    // With 5 bins the step is 0.25; bin 0 starts at -0.125, which ToData holds to 0.
    const double step = bins > 1 ? 1.0 / double(bins - 1) : 1.0;
    const double a = ToData(channel, (double(bin) - 0.5) * step);
    const double b = ToData(channel, (double(bin) + 0.5) * step);
    return std::min(a, b);
}

double ShownValueMap::BinHigh(int channel, int bin, int bins) const
{
    const double step = bins > 1 ? 1.0 / double(bins - 1) : 1.0;
    const double a = ToData(channel, (double(bin) - 0.5) * step);
    const double b = ToData(channel, (double(bin) + 0.5) * step);
    return std::max(a, b);
}

double ShownValueMap::BinCentre(int channel, int bin, int bins) const
{
    const double step = bins > 1 ? 1.0 / double(bins - 1) : 1.0;
    return ToData(channel, double(bin) * step);
}
