// Reading entries of the zip container from an archive in memory, against the bare decoders on the very bytes
// the entries store: zlib's raw inflate for a deflated entry and liblz4's block decoder for an LZ4 entry. The
// difference is the reader's own cost (the lock, the copy of the stored bytes, the CRC check).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>

#include <lz4.h>
#include <zlib.h>

#include "BenchSupport.h"
#include "Framework/QVFileHandle.h"
#include "Framework/QVZipReader.h"
#include "Framework/QVZipWriter.h"

namespace
{

constexpr size_t k_size = 8 << 20;

// 16-bit voxels of a smooth field with noise in the low bits: compressible, but not trivially.
std::string VolumeBytes()
{
    std::mt19937 random(7);
    std::string bytes(k_size, '\0');
    for (size_t i = 0; i + 1 < k_size; i += 2)
    {
        const uint16_t value = static_cast<uint16_t>(((i / 2) % 4096) * 8 + random() % 16);
        bytes[i] = static_cast<char>(value & 0xFF);
        bytes[i + 1] = static_cast<char>(value >> 8);
    }
    return bytes;
}

struct Archive
{
    std::string plain = VolumeBytes();
    std::string bytes;
    std::string deflated; // stored bytes of "deflate.raw"
    std::string lz4;      // stored bytes of "lz4.raw"

    Archive()
    {
        QV::FileHandle file(new MemoryFileAppenable(), "bench.zip");
        {
            QV::ZipWriter writer(file);
            writer.AddFile("deflate.raw", QV::FileHandle(new QV::MemoryFile(plain.data(), plain.size()), "d"), 8);
            writer.AddFile("lz4.raw", QV::FileHandle(new QV::MemoryFile(plain.data(), plain.size()), "l"), 30);
        }
        bytes.assign(file.GetPointerConst(), file.GetSize());
        size_t offset = 0;
        for (std::string* stored : {&deflated, &lz4})
        {
            const size_t n = Le(offset + 26, 2);
            const size_t size = Le(offset + 30 + n + 12, 8);
            stored->assign(bytes, offset + 30 + n + 20, size);
            offset += 30 + n + 20 + size;
        }
    }

    uint64_t Le(size_t offset, size_t width) const
    {
        uint64_t value = 0;
        for (size_t i = 0; i < width; ++i)
            value |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[offset + i])) << (8 * i);
        return value;
    }
};

const Archive& GetArchive()
{
    static const Archive archive;
    return archive;
}

void OpenEntry(benchmark::State& state, const char* name)
{
    const Archive& archive = GetArchive();
    QV::ZipReader reader(QV::FileHandle(new QV::MemoryFile(archive.bytes.data(), archive.bytes.size()), "bench.zip"));
    for (auto _ : state)
    {
        QV::FileHandle file = reader.OpenFile(name);
        if (!file.Valid() || file.GetSize() != k_size)
            state.SkipWithError("entry did not open");
        benchmark::DoNotOptimize(file.GetPointerConst());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * k_size));
}

void BM_ZipReaderDeflateEntry(benchmark::State& state)
{
    OpenEntry(state, "deflate.raw");
}

void BM_ZipReaderLZ4Entry(benchmark::State& state)
{
    OpenEntry(state, "lz4.raw");
}

// Reference: one raw inflate of the entry's stored bytes into a buffer of the known size.
void BM_ZlibRawInflate(benchmark::State& state)
{
    const Archive& archive = GetArchive();
    std::string out(k_size, '\0');
    for (auto _ : state)
    {
        z_stream stream{};
        inflateInit2(&stream, -15);
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(archive.deflated.data()));
        stream.avail_in = static_cast<uInt>(archive.deflated.size());
        stream.next_out = reinterpret_cast<Bytef*>(out.data());
        stream.avail_out = static_cast<uInt>(out.size());
        if (inflate(&stream, Z_FINISH) != Z_STREAM_END)
            state.SkipWithError("inflate failed");
        inflateEnd(&stream);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * k_size));
}

// Reference: liblz4's bounded block decoder on the entry's stored bytes.
void BM_LZ4DecodeBlock(benchmark::State& state)
{
    const Archive& archive = GetArchive();
    std::string out(k_size, '\0');
    for (auto _ : state)
    {
        if (LZ4_decompress_safe(archive.lz4.data(), out.data(), static_cast<int>(archive.lz4.size()),
                                static_cast<int>(out.size())) != static_cast<int>(k_size))
            state.SkipWithError("LZ4 decode failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * k_size));
}

} // namespace

BENCHMARK(BM_ZipReaderDeflateEntry)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibRawInflate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZipReaderLZ4Entry)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LZ4DecodeBlock)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return BenchSupport::RunWithRatios(argc, argv,
                                       {{"BM_ZipReaderDeflateEntry", "BM_ZlibRawInflate"},
                                        {"BM_ZipReaderLZ4Entry", "BM_LZ4DecodeBlock"}});
}
