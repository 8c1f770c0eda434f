#pragma once

// BlockSelector: a selection of the octree blocks of one resolution level of a voxel project, one bit per block
// (its level index, OctreeBlockCoordinate.h). This is its set-up: the level starts at the project's finest and
// the bits all clear. The selecting, drawing and hand-out come with the block-selector tool.
//
// The bit count K^level is computed in 64 bits; a level whose count passes 2^31 bits is refused and the
// deepest level that fits is used instead (logged).

#include <cstdint>
#include <utility>
#include <vector>

#include "ProjectFileIO/Project.h"
#include "TsApi.h"

class Core;
class VoxelProject;

class TS_API BlockSelector
{
public:
    static constexpr int64_t k_maxBits = int64_t(1) << 31;

    // `project` is the opened project file of `voxelProject` (its tree arity and pyramid height).
    BlockSelector(VoxelProject* voxelProject, Core* core, const ProjectIO::Project& project = ProjectIO::Project());

    // The per-frame step of the block-selector tool (its pointer and highlight); nothing until the tool exists.
    void Update(float seconds) { (void)seconds; }

    // The two display flags kept for the block-selector tool, as bytes.
    std::pair<uint8_t, uint8_t> GetFlags() const { return {uint8_t(m_flags.first), uint8_t(m_flags.second)}; }
    int GetResolutionLevel() const { return m_level; }
    int GetTreeK() const { return m_treeK; }
    size_t GetBitCount() const { return m_bits.size(); }
    bool GetHasSelection() const { return m_hasSelection; }

    // K^level in 64 bits; -1 for a negative level or a K below 2.
    static int64_t BitCount(int treeK, int level);

private:
    Core* m_core = nullptr;
    VoxelProject* m_project = nullptr;
    bool m_hasSelection = false;
    int32_t m_level = 0;
    std::vector<bool> m_bits;
    std::pair<bool, bool> m_flags{true, true};
    int m_treeK = 8;
    int m_pyramidHeight = 0;
};
