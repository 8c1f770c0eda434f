#pragma once

// Decoding of stored Zarr chunks: the one compressor of a format 2 array, and the codec pipeline of a
// format 3 array (bytes-to-bytes codecs, one array-to-bytes codec, array-to-array codecs).
//
// Every decoder is bounded: it is told the most bytes its output may have (the decoded chunk's size, known
// from the array's metadata) and fails rather than allocate more, whatever a stream's header claims. A
// failure yields false or an empty Raster; the reader then fills the chunk's region with the fill value.
// Codecs hold no state after they are built, so one pipeline decodes many chunks at once.

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include <glm/glm.hpp>

#include "Volumes/ProjectDataTypes.h"
#include "Volumes/Raster.h"
#include "Import/Readers/Zarr/ZarrRaster.h"
#include "Framework/QVFileHandle.h"
#include "TsApi.h"

namespace Json
{
class Value;
}

namespace Zarr
{
// The most bytes one decoded chunk (or inner chunk of a shard) may have.
constexpr uint64_t k_maxChunkBytes = uint64_t(1) << 30;

enum class CodecType : int
{
    BLOSC = 0,
    CRC32C = 1,
    GZIP = 2,
    ZSTD = 3,
    BYTES = 4,
    SHARDING = 5,
    TRANSPOSE = 6,
    ZLIB = 7,
};

// Bytes to bytes. On success the handle holds the decoded bytes (an in-memory file without a path).
class TS_API Codec
{
public:
    virtual ~Codec();
    // `maxBytes`: the most decoded bytes accepted.
    virtual bool Decode(QV::FileHandle& chunk, uint64_t maxBytes) const = 0;
    virtual CodecType GetType() const = 0;
};
using CodecPtr = std::shared_ptr<Codec>;

class TS_API BloscCodec : public Codec
{
public:
    bool Decode(QV::FileHandle& chunk, uint64_t maxBytes) const override;
    CodecType GetType() const override { return CodecType::BLOSC; }
};

// Checks the 4 checksum bytes at the end (CRC-32C of the rest, little-endian) and drops them; a mismatch
// fails the decode.
class TS_API Crc32cCodec : public Codec
{
public:
    bool Decode(QV::FileHandle& chunk, uint64_t maxBytes) const override;
    CodecType GetType() const override { return CodecType::CRC32C; }
};

// A gzip member, inflated in memory.
class TS_API GzipCodec : public Codec
{
public:
    bool Decode(QV::FileHandle& chunk, uint64_t maxBytes) const override;
    CodecType GetType() const override { return CodecType::GZIP; }
};

// One zstd frame that records its content size.
class TS_API ZstdCodec : public Codec
{
public:
    bool Decode(QV::FileHandle& chunk, uint64_t maxBytes) const override;
    CodecType GetType() const override { return CodecType::ZSTD; }
};

// A zlib stream (with its zlib header).
class TS_API ZlibCodec : public Codec
{
public:
    bool Decode(QV::FileHandle& chunk, uint64_t maxBytes) const override;
    CodecType GetType() const override { return CodecType::ZLIB; }
};

// Array to bytes: the voxels of one channel and frame (positions inside the chunk) of a decoded chunk.
class TS_API ArrayBytesCodec
{
public:
    virtual ~ArrayBytesCodec();
    virtual Raster Decode(QV::FileHandle chunk, int channel, int frame) const = 0;
    virtual Raster DecodeRegion(QV::FileHandle chunk, glm::tvec3<int> offset, glm::tvec3<int> size, int channel,
                                int frame) const = 0;
    virtual CodecType GetType() const = 0;
    // The most bytes the bytes-to-bytes codecs in front of this one may produce.
    virtual uint64_t GetMaxEncodedBytes() const = 0;
    // DecodeRegion written straight into `target` (one channel of the array's type) at `at`, shifted as
    // Raster::FixSigned does when `shiftSigned`; false, with the target unchanged, when the decode fails.
    virtual bool DecodeInto(QV::FileHandle chunk, Raster& target, glm::ivec3 at, glm::ivec3 offset, glm::ivec3 size,
                            int channel, int frame, bool shiftSigned) const;
};
using ArrayBytesCodecPtr = std::shared_ptr<ArrayBytesCodec>;

class TS_API BytesCodec : public ArrayBytesCodec
{
public:
    BytesCodec(ProjectIO::DataType type, Dimensions chunkShape, AxesInfo axes, bool bigEndian);
    Raster Decode(QV::FileHandle chunk, int channel, int frame) const override;
    Raster DecodeRegion(QV::FileHandle chunk, glm::tvec3<int> offset, glm::tvec3<int> size, int channel,
                        int frame) const override;
    CodecType GetType() const override { return CodecType::BYTES; }
    uint64_t GetMaxEncodedBytes() const override;
    bool DecodeInto(QV::FileHandle chunk, Raster& target, glm::ivec3 at, glm::ivec3 offset, glm::ivec3 size,
                    int channel, int frame, bool shiftSigned) const override;
    bool IsBigEndian() const { return m_bigEndian; }

private:
    ProjectIO::DataType m_type;
    Dimensions m_chunkShape;
    AxesInfo m_axes;
    bool m_bigEndian = false;
};

// Array to array.
class TS_API ArrayCodec
{
public:
    virtual ~ArrayCodec();
    virtual bool Apply(Raster& raster) const = 0;
    virtual CodecType GetType() const = 0;
};
using ArrayCodecPtr = std::shared_ptr<ArrayCodec>;

// Takes effect when the pipeline is built (it rewrites the axis layout given to the codecs after it).
class TS_API TransposeCodec : public ArrayCodec
{
public:
    bool Apply(Raster&) const override { return true; }
    CodecType GetType() const override { return CodecType::TRANSPOSE; }
};

struct TS_API CodecPipeline
{
    // In the order of "codecs"; decoding runs them last first.
    std::list<CodecPtr> bytesCodecs;
    ArrayBytesCodecPtr arrayBytes;
    std::list<ArrayCodecPtr> arrayCodecs;
};

// Format 2 ".zarray" "compressor": null clears `codec` and is accepted; "blosc" (not with "snappy"),
// "gzip", "zstd" and "zlib" are built; anything else is refused with a message.
TS_API bool CreateCompressorCodec(const Json::Value& compressor, CodecPtr& codec);

// Format 3 "codecs". Refusals (unknown or unsupported codecs, a list without "bytes" or
// "sharding_indexed", a "transpose" whose "order" is no permutation) show their message and give false.
TS_API bool BuildCodecPipeline(const Json::Value& codecs, CodecPipeline& pipeline, ProjectIO::DataType type,
                               Dimensions chunkShape, int64_t fillValue, AxesInfo axes);

// The most encoded bytes that decode to `maxDecoded` bytes: stored deflate blocks, Blosc's header and
// checksums add a little.
TS_API uint64_t MaxInputBytes(uint64_t maxDecoded);

// The bytes-to-bytes stage alone: false at the first codec that fails.
TS_API bool DecodeBytes(QV::FileHandle& chunk, const CodecPipeline& pipeline);

TS_API Raster DecodeChunk(QV::FileHandle chunk, const CodecPipeline& pipeline, int channel, int frame);
TS_API Raster DecodeChunkRegion(QV::FileHandle chunk, const CodecPipeline& pipeline, glm::tvec3<int> offset,
                                glm::tvec3<int> size, int channel, int frame);

// CRC-32C (Castagnoli, reflected, initial value and final xor 0xFFFFFFFF) of `size` bytes.
TS_API uint32_t Crc32c(const void* data, size_t size);

// Why the last decode on the calling thread failed, in a few words ("the crc32c checksum does not match");
// empty when the failing step gave no reason. Taking it clears it. The innermost reason is kept: an outer
// step that fails because an inner one did adds none.
TS_API std::string TakeDecodeFailure();
// Records `reason` unless one is recorded already; returns false, for `return DecodeFailure(...)`.
TS_API bool DecodeFailure(const std::string& reason);

// A one-channel raster of `size` whose every sample is the fill value in the type (integers: the low 8,
// 16 or 32 bits; FLOAT: the float whose bits are the low 32 bits).
TS_API Raster FillRaster(ProjectIO::DataType type, glm::ivec3 size, int64_t fillValue);
}
