// Rasters to NumPy arrays and back (the Python module's conversions, run here in an interpreter of the
// benchmark's own) beside a bare memcpy of the same bytes (the reference rows): one copy each way is the aim, so
// a conversion should move at least half the reference's bytes per second. The raster is 256^3 uint16 (32 MiB),
// rows of 512 bytes, so no row padding is involved.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "BenchSupport.h"
#include "Bindings/NumpyBridge.h"

namespace
{
constexpr int k_side = 256;

struct Interpreter
{
    Interpreter()
    {
        Py_InitializeEx(0);
        // Released: the conversions take the lock themselves.
        PyEval_SaveThread();
    }
};

const Raster& Volume()
{
    static Interpreter interpreter;
    static const Raster volume = [] {
        Raster raster = Raster::ConstructEmpty(Raster::R16, glm::ivec3(k_side));
        uint8_t* bytes = raster.m_data.get();
        for (uint64_t i = 0; i < raster.GetDataSize(); ++i)
            bytes[i] = uint8_t(i * 2654435761u >> 13);
        return raster;
    }();
    return volume;
}

void BM_RasterToArray(benchmark::State& state)
{
    const Raster& volume = Volume();
    for (auto _ : state)
    {
        PyObject* array = Pytessaly::GetRasterAsNumpyArray(volume, true);
        const PyGILState_STATE lock = PyGILState_Ensure();
        if (!array)
            state.SkipWithError("the conversion failed");
        Py_XDECREF(array);
        PyGILState_Release(lock);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(volume.GetDataSize()));
}

void BM_ArrayToRaster(benchmark::State& state)
{
    const Raster& volume = Volume();
    PyObject* array = Pytessaly::GetRasterAsNumpyArray(volume, true);
    for (auto _ : state)
    {
        const Raster back = GetRasterFromNumpyArray(array);
        if (!back.Valid())
            state.SkipWithError("the conversion failed");
        benchmark::DoNotOptimize(back.m_data.get());
    }
    const PyGILState_STATE lock = PyGILState_Ensure();
    Py_XDECREF(array);
    PyGILState_Release(lock);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(volume.GetDataSize()));
}

void BM_MemcpyReference(benchmark::State& state)
{
    const Raster& volume = Volume();
    for (auto _ : state)
    {
        // A new buffer each time, as each conversion makes one.
        std::vector<uint8_t> copy(volume.GetDataSize());
        std::memcpy(copy.data(), volume.m_data.get(), copy.size());
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(volume.GetDataSize()));
}
} // namespace

BENCHMARK(BM_RasterToArray)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArrayToRaster)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyReference)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return BenchSupport::RunWithRatios(argc, argv,
                                       {{"BM_RasterToArray", "BM_MemcpyReference"},
                                        {"BM_ArrayToRaster", "BM_MemcpyReference"}});
}
