// tessaly-host with the engine somewhere else (a copy of libtessaly.so in a folder of its own, as an installed
// engine is): the modules are taken from beside that copy, and one whose outside library is missing fails the
// command with a message naming that library, instead of ending the process.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "examples/HostTestSupport.h"

// The test files of a folder are compiled together; this one keeps its names in a namespace of its own.
namespace TessalyHostModulesTestLocal
{
namespace
{
namespace fs = std::filesystem;
using HostTestSupport::Has;

const char* const k_modules[] = {"libtessaly_cad.so", "libtessaly_web.so", "libtessaly_hdf5.so",
                                 "libtessaly_sqlite.so", "libtessaly_ipc.so", "libtessaly_dicom.so",
                                 "libtessaly_openal.so", "libtessaly_pacs.so", "libtessaly_gl.so",
                                 "libtessaly_regex.so", "libtessaly_freetype.so"};

// Copies `from` to `to` with every `name` in its bytes replaced by `missing` (of the same length).
void CopyNamingAnother(const fs::path& from, const fs::path& to, const std::string& name, const std::string& missing)
{
    std::ifstream in(from, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty()) << from;
    ASSERT_EQ(name.size(), missing.size());
    size_t replaced = 0;
    for (size_t at = bytes.find(name); at != std::string::npos; at = bytes.find(name, at + 1), ++replaced)
        bytes.replace(at, name.size(), missing);
    ASSERT_GT(replaced, 0u) << name << " in " << from;
    std::ofstream(to, std::ios::binary) << bytes;
}

class TessalyHostModulesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_folder = fs::temp_directory_path() / ("ts-host-modules-" + std::to_string(::getpid()));
        fs::remove_all(m_folder);
        fs::create_directories(m_folder / "lib");
        HostTestSupport::UsePrivateHome(m_folder);
        const fs::path built = fs::path(TS_BINARY_DIR) / "sources";
        fs::copy_file(fs::canonical(built / "libtessaly.so.0"), m_folder / "lib" / "libtessaly.so.0");
        for (const char* module : k_modules)
            fs::copy_file(built / module, m_folder / "lib" / module);
    }
    void TearDown() override
    {
        ::unsetenv("LD_LIBRARY_PATH");
        fs::remove_all(m_folder);
    }

    // Runs the host over the copy of the engine (the loader's path comes before the program's run path).
    HostTestSupport::HostRun HostOverCopy(const std::vector<std::string>& arguments)
    {
        ::setenv("LD_LIBRARY_PATH", (m_folder / "lib").c_str(), 1);
        HostTestSupport::HostRun run = HostTestSupport::Host(m_folder, arguments);
        ::unsetenv("LD_LIBRARY_PATH");
        return run;
    }

    fs::path m_folder;
};

} // namespace

TEST_F(TessalyHostModulesTest, AModuleMissingItsLibraryFailsTheCommandNamingTheLibrary)
{
    struct Case
    {
        const char* module;
        const char* library; // as the module names it
        const char* missing; // the name the copy gives instead
        std::vector<std::string> arguments;
        std::vector<std::vector<std::string>> before; // commands run first, with the modules intact
    };
    // Port 9 (discard) is closed on loopback: a request would fail anyway, but not before the module. The
    // picture fails at the first window-system call, display or not.
    const Case cases[] = {
        {"libtessaly_hdf5.so", "libhdf5_serial.so.103", "libhdf5_serial.so.109", {"convert", "cells.ims", "out"}, {}},
        {"libtessaly_web.so", "libcurl.so.4", "libcurl.so.9", {"convert", "http://127.0.0.1:9/cells.zarr", "out"},
         {}},
        {"libtessaly_pacs.so", "libdcmnet.so.17", "libdcmnet.so.19", {"pacs", "query", "local"},
         {{"pacs", "add", "local", "ARCHIVE", "127.0.0.1", "9"}}},
        {"libtessaly_gl.so", "libglfw.so.3", "libglfw.so.9", {"render", "stack", "stack.png", "64", "36"},
         {{"sample", "stack.tif", "32", "32", "8"}, {"convert", "stack.tif", "stack"}}},
    };
    std::ofstream(m_folder / "cells.ims") << "not read";
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.module);
        for (const std::vector<std::string>& command : c.before)
            ASSERT_EQ(HostOverCopy(command).exitCode, 0) << command[0];
        const fs::path module = m_folder / "lib" / c.module;
        fs::remove(module);
        CopyNamingAnother(fs::path(TS_BINARY_DIR) / "sources" / c.module, module, c.library, c.missing);
        const HostTestSupport::HostRun run = HostOverCopy(c.arguments);
        EXPECT_GT(run.exitCode, 0) << run.error;
        EXPECT_TRUE(Has(run.error, std::string(c.missing) + ": cannot open shared object file")) << run.error;
        EXPECT_TRUE(Has(run.error, c.module)) << run.error;
        fs::remove(module);
        fs::copy_file(fs::path(TS_BINARY_DIR) / "sources" / c.module, module);
    }
}

}

namespace TessalyHostModulesTestLocal
{
// The engine's libraries look for the libraries they need in the folders their run path names and the
// system's, never in the folder the command runs in: a library of a needed name put there (a download folder,
// a shared scratch folder) would be loaded into the process. The loader's own account of every file it
// tries shows where it looked; a run path with an empty entry had it try each library in the working folder.
TEST_F(TessalyHostModulesTest, NoLibraryIsLookedForInTheWorkingFolder)
{
    for (const bool copy : {false, true})
    {
        SCOPED_TRACE(copy ? "the engine's copy in a folder of its own" : "the engine in the build folder");
        ::setenv("LD_DEBUG", "libs", 1);
        const HostTestSupport::HostRun run =
            copy ? HostOverCopy({"--help"}) : HostTestSupport::Host(m_folder, {"--help"});
        ::unsetenv("LD_DEBUG");
        ASSERT_EQ(run.exitCode, 0) << run.error;
        size_t tried = 0;
        for (size_t at = run.error.find("trying file="); at != std::string::npos;
             at = run.error.find("trying file=", at + 1), ++tried)
        {
            const size_t start = at + std::string("trying file=").size();
            const std::string file = run.error.substr(start, run.error.find('\n', start) - start);
            EXPECT_EQ(file.front(), '/') << file;
        }
        EXPECT_GT(tried, 0u) << run.error.substr(0, 2000);
    }
}
}

namespace TessalyHostModulesTestLocal
{
// The commands that read, write and describe images load none of the engine's modules, nor any outside
// library that only a module should link (a regular-expression library with its Unicode tables, the font
// rasteriser, the HTTP client, ...): the loader's account of every object it opens is the start's whole cost in libraries.
TEST_F(TessalyHostModulesTest, ConvertingAndDescribingLoadNoModuleNorAModulesLibrary)
{
    const char* const modulesOnly[] = {"libtessaly_", "libboost_regex", "libicu",     "libfreetype", "libbrotli",
                                       "libcurl",     "libhdf5",        "libsqlite3", "libglfw",     "libopenal",
                                       "libdcmnet",   "libpocketsphinx", "libpython", "libnng",      "libGL"};
    ASSERT_EQ(HostTestSupport::Host(m_folder, {"sample", "stack.tif", "32", "32", "8"}).exitCode, 0);
    const std::vector<std::vector<std::string>> commands = {
        {"--help"}, {"convert", "stack.tif", "out"}, {"info", "out/stack/stack.tsj"}};
    for (const std::vector<std::string>& command : commands)
    {
        SCOPED_TRACE(command.front());
        ::setenv("LD_DEBUG", "files", 1);
        const HostTestSupport::HostRun run = HostTestSupport::Host(m_folder, command);
        ::unsetenv("LD_DEBUG");
        ASSERT_EQ(run.exitCode, 0) << run.error.substr(run.error.size() > 2000 ? run.error.size() - 2000 : 0);
        size_t opened = 0;
        for (size_t at = run.error.find("file="); at != std::string::npos; at = run.error.find("file=", at + 1))
        {
            const size_t start = at + std::string("file=").size();
            const std::string file = run.error.substr(start, run.error.find_first_of(" \n", start) - start);
            ++opened;
            for (const char* name : modulesOnly)
                EXPECT_EQ(file.find(name), std::string::npos) << file;
        }
        EXPECT_GT(opened, 0u) << run.error.substr(0, 2000);
    }
}
}
