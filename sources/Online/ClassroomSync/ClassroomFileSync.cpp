/*
 * Runs one sync as a chain on a background thread: fetch the list, verify local copies, ask for
 * addresses, download, install. RunSync repeats RunPass with a fresh Run while an address turns
 * out expired; inside a pass, up to four threads call Verify, which fills the download list that
 * the pass then works through one file at a time. Install hands a finished file to the libraries.
 * m_mutex guards the name, selection, outcome and thread handle, while the progress fields and the
 * cancel flag are atomics, so the front end can poll them without a lock.
 */
#include "Online/ClassroomSync/ClassroomFileSync.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include <boost/filesystem.hpp>
#include <json/json.h>
#include <zlib.h>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "DataLibraries/VolumeLibrary.h"
#include "Network/WebUtils/WebUtils.h"
#include "ProjectFileIO/JsonText.h"
#include "ProjectFileIO/Project.h"
#include "ProjectFileIO/ProjectIO.h"
#include "ProjectFileIO/Signing.h"
#include "Framework/Base64.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVAssert.h"
#include "Framework/QVJson.h"

namespace fs = boost::filesystem;

namespace
{
// Piece size for both check value functions; it also keeps each length passed to zlib well within
// its uInt parameter.
constexpr size_t k_pieceBytes = size_t(1) << 20;
// The file list and the address list name every shared file: generous, but bounded.
constexpr uint64_t k_maxListBytes = uint64_t(64) << 20;
constexpr uint32_t k_listInactivitySeconds = 100;
constexpr const char* k_downloadSecondsSetting = "classroomDownloadSeconds";
// The largest file a sync takes, in MiB: a hostile or broken address could otherwise send without end.
constexpr const char* k_downloadMiBSetting = "classroomMaxDownloadMiB";
// An address that keeps expiring (a server answering 403 to every download) restarts the sync this many times.
constexpr int k_maxRestarts = 5;

// Files of one project share a stem and differ only in these endings. Presentations (.tsp) are
// left out because Verify and Install treat them on a path of their own.
const char* const k_projectExtensions[] = {".tsj", ".tsm", ".tsk", ".meshz"};

// Expects the leading dot and compares case-sensitively, so ".TSJ" is not a project extension.
bool IsProjectExtension(const std::string& extension)
{
    return std::find(std::begin(k_projectExtensions), std::end(k_projectExtensions), extension) !=
           std::end(k_projectExtensions);
}

// Shifts fix the byte order whatever the machine's own is. CRC 0xCBF43926 becomes the bytes CB F4
// 39 26 and the text "y/Q5Jg=="; a different order would match no listed value.
std::string CrcText(uLong crc)
{
    const unsigned char bytes[4] = {static_cast<unsigned char>(crc >> 24), static_cast<unsigned char>(crc >> 16),
                                    static_cast<unsigned char>(crc >> 8), static_cast<unsigned char>(crc)};
    return Base64Encode(bytes, 4);
}

// Gives an empty string when nothing may be sent, after logging why; both callers test for that
// and end the pass.
std::string BackendUrl(const std::string& endpoint)
{
    std::string base = ConfigManager::GetStringVariable("backendUrl");
    if (base.empty())
    {
        Print(1, "The classroom backend is not configured (setting backendUrl)");
        return std::string();
    }
    if (base.rfind("https://", 0) != 0)
    {
        Print(2, "The classroom backend's address %s is not https: nothing is sent to it (its requests carry the "
                 "client secret)",
              WebUtils::RedactUrl(base).c_str());
        return std::string();
    }
    return WebUtils::BuildServiceUrl(base, endpoint);
}

// Puts the client secret in a header, so the URL has to come from BackendUrl, which insists on
// https. The file downloads build their own request without this header.
WebUtils::UrlRequest BackendRequest(const std::string& url, int method)
{
    WebUtils::UrlRequest request;
    request.SetMethod(method);
    request.SetUrl(url);
    request.AddHeader("tsj-client-secret", ConfigManager::GetStringVariable("dashboardClientSecret"));
    request.SetTimeout(int(k_listInactivitySeconds));
    request.SetMaxBodySize(k_maxListBytes);
    request.SetDeadline(WebUtils::OnlineRequestSeconds());
    return request;
}

std::string BodyOf(const WebUtils::UrlResponsePtr& response)
{
    std::string body;
    response->GetBodyAsString(body);
    return body;
}

// The relative path's parent folder, "/"-separated; empty at the top.
std::string ParentOf(const std::string& relative)
{
    const size_t slash = relative.rfind('/');
    return slash == std::string::npos ? std::string() : relative.substr(0, slash);
}

std::string FileNameOf(const std::string& relative)
{
    const size_t slash = relative.rfind('/');
    return slash == std::string::npos ? relative : relative.substr(slash + 1);
}

fs::path SyncedFolder()
{
    return QV::FileSystem::GetAbsolutePath(ClassroomFileSync::k_folderName, QV::Location::ProgramData);
}

// Takes a path because the download's handle is closed by then; fsync writes out the file's data,
// not just what this descriptor wrote, so a read-only one will do.
bool SyncFile(const fs::path& path)
{
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    const bool synced = ::fsync(descriptor) == 0;
    ::close(descriptor);
    return synced;
}
}

// [SECTION] Check values, paths and replies

namespace ClassroomSync
{
// Each call to crc32 continues from the previous result, so the pieces give the same value as one
// run over everything: 2.5 MiB goes in as 1, 1 and 0.5 MiB.
std::string CheckValue(const std::string& bytes)
{
    uLong crc = crc32(0L, Z_NULL, 0);
    for (size_t at = 0; at < bytes.size(); at += k_pieceBytes)
    {
        const size_t count = std::min(k_pieceBytes, bytes.size() - at);
        crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data() + at), uInt(count));
    }
    return CrcText(crc);
}

// Rewinds first, so the handle's position on entry does not matter. An invalid handle gives an
// empty string, whereas a valid file without bytes gives the text of CRC 0; Verify relies on that
// to tell a missing copy from an empty one.
std::string FileCheckValue(QV::FileHandle file)
{
    if (!file.Valid())
        return std::string();
    file.Seek(0);
    uLong crc = crc32(0L, Z_NULL, 0);
    std::vector<char> piece(k_pieceBytes);
    for (;;)
    {
        size_t delivered = 0;
        file.Read(piece.data(), piece.size(), &delivered);
        if (delivered == 0)
            break;
        crc = crc32(crc, reinterpret_cast<const Bytef*>(piece.data()), uInt(delivered));
        // A piece that is not full ends the loop without another read; a file of exactly 1 MiB
        // needs a second read, which delivers 0.
        if (delivered < piece.size())
            break;
    }
    return CrcText(crc);
}

std::string FileCheckValue(const fs::path& path)
{
    // With an error code the test does not throw; a missing file or a folder simply gives the
    // empty string.
    boost::system::error_code error;
    if (!fs::is_regular_file(path, error))
        return std::string();
    return FileCheckValue(QV::FileSystem::OpenFile(path, QV::IFile::FILE_READ, QV::Location::WorkingDir));
}

// "t1/maths/cube.tsj" gives teacher "t1" and relative "maths/cube.tsj". The outputs are filled
// only after every part has passed, so a refused path leaves both empty.
bool SplitSharedPath(const std::string& sharedPath, std::string& teacher, std::string& relative)
{
    teacher.clear();
    relative.clear();
    std::string path = sharedPath;
    if (!path.empty() && path.back() == '/')
        path.pop_back();
    std::vector<std::string> parts;
    for (size_t start = 0;;)
    {
        const size_t slash = path.find('/', start);
        parts.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    // A teacher alone is not enough: "t1/" loses its slash, leaves one part and is refused.
    if (parts.size() < 2)
        return false;
    // A leading slash shows up here as an empty first part, and a doubled one as an empty part in
    // the middle. RunPass joins the relative path to the synced folder without further checks, so
    // this loop is what keeps it inside.
    for (const std::string& part : parts)
        if (part.empty() || part == "." || part == ".." || part.find('\\') != std::string::npos ||
            part.find('\0') != std::string::npos || part.find(':') != std::string::npos)
            return false;
    teacher = parts.front();
    for (size_t i = 1; i < parts.size(); ++i)
        relative += (i > 1 ? "/" : "") + parts[i];
    return true;
}

// On failure the list is reset to an empty object, not left half usable: RunPass carries on after
// a failed fetch and still asks it for its member names.
bool ParseFileList(const std::string& body, Json::Value& list)
{
    std::string why;
    if (!QV::ParseJson(body, list, &why, "the classroom's file list") || !list.isObject())
    {
        Print(2, "%s", why.empty() ? "The classroom's file list is not an object" : why.c_str());
        list = Json::Value(Json::objectValue);
        return false;
    }
    for (const std::string& name : list.getMemberNames())
        if (!list[name].isString())
        {
            Print(2, "The classroom's file list gives %s no check value", name.c_str());
            list = Json::Value(Json::objectValue);
            return false;
        }
    return true;
}

// A single entry that is not text discards those already read, so the caller sees either the whole
// array or nothing.
bool ParseAddressList(const std::string& body, std::vector<std::string>& addresses)
{
    addresses.clear();
    Json::Value document;
    std::string why;
    if (!QV::ParseJson(body, document, &why, "the classroom's download addresses") || !document.isArray())
        return false;
    for (const Json::Value& address : document)
    {
        if (!address.isString())
        {
            addresses.clear();
            return false;
        }
        addresses.push_back(address.asString());
    }
    return true;
}
}

// [SECTION] The sync

struct ClassroomFileSync::Run
{
    // A copy taken as the pass begins; a selection set meanwhile counts from the next pass.
    std::string selection;
    // Filled before the verification threads start and only looked up by them, with names taken
    // from the list itself, so it needs no lock.
    Json::Value list{Json::objectValue};
    std::mutex listMutex; // the download list
    std::mutex libraryMutex; // library and folder changes of the verifications
    // Entry i here belongs to expected[i]; the two must grow together under listMutex.
    Json::Value downloads{Json::arrayValue};
    std::vector<std::string> expected; // the check value of each download, in the list's order
    std::atomic<int32_t> remaining{0};
};

// Both pointers are borrowed and may be null; they have to outlive any sync, since its thread uses
// them.
ClassroomFileSync::ClassroomFileSync(VolumeLibrary* volumes, ClassroomSync::PresentationShelf* presentations)
    : m_volumes(volumes), m_presentations(presentations)
{
}

ClassroomFileSync::~ClassroomFileSync()
{
    // The flag goes first so that Wait has less to wait for: it is read before each verification,
    // after all of them and before each download. A transfer already under way is not cut by it.
    // Without the join, destroying a running std::thread would terminate the program.
    m_cancel.store(true);
    Wait();
}

void ClassroomFileSync::SetTeacherSelection(const std::string& selection)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_selection = selection;
}

std::string ClassroomFileSync::GetDownloadName() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_name;
}

void ClassroomFileSync::SetName(const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_name = name;
}

void ClassroomFileSync::Wait()
{
    std::thread running;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The thread is moved out under the lock but joined after it is released: the sync takes
        // m_mutex itself to set names and counts, so joining with it held would deadlock.
        running = std::move(m_thread);
    }
    if (running.joinable())
        running.join();
}

void ClassroomFileSync::SyncEducationFiles()
{
    // Must come before the resets, which a sync still running would overwrite, and before the
    // assignment below, since assigning to a joinable std::thread terminates the program.
    Wait();
    m_cancel.store(false);
    m_percentage.store(0.0f);
    m_currentItem.store(0);
    m_itemCount.store(0);
    // Held until m_thread is assigned: the new thread first needs this mutex to read the
    // selection, so it cannot get ahead of the cleared outcome.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_outcome = Outcome();
    m_thread = std::thread([this] { RunSync(); });
}

ClassroomFileSync::Outcome ClassroomFileSync::GetLastOutcome() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_outcome;
}

// The counts run on across restarts, since only SyncEducationFiles clears the outcome.
void ClassroomFileSync::CountDownload(bool done)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++(done ? m_outcome.downloaded : m_outcome.failed);
}

// 100 percent means only that the sync is over, also after a failure or a cancel; GetLastOutcome
// tells how it went.
void ClassroomFileSync::End()
{
    m_verifying.store(false);
    m_percentage.store(100.0f);
}

// An expired address is answered with a whole new pass, list included, so files already installed
// can be found matching and are not fetched again. With five restarts allowed, at most six passes
// run.
void ClassroomFileSync::RunSync()
{
    for (int restarts = 0;; ++restarts)
    {
        Run run;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            run.selection = m_selection;
        }
        if (!RunPass(run))
            return;
        if (restarts == k_maxRestarts)
        {
            Print(2, "The classroom's download addresses kept expiring; the sync stops after %d new starts", restarts);
            End();
            return;
        }
        m_cancel.store(false);
        m_percentage.store(0.0f);
        m_currentItem.store(0);
        m_itemCount.store(0);
    }
}

// Each path that returns false has called End first; the one that returns true has not, and leaves
// that to RunSync.
bool ClassroomFileSync::RunPass(Run& run)
{
    // The list.
    SetName("Getting file hashes...");
    {
        const std::string url = BackendUrl("getAdminFiles2");
        if (url.empty())
        {
            End();
            return false;
        }
        // The selection is the caller's text: escaped, it stays the one segment it is meant to be.
        std::string selection;
        WebUtils::UrlEscape(run.selection, selection);
        // Percent-escaping leaves dots as they are, and a segment of "." or ".." would be resolved
        // as a step in the path, so the request would go to another endpoint.
        if (selection == "." || selection == "..")
        {
            Print(2, "The teacher selection \"%s\" names no teachers; nothing is fetched", run.selection.c_str());
            End();
            return false;
        }
        const WebUtils::UrlResponsePtr response = WebUtils::SendAndWait(
            WebUtils::Service::GetInstance(), BackendRequest(url + selection, WebUtils::UrlRequest::HTTP_GET));
        // On failure the pass does not return here: the list stays an empty object, no
        // verification starts, and the empty download list ends the pass below.
        if (response->GetStatus() == 200 && ClassroomSync::ParseFileList(BodyOf(response), run.list))
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_outcome.listed = true;
        }
        else
        {
            const std::string cause = response->GetStatus() != 0 ? "status " + std::to_string(response->GetStatus())
                                                                 : WebUtils::FailureCause(*response);
            Print(2, "The classroom backend gave no list of shared files (%s)", cause.empty() ? "no answer" : cause.c_str());
        }
    }

    // The verifications, beside this thread.
    const std::vector<std::string> names = run.list.getMemberNames();
    SetName("Verifying file hashes...");
    // Counts the files to verify for now; it is set again to the number of downloads once the
    // addresses have been asked for.
    m_itemCount.store(int32_t(names.size()));
    m_verifying.store(true);
    run.remaining.store(int32_t(names.size()));
    {
        std::atomic<size_t> next{0};
        // hardware_concurrency may return 0, hence the floor of 1. Eight cores and 100 files give
        // 4 threads, 3 files give 3, and an empty list gives none.
        const size_t workers = std::min<size_t>(names.size(), std::max(1u, std::min(4u, std::thread::hardware_concurrency())));
        std::vector<std::thread> threads;
        for (size_t i = 0; i < workers; ++i)
            threads.emplace_back(
                [&]
                {
                    // The atomic increment hands each index to exactly one thread, and a slow file
                    // holds up only the thread that has it.
                    for (size_t index = next++; index < names.size(); index = next++)
                        Verify(run, names[index], run.list[names[index]].asString());
                });
        // After these joins the pass reads run.downloads and run.expected without listMutex, as
        // nobody else touches them any more.
        for (std::thread& thread : threads)
            thread.join();
    }
    m_verifying.store(false);
    if (run.downloads.empty() || m_cancel.load())
    {
        End();
        return false;
    }

    // The addresses.
    std::vector<std::string> addresses;
    {
        const std::string url = BackendUrl("getAdminFileDownloadURLs2");
        if (url.empty())
        {
            End();
            return false;
        }
        WebUtils::UrlRequest request = BackendRequest(url, WebUtils::UrlRequest::HTTP_POST);
        // The body is an array such as [{"filePath":"maths/cube.tsj","teacherId":"t1"}]. The reply
        // carries no names, so its order alone ties an address to a file.
        request.SetData(ProjectIO::CompactJson(run.downloads) + "\n");
        const WebUtils::UrlResponsePtr response = WebUtils::SendAndWait(WebUtils::Service::GetInstance(), request);
        if (response->GetStatus() == 200)
            ClassroomSync::ParseAddressList(BodyOf(response), addresses);
    }
    m_itemCount.store(int32_t(run.downloads.size()));
    // Also catches a failed request or an unreadable reply, which leave the addresses empty while
    // there is at least one download.
    if (addresses.size() != run.downloads.size())
    {
        Print(2, "Wrong number of presigned URLs. Aborting sync");
        End();
        return false;
    }

    const fs::path synced = SyncedFolder();
    boost::system::error_code error;
    // The error is not looked at here; a folder that could not be made shows when the partial file
    // fails to open.
    fs::create_directories(synced, error);

    for (size_t i = 0; i < addresses.size(); ++i)
    {
        if (m_cancel.load())
        {
            End();
            return false;
        }
        const std::string relative = run.downloads[Json::ArrayIndex(i)]["filePath"].asString();
        const std::string& expected = run.expected[i];
        SetName("Downloading " + relative);
        m_currentItem.store(int32_t(i + 1));

        const fs::path destination = synced / relative;
        // "cube.tsj" is received as "cube.tsj.download" in the same folder, so the later rename
        // stays within one file system and needs no copying.
        const fs::path partial = destination.string() + ".download";
        fs::create_directories(destination.parent_path(), error);
        QV::FileHandle sink = QV::FileSystem::OpenFile(partial, QV::IFile::FILE_WRITE, QV::Location::WorkingDir);
        if (!sink.Valid())
        {
            Print(2, "Failed to open destination for download: %s", destination.string().c_str());
            CountDownload(false);
            continue;
        }
        WebUtils::UrlRequest request;
        request.SetMethod(WebUtils::UrlRequest::HTTP_GET);
        request.SetUrl(addresses[i]);
        request.SetFailuresReportedByCaller();
        // Settings out of range are pulled in: 0 becomes 1 second, 200000 becomes 86400.
        request.SetDeadline(uint32_t(std::clamp(ConfigManager::GetIntVariable(k_downloadSecondsSetting), 1, 86400)));
        // The floor of 1 comes before the cast, as a negative setting would turn into an enormous
        // limit. 500 MiB becomes 524288000 bytes.
        request.SetMaxBodySize(uint64_t(std::max(ConfigManager::GetIntVariable(k_downloadMiBSetting), 1)) << 20);
        const int32_t count = std::max<int32_t>(1, m_itemCount.load());
        // Index and count are captured by value. With 4 files, the second at 50 percent shows (1 *
        // 100 + 50) / 4 = 37.5.
        request.SetProgressCallback([this, i, count](int percent)
                                    { m_percentage.store(ItemProgress(int32_t(i + 1), percent, count)); });
        const WebUtils::UrlResponsePtr response = WebUtils::SendAndWait(WebUtils::Service::GetInstance(), request, sink);
        // Buffered bytes may fail to reach the file only now, so the result is kept and judged
        // with the response. The file has to be closed before it is read back for its check value.
        const bool flushed = sink.Flush();
        sink.Close();

        // Tested ahead of the general failure, so an expired address starts a new pass instead of
        // counting as a failed file.
        if (response->GetStatus() == 403)
        {
            Print(2, "Presigned URL expired, running sync again");
            fs::remove(partial, error);
            return true;
        }
        if (!response->IsDone() || response->GetStatus() != 200 || !flushed)
        {
            const std::string cause = !flushed ? std::string("the file could not be written") : WebUtils::FailureCause(*response);
            Print(2, "Error downloading file using presigned URL: %s (%s); the old file is kept",
                  WebUtils::RedactUrl(addresses[i]).c_str(), cause.empty() ? "no answer" : cause.c_str());
            fs::remove(partial, error);
            CountDownload(false);
            continue;
        }
        // The old copy is replaced only by the file the list announced.
        const std::string got = ClassroomSync::FileCheckValue(partial);
        if (got != expected)
        {
            Print(2, "The download of %s does not match its check value (%s, listed %s); the old file is kept",
                  relative.c_str(), got.c_str(), expected.c_str());
            fs::remove(partial, error);
            CountDownload(false);
            continue;
        }
        // Comes before the rename: otherwise a power cut could leave the new name on the disk
        // without its data, and the old file gone.
        if (!SyncFile(partial))
        {
            Print(2, "The download of %s could not be written to the disk; the old file is kept", relative.c_str());
            fs::remove(partial, error);
            CountDownload(false);
            continue;
        }
        // On POSIX this replaces an existing destination in one step, so a reader finds either the
        // old file or the new one. The error code matters as well: an exception leaving this
        // thread would end the program.
        fs::rename(partial, destination, error);
        if (error)
        {
            Print(2, "The download of %s could not replace the old file: %s", relative.c_str(), error.message().c_str());
            fs::remove(partial, error);
            CountDownload(false);
            continue;
        }
        Install(run, destination, relative);
        CountDownload(true);
    }
    // Once after the loop, not per file.
    if (m_volumes)
        m_volumes->ReloadLibrary();
    End();
    return false;
}

// Called after the rename, with the file in its final place. Mask, mesh and other companion files
// get no entry of their own: they lie beside their .tsj, where Verify looks for them.
void ClassroomFileSync::Install(Run& run, const fs::path& destination, const std::string& relative)
{
    const std::string extension = destination.extension().string();
    if (extension == ".tsp")
    {
        if (!m_presentations)
        {
            Print(1, "No presentation library: %s stays in %s", relative.c_str(), k_folderName);
            return;
        }
        std::lock_guard<std::mutex> lock(run.libraryMutex);
        m_presentations->ImportFile(destination);
        if (!ParentOf(relative).empty())
            m_presentations->ChangeFileLocation(destination.filename().string(), ParentOf(relative));
        boost::system::error_code error;
        // The library has its own copy by now, and Verify asks the library, not this folder, for
        // presentations.
        fs::remove(destination, error);
        return;
    }
    if (extension != ".tsj" || !m_volumes || !ProjectIO::IsAProjectFile(destination))
        return;
    VolumeLibrary::LibraryEntry entry;
    entry.path = destination.string();
    entry.displayPath = ParentOf(relative);
    // The name without extension is also what Verify looks entries up by.
    entry.name = destination.stem().string();
    entry.isSigned = VolumeLibrary::LibraryEntry::UNKNOWN;
    entry.local = true;
    entry.mandatory = false;
    std::string hash;
    if (ProjectIO::IsProjectSigned(destination))
    {
        entry.isSigned = VolumeLibrary::LibraryEntry::SIGNED;
        const ProjectIO::Project project = ProjectIO::OpenProject(destination);
        entry.creationDate = project.GetProjectCreationTime();
        hash = project.GetProjectHash();
        // Brings the hash to exactly 64 characters: one of 60 gets four zeros at its end, a longer
        // one is cut. An unsigned project keeps the empty hash.
        hash.resize(64, '0');
    }
    // Taken only now, so that opening the project does not hold the lock.
    std::lock_guard<std::mutex> lock(run.libraryMutex);
    m_volumes->PutEntry(entry, hash, true);
}

// Runs on several threads at once. Each way out calls countDone exactly once, or the progress
// would never reach the item count.
void ClassroomFileSync::Verify(Run& run, const std::string& sharedPath, const std::string& expected)
{
    auto countDone = [&]
    {
        // The decrement's own result is used, not a second read that another thread could have
        // changed: with 10 items and 7 left, the current item is 3.
        const int32_t left = --run.remaining;
        m_currentItem.store(m_itemCount.load() - left);
    };
    if (m_cancel.load())
    {
        countDone();
        return;
    }
    std::string teacher, relative;
    if (!ClassroomSync::SplitSharedPath(sharedPath, teacher, relative))
    {
        Print(2, "The shared path %s is not a plain path below a teacher's folder; skipped", sharedPath.c_str());
        countDone();
        return;
    }
    const std::string extension = fs::path(relative).extension().string();
    const std::string fileName = FileNameOf(relative);
    std::string local;
    VolumeLibrary::LibraryEntry entry;
    bool hasEntry = false;
    if (extension == ".tsp")
    {
        if (m_presentations)
        {
            // Held through the whole reading, so calls to the presentation library do not overlap.
            std::lock_guard<std::mutex> lock(run.libraryMutex);
            local = ClassroomSync::FileCheckValue(m_presentations->GetPresentationFileHandle(fileName));
        }
    }
    else if (IsProjectExtension(extension))
    {
        const std::string stem = fs::path(relative).stem().string();
        if (m_volumes && m_volumes->HasEntry(stem))
        {
            entry = m_volumes->GetEntry(stem);
            hasEntry = true;
            // Companions are sought beside the project: for "cube.tsm" an entry at "/a/cube.tsj"
            // leads to "/a/cube.tsm". Without an entry, local stays empty and the file is
            // downloaded.
            local = ClassroomSync::FileCheckValue(fs::path(entry.path).replace_extension(extension));
        }
    }
    else
    {
        // SplitSharedPath has dropped the slash from relative, so only the original path still
        // tells a folder from a file of unknown type.
        if (!sharedPath.empty() && sharedPath.back() == '/')
        {
            std::lock_guard<std::mutex> lock(run.libraryMutex);
            if (m_presentations)
                m_presentations->CreateFolder(relative);
            if (m_volumes)
                m_volumes->AddFolder(relative, false, true);
            boost::system::error_code error;
            fs::create_directories(SyncedFolder() / relative, error);
        }
        else
            Print(2, "Unknown file type. Skipping: %s", relative.c_str());
        countDone();
        return;
    }

    // An empty local value means no readable copy, so it must not count as a match even if the
    // listed value is empty too.
    if (!local.empty() && local == expected)
    {
        std::lock_guard<std::mutex> lock(run.libraryMutex);
        // The content is right but the teacher may have moved the file:
        // "presentation/maths/intro.tsp" is compared with the library's path, and only the folder
        // is changed, without a download.
        if (extension == ".tsp" && m_presentations &&
            m_presentations->GetPathFromFilename(fileName) != (fs::path("presentation") / relative).string())
            m_presentations->ChangeFileLocation(fileName, ParentOf(relative));
        else if (extension == ".tsj" && hasEntry && entry.displayPath != ParentOf(relative))
        {
            entry.displayPath = ParentOf(relative);
            m_volumes->PutEntry(entry, "", true);
        }
    }
    else
    {
        Json::Value item(Json::objectValue);
        item["teacherId"] = teacher;
        item["filePath"] = relative;
        // One lock covers both appends. The threads finish in no fixed order, but file and check
        // value keep the same index.
        std::lock_guard<std::mutex> lock(run.listMutex);
        run.downloads.append(item);
        run.expected.push_back(expected);
    }
    countDone();
}
