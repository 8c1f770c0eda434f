#pragma once

// Named snapshots of a project's render settings (the active render mode, the palette, the render modes'
// parameters and the colour switches), taken out of one project's key-value store and applied to another's,
// in the order the user arranges. The values are opaque: they are only moved between keys of the current
// experiments ("<experiment>::<name>"), so a snapshot taken in "default" applies to "exp2".
//
// "shaderSettings/ShaderSettingRecords.bin" under the ProgramData root holds the list: an int32 record count,
// then per record uint32 version, strings name and activeRenderer, int32 palette, int32 pair count and the
// (key, value) strings, from version 2 an int32 count and the colour-switch int32s, from version 3 the uint32
// activeRendererVersion (little-endian; a string is an int32 byte count and its bytes). A record keeps the
// version it was read with and is written back in its layout; a version above 3 is read and written as 3.
//
// Durability as the script libraries: the records file is replaced whole (a crash leaves the old or the new
// list); a failed write throws std::runtime_error with the old file in place; a records file that does not
// read is logged and what was read before the damage is kept. A snapshot is applied in one batch of the
// project's store. One caller at a time.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "TsApi.h"

namespace ProjectIO
{
class Project;
}

class TS_API ShaderSettingLibrary
{
public:
    static constexpr uint32_t k_shaderSettingLibraryVersion = 3;

    struct ShaderSettingRecord
    {
        uint32_t version = k_shaderSettingLibraryVersion;
        std::string name;
        std::string activeRenderer;
        int32_t palette = 0;
        // Full store keys (experiment included) of the render modes' parameters, and their values.
        std::vector<std::pair<std::string, std::string>> renders;
        std::vector<int32_t> colorSwitch;
        // 2 when activeRenderer came from "activeRenderer_v2", 1 when from "activeRenderer".
        uint32_t activeRendererVersion = 1;
    };

    // The list from the records file; empty (the folder made) without one.
    void ReloadLibrary();
    // Appends a snapshot of the project's current experiment and saves; true.
    bool AddShaderSetting(const std::string& name, ProjectIO::Project& project);
    // Writes the first snapshot of the name into the project's current experiment; false for a name not held
    // or a store that did not take the writes (nothing written then).
    bool LoadShaderSetting(const std::string& name, ProjectIO::Project& project) const;
    void RemoveShaderSetting(const std::string& name);
    bool HasShaderSetting(const std::string& name) const;
    std::vector<std::string> GetShaderSettingNames() const;
    void IncreasePosition(const std::string& name);
    void DecreasePosition(const std::string& name);

    const std::vector<ShaderSettingRecord>& GetRecords() const { return m_records; }

    static std::string SerialiseRecords(const std::vector<ShaderSettingRecord>& records);
    static bool ParseRecords(const std::string& bytes, std::vector<ShaderSettingRecord>& records);

    static boost::filesystem::path Folder();
    static boost::filesystem::path RecordsFile();

private:
    void SaveRecords() const;
    void Move(const std::string& name, bool towardsEnd);

    std::vector<ShaderSettingRecord> m_records;
};
