// Signed projects on real files: signing, verification at opening, per-block checks, the full check, the
// overlay store of a signed project, and the key files.

#include <stdlib.h>

#include <cstring>
#include <fstream>
#include <string>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <sodium.h>

#include "ProjectFileIO/ProjectIO.h"
#include "ProjectFileIO/ProjectImplStandard.h"
#include "ProjectFileIO/RecordCodec.h"
#include "ProjectFileIO/Signing.h"
#include "ProjectTestSupport.h"

// The test files of a folder are compiled together; this one keeps its names in a namespace of its own.
namespace SigningTestLocal
{

using namespace ProjectIO;
using TestSupport::LogLines;
using ProjectTestSupport::MakeBlock;
using ProjectTestSupport::SameVoxels;
using ProjectTestSupport::ScratchFolder;
namespace fs = boost::filesystem;

namespace
{
const glm::ivec3 k_blockSize(16, 16, 8);
constexpr int k_frames = 2;
// The root and its eight children, so the paths run from 0 to 8.
constexpr int k_nodes = 9; // height 1

// A file that cannot be opened gives an empty string rather than an error. The changed-byte test
// relies on this to notice that there is no mesh archive yet.
std::string ReadFile(const fs::path& path)
{
    std::ifstream stream(path.string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

// The stream is a temporary, so it is flushed and closed at the end of the statement and the
// caller can open the file again at once.
void WriteFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path.string(), std::ios::binary | std::ios::trunc) << bytes;
}

// Copies the bytes because the position need not be aligned for a 64-bit read. The value is taken
// in the machine's byte order, and eight bytes must be there from the given position on.
uint64_t U64At(const std::string& bytes, size_t at)
{
    uint64_t value = 0;
    std::memcpy(&value, bytes.data() + at, 8);
    return value;
}

// The last argument differs for each block: frame 0 gives 1 to 9 and frame 1 gives 101 to 109. A
// test can therefore rebuild the expected voxels instead of keeping them, and a block returned for
// the wrong frame or path shows up.
Raster BlockFor(int t, int path)
{
    return MakeBlock(Raster::R16, k_blockSize, uint32_t(t * 100 + path + 1));
}

// Gives each test a fresh unsigned project and a new key whose public half is the only trusted
// one. The trusted keys and the environment belong to the whole process, so TearDown has to put
// both back or they would reach the next test.
class SigningTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Overlay stores of signed projects go to the per-user data folder.
        const char* previous = std::getenv("XDG_DATA_HOME");
        // Copied into a string because the pointer from getenv may no longer be valid after
        // setenv. The separate flag tells a variable that was unset from one that was set but
        // empty.
        m_previousDataHome = previous ? previous : "";
        m_hadDataHome = previous != nullptr;
        ::setenv("XDG_DATA_HOME", (m_folder.Path() / "data").c_str(), 1);

        m_volume = MakeProject(m_folder.Path(), "Atlas");
        ASSERT_TRUE(m_key.Generate());
        SetTrustedSigningKeys({m_key.GetPublicKey()});
    }
    void TearDown() override
    {
        SetTrustedSigningKeys({});
        if (m_hadDataHome)
            ::setenv("XDG_DATA_HOME", m_previousDataHome.c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
    }

    // A finished project with every block of two frames and one metadata record.
    static fs::path MakeProject(const fs::path& folder, const std::string& name)
    {
        // The project closes when this local goes out of scope, which signing needs because Sign
        // refuses a project still open in this process. The blocks are waited for before the
        // conversion is finished. The checks are EXPECT because ASSERT cannot be used in a
        // function that returns a value.
        Project project = CreateProject(folder, name, false);
        project.Init(UINT16, static_cast<Channels>(1), k_blockSize, k_frames, 1);
        for (int t = 0; t < k_frames; ++t)
            for (int path = 0; path < k_nodes; ++path)
                EXPECT_TRUE(project.AddBlock(BlockFor(t, path), t, path, MemoryReservation(), false));
        project.Wait();
        project.FinilizeConversion();
        EXPECT_EQ(project.GetStatus(), PS_VALID);
        EXPECT_TRUE(project.GetDBAccessor().SetString("citation", "signed data"));
        return project.GetPathToTsjFile();
    }

    // The signed project copied into a folder of its own, for one tampering case.
    fs::path CopyOfSigned(const std::string& caseName)
    {
        // Each case needs a name of its own, since copying onto an existing file throws. The
        // project must be closed too: a subfolder, such as the live metadata folder, could not be
        // copied as a file. The volume keeps its file name, so the files beside it still match it.
        const fs::path target = m_folder.Path() / caseName;
        fs::create_directories(target);
        for (const fs::directory_entry& entry : fs::directory_iterator(m_volume.parent_path()))
            fs::copy_file(entry.path(), target / entry.path().filename());
        return target / m_volume.filename();
    }

    ScratchFolder m_folder;
    fs::path m_volume;
    SigningKey m_key;
    std::string m_previousDataHome;
    bool m_hadDataHome = false;
};

} // namespace

TEST_F(SigningTest, ASignedProjectVerifiesAndIsReadOnly)
{
    EXPECT_FALSE(IsProjectSigned(m_volume));
    // Taken before signing because Sign wipes the key, and the trusted list is set again from this
    // copy at the end of the test.
    const PublicSigningKey signer = m_key.GetPublicKey();
    ASSERT_TRUE(Sign(m_volume, m_key));
    EXPECT_FALSE(m_key.IsSet()); // wiped after signing
    EXPECT_TRUE(IsProjectSigned(m_volume));
    EXPECT_TRUE(VerifySignedProject(m_volume));
    // Read after signing and compared once the project has been opened, read, annotated and
    // closed, which shows that none of this writes to the signed files.
    const std::string volumeBytes = ReadFile(m_volume);
    const std::string snapshot = ReadFile(m_volume.parent_path() / "Atlas.tsm");
    const std::string backup = ReadFile(m_volume.parent_path() / "Atlas.bak");
    ASSERT_FALSE(snapshot.empty());

    {
        // The scope closes the project before its files are compared and before the second
        // opening, which has to find the stored note on disk.
        Project project = OpenProject(m_volume);
        ASSERT_EQ(project.GetStatus(), PS_VALID);
        EXPECT_TRUE(project.IsSigned());
        EXPECT_EQ(project.GetProjectHash().size(), 64u);
        for (int t = 0; t < k_frames; ++t)
            for (int path = 0; path < k_nodes; ++path)
                EXPECT_TRUE(SameVoxels(project.GetBlockSynchronous(t, path, MemoryReservation(), false), BlockFor(t, path)));
        EXPECT_FALSE(project.AddBlock(BlockFor(0, 1), 0, 1, MemoryReservation(), false));
        // Metadata come from N.tsm; changes go to an overlay outside the project folder.
        DBAccessor db = project.GetDBAccessor();
        ASSERT_TRUE(db.IsOpen());
        EXPECT_EQ(db.GetString("citation", ""), "signed data");
        EXPECT_TRUE(db.SetString("citation", "a local note"));
        EXPECT_FALSE(fs::exists(m_volume.parent_path() / ".Atlas_meta"));
        EXPECT_EQ(db.GetPath().parent_path(), m_folder.Path() / "data" / "Tessaly");
    }
    EXPECT_EQ(ReadFile(m_volume), volumeBytes);
    EXPECT_EQ(ReadFile(m_volume.parent_path() / "Atlas.tsm"), snapshot);
    EXPECT_EQ(ReadFile(m_volume.parent_path() / "Atlas.bak"), backup);
    EXPECT_TRUE(IsProjectSigned(m_volume));
    {
        // The overlay persists for the next opening.
        Project project = OpenProject(m_volume);
        EXPECT_EQ(project.GetDBAccessor().GetString("citation", ""), "a local note");
    }

    // Trust comes from the configured keys only.
    SetTrustedSigningKeys({});
    EXPECT_FALSE(IsProjectSigned(m_volume));
    EXPECT_FALSE(OpenProject(m_volume).IsSigned());
    SetTrustedSigningKeys({signer});
    EXPECT_TRUE(IsProjectSigned(m_volume));
}

TEST_F(SigningTest, TwoCopiesOfASignedProjectKeepTheirOwnOverlays)
{
    ASSERT_TRUE(Sign(m_volume, m_key));
    const fs::path copy = CopyOfSigned("copy");
    fs::path overlay;
    {
        Project original = OpenProject(m_volume);
        ASSERT_TRUE(original.IsSigned());
        overlay = original.GetDBAccessor().GetPath();
        ASSERT_TRUE(original.GetDBAccessor().SetString("citation", "noted on the original"));
    }
    {
        Project other = OpenProject(copy);
        ASSERT_TRUE(other.IsSigned());
        // Both folders hold the same bytes, so the overlay's path has to depend on more than the
        // project's contents. The copy still shows the signed citation, not the note made on the
        // original.
        EXPECT_NE(other.GetDBAccessor().GetPath(), overlay);
        EXPECT_EQ(other.GetDBAccessor().GetString("citation", ""), "signed data");
    }

    // An overlay named by the project hash alone (as earlier versions named it) is adopted once.
    std::string hash;
    {
        Project original = OpenProject(m_volume);
        hash = original.GetProjectHash();
    }
    // The older form of the name, with the first 16 characters of the hash and nothing that tells
    // one copy from another. The rename is possible here because the projects opened above are
    // closed.
    const fs::path earlier = overlay.parent_path() / (".Atlas_" + hash.substr(0, 16) + "_meta");
    fs::rename(overlay, earlier);
    {
        TestSupport::LogLines log;
        Project original = OpenProject(m_volume);
        EXPECT_EQ(original.GetDBAccessor().GetString("citation", ""), "noted on the original") << log.Text();
        EXPECT_TRUE(log.Contains("was renamed")) << log.Text();
    }
    EXPECT_FALSE(fs::exists(earlier));
    // The folder is back under the path recorded at the first opening, so it was moved and not
    // copied.
    EXPECT_TRUE(fs::is_directory(overlay));
}

TEST_F(SigningTest, SignRefusesWhatItCannotSign)
{
    SigningKey noKey;
    EXPECT_FALSE(Sign(m_volume, noKey));
    {
        Project open = OpenProject(m_volume);
        SigningKey key;
        ASSERT_TRUE(key.Generate());
        EXPECT_FALSE(Sign(m_volume, key)); // open in this process
    }
    {
        SigningKey key;
        ASSERT_TRUE(key.Generate());
        // Initialised but never finished, then closed, so that the refusal cannot come from the
        // project being open.
        Project empty = CreateProject(m_folder.Path(), "Unfinished", false);
        const fs::path path = empty.GetPathToTsjFile();
        empty.Init(UINT16, static_cast<Channels>(1), k_blockSize, 1, 0);
        empty.Close();
        EXPECT_FALSE(Sign(path, key)); // conversion never finished
    }
    {
        // A placed structure whose cache file holds no structure record (its name's length is -1): embedding
        // it throws the serialisation's error, which refuses the signing.
        const char* previous = std::getenv("XDG_STATE_HOME");
        const std::string previousStateHome = previous ? previous : "";
        ::setenv("XDG_STATE_HOME", (m_folder.Path() / "state").c_str(), 1);
        {
            // Only the placement is stored in the project here. The structure's data would come
            // from the cache file written below, which is why a bad cache file shows up at signing
            // and not at this point.
            Project project = OpenProject(m_volume);
            ASSERT_TRUE(project.GetImpl()->SetPDB("default", "1bad", glm::mat4(1.0f)));
            project.Close();
        }
        const fs::path cache = m_folder.Path() / "state" / "Tessaly" / "1bad.bin";
        fs::create_directories(cache.parent_path());
        // The length 8 is needed because the literal holds NUL bytes. The last four bytes are all
        // 0xff, which read as a signed 32-bit number give the -1.
        WriteFile(cache, std::string("\x01\0\0\0\xff\xff\xff\xff", 8));
        SigningKey key;
        ASSERT_TRUE(key.Generate());
        TestSupport::LogLines log;
        EXPECT_FALSE(Sign(m_volume, key));
        EXPECT_TRUE(log.Contains("could not be embedded"));
        // The key is wiped after a failed signing as well, so a caller cannot try again with the
        // same object.
        EXPECT_FALSE(key.IsSet());
        EXPECT_FALSE(IsProjectSigned(m_volume));
        // The structure stays placed in the project, and without the bad cache file the signing
        // further down succeeds.
        fs::remove(cache);
        if (previous)
            ::setenv("XDG_STATE_HOME", previousStateHome.c_str(), 1);
        else
            ::unsetenv("XDG_STATE_HOME");
    }
    ASSERT_TRUE(Sign(m_volume, m_key));
    // A new key, because m_key was wiped by the signing just done. The refusal must also leave the
    // first signature valid.
    SigningKey again;
    ASSERT_TRUE(again.Generate());
    EXPECT_FALSE(Sign(m_volume, again)); // signed already
    EXPECT_TRUE(IsProjectSigned(m_volume));
}

TEST_F(SigningTest, ASetFlagWithoutSignatureIsNotSigned)
{
    std::string bytes = ReadFile(m_volume);
    // Sets only the flag bit in the header and adds no signature. The project must then open as an
    // ordinary one, with its blocks still readable.
    bytes[36] |= 1; // SIGNED
    WriteFile(m_volume, bytes);
    EXPECT_FALSE(IsProjectSigned(m_volume));
    Project project = OpenProject(m_volume);
    EXPECT_FALSE(project.IsSigned());
    EXPECT_TRUE(SameVoxels(project.GetBlockSynchronous(0, 0, MemoryReservation(), false), BlockFor(0, 0)));
}

TEST_F(SigningTest, AChangedByteInTheSignedMetadataBreaksTheSignature)
{
    ASSERT_TRUE(Sign(m_volume, m_key));
    const std::string signedBytes = ReadFile(m_volume);
    // Both positions are read from the signed header, at bytes 48 and 72, so the cases below
    // follow the file's real layout. The signature has to lie behind the 128-byte header.
    const uint64_t indexPosition = U64At(signedBytes, 48);
    const uint64_t signatureOffset = U64At(signedBytes, 72);
    ASSERT_GT(signatureOffset, 128u);

    struct Case
    {
        const char* m_name;
        const char* m_file; // "tsj", "tsm" or "meshz"
        // Position of the byte to change; not used when the file does not exist yet and is created
        // instead.
        uint64_t m_offset;
    };
    // The manifest cases add 20 to skip the fields in front of a record's body, so their second
    // number counts from the start of the body.
    const Case cases[] = {
        {"header: block size", "tsj", 8},
        {"header: tree arity", "tsj", 44},
        {"header: key salt", "tsj", 90},
        {"header: reserved", "tsj", 110},
        {"header: signature offset", "tsj", 72},
        {"index: an entry", "tsj", indexPosition + 12},
        {"index: blocks per frame", "tsj", indexPosition + 4},
        {"manifest: header digest", "tsj", signatureOffset + 20 + 4},
        {"manifest: record list", "tsj", signatureOffset + 20 + 80},
        {"manifest: signature", "tsj", signatureOffset + 20 + 200},
        {"snapshot", "tsm", 40},
        {"mesh archive added after signing", "meshz", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_name);
        // A copy for each case keeps one change from hiding another. The subtraction gives the
        // case's index and works only because the loop variable is a reference into the array.
        const fs::path copy = CopyOfSigned(std::string("case-") + std::to_string(&c - cases));
        // Shows that the copy verifies before it is touched, so a failure below can only come from
        // the change.
        ASSERT_TRUE(IsProjectSigned(copy));
        const fs::path target = copy.parent_path() / ("Atlas." + std::string(c.m_file));
        std::string bytes = ReadFile(target);
        // Only the mesh archive is absent from the copy, so this branch adds a file, while the
        // other one flips a bit. An XOR with a non-zero value changes the byte whatever it held,
        // so no case can pass by leaving the file as it was.
        if (bytes.empty())
            bytes = "a mesh archive that was not signed";
        else
            bytes[c.m_offset] = char(bytes[c.m_offset] ^ 0x10);
        WriteFile(target, bytes);
        EXPECT_FALSE(IsProjectSigned(copy));
        EXPECT_FALSE(VerifySignedProject(copy));
        EXPECT_FALSE(OpenProject(copy).IsSigned());
    }
}

TEST_F(SigningTest, EveryHeaderByteIsCovered)
{
    ASSERT_TRUE(Sign(m_volume, m_key));
    const std::string signedBytes = ReadFile(m_volume);
    for (size_t offset = 0; offset < 128; ++offset)
    {
        // The lowest and the highest bit of each byte, which makes 256 changed headers. The
        // highest bit matters for the frame count, where it can turn the number negative.
        for (const char flip : {char(0x01), char(0x80)})
        {
            // The cast makes the second flip print as 128; a signed char would print as -128.
            SCOPED_TRACE("byte " + std::to_string(offset) + " flipped by " + std::to_string(uint8_t(flip)));
            std::string bytes = signedBytes;
            bytes[offset] = char(bytes[offset] ^ flip);
            WriteFile(m_volume, bytes);
            // The main header's frame count is replaced by the committed one at every opening; the digest
            // covers that one. The commit position, index checksum and signature offset (48-63, 72-79) are
            // left out of the digest and caught by the index and signature look-ups.
            // A negative count is refused by the opening's header checks before that.
            int32_t frames = 0;
            // Read from the changed bytes, since the outcome depends on the new value. With a
            // count of 2, flipping 0x01 in byte 23 gives 16777218, which passes, while 0x80 in the
            // same byte sets the sign bit and is refused.
            std::memcpy(&frames, bytes.data() + 20, sizeof frames);
            const bool passes = offset >= 20 && offset < 24 && frames >= 0;
            EXPECT_EQ(IsProjectSigned(m_volume), passes);
            EXPECT_EQ(VerifySignedProject(m_volume), passes);
        }
    }
    // With the original bytes back the project verifies again, so the refusals came from the flips
    // and left nothing behind.
    WriteFile(m_volume, signedBytes);
    EXPECT_TRUE(IsProjectSigned(m_volume));
}

TEST_F(SigningTest, AProjectSignedByAnEarlierVersionStillVerifies)
{
    // Signed when the header digest was taken from the parsed header rather than the bytes on disk.
    const fs::path fixture = fs::path(TS_TEST_DATA_DIR) / "signed-before-header-bytes";
    const fs::path folder = m_folder.Path() / "earlier" / "Atlas";
    fs::create_directories(folder);
    for (const char* name : {"Atlas.tsj", "Atlas.tsm"})
        fs::copy_file(fixture / name, folder / name);
    std::vector<PublicSigningKey> keys;
    // The fixture was signed with another key, so its own key file replaces the list made in
    // SetUp.
    ASSERT_TRUE(LoadTrustedSigningKeys(fixture / "trusted.tspk", keys));
    SetTrustedSigningKeys(keys);
    EXPECT_TRUE(IsProjectSigned(folder / "Atlas.tsj"));
    EXPECT_TRUE(VerifySignedProject(folder / "Atlas.tsj"));
    Project project = OpenProject(folder / "Atlas.tsj");
    EXPECT_TRUE(project.IsSigned());
    EXPECT_EQ(project.GetDBAccessor().GetString("citation", ""), "signed data");
}

TEST_F(SigningTest, AChangedRecordFailsItsBlockReadAndTheFullCheck)
{
    ASSERT_TRUE(Sign(m_volume, m_key));
    uint64_t offset = 0;
    {
        // The project is opened only to ask where the record of frame 1, path 3 lies, and the
        // scope closes it before the file is rewritten.
        Project project = OpenProject(m_volume);
        auto* backEnd = dynamic_cast<ProjectImplStandard*>(project.GetImpl().get());
        ASSERT_NE(backEnd, nullptr);
        offset = backEnd->GetVolumeFile()->GetRecordOffset(1, 3);
    }
    ASSERT_NE(offset, 0u);
    // One body byte changed, with the record's checksum made to match again: only the signature can tell.
    std::string bytes = ReadFile(m_volume);
    // The body's size is at byte 4 of the record, the checksum at byte 16 and the body from byte
    // 20 on. The checksum covers the fields from byte 4 as well as the body, so it is computed
    // after the body byte has changed.
    int32_t bodySize = 0;
    std::memcpy(&bodySize, bytes.data() + offset + 4, 4);
    bytes[offset + 20 + 7] = char(bytes[offset + 20 + 7] ^ 0x01);
    const uint32_t check = RecordChecksum(reinterpret_cast<const uint8_t*>(bytes.data() + offset + 4),
                                          reinterpret_cast<const uint8_t*>(bytes.data() + offset + 20), uint64_t(bodySize));
    std::memcpy(bytes.data() + offset + 16, &check, 4);
    WriteFile(m_volume, bytes);

    EXPECT_TRUE(IsProjectSigned(m_volume)); // the metadata are intact
    // Opening checks the metadata only, so a changed block goes unnoticed there; the full check
    // also goes through the records and finds it.
    EXPECT_FALSE(VerifySignedProject(m_volume));
    TestSupport::LogLines log;
    Project project = OpenProject(m_volume);
    EXPECT_TRUE(project.IsSigned());
    EXPECT_FALSE(project.GetBlockSynchronous(1, 3, MemoryReservation(), false).Valid());
    EXPECT_TRUE(log.Contains("changed after the project was signed")) << log.Text();
    // The other 17 of the 18 blocks must still be readable: a bad record costs its own block and
    // not the project.
    for (int t = 0; t < k_frames; ++t)
    {
        for (int path = 0; path < k_nodes; ++path)
        {
            if (t != 1 || path != 3)
            {
                EXPECT_TRUE(SameVoxels(project.GetBlockSynchronous(t, path, MemoryReservation(), false), BlockFor(t, path)));
            }
        }
    }
}

TEST_F(SigningTest, KeyFilesKeepTheSecretKeyEnciphered)
{
    const fs::path keyFile = m_folder.Path() / "signer.key";
    const std::string passphrase = "correct horse battery staple";
    ASSERT_TRUE(m_key.Save(keyFile, passphrase));
    const std::string stored = ReadFile(keyFile);
    EXPECT_EQ(stored.size(), 160u);
    EXPECT_EQ(stored.find(passphrase), std::string::npos);
    // The octal mask keeps the group's and others' bits. A mode of 0600 gives 0 and passes, while
    // 0640 would give 0040.
    EXPECT_EQ(fs::status(keyFile).permissions() & 0077, 0);

    SigningKey wrong;
    TestSupport::LogLines log;
    EXPECT_FALSE(wrong.Load(keyFile, "wrong passphrase"));
    EXPECT_FALSE(wrong.IsSet());
    // The text searched for is the very passphrase that was tried, so this checks that a failed
    // load does not write it to the log.
    EXPECT_FALSE(log.Contains("wrong passphrase"));
    std::string damaged = stored;
    // One flipped bit in the 160 bytes must be noticed even when the passphrase is right.
    damaged[100] ^= 1;
    WriteFile(m_folder.Path() / "damaged.key", damaged);
    EXPECT_FALSE(wrong.Load(m_folder.Path() / "damaged.key", passphrase));

    SigningKey loaded;
    ASSERT_TRUE(loaded.Load(keyFile, passphrase));
    EXPECT_EQ(loaded.GetPublicKey(), m_key.GetPublicKey());
    // Signs with the loaded copy, so that copy is the one wiped and m_key can still give its
    // public key below.
    ASSERT_TRUE(Sign(m_volume, loaded));
    EXPECT_TRUE(IsProjectSigned(m_volume));

    // Trusted keys travel in their own file.
    const fs::path trustedFile = m_folder.Path() / "trusted.keys";
    ASSERT_TRUE(SaveTrustedSigningKeys(trustedFile, {m_key.GetPublicKey()}));
    // A 12-byte start and 32 bytes for each key, so one key makes 44 bytes. The file cut to 43
    // bytes below must be refused.
    EXPECT_EQ(fs::file_size(trustedFile), 12u + 32u);
    std::vector<PublicSigningKey> keys;
    ASSERT_TRUE(LoadTrustedSigningKeys(trustedFile, keys));
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0], m_key.GetPublicKey());
    std::string truncated = ReadFile(trustedFile);
    truncated.pop_back();
    WriteFile(trustedFile, truncated);
    EXPECT_FALSE(LoadTrustedSigningKeys(trustedFile, keys));
    // The vector still held the key from the load before, so a failed load has to clear it;
    // otherwise a caller could go on with old keys.
    EXPECT_TRUE(keys.empty());
}

} // namespace SigningTestLocal
