/*
 * Cuts a box of voxels out of one Zarr chunk, whatever order its axes are stored in, and returns
 * it as a raster of one to four channels. AxesInfo gives each axis its position in the stored
 * order, which ReadTransposeOrder can permute, and ComputeStrides turns positions and extents into
 * byte steps. GetRaster checks the request, computes the strides once, has GetChannel copy each
 * channel and combines the results.
 */
#include "Foundation/Voxels/Readers/Zarr/ZarrRaster.h"

#include <cstring>
#include <stdexcept>

#include <json/json.h>

#include "Foundation/Voxels/Readers/ReaderLog.h"

namespace Zarr
{
// Lets loops address the named members by axis number. The reference makes them writable, and a
// number outside the five axes throws.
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
    // The cast is only there to share the switch; the value is returned as a copy, so nothing is
    // modified.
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

// Walks from the last stored position, which varies fastest, to the first. For order z, y, x with
// extents 4, 8, 16 and 2-byte elements the strides are x 2, y 32 and z 256. An axis whose position
// is not within the count keeps stride 0, so its index adds nothing to an offset.
void ComputeStrides(const AxesInfo& axes, const Dimensions& extents, uint64_t elementBytes, uint64_t strides[5])
{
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

// Everything is checked before axes is touched, so a refused order leaves it as it was.
bool ReadTransposeOrder(const Json::Value& configuration, AxesInfo& axes)
{
    if (!configuration.isObject())
        return false;
    const Json::Value& order = configuration["order"];
    // The limit of 5 also keeps the writes to entries below within its bounds.
    if (!order.isArray() || order.size() > 5 || int(order.size()) != axes.count)
        return false;
    int entries[5] = {};
    bool seen[5] = {};
    for (Json::ArrayIndex j = 0; j < order.size(); ++j)
    {
        if (!order[j].isInt())
            return false;
        const int value = order[j].asInt();
        // As many entries as axes, all in range and none repeated, means that each dimension
        // occurs exactly once.
        if (value < 0 || value >= axes.count || seen[value])
            return false;
        seen[value] = true;
        entries[j] = value;
    }
    // Stored position j holds the array's dimension order[j] (numpy's transpose); every comparison uses the
    // positions as they were on entry.
    const AxesInfo before = axes;
    // With z, y, x at 0, 1, 2 and order [2, 0, 1], x moves to position 0, z to 1 and y to 2.
    for (int j = 0; j < axes.count; ++j)
        for (int a = 0; a < 5; ++a)
            if (before[a] == entries[j])
            {
                axes[a] = j;
                break;
            }
    return true;
}

// Returns 0 for a type not listed, which GetRaster takes as a sign to refuse the request.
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
    return 0;
}
}

ZarrRaster::ZarrRaster(QV::FileHandle chunk, ProjectIO::DataType dataType, Zarr::Dimensions chunkShape,
                       Zarr::AxesInfo axes)
    : m_chunk(std::move(chunk)), m_chunkShape(chunkShape), m_dataType(dataType), m_axes(axes)
{
}

// Relies on GetRaster having checked the box, channel and frame; only the end of the chunk's data
// is tested here.
Raster ZarrRaster::GetChannel(glm::ivec3 start, glm::ivec3 extent, int channel, int frame,
                              const uint64_t strides[5]) const
{
    const Raster::DataType type = ProjectIO::DataTypeAndChannelToRasterType(m_dataType, ProjectIO::SingleChannel);
    Raster raster = Raster::ConstructEmpty(type, extent);
    const uint64_t sample = Zarr::BytesPerSample(m_dataType);
    const uint64_t base = uint64_t(channel) * strides[Zarr::k_axisC] + uint64_t(frame) * strides[Zarr::k_axisT];
    const char* memory = m_chunk.GetPointerConst();
    const uint64_t chunkBytes = m_chunk.GetSize();
    // When x is stored last, the samples of a row lie side by side and can be copied in one go;
    // otherwise each sample is fetched by its own offset.
    const bool xLast = m_axes.x == m_axes.count - 1;
    for (int z = start.z; z < start.z + extent.z; ++z)
        for (int y = start.y; y < start.y + extent.y; ++y)
        {
            const uint64_t row = base + uint64_t(z) * strides[Zarr::k_axisZ] + uint64_t(y) * strides[Zarr::k_axisY];
            uint8_t* destination = raster.GetScanLinePtr(y - start.y, z - start.z);
            if (xLast)
            {
                // For 2-byte samples and a y stride of 32, a box starting at x 3 reads row y 2
                // from byte 64 + 6 = 70; five samples take 10 bytes.
                const uint64_t from = row + uint64_t(start.x) * sample;
                const uint64_t bytes = uint64_t(extent.x) * sample;
                // A chunk may hold fewer bytes than its shape asks for. Rows that would run past
                // the end are skipped and stay as ConstructEmpty made them.
                if (from + bytes > chunkBytes)
                    continue;
                // A null pointer means that the chunk is not available in memory, so the bytes are
                // read through the handle instead.
                if (memory != nullptr)
                {
                    std::memcpy(destination, memory + from, bytes);
                }
                else
                {
                    m_chunk.Seek(from);
                    m_chunk.Read(reinterpret_cast<char*>(destination), bytes);
                }
                continue;
            }
            for (int x = start.x; x < start.x + extent.x; ++x)
            {
                const uint64_t from = row + uint64_t(x) * strides[Zarr::k_axisX];
                if (from + sample > chunkBytes)
                    continue;
                char* to = reinterpret_cast<char*>(destination + uint64_t(x - start.x) * sample);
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
    return raster;
}

// An invalid request yields a default Raster instead of an exception. The box must have a positive
// extent and lie wholly inside the chunk, and start counts from the chunk's own corner, not the
// volume's.
Raster ZarrRaster::GetRaster(glm::ivec3 start, glm::ivec3 extent, const std::vector<int>& channels, int frame) const
{
    if (channels.empty() || channels.size() > 4)
    {
        READER_LOG(2, "Included Channels should always be >0 and <4");
        return Raster();
    }
    const glm::ivec3 shape(m_chunkShape.x, m_chunkShape.y, m_chunkShape.z);
    if (Zarr::BytesPerSample(m_dataType) == 0 || glm::any(glm::lessThan(start, glm::ivec3(0))) ||
        glm::any(glm::lessThanEqual(extent, glm::ivec3(0))) || glm::any(glm::greaterThan(start + extent, shape)) ||
        frame < 0 || frame >= m_chunkShape.t)
        return Raster();
    // All channels are checked before the first is read, so a bad one costs no copying.
    for (const int channel : channels)
        if (channel < 0 || channel >= m_chunkShape.c)
            return Raster();

    uint64_t strides[5];
    Zarr::ComputeStrides(m_axes, m_chunkShape, Zarr::BytesPerSample(m_dataType), strides);
    std::vector<Raster> rasters;
    for (const int channel : channels)
        rasters.push_back(GetChannel(start, extent, channel, frame, strides));
    // The channels are combined in the order they were asked for. The size check at the top leaves
    // four as the only case for the default branch.
    switch (rasters.size())
    {
    case 1: return rasters[0];
    case 2: return Raster::Combine(rasters[0], rasters[1]);
    case 3: return Raster::Combine(rasters[0], rasters[1], rasters[2]);
    default: return Raster::Combine(rasters[0], rasters[1], rasters[2], rasters[3]);
    }
}
