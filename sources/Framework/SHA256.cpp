#include "Framework/SHA256.h"

#include <algorithm>
#include <memory>

#include "Framework/QVFileHandle.h"

#include <sodium/crypto_hash_sha256.h>

namespace
{
// Pieces fed to the hash at a time; also the size of the work buffer through which files are read.
constexpr size_t k_pieceSize = 65535;

static_assert(sizeof(crypto_hash_sha256_state) <= 112 && alignof(crypto_hash_sha256_state) <= 8,
              "SHA256 storage too small for crypto_hash_sha256_state");

crypto_hash_sha256_state& Context(unsigned char* storage)
{
    return *reinterpret_cast<crypto_hash_sha256_state*>(storage);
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
    crypto_hash_sha256_init(&Context(m_context));
}

void SHA256::update(const unsigned char* message, uint32_t length)
{
    crypto_hash_sha256_update(&Context(m_context), message, length);
}

void SHA256::final(unsigned char* digest)
{
    crypto_hash_sha256_state& context = Context(m_context);
    // The length field keeps only the bit count modulo 2^32 (the state counts bits in 64; the padding's
    // position depends only on the low bits, which stay).
    context.count &= 0xFFFFFFFFu;
    crypto_hash_sha256_final(&context, digest);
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
