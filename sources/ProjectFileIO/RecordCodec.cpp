#include "ProjectFileIO/RecordCodec.h"

#include <atomic>
#include <bit>
#include <climits>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <vector>

#include <lz4.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

#include "Volumes/ProjectDataTypes.h"
#include "Volumes/RasterBufferPool.h"
#include "Framework/QVAssert.h"
#include "Framework/QVFileHandle.h"

static_assert(std::endian::native == std::endian::little, "the stored integers are little-endian");

namespace ProjectIO
{
namespace
{

template <typename T> void Put(uint8_t* at, T value)
{
    std::memcpy(at, &value, sizeof(T));
}

template <typename T> T Get(const uint8_t* at)
{
    T value;
    std::memcpy(&value, at, sizeof(T));
    return value;
}

// One chunk of scratch per thread for the byte-plane split, so that encoding and decoding need no buffer
// beyond the record and the raster.
uint8_t* ScratchChunk()
{
    thread_local std::unique_ptr<uint8_t[]> s_scratch;
    if (!s_scratch)
        s_scratch.reset(new (std::nothrow) uint8_t[k_compressionChunkSize]);
    return s_scratch.get();
}

// Byte k of every element together: planes[k * stride + i] = elements[i * E + k] (stride is the plane
// length, at least count; a run of a chunk's elements goes to the planes of the whole chunk this way).
// Sixteen elements at a time in vector registers where the machine has them (the compiler does not find
// these shuffles itself); the rest one by one.
template <int E> void SplitPlanes(const uint8_t* in, uint8_t* out, size_t count, size_t stride)
{
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i low = _mm_set1_epi32(0xFF);
    for (; i + 16 <= count; i += 16)
    {
        if constexpr (E == 2)
        {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i + 16));
            const __m128i byteMask = _mm_set1_epi16(0xFF);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                             _mm_packus_epi16(_mm_and_si128(a, byteMask), _mm_and_si128(b, byteMask)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + stride + i),
                             _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8)));
        }
        else
        {
            __m128i v[4];
            for (int j = 0; j < 4; ++j)
                v[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * i + 16 * size_t(j)));
            for (int k = 0; k < 4; ++k)
            {
                __m128i b[4];
                for (int j = 0; j < 4; ++j)
                    b[j] = _mm_and_si128(_mm_srl_epi32(v[j], _mm_cvtsi32_si128(8 * k)), low);
                // Every value is a byte, so the saturating packs keep it.
                const __m128i words = _mm_packus_epi16(_mm_packs_epi32(b[0], b[1]), _mm_packs_epi32(b[2], b[3]));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + size_t(k) * stride + i), words);
            }
        }
    }
#endif
    for (; i < count; ++i)
        for (int k = 0; k < E; ++k)
            out[size_t(k) * stride + i] = in[i * E + k];
}

template <int E> void JoinPlanes(const uint8_t* in, uint8_t* out, size_t count)
{
    size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= count; i += 16)
    {
        if constexpr (E == 2)
        {
            const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
            const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + count + i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_unpacklo_epi8(lo, hi));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i + 16), _mm_unpackhi_epi8(lo, hi));
        }
        else
        {
            __m128i p[4];
            for (int k = 0; k < 4; ++k)
                p[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + size_t(k) * count + i));
            const __m128i t0 = _mm_unpacklo_epi8(p[0], p[1]);
            const __m128i t1 = _mm_unpackhi_epi8(p[0], p[1]);
            const __m128i t2 = _mm_unpacklo_epi8(p[2], p[3]);
            const __m128i t3 = _mm_unpackhi_epi8(p[2], p[3]);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i), _mm_unpacklo_epi16(t0, t2));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i + 16), _mm_unpackhi_epi16(t0, t2));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i + 32), _mm_unpacklo_epi16(t1, t3));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i + 48), _mm_unpackhi_epi16(t1, t3));
        }
    }
#endif
    for (; i < count; ++i)
        for (int k = 0; k < E; ++k)
            out[i * E + k] = in[size_t(k) * count + i];
}

// Splits or joins the whole elements of a chunk; bytes past the last whole element stay in place.
void Split(const uint8_t* in, uint8_t* out, size_t length, int elementSize)
{
    const size_t count = length / size_t(elementSize);
    if (elementSize == 2)
        SplitPlanes<2>(in, out, count, count);
    else
        SplitPlanes<4>(in, out, count, count);
    const size_t whole = count * size_t(elementSize);
    std::memcpy(out + whole, in + whole, length - whole);
}

void Join(const uint8_t* in, uint8_t* out, size_t length, int elementSize)
{
    const size_t count = length / size_t(elementSize);
    if (elementSize == 2)
        JoinPlanes<2>(in, out, count);
    else
        JoinPlanes<4>(in, out, count);
    const size_t whole = count * size_t(elementSize);
    std::memcpy(out + whole, in + whole, length - whole);
}

bool IsSplit(int elementSize)
{
    return elementSize == 2 || elementSize == 4;
}

uint64_t ChunkCount(uint64_t rawBytes)
{
    return (rawBytes + k_compressionChunkSize - 1) / k_compressionChunkSize;
}

bool ParseRecordHeader(const uint8_t (&bytes)[k_recordHeaderSize], Record& record)
{
    if (std::memcmp(bytes, k_recordStartMarker, 4) != 0)
    {
        Print(2, "Attempt to read header from file at position %llu, but BlockStart marker not found.",
              static_cast<unsigned long long>(record.m_position));
        return false;
    }
    record.m_bodySize = Get<int32_t>(bytes + 4);
    record.m_timePoint = Get<int32_t>(bytes + 8);
    record.m_path = Get<int32_t>(bytes + 12);
    record.m_check = Get<uint32_t>(bytes + 16);
    if (record.m_bodySize < 1 || record.m_bodySize > k_maxRecordBodySize)
    {
        Print(2, "Attempt to read header from file at position %llu, but bad block size %d found.",
              static_cast<unsigned long long>(record.m_position), record.m_bodySize);
        return false;
    }
    return true;
}

std::shared_ptr<uint8_t> AllocateBody(uint64_t size)
{
    uint8_t* bytes = new (std::nothrow) uint8_t[size];
    if (!bytes)
        return {};
    return std::shared_ptr<uint8_t>(bytes, std::default_delete<uint8_t[]>());
}

bool EndMarkerOk(const Record& record)
{
    if (std::memcmp(record.m_body.get() + record.m_bodySize, k_recordEndMarker, 4) == 0)
        return true;
    Print(2, "Record at position %llu has no end marker.", static_cast<unsigned long long>(record.m_position));
    return false;
}

} // namespace

// ---- RecordBuffer -----------------------------------------------------------------------------------------

bool RecordBuffer::Allocate(uint64_t maxBodySize)
{
    m_bodySize = 0;
    m_chunks.clear();
    m_storage.reset();
    const uint64_t needed = maxBodySize + k_recordFramingSize;
    if (m_bytes && m_capacity >= needed)
        return true;
    m_bytes.reset();
    m_capacity = 0;
    if (maxBodySize > uint64_t(k_maxRecordBodySize))
        return false;
    try
    {
        m_bytes = RasterBufferPool::Allocate(needed, RasterBufferPool::Contents::Unset);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    m_capacity = needed;
    return true;
}

namespace
{
void WriteHeaderStart(uint8_t* bytes, uint64_t bodySize)
{
    std::memcpy(bytes, k_recordStartMarker, 4);
    Put<int32_t>(bytes + 4, int32_t(bodySize));
    Put<int32_t>(bytes + 8, 0);
    Put<int32_t>(bytes + 12, 0);
    Put<uint32_t>(bytes + 16, 0);
}
} // namespace

void RecordBuffer::SetBodySize(uint64_t bodySize)
{
    m_chunks.clear();
    m_storage.reset();
    m_bodySize = bodySize;
    uint8_t* bytes = m_bytes.get();
    WriteHeaderStart(bytes, bodySize);
    std::memcpy(bytes + k_recordHeaderSize + bodySize, k_recordEndMarker, 4);
}

void RecordBuffer::SetBodyInPieces(uint64_t slotBytes, std::vector<uint32_t> chunkSizes)
{
    const uint64_t tableBytes = 4 * uint64_t(chunkSizes.size());
    uint64_t bodySize = tableBytes;
    m_chunks.clear();
    m_storage.reset();
    const uint8_t* slots = Body() + tableBytes;
    for (size_t c = 0; c < chunkSizes.size(); ++c)
    {
        m_chunks.push_back({slots + c * slotBytes, chunkSizes[c]});
        bodySize += chunkSizes[c];
    }
    m_bodySize = bodySize;
    WriteHeaderStart(m_bytes.get(), bodySize);
}

bool RecordBuffer::SetBodyFromChunks(std::vector<Piece> chunks, std::shared_ptr<void> storage)
{
    const uint64_t tableBytes = 4 * uint64_t(chunks.size());
    if (chunks.empty() || !Allocate(tableBytes))
        return false;
    uint64_t bodySize = tableBytes;
    for (size_t c = 0; c < chunks.size(); ++c)
    {
        Put<uint32_t>(Body() + 4 * c, uint32_t(chunks[c].size));
        bodySize += chunks[c].size;
    }
    m_bodySize = bodySize;
    m_chunks = std::move(chunks);
    m_storage = std::move(storage);
    WriteHeaderStart(m_bytes.get(), bodySize);
    return true;
}

std::vector<RecordBuffer::Piece> RecordBuffer::Pieces() const
{
    if (!IsInPieces())
        return {Piece{m_bytes.get(), Size()}};
    const uint64_t tableBytes = 4 * uint64_t(m_chunks.size());
    std::vector<Piece> pieces;
    pieces.reserve(m_chunks.size() + 2);
    pieces.push_back({m_bytes.get(), k_recordHeaderSize + tableBytes});
    pieces.insert(pieces.end(), m_chunks.begin(), m_chunks.end());
    pieces.push_back({reinterpret_cast<const uint8_t*>(k_recordEndMarker), sizeof(k_recordEndMarker)});
    return pieces;
}

bool RecordBuffer::HoldsEveryChunk() const
{
    for (const Piece& chunk : m_chunks)
        if (chunk.data == nullptr)
            return false;
    return true;
}

bool RecordBuffer::Gather()
{
    if (!IsInPieces())
        return true;
    if (!HoldsEveryChunk())
        return false;
    const uint64_t tableBytes = 4 * uint64_t(m_chunks.size());
    if (m_storage)
    {
        // The chunks lie in memory of their own: the record is copied whole into a buffer of its size, header
        // (and a checksum already written) included.
        std::shared_ptr<uint8_t> joined;
        try
        {
            joined = RasterBufferPool::Allocate(Size(), RasterBufferPool::Contents::Unset);
        }
        catch (const std::bad_alloc&)
        {
            return false;
        }
        uint64_t at = 0;
        for (const Piece& piece : Pieces())
        {
            std::memcpy(joined.get() + at, piece.data, size_t(piece.size));
            at += piece.size;
        }
        m_bytes = std::move(joined);
        m_capacity = Size();
        m_chunks.clear();
        m_storage.reset();
        return true;
    }
    uint8_t* body = Body();
    uint64_t used = tableBytes;
    // Chunk c moves down to `used`, which never passes its slot's start: the copies never overlap a chunk
    // still to be moved.
    for (const Piece& chunk : m_chunks)
    {
        std::memmove(body + used, chunk.data, size_t(chunk.size));
        used += chunk.size;
    }
    // The body keeps its size, so the header (and a checksum already written) stays valid.
    m_chunks.clear();
    std::memcpy(body + used, k_recordEndMarker, 4);
    return true;
}

// ---- Body encoding ----------------------------------------------------------------------------------------

int ElementSizeOfRasterType(Raster::DataType type)
{
    DataType dataType;
    Channels channels;
    RasterTypeToDataTypeAndChannel(type, dataType, channels);
    switch (int(dataType))
    {
    case UINT8: return 1;
    case UINT16:
    case HALF_FLOAT: return 2;
    case UINT32:
    case FLOAT: return 4;
    default: return 0;
    }
}

uint64_t MaxEncodedBodySize(uint64_t rawBytes)
{
    // A compressed body is kept only when it is strictly smaller than the raw bytes.
    return rawBytes;
}

bool EncodeRawBody(const uint8_t* raw, uint64_t rawBytes, RecordBuffer& record)
{
    if (rawBytes == 0 || rawBytes > uint64_t(k_maxRecordBodySize) || !record.Allocate(rawBytes))
        return false;
    std::memcpy(record.Body(), raw, rawBytes);
    record.SetBodySize(rawBytes);
    return true;
}

bool EncodeBody(const uint8_t* raw, uint64_t rawBytes, int elementSize, RecordBuffer& record)
{
    if (rawBytes == 0 || rawBytes > uint64_t(k_maxRecordBodySize) || !record.Allocate(rawBytes))
        return false;
    const uint64_t chunks = ChunkCount(rawBytes);
    const uint64_t tableBytes = 4 * chunks;
    uint8_t* scratch = IsSplit(elementSize) ? ScratchChunk() : nullptr;
    bool compressed = tableBytes < rawBytes && (!IsSplit(elementSize) || scratch);
    uint8_t* body = record.Body();
    uint64_t used = tableBytes;
    for (uint64_t c = 0; compressed && c < chunks; ++c)
    {
        const uint64_t start = c * k_compressionChunkSize;
        const int length = int(std::min<uint64_t>(k_compressionChunkSize, rawBytes - start));
        const uint8_t* source = raw + start;
        if (scratch)
        {
            Split(source, scratch, size_t(length), elementSize);
            source = scratch;
        }
        // Room up to one byte below the raw size: LZ4 gives up (0) as soon as the body would not be smaller.
        const uint64_t room = rawBytes - 1 - used;
        const int capacity = int(std::min<uint64_t>(room, uint64_t(LZ4_compressBound(length))));
        const int written = capacity > 0 ? LZ4_compress_default(reinterpret_cast<const char*>(source),
                                                                 reinterpret_cast<char*>(body + used), length,
                                                                 capacity)
                                         : 0;
        if (written <= 0)
        {
            compressed = false;
            break;
        }
        Put<uint32_t>(body + 4 * c, uint32_t(written));
        used += uint64_t(written);
    }
    if (!compressed)
    {
        std::memcpy(body, raw, rawBytes);
        used = rawBytes;
    }
    record.SetBodySize(used);
    return true;
}

namespace
{
// EncodeBodyInParallel's work: every chunk compressed on its own into a slot of its worst-case size, then
// either the slots closed up (`inPieces` false) or the chunks left in them.
bool EncodeIntoSlots(const uint8_t* raw, uint64_t rawBytes, int elementSize, RecordBuffer& record,
                     const ChunkRunner& runChunks, bool inPieces)
{
    const uint64_t chunks = ChunkCount(rawBytes);
    const uint64_t tableBytes = 4 * chunks;
    const uint64_t slotBytes = uint64_t(LZ4_compressBound(int(k_compressionChunkSize)));
    if (!runChunks || chunks < 2 || rawBytes > uint64_t(k_maxRecordBodySize) ||
        tableBytes + chunks * slotBytes > uint64_t(k_maxRecordBodySize))
        return EncodeBody(raw, rawBytes, elementSize, record);
    if (!record.Allocate(tableBytes + chunks * slotBytes))
        return false;

    uint8_t* body = record.Body();
    std::vector<int> written(chunks, 0);
    const auto chunkSource = [&](uint64_t c, uint8_t* scratch, int& length)
    {
        const uint64_t start = c * k_compressionChunkSize;
        length = int(std::min<uint64_t>(k_compressionChunkSize, rawBytes - start));
        if (!IsSplit(elementSize))
            return raw + start;
        Split(raw + start, scratch, size_t(length), elementSize);
        return static_cast<const uint8_t*>(scratch);
    };
    runChunks(chunks,
              [&](uint64_t c)
              {
                  uint8_t* scratch = IsSplit(elementSize) ? ScratchChunk() : nullptr;
                  if (IsSplit(elementSize) && !scratch)
                      return;
                  int length = 0;
                  const uint8_t* source = chunkSource(c, scratch, length);
                  uint8_t* slot = body + tableBytes + c * slotBytes;
                  written[c] = LZ4_compress_default(reinterpret_cast<const char*>(source),
                                                    reinterpret_cast<char*>(slot), length, int(slotBytes));
                  // Closing the slots up later moves bytes only: the rest of the slot is touched here, on this
                  // thread, so that the moves take no page faults on a fresh buffer. Chunks left in their slots
                  // never touch the rest.
                  if (written[c] > 0 && !inPieces)
                      std::memset(slot + written[c], 0, size_t(slotBytes - uint64_t(written[c])));
              });

    // The serial encoder gives each chunk only the room left below the raw size. Where that room is below
    // the chunk's bound LZ4 works in its limited mode, which may give up although the result would fit, so
    // such chunks are compressed again with that room to decide as the serial encoder does. With room to
    // spare the output is the same in both modes.
    bool compressed = tableBytes < rawBytes;
    uint64_t used = tableBytes;
    for (uint64_t c = 0; compressed && c < chunks; ++c)
    {
        const int length = int(std::min<uint64_t>(k_compressionChunkSize, rawBytes - c * k_compressionChunkSize));
        const uint64_t room = rawBytes - 1 - used;
        const int capacity = int(std::min<uint64_t>(room, uint64_t(LZ4_compressBound(length))));
        if (written[c] <= 0 || written[c] > capacity)
        {
            compressed = false;
            break;
        }
        if (capacity < LZ4_compressBound(length))
        {
            uint8_t* scratch = IsSplit(elementSize) ? ScratchChunk() : nullptr;
            int sourceLength = 0;
            const uint8_t* source = chunkSource(c, scratch, sourceLength);
            std::unique_ptr<char[]> limited(new (std::nothrow) char[size_t(capacity)]);
            if (!limited || LZ4_compress_default(reinterpret_cast<const char*>(source), limited.get(), sourceLength,
                                                 capacity) != written[c])
            {
                compressed = false;
                break;
            }
        }
        if (!inPieces)
            std::memmove(body + used, body + tableBytes + c * slotBytes, size_t(written[c]));
        Put<uint32_t>(body + 4 * c, uint32_t(written[c]));
        used += uint64_t(written[c]);
    }
    if (!compressed)
    {
        std::memcpy(body, raw, rawBytes);
        record.SetBodySize(rawBytes);
        return true;
    }
    if (inPieces)
        record.SetBodyInPieces(slotBytes, std::vector<uint32_t>(written.begin(), written.end()));
    else
        record.SetBodySize(used);
    return true;
}
}  // namespace

bool EncodeBodyInParallel(const uint8_t* raw, uint64_t rawBytes, int elementSize, RecordBuffer& record,
                          const ChunkRunner& runChunks)
{
    return EncodeIntoSlots(raw, rawBytes, elementSize, record, runChunks, false);
}

bool EncodeBodyInPieces(const uint8_t* raw, uint64_t rawBytes, int elementSize, RecordBuffer& record,
                        const ChunkRunner& runChunks)
{
    return EncodeIntoSlots(raw, rawBytes, elementSize, record, runChunks, true);
}

bool EncodeBlockInPieces(const Raster& block, RecordBuffer& record, const ChunkRunner& runChunks)
{
    if (!block.Valid() || !block.m_data)
        return false;
    return EncodeBodyInPieces(block.m_data.get(), block.GetDataSize(), ElementSizeOfRasterType(block.GetDataType()),
                              record, runChunks);
}

bool EncodeBlockInParallel(const Raster& block, RecordBuffer& record, const ChunkRunner& runChunks)
{
    if (!block.Valid() || !block.m_data)
        return false;
    return EncodeBodyInParallel(block.m_data.get(), block.GetDataSize(), ElementSizeOfRasterType(block.GetDataType()),
                                record, runChunks);
}

bool EncodeBlock(const Raster& block, RecordBuffer& record)
{
    if (!block.Valid() || !block.m_data)
        return false;
    return EncodeBody(block.m_data.get(), block.GetDataSize(), ElementSizeOfRasterType(block.GetDataType()),
                      record);
}

// ---- Streamed encoding ------------------------------------------------------------------------------------

namespace
{
// Compressed chunks are copied into storage of this size, taken from the raster buffer pool as a stream
// fills: a record that has been written gives its storage back, and the next block's chunks go into it
// without new memory being touched. The size is the pool's least for huge pages: a series converted into a
// single block (a CT of 256 slices) keeps its whole record in fresh storage, which then costs a fault per
// 2 MB instead of one per 4 KB page (18,000 faults of a 256-slice conversion became 2,100).
constexpr uint64_t k_streamStorageBytes = RasterBufferPool::k_hugePageMinimum;

// Room for the compressed form of any chunk.
const int k_chunkBound = LZ4_compressBound(int(k_compressionChunkSize));

// One compressed chunk's worth of scratch per thread.
char* CompressedScratch()
{
    thread_local std::unique_ptr<char[]> s_scratch;
    if (!s_scratch)
        s_scratch.reset(new (std::nothrow) char[size_t(k_chunkBound)]);
    return s_scratch.get();
}

// `count` whole elements into the byte planes of a chunk whose planes are `stride` long, from element
// `first` of the chunk on.
void SplitRun(const uint8_t* in, uint8_t* planes, size_t first, size_t count, size_t stride, int elementSize)
{
    if (elementSize == 2)
        SplitPlanes<2>(in, planes + first, count, stride);
    else
        SplitPlanes<4>(in, planes + first, count, stride);
}
}  // namespace

struct BodyStream::State
{
    struct Chunk
    {
        // Raw bytes put so far; the chunk is compressed by the Put that brings it to its length.
        std::atomic<uint64_t> filled{0};
        // The chunk's split (or, for bytes, raw) form while it is put in parts.
        std::unique_ptr<uint8_t[]> parts;
        const uint8_t* data = nullptr;
        int size = 0;
        // The storage buffer that holds it.
        size_t buffer = 0;
        // Set (released) once data and size are.
        std::atomic<bool> kept{false};
    };

    uint64_t rawBytes = 0;
    int elementSize = 1;
    bool split = false;
    uint64_t chunkCount = 0;
    std::unique_ptr<Chunk[]> chunks;
    std::atomic<bool> failed{false};
    std::atomic<uint64_t> held{0};

    // Guards the storage, the cursor into its last buffer and the chunks' part buffers.
    std::mutex mutex;
    std::vector<std::shared_ptr<uint8_t>> storage;
    // The highest chunk each storage buffer holds: a buffer whose chunks are all in the file goes back.
    std::vector<uint64_t> storageLast;
    uint64_t storageUsed = 0;
    uint64_t storageSize = 0;
    std::vector<std::unique_ptr<uint8_t[]>> spareParts;

    // The chunk sink and the first chunk it has not been given; sinkMutex is held by the thread giving.
    ChunkSink sink;
    ChunkReader reader;
    std::mutex sinkMutex;
    std::atomic<uint64_t> sunk{0};
    // Under sinkMutex: the chunks wholly in the file (a prefix of those given) and their bytes.
    uint64_t stored = 0;
    uint64_t storedBytes = 0;

    // Storage buffers hold this much (a small block's stream takes one buffer of its size).
    uint64_t storageBytes = k_streamStorageBytes;

    uint64_t Length(uint64_t c) const { return std::min<uint64_t>(k_compressionChunkSize, rawBytes - c * k_compressionChunkSize); }

    bool Fail()
    {
        failed = true;
        return false;
    }

    // Keeps the compressed form of chunk c.
    bool Keep(uint64_t c, const char* compressed, int size)
    {
        uint8_t* at = nullptr;
        {
            std::lock_guard lock(mutex);
            if (storage.empty() || storageSize - storageUsed < uint64_t(size))
            {
                const uint64_t bytes = std::max(storageBytes, uint64_t(size));
                try
                {
                    storage.push_back(RasterBufferPool::Allocate(bytes, RasterBufferPool::Contents::Unset));
                }
                catch (const std::bad_alloc&)
                {
                    return Fail();
                }
                storageLast.push_back(c);
                storageUsed = 0;
                storageSize = bytes;
            }
            at = storage.back().get() + storageUsed;
            storageUsed += uint64_t(size);
            storageLast.back() = std::max(storageLast.back(), c);
            chunks[c].buffer = storage.size() - 1;
        }
        std::memcpy(at, compressed, size_t(size));
        chunks[c].data = at;
        chunks[c].size = size;
        chunks[c].kept.store(true, std::memory_order_release);
        held.fetch_add(uint64_t(size), std::memory_order_relaxed);
        if (sink)
            Sink();
        return true;
    }

    // Gives the sink the chunks kept in order from the first it lacks. A thread that finds another giving
    // leaves it to that one, which looks again before it lets go.
    void Sink()
    {
        for (;;)
        {
            std::unique_lock lock(sinkMutex, std::try_to_lock);
            if (!lock.owns_lock())
                return;
            uint64_t next = sunk.load(std::memory_order_relaxed);
            const uint64_t first = next;
            uint64_t inFile = 0;
            for (; next < chunkCount && chunks[next].kept.load(std::memory_order_acquire); ++next)
                inFile = sink(chunks[next].data, uint64_t(chunks[next].size));
            sunk.store(next, std::memory_order_release);
            if (next != first && reader)
                GiveBackStored(next, inFile);
            lock.unlock();
            if (next >= chunkCount || !chunks[next].kept.load(std::memory_order_acquire))
                return;
        }
    }

    // Under sinkMutex, once chunks before `given` were given and `inFile` of their bytes are in the file:
    // every storage buffer but the one being filled whose chunks are all there goes back to the pool.
    void GiveBackStored(uint64_t given, uint64_t inFile)
    {
        while (stored < given && storedBytes + uint64_t(chunks[stored].size) <= inFile)
            storedBytes += uint64_t(chunks[stored++].size);
        std::vector<std::shared_ptr<uint8_t>> free;
        {
            std::lock_guard lock(mutex);
            for (size_t i = 0; i + 1 < storage.size(); ++i)
                if (storage[i] && storageLast[i] < stored)
                    free.push_back(std::move(storage[i]));
        }
        // Unmapped (or pooled) outside the lock.
        free.clear();
    }

    // Chunk c from its split (or raw) form.
    bool Compress(uint64_t c, const uint8_t* source)
    {
        char* out = CompressedScratch();
        if (!out)
            return Fail();
        const int size = LZ4_compress_default(reinterpret_cast<const char*>(source), out, int(Length(c)), k_chunkBound);
        return size > 0 ? Keep(c, out, size) : Fail();
    }

    uint8_t* PartsOf(uint64_t c)
    {
        std::lock_guard lock(mutex);
        Chunk& chunk = chunks[c];
        if (!chunk.parts)
        {
            if (!spareParts.empty())
            {
                chunk.parts = std::move(spareParts.back());
                spareParts.pop_back();
            }
            else
                chunk.parts.reset(new (std::nothrow) uint8_t[k_compressionChunkSize]);
        }
        return chunk.parts.get();
    }

    void ReleaseParts(uint64_t c)
    {
        std::lock_guard lock(mutex);
        spareParts.push_back(std::move(chunks[c].parts));
    }

    // Whether chunk c's storage went back (after the Puts: no lock needed).
    bool Held(uint64_t c) const { return storage[chunks[c].buffer] != nullptr; }

    // Chunk c's split (or raw) form again, into `out`; a chunk no longer held is read back from `at` of the
    // chunks' bytes into `in` (room for any chunk) first.
    bool Expand(uint64_t c, uint8_t* out, uint64_t at, char* in) const
    {
        const char* source = reinterpret_cast<const char*>(chunks[c].data);
        if (!Held(c))
        {
            if (!in || !reader || !reader(at, reinterpret_cast<uint8_t*>(in), uint64_t(chunks[c].size)))
                return false;
            source = in;
        }
        const int length = int(Length(c));
        return LZ4_decompress_safe(source, reinterpret_cast<char*>(out), chunks[c].size, length) == length;
    }
};

uint64_t BodyStream::MaxHeldBytes(uint64_t rawBytes)
{
    const uint64_t chunks = ChunkCount(rawBytes);
    return rawBytes + rawBytes / 255 + 16 * chunks;
}

BodyStream::BodyStream(uint64_t rawBytes, int elementSize) : m_state(std::make_shared<State>())
{
    State& s = *m_state;
    s.rawBytes = rawBytes;
    s.split = IsSplit(elementSize);
    s.elementSize = s.split ? elementSize : 1;
    s.chunkCount = ChunkCount(rawBytes);
    s.storageBytes = std::min(k_streamStorageBytes, MaxHeldBytes(rawBytes));
    if (rawBytes == 0 || rawBytes > uint64_t(k_maxRecordBodySize) || rawBytes % uint64_t(s.elementSize) != 0)
        s.failed = true;
    else
        s.chunks.reset(new (std::nothrow) State::Chunk[size_t(s.chunkCount)]);
    if (!s.chunks)
        s.failed = true;
}

bool BodyStream::Put(uint64_t offset, const uint8_t* bytes, uint64_t size)
{
    State& s = *m_state;
    const uint64_t element = uint64_t(s.elementSize);
    if (s.failed || offset > s.rawBytes || size > s.rawBytes - offset || offset % element != 0 ||
        size % element != 0)
        return s.Fail();
    const uint64_t end = offset + size;
    for (uint64_t at = offset; at < end;)
    {
        const uint64_t c = at / k_compressionChunkSize;
        const uint64_t start = c * k_compressionChunkSize;
        const uint64_t length = s.Length(c);
        const uint64_t until = std::min(start + length, end);
        const uint8_t* in = bytes + (at - offset);
        State::Chunk& chunk = s.chunks[c];
        if (at == start && until == start + length)
        {
            // The whole chunk at once: split on this thread's scratch and compressed at once.
            if (chunk.filled.exchange(length, std::memory_order_acq_rel) != 0)
                return s.Fail();
            const uint8_t* source = in;
            if (s.split)
            {
                uint8_t* scratch = ScratchChunk();
                if (!scratch)
                    return s.Fail();
                Split(in, scratch, size_t(length), s.elementSize);
                source = scratch;
            }
            if (!s.Compress(c, source))
                return false;
        }
        else
        {
            uint8_t* parts = s.PartsOf(c);
            if (!parts)
                return s.Fail();
            if (s.split)
                SplitRun(in, parts, size_t((at - start) / element), size_t((until - at) / element),
                         size_t(length / element), s.elementSize);
            else
                std::memcpy(parts + (at - start), in, size_t(until - at));
            // Release for the bytes split here, acquire for those of the Puts before: the Put that fills the
            // chunk sees all of them.
            const uint64_t filled = chunk.filled.fetch_add(until - at, std::memory_order_acq_rel) + (until - at);
            if (filled > length)
                return s.Fail();
            if (filled == length)
            {
                if (!s.Compress(c, parts))
                    return false;
                s.ReleaseParts(c);
            }
        }
        at = until;
    }
    return true;
}

uint64_t BodyStream::HeldBytes() const
{
    return m_state->held.load(std::memory_order_relaxed);
}

void BodyStream::SetChunkSink(ChunkSink sink, ChunkReader reader)
{
    m_state->sink = std::move(sink);
    m_state->reader = std::move(reader);
}

bool BodyStream::Finish(RecordBuffer& record)
{
    State& s = *m_state;
    if (s.failed)
        return false;
    for (uint64_t c = 0; c < s.chunkCount; ++c)
        if (s.chunks[c].filled.load(std::memory_order_acquire) != s.Length(c) || !s.chunks[c].data)
            return false;
    {
        std::lock_guard lock(s.mutex);
        s.spareParts.clear();
    }
    uint8_t* scratch = ScratchChunk();
    if (!scratch)
        return false;
    // Chunks that went to the file are read back into this (only the Puts use it, and they are done).
    char* readBack = CompressedScratch();
    // EncodeBody's decision, chunk by chunk: each chunk gets the room left below the raw size; where that is
    // below its bound, LZ4's limited mode decides, as EncodeIntoSlots checks it.
    const uint64_t tableBytes = 4 * s.chunkCount;
    bool compressed = tableBytes < s.rawBytes;
    uint64_t used = tableBytes;
    for (uint64_t c = 0; compressed && c < s.chunkCount; ++c)
    {
        const int length = int(s.Length(c));
        const uint64_t room = s.rawBytes - 1 - used;
        const int capacity = int(std::min<uint64_t>(room, uint64_t(LZ4_compressBound(length))));
        const int size = s.chunks[c].size;
        if (size > capacity)
        {
            compressed = false;
            break;
        }
        if (capacity < LZ4_compressBound(length))
        {
            std::unique_ptr<char[]> limited(new (std::nothrow) char[size_t(std::max(capacity, 1))]);
            if (!limited || !s.Expand(c, scratch, used - tableBytes, readBack) ||
                LZ4_compress_default(reinterpret_cast<const char*>(scratch), limited.get(), length, capacity) != size)
            {
                compressed = false;
                break;
            }
        }
        used += uint64_t(size);
    }
    if (compressed)
    {
        std::vector<WritePiece> pieces;
        pieces.reserve(size_t(s.chunkCount));
        for (uint64_t c = 0; c < s.chunkCount; ++c)
            pieces.push_back({s.Held(c) ? s.chunks[c].data : nullptr, uint64_t(s.chunks[c].size)});
        return record.SetBodyFromChunks(std::move(pieces), m_state);
    }
    // Stored raw: every chunk back to its raw bytes.
    if (!record.Allocate(s.rawBytes))
        return false;
    uint8_t* body = record.Body();
    uint64_t at = 0;
    for (uint64_t c = 0; c < s.chunkCount; ++c)
    {
        uint8_t* out = body + c * k_compressionChunkSize;
        if (!s.Expand(c, s.split ? scratch : out, at, readBack))
            return false;
        at += uint64_t(s.chunks[c].size);
        if (s.split)
            Join(scratch, out, size_t(s.Length(c)), s.elementSize);
    }
    record.SetBodySize(s.rawBytes);
    return true;
}

bool DecodeBody(const uint8_t* body, uint64_t bodySize, int elementSize, uint8_t* out, uint64_t rawBytes)
{
    if (bodySize == 0 || bodySize > rawBytes)
        return false;
    if (bodySize == rawBytes)
    {
        std::memcpy(out, body, rawBytes);
        return true;
    }
    const uint64_t chunks = ChunkCount(rawBytes);
    const uint64_t tableBytes = 4 * chunks;
    if (bodySize < tableBytes)
        return false;
    uint64_t total = tableBytes;
    for (uint64_t c = 0; c < chunks; ++c)
        total += Get<uint32_t>(body + 4 * c);
    if (total != bodySize)
        return false;
    uint8_t* scratch = IsSplit(elementSize) ? ScratchChunk() : nullptr;
    if (IsSplit(elementSize) && !scratch)
        return false;
    const uint8_t* source = body + tableBytes;
    for (uint64_t c = 0; c < chunks; ++c)
    {
        const uint64_t start = c * k_compressionChunkSize;
        const int length = int(std::min<uint64_t>(k_compressionChunkSize, rawBytes - start));
        const uint32_t stored = Get<uint32_t>(body + 4 * c);
        // Every size is below the body size (<= 2^30), so it fits an int.
        uint8_t* target = scratch ? scratch : out + start;
        const int decoded = LZ4_decompress_safe(reinterpret_cast<const char*>(source),
                                                reinterpret_cast<char*>(target), int(stored), length);
        if (decoded != length)
            return false;
        if (scratch)
            Join(scratch, out + start, size_t(length), elementSize);
        source += stored;
    }
    return true;
}

// ---- Framing ----------------------------------------------------------------------------------------------

uint32_t RecordChecksum(const uint8_t* sizeTimePath12, const uint8_t* body, uint64_t bodySize)
{
    XXH3_state_t state;
    XXH3_INITSTATE(&state);
    XXH3_64bits_reset(&state);
    XXH3_64bits_update(&state, sizeTimePath12, 12);
    XXH3_64bits_update(&state, body, size_t(bodySize));
    return uint32_t(XXH3_64bits_digest(&state));
}

namespace
{
// The hash of a record in pieces begins with the header's size, time point and path, then the size table
// that follows the header in the first piece.
void StartPiecesHash(XXH3_state_t& state, const uint8_t* bytes, const RecordBuffer::Piece& first)
{
    XXH3_INITSTATE(&state);
    XXH3_64bits_reset(&state);
    XXH3_64bits_update(&state, bytes + 4, 12);
    XXH3_64bits_update(&state, first.data + k_recordHeaderSize, size_t(first.size - k_recordHeaderSize));
}
} // namespace

void FinishVolumeRecord(RecordBuffer& record, int32_t timePoint, int32_t path)
{
    uint8_t* bytes = record.Bytes();
    Put<int32_t>(bytes + 8, timePoint);
    Put<int32_t>(bytes + 12, path);
    if (!record.IsInPieces())
    {
        Put<uint32_t>(bytes + 16, RecordChecksum(bytes + 4, record.Body(), record.BodySize()));
        return;
    }
    // The same hash over the body's pieces: the size table (in the first piece, after the header), then
    // the chunks; the end marker is not hashed.
    const std::vector<RecordBuffer::Piece> pieces = record.Pieces();
    XXH3_state_t state;
    StartPiecesHash(state, bytes, pieces.front());
    for (size_t i = 1; i + 1 < pieces.size(); ++i)
        XXH3_64bits_update(&state, pieces[i].data, size_t(pieces[i].size));
    Put<uint32_t>(bytes + 16, uint32_t(XXH3_64bits_digest(&state)));
}

bool FinishVolumeRecord(RecordBuffer& record, int32_t timePoint, int32_t path, const BodyStream::ChunkReader& readChunks)
{
    if (record.HoldsEveryChunk())
    {
        FinishVolumeRecord(record, timePoint, path);
        return true;
    }
    uint8_t* bytes = record.Bytes();
    Put<int32_t>(bytes + 8, timePoint);
    Put<int32_t>(bytes + 12, path);
    const std::vector<RecordBuffer::Piece> pieces = record.Pieces();
    XXH3_state_t state;
    StartPiecesHash(state, bytes, pieces.front());
    // Runs of chunks that went to the file are read back a chunk's raw size at a time into this thread's
    // scratch chunk, whose pages are touched already.
    constexpr uint64_t k_readBytes = k_compressionChunkSize;
    uint8_t* const readBuffer = ScratchChunk();
    uint64_t at = 0;
    for (size_t i = 1; i + 1 < pieces.size(); ++i)
    {
        const RecordBuffer::Piece& piece = pieces[i];
        if (piece.data != nullptr)
            XXH3_64bits_update(&state, piece.data, size_t(piece.size));
        else
        {
            if (!readChunks || !readBuffer)
                return false;
            // The run of missing pieces from here, read as one range.
            uint64_t run = 0;
            size_t j = i;
            for (; j + 1 < pieces.size() && pieces[j].data == nullptr; ++j)
                run += pieces[j].size;
            for (uint64_t done = 0; done < run;)
            {
                const uint64_t part = std::min(k_readBytes, run - done);
                if (!readChunks(at + done, readBuffer, part))
                    return false;
                XXH3_64bits_update(&state, readBuffer, size_t(part));
                done += part;
            }
            at += run;
            i = j - 1;
            continue;
        }
        at += piece.size;
    }
    Put<uint32_t>(bytes + 16, uint32_t(XXH3_64bits_digest(&state)));
    return true;
}

void FinishMaskRecord(RecordBuffer& record, int32_t timePoint, int32_t path)
{
    uint8_t* bytes = record.Bytes();
    Put<int32_t>(bytes + 8, timePoint);
    Put<int32_t>(bytes + 12, path);
    Put<uint32_t>(bytes + 16, k_maskRecordCheck);
}

// ---- Record -----------------------------------------------------------------------------------------------

bool Record::ReadHeader(FileInterface& file, uint64_t position)
{
    m_position = position;
    m_body.reset();
    uint8_t bytes[k_recordHeaderSize];
    size_t delivered = 0;
    const int error = file.ReadAt(position, bytes, sizeof bytes, delivered);
    if (error != 0 || delivered != sizeof bytes)
    {
        Print(2, "Attempt to read header from file at position %llu, but the file ends or fails (%s).",
              static_cast<unsigned long long>(position), error ? std::strerror(error) : "short read");
        return false;
    }
    return ParseRecordHeader(bytes, *this);
}

bool Record::ReadHeader(const QV::FileHandle& file)
{
    m_position = file.Tell();
    m_body.reset();
    uint8_t bytes[k_recordHeaderSize];
    if (!file.Read(reinterpret_cast<char*>(bytes), sizeof bytes))
    {
        Print(2, "Attempt to read header from file at position %llu, but the file ends.",
              static_cast<unsigned long long>(m_position));
        return false;
    }
    return ParseRecordHeader(bytes, *this);
}

bool Record::ReadBody(FileInterface& file)
{
    m_body.reset();
    if (m_bodySize < 1 || m_bodySize > k_maxRecordBodySize)
        return false;
    uint64_t fileSize = 0;
    const uint64_t bodyStart = m_position + k_recordHeaderSize;
    const uint64_t length = uint64_t(m_bodySize) + k_recordTrailerSize;
    if (file.GetSize(fileSize) != 0 || fileSize < bodyStart || fileSize - bodyStart < length)
    {
        Print(2, "Record at position %llu claims %d body bytes, more than the file holds.",
              static_cast<unsigned long long>(m_position), m_bodySize);
        return false;
    }
    std::shared_ptr<uint8_t> body = AllocateBody(length);
    if (!body)
        return false;
    size_t delivered = 0;
    const int error = file.ReadAt(bodyStart, body.get(), length, delivered);
    if (error != 0 || delivered != length)
    {
        Print(2, "Record at position %llu: body read failed (%s).", static_cast<unsigned long long>(m_position),
              error ? std::strerror(error) : "short read");
        return false;
    }
    m_body = std::move(body);
    if (!EndMarkerOk(*this))
    {
        m_body.reset();
        return false;
    }
    return true;
}

bool Record::ReadBody(const QV::FileHandle& file)
{
    m_body.reset();
    if (m_bodySize < 1 || m_bodySize > k_maxRecordBodySize)
        return false;
    const uint64_t length = uint64_t(m_bodySize) + k_recordTrailerSize;
    if (file.GetBytesLeft() < length)
    {
        Print(2, "Record at position %llu claims %d body bytes, more than the file holds.",
              static_cast<unsigned long long>(m_position), m_bodySize);
        return false;
    }
    std::shared_ptr<uint8_t> body = AllocateBody(length);
    if (!body || !file.Read(reinterpret_cast<char*>(body.get()), length))
        return false;
    m_body = std::move(body);
    if (!EndMarkerOk(*this))
    {
        m_body.reset();
        return false;
    }
    return true;
}

bool Record::ChecksumMatches() const
{
    if (!m_body)
        return false;
    uint8_t fields[12];
    Put<int32_t>(fields, m_bodySize);
    Put<int32_t>(fields + 4, m_timePoint);
    Put<int32_t>(fields + 8, m_path);
    return RecordChecksum(fields, m_body.get(), uint64_t(m_bodySize)) == m_check;
}

// ---- Index table ------------------------------------------------------------------------------------------

std::vector<uint8_t> IndexTable::Serialise() const
{
    std::vector<uint8_t> bytes(SerialisedSize());
    uint8_t* at = bytes.data();
    Put<int32_t>(at, int32_t(m_entries.size()));
    Put<int32_t>(at + 4, m_nodesPerFrame);
    Put<int32_t>(at + 8, int32_t(m_entries.size()));
    at += 12;
    if (!m_entries.empty())
        std::memcpy(at, m_entries.data(), 8 * m_entries.size());
    at += 8 * m_entries.size();
    Put<uint64_t>(at, m_position);
    std::memcpy(at + 8, k_indexTag, 4);
    return bytes;
}

bool IndexTable::Parse(const uint8_t* data, uint64_t size, std::string& error)
{
    if (size < k_indexTableOverhead)
    {
        error = "the index is shorter than its fixed fields";
        return false;
    }
    const int32_t capacity = Get<int32_t>(data);
    const int32_t nodesPerFrame = Get<int32_t>(data + 4);
    const int32_t count = Get<int32_t>(data + 8);
    if (capacity < 0 || uint64_t(capacity) >= k_maxIndexCapacity || count != capacity)
    {
        error = "the index capacity " + std::to_string(capacity) + " does not match its entry count " +
                std::to_string(count);
        return false;
    }
    if (capacity != 0 && !std::has_single_bit(uint32_t(capacity)))
    {
        error = "the index capacity " + std::to_string(capacity) + " is not a power of two";
        return false;
    }
    if (nodesPerFrame < 0)
    {
        error = "the index has a negative block count per frame";
        return false;
    }
    if ((size - k_indexTableOverhead) / 8 != uint64_t(count) || (size - k_indexTableOverhead) % 8 != 0)
    {
        error = "the index entry count " + std::to_string(count) + " does not fit its length";
        return false;
    }
    const uint8_t* tail = data + 12 + 8 * uint64_t(count);
    if (std::memcmp(tail + 8, k_indexTag, 4) != 0)
    {
        error = "the index has no INDX tag";
        return false;
    }
    m_nodesPerFrame = nodesPerFrame;
    m_entries.resize(size_t(count));
    if (count > 0)
        std::memcpy(m_entries.data(), data + 12, 8 * size_t(count));
    m_position = Get<uint64_t>(tail);
    return true;
}

uint64_t NodesPerFrame(int treeK, int height)
{
    if (treeK < 2 || height < 0)
        return 0;
    uint64_t nodes = 0;
    uint64_t level = 1;
    for (int h = 0; h <= height; ++h)
    {
        nodes += level;
        if (nodes >= k_maxIndexCapacity)
            return 0;
        level *= uint64_t(treeK);
    }
    return nodes;
}

bool IndexCapacityFor(uint64_t frames, uint64_t nodesPerFrame, uint64_t& capacity)
{
    capacity = 0;
    if (frames == 0 || nodesPerFrame == 0)
        return true;
    if (frames >= k_maxIndexCapacity || nodesPerFrame >= k_maxIndexCapacity)
        return false;
    const uint64_t needed = frames * nodesPerFrame;
    if (needed >= k_maxIndexCapacity)
        return false;
    capacity = std::bit_ceil(needed);
    return capacity < k_maxIndexCapacity;
}

} // namespace ProjectIO
