#pragma once

// MaskOctreeReader: random access to a project's painted masks, block by block, by position.
//
// Geometry: level H (the pyramid height) is full resolution; level 0 is the root. At level L one voxel spans
// 2^(H - L) full-resolution voxels along x and y, and (K / 4)^(H - L) along z (K = 8: halved with x and y;
// K = 4: never halved). Points and origins are full-resolution voxels, origin at the volume's first corner.
//
// Block numbers count the blocks of one frame level by level, root first (block 0); the index of a block
// within its level is its path (OctreeBlocks.h).
//
// A stale block (painted over in an ancestor after it was derived) is not served: positions inside it are
// answered from the nearest up-to-date ancestor, as for blocks that were never stored.

#include <cstdint>
#include <memory>
#include <string>

#include <glm/glm.hpp>

#include "Volumes/ProjectDataTypes.h"
#include "Volumes/Raster.h"
#include "ProjectFileIO/MaskFile.h"
#include "TsApi.h"

namespace ProjectIO
{
class Project;
}

// One mask block as GetBlockByPoint found it. The raster is not valid when no block was found.
struct TS_API MaskBlockRecord
{
    // R16 mask ids (0: no mask) of the mask block size.
    Raster m_raster;
    // Full-resolution voxels.
    glm::vec3 m_origin = glm::vec3(0.0f);
    int m_frame = 0;
    // Block number within the frame.
    int m_blockIndex = -1;
};

class TS_API MaskOctreeReader
{
public:
    MaskOctreeReader() = default;

    // Opens the mask file of the project's current experiment (read-only) and loads its index. The image
    // block size, frame count and pyramid height must be those of the mask file. False (logged; the reader
    // then holds no file and answers as an empty mask) when the file is missing or is refused.
    bool Init(const ProjectIO::Project& project, ProjectIO::DataType dataType, ProjectIO::Channels channels,
              glm::ivec3 blockSize, int frameCount, int pyramidHeight);
    // The same for a mask file named directly, of a tree of arity `treeK`.
    bool Init(const std::string& maskPath, int treeK, glm::ivec3 blockSize, int frameCount, int pyramidHeight);

    // Whether the index holds a record for the block (block 0 is the root), stale or not.
    bool DoesBlockExist(int frame, int blockIndex) const;
    // The block of level `level` that contains the point; when only a coarser level holds an up-to-date block
    // there, that one, and `level` is lowered to its level. A raster that is not valid when none is stored,
    // the point lies outside the volume, or the record is damaged (logged).
    MaskBlockRecord GetBlockByPoint(int frame, int& level, glm::vec3 point) const;
    // Origin, in full-resolution voxels, of the block with index `blockIndex` within level `level`; zeros
    // when the level or index is out of range.
    glm::vec3 GetBlockOffset(int frame, int level, int blockIndex) const;
    bool GetHasBlocks() const;
    // Index within level `level` of the block that contains the point; -1 outside the volume or the levels.
    int GetLevelIndexByPoint(int frame, int level, glm::vec3 point) const;

    // The status of the last Init (Ok when a file is held).
    ProjectIO::MaskFileStatus GetStatus() const { return m_status; }
    const std::string& GetMessage() const { return m_message; }

private:
    // Full-resolution voxels spanned by one voxel of the level.
    glm::vec3 LevelScale(int level) const;
    bool IsLevel(int level) const { return level >= 0 && level <= m_pyramidHeight; }

    std::shared_ptr<ProjectIO::MaskFile> m_file;
    ProjectIO::MaskFileStatus m_status = ProjectIO::MaskFileStatus::NotFound;
    std::string m_message;
    int m_treeK = 8;
    glm::ivec3 m_blockSize = glm::ivec3(0);
    int m_frameCount = 0;
    int m_pyramidHeight = -1;
};
