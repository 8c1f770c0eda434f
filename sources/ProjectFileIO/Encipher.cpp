/*
 * Turns a key text and a salt into two 64-bit words and enciphers record bodies in place with
 * them. Derive fills the words; Check hashes them, and CryptRecordBody mixes them with a record's
 * offset to seed the stream cipher. Neither of these two looks at m_set, so a successful Derive
 * has to come first.
 */
#include "ProjectFileIO/Encipher.h"

#include <cstring>

#include <sodium.h>
#include <xxhash.h>

#include "Framework/QVAssert.h"
#include "Framework/StreamCipher.h"

namespace ProjectIO
{
namespace
{
// Part of the format of every enciphered volume file: never change them.
constexpr uint64_t k_offsetSeedA = 0x5453'4A46'0000'0001ull;
constexpr uint64_t k_offsetSeedB = 0x5453'4A46'0000'0002ull;
constexpr unsigned long long k_opsLimit = 2;
constexpr size_t k_memoryLimit = size_t(64) << 20;

bool InitSodium()
{
    // Runs once, on the first call; sodium_init returns 1 when the library is already initialised,
    // which counts as success too.
    static const bool s_ready = sodium_init() >= 0;
    return s_ready;
}
} // namespace

CipherWords::CipherWords(const CipherWords& other)
{
    *this = other;
}

CipherWords& CipherWords::operator=(const CipherWords& other)
{
    if (this != &other)
    {
        std::memcpy(m_words, other.m_words, sizeof m_words);
        m_set = other.m_set;
    }
    return *this;
}

CipherWords::~CipherWords()
{
    Wipe();
}

void CipherWords::Wipe()
{
    // Unlike a plain memset, this is not optimised away when the object is about to die.
    sodium_memzero(m_words, sizeof m_words);
    m_set = false;
}

uint64_t CipherWords::Check() const
{
    return XXH3_64bits(m_words, sizeof m_words);
}

void CipherWords::CryptRecordBody(uint8_t* body, uint64_t size, uint64_t offset) const
{
    uint8_t position[8];
    // Lowest byte first whatever the host's byte order: offset 0x0102 gives 02 01 and then six
    // zeros.
    for (int i = 0; i < 8; ++i)
        position[i] = uint8_t(offset >> (8 * i));
    const uint64_t first = m_words[0] ^ XXH3_64bits_withSeed(position, sizeof position, k_offsetSeedA);
    const uint64_t second = m_words[1] ^ XXH3_64bits_withSeed(position, sizeof position, k_offsetSeedB);
    StreamCipher::CryptWithSeed(body, size_t(size), first, second);
}

bool CipherWords::Derive(const std::string& keyText, const uint8_t (&salt)[k_cipherSaltSize], CipherWords& words)
{
    // Wiped up front, so a failed derivation leaves the words unset rather than holding earlier
    // ones.
    words.Wipe();
    static_assert(k_cipherSaltSize == crypto_pwhash_SALTBYTES);
    unsigned char derived[16];
    if (!InitSodium() || crypto_pwhash(derived, sizeof derived, keyText.data(), keyText.size(), salt, k_opsLimit,
                                       k_memoryLimit, crypto_pwhash_ALG_ARGON2ID13) != 0)
    {
        Print(2, "The cipher words could not be derived from the key text (out of memory).");
        return false;
    }
    for (int w = 0; w < 2; ++w)
    {
        uint64_t word = 0;
        // Goes from the highest byte down, so derived[8 * w] ends up lowest; word 1 takes bytes 8
        // to 15.
        for (int i = 7; i >= 0; --i)
            word = (word << 8) | derived[8 * w + i];
        words.m_words[w] = word;
    }
    sodium_memzero(derived, sizeof derived);
    words.m_set = true;
    return true;
}

void CipherWords::MakeSalt(uint8_t (&salt)[k_cipherSaltSize])
{
    if (!InitSodium())
        TSASSERT(false, "libsodium could not be initialised");
    randombytes_buf(salt, sizeof salt);
}

} // namespace ProjectIO
