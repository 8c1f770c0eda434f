/*
 * Checks the SHA-256 code against published digests, the sha256sum command and OpenSSL. The same
 * bytes go through the one-call forms for strings, buffers and file handles and through the init,
 * update and final steps, and the results must agree. File hashing must also start at the
 * beginning and put the position back. The last test pins a deliberate deviation from the standard
 * for very long messages, so it must not be replaced by a comparison with a standard library.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "Framework/QVFileHandle.h"
#include "Support/ScratchFolder.h"
#include "Framework/SHA256.h"

namespace
{
// A repeatable xorshift generator: the same length and seed give the same bytes. Adding 1 makes
// seed 0 start from 1, since a xorshift state of zero would stay zero and produce only zero bytes.
std::vector<unsigned char> Pattern(size_t length, uint32_t seed)
{
    std::vector<unsigned char> bytes(length);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& byte : bytes)
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        byte = static_cast<unsigned char>(x >> 24);
    }
    return bytes;
}

// Ends the hash, so init() has to come before the object is used again. The word class selects the
// type even where a function of the same name is visible.
std::string Digest(class SHA256& hash)
{
    unsigned char digest[SHA256::DIGEST_SIZE];
    hash.final(digest);
    std::string text;
    // Two hex digits and the terminator that snprintf writes.
    char pair[3];
    for (unsigned char byte : digest)
    {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}

class SHA256FileTest : public ::testing::Test
{
protected:
    std::filesystem::path WriteFile(const std::string& name, const std::vector<unsigned char>& bytes)
    {
        const std::filesystem::path path = m_folder / name;
        // The temporary stream is destroyed at the end of this statement, so the bytes are flushed
        // and the file is closed before another reader opens it.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return path;
    }

    // The reference digest, from coreutils.
    static std::string Sha256sum(const std::filesystem::path& path)
    {
        const std::string command = "sha256sum '" + path.string() + "'";
        // pclose serves as the deleter, so the pipe is closed on both return paths; unique_ptr
        // does not call it for a null pipe.
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
        // One byte more than the 64 digits that are read. It stays zero and terminates the text.
        char line[65] = {};
        if (!pipe || std::fread(line, 1, 64, pipe.get()) != 64)
            return "sha256sum failed";
        return line;
    }

    // Must stay above m_folder, which is initialised from it; members are initialised in the order
    // of their declaration.
    TestSupport::BasicScratchFolder<std::filesystem::path> m_scratch{"SHA256Test"};
    const std::filesystem::path m_folder = m_scratch.Path();
};
}

TEST(SHA256Test, KnownDigestsInLowerCaseHex)
{
    EXPECT_EQ(sha256(std::string()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256(std::string("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // 56 bytes: the padding needs a second block.
    EXPECT_EQ(sha256(std::string("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // Bytes with the high bit set and zero bytes are message bytes like any other.
    EXPECT_EQ(sha256(std::string("\0\xff", 2)), sha256(reinterpret_cast<const unsigned char*>("\0\xff"), 2));
}

TEST_F(SHA256FileTest, EveryFormMatchesSha256sumAroundBlockEdgesAndForMegabytes)
{
    // Padding takes at least nine bytes, so 55 bytes still fit one 64-byte block and 56 need a
    // second; 119 and 120 are the same edge one block later.
    const size_t sizes[] = {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129,
                            65534, 65535, 65536, 65537, 5 * 1024 * 1024 + 17};
    for (size_t size : sizes)
    {
        SCOPED_TRACE(size);
        const std::vector<unsigned char> bytes = Pattern(size, static_cast<uint32_t>(size));
        const std::filesystem::path path = WriteFile("message.bin", bytes);
        const std::string expected = Sha256sum(path);

        EXPECT_EQ(sha256(bytes.data(), bytes.size()), expected);
        EXPECT_EQ(sha256(std::string(bytes.begin(), bytes.end())), expected);

        QV::FileHandle onDisk(new QV::StdioFile(path.string(), QV::IFile::FILE_READ), path.string());
        ASSERT_TRUE(onDisk.Valid());
        EXPECT_EQ(sha256(onDisk, size), expected);
        QV::FileHandle inMemory(new QV::MemoryFile(reinterpret_cast<const char*>(bytes.data()), size), {});
        EXPECT_EQ(sha256(inMemory, size), expected);

        // Irregular pieces cross the block buffer's edges in every way.
        class SHA256 hash;
        hash.init();
        // One round of pieces adds up to 304 bytes, which is not a multiple of 64, so later rounds
        // start at other places within a block. For size 0 the loop does not run and final() alone
        // must give the empty digest.
        const size_t pieces[] = {1, 7, 64, 100, 3, 129};
        for (size_t offset = 0, p = 0; offset < size; ++p)
        {
            // The last piece is cut to what is left, so the update does not read past the buffer.
            const size_t piece = std::min(pieces[p % std::size(pieces)], size - offset);
            hash.update(bytes.data() + offset, static_cast<uint32_t>(piece));
            offset += piece;
        }
        EXPECT_EQ(Digest(hash), expected);
    }
}

TEST_F(SHA256FileTest, FileDigestCoversTheFirstBytesFromTheStartAndRestoresThePosition)
{
    const std::vector<unsigned char> bytes = Pattern(200000, 3);
    const std::filesystem::path path = WriteFile("prefix.bin", bytes);
    QV::FileHandle file(new QV::StdioFile(path.string(), QV::IFile::FILE_READ), path.string());
    ASSERT_TRUE(file.Valid());

    for (size_t n : {size_t{0}, size_t{500}, size_t{65535}, size_t{131071}, bytes.size()})
    {
        // A position other than zero shows both rules at once: the digest still begins at byte 0,
        // and the handle is back at 123 afterwards.
        file.Seek(123);
        EXPECT_EQ(sha256(file, n), sha256(bytes.data(), n)) << n;
        EXPECT_EQ(file.Tell(), 123u);
    }
}

TEST_F(SHA256FileTest, ShortFileEndsTheMessageAndAnEmptyHandleHashesNothing)
{
    const std::vector<unsigned char> bytes = Pattern(70000, 4);
    const std::filesystem::path path = WriteFile("short.bin", bytes);
    QV::FileHandle file(new QV::StdioFile(path.string(), QV::IFile::FILE_READ), path.string());
    // Asked for more than the file holds, the digest covers the bytes that were there, nothing else.
    EXPECT_EQ(sha256(file, bytes.size() + 100000), sha256(bytes.data(), bytes.size()));
    // Zero was the position before the call, so even a read that hit the end of the file is
    // undone.
    EXPECT_EQ(file.Tell(), 0u);

    EXPECT_EQ(sha256(QV::FileHandle(), 10), sha256(std::string()));
}

TEST(SHA256Test, InitMakesTheObjectReadyAgainAfterFinal)
{
    const std::vector<unsigned char> bytes = Pattern(300, 5);
    class SHA256 hash;
    hash.init();
    hash.update(bytes.data(), 100);
    const std::string first = Digest(hash);

    hash.init();
    hash.update(bytes.data(), 300);
    EXPECT_EQ(Digest(hash), sha256(bytes.data(), 300));
    // The 300-byte message in between must leave no trace, so the first 100 bytes give the first
    // digest again.
    hash.init();
    hash.update(bytes.data(), 100);
    EXPECT_EQ(Digest(hash), first);
}

// The length field of our digests holds the bit count modulo 2^32, so from 2^29 bytes on they are not the
// standard SHA-256. Project files carry digests made this way; this value pins the rule.
TEST(SHA256Test, MessagesOf512MiBKeepOnlyTheLowWordOfTheBitCount)
{
    // Byte i is (131 * i + 7) mod 256: its period of 256 divides the chunk, so one chunk serves every offset.
    constexpr size_t k_chunk = 1 << 20;
    // 2^29 bytes are 2^32 bits, the smallest length whose low 32-bit word is zero again.
    constexpr size_t k_total = size_t{1} << 29;
    std::vector<unsigned char> chunk(k_chunk);
    for (size_t i = 0; i < k_chunk; ++i)
        chunk[i] = static_cast<unsigned char>(131 * i + 7);

    class SHA256 hash;
    hash.init();
    // OpenSSL hashes the same chunks alongside, which gives the standard digest for the comparison
    // at the end.
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> standard(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    ASSERT_EQ(EVP_DigestInit_ex(standard.get(), EVP_sha256(), nullptr), 1);
    for (size_t offset = 0; offset < k_total; offset += k_chunk)
    {
        hash.update(chunk.data(), k_chunk);
        EVP_DigestUpdate(standard.get(), chunk.data(), k_chunk);
    }
    EXPECT_EQ(Digest(hash), "2effb35bef1a1af255986ba1532bd035d2d9bf151745e00cebb4d07d17fcf7fa");

    unsigned char standardDigest[SHA256::DIGEST_SIZE];
    ASSERT_EQ(EVP_DigestFinal_ex(standard.get(), standardDigest, nullptr), 1);
    std::string standardHex;
    char pair[3];
    for (unsigned char byte : standardDigest)
    {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        standardHex += pair;
    }
    // The two must differ. If they became equal, the length rule would have changed and existing
    // digests of such long messages would no longer match.
    EXPECT_NE(standardHex, "2effb35bef1a1af255986ba1532bd035d2d9bf151745e00cebb4d07d17fcf7fa");
}
