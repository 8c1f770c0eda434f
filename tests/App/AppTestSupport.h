#pragma once

// What the application tests share: private home folders (the configuration is written under them).

#include <dlfcn.h>
#include <stdlib.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "Framework/QVAssert.h"
#include "Support/ChildTest.h"
#include "Support/LogCapture.h"
#include "Support/RemoveAtExit.h"

namespace AppTest
{

inline void UsePrivateHome(const char* name)
{
    // A child test that is killed (TestSupport::KillChildTestDuringWork, which names its descriptor in this
    // variable) keeps the private home of the test that started it, which removes it: its own would be left.
    if (std::getenv("TS_CHILD_BEGUN_FD") && std::getenv("HOME"))
        return;
    // A child test's goes in the folder its parent removes (TestSupport::ChildHomesFolder): killed, the child
    // cannot remove it itself.
    const char* childHomes = std::getenv(TestSupport::k_childHomesVariable);
    std::string pattern = std::string(childHomes ? childHomes : "/tmp") + "/" + name + ".XXXXXX";
    char* folder = ::mkdtemp(pattern.data());
    ASSERT_NE(folder, nullptr);
    TestSupport::RemoveAtExit(folder);
    ::setenv("HOME", folder, 1);
    for (const char* variable : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
        ::setenv(variable, (std::string(folder) + "/" + variable).c_str(), 1);
}

// An X server started without -noreset (xvfb-run's default) resets when its last client disconnects and refuses
// connections while it does. A test that ends one driver (GLFW closes its display connection) and starts the next
// could then find no display, and the engine rightly carries on without graphics. One idle connection, held for
// the life of the process, keeps the server from resetting under the tests. libX11 is already loaded with GLFW,
// so it is looked up rather than linked.
inline void HoldDisplay()
{
    static void* const s_display = []() -> void*
    {
        using OpenDisplay = void* (*)(const char*);
        auto open = reinterpret_cast<OpenDisplay>(::dlsym(RTLD_DEFAULT, "XOpenDisplay"));
        return open ? open(nullptr) : nullptr;
    }();
    (void)s_display;
}

// For a fixture's SetUp: without a display the test skips, except in a CI run, which must not pass without
// drawing; with one, the display is held (above). The caller returns when the test is skipped or failed.
inline void RequireDisplay()
{
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
    {
        const char* ci = std::getenv("CI");
        if (ci && *ci)
            FAIL() << "no display in a CI run";
        GTEST_SKIP() << "no display";
    }
    HoldDisplay();
}

// Whether this process has mapped the Python runtime library (the interpreter was started in it).
inline bool PythonRuntimeLoaded()
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("libpython3") != std::string::npos)
            return true;
    return false;
}

} // namespace AppTest
