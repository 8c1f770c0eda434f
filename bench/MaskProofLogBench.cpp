// One proofreading event logged into a session that already holds 20,000 lines (about 620 KB): the logger's
// saved event, beside the two references it lies between: rewriting the whole log safely (temporary file,
// written, flushed, renamed over it, the folder flushed: what every event cost before) and the bare floor of
// one line written in place and flushed. The aim is to stay near the floor, far below the whole rewrite.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <boost/filesystem.hpp>

#include "BenchSupport.h"
#include "VolumeRender/MaskProofing/MaskProofLogger.h"

namespace
{
constexpr int k_linesBefore = 20000;
const std::string k_line = "2024-03-05T14:07:09Z,MERGE,12345,678\n";

boost::filesystem::path BenchFolder()
{
    static const boost::filesystem::path folder = [] {
        char name[] = "/var/tmp/MaskProofLogBench.XXXXXX";
        const char* made = ::mkdtemp(name);
        if (!made)
            std::abort();
        ::setenv("XDG_DOCUMENTS_DIR", made, 1);
        return boost::filesystem::path(made);
    }();
    return folder;
}

void BM_LoggerEvent(benchmark::State& state)
{
    BenchFolder();
    MaskProofLogger logger([] { return int64_t(1709647629); });
    if (!logger.BeginSession("Bench", 1))
        std::abort();
    for (int i = 0; i < k_linesBefore; ++i)
        logger.LogMerge(uint16_t(i), 1);
    for (auto _ : state)
        if (!logger.LogMerge(12345, 678))
            std::abort();
    logger.EndSession(1);
    boost::filesystem::remove(logger.GetFilePath());
}
BENCHMARK(BM_LoggerEvent)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ReferenceWholeRewrite(benchmark::State& state)
{
    const boost::filesystem::path path = BenchFolder() / "whole.csv";
    const std::string temporary = path.string() + ".tmp";
    std::string text;
    for (int i = 0; i < k_linesBefore; ++i)
        text += k_line;
    for (auto _ : state)
    {
        text += k_line;
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || ::write(fd, text.data(), text.size()) != ssize_t(text.size()) || ::fsync(fd) != 0)
            std::abort();
        ::close(fd);
        if (::rename(temporary.c_str(), path.c_str()) != 0)
            std::abort();
        const int folder = ::open(BenchFolder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::fsync(folder);
        ::close(folder);
    }
    boost::filesystem::remove(path);
}
BENCHMARK(BM_ReferenceWholeRewrite)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ReferenceLineInPlace(benchmark::State& state)
{
    const boost::filesystem::path path = BenchFolder() / "floor.csv";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::string text;
    for (int i = 0; i < k_linesBefore; ++i)
        text += k_line;
    if (fd < 0 || ::write(fd, text.data(), text.size()) != ssize_t(text.size()))
        std::abort();
    off_t offset = off_t(text.size());
    for (auto _ : state)
    {
        if (::pwrite(fd, k_line.data(), k_line.size(), offset) != ssize_t(k_line.size()) || ::fdatasync(fd) != 0)
            std::abort();
        offset += off_t(k_line.size());
    }
    ::close(fd);
    boost::filesystem::remove(path);
}
BENCHMARK(BM_ReferenceLineInPlace)->Unit(benchmark::kMicrosecond)->UseRealTime();
} // namespace

int main(int argc, char** argv)
{
    return BenchSupport::RunWithRatios(argc, argv,
                                       {{"BM_LoggerEvent", "BM_ReferenceLineInPlace"},
                                        {"BM_LoggerEvent", "BM_ReferenceWholeRewrite"}});
}
