// Importing an OBJ file of 1,000,000 triangles into a project (the mesh manager's import: the file read,
// smooth normals, the vertex words, the compressed geometry file and the store values), beside the OBJ
// library alone reading the same file (the outside reference), and beside the stored form's compression alone
// of the same mesh's arrays (the floor: the geometry file holds the vertex and index arrays as one LZ4 block
// each of high compression level 9, and no import that stores this mesh spends less).

#include <benchmark/benchmark.h>

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

#include <boost/filesystem.hpp>
#include <tiny_obj_loader.h>

#include "BenchSupport.h"
#include "Meshes/MeshManager/MeshManager.h"
#include "ProjectFileIO/DBAccessor.h"
#include "ProjectFileIO/Records/MeshRecords.h"
#include "Framework/QVRecordsSerialisation.h"

namespace
{

namespace fs = boost::filesystem;

constexpr int k_columns = 1000;
constexpr int k_rows = 500; // 2 x 1000 x 500 triangles

const fs::path& BenchFolder()
{
    static const fs::path folder = fs::path("/tmp") / ("mesh-import-bench-" + std::to_string(::getpid()));
    return folder;
}

// A wavy sheet as a surface tool writes it: "v" lines with four decimals, then "f" lines.
const std::string& SheetFile()
{
    static const std::string path = [] {
        fs::create_directories(BenchFolder());
        const std::string file = (BenchFolder() / "sheet.obj").string();
        std::FILE* out = std::fopen(file.c_str(), "wb");
        for (int y = 0; y <= k_rows; ++y)
            for (int x = 0; x <= k_columns; ++x)
                std::fprintf(out, "v %.4f %.4f %.4f\n", x * 0.01, y * 0.01, 0.05 * ((x * 7 + y * 3) % 11));
        const int stride = k_columns + 1;
        for (int y = 0; y < k_rows; ++y)
            for (int x = 0; x < k_columns; ++x)
            {
                const int a = y * stride + x + 1, b = a + 1, c = a + stride, d = c + 1;
                std::fprintf(out, "f %d %d %d\nf %d %d %d\n", a, b, d, a, d, c);
            }
        std::fclose(out);
        return file;
    }();
    return path;
}

// A project store at `project` with the mesh manager over it, as a project opens them.
bool OpenProject(const fs::path& project, ProjectIO::DBAccessor& db, MeshManager& manager)
{
    fs::create_directories(project);
    db.SetPath(project / "store");
    if (!db.Open())
        return false;
    db.AddDirectory("default");
    db.SetCurrentDirectory("default");
    manager.InjectDB(db, project / "bench_meshes", false);
    return true;
}

void ImportObjIntoProject(benchmark::State& state)
{
    const std::string file = SheetFile();
    int run = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        const fs::path project = BenchFolder() / ("project" + std::to_string(run++));
        ProjectIO::DBAccessor db;
        MeshManager manager;
        if (!OpenProject(project, db, manager))
        {
            state.SkipWithError("the store does not open");
            return;
        }
        state.ResumeTiming();

        manager.ImportMeshFiles({file});

        state.PauseTiming();
        if (!fs::exists(project / "bench_meshes" / "default" / "sheet.obj"))
            state.SkipWithError("nothing was imported");
        db.Close();
        fs::remove_all(project);
        state.ResumeTiming();
    }
    state.counters["triangles"] = 2.0 * k_columns * k_rows;
}
BENCHMARK(ImportObjIntoProject)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);

void Reference_ObjLibraryAlone(benchmark::State& state)
{
    const std::string file = SheetFile();
    for (auto _ : state)
    {
        tinyobj::attrib_t attrib;
        std::vector<tinyobj::shape_t> shapes;
        std::vector<tinyobj::material_t> materials;
        std::string warning, error;
        const bool loaded = tinyobj::LoadObj(&attrib, &shapes, &materials, &warning, &error, file.c_str(),
                                             (BenchFolder().string() + "/").c_str(), true, true);
        if (!loaded || shapes.empty() || shapes[0].mesh.indices.size() != size_t(6) * k_columns * k_rows)
            state.SkipWithError("the reference read failed");
        benchmark::DoNotOptimize(attrib.vertices.data());
    }
}
BENCHMARK(Reference_ObjLibraryAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);

// The arrays the import stores for the sheet, read back from a first import, compressed as the stored form
// does it (EncodeMeshGeometry: both blocks in pieces on the cores the benchmark may use).
void Reference_StoredFormCompression(benchmark::State& state)
{
    const fs::path project = BenchFolder() / "floor";
    ProjectIO::MeshArrays arrays;
    {
        ProjectIO::DBAccessor db;
        MeshManager manager;
        if (!OpenProject(project, db, manager))
        {
            state.SkipWithError("the store does not open");
            return;
        }
        manager.ImportMeshFiles({SheetFile()});
        std::ifstream in((project / "bench_meshes" / "default" / "sheet.obj").string(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        MeshGeometryRecord record;
        ProjectIO::DBAccessor::Decode(bytes, record);
        std::string error;
        if (!ProjectIO::DecodeMeshGeometry(record, arrays, error))
        {
            state.SkipWithError(("the stored mesh does not decode: " + error).c_str());
            return;
        }
        db.Close();
    }
    for (auto _ : state)
    {
        const MeshGeometryRecord record = ProjectIO::EncodeMeshGeometry(arrays, glm::vec3(0.0f), glm::vec3(1.0f));
        benchmark::DoNotOptimize(record.vertexBlock.data());
    }
    fs::remove_all(project);
}
BENCHMARK(Reference_StoredFormCompression)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);

int CoresAllowed()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof(set), &set) == 0 ? std::max(1, CPU_COUNT(&set)) : 1;
}

} // namespace

int main(int argc, char** argv)
{
    BenchSupport::UsePrivateHome("mesh-import-bench");
    benchmark::Initialize(&argc, argv);
    BenchSupport::RatioReporter reporter("import time over the reference's time");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintMedianRatio("ImportObjIntoProject/iterations:1/repeats:5/real_time",
                              "Reference_ObjLibraryAlone/iterations:1/repeats:5/real_time");
    reporter.PrintMedianRatio("ImportObjIntoProject/iterations:1/repeats:5/real_time",
                              "Reference_StoredFormCompression/iterations:1/repeats:5/real_time");
    std::printf("on %d cores; load %s\n", CoresAllowed(), BenchSupport::LoadText().c_str());
    benchmark::Shutdown();
    boost::system::error_code error;
    fs::remove_all(BenchFolder(), error);
    return 0;
}
