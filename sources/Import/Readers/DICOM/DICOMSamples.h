#pragma once

// How stored DICOM samples become delivered ones; shared by the uncompressed, DCMTK and JPEG 2000 paths so
// that one stored value comes out the same whatever the file's transfer syntax.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "Import/Readers/DICOM/DICOMFileInfo.h"

namespace DICOMSamples
{
// Bits Stored 12 is stretched onto the 16-bit range by exactly 16 (4095 -> 65520), so that the value scale
// maps every delivered sample back to its stored value (a factor of 65535 / 4095 with truncation could not).
constexpr uint32_t k_twelveBitFactor = 16;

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
        value *= k_twelveBitFactor;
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
        info.m_fWindowCenter *= float(k_twelveBitFactor);
        info.m_fWindowWidth *= float(k_twelveBitFactor);
    }
}

// 8-bit YBR_FULL pixels (Y, Cb, Cr interleaved) into RGB in place, as the format defines the conversion:
// R = Y + 1.402 Cr', G = Y - 0.3441 Cb' - 0.7141 Cr', B = Y + 1.772 Cb' (Cb' = Cb - 128, Cr' = Cr - 128),
// rounded and clamped to 0..255.
inline void YbrFullToRgb(uint8_t* pixels, uint64_t count)
{
    constexpr float k_gFromCb = float(-0.114 * 1.772 / 0.587);
    constexpr float k_gFromCr = float(-0.299 * 1.402 / 0.587);
    const auto rounded = [](float v) { return uint8_t(std::clamp(std::floor(v + 0.5f), 0.0f, 255.0f)); };
    for (uint64_t i = 0; i < count; ++i)
    {
        uint8_t* p = pixels + 3 * i;
        const float y = float(p[0]);
        const float cb = float(p[1]) - 128.0f;
        const float cr = float(p[2]) - 128.0f;
        p[0] = rounded(y + 1.402f * cr);
        p[1] = rounded(y + k_gFromCb * cb + k_gFromCr * cr);
        p[2] = rounded(y + 1.772f * cb);
    }
}

// Rows of 8-bit YBR 4:2:2 (Y0 Y1 Cb Cr for each two pixels) as YBR_FULL pixels, each pair sharing its
// chrominance; `pixels` is even.
inline void ExpandYbr422(const uint8_t* in, uint8_t* out, uint64_t pixels)
{
    for (uint64_t i = 0; i + 1 < pixels; i += 2)
    {
        const uint8_t* q = in + 2 * i;
        uint8_t* p = out + 3 * i;
        p[0] = q[0];
        p[1] = q[2];
        p[2] = q[3];
        p[3] = q[1];
        p[4] = q[2];
        p[5] = q[3];
    }
}

inline uint16_t TruncateWindow(float value)
{
    if (!(value > 0.0f))
        return 0;
    return value >= 65535.0f ? uint16_t(65535) : uint16_t(value);
}
}
