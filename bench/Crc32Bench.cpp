// The patcher digest: the CRC-32 text of a 64 MiB file through the update check (read in 1 MiB pieces, the
// handle's own reads), beside a bare loop of read(2) and zlib's crc32 over the same file in the same pieces (the
// reference row). The file is in the page cache after the first run, so both measure the digest, not the disk.
// The aim is to stay within 10 % of the reference.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <zlib.h>

#include "BenchSupport.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Online/VersionChecker/VersionChecker.h"

namespace
{
constexpr size_t k_fileSize = size_t{64} << 20;
constexpr size_t k_piece = size_t{1} << 20;

char s_crcBenchPath[] = "/tmp/Crc32Bench.XXXXXX";

const std::string& FilePath()
{
    static const std::string path = [] {
        const int fd = ::mkstemp(s_crcBenchPath);
        std::vector<unsigned char> piece(k_piece);
        for (size_t offset = 0; fd >= 0 && offset < k_fileSize; offset += k_piece)
        {
            for (size_t i = 0; i < piece.size(); ++i)
                piece[i] = static_cast<unsigned char>((offset + i) * 2654435761u >> 11);
            if (::write(fd, piece.data(), piece.size()) != ssize_t(piece.size()))
                std::abort();
        }
        if (fd >= 0)
            ::close(fd);
        std::atexit([] { std::remove(s_crcBenchPath); });
        return std::string(s_crcBenchPath);
    }();
    return path;
}

void BM_UpdateCheckCrc32Text(benchmark::State& state)
{
    const std::string& path = FilePath();
    for (auto _ : state)
    {
        const std::string digest = VersionChecker::Crc32Text(
            QV::FileSystem::OpenFile(path, QV::IFile::FILE_READ, QV::Location::WorkingDir));
        benchmark::DoNotOptimize(digest.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * k_fileSize));
}

void BM_Reference_ReadAndZlibCrc32(benchmark::State& state)
{
    const std::string& path = FilePath();
    std::vector<unsigned char> piece(k_piece);
    for (auto _ : state)
    {
        const int fd = ::open(path.c_str(), O_RDONLY);
        uLong crc = crc32(0L, Z_NULL, 0);
        ssize_t got = 0;
        while ((got = ::read(fd, piece.data(), piece.size())) > 0)
            crc = crc32(crc, piece.data(), uInt(got));
        ::close(fd);
        char text[16];
        std::snprintf(text, sizeof(text), "%08lX", crc & 0xffffffffUL);
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * k_fileSize));
}
}

BENCHMARK(BM_UpdateCheckCrc32Text)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reference_ReadAndZlibCrc32)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return BenchSupport::RunWithRatios(argc, argv,
                                       {{"BM_UpdateCheckCrc32Text", "BM_Reference_ReadAndZlibCrc32"}});
}
