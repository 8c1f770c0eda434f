// Throughput of the voxel operations that move whole blocks (half-resolution, 8- and 16-bit conversion,
// crop, placement), each beside a memcpy of the same number of bytes in the same program (the reference
// rows). Bytes processed are the bytes the operation reads from its source, so MB/s of an operation and of
// the memcpy row of the same size compare directly. The operations that return a raster also allocate and
// zero-fill their result; the "AllocCopy" rows add that to the memcpy. Buffers of 32 MiB and more come
// fresh from the system on every call (the C allocator maps them), so first-touch page faults dominate
// both those rows and the operations whose results are that large.
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchSupport.h"
#include "Volumes/Raster.h"

namespace
{

const glm::ivec3 k_volume(256, 256, 256);
const glm::ivec3 k_region(224, 224, 224);
const glm::ivec3 k_regionPos(16, 16, 16);

// Voxel-like values: a smooth ramp with a little noise.
Raster MakeVolume(Raster::DataType type, glm::ivec3 size)
{
    Raster raster = Raster::ConstructEmpty(type, size);
    std::mt19937 random(5);
    uint8_t* bytes = raster.m_data.get();
    for (uint64_t i = 0; i < raster.GetDataSize(); ++i)
        bytes[i] = static_cast<uint8_t>((i >> 6) + (random() & 3));
    return raster;
}

uint64_t BytesOf(Raster::DataType type, glm::ivec3 size)
{
    return Raster::GetBytesPerVoxel(type) * uint64_t(size.x) * uint64_t(size.y) * uint64_t(size.z);
}

void Memcpy(benchmark::State& state)
{
    const size_t bytes = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> source(bytes, 1);
    std::vector<uint8_t> target(bytes, 0);
    for (auto _ : state)
    {
        std::memcpy(target.data(), source.data(), bytes);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

// A fresh zero-filled array of the result's size each time, as the operations that return a raster do.
void AllocCopy(benchmark::State& state)
{
    const size_t bytes = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> source(bytes, 1);
    for (auto _ : state)
    {
        std::unique_ptr<uint8_t[]> target(new uint8_t[bytes]());
        std::memcpy(target.get(), source.data(), bytes);
        benchmark::DoNotOptimize(target.get());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

void DownSample2X(benchmark::State& state)
{
    const auto type = static_cast<Raster::DataType>(state.range(0));
    const Raster source = MakeVolume(type, k_volume);
    for (auto _ : state)
    {
        Raster half = source.DownSample2X();
        benchmark::DoNotOptimize(half.m_data.get());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(BytesOf(type, k_volume)));
}

void ConvertTo8Bit(benchmark::State& state)
{
    const auto type = static_cast<Raster::DataType>(state.range(0));
    const Raster source = MakeVolume(type, k_volume);
    for (auto _ : state)
    {
        Raster converted = source.ConvertTo8Bit();
        benchmark::DoNotOptimize(converted.m_data.get());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(BytesOf(type, k_volume)));
}

void ConvertTo16Bit(benchmark::State& state)
{
    const auto type = static_cast<Raster::DataType>(state.range(0));
    const Raster source = MakeVolume(type, k_volume);
    for (auto _ : state)
    {
        Raster converted = source.ConvertTo16Bit();
        benchmark::DoNotOptimize(converted.m_data.get());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(BytesOf(type, k_volume)));
}

void Crop(benchmark::State& state)
{
    const auto type = static_cast<Raster::DataType>(state.range(0));
    const Raster source = MakeVolume(type, k_volume);
    for (auto _ : state)
    {
        Raster region = source.Crop(k_regionPos, k_region);
        benchmark::DoNotOptimize(region.m_data.get());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(BytesOf(type, k_region)));
}

void Place(benchmark::State& state)
{
    const auto type = static_cast<Raster::DataType>(state.range(0));
    Raster target = MakeVolume(type, k_volume);
    const Raster region = MakeVolume(type, k_region);
    for (auto _ : state)
    {
        target.Place(region, k_regionPos);
        benchmark::DoNotOptimize(target.m_data.get());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(BytesOf(type, k_region)));
}

// Reference sizes: the volumes and the regions of the benchmarked types.
void ReferenceSizes(benchmark::internal::Benchmark* b)
{
    for (Raster::DataType type : {Raster::R8, Raster::R16, Raster::RGBA8})
    {
        b->Arg(int64_t(BytesOf(type, k_volume)));
        b->Arg(int64_t(BytesOf(type, k_region)));
    }
}

void Types(benchmark::internal::Benchmark* b)
{
    b->ArgName("type");
    for (Raster::DataType type : {Raster::R8, Raster::R16, Raster::RGBA8})
        b->Arg(type);
}

} // namespace

BENCHMARK(Memcpy)->Apply(ReferenceSizes)->Unit(benchmark::kMillisecond);
BENCHMARK(AllocCopy)->Apply(ReferenceSizes)->Unit(benchmark::kMillisecond);
BENCHMARK(DownSample2X)->Apply(Types)->Unit(benchmark::kMillisecond);
BENCHMARK(ConvertTo8Bit)->Arg(Raster::R16)->Arg(Raster::RGBA16)->Arg(Raster::RF)->ArgName("type")->Unit(benchmark::kMillisecond);
BENCHMARK(ConvertTo16Bit)->Arg(Raster::R8)->Arg(Raster::RGBA8)->Arg(Raster::RF)->ArgName("type")->Unit(benchmark::kMillisecond);
BENCHMARK(Crop)->Apply(Types)->Unit(benchmark::kMillisecond);
BENCHMARK(Place)->Apply(Types)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    // Each operation against the copy of as many bytes as it reads (the rows' MB/s compare directly): a memcpy,
    // or for the operations whose result is a fresh raster of the source's size, the allocation and the copy.
    const auto row = [](const char* name, Raster::DataType type)
    { return std::string(name) + "/type:" + std::to_string(int(type)); };
    const auto copy = [](const char* name, Raster::DataType type, glm::ivec3 size)
    { return std::string(name) + "/" + std::to_string(BytesOf(type, size)); };
    std::vector<BenchSupport::RatioPair> pairs;
    for (Raster::DataType type : {Raster::R8, Raster::R16, Raster::RGBA8})
    {
        pairs.push_back({row("DownSample2X", type), copy("Memcpy", type, k_volume)});
        pairs.push_back({row("Crop", type), copy("AllocCopy", type, k_region)});
        pairs.push_back({row("Place", type), copy("Memcpy", type, k_region)});
    }
    // Sources of a size no reference row copies print no ratio.
    for (Raster::DataType type : {Raster::R16, Raster::RGBA16, Raster::RF})
        pairs.push_back({row("ConvertTo8Bit", type), copy("AllocCopy", type, k_volume)});
    for (Raster::DataType type : {Raster::R8, Raster::RGBA8, Raster::RF})
        pairs.push_back({row("ConvertTo16Bit", type), copy("AllocCopy", type, k_volume)});
    return BenchSupport::RunWithRatios(argc, argv, pairs);
}
