// The world-state delta of a busy room: an 8,210-byte block in which 8, 16 or 31 users' pose matrices moved a
// little since the acknowledged state. Creating the patch (search, emission and the check that applies it once
// more) and applying it, beside the bare row a server could do instead: memcmp of the two blocks and a copy of
// the new one. Past the search bound (16 and 31 users) creation gives up and sends the block whole.
//
// Beside them, the transport managers' lifetime over loopback: a manager is built and started until every
// worker it runs waits (for a datagram, the stream, a connection or its queue), then destroyed; each row also
// records the slowest destruction alone, printed against the aim of 100 ms.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "Multiplayer/TCPPacketManager.h"
#include "Multiplayer/UDPPacketManager.h"
#include "Multiplayer/bdelta.h"

namespace
{

constexpr size_t k_blockSize = 8210;
constexpr size_t k_userStride = 256;

struct BlockPair
{
    std::vector<uint8_t> old_;
    std::vector<uint8_t> new_;
};

// Every user's 256 bytes start with a 4x4 matrix of floats; the rest of the block is other state that holds
// still. Between the two blocks each moving user's matrix turns and shifts by a few thousandths.
BlockPair BusyRoom(int users)
{
    BlockPair pair;
    pair.old_.resize(k_blockSize);
    for (size_t i = 0; i < k_blockSize; ++i)
        pair.old_[i] = uint8_t(i * 2654435761u >> 13);
    pair.new_ = pair.old_;
    for (int user = 0; user < users; ++user)
    {
        float before[16];
        float after[16];
        const float angle = 0.3f * float(user);
        for (int e = 0; e < 16; ++e)
        {
            before[e] = std::cos(angle + 0.7f * float(e)) * (e % 4 == 3 ? 2.5f : 1.0f);
            after[e] = before[e] * 1.003f + 0.001f;
        }
        std::memcpy(pair.old_.data() + size_t(user) * k_userStride, before, sizeof(before));
        std::memcpy(pair.new_.data() + size_t(user) * k_userStride, after, sizeof(after));
    }
    return pair;
}

void BinaryDelta_Create(benchmark::State& state)
{
    const BlockPair pair = BusyRoom(int(state.range(0)));
    uint64_t size = 0;
    for (auto _ : state)
    {
        void* patch = nullptr;
        if (bdelta_create(pair.old_.data(), pair.old_.size(), pair.new_.data(), pair.new_.size(), &patch, &size) != 0)
            state.SkipWithError("out of memory");
        benchmark::DoNotOptimize(patch);
        std::free(patch);
    }
    state.counters["patch_bytes"] = double(size);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(k_blockSize));
}

void BinaryDelta_Apply(benchmark::State& state)
{
    const BlockPair pair = BusyRoom(int(state.range(0)));
    void* patch = nullptr;
    uint64_t patchSize = 0;
    if (bdelta_create(pair.old_.data(), pair.old_.size(), pair.new_.data(), pair.new_.size(), &patch, &patchSize))
        std::abort();
    for (auto _ : state)
    {
        void* data = nullptr;
        uint64_t size = 0;
        if (bdelta_apply(pair.old_.data(), pair.old_.size(), patch, patchSize, &data, &size) != 0)
            state.SkipWithError("apply failed");
        benchmark::DoNotOptimize(data);
        std::free(data);
    }
    std::free(patch);
    state.counters["patch_bytes"] = double(patchSize);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(k_blockSize));
}

// The reference row: comparing the two blocks and copying the new one into a fresh buffer.
void Reference_MemcmpAndCopy(benchmark::State& state)
{
    const BlockPair pair = BusyRoom(int(state.range(0)));
    for (auto _ : state)
    {
        const int differs = std::memcmp(pair.old_.data(), pair.new_.data(), k_blockSize);
        benchmark::DoNotOptimize(differs);
        void* copy = std::malloc(k_blockSize + 1);
        std::memcpy(copy, pair.new_.data(), k_blockSize);
        benchmark::DoNotOptimize(copy);
        benchmark::ClobberMemory();
        std::free(copy);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(k_blockSize));
}

// [SECTION] Transport managers

constexpr uint32_t k_loopback = 0x7F000001u;

// A socket of the bench on 127.0.0.1 with a port of the system's choosing.
int LoopbackSocket(int type, uint16_t& port)
{
    const int handle = ::socket(AF_INET, type, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(k_loopback);
    if (handle < 0 || ::bind(handle, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0 ||
        (type == SOCK_STREAM && ::listen(handle, 64) != 0))
        std::abort();
    socklen_t size = sizeof(local);
    ::getsockname(handle, reinterpret_cast<sockaddr*>(&local), &size);
    port = ntohs(local.sin_port);
    return handle;
}

// The slowest destruction of each row over all its runs and repetitions, in milliseconds.
std::map<std::string, double>& SlowestDestruction()
{
    static std::map<std::string, double> slowest;
    return slowest;
}

void RecordSlowest(const std::string& row, double slowest)
{
    double& kept = SlowestDestruction()[row];
    kept = std::max(kept, slowest);
}

template <typename Manager>
void Destroy(std::unique_ptr<Manager>& manager, double& slowest)
{
    const auto start = std::chrono::steady_clock::now();
    manager.reset();
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    slowest = std::max(slowest, took.count());
}

// A datagram manager on port 0 after its first send: the receive worker waits on the socket, the send worker
// on its queue.
void Transport_UDPManagerLifetime(benchmark::State& state)
{
    uint16_t peerPort = 0;
    const int peer = LoopbackSocket(SOCK_DGRAM, peerPort);
    double slowest = 0.0;
    char byte = 0;
    for (auto _ : state)
    {
        auto manager = std::make_unique<Network::UDPPacketManager>(0);
        manager->Start();
        Network::Packet packet(&byte, 1);
        packet.SetDestination(peerPort, k_loopback);
        manager->Send(packet);
        if (::recv(peer, &byte, 1, 0) != 1)
            state.SkipWithError("the datagram did not arrive");
        while (!manager->IsReceiving())
            std::this_thread::yield();
        Destroy(manager, slowest);
    }
    ::close(peer);
    RecordSlowest("Transport_UDPManagerLifetime", slowest);
}

// A stream client connected to a listener of the bench: the receive worker polls the connection, the send
// worker waits on its queue.
void Transport_TCPClientLifetime(benchmark::State& state)
{
    uint16_t port = 0;
    const int listener = LoopbackSocket(SOCK_STREAM, port);
    double slowest = 0.0;
    for (auto _ : state)
    {
        auto manager = std::make_unique<Network::TCPPacketManager>(0, 0);
        manager->Reset();
        if (!manager->Connect(k_loopback, port))
            state.SkipWithError("connect failed");
        const int accepted = ::accept(listener, nullptr, nullptr);
        Destroy(manager, slowest);
        ::close(accepted);
    }
    ::close(listener);
    RecordSlowest("Transport_TCPClientLifetime", slowest);
}

// A stream server listening: the accept worker waits for a connection, the others for the stream and the queue.
void Transport_TCPServerLifetime(benchmark::State& state)
{
    double slowest = 0.0;
    for (auto _ : state)
    {
        auto manager = std::make_unique<Network::TCPPacketManager>(0, 0);
        manager->Reset();
        if (!manager->Listen())
            state.SkipWithError("listen failed");
        Destroy(manager, slowest);
    }
    RecordSlowest("Transport_TCPServerLifetime", slowest);
}

BENCHMARK(Transport_UDPManagerLifetime)->Unit(benchmark::kMillisecond);
BENCHMARK(Transport_TCPClientLifetime)->Unit(benchmark::kMillisecond);
BENCHMARK(Transport_TCPServerLifetime)->Unit(benchmark::kMillisecond);

BENCHMARK(BinaryDelta_Create)->Arg(8)->Arg(16)->Arg(31)->Unit(benchmark::kMicrosecond);
BENCHMARK(BinaryDelta_Apply)->Arg(8)->Arg(16)->Arg(31)->Unit(benchmark::kMicrosecond);
BENCHMARK(Reference_MemcmpAndCopy)->Arg(8)->Arg(16)->Arg(31)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    const int cores = ::sched_getaffinity(0, sizeof(cpus), &cpus) == 0 ? CPU_COUNT(&cpus) : 0;
    std::printf("cores available: %d; load before: %s\n", cores, BenchSupport::LoadText().c_str());
    BenchSupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Single runs by name; with --benchmark_repetitions also their medians.
    for (const char* users : {"8", "16", "31"})
        for (const char* suffix : {"", "_median"})
        {
            const std::string reference = std::string("Reference_MemcmpAndCopy/") + users + suffix;
            reporter.PrintRealAndCPURatio(std::string("BinaryDelta_Create/") + users + suffix, reference);
            reporter.PrintRealAndCPURatio(std::string("BinaryDelta_Apply/") + users + suffix, reference);
        }
    for (const auto& [row, slowest] : SlowestDestruction())
        std::printf("%s: slowest destruction %.3f ms (aim: within 100 ms)\n", row.c_str(), slowest);
    std::printf("load after: %s\n", BenchSupport::LoadText().c_str());
    benchmark::Shutdown();
    return 0;
}
