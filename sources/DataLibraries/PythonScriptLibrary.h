#pragma once

// The user's Python scripts, in the order the user arranges: "pythonScripts/<name>.py" under the ProgramData
// root (written by the front end; this library only deletes them) and the ordered list of their records in
// "pythonScripts/PythonScriptRecords.bin" (an int32 record count, then per record the strings name and path,
// each an int32 byte count and its bytes; little-endian, nothing else). The library does not run scripts.
//
// Names are looked up byte for byte, the first record of a name winning; names are not kept unique. Only a
// name that is one plain file name has its script file deleted with its record.
//
// Durability. The records file is replaced whole through a temporary file renamed into place, so a crash
// leaves the old or the new list. A write that fails (a full disk) throws std::runtime_error naming the file,
// with the old file in place (the list in memory holds the change). A records file that does not read is
// logged and what was read before the damage is kept. One caller at a time.

#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "TsApi.h"

class TS_API PythonScriptLibrary
{
public:
    struct ScriptRecord
    {
        // Where the script lives, relative to the ProgramData root; kept, never read.
        std::string path;
        std::string name;
    };

    // Rebuilds the list: nothing (the folder is made) without the "pythonScripts" folder; the records file
    // when there is one; else one record per ".py" file of the folder, in name order, then the records file
    // is written. Sets the dirty flag whenever the folder exists.
    void ReloadLibrary();
    // Appends a record (no file is made or checked) and saves; true.
    bool AddScript(const std::string& name, const std::string& path);
    // Deletes the script file and the first record of the name; nothing for a name not held.
    void RemoveScript(const std::string& name);
    bool HasScript(const std::string& name) const;
    std::vector<boost::filesystem::path> GetScriptNames() const;
    // One place towards the end, respectively the front; nothing at the end, the front, or for a name not held.
    void IncreasePosition(const std::string& name);
    void DecreasePosition(const std::string& name);
    bool GetIsDirty() const { return m_dirty; }
    void SetIsDirty(bool dirty) { m_dirty = dirty; }

    const std::vector<ScriptRecord>& GetRecords() const { return m_records; }

    // The stored form and its reader: false (with what was read so far kept) on bytes that do not read.
    static std::string SerialiseRecords(const std::vector<ScriptRecord>& records);
    static bool ParseRecords(const std::string& bytes, std::vector<ScriptRecord>& records);

    static boost::filesystem::path Folder();
    static boost::filesystem::path RecordsFile();

private:
    void SaveRecords() const;
    void Move(const std::string& name, bool towardsEnd);

    std::vector<ScriptRecord> m_records;
    bool m_dirty = false;
};
