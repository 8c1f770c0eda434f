#pragma once

// The catalogue of the user's presentations (".tsp" files, Media/Presentations/PresentationFile.h): one entry per
// presentation (its file name, a cached thumbnail, the folder it sits in) and the folders the user made, kept in
// "presentationLibrary.json" in the ProgramData root; the files live below "presentation" there. Core creates
// one and reloads it at start-up.
//
// Library paths are relative to the ProgramData root: "presentation" / parent folder / file name. Folder paths
// are relative to "presentation", joined with "/" (a backslash read from an older library file becomes "/").
// A file name or folder read from the library file, or handed in, is used on disk only when it is plain: one
// safe component per element (ProjectIO::IsSafeName), no ".." or absolute form. Other entries stay listed (so a
// save keeps them) but name no file. Folder operations select what lies below a folder by whole elements (a
// sibling "AB" is not below "A"), and renaming a folder renames its directory with the catalogue.
//
// Saves replace the library file atomically (a kill leaves the old or the new file; a full disk leaves the old
// one and the save answers false). A library file that does not parse is copied aside ("<file>.damaged") before
// the next save replaces it. Every file this class writes (imports, enciphering, thumbnails, updates, exports)
// is written beside its target and renamed into place when complete; nothing is overwritten in place.
//
// Archives from other machines (".tsz", ".zip") are imported all or nothing: an entry that is no plain relative
// path, a name the extraction folder already holds, damaged data, more than k_maxArchiveEntries entries or
// k_maxArchiveBytes bytes, or a top-level presentation or project that does not read, refuses the whole
// archive, with nothing written and the catalogue unchanged.
//
// Enciphered presentations: the bytes after the header are XORed with the keystream of StreamCipher under the
// key text. That is the file form other installations read, not protection: it has no integrity check (a
// changed or wrongly keyed body is only caught, if at all, by the reader's bounds) and no secrecy against
// anyone who holds the engine and its key setting. The key lives in memory only and is never logged.
//
// Every operation holds the library's lock for its whole run (the front end and the classroom file sync call it
// from different threads); every operation runs on the caller's thread.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "Media/LearningModules/LearningModule.h"
#include "Volumes/Raster.h"
#include "Media/Presentations/PresentationFile.h"
#include "Framework/QVFileHandle.h"
#include "TsApi.h"

class VolumeLibrary;

class TS_API PresentationLibrary
{
public:
    using Path = boost::filesystem::path;

    struct PresentationEntry
    {
        std::string fileName;
        std::string thumbnailString;
        Path parentPath;
    };

    static constexpr const char* k_fileName = "presentationLibrary.json";
    static constexpr const char* k_folderName = "presentation";
    // The setting that holds the key for enciphered presentations ("" means no key).
    static constexpr const char* k_keyVariable = "presentationEncryptionKey";
    // The header of a presentation without texts: shorter files hold no presentation.
    static constexpr size_t k_emptyHeaderBytes = 22;
    // A library file above this size is not read.
    static constexpr uint64_t k_maxLibraryFileBytes = 64ull << 20;
    // Archive limits: entries, and the bytes they unpack to.
    static constexpr size_t k_maxArchiveEntries = 10000;
    static constexpr uint64_t k_maxArchiveBytes = 16ull << 30;
    // A presentation file above this size is not deciphered or rewritten in memory.
    static constexpr uint64_t k_maxInMemoryBytes = 4ull << 30;
    // Cached thumbnails larger than this on a side are not decoded.
    static constexpr int k_maxThumbnailSide = 2048;

    // The ImportPresentation answers.
    static constexpr const char* k_addedMessage = "Presentation was successfully added.";
    static constexpr const char* k_archiveAddedMessage = "Presentation successfully added.";
    static constexpr const char* k_existsMessage = "Presentation already exists.";
    static constexpr const char* k_notPresentationMessage = "File type is not a presentation";

    // Empty: no entries, no folders, no key; nothing read until ReloadLibrary. `projects` (Core's project
    // library) receives the projects of imported archives; without one a private project library is used.
    explicit PresentationLibrary(VolumeLibrary* projects = nullptr);
    PresentationLibrary(const PresentationLibrary&) = delete;
    PresentationLibrary& operator=(const PresentationLibrary&) = delete;

    // ---- The library file, entries and folders ----------------------------------------------------------
    // Builds the file from the presentation folder when it is missing, then reads it. A file that does not
    // read leaves the entries empty and the folders as they were (logged).
    void ReloadLibrary();
    bool SaveLibrary();
    std::vector<PresentationEntry> GetEntries() const;
    std::vector<Path> GetFolders() const;
    bool HasFile(const std::string& fileName) const;
    bool HasFolder(const Path& folder) const;
    // "presentation" / parentPath / fileName of the first entry of that name; empty when there is none or
    // its name or folder is not plain.
    Path GetPathFromFilename(const std::string& fileName) const;
    void CreateFolder(const Path& folder);
    void RemoveFolder(const Path& folder);
    void RenameFolder(const Path& folder, const std::string& newName);
    void ChangeFolderLocation(const Path& folder, const Path& newParent);
    void ChangeFileLocation(const std::string& fileName, const Path& newFolder);
    // Removes the entry of the path's file name and deletes the file; a path that is not a plain library
    // path below "presentation" deletes nothing.
    void RemoveFile(const Path& libraryPath);

    // ---- Importing, creating, updating, exporting -------------------------------------------------------
    // Copies a presentation file (absolute, or relative to the working directory) to the top level of the
    // presentation folder and lists it there; a name the catalogue lists already replaces that entry's file where
    // it is filed (no second entry). False (logged, nothing changed) for a file that is no presentation, a name
    // that is not plain, or a copy that failed.
    bool ImportFile(const Path& path);
    // False when the name is listed already.
    bool ImportTSPIfNotImported(const Path& path);
    // One of the four answers above, or a sentence saying why an archive was refused.
    std::string ImportPresentation(const Path& path);
    std::string ImportPresentation(const std::string& path);
    // A new presentation at the top level, named by its title; answers its library path, or the empty path
    // when the title gives no plain file name or the name is taken (listed or on disk).
    Path CreatePresentationFile(const std::string& title, const std::string& author, const std::string& description,
                                int32_t minBuildNumber, const std::vector<PresentationFile::NarrationProject>& projects,
                                const std::vector<PresentationFile::SupplementaryFile>& files,
                                const std::vector<PresentationFile::PresentationItemType>& order,
                                const std::vector<PresentationFile::Narration>& narrations,
                                std::vector<LearningModule> learningModules);
    // Rewrites the presentation its title names. A record read from an enciphered presentation is enciphered
    // again with the key; without a key it is refused. False when nothing was written.
    bool UpdatePresentationFile(PresentationFile presentation);
    // Copies the file byte for byte (an enciphered one stays enciphered) to the destination (absolute, or
    // relative to the working directory). True when written, and when the library path names no file.
    bool ExportPresentation(const Path& libraryPath, const Path& destination);
    bool DoOldFormatPresentationsExist();

    // ---- Enciphered presentations -----------------------------------------------------------------------
    // The key may be read from any thread (the presentation player takes it when it opens a file).
    void SetEncryptionKey(const std::string& key);
    std::string GetEncryptionKey() const;
    // The presentation, deciphered when needed; an empty (or partly read) record when it cannot be read.
    PresentationFile GetPresentationFile(const std::string& fileName) const;
    // The file's own bytes (still enciphered), or a handle without a file.
    QV::FileHandle GetPresentationFileHandle(const std::string& fileName) const;
    bool EncryptPresentationFile(const std::string& fileName);
    // Any presentation file (absolute, or relative to the working directory), listed or not.
    bool EncryptPresentationFileByPath(const std::string& path);

    // ---- Thumbnails and attached files ------------------------------------------------------------------
    // The cached thumbnail of the entry named like the path's last element (RGB8), else the preview stored in
    // the file; an empty raster when there is none.
    Raster GetThumbnailImage(const Path& libraryPath) const;
    // Stores the raster as the file's preview; the cached thumbnail is left as it was. False when nothing
    // was written.
    bool SetThumbnailImage(const Path& libraryPath, const Raster& raster);
    static PresentationFile::SupplementaryFileFormat GetFileFormat(const Path& path);

    // The cached form: Base64 of the PNG of the raster; "" for an empty raster or a failed encoding.
    static std::string EncodeThumbnail(const Raster& raster);
    // Back to an RGB8 raster (the image's last row is row 0); an empty raster for text that is no picture or a
    // picture above k_maxThumbnailSide.
    static Raster DecodeThumbnail(const std::string& text);
    // The text of a library file, and back. Parse answers false (with `error`) for text that does not parse
    // or whose version is not a number; `folders` is then left as it was.
    static std::string Serialise(const std::vector<PresentationEntry>& entries, const std::vector<Path>& folders);
    static bool Parse(const std::string& text, std::vector<PresentationEntry>& entries, std::vector<Path>& folders,
                      std::string& error);
    // Whether a folder path (relative to "presentation") may be used on disk; the empty path (the top level)
    // is plain.
    static bool IsPlainFolder(const Path& folder);

private:
    Path FileOf(const PresentationEntry& entry) const;
    // Whether a folder is listed or on disk at `target` (logged).
    bool FolderTaken(const Path& target) const;
    // Moves the folder's directory (when there is one) to `target` and files everything at or below it there.
    void MoveFolder(const Path& folder, const Path& target);
    bool SaveOrLog();
    std::string ImportArchive(const Path& archive);

    std::vector<PresentationEntry> m_entries;
    std::vector<Path> m_folders;
    // Held by every operation: the classroom file sync calls the library from its own thread.
    mutable std::recursive_mutex m_mutex;
    mutable std::mutex m_keyMutex;
    std::string m_key;
    VolumeLibrary* m_projects = nullptr;
    bool m_fileDamaged = false;
};
