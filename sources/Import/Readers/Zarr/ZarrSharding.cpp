/*
 * Reads single regions out of a shard, a stored value that packs many separately encoded inner
 * chunks. Configure must succeed first: it derives the inner extents, the chunk counts and two
 * codec pipelines, one for the inner chunks and one for the index. A decode then loads the index
 * through ReadIndex, maps region, channel and frame to index entries, decodes the part needed of
 * each inner chunk and pastes it into one raster. The index is not kept between calls.
 */
#include "Import/Readers/Zarr/ZarrSharding.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "Import/Readers/Zarr/ZarrJson.h"

using namespace Zarr::JsonAccess;

namespace Zarr
{
namespace
{
constexpr uint64_t k_missing = std::numeric_limits<uint64_t>::max();
}

ShardingCodec::ShardingCodec(ProjectIO::DataType type, Dimensions shardShape, int64_t fillValue, AxesInfo axes)
    : m_axes(axes), m_shard(shardShape), m_type(type), m_fillValue(fillValue)
{
    m_inner.x = 0;
    m_inner.y = 0;
}

uint64_t ShardingCodec::EntryCount() const
{
    return m_counts.Product();
}

uint64_t ShardingCodec::IndexBytes() const
{
    // Two 8-byte numbers per inner chunk, plus 4 bytes for a CRC32C: 64 inner chunks take 1024
    // bytes, or 1028 with the checksum.
    return 16 * EntryCount() + (m_indexChecksum ? 4 : 0);
}

uint64_t ShardingCodec::GetMaxEncodedBytes() const
{
    const uint64_t inner = m_innerPipeline.arrayBytes ? m_innerPipeline.arrayBytes->GetMaxEncodedBytes() : 0;
    return IndexBytes() + EntryCount() * MaxInputBytes(inner);
}

bool ShardingCodec::Configure(const Json::Value& configuration)
{
    m_indexAtStart = Text(Member(configuration, "index_location")) == "start";
    const Json::Value& chunkShape = Member(configuration, "chunk_shape");
    if (!chunkShape.isArray() || int(chunkShape.size()) != m_axes.count)
        return false;
    // The counts must be complete before the index pipeline is built, since they give the index
    // its shape. An axis the array lacks gets extent 1 and count 1, which leaves the products
    // unchanged.
    for (int a = 0; a < 5; ++a)
    {
        if (m_axes[a] < 0)
        {
            m_inner[a] = 1;
            m_counts[a] = 1;
            continue;
        }
        int64_t extent = 0;
        // Inner chunks must tile the shard exactly: 512 with inner extent 128 gives 4 chunks,
        // while 100 is refused because 12 samples would be left over.
        if (!Integer(Element(chunkShape, m_axes[a]), extent) || extent < 1 || extent > m_shard[a] ||
            m_shard[a] % extent != 0)
            return false;
        m_inner[a] = int(extent);
        m_counts[a] = int(m_shard[a] / extent);
    }
    if (BytesPerSample(m_type) * m_inner.Product() > k_maxChunkBytes || 16 * EntryCount() > k_maxChunkBytes)
        return false;
    if (!BuildCodecPipeline(Member(configuration, "codecs"), m_innerPipeline, m_type, m_inner, m_fillValue, m_axes))
        return false;

    // The index is read as 32-bit values four to an entry along x.
    Dimensions indexShape = m_counts;
    // Counts of 8 by 8 become 32 by 8 values of 4 bytes, 1024 bytes in all, which matches 16 * 64.
    indexShape.x = 4 * m_counts.x;
    if (!BuildCodecPipeline(Member(configuration, "index_codecs"), m_indexPipeline, ProjectIO::UINT32, indexShape,
                            m_fillValue, m_axes))
        return false;
    // Only a checksum may follow the index's bytes: its size must be known before it is read.
    for (const CodecPtr& codec : m_indexPipeline.bytesCodecs)
    {
        if (codec->GetType() != CodecType::CRC32C)
            return false;
        m_indexChecksum = true;
    }
    // ReadIndex copies the entries out as raw bytes and swaps them itself, so the index may not
    // use another array-to-bytes codec or any array codec.
    const auto* bytes = dynamic_cast<const BytesCodec*>(m_indexPipeline.arrayBytes.get());
    if (bytes == nullptr || !m_indexPipeline.arrayCodecs.empty())
        return false;
    m_indexBigEndian = bytes->IsBigEndian();
    return true;
}

std::vector<uint64_t> ShardingCodec::ReadIndex(const QV::FileHandle& shard) const
{
    const uint64_t indexBytes = IndexBytes();
    const uint64_t shardBytes = shard.Valid() ? shard.GetSize() : 0;
    if (shardBytes < indexBytes || indexBytes == 0)
    {
        DecodeFailure("the shard is shorter than its index");
        return {};
    }
    auto* memory = new MemoryFileAppenable(size_t(indexBytes));
    QV::FileHandle index(memory, boost::filesystem::path());
    if (memory->GetPointer() == nullptr)
        return {};
    shard.Seek(m_indexAtStart ? 0 : size_t(shardBytes - indexBytes));
    if (!shard.Read(memory->GetPointer(), size_t(indexBytes)))
        return {};
    // Decoding strips the checksum, so exactly the entries must remain; the copy below depends on
    // that size.
    if (!DecodeBytes(index, m_indexPipeline) || index.GetSize() != 16 * EntryCount())
    {
        DecodeFailure("the shard's index does not decode");
        return {};
    }
    std::vector<uint64_t> entries(2 * EntryCount());
    std::memcpy(entries.data(), index.GetPointerConst(), 16 * EntryCount());
    if (m_indexBigEndian)
        for (uint64_t& entry : entries)
            entry = __builtin_bswap64(entry);
    return entries;
}

Raster ShardingCodec::Decode(QV::FileHandle chunk, int channel, int frame) const
{
    return DecodeRegion(std::move(chunk), glm::tvec3<int>(0), glm::tvec3<int>(m_shard.x, m_shard.y, m_shard.z),
                        channel, frame);
}

Raster ShardingCodec::DecodeRegion(QV::FileHandle chunk, glm::tvec3<int> offset, glm::tvec3<int> size, int channel,
                                   int frame) const
{
    const glm::ivec3 shard(m_shard.x, m_shard.y, m_shard.z);
    const glm::ivec3 inner(m_inner.x, m_inner.y, m_inner.z);
    // The region must start inside the shard but may reach past its far side: the loops stop at
    // the shard's edge, while the raster keeps the requested size.
    if (glm::any(glm::lessThan(offset, glm::ivec3(0))) || glm::any(glm::lessThanEqual(size, glm::ivec3(0))) ||
        glm::any(glm::greaterThanEqual(offset, shard)) || channel < 0 || channel >= m_shard.c || frame < 0 ||
        frame >= m_shard.t || !m_innerPipeline.arrayBytes)
        return Raster();
    const std::vector<uint64_t> entries = ReadIndex(chunk);
    if (entries.empty())
        return Raster();
    const uint64_t shardBytes = chunk.GetSize();

    uint64_t strides[5];
    ComputeStrides(m_axes, m_counts, 1, strides);
    // The quotient picks the inner chunk and the remainder, used further down, the plane inside
    // it: with 2 channels per inner chunk, channel 5 is plane 1 of chunk 2.
    const uint64_t innerBase = uint64_t(channel / m_inner.c) * strides[k_axisC] + uint64_t(frame / m_inner.t) * strides[k_axisT];

    Raster out = Raster::ConstructEmpty(ProjectIO::DataTypeAndChannelToRasterType(m_type, ProjectIO::SingleChannel), size);
    const glm::ivec3 first = offset / inner;
    // Rounds the end up to whole inner chunks, then steps back to the last one touched. Offset 100
    // and size 200 with inner extent 128 give first 0 and last (300 + 127) / 128 - 1 = 2.
    const glm::ivec3 last = (glm::min(shard, offset + size) + inner - 1) / inner - 1;
    for (int iz = first.z; iz <= last.z; ++iz)
        for (int iy = first.y; iy <= last.y; ++iy)
            for (int ix = first.x; ix <= last.x; ++ix)
            {
                const glm::ivec3 origin = glm::ivec3(ix, iy, iz) * inner;
                // In that example the three inner chunks contribute samples 100 to 127, 0 to 127
                // and 0 to 43, together the 200 asked for.
                const glm::ivec3 localStart = glm::max(glm::ivec3(0), offset - origin);
                const glm::ivec3 localEnd = glm::min(offset + size - origin, inner);
                const glm::ivec3 localSize = localEnd - localStart;
                const uint64_t entry = innerBase + uint64_t(iz) * strides[k_axisZ] + uint64_t(iy) * strides[k_axisY] +
                                       uint64_t(ix) * strides[k_axisX];
                const uint64_t innerOffset = entries[2 * entry];
                const uint64_t innerLength = entries[2 * entry + 1];
                Raster piece;
                if (innerOffset == k_missing)
                {
                    piece = FillRaster(m_type, localSize, m_fillValue);
                }
                else if (innerOffset <= shardBytes && innerLength <= shardBytes - innerOffset)
                {
                    // The length was compared with the bytes left after the offset because the sum
                    // of two corrupt 64-bit numbers could wrap around.
                    auto* memory = new MemoryFileAppenable(size_t(std::max<uint64_t>(innerLength, 1)));
                    QV::FileHandle bytes(memory, boost::filesystem::path());
                    if (memory->GetPointer() == nullptr)
                        return Raster();
                    chunk.Seek(size_t(innerOffset));
                    if (!chunk.Read(memory->GetPointer(), size_t(innerLength)))
                        return Raster();
                    if (innerLength == 0)
                        bytes = QV::FileHandle(new MemoryFileAppenable(), boost::filesystem::path());
                    piece = DecodeChunkRegion(bytes, m_innerPipeline, localStart, localSize, channel % m_inner.c,
                                              frame % m_inner.t);
                }
                else
                    DecodeFailure("an entry of the shard's index reaches past its end");
                // An entry past the shard's end leaves the piece invalid and so ends here too: one
                // bad inner chunk fails the whole region.
                if (!piece.Valid() || piece.GetSize() != localSize)
                    return Raster();
                out.Place(piece, glm::max(glm::ivec3(0), origin - offset));
            }
    return out;
}
}
