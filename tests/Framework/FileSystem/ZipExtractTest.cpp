/*
 * Writes small archives to disk, extracts them again and compares the resulting tree, the file
 * contents and the captured log. The fixture keeps a single archive.zip per test: MakeArchive
 * writes it and OpenArchive reads it, so a test can alter the bytes in between. The first group
 * covers UnzipTo, which skips or logs bad entries and carries on. The second covers UnzipChecked,
 * which either places the whole archive or leaves the target without any of it.
 */
#include <fstream>
#include <memory>
#include <vector>

#include "FileSystemTestSupport.h"
#include "Framework/QVAssert.h"
#include "Framework/QVZipReader.h"
#include "Framework/QVZipWriter.h"
#include "Support/ChildProcess.h"
#include "Support/LogCapture.h"

namespace
{
namespace fs = boost::filesystem;
using QV::FileHandle;
using QV::IFile;

// Bytes that deflate well but not trivially; `seed` keeps files apart.
std::string Pattern(size_t size, unsigned seed)
{
    // The same size and seed give the same bytes on every run, since the generator has no other
    // state.
    std::string bytes(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (char& c : bytes)
    {
        // Unsigned arithmetic wraps at 32 bits, which the generator relies on.
        x = x * 1664525u + 1013904223u;
        // Takes four of the upper bits, giving one of 16 letters from a to p. Half of each byte is
        // thus predictable, which is what deflate gains.
        c = static_cast<char>('a' + ((x >> 24) & 15));
    }
    return bytes;
}

// Also the largest chunk that UnzipTo handles between two progress calls, so the sizes below are
// chosen around it.
constexpr size_t k_MiB = 1048576;

// The defaults allow short rows: a name and its data alone make a stored entry in plain form.
struct Entry
{
    std::string name; // ends in "/" for a folder
    std::string data;
    // 0 stores, 8 deflates and 30 is LZ4.
    int method = 0;
    bool encipher = false;
};

// Adds archive building and log capture to the private home.
class ZipExtractTest : public TestSupport::ScratchHome
{
protected:
    void SetUp() override
    {
        ScratchHome::SetUp();
        // Drops whatever was logged before the test body starts.
        m_log.Clear();
    }

    // Each call overwrites the same archive.zip, so do not go on using a reader from an earlier
    // call.
    std::unique_ptr<QV::ZipReader> MakeArchive(const std::vector<Entry>& entries, const char* password = "pw")
    {
        const fs::path path = m_root / "archive.zip";
        {
            // The enclosing block ends the writer and its handle before the file is opened for
            // reading.
            FileHandle out(new QV::StdioFile(path, IFile::FILE_WRITE), path);
            QV::ZipWriter writer(out, password);
            for (const Entry& e : entries)
            {
                // The empty check comes first because back() on an empty string is undefined.
                if (!e.name.empty() && e.name.back() == '/')
                    EXPECT_TRUE(writer.AddDirectory(e.name.c_str(), e.encipher)) << e.name;
                else
                    EXPECT_TRUE(writer.AddFile(e.name.c_str(),
                                               FileHandle(new QV::MemoryFile(e.data.data(), e.data.size()), e.name),
                                               e.method, e.encipher))
                        << e.name;
            }
            EXPECT_TRUE(writer.Close());
        }
        return OpenArchive(password);
    }

    // Separate from MakeArchive for tests that damage the file after writing it. The check is an
    // EXPECT because ASSERT cannot be used in a function that returns a value.
    std::unique_ptr<QV::ZipReader> OpenArchive(const char* password = "pw")
    {
        const fs::path path = m_root / "archive.zip";
        auto reader = std::make_unique<QV::ZipReader>(FileHandle(new QV::StdioFile(path, IFile::FILE_READ), path),
                                                      password);
        EXPECT_TRUE(reader->IsValid());
        return reader;
    }

    // Every path below `folder`, relative, sorted.
    static std::vector<std::string> Tree(const fs::path& folder)
    {
        // Links are marked with "@" and folders with "/". The folder has to exist, as the iterator
        // throws otherwise.
        std::vector<std::string> paths;
        for (fs::recursive_directory_iterator it(folder), end; it != end; ++it)
            paths.push_back(fs::relative(it->path(), folder).string() + (fs::is_symlink(it->symlink_status()) ? "@"
                                                                          : fs::is_directory(it->path()) ? "/"
                                                                                                          : ""));
        // Directory order is unspecified, so the comparison needs a sorted list.
        std::sort(paths.begin(), paths.end());
        return paths;
    }

    TestSupport::LogCapture m_log;
};

TEST_F(ZipExtractTest, EveryMethodAndCipherRoundTrips)
{
    // Two full chunks and a rest of 12345 bytes, so the short last chunk is covered too.
    const std::string big = Pattern(2 * k_MiB + 12345, 1);
    const std::vector<Entry> entries = {
        {"docs/", "", 0, false},
        {"docs/deep/", "", 0, true},
        {"empty/", "", 0, false},
        {"stored.bin", big, 0, false},
        {"deflated.bin", big, 8, false},
        {"docs/secret-stored.txt", Pattern(k_MiB + k_MiB / 2, 2), 0, true},
        {"docs/secret-deflated.txt", Pattern(k_MiB + k_MiB / 2 + 7, 3), 8, true},
        {"docs/deep/lz4.bin", Pattern(100000, 4), 30, true},
        {"docs/deep/zero.txt", "", 8, false},
        {"naïve €.txt", "unicode", 8, false},
    };
    auto reader = MakeArchive(entries);
    // Neither out nor nested exists yet; the extraction makes both.
    const fs::path target = m_root / "out" / "nested";
    reader->UnzipTo(target);

    // Contents are compared inside EXPECT_TRUE, so a failure prints the entry name and not
    // megabytes of data.
    for (const Entry& e : entries)
    {
        if (e.name.back() == '/')
            EXPECT_TRUE(fs::is_directory(target / e.name)) << e.name;
        else
            EXPECT_TRUE(ReadText(target / e.name) == e.data) << e.name;
    }
    // LZ4 entries go through memory, and say so.
    EXPECT_NE(m_log.Find("E: LZ4 Compression not supported for reads directly to disk\n"), std::string::npos);
    // A failed direct write leads to a second attempt through memory. That attempt succeeds here,
    // hence no decompression error in the log.
    EXPECT_NE(m_log.Find("E: File docs/deep/lz4.bin failed to unzip. Trying with intermediate.\n"), std::string::npos);
    EXPECT_EQ(m_log.Find("Error decompressing"), std::string::npos) << m_log.Text();
}

TEST_F(ZipExtractTest, ProgressCountsStoredBytesInChunks)
{
    // Stored, this makes chunks of 1048576, 1048576 and 10 bytes.
    const std::string big = Pattern(2 * k_MiB + 10, 5);
    // A single repeated letter deflates to far less than one chunk, so 2 MiB of output still count
    // as one step.
    const std::string flat(2 * k_MiB, 'z');
    auto reader = MakeArchive({{"a.bin", big, 0, false}, {"b.bin", flat, 8, true}});
    // Progress is measured against the whole archive file, headers and directory included. The sum
    // of entry data therefore stays below 1.
    const uint64_t archiveSize = fs::file_size(m_root / "archive.zip");
    std::vector<float> fractions;
    reader->UnzipTo(m_root / "out", [&](float f) { fractions.push_back(f); });

    // b.bin (deflated) is one chunk; a.bin (stored) three of at most 1 MiB.
    ASSERT_EQ(fractions.size(), 4u);
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    EXPECT_FLOAT_EQ(fractions[0], float(k_MiB) / float(archiveSize));
    EXPECT_LT(fractions.back(), 1.0f);
    // A tolerance is needed since both fractions are already rounded to float before the
    // subtraction.
    EXPECT_NEAR(fractions[1] - fractions[0], float(k_MiB) / float(archiveSize), 1e-4);
    EXPECT_EQ(ReadText(m_root / "out/a.bin"), big);
    EXPECT_EQ(ReadText(m_root / "out/b.bin"), flat);

    // The callback is dropped after the extraction: a second run without one reports nothing.
    fractions.clear();
    reader->UnzipTo(m_root / "again");
    EXPECT_TRUE(fractions.empty());
}

TEST_F(ZipExtractTest, PresetCancelStopsAfterTheFirstChunk)
{
    auto reader = MakeArchive({{"sub/", "", 0, false},
                               {"sub/later.txt", "x", 0, false},
                               {"a-first.bin", Pattern(3 * k_MiB, 6), 0, false},
                               {"b-second.bin", "second", 0, false}});
    // The flag is set before the call, yet the first chunk is still written: it is looked at after
    // a chunk, not before the first.
    bool cancel = true;
    reader->UnzipTo(m_root / "out", {}, &cancel);
    // sub/ comes first in the archive but is missing here, because files at the top level are
    // extracted before folders.
    EXPECT_EQ(Tree(m_root / "out"), std::vector<std::string>{"a-first.bin"});
    // One chunk of the three; UnzipTo leaves the partial file in place.
    EXPECT_EQ(fs::file_size(m_root / "out/a-first.bin"), k_MiB);
    // A cancel does not count as a failed entry, so the attempt through memory is not made.
    EXPECT_EQ(m_log.Find("Trying with intermediate"), std::string::npos);

    // A first file of 0 bytes is created before the extraction stops.
    reader = MakeArchive({{"a.txt", "", 8, false}, {"b.txt", "b", 0, false}});
    // cancel is still true from the first half of the test.
    reader->UnzipTo(m_root / "out2", {}, &cancel);
    EXPECT_EQ(Tree(m_root / "out2"), std::vector<std::string>{"a.txt"});
}

TEST_F(ZipExtractTest, CancelFromTheProgressCallback)
{
    auto reader = MakeArchive({{"a/", "", 0, false},
                               {"a/one.bin", Pattern(2 * k_MiB, 7), 8, false},
                               {"a/two.bin", "two", 0, false},
                               {"b/", "", 0, false},
                               {"b/three.bin", "three", 0, false}});
    // The callback and the extraction share this variable: one sets it by reference, the other
    // reads it through the pointer.
    bool cancel = false;
    reader->UnzipTo(m_root / "out", [&](float) { cancel = true; }, &cancel);
    // The first callback comes after the first chunk of a/one.bin; the next check stops everything.
    EXPECT_EQ(Tree(m_root / "out"), (std::vector<std::string>{"a/", "a/one.bin"}));
}

TEST_F(ZipExtractTest, HostileNamesNeverLeaveTheTarget)
{
    // Mixes folders and files, methods and enciphering, so that each route meets names that climb
    // or are absolute. The two ordinary files show that the extraction continues past refused
    // entries.
    auto reader = MakeArchive({
        {"../", "", 0, false},
        {"a/", "", 0, false},
        {"a/../", "", 0, false},
        {"a/../../", "", 0, false},
        {"../x", "escape", 0, false},
        {"/abs", "escape", 0, false},
        {"a/../../b", "escape", 0, true},
        {"a\\..\\b", "escape", 8, false},
        {"a/..\\evil.txt", "escape", 0, false},
        {"..\\up.txt", "escape", 0, false},
        {"a/..", "escape", 0, false},
        {"a/good.txt", "good", 0, false},
        {"fine.txt", "fine", 8, false},
    });
    // Two levels below m_root, so a name that climbs one or two steps lands in box or m_root, and
    // both are inspected below.
    const fs::path target = m_root / "box" / "target";
    reader->UnzipTo(target);
    // A backslash is an ordinary file name character on Linux, so an entry such as a\..\b would
    // show up here if it were written under its literal name.
    EXPECT_EQ(Tree(target), (std::vector<std::string>{"a/", "a/good.txt", "fine.txt"}));
    EXPECT_EQ(Tree(m_root / "box"), (std::vector<std::string>{"target/", "target/a/", "target/a/good.txt",
                                                               "target/fine.txt"}));
    for (const char* outside : {"x", "b", "up.txt", "evil.txt", "box/x", "box/b", "box/up.txt", "box/evil.txt"})
        EXPECT_FALSE(fs::exists(m_root / outside)) << outside;
    EXPECT_FALSE(fs::exists("/abs"));
    // Folders and files have different messages, and the folder name is logged without its
    // trailing slash.
    EXPECT_NE(m_log.Find("E: Zip folder .. has an unsafe name and is not extracted."), std::string::npos);
    EXPECT_NE(m_log.Find("E: Zip entry a/.. has an unsafe name and is not extracted."), std::string::npos);
}

TEST_F(ZipExtractTest, PlantedLinksAreNeverWrittenThrough)
{
    // Lies beside the target, so a write that followed a link would show up here.
    const fs::path outside = m_root / "outside";
    WriteText(outside / "victim.txt", "keep");
    const fs::path target = m_root / "target";
    fs::create_directories(target);
    fs::create_symlink(outside / "victim.txt", target / "file.txt");
    // Opening a dangling link for creation would normally make the file it points to; gone.txt
    // must therefore stay absent.
    fs::create_symlink(outside / "gone.txt", target / "dangling.txt");

    auto reader = MakeArchive({{"file.txt", "evil", 0, false},
                               {"dangling.txt", "evil", 8, false},
                               {"ok.txt", "ok", 0, false}});
    reader->UnzipTo(target);
    EXPECT_EQ(ReadText(outside / "victim.txt"), "keep");
    EXPECT_FALSE(fs::exists(outside / "gone.txt"));
    // The link itself is kept: the entry is refused, not put in its place.
    EXPECT_TRUE(fs::is_symlink(target / "file.txt"));
    EXPECT_EQ(ReadText(target / "ok.txt"), "ok");
    EXPECT_NE(m_log.Find("Out file is invalid."), std::string::npos);

    // A link where a folder must go: the folder cannot be made, which is reported by throwing.
    fs::create_symlink(outside, target / "sub");
    // sub now exists as a link to a real folder, so inner.txt would end up in outside if the link
    // were accepted as the folder.
    reader = MakeArchive({{"sub/", "", 0, false}, {"sub/inner.txt", "evil", 0, false}});
    EXPECT_THROW(reader->UnzipTo(target), fs::filesystem_error);
    EXPECT_FALSE(fs::exists(outside / "inner.txt"));
}

TEST_F(ZipExtractTest, DamagedEntryLeavesAnEmptyTarget)
{
    // Stored without enciphering, the text appears unchanged in the archive file and can be
    // searched for.
    const std::string marker = "MARKER-" + Pattern(5000, 8);
    // The returned reader is dropped at once, which closes the archive before its bytes are
    // edited.
    MakeArchive({{"damaged.txt", marker, 0, false}, {"fine.txt", "fine", 8, false}});
    std::string bytes = ReadText(m_root / "archive.zip");
    const size_t at = bytes.find(marker);
    ASSERT_NE(at, std::string::npos);
    // Flips one bit inside the data, past the seven characters of the marker. Length and headers
    // stay intact, so only the checksum disagrees.
    bytes[at + 100] ^= 0x01;
    std::ofstream(m_root / "archive.zip", std::ios::binary | std::ios::trunc) << bytes;

    auto reader = OpenArchive();
    reader->UnzipTo(m_root / "out");
    EXPECT_TRUE(fs::exists(m_root / "out/damaged.txt"));
    // The attempt through memory fails on the same checksum, and the file is left with no damaged
    // content.
    EXPECT_EQ(fs::file_size(m_root / "out/damaged.txt"), 0u);
    EXPECT_EQ(ReadText(m_root / "out/fine.txt"), "fine");
    EXPECT_NE(m_log.Find("CRC"), std::string::npos);
    EXPECT_NE(m_log.Find("File damaged.txt failed to unzip. Trying with intermediate."), std::string::npos);
}

// Files that cannot grow (a full disk) are reported; what fits is still extracted.
TEST_F(ZipExtractTest, AFileThatCannotBeWrittenIsReported)
{
    // Built before the limit applies, because writing the archive would fall under it as well.
    auto reader = MakeArchive({{"large.bin", Pattern(20000, 3), 8, false}, {"small.txt", "small", 0, false}});
    // large.bin needs 20000 bytes and hits the limit of 10000, while the five bytes of small.txt
    // fit.
    TestSupport::RunWithFileSizeLimit(10000, [&] {
        reader->UnzipTo(m_root / "out");
        EXPECT_NE(m_log.Find("File large.bin could not be written."), std::string::npos) << m_log.Text();
        EXPECT_EQ(ReadText(m_root / "out/small.txt"), "small");
    });
}

TEST_F(ZipExtractTest, TargetFolderThatCannotBeMadeThrows)
{
    auto reader = MakeArchive({{"a.txt", "a", 0, false}});
    // A regular file stands where a parent folder would be needed, so no folder can be made below
    // it.
    WriteText(m_root / "file", "x");
    EXPECT_THROW(reader->UnzipTo(m_root / "file" / "out"), fs::filesystem_error);
}
} // namespace

namespace
{
// [SECTION] All-or-nothing extraction

// Every path below `folder` as Tree lists it, or nothing when the folder is not there.
std::vector<std::string> TreeIfAny(const fs::path& folder)
{
    std::vector<std::string> paths;
    // Looks at the path itself without following a link. A missing folder and an empty one both
    // give an empty list, so callers that care must check existence too.
    if (!fs::exists(fs::symlink_status(folder)))
        return paths;
    for (fs::recursive_directory_iterator it(folder), end; it != end; ++it)
        paths.push_back(fs::relative(it->path(), folder).string() +
                        (fs::is_directory(it->symlink_status()) ? "/" : ""));
    std::sort(paths.begin(), paths.end());
    return paths;
}

using Status = QV::ZipExtractResult::Status;

// Runs one archive through each outcome of UnzipChecked: done, failed and cancelled. Each row
// gives the status, a part of the message and the tree that must remain.
TEST_F(ZipExtractTest, CheckedExtractionPlacesEverythingOrNothing)
{
    const std::vector<Entry> good = {
        {"a.txt", "first", 0, false},
        {"docs/", "", 0, false},
        {"docs/lz4.bin", Pattern(50000, 1), 30, true},
        {"docs/deflated.bin", Pattern(2 * k_MiB + 3, 2), 8, false},
        {"z.txt", "last", 8, true},
    };
    // Sorted the way TreeIfAny returns it, not in archive order.
    const std::vector<std::string> whole = {"a.txt", "docs/", "docs/deflated.bin", "docs/lz4.bin", "z.txt"};
    // A damaged entry after good ones: its CRC fails only once the others are written.
    std::vector<Entry> damaged = good;
    const std::string marker = "MARKER-" + Pattern(3000, 3);
    damaged.push_back({"zz-damaged.txt", marker, 0, false});

    struct Case
    {
        const char* name;
        // Points at the vectors above, which outlive the table.
        const std::vector<Entry>* entries;
        bool presetCancel;
        // Takes the target as well, as it is not known yet when the table is built; the loop binds
        // it.
        std::function<std::string(const fs::path& target, const fs::path& written)> accept;
        Status status;
        std::string message;
        std::vector<std::string> after; // the target's tree afterwards
    };
    const Case cases[] = {
        {"whole", &good, false, {}, Status::Done, "", whole},
        {"accepted", &good, false,
         [](const fs::path&, const fs::path& written)
         { return ReadText(written / "z.txt") == "last" ? std::string() : std::string("z.txt is wrong"); },
         Status::Done, "", whole},
        {"damaged entry", &damaged, false, {}, Status::Failed,
         "entry \"zz-damaged.txt\" is damaged: it fails its CRC check", {}},
        {"cancelled", &good, true, {}, Status::Cancelled, "cancelled", {}},
        {"refused by the caller", &good, false,
         [](const fs::path&, const fs::path&) { return std::string("not a project"); }, Status::Failed,
         "not a project", {}},
        // A name that appears in the target meanwhile is never replaced, and what was moved goes back.
        {"name appears meanwhile", &good, false,
         [](const fs::path& target, const fs::path&)
         {
             // Runs after the extraction into the hidden folder and before the move. Files go
             // first, so a.txt and z.txt are already placed when docs collides, and they have to
             // be taken back: only the intruder remains.
             WriteText(target / "docs", "intruder");
             return std::string();
         },
         Status::Failed, "now holds docs, made while the archive was being extracted", {"docs"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto reader = MakeArchive(*c.entries);
        // Converted to a string so that the text is compared and not two pointers.
        if (c.name == std::string("damaged entry"))
        {
            std::string bytes = ReadText(m_root / "archive.zip");
            const size_t at = bytes.find(marker);
            ASSERT_NE(at, std::string::npos);
            bytes[at + 100] ^= 0x01;
            std::ofstream(m_root / "archive.zip", std::ios::binary | std::ios::trunc) << bytes;
            // The reader from MakeArchive was opened before the damage, so the archive is opened
            // anew.
            reader = OpenArchive();
        }
        const fs::path target = m_root / "box" / "target";
        // Each row starts without the target and its parent, which the call has to make itself.
        fs::remove_all(m_root / "box");
        bool cancel = c.presetCancel;
        std::function<std::string(const fs::path&)> accept;
        // Rows without a function pass an empty one, and then no acceptance check takes place.
        if (c.accept)
            accept = [&](const fs::path& written) { return c.accept(target, written); };
        std::vector<float> fractions;
        // accept receives the folder with the extracted files before they are placed. An empty
        // string accepts them; other text becomes the message of a failed result.
        const QV::ZipExtractResult result =
            reader->UnzipChecked(target, [&](float f) { fractions.push_back(f); }, &cancel, accept);
        EXPECT_EQ(result.status, c.status) << result.message;
        // An empty expected text is found in any message, so the successful rows do not check it.
        EXPECT_NE(result.message.find(c.message), std::string::npos) << result.message;
        EXPECT_EQ(TreeIfAny(target), c.after);
        if (c.status == Status::Done)
        {
            // Top-level names in the order of the moves: loose files first, then docs as one piece
            // with everything in it.
            EXPECT_EQ(result.placed, (std::vector<std::string>{"a.txt", "z.txt", "docs"}));
            for (const Entry& e : good)
            {
                if (e.name.back() == '/')
                    continue;
                EXPECT_TRUE(ReadText(target / e.name) == e.data) << e.name;
            }
            EXPECT_FALSE(fractions.empty());
        }
        else
        {
            EXPECT_TRUE(result.placed.empty());
            // The folders this call made go again with the hidden folder; nothing else appears.
            if (c.after.empty())
            {
                // TreeIfAny cannot tell an empty target from none, so the parent folder is checked
                // as well.
                EXPECT_FALSE(fs::exists(m_root / "box"));
            }
        }
    }
}

// What UnzipTo skips or cannot finish, the checked extraction refuses before it writes anything.
TEST_F(ZipExtractTest, CheckBeforeUnzipRefusesWhatCannotBeExtractedWhole)
{
    struct Case
    {
        const char* name;
        std::vector<Entry> entries;
        std::string message;
    };
    // Both separators count as the same one, so d/x.txt and d\x.txt collide. That row's expected
    // text stops after the d, leaving open which spelling is reported.
    const Case cases[] = {
        {"climbing", {{"ok.txt", "ok"}, {"a/../../b", "escape"}}, "unsafe entry name \"a/../../b\""},
        {"climbing with backslashes", {{"a\\..\\b", "escape", 8}}, "unsafe entry name \"a\\..\\b\""},
        {"absolute", {{"/abs", "escape"}}, "unsafe entry name \"/abs\""},
        {"drive", {{"C:\\windows\\x", "escape"}}, "unsafe entry name \"C:\\windows\\x\""},
        {"a dot component", {{"a/./b.txt", "x"}}, "unsafe entry name \"a/./b.txt\""},
        {"climbing folder", {{"../", ""}, {"x.txt", "x"}}, "unsafe entry name \"../\""},
        {"absolute folder", {{"/top/", ""}, {"x.txt", "x"}}, "unsafe entry name \"/top/\""},
        {"duplicate", {{"same.txt", "one"}, {"same.txt", "two"}}, "duplicate entry name \"same.txt\""},
        {"duplicate by separator", {{"d/x.txt", "one"}, {"d\\x.txt", "two"}}, "duplicate entry name \"d"},
        {"file and folder", {{"a", "file"}, {"a/b", "inside"}}, "entry name \"a\" is both a file and a folder"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // No entry in this table is enciphered, so an empty password will do.
        auto reader = MakeArchive(c.entries, "");
        // Shared by all rows, which works only because none of them may create it.
        const fs::path target = m_root / "target";
        EXPECT_NE(reader->CheckBeforeUnzip(target).find(c.message), std::string::npos)
            << reader->CheckBeforeUnzip(target);
        // Called without the check first by its caller, it has to refuse with the same message on
        // its own.
        const QV::ZipExtractResult result = reader->UnzipChecked(target);
        EXPECT_EQ(result.status, Status::Failed);
        EXPECT_NE(result.message.find(c.message), std::string::npos) << result.message;
        EXPECT_FALSE(fs::exists(target));
    }

    // Names the folder holds already, a dangling link among them, are listed; the folder stays as it was.
    auto reader = MakeArchive({{"a.txt", "a"}, {"b/", ""}, {"b/c.txt", "c"}, {"d.txt", "d"}}, "");
    const fs::path target = m_root / "full";
    WriteText(target / "a.txt", "mine");
    // Following this link would report that nothing is there; the name is taken all the same.
    fs::create_symlink(m_root / "nowhere", target / "b");
    const QV::ZipExtractResult result = reader->UnzipChecked(target);
    EXPECT_EQ(result.status, Status::Failed);
    // Only top-level names are compared, so b is listed and b/c.txt is not. d.txt would be free
    // but is held back with the rest.
    EXPECT_EQ(result.message, target.string() + " already holds a.txt, b; nothing was replaced");
    EXPECT_EQ(ReadText(target / "a.txt"), "mine");
    EXPECT_EQ(Tree(target), (std::vector<std::string>{"a.txt", "b@"}));
    // An empty string means there is no objection. The answer depends on the folder asked about,
    // so the same reader passes here.
    EXPECT_EQ(reader->CheckBeforeUnzip(m_root / "elsewhere"), "");
}
} // namespace
