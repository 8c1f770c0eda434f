#pragma once

// Surfaces of classified voxel blocks, welded across blocks, and what is done to them afterwards.
//
// A block's cube pass makes a piece: vertices named by a global identifier of the grid edge they sit on, and
// triangles that refer to those identifiers. Blocks that share a face produce equal identifiers on the seam, so
// merging the pieces of a label welds them without any geometric search. Every vertex lies halfway between the
// centres of an inside and an outside voxel (no interpolation), in voxel units of the extraction level with
// voxel i's centre at i + 0.5. Cube corners and edges are numbered as in MarchingCubesTables.h.

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <glm/glm.hpp>

#include "Volumes/Raster.h"
#include "TsApi.h"

namespace MarchingCubes
{

// One vertex of a piece under its identifier. Kept sorted by identifier and free of duplicates once a pass
// has finished; the index is filled by the merge.
struct PieceVertex
{
    uint64_t id = 0;
    uint64_t index = 0;
    glm::vec3 position{0.0f};
};
using VertexMap = std::vector<PieceVertex>;
// Triangles as three vertex identifiers each, flat.
using TriangleList = std::vector<uint64_t>;

// Position and packed outward normal (three signed bytes, then a zero byte).
struct MeshVertex
{
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    int8_t normal[4] = {0, 0, 0, 0};
};
static_assert(sizeof(MeshVertex) == 16, "a mesh vertex is four 32-bit words");

struct TS_API Mesh
{
    uint64_t vertexCount = 0;
    std::vector<MeshVertex> vertices;
    uint64_t triangleCount = 0;
    // triangleCount * 3 vertex numbers.
    std::vector<uint64_t> triangles;
    // Kept connected components (more than 99 vertices and more than 99 triangles); 0 when not labelled.
    uint64_t componentCount = 0;
    std::vector<uint64_t> componentRoots;
    // One component key per triangle, only when components were labelled.
    std::vector<uint64_t> triangleComponents;
    glm::vec3 boxMin{1.0e12f};
    glm::vec3 boxMax{-1.0e24f};
    std::vector<uint64_t> componentVertexCounts;
    std::vector<uint64_t> componentTriangleCounts;
};

// The pieces of one extraction, per label (slot i holds label i + 1). Cube passes of different blocks add to
// it from several threads; the merge reads it only after the last pass has finished.
class TS_API PieceStore
{
public:
    // Empties the store: 65535 label slots with multiLabel, else one.
    void Reset(bool multiLabel);
    // Moves one piece into the label's slot. A label without a slot is ignored.
    void AddPiece(VertexMap&& vertices, TriangleList&& triangles, int label);
    int32_t GetPieceCount(int label) const;
    bool IsMultiLabel() const { return m_multiLabel; }
    // The pieces of a label in the order they arrived (nullptr for a label without a slot).
    const std::vector<VertexMap>* GetVertexMaps(int label) const;
    const std::vector<TriangleList>* GetTriangleLists(int label) const;

private:
    std::vector<std::vector<TriangleList>> m_triangleLists;
    std::vector<std::vector<VertexMap>> m_vertexMaps;
    std::vector<int32_t> m_pieceCounts;
    mutable std::mutex m_mutex;
    bool m_multiLabel = false;
};

// First cube and one past the last cube, in raster coordinates.
using CubeRange = std::pair<glm::ivec3, glm::ivec3>;

// The identifier of a cube's edge (cube is the global position of its corner 0); an edge outside 0..11 gives
// the all-ones value.
TS_API uint64_t GetEdgeVertexId(const glm::ivec3& cube, int edge, uint64_t nx, uint64_t ny);

// Adds one cube's vertices and triangles. rangeEnd (global) tells which cubes are last on an axis: those also
// create the edges of the pass's far faces. The vertex map is appended to unsorted; the pass sorts it.
TS_API void PolygoniseCube(VertexMap& vertexMap, TriangleList& triangles, int caseIndex, const glm::ivec3& cube,
                           const glm::ivec3& gridSize, const glm::ivec3& rangeEnd);

// The cube pass over a classified block (one voxel larger than the block on each positive axis): a voxel is
// inside when its byte at channelByteOffset is nonzero. Adds at most one piece, to label 1. The range is held
// inside the raster.
TS_API void ExtractMask(const Raster& raster, const CubeRange& range, const glm::ivec3& origin,
                        const glm::ivec3& gridSize, PieceStore& store, int channelByteOffset);
// The same for 16-bit labels: per label of the list, a voxel is inside when its first 16-bit value equals it.
TS_API void ExtractLabels(const Raster& raster, const CubeRange& range, const std::vector<uint16_t>& labels,
                          const glm::ivec3& origin, const glm::ivec3& gridSize, PieceStore& store);

// One indexed mesh of a label's pieces: vertices numbered in increasing identifier order, triangles in piece
// order. withComponents also labels connected components and keeps those above the size threshold.
TS_API std::shared_ptr<Mesh> MergePieces(const PieceStore& store, bool withComponents, int label);
// Labels the components of an indexed mesh (done by the merge when asked).
TS_API void LabelComponents(Mesh& mesh);
// One new mesh per kept component, in the order of componentRoots; the source is unchanged.
TS_API std::vector<std::shared_ptr<Mesh>> SplitComponents(const Mesh& mesh);
// Uniform Laplacian smoothing. Runs before ComputeNormals: it averages the whole 16-byte vertex.
TS_API void SmoothMesh(Mesh& mesh, uint32_t iterations);
// Area-weighted outward vertex normals, packed.
TS_API void ComputeNormals(Mesh& mesh);
// Every position through the matrix (normals unchanged); growBox widens the box by the new positions.
TS_API void TransformMesh(Mesh& mesh, const glm::mat4& matrix, bool growBox);
// Per configuration the area of its triangles, coordinates scaled by the voxel size.
TS_API std::vector<double> GetCaseAreas(const glm::vec3& voxelSize);

// [SECTION] Blocks of the extraction level, in the volume's unit cube

struct BlockBox
{
    glm::vec3 min{0.0f};
    glm::vec3 max{1.0f};
};

// The node of the same level one step further along each axis of the direction (0 +x, 1 +y, 2 +z, 3 +x+y,
// 4 +x+z, 5 +y+z, 6 +x+y+z) in a tree of branching factor k (8, or 4 for blocks not split in z); -1 past the
// volume's far faces, for the root and for a direction the tree cannot take.
TS_API int32_t GetNeighbourBlock(int32_t node, int direction, int k);
// Sub-box `index` (bit 0 the upper x half, bit 1 upper y, bit 2 upper z): the slots of the node numbering.
// GetQuadrant leaves z whole.
TS_API BlockBox GetQuadrant(const BlockBox& box, int index);
TS_API BlockBox GetOctant(const BlockBox& box, int index);
// Boxes that only touch do not overlap.
TS_API bool BoxesOverlap(const BlockBox& a, const BlockBox& b);
// The region of interest as fractions of the block (0 to 1), and per face (min x, y, z, max x, y, z) whether
// the region's face passes through the block; the flags are all off unless the surface is to close along the
// region's faces (watertight).
struct RoiInBlock
{
    BlockBox fractions;
    bool faces[6] = {false, false, false, false, false, false};
};
TS_API RoiInBlock GetRoiInBlock(const BlockBox& roi, const BlockBox& block, float blockExtent, bool watertight);

} // namespace MarchingCubes
