#pragma once

// What a voxel project reads from (and migrates in) its project store, apart from the project object: the
// channel colour ids per shader preset, the playback rate per preset, the stored cut planes, the mask colour
// map and the scatter-plot table name. Every reader takes stored bytes as untrusted: a record that does not
// decode, or holds values the project cannot use, gives the reader's default (and a log line), never an
// exception.
//
// Per-preset keys drop the first p characters of a base text (preset p = 0, 1 or 2): "colorSwitch::",
// "olorSwitch::", "lorSwitch::"; "playbackHz", "laybackHz", "aybackHz". Stored projects depend on that form.

#include <cstdint>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "Volumes/Raster.h"
#include "ProjectFileIO/DBAccessor.h"
#include "TsApi.h"

namespace ProjectIO
{
class Project;
}

namespace VoxelProjectReaders
{
inline constexpr int k_presetCount = 3;
inline constexpr int k_colorCount = 10;
inline constexpr int k_channelSlots = 4;
inline constexpr int k_frameHzCount = 9;
inline constexpr int k_maxCutPlanes = 10;
inline constexpr int k_maskColorMapSide = 256;

// The key of preset p made from `base`; empty for a preset outside 0..2.
TS_API std::string PresetKey(const char* base, int preset);
TS_API std::string ColorSwitchKey(int preset);
TS_API std::string OldColorKey(int preset);
TS_API std::string PlaybackKey(int preset);

// Moves the older colour lists ("colorMatrix" family) of every preset to the "colorSwitch::" family, deleting
// the old keys. For a one-channel project the first id becomes white (7). Lists are moved as they are.
TS_API void MigrateOldColorLists(ProjectIO::DBAccessor& db, int channelCount);
// The colour ids stored for the preset, one per channel from channel 0; empty when absent, undecodable or
// longer than four entries (a list the project never writes). Ids outside 0..9 are kept for the caller to skip
// (IsColorId).
TS_API std::vector<int32_t> ReadColorIds(const ProjectIO::DBAccessor& db, int preset);
inline bool IsColorId(int32_t id) { return id >= 0 && id < k_colorCount; }

// The playback-rate index stored for the preset, or `current` when absent, undecodable or outside 0..8.
TS_API int32_t ReadFrameHzIndex(const ProjectIO::DBAccessor& db, int preset, int32_t current);

// The planes stored under "cutPlaneList"; planes with a non-finite component are dropped and at most ten
// (the octree's slot count) are kept.
TS_API std::vector<glm::vec4> ReadCutPlanes(const ProjectIO::DBAccessor& db);

// The string under "mvdName"; empty when absent or undecodable.
TS_API std::string ReadMVDName(const ProjectIO::DBAccessor& db);

// True for a raster the GPU colour map can be filled from: 256 x 256 x 1 RGBA8 with all its bytes.
TS_API bool IsValidMaskColorMap(const Raster& map);
// The raster under "maskColorMap::<n>". One that is missing or not a valid map is rebuilt by the project
// (UpdateMaskColorMap with empty lists) and read again; an empty raster when it still is not valid.
TS_API Raster LoadMaskColorMap(const ProjectIO::Project& project, int mapNumber);
} // namespace VoxelProjectReaders
