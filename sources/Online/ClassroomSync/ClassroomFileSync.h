#pragma once

// Brings the teachers' shared files onto a classroom machine: projects (volume files with their metadata, mask
// and mesh files), presentations and folders. The backend lists the shared files with their check values; each
// is compared with the local copy, the missing or changed ones are downloaded through addresses the backend
// signs for them into "SyncedFiles" of the program-data folder, new projects join the project library and new
// presentations the presentation library, and the libraries' folders follow the teachers' layout.
//
// The backend is the setting "backendUrl" (https only: its requests carry the client secret
// "dashboardClientSecret"); the teachers whose files arrive are named by the selection text the caller gives.
// Every request is bounded in size and time: a download by "classroomDownloadSeconds" and "classroomMaxDownloadMiB",
// the lists by 64 MiB and "onlineRequestSeconds". A download goes to a file beside its destination and replaces
// it only when its check value is the listed one: a failed, cut or hostile download leaves the old file whole.
// Shared paths name plain folders and files: a path that would leave "SyncedFiles" (an absolute path, "..",
// an empty part) is refused and logged.
//
// A sync runs on a thread of its own (the verifications beside it), so it ends also where the worker pool has
// a single worker. The progress fields are read by the front end while it runs.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include <boost/filesystem/path.hpp>
#include <json/value.h>

#include "Framework/QVFileHandle.h"
#include "TsApi.h"

class VolumeLibrary;

namespace ClassroomSync
{
// The check value of a file: the CRC-32 of its bytes (zlib's), big-endian, in standard Base64.
TS_API std::string CheckValue(const std::string& bytes);
// The check value of the file at `path`, read in pieces of 1 MiB; empty when it cannot be read.
TS_API std::string FileCheckValue(const boost::filesystem::path& path);
TS_API std::string FileCheckValue(QV::FileHandle file);

// A shared path cut into the teacher's id and the relative path ("/"-separated) below it; false (both empty)
// for a path whose parts are not all plain names. A trailing "/" (a folder) is dropped first.
TS_API bool SplitSharedPath(const std::string& sharedPath, std::string& teacher, std::string& relative);

// The file list of the backend: member names (shared paths) to check values; false for a reply that is not
// an object of texts.
TS_API bool ParseFileList(const std::string& body, Json::Value& list);
// The download addresses, in the order of the download list; false for anything but an array of texts.
TS_API bool ParseAddressList(const std::string& body, std::vector<std::string>& addresses);

// The presentation library's part in a sync.
class TS_API PresentationShelf
{
public:
    virtual ~PresentationShelf() = default;
    // Takes the presentation file into the library (a copy: the sync deletes its download afterwards).
    virtual bool ImportFile(const boost::filesystem::path& file) = 0;
    virtual void ChangeFileLocation(const std::string& fileName, const std::string& folder) = 0;
    // The library's copy of the presentation, or an invalid handle.
    virtual QV::FileHandle GetPresentationFileHandle(const std::string& fileName) = 0;
    // "presentation" joined with the presentation's folder and file name in the library.
    virtual std::string GetPathFromFilename(const std::string& fileName) = 0;
    virtual void CreateFolder(const std::string& folder) = 0;
};
}

class TS_API ClassroomFileSync
{
public:
    static constexpr const char* k_folderName = "SyncedFiles";

    // `presentations` may be null: presentations then stay downloaded in "SyncedFiles" (logged).
    ClassroomFileSync(VolumeLibrary* volumes, ClassroomSync::PresentationShelf* presentations);
    ~ClassroomFileSync();
    ClassroomFileSync(const ClassroomFileSync&) = delete;
    ClassroomFileSync& operator=(const ClassroomFileSync&) = delete;

    void SetPresentationShelf(ClassroomSync::PresentationShelf* presentations) { m_presentations = presentations; }
    // The selection of the teachers whose files the next sync fetches: their ids joined by commas ("t1,t2"),
    // sent percent-escaped as the one path segment after "getAdminFiles2/" (empty: the backend chooses).
    void SetTeacherSelection(const std::string& selection);

    // Starts a sync (a running one is let finish first); returns at once.
    void SyncEducationFiles();
    void CancelDownload() { m_cancel.store(true); }
    float GetDownloadPercentage() const { return m_percentage.load(); }
    std::string GetDownloadName() const;
    std::pair<int32_t, int32_t> GetDownloadItemizedProgress() const { return {m_currentItem.load(), m_itemCount.load()}; }
    bool IsVerifying() const { return m_verifying.load(); }
    // What the last sync came to: whether the backend gave the list of shared files, and how many files it
    // brought in and how many it could not (each failure is logged).
    struct Outcome
    {
        bool listed = false;
        int32_t downloaded = 0;
        int32_t failed = 0;
    };
    Outcome GetLastOutcome() const;
    // Waits for the running sync, if any, to end.
    void Wait();
    // The whole sync's percentage while item `item` (from 1) of `count` is `percent` done.
    static float ItemProgress(int32_t item, int percent, int32_t count)
    {
        return count <= 0 ? 0.0f : float((double(item - 1) * 100.0 + double(percent)) / double(count));
    }

private:
    struct Run;
    void RunSync();
    // One pass from the list to the last download; true when a download address had expired (a new pass).
    bool RunPass(Run& run);
    void Verify(Run& run, const std::string& sharedPath, const std::string& expected);
    void Install(Run& run, const boost::filesystem::path& destination, const std::string& relative);
    void SetName(const std::string& name);
    void End();
    void CountDownload(bool done);

    VolumeLibrary* m_volumes;
    ClassroomSync::PresentationShelf* m_presentations;
    mutable std::mutex m_mutex; // the name, the selection, the thread
    std::string m_name;
    std::string m_selection;
    std::thread m_thread;
    std::atomic<float> m_percentage{0.0f};
    std::atomic<int32_t> m_currentItem{0};
    std::atomic<int32_t> m_itemCount{0};
    std::atomic<bool> m_verifying{false};
    std::atomic<bool> m_cancel{false};
    Outcome m_outcome; // under m_mutex
};
