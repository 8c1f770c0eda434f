/*
 * Signs a project and later checks that its content still matches the signature. Sign prepares and
 * closes the project, then has CommitSignature store a manifest: digests of the header, the index,
 * the indexed records, the snapshot and the mesh archive, then the public key and an Ed25519
 * signature over all of these. CheckSignatureTrusting compares an open file with that manifest and
 * hands on the record digests, which VerifyFile and MakeRecordVerifier use on records as they are
 * read. Whether the signer is trusted is a separate result, taken from a process-wide list that
 * SetTrustedSigningKeys has to fill beforehand.
 */
#include "ProjectFileIO/Signing.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <mutex>

#include <boost/filesystem/operations.hpp>
#include <sodium.h>

#include "ProjectFileIO/ProjectIO.h"
#include "ProjectFileIO/ProjectRegistry.h"
#include "Framework/FileSystem/AtomicFile.h"
#include "Framework/QVAssert.h"

namespace ProjectIO
{
namespace
{
namespace fs = boost::filesystem;

constexpr uint32_t k_manifestVersion = 1;
// version, header digest, index digest, R, N.tsm digest, N.meshz digest, public key, signature.
constexpr size_t k_manifestFixedSize = 4 + 32 + 32 + 8 + 32 + 32 + 32 + 64;
// An offset and its digest, so a manifest of two records takes 236 + 2 * 40 = 316 bytes.
constexpr size_t k_manifestEntrySize = 8 + 32;

constexpr char k_keyFileMagic[4] = {'T', 'S', 'S', 'K'};
constexpr char k_trustedFileMagic[4] = {'T', 'S', 'P', 'K'};
// The trusted key file carries this number too, so raising it makes both loaders refuse files
// written before.
constexpr uint32_t k_keyFileVersion = 1;
// Magic, version, public key, salt, nonce, encrypted secret key and authentication tag: 160 bytes.
// Save and Load use fixed offsets (8, 40, 56, 80) that have to move together with this sum.
constexpr size_t k_keyFileSize = 4 + 4 + 32 + 16 + 24 + 64 + 16;
constexpr uint32_t k_maxTrustedKeys = 4096;
// Argon2id for the signing key file: part of its format.
constexpr unsigned long long k_keyFileOpsLimit = 2;
constexpr size_t k_keyFileMemoryLimit = size_t(64) << 20;

// The static runs the initialisation once, even with several threads, and keeps its result.
// sodium_init gives 1 when the library was already initialised, which counts as success.
bool InitSodium()
{
    static const bool s_ready = sodium_init() >= 0;
    if (!s_ready)
        Print(2, "libsodium could not be initialised");
    return s_ready;
}

// Guards s_trusted, which is replaced, copied and searched only under this lock.
std::mutex s_trustedMutex;
std::vector<PublicSigningKey> s_trusted;

template <typename T> void Append(std::vector<uint8_t>& bytes, T value)
{
    uint8_t raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    bytes.insert(bytes.end(), raw, raw + sizeof(T));
}

// Copying allows any alignment; the manifest's record count, for one, sits at byte 68. The caller
// makes sure that sizeof(T) bytes are there.
template <typename T> T Get(const uint8_t* at)
{
    T value;
    std::memcpy(&value, at, sizeof(T));
    return value;
}

Digest Hash(const uint8_t* data, size_t size)
{
    Digest digest{};
    crypto_generichash(digest.data(), digest.size(), data, size, nullptr, 0);
    return digest;
}

// The commit position, the index checksum and the signature offset are written by the signing commit
// itself; the index and signature look-ups cover them.
Digest HeaderDigestOfBytes(uint8_t (&bytes)[k_volumeHeaderSize])
{
    // Zeros on both sides keep the digests equal although these fields differ between signing and
    // checking. The caller's buffer is altered, so it has to be a copy.
    std::memset(bytes + 48, 0, 16);
    std::memset(bytes + 72, 0, 8);
    return Hash(bytes, sizeof bytes);
}

// At signing: the header as the signing commit writes it.
Digest HeaderDigest(const VolumeHeader& header)
{
    uint8_t bytes[k_volumeHeaderSize];
    header.Serialise(bytes);
    return HeaderDigestOfBytes(bytes);
}

// At checking: every byte as read from the disk, so that bytes the parser does not keep (reserved ones)
// are covered too. Only the main header's frame count is taken from memory: an opening replaces it by the
// committed frame count, which the digest covers at byte 64.
Digest HeaderDigestAsRead(const VolumeFile& file)
{
    uint8_t bytes[k_volumeHeaderSize];
    file.GetHeaderBytesAsRead(bytes);
    const int32_t frames = file.GetHeader().m_main.m_frameCount;
    std::memcpy(bytes + 20, &frames, sizeof frames);
    return HeaderDigestOfBytes(bytes);
}

// The serialised index without its position and tag.
Digest IndexDigest(const std::vector<uint8_t>& serialised)
{
    // The serialised index has to hold at least 12 bytes, or the subtraction would wrap around.
    return Hash(serialised.data(), serialised.size() - 12);
}

// The record's bytes from start marker to end marker, rebuilt from what the reader checked.
Digest RecordDigest(const Record& record)
{
    // Time point and path are hashed ahead of the body, so the same body under another time point
    // or path gives another digest.
    uint8_t header[k_recordHeaderSize];
    std::memcpy(header, k_recordStartMarker, 4);
    std::memcpy(header + 4, &record.m_bodySize, 4);
    std::memcpy(header + 8, &record.m_timePoint, 4);
    std::memcpy(header + 12, &record.m_path, 4);
    std::memcpy(header + 16, &record.m_check, 4);
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, 32);
    crypto_generichash_update(&state, header, sizeof header);
    crypto_generichash_update(&state, record.m_body.get(), size_t(record.m_bodySize));
    crypto_generichash_update(&state, reinterpret_cast<const uint8_t*>(k_recordEndMarker), 4);
    Digest digest{};
    crypto_generichash_final(&state, digest.data(), digest.size());
    return digest;
}

// The digest of a whole file, or 32 zero bytes when it does not exist. False when it exists and cannot be read.
bool FileDigest(const fs::path& path, Digest& digest)
{
    // The zeros enter the manifest like a digest, so a snapshot or archive that is added or
    // deleted after signing no longer matches.
    digest.fill(0);
    boost::system::error_code error;
    // symlink_status looks at the link itself: a link whose target is gone counts as existing,
    // fails to open and gives false, instead of passing for an absent file.
    if (!fs::exists(fs::symlink_status(path, error)))
        return true;
    std::ifstream stream(path.string(), std::ios::binary);
    if (!stream)
        return false;
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, 32);
    std::vector<char> chunk(1 << 20);
    while (stream)
    {
        // The last read may come up short and set the fail state, yet its bytes count: 2.5 MiB
        // give two full chunks and a half one, hashed before the loop ends.
        stream.read(chunk.data(), std::streamsize(chunk.size()));
        const std::streamsize got = stream.gcount();
        if (got > 0)
            crypto_generichash_update(&state, reinterpret_cast<const uint8_t*>(chunk.data()), size_t(got));
    }
    if (stream.bad())
        return false;
    crypto_generichash_final(&state, digest.data(), digest.size());
    return true;
}

// Turns index entries into the records they refer to: {900, 0, 300, 900} becomes {300, 900}. A
// zero entry refers to no record, and entries may share one. Signing and checking both use this
// order, so their lists can be compared entry by entry.
std::vector<uint64_t> DistinctOffsets(const std::vector<uint64_t>& entries)
{
    std::vector<uint64_t> offsets;
    for (uint64_t offset : entries)
    {
        if (offset != 0)
            offsets.push_back(offset);
    }
    std::sort(offsets.begin(), offsets.end());
    offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
    return offsets;
}

std::string Hex(const uint8_t* bytes, size_t size)
{
    static constexpr char k_digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < size; ++i)
    {
        text += k_digits[bytes[i] >> 4];
        text += k_digits[bytes[i] & 15];
    }
    return text;
}

fs::path SnapshotOf(const fs::path& volumePath)
{
    return volumePath.parent_path() / (volumePath.stem().string() + ".tsm");
}

fs::path MeshArchiveOf(const fs::path& volumePath)
{
    return volumePath.parent_path() / (volumePath.stem().string() + ".meshz");
}

// Asks for one byte more than allowed, so a file that is too large is noticed without reading it
// whole: with a limit of 160, a longer file gives 161 bytes and is refused. An empty file
// succeeds, so callers check the size themselves.
bool ReadSmallFile(const fs::path& path, size_t maxSize, std::vector<uint8_t>& bytes)
{
    std::ifstream stream(path.string(), std::ios::binary);
    if (!stream)
        return false;
    bytes.assign(maxSize + 1, 0);
    stream.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    bytes.resize(size_t(stream.gcount()));
    return bytes.size() <= maxSize;
}

// The manifest's parts, as views into its body.
struct Manifest
{
    // The pointers lead into the body given to Parse, which has to outlive the Manifest.
    const uint8_t* m_headerDigest = nullptr;
    const uint8_t* m_indexDigest = nullptr;
    uint64_t m_recordCount = 0;
    const uint8_t* m_records = nullptr;
    const uint8_t* m_snapshotDigest = nullptr;
    const uint8_t* m_meshDigest = nullptr;
    const uint8_t* m_publicKey = nullptr;
    const uint8_t* m_signature = nullptr;
    // The bytes the signature covers: everything before it, the public key included.
    size_t m_signedSize = 0;

    bool Parse(const uint8_t* body, size_t size, std::string& problem)
    {
        if (size < k_manifestFixedSize || Get<uint32_t>(body) != k_manifestVersion)
        {
            problem = "the manifest is too short or of an unknown version";
            return false;
        }
        m_recordCount = Get<uint64_t>(body + 68);
        // Dividing the size, instead of multiplying the count, keeps a huge count from wrapping
        // around to a matching size. A body of 316 bytes leaves 80 beyond the fixed parts, so only
        // a count of 2 passes.
        if ((size - k_manifestFixedSize) % k_manifestEntrySize != 0 ||
            (size - k_manifestFixedSize) / k_manifestEntrySize != m_recordCount)
        {
            problem = "the manifest's record count does not match its size";
            return false;
        }
        m_headerDigest = body + 4;
        m_indexDigest = body + 36;
        m_records = body + 76;
        // With 2 records the fixed parts resume at 76 + 80 = 156 and the signature starts at 252,
        // which is also m_signedSize.
        const uint8_t* after = m_records + m_recordCount * k_manifestEntrySize;
        m_snapshotDigest = after;
        m_meshDigest = after + 32;
        m_publicKey = after + 64;
        m_signature = after + 96;
        m_signedSize = size - 64;
        return true;
    }
};

// extra, which may be null, lets Sign accept its own signature without adding the signer to the
// shared list.
bool IsTrusted(const uint8_t* publicKey, const PublicSigningKey* extra)
{
    if (extra && std::memcmp(extra->data(), publicKey, 32) == 0)
        return true;
    std::lock_guard lock(s_trustedMutex);
    for (const PublicSigningKey& key : s_trusted)
    {
        if (std::memcmp(key.data(), publicKey, 32) == 0)
            return true;
    }
    return false;
}

// Checks everything but the records themselves, whose digests it passes on in m_records. m_valid
// means that signature and digests agree, m_trusted that the signer's key is known. A project can
// be valid and untrusted; m_problem is then filled although m_valid is true.
SignatureCheck CheckSignatureTrusting(VolumeFile& file, const fs::path& snapshot, const fs::path& meshArchive,
                                      const PublicSigningKey* extraTrusted)
{
    SignatureCheck check;
    const VolumeHeader header = file.GetHeader();
    check.m_flagged = (header.m_flags & k_volumeFlagSigned) != 0;
    auto fail = [&](const std::string& problem)
    {
        check.m_valid = false;
        check.m_problem = problem;
        return check;
    };
    if (!check.m_flagged)
        return fail("the project is not signed");
    if (!InitSodium())
        return fail("libsodium is not available");

    // The offset comes from the header, so it has to lie between the header and the committed
    // index before anything is read there. Time point and path of -1 mark the record as the
    // signature's.
    Record record;
    if (header.m_signatureOffset < k_volumeHeaderSize || header.m_signatureOffset >= header.m_committedIndexPosition ||
        !file.ReadRecordAt(header.m_signatureOffset, record) || record.m_timePoint != -1 || record.m_path != -1)
        return fail("the signature record is missing or damaged");
    const uint8_t* body = record.m_body.get();
    Manifest manifest;
    std::string problem;
    if (!manifest.Parse(body, size_t(record.m_bodySize), problem))
        return fail(problem);
    // This comes before the digest comparisons, which mean nothing until the manifest is known to
    // be intact. The key is the manifest's own, so success only shows that its holder signed;
    // IsTrusted judges the key later.
    if (crypto_sign_verify_detached(manifest.m_signature, body, manifest.m_signedSize, manifest.m_publicKey) != 0)
        return fail("the signature does not verify");
    if (std::memcmp(HeaderDigestAsRead(file).data(), manifest.m_headerDigest, 32) != 0)
        return fail("the header was changed after signing");
    std::vector<uint8_t> index;
    if (!file.ReadCommittedIndex(index) || std::memcmp(IndexDigest(index).data(), manifest.m_indexDigest, 32) != 0)
        return fail("the block index was changed after signing");

    const std::vector<uint64_t> offsets = DistinctOffsets(file.GetOffsets());
    // Count and offsets have to match exactly, which catches both a record the manifest leaves out
    // and one the index has lost.
    if (offsets.size() != manifest.m_recordCount)
        return fail("the manifest does not list the records of the index");
    // Filled in ascending order of offset, as the binary search in MakeRecordVerifier requires.
    auto records = std::make_shared<std::vector<std::pair<uint64_t, Digest>>>();
    records->reserve(offsets.size());
    for (size_t i = 0; i < offsets.size(); ++i)
    {
        const uint8_t* entry = manifest.m_records + i * k_manifestEntrySize;
        if (Get<uint64_t>(entry) != offsets[i])
            return fail("the manifest does not list the records of the index");
        Digest digest;
        std::memcpy(digest.data(), entry + 8, 32);
        records->emplace_back(offsets[i], digest);
    }
    Digest digest;
    if (!FileDigest(snapshot, digest) || std::memcmp(digest.data(), manifest.m_snapshotDigest, 32) != 0)
        return fail("the metadata snapshot " + snapshot.filename().string() + " was changed after signing");
    if (!FileDigest(meshArchive, digest) || std::memcmp(digest.data(), manifest.m_meshDigest, 32) != 0)
        return fail("the mesh archive " + meshArchive.filename().string() + " was changed after signing");

    check.m_valid = true;
    check.m_records = std::move(records);
    // Covers the signed part only, without the signature bytes.
    const Digest projectHash = Hash(body, manifest.m_signedSize);
    check.m_projectHash = Hex(projectHash.data(), projectHash.size());
    check.m_trusted = IsTrusted(manifest.m_publicKey, extraTrusted);
    if (!check.m_trusted)
        check.m_problem = "it was signed with a key that is not trusted";
    return check;
}

// Without everyRecord only the manifest, header, index, snapshot and mesh archive are checked;
// with it each listed record is also read and hashed, which takes time in proportion to the
// project's size.
bool VerifyFile(const fs::path& volumePath, bool everyRecord, const PublicSigningKey* extraTrusted)
{
    VolumeFile::OpenResult opened = VolumeFile::Open(volumePath.string(), VolumeOpenMode::ReadOnly, false);
    if (!opened.m_file)
        return false;
    VolumeFile& file = *opened.m_file;
    const SignatureCheck check =
        CheckSignatureTrusting(file, SnapshotOf(volumePath), MeshArchiveOf(volumePath), extraTrusted);
    // A project without the signed flag is an ordinary case and gives false without a message
    // here.
    if (!check.IsSigned())
    {
        if (check.m_flagged)
            Print(1, "Project %s is marked signed, but %s.", volumePath.string().c_str(), check.m_problem.c_str());
        return false;
    }
    if (!everyRecord)
        return true;
    // File order: large files are read front to back, without random reads.
    for (const auto& [offset, expected] : *check.m_records)
    {
        Record record;
        if (!file.ReadRecordAt(offset, record) || RecordDigest(record) != expected)
        {
            Print(2, "Project %s: the record at %llu was changed after signing.", volumePath.string().c_str(),
                  static_cast<unsigned long long>(offset));
            return false;
        }
    }
    return true;
}

} // namespace

// [SECTION] keys

SigningKey::SigningKey()
{
    // sodium_malloc keeps the key in guarded memory. It gives null on failure, and Generate,
    // SignDetached, Save and Load then return false.
    if (InitSodium())
        m_secret = static_cast<unsigned char*>(sodium_malloc(crypto_sign_SECRETKEYBYTES));
}

SigningKey::~SigningKey()
{
    if (m_secret)
        sodium_free(m_secret); // zeroes the memory first
}

// The memory stays allocated, so Generate or Load can set a new key. m_public keeps its old value,
// which does not count while m_set is false.
void SigningKey::Wipe()
{
    if (m_secret)
        sodium_memzero(m_secret, crypto_sign_SECRETKEYBYTES);
    m_set = false;
}

bool SigningKey::Generate()
{
    if (!m_secret)
        return false;
    crypto_sign_keypair(m_public.data(), m_secret);
    m_set = true;
    return true;
}

bool SigningKey::SignDetached(const uint8_t* message, size_t size, uint8_t (&signature)[64]) const
{
    if (!m_set || !m_secret)
        return false;
    return crypto_sign_detached(signature, nullptr, message, size, m_secret) == 0;
}

bool SigningKey::Save(const fs::path& file, const std::string& passphrase) const
{
    if (!m_set || !m_secret)
        return false;
    uint8_t bytes[k_keyFileSize] = {};
    std::memcpy(bytes, k_keyFileMagic, 4);
    std::memcpy(bytes + 4, &k_keyFileVersion, 4);
    std::memcpy(bytes + 8, m_public.data(), 32);
    uint8_t* salt = bytes + 40;
    uint8_t* nonce = bytes + 56;
    // A new salt and nonce for each save, so one passphrase does not lead to the same encryption
    // key and nonce again. Both are stored unencrypted because Load needs them before it can
    // decrypt.
    randombytes_buf(salt, crypto_pwhash_SALTBYTES);
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    auto* secretKey = static_cast<unsigned char*>(sodium_malloc(crypto_secretbox_KEYBYTES));
    if (!secretKey)
        return false;
    bool ok = crypto_pwhash(secretKey, crypto_secretbox_KEYBYTES, passphrase.data(), passphrase.size(), salt,
                            k_keyFileOpsLimit, k_keyFileMemoryLimit, crypto_pwhash_ALG_ARGON2ID13) == 0 &&
              crypto_secretbox_easy(bytes + 80, m_secret, crypto_sign_SECRETKEYBYTES, nonce, secretKey) == 0;
    // Freeing also zeroes the derived key, whether or not the encryption worked.
    sodium_free(secretKey);
    ok = ok && WriteFileAtomically(file, reinterpret_cast<const char*>(bytes), sizeof bytes, {.ownerOnly = true});
    if (!ok)
        Print(2, "The signing key file %s could not be written.", file.string().c_str());
    return ok;
}

bool SigningKey::Load(const fs::path& file, const std::string& passphrase)
{
    // Wiping first means that a failed load leaves no key set, not even the earlier one.
    Wipe();
    std::vector<uint8_t> bytes;
    if (!m_secret || !ReadSmallFile(file, k_keyFileSize, bytes) || bytes.size() != k_keyFileSize ||
        std::memcmp(bytes.data(), k_keyFileMagic, 4) != 0 || Get<uint32_t>(bytes.data() + 4) != k_keyFileVersion)
    {
        Print(2, "%s is not a signing key file.", file.string().c_str());
        return false;
    }
    auto* secretKey = static_cast<unsigned char*>(sodium_malloc(crypto_secretbox_KEYBYTES));
    if (!secretKey)
        return false;
    // The encryption is authenticated: a wrong passphrase or a changed salt, nonce or ciphertext
    // makes the opening fail instead of yielding a wrong key.
    const bool ok = crypto_pwhash(secretKey, crypto_secretbox_KEYBYTES, passphrase.data(), passphrase.size(),
                                  bytes.data() + 40, k_keyFileOpsLimit, k_keyFileMemoryLimit,
                                  crypto_pwhash_ALG_ARGON2ID13) == 0 &&
                    crypto_secretbox_open_easy(m_secret, bytes.data() + 80, crypto_sign_SECRETKEYBYTES + 16,
                                               bytes.data() + 56, secretKey) == 0;
    sodium_free(secretKey);
    // The public key at byte 8 lies outside the encrypted part, so it has to equal the one derived
    // from the decrypted secret key.
    PublicSigningKey derived{};
    if (!ok || crypto_sign_ed25519_sk_to_pk(derived.data(), m_secret) != 0 ||
        std::memcmp(derived.data(), bytes.data() + 8, 32) != 0)
    {
        Wipe();
        Print(2, "The signing key file %s cannot be opened with this passphrase, or is damaged.",
              file.string().c_str());
        return false;
    }
    m_public = derived;
    m_set = true;
    return true;
}

// Replaces the whole list; checks already made keep their result.
void SetTrustedSigningKeys(std::vector<PublicSigningKey> keys)
{
    std::lock_guard lock(s_trustedMutex);
    s_trusted = std::move(keys);
}

std::vector<PublicSigningKey> GetTrustedSigningKeys()
{
    std::lock_guard lock(s_trustedMutex);
    return s_trusted;
}

// Fills keys only; they take effect once given to SetTrustedSigningKeys. After a failure keys is
// empty.
bool LoadTrustedSigningKeys(const fs::path& file, std::vector<PublicSigningKey>& keys)
{
    keys.clear();
    std::vector<uint8_t> bytes;
    const size_t maxSize = 12 + size_t(k_maxTrustedKeys) * 32;
    if (!ReadSmallFile(file, maxSize, bytes) || bytes.size() < 12 || std::memcmp(bytes.data(), k_trustedFileMagic, 4) != 0 ||
        Get<uint32_t>(bytes.data() + 4) != k_keyFileVersion)
    {
        Print(2, "%s is not a trusted key file.", file.string().c_str());
        return false;
    }
    const uint32_t count = Get<uint32_t>(bytes.data() + 8);
    // Count and size have to agree exactly: 2 keys make 12 + 64 = 76 bytes. Testing before the
    // resize keeps a wrong count from allocating memory.
    if (count > k_maxTrustedKeys || bytes.size() != 12 + size_t(count) * 32)
    {
        Print(2, "The trusted key file %s is damaged (its key count does not match its size).", file.string().c_str());
        return false;
    }
    keys.resize(count);
    for (uint32_t i = 0; i < count; ++i)
        std::memcpy(keys[i].data(), bytes.data() + 12 + size_t(i) * 32, 32);
    return true;
}

bool SaveTrustedSigningKeys(const fs::path& file, const std::vector<PublicSigningKey>& keys)
{
    // LoadTrustedSigningKeys would refuse a longer list.
    if (keys.size() > k_maxTrustedKeys)
        return false;
    std::vector<uint8_t> bytes(k_trustedFileMagic, k_trustedFileMagic + 4);
    Append<uint32_t>(bytes, k_keyFileVersion);
    Append<uint32_t>(bytes, uint32_t(keys.size()));
    for (const PublicSigningKey& key : keys)
        bytes.insert(bytes.end(), key.begin(), key.end());
    if (!WriteFileAtomically(file, reinterpret_cast<const char*>(bytes.data()), bytes.size()))
    {
        Print(2, "The trusted key file %s could not be written.", file.string().c_str());
        return false;
    }
    return true;
}

// [SECTION] verification

SignatureCheck CheckSignature(VolumeFile& file, const fs::path& snapshot, const fs::path& meshArchive)
{
    return CheckSignatureTrusting(file, snapshot, meshArchive, nullptr);
}

// The returned function shares ownership of the digest list, so it stays usable after check is
// gone. An invalid check gives an empty verifier, a valid but untrusted one a working one.
VolumeFile::RecordVerifier MakeRecordVerifier(const SignatureCheck& check)
{
    if (!check.m_valid || !check.m_records)
        return {};
    std::shared_ptr<const std::vector<std::pair<uint64_t, Digest>>> records = check.m_records;
    return [records](const Record& record)
    {
        // Finds the first entry at or after the record's position. With entries at 300 and 900, a
        // record at 500 lands on 900 and is refused as unlisted.
        auto found = std::lower_bound(records->begin(), records->end(), record.m_position,
                                      [](const std::pair<uint64_t, Digest>& entry, uint64_t offset)
                                      { return entry.first < offset; });
        return found != records->end() && found->first == record.m_position && RecordDigest(record) == found->second;
    };
}

// Leaves the records unread; VerifySignedProject is the one that tests them.
bool IsProjectSigned(const fs::path& volumePath)
{
    return VerifyFile(volumePath, false, nullptr);
}

bool VerifySignedProject(const fs::path& volumePath)
{
    return VerifyFile(volumePath, true, nullptr);
}

// [SECTION] signing

bool Sign(const fs::path& volumePath, SigningKey& key)
{
    // Wipes the caller's key on each way out, success included, so another Sign needs it generated
    // or loaded again.
    struct WipeAtExit
    {
        SigningKey& m_key;
        ~WipeAtExit() { m_key.Wipe(); }
    } wipe{key};
    const std::string name = volumePath.string();
    if (!key.IsSet() || !InitSodium())
    {
        Print(2, "Sign %s: no signing key was given.", name.c_str());
        return false;
    }
    if (ProjectRegistry::Instance().IsOpen(volumePath))
    {
        Print(2, "Sign %s: the project is open; close it before signing.", name.c_str());
        return false;
    }

    {
        // This scope lets go of the project and its volume file before the file is opened again
        // for the commit. Whatever changes records, snapshot or mesh archive has to happen in
        // here, before the digests are taken.
        Project project = OpenProject(volumePath);
        std::shared_ptr<ProjectImplInterface> impl = project.GetImpl();
        std::shared_ptr<VolumeFile> file = impl ? impl->GetVolumeFile() : nullptr;
        if (project.GetStatus() != PS_VALID || !file || !file->IsWritable() || file->IsSigned())
        {
            Print(2, "Sign %s: only a finished, writable, unsigned native project can be signed.", name.c_str());
            return false;
        }
        try
        {
            // Embedding comes first because the manifest lists only records that the index already
            // refers to.
            for (const std::string& experiment : project.GetDBAccessor().GetDirectories())
                impl->EmbedPDBs(experiment);
        }
        catch (const std::exception& problem)
        {
            // A structure cache file or placement that holds no record: the copy the manifest would cover is
            // missing.
            Print(2, "Sign %s: a molecular structure could not be embedded (%s); the project was not signed.",
                  name.c_str(), problem.what());
            return false;
        }
        const fs::path meshes = project.GetPathToMeshes();
        boost::system::error_code error;
        // A false from ZipMeshes stops the signing only when the mesh folder holds something; a
        // project without meshes goes on.
        const bool hasMeshes = fs::is_directory(meshes, error) && !fs::is_empty(meshes, error);
        if (!impl->ZipMeshes() && hasMeshes)
        {
            Print(2, "Sign %s: the meshes could not be archived.", name.c_str());
            return false;
        }
        // Closing writes N.tsm, which the manifest covers.
        project.Close();
    }
    // For a volume named N this is .N_meta. If it is still there after closing, N.tsm is taken as
    // not written, and signing stops before the manifest covers an outdated snapshot.
    const fs::path storeFolder = volumePath.parent_path() / ("." + volumePath.stem().string() + "_meta");
    boost::system::error_code error;
    if (fs::exists(fs::symlink_status(storeFolder, error)))
    {
        Print(2, "Sign %s: the metadata snapshot could not be written; the project was not signed.", name.c_str());
        return false;
    }

    VolumeFile::OpenResult opened = VolumeFile::Open(name, VolumeOpenMode::ReadWrite, true);
    if (opened.m_status != VolumeFileStatus::Ok || !opened.m_file)
    {
        Print(2, "Sign %s: the volume file cannot be opened for signing.", name.c_str());
        return false;
    }
    VolumeFile& file = *opened.m_file;
    const fs::path snapshot = SnapshotOf(volumePath);
    const fs::path meshArchive = MeshArchiveOf(volumePath);
    // The callback appends the parts in the order Manifest::Parse expects. The manifest has to
    // arrive empty, since Parse counts its offsets from the first byte.
    const bool committed = file.CommitSignature(
        [&](const VolumeHeader& signedHeader, const IndexTable& index, std::vector<uint8_t>& manifest)
        {
            const std::vector<uint64_t> offsets = DistinctOffsets(index.m_entries);
            // The manifest is a single record body, so its fixed parts and 40 bytes for each
            // record have to fit in k_maxRecordBodySize. Testing first saves reading all records
            // in vain.
            if (offsets.size() > (size_t(k_maxRecordBodySize) - k_manifestFixedSize) / k_manifestEntrySize)
            {
                Print(2, "Sign %s: the project holds too many records for one manifest.", name.c_str());
                return false;
            }
            Append<uint32_t>(manifest, k_manifestVersion);
            const Digest headerDigest = HeaderDigest(signedHeader);
            manifest.insert(manifest.end(), headerDigest.begin(), headerDigest.end());
            const Digest indexDigest = IndexDigest(index.Serialise());
            manifest.insert(manifest.end(), indexDigest.begin(), indexDigest.end());
            Append<uint64_t>(manifest, offsets.size());
            for (uint64_t offset : offsets)
            {
                Record record;
                if (!file.ReadRecordAt(offset, record))
                {
                    Print(2, "Sign %s: the record at %llu is damaged; the project was not signed.", name.c_str(),
                          static_cast<unsigned long long>(offset));
                    return false;
                }
                Append<uint64_t>(manifest, offset);
                const Digest digest = RecordDigest(record);
                manifest.insert(manifest.end(), digest.begin(), digest.end());
            }
            // Parse tells these two digests apart by position alone, so the snapshot has to come
            // first.
            for (const fs::path& path : {snapshot, meshArchive})
            {
                Digest digest;
                if (!FileDigest(path, digest))
                {
                    Print(2, "Sign %s: %s cannot be read.", name.c_str(), path.string().c_str());
                    return false;
                }
                manifest.insert(manifest.end(), digest.begin(), digest.end());
            }
            // The key goes in before signing and is thus covered too; manifest.size() is now what
            // Parse later computes as m_signedSize.
            manifest.insert(manifest.end(), key.GetPublicKey().begin(), key.GetPublicKey().end());
            uint8_t signature[64];
            if (!key.SignDetached(manifest.data(), manifest.size(), signature))
                return false;
            manifest.insert(manifest.end(), signature, signature + 64);
            return true;
        });
    // The writable file is closed and released before VerifyFile opens the same path.
    file.Close();
    opened.m_file.reset();
    if (!committed)
    {
        Print(2, "Sign %s: the project was not signed.", name.c_str());
        return false;
    }
    // The signer may not be in the trusted list, so its key counts as trusted for this one check,
    // which reads each record back from the committed file.
    const PublicSigningKey signer = key.GetPublicKey();
    if (!VerifyFile(volumePath, true, &signer))
    {
        Print(2, "Sign %s: the signed project does not pass its check.", name.c_str());
        return false;
    }
    return true;
}

} // namespace ProjectIO
