// The supplemental library on a private ProgramData folder: kinds by extension, the library file and the first
// scan, the active directory, adding pictures (fitted into 1080 pixels, read back upright) and other files,
// removing, renaming and reordering, slide-show archives both ways (entry order, indices, an archive from
// elsewhere that would write outside the folder), names beyond ASCII and a full disk.

#include <clocale>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Capture/SaveImage.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Framework/FileSystem/AtomicFile.h"
#include "DataLibraries/SupplementalLibrary.h"
#include "Import/Readers/PNG/PNGReader.h"
#include "LibraryTestSupport.h"
#include "Framework/QVZipReader.h"
#include "Framework/QVZipWriter.h"
#include "Support/ChildProcess.h"
#include "Support/LogCapture.h"

namespace SupplementalLibraryTestLocal
{
using namespace LibraryTest;
using Path = fs::path;
using Library = SupplementalLibrary;

// A picture whose pixels tell their place: red rises from left to right, green from the top row to the bottom.
std::vector<uint8_t> PngBytes(int width, int height, uint8_t seed = 0)
{
    // Three bytes a pixel, one layer. The third byte is the same for the whole picture and tells
    // pictures of different seeds apart.
    Raster raster = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(width, height, 1));
    for (int y = 0; y < height; ++y)
    {
        // Raster row 0 is the bottom of the picture.
        uint8_t* row = raster.GetScanLinePtr(height - 1 - y, 0);
        for (int x = 0; x < width; ++x)
        {
            // The first column gets 0 and the last 255: in a width of 1920, x = 1919 gives 1919 *
            // 255 / 1919. The lower bound of 1 avoids a division by zero for a picture one pixel
            // wide.
            row[3 * x] = uint8_t(x * 255 / std::max(1, width - 1));
            row[3 * x + 1] = uint8_t(y * 255 / std::max(1, height - 1));
            row[3 * x + 2] = seed;
        }
    }
    return Raster2PNG(raster);
}

// The pixels of a PNG file, top row first, and its size.
struct Decoded
{
    // Stays zero, with no rows, when the file cannot be opened, so a comparison with the expected
    // size fails instead of reading pixels that are not there.
    glm::ivec3 size{0};
    std::vector<uint8_t> rows;
};

Decoded Decode(const fs::path& file)
{
    PNGReader reader;
    Decoded decoded;
    if (!reader.OpenFiles({file.string()}))
        return decoded;
    decoded.size = reader.GetSize();
    // Reads the whole picture as one block. Here row 0 is the top row, while the raster that
    // PngBytes fills has the bottom row there, so the rows can be appended in rising order.
    const Raster raster = reader.ReadBlock(glm::ivec3(0), decoded.size, 0);
    for (int y = 0; y < decoded.size.y; ++y)
        decoded.rows.insert(decoded.rows.end(), raster.GetScanLinePtr(y, 0),
                            raster.GetScanLinePtr(y, 0) + raster.GetScanLineSize());
    return decoded;
}

// The helpers set up a state through the disk: files and folders are made, their indices are
// written into the library file, and a reload takes them in. Indices() then asks the library and
// Stored() parses the file on its own, so that the two can be compared.
class SupplementalLibraryTest : public ::testing::Test
{
protected:
    // The folder exists before the first reload, so a test can put files into it at once.
    void SetUp() override { fs::create_directories(Folder()); }
    void TearDown() override { SetAtomicWriteFaultHook(nullptr); }

    fs::path Folder() const { return m_home.State() / "supplemental"; }
    fs::path LibraryFile() const { return m_home.State() / Library::k_fileName; }
    std::string LibraryText() const { return ReadFile(LibraryFile()); }
    // Reads the file without a library object. A text that does not parse is reported with its
    // error, and the test goes on with the entries read so far.
    FolderIndex::Map Stored() const
    {
        FolderIndex::Entries entries;
        std::string error;
        EXPECT_TRUE(FolderIndex::Parse(LibraryText(), entries, error)) << error;
        return FolderIndex::Map(entries.begin(), entries.end());
    }
    // Gives these paths these indices through the library file, which the library then reads.
    void Assign(Library& library, const std::vector<std::pair<Path, int32_t>>& indices)
    {
        // Starts from the present map, so that paths not named here keep their indices; a path
        // that is new to the map is added.
        FolderIndex::Map map = library.GetIndexMap();
        for (const auto& [path, index] : indices)
            map[path] = index;
        // The indices are taken from the file on a reload, so the file has to be written first.
        WriteFile(LibraryFile(), FolderIndex::Serialise(map));
        library.ReloadLibrary();
    }
    // Files (given their bytes) and folders (a name without an extension, or ending in "/") below
    // "supplemental", numbered 0, 1, 2 ... in the order given, per folder.
    void Made(Library& library, const std::vector<std::string>& names)
    {
        library.ReloadLibrary();
        // One counter for each parent folder. For "Show/", "Show/a.png", "Show/Sub/", "other.png"
        // the indices are 0, 0, 1 and 1: "Show" and "other.png" count in the root, the other two
        // in "Show".
        std::map<Path, int32_t> next;
        std::vector<std::pair<Path, int32_t>> indices;
        for (std::string name : names)
        {
            // The slash is needed for a folder with a dot in its name, whose kind would not be
            // FOLDER.
            const bool folder = name.back() == '/' || Library::GetFileFormat(name) == Library::FOLDER;
            if (name.back() == '/')
                name.pop_back();
            // The slash has to be cut before this point: with it, parent_path() would give the
            // folder itself and the index would be counted one level too deep.
            const Path path = Path("supplemental") / name;
            if (folder)
                fs::create_directories(FolderIndex::InRoot(path));
            else
                WriteFile(FolderIndex::InRoot(path), "bytes of " + name);
            // Counts up in the order given, not in the order of the names, so a test fixes the
            // indices by the order of its list.
            indices.emplace_back(path, next[path.parent_path()]++);
        }
        Assign(library, indices);
    }
    // A path the library does not hold gives -1, which lets one comparison cover both kept and
    // removed entries.
    std::vector<int32_t> Indices(const Library& library, const std::vector<std::string>& names) const
    {
        std::vector<int32_t> indices;
        const FolderIndex::Map map = library.GetIndexMap();
        for (const std::string& name : names)
        {
            const auto found = map.find(Path("supplemental") / name);
            indices.push_back(found == map.end() ? -1 : found->second);
        }
        return indices;
    }
    static std::vector<std::string> Active(const Library& library)
    {
        std::vector<std::string> names;
        for (const Path& path : library.GetActiveFilesList())
            names.push_back(path.generic_string());
        return names;
    }

    PrivateHome m_home;
};

TEST_F(SupplementalLibraryTest, KindsComeFromTheNameAlone)
{
    struct Case
    {
        const char* path;
        Library::SupplementalFileFormat kind;
    };
    // Nothing here exists on disk. The letter case of the extension does not matter, a name
    // without an extension counts as a folder, and "Take.2" is Unknown because ".2" is taken as
    // its extension.
    for (const Case& c : std::vector<Case>{{"a.png", Library::PNG},
                                           {"a.PNG", Library::PNG},
                                           {"Lesson/a.Png", Library::PNG},
                                           {"clip.mp4", Library::MP4},
                                           {"scene.tsc", Library::TSC},
                                           {"photo.jpeg", Library::Unknown},
                                           {"notes.pdf", Library::Unknown},
                                           {"Lesson", Library::FOLDER},
                                           {"README", Library::FOLDER},
                                           {"Take.2", Library::Unknown},
                                           {"..", Library::FOLDER}})
        EXPECT_EQ(Library::GetFileFormat(c.path), c.kind) << c.path;
}

TEST_F(SupplementalLibraryTest, TheFirstStartNumbersEveryFolderAndTheFileListsThemByKind)
{
    Library library;
    library.ReloadLibrary();
    // An empty folder gives the JSON value null, not an empty list.
    EXPECT_EQ(LibraryText(), "null\n");

    // With the file gone the next reload scans the folder again; otherwise the files written below
    // would not be numbered.
    fs::remove(LibraryFile());
    for (const char* file : {"a.png", "b.mp4", "Lesson/c.png", "Lesson/d.tsc", "Take.2/e.png", "notes.pdf"})
        WriteFile(Folder() / file, file);
    library.ReloadLibrary();
    for (const Path folder : {"supplemental", "supplemental/Lesson", "supplemental/Take.2"})
    {
        std::vector<std::string> names;
        // The expected index is the place in this same directory listing. The order of the listing
        // depends on the file system, so the test asks for it instead of assuming the alphabet.
        QV::FileSystem::GetFileList((FolderIndex::InRoot(folder) / "*").string(), names, false);
        for (size_t i = 0; i < names.size(); ++i)
            EXPECT_EQ(library.GetIndexMap().at(folder / names[i]), int32_t(i)) << folder / names[i];
    }
    EXPECT_EQ(Stored(), library.GetIndexMap());

    Library again;
    again.ReloadLibrary();
    // A copy, because looking up a kind with [] may insert it; it also serves below as the state
    // to compare with.
    Library::SupplementalFileMap files = again.GetFiles();
    // One picture in the root, one in "Lesson" and one in "Take.2": the list goes through all
    // levels.
    EXPECT_EQ(files[Library::PNG].size(), 3u);
    EXPECT_EQ(files[Library::MP4], std::vector<Path>{"supplemental/b.mp4"});
    EXPECT_EQ(files[Library::TSC], std::vector<Path>{"supplemental/Lesson/d.tsc"});
    EXPECT_EQ(files[Library::Unknown], std::vector<Path>{"supplemental/notes.pdf"});
    const std::vector<Path> folders = again.GetFolders();
    EXPECT_NE(std::find(folders.begin(), folders.end(), Path("supplemental/Take.2")), folders.end())
        << "a dotted folder stays a folder";

    // The lookup wants the bare file name and finds it at any depth. A name with a folder in front
    // or with another extension gives an empty path.
    EXPECT_EQ(again.GetPath("c.png"), "supplemental/Lesson/c.png");
    EXPECT_EQ(again.GetPath("Lesson/c.png"), "");
    EXPECT_EQ(again.GetPath("c.mp4"), "");
    EXPECT_TRUE(again.HasFile("b.mp4"));
    EXPECT_TRUE(again.HasFile("c.png"));
    EXPECT_FALSE(again.HasFile("b.png")) << "another kind";

    // A file that does not parse leaves everything as it was.
    WriteFile(LibraryFile(), "[{\"index\": 1");
    // Has to exist before the reload, or the message would be missed.
    TestSupport::LogCapture log;
    again.ReloadLibrary();
    EXPECT_NE(log.Text().find("Failed to parse supplemental library: "), std::string::npos);
    // The lists are still those read before the file was damaged.
    EXPECT_EQ(again.GetFiles(), files);
}

TEST_F(SupplementalLibraryTest, TheActiveDirectoryIsFlattenedInIndexOrder)
{
    Library library;
    Made(library, {"Show/", "Show/a.png", "Show/Sub/", "Show/z.png", "other.png"});
    // Orders "Show" as a.png, Sub, z.png, so that a subfolder stands between two files.
    Assign(library, {{"supplemental/Show/a.png", 0},
                     {"supplemental/Show/Sub", 1},
                     {"supplemental/Show/z.png", 2}});
    WriteFile(Folder() / "Show" / "Sub" / "s1.png", "1");
    WriteFile(Folder() / "Show" / "Sub" / "s2.png", "2");
    // The later name gets the lower index, so a list in index order differs from one in name
    // order.
    Assign(library, {{"supplemental/Show/Sub/s1.png", 1}, {"supplemental/Show/Sub/s2.png", 0}});

    library.SetIsActiveDirectoryDirty(false);
    library.SetActiveFilesList("Show");
    // The files of "Sub" take the place of "Sub" itself: a.png has 0, Sub has 1 and gives s2.png
    // (0) and s1.png (1), then z.png has 2.
    EXPECT_EQ(Active(library), (std::vector<std::string>{"supplemental/Show/a.png", "supplemental/Show/Sub/s2.png",
                                                          "supplemental/Show/Sub/s1.png", "supplemental/Show/z.png"}));
    EXPECT_TRUE(library.GetIsActiveDirectoryDirty());
    EXPECT_EQ(ConfigManager::GetStringVariable(Library::k_activeDirectoryVariable), "Show");

    // The configuration keeps it for the next start; an empty one is the whole library.
    Library again;
    again.ReloadLibrary();
    EXPECT_EQ(again.GetActivePath(), Path("Show"));
    EXPECT_EQ(again.GetActiveFilesList(), library.GetActiveFilesList());
    again.SetActiveFilesList("");
    // The whole library: other.png, two files in "Show" and two in "Sub".
    EXPECT_EQ(again.GetActiveFilesList().size(), 5u);
    // One that would leave the folder is taken as the whole library.
    again.SetActiveFilesList("../..");
    EXPECT_EQ(again.GetActivePath(), Path());
    EXPECT_EQ(again.GetActiveFilesList().size(), 5u);

    // Two files of one index: the one listed later is shown.
    Assign(library, {{"supplemental/Show/Sub/s1.png", 0}});
    // Both files now have the index 0, as s2.png already had it, so one takes the place of the
    // other and the list has one entry for two files.
    library.SetActiveFilesList("Show/Sub");
    EXPECT_EQ(library.GetActiveFilesList().size(), 1u);
}

TEST_F(SupplementalLibraryTest, PicturesAreFittedInto1080PixelsAndStayUpright)
{
    struct Case
    {
        int width, height;
        glm::ivec2 stored;
    };
    // The longer side becomes 1080 and the other is cut down to a whole number: 1080 * 1080 / 1920
    // = 607.5 gives 607, and 100 * 1080 / 1081 = 99.9 gives 99. For 3001 x 2 the result would be 0
    // and is raised to 1. Pictures within 1080 on both sides keep their size.
    const std::vector<Case> cases = {
        {1920, 1080, {1080, 607}}, {1081, 100, {1080, 99}}, {1080, 1920, {607, 1080}},
        {4000, 3000, {1080, 810}}, {1080, 1080, {1080, 1080}}, {3001, 2, {1080, 1}},
        {40, 30, {40, 30}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Library::FittedPictureSize(c.width, c.height), c.stored) << c.width << "x" << c.height;
    // The factor is single precision: a longer side of 2131 ends one pixel short.
    EXPECT_EQ(Library::FittedPictureSize(2131, 10).x, 1079);

    Library library;
    Made(library, {"Lesson/", "x.mp4"});
    const fs::path small = m_home.Root() / "in" / "small.png";
    // Both sides are below 1080, so the pixels must come back unchanged.
    const std::vector<uint8_t> smallBytes = PngBytes(37, 21, 5);
    WriteFile(small, std::string(smallBytes.begin(), smallBytes.end()));
    ASSERT_TRUE(library.AddFile(small, ""));
    // "Lesson" and x.mp4 have the indices 0 and 1, which leaves 2 for the new file.
    EXPECT_EQ(library.GetIndexMap().at("supplemental/small.png"), 2) << "the root count before the copy";
    // Decoded pixels are compared, not file bytes, as the same picture can be encoded in more than
    // one way.
    const Decoded source = Decode(small), stored = Decode(Folder() / "small.png");
    EXPECT_EQ(stored.size, source.size);
    EXPECT_EQ(stored.rows, source.rows) << "the picture is stored upright";

    const fs::path wide = m_home.Root() / "in" / "wide.png";
    const std::vector<uint8_t> wideBytes = PngBytes(1920, 1080);
    WriteFile(wide, std::string(wideBytes.begin(), wideBytes.end()));
    ASSERT_TRUE(library.AddFile(wide, "Lesson/"));
    // It is the first file in "Lesson", yet it gets 3: the root then holds Lesson, x.mp4 and
    // small.png.
    EXPECT_EQ(library.GetIndexMap().at("supplemental/Lesson/wide.png"), 3) << "still the count of the root";
    const Decoded fitted = Decode(Folder() / "Lesson" / "wide.png");
    EXPECT_EQ(fitted.size, glm::ivec3(1080, 607, 1));
    // The top row stays on top and the left column on the left.
    EXPECT_LT(fitted.rows[1], 4);
    EXPECT_GT(fitted.rows[fitted.rows.size() - 2], 250);
    EXPECT_LT(fitted.rows[0], 4);
    EXPECT_GT(fitted.rows[3 * 1079], 250);

    const fs::path clip = m_home.Root() / "in" / "clip.mp4";
    WriteFile(clip, "not really a video");
    ASSERT_TRUE(library.AddFile(clip, ""));
    // A video is copied byte for byte and not decoded, so any content will do.
    EXPECT_EQ(ReadFile(Folder() / "clip.mp4"), "not really a video");
    EXPECT_EQ(library.GetFiles()[Library::MP4].back(), Path("supplemental/clip.mp4"));
    EXPECT_EQ(Stored(), library.GetIndexMap());

    // Nothing is added over a file, outside the folder, or from a picture that does not decode.
    EXPECT_FALSE(library.AddFile(clip, ""));
    // Both prefixes lead to the folder above "supplemental", where the check below looks for the
    // clip.
    for (const std::string prefix : {"../", "Lesson/../../"})
        EXPECT_FALSE(library.AddFile(clip, prefix)) << prefix;
    EXPECT_FALSE(fs::exists(m_home.State() / "clip.mp4"));
    const fs::path broken = m_home.Root() / "in" / "broken.png";
    WriteFile(broken, "no picture");
    EXPECT_FALSE(library.AddFile(broken, ""));
    // A failed add leaves no partial file behind.
    EXPECT_FALSE(fs::exists(Folder() / "broken.png"));
}

TEST_F(SupplementalLibraryTest, FoldersPathsRemovalAndReordering)
{
    Library library;
    // The root gets a.png, b.png, c.png and Show as 0 to 3. The root indices below are counted on
    // from there.
    Made(library, {"a.png", "b.png", "c.png", "Show/", "Show/x.png", "Show/Deep/", "Show/Deep/y.png"});

    // A folder comes after its parent's entries and changes no active list.
    library.SetIsActiveDirectoryDirty(false);
    ASSERT_TRUE(library.AddFolder(Folder() / "New"));
    EXPECT_EQ(library.GetIndexMap().at("supplemental/New"), 4);
    EXPECT_FALSE(library.GetIsActiveDirectoryDirty());
    EXPECT_FALSE(library.AddFolder(m_home.Root() / "outside"));

    // The file is put into the folder by hand; AddPath then just enters it and copies nothing.
    WriteFile(Folder() / "placed.png", "p");
    ASSERT_TRUE(library.AddPath("supplemental/placed.png"));
    // The root then holds a, b, c, Show, New and placed.png, so 6 - 1 = 5, right after "New" with
    // 4.
    EXPECT_EQ(library.GetIndexMap().at("supplemental/placed.png"), 5) << "the root count, the file included, minus 1";
    EXPECT_TRUE(library.GetIsActiveDirectoryDirty());
    EXPECT_FALSE(library.AddPath("supplemental/missing.png"));

    struct Case
    {
        const char* what;
        // The new index comes before the old one, in the order UpdateIndex takes them.
        int32_t newIndex, oldIndex;
        std::vector<int32_t> after; // a, b, c, Show, New, placed
    };
    // Moving Show from 3 to 1 pushes b and c up by one, to 2 and 3; moving it back pulls them down
    // again. Entries outside the range between the two indices keep theirs.
    for (const Case& c : std::vector<Case>{{"index 3 to 1", 1, 3, {0, 2, 3, 1, 4, 5}},
                                           {"back from 1 to 3", 3, 1, {0, 1, 2, 3, 4, 5}}})
    {
        ASSERT_TRUE(library.UpdateIndex(c.newIndex, c.oldIndex, "supplemental/Show")) << c.what;
        EXPECT_EQ(Indices(library, {"a.png", "b.png", "c.png", "Show", "New", "placed.png"}), c.after) << c.what;
    }
    const std::string text = LibraryText();
    // Equal indices are a success that changes nothing.
    EXPECT_TRUE(library.UpdateIndex(2, 2, "supplemental/a.png"));
    EXPECT_EQ(LibraryText(), text);

    ASSERT_TRUE(library.RemoveFile("supplemental/b.png"));
    // The gap at 1 is closed: entries behind b.png go down by one, those before it stay.
    EXPECT_EQ(Indices(library, {"a.png", "b.png", "c.png", "Show", "New", "placed.png"}),
              (std::vector<int32_t>{0, -1, 1, 2, 3, 4}));
    // A folder takes with it what lies below it, on disk as well as in the index.
    ASSERT_TRUE(library.RemoveFile("supplemental/Show"));
    EXPECT_FALSE(fs::exists(Folder() / "Show"));
    for (const char* gone : {"Show", "Show/x.png", "Show/Deep", "Show/Deep/y.png"})
        EXPECT_EQ(Indices(library, {gone}), std::vector<int32_t>{-1}) << gone;
    EXPECT_EQ(library.GetFiles()[Library::PNG],
              (std::vector<Path>{"supplemental/a.png", "supplemental/c.png", "supplemental/placed.png"}));
    EXPECT_EQ(Stored(), library.GetIndexMap());
    // Refused are an empty path, the library folder itself, a path that climbs out of it and an
    // absolute one.
    for (const Path refused : {"", "supplemental", "supplemental/../TessalyProjectsLibrary.json", "/tmp"})
        EXPECT_FALSE(library.RemoveFile(refused)) << refused;
    EXPECT_TRUE(fs::is_directory(Folder()));
}

TEST_F(SupplementalLibraryTest, RenamingKeepsIndicesAndMovingRenumbersBothFolders)
{
    Library library;
    Made(library, {"a.png", "A/", "A/x.png", "A/B/", "A/B/y.png", "Lesson/", "Lesson/l0.png", "Lesson/l1.png"});
    library.SetActiveFilesList("A");
    ASSERT_TRUE(library.RenameFile("supplemental/A", "supplemental/C"));
    // The folder keeps index 1 in the root, and the entries below it keep theirs under the new
    // path. The old paths are gone from the index.
    EXPECT_EQ(Indices(library, {"C", "C/x.png", "C/B", "C/B/y.png", "A", "A/x.png"}),
              (std::vector<int32_t>{1, 0, 1, 0, -1, -1}));
    EXPECT_EQ(library.GetFolders().back(), Path("supplemental/C"));
    EXPECT_EQ(library.GetActivePath(), Path("A")) << "the active directory keeps its name";
    // The active directory still says "A", which no longer names any entry, so the list is empty
    // until another one is set.
    EXPECT_TRUE(library.GetActiveFilesList().empty());
    EXPECT_EQ(Stored(), library.GetIndexMap());

    // A file renamed to another kind stays in its old list until the next reload.
    ASSERT_TRUE(library.RenameFile("supplemental/C/x.png", "supplemental/C/x.mp4"));
    EXPECT_EQ(library.GetFiles()[Library::PNG].back(), Path("supplemental/C/x.mp4"));
    // The reload sorts the files by extension anew, which moves x.mp4 to its own list.
    library.ReloadLibrary();
    EXPECT_EQ(library.GetFiles()[Library::MP4], std::vector<Path>{"supplemental/C/x.mp4"});

    // A move takes two calls: this one moves the file on disk, and MoveFilePath then settles the
    // indices. The root closes the gap, so C goes from 1 to 0 and Lesson from 2 to 1; in "Lesson"
    // the file enters at 0 and pushes l0 and l1 to 1 and 2.
    ASSERT_TRUE(library.RenameFile("supplemental/a.png", "supplemental/Lesson/a.png"));
    ASSERT_TRUE(library.MoveFilePath("supplemental/a.png", "supplemental/Lesson/a.png", 0));
    EXPECT_EQ(Indices(library, {"C", "Lesson", "Lesson/a.png", "Lesson/l0.png", "Lesson/l1.png"}),
              (std::vector<int32_t>{0, 1, 0, 1, 2}));
    EXPECT_FALSE(library.MoveFilePath("supplemental/q.png", "supplemental/none.png", 0));

    // In turn: the target exists already, a folder would go into itself, the source is missing,
    // and the target lies outside the library folder.
    for (const auto& [from, to] : std::vector<std::pair<Path, Path>>{{"supplemental/C", "supplemental/Lesson"},
                                                                     {"supplemental/C", "supplemental/C/D"},
                                                                     {"supplemental/nothing.png", "supplemental/n.png"},
                                                                     {"supplemental/C", "elsewhere/C"}})
        EXPECT_FALSE(library.RenameFile(from, to)) << from << " -> " << to;
    // A refused rename leaves both the source and the folder in its way untouched.
    EXPECT_TRUE(fs::is_directory(Folder() / "C"));
    EXPECT_TRUE(fs::exists(Folder() / "Lesson" / "l0.png"));
}

TEST_F(SupplementalLibraryTest, ASlideShowTravelsWithItsOrder)
{
    Library library;
    Made(library, {"x.png", "y.png", "lesson/", "lesson/a.png", "lesson/b.mp4", "lesson/extra/", "lesson/extra/c.png"});
    // a.png and b.mp4 change places, so the indices differ from the order of the names and a lost
    // order would show.
    Assign(library, {{"supplemental/lesson/a.png", 1}, {"supplemental/lesson/b.mp4", 0}, {"supplemental/lesson/extra", 2}});
    const fs::path out = m_home.Root() / "out" / "lesson";
    fs::create_directories(out.parent_path());
    ASSERT_TRUE(library.ExportSlideShow("supplemental/lesson", out));
    // The export appends the extension to the path it was given.
    const fs::path archive = out.string() + ".tsSlides";
    ASSERT_TRUE(fs::is_regular_file(archive));
    EXPECT_FALSE(fs::exists(Folder() / "lesson" / "indices.json")) << "no index document in the library";

    // Python's zipfile reads the archive: the entries in their order, stored.
    const std::string listing = RunPython("import zipfile\n"
                                          "z = zipfile.ZipFile('" + archive.string() + "')\n"
                                          "for i in z.infolist(): print(i.filename, i.compress_type)\n"
                                          "print(z.read('indices.json').decode())\n",
                                          m_home.Root());
    std::vector<std::string> names;
    QV::FileSystem::GetFileList((Folder() / "lesson" / "*").string(), names, false);
    // The folder entry comes first in the archive. The 0 is zipfile's number for an entry stored
    // without compression.
    const size_t folderLine = listing.find("extra/ 0\n");
    EXPECT_EQ(folderLine, 0u) << listing;
    for (const char* entry : {"a.png 0\n", "b.mp4 0\n", "extra/c.png 0\n", "indices.json 0\n"})
        EXPECT_NE(listing.find(entry), std::string::npos) << entry << listing;
    EXPECT_LT(listing.find("extra/c.png 0\n"), listing.find("indices.json 0\n"));
    FolderIndex::Entries indices;
    std::string error;
    // The printed document starts at the first "[", as none of the entry names before it has one.
    ASSERT_TRUE(FolderIndex::Parse(listing.substr(listing.find('[')), indices, error)) << listing;
    // Two files and one folder, and the file inside that folder. The paths are relative to the
    // exported folder, so they hold under any name it gets on import.
    ASSERT_EQ(indices.size(), 4u);
    EXPECT_EQ(indices.back(), (std::pair<Path, int32_t>{"extra", 2})) << "files first, then folders";
    std::map<Path, int32_t> byPath(indices.begin(), indices.end());
    EXPECT_EQ(byPath.at("a.png"), 1);
    EXPECT_EQ(byPath.at("b.mp4"), 0);
    EXPECT_EQ(byPath.at("extra/c.png"), 0);

    // Into another library: a new folder after the root's three entries, with the archived indices.
    fs::remove_all(Folder() / "lesson");
    // Without the library file the new library scans x.png and y.png and knows nothing of the old
    // indices.
    fs::remove(LibraryFile());
    Library other;
    other.ReloadLibrary();
    fs::create_directories(Folder() / "third");
    // Asking for the index of a path not yet held enters it. That makes "third" the third entry of
    // the root, and the imported folder comes next with 3.
    other.GetIndexByPath("supplemental/third");
    const std::vector<Path> imported = other.ImportSlideShow(archive);
    ASSERT_FALSE(imported.empty());
    // The new folder leads the list and its four entries follow, hence the 5 below.
    EXPECT_EQ(imported.front(), Path("supplemental/lesson"));
    EXPECT_EQ(imported.size(), 5u);
    EXPECT_EQ(Indices(other, {"lesson", "lesson/a.png", "lesson/b.mp4", "lesson/extra", "lesson/extra/c.png"}),
              (std::vector<int32_t>{3, 1, 0, 2, 0}));
    EXPECT_EQ(ReadFile(Folder() / "lesson" / "extra" / "c.png"), "bytes of lesson/extra/c.png");
    // The index document is read during the import and does not stay among the files.
    EXPECT_FALSE(fs::exists(Folder() / "lesson" / "indices.json"));
    EXPECT_EQ(Stored(), other.GetIndexMap());

    // A second import of the same name writes nothing over the first.
    const std::string text = LibraryText();
    // The folder exists by now, which an import answers with an empty list.
    EXPECT_TRUE(other.ImportSlideShow(archive).empty());
    EXPECT_EQ(LibraryText(), text);

    // Exporting a file copies it as it is.
    ASSERT_TRUE(other.ExportSlideShow("supplemental/x.png", m_home.Root() / "out" / "copy.png"));
    EXPECT_EQ(ReadFile(m_home.Root() / "out" / "copy.png"), "bytes of x.png");
}

TEST_F(SupplementalLibraryTest, AnArchiveFromElsewhereThatWouldWriteOutsideItsFolderWritesNothing)
{
    Library library;
    library.ReloadLibrary();
    struct Case
    {
        const char* what;
        std::vector<std::pair<std::string, std::string>> entries;
        bool imported;
        // Counts the archived index entries that are taken over. The folder itself is returned in
        // addition, hence the 1 + below.
        size_t registered;
    };
    const std::string outsideIndex = R"([{"index": 0, "path": "../../victim"}, {"index": 1, "path": "ok.png"},
                                          {"index": 2, "path": "/etc/passwd"}])";
    // An entry name that leaves the folder refuses the whole archive, while an index path that
    // does so is merely skipped: of the three in outsideIndex just ok.png counts. A missing or
    // damaged index document still imports the files, but registers none of them.
    const std::vector<Case> cases = {
        {"a name that climbs out", {{"../../evil.png", "x"}, {"indices.json", "[]"}}, false, 0},
        {"an absolute name", {{"/tmp/evil.png", "x"}}, false, 0},
        {"index paths that climb out", {{"ok.png", "fine"}, {"indices.json", outsideIndex}}, true, 1},
        {"no index document", {{"ok.png", "fine"}}, true, 0},
        {"an index document that does not parse", {{"ok.png", "fine"}, {"indices.json", "[{"}}, true, 0},
    };
    int n = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Each archive gets its own number because its name becomes the folder name, and a folder
        // that exists would refuse the import.
        const fs::path archive = m_home.Root() / ("show" + std::to_string(n++) + ".tsSlides");
        {
            QV::FileHandle file = QV::FileSystem::OpenFile(archive, QV::IFile::FILE_WRITE, QV::Location::WorkingDir);
            ASSERT_TRUE(file.Valid());
            QV::ZipWriter writer(file, "");
            for (const auto& [name, bytes] : c.entries)
            {
                QV::FileHandle source(new MemoryFileAppenable(), {});
                source.Write(bytes.data(), bytes.size());
                // Writing leaves the position at the end; the writer has to read the entry from
                // its start.
                source.Seek(0);
                writer.AddFile(name, source, 0);
            }
            // Closing writes the directory at the end of the archive, without which it could not
            // be read. The block then releases the file before the import opens it.
            writer.Close();
        }
        const std::string text = LibraryText();
        const std::vector<Path> imported = library.ImportSlideShow(archive);
        EXPECT_EQ(!imported.empty(), c.imported);
        if (imported.empty())
        {
            // The stem of the archive is the folder an import would have made.
            EXPECT_FALSE(fs::exists(Folder() / archive.stem())) << "nothing extracted";
            EXPECT_EQ(LibraryText(), text);
        }
        else
            EXPECT_EQ(imported.size(), 1 + c.registered);
        EXPECT_FALSE(fs::exists(m_home.State() / "victim"));
        EXPECT_FALSE(fs::exists(m_home.State().parent_path() / "evil.png"));
    }
    // A missing archive and a file that is no archive both give an empty list.
    EXPECT_TRUE(library.ImportSlideShow(m_home.Root() / "missing.tsSlides").empty());
    WriteFile(m_home.Root() / "junk.tsSlides", "no archive");
    EXPECT_TRUE(library.ImportSlideShow(m_home.Root() / "junk.tsSlides").empty());
}

TEST_F(SupplementalLibraryTest, NamesBeyondAsciiAndAFullDisk)
{
    std::setlocale(LC_ALL, "C");
    // Split before "del" because "d" and "e" are hex digits that the escape would take in.
    const std::string folder = "Sch\xc3\xa4" "del \xe8\x84\x91";
    Library library;
    Made(library, {folder + "/", folder + "/\xc3\xa9t\xc3\xa9.mp4"});
    Library again;
    again.ReloadLibrary();
    EXPECT_EQ(again.GetIndexMap(), library.GetIndexMap());
    // The lookup compares names beyond ASCII under the "C" locale too, and returns the same UTF-8
    // bytes.
    EXPECT_EQ(again.GetPath("\xc3\xa9t\xc3\xa9.mp4"), "supplemental/" + folder + "/\xc3\xa9t\xc3\xa9.mp4");
    again.SetActiveFilesList(folder);
    EXPECT_EQ(again.GetActiveFilesList().size(), 1u);
    // Goes back to the locale of the environment for the rest of the process.
    std::setlocale(LC_ALL, "");

    const std::string text = LibraryText();
    TestSupport::RunWithFileSizeLimit(text.size() + 16, [&]
    {
        // Asking for unknown paths enters them. Forty of more than 50 characters each far exceed
        // the 16 bytes left under the limit. This happens in a forked child, so the library here
        // does not get them.
        for (int i = 0; i < 40; ++i)
            again.GetIndexByPath("supplemental/" + std::string(40, 'p') + std::to_string(i));
        // This library reports a failed save with false and throws nothing.
        EXPECT_FALSE(again.SaveLibrary());
    });
    EXPECT_EQ(LibraryText(), text);
    // Fails at the last step, when the new content is about to take the place of the old file.
    SetAtomicWriteFaultHook([](AtomicWriteStep s) { return s == AtomicWriteStep::Rename; });
    // The two indices differ, so there is a change to store and the save is really tried.
    EXPECT_FALSE(again.UpdateIndex(3, 0, "supplemental/" + folder));
    SetAtomicWriteFaultHook(nullptr);
    EXPECT_EQ(LibraryText(), text);
}
} // namespace SupplementalLibraryTestLocal
