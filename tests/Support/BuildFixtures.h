#pragma once

// Fixtures that take long to make and come out the same every time (a folder of files a script writes, a project
// a converter makes) are made once per build folder and copied into each test that asks for one. Every test runs
// in a process of its own, so a fixture made "once per process" is made again for every test.
//
//   const std::string script = TS_SOURCE_DIR "/tests/.../make_series.py";
//   TestSupport::ScratchFolder folder;
//   const bool made = TestSupport::CopyBuildFixture("series", TestSupport::FileText(script),
//       [&](const std::filesystem::path& into) { return std::system(("python3 " + script + " " + into.string()).c_str()) == 0; },
//       folder.Path());
//
// The made fixture lies in <build>/test-fixtures/<name>-<digest of the key>. The key holds everything its content
// depends on (the text of the script that writes it: FileText, and of what that script imports). Test processes
// that ask at once wait for the one that makes it (a lock on a file beside it); it is made in a folder of its own
// and renamed into place once complete, so a maker that dies or fails leaves nothing half made, and the next one
// tries again.
// Each test gets a copy of its own, which it may change as it likes.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <system_error>

namespace TestSupport
{

// The bytes of a file ("" when it cannot be read).
inline std::string FileText(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

namespace BuildFixturesDetail
{
// 64-bit FNV-1a: the same digest in every process and on every run.
inline std::string Digest(const std::string& key)
{
    uint64_t hash = 14695981039346656037ull;
    for (const char c : key)
        hash = (hash ^ uint8_t(c)) * 1099511628211ull;
    char text[17];
    std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

// Holds an exclusive lock on a file for the life of the object (released by the system if the process dies).
class FileLock
{
public:
    explicit FileLock(const std::filesystem::path& file)
        : m_fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644))
    {
        while (m_fd >= 0 && ::flock(m_fd, LOCK_EX) != 0 && errno == EINTR)
        {
        }
    }
    ~FileLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool Held() const { return m_fd >= 0; }

private:
    int m_fd;
};
} // namespace BuildFixturesDetail

#ifdef TS_BINARY_DIR
// The folder of the fixture `name` for `key`, made by `make` (into the empty folder it is given; true when it
// succeeded) unless an earlier test made it; empty when it could not be made.
inline std::filesystem::path BuildFixture(const std::string& name, const std::string& key,
                                          const std::function<bool(const std::filesystem::path&)>& make)
{
    namespace fs = std::filesystem;
    const fs::path root = fs::path(TS_BINARY_DIR) / "test-fixtures";
    const fs::path folder = root / (name + "-" + BuildFixturesDetail::Digest(name + '\n' + key));
    std::error_code error;
    if (fs::is_directory(folder, error))
        return folder;
    fs::create_directories(root, error);
    const BuildFixturesDetail::FileLock lock(folder.string() + ".lock");
    if (!lock.Held())
        return {};
    if (fs::is_directory(folder, error))
        return folder;
    // What a maker that died left behind.
    const fs::path making = folder.string() + ".making";
    fs::remove_all(making, error);
    fs::create_directories(making, error);
    if (error || !make(making))
    {
        fs::remove_all(making, error);
        return {};
    }
    fs::rename(making, folder, error);
    if (error)
    {
        fs::remove_all(making, error);
        return {};
    }
    return folder;
}

// Copies the fixture (see BuildFixture) into `destination`, which is made if it does not exist; false when the
// fixture could not be made or copied.
inline bool CopyBuildFixture(const std::string& name, const std::string& key,
                             const std::function<bool(const std::filesystem::path&)>& make,
                             const std::filesystem::path& destination)
{
    const std::filesystem::path folder = BuildFixture(name, key, make);
    if (folder.empty())
        return false;
    std::error_code error;
    std::filesystem::create_directories(destination, error);
    std::filesystem::copy(folder, destination, std::filesystem::copy_options::recursive, error);
    return !error;
}
#else
// Programs built outside the tests (the benchmarks) have no build folder to keep fixtures in: they make theirs
// in place, each time.
inline bool CopyBuildFixture(const std::string&, const std::string&,
                             const std::function<bool(const std::filesystem::path&)>& make,
                             const std::filesystem::path& destination)
{
    std::error_code error;
    std::filesystem::create_directories(destination, error);
    return !error && make(destination);
}
#endif

} // namespace TestSupport
