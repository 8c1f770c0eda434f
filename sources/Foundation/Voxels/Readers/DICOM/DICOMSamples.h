#pragma once

// How stored DICOM samples become delivered ones; shared by the uncompressed, DCMTK and JPEG 2000 paths so
// that one stored value comes out the same whatever the file's transfer syntax.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "Foundation/Voxels/Readers/DICOM/DICOMFileInfo.h"

namespace DICOMSamples
{
// Bits Stored 12 is stretched onto the 16-bit range: 4095 -> 65534.
constexpr float k_twelveBitFactor = 16.003662109375f;

struct Format
{
    // Delivered bytes per sample: 1 or 2.
    uint32_t bytes = 1;
    int32_t stored = 8;
    bool isSigned = false;
};

inline uint32_t StoredMask(const Format& format)
{
    return format.stored >= 32 ? 0xFFFFFFFFu : (1u << format.stored) - 1u;
}

// The shift subtracted from sign-extended samples: -2^(stored - 1), 0 for unsigned data.
inline int32_t SignedShift(const Format& format)
{
    return format.isSigned && format.stored > 0 ? -int32_t(1u << (format.stored - 1)) : 0;
}

// The delivered value of the raw stored bits of one sample. Masking to Bits Stored and then flipping the
// top stored bit is the same as sign-extending and subtracting SignedShift.
inline uint32_t Deliver(uint32_t raw, const Format& format)
{
    uint32_t value = raw & StoredMask(format);
    if (format.isSigned && format.stored > 0)
        value ^= 1u << (format.stored - 1);
    if (format.stored == 12)
        value = uint32_t(float(value) * k_twelveBitFactor);
    return value;
}

// Window centre and width of the record from rescaled units into delivered units, in place.
inline void ConvertWindow(DICOMFileInfo& info, const Format& format)
{
    const float scale = info.m_fScale != 0.0f && std::isfinite(info.m_fScale) ? info.m_fScale : 1.0f;
    info.m_fWindowCenter = (info.m_fWindowCenter - info.m_fBias) / scale;
    info.m_fWindowWidth = info.m_fWindowWidth / scale;
    info.m_fWindowCenter -= float(SignedShift(format));
    if (format.stored == 12)
    {
        info.m_fWindowCenter *= k_twelveBitFactor;
        info.m_fWindowWidth *= k_twelveBitFactor;
    }
}

inline uint16_t TruncateWindow(float value)
{
    if (!(value > 0.0f))
        return 0;
    return value >= 65535.0f ? uint16_t(65535) : uint16_t(value);
}
}
