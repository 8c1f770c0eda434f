/*
 * Presents one ".ims" file as a project by reading its blocks, spots and filaments through an
 * HDF5Reader. Load comes first and hands the reader and paths to the base; CreateIndex then sizes
 * the tree and drops the reader if no index can be built, which is why most later methods test
 * m_reader. Values stored in the metadata store take precedence over what the file itself reports.
 * The two import methods leave flags in that store, so reopening the project does not add the same
 * spots or filaments again.
 */
#include "Import/Foreign/ProjectImplImaris.h"

#include <cstring>
#include <exception>

#include "Import/Readers/HDF5/HDF5Reader.h"
#include "Import/Foreign/ForeignSupport.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVAssert.h"

namespace fs = boost::filesystem;

namespace ProjectIO
{

namespace
{
constexpr const char* k_imarisIncludedChannelsKey = "includedChannels";
constexpr const char* k_spotsImportedKey = "imarisSpotsImported";
constexpr const char* k_filamentsImportedKey = "imarisFilamentsImported";
} // namespace

ProjectImplImaris::ProjectImplImaris() : ProjectImplPyramid(80, "Imaris") {}

ProjectImplImaris::~ProjectImplImaris()
{
    // Loading is stopped here and not left to the base destructor, where a ReadRegion call would
    // no longer reach this class's override.
    StopLoading();
    WriteSnapshot();
}

bool ProjectImplImaris::Load(const fs::path& folder, const std::string& name)
{
    fs::path absolute = QV::FileSystem::GetAbsolutePath(folder, QV::Location::WorkingDir);
    // If no absolute path comes back, the folder is used as it was given.
    if (absolute.empty())
        absolute = folder;
    m_projectFolder = absolute;
    m_projectName = name;
    m_volumePath = absolute / (name + ".ims");

    auto reader = std::make_shared<HDF5Reader>();
    bool opened = false;
    try
    {
        opened = reader->OpenFile(m_volumePath.string());
        // Reading the spots sits inside the try as well, so a throw here makes the whole load
        // fail.
        if (opened)
            m_spots = reader->GetCounts();
    }
    catch (const std::exception& problem)
    {
        Print(2, "Imaris file %s: %s", m_volumePath.string().c_str(), problem.what());
        opened = false;
    }
    if (!opened || reader->GetResolutionLayersCount() < 1)
    {
        Print(2, "Imaris file %s cannot be opened as a project", m_volumePath.string().c_str());
        // The spots may already be filled when the layer count is what failed, so they are cleared
        // for ImportSpotsOnce to find none.
        m_spots.clear();
        return false;
    }
    SetReader(reader, 8);
    m_snapshotPath = absolute / (name + ".tsm");
    SetMeshesFolder(absolute / (name + "_meshes"));
    SetMaskFolder(absolute, name);
    m_dbAccessor.SetPath(ForeignSupport::LiveStoreFolder(m_volumePath, name));
    return true;
}

void ProjectImplImaris::CreateIndex()
{
    if (!m_reader)
        return;
    glm::ivec3 block(0);
    int height = 0;
    int k = 8;
    if (!ComputeImarisIndex(m_reader->GetSize(), m_reader->GetResolutionLayersCount(), m_reader->GetBytesPerVoxel(),
                            block, height, k) ||
        !BuildIndex(block, height, k))
    {
        // Without a reader, the voxel size comes from the store alone and no channels are applied.
        m_reader.reset();
    }
}

glm::tvec3<float> ProjectImplImaris::GetVoxelSize()
{
    // (0, 0, 0) stands for "not stored", so the reader's value is used in its place.
    const glm::vec3 stored = m_dbAccessor.GetVec3InExperiment("voxelSize", glm::vec3(0.0f));
    if (stored != glm::vec3(0.0f) || !m_reader)
        return stored;
    return m_reader->GetVoxelDimensions();
}

void ProjectImplImaris::SetExperiment(const std::string& experiment)
{
    // The base switches the experiment first, because the seeding below writes to the current one.
    ProjectMeta::SetExperiment(experiment);
    if (m_reader && m_dbAccessor.IsOpen())
        ForeignSupport::SeedVoxelSize(m_dbAccessor, *m_reader);
}

void ProjectImplImaris::ApplyIncludedChannels()
{
    if (!m_reader)
        return;
    // One selection for the whole file, whatever the experiment.
    std::vector<int> channels = m_dbAccessor.GetVector<int>(k_imarisIncludedChannelsKey, {});
    // The reader's own list is only a fallback here and is not written to the store.
    if (channels.empty())
        channels = m_reader->GetIncludedChannels();
    if (!channels.empty())
        m_reader->SetIncludedChannels(channels);
}

Raster ProjectImplImaris::ReadRegion(glm::ivec3 offset, int timePoint, int level)
{
    HDF5Reader* native = m_reader->GetNativeHDF5Reader();
    if (!native)
        return m_reader->ReadBlock(offset, m_blockSize, timePoint, level);
    const glm::ivec3 levelSize = native->GetLevelSize(level);
    // With blocks 64 wide and a level 100 wide, offset 64 gives min(128, 100) - 64 = 36 voxels to
    // read.
    glm::ivec3 clipped = glm::min(offset + m_blockSize, levelSize) - offset;
    // The levels of this tree do not halve z, so z keeps the full block depth.
    if (m_treeK == 4)
        clipped.z = m_blockSize.z;
    const Raster::DataType type = DataTypeAndChannelToRasterType(m_reader->GetDataType(), m_reader->GetChannelsCount());
    // A block that starts at or beyond the level's edge has an extent of zero or less, and nothing
    // is read for it.
    if (glm::any(glm::lessThanEqual(clipped, glm::ivec3(0))))
        return Raster::ConstructEmpty(type, m_blockSize);
    Raster part = m_reader->ReadBlock(offset, clipped, timePoint, level);
    // The copy below relies on the part having exactly the clipped size, so a part of another size
    // is returned as it is.
    if (clipped == m_blockSize || !part.Valid() || part.GetSize() != clipped)
        return part;
    Raster block = Raster::ConstructEmpty(part.GetDataType(), m_blockSize);
    // Rows are copied one by one because the two rasters differ in row length: 36 voxels of 2
    // bytes fill 72 bytes of a 128-byte row.
    const size_t rowBytes = size_t(clipped.x) * size_t(part.GetBytesPerVoxel());
    for (int z = 0; z < clipped.z; ++z)
        for (int y = 0; y < clipped.y; ++y)
            std::memcpy(block.GetScanLinePtr(y, z), part.GetScanLinePtr(y, z), rowBytes);
    return block;
}

SWCP::Graph ProjectImplImaris::GetSWCGraph()
{
    HDF5Reader* native = m_reader ? m_reader->GetNativeHDF5Reader() : nullptr;
    return native ? native->GetSWCGraph() : SWCP::Graph();
}

bool ProjectImplImaris::ImportSpotsOnce()
{
    if (m_spots.empty() || m_dbAccessor.GetBool(k_spotsImportedKey, false))
        return false;
    // A failed import leaves the flag unset, so a later call tries again.
    if (!ImportCountLists(m_spots))
        return false;
    int count = 0;
    // Series of 3 and 2 spots give ids 0 to 4, and the next free id becomes 5.
    for (const auto& series : m_spots)
        count += int(series.size());
    // Ids 0 .. count - 1 were given; new points continue after them.
    m_dbAccessor.SetInt("countUniqueID", count);
    m_dbAccessor.SetBool(k_spotsImportedKey, true);
    return true;
}

bool ProjectImplImaris::ImportFilamentsOnce()
{
    if (m_dbAccessor.GetBool(k_filamentsImportedKey, false))
        return false;
    SWCP::Graph graph = GetSWCGraph();
    if (!ImportSWCGraph(graph))
        return false;
    m_dbAccessor.SetBool(k_filamentsImportedKey, true);
    return true;
}

} // namespace ProjectIO
