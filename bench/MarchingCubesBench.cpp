// Meshing a 256^3 mask (12 balls) cut into 64 blocks of 64^3, as the creation from masks does on one thread: each
// block's cube pass into the piece store, the merge that welds the blocks, and the normals. Beside it:
// - a bare marching-cubes pass over the same voxels in one array with the same case table and no store: every
//   triangle's corners written out as edge midpoints, nothing welded;
// - what a user would pick instead: scikit-image's marching_cubes (python3-skimage, the classic case table) over
//   the same mask as a byte array, at the level halfway between outside and inside, which welds its vertices and
//   gives normals too; timed inside one /usr/bin/python3 process, without its start-up and imports.
// The setup checks that the engine and the bare pass give the same triangles, and scikit-image the same vertices
// and as many triangles (its table splits some quads along the other diagonal). The process pins itself to the
// first core it was given, so that every row runs on that one core (run it under `taskset -c A,B`), and each row
// is repeated 15 times: the ratios are of the medians.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "Volumes/MarchingCubes.h"
#include "Volumes/MarchingCubesTables.h"

namespace
{
constexpr int k_side = 256;
constexpr int k_block = 64;
constexpr int k_repetitions = 15;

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
BENCHMARK(MaskToMesh)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(k_repetitions);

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
BENCHMARK(Reference_BareMarchingCubes)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(k_repetitions);

// The mask as scikit-image is given it: 256^3 bytes, z slowest, in a file the Python process reads.
std::string MaskFile()
{
    static const std::string path = [] {
        const std::string file = "/tmp/marching-cubes-bench-" + std::to_string(::getpid()) + ".u8";
        std::ofstream stream(file, std::ios::binary);
        for (int z = 0; z < k_side; ++z)
            for (int y = 0; y < k_side; ++y)
                stream.write(reinterpret_cast<const char*>(TheVolume().whole.GetScanLinePtr(y, z)), k_side);
        return stream ? file : std::string();
    }();
    return path;
}

// Each triangle as its three corners, each corner as one key of its doubled coordinates in the engine's frame
// (voxel i's centre at i + 0.5), the corners of a triangle in increasing order and the triangles sorted.
using CornerKeys = std::array<int64_t, 3>;
int64_t CornerKey(int64_t x2, int64_t y2, int64_t z2)
{
    return (x2 * 1024 + y2) * 1024 + z2;
}

std::vector<CornerKeys> CanonicalTriangles(const MarchingCubes::Mesh& mesh)
{
    std::vector<CornerKeys> triangles(mesh.triangleCount);
    for (uint64_t t = 0; t < mesh.triangleCount; ++t)
    {
        for (int c = 0; c < 3; ++c)
        {
            const MarchingCubes::MeshVertex& v = mesh.vertices[mesh.triangles[3 * t + uint64_t(c)]];
            triangles[t][size_t(c)] =
                CornerKey(std::lround(2.0f * v.x), std::lround(2.0f * v.y), std::lround(2.0f * v.z));
        }
        std::sort(triangles[t].begin(), triangles[t].end());
    }
    std::sort(triangles.begin(), triangles.end());
    return triangles;
}

// setup() meshes the mask once and writes its triangles in the canonical form above (int64 little-endian) to
// the file named after the mask's; step() is the call a user makes.
std::string ScikitImageProgram(const std::string& maskFile)
{
    return R"(
import numpy as np
from skimage import measure
mask = None
def setup():
    global mask
    mask = np.fromfile(")" + maskFile + R"(", dtype=np.uint8).reshape()" + std::to_string(k_side) + "," +
           std::to_string(k_side) + "," + std::to_string(k_side) + R"()
    verts, faces, normals, values = measure.marching_cubes(mask, 127.5, method="lorensen")
    doubled = np.rint(2.0 * verts + 1.0).astype(np.int64)
    keys = (doubled[:, 2] * 1024 + doubled[:, 1]) * 1024 + doubled[:, 0]
    corners = np.sort(keys[faces], axis=1)
    corners = corners[np.lexsort((corners[:, 2], corners[:, 1], corners[:, 0]))]
    corners.astype("<i8").tofile(")" + maskFile + R"(.triangles")
    return len(faces)
def step():
    measure.marching_cubes(mask, 127.5, method="lorensen")
)";
}

std::unique_ptr<BenchSupport::PythonReference> s_scikitImage;

void Reference_ScikitImageMarchingCubes(benchmark::State& state)
{
    BenchSupport::RunPythonRows(state, s_scikitImage.get(), "Debian's python3 lacks scikit-image (python3-skimage)");
    state.SetItemsProcessed(int64_t(state.iterations()) * k_side * k_side * k_side);
}
BENCHMARK(Reference_ScikitImageMarchingCubes)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Repetitions(k_repetitions);

// The library's triangles against the engine's: the same welded vertices and as many triangles. Its case table
// splits some of the four-corner quads along the other diagonal, so the triangles themselves may differ there;
// how many are the same is printed.
bool SameAsLibrary(const MarchingCubes::Mesh& mesh, const std::string& maskFile)
{
    std::ifstream stream(maskFile + ".triangles", std::ios::binary);
    std::vector<CornerKeys> theirs;
    for (CornerKeys keys; stream.read(reinterpret_cast<char*>(keys.data()), sizeof keys);)
        theirs.push_back(keys);
    const std::vector<CornerKeys> ours = CanonicalTriangles(mesh);
    const auto cornersOf = [](const std::vector<CornerKeys>& triangles) {
        std::vector<int64_t> corners;
        for (const CornerKeys& t : triangles)
            corners.insert(corners.end(), t.begin(), t.end());
        std::sort(corners.begin(), corners.end());
        corners.erase(std::unique(corners.begin(), corners.end()), corners.end());
        return corners;
    };
    const std::vector<int64_t> ourCorners = cornersOf(ours), theirCorners = cornersOf(theirs);
    std::vector<CornerKeys> common;
    std::set_intersection(ours.begin(), ours.end(), theirs.begin(), theirs.end(), std::back_inserter(common));
    std::printf("scikit-image: %zu vertices and %zu triangles, the engine %zu and %zu; the vertices are %s, %zu "
                "triangles have the same corners\n",
                theirCorners.size(), theirs.size(), ourCorners.size(), ours.size(),
                ourCorners == theirCorners ? "the same" : "not the same", common.size());
    return ourCorners == theirCorners && ours.size() == theirs.size();
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    const BenchSupport::OneCore pinned;
    std::vector<float> out;
    const size_t bare = BarePass(out);
    const auto mesh = MeshTheVolume();
    if (bare == 0 || mesh->triangleCount != bare)
    {
        std::fprintf(stderr, "the mesh has %llu triangles, the bare pass %zu\n",
                     (unsigned long long)mesh->triangleCount, bare);
        return 1;
    }
    std::printf("%zu triangles, %llu welded vertices; every row on core %d; load %s\n", bare,
                (unsigned long long)mesh->vertexCount, pinned.core, BenchSupport::LoadText().c_str());
    const std::string maskFile = MaskFile();
    if (!maskFile.empty())
    {
        s_scikitImage = std::make_unique<BenchSupport::PythonReference>(ScikitImageProgram(maskFile));
        if (s_scikitImage->Ready() && !SameAsLibrary(*mesh, maskFile))
            return 1;
    }
    BenchSupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const std::string repeats = "/repeats:" + std::to_string(k_repetitions);
    reporter.PrintMedianRatio("MaskToMesh" + repeats + "/real_time",
                              "Reference_BareMarchingCubes" + repeats + "/real_time");
    reporter.PrintMedianRatio("MaskToMesh" + repeats + "/real_time",
                              "Reference_ScikitImageMarchingCubes" + repeats + "/manual_time");
    std::printf("load after: %s\n", BenchSupport::LoadText().c_str());
    s_scikitImage.reset();
    if (!maskFile.empty())
    {
        std::remove(maskFile.c_str());
        std::remove((maskFile + ".triangles").c_str());
    }
    benchmark::Shutdown();
    return 0;
}
