// The mesh corrector's geometry on meshes in memory: cutting along a plane (halves that meet along the cut, the
// side of vertices on the plane, a plane that misses), joining two meshes (index width, offsets, a moved second
// mesh) and breaking a painted mesh into its partitions (names, the majority rule, erased vertices).

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include "Meshes/MeshSet/SurfaceMesh.h"
#include "ProjectFileIO/Records/MeshRecords.h"
#include "Support/SurfaceMeshShapes.h"
#include "Toolchain/Components/MeshCorrectorTool/MeshCorrectorGeometry.h"

namespace
{
namespace CorrectorGeometry = MeshCorrectorGeometry;

uint32_t CorrectorWordBits(float word)
{
    uint32_t bits;
    std::memcpy(&bits, &word, 4);
    return bits;
}

float CorrectorBitsWord(uint32_t bits)
{
    float word;
    std::memcpy(&word, &bits, 4);
    return word;
}

std::vector<uint32_t> CorrectorIndicesOf(const SurfaceMesh& mesh)
{
    if (!mesh.GetIndices16().empty())
        return {mesh.GetIndices16().begin(), mesh.GetIndices16().end()};
    return mesh.GetIndices32();
}

glm::vec3 CorrectorPositionOf(const SurfaceMesh& mesh, uint32_t vertex)
{
    const float* p = &mesh.GetVertices()[size_t(vertex) * size_t(mesh.GetFloatsPerVertex())];
    return {p[0], p[1], p[2]};
}

// A position rounded to a grid fine enough to tell vertices apart, so that equal points compare equal.
std::tuple<long, long, long> CorrectorKey(const glm::vec3& p)
{
    return {std::lround(p.x * 1e5), std::lround(p.y * 1e5), std::lround(p.z * 1e5)};
}

// The edges used by one triangle only, as pairs of rounded end points.
std::set<std::pair<std::tuple<long, long, long>, std::tuple<long, long, long>>> CorrectorOpenEdges(const SurfaceMesh& mesh)
{
    std::map<std::pair<std::tuple<long, long, long>, std::tuple<long, long, long>>, int> uses;
    const std::vector<uint32_t> indices = CorrectorIndicesOf(mesh);
    for (size_t t = 0; t + 2 < indices.size(); t += 3)
        for (int k = 0; k < 3; ++k)
        {
            auto a = CorrectorKey(CorrectorPositionOf(mesh, indices[t + k])), b = CorrectorKey(CorrectorPositionOf(mesh, indices[t + (k + 1) % 3]));
            if (b < a)
                std::swap(a, b);
            ++uses[{a, b}];
        }
    std::set<std::pair<std::tuple<long, long, long>, std::tuple<long, long, long>>> open;
    for (const auto& [edge, count] : uses)
        if (count == 1)
            open.insert(edge);
    return open;
}

// A mesh of the given vertices (position, word 3 brush bits) and triangles, stride 4.
std::shared_ptr<SurfaceMesh> CorrectorMakeMesh(const std::string& name, const std::vector<glm::vec3>& positions,
                                      const std::vector<uint32_t>& marks, const std::vector<uint32_t>& indices)
{
    std::vector<float> words;
    for (size_t i = 0; i < positions.size(); ++i)
    {
        const uint32_t normal = CorrectorWordBits(ProjectIO::PackNormalWord(glm::vec3(0, 0, 1), 0));
        const uint32_t word = (normal & 0x0FFFFFFFu) | (i < marks.size() ? marks[i] : 0u);
        words.insert(words.end(), {positions[i].x, positions[i].y, positions[i].z, CorrectorBitsWord(word)});
    }
    auto mesh = std::make_shared<SurfaceMesh>(name);
    mesh->SetVertices(std::move(words), 4);
    TestSupport::SetSurfaceMeshIndices(*mesh, indices, positions.size());
    return mesh;
}

uint32_t CorrectorPartition(int k) { return uint32_t(k) << 28; }

TEST(MeshCorrectorGeometryTest, CrossingTrianglesAreTurnedSoThatTheLoneVertexComesLast)
{
    struct Case
    {
        bool flags[3];
        uint32_t order[3];
        bool lonePositive;
    };
    const Case cases[] = {
        {{true, true, false}, {10, 11, 12}, false}, {{true, false, false}, {11, 12, 10}, true},
        {{true, false, true}, {12, 10, 11}, false}, {{false, false, true}, {10, 11, 12}, true},
        {{false, true, false}, {12, 10, 11}, true}, {{false, true, true}, {11, 12, 10}, false},
    };
    for (const Case& c : cases)
    {
        uint32_t triangle[3] = {10, 11, 12};
        EXPECT_EQ(CorrectorGeometry::OrderCrossingTriangle(c.flags, triangle), c.lonePositive)
            << c.flags[0] << c.flags[1] << c.flags[2];
        EXPECT_EQ(std::vector<uint32_t>(triangle, triangle + 3), std::vector<uint32_t>(c.order, c.order + 3))
            << c.flags[0] << c.flags[1] << c.flags[2];
    }
}

TEST(MeshCorrectorGeometryTest, APlaneThroughNoVertexGivesHalvesThatMeetAlongTheCut)
{
    const auto sphere = TestSupport::MakeSphereSurfaceMesh("ball.obj", glm::vec3(1, 2, 3), 1.0f, 12, 16);
    sphere->SetTransform(glm::translate(glm::mat4(1.0f), glm::vec3(5, 0, 0)));
    // Tilted and off the centre, so that it passes through no vertex.
    const MeshCutPlane plane{glm::vec3(1.1f, 2.13f, 3.0f), glm::vec3(0.3f, 1.0f, 0.2f)};
    SurfaceMesh positive("ball_p.obj"), negative("ball_n.obj");
    CorrectorGeometry::SplitMeshByPlane(*sphere, plane, positive, negative);

    // Crossing triangles counted independently: those with vertices on both sides (the pole bands' degenerate
    // triangles included, as the mesh holds them).
    const std::vector<uint32_t> source = CorrectorIndicesOf(*sphere);
    size_t crossing = 0, above = 0;
    for (size_t t = 0; t < source.size(); t += 3)
    {
        int up = 0;
        for (int k = 0; k < 3; ++k)
            up += glm::dot(CorrectorPositionOf(*sphere, source[t + k]) - plane.point, plane.normal) > 0.0f;
        crossing += up == 1 || up == 2;
    }
    for (int v = 0; v < sphere->GetVertexCount(); ++v)
        above += glm::dot(CorrectorPositionOf(*sphere, uint32_t(v)) - plane.point, plane.normal) > 0.0f;
    ASSERT_GT(crossing, 10u);
    EXPECT_EQ(CorrectorIndicesOf(positive).size() / 3 + CorrectorIndicesOf(negative).size() / 3, source.size() / 3 + 2 * crossing);

    // Both halves hold the same cut vertices after their own source vertices.
    const size_t cuts = size_t(positive.GetVertexCount()) - above;
    EXPECT_EQ(size_t(negative.GetVertexCount()), size_t(sphere->GetVertexCount()) - above + cuts);
    std::set<std::tuple<long, long, long>> positiveCuts, negativeCuts;
    for (size_t i = 0; i < cuts; ++i)
    {
        const glm::vec3 p = CorrectorPositionOf(positive, uint32_t(above + i));
        EXPECT_NEAR(glm::dot(p - plane.point, plane.normal), 0.0f, 1e-5f) << "cut vertex " << i << " on the plane";
        positiveCuts.insert(CorrectorKey(p));
        negativeCuts.insert(CorrectorKey(CorrectorPositionOf(negative, uint32_t(negative.GetVertexCount() - cuts + i))));
    }
    EXPECT_EQ(positiveCuts, negativeCuts);
    // The open edges of each half are the cut line, the same in both: no crack between them.
    EXPECT_FALSE(CorrectorOpenEdges(positive).empty());
    EXPECT_EQ(CorrectorOpenEdges(positive), CorrectorOpenEdges(negative));
    // Boxes over the source vertices of each side; the source's transform and stride.
    // Points above the plane, and on it, have y > 1.6, those below y < 2.66 (the sphere spans 1 to 3); each box
    // reaches the cut.
    EXPECT_GT(positive.GetBoundingBox().first.y, 1.6f);
    EXPECT_LT(negative.GetBoundingBox().second.y, 2.66f);
    for (size_t i = 0; i < cuts; ++i)
        for (const SurfaceMesh* half : {&positive, &negative})
        {
            const glm::vec3 p = CorrectorPositionOf(positive, uint32_t(above + i));
            const auto [low, high] = half->GetBoundingBox();
            EXPECT_TRUE(glm::all(glm::lessThanEqual(low, p)) && glm::all(glm::lessThanEqual(p, high))) << i;
        }
    EXPECT_EQ(positive.GetTransform(), sphere->GetTransform());
    EXPECT_EQ(negative.GetFloatsPerVertex(), 4);
    EXPECT_FALSE(positive.GetIndices16().empty()) << "few vertices keep 16-bit indices";
}

TEST(MeshCorrectorGeometryTest, VerticesOnThePlaneGoToTheNegativeHalfAndAMissingPlaneLeavesOneHalfEmpty)
{
    // Two triangles of a square in z = 0; vertex 1 and 2 lie on the plane x = 1.
    const auto square = CorrectorMakeMesh("sq", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}}, {},
                                 {0, 1, 2, 0, 2, 3, 1, 4, 2});
    struct Case
    {
        MeshCutPlane plane;
        int positiveVertices;
        int negativeVertices;
        size_t positiveIndices;
    };
    const Case cases[] = {
        // Only vertex 4 lies above x = 1; vertices 1 and 2, on the plane, stay below with 0 and 3. The triangle
        // (1, 4, 2) is cut where its edges meet the plane: at 1 and 2 themselves, two cut vertices in each half.
        {{{1, 0, 0}, {1, 0, 0}}, 1 + 2, 4 + 2, 3},
        // Above x = 3 lies nothing.
        {{{3, 0, 0}, {1, 0, 0}}, 0, 5, 0},
        // Facing the other way, everything but vertex 4 is "above" 1.5.
        {{{1.5f, 0, 0}, {-1, 0, 0}}, 4 + 2, 1 + 2, 9 + 3},
    };
    for (const Case& c : cases)
    {
        SurfaceMesh positive("p"), negative("n");
        CorrectorGeometry::SplitMeshByPlane(*square, c.plane, positive, negative);
        EXPECT_EQ(positive.GetVertexCount(), c.positiveVertices) << c.plane.point.x;
        EXPECT_EQ(negative.GetVertexCount(), c.negativeVertices) << c.plane.point.x;
        EXPECT_EQ(CorrectorIndicesOf(positive).size(), c.positiveIndices) << c.plane.point.x;
    }
}

TEST(MeshCorrectorGeometryTest, CutVerticesInterpolateAttributesAndKeepTheWordOfTheirFirstEnd)
{
    // Stride 7: position, word 3, a colour word, two texture coordinates.
    const uint8_t red[4] = {200, 0, 0, 255}, blue[4] = {0, 0, 100, 255};
    float redWord, blueWord;
    std::memcpy(&redWord, red, 4);
    std::memcpy(&blueWord, blue, 4);
    const uint32_t markA = 0x10000000u | 0x00112233u, markC = 0x00445566u;
    std::vector<float> words = {0, 0, 0, CorrectorBitsWord(markA), redWord, 0.0f, 1.0f, //
                                2, 0, 0, CorrectorBitsWord(markC), blueWord, 1.0f, 0.0f, //
                                0, 1, 0, CorrectorBitsWord(markA), redWord, 0.0f, 1.0f};
    SurfaceMesh source("t");
    source.SetVertices(words, 7);
    source.SetIndices16({0, 1, 2});
    source.SetHasColor(true);
    SurfaceMesh positive("p"), negative("n");
    // x = 0.5 crosses the edges (0, 1) and (2, 1) a quarter of the way from their first end.
    CorrectorGeometry::SplitMeshByPlane(source, {{0.5f, 0, 0}, {1, 0, 0}}, positive, negative);
    ASSERT_EQ(positive.GetVertexCount(), 1 + 2);
    ASSERT_EQ(negative.GetVertexCount(), 2 + 2);
    EXPECT_TRUE(positive.HasColor());
    const float* cut = &positive.GetVertices()[7];
    EXPECT_FLOAT_EQ(cut[0], 0.5f);
    EXPECT_EQ(CorrectorWordBits(cut[3]), markA) << "word 3 from the vertex on the pair's side";
    uint8_t mixed[4];
    std::memcpy(mixed, &cut[4], 4);
    EXPECT_EQ(mixed[0], 150);
    EXPECT_EQ(mixed[2], 25);
    EXPECT_EQ(mixed[3], 255);
    EXPECT_FLOAT_EQ(cut[5], 0.25f);
    EXPECT_FLOAT_EQ(cut[6], 0.75f);
}

TEST(MeshCorrectorGeometryTest, MergingKeepsShortIndicesOnlyWhileTheSumStillFits)
{
    struct Case
    {
        int rowsA, rowsB; // rows of a 100-vertex-wide strip
        bool shortResult;
    };
    const Case cases[] = {{400, 300, false}, {300, 300, true}};
    for (const Case& c : cases)
    {
        auto strip = [](const std::string& name, int rows, float z) {
            std::vector<glm::vec3> positions;
            std::vector<uint32_t> indices;
            for (int r = 0; r < rows; ++r)
                for (int s = 0; s < 100; ++s)
                    positions.push_back({float(s), float(r), z});
            for (int r = 0; r + 1 < rows; ++r)
                for (int s = 0; s + 1 < 100; ++s)
                {
                    const uint32_t a = uint32_t(r * 100 + s);
                    indices.insert(indices.end(), {a, a + 100, a + 1});
                }
            auto mesh = CorrectorMakeMesh(name, positions, {}, indices);
            mesh->SetBoundingBox({0, 0, z}, {99, float(rows - 1), z});
            return mesh;
        };
        const auto a = strip("a", c.rowsA, 0.0f), b = strip("b", c.rowsB, 1.0f);
        ASSERT_FALSE(a->GetIndices16().empty());
        ASSERT_FALSE(b->GetIndices16().empty());
        SurfaceMesh merged("a_m");
        CorrectorGeometry::MergeMeshGeometry(merged, *a, *b);
        EXPECT_EQ(merged.GetVertexCount(), (c.rowsA + c.rowsB) * 100);
        EXPECT_EQ(merged.GetFloatsPerVertex(), 4);
        EXPECT_EQ(!merged.GetIndices16().empty(), c.shortResult) << c.rowsA << " + " << c.rowsB;
        const std::vector<uint32_t> indices = CorrectorIndicesOf(merged);
        ASSERT_EQ(indices.size(), CorrectorIndicesOf(*a).size() + CorrectorIndicesOf(*b).size());
        // The second mesh's first triangle, shifted by the first mesh's vertices.
        EXPECT_EQ(indices[CorrectorIndicesOf(*a).size()], CorrectorIndicesOf(*b)[0] + uint32_t(c.rowsA * 100));
        EXPECT_EQ(CorrectorPositionOf(merged, indices[CorrectorIndicesOf(*a).size()]).z, 1.0f);
        EXPECT_EQ(merged.GetBoundingBox().second, glm::vec3(99, float(std::max(c.rowsA, c.rowsB) - 1), 1));
    }
}

TEST(MeshCorrectorGeometryTest, AMovedSecondMeshJoinsWhereItStands)
{
    const auto a = TestSupport::MakeCubeSurfaceMesh("a", glm::vec3(0), 1.0f);
    const auto b = TestSupport::MakeCubeSurfaceMesh("b", glm::vec3(0), 1.0f);
    a->SetTransform(glm::translate(glm::mat4(1.0f), glm::vec3(1, 0, 0)));
    b->SetTransform(glm::rotate(glm::translate(glm::mat4(1.0f), glm::vec3(0, 5, 0)), 1.5707964f, glm::vec3(0, 0, 1)));
    SurfaceMesh merged("a_m");
    CorrectorGeometry::MergeMeshGeometry(merged, *a, *b);
    EXPECT_EQ(merged.GetTransform(), a->GetTransform());
    for (uint32_t v = 0; v < 24; ++v)
    {
        const glm::vec3 expected = glm::vec3(b->GetTransform() * glm::vec4(CorrectorPositionOf(*b, v), 1.0f));
        const glm::vec3 placed = glm::vec3(merged.GetTransform() * glm::vec4(CorrectorPositionOf(merged, 24 + v), 1.0f));
        EXPECT_LT(glm::length(placed - expected), 1e-5f) << v;
        // The normal turned with it: the face normal along x now points along y.
        const glm::vec3 normal = glm::vec3(ProjectIO::UnpackNormalBytes(merged.GetVertices()[(24 + v) * 4 + 3]));
        const glm::vec3 turned = glm::mat3(b->GetTransform()) * glm::vec3(ProjectIO::UnpackNormalBytes(b->GetVertices()[v * 4 + 3]));
        EXPECT_GT(glm::dot(glm::normalize(normal), glm::normalize(turned)), 0.99f) << v;
    }
    EXPECT_GE(merged.GetBoundingBox().second.y, 5.0f);
}

TEST(MeshCorrectorGeometryTest, APaintedMeshBreaksIntoItsPartitions)
{
    // Vertices 0..5 of a fan around vertex 0, partitions given per vertex; bit 31 erases.
    const std::vector<glm::vec3> positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {-1, 1, 0}, {-1, 0, 0}, {-1, -1, 0}};
    struct Case
    {
        const char* what;
        std::vector<uint32_t> marks;
        std::vector<uint32_t> indices;
        // Per partition: vertex count, index count (0, 0: no mesh).
        std::map<int, std::pair<int, size_t>> parts;
    };
    const uint32_t erased = 0x80000000u;
    const std::vector<Case> cases = {
        {"all in partition 3", std::vector<uint32_t>(7, CorrectorPartition(3)), {0, 1, 2, 0, 2, 3}, {{3, {7, 6}}}},
        {"one in 1, two in 2: to 2 with a copy", {CorrectorPartition(1), CorrectorPartition(2), CorrectorPartition(2)}, {0, 1, 2},
         {{2, {2 + 1, 3}}, {1, {1, 0}}}},
        {"1, 2 and 3: to 1 with two copies", {CorrectorPartition(1), CorrectorPartition(2), CorrectorPartition(3)}, {0, 1, 2}, {{1, {1 + 2, 3}}}},
        {"a triangle touching an erased vertex goes", {0, 0, 0, erased, 0, 0, 0}, {0, 1, 2, 0, 2, 3, 0, 4, 5},
         {{0, {6, 6}}}},
        {"everything erased", std::vector<uint32_t>(7, erased), {0, 1, 2}, {}},
        {"an index past the vertices is passed over", {}, {0, 1, 2, 0, 2, 99}, {{0, {7, 3}}}},
    };
    for (const Case& c : cases)
    {
        const auto source = CorrectorMakeMesh("cell.obj", positions, c.marks, c.indices);
        source->SetTransform(glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, 4)));
        std::array<std::shared_ptr<SurfaceMesh>, CorrectorGeometry::k_partitionCount> parts;
        CorrectorGeometry::SplitMeshByPartition(*source, parts);
        for (int k = 0; k < CorrectorGeometry::k_partitionCount; ++k)
        {
            const auto expected = c.parts.find(k);
            const bool kept = expected != c.parts.end() && expected->second.second > 2;
            ASSERT_EQ(parts[size_t(k)] != nullptr, kept) << c.what << ", partition " << k;
            if (!kept)
                continue;
            const SurfaceMesh& part = *parts[size_t(k)];
            EXPECT_EQ(part.GetName(), "cell_" + std::to_string(k) + ".obj") << c.what;
            EXPECT_EQ(part.GetVertexCount(), expected->second.first) << c.what << ", partition " << k;
            EXPECT_EQ(CorrectorIndicesOf(part).size(), expected->second.second) << c.what << ", partition " << k;
            EXPECT_EQ(part.GetTransform(), source->GetTransform());
            for (int v = 0; v < part.GetVertexCount(); ++v)
                EXPECT_EQ(CorrectorWordBits(part.GetVertices()[size_t(v) * 4 + 3]) & 0xF0000000u, 0u) << c.what << " brush bits";
        }
    }
}

TEST(MeshCorrectorGeometryTest, DerivedNamesGoBetweenStemAndExtension)
{
    const std::pair<const char*, const char*> cases[] = {
        {"cell", "cell_p"}, {"cell.obj", "cell_p.obj"}, {"a.b.glb", "a.b_p.glb"}, {"", "_p"}};
    for (const auto& [name, derived] : cases)
        EXPECT_EQ(CorrectorGeometry::DerivedName(name, "_p"), derived) << name;
}

} // namespace
