#pragma once

// The centre and radius of the bright structure in a square patch of the volume, as assisted tracing reads
// them from the slice rendered in front of the hand: one 8-bit channel of 512 x 512 pixels, row 0 at the
// pointer tip, column 0 at the patch's left edge.
//
// Centre: the mean pixel position weighted by value^4, so that the brightest fibre wins over a dim background
// (truncated to whole pixels). Radius: every pixel falls into the ring of its whole distance from the centre;
// a ring counts when it holds at least two pixels per unit of its distance (so rings cut off by the image
// border mostly drop out), and its level is the median of its values above 0 (0 and 255 never a level, levels
// 2 to 254). With a_k = level^4 the radius is sqrt(2 * sum k^3 a_k / sum k a_k), which is R for a uniform disc
// of radius R (the second moment of a disc is R^2 / 2).
//
// Results: an all-black patch gives its centre and 5 pixels; a patch in which no ring has a level (a sparse
// scatter of bright pixels) gives a NaN radius, which callers read as "no structure here".
//
// The buffers are kept between calls so the per-frame detection allocates nothing; one detector per caller
// thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "TsApi.h"

struct PatchDetection
{
    int centreX = 0;
    int centreY = 0;
    float radiusPixels = 0.0f;
};

class TS_API SWCPatchDetector
{
public:
    static constexpr int k_side = 512;
    static constexpr float k_blackRadius = 5.0f;

    SWCPatchDetector();

    // `pixels` holds k_side rows of k_side bytes, each row starting `rowStride` bytes after the one before.
    PatchDetection Detect(const uint8_t* pixels, size_t rowStride);

private:
    // Per ring: the histogram of its values (rings are whole distances 0 .. k_side - 1).
    std::vector<uint32_t> m_ringHistograms;
    std::array<uint32_t, k_side> m_ringCounts{};
    std::array<double, 256> m_fourthPowers{};
};
