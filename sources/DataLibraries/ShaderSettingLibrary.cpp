/*
 * Copies render settings out of a project's key-value store into an ordered list of records,
 * writes a record back into a project's store, and keeps the list in one binary file. A change is
 * made in m_records first, then the whole list replaces the file, so a save that throws leaves the
 * change in memory. ReloadLibrary has to run before the first change: m_records starts empty, and
 * a save made then would replace the stored list. SerialiseRecords and ParseRecords walk the same
 * fields in the same order and must be changed together.
 */
#include "DataLibraries/ShaderSettingLibrary.h"

#include <algorithm>
#include <stdexcept>

#include <boost/filesystem.hpp>

#include "DataLibraries/RecordBytes.h"
#include "ProjectFileIO/DBAccessor.h"
#include "ProjectFileIO/Project.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVAssert.h"

namespace
{
namespace fs = boost::filesystem;
using Record = ShaderSettingLibrary::ShaderSettingRecord;

constexpr const char* k_shaderFolder = "shaderSettings";
constexpr const char* k_shaderRecordsFile = "ShaderSettingRecords.bin";

std::string ShaderKey(const std::string& experiment, const char* name) { return experiment + "::" + name; }

// The layout a record is written in: its own, or the newest this library knows.
uint32_t ShaderLayout(const Record& record) { return std::min(record.version, ShaderSettingLibrary::k_shaderSettingLibraryVersion); }
} // namespace

fs::path ShaderSettingLibrary::Folder() { return QV::FileSystem::GetAbsolutePath(k_shaderFolder, QV::Location::ProgramData); }

fs::path ShaderSettingLibrary::RecordsFile() { return Folder() / k_shaderRecordsFile; }

std::string ShaderSettingLibrary::SerialiseRecords(const std::vector<Record>& records)
{
    std::string bytes;
    RecordBytes::AppendInt32(bytes, int32_t(records.size()));
    for (const Record& record : records)
    {
        // The number goes out as it was read, not clamped: a record of version 7 keeps its 7 and
        // gets the fields of layout 3, which the reader picks by the same clamp.
        RecordBytes::AppendUInt32(bytes, record.version);
        RecordBytes::AppendString(bytes, record.name);
        RecordBytes::AppendString(bytes, record.activeRenderer);
        RecordBytes::AppendInt32(bytes, record.palette);
        RecordBytes::AppendInt32(bytes, int32_t(record.renders.size()));
        for (const auto& [key, value] : record.renders)
        {
            RecordBytes::AppendString(bytes, key);
            RecordBytes::AppendString(bytes, value);
        }
        if (ShaderLayout(record) >= 2)
        {
            RecordBytes::AppendInt32(bytes, int32_t(record.colorSwitch.size()));
            for (int32_t value : record.colorSwitch)
                RecordBytes::AppendInt32(bytes, value);
        }
        if (ShaderLayout(record) >= 3)
            RecordBytes::AppendUInt32(bytes, record.activeRendererVersion);
    }
    return bytes;
}

bool ShaderSettingLibrary::ParseRecords(const std::string& bytes, std::vector<Record>& records)
{
    records.clear();
    size_t at = 0;
    // The count is checked against the bytes left: 50 bytes after it hold at most 50 / 20 = 2
    // records, so a count of 3 is refused and the list stays empty.
    int32_t count = 0;
    // Each record takes at least its version, two string counts, the palette and the pair count.
    if (!RecordBytes::ReadCount(bytes, at, 20, count))
        return false;
    for (int32_t i = 0; i < count; ++i)
    {
        Record record;
        int32_t pairs = 0;
        // A record enters the list once it is complete, so a failure here or further down drops
        // the partly read one. A pair takes at least its two string counts, hence the 8.
        if (!RecordBytes::ReadUInt32(bytes, at, record.version) || !RecordBytes::ReadString(bytes, at, record.name) ||
            !RecordBytes::ReadString(bytes, at, record.activeRenderer) ||
            !RecordBytes::ReadInt32(bytes, at, record.palette) || !RecordBytes::ReadCount(bytes, at, 8, pairs))
            return false;
        for (int32_t p = 0; p < pairs; ++p)
        {
            std::string key, value;
            if (!RecordBytes::ReadString(bytes, at, key) || !RecordBytes::ReadString(bytes, at, value))
                return false;
            record.renders.emplace_back(std::move(key), std::move(value));
        }
        if (ShaderLayout(record) >= 2)
        {
            int32_t switches = 0;
            if (!RecordBytes::ReadCount(bytes, at, 4, switches))
                return false;
            record.colorSwitch.resize(size_t(switches));
            // The result needs no check: ReadCount has made sure that four bytes per switch are
            // left.
            for (int32_t& value : record.colorSwitch)
                RecordBytes::ReadInt32(bytes, at, value);
        }
        // Below version 3 the field keeps its default of 1, so LoadShaderSetting writes such a
        // record under the older renderer key.
        if (ShaderLayout(record) >= 3 && !RecordBytes::ReadUInt32(bytes, at, record.activeRendererVersion))
            return false;
        records.push_back(std::move(record));
    }
    return true;
}

void ShaderSettingLibrary::SaveRecords() const { RecordBytes::ReplaceFile(RecordsFile(), SerialiseRecords(m_records)); }

void ShaderSettingLibrary::ReloadLibrary()
{
    // Unlike the script libraries, nothing is built from the folder's files.
    std::vector<std::string> stems;
    RecordBytes::ReloadRecords(Folder(), RecordsFile(), &ParseRecords, m_records, "", stems, "Shader settings");
}

bool ShaderSettingLibrary::AddShaderSetting(const std::string& name, ProjectIO::Project& project)
{
    const ProjectIO::DBAccessor db = project.GetDBAccessor();
    const std::string experiment = db.GetCurrentExperiment();
    Record record;
    record.name = name;
    // The newer key wins; when it gives nothing, the older one is asked and activeRendererVersion
    // stays 1. The number has to match the key, as LoadShaderSetting picks the key to write by it.
    record.activeRenderer = db.GetString(ShaderKey(experiment, "activeRenderer_v2"), "");
    if (!record.activeRenderer.empty())
        record.activeRendererVersion = 2;
    else
        record.activeRenderer = db.GetString(ShaderKey(experiment, "activeRenderer"), "");
    std::string palette;
    if (db.Get(ShaderKey(experiment, "palette"), palette))
    {
        // A shorter value than the four bytes the renderer stores reads as if padded with zeros.
        palette.resize(4, '\0');
        // Four bytes are present now, so the read cannot fail: a stored 05 01 becomes 05 01 00 00,
        // that is 5 + 256 = 261. A longer value is cut to its first four bytes.
        size_t at = 0;
        RecordBytes::ReadInt32(palette, at, record.palette);
    }
    // Parameters with an empty value are left out, so loading the snapshot does not touch those
    // keys in the target project.
    std::vector<std::pair<std::string, std::string>> renders;
    db.GetStringsWithPrefix(ShaderKey(experiment, "renders::"), renders);
    for (auto& pair : renders)
        if (!pair.second.empty())
            record.renders.push_back(std::move(pair));
    record.colorSwitch = db.GetVectorOrDefault<int32_t>(ShaderKey(experiment, "colorSwitch::"), {});
    m_records.push_back(std::move(record));
    SaveRecords();
    return true;
}

bool ShaderSettingLibrary::LoadShaderSetting(const std::string& name, ProjectIO::Project& project) const
{
    const int index = RecordBytes::FindByName(m_records, name);
    if (index < 0)
        return false;
    const Record& record = m_records[size_t(index)];
    ProjectIO::DBAccessor db = project.GetDBAccessor();
    const std::string experiment = db.GetCurrentExperiment();
    // One batch: the renderer never reads half a snapshot, and a refused write leaves the project as it was.
    db.BeginBatch();
    if (record.activeRendererVersion == 2)
    {
        db.SetString(ShaderKey(experiment, "activeRenderer_v2"), record.activeRenderer);
        for (const char* stale : {"activeRenderer", "activeRenderer1", "activeRenderer2"})
            db.Delete(stale);
    }
    else
    {
        db.SetString(ShaderKey(experiment, "activeRenderer"), record.activeRenderer);
        for (const char* stale : {"activeRenderer_v2", "activeRenderer1_v2", "activeRenderer2_v2"})
            db.Delete(stale);
    }
    std::string palette;
    RecordBytes::AppendInt32(palette, record.palette);
    db.Put(ShaderKey(experiment, "palette"), palette);
    for (const auto& [key, value] : record.renders)
    {
        // The key still carries the experiment it came from, and that part is replaced:
        // "default::renders::x" applied to "exp2" is cut from "renders" on and written as
        // "exp2::renders::x".
        const size_t start = key.find("renders");
        if (start == std::string::npos)
        {
            Print(1, "Shader settings: \"%s\" of \"%s\" names no render parameter; skipped", key.c_str(), name.c_str());
            continue;
        }
        db.SetString(experiment + "::" + key.substr(start), value);
    }
    // A version 1 record holds no switches, so the project keeps its own; from version 2 on an
    // empty list is written as well.
    if (record.version >= 2)
        db.SetVector(ShaderKey(experiment, "colorSwitch::"), record.colorSwitch);
    return db.CommitBatch();
}

void ShaderSettingLibrary::RemoveShaderSetting(const std::string& name)
{
    const int index = RecordBytes::FindByName(m_records, name);
    if (index < 0)
        return;
    m_records.erase(m_records.begin() + index);
    SaveRecords();
}

bool ShaderSettingLibrary::HasShaderSetting(const std::string& name) const { return RecordBytes::FindByName(m_records, name) >= 0; }

std::vector<std::string> ShaderSettingLibrary::GetShaderSettingNames() const
{
    std::vector<std::string> names;
    for (const Record& record : m_records)
        names.push_back(record.name);
    return names;
}

void ShaderSettingLibrary::Move(const std::string& name, bool towardsEnd)
{
    if (!RecordBytes::MoveByOne(m_records, name, towardsEnd))
        return;
    // The save comes before the reload, which clears m_records and reads the file again; the other
    // way round the swap would be lost.
    SaveRecords();
    ReloadLibrary();
}

void ShaderSettingLibrary::IncreasePosition(const std::string& name) { Move(name, true); }

void ShaderSettingLibrary::DecreasePosition(const std::string& name) { Move(name, false); }
