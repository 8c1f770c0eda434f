// The pieces under the OME-Zarr reader: chunk boxes cut into rasters, the transpose rule, the bounded
// decoders, sharded chunks and the key check of the stores.

#include <gtest/gtest.h>

#include <blosc.h>
#include <zlib.h>
#include <zstd.h>

#include <cstring>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <json/json.h>

#include "Volumes/RasterTestSupport.h"
#include "Volumes/ReaderConformance.h"
#include "Import/Readers/Zarr/ZarrCodecs.h"
#include "Import/Readers/Zarr/ZarrRaster.h"
#include "Import/Readers/Zarr/ZarrSharding.h"
#include "Import/Readers/Zarr/ZarrStore.h"
#include "Import/Readers/Zarr/ZarrTinyStore.h"
#include "Framework/FileSystem/QVFileSystem.h"

namespace
{
namespace fs = boost::filesystem;

// Wraps the bytes in an in-memory file with an empty path, so codecs and rasters can be fed
// without touching the disk. The raw pointer goes to the handle and nothing here deletes it.
QV::FileHandle Memory(const std::string& bytes)
{
    auto* file = new MemoryFileAppenable(bytes.size());
    // memcpy must not be given a null pointer even for a count of 0, so an empty string skips the
    // copy.
    if (!bytes.empty())
        std::memcpy(file->GetPointer(), bytes.data(), bytes.size());
    return QV::FileHandle(file, fs::path());
}

// Reads the whole handle from its start. The Seek makes the result independent of where a decoder
// or an earlier read left the position.
std::string Contents(const QV::FileHandle& handle)
{
    std::string bytes(handle.GetSize(), '\0');
    handle.Seek(0);
    handle.Read(bytes.data(), bytes.size());
    return bytes;
}

// A text that does not parse is recorded as a failure but does not stop the test, because
// EXPECT_TRUE is not fatal; the caller then goes on with whatever value the reader left.
Json::Value Parse(const std::string& text)
{
    Json::Value value;
    std::string errors;
    // newCharReader returns an object the caller must delete, hence the unique_ptr.
    const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << text;
    return value;
}

// count is the number of dimensions of the stored array; the other arguments give the position of
// each axis in it, slowest first, with -1 for an axis the array lacks. Axes(3, -1, -1, 2, 1, 0) is
// therefore an array stored x, y, z, with z varying fastest.
Zarr::AxesInfo Axes(int count, int t, int c, int z, int y, int x)
{
    Zarr::AxesInfo axes;
    axes.count = count;
    axes.t = t;
    axes.c = c;
    axes.z = z;
    axes.y = y;
    axes.x = x;
    return axes;
}

// Sizes are given in the fixed order t, c, z, y, x whatever the storage order, which only AxesInfo
// describes. An axis the array lacks has size 1.
Zarr::Dimensions Dims(int t, int c, int z, int y, int x)
{
    Zarr::Dimensions d;
    d.t = t;
    d.c = c;
    d.z = z;
    d.y = y;
    d.x = x;
    return d;
}

// 16-bit samples whose value is their index in the chunk.
std::string Counting16(size_t count)
{
    // With value equal to index, a test can work out an expected sample from its position alone.
    // This holds up to 65536 samples, after which the 16-bit values repeat.
    std::vector<uint16_t> samples(count);
    for (size_t i = 0; i < count; ++i)
        samples[i] = uint16_t(i);
    return ZarrTinyStore::Bytes16(samples);
}

// [SECTION] ZarrRaster

TEST(ZarrRaster, StridesAndTheRegionOfAChannel)
{
    const Zarr::AxesInfo axes = Axes(5, 0, 1, 2, 3, 4);
    const Zarr::Dimensions shape = Dims(1, 2, 4, 8, 16);
    uint64_t strides[5];
    // Strides are in bytes and grow from the fastest axis: x is one 2-byte sample, y is 16 * 2 =
    // 32, z is 8 * 32 = 256, c is 4 * 256 = 1024 and t is 2 * 1024 = 2048.
    Zarr::ComputeStrides(axes, shape, 2, strides);
    EXPECT_EQ(strides[Zarr::k_axisX], 2u);
    EXPECT_EQ(strides[Zarr::k_axisY], 32u);
    EXPECT_EQ(strides[Zarr::k_axisZ], 256u);
    EXPECT_EQ(strides[Zarr::k_axisC], 1024u);
    EXPECT_EQ(strides[Zarr::k_axisT], 2048u);

    // The chunk holds 2 * 4 * 8 * 16 = 1024 samples. The region takes channel 1 from z = 1, two
    // slices deep and full in x and y.
    const Raster region = ZarrRaster(Memory(Counting16(1024)), ProjectIO::UINT16, shape, axes)
                              .GetRaster(glm::ivec3(0, 0, 1), glm::ivec3(16, 8, 2), {1}, 0);
    ASSERT_TRUE(region.Valid());
    // Byte 1024 + 256 is sample 640.
    EXPECT_EQ(RasterTest::Get<uint16_t>(region, 0, 0, 0), 640);
    // The far corner of the region: one slice of 16 * 8 = 128 samples further on, then 7 rows and
    // 15 columns, which is sample 895.
    EXPECT_EQ(RasterTest::Get<uint16_t>(region, 15, 7, 1), 640 + 128 + 7 * 16 + 15);
}

TEST(ZarrRaster, AnyAxisOrderGivesTheSameRaster)
{
    // x, y, z stored x first (x slowest), and the same samples stored z, y, x.
    const glm::ivec3 size(3, 4, 5);
    // Both arrays hold the same 3 * 4 * 5 = 60 samples and differ only in their order.
    std::vector<uint16_t> xFirst(60), zFirst(60);
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x; ++x)
            {
                // Each coordinate is below 10, so the decimal digits of a value read as z, y, x
                // and a mix-up of axes shows directly in a failure message.
                const uint16_t value = uint16_t(100 * z + 10 * y + x);
                xFirst[size_t((x * size.y + y) * size.z + z)] = value;
                zFirst[size_t((z * size.y + y) * size.x + x)] = value;
            }
    // One shape serves both chunks, since sizes are given by axis; only the AxesInfo passed below
    // tells the two storage orders apart.
    const Zarr::Dimensions shape = Dims(1, 1, 5, 4, 3);
    // Offset (1, 1, 1) with size (2, 3, 4) leaves out the first plane of each axis and ends
    // exactly at the far edge of the chunk.
    const Raster a = ZarrRaster(Memory(ZarrTinyStore::Bytes16(xFirst)), ProjectIO::UINT16, shape, Axes(3, -1, -1, 2, 1, 0))
                         .GetRaster(glm::ivec3(1, 1, 1), glm::ivec3(2, 3, 4), {0}, 0);
    const Raster b = ZarrRaster(Memory(ZarrTinyStore::Bytes16(zFirst)), ProjectIO::UINT16, shape, Axes(3, -1, -1, 0, 1, 2))
                         .GetRaster(glm::ivec3(1, 1, 1), glm::ivec3(2, 3, 4), {0}, 0);
    ASSERT_TRUE(a.Valid());
    ASSERT_EQ(a.GetDataSize(), b.GetDataSize());
    // A row is two 16-bit samples, 4 bytes, which needs no padding, so comparing the raw memory
    // compares samples only.
    EXPECT_EQ(std::memcmp(a.GetScanLinePtr(0, 0), b.GetScanLinePtr(0, 0), a.GetDataSize()), 0);
    // Position (1, 2, 3) in the region is (2, 3, 4) in the chunk, so the value is 432. This
    // catches the case where both rasters agree but are wrong.
    EXPECT_EQ(RasterTest::Get<uint16_t>(a, 1, 2, 3), 100 * 4 + 10 * 3 + 2);
}

TEST(ZarrRaster, OddWidthsAndChannelLists)
{
    // Two channels of 3 rows by 5 columns, each byte holding its own index: channel 0 is 0..14 and
    // channel 1 is 15..29.
    std::string bytes(2 * 3 * 5, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i);
    const ZarrRaster chunk(Memory(bytes), ProjectIO::UINT8, Dims(1, 2, 1, 3, 5), Axes(3, -1, 0, -1, 1, 2));
    const Raster odd = chunk.GetRaster(glm::ivec3(1, 0, 0), glm::ivec3(3, 3, 1), {0}, 0);
    ASSERT_TRUE(odd.Valid());
    // The 3 bytes of a row are padded to 4, while rows in the chunk are 5 bytes apart, so the copy
    // has to step source and target by different amounts.
    EXPECT_EQ(odd.GetScanLineSizeAligned(), 4u);
    // Region position (2, 2) is chunk position (3, 2), which is 2 * 5 + 3 = 13.
    EXPECT_EQ(RasterTest::Get<uint8_t>(odd, 2, 2, 0), 13);

    // The list sets the order of the channels in the raster as well as the choice: channel 0 of
    // the result is channel 1 of the chunk, hence 15 + 9 first and 9 second.
    const Raster two = chunk.GetRaster(glm::ivec3(0), glm::ivec3(5, 3, 1), {1, 0}, 0);
    ASSERT_EQ(two.GetDataType(), ProjectIO::DataTypeAndChannelToRasterType(ProjectIO::UINT8, ProjectIO::TwoChannels));
    EXPECT_EQ(RasterTest::Get<uint8_t>(two, 4, 1, 0, 0), 15 + 9);
    EXPECT_EQ(RasterTest::Get<uint8_t>(two, 4, 1, 0, 1), 9);

    RasterTest::ReportCapture capture;
    EXPECT_FALSE(chunk.GetRaster(glm::ivec3(0), glm::ivec3(1), {}, 0).Valid());
    EXPECT_TRUE(capture.Has("Included Channels should always be >0 and <4"));
    // Columns 4 and 5 are asked for and the chunk ends at column 4: a region partly outside is
    // refused, not clipped.
    EXPECT_FALSE(chunk.GetRaster(glm::ivec3(4, 0, 0), glm::ivec3(2, 1, 1), {0}, 0).Valid());
    // The chunk has channels 0 and 1, so index 2 is out of range.
    EXPECT_FALSE(chunk.GetRaster(glm::ivec3(0), glm::ivec3(1), {2}, 0).Valid());
}

TEST(ZarrRaster, TransposeOrderFollowsNumpy)
{
    // after is the axis state expected once the call returns. For a refused order it equals the
    // starting z, y, x state, which means a failed read must not leave the axes half changed.
    struct Case
    {
        std::string order;
        bool accepted;
        Zarr::AxesInfo after;
    };
    // The refused orders are, in turn, a repeated dimension, too few entries, an index out of
    // range, a string instead of a number, and more entries than the array has dimensions.
    const Case cases[] = {
        {"[2,1,0]", true, Axes(3, -1, -1, 2, 1, 0)},
        // Stored position j holds the array's dimension order[j]: y, x, z.
        {"[1,2,0]", true, Axes(3, -1, -1, 2, 0, 1)},
        {"[0,1,2]", true, Axes(3, -1, -1, 0, 1, 2)},
        {"[0,0,1]", false, Axes(3, -1, -1, 0, 1, 2)},
        {"[0,1]", false, Axes(3, -1, -1, 0, 1, 2)},
        {"[0,1,3]", false, Axes(3, -1, -1, 0, 1, 2)},
        {"[0,1,\"2\"]", false, Axes(3, -1, -1, 0, 1, 2)},
        {"[0,1,2,3,4,5]", false, Axes(3, -1, -1, 0, 1, 2)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.order);
        // ReadTransposeOrder changes the axes in place, so each case starts from a fresh z, y, x.
        Zarr::AxesInfo axes = Axes(3, -1, -1, 0, 1, 2);
        EXPECT_EQ(Zarr::ReadTransposeOrder(Parse("{\"order\":" + c.order + "}"), axes), c.accepted);
        for (int a = 0; a < 5; ++a)
            EXPECT_EQ(axes[a], c.after[a]);
    }
    // There are five axes, indexed 0 to 4; a larger index must throw instead of reading past the
    // members.
    Zarr::AxesInfo axes;
    EXPECT_THROW(axes[5], std::out_of_range);
    Zarr::Dimensions dims;
    EXPECT_THROW(dims[7], std::out_of_range);
}

// [SECTION] Bounded decoders

std::string Deflate(const std::string& data, int windowBits, int strategy = Z_DEFAULT_STRATEGY)
{
    // windowBits selects the wrapper zlib writes: 15 gives a zlib stream, and adding 16 (31 in
    // all) gives a gzip stream.
    z_stream stream{};
    deflateInit2(&stream, 6, Z_DEFLATED, windowBits, 8, strategy);
    // deflateBound is the worst case for this stream's settings, so the single Z_FINISH call below
    // has room to finish the data in one go.
    std::string out(deflateBound(&stream, uLong(data.size())) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

std::string Blosc(const std::string& data)
{
    // BLOSC_MAX_OVERHEAD on top of the data size is enough even for data that does not compress.
    std::string out(data.size() + BLOSC_MAX_OVERHEAD, '\0');
    // The context variant takes its settings as arguments and needs no blosc_init. Here that is
    // level 5, byte shuffle over 2-byte items, lz4, an automatic block size and one thread.
    const int size = blosc_compress_ctx(5, 1, 2, data.size(), data.data(), out.data(), out.size(), "lz4", 0, 1);
    // An error comes back as a negative number, which would turn into a huge size_t; it is made 0
    // so that the result is an empty string.
    out.resize(size_t(std::max(size, 0)));
    return out;
}

std::string ZstdStreamed(const std::string& data)
{
    // A streamed frame does not record its content size.
    ZSTD_CCtx* context = ZSTD_createCCtx();
    std::string out(ZSTD_compressBound(data.size()) + 64, '\0');
    ZSTD_outBuffer output{out.data(), out.size(), 0};
    ZSTD_inBuffer input{data.data(), data.size(), 0};
    // The input must go in with ZSTD_e_continue first. Were it handed over whole in a first call
    // with ZSTD_e_end, zstd would know the total size and write it into the frame header.
    ZSTD_compressStream2(context, &output, &input, ZSTD_e_continue);
    // The return value is the amount still to be flushed, so the frame is complete only when it
    // reaches 0.
    while (ZSTD_compressStream2(context, &output, &input, ZSTD_e_end) != 0)
    {
    }
    ZSTD_freeCCtx(context);
    out.resize(output.pos);
    return out;
}

// One-shot compression knows the input size and records it in the frame, in contrast to
// ZstdStreamed.
std::string Zstd(const std::string& data)
{
    std::string out(ZSTD_compressBound(data.size()), '\0');
    out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3));
    return out;
}

// The bytes followed by their CRC-32C, as the crc32c codec stores them.
std::string WithCrc(const std::string& data)
{
    const uint32_t crc = Zarr::Crc32c(data.data(), data.size());
    return data + std::string(reinterpret_cast<const char*>(&crc), 4);
}

TEST(ZarrCodecs, Crc32cKnownAnswers)
{
    // The check value of CRC-32C, and the iSCSI test vectors of 32 zero and 32 0xFF bytes.
    EXPECT_EQ(Zarr::Crc32c("123456789", 9), 0xE3069283u);
    // The length is passed to the constructor because these bytes are not a C string; a literal of
    // zero bytes would be taken as empty.
    EXPECT_EQ(Zarr::Crc32c(std::string(32, '\0').data(), 32), 0x8A9136AAu);
    EXPECT_EQ(Zarr::Crc32c(std::string(32, '\xff').data(), 32), 0x62A8AB43u);
    // With no input, the inverted start value is simply inverted back, which gives 0.
    EXPECT_EQ(Zarr::Crc32c("", 0), 0u);
}

TEST(ZarrCodecs, DecodersStayWithinTheChunksSize)
{
    // 3000 samples make 6000 bytes, the exact chunk size that most cases pass as maxBytes.
    const std::string data = Counting16(3000);
    std::string longHeader = Blosc(data);
    // The header's compressed size (bytes 12..15) runs past the chunk.
    const uint32_t claimed = uint32_t(longHeader.size() + 100);
    // Only the header is changed; the compressed data stays intact, so a refusal can come only
    // from comparing the claimed size with the bytes at hand.
    std::memcpy(&longHeader[12], &claimed, 4);
    // maxBytes is the limit handed to Decode, and decodes is its expected result. Output larger
    // than the limit is a failure, not a shortened chunk.
    struct Case
    {
        const char* what;
        std::shared_ptr<Zarr::Codec> codec;
        std::string encoded;
        uint64_t maxBytes;
        bool decodes;
    };
    // Limits one byte or one sample too small check the exact boundary. The streamed zstd frame is
    // refused although its data would fit, because it does not state its size. The blosc header
    // takes 16 bytes, so 15 cannot hold it, and 3 bytes cannot hold a 4-byte checksum.
    const Case cases[] = {
        {"gzip", std::make_shared<Zarr::GzipCodec>(), Deflate(data, 15 + 16), data.size(), true},
        {"gzip longer than the chunk", std::make_shared<Zarr::GzipCodec>(), Deflate(data, 15 + 16), data.size() - 1, false},
        {"gzip cut short", std::make_shared<Zarr::GzipCodec>(), Deflate(data, 15 + 16).substr(0, 100), data.size(), false},
        {"zlib", std::make_shared<Zarr::ZlibCodec>(), Deflate(data, 15), data.size(), true},
        {"zlib longer than the chunk", std::make_shared<Zarr::ZlibCodec>(), Deflate(data, 15), 1000, false},
        {"zlib given gzip", std::make_shared<Zarr::ZlibCodec>(), Deflate(data, 15 + 16), data.size(), false},
        {"zstd", std::make_shared<Zarr::ZstdCodec>(), Zstd(data), data.size(), true},
        {"zstd larger than the chunk", std::make_shared<Zarr::ZstdCodec>(), Zstd(data), data.size() - 2, false},
        {"zstd without its content size", std::make_shared<Zarr::ZstdCodec>(), ZstdStreamed(data), data.size(), false},
        {"blosc", std::make_shared<Zarr::BloscCodec>(), Blosc(data), data.size(), true},
        {"blosc larger than the chunk", std::make_shared<Zarr::BloscCodec>(), Blosc(data), data.size() - 2, false},
        {"blosc shorter than its header says", std::make_shared<Zarr::BloscCodec>(), longHeader, data.size(), false},
        {"blosc of 15 bytes", std::make_shared<Zarr::BloscCodec>(), Blosc(data).substr(0, 15), data.size(), false},
        {"crc32c", std::make_shared<Zarr::Crc32cCodec>(), WithCrc(data), data.size(), true},
        {"crc32c that does not match", std::make_shared<Zarr::Crc32cCodec>(), data + "abcd", data.size(), false},
        {"crc32c over a flipped bit", std::make_shared<Zarr::Crc32cCodec>(),
         [&] { std::string bytes = WithCrc(data); bytes[100] ^= 4; return bytes; }(), data.size(), false},
        {"crc32c of 3 bytes", std::make_shared<Zarr::Crc32cCodec>(), "abc", data.size(), false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        QV::FileHandle chunk = Memory(c.encoded);
        // Decode works in place: on success the handle refers to the decoded bytes, which Contents
        // then reads.
        ASSERT_EQ(c.codec->Decode(chunk, c.maxBytes), c.decodes);
        if (c.decodes)
        {
            EXPECT_EQ(Contents(chunk), data);
            // The handle started with an empty path, so this checks that no codec swaps in a file
            // on disk.
            EXPECT_TRUE(chunk.GetPath().empty());
        }
    }
}

// A gzip chunk from a folder is inflated in memory: no "chunk_<thread>.gz" file is written for it.
TEST(ZarrCodecs, GzipFromAFileDecodesInMemory)
{
    const std::string data = Counting16(500);
    ZarrTinyStore::Store store;
    store.Write("chunk", Deflate(data, 15 + 16));
    const fs::path temp = QV::FileSystem::GetAbsolutePath("", QV::Location::Temp);
    // Opening from the store gives the handle a real path, which the handles made by Memory do not
    // have.
    QV::FileHandle chunk = QV::FileSystem::OpenFile(store.Root() / "chunk", QV::IFile::FILE_READ, QV::Location::WorkingDir);
    ASSERT_TRUE(Zarr::GzipCodec().Decode(chunk, data.size()));
    EXPECT_EQ(Contents(chunk), data);
    std::vector<std::string> written;
    // The list is taken after the decode and must be empty, so the test needs a temp folder
    // without such files beforehand.
    QV::FileSystem::GetFileList((temp / "chunk_*.gz").string(), written);
    EXPECT_TRUE(written.empty());
}

TEST(ZarrCodecs, PipelinesDecodeInReverseOrder)
{
    const Zarr::AxesInfo axes = Axes(3, -1, -1, 0, 1, 2);
    const Zarr::Dimensions shape = Dims(1, 1, 2, 3, 5);
    std::vector<uint16_t> samples(30);
    std::vector<uint16_t> swapped(30);
    for (size_t i = 0; i < samples.size(); ++i)
    {
        // The high byte is 1 and the low byte is the index, so both byte orders are easy to tell
        // apart: sample 5 is 0x0105 and swapped 0x0501.
        samples[i] = uint16_t(0x0100 + i);
        swapped[i] = uint16_t(__builtin_bswap16(samples[i]));
    }
    const std::string little = ZarrTinyStore::Bytes16(samples);
    const std::string big = ZarrTinyStore::Bytes16(swapped);
    struct Case
    {
        std::string codecs;
        std::string stored;
    };
    // Codecs are listed in the order of encoding. For bytes, gzip, crc32c the data is compressed
    // first and the checksum is then taken over the compressed bytes, so decoding has to check and
    // strip the checksum before it inflates. An endian value of "BIG" in capitals is not taken as
    // big: its stored bytes are little-endian.
    const Case cases[] = {
        {R"([{"name":"bytes"}])", little},
        {R"([{"name":"bytes","configuration":{"endian":"little"}}])", little},
        {R"([{"name":"bytes","configuration":{"endian":"big"}}])", big},
        {R"([{"name":"bytes","configuration":{"endian":"BIG"}}])", little},
        {R"([{"name":"bytes"},{"name":"gzip"}])", Deflate(little, 31)},
        {R"([{"name":"bytes"},{"name":"gzip"},{"name":"crc32c"}])", WithCrc(Deflate(little, 31))},
        {R"([{"name":"bytes"},{"name":"zstd"},{"name":"crc32c"}])", WithCrc(Zstd(little))},
        {R"([{"name":"bytes"},{"name":"blosc","configuration":{"cname":"lz4"}}])", Blosc(little)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.codecs);
        Zarr::CodecPipeline pipeline;
        ASSERT_TRUE(Zarr::BuildCodecPipeline(Parse(c.codecs), pipeline, ProjectIO::UINT16, shape, 0, axes));
        const Raster whole = Zarr::DecodeChunk(Memory(c.stored), pipeline, 0, 0);
        ASSERT_TRUE(whole.Valid());
        // Position (4, 2, 1) is the last sample: 15 + 2 * 5 + 4 = 29.
        EXPECT_EQ(RasterTest::Get<uint16_t>(whole, 4, 2, 1), 0x0100 + 29);
        const Raster region = Zarr::DecodeChunkRegion(Memory(c.stored), pipeline, glm::ivec3(1, 1, 1), glm::ivec3(2, 2, 1), 0, 0);
        ASSERT_TRUE(region.Valid());
        // Region position (1, 1, 0) is chunk position (2, 2, 1), so the index is 15 + 2 * 5 + 2 =
        // 27.
        EXPECT_EQ(RasterTest::Get<uint16_t>(region, 1, 1, 0), 0x0100 + 15 + 2 * 5 + 2);
        // One byte more or less than the chunk's size is no chunk.
        if (c.stored == little)
        {
            EXPECT_FALSE(Zarr::DecodeChunk(Memory(little.substr(1)), pipeline, 0, 0).Valid());
            EXPECT_FALSE(Zarr::DecodeChunk(Memory(little + "x"), pipeline, 0, 0).Valid());
        }
    }
    Zarr::CodecPtr codec;
    ZarrTinyStore::Boxes boxes;
    EXPECT_TRUE(Zarr::CreateCompressorCodec(Parse(R"({"id":"zlib"})"), codec));
    EXPECT_EQ(codec->GetType(), Zarr::CodecType::ZLIB);
    // A null compressor means the data is stored plain: the call succeeds and clears the pointer
    // that still held the zlib codec.
    EXPECT_TRUE(Zarr::CreateCompressorCodec(Json::Value(), codec));
    EXPECT_EQ(codec, nullptr);
    Zarr::CodecPipeline pipeline;
    // zlib is accepted as a compressor given by "id" above, but not as a named codec in a
    // pipeline.
    EXPECT_FALSE(Zarr::BuildCodecPipeline(Parse(R"([{"name":"bytes"},{"name":"zlib"}])"), pipeline, ProjectIO::UINT16,
                                          shape, 0, axes));
    // The comparison covers the complete list, so it also shows that the calls since boxes was
    // declared raised no other message.
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"This file uses an unsupported zarr codec: zlib."});
}

// [SECTION] Sharding

// A z, y, x shard of (1, 2, 4) 16-bit samples in two inner chunks of (1, 2, 2) along x.
struct Shard
{
    // The full rows are 1 2 3 4 and 5 6 7 8. Each inner chunk holds two columns of both rows, 4
    // samples or 8 bytes.
    std::string inner0 = ZarrTinyStore::Bytes16({1, 2, 5, 6});
    std::string inner1 = ZarrTinyStore::Bytes16({3, 4, 7, 8});

    // The index is one pair of offset and length per inner chunk, 8 bytes each. {0, 8, 8, 8} puts
    // inner chunk 0 at byte 0 and inner chunk 1 at byte 8, both 8 bytes long.
    static std::string Index(std::vector<uint64_t> entries)
    {
        return std::string(reinterpret_cast<const char*>(entries.data()), entries.size() * 8);
    }
};

std::shared_ptr<Zarr::ShardingCodec> ShardCodec(const std::string& location, const std::string& indexCodecs)
{
    // The 7 is the fill value, which shows up wherever an inner chunk was never written.
    auto codec = std::make_shared<Zarr::ShardingCodec>(ProjectIO::UINT16, Dims(1, 1, 1, 2, 4), 7, Axes(3, -1, -1, 0, 1, 2));
    // An empty location leaves the index_location key out altogether, so those cases test the
    // default, which is the end of the shard.
    const std::string configuration = R"({"chunk_shape":[1,2,2],"codecs":[{"name":"bytes"}],"index_codecs":)" +
                                      indexCodecs + (location.empty() ? "" : R"(,"index_location":")" + location + "\"") + "}";
    EXPECT_TRUE(codec->Configure(Parse(configuration)));
    return codec;
}

TEST(ZarrSharding, IndexAtEitherEndAndUnwrittenInnerChunks)
{
    const Shard s;
    const std::string both = s.inner0 + s.inner1;
    // An offset and a length with all bits set mark an inner chunk that was not written.
    const uint64_t missing = ~uint64_t(0);
    struct Case
    {
        const char* what;
        std::string location;
        std::string indexCodecs;
        std::string shard;
        std::vector<int> expected; // row y 0 then row y 1; empty: the decode fails
    };
    // Offsets count from the start of the shard, so a leading index of 2 * 16 = 32 bytes moves the
    // data to 32 and 40. In the unwritten case the first two values of each row are fill, while
    // the third 7 of the second row is a real sample. In the wrapping case 8 + length overflows to
    // 3, which a plain check of the sum would let through.
    const Case cases[] = {
        {"index at the end", "", R"([{"name":"bytes"}])", both + Shard::Index({0, 8, 8, 8}), {1, 2, 3, 4, 5, 6, 7, 8}},
        {"index at the start", "start", R"([{"name":"bytes"}])", Shard::Index({32, 8, 40, 8}) + both, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"index with a checksum", "end", R"([{"name":"bytes"},{"name":"crc32c"}])", both + WithCrc(Shard::Index({0, 8, 8, 8})),
         {1, 2, 3, 4, 5, 6, 7, 8}},
        {"index whose checksum does not match", "end", R"([{"name":"bytes"},{"name":"crc32c"}])",
         both + Shard::Index({0, 8, 8, 8}) + "crc!", {}},
        {"unwritten inner chunk", "", R"([{"name":"bytes"}])", s.inner1 + Shard::Index({missing, missing, 0, 8}),
         {7, 7, 3, 4, 7, 7, 7, 8}},
        {"entry past the shard's end", "", R"([{"name":"bytes"}])", both + Shard::Index({0, 8, 8, 40}), {}},
        {"entry whose offset + length wraps", "", R"([{"name":"bytes"}])", both + Shard::Index({0, 8, 8, ~uint64_t(0) - 4}), {}},
        {"shard shorter than its index", "", R"([{"name":"bytes"}])", Shard::Index({0, 8}), {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto codec = ShardCodec(c.location, c.indexCodecs);
        const Raster whole = codec->Decode(Memory(c.shard), 0, 0);
        ASSERT_EQ(whole.Valid(), !c.expected.empty());
        // For a failing case expected is empty, so the loop does not run and the invalid raster is
        // not read.
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ(RasterTest::Get<uint16_t>(whole, int(i % 4), int(i / 4), 0), c.expected[i]) << i;
    }
}

TEST(ZarrSharding, RegionsDecodeOnlyTheInnerChunksTheyMeet)
{
    const Shard s;
    // Inner chunk 1 is damaged (3 bytes): regions inside inner chunk 0 still decode.
    const std::string shard = s.inner0 + "bad" + Shard::Index({0, 8, 8, 3});
    const auto codec = ShardCodec("", R"([{"name":"bytes"}])");
    // Column 1 of both rows lies in inner chunk 0, so the damaged neighbour must not be decoded;
    // the second row gives 6.
    const Raster inside = codec->DecodeRegion(Memory(shard), glm::ivec3(1, 0, 0), glm::ivec3(1, 2, 1), 0, 0);
    ASSERT_TRUE(inside.Valid());
    EXPECT_EQ(RasterTest::Get<uint16_t>(inside, 0, 1, 0), 6);
    // Columns 1 and 2 meet both inner chunks, and one that fails makes the whole region fail
    // instead of returning a part.
    EXPECT_FALSE(codec->DecodeRegion(Memory(shard), glm::ivec3(1, 0, 0), glm::ivec3(2, 1, 1), 0, 0).Valid());

    // A region reaching past the shard has zeros there.
    const Raster past = ShardCodec("", R"([{"name":"bytes"}])")
                            ->DecodeRegion(Memory(s.inner0 + s.inner1 + Shard::Index({0, 8, 8, 8})), glm::ivec3(3, 1, 0),
                                           glm::ivec3(3, 2, 2), 0, 0);
    ASSERT_TRUE(past.Valid());
    // Only the first sample of the region, the shard's last one at (3, 1, 0), lies inside the
    // shard.
    EXPECT_EQ(RasterTest::Get<uint16_t>(past, 0, 0, 0), 8);
    // Outside the shard the value is 0 and not the fill value 7, which stands only for unwritten
    // inner chunks. The three checks step out along x, y and z in turn.
    EXPECT_EQ(RasterTest::Get<uint16_t>(past, 1, 0, 0), 0);
    EXPECT_EQ(RasterTest::Get<uint16_t>(past, 0, 1, 0), 0);
    EXPECT_EQ(RasterTest::Get<uint16_t>(past, 0, 0, 1), 0);
}

TEST(ZarrSharding, ConfigurationsThatDoNotBuild)
{
    ZarrTinyStore::Boxes boxes;
    // In turn: 3 does not divide the shard's width of 4, an inner size is 0, the shape has two
    // entries for three axes, index_codecs is absent, the index is compressed so its stored length
    // is not fixed, and the inner codecs lack the bytes step.
    for (const char* configuration :
         {R"({"chunk_shape":[1,2,3],"codecs":[{"name":"bytes"}],"index_codecs":[{"name":"bytes"}]})",
          R"({"chunk_shape":[1,2,0],"codecs":[{"name":"bytes"}],"index_codecs":[{"name":"bytes"}]})",
          R"({"chunk_shape":[1,2],"codecs":[{"name":"bytes"}],"index_codecs":[{"name":"bytes"}]})",
          R"({"chunk_shape":[1,2,2],"codecs":[{"name":"bytes"}]})",
          R"({"chunk_shape":[1,2,2],"codecs":[{"name":"bytes"}],"index_codecs":[{"name":"bytes"},{"name":"gzip"}]})",
          R"({"chunk_shape":[1,2,2],"codecs":[{"name":"gzip"}],"index_codecs":[{"name":"bytes"}]})"})
    {
        SCOPED_TRACE(configuration);
        Zarr::ShardingCodec codec(ProjectIO::UINT16, Dims(1, 1, 1, 2, 4), 0, Axes(3, -1, -1, 0, 1, 2));
        EXPECT_FALSE(codec.Configure(Parse(configuration)));
    }
}

// [SECTION] Stores

TEST(ZarrStore, KeysNeverLeaveTheStore)
{
    struct Case
    {
        std::string key;
        bool safe;
    };
    // Empty and "." segments are harmless, and dots within a name are plain characters; only a
    // whole ".." segment is refused, even in "0/.." which would end at the root. The last key
    // needs its explicit length, or the string would stop at the null byte.
    const Case cases[] = {
        {"0/.zarray", true}, {"0/c/0/1/2/3/4", true}, {"0/./1", true}, {"0//1", true}, {"a..b/c", true},
        {"", false}, {"..", false}, {"../x", false}, {"0/../../x", false}, {"0/..", false}, {"/etc/passwd", false},
        {"C:/x", false}, {"c:x", false}, {"a\\b", false}, {std::string("a\0b", 3), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Zarr::IsSafeKey(c.key), c.safe) << c.key;
    std::string key;
    // "." and empty segments are dropped, including the one after the trailing slash. A path with
    // nothing left fails, and ".." is refused rather than resolved, so "a/../b" does not become
    // "b".
    EXPECT_TRUE(Zarr::NormaliseKey("./s1//0/", key));
    EXPECT_EQ(key, "s1/0");
    EXPECT_FALSE(Zarr::NormaliseKey("./.", key));
    EXPECT_FALSE(Zarr::NormaliseKey("a/../b", key));

    ZarrTinyStore::Store store;
    store.Write(".zattrs", "{}");
    // The file really exists, so the absolute path used below fails because of the key and not
    // because nothing is there.
    std::ofstream((store.Outside() / "secret").string()) << "secret";
    Zarr::StorePtr local;
    ASSERT_TRUE(Zarr::CreateStore(store.Root(), local, ""));
    EXPECT_EQ(local->GetStoreType(), Zarr::StoreType::LOCAL);
    EXPECT_EQ(local->GetReadAttempts(), 1);
    EXPECT_TRUE(local->Get(".zattrs").Valid());
    EXPECT_TRUE(local->Exists(".zattrs"));
    EXPECT_FALSE(local->Get("../secret").Valid());
    EXPECT_FALSE(local->Exists("../secret"));
    EXPECT_FALSE(local->Get((store.Outside() / "secret").string()).Valid());
    // A folder is no value.
    store.Write("0/x", "");
    // Writing "0/x" has made "0" a folder in the store, so the key is well formed and the path
    // exists, yet Get must not return a handle.
    EXPECT_FALSE(local->Get("0").Valid());
}
}
