#pragma once

// File and key helpers shared by the metadata operations. Internal to the project store.

#include <cstddef>
#include <string>

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include "QV/FileSystem/QVLocation.h"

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

// Replaces `path` (relative to the working directory when not absolute) atomically: the bytes go to
// "<path>.tmp" in the same folder, which is synced and renamed over `path`, then the folder is synced.
// False, with the target untouched and no temporary file left, when any step fails; the failure is logged.
bool WriteFileAtomically(const boost::filesystem::path& path, const std::string& bytes);
// The same without either sync, for a file whose loss in a power cut costs nothing (a kill keeps it whole).
bool WriteFileAtomicallyUnsynced(const boost::filesystem::path& path, const std::string& bytes);

// The same for a file that another writer fills: `fill` receives the temporary path and answers whether it
// wrote it completely; only then is it synced (unless `sync` is false) and renamed over `path`.
template<class Fill> bool ReplaceFileAtomically(const boost::filesystem::path& path, Fill&& fill, bool sync = true);

// Syncs a written file and renames it over `path`, then syncs the folder; removes `temporary` on failure.
bool CommitTemporaryFile(const boost::filesystem::path& temporary, const boost::filesystem::path& path,
                         bool sync = true);

template<class Fill> bool ReplaceFileAtomically(const boost::filesystem::path& path, Fill&& fill, bool sync)
{
    boost::filesystem::path temporary = path;
    temporary += ".tmp";
    if (!fill(temporary))
    {
        boost::system::error_code error;
        boost::filesystem::remove(temporary, error);
        return false;
    }
    return CommitTemporaryFile(temporary, path, sync);
}

} // namespace ProjectIO::MetaFiles
