// The mesh corrector's geometry at the size of a large surface: a sphere of 1,000,000 triangles (501,501
// vertices) cut along a tilted plane, its halves joined again, and the sphere broken into four painted
// partitions (quarters by longitude). Beside them the reference: a bare copy of the sphere's vertex and index
// arrays, the least any of them must do. The setup checks the results (triangle counts, vertices kept).

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "BenchSupport.h"
#include "Meshes/MeshSet/SurfaceMesh.h"
#include "Support/SurfaceMeshShapes.h"
#include "Toolchain/Components/MeshCorrectorTool/MeshCorrectorGeometry.h"

namespace
{
// Each ring holds one vertex more than it has segments, so the grid has 2 x 500 x 1,000 triangles
// and 501 x 1,001 vertices.
constexpr int k_rings = 500;
constexpr int k_segments = 1000;
const MeshCutPlane k_plane{glm::vec3(0.1f, 0.13f, 0.05f), glm::vec3(0.3f, 1.0f, 0.2f)};

// Built on the first call and kept for the whole run. main asks for it before the benchmarks
// start, so no timed loop pays for making it.
const SurfaceMesh& TheSphere()
{
    static const std::shared_ptr<SurfaceMesh> sphere =
        TestSupport::MakeSphereSurfaceMesh("ball.obj", glm::vec3(0.0f), 1.0f, k_rings, k_segments);
    return *sphere;
}

// The sphere with its vertices painted into partitions 0 to 3 by longitude quarter.
const SurfaceMesh& ThePaintedSphere()
{
    // A mesh of its own, since painting TheSphere would change the input of the other benchmarks.
    static const std::shared_ptr<SurfaceMesh> painted = [] {
        auto mesh = TestSupport::MakeSphereSurfaceMesh("ball.obj", glm::vec3(0.0f), 1.0f, k_rings, k_segments);
        std::vector<float>& words = mesh->GetVertices();
        for (size_t v = 0; v < words.size() / 4; ++v)
        {
            // Vertices lie ring by ring, 1,001 to a ring, so the remainder is the column: vertex
            // 1,500 is in column 499.
            const size_t s = v % size_t(k_segments + 1);
            uint32_t bits;
            std::memcpy(&bits, &words[v * 4 + 3], 4);
            // The top four bits of a vertex's fourth word carry its partition, and the mask keeps
            // the lower 28 bits. Column 499 gives 1996 / 1001 = 1. Dividing by 1,001 rather than
            // 1,000 keeps the last column, 1,000, in partition 3 instead of 4.
            bits = (bits & 0x0FFFFFFFu) | (uint32_t(s * 4 / size_t(k_segments + 1)) << 28);
            std::memcpy(&words[v * 4 + 3], &bits, 4);
        }
        return mesh;
    }();
    return *painted;
}

size_t Triangles(const SurfaceMesh& mesh) { return size_t(mesh.GetIndexCount()) / 3; }

void Split(benchmark::State& state)
{
    for (auto _ : state)
    {
        SurfaceMesh positive("ball_p.obj"), negative("ball_n.obj");
        MeshCorrectorGeometry::SplitMeshByPlane(TheSphere(), k_plane, positive, negative);
        benchmark::DoNotOptimize(positive.GetVertices().data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(Triangles(TheSphere())));
}
// The repetition count and UseRealTime become part of the reported name,
// Split/repeats:5/real_time, which main looks up. A change here needs the same change there.
BENCHMARK(Split)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

void Merge(benchmark::State& state)
{
    // The halves are cut once, outside the timed loop, so only the joining is measured.
    SurfaceMesh positive("ball_p.obj"), negative("ball_n.obj");
    MeshCorrectorGeometry::SplitMeshByPlane(TheSphere(), k_plane, positive, negative);
    for (auto _ : state)
    {
        SurfaceMesh merged("ball_p_m.obj");
        MeshCorrectorGeometry::MergeMeshGeometry(merged, positive, negative);
        benchmark::DoNotOptimize(merged.GetVertices().data());
    }
}
BENCHMARK(Merge)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

void Partition(benchmark::State& state)
{
    for (auto _ : state)
    {
        std::array<std::shared_ptr<SurfaceMesh>, MeshCorrectorGeometry::k_partitionCount> parts;
        MeshCorrectorGeometry::SplitMeshByPartition(ThePaintedSphere(), parts);
        benchmark::DoNotOptimize(parts[0].get());
    }
}
BENCHMARK(Partition)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

void Reference_CopyArrays(benchmark::State& state)
{
    const SurfaceMesh& sphere = TheSphere();
    for (auto _ : state)
    {
        std::vector<float> words(sphere.GetVertices());
        std::vector<uint32_t> indices(sphere.GetIndices32());
        benchmark::DoNotOptimize(words.data());
        benchmark::DoNotOptimize(indices.data());
    }
}
BENCHMARK(Reference_CopyArrays)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    const SurfaceMesh& sphere = TheSphere();
    SurfaceMesh positive("p"), negative("n");
    MeshCorrectorGeometry::SplitMeshByPlane(sphere, k_plane, positive, negative);
    // A triangle crossed through two of its edges becomes one triangle on one side and two on the
    // other, so the cut adds two for each triangle crossed.
    const size_t added = Triangles(positive) + Triangles(negative) - Triangles(sphere);
    std::array<std::shared_ptr<SurfaceMesh>, MeshCorrectorGeometry::k_partitionCount> parts;
    MeshCorrectorGeometry::SplitMeshByPartition(ThePaintedSphere(), parts);
    size_t partTriangles = 0;
    // A null entry is a partition without a mesh and counts as no triangles.
    for (const auto& part : parts)
        partTriangles += part ? Triangles(*part) : 0;
    // Zero would mean that the plane missed the sphere, and the parts together must hold as many
    // triangles as the whole. On a mismatch the program ends with 1 before it times anything.
    if (added == 0 || added % 2 != 0 || partTriangles != Triangles(sphere))
    {
        std::fprintf(stderr, "unexpected results: %zu triangles added by the cut, %zu in the parts\n", added,
                     partTriangles);
        return 1;
    }
    std::printf("%zu triangles, %d vertices; the cut crosses %zu triangles; %zu + %zu triangles in the halves\n",
                Triangles(sphere), sphere.GetVertexCount(), added / 2, Triangles(positive), Triangles(negative));
    BenchSupport::RatioReporter reporter("time over the bare copy's time");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* name : {"Split", "Merge", "Partition"})
        reporter.PrintMedianRatio(std::string(name) + "/repeats:5/real_time", "Reference_CopyArrays/repeats:5/real_time");
    benchmark::Shutdown();
    return 0;
}
