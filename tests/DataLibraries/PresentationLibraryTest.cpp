// The presentation library on a private ProgramData folder, with real presentation files from the engine's writer
// and archives made by Python's zipfile: the library file (layout, older versions, damage, the first build from
// the folder), folders and moves, imports of files and of archives from elsewhere (all or nothing, unsafe
// entries refused), creating, updating and exporting, enciphering and reading enciphered presentations,
// thumbnails, attached-file kinds, a full disk and a writer killed while saving.

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Framework/FileSystem/AtomicFile.h"
#include "Media/Libraries/Presentations/PresentationLibrary.h"
#include "DataLibraries/VolumeLibrary.h"
#include "Volumes/RasterSerialisation.h"
#include "LibraryTestSupport.h"
#include "Media/Presentations/PresentationFileWriter.h"
#include "Framework/StreamCipher.h"
#include "Support/ChildProcess.h"
#include "Support/LogCapture.h"

namespace PresentationLibraryTestLocal
{
using namespace LibraryTest;
using Path = fs::path;
using Library = PresentationLibrary;

// A raster whose rows tell their place: row y holds the value 10 + 40 y in every channel, column x adds x.
Raster RowRaster(int width, int height)
{
    // Three bytes a pixel in one slice. Byte x belongs to column x / 3, so pixel (2, 1) fills
    // bytes 6 to 8 of row 1 with 10 + 40 + 2 = 52. Values are cut to eight bits: row 6 starts at
    // 250, row 7 at 290 - 256 = 34. In the small previews the rows still differ, so swapped or
    // flipped rows show up in a comparison.
    Raster raster = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(width, height, 1));
    for (int y = 0; y < height; ++y)
    {
        uint8_t* row = raster.GetScanLinePtr(y, 0);
        for (int x = 0; x < width * 3; ++x)
            row[x] = uint8_t(10 + 40 * y + x / 3);
    }
    return raster;
}

// Size and type are compared first because memcmp then reads as many bytes from b as a scan line
// of a holds. Only slice 0 is looked at, which is enough for the one-slice rasters made here.
bool SamePixels(const Raster& a, const Raster& b)
{
    if (a.GetSize() != b.GetSize() || a.GetDataType() != b.GetDataType())
        return false;
    for (int y = 0; y < a.GetSize().y; ++y)
        if (std::memcmp(a.GetScanLinePtr(y, 0), b.GetScanLinePtr(y, 0), a.GetScanLineSize()) != 0)
            return false;
    return true;
}

// Gives the serialised form in which a presentation carries its preview;
// SettingAThumbnailRewritesThePreviewOnly reads that form back with the same stream class.
QV::FileHandle RasterFile(const Raster& raster)
{
    QV::FileHandle file(new MemoryFileAppenable(), {});
    {
        // The stream writes what it holds when it ends.
        QVSerialisation::Stream stream(file, QVSerialisation::Stream::Direction::Writing);
        QVSerialisation::Write(stream, raster);
    }
    // Writing leaves the position behind the data, so without this a reader would start at the end
    // and find nothing.
    file.Seek(0);
    return file;
}

// A real presentation at `path` (absolute), of the given version, with a preview when `preview` is valid.
void MakePresentation(const Path& path, const std::string& title, uint16_t version = 5, const Raster& preview = Raster())
{
    // The title matters beyond its text: UpdatePresentationFile finds the file to rewrite by title
    // plus ".tsp", so callers keep the title equal to the file's stem where they update later.
    PresentationFile presentation;
    presentation.header.formatVersion = version;
    presentation.header.minBuildNumber = 1234;
    presentation.header.title = title;
    presentation.header.author = "Ada";
    presentation.header.creationDateString = "2026-12-29T10:00:00Z";
    presentation.header.description = "About " + title;
    presentation.tags = {"anatomy", "teaching"};
    // Without a valid raster the preview handle keeps its default, which the library shows as an
    // empty thumbnail string.
    if (preview.Valid())
        presentation.preview = RasterFile(preview);
    presentation.projects.push_back({"Heart", "abc123", ""});
    PresentationFile::SupplementaryFile file;
    file.name = "slide.png";
    file.format = PresentationFile::PNG;
    // A long run of one letter is easy to find in a plain file. The updating test searches for
    // "qqqqqqqq" to tell whether the body was written unenciphered. The string lives until the
    // writer at the end has run, so the memory file may point into it.
    const std::string bytes(3000, 'q');
    file.file = QV::FileHandle(new QV::MemoryFile(bytes.data(), bytes.size()), {});
    presentation.files.push_back(file);
    // Lets callers name folders that do not exist yet, such as Scratch() / "v3".
    fs::create_directories(path.parent_path());
    PresentationFileWriter().WriteFileWorkingDir(presentation, path);
}

// The length of the header of the file's bytes.
size_t HeaderBytes(const std::string& bytes)
{
    // Reads just the header and takes the position where reading stopped as its length. This holds
    // as long as the stream reads no further ahead than the fields need. The enciphering test cuts
    // a file here into the part that stays plain and the part that changes.
    QV::FileHandle file(new QV::MemoryFile(bytes.data(), bytes.size()), {});
    PresentationFile::PresentationFileHeader header;
    QVSerialisation::Stream stream(file, QVSerialisation::Stream::Direction::Reading);
    QVSerialisation::Read(stream, header);
    return file.Tell();
}

// GoogleTest builds a new fixture for each test, so each one gets its own PrivateHome and no
// library file or presentation carries over. The helpers name places inside that home; Scratch()
// lies outside State() and plays the part of the user's own folders.
class PresentationLibraryTest : public ::testing::Test
{
protected:
    Path State() const { return m_home.State(); }
    // Paths handed to and from the library, such as "presentation/Heart.tsp", are relative to
    // State(), not to this folder.
    Path Folder() const { return State() / "presentation"; }
    // The library file lies beside the presentation folder, not in it, so a listing of the folder
    // does not meet it.
    Path LibraryFile() const { return State() / "presentationLibrary.json"; }
    std::string LibraryText() const { return ReadFile(LibraryFile()); }
    Path Scratch() const { return m_home.Root() / "scratch"; }

    // A library that starts from an empty library file.
    void Start(Library& library)
    {
        // With no library file at all ReloadLibrary builds one from the presentation folder, so a
        // file without any lists is put down first.
        WriteFile(LibraryFile(), "{ \"Version\" : \"2.0\" }\n");
        library.ReloadLibrary();
    }
    // Files one presentation at `parent` (relative to the presentation folder) through an import and a move.
    void Add(Library& library, const std::string& name, const Path& parent = Path(), const Raster& preview = Raster())
    {
        // The title is the name without its extension: "b.tsp" gets the title "b", which later
        // checks rely on.
        MakePresentation(Scratch() / name, Path(name).stem().string(), 5, preview);
        // A failed ASSERT in a helper returns from the helper only; the calling test goes on and
        // may report further failures that follow from this one.
        ASSERT_TRUE(library.ImportFile(Scratch() / name)) << name;
        // An import files at the top of the presentation folder. The move then makes and lists the
        // parent folder if it is new, so callers need no CreateFolder first.
        if (!parent.empty())
            library.ChangeFileLocation(name, parent);
    }
    std::string Zip(const std::string& name, const std::vector<std::pair<std::string, Path>>& entries)
    {
        // Builds a small Python program and returns what it prints, "ok\n" when the archive is
        // complete. Names and paths are put between single quotes unescaped, so they must hold no
        // quote or backslash. Entries are stored uncompressed, the default of ZipInfo, and the
        // damaged archive test needs that to find text inside the archive.
        std::string script = "import zipfile\nz = zipfile.ZipFile('" + (Scratch() / name).string() + "', 'w')\n";
        for (const auto& [entry, source] : entries)
            // ZipInfo keeps the name as given (ZipFile.write would strip a leading "/").
            script += "z.writestr(zipfile.ZipInfo('" + entry + "'), open('" + source.string() + "', 'rb').read())\n";
        script += "z.close()\nprint('ok')\n";
        return RunPython(script, Scratch());
    }

    // Declared in the fixture so that the folder outlasts the libraries, which are locals of the
    // test bodies.
    PrivateHome m_home;
};

// Puts each entry into one string, "parent|file", in the library's own order. A presentation at
// the top starts with the bar: "|Heart.tsp" against "Anatomy/Heart|Valve.tsp". Both the filing and
// the order are thus checked in one comparison.
std::vector<std::string> Names(const Library& library)
{
    std::vector<std::string> names;
    for (const Library::PresentationEntry& entry : library.GetEntries())
        names.push_back(entry.parentPath.generic_string() + "|" + entry.fileName);
    return names;
}

// Uses generic_string so that the expected texts can be written with "/" on any platform.
std::vector<std::string> FolderTexts(const Library& library)
{
    std::vector<std::string> texts;
    for (const Path& folder : library.GetFolders())
        texts.push_back(folder.generic_string());
    return texts;
}

// [SECTION] The library file

TEST_F(PresentationLibraryTest, TheLibraryFileHasItsLayoutAndReadsBack)
{
    Library fresh;
    EXPECT_TRUE(fresh.GetEntries().empty());
    EXPECT_TRUE(fresh.GetFolders().empty());

    // The first entry has a thumbnail and no parent, the second a parent and no thumbnail, so both
    // members are seen empty and filled.
    std::vector<Library::PresentationEntry> entries(2);
    entries[0].fileName = "Heart.tsp";
    entries[0].thumbnailString = "iVBORw0=";
    entries[1].fileName = "Valve.tsp";
    entries[1].parentPath = "Anatomy/Heart";
    const std::string text = Library::Serialise(entries, {"Anatomy", "Anatomy/Heart"});
    // The text is compared byte for byte: three spaces an indent, members in alphabetical order, a
    // short list on one line, and empty members written out instead of left away. A change of the
    // JSON writer's settings shows here first.
    EXPECT_EQ(text, "{\n"
                    "   \"Folders\" : [ \"Anatomy\", \"Anatomy/Heart\" ],\n"
                    "   \"Presentations\" : [\n"
                    "      {\n"
                    "         \"FileName\" : \"Heart.tsp\",\n"
                    "         \"ParentPath\" : \"\",\n"
                    "         \"Thumbnail\" : \"iVBORw0=\"\n"
                    "      },\n"
                    "      {\n"
                    "         \"FileName\" : \"Valve.tsp\",\n"
                    "         \"ParentPath\" : \"Anatomy/Heart\",\n"
                    "         \"Thumbnail\" : \"\"\n"
                    "      }\n"
                    "   ],\n"
                    "   \"Version\" : \"2.0\"\n"
                    "}\n");
    // Empty lists are written as [], unlike the first build from the folder, which writes null for
    // the presentations.
    EXPECT_EQ(Library::Serialise({}, {}), "{\n   \"Folders\" : [],\n   \"Presentations\" : [],\n   \"Version\" : \"2.0\"\n}\n");

    WriteFile(LibraryFile(), text);
    Library library;
    library.ReloadLibrary();
    EXPECT_EQ(Names(library), (std::vector<std::string>{"|Heart.tsp", "Anatomy/Heart|Valve.tsp"}));
    EXPECT_EQ(FolderTexts(library), (std::vector<std::string>{"Anatomy", "Anatomy/Heart"}));
    EXPECT_EQ(library.GetEntries()[0].thumbnailString, "iVBORw0=");
    // The look-up goes by file name alone and joins "presentation", the entry's parent path and
    // the name. A name that is not listed gives an empty path, not an error.
    EXPECT_EQ(library.GetPathFromFilename("Valve.tsp"), Path("presentation/Anatomy/Heart/Valve.tsp"));
    EXPECT_EQ(library.GetPathFromFilename("Heart.tsp"), Path("presentation/Heart.tsp"));
    EXPECT_EQ(library.GetPathFromFilename("Lung.tsp"), Path());
    // The empty path stands for the top of the presentation folder. It counts as present although
    // the folder list never names it.
    EXPECT_TRUE(library.HasFolder(""));
    EXPECT_TRUE(library.HasFolder("Anatomy/Heart"));
    // Folders are compared by their whole path: "Heart" exists only below "Anatomy", so alone it
    // is not found.
    EXPECT_FALSE(library.HasFolder("Heart"));
    // Loading and saving without a change must give back the same bytes, so a save does not
    // reorder or drop anything.
    ASSERT_TRUE(library.SaveLibrary());
    EXPECT_EQ(LibraryText(), text);
}

TEST_F(PresentationLibraryTest, OlderAndForeignLibraryFilesRead)
{
    struct Case
    {
        const char* what;
        std::string text;
        std::vector<std::string> names;
        std::vector<std::string> folders;
    };
    // The raw strings hold the JSON as it lies on disk, so "A\\B" is an escaped single backslash
    // and is read as A/B. An entry without a file name is kept and shows as "|"; it is not
    // dropped. The number 2 is taken like the text "2.0", with folders and parents read.
    const Case cases[] = {
        {"version 1 ignores folders and parent paths",
         R"({"Version":"1.0","Folders":["A"],"Presentations":[{"FileName":"a.tsp","ParentPath":"A"}]})",
         {"|a.tsp"}, {}},
        {"backslashes of another platform separate", R"({"Version":"2.0","Folders":["A\\B"],
          "Presentations":[{"FileName":"a.tsp","ParentPath":"A\\B"}]})", {"A/B|a.tsp"}, {"A/B"}},
        {"missing members are empty", R"({"Version":"2.0","Presentations":[{"Thumbnail":"x"},{"FileName":"b.tsp"}]})",
         {"|", "|b.tsp"}, {}},
        {"null lists", R"({"Version":"2.0","Presentations":null,"Folders":null})", {}, {}},
        {"a version written as a number", R"({"Version":2,"Folders":["A"],"Presentations":[{"FileName":"a.tsp","ParentPath":"A"}]})",
         {"A|a.tsp"}, {"A"}},
    };
    for (const Case& c : cases)
    {
        // The file is replaced before a new Library reads it, so no case sees the entries or
        // folders of the one before.
        WriteFile(LibraryFile(), c.text);
        Library library;
        library.ReloadLibrary();
        EXPECT_EQ(Names(library), c.names) << c.what;
        EXPECT_EQ(FolderTexts(library), c.folders) << c.what;
    }
    // The next save writes the current version, with the folders of a version 1 file gone.
    WriteFile(LibraryFile(), cases[0].text);
    Library library;
    library.ReloadLibrary();
    ASSERT_TRUE(library.SaveLibrary());
    EXPECT_NE(LibraryText().find("\"Folders\" : [],"), std::string::npos);
    EXPECT_NE(LibraryText().find("\"Version\" : \"2.0\""), std::string::npos);
}

TEST_F(PresentationLibraryTest, ADamagedLibraryFileIsReportedAndKeptAside)
{
    // The brackets match, but 5000 levels of nesting could exhaust the stack of a parser that
    // calls itself for each level. The reload has to report it like other damage and go on.
    const std::string deep = std::string(5000, '[') + std::string(5000, ']');
    // In turn: a text that breaks off, a version that is no number, no version at all, a list
    // where an object is needed, and the deep nesting.
    for (const std::string& damaged : {std::string("{ \"Version\" : \"2.0\", "), std::string("{\"Version\":\"two\"}"),
                                       std::string("{\"Presentations\":[]}"), std::string("[1, 2]"), deep})
    {
        // A good file is loaded first, so that the checks below can tell what a failed reload
        // clears and what it leaves in memory.
        WriteFile(LibraryFile(), R"({"Version":"2.0","Folders":["Kept"],"Presentations":[{"FileName":"a.tsp"}]})");
        Library library;
        library.ReloadLibrary();
        ASSERT_EQ(Names(library).size(), 1u);
        WriteFile(LibraryFile(), damaged);
        TestSupport::LogCapture log;
        library.ReloadLibrary();
        EXPECT_TRUE(log.Contains("Failed to parse presentation library: ")) << damaged.substr(0, 40);
        EXPECT_TRUE(log.Contains("File:")) << damaged.substr(0, 40);
        // A failed reload empties the entries but keeps the folders of the last good load; "Kept"
        // comes from the first file.
        EXPECT_TRUE(library.GetEntries().empty());
        EXPECT_EQ(FolderTexts(library), std::vector<std::string>{"Kept"});
        ASSERT_TRUE(library.SaveLibrary());
        // The save replaces the damaged library file, so its bytes must be found under the
        // ".damaged" name by then. The name is the same in each round, so the copy of one round
        // gives way to that of the next.
        EXPECT_EQ(ReadFile(Path(LibraryFile().string() + ".damaged")), damaged);
    }
}

TEST_F(PresentationLibraryTest, WithoutALibraryFileThePresentationFolderIsListed)
{
    {
        Library library;
        library.ReloadLibrary();
        EXPECT_TRUE(library.GetEntries().empty());
        // The first build saves at once, without a call of SaveLibrary. With an empty folder the
        // presentations are null and there is no Folders member, a shape the null list case above
        // shows to be readable.
        EXPECT_EQ(LibraryText(), "{\n   \"Presentations\" : null,\n   \"Version\" : \"2.0\"\n}\n");
    }
    // The library file just written would be read instead of the folder, so it has to go before
    // the second build.
    fs::remove(LibraryFile());
    const Raster preview = RowRaster(6, 4);
    MakePresentation(Folder() / "Heart.tsp", "Heart", 5, preview);
    MakePresentation(Folder() / "Lung.tsp", "Lung");
    // The first build goes by what lies in the folder and does not look at the extension.
    WriteFile(Folder() / "notes.txt", "not a presentation, listed all the same");
    Library library;
    library.ReloadLibrary();
    EXPECT_EQ(Names(library), (std::vector<std::string>{"|Heart.tsp", "|Lung.tsp", "|notes.txt"}));
    // The build opens the presentations and puts their previews into the entries. Lung.tsp has
    // none, so its thumbnail string stays empty.
    EXPECT_TRUE(SamePixels(Library::DecodeThumbnail(library.GetEntries()[0].thumbnailString), preview));
    EXPECT_TRUE(library.GetEntries()[1].thumbnailString.empty());
    // A file from the first build has neither parent paths nor folders, unlike the layout of
    // Serialise. Readers must take both as optional.
    EXPECT_EQ(LibraryText().find("ParentPath"), std::string::npos);
    EXPECT_EQ(LibraryText().find("Folders"), std::string::npos);
}

// [SECTION] Folders and moves

TEST_F(PresentationLibraryTest, FoldersAreMadeRemovedRenamedAndMovedByWholeElements)
{
    Library library;
    Start(library);
    // The empty path is the top folder, which is there already, so nothing is listed.
    library.CreateFolder("");
    EXPECT_TRUE(library.GetFolders().empty());
    library.CreateFolder("A/B");
    // Making "A/B" makes both directories on disk but lists only the path asked for. "A" enters
    // the list by its own call further down.
    EXPECT_EQ(FolderTexts(library), std::vector<std::string>{"A/B"});
    EXPECT_TRUE(fs::is_directory(Folder() / "A" / "B"));
    const std::string saved = LibraryText();
    // With the library file removed, any save would bring it back, so its absence after the call
    // shows that nothing was written.
    fs::remove(LibraryFile());
    library.CreateFolder("A/B");
    EXPECT_FALSE(fs::exists(LibraryFile())) << "a listed folder is neither added twice nor saved";
    // Puts the file back as it was, so that the rest of the test does not depend on the trick
    // above.
    WriteFile(LibraryFile(), saved);
    library.CreateFolder("A");
    // "AB" begins with the letters of "A" but does not lie in it. A rename that compared plain
    // text prefixes would turn it into "ZB".
    library.CreateFolder("AB");
    Add(library, "top.tsp");
    Add(library, "a.tsp", "A");
    Add(library, "b.tsp", "A/B");
    Add(library, "ab.tsp", "AB");
    EXPECT_TRUE(fs::exists(Folder() / "A" / "B" / "b.tsp"));

    library.RenameFolder("A", "Z");
    // Renamed folders keep their places in the list, and the folders and entries below follow:
    // "A/B" becomes "Z/B" while "AB" stays.
    EXPECT_EQ(FolderTexts(library), (std::vector<std::string>{"Z/B", "Z", "AB"}));
    EXPECT_EQ(Names(library), (std::vector<std::string>{"|top.tsp", "Z|a.tsp", "Z/B|b.tsp", "AB|ab.tsp"}));
    EXPECT_TRUE(fs::exists(Folder() / "Z" / "B" / "b.tsp")) << "the directory is renamed with the catalogue";
    EXPECT_FALSE(fs::exists(Folder() / "A"));
    // "AB" is taken, so the call changes nothing. Otherwise two folders would fall into one and
    // their files could clash.
    library.RenameFolder("Z", "AB");
    EXPECT_EQ(FolderTexts(library), (std::vector<std::string>{"Z/B", "Z", "AB"})) << "no rename onto a folder";

    // The folder keeps its last element and gets a new parent: "Z" goes to "X/Z" and "Z/B" to
    // "X/Z/B". "X" did not exist, so it is made and listed at the end.
    library.ChangeFolderLocation("Z", "X");
    EXPECT_EQ(FolderTexts(library), (std::vector<std::string>{"X/Z/B", "X/Z", "AB", "X"}));
    EXPECT_EQ(Names(library), (std::vector<std::string>{"|top.tsp", "X/Z|a.tsp", "X/Z/B|b.tsp", "AB|ab.tsp"}));
    EXPECT_TRUE(fs::exists(Folder() / "X" / "Z" / "B" / "b.tsp"));
    // Opens the file through the path the catalogue gives, which fails if the entry and the
    // directory have come apart.
    EXPECT_EQ(library.GetPresentationFile("b.tsp").header.title, "b");
    // A folder moved below itself would have no place left to hang from, so the call is ignored.
    library.ChangeFolderLocation("X", "X/Z");
    EXPECT_EQ(FolderTexts(library), (std::vector<std::string>{"X/Z/B", "X/Z", "AB", "X"})) << "not into itself";

    // Takes the whole branch: the sub-folder "X/Z/B", the entries a.tsp and b.tsp, and the
    // directory with its files. The parent "X" stays.
    library.RemoveFolder("X/Z");
    EXPECT_EQ(FolderTexts(library), (std::vector<std::string>{"AB", "X"}));
    EXPECT_EQ(Names(library), (std::vector<std::string>{"|top.tsp", "AB|ab.tsp"}));
    EXPECT_FALSE(fs::exists(Folder() / "X" / "Z"));
    const std::string before = LibraryText();
    library.RemoveFolder("Nowhere");
    EXPECT_EQ(LibraryText(), before);

    // SaveLibrary is never called in this test, so a second library that reads the same lists
    // shows that the folder calls, imports and moves save by themselves.
    Library again;
    again.ReloadLibrary();
    EXPECT_EQ(Names(again), Names(library));
    EXPECT_EQ(FolderTexts(again), FolderTexts(library));
}

TEST_F(PresentationLibraryTest, FilesMoveBetweenFoldersAndAreRemoved)
{
    Library library;
    Start(library);
    Add(library, "a.tsp");
    // "Week1" is new, so the move itself makes and lists it. The file is moved, not copied.
    library.ChangeFileLocation("a.tsp", "Week1");
    EXPECT_EQ(FolderTexts(library), std::vector<std::string>{"Week1"});
    EXPECT_TRUE(fs::exists(Folder() / "Week1" / "a.tsp"));
    EXPECT_FALSE(fs::exists(Folder() / "a.tsp"));
    const std::string before = LibraryText();
    // A move to the folder where the file already lies must not lose or change anything.
    library.ChangeFileLocation("a.tsp", "Week1");
    EXPECT_EQ(LibraryText(), before);
    // The empty path moves the file back to the top; the folder it leaves stays, as the directory
    // check below needs.
    library.ChangeFileLocation("a.tsp", "");
    EXPECT_EQ(Names(library), std::vector<std::string>{"|a.tsp"});
    EXPECT_TRUE(fs::exists(Folder() / "a.tsp"));

    // A file no entry names is deleted all the same; paths outside the presentation folder are not.
    WriteFile(Folder() / "stray.tsp", "x");
    library.RemoveFile("presentation/stray.tsp");
    EXPECT_FALSE(fs::exists(Folder() / "stray.tsp"));
    WriteFile(State() / "precious.txt", "keep");
    WriteFile(m_home.Root() / "elsewhere.tsp", "keep");
    // Five ways to name something that is not a file in the presentation folder: climbing out with
    // "..", a neighbour of the folder, nothing, the folder itself, and an absolute path. None of
    // them may delete anything.
    for (const Path& hostile : {Path("presentation/../precious.txt"), Path("precious.txt"), Path(""), Path("presentation"),
                                m_home.Root() / "elsewhere.tsp"})
        library.RemoveFile(hostile);
    library.RemoveFile("presentation/Week1");
    EXPECT_TRUE(fs::is_directory(Folder() / "Week1")) << "a folder goes only with RemoveFolder";
    EXPECT_TRUE(fs::exists(State() / "precious.txt"));
    EXPECT_TRUE(fs::exists(m_home.Root() / "elsewhere.tsp"));
    EXPECT_TRUE(fs::exists(Folder() / "a.tsp"));
    library.RemoveFile("presentation/a.tsp");
    EXPECT_TRUE(library.GetEntries().empty());
    EXPECT_FALSE(fs::exists(Folder() / "a.tsp"));
}

// Names beyond ASCII are the file system's UTF-8 bytes, whatever the locale.
TEST_F(PresentationLibraryTest, NamesBeyondAsciiRoundTripInTheCLocale)
{
    // The locale belongs to the whole process. The last line of the test sets that of the
    // environment again, so a return in between would leave "C" to the tests that follow.
    std::setlocale(LC_ALL, "C");
    // The literal is split because a hex escape takes every hex digit that follows: without the
    // break, "\x9f" and "e" would be read as one number too large for a char.
    const std::string name = "Gr\xc3\xb6\xc3\x9f" "e.tsp";
    const std::string folder = "\xe6\x97\xa5\xe6\x9c\xac";
    {
        Library library;
        Start(library);
        Add(library, name, folder);
        EXPECT_TRUE(fs::exists(Folder() / folder / name));
    }
    Library again;
    again.ReloadLibrary();
    EXPECT_EQ(Names(again), std::vector<std::string>{folder + "|" + name});
    EXPECT_EQ(again.GetPathFromFilename(name), Path("presentation") / folder / name);
    // MakePresentation got its title from the stem, so the bytes also come back unchanged from
    // inside the presentation file.
    EXPECT_EQ(again.GetPresentationFile(name).header.title, "Gr\xc3\xb6\xc3\x9f" "e");
    again.RemoveFile(again.GetPathFromFilename(name));
    EXPECT_FALSE(fs::exists(Folder() / folder / name));
    std::setlocale(LC_ALL, "");
}

TEST_F(PresentationLibraryTest, NamesFromTheLibraryFileThatLeaveTheFolderNameNoFile)
{
    WriteFile(State() / "precious.txt", "keep");
    // Each entry leads out of the presentation folder in another way: by its name, by its parent
    // path, and as an absolute path. The folder "../.." does so too; seen from the presentation
    // folder it is the parent of State().
    WriteFile(LibraryFile(), R"({"Version":"2.0","Folders":["../.."],"Presentations":[
        {"FileName":"../precious.txt"},{"FileName":"x.tsp","ParentPath":"../.."},{"FileName":"/etc/passwd"}]})");
    Library library;
    library.ReloadLibrary();
    // Such entries are loaded and counted, not dropped. The refusal comes when a path is made from
    // them, so each method that opens, moves or deletes has to go through that check.
    ASSERT_EQ(library.GetEntries().size(), 3u);
    for (const char* name : {"../precious.txt", "x.tsp", "/etc/passwd"})
    {
        EXPECT_EQ(library.GetPathFromFilename(name), Path()) << name;
        EXPECT_FALSE(library.GetPresentationFileHandle(name).Valid()) << name;
        // A move that trusted the entry would take precious.txt away from its place, which the
        // checks at the end would notice.
        library.ChangeFileLocation(name, "Moved");
    }
    // If the listed text were followed, this would delete the whole state folder and what lies
    // around it.
    library.RemoveFolder("../..");
    EXPECT_TRUE(fs::exists(State() / "precious.txt"));
    EXPECT_EQ(ReadFile(State() / "precious.txt"), "keep");
}

// [SECTION] Importing

TEST_F(PresentationLibraryTest, APresentationFileIsImportedOnce)
{
    VolumeLibrary projects;
    projects.ReloadLibrary();
    // The library works on the caller's project library through a pointer, so projects is declared
    // first and destroyed last.
    Library library(&projects);
    Start(library);
    const Raster preview = RowRaster(5, 3);
    MakePresentation(Scratch() / "Heart.tsp", "Heart", 5, preview);
    // The answer is a sentence meant for the user and is compared as a whole. A single file gives
    // "was successfully added", an archive "successfully added" without "was".
    EXPECT_EQ(library.ImportPresentation(Scratch() / "Heart.tsp"), "Presentation was successfully added.");
    ASSERT_EQ(Names(library), std::vector<std::string>{"|Heart.tsp"});
    EXPECT_TRUE(SamePixels(Library::DecodeThumbnail(library.GetEntries()[0].thumbnailString), preview));
    EXPECT_EQ(ReadFile(Folder() / "Heart.tsp"), ReadFile(Scratch() / "Heart.tsp"));
    const std::string before = LibraryText();
    // A listed name is refused before anything is written; the library text stays the same.
    EXPECT_EQ(library.ImportPresentation((Scratch() / "Heart.tsp").string()), "Presentation already exists.");
    EXPECT_EQ(LibraryText(), before);

    // The extension is compared with its case, so a genuine presentation named ".TSP" is refused
    // as the wrong type.
    fs::copy_file(Scratch() / "Heart.tsp", Scratch() / "Talk.TSP");
    WriteFile(Scratch() / "notes.txt", "x");
    WriteFile(Scratch() / "Fake.tsp", "this is no presentation at all");
    WriteFile(Scratch() / "Short.tsp", std::string(10, '\0'));
    EXPECT_EQ(library.ImportPresentation(Scratch() / "Talk.TSP"), "File type is not a presentation");
    EXPECT_EQ(library.ImportPresentation(Scratch() / "notes.txt"), "File type is not a presentation");
    TestSupport::LogCapture log;
    // The extension is right but the content does not read, or there is no file. The exact answer
    // is left open; what counts is that it is not the success text and that no copy stays in the
    // folder.
    for (const char* bad : {"Fake.tsp", "Short.tsp", "Missing.tsp"})
    {
        EXPECT_NE(library.ImportPresentation(Scratch() / bad), "Presentation was successfully added.") << bad;
        EXPECT_FALSE(fs::exists(Folder() / bad)) << bad;
    }
    EXPECT_TRUE(log.Contains("is not imported"));
    EXPECT_EQ(LibraryText(), before);

    // ImportFile of a listed name copies the file again and adds no entry.
    MakePresentation(Scratch() / "again" / "Heart.tsp", "Heart v2");
    // ImportFile replaces where ImportPresentation refuses: the new title is read back although
    // the list still has a single entry.
    EXPECT_TRUE(library.ImportFile(Scratch() / "again" / "Heart.tsp"));
    EXPECT_EQ(Names(library), std::vector<std::string>{"|Heart.tsp"});
    EXPECT_EQ(library.GetPresentationFile("Heart.tsp").header.title, "Heart v2");
    // Goes by the name too. Heart.tsp is listed, so nothing is imported and the answer is false,
    // even though the scratch file differs from the stored one by now.
    EXPECT_FALSE(library.ImportTSPIfNotImported(Scratch() / "Heart.tsp"));

    // A listed presentation filed in a folder is replaced there, not copied beside the folder.
    library.ChangeFileLocation("Heart.tsp", "Week1");
    MakePresentation(Scratch() / "v3" / "Heart.tsp", "Heart v3");
    EXPECT_TRUE(library.ImportFile(Scratch() / "v3" / "Heart.tsp"));
    EXPECT_EQ(Names(library), std::vector<std::string>{"Week1|Heart.tsp"});
    EXPECT_EQ(library.GetPresentationFile("Heart.tsp").header.title, "Heart v3");
    // A copy at the top would be a file no entry leads to, since the entry names Week1.
    EXPECT_FALSE(fs::exists(Folder() / "Heart.tsp"));
}

TEST_F(PresentationLibraryTest, AnArchiveBringsItsPresentationsAndProjects)
{
    VolumeLibrary projects;
    projects.ReloadLibrary();
    Library library(&projects);
    Start(library);
    // The sources lie in a folder of their own, so they cannot be mistaken for what an import
    // unpacks beside the archive.
    const Path made = Scratch() / "made";
    MakePresentation(made / "Heart.tsp", "Heart", 5, RowRaster(4, 4));
    MakePresentation(made / "Deep.tsp", "Deep");
    MakeProject(made, "Torso");
    // One entry for each treatment: a presentation and a project at the top are imported, a
    // presentation in a sub-folder is only unpacked, and other files are no obstacle.
    ASSERT_EQ(Zip("Course.tsz", {{"Heart.tsp", made / "Heart.tsp"},
                                 {"Torso.tsj", made / "Torso.tsj"},
                                 {"extra/Deep.tsp", made / "Deep.tsp"},
                                 {"readme.txt", made / "Heart.tsp"}}),
              "ok\n");
    EXPECT_EQ(library.ImportPresentation(Scratch() / "Course.tsz"), "Presentation successfully added.");
    EXPECT_EQ(Names(library), std::vector<std::string>{"|Heart.tsp"}) << "sub-folders are extracted, not imported";
    EXPECT_FALSE(library.GetEntries()[0].thumbnailString.empty());
    // The archive is unpacked beside itself into a folder named after its stem: Course.tsz gives
    // Scratch() / "Course".
    EXPECT_TRUE(fs::exists(Scratch() / "Course" / "extra" / "Deep.tsp"));
    EXPECT_TRUE(projects.HasEntry("Torso")) << "into the caller's project library, which keeps it";
    // Unlike a presentation, the project is not copied into the state folder. Its entry points
    // into the unpacked folder, so that folder has to stay after the import.
    EXPECT_EQ(projects.GetEntry("Torso").path, (Scratch() / "Course" / "Torso.tsj").string());
    // A second project library reads from disk and shows that the import also saved the projects,
    // not just changed them in memory.
    VolumeLibrary reread;
    reread.ReloadLibrary();
    EXPECT_TRUE(reread.HasEntry("Torso"));

    // The same presentation in another archive: answered as existing, its project imported all the same.
    MakeProject(made / "second", "Legs");
    // The extension ".zip" is accepted like ".tsz".
    ASSERT_EQ(Zip("Second.zip", {{"Heart.tsp", made / "Heart.tsp"}, {"Legs.tsj", made / "second" / "Legs.tsj"}}),
              "ok\n");
    EXPECT_EQ(library.ImportPresentation(Scratch() / "Second.zip"), "Presentation already exists.");
    EXPECT_TRUE(projects.HasEntry("Legs"));
    EXPECT_EQ(Names(library), std::vector<std::string>{"|Heart.tsp"});

    ASSERT_EQ(Zip("Nothing.zip", {{"readme.txt", made / "Heart.tsp"}}), "ok\n");
    // An archive without any presentation or project still gets the success answer, so that
    // sentence does not prove that an entry was added.
    EXPECT_EQ(library.ImportPresentation(Scratch() / "Nothing.zip"), "Presentation successfully added.");
    WriteFile(Scratch() / "NotAZip.zip", "PK but no archive");
    // An archive that cannot be opened, or is not there, gets the same answer as a wrong file
    // type, not the refusal used for archives with bad entries.
    EXPECT_EQ(library.ImportPresentation(Scratch() / "NotAZip.zip"), "File type is not a presentation");
    EXPECT_EQ(library.ImportPresentation(Scratch() / "Absent.tsz"), "File type is not a presentation");
}

TEST_F(PresentationLibraryTest, AnUnsafeOrDamagedArchiveWritesNothing)
{
    Library library;
    Start(library);
    const Path made = Scratch() / "made";
    MakePresentation(made / "Good.tsp", "Good");
    // These two have the right extensions but no content that reads, so only a look inside tells
    // them from good files.
    WriteFile(made / "Bad.tsp", "no presentation inside");
    WriteFile(made / "Bad.tsj", "no project inside");
    struct Case
    {
        const char* what;
        std::vector<std::pair<std::string, Path>> entries;
    };
    // Each archive begins with a presentation that is fine by itself. An import that handled
    // entries one after another would have placed Good.tsp before it met the bad one, and the
    // checks below would see it.
    const Case cases[] = {
        {"an entry that climbs out", {{"Good.tsp", made / "Good.tsp"}, {"../Evil.tsp", made / "Good.tsp"}}},
        {"an absolute entry", {{"Good.tsp", made / "Good.tsp"}, {"/tmp/Evil.tsp", made / "Good.tsp"}}},
        {"a presentation that does not read", {{"Good.tsp", made / "Good.tsp"}, {"Bad.tsp", made / "Bad.tsp"}}},
        {"a project that does not read", {{"Good.tsp", made / "Good.tsp"}, {"Bad.tsj", made / "Bad.tsj"}}},
        {"one name twice", {{"Good.tsp", made / "Good.tsp"}, {"Good.tsp", made / "Bad.tsp"}}},
    };
    const std::string before = LibraryText();
    int n = 0;
    for (const Case& c : cases)
    {
        // Each case gets an archive name of its own, and with it its own unpacking folder, so
        // leftovers of one case cannot pass for those of another.
        const std::string name = "Hostile" + std::to_string(n++) + ".zip";
        // Python's zipfile warns when a name is added twice, so the output may hold more than the
        // final "ok" and is searched instead of compared.
        ASSERT_NE(Zip(name, c.entries).find("ok"), std::string::npos) << c.what;
        const std::string answer = library.ImportPresentation(Scratch() / name);
        // rfind with position 0 can match only at the start, so this asks whether the answer
        // begins with the refusal. The reason after it is free to differ by case.
        EXPECT_EQ(answer.rfind("The archive is refused: ", 0), 0u) << c.what << ": " << answer;
        EXPECT_FALSE(fs::exists(Scratch() / Path(name).stem())) << c.what;
        // The entry "../Evil.tsp", followed from the folder Scratch() / "Hostile0", would land
        // here.
        EXPECT_FALSE(fs::exists(Scratch() / "Evil.tsp")) << c.what;
        EXPECT_FALSE(fs::exists(Folder() / "Good.tsp")) << c.what;
        EXPECT_EQ(LibraryText(), before) << c.what;
    }
    // Where the absolute entry would land. The check is on the machine's real folder, so it needs
    // that no other program has put a file of that name there.
    EXPECT_FALSE(fs::exists("/tmp/Evil.tsp"));

    // A damaged entry (its data changed after the archive was written) fails its check; nothing is placed.
    ASSERT_EQ(Zip("Damaged.zip", {{"Good.tsp", made / "Good.tsp"}}), "ok\n");
    std::string bytes = ReadFile(Scratch() / "Damaged.zip");
    // A local zip header takes 30 bytes and the name "Good.tsp" another 8, so the data starts at
    // 38. Searching from 40 passes over the entry's name and looks for the title in the stored,
    // uncompressed data.
    const size_t at = bytes.find("Good", 40);
    ASSERT_NE(at, std::string::npos);
    // One changed letter keeps the length and the archive's structure; only the checksum of the
    // entry no longer fits.
    bytes[at] = 'X';
    WriteFile(Scratch() / "Damaged.zip", bytes);
    // Only success is ruled out here, since the wording for a failed checksum is not fixed by this
    // test.
    EXPECT_NE(library.ImportPresentation(Scratch() / "Damaged.zip"), "Presentation successfully added.");
    EXPECT_EQ(LibraryText(), before);
    EXPECT_FALSE(fs::exists(Folder() / "Good.tsp"));
}

// [SECTION] Creating, updating, exporting

TEST_F(PresentationLibraryTest, PresentationsAreCreatedUpdatedAndExported)
{
    Library library;
    Start(library);
    // The file name is made from the title, and the returned path is relative to State(). No
    // preview is passed, so the new entry has an empty thumbnail.
    const Path path = library.CreatePresentationFile("Heart", "Ada", "A tour", 77, {{"Heart", "h", ""}}, {},
                                                     {PresentationFile::LearningModuleItem}, {}, {LearningModule()});
    EXPECT_EQ(path, Path("presentation/Heart.tsp"));
    ASSERT_EQ(Names(library), std::vector<std::string>{"|Heart.tsp"});
    EXPECT_TRUE(library.GetEntries()[0].thumbnailString.empty());
    PresentationFile read = library.GetPresentationFile("Heart.tsp");
    EXPECT_EQ(read.header.GetVersion(), 5);
    EXPECT_EQ(read.header.author, "Ada");
    EXPECT_EQ(read.header.minBuildNumber, 77u);
    ASSERT_EQ(read.projects.size(), 1u);

    // A taken name is refused: the file stays, no second entry.
    const std::string first = ReadFile(Folder() / "Heart.tsp");
    // The empty path is the sign of failure. The stored bytes are compared as well, because a file
    // overwritten before the refusal would lose the first author's work.
    EXPECT_EQ(library.CreatePresentationFile("Heart", "Eve", "", 1, {}, {}, {}, {}, {}), Path());
    EXPECT_EQ(ReadFile(Folder() / "Heart.tsp"), first);
    EXPECT_EQ(Names(library).size(), 1u);
    // Without a title there is no file name to make.
    EXPECT_EQ(library.CreatePresentationFile("", "", "", 1, {}, {}, {}, {}, {}), Path());
    // A title with separators becomes one file name in the presentation folder.
    const Path odd = library.CreatePresentationFile("a/../../b", "", "", 1, {}, {}, {}, {}, {});
    // Taken as a path, "a/../../b" would leave the presentation folder. The file gets a name
    // without separators, while the header keeps the title as typed.
    EXPECT_EQ(odd.parent_path(), Path("presentation"));
    EXPECT_TRUE(fs::is_regular_file(State() / odd));
    EXPECT_EQ(library.GetPresentationFile(odd.filename().string()).header.title, "a/../../b");

    read.header.description = "Updated";
    // The record carries no path. The library makes "Heart.tsp" from the title and rewrites that
    // file.
    EXPECT_TRUE(library.UpdatePresentationFile(read));
    EXPECT_EQ(library.GetPresentationFile("Heart.tsp").header.description, "Updated");
    PresentationFile unknown = read;
    // Changing the title therefore does not rename the presentation; it points the update at
    // Lung.tsp, which is not there and must not be made.
    unknown.header.title = "Lung";
    TestSupport::LogCapture log;
    EXPECT_FALSE(library.UpdatePresentationFile(unknown));
    EXPECT_TRUE(log.Contains("Attempted to update presentation that does not exist: Lung.tsp"));
    EXPECT_FALSE(fs::exists(Folder() / "Lung.tsp"));

    // The missing folder "out" is made on the way, and the copy is the same byte for byte.
    EXPECT_TRUE(library.ExportPresentation("presentation/Heart.tsp", Scratch() / "out" / "Copy.tsp"));
    EXPECT_EQ(ReadFile(Scratch() / "out" / "Copy.tsp"), ReadFile(Folder() / "Heart.tsp"));
    // A source that does not exist gives true and writes nothing, so a caller cannot conclude from
    // true that the target is there.
    EXPECT_TRUE(library.ExportPresentation("presentation/Nothing.tsp", Scratch() / "Nothing.tsp"));
    EXPECT_FALSE(fs::exists(Scratch() / "Nothing.tsp"));
    WriteFile(Scratch() / "blocker", "a file where a folder should be");
    // A plain file stands where the target's folder would have to be, so the folder cannot be made
    // and the export fails.
    EXPECT_FALSE(library.ExportPresentation("presentation/Heart.tsp", Scratch() / "blocker" / "Copy.tsp"));
    // The source is held to the presentation folder too; otherwise the library file itself could
    // be copied out this way.
    EXPECT_FALSE(library.ExportPresentation("presentation/../presentationLibrary.json", Scratch() / "lib.json"));
}

TEST_F(PresentationLibraryTest, OldFormatsAreFoundAmongReadablePresentations)
{
    Library library;
    Start(library);
    Add(library, "new.tsp");
    EXPECT_FALSE(library.DoOldFormatPresentationsExist());
    library.SetEncryptionKey("k");
    // Version 4 would count as old if it were plain, so the false answer below is due to the
    // enciphering alone.
    MakePresentation(Scratch() / "enc.tsp", "enc", 4);
    ASSERT_TRUE(library.EncryptPresentationFileByPath((Scratch() / "enc.tsp").string()));
    ASSERT_TRUE(library.ImportFile(Scratch() / "enc.tsp"));
    EXPECT_FALSE(library.DoOldFormatPresentationsExist()) << "an enciphered version 4 never counts as old";
    // The check walks the listed names, so tiny.tsp is first imported with bytes that ImportFile
    // accepts. The two variants below are then written straight over the stored file.
    WriteFile(Scratch() / "tiny.tsp", std::string(22, '\0'));
    ASSERT_TRUE(library.ImportFile(Scratch() / "tiny.tsp"));
    WriteFile(Folder() / "tiny.tsp", std::string(10, '\1'));
    EXPECT_FALSE(library.DoOldFormatPresentationsExist()) << "a 10-byte file is skipped";
    // The second byte has its top bit clear, so the file is not passed over as enciphered. The
    // 0xff bytes behind it do not read as a header, which is logged; the file counts as corrupt,
    // not as old.
    WriteFile(Folder() / "tiny.tsp", std::string(2, '\5') + std::string(20, '\xff'));
    TestSupport::LogCapture log;
    EXPECT_FALSE(library.DoOldFormatPresentationsExist());
    EXPECT_TRUE(log.Contains("Skipping version check for corrupted presentation file: tiny.tsp."));
    Add(library, "old.tsp");
    // The entry was made with version 5; only the stored file is replaced by version 4. The true
    // answer shows that the check opens the files instead of relying on the list.
    MakePresentation(Folder() / "old.tsp", "old", 4);
    EXPECT_TRUE(library.DoOldFormatPresentationsExist());
}

// [SECTION] Enciphered presentations

TEST_F(PresentationLibraryTest, EncipheringKeepsTheLengthAndFlipsOnlyTheFlag)
{
    Library library;
    Start(library);
    Add(library, "Heart.tsp", "", RowRaster(3, 2));
    const std::string plain = ReadFile(Folder() / "Heart.tsp");
    const PresentationFile before = library.GetPresentationFile("Heart.tsp");
    {
        TestSupport::LogCapture log;
        // A name that is not listed is reported before the missing key is looked at, hence no word
        // of the key in the log.
        EXPECT_FALSE(library.EncryptPresentationFile("Lung.tsp"));
        EXPECT_TRUE(log.Contains("Could not find TSP with name Lung.tsp in library."));
        EXPECT_FALSE(log.Contains("no encryption key"));
        log.Clear();
        EXPECT_FALSE(library.EncryptPresentationFile("Heart.tsp"));
        EXPECT_TRUE(log.Contains("Cannot encrypt presentation; no encryption key available."));
        EXPECT_EQ(ReadFile(Folder() / "Heart.tsp"), plain);
    }
    const std::string key = "a presentation key";
    library.SetEncryptionKey(key);
    EXPECT_EQ(library.GetEncryptionKey(), key);
    {
        TestSupport::LogCapture log;
        EXPECT_TRUE(library.EncryptPresentationFile("Heart.tsp"));
        EXPECT_TRUE(log.Contains("Encrypted the presentation Heart.tsp."));
        EXPECT_FALSE(log.Contains(key)) << "the key is never logged";
    }
    const std::string enciphered = ReadFile(Folder() / "Heart.tsp");
    ASSERT_EQ(enciphered.size(), plain.size());
    // Measured on the plain file; the enciphered one has the same length and its body starts at
    // the same place.
    const size_t header = HeaderBytes(plain);
    EXPECT_EQ(uint8_t(enciphered[0]), uint8_t(plain[0]));
    // The mark is the top bit of the second byte: a byte of 0x00 becomes 0x80. The rest of the
    // header stays readable without the key, so title and version can be seen in an enciphered
    // file.
    EXPECT_EQ(uint8_t(enciphered[1]), uint8_t(plain[1]) | 0x80);
    EXPECT_EQ(enciphered.substr(2, header - 2), plain.substr(2, header - 2));
    EXPECT_NE(enciphered.substr(header), plain.substr(header));
    std::string body = enciphered.substr(header);
    // The cipher is its own inverse: running it again with the same key brings the plain body
    // back. It starts at the first byte after the header, so the header length must be exact.
    StreamCipher::CryptWithKey(body.data(), body.size(), key.c_str());
    EXPECT_EQ(body, plain.substr(header));
    {
        TestSupport::LogCapture log;
        // Because the cipher undoes itself, a second pass would put the plain body back under a
        // header that says enciphered. The flag is what prevents it.
        EXPECT_FALSE(library.EncryptPresentationFile("Heart.tsp"));
        EXPECT_TRUE(log.Contains("Presentation Heart.tsp is already encrypted."));
        EXPECT_EQ(ReadFile(Folder() / "Heart.tsp"), enciphered);
    }

    const PresentationFile read = library.GetPresentationFile("Heart.tsp");
    // The flag stays set in the record although its contents are plain by now.
    // UpdatePresentationFile needs it to know that the file must be enciphered again.
    EXPECT_TRUE(read.header.IsEncrypted());
    EXPECT_EQ(read.header.title, before.header.title);
    EXPECT_EQ(read.tags, before.tags);
    ASSERT_EQ(read.files.size(), 1u);
    EXPECT_EQ(read.files[0].file.GetSize(), before.files[0].file.GetSize());
    EXPECT_EQ(ReadFile(Folder() / "Heart.tsp"), enciphered) << "reading leaves the file as it was";
    // The handle gives the stored bytes as they are. Unlike GetPresentationFile it does not
    // decipher, so a caller who reads from it gets an enciphered body.
    QV::FileHandle handle = library.GetPresentationFileHandle("Heart.tsp");
    ASSERT_TRUE(handle.Valid());
    std::string raw(handle.GetSize(), '\0');
    ASSERT_TRUE(handle.Read(raw.data(), raw.size()));
    EXPECT_EQ(raw, enciphered);
    EXPECT_FALSE(library.GetPresentationFileHandle("Lung.tsp").Valid());

    // An empty key counts as no key. The result is an empty record and a message, not an
    // exception.
    library.SetEncryptionKey("");
    TestSupport::LogCapture log;
    const PresentationFile locked = library.GetPresentationFile("Heart.tsp");
    EXPECT_TRUE(log.Contains("Cannot open encrypted presentation Heart.tsp without key."));
    EXPECT_TRUE(locked.header.title.empty());
    log.Clear();
    // A name that is not listed also gives an empty record, but without a message, so the log
    // cannot tell a caller that the name was unknown.
    EXPECT_TRUE(library.GetPresentationFile("Lung.tsp").header.title.empty());
    EXPECT_EQ(log.Text(), "");

    // A wrong key gives bytes the reader refuses, never a crash; the record is empty or partly read.
    library.SetEncryptionKey("wrong");
    const PresentationFile wrong = library.GetPresentationFile("Heart.tsp");
    EXPECT_TRUE(log.Contains("because its file is corrupt"));
    EXPECT_TRUE(wrong.files.empty());
}

TEST_F(PresentationLibraryTest, AnyPresentationFileIsEncipheredByPath)
{
    // There is no Start and no reload: enciphering by path needs neither a library file nor an
    // entry, just the key.
    Library library;
    MakePresentation(Scratch() / "Outside.tsp", "Outside");
    const std::string plain = ReadFile(Scratch() / "Outside.tsp");
    EXPECT_FALSE(library.EncryptPresentationFileByPath((Scratch() / "Outside.tsp").string())) << "no key";
    library.SetEncryptionKey("k");
    // Captured from here to the end to show that the calls by path report failure through the
    // result alone. The calls by name log their reasons.
    TestSupport::LogCapture log;
    EXPECT_FALSE(library.EncryptPresentationFileByPath((Scratch() / "Missing.tsp").string()));
    EXPECT_TRUE(library.EncryptPresentationFileByPath((Scratch() / "Outside.tsp").string()));
    const std::string enciphered = ReadFile(Scratch() / "Outside.tsp");
    EXPECT_EQ(enciphered.size(), plain.size());
    EXPECT_FALSE(library.EncryptPresentationFileByPath((Scratch() / "Outside.tsp").string()));
    EXPECT_EQ(ReadFile(Scratch() / "Outside.tsp"), enciphered);
    // Five bytes cannot be read as a presentation, so the file is refused and must stay as it was;
    // enciphering bytes of unknown layout would only damage them.
    WriteFile(Scratch() / "Garbage.tsp", std::string(5, '\xff'));
    EXPECT_FALSE(library.EncryptPresentationFileByPath((Scratch() / "Garbage.tsp").string()));
    EXPECT_EQ(ReadFile(Scratch() / "Garbage.tsp"), std::string(5, '\xff'));
    EXPECT_EQ(log.Text(), "");
}

TEST_F(PresentationLibraryTest, UpdatingAnEncipheredRecordEnciphersItAgain)
{
    Library library;
    Start(library);
    Add(library, "Heart.tsp");
    library.SetEncryptionKey("k");
    ASSERT_TRUE(library.EncryptPresentationFile("Heart.tsp"));
    PresentationFile read = library.GetPresentationFile("Heart.tsp");
    ASSERT_TRUE(read.header.IsEncrypted());
    read.header.description = "Changed";
    // The record is plain in memory and its flag asks for enciphering, so the new file must be
    // enciphered with the current key before it takes the place of the old one.
    EXPECT_TRUE(library.UpdatePresentationFile(read));
    const std::string stored = ReadFile(Folder() / "Heart.tsp");
    EXPECT_EQ(stored.find("qqqqqqqq"), std::string::npos) << "the body is not written in plain";
    EXPECT_EQ(library.GetPresentationFile("Heart.tsp").header.description, "Changed");
    library.SetEncryptionKey("");
    TestSupport::LogCapture log;
    // Without a key the update has to stop before writing, as it could only store the body in
    // plain. The old enciphered file stays.
    EXPECT_FALSE(library.UpdatePresentationFile(read));
    EXPECT_TRUE(log.Contains("without key"));
    EXPECT_EQ(ReadFile(Folder() / "Heart.tsp"), stored);
}

// [SECTION] Thumbnails and attached files

TEST_F(PresentationLibraryTest, ThumbnailsComeFromTheCacheElseFromTheFile)
{
    Library library;
    Start(library);
    const Raster preview = RowRaster(7, 5);
    Add(library, "Heart.tsp", "", preview);
    const Raster cached = library.GetThumbnailImage("presentation/Heart.tsp");
    EXPECT_EQ(cached.GetDataType(), Raster::RGB8);
    EXPECT_TRUE(SamePixels(cached, preview)) << "rows come back in the order they had";
    // With the file gone, the picture can only come from the text kept in the library entry.
    fs::remove(Folder() / "Heart.tsp");
    EXPECT_TRUE(SamePixels(library.GetThumbnailImage("presentation/Heart.tsp"), preview)) << "no file is opened";
    // The cache is searched by file name, so the folder in the path plays no part, even one that
    // does not exist.
    EXPECT_TRUE(SamePixels(library.GetThumbnailImage("presentation/Elsewhere/Heart.tsp"), preview)) << "by name alone";

    TestSupport::LogCapture log;
    EXPECT_FALSE(library.GetThumbnailImage("presentation/Nothing.tsp").Valid());
    // Written straight into the folder without an import, so there is no entry and the library has
    // to open the file.
    MakePresentation(Folder() / "Plain.tsp", "Plain");
    EXPECT_FALSE(library.GetThumbnailImage("presentation/Plain.tsp").Valid()) << "an empty preview";
    // Neither a missing file nor a missing preview is worth a message; both simply give an invalid
    // raster.
    EXPECT_EQ(log.Text(), "");

    // From the file: an enciphered one needs the key.
    const Raster grey = Raster::ConstructEmpty(Raster::R8, glm::ivec3(3, 3, 1));
    MakePresentation(Folder() / "Lung.tsp", "Lung", 5, grey);
    library.SetEncryptionKey("k");
    ASSERT_TRUE(library.EncryptPresentationFileByPath((Folder() / "Lung.tsp").string()));
    const Raster fromFile = library.GetThumbnailImage("presentation/Lung.tsp");
    EXPECT_EQ(fromFile.GetDataType(), Raster::R8) << "a preview read from the file keeps its type";
    EXPECT_EQ(fromFile.GetSize(), glm::ivec3(3, 3, 1));
    library.SetEncryptionKey("");
    EXPECT_FALSE(library.GetThumbnailImage("presentation/Lung.tsp").Valid());
    // This message names the presentation without its extension, while that of GetPresentationFile
    // has "Heart.tsp" in full.
    EXPECT_TRUE(log.Contains("Cannot open encrypted presentation Lung without key."));

    log.Clear();
    // The second byte has the top bit clear, so the file is read as a plain one and its contents
    // are refused, without a question for the key.
    WriteFile(Folder() / "Broken.tsp", std::string(30, '\x05'));
    EXPECT_FALSE(library.GetThumbnailImage("presentation/Broken.tsp").Valid());
    EXPECT_TRUE(log.Contains("Ignoring the thumbnail for presentation \"Broken.tsp\" because its file is corrupt: "));

    // Cached text that is no picture gives an empty raster.
    for (const std::string& text : {std::string("not base64 at all!"), std::string("iVBORw0KGgo="),
                                    Library::EncodeThumbnail(Raster())})
        EXPECT_FALSE(Library::DecodeThumbnail(text).Valid()) << text;
}

TEST_F(PresentationLibraryTest, SettingAThumbnailRewritesThePreviewOnly)
{
    Library library;
    Start(library);
    const Raster first = RowRaster(4, 4);
    Add(library, "Heart.tsp", "", first);
    const Raster second = RowRaster(9, 2);
    EXPECT_TRUE(library.SetThumbnailImage("presentation/Heart.tsp", second));
    // The call rewrites the file and leaves the entry alone, so GetThumbnailImage goes on showing
    // the first picture. The new one has to be read from the presentation itself.
    EXPECT_TRUE(SamePixels(library.GetThumbnailImage("presentation/Heart.tsp"), first)) << "the cache stays";
    const PresentationFile reread = library.GetPresentationFile("Heart.tsp");
    ASSERT_TRUE(reread.preview.Valid());
    Raster stored;
    // The stream reads from the current position of the handle, so it is set to the start first.
    reread.preview.Seek(0);
    QVSerialisation::Stream stream(reread.preview, QVSerialisation::Stream::Direction::Reading);
    QVSerialisation::Read(stream, stored);
    EXPECT_TRUE(SamePixels(stored, second));
    // The whole file is rewritten for a new preview, so the attached file must have been carried
    // over.
    EXPECT_EQ(reread.files.size(), 1u);

    library.SetEncryptionKey("k");
    ASSERT_TRUE(library.EncryptPresentationFile("Heart.tsp"));
    const std::string enciphered = ReadFile(Folder() / "Heart.tsp");
    TestSupport::LogCapture log;
    // Refused even though the right key is set; the file keeps its bytes.
    EXPECT_FALSE(library.SetThumbnailImage("presentation/Heart.tsp", first));
    EXPECT_TRUE(log.Contains("Cannot change thumbnail of encrypted project."));
    EXPECT_EQ(ReadFile(Folder() / "Heart.tsp"), enciphered);
    EXPECT_FALSE(library.SetThumbnailImage("presentation/Missing.tsp", first));
    EXPECT_FALSE(fs::exists(Folder() / "Missing.tsp"));
}

TEST(PresentationLibraryFormatTest, AttachedFilesAreKnownByTheirExtension)
{
    // Only the text after the last dot counts, without regard to case: "archive.png.zip" goes by
    // "zip" and is unknown. "jpg" is recognised but "jpeg" is not, so the list is exact and not a
    // guess at related names.
    const std::pair<const char*, PresentationFile::SupplementaryFileFormat> cases[] = {
        {"slide.png", PresentationFile::PNG},   {"a/b/photo.JPG", PresentationFile::JPEG},
        {"doc.Pdf", PresentationFile::PDF},     {"capture.tsc", PresentationFile::TSC},
        {"clip.Mp4", PresentationFile::MP4},    {"photo.jpeg", PresentationFile::Unknown},
        {"noextension", PresentationFile::Unknown}, {"archive.png.zip", PresentationFile::Unknown},
    };
    for (const auto& [name, format] : cases)
        EXPECT_EQ(PresentationLibrary::GetFileFormat(name), format) << name;
}

// [SECTION] Durability

TEST_F(PresentationLibraryTest, AFullDiskLeavesEveryFileAsItWas)
{
    Library library;
    Start(library);
    Add(library, "Heart.tsp", "", RowRaster(4, 4));
    const std::string text = LibraryText();
    const std::string plain = ReadFile(Folder() / "Heart.tsp");
    // Made before the limit is set, since the limit would stop this write as well.
    MakePresentation(Scratch() / "Big.tsp", "Big", 5, RowRaster(200, 200));
    library.SetEncryptionKey("k");
    // Half the smaller of the two files is less than either needs. With 300 and 4000 bytes the
    // limit is 150, so both a save of the library and a rewrite of the presentation run into it
    // partway.
    TestSupport::RunWithFileSizeLimit(std::min(text.size(), plain.size()) / 2, [&] {
        TestSupport::LogCapture log;
        library.CreateFolder("Week1");
        EXPECT_FALSE(library.SaveLibrary());
        EXPECT_FALSE(library.EncryptPresentationFile("Heart.tsp"));
        EXPECT_FALSE(library.SetThumbnailImage("presentation/Heart.tsp", RowRaster(100, 100)));
        EXPECT_FALSE(library.ImportFile(Scratch() / "Big.tsp"));
        EXPECT_FALSE(library.ExportPresentation("presentation/Heart.tsp", Scratch() / "Exported.tsp"));
        EXPECT_TRUE(log.Contains("cannot be saved"));
    });
    // Compared once the limit is lifted. A writer that emptied the old file before filling the new
    // one would leave a shortened text here.
    EXPECT_EQ(LibraryText(), text);
    EXPECT_EQ(ReadFile(Folder() / "Heart.tsp"), plain);
    EXPECT_FALSE(fs::exists(Folder() / "Big.tsp"));
    EXPECT_FALSE(fs::exists(Scratch() / "Exported.tsp"));
    // Stops the write at each step in turn. The rename is the last one: the new content is
    // complete by then, but the old file must still be the one in place.
    for (AtomicWriteStep step : {AtomicWriteStep::Open, AtomicWriteStep::Write, AtomicWriteStep::Rename})
    {
        SetAtomicWriteFaultHook([step](AtomicWriteStep s) { return s == step; });
        EXPECT_FALSE(library.EncryptPresentationFile("Heart.tsp")) << int(step);
        EXPECT_FALSE(library.SaveLibrary()) << int(step);
        // The hook holds for later atomic writes too, so it is taken off before the next step and
        // before other tests run.
        SetAtomicWriteFaultHook(nullptr);
        EXPECT_EQ(ReadFile(Folder() / "Heart.tsp"), plain) << int(step);
        EXPECT_EQ(LibraryText(), text) << int(step);
    }
}

// A writer killed while it enciphers, rewrites thumbnails and saves: the library file and the presentation
// always read whole.
TEST_F(PresentationLibraryTest, AWriterKilledWhileSavingLeavesFilesThatRead)
{
    {
        // The block ends this library before the first child starts, so no second object in the
        // parent holds older entries.
        Library library;
        Start(library);
        Add(library, "Heart.tsp", "", RowRaster(64, 64));
    }
    for (int trial = 0; trial < 10; ++trial)
    {
        // The kill comes after 300 microseconds in the first trial and 3000 in the last, so it
        // falls on different points of the work.
        const int status = TestSupport::KillDuringWork(std::chrono::microseconds(300 * (trial + 1)),
                                                       [](const std::function<void()>& begun) {
            Library library;
            library.ReloadLibrary();
            // The loop has no end of its own; only the signal stops it.
            for (int round = 0;; ++round)
            {
                // Each new folder saves the library file. Later trials start again at "Folder0",
                // which is already listed, so their first rounds may save nothing until a new
                // number comes up.
                library.CreateFolder("Folder" + std::to_string(round));
                // The width goes from 64 to 70 and starts again, so successive files differ in
                // length and a mixture of two of them would not read.
                library.SetThumbnailImage("presentation/Heart.tsp", RowRaster(64 + round % 7, 64));
                // Reports after one full round, so the wait before the kill is not used up by
                // loading the library.
                if (round == 0)
                    begun();
            }
        });
        // The child must have died by the signal. If it had ended by itself, the trial would not
        // have tested an interrupted write.
        ASSERT_TRUE(WIFSIGNALED(status)) << "trial " << trial;
        Library library;
        TestSupport::LogCapture log;
        library.ReloadLibrary();
        // The folders are not compared, since their number depends on how far the killed children
        // got. The entry is the same at any moment.
        EXPECT_EQ(Names(library), std::vector<std::string>{"|Heart.tsp"}) << "trial " << trial;
        const PresentationFile read = library.GetPresentationFile("Heart.tsp");
        EXPECT_EQ(read.header.title, "Heart") << "trial " << trial;
        EXPECT_EQ(read.files.size(), 1u) << "trial " << trial;
        // A torn file might still give a title, so the log is searched for the reader's own word
        // for damage.
        EXPECT_EQ(log.Text().find("corrupt"), std::string::npos) << "trial " << trial;
    }
}
} // namespace PresentationLibraryTestLocal
