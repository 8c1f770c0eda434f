#pragma once

// From the values the analysis passes count (a voxel as the volume shows it: thresholded, windowed, raised to
// the contrast and scaled by the brightness, 0 .. 1) back to the data's own terms, for the statistics that
// are shown: the histogram's bins are of the shown value (bin b holds the shown values within half a bin of
// b / (bins - 1)), so a bin stands for a range of data values, and its edges, not its index, are mapped back.
//
// shown v -> w = (v / brightness) ^ (1 / contrast), held to 0 .. 1 -> texture value x = low + w (high - low)
// -> stored value x * full scale (255 or 65535 for the integer types, 1 for floating point) -> data through
// the project's value scale (ProjectFileIO/ValueScale.h).

#include <glm/glm.hpp>

#include "ProjectFileIO/ValueScale.h"
#include "TsApi.h"

// The levels of the shown value per channel, as the analysis program received them.
struct ShownLevels
{
    glm::vec4 intensity{1.0f};
    glm::vec4 contrast{1.0f};
    glm::vec4 windowLow{0.0f};
    glm::vec4 windowHigh{1.0f};
};

class TS_API ShownValueMap
{
public:
    ShownValueMap() = default;
    ShownValueMap(const ShownLevels& levels, double fullScale, const ProjectIO::ValueScale& values)
        : m_levels(levels), m_fullScale(fullScale), m_values(values)
    {
    }

    // The data value of shown value `shown` (held to 0 .. 1) of `channel` (0 .. 3).
    double ToData(int channel, double shown) const;
    // The data values at the lower and upper edge and at the centre of bin `bin` of `bins` (held to the
    // window), ordered low to high in data terms whatever the sign of the value scale.
    double BinLow(int channel, int bin, int bins) const;
    double BinHigh(int channel, int bin, int bins) const;
    double BinCentre(int channel, int bin, int bins) const;

private:
    ShownLevels m_levels;
    double m_fullScale = 255.0;
    ProjectIO::ValueScale m_values;
};
