#pragma once

// The axis layout of a Zarr array and the copy of one box out of a decoded chunk.
//
// Canonical axis index, used by AxesInfo, Dimensions and every loop over axes: 0 t, 1 c, 2 z, 3 y, 4 x.
// Positions count from 0 at the slowest-varying (first) dimension of the stored bytes; the last varies
// fastest.

#include <cstdint>
#include <vector>

#include <glm/glm.hpp>

#include "Volumes/ProjectDataTypes.h"
#include "Volumes/Raster.h"
#include "Framework/QVFileHandle.h"
#include "TsApi.h"

namespace Json
{
class Value;
}

namespace Zarr
{
constexpr int k_axisT = 0;
constexpr int k_axisC = 1;
constexpr int k_axisZ = 2;
constexpr int k_axisY = 3;
constexpr int k_axisX = 4;

// Where each axis lies in an array's dimension order; -1 for an absent axis.
struct TS_API AxesInfo
{
    int count = 0;
    int x = -1;
    int y = -1;
    int z = -1;
    int c = -1;
    int t = -1;

    // By canonical index; an index above 4 throws std::out_of_range.
    int& operator[](int axis);
    int operator[](int axis) const;
};

// Extent along each axis; an absent axis has extent 1.
struct TS_API Dimensions
{
    int x = 0;
    int y = 0;
    int z = 1;
    int c = 1;
    int t = 1;

    // By canonical index; an index above 4 throws std::out_of_range.
    int& operator[](int axis);
    int operator[](int axis) const;

    uint64_t Product() const { return uint64_t(x) * uint64_t(y) * uint64_t(z) * uint64_t(c) * uint64_t(t); }
};

// Byte (or element, with elementBytes 1) strides of each canonical axis for an array of the given extents
// laid out by the given positions; absent axes have stride 0.
TS_API void ComputeStrides(const AxesInfo& axes, const Dimensions& extents, uint64_t elementBytes, uint64_t strides[5]);

// Rewrites `axes` for a "transpose" codec whose configuration holds "order": the stored array is the
// array's numpy transpose by that order, so the axis that was at position order[j] is stored at position j.
// False (axes unchanged) when "order" is not a permutation of 0 .. count - 1.
TS_API bool ReadTransposeOrder(const Json::Value& configuration, AxesInfo& axes);

// Bytes per sample of a one-channel raster of the type (0 for a type without rasters).
TS_API uint64_t BytesPerSample(ProjectIO::DataType type);
}

class TS_API ZarrRaster
{
public:
    ZarrRaster(QV::FileHandle chunk, ProjectIO::DataType dataType, Zarr::Dimensions chunkShape, Zarr::AxesInfo axes);

    // The box of the chunk at `start` with `extent` (x, y, z), one raster channel per listed chunk channel,
    // at time index `frame` inside the chunk. Empty for an empty or oversized channel list, or a box, channel
    // or frame outside the chunk.
    Raster GetRaster(glm::ivec3 start, glm::ivec3 extent, const std::vector<int>& channels, int frame) const;

    // Copies the box of one channel straight into `target` (one channel of this data type) with its corner
    // at `at`: with `swapBytes` every sample's bytes are reversed, with `shiftSigned` the sign offset is added
    // (as Raster::FixSigned does). False, with nothing copied, when the box, channel or frame lies outside
    // the chunk or the box outside the target.
    bool CopyInto(Raster& target, glm::ivec3 at, glm::ivec3 start, glm::ivec3 extent, int channel, int frame,
                  bool swapBytes, bool shiftSigned) const;

private:
    bool Inside(glm::ivec3 start, glm::ivec3 extent, int channel, int frame) const;

    QV::FileHandle m_chunk;
    Zarr::Dimensions m_chunkShape;
    ProjectIO::DataType m_dataType;
    Zarr::AxesInfo m_axes;
};
