/*
 * Works out the sizes, strides and row addresses of voxel buffers, and makes, copies and moves the
 * handles that share them. One table indexed by the numeric raster type supplies component type
 * and channel count, from which bytes per voxel, row size, padded stride and total size follow.
 * The construction functions derive the byte count from type and dimensions, then fetch a buffer
 * from RasterBufferPool or adopt the caller's. Since the type can change later under an unchanged
 * byte count, Valid compares the stored count with a fresh calculation.
 */
#include "Volumes/Raster.h"

#include <cstring>
#include <new>

#include "Volumes/ProjectDataTypes.h"
#include "Volumes/RasterBufferPool.h"
#include "Volumes/RasterInternal.h"

namespace
{
struct LayoutEntry
{
    ProjectIO::DataType dataType;
    ProjectIO::Channels channels;
};

// Indexed by Raster::DataType.
constexpr LayoutEntry k_layouts[] = {
    {ProjectIO::UINT8, ProjectIO::SingleChannel},       {ProjectIO::UINT16, ProjectIO::SingleChannel},
    {ProjectIO::UINT32, ProjectIO::SingleChannel},      {ProjectIO::UINT8, ProjectIO::TwoChannels},
    {ProjectIO::UINT16, ProjectIO::TwoChannels},        {ProjectIO::UINT32, ProjectIO::TwoChannels},
    {ProjectIO::UINT8, ProjectIO::ThreeChannels},       {ProjectIO::UINT16, ProjectIO::ThreeChannels},
    {ProjectIO::UINT32, ProjectIO::ThreeChannels},      {ProjectIO::UINT8, ProjectIO::FourChannels},
    {ProjectIO::UINT16, ProjectIO::FourChannels},       {ProjectIO::UINT32, ProjectIO::FourChannels},
    {ProjectIO::FLOAT, ProjectIO::SingleChannel},       {ProjectIO::FLOAT, ProjectIO::TwoChannels},
    {ProjectIO::FLOAT, ProjectIO::ThreeChannels},       {ProjectIO::FLOAT, ProjectIO::FourChannels},
    {ProjectIO::HALF_FLOAT, ProjectIO::SingleChannel},  {ProjectIO::HALF_FLOAT, ProjectIO::TwoChannels},
    {ProjectIO::HALF_FLOAT, ProjectIO::ThreeChannels},  {ProjectIO::HALF_FLOAT, ProjectIO::FourChannels},
};
// Lookups go by position, so a new enum value needs its entry at exactly that index; the twenty
// entries cover R8 (0) to RGBAHF (19).
constexpr int k_layoutCount = sizeof(k_layouts) / sizeof(k_layouts[0]);

// The enum can hold any 32-bit integer, so a value is tested before it indexes the table; the -1
// of a failed lookup is refused here too.
bool KnownType(Raster::DataType type)
{
    return type >= 0 && type < k_layoutCount;
}

// stride * height * depth with the size components taken as unsigned 32-bit values; throws std::bad_alloc
// when the product does not fit 64 bits (such a buffer could not be allocated anyway).
uint64_t ComputeDataSize(Raster::DataType type, const glm::ivec3& size)
{
    // RGB8 at 5 x 4 x 3 has 15-byte rows padded to 16, and 4 * 3 rows make 192 bytes.
    const uint64_t stride = RasterInternal::AlignedStride(Raster::GetBytesPerVoxel(type), size.x);
    uint64_t rows = 0;
    uint64_t total = 0;
    if (__builtin_mul_overflow(uint64_t(static_cast<uint32_t>(size.y)), uint64_t(static_cast<uint32_t>(size.z)), &rows) ||
        __builtin_mul_overflow(stride, rows, &total))
        throw std::bad_alloc();
    return total;
}

std::shared_ptr<uint8_t> AllocateZeroed(uint64_t bytes)
{
    return RasterBufferPool::Allocate(bytes, RasterBufferPool::Contents::Zeroed);
}
}

Raster::Raster() = default;
Raster::Raster(const Raster& other) = default;
Raster& Raster::operator=(const Raster& other) = default;
Raster::~Raster() = default;

Raster::Raster(Raster&& other) noexcept
{
    *this = std::move(other);
}

Raster& Raster::operator=(Raster&& other) noexcept
{
    if (this != &other)
    {
        // Moving the pointer leaves the other handle's buffer null; the fields below are copied
        // and need their explicit reset.
        m_data = std::move(other.m_data);
        m_dataSize = other.m_dataSize;
        m_reservation = other.m_reservation;
        m_fileMapped = other.m_fileMapped;
        m_size = other.m_size;
        m_dataType = other.m_dataType;
        // The moved-from handle becomes a plain empty raster: no buffer, no size, nothing reserved.
        other.m_dataSize = 0;
        other.m_reservation = MemoryReservation();
        other.m_fileMapped = false;
        other.m_size = glm::ivec3(0);
        other.m_dataType = R8;
    }
    return *this;
}

Raster Raster::ConstructEmpty(DataType type, const glm::ivec3& size)
{
    Raster result;
    result.m_size = size;
    result.m_dataType = type;
    result.m_dataSize = ComputeDataSize(type, size);
    result.m_data = AllocateZeroed(result.m_dataSize);
    return result;
}

Raster Raster::ConstructUnset(DataType type, const glm::ivec3& size)
{
    Raster result;
    result.m_size = size;
    result.m_dataType = type;
    result.m_dataSize = ComputeDataSize(type, size);
    result.m_data = RasterBufferPool::Allocate(result.m_dataSize, RasterBufferPool::Contents::Unset);
    // The padding after each row is part of the layout (zero), and no caller writes it.
    const uint64_t rowBytes = result.GetScanLineSize();
    const uint64_t stride = result.GetScanLineSizeAligned();
    if (stride != rowBytes)
        for (uint64_t row = 0; row < uint64_t(uint32_t(size.y)) * uint32_t(size.z); ++row)
            std::memset(result.m_data.get() + row * stride + rowBytes, 0, stride - rowBytes);
    return result;
}

Raster Raster::ConstructEmpty(const Raster& like)
{
    Raster result = like;
    // Recomputed rather than kept, because `like` may carry a byte count that no longer matches
    // its type. The new buffer then replaces the shared one, so writes to the result do not reach
    // `like`.
    result.m_dataSize = ComputeDataSize(like.m_dataType, like.m_size);
    result.m_data = AllocateZeroed(result.m_dataSize);
    return result;
}

Raster Raster::ConstructFromData(DataType type, const glm::ivec3& size, std::shared_ptr<uint8_t> data)
{
    Raster result;
    result.m_size = size;
    result.m_dataType = type;
    result.m_dataSize = ComputeDataSize(type, size);
    result.m_data = std::move(data);
    return result;
}

void Raster::AssignMemoryReservation(MemoryReservation reservation)
{
    // The share is cut for the current byte count, so the raster must have its type and size
    // first.
    m_reservation = reservation.SplitOff(m_dataSize);
}

uint64_t Raster::GetBytesPerVoxel(DataType type)
{
    if (!KnownType(type))
        return 0;
    const LayoutEntry& layout = k_layouts[type];
    // Relies on the channel enum values being the counts themselves: RGB16 gives 2 * 3 = 6.
    return RasterInternal::ComponentSize(layout.dataType) * static_cast<uint64_t>(layout.channels);
}

uint64_t Raster::GetBytesPerVoxel() const
{
    return GetBytesPerVoxel(m_dataType);
}

bool Raster::IsIntegerType(DataType type)
{
    // Depends on the integer types filling 0 to 11 without a gap.
    return type >= R8 && type <= RGBA32;
}

uint64_t Raster::GetScanLineSize() const
{
    return GetBytesPerVoxel() * static_cast<uint32_t>(m_size.x);
}

uint64_t Raster::GetScanLineSizeAligned() const
{
    return RasterInternal::AlignedStride(GetBytesPerVoxel(), m_size.x);
}

uint8_t* Raster::GetScanLinePtr(int y, int z, bool aligned)
{
    const uint64_t stride = aligned ? GetScanLineSizeAligned() : GetScanLineSize();
    // The row index is formed in 64 bits because z * height can pass the 32-bit range. With height
    // 4 and stride 16, y = 2 in slice z = 1 is row 6, at byte 96.
    return m_data.get() + stride * (static_cast<int64_t>(z) * m_size.y + y);
}

const uint8_t* Raster::GetScanLinePtr(int y, int z, bool aligned) const
{
    return const_cast<Raster*>(this)->GetScanLinePtr(y, z, aligned);
}

glm::ivec3 Raster::GetMask(int child)
{
    if (child < 0 || child > 7)
        return glm::ivec3(-1000);
    // Child 5 is binary 101 and gives (1, 0, 1).
    return glm::ivec3(child & 1, (child >> 1) & 1, (child >> 2) & 1);
}

bool Raster::Valid() const
{
    if (m_dataSize == 0 || !m_data)
        return false;
    const uint64_t rows = uint64_t(static_cast<uint32_t>(m_size.y)) * static_cast<uint32_t>(m_size.z);
    uint64_t expected = 0;
    if (__builtin_mul_overflow(GetScanLineSizeAligned(), rows, &expected))
        return false;
    // An R8 raster of 8 x 1 x 1 holds 8 bytes; relabelled R16 it would need 16 and turns invalid.
    return expected == m_dataSize;
}

namespace ProjectIO
{
Raster::DataType DataTypeAndChannelToRasterType(DataType dataType, Channels channels)
{
    for (int type = 0; type < k_layoutCount; ++type)
        if (k_layouts[type].dataType == dataType && k_layouts[type].channels == channels)
            return static_cast<Raster::DataType>(type);
    return static_cast<Raster::DataType>(-1);
}

void RasterTypeToDataTypeAndChannel(Raster::DataType type, DataType& dataType, Channels& channels)
{
    if (!KnownType(type))
    {
        dataType = static_cast<DataType>(-1);
        channels = static_cast<Channels>(-1);
        return;
    }
    dataType = k_layouts[type].dataType;
    channels = k_layouts[type].channels;
}
}

namespace RasterInternal
{
uint64_t DetectedStride(const Raster& raster)
{
    const glm::ivec3 size = raster.GetSize();
    if (size.y <= 0 || size.z <= 0)
        return raster.GetScanLineSizeAligned();
    // Padded rows divide into multiples of 4 bytes, so any other quotient means packed rows: R8 at
    // 5 x 3 x 1 gives 24 / 3 = 8 when padded and 15 / 3 = 5 when packed.
    const uint64_t perRow = raster.GetDataSize() / static_cast<uint64_t>(size.y) / static_cast<uint64_t>(size.z);
    return perRow % 4 == 0 ? raster.GetScanLineSizeAligned() : raster.GetScanLineSize();
}

bool CoversRows(const Raster& raster, uint64_t stride)
{
    const glm::ivec3 size = raster.GetSize();
    if (glm::any(glm::lessThan(size, glm::ivec3(0))) || !raster.m_data)
        return false;
    // Tested before the subtraction below, which would wrap for zero rows.
    if (size.x == 0 || size.y == 0 || size.z == 0)
        return true;
    const uint64_t lastRow = uint64_t(size.z) * uint64_t(size.y) - 1;
    uint64_t end = 0;
    // The last row needs only its voxels, not its padding: R8 at 5 x 3 x 1 with stride 8 ends at 2
    // * 8 + 5 = 21.
    if (__builtin_mul_overflow(stride, lastRow, &end) || __builtin_add_overflow(end, raster.GetScanLineSize(), &end))
        return false;
    return end <= raster.GetDataSize();
}
}
