// The cost of one uncontended reservation from the RAM budget (reserve and release), beside an uncontended
// std::mutex lock and unlock as the reference: the budget's fast path is one lock, one comparison and one
// addition, plus the overlay's thread-state and figure updates.

#include <benchmark/benchmark.h>

#include <mutex>

#include "BenchSupport.h"
#include "Framework/MemoryManagement/MemoryReserver.h"

namespace
{
void BM_MutexLockUnlock(benchmark::State& state)
{
    std::mutex mutex;
    for (auto _ : state)
    {
        mutex.lock();
        mutex.unlock();
    }
}
BENCHMARK(BM_MutexLockUnlock);

void BM_ReserveAndRelease(benchmark::State& state)
{
    MemoryReserver reserver;
    reserver.Reset([] {}, [] {});
    reserver.SetLimit(size_t{1} << 40);
    for (auto _ : state)
    {
        MemoryReservation reservation = reserver.MakeAReservation(4096);
        benchmark::DoNotOptimize(reservation);
    }
}
BENCHMARK(BM_ReserveAndRelease);
}  // namespace

int main(int argc, char** argv)
{
    return BenchSupport::RunWithRatios(argc, argv,
                                       {{"BM_ReserveAndRelease", "BM_MutexLockUnlock"}});
}
