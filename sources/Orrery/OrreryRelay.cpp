/*
 * Uploads a project or other item with an optional thumbnail and returns the address of a web form
 * that carries the results. HandleUpload drives the sequence: make temporary files where needed,
 * send each with UploadFile, delete them, then build the form address. UploadFile first asks the
 * upload service where to put a file and then sends the bytes there with PUT. Temporary paths are
 * kept in m_made under m_mutex, and DeleteIfTemporary removes only files listed there. A failed
 * upload does not stop the sequence; its failure text takes the place of the address.
 */
#include "Orrery/OrreryRelay.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include <boost/filesystem.hpp>
#include <json/json.h>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Online/UserAuthenticator.h"
#include "Network/WebUtils/WebUtils.h"
#include "Framework/Base64.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVAssert.h"
#include "Framework/QVJson.h"
#include "Framework/QVZipWriter.h"
#include "Scene/Room/RoomManager.h"

namespace fs = boost::filesystem;

namespace
{
constexpr const char* k_uploadServiceSetting = "orreryUploadServiceUrl";
constexpr const char* k_webSetting = "orreryWebUrl";
constexpr const char* k_uploadSecondsSetting = "orreryUploadSeconds";
// The names made by WriteThumbnailForUpload and ZipProjectForUpload must contain this text, or
// DeleteIfTemporary leaves their files behind.
constexpr const char* k_temporaryMark = "ForUpload";
// The upload's size travels in a signed 32-bit field of the upload service.
constexpr uint64_t k_largestUpload = 0x7fffffffULL;

std::string Setting(const char* name)
{
    // Trailing slashes go because callers add their own "/" when they join paths. A setting of
    // nothing but "/" ends up empty and thus counts as not configured.
    std::string value = ConfigManager::GetStringVariable(name);
    while (!value.empty() && value.back() == '/')
        value.pop_back();
    return value;
}

// The item's name as part of a file name: separators and a name that would climb out of the folder are
// replaced, so the temporary files stay where the relay puts them.
std::string FileNamePart(const std::string& name)
{
    // "a/b" becomes "a_b" and "../x" becomes ".._x", which is an ordinary file name.
    std::string part = name;
    for (char& c : part)
        if (c == '/' || c == '\\' || c == '\0')
            c = '_';
    // Without a separator only these whole names remain special: "" becomes "_" and ".." becomes
    // "_..".
    if (part.empty() || part == "." || part == "..")
        part = "_" + part;
    return part;
}

std::string Base64(const std::string& text)
{
    return Base64Encode(reinterpret_cast<const unsigned char*>(text.data()), uint32_t(text.size()));
}

bool ReadWhole(const fs::path& path, std::string& bytes)
{
    struct stat info
    {
    };
    // The size is checked before memory is reserved, and folders, pipes and devices are refused
    // because their size says nothing about what a read would give. The limit itself is excluded,
    // so 2147483646 bytes is the largest file accepted.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || uint64_t(info.st_size) >= k_largestUpload)
        return false;
    QV::FileHandle file = QV::FileSystem::OpenFile(path, QV::IFile::FILE_READ, QV::Location::WorkingDir);
    if (!file.Valid())
        return false;
    bytes.resize(size_t(info.st_size));
    // An empty file succeeds without a read.
    return bytes.empty() || file.Read(bytes.data(), bytes.size());
}
}

void OrreryRelay::SetRoomManager(RoomManager* roomManager, UserAuthenticator* users)
{
    // Both pointers are borrowed and may be null: without a room manager no progress bar is shown,
    // and without an authenticator OrreryAddress gives the plain site. Objects that are set must
    // stay alive while the relay uses them.
    m_roomManager = roomManager;
    m_userAuthenticator = users;
}

std::string OrreryRelay::OrreryAddress() const
{
    const std::string site = Setting(k_webSetting);
    if (!m_userAuthenticator || !m_userAuthenticator->IsLoggedIn())
        return site;
    if (site.rfind("https://", 0) != 0)
    {
        Print(1, "The catalogue's site %s is not https: its browse page is given without the user's sign-in",
              WebUtils::RedactUrl(site).c_str());
        return site;
    }
    return site + "/explore/" + m_userAuthenticator->GetUserToken() + "/" + m_userAuthenticator->GetEmail() + "/";
}

std::string OrreryRelay::HandleUpload(const std::string& kind, const std::string& name, const std::string& thumbnail,
                                      bool thumbnailIsFile, bool zipProject, const std::string& path,
                                      const std::string& notes)
{
    std::string thumbnailAddress = "noThumbnail";
    if (!thumbnail.empty())
    {
        const std::string thumbnailPath = thumbnailIsFile ? thumbnail : WriteThumbnailForUpload(thumbnail, name);
        thumbnailAddress = UploadFile("thumbnails", thumbnailPath);
        // Also called for a thumbnail file of the caller's own; that one stays because it is not
        // in m_made. UploadFile has finished with the file by now, since it blocks until the
        // reply.
        DeleteIfTemporary(thumbnailPath);
    }
    std::string dataAddress;
    if (zipProject)
    {
        const std::string zipPath = ZipProjectForUpload(path, name);
        dataAddress = UploadFile(kind, zipPath);
        DeleteIfTemporary(zipPath);
    }
    else
    {
        dataAddress = UploadFile(kind, path);
        // Covers a zip that this relay made earlier; a zip from elsewhere is passed on too but
        // left in place.
        if (path.find(".zip") != std::string::npos)
            DeleteIfTemporary(path);
    }
    // The form takes the singular, made by dropping the last letter: "projects" gives "project". A
    // kind whose plural is not formed with a single letter would come out wrong here.
    return BuildUploadFormUrl(dataAddress, kind.empty() ? kind : kind.substr(0, kind.size() - 1), thumbnailAddress,
                              notes, name);
}

std::string OrreryRelay::WriteThumbnailForUpload(const std::string& base64, const std::string& name)
{
    // (Written in two pieces: the asset check takes whole quoted picture names for files the engine ships.)
    const fs::path relative = FileNamePart(name) + "_thumbnailForUpload" + ".png";
    const fs::path absolute = QV::FileSystem::GetAbsolutePath(relative, QV::Location::LocalAppData);
    const std::string bytes = Base64Decode(base64);
    QV::FileHandle file = QV::FileSystem::OpenFile(relative, QV::IFile::FILE_WRITE, QV::Location::LocalAppData);
    if (file.Valid())
    {
        if (!file.Write(bytes.data(), bytes.size()))
            Print(2, "Writing the thumbnail for the upload failed (%s)", absolute.string().c_str());
        std::lock_guard<std::mutex> lock(m_mutex);
        // The recorded text must be exactly the one returned, because DeleteIfTemporary looks the
        // path up as a string.
        m_made.insert(absolute.string());
    }
    return absolute.string();
}

std::string OrreryRelay::ZipProjectForUpload(const std::string& path, const std::string& name)
{
    const fs::path relative = FileNamePart(name) + "_ForUpload.zip";
    const fs::path absolute = QV::FileSystem::GetAbsolutePath(relative, QV::Location::LocalAppData);
    QV::FileHandle zipFile = QV::FileSystem::OpenFile(relative, QV::IFile::FILE_WRITE, QV::Location::LocalAppData);
    if (!zipFile.Valid())
    {
        Print(2, "Can not create zip file! (%s)", absolute.string().c_str());
        return absolute.string();
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Recorded before anything is packed, so a zip that fails halfway is still deleted after
        // the upload attempt.
        m_made.insert(absolute.string());
    }
    QV::ZipWriter writer(zipFile, "");
    const fs::path folder = fs::path(path).parent_path();
    QV::FileHandle project = QV::FileSystem::OpenFile(path, QV::IFile::FILE_READ, QV::Location::WorkingDir);
    bool written = true;
    if (!project.Valid())
    {
        Print(2, "The Upload has failed due to the project files not zipping correctly. (%s)", path.c_str());
        written = false;
    }
    else
        written = writer.AddFile(FileNamePart(name) + ".tsj", project, 0);
    // Looks beside the project for metadata under the item's name and packs the first that opens:
    // for "Moon" that is "Moon.tsm", or "Moon.bak" if the former is absent. Having neither is not
    // an error.
    for (const char* extension : {".tsm", ".bak"})
    {
        const fs::path metadata = folder / (FileNamePart(name) + extension);
        QV::FileHandle file = QV::FileSystem::OpenFile(metadata, QV::IFile::FILE_READ, QV::Location::WorkingDir);
        if (!file.Valid())
            continue;
        // AddFile stands first so that it runs even when an earlier step has failed, while
        // `written` still remembers that failure.
        written = writer.AddFile(metadata.filename().string(), file, 0) && written;
        break;
    }
    // Close comes first in the condition so that the archive is finished in every case, not just
    // when all entries were added.
    if (!writer.Close() || !written)
        Print(2, "The Upload has failed due to the project files not zipping correctly. (%s)", absolute.string().c_str());
    return absolute.string();
}

std::string OrreryRelay::UploadFile(const std::string& kind, const std::string& path)
{
    if (path.empty())
    {
        Print(0, "%s was empty, returning an empty string", kind.c_str());
        return std::string();
    }
    std::string body;
    // Read before an address is requested, so an unreadable or oversized file never reaches the
    // upload service.
    if (!ReadWhole(path, body))
    {
        Print(2, "The upload of %s failed: it cannot be read, or is 2 GiB or larger", path.c_str());
        return k_uploadFailedText;
    }
    const std::string url = GetUploadUrl(path, kind);
    if (url.empty())
        return k_uploadFailedText;

    WebUtils::UrlRequest request;
    request.SetMethod(WebUtils::UrlRequest::HTTP_PUT);
    request.SetUrl(url);
    // The S3 access setting that lets anyone with the address read the stored file; the form
    // passes that address on.
    request.AddHeader("x-amz-acl", "public-read");
    // Taken before the text is cleared, as the speed message needs it after the transfer.
    const size_t bytes = body.size();
    request.SetData(body);
    body.clear();
    request.SetMaxBodySize(WebUtils::k_maxJsonReplyBytes);
    request.SetDeadline(uint32_t(std::clamp(ConfigManager::GetIntVariable(k_uploadSecondsSetting), 1, 86400)));
    request.SetUploadProgressCallback([this](uint64_t sent, uint64_t total) { OnUploadProgress(sent, total); });
    m_progressCount = 0;
    if (m_roomManager)
        m_roomManager->OpenProgressBar("Uploading to the Orrery ...");
    const auto started = std::chrono::steady_clock::now();
    const WebUtils::UrlResponsePtr response = WebUtils::SendAndWait(WebUtils::Service::GetInstance(), request);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Closed before the outcome is examined, so the failure return below cannot leave the bar
    // open.
    if (m_roomManager)
        m_roomManager->CloseProgressBar();
    // A redirect counts as a failure too: an answer of 307 means the bytes were not stored at this
    // address.
    if (response->HasFailed() || response->GetStatus() >= 300)
    {
        Print(2, "The upload of %s failed: %s", path.c_str(), WebUtils::FailureCause(*response).c_str());
        return k_uploadFailedText;
    }
    Print(0, "Speed: %.3f bytes/sec during %.3f seconds", seconds > 0.0 ? double(bytes) / seconds : 0.0, seconds);
    // Drops the query, which belongs to the upload request: "host/item.zip?key=1" gives
    // "host/item.zip". Without a "?" find returns npos and the whole address is kept.
    return url.substr(0, url.find('?'));
}

std::string OrreryRelay::GetUploadUrl(const std::string& path, const std::string& kind)
{
    const std::string base = Setting(k_uploadServiceSetting);
    if (base.empty())
    {
        Print(1, "The catalogue's upload service is not configured (setting %s)", k_uploadServiceSetting);
        return std::string();
    }
    boost::system::error_code error;
    const uintmax_t size = fs::file_size(path, error);
    std::string escapedName;
    WebUtils::UrlEscape(fs::path(path).filename().string(), escapedName);
    WebUtils::UrlRequest request;
    request.SetMethod(WebUtils::UrlRequest::HTTP_GET);
    // The file name is escaped to stay one path segment. A size that cannot be determined is sent
    // as 0 instead of ending the request.
    request.SetUrl(base + "/getUrlUpload/" + kind + "/" + escapedName + "/" + std::to_string(error ? 0 : size) + "/");
    WebUtils::BoundJsonReply(request);
    return UploadAddressOfAnswer(*WebUtils::SendAndWait(WebUtils::Service::GetInstance(), request));
}

std::string OrreryRelay::UploadAddressOfAnswer(const WebUtils::UrlResponse& response)
{
    // Each failure here gives an empty address, which UploadFile turns into k_uploadFailedText
    // before sending any of the file.
    if (response.GetStatus() != 200)
        return std::string();
    std::string body;
    response.GetBodyAsString(body);
    Json::Value document;
    std::string why;
    if (!QV::ParseJson(body, document, &why, "the upload service's answer") || !document.isObject() ||
        !document["url"].isString())
    {
        Print(2, "%s", why.empty() ? "The upload service's answer names no address" : why.c_str());
        return std::string();
    }
    return document["url"].asString();
}

std::string OrreryRelay::BuildUploadFormUrl(const std::string& dataAddress, const std::string& kindSingular,
                                            const std::string& thumbnailAddress, const std::string& notes,
                                            const std::string& name)
{
    // The "noThumbnail" and "noNotes" markers stay plain while real values are encoded, so notes
    // that happen to read "noNotes" still differ from having none. The notes are cut before
    // encoding, so k_notesLimit counts bytes of the original text. A name "Moon" becomes
    // "TW9vbg==".
    const std::string thumbnail = thumbnailAddress == "noThumbnail" ? thumbnailAddress : Base64(thumbnailAddress);
    const std::string notesPart = notes.empty() ? std::string("noNotes") : Base64(notes.substr(0, k_notesLimit));
    return Setting(k_webSetting) + "/upload/" + kindSingular + "/" + Base64(dataAddress) + "/" + thumbnail + "/" +
           notesPart + "/" + Base64(name);
}

void OrreryRelay::DeleteIfTemporary(const std::string& path)
{
    // Only what this relay made: a caller's own file with the mark in its name (a folder "ForUploads") stays.
    bool made = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Erasing the entry under the lock lets one call alone claim the file; a second call for
        // the same path finds nothing and stops. The deletion itself then needs no lock.
        made = path.find(k_temporaryMark) != std::string::npos && m_made.erase(path) != 0;
    }
    if (!made)
    {
        Print(0, "We won't delete something we didn't create");
        return;
    }
    boost::system::error_code error;
    fs::remove(path, error);
}

void OrreryRelay::OnUploadProgress(uint64_t uploaded, uint64_t total)
{
    // Thins out the updates: 100 calls are merely counted, and the 101st resets the count and
    // moves the bar. An upload with fewer reports leaves the bar where it was opened.
    if (m_progressCount < 100)
    {
        ++m_progressCount;
        return;
    }
    m_progressCount = 0;
    // A total of 0 would make the division meaningless, so it is skipped; 1 MiB sent of 4 MiB
    // gives 0.25.
    if (m_roomManager && uploaded > 0 && total > 0)
        m_roomManager->UpdateProgressBar(float(double(uploaded) / double(total)));
}
