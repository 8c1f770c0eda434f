// The brush of the mesh editing tool on the GPU: strokes mark the vertices inside a sphere in the top four bits of
// vertex word 3 (bit 31 erased, bits 28 to 30 the partition) and count the marked vertices; a reset takes every
// mark away; the mesh pass shows the marks (tint, holes) only while there are any.

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "Meshes/MeshSet/MeshSet.h"
#include "GLTestSupport.h"
#include "ProjectFileIO/Records/MeshRecords.h"
#include "Framework/ColorPalette.h"
#include "Render/GL/QVFBO.h"
#include "Render/Scene/QVCamera.h"
#include "Support/LogCapture.h"
#include "Support/ShippedRendering.h"
#include "Support/SurfaceMeshShapes.h"

namespace
{

constexpr uint32_t k_editErased = 0x80000000u;
constexpr uint32_t k_editBrushBits = 0xF0000000u;

float EditFloat(uint32_t word)
{
    float value;
    std::memcpy(&value, &word, 4);
    return value;
}

// A flat n x n grid of vertices in the plane z = 0 (positions origin + spacing x (column, row)), two
// counter-clockwise triangles per cell seen from +z. Word 3 packs a normal near +z and the layer byte
// `layer(vertex)`; with seven floats per vertex the colour word and the texture coordinates follow.
std::shared_ptr<SurfaceMesh> MakeEditGrid(const std::string& name, int n, float spacing, const glm::vec2& origin,
                                          int32_t floatsPerVertex, const std::function<uint8_t(int)>& layer)
{
    std::vector<float> words;
    for (int row = 0; row < n; ++row)
        for (int column = 0; column < n; ++column)
        {
            const int vertex = row * n + column;
            const glm::vec3 normal =
                glm::normalize(glm::vec3(0.1f * float(vertex % 5 - 2), 0.1f * float(vertex % 3 - 1), 1.0f));
            words.insert(words.end(), {origin.x + spacing * float(column), origin.y + spacing * float(row), 0.0f,
                                       ProjectIO::PackNormalWord(normal, layer(vertex))});
            if (floatsPerVertex == 7)
                words.insert(words.end(), {ProjectIO::PackColourWord(glm::u8vec3(uint8_t(vertex), 7, 200)),
                                           0.25f * float(column), -0.5f * float(row)});
        }
    std::vector<uint32_t> indices;
    for (int row = 0; row + 1 < n; ++row)
        for (int column = 0; column + 1 < n; ++column)
        {
            const uint32_t a = uint32_t(row * n + column);
            const uint32_t right = a + 1;
            const uint32_t up = a + uint32_t(n);
            indices.insert(indices.end(), {a, right, up, right, up + 1, up});
        }
    auto mesh = std::make_shared<SurfaceMesh>(name, SurfaceMesh::Kind::Import);
    mesh->SetVertices(std::move(words), floatsPerVertex);
    TestSupport::SetSurfaceMeshIndices(*mesh, indices, size_t(n) * size_t(n));
    const float far = spacing * float(n - 1);
    mesh->SetBoundingBox(glm::vec3(origin, 0.0f), glm::vec3(origin + glm::vec2(far), 0.0f));
    mesh->SetOpacity(1.0f);
    mesh->SetColor(glm::vec3(200.0f));
    return mesh;
}

std::vector<uint32_t> EditWords(const std::vector<float>& values)
{
    std::vector<uint32_t> words(values.size());
    std::memcpy(words.data(), values.data(), values.size() * 4);
    return words;
}

// The GPU's vertex words (every float of every vertex).
std::vector<uint32_t> ReadEditWords(SurfaceMesh& mesh)
{
    mesh.ReadBackGeometry(false);
    std::vector<uint32_t> words = EditWords(mesh.GetVertices());
    mesh.ReleaseBuffers();
    return words;
}

class MeshEditPassGLTest : public TestSupport::GLTest
{
public:
    static void TearDownTestSuite()
    {
        TestSupport::FreeShippedRendering();
        GLTest::TearDownTestSuite();
    }

protected:
    void SetUp() override
    {
        GLTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(TestSupport::LoadShippedRendering());
    }

    // One stroke of the tool: the sphere in world units, the partition it paints, the pass at the next update.
    static void Stroke(MeshSet& set, SurfaceMesh& mesh, const glm::vec4& sphere, uint8_t partition)
    {
        set.SetBrushSphere(glm::vec3(sphere), sphere.w);
        mesh.SetBrushPartition(partition);
        mesh.RequestBrushPass();
        set.Update(nullptr, glm::vec3(0.0f, 0.0f, 5.0f), 0.0f);
        EXPECT_FALSE(mesh.IsStrokePending()) << "the pass clears the request";
    }
};

// What one vertex should hold after a stroke: erased or not, and its partition.
struct EditMarks
{
    bool erased;
    uint32_t partition;
};

// Compares the GPU's words with the original ones: every word but word 3 as it was, word 3's low 28 bits as
// they were and its top four bits as `expected` says; returns how many vertices are marked.
uint32_t CheckEditWords(const std::vector<uint32_t>& words, const std::vector<uint32_t>& original, size_t stride,
                        const std::function<EditMarks(size_t, const glm::vec3&)>& expected)
{
    EXPECT_EQ(words.size(), original.size());
    if (words.size() != original.size())
        return 0;
    uint32_t marked = 0;
    for (size_t v = 0; v < words.size() / stride; ++v)
    {
        const uint32_t* was = &original[v * stride];
        const uint32_t* now = &words[v * stride];
        const glm::vec3 position(EditFloat(was[0]), EditFloat(was[1]), EditFloat(was[2]));
        const EditMarks marks = expected(v, position);
        for (size_t k = 0; k < stride; ++k)
        {
            if (k != 3)
            {
                EXPECT_EQ(now[k], was[k]) << "vertex " << v << " word " << k;
            }
        }
        EXPECT_EQ(now[3] & ~k_editBrushBits, was[3] & ~k_editBrushBits) << "vertex " << v << ": normal and layer";
        EXPECT_EQ((now[3] & k_editErased) != 0, marks.erased) << "vertex " << v;
        EXPECT_EQ((now[3] >> 28) & 7u, marks.partition) << "vertex " << v;
        if (marks.erased || marks.partition != 0)
            ++marked;
    }
    return marked;
}

} // namespace

// Strokes on a 20 x 20 grid (400 vertices: 7 groups of 64 in a 2 x 2 x 2 grid of groups), with four and with
// seven floats per vertex: each stroke changes exactly the vertices inside its sphere, the count follows the
// marked vertices up and down, and the set's reset brings it to 0 with every word restored byte for byte.
TEST_F(MeshEditPassGLTest, StrokesMarkTheVerticesInsideTheSphereAndCountThem)
{
    // Spheres in the grid's units; no vertex lies within 0.1 of a sphere's surface.
    const glm::vec3 a(5.0f, 5.0f, 0.0f);  // painted with partition 3, radius 3.3
    const glm::vec3 b(8.0f, 5.0f, 0.0f);  // erased, radius 2.2: overlaps a
    const glm::vec3 c(3.0f, 5.0f, 0.0f);  // painted with partition 0, radius 2.5: part of a, none of b
    const auto in = [](const glm::vec3& p, const glm::vec3& centre, float radius) {
        return glm::distance(p, centre) < radius;
    };
    struct Step
    {
        const char* name;
        glm::vec4 sphere;
        uint8_t partition;
        std::function<EditMarks(const glm::vec3&)> expected;
    };
    const std::vector<Step> steps = {
        {"paint partition 3", glm::vec4(a, -3.3f), 3,
         [&](const glm::vec3& p) { return EditMarks{false, in(p, a, 3.3f) ? 3u : 0u}; }},
        // Erasing keeps the partition of the vertices it erases; the partition given to the mesh is not used.
        {"erase overlapping", glm::vec4(b, 2.2f), 5,
         [&](const glm::vec3& p) { return EditMarks{in(p, b, 2.2f), in(p, a, 3.3f) ? 3u : 0u}; }},
        // Partition 0 unmarks the painted vertices it reaches; erased ones stay marked.
        {"paint partition 0", glm::vec4(c, -2.5f), 0,
         [&](const glm::vec3& p) {
             return EditMarks{in(p, b, 2.2f), in(p, a, 3.3f) && !in(p, c, 2.5f) ? 3u : 0u};
         }},
        // A radius of 0 reaches nothing.
        {"radius 0", glm::vec4(a, 0.0f), 6,
         [&](const glm::vec3& p) {
             return EditMarks{in(p, b, 2.2f), in(p, a, 3.3f) && !in(p, c, 2.5f) ? 3u : 0u};
         }},
    };
    for (int32_t floatsPerVertex : {4, 7})
    {
        SCOPED_TRACE(std::to_string(floatsPerVertex) + " floats per vertex");
        // Layer bytes 0 to 15 (the low four bits), so that a write to the wrong bits shows.
        auto mesh = MakeEditGrid("grid", 20, 1.0f, glm::vec2(0.0f), floatsPerVertex,
                                 [](int vertex) { return uint8_t(vertex % 16); });
        const std::vector<uint32_t> original = EditWords(mesh->GetVertices());
        mesh->Upload(true);
        MeshSet set(nullptr, false);
        set.SetMeshesForTest({mesh}, glm::vec3(0.0f), glm::vec3(19.0f, 19.0f, 0.0f));
        for (const Step& step : steps)
        {
            SCOPED_TRACE(step.name);
            Stroke(set, *mesh, step.sphere, step.partition);
            const uint32_t marked =
                CheckEditWords(ReadEditWords(*mesh), original, size_t(floatsPerVertex),
                               [&](size_t, const glm::vec3& p) { return step.expected(p); });
            EXPECT_GT(marked, 0u);
            EXPECT_EQ(mesh->GetBrushMarkCount(), marked);
        }

        set.ResetBrushMarks(mesh);
        EXPECT_EQ(mesh->GetBrushMarkCount(), 0u);
        EXPECT_EQ(ReadEditWords(*mesh), original) << "the reset restores every word";
    }
}

// A reset while the count is 0 dispatches nothing: a mesh whose stored layer bytes use the top four bits keeps
// them (a dispatch would clear them). A mesh that never reached the GPU is left alone too; both lose the
// request.
TEST_F(MeshEditPassGLTest, NothingRunsWithoutMarksOrBuffers)
{
    auto stored = MakeEditGrid("stored", 9, 1.0f, glm::vec2(0.0f), 4,
                               [](int vertex) { return uint8_t(0xB0 + vertex % 16); });
    const std::vector<uint32_t> original = EditWords(stored->GetVertices());
    stored->Upload(true);
    auto notUploaded = MakeEditGrid("cpu only", 3, 1.0f, glm::vec2(0.0f), 4, [](int) { return uint8_t(0); });
    MeshSet set(nullptr, false);
    set.SetMeshesForTest({stored, notUploaded}, glm::vec3(0.0f), glm::vec3(8.0f, 8.0f, 0.0f));
    set.SetBrushSphere(glm::vec3(4.0f, 4.0f, 0.0f), 100.0f);

    stored->RequestBrushPass();
    set.ResetBrushMarks(stored);
    EXPECT_FALSE(stored->IsStrokePending());
    EXPECT_EQ(stored->GetBrushMarkCount(), 0u);
    EXPECT_EQ(ReadEditWords(*stored), original);

    Stroke(set, *notUploaded, glm::vec4(1.0f, 1.0f, 0.0f, 100.0f), 0);
    EXPECT_EQ(notUploaded->GetBrushMarkCount(), 0u);
    EXPECT_FALSE(notUploaded->IsUploaded());
}

// The frame pass takes a stroke given in world units into each mesh's coordinates through the mesh world matrix
// (project matrix, mesh transform, set transform; overall scale 1.5, turned and moved): the vertices whose world
// positions lie inside the sphere are marked, erased or painted by the radius's sign.
TEST_F(MeshEditPassGLTest, StrokesAreTakenIntoMeshCoordinates)
{
    struct Case
    {
        const char* name;
        glm::vec4 sphere; // world units
        uint8_t partition;
    };
    const Case cases[] = {
        {"erase", glm::vec4(4.0f, 6.0f, 3.0f, 5.0f), 2},
        {"paint", glm::vec4(9.0f, 4.0f, 3.0f, -4.0f), 7},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto mesh = MakeEditGrid("placed", 16, 1.0f, glm::vec2(-2.0f, -3.0f), 4, [](int) { return uint8_t(1); });
        const std::vector<uint32_t> original = EditWords(mesh->GetVertices());
        mesh->Upload(true);
        mesh->SetTransform(glm::translate(glm::mat4(1.0f), glm::vec3(0.5f, -1.0f, 2.0f)) *
                           glm::scale(glm::mat4(1.0f), glm::vec3(3.0f)));
        MeshSet set(nullptr, false);
        set.SetMeshesForTest({mesh}, glm::vec3(-2.0f), glm::vec3(14.0f));
        set.SetProjectMatrix(glm::translate(glm::mat4(1.0f), glm::vec3(1.0f, 2.0f, 0.0f)) *
                             glm::scale(glm::mat4(1.0f), glm::vec3(0.5f)));
        set.SetOffsetTransform(glm::translate(glm::mat4(1.0f), glm::vec3(2.0f, 0.0f, 1.0f)) *
                               glm::rotate(glm::mat4(1.0f), glm::radians(30.0f), glm::vec3(0.0f, 0.0f, 1.0f)));
        set.Update(nullptr, glm::vec3(0.0f), 0.0f);
        const glm::mat4 world = set.GetMeshWorldTransform(*mesh);
        ASSERT_NEAR(glm::length(glm::vec3(world[0])), 1.5f, 1e-5f);

        const float radius = std::abs(c.sphere.w);
        const auto inside = [&](const glm::vec3& p) {
            const float d = glm::distance(glm::vec3(world * glm::vec4(p, 1.0f)), glm::vec3(c.sphere));
            EXPECT_GT(std::abs(d - radius), 1e-3f) << "a vertex on the sphere makes the case ambiguous";
            return d < radius;
        };
        Stroke(set, *mesh, c.sphere, c.partition);
        const bool erase = c.sphere.w > 0.0f;
        const uint32_t marked =
            CheckEditWords(ReadEditWords(*mesh), original, 4, [&](size_t, const glm::vec3& p) {
                const bool hit = inside(p);
                return EditMarks{erase && hit, !erase && hit ? uint32_t(c.partition) : 0u};
            });
        EXPECT_GT(marked, 5u);
        EXPECT_LT(marked, 16u * 16u);
        EXPECT_EQ(mesh->GetBrushMarkCount(), marked);
    }
}

// The mesh pass shows the marks: a painted region takes the partition's palette colour, an erased region is a
// hole; after the reset the mesh draws exactly as before. A stored layer byte above 15 means nothing to the
// brush while the mesh has no marks: the whole mesh is drawn.
TEST_F(MeshEditPassGLTest, MarksShowInTheMeshPassUntilTheReset)
{
    constexpr int side = 64;
    QV::Camera camera;
    camera.SetClipPlanes(0.1f, 20.0f);
    camera.SetPerspective(60.0f, 1.0f);
    camera.SetPosition(glm::vec3(0.0f, 0.0f, 3.0f));
    camera.SetDirection(glm::vec3(0.0f, 0.0f, -1.0f));
    camera.Update();
    QV::FBO target;
    target.Init(side, side, true, false, true, false);
    const auto draw = [&](MeshSet& set) {
        set.Update(nullptr, camera.GetPosition(), 0.0f);
        target.Bind();
        glViewport(0, 0, side, side);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        set.Draw(&camera);
        TestSupport::Picture picture = TestSupport::ReadPixels(side, side);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return picture;
    };
    const auto save = [](const TestSupport::Picture& picture, const char* name) {
        TestSupport::WritePng(boost::filesystem::path(TS_BINARY_DIR) / "test-pictures" / name, picture);
    };

    // 33 x 33 vertices over [-2, 2] x [-2, 2]: the whole view. The stored mesh's layer bytes 0xC0 would read as
    // erased with partition 4 if the brush bits were taken while the mesh has no marks; the canvas's are 0.
    auto stored = MakeEditGrid("stored", 33, 0.125f, glm::vec2(-2.0f), 4, [](int) { return uint8_t(0xC0); });
    stored->Upload(true);
    MeshSet storedSet(nullptr, false);
    storedSet.SetMeshesForTest({stored}, glm::vec3(-2.0f), glm::vec3(2.0f));
    const TestSupport::Picture before = draw(storedSet);
    save(before, "mesh-edit-before.png");
    // Pixel columns 16 (x about -0.87), 32 (the centre) and 48 (x about 0.87) of the middle row.
    const unsigned char* plain = before.At(32, 32);
    for (int column : {16, 32, 48})
    {
        const unsigned char* p = before.At(column, 32);
        EXPECT_GT(p[0], 100) << "the grey mesh fills the view";
        EXPECT_EQ(p[0], p[1]);
        EXPECT_EQ(p[0], p[2]);
    }

    auto canvas = MakeEditGrid("canvas", 33, 0.125f, glm::vec2(-2.0f), 4, [](int) { return uint8_t(0); });
    canvas->Upload(true);
    MeshSet painted(nullptr, false);
    painted.SetMeshesForTest({canvas}, glm::vec3(-2.0f), glm::vec3(2.0f));
    EXPECT_EQ(draw(painted).rgba, before.rgba) << "the layer byte's top bits change nothing without marks";

    constexpr uint8_t partition = 3;
    Stroke(painted, *canvas, glm::vec4(-0.9f, 0.0f, 0.0f, -0.5f), partition);
    Stroke(painted, *canvas, glm::vec4(0.9f, 0.0f, 0.0f, 0.5f), 0);
    ASSERT_GT(canvas->GetBrushMarkCount(), 0u);
    const TestSupport::Picture marked = draw(painted);
    save(marked, "mesh-edit-marked.png");
    const glm::ivec3 tint = GetiVec3Color(partition);
    const unsigned char* tinted = marked.At(16, 32);
    const int brightest = tint.r >= tint.g && tint.r >= tint.b ? 0 : tint.g >= tint.b ? 1 : 2;
    const int darkest = tint.r <= tint.g && tint.r <= tint.b ? 0 : tint.g <= tint.b ? 1 : 2;
    EXPECT_GT(tinted[brightest], tinted[darkest] + 60)
        << int(tinted[0]) << " " << int(tinted[1]) << " " << int(tinted[2]) << ": the palette colour of partition "
        << int(partition);
    const unsigned char* hole = marked.At(48, 32);
    EXPECT_LT(hole[0] + hole[1] + hole[2], 5) << "the erased region is a hole";
    EXPECT_EQ(std::vector<unsigned char>(marked.At(32, 32), marked.At(32, 32) + 4),
              std::vector<unsigned char>(plain, plain + 4))
        << "between the strokes nothing changed";

    painted.ResetBrushMarks(canvas);
    EXPECT_EQ(canvas->GetBrushMarkCount(), 0u);
    const TestSupport::Picture after = draw(painted);
    save(after, "mesh-edit-after-reset.png");
    EXPECT_EQ(after.rgba, before.rgba) << "the reset mesh draws as before";
    target.Release();
}

// Without compute programs (a 3.3 context) strokes are not attempted: the marks and the count stay as they
// were, the request is dropped, and the log says so once however many strokes come. Run by its own CTest entry
// with MESA_GL_VERSION_OVERRIDE=3.3.
TEST_F(MeshEditPassGLTest, WithoutComputeProgramsStrokesAreReportedOnce)
{
    const char* override = std::getenv("MESA_GL_VERSION_OVERRIDE");
    if (!override || std::string(override) != "3.3")
        GTEST_SKIP() << "needs MESA_GL_VERSION_OVERRIDE=3.3";
    ASSERT_FALSE(Context().HasCompute());
    auto mesh = MakeEditGrid("grid", 6, 1.0f, glm::vec2(0.0f), 4, [](int vertex) { return uint8_t(vertex); });
    const std::vector<uint32_t> original = EditWords(mesh->GetVertices());
    mesh->Upload(true);
    MeshSet set(nullptr, false);
    set.SetMeshesForTest({mesh}, glm::vec3(0.0f), glm::vec3(5.0f, 5.0f, 0.0f));
    TestSupport::LogCapture log;
    Stroke(set, *mesh, glm::vec4(2.0f, 2.0f, 0.0f, 3.0f), 0);
    Stroke(set, *mesh, glm::vec4(2.0f, 2.0f, 0.0f, -3.0f), 2);
    set.ResetBrushMarks(mesh);
    EXPECT_EQ(mesh->GetBrushMarkCount(), 0u);
    EXPECT_EQ(ReadEditWords(*mesh), original);
    EXPECT_EQ(log.Count("Compute programs not available"), 1u) << log.Text();
    EXPECT_EQ(log.Count("\n"), 1u) << log.Text();
}
