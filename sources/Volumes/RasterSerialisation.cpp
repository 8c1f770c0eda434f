#include "Volumes/RasterSerialisation.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace QVSerialisation
{
namespace
{

struct Layout
{
    uint64_t packedRow = 0;  // bytes of the voxels of one row
    uint64_t alignedRow = 0; // the same rounded up to 4
    uint64_t rows = 0;       // height * depth
    uint64_t packedSize = 0;
    uint64_t alignedSize = 0;
};

// Both data sizes of a type and size, or nothing for a type outside the table, a negative size or a size
// whose bytes do not fit 64 bits. Nothing here can overflow, whatever the stored fields hold.
std::optional<Layout> LayoutOf(int32_t type, const glm::ivec3& size)
{
    if (type < Raster::R8 || type > Raster::RGBAHF || size.x < 0 || size.y < 0 || size.z < 0)
        return std::nullopt;
    Layout layout;
    const uint64_t bytesPerVoxel = Raster::GetBytesPerVoxel(static_cast<Raster::DataType>(type));
    // At most 16 * (2^31 - 1) + 3, and the row count at most (2^31 - 1)^2: only the products may overflow.
    layout.packedRow = bytesPerVoxel * static_cast<uint64_t>(size.x);
    layout.alignedRow = (layout.packedRow + 3) & ~uint64_t(3);
    layout.rows = static_cast<uint64_t>(size.y) * static_cast<uint64_t>(size.z);
    if (__builtin_mul_overflow(layout.alignedRow, layout.rows, &layout.alignedSize))
        return std::nullopt;
    layout.packedSize = layout.packedRow * layout.rows;
    return layout;
}

void TransferHeader(Stream& stream, int32_t& type, glm::ivec3& size)
{
    if (stream.m_isReading)
    {
        ReadInt(stream, type);
        ReadInt(stream, size.x);
        ReadInt(stream, size.y);
        ReadInt(stream, size.z);
    }
    else
    {
        WriteInt(stream, type);
        WriteInt(stream, size.x);
        WriteInt(stream, size.y);
        WriteInt(stream, size.z);
    }
}

} // namespace

void Write(Stream& stream, const Raster& value)
{
    int32_t type = value.m_dataType;
    glm::ivec3 size = value.m_size;
    const std::optional<Layout> layout = LayoutOf(type, size);
    const bool aligned = layout && value.m_dataSize == layout->alignedSize;
    const bool packed = layout && !aligned && value.m_dataSize == layout->packedSize;
    if ((!aligned && !packed) || (value.m_dataSize != 0 && !value.m_data))
        ThrowIOError("Write", __LINE__);

    TransferHeader(stream, type, size);
    if (aligned)
    {
        if (value.m_dataSize != 0 &&
            !stream.m_file.Write(reinterpret_cast<const char*>(value.m_data.get()), value.m_dataSize))
            ThrowIOError("Write", __LINE__);
        return;
    }
    // Packed rows are padded on the way out; the padding bytes are zero, as in a raster allocated here.
    std::vector<char> row(layout->alignedRow, 0);
    const uint8_t* source = value.m_data.get();
    for (uint64_t r = 0; r < layout->rows; ++r, source += layout->packedRow)
    {
        std::memcpy(row.data(), source, layout->packedRow);
        if (!stream.m_file.Write(row.data(), row.size()))
            ThrowIOError("Write", __LINE__);
    }
}

// The header is checked before the raster is constructed: the stored fields are outside input, and the
// voxel bytes must all be in the stream, so a damaged header never allocates more than the stream holds.
void Read(Stream& stream, Raster& value)
{
    int32_t type = 0;
    glm::ivec3 size(0);
    TransferHeader(stream, type, size);
    const std::optional<Layout> layout = LayoutOf(type, size);
    if (!layout || layout->alignedSize > stream.m_file.GetBytesLeft())
        ThrowIOError("Read", __LINE__);

    Raster result = Raster::ConstructEmpty(static_cast<Raster::DataType>(type), size);
    if (result.m_dataSize != 0 &&
        !stream.m_file.Read(reinterpret_cast<char*>(result.m_data.get()), result.m_dataSize))
        ThrowIOError("Read", __LINE__);
    value = std::move(result);
}

} // namespace QVSerialisation
