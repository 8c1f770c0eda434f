// Applying a full room's frame of pose records (32 users, each a head and a hands record: 6,656 bytes) to a
// world state through the register, beside a copy of the same bytes; and storing and reading a world state,
// beside a copy of its stored bytes. The ratios are printed after the runs.

#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchSupport.h"
#include "Framework/QVFileHandle.h"
#include "Multiplayer/StateSync/IStateProcessor.h"
#include "Multiplayer/StateSync/WorldState.h"

namespace
{

// Appends the value's own bytes with no length or tag, so it suits only plain types such as
// integers and glm::mat4. The width of T is the width in the frame: an enum value is therefore
// cast to uint32_t by the caller, which fixes it at 4 bytes.
template<class T> void Put(std::vector<char>& bytes, const T& value)
{
    const char* at = reinterpret_cast<const char*>(&value);
    bytes.insert(bytes.end(), at, at + sizeof(T));
}

// Builds the records back to back, in the field order the register reads them. A head record takes
// 4 + 4 + 64 = 72 bytes and a hands record 4 + 4 + 128 = 136, so a slot takes 208 bytes and slot 1
// starts at byte 208.
std::vector<char> RoomFrame()
{
    std::vector<char> frame;
    for (int32_t slot = 0; slot < StateSync::k_userSlots; ++slot)
    {
        // A scaled identity that differs from slot to slot: slot 3 has 3.5 on its diagonal, and
        // its second hand matrix below has 7. The half keeps slot 0 from being all zeros.
        const glm::mat4 pose(float(slot) + 0.5f);
        Put(frame, uint32_t(IStateProcessor::HeadTransform));
        Put(frame, slot);
        Put(frame, pose);
        Put(frame, uint32_t(IStateProcessor::HandleTransforms));
        Put(frame, slot);
        Put(frame, pose);
        Put(frame, pose * 2.0f);
    }
    return frame;
}

// Applies the frame one record per call, 64 calls a pass for 32 slots. The world outlives the
// passes, so after the first one the records land on slots that are already filled.
void ProcessState_RoomFrame(benchmark::State& state)
{
    std::vector<char> frame = RoomFrame();
    // The records as a received datagram holds them: a borrowed buffer.
    const QV::FileHandle records(new MemoryFileNoCopy(frame.data(), frame.size()), {});
    StateSync::WorldState world;
    for (auto _ : state)
    {
        // The previous pass left the handle at its end; without the rewind every later pass would
        // find no bytes left and time an empty loop.
        records.Seek(0);
        // The loop ends only because a call moves the handle past the record it applied.
        while (records.GetBytesLeft() != 0)
            StateProcessorRegister::ProcessState(&world, records, false);
        benchmark::DoNotOptimize(world.GetGlobalBytes());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frame.size()));
}
BENCHMARK(ProcessState_RoomFrame);

// The same records in one call, as a datagram's or a recording's records are applied.
void ProcessStates_RoomFrame(benchmark::State& state)
{
    // Must outlive the handle below, which reads from this buffer.
    std::vector<char> frame = RoomFrame();
    const QV::FileHandle records(new MemoryFileNoCopy(frame.data(), frame.size()), {});
    StateSync::WorldState world;
    for (auto _ : state)
    {
        records.Seek(0);
        StateProcessorRegister::ProcessStates(&world, records, false);
        benchmark::DoNotOptimize(world.GetGlobalBytes());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frame.size()));
}
BENCHMARK(ProcessStates_RoomFrame);

void Memcpy_RoomFrame(benchmark::State& state)
{
    const std::vector<char> frame = RoomFrame();
    // Allocated ahead of the loop, so that the passes time the copy alone.
    std::vector<char> target(frame.size());
    for (auto _ : state)
    {
        std::memcpy(target.data(), frame.data(), frame.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frame.size()));
}
BENCHMARK(Memcpy_RoomFrame);

// Gives both stored-state rows the same content: the poses of a room frame, 32 names of 13
// characters and an opened project.
StateSync::WorldState FilledWorld()
{
    StateSync::WorldState world;
    const std::vector<char> frame = RoomFrame();
    const QV::FileHandle records(new QV::MemoryFile(frame.data(), frame.size()), {});
    while (records.GetBytesLeft() != 0)
        StateProcessorRegister::ProcessState(&world, records, false);
    world.GetSlots().Set<StateSync::Slot::UserNames>(StateSync::StringList(32, "a user's name"));
    world.SetOpenedProject("cells");
    return world;
}

// A pass makes its own file and its own target world, so their allocation and growth are part of
// the time, unlike in the copy it is compared with.
void WorldState_WriteRead(benchmark::State& state)
{
    const StateSync::WorldState world = FilledWorld();
    size_t bytes = 0;
    for (auto _ : state)
    {
        QV::FileHandle stored(new MemoryFileAppenable(), {});
        QVSerialisation::Write(stored, world);
        // The write leaves the handle behind the last byte; the read has to start at the first.
        stored.Seek(0);
        StateSync::WorldState back;
        QVSerialisation::Read(stored, back);
        // Kept for the rate after the loop. The world does not change, so the last pass stands for
        // the others.
        bytes = stored.GetSize();
        benchmark::DoNotOptimize(back.GetGlobalBytes());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(WorldState_WriteRead);

// Serialises the same world once, outside the timing, to get a buffer of the size that
// WorldState_WriteRead handles.
void Memcpy_StoredWorldState(benchmark::State& state)
{
    QV::FileHandle stored(new MemoryFileAppenable(), {});
    QVSerialisation::Write(stored, FilledWorld());
    const std::vector<char> bytes(stored.GetPointerConst(), stored.GetPointerConst() + stored.GetSize());
    std::vector<char> target(bytes.size());
    for (auto _ : state)
    {
        // A write and a read of the stored bytes.
        std::memcpy(target.data(), bytes.data(), bytes.size());
        benchmark::ClobberMemory();
        std::memcpy(target.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    // The size counts once although it is copied twice, as WorldState_WriteRead also counts one
    // size for its write and read together.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(Memcpy_StoredWorldState);

} // namespace

// The reporter gathers the rows during the run, so the ratios can only be printed after it. They
// are looked up by row name: renaming a benchmark means changing its name here too. The _median
// rows exist only when the benchmarks run with repetitions.
int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    BenchSupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRealAndCPURatio("ProcessState_RoomFrame", "Memcpy_RoomFrame");
    reporter.PrintRealAndCPURatio("ProcessState_RoomFrame_median", "Memcpy_RoomFrame_median");
    reporter.PrintRealAndCPURatio("ProcessStates_RoomFrame", "Memcpy_RoomFrame");
    reporter.PrintRealAndCPURatio("ProcessStates_RoomFrame_median", "Memcpy_RoomFrame_median");
    reporter.PrintRealAndCPURatio("WorldState_WriteRead", "Memcpy_StoredWorldState");
    reporter.PrintRealAndCPURatio("WorldState_WriteRead_median", "Memcpy_StoredWorldState_median");
    benchmark::Shutdown();
    return 0;
}
