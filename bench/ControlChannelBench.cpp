// One script request through the control channel as a script sees it: a refresh command (type 4) sent by a dialer
// to the listener of a Core without graphics, answered with its line and the end marker, while another thread
// runs frames every millisecond. Beside it, the bare transport: one message to a pair socket on the same kind of
// socket file and a two-byte answer from a thread that only echoes. The channel runs each command's lines on a
// 10 ms cycle, so a round trip is at least 10 ms by design; the ratio guards that nothing slower creeps in.

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <nng/nng.h>
#include <nng/protocol/pair0/pair.h>

#include "App/Core.h"
#include "BenchSupport.h"
#include "App/IPC/NNGDialer.h"
#include "App/IPC/NNGListener.h"
#include "Framework/TaskManager/TaskManager.h"

namespace
{
std::string RuntimeFolder()
{
    static const std::string s_folder = []
    {
        std::string pattern = "/tmp/ControlChannelBench.XXXXXX";
        return std::string(::mkdtemp(pattern.data()) ? pattern : "/tmp");
    }();
    return s_folder;
}

void Channel_RefreshRoundTrip(benchmark::State& state)
{
    ::setenv("XDG_RUNTIME_DIR", RuntimeFolder().c_str(), 1);
    Core core;
    NNGListener listener(&core);
    std::atomic<bool> stop{false};
    std::thread frames([&]
    {
        while (!stop.load())
        {
            TaskManager::GetInstance()->Update();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    NNGDialer dialer;
    dialer.SetLineHandler([](const std::string& line) { benchmark::DoNotOptimize(line.data()); });
    if (!listener.IsListening() || !dialer.Connect())
        state.SkipWithError("no channel");
    const std::string text(1, '\0');
    for (auto _ : state)
        if (dialer.SendMessageNNG(4, text) != 0)
            state.SkipWithError("no reply");
    stop.store(true);
    frames.join();
}
BENCHMARK(Channel_RefreshRoundTrip)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BarePair_PingPong(benchmark::State& state)
{
    const std::string address = "ipc://" + RuntimeFolder() + "/bare";
    nng_socket server;
    nng_socket client;
    nng_pair0_open(&server);
    nng_pair0_open(&client);
    nng_socket_set_ms(server, NNG_OPT_RECVTIMEO, 100);
    if (nng_listen(server, address.c_str(), nullptr, 0) != 0 || nng_dial(client, address.c_str(), nullptr, 0) != 0)
        state.SkipWithError("no sockets");
    std::atomic<bool> stop{false};
    std::thread echo([&]
    {
        static const char k_end[2] = {'\t', '\0'};
        while (!stop.load())
        {
            nng_msg* message = nullptr;
            if (nng_recvmsg(server, &message, 0) != 0)
                continue;
            nng_msg_free(message);
            nng_send(server, const_cast<char*>(k_end), sizeof(k_end), 0);
        }
    });
    const char request[5] = {4, 0, 0, 0, 0};
    for (auto _ : state)
    {
        nng_send(client, const_cast<char*>(request), sizeof(request), 0);
        nng_msg* reply = nullptr;
        if (nng_recvmsg(client, &reply, 0) == 0)
            nng_msg_free(reply);
    }
    stop.store(true);
    echo.join();
    nng_close(client);
    nng_close(server);
}
BENCHMARK(BarePair_PingPong)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
} // namespace

int main(int argc, char** argv)
{
    BenchSupport::UsePrivateHome("ControlChannelBench");
    benchmark::Initialize(&argc, argv);
    BenchSupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("Channel_RefreshRoundTrip", "BarePair_PingPong");
    benchmark::Shutdown();
    std::error_code error;
    std::filesystem::remove_all(RuntimeFolder(), error);
    return 0;
}
