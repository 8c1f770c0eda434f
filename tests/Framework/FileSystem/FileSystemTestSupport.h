/*
 * Derived fixtures get an isolated environment from paired hooks: SetUp builds home, tmp and work
 * folders under one scratch root, and TearDown puts the process back. Environment changes go
 * through SetEnv, whose saved map is what TearDown replays, so a test that calls setenv directly
 * leaks its change. The file helpers hold no state and work on any path.
 */
#pragma once

// A private home for one test: HOME, the XDG variables and TMPDIR point into a fresh scratch folder, so no
// test touches the real account. Everything is removed and restored afterwards.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "Support/ScratchFolder.h"

namespace TestSupport
{
namespace fs = boost::filesystem;

// A derived fixture that overrides SetUp has to call this one first, because the member paths are
// empty until then.
class ScratchHome : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_home = m_root / "home";
        fs::create_directories(m_home);
        m_tmp = m_root / "tmp";
        fs::create_directories(m_tmp);
        SetEnv("HOME", m_home.string());
        SetEnv("TMPDIR", m_tmp.string());
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_DOCUMENTS_DIR",
                                 "XDG_PICTURES_DIR", "XDG_VIDEOS_DIR", "XDG_MUSIC_DIR"})
            SetEnv(name, std::nullopt);
        // Read before the move into work, so TearDown has a folder to return to.
        m_oldCwd = fs::current_path();
        m_work = m_root / "work";
        fs::create_directories(m_work);
        fs::current_path(m_work);
    }

    void TearDown() override
    {
        // Leaves the scratch tree first: m_scratch is destroyed after TearDown, and the process
        // must not be standing inside it then.
        fs::current_path(m_oldCwd);
        for (const auto& [name, value] : m_saved)
        {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

    // Only the first call for a name records the old value. If a test sets HOME again after SetUp,
    // the map still holds the account's HOME.
    void SetEnv(const std::string& name, const std::optional<std::string>& value)
    {
        if (!m_saved.count(name))
        {
            const char* old = std::getenv(name.c_str());
            // Copied into a string because a later setenv may invalidate the pointer from getenv.
            m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        // No value unsets the variable, which differs from an empty string: that leaves it set but
        // empty.
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }

    static void WriteText(const fs::path& path, const std::string& text)
    {
        fs::create_directories(path.parent_path());
        // The temporary stream closes at the end of this statement, so the text is in the file
        // when the method returns.
        std::ofstream(path.string(), std::ios::binary) << text;
    }

    static std::string ReadText(const fs::path& path)
    {
        std::ifstream file(path.string(), std::ios::binary);
        // A file that cannot be opened also gives an empty string; check existence separately
        // where that matters.
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

    static unsigned Mode(const fs::path& path)
    {
        struct stat info{};
        // lstat reports on a link itself, not its target. The error value cannot be a real mode,
        // since those are masked to 07777.
        if (lstat(path.c_str(), &info) != 0)
            return 0xFFFFFFFF;
        return info.st_mode & 07777;
    }

    // Must stay declared before m_root, whose initializer calls it.
    BasicScratchFolder<fs::path> m_scratch{"ts-fs"};
    const fs::path m_root = m_scratch.Path();
    fs::path m_home;
    fs::path m_tmp;
    fs::path m_work;
    fs::path m_oldCwd;
    // An entry without a value means the variable was unset before the test.
    std::map<std::string, std::optional<std::string>> m_saved;
};
} // namespace TestSupport
