/*
 * Answers position queries on painted masks by turning a full-resolution point into a block path
 * on a level, then into a block number, then into an index entry of the mask file. Init has to
 * succeed first: it checks the file's geometry against the project's and only then keeps the file,
 * so the block queries can rely on matching block numbers. GetBlockByPoint does the main work,
 * walking from the wanted level towards the root until it meets a usable record. Frame numbers
 * matter only to the index lookups, since the geometry is the same in each frame.
 */
#include "ProjectFileIO/MaskOctreeReader.h"

#include <cmath>

#include "Volumes/OctreeBlocks.h"
#include "ProjectFileIO/Project.h"
#include "Framework/QVAssert.h"

using ProjectIO::MaskBlockStatus;
using ProjectIO::MaskFile;
using ProjectIO::MaskFileStatus;

bool MaskOctreeReader::Init(const ProjectIO::Project& project, ProjectIO::DataType, ProjectIO::Channels,
                            glm::ivec3 blockSize, int frameCount, int pyramidHeight)
{
    // The data type and channels describe the project's image; mask blocks are always one 16-bit channel.
    return Init(project.GetPathToTskFile().string(), project.GetTreeK(), blockSize, frameCount, pyramidHeight);
}

bool MaskOctreeReader::Init(const std::string& maskPath, int treeK, glm::ivec3 blockSize, int frameCount,
                            int pyramidHeight)
{
    // Dropped before any check, so a failed second Init leaves no file of the earlier project
    // behind.
    m_file.reset();
    m_treeK = treeK;
    m_blockSize = blockSize;
    m_frameCount = frameCount;
    m_pyramidHeight = pyramidHeight;
    m_message.clear();
    if (maskPath.empty() || !OctreeBlocks::IsValidTreeK(treeK) || blockSize.x <= 0 || blockSize.y <= 0 ||
        blockSize.z <= 0 || pyramidHeight < 0 || frameCount < 0)
    {
        m_status = MaskFileStatus::InvalidArgument;
        m_message = "The mask reader was given no mask file or an invalid project geometry.";
        // With height -1, IsLevel rejects every level, so the geometry queries answer zeros or -1
        // as well.
        m_pyramidHeight = -1;
        Print(2, "%s", m_message.c_str());
        return false;
    }
    MaskFile::OpenResult opened = MaskFile::Open(maskPath, ProjectIO::MaskOpenMode::ReadOnly);
    m_status = opened.m_status;
    m_message = opened.m_message;
    if (opened.m_status != MaskFileStatus::Ok)
        return false;

    // The file stores the rounded size, so the project's size is rounded the same way before
    // comparing: 30 x 30 x 10 is expected as 32 x 32 x 12. m_blockSize keeps the unrounded size,
    // and the positions below are computed from it.
    const ProjectIO::MaskFileHeader& header = opened.m_file->GetHeader();
    const glm::ivec3 expected = ProjectIO::MaskBlockSize(blockSize);
    // With a single level the index cannot tell an octree from a quadtree.
    const bool treeMatches = pyramidHeight == 0 || opened.m_file->GetTreeK() == treeK;
    if (header.m_blockSize != expected || header.m_pyramidHeight != pyramidHeight || !treeMatches)
    {
        m_status = MaskFileStatus::WrongGeometry;
        m_message = "Mask file " + maskPath + ": blocks of " + std::to_string(header.m_blockSize.x) + " x " +
                    std::to_string(header.m_blockSize.y) + " x " + std::to_string(header.m_blockSize.z) +
                    ", height " + std::to_string(header.m_pyramidHeight) + ", arity " +
                    std::to_string(opened.m_file->GetTreeK()) + " do not match the project's " +
                    std::to_string(expected.x) + " x " + std::to_string(expected.y) + " x " +
                    std::to_string(expected.z) + ", height " + std::to_string(pyramidHeight) + ", arity " +
                    std::to_string(treeK);
        Print(2, "%s", m_message.c_str());
        return false;
    }
    // A different frame count is tolerated because GetEntry gives 0 for a frame outside the index,
    // which the lookup treats as no record.
    if (header.m_frameCount != frameCount)
        Print(1, "Mask file %s holds %d frames, the project %d; frames the file lacks read as unpainted.",
              maskPath.c_str(), header.m_frameCount, frameCount);
    m_file = std::move(opened.m_file);
    return true;
}

// Example for height 3 and level 1: two steps give s = 4, so the scale is (4, 4, 4) for arity 8
// and (4, 4, 1) for arity 4.
glm::vec3 MaskOctreeReader::LevelScale(int level) const
{
    const int steps = m_pyramidHeight - level;
    const float s = std::ldexp(1.0f, steps);
    return glm::vec3(s, s, m_treeK == 8 ? s : 1.0f);
}

bool MaskOctreeReader::DoesBlockExist(int frame, int blockIndex) const
{
    return m_file && m_file->HasRecord(frame, blockIndex);
}

bool MaskOctreeReader::GetHasBlocks() const
{
    return m_file && m_file->HasAnyRecord();
}

glm::vec3 MaskOctreeReader::GetBlockOffset(int, int level, int blockIndex) const
{
    if (!IsLevel(level) || blockIndex < 0 || blockIndex >= OctreeBlocks::BlocksOnLevel(m_treeK, level))
        return glm::vec3(0.0f);
    // BlockOffset counts in voxels of the level, so an offset of 64 one level below full
    // resolution becomes 128.
    return OctreeBlocks::BlockOffset(m_treeK, m_blockSize, level, blockIndex) * LevelScale(level);
}

int MaskOctreeReader::GetLevelIndexByPoint(int, int level, glm::vec3 point) const
{
    if (!IsLevel(level))
        return -1;
    const glm::vec3 position = point / LevelScale(level);
    const glm::vec3 extent = OctreeBlocks::LevelExtent(m_treeK, m_blockSize, level);
    // The negated comparisons also reject NaN, which would pass a plain "less than zero" test. The
    // upper bound is exclusive, so a point exactly on the far face is outside.
    for (int axis = 0; axis < 3; ++axis)
        if (!(position[axis] >= 0.0f) || !(position[axis] < extent[axis]))
            return -1;
    const int64_t path = OctreeBlocks::PathAtPosition(m_treeK, m_blockSize, level, position);
    return path < 0 ? -1 : int(path);
}

// `level` is written only on success; after a failure the caller still has the level it asked for.
// An invalid raster therefore always comes with block index -1 and a zero origin.
MaskBlockRecord MaskOctreeReader::GetBlockByPoint(int frame, int& level, glm::vec3 point) const
{
    MaskBlockRecord record;
    record.m_frame = frame;
    if (!m_file || !IsLevel(level))
        return record;
    for (int l = level; l >= 0; --l)
    {
        const int path = GetLevelIndexByPoint(frame, l, point);
        if (path < 0)
            return record;
        const int64_t block = OctreeBlocks::BlockNumber(m_treeK, l, path);
        const uint64_t entry = m_file->GetEntry(frame, block);
        // Only the root is served while stale: nothing above it could be up to date.
        const bool usable = entry >= 2 && ((entry & ProjectIO::k_maskStaleBit) == 0 || l == 0);
        if (!usable)
            continue;
        Raster raster;
        // A record that cannot be read ends the search instead of falling back to a coarser level,
        // so damage is not hidden behind a coarser mask.
        if (m_file->ReadBlock(frame, block, raster) != MaskBlockStatus::Ok)
            return record;
        record.m_raster = raster;
        record.m_origin = GetBlockOffset(frame, l, path);
        record.m_blockIndex = int(block);
        level = l;
        return record;
    }
    return record;
}
