#pragma once

// Area-weighted vertex normals of a triangle list: each vertex gets the sum of the cross products
// (v0 - v1) x (v0 - v2) of its triangles, unnormalised, so larger triangles weigh more; a vertex of no triangle
// keeps (0, 0, 0). The 16-bit form is for meshes of at most 65,535 vertices.

#include <cstddef>
#include <cstdint>

#include <glm/glm.hpp>

#include "TsApi.h"

TS_API void AccumulateVertexNormals(const glm::vec3* positions, glm::vec3* normals, const uint16_t* indices,
                                    size_t triangleCount, size_t vertexCount);
TS_API void AccumulateVertexNormals(const glm::vec3* positions, glm::vec3* normals, const uint32_t* indices,
                                    size_t triangleCount, size_t vertexCount);
