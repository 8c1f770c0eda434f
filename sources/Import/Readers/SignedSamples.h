#pragma once

// Signed samples are delivered as unsigned ones with half the type's range added (for two's complement, the
// top bit flipped): the order of the values is kept, so the coarser levels average and the windows cut the
// data as it is, and no value wraps. What a reader added is reported as the DICOM reader reports its own
// shift, through GetDCMBiasAndScale: (intercept 0, slope 1, bits, shift), the value in the data's own terms
// being the delivered one plus the shift (-2^(bits - 1)).

#include <cstdint>

#include <glm/glm.hpp>

namespace SignedSamples
{
inline glm::tvec4<float> ShiftRecord(int bits)
{
    return glm::tvec4<float>(0.0f, 1.0f, float(bits), -float(uint64_t(1) << (bits - 1)));
}

// Adds half the range to `bytes / sampleBytes` little-endian two's-complement samples.
inline void FlipTopBits(uint8_t* samples, uint64_t bytes, uint64_t sampleBytes)
{
    for (uint64_t i = sampleBytes - 1; i < bytes; i += sampleBytes)
        samples[i] ^= 0x80u;
}
}  // namespace SignedSamples
