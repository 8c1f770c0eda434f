// The process-wide registry of archives and search paths is never emptied, so this program registers once
// (archive first, then two search paths) and every test reads that one registry.

#include <cstdio>

#include "FileSystemTestSupport.h"
#include "Framework/FileSystem/QVCStream.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVZipReader.h"
#include "Framework/QVZipWriter.h"

namespace
{
namespace fs = boost::filesystem;
using QV::FileSystem;
using QV::IFile;
using QV::Location;

// The shared files live outside the per-test home, because the suite set-up runs before any SetUp
// and the registered paths must stay valid for all tests of the suite.
class ResourcesTest : public TestSupport::ScratchHome
{
protected:
    // Builds the archive, reopens it for reading and registers it, then fills and registers the
    // two folders. Registration order matters: the tests expect the first match to win.
    static void SetUpTestSuite()
    {
        // A writable array, since mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/ts-res-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        s_folder = pattern;
        s_archive = s_folder / "data.qv";
        {
            // The enclosing block destroys the writer and the output handle before the archive is
            // opened for reading below.
            QV::FileHandle out(new QV::StdioFile(s_archive, IFile::FILE_WRITE), s_archive);
            QV::ZipWriter writer(out, "pw");
            // A failed assertion in here leaves only the lambda, so the set-up goes on with the
            // next entry.
            auto add = [&](const char* name, const std::string& text, int method) {
                ASSERT_TRUE(writer.AddFile(name, QV::FileHandle(new QV::MemoryFile(text.data(), text.size()), name),
                                           method, true));
            };
            ASSERT_TRUE(writer.AddDirectory("gui/", true));
            ASSERT_TRUE(writer.AddDirectory("gui/sub/", true));
            // b.xml goes in before a.xml, so a sorted listing can be told from one in insertion
            // order. The methods are mixed on purpose of coverage: 0 stores, 8 deflates, 30 is
            // LZ4.
            add("gui/b.xml", "<archive-b/>", 8);
            add("gui/a.xml", "<archive-a/>", 0);
            add("gui/c.txt", "c", 30);
            add("gui/sub/deep.xml", "<deep/>", 0);
            add("shared.txt", "from the archive", 8);
            add("empty.txt", "", 0);
            ASSERT_TRUE(writer.Close());
        }
        // Set after the writer is done, as a later write would change the time again. The time
        // test expects exactly this value.
        fs::last_write_time(s_archive, 1500000000);
        QV::FileHandle in(new QV::StdioFile(s_archive, IFile::FILE_READ), s_archive);
        auto reader = std::make_shared<QV::ZipReader>(in, "pw");
        ASSERT_TRUE(reader->IsValid());
        FileSystem::AddArchive(reader);

        // The same name holds different text in each place, so the content read shows which source
        // answered: shared.txt is in the archive and in first, only-first.txt in both folders.
        WriteText(s_folder / "first/shared.txt", "from the first search path");
        WriteText(s_folder / "first/only-first.txt", "first");
        WriteText(s_folder / "first/fonts/f1.ttf", "0123456789");
        WriteText(s_folder / "second/only-first.txt", "second");
        WriteText(s_folder / "second/only-second.txt", "second");
        // Shares the folder name gui with the archive; the listing test relies on it not showing
        // up.
        WriteText(s_folder / "second/gui/disk.xml", "<disk/>");
        fs::create_directories(s_folder / "first/folder");
        fs::last_write_time(s_folder / "second/only-second.txt", 1400000000);
        FileSystem::AddResourcesSearchPath(s_folder / "first");
        FileSystem::AddResourcesSearchPath(s_folder / "second");
    }

    static void TearDownTestSuite()
    {
        // The error code overload keeps a failed removal from throwing. The registry still names
        // this folder afterwards.
        boost::system::error_code ec;
        fs::remove_all(s_folder, ec);
    }

    // Static because the suite set-up has no fixture object to store them in.
    static inline fs::path s_folder;
    static inline fs::path s_archive;
};

TEST_F(ResourcesTest, ArchivesComeBeforeSearchPaths)
{
    const QV::FileHandle shared = FileSystem::OpenFile("shared.txt");
    ASSERT_TRUE(shared.Valid());
    EXPECT_EQ(shared.ReadAll(), "from the archive");
    // An archive entry has no place on disk, so its path is the plain entry name. A file from a
    // search path reports its full path, as below.
    EXPECT_EQ(shared.GetPath(), fs::path("shared.txt"));
    EXPECT_EQ(FileSystem::GetAbsolutePath("shared.txt", Location::Resources), fs::path("shared.txt"));
    EXPECT_EQ(FileSystem::GetAbsolutePath("gui", Location::Resources), fs::path("gui"));

    const QV::FileHandle first = FileSystem::OpenFile(std::string("only-first.txt"));
    // Both folders hold this name; the one registered first answers.
    EXPECT_EQ(first.ReadAll(), "first");
    EXPECT_EQ(first.GetPath(), s_folder / "first/only-first.txt");
    EXPECT_EQ(FileSystem::OpenFile("only-second.txt").ReadAll(), "second");
    EXPECT_EQ(FileSystem::GetAbsolutePath("only-second.txt", Location::Resources),
              s_folder / "second/only-second.txt");
    // Archive entries are read-only: the mode does not matter.
    EXPECT_EQ(FileSystem::OpenFile("gui/a.xml", IFile::FILE_WRITE).ReadAll(), "<archive-a/>");
}

TEST_F(ResourcesTest, MissesAndFolders)
{
    const QV::FileHandle missing = FileSystem::OpenFile("nowhere.txt");
    EXPECT_FALSE(missing.Valid());
    // The empty path tells a miss from a found folder, which is just as invalid but keeps its
    // path.
    EXPECT_TRUE(missing.GetPath().empty());
    EXPECT_TRUE(FileSystem::GetAbsolutePath("nowhere.txt", Location::Resources).empty());

    // A folder stops the search and cannot be opened.
    const QV::FileHandle folder = FileSystem::OpenFile("folder");
    EXPECT_FALSE(folder.Valid());
    EXPECT_EQ(folder.GetPath(), s_folder / "first/folder");
}

TEST_F(ResourcesTest, StatusQueries)
{
    EXPECT_TRUE(FileSystem::IsFile("gui/a.xml"));
    EXPECT_FALSE(FileSystem::IsDirectory("gui/a.xml"));
    // The folder was added as "gui/sub/" and is found without the trailing slash.
    EXPECT_TRUE(FileSystem::IsDirectory("gui/sub"));
    EXPECT_FALSE(FileSystem::IsFile("gui/sub"));
    EXPECT_TRUE(FileSystem::IsFile("only-second.txt"));
    // fonts exists only below a search path, so folder queries reach past the archive.
    EXPECT_TRUE(FileSystem::IsDirectory("fonts"));
    EXPECT_FALSE(FileSystem::IsFile("nowhere.txt"));
    EXPECT_TRUE(FileSystem::IsNonEmptyFile("gui/a.xml"));
    EXPECT_FALSE(FileSystem::IsNonEmptyFile("empty.txt"));
    EXPECT_TRUE(FileSystem::IsNonEmptyFile("only-first.txt"));
}

TEST_F(ResourcesTest, ListingsFromArchiveAndSearchPaths)
{
    std::vector<std::string> names;
    EXPECT_TRUE(FileSystem::GetFileList("gui/*.xml", names));
    // Files directly in the archive folder, in byte order; its sub-folder and the disk's gui folder are not.
    EXPECT_EQ(names, (std::vector<std::string>{"a.xml", "b.xml"}));

    // Needed because GetFileList appends to the vector, as the last listing in this test shows.
    names.clear();
    EXPECT_TRUE(FileSystem::GetFileList("fonts/*", names));
    EXPECT_EQ(names, std::vector<std::string>{"f1.ttf"});

    // A sorted archive listing has no creation times to go by: the order stays.
    names = {"b.xml", "a.xml"};
    // The two names already present stay in front, and the single match c.txt is added behind
    // them.
    EXPECT_TRUE(FileSystem::GetFileList("gui/c*", names, true));
    EXPECT_EQ(names, (std::vector<std::string>{"b.xml", "a.xml", "c.txt"}));
}

TEST_F(ResourcesTest, TimesOfArchiveEntriesAreTheArchives)
{
    // Reset to 0 so that a call that sets nothing cannot pass by chance.
    time_t created = 0, accessed = 0, written = 0;
    FileSystem::GetTimes("gui/a.xml", created, accessed, written);
    EXPECT_EQ(written, 1500000000);
    // A folder inside the archive takes the archive file's time too.
    FileSystem::GetTimes("gui", created, accessed, written);
    EXPECT_EQ(created, 1500000000);
    FileSystem::GetTimes("only-second.txt", created, accessed, written);
    EXPECT_EQ(accessed, 1400000000);
}

TEST_F(ResourcesTest, CopyOutOfTheArchive)
{
    // Without a target location, the relative name lands in the current folder, which SetUp made
    // m_work.
    EXPECT_TRUE(FileSystem::Copy("shared.txt", Location::Resources, "copied.txt"));
    EXPECT_EQ(ReadText(m_work / "copied.txt"), "from the archive");
    // XDG_DOCUMENTS_DIR is unset by the fixture, so the documents folder is found below the
    // private HOME. The source entry is the LZ4 one.
    EXPECT_TRUE(FileSystem::Copy("gui/c.txt", Location::Resources, "c.txt", Location::Documents));
    EXPECT_EQ(ReadText(m_home / "Documents/Tessaly/c.txt"), "c");
}

TEST_F(ResourcesTest, OpenFileAutoAndCStreamsFindResources)
{
    // One name is found in each of three places in turn: the resources, the current folder and the
    // per-user data folder.
    EXPECT_EQ(FileSystem::OpenFileAuto("gui/sub/deep.xml").ReadAll(), "<deep/>");
    WriteText(m_work / "local.txt", "local");
    EXPECT_EQ(FileSystem::OpenFileAuto("local.txt").ReadAll(), "local");
    WriteText(m_home / ".local/share/Tessaly/appdata.txt", "appdata");
    EXPECT_EQ(FileSystem::OpenFileAuto("appdata.txt").ReadAll(), "appdata");
    const QV::FileHandle missing = FileSystem::OpenFileAuto("z/missing.txt");
    EXPECT_FALSE(missing.Valid());
    // A name found nowhere resolves into the data folder. The handle is invalid, yet the parent
    // folder z is created on the way.
    EXPECT_EQ(missing.GetPath(), m_home / ".local/share/Tessaly/z/missing.txt");
    EXPECT_TRUE(fs::is_directory(m_home / ".local/share/Tessaly/z"));

    // The C-style stream is an opaque pointer to a FileHandle, which is why the cast below works.
    // Each opened stream is given back through CStreamClose.
    void* stream = QV::CStreamOpen("fonts/f1.ttf", "rb");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(QV::CStreamSeek(stream, 0, SEEK_END), 0);
    // The position at the end equals the file size: f1.ttf holds the ten digits.
    EXPECT_EQ(static_cast<QV::FileHandle*>(stream)->Tell(), 10u);
    EXPECT_EQ(QV::CStreamClose(stream), 0);

    stream = QV::CStreamOpen("gui/b.xml", "rb");
    ASSERT_NE(stream, nullptr);
    char buffer[32] = {};
    // With an item size of 1 the count is in bytes: 12 of the 32 asked for. The zeroed buffer
    // supplies the terminator for the string comparison.
    EXPECT_EQ(QV::CStreamRead(buffer, 1, sizeof(buffer), stream), 12u);
    EXPECT_STREQ(buffer, "<archive-b/>");
    EXPECT_EQ(QV::CStreamClose(stream), 0);
}
} // namespace
