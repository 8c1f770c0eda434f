#pragma once

// The teleprompter's scripts: named texts, each in a file of its own, "scripts/<name>.txt" under the
// ProgramData root (the whole file one string: an int32 byte count, then the bytes as the caller gave them), and
// the ordered list of their names in "scripts/ScriptRecords.bin" (an int32 record count, then per record the
// strings name, path and reserved, each an int32 byte count and its bytes; little-endian, nothing else). The
// front end creates, renames, edits, reorders and removes scripts; the teleprompter reads the names and texts.
//
// Names are looked up byte for byte, the first record of a name winning. A name becomes a file name, so only a
// name that is one plain file name is taken (not empty, not "." or "..", no "/", "\", NUL or control
// characters, at most 200 bytes); others are refused and touch no file.
//
// Durability. Every file is replaced whole through a temporary file renamed into place, so a crash leaves the
// old or the new content. A write that fails (a full disk) throws std::runtime_error naming the file, with the
// old file in place; a failed text write changes no record. A records file that does not read (cut short,
// counts past its end) is logged and what was read before the damage is kept; a text file that does not read
// gives the empty text. Frame thread and front end alike, without locks: one caller at a time.

#include <cstdint>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "TsApi.h"

class TS_API TeleprompterScriptLibrary
{
public:
    struct ScriptRecord
    {
        // Where the text lived when the record was made, relative to the ProgramData root; kept, never read.
        std::string path;
        std::string name;
        // Always written empty; kept as read.
        std::string reserved;
    };

    static constexpr size_t k_maxNameBytes = 200;

    // Rebuilds the list: nothing (the folder is made) without the "scripts" folder; the records file when there
    // is one; else one record per ".txt" file of the folder, in name order, then the records file is written.
    // Sets the dirty flag whenever the folder exists.
    void ReloadLibrary();
    // Writes the text file and appends a record; false for a name already held (nothing written) or refused.
    bool CreateScript(const std::string& name, const char* text);
    // The text of the named script's file ("" when there is none or it does not read).
    std::string GetScript(const std::string& name) const;
    std::vector<boost::filesystem::path> GetScriptNames() const;
    bool HasScript(const std::string& name) const;
    // Renames the first record of the old name and its text file; false (nothing changed) when the old name is
    // not held, the new one is or either is refused.
    bool RenameScript(const std::string& oldName, const std::string& newName);
    // Rewrites the text file of a held name; nothing for others.
    void ReplaceScriptText(const std::string& name, const char* text);
    // Deletes the text file and the first record of the name.
    void RemoveScript(const std::string& name);
    // One place towards the end, respectively the front; nothing at the end, the front, or for a name not held.
    void IncreasePosition(const std::string& name);
    void DecreasePosition(const std::string& name);
    bool GetIsDirty() const { return m_dirty; }
    void SetIsDirty(bool dirty) { m_dirty = dirty; }

    const std::vector<ScriptRecord>& GetRecords() const { return m_records; }

    // Whether a name can be a script's (one plain file name).
    static bool IsUsableName(const std::string& name);
    // The stored forms, and their readers: false (with what was read so far kept in `records`) on bytes that
    // do not read.
    static std::string SerialiseRecords(const std::vector<ScriptRecord>& records);
    static bool ParseRecords(const std::string& bytes, std::vector<ScriptRecord>& records);
    static std::string SerialiseText(const std::string& text);
    static bool ParseText(const std::string& bytes, std::string& text);

    // The folder and the records file, absolute.
    static boost::filesystem::path Folder();
    static boost::filesystem::path RecordsFile();
    static boost::filesystem::path TextFile(const std::string& name);

private:
    int FindRecord(const std::string& name) const;
    void SaveRecords() const;
    static void WriteText(const std::string& name, const std::string& text);
    void Move(const std::string& name, bool towardsEnd);

    std::vector<ScriptRecord> m_records;
    bool m_dirty = false;
};
