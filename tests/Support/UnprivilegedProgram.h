#pragma once

// A program of the build that the unprivileged user (uid 65534, RunAsUnprivilegedUser) can run. A build that user
// can reach is used where it is; one in a folder closed to it (a checkout in root's home folder, mode 0700) is
// copied into a fresh folder open to everyone, laid out as the build is: the program in "examples", the engine's
// library and its modules (libtessaly_*.so, which it loads from beside itself) in "sources" (reached through
// LD_LIBRARY_PATH, which the loader reads before the program's own run path), and the data archive at the top.
// When no copy can be made, the reason says why, for the test to skip with it.

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include <boost/filesystem.hpp>

#include "Support/ChildProcess.h"
#include "Support/RemoveAtExit.h"

namespace TestSupport
{
struct UnprivilegedProgram
{
    std::string program;     // empty when none can be run; `reason` says why
    std::string libraryPath; // LD_LIBRARY_PATH for it; empty for the build's own program
    std::string reason;

    // The environment entry the program needs ("" when none): for a shell command or an exec's environment.
    std::string Environment() const { return libraryPath.empty() ? std::string() : "LD_LIBRARY_PATH=" + libraryPath; }
};

// Whether the unprivileged user may run `program` and read `library`: asked of a child that becomes that user.
inline bool UnprivilegedUserCanRun(const std::string& program, const std::string& library)
{
    const pid_t child = ::fork();
    if (child == 0)
    {
        // Only calls that are safe after a fork of a threaded process.
        const bool may = ::setgroups(0, nullptr) == 0 && ::setgid(k_unprivilegedId) == 0 &&
                         ::setuid(k_unprivilegedId) == 0 && ::access(program.c_str(), X_OK) == 0 &&
                         ::access(library.c_str(), R_OK) == 0;
        ::_exit(may ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// `name` of the build's examples ("tessaly-host", "tessaly-ipc"), for the unprivileged user. As another user than
// root the tests run the build's program itself.
inline UnprivilegedProgram ProgramForUnprivilegedUser(const std::string& name)
{
    namespace fs = boost::filesystem;
    const fs::path build = TS_BINARY_DIR;
    const fs::path program = build / "examples" / name;
    const fs::path library = build / "sources" / "libtessaly.so.0";
    UnprivilegedProgram result;
    if (::geteuid() != 0 || UnprivilegedUserCanRun(program.string(), library.string()))
    {
        result.program = program.string();
        return result;
    }
    std::string pattern = (fs::temp_directory_path() / "ts-unprivileged-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
    {
        result.reason = "the build is closed to uid 65534 and no folder can be made to copy " + name + " into";
        return result;
    }
    RemoveAtExit(pattern);
    const fs::path stage = pattern;
    boost::system::error_code error;
    fs::create_directories(stage / "examples", error);
    fs::create_directories(stage / "sources", error);
    std::vector<std::pair<fs::path, fs::path>> copies = {
        {program, stage / "examples" / name}, {library, stage / "sources" / library.filename()},
        {build / "data.qv", stage / "data.qv"}};
    for (fs::directory_iterator it(build / "sources", error), end; !error && it != end; it.increment(error))
    {
        const std::string file = it->path().filename().string();
        if (file.rfind("libtessaly_", 0) == 0 && it->path().extension() == ".so")
            copies.emplace_back(it->path(), stage / "sources" / file);
    }
    for (const auto& [from, to] : copies)
        if (!error && fs::exists(from))
            fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
    for (const fs::path& folder : {stage, stage / "examples", stage / "sources"})
        if (!error && ::chmod(folder.c_str(), 0755) != 0)
            error = boost::system::error_code(errno, boost::system::generic_category());
    const fs::path staged = stage / "examples" / name;
    const fs::path stagedLibrary = stage / "sources" / library.filename();
    if (error || !UnprivilegedUserCanRun(staged.string(), stagedLibrary.string()))
    {
        result.reason = "the build is closed to uid 65534 and a copy of " + name + " in " + stage.string() +
                        " cannot be run by it either" + (error ? " (" + error.message() + ")" : std::string());
        return result;
    }
    result.program = staged.string();
    result.libraryPath = (stage / "sources").string();
    return result;
}
} // namespace TestSupport
