#pragma once

// Publishing to the data catalogue: a project or presentation file (a project zipped first with its metadata
// snapshot) and its thumbnail go to cloud storage through upload addresses that the upload service hands out,
// and the relay gives back the catalogue's upload page for the item, the uploaded locations, the name and the
// notes carried in its path. It also gives the catalogue's browse page, personalised for the signed-in user.
//
// Settings: "orreryUploadServiceUrl" (the upload service) and "orreryWebUrl" (the catalogue's site), both empty
// (not configured) by default. The browse page carries the user's token and e-mail in its path, so it is
// personalised only on an https site; on any other the plain address is given (and the refusal logged).
//
// Uploads block the caller; each request is bounded by "onlineRequestSeconds" (the upload itself by the setting
// "orreryUploadSeconds"), and a file of 2 GiB or more is not sent. The room's progress bar shows each transfer.
// Files the relay makes for an upload (the thumbnail, the project zip) carry "ForUpload" in their names and are
// deleted after it; no other file is ever deleted.

#include <cstdint>
#include <mutex>
#include <set>
#include <string>

#include "TsApi.h"

class RoomManager;
class UserAuthenticator;
namespace WebUtils
{
class UrlResponse;
}

class TS_API OrreryRelay
{
public:
    // What an item's place reads when its file could not be read or sent.
    static constexpr const char* k_uploadFailedText =
        "The automatic upload for this item has failed. Please select the proper file on the form";
    static constexpr size_t k_notesLimit = 700;

    OrreryRelay() = default;
    void SetRoomManager(RoomManager* roomManager, UserAuthenticator* users);

    std::string OrreryAddress() const;
    // `kind`: the catalogue collection, plural ("presentations"); `thumbnail`: an image file's path
    // (`thumbnailIsFile`), the image as Base64 text, or empty; `zipProject`: `path` is a project's volume file,
    // sent zipped with its metadata snapshot.
    std::string HandleUpload(const std::string& kind, const std::string& name, const std::string& thumbnail,
                             bool thumbnailIsFile, bool zipProject, const std::string& path, const std::string& notes);

    // [SECTION] The steps of an upload (each usable alone)
    std::string WriteThumbnailForUpload(const std::string& base64, const std::string& name);
    std::string ZipProjectForUpload(const std::string& path, const std::string& name);
    // The public address of the uploaded file (the upload address up to its "?"), or k_uploadFailedText.
    std::string UploadFile(const std::string& kind, const std::string& path);
    std::string GetUploadUrl(const std::string& path, const std::string& kind);
    // The upload address in the upload service's answer to GetUploadUrl's request: its JSON object's text "url";
    // empty when the status is not 200, and logged when the answer names no address.
    static std::string UploadAddressOfAnswer(const WebUtils::UrlResponse& response);
    static std::string BuildUploadFormUrl(const std::string& dataAddress, const std::string& kindSingular,
                                          const std::string& thumbnailAddress, const std::string& notes,
                                          const std::string& name);
    void DeleteIfTemporary(const std::string& path);
    // The progress of the running upload: moves the room's bar on every 101st call.
    void OnUploadProgress(uint64_t uploaded, uint64_t total);

private:
    RoomManager* m_roomManager = nullptr;
    int32_t m_progressCount = 0;
    UserAuthenticator* m_userAuthenticator = nullptr;
    std::mutex m_mutex;
    std::set<std::string> m_made; // the temporary files this relay wrote and has not deleted yet
};
