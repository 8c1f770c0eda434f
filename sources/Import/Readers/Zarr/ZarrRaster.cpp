/*
 * Turns the axis order of a Zarr array into byte strides and uses them to cut a box out of one
 * decoded chunk. CopyInto is the core: it checks the box, walks its rows by the strides and then
 * repairs byte order and sign in the target. GetRaster runs it once per channel and combines the
 * results. A transpose codec is handled by rewriting the axis positions, so the copy itself needs
 * no knowledge of it.
 */
#include "Import/Readers/Zarr/ZarrRaster.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <json/json.h>

#include "Import/Readers/ReaderLog.h"

namespace Zarr
{
int& AxesInfo::operator[](int axis)
{
    switch (axis)
    {
    case k_axisT: return t;
    case k_axisC: return c;
    case k_axisZ: return z;
    case k_axisY: return y;
    case k_axisX: return x;
    default: throw std::out_of_range("Index > 4 given to Zarr::AxesInfo");
    }
}

int AxesInfo::operator[](int axis) const
{
    // The cast is harmless because the other overload changes nothing and the reference is copied
    // to an int here; a bad index throws from the same switch.
    return const_cast<AxesInfo&>(*this)[axis];
}

int& Dimensions::operator[](int axis)
{
    switch (axis)
    {
    case k_axisT: return t;
    case k_axisC: return c;
    case k_axisZ: return z;
    case k_axisY: return y;
    case k_axisX: return x;
    default: throw std::out_of_range("Index > 4 given to Zarr::Dimensions");
    }
}

int Dimensions::operator[](int axis) const
{
    return const_cast<Dimensions&>(*this)[axis];
}

// Walks the positions from last to first, multiplying up the extents passed. With order t, c, z,
// y, x, extents 1, 2, 4, 8, 16 and 2-byte samples, the strides are x 2, y 32, z 256, c 1024, t
// 2048.
void ComputeStrides(const AxesInfo& axes, const Dimensions& extents, uint64_t elementBytes, uint64_t strides[5])
{
    // An absent axis matches no position and keeps stride 0, so its index adds nothing to an
    // offset.
    for (int a = 0; a < 5; ++a)
        strides[a] = 0;
    uint64_t s = elementBytes;
    for (int p = axes.count - 1; p >= 0; --p)
        for (int a = 0; a < 5; ++a)
            if (axes[a] == p)
            {
                strides[a] = s;
                s *= uint64_t(extents[a]);
                break;
            }
}

// Checks the whole order before it touches the axes. For z, y, x at positions 0, 1, 2 and order
// [2, 0, 1], x moves to 0, z to 1 and y to 2.
bool ReadTransposeOrder(const Json::Value& configuration, AxesInfo& axes)
{
    if (!configuration.isObject())
        return false;
    const Json::Value& order = configuration["order"];
    // The limit of 5 also bounds the two fixed arrays below.
    if (!order.isArray() || order.size() > 5 || int(order.size()) != axes.count)
        return false;
    int entries[5] = {};
    bool seen[5] = {};
    for (Json::ArrayIndex j = 0; j < order.size(); ++j)
    {
        if (!order[j].isInt())
            return false;
        const int value = order[j].asInt();
        // As many distinct values as there are axes, each within range, can only be a permutation.
        if (value < 0 || value >= axes.count || seen[value])
            return false;
        seen[value] = true;
        entries[j] = value;
    }
    // Stored position j holds the array's dimension order[j] (numpy's transpose); every comparison uses the
    // positions as they were on entry.
    const AxesInfo before = axes;
    for (int j = 0; j < axes.count; ++j)
        for (int a = 0; a < 5; ++a)
            if (before[a] == entries[j])
            {
                axes[a] = j;
                break;
            }
    return true;
}

uint64_t BytesPerSample(ProjectIO::DataType type)
{
    switch (type)
    {
    case ProjectIO::UINT8: return 1;
    case ProjectIO::UINT16:
    case ProjectIO::HALF_FLOAT: return 2;
    case ProjectIO::UINT32:
    case ProjectIO::FLOAT: return 4;
    }
    // Reached by a type without a case above; Inside takes the 0 as a refusal.
    return 0;
}
}

ZarrRaster::ZarrRaster(QV::FileHandle chunk, ProjectIO::DataType dataType, Zarr::Dimensions chunkShape,
                       Zarr::AxesInfo axes)
    : m_chunk(std::move(chunk)), m_chunkShape(chunkShape), m_dataType(dataType), m_axes(axes)
{
}

namespace
{
// Reverses the bytes of each sample and adds the sign offset (the top bit of the sample flips).
void FixSamples(uint8_t* samples, uint64_t count, uint64_t sampleBytes, bool swapBytes, bool shiftSigned)
{
    // The swap must come first, since the sign bit is in the last byte only once the sample is
    // little-endian. A big-endian 16-bit -2 is FF FE; reversed it is FE FF, and the flip gives FE
    // 7F, which is 32766, or -2 + 32768.
    for (uint64_t i = 0; i < count; ++i)
    {
        uint8_t* p = samples + i * sampleBytes;
        if (swapBytes)
            std::reverse(p, p + sampleBytes);
        if (shiftSigned)
            p[sampleBytes - 1] ^= 0x80;
    }
}
}

bool ZarrRaster::Inside(glm::ivec3 start, glm::ivec3 extent, int channel, int frame) const
{
    // CopyInto converts these indices to unsigned offsets, so negative ones have to be stopped
    // here.
    const glm::ivec3 shape(m_chunkShape.x, m_chunkShape.y, m_chunkShape.z);
    return Zarr::BytesPerSample(m_dataType) != 0 && glm::all(glm::greaterThanEqual(start, glm::ivec3(0))) &&
           glm::all(glm::greaterThan(extent, glm::ivec3(0))) && glm::all(glm::lessThanEqual(start + extent, shape)) &&
           frame >= 0 && frame < m_chunkShape.t && channel >= 0 && channel < m_chunkShape.c;
}

bool ZarrRaster::CopyInto(Raster& target, glm::ivec3 at, glm::ivec3 start, glm::ivec3 extent, int channel, int frame,
                          bool swapBytes, bool shiftSigned) const
{
    const uint64_t sample = Zarr::BytesPerSample(m_dataType);
    if (!Inside(start, extent, channel, frame) || !target.Valid() || target.GetBytesPerVoxel() != sample ||
        glm::any(glm::lessThan(at, glm::ivec3(0))) || glm::any(glm::greaterThan(at + extent, target.GetSize())))
        return false;
    uint64_t strides[5];
    Zarr::ComputeStrides(m_axes, m_chunkShape, sample, strides);
    // Channel and frame are fixed for the box, so their share of the offset is computed once.
    const uint64_t base = uint64_t(channel) * strides[Zarr::k_axisC] + uint64_t(frame) * strides[Zarr::k_axisT];
    const char* memory = m_chunk.GetPointerConst();
    const uint64_t chunkBytes = m_chunk.GetSize();
    // With x varying fastest, the samples of a row are adjacent and one copy moves the whole row.
    const bool xLast = m_axes.x == m_axes.count - 1;
    const bool fix = (swapBytes && sample > 1) || shiftSigned;
    // Rows of the target are a fixed pitch apart; one pointer per block row keeps the copy loop tight.
    uint8_t* const targetOrigin = target.GetScanLinePtr(0, 0);
    const uint64_t pitch = target.GetScanLineSizeAligned();
    const uint64_t targetRows = uint64_t(target.GetSize().y);
    for (int z = 0; z < extent.z; ++z)
        for (int y = 0; y < extent.y; ++y)
        {
            const uint64_t row = base + uint64_t(start.z + z) * strides[Zarr::k_axisZ] +
                                 uint64_t(start.y + y) * strides[Zarr::k_axisY];
            // Slices follow each other in the target, so the row number is z times the target's
            // height plus y.
            uint8_t* destination = targetOrigin + pitch * (uint64_t(at.z + z) * targetRows + uint64_t(at.y + y)) +
                                   uint64_t(at.x) * sample;
            if (xLast)
            {
                const uint64_t from = row + uint64_t(start.x) * sample;
                const uint64_t bytes = uint64_t(extent.x) * sample;
                // A row that would run past the chunk's bytes is skipped, and the target keeps
                // what it held there.
                if (from + bytes > chunkBytes)
                    continue;
                if (memory != nullptr)
                {
                    std::memcpy(destination, memory + from, bytes);
                }
                else
                {
                    m_chunk.Seek(from);
                    m_chunk.Read(reinterpret_cast<char*>(destination), bytes);
                }
            }
            else
            {
                // Here neighbours in x lie a stride apart, as in an array stored in Fortran order,
                // so each sample is fetched alone.
                for (int x = 0; x < extent.x; ++x)
                {
                    const uint64_t from = row + uint64_t(start.x + x) * strides[Zarr::k_axisX];
                    if (from + sample > chunkBytes)
                        continue;
                    char* to = reinterpret_cast<char*>(destination + uint64_t(x) * sample);
                    if (memory != nullptr)
                    {
                        std::memcpy(to, memory + from, sample);
                    }
                    else
                    {
                        m_chunk.Seek(from);
                        m_chunk.Read(to, sample);
                    }
                }
            }
            // Works on the target's copy, which leaves the chunk's bytes unchanged for further
            // copies.
            if (fix)
                FixSamples(destination, uint64_t(extent.x), sample, swapBytes, shiftSigned);
        }
    return true;
}

Raster ZarrRaster::GetRaster(glm::ivec3 start, glm::ivec3 extent, const std::vector<int>& channels, int frame) const
{
    if (channels.empty() || channels.size() > 4)
    {
        READER_LOG(2, "Included Channels should always be >0 and <4");
        return Raster();
    }
    // All channels are checked before the first raster is allocated, so CopyInto gets only boxes
    // that lie inside the chunk.
    for (const int channel : channels)
        if (!Inside(start, extent, channel, frame))
            return Raster();

    const Raster::DataType type = ProjectIO::DataTypeAndChannelToRasterType(m_dataType, ProjectIO::SingleChannel);
    std::vector<Raster> rasters;
    for (const int channel : channels)
    {
        rasters.push_back(Raster::ConstructEmpty(type, extent));
        CopyInto(rasters.back(), glm::ivec3(0), start, extent, channel, frame, false, false);
    }
    switch (rasters.size())
    {
    case 1: return rasters[0];
    case 2: return Raster::Combine(rasters[0], rasters[1]);
    case 3: return Raster::Combine(rasters[0], rasters[1], rasters[2]);
    // The size check at the top leaves four as the only other count.
    default: return Raster::Combine(rasters[0], rasters[1], rasters[2], rasters[3]);
    }
}
