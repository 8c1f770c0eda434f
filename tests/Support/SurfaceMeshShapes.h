#pragma once

// Surface meshes of simple shapes for drawing tests and benchmarks: a cube with flat faces and a latitude /
// longitude sphere, in the stored vertex layout (position, packed normal word), triangles counter-clockwise
// seen from outside, with their bounding boxes set.

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "Meshes/MeshSet/SurfaceMesh.h"
#include "ProjectFileIO/Records/MeshRecords.h"

namespace TestSupport
{

inline void SetSurfaceMeshIndices(SurfaceMesh& mesh, const std::vector<uint32_t>& indices, size_t vertexCount)
{
    if (ProjectIO::UsesShortIndices(vertexCount))
        mesh.SetIndices16(std::vector<uint16_t>(indices.begin(), indices.end()));
    else
        mesh.SetIndices32(indices);
}

inline std::shared_ptr<SurfaceMesh> MakeCubeSurfaceMesh(const std::string& name, const glm::vec3& centre, float half)
{
    std::vector<float> words;
    std::vector<uint32_t> indices;
    for (int axis = 0; axis < 3; ++axis)
        for (int sign = -1; sign <= 1; sign += 2)
        {
            glm::vec3 normal(0.0f);
            normal[axis] = float(sign);
            // Two axes spanning the face, ordered so that u x v points along the normal.
            glm::vec3 u(0.0f), v(0.0f);
            u[(axis + 1) % 3] = 1.0f;
            v[(axis + 2) % 3] = 1.0f;
            if (sign < 0)
                std::swap(u, v);
            const uint32_t base = uint32_t(words.size() / 4);
            const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
            for (const auto& corner : corners)
            {
                const glm::vec3 p = centre + half * (normal + corner[0] * u + corner[1] * v);
                words.insert(words.end(), {p.x, p.y, p.z, ProjectIO::PackNormalWord(normal, 0)});
            }
            indices.insert(indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
        }
    auto mesh = std::make_shared<SurfaceMesh>(name, SurfaceMesh::Kind::Import);
    mesh->SetVertices(std::move(words), 4);
    SetSurfaceMeshIndices(*mesh, indices, 24);
    mesh->SetBoundingBox(centre - glm::vec3(half), centre + glm::vec3(half));
    mesh->SetOpacity(1.0f);
    return mesh;
}

// `rings` bands from pole to pole, `segments` around: 2 x rings x segments triangles (the pole bands'
// degenerate halves included).
inline std::shared_ptr<SurfaceMesh> MakeSphereSurfaceMesh(const std::string& name, const glm::vec3& centre,
                                                          float radius, int rings, int segments)
{
    std::vector<float> words;
    words.reserve(size_t(rings + 1) * size_t(segments + 1) * 4);
    for (int r = 0; r <= rings; ++r)
    {
        const float theta = float(M_PI) * float(r) / float(rings);
        for (int s = 0; s <= segments; ++s)
        {
            const float phi = 2.0f * float(M_PI) * float(s) / float(segments);
            const glm::vec3 n(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta));
            const glm::vec3 p = centre + radius * n;
            words.insert(words.end(), {p.x, p.y, p.z, ProjectIO::PackNormalWord(n, 0)});
        }
    }
    std::vector<uint32_t> indices;
    indices.reserve(size_t(rings) * size_t(segments) * 6);
    const uint32_t row = uint32_t(segments + 1);
    for (int r = 0; r < rings; ++r)
        for (int s = 0; s < segments; ++s)
        {
            const uint32_t a = uint32_t(r) * row + uint32_t(s);
            const uint32_t b = a + row;
            indices.insert(indices.end(), {a, b, a + 1, a + 1, b, b + 1});
        }
    const size_t vertexCount = words.size() / 4;
    auto mesh = std::make_shared<SurfaceMesh>(name, SurfaceMesh::Kind::Import);
    mesh->SetVertices(std::move(words), 4);
    SetSurfaceMeshIndices(*mesh, indices, vertexCount);
    mesh->SetBoundingBox(centre - glm::vec3(radius), centre + glm::vec3(radius));
    mesh->SetOpacity(1.0f);
    return mesh;
}

} // namespace TestSupport
