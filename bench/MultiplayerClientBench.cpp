// One frame of a busy room as a recording client records it: the head, both hands, ten cut planes and 100
// drawing points through the client's setters, then its frame step, which writes the frame's records into
// the recording stream (6,176 bytes of records). Beside it, the same structs serialised by hand, field by
// field, into a buffer. The ratio is printed after the runs.

#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchSupport.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Multiplayer/StateSync/WorldState.h"

namespace
{

struct Room
{
    glm::mat4 head{1.5f};
    glm::mat4 first{2.5f};
    glm::mat4 second{3.5f};
    std::vector<glm::vec4> planes;
    std::vector<DrawingManagerRecords::DrawingNode> nodes;

    Room()
    {
        for (int i = 0; i < 10; ++i)
            planes.emplace_back(float(i), 1.0f, 0.0f, 0.5f);
        for (int i = 0; i < 100; ++i)
        {
            DrawingManagerRecords::DrawingNode node;
            node.position = glm::vec3(float(i), 0.5f, -1.0f);
            node.normal = glm::vec3(0.0f, 0.0f, 1.0f);
            node.color = glm::vec3(255.0f, 128.0f, 0.0f);
            node.size = 0.01f;
            node.strokeId = uint16_t(i / 10);
            node.command = 1;
            node.brushType = 2;
            nodes.push_back(node);
        }
    }
};

void RecordFrame_BusyRoom(benchmark::State& state)
{
    const Room room;
    StateSync::WorldState world;
    MultiplayerClient client(&world);
    QV::FileHandle recording(new MemoryFileAppenable(), {});
    client.Record(recording);
    size_t bytes = 0;
    for (auto _ : state)
    {
        // The stream is written over from its start each frame, so that it does not grow.
        recording.Seek(0);
        client.UpdateHeadTransform(room.head);
        client.UpdateHandleTransforms(room.first, room.second);
        client.UpdateCutplanes(room.planes);
        for (const DrawingManagerRecords::DrawingNode& node : room.nodes)
            client.UpdateDrawingPoints(node);
        client.Update(1.0f / 90.0f);
        bytes = recording.Tell();
        benchmark::DoNotOptimize(recording.GetPointerConst());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(RecordFrame_BusyRoom);

template<class T> char* Put(char* out, const T& value)
{
    std::memcpy(out, &value, sizeof(T));
    return out + sizeof(T);
}

// The same records with plain copies, field by field; no packets, no entry heads, nothing stored.
void SerialiseByHand_BusyRoom(benchmark::State& state)
{
    const Room room;
    std::vector<char> buffer(8192);
    size_t bytes = 0;
    for (auto _ : state)
    {
        char* out = buffer.data();
        out = Put(Put(Put(out, uint32_t(204)), int32_t(0)), room.head);
        out = Put(Put(Put(Put(out, uint32_t(205)), int32_t(0)), room.first), room.second);
        out = Put(Put(out, uint32_t(203)), int32_t(10));
        for (const glm::vec4& plane : room.planes)
            out = Put(out, plane);
        for (const DrawingManagerRecords::DrawingNode& node : room.nodes)
        {
            out = Put(Put(out, uint32_t(526)), int32_t(0));
            out = Put(Put(Put(Put(out, node.position), node.normal), node.color), node.size);
            out = Put(Put(Put(out, node.strokeId), node.command), node.brushType);
        }
        bytes = size_t(out - buffer.data());
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(SerialiseByHand_BusyRoom);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    BenchSupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRealAndCPURatio("RecordFrame_BusyRoom", "SerialiseByHand_BusyRoom");
    reporter.PrintRealAndCPURatio("RecordFrame_BusyRoom_median", "SerialiseByHand_BusyRoom_median");
    benchmark::Shutdown();
    return 0;
}
