// A full room (the server and 31 clients in this process, on a network of their own) measured per server tick:
//
//   RoomTick/31          the server's CPU time for one tick (its loop thread, its delta workers and the worker
//                        that sends the datagrams it queued), while every client runs a frame step between
//                        ticks and each user's head moves every tick; the voice relays the tick left out for a
//                        deep send queue are counted;
//   BareSend/31          the reference: one thread handing the same datagrams as one tick sends (a world-state
//                        datagram and 32 voice messages of 1,400 + 1,400 + 46 bytes per client) to 31 sockets
//                        with sendto, in CPU time of that thread;
//   PoseLatency/31       the time from one client's new head pose (its frame step sends it) until the last
//                        client's frame step shows it: through the server's next tick and its world-state message;
//   LoopbackEcho         the reference: a pose-sized datagram sent to an echoing thread and read back, the same
//                        two hops on loopback without a server.
//
// The program starts itself again in a user network namespace (the server binds UDP port 80 and its clients
// find it by broadcast); where that cannot be made it says so and measures nothing. The ratios are printed
// after the runs, with the cores and the load.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <glm/gtc/matrix_transform.hpp>

#include "BenchSupport.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Multiplayer/MultiplayerServer.h"
#include "Multiplayer/NetworkClientTransport.h"
#include "StateSync/WorldState.h"

extern char** environ;

namespace
{

constexpr size_t k_clients = 31;
constexpr uint32_t k_loopback = 0x7F000001u;
constexpr const char* k_insideVariable = "TS_BENCH_INSIDE_NETWORK";

double ThreadCpuSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

glm::mat4 PoseOf(uint32_t slot, int64_t step)
{
    return glm::translate(glm::mat4(1.0f), glm::vec3(float(slot), float(step % 100000) * 0.001f, -1.0f));
}

struct Peer
{
    StateSync::WorldState world;
    std::unique_ptr<MultiplayerClient> client;
    Peer() : client(std::make_unique<MultiplayerClient>(&world, NetworkClientTransport::Factory())) {}
};

// The server and its 31 clients, joined once for every benchmark.
class Room
{
public:
    Room()
    {
        m_server.SetTickObserver([this](const MultiplayerServer::TickReport& report) {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_ticks;
            m_lastCpu = report.cpuSeconds;
            m_voiceSkipped += report.voiceSkipped;
            m_tick.notify_all();
        });
        m_server.Run("Bench room");
        for (size_t i = 0; i < k_clients; ++i)
        {
            peers.push_back(std::make_unique<Peer>());
            peers.back()->client->Init();
        }
        ServerInfo server;
        server.address = k_loopback;
        server.name = "Bench room";
        for (size_t i = 0; i < k_clients; ++i)
        {
            peers[i]->client->Connect(server, "");
            while (peers[i]->client->GetUserId() != int32_t(i + 1) && ok)
                ok = Frame();
        }
    }
    ~Room() { m_server.Stop(); }

    // Every client's frame step, then the server's next tick; false when the server does not tick.
    bool Frame()
    {
        for (auto& peer : peers)
            peer->client->Update(1.0f / 90.0f);
        std::unique_lock<std::mutex> lock(m_mutex);
        const uint64_t seen = m_ticks;
        return m_tick.wait_for(lock, std::chrono::seconds(10), [&] { return m_ticks > seen; });
    }
    double LastTickCpu()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lastCpu;
    }
    size_t VoiceSkipped()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_voiceSkipped;
    }

    std::vector<std::unique_ptr<Peer>> peers;
    bool ok = true;
    int64_t step = 0;

private:
    MultiplayerServer m_server;
    std::mutex m_mutex;
    std::condition_variable m_tick;
    uint64_t m_ticks = 0;
    double m_lastCpu = 0.0;
    size_t m_voiceSkipped = 0;
};

Room& TheRoom()
{
    static Room room;
    return room;
}

void RoomTick(benchmark::State& state)
{
    Room& room = TheRoom();
    if (!room.ok)
    {
        state.SkipWithError("the room did not form");
        return;
    }
    const size_t skippedBefore = room.VoiceSkipped();
    for (auto _ : state)
    {
        ++room.step;
        for (size_t i = 0; i < k_clients; ++i)
            room.peers[i]->client->UpdateHeadTransform(PoseOf(uint32_t(i + 1), room.step));
        if (!room.Frame())
        {
            state.SkipWithError("the server stopped ticking");
            return;
        }
        state.SetIterationTime(room.LastTickCpu());
    }
    state.counters["voice_relays_skipped"] = double(room.VoiceSkipped() - skippedBefore);
}
BENCHMARK(RoomTick)->Arg(int(k_clients))->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

// 31 receiving sockets drained by one thread, and one sending socket.
class Receivers
{
public:
    Receivers()
    {
        for (size_t i = 0; i < k_clients; ++i)
        {
            const int handle = ::socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in local{};
            local.sin_family = AF_INET;
            local.sin_addr.s_addr = htonl(k_loopback);
            ::bind(handle, reinterpret_cast<const sockaddr*>(&local), sizeof(local));
            const int bytes = 4 << 20;
            ::setsockopt(handle, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes));
            socklen_t size = sizeof(local);
            ::getsockname(handle, reinterpret_cast<sockaddr*>(&local), &size);
            m_sockets.push_back(handle);
            m_addresses.push_back(local);
        }
        m_sender = ::socket(AF_INET, SOCK_DGRAM, 0);
        m_drain = std::thread([this] {
            std::vector<pollfd> waits;
            for (const int handle : m_sockets)
                waits.push_back({handle, POLLIN, 0});
            char buffer[2048];
            while (!m_stop)
            {
                if (::poll(waits.data(), waits.size(), 20) <= 0)
                    continue;
                for (const pollfd& wait : waits)
                    if (wait.revents & POLLIN)
                        while (::recv(wait.fd, buffer, sizeof(buffer), MSG_DONTWAIT) > 0)
                        {
                        }
            }
        });
    }
    ~Receivers()
    {
        m_stop = true;
        m_drain.join();
        for (const int handle : m_sockets)
            ::close(handle);
        ::close(m_sender);
    }
    void Send(size_t to, const char* bytes, size_t size)
    {
        ::sendto(m_sender, bytes, size, 0, reinterpret_cast<const sockaddr*>(&m_addresses[to]), sizeof(sockaddr_in));
    }

private:
    std::vector<int> m_sockets;
    std::vector<sockaddr_in> m_addresses;
    int m_sender = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_drain;
};

void BareSend(benchmark::State& state)
{
    Receivers receivers;
    const std::vector<char> datagram(1400, 'x');
    // Per client: a world-state datagram (a small delta) and 32 voice messages of three datagrams.
    const size_t sizes[] = {1400, 1400, 46};
    for (auto _ : state)
    {
        const double start = ThreadCpuSeconds();
        for (size_t to = 0; to < k_clients; ++to)
        {
            receivers.Send(to, datagram.data(), 300);
            for (size_t voice = 0; voice < k_clients + 1; ++voice)
                for (const size_t size : sizes)
                    receivers.Send(to, datagram.data(), size);
        }
        state.SetIterationTime(ThreadCpuSeconds() - start);
    }
}
BENCHMARK(BareSend)->Arg(int(k_clients))->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

void PoseLatency(benchmark::State& state)
{
    Room& room = TheRoom();
    if (!room.ok)
    {
        state.SkipWithError("the room did not form");
        return;
    }
    MultiplayerClient& sender = *room.peers[0]->client;
    Peer& last = *room.peers[k_clients - 1];
    for (auto _ : state)
    {
        ++room.step;
        const glm::mat4 pose = PoseOf(1, room.step);
        sender.UpdateHeadTransform(pose);
        const auto start = std::chrono::steady_clock::now();
        sender.Update(1.0f / 90.0f);
        // Only the two ends take their frame steps: the others' queues wait, as a frame on their machines would.
        int frames = 0;
        while (last.world.Get(StateSync::Global::HeadTransform, 1u) != pose && frames < 10'000'000)
        {
            last.client->Update(1.0f / 90.0f);
            sender.Update(1.0f / 90.0f);
            ++frames;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    // The others take their datagrams again before the next benchmark.
    room.Frame();
}
BENCHMARK(PoseLatency)->Arg(int(k_clients))->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

void LoopbackEcho(benchmark::State& state)
{
    const int echo = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int client = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(k_loopback);
    ::bind(echo, reinterpret_cast<const sockaddr*>(&local), sizeof(local));
    socklen_t size = sizeof(local);
    ::getsockname(echo, reinterpret_cast<sockaddr*>(&local), &size);
    std::atomic<bool> stop{false};
    std::thread echoing([&] {
        char buffer[2048];
        pollfd wait{echo, POLLIN, 0};
        while (!stop)
        {
            if (::poll(&wait, 1, 20) <= 0)
                continue;
            sockaddr_in from{};
            socklen_t fromSize = sizeof(from);
            const ssize_t got = ::recvfrom(echo, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &fromSize);
            if (got > 0)
                ::sendto(echo, buffer, size_t(got), 0, reinterpret_cast<const sockaddr*>(&from), fromSize);
        }
    });
    // A head-pose update packet: header and one record.
    const std::vector<char> datagram(34 + 72, 'p');
    char buffer[2048];
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        ::sendto(client, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&local), sizeof(local));
        ::recv(client, buffer, sizeof(buffer), 0);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    stop = true;
    echoing.join();
    ::close(echo);
    ::close(client);
}
BENCHMARK(LoopbackEcho)->UseManualTime()->Unit(benchmark::kMillisecond);

// Starts this program again inside a user network namespace; its exit status, or -1 when it cannot.
int RunInNetworkNamespace(int argc, char** argv)
{
    char self[PATH_MAX] = {};
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (length <= 0)
        return -1;
    const std::string script = "ip link set lo up && ip route add 255.255.255.255/32 dev lo src 127.0.0.1 && export " +
                               std::string(k_insideVariable) + "=1 && exec \"$0\" \"$@\"";
    std::vector<char*> arguments{const_cast<char*>("unshare"), const_cast<char*>("-rn"), const_cast<char*>("sh"),
                                 const_cast<char*>("-c"), const_cast<char*>(script.c_str()), self};
    for (int i = 1; i < argc; ++i)
        arguments.push_back(argv[i]);
    arguments.push_back(nullptr);
    pid_t child = 0;
    if (::posix_spawnp(&child, "unshare", nullptr, nullptr, arguments.data(), environ) != 0)
        return -1;
    int status = 0;
    if (::waitpid(child, &status, 0) != child)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

int main(int argc, char** argv)
{
    if (!std::getenv(k_insideVariable))
    {
        const int status = RunInNetworkNamespace(argc, argv);
        if (status == -1 || status == 127)
        {
            std::printf("MultiplayerRoomBench: user and network namespaces (unshare -rn) or ip are unavailable here; "
                        "the room needs a network of its own, nothing was measured\n");
            return 0;
        }
        return status;
    }
    benchmark::Initialize(&argc, argv);
    BenchSupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("RoomTick/31/min_time:3.000/manual_time", "BareSend/31/min_time:1.000/manual_time");
    reporter.PrintRatio("PoseLatency/31/min_time:3.000/manual_time", "LoopbackEcho/manual_time");
    benchmark::Shutdown();
    return 0;
}
