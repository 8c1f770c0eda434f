// High-compression blocks made in pieces on several threads: each must be, byte for byte, the block one call of
// the compressor makes of the whole input, whatever the input, the number of threads and the piece size.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <lz4.h>
#include <lz4hc.h>

#include "ProjectFileIO/Records/BlockPiecesHC.h"

namespace
{

std::vector<char> OneCall(const std::vector<char>& input, int level)
{
    std::vector<char> block(size_t(LZ4_compressBound(int(input.size()))));
    const int written = LZ4_compress_HC(input.data(), block.data(), int(input.size()), int(block.size()), level);
    block.resize(size_t(std::max(written, 0)));
    return block;
}

template<class T> std::vector<char> Bytes(const std::vector<T>& values)
{
    std::vector<char> bytes(values.size() * sizeof(T));
    if (!bytes.empty())
        std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

// The vertex words of a wavy sheet (positions with four decimals, packed normal bytes) and its triangles.
std::vector<char> SheetWords(int columns, int rows)
{
    std::vector<float> words;
    for (int y = 0; y <= rows; ++y)
        for (int x = 0; x <= columns; ++x)
        {
            const float z = std::round(500.0f * float((x * 7 + y * 3) % 11)) / 10000.0f;
            const int8_t normal[4] = {int8_t((x * 3) % 50), int8_t((y * 5) % 40), 100, 0};
            float packed;
            std::memcpy(&packed, normal, 4);
            words.insert(words.end(), {float(x) * 0.01f, float(y) * 0.01f, z, packed});
        }
    return Bytes(words);
}

std::vector<char> SheetIndices(int columns, int rows)
{
    std::vector<uint32_t> indices;
    const uint32_t stride = uint32_t(columns) + 1;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x)
        {
            const uint32_t a = uint32_t(y) * stride + uint32_t(x), b = a + 1, c = a + stride, d = c + 1;
            indices.insert(indices.end(), {a, b, d, a, d, c});
        }
    return Bytes(indices);
}

std::vector<char> RandomBytes(size_t size, uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<char> bytes(size);
    for (char& c : bytes)
        c = char(random());
    return bytes;
}

// Random text of a few words, repeated often enough to give long and short matches.
std::vector<char> WordText(size_t size)
{
    static const char* const words[] = {"v ", "f ", "0.2500 ", "12 ", "-1.0 ", "vt ", "usemtl skin\n", "\n"};
    std::mt19937 random(7);
    std::vector<char> text;
    while (text.size() < size)
    {
        const char* word = words[random() % 8];
        text.insert(text.end(), word, word + std::strlen(word));
    }
    text.resize(size);
    return text;
}

} // namespace

TEST(BlockPiecesHCTest, PiecesMakeTheBlockOfOneCall)
{
    const size_t mb = size_t(1) << 20;
    struct Case
    {
        const char* name;
        std::function<std::vector<char>()> make;
    };
    const std::vector<Case> cases = {
        {"empty", [] { return std::vector<char>(); }},
        {"smaller than a piece", [] { return SheetWords(100, 100); }},
        {"vertex words, many pieces", [] { return SheetWords(300, 300); }},
        {"triangle indices", [] { return SheetIndices(300, 200); }},
        {"incompressible", [mb] { return RandomBytes(3 * mb / 2 + 12345, 1); }},
        {"text", [mb] { return WordText(3 * mb / 2 + 7); }},
        // All zeros: one match runs through every piece's start; the pieces cannot be joined.
        {"zeros", [mb] { return std::vector<char>(3 * mb / 2, 0); }},
        // Runs of a one-, two- and four-byte pattern between random stretches, over the pieces' starts and
        // their dictionaries' first bytes or only up to them: the compressor follows such runs back.
        {"pattern runs across piece starts",
         [mb] {
             std::vector<char> bytes = RandomBytes(2 * mb, 2);
             const char patterns[3][4] = {{'a', 'a', 'a', 'a'}, {'a', 'b', 'a', 'b'}, {'w', 'x', 'y', 'z'}};
             for (size_t k = 1; k < 4; ++k)
             {
                 const size_t start = k * mb / 2 - 80000 + 12000 * k, length = 40000 * k;
                 for (size_t i = 0; i < length; ++i)
                     bytes[start + i] = patterns[k % 3][i % 4];
             }
             return bytes;
         }},
        // Random data with a short repeat just before each place a piece of 1/2 MB starts.
        {"repeats at the starts",
         [mb] {
             std::vector<char> bytes = RandomBytes(2 * mb, 3);
             for (size_t k = 1; k < 4; ++k)
                 std::memcpy(bytes.data() + k * mb / 2 - 100, bytes.data() + 1000 * k, 300);
             return bytes;
         }},
    };
    for (const Case& c : cases)
    {
        const std::vector<char> input = c.make();
        const std::vector<char> third(input.begin(), input.begin() + std::ptrdiff_t(input.size() / 3));
        for (const int level : {9, 3})
        {
            const std::vector<char> expected = OneCall(input, level), expectedThird = OneCall(third, level);
            // Threads and the least piece size (0: the smallest allowed): pieces of 1 MB or 1/2 MB for the
            // inputs of 2 MB, some of 1/3 MB for the others.
            const std::pair<unsigned, size_t> runs[] = {{2u, 0}, {4u, 0}, {8u, mb / 2}};
            for (const auto& [threads, pieceBytes] : runs)
                {
                    SCOPED_TRACE(std::string(c.name) + ", level " + std::to_string(level) + ", " +
                                 std::to_string(threads) + " threads, pieces of " + std::to_string(pieceBytes));
                    const std::vector<std::vector<char>> blocks = ProjectIO::CompressBlocksHC(
                        {{input.data(), input.size()}, {third.data(), third.size()}}, level, threads, pieceBytes);
                    ASSERT_EQ(blocks.size(), 2u);
                    EXPECT_TRUE(blocks[0] == expected);
                    EXPECT_TRUE(blocks[1] == expectedThird);
                }
        }
    }
}

// Inputs given one at a time, the workers compressing the first while the caller makes the next, give the
// blocks of one call each, in the order given; a compression left unfinished ends without them.
TEST(BlockPiecesHCTest, InputsAddedOneAtATimeMakeTheirBlocks)
{
    for (const unsigned threads : {1u, 2u, 4u})
    {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const std::vector<char> indices = SheetIndices(300, 200);
        ProjectIO::BlockCompressionHC compression(9, threads, 0);
        compression.Add({indices.data(), indices.size()});
        const std::vector<char> words = SheetWords(300, 300);
        const std::vector<char> text = WordText(100000);
        compression.Add({words.data(), words.size()});
        compression.Add({text.data(), text.size()});
        const std::vector<std::vector<char>> blocks = compression.Finish();
        ASSERT_EQ(blocks.size(), 3u);
        EXPECT_TRUE(blocks[0] == OneCall(indices, 9));
        EXPECT_TRUE(blocks[1] == OneCall(words, 9));
        EXPECT_TRUE(blocks[2] == OneCall(text, 9));
    }
    const std::vector<char> words = SheetWords(300, 300);
    {
        ProjectIO::BlockCompressionHC unfinished(9, 2, 0);
        unfinished.Add({words.data(), words.size()});
    }
}
