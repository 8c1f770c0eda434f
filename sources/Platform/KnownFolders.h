#pragma once

// The per-user folders of a Linux desktop account and the location of the engine's own binary.
//
// Base folders follow the XDG base-directory rules ($XDG_CONFIG_HOME, $XDG_DATA_HOME, $XDG_STATE_HOME, each
// ignored unless absolute); user folders follow xdg-user-dirs ($XDG_<NAME>_DIR in the environment, else the
// line of $XDG_CONFIG_HOME/user-dirs.dirs, else ~/<Name>). Paths are UTF-8.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Platform
{
enum class KnownFolder
{
    Home,      // $HOME, else the account's home from the password database
    Config,    // $XDG_CONFIG_HOME, ~/.config
    Data,      // $XDG_DATA_HOME, ~/.local/share
    State,     // $XDG_STATE_HOME, ~/.local/state
    Documents, // XDG_DOCUMENTS_DIR, ~/Documents
    Pictures,  // XDG_PICTURES_DIR, ~/Pictures
    Videos,    // XDG_VIDEOS_DIR, ~/Videos
    Music,     // XDG_MUSIC_DIR, ~/Music
    Temp,      // $TMPDIR when it is an absolute path to a folder, else /tmp
};

// The folder, or empty when it cannot be determined (no home folder known). Nothing is created.
std::string GetKnownFolderPath(KnownFolder folder);

// True for the XDG base and user folders, which a fresh account often lacks and EnsureFolder may create.
bool IsCreatableKnownFolder(KnownFolder folder);

// Creates `path` and its missing parents, each with mode 0700 (the umask may narrow it further). True when
// the path is a folder afterwards.
bool EnsureFolder(const std::string& path);

// The value of one XDG_<NAME>_DIR line of a user-dirs.dirs text: "$HOME/rel" (with shell escapes) or an
// absolute path, per xdg-user-dirs. Empty when the key is missing or its value has another form.
std::string ParseUserDirsValue(std::string_view text, std::string_view key, const std::string& home);

// The absolute path of the shared object (or executable) that holds this code; empty when unknown.
std::string GetModulePath();

// The install prefix of a binary at `modulePath`: the folder above its lib folder ("/usr" for
// "/usr/lib/x86_64-linux-gnu/libtessaly.so", "/opt/t" for "/opt/t/lib/libtessaly.so"), else the folder above
// the one that holds it.
std::string InstallPrefixOf(const std::string& modulePath);

// Whether this process holds `path` (a regular file) open for writing through any descriptor.
bool IsOpenForWritingByThisProcess(const std::string& path);

// The regular files this process holds open for writing, by device and inode, as one look at its
// descriptors finds them: for checking many paths at once.
struct OpenFileIdentities
{
    std::vector<std::pair<uint64_t, uint64_t>> files;
    bool Empty() const { return files.empty(); }
    bool Holds(uint64_t device, uint64_t inode) const;
};
OpenFileIdentities FilesOpenForWritingByThisProcess();
}
