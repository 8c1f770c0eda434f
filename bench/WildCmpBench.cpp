// The file-name patterns of the directory listing and the binding layer beside glibc's fnmatch over the same
// texts (the reference rows): a series name against its pattern, and a pattern of many stars against a long run
// of one letter, where a search that retries every star grows with the power of the star count.

#include <benchmark/benchmark.h>

#include <fnmatch.h>

#include <string>

#include "BenchSupport.h"
#include "Framework/FileSystem/QVWildCmp.h"

namespace
{
const std::string k_name = "experiment_2026-12-29_channel3_frame000412.tif";
const char* k_namePattern = "experiment_*_channel3_frame*.tif";
const char* k_digitPattern = "experiment_2026-12-29_channel3_frame*.tif";

std::string Run(size_t n)
{
    return std::string(n, 'a');
}
const char* k_stars = "*a*a*a*a*a*a*b";

void BM_WildCmpName(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(WildCmp(k_name.c_str(), k_namePattern));
}
void BM_FnmatchName(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(fnmatch(k_namePattern, k_name.c_str(), 0));
}
void BM_WildDigitName(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(WildDigit(k_name.c_str(), k_digitPattern));
}
void BM_WildCmpStars(benchmark::State& state)
{
    const std::string text = Run(size_t(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(WildCmp(text.c_str(), k_stars));
}
void BM_WildDigitStars(benchmark::State& state)
{
    // Digits, so that every star may take every character.
    std::string text(size_t(state.range(0)), '1');
    const char* pattern = "*1*1*1*1*1*1*2";
    for (auto _ : state)
        benchmark::DoNotOptimize(WildDigit(text.c_str(), pattern));
}
void BM_FnmatchStars(benchmark::State& state)
{
    const std::string text = Run(size_t(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(fnmatch(k_stars, text.c_str(), 0));
}
} // namespace

BENCHMARK(BM_WildCmpName);
BENCHMARK(BM_WildDigitName);
BENCHMARK(BM_FnmatchName);
BENCHMARK(BM_WildCmpStars)->Arg(28)->Arg(1000);
BENCHMARK(BM_WildDigitStars)->Arg(28)->Arg(1000);
BENCHMARK(BM_FnmatchStars)->Arg(28)->Arg(1000);

int main(int argc, char** argv)
{
    return BenchSupport::RunWithRatios(argc, argv,
                                       {{"BM_WildCmpName", "BM_FnmatchName"},
                                        {"BM_WildDigitName", "BM_FnmatchName"},
                                        {"BM_WildCmpStars/28", "BM_FnmatchStars/28"},
                                        {"BM_WildDigitStars/28", "BM_FnmatchStars/28"},
                                        {"BM_WildCmpStars/1000", "BM_FnmatchStars/1000"},
                                        {"BM_WildDigitStars/1000", "BM_FnmatchStars/1000"}});
}
