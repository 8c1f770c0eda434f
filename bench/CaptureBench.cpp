// MP4 capture speed: 300 frames of 1280 x 720 RGB encoded by the video receiver (H.264 "fast", "zerolatency",
// quantiser 18, a key frame every 10 pictures, one B-frame at most, bicubic-bilinear conversion), beside the
// ffmpeg program encoding the same raw frames with the same settings in a fresh process. Both write an MP4 to
// /tmp and sync it; each pair runs back to back, and the median ratio is printed after the runs.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/filesystem.hpp>

#include "BenchSupport.h"
#include "Capture/KeyFrameCaptureReceiver.h"
#include "Framework/ConfigSettings/ConfigManager.h"

namespace
{
constexpr int k_width = 1280, k_height = 720, k_frames = 300, k_distinct = 30;

std::string& Folder()
{
    static std::string folder;
    return folder;
}

// Thirty frames of a moving shaded pattern with a little grain, as a rendered scene gives: the video cycles them.
const std::vector<Raster>& Frames()
{
    static std::vector<Raster> frames;
    if (!frames.empty())
        return frames;
    uint32_t seed = 7;
    for (int f = 0; f < k_distinct; ++f)
    {
        Raster r = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(k_width, k_height, 1));
        for (int y = 0; y < k_height; ++y)
        {
            uint8_t* row = r.GetScanLinePtr(y, 0);
            for (int x = 0; x < k_width; ++x)
            {
                const double u = double(x - 640 + 8 * f) / 200.0, v = double(y - 360) / 200.0;
                const double shade = 0.5 + 0.5 * std::sin(u * u + v * v + 0.2 * f);
                seed = seed * 1664525u + 1013904223u;
                const int grain = int(seed >> 29) - 4;
                row[3 * x + 0] = uint8_t(std::clamp(int(200 * shade) + grain, 0, 255));
                row[3 * x + 1] = uint8_t(std::clamp(int(120 * shade + 40 * v) + grain, 0, 255));
                row[3 * x + 2] = uint8_t(std::clamp(int(90 + 60 * u) + grain, 0, 255));
            }
        }
        frames.push_back(r);
    }
    // The same frames as one raw file for the reference, rows top first (the receiver flips raster rows).
    std::FILE* raw = std::fopen((Folder() + "/frames.rgb").c_str(), "wb");
    for (const Raster& r : frames)
        for (int y = k_height - 1; y >= 0; --y)
            std::fwrite(r.GetScanLinePtr(y, 0), 1, size_t(k_width) * 3, raw);
    std::fclose(raw);
    return frames;
}

double EncodeWithReceiver()
{
    const std::string base = Folder() + "/engine";
    return BenchSupport::Seconds([&] {
        {
            KeyFrameCaptureReceiver video(base, {k_width, k_height}, 48000, 100000, nullptr);
            for (int i = 0; i < k_frames; ++i)
                video.PushFrame(Frames()[size_t(i % k_distinct)]);
            if (!video.Finish())
                std::fprintf(stderr, "the receiver failed\n");
        }
        BenchSupport::SyncTree(base + ".mp4");
    });
}

double EncodeWithFfmpeg()
{
    const std::string out = Folder() + "/reference.mp4";
    const BenchSupport::ProcessRun run = BenchSupport::RunProcess(
        {"ffmpeg", "-v", "error", "-y", "-stream_loop", std::to_string(k_frames / k_distinct - 1), "-f", "rawvideo",
         "-pix_fmt", "rgb24", "-s", "1280x720", "-r", "30", "-i", Folder() + "/frames.rgb", "-sws_flags", "bicublin",
         "-c:v", "libx264", "-preset", "fast", "-tune", "zerolatency", "-qp", "18", "-g", "10", "-bf", "1",
         "-pix_fmt", "yuv420p", "-frames:v", std::to_string(k_frames), out},
        out);
    return run.ok ? run.wallSeconds : 0.0;
}

void BM_ReceiverEncodes300Frames(benchmark::State& state)
{
    Frames();
    for (auto _ : state)
    {
        const double engine = EncodeWithReceiver();
        const double reference = EncodeWithFfmpeg();
        state.SetIterationTime(engine);
        BenchSupport::Pairs().Add("receiver / ffmpeg (300 frames 1280x720, H.264 fast)", engine, reference);
    }
}
BENCHMARK(BM_ReceiverEncodes300Frames)->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);

void BM_FfmpegEncodes300Frames(benchmark::State& state)
{
    Frames();
    for (auto _ : state)
        state.SetIterationTime(EncodeWithFfmpeg());
}
BENCHMARK(BM_FfmpegEncodes300Frames)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
    BenchSupport::UsePrivateHome("CaptureBench");
    char pattern[] = "/tmp/CaptureBench.XXXXXX";
    if (!::mkdtemp(pattern))
        return 1;
    Folder() = pattern;
    ConfigManager::SetIntVariable("captureFrameRate", 30);
    ConfigManager::SetFloatVariable("captureBitRateMbps", 20.0f);
    ConfigManager::SetStringVariable("videoCaptureMode", "Mono");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    BenchSupport::Pairs().Print("wall time, output synced");
    benchmark::Shutdown();
    boost::system::error_code error;
    boost::filesystem::remove_all(Folder(), error);
    return 0;
}
