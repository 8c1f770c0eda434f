#pragma once

// BlockSelector: a selection of the octree blocks of one resolution level of a voxel project, one bit per block
// (its level index, OctreeBlockCoordinate.h), picked with a pointer in the room, drawn as wire boxes and handed
// out as node ids to the analyses that run on a region.
//
// Cells. Level L has 2^L cells along x and y and (K/4)^L along z (K the tree's arity). They divide the octree's
// tree box (the padded extent of the stored blocks, OctreeDriver::RootBox), so that a cell is a block; a pointer
// counts only inside the volume's own box, and a cell is outlined over its part inside that box.
//
// The bit count K^level is computed in 64 bits; a level whose count passes 2^31 bits is refused and the deepest
// level that fits is used instead (logged). Frame thread only.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <glm/glm.hpp>

#include "VolumeRender/Octree/OctreeBox.h"
#include "ProjectFileIO/Project.h"
#include "TsApi.h"

class SceneServices;
class VoxelProject;

class TS_API BlockSelector
{
public:
    static constexpr int64_t k_maxBits = int64_t(1) << 31;
    // Pointer actions: hover, select, unselect (others hover with the second colour).
    static constexpr int k_hover = 0;
    static constexpr int k_select = 2;
    static constexpr int k_unselect = 3;

    // `project` is the opened project file of `voxelProject` (its tree arity and pyramid height).
    BlockSelector(VoxelProject* voxelProject, SceneServices* core,
                  const ProjectIO::Project& project = ProjectIO::Project());

    // The project's per-frame step: the selection is drawn.
    void Update(float seconds);

    // The two display flags kept for the block-selector tool, as bytes.
    std::pair<uint8_t, uint8_t> GetFlags() const { return {uint8_t(m_flags.first), uint8_t(m_flags.second)}; }
    void SetFlags(std::pair<bool, bool> flags) { m_flags = flags; }
    int GetResolutionLevel() const { return m_level; }
    // Clamped to 0 .. the pyramid height; the selection is carried over (a coarser cell is selected when one of
    // its finer cells was; finer cells take their parent's state).
    void SetResolutionLevel(int level);
    void SelectAll();
    void UnselectAll();
    // Hit-tests a pointer position (the project's volume space): action 2 selects the cell under it, 3 unselects
    // it; the cell is outlined. Outside the volume's box nothing happens.
    void HandlePointer(const glm::vec3& point, int action);
    // Outlines every selected cell; nothing is selected any more when no cell was drawn.
    void Draw();
    // The node id of every selected cell, in increasing level index.
    std::vector<uint64_t> GetSelectedNodeIDs() const;
    // The part inside the volume's box of every selected cell that has one (project volume space), in increasing
    // level index, so the first belongs to the lowest selected node id.
    std::vector<OctreeBox> GetSelectedCellBoxes() const;
    // The volume's own box in the same space; empty without a project.
    std::optional<OctreeBox> GetVolumeBox() const;

    int GetTreeK() const { return m_treeK; }
    size_t GetBitCount() const { return m_bits.size(); }
    bool GetHasSelection() const { return m_hasSelection; }
    bool IsCellSelected(const glm::ivec3& cell) const;

    // K^level in 64 bits; -1 for a negative level or a K below 2.
    static int64_t BitCount(int treeK, int level);
    // Cells per axis of a level.
    static glm::ivec3 CellCounts(int treeK, int level);
    // The cell of `tree` (divided into `cells`) under `point`; empty outside `volume`. A point on the upper face
    // belongs to the last cell.
    static std::optional<glm::ivec3> CellAt(const glm::vec3& point, const OctreeBox& volume, const OctreeBox& tree,
                                            const glm::ivec3& cells);
    static OctreeBox CellBox(const glm::ivec3& cell, const OctreeBox& tree, const glm::ivec3& cells);

private:
    // The volume's box and the tree box of the project; empty without a project.
    std::optional<std::pair<OctreeBox, OctreeBox>> Boxes() const;
    size_t BitOf(const glm::ivec3& cell, int level) const;
    void Outline(const OctreeBox& box, const OctreeBox& volume, float inset, float size, const glm::ivec4& colour);

    SceneServices* m_core = nullptr;
    VoxelProject* m_project = nullptr;
    bool m_hasSelection = false;
    int32_t m_level = 0;
    std::vector<bool> m_bits;
    std::pair<bool, bool> m_flags{true, true};
    int m_treeK = 8;
    int m_pyramidHeight = 0;
};
