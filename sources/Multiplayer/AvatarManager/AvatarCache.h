#pragma once

// The avatar cache: the folder "avatars" of LocalAppData, one ".glb" file per avatar and version, named from
// the model's address. The stem is the text after the last "=" or "/" of the address, up to its last ".glb";
// the file is the stem, ".", the version and ".glb" (".../abc.glb" at version 3 is abc.3.glb, "...?id=xyz" is
// xyz.3.glb, an address ending in "/" is .3.glb). Addresses come from peers, so characters other than letters,
// digits, ".", "_" and "-" become "_": no stem reaches the folder's listing pattern or names another folder.
//
// Files are written whole or not at all: into a fresh temporary file of the folder, synced, then renamed over
// the target, so a kill or a full disk during the write leaves the old file (or none) and never a torn one.

#include <string>
#include <vector>

#include "TsApi.h"

namespace AvatarCache
{
inline constexpr const char* k_folder = "avatars";

TS_API std::string Stem(const std::string& url);
TS_API std::string FileName(const std::string& url, int version);

// The cache folder's absolute path; made when missing. Empty when it cannot be made.
TS_API std::string Folder();
TS_API bool Exists(const std::string& name);
// Writes `bytes` as the cache file `name` (created or replaced). False, with the old file untouched, when the
// folder, the write (a full disk included) or the rename fails.
TS_API bool Write(const std::string& name, const std::string& bytes);
TS_API bool Read(const std::string& name, std::string& bytes, size_t maxBytes);
TS_API void Remove(const std::string& name);
// The cached versions of the stem ("<stem>.<digits>.glb"), oldest first by creation (then by version).
TS_API std::vector<std::string> Versions(const std::string& stem);
// Copies one cache file to another name, as atomically as Write.
TS_API bool Copy(const std::string& from, const std::string& to);
}
