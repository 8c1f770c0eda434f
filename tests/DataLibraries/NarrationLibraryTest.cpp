// The narration library on a private ProgramData folder with narration files written by the engine's writer: the
// library file and the first scan, queries, renumbering, new entries, pictures and versions, removing, renaming
// and rewriting, names beyond ASCII in the C locale, paths that would reach outside the folder, a full disk and a
// writer killed while it saves.

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <clocale>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Framework/FileSystem/AtomicFile.h"
#include "Media/Libraries/Narration/NarrationLibrary.h"
#include "LibraryTestSupport.h"
#include "Media/Narration/NarrationFileWriter.h"
#include "Support/ChildProcess.h"
#include "Support/LogCapture.h"
#include "Support/RecordingCallback.h"

namespace NarrationLibraryTestLocal
{
using namespace LibraryTest;
using Path = fs::path;
using IndexMap = std::map<Path, int32_t>;

// Fills a picture with bytes that differ by column, row and seed, so a shifted, swapped or cut row
// shows up in a comparison. With seed 9, row 0 starts at 9 and row 1 at 40; sums above 255 wrap
// around.
Raster Picture(int width, int height, uint8_t seed)
{
    Raster raster = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(width, height, 1));
    for (int y = 0; y < height; ++y)
    {
        uint8_t* row = raster.GetScanLinePtr(y, 0);
        // Runs over the bytes of the row, not its pixels, as an RGB8 pixel takes three bytes.
        for (uint64_t x = 0; x < raster.GetScanLineSize(); ++x)
            row[x] = uint8_t(seed + y * 31 + x);
    }
    return raster;
}

// Type and size are compared first, because the row loop uses a's row count and row length to read
// from b as well.
bool SamePicture(const Raster& a, const Raster& b)
{
    if (a.GetDataType() != b.GetDataType() || a.GetSize() != b.GetSize())
        return false;
    for (int y = 0; y < a.GetSize().y; ++y)
        if (std::memcmp(a.GetScanLinePtr(y, 0), b.GetScanLinePtr(y, 0), a.GetScanLineSize()) != 0)
            return false;
    return true;
}

class NarrationLibraryTest : public ::testing::Test
{
protected:
    void SetUp() override { fs::create_directories(Narrations()); }
    // The fault hook is global, so it is cleared here even when a test stops early; otherwise the
    // next test's saves would fail too.
    void TearDown() override { SetAtomicWriteFaultHook(nullptr); }

    fs::path Narrations() const { return m_home.State() / "narration"; }
    fs::path LibraryFile() const { return m_home.State() / NarrationLibrary::k_fileName; }
    std::string LibraryText() const { return ReadFile(LibraryFile()); }
    // A narration written by the engine's writer at a library path.
    static void Narration(const Path& path, uint16_t version = NarrationFileWriter::k_formatVersion)
    {
        NarrationFile narration;
        // The writer stores the version it is given, which lets a test make narrations that carry
        // an older number.
        narration.header.formatVersion = version;
        narration.header.minBuildNumber = 77;
        narration.projectNames = {"Brain"};
        NarrationFileWriter().WriteFile(narration, path);
    }
    // The index map as the library file holds it.
    IndexMap Stored() const
    {
        // Reads the file through FolderIndex::Parse and not through a library, so a test can
        // compare what was saved with what the library holds in memory. A text that does not parse
        // is reported here as a failure.
        std::vector<std::pair<Path, int32_t>> entries;
        std::string error;
        EXPECT_TRUE(FolderIndex::Parse(LibraryText(), entries, error)) << error;
        return IndexMap(entries.begin(), entries.end());
    }
    static std::vector<std::string> Listed(const Path& libraryFolder)
    {
        std::vector<std::string> names;
        // The names come in the order GetFileList gives them and are not sorted; the first-start
        // test relies on this order being the one the library numbers by.
        QV::FileSystem::GetFileList((NarrationLibrary::InRoot(libraryFolder) / "*").string(), names, false);
        return names;
    }
    // Gives the paths these indices through the library file, which the library then reads.
    void Assign(NarrationLibrary& library, const std::vector<std::pair<Path, int32_t>>& indices)
    {
        // Starts from the map the library holds, so paths not named keep their index and unknown
        // paths are added. Nothing is renumbered on the way, which lets a test set up an order
        // that UpdateIndex would not produce by itself.
        IndexMap map = library.GetIndexMap();
        for (const auto& [path, index] : indices)
            map[path] = index;
        WriteFile(LibraryFile(), FolderIndex::Serialise(map));
        library.ReloadLibrary();
    }
    // A library whose "narration" folder holds the files and folders named, numbered 0, 1, 2 ... in that order.
    void Numbered(NarrationLibrary& library, const std::vector<std::string>& names)
    {
        // Loaded before the files are made: without a library file this call scans the folder and
        // writes one, and from then on the entries come from the file and not from the disk.
        library.ReloadLibrary();
        std::vector<std::pair<Path, int32_t>> indices;
        for (const std::string& name : names)
        {
            const Path path = Path("narration") / name;
            // The extension alone tells a narration from a folder, so "Lesson" becomes a directory
            // and "a.tsn" a written narration.
            if (NarrationLibrary::IsFileByExtension(path))
                Narration(path);
            else
                fs::create_directories(NarrationLibrary::InRoot(path));
            // The size is taken before the entry is added, so the first name gets 0, the second 1
            // and so on.
            indices.emplace_back(path, int32_t(indices.size()));
        }
        Assign(library, indices);
    }
    std::vector<int32_t> Indices(const NarrationLibrary& library, const std::vector<std::string>& names) const
    {
        std::vector<int32_t> indices;
        for (const std::string& name : names)
        {
            // Uses find and not GetIndexByPath, which would add an absent path with index 0; here
            // an absent path gives -1. Comparing iterators from two calls works because
            // GetIndexMap hands out the same map.
            const auto found = library.GetIndexMap().find(Path("narration") / name);
            indices.push_back(found == library.GetIndexMap().end() ? -1 : found->second);
        }
        return indices;
    }

    // Built anew with the fixture of each test and before SetUp, so the environment already points
    // into the scratch folder when the first library path is worked out.
    PrivateHome m_home;
};

// [SECTION] The library file

TEST_F(NarrationLibraryTest, TheFirstStartNumbersEveryFolderInListingOrderAndThenFilesByExtension)
{
    for (const char* file : {"a.tsn", "quiz.tsa", "Lesson/x.tsn", "Lesson/Deep/y.tsn", "Lesson/z.TSA"})
        Narration(Path("narration") / file);
    WriteFile(Narrations() / "notes.txt", "n");
    // A folder whose name looks as if it had an extension; it must be numbered as a folder and
    // keep the part after the dot.
    fs::create_directories(Narrations() / "Week.2");

    NarrationLibrary library;
    // There is no library file yet, so this call scans the narration folder and writes the result.
    library.ReloadLibrary();
    ASSERT_TRUE(fs::is_regular_file(LibraryFile()));
    // Numbering starts at 0 again in each folder, with files and subfolders sharing one sequence.
    // Week.2 is empty and adds no checks in the inner loop.
    for (const Path folder : {"narration", "narration/Lesson", "narration/Lesson/Deep", "narration/Week.2"})
    {
        const std::vector<std::string> names = Listed(folder);
        for (size_t i = 0; i < names.size(); ++i)
            EXPECT_EQ(library.GetIndexMap().at(folder / names[i]), int32_t(i)) << folder / names[i];
    }
    EXPECT_EQ(Stored(), library.GetIndexMap());
    EXPECT_EQ(Stored().count("narration/Week.2"), 1u) << "a dotted folder keeps its whole name";

    // From the file, the extension decides: the text file is filed among the folders.
    const auto has = [](const std::vector<Path>& list, const Path& path)
    { return std::find(list.begin(), list.end(), path) != list.end(); };
    EXPECT_TRUE(has(library.GetFolders(), "narration/notes.txt"));
    EXPECT_TRUE(has(library.GetFolders(), "narration/Lesson/Deep"));
    EXPECT_TRUE(has(library.GetFiles(), "narration/Lesson/z.TSA"));
    // a.tsn, quiz.tsa, x.tsn, y.tsn and z.TSA; the extension is matched without regard to case.
    EXPECT_EQ(library.GetFiles().size(), 5u);

    // A file written elsewhere later is not seen while the library file exists.
    Narration("narration/later.tsn");
    library.ReloadLibrary();
    EXPECT_FALSE(has(library.GetFiles(), "narration/later.tsn"));
}

TEST_F(NarrationLibraryTest, TheFileIsTheStyledIndexMapAndAnEmptyOneIsNull)
{
    NarrationLibrary library;
    library.ReloadLibrary();
    // Saving an empty map gives the JSON null and not an empty array, so a reader of this file
    // must accept null as no entries.
    EXPECT_EQ(LibraryText(), "null\n");
    EXPECT_TRUE(library.GetFiles().empty());
    EXPECT_TRUE(library.GetFolders().empty());

    // The entries are passed in the opposite order. The map sorts them by path, and "Lesson" comes
    // before "b.tsn" because capitals sort below small letters. Within an entry JsonCpp writes the
    // keys alphabetically, index before path.
    EXPECT_EQ(FolderIndex::Serialise({{"narration/b.tsn", 1}, {"narration/Lesson", 0}}),
              "[\n"
              "   {\n"
              "      \"index\" : 0,\n"
              "      \"path\" : \"narration/Lesson\"\n"
              "   },\n"
              "   {\n"
              "      \"index\" : 1,\n"
              "      \"path\" : \"narration/b.tsn\"\n"
              "   }\n"
              "]\n");

    // A fresh file "{}" reads as no entries.
    WriteFile(LibraryFile(), "{}");
    library.ReloadLibrary();
    EXPECT_TRUE(library.GetFiles().empty());
}

TEST_F(NarrationLibraryTest, PathsReadFromTheFileAreFiledByTheirExtension)
{
    // One element of the library file, the path it must turn into, whether that path is listed
    // among the files or the folders, and the index it must carry.
    struct Case
    {
        const char* element;
        Path path;
        bool file;
        int32_t index;
    };
    // Only the last extension counts, so "d.tsn.bak" is a folder entry. An entry without a path is
    // kept under the empty path, an index given as text reads as 0, and backslashes become
    // slashes; the doubled backslash in the JSON stands for a single one.
    const std::vector<Case> cases = {
        {R"({"index": 1, "path": "narration/a.tsn"})", "narration/a.tsn", true, 1},
        {R"({"index": 2, "path": "narration/b.TSN"})", "narration/b.TSN", true, 2},
        {R"({"index": 3, "path": "narration/c.Tsa"})", "narration/c.Tsa", true, 3},
        {R"({"index": 4, "path": "narration/d.tsn.bak"})", "narration/d.tsn.bak", false, 4},
        {R"({"index": 5, "path": "narration/Lesson"})", "narration/Lesson", false, 5},
        {R"({"index": 6})", "", false, 6},
        {R"({"index": "7", "path": "narration/e.tsn"})", "narration/e.tsn", true, 0},
        {R"({"index": 8, "path": "narration\\Old\\f.tsn"})", "narration/Old/f.tsn", true, 8},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.element);
        // The number and the text behind the element are no objects and must be skipped without
        // spoiling the entry before them.
        WriteFile(LibraryFile(), std::string("[") + c.element + ", 12, \"text\"]");
        // A new library for each case, so nothing read for the case before can satisfy the checks.
        NarrationLibrary library;
        library.ReloadLibrary();
        const std::vector<Path> files = library.GetFiles(), folders = library.GetFolders();
        EXPECT_EQ(files, c.file ? std::vector<Path>{c.path} : std::vector<Path>{});
        EXPECT_EQ(folders, c.file ? std::vector<Path>{} : std::vector<Path>{c.path});
        EXPECT_EQ(library.GetIndexMap().at(c.path), c.index);
    }
}

TEST_F(NarrationLibraryTest, AFileThatDoesNotParseLeavesTheLibraryAsItWas)
{
    Narration("narration/a.tsn");
    NarrationLibrary library;
    library.ReloadLibrary();
    const std::vector<Path> files = library.GetFiles();
    ASSERT_EQ(files.size(), 1u);
    // An array that breaks off, nesting deeper than the JSON reader accepts, and bytes that are no
    // JSON at all. The deep text is well formed, so it covers the reader giving up and not a
    // syntax error.
    for (const std::string& text : {std::string("[{\"index\": 1, \"path\": \"narration/b.tsn\""),
                                    std::string(5000, '[') + std::string(5000, ']'), std::string("\xff\xfe")})
    {
        WriteFile(LibraryFile(), text);
        // Starts after the file is written and inside the loop, so the text holds only what this
        // one reload logs.
        TestSupport::LogCapture log;
        library.ReloadLibrary();
        EXPECT_NE(log.Text().find("Failed to parse narration library: "), std::string::npos) << log.Text();
        EXPECT_NE(log.Text().find("NarrationLibrary"), std::string::npos) << "the source line follows";
        EXPECT_EQ(library.GetFiles(), files);
        // A reload that fails must not save either, or the old list would replace a file somebody
        // could still mend by hand.
        EXPECT_EQ(LibraryText(), text) << "the file is not repaired";
    }
}

// [SECTION] Queries and order

TEST_F(NarrationLibraryTest, QueriesFindFilesByTheirWholeFileName)
{
    WriteFile(LibraryFile(), R"([{"index": 0, "path": "narration/x/heart.tsn"},
                                 {"index": 1, "path": "narration/quiz.tsa"}])");
    NarrationLibrary library;
    library.ReloadLibrary();
    // The names lose both folder and extension, unlike the lookups below, which want the extension
    // and refuse a folder.
    EXPECT_EQ(library.GetFileNames(), (std::vector<std::string>{"heart", "quiz"}));
    struct Case
    {
        const char* name;
        Path found;
    };
    // The match is exact: "heart" lacks the extension, "x/heart.tsn" carries a folder, and
    // "Heart.tsn" differs in case. No match gives an empty path, so the expected path also serves
    // as the expected answer of HasFile and HasCollision.
    for (const Case& c : std::vector<Case>{{"heart.tsn", "narration/x/heart.tsn"},
                                           {"heart", ""},
                                           {"x/heart.tsn", ""},
                                           {"Heart.tsn", ""},
                                           {"quiz.tsa", "narration/quiz.tsa"}})
    {
        EXPECT_EQ(library.GetPathFromFilename(c.name), c.found) << c.name;
        EXPECT_EQ(library.HasFile(c.name), !c.found.empty()) << c.name;
        EXPECT_EQ(library.HasCollision(c.name), !c.found.empty()) << c.name;
    }

    // An index asked for is added with 0 and saved with the next save.
    EXPECT_EQ(library.GetIndexByPath("narration/new.tsn"), 0);
    EXPECT_EQ(Stored().count("narration/new.tsn"), 0u);
    ASSERT_TRUE(library.SaveLibrary());
    EXPECT_EQ(Stored().at("narration/new.tsn"), 0);
}

TEST_F(NarrationLibraryTest, UpdateIndexMovesAnEntryAndTheSiblingsCloseUpOrMakeRoom)
{
    struct Case
    {
        const char* what;
        // The new index comes first, in the argument order of UpdateIndex.
        int32_t newIndex, oldIndex;
        std::vector<int32_t> before, after; // a, b, c, d (d is the one moved)
    };
    // Moving d from 3 to 0 raises the siblings at 0, 1 and 2 by one. Moving it from 0 to 3 lowers
    // those at 1, 2 and 3. Moving it from 1 to 2 touches only b, which drops from 2 to 1, while a
    // at 0 and Folder at 3 stay.
    const std::vector<Case> cases = {
        {"to the front", 0, 3, {0, 1, 2, 3}, {1, 2, 3, 0}},
        {"to the back", 3, 0, {1, 2, 3, 0}, {0, 1, 2, 3}},
        {"one place on", 2, 1, {0, 2, 3, 1}, {0, 1, 3, 2}},
    };
    // A folder stands among the files to show that both share one numbering and shift together.
    const std::vector<std::string> names = {"a.tsn", "b.tsn", "Folder", "d.tsn"};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        NarrationLibrary library;
        Numbered(library, names);
        std::vector<std::pair<Path, int32_t>> before;
        for (size_t i = 0; i < names.size(); ++i)
            before.emplace_back(Path("narration") / names[i], c.before[i]);
        // Numbered() has made the files with indices 0 to 3 by position; this puts the starting
        // order of the case in their place.
        Assign(library, before);
        ASSERT_TRUE(library.UpdateIndex(c.newIndex, c.oldIndex, "narration/d.tsn"));
        EXPECT_EQ(Indices(library, names), c.after);
        // UpdateIndex saves by itself, with no call of SaveLibrary.
        EXPECT_EQ(Stored(), library.GetIndexMap());
    }

    // Equal indices change and save nothing.
    NarrationLibrary library;
    Numbered(library, names);
    const std::string text = LibraryText();
    // Adds an entry that exists only in memory. If the next call saved anything, the entry would
    // reach the file and the text would change.
    library.GetIndexByPath("narration/unsaved.tsn");
    EXPECT_TRUE(library.UpdateIndex(2, 2, "narration/d.tsn"));
    EXPECT_EQ(LibraryText(), text);
}

TEST_F(NarrationLibraryTest, TheDeleteCallbackIsCalledOnlyOnceSet)
{
    NarrationLibrary library;
    library.NarrationDeletedFromVR();
    TestSupport::RecordingCallback callback;
    library.SetNarrationVRDeleteCallback(&callback);
    library.NarrationDeletedFromVR();
    library.SetNarrationVRDeleteCallback(nullptr);
    library.NarrationDeletedFromVR();
    // Of the three notifications only the second finds a callback: before it none was set, and
    // after it nullptr took it away.
    EXPECT_EQ(callback.calls, std::vector<std::string>{"void"});
}

// [SECTION] New entries

TEST_F(NarrationLibraryTest, NewNarrationsTakeTheNextFreeNameAndComeFirst)
{
    NarrationLibrary library;
    Numbered(library, {"a.tsn", "b.tsn", "Lesson"});
    Narration("narration/Lesson/heart.tsn");
    // Puts heart.tsn of the Lesson folder into the library, so the name is taken although the
    // narration folder itself has no such file.
    library.AddLearningModuleFile("narration/Lesson/heart.tsn");
    TestSupport::RecordingCallback callback;
    // Set only now, so the calls recorded below come from creating narrations and not from the
    // setup.
    library.SetNarrationStrSavedCallback(&callback);

    std::string name = "heart";
    // name is passed by reference and comes back as the name really used. The checks below find
    // 1234 as the minimum build number and 12 as the duration in seconds.
    const Path first = library.CreateNarrationFile(1234, name, QV::FileHandle(), 12, {"Brain"}, {}, QV::FileHandle(),
                                                   QV::FileHandle(), {}, {});
    // Lookups go by file name without the folder, so two files of one name in different folders
    // could not be told apart. That is why the number is added here.
    EXPECT_EQ(first, Path("narration/heart2.tsn")) << "a file of that name lies in another folder";
    EXPECT_EQ(name, "heart2");
    EXPECT_EQ(callback.calls, std::vector<std::string>{"string narration/heart2.tsn"});
    const std::vector<Path> files = library.GetFiles();
    EXPECT_EQ(std::count(files.begin(), files.end(), first), 1);
    // The new narration takes index 0 and the other entries of the folder move up by one, the
    // subfolder included.
    EXPECT_EQ(Indices(library, {"heart2.tsn", "a.tsn", "b.tsn", "Lesson"}), (std::vector<int32_t>{0, 1, 2, 3}));
    EXPECT_EQ(Stored(), library.GetIndexMap());
    EXPECT_EQ(library.GetNarrationFormatVersion(first), 5);
    // Read from disk with the writer's own reader, so this checks the file and not what the
    // library remembers.
    const NarrationFile written = NarrationFileWriter::ReadFileWorkingDir(NarrationLibrary::InRoot(first));
    // A copy: the header is packed, and the comparison would bind a reference to the unaligned field.
    EXPECT_EQ(uint32_t(written.header.minBuildNumber), 1234u);
    EXPECT_EQ(written.narration.narrationDurationSeconds, 12);

    // "heart" is taken by the Lesson file and "heart2" by the narration just made, so the search
    // goes on to 3.
    name = "heart";
    EXPECT_EQ(library.CreateNarrationFile(1, name, {}, 1, {}, {}, {}, {}, {}, {}), Path("narration/heart3.tsn"));
    EXPECT_EQ(name, "heart3");

    // The second form leaves the caller's name alone.
    const std::string given = "heart";
    EXPECT_EQ(library.CreateNarrationFile(NarrationFile(), given), Path("narration/heart4.tsn"));
    EXPECT_EQ(given, "heart");
    // One call for each of heart2, heart3 and heart4; both forms of CreateNarrationFile report.
    EXPECT_EQ(callback.calls.size(), 3u);

    // A file on disk that the library does not list is not overwritten.
    WriteFile(Narrations() / "lung.tsn", "someone's file");
    // Looking only at the library's list would miss this file, so the search for a free name has
    // to look at the disk as well.
    name = "lung";
    EXPECT_EQ(library.CreateNarrationFile(1, name, {}, 1, {}, {}, {}, {}, {}, {}), Path("narration/lung2.tsn"));
    EXPECT_EQ(ReadFile(Narrations() / "lung.tsn"), "someone's file");

    // Names become one plain file name; one with nothing usable in it is refused.
    name = "../../outside";
    const Path reduced = library.CreateNarrationFile(1, name, {}, 1, {}, {}, {}, {}, {}, {});
    EXPECT_EQ(reduced.parent_path(), Path("narration"));
    EXPECT_TRUE(fs::is_regular_file(NarrationLibrary::InRoot(reduced)));
    // Unlike "../../outside", these leave no file name once the folder parts are gone, so the call
    // throws and does not invent a name.
    for (const std::string refused : {"", "..", "."})
    {
        // The call needs a string it may change, and the loop variable is const.
        name = refused;
        EXPECT_THROW(library.CreateNarrationFile(1, name, {}, 1, {}, {}, {}, {}, {}, {}), std::runtime_error);
    }
}

TEST_F(NarrationLibraryTest, ImportsModulesAndFoldersAreIndexedByTheirFolderCount)
{
    NarrationLibrary library;
    Numbered(library, {"a.tsn", "b.tsn", "Lesson"});
    const fs::path outside = m_home.Root() / "Data" / "intro.tsn";
    WriteFile(outside, "intro bytes");

    // The second argument is put between the narration folder and the file's name, so it must end
    // in a slash to name a folder.
    EXPECT_TRUE(library.ImportFile(outside, "Lesson/"));
    EXPECT_EQ(ReadFile(Narrations() / "Lesson" / "intro.tsn"), "intro bytes");
    EXPECT_EQ(library.GetIndexMap().at("narration/Lesson/intro.tsn"), 3) << "the count of the narration folder";
    EXPECT_TRUE(library.ImportFile(outside, ""));
    // The import into Lesson did not change the count of the narration folder itself: a, b and
    // Lesson still make 3.
    EXPECT_EQ(library.GetIndexMap().at("narration/intro.tsn"), 3);
    EXPECT_FALSE(library.ImportFile(outside, "")) << "an existing file is not imported over";
    // The first two prefixes lead out of the narration folder. The last one would stay inside, but
    // a dot element is refused as well.
    for (const std::string prefix : {"../", "Lesson/../../", "Lesson/./"})
        EXPECT_FALSE(library.ImportFile(outside, prefix)) << prefix;
    // This is where the prefix "../" would have put the file.
    EXPECT_FALSE(fs::exists(m_home.State() / "intro.tsn"));
    EXPECT_FALSE(library.ImportFile(m_home.Root() / "missing.tsn", ""));
    // A failed import must not leave an entry behind for a file that does not exist.
    EXPECT_EQ(library.GetIndexMap().count("narration/missing.tsn"), 0u);

    Narration("narration/Lesson/module.tsa");
    EXPECT_TRUE(library.AddLearningModuleFile("narration/Lesson/module.tsa"));
    // The narration folder now holds a, b, Lesson and intro, and their count is the index even
    // though the module lies in Lesson.
    EXPECT_EQ(library.GetIndexMap().at("narration/Lesson/module.tsa"), 4);
    EXPECT_FALSE(library.AddLearningModuleFile("../module.tsa"));

    // A folder comes after the entries its parent holds; a dotted name stays whole.
    Narration("narration/Lesson/extra.tsn");
    EXPECT_TRUE(library.CreateFolder(Narrations() / "Lesson" / "Week.2"));
    EXPECT_TRUE(fs::is_directory(Narrations() / "Lesson" / "Week.2"));
    // Here the parent is Lesson. It holds intro.tsn, module.tsa and extra.tsn, which makes 3;
    // extra.tsn counts although it was written to disk and not added to the library.
    EXPECT_EQ(library.GetIndexMap().at("narration/Lesson/Week.2"), 3);
    EXPECT_FALSE(library.CreateFolder(m_home.Root() / "elsewhere"));
    // The narration folder itself is not accepted as a new folder, only paths below it.
    EXPECT_FALSE(library.CreateFolder(Narrations()));
    EXPECT_FALSE(fs::exists(m_home.Root() / "elsewhere"));
    EXPECT_EQ(Stored(), library.GetIndexMap());

    // Export copies a library file out and changes nothing.
    const std::string text = LibraryText();
    EXPECT_TRUE(library.ExportNarration("narration/a.tsn", m_home.Root() / "out.tsn"));
    EXPECT_EQ(ReadFile(m_home.Root() / "out.tsn"), ReadFile(Narrations() / "a.tsn"));
    // The Data folder was created above along with the file to import.
    EXPECT_FALSE(library.ExportNarration("narration/a.tsn", m_home.Root() / "Data")) << "a folder is in the way";
    // The source starts with "narration" but climbs out again, so checking only the first element
    // would let it through.
    EXPECT_FALSE(library.ExportNarration("narration/../TessalyProjectsLibrary.json", m_home.Root() / "y"));
    EXPECT_EQ(LibraryText(), text);
}

// [SECTION] Pictures and versions

TEST_F(NarrationLibraryTest, APictureSetIsReadBackAndTheRestOfTheNarrationStays)
{
    NarrationFile narration;
    narration.header.formatVersion = 5;
    narration.projectNames = {"Brain", "Heart"};
    narration.narration.narrationDurationSeconds = 42;
    // A seek picture, two project names, a duration and an index entry are parts that setting the
    // preview has to carry over unchanged.
    narration.seekThumbnails[1.5] = Picture(4, 2, 9);
    narration.narrationIndex[2.0].fileOffset = 0;
    NarrationFileWriter().WriteFile(narration, "narration/a.tsn");
    NarrationLibrary library;
    library.ReloadLibrary();

    TestSupport::LogCapture log;
    EXPECT_FALSE(library.GetThumbnailImage("narration/a.tsn").Valid()) << "no preview yet";
    // A narration without a preview is an ordinary state and must not write a log line, in
    // contrast to the cut file further down.
    EXPECT_EQ(log.Text(), "");

    const Raster picture = Picture(7, 5, 3);
    ASSERT_TRUE(library.SetThumbnailImage("narration/a.tsn", picture));
    EXPECT_TRUE(SamePicture(library.GetThumbnailImage("narration/a.tsn"), picture));
    EXPECT_TRUE(SamePicture(library.GetThumbnailImage(Narrations() / "a.tsn"), picture)) << "absolute paths too";
    // Setting the picture rewrites the narration file, so the other parts are read back from disk
    // to show that they survived.
    const NarrationFile back = NarrationFileWriter::ReadFileWorkingDir(Narrations() / "a.tsn");
    EXPECT_EQ(back.projectNames, narration.projectNames);
    EXPECT_EQ(back.narration.narrationDurationSeconds, 42);
    // Fatal, because at(1.5) on the next line would throw on a missing entry.
    ASSERT_EQ(back.seekThumbnails.size(), 1u);
    EXPECT_TRUE(SamePicture(back.seekThumbnails.at(1.5), Picture(4, 2, 9)));
    EXPECT_EQ(back.narrationIndex.count(2.0), 1u);

    // A missing file gives false, while a damaged one throws below; in both cases nothing new is
    // written.
    EXPECT_FALSE(library.SetThumbnailImage("narration/missing.tsn", picture));
    EXPECT_FALSE(fs::exists(Narrations() / "missing.tsn"));

    // A file cut after its header: an empty picture and a line naming it; setting a picture throws and keeps it.
    const std::string whole = ReadFile(Narrations() / "a.tsn");
    WriteFile(Narrations() / "cut.tsn", whole.substr(0, 10));
    log.Clear();
    EXPECT_FALSE(library.GetThumbnailImage("narration/cut.tsn").Valid());
    EXPECT_NE(log.Text().find("Ignoring the thumbnail for narration scene \"cut.tsn\" because its file is corrupt: "),
              std::string::npos)
        << log.Text();
    // The narration has to be read before it can be written again with the picture. Going on after
    // a failed read would replace the damaged file with a nearly empty one.
    EXPECT_THROW(library.SetThumbnailImage("narration/cut.tsn", picture), std::exception);
    EXPECT_EQ(ReadFile(Narrations() / "cut.tsn"), whole.substr(0, 10));
}

TEST_F(NarrationLibraryTest, FormatVersionsAndOldNarrations)
{
    Narration("narration/v5.tsn", 5);
    Narration("narration/v4.tsn", 4);
    Narration("narration/v2.tsn", 2);
    // Five bytes are too few for a header, so no version can be read from this file.
    WriteFile(Narrations() / "five.tsn", "12345");
    // A directory that carries the narration extension, to show that the name alone is not enough
    // to get a version.
    fs::create_directories(Narrations() / "folder.tsn");
    NarrationLibrary library;
    struct Case
    {
        Path path;
        uint16_t version;
    };
    // Whatever cannot be read gives 32767, the largest signed 16-bit value. Being higher than 5,
    // it does not make a damaged or missing file look like an old narration.
    for (const Case& c : std::vector<Case>{{"narration/v5.tsn", 5},
                                           {"narration/v4.tsn", 4},
                                           {"narration/v2.tsn", 2},
                                           {"narration/five.tsn", 32767},
                                           {"narration/missing.tsn", 32767},
                                           {"narration/folder.tsn", 32767}})
        EXPECT_EQ(library.GetNarrationFormatVersion(c.path), c.version) << c.path;

    struct Library
    {
        const char* what;
        const char* file;
        bool old;
    };
    Narration("narration/a.TSN", 4);
    WriteFile(Narrations() / "corrupt.tsn", "xy");
    Narration("narration/m.tsa", 1);
    // Only a readable file with the lowercase extension .tsn and a version below the current one
    // counts. The .TSN file and the version-1 module are old by their number but are passed over.
    for (const Library& c : std::vector<Library>{{"a version-4 .tsn", "narration/v4.tsn", true},
                                                 {"a version-4 .TSN", "narration/a.TSN", false},
                                                 {"a corrupt .tsn", "narration/corrupt.tsn", false},
                                                 {"a module", "narration/m.tsa", false},
                                                 {"the current version", "narration/v5.tsn", false}})
    {
        // The library file lists just one narration, so the answer depends on that file and not on
        // the others lying in the folder.
        WriteFile(LibraryFile(), std::string("[{\"index\": 0, \"path\": \"") + c.file + "\"}]");
        library.ReloadLibrary();
        EXPECT_EQ(library.DoOldFormatNarrationsExist(), c.old) << c.what;
    }
}

// [SECTION] Changes

TEST_F(NarrationLibraryTest, RemovingClosesTheGapAndAFolderTakesEverythingBelowIt)
{
    NarrationLibrary library;
    Numbered(library, {"a.tsn", "b.tsn", "Lesson", "d.tsn"});
    Narration("narration/Lesson/x.tsn");
    fs::create_directories(Narrations() / "Lesson" / "Deep");
    Narration("narration/Lesson/Deep/y.tsn");
    for (const char* added : {"narration/Lesson/x.tsn", "narration/Lesson/Deep/y.tsn"})
        library.AddLearningModuleFile(added);
    // Called for its side effect: it gives the folder Deep an entry of its own, so the removal
    // below has a nested folder to clear from the map too.
    library.GetIndexByPath("narration/Lesson/Deep");
    WriteFile(Narrations() / "notes.txt", "beside");

    EXPECT_TRUE(library.RemoveFile("narration/b.tsn"));
    EXPECT_FALSE(fs::exists(Narrations() / "b.tsn"));
    // b had 1, so Lesson drops from 2 to 1 and d from 3 to 2, while a stays. notes.txt was on disk
    // without an entry.
    EXPECT_EQ(Indices(library, {"a.tsn", "b.tsn", "Lesson", "d.tsn", "notes.txt"}),
              (std::vector<int32_t>{0, -1, 1, 2, 0}))
        << "the file beside gains the index 0";

    EXPECT_TRUE(library.RemoveFile("narration/Lesson"));
    EXPECT_FALSE(fs::exists(Narrations() / "Lesson"));
    // Lesson held 1 after the first removal, so d closes up from 2 to 1.
    EXPECT_EQ(Indices(library, {"a.tsn", "d.tsn"}), (std::vector<int32_t>{0, 1}));
    for (const char* gone : {"narration/Lesson", "narration/Lesson/x.tsn", "narration/Lesson/Deep",
                             "narration/Lesson/Deep/y.tsn"})
        EXPECT_EQ(library.GetIndexMap().count(gone), 0u) << gone;
    EXPECT_EQ(library.GetFiles(), (std::vector<Path>{"narration/a.tsn", "narration/d.tsn"}));
    // notes.txt gained an index above and is still not listed here: the folder list is kept apart
    // from the index map.
    EXPECT_TRUE(library.GetFolders().empty());
    EXPECT_EQ(Stored(), library.GetIndexMap());

    // A path without an index deletes nothing, also when its file exists; paths that reach beyond one entry
    // below the folder are refused.
    Narration("narration/unlisted.tsn");
    // Removing must not use the lookup that adds missing paths, or this file would gain an index
    // and then be deleted.
    EXPECT_FALSE(library.RemoveFile("narration/unlisted.tsn"));
    EXPECT_TRUE(fs::exists(Narrations() / "unlisted.tsn"));
    // These entries give the refused paths an index, so it has to be the check of the path that
    // stops the deletion and not the missing entry.
    WriteFile(LibraryFile(), R"([{"index": 0, "path": ""}, {"index": 1, "path": "narration"},
                                 {"index": 2, "path": "narration/../victim"}, {"index": 3, "path": "/tmp"},
                                 {"index": 4, "path": "narration/a.tsn"}])");
    WriteFile(m_home.State() / "victim", "keep");
    library.ReloadLibrary();
    // "narration/." and "narration/a.tsn/.." are other spellings of the narration folder itself;
    // deleting through them would take the whole library.
    for (const Path refused : {"", "narration", "narration/../victim", "/tmp", "narration/.", "narration/a.tsn/.."})
        EXPECT_FALSE(library.RemoveFile(refused)) << refused;
    EXPECT_TRUE(fs::is_directory(Narrations()));
    EXPECT_EQ(ReadFile(m_home.State() / "victim"), "keep");
    EXPECT_TRUE(fs::exists(Narrations() / "a.tsn"));
}

TEST_F(NarrationLibraryTest, RenamingKeepsIndicesAndMoveFilePathRenumbersBothFolders)
{
    NarrationLibrary library;
    Numbered(library, {"a.tsn", "A", "Lesson"});
    Narration("narration/A/x.tsn");
    fs::create_directories(Narrations() / "A" / "B");
    Narration("narration/A/B/y.tsn");
    Narration("narration/Lesson/l0.tsn");
    Narration("narration/Lesson/l1.tsn");
    for (const char* file : {"narration/A/x.tsn", "narration/A/B/y.tsn", "narration/Lesson/l0.tsn",
                             "narration/Lesson/l1.tsn"})
        library.AddLearningModuleFile(file);
    // AddLearningModuleFile numbered these by the count of the narration folder; this gives each
    // folder a sequence of its own, starting at 0, as the renumbering below expects.
    Assign(library, {{"narration/A/x.tsn", 0},
                     {"narration/A/B", 1},
                     {"narration/A/B/y.tsn", 0},
                     {"narration/Lesson/l0.tsn", 0},
                     {"narration/Lesson/l1.tsn", 1}});

    // Renaming a folder also has to rewrite the key of everything below it, at any depth, while
    // the indices stay as they are.
    ASSERT_TRUE(library.RenameFile("narration/A", "narration/C"));
    EXPECT_TRUE(fs::exists(Narrations() / "C" / "B" / "y.tsn"));
    for (const auto& [key, index] : std::vector<std::pair<Path, int32_t>>{
             {"narration/C", 1}, {"narration/C/x.tsn", 0}, {"narration/C/B", 1}, {"narration/C/B/y.tsn", 0}})
        EXPECT_EQ(library.GetIndexMap().at(key), index) << key;
    for (const char* gone : {"narration/A", "narration/A/x.tsn", "narration/A/B", "narration/A/B/y.tsn"})
        EXPECT_EQ(library.GetIndexMap().count(gone), 0u) << gone;
    EXPECT_EQ(Stored(), library.GetIndexMap());

    // A file into another folder keeps its index until MoveFilePath gives it its place there.
    ASSERT_TRUE(library.RenameFile("narration/a.tsn", "narration/Lesson/a.tsn"));
    // For the moment two entries of Lesson hold 0, a.tsn and l0.tsn, so a rename across folders
    // has to be followed by MoveFilePath.
    EXPECT_EQ(library.GetIndexMap().at("narration/Lesson/a.tsn"), 0);
    // The file has already moved; the old path only tells which folder lost an entry. There C goes
    // from 1 to 0 and Lesson from 2 to 1, and in the new folder l0 and l1 go up to 1 and 2.
    ASSERT_TRUE(library.MoveFilePath("narration/a.tsn", "narration/Lesson/a.tsn", 0));
    EXPECT_EQ(Indices(library, {"C", "Lesson", "Lesson/a.tsn", "Lesson/l0.tsn", "Lesson/l1.tsn"}),
              (std::vector<int32_t>{0, 1, 0, 1, 2}));
    EXPECT_EQ(Stored(), library.GetIndexMap());
    EXPECT_FALSE(library.MoveFilePath("narration/zz.tsn", "narration/none.tsn", 0)) << "no entry under the new path";

    // Within one folder: a (0), b (1), c (2), c to the front.
    NarrationLibrary same;
    // Both the folder and the library file go, as the next reload would otherwise bring back the
    // entries of the first half.
    fs::remove_all(Narrations());
    fs::remove(LibraryFile());
    fs::create_directories(Narrations());
    Numbered(same, {"a.tsn", "b.tsn", "c.tsn"});
    // With the same path on both sides this is a plain reorder: c goes from 2 to 0, a and b move
    // up by one.
    ASSERT_TRUE(same.MoveFilePath("narration/c.tsn", "narration/c.tsn", 0));
    EXPECT_EQ(Indices(same, {"c.tsn", "a.tsn", "b.tsn"}), (std::vector<int32_t>{0, 1, 2}));

    // Nothing is renamed over an existing path, into itself, or outside the folder.
    const std::string text = LibraryText();
    // In this order: a target that exists, a source that does not, a target that climbs out of the
    // folder, an absolute target, and the narration folder itself.
    for (const auto& [from, to] : std::vector<std::pair<Path, Path>>{{"narration/a.tsn", "narration/b.tsn"},
                                                                     {"narration/missing.tsn", "narration/m.tsn"},
                                                                     {"narration/a.tsn", "narration/../a.tsn"},
                                                                     {"narration/a.tsn", "/tmp/a.tsn"},
                                                                     {"narration", "narration/x"}})
        EXPECT_FALSE(same.RenameFile(from, to)) << from << " -> " << to;
    EXPECT_TRUE(fs::exists(Narrations() / "a.tsn"));
    EXPECT_TRUE(fs::exists(Narrations() / "b.tsn"));
    EXPECT_EQ(LibraryText(), text);
    fs::create_directories(Narrations() / "F");
    // Gives F an entry, so the refusal below comes from the target lying inside the source and not
    // from an unknown path.
    same.GetIndexByPath("narration/F");
    EXPECT_FALSE(same.RenameFile("narration/F", "narration/F/G"));
}

TEST_F(NarrationLibraryTest, RewritingANarrationReplacesItWholeOrNotAtAll)
{
    NarrationLibrary library;
    Numbered(library, {"a.tsn", "b.tsn", "c.tsn", "Lesson"});
    Narration("narration/Lesson/d.tsn");
    Narration("narration/Lesson/e.tsn");
    library.AddLearningModuleFile("narration/Lesson/d.tsn");
    library.AddLearningModuleFile("narration/Lesson/e.tsn");
    ASSERT_EQ(library.GetFiles().size(), 5u);

    NarrationFile edited;
    edited.header.formatVersion = 5;
    edited.narration.narrationDurationSeconds = 99;
    // The name is given without its extension, and the file is looked up by it.
    ASSERT_TRUE(library.UpdateNarrationFile(edited, "b"));
    // The narration is taken out and added again: a, c, d and e remain, which makes 4, although d
    // and e lie in another folder. The gap left in its own folder closes, so c goes to 1 and
    // Lesson to 2.
    EXPECT_EQ(library.GetIndexMap().at("narration/b.tsn"), 4) << "the number of files of the whole library";
    EXPECT_EQ(Indices(library, {"a.tsn", "c.tsn", "Lesson"}), (std::vector<int32_t>{0, 1, 2}));
    // The rewritten narration also moves to the end of the file list.
    EXPECT_EQ(library.GetFiles().back(), Path("narration/b.tsn"));
    EXPECT_EQ(NarrationFileWriter::ReadFileWorkingDir(Narrations() / "b.tsn").narration.narrationDurationSeconds, 99);
    EXPECT_EQ(Stored(), library.GetIndexMap());

    // A name no file has writes nothing anywhere.
    const std::string text = LibraryText();
    EXPECT_FALSE(library.UpdateNarrationFile(edited, "nobody"));
    EXPECT_FALSE(fs::exists(Narrations() / "nobody.tsn"));
    EXPECT_EQ(LibraryText(), text);

    // A full disk: the old file and its entry stay.
    const std::string before = ReadFile(Narrations() / "a.tsn");
    NarrationFile large;
    large.header.formatVersion = 5;
    // 65536 bytes of sound make the new file far larger than the limit set below.
    large.audioTrack.Write(std::string(1 << 16, 'w').data(), 1 << 16);
    // The limit leaves room for a file a little larger than the old one, so the write starts and
    // breaks off partway instead of failing at once.
    TestSupport::RunWithFileSizeLimit(before.size() + 1024, [&]
    {
        EXPECT_THROW(library.UpdateNarrationFile(large, "a"), std::runtime_error);
        // The entry must still be there after the exception, so the library may touch its index
        // only once the new file is complete.
        EXPECT_EQ(library.GetIndexMap().at("narration/a.tsn"), 0);
    });
    EXPECT_EQ(ReadFile(Narrations() / "a.tsn"), before);
    EXPECT_EQ(LibraryText(), text);
}

// [SECTION] Names beyond ASCII, durability

TEST_F(NarrationLibraryTest, NamesBeyondAsciiRoundTripInTheCLocale)
{
    // In the C locale a conversion that depends on the locale would lose or reject these bytes, so
    // paths have to pass through as UTF-8.
    std::setlocale(LC_ALL, "C");
    const std::string folder = "\xc5\x92uvre";                                   // Œuvre
    // The literal is split before "art" because a hex escape takes in all hex digits that follow,
    // and the letter a is one; the same goes for the e after the escapes further down.
    const std::string file = "h\xc3\xa9" "art \xe2\x80\x94 \xe5\xbf\x83.tsn";    // héart — 心.tsn
    fs::create_directories(Narrations() / folder);
    Narration(Path("narration") / folder / file);

    NarrationLibrary library;
    library.ReloadLibrary();
    const Path path = Path("narration") / folder / file;
    EXPECT_EQ(library.GetFiles(), std::vector<Path>{path});
    EXPECT_EQ(library.GetPathFromFilename(file), path);
    EXPECT_EQ(library.GetFileNames(), std::vector<std::string>{"h\xc3\xa9" "art \xe2\x80\x94 \xe5\xbf\x83"});

    std::string name = "Gr\xc3\xbc\xc3\x9f" "e";
    const Path created = library.CreateNarrationFile(1, name, {}, 1, {}, {}, {}, {}, {}, {});
    // Reducing a name to a plain file name must leave letters beyond ASCII alone.
    EXPECT_EQ(created, Path("narration/Gr\xc3\xbc\xc3\x9f" "e.tsn"));
    EXPECT_TRUE(fs::is_regular_file(Narrations() / "Gr\xc3\xbc\xc3\x9f" "e.tsn"));
    // Renames the folder while it holds a file, so the key of that file is rewritten with the new
    // bytes too.
    ASSERT_TRUE(library.RenameFile(Path("narration") / folder, "narration/\xe6\x97\xa5\xe6\x9c\xac"));

    // A second library knows only what the file says, so equal maps show that the names survived
    // both writing and reading.
    NarrationLibrary again;
    again.ReloadLibrary();
    EXPECT_EQ(again.GetIndexMap(), library.GetIndexMap());
    EXPECT_TRUE(again.HasFile(file));
    EXPECT_TRUE(again.HasCollision("Gr\xc3\xbc\xc3\x9f" "e.tsn"));
    EXPECT_TRUE(again.RemoveFile("narration/\xe6\x97\xa5\xe6\x9c\xac/" + file));
    EXPECT_FALSE(fs::exists(Narrations() / "\xe6\x97\xa5\xe6\x9c\xac" / file));
    // The locale belongs to the whole process, so the one from the environment is set again for
    // the tests that follow.
    std::setlocale(LC_ALL, "");
}

TEST_F(NarrationLibraryTest, AFullDiskOrAFailedStepLeavesTheLibraryFileAsItWas)
{
    NarrationLibrary library;
    Numbered(library, {"a.tsn", "b.tsn"});
    const std::string text = LibraryText();
    TestSupport::RunWithFileSizeLimit(text.size() + 16, [&]
    {
        // The long names make the saved text far outgrow the 16 spare bytes. After 26 rounds the
        // letters repeat, and the number at the end keeps the paths distinct.
        for (int i = 0; i < 40; ++i)
            library.GetIndexByPath("narration/" + std::string(40, char('a' + i % 26)) + std::to_string(i));
        // A failed save is reported by the return value and not by an exception.
        EXPECT_FALSE(library.SaveLibrary());
    });
    EXPECT_EQ(LibraryText(), text);
    for (AtomicWriteStep step : {AtomicWriteStep::Open, AtomicWriteStep::Write, AtomicWriteStep::Rename})
    {
        // The hook makes exactly one step of the atomic write fail. In each case the old file must
        // survive, since it is replaced only by the rename at the end.
        SetAtomicWriteFaultHook([step](AtomicWriteStep s) { return s == step; });
        EXPECT_FALSE(library.UpdateIndex(0, 1, "narration/b.tsn")) << int(step);
        // Cleared before the file is looked at and the library reloaded, so that neither runs with
        // the fault still in place.
        SetAtomicWriteFaultHook(nullptr);
        EXPECT_EQ(LibraryText(), text) << int(step);
        // Drops what the failed update may have left in memory, so the next step starts from the
        // saved order again.
        library.ReloadLibrary();
    }
}

// A writer killed while it files, renumbers and removes narrations: the library file always parses whole.
TEST_F(NarrationLibraryTest, AWriterKilledWhileSavingLeavesALibraryFileThatReads)
{
    {
        // Leaves a complete library file behind for the first trial; the object itself is gone
        // before a writer is started.
        NarrationLibrary library;
        Numbered(library, {"a.tsn", "b.tsn", "c.tsn"});
    }
    // The delay grows from 400 to 4800 microseconds, so the kill lands at different points of the
    // writer's work.
    for (int trial = 0; trial < 12; ++trial)
    {
        const int status = TestSupport::KillDuringWork(std::chrono::microseconds(400 * (trial + 1)),
                                                       [](const std::function<void()>& begun)
        {
            // Created inside the writer, so it starts from the file that the killed writer of the
            // trial before left behind.
            NarrationLibrary library;
            library.ReloadLibrary();
            // The loop has no end of its own; the writer stops only when it is killed.
            for (int round = 0;; ++round)
            {
                // The padding makes the file larger and a save longer. The names repeat after five
                // rounds, so the map stops growing at 150 such entries.
                for (int i = 0; i < 30; ++i)
                    library.GetIndexByPath("narration/padding" + std::to_string(round % 5) + std::string(60, 'p') +
                                           std::to_string(i));
                // The two indices differ in every round, 0 and 1, then 1 and 2, then 2 and 0, so
                // the call does not return early and does save.
                library.UpdateIndex(round % 3, (round + 1) % 3, "narration/b.tsn");
                // Reported after the first round, so loading and the first save are already done.
                if (round == 0)
                    begun();
            }
        });
        // The writer must have died from a signal; had it ended by itself, the trial would show
        // nothing about an interrupted save.
        ASSERT_TRUE(WIFSIGNALED(status)) << "trial " << trial;
        // Stored() fails the test if the text does not parse, which is how a half-written file
        // would show.
        const IndexMap stored = Stored();
        EXPECT_EQ(stored.count("narration/b.tsn"), 1u) << "trial " << trial;
    }
}
} // namespace NarrationLibraryTestLocal
