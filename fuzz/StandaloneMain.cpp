// Replays inputs through one of the fuzz targets, in the normal build, where libFuzzer is not linked: every seed
// corpus runs as a regression test.
//   FuzzReplay <Name>Fuzz <folder or file>...
// Every file of the given folders (and below) and every given file goes through the target once. A run that finds
// no input fails, so a target cannot lose its corpus unnoticed.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "FuzzReplay.h"

static void Replay(const FuzzTarget& target, const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    target.run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

int main(int argc, char** argv)
{
    const FuzzTarget* target = nullptr;
    for (size_t i = 0; argc > 1 && i < k_fuzzTargetCount; ++i)
        if (std::strcmp(k_fuzzTargets[i].name, argv[1]) == 0)
            target = &k_fuzzTargets[i];
    if (target == nullptr)
    {
        std::fprintf(stderr, "usage: %s <target> <folder or file>...\ntargets:\n", argv[0]);
        for (size_t i = 0; i < k_fuzzTargetCount; ++i)
            std::fprintf(stderr, "  %s\n", k_fuzzTargets[i].name);
        return 2;
    }
    size_t count = 0;
    for (int i = 2; i < argc; ++i)
    {
        std::filesystem::path arg(argv[i]);
        if (std::filesystem::is_directory(arg))
        {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(arg))
                if (entry.is_regular_file()) { Replay(*target, entry.path()); ++count; }
        }
        else if (std::filesystem::exists(arg))
        {
            Replay(*target, arg);
            ++count;
        }
    }
    std::printf("replayed %zu inputs\n", count);
    if (count == 0)
    {
        std::fprintf(stderr, "no inputs for %s: its seed corpus is missing or empty\n", target->name);
        return 1;
    }
    return 0;
}
