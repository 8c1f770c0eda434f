#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "Framework/StreamCipher.h"

namespace
{
// Keystream words worked out independently of this code (by hand for {1, 2}: the first word is 0x800045).
struct KnownStream
{
    uint64_t first;
    uint64_t second;
    std::array<uint64_t, 4> words;
};

const KnownStream k_knownStreams[] = {
    {1, 2, {0x800045ull, 0x2000104ull, 0x4000020010c3ull, 0xc00002103045ull}},
    {0x0123456789abcdefull,
     0xfedcba9876543210ull,
     {0x4b182deded661907ull, 0x4b182e0a46eba587ull, 0x1738ed21d98fb1acull, 0xd54368ca3c0b083eull}},
};

std::vector<unsigned char> Bytes(const std::string& hex)
{
    std::vector<unsigned char> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

std::vector<unsigned char> Pattern(size_t length)
{
    std::vector<unsigned char> bytes(length);
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<unsigned char>(i * 37 + 11);
    return bytes;
}
}

TEST(StreamCipherTest, KeystreamIsXorshift128PlusAppliedLittleEndian)
{
    for (const KnownStream& known : k_knownStreams)
    {
        SCOPED_TRACE(known.first);
        std::vector<unsigned char> buffer(32, 0);
        StreamCipher::CryptWithSeed(buffer.data(), buffer.size(), known.first, known.second);
        for (size_t w = 0; w < known.words.size(); ++w)
            for (size_t i = 0; i < 8; ++i)
                EXPECT_EQ(buffer[8 * w + i], static_cast<unsigned char>(known.words[w] >> (8 * i))) << w << ' ' << i;

        uint64_t state[2] = {known.first, known.second};
        for (uint64_t word : known.words)
            EXPECT_EQ(StreamCipher::NextWord(state), word);
    }
}

TEST(StreamCipherTest, EmptyAndShortBuffersDrawAsManyWordsAsGroupsOfEight)
{
    // Length 0: nothing changes, no word is drawn.
    uint64_t state[2] = {1, 2};
    unsigned char untouched = 0x5A;
    StreamCipher::Crypt(&untouched, 0, state);
    EXPECT_EQ(untouched, 0x5A);
    EXPECT_EQ(state[0], 1u);
    EXPECT_EQ(state[1], 2u);

    // Length 5: one word, its five low-order bytes; the state then continues with the second word.
    unsigned char buffer[6] = {0, 0, 0, 0, 0, 0xEE};
    StreamCipher::Crypt(buffer, 5, state);
    const unsigned char expected[6] = {0x45, 0x00, 0x80, 0x00, 0x00, 0xEE};
    EXPECT_EQ(0, std::memcmp(buffer, expected, sizeof buffer));
    EXPECT_EQ(StreamCipher::NextWord(state), k_knownStreams[0].words[1]);
}

TEST(StreamCipherTest, ApplyingTwiceRestoresTheBuffer)
{
    for (size_t length : {0u, 1u, 7u, 8u, 9u, 1000u, 4099u})
    {
        const std::vector<unsigned char> original = Pattern(length);
        std::vector<unsigned char> buffer = original;
        StreamCipher::CryptWithKey(buffer.data(), buffer.size(), "some password");
        if (length >= 8)
        {
            EXPECT_NE(buffer, original);
        }
        StreamCipher::CryptWithKey(buffer.data(), buffer.size(), "some password");
        EXPECT_EQ(buffer, original) << length;

        StreamCipher::CryptWithSeed(buffer.data(), buffer.size(), 42, 43);
        StreamCipher::CryptWithSeed(buffer.data(), buffer.size(), 42, 43);
        EXPECT_EQ(buffer, original) << length;
    }
}

TEST(StreamCipherTest, SplitCallsMatchOneCallOnlyWhenEveryPieceButTheLastIsAMultipleOfEight)
{
    struct Split
    {
        std::vector<size_t> pieces;
        bool matches;
    };
    const Split splits[] = {
        {{16, 8}, true},
        {{8, 8, 8}, true},
        {{0, 24}, true},
        {{16, 5}, true}, // only the last piece is short
        {{5, 19}, false},
        {{12, 12}, false},
    };
    uint64_t seed[2];
    StreamCipher::SeedFromKey(seed, "split");
    for (const Split& split : splits)
    {
        const size_t total = std::accumulate(split.pieces.begin(), split.pieces.end(), size_t{0});
        std::vector<unsigned char> whole = Pattern(total);
        std::vector<unsigned char> pieces = whole;

        uint64_t state[2] = {seed[0], seed[1]};
        StreamCipher::Crypt(whole.data(), whole.size(), state);
        state[0] = seed[0];
        state[1] = seed[1];
        size_t offset = 0;
        for (size_t piece : split.pieces)
        {
            StreamCipher::Crypt(pieces.data() + offset, piece, state);
            offset += piece;
        }
        EXPECT_EQ(whole == pieces, split.matches) << split.pieces[0] << '+' << split.pieces[1];
    }
}

TEST(StreamCipherTest, UnalignedBufferGetsTheSameKeystream)
{
    std::vector<unsigned char> storage(1 + 40, 0);
    std::vector<unsigned char> aligned(40, 0);
    StreamCipher::CryptWithSeed(storage.data() + 1, 40, 7, 9);
    StreamCipher::CryptWithSeed(aligned.data(), 40, 7, 9);
    EXPECT_EQ(storage[0], 0);
    EXPECT_TRUE(std::equal(aligned.begin(), aligned.end(), storage.begin() + 1));
}

TEST(StreamCipherTest, ZeroStateGivesAZeroKeystream)
{
    const std::vector<unsigned char> original = Pattern(100);
    std::vector<unsigned char> buffer = original;
    StreamCipher::CryptWithSeed(buffer.data(), buffer.size(), 0, 0);
    EXPECT_EQ(buffer, original);
}

// Everything enciphered with a key string depends on the two seeds of SeedFromKey; these values (state words
// from libxxhash's XXH64, keystream applied by an independent re-implementation) pin them.
TEST(StreamCipherTest, KeyStringsGiveFixedKeystreams)
{
    struct KnownKey
    {
        const char* key;
        uint64_t s0;
        uint64_t s1;
        const char* zerosEnciphered; // 12 zero bytes
        const char* helloEnciphered; // "Hello, world"
    };
    const KnownKey keys[] = {
        {"", 0xc4349fc93c010000ull, 0xadee83542c1d2733ull, "6b933550b78f323b44f57daa", "23f6593cd8a3124c2b8711ce"},
        {"data archive password", 0x3ec51029a8d8fe0cull, 0x2fa5454187897f36ull, "6d05b50556715935917882cd",
         "2560d969395d7942fe0aeea9"},
    };
    for (const KnownKey& known : keys)
    {
        SCOPED_TRACE(known.key);
        uint64_t state[2] = {0, 0};
        EXPECT_EQ(StreamCipher::SeedFromKey(state, known.key), state);
        EXPECT_EQ(state[0], known.s0);
        EXPECT_EQ(state[1], known.s1);

        std::vector<unsigned char> zeros(12, 0);
        StreamCipher::CryptWithKey(zeros.data(), zeros.size(), known.key);
        EXPECT_EQ(zeros, Bytes(known.zerosEnciphered));

        std::string hello = "Hello, world";
        StreamCipher::CryptWithKey(hello.data(), hello.size(), known.key);
        EXPECT_EQ(std::vector<unsigned char>(hello.begin(), hello.end()), Bytes(known.helloEnciphered));
    }

    // Only the bytes before the terminating zero are the key.
    const char withZero[] = "abc\0def";
    uint64_t a[2], b[2];
    StreamCipher::SeedFromKey(a, withZero);
    StreamCipher::SeedFromKey(b, "abc");
    EXPECT_EQ(a[0], b[0]);
    EXPECT_EQ(a[1], b[1]);
}

TEST(StreamCipherTest, CryptWithKeyEqualsCryptOnTheSeededState)
{
    const std::vector<unsigned char> original = Pattern(77);
    std::vector<unsigned char> viaKey = original;
    std::vector<unsigned char> viaState = original;
    StreamCipher::CryptWithKey(viaKey.data(), viaKey.size(), "k");
    uint64_t state[2];
    StreamCipher::Crypt(viaState.data(), viaState.size(), StreamCipher::SeedFromKey(state, "k"));
    EXPECT_EQ(viaKey, viaState);

    std::vector<unsigned char> otherKey = original;
    StreamCipher::CryptWithKey(otherKey.data(), otherKey.size(), "K");
    EXPECT_NE(otherKey, viaKey);
}
