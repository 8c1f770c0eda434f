#include "Platform/Clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace
{
// The sources are the tests' and simulated devices' clocks, read by the threads of whatever runs meanwhile (a
// room's sockets): a source that goes right after its uninstall must not be read any more, nor its time come
// back from the reads.
TEST(ManualClockSource, NoThreadReadsASourceOnceItsUninstallReturned)
{
    constexpr uint64_t k_installed = 1'000'000'000'000ull;
    constexpr uint64_t k_uninstalled = 7;
    std::atomic<bool> stop{false};
    std::atomic<int> staleReads{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 2; ++i)
        readers.emplace_back([&] {
            while (!stop.load())
            {
                staleReads += Platform::MonotonicCounter() == k_uninstalled;
                staleReads += Platform::WallSeconds() == int64_t(k_uninstalled);
            }
        });
    for (int i = 0; i < 20000; ++i)
    {
        auto source = std::make_unique<Platform::ManualClockSource>(k_installed);
        Platform::SetManualClockSource(source.get());
        EXPECT_EQ(Platform::MonotonicCounter(), k_installed);
        Platform::SetManualClockSource(nullptr);
        // What a freed source's memory might hold next; no reader may see it.
        source->Set(k_uninstalled);
        source->SetWallOrigin(0);
    }
    stop = true;
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(staleReads.load(), 0);
    EXPECT_NE(Platform::MonotonicCounter(), k_installed) << "the system counter is back";
}

TEST(ManualClockSource, WallTimeIsTheOriginPlusTheTicksWhileInstalled)
{
    Platform::ManualClockSource source(90'500'000'000ull);
    source.SetWallOrigin(1'700'000'000);
    Platform::SetManualClockSource(&source);
    EXPECT_EQ(Platform::WallSeconds(), 1'700'000'090);
    std::tm local{};
    EXPECT_TRUE(Platform::LocalTime(local));
    Platform::SetManualClockSource(nullptr);
    EXPECT_GT(Platform::WallSeconds(), 1'700'000'000) << "the system's clock, later than 2023";
}
} // namespace
