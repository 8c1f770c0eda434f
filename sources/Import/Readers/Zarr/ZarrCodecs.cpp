/*
 * Turns the stored bytes of a Zarr chunk into voxels. A codec pipeline is first built from the
 * array's JSON metadata, and unsupported codecs are refused there with a message to the user.
 * DecodeBytes then runs the byte codecs backwards, each one replacing the chunk handle with its
 * decoded bytes, and the array-to-bytes codec cuts a Raster out of the result. Every byte codec
 * gets an upper limit for its output, so a size claimed by a chunk is checked before memory is
 * allocated for it. Reasons for failed decodes collect in a per-thread string, which the caller
 * fetches with TakeDecodeFailure on the same thread.
 */
#include "Import/Readers/Zarr/ZarrCodecs.h"

#include <blosc.h>
#include <nmmintrin.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <boost/crc.hpp>

#include "Import/Readers/ReaderLog.h"
#include "Import/Readers/Zarr/ZarrBuffer.h"
#include "Import/Readers/Zarr/ZarrJson.h"
#include "Import/Readers/Zarr/ZarrSharding.h"

using namespace Zarr::JsonAccess;

namespace Zarr
{
namespace
{
// Growing in steps keeps a small stream from costing a buffer of the full permitted size.
constexpr size_t k_inflateStep = 1048576;

// Holds the first reason recorded since the last TakeDecodeFailure. Being thread-local, it needs
// no lock and parallel decodes cannot mix their reasons.
thread_local std::string t_decodeFailure;

std::string Bytes(uint64_t count)
{
    return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

// The SSE 4.2 instruction computes exactly this checksum, eight bytes at a time.
__attribute__((target("sse4.2"))) uint32_t Crc32cHardware(const unsigned char* data, size_t size)
{
    // The 64-bit instruction takes and returns a 64-bit value whose upper half is zero, hence the
    // wide state. Starting from all ones and inverting at the end is the CRC-32C convention. This
    // function may only run after the processor check in Crc32c.
    uint64_t state = 0xFFFFFFFFu;
    for (; size >= 8; data += 8, size -= 8)
    {
        uint64_t word;
        // Copied rather than dereferenced, because the data need not be aligned to eight bytes.
        std::memcpy(&word, data, 8);
        state = _mm_crc32_u64(state, word);
    }
    // At most seven bytes are left here: 13 bytes are taken as one word and five single steps.
    uint32_t tail = uint32_t(state);
    for (; size > 0; ++data, --size)
        tail = _mm_crc32_u8(tail, *data);
    return ~tail;
}

// The chunk's bytes in memory; a file on disk is read whole. False when it is larger than `maxBytes` or
// cannot be read.
bool InMemory(QV::FileHandle& chunk, uint64_t maxBytes)
{
    if (!chunk.Valid())
        return false;
    // The size is compared before anything is read, so an oversized file is never loaded.
    const size_t size = chunk.GetSize();
    if (size > maxBytes)
        return DecodeFailure("it holds " + Bytes(size) + ", more than the chunk can be encoded in");
    // A handle that already has a pointer is used as it is, without a copy.
    if (chunk.GetPointerConst() != nullptr)
        return true;
    QV::FileHandle copy = NewBuffer(size);
    if (!copy.Valid())
        return DecodeFailure("no memory for its " + Bytes(size));
    // The handle's position may be anywhere, and the whole file is wanted.
    chunk.Seek(0);
    if (size > 0 && !chunk.Read(copy.GetPointer(), size))
        return DecodeFailure("its file cannot be read");
    // Replaced only after a complete read; on each failure above, the caller's handle stays as it
    // was.
    chunk = copy;
    return true;
}

// Wraps a block from malloc or realloc in a handle. Inflate gives the block up here and does not
// free it afterwards.
QV::FileHandle Adopt(char* data, size_t size)
{
    // A null pointer would make InMemory take the handle for a file on disk, so even an empty
    // value gets a block.
    if (data == nullptr)
        data = static_cast<char*>(std::malloc(1));
    return QV::FileHandle(new MemoryFileAppenable(data, size), boost::filesystem::path());
}

// Inflates a zlib (windowBits 15) or gzip (15 + 16) stream in memory, growing the output 1 MiB at a time
// and never past maxBytes.
bool Inflate(QV::FileHandle& chunk, uint64_t maxBytes, int windowBits)
{
    if (!InMemory(chunk, MaxInputBytes(maxBytes)))
        return false;
    z_stream stream{};
    // zlib declares its input pointer non-const but does not write through it.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.GetPointerConst()));
    stream.avail_in = uInt(chunk.GetSize());
    const int init = inflateInit2(&stream, windowBits);
    if (init != Z_OK)
    {
        READER_LOG(2, "Inflate init failed iwht code: %d", init);
        return false;
    }
    char* output = nullptr;
    size_t capacity = 0;
    size_t produced = 0;
    int result = Z_OK;
    bool tooLarge = false;
    while (result == Z_OK)
    {
        if (produced == capacity)
        {
            // One byte past the limit tells a stream that is exactly maxBytes long from a longer one.
            if (capacity > maxBytes)
            {
                tooLarge = true;
                break;
            }
            // The last step is cut to maxBytes + 1. With a limit of 1500000 the capacity goes from
            // 1048576 to 1500001; if that fills up and the stream still has not ended, the next
            // pass sets tooLarge.
            const size_t grown = size_t(std::min<uint64_t>(capacity + k_inflateStep, maxBytes + 1));
            // The result goes to a separate pointer because a failed realloc leaves the old block
            // allocated, and it must still be freed below.
            char* larger = static_cast<char*>(std::realloc(output, grown));
            if (larger == nullptr)
                break;
            output = larger;
            capacity = grown;
        }
        stream.next_out = reinterpret_cast<Bytef*>(output + produced);
        stream.avail_out = uInt(capacity - produced);
        // Z_OK means progress was made. Once the input is used up, a further call can make none
        // and returns Z_BUF_ERROR, so a truncated stream ends the loop instead of spinning in it.
        result = inflate(&stream, Z_NO_FLUSH);
        produced = capacity - stream.avail_out;
    }
    if (result == Z_DATA_ERROR && windowBits > 15)
        READER_LOG(2, "Error decompressing gzipped data. Gzip error: %s, errnum: %d", stream.msg ? stream.msg : "",
                 result);
    // A stream that ends exactly on the extra byte leaves the loop with Z_STREAM_END and tooLarge
    // unset, so the produced count has to be compared as well.
    const char* format = windowBits > 15 ? "gzip" : "zlib";
    if (tooLarge || produced > maxBytes)
        DecodeFailure(std::string("its ") + format + " stream inflates to more than " + Bytes(maxBytes));
    else if (result == Z_BUF_ERROR || result == Z_OK)
        DecodeFailure(std::string("its ") + format + " stream is cut short");
    else if (result != Z_STREAM_END)
        DecodeFailure(std::string("its ") + format + " stream is damaged" +
                      (stream.msg != nullptr ? std::string(" (") + stream.msg + ")" : std::string()));
    // The loop is left only by break or by its condition, so each path after a successful init
    // passes here. It comes after the messages, which read stream.msg, and before the chunk is
    // replaced, whose bytes the stream points into.
    inflateEnd(&stream);
    const bool ended = result == Z_STREAM_END && !tooLarge && produced <= maxBytes;
    if (!ended)
    {
        std::free(output);
        return false;
    }
    chunk = Adopt(output, produced);
    return true;
}
}

uint32_t Crc32c(const void* data, size_t size)
{
    // The processor is asked once, on the first call. Both branches give the same value, for
    // example 0xE3069283 for the nine characters "123456789".
    static const bool s_hardware = __builtin_cpu_supports("sse4.2");
    if (s_hardware)
        return Crc32cHardware(static_cast<const unsigned char*>(data), size);
    // Boost's table-driven form of the same polynomial, reflected in and out.
    boost::crc_optimal<32, 0x1EDC6F41, 0xFFFFFFFF, 0xFFFFFFFF, true, true> software;
    software.process_bytes(data, size);
    return software.checksum();
}

// Returns the reason and leaves the string empty. A reason that is not taken stays, and hides
// those of later failures on the same thread.
std::string TakeDecodeFailure()
{
    std::string reason;
    reason.swap(t_decodeFailure);
    return reason;
}

// Keeps the first reason, which is the one closest to the cause, and ignores those added while the
// failure travels up. It returns false so that a decoder can report and fail in one statement.
bool DecodeFailure(const std::string& reason)
{
    if (t_decodeFailure.empty())
        t_decodeFailure = reason;
    return false;
}

// The most bytes an encoded chunk may have when its decoded form has at most maxDecoded. Data that
// does not compress can grow a little, so an eighth and 64 KiB are added: 1048576 gives 1245184,
// and 0 still allows 65536.
uint64_t MaxInputBytes(uint64_t maxDecoded)
{
    return maxDecoded + maxDecoded / 8 + 65536;
}

Codec::~Codec() = default;
ArrayBytesCodec::~ArrayBytesCodec() = default;

// The general way: decode the region into a raster of its own, then place it. BytesCodec overrides
// this to copy straight into the target.
bool ArrayBytesCodec::DecodeInto(QV::FileHandle chunk, Raster& target, glm::ivec3 at, glm::ivec3 offset,
                                 glm::ivec3 size, int channel, int frame, bool shiftSigned) const
{
    Raster region = DecodeRegion(std::move(chunk), offset, size, channel, frame);
    // Nothing is written to the target unless the region has the expected size and type and fits
    // at `at`. Touching the far edge is allowed: in a target 100 wide, a region 40 wide may start
    // at 60 but not at 61.
    if (!region.Valid() || region.GetSize() != size || region.GetDataType() != target.GetDataType() ||
        glm::any(glm::lessThan(at, glm::ivec3(0))) || glm::any(glm::greaterThan(at + size, target.GetSize())))
        return false;
    // Done on the region before it is placed, so samples already in the target are not shifted
    // again.
    if (shiftSigned)
        region.FixSigned();
    target.Place(region, at);
    return true;
}
ArrayCodec::~ArrayCodec() = default;

bool BloscCodec::Decode(QV::FileHandle& chunk, uint64_t maxBytes) const
{
    if (!InMemory(chunk, MaxInputBytes(maxBytes)))
        return false;
    const char* source = chunk.GetPointerConst();
    // The length test in the next condition must come first, since it guards the read of the
    // version byte.
    const size_t sourceBytes = chunk.GetSize();
    // Version 2 is the stream format of every c-blosc 1.x writer.
    if (sourceBytes < BLOSC_MIN_HEADER_LENGTH || static_cast<unsigned char>(source[0]) != 2)
        return DecodeFailure("it is no Blosc stream");
    size_t decodedBytes = 0;
    // Also refuses a header whose compressed size runs past the chunk's bytes.
    if (blosc_cbuffer_validate(source, sourceBytes, &decodedBytes) != 0)
        return DecodeFailure("its Blosc header does not fit its " + Bytes(sourceBytes));
    // The claimed size comes from the chunk itself, so it is held against the limit before the
    // buffer is allocated. A claim of zero bytes is refused too.
    if (decodedBytes == 0 || decodedBytes > maxBytes)
        return DecodeFailure("its Blosc header claims " + Bytes(decodedBytes) + " where the chunk holds " +
                             Bytes(maxBytes));
    QV::FileHandle output = NewBuffer(decodedBytes);
    if (!output.Valid())
        return DecodeFailure("no memory for its " + Bytes(decodedBytes));
    // The context variant uses none of Blosc's global state, so several threads can decode at
    // once; the last argument keeps each call on one thread.
    const int decoded = blosc_decompress_ctx(source, output.GetPointer(), decodedBytes, 1);
    if (decoded <= 0 || size_t(decoded) != decodedBytes)
        return DecodeFailure("its Blosc data is damaged");
    chunk = output;
    return true;
}

bool Crc32cCodec::Decode(QV::FileHandle& chunk, uint64_t maxBytes) const
{
    // The checksum adds exactly four bytes, so the limit is exact and needs no margin as for
    // compressed data.
    if (!InMemory(chunk, maxBytes + 4))
        return false;
    if (chunk.GetSize() < 4)
        return DecodeFailure("it is shorter than its crc32c checksum");
    // The checksum is the last four bytes and covers all before them: a chunk of 100 bytes holds
    // 96 bytes of value. A chunk of just four bytes is an empty value, for which the copy below is
    // skipped.
    const size_t size = chunk.GetSize() - 4;
    uint32_t stored = 0;
    std::memcpy(&stored, chunk.GetPointerConst() + size, 4);
    if (Crc32c(chunk.GetPointerConst(), size) != stored)
        return DecodeFailure("its crc32c checksum does not match");
    // A copy: the bytes belong to the handle being replaced.
    QV::FileHandle output = NewBuffer(size);
    if (!output.Valid())
        return false;
    if (size > 0)
        std::memcpy(output.GetPointer(), chunk.GetPointerConst(), size);
    chunk = output;
    return true;
}

bool GzipCodec::Decode(QV::FileHandle& chunk, uint64_t maxBytes) const
{
    // Adding 16 makes zlib expect a gzip header and trailer instead of its own; 15 is the largest
    // window, 32 KiB.
    return Inflate(chunk, maxBytes, 15 + 16);
}

bool ZlibCodec::Decode(QV::FileHandle& chunk, uint64_t maxBytes) const
{
    return Inflate(chunk, maxBytes, 15);
}

bool ZstdCodec::Decode(QV::FileHandle& chunk, uint64_t maxBytes) const
{
    if (!InMemory(chunk, MaxInputBytes(maxBytes)))
        return false;
    const char* source = chunk.GetPointerConst();
    const size_t sourceBytes = chunk.GetSize();
    // Read from the frame header alone, before anything is decompressed. The two special results
    // are very large numbers, so they must be tested before the comparison with maxBytes, which
    // would otherwise report them as claimed sizes.
    const unsigned long long contentSize = ZSTD_getFrameContentSize(source, sourceBytes);
    // A frame that does not record its size (or no frame) cannot be sized safely.
    if (contentSize == ZSTD_CONTENTSIZE_ERROR)
        return DecodeFailure("it is no zstd frame");
    if (contentSize == ZSTD_CONTENTSIZE_UNKNOWN)
        return DecodeFailure("its zstd frame does not record its size");
    if (contentSize > maxBytes)
        return DecodeFailure("its zstd frame claims " + Bytes(contentSize) + " where the chunk holds " +
                             Bytes(maxBytes));
    QV::FileHandle output = NewBuffer(size_t(contentSize));
    if (!output.Valid())
        return DecodeFailure("no memory for its " + Bytes(contentSize));
    const size_t decoded = ZSTD_decompress(output.GetPointer(), size_t(contentSize), source, sourceBytes);
    // A frame that decodes without error but to another length than its header states is refused
    // as well.
    if (ZSTD_isError(decoded) || decoded != contentSize)
        return DecodeFailure("its zstd frame is damaged");
    chunk = output;
    return true;
}

BytesCodec::BytesCodec(ProjectIO::DataType type, Dimensions chunkShape, AxesInfo axes, bool bigEndian)
    : m_type(type), m_chunkShape(chunkShape), m_axes(axes), m_bigEndian(bigEndian)
{
}

// For this codec the maximum is also the only size accepted, as the samples are stored
// uncompressed: 1000 samples of two bytes must come as exactly 2000 bytes.
uint64_t BytesCodec::GetMaxEncodedBytes() const
{
    return BytesPerSample(m_type) * m_chunkShape.Product();
}

Raster BytesCodec::Decode(QV::FileHandle chunk, int channel, int frame) const
{
    return DecodeRegion(std::move(chunk), glm::tvec3<int>(0),
                        glm::tvec3<int>(m_chunkShape.x, m_chunkShape.y, m_chunkShape.z), channel, frame);
}

Raster BytesCodec::DecodeRegion(QV::FileHandle chunk, glm::tvec3<int> offset, glm::tvec3<int> size, int channel,
                                int frame) const
{
    if (!chunk.Valid())
        return Raster();
    // ZarrRaster gets its layout from the type and shape alone, so the length must match before
    // any voxel is looked up in the bytes.
    if (chunk.GetSize() != GetMaxEncodedBytes())
    {
        DecodeFailure("it decodes to " + Bytes(chunk.GetSize()) + " where the chunk holds " +
                      Bytes(GetMaxEncodedBytes()));
        return Raster();
    }
    Raster raster = ZarrRaster(std::move(chunk), m_type, m_chunkShape, m_axes).GetRaster(offset, size, {channel}, frame);
    // Swapping after the cut touches only the samples of the requested region, not the whole
    // chunk.
    if (m_bigEndian && raster.Valid())
        raster.FixBigEndian();
    return raster;
}

bool BytesCodec::DecodeInto(QV::FileHandle chunk, Raster& target, glm::ivec3 at, glm::ivec3 offset, glm::ivec3 size,
                            int channel, int frame, bool shiftSigned) const
{
    if (!chunk.Valid())
        return false;
    if (chunk.GetSize() != GetMaxEncodedBytes())
        return DecodeFailure("it decodes to " + Bytes(chunk.GetSize()) + " where the chunk holds " +
                             Bytes(GetMaxEncodedBytes()));
    // Byte order and the signed shift are handed on to the copy, so no raster is made in between.
    return ZarrRaster(std::move(chunk), m_type, m_chunkShape, m_axes)
        .CopyInto(target, at, offset, size, channel, frame, m_bigEndian, shiftSigned);
}

bool CreateCompressorCodec(const Json::Value& compressor, CodecPtr& codec)
{
    // No compressor is a valid setting: the result is true with an empty codec, so a caller has to
    // look at the pointer as well as the return value.
    if (compressor.isNull())
    {
        codec.reset();
        return true;
    }
    const std::string id = Text(Member(compressor, "id"));
    if (id == "blosc")
    {
        // Refused while the metadata is read, so the user gets one message instead of a failure
        // for each chunk.
        if (Text(Member(compressor, "cname")) == "snappy")
        {
            NotificationMessage("This file uses an unsupported compression algorithm: blosc with snappy. Try "
                                "decompressing it or converting it to blosc with lz4 outside of Tessaly.");
            return false;
        }
        codec = std::make_shared<BloscCodec>();
        return true;
    }
    if (id == "gzip")
        codec = std::make_shared<GzipCodec>();
    else if (id == "zstd")
        codec = std::make_shared<ZstdCodec>();
    else if (id == "zlib")
        codec = std::make_shared<ZlibCodec>();
    else
    {
        NotificationMessage("This file uses an unsupported compression algorithm: %s. Try decompressing it or "
                            "converting it to blosc with lz4 outside of Tessaly.",
                            id.c_str());
        return false;
    }
    return true;
}

namespace
{
void RefuseCodec(const std::string& name)
{
    NotificationMessage("This file uses an unsupported zarr codec: %s.", name.c_str());
}
}

bool BuildCodecPipeline(const Json::Value& codecs, CodecPipeline& pipeline, ProjectIO::DataType type,
                        Dimensions chunkShape, int64_t fillValue, AxesInfo axes)
{
    // Reset first, so nothing of an earlier pipeline remains. After a refusal, the pipeline may
    // hold the codecs accepted up to that point and must not be used.
    pipeline = CodecPipeline();
    if (!codecs.isArray())
    {
        RefuseCodec("codecs");
        return false;
    }
    for (Json::ArrayIndex i = 0; i < codecs.size(); ++i)
    {
        const Json::Value& element = codecs[i];
        // A codec may also be given by its name alone.
        const std::string name = element.isString() ? element.asString() : Text(Member(element, "name"));
        const Json::Value& configuration = Member(element, "configuration");
        if (name == "blosc")
        {
            if (Text(Member(configuration, "cname")) == "snappy")
            {
                NotificationMessage("This file uses an unsupported compression algorithm: blosc with snappy. Try "
                                    "decompressing it or converting it to blosc with lz4 outside of Tessaly.");
                return false;
            }
            pipeline.bytesCodecs.push_back(std::make_shared<BloscCodec>());
        }
        else if (name == "bytes")
        {
            const bool big = Text(Member(configuration, "endian")) == "big";
            pipeline.arrayBytes = std::make_shared<BytesCodec>(type, chunkShape, axes, big);
        }
        else if (name == "sharding_indexed")
        {
            auto sharding = std::make_shared<ShardingCodec>(type, chunkShape, fillValue, axes);
            if (!sharding->Configure(configuration))
            {
                NotificationMessage("Invalid sharding configuration.");
                return false;
            }
            pipeline.arrayBytes = sharding;
        }
        else if (name == "crc32c")
            pipeline.bytesCodecs.push_back(std::make_shared<Crc32cCodec>());
        else if (name == "gzip")
            pipeline.bytesCodecs.push_back(std::make_shared<GzipCodec>());
        else if (name == "zstd")
            pipeline.bytesCodecs.push_back(std::make_shared<ZstdCodec>());
        else if (name == "transpose")
        {
            if (!ReadTransposeOrder(configuration, axes))
            {
                RefuseCodec(name);
                return false;
            }
            pipeline.arrayCodecs.push_back(std::make_shared<TransposeCodec>());
        }
        else
        {
            RefuseCodec(name);
            return false;
        }
    }
    // Byte codecs alone are not enough. A list of gzip and crc32c is refused with the message
    // naming "gzip, crc32c", and an empty list with "none".
    if (!pipeline.arrayBytes)
    {
        // Nothing would turn the bytes into voxels.
        std::string names;
        for (Json::ArrayIndex i = 0; i < codecs.size(); ++i)
        {
            const Json::Value& element = codecs[i];
            names += (i ? ", " : "") + (element.isString() ? element.asString() : Text(Member(element, "name")));
        }
        RefuseCodec(names.empty() ? std::string("none") : names);
        return false;
    }
    return true;
}

// Undoes the byte codecs in place. On failure the chunk may be left half decoded, so the caller
// must drop it. Without byte codecs the chunk passes through unchanged.
bool DecodeBytes(QV::FileHandle& chunk, const CodecPipeline& pipeline)
{
    if (!pipeline.arrayBytes || !chunk.Valid())
        return false;
    const uint64_t last = pipeline.arrayBytes->GetMaxEncodedBytes();
    size_t remaining = pipeline.bytesCodecs.size();
    // The metadata lists codecs in the order of encoding, so decoding goes from the back: for
    // bytes, zstd, crc32c the checksum is verified first and zstd runs second.
    for (auto codec = pipeline.bytesCodecs.rbegin(); codec != pipeline.bytesCodecs.rend(); ++codec)
    {
        // The codec decoded last produces what the array-to-bytes codec reads; those before it produce
        // encoded data, which may be a little longer.
        --remaining;
        // With 1048576 bytes of voxels and two codecs, the first to run may produce up to 1245184
        // bytes and the second up to 1048576.
        const uint64_t maxBytes = remaining == 0 ? last : MaxInputBytes(last);
        if (!(*codec)->Decode(chunk, maxBytes))
            return false;
    }
    return true;
}

Raster DecodeChunk(QV::FileHandle chunk, const CodecPipeline& pipeline, int channel, int frame)
{
    if (!DecodeBytes(chunk, pipeline))
        return Raster();
    Raster raster = pipeline.arrayBytes->Decode(std::move(chunk), channel, frame);
    // One failing array codec makes the whole chunk an empty Raster; partly converted voxels are
    // not returned.
    for (const ArrayCodecPtr& codec : pipeline.arrayCodecs)
        if (!codec->Apply(raster))
            return Raster();
    return raster;
}

Raster DecodeChunkRegion(QV::FileHandle chunk, const CodecPipeline& pipeline, glm::tvec3<int> offset,
                         glm::tvec3<int> size, int channel, int frame)
{
    // The byte codecs work on the whole chunk even for a small region; only the step after them is
    // limited to the region asked for.
    if (!DecodeBytes(chunk, pipeline))
        return Raster();
    return pipeline.arrayBytes->DecodeRegion(std::move(chunk), offset, size, channel, frame);
}

Raster FillRaster(ProjectIO::DataType type, glm::ivec3 size, int64_t fillValue)
{
    Raster raster = Raster::ConstructEmpty(ProjectIO::DataTypeAndChannelToRasterType(type, ProjectIO::SingleChannel), size);
    // For a fill value of 0 nothing is written, and the raster is returned as ConstructEmpty made
    // it.
    if (fillValue == 0 || !raster.Valid())
        return raster;
    const uint64_t sample = BytesPerSample(type);
    // One sample's bytes, built once and then copied to each voxel; four bytes hold the widest
    // type handled here.
    uint8_t pattern[4] = {};
    switch (type)
    {
    // The casts keep the low bits: for UINT8, -1 becomes 255 and 300 becomes 44.
    case ProjectIO::UINT8: pattern[0] = uint8_t(fillValue); break;
    case ProjectIO::UINT16: { const uint16_t v = uint16_t(fillValue); std::memcpy(pattern, &v, 2); break; }
    // For FLOAT the fill value is taken as the bit pattern of the number, not as the number
    // itself: 1.0 has to arrive as 0x3F800000.
    case ProjectIO::UINT32:
    case ProjectIO::FLOAT: { const uint32_t v = uint32_t(uint64_t(fillValue)); std::memcpy(pattern, &v, 4); break; }
    default: return raster;
    }
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
        {
            // The pointer is fetched for each row, so the loop does not depend on rows following
            // one another in memory.
            uint8_t* row = raster.GetScanLinePtr(y, z);
            for (int x = 0; x < size.x; ++x)
                std::memcpy(row + uint64_t(x) * sample, pattern, sample);
        }
    return raster;
}
}
