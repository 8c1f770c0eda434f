#pragma once

// File and key helpers shared by the metadata operations. Internal to the project store.

#include <cstddef>
#include <string>

#include <boost/filesystem/path.hpp>

#include "Framework/FileSystem/QVLocation.h"

namespace ProjectIO::MetaFiles
{

// The largest text file (CSV, JSON) that a metadata import reads whole.
inline constexpr size_t k_maxImportFileSize = size_t(64) << 20;

// The text after the last ':' of a key: the record's name in listings.
std::string NameAfterLastColon(const std::string& key);

// The whole file at `path` under `root`, at most `maxBytes`. False (logged for a file too large) when it
// cannot be opened or read whole.
bool ReadWholeFile(const boost::filesystem::path& path, QV::Location::Type root, size_t maxBytes,
                   std::string& bytes);

} // namespace ProjectIO::MetaFiles
