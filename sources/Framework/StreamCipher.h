#pragma once

// Keyed XOR stream cipher: the buffer is XORed in place with the keystream of an xorshift128+ generator
// (shift triple 23, 17, 26). The same call enciphers and deciphers.
//
// The state is two 64-bit words owned by the caller; every word drawn advances it. The keystream is applied
// as little-endian bytes, eight per word, and a tail shorter than eight bytes uses the low-order bytes of one
// more word. So a buffer enciphered in several calls on one state equals the buffer enciphered at once only
// when every call but the last covers a multiple of 8 bytes: streaming callers keep their pieces so.

#include <cstddef>
#include <cstdint>

#include "TsApi.h"

namespace StreamCipher
{
// One step of the generator on state {s0, s1}; arithmetic modulo 2^64.
inline uint64_t NextWord(uint64_t state[2])
{
    uint64_t a = state[0];
    const uint64_t b = state[1];
    state[0] = b;
    a ^= a << 23;
    state[1] = a ^ b ^ (a >> 17) ^ (b >> 26);
    return state[1] + b;
}

// XORs `length` bytes at `buffer` (any alignment) with the keystream, continuing `state`.
TS_API void Crypt(void* buffer, size_t length, uint64_t state[2]);

// Fills `state` from the bytes of the zero-terminated `key` (the empty key is valid) with XXH64 under two
// fixed seeds, and returns `state`. The seeds are part of the format of every enciphered file: never change them.
TS_API uint64_t* SeedFromKey(uint64_t state[2], const char* key);

// Fresh keystream from a key string.
TS_API void CryptWithKey(void* buffer, size_t length, const char* key);

// Fresh keystream from the state {first, second}. Two zero words give an all-zero keystream.
TS_API void CryptWithSeed(void* buffer, size_t length, uint64_t first, uint64_t second);
}
