#pragma once

// The credits list "licenses.json" of the data archive: name, licence and web site of each library the engine
// uses, for the front end's "about" page.

#include <string>
#include <vector>

#include "TsApi.h"

class TS_API AboutJSONParser
{
public:
    struct TS_API AboutLicenseEntry
    {
        std::string name;
        std::string license;
        std::string website;
    };

    struct TS_API LicenseJson
    {
        std::string version;
        std::string revisionDate;
        std::vector<AboutLicenseEntry> TessalyLibs;
        bool isValid = false;
    };

    AboutJSONParser() = default;

    // Clears the list and reads "licenses.json" from the resources; a missing or unparsable file leaves the
    // list empty and is logged.
    void ParseAboutInfo();
    // The same from text; false (list empty, `error` set) when the text is not a credits file.
    bool ParseText(const std::string& text, std::string* error = nullptr);

    // The first entry of that exact name, or three empty texts.
    AboutLicenseEntry GetLicenseEntry(std::string name);
    std::vector<AboutLicenseEntry> GetLicenseList() { return m_entries; }

private:
    std::vector<AboutLicenseEntry> m_entries;
};
