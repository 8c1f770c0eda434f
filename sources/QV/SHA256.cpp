#include "QV/SHA256.h"

#include <algorithm>
#include <memory>

#include "QV/QVFileHandle.h"

// The low-level SHA256_CTX interface is deprecated in OpenSSL 3, but it is the only one that exposes the bit
// count, which the length rule of our digests needs to change before the padding is written.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

// <openssl/sha.h> declares a function named SHA256, which hides our class of the same name in this file:
// the class is named with an elaborated specifier ("class SHA256") where a type is meant.

namespace
{
// Pieces fed to the hash at a time; also the size of the work buffer through which files are read.
constexpr size_t k_pieceSize = 65535;

static_assert(sizeof(SHA256_CTX) <= 112 && alignof(SHA256_CTX) <= 8, "SHA256 storage too small for SHA256_CTX");

SHA256_CTX& Context(unsigned char* storage)
{
    return *reinterpret_cast<SHA256_CTX*>(storage);
}

std::string ToHex(const unsigned char* digest)
{
    static constexpr char k_digits[] = "0123456789abcdef";
    std::string text(2 * SHA256::DIGEST_SIZE, '\0');
    for (unsigned i = 0; i < SHA256::DIGEST_SIZE; ++i)
    {
        text[2 * i] = k_digits[digest[i] >> 4];
        text[2 * i + 1] = k_digits[digest[i] & 0x0F];
    }
    return text;
}

std::string DigestOfBuffer(const unsigned char* bytes, size_t length)
{
    class SHA256 hash;
    hash.init();
    for (size_t offset = 0; offset < length; offset += k_pieceSize)
        hash.update(bytes + offset, static_cast<uint32_t>(std::min(k_pieceSize, length - offset)));
    unsigned char digest[SHA256::DIGEST_SIZE];
    hash.final(digest);
    return ToHex(digest);
}
}

void SHA256::init()
{
    SHA256_Init(&Context(m_context));
}

void SHA256::update(const unsigned char* message, uint32_t length)
{
    SHA256_Update(&Context(m_context), message, length);
}

void SHA256::final(unsigned char* digest)
{
    SHA256_CTX& context = Context(m_context);
    // The length field keeps only the bit count modulo 2^32; libcrypto holds its upper 32 bits in Nh.
    context.Nh = 0;
    SHA256_Final(digest, &context);
}

std::string sha256(std::string text)
{
    return DigestOfBuffer(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

std::string sha256(QV::FileHandle file, size_t n)
{
    class SHA256 hash;
    hash.init();
    if (file.Valid())
    {
        const size_t position = file.Tell();
        file.Seek(0);
        const auto buffer = std::make_unique<char[]>(k_pieceSize);
        for (size_t remaining = n; remaining > 0;)
        {
            const size_t piece = std::min(k_pieceSize, remaining);
            size_t delivered = 0;
            file.Read(buffer.get(), piece, &delivered);
            delivered = std::min(delivered, piece);
            hash.update(reinterpret_cast<const unsigned char*>(buffer.get()), static_cast<uint32_t>(delivered));
            if (delivered < piece)
                break;
            remaining -= piece;
        }
        file.Seek(position);
    }
    unsigned char digest[SHA256::DIGEST_SIZE];
    hash.final(digest);
    return ToHex(digest);
}

std::string sha256(const unsigned char* bytes, size_t length)
{
    return DigestOfBuffer(bytes, length);
}
