#pragma once

// File creation times as the engine's sorted file lists read them (birth time, else modification time), and a
// wait for the file system's clock to move past one: the times advance with the kernel's clock tick, so two
// files written one after the other may share one. A test that needs them apart waits until a file made now is
// born later, instead of sleeping for a guessed tick.

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace TestSupport
{
inline std::optional<std::pair<int64_t, uint32_t>> CreationTimeOf(const std::string& path)
{
    struct statx info{};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &info) != 0)
        return std::nullopt;
    if (info.stx_mask & STATX_BTIME)
        return std::make_pair(int64_t(info.stx_btime.tv_sec), info.stx_btime.tv_nsec);
    if (info.stx_mask & STATX_MTIME)
        return std::make_pair(int64_t(info.stx_mtime.tv_sec), info.stx_mtime.tv_nsec);
    return std::nullopt;
}

// Until a file made now in the folder of `file` is born after it; false after a minute (a guard against a hang:
// the tick is a few milliseconds) or when `file` has no time.
inline bool UntilBornAfter(const std::string& file)
{
    const std::optional<std::pair<int64_t, uint32_t>> born = CreationTimeOf(file);
    if (!born)
        return false;
    const std::string probe = (std::filesystem::path(file).parent_path() / ".born-after-probe").string();
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    bool later = false;
    while (!later && std::chrono::steady_clock::now() < giveUp)
    {
        std::ofstream(probe, std::ios::trunc).put('p');
        const std::optional<std::pair<int64_t, uint32_t>> now = CreationTimeOf(probe);
        std::error_code ignored;
        std::filesystem::remove(probe, ignored);
        later = now && *now > *born;
        if (!later)
            std::this_thread::yield();
    }
    return later;
}
}
