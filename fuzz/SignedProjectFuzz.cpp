// Arbitrary bytes as the signature manifest of a finished volume file, appended by the signing commit itself,
// then checked as every opening checks it (CheckSignature over the file, its snapshot and its mesh archive),
// and, when the check holds, every block read through the record verifier it makes. The harness can mend
// parts of the manifest the fuzzer cannot forge, so that the checks behind them are reached too.
//
// Input: one mode byte, then the manifest.
//   bit 0  the public key becomes the harness's and the signature is made over the manifest
//   bit 1  the header digest is the true one          bit 2  the index digest is the true one
//   bit 3  the record list is the index's offsets     bit 4  the snapshot and mesh digests are the true ones
//   bit 5  the harness's key is trusted               bit 6  the mesh archive exists
// (Each repair only where the manifest is long enough to hold that part.)
//
// Beyond the sanitizers' checks: only a manifest the harness signed with a trusted key can be signed, and a
// valid check lists exactly the index's record offsets.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <sodium.h>

#include "FuzzScratchFolder.h"
#include "ProjectFileIO/RecordCodec.h"
#include "ProjectFileIO/Signing.h"
#include "ProjectFileIO/VolumeFile.h"
#include "Framework/QVAssert.h"

namespace SignedProjectFuzzLocal
{
namespace fs = boost::filesystem;
using namespace ProjectIO;

constexpr size_t k_fixed = 4 + 32 + 32 + 8 + 32 + 32 + 32 + 64;

void Quiet(const char*, va_list) {}

// A volume file over bytes the harness keeps.
class SharedVolume final : public FileInterface
{
public:
    explicit SharedVolume(std::shared_ptr<std::vector<uint8_t>> bytes) : m_bytes(std::move(bytes)) {}

    int ReadAt(uint64_t offset, void* buffer, size_t count, size_t& delivered) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        delivered = offset < m_bytes->size() ? size_t(std::min<uint64_t>(count, m_bytes->size() - offset)) : 0;
        if (delivered)
            std::memcpy(buffer, m_bytes->data() + offset, delivered);
        return 0;
    }
    int WriteAt(uint64_t offset, const void* data, size_t count) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (offset + count > (16u << 20))
            return ENOSPC;
        if (m_bytes->size() < offset + count)
            m_bytes->resize(offset + count);
        std::memcpy(m_bytes->data() + offset, data, count);
        return 0;
    }
    int Sync() override { return 0; }
    int GetSize(uint64_t& size) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        size = m_bytes->size();
        return 0;
    }
    int Truncate(uint64_t size) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (size > m_bytes->size())
            return EINVAL;
        m_bytes->resize(size);
        return 0;
    }
    int Lock(bool) override { return 0; }

private:
    std::mutex m_mutex;
    std::shared_ptr<std::vector<uint8_t>> m_bytes;
};

struct Fixture
{
    fs::path folder;
    std::vector<uint8_t> base;
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES] = {};
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES] = {};
    fs::path snapshot;
    fs::path meshes;
};

// A finished volume file of one frame, every block of a tree of height 1 written; its snapshot beside it.
const Fixture& GetFixture()
{
    static const Fixture s_fixture = [] {
        LoggingFunc = Quiet;
        if (sodium_init() < 0)
            std::abort();
        Fixture fixture;
        static const FuzzScratchFolder s_scratch("ts-signed-fuzz");
        fixture.folder = s_scratch.Path();
        fixture.snapshot = fixture.folder / "sample.tsm";
        fixture.meshes = fixture.folder / "sample.meshz";
        std::ofstream(fixture.snapshot.string(), std::ios::binary) << "the metadata snapshot";
        unsigned char seed[crypto_sign_SEEDBYTES] = {7};
        crypto_sign_seed_keypair(fixture.publicKey, fixture.secretKey, seed);

        auto bytes = std::make_shared<std::vector<uint8_t>>();
        auto opened = VolumeFile::Create((fixture.folder / "base.vol").string());
        if (!opened.m_file || !opened.m_file->Init(UINT16, SingleChannel, glm::ivec3(4), 1, 1))
            std::abort();
        for (int path = 0; path < int(opened.m_file->GetNodesPerFrame()); ++path)
        {
            Raster block = Raster::ConstructEmpty(Raster::R16, glm::ivec3(4));
            block.m_data.get()[0] = uint8_t(path + 1);
            RecordBuffer record;
            if (!EncodeBlock(block, record) || !opened.m_file->AddEncodedBlock(0, path, record))
                std::abort();
        }
        if (!opened.m_file->Commit(true))
            std::abort();
        opened.m_file->Close();
        std::ifstream in((fixture.folder / "base.vol").string(), std::ios::binary);
        fixture.base.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        fs::remove(fixture.folder / "base.vol");
        return fixture;
    }();
    return s_fixture;
}

Digest HashOf(const uint8_t* data, size_t size)
{
    Digest digest{};
    crypto_generichash(digest.data(), digest.size(), data, size, nullptr, 0);
    return digest;
}

Digest FileHash(const fs::path& path)
{
    if (!fs::exists(path))
        return Digest{};
    std::ifstream in(path.string(), std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return HashOf(bytes.data(), bytes.size());
}

void Place(std::vector<uint8_t>& manifest, size_t at, const uint8_t* bytes, size_t count)
{
    if (manifest.size() >= at + count)
        std::memcpy(manifest.data() + at, bytes, count);
}

// The manifest the input asks for, with the repairs its mode names.
std::vector<uint8_t> Manifest(unsigned mode, const uint8_t* data, size_t size, const VolumeHeader& signedHeader,
                              const IndexTable& index)
{
    const Fixture& fixture = GetFixture();
    std::vector<uint8_t> manifest(data, data + size);
    if (mode & 8)
    {
        std::vector<uint64_t> offsets;
        for (const uint64_t offset : index.m_entries)
            if (offset != 0)
                offsets.push_back(offset);
        std::sort(offsets.begin(), offsets.end());
        offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
        std::vector<uint8_t> rebuilt(manifest.begin(), manifest.begin() + std::min<size_t>(manifest.size(), 68));
        rebuilt.resize(68, 0);
        const uint64_t count = offsets.size();
        rebuilt.insert(rebuilt.end(), reinterpret_cast<const uint8_t*>(&count), reinterpret_cast<const uint8_t*>(&count) + 8);
        for (const uint64_t offset : offsets)
        {
            rebuilt.insert(rebuilt.end(), reinterpret_cast<const uint8_t*>(&offset),
                           reinterpret_cast<const uint8_t*>(&offset) + 8);
            rebuilt.resize(rebuilt.size() + 32, 0);
        }
        const size_t tail = std::min<size_t>(manifest.size() > 76 ? manifest.size() - 76 : 0, 160);
        rebuilt.insert(rebuilt.end(), manifest.end() - tail, manifest.end());
        rebuilt.resize(rebuilt.size() + (160 - tail), 0);
        manifest = std::move(rebuilt);
    }
    if (mode & 2)
    {
        uint8_t header[k_volumeHeaderSize];
        signedHeader.Serialise(header);
        std::memset(header + 48, 0, 16);
        std::memset(header + 72, 0, 8);
        Place(manifest, 4, HashOf(header, sizeof header).data(), 32);
    }
    if (mode & 4)
    {
        const std::vector<uint8_t> table = index.Serialise();
        Place(manifest, 36, HashOf(table.data(), table.size() - 12).data(), 32);
    }
    if (manifest.size() < k_fixed)
        return manifest;
    const size_t after = manifest.size() - 160;
    if (mode & 16)
    {
        Place(manifest, after, FileHash(fixture.snapshot).data(), 32);
        Place(manifest, after + 32, FileHash(fixture.meshes).data(), 32);
    }
    if (mode & 1)
    {
        Place(manifest, after + 64, fixture.publicKey, 32);
        crypto_sign_detached(manifest.data() + after + 96, nullptr, manifest.data(), after + 96, fixture.secretKey);
    }
    return manifest;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace SignedProjectFuzzLocal;
    const Fixture& fixture = GetFixture();
    if (size < 1)
        return 0;
    const unsigned mode = data[0];
    if (mode & 64)
        std::ofstream(fixture.meshes.string(), std::ios::binary) << "the meshes";
    else
        fs::remove(fixture.meshes);
    PublicSigningKey harnessKey;
    std::memcpy(harnessKey.data(), fixture.publicKey, 32);
    SetTrustedSigningKeys((mode & 32) ? std::vector<PublicSigningKey>{harnessKey} : std::vector<PublicSigningKey>{});

    auto bytes = std::make_shared<std::vector<uint8_t>>(fixture.base);
    {
        auto opened = VolumeFile::Open(std::make_unique<SharedVolume>(bytes), true, "fuzz input");
        if (!opened.m_file)
            std::abort();
        opened.m_file->CommitSignature([&](const VolumeHeader& header, const IndexTable& index, std::vector<uint8_t>& out) {
            out = Manifest(mode, data + 1, size - 1, header, index);
            return true;
        });
    }

    auto opened = VolumeFile::Open(std::make_unique<SharedVolume>(bytes), false, "fuzz input");
    if (!opened.m_file)
        return 0;
    VolumeFile& file = *opened.m_file;
    const SignatureCheck check = CheckSignature(file, fixture.snapshot, fixture.meshes);
    if (check.IsSigned() && (mode & 33) != 33)
        std::abort();
    if (check.m_valid)
    {
        std::vector<uint64_t> offsets;
        for (const uint64_t offset : file.GetOffsets())
            if (offset != 0)
                offsets.push_back(offset);
        std::sort(offsets.begin(), offsets.end());
        offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
        if (!check.m_records || check.m_records->size() != offsets.size() || check.m_projectHash.size() != 64)
            std::abort();
        for (size_t i = 0; i < offsets.size(); ++i)
            if ((*check.m_records)[i].first != offsets[i])
                std::abort();
        file.SetRecordVerifier(MakeRecordVerifier(check));
        for (int path = 0; path < int(file.GetNodesPerFrame()); ++path)
        {
            Raster block;
            file.ReadBlock(0, path, block);
        }
    }
    return 0;
}
