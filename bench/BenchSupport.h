#pragma once

// What the benchmark programs with their own main share: a private configuration folder and a console reporter
// that prints the engine-to-reference ratios after the runs.

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace BenchSupport
{

// The configuration, data and state folders go to a fresh folder under /tmp, not the user's, removed with what
// the runs left in it when the program ends. Only the folder made here is removed, and only by the process that
// made it (a forked child leaves it to its parent): when mkdtemp fails, HOME stays the user's and nothing is.
inline void UsePrivateHome(const std::string& name)
{
    std::string pattern = "/tmp/" + name + ".XXXXXX";
    if (!::mkdtemp(pattern.data()))
        return;
    struct Remover
    {
        pid_t owner = ::getpid();
        std::vector<std::string> folders;
        ~Remover()
        {
            if (::getpid() != owner)
                return;
            for (const std::string& folder : folders)
            {
                std::error_code ignored;
                std::filesystem::remove_all(folder, ignored);
            }
        }
    };
    static Remover s_remover;
    s_remover.folders.push_back(pattern);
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
                const Times times{run.GetAdjustedRealTime(), run.GetAdjustedCPUTime(),
                                  1.0 / benchmark::GetTimeUnitMultiplier(run.time_unit)};
                m_times[run.benchmark_name()] = times;
                if (run.run_type == Run::RT_Aggregate)
                    m_times[run.run_name.function_name + "_" + run.aggregate_name] = times;
                if (run.run_type == Run::RT_Iteration)
                {
                    m_times[run.run_name.function_name] = times;
                    m_repetitions[run.benchmark_name()].push_back(times.Real());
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
            std::printf("%s / %s = %s%s\n", engine.c_str(), reference.c_str(), Ratio(a->Real() / b->Real()).c_str(),
                        m_unit.empty() ? "" : (" (" + m_unit + ")").c_str());
    }
    // Whether `name` ran (a pair whose rows did not run, or are misnamed, prints nothing).
    bool Ran(const std::string& name) const { return Find(name) != nullptr; }
    // A run's real time in its unit (as the table shows it), 0 when it did not run.
    double RealTime(const std::string& name) const
    {
        const Times* times = Find(name);
        return times ? times->real : 0.0;
    }
    // The real-time and the CPU-time ratio on one line.
    void PrintRealAndCPURatio(const std::string& engine, const std::string& reference) const
    {
        const Times* a = Find(engine);
        const Times* b = Find(reference);
        if (a && b && b->real > 0.0 && b->cpu > 0.0)
            std::printf("%s / %s = %s (real time), %s (CPU time)\n", engine.c_str(), reference.c_str(),
                        Ratio(a->Real() / b->Real()).c_str(), Ratio(a->Cpu() / b->Cpu()).c_str());
    }

    // The engine's CPU time against the reference's real time (a reference that stands for a time budget).
    void PrintCPUToRealRatio(const std::string& engine, const std::string& reference) const
    {
        const Times* a = Find(engine);
        const Times* b = Find(reference);
        if (a && b && b->real > 0.0)
            std::printf("%s / %s = %.4f (CPU time against real time)\n", engine.c_str(), reference.c_str(),
                        a->Cpu() / b->Real());
    }

private:
    // Two decimals, or two significant digits below a tenth (a cached read against a disk read is 0.0012, not 0.00).
    static std::string Ratio(double ratio)
    {
        char text[32];
        std::snprintf(text, sizeof(text), ratio >= 0.1 ? "%.2f" : "%.2g", ratio);
        return text;
    }
    // In the run's unit, as the table shows them; `seconds` converts that unit (rows of one pair may be timed in
    // different units).
    struct Times
    {
        double real = 0.0;
        double cpu = 0.0;
        double seconds = 1.0;
        double Real() const { return real * seconds; }
        double Cpu() const { return cpu * seconds; }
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

// The one table of paired ratios a benchmark program prints after its runs.
inline PairedRatios& Pairs()
{
    static PairedRatios pairs;
    return pairs;
}

// Wall-clock seconds of one call.
inline double Seconds(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Every file and folder under `path` (and `path` itself) made durable, one fsync each: the output of a command
// synced, without flushing what other programs on the machine have written (as a whole-system sync would).
inline void SyncTree(const std::string& path)
{
    if (DIR* folder = ::opendir(path.c_str()))
    {
        while (const dirent* entry = ::readdir(folder))
        {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                SyncTree(path + "/" + name);
        }
        ::closedir(folder);
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0)
    {
        ::fsync(fd);
        ::close(fd);
    }
}

// The file system that holds `path` made durable with one syncfs, as `sync -f PATH` does: as durable for a
// command's output as an fsync of each of its files, and one call however many files it wrote (a chunked
// store writes thousands). It also flushes what others wrote to that file system meanwhile.
inline void SyncFileSystemOf(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0)
    {
        ::syncfs(fd);
        ::close(fd);
    }
}

// One run of a program in a fresh process as a user starts it (fork and exec, its output thrown away),
// timed to the end of one syncfs of the file system of the folder it wrote.
struct ProcessRun
{
    bool ok = false;
    double wallSeconds = 0.0;
    // User and system time of the process and its threads (and of any program it waited for).
    double cpuSeconds = 0.0;
    long minorFaults = 0;
    long majorFaults = 0;
    // The largest resident set of the process (or of the largest program it waited for), in bytes.
    double peakResidentBytes = 0.0;
    double CoresUsed() const { return wallSeconds > 0.0 ? cpuSeconds / wallSeconds : 0.0; }
};

inline ProcessRun RunProcess(const std::vector<std::string>& arguments, const std::string& syncedOutput)
{
    ProcessRun run;
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child < 0)
        return run;
    if (child == 0)
    {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    if (::wait4(child, &status, 0, &usage) != child)
        return run;
    SyncFileSystemOf(syncedOutput);
    run.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.cpuSeconds = double(usage.ru_utime.tv_sec) + double(usage.ru_stime.tv_sec) +
                     1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    run.minorFaults = usage.ru_minflt;
    run.majorFaults = usage.ru_majflt;
    run.peakResidentBytes = 1024.0 * double(usage.ru_maxrss);
    return run;
}

// The calling thread (and the threads and processes it starts meanwhile) pinned to the first core of its affinity
// set while the object lives, so that a single-threaded row and its reference run on one and the same core, never
// moved between the cores `taskset` gave; the set it had is given back at the end. `core` is -1 when the set
// cannot be read.
class OneCore
{
public:
    OneCore()
    {
        CPU_ZERO(&m_before);
        if (::sched_getaffinity(0, sizeof(m_before), &m_before) != 0)
            return;
        for (int cpu = 0; cpu < CPU_SETSIZE && core < 0; ++cpu)
            if (CPU_ISSET(cpu, &m_before))
            {
                cpu_set_t one;
                CPU_ZERO(&one);
                CPU_SET(cpu, &one);
                if (::sched_setaffinity(0, sizeof(one), &one) == 0)
                    core = cpu;
            }
    }
    ~OneCore()
    {
        if (core >= 0)
            ::sched_setaffinity(0, sizeof(m_before), &m_before);
    }
    OneCore(const OneCore&) = delete;
    OneCore& operator=(const OneCore&) = delete;

    int core = -1;

private:
    cpu_set_t m_before;
};

// A reference row written in Python: one /usr/bin/python3 process (Debian's interpreter, where the python3-*
// packages are) kept for the whole run. `program` defines setup(), run once at the start (its return value is
// kept as the setup's answer: a count, a path, for the benchmark to check), and step(), the work to time. Each
// Run() has the process run step() once and answer with the seconds it took, timed inside Python with
// perf_counter: the interpreter's start-up and the imports are not the reference's time.
class PythonReference
{
public:
    explicit PythonReference(const std::string& program)
    {
        const std::string driver = program + R"(
import sys as _sys, time as _time
_answer = setup()
_sys.stdout.write("ready %s\n" % (_answer,))
_sys.stdout.flush()
for _line in _sys.stdin:
    _start = _time.perf_counter()
    step()
    _seconds = _time.perf_counter() - _start
    _sys.stdout.write("%.9f\n" % _seconds)
    _sys.stdout.flush()
)";
        // A process that ended answers a request with a failed write, not with the end of the benchmark.
        ::signal(SIGPIPE, SIG_IGN);
        int toChild[2], fromChild[2];
        if (::pipe2(toChild, O_CLOEXEC) != 0)
            return;
        if (::pipe2(fromChild, O_CLOEXEC) != 0)
        {
            ::close(toChild[0]);
            ::close(toChild[1]);
            return;
        }
        m_pid = ::fork();
        if (m_pid == 0)
        {
            ::dup2(toChild[0], 0);
            ::dup2(fromChild[1], 1);
            ::execl("/usr/bin/python3", "python3", "-c", driver.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        if (m_pid < 0)
        {
            ::close(toChild[1]);
            ::close(fromChild[0]);
            return;
        }
        m_requests = toChild[1];
        m_answers = ::fdopen(fromChild[0], "r");
        const std::string first = ReadLine();
        if (first.rfind("ready ", 0) == 0)
        {
            m_ready = true;
            m_setupAnswer = first.substr(6);
        }
    }
    ~PythonReference()
    {
        if (m_requests >= 0)
            ::close(m_requests);
        if (m_answers)
            std::fclose(m_answers);
        if (m_pid > 0)
        {
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
    }
    PythonReference(const PythonReference&) = delete;
    PythonReference& operator=(const PythonReference&) = delete;

    // The setup ran and answered.
    bool Ready() const { return m_ready; }
    const std::string& SetupAnswer() const { return m_setupAnswer; }
    // Seconds of one step, or a negative number when the process failed (its error went to standard error).
    double Run()
    {
        if (!m_ready)
            return -1.0;
        const char request = '\n';
        if (::write(m_requests, &request, 1) != 1)
            return -1.0;
        const std::string answer = ReadLine();
        char* end = nullptr;
        const double seconds = std::strtod(answer.c_str(), &end);
        return end != answer.c_str() ? seconds : -1.0;
    }

private:
    std::string ReadLine()
    {
        std::string line;
        if (!m_answers)
            return line;
        for (int c = std::fgetc(m_answers); c != EOF && c != '\n'; c = std::fgetc(m_answers))
            line.push_back(char(c));
        return line;
    }

    pid_t m_pid = -1;
    int m_requests = -1;
    FILE* m_answers = nullptr;
    bool m_ready = false;
    std::string m_setupAnswer;
};

// The loop of a reference row timed by a PythonReference: each iteration's time is the step's time inside
// Python (register the row with UseManualTime).
inline void RunPythonRows(benchmark::State& state, PythonReference* python, const char* missing)
{
    if (!python || !python->Ready())
    {
        state.SkipWithError(missing);
        return;
    }
    for (auto _ : state)
    {
        const double seconds = python->Run();
        if (seconds < 0.0)
        {
            state.SkipWithError("the Python reference failed");
            break;
        }
        state.SetIterationTime(seconds);
    }
}

// The three load averages, as uptime prints them.
inline std::string LoadText()
{
    double load[3] = {0.0, 0.0, 0.0};
    if (::getloadavg(load, 3) != 3)
        return "unknown";
    char text[64];
    std::snprintf(text, sizeof(text), "%.2f, %.2f, %.2f", load[0], load[1], load[2]);
    return text;
}

// The cores this process may run on (as `taskset` gave them), "2 cores (10,11)".
inline std::string CoresText()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof(set), &set) != 0)
        return "?";
    std::string text;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set))
            text += (text.empty() ? "" : ",") + std::to_string(cpu);
    return std::to_string(CPU_COUNT(&set)) + " cores (" + text + ")";
}

// Runs of two programs taken in turn (A B A B ...), so that both see the same load; printed as the median of
// each figure and the median of the pairs' wall-time ratios B / A.
class AlternatingRuns
{
public:
    void Add(const ProcessRun& a, const ProcessRun& b)
    {
        m_a.push_back(a);
        m_b.push_back(b);
        if (a.wallSeconds > 0.0)
            m_ratios.push_back(b.wallSeconds / a.wallSeconds);
    }
    size_t Size() const { return m_a.size(); }
    static double Median(std::vector<double> values)
    {
        if (values.empty())
            return 0.0;
        std::sort(values.begin(), values.end());
        const size_t n = values.size();
        return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
    }
    // Medians of one side: wall seconds (with the fastest and the slowest run), CPU seconds, minor page faults,
    // cores used, peak resident bytes.
    struct Medians
    {
        double wall = 0.0, cpu = 0.0, faults = 0.0, cores = 0.0, peakResident = 0.0;
        double fastest = 0.0, slowest = 0.0;
    };
    static Medians Of(const std::vector<ProcessRun>& runs)
    {
        std::vector<double> wall, cpu, faults, cores, peak;
        for (const ProcessRun& run : runs)
        {
            wall.push_back(run.wallSeconds);
            cpu.push_back(run.cpuSeconds);
            faults.push_back(double(run.minorFaults));
            cores.push_back(run.CoresUsed());
            peak.push_back(run.peakResidentBytes);
        }
        Medians medians{Median(wall), Median(cpu), Median(faults), Median(cores), Median(peak)};
        if (!wall.empty())
        {
            medians.fastest = *std::min_element(wall.begin(), wall.end());
            medians.slowest = *std::max_element(wall.begin(), wall.end());
        }
        return medians;
    }
    Medians A() const { return Of(m_a); }
    Medians B() const { return Of(m_b); }
    double MedianRatio() const { return Median(m_ratios); }
    void Print(const char* nameA, const char* nameB, const std::string& loadBefore) const
    {
        const Medians a = A(), b = B();
        std::printf("End to end, fresh processes, output synced, medians of %zu runs taken in turn (load before %s, "
                    "after %s):\n",
                    m_a.size(), loadBefore.c_str(), LoadText().c_str());
        for (const auto& [name, m] : {std::pair{nameA, a}, std::pair{nameB, b}})
            std::printf("  %-28s %.3f s wall (%.3f to %.3f), %.2f CPU-s, %.0f minor page faults, %.2f cores used, "
                        "%.0f MB peak resident\n",
                        name, m.wall, m.fastest, m.slowest, m.cpu, m.faults, m.cores, m.peakResident / 1e6);
        std::vector<double> sorted = m_ratios;
        std::sort(sorted.begin(), sorted.end());
        if (!sorted.empty())
            std::printf("  %s / %s wall time = %.2fx (median of the pairs' ratios; %.2f to %.2f)\n", nameB, nameA,
                        MedianRatio(), sorted.front(), sorted.back());
    }

private:
    std::vector<ProcessRun> m_a, m_b;
    std::vector<double> m_ratios;
};

// An engine row and the reference row it is measured against, by their names in the table (a row run with
// repetitions and only its aggregates reported is named with its aggregate, "<row>_median").
struct RatioPair
{
    std::string engine;
    std::string reference;
    // The CPU times' ratio beside the real times' (for rows whose figure is the calling thread's work).
    bool cpu = false;
};

// The main of a benchmark program whose rows come in such pairs: runs the benchmarks the command line selects,
// then prints each pair's ratio (the engine's time over the reference's: below 1 the engine is the faster), so
// that a figure quoted is the one printed beside its times, and the cores and the load it ran on. A pair that
// did not run (filtered out) prints nothing.
inline int RunWithRatios(int argc, char** argv, const std::vector<RatioPair>& pairs)
{
    const std::string load = LoadText();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // Colours only on a terminal: the figures are copied from a log.
    RatioReporter reporter("", ::isatty(STDOUT_FILENO) ? RatioReporter::OO_Defaults : RatioReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const RatioPair& pair : pairs)
    {
        if (pair.cpu)
            reporter.PrintRealAndCPURatio(pair.engine, pair.reference);
        else
            reporter.PrintRatio(pair.engine, pair.reference);
    }
    std::printf("on %s, load before %s, after %s\n", CoresText().c_str(), load.c_str(), LoadText().c_str());
    benchmark::Shutdown();
    return 0;
}

} // namespace BenchSupport
