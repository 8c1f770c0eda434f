/*
 * Talks to a catalogue service over HTTP on behalf of two thin suppliers that differ in the Words
 * they pass to the shared Supplier. Requests about records start at Base(), which yields an empty
 * string when the service is not configured and so stops the call before anything is sent;
 * thumbnails and data files are fetched by the full address they are given. Send blocks until the
 * reply has come. Record bodies go through ParseRecord, which lets active records alone through,
 * and then field by field into an entry whose defaults stand for whatever is absent. Download
 * keeps a percentage in an atomic, so another thread can poll it meanwhile.
 */
#include "Orrery/CatalogueSuppliers.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <boost/filesystem.hpp>
#include <json/json.h>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Network/WebUtils/WebUtils.h"
#include "ProjectFileIO/JsonText.h"
#include "Framework/Base64.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVAssert.h"
#include "Framework/QVJson.h"

namespace fs = boost::filesystem;

namespace
{
constexpr const char* k_downloadSecondsSetting = "catalogueDownloadSeconds";
// A thumbnail is an image of a few hundred kilobytes; more is not a thumbnail.
constexpr uint64_t k_maxThumbnailBytes = uint64_t(32) << 20;
// The access token of the delete and publish requests: nothing sets it, so they carry "Bearer " alone.
const std::string s_bearerToken;

// A missing member, a null or a number gives an empty text instead of a JsonCpp conversion, so one
// odd field does not spoil the rest of the record.
std::string Text(const Json::Value& value)
{
    return value.isString() ? value.asString() : std::string();
}

// Without a sink the callers take the body from the response; Download passes a file handle so
// that the body goes to disk.
WebUtils::UrlResponsePtr Send(WebUtils::UrlRequest request, QV::FileHandle sink = QV::FileHandle())
{
    return WebUtils::SendAndWait(WebUtils::Service::GetInstance(), std::move(request), std::move(sink));
}

bool ParseRecord(const std::string& body, Json::Value& document)
{
    std::string why;
    // The object test has to come before any lookup by name, because JsonCpp raises an error when
    // a member is asked of an array or a plain value.
    if (!QV::ParseJson(body, document, &why, "the catalogue's record") || !document.isObject())
    {
        if (!why.empty())
            Print(1, "%s", why.c_str());
        return false;
    }
    // A record with "is_active" missing, false or not a boolean (the text "true", say) is refused
    // just like an unreadable one.
    return document["is_active"].isBool() && document["is_active"].asBool();
}

int32_t Id(const Json::Value& value)
{
    // Numbers outside the 32-bit range fail isInt, so 3000000000 gives 0, the same id an unfilled
    // entry has.
    return value.isInt() ? value.asInt() : 0;
}

// Takes the leading number and ignores what follows: "2.5 MB" gives 2.5. For "" or "abc" it
// returns false and leaves `value` alone, which is how the parsers below keep their default of 0
// without looking at the result.
bool ReadFloat(const std::string& text, float& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    const float parsed = std::strtof(text.c_str(), &end);
    if (end == text.c_str())
        return false;
    value = parsed;
    return true;
}
}

namespace Catalogue
{
// Filled by position, in the order of the members of Words. The record path ends with its own "/",
// while the publish and unpublish words have none because SetPublished adds it. A Supplier holds a
// reference to its Words, so they must outlive it.
const Words k_presentationWords{"presentationCatalogueUrl", "presentation/", "publishPresentation",
                                "unpublishPresentation", "Your presentation has been submitted for review."};
const Words k_viewWords{"viewCatalogueUrl", "project/", "publishProject", "unpublishProject",
                        "Your project has been submitted for review."};

std::string DataSizeText(double bytes)
{
    // 2500000 bytes become "2.500000", which ReadFloat turns back into 2.5 when the record is
    // read. snprintf cuts an overlong number to the buffer and still terminates it.
    char text[64];
    std::snprintf(text, sizeof(text), "%f", bytes * 0.000001);
    return text;
}

std::string SpacesEscaped(const std::string& address)
{
    // An address that is already escaped is not escaped twice: "a b%20c" becomes "a%20b%20c",
    // since the percent sign is left as it is.
    std::string escaped;
    escaped.reserve(address.size());
    for (const char c : address)
        if (c == ' ')
            escaped += "%20";
        else
            escaped += c;
    return escaped;
}

std::string Supplier::Base() const
{
    const std::string base = ConfigManager::GetStringVariable(m_words.baseSetting);
    if (base.empty())
        Print(1, "The catalogue is not configured (setting %s)", m_words.baseSetting);
    return base;
}

bool Supplier::CreateEntry(const std::string& hyperlink, const std::string& title, const std::string& author,
                           const std::string& description, const std::string& contact, const std::string& thumbnailUrl)
{
    // Checked before the link is probed, so an unconfigured catalogue causes no traffic to the
    // link's host either.
    const std::string base = Base();
    if (base.empty())
        return false;
    Json::Value record(Json::objectValue);
    record["hyperlink"] = hyperlink;
    record["title"] = title;
    record["author"] = author;
    record["description"] = description;
    record["contact"] = contact;
    record["thumbnailUrl"] = thumbnailUrl;

    // The link is asked for its length only: the transfer ends once the length is known (or the body starts
    // without one). The probe's state is shared with its callbacks, which may run after the wait has ended.
    auto length = std::make_shared<std::atomic<double>>(0.0);
    WebUtils::UrlRequest probe;
    probe.SetMethod(WebUtils::UrlRequest::HTTP_GET);
    probe.SetUrl(hyperlink);
    probe.SetDeadline(WebUtils::OnlineRequestSeconds());
    probe.SetFailuresReportedByCaller();
    probe.SetContentLengthCallback([length](double bytes) { length->store(bytes); });
    // The response is deliberately not examined: the stored length alone decides. A host that
    // announces no length is therefore refused in the same way as one that announces 0.
    Send(probe);
    if (length->load() <= 0.0)
    {
        NotificationMessage("No data was found at the link provided. Please contact %s for support.",
                            ConfigManager::GetStringVariable("supportEmail").c_str());
        return false;
    }
    // Stored as text, not as a JSON number, which is the form the record parsers expect of
    // "dataSize".
    record["dataSize"] = DataSizeText(length->load());

    WebUtils::UrlRequest request;
    request.SetMethod(WebUtils::UrlRequest::HTTP_POST);
    request.SetUrl(base + m_words.recordPath);
    request.SetData(ProjectIO::CompactJson(record) + "\n");
    WebUtils::BoundJsonReply(request);
    const WebUtils::UrlResponsePtr response = Send(request);
    if (!response->IsDone())
        return false;
    // Shown only after the service has taken the record; a failed request returns above without
    // this message.
    NotificationMessage("%s", m_words.confirmation);
    return true;
}

bool Supplier::DeleteEntry(int32_t id)
{
    const std::string base = Base();
    if (base.empty())
        return false;
    WebUtils::UrlRequest request;
    request.SetMethod(WebUtils::UrlRequest::HTTP_DELETE);
    request.SetUrl(base + m_words.recordPath + std::to_string(id));
    request.AddHeader("Authorization", "Bearer " + s_bearerToken);
    WebUtils::BoundJsonReply(request);
    return Send(request)->IsDone();
}

bool Supplier::SetPublished(int32_t id, bool published)
{
    const std::string base = Base();
    if (base.empty())
        return false;
    WebUtils::UrlRequest request;
    request.SetMethod(WebUtils::UrlRequest::HTTP_POST);
    // For id 42 a presentation is published at the base address plus "publishPresentation/42".
    request.SetUrl(base + (published ? m_words.publishWord : m_words.unpublishWord) + "/" + std::to_string(id));
    request.AddHeader("Authorization", "Bearer " + s_bearerToken);
    WebUtils::BoundJsonReply(request);
    return Send(request)->IsDone();
}

bool Supplier::ReadRecord(int32_t id, std::string& body) const
{
    const std::string base = Base();
    if (base.empty())
        return false;
    WebUtils::UrlRequest request;
    request.SetMethod(WebUtils::UrlRequest::HTTP_GET);
    request.SetUrl(base + m_words.recordPath + std::to_string(id));
    WebUtils::BoundJsonReply(request);
    const WebUtils::UrlResponsePtr response = Send(request);
    // `body` is written only after a 200, so on false the caller's text is unchanged.
    // GetPresentation and GetViewProject answer a failed read with a default entry, which looks
    // the same as an inactive record: id 0 and not published.
    if (response->GetStatus() != 200)
        return false;
    response->GetBodyAsString(body);
    return true;
}

std::string Supplier::GetThumbnail(const std::string& address)
{
    WebUtils::UrlRequest request;
    request.SetMethod(WebUtils::UrlRequest::HTTP_GET);
    request.SetUrl(SpacesEscaped(address));
    // The bound also keeps the size far inside the 32 bits to which it is narrowed for
    // Base64Encode below.
    request.SetMaxBodySize(k_maxThumbnailBytes);
    request.SetDeadline(WebUtils::OnlineRequestSeconds());
    const WebUtils::UrlResponsePtr response = Send(request);
    if (!response->IsDone())
        return std::string();
    const char* data = nullptr;
    size_t size = 0;
    response->GetData(data, size);
    if (size == 0 || data == nullptr)
        return std::string();
    return Base64Encode(reinterpret_cast<const unsigned char*>(data), uint32_t(size));
}

bool Supplier::Download(const std::string& address, const fs::path& destination)
{
    // Written beside the destination and renamed into place only when whole: the destination is either the old
    // file or the new one.
    const fs::path partial = destination.string() + ".download";
    bool done = false;
    {
        // Opened before the request is made, so a destination that cannot be written costs no
        // transfer.
        QV::FileHandle sink = QV::FileSystem::OpenFile(partial, QV::IFile::FILE_WRITE, QV::Location::WorkingDir);
        if (!sink.Valid())
        {
            Print(2, "The download cannot be written to %s", destination.string().c_str());
            return false;
        }
        WebUtils::UrlRequest request;
        request.SetMethod(WebUtils::UrlRequest::HTTP_GET);
        request.SetUrl(SpacesEscaped(address));
        // The setting is held between one second and one day: 0 or a negative number becomes 1,
        // and 100000 becomes 86400.
        request.SetDeadline(uint32_t(std::clamp(ConfigManager::GetIntVariable(k_downloadSecondsSetting), 1, 86400)));
        request.SetProgressCallback([this](int percent) { m_downloadPercentage.store(percent); });
        const WebUtils::UrlResponsePtr response = Send(request, sink);
        // The flush counts towards success because a full disk may show up only when buffered
        // bytes are written out. The block then ends and drops this function's handle before the
        // file is synced and renamed.
        done = response->IsDone() && sink.Flush();
    }
    // Reset after success and failure alike, so a percentage of 0 does not tell whether the file
    // has arrived; the return value does.
    m_downloadPercentage.store(0);
    boost::system::error_code error;
    if (done)
    {
        // The data is forced to disk before the rename. Otherwise a power cut could leave the
        // destination's name on a file whose contents were never stored.
        if (const int descriptor = ::open(partial.c_str(), O_RDONLY | O_CLOEXEC); descriptor >= 0)
        {
            done = ::fsync(descriptor) == 0;
            ::close(descriptor);
        }
        if (done)
            fs::rename(partial, destination, error);
        done = done && !error;
    }
    if (!done)
    {
        Print(2, "The download of %s failed; %s is unchanged", WebUtils::RedactUrl(address).c_str(),
              destination.string().c_str());
        // Clears away the incomplete file; the error code overload keeps a missing file from
        // throwing, and its result is not needed.
        fs::remove(partial, error);
    }
    return done;
}
}

// [SECTION] Records

PresentationEntry ParsePresentationEntry(const std::string& body)
{
    PresentationEntry entry;
    Json::Value record;
    if (!ParseRecord(body, record))
        return entry;
    entry.id = Id(record["id"]);
    entry.title = Text(record["title"]);
    entry.author = Text(record["author"]);
    entry.creationDateString = Text(record["date_submitted"]);
    entry.description = Text(record["description"]);
    entry.dataURL = Text(record["hyperlink"]);
    entry.thumbnailURL = Text(record["thumbnailUrl"]);
    // Nothing in the record is read for this: passing ParseRecord already means that it is active.
    entry.published = true;
    ReadFloat(Text(record["dataSize"]), entry.dataSizeMB);
    return entry;
}

ViewProject ParseViewProject(const std::string& body)
{
    ViewProject project;
    Json::Value record;
    if (!ParseRecord(body, record))
        return project;
    project.id = Id(record["id"]);
    project.projectName = Text(record["title"]);
    project.dataURL = Text(record["hyperlink"]);
    project.thumbnailURL = Text(record["thumbnailUrl"]);
    project.citation = Text(record["description"]);
    ReadFloat(Text(record["dataSize"]), project.dataSizeMB);
    project.published = true;
    return project;
}

PresentationEntry PresentationsDataSupplier::GetPresentation(int32_t id) const
{
    std::string body;
    return ReadRecord(id, body) ? ParsePresentationEntry(body) : PresentationEntry{};
}

ViewProject ViewDataSupplier::GetViewProject(int32_t id) const
{
    std::string body;
    return ReadRecord(id, body) ? ParseViewProject(body) : ViewProject{};
}
