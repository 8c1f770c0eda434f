#pragma once

// What the benchmark programs with their own main share: a private configuration folder and a console reporter
// that prints the engine-to-reference ratios after the runs.

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace BenchSupport
{

// The configuration, data and state folders go to a fresh folder under /tmp, not the user's.
inline void UsePrivateHome(const std::string& name)
{
    std::string pattern = "/tmp/" + name + ".XXXXXX";
    if (!::mkdtemp(pattern.data()))
        return;
    for (const char* variable : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
        ::setenv(variable, pattern.c_str(), 1);
}

class RatioReporter : public benchmark::ConsoleReporter
{
public:
    // `unit` is printed after each ratio in brackets, e.g. "time per block"; empty prints nothing.
    explicit RatioReporter(std::string unit = "", OutputOptions options = OO_Defaults)
        : ConsoleReporter(options), m_unit(std::move(unit))
    {
    }
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (!run.error_occurred && run.iterations > 0)
            {
                const Times times{run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
                m_times[run.benchmark_name()] = times;
                if (run.run_type == Run::RT_Iteration)
                {
                    m_times[run.run_name.function_name] = times;
                    m_repetitions[run.benchmark_name()].push_back(times.real);
                }
            }
    }
    // For benchmarks run with repetitions: the ratio of the median real times, with each side's spread (the
    // slowest repetition less the fastest, over the median).
    void PrintMedianRatio(const std::string& engine, const std::string& reference) const
    {
        const auto a = m_repetitions.find(engine);
        const auto b = m_repetitions.find(reference);
        if (a == m_repetitions.end() || b == m_repetitions.end())
            return;
        const Spread x = SpreadOf(a->second), y = SpreadOf(b->second);
        if (y.median <= 0.0)
            return;
        std::printf("%s / %s = %.2f (medians of %zu and %zu repetitions; spread %.1f %% and %.1f %%)%s\n",
                    engine.c_str(), reference.c_str(), x.median / y.median, a->second.size(), b->second.size(),
                    100.0 * x.spread, 100.0 * y.spread, m_unit.empty() ? "" : (" (" + m_unit + ")").c_str());
    }
    void PrintRatio(const std::string& engine, const std::string& reference) const
    {
        const Times* a = Find(engine);
        const Times* b = Find(reference);
        if (a && b && b->real > 0.0)
            std::printf("%s / %s = %.2f%s\n", engine.c_str(), reference.c_str(), a->real / b->real,
                        m_unit.empty() ? "" : (" (" + m_unit + ")").c_str());
    }
    // The real-time and the CPU-time ratio on one line.
    void PrintRealAndCPURatio(const std::string& engine, const std::string& reference) const
    {
        const Times* a = Find(engine);
        const Times* b = Find(reference);
        if (a && b && b->real > 0.0 && b->cpu > 0.0)
            std::printf("%s / %s = %.2f (real time), %.2f (CPU time)\n", engine.c_str(), reference.c_str(),
                        a->real / b->real, a->cpu / b->cpu);
    }

    // The engine's CPU time against the reference's real time (a reference that stands for a time budget).
    void PrintCPUToRealRatio(const std::string& engine, const std::string& reference) const
    {
        const Times* a = Find(engine);
        const Times* b = Find(reference);
        if (a && b && b->real > 0.0)
            std::printf("%s / %s = %.4f (CPU time against real time)\n", engine.c_str(), reference.c_str(),
                        a->cpu / b->real);
    }

private:
    struct Times
    {
        double real = 0.0;
        double cpu = 0.0;
    };
    struct Spread
    {
        double median = 0.0;
        double spread = 0.0;
    };
    static Spread SpreadOf(std::vector<double> values)
    {
        std::sort(values.begin(), values.end());
        const size_t n = values.size();
        Spread result;
        result.median = n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
        if (result.median > 0.0)
            result.spread = (values.back() - values.front()) / result.median;
        return result;
    }
    const Times* Find(const std::string& name) const
    {
        const auto found = m_times.find(name);
        return found == m_times.end() ? nullptr : &found->second;
    }
    std::string m_unit;
    std::map<std::string, Times> m_times;
    std::map<std::string, std::vector<double>> m_repetitions;
};

// Ratios measured in pairs: each sample is one engine run and one reference run timed back to back, so that both
// see the same load. Printed as the median of the pairs' ratios with the middle 80 % of them.
class PairedRatios
{
public:
    void Add(const std::string& name, double engineSeconds, double referenceSeconds)
    {
        if (referenceSeconds > 0.0)
            m_ratios[name].push_back(engineSeconds / referenceSeconds);
    }
    void Print(const std::string& unit = "") const
    {
        for (const auto& [name, samples] : m_ratios)
        {
            std::vector<double> sorted = samples;
            std::sort(sorted.begin(), sorted.end());
            const size_t n = sorted.size();
            const double median = n % 2 ? sorted[n / 2] : 0.5 * (sorted[n / 2 - 1] + sorted[n / 2]);
            const size_t cut = n / 10;
            std::printf("%s = %.2f (median of %zu pairs run in turn; middle 80 %%: %.2f to %.2f)%s\n", name.c_str(),
                        median, n, sorted[cut], sorted[n - 1 - cut], unit.empty() ? "" : (" (" + unit + ")").c_str());
        }
    }

private:
    std::map<std::string, std::vector<double>> m_ratios;
};

} // namespace BenchSupport
