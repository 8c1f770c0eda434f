/*
 * Resolves per-user folders from the environment, the password database and user-dirs.dirs,
 * creates folders on request, and finds out where the engine's binary lies and which files the
 * process has open for writing. GetKnownFolderPath picks one of three lookups, which share the
 * rule that an environment value counts only when it is absolute and otherwise fall back, mostly
 * to a place under the home folder. Failure is reported by an empty string, false or an empty
 * list, not by an error text. Nothing is cached, so each call sees the current environment and
 * file system.
 */
#include "Platform/KnownFolders.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <vector>

namespace Platform
{
namespace
{
// user-dirs.dirs is a few hundred bytes; anything far larger is not that file.
constexpr std::streamsize k_MaxUserDirsBytes = 64 * 1024;

// Treats an unset, empty or relative variable alike, as not set, so callers need only test for an
// empty result before falling back.
std::string AbsoluteEnv(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/')
        return {};
    return value;
}

std::string HomeFolder()
{
    std::string home = AbsoluteEnv("HOME");
    if (!home.empty())
        return home;
    // getpwuid_r stores the strings of the entry in this buffer, so pw_dir is valid only as long
    // as the buffer; returning a std::string copies it out in time.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/')
        return found->pw_dir;
    return {};
}

std::string BaseFolder(const char* variable, const char* underHome)
{
    std::string value = AbsoluteEnv(variable);
    if (!value.empty())
        return value;
    const std::string home = HomeFolder();
    return home.empty() ? std::string() : home + "/" + underHome;
}

std::string ReadSmallFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::string text;
    char buffer[4096];
    // The size is tested before each block of 4096 bytes, so the text stops at 65536 bytes at the
    // latest. A file that cannot be opened gives an empty text.
    while (file && static_cast<std::streamsize>(text.size()) < k_MaxUserDirsBytes)
    {
        file.read(buffer, sizeof(buffer));
        // The last block is usually short: read then sets the fail state, but gcount still tells
        // how many bytes arrived.
        text.append(buffer, static_cast<size_t>(file.gcount()));
    }
    return text;
}

std::string UserFolder(const char* key, const char* fallbackName)
{
    const std::string home = HomeFolder();
    std::string value = AbsoluteEnv(key);
    if (!value.empty())
        return value;
    // Both remaining sources need the home folder: the file's values may start with $HOME, and the
    // fallback lies below it. A known home also means that config below is never empty.
    if (home.empty())
        return {};
    const std::string config = BaseFolder("XDG_CONFIG_HOME", ".config");
    value = ParseUserDirsValue(ReadSmallFile(config + "/user-dirs.dirs"), key, home);
    // A user folder set to the home folder itself means "disabled"; the engine still needs a place.
    if (!value.empty() && value != home && value != home + "/")
        return value;
    return home + "/" + fallbackName;
}

std::string TempFolder()
{
    const std::string value = AbsoluteEnv("TMPDIR");
    struct stat info{};
    // stat follows symbolic links, so a TMPDIR that links to a folder is accepted.
    if (!value.empty() && stat(value.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        return value;
    return "/tmp";
}

// Removes shell backslash escapes from the part of a quoted value after "$HOME".
std::string UnescapeShell(std::string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '\\' && i + 1 < text.size())
            ++i;
        out.push_back(text[i]);
    }
    return out;
}
} // namespace

// Scans line by line for key="value" and keeps the last usable value. With the home /home/u, the
// line XDG_MUSIC_DIR="$HOME/Songs" gives /home/u/Songs. A matching line whose value has another
// form is skipped and does not clear an earlier result.
std::string ParseUserDirsValue(std::string_view text, std::string_view key, const std::string& home)
{
    size_t lineStart = 0;
    std::string result;
    while (lineStart < text.size())
    {
        size_t lineEnd = text.find('\n', lineStart);
        if (lineEnd == std::string_view::npos)
            lineEnd = text.size();
        std::string_view line = text.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;

        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        // The order of the two tests matters: substr throws when its start lies past the end, and
        // the first test has already turned away lines shorter than the key.
        if (line.substr(0, key.size()) != key || line.substr(key.size(), 2) != "=\"")
            continue;
        line.remove_prefix(key.size() + 2);
        // Searching from the end keeps escaped quotes inside the value.
        const size_t close = line.rfind('"');
        if (close == std::string_view::npos)
            continue;
        line = line.substr(0, close);
        // The last assignment wins, as when the file is sourced by a shell.
        if (line.substr(0, 5) == "$HOME" && (line.size() == 5 || line[5] == '/'))
            result = home + UnescapeShell(line.substr(5));
        else if (!line.empty() && line.front() == '/')
            result = UnescapeShell(line);
    }
    return result;
}

std::string GetKnownFolderPath(KnownFolder folder)
{
    switch (folder)
    {
    case KnownFolder::Home:
        return HomeFolder();
    case KnownFolder::Config:
        return BaseFolder("XDG_CONFIG_HOME", ".config");
    case KnownFolder::Data:
        return BaseFolder("XDG_DATA_HOME", ".local/share");
    case KnownFolder::State:
        return BaseFolder("XDG_STATE_HOME", ".local/state");
    case KnownFolder::Documents:
        return UserFolder("XDG_DOCUMENTS_DIR", "Documents");
    case KnownFolder::Pictures:
        return UserFolder("XDG_PICTURES_DIR", "Pictures");
    case KnownFolder::Videos:
        return UserFolder("XDG_VIDEOS_DIR", "Videos");
    case KnownFolder::Music:
        return UserFolder("XDG_MUSIC_DIR", "Music");
    case KnownFolder::Temp:
        return TempFolder();
    }
    // Reached only with a value that is none of the enumerators.
    return {};
}

bool IsCreatableKnownFolder(KnownFolder folder)
{
    return folder != KnownFolder::Home && folder != KnownFolder::Temp;
}

bool EnsureFolder(const std::string& path)
{
    if (path.empty())
        return false;
    struct stat info{};
    if (stat(path.c_str(), &info) == 0)
        return S_ISDIR(info.st_mode);
    // Create each missing component from the top; one that appears meanwhile (EEXIST) is fine.
    for (size_t pos = path.find('/', 1);; pos = path.find('/', pos + 1))
    {
        const std::string prefix = path.substr(0, pos);
        if (!prefix.empty() && prefix.back() != '/' && mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (pos == std::string::npos)
            break;
    }
    // EEXIST may also have meant a plain file of that name, so the final word is left to stat.
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string GetModulePath()
{
    // Looking up this function's own address yields the file it was loaded from, whether that is a
    // library or the program.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&GetModulePath), &info) != 0 && info.dli_fname != nullptr &&
        info.dli_fname[0] == '/')
    {
        char resolved[PATH_MAX];
        if (realpath(info.dli_fname, resolved) != nullptr)
            return resolved;
        return info.dli_fname;
    }
    // The main program is reported under the name it was started with; the kernel knows its real path.
    char buffer[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (length <= 0)
        return {};
    // readlink writes no terminating zero, so the length has to be passed along.
    return std::string(buffer, static_cast<size_t>(length));
}

// Works on the text alone, without touching the file system. "/usr/bin/tool" gives "/usr", "/tool"
// gives "/", and a name without a slash gives an empty string.
std::string InstallPrefixOf(const std::string& modulePath)
{
    auto parentOf = [](const std::string& path) {
        const size_t slash = path.rfind('/');
        if (slash == std::string::npos)
            return std::string();
        return slash == 0 ? std::string("/") : path.substr(0, slash);
    };
    auto nameOf = [](const std::string& path) {
        const size_t slash = path.rfind('/');
        return slash == std::string::npos ? path : path.substr(slash + 1);
    };
    auto isLibFolder = [&](const std::string& path) {
        const std::string name = nameOf(path);
        return name == "lib" || name == "lib64" || name == "lib32";
    };
    std::string folder = parentOf(modulePath);
    // Debian's multiarch layout puts libraries one level further down: /usr/lib/x86_64-linux-gnu.
    if (nameOf(folder).find("-linux-") != std::string::npos && isLibFolder(parentOf(folder)))
        folder = parentOf(folder);
    return parentOf(folder);
}

bool IsOpenForWritingByThisProcess(const std::string& path)
{
    struct stat target{};
    if (stat(path.c_str(), &target) != 0 || !S_ISREG(target.st_mode))
        return false;
    // Comparing device and inode instead of names also finds a file opened through a hard link or
    // a symbolic link.
    return FilesOpenForWritingByThisProcess().Holds(target.st_dev, target.st_ino);
}

OpenFileIdentities FilesOpenForWritingByThisProcess()
{
    OpenFileIdentities identities;
    DIR* fds = opendir("/proc/self/fd");
    if (fds == nullptr)
        return identities;
    for (;;)
    {
        const dirent* entry = readdir(fds);
        if (entry == nullptr)
            break;
        // Skips "." and "..", and the descriptor that opendir itself uses for this listing.
        if (entry->d_name[0] == '.' || dirfd(fds) == std::atoi(entry->d_name))
            continue;
        const std::string fdPath = std::string("/proc/self/fd/") + entry->d_name;
        struct stat opened{};
        // Following the entry leads to the open file itself; pipes, sockets and devices are left
        // out here.
        if (stat(fdPath.c_str(), &opened) != 0 || !S_ISREG(opened.st_mode))
            continue;
        const int flags = fcntl(std::atoi(entry->d_name), F_GETFL);
        // Write-only and read-write descriptors both count. F_GETFL gives -1 if the descriptor was
        // closed in the meantime. A file opened twice is listed twice, which does not change what
        // Holds answers.
        if (flags != -1 && (flags & O_ACCMODE) != O_RDONLY)
            identities.files.emplace_back(uint64_t(opened.st_dev), uint64_t(opened.st_ino));
    }
    closedir(fds);
    return identities;
}

bool OpenFileIdentities::Holds(uint64_t device, uint64_t inode) const
{
    for (const auto& [d, i] : files)
        if (d == device && i == inode)
            return true;
    return false;
}
}
