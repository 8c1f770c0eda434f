/*
 * Builds a list of license entries from JSON and looks them up by name. ParseAboutInfo reads the
 * resource file and hands its text to ParseText, which refills the list; GetLicenseEntry then
 * searches it, so one of the parse calls has to come first.
 */
#include "App/AboutJSONParser.h"

#include <memory>

#include <json/json.h>

#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVAssert.h"
#include "Framework/QVJson.h"

namespace
{
// A value that is missing or not a text reads as an empty text, so that a malformed element cannot stop the
// reading of the list.
std::string TextOf(const Json::Value& object, const char* key)
{
    // Indexing a non-object by key is an error in JsonCpp, hence the test. On a const object a
    // missing key yields a null value and inserts nothing.
    if (!object.isObject())
        return std::string();
    const Json::Value& value = object[key];
    return value.isString() ? value.asString() : std::string();
}
} // namespace

bool AboutJSONParser::ParseText(const std::string& text, std::string* error)
{
    // Emptied before parsing, so a failed parse leaves no entries from an earlier one.
    m_entries.clear();
    Json::Value root;
    std::string errors;
    if (!QV::ParseJson(text, root, &errors))
    {
        if (error)
            *error = errors;
        return false;
    }
    LicenseJson file;
    file.version = TextOf(root, "version");
    file.revisionDate = TextOf(root, "revisionDate");
    // Valid JSON of another shape still returns true, with an empty list.
    if (root.isObject())
    {
        const Json::Value& libraries = root["TessalyLibs"];
        if (libraries.isArray())
            for (const Json::Value& element : libraries)
            {
                AboutLicenseEntry entry;
                entry.license = TextOf(element, "license");
                entry.name = TextOf(element, "name");
                entry.website = TextOf(element, "website");
                m_entries.push_back(entry);
            }
    }
    return true;
}

void AboutJSONParser::ParseAboutInfo()
{
    m_entries.clear();
    const char* const name = "licenses.json";
    Print(0, "Reading Licenses JSON file: %s", name);
    QV::FileHandle file = QV::FileSystem::OpenFile(name, QV::IFile::FILE_READ, QV::Location::Resources);
    // Callers get no status: a failure is only logged and leaves the list empty.
    if (!file.Valid())
    {
        Print(1, "Missing About JSON file: %s", name);
        PrintFunc("File:%s\nline:%d\n", __FILE__, __LINE__);
        return;
    }
    std::string errors;
    if (!ParseText(file.ReadAll(), &errors))
    {
        Print(1, "Failed to parse licenses.json: %s", errors.c_str());
        PrintFunc("File:%s\nline:%d\n", __FILE__, __LINE__);
    }
}

// Matches the exact name; the first of several duplicates wins, and an unknown name gives a
// default-constructed entry.
AboutJSONParser::AboutLicenseEntry AboutJSONParser::GetLicenseEntry(std::string name)
{
    for (const AboutLicenseEntry& entry : m_entries)
        if (entry.name == name)
            return entry;
    return AboutLicenseEntry();
}
