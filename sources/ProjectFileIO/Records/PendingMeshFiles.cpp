/*
 * Settles unfinished mesh exchanges from two facts about each mesh: whether its ".baked" file
 * waits and whether its mark key is stored. The folder-wide entry walks the experiment subfolders,
 * gathers names from marks and waiting files, and hands each to the same routine that serves the
 * single-mesh entry. Results are combined with the call on the left of &&, so one mesh that fails
 * does not keep the rest from being tried. An interrupted run can be repeated, because the mark
 * goes last.
 */
#include "ProjectFileIO/Records/PendingMeshFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "ProjectFileIO/Records/MeshRecords.h"
#include "ProjectFileIO/SafeName.h"
#include "Framework/QVAssert.h"

namespace fs = boost::filesystem;

namespace ProjectIO
{

namespace
{

constexpr const char* k_pendingSuffix = ".baked";
constexpr const char* k_temporarySuffix = ".tmp";
// The records that list a mesh of an experiment: the box, and the older whole-mesh record.
constexpr const char* k_listingPrefixes[] = {"meshBoundingBoxes::", "meshes::"};

// The text must be longer than the ending: a file named just ".baked" does not match, so the mesh
// name cut from a match is never empty.
bool EndsWith(const std::string& text, const std::string& ending)
{
    return text.size() > ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

void SyncFolder(const fs::path& folder)
{
    // A rename changes the folder's entries, so it is the folder, not the file, that must be
    // synced for the rename to outlast a power loss.
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0 || ::fsync(descriptor) != 0)
        Print(1, "Could not sync the folder %s: %s\n", folder.string().c_str(), std::strerror(errno));
    if (descriptor >= 0)
        ::close(descriptor);
}

// The exchange of the mesh file at `path`, whose mark is the full key `markKey`.
bool FinishExchange(DBAccessor& db, const std::string& markKey, const fs::path& path, const std::string& name)
{
    const fs::path pending = PendingMeshFilePath(path);
    boost::system::error_code error;
    std::string mark;
    const bool marked = db.Get(markKey, mark);
    // symlink_status does not follow links, so a symbolic link under the waiting name does not
    // count as a waiting file. With neither file nor mark, everything below is skipped and the
    // result is true.
    const bool waiting = fs::is_regular_file(fs::symlink_status(pending, error));
    if (waiting && !marked)
    {
        // Its records never went in: the old file and records stand.
        fs::remove(pending, error);
        return true;
    }
    if (waiting)
    {
        // rename replaces an existing file in one step, so the mesh's path holds either the whole
        // old geometry or the whole new one.
        if (std::rename(pending.c_str(), path.c_str()) != 0)
        {
            Print(2, "The new geometry of the mesh %s could not take its place: %s\n", name.c_str(),
                  std::strerror(errno));
            return false;
        }
        // This comes before the mark is deleted. If the deletion lasted but the rename did not,
        // the next run would find a waiting file without a mark and drop geometry whose records
        // are already stored.
        SyncFolder(path.parent_path());
    }
    if (marked && !db.ApplyBatch({}, {markKey}, {}))
    {
        Print(2, "The finished exchange of the mesh %s could not be noted; it is finished again next time\n",
              name.c_str());
        return false;
    }
    return true;
}

// The names listed by the experiment's records, with their material files: no leftover can be one of them.
std::set<std::string> OwnedNames(const DBAccessor& db, const std::string& experiment)
{
    std::set<std::string> owned;
    for (const char* family : k_listingPrefixes)
    {
        const std::string prefix = experiment + "::" + family;
        for (DBAccessor::PrefixIterator it(db, prefix); it.Valid(); it.Next())
        {
            // With experiment "e1", the key "e1::meshes::cell.obj" loses its 12-character prefix
            // and gives "cell.obj", which also reserves "cell.mtl".
            const std::string name = it.GetKey().substr(prefix.size());
            owned.insert(name);
            owned.insert(MaterialFileName(name));
        }
    }
    return owned;
}

bool FinishExperiment(DBAccessor& db, const std::string& experiment, const fs::path& folder)
{
    const std::set<std::string> owned = OwnedNames(db, experiment);
    const std::string markPrefix = experiment + "::" + k_pendingMeshFileMark;
    // A set, so a mesh with both a mark and a waiting file is handled once. Names are collected
    // first and acted on later, when neither the store nor the folder is still being iterated.
    std::set<std::string> names;
    for (DBAccessor::PrefixIterator it(db, markPrefix); it.Valid(); it.Next())
        names.insert(it.GetKey().substr(markPrefix.size()));
    std::vector<fs::path> cutOff;
    boost::system::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    {
        const std::string file = it->path().filename().string();
        // Kept apart from the loop's own error code, so an entry whose status cannot be read is
        // skipped without ending the walk.
        boost::system::error_code kind;
        if (owned.count(file) || !fs::is_regular_file(fs::symlink_status(it->path(), kind)))
            continue;
        // Tested first by the last suffix: "cell.obj.baked.tmp" is a cut-off write, while
        // "cell.obj.baked" adds the mesh name "cell.obj".
        if (EndsWith(file, k_temporarySuffix))
            cutOff.push_back(it->path());
        else if (EndsWith(file, k_pendingSuffix))
            names.insert(file.substr(0, file.size() - std::strlen(k_pendingSuffix)));
    }
    // Writes cut off before their rename: what each was replacing is still in place.
    for (const fs::path& path : cutOff)
    {
        fs::remove(path, error);
        Print(0, "A file left by an interrupted write was removed: %s\n", path.string().c_str());
    }
    bool finished = true;
    for (const std::string& name : names)
    {
        // Names taken from marks are store text and need not be usable file names. An empty path
        // leaves the mark in place and does not count as a failure.
        const fs::path path = SafeChildPath(folder, name);
        if (!path.empty())
            finished = FinishExchange(db, markPrefix + name, path, name) && finished;
        else
            Print(1, "The mesh exchange mark of %s names no file that can be in the folder; it is left\n",
                  name.c_str());
    }
    return finished;
}

} // namespace

fs::path PendingMeshFilePath(const fs::path& path)
{
    // The suffix follows the whole file name, extension included, so cutting it off in
    // FinishExperiment gives back the exact mesh name.
    return path.parent_path() / (path.filename().string() + k_pendingSuffix);
}

bool FinishPendingMeshFile(DBAccessor& db, const fs::path& path, const std::string& name)
{
    std::string markKey;
    if (!db.MakeExperimentKey(k_pendingMeshFileMark + name, markKey))
        return false;
    return FinishExchange(db, markKey, path, name);
}

bool FinishPendingMeshFiles(DBAccessor& db, const fs::path& meshesFolder)
{
    boost::system::error_code error;
    // Having nothing to work on counts as success.
    if (meshesFolder.empty() || !db.IsOpen() || !fs::is_directory(fs::symlink_status(meshesFolder, error)))
        return true;
    bool finished = true;
    for (fs::directory_iterator it(meshesFolder, error), end; !error && it != end; it.increment(error))
    {
        const std::string experiment = it->path().filename().string();
        boost::system::error_code kind;
        // Folders that are not registered experiments are passed over with their contents
        // untouched, leftovers included.
        if (!fs::is_directory(fs::symlink_status(it->path(), kind)) || !DBAccessor::IsValidExperimentName(experiment) ||
            !db.HasDirectory(experiment))
            continue;
        finished = FinishExperiment(db, experiment, it->path()) && finished;
    }
    return finished;
}

} // namespace ProjectIO
