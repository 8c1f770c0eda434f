#pragma once

// Enciphered block records of the volume file.
//
// The two cipher words (s0, s1) are derived from a key text that the caller supplies at run time: Argon2id
// (libsodium crypto_pwhash, opslimit 2, memlimit 64 MiB) of the key text with the 16-byte salt of the file
// header gives 16 bytes, read as two little-endian uint64. The header keeps only the salt and a check value
// (XXH3-64 of those 16 bytes), so a wrong key text is recognised; neither the key text nor the words are ever
// written anywhere or logged.
//
// A record body is enciphered after compression, and before its checksum is taken, with
//     StreamCipher::CryptWithSeed(body, size, s0 ^ XXH3-64(o; seed A), s1 ^ XXH3-64(o; seed B))
// where o is the record's file offset (8 little-endian bytes). Offsets are unique in the append-only file,
// so no two records share a keystream, also when a block is rewritten and its old record stays in the file.
//
// The stream cipher is not a cryptographic cipher: treat it as obfuscation, not as confidentiality.

#include <cstdint>
#include <string>

#include "TsApi.h"

namespace ProjectIO
{

inline constexpr size_t k_cipherSaltSize = 16;

// The two words, held only in memory; the destructor wipes them.
class TS_API CipherWords
{
public:
    CipherWords() = default;
    CipherWords(const CipherWords& other);
    CipherWords& operator=(const CipherWords& other);
    ~CipherWords();

    bool IsSet() const { return m_set; }
    // The check value the header stores for these words.
    uint64_t Check() const;
    // Enciphers or deciphers (the same operation) the body of the record that starts at `offset`.
    void CryptRecordBody(uint8_t* body, uint64_t size, uint64_t offset) const;
    void Wipe();

    // Derives the words from `keyText` and `salt`; false (logged, without the key) when memory is short.
    static bool Derive(const std::string& keyText, const uint8_t (&salt)[k_cipherSaltSize], CipherWords& words);
    // A fresh random salt.
    static void MakeSalt(uint8_t (&salt)[k_cipherSaltSize]);

private:
    uint64_t m_words[2] = {0, 0};
    bool m_set = false;
};

} // namespace ProjectIO
