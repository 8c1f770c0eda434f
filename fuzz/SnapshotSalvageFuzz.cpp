// Arbitrary bytes as a metadata snapshot, through every check an opening makes of one: its generation is
// read, it is restored whole, and it is salvaged entry by entry (alone, and with the same bytes as its
// backup). The bytes are also parsed as the generation texts of a folder and of a snapshot.
//
// Beyond the sanitizers' checks: a restore or a salvage writes only plain files, never the generation names,
// only inside its target folder, and leaves nothing behind unless it succeeded; a salvage of an archive that
// restores whole loses nothing; a generation text that parses is exactly the text its values format to.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include <boost/filesystem.hpp>

#include "ProjectFileIO/Snapshot.h"
#include "Framework/QVAssert.h"

namespace SnapshotSalvageFuzzLocal
{
namespace fs = boost::filesystem;

struct Scratch
{
    Scratch()
    {
        std::string pattern = (fs::temp_directory_path() / "SnapshotSalvageFuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        folder = pattern;
    }
    ~Scratch()
    {
        boost::system::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    fs::path folder;
};

const fs::path& ScratchFolder()
{
    static const Scratch s_scratch;
    return s_scratch.folder;
}

// Every file of `folder` must be a plain file that is not a generation; true when the folder exists.
bool CheckRestored(const fs::path& folder)
{
    if (!fs::exists(folder))
        return false;
    for (fs::directory_iterator it(folder), end; it != end; ++it)
    {
        const std::string name = it->path().filename().string();
        if (!fs::is_regular_file(fs::symlink_status(it->path())) || name == ProjectIO::k_folderGenerationFile ||
            name == ProjectIO::k_snapshotGenerationEntry)
            std::abort();
    }
    return true;
}

// Nothing but the archive and the target may exist in the scratch folder afterwards.
void CheckNothingElse(const fs::path& archive, const fs::path& target)
{
    for (fs::directory_iterator it(ScratchFolder()), end; it != end; ++it)
    {
        if (it->path() != archive && it->path() != target)
            std::abort();
    }
}

void ParseTexts(const std::string& text)
{
    ProjectIO::FolderGeneration folder;
    if (ProjectIO::ParseFolderGeneration(text, folder) && ProjectIO::FormatFolderGeneration(folder) != text)
        std::abort();
    ProjectIO::StoreGeneration snapshot;
    if (ProjectIO::ParseSnapshotGeneration(text, snapshot) && ProjectIO::FormatSnapshotGeneration(snapshot) != text)
        std::abort();
}

} // namespace SnapshotSalvageFuzzLocal

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace SnapshotSalvageFuzzLocal;
    // Damaged archives are logged; the log is not what is under test.
    LoggingFunc = nullptr;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    ParseTexts(bytes);

    const fs::path archive = ScratchFolder() / "N.tsm";
    const fs::path target = ScratchFolder() / "store";
    std::ofstream(archive.string(), std::ios::binary | std::ios::trunc) << bytes;

    ProjectIO::StoreGeneration generation;
    ProjectIO::ReadSnapshotGeneration(archive, generation);
    if ((generation.m_number == 0) != generation.m_id.empty())
        std::abort();

    // Small limits keep a run quick; the checks are the same at any size.
    ProjectIO::RestoreLimits limits;
    limits.m_maxTotalBytes = uint64_t(64) << 20;
    limits.m_ratioFreeBytes = uint64_t(1) << 20;
    const ProjectIO::RestoreResult restored = ProjectIO::RestoreSnapshot(archive, target, limits);
    if (CheckRestored(target) != (restored == ProjectIO::RestoreResult::Restored))
        std::abort();
    CheckNothingElse(archive, target);
    const bool anyFile = restored == ProjectIO::RestoreResult::Restored && !fs::is_empty(target);
    fs::remove_all(target);

    for (const bool withBackup : {false, true})
    {
        ProjectIO::SalvageReport report;
        const ProjectIO::RestoreResult salvaged =
            ProjectIO::SalvageSnapshot(archive, withBackup ? archive : fs::path(), target, report, limits);
        if (CheckRestored(target) != (salvaged == ProjectIO::RestoreResult::Restored))
            std::abort();
        if (restored == ProjectIO::RestoreResult::Restored &&
            (!report.m_lost.empty() || (anyFile && salvaged != ProjectIO::RestoreResult::Restored)))
            std::abort();
        CheckNothingElse(archive, target);
        fs::remove_all(target);
    }
    return 0;
}
