/*
 * Keeps one bit per octree block of the current resolution level and turns pointer hits into
 * selected blocks, outlines, boxes and node ids. CellAt maps a position to a cell and BitOf maps
 * the cell to its bit; the vector is resized whenever the level changes. Boxes supplies two boxes
 * to these steps: the tree box is divided into cells, while the volume's own box limits hits and
 * clips results. A separate flag lets drawing and box listing return early when nothing is
 * selected.
 */
#include "Scene/BlockSelector/BlockSelector.h"

#include <algorithm>
#include <cmath>

#include "VolumeRender/Octree/OctreeBlockCoordinate.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "SceneObjects/GeometryRenderer/IGeometryRenderer.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Scene/Projects/VoxelProject.h"
#include "Framework/QVAssert.h"

namespace
{
const glm::ivec4 k_selectedColour(100, 255, 100, 255);
const glm::ivec4 k_otherColour(255, 100, 150, 255);
} // namespace

int64_t BlockSelector::BitCount(int treeK, int level)
{
    if (treeK < 2 || level < 0)
        return -1;
    int64_t count = 1;
    for (int i = 0; i < level; ++i)
    {
        // For arity 8 the count reaches 2^30 at level 10 and 2^33 at level 11, so level 20 also
        // returns 2^33. A result above k_maxBits therefore only means "too many" and is not the
        // exact power.
        if (count > k_maxBits)
            return count; // already too many; stop before the product can overflow
        count *= treeK;
    }
    return count;
}

glm::ivec3 BlockSelector::CellCounts(int treeK, int level)
{
    // The clamp to 30 keeps the shift inside a positive int. Level 3 gives 8 x 8 x 8 cells for
    // arity 8 and 8 x 8 x 1 for arity 4.
    const int side = 1 << std::clamp(level, 0, 30);
    return glm::ivec3(side, side, treeK == 8 ? side : 1);
}

std::optional<glm::ivec3> BlockSelector::CellAt(const glm::vec3& point, const OctreeBox& volume,
                                                const OctreeBox& tree, const glm::ivec3& cells)
{
    if (glm::any(glm::lessThan(point, volume.min)) || glm::any(glm::greaterThan(point, volume.max)))
        return std::nullopt;
    const glm::vec3 extent = tree.Extent();
    glm::ivec3 cell(0);
    for (int axis = 0; axis < 3; ++axis)
    {
        // With a tree from 0 to 2 and 4 cells, a point at 1.3 gives 2.6 and so cell 2; a point at
        // 2.0 gives 4, which the clamp turns into 3. An axis without thickness takes cell 0
        // instead of dividing by zero.
        const float position = extent[axis] > 0.0f ? (point[axis] - tree.min[axis]) / extent[axis] * cells[axis] : 0.0f;
        // A point on the upper face would fall one cell beyond the last.
        cell[axis] = std::clamp(static_cast<int>(std::floor(position)), 0, cells[axis] - 1);
    }
    return cell;
}

OctreeBox BlockSelector::CellBox(const glm::ivec3& cell, const OctreeBox& tree, const glm::ivec3& cells)
{
    // Both corners use the same formula, with cell and cell + 1, so neighbouring cells share
    // exactly the same face. A tree from -1 to 1 in 4 cells has size 0.5, and cell 1 spans -0.5 to
    // 0.
    const glm::vec3 size = tree.Extent() / glm::vec3(cells);
    return OctreeBox{tree.min + glm::vec3(cell) * size, tree.min + glm::vec3(cell + 1) * size};
}

BlockSelector::BlockSelector(VoxelProject* voxelProject, SceneServices* core, const ProjectIO::Project& project)
    : m_core(core), m_project(voxelProject)
{
    m_treeK = project.GetTreeK() == 4 ? 4 : 8;
    m_pyramidHeight = std::max(0, project.GetPyramidHeight());
    // An arity 8 tree of height 12 comes down to level 10 (2^30 blocks), an arity 4 tree of height
    // 16 to level 15 (also 2^30).
    while (m_pyramidHeight > 0 && BitCount(m_treeK, m_pyramidHeight) > k_maxBits)
        --m_pyramidHeight;
    if (m_pyramidHeight != std::max(0, project.GetPyramidHeight()))
        Print(2, "Block selector: level %d of a tree of arity %d has too many blocks; using level %d",
              project.GetPyramidHeight(), m_treeK, m_pyramidHeight);
    // The selector starts at the finest usable level. The level must be set before the bits are
    // sized, because BitOf's results index m_bits on the assumption that it holds
    // BitCount(m_treeK, m_level) entries.
    m_level = m_pyramidHeight;
    m_bits.assign(static_cast<size_t>(BitCount(m_treeK, m_level)), false);
}

void BlockSelector::Update(float)
{
    Draw();
}

size_t BlockSelector::BitOf(const glm::ivec3& cell, int level) const
{
    // There is no range check here: callers pass cells from loops over CellCounts, from CellAt,
    // which clamps, or after a test of their own.
    OctreeBlockCoordinate coordinate{cell.x, cell.y, cell.z};
    return static_cast<size_t>(coordinate.ToLevelIndex(m_treeK, level));
}

bool BlockSelector::IsCellSelected(const glm::ivec3& cell) const
{
    const glm::ivec3 cells = CellCounts(m_treeK, m_level);
    if (glm::any(glm::lessThan(cell, glm::ivec3(0))) || glm::any(glm::greaterThanEqual(cell, cells)))
        return false;
    return m_bits[BitOf(cell, m_level)];
}

void BlockSelector::SetResolutionLevel(int requested)
{
    const int level = std::clamp(requested, 0, m_pyramidHeight);
    if (level == m_level)
        return;
    std::vector<bool> bits(static_cast<size_t>(BitCount(m_treeK, level)), false);
    // The finer of the two grids is walked in both directions, so that each fine cell meets its
    // parent once. From level 5 to 3 the factor is 4, and cell (13, 6, 0) has parent (3, 1, 0).
    const bool coarser = m_level >= level;
    const int fine = coarser ? m_level : level;
    const int factor = 1 << (std::max(m_level, level) - std::min(m_level, level));
    const glm::ivec3 cells = CellCounts(m_treeK, fine);
    for (int k = 0; k < cells.z; ++k)
        for (int j = 0; j < cells.y; ++j)
            for (int i = 0; i < cells.x; ++i)
            {
                const glm::ivec3 cell(i, j, k);
                const glm::ivec3 parent = cell / factor;
                if (coarser)
                {
                    // Several fine cells share a parent, so a bit is only ever set here; writing
                    // false would erase what a sibling selected. One block taken a level coarser
                    // and back comes out as all the children of its parent.
                    if (m_bits[BitOf(cell, m_level)])
                        bits[BitOf(parent, level)] = true;
                }
                else
                    bits[BitOf(cell, level)] = m_bits[BitOf(parent, m_level)];
            }
    // The old bits are read until the loop ends, hence the separate vector. m_hasSelection needs
    // no change, since a set bit leaves at least one set bit in either direction.
    m_bits.swap(bits);
    m_level = level;
}

void BlockSelector::SelectAll()
{
    std::fill(m_bits.begin(), m_bits.end(), true);
    m_hasSelection = true;
}

void BlockSelector::UnselectAll()
{
    std::fill(m_bits.begin(), m_bits.end(), false);
    m_hasSelection = false;
}

std::optional<std::pair<OctreeBox, OctreeBox>> BlockSelector::Boxes() const
{
    if (!m_project)
        return std::nullopt;
    // An octree that has nodes supplies separate volume and tree boxes. Otherwise the placement's
    // bounding box serves as both, and the cells then divide the volume itself without padding.
    if (const OctreeDriver* octree = m_project->GetOctree(); octree && octree->GetNodeCount() > 0)
        return std::make_pair(octree->VolumeBox(), octree->RootBox());
    const ITransformation* placement = m_project->GetTransformation();
    if (!placement)
        return std::nullopt;
    const auto box = placement->GetBoundingBox();
    const OctreeBox volume{box.first, box.second};
    return std::make_pair(volume, volume);
}

void BlockSelector::Outline(const OctreeBox& box, const OctreeBox& volume, float inset, float size,
                            const glm::ivec4& colour)
{
    IGeometryRenderer* renderer = m_project ? m_project->GetGrFront() : nullptr;
    if (!renderer)
        return;
    // Only the part of the cell that holds voxels of the volume.
    const glm::vec3 low = glm::max(box.min, volume.min), high = glm::min(box.max, volume.max);
    // Each face moves inwards by the inset, so the outlines of two neighbouring selected cells do
    // not coincide. The pointer's larger inset puts its box inside that of a selected cell.
    renderer->DrawWireBox(low + inset, high - inset, glm::mat4(1.0f), 0.0f, size, colour);
}

void BlockSelector::HandlePointer(const glm::vec3& point, int action)
{
    const auto boxes = Boxes();
    if (!boxes)
        return;
    const glm::ivec3 cells = CellCounts(m_treeK, m_level);
    const std::optional<glm::ivec3> cell = CellAt(point, boxes->first, boxes->second, cells);
    if (!cell)
        return;
    if (action == k_select)
    {
        m_bits[BitOf(*cell, m_level)] = true;
        m_hasSelection = true;
    }
    else if (action == k_unselect)
        m_bits[BitOf(*cell, m_level)] = false;
    Outline(CellBox(*cell, boxes->second, cells), boxes->first, 0.0015f, 0.003f,
            action == k_hover || action == k_select ? k_selectedColour : k_otherColour);
}

void BlockSelector::Draw()
{
    if (!m_hasSelection)
        return;
    const auto boxes = Boxes();
    const glm::ivec3 cells = CellCounts(m_treeK, m_level);
    bool drawn = false;
    // Testing boxes in the outer condition keeps the loop body from reading them when there are
    // none.
    for (int k = 0; boxes && k < cells.z; ++k)
        for (int j = 0; j < cells.y; ++j)
            for (int i = 0; i < cells.x; ++i)
            {
                const glm::ivec3 cell(i, j, k);
                if (!m_bits[BitOf(cell, m_level)])
                    continue;
                const OctreeBox box = CellBox(cell, boxes->second, cells);
                // A cell wholly in the padding beyond the volume has nothing to outline.
                if (glm::any(glm::greaterThanEqual(glm::max(box.min, boxes->first.min),
                                                   glm::min(box.max, boxes->first.max))))
                    continue;
                Outline(box, boxes->first, 0.0005f, 0.001f, k_selectedColour);
                drawn = true;
            }
    // Unselecting a cell leaves the flag set, because finding out whether it was the last one
    // takes a full scan; this scan settles it.
    if (!drawn)
        m_hasSelection = false;
}

std::vector<OctreeBox> BlockSelector::GetSelectedCellBoxes() const
{
    std::vector<std::pair<size_t, OctreeBox>> found;
    const auto boxes = Boxes();
    if (!boxes || !m_hasSelection)
        return {};
    const glm::ivec3 cells = CellCounts(m_treeK, m_level);
    for (int k = 0; k < cells.z; ++k)
        for (int j = 0; j < cells.y; ++j)
            for (int i = 0; i < cells.x; ++i)
            {
                const glm::ivec3 cell(i, j, k);
                // The loops run along x, then y, then z, which need not be the order of the level
                // index, so the bit is kept with each box as the sort key.
                const size_t bit = BitOf(cell, m_level);
                if (!m_bits[bit])
                    continue;
                const OctreeBox box = CellBox(cell, boxes->second, cells);
                const OctreeBox inside{glm::max(box.min, boxes->first.min), glm::min(box.max, boxes->first.max)};
                // The strict comparison drops a cell that only touches the volume with a face, as
                // its clipped box has no thickness.
                if (glm::all(glm::lessThan(inside.min, inside.max)))
                    found.emplace_back(bit, inside);
            }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<OctreeBox> result;
    for (const auto& entry : found)
        result.push_back(entry.second);
    return result;
}

std::optional<OctreeBox> BlockSelector::GetVolumeBox() const
{
    const auto boxes = Boxes();
    if (!boxes)
        return std::nullopt;
    return boxes->first;
}

std::vector<uint64_t> BlockSelector::GetSelectedNodeIDs() const
{
    std::vector<uint64_t> ids;
    // A bit's position is its index within the level, so bit 5 becomes the level's first node id
    // plus 5. Selected cells wholly in the padding are listed too, so this list can be longer than
    // that of GetSelectedCellBoxes.
    const uint64_t first = uint64_t(OctreeBlockCoordinate::FirstNodeOfLevel(m_treeK, m_level));
    for (size_t i = 0; i < m_bits.size(); ++i)
        if (m_bits[i])
            ids.push_back(first + i);
    return ids;
}
