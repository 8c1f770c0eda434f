#pragma once

// The catalogue's records of shared items: shared presentations (PresentationsDataSupplier) and shared view
// projects (ViewDataSupplier), twins that differ in their service, their record path and their words. Each
// creates a record that points at data hosted elsewhere (once the link has been seen to announce a length of
// data), deletes it, publishes or unpublishes it, reads one into an entry, fetches its thumbnail as Base64 text
// and downloads its data file while reporting a percentage.
//
// Settings: "presentationCatalogueUrl" and "viewCatalogueUrl", the two services' base addresses (ending with
// "/"); empty: not configured, nothing is sent. Every call blocks its caller until its reply, within
// "onlineRequestSeconds" (a download within "catalogueDownloadSeconds"); replies read into memory are bounded
// in size. A download is written beside its destination and renamed into place once whole, so a failed or cut
// download leaves the destination as it was.

#include <atomic>
#include <cstdint>
#include <string>

#include <boost/filesystem/path.hpp>

#include "TsApi.h"

namespace Catalogue
{
// The twin's words.
struct Words
{
    const char* baseSetting;
    const char* recordPath;
    const char* publishWord;
    const char* unpublishWord;
    const char* confirmation;
};
TS_API extern const Words k_presentationWords;
TS_API extern const Words k_viewWords;

// "dataSize" of a new record: the link's length in bytes times 0.000001, "%f".
TS_API std::string DataSizeText(double bytes);
// The address with every space as "%20", nothing else changed.
TS_API std::string SpacesEscaped(const std::string& address);

// The requests both twins make.
class TS_API Supplier
{
public:
    explicit Supplier(const Words& words) : m_words(words) {}

    bool CreateEntry(const std::string& hyperlink, const std::string& title, const std::string& author,
                     const std::string& description, const std::string& contact, const std::string& thumbnailUrl);
    bool DeleteEntry(int32_t id);
    bool SetPublished(int32_t id, bool published);
    std::string GetThumbnail(const std::string& address);
    bool Download(const std::string& address, const boost::filesystem::path& destination);
    int32_t GetDownloadPercentage() const { return m_downloadPercentage.load(); }

protected:
    // The body of the record `id` when the service answered 200 and it parses as an object; else false.
    bool ReadRecord(int32_t id, std::string& body) const;
    std::string Base() const;

private:
    const Words& m_words;
    std::atomic<int32_t> m_downloadPercentage{0};
};
}

struct TS_API PresentationEntry
{
    int32_t id = 0;
    std::string title;
    std::string author;
    std::string creationDateString;
    std::string description;
    std::string dataURL;
    std::string thumbnailURL;
    bool published = false;
    float dataSizeMB = 0.0f;
};

struct TS_API ViewProject
{
    int32_t id = 0;
    std::string projectName;
    std::string dataURL;
    std::string thumbnailURL;
    std::string thumbnailData;
    std::string citation;
    float dataSizeMB = 0.0f;
    bool published = false;
};

// Readers of one record's reply body: unfilled (texts empty) unless it is an object whose "is_active" is true.
TS_API PresentationEntry ParsePresentationEntry(const std::string& body);
TS_API ViewProject ParseViewProject(const std::string& body);

class TS_API PresentationsDataSupplier : public Catalogue::Supplier
{
public:
    PresentationsDataSupplier() : Supplier(Catalogue::k_presentationWords) {}
    PresentationEntry GetPresentation(int32_t id) const;
    bool DownloadPresentation(const std::string& address, const boost::filesystem::path& destination)
    {
        return Download(address, destination);
    }
};

class TS_API ViewDataSupplier : public Catalogue::Supplier
{
public:
    ViewDataSupplier() : Supplier(Catalogue::k_viewWords) {}
    ViewProject GetViewProject(int32_t id) const;
    bool DownloadProject(const std::string& address, const boost::filesystem::path& destination)
    {
        return Download(address, destination);
    }
};
