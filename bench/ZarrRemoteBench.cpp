// A ~268 MB OME-Zarr store (format 2, 512^3 uint16, blosc-lz4, 64^3 chunks: 512 chunk files) served by the
// loopback test server on 127.0.0.1, read these ways:
//   RemoteColdAgainstCurl: in turn, five rounds of: the curl program fetching every chunk one after another
//                        into /dev/null, the curl program with 32 transfers at once, and ZarrReader over the
//                        http:// location with an empty cache (a fresh temporary cache folder each pass),
//                        conversion-sized blocks on all client cores. Ratios reader / curl (seconds, medians;
//                        the aim is at most 1.5 against the 32 transfers).
//   BareCurlGetDecode:   4 x client threads, each with its own libcurl handle, GET every chunk and
//                        blosc-decode it, nothing else. Ratio bare / cold (MB/s).
//   RemoteWarmReadBlock: the same reader over a cache folder that already holds every chunk.
//   LocalReadBlock:      the reference for it: the served folder read as a local store. Ratio local / warm
//                        (aim at most 1.2).
//   HostConvertRemote:   the whole conversion as a user runs it: tessaly-host convert of the http:// location
//                        in a fresh process, the project synced to disk; ratio host / curl with 32 transfers.
// Run it under `taskset -c A,B` to give the client two cores: the server is started on every online core
// whatever the benchmark's own affinity, so that only the client is pinned, or on the cores listed in
// TS_BENCH_SERVER_CPUS (as taskset -c takes them, e.g. "2-11"). "Client threads" are the cores the benchmark
// may run on.

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>
#include <blosc.h>
#include <boost/filesystem.hpp>
#include <curl/curl.h>

#include "Import/Conversion/ConversionDriverImpl.h"
#include "Import/Readers/Zarr/ZarrReader.h"
#include "BenchSupport.h"
#include "Network/WebUtils/LoopbackServer.h"
#include "Platform/ProcessorCount.h"

namespace fs = boost::filesystem;

namespace
{
// 512 / 64 gives 8 chunks along an axis and 512 files. The .zarray text below repeats the side and
// the chunk as literals, so they change together.
constexpr int k_side = 512;
constexpr int k_chunk = 64;
constexpr int k_chunks = k_side / k_chunk;
// 512 * 512 * 512 samples of 2 bytes: 268.435 MB decoded in one pass over the volume.
constexpr double k_megabytes = double(k_side) * k_side * k_side * 2 / 1e6;

// Counts the cores in the affinity mask of the calling thread, so `taskset -c A,B` gives 2. The
// processor count is only the fallback for when the mask cannot be read.
int Threads()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0)
        return std::max(1, CPU_COUNT(&set));
    return Platform::UsableProcessorCount();
}

// The cores the server runs on: TS_BENCH_SERVER_CPUS ("2-11", "2,4-6") when set, else every online one.
cpu_set_t ServerCores()
{
    // Starts empty and collects the listed cores: "2,4-6" sets 2, 4, 5 and 6.
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (const char* list = std::getenv("TS_BENCH_SERVER_CPUS"))
    {
        for (const char* at = list;;)
        {
            char* end = nullptr;
            // strtol leaves `end` at the first character it did not use; when that is where it
            // started there was no number, as after a trailing comma, and the cores found so far
            // are kept.
            const long first = std::strtol(at, &end, 10);
            if (end == at)
                break;
            // A single number is a range of one core.
            long last = first;
            if (*end == '-')
            {
                const char* from = end + 1;
                last = std::strtol(from, &end, 10);
                // A range with no upper number ends the parse before any of its cores are set:
                // "2,4-" leaves core 2 alone.
                if (end == from)
                    break;
            }
            // Clamped to the numbers a cpu_set_t can hold. A range whose end lies below its start
            // sets nothing.
            for (long cpu = std::max(0L, first); cpu <= last && cpu < CPU_SETSIZE; ++cpu)
                CPU_SET(cpu, &cores);
            // Only a comma leads on to another entry.
            if (*end != ',')
                break;
            at = end + 1;
        }
        // A list that names no usable core counts as unset and falls through to the online cores.
        if (CPU_COUNT(&cores) > 0)
            return cores;
    }
    // Takes the numbers from 0 up to the count of online cores, within the limits of the set.
    for (long cpu = 0; cpu < sysconf(_SC_NPROCESSORS_ONLN) && cpu < CPU_SETSIZE; ++cpu)
        CPU_SET(cpu, &cores);
    return cores;
}

// One temporary folder holds everything the benchmarks write: the served store, the warm cache,
// curl's list, the converted project and the host's log. It is built on the first Get, shared by
// all rows and removed at exit. The server's root is this folder, not the store inside it, which
// is why the address ends in /image.zarr.
class BenchStore
{
public:
    static BenchStore& Get()
    {
        static BenchStore s_store;
        return s_store;
    }
    fs::path Root() const { return m_path / "image.zarr"; }
    fs::path Scratch() const { return m_path; }
    // Valid only once the constructor has started the server.
    std::string Url() const { return m_server->Url("/image.zarr"); }
    // Paths such as "0/3.4.5", relative to the store, which serve as the file name below Root()
    // and as the end of the chunk's address alike.
    const std::vector<std::string>& ChunkKeys() const { return m_keys; }
    fs::path WarmCache() const { return m_path / "warm"; }
    fs::path CurlList() const { return m_path / "curl-urls.txt"; }

    ~BenchStore()
    {
        // The server goes first because it serves from the folder removed next. Left to the
        // member's own destruction, it would outlive the folder, as members are destroyed after
        // this body.
        m_server.reset();
        boost::system::error_code error;
        fs::remove_all(m_path, error);
    }

private:
    BenchStore()
    {
        LoopbackTest::UseScratchHome();
        // mkdtemp replaces the six X in place, so the string has to be writable and afterwards
        // names the folder made.
        std::string pattern = (fs::temp_directory_path() / "ts-zarr-remote-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            std::abort();
        m_path = pattern;
        const fs::path root = Root();
        // Creates image.zarr and its level folder in one step; the streams below would not create
        // them.
        fs::create_directories(root / "0");
        std::ofstream((root / ".zattrs").string())
            << R"({"multiscales":[{"version":"0.4","axes":[{"name":"z","type":"space"},{"name":"y","type":"space"},)"
               R"({"name":"x","type":"space"}],"datasets":[{"path":"0"}]}]})";
        std::ofstream((root / "0" / ".zarray").string())
            << R"({"zarr_format":2,"shape":[512,512,512],"chunks":[64,64,64],"dtype":"<u2","compressor":)"
               R"({"id":"blosc","cname":"lz4","clevel":5,"shuffle":1,"blocksize":0},"fill_value":0,"filters":null,)"
               R"("order":"C","dimension_separator":"."})";
        // x runs fastest. The position in this list also seeds a chunk's samples below.
        for (int z = 0; z < k_chunks; ++z)
            for (int y = 0; y < k_chunks; ++y)
                for (int x = 0; x < k_chunks; ++x)
                    m_keys.push_back("0/" + std::to_string(z) + "." + std::to_string(y) + "." + std::to_string(x));
        // Shared by the writers: each increment gives one index to one thread, so no chunk is
        // written twice.
        std::atomic<size_t> next{0};
        std::vector<std::thread> writers;
        for (int t = 0; t < Threads(); ++t)
            writers.emplace_back([&] {
                std::vector<uint16_t> samples(size_t(k_chunk) * k_chunk * k_chunk);
                std::vector<char> compressed(samples.size() * 2 + BLOSC_MAX_OVERHEAD);
                for (size_t i = next++; i < m_keys.size(); i = next++)
                {
                    // Depends on the chunk alone, so the content is the same whichever thread
                    // writes it.
                    uint32_t noise = uint32_t(i) * 2654435761u;
                    for (size_t s = 0; s < samples.size(); ++s)
                    {
                        noise = noise * 1664525u + 1013904223u;
                        // A ramp that wraps at 4000, shifted by 13 from chunk to chunk, plus the
                        // top 3 bits of the noise (0 to 7): the first sample of chunk 1 lies
                        // between 13 and 20. The largest possible value, 4006, fits 16 bits.
                        samples[s] = uint16_t((s * 7 + i * 13) % 4000 + (noise >> 29));
                    }
                    // The settings must match the compressor entry of .zarray. The last argument
                    // keeps blosc to one thread, as the writers already run in parallel.
                    const int size = blosc_compress_ctx(5, 1, 2, samples.size() * 2, samples.data(), compressed.data(),
                                                        compressed.size(), "lz4", 0, 1);
                    std::ofstream((root / m_keys[i]).string(), std::ios::binary).write(compressed.data(), size);
                }
            });
        // The chunks must be complete before the server offers them.
        for (std::thread& writer : writers)
            writer.join();
        // The server runs on its own cores (every online one unless listed), the client only on the benchmark's.
        cpu_set_t client;
        // A new process inherits the affinity of the thread that starts it. So the current mask is
        // saved, widened for the start of the server and put back afterwards; without the last
        // step the client threads would spread over the server's cores, and Threads() would count
        // those.
        CPU_ZERO(&client);
        const bool pinned = sched_getaffinity(0, sizeof(client), &client) == 0;
        const cpu_set_t server = ServerCores();
        sched_setaffinity(0, sizeof(server), &server);
        m_server = std::make_unique<LoopbackTest::LoopbackServer>(
            std::vector<std::string>{"files", "--root", m_path.string()});
        // Restored only when the mask was read; otherwise `client` holds nothing to go back to.
        if (pinned)
            sched_setaffinity(0, sizeof(client), &client);
        // Written after the server has started, because the address comes from it. In a curl
        // config file an output belongs to one url, so the pair is repeated for each chunk; a url
        // without one would print its data.
        std::ofstream serial((m_path / "curl-urls.txt").string());
        for (const std::string& key : m_keys)
            serial << "url = \"" << Url() << "/" << key << "\"\noutput = \"/dev/null\"\n";
    }

    fs::path m_path;
    std::vector<std::string> m_keys;
    std::unique_ptr<LoopbackTest::LoopbackServer> m_server;
};

// Halves the cube until it fits the conversion's voxel limit. From 512 the halves are powers of
// two, so the rounding to a multiple of 4 changes nothing down to a side of 4.
glm::ivec3 ConversionBlockSize()
{
    glm::ivec3 size(k_side);
    while (uint64_t(size.x) * size.y * size.z > ConversionDetail::k_maxBlockVoxels)
        size = (size + 1) / 2;
    return (size + 3) / 4 * 4;
}

template <typename F>
double Seconds(F pass)
{
    const auto start = std::chrono::steady_clock::now();
    pass();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One pass over level 0: the threads take block numbers from a shared counter and call the same
// reader at once. An invalid block does not stop the pass, it makes the result false. The cold,
// warm and local rows all use it, so they differ only in how their reader was opened.
bool ReadAll(ZarrReader& reader)
{
    const glm::ivec3 block = ConversionBlockSize();
    // Rounded up, so that the blocks cover the volume when the side is no multiple of the block.
    const glm::ivec3 blocks = (glm::ivec3(k_side) + block - 1) / block;
    const int count = blocks.x * blocks.y * blocks.z;
    std::atomic<bool> failed{false};
    std::atomic<int> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads(); ++t)
        threads.emplace_back([&] {
            for (int i = next++; i < count; i = next++)
            {
                // Block number to block position, x fastest: with 2 blocks an axis, number 6 is at
                // (0, 1, 1).
                const glm::ivec3 at(i % blocks.x, i / blocks.x % blocks.y, i / (blocks.x * blocks.y));
                const Raster raster = reader.ReadBlock(at * block, block, 0);
                if (!raster.Valid())
                    failed = true;
                benchmark::DoNotOptimize(raster.GetScanLinePtr(0, 0));
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    return !failed;
}

// Rates left by the cold and the warm row for the rows that compare with them; 0 until those have
// finished.
double s_coldMBps = 0.0;
double s_warmMBps = 0.0;

// `seconds` is the sum over all iterations. `keep`, when not null, receives the rate for a later
// row. A reference of 0 means there is nothing to compare with, and then `what` is not used. The
// ratio is this row over the reference: 900 MB/s against 600 MB/s gives 1.50.
void Report(benchmark::State& state, double seconds, double* keep, double reference, const char* what)
{
    state.counters["MB/s"] = benchmark::Counter(k_megabytes * double(state.iterations()), benchmark::Counter::kIsRate);
    const double mbps = k_megabytes * double(state.iterations()) / seconds;
    if (keep != nullptr)
        *keep = mbps;
    if (reference > 0.0)
    {
        state.counters["ratio"] = mbps / reference;
        std::printf("%s: %.0f MB/s against %.0f MB/s, ratio %.2f\n", what, mbps, reference, mbps / reference);
    }
}

// Sorts its own copy, so the caller's vector keeps the order of the rounds, which the ratios per
// round need. Five values give the third smallest; an even count gives the upper of the two middle
// ones.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// The curl program over every chunk of the store, `parallel` transfers at once (1: one after another on one
// connection); wall seconds, or a negative value when curl failed.
double CurlSeconds(const BenchStore& store, int parallel)
{
    // --fail turns an HTTP error status into a non-zero exit code; without it an error page would
    // count as a fetched chunk.
    const std::string command = "curl --silent --no-progress-meter --fail " +
                                (parallel > 1 ? "--parallel --parallel-max " + std::to_string(parallel) + " " : std::string()) +
                                "--config " + store.CurlList().string();
    bool failed = false;
    // Includes the start of the shell and of curl.
    const double seconds = Seconds([&] { failed = std::system(command.c_str()) != 0; });
    return failed ? -1.0 : seconds;
}

// Median set by RemoteColdAgainstCurl and read by HostConvertRemote; 0 means that there is no curl
// time to compare with.
double s_curlParallelSeconds = 0.0;

// The three ways take turns within a round, so a slow spell of the machine is shared among them
// instead of falling on one. The rounds are counted here and not by the library, because medians
// and ranges need the single times.
void RemoteColdAgainstCurl(benchmark::State& state)
{
    BenchStore& store = BenchStore::Get();
    std::vector<double> serial, parallel, cold;
    const std::string loadBefore = BenchSupport::LoadText();
    for (auto _ : state)
        for (int round = 0; round < 5; ++round)
        {
            serial.push_back(CurlSeconds(store, 1));
            parallel.push_back(CurlSeconds(store, 32));
            // A new reader for each round, so nothing it holds in memory carries over. Opening it
            // comes before the timing: the cold time covers the block reads only.
            ZarrReader reader;
            if (!reader.OpenFile(store.Url(), std::string()))
            {
                state.SkipWithError("the remote store did not open");
                return;
            }
            bool read = true;
            cold.push_back(Seconds([&] { read = ReadAll(reader); }));
            // A failed round ends the benchmark before any result is stored, so the code below
            // sees complete rounds only.
            if (!read || serial.back() < 0.0 || parallel.back() < 0.0)
            {
                state.SkipWithError(read ? "curl failed" : "a block did not read");
                return;
            }
        }
    const double coldSeconds = Median(cold), serialSeconds = Median(serial);
    s_curlParallelSeconds = Median(parallel);
    // A median is the time of a single pass, so there is no iteration count in this rate.
    s_coldMBps = k_megabytes / coldSeconds;
    state.counters["cold_s"] = coldSeconds;
    state.counters["curl_serial_s"] = serialSeconds;
    state.counters["curl_32_s"] = s_curlParallelSeconds;
    // Seconds over seconds, so above 1 the reader is the slower one: 0.6 s against 0.4 s gives
    // 1.5.
    state.counters["ratio_serial"] = coldSeconds / serialSeconds;
    state.counters["ratio_32"] = coldSeconds / s_curlParallelSeconds;
    std::printf("%d client cores, load %s: cold remote ReadBlock %.3f s (%.0f MB/s), curl one at a time %.3f s, "
                "curl 32 at once %.3f s; ratios %.2f and %.2f (medians of %zu rounds)\n",
                Threads(), BenchSupport::LoadText().c_str(), coldSeconds, s_coldMBps, serialSeconds, s_curlParallelSeconds,
                coldSeconds / serialSeconds, coldSeconds / s_curlParallelSeconds, cold.size());
    // The fastest and the slowest round of each, and of the rounds' own ratios against the 32 transfers.
    std::vector<double> ratios;
    // Pairs times of the same round, which ran one after the other. The extremes of these ratios
    // can differ from the ratio of the extremes.
    for (size_t round = 0; round < cold.size(); ++round)
        ratios.push_back(cold[round] / parallel[round]);
    // Needs at least one value, as it dereferences the results; the five complete rounds guarantee
    // that here.
    const auto range = [](const std::vector<double>& values)
    { return std::pair{*std::min_element(values.begin(), values.end()), *std::max_element(values.begin(), values.end())}; };
    const auto [coldFast, coldSlow] = range(cold);
    const auto [serialFast, serialSlow] = range(serial);
    const auto [parallelFast, parallelSlow] = range(parallel);
    const auto [ratioLow, ratioHigh] = range(ratios);
    std::printf("  ranges: reader %.3f to %.3f s, curl one at a time %.3f to %.3f s, curl 32 at once %.3f to %.3f s; "
                "reader / curl 32 at once per round %.2f to %.2f (load before the rounds %s)\n",
                coldFast, coldSlow, serialFast, serialSlow, parallelFast, parallelSlow, ratioLow, ratioHigh,
                loadBefore.c_str());
}

// Write callback of libcurl, which may be called several times for one body, so it adds to the
// end. It has to return the number of bytes it was given; another number makes libcurl abort the
// transfer.
size_t Append(char* data, size_t size, size_t count, void* user)
{
    auto* buffer = static_cast<std::vector<char>*>(user);
    buffer->insert(buffer->end(), data, data + size * count);
    return size * count;
}

// Four threads for each client core, so 2 cores run 8 transfers at a time. Starting the threads
// and creating their handles are part of the measured time.
void BareCurlGetDecode(benchmark::State& state)
{
    BenchStore& store = BenchStore::Get();
    const std::vector<std::string>& keys = store.ChunkKeys();
    double seconds = 0.0;
    for (auto _ : state)
        seconds += Seconds([&] {
            std::atomic<size_t> next{0};
            std::vector<std::thread> threads;
            for (int t = 0; t < 4 * Threads(); ++t)
                threads.emplace_back([&] {
                    // An easy handle must not be used by two threads at once, so each thread has
                    // its own. Keeping it for all its chunks lets libcurl reuse the connection.
                    CURL* curl = curl_easy_init();
                    std::vector<char> body;
                    std::vector<char> decoded(size_t(k_chunk) * k_chunk * k_chunk * 2);
                    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Append);
                    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
                    for (size_t i = next++; i < keys.size(); i = next++)
                    {
                        // Append only adds, so the previous chunk has to be dropped first; the
                        // capacity stays for the next one.
                        body.clear();
                        // libcurl keeps its own copy of the address, so the temporary string may
                        // end with the statement.
                        curl_easy_setopt(curl, CURLOPT_URL, (store.Url() + "/" + keys[i]).c_str());
                        curl_easy_perform(curl);
                        blosc_decompress_ctx(body.data(), decoded.data(), decoded.size(), 1);
                        benchmark::DoNotOptimize(decoded.data());
                    }
                    curl_easy_cleanup(curl);
                });
            for (std::thread& thread : threads)
                thread.join();
        });
    // Compares with the cold row, and prints a ratio only if that ran earlier in this process.
    Report(state, seconds, nullptr, s_coldMBps, "bare GET+decode / cold remote ReadBlock");
}

// Reads the whole store once to fill the cache folder, then times a second reader over the same
// folder.
void RemoteWarmReadBlock(benchmark::State& state)
{
    BenchStore& store = BenchStore::Get();
    {
        // The filling reader ends with this scope, so the timed one starts from the cache folder
        // and not from what the first still held in memory.
        ZarrReader fill;
        // The read runs only if the open succeeded; either failure leaves the cache incomplete and
        // skips the row.
        if (!fill.OpenFile(store.Url(), store.WarmCache().string()) || !ReadAll(fill))
        {
            state.SkipWithError("the warm cache could not be filled");
            return;
        }
    }
    ZarrReader reader;
    if (!reader.OpenFile(store.Url(), store.WarmCache().string()))
    {
        state.SkipWithError("the remote store did not open");
        return;
    }
    double seconds = 0.0;
    for (auto _ : state)
        seconds += Seconds([&] { ReadAll(reader); });
    // Stores the rate for LocalReadBlock and prints no ratio of its own.
    Report(state, seconds, &s_warmMBps, 0.0, "");
}

// Opens the very folder the server serves, so both rows decode the same chunk files. Its ratio is
// the local rate over the warm one: 1.2 means that the local store reads 1.2 times as fast.
void LocalReadBlock(benchmark::State& state)
{
    ZarrReader reader;
    if (!reader.OpenFile(BenchStore::Get().Root().string()))
    {
        state.SkipWithError("the local store did not open");
        return;
    }
    double seconds = 0.0;
    for (auto _ : state)
        seconds += Seconds([&] { ReadAll(reader); });
    Report(state, seconds, nullptr, s_warmMBps, "local ReadBlock / warm remote ReadBlock");
}
}

// Mean seconds of one conversion, set and used by HostConvertRemote.
double s_hostSeconds = 0.0;

void HostConvertRemote(benchmark::State& state)
{
    BenchStore& store = BenchStore::Get();
    // Inside the store's folder, so anything left behind goes with it at exit.
    const fs::path output = store.Scratch() / "converted";
    double seconds = 0.0;
    for (auto _ : state)
    {
        // The && runs the sync only after a successful conversion, and a failure of either reaches
        // the exit code. `sync -f` flushes the file system that holds the output; as it is part of
        // the command, writing to disk is timed too. The log is overwritten by each pass.
        const std::string command = std::string(TS_BINARY_DIR) + "/examples/tessaly-host convert " + store.Url() +
                                    " " + output.string() + " image > " + (store.Scratch() / "host.log").string() +
                                    " 2>&1 && sync -f " + output.string();
        seconds += Seconds([&] {
            if (std::system(command.c_str()) != 0)
                state.SkipWithError("the conversion failed");
        });
        boost::system::error_code error;
        // Outside the timing; the next pass again starts without an output folder.
        fs::remove_all(output, error);
    }
    // The mean of the passes, set against curl's median for one fetch of all chunks. Both are
    // seconds, so 3 s against 1.5 s gives a ratio of 2.
    s_hostSeconds = seconds / double(state.iterations());
    Report(state, seconds, nullptr, 0.0, "");
    // Left out when the curl rounds did not finish in this process.
    if (s_curlParallelSeconds > 0.0)
    {
        state.counters["ratio"] = s_hostSeconds / s_curlParallelSeconds;
        std::printf("host convert / curl 32 at once: %.2f s against %.2f s, ratio %.2f\n", s_hostSeconds,
                    s_curlParallelSeconds, s_hostSeconds / s_curlParallelSeconds);
    }
}

// The order matters, since benchmarks run as registered: the cold row sets the references for
// BareCurlGetDecode and HostConvertRemote, and the warm row the one for LocalReadBlock. One
// iteration is enough here because it holds five rounds. Real time is used because the work is
// done by other threads and processes.
BENCHMARK(RemoteColdAgainstCurl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BareCurlGetDecode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(RemoteWarmReadBlock)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(LocalReadBlock)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(HostConvertRemote)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
