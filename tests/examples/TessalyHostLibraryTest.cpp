// The project library from the shell, as a new user meets it: imports of archives written by other tools
// (streamed ones included), hostile and damaged archives, targets that already hold files, a library entry of
// the same name, full disks and unreadable inputs; where messages go; render opening the project it is given.
// Every case runs tessaly-host on the real file system and checks its exit status, its message, the library
// file and the files on disk.

#include <gtest/gtest.h>

#include <png.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <json/reader.h>

#include "Import/Readers/TIFF/TIFFTestFiles.h"
#include "Support/ChildProcess.h"
#include "Support/UnprivilegedProgram.h"

// The test files of a folder are compiled together; this one keeps its names in a namespace of its own.
namespace TessalyHostLibraryTestLocal
{

namespace fs = std::filesystem;
using TIFFTestFiles::TempFolder;

namespace
{
struct HostRun
{
    int exitCode = -1;
    std::string out;
    std::string error;
};

std::string ReadText(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

void WriteText(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

bool Has(const std::string& text, const std::string& piece)
{
    return text.find(piece) != std::string::npos;
}

std::string Quote(const std::string& text)
{
    std::string quoted = "'";
    for (const char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Runs tessaly-host (the program `host`) inside `folder`; `shell` runs first in the same shell (limits, traps,
// variables). Standard output and error are kept apart.
HostRun Host(const fs::path& folder, const std::vector<std::string>& arguments, const std::string& shell = "",
             const std::string& host = TS_BINARY_DIR "/examples/tessaly-host")
{
    std::string command = "cd " + Quote(folder.string()) + " && " + (shell.empty() ? "" : shell + "; ") + Quote(host);
    for (const std::string& argument : arguments)
        command += " " + Quote(argument);
    command += " > " + Quote((folder / "host.out").string()) + " 2> " + Quote((folder / "host.err").string());
    const int status = std::system(("/bin/sh -c " + Quote(command)).c_str());
    HostRun run;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = ReadText(folder / "host.out");
    run.error = ReadText(folder / "host.err");
    fs::remove(folder / "host.out");
    fs::remove(folder / "host.err");
    return run;
}

// Runs a script with the Python that has Debian's modules; its output, or "<failed>" and the output.
std::string Python(const fs::path& folder, const std::string& script)
{
    const fs::path file = folder / "script.py";
    WriteText(file, script);
    FILE* pipe = ::popen(("cd " + Quote(folder.string()) + " && /usr/bin/python3 script.py 2>&1").c_str(), "r");
    if (!pipe)
        return "<failed>";
    std::string out;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    const int status = ::pclose(pipe);
    fs::remove(file);
    return status == 0 ? out : "<failed>" + out;
}

// Every path below `folder`, relative and sorted; folders end in "/", links in "@".
std::set<std::string> Tree(const fs::path& folder)
{
    std::set<std::string> paths;
    std::error_code error;
    if (!fs::exists(fs::symlink_status(folder, error)))
        return paths;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    {
        const fs::path relative = fs::relative(it->path(), folder);
        const fs::file_status status = it->symlink_status();
        paths.insert(relative.string() + (fs::is_symlink(status) ? "@" : fs::is_directory(status) ? "/" : ""));
    }
    return paths;
}

std::string Join(const std::set<std::string>& names)
{
    std::string text;
    for (const std::string& name : names)
        text += name + " ";
    return text;
}

// A folder of its own on a small memory file system, where this process may mount one (as root).
class SmallDisk
{
public:
    SmallDisk(const fs::path& at, const std::string& options) : m_path(at)
    {
        fs::create_directories(at);
        m_mounted = ::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0;
        if (!m_mounted)
            m_why = std::strerror(errno);
    }
    ~SmallDisk()
    {
        if (m_mounted)
            ::umount2(m_path.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool Mounted() const { return m_mounted; }
    const std::string& Why() const { return m_why; }

private:
    fs::path m_path;
    bool m_mounted = false;
    std::string m_why;
};

class TessalyHostLibraryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The library lives under the user's state folder: a private home for each test.
        ::setenv("HOME", (Root() / "home").c_str(), 1);
        for (const char* variable : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
            ::setenv(variable, (Root() / "home" / variable).c_str(), 1);
        fs::create_directories(Root() / "home");
    }

    const fs::path& Root() const { return m_folder.Path(); }
    fs::path LibraryFile() const
    {
        return Root() / "home" / "XDG_STATE_HOME" / "Tessaly" / "TessalyProjectsLibrary.json";
    }

    // A converted sample project NAME in `folder`/NAME (NAME.tsj and NAME.tsm), of the given size.
    fs::path MakeProject(const fs::path& folder, const std::string& name, int width = 16, int height = 12,
                         int depth = 4)
    {
        // Each sample in a folder of its own: files of one name pattern side by side are one series.
        const std::string size = std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth);
        fs::create_directories(Root() / ("sample-" + size));
        const std::string tiff = "sample-" + size + "/" + name + ".tif";
        if (!fs::exists(Root() / tiff))
        {
            EXPECT_EQ(Host(Root(), {"sample", tiff, std::to_string(width), std::to_string(height),
                                    std::to_string(depth)})
                          .exitCode,
                      0);
        }
        const HostRun run = Host(Root(), {"convert", tiff, folder.string(), name});
        EXPECT_EQ(run.exitCode, 0) << run.error;
        return fs::absolute(Root() / folder / name / (name + ".tsj"));
    }

    // The library holds one other project, shown in a library folder, so that a change to the file shows.
    void FillLibrary()
    {
        const fs::path keep = MakeProject("kept", "Keep");
        ASSERT_EQ(Host(Root(), {"library", "add", keep.string(), "Lab"}).exitCode, 0);
        ASSERT_TRUE(fs::exists(LibraryFile()));
    }

    // An archive of the project's files, named as an export names them, written by Python's zipfile.
    void ZipProject(const fs::path& project, const fs::path& archive)
    {
        const std::string stem = project.stem().string();
        const fs::path folder = project.parent_path();
        ASSERT_EQ(Python(Root(), "import zipfile\n"
                                 "with zipfile.ZipFile('" + archive.string() + "', 'w') as z:\n"
                                 "    z.write('" + project.string() + "', '" + stem + ".tsj')\n"
                                 "    z.write('" + (folder / (stem + ".tsm")).string() + "', '" + stem + ".tsm')\n"),
                  "");
    }

    // A failed import: status 1, one JSON object whose "error" holds `message`, the library file as it was,
    // and no trace of the import below the scratch folder.
    void ExpectRefused(const HostRun& run, const std::string& message, const std::string& libraryBefore,
                       const std::set<std::string>& treeBefore)
    {
        EXPECT_EQ(run.exitCode, 1) << run.out << run.error;
        EXPECT_EQ(run.out.substr(0, 1), "{") << run.out;
        EXPECT_TRUE(Has(run.out, "\"error\" : ")) << run.out;
        EXPECT_TRUE(Has(run.out, message)) << run.out;
        EXPECT_EQ(ReadText(LibraryFile()), libraryBefore);
        EXPECT_EQ(Join(Tree(Root())), Join(treeBefore));
    }

    TempFolder m_folder;
};

// [SECTION] Imports that succeed

// Our own export, and archives written to a pipe by Python's zipfile and by `zip -` (each entry's CRC and sizes
// in a data descriptor after its data, the local header holding zeros): each imports whole, byte for byte.
TEST_F(TessalyHostLibraryTest, ArchivesOfEveryWriterImportWholeAndJoinTheLibrary)
{
    const fs::path project = MakeProject("src", "P");
    const std::string tsj = ReadText(project);
    const std::string tsm = ReadText(project.parent_path() / "P.tsm");
    ASSERT_GT(tsm.size(), 100u);

    // Streamed archives: Python's zipfile on an unseekable stream, stored or deflated, with 4- or 8-byte sizes.
    const std::string pipeWriter = "import io, sys, zipfile\n"
                                   "class Pipe(io.RawIOBase):\n"
                                   "    def writable(self): return True\n"
                                   "    def seekable(self): return False\n"
                                   "    def write(self, b): sys.stdout.buffer.write(b); return len(b)\n";
    for (const auto& [name, method, zip64] : {std::tuple{"py-deflated.zip", "ZIP_DEFLATED", "False"},
                                              std::tuple{"py-stored-zip64.zip", "ZIP_STORED", "True"}})
    {
        const std::string script = pipeWriter +
                                   "with zipfile.ZipFile(Pipe(), 'w', zipfile." + method + ") as z:\n"
                                   "    for part in ('P.tsj', 'P.tsm'):\n"
                                   "        with z.open(part, 'w', force_zip64=" + zip64 + ") as f:\n"
                                   "            f.write(open('src/P/' + part, 'rb').read())\n";
        WriteText(Root() / "pipe.py", script);
        const std::string command = "cd " + Quote(Root().string()) + " && /usr/bin/python3 pipe.py | cat > " + name;
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    ASSERT_EQ(std::system(("cd " + Quote((Root() / "src" / "P").string()) + " && zip -q - P.tsj P.tsm | cat > " +
                           Quote((Root() / "zip-stream.zip").string()))
                              .c_str()),
              0);
    // The streamed archives really carry data descriptors (bit 3) and zeros in their local headers.
    for (const char* name : {"py-deflated.zip", "py-stored-zip64.zip", "zip-stream.zip"})
        EXPECT_EQ(Python(Root(), "import struct\n"
                                 "b = open('" + std::string(name) + "', 'rb').read()\n"
                                 "flags, crc = struct.unpack_from('<H', b, 6)[0], struct.unpack_from('<I', b, 14)[0]\n"
                                 "print(flags & 8, crc)\n"),
                  "8 0\n")
            << name;

    // The engine's own export.
    ASSERT_EQ(Host(Root(), {"library", "add", project.string()}).exitCode, 0);
    const HostRun exported = Host(Root(), {"library", "export", "P", "own.zip"});
    ASSERT_EQ(exported.exitCode, 0) << exported.error;

    for (const char* name : {"own.zip", "py-deflated.zip", "py-stored-zip64.zip", "zip-stream.zip"})
    {
        SCOPED_TRACE(name);
        // Each import needs the name free in the library.
        fs::remove(LibraryFile());
        const fs::path target = Root() / (std::string("in-") + name);
        const HostRun run = Host(Root(), {"library", "import", name, target.string()});
        ASSERT_EQ(run.exitCode, 0) << run.out << run.error;
        EXPECT_TRUE(Has(run.out, "\"path\" : \"" + (target / "P.tsj").string() + "\"")) << run.out;
        EXPECT_EQ(Join(Tree(target)), "P.tsj P.tsm ");
        EXPECT_EQ(ReadText(target / "P.tsj"), tsj);
        EXPECT_EQ(ReadText(target / "P.tsm"), tsm);
        const std::string library = ReadText(LibraryFile());
        EXPECT_TRUE(Has(library, "\"path\" : \"" + (target / "P.tsj").string() + "\"")) << library;
        const HostRun info = Host(Root(), {"info", (target / "P.tsj").string()});
        EXPECT_EQ(info.exitCode, 0) << info.error;
        EXPECT_TRUE(Has(info.out, "\"size\": [16, 12, 4]")) << info.out;
    }

    // Without a target the archive unpacks beside itself, into a folder named after it.
    fs::remove(LibraryFile());
    const HostRun beside = Host(Root(), {"library", "import", "own.zip"});
    ASSERT_EQ(beside.exitCode, 0) << beside.out;
    EXPECT_EQ(Join(Tree(Root() / "own")), "P.tsj P.tsm ");
}

// [SECTION] Imports that are refused

// Hostile and damaged archives: each fails with its reason, and leaves neither files nor a changed library.
TEST_F(TessalyHostLibraryTest, HostileAndDamagedArchivesAreRefusedAndLeaveNothing)
{
    FillLibrary();
    const fs::path project = MakeProject("src", "P");
    const fs::path escape = Root() / "escaped.txt";
    // Python writers of each archive "bad.zip", with the project's own files where a project is wanted.
    const std::string opening = "import struct, warnings, zipfile\n"
                                "warnings.simplefilter('ignore')\n"
                                "tsj = open('src/P/P.tsj', 'rb').read()\n"
                                "tsm = open('src/P/P.tsm', 'rb').read()\n";
    const std::string streamed = "import io\n"
                                 "class Pipe(io.RawIOBase):\n"
                                 "    def __init__(self): self.b = bytearray()\n"
                                 "    def writable(self): return True\n"
                                 "    def seekable(self): return False\n"
                                 "    def write(self, b): self.b += b; return len(b)\n";
    struct Case
    {
        const char* name;
        std::string script;
        std::string message;
    };
    const Case cases[] = {
        {"absolute entry name",
         "with zipfile.ZipFile('bad.zip', 'w') as z:\n"
         "    z.writestr('P.tsj', tsj)\n"
         "    z.writestr('" + escape.string() + "', 'x')\n",
         "unsafe entry name \\\"" + escape.string() + "\\\""},
        {"climbing entry name",
         "with zipfile.ZipFile('bad.zip', 'w') as z:\n"
         "    z.writestr('P.tsj', tsj)\n"
         "    z.writestr('sub/../../escaped.txt', 'x')\n",
         "unsafe entry name \\\"sub/../../escaped.txt\\\""},
        {"duplicate entry names",
         "with zipfile.ZipFile('bad.zip', 'w') as z:\n"
         "    z.writestr('P.tsj', tsj)\n"
         "    z.writestr('P.tsm', tsm)\n"
         "    z.writestr('P.tsm', b'a second P.tsm')\n",
         "duplicate entry name \\\"P.tsm\\\""},
        {"declared 4 GiB entry",
         "with zipfile.ZipFile('bad.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
         "    z.writestr('P.tsj', tsj)\n"
         "    with z.open('P.tsm', 'w', force_zip64=True) as f: f.write(tsm)\n"
         "    at = z.getinfo('P.tsm').header_offset\n"
         "b = bytearray(open('bad.zip', 'rb').read())\n"
         "# both sizes to the local ZIP64 field after the name (id, length, uncompressed size, stored size)\n"
         "struct.pack_into('<II', b, at + 18, 0xFFFFFFFF, 0xFFFFFFFF)\n"
         "struct.pack_into('<Q', b, at + 30 + 5 + 4, 1 << 32)\n"
         "open('bad.zip', 'wb').write(b)\n",
         "entry \\\"P.tsm\\\" declares 4294967296 bytes"},
        {"damaged data",
         "with zipfile.ZipFile('bad.zip', 'w') as z:\n"
         "    z.writestr('P.tsj', tsj)\n"
         "    z.writestr('P.tsm', tsm)\n"
         "    at = z.getinfo('P.tsm').header_offset + 30 + 5 + 50\n"
         "b = bytearray(open('bad.zip', 'rb').read())\n"
         "b[at] ^= 1\n"
         "open('bad.zip', 'wb').write(b)\n",
         "entry \\\"P.tsm\\\" is damaged: it fails its CRC check"},
        {"streamed entry whose descriptor disagrees",
         streamed +
             "p = Pipe()\n"
             "with zipfile.ZipFile(p, 'w', zipfile.ZIP_DEFLATED) as z:\n"
             "    z.writestr('P.tsj', tsj)\n"
             "    with z.open('P.tsm', 'w') as f: f.write(tsm)\n"
             "at = p.b.rfind(b'PK\\x07\\x08')\n"
             "p.b[at + 4] ^= 1\n"
             "open('bad.zip', 'wb').write(p.b)\n",
         "entry \\\"P.tsm\\\" is damaged: the sizes and CRC after its data disagree"},
        {"archive cut short",
         "with zipfile.ZipFile('bad.zip', 'w') as z:\n"
         "    z.writestr('P.tsj', tsj)\n"
         "    z.writestr('P.tsm', tsm)\n"
         "b = open('bad.zip', 'rb').read()\n"
         "open('bad.zip', 'wb').write(b[:len(b) // 2])\n",
         "is not a zip archive, or its directory is damaged"},
        {"no project",
         "with zipfile.ZipFile('bad.zip', 'w') as z:\n"
         "    z.writestr('readme.txt', 'nothing to see')\n",
         "no project in"},
        {"a project file that is not one",
         "with zipfile.ZipFile('bad.zip', 'w') as z:\n"
         "    z.writestr('P.tsj', 'not a project')\n"
         "    z.writestr('P.tsm', tsm)\n",
         "P.tsj in " + (Root() / "bad.zip").string() + " is not a project file"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        fs::remove(Root() / "bad.zip");
        ASSERT_EQ(Python(Root(), opening + c.script), "");
        const std::string library = ReadText(LibraryFile());
        const std::set<std::string> before = Tree(Root());
        const HostRun run = Host(Root(), {"library", "import", "bad.zip", "target"});
        ExpectRefused(run, c.message, library, before);
        EXPECT_FALSE(fs::exists(escape));
        // The refusal alone: the archive's reader does not report the entry it leaves out of its tree as an error.
        EXPECT_FALSE(Has(run.error, "Cannot add")) << run.error;
    }

    // Not an archive at all.
    WriteText(Root() / "text.zip", "just text");
    const std::set<std::string> before = Tree(Root());
    ExpectRefused(Host(Root(), {"library", "import", "text.zip", "target"}), "text.zip is not a zip archive",
                  ReadText(LibraryFile()), before);
}

// A target that already holds a name of the archive (an edited snapshot, a planted link, a dangling link, a
// folder) is left exactly as it was; nothing is written through a link.
TEST_F(TessalyHostLibraryTest, ATargetThatHoldsTheArchivesNamesIsNeverOverwritten)
{
    FillLibrary();
    const fs::path project = MakeProject("src", "P");
    ZipProject(project, Root() / "P.zip");
    WriteText(Root() / "outside" / "victim.txt", "keep");

    struct Case
    {
        const char* name;
        std::function<void(const fs::path& target)> plant;
        std::string message;
    };
    const Case cases[] = {
        {"an edited snapshot", [](const fs::path& t) { WriteText(t / "P.tsm", "edited"); }, "already holds P.tsm"},
        {"a link to an outside file",
         [&](const fs::path& t) { fs::create_symlink(Root() / "outside" / "victim.txt", t / "P.tsm"); },
         "already holds P.tsm"},
        {"a dangling link",
         [&](const fs::path& t) { fs::create_symlink(Root() / "outside" / "gone.txt", t / "P.tsj"); },
         "already holds P.tsj"},
        {"both files",
         [](const fs::path& t)
         {
             WriteText(t / "P.tsj", "mine");
             WriteText(t / "P.tsm", "mine");
         },
         "already holds P.tsj, P.tsm"},
        {"a folder of the name", [](const fs::path& t) { fs::create_directories(t / "P.tsj"); },
         "already holds P.tsj"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const fs::path target = Root() / "target";
        fs::remove_all(target);
        fs::create_directories(target);
        c.plant(target);
        const std::string library = ReadText(LibraryFile());
        const std::set<std::string> before = Tree(Root());
        const std::string contents = fs::is_regular_file(fs::symlink_status(target / "P.tsm"))
                                         ? ReadText(target / "P.tsm")
                                         : std::string();
        const HostRun run = Host(Root(), {"library", "import", "P.zip", target.string()});
        ExpectRefused(run, c.message, library, before);
        if (!contents.empty())
        {
            EXPECT_EQ(ReadText(target / "P.tsm"), contents);
        }
        EXPECT_EQ(ReadText(Root() / "outside" / "victim.txt"), "keep");
        EXPECT_FALSE(fs::exists(Root() / "outside" / "gone.txt"));
    }
}

// An archive of a project whose name is already a library entry never re-points that entry (which would lose
// its library folder and leave its project behind).
TEST_F(TessalyHostLibraryTest, AnEntryOfTheSameNameIsNeverRepointed)
{
    const fs::path original = MakeProject("first", "P");
    ASSERT_EQ(Host(Root(), {"library", "add", original.string(), "Lab"}).exitCode, 0);
    const fs::path other = MakeProject("second", "P", 20, 10, 3);
    ZipProject(other, Root() / "other.zip");
    const std::string library = ReadText(LibraryFile());
    const std::set<std::string> before = Tree(Root());
    const HostRun run = Host(Root(), {"library", "import", "other.zip", "unpacked"});
    ExpectRefused(run, "the library already has a project named \\\"P\\\" (" + original.string() + ")", library,
                  before);
    EXPECT_TRUE(Has(ReadText(LibraryFile()), "\"displayPath\" : \"Lab\""));
}

// [SECTION] Full disks

// Writes that fail part way (the file size limit of the shell, RLIMIT_FSIZE) fail the import with the
// system's reason; nothing of the archive stays, the library is as it was.
TEST_F(TessalyHostLibraryTest, AWriteThatFailsPartWayLeavesNothing)
{
    FillLibrary();
    const fs::path project = MakeProject("src", "P");
    // A mask file larger than the limit, after the project file and its snapshot.
    ASSERT_EQ(Python(Root(), "import os, zipfile\n"
                             "with zipfile.ZipFile('P.zip', 'w') as z:\n"
                             "    z.write('src/P/P.tsj', 'P.tsj')\n"
                             "    z.write('src/P/P.tsm', 'P.tsm')\n"
                             "    z.writestr('P.tsk', os.urandom(600000))\n"),
              "");
    const std::string library = ReadText(LibraryFile());
    const std::set<std::string> before = Tree(Root());
    // 512-byte blocks: about 250 kB. The host ignores SIGXFSZ itself, so the write fails as on a full disk
    // whether or not the shell already ignores it.
    for (const char* shell : {"trap '' XFSZ; ulimit -f 500", "ulimit -f 500"})
    {
        SCOPED_TRACE(shell);
        const HostRun run = Host(Root(), {"library", "import", "P.zip", "target"}, shell);
        ExpectRefused(run, "cannot write P.tsk into " + (Root() / "target").string() + ": File too large", library,
                      before);
    }
}

// An import killed part way leaves its hidden folder in the target; the next import into that target removes
// it, but never the hidden folder of an import still running (which holds it locked).
TEST_F(TessalyHostLibraryTest, AnImportRemovesWhatKilledImportsLeftInItsTarget)
{
    const fs::path project = MakeProject("src", "P");
    ZipProject(project, Root() / "P.zip");
    const fs::path target = Root() / "target";
    const fs::path stale = target / ".tessaly-unzip-Kx81Qz";
    const fs::path live = target / ".tessaly-unzip-Lv02Aa";
    fs::create_directories(stale / "sub");
    fs::create_directories(live);
    WriteText(stale / "P.tsj", "the first bytes of a project file");
    WriteText(stale / "sub" / "part", "more");
    WriteText(live / "P.tsj", "being written");
    const int liveFd = ::open(live.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(liveFd, 0);
    ASSERT_EQ(::flock(liveFd, LOCK_EX), 0);

    const HostRun run = Host(Root(), {"library", "import", "P.zip", target.string()});
    ::close(liveFd);
    ASSERT_EQ(run.exitCode, 0) << run.out << run.error;
    EXPECT_EQ(Join(Tree(target)), "" + live.filename().string() + "/ " + live.filename().string() + "/P.tsj P.tsj P.tsm ");
    EXPECT_EQ(ReadText(target / "P.tsj"), ReadText(project));
}

// On a small file system: an archive larger than the free space is refused before anything is written, and a
// disk that runs out part way (no inodes left) fails the import; both name the disk.
TEST_F(TessalyHostLibraryTest, AFullDiskIsNamedAndLeavesNothing)
{
    FillLibrary();
    const fs::path project = MakeProject("src", "P");
    ASSERT_EQ(Python(Root(), "import os, zipfile\n"
                             "with zipfile.ZipFile('large.zip', 'w') as z:\n"
                             "    z.write('src/P/P.tsj', 'P.tsj')\n"
                             "    z.writestr('P.tsk', os.urandom(1500000))\n"
                             "with zipfile.ZipFile('many.zip', 'w') as z:\n"
                             "    z.write('src/P/P.tsj', 'P.tsj')\n"
                             "    for i in range(8): z.writestr('P_meshes/m%d.obj' % i, 'mesh')\n"),
              "");
    struct Case
    {
        const char* archive;
        const char* options;
        std::string message;
    };
    const fs::path disk = Root() / "disk";
    // The folder written to, and the small file system's mount beside it.
    const auto named = [&disk](const fs::path& folder) {
        return "the disk that holds " + folder.string() + " (mounted at " + disk.string() + ", tmpfs)";
    };
    const Case cases[] = {
        {"large.zip", "size=1m", "not enough space: the archive needs 1.5 MB, " + named(disk / "target") + " has 1.0 MB free"},
        {"many.zip", "size=1m,nr_inodes=6", "disk full: no space left on " + named(disk / "target") + " for P_meshes/m"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.archive);
        SmallDisk small(disk, c.options);
        if (!small.Mounted())
            GTEST_SKIP() << "a small file system cannot be mounted here: " << small.Why();
        const std::string library = ReadText(LibraryFile());
        const HostRun run = Host(Root(), {"library", "import", c.archive, (disk / "target").string()});
        EXPECT_EQ(run.exitCode, 1) << run.error;
        EXPECT_TRUE(Has(run.out, c.message)) << run.out;
        EXPECT_EQ(ReadText(LibraryFile()), library);
        EXPECT_TRUE(Tree(disk).empty()) << Join(Tree(disk));
    }

    // A conversion too large for the disk is refused before it starts, naming the disk, and shows no progress.
    SmallDisk small(disk, "size=2m");
    ASSERT_TRUE(small.Mounted());
    ASSERT_EQ(Host(Root(), {"sample", "large.tif", "256", "256", "64"}).exitCode, 0);
    const HostRun convert = Host(Root(), {"convert", "large.tif", disk.string()});
    EXPECT_EQ(convert.exitCode, 1);
    EXPECT_TRUE(Has(convert.error, "large.tif cannot be converted into " + disk.string() +
                                       ": the project would take an estimated 8.4 MB (8388608 bytes), but " + named(disk) +
                                       " has only 2.1 MB (2097152 bytes) free"))
        << convert.error;
    EXPECT_TRUE(Tree(disk).empty()) << Join(Tree(disk));
    EXPECT_FALSE(Has(convert.out, "100.0 %")) << convert.out;
    EXPECT_FALSE(Has(convert.error, "100.0 %")) << convert.error;
}

// [SECTION] Messages

// Inputs the user may not read say so, whichever command meets them; so does a target folder they may not
// write.
TEST_F(TessalyHostLibraryTest, UnreadableInputsSayPermissionDenied)
{
    const fs::path project = MakeProject("src", "P");
    ZipProject(project, Root() / "P.zip");
    ASSERT_EQ(Host(Root(), {"sample", "image.tif", "8", "8", "2"}).exitCode, 0);
    fs::copy_file(Root() / "P.zip", Root() / "locked.zip");
    fs::create_directories(Root() / "closed");
    fs::create_directories(Root() / "readonly");
    // The program as the user can run it (a copy when the build is closed to the user).
    const TestSupport::UnprivilegedProgram host = TestSupport::ProgramForUnprivilegedUser("tessaly-host");
    if (host.program.empty())
        GTEST_SKIP() << host.reason;
    const std::string environment = host.Environment().empty() ? std::string() : "export " + host.Environment();
    // The paths the user works in become the user's; then the locks are set.
    TestSupport::RunAsUnprivilegedUser({boost::filesystem::path(Root().string())}, [&] {
        fs::permissions(Root() / "locked.zip", fs::perms::none);
        fs::permissions(Root() / "image.tif", fs::perms::none);
        fs::permissions(project, fs::perms::none);
        fs::permissions(Root() / "closed", fs::perms::none);
        fs::permissions(Root() / "readonly", fs::perms::owner_read | fs::perms::owner_exec);
        struct Case
        {
            std::vector<std::string> arguments;
            std::string message;
        };
        const Case cases[] = {
            {{"library", "import", "locked.zip", "target"}, "locked.zip: Permission denied"},
            {{"library", "import", "P.zip", "readonly/target"}, "readonly/target: Permission denied"},
            {{"convert", "image.tif", "out"}, "image.tif: Permission denied"},
            {{"convert", "closed", "out"}, "closed: Permission denied"},
            {{"info", project.string()}, "P.tsj: Permission denied"},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.arguments[1]);
            const HostRun run = Host(Root(), c.arguments, environment, host.program);
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_TRUE(Has(run.out + run.error, c.message)) << run.out << run.error;
            EXPECT_FALSE(Has(run.error, "not a TIFF file")) << run.error;
        }
        EXPECT_FALSE(fs::exists(Root() / "target"));
        EXPECT_FALSE(fs::exists(Root() / "out"));
        fs::permissions(Root() / "closed", fs::perms::owner_all);
        fs::permissions(Root() / "readonly", fs::perms::owner_all);
    });
}

// Standard output is the answer a script reads: usage when asked for, the JSON of info even when the engine
// shows a message box meanwhile. Failures to start say what is missing.
TEST_F(TessalyHostLibraryTest, MessagesGoToStandardErrorAndTheAnswerToStandardOutput)
{
    for (const char* asked : {"--help", "-h"})
    {
        const HostRun help = Host(Root(), {asked});
        EXPECT_EQ(help.exitCode, 0);
        EXPECT_TRUE(Has(help.out, "usage: tessaly-host")) << help.out;
        EXPECT_TRUE(Has(help.out, "LIBRARY_FOLDER is a folder of the library's own list")) << help.out;
        EXPECT_EQ(help.error, "");
    }

    // The store's lock cannot be taken (a folder stands where its lock file goes): a notification box.
    const fs::path project = MakeProject("src", "P");
    fs::remove(project.parent_path() / ".P_meta.lock");
    fs::create_directories(project.parent_path() / ".P_meta.lock");
    const HostRun info = Host(Root(), {"info", project.string()});
    EXPECT_EQ(info.exitCode, 0) << info.error;
    EXPECT_EQ(info.out.substr(0, 1), "{") << info.out;
    EXPECT_EQ(info.out.find('\n'), info.out.size() - 1) << "one line of JSON alone: " << info.out;
    EXPECT_TRUE(Has(info.error, "Notification")) << info.error;
    EXPECT_TRUE(Has(info.error, "cannot be locked")) << info.error;
    fs::remove(project.parent_path() / ".P_meta.lock");

    // Without a display render says so, instead of blaming the project.
    const HostRun headless =
        Host(Root(), {"render", project.string(), "x.png", "32", "24"}, "unset DISPLAY WAYLAND_DISPLAY");
    EXPECT_EQ(headless.exitCode, 1);
    EXPECT_TRUE(Has(headless.error, "render needs a display and none could be opened (DISPLAY is not set)"))
        << headless.error;
    EXPECT_FALSE(Has(headless.error, "did not open")) << headless.error;
    EXPECT_EQ(headless.out, "");
    EXPECT_FALSE(fs::exists(Root() / "x.png"));

    // A copy of the program away from the build's data archive names the build step that makes the archive.
    fs::create_directories(Root() / "bin");
    fs::create_directories(Root() / "run");
    fs::copy_file(TS_BINARY_DIR "/examples/tessaly-host", Root() / "bin" / "tessaly-host");
    const HostRun bare =
        Host(Root() / "run", {"render", project.string(), "x.png", "32", "24"}, "unset DISPLAY WAYLAND_DISPLAY",
             (Root() / "bin" / "tessaly-host").string());
    EXPECT_TRUE(Has(bare.error, "Missing data.qv. The build makes it: cmake --build build --target data_archive"))
        << bare.error;
    EXPECT_FALSE(Has(bare.error, ".py")) << bare.error;
}

// [SECTION] Opening the project named

// Width, height and the RGB bytes of an 8-bit RGB PNG.
bool ReadRgbPng(const fs::path& path, int& width, int& height, std::vector<unsigned char>& rgb)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return false;
    image.format = PNG_FORMAT_RGB;
    rgb.resize(PNG_IMAGE_SIZE(image));
    width = int(image.width);
    height = int(image.height);
    return png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr) != 0;
}

// The share of pixels of two pictures of one size that differ by more than a few levels in some channel (1
// when they cannot be compared).
double Differing(const fs::path& a, const fs::path& b)
{
    int wa = 0, ha = 0, wb = 0, hb = 0;
    std::vector<unsigned char> pa, pb;
    if (!ReadRgbPng(a, wa, ha, pa) || !ReadRgbPng(b, wb, hb, pb) || wa != wb || ha != hb || pa.empty())
        return 1.0;
    size_t differing = 0;
    for (size_t i = 0; i < pa.size(); i += 3)
    {
        bool apart = false;
        for (size_t c = 0; c < 3; ++c)
            apart = apart || std::abs(int(pa[i + c]) - int(pb[i + c])) > 6;
        differing += apart ? 1 : 0;
    }
    return double(differing) / double(pa.size() / 3);
}

// Two projects named "twin" in two folders, the library holding the first: render of the second draws the
// second (under an entry of its own), and render of the first still finds its entry.
TEST_F(TessalyHostLibraryTest, RenderOpensTheNamedProjectNotAnotherOfTheSameName)
{
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        GTEST_SKIP() << "no display";
    const fs::path a = MakeProject("twin/A", "twin", 64, 64, 32);
    const fs::path b = MakeProject("twin/B", "twin", 96, 48, 24);
    const std::vector<std::string> size = {"128", "96"};

    // Each alone, each in a library of its own: the reference pictures.
    for (const auto& [project, picture] : {std::pair{a, "a.png"}, std::pair{b, "b.png"}})
    {
        fs::remove_all(Root() / "home");
        const HostRun run = Host(Root(), {"render", project.string(), picture, size[0], size[1]});
        ASSERT_EQ(run.exitCode, 0) << run.error;
        EXPECT_EQ(run.out, "");
    }
    ASSERT_GT(Differing(Root() / "a.png", Root() / "b.png"), 0.02) << "the two projects must look apart";

    fs::remove_all(Root() / "home");
    ASSERT_EQ(Host(Root(), {"library", "add", a.string(), "Lab"}).exitCode, 0);
    const HostRun second = Host(Root(), {"render", b.string(), "second.png", size[0], size[1]});
    ASSERT_EQ(second.exitCode, 0) << second.error;
    EXPECT_LT(Differing(Root() / "second.png", Root() / "b.png"), 0.002);
    const HostRun first = Host(Root(), {"render", a.string(), "first.png", size[0], size[1]});
    ASSERT_EQ(first.exitCode, 0) << first.error;
    EXPECT_LT(Differing(Root() / "first.png", Root() / "a.png"), 0.002);

    // render adds what it opens to the library: the first keeps its entry and folder, the second has its own.
    const HostRun list = Host(Root(), {"library", "list"});
    ASSERT_EQ(list.exitCode, 0);
    Json::Value answer;
    std::istringstream text(list.out);
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), text, &answer, nullptr)) << list.out;
    std::map<std::string, std::pair<std::string, std::string>> entries; // name: path, library folder
    for (const Json::Value& entry : answer["entries"])
        entries[entry["name"].asString()] = {entry["path"].asString(), entry["displayPath"].asString()};
    EXPECT_EQ(entries.size(), 2u) << list.out;
    EXPECT_EQ(entries["twin"], std::make_pair(a.string(), std::string("Lab")));
    EXPECT_EQ(entries["twin (2)"].first, b.string());
}
} // namespace

} // namespace TessalyHostLibraryTestLocal
