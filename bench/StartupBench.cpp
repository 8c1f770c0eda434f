// The start of the host program: `tessaly-host --help` (the dynamic loader binding the engine and the libraries
// it links, the engine's static initialisers, the usage text) beside a bare process (coreutils' `true`: fork,
// exec and exit, the floor of any program's start on this machine), each a fresh process, in turn, 41 rounds.
// Prints the medians of wall and CPU time of both, their difference (what the engine's start costs over a bare
// process) and the cores the benchmark was given with the machine's load. Run it pinned as the README's figures
// are: `taskset -c A,B build/bench/StartupBench`. TS_STARTUP_BENCH_OTHER, when set, is a third command (words
// split at spaces, e.g. "env LD_LIBRARY_PATH=/old/lib /old/bin/tessaly-host --help", another build of the
// engine) run in the same rounds, so that two builds compare on the same cores at the same load.

#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchSupport.h"

namespace
{
constexpr int k_rounds = 41;

std::vector<std::string> OtherCommand()
{
    const char* text = std::getenv("TS_STARTUP_BENCH_OTHER");
    std::vector<std::string> words;
    std::istringstream stream(text ? text : "");
    for (std::string word; stream >> word;)
        words.push_back(word);
    return words;
}

void PrintRow(const char* name, const BenchSupport::AlternatingRuns::Medians& m)
{
    std::printf("  %-22s %.1f ms wall (%.1f to %.1f), %.1f ms CPU, %.0f minor page faults\n", name, 1e3 * m.wall,
                1e3 * m.fastest, 1e3 * m.slowest, 1e3 * m.cpu, m.faults);
}

void HostHelpAgainstBareProcess(benchmark::State& state)
{
    static const bool s_home = (BenchSupport::UsePrivateHome("StartupBench"), true);
    (void)s_home;
    const std::string load = BenchSupport::LoadText();
    const std::vector<std::string> other = OtherCommand();
    BenchSupport::AlternatingRuns runs, others;
    for (auto _ : state)
    {
        for (int round = 0; round < k_rounds; ++round)
        {
            const BenchSupport::ProcessRun host =
                BenchSupport::RunProcess({TS_BINARY_DIR "/examples/tessaly-host", "--help"}, "");
            const BenchSupport::ProcessRun bare = BenchSupport::RunProcess({"true"}, "");
            if (!host.ok || !bare.ok)
                return state.SkipWithError(host.ok ? "true failed" : "tessaly-host --help failed");
            runs.Add(host, bare);
            if (!other.empty())
            {
                const BenchSupport::ProcessRun run = BenchSupport::RunProcess(other, "");
                if (!run.ok)
                    return state.SkipWithError("TS_STARTUP_BENCH_OTHER failed");
                others.Add(run, bare);
            }
        }
        state.SetIterationTime(runs.A().wall);
    }
    const BenchSupport::AlternatingRuns::Medians host = runs.A(), bare = runs.B();
    state.counters["host_ms"] = 1e3 * host.wall;
    state.counters["host_cpu_ms"] = 1e3 * host.cpu;
    state.counters["bare_ms"] = 1e3 * bare.wall;
    std::printf("Fresh processes, medians of %d runs taken in turn on %s (load before %s, after %s):\n", k_rounds,
                BenchSupport::CoresText().c_str(), load.c_str(), BenchSupport::LoadText().c_str());
    PrintRow("tessaly-host --help", host);
    PrintRow("true", bare);
    if (!other.empty())
        PrintRow("TS_STARTUP_BENCH_OTHER", others.A());
    std::printf("  the host's start over a bare process: %.1f ms wall, %.1f ms CPU\n", 1e3 * (host.wall - bare.wall),
                1e3 * (host.cpu - bare.cpu));
    if (bare.wall > 0.0)
        std::printf("  tessaly-host --help / true: %.2f (wall), %.2f (CPU)\n", host.wall / bare.wall,
                    bare.cpu > 0.0 ? host.cpu / bare.cpu : 0.0);
    if (!other.empty() && host.wall > 0.0)
        std::printf("  TS_STARTUP_BENCH_OTHER / tessaly-host --help: %.2f (wall), %.2f (CPU)\n",
                    others.A().wall / host.wall, host.cpu > 0.0 ? others.A().cpu / host.cpu : 0.0);
}
}

BENCHMARK(HostHelpAgainstBareProcess)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
