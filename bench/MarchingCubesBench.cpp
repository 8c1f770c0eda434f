// Meshing a 256^3 mask (12 balls) cut into 64 blocks of 64^3, as the creation from masks does on one thread: each
// block's cube pass into the piece store, the merge that welds the blocks, and the normals. Beside it a bare
// marching-cubes pass over the same voxels in one array with the same case table and no store: every triangle's
// corners written out as edge midpoints, nothing welded. The setup checks that both give the same triangles.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "BenchSupport.h"
#include "Foundation/Voxels/MarchingCubes.h"
#include "Foundation/Voxels/MarchingCubesTables.h"

namespace
{
constexpr int k_side = 256;
constexpr int k_block = 64;

struct BenchVolume
{
    // The mask with one outside layer on each positive axis, and each block's raster (block + 1 voxel).
    Raster whole;
    std::vector<std::pair<glm::ivec3, Raster>> blocks;
};

const BenchVolume& TheVolume()
{
    static const BenchVolume volume = [] {
        BenchVolume v;
        v.whole = Raster::ConstructEmpty(Raster::R8, glm::ivec3(k_side + 1));
        for (int i = 0; i < 12; ++i)
        {
            const glm::vec3 centre(40.0f + 37.0f * float(i % 5), 50.0f + 61.0f * float((i / 5) % 3),
                                   60.0f + 29.0f * float(i % 4));
            const float radius = 18.0f + 3.0f * float(i % 4);
            for (int z = 0; z < k_side; ++z)
                for (int y = 0; y < k_side; ++y)
                {
                    uint8_t* row = v.whole.GetScanLinePtr(y, z);
                    for (int x = 0; x < k_side; ++x)
                    {
                        const glm::vec3 d = glm::vec3(x, y, z) + 0.5f - centre;
                        if (glm::dot(d, d) <= radius * radius)
                            row[x] = 255;
                    }
                }
        }
        for (int z = 0; z < k_side; z += k_block)
            for (int y = 0; y < k_side; y += k_block)
                for (int x = 0; x < k_side; x += k_block)
                    v.blocks.emplace_back(glm::ivec3(x, y, z), v.whole.Crop(glm::ivec3(x, y, z), glm::ivec3(k_block + 1)));
        return v;
    }();
    return volume;
}

std::shared_ptr<MarchingCubes::Mesh> MeshTheVolume()
{
    MarchingCubes::PieceStore store;
    store.Reset(false);
    for (const auto& [origin, raster] : TheVolume().blocks)
        MarchingCubes::ExtractMask(raster, {glm::ivec3(0), glm::ivec3(k_block)}, origin, glm::ivec3(k_side), store, 0);
    auto mesh = MarchingCubes::MergePieces(store, false, 1);
    MarchingCubes::ComputeNormals(*mesh);
    return mesh;
}

// The bare pass: triangle corners as edge midpoints, three floats each.
size_t BarePass(std::vector<float>& out)
{
    static const float midpoints[12][3] = {
        {0.0f, 0.5f, 0.0f}, {0.5f, 1.0f, 0.0f}, {1.0f, 0.5f, 0.0f}, {0.5f, 0.0f, 0.0f},
        {0.0f, 0.5f, 1.0f}, {0.5f, 1.0f, 1.0f}, {1.0f, 0.5f, 1.0f}, {0.5f, 0.0f, 1.0f},
        {0.0f, 0.0f, 0.5f}, {0.0f, 1.0f, 0.5f}, {1.0f, 1.0f, 0.5f}, {1.0f, 0.0f, 0.5f},
    };
    out.clear();
    const Raster& r = TheVolume().whole;
    for (int z = 0; z < k_side; ++z)
        for (int y = 0; y < k_side; ++y)
        {
            const uint8_t* a = r.GetScanLinePtr(y, z);
            const uint8_t* b = r.GetScanLinePtr(y + 1, z);
            const uint8_t* c = r.GetScanLinePtr(y, z + 1);
            const uint8_t* d = r.GetScanLinePtr(y + 1, z + 1);
            for (int x = 0; x < k_side; ++x)
            {
                const int configuration = (a[x] != 0) | (b[x] != 0) << 1 | (b[x + 1] != 0) << 2 |
                                          (a[x + 1] != 0) << 3 | (c[x] != 0) << 4 | (d[x] != 0) << 5 |
                                          (d[x + 1] != 0) << 6 | (c[x + 1] != 0) << 7;
                const int8_t* row = MarchingCubes::k_triangles[configuration];
                for (int t = 0; t < 15 && row[t] >= 0; ++t)
                {
                    const float* m = midpoints[row[t]];
                    out.push_back(float(x) + 0.5f + m[0]);
                    out.push_back(float(y) + 0.5f + m[1]);
                    out.push_back(float(z) + 0.5f + m[2]);
                }
            }
        }
    return out.size() / 9;
}

void MaskToMesh(benchmark::State& state)
{
    TheVolume();
    uint64_t triangles = 0;
    for (auto _ : state)
    {
        auto mesh = MeshTheVolume();
        triangles = mesh->triangleCount;
        benchmark::DoNotOptimize(mesh->vertices.data());
    }
    state.counters["triangles"] = double(triangles);
    state.SetItemsProcessed(int64_t(state.iterations()) * k_side * k_side * k_side);
}
BENCHMARK(MaskToMesh)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

void Reference_BareMarchingCubes(benchmark::State& state)
{
    TheVolume();
    std::vector<float> out;
    size_t triangles = 0;
    for (auto _ : state)
    {
        triangles = BarePass(out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["triangles"] = double(triangles);
    state.SetItemsProcessed(int64_t(state.iterations()) * k_side * k_side * k_side);
}
BENCHMARK(Reference_BareMarchingCubes)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    std::vector<float> out;
    const size_t bare = BarePass(out);
    const auto mesh = MeshTheVolume();
    if (bare == 0 || mesh->triangleCount != bare)
    {
        std::fprintf(stderr, "the mesh has %llu triangles, the bare pass %zu\n",
                     (unsigned long long)mesh->triangleCount, bare);
        return 1;
    }
    std::printf("%zu triangles, %llu welded vertices\n", bare, (unsigned long long)mesh->vertexCount);
    BenchSupport::RatioReporter reporter("time over the bare pass's time");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintMedianRatio("MaskToMesh/repeats:5/real_time", "Reference_BareMarchingCubes/repeats:5/real_time");
    benchmark::Shutdown();
    return 0;
}
