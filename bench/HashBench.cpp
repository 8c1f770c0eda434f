// SHA-256 of a large buffer through the engine's digest functions, beside a bare libcrypto loop (the
// reference row). The engine feeds the hash in pieces of 65,535 bytes; the aim is to stay within 10 % of
// the reference.

#include <benchmark/benchmark.h>

#include <vector>

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include "BenchSupport.h"
#include "Framework/SHA256.h"

namespace
{
// Three benchmarks hash one shared 268,435,456-byte buffer: a single sha256 call, the engine's
// init, update and final sequence, and the same sequence in libcrypto. The last two take equal
// pieces, so they differ only in the implementation. main sets both engine rows against the
// libcrypto row.
constexpr size_t k_bufferSize = size_t{256} << 20;
// Must divide k_bufferSize exactly (here 16 pieces): the loops pass a full piece each time, and a
// remainder would make the last one read past the end.
constexpr size_t k_referencePiece = size_t{16} << 20;

const std::vector<unsigned char>& Buffer()
{
    // Filled once, on the first call, which each benchmark makes before its timed loop.
    static const std::vector<unsigned char> buffer = [] {
        std::vector<unsigned char> bytes(k_bufferSize);
        // The i >> 12 term shifts the pattern every 4,096 bytes: byte 0 is 0, byte 4096 is 1.
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<unsigned char>(i * 131 + (i >> 12));
        return bytes;
    }();
    return buffer;
}

void BM_Sha256OfBuffer(benchmark::State& state)
{
    const std::vector<unsigned char>& buffer = Buffer();
    for (auto _ : state)
        benchmark::DoNotOptimize(sha256(buffer.data(), buffer.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffer.size()));
}

void BM_Sha256IncrementalUpdate(benchmark::State& state)
{
    const std::vector<unsigned char>& buffer = Buffer();
    unsigned char digest[SHA256::DIGEST_SIZE];
    for (auto _ : state)
    {
        // The class keyword is needed because openssl/sha.h declares a function named SHA256,
        // which hides the class name.
        class SHA256 hash;
        hash.init();
        for (size_t offset = 0; offset < buffer.size(); offset += k_referencePiece)
            hash.update(buffer.data() + offset, static_cast<uint32_t>(k_referencePiece));
        hash.final(digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffer.size()));
}

void BM_Reference_OpenSSLSha256Update(benchmark::State& state)
{
    const std::vector<unsigned char>& buffer = Buffer();
    unsigned char digest[SHA256_DIGEST_LENGTH];
    for (auto _ : state)
    {
        SHA256_CTX context;
        SHA256_Init(&context);
        for (size_t offset = 0; offset < buffer.size(); offset += k_referencePiece)
            SHA256_Update(&context, buffer.data() + offset, k_referencePiece);
        SHA256_Final(digest, &context);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffer.size()));
}
}

BENCHMARK(BM_Reference_OpenSSLSha256Update)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha256OfBuffer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha256IncrementalUpdate)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    // These must equal the registered names, which here are the bare function names.
    return BenchSupport::RunWithRatios(argc, argv,
                                       {{"BM_Sha256OfBuffer", "BM_Reference_OpenSSLSha256Update"},
                                        {"BM_Sha256IncrementalUpdate", "BM_Reference_OpenSSLSha256Update"}});
}
