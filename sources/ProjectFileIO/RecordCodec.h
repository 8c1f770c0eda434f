#pragma once

// Block records and the serialised block offset index, shared by the volume file (.tsj) and the mask file
// (.tsk). doc/volume-file.md has the byte tables.
//
// A record is
//     "fvgu" | int32 body size | int32 time point | int32 path | uint32 check | body | "ixhF"
// all little-endian. In a volume file `check` is the low 32 bits of XXH3-64 over the twelve bytes at record
// offsets 4..15 followed by the body as stored; in a mask file it is the constant 2 and nothing checks it.
//
// A volume body of B raw bytes is stored either raw (body size == B) or compressed (body size < B): the raw
// bytes cut into chunks of k_compressionChunkSize, each chunk byte-plane split when elements are 2 or 4 bytes
// wide, then LZ4-compressed; the body is one uint32 compressed size per chunk followed by the chunks.
//
// The serialised index is
//     int32 capacity | int32 nodes per frame | int32 entry count | entries (uint64 each) | uint64 position | "INDX"
// where `position` is the file offset of the table itself, so the last twelve bytes of a file that ends with
// an index are the trailer "offset of the table, INDX".

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Volumes/Raster.h"
#include "ProjectFileIO/FileInterface.h"
#include "TsApi.h"

namespace QV
{
class FileHandle;
}

namespace ProjectIO
{

inline constexpr char k_recordStartMarker[4] = {'f', 'v', 'g', 'u'};
inline constexpr char k_recordEndMarker[4] = {'i', 'x', 'h', 'F'};
inline constexpr char k_indexTag[4] = {'I', 'N', 'D', 'X'};
inline constexpr uint32_t k_recordHeaderSize = 20;
inline constexpr uint32_t k_recordTrailerSize = 4;
inline constexpr uint32_t k_recordFramingSize = k_recordHeaderSize + k_recordTrailerSize;
inline constexpr int64_t k_maxRecordBodySize = int64_t(1) << 30;
inline constexpr uint32_t k_compressionChunkSize = 262144;
// The fourth header integer of every mask record.
inline constexpr uint32_t k_maskRecordCheck = 2;
// Index capacities stay below this (slots per file).
inline constexpr uint64_t k_maxIndexCapacity = uint64_t(1) << 30;
// Fixed part of a serialised index: three int32 before the entries, uint64 position and the tag after them.
inline constexpr uint64_t k_indexTableOverhead = 12 + 12;

// One framed record in a single buffer, so that it goes to the file in one write. The header fields are
// filled by FinishVolumeRecord / FinishMaskRecord once time point and path are known.
//
// A record encoded in pieces leaves each compressed chunk where it was compressed instead of closing the
// chunks up: at the start of a slot of its own behind the size table (EncodeBlockInPieces), or in the
// storage of a BodyStream, which the record then keeps. Pieces gives the framed record in file order for
// one gathering write, and Gather closes the chunks up, after which the record is one piece like any other.
// Bytes and Body show the record as stored only when it is not in pieces (in pieces, Body starts with the
// size table).
class TS_API RecordBuffer
{
public:
    using Piece = WritePiece;

    RecordBuffer() = default;
    RecordBuffer(RecordBuffer&&) noexcept = default;
    RecordBuffer& operator=(RecordBuffer&&) noexcept = default;

    // Room for a body of up to `maxBodySize` bytes; the previous contents are lost. False when the memory
    // cannot be had.
    bool Allocate(uint64_t maxBodySize);
    uint8_t* Bytes() { return m_bytes.get(); }
    const uint8_t* Bytes() const { return m_bytes.get(); }
    // Framed size: header, body, end marker.
    uint64_t Size() const { return m_bodySize + k_recordFramingSize; }
    uint8_t* Body() { return m_bytes.get() + k_recordHeaderSize; }
    const uint8_t* Body() const { return m_bytes.get() + k_recordHeaderSize; }
    uint64_t BodySize() const { return m_bodySize; }
    // Sets the body length and writes both markers and the body size into the header.
    void SetBodySize(uint64_t bodySize);
    // Bytes held, for reservations.
    uint64_t Capacity() const { return m_capacity; }
    bool Empty() const { return !m_bytes; }

    bool IsInPieces() const { return !m_chunks.empty(); }
    // The body of a record in pieces: chunk c of `chunkSizes[c]` bytes at body offset table + c x
    // `slotBytes`, the size table (4 bytes a chunk) already at the start of the body. Writes the header's
    // markers and body size.
    void SetBodyInPieces(uint64_t slotBytes, std::vector<uint32_t> chunkSizes);
    // The body of a record in pieces whose chunks lie elsewhere, in memory that `storage` keeps alive for
    // as long as the record holds them: a buffer for the header and the size table is allocated (false when
    // it cannot be), the table and the header's markers and body size are written.
    bool SetBodyFromChunks(std::vector<Piece> chunks, std::shared_ptr<void> storage);
    // The framed record in file order: one piece, or the header with the size table, each chunk and the end
    // marker.
    std::vector<Piece> Pieces() const;
    // Closes the chunks of a record in pieces up behind the size table (nothing for any other record). False
    // when chunks held elsewhere need a buffer of the record's size and it cannot be had, or when some of
    // them are no longer held (a streamed record whose chunks went to the file).
    bool Gather();
    // False for a record in pieces some of whose chunks are no longer held.
    bool HoldsEveryChunk() const;

private:
    std::shared_ptr<uint8_t> m_bytes;
    uint64_t m_capacity = 0;
    uint64_t m_bodySize = 0;
    // In pieces: each chunk's bytes, in m_bytes (slots) or in m_storage.
    std::vector<Piece> m_chunks;
    std::shared_ptr<void> m_storage;
};

// Bytes per channel value of a raster type: 1, 2 or 4 (0 for an unknown type).
TS_API int ElementSizeOfRasterType(Raster::DataType type);

// Upper bound of an encoded body for B raw bytes (the LZ4 bound of every chunk plus the size table).
TS_API uint64_t MaxEncodedBodySize(uint64_t rawBytes);

// Encodes B raw bytes into `record` (allocating it when it is too small): compressed when that is strictly
// smaller than B, raw otherwise. Thread-safe; uses a fixed per-thread scratch chunk. False when B is 0 or
// above k_maxRecordBodySize, or memory is short.
TS_API bool EncodeBody(const uint8_t* raw, uint64_t rawBytes, int elementSize, RecordBuffer& record);
// The same for a block raster; the raster's bytes (rows unpadded, as for every store block) are B.
TS_API bool EncodeBlock(const Raster& block, RecordBuffer& record);
// Runs job(0) .. job(count - 1), possibly on several threads, and returns when all have run.
using ChunkRunner = std::function<void(uint64_t count, const std::function<void(uint64_t)>& job)>;
// The same body, byte for byte, as EncodeBody, with the chunks compressed through `runChunks`. Needs
// room for every chunk's LZ4 bound; a body that would exceed k_maxRecordBodySize so is encoded serially.
TS_API bool EncodeBodyInParallel(const uint8_t* raw, uint64_t rawBytes, int elementSize, RecordBuffer& record,
                                 const ChunkRunner& runChunks);
TS_API bool EncodeBlockInParallel(const Raster& block, RecordBuffer& record, const ChunkRunner& runChunks);
// The same body, byte for byte once gathered, left in pieces: every chunk is compressed straight into its
// slot of the record buffer and stays there, so nothing is moved, and only the pages the chunks fill are
// touched. Record buffers come from the raster buffer pool, so the next block of the same size compresses
// into a buffer an earlier record let go, whose pages are already mapped.
TS_API bool EncodeBodyInPieces(const uint8_t* raw, uint64_t rawBytes, int elementSize, RecordBuffer& record,
                               const ChunkRunner& runChunks);
TS_API bool EncodeBlockInPieces(const Raster& block, RecordBuffer& record, const ChunkRunner& runChunks);
// A raw body (the mask file's only encoding).
TS_API bool EncodeRawBody(const uint8_t* raw, uint64_t rawBytes, RecordBuffer& record);

// The body EncodeBody gives, encoded from the raw bytes as they come: in parts, in any order, from several
// threads at once. Each chunk is split and compressed as soon as all of its bytes are in, and only its
// compressed form is kept (in pooled storage that the finished record holds), so a block need never be held
// raw. Finish decides in chunk order exactly as EncodeBody does; where that needs a chunk's raw bytes again
// (LZ4's limited mode for the last chunks of a body that barely compresses, or a body stored raw) they are
// decompressed from the chunk, which holds every byte.
class TS_API BodyStream
{
public:
    // The most a stream of `rawBytes` holds: every chunk at its LZ4 bound.
    static uint64_t MaxHeldBytes(uint64_t rawBytes);

    // A body of `rawBytes` bytes (a whole number of elements of `elementSize` bytes, as every block is).
    BodyStream(uint64_t rawBytes, int elementSize);
    BodyStream(const BodyStream&) = delete;
    BodyStream& operator=(const BodyStream&) = delete;

    // Raw bytes [offset, offset + size), a whole number of elements; every byte of the body must be put
    // exactly once. Thread-safe for disjoint ranges. False, and every later call false, for a range outside
    // the body, a chunk given more bytes than it holds, or memory that cannot be had.
    bool Put(uint64_t offset, const uint8_t* bytes, uint64_t size);
    // Once every byte was put (and the Puts have returned): the record, in pieces that point into this
    // stream's storage (the record keeps it), or in one piece when it is stored raw. False when bytes are
    // missing, a Put failed, or memory for a raw body cannot be had.
    bool Finish(RecordBuffer& record);
    // Compressed bytes held so far.
    uint64_t HeldBytes() const;
    // Where the chunks go as they are compressed. The sink returns how many of the chunks' bytes, counted
    // from the first chunk's first byte, are now in the file (0 while it keeps none there); `reader` reads
    // such bytes back (`at` counted the same way), true when all `size` were read.
    using ChunkSink = std::function<uint64_t(const uint8_t* data, uint64_t size)>;
    using ChunkReader = std::function<bool(uint64_t at, uint8_t* out, uint64_t size)>;
    // Before the first Put: `sink` is given each chunk's compressed bytes in chunk order, as soon as the chunk
    // and every chunk before it are compressed (on a thread that Puts, never on two at once). A chunk still
    // waiting when the last Put returns is not given. The stream gives its storage back to the pool once every
    // chunk in it is in the file, so that the next chunks reuse those pages instead of touching new ones; the
    // finished record then holds no bytes for those chunks (their pieces are null: FinishVolumeRecord reads
    // them through `reader`), and Finish reads back what it must see again. Without a reader nothing is given
    // back and the record holds every chunk.
    void SetChunkSink(ChunkSink sink, ChunkReader reader = {});

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// Decodes a stored body into exactly `rawBytes` bytes at `out`. False for a body that is larger than B, a
// size table that does not add up, or a chunk that does not decode to its exact length; `out` is then
// partly written. Thread-safe.
TS_API bool DecodeBody(const uint8_t* body, uint64_t bodySize, int elementSize, uint8_t* out, uint64_t rawBytes);

// The volume-record check of the header fields (body size, time point, path, as stored) and the body.
TS_API uint32_t RecordChecksum(const uint8_t* sizeTimePath12, const uint8_t* body, uint64_t bodySize);
// Fills time point, path and the checksum.
TS_API void FinishVolumeRecord(RecordBuffer& record, int32_t timePoint, int32_t path);
// The same for a record whose chunks may be no longer held (null pieces): their bytes are hashed as `readChunks`
// gives them (`at` counted from the first chunk's first byte), a piece at a time. False when a read fails or
// a piece is missing and there is no reader; the checksum is then not written.
TS_API bool FinishVolumeRecord(RecordBuffer& record, int32_t timePoint, int32_t path,
                               const BodyStream::ChunkReader& readChunks);
// Fills time point, path and the constant k_maskRecordCheck.
TS_API void FinishMaskRecord(RecordBuffer& record, int32_t timePoint, int32_t path);

// Reads one record from a file. Both steps answer false on failure and log why.
class TS_API Record
{
public:
    // Checks the start marker and that the body size is within 1 .. k_maxRecordBodySize.
    bool ReadHeader(FileInterface& file, uint64_t position);
    // The same at the handle's current position (the mask file's readers use their own handles).
    bool ReadHeader(const QV::FileHandle& file);
    // Reads the body and checks the end marker; the body size was checked against the bytes the file holds.
    bool ReadBody(FileInterface& file);
    bool ReadBody(const QV::FileHandle& file);
    // Volume records only.
    bool ChecksumMatches() const;

    uint64_t m_position = 0;
    int32_t m_bodySize = 0;
    int32_t m_timePoint = 0;
    int32_t m_path = 0;
    uint32_t m_check = 0;
    std::shared_ptr<uint8_t> m_body;
};

// The block offset index as it is stored.
struct TS_API IndexTable
{
    int32_t m_nodesPerFrame = 0;
    // Record offsets, 0 where no record is stored; its size is the capacity.
    std::vector<uint64_t> m_entries;
    // Where the table is (to be) written.
    uint64_t m_position = 0;

    uint64_t SerialisedSize() const { return k_indexTableOverhead + 8 * m_entries.size(); }
    std::vector<uint8_t> Serialise() const;
    // Parses a table that fills `size` bytes exactly. Every count is checked against the bytes given before
    // anything is allocated; `error` names the field that is wrong.
    bool Parse(const uint8_t* data, uint64_t size, std::string& error);
};

// Blocks per frame of a tree of arity K and height h: (K^(h+1) - 1) / (K - 1); 0 when K < 2, h < 0 or the
// count reaches k_maxIndexCapacity.
TS_API uint64_t NodesPerFrame(int treeK, int height);
// Next power of two at or above frames * nodes (0 for 0). False when it would reach k_maxIndexCapacity.
TS_API bool IndexCapacityFor(uint64_t frames, uint64_t nodesPerFrame, uint64_t& capacity);

} // namespace ProjectIO
