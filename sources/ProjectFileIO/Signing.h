#pragma once

// Signed projects (Ed25519, libsodium).
//
// What is signed is a manifest, stored in the volume file as the body of the signature record (time point -1,
// path -1) whose offset the header holds at byte 72 (doc/volume-file.md has the byte table):
//   uint32 version 1 | header digest | index digest | uint64 R | R x (uint64 record offset, record digest)
//   | digest of N.tsm | digest of N.meshz | 32-byte Ed25519 public key | 64-byte signature
// Digests are BLAKE2b-256. The header digest covers the fixed header as the signing commit writes it, with
// the commit position, index checksum and signature offset (bytes 48..63 and 72..79) taken as zero; the index
// digest covers the committed index without its position and tag; a record digest covers the record from its
// start marker to its end marker; an absent N.tsm or N.meshz has a digest of 32 zero bytes. The signature
// covers everything before it.
//
// Checks are spread out: opening verifies the signature and the header, index, N.tsm and N.meshz digests
// (cost in proportion to the metadata); each block read compares its record with the manifest; the full
// check (VerifySignedProject) hashes every record.
//
// Keys: the private key is supplied to Sign at run time and never stored in the project; on disk it lives
// only in a signing key file, enciphered under a passphrase. Verification trusts only the public keys given
// to SetTrustedSigningKeys (typically read from a trusted key file); none is built in, so by default no
// project verifies. doc/project-folder.md has the byte tables of both key files.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "ProjectFileIO/VolumeFile.h"
#include "TsApi.h"

namespace ProjectIO
{

using PublicSigningKey = std::array<uint8_t, 32>;
using Digest = std::array<uint8_t, 32>;

// An Ed25519 key pair whose secret half lives in guarded memory and is wiped when the object goes.
class TS_API SigningKey
{
public:
    SigningKey();
    ~SigningKey();
    SigningKey(const SigningKey&) = delete;
    SigningKey& operator=(const SigningKey&) = delete;

    bool IsSet() const { return m_set; }
    const PublicSigningKey& GetPublicKey() const { return m_public; }
    void Wipe();

    // A new random key pair.
    bool Generate();
    // The signing key file: the secret key enciphered under `passphrase` (Argon2id, XSalsa20-Poly1305),
    // written atomically and readable by its owner only. The passphrase is never stored.
    bool Save(const boost::filesystem::path& file, const std::string& passphrase) const;
    // False (logged, never with the passphrase) for a missing, damaged or foreign file and a wrong passphrase.
    bool Load(const boost::filesystem::path& file, const std::string& passphrase);

    // Signs `size` bytes into `signature`.
    bool SignDetached(const uint8_t* message, size_t size, uint8_t (&signature)[64]) const;

private:
    unsigned char* m_secret = nullptr; // 64 bytes from sodium_malloc
    PublicSigningKey m_public{};
    bool m_set = false;
};

// The public keys whose signatures make a project signed. Empty until set.
TS_API void SetTrustedSigningKeys(std::vector<PublicSigningKey> keys);
TS_API std::vector<PublicSigningKey> GetTrustedSigningKeys();
// The trusted key file; false (logged) for a missing, damaged or foreign file.
TS_API bool LoadTrustedSigningKeys(const boost::filesystem::path& file, std::vector<PublicSigningKey>& keys);
TS_API bool SaveTrustedSigningKeys(const boost::filesystem::path& file, const std::vector<PublicSigningKey>& keys);

// The outcome of checking a signed volume file's metadata.
struct TS_API SignatureCheck
{
    // The SIGNED flag is set.
    bool m_flagged = false;
    // The signature holds under the manifest's key, and the header, index, N.tsm and N.meshz digests match.
    bool m_valid = false;
    // The manifest's key is a trusted one.
    bool m_trusted = false;
    // Why m_valid or m_trusted is false.
    std::string m_problem;
    // Lower-case hexadecimal BLAKE2b-256 of the manifest without its signature (64 characters), when valid.
    std::string m_projectHash;
    // (record offset, digest), sorted by offset, when valid.
    std::shared_ptr<const std::vector<std::pair<uint64_t, Digest>>> m_records;

    bool IsSigned() const { return m_valid && m_trusted; }
};

// Checks the metadata of an open volume file; `snapshot` and `meshArchive` are N.tsm and N.meshz.
TS_API SignatureCheck CheckSignature(VolumeFile& file, const boost::filesystem::path& snapshot,
                                     const boost::filesystem::path& meshArchive);
// Compares every record a block read delivers with the manifest of a valid check.
TS_API VolumeFile::RecordVerifier MakeRecordVerifier(const SignatureCheck& check);

// True only when the volume file's SIGNED flag is set and its signature verifies under a trusted key with
// the header, index, N.tsm and N.meshz digests matching. Reads the header, the index, the manifest and
// the two files; takes no lock.
TS_API bool IsProjectSigned(const boost::filesystem::path& volumePath);
// IsProjectSigned and, in addition, every record's digest.
TS_API bool VerifySignedProject(const boost::filesystem::path& volumePath);

// Signs a finished native project: embeds the molecular structures of every experiment, archives the
// meshes, closes the project (which writes N.tsm), then appends the signed manifest and commits. Refuses a
// project that is open in this process, signed already, unfinished or read-only. Wipes `key` in the end,
// whatever the outcome. True when the signed project passes the full check.
TS_API bool Sign(const boost::filesystem::path& volumePath, SigningKey& key);

} // namespace ProjectIO
