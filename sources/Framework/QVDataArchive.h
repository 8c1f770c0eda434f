#pragma once

// The data archive "data.qv": the shaders, textures, models and other assets of data/, packed at build time
// into the framework's zip container with every entry enciphered.
//
// The key is one constant of the program, shared by the build step that packs and the start-up that mounts.
// It keeps casual readers out of the assets and nothing more; it is never logged or shown.

#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "TsApi.h"

namespace QV::DataArchive
{

// Opens the archive and registers it with QV::FileSystem (the Resources root then serves its entries).
// False, logged, when the file is missing or not a readable archive.
TS_API bool Mount(const boost::filesystem::path& archive);

// Packs every file under each folder (relative paths as entry names, "/" separators, deflated, enciphered)
// into a new archive, written atomically. Sub-folders named in `skip` (at any depth) are left out. A name
// present in two folders is taken from the first. False, logged, on any failure.
TS_API bool Pack(const std::vector<boost::filesystem::path>& folders, const boost::filesystem::path& archive,
                 const std::vector<std::string>& skip = {});

} // namespace QV::DataArchive
