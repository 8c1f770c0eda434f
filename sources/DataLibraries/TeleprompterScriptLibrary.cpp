/*
 * Holds the script list in m_records and mirrors each successful change to disk: a change looks
 * the record up by name, touches the text file first where one is involved, then alters the list
 * and writes the whole records file. ReloadLibrary goes the other way and fills the list from the
 * records file, or from the text files when the folder is the source. The stored forms are built
 * and read by static functions on plain byte strings, with the primitives and the file replacement
 * taken from RecordBytes. Changes raise m_dirty, which is lowered only through SetIsDirty.
 */
#include "DataLibraries/TeleprompterScriptLibrary.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <boost/filesystem.hpp>

#include "DataLibraries/RecordBytes.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVAssert.h"

namespace
{
namespace fs = boost::filesystem;

constexpr const char* k_scriptFolder = "scripts";
constexpr const char* k_scriptRecordsFile = "ScriptRecords.bin";

using RecordBytes::AppendString;
using RecordBytes::ReadString;
using RecordBytes::ReadWholeFile;

void WriteOrThrow(const fs::path& path, const std::string& bytes) { RecordBytes::ReplaceFile(path, bytes); }
} // namespace

fs::path TeleprompterScriptLibrary::Folder()
{
    return QV::FileSystem::GetAbsolutePath(k_scriptFolder, QV::Location::ProgramData);
}

fs::path TeleprompterScriptLibrary::RecordsFile() { return Folder() / k_scriptRecordsFile; }

fs::path TeleprompterScriptLibrary::TextFile(const std::string& name) { return Folder() / (name + ".txt"); }

bool TeleprompterScriptLibrary::IsUsableName(const std::string& name)
{
    if (name.empty() || name.size() > k_maxNameBytes || name == "." || name == "..")
        return false;
    // The cast matters where char is signed: the bytes of a UTF-8 letter are 0x80 and above, would
    // compare as negative numbers below 0x20, and every name with an accent would be refused.
    return std::none_of(name.begin(), name.end(),
                        [](char c) { return c == '/' || c == '\\' || (unsigned char)(c) < 0x20 || c == 0x7f; });
}

// [SECTION] Stored forms

std::string TeleprompterScriptLibrary::SerialiseRecords(const std::vector<ScriptRecord>& records)
{
    std::string bytes;
    RecordBytes::AppendInt32(bytes, int32_t(records.size()));
    for (const ScriptRecord& record : records)
    {
        // Name goes before path here, although the struct declares path first; ParseRecords reads
        // in this same order. One record named "a" with the path "scripts/a.txt" and no reserved
        // text takes 4 + (4+1) + (4+13) + 4 = 30 bytes.
        AppendString(bytes, record.name);
        AppendString(bytes, record.path);
        AppendString(bytes, record.reserved);
    }
    return bytes;
}

bool TeleprompterScriptLibrary::ParseRecords(const std::string& bytes, std::vector<ScriptRecord>& records)
{
    records.clear();
    size_t at = 0;
    int32_t count = 0;
    // Each record takes at least its three counts: a larger count cannot be true and allocates nothing.
    if (!RecordBytes::ReadCount(bytes, at, 12, count))
        return false;
    for (int32_t i = 0; i < count; ++i)
    {
        ScriptRecord record;
        // `at` moves on with each string, so one that does not read ends the parse. The record it
        // belongs to is dropped, and the complete ones before it stay in `records` for the caller.
        if (!ReadString(bytes, at, record.name) || !ReadString(bytes, at, record.path) ||
            !ReadString(bytes, at, record.reserved))
            return false;
        records.push_back(std::move(record));
    }
    return true;
}

std::string TeleprompterScriptLibrary::SerialiseText(const std::string& text)
{
    std::string bytes;
    AppendString(bytes, text);
    return bytes;
}

bool TeleprompterScriptLibrary::ParseText(const std::string& bytes, std::string& text)
{
    size_t at = 0;
    text.clear();
    return ReadString(bytes, at, text);
}

// [SECTION] Library

int TeleprompterScriptLibrary::FindRecord(const std::string& name) const { return RecordBytes::FindByName(m_records, name); }

void TeleprompterScriptLibrary::SaveRecords() const { WriteOrThrow(RecordsFile(), SerialiseRecords(m_records)); }

void TeleprompterScriptLibrary::WriteText(const std::string& name, const std::string& text)
{
    WriteOrThrow(TextFile(name), SerialiseText(text));
}

void TeleprompterScriptLibrary::ReloadLibrary()
{
    std::vector<std::string> stems;
    const RecordBytes::RecordsSource source = RecordBytes::ReloadRecords(Folder(), RecordsFile(), &ParseRecords,
                                                                         m_records, ".txt", stems, "Teleprompter scripts");
    // Returns before the dirty flag is raised: without a folder there is no new list to show.
    if (source == RecordBytes::RecordsSource::NoFolder)
        return;
    if (source == RecordBytes::RecordsSource::Folder)
    {
        for (const std::string& name : stems)
            m_records.push_back({std::string(k_scriptFolder) + "/" + name, name, std::string()});
        RecordBytes::SaveRebuiltRecords([this] { SaveRecords(); }, "Teleprompter scripts");
    }
    m_dirty = true;
}

bool TeleprompterScriptLibrary::CreateScript(const std::string& name, const char* text)
{
    // A held name keeps its text: creating must not overwrite another script.
    if (!IsUsableName(name) || FindRecord(name) >= 0)
        return false;
    boost::system::error_code error;
    fs::create_directories(Folder(), error);
    // The text is written before the record is appended, because a failed write throws: the list
    // then never gains a name whose text was not stored. A null text is stored as an empty one.
    WriteText(name, text ? text : "");
    m_records.push_back({(fs::path(k_scriptFolder) / (name + ".txt")).string(), name, std::string()});
    m_dirty = true;
    SaveRecords();
    return true;
}

std::string TeleprompterScriptLibrary::GetScript(const std::string& name) const
{
    std::string bytes, text;
    if (!IsUsableName(name) || !ReadWholeFile(TextFile(name), bytes))
        return std::string();
    if (!ParseText(bytes, text))
    {
        Print(2, "Teleprompter scripts: the text of \"%s\" does not read", name.c_str());
        return std::string();
    }
    return text;
}

std::vector<fs::path> TeleprompterScriptLibrary::GetScriptNames() const
{
    std::vector<fs::path> names;
    for (const ScriptRecord& record : m_records)
        names.emplace_back(record.name);
    return names;
}

bool TeleprompterScriptLibrary::HasScript(const std::string& name) const { return FindRecord(name) >= 0; }

bool TeleprompterScriptLibrary::RenameScript(const std::string& oldName, const std::string& newName)
{
    const int index = FindRecord(oldName);
    // The old name is checked as well, since names read from the records file do not pass through
    // IsUsableName on the way in. Renaming a script to its own name is refused too, because that
    // name is held.
    if (index < 0 || !IsUsableName(oldName) || !IsUsableName(newName) || FindRecord(newName) >= 0)
        return false;
    boost::system::error_code error;
    // A script whose text file is missing can still be renamed; only its record changes then. When
    // the file is there, it must move first, so that a failed move leaves the record pointing at
    // the old name.
    if (fs::exists(TextFile(oldName), error))
    {
        fs::rename(TextFile(oldName), TextFile(newName), error);
        if (error)
        {
            Print(2, "Teleprompter scripts: renaming \"%s\" failed: %s", oldName.c_str(), error.message().c_str());
            return false;
        }
    }
    m_records[size_t(index)].name = newName;
    m_dirty = true;
    SaveRecords();
    return true;
}

void TeleprompterScriptLibrary::ReplaceScriptText(const std::string& name, const char* text)
{
    if (FindRecord(name) < 0 || !IsUsableName(name))
        return;
    WriteText(name, text ? text : "");
    m_dirty = true;
    SaveRecords();
}

void TeleprompterScriptLibrary::RemoveScript(const std::string& name)
{
    const int index = FindRecord(name);
    if (index < 0)
        return;
    boost::system::error_code error;
    // A held name that is no plain file name loses its record only, so no path built from it is
    // ever deleted.
    if (IsUsableName(name))
        fs::remove(TextFile(name), error);
    m_records.erase(m_records.begin() + index);
    m_dirty = true;
    SaveRecords();
}

void TeleprompterScriptLibrary::Move(const std::string& name, bool towardsEnd)
{
    if (!RecordBytes::MoveByOne(m_records, name, towardsEnd))
        return;
    // The new order must be on disk before the reload below, which rebuilds m_records from there;
    // reloading first would bring the old order back.
    SaveRecords();
    m_dirty = true;
    ReloadLibrary();
}

void TeleprompterScriptLibrary::IncreasePosition(const std::string& name) { Move(name, true); }

void TeleprompterScriptLibrary::DecreasePosition(const std::string& name) { Move(name, false); }
