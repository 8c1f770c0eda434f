#pragma once

// The marching-cubes case tables and what is derived from them.
//
// Corners of a cube whose lowest corner is (x, y, z): c0 (x, y, z), c1 (x, y + 1, z), c2 (x + 1, y + 1, z),
// c3 (x + 1, y, z), c4 .. c7 the same one slice up in z. Edges: 0 c0-c1, 1 c1-c2, 2 c2-c3, 3 c3-c0, 4 c4-c5,
// 5 c5-c6, 6 c6-c7, 7 c7-c4, 8 c0-c4, 9 c1-c5, 10 c2-c6, 11 c3-c7. A configuration has bit n set when corner
// cn is inside. Every triangle (p0, p1, p2) of a row is counter-clockwise seen from outside:
// (p1 - p0) x (p2 - p0) points from the inside corners to the outside ones.

#include <cstdint>
#include <vector>

#include <glm/glm.hpp>

#include "TsApi.h"

namespace MarchingCubes
{

// Per configuration up to five triangles as triples of edge numbers, the row ended by -1.
TS_API extern const int8_t k_triangles[256][16];
// The two corners of each edge.
TS_API extern const int k_edgeCorners[12][2];
// Bit k set when the two corners of edge k differ in the configuration.
TS_API uint16_t CrossedEdges(int configuration);

} // namespace MarchingCubes

// Per configuration the area of its triangles with their corners at the edge midpoints, each coordinate scaled
// by the voxel size of its axis (units squared). Configurations 0 and 255 give 0.
TS_API std::vector<double> BuildSurfaceAreaTable(glm::tvec3<float> voxelSize);
