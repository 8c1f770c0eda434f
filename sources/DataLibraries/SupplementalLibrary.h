#pragma once

// The media that presentations and learning modules show beside the volumes (slide pictures, capture files,
// videos, any other file), in folders below "supplemental" in the ProgramData root, with an order index per file
// and folder among its siblings in "supplementalLibrary.json" beside that folder (the FolderIndex of the folder:
// atomic saves, plain library paths only, UTF-8 names whatever the locale). Files are listed by kind, from their
// extension; a path without one, or a folder on disk, is a folder. One folder is the active directory: its files,
// flattened in index order (a sub-folder's files at the sub-folder's place), are what the supplemental file
// manager shows as slides; it is kept in the configuration ("activeSupplementalDirectory").
//
// Slide shows travel as ".tsSlides" archives of a folder: its folders and files (stored), then "indices.json",
// the indices of its files and folders. An import is all or nothing: an archive with an entry that is no plain
// relative path, a name already in the target folder, or damaged data writes nothing; index paths that leave the
// folder are not registered. An export is written beside its destination and renamed into place when complete.
//
// Nothing overwrites a file that exists: adding a file whose library path is taken, renaming onto an existing
// path or into a folder's own tree is refused (false, nothing changed). One caller at a time (the front end, and
// the supplemental file manager's frame update).

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <glm/glm.hpp>

#include "DataLibraries/FolderIndex.h"
#include "TsApi.h"

class TS_API SupplementalLibrary
{
public:
    enum SupplementalFileFormat : int32_t
    {
        Unknown = 0,
        PNG = 1,
        TSC = 2,
        FOLDER = 3,
        MP4 = 4,
    };
    struct SupplementalFileEntry
    {
        boost::filesystem::path path;
        int32_t index = 0;
    };
    using SupplementalFileMap = std::map<SupplementalFileFormat, std::vector<boost::filesystem::path>>;

    static constexpr const char* k_fileName = "supplementalLibrary.json";
    static constexpr const char* k_folderName = "supplemental";
    static constexpr const char* k_activeDirectoryVariable = "activeSupplementalDirectory";
    static constexpr const char* k_slideShowExtension = ".tsSlides";
    static constexpr const char* k_indicesEntry = "indices.json";
    // Pictures are fitted into this many pixels on their longer side.
    static constexpr int k_maxPictureSide = 1080;

    SupplementalLibrary() = default;
    SupplementalLibrary(const SupplementalLibrary&) = delete;
    SupplementalLibrary& operator=(const SupplementalLibrary&) = delete;

    // ---- The library file and queries ------------------------------------------------------------------
    // Creates the library file from the folder when it is missing, then reads it and the active directory.
    void ReloadLibrary();
    bool SaveLibrary() { return m_index.Save(); }
    // The kind by the extension, upper-cased: ".PNG", ".TSC", ".MP4", none (FOLDER), anything else Unknown.
    static SupplementalFileFormat GetFileFormat(const boost::filesystem::path& path);
    SupplementalFileMap GetFiles() const { return m_files; }
    std::vector<boost::filesystem::path> GetFolders() const { return m_folders; }
    std::map<boost::filesystem::path, int32_t> GetIndexMap() const { return m_index.GetMap(); }
    int32_t GetIndexByPath(const boost::filesystem::path& path) { return m_index[path]; }
    // The library path of the first file of that kind whose file name is `fileName`, or "".
    std::string GetPath(const std::string& fileName);
    // Whether a file of the same kind has the same stem.
    bool HasFile(const std::string& fileName);

    // ---- The active directory ---------------------------------------------------------------------------
    boost::filesystem::path GetActivePath() const { return m_activePath; }
    std::vector<boost::filesystem::path> GetActiveFilesList() const { return m_activeFilesList; }
    // Chooses the active directory (relative to "supplemental"; empty for the folder itself; one that is no
    // plain relative path is taken as empty), rebuilds the list, stores it in the configuration and sets the
    // dirty flag.
    void SetActiveFilesList(const boost::filesystem::path& directory);
    bool GetIsActiveDirectoryDirty() const { return m_isActiveDirectoryDirty; }
    void SetIsActiveDirectoryDirty(bool dirty) { m_isActiveDirectoryDirty = dirty; }

    // ---- Slide shows ------------------------------------------------------------------------------------
    // Packs a library folder into `destination` + ".tsSlides" (a library file is copied to `destination`
    // unchanged). False when refused or not written (no archive is left then).
    bool ExportSlideShow(const boost::filesystem::path& folder, const boost::filesystem::path& destination);
    // Unpacks an archive into "supplemental/<its stem>" and registers its entries: the new folder first, then
    // every entry registered; empty (nothing written, the library as it was) when the archive is refused.
    std::vector<boost::filesystem::path> ImportSlideShow(const boost::filesystem::path& archive);

    // ---- Changes ----------------------------------------------------------------------------------------
    // Copies `source` to "supplemental/<prefix><file name>" (a PNG picture mirrored to the engine's row order
    // and fitted into 1080 pixels), indexed by the count of the "supplemental" folder taken before.
    bool AddFile(const boost::filesystem::path& source, const std::string& prefix);
    // Makes the folder (an absolute path below "supplemental") and files it after its siblings.
    bool AddFolder(const boost::filesystem::path& absoluteFolder);
    // Files a file already placed below "supplemental", indexed by the count of that folder minus 1.
    bool AddPath(const boost::filesystem::path& path);
    // Deletes a file or folder from disk and from the library, closing the gap; false for a path without an
    // index or refused.
    bool RemoveFile(const boost::filesystem::path& path);
    bool RenameFile(const boost::filesystem::path& oldPath, const boost::filesystem::path& newPath);
    bool MoveFilePath(const boost::filesystem::path& oldPath, const boost::filesystem::path& newPath, int32_t newIndex);
    bool UpdateIndex(int32_t newIndex, int32_t oldIndex, const boost::filesystem::path& path);

    // The size a picture of `width` by `height` pixels is fitted to (the longer side 1080 when it is longer,
    // both sides scaled by the same single-precision factor and truncated, never below 1).
    static glm::ivec2 FittedPictureSize(int width, int height);

private:
    void EnsureLibraryFile();
    void File(const boost::filesystem::path& path);
    bool IsFolderEntry(const boost::filesystem::path& path) const;
    void FillActiveFiles(const boost::filesystem::path& libraryFolder, int depth);
    void Refresh();
    bool WritePicture(const boost::filesystem::path& source, const boost::filesystem::path& target);

    SupplementalFileMap m_files;
    FolderIndex m_index{k_folderName, k_fileName};
    std::vector<boost::filesystem::path> m_activeFilesList;
    std::vector<boost::filesystem::path> m_folders;
    boost::filesystem::path m_activePath;
    bool m_isActiveDirectoryDirty = false;
};
