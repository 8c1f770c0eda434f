// Readers built over one shared worker pool: they read what readers of their own pool read, start no thread
// of their own, and leave the pool running when they go.

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Import/Readers/Zarr/ZarrReader.h"
#include "Framework/TaskManager/TaskManager.h"
#include "ZarrTinyStore.h"

namespace
{
// The threads of this process.
size_t ThreadCount()
{
    size_t count = 0;
    if (DIR* folder = ::opendir("/proc/self/task"))
    {
        while (const dirent* entry = ::readdir(folder))
            count += entry->d_name[0] != '.';
        ::closedir(folder);
    }
    return count;
}

// The thread count once the threads that were joined have left /proc: a joined thread may still be listed for a
// moment while the kernel reaps it. Returns as soon as the count is `expected`, else what it is after 10 s.
size_t ThreadCountOnceSettledAt(size_t expected)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    size_t count = ThreadCount();
    while (count != expected && std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        count = ThreadCount();
    }
    return count;
}

// A format 2 image of 8 x 8 x 4 16-bit voxels (value x + 8y + 64z) in chunks of 4 x 4 x 2, uncompressed.
void WriteImage(const ZarrTinyStore::Store& store)
{
    store.Write(".zattrs", R"({"multiscales":[{"version":"0.4","axes":[{"name":"z"},{"name":"y"},{"name":"x"}],)"
                           R"("datasets":[{"path":"0"}]}]})");
    store.Write("0/.zarray", R"({"zarr_format":2,"shape":[4,8,8],"chunks":[2,4,4],"dtype":"<u2","compressor":null,)"
                             R"("fill_value":0,"filters":null,"order":"C"})");
    for (int cz = 0; cz < 2; ++cz)
        for (int cy = 0; cy < 2; ++cy)
            for (int cx = 0; cx < 2; ++cx)
            {
                std::vector<uint16_t> samples;
                for (int z = 0; z < 2; ++z)
                    for (int y = 0; y < 4; ++y)
                        for (int x = 0; x < 4; ++x)
                            samples.push_back(uint16_t((cx * 4 + x) + 8 * (cy * 4 + y) + 64 * (cz * 2 + z)));
                store.Write("0/" + std::to_string(cz) + "." + std::to_string(cy) + "." + std::to_string(cx),
                            ZarrTinyStore::Bytes16(samples));
            }
}

void ExpectWholeImage(ZarrReader& reader)
{
    const Raster block = reader.ReadBlock(glm::ivec3(0), glm::ivec3(8, 8, 4), 0);
    ASSERT_TRUE(block.Valid());
    for (int z = 0; z < 4; ++z)
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                ASSERT_EQ(reinterpret_cast<const uint16_t*>(block.GetScanLinePtr(y, z))[x], x + 8 * y + 64 * z)
                    << x << " " << y << " " << z;
}
} // namespace

TEST(ZarrSharedPoolTest, ReadersShareOnePoolAndLeaveItRunning)
{
    ZarrTinyStore::Store store;
    WriteImage(store);
    auto pool = std::make_shared<TaskManager>();
    const std::vector<unsigned> workers = pool->GetThreadIds();
    ASSERT_FALSE(workers.empty());

    // A reader of its own pool starts threads while it is open.
    const size_t before = ThreadCount();
    {
        ZarrReader own;
        ASSERT_TRUE(own.OpenFile(store.Path()));
        EXPECT_GT(ThreadCount(), before);
        ExpectWholeImage(own);
    }
    EXPECT_EQ(ThreadCountOnceSettledAt(before), before);

    // Readers of the shared pool start none, read the same voxels, and one after another keep the same workers.
    for (int round = 0; round < 3; ++round)
    {
        ZarrReader shared(pool);
        ASSERT_TRUE(shared.OpenFile(store.Path())) << round;
        EXPECT_EQ(ThreadCount(), before) << round;
        ExpectWholeImage(shared);
    }
    EXPECT_EQ(pool->GetThreadIds(), workers);

    // The pool still runs work once its readers are gone.
    std::atomic<bool> ran{false};
    pool->AddTask(new TaskManager::Task([&ran](std::function<void()>&) { ran = true; }));
    pool->WaitAll();
    EXPECT_TRUE(ran.load());
}
