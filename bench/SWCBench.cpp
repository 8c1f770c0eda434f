// Reading a skeleton of 1,000,000 vertices from an SWC file: the front end's parser and the text side of the
// skeleton store's import, beside a bare loop that splits the same file into lines and reads each line's seven
// numbers with strtod (the reference row; the aim is within 2x of it). Writing the skeleton back is measured
// beside a bare snprintf loop over the same vertices.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "BenchSupport.h"
#include "Annotations/SWCManager/SWCFileText.h"
#include "Annotations/SWCParser/SWCParser.h"

namespace
{
constexpr int k_vertices = 1000000;

// A tree as tracing tools write it: a comment header, then one line per vertex with three decimals.
const std::string& SkeletonFile()
{
    static const std::string path = [] {
        std::string file = "/tmp/swc-bench-" + std::to_string(::getpid()) + ".swc";
        std::ofstream stream(file, std::ios::binary);
        stream << "# skeleton for the benchmark\n# id type x y z radius parent\n";
        char line[160];
        for (int i = 1; i <= k_vertices; ++i)
        {
            const int parent = i == 1 ? -1 : (i % 50 == 0 ? i / 2 : i - 1);
            const int length = std::snprintf(line, sizeof(line), "%d %d %.3f %.3f %.3f %.3f %d\n", i, 2 + i % 3,
                                             1000.0 + i * 0.731, 2000.0 - i * 0.419, 150.0 + (i % 997) * 0.25,
                                             0.5 + (i % 7) * 0.125, parent);
            stream.write(line, length);
        }
        return file;
    }();
    return path;
}

std::string ReadWhole(const std::string& path)
{
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

void ReadSWCFile(benchmark::State& state)
{
    const std::string& path = SkeletonFile();
    for (auto _ : state)
    {
        SWCP::Parser parser;
        SWCP::Graph graph;
        if (!parser.ReadSWCFromFile(path.c_str(), graph) || graph.vertices.size() != size_t(k_vertices))
            state.SkipWithError("the file did not read");
        benchmark::DoNotOptimize(graph.vertices.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * k_vertices);
}
BENCHMARK(ReadSWCFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void ReadSWCFileForTheStore(benchmark::State& state)
{
    const std::string& path = SkeletonFile();
    for (auto _ : state)
    {
        const SWCFileText::Contents contents = SWCFileText::ParsePlain(ReadWhole(path));
        if (contents.records.size() != size_t(k_vertices))
            state.SkipWithError("the file did not read");
        benchmark::DoNotOptimize(contents.records.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * k_vertices);
}
BENCHMARK(ReadSWCFileForTheStore)->Unit(benchmark::kMillisecond)->UseRealTime();

// The bare loop: the whole file read, cut at line feeds, comment lines passed over, seven strtod calls per line.
void Reference_LineSplitStrtod(benchmark::State& state)
{
    const std::string& path = SkeletonFile();
    for (auto _ : state)
    {
        const std::string text = ReadWhole(path);
        double sum = 0.0;
        size_t records = 0;
        const char* p = text.c_str();
        const char* end = p + text.size();
        while (p < end)
        {
            const char* lineEnd = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
            if (!lineEnd)
                lineEnd = end;
            if (*p != '#')
            {
                char* next = const_cast<char*>(p);
                for (int field = 0; field < 7; ++field)
                    sum += std::strtod(next, &next);
                ++records;
            }
            p = lineEnd + 1;
        }
        if (records != size_t(k_vertices))
            state.SkipWithError("the file did not read");
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * k_vertices);
}
BENCHMARK(Reference_LineSplitStrtod)->Unit(benchmark::kMillisecond)->UseRealTime();

const SWCP::Graph& ParsedSkeleton()
{
    static const SWCP::Graph graph = [] {
        SWCP::Parser parser;
        SWCP::Graph read;
        parser.ReadSWCFromFile(SkeletonFile().c_str(), read);
        return read;
    }();
    return graph;
}

void WriteSWCText(benchmark::State& state)
{
    const SWCP::Graph& graph = ParsedSkeleton();
    for (auto _ : state)
    {
        SWCP::Generator generator;
        std::string text;
        generator.Write(text, graph);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * k_vertices);
}
BENCHMARK(WriteSWCText)->Unit(benchmark::kMillisecond)->UseRealTime();

// The bare loop: one snprintf per vertex into a growing string, the parent taken from the edge at the same
// position (no parent table).
void Reference_SnprintfLoop(benchmark::State& state)
{
    const SWCP::Graph& graph = ParsedSkeleton();
    for (auto _ : state)
    {
        std::string text;
        char line[256];
        for (size_t i = 0; i < graph.vertices.size(); ++i)
        {
            const SWCP::Vertex& v = graph.vertices[i];
            const long long parent = i == 0 ? -1LL : (long long)graph.edges[i - 1].idParent;
            const int length = std::snprintf(line, sizeof(line), " %lld %d %.15g %.15g %.15g %.7g %lld\n",
                                             (long long)v.id, v.type, v.x, v.y, v.z, double(v.radius), parent);
            text.append(line, size_t(length));
        }
        benchmark::DoNotOptimize(text.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * k_vertices);
}
BENCHMARK(Reference_SnprintfLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    BenchSupport::RatioReporter reporter("time over the bare loop's time");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("ReadSWCFile", "Reference_LineSplitStrtod");
    reporter.PrintRatio("ReadSWCFileForTheStore", "Reference_LineSplitStrtod");
    reporter.PrintRatio("WriteSWCText", "Reference_SnprintfLoop");
    benchmark::Shutdown();
    std::remove(SkeletonFile().c_str());
    return 0;
}
