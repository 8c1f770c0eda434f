/*
 * Builds a record's name, fetches and decodes it through TryRead, then checks the value before the
 * project gets to use it. A failed step ends in the reader's default, so callers need no error
 * handling of their own. MigrateOldColorLists has to run before ReadColorIds, which looks only at
 * the newer key family. LoadMaskColorMap differs from the other readers in that it asks the
 * project to rebuild a bad record and then reads once more.
 */
#include "SceneObjects/ProjectLeaves/VoxelProjectReaders.h"

#include <cmath>
#include <exception>

#include "Volumes/RasterSerialisation.h"
#include "ProjectFileIO/Project.h"
#include "Framework/QVAssert.h"

namespace VoxelProjectReaders
{
namespace
{
// On false the callers return their own default and not `value`, so a decode that throws half-way
// cannot pass on a partial result.
template<class T> bool TryRead(const ProjectIO::DBAccessor& db, const std::string& name, T& value)
{
    std::string key, bytes;
    // The empty name PresetKey gives for a bad preset stops here. An absent record is silent, as
    // it is normal in a new project; only an undecodable one is logged.
    if (name.empty() || !db.MakeExperimentKey(name, key) || !db.Get(key, bytes))
        return false;
    try
    {
        ProjectIO::DBAccessor::Decode(bytes, value);
        return true;
    }
    catch (const std::exception& error)
    {
        Print(1, "The stored value %s cannot be read (%s); it is ignored", key.c_str(), error.what());
        return false;
    }
}
} // namespace

std::string PresetKey(const char* base, int preset)
{
    const std::string text(base);
    // The size test comes first because substr throws when the start lies past the end of the
    // text.
    if (preset < 0 || preset >= k_presetCount || static_cast<size_t>(preset) >= text.size())
        return std::string();
    return text.substr(static_cast<size_t>(preset));
}

std::string ColorSwitchKey(int preset)
{
    return PresetKey("colorSwitch::", preset);
}

std::string OldColorKey(int preset)
{
    return PresetKey("colorMatrix", preset);
}

std::string PlaybackKey(int preset)
{
    return PresetKey("playbackHz", preset);
}

void MigrateOldColorLists(ProjectIO::DBAccessor& db, int channelCount)
{
    for (int preset = 0; preset < k_presetCount; ++preset)
    {
        std::vector<int32_t> ids;
        const bool present = TryRead(db, OldColorKey(preset), ids);
        db.Delete(OldColorKey(preset));
        // An empty list is not moved, which also guarantees that ids[0] exists below.
        if (!present || ids.empty())
            continue;
        // Only the first entry changes: {3, 5} becomes {7, 5} with one channel and stays {3, 5}
        // with two.
        if (channelCount == 1)
            ids[0] = 7;
        db.SetValueInExperiment(ColorSwitchKey(preset), ids);
    }
}

std::vector<int32_t> ReadColorIds(const ProjectIO::DBAccessor& db, int preset)
{
    std::vector<int32_t> ids;
    if (!TryRead(db, ColorSwitchKey(preset), ids))
        return {};
    // An overlong list is dropped whole, not cut to its first four entries.
    if (ids.size() > static_cast<size_t>(k_channelSlots))
    {
        Print(1, "The colour list of preset %d holds %zu entries (at most four); it is ignored", preset, ids.size());
        return {};
    }
    return ids;
}

int32_t ReadFrameHzIndex(const ProjectIO::DBAccessor& db, int preset, int32_t current)
{
    int32_t index = current;
    if (!TryRead(db, PlaybackKey(preset), index))
        return current;
    if (index < 0 || index >= k_frameHzCount)
    {
        Print(1, "The stored playback rate index %d is not one of the nine rates; it is ignored", index);
        return current;
    }
    return index;
}

std::vector<glm::vec4> ReadCutPlanes(const ProjectIO::DBAccessor& db)
{
    std::vector<glm::vec4> stored;
    if (!TryRead(db, "cutPlaneList", stored))
        return {};
    std::vector<glm::vec4> planes;
    for (const glm::vec4& plane : stored)
    {
        // Tested before the count, so a non-finite plane takes no slot. Of 12 stored planes with
        // one NaN among them, the first 10 finite ones are kept in order and the log says 10 of
        // 12.
        if (!std::isfinite(plane.x) || !std::isfinite(plane.y) || !std::isfinite(plane.z) || !std::isfinite(plane.w))
            continue;
        if (planes.size() == static_cast<size_t>(k_maxCutPlanes))
            break;
        planes.push_back(plane);
    }
    if (planes.size() != stored.size())
        Print(1, "%zu of %zu stored cut planes are used (finite planes only, at most ten)", planes.size(),
              stored.size());
    return planes;
}

std::string ReadMVDName(const ProjectIO::DBAccessor& db)
{
    std::string name;
    return TryRead(db, "mvdName", name) ? name : std::string();
}

bool IsValidMaskColorMap(const Raster& map)
{
    const glm::ivec3 size(k_maskColorMapSide, k_maskColorMapSide, 1);
    // The byte count must reach 256 x 256 x 4 = 262144; a larger buffer passes too.
    return map.Valid() && map.GetDataType() == Raster::RGBA8 && map.GetSize() == size &&
           map.GetDataSize() >= uint64_t(k_maskColorMapSide) * k_maskColorMapSide * 4;
}

Raster LoadMaskColorMap(const ProjectIO::Project& project, int mapNumber)
{
    ProjectIO::DBAccessor db = project.GetDBAccessor();
    const std::string name = "maskColorMap::" + std::to_string(mapNumber);
    Raster map;
    if (TryRead(db, name, map) && IsValidMaskColorMap(map))
        return map;
    // The rebuild takes a uint8_t, so 256 would wrap to 0 and rebuild a different map. The test
    // follows the first read, so a valid stored map is still returned for such a number.
    if (mapNumber < 0 || mapNumber > 255)
        return Raster();
    project.UpdateMaskColorMap(project.GetCurrentExperiment(), {}, {}, static_cast<uint8_t>(mapNumber));
    // Clears whatever the first attempt left, so the second read starts from an empty raster.
    map = Raster();
    if (TryRead(db, name, map) && IsValidMaskColorMap(map))
        return map;
    Print(1, "The mask colour map %d is not a 256 x 256 RGBA8 raster; masks are drawn without colours", mapNumber);
    return Raster();
}
} // namespace VoxelProjectReaders
