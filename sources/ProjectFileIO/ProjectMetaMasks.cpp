// Mask names, colour tables, the mask settings CSV and region mask rasters.
//
// Per experiment: "mask::<id>" (the name of a mask, a string), "maskColorMap::<map>" (a colour table, a
// Raster of type RGBA8 and size 256 x 256 x 1) and "roiMask::<region>" (a region's mask raster).
//
// Colour table: the texel of mask id i lies in column i mod 256 and row i div 256; four bytes red, green,
// blue, alpha. A colour travels as an int whose bits 0-7 are red, 8-15 green, 16-23 blue, 24-31 alpha. A
// stored table of another type or size (or one that cannot be read) counts as absent: the default palette
// (alpha 0) stands in for it.
//
// Mask settings file: "id,name,r,g,b\n", then one line per mask, no quoting. The import checks every line
// before it writes anything, so a bad file leaves the store as it was.

#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Volumes/RasterSerialisation.h"
#include "ProjectFileIO/MetaFiles.h"
#include "ProjectFileIO/ProjectMeta.h"
#include "Framework/FileSystem/QVCsv.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVAssert.h"

namespace
{
constexpr const char* k_maskNamePrefix = "mask::";
constexpr const char* k_maskTagListPrefix = "maskSpecificTags::";
constexpr const char* k_colorMapPrefix = "maskColorMap::";
constexpr const char* k_regionMaskPrefix = "roiMask::";
constexpr const char* k_settingsHeader = "id,name,r,g,b\n";

constexpr int k_tableSide = 256;
constexpr size_t k_tableBytes = size_t(k_tableSide) * k_tableSide * 4;
constexpr int k_idCount = 65536;

constexpr uint8_t k_defaultPalette[24][3] = {
    {255, 0, 0},     {128, 255, 0},   {0, 255, 255},   {128, 0, 255},   {255, 112, 64},  {112, 255, 64},
    {64, 208, 255},  {208, 64, 255},  {255, 192, 128}, {128, 255, 128}, {128, 192, 255}, {255, 128, 255},
    {255, 192, 0},   {0, 255, 64},    {0, 64, 255},    {255, 0, 192},   {255, 255, 64},  {64, 255, 160},
    {64, 64, 255},   {255, 64, 160},  {224, 255, 128}, {128, 255, 224}, {160, 128, 255}, {255, 128, 160},
};

std::string MaskNameKey(unsigned short maskId)
{
    return k_maskNamePrefix + std::to_string(maskId);
}

std::string ColorMapName(unsigned char mapNumber)
{
    return k_colorMapPrefix + std::to_string(mapNumber);
}

int PackColor(const uint8_t* texel)
{
    const uint32_t packed = uint32_t(texel[0]) | (uint32_t(texel[1]) << 8) | (uint32_t(texel[2]) << 16) |
                            (uint32_t(texel[3]) << 24);
    return static_cast<int>(packed);
}

int DefaultColor(unsigned short maskId)
{
    const uint8_t* entry = k_defaultPalette[maskId % 24];
    const uint8_t texel[4] = {entry[0], entry[1], entry[2], 0};
    return PackColor(texel);
}

// The stored colour table when it is a valid 256 x 256 x 1 RGBA8 raster; an empty raster otherwise.
Raster ReadColorTable(const ProjectIO::DBAccessor& db, unsigned char mapNumber)
{
    std::string key;
    if (!db.MakeExperimentKey(ColorMapName(mapNumber), key))
        return Raster();
    Raster table;
    try
    {
        table = db.GetRaster(key, Raster());
    }
    catch (const std::exception& error)
    {
        Print(1, "The colour table %s cannot be read (%s); the default palette is used", key.c_str(), error.what());
        return Raster();
    }
    if (!table.Valid())
        return Raster();
    if (table.GetDataType() != Raster::RGBA8 || table.GetSize() != glm::ivec3(k_tableSide, k_tableSide, 1) ||
        table.GetDataSize() < k_tableBytes)
    {
        Print(1, "The colour table %s is not a 256 x 256 RGBA8 table; the default palette is used", key.c_str());
        return Raster();
    }
    return table;
}

// The stored table `mapNumber` (or the default palette) with the given ids' colours; `colors` holds four bytes
// per id.
Raster ColorTableWith(const ProjectIO::DBAccessor& db, const std::vector<unsigned short>& ids,
                      const std::vector<unsigned char>& colors, unsigned char mapNumber)
{
    std::shared_ptr<uint8_t> bytes(new uint8_t[k_tableBytes], std::default_delete<uint8_t[]>());
    uint8_t* table = bytes.get();
    const Raster stored = ReadColorTable(db, mapNumber);
    if (stored.Valid())
    {
        std::memcpy(table, stored.m_data.get(), k_tableBytes);
    }
    else
    {
        for (int id = 0; id < k_idCount; ++id)
        {
            const uint8_t* entry = k_defaultPalette[id % 24];
            uint8_t* texel = table + size_t(id) * 4;
            texel[0] = entry[0];
            texel[1] = entry[1];
            texel[2] = entry[2];
            texel[3] = 0;
        }
    }
    for (size_t k = 0; k < ids.size(); ++k)
    {
        uint8_t* texel = table + size_t(ids[k]) * 4;
        texel[0] = colors[4 * k];
        texel[1] = colors[4 * k + 1];
        texel[2] = colors[4 * k + 2];
    }
    return Raster::ConstructFromData(Raster::RGBA8, glm::ivec3(k_tableSide, k_tableSide, 1), std::move(bytes));
}

// [SECTION] Mask settings lines

// An unsigned decimal as the settings file holds it: leading white space and a '+' allowed, then at least
// one digit; characters after the digits are ignored. False for anything else or a value above 2^32 - 1.
// Null when `text` holds a 32-bit unsigned number, else why not, in the words of the standard conversion.
const char* ParseUnsigned(const std::string& text, uint32_t& value)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    if (i < text.size() && text[i] == '+')
        ++i;
    if (i >= text.size() || text[i] < '0' || text[i] > '9')
        return "invalid stoul argument";
    uint64_t parsed = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    {
        parsed = parsed * 10 + uint64_t(text[i] - '0');
        if (parsed > std::numeric_limits<uint32_t>::max())
            return "stoul argument out of range";
    }
    value = static_cast<uint32_t>(parsed);
    return nullptr;
}

bool IsPlainDigits(const std::string& text)
{
    if (text.empty())
        return false;
    for (char c : text)
    {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

struct MaskSettingsLine
{
    std::string nameKey; // the record name under which the mask's name is stored
    std::string name;
    unsigned short maskId = 0;
    uint8_t color[3] = {0, 0, 0};
};

// Parses every mask line of the file. False (logged) when a number field of any mask line does not parse.
bool ParseMaskSettings(const std::string& text, std::vector<MaskSettingsLine>& lines)
{
    // RFC 4180 records (QV::CsvReader); the first is the header.
    QV::CsvReader reader(text);
    QV::CsvRecord record;
    bool header = true;
    while (reader.Next(record))
    {
        if (std::exchange(header, false) || record.Blank())
            continue;
        const size_t row = record.line - 1;
        const std::vector<std::string>& fields = record.fields;
        if (!record.error.empty() || fields.size() != 5)
        {
            Print(1, "ImportMaskSettingsCSV: line %zu is not a mask line (%s); it is skipped", record.line,
                  record.error.empty() ? "a mask line has 5 fields" : record.error.c_str());
            continue;
        }
        uint32_t numbers[4] = {0, 0, 0, 0};
        const int numberFields[4] = {0, 2, 3, 4};
        for (int k = 0; k < 4; ++k)
        {
            if (const char* problem = ParseUnsigned(fields[numberFields[k]], numbers[k]))
            {
                Print(2, "ImportMaskSettingsCSV: field %d of line %zu is not a number (\"%s\": %s); nothing imported",
                      numberFields[k] + 1, row + 1, fields[numberFields[k]].c_str(), problem);
                return false;
            }
        }
        MaskSettingsLine line;
        line.maskId = static_cast<unsigned short>(numbers[0] & 0xFFFF);
        // The key keeps the id as written (so 65537 names mask::65537 while colouring mask 1) only while
        // the listing can read it back as a 32-bit number; any other spelling is stored by its value.
        const bool keepAsWritten =
            IsPlainDigits(fields[0]) && numbers[0] <= uint32_t(std::numeric_limits<int32_t>::max());
        line.nameKey = k_maskNamePrefix + (keepAsWritten ? fields[0] : std::to_string(line.maskId));
        line.name = fields[1];
        for (int c = 0; c < 3; ++c)
            line.color[c] = static_cast<uint8_t>(numbers[c + 1] & 0xFF);
        lines.push_back(std::move(line));
    }
    return true;
}

// The listing's reading of a key's id: a signed decimal (leading white space and a sign allowed, trailing
// characters ignored) that must fit 32 bits.
int ParseListedId(const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    if (i >= text.size() || text[i] < '0' || text[i] > '9')
        throw std::invalid_argument("invalid stoi argument");
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    {
        value = value * 10 + (text[i] - '0');
        if (value > int64_t(std::numeric_limits<int32_t>::max()) + 1)
            throw std::out_of_range("stoi argument out of range");
    }
    if (negative)
        value = -value;
    if (value > std::numeric_limits<int32_t>::max())
        throw std::out_of_range("stoi argument out of range");
    return static_cast<int>(value);
}
} // namespace

// [SECTION] Names

std::map<unsigned short, std::string> ProjectMeta::GetMaskIdNameMap(const std::string& experiment)
{
    if (!SwitchExperiment(experiment))
        return {};
    std::string prefix;
    if (!m_dbAccessor.MakeExperimentKey(k_maskNamePrefix, prefix))
        return {};
    std::vector<std::pair<std::string, std::string>> names;
    m_dbAccessor.GetStringsWithPrefix(prefix, names);
    std::map<unsigned short, std::string> result;
    for (auto& [key, name] : names)
    {
        const int id = ParseListedId(ProjectIO::MetaFiles::NameAfterLastColon(key));
        result[static_cast<unsigned short>(id & 0xFFFF)] = std::move(name);
    }
    for (int id = 0; id < k_idCount; ++id)
        result.try_emplace(static_cast<unsigned short>(id));
    return result;
}

std::vector<std::string> ProjectMeta::GetMaskNamesByIDs(const std::string& experiment,
                                                        const std::vector<unsigned short>& ids)
{
    if (!SwitchExperiment(experiment))
        return {};
    std::vector<std::string> names;
    names.reserve(ids.size());
    for (unsigned short id : ids)
    {
        std::string name = m_dbAccessor.GetStringInExperiment(MaskNameKey(id), "");
        names.push_back(name.empty() ? std::to_string(id) : std::move(name));
    }
    return names;
}

bool ProjectMeta::RenameMask(const std::string& experiment, const std::string& name, unsigned short maskId)
{
    return SwitchExperiment(experiment) && m_dbAccessor.SetStringInExperiment(MaskNameKey(maskId), name);
}

void ProjectMeta::ResetMaskNames(const std::string& experiment, const std::vector<unsigned short>& ids)
{
    if (!SwitchExperiment(experiment))
        return;
    ProjectIO::DBAccessor db = m_dbAccessor;
    ProjectIO::DBAccessor::BatchScope batch(db);
    for (unsigned short id : ids)
        db.Delete(MaskNameKey(id));
}

void ProjectMeta::RemoveMaskNameAndTagsByID(unsigned short maskId)
{
    ProjectIO::DBAccessor db = m_dbAccessor;
    ProjectIO::DBAccessor::BatchScope batch(db);
    db.Delete(MaskNameKey(maskId));
    db.Delete(k_maskTagListPrefix + std::to_string(maskId));
}

// [SECTION] Colour tables

std::map<unsigned short, int> ProjectMeta::GetMaskIdColorMap(const std::string& experiment,
                                                             const std::vector<unsigned short>& ids,
                                                             unsigned char mapNumber)
{
    if (!SwitchExperiment(experiment))
        return {};
    const Raster table = ReadColorTable(m_dbAccessor, mapNumber);
    std::map<unsigned short, int> colors;
    for (unsigned short id : ids)
    {
        if (!table.Valid())
        {
            colors[id] = DefaultColor(id);
            continue;
        }
        const int column = id % k_tableSide;
        const int row = id / k_tableSide;
        colors[id] = PackColor(table.GetScanLinePtr(row, 0) + size_t(column) * 4);
    }
    return colors;
}

bool ProjectMeta::UpdateMaskColorMap(const std::string& experiment, const std::vector<unsigned short>& ids,
                                     const std::vector<unsigned char>& colors, unsigned char mapNumber)
{
    if (!SwitchExperiment(experiment))
        return false;
    if (colors.size() / 4 < ids.size())
    {
        Print(2, "UpdateMaskColorMap: %zu colour bytes for %zu mask ids (four are needed per id); nothing changed",
              colors.size(), ids.size());
        return false;
    }
    std::string key;
    return m_dbAccessor.MakeExperimentKey(ColorMapName(mapNumber), key) &&
           m_dbAccessor.SetValue(key, ColorTableWith(m_dbAccessor, ids, colors, mapNumber));
}

// [SECTION] Mask settings file

bool ProjectMeta::ExportMaskSettingsCSV(const std::string& experiment, const std::vector<unsigned short>& ids,
                                        const std::string& path)
{
    if (!SwitchExperiment(experiment))
        return false;
    QV::FileHandle file = QV::FileSystem::OpenFile(path, QV::IFile::FILE_WRITE, QV::Location::WorkingDir);
    if (!file.Valid())
        return false;
    const std::map<unsigned short, int> colors = GetMaskIdColorMap(experiment, ids, 1);
    const std::vector<std::string> names = GetMaskNamesByIDs(experiment, ids);
    std::map<unsigned short, std::string> nameOf;
    for (size_t k = 0; k < ids.size() && k < names.size(); ++k)
        nameOf.emplace(ids[k], names[k]);

    std::string text = k_settingsHeader;
    for (const auto& [id, color] : colors)
    {
        const uint32_t packed = static_cast<uint32_t>(color);
        text += std::to_string(id) + "," + nameOf[id] + "," + std::to_string(packed & 0xFF) + "," +
                std::to_string((packed >> 8) & 0xFF) + "," + std::to_string((packed >> 16) & 0xFF) + "\n";
    }
    if (!file.Write(text.data(), text.size()))
    {
        Print(2, "ExportMaskSettingsCSV: writing %s failed", path.c_str());
        return false;
    }
    file.Flush();
    return true;
}

bool ProjectMeta::ImportMaskSettingsCSV(const std::string& experiment, const std::string& path)
{
    if (!SwitchExperiment(experiment))
        return false;
    std::string text;
    if (!ProjectIO::MetaFiles::ReadWholeFile(path, QV::Location::WorkingDir, ProjectIO::MetaFiles::k_maxImportFileSize,
                                             text))
        return false;
    std::vector<MaskSettingsLine> lines;
    if (!ParseMaskSettings(text, lines))
        return false;

    std::vector<unsigned short> ids;
    std::vector<unsigned char> colors;
    ids.reserve(lines.size());
    colors.reserve(lines.size() * 4);
    // The names and the colour table in one batch, of a handle of this call's own.
    ProjectIO::DBAccessor db = m_dbAccessor;
    ProjectIO::DBAccessor::BatchScope batch(db);
    for (const MaskSettingsLine& line : lines)
    {
        db.SetStringInExperiment(line.nameKey, line.name);
        ids.push_back(line.maskId);
        colors.insert(colors.end(), {line.color[0], line.color[1], line.color[2], 0});
    }
    std::string key;
    if (db.MakeExperimentKey(ColorMapName(1), key))
        db.SetValue(key, ColorTableWith(db, ids, colors, 1));
    if (batch.Commit())
        return true;
    Print(2, "The mask settings of %s could not be stored\n", path.c_str());
    return false;
}

// [SECTION] Region masks

bool ProjectMeta::SetMaskRaster(Raster raster, int regionId, const std::string& experiment, glm::ivec3 blockSize)
{
    if (!SwitchExperiment(experiment))
        return false;
    if (!raster.Valid() || blockSize.x <= 0 || blockSize.y <= 0 || blockSize.z <= 0)
    {
        Print(2, "SetMaskRaster: region %d has no valid mask raster or block size; nothing stored", regionId);
        return false;
    }
    const Raster resized = raster.Resize(blockSize, false);
    std::string key;
    return m_dbAccessor.MakeExperimentKey(k_regionMaskPrefix + std::to_string(regionId), key) &&
           m_dbAccessor.SetValue(key, resized);
}
