#pragma once

// The project library: the user's catalogue of projects (entries by name, content hashes, library folders and
// synced folders), kept in memory and in "TessalyProjectsLibrary.json" under the ProgramData root.
//
// Durability. A save writes "<file>.tmp", flushes it, renames it over the file and flushes the folder, so
// the file on disk is always either the old or the new text. A file that does not parse is copied aside as
// "<file>.damaged-<UTC>" before anything replaces it; a member of the wrong JSON type reads as absent.
//
// Sharing. Every operation takes the library's mutex; callbacks of the front end and completions run outside
// it. Before a change, a file that changed on disk since this object last read or wrote it is read again
// under the advisory lock "<file>.lock", and the change is applied to what it holds; so two library objects
// (of one process or of two) never lose each other's entries.
//
// Archives. ExportProject, UnzipTSJZ and ImportArchive check the request on the caller's thread and run the
// packing or the extraction on the shared task pool; progress, the progress bar and the caller's completion
// come back on the frame thread (TaskManager::Update). An archive is written as "<destination>.tmp" and renamed
// into place only when complete. An archive is extracted all or nothing (QV::ZipReader::UnzipChecked): every
// entry checked against its size and CRC before anything shows in the destination, nothing there replaced,
// nothing left behind by a failure.

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "TsApi.h"

class CSharpCallback;
class RoomManager;
namespace QV
{
class ZipWriter;
}

class TS_API VolumeLibrary
{
public:
    struct TS_API LibraryEntry
    {
        enum Type : int32_t
        {
            DENSE = 0,
            SPARSE = 1,
        };
        enum SignedState : int32_t
        {
            NOT_SIGNED = 0,
            SIGNED = 1,
            UNKNOWN = 2,
        };

        Type type = DENSE;
        std::string path;
        std::string displayPath;
        std::string notes;
        std::string name;
        std::string voxelSize;
        std::string thumbnail;
        std::string creationDate;
        std::string dataType;
        SignedState isSigned = UNKNOWN;
        int32_t grade = 0;
        bool mandatory = false;
        bool local = true;

        // "dense", "sparse", or "" for any other value.
        static std::string GetTypeString(Type type);
        bool operator==(const LibraryEntry&) const = default;
    };

    // How an export or an extraction ended; handed to the caller's completion on the frame thread.
    enum class TaskResult
    {
        Done,
        Cancelled,
        Failed,
    };
    using TaskCompletion = std::function<void(TaskResult)>;
    // An import's end: the result and, unless it is Done, why (one sentence for the user).
    using ImportCompletion = std::function<void(TaskResult, const std::string& why)>;

    // The in-room progress bar is drawn by the room; until it installs these, a RoomManager passed in is only
    // carried along. All three run on the frame thread.
    struct ProgressBarHooks
    {
        std::function<void(RoomManager*, const std::string& title)> open;
        std::function<void(RoomManager*, float value)> update;
        std::function<void(RoomManager*)> close;
    };
    static void SetProgressBarHooks(ProgressBarHooks hooks);

    // The current name and the two older ones it upgrades from, in the ProgramData root.
    static constexpr const char* k_fileName = "TessalyProjectsLibrary.json";
    static constexpr const char* k_olderFileName = "TessalyLibrary.json";
    static constexpr const char* k_oldestFileName = "ProjectLibrary.json";
    static constexpr const char* k_mandatoryFolder = "mandatory";

    VolumeLibrary();
    ~VolumeLibrary();
    VolumeLibrary(const VolumeLibrary&) = delete;
    VolumeLibrary& operator=(const VolumeLibrary&) = delete;

    // Expires when the library goes: work handed to the process-wide pool, which outlives every library, holds
    // this instead of the library and writes back only while it can be locked (frame thread).
    std::weak_ptr<VolumeLibrary*> GetLifetime() const { return m_self; }

    // ---- The file ---------------------------------------------------------------------------------------
    // Replaces the library by the file's content, adds the mandatory projects and saves. Never throws.
    void ReloadLibrary();
    // Writes the library to the file (atomically, see above). False when the file could not be replaced;
    // the old file is then unchanged.
    bool SaveLibrary();
    std::string GetFilePath();

    // ---- Entries ----------------------------------------------------------------------------------------
    LibraryEntry GetEntry(const std::string& name) const;
    bool HasEntry(const std::string& name) const;
    LibraryEntry GetEntryFromPath(const std::string& path) const;
    bool HasProjectFile(const std::string& path) const;
    std::vector<LibraryEntry> GetLibraryEntries() const;
    void PutEntry(const LibraryEntry& entry, const std::string& hash = "", bool save = true);
    LibraryEntry CreateEntryFromPath(std::string path, std::string name, std::string folder = "",
                                     bool synced = false);
    void DeleteEntry(const std::string& name);
    bool ImportProject(const boost::filesystem::path& path);
    bool ImportProject(const std::string& path);
    // Renames the entry whose path is `path` and moves its native project's files; returns the new path, or
    // "" when refused (nothing moved, logged).
    std::string RenameEntry(const std::string& newName, const std::string& path);

    // ---- Hashes -----------------------------------------------------------------------------------------
    std::string GetHashByProject(const std::string& name) const;
    LibraryEntry GetProjectByHash(const std::string& hash) const;

    // ---- Folders ----------------------------------------------------------------------------------------
    std::vector<std::string> GetFolders(bool synced = false) const;
    void AddFolder(const std::string& folder, bool synced = false, bool save = true);
    void DeleteFolder(const std::string& folder, bool deleteProjects = true, bool synced = false, bool save = true);
    void UpdateFolder(const std::string& oldFolder, const std::string& newFolder, bool synced = false);

    // ---- Front end --------------------------------------------------------------------------------------
    void SetRemoteProjectOpenedCallback(CSharpCallback* callback);
    void TriggerRemoteProjectOpenedCallback(const std::string& name);

    // ---- Archives ---------------------------------------------------------------------------------------
    bool ExportProject(const std::string& name, const std::string& destination, RoomManager* room = nullptr,
                       TaskCompletion completion = {});
    // Extracts the archive into `destination` (empty: the folder beside the archive named after it) and answers
    // the project file it holds, from its entries. An archive that cannot be read answers an empty path and
    // queues nothing; one that cannot be extracted whole there (see QV::ZipReader::CheckBeforeUnzip) answers an
    // empty path and completes Failed at once (logged).
    boost::filesystem::path UnzipTSJZ(const boost::filesystem::path& archive,
                                      const boost::filesystem::path& destination = {}, RoomManager* room = nullptr,
                                      TaskCompletion completion = {});
    // UnzipTSJZ for a project archive that joins the library: refused, with nothing written and the reason
    // given to the completion, when the archive cannot be read or extracted whole, holds no project file or
    // several at its top level, or its project's name is already a library entry's (never re-pointed). The
    // project file must pass ProjectIO::IsAProjectFile before anything is placed; once placed, it is added to
    // the library as ImportProject adds it, and when that save fails the placed files are removed again.
    // Answers the project file's path, empty when refused at once.
    boost::filesystem::path ImportArchive(const boost::filesystem::path& archive,
                                          const boost::filesystem::path& destination = {}, RoomManager* room = nullptr,
                                          ImportCompletion completion = {});
    void CancelProjectExport();
    // Adds the folder "<project path without extension>_meshes" (its experiment folders and their files).
    static void AddMeshesToZipFile(QV::ZipWriter& writer, const boost::filesystem::path& projectPath,
                                   bool folderEntries, std::function<void(float)> progress = {},
                                   const std::atomic<bool>* cancel = nullptr);

private:
    struct FileStamp
    {
        bool known = false;
        uintmax_t size = 0;
        std::time_t modified = 0;
        uint64_t inode = 0;
        int64_t modifiedNanoseconds = 0;
        bool operator==(const FileStamp&) const = default;
    };

    void InitLibraryLocked();
    // Reads the file into the maps; false when it does not parse (the maps are then empty).
    bool ParseFileLocked(std::string* text = nullptr);
    void ReloadLocked();
    // With `current`, the text the file holds: a save that would write the same bytes leaves the file alone.
    bool SaveLocked(const std::string* current = nullptr);
    // True when an entry was added.
    bool AddMandatoryProjectsLocked();
    // Reads the file again when another writer changed it since this object last read or wrote it.
    void RefreshIfChangedLocked();
    FileStamp StampOfFile() const;
    static boost::filesystem::path LockPath();
    // Writes a citation read from the file into its project's store; false (logged) when it stays here.
    bool MoveCitation(const std::string& projectPath, const std::string& citation) const;
    void PutEntryLocked(const LibraryEntry& entry, const std::string& hash);
    void DeleteFolderLocked(const std::string& folder, bool deleteProjects, bool synced);
    std::vector<std::string>& FolderList(bool synced) { return synced ? m_syncedFolders : m_folders; }

    std::shared_ptr<VolumeLibrary*> m_self = std::make_shared<VolumeLibrary*>(this);
    mutable std::mutex m_mutex;
    std::map<std::string, LibraryEntry> m_entries;
    std::map<std::string, std::string> m_hashes;
    std::vector<std::string> m_folders;
    std::vector<std::string> m_syncedFolders;
    // Citations that could not be moved into their projects: written back under the entry's "citation".
    std::map<std::string, std::string> m_citations;
    bool m_upgradedFromOldest = false;
    FileStamp m_stamp;
    CSharpCallback* m_remoteProjectOpenedCallback = nullptr;
    // Shared with the archive tasks on the pool, which may still run when the library has gone.
    std::shared_ptr<std::atomic<bool>> m_cancel = std::make_shared<std::atomic<bool>>(false);
};

using VolumeLibraryList = std::vector<VolumeLibrary::LibraryEntry>;
