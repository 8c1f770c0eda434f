/*
 * Packs asset folders into one enciphered zip archive and mounts such an archive for reading. Both
 * directions use the same key constant, so an archive packed under a different key would not match
 * what Mount passes to its reader. Pack first gathers all names, then writes a temporary file and
 * renames it over the target as its last step.
 */
#include "Framework/QVDataArchive.h"

#include <map>
#include <memory>
#include <set>

#include <boost/filesystem.hpp>

#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVAssert.h"
#include "Framework/QVZipReader.h"
#include "Framework/QVZipWriter.h"

namespace QV::DataArchive
{
namespace
{
namespace fs = boost::filesystem;

// Upper- and lower-case letters only, as the archive's readers expect.
constexpr char k_key[] = "hRtKqWmZpLxVbNcYdFgJsE";
static_assert(sizeof(k_key) - 1 == 22, "the archive key has 22 letters");

// Names are taken relative to root, not to the folder being walked, so root/shaders/a.txt becomes
// "shaders/a.txt" at any recursion depth. A skipped folder is matched by its last path component
// and is never entered, so its contents are left out too. emplace keeps an existing entry, which
// lets the folder collected first win a duplicate name.
void Collect(const fs::path& root, const fs::path& folder, const std::set<std::string>& skip,
             std::map<std::string, fs::path>& files, std::set<std::string>& directories)
{
    for (fs::directory_iterator it(folder), end; it != end; ++it)
    {
        const fs::path& path = it->path();
        const std::string name = fs::relative(path, root).generic_string();
        if (fs::is_directory(path))
        {
            if (skip.count(path.filename().string()))
                continue;
            directories.insert(name + "/");
            Collect(root, path, skip, files, directories);
        }
        else if (fs::is_regular_file(path))
            files.emplace(name, path);
    }
}
} // namespace

bool Mount(const fs::path& archive)
{
    FileHandle file = FileSystem::OpenFile(archive, IFile::FILE_READ, Location::WorkingDir);
    if (!file.Valid())
    {
        Print(2, "Missing file: %s", archive.string().c_str());
        return false;
    }
    // Every start mounts the archive and reads a few of its hundreds of entries; their local headers, spread
    // over the whole file, are read when an entry is first opened.
    auto reader = std::make_shared<ZipReader>(file, k_key, ZipReader::LocalHeaders::OnFirstUse);
    // Checked before registration, so an archive that cannot be read is never added to the file
    // system.
    if (!reader->IsValid())
    {
        Print(2, "Not a readable data archive: %s", archive.string().c_str());
        return false;
    }
    FileSystem::AddArchive(reader);
    return true;
}

bool Pack(const std::vector<fs::path>& folders, const fs::path& archive, const std::vector<std::string>& skip)
{
    // Both containers sort by name, so the order of entries does not depend on the order in which
    // the disk lists them.
    std::map<std::string, fs::path> files;
    std::set<std::string> directories;
    const std::set<std::string> skipped(skip.begin(), skip.end());
    boost::system::error_code ec;
    for (const fs::path& folder : folders)
    {
        if (!fs::is_directory(folder, ec))
        {
            Print(2, "Missing folder: %s", folder.string().c_str());
            return false;
        }
        Collect(folder, folder, skipped, files, directories);
    }

    // The temporary file lies beside the target (data.qv.tmp for data.qv), so the rename stays
    // within one directory.
    const fs::path temporary = archive.string() + ".tmp";
    {
        // The block ends the lifetime of the writer and the output handle before the rename below.
        FileHandle out = FileSystem::OpenFile(temporary, IFile::FILE_WRITE, Location::WorkingDir);
        if (!out.Valid())
        {
            Print(2, "Cannot write %s", temporary.string().c_str());
            return false;
        }
        ZipWriter writer(out, k_key);
        // The ordered set lists every folder before what it holds.
        for (const std::string& directory : directories)
            if (!writer.AddDirectory(directory.c_str(), true))
                return false;
        for (const auto& [name, path] : files)
        {
            FileHandle source = FileSystem::OpenFile(path, IFile::FILE_READ, Location::WorkingDir);
            if (!source.Valid() || !writer.AddFile(name, source, 8, true))
            {
                Print(2, "Cannot pack %s", path.string().c_str());
                return false;
            }
        }
        // A failed close returns before the rename, so an archive already at the target path stays
        // as it was.
        if (!writer.Close())
            return false;
    }
    fs::rename(temporary, archive, ec);
    if (ec)
    {
        Print(2, "Cannot replace %s: %s", archive.string().c_str(), ec.message().c_str());
        return false;
    }
    return true;
}

} // namespace QV::DataArchive
