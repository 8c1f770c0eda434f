#include "Framework/StreamCipher.h"

#include <bit>
#include <cstring>

#include <xxhash.h>

namespace StreamCipher
{
namespace
{
// Fixed, not secret: they only make the two state words differ. Data enciphered with a key depends on them.
constexpr uint64_t k_firstSeed = 0x9E3779B97F4A7C15ull;
constexpr uint64_t k_secondSeed = 0xC2B2AE3D27D4EB4Full;

uint64_t LoadLittleEndian(const unsigned char* bytes)
{
    uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    if constexpr (std::endian::native == std::endian::big)
        word = __builtin_bswap64(word);
    return word;
}

void StoreLittleEndian(unsigned char* bytes, uint64_t word)
{
    if constexpr (std::endian::native == std::endian::big)
        word = __builtin_bswap64(word);
    std::memcpy(bytes, &word, sizeof word);
}
}

void Crypt(void* buffer, size_t length, uint64_t state[2])
{
    auto* bytes = static_cast<unsigned char*>(buffer);
    const size_t whole = length / 8 * 8;
    for (size_t offset = 0; offset < whole; offset += 8)
        StoreLittleEndian(bytes + offset, LoadLittleEndian(bytes + offset) ^ NextWord(state));

    const size_t tail = length - whole;
    if (tail == 0)
        return;
    const uint64_t word = NextWord(state);
    for (size_t i = 0; i < tail; ++i)
        bytes[whole + i] ^= static_cast<unsigned char>(word >> (8 * i));
}

uint64_t* SeedFromKey(uint64_t state[2], const char* key)
{
    const size_t length = std::strlen(key);
    state[0] = XXH64(key, length, k_firstSeed);
    state[1] = XXH64(key, length, k_secondSeed);
    return state;
}

void CryptWithKey(void* buffer, size_t length, const char* key)
{
    uint64_t state[2];
    Crypt(buffer, length, SeedFromKey(state, key));
}

void CryptWithSeed(void* buffer, size_t length, uint64_t first, uint64_t second)
{
    uint64_t state[2] = {first, second};
    Crypt(buffer, length, state);
}
}
