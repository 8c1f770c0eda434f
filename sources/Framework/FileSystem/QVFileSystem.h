#pragma once

// The one place where the engine turns a path and a root into a file.
//
// Resources are looked up in the registered zip archives first, then in the registered search paths, each in
// the order added; the first hit wins. The registry is filled at start-up, before any file is opened, and is
// never changed afterwards: adding while other threads look files up is not allowed. Every other operation
// works on the live file system and takes no lock.
//
// Named roots put files into root/"Tessaly"/path. The product folder under Temp must be private to the user:
// it is created with mode 0700, and one that is a symbolic link, owned by someone else or writable by others
// is refused (every operation under Temp then fails).

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "Framework/FileSystem/QVLocation.h"
#include "Framework/QVFileHandle.h"
#include "TsApi.h"

namespace QV
{

class ZipReader;
using ZipReaderPtr = std::shared_ptr<ZipReader>;

class TS_API FileSystem
{
public:
    // The registry keeps each archive open for the life of the process. Duplicates are kept.
    static void AddArchive(ZipReaderPtr archive);
    static void AddResourcesSearchPath(const boost::filesystem::path& path);

    // An absolute path is returned unchanged for every root. Resources: the path itself when an archive has
    // it, else the first search path holding it, else empty. WorkingDir: the absolute form when it exists,
    // else empty. Named roots: root/"Tessaly"/path, existing or not (empty when the Temp folder is refused).
    static boost::filesystem::path GetAbsolutePath(const boost::filesystem::path& path, Location::Type root);

    // A handle whose path is the path opened. Resources: an archive entry as a read-only memory file, else the
    // first search path where something exists, else a handle without a file and with an empty path. Named
    // roots create the product folder (and the root folder, for the XDG folders) and the missing parent
    // folders of the path first. Callers test Valid().
    static FileHandle OpenFile(const boost::filesystem::path& path, IFile::MODE mode = IFile::FILE_READ,
                               Location::Type root = Location::Resources);
    static FileHandle OpenFile(const std::string& path, IFile::MODE mode = IFile::FILE_READ,
                               Location::Type root = Location::Resources);
    static FileHandle OpenFile(const char* path, IFile::MODE mode = IFile::FILE_READ,
                               Location::Type root = Location::Resources);
    // Resources, then WorkingDir, then LocalAppData (whose handle is returned, valid or not).
    static FileHandle OpenFileAuto(const boost::filesystem::path& path, IFile::MODE mode = IFile::FILE_READ);

    static bool IsFile(const boost::filesystem::path& path, Location::Type root = Location::Resources);
    static bool IsDirectory(const boost::filesystem::path& path, Location::Type root = Location::Resources);
    static bool IsNonEmptyFile(const boost::filesystem::path& path, Location::Type root = Location::Resources);
    // Whether the contents are present on this machine; false when the path cannot be queried.
    static bool IsLocal(boost::filesystem::path path, Location::Type root = Location::Resources);

    // Removes a file, or a folder with everything in it; nothing for Resources. Failures are not reported.
    static void Delete(const boost::filesystem::path& path, Location::Type root);
    // One level, relative to the working directory; false when it existed, the parent is missing or it failed.
    static bool MkDir(const boost::filesystem::path& path);
    // A file: read whole and written to the target. A folder: copied recursively, every entry attempted.
    // False when the source is missing or any read, open or write failed.
    static bool Copy(const boost::filesystem::path& from, Location::Type fromRoot, const boost::filesystem::path& to,
                     Location::Type toRoot = Location::WorkingDir);
    // Replaces an existing target file; the target's parent folders are not created. False for Resources.
    static bool Rename(const boost::filesystem::path& from, const boost::filesystem::path& to, Location::Type root);

    // `spec` is a folder and a wildcard pattern ("folder/*", "folder/*.json"); names (not paths) of matching
    // entries are appended to `names`. Looked up on disk, then in the archives, then under the search paths.
    // Files that this process still holds open for writing are left out of a disk listing. With `sort` the
    // whole vector is ordered by the creation time of folder/name (names without one last, in their order).
    // False when the folder exists nowhere; `names` is then unchanged.
    static bool GetFileList(const std::string& spec, std::vector<std::string>& names, bool sort = false);

    // All three receive the last-modification time (seconds since 1970); unchanged when the path is not found.
    static void GetTimes(const boost::filesystem::path& path, time_t& creation, time_t& access, time_t& write);

    // "YYYY-MM-DD_hh-mm-ss" of now, local time and UTC.
    static std::string GenDateTimeSecStr();
    static std::string GenDateTimeSecStrGMT();

    // Paths are UTF-8, the system's own encoding: the text of the path.
    static std::string GetNativePathString(const boost::filesystem::path& path);
    // The parent's text followed by "/", or "./" when the path has no parent.
    static std::string GetNativeParentPathString(const boost::filesystem::path& path);
    // Zero-terminated UTF-8; ill-formed sequences become U+FFFD.
    static boost::filesystem::path GetPathFromBytes(const uint8_t* bytes);

    // Keeps the file's permissions as they are: POSIX has no safe form of "everyone may do everything".
    static void GrantAllUsersFilePermission(const boost::filesystem::path& path);
    // Whether this process still holds the file open for writing; false for a missing file.
    static bool IsBeingWritten(const boost::filesystem::path& path);
    // Logs the root folders at level 0.
    static void DumpSystemPaths();
};

} // namespace QV
