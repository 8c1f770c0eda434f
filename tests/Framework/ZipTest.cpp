// The zip container: writer and reader round trips, the byte layout, entry names, damaged archives (each
// refused with its message and without reading or allocating past what the archive holds), and a second
// implementation (/usr/bin/python3's zipfile) reading what the writer made.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>
#include <zlib.h>

#include "Framework/QVAssert.h"
#include "Framework/QVFileHandle.h"
#include "Framework/QVZipReader.h"
#include "Framework/QVZipWriter.h"
#include "Framework/StreamCipher.h"
#include "Support/ChildProcess.h"
#include "Support/LogCapture.h"

// The test files of a folder are compiled together; this one keeps its names in a namespace of its own.
namespace ZipTestLocal
{

namespace fs = boost::filesystem;

namespace
{

// The bytes go in as a pointer and a length, so zero bytes inside the data survive. Keep the
// string alive for as long as the handle is in use; the callers pass either a named string or a
// temporary that lasts until the AddFile call has returned.
QV::FileHandle MemorySource(const std::string& bytes)
{
    return QV::FileHandle(new QV::MemoryFile(bytes.data(), bytes.size()), "source");
}

// The path is the name the reader uses in its messages: a test further down expects "Zip file
// archive.zip has no ID 3 to open." with the default. As with a source, the string has to outlive
// the reader made on it.
QV::FileHandle MemoryArchive(const std::string& bytes, const char* path = "archive.zip")
{
    return QV::FileHandle(new QV::MemoryFile(bytes.data(), bytes.size()), path);
}

// Reads a whole file whatever its position, which matters for an archive just written, whose
// handle stands at its end. A failed read is recorded without stopping the test, since the ASSERT
// macros cannot be used in a function that returns a value; the result then keeps the file's
// length. An empty file must accept a read of 0 bytes.
std::string Contents(const QV::FileHandle& file)
{
    std::string bytes(file.GetSize(), '\0');
    file.Seek(0);
    EXPECT_TRUE(file.Read(bytes.data(), bytes.size()));
    return bytes;
}

// Compressible text with some variety, so deflate and LZ4 both have work to do.
std::string Text(size_t size, unsigned seed = 1)
{
    // The standard fixes the output of mt19937, so the same size and seed give the same text on
    // every run. Tests rely on this when they call Text(20000) once to write a file and again to
    // compare it.
    std::mt19937 random(seed);
    static const char* words[] = {"voxel ", "raster ", "octree ", "channel ", "block ", "frame ", "\n"};
    std::string text;
    while (text.size() < size)
        text += words[random() % 7];
    // The last word can overshoot, so the text is cut to length: at 999 of 1000 bytes, "channel "
    // would bring it to 1007. Callers count on the exact size.
    text.resize(size);
    return text;
}

// Deflate cannot shrink random bytes, so the stored data of such an entry stays about as long as
// its input. Tests that need many output buffers or large stored sizes use this rather than Text.
std::string Noise(size_t size, unsigned seed = 2)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

// Assembles a little-endian number, the byte order of zip fields: the bytes 86 A6 10 36 give
// 0x3610A686. The cast through unsigned char keeps a byte of 0x80 or more from being sign-extended
// over the higher ones, and at() throws on a wrong offset where plain indexing would read past the
// string.
uint64_t Le(const std::string& bytes, size_t offset, size_t width)
{
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i)
        value |= static_cast<uint64_t>(static_cast<unsigned char>(bytes.at(offset + i))) << (8 * i);
    return value;
}

// Counterpart of Le: overwrites width bytes in place and leaves the length alone, so every other
// offset stays valid. Bits of value above the width are dropped; 0x8000 in 2 bytes is stored as 00
// 80.
void SetLe(std::string& bytes, size_t offset, size_t width, uint64_t value)
{
    for (size_t i = 0; i < width; ++i)
        bytes.at(offset + i) = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// One entry to be written by BuildArchive. The tests fill it by position, so the order of the
// fields is part of its use; trailing ones may be left out, as in {"lz4", Text(100), 30}, which is
// whole, plain and a file.
struct Entry
{
    std::string name;
    std::string data; // ignored for directories
    // The tests use 0 for stored, 8 for deflate and 30 for LZ4. The writer refuses 30 when the
    // entry is written in parts, and 12 altogether.
    int method = 0;
    bool encipher = false;
    bool inParts = false;
    bool directory = false;
};

// Writes the entries in order into a growing memory file and returns the archive's bytes.
std::string BuildArchive(const std::vector<Entry>& entries, const char* password = "")
{
    // The writer works on the same underlying file as this handle, so the finished archive can be
    // read back through it once the inner scope has ended the writer.
    QV::FileHandle file(new MemoryFileAppenable(), "archive.zip");
    {
        QV::ZipWriter writer(file, password);
        for (const Entry& e : entries)
        {
            bool added = false;
            if (e.directory)
                added = writer.AddDirectory(e.name.c_str(), e.encipher);
            else if (e.inParts)
                added = writer.AddFileInParts(e.name.c_str(), MemorySource(e.data), e.method, e.encipher);
            else
                added = writer.AddFile(e.name, MemorySource(e.data), e.method, e.encipher);
            // A refused entry is recorded under its name and the loop goes on, so one run shows
            // all the entries that failed.
            EXPECT_TRUE(added) << e.name;
        }
        // Close is called by hand because its result tells whether the central directory was
        // written; leaving it to the end of the scope would also finish the archive but hide a
        // failure.
        EXPECT_TRUE(writer.Close());
    }
    return Contents(file);
}

// Gives each test an empty folder of its own and an empty log. Many tests end by expecting an
// empty log text, so anything logged earlier, even by a step that was meant to fail, has to be
// cleared before such a check.
class ZipTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_log.Clear();
        // This has to be a writable array: mkdtemp replaces the X's in place with the name it
        // chose. If it fails, the ASSERT in SetUp keeps the test body from running.
        char pattern[] = "/tmp/ts-zip-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_folder = pattern;
    }
    void TearDown() override
    {
        fs::remove_all(m_folder);
    }

    // The temporary stream is destroyed at the end of its statement, which flushes and closes the
    // file before the path is handed to another program or reader. Folders within name are not
    // created here, so a caller writing "source/a/one.txt" makes them first.
    fs::path WriteFile(const std::string& name, const std::string& bytes)
    {
        const fs::path path = m_folder / name;
        std::ofstream(path.string(), std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    // Runs python's zipfile on the archive: every entry that is a plain (not enciphered) stored or deflated file
    // is read with ZipFile.read(), which checks its CRC. Returns "name<TAB>size<TAB>crc" lines, or the error.
    std::string PythonRead(const fs::path& archive)
    {
        // The script writes encoded bytes to the binary output stream, so names such as
        // "日本/ファイル.txt" come out as UTF-8 whatever the locale. A CRC mismatch makes ZipFile.read()
        // raise, which ends the script with a non-zero status. Its filter has to agree with the
        // one a test uses to build the lines it expects.
        const fs::path script = WriteFile("read.py", R"(import sys, zipfile, zlib
with zipfile.ZipFile(sys.argv[1]) as z:
    for info in z.infolist():
        if info.filename.endswith('/') or info.flag_bits & 1 or info.compress_type not in (0, 8):
            continue
        data = z.read(info)
        sys.stdout.buffer.write(('%s\t%d\t%08x\n' % (info.filename, len(data), zlib.crc32(data))).encode('utf-8'))
)");
        const std::string output = (m_folder / "python.out").string();
        // The order of the redirections matters: standard error is joined to an output that
        // already goes to the file, so a Python traceback lands there too. The single quotes hold
        // as long as no path contains one.
        const std::string command = "/usr/bin/python3 '" + script.string() + "' '" + archive.string() + "' > '" +
                                    output + "' 2>&1";
        const int status = std::system(command.c_str());
        std::ifstream in(output, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        // The error text takes the place of the listing, so the comparison in the test fails and
        // prints the traceback along with it.
        return status == 0 ? text.str() : "python failed: " + text.str();
    }

    TestSupport::LogCapture m_log;
    fs::path m_folder;
};

// Builds the line the Python script prints for an entry, with the CRC as 8 lower-case hex digits.
// Both sides use zlib's CRC-32, so equal lines mean equal contents as far as size and CRC can
// tell.
std::string PythonLine(const std::string& name, const std::string& data)
{
    // The name stays out of this buffer because it can be 1023 bytes long. What is formatted needs
    // at most 32 bytes: two tabs, 20 digits of size, 8 of CRC, the newline and the terminating
    // zero.
    char line[64];
    std::snprintf(line, sizeof(line), "\t%zu\t%08x\n", data.size(),
                  static_cast<unsigned>(crc32_z(0, reinterpret_cast<const unsigned char*>(data.data()), data.size())));
    return name + line;
}

} // namespace

// Every method, enciphered and plain, whole and in parts, at the sizes where the streaming code changes course:
// empty, small, exactly two chunks, and noise whose deflate output fills the chunk buffer several times.
TEST_F(ZipTest, EveryKindOfEntryRoundTrips)
{
    const std::string sizes[] = {std::string(), Text(1000), Text(2 * 1048576, 3), Noise(1048576 + 13)};
    // The two folder entries come first, so the files written after them have their parents.
    // Everything below "secret/" is enciphered and everything below "dir/" is plain, a split the
    // wrong-password part depends on.
    std::vector<Entry> entries = {{"dir/", {}, 0, false, false, true}, {"secret/", {}, 0, true, false, true}};
    for (int method : {0, 8, 30})
        for (bool encipher : {false, true})
            for (bool inParts : {false, true})
            {
                // AddFileInParts refuses LZ4, so that pairing is left out. That leaves 4
                // combinations each for stored and deflate and 2 for LZ4, 10 in all, times 4
                // sizes: 40 files.
                if (inParts && method == 30)
                    continue;
                for (size_t s = 0; s < std::size(sizes); ++s)
                {
                    // The name spells out the case: "dir/m8w1" is plain, deflated, written whole,
                    // with sizes[1] as its data. The wrong-password part opens that entry by this
                    // name, so the scheme and the order of sizes belong together.
                    const std::string name = std::string(encipher ? "secret/" : "dir/") + "m" +
                                             std::to_string(method) + (inParts ? "p" : "w") + std::to_string(s);
                    entries.push_back({name, sizes[s], method, encipher, inParts, false});
                }
            }
    const std::string bytes = BuildArchive(entries, "Pa55word");

    QV::ZipReader reader(MemoryArchive(bytes), "Pa55word");
    ASSERT_TRUE(reader.IsValid()) << m_log.Text();
    // Folders are not counted as files, hence the 2 taken off for "dir/" and "secret/".
    EXPECT_EQ(reader.GetFileCount(), entries.size() - 2);
    EXPECT_TRUE(reader.DirExists("secret"));
    for (const Entry& e : entries)
    {
        if (e.directory)
            continue;
        const QV::FileHandle file = reader.OpenFile(e.name.c_str());
        ASSERT_TRUE(file.Valid()) << e.name << m_log.Text();
        EXPECT_EQ(file.GetPath().string(), e.name);
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both strings on a failure,
        // here up to 2 MiB each.
        EXPECT_TRUE(Contents(file) == e.data) << e.name;
    }
    EXPECT_EQ(m_log.Text(), "");

    // The wrong password: enciphered names decipher to garbage and no enciphered entry with data opens (it
    // fails to decode or fails its CRC); plain entries still open.
    m_log.Clear();
    QV::ZipReader wrong(MemoryArchive(bytes), "not it");
    EXPECT_FALSE(wrong.DirExists("secret"));
    // Plain names and plain data do not depend on the password, so this entry has to open even
    // with the wrong one.
    EXPECT_EQ(Contents(wrong.OpenFile("dir/m8w1")), sizes[1]);
    for (size_t id = 0; id < wrong.GetFileCount(); ++id)
    {
        const QV::FileHandle file = wrong.OpenFileByID(static_cast<int>(id));
        // Entries without data are passed over: an enciphered one may open under a wrong password,
        // and its empty content would say nothing about the key.
        if (!file.Valid() || file.GetSize() == 0)
            continue;
        const std::string data = Contents(file);
        bool plain = false;
        // Under the wrong password the enciphered names are garbled, so an entry cannot be looked
        // up by name in the list. It is matched by contents: whatever opened must be the data of a
        // plain entry, not garbage that got past the checks.
        for (const Entry& e : entries)
            plain = plain || (!e.encipher && e.data == data);
        EXPECT_TRUE(plain) << "entry " << id;
    }
}

TEST_F(ZipTest, StreamedEnciphersDeflateOutputAcrossManyBufferFills)
{
    const std::string data = Noise(5 * 1048576 + 3, 9);
    const std::string bytes = BuildArchive({{"n.bin", data, 8, true, true, false}}, "k");
    // The stored size is the second number of the local ZIP64 field: 30 bytes of header, 5 of
    // name, then 2 of field ID, 2 of field length and 8 of uncompressed size before it, which
    // makes offset 47.
    const uint64_t stored = Le(bytes, 30 + 5 + 12, 8);
    EXPECT_GT(stored, 4u * 1048576u);
    // The enciphered data should not end on an 8-byte boundary, so that its last few bytes are
    // covered too. The number depends on the seed and on what deflate makes of it, so changing
    // either can break this line with nothing wrong in the writer.
    EXPECT_NE(stored % 8, 0u);
    QV::ZipReader reader(MemoryArchive(bytes), "k");
    EXPECT_TRUE(Contents(reader.OpenFile("n.bin")) == data);
}

// The bytes of a small archive, field by field.
TEST_F(ZipTest, LayoutIsExact)
{
    const std::string bytes = BuildArchive({{"d/", {}, 0, false, false, true}, {"d/f.txt", "hello", 0, false, false, false}});
    // Directory: local header (30) + "d/" (2); file: local header (30) + "d/f.txt" (7) + ZIP64 field (20) + 5.
    const size_t file = 32, data = file + 30 + 7 + 20, cd = data + 5;
    // With these sums the file header starts at 32, its data at 89, the central directory at 94,
    // its second record at 170, the ZIP64 end record at 251, the locator at 307 and the end record
    // at 327. The archive is 349 bytes long.
    const size_t cd2 = cd + 46 + 2 + 28, end64 = cd2 + 46 + 7 + 28, locator = end64 + 56, end = locator + 20;
    // Fatal, because the offsets below mean nothing if the total differs.
    ASSERT_EQ(bytes.size(), end + 22);

    struct Field
    {
        size_t offset, width;
        uint64_t value;
    };
    // A 32-bit field of 0xFFFFFFFF says that the true value is in the ZIP64 field. The local one
    // holds two 8-byte sizes behind a 4-byte head, 20 bytes; the central one adds the offset of
    // the local header, 28 bytes. The folder's local header has no such field, since its sizes of
    // 0 stand in the header. 0x3610A686 is the CRC-32 of "hello", and 44 is the ZIP64 end record's
    // 56 bytes less its first 12.
    const Field fields[] = {
        // directory local header
        {0, 4, 0x04034B50}, {4, 2, 62}, {6, 2, 0}, {8, 2, 0}, {10, 4, 0}, {14, 4, 0}, {18, 4, 0}, {22, 4, 0},
        {26, 2, 2}, {28, 2, 0},
        // file local header and local ZIP64 field
        {file, 4, 0x04034B50}, {file + 4, 2, 62}, {file + 6, 2, 0}, {file + 8, 2, 0}, {file + 14, 4, 0x3610A686},
        {file + 18, 4, 0xFFFFFFFF}, {file + 22, 4, 0xFFFFFFFF}, {file + 26, 2, 7}, {file + 28, 2, 20},
        {file + 37, 2, 1}, {file + 39, 2, 16}, {file + 41, 8, 5}, {file + 49, 8, 5},
        // central records
        {cd, 4, 0x02014B50}, {cd + 4, 2, 62}, {cd + 6, 2, 62}, {cd + 20, 4, 0xFFFFFFFF}, {cd + 24, 4, 0xFFFFFFFF},
        {cd + 28, 2, 2}, {cd + 30, 2, 28},
        {cd + 32, 2, 0}, {cd + 38, 4, 0}, {cd + 42, 4, 0xFFFFFFFF}, {cd + 48, 2, 1}, {cd + 50, 2, 24},
        {cd + 52, 8, 0}, {cd + 60, 8, 0}, {cd + 68, 8, 0},
        {cd2, 4, 0x02014B50}, {cd2 + 16, 4, 0x3610A686}, {cd2 + 20, 4, 0xFFFFFFFF}, {cd2 + 24, 4, 0xFFFFFFFF},
        {cd2 + 28, 2, 7}, {cd2 + 30, 2, 28}, {cd2 + 42, 4, 0xFFFFFFFF}, {cd2 + 53, 2, 1}, {cd2 + 55, 2, 24},
        {cd2 + 57, 8, 5}, {cd2 + 65, 8, 5}, {cd2 + 73, 8, file},
        // ZIP64 end record, locator, end record
        {end64, 4, 0x06064B50}, {end64 + 4, 8, 44}, {end64 + 12, 2, 62}, {end64 + 14, 2, 62}, {end64 + 16, 4, 0},
        {end64 + 20, 4, 0}, {end64 + 24, 8, 2}, {end64 + 32, 8, 2}, {end64 + 40, 8, end64 - cd}, {end64 + 48, 8, cd},
        {locator, 4, 0x07064B50}, {locator + 4, 4, 0}, {locator + 8, 8, end64}, {locator + 16, 4, 1},
        {end, 4, 0x06054B50}, {end + 4, 2, 0}, {end + 6, 2, 0}, {end + 8, 2, 2}, {end + 10, 2, 2},
        {end + 12, 4, 0xFFFFFFFF}, {end + 16, 4, 0xFFFFFFFF}, {end + 20, 2, 0},
    };
    for (const Field& f : fields)
        EXPECT_EQ(Le(bytes, f.offset, f.width), f.value) << "at offset " << f.offset;
    // The table checks lengths and offsets as numbers; these lines check that the names and the
    // data really stand where those numbers point.
    EXPECT_EQ(bytes.substr(30, 2), "d/");
    EXPECT_EQ(bytes.substr(file + 30, 7), "d/f.txt");
    EXPECT_EQ(bytes.substr(data, 5), "hello");
    EXPECT_EQ(bytes.substr(cd + 46, 2), "d/");
    EXPECT_EQ(bytes.substr(cd2 + 46, 7), "d/f.txt");
}

TEST_F(ZipTest, EncipheredEntriesKeepTheirFixedFieldsPlain)
{
    const std::string bytes = BuildArchive({{"s/", {}, 0, true, false, true}, {"s/f", "abc", 0, true, false, false}}, "pw");
    // Bit 0 of the flags marks an enciphered entry. It has to be readable without the password, as
    // do the lengths and sizes, or a reader could not find its way from one entry to the next.
    EXPECT_EQ(Le(bytes, 6, 2), 1u);
    EXPECT_NE(bytes.substr(30, 2), "s/");
    EXPECT_EQ(Le(bytes, 32 + 6, 2), 1u);
    // The second header starts at 32, after 30 bytes and "s/". Its ZIP64 field follows the 3-byte
    // name at 32 + 33, and the uncompressed size lies 4 bytes into that. The data comes after the
    // whole 20-byte field, at 32 + 53.
    EXPECT_EQ(Le(bytes, 32 + 37, 8), 3u);
    EXPECT_NE(bytes.substr(32 + 53, 3), "abc");
    QV::ZipReader reader(MemoryArchive(bytes), "pw");
    EXPECT_TRUE(reader.DirExists("s"));
    EXPECT_EQ(Contents(reader.OpenFile("s/f")), "abc");

    // A file whose enciphered name ends in the byte of "/" is still a file: the name is deciphered first.
    std::string keystream(64, '\0');
    // Enciphering zeros leaves the bare keystream, since the cipher combines data and keystream by
    // XOR. The search below uses it to predict what a name's last byte will become.
    StreamCipher::CryptWithKey(keystream.data(), keystream.size(), "pw");
    std::string name;
    for (size_t length = 2; length < keystream.size() && name.empty(); ++length)
    {
        // XOR undoes itself, so a name ending in this character is stored with "/" as its last
        // byte. With a keystream byte of 0x41, "/" (0x2F) would give 0x6E, the letter n. Lengths
        // are tried until the character is a letter or a digit, which keeps the plain name an
        // ordinary file name.
        const char last = static_cast<char>('/' ^ keystream[length - 1]);
        if (std::isalnum(static_cast<unsigned char>(last)))
            name = std::string(length - 1, 'e') + last;
    }
    ASSERT_FALSE(name.empty());
    const std::string slashed = BuildArchive({{name, "file", 8, true, false, false}}, "pw");
    // Makes sure the case is the intended one: the stored byte really is a slash, so a reader that
    // looked for a folder before deciphering would go wrong here.
    EXPECT_EQ(slashed[30 + name.size() - 1], '/');
    QV::ZipReader slashedReader(MemoryArchive(slashed), "pw");
    EXPECT_EQ(Contents(slashedReader.OpenFile(name.c_str())), "file");
}

TEST_F(ZipTest, PythonZipfileReadsEveryPlainEntry)
{
    // Besides what Python can read, the list holds an LZ4 and an enciphered entry. The script
    // skips their contents but still has to get past their records in the central directory.
    std::vector<Entry> entries = {
        {"docs/", {}, 0, false, false, true},
        {"docs/stored.txt", Text(5000), 0, false, false, false},
        {"docs/deflated.txt", Text(300000, 4), 8, false, false, false},
        {"docs/parts.bin", Noise(2 * 1048576 + 5), 8, false, true, false},
        {"docs/stored-parts.bin", Text(1048576), 0, false, true, false},
        {"docs/empty-deflate", "", 8, false, false, false},
        {"docs/empty-parts", "", 8, false, true, false},
        {"café.txt", "accent", 0, false, false, false},
        {"€uro.txt", "euro", 8, false, false, false},
        {"日本/", {}, 0, false, false, true},
        {"日本/ファイル.txt", "nihon", 8, false, false, false},
        {"docs/lz4.txt", Text(4000), 30, false, false, false},
        {"docs/secret.txt", "hidden", 8, true, false, false},
    };
    const fs::path archive = WriteFile("interop.zip", BuildArchive(entries));
    // The script lists entries in the order of the central directory, and the writer keeps the
    // order in which they were added, so the two texts can be compared as a whole.
    std::string expected;
    for (const Entry& e : entries)
        if (!e.directory && !e.encipher && e.method != 30)
            expected += PythonLine(e.name, e.data);
    EXPECT_EQ(PythonRead(archive), expected);
}

// Names are stored in code page 437 when they can be, else as UTF-8 with bit 11; both read back as UTF-8.
TEST_F(ZipTest, EntryNamesInCodePage437OrUtf8)
{
    struct Case
    {
        std::string name;
        std::string stored; // bytes in the local header
        bool utf8Flag;
    };
    // In code page 437, é is 0x82, ï is 0x8B and Γ is 0xE2, while the euro sign and the Japanese
    // characters have no place in it. A hex escape takes in all hex digits that follow, so take
    // care when adding a name in which such a byte is followed by a digit or a letter from a to f.
    const Case cases[] = {
        {"café.txt", "caf\x82.txt", false},
        {"naïve/", "na\x8Bve/", false},
        {"naïve/Γ.txt", "na\x8Bve/\xE2.txt", false},
        {"€uro.txt", "€uro.txt", true},
        {"日本/", "日本/", true},
        {"日本/ファイル.txt", "日本/ファイル.txt", true},
    };
    std::vector<Entry> entries;
    for (const Case& c : cases)
        entries.push_back({c.name, "data of " + c.name, 8, false, false, c.name.back() == '/'});
    const std::string bytes = BuildArchive(entries);

    size_t offset = 0;
    for (const Case& c : cases)
    {
        EXPECT_EQ(Le(bytes, offset, 4), 0x04034B50u);
        // 0x800 is bit 11, which tells other tools that the name is UTF-8. Without it they read
        // the bytes in code page 437.
        EXPECT_EQ((Le(bytes, offset + 6, 2) & 0x800) != 0, c.utf8Flag) << c.name;
        const size_t n = Le(bytes, offset + 26, 2);
        EXPECT_EQ(bytes.substr(offset + 30, n), c.stored) << c.name;
        // Steps to the next local header. A folder has neither ZIP64 field nor data, so "naïve/"
        // with 6 stored bytes takes 36. A file adds the 20-byte field and its stored size, read 12
        // bytes into that field: "café.txt" is 8 stored bytes, so its entry takes 58 plus the size
        // of its data.
        offset += 30 + n + (c.name.back() == '/' ? 0 : 20 + Le(bytes, offset + 30 + n + 12, 8));
    }

    QV::ZipReader reader(MemoryArchive(bytes));
    ASSERT_TRUE(reader.IsValid()) << m_log.Text();
    EXPECT_TRUE(reader.DirExists("naïve"));
    EXPECT_TRUE(reader.DirExists("日本"));
    for (const Case& c : cases)
        if (c.name.back() != '/')
        {
            const QV::FileHandle file = reader.OpenFile(fs::path(c.name));
            ASSERT_TRUE(file.Valid()) << c.name;
            EXPECT_EQ(Contents(file), "data of " + c.name);
            EXPECT_EQ(file.GetPath().string(), c.name);
        }
    const QV::ZipReader::Directory* japan = reader.GetDirectory("日本");
    ASSERT_NE(japan, nullptr);
    ASSERT_EQ(japan->m_files.size(), 1u);
    // The key in a folder's file map is the last part of the name alone, already converted to
    // UTF-8.
    EXPECT_EQ(japan->m_files.begin()->first, "ファイル.txt");
}

TEST_F(ZipTest, TreeLookupsSplitOnBothSeparators)
{
    // The last name is written with a backslash and has no other connection to "a/", so it lands
    // in that folder only if the reader splits stored names on both separators.
    const std::string bytes = BuildArchive({{"a/", {}, 0, false, false, true},
                                            {"a/b/", {}, 0, false, false, true},
                                            {"a/b/c.txt", "c", 0, false, false, false},
                                            {"a\\d.txt", "d", 0, false, false, false}});
    QV::ZipReader reader(MemoryArchive(bytes));
    ASSERT_TRUE(reader.IsValid());
    // The empty path and "." both give the root. Comparing pointers shows that they reach the same
    // node, not just two that look alike.
    EXPECT_EQ(reader.GetDirectory(""), reader.GetDirectory("."));
    EXPECT_TRUE(reader.DirExists(""));
    EXPECT_EQ(reader.GetDirectory("a/b/"), reader.GetDirectory("a\\b"));
    EXPECT_NE(reader.GetDirectory("a/b/"), nullptr);
    // Names are compared with case, and a leading separator is not skipped. A trailing one is
    // accepted for a folder, as the lines above show, but not for a file, as "a/b/c.txt/" shows
    // below.
    EXPECT_EQ(reader.GetDirectory("A/b"), nullptr);
    EXPECT_EQ(reader.GetDirectory("/a"), nullptr);
    EXPECT_TRUE(reader.FileExists("a\\b\\c.txt"));
    EXPECT_TRUE(reader.FileExists("a/d.txt"));
    EXPECT_EQ(Contents(reader.OpenFile("a/d.txt")), "d");
    EXPECT_EQ(Contents(reader.OpenFile("a\\b/c.txt")), "c");
    EXPECT_FALSE(reader.FileExists("a/b"));
    EXPECT_FALSE(reader.FileExists("a/b/c.txt/"));
    EXPECT_FALSE(reader.FileExists("A/d.txt"));
    EXPECT_FALSE(reader.OpenFile("a/b").Valid());
    EXPECT_FALSE(reader.OpenFile("missing").Valid());
    EXPECT_EQ(m_log.Text(), "") << "a miss is not an error";
    const QV::ZipReader::Directory* a = reader.GetDirectory("a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->m_files.count("d.txt"), 1u);
    EXPECT_EQ(a->m_subdirectories.count("b"), 1u);
}

TEST_F(ZipTest, EntriesOutOfOrderFollowTheTreeRules)
{
    const std::string bytes = BuildArchive({{"x/y.txt", "orphan", 0, false, false, false},
                                            {"d/", {}, 0, false, false, true},
                                            {"d/f", "f", 0, false, false, false},
                                            {"d/", {}, 0, false, false, true},
                                            {"d/f", "second", 0, false, false, false}});
    QV::ZipReader reader(MemoryArchive(bytes));
    EXPECT_TRUE(reader.IsValid());
    // A file whose folder has no entry of its own lands in an implied folder.
    EXPECT_TRUE(reader.DirExists("x"));
    EXPECT_EQ(Contents(reader.OpenFile("x/y.txt")), "orphan");
    // File IDs follow the order of the archive and leave folders out: "x/y.txt" is 0, the first
    // "d/f" is 1 and the second is 2. The first ID that must be refused is therefore 3.
    EXPECT_EQ(Contents(reader.OpenFileByID(0)), "orphan");
    // The repeated directory keeps what it holds; the later file of the same name wins.
    EXPECT_EQ(Contents(reader.OpenFile("d/f")), "second");
    // The name now leads to the later file, but the earlier one keeps its ID and can still be read
    // by it.
    EXPECT_EQ(Contents(reader.OpenFileByID(1)), "f");
    m_log.Clear();
    EXPECT_FALSE(reader.OpenFileByID(3).Valid());
    EXPECT_FALSE(reader.OpenFileByID(-1).Valid());
    EXPECT_NE(m_log.Find("Zip file archive.zip has no ID 3 to open."), std::string::npos);
}

// One stored entry "f.txt" holding "hello": local header at 0, name at 30, ZIP64 field at 35, data at 55,
// central record at 60 (name at 106, its ZIP64 field at 111), ZIP64 end at 139, locator at 195, end at 215.
TEST_F(ZipTest, DamagedArchivesAreRefusedWithTheirMessage)
{
    const std::string good = BuildArchive({{"f.txt", "hello", 0, false, false, false}});
    // The literal offsets in the table below belong to exactly this layout, so a change in the
    // writer's output stops the test here before it can damage the wrong bytes.
    ASSERT_EQ(good.size(), 237u);
    const std::string deflated = BuildArchive({{"f.txt", Text(5000), 8, false, false, false}});
    const std::string lz4 = BuildArchive({{"f.txt", Text(5000), 30, false, false, false}});
    // The first entry takes 30 + 1 + 20 + 1 = 52 bytes, so the local header of "f.txt" starts at
    // 52.
    const std::string two = BuildArchive({{"a", "1", 0, false, false, false}, {"f.txt", "hello", 0, false, false, false}});

    // The two verdicts are independent. Damage to one entry's data leaves the directory valid and
    // that entry refused, while an overstated entry count makes the archive invalid although
    // "f.txt", read before the count ran out, still opens.
    struct Case
    {
        const char* what;
        std::string bytes;
        bool valid;       // the reader's verdict on the directory
        bool opens;       // whether "f.txt" opens
        const char* message;
    };
    // Takes the archive by value, so each row damages a copy and calls can be nested to change two
    // fields.
    auto with = [](std::string bytes, size_t offset, size_t width, uint64_t value) {
        SetLe(bytes, offset, width, value);
        return bytes;
    };
    // The name has the same length as in the small archive, so the offsets up to the data are the
    // same: uncompressed size at 39, stored size at 47, data at 55.
    const size_t deflatedData = 55, deflatedStored = Le(deflated, 47, 8);
    // Several rows sit just beyond a limit. Names may have 1 to 1023 bytes, and the 16-bit length
    // is read as signed, so 0x8000 becomes -32768; a length of 1000 is allowed but runs past the
    // 237 bytes. Deflate cannot expand by more than 1032 to 1, so one byte above that is refused
    // on the sizes alone, while 5001 for 5000 bytes of text passes that check and fails while
    // decompressing. The comment length is the last field of the end record, at 215 + 20.
    std::vector<Case> cases = {
        {"empty file", "", false, false, ""},
        {"prefixed archive", "X" + good, false, false, ""},
        {"writer without entries", BuildArchive({}), false, false, ""},
        {"archive comment", with(good + "hi", 235, 2, 2), true, true, ""},
        {"comment longer than the file", with(good, 235, 2, 1), false, false, "missing end of central directory sign."},
        {"truncated end", good.substr(0, 236), false, false, "missing end of central directory sign."},
        {"central signature", with(good, 60, 4, 0x12345678), false, false, "missing central directory file header."},
        {"central offset past the end", with(good, 111 + 20, 8, 1u << 30), false, false, "missing local header."},
        {"second local signature", with(two, 52, 4, 0x04034B51), false, false, "missing local header."},
        {"name length 0", with(good, 26, 2, 0), false, false, "has a header with filename of length 0."},
        {"name length 1024", with(good, 26, 2, 1024), false, false, "has a header with filename of length 1024."},
        {"name length negative", with(good, 26, 2, 0x8000), false, false,
         "has a header with filename of length -32768."},
        {"name past the end", with(good, 26, 2, 1000), false, false, "missing local header."},
        {"entry count beyond the directory", with(good, 139 + 32, 8, 0x7FFFFFFF), false, true,
         "more than its central directory can hold."},
        {"locator pointing nowhere", with(good, 195 + 8, 8, ~0ull), false, false, "missing central directory file header."},
        {"stored size past the end", with(good, 47, 8, 1000), true, false, "ends inside entry f.txt."},
        {"stored sizes disagree", with(good, 39, 8, 6), true, false, "has sizes that its data cannot hold."},
        {"bad CRC", with(good, 14, 4, 0), true, false, "fails its CRC check."},
        {"unsupported method", with(good, 8, 2, 12), true, false, "file has unsupported compression method. f.txt"},
        {"deflate size beyond its ratio", with(deflated, 39, 8, deflatedStored * 1032 + 1), true, false,
         "has sizes that its data cannot hold."},
        {"deflate size too large", with(deflated, 39, 8, 5001), true, false, "Error decompressing f.txt"},
        {"deflate size too small", with(deflated, 39, 8, 4999), true, false, "Error decompressing f.txt"},
        {"deflate data damaged", with(deflated, deflatedData + 3, 4, 0xFFFFFFFF), true, false, "f.txt"},
        {"huge deflate size", with(deflated, 39, 8, 1ull << 62), true, false, "has sizes that its data cannot hold."},
        {"LZ4 size too large", with(lz4, 39, 8, 6000), true, false, "Error decompressing f.txt"},
        {"LZ4 size too small", with(lz4, 39, 8, 4000), true, false, "Error decompressing f.txt"},
        {"LZ4 data damaged", with(lz4, 60, 4, 0x7FFF7FFF), true, false, "f.txt"},
        {"classic negative sizes", with(with(good, 18, 4, 0x80000000), 22, 4, 5), true, false,
         "has sizes that its data cannot hold."},
    };
    // Classic 32-bit fields (no local ZIP64 field): the reader takes the sizes from the header.
    {
        std::string classic = good;
        // Without the 20-byte ZIP64 field the data moves from 55 to 35 and the central record from
        // 60 to 40. The sizes go into the header itself, and the length of the extra field becomes
        // 0.
        classic.erase(35, 20);
        SetLe(classic, 18, 4, 5);
        SetLe(classic, 22, 4, 5);
        SetLe(classic, 28, 2, 0);
        const size_t cd = 40;
        SetLe(classic, cd + 30, 2, 0);
        SetLe(classic, cd + 42, 4, 0);
        // The central ZIP64 field follows the 46 fixed bytes and the 5 of the name. Removing its
        // 28 bytes leaves a record of 51, the directory size written into the end record below.
        classic.erase(cd + 51, 28);
        const size_t end = classic.size() - 22;
        SetLe(classic, end + 12, 4, 51);
        SetLe(classic, end + 16, 4, cd);
        // Drops the ZIP64 end record (56) and its locator (20). This comes last because end was
        // computed with them in place: 167 at that point, moving down to 91, which is 40 + 51,
        // right behind the central record.
        classic.erase(end - 76, 76);
        cases.push_back({"classic records", classic, true, true, ""});
    }
    for (const Case& c : cases)
    {
        m_log.Clear();
        QV::ZipReader reader(MemoryArchive(c.bytes));
        EXPECT_EQ(reader.IsValid(), c.valid) << c.what << "\n" << m_log.Text();
        // Tried even when the archive is invalid: asking such a reader for a file must give an
        // invalid handle and no more, except in the row where the entry was read before the
        // damage.
        const QV::FileHandle file = reader.OpenFile("f.txt");
        EXPECT_EQ(file.Valid(), c.opens) << c.what << "\n" << m_log.Text();
        if (c.opens)
        {
            EXPECT_EQ(Contents(file), "hello") << c.what;
        }
        // An empty message is found in any text, so rows without one pass here. If such a row also
        // opens its entry, the next check demands that nothing was logged at all.
        EXPECT_NE(m_log.Find(c.message), std::string::npos) << c.what << ": " << m_log.Text();
        if (*c.message == '\0' && c.opens)
        {
            EXPECT_EQ(m_log.Text(), "") << c.what;
        }
    }
}

// An archive whose local headers are left for each entry's first use lists and opens what one read at once
// does; a local header that is damaged or names another file refuses that entry alone (with the message a
// reading at opening would give, or one naming the disagreement), the archive and its other entries stay
// usable, and an extraction check names the entry.
TEST_F(ZipTest, LocalHeadersReadOnFirstUseRefuseOnlyTheEntryTheyDamage)
{
    std::vector<Entry> entries = {{"dir/", {}, 0, true, false, true}};
    // Each file differs in size and seed, so an entry opened through another entry's local header
    // could not pass the comparison.
    for (int method : {0, 8, 30})
        entries.push_back({"dir/m" + std::to_string(method), Text(3000 + method, unsigned(method)), method, true,
                           false, false});
    entries.push_back({"plain", Text(700), 8, false, false, false});
    const std::string bytes = BuildArchive(entries, "Pa55word");
    QV::ZipReader reader(MemoryArchive(bytes), "Pa55word", QV::ZipReader::LocalHeaders::OnFirstUse);
    ASSERT_TRUE(reader.IsValid()) << m_log.Text();
    EXPECT_EQ(reader.GetFileCount(), entries.size() - 1);
    EXPECT_TRUE(reader.DirExists("dir"));
    for (const Entry& e : entries)
    {
        if (e.directory)
            continue;
        EXPECT_TRUE(reader.FileExists(e.name)) << e.name;
        const QV::FileHandle file = reader.OpenFile(e.name.c_str());
        ASSERT_TRUE(file.Valid()) << e.name << m_log.Text();
        EXPECT_EQ(file.GetPath().string(), e.name);
        EXPECT_TRUE(Contents(file) == e.data) << e.name;
    }
    // CheckBeforeUnzip answers with the reason against an extraction, and an empty string when
    // there is none.
    EXPECT_EQ(reader.CheckBeforeUnzip(m_folder / "out"), "");
    EXPECT_EQ(m_log.Text(), "");

    // "a" (1 byte) then "f.txt": f.txt's local header starts at 52, its name at 82.
    const std::string two = BuildArchive({{"a", "1", 0, false, false, false}, {"f.txt", "hello", 0, false, false, false}});
    auto with = [](std::string bytes, size_t offset, size_t width, uint64_t value) {
        SetLe(bytes, offset, width, value);
        return bytes;
    };
    struct Case
    {
        const char* what;
        std::string bytes;
        const char* message;
        bool validAtOpening; // read at opening, the damage makes the whole archive invalid unless this is set
    };
    // "f.txt" occupies bytes 82 to 86. The folder row raises the length to 6 and puts "/" at 87,
    // so the local name reads "f.txt/" and takes in the first byte of the ZIP64 field. In the last
    // two rows the local header is well formed and only disagrees with the central directory,
    // which is why reading it at opening still gives a valid archive.
    const Case cases[] = {
        {"local signature", with(two, 52, 4, 0x04034B51), "missing local header.", false},
        {"local name length 0", with(two, 52 + 26, 2, 0), "has a header with filename of length 0.", false},
        {"local name past the end", with(two, 52 + 26, 2, 1000), "missing local header.", false},
        {"local name of another file", with(two, 82, 1, 'g'), "its local header names another entry (g.txt).", true},
        {"local name of a folder", with(with(two, 52 + 26, 2, 6), 87, 1, '/'), "names another entry", true},
    };
    for (const Case& c : cases)
    {
        m_log.Clear();
        QV::ZipReader damaged(MemoryArchive(c.bytes), "", QV::ZipReader::LocalHeaders::OnFirstUse);
        EXPECT_TRUE(damaged.IsValid()) << c.what << "\n" << m_log.Text();
        EXPECT_TRUE(damaged.FileExists("f.txt")) << c.what;
        // The neighbour is opened before the damaged entry is touched for the first time, and has
        // to work although the two share one reader.
        EXPECT_EQ(Contents(damaged.OpenFile("a")), "1") << c.what;
        EXPECT_FALSE(damaged.OpenFile("f.txt").Valid()) << c.what;
        EXPECT_NE(m_log.Find(c.message), std::string::npos) << c.what << ": " << m_log.Text();
        uint64_t stored = 0, size = 0;
        // The ID comes from the map filled from the central directory, where the name is intact.
        // Sizes, chunked reading and extraction all need the local header, so each of them has to
        // refuse the entry as opening it does.
        EXPECT_FALSE(damaged.GetFileSizes(damaged.GetDirectory("")->m_files.at("f.txt"), stored, size)) << c.what;
        EXPECT_FALSE(damaged.ReadFileInChunks(damaged.GetDirectory("")->m_files.at("f.txt"),
                                              [](const char*, size_t) { return true; }))
            << c.what;
        EXPECT_NE(damaged.CheckBeforeUnzip(m_folder / "out").find("entry \"f.txt\""), std::string::npos)
            << c.what << ": " << damaged.CheckBeforeUnzip(m_folder / "out");
        // The same bytes read the other way, to pin down how the two modes differ: here a local
        // header that cannot be read makes the whole archive invalid.
        QV::ZipReader atOpening(MemoryArchive(c.bytes));
        EXPECT_EQ(atOpening.IsValid(), c.validAtOpening) << c.what;
    }
}

TEST_F(ZipTest, EmptyEntriesOpenAsEmptyFiles)
{
    // Empty data takes each path through the writer: stored, deflated whole, deflated in parts,
    // and LZ4 enciphered. The compressed forms may hold bytes although the entry is empty, so the
    // reader has to go by the uncompressed size.
    const std::string bytes = BuildArchive({{"s", "", 0, false, false, false},
                                            {"d", "", 8, false, false, false},
                                            {"dp", "", 8, false, true, false},
                                            {"l", "", 30, true, false, false}});
    // The empty stored entry: header, name, ZIP64 field (0, 0), no data.
    EXPECT_EQ(Le(bytes, 31 + 4, 8), 0u);
    EXPECT_EQ(Le(bytes, 31 + 12, 8), 0u);
    // With no data the next local header follows directly on the ZIP64 field, at 30 + 1 + 20 = 51.
    EXPECT_EQ(Le(bytes, 51, 4), 0x04034B50u);
    QV::ZipReader reader(MemoryArchive(bytes));
    for (const char* name : {"s", "d", "dp", "l"})
    {
        const QV::FileHandle file = reader.OpenFile(name);
        EXPECT_TRUE(file.Valid()) << name << m_log.Text();
        EXPECT_EQ(file.GetSize(), 0u) << name;
    }
}

TEST_F(ZipTest, ManyEntriesUseTheZip64Count)
{
    QV::FileHandle file(new MemoryFileAppenable(), "many.zip");
    // Above 32767, so a reader that took the classic 16-bit count as signed would see -25536
    // entries.
    const int count = 40000;
    {
        // The writer is not closed by hand: the end of this scope finishes the archive, so it has
        // to come before the bytes are read.
        QV::ZipWriter writer(file);
        for (int i = 0; i < count; ++i)
            ASSERT_TRUE(writer.AddFile(std::to_string(i), MemorySource(""), 0));
    }
    const std::string bytes = Contents(file);
    const size_t end = bytes.size() - 22;
    EXPECT_EQ(Le(bytes, end + 10, 2), static_cast<uint64_t>(count & 0xFFFF));
    // Going back from the end record, 20 bytes of locator and 56 of ZIP64 end record lead to the
    // start of the latter, whose total count stands at offset 32.
    EXPECT_EQ(Le(bytes, end - 20 - 56 + 32, 8), static_cast<uint64_t>(count));
    QV::ZipReader reader(MemoryArchive(bytes));
    EXPECT_TRUE(reader.IsValid());
    EXPECT_EQ(reader.GetFileCount(), static_cast<size_t>(count));
    EXPECT_TRUE(reader.FileExists("39999"));
}

// Archives made by other tools: extra fields of every kind in both headers, archive comments, files without
// entries for their folders, ZIP64 fields among other extra fields, and up to 65,535 entries in the classic
// 16-bit count.
TEST_F(ZipTest, ArchivesFromPythonZipfileAreReadWhole)
{
    // "empty/" is the one folder with an entry of its own; the parents of the other files exist
    // only in their names. The second archive holds 65535 entries, the most that Python writes
    // without switching to ZIP64 records.
    const fs::path script = WriteFile("make.py", R"(import sys, zipfile
folder = sys.argv[1]
with zipfile.ZipFile(folder + '/mixed.zip', 'w') as z:
    z.writestr('top.txt', 'top')
    z.writestr('dir/sub/deflated.txt', 'deflated ' * 500, compress_type=zipfile.ZIP_DEFLATED)
    z.writestr(zipfile.ZipInfo('empty/'), '')
    with z.open('forced/zip64.bin', 'w', force_zip64=True) as f:
        f.write(b'sixty-four')
    z.comment = b'made by python'
with zipfile.ZipFile(folder + '/many.zip', 'w') as z:
    for i in range(65535):
        z.writestr('n/%d' % i, str(i))
)");
    ASSERT_EQ(std::system(("/usr/bin/python3 '" + script.string() + "' '" + m_folder.string() + "'").c_str()), 0);

    {
        QV::ZipReader reader(QV::FileHandle(new QV::StdioFile(m_folder / "mixed.zip", QV::IFile::FILE_READ), "m"));
        EXPECT_TRUE(reader.IsValid()) << m_log.Text();
        EXPECT_EQ(Contents(reader.OpenFile("top.txt")), "top");
        std::string deflated;
        for (int i = 0; i < 500; ++i)
            deflated += "deflated ";
        EXPECT_EQ(Contents(reader.OpenFile("dir/sub/deflated.txt")), deflated);
        EXPECT_EQ(Contents(reader.OpenFile("forced/zip64.bin")), "sixty-four");
        EXPECT_TRUE(reader.DirExists("dir/sub"));
        EXPECT_TRUE(reader.DirExists("empty"));
        // The three files count; "empty/" and the implied folders do not.
        EXPECT_EQ(reader.GetFileCount(), 3u);
        EXPECT_EQ(m_log.Text(), "");

        reader.UnzipTo(m_folder / "out");
        EXPECT_EQ(Contents(QV::FileHandle(new QV::StdioFile(m_folder / "out/dir/sub/deflated.txt",
                                                            QV::IFile::FILE_READ), "x")), deflated);
        EXPECT_TRUE(fs::is_directory(m_folder / "out/empty"));
        EXPECT_TRUE(fs::is_regular_file(m_folder / "out/forced/zip64.bin"));
    }

    const std::string many =
        Contents(QV::FileHandle(new QV::StdioFile(m_folder / "many.zip", QV::IFile::FILE_READ), "n"));
    // 0xFFFF is also the value that sends a reader to the ZIP64 records. This archive has none, so
    // the reader has to take the number as it stands.
    EXPECT_EQ(Le(many, many.size() - 22 + 10, 2), 0xFFFFu) << "a classic count, no ZIP64 records";
    QV::ZipReader reader(MemoryArchive(many, "many.zip"));
    EXPECT_TRUE(reader.IsValid()) << m_log.Text();
    EXPECT_EQ(reader.GetFileCount(), 65535u);
    EXPECT_EQ(Contents(reader.OpenFile("n/0")), "0");
    // The first number beyond a signed 16-bit index, followed by the last entry of the archive.
    EXPECT_EQ(Contents(reader.OpenFile("n/32768")), "32768");
    EXPECT_EQ(Contents(reader.OpenFile("n/65534")), "65534");
}

TEST_F(ZipTest, ArchivesFromTheZipCommandAreReadAndExtracted)
{
    const fs::path source = m_folder / "source";
    fs::create_directories(source / "a" / "b");
    fs::create_directories(source / "hollow");
    WriteFile("source/a/one.txt", "one");
    WriteFile("source/a/b/two.txt", Text(20000));
    WriteFile("source/root.txt", "root");
    // With folder entries, without them (-D), with an archive comment (-z) and forced ZIP64 fields (-fz).
    const std::string run = "cd '" + source.string() + "' && ";
    // The archives go one folder up, so that zipping the source folder does not pick up the
    // archive being written. The commands are joined with &&, so a failure of any of them, or a
    // missing zip program, shows in the status.
    ASSERT_EQ(std::system((run + "zip -q -r ../with.zip . && zip -q -r -D ../without.zip a root.txt && "
                                 "echo 'a comment' | zip -q -z ../with.zip && zip -q -r -fz ../forced.zip a")
                              .c_str()),
              0);

    struct Case
    {
        const char* archive;
        bool hollowFolder;
    };
    // An empty folder can be known only from an entry of its own. The second archive is made
    // without folder entries and the third from "a" alone, so "hollow" is expected in the first
    // one only, both in the reader and on disk after extraction.
    for (const Case& c : {Case{"with.zip", true}, Case{"without.zip", false}, Case{"forced.zip", false}})
    {
        SCOPED_TRACE(c.archive);
        m_log.Clear();
        const fs::path path = m_folder / c.archive;
        QV::ZipReader reader(QV::FileHandle(new QV::StdioFile(path, QV::IFile::FILE_READ), path));
        ASSERT_TRUE(reader.IsValid()) << m_log.Text();
        EXPECT_EQ(Contents(reader.OpenFile("a/one.txt")), "one");
        EXPECT_TRUE(Contents(reader.OpenFile("a/b/two.txt")) == Text(20000));
        EXPECT_EQ(reader.DirExists("hollow"), c.hollowFolder);
        EXPECT_EQ(m_log.Text(), "");

        const fs::path out = m_folder / (std::string(c.archive) + ".out");
        reader.UnzipTo(out);
        EXPECT_EQ(m_log.Text(), "");
        // The extracted file is read with a standard stream, so the comparison does not depend on
        // the file classes used for the extraction.
        std::ifstream in((out / "a" / "b" / "two.txt").string(), std::ios::binary);
        std::stringstream extracted;
        extracted << in.rdbuf();
        EXPECT_TRUE(extracted.str() == Text(20000));
        EXPECT_EQ(fs::is_directory(out / "hollow"), c.hollowFolder);
    }
}

// Our own archives, written to a file that stops growing at a limit (as on a full disk): the loss shows at
// the latest when the central directory is flushed, and Close says so.
TEST_F(ZipTest, AFullDiskFailsTheClose)
{
    const fs::path path = m_folder / "full.zip";
    // The archive comes to 1264 bytes: 655 and 354 for the two entries, 79 and 78 for their
    // central records and 98 for the three end records. A limit of 1000 is already passed within
    // the second entry.
    TestSupport::RunWithFileSizeLimit(1000, [&] {
        QV::FileHandle file(new QV::StdioFile(path, QV::IFile::FILE_WRITE), path);
        QV::ZipWriter writer(file);
        // Gives up the test's own handle. The writer goes on through the one it holds, so the file
        // can be flushed and closed by the writer's Close before it is reopened for reading below.
        file.Close();
        // The whole archive fits the stream's buffer: every write succeeds, and only the flush meets the limit.
        EXPECT_TRUE(writer.AddFile("noise", MemorySource(Noise(600)), 0));
        EXPECT_TRUE(writer.AddFile("more", MemorySource(Noise(300)), 0));
        EXPECT_FALSE(writer.Close());
        EXPECT_NE(m_log.Find("Error writing zip file"), std::string::npos) << m_log.Text();
        QV::ZipReader reader(QV::FileHandle(new QV::StdioFile(path, QV::IFile::FILE_READ), path));
        // The end record stands last and is therefore lost, so what did reach the disk must not be
        // taken for an archive.
        EXPECT_FALSE(reader.IsValid());
    });
    // The same archive fits when the limit is not in the way.
    QV::FileHandle file(new QV::StdioFile(path, QV::IFile::FILE_WRITE), path);
    QV::ZipWriter writer(file);
    file.Close();
    EXPECT_TRUE(writer.AddFile("noise", MemorySource(Noise(600)), 0));
    EXPECT_TRUE(writer.AddFile("more", MemorySource(Noise(300)), 0));
    EXPECT_TRUE(writer.Close());
}

TEST_F(ZipTest, CancelledAndFailedEntriesLeaveTheArchiveRight)
{
    const fs::path path = m_folder / "cancel.zip";
    // Three chunks of 1 MiB, so the progress callback is expected after each of them with 1/3, 2/3
    // and 1.
    const std::string big = Text(3 * 1048576, 5);
    std::vector<float> fractions;
    {
        QV::FileHandle file(new QV::StdioFile(path, QV::IFile::FILE_WRITE), path);
        QV::ZipWriter writer(file);
        EXPECT_TRUE(writer.AddFile("first", MemorySource("one"), 8));
        bool cancel = false;
        EXPECT_TRUE(writer.AddFileInParts("progress", MemorySource(big), 8, false,
                                          [&](float f) { fractions.push_back(f); }, &cancel));
        cancel = true;
        // The flag is already set when the call starts, so the entry is given up. The empty
        // callback shows that progress reporting is optional.
        EXPECT_FALSE(writer.AddFileInParts("cancelled", MemorySource(big), 8, false, {}, &cancel));
        EXPECT_FALSE(writer.AddFileInParts("lz4 in parts", MemorySource(big), 30));
        EXPECT_FALSE(writer.AddFile("bad method", MemorySource(big), 12));
        // Names of 1024 bytes and of none are refused, while 1023 is accepted below: the same
        // limits the reader applies, so the writer cannot make an entry that its own reader would
        // reject.
        EXPECT_FALSE(writer.AddFile(std::string(1024, 'n'), MemorySource("x"), 0));
        EXPECT_FALSE(writer.AddFile("", MemorySource("x"), 0));
        EXPECT_TRUE(writer.AddFile(std::string(1023, 'n'), MemorySource("long"), 0));
        EXPECT_TRUE(writer.AddFile("after", MemorySource("two"), 0));
        EXPECT_TRUE(writer.Close());
    }
    EXPECT_EQ(fractions, (std::vector<float>{1.0f / 3, 2.0f / 3, 1.0f}));
    QV::ZipReader reader(QV::FileHandle(new QV::StdioFile(path, QV::IFile::FILE_READ), path));
    ASSERT_TRUE(reader.IsValid()) << m_log.Text();
    // Left are "first", "progress", the long name and "after". The refused calls stand between
    // them, so the later two open correctly only if a refusal leaves no central record and no
    // wrong offset behind.
    EXPECT_EQ(reader.GetFileCount(), 4u);
    EXPECT_FALSE(reader.FileExists("cancelled"));
    EXPECT_EQ(Contents(reader.OpenFile("after")), "two");
    EXPECT_EQ(Contents(reader.OpenFile(std::string(1023, 'n').c_str())), "long");
    EXPECT_TRUE(Contents(reader.OpenFile("progress")) == big);
    // A second implementation checks the offsets and CRCs of the entries written after the refused
    // ones.
    EXPECT_EQ(PythonRead(path),
              PythonLine("first", "one") + PythonLine("progress", big) + PythonLine(std::string(1023, 'n'), "long") +
                  PythonLine("after", "two"));
}

TEST_F(ZipTest, AFailedWriteIsReported)
{
    // The memory file writes into this vector and cannot grow beyond it. The vector is declared
    // first so that it is destroyed after the handle and the writer using it.
    std::vector<char> small(100);
    QV::FileHandle file(new MemoryFileNoCopy(small.data(), small.size()), "small.zip");
    QV::ZipWriter writer(file);
    EXPECT_TRUE(writer.AddFile("a", MemorySource("x"), 0));
    // The first entry took 30 + 1 + 20 + 1 = 52 of the 100 bytes, and this one needs 251.
    EXPECT_FALSE(writer.AddFile("b", MemorySource(Text(200)), 0));
    EXPECT_NE(m_log.Find("Error writing zip file small.zip"), std::string::npos);
    // A write failure sticks to the writer: after it even a folder of 32 bytes is refused, and
    // Close cannot report success for an archive with a hole in it.
    EXPECT_FALSE(writer.AddDirectory("c/"));
    EXPECT_FALSE(writer.Close());

    std::vector<char> tiny(120);
    QV::FileHandle endless(new MemoryFileNoCopy(tiny.data(), tiny.size()), "tiny.zip");
    QV::ZipWriter streamed(endless);
    EXPECT_FALSE(streamed.AddFileInParts("p", MemorySource(Noise(5000)), 0));
    QV::ZipWriter ends(QV::FileHandle(new MemoryFileNoCopy(tiny.data(), tiny.size()), "tiny.zip"));
    // The entry takes 52 of the 120 bytes, but its central record needs 46 + 1 + 28 = 75 more. The
    // lack of room thus shows only in Close.
    EXPECT_TRUE(ends.AddFile("a", MemorySource("x"), 0));
    EXPECT_FALSE(ends.Close()) << "the central directory does not fit";
}

// A registered archive is read by any thread; each open seeks and reads under the reader's own lock.
TEST_F(ZipTest, EntriesOpenFromManyThreads)
{
    std::vector<Entry> entries;
    // Odd entries are deflated and even ones LZ4, and 0, 3 and 6 are enciphered. Each has its own
    // length and text, so data read from another thread's position in the file would not match.
    for (int i = 0; i < 8; ++i)
        entries.push_back({"e" + std::to_string(i), Text(20000 + i, i), i % 2 ? 8 : 30, i % 3 == 0, false, false});
    // A file on disk is used because all threads then share one stream with a single position,
    // which is what the lock has to protect.
    const fs::path path = WriteFile("data.qv", BuildArchive(entries, "resources"));
    // Left for their first use, the local headers are read by whichever thread opens an entry first.
    for (const auto headers : {QV::ZipReader::LocalHeaders::AtOpening, QV::ZipReader::LocalHeaders::OnFirstUse})
    {
        QV::ZipReaderPtr reader = std::make_shared<QV::ZipReader>(
            QV::FileHandle(new QV::StdioFile(path, QV::IFile::FILE_READ), path), "resources", headers);
        ASSERT_TRUE(reader->IsValid());
        std::vector<std::thread> threads;
        // Each thread counts in an element of its own, so the counters need no lock. They are read
        // only after all threads have been joined.
        std::vector<int> failures(4, 0);
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                for (int round = 0; round < 25; ++round)
                    for (const Entry& e : entries)
                        if (Contents(reader->OpenFile(e.name.c_str())) != e.data)
                            ++failures[t];
            });
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_EQ(failures, std::vector<int>(4, 0));
    }
}

TEST_F(ZipTest, EntriesReadInChunksMatchWholeReads)
{
    // The last one is 7 bytes longer than three blocks of 64 KiB, so a read ends in a short piece
    // for the chunk sizes 4096 and 1 MiB.
    const std::string data[] = {std::string(), Text(1000), Noise(3 * 65536 + 7)};
    std::vector<Entry> entries;
    for (int method : {0, 8})
        for (size_t d = 0; d < std::size(data); ++d)
            entries.push_back({"m" + std::to_string(method) + "-" + std::to_string(d), data[d], method});
    // There are no folders in this archive, so a file's ID equals its index in entries: 0 to 2 are
    // stored, 3 to 5 deflated, 6 is LZ4 and 7 enciphered. The loop and the fixed IDs 2 and 5 below
    // rely on that.
    entries.push_back({"lz4", Text(100), 30});
    entries.push_back({"secret", Text(100), 8, true});
    const std::string bytes = BuildArchive(entries, "Pa55word");
    QV::ZipReader reader(MemoryArchive(bytes), "Pa55word");
    ASSERT_TRUE(reader.IsValid());
    for (size_t id = 0; id < reader.GetFileCount(); ++id)
    {
        const Entry& e = entries[id];
        SCOPED_TRACE(e.name);
        uint64_t size = 0;
        ASSERT_TRUE(reader.GetFileSize(int(id), size));
        EXPECT_EQ(size, e.data.size());
        // One byte at a time, many pieces, and a chunk larger than any entry here. The result must
        // be the same, and no piece may exceed the size asked for.
        for (size_t chunk : {size_t(1), size_t(4096), size_t(1) << 20})
        {
            std::string chunks;
            size_t largest = 0;
            const bool read = reader.ReadFileInChunks(int(id),
                                                      [&](const char* p, size_t n)
                                                      {
                                                          chunks.append(p, n);
                                                          largest = std::max(largest, n);
                                                          return true;
                                                      },
                                                      chunk);
            // LZ4 and enciphered entries are read whole only.
            EXPECT_EQ(read, e.method != 30 && !e.encipher);
            if (read)
            {
                EXPECT_TRUE(chunks == e.data);
                EXPECT_LE(largest, chunk);
            }
        }
    }

    // A damaged deflated entry fails its check; a sink that answers false stops the read.
    std::string damaged = bytes;
    const size_t at = damaged.find(data[2].substr(0, 32)); // the stored entry's bytes are plain
    ASSERT_NE(at, std::string::npos);
    // Flips one bit inside the data of entry 2, the stored noise. Its sizes remain right and there
    // is nothing to decompress, so the CRC is what has to catch it.
    damaged[at + 100] = char(damaged[at + 100] ^ 1);
    QV::ZipReader broken(MemoryArchive(damaged), "Pa55word");
    ASSERT_TRUE(broken.IsValid());
    // This sink accepts everything, so the false result comes from the check on the data, which
    // can be completed only once the last piece has been read.
    EXPECT_FALSE(broken.ReadFileInChunks(2, [](const char*, size_t) { return true; }));
    EXPECT_NE(m_log.Find("fails its CRC check."), std::string::npos) << m_log.Text();
    int calls = 0;
    // The sink answers true to the first piece and false to the second. Entry 5 has 196615 bytes,
    // at least 49 pieces of 4096, so a count of 2 shows that the read stopped at once.
    EXPECT_FALSE(reader.ReadFileInChunks(5, [&](const char*, size_t) { return ++calls < 2; }, 4096));
    EXPECT_EQ(calls, 2);
}

// Archives written to a pipe carry each entry's CRC and sizes in a data descriptor after its data (bit 3),
// with zeros (or ZIP64 markers) in the local header: Python's zipfile on an unseekable stream, stored or
// deflated, with 4- and 8-byte descriptor sizes, and `zip -` of files and of standard input. Every way of
// reading gives the whole entry; a descriptor that disagrees with the central directory refuses the entry.
TEST_F(ZipTest, ArchivesWrittenToAPipeAreReadFromTheirDescriptors)
{
    const std::string big = Noise(200000);
    WriteFile("big.bin", big);
    WriteFile("small.txt", "small\n");
    // Since the stream says it cannot seek, zipfile cannot go back to fill in the local header and
    // writes a data descriptor after each entry. Forcing ZIP64 makes the sizes in that descriptor
    // 8 bytes wide instead of 4.
    const fs::path script = WriteFile("pipe.py", R"(import io, sys, zipfile
class Pipe(io.RawIOBase):
    def writable(self): return True
    def seekable(self): return False
    def write(self, b): sys.stdout.buffer.write(b); return len(b)
method = zipfile.ZIP_DEFLATED if sys.argv[1] == 'deflated' else zipfile.ZIP_STORED
with zipfile.ZipFile(Pipe(), 'w', method) as z:
    for name in ('big.bin', 'small.txt'):
        with z.open(name, 'w', force_zip64=sys.argv[2] == 'zip64') as f:
            f.write(open(name, 'rb').read())
)");
    // The script and the zip commands use bare file names, hence the change of folder. Output
    // passes through cat because a file redirected directly to the output could be seeked, and zip
    // could then fill in its headers afterwards.
    const std::string in = "cd '" + m_folder.string() + "' && ";
    ASSERT_EQ(std::system((in + "/usr/bin/python3 pipe.py deflated no | cat > py-deflated.zip && "
                                "/usr/bin/python3 pipe.py stored zip64 | cat > py-stored64.zip && "
                                "zip -q - big.bin small.txt | cat > zip-files.zip && "
                                "zip -q - - < small.txt | cat > zip-stdin.zip")
                              .c_str()),
              0);

    struct Case
    {
        const char* archive;
        std::vector<std::pair<std::string, std::string>> entries; // name, contents
    };
    const std::vector<std::pair<std::string, std::string>> both = {{"big.bin", big}, {"small.txt", "small\n"}};
    // Given standard input, zip names the entry "-". The lists are in archive order, so the index
    // into them is also the file ID.
    for (const Case& c : {Case{"py-deflated.zip", both}, Case{"py-stored64.zip", both}, Case{"zip-files.zip", both},
                          Case{"zip-stdin.zip", {{"-", "small\n"}}}})
    {
        SCOPED_TRACE(c.archive);
        m_log.Clear();
        const std::string bytes =
            Contents(QV::FileHandle(new QV::StdioFile(m_folder / c.archive, QV::IFile::FILE_READ), "a"));
        EXPECT_EQ(Le(bytes, 6, 2) & 8, 8u) << "written with a data descriptor";
        QV::ZipReader reader(MemoryArchive(bytes, c.archive));
        ASSERT_TRUE(reader.IsValid()) << m_log.Text();
        ASSERT_EQ(reader.GetFileCount(), c.entries.size());
        for (size_t id = 0; id < c.entries.size(); ++id)
        {
            const auto& [name, data] = c.entries[id];
            EXPECT_TRUE(Contents(reader.OpenFile(name.c_str())) == data) << name;
            uint64_t stored = 0, size = 0;
            // The local header has no usable sizes in these archives, so this also shows that the
            // reader gets them elsewhere.
            EXPECT_TRUE(reader.GetFileSizes(int(id), stored, size));
            EXPECT_EQ(size, data.size());
            std::string chunks;
            const auto sink = [&](const char* p, size_t n)
            {
                chunks.append(p, n);
                return true;
            };
            EXPECT_TRUE(reader.ReadFileInChunks(int(id), sink, 4096));
            EXPECT_TRUE(chunks == data) << name;
        }
        const QV::ZipExtractResult extracted = reader.UnzipChecked(m_folder / (std::string(c.archive) + ".out"));
        EXPECT_EQ(extracted.status, QV::ZipExtractResult::Status::Done) << extracted.message;
        EXPECT_EQ(m_log.Text(), "");

        // The CRC or a size in the descriptor changed: the entry is damaged, whichever way it is read.
        const size_t descriptor = bytes.find("PK\x07\x08");
        ASSERT_NE(descriptor, std::string::npos);
        // Offset 4 is the lowest byte of the CRC and 8 that of the stored size. With 4-byte sizes,
        // 12 is the lowest byte of the uncompressed size; with 8-byte sizes it lies in the upper
        // half of the stored one. Each is a disagreement the reader has to notice.
        for (const size_t field : {size_t(4), size_t(8), size_t(12)})
        {
            std::string damaged = bytes;
            damaged[descriptor + field] = char(damaged[descriptor + field] ^ 0x10);
            m_log.Clear();
            QV::ZipReader broken(MemoryArchive(damaged, c.archive));
            // The damage is outside the central directory, so the archive itself must stay valid
            // and just the entry be refused.
            ASSERT_TRUE(broken.IsValid());
            EXPECT_FALSE(broken.OpenFileByID(0).Valid());
            uint64_t size = 0;
            EXPECT_FALSE(broken.GetFileSize(0, size));
            EXPECT_FALSE(broken.ReadFileInChunks(0, [](const char*, size_t) { return true; }));
            EXPECT_NE(m_log.Find("its data descriptor is missing or disagrees with the central directory."),
                      std::string::npos)
                << m_log.Text();
            EXPECT_NE(broken.CheckBeforeUnzip(m_folder / "never").find(
                          "is damaged: the sizes and CRC after its data disagree with the archive's directory"),
                      std::string::npos);
        }
    }
}

} // namespace ZipTestLocal
