// Linked into every test program: settings of the test process made before any test runs.
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{
// Mesa keeps the programs it compiled for llvmpipe in one folder of the build, shared by all test processes and
// the programs they start. The tests' private home folders would otherwise give every process an empty cache,
// and compiling the engine's programs is most of the time of a test that starts the application. A folder set by
// the caller is kept.
const bool s_sharedShaderCache = ::setenv("MESA_SHADER_CACHE_DIR", TS_BINARY_DIR "/mesa-shader-cache", 0) == 0;

// Every test process gets a user runtime folder of its own, where an application it starts makes its control
// channel's socket: test programs run side by side, and with one folder for all, every application but the
// first failed to listen ("Failed to begin listening on NNG socket") and a test's client could reach another
// test's application. The programs a test starts (the host program, child tests, death tests) keep their parent's
// folder; the sound server of the test script is found through PULSE_SERVER, not through this folder.
constexpr const char* k_ownRuntimeVariable = "TS_TEST_RUNTIME_DIR";
pid_t s_runtimeOwner = 0;
std::string s_runtimeFolder;

void RemoveOwnRuntimeFolder()
{
    if (::getpid() != s_runtimeOwner) // a forked child leaving: the folder is still its parent's
        return;
    std::error_code ignored;
    std::filesystem::remove_all(s_runtimeFolder, ignored);
}

bool UseOwnRuntimeFolder()
{
    const char* own = std::getenv(k_ownRuntimeVariable);
    const char* current = std::getenv("XDG_RUNTIME_DIR");
    if (own && current && std::string(own) == current)
        return true;
    std::string pattern = (std::filesystem::temp_directory_path() / "ts-runtime-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        return false;
    s_runtimeOwner = ::getpid();
    s_runtimeFolder = pattern;
    std::atexit(RemoveOwnRuntimeFolder);
    return ::setenv("XDG_RUNTIME_DIR", pattern.c_str(), 1) == 0 && ::setenv(k_ownRuntimeVariable, pattern.c_str(), 1) == 0;
}
const bool s_ownRuntimeFolder = UseOwnRuntimeFolder();
}
