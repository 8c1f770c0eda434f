/*
 * Keeps an ordered list of Python script records, each a name and a path, and stores it in a
 * binary file inside the scripts folder. ReloadLibrary reads that file through RecordBytes, or
 * rebuilds the records from the names found in the folder and saves them. Adding, removing and
 * moving a script edit m_records, save at once and set m_dirty. ParseRecords has to read the
 * fields in the order in which SerialiseRecords writes them.
 */
#include "DataLibraries/PythonScriptLibrary.h"

#include <algorithm>
#include <stdexcept>

#include <boost/filesystem.hpp>

#include "DataLibraries/RecordBytes.h"
#include "ProjectFileIO/SafeName.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVAssert.h"

namespace
{
namespace fs = boost::filesystem;

constexpr const char* k_pythonFolder = "pythonScripts";
constexpr const char* k_pythonRecordsFile = "PythonScriptRecords.bin";
} // namespace

fs::path PythonScriptLibrary::Folder() { return QV::FileSystem::GetAbsolutePath(k_pythonFolder, QV::Location::ProgramData); }

fs::path PythonScriptLibrary::RecordsFile() { return Folder() / k_pythonRecordsFile; }

std::string PythonScriptLibrary::SerialiseRecords(const std::vector<ScriptRecord>& records)
{
    std::string bytes;
    RecordBytes::AppendInt32(bytes, int32_t(records.size()));
    for (const ScriptRecord& record : records)
    {
        RecordBytes::AppendString(bytes, record.name);
        RecordBytes::AppendString(bytes, record.path);
    }
    return bytes;
}

// On false, `records` may still hold the ones read before the failure. Bytes after the last
// counted record are ignored.
bool PythonScriptLibrary::ParseRecords(const std::string& bytes, std::vector<ScriptRecord>& records)
{
    records.clear();
    size_t at = 0;
    int32_t count = 0;
    // Each record takes at least its two counts.
    if (!RecordBytes::ReadCount(bytes, at, 8, count))
        return false;
    for (int32_t i = 0; i < count; ++i)
    {
        ScriptRecord record;
        if (!RecordBytes::ReadString(bytes, at, record.name) || !RecordBytes::ReadString(bytes, at, record.path))
            return false;
        records.push_back(std::move(record));
    }
    return true;
}

void PythonScriptLibrary::SaveRecords() const { RecordBytes::ReplaceFile(RecordsFile(), SerialiseRecords(m_records)); }

void PythonScriptLibrary::ReloadLibrary()
{
    std::vector<std::string> stems;
    const RecordBytes::RecordsSource source = RecordBytes::ReloadRecords(Folder(), RecordsFile(), &ParseRecords,
                                                                         m_records, ".py", stems, "Python scripts");
    // Without a folder there is nothing to load, and m_dirty stays as it was.
    if (source == RecordBytes::RecordsSource::NoFolder)
        return;
    if (source == RecordBytes::RecordsSource::Folder)
    {
        // The stem "demo" becomes the path "pythonScripts/demo" with the name "demo"; the path
        // carries no extension.
        for (const std::string& name : stems)
            m_records.push_back({std::string(k_pythonFolder) + "/" + name, name});
        RecordBytes::SaveRebuiltRecords([this] { SaveRecords(); }, "Python scripts");
    }
    m_dirty = true;
}

// Adds a record at the end without looking for an equal name, and does not create a script file.
bool PythonScriptLibrary::AddScript(const std::string& name, const std::string& path)
{
    m_records.push_back({path, name});
    SaveRecords();
    m_dirty = true;
    return true;
}

void PythonScriptLibrary::RemoveScript(const std::string& name)
{
    // Looked up first, so a name without a record deletes no file.
    const int index = RecordBytes::FindByName(m_records, name);
    if (index < 0)
        return;
    // A name that is no plain file name would name a file elsewhere: its record goes, no file is touched.
    if (ProjectIO::IsSafeName(name + ".py"))
    {
        boost::system::error_code error;
        // With an error code a missing or locked file does not throw, and the record is removed
        // all the same.
        fs::remove(Folder() / (name + ".py"), error);
    }
    else
        Print(1, "Python scripts: \"%s\" is no plain file name; only its record is removed", name.c_str());
    m_records.erase(m_records.begin() + index);
    m_dirty = true;
    SaveRecords();
}

bool PythonScriptLibrary::HasScript(const std::string& name) const { return RecordBytes::FindByName(m_records, name) >= 0; }

std::vector<fs::path> PythonScriptLibrary::GetScriptNames() const
{
    std::vector<fs::path> names;
    for (const ScriptRecord& record : m_records)
        names.emplace_back(record.name);
    return names;
}

void PythonScriptLibrary::Move(const std::string& name, bool towardsEnd)
{
    // False means nothing moved, so there is nothing to save or reload.
    if (!RecordBytes::MoveByOne(m_records, name, towardsEnd))
        return;
    SaveRecords();
    m_dirty = true;
    // Comes after the save, so the reload reads the new order back instead of the old one.
    ReloadLibrary();
}

void PythonScriptLibrary::IncreasePosition(const std::string& name) { Move(name, true); }

void PythonScriptLibrary::DecreasePosition(const std::string& name) { Move(name, false); }
