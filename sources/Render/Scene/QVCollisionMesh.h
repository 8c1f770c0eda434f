#pragma once

// Ray, sphere and box queries against a triangle mesh, over a bounding-volume tree built once by Build.
//
// Ray-triangle tests are watertight: a ray through an edge or vertex shared by triangles is never let
// through a crack, and a tie-break rule on the shared edge (the projected "top-left" rule) gives it to
// exactly one of the triangles that lie on opposite sides of it. So RaycastFace's crossing count is exact
// for closed meshes, and an odd count means the origin is inside.
//
// CPU only, no GL. Queries are const and may run on several threads at once.

#include <cstdint>
#include <vector>

#include <glm/glm.hpp>

#include "TsApi.h"

namespace QV
{
class TS_API CollisionMesh
{
public:
    // The search limit of the ray queries.
    static constexpr float k_maxDistance = 1e16f;

    // Takes both lists over: three floats per vertex, three indices per triangle. False, logged, and the
    // mesh left empty, when an index names no vertex or a list is not whole triangles or vertices.
    bool Build(std::vector<float> vertices, std::vector<uint32_t> indices);
    size_t GetTriangleCount() const { return m_indices.size() / 3; }

    // The nearest hit in front of the origin (at most k_maxDistance, and at most `distance` when it holds a
    // smaller positive value); true with `distance` set to it.
    bool Raycast(const glm::vec3& origin, const glm::vec3& direction, float& distance) const;
    // Like Raycast for the nearest hit, and counts every triangle the ray crosses in its range whatever the
    // facing.
    bool RaycastFace(const glm::vec3& origin, const glm::vec3& direction, float& distance, int& count) const;
    bool TouchesSphere(const glm::vec3& centre, float radius) const;
    // True when no triangle overlaps the axis-aligned box spanned by the two corners (in any order).
    bool IsOutsideBox(const glm::vec3& cornerA, const glm::vec3& cornerB) const;

private:
    struct Node
    {
        glm::vec3 min, max;
        uint32_t first;  // first child (inner node) or first triangle of m_order (leaf)
        uint32_t count;  // 0 for inner nodes
    };
    struct Ray;

    glm::vec3 Vertex(uint32_t triangle, int corner) const;
    void BuildNode(uint32_t node, uint32_t first, uint32_t count, std::vector<glm::vec3>& centres);
    template <typename Visit>
    void Traverse(const Ray& ray, float& limit, Visit&& visit) const;

    std::vector<float> m_vertices;
    std::vector<uint32_t> m_indices;
    std::vector<uint32_t> m_order;  // triangle numbers, grouped by leaf
    std::vector<Node> m_nodes;
};
}  // namespace QV
