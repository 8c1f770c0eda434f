#pragma once

// Volume sources over open projects, for the converter to make new projects from:
//
// CombinedVolumeReader: two projects, each with its own placement in the room, resampled into one grid of
// cubic cells laid over the box in the room that holds both. Their channels are put side by side (the first
// project's first), or, in stitch mode, laid over each other with the larger value winning, which joins two
// overlapping tiles of one specimen. A project with fewer frames keeps showing its last frame. Reads may come
// in any order and any box; one read at a time.
//
// ProjectExtractorReader: the region of interest of one project (a box in its centred physical coordinates,
// asked for at every read so the source follows the box), optionally reduced to chosen channels.
//
// Both sample the stored finest level through the project handle and its block cache. Voxel values are not
// rescaled between types. The scene builds them from the room's projects (Scene/Projects/ProjectVolumeSources.h).

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <glm/glm.hpp>

#include "Volumes/IReader.h"
#include "Volumes/Raster.h"
#include "ProjectFileIO/DBAccessor.h"
#include "ProjectFileIO/Project.h"
#include "TsApi.h"

// Where a project sits in the room.
struct TS_API ProjectPlacement
{
    // A handle of the reader's own on the project's file.
    ProjectIO::Project project;
    // Object space (centred physical units) to the room, and back.
    std::function<glm::vec3(const glm::vec3&)> objectToWorld;
    glm::mat4 worldToObject = glm::mat4(1.0f);
    // The project's box in object space.
    glm::vec3 boxMin = glm::vec3(0.0f);
    glm::vec3 boxMax = glm::vec3(0.0f);
};

class TS_API CombinedVolumeReader : public IReader
{
public:
    // A reader over nothing: size zero, no frames; every read gives an empty raster.
    CombinedVolumeReader() = default;
    CombinedVolumeReader(ProjectPlacement main, ProjectPlacement attached);
    ~CombinedVolumeReader() override;

    using IReader::ReadBlock;
    Raster ReadBlock(glm::tvec3<int> start, glm::tvec3<int> size, int frame) override;
    glm::tvec3<int> GetSize() const override;
    int GetFrameCount() const override;
    // The wider of the two types.
    ProjectIO::DataType GetDataType() const override;
    // Stitch mode: the larger channel count; otherwise the sum, at most four (later channels are left out).
    ProjectIO::Channels GetChannelsCount() const override;
    bool HasSupportOfArbitraryReads() const override { return false; }
    // Output cells along the world box's diagonal; the cell size follows.
    float GetSampleMagnitude() const override { return m_magnitude; }
    void SetSampleMagnitude(float magnitude) override;
    void SetStitchMode(bool stitch) override { m_stitch = stitch; }

    bool IsEmpty() const { return !m_valid; }
    // The room distance between neighbouring cells, per axis, and the room box's lower corner.
    glm::vec3 GetStep() const { return m_step; }
    glm::vec3 GetWorldMin() const { return m_worldMin; }

private:
    struct Source
    {
        ProjectPlacement placement;
        glm::vec3 voxelSize = glm::vec3(1.0f);
        glm::ivec3 image = glm::ivec3(0);
        int channels = 0;
        int frames = 0;
        ProjectIO::DataType type = ProjectIO::UINT8;
        glm::ivec3 blockSize = glm::ivec3(1);
        int componentBytes = 1;
        // The finest-level blocks read last (a row of cells crosses a few), the one used last first.
        struct CachedBlock
        {
            int frame = -1;
            glm::ivec3 origin = glm::ivec3(0);
            Raster raster;
        };
        std::vector<CachedBlock> blocks;
        size_t lastUsed = 0;
        size_t nextReplaced = 0;
    };

    // The stored finest-level block holding the voxel (not valid when the store has none), and its origin.
    const Raster& BlockAt(Source& source, int frame, const glm::ivec3& voxel, glm::ivec3& origin);

    bool m_valid = false;
    Source m_sources[2];
    glm::vec3 m_worldMin = glm::vec3(0.0f);
    glm::vec3 m_worldMax = glm::vec3(0.0f);
    glm::vec3 m_direction = glm::vec3(0.0f);
    glm::vec3 m_step = glm::vec3(0.0f);
    float m_magnitude = 0.0f;
    bool m_stitch = false;
};

class TS_API ProjectExtractorReader : public IReader
{
public:
    // The box, minimum corner and dimensions, in the project's centred physical coordinates.
    using RegionSource = std::function<std::pair<glm::vec3, glm::vec3>()>;

    ProjectExtractorReader() = default;
    ProjectExtractorReader(ProjectIO::Project project, RegionSource region);

    using IReader::ReadBlock;
    // The box's voxels, with the chosen channels in the chosen order; zeros outside the volume. An empty
    // raster when a chosen channel is not one of the project's.
    Raster ReadBlock(glm::tvec3<int> start, glm::tvec3<int> size, int frame) override;
    // The box's dimensions in voxels, rounded up.
    glm::tvec3<int> GetSize() const override;
    int GetFrameCount() const override;
    ProjectIO::DataType GetDataType() const override;
    ProjectIO::Channels GetChannelsCount() const override;
    bool HasSupportOfArbitraryReads() const override { return true; }
    // The channels of the project, by index from 0, in the order they are to appear (at most four); an empty
    // list means all of them.
    void SetIncludedChannels(const std::vector<int>& channels) override;
    std::vector<int> GetIncludedChannels() const override { return m_channels; }

    bool IsEmpty() const { return !m_project.GetImpl(); }

private:
    ProjectIO::Project m_project;
    RegionSource m_region;
    std::vector<int> m_channels;
    int m_projectChannels = 0;
    glm::vec3 m_voxelSize = glm::vec3(1.0f);
};

// The colour settings of the source project's render mode carried over to a project made from a region of
// it, remapped to the channels it was made from. `settings` maps uniform names to their values ("%.5f" parts
// joined by spaces). Writes the preset's colour-switch list and the render mode's per-channel settings into the
// region project's store, in one batch; settings of one or two parts are not copied. Entries of `channels` outside a list
// are left out.
TS_API void CopyRegionColors(const ProjectIO::DBAccessor& source, ProjectIO::DBAccessor& region, int shaderPreset,
                             const std::vector<int>& channels, const std::string& renderName,
                             const std::map<std::string, std::string>& settings);
