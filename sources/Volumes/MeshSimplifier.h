#pragma once

// Reduces a surface by edge collapses in the order of their quadric error: each vertex carries the sum of the
// squared-distance quadrics of the planes of its triangles, and an edge collapses to the point that minimises
// the sum of its two ends' quadrics. Collapses that would fold a triangle over, or join a vertex of an open
// edge to an inner one, are refused. Vertex numbers are 32-bit.

#include <cstdint>
#include <memory>
#include <vector>

#include <glm/glm.hpp>

#include "TsApi.h"

namespace MarchingCubes
{
struct Mesh;
}

class TS_API MeshSimplifier
{
public:
    // Copies the mesh's positions and its vertex numbers (their low 32 bits).
    explicit MeshSimplifier(const MarchingCubes::Mesh& mesh);

    // Collapses edges until at most targetCount triangles are left or 100 rounds have run; a higher
    // aggressiveness lets the error threshold rise faster from round to round.
    void Simplify(int32_t targetCount, double aggressiveness, bool verbose);
    // Replaces the mesh's vertices (normals cleared), triangles and counts by the simplified ones.
    void WriteBack(MarchingCubes::Mesh& mesh) const;

    size_t GetVertexCount() const { return m_vertices.size(); }
    size_t GetTriangleCount() const { return m_triangles.size(); }

private:
    // A symmetric 4x4 matrix: a^2, ab, ac, ad, b^2, bc, bd, c^2, cd, d^2 for the plane ax + by + cz + d = 0.
    struct Quadric
    {
        double m[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        Quadric& operator+=(const Quadric& other);
        double Determinant(int a11, int a12, int a13, int a21, int a22, int a23, int a31, int a32, int a33) const;
        double ErrorAt(const glm::dvec3& p) const;
    };
    struct Triangle
    {
        int32_t v[3] = {0, 0, 0};
        double err[4] = {0, 0, 0, 0};
        int32_t deleted = 0;
        int32_t dirty = 0;
        glm::vec3 n{0.0f};
    };
    struct Vertex
    {
        glm::vec3 p{0.0f};
        int32_t tstart = 0;
        int32_t tcount = 0;
        Quadric q;
        int32_t border = 0;
    };
    struct Reference
    {
        int32_t tid = 0;
        int32_t tvertex = 0;
    };

    void UpdateMesh(int iteration);
    void CompactMesh();
    double CalculateError(int32_t v1, int32_t v2, glm::vec3& result) const;
    void SetEdgeErrors(Triangle& t) const;
    bool Flipped(const glm::vec3& p, int32_t other, const Vertex& v, std::vector<int>& removed) const;
    void UpdateTriangles(int32_t i0, const Vertex& v, const std::vector<int>& removed, int& deletedTriangles);

    std::vector<Triangle> m_triangles;
    std::vector<Vertex> m_vertices;
    std::vector<Reference> m_references;
};

namespace MarchingCubes
{
class PieceStore;
// The merge of a label followed by simplification to a third of its triangles; components (when asked) are
// labelled on the simplified mesh.
TS_API std::shared_ptr<Mesh> MergePiecesAndSimplify(const PieceStore& store, bool withComponents, int label);
} // namespace MarchingCubes
