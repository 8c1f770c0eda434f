// Seeking in a 30-minute narration (the narrator's head sixty times a second, a snapshot every 3 s): the player
// restores the snapshot before the time and replays up to it through the state processors. The reference is a
// bare loop doing the least a seek must: copy the snapshot's global block and write the same head records into
// it at their offset, so the gap is the cost of the player's stream reads, the processors and the world-state
// copy. Seek times are drawn at random, the same ones for both rows.

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>
#include <glm/gtc/matrix_transform.hpp>

#include "BenchSupport.h"
#include "Media/Narration/NarrationHost.h"
#include "Media/Narration/NarrationPlayer.h"
#include "Multiplayer/StateSync/IStateProcessor.h"
#include "Multiplayer/StateSync/WorldState.h"

namespace
{

constexpr int k_seconds = 1800;
constexpr int k_rate = 60;
constexpr int k_snapshotSeconds = 3;
// f64 time, u32 length, then the record: id, slot, 16 floats.
constexpr size_t k_recordSize = 4 + 4 + 64;
constexpr size_t k_packetSize = 12 + k_recordSize;

class BenchHost final : public NarrationHost
{
public:
    explicit BenchHost(StateSync::WorldState* world) : m_world(world) {}
    StateSync::WorldState* GetWorldState() override { return m_world; }

private:
    StateSync::WorldState* m_world;
};

const NarrationFile& LongNarration()
{
    static const NarrationFile narration = [] {
        NarrationFile n;
        n.header.formatVersion = 5;
        n.narration.narrationDurationSeconds = k_seconds;
        StateSync::WorldState world;
        QV::FileHandle& recording = n.narration.recording;
        for (int i = 0; i <= k_seconds * k_rate; ++i)
        {
            const double time = double(i) / k_rate;
            if (i % (k_rate * k_snapshotSeconds) == 0)
            {
                NarrationFile::NarrationIndexEntry entry;
                entry.state = world.Clone();
                entry.fileOffset = recording.GetSize();
                n.narrationIndex.emplace(i == 0 ? -1.0 : time - 1e-9, std::move(entry));
            }
            const glm::mat4 head = glm::translate(glm::mat4(1.0f), glm::vec3(0.001f * float(i), 2.0f, 1.7f));
            recording.WriteDouble(time);
            recording.WriteUInt(uint32_t(k_recordSize));
            recording.WriteInt(int32_t(IStateProcessor::HeadTransform));
            recording.WriteInt(0);
            recording.Write(reinterpret_cast<const char*>(&head), sizeof(head));
            world.Set(StateSync::Global::HeadTransform, 0, head);
        }
        return n;
    }();
    return narration;
}

std::vector<double> SeekTimes()
{
    std::mt19937 random(7);
    std::uniform_real_distribution<double> pick(0.0, double(k_seconds) - 1.0);
    std::vector<double> times(256);
    for (double& time : times)
        time = pick(random);
    return times;
}

void NarrationSeek(benchmark::State& state)
{
    StateSync::WorldState world;
    NarrationPlayer player(std::make_unique<BenchHost>(&world));
    if (!player.PlayNarration(LongNarration(), "bench"))
    {
        state.SkipWithError("the narration does not play");
        return;
    }
    const std::vector<double> times = SeekTimes();
    size_t next = 0;
    for (auto _ : state)
    {
        player.Seek(times[next++ % times.size()]);
        benchmark::DoNotOptimize(world.GetGlobalBytes());
    }
}

void ReferenceBareSeek(benchmark::State& state)
{
    const NarrationFile& narration = LongNarration();
    const char* stream = narration.narration.recording.GetPointerConst();
    const size_t size = narration.narration.recording.GetSize();
    std::vector<char> block(StateSync::k_globalBlockSize);
    const std::vector<double> times = SeekTimes();
    size_t next = 0;
    for (auto _ : state)
    {
        const double time = times[next++ % times.size()];
        const auto& snapshot = std::prev(narration.narrationIndex.upper_bound(time))->second;
        std::memcpy(block.data(), snapshot.state.GetGlobalBytes(), block.size());
        for (size_t at = snapshot.fileOffset; at + k_packetSize <= size; at += k_packetSize)
        {
            double packetTime = 0.0;
            std::memcpy(&packetTime, stream + at, 8);
            if (packetTime > time)
                break;
            std::memcpy(block.data() + StateSync::Global::HeadTransform.offset, stream + at + 12 + 8, 64);
        }
        benchmark::DoNotOptimize(block.data());
    }
}

} // namespace

BENCHMARK(NarrationSeek)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(ReferenceBareSeek)->Unit(benchmark::kMicrosecond)->UseRealTime();

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    BenchSupport::RatioReporter reporter("time per seek");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("NarrationSeek", "ReferenceBareSeek");
    benchmark::Shutdown();
    return 0;
}
