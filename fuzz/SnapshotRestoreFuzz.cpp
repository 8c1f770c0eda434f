// Arbitrary bytes as a metadata snapshot (a zip archive from an export or a download), through the public
// check and restore: IsValidSnapshot, and RestoreSnapshot into a store folder that does not exist yet.
//
// Beyond the sanitizers' checks: a restored folder holds only regular files with plain names, within the
// limit given, and only from an archive the check accepts; any other outcome leaves nothing behind (no
// store folder, nothing beside it).
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include <boost/filesystem.hpp>

#include "FuzzScratchFolder.h"
#include "ProjectFileIO/Snapshot.h"
#include "Framework/QVAssert.h"

namespace SnapshotRestoreFuzzLocal
{
namespace fs = boost::filesystem;

constexpr uint64_t k_maxTotalBytes = uint64_t(8) << 20;

void Quiet(const char*, va_list) {}

const fs::path& Folder()
{
    static const FuzzScratchFolder s_scratch("ts-snapshot-fuzz");
    static const fs::path s_folder = [] {
        LoggingFunc = Quiet;
        return s_scratch.Path();
    }();
    return s_folder;
}

size_t CountEntries(const fs::path& folder)
{
    size_t count = 0;
    for (fs::directory_iterator it(folder), end; it != end; ++it)
        ++count;
    return count;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace SnapshotRestoreFuzzLocal;
    const fs::path archive = Folder() / "sample.tsm";
    const fs::path store = Folder() / ".sample_meta";
    std::ofstream(archive.string(), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), std::streamsize(size));

    const bool valid = ProjectIO::IsValidSnapshot(archive);
    ProjectIO::RestoreLimits limits;
    limits.m_maxTotalBytes = k_maxTotalBytes;
    limits.m_keepFreeBytes = 0;
    const ProjectIO::RestoreResult result = ProjectIO::RestoreSnapshot(archive, store, limits);
    if (result == ProjectIO::RestoreResult::Restored)
    {
        if (!valid)
            std::abort();
        uint64_t total = 0;
        for (fs::directory_iterator it(store), end; it != end; ++it)
        {
            const std::string name = it->path().filename().string();
            if (!fs::is_regular_file(fs::symlink_status(it->path())) || name.empty() || name == "." || name == ".." ||
                name.find('/') != std::string::npos)
                std::abort();
            total += fs::file_size(it->path());
        }
        if (total > k_maxTotalBytes)
            std::abort();
        fs::remove_all(store);
    }
    else if (fs::exists(fs::symlink_status(store)) || CountEntries(Folder()) != 1)
        std::abort();
    fs::remove(archive);
    return 0;
}
