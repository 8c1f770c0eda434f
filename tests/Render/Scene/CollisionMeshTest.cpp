/*
 * Checks ray, sphere and box queries of a triangle collision mesh on closed convex solids built in
 * memory. Helpers make plain vertex and index arrays for a cube or a subdivided icosahedron, and
 * Build turns them into the mesh under test. The expected answers come from arithmetic on the
 * cube's planes at -1 and +1, or from InsideConvex, which works on the raw arrays and so does not
 * depend on the queries it judges.
 */
#include "Render/Scene/QVCollisionMesh.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <utility>

namespace
{
// Vertices are flat x, y, z triples and indices come in threes. The winding matters: InsideConvex
// takes each outward normal from cross(b - a, c - a), so a triangle listed the other way round
// would turn inside points into outside ones.
struct TestMesh
{
    std::vector<float> vertices;
    std::vector<uint32_t> indices;

    glm::vec3 Vertex(uint32_t i) const { return {vertices[3 * i], vertices[3 * i + 1], vertices[3 * i + 2]}; }
    // Inside a closed convex mesh with outward faces: behind every face plane. Also the distance to the
    // nearest plane, so that points the rounding could place either way are left out.
    bool InsideConvex(const glm::vec3& p, float& margin) const
    {
        // Normalising n makes d a real distance, so margin can be compared with a length. For the
        // cube and p = (0.5, 0, 0) the nearest plane is x = +1 with d = -0.5; the other planes
        // give -1 and -1.5, so the result is true with margin 0.5. A point exactly on a plane has
        // d = 0 and counts as outside.
        bool inside = true;
        margin = 1e30f;
        for (size_t t = 0; t < indices.size(); t += 3)
        {
            const glm::vec3 a = Vertex(indices[t]), b = Vertex(indices[t + 1]), c = Vertex(indices[t + 2]);
            const glm::vec3 n = glm::normalize(glm::cross(b - a, c - a));
            const float d = glm::dot(n, p - a);
            margin = std::min(margin, std::abs(d));
            inside = inside && d < 0.0f;
        }
        return inside;
    }
};

// The cube [-1, 1]^3, two triangles per face along a diagonal, faces outwards.
TestMesh Cube()
{
    TestMesh mesh;
    // Bits 0, 1 and 2 of i choose the sign of x, y and z. Vertex 5 (binary 101) is (1, -1, 1). The
    // index table below depends on this numbering.
    for (int i = 0; i < 8; ++i)
    {
        mesh.vertices.push_back(i & 1 ? 1.0f : -1.0f);
        mesh.vertices.push_back(i & 2 ? 1.0f : -1.0f);
        mesh.vertices.push_back(i & 4 ? 1.0f : -1.0f);
    }
    // Outward winding, traced for 0, 2, 3: the edges from vertex 0 are (0, 2, 0) and (2, 2, 0),
    // and their cross product is (0, 0, -4), which points away from the cube at z = -1.
    mesh.indices = {0, 2, 3, 0, 3, 1,   // z = -1
                    4, 5, 7, 4, 7, 6,   // z = +1
                    0, 1, 5, 0, 5, 4,   // y = -1
                    2, 6, 7, 2, 7, 3,   // y = +1
                    0, 4, 6, 0, 6, 2,   // x = -1
                    1, 3, 7, 1, 7, 5};  // x = +1
    return mesh;
}

// An icosahedron subdivided `levels` times, vertices on the unit sphere, faces outwards.
TestMesh Icosphere(int levels)
{
    TestMesh mesh;
    // The golden ratio, about 1.618. With it the twelve points below are the corners of a regular
    // icosahedron, and normalising each one puts it on the unit sphere.
    const float t = (1.0f + std::sqrt(5.0f)) / 2.0f;
    const float raw[12][3] = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                              {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
    for (const auto& v : raw)
    {
        const glm::vec3 n = glm::normalize(glm::vec3(v[0], v[1], v[2]));
        mesh.vertices.insert(mesh.vertices.end(), {n.x, n.y, n.z});
    }
    mesh.indices = {0, 11, 5, 0, 5, 1, 0, 1, 7, 0, 7, 10, 0, 10, 11, 1, 5, 9, 5, 11, 4, 11, 10, 2, 10, 7, 6, 7, 1, 8,
                    3, 9, 4, 3, 4, 2, 3, 2, 6, 3, 6, 8, 3, 8, 9, 4, 9, 5, 2, 4, 11, 6, 2, 10, 8, 6, 7, 9, 8, 1};
    for (int level = 0; level < levels; ++level)
    {
        // New vertices of this level by edge. The two triangles beside an edge name its ends in
        // opposite order, so the key is sorted; both then get the same middle vertex and the mesh
        // stays closed.
        std::map<std::pair<uint32_t, uint32_t>, uint32_t> middles;
        auto middle = [&](uint32_t a, uint32_t b)
        {
            const auto key = std::minmax(a, b);
            const auto found = middles.find(key);
            if (found != middles.end())
                return found->second;
            // The middle of a chord lies inside the sphere, so it is pushed out to unit length.
            // Vertex returns copies, which keeps the sum valid when the insert below reallocates
            // the array.
            const glm::vec3 m = glm::normalize(mesh.Vertex(a) + mesh.Vertex(b));
            mesh.vertices.insert(mesh.vertices.end(), {m.x, m.y, m.z});
            const uint32_t index = static_cast<uint32_t>(mesh.vertices.size() / 3 - 1);
            middles[key] = index;
            return index;
        };
        std::vector<uint32_t> next;
        for (size_t i = 0; i < mesh.indices.size(); i += 3)
        {
            const uint32_t a = mesh.indices[i], b = mesh.indices[i + 1], c = mesh.indices[i + 2];
            const uint32_t ab = middle(a, b), bc = middle(b, c), ca = middle(c, a);
            // Three corner triangles and the central one, all wound like their parent. Each level
            // multiplies the triangles by four: 20, 80, then 320 at level 2, with 12, 42 and 162
            // vertices.
            next.insert(next.end(), {a, ab, ca, b, bc, ab, c, ca, bc, ab, bc, ca});
        }
        mesh.indices = std::move(next);
    }
    return mesh;
}

QV::CollisionMesh Build(const TestMesh& mesh)
{
    QV::CollisionMesh collision;
    // A function that returns a value cannot use the ASSERT macros, so a refused mesh is recorded
    // as a failure and the test goes on.
    EXPECT_TRUE(collision.Build(mesh.vertices, mesh.indices));
    return collision;
}

TEST(CollisionMeshTest, BuildRefusesIndicesPastTheVerticesAndBrokenLists)
{
    QV::CollisionMesh mesh;
    // Three vertices allow indices 0 to 2, so 3 is the first bad one. After the refusal the mesh
    // has to behave as empty. The later refusals are eight floats, which is no whole number of
    // vertices, and two indices, which is no whole triangle. The same object must still accept a
    // good list afterwards.
    EXPECT_FALSE(mesh.Build({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 3}));
    EXPECT_EQ(mesh.GetTriangleCount(), 0u);
    float distance = 0.0f;
    EXPECT_FALSE(mesh.Raycast({0.2f, 0.2f, -1}, {0, 0, 1}, distance));
    EXPECT_FALSE(mesh.Build({0, 0, 0, 1, 0, 0, 0, 1}, {0, 1, 2}));
    EXPECT_FALSE(mesh.Build({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1}));
    EXPECT_TRUE(mesh.Build({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}));
    EXPECT_TRUE(mesh.Raycast({0.2f, 0.2f, -1}, {0, 0, 1}, distance));
    EXPECT_FLOAT_EQ(distance, 1.0f);
}

TEST(CollisionMeshTest, RaycastFindsTheNearestHitInFrontOnly)
{
    const QV::CollisionMesh cube = Build(Cube());
    // The distance is also an input: zero sets no limit, a positive value is the farthest hit
    // accepted. It is therefore put back to zero after the first hit, whose result of 4 would
    // otherwise limit the next ray.
    float distance = 0.0f;
    ASSERT_TRUE(cube.Raycast({0.3f, 0.2f, -5.0f}, {0, 0, 1}, distance));
    EXPECT_FLOAT_EQ(distance, 4.0f);
    distance = 0.0f;
    ASSERT_TRUE(cube.Raycast({0.3f, 0.2f, 0.0f}, {0, 0, -1}, distance));  // from inside: the back face
    EXPECT_FLOAT_EQ(distance, 1.0f);
    EXPECT_FALSE(cube.Raycast({0.3f, 0.2f, 5.0f}, {0, 0, 1}, distance));  // the cube is behind
    EXPECT_FALSE(cube.Raycast({3.0f, 0.2f, -5.0f}, {0, 0, 1}, distance));
    distance = 3.0f;  // a limit shorter than the hit
    EXPECT_FALSE(cube.Raycast({0.3f, 0.2f, -5.0f}, {0, 0, 1}, distance));
}

// Rays aimed exactly at shared edges and corners of the cube count each crossing once.
TEST(CollisionMeshTest, RaysThroughSharedEdgesAndCornersCountOnce)
{
    const QV::CollisionMesh cube = Build(Cube());
    struct Case
    {
        const char* what;
        glm::vec3 origin, direction;
        int count;
    };
    // A cube edge belongs to one triangle on each of its two faces, so counting every triangle
    // touched would give 4 for the edge ray instead of 2. The ray through opposite corners meets
    // six triangles at each of them, 12 in all, and must also give 2.
    const Case cases[] = {
        {"face centres lie on the diagonals", {-5, 0, 0}, {1, 0, 0}, 2},
        {"face centres, along z", {0, 0, 5}, {0, 0, -1}, 2},
        {"diagonal points off centre", {-5, 0.5f, 0.5f}, {1, 0, 0}, 2},
        {"cube edges", {-3, -3, 0.25f}, {1, 1, 0}, 2},
        {"cube corners", {-3, -3, -3}, {1, 1, 1}, 2},
        {"from inside through a corner", {0, 0, 0}, {1, 1, 1}, 1},
        {"from inside through an edge", {0, 0, 0.5f}, {1, 1, 0}, 1},
        {"from inside through a diagonal", {0, 0, 0}, {1, 0, 0}, 1},
        {"outside, pointing away", {-5, 0, 0}, {-1, 0, 0}, 0},
        {"missing the cube", {-5, 3, 0}, {1, 0, 0}, 0},
    };
    for (const Case& c : cases)
    {
        float distance = 0.0f;
        // Starts at a value no case expects, so a call that left count alone would fail even where
        // 0 is right.
        int count = -1;
        cube.RaycastFace(c.origin, c.direction, distance, count);
        EXPECT_EQ(count, c.count) << c.what;
    }
}

// Odd crossing counts agree with the analytic inside test for random points, on rays aimed at mesh
// vertices and edge midpoints (where naive tests lose or double crossings).
TEST(CollisionMeshTest, ParityAgreesWithTheAnalyticInsideTest)
{
    for (const TestMesh& mesh : {Cube(), Icosphere(2)})
    {
        const QV::CollisionMesh collision = Build(mesh);
        // The fixed seed repeats the same sequence on every run, so a failure can be reproduced.
        std::mt19937 random(7);
        std::uniform_real_distribution<float> coordinate(-1.5f, 1.5f);
        std::uniform_int_distribution<size_t> triangle(0, mesh.indices.size() / 3 - 1);
        int tested = 0, wrong = 0;
        for (int i = 0; i < 10000; ++i)
        {
            const glm::vec3 p(coordinate(random), coordinate(random), coordinate(random));
            float margin = 0.0f;
            const bool inside = mesh.InsideConvex(p, margin);
            const size_t t = triangle(random) * 3;
            const glm::vec3 a = mesh.Vertex(mesh.indices[t]), b = mesh.Vertex(mesh.indices[t + 1]);
            // Even rounds aim at a vertex, odd rounds at the middle of the triangle's first edge.
            const glm::vec3 target = i % 2 == 0 ? a : (a + b) * 0.5f;
            // Leaves out points so near a face plane that rounding decides the side, and targets
            // so close that the direction would be almost zero.
            if (margin < 1e-4f || glm::length(target - p) < 1e-3f)
                continue;
            float distance = 0.0f;
            int count = 0;
            collision.RaycastFace(p, target - p, distance, count);
            ++tested;
            // A ray from inside a closed surface crosses it an odd number of times, one from
            // outside an even number, zero included.
            if ((count % 2 == 1) != inside)
                ++wrong;
        }
        // Keeps the skips above from emptying the test: more than 9000 of the 10000 points must
        // really be compared.
        EXPECT_GT(tested, 9000);
        EXPECT_EQ(wrong, 0) << "of " << tested;
    }
}

TEST(CollisionMeshTest, SphereAndBoxQueries)
{
    const QV::CollisionMesh cube = Build(Cube());
    // The centre is 0.5 above the face z = +1, between the two radii tried. For the corner case
    // the distance is sqrt(3 * 0.5^2) = 0.866, between 0.9 and 0.8.
    EXPECT_TRUE(cube.TouchesSphere({0, 0, 1.5f}, 0.6f));
    EXPECT_FALSE(cube.TouchesSphere({0, 0, 1.5f}, 0.4f));
    EXPECT_FALSE(cube.TouchesSphere({0, 0, 0}, 0.5f));  // inside, touching no face
    EXPECT_TRUE(cube.TouchesSphere({1.5f, 1.5f, 1.5f}, 0.9f));  // the corner at 0.866
    EXPECT_FALSE(cube.TouchesSphere({1.5f, 1.5f, 1.5f}, 0.8f));

    // Outside means that no triangle meets the box. This box holds the corner (1, 1, 1), so the
    // answer is false, while a box in the hollow middle of the cube gives true.
    EXPECT_FALSE(cube.IsOutsideBox({0.5f, 0.5f, 0.5f}, {1.5f, 1.5f, 1.5f}));
    EXPECT_FALSE(cube.IsOutsideBox({1.5f, 1.5f, 1.5f}, {0.5f, 0.5f, 0.5f}));  // corners in any order
    EXPECT_FALSE(cube.IsOutsideBox({1.5f, 0.5f, 1.5f}, {0.5f, 1.5f, 0.5f}));
    EXPECT_TRUE(cube.IsOutsideBox({-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}));  // wholly inside
    EXPECT_TRUE(cube.IsOutsideBox({2, 2, 2}, {3, 3, 3}));
    // Beside a face diagonal's corner region but off the plane of the triangles.
    EXPECT_TRUE(cube.IsOutsideBox({1.1f, -0.5f, -0.5f}, {1.4f, 0.5f, 0.5f}));
}
}  // namespace
