#pragma once

// The one scale on which voxel values are shown and measured: the data's own terms. Readers store signed
// samples shifted into the unsigned range, and the DICOM reader keeps its samples before the rescale slope and
// intercept; what they did is recorded in the project as "DCMBiasAndScale" = (intercept b, slope s, bits,
// shift w), and
//     data = s * (stored / stretch + w) + b
// where stretch is 65535 / 4095 (as the DICOM reader widens it) for 12-bit samples and 1 otherwise, and a
// slope of 0 (or one that is not a number) counts as 1. A project without a record (all four 0) shows its
// stored values. Stored files never change; only what is shown and measured goes through this scale.

#include <glm/glm.hpp>

#include "TsApi.h"

namespace ProjectIO
{

class TS_API ValueScale
{
public:
    // data = stored * factor + offset.
    ValueScale() = default;
    ValueScale(double factor, double offset) : m_factor(factor), m_offset(offset) {}
    static ValueScale FromBiasAndScale(const glm::vec4& record);

    double ToData(double stored) const { return stored * m_factor + m_offset; }
    double ToStored(double data) const { return (data - m_offset) / m_factor; }
    // A width of stored values (a window's) in data terms; never negative.
    double WidthToData(double storedWidth) const { return storedWidth * (m_factor < 0.0 ? -m_factor : m_factor); }
    double GetFactor() const { return m_factor; }
    double GetOffset() const { return m_offset; }
    bool IsIdentity() const { return m_factor == 1.0 && m_offset == 0.0; }

private:
    double m_factor = 1.0;
    double m_offset = 0.0;
};

} // namespace ProjectIO
