// The avatars' cost on the frame thread in a full room: AvatarManager::Update in a frame whose world state
// changed (as nearly every frame of a room does) with 31 remote slots all showing their models, beside the
// least that pass must do, a bare loop that forms the 31 cache names and compares them with the shown ones.
// And the parse of a model file on the manager's pool (checked container, glTF library, images bounded),
// beside a copy of the same bytes.

#include <benchmark/benchmark.h>

#include <sched.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <tiny_gltf.h>

#include "Multiplayer/AvatarManager/AvatarCache.h"
#include "Multiplayer/AvatarManager/AvatarManager.h"
#include "BenchSupport.h"
#include "Multiplayer/StateSync/StateSlotTable.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Multiplayer/StateSync/WorldStateLayout.h"
#include "Support/AvatarFixtures.h"

namespace
{
constexpr int k_slots = 32;

std::string UrlOf(int slot)
{
    return "https://models.example/avatars/user" + std::to_string(slot) + ".glb";
}

// A room of 31 remote users, each shown with its own cached model.
struct FullRoom
{
    StateSync::WorldState world;
    std::unique_ptr<AvatarManager> manager;
    FullRoom()
    {
        const std::string model = TestSupport::MakeAvatarGlb({});
        StateSync::StringList urls(k_slots);
        for (int slot = 1; slot < k_slots; ++slot)
        {
            urls[size_t(slot)] = UrlOf(slot);
            world.Set(StateSync::Global::UserAvatarVersions, size_t(slot), uint8_t(2));
            AvatarCache::Write(AvatarCache::FileName(UrlOf(slot), 2), model);
        }
        world.GetSlots().Set<StateSync::Slot::UserAvatarURLs>(urls);
        // The local user is slot 0 of no room: every other slot is remote.
        manager = std::make_unique<AvatarManager>(
            AvatarHost{[] { return 32; }, [] { return 0xFFFFFFFEu; }, [] { return false; }, &world});
        world.SetChanged(true);
        manager->Update(0.0f);
        manager->WaitForBackgroundWork();
        manager->Update(0.0f);
    }
};

void AvatarUpdate_ChangedFrame(benchmark::State& state)
{
    FullRoom room;
    for (int slot = 1; slot < k_slots; ++slot)
        if (!room.manager->HasUserAvatar(slot))
            state.SkipWithError("a slot did not load its model");
    for (auto _ : state)
    {
        room.world.SetChanged(true);
        room.manager->Update(1.0f / 90.0f);
    }
}
BENCHMARK(AvatarUpdate_ChangedFrame)->Unit(benchmark::kMicrosecond);

void Reference_SlotNameLoop(benchmark::State& state)
{
    FullRoom room;
    for (auto _ : state)
    {
        const StateSync::StringList urls = room.world.GetSlots().Get<StateSync::Slot::UserAvatarURLs>();
        size_t same = 0;
        for (int slot = 1; slot < k_slots; ++slot)
        {
            const std::string name =
                AvatarCache::FileName(urls[size_t(slot)], room.world.Get(StateSync::Global::UserAvatarVersions, size_t(slot)));
            same += name == room.manager->GetUserModelKey(slot) ? 1 : 0;
        }
        benchmark::DoNotOptimize(same);
    }
}
BENCHMARK(Reference_SlotNameLoop)->Unit(benchmark::kMicrosecond);

const std::string& ModelBytes()
{
    static const std::string bytes = TestSupport::MakeAvatarGlb({});
    return bytes;
}

void AvatarParse(benchmark::State& state)
{
    for (auto _ : state)
    {
        tinygltf::Model model;
        std::string error, warning;
        benchmark::DoNotOptimize(AvatarManager::ParseModel(ModelBytes(), model, error, warning));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(ModelBytes().size()));
}
BENCHMARK(AvatarParse)->Unit(benchmark::kMicrosecond);

void Reference_CopyBytes(benchmark::State& state)
{
    for (auto _ : state)
    {
        std::string copy = ModelBytes();
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(ModelBytes().size()));
}
BENCHMARK(Reference_CopyBytes)->Unit(benchmark::kMicrosecond);
} // namespace

int main(int argc, char** argv)
{
    BenchSupport::UsePrivateHome("AvatarBench");
    benchmark::Initialize(&argc, argv);
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    const int cores = ::sched_getaffinity(0, sizeof(cpus), &cpus) == 0 ? CPU_COUNT(&cpus) : 0;
    std::printf("cores available: %d; load before: %s\n", cores, BenchSupport::LoadText().c_str());
    BenchSupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRealAndCPURatio("AvatarUpdate_ChangedFrame", "Reference_SlotNameLoop");
    reporter.PrintRealAndCPURatio("AvatarParse", "Reference_CopyBytes");
    std::printf("load after: %s\n", BenchSupport::LoadText().c_str());
    benchmark::Shutdown();
    return 0;
}
