#pragma once

// ShardingCodec ("sharding_indexed"): a stored chunk (the shard) holds encoded inner chunks one after
// another and an index of (offset, length) pairs, little-endian uint64, one per inner chunk in the array's
// dimension order (last dimension fastest), at the shard's start or end. An offset with all bits set marks
// an inner chunk never written: it reads as the fill value.
//
// An index entry that reaches past the shard's end, a shard shorter than its index and an inner chunk that
// fails to decode make the whole decode fail (an empty Raster).

#include <cstdint>
#include <vector>

#include "Import/Readers/Zarr/ZarrCodecs.h"

namespace Zarr
{
class TS_API ShardingCodec : public ArrayBytesCodec
{
public:
    ShardingCodec(ProjectIO::DataType type, Dimensions shardShape, int64_t fillValue, AxesInfo axes);

    // From the codec's "configuration": "chunk_shape" (inner extents, each > 0 and dividing the shard),
    // "codecs", "index_codecs" (a "bytes" codec, optionally "crc32c") and "index_location".
    bool Configure(const Json::Value& configuration);

    Raster Decode(QV::FileHandle chunk, int channel, int frame) const override;
    Raster DecodeRegion(QV::FileHandle chunk, glm::tvec3<int> offset, glm::tvec3<int> size, int channel,
                        int frame) const override;
    CodecType GetType() const override { return CodecType::SHARDING; }
    uint64_t GetMaxEncodedBytes() const override;

    // The (offset, length) pairs of every inner chunk, in index order; empty when the index cannot be read.
    std::vector<uint64_t> ReadIndex(const QV::FileHandle& shard) const;

private:
    uint64_t IndexBytes() const;
    uint64_t EntryCount() const;

    CodecPipeline m_innerPipeline;
    CodecPipeline m_indexPipeline;
    Dimensions m_inner;
    bool m_indexAtStart = false;
    AxesInfo m_axes;
    Dimensions m_shard;
    ProjectIO::DataType m_type;
    int64_t m_fillValue = 0;
    // Inner chunks per shard along each axis.
    Dimensions m_counts;
    bool m_indexChecksum = false;
    bool m_indexBigEndian = false;
};
}
