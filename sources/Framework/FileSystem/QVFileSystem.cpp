/*
 * Turns a path and a root into a file, a status, a copy or a listing. Operations that take a root
 * branch on it: Resources walks the shared registry, WorkingDir uses the path as given, and named
 * roots go through NamedPath and ProductFolder, where the check of the Temp folder sits. An empty
 * path is the common sign for "no such place" and is tested before the disk is touched. Opening
 * and copying may create folders on the way, while queries, Delete and Rename resolve paths
 * without creating any. Most disk calls take an error_code, so a failure comes back as false, an
 * empty path or an invalid handle.
 */
#include "Framework/FileSystem/QVFileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>

#include <boost/filesystem/operations.hpp>

#include "Platform/KnownFolders.h"
#include "Framework/FileSystem/QVWildCmp.h"
#include "Framework/QVAssert.h"
#include "Framework/QVString.h"
#include "Framework/QVZipReader.h"

namespace fs = boost::filesystem;

namespace QV
{
namespace
{
// Part of the on-disk layout: with another name, files already stored under the named roots would
// no longer be found.
constexpr const char* k_ProductFolder = "Tessaly";

// The order of both vectors is the lookup order. An archive pointer may be null, because
// AddArchive stores what it is given, so each loop over `archives` tests the pointer first.
struct Registry
{
    std::vector<fs::path> searchPaths;
    std::vector<ZipReaderPtr> archives;
};

// A function-local static is built on first use, so registering from another file's static
// initialiser does not depend on initialisation order.
Registry& GetRegistry()
{
    static Registry registry;
    return registry;
}

// ProgramFiles and InstallationDir fall to the default on purpose: they are not user folders, and
// RootFolder derives them from the module path instead.
std::optional<Platform::KnownFolder> KnownFolderOf(Location::Type root)
{
    using Platform::KnownFolder;
    switch (root)
    {
    case Location::RoamingAppData:
        return KnownFolder::Config;
    case Location::LocalAppData:
        return KnownFolder::Data;
    case Location::UserPictures:
        return KnownFolder::Pictures;
    case Location::UserVideos:
        return KnownFolder::Videos;
    case Location::ProgramData:
        return KnownFolder::State;
    case Location::Documents:
        return KnownFolder::Documents;
    case Location::Temp:
        return KnownFolder::Temp;
    case Location::UserMusic:
        return KnownFolder::Music;
    case Location::User:
        return KnownFolder::Home;
    default:
        return std::nullopt;
    }
}

bool IsNamedRoot(Location::Type root)
{
    // The range test matters because roots also arrive as plain integers: 13 is refused. It relies
    // on Resources being the lowest value and InstallationDir the highest, so a root added at the
    // end needs this bound moved.
    return root != Location::Resources && root != Location::WorkingDir && root >= Location::Resources &&
           root <= Location::InstallationDir;
}

// The root folder itself, without the product folder; "." when the platform cannot give it.
std::string RootFolder(Location::Type root)
{
    std::string folder;
    if (const auto known = KnownFolderOf(root))
        folder = Platform::GetKnownFolderPath(*known);
    else if (root == Location::ProgramFiles)
        folder = Platform::InstallPrefixOf(Platform::GetModulePath());
    else if (root == Location::InstallationDir)
    {
        // The first parent_path drops the file name, the second the folder holding it:
        // /opt/app/lib/x.so gives /opt/app/lib, then /opt/app.
        const fs::path module = Platform::GetModulePath();
        if (!module.empty())
            folder = module.parent_path().parent_path().string();
    }
    return folder.empty() ? std::string(".") : folder;
}

// The Temp product folder is shared ground (/tmp): anyone could have put a link or a folder of their own there
// first. Only a real folder of ours that nobody else may write to is used.
bool IsPrivateFolder(const fs::path& folder, bool& missing)
{
    // lstat does not follow a link, so a link fails S_ISDIR below even when it points to a folder
    // this user owns.
    struct stat info{};
    missing = false;
    if (lstat(folder.c_str(), &info) != 0)
    {
        // Only ENOENT counts as missing. Any other error, such as a denied lookup, leaves
        // `missing` false, and the caller then refuses the folder.
        missing = errno == ENOENT;
        return false;
    }
    // Write permission for group or others is what disqualifies a folder: modes 0700 and 0755
    // pass, 0775 does not.
    return S_ISDIR(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// root/"Tessaly" for a named root, created (with the XDG root folder) when `create`; empty when the Temp
// product folder is refused.
fs::path ProductFolder(Location::Type root, bool create)
{
    const std::string base = RootFolder(root);
    const auto known = KnownFolderOf(root);
    // The root has to come first, since create_directory below makes a single level and fails when
    // its parent is missing.
    if (create && known && Platform::IsCreatableKnownFolder(*known))
        Platform::EnsureFolder(base);
    const fs::path folder = fs::path(base) / k_ProductFolder;
    if (root != Location::Temp)
    {
        if (create)
        {
            // The error is dropped: an existing folder is not an error, and a real failure shows
            // up when the caller opens a file inside.
            boost::system::error_code ec;
            fs::create_directory(folder, ec);
        }
        return folder;
    }
    // The result is ignored because the folder usually exists already; the check below judges
    // whatever is there now. Passing the mode here means the folder never exists with wider
    // permissions in between.
    if (create)
        mkdir(folder.c_str(), 0700);
    bool missing = false;
    // A missing folder is acceptable to a mere query, which then simply finds nothing in it. With
    // `create` set, still missing means mkdir failed, and the result is empty without the message
    // below.
    if (IsPrivateFolder(folder, missing) || (missing && !create))
        return folder;
    if (!missing)
    {
        Print(2, "Temporary folder %s is not private to this user and is not used.", folder.c_str());
        PrintFunc("File:%s\nline:%d\n", __FILE__, __LINE__);
    }
    return {};
}

// root/"Tessaly"/p for a named root; empty when the product folder is refused.
fs::path NamedPath(const fs::path& p, Location::Type root, bool create)
{
    const fs::path folder = ProductFolder(root, create);
    // The empty case needs its own branch: an empty folder joined with p would give p itself,
    // which would then resolve against the working directory.
    return folder.empty() ? fs::path() : folder / p;
}

// The path an operation on disk uses for p in a root other than Resources; empty when there is none.
fs::path DiskPath(const fs::path& p, Location::Type root)
{
    if (root == Location::WorkingDir)
        return p;
    if (!IsNamedRoot(root))
        return {};
    // `create` is false so that asking about, deleting or renaming a file never leaves a new
    // product folder behind.
    return NamedPath(p, root, false);
}

// Links are followed, so a link to a file counts as a file and a dangling one as absent. Devices,
// sockets and pipes count as absent too.
bool ExistsAsFileOrFolder(const fs::path& p)
{
    boost::system::error_code ec;
    const fs::file_status status = fs::status(p, ec);
    return !ec && (fs::is_regular_file(status) || fs::is_directory(status));
}

bool IsFolder(const fs::path& p)
{
    boost::system::error_code ec;
    return fs::is_directory(p, ec) && !ec;
}

// fopen opens a folder for reading on this platform; the engine treats that, as everywhere, as a failed open.
FileHandle OpenStdio(const fs::path& p, IFile::MODE mode)
{
    // The empty path given to StdioFile stands for the failed open, while the handle still carries
    // p, so a caller can tell which path was tried.
    if (IsFolder(p))
        return FileHandle(new StdioFile(fs::path(), mode), p);
    return FileHandle(new StdioFile(p, mode), p);
}

enum class StatusKind
{
    File,
    Folder
};

// Status of a path on disk; logs for folders when the status cannot be read for a reason other than absence.
bool HasStatus(const fs::path& p, StatusKind kind)
{
    // DiskPath returns an empty path for an unknown root or a refused Temp folder; both end here
    // as "no".
    if (p.empty())
        return false;
    boost::system::error_code ec;
    const fs::file_status status = fs::status(p, ec);
    if (ec)
    {
        // A missing path has the type file_not_found, not status_error, so plain absence stays
        // silent while, for example, a denied lookup is logged.
        if (kind == StatusKind::Folder && status.type() == fs::status_error)
        {
            Print(1, "Error checking directory status: %s", ec.message().c_str());
            PrintFunc("File:%s\nline:%d\n", __FILE__, __LINE__);
        }
        return false;
    }
    return kind == StatusKind::File ? fs::is_regular_file(status) : fs::is_directory(status);
}

// Creation time where the file system records one, else the last change of contents; none when unreadable.
std::optional<std::pair<int64_t, uint32_t>> CreationTime(const fs::path& p)
{
    struct statx info{};
    if (statx(AT_FDCWD, p.c_str(), 0, STATX_BTIME | STATX_MTIME, &info) != 0)
        return std::nullopt;
    // The mask returned by statx tells which fields were really filled in; a requested field whose
    // bit is unset must not be read.
    if (info.stx_mask & STATX_BTIME)
        return std::make_pair(static_cast<int64_t>(info.stx_btime.tv_sec), info.stx_btime.tv_nsec);
    if (info.stx_mask & STATX_MTIME)
        return std::make_pair(static_cast<int64_t>(info.stx_mtime.tv_sec), info.stx_mtime.tv_nsec);
    return std::nullopt;
}

// With times 5, none and 3 for a, b and c, the result is c, a, b.
void SortByCreationTime(const fs::path& folder, std::vector<std::string>& names)
{
    // Each time is read once, so the order stays consistent within the sort; names without one go last.
    std::vector<std::pair<std::optional<std::pair<int64_t, uint32_t>>, std::string>> keyed;
    keyed.reserve(names.size());
    // std::move is only a cast here: the string is taken inside emplace_back, after CreationTime
    // has already read the name.
    for (std::string& name : names)
        keyed.emplace_back(CreationTime(folder / name), std::move(name));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        // When just one side has a time, that side goes first. Two names without a time compare as
        // equal, which the stable sort turns into "keep their order".
        if (a.first.has_value() != b.first.has_value())
            return a.first.has_value();
        return a.first.has_value() && *a.first < *b.first;
    });
    for (size_t i = 0; i < names.size(); ++i)
        names[i] = std::move(keyed[i].second);
}

std::string FormatDateTime(const std::tm& t)
{
    char text[64];
    // tm counts years from 1900 and months from 0, hence the two additions. Fixed widths with
    // leading zeros make the text sort in time order.
    std::snprintf(text, sizeof(text), "%04u-%02u-%02u_%02u-%02u-%02u", static_cast<unsigned>(t.tm_year + 1900),
                  static_cast<unsigned>(t.tm_mon + 1), static_cast<unsigned>(t.tm_mday),
                  static_cast<unsigned>(t.tm_hour), static_cast<unsigned>(t.tm_min), static_cast<unsigned>(t.tm_sec));
    return text;
}

// On failure the three outputs keep the values the caller put in.
bool SetTimesFrom(const fs::path& p, time_t& creation, time_t& access, time_t& write)
{
    boost::system::error_code ec;
    const time_t t = fs::last_write_time(p, ec);
    if (ec)
        return false;
    creation = access = write = t;
    return true;
}
} // namespace

void FileSystem::AddArchive(ZipReaderPtr archive)
{
    GetRegistry().archives.push_back(std::move(archive));
}

void FileSystem::AddResourcesSearchPath(const fs::path& path)
{
    // The path is kept as given, so a relative search path follows the working directory at the
    // time of each lookup.
    GetRegistry().searchPaths.push_back(path);
}

fs::path FileSystem::GetAbsolutePath(const fs::path& path, Location::Type root)
{
    if (path.is_absolute())
        return path;
    if (root == Location::Resources)
    {
        const Registry& registry = GetRegistry();
        // The path returned for an archive hit names an entry, not a file on disk, and nothing in
        // it shows the difference. IsNonEmptyFile therefore asks the archives before using this
        // result on disk.
        for (const ZipReaderPtr& archive : registry.archives)
            if (archive && (archive->FileExists(path) || archive->DirExists(path)))
                return path;
        for (const fs::path& search : registry.searchPaths)
            if (ExistsAsFileOrFolder(search / path))
                return search / path;
        return {};
    }
    if (root == Location::WorkingDir)
    {
        if (!ExistsAsFileOrFolder(path))
            return {};
        boost::system::error_code ec;
        const fs::path absolute = fs::absolute(path, fs::current_path(ec));
        // `ec` comes from current_path: without a readable working directory there is no base to
        // make the path absolute.
        return ec ? fs::path() : absolute;
    }
    if (!IsNamedRoot(root))
        return {};
    return NamedPath(path, root, false);
}

FileHandle FileSystem::OpenFile(const fs::path& path, IFile::MODE mode, Location::Type root)
{
    // No folder is created for this root; the parent has to exist already when a new file is to be
    // written.
    if (root == Location::WorkingDir)
        return OpenStdio(path, mode);
    if (root == Location::Resources)
    {
        const Registry& registry = GetRegistry();
        for (const ZipReaderPtr& archive : registry.archives)
        {
            if (!archive)
                continue;
            // `mode` is not passed on: a name held by an archive gives the read-only entry
            // whatever mode was asked for.
            FileHandle handle = archive->OpenFile(path);
            if (handle.Valid())
                return handle;
        }
        for (const fs::path& search : registry.searchPaths)
        {
            const fs::path candidate = search / path;
            boost::system::error_code ec;
            // symlink_status sees the link itself, so a dangling link ends the search here instead
            // of letting a later search path answer. Since something must exist already, a write
            // mode cannot add a new name under Resources.
            if (fs::exists(fs::symlink_status(candidate, ec)))
                return OpenStdio(candidate, mode);
        }
        return FileHandle();
    }
    if (!IsNamedRoot(root))
        return FileHandle();

    const fs::path target = NamedPath(path, root, true);
    if (target.empty())
        return FileHandle(new StdioFile(fs::path(), mode), target);
    boost::system::error_code ec;
    // Only the folders above the file are made. The error is ignored because the open that follows
    // fails if they are still missing.
    fs::create_directories(target.parent_path(), ec);
    // A path without an extension is never made into a folder here: the caller asked for a file.
    return OpenStdio(target, mode);
}

FileHandle FileSystem::OpenFile(const std::string& path, IFile::MODE mode, Location::Type root)
{
    // Narrow text is UTF-8, which is also what the path holds on this platform.
    return OpenFile(fs::path(path), mode, root);
}

FileHandle FileSystem::OpenFile(const char* path, IFile::MODE mode, Location::Type root)
{
    // Building a path from a null pointer is undefined, so null is turned into an empty path
    // first.
    return OpenFile(fs::path(path != nullptr ? path : ""), mode, root);
}

FileHandle FileSystem::OpenFileAuto(const fs::path& path, IFile::MODE mode)
{
    // With a write mode this step succeeds only for a name that exists already. The WorkingDir
    // step may then create the file, so LocalAppData is reached when that open fails too.
    FileHandle handle = OpenFile(path, mode, Location::Resources);
    if (handle.Valid())
        return handle;
    handle = OpenFile(path, mode, Location::WorkingDir);
    if (handle.Valid())
        return handle;
    return OpenFile(path, mode, Location::LocalAppData);
}

bool FileSystem::IsFile(const fs::path& path, Location::Type root)
{
    if (root != Location::Resources)
        return HasStatus(DiskPath(path, root), StatusKind::File);
    const Registry& registry = GetRegistry();
    for (const ZipReaderPtr& archive : registry.archives)
        if (archive && archive->FileExists(path))
            return true;
    for (const fs::path& search : registry.searchPaths)
        if (HasStatus(search / path, StatusKind::File))
            return true;
    return false;
}

bool FileSystem::IsDirectory(const fs::path& path, Location::Type root)
{
    if (root != Location::Resources)
        return HasStatus(DiskPath(path, root), StatusKind::Folder);
    const Registry& registry = GetRegistry();
    for (const ZipReaderPtr& archive : registry.archives)
        if (archive && archive->GetDirectory(path) != nullptr)
            return true;
    for (const fs::path& search : registry.searchPaths)
        if (HasStatus(search / path, StatusKind::Folder))
            return true;
    return false;
}

bool FileSystem::IsNonEmptyFile(const fs::path& path, Location::Type root)
{
    if (!IsFile(path, root))
        return false;
    // Archives are asked in the same order as in IsFile, so the size belongs to the entry that
    // OpenFile would find first.
    if (root == Location::Resources && !path.is_absolute())
    {
        // An archive entry has no file on disk: its size is that of its contents.
        for (const ZipReaderPtr& archive : GetRegistry().archives)
            if (archive && archive->FileExists(path))
            {
                const FileHandle entry = archive->OpenFile(path);
                return entry.Valid() && entry.GetSize() != 0;
            }
    }
    boost::system::error_code ec;
    const auto size = fs::file_size(GetAbsolutePath(path, root), ec);
    // file_size returns the largest possible value on failure, which would pass as non-empty if
    // `ec` were not tested.
    return !ec && size != 0;
}

bool FileSystem::IsLocal(fs::path path, Location::Type root)
{
    // Files on this platform have no cloud placeholders: a file that can be queried is local.
    const fs::path absolute = GetAbsolutePath(path, root);
    struct stat info{};
    return !absolute.empty() && stat(absolute.c_str(), &info) == 0;
}

void FileSystem::Delete(const fs::path& path, Location::Type root)
{
    const fs::path target = DiskPath(path, root);
    if (target.empty())
        return;
    boost::system::error_code ec;
    // The link itself is looked at, so a symbolic link matches neither branch below: it stays, and
    // what it points to is not emptied.
    const fs::file_status status = fs::symlink_status(target, ec);
    if (ec)
        return;
    if (fs::is_regular_file(status))
        fs::remove(target, ec);
    else if (fs::is_directory(status))
        fs::remove_all(target, ec);
}

bool FileSystem::MkDir(const fs::path& path)
{
    const fs::path parent = path.parent_path();
    // For "a/b/c" the folder "a/b" must exist. A bare name has an empty parent and goes straight
    // to create_directory, which returns false when the folder is already there.
    if (!parent.empty() && !IsFolder(parent))
        return false;
    boost::system::error_code ec;
    return fs::create_directory(path, ec) && !ec;
}

bool FileSystem::Copy(const fs::path& from, Location::Type fromRoot, const fs::path& to, Location::Type toRoot)
{
    if (IsFile(from, fromRoot))
    {
        const FileHandle source = OpenFile(from, IFile::FILE_READ, fromRoot);
        if (!source.Valid())
            return false;
        const std::string bytes = source.ReadAll();
        // A short read ends the copy before the target is opened, so an existing target keeps its
        // contents.
        if (bytes.size() != source.GetSize())
            return false;
        FileHandle target = OpenFile(to, IFile::FILE_WRITE, toRoot);
        if (!target.Valid())
            return false;
        // The three results are kept apart so that Flush and Close run even after a failed write;
        // they are combined only at the end.
        const bool written = target.Write(bytes.data(), bytes.size());
        const fs::path targetPath = target.GetPath();
        const bool flushed = target.Flush();
        const bool closed = target.Close();
        // The size check also catches a target that another handle still holds open.
        boost::system::error_code ec;
        return written && flushed && closed && fs::file_size(targetPath, ec) == bytes.size() && !ec;
    }
    if (IsDirectory(from, fromRoot))
    {
        // This must precede the parent check below, which would otherwise fail on first use of the
        // root because GetAbsolutePath creates nothing.
        if (IsNamedRoot(toRoot))
            ProductFolder(toRoot, true);
        // A folder in WorkingDir does not exist yet, so GetAbsolutePath would not name it.
        const fs::path target = toRoot == Location::WorkingDir ? to : GetAbsolutePath(to, toRoot);
        // One level is enough: each recursive call finds the parent made by the call above it.
        if (!target.empty() && (target.parent_path().empty() || IsFolder(target.parent_path())))
        {
            boost::system::error_code ec;
            fs::create_directory(target, ec);
        }
        std::vector<std::string> names;
        // Listing by the resolved path lets one call serve folders on disk and in archives. The
        // order of entries does not matter for a copy, so sorting is off.
        GetFileList(GetAbsolutePath(from, fromRoot).string() + "/*", names, false);
        bool allCopied = true;
        for (const std::string& name : names)
            allCopied = Copy(from / name, fromRoot, to / name, toRoot) && allCopied;
        return allCopied;
    }
    return false;
}

bool FileSystem::Rename(const fs::path& from, const fs::path& to, Location::Type root)
{
    if (root == Location::Resources)
        return false;
    const fs::path source = DiskPath(from, root);
    const fs::path target = DiskPath(to, root);
    if (source.empty() || target.empty() || !ExistsAsFileOrFolder(source))
        return false;
    boost::system::error_code ec;
    // A rename cannot cross file systems; if a mount point lies between the two paths, this
    // returns false and nothing is copied instead.
    fs::rename(source, target, ec);
    return !ec;
}

bool FileSystem::GetFileList(const std::string& spec, std::vector<std::string>& names, bool sort)
{
    const fs::path specPath(spec);
    const std::string pattern = spec.empty() ? std::string("*") : specPath.filename().string();
    const fs::path folder = spec.empty() ? fs::path() : specPath.parent_path();

    fs::path foundIn;
    bool found = false;
    if (IsFolder(folder))
    {
        boost::system::error_code ec;
        // A file still being written here is not ready to be listed. The process's descriptors are looked at
        // once for the whole folder, and only when one of them writes are the names compared with it.
        const Platform::OpenFileIdentities writing = Platform::FilesOpenForWritingByThisProcess();
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        {
            const std::string name = it->path().filename().string();
            if (!WildCmp(name.c_str(), pattern.c_str()))
                continue;
            struct stat status{};
            // Device and inode together identify a file whatever name or link leads to it. Testing
            // Empty first saves a stat for each entry in the usual case.
            if (!writing.Empty() && ::stat(it->path().c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
                writing.Holds(uint64_t(status.st_dev), uint64_t(status.st_ino)))
                continue;
            names.push_back(name);
        }
        // An existing folder settles the search even when no name matched, so archives and search
        // paths are not mixed into the listing.
        found = true;
        foundIn = folder;
    }
    if (!found)
    {
        for (const ZipReaderPtr& archive : GetRegistry().archives)
        {
            const ZipReader::Directory* directory = archive ? archive->GetDirectory(folder) : nullptr;
            if (directory == nullptr)
                continue;
            for (const auto& [name, id] : directory->m_files)
                if (WildCmp(name.c_str(), pattern.c_str()))
                    names.push_back(name);
            found = true;
            // A named folder that reaches this point is not a folder on disk, so sorting finds no
            // times below it and keeps the order of the names.
            foundIn = folder;
            break;
        }
    }
    if (!found)
    {
        for (const fs::path& search : GetRegistry().searchPaths)
        {
            const fs::path candidate = search / folder;
            if (!IsFolder(candidate))
                continue;
            boost::system::error_code ec;
            for (fs::directory_iterator it(candidate, ec), end; !ec && it != end; it.increment(ec))
            {
                const std::string name = it->path().filename().string();
                if (WildCmp(name.c_str(), pattern.c_str()))
                    names.push_back(name);
            }
            found = true;
            // The full candidate, not `folder`, is needed here, as the sort reads the times of
            // candidate/name.
            foundIn = candidate;
            break;
        }
    }
    if (found && sort)
        SortByCreationTime(foundIn, names);
    return found;
}

void FileSystem::GetTimes(const fs::path& path, time_t& creation, time_t& access, time_t& write)
{
    const Registry& registry = GetRegistry();
    for (const ZipReaderPtr& archive : registry.archives)
        if (archive && (archive->FileExists(path) || archive->DirExists(path)))
        {
            // An entry takes the time of the archive file that holds it. The search ends here even
            // if that time cannot be read.
            SetTimesFrom(archive->GetFilePath(), creation, access, write);
            return;
        }
    for (const fs::path& search : registry.searchPaths)
    {
        boost::system::error_code ec;
        if (fs::exists(search / path, ec))
        {
            SetTimesFrom(search / path, creation, access, write);
            return;
        }
    }
    // Last resort: the path as given, relative to the working directory.
    SetTimesFrom(path, creation, access, write);
}

std::string FileSystem::GenDateTimeSecStr()
{
    const time_t now = std::time(nullptr);
    std::tm local{};
    // The _r form fills the caller's own struct, so threads formatting times together do not
    // overwrite each other's result.
    localtime_r(&now, &local);
    return FormatDateTime(local);
}

std::string FileSystem::GenDateTimeSecStrGMT()
{
    const time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    return FormatDateTime(utc);
}

std::string FileSystem::GetNativePathString(const fs::path& path)
{
    return path.string();
}

std::string FileSystem::GetNativeParentPathString(const fs::path& path)
{
    // "/" alone would name the root folder: a name without a folder lies in the working directory.
    const fs::path parent = path.parent_path();
    return parent.empty() ? std::string("./") : GetNativePathString(parent) + "/";
}

fs::path FileSystem::GetPathFromBytes(const uint8_t* bytes)
{
    // The bytes must be non-null and end in zero, as no length is passed. Going through wide
    // characters is what replaces ill-formed sequences; building the path directly would keep
    // them.
    return fs::path(WStringToUtf8(Utf8BytesToWString(reinterpret_cast<const char*>(bytes))));
}

void FileSystem::GrantAllUsersFilePermission(const fs::path&)
{
    // Deliberately nothing: mode 0777 would let every account on the machine replace the engine's files.
}

bool FileSystem::IsBeingWritten(const fs::path& path)
{
    // No root is applied: for a file under a named root, pass the result of GetAbsolutePath.
    return Platform::IsOpenForWritingByThisProcess(path.string());
}

void FileSystem::DumpSystemPaths()
{
    // Shows the bare roots without the product folder and creates nothing. A "." marks a root the
    // platform could not give.
    const std::string line(74, '-');
    Print(0, "%s", line.c_str());
    Print(0, "RoamingAppData: %s", RootFolder(Location::RoamingAppData).c_str());
    Print(0, "LocalAppData: %s", RootFolder(Location::LocalAppData).c_str());
    Print(0, "UserPictures: %s", RootFolder(Location::UserPictures).c_str());
    Print(0, "UserVideos: %s", RootFolder(Location::UserVideos).c_str());
    Print(0, "ProgramData: %s", RootFolder(Location::ProgramData).c_str());
    Print(0, "ProgramFiles: %s", RootFolder(Location::ProgramFiles).c_str());
    Print(0, "Temp: %s", RootFolder(Location::Temp).c_str());
    Print(0, "%s", line.c_str());
}

} // namespace QV
