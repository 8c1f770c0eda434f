#pragma once

// The bytes of the ordered record files (scripts, shader settings): little-endian int32 and uint32, strings as
// an int32 byte count and the bytes, no padding. Readers move a position through a whole file held in memory
// and answer false, without reading on, when the bytes end first or a count cannot be true. Below them, what
// the ordered record libraries share: the lookup by name, the move by one place and the whole-file save.

#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <algorithm>
#include <functional>

#include <boost/filesystem.hpp>

#include "Framework/FileSystem/AtomicFile.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVAssert.h"

namespace RecordBytes
{

inline void AppendUInt32(std::string& bytes, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        bytes += char((value >> shift) & 0xff);
}

inline void AppendInt32(std::string& bytes, int32_t value) { AppendUInt32(bytes, uint32_t(value)); }

inline void AppendString(std::string& bytes, const std::string& text)
{
    AppendInt32(bytes, int32_t(text.size()));
    bytes += text;
}

inline bool ReadUInt32(const std::string& bytes, size_t& at, uint32_t& value)
{
    if (at > bytes.size() || bytes.size() - at < 4)
        return false;
    value = 0;
    for (int i = 0; i < 4; ++i)
        value |= uint32_t(uint8_t(bytes[at + size_t(i)])) << (8 * i);
    at += 4;
    return true;
}

inline bool ReadInt32(const std::string& bytes, size_t& at, int32_t& value)
{
    uint32_t v = 0;
    if (!ReadUInt32(bytes, at, v))
        return false;
    value = int32_t(v);
    return true;
}

inline bool ReadString(const std::string& bytes, size_t& at, std::string& text)
{
    int32_t size = 0;
    if (!ReadInt32(bytes, at, size) || size < 0 || bytes.size() - at < size_t(size))
        return false;
    text.assign(bytes, at, size_t(size));
    at += size_t(size);
    return true;
}

// A count of items of at least `minimumBytes` each that the bytes left can hold: larger counts are refused
// before anything is allocated for them.
inline bool ReadCount(const std::string& bytes, size_t& at, size_t minimumBytes, int32_t& count)
{
    return ReadInt32(bytes, at, count) && count >= 0 && size_t(count) <= (bytes.size() - at) / minimumBytes;
}

inline bool ReadWholeFile(const boost::filesystem::path& path, std::string& bytes)
{
    std::ifstream stream(path.string(), std::ios::binary);
    if (!stream)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
    return !stream.bad();
}

// The first record whose `name` is `name` byte for byte, or -1.
template<class Record> int FindByName(const std::vector<Record>& records, const std::string& name)
{
    for (size_t i = 0; i < records.size(); ++i)
        if (records[i].name == name)
            return int(i);
    return -1;
}

// Swaps the first record of the name with the one after it (`towardsEnd`) or before it; false, with nothing
// changed, at the end, the front, or for a name not held.
template<class Record> bool MoveByOne(std::vector<Record>& records, const std::string& name, bool towardsEnd)
{
    const int index = FindByName(records, name);
    const int other = towardsEnd ? index + 1 : index - 1;
    if (index < 0 || other < 0 || size_t(other) >= records.size())
        return false;
    std::swap(records[size_t(index)], records[size_t(other)]);
    return true;
}

// Replaces the file whole (its folder made first); throws std::runtime_error, the old file in place, when it
// cannot be written.
inline void ReplaceFile(const boost::filesystem::path& file, const std::string& bytes)
{
    boost::system::error_code error;
    boost::filesystem::create_directories(file.parent_path(), error);
    if (!WriteFileAtomically(file, bytes))
        throw std::runtime_error("IO Error. Failed on writing " + file.string());
    QV::FileSystem::GrantAllUsersFilePermission(file);
}

// Where ReloadRecords found the list.
enum class RecordsSource
{
    NoFolder, // the folder was missing (it is made now): the list is empty
    File,     // the records file
    Folder,   // the files of the folder with the extension: `stems` holds their names without it, sorted
};

// The shared start of a reload: the list from the records file when there is one (a file that does not read is
// logged under `what`, and what read before the damage is kept), else the names of the folder's files.
template<class Record>
RecordsSource ReloadRecords(const boost::filesystem::path& folder, const boost::filesystem::path& recordsFile,
                            bool (*parse)(const std::string&, std::vector<Record>&), std::vector<Record>& records,
                            const char* extension, std::vector<std::string>& stems, const char* what)
{
    namespace fs = boost::filesystem;
    records.clear();
    stems.clear();
    boost::system::error_code error;
    if (!fs::is_directory(folder, error))
    {
        fs::create_directories(folder, error);
        return RecordsSource::NoFolder;
    }
    if (fs::is_regular_file(recordsFile, error))
    {
        std::string bytes;
        if (!ReadWholeFile(recordsFile, bytes) || !parse(bytes, records))
            Print(2, "%s: %s does not read; kept %zu record(s)", what, recordsFile.string().c_str(), records.size());
        return RecordsSource::File;
    }
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error))
        if (entry->path().extension() == extension && fs::is_regular_file(entry->status()))
            stems.push_back(entry->path().stem().string());
    std::sort(stems.begin(), stems.end());
    return RecordsSource::Folder;
}

// Saves a list just rebuilt from its folder; a failure is logged, the list stands and the records file is
// written at the next change.
inline void SaveRebuiltRecords(const std::function<void()>& save, const char* what)
{
    try
    {
        save();
    }
    catch (const std::runtime_error& failure)
    {
        Print(2, "%s: %s", what, failure.what());
    }
}

} // namespace RecordBytes
