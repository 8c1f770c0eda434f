#pragma once

// SHA-256 digests of strings, buffers and files, as 64 lower-case hexadecimal digits.
//
// The digest is FIPS 180-4 SHA-256 except for the length field of the padding: it holds the message length
// in bits modulo 2^32 (the upper four bytes stay 0). Messages shorter than 2^29 bytes (512 MiB) therefore get
// the standard digest and longer ones a different one. Project files carry digests made by this rule, so it
// holds for every size.

#include <cstddef>
#include <cstdint>
#include <string>

#include "TsApi.h"

namespace QV
{
class FileHandle;
}

// Incremental form: init, any number of updates, final; init again to reuse the object.
class TS_API SHA256
{
public:
    static constexpr unsigned DIGEST_SIZE = 32;

    void init();
    void update(const unsigned char* message, uint32_t length);
    // Writes DIGEST_SIZE bytes to `digest`.
    void final(unsigned char* digest);

private:
    // The hash state of libsodium's SHA-256 (its eight state words, bit count and block buffer), kept opaque
    // so that its header stays out of every includer.
    alignas(8) unsigned char m_context[112] = {};
};

TS_API std::string sha256(std::string text);
// The digest of the file's first `n` bytes, read from position 0; the file's position is restored. `n` must not
// exceed the file's size: a read that comes short ends the message there.
TS_API std::string sha256(QV::FileHandle file, size_t n);
TS_API std::string sha256(const unsigned char* bytes, size_t length);
