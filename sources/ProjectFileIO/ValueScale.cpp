#include "ProjectFileIO/ValueScale.h"

#include <cmath>

namespace ProjectIO
{

namespace
{
// The factor by which the DICOM reader widens 12-bit samples to the 16-bit range (as a float, as it applies it).
constexpr double k_twelveBitStretch = 16.003662109375;
} // namespace

ValueScale ValueScale::FromBiasAndScale(const glm::vec4& record)
{
    const double bias = std::isfinite(record.x) ? double(record.x) : 0.0;
    const double slope = std::isfinite(record.y) && record.y != 0.0f ? double(record.y) : 1.0;
    const double shift = std::isfinite(record.w) ? double(record.w) : 0.0;
    const double stretch = record.z == 12.0f ? k_twelveBitStretch : 1.0;
    return ValueScale(slope / stretch, slope * shift + bias);
}

} // namespace ProjectIO
