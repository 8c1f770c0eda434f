/*
 * Two readers present stored projects as one plain volume that callers fetch box by box, and a
 * separate function copies colour settings into a project made from a region. The first reader
 * lays a grid of cells over the world box around two placed projects, maps each cell back into
 * both and takes the nearest stored voxel, through a small block cache per project. The second
 * cuts a box out of one project and may pick or reorder its channels. Both read at the pyramid
 * level GetPyramidHeight names, and report a size, frame count and type that a ReadBlock request
 * is expected to fit. A reader that could not be set up reports size and frame count zero and
 * returns an empty Raster.
 */
#include "ProjectFileIO/ProjectReaders/ProjectVolumeReaders.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>

#include <glm/gtc/packing.hpp>

#include "ProjectFileIO/ProjectReaders/CustomBlocks.h"
#include "Framework/QVAssert.h"
#include "Framework/QVSystem.h"

namespace
{
// Sizes computed from floating-point products land a hair below whole numbers they stand for.
constexpr float k_sizeTolerance = 1e-3f;

// Bytes of one component, not of a whole voxel; a voxel's stride is this times the channel count.
// UINT32 and FLOAT share the default of four bytes.
int ReaderComponentBytes(ProjectIO::DataType type)
{
    switch (type)
    {
    case ProjectIO::UINT8:
        return 1;
    case ProjectIO::UINT16:
    case ProjectIO::HALF_FLOAT:
        return 2;
    default:
        return 4;
    }
}

// Double is the common type because it holds each value of the five component types exactly, so
// samples of different types can be compared without loss. Values are not rescaled: a UINT8 200
// stays 200.
double ReaderReadComponent(const uint8_t* at, ProjectIO::DataType type)
{
    switch (type)
    {
    case ProjectIO::UINT8:
        return *at;
    case ProjectIO::UINT16:
    {
        uint16_t value;
        // The address is a byte offset into a row, so memcpy is used instead of a cast pointer: it
        // is defined for any alignment.
        std::memcpy(&value, at, 2);
        return value;
    }
    case ProjectIO::UINT32:
    {
        uint32_t value;
        std::memcpy(&value, at, 4);
        return value;
    }
    case ProjectIO::HALF_FLOAT:
    {
        uint16_t value;
        std::memcpy(&value, at, 2);
        return glm::unpackHalf1x16(value);
    }
    case ProjectIO::FLOAT:
    {
        float value;
        std::memcpy(&value, at, 4);
        return value;
    }
    }
    return 0.0;
}

// Writes `value` as a component of `type`, clamped to what the type holds.
void ReaderWriteComponent(uint8_t* at, ProjectIO::DataType type, double value)
{
    // The integer cases clamp before the cast, since casting a double outside the target's range
    // is undefined. The cast then drops the fraction: for UINT8, 300 becomes 255 and 2.7 becomes
    // 2.
    switch (type)
    {
    case ProjectIO::UINT8:
        *at = uint8_t(std::clamp(value, 0.0, 255.0));
        return;
    case ProjectIO::UINT16:
    {
        const uint16_t v = uint16_t(std::clamp(value, 0.0, 65535.0));
        std::memcpy(at, &v, 2);
        return;
    }
    case ProjectIO::UINT32:
    {
        const uint32_t v = uint32_t(std::clamp(value, 0.0, 4294967295.0));
        std::memcpy(at, &v, 4);
        return;
    }
    case ProjectIO::HALF_FLOAT:
    {
        const uint16_t v = glm::packHalf1x16(float(value));
        std::memcpy(at, &v, 2);
        return;
    }
    case ProjectIO::FLOAT:
    {
        const float v = float(value);
        std::memcpy(at, &v, 4);
        return;
    }
    }
}

// The image's voxels: the recorded size before padding, else the whole padded extent.
glm::ivec3 ReaderImageVoxels(const ProjectIO::Project& project)
{
    // All three axes must be positive for the recorded size to count; a single zero axis selects
    // the fallback for the whole vector.
    const glm::ivec3 image = project.GetUnpaddedImageDimensions();
    if (glm::all(glm::greaterThan(image, glm::ivec3(0))))
        return image;
    // The division can land just beside a whole number, such as 511.9999 for 512, so it is
    // rounded; truncating would lose a layer of voxels.
    const glm::vec3 voxel = project.GetVoxelSize();
    return glm::ivec3(glm::round(project.GetProjectDimensions() / voxel));
}

// Sets the memory limit of the project's reserver in bytes; a project that is not open is passed
// over.
void ReaderSetBudget(const ProjectIO::Project& project, uint64_t limit)
{
    if (project.GetImpl())
        project.GetReserver().SetLimit(size_t(limit));
}
} // namespace

// [SECTION] The reader over two projects

CombinedVolumeReader::CombinedVolumeReader(ProjectPlacement main, ProjectPlacement attached)
{
    m_sources[0].placement = std::move(main);
    m_sources[1].placement = std::move(attached);
    // Both projects are checked before anything is derived from them. Returning here skips m_valid
    // = true, which the getters, ReadBlock and the destructor test first.
    for (Source& source : m_sources)
        if (!source.placement.project.GetImpl() || !source.placement.objectToWorld)
        {
            Print(2, "Combining projects: both projects must be open; the reader holds nothing\n");
            return;
        }

    // The box starts inside out, from the largest float down to its negative, so the first corner
    // replaces both ends.
    m_worldMin = glm::vec3(std::numeric_limits<float>::max());
    m_worldMax = -m_worldMin;
    float magnitude = 0.0f;
    for (Source& source : m_sources)
    {
        const ProjectPlacement& placement = source.placement;
        // The bits of `corner` choose min or max per axis: 5 (binary 101) is max x, min y, max z.
        // All eight corners are needed because a rotated box can have its world extremes at any of
        // them.
        for (int corner = 0; corner < 8; ++corner)
        {
            const glm::vec3 object((corner & 1) ? placement.boxMax.x : placement.boxMin.x,
                                   (corner & 2) ? placement.boxMax.y : placement.boxMin.y,
                                   (corner & 4) ? placement.boxMax.z : placement.boxMin.z);
            const glm::vec3 world = placement.objectToWorld(object);
            m_worldMin = glm::min(m_worldMin, world);
            m_worldMax = glm::max(m_worldMax, world);
        }
        source.voxelSize = placement.project.GetVoxelSize();
        source.image = ReaderImageVoxels(placement.project);
        source.channels = int(placement.project.GetChannelCount());
        source.frames = placement.project.GetFrameCount();
        source.type = placement.project.GetDataType();
        source.blockSize = glm::max(placement.project.GetBlockSize(), glm::ivec3(1));
        source.componentBytes = ReaderComponentBytes(source.type);
        // The box diagonal counted in the project's own voxels. The larger of the two diagonals
        // becomes the sampling magnitude, so the grid follows the project with more voxels along
        // its diagonal.
        const glm::vec3 voxels = (placement.boxMax - placement.boxMin) / source.voxelSize;
        magnitude = std::max(magnitude, glm::length(voxels));
    }
    m_valid = true;
    const glm::vec3 delta = m_worldMax - m_worldMin;
    const float length = glm::length(delta);
    // The unit vector along the world box's diagonal; a box without extent gets zero, which makes
    // the grid size zero on each axis.
    m_direction = length > 0.0f ? glm::abs(delta) / length : glm::vec3(0.0f);
    SetSampleMagnitude(magnitude);

    // While the reader lives, each project may use a sixth of the memory available now, a third
    // for both together.
    const MemoryStatus memory = GetMemoryStatus();
    for (const Source& source : m_sources)
        ReaderSetBudget(source.placement.project, memory.availPhys / 6);
    if (m_sources[0].channels + m_sources[1].channels > 4)
        Print(1, "Combining projects: %d channels side by side; only the first four are read\n",
              m_sources[0].channels + m_sources[1].channels);
}

// Replaces the limits set by the constructor with a quarter of the physical memory for each
// project. The limits from before the constructor are not remembered.
CombinedVolumeReader::~CombinedVolumeReader()
{
    if (!m_valid)
        return;
    const MemoryStatus memory = GetMemoryStatus();
    for (const Source& source : m_sources)
        ReaderSetBudget(source.placement.project, memory.totalPhys / 4);
}

// Turns a diagonal length in cells into a cell size. A world box of 2 x 3 x 6 has diagonal 7;
// magnitude 14 gives 4 x 6 x 12 cells with a step of 0.5 on each axis. The step comes out equal on
// all axes with an extent, so cells are cubes. GetSize uses the same product, so the two must
// change together.
void CombinedVolumeReader::SetSampleMagnitude(float magnitude)
{
    m_magnitude = magnitude;
    const glm::vec3 delta = m_worldMax - m_worldMin;
    for (int axis = 0; axis < 3; ++axis)
    {
        const float cells = magnitude * m_direction[axis];
        m_step[axis] = cells > 0.0f ? delta[axis] / cells : 0.0f;
    }
}

glm::tvec3<int> CombinedVolumeReader::GetSize() const
{
    if (!m_valid)
        return glm::ivec3(0);
    // Rounds down to whole cells, with the tolerance added so that 3.9999 still counts as 4.
    glm::ivec3 size;
    for (int axis = 0; axis < 3; ++axis)
        size[axis] = int(std::floor(std::max(0.0f, m_magnitude * m_direction[axis]) + k_sizeTolerance));
    return size;
}

// The longer project sets the length; ReadBlock holds the shorter one at its last frame.
int CombinedVolumeReader::GetFrameCount() const
{
    return m_valid ? std::max(m_sources[0].frames, m_sources[1].frames) : 0;
}

// Takes the larger enumerator, so the result depends on the order in which ProjectIO::DataType
// lists its types.
ProjectIO::DataType CombinedVolumeReader::GetDataType() const
{
    return m_valid ? std::max(m_sources[0].type, m_sources[1].type) : ProjectIO::UINT8;
}

// Stitched, both projects share the output channels, so the larger count is enough; otherwise they
// stand side by side. With 3 and 2 channels that gives 3 stitched, and 5 cut to 4 side by side.
ProjectIO::Channels CombinedVolumeReader::GetChannelsCount() const
{
    if (!m_valid)
        return ProjectIO::SingleChannel;
    const int count = m_stitch ? std::max(m_sources[0].channels, m_sources[1].channels)
                               : m_sources[0].channels + m_sources[1].channels;
    return ProjectIO::Channels(std::clamp(count, 1, 4));
}

// Returns the stored block holding `voxel` and sets `origin` to its lowest voxel. The reference
// holds only until the next call for the same source, which may grow or overwrite the cache. The
// cache changes without a lock here, so calls on one reader must not overlap.
const Raster& CombinedVolumeReader::BlockAt(Source& source, int frame, const glm::ivec3& voxel, glm::ivec3& origin)
{
    constexpr size_t k_cachedBlocks = 16;
    // Integer division rounds down because the caller passes no negative voxel: with blocks of 64,
    // voxel 130 has origin 128.
    origin = (voxel / source.blockSize) * source.blockSize;
    std::vector<Source::CachedBlock>& blocks = source.blocks;
    // Neighbouring cells mostly fall into the same block, so the last hit is tried before the
    // search. The size test covers the empty cache.
    if (source.lastUsed < blocks.size() && blocks[source.lastUsed].frame == frame &&
        blocks[source.lastUsed].origin == origin)
        return blocks[source.lastUsed].raster;
    for (size_t i = 0; i < blocks.size(); ++i)
        if (blocks[i].frame == frame && blocks[i].origin == origin)
        {
            source.lastUsed = i;
            return blocks[i].raster;
        }
    const ProjectIO::Project& project = source.placement.project;
    // The raster is cached even when it is not valid, so a block that could not be had is not
    // asked for again while its entry lasts.
    Source::CachedBlock entry{frame, origin,
                              GetBlockAtPosition(project, frame, project.GetPyramidHeight(), glm::vec3(voxel), true).raster};
    if (blocks.size() < k_cachedBlocks)
    {
        blocks.push_back(std::move(entry));
        source.lastUsed = blocks.size() - 1;
    }
    else
    {
        // A full cache replaces its entries in turn, oldest first, regardless of how recently they
        // were used.
        source.lastUsed = source.nextReplaced;
        blocks[source.nextReplaced] = std::move(entry);
        source.nextReplaced = (source.nextReplaced + 1) % k_cachedBlocks;
    }
    return blocks[source.lastUsed].raster;
}

Raster CombinedVolumeReader::ReadBlock(glm::tvec3<int> start, glm::tvec3<int> size, int frame)
{
    const ProjectIO::DataType type = GetDataType();
    const int channels = int(GetChannelsCount());
    const Raster::DataType rasterType = ProjectIO::DataTypeAndChannelToRasterType(type, GetChannelsCount());
    if (!m_valid || glm::any(glm::lessThan(size, glm::ivec3(0))) || frame < 0 || frame >= GetFrameCount())
        return Raster();
    Raster result = Raster::ConstructEmpty(rasterType, size);
    const size_t bytes = size_t(ReaderComponentBytes(type));

    // Source channel t runs over the first project's channels, then the second's.
    struct Channel
    {
        int source;
        int channel;
        int output;
    };
    // Leaves out channels beyond the output. Side by side with 3 and 2 channels, the last has t =
    // 4 and is dropped; stitched, channel c of both projects goes to output c.
    std::vector<Channel> plan;
    for (int s = 0, t = 0; s < 2; ++s)
        for (int c = 0; c < m_sources[s].channels; ++c, ++t)
        {
            const int output = m_stitch ? c : t;
            if (output < channels)
                plan.push_back({s, c, output});
        }

    // Whether a component got a value yet: the first value is taken as it is (a negative floating-point
    // sample too), later ones only when larger.
    std::vector<uint8_t> given(size_t(size.x) * size_t(channels), 0);
    // Only stitching can bring two values to one component, and then the larger one stays. The
    // comparison reads back what was stored, already converted to the output type.
    const auto combine = [&](uint8_t* voxel, uint8_t& seen, double value)
    {
        if (!seen || value > ReaderReadComponent(voxel, type))
            ReaderWriteComponent(voxel, type, value);
        seen = 1;
    };
    // Object positions move by a fixed step along a row of cells.
    glm::vec3 objectStep[2];
    // The fourth coordinate is 0 so that the matrix's translation drops out: this is a direction,
    // while the row start below is a point with 1.
    for (int s = 0; s < 2; ++s)
        objectStep[s] = glm::vec3(m_sources[s].placement.worldToObject * glm::vec4(m_step.x, 0.0f, 0.0f, 0.0f));

    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
        {
            // The flags cover one row only and are cleared for each, or cells would be judged by
            // the row before.
            std::fill(given.begin(), given.end(), uint8_t(0));
            uint8_t* row = result.GetScanLinePtr(y, z);
            // The centre of the row's first cell in the room.
            const glm::vec3 world = m_worldMin + (glm::vec3(start + glm::ivec3(0, y, z)) + 0.5f) * m_step;
            for (const Channel& entry : plan)
            {
                Source& source = m_sources[entry.source];
                // A project with fewer frames keeps showing its last one.
                const int sourceFrame = std::min(frame, source.frames - 1);
                const ProjectPlacement& placement = source.placement;
                const glm::vec3 rowStart = glm::vec3(placement.worldToObject * glm::vec4(world, 1.0f));
                const glm::vec3 inverseVoxel = 1.0f / source.voxelSize;
                const glm::vec3 halfImage = glm::vec3(source.image) * 0.5f;
                // The block row in use: the block's origin and its row, valid while the voxel stays in it.
                glm::ivec3 blockOrigin(-1);
                // A size of zero makes the first voxel of the row fail the test for the current
                // block, so a block is always fetched before blockRow is used.
                glm::ivec3 blockSize(0);
                int blockY = -1;
                int blockZ = -1;
                const uint8_t* blockRow = nullptr;
                bool blockValid = false;
                const size_t stride = size_t(source.channels) * size_t(source.componentBytes);
                for (int x = 0; x < size.x; ++x)
                {
                    // Computed from the row's start each time instead of by adding up steps, so
                    // rounding errors do not grow along the row.
                    const glm::vec3 object = rowStart + float(x) * objectStep[entry.source];
                    // Cells on or outside the project's box get nothing from it, leaving the other
                    // project's value untouched. Written as a negated "inside" test, it also turns
                    // away NaN positions.
                    if (!(object.x > placement.boxMin.x && object.y > placement.boxMin.y &&
                          object.z > placement.boxMin.z && object.x < placement.boxMax.x &&
                          object.y < placement.boxMax.y && object.z < placement.boxMax.z))
                        continue;
                    // Voxels about the image's centre; the image fills the stored tree from its lower corner.
                    const glm::vec3 p = object * inverseVoxel + halfImage;
                    // With 100 voxels of size 0.5, object position -10 gives -20 + 50 = voxel 30.
                    // The test keeps the later conversion to integers within the image.
                    if (!(p.x >= 0.0f && p.y >= 0.0f && p.z >= 0.0f && p.x < float(source.image.x) &&
                          p.y < float(source.image.y) && p.z < float(source.image.z)))
                        continue;
                    const glm::ivec3 voxel = glm::min(glm::ivec3(p), source.image - 1);
                    const glm::ivec3 inside = voxel - blockOrigin;
                    // The row pointer serves only one y and z of one block. In a rotated project
                    // these change along the row, and BlockAt then mostly answers from its cache.
                    if (!(inside.x >= 0 && inside.x < blockSize.x && voxel.y == blockY && voxel.z == blockZ))
                    {
                        const Raster& block = BlockAt(source, sourceFrame, voxel, blockOrigin);
                        blockValid = block.Valid();
                        // A block that is not valid takes the nominal block size, so the cells
                        // across it keep giving 0 without a new lookup for each.
                        blockSize = blockValid ? block.GetSize() : source.blockSize;
                        blockY = voxel.y;
                        blockZ = voxel.z;
                        const glm::ivec3 at = voxel - blockOrigin;
                        // A stored block may be smaller than the nominal size; rows past its end
                        // read as 0, as columns do below.
                        blockValid = blockValid && at.y < blockSize.y && at.z < blockSize.z;
                        blockRow = blockValid ? block.GetScanLinePtr(at.y, at.z) : nullptr;
                    }
                    const int column = voxel.x - blockOrigin.x;
                    // A missing voxel inside the image counts as a real 0 and goes through
                    // `combine`, unlike cells outside the image, which are skipped.
                    const double sample =
                        blockValid && column < blockSize.x
                            ? ReaderReadComponent(blockRow + size_t(column) * stride +
                                                      size_t(entry.channel) * size_t(source.componentBytes),
                                                  source.type)
                            : 0.0;
                    const size_t component = size_t(x) * size_t(channels) + size_t(entry.output);
                    combine(row + component * bytes, given[component], sample);
                }
            }
        }
    return result;
}

// [SECTION] The reader over a region of a project

ProjectExtractorReader::ProjectExtractorReader(ProjectIO::Project project, RegionSource region)
    : m_project(std::move(project)), m_region(std::move(region))
{
    if (!m_project.GetImpl() || !m_region)
    {
        // Either one missing clears the project, so the reader does not keep a project it has no
        // region for.
        m_project = ProjectIO::Project();
        return;
    }
    m_projectChannels = int(m_project.GetChannelCount());
    m_voxelSize = m_project.GetVoxelSize();
}

// The region is asked anew on each call, so the size follows a box that moves or grows. A partly
// covered voxel counts as a whole one: 10.2 cells give 11, while 10.0004 is taken as rounding
// noise and gives 10.
glm::tvec3<int> ProjectExtractorReader::GetSize() const
{
    if (IsEmpty())
        return glm::ivec3(0);
    const glm::vec3 cells = m_region().second / m_voxelSize;
    glm::ivec3 size;
    for (int axis = 0; axis < 3; ++axis)
        size[axis] = std::max(0, int(std::ceil(cells[axis] - k_sizeTolerance)));
    return size;
}

int ProjectExtractorReader::GetFrameCount() const
{
    return IsEmpty() ? 0 : m_project.GetFrameCount();
}

ProjectIO::DataType ProjectExtractorReader::GetDataType() const
{
    return IsEmpty() ? ProjectIO::UINT8 : m_project.GetDataType();
}

ProjectIO::Channels ProjectExtractorReader::GetChannelsCount() const
{
    // An empty selection stands for all channels of the project.
    const int count = m_channels.empty() ? m_projectChannels : int(m_channels.size());
    return ProjectIO::Channels(std::clamp(count, 1, 4));
}

// Replaces the selection; order and repeats are kept. Indices count from 0 and are checked against
// the project only in ReadBlock.
void ProjectExtractorReader::SetIncludedChannels(const std::vector<int>& channels)
{
    m_channels.assign(channels.begin(), channels.begin() + std::min<size_t>(channels.size(), 4));
    if (channels.size() > 4)
        Print(1, "A region keeps at most four channels; the channels after the fourth are left out\n");
}

Raster ProjectExtractorReader::ReadBlock(glm::tvec3<int> start, glm::tvec3<int> size, int frame)
{
    if (IsEmpty() || glm::any(glm::lessThan(size, glm::ivec3(0))) || frame < 0 || frame >= GetFrameCount())
        return Raster();
    // One bad index fails the whole read, before any data are fetched. The message counts channels
    // from 1.
    for (const int channel : m_channels)
        if (channel < 0 || channel >= m_projectChannels)
        {
            Print(2, "The region's channel %d is not a channel of the project (%d channels)\n", channel + 1,
                  m_projectChannels);
            return Raster();
        }
    // The box's corner is relative to the image's centre; the image fills the stored tree from its lower
    // corner.
    const glm::vec3 image = glm::vec3(ReaderImageVoxels(m_project));
    const glm::vec3 corner = m_region().first / m_voxelSize;
    glm::ivec3 origin;
    // With an image of 100 voxels and a corner at -20, the box begins at voxel 30, and start 5
    // reads from 35. `start` is added after the rounding, so adjoining blocks share the same
    // rounded corner and meet without gap or overlap. The tolerance keeps 29.9999 from becoming
    // 29.
    for (int axis = 0; axis < 3; ++axis)
        origin[axis] = int(image[axis] * 0.5f + corner[axis] + k_sizeTolerance) + start[axis];
    Raster block = GetCustomBlock(m_project, frame, m_project.GetPyramidHeight(), glm::vec3(origin), glm::vec3(size),
                                  true);
    if (!block.Valid())
        return block;

    // A selection that names each channel in its stored order changes nothing, so the block is
    // returned without taking it apart.
    bool identity = int(m_channels.size()) == m_projectChannels;
    for (size_t i = 0; identity && i < m_channels.size(); ++i)
        identity = m_channels[i] == int(i);
    if (m_channels.empty() || identity)
        return block;
    std::vector<Raster> picked;
    // The block of a one-channel project already is that channel. Otherwise each pick is extracted
    // in the order of the selection, which becomes the channel order of the result.
    for (const int channel : m_channels)
        picked.push_back(m_projectChannels == 1 ? block : block.ExtractChannel(channel));
    return picked.size() == 1 ? picked.front() : Raster::Combine(picked);
}

// [SECTION] Colour settings of a region project

namespace
{
// Splits at each single space and keeps empty parts, so a part's position still matches its
// channel: two spaces in a row give an empty part between them.
std::vector<std::string> ReaderSplitParts(const std::string& text)
{
    std::vector<std::string> parts;
    size_t begin = 0;
    while (begin <= text.size())
    {
        const size_t end = text.find(' ', begin);
        parts.push_back(text.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
        if (end == std::string::npos)
            break;
        begin = end + 1;
    }
    return parts;
}

std::string ReaderJoinParts(const std::vector<std::string>& parts)
{
    std::string text;
    for (size_t i = 0; i < parts.size(); ++i)
        text += (i ? " " : "") + parts[i];
    return text;
}

// An index outside the list gives an empty string, which the callers read as "no such part".
std::string ReaderPart(const std::vector<std::string>& parts, int index)
{
    return index >= 0 && size_t(index) < parts.size() ? parts[size_t(index)] : std::string();
}
} // namespace

void CopyRegionColors(const ProjectIO::DBAccessor& source, ProjectIO::DBAccessor& region, int shaderPreset,
                      const std::vector<int>& channels, const std::string& renderName,
                      const std::map<std::string, std::string>& settings)
{
    // Without channels nothing is written; the code below relies on at least one when it calls
    // front().
    if (channels.empty())
        return;
    // Everything goes into the region project's store in one batch: all of it or, after a failure, none.
    std::vector<std::pair<std::string, std::string>> puts;
    // The colour ids of the preset: its record name drops the preset's number of characters from the front.
    const std::string base = "colorSwitch::";
    if (shaderPreset >= 0 && size_t(shaderPreset) < base.size())
    {
        const std::string name = base.substr(size_t(shaderPreset));
        std::string key;
        std::vector<int32_t> colors;
        try
        {
            if (source.MakeExperimentKey(name, key))
                colors = source.GetVector<int32_t>(key, {});
        }
        catch (const std::exception& error)
        {
            // A list that does not read is one the region project does without.
            Print(1, "The colour list %s of the source project cannot be read: %s\n", name.c_str(), error.what());
        }
        // Colours are stored in the region's channel order: channels 2, 0 of the list 7, 8, 9 give
        // 9, 7.
        std::vector<int32_t> picked;
        for (const int channel : channels)
            if (channel >= 0 && size_t(channel) < colors.size())
                picked.push_back(colors[size_t(channel)]);
        if (!colors.empty() && region.MakeExperimentKey(name, key))
            puts.emplace_back(key, ProjectIO::DBAccessor::Encode(picked));
    }

    // Preset 0 has no number in its key: "renders", but "renders3" for preset 3.
    const std::string prefix = "renders" + (shaderPreset > 0 ? std::to_string(shaderPreset) : std::string());
    // Only queues the value; nothing reaches the region project before ApplyBatch at the end.
    const auto store = [&](const std::string& uniform, const std::string& value)
    {
        std::string key;
        if (region.MakeExperimentKey(prefix + "::" + renderName + "::" + uniform, key))
            puts.emplace_back(key, ProjectIO::DBAccessor::Encode(value));
    };
    const auto partsOf = [&](const char* uniform)
    {
        const auto found = settings.find(uniform);
        return found == settings.end() ? std::vector<std::string>() : ReaderSplitParts(found->second);
    };
    for (const auto& [uniform, value] : settings)
    {
        const std::vector<std::string> parts = ReaderSplitParts(value);
        // Only settings of three or four parts are taken as having one part per channel; those
        // with another number of parts are not copied themselves.
        if (parts.size() != 3 && parts.size() != 4)
            continue;
        // A region of one channel uses other uniform names that hold a single value: contrasts
        // "0.2 0.5 0.8" with channel 1 become u_contrast "0.5".
        if (channels.size() == 1)
        {
            // The single-channel forms; a channel the setting has no part for is not written.
            const int ch = channels.front();
            const std::string part = ReaderPart(parts, ch);
            if (uniform == "u_channelContrasts" && !part.empty())
                store("u_contrast", part);
            else if (uniform == "u_channelThresholdsHigh")
            {
                // Low and high come from two settings but are stored together as "low high". The
                // high setting triggers the write, so without either part nothing is stored.
                const std::string low = ReaderPart(partsOf("u_channelThresholdsLow"), ch);
                if (!low.empty() && !part.empty())
                    store("u_threshold", low + " " + part);
            }
            else if (uniform == "u_intensity_rgb")
            {
                const auto alpha = settings.find("u_intensity_alpha");
                // The rgb setting covers channels 0 to 2; channel 3 has its intensity in a setting
                // of its own, which is looked up while the rgb one is handled.
                const std::string value = ch == 3 ? (alpha == settings.end() ? std::string() : alpha->second) : part;
                if (!value.empty())
                    store("u_intensity", value);
            }
            continue;
        }
        std::vector<std::string> rebuilt;
        for (size_t i = 0; i < parts.size(); ++i)
        {
            // Slot i takes the part of the source channel that is now channel i, and slots past
            // the region's channels keep their own. Channels 2, 0 turn "0.1 0.2 0.3" into "0.3 0.1
            // 0.3". The number of parts stays the same.
            const std::string part = i < channels.size() ? ReaderPart(parts, channels[i]) : parts[i];
            rebuilt.push_back(part.empty() ? parts[i] : part);
        }
        store(uniform, ReaderJoinParts(rebuilt));
    }
    // A failed batch is only reported; the caller gets no result to test.
    if (!puts.empty() && !region.ApplyBatch({}, {}, puts))
        Print(2, "The colour settings could not be stored in the region project\n");
}
