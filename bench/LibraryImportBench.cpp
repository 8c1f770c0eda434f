// A project archive imported as a user imports it: `tessaly-host library import ARCHIVE TARGET_DIR` in a fresh
// process (every entry checked against its size and CRC, written into a hidden folder, flushed, then moved into
// place and added to the library), beside the Debian tool doing the same work without the checks: `unzip` into
// the folder followed by `sync` of the files it wrote; and beside the floor of the disk work, a copy of the
// archive's bytes into the folder, synced (`cp` and `sync`). The archive holds a converted 16-bit sample stack
// (its project file and snapshot) and a 64 MB mask file, stored, as an export writes them.
#include <benchmark/benchmark.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <boost/filesystem.hpp>

#include "BenchSupport.h"

namespace
{
namespace fs = boost::filesystem;

const std::string k_host = TS_BINARY_DIR "/examples/tessaly-host";

struct Fixture
{
    fs::path folder;
    fs::path archive;
    uint64_t bytes = 0;
    bool ready = false;

    Fixture()
    {
        std::string pattern = "/tmp/LibraryImportBench.XXXXXX";
        if (!::mkdtemp(pattern.data()))
            return;
        folder = pattern;
        archive = folder / "P.zip";
        const std::string in = "cd '" + folder.string() + "' && ";
        ready = Run(in + "'" + k_host + "' sample stack.tif 512 512 96 > /dev/null") &&
                Run(in + "'" + k_host + "' convert stack.tif src P > /dev/null") &&
                Run(in + "head -c 67108864 /dev/urandom > P.tsk") &&
                Run(in + "zip -q -0 -j P.zip src/P/P.tsj src/P/P.tsm P.tsk");
        if (ready)
            bytes = fs::file_size(archive);
    }
    ~Fixture()
    {
        boost::system::error_code error;
        fs::remove_all(folder, error);
    }

    static bool Run(const std::string& command)
    {
        const int status = std::system(command.c_str());
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
};

Fixture& Data()
{
    static Fixture s_fixture;
    return s_fixture;
}

// Times `command` (a fresh process, its output on disk when it returns) after `prepare`, untimed, each round.
void TimeCommand(benchmark::State& state, const std::string& prepare, const std::string& command)
{
    Fixture& data = Data();
    if (!data.ready)
    {
        state.SkipWithError("the archive could not be made");
        return;
    }
    for (auto _ : state)
    {
        if (!Fixture::Run(prepare))
        {
            state.SkipWithError("the target could not be cleared");
            return;
        }
        const auto start = std::chrono::steady_clock::now();
        const bool ran = Fixture::Run(command);
        const auto end = std::chrono::steady_clock::now();
        if (!ran)
        {
            state.SkipWithError(("failed: " + command).c_str());
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    state.counters["archive_MB"] = double(data.bytes) / 1e6;
    state.counters["MBps"] = benchmark::Counter(double(data.bytes) * double(state.iterations()) / 1e6,
                                                benchmark::Counter::kIsRate);
}

void BM_HostLibraryImport(benchmark::State& state)
{
    const fs::path folder = Data().folder;
    const std::string library = (folder / "state" / "Tessaly" / "TessalyProjectsLibrary.json").string();
    TimeCommand(state, "rm -rf '" + (folder / "target").string() + "' '" + library + "'",
                "cd '" + folder.string() + "' && XDG_STATE_HOME='" + (folder / "state").string() + "' '" + k_host +
                    "' library import P.zip target > /dev/null 2>&1");
}

void BM_UnzipThenSync(benchmark::State& state)
{
    const fs::path folder = Data().folder;
    TimeCommand(state, "rm -rf '" + (folder / "target").string() + "'",
                "cd '" + folder.string() + "' && unzip -q P.zip -d target && sync target/* target");
}

void BM_CopyThenSync(benchmark::State& state)
{
    const fs::path folder = Data().folder;
    TimeCommand(state, "rm -rf '" + (folder / "target").string() + "'",
                "cd '" + folder.string() + "' && mkdir target && cp P.zip target/ && sync target/P.zip target");
}

BENCHMARK(BM_HostLibraryImport)->UseManualTime()->Unit(benchmark::kMillisecond)->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_UnzipThenSync)->UseManualTime()->Unit(benchmark::kMillisecond)->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_CopyThenSync)->UseManualTime()->Unit(benchmark::kMillisecond)->Repetitions(5)
    ->ReportAggregatesOnly(true);
} // namespace

int main(int argc, char** argv)
{
    BenchSupport::UsePrivateHome("LibraryImportBench");
    benchmark::Initialize(&argc, argv);
    BenchSupport::RatioReporter reporter("medians of 5, real time");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* reference : {"BM_UnzipThenSync", "BM_CopyThenSync"})
        reporter.PrintRatio("BM_HostLibraryImport/repeats:5/manual_time_median",
                            std::string(reference) + "/repeats:5/manual_time_median");
    benchmark::Shutdown();
    return 0;
}
