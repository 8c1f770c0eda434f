// A full room on a network of its own, measured two ways.
//
//   FreeRunningRoom/31   the server in a process of its own, as a user runs it, and 31 clients here, each
//                        stepping its frames at 90 a second and moving its head 30 times a second, for 10 s:
//                        the server's mean tick period (the time reported, beside the 20 ms budget), its ticks
//                        a second, its CPU (of one core) and resident memory from /proc, the bytes a second each
//                        client receives and the voice relays the server left out a second (TS_BENCH_SERVER_CPUS
//                        puts the server on cores of its own);
//
// and with the server and 31 clients in this process, per server tick:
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
#include <sched.h>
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
#include "Multiplayer/UDPPacketManager.h"
#include "Multiplayer/StateSync/WorldState.h"

extern char** environ;

namespace
{

constexpr size_t k_clients = 31;
constexpr uint32_t k_loopback = 0x7F000001u;
constexpr const char* k_insideVariable = "TS_BENCH_INSIDE_NETWORK";
constexpr const char* k_serverVariable = "TS_BENCH_ROOM_SERVER";
constexpr double k_budgetSeconds = MultiplayerServer::k_tickMilliseconds * 0.001;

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

// The server's process: runs the room until its standard input ends; "report" on a line answers with the ticks
// so far and the voice relays left out.
int ServeRoom()
{
    // TS_BENCH_SERVER_CPUS (e.g. "7" or "6-7") puts the server on cores of its own, away from the clients.
    if (const char* cpus = std::getenv("TS_BENCH_SERVER_CPUS"))
    {
        cpu_set_t set;
        CPU_ZERO(&set);
        int first = -1, last = -1;
        for (const char* at = cpus; *at;)
        {
            char* end = nullptr;
            first = last = int(std::strtol(at, &end, 10));
            if (*end == '-')
                last = int(std::strtol(end + 1, &end, 10));
            for (int cpu = first; cpu <= last && cpu >= 0 && cpu < CPU_SETSIZE; ++cpu)
                CPU_SET(cpu, &set);
            at = *end == ',' ? end + 1 : end;
            if (end == at && *at)
                break;
        }
        if (CPU_COUNT(&set) > 0)
            ::sched_setaffinity(0, sizeof(set), &set);
    }
    std::atomic<uint64_t> ticks{0};
    std::atomic<uint64_t> voiceSkipped{0};
    MultiplayerServer server;
    server.SetTickObserver([&](const MultiplayerServer::TickReport& report) {
        ++ticks;
        voiceSkipped += report.voiceSkipped;
    });
    server.Run("Bench room");
    std::printf("ready\n");
    std::fflush(stdout);
    char line[64];
    while (std::fgets(line, sizeof(line), stdin))
    {
        std::printf("%llu %llu\n", static_cast<unsigned long long>(ticks.load()),
                    static_cast<unsigned long long>(voiceSkipped.load()));
        std::fflush(stdout);
    }
    server.Stop();
    return 0;
}

// The server process started from this program, with a pipe each way.
class ServerProcess
{
public:
    ServerProcess()
    {
        int toChild[2] = {-1, -1};
        int fromChild[2] = {-1, -1};
        if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
        posix_spawn_file_actions_addclose(&actions, toChild[1]);
        posix_spawn_file_actions_addclose(&actions, fromChild[0]);
        char self[PATH_MAX] = {};
        if (::readlink("/proc/self/exe", self, sizeof(self) - 1) <= 0)
            return;
        std::vector<std::string> environment;
        for (char** entry = environ; *entry; ++entry)
            environment.push_back(*entry);
        environment.push_back(std::string(k_serverVariable) + "=1");
        std::vector<char*> envp;
        for (std::string& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        char* argv[] = {self, nullptr};
        if (::posix_spawn(&m_pid, self, &actions, nullptr, argv, envp.data()) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(toChild[0]);
        ::close(fromChild[1]);
        m_in = ::fdopen(toChild[1], "w");
        m_out = ::fdopen(fromChild[0], "r");
        char line[64];
        m_ready = m_pid > 0 && m_out && std::fgets(line, sizeof(line), m_out) && std::string(line) == "ready\n";
    }
    ~ServerProcess()
    {
        if (m_in)
            std::fclose(m_in);
        if (m_pid > 0)
        {
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
        if (m_out)
            std::fclose(m_out);
    }
    bool Ready() const { return m_ready; }
    // The ticks and the voice relays left out so far.
    bool Report(uint64_t& ticks, uint64_t& voiceSkipped)
    {
        unsigned long long a = 0, b = 0;
        if (std::fprintf(m_in, "report\n") < 0 || std::fflush(m_in) != 0 || std::fscanf(m_out, "%llu %llu", &a, &b) != 2)
            return false;
        ticks = a;
        voiceSkipped = b;
        return true;
    }
    // User and system CPU seconds, and resident bytes, from /proc.
    double CpuSeconds() const
    {
        FILE* stat = std::fopen(("/proc/" + std::to_string(m_pid) + "/stat").c_str(), "r");
        if (!stat)
            return 0.0;
        char text[2048] = {};
        const size_t got = std::fread(text, 1, sizeof(text) - 1, stat);
        std::fclose(stat);
        text[got] = 0;
        // Fields after the command's closing parenthesis: state is the third; utime and stime the 14th and 15th.
        const char* at = std::strrchr(text, ')');
        unsigned long long user = 0, system = 0;
        if (!at || std::sscanf(at + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &user, &system) != 2)
            return 0.0;
        return double(user + system) / double(::sysconf(_SC_CLK_TCK));
    }
    size_t ResidentBytes() const
    {
        FILE* status = std::fopen(("/proc/" + std::to_string(m_pid) + "/status").c_str(), "r");
        if (!status)
            return 0;
        char line[256];
        size_t kilobytes = 0;
        while (std::fgets(line, sizeof(line), status))
            if (std::sscanf(line, "VmRSS: %zu kB", &kilobytes) == 1)
                break;
        std::fclose(status);
        return kilobytes * 1024;
    }

private:
    pid_t m_pid = -1;
    FILE* m_in = nullptr;
    FILE* m_out = nullptr;
    bool m_ready = false;
};

struct Measured
{
    double period = 0.0;
    double ticksPerSecond = 0.0;
    double cpuPercent = 0.0;
    double clientBytesPerSecond = 0.0;
    double residentMB = 0.0;
    double voiceSkippedPerSecond = 0.0;
};
Measured s_freeRunning;

void FreeRunningRoom(benchmark::State& state)
{
    ServerProcess server;
    if (!server.Ready())
    {
        state.SkipWithError("the server process did not start");
        return;
    }
    struct Client
    {
        StateSync::WorldState world;
        std::shared_ptr<NetworkClientTransport> transport;
        std::unique_ptr<MultiplayerClient> client;
    };
    std::vector<std::unique_ptr<Client>> clients;
    ServerInfo info;
    info.address = k_loopback;
    info.name = "Bench room";
    for (size_t i = 0; i < k_clients; ++i)
    {
        auto client = std::make_unique<Client>();
        Client* raw = client.get();
        client->client = std::make_unique<MultiplayerClient>(&client->world, [raw](uint16_t port) {
            raw->transport = std::make_shared<NetworkClientTransport>(port);
            return raw->transport;
        });
        client->client->Init();
        client->client->Connect(info, "");
        clients.push_back(std::move(client));
    }
    constexpr auto k_frame = std::chrono::microseconds(11111);
    auto next = std::chrono::steady_clock::now();
    int64_t frame = 0;
    const auto step = [&] {
        ++frame;
        for (size_t i = 0; i < clients.size(); ++i)
        {
            if (frame % 3 == 0)
                clients[i]->client->UpdateHeadTransform(PoseOf(uint32_t(i + 1), frame));
            clients[i]->client->Update(1.0f / 90.0f);
        }
        next += k_frame;
        std::this_thread::sleep_until(next);
    };
    // Joined, and 2 s to settle.
    for (int i = 0; i < 90 * 30; ++i)
    {
        bool joined = true;
        for (const auto& client : clients)
            joined = joined && client->client->HasJoined();
        if (joined)
            break;
        step();
    }
    for (int i = 0; i < 180; ++i)
        step();
    for (auto _ : state)
    {
        uint64_t ticks0 = 0, skipped0 = 0, ticks1 = 0, skipped1 = 0;
        uint64_t received0 = 0, received1 = 0;
        for (const auto& client : clients)
            received0 += client->transport->GetUDPManager().GetReceivedBytes();
        const double cpu0 = server.CpuSeconds();
        server.Report(ticks0, skipped0);
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 900; ++i)
            step();
        server.Report(ticks1, skipped1);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpu1 = server.CpuSeconds();
        for (const auto& client : clients)
            received1 += client->transport->GetUDPManager().GetReceivedBytes();
        Measured& m = s_freeRunning;
        m.ticksPerSecond = double(ticks1 - ticks0) / seconds;
        m.period = ticks1 > ticks0 ? seconds / double(ticks1 - ticks0) : seconds;
        m.cpuPercent = 100.0 * (cpu1 - cpu0) / seconds;
        m.clientBytesPerSecond = double(received1 - received0) / double(k_clients) / seconds;
        m.residentMB = double(server.ResidentBytes()) / 1e6;
        m.voiceSkippedPerSecond = double(skipped1 - skipped0) / seconds;
        state.SetIterationTime(m.period);
        state.counters["ticks_per_s"] = m.ticksPerSecond;
        state.counters["server_cpu_pct"] = m.cpuPercent;
        state.counters["client_rx_MBps"] = m.clientBytesPerSecond / 1e6;
        state.counters["server_rss_MB"] = m.residentMB;
        state.counters["voice_skipped_per_s"] = m.voiceSkippedPerSecond;
    }
    for (auto& client : clients)
        client->client->Disconnect();
}
// First: the in-process room below holds the server's port from its first use to the end of the program.
BENCHMARK(FreeRunningRoom)->Arg(int(k_clients))->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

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
    if (std::getenv(k_serverVariable))
        return ServeRoom();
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
    if (s_freeRunning.period > 0.0)
        std::printf("FreeRunningRoom/31: tick period %.2f ms against the %.0f ms budget (%.2fx), %.1f ticks/s; server "
                    "CPU %.0f %% of one core, resident %.0f MB; %.2f MB/s received per client; %.0f voice relays "
                    "left out a second; clients' cores: %s, the server's: %s; load: %s\n",
                    s_freeRunning.period * 1e3, k_budgetSeconds * 1e3, s_freeRunning.period / k_budgetSeconds,
                    s_freeRunning.ticksPerSecond, s_freeRunning.cpuPercent, s_freeRunning.residentMB,
                    s_freeRunning.clientBytesPerSecond / 1e6, s_freeRunning.voiceSkippedPerSecond,
                    BenchSupport::CoresText().c_str(),
                    std::getenv("TS_BENCH_SERVER_CPUS") ? std::getenv("TS_BENCH_SERVER_CPUS") : "the same",
                    BenchSupport::LoadText().c_str());
    benchmark::Shutdown();
    return 0;
}
