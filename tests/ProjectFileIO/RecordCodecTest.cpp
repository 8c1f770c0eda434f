// Record bodies, framing and the serialised index, as they are stored.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <lz4.h>

#include "Framework/MemoryManagement/MemoryReserver.h"
#include "Volumes/RasterBufferPool.h"
#include "ProjectFileIO/RecordCodec.h"

using namespace ProjectIO;

namespace
{

std::vector<uint8_t> Noise(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> bytes(n);
    for (auto& b : bytes)
        b = uint8_t(rng());
    return bytes;
}

// 16-bit values that vary slowly with small noise in the low byte: what microscopy blocks look like.
std::vector<uint8_t> Smooth16(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i + 1 < n; i += 2)
    {
        const uint16_t v = uint16_t(1000 + (i / 512) % 300 + rng() % 16);
        std::memcpy(&bytes[i], &v, 2);
    }
    return bytes;
}

std::vector<uint8_t> Decode(const RecordBuffer& record, int elementSize, size_t rawBytes)
{
    std::vector<uint8_t> out(rawBytes, 0xCD);
    EXPECT_TRUE(DecodeBody(record.Body(), record.BodySize(), elementSize, out.data(), rawBytes));
    return out;
}

MemoryReserver Budget(uint64_t limit)
{
    MemoryReserver reserver;
    reserver.Reset([] {}, [] {});
    reserver.SetLimit(size_t(limit));
    return reserver;
}

uint32_t U32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

} // namespace

TEST(RecordCodec, RoundTripsEveryKindOfBody)
{
    struct Case
    {
        const char* name;
        std::vector<uint8_t> raw;
        int elementSize;
        bool compressible;
    };
    const std::vector<Case> cases = {
        {"zeros, 8-bit", std::vector<uint8_t>(4096, 0), 1, true},
        {"zeros, 32-bit, three chunks with a short last one", std::vector<uint8_t>(2 * 262144 + 4096, 0), 4, true},
        {"noise, 8-bit", Noise(65536, 1), 1, false},
        {"noise, 16-bit", Noise(65536, 2), 2, false},
        {"smooth 16-bit, two chunks", Smooth16(262144 + 65536, 3), 2, true},
        {"single element", std::vector<uint8_t>(4, 7), 4, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RecordBuffer record;
        ASSERT_TRUE(EncodeBody(c.raw.data(), c.raw.size(), c.elementSize, record));
        if (c.compressible)
            EXPECT_LT(record.BodySize(), c.raw.size());
        else
            EXPECT_EQ(record.BodySize(), c.raw.size()) << "a body that does not shrink is stored raw";
        EXPECT_LE(record.BodySize() + k_recordFramingSize, record.Capacity());
        EXPECT_EQ(0, std::memcmp(record.Bytes(), "fvgu", 4));
        EXPECT_EQ(0, std::memcmp(record.Body() + record.BodySize(), "ixhF", 4));
        EXPECT_EQ(Decode(record, c.elementSize, c.raw.size()), c.raw);
    }
}

TEST(RecordCodec, CompressedBodyIsChunkedByteplanesThroughLZ4)
{
    // Two chunks of 16-bit values; the body is a table of compressed sizes, then chunks that each decode
    // with plain LZ4 to the chunk's byte planes (all low bytes, then all high bytes).
    const std::vector<uint8_t> raw = Smooth16(262144 + 8192, 11);
    RecordBuffer record;
    ASSERT_TRUE(EncodeBody(raw.data(), raw.size(), 2, record));
    ASSERT_LT(record.BodySize(), raw.size());
    const uint8_t* body = record.Body();
    const uint32_t size0 = U32(body), size1 = U32(body + 4);
    ASSERT_EQ(8u + size0 + size1, record.BodySize());

    const size_t lengths[2] = {262144, 8192};
    const uint8_t* chunk = body + 8;
    for (int c = 0; c < 2; ++c)
    {
        std::vector<uint8_t> planes(lengths[c]);
        ASSERT_EQ(int(lengths[c]), LZ4_decompress_safe(reinterpret_cast<const char*>(chunk),
                                                        reinterpret_cast<char*>(planes.data()),
                                                        int(c == 0 ? size0 : size1), int(lengths[c])));
        const uint8_t* source = raw.data() + c * 262144;
        const size_t n = lengths[c] / 2;
        for (size_t i = 0; i < n; i += 997)
        {
            ASSERT_EQ(planes[i], source[2 * i]);
            ASSERT_EQ(planes[n + i], source[2 * i + 1]);
        }
        chunk += c == 0 ? size0 : size1;
    }

    // The split pays: the same data unsplit compresses worse.
    RecordBuffer unsplit;
    ASSERT_TRUE(EncodeBody(raw.data(), raw.size(), 1, unsplit));
    EXPECT_LT(record.BodySize(), unsplit.BodySize());
}

TEST(RecordCodec, DecodeRefusesDamagedBodies)
{
    const std::vector<uint8_t> raw = Smooth16(262144 + 8192, 5);
    RecordBuffer record;
    ASSERT_TRUE(EncodeBody(raw.data(), raw.size(), 2, record));
    const std::vector<uint8_t> good(record.Body(), record.Body() + record.BodySize());
    std::vector<uint8_t> out(raw.size());

    struct Case
    {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
    };
    const std::vector<Case> cases = {
        {"size table does not add up", [](std::vector<uint8_t>& b) { b[0] ^= 1; }},
        {"body one byte short", [](std::vector<uint8_t>& b) { b.pop_back(); }},
        {"body cut to the table", [](std::vector<uint8_t>& b) { b.resize(8); }},
        {"body shorter than the table", [](std::vector<uint8_t>& b) { b.resize(3); }},
        {"chunk boundary moved, sizes still add up",
         [](std::vector<uint8_t>& b) {
             uint32_t s0, s1;
             std::memcpy(&s0, b.data(), 4);
             std::memcpy(&s1, b.data() + 4, 4);
             ++s0;
             --s1;
             std::memcpy(b.data(), &s0, 4);
             std::memcpy(b.data() + 4, &s1, 4);
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> body = good;
        c.damage(body);
        EXPECT_FALSE(DecodeBody(body.data(), body.size(), 2, out.data(), raw.size()));
    }
    std::vector<uint8_t> tooLong(raw.size() + 1, 0);
    EXPECT_FALSE(DecodeBody(tooLong.data(), tooLong.size(), 2, out.data(), raw.size()));
    EXPECT_FALSE(DecodeBody(good.data(), 0, 2, out.data(), raw.size()));
}

TEST(RecordCodec, RasterBlocksEncodeByTheirElementWidth)
{
    EXPECT_EQ(1, ElementSizeOfRasterType(Raster::RGBA8));
    EXPECT_EQ(2, ElementSizeOfRasterType(Raster::RG16));
    EXPECT_EQ(2, ElementSizeOfRasterType(Raster::RHF));
    EXPECT_EQ(4, ElementSizeOfRasterType(Raster::RGBF));
    EXPECT_EQ(4, ElementSizeOfRasterType(Raster::R32));
    EXPECT_EQ(0, ElementSizeOfRasterType(Raster::DataType(40)));

    Raster block = Raster::ConstructEmpty(Raster::RG16, glm::ivec3(16, 8, 4));
    const std::vector<uint8_t> values = Smooth16(block.GetDataSize(), 9);
    std::memcpy(block.m_data.get(), values.data(), values.size());
    RecordBuffer record;
    ASSERT_TRUE(EncodeBlock(block, record));
    EXPECT_EQ(Decode(record, 2, values.size()), values);
    EXPECT_FALSE(EncodeBlock(Raster(), record));
}

// Chunk jobs spread over four threads, each taking the jobs from the back, so that they finish out of order.
void RunOnThreads(uint64_t count, const std::function<void(uint64_t)>& job)
{
    std::atomic<uint64_t> taken{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(
            [&]
            {
                for (uint64_t i; (i = taken.fetch_add(1)) < count;)
                    job(count - 1 - i);
            });
    for (std::thread& thread : threads)
        thread.join();
}

std::vector<uint8_t> RecordBytes(const RecordBuffer& record)
{
    return std::vector<uint8_t>(record.Bytes(), record.Bytes() + record.Size());
}

// `raw` through a BodyStream: cut into parts of many lengths (whole elements; some a chunk exactly, most
// across chunk edges), put in a shuffled order from four threads at once, or in order from one; the chunks
// go to `sink` when one is given.
bool Stream(const std::vector<uint8_t>& raw, int elementSize, uint32_t seed, RecordBuffer& record,
            bool shuffled = true, BodyStream::ChunkSink sink = {}, BodyStream::ChunkReader reader = {})
{
    const uint64_t element = uint64_t(elementSize == 2 || elementSize == 4 ? elementSize : 1);
    std::mt19937 rng(seed);
    std::vector<std::pair<uint64_t, uint64_t>> parts;
    for (uint64_t at = 0; at < raw.size();)
    {
        uint64_t length = 0;
        switch (rng() % 4)
        {
        case 0: length = k_compressionChunkSize - at % k_compressionChunkSize; break;
        case 1: length = element * (1 + rng() % 16); break;
        default: length = element * (1 + rng() % (3 * k_compressionChunkSize / element)); break;
        }
        length = std::min<uint64_t>(length, raw.size() - at);
        parts.emplace_back(at, length);
        at += length;
    }
    if (shuffled)
        std::shuffle(parts.begin(), parts.end(), rng);
    BodyStream stream(raw.size(), elementSize);
    if (sink)
        stream.SetChunkSink(std::move(sink), std::move(reader));
    std::atomic<size_t> next{0};
    std::atomic<bool> good{true};
    std::vector<std::thread> threads;
    for (int t = 0; t < (shuffled ? 4 : 1); ++t)
        threads.emplace_back(
            [&]
            {
                for (size_t i; (i = next.fetch_add(1)) < parts.size();)
                    if (!stream.Put(parts[i].first, raw.data() + parts[i].first, parts[i].second))
                        good = false;
            });
    for (std::thread& thread : threads)
        thread.join();
    return good && stream.Finish(record);
}

TEST(RecordCodec, ParallelEncodingGivesTheSerialRecordByteForByte)
{
    struct Case
    {
        const char* name;
        std::vector<uint8_t> raw;
        int elementSize;
    };
    std::vector<Case> cases = {
        {"smooth 16-bit with a short last chunk", Smooth16(3 * k_compressionChunkSize + 1000, 3), 2},
        {"smooth bytes", Smooth16(5 * k_compressionChunkSize, 4), 1},
        {"32-bit", Smooth16(2 * k_compressionChunkSize + 64, 5), 4},
        {"noise stays raw", Noise(4 * k_compressionChunkSize, 6), 2},
    };
    // Seven chunks of noise grow by LZ4's overhead; a run of zeros at the start of the first chunk saves
    // about as much. Around the point where both balance, the last chunks get less room than their bound,
    // where LZ4 may give up although the result would fit.
    for (size_t zeros = 6000; zeros <= 11000; zeros += 250)
    {
        std::vector<uint8_t> raw = Noise(8 * k_compressionChunkSize, uint32_t(zeros));
        std::fill(raw.begin(), raw.begin() + std::ptrdiff_t(zeros), uint8_t(0));
        cases.push_back({"balanced", std::move(raw), 1});
    }
    int compressed = 0, stored = 0, inPieces = 0;
    for (const Case& c : cases)
    {
        RecordBuffer serial, parallel, pieces, streamed;
        ASSERT_TRUE(EncodeBody(c.raw.data(), c.raw.size(), c.elementSize, serial)) << c.name;
        ASSERT_TRUE(EncodeBodyInParallel(c.raw.data(), c.raw.size(), c.elementSize, parallel, RunOnThreads)) << c.name;
        ASSERT_TRUE(EncodeBodyInPieces(c.raw.data(), c.raw.size(), c.elementSize, pieces, RunOnThreads)) << c.name;
        ASSERT_TRUE(Stream(c.raw, c.elementSize, uint32_t(c.raw.size()), streamed)) << c.name;
        EXPECT_EQ(RecordBytes(parallel), RecordBytes(serial)) << c.name;
        EXPECT_EQ(Decode(parallel, c.elementSize, c.raw.size()), c.raw) << c.name;
        // A record in pieces is the serial record, framed and checked alike, whether its pieces are written
        // one after the other or closed up first.
        FinishVolumeRecord(serial, 2, 9);
        FinishVolumeRecord(pieces, 2, 9);
        EXPECT_EQ(pieces.Size(), serial.Size()) << c.name;
        inPieces += pieces.IsInPieces() ? 1 : 0;
        EXPECT_EQ(pieces.IsInPieces(), serial.BodySize() < c.raw.size()) << c.name;
        std::vector<uint8_t> joined;
        for (const RecordBuffer::Piece& piece : pieces.Pieces())
            joined.insert(joined.end(), piece.data, piece.data + piece.size);
        EXPECT_EQ(joined, RecordBytes(serial)) << c.name;
        pieces.Gather();
        EXPECT_FALSE(pieces.IsInPieces());
        EXPECT_EQ(RecordBytes(pieces), RecordBytes(serial)) << c.name;
        // Streamed, the chunks stay in the stream's storage; framed, written or closed up, the same record.
        FinishVolumeRecord(streamed, 2, 9);
        EXPECT_EQ(streamed.IsInPieces(), serial.BodySize() < c.raw.size()) << c.name;
        joined.clear();
        for (const RecordBuffer::Piece& piece : streamed.Pieces())
            joined.insert(joined.end(), piece.data, piece.data + piece.size);
        EXPECT_EQ(joined, RecordBytes(serial)) << c.name;
        ASSERT_TRUE(streamed.Gather());
        EXPECT_EQ(RecordBytes(streamed), RecordBytes(serial)) << c.name;
        (serial.BodySize() < c.raw.size() ? compressed : stored) += 1;
    }
    EXPECT_EQ(inPieces, compressed);
    // The balanced cases fall on both sides.
    EXPECT_GT(compressed, 3);
    EXPECT_GT(stored, 2);
}

// A stream whose chunks go to a file as they are compressed gives each storage buffer back to the pool once
// every chunk in it is there, so that the next chunks take that memory again instead of new pages, and still
// frames the record EncodeBody gives: the chunks it no longer holds are read back for the checksum, and for
// a body that ends up raw (noise, and bodies near the raw size, where LZ4's limited mode decides).
TEST(RecordCodec, AStreamWritingItsChunksOutGivesItsStorageBackAndFramesTheSameRecord)
{
    struct Case
    {
        const char* name;
        std::vector<uint8_t> raw;
        int elementSize;
        // Whether the file gives the chunks back.
        bool readable = true;
    };
    // The stream's storage comes in buffers of 8 MB; each of these bodies needs more than one.
    std::vector<Case> cases;
    cases.push_back({"compressed 16-bit", Smooth16(240 * k_compressionChunkSize, 21), 2});
    cases.push_back({"noise stored raw", Noise(40 * k_compressionChunkSize, 22), 2});
    cases.push_back({"noise, the file unreadable", Noise(40 * k_compressionChunkSize, 23), 2, false});
    // Forty chunks of noise grow by about 42 KB; as many zeros at the start balance that.
    for (size_t zeros = 38000; zeros <= 46000; zeros += 500)
    {
        std::vector<uint8_t> raw = Noise(40 * k_compressionChunkSize, uint32_t(zeros));
        std::fill(raw.begin(), raw.begin() + std::ptrdiff_t(zeros), uint8_t(0));
        cases.push_back({"balanced", std::move(raw), 1});
    }
    int compressed = 0, stored = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RecordBuffer serial;
        ASSERT_TRUE(EncodeBody(c.raw.data(), c.raw.size(), c.elementSize, serial));
        FinishVolumeRecord(serial, 2, 9);
        const bool raw = serial.BodySize() == c.raw.size();
        std::vector<uint8_t> file;
        std::mutex fileMutex;
        const auto sink = [&](const uint8_t* data, uint64_t size)
        {
            std::lock_guard lock(fileMutex);
            file.insert(file.end(), data, data + size);
            return uint64_t(file.size());
        };
        const BodyStream::ChunkReader reader = [&](uint64_t at, uint8_t* out, uint64_t size)
        {
            std::lock_guard lock(fileMutex);
            if (!c.readable || at > file.size() || size > file.size() - at)
                return false;
            std::memcpy(out, file.data() + at, size);
            return true;
        };
        const uint64_t mappings = RasterBufferPool::MappingsMade();
        RecordBuffer streamed;
        bool finished = false;
        {
            RasterBufferPool::BudgetScope scope(Budget(uint64_t(1) << 30));
            finished = Stream(c.raw, c.elementSize, uint32_t(c.raw.size()), streamed, false, sink, reader);
        }
        if (!c.readable)
        {
            // Stored raw, every chunk is needed again, and the first buffer's are gone.
            ASSERT_TRUE(raw);
            EXPECT_FALSE(finished);
            continue;
        }
        ASSERT_TRUE(finished);
        EXPECT_EQ(streamed.IsInPieces(), !raw);
        (raw ? stored : compressed) += 1;
        if (raw)
        {
            FinishVolumeRecord(streamed, 2, 9);
            EXPECT_EQ(RecordBytes(streamed), RecordBytes(serial));
            continue;
        }
        EXPECT_FALSE(streamed.HoldsEveryChunk());
        EXPECT_FALSE(streamed.Gather()) << "closed up from memory given back";
        ASSERT_TRUE(FinishVolumeRecord(streamed, 2, 9, reader));
        // The pieces as they are stored: those no longer held as the file has them.
        std::vector<uint8_t> joined;
        uint64_t at = 0;
        const std::vector<RecordBuffer::Piece> pieces = streamed.Pieces();
        for (size_t i = 0; i < pieces.size(); ++i)
        {
            const uint8_t* from = pieces[i].data ? pieces[i].data : file.data() + at;
            joined.insert(joined.end(), from, from + pieces[i].size);
            if (i > 0 && i + 1 < pieces.size())
                at += pieces[i].size;
        }
        EXPECT_EQ(joined, RecordBytes(serial));
        // Without the file the checksum cannot be had.
        EXPECT_FALSE(FinishVolumeRecord(streamed, 2, 9, {}));
        // Each buffer the chunks had filled came back for the next: at most two were ever mapped, where the
        // body took several.
        if (c.elementSize == 2)
        {
            EXPECT_GE(serial.BodySize(), 3 * RasterBufferPool::k_hugePageMinimum);
            EXPECT_LE(RasterBufferPool::MappingsMade() - mappings, 2u);
        }
    }
    // The balanced bodies fall on both sides.
    EXPECT_GT(compressed, 2);
    EXPECT_GT(stored, 2);
}

// A stream that is not given every byte exactly once gives no record: a part given twice is seen once its
// chunk holds more bytes than it can.
TEST(RecordCodec, AStreamRefusesBytesMissingTwiceOrOutOfPlace)
{
    const std::vector<uint8_t> raw = Smooth16(2 * k_compressionChunkSize + 512, 12);
    const uint64_t n = raw.size();
    struct Part
    {
        uint64_t offset;
        uint64_t size;
        bool accepted;
    };
    struct Case
    {
        const char* name;
        std::vector<Part> parts;
    };
    const Case cases[] = {
        {"a byte short", {{0, n - 2, true}}},
        {"a part twice", {{0, 1000, true}, {0, 1000, true}, {1000, n - 1000, false}}},
        {"a whole chunk over a part", {{100, 100, true}, {0, k_compressionChunkSize, false}}},
        {"beyond the end", {{0, n, true}, {n, 2, false}}},
        {"half an element", {{1, n - 1, false}}},
    };
    for (const Case& c : cases)
    {
        BodyStream stream(n, 2);
        for (const Part& part : c.parts)
            EXPECT_EQ(stream.Put(part.offset, raw.data() + std::min(part.offset, n - 1), part.size), part.accepted)
                << c.name;
        RecordBuffer record;
        EXPECT_FALSE(stream.Finish(record)) << c.name;
    }
    // Nor is a body of no bytes, or of a part of an element, a stream.
    RecordBuffer record;
    EXPECT_FALSE(BodyStream(0, 2).Finish(record));
    EXPECT_FALSE(BodyStream(7, 4).Put(0, raw.data(), 4));
}

TEST(RecordCodec, ChecksumCoversSizeTimePathAndBody)
{
    const std::vector<uint8_t> raw = Noise(256, 4);
    RecordBuffer record;
    ASSERT_TRUE(EncodeBody(raw.data(), raw.size(), 1, record));
    FinishVolumeRecord(record, 3, 17);
    const std::vector<uint8_t> bytes(record.Bytes(), record.Bytes() + record.Size());
    auto checks = [](const std::vector<uint8_t>& b) {
        uint32_t stored;
        std::memcpy(&stored, b.data() + 16, 4);
        return RecordChecksum(b.data() + 4, b.data() + 20, b.size() - 24) == stored;
    };
    EXPECT_TRUE(checks(bytes));
    for (size_t at : {size_t(4), size_t(8), size_t(12), size_t(16), size_t(19), size_t(20), size_t(150), bytes.size() - 5})
    {
        std::vector<uint8_t> flipped = bytes;
        flipped[at] ^= 0x10;
        EXPECT_FALSE(checks(flipped)) << "flip at " << at;
    }

    FinishMaskRecord(record, 3, 17);
    EXPECT_EQ(2u, U32(record.Bytes() + 16));
}

class RecordFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_folder = boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("rc-%%%%-%%%%-%%%%");
        boost::filesystem::create_directories(m_folder);
    }
    void TearDown() override { boost::filesystem::remove_all(m_folder); }

    std::unique_ptr<FileInterface> WriteFile(const std::vector<uint8_t>& bytes)
    {
        const std::string path = (m_folder / "records").string();
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        std::unique_ptr<FileInterface> file;
        EXPECT_EQ(0, FileSystemInterface::Default().OpenFile(path, FileOpenMode::ReadOnly, file));
        return file;
    }

    boost::filesystem::path m_folder;
};

// A gathering write puts every piece in place, also with more pieces than one system call takes, and through
// a wrapper (which sees them joined into one write).
TEST_F(RecordFile, GatheringWritesPutEveryPieceInPlace)
{
    const std::vector<uint8_t> bytes = Noise(3000 * 7 + 123, 9);
    std::vector<WritePiece> pieces;
    for (size_t at = 0; at < bytes.size();)
    {
        const size_t size = std::min<size_t>(bytes.size() - at, 1 + at % 13);
        pieces.push_back({bytes.data() + at, size});
        at += size;
    }
    ASSERT_GT(pieces.size(), 2000u);
    for (const bool wrapped : {false, true})
    {
        SCOPED_TRACE(wrapped ? "through a wrapper" : "straight");
        const std::string path = (m_folder / (wrapped ? "wrapped" : "straight")).string();
        std::unique_ptr<FileInterface> file;
        ASSERT_EQ(0, FileSystemInterface::Default().OpenFile(path, FileOpenMode::CreateNew, file));
        if (wrapped)
            file = std::make_unique<FileWrapper>(std::move(file));
        ASSERT_EQ(0, file->WriteGatherAt(5, pieces));
        file.reset();
        std::ifstream in(path, std::ios::binary);
        const std::vector<uint8_t> written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_EQ(written.size(), bytes.size() + 5);
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), written.begin() + 5));
    }
}

TEST_F(RecordFile, ReaderChecksFramingAgainstTheFile)
{
    const std::vector<uint8_t> raw = Noise(100, 8);
    RecordBuffer record;
    ASSERT_TRUE(EncodeRawBody(raw.data(), raw.size(), record));
    FinishVolumeRecord(record, 1, 2);
    std::vector<uint8_t> good(8, 0xAA);
    good.insert(good.end(), record.Bytes(), record.Bytes() + record.Size());

    {
        auto file = WriteFile(good);
        Record r;
        ASSERT_TRUE(r.ReadHeader(*file, 8));
        EXPECT_EQ(100, r.m_bodySize);
        EXPECT_EQ(1, r.m_timePoint);
        EXPECT_EQ(2, r.m_path);
        ASSERT_TRUE(r.ReadBody(*file));
        EXPECT_TRUE(r.ChecksumMatches());
        EXPECT_EQ(0, std::memcmp(r.m_body.get(), raw.data(), raw.size()));
    }

    struct Case
    {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
        bool headerFails;
    };
    auto setSize = [](std::vector<uint8_t>& b, int32_t size) { std::memcpy(b.data() + 12, &size, 4); };
    const std::vector<Case> cases = {
        {"no start marker", [](std::vector<uint8_t>& b) { b[8] = 'x'; }, true},
        {"body size 0", [&](std::vector<uint8_t>& b) { setSize(b, 0); }, true},
        {"negative body size", [&](std::vector<uint8_t>& b) { setSize(b, -5); }, true},
        {"body size above 2^30", [&](std::vector<uint8_t>& b) { setSize(b, (1 << 30) + 1); }, true},
        {"body size beyond the file", [&](std::vector<uint8_t>& b) { setSize(b, 1 << 30); }, false},
        {"no end marker", [](std::vector<uint8_t>& b) { b[b.size() - 1] = 'x'; }, false},
        {"file ends inside the body", [](std::vector<uint8_t>& b) { b.resize(b.size() - 30); }, false},
        {"file ends inside the header", [](std::vector<uint8_t>& b) { b.resize(20); }, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = good;
        c.damage(bytes);
        auto file = WriteFile(bytes);
        Record r;
        const bool header = r.ReadHeader(*file, 8);
        EXPECT_EQ(!c.headerFails, header);
        if (header)
        {
            EXPECT_FALSE(r.ReadBody(*file));
        }
        EXPECT_FALSE(r.m_body);
    }
}

TEST(IndexTable, SerialisedFormEndsWithItsOwnPositionAndTag)
{
    IndexTable table;
    table.m_nodesPerFrame = 9;
    table.m_entries = {128, 0, 500, 0, 0, 0, 0, 0, 900, 0, 0, 0, 0, 0, 0, 0};
    table.m_position = 4242;
    const std::vector<uint8_t> bytes = table.Serialise();
    ASSERT_EQ(24u + 16 * 8, bytes.size());
    EXPECT_EQ(16u, U32(bytes.data()));
    EXPECT_EQ(9u, U32(bytes.data() + 4));
    EXPECT_EQ(16u, U32(bytes.data() + 8));
    uint64_t position;
    std::memcpy(&position, bytes.data() + bytes.size() - 12, 8);
    EXPECT_EQ(4242u, position);
    EXPECT_EQ(0, std::memcmp(bytes.data() + bytes.size() - 4, "INDX", 4));

    IndexTable back;
    std::string error;
    ASSERT_TRUE(back.Parse(bytes.data(), bytes.size(), error)) << error;
    EXPECT_EQ(table.m_entries, back.m_entries);
    EXPECT_EQ(9, back.m_nodesPerFrame);
    EXPECT_EQ(4242u, back.m_position);

    struct Case
    {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
    };
    const std::vector<Case> cases = {
        {"shorter than the fixed fields", [](std::vector<uint8_t>& b) { b.resize(23); }},
        {"one entry short", [](std::vector<uint8_t>& b) { b.erase(b.begin() + 12, b.begin() + 20); }},
        {"capacity differs from the count", [](std::vector<uint8_t>& b) { b[0] = 8; }},
        {"capacity not a power of two", [](std::vector<uint8_t>& b) { b[0] = 12; b[8] = 12; }},
        {"huge count", [](std::vector<uint8_t>& b) { b[3] = 0x7F; b[11] = 0x7F; }},
        {"negative count", [](std::vector<uint8_t>& b) { b[3] = 0x80; b[11] = 0x80; }},
        {"no tag", [](std::vector<uint8_t>& b) { b.back() = 'Y'; }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> damaged = bytes;
        c.damage(damaged);
        IndexTable t;
        EXPECT_FALSE(t.Parse(damaged.data(), damaged.size(), error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(IndexTable, SizesFollowTheTreeAndPowersOfTwo)
{
    EXPECT_EQ(1u, NodesPerFrame(8, 0));
    EXPECT_EQ(9u, NodesPerFrame(8, 1));
    EXPECT_EQ(73u, NodesPerFrame(8, 2));
    EXPECT_EQ(153391689u, NodesPerFrame(8, 9));
    EXPECT_EQ(0u, NodesPerFrame(8, 10));
    EXPECT_EQ(21u, NodesPerFrame(4, 2));
    EXPECT_EQ(0u, NodesPerFrame(1, 2));

    uint64_t capacity = 99;
    EXPECT_TRUE(IndexCapacityFor(0, 73, capacity));
    EXPECT_EQ(0u, capacity);
    EXPECT_TRUE(IndexCapacityFor(3, 73, capacity));
    EXPECT_EQ(256u, capacity);
    EXPECT_TRUE(IndexCapacityFor(1, 64, capacity));
    EXPECT_EQ(64u, capacity);
    EXPECT_TRUE(IndexCapacityFor(3, 153391689, capacity));
    EXPECT_EQ(uint64_t(1) << 29, capacity);
    EXPECT_FALSE(IndexCapacityFor(4, 153391689, capacity)) << "the next power of two would be 2^30";
}
