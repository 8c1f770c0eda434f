/*
 * Both index widths go through one template, which clears the normals and then adds each
 * triangle's cross product to its three corners.
 */
#include "Render/Scene/QVVertexNormals.h"

namespace
{

template<class Index>
void AccumulateNormalsOf(const glm::vec3* v, glm::vec3* n, const Index* indices, size_t triangles, size_t count)
{
    // Clearing first lets the caller reuse a buffer; it must hold vertexCount entries, and every
    // index must be below that count.
    for (size_t i = 0; i < count; ++i)
        n[i] = glm::vec3(0.0f);
    for (size_t t = 0; t < triangles; ++t)
    {
        const Index i0 = indices[3 * t], i1 = indices[3 * t + 1], i2 = indices[3 * t + 2];
        // The length is twice the area: (0,0,0), (2,0,0), (0,2,0) gives (0,0,4) for an area of 2.
        const glm::vec3 face = glm::cross(v[i0] - v[i1], v[i0] - v[i2]);
        n[i0] += face;
        n[i1] += face;
        n[i2] += face;
    }
}

} // namespace

void AccumulateVertexNormals(const glm::vec3* positions, glm::vec3* normals, const uint16_t* indices,
                             size_t triangleCount, size_t vertexCount)
{
    AccumulateNormalsOf(positions, normals, indices, triangleCount, vertexCount);
}

void AccumulateVertexNormals(const glm::vec3* positions, glm::vec3* normals, const uint32_t* indices,
                             size_t triangleCount, size_t vertexCount)
{
    AccumulateNormalsOf(positions, normals, indices, triangleCount, vertexCount);
}
