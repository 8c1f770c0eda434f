#pragma once

// Files of the online services that belong to the user alone (the sign-in record, the usage log). They are
// replaced whole, and readable by their owner only from the moment they exist: WriteFileAtomically
// (Framework/FileSystem/AtomicFile.h) with k_privateFileWrite.

#include <string>

#include <boost/filesystem/path.hpp>

#include "Framework/FileSystem/AtomicFile.h"

namespace OnlineFiles
{
// Owner only, with the missing folders made.
inline constexpr AtomicWriteOptions k_privateFileWrite{.sync = true, .ownerOnly = true, .makeFolders = true};

// The whole file, or false when it cannot be read or is larger than `maxBytes`.
bool ReadWholeFile(const boost::filesystem::path& path, size_t maxBytes, std::string& bytes);
}
