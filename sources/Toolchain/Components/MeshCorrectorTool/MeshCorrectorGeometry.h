#pragma once

// The geometry of the mesh corrector: cutting a surface mesh in two along a plane, joining two meshes into one,
// and breaking a brush-painted mesh into one mesh per painted partition. Each works on the CPU copies of the
// meshes (vertex words and indices, as SurfaceMesh keeps them) and fills new meshes with their vertices,
// indices, boxes and transforms; uploading them is left to the caller. Any thread: the functions touch only the
// meshes they are given.
//
// Vertex layout: words 0 to 2 the position; word 3 packed (three signed normal bytes, then the layer byte, whose
// top four bits the brush owns: bit 31 an erased vertex, bits 28 to 30 the vertex's partition); further words
// are attributes (with a colour, word 4 holds its three bytes; then texture coordinates).
//
// A result mesh of at most 65,535 vertices stores 16-bit indices, a larger one 32-bit indices. Triangles whose
// indices lie outside the source's vertices are passed over.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include <glm/glm.hpp>

#include "TsApi.h"

class SurfaceMesh;

// A cutting plane in the coordinates of the mesh it cuts: a point and a normal (of any length above 0).
struct MeshCutPlane
{
    glm::vec3 point{0.0f};
    glm::vec3 normal{0.0f, 1.0f, 0.0f};
};

namespace MeshCorrectorGeometry
{
// The brush bits of vertex word 3.
constexpr uint32_t k_erasedBit = 0x80000000u;
constexpr uint32_t k_partitionBits = 0x70000000u;
constexpr int k_partitionShift = 28;
constexpr int k_partitionCount = 8;

// A mesh name read as a file name, with `suffix` put between its stem and its extension ("cell.obj", "_p" gives
// "cell_p.obj").
TS_API std::string DerivedName(const std::string& name, const std::string& suffix);

// Rotates a triangle that the plane crosses (not all three on one side) so that its first two vertices lie on one
// side and the third alone on the other; the winding stays. Answers whether the lone vertex is on the positive
// side.
TS_API bool OrderCrossingTriangle(const bool positive[3], uint32_t triangle[3]);

// Cuts `source` along `plane`: a vertex with (p - point) . normal above 0 goes to `positive`, any other to
// `negative`, each side numbering its vertices in source order; a crossing triangle becomes three, with one new
// vertex on each crossing edge, made once per edge and held by both halves so that each stays closed along the
// cut. Each half's box covers all its vertices, the cut ones included; both take the source's transform, stride
// and colour and texture flags.
TS_API void SplitMeshByPlane(const SurfaceMesh& source, const MeshCutPlane& plane, SurfaceMesh& positive,
                             SurfaceMesh& negative);

// `first`'s triangles, then `second`'s: four words per vertex (position and packed normal; further attributes
// are not carried), 16-bit indices only while both sources have them and the sum of their vertices still fits.
// The result stands where `first` stands (its transform); `second`'s vertices are carried into that frame when
// its own transform differs. The box covers both sources' boxes.
TS_API void MergeMeshGeometry(SurfaceMesh& result, const SurfaceMesh& first, const SurfaceMesh& second);

// One mesh per partition of `source`: erased vertices and the triangles touching them are dropped; a triangle
// over two or three partitions goes to the partition of b when b and c share one, else to a's, and takes copies
// of its other vertices. The brush bits are cleared in the results. `parts[i]` is filled when partition i keeps
// more than 2 indices and left null otherwise; part i is named by DerivedName(source name, "_i").
TS_API void SplitMeshByPartition(const SurfaceMesh& source,
                                 std::array<std::shared_ptr<SurfaceMesh>, k_partitionCount>& parts);
} // namespace MeshCorrectorGeometry
