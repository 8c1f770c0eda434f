#pragma once

// The order indices that a library of files keeps for everything below one folder of the ProgramData root
// ("narration", "supplemental"): an integer per file and folder, its place among its siblings (the files and
// folders of one folder share one sequence, 0 first), stored as a JSON array of {"index", "path"} objects in path
// order in a library file beside the folder (the styled layout; "null" and a line feed when there is none).
//
// Library paths are relative to the ProgramData root and begin with the folder's name; components are joined
// with "/" (a backslash read from an older file becomes "/") and are the file system's UTF-8 bytes whatever the
// process locale. Folder names are taken whole. A path handed in or read from the file is used on disk only when
// it is "usable": relative, the folder's name first, every component a plain name (no "..", ".", empty
// component, separator or NUL).
//
// The library file is replaced atomically at every save (a kill leaves the old or the new file; a full disk
// leaves the old one and the save answers false). A file that does not read or parse changes nothing.
//
// The renumbering operations look at the siblings on disk: a sibling the map does not hold is added with 0. Names
// on disk or in the file that are not UTF-8 are left out (they would not be written back as they were read).

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "TsApi.h"

namespace Json
{
class Value;
}

class TS_API FolderIndex
{
public:
    using Path = boost::filesystem::path;
    using Map = std::map<Path, int32_t>;
    using Entries = std::vector<std::pair<Path, int32_t>>;

    // A library file above this size is not read.
    static constexpr uint64_t k_maxFileBytes = 64ull << 20;
    // Deeper folder trees are not walked: a link that loops back would otherwise never end a walk.
    static constexpr int k_maxFolderDepth = 64;

    FolderIndex(std::string folderName, std::string fileName);

    const std::string& FolderName() const { return m_folderName; }
    const std::string& FileName() const { return m_fileName; }

    // ---- Paths ------------------------------------------------------------------------------------------
    bool IsUsable(const Path& path, size_t minimumDepth = 2) const;
    // The library path of `absolute` (at or below the ProgramData root), or the empty path.
    static Path LibraryPathOf(const Path& absolute);
    static Path InRoot(const Path& libraryPath);
    // A library path under the ProgramData root; an absolute path as it is.
    static Path OnDisk(const Path& path);
    // Names of the entries of a library folder on disk: in listing order, or oldest first by creation time.
    static std::vector<std::string> List(const Path& libraryFolder, bool byCreationTime = false);
    // The number of entries directly in the folder.
    size_t CountTop() const { return List(m_folderName).size(); }

    // ---- The library file -------------------------------------------------------------------------------
    static std::string Serialise(const Map& map);
    // False (`error` set) for a text that does not parse; elements that are not objects, or whose path is not
    // UTF-8, are skipped, a missing or non-integer "index" reads as 0, a missing or non-string "path" as the
    // empty path.
    static bool Parse(const std::string& text, Entries& entries, std::string& error);
    bool FileExists() const;
    // Writes "{}" (a file just made, until the first save).
    bool WriteFresh();
    bool Save();
    bool Read(Entries& entries, std::string& error);
    // Makes the library file when there is none: writes it fresh and numbers everything below the folder on disk
    // (Scan), telling `found` each entry after `reset`, under the file mutex. True when it made the file, which the
    // caller saves then (outside the mutex, which the save takes).
    bool CreateFromDisk(const std::function<void()>& reset,
                        const std::function<void(const Path&, bool isFolder)>& found);
    // Reads the library file under the file mutex and takes its indices into the map; then, after `reset`, tells
    // `each` its library paths in file order. A file that does not read or parse changes nothing and answers
    // false (`error` says why; the caller logs it, so that the log names the library).
    bool Reload(std::string& error, const std::function<void()>& reset, const std::function<void(const Path&)>& each);

    // ---- Walks ------------------------------------------------------------------------------------------
    // Numbers every entry below the absolute folder 0, 1, 2 ... in listing order, telling `found` each library
    // path and whether it is a folder (a folder before its contents).
    void Scan(const Path& absoluteFolder, const std::function<void(const Path&, bool isFolder)>& found);
    // The folders and files below the absolute folder, depth first; newest first by creation time, or in
    // listing order.
    static void Collect(const Path& absoluteFolder, std::vector<Path>& folders, std::vector<Path>& files,
                        bool newestFirst);

    // ---- Indices ----------------------------------------------------------------------------------------
    Map& GetMap() { return m_map; }
    const Map& GetMap() const { return m_map; }
    int32_t& operator[](const Path& path) { return m_map[path]; }
    bool Has(const Path& path) const { return m_map.count(path) != 0; }
    // The siblings of `path` above `removed` move down by one (the name of `path` itself is skipped).
    void CloseGap(const Path& path, int32_t removed);
    // The siblings of `path` that the map holds at `at` or above move up by one.
    void OpenGap(const Path& path, int32_t at);
    // `path` goes from `oldIndex` to `newIndex`; the siblings between close up or make room.
    void Move(const Path& path, int32_t newIndex, int32_t oldIndex);
    // Every key at or below `oldPath` re-keyed below `newPath`, keeping its index.
    void Rekey(const Path& oldPath, const Path& newPath);
    // After an entry moved from `oldPath` to `newPath` (keeping its index there): the gap in the old folder
    // closes and the entry takes `newIndex` in the new one, the siblings from it on moving up. False, with
    // nothing changed, when `newPath` has no index or either path is not usable.
    bool MoveAcross(const Path& oldPath, const Path& newPath, int32_t newIndex);
    // Why `oldPath` may not be renamed to `newPath` on disk, or null: not usable, nothing at the old path,
    // something at the new one, or a folder into its own tree.
    const char* RenameRefusal(const Path& oldPath, const Path& newPath) const;

    // Held while the library file is made, read or written.
    std::mutex& FileMutex() { return m_fileMutex; }

private:
    std::string m_folderName;
    std::string m_fileName;
    Map m_map;
    std::mutex m_fileMutex;
};

// Whether every component of `path` is one safe name (ProjectIO::IsSafeName: no "..", ".", separator or NUL), and
// the path not absolute. The empty path is plain.
TS_API bool IsPlainRelative(const boost::filesystem::path& path);
// Parses the text of a library file with the limits every library file shares (no comments kept, nesting at most
// 64 deep); false, with the parser's messages in `error`, for text that does not parse.
TS_API bool ParseLibraryJson(const std::string& text, Json::Value& document, std::string& error);
// Whether `inner` is `outer` or lies below it, component by component.
TS_API bool IsAtOrBelow(const boost::filesystem::path& inner, const boost::filesystem::path& outer);
// `key`, which is `oldPrefix` or lies below it, re-based onto `newPrefix`.
TS_API boost::filesystem::path Rebase(const boost::filesystem::path& key, const boost::filesystem::path& oldPrefix,
                                      const boost::filesystem::path& newPrefix);
// The extension of `path` upper-cased in ASCII (the process locale plays no part).
TS_API std::string UpperExtension(const boost::filesystem::path& path);
// Removes the first element equal to `path`, when there is one.
TS_API void EraseFirst(std::vector<boost::filesystem::path>& list, const boost::filesystem::path& path);
TS_API bool Contains(const std::vector<boost::filesystem::path>& list, const boost::filesystem::path& path);
