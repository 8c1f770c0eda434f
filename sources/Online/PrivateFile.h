#pragma once

// Files of the online services that belong to the user alone (the sign-in record, the usage log): replaced
// whole, and readable by their owner only from the moment they exist.

#include <string>

#include <boost/filesystem/path.hpp>

namespace OnlineFiles
{
// Writes `bytes` to "<path>.tmp" created with mode 0600 (missing parent folders are made), syncs it, renames it
// over `path` and syncs the folder. False when a step failed: `path` is then as it was and no temporary file is
// left.
bool WritePrivateFileAtomically(const boost::filesystem::path& path, const std::string& bytes);

// The whole file, or false when it cannot be read or is larger than `maxBytes`.
bool ReadWholeFile(const boost::filesystem::path& path, size_t maxBytes, std::string& bytes);
}
