#pragma once

// The catalogue of the user's recorded narrations (".tsn") and learning modules (".tsa"): the tree of files and
// folders below "narration" in the ProgramData root, and for every file and folder an order index among its
// siblings (files and folders of one folder share one sequence, 0 first), which the front end and the in-room
// narration menus sort a folder by. The indices alone are stored, in "narrationLibrary.json" beside the folder:
// a JSON array of {"index": <int>, "path": "<library path>"} in path order (the styled layout, three-space
// indent, a line feed at the end; "null" and a line feed when there is none).
//
// Library paths are relative to the ProgramData root and begin with "narration" ("narration/Anatomy/heart.tsn");
// components are joined with "/" (a backslash read from an older file becomes "/") and are UTF-8 bytes as the
// file system gives them, whatever the process locale. A path whose extension, upper-cased, is ".TSN" or ".TSA"
// is a file, any other a folder; a folder walk decides by the disk instead. Folder names are taken whole
// ("Week.2" stays "Week.2").
//
// The library file is created from the folder the first time (every folder numbered 0, 1, 2 ... in listing
// order) and read afterwards; a file that does not parse leaves the library as it was, with the warning
// "Failed to parse narration library: ...". Every save replaces the file atomically (a kill leaves the old or
// the new file; a full disk leaves the old one and makes the operation answer false).
//
// Paths handed in by callers and paths read from the file are used on disk only when they are library paths
// below "narration" whose every component is a plain name (no "..", no empty component): anything else is
// refused and touches no file. New names become one plain file name. Nothing overwrites a file that exists:
// a new narration takes the next free name (N, N2, N3 ...) on disk as well as in the list, and a rename onto an
// existing path is refused.
//
// The index map, its file and its renumbering are the FolderIndex of the "narration" folder. One caller at a time
// (the front end, and the narration player and tools on the frame thread); a mutex keeps only the library file's
// reads and writes apart.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "DataLibraries/FolderIndex.h"
#include "Volumes/Raster.h"
#include "Media/Narration/NarrationFile.h"
#include "Framework/QVFileHandle.h"
#include "TsApi.h"

class CSharpCallback;

class TS_API NarrationLibrary
{
public:
    static constexpr const char* k_fileName = "narrationLibrary.json";
    static constexpr const char* k_folderName = "narration";
    // Narrations of a version below this are of the older format.
    static constexpr uint16_t k_currentFormatVersion = 5;
    // The version of a file whose header cannot be read.
    static constexpr uint16_t k_unknownFormatVersion = 32767;

    NarrationLibrary() = default;
    NarrationLibrary(const NarrationLibrary&) = delete;
    NarrationLibrary& operator=(const NarrationLibrary&) = delete;

    // ---- The library file and queries ------------------------------------------------------------------
    // Creates the library file from the folder when it is missing, then reads it: the lists are rebuilt from
    // its paths by extension; indices read replace those of equal paths, others stay.
    void ReloadLibrary();
    // Writes the index map; false (the old file in place) when the file could not be replaced.
    bool SaveLibrary();

    std::vector<boost::filesystem::path> GetFiles() const { return m_files; }
    std::vector<boost::filesystem::path> GetFolders() const { return m_folders; }
    const std::map<boost::filesystem::path, int32_t>& GetIndexMap() const { return m_index.GetMap(); }
    // The stem of every file, in list order.
    std::vector<std::string> GetFileNames() const;
    // The index of a path; one the map does not hold is added with 0 (and saved with the next save).
    int32_t GetIndexByPath(const boost::filesystem::path& path);
    // The first file whose file name (extension included) is `fileName`, or the empty path.
    boost::filesystem::path GetPathFromFilename(const std::string& fileName) const;
    bool HasFile(const std::string& fileName) const;
    // Whether some file's name is `fileName` byte for byte.
    bool HasCollision(const std::string& fileName) const;
    // Moves `path` from `oldIndex` to `newIndex` among the siblings on disk, which close up or make room.
    // Nothing (and true) for equal indices; false when refused or not saved.
    bool UpdateIndex(int32_t newIndex, int32_t oldIndex, const boost::filesystem::path& path);

    // ---- Callbacks (not owned; null switches one off) ---------------------------------------------------
    void SetNarrationSavedCallback(CSharpCallback* callback) { m_narrationSavedCallback = callback; }
    // Told the library path of every narration CreateNarrationFile writes.
    void SetNarrationStrSavedCallback(CSharpCallback* callback) { m_narrationStrSavedCallback = callback; }
    void SetNarrationVRDeleteCallback(CSharpCallback* callback) { m_narrationVRDeleteCallback = callback; }
    CSharpCallback* GetNarrationSavedCallback() const { return m_narrationSavedCallback; }
    void NarrationDeletedFromVR();

    // ---- New entries ------------------------------------------------------------------------------------
    // Writes a new version-5 narration from its parts as "narration/<C>.tsn", C being `name` reduced to a plain
    // file name, or that followed by 2, 3 ... when a file of the library or of the folder has the name; files
    // it first in its folder (index 0, the others move up), tells the string callback and stores C into
    // `name`. Returns the library path. Throws std::runtime_error (nothing filed) when the name is unusable or
    // the file cannot be written.
    boost::filesystem::path CreateNarrationFile(int32_t minBuildNumber, std::string& name, QV::FileHandle recording,
                                                int32_t narrationDurationSeconds, std::vector<std::string> projectNames,
                                                std::vector<std::string> supplementaryFilePaths, QV::FileHandle preview,
                                                QV::FileHandle audioTrack, NarrationFile::NarrationIndex seekIndex,
                                                NarrationFile::SeekThumbnails seekThumbnails);
    // The same for a narration as it is (its own version decides the layout); `name` is not changed.
    boost::filesystem::path CreateNarrationFile(NarrationFile narration, const std::string& name);
    // Files a learning-module file already written below "narration", indexed by the count of the "narration"
    // folder. False when the path is refused or not saved.
    bool AddLearningModuleFile(const boost::filesystem::path& path);
    // Copies `source` (absolute, or relative to the working directory) to "narration/<prefix><file name>", the
    // prefix naming plain sub-folders ("Lesson/"); indexed by the count of the "narration" folder taken before
    // the copy. An existing file of that path is not overwritten. False when refused, not copied or not saved.
    bool ImportFile(const boost::filesystem::path& source, const std::string& prefix);
    // Makes the folder (an absolute path below "narration") and files it after its existing siblings.
    bool CreateFolder(const boost::filesystem::path& absoluteFolder);
    // Copies a library file to `destination` (absolute, or relative to the working directory).
    bool ExportNarration(const boost::filesystem::path& path, const boost::filesystem::path& destination) const;

    // ---- Pictures and versions --------------------------------------------------------------------------
    // The preview raster of a narration file (a library path or an absolute path), or an empty raster; a file
    // that does not read is logged.
    Raster GetThumbnailImage(const boost::filesystem::path& path) const;
    // Replaces the preview of an existing narration file, all else as read; the file is replaced atomically.
    // Throws the codec's error (the file unchanged) when the narration does not read, std::runtime_error when
    // it cannot be written; false (nothing written) for a path with no file.
    bool SetThumbnailImage(const boost::filesystem::path& path, Raster raster);
    // The header's version, or k_unknownFormatVersion for a file missing, shorter than the header or unreadable.
    uint16_t GetNarrationFormatVersion(const boost::filesystem::path& path) const;
    // Whether a ".tsn" file of the library has a version below k_currentFormatVersion.
    bool DoOldFormatNarrationsExist() const;

    // ---- Changes ----------------------------------------------------------------------------------------
    // Deletes a file or a folder (with everything below it) from disk and from the library, closing the gap
    // among its siblings. False for a path without an index or refused (nothing deleted).
    bool RemoveFile(const boost::filesystem::path& path);
    // Renames on disk and re-keys the entry (and everything below a folder) keeping the indices. Refused
    // (false, nothing changed) when either path is refused, the old one is not on disk, the new one is, or a
    // folder would move into itself.
    bool RenameFile(const boost::filesystem::path& oldPath, const boost::filesystem::path& newPath);
    // After RenameFile moved an entry: closes the gap in the old folder and opens one at `newIndex` in the new.
    // Nothing (false) when the new path has no entry.
    bool MoveFilePath(const boost::filesystem::path& oldPath, const boost::filesystem::path& newPath,
                      int32_t newIndex);
    // Writes an edited narration anew under the library path of the file named `name` + ".tsn" (replaced
    // atomically: a failed write throws and changes nothing); its index becomes the number of files of the
    // library. False (nothing written) when no file of the library has that name.
    bool UpdateNarrationFile(NarrationFile narration, const std::string& name);

    // ---- Paths ------------------------------------------------------------------------------------------
    static boost::filesystem::path InRoot(const boost::filesystem::path& libraryPath);
    // Whether the path names a file by its extension (".TSN" or ".TSA", any case).
    static bool IsFileByExtension(const boost::filesystem::path& path);

private:
    void EnsureLibraryFile();
    // The map and lists without the path (and without everything below it when it is a folder on disk), the
    // siblings closed up; false when the path has no index.
    bool ForgetEntry(const boost::filesystem::path& path);
    boost::filesystem::path FileNamed(const std::string& fileName) const;
    boost::filesystem::path FreeNarrationPath(const std::string& stem) const;
    boost::filesystem::path FileNewNarration(const boost::filesystem::path& path);

    std::vector<boost::filesystem::path> m_files;
    std::vector<boost::filesystem::path> m_folders;
    FolderIndex m_index{k_folderName, k_fileName};
    CSharpCallback* m_narrationSavedCallback = nullptr;
    CSharpCallback* m_narrationStrSavedCallback = nullptr;
    CSharpCallback* m_narrationVRDeleteCallback = nullptr;
};
