/*
 * Checks how a relative path and a named root become an absolute path, and what opening, copying,
 * renaming, deleting and listing then do with it. The fixture tests run in a scratch home, working
 * and temporary folder, and set environment variables before they ask for a path that depends on
 * them. Files are mostly prepared and inspected directly on disk, so that FileSystem's answers are
 * compared with something it did not produce itself. The later tests cover the helpers around it:
 * wildcard matching, parsing of the user folder list, time strings and the C-style streams.
 */
#include "Framework/FileSystem/QVFileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <regex>
#include <thread>

#include "FileSystemTestSupport.h"
#include "Platform/KnownFolders.h"
#include "Framework/FileSystem/QVCStream.h"
#include "Framework/FileSystem/QVWildCmp.h"
#include "Framework/QVAssert.h"
#include "Support/ChildProcess.h"
#include "Support/FileTimes.h"
#include "Support/LogCapture.h"

namespace
{
namespace fs = boost::filesystem;
using QV::FileSystem;
using QV::IFile;
using QV::Location;

// Adds nothing to the scratch home; it gives these tests their suite name.
class FileSystemTest : public TestSupport::ScratchHome
{
};

// ---------------------------------------------------------------------------------------------------------------
// Named roots

TEST_F(FileSystemTest, NamedRootsResolveToXdgFoldersWithProductFolder)
{
    SetEnv("XDG_CONFIG_HOME", (m_root / "cfg").string());
    SetEnv("XDG_DATA_HOME", (m_root / "data").string());
    SetEnv("XDG_STATE_HOME", (m_root / "state").string());
    SetEnv("XDG_MUSIC_DIR", (m_root / "tunes").string());
    // The list is looked up in the configuration folder set above, so it has to be written below
    // cfg and not below the home folder. Music is left out of it and comes from the environment.
    WriteText(m_root / "cfg" / "user-dirs.dirs",
              "# written by xdg-user-dirs-update\n"
              "XDG_DOCUMENTS_DIR=\"$HOME/My Docs\"\n"
              "XDG_PICTURES_DIR=\"/srv/pics\"\n"
              "XDG_VIDEOS_DIR=\"$HOME/Vid\\\"eos\"\n");

    const struct
    {
        Location::Type root;
        fs::path base;
    } cases[] = {
        {Location::RoamingAppData, m_root / "cfg"},
        {Location::LocalAppData, m_root / "data"},
        {Location::ProgramData, m_root / "state"},
        {Location::Documents, m_home / "My Docs"},
        {Location::UserPictures, "/srv/pics"},
        {Location::UserVideos, m_home / "Vid\"eos"},
        {Location::UserMusic, m_root / "tunes"},
        {Location::User, m_home},
        {Location::Temp, m_tmp},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileSystem::GetAbsolutePath("x/y.txt", c.root), c.base / "Tessaly" / "x" / "y.txt") << c.root;
}

TEST_F(FileSystemTest, XdgDefaultsAreUnderHomeAndRelativeValuesAreIgnored)
{
    SetEnv("XDG_DATA_HOME", "relative/data"); // not absolute: ignored, as the XDG rules require
    EXPECT_EQ(FileSystem::GetAbsolutePath("a", Location::RoamingAppData), m_home / ".config/Tessaly/a");
    EXPECT_EQ(FileSystem::GetAbsolutePath("a", Location::LocalAppData), m_home / ".local/share/Tessaly/a");
    EXPECT_EQ(FileSystem::GetAbsolutePath("a", Location::ProgramData), m_home / ".local/state/Tessaly/a");
    EXPECT_EQ(FileSystem::GetAbsolutePath("a", Location::Documents), m_home / "Documents/Tessaly/a");
    EXPECT_EQ(FileSystem::GetAbsolutePath("a", Location::UserPictures), m_home / "Pictures/Tessaly/a");
    EXPECT_EQ(FileSystem::GetAbsolutePath("a", Location::UserVideos), m_home / "Videos/Tessaly/a");
    EXPECT_EQ(FileSystem::GetAbsolutePath("a", Location::UserMusic), m_home / "Music/Tessaly/a");
    // A missing TMPDIR folder falls back to /tmp.
    SetEnv("TMPDIR", (m_root / "missing").string());
    EXPECT_EQ(FileSystem::GetAbsolutePath("a", Location::Temp), fs::path("/tmp/Tessaly/a"));
    // Queries create nothing.
    EXPECT_FALSE(fs::exists(m_home / ".config"));
}

TEST_F(FileSystemTest, InstallationFoldersFollowTheBinary)
{
    // The prefix is what stands before the lib or lib64 folder, even with an architecture folder
    // in between. The last path has no such folder, and there the folder of the library and its
    // parent are split: /home/u/build/sources gives /home/u/build.
    EXPECT_EQ(Platform::InstallPrefixOf("/usr/lib/x86_64-linux-gnu/libtessaly.so"), "/usr");
    EXPECT_EQ(Platform::InstallPrefixOf("/opt/t/lib/libtessaly.so"), "/opt/t");
    EXPECT_EQ(Platform::InstallPrefixOf("/opt/t/lib64/libtessaly.so"), "/opt/t");
    EXPECT_EQ(Platform::InstallPrefixOf("/home/u/build/sources/libtessaly.so"), "/home/u/build");

    const fs::path module = Platform::GetModulePath();
    ASSERT_TRUE(module.is_absolute());
    EXPECT_TRUE(fs::is_regular_file(module));
    // InstallationDir goes up one level from the module's folder, while ProgramFiles uses the
    // install prefix. The two part for a module in /usr/lib/x86_64-linux-gnu: the first gives
    // /usr/lib, the second /usr.
    EXPECT_EQ(FileSystem::GetAbsolutePath("f", Location::InstallationDir),
              module.parent_path().parent_path() / "Tessaly" / "f");
    EXPECT_EQ(FileSystem::GetAbsolutePath("f", Location::ProgramFiles),
              fs::path(Platform::InstallPrefixOf(module.string())) / "Tessaly" / "f");
}

TEST_F(FileSystemTest, AbsolutePathIsUnchangedForEveryRoot)
{
    // Walks the roots by number, which relies on the values between these two being consecutive.
    // The file does not exist, so an absolute path is neither looked up nor given a product
    // folder.
    for (int root = Location::Resources; root <= Location::InstallationDir; ++root)
        EXPECT_EQ(FileSystem::GetAbsolutePath("/no/such/file.txt", Location::Type(root)),
                  fs::path("/no/such/file.txt"))
            << root;
}

TEST_F(FileSystemTest, WorkingDirResolvesExistingPathsOnly)
{
    WriteText(m_work / "here.txt", "x");
    EXPECT_EQ(FileSystem::GetAbsolutePath("here.txt", Location::WorkingDir), m_work / "here.txt");
    // Under the working directory an empty path means "not found", unlike the XDG roots, which
    // answer for files that do not exist yet.
    EXPECT_TRUE(FileSystem::GetAbsolutePath("missing.txt", Location::WorkingDir).empty());
}

TEST_F(FileSystemTest, WritingCreatesMissingXdgFoldersPrivately)
{
    // Three levels are missing here, so the open has to make the data root itself as well as the
    // folders below it.
    SetEnv("XDG_DATA_HOME", (m_root / "a" / "b" / "data").string());
    QV::FileHandle file = FileSystem::OpenFile(fs::path("x/y.txt"), IFile::FILE_WRITE, Location::LocalAppData);
    ASSERT_TRUE(file.Valid());
    EXPECT_EQ(file.GetPath(), m_root / "a/b/data/Tessaly/x/y.txt");
    EXPECT_TRUE(file.Write("hello", 5));
    // Closed before the file is read back, so that the written bytes have reached it.
    file.Close();
    EXPECT_EQ(ReadText(m_root / "a/b/data/Tessaly/x/y.txt"), "hello");
    // Checks the folders above the product folder, which are made along the way. Each must be
    // closed to other users, not just the last one.
    for (const fs::path& created : {m_root / "a", m_root / "a/b", m_root / "a/b/data"})
        EXPECT_EQ(Mode(created), 0700u) << created;

    // The same for a user folder listed nowhere.
    file = FileSystem::OpenFile(std::string("doc.txt"), IFile::FILE_WRITE, Location::Documents);
    EXPECT_TRUE(file.Valid());
    EXPECT_EQ(Mode(m_home / "Documents"), 0700u);
}

TEST_F(FileSystemTest, OpeningNeverMakesAFolderOfTheFilesOwnPath)
{
    // Even an open for reading makes the missing parent z. The last part of the path is taken as a
    // file name and is not created, so the open fails.
    const QV::FileHandle file = FileSystem::OpenFile("z/logs", IFile::FILE_READ, Location::LocalAppData);
    EXPECT_FALSE(file.Valid());
    const fs::path product = m_home / ".local/share/Tessaly";
    EXPECT_TRUE(fs::is_directory(product / "z"));
    EXPECT_FALSE(fs::exists(product / "z/logs"));
}

TEST_F(FileSystemTest, OpeningAFolderFails)
{
    fs::create_directories(m_work / "folder");
    // On Linux a plain open for reading succeeds on a folder, so this refusal does not come by
    // itself.
    EXPECT_FALSE(FileSystem::OpenFile("folder", IFile::FILE_READ, Location::WorkingDir).Valid());
}

// ---------------------------------------------------------------------------------------------------------------
// The private Temp product folder

TEST_F(FileSystemTest, TempProductFolderIsCreatedPrivate)
{
    QV::FileHandle file = FileSystem::OpenFile("t.bin", IFile::FILE_WRITE, Location::Temp);
    ASSERT_TRUE(file.Valid());
    // The temporary folder can be shared with other users, so the product folder in it has to be
    // closed to them.
    EXPECT_EQ(Mode(m_tmp / "Tessaly"), 0700u);
}

TEST_F(FileSystemTest, UnsafeTempProductFolderIsRefused)
{
    const fs::path product = m_tmp / "Tessaly";
    const fs::path elsewhere = m_root / "elsewhere";
    fs::create_directories(elsewhere);
    WriteText(elsewhere / "victim.txt", "keep");

    // Tries each operation on a product folder that must not be used. The path comes back empty,
    // the other calls answer false, and the victim must be unchanged at the end.
    auto expectRefused = [&](const char* what) {
        EXPECT_FALSE(FileSystem::OpenFile("victim.txt", IFile::FILE_WRITE, Location::Temp).Valid()) << what;
        EXPECT_TRUE(FileSystem::GetAbsolutePath("victim.txt", Location::Temp).empty()) << what;
        EXPECT_FALSE(FileSystem::IsFile("victim.txt", Location::Temp)) << what;
        EXPECT_FALSE(FileSystem::Rename("victim.txt", "moved.txt", Location::Temp)) << what;
        // Its result is not looked at; that nothing was deleted shows in the content check below.
        FileSystem::Delete("victim.txt", Location::Temp);
        // The source holds "evil", so a copy that got through would change the victim's content.
        EXPECT_FALSE(FileSystem::Copy(m_work / "src.txt", Location::WorkingDir, "victim.txt", Location::Temp))
            << what;
        // While the product folder is a link, the victim lies in the folder it points to; after
        // the rename below it lies in the product folder itself.
        EXPECT_EQ(ReadText(fs::is_symlink(product) ? elsewhere / "victim.txt" : product / "victim.txt"), "keep")
            << what;
    };
    WriteText(m_work / "src.txt", "evil");

    fs::create_symlink(elsewhere, product);
    expectRefused("symbolic link");
    fs::remove(product);

    // The real folder takes the place of the link, with victim.txt still in it, so the following
    // cases differ only in mode and owner.
    fs::rename(elsewhere, product);
    chmod(product.c_str(), 0777);
    expectRefused("writable by others");
    // 0720 gives the group the write bit and others nothing, so this case fails a check that looks
    // only at the bits for others.
    chmod(product.c_str(), 0720);
    expectRefused("writable by the group");

    chmod(product.c_str(), 0700);
    // Only root may give a folder to another user, so the case is left out for other users. The
    // owner is set back afterwards, because the last check expects the folder to be accepted.
    if (geteuid() == 0)
    {
        ASSERT_EQ(chown(product.c_str(), 65534, 65534), 0);
        expectRefused("owned by someone else");
        ASSERT_EQ(chown(product.c_str(), 0, 0), 0);
    }
    // Our own private folder is used.
    EXPECT_TRUE(FileSystem::IsFile("victim.txt", Location::Temp));
}

// ---------------------------------------------------------------------------------------------------------------
// Queries and changes

TEST_F(FileSystemTest, StatusQueries)
{
    WriteText(m_work / "f.txt", "abc");
    WriteText(m_work / "empty.txt", "");
    fs::create_directories(m_work / "d");
    EXPECT_TRUE(FileSystem::IsFile("f.txt", Location::WorkingDir));
    EXPECT_FALSE(FileSystem::IsDirectory("f.txt", Location::WorkingDir));
    EXPECT_TRUE(FileSystem::IsDirectory("d", Location::WorkingDir));
    EXPECT_FALSE(FileSystem::IsFile("d", Location::WorkingDir));
    EXPECT_FALSE(FileSystem::IsFile("none", Location::WorkingDir));
    EXPECT_TRUE(FileSystem::IsNonEmptyFile("f.txt", Location::WorkingDir));
    EXPECT_FALSE(FileSystem::IsNonEmptyFile("empty.txt", Location::WorkingDir));
    EXPECT_TRUE(FileSystem::IsLocal("f.txt", Location::WorkingDir));
    // A path that does not exist is not local either, so false does not mean that the file is on a
    // network drive.
    EXPECT_FALSE(FileSystem::IsLocal("none", Location::WorkingDir));

    // Written through the full path and queried through the root, which shows that the queries add
    // the product folder as opening does.
    WriteText(m_home / ".config/Tessaly/conf/a.xml", "<a/>");
    EXPECT_TRUE(FileSystem::IsFile("conf/a.xml", Location::RoamingAppData));
    EXPECT_TRUE(FileSystem::IsDirectory("conf", Location::RoamingAppData));
}

using TestSupport::LogCapture;

TEST_F(FileSystemTest, UnreadableStatusIsFalseAndLoggedForFolders)
{
    fs::create_directories(m_work / "locked/inner");
    // Permissions do not bind root, so the lookups run as another user.
    TestSupport::RunAsUnprivilegedUser({m_root}, [&] {
        // Without search permission on the outer folder the status of the inner one can't be read,
        // which is a different failure from "not found". Both queries must still answer false, and
        // the folder query logs a warning.
        ASSERT_EQ(chmod((m_work / "locked").c_str(), 0), 0);
        LogCapture capture;
        EXPECT_FALSE(FileSystem::IsDirectory("locked/inner", Location::WorkingDir));
        EXPECT_FALSE(FileSystem::IsFile("locked/inner", Location::WorkingDir));
        // Gives the folder its access back, without which its owner could not list or empty it.
        chmod((m_work / "locked").c_str(), 0700);
        EXPECT_NE(capture.Find("W: Error checking directory status: "), std::string::npos);
    });
}

TEST_F(FileSystemTest, DeleteRemovesFilesAndFoldersButNotThroughLinks)
{
    WriteText(m_work / "f.txt", "x");
    WriteText(m_work / "tree/a/b.txt", "x");
    WriteText(m_root / "outside/keep.txt", "keep");
    fs::create_symlink(m_root / "outside", m_work / "link");

    FileSystem::Delete("f.txt", Location::WorkingDir);
    FileSystem::Delete("tree", Location::WorkingDir);
    // Deleting the link itself does nothing: the checks below find it still in place and its
    // target untouched.
    FileSystem::Delete("link", Location::WorkingDir);
    FileSystem::Delete("link/keep.txt", Location::Resources);
    EXPECT_FALSE(fs::exists(m_work / "f.txt"));
    EXPECT_FALSE(fs::exists(m_work / "tree"));
    EXPECT_TRUE(fs::is_symlink(m_work / "link"));
    EXPECT_EQ(ReadText(m_root / "outside/keep.txt"), "keep");

    WriteText(m_home / ".local/share/Tessaly/old/x.txt", "x");
    FileSystem::Delete("old", Location::LocalAppData);
    EXPECT_FALSE(fs::exists(m_home / ".local/share/Tessaly/old"));
    // Deleting an entry of a named root stops at that entry; the product folder above it stays.
    EXPECT_TRUE(fs::exists(m_home / ".local/share/Tessaly"));
}

TEST_F(FileSystemTest, MkDirCreatesOneLevel)
{
    EXPECT_TRUE(FileSystem::MkDir("one"));
    // False also when the folder already exists, so the answer means "made now" and not "is
    // there".
    EXPECT_FALSE(FileSystem::MkDir("one"));
    EXPECT_TRUE(FileSystem::MkDir("one/two"));
    EXPECT_FALSE(FileSystem::MkDir("missing/two"));
    EXPECT_FALSE(fs::exists(m_work / "missing"));
    EXPECT_TRUE(FileSystem::MkDir(m_root / "abs"));
}

TEST_F(FileSystemTest, Rename)
{
    WriteText(m_work / "a.txt", "new");
    WriteText(m_work / "b.txt", "old");
    // An existing target is replaced: b.txt held "old" and now holds the content of a.txt.
    EXPECT_TRUE(FileSystem::Rename("a.txt", "b.txt", Location::WorkingDir));
    EXPECT_EQ(ReadText(m_work / "b.txt"), "new");
    // Three refusals follow: a.txt is gone since the first rename, the target folder does not
    // exist, and the root is Resources. None of them may move b.txt, and missing target folders
    // are not made.
    EXPECT_FALSE(FileSystem::Rename("a.txt", "c.txt", Location::WorkingDir));
    EXPECT_FALSE(FileSystem::Rename("b.txt", "no/parent.txt", Location::WorkingDir));
    EXPECT_FALSE(FileSystem::Rename("b.txt", "c.txt", Location::Resources));
    EXPECT_TRUE(fs::exists(m_work / "b.txt"));

    WriteText(m_home / "Documents/Tessaly/d1/f.txt", "x");
    EXPECT_TRUE(FileSystem::Rename("d1", "d2", Location::Documents));
    EXPECT_TRUE(fs::exists(m_home / "Documents/Tessaly/d2/f.txt"));
}

TEST_F(FileSystemTest, CopyFolderRecursivelyIntoNamedRootAndWorkingDir)
{
    WriteText(m_work / "src/one.txt", "1");
    // The length is given because the text contains a zero byte, at which a plain C string would
    // end after "2". A copy that treats the content as text would lose the last four bytes.
    WriteText(m_work / "src/two.bin", std::string("2\0two", 5));
    WriteText(m_work / "src/sub/three.txt", "3");

    EXPECT_TRUE(FileSystem::Copy("src", Location::WorkingDir, "dst", Location::LocalAppData));
    const fs::path dst = m_home / ".local/share/Tessaly/dst";
    EXPECT_EQ(ReadText(dst / "one.txt"), "1");
    EXPECT_EQ(ReadText(dst / "two.bin"), std::string("2\0two", 5));
    EXPECT_EQ(ReadText(dst / "sub/three.txt"), "3");

    // The default target root is the working directory, where the target folder does not exist yet.
    EXPECT_TRUE(FileSystem::Copy("src", Location::WorkingDir, "copy"));
    EXPECT_EQ(ReadText(m_work / "copy/sub/three.txt"), "3");
}

TEST_F(FileSystemTest, CopyReportsMissingSourceAndFailedWrites)
{
    EXPECT_FALSE(FileSystem::Copy("nothing", Location::WorkingDir, "target.txt"));
    // The source is missing, and no empty target may be left behind as if something had been
    // copied.
    EXPECT_FALSE(fs::exists(m_work / "target.txt"));

    WriteText(m_work / "src.txt", std::string(64 * 1024, 'x'));
    // Every write to /dev/full fails with "no space left".
    EXPECT_FALSE(FileSystem::Copy("src.txt", Location::WorkingDir, "/dev/full"));
    // Copying below the working directory makes no missing parent folders for a single file.
    EXPECT_FALSE(FileSystem::Copy("src.txt", Location::WorkingDir, "no/such/folder/t.txt"));

    // One failure fails a folder copy; the other entries are still copied.
    WriteText(m_work / "tree/a.txt", "a");
    WriteText(m_work / "tree/b.txt", "b");
    fs::create_directories(m_work / "out/a.txt"); // a folder where a file must go
    // a.txt can't replace the folder of that name, yet b.txt arrives. False therefore means that
    // something is missing, not that nothing was copied.
    EXPECT_FALSE(FileSystem::Copy("tree", Location::WorkingDir, "out"));
    EXPECT_EQ(ReadText(m_work / "out/b.txt"), "b");
}

// ---------------------------------------------------------------------------------------------------------------
// Listings

TEST_F(FileSystemTest, FileListMatchesPatternAndAppends)
{
    WriteText(m_work / "lib/x.json", "{}");
    WriteText(m_work / "lib/y.JSON", "{}");
    WriteText(m_work / "lib/z.json.bak", "{}");
    fs::create_directories(m_work / "lib/folder.json");
    std::vector<std::string> names = {"first", "second"};
    EXPECT_TRUE(FileSystem::GetFileList("lib/*.json", names));
    // Must hold before the two lookups and before the sort, which starts at the third element.
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names[0], "first");
    EXPECT_EQ(names[1], "second");
    // The order of an unsorted listing is not promised, so only the appended part is sorted before
    // the comparison.
    std::sort(names.begin() + 2, names.end());
    // Folders are listed like files. y.JSON is left out because case counts, and z.json.bak
    // because the pattern must match up to the end of the name.
    EXPECT_EQ(names, (std::vector<std::string>{"first", "second", "folder.json", "x.json"}));

    names.clear();
    // An absolute pattern works as well. The ? stands for exactly one character before the dot,
    // which leaves out folder.json.
    EXPECT_TRUE(FileSystem::GetFileList((m_work / "lib" / "?.*").string(), names));
    EXPECT_EQ(names.size(), 3u); // x.json, y.JSON, z.json.bak
}

TEST_F(FileSystemTest, FileListLeavesOutFilesBeingWrittenAndMissingFolders)
{
    WriteText(m_work / "rec/done.dat", "x");
    // While this handle is open for writing, busy.dat is left out of the listing and
    // IsBeingWritten answers true for it; closing the handle ends both.
    QV::FileHandle writer = FileSystem::OpenFile("rec/busy.dat", IFile::FILE_WRITE, Location::WorkingDir);
    ASSERT_TRUE(writer.Valid());
    std::vector<std::string> names;
    EXPECT_TRUE(FileSystem::GetFileList("rec/*", names));
    EXPECT_EQ(names, std::vector<std::string>{"done.dat"});
    EXPECT_TRUE(FileSystem::IsBeingWritten(m_work / "rec/busy.dat"));
    writer.Close();
    EXPECT_FALSE(FileSystem::IsBeingWritten(m_work / "rec/busy.dat"));
    EXPECT_FALSE(FileSystem::IsBeingWritten(m_work / "rec/missing.dat"));

    // A reader does not hide a file.
    const QV::FileHandle reader = FileSystem::OpenFile("rec/done.dat", IFile::FILE_READ, Location::WorkingDir);
    EXPECT_FALSE(FileSystem::IsBeingWritten(m_work / "rec/done.dat"));
    // Nor from the list, while another file of the folder is written and one elsewhere.
    QV::FileHandle another = FileSystem::OpenFile("rec/next.dat", IFile::FILE_WRITE, Location::WorkingDir);
    // Has the second writer in a different folder, so that the listing must match writers by their
    // full path and not hide the wrong file.
    QV::FileHandle elsewhere = FileSystem::OpenFile("other.dat", IFile::FILE_WRITE, Location::WorkingDir);
    ASSERT_TRUE(another.Valid() && elsewhere.Valid());
    names.clear();
    EXPECT_TRUE(FileSystem::GetFileList("rec/*", names, true));
    // The list was asked for in creation order, but the two files may carry the same time, so the
    // names are put in a fixed order here.
    std::sort(names.begin(), names.end());
    // busy.dat is back because its writer was closed above, while next.dat is still open and stays
    // hidden.
    EXPECT_EQ(names, (std::vector<std::string>{"busy.dat", "done.dat"}));

    names = {"kept"};
    // A missing folder answers false and leaves the entries already in the list alone.
    EXPECT_FALSE(FileSystem::GetFileList("nowhere/*", names));
    EXPECT_EQ(names, std::vector<std::string>{"kept"});
}

TEST_F(FileSystemTest, SortedFileListFollowsCreationOrder)
{
    // The names are made out of alphabetical order, so c, a, b can't come from a sort by name.
    for (const char* name : {"c.txt", "a.txt", "b.txt"})
    {
        WriteText(m_work / "made" / name, name);
        // File times advance with the kernel's clock tick: the next file is made once it would be born later.
        ASSERT_TRUE(TestSupport::UntilBornAfter((m_work / "made" / name).string())) << name;
    }
    std::vector<std::string> names;
    EXPECT_TRUE(FileSystem::GetFileList("made/*.txt", names, true));
    EXPECT_EQ(names, (std::vector<std::string>{"c.txt", "a.txt", "b.txt"}));
}

TEST(WildCmpTest, Patterns)
{
    // A star may stand for nothing ("ac" fits "a*c"), a question mark needs one character. For
    // "abcbc" and "a*bc" the first "bc" leaves "bc" over, so the star has to be widened to take
    // "bc" too. The row with many stars would take very long in a matcher that tries every split.
    const struct
    {
        const char* text;
        const char* pattern;
        bool match;
    } cases[] = {
        {"x.json", "*.json", true},     {"y.JSON", "*.json", false},  {"x.json", "*", true},
        {"", "*", true},                {"", "?", false},             {"a", "?", true},
        {"ab", "?", false},             {"abc", "a*c", true},         {"ac", "a*c", true},
        {"abcbc", "a*bc", true},        {"abcbd", "a*bc", false},     {"mississippi", "*sip*", true},
        {"aaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*b", true}, {"abc", "abc", true}, {"abc", "ab", false},
        {"ab", "abc", false},           {"a.b", "a?b", true},         {"abc", "**c", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WildCmp(c.text, c.pattern), c.match) << c.text << " ~ " << c.pattern;
    // A null text matches nothing, not even the star, while the empty text does match it.
    EXPECT_FALSE(WildCmp(nullptr, "*"));
}

// ---------------------------------------------------------------------------------------------------------------
// Text forms, times and permissions

TEST_F(FileSystemTest, TextForms)
{
    EXPECT_EQ(FileSystem::GetNativePathString("a/é.txt"), "a/é.txt");
    // The parent keeps its trailing separator, so a file name can be appended directly. A bare
    // name gives "./", which keeps that true.
    EXPECT_EQ(FileSystem::GetNativeParentPathString("a/b/c.txt"), "a/b/");
    EXPECT_EQ(FileSystem::GetNativeParentPathString("c.txt"), "./");
    // The function gets no length, so the byte arrays have to end with a zero.
    const uint8_t good[] = {'a', '/', 0xC3, 0xA9, 0};
    EXPECT_EQ(FileSystem::GetPathFromBytes(good), fs::path("a/é"));
    const uint8_t bad[] = {'a', 0xFF, 'b', 0};
    // 0xFF can't occur in UTF-8 and is replaced by U+FFFD, the bytes EF BF BD, while its
    // neighbours stay. The literal is split because b is a hex digit and would be read as part of
    // the escape before it.
    EXPECT_EQ(FileSystem::GetPathFromBytes(bad), fs::path("a\xEF\xBF\xBD" "b"));
}

TEST_F(FileSystemTest, DateTimeStrings)
{
    const std::regex shape(R"(\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2})");
    const std::string gmt = FileSystem::GenDateTimeSecStrGMT();
    EXPECT_TRUE(std::regex_match(gmt, shape)) << gmt;
    const time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    EXPECT_EQ(gmt.substr(0, 5), std::to_string(utc.tm_year + 1900) + "-");

    SetEnv("TZ", "UTC");
    tzset();
    std::string local, again;
    // The local string is taken between two GMT strings and kept only when those are equal. It
    // then belongs to the same second, and a clock tick in between causes another round instead of
    // a false mismatch.
    do
    {
        again = FileSystem::GenDateTimeSecStrGMT();
        local = FileSystem::GenDateTimeSecStr();
    } while (again != FileSystem::GenDateTimeSecStrGMT());
    EXPECT_EQ(local, again);
    // The POSIX sign runs the other way: the value is what must be added to local time to get UTC,
    // so 03 hours UTC reads 12 here.
    SetEnv("TZ", "UTC-9"); // nine hours ahead of UTC
    tzset();
    const std::string ahead = FileSystem::GenDateTimeSecStr();
    EXPECT_TRUE(std::regex_match(ahead, shape));
    // Characters 11 and 12 hold the hour, after ten for the date and the underscore. Nine hours
    // apart, they differ even if the clock ticks between the calls or the date changes.
    EXPECT_NE(ahead.substr(11, 2), FileSystem::GenDateTimeSecStrGMT().substr(11, 2));
    // The zone is cached by the C library, so it is read again after the variable is gone;
    // otherwise later tests would keep the nine hours.
    unsetenv("TZ");
    tzset();
}

TEST_F(FileSystemTest, GetTimesReadsModificationTime)
{
    WriteText(m_work / "t.txt", "x");
    fs::last_write_time(m_work / "t.txt", 1600000000);
    time_t created = 0, accessed = 0, written = 0;
    FileSystem::GetTimes("t.txt", created, accessed, written);
    // The file was made just now, so this old value can't be its birth time: the creation time is
    // reported as the modification time set above.
    EXPECT_EQ(created, 1600000000);
    EXPECT_EQ(accessed, 1600000000);
    EXPECT_EQ(written, 1600000000);
    created = accessed = written = 7;
    FileSystem::GetTimes("missing.txt", created, accessed, written);
    // The three values stay as they were for a missing file: 7 + 7 + 7 is 21. A caller has to
    // preset them to notice the failure.
    EXPECT_EQ(created + accessed + written, 21);
}

TEST_F(FileSystemTest, GrantingAllUsersKeepsPermissions)
{
    WriteText(m_work / "p.txt", "x");
    // Set explicitly, so that the umask of the test run does not decide what the mode is before
    // the call.
    chmod((m_work / "p.txt").c_str(), 0644);
    FileSystem::GrantAllUsersFilePermission(m_work / "p.txt");
    EXPECT_EQ(Mode(m_work / "p.txt"), 0644u);
}

TEST_F(FileSystemTest, DumpSystemPathsLogsTheRoots)
{
    SetEnv("XDG_CONFIG_HOME", (m_root / "cfg").string());
    // Must exist before the dump, since the expected text starts with its first line.
    LogCapture capture;
    FileSystem::DumpSystemPaths();
    const std::string dashes(74, '-');
    // The roots are logged without the product folder, unlike the paths that GetAbsolutePath
    // gives.
    const std::string expected = "I: " + dashes + "\nI: RoamingAppData: " + (m_root / "cfg").string() +
                                 "\nI: LocalAppData: " + (m_home / ".local/share").string() + "\n";
    EXPECT_EQ(capture.Text().substr(0, expected.size()), expected);
    // Temp is the last root logged, followed by the closing line of dashes. The roots between it
    // and the first two are not compared.
    EXPECT_NE(capture.Find("I: Temp: " + m_tmp.string() + "\nI: " + dashes + "\n"), std::string::npos);
}

TEST_F(FileSystemTest, UserDirsParsing)
{
    const std::string text = "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                             "  XDG_MUSIC_DIR=\"$HOME/A\\$b\"\n"
                             "XDG_MUSIC_DIRX=\"/wrong\"\n"
                             "XDG_VIDEOS_DIR=relative\n"
                             "XDG_PICTURES_DIR=\"/abs/pics\"\n";
    // Blanks before the name are allowed, \$ becomes a plain dollar sign and only $HOME is
    // replaced. A longer name that merely begins with the wanted one, as in the line after it,
    // does not count.
    EXPECT_EQ(Platform::ParseUserDirsValue(text, "XDG_MUSIC_DIR", "/h"), "/h/A$b");
    EXPECT_EQ(Platform::ParseUserDirsValue(text, "XDG_PICTURES_DIR", "/h"), "/abs/pics");
    // A value that is neither quoted nor absolute gives the empty string, the same answer as a
    // name that is not listed, so a caller can't tell the two apart.
    EXPECT_EQ(Platform::ParseUserDirsValue(text, "XDG_VIDEOS_DIR", "/h"), "");
    EXPECT_EQ(Platform::ParseUserDirsValue(text, "XDG_DOCUMENTS_DIR", "/h"), "");
}

// ---------------------------------------------------------------------------------------------------------------
// C-style streams

TEST_F(FileSystemTest, CStreamsReadLikeTheGlyphRasteriser)
{
    WriteText(m_work / "font.ttf", "0123456789");
    void* stream = QV::CStreamOpen("font.ttf", "rb");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(QV::CStreamSeek(stream, 0, SEEK_END), 0);
    // The stream pointer is really a FileHandle, which is why it can be cast back. The position
    // after seeking to the end is the file size.
    EXPECT_EQ(static_cast<QV::FileHandle*>(stream)->Tell(), 10u);
    EXPECT_EQ(QV::CStreamSeek(stream, 0, SEEK_SET), 0);
    char buffer[16] = {};
    // The answer counts bytes: three items of two bytes give 6, where fread would give 3.
    EXPECT_EQ(QV::CStreamRead(buffer, 2, 3, stream), 6u);
    EXPECT_EQ(std::string(buffer, 6), "012345");
    EXPECT_EQ(QV::CStreamSeek(stream, -2, SEEK_CUR), 0);
    // The position was 6 and went back by 2, so the read starts at "4". Of the 16 bytes asked for,
    // the 6 that are left are delivered.
    EXPECT_EQ(QV::CStreamRead(buffer, 1, 16, stream), 6u);
    EXPECT_EQ(std::string(buffer, 6), "456789");
    // Failed seeks answer 1: first an origin that does not exist, then a position ten bytes before
    // the start of the file.
    EXPECT_EQ(QV::CStreamSeek(stream, 3, 7), 1);
    EXPECT_EQ(QV::CStreamSeek(stream, -20, SEEK_END), 1);
    EXPECT_EQ(QV::CStreamClose(stream), 0);
}

TEST_F(FileSystemTest, CStreamOpenFailsAndCloseTakesRealStreams)
{
    EXPECT_EQ(QV::CStreamOpen("missing.ttf", "rb"), nullptr);
    // The last attempt of the open looked under the local application data folder.
    EXPECT_TRUE(fs::is_directory(m_home / ".local/share/Tessaly"));

    // A genuine C stream goes to the same close function as the library's own, so that function
    // has to tell the two kinds of pointer apart.
    FILE* real = std::fopen((m_work / "real.txt").c_str(), "w");
    ASSERT_NE(real, nullptr);
    EXPECT_EQ(QV::CStreamClose(real), 0);

    void* written = QV::CStreamOpen("new.txt", "w");
    ASSERT_NE(written, nullptr);
    EXPECT_TRUE(static_cast<QV::FileHandle*>(written)->Write("abc", 3));
    // The stream has to be closed before the file is read back, and the handle must not be used
    // afterwards.
    EXPECT_EQ(QV::CStreamClose(written), 0);
    EXPECT_EQ(ReadText(m_work / "new.txt"), "abc");
}
} // namespace
