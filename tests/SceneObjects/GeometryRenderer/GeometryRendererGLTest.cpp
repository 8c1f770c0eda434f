// The geometry renderer's programs drawing into a frame buffer, each primitive kind checked against where the
// camera's projection puts it; the procedural face's primitives per emotion.

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <epoxy/gl.h>
#include <glm/gtc/constants.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "GLTestSupport.h"
#include "SceneObjects/GeometryRenderer/GeometryRenderer.h"
#include "Framework/QVDataArchive.h"
#include "Render/GL/QVFBO.h"
#include "Render/Scene/QVCamera.h"
#include "Render/Shader/QVShaderManager.h"
#include "Render/Texture/QVTexture.h"
#include "Render/Texture/QVTextureManager.h"

namespace
{
constexpr int k_size = 128;

class GeometryRendererGLTest : public TestSupport::GLTest
{
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        if (IsSkipped() || HasFailure())
            return;
        static const bool mounted = QV::DataArchive::Mount(boost::filesystem::path(TS_BINARY_DIR) / "data.qv");
        ASSERT_TRUE(mounted);
        QV::ShaderManager::GetInstance().SetResourcePath("shaders/");
        QV::TextureManager::GetInstance().SetResourcePath("Textures/");
        ASSERT_EQ(m_target.Init(k_size, k_size, true, false, true, true), 0);
        m_camera.SetClipPlanes(0.1f, 100.0f);
        m_camera.SetPosition(glm::vec3(0.0f, 0.0f, 5.0f));
        m_camera.SetDirection(glm::vec3(0.0f, 0.0f, -1.0f));
        m_camera.SetUp(glm::vec3(0.0f, 1.0f, 0.0f));
        m_camera.SetPerspective(60.0f, 1.0f);
        m_camera.Update();
        m_white = QV::Texture::Create();
        m_white->Bind(0);
        const std::vector<unsigned char> texels(4 * 4 * 4, 255);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        m_white->Unbind();
    }
    void TearDown() override
    {
        if (!IsSkipped())
        {
            m_white.reset();
            m_target.Release();
            QV::TextureManager::GetInstance().Clear();
            QV::ShaderManager::GetInstance().Release();
            glDisable(GL_DEPTH_TEST);
            glDisable(GL_CULL_FACE);
            glDisable(GL_BLEND);
        }
        GLTest::TearDown();
    }

    TestSupport::Picture Draw(GeometryRenderer& renderer)
    {
        m_target.Bind();
        glViewport(0, 0, k_size, k_size);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        renderer.Draw(m_camera);
        m_target.BindForRead();
        TestSupport::Picture picture = TestSupport::ReadPixels(k_size, k_size);
        QV::FBO::BindDefault();
        return picture;
    }

    // The pixel (x right, y down from the top row) a world point lands on.
    glm::vec2 Project(const glm::vec3& point) const
    {
        const glm::vec4 clip =
            *m_camera.GetProjectionMatrix() * *m_camera.GetViewProjectionMatrix() * glm::vec4(point, 1.0f);
        const glm::vec2 ndc = glm::vec2(clip) / clip.w;
        return glm::vec2((ndc.x + 1.0f) * 0.5f * k_size, (1.0f - ndc.y) * 0.5f * k_size);
    }
    // World units per pixel at the distance of the origin.
    float PixelsPerUnit() const { return k_size * 0.5f / (5.0f * std::tan(glm::radians(30.0f))); }

    QV::FBO m_target;
    QV::Camera m_camera;
    std::shared_ptr<QV::Texture> m_white;
};

bool Lit(const TestSupport::Picture& picture, int x, int y)
{
    const unsigned char* p = picture.At(x, y);
    return p[0] > 8 || p[1] > 8 || p[2] > 8;
}

// The lit pixels outside the rectangle [low, high] widened by `margin` pixels.
int LitOutside(const TestSupport::Picture& picture, glm::vec2 low, glm::vec2 high, float margin)
{
    int outside = 0;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
        {
            const float cx = float(x) + 0.5f, cy = float(y) + 0.5f;
            const bool inside = cx >= low.x - margin && cx <= high.x + margin && cy >= low.y - margin &&
                                cy <= high.y + margin;
            if (!inside && Lit(picture, x, y))
                ++outside;
        }
    return outside;
}

int LitCount(const TestSupport::Picture& picture)
{
    int lit = 0;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            lit += Lit(picture, x, y);
    return lit;
}
} // namespace

// Every primitive kind, drawn alone: its colour where the projection puts it, and nothing lit farther than
// 2 pixels beyond its projected extent.
TEST_F(GeometryRendererGLTest, EachKindWhereTheProjectionPutsIt)
{
    struct Case
    {
        const char* name;
        std::function<void(GeometryRenderer&)> build;
        glm::vec3 low, high;   // the world extent (the primitive's size included)
        glm::vec3 probe;       // a point that must be drawn
        int channel;           // the colour channel that dominates there
    };
    const glm::ivec4 red(255, 0, 0, 255), green(0, 255, 0, 255), blue(0, 0, 255, 255);
    const std::shared_ptr<QV::Texture> white = m_white;
    const Case cases[] = {
        {"points",
         [&](GeometryRenderer& r) {
             r.AddVertex(glm::vec3(-1.0f, 0.5f, 0.0f), 0.3f, red);
             r.AddVertex(glm::vec3(1.0f, -0.5f, 0.0f), 0.3f, red);
             r.EndPoints();
         },
         {-1.3f, -0.8f, 0.0f}, {1.3f, 0.8f, 0.0f}, {1.0f, -0.5f, 0.0f}, 0},
        {"lines",
         [&](GeometryRenderer& r) {
             r.AddVertex(glm::vec3(-1.5f, -1.0f, 0.0f), 0.1f, green);
             r.AddVertex(glm::vec3(1.5f, 1.0f, 0.0f), 0.1f, green);
             r.EndLines();
         },
         {-1.6f, -1.1f, 0.0f}, {1.6f, 1.1f, 0.0f}, {0.0f, 0.0f, 0.0f}, 1},
        {"cylinders",
         [&](GeometryRenderer& r) {
             r.AddVertex(glm::vec3(-1.5f, 0.0f, 0.0f), 0.2f, blue);
             r.AddVertex(glm::vec3(1.5f, 0.0f, 0.0f), 0.2f, blue);
             r.EndCylinders();
         },
         {-1.5f, -0.2f, 0.0f}, {1.5f, 0.2f, 0.0f}, {0.5f, 0.0f, 0.0f}, 2},
        {"spheres",
         [&](GeometryRenderer& r) {
             r.AddVertex(glm::vec3(0.5f, 0.5f, 0.0f), 0.5f, red);
             r.EndSpheres();
         },
         {0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 0.0f}, {0.5f, 0.5f, 0.0f}, 0},
        {"tubes",
         [&](GeometryRenderer& r) {
             r.AddVertex(glm::vec3(0.0f, -1.5f, 0.0f), 0.15f, green);
             r.AddVertex(glm::vec3(0.0f, 1.5f, 0.0f), 0.15f, green);
             r.EndTubes();
         },
         {-0.15f, -1.65f, 0.0f}, {0.15f, 1.65f, 0.0f}, {0.0f, 0.3f, 0.0f}, 1},
        {"billboards",
         [&](GeometryRenderer& r) {
             r.SetLabelTexture(white, glm::ivec2(0), glm::ivec2(0));
             r.AddVertex(glm::vec3(-1.0f, -1.0f, 0.0f), 0.4f, blue);
             r.EndBillboards();
         },
         {-1.4f, -1.4f, 0.0f}, {-0.6f, -0.6f, 0.0f}, {-1.0f, -1.0f, 0.0f}, 2},
        {"labelled billboards",
         [&](GeometryRenderer& r) {
             // 40 x 20 pixels anchored at their middle, 0.02 world units a pixel: 0.8 x 0.4 around the vertex.
             r.SetLabelTexture(white, glm::ivec2(40, 20), glm::ivec2(20, 10));
             r.AddVertex(glm::vec3(1.0f, 1.0f, 0.0f), 0.02f, red);
             r.EndBillboards();
         },
         {0.6f, 0.8f, 0.0f}, {1.4f, 1.2f, 0.0f}, {1.0f, 1.0f, 0.0f}, 0},
        {"planes",
         [&](GeometryRenderer& r) {
             r.SetLabelTexture(white, glm::ivec2(0), glm::ivec2(0));
             r.AddVertex(glm::vec3(-1.0f, -1.0f, 0.0f), 0.0f, green);
             r.AddVertex(glm::vec3(0.5f, -1.0f, 0.0f), 0.0f, green);
             r.AddVertex(glm::vec3(-1.0f, 1.0f, 0.0f), 0.0f, green);
             r.EndPlanes();
         },
         {-1.0f, -1.0f, 0.0f}, {0.5f, 1.0f, 0.0f}, {0.4f, 0.9f, 0.0f}, 1},
        {"rounded planes",
         [&](GeometryRenderer& r) {
             r.SetLabelTexture(white, glm::ivec2(0), glm::ivec2(0));
             r.AddVertex(glm::vec3(-1.0f, -1.0f, 0.0f), 0.0f, red);
             r.AddVertex(glm::vec3(1.0f, -1.0f, 0.0f), 0.0f, red);
             r.AddVertex(glm::vec3(-1.0f, 1.0f, 0.0f), 0.0f, red);
             r.EndRoundedPlanes();
         },
         {-1.0f, -1.0f, 0.0f}, {1.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, 0},
        {"boxes",
         [&](GeometryRenderer& r) {
             glm::mat4 box = glm::mat4(1.0f);
             box[0][0] = 2.0f; // 2 x 1 x 1 around (0.5, 0, 0)
             box[3] = glm::vec4(0.5f, 0.0f, 0.0f, 1.0f);
             r.AddBox(box, glm::ivec4(0, 0, 255, 255));
             r.EndBoxes();
         },
         {-0.5f, -0.5f, 0.5f}, {1.5f, 0.5f, 0.5f}, {0.5f, 0.0f, 0.5f}, 2},
        {"dashed lines",
         [&](GeometryRenderer& r) {
             r.DrawDashedLine(nullptr, glm::vec3(-1.5f, 0.0f, 0.0f), glm::vec3(1.5f, 0.0f, 0.0f), 0.5f, 0.1f, red);
         },
         {-1.6f, -0.1f, 0.0f}, {1.6f, 0.1f, 0.0f}, {-1.25f, 0.0f, 0.0f}, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        GeometryRenderer renderer(0);
        renderer.InitShaders();
        c.build(renderer);
        const TestSupport::Picture picture = Draw(renderer);
        const glm::vec2 probe = Project(c.probe);
        const unsigned char* p = picture.At(int(probe.x), int(probe.y));
        EXPECT_GT(int(p[c.channel]), 100) << "probe " << probe.x << "," << probe.y;
        for (int other = 0; other < 3; ++other)
        {
            if (other != c.channel)
            {
                EXPECT_LT(int(p[other]), int(p[c.channel]) / 2) << "channel " << other;
            }
        }
        // The box's near face is nearer the camera than its extent: take the extent at its own depth.
        glm::vec2 a = Project(c.low), b = Project(c.high);
        const glm::vec2 low = glm::min(a, b), high = glm::max(a, b);
        EXPECT_EQ(LitOutside(picture, low, high, 2.0f), 0);
        EXPECT_GT(LitCount(picture), 10);
    }

    // During a panorama the billboards face the capture point: seen from straight ahead, the same square.
    m_camera.m_panoramicCapture = 1;
    m_camera.SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
    m_camera.SetPosition(glm::vec3(0.0f, -5.0f, 0.0f));
    m_camera.SetDirection(glm::vec3(0.0f, 1.0f, 0.0f));
    m_camera.Update();
    GeometryRenderer renderer(0);
    renderer.InitShaders();
    renderer.SetLabelTexture(m_white, glm::ivec2(0), glm::ivec2(0));
    renderer.AddVertex(glm::vec3(0.5f, 0.0f, 0.5f), 0.4f, blue);
    renderer.EndBillboards();
    const TestSupport::Picture picture = Draw(renderer);
    const glm::vec2 probe = Project(glm::vec3(0.5f, 0.0f, 0.5f));
    EXPECT_GT(int(picture.At(int(probe.x), int(probe.y))[2]), 100);
    const glm::vec2 a = Project(glm::vec3(0.1f, 0.0f, 0.1f)), b = Project(glm::vec3(0.9f, 0.0f, 0.9f));
    EXPECT_EQ(LitOutside(picture, glm::min(a, b), glm::max(a, b), 2.0f), 0);
    m_camera.m_panoramicCapture = 0;
}

// The dashes have gaps: along the dashed line, lit and dark runs alternate; the wire box lies on its projected
// edges with its inside empty.
TEST_F(GeometryRendererGLTest, DashesAndWireBoxEdges)
{
    GeometryRenderer renderer(0);
    renderer.InitShaders();
    renderer.DrawDashedLine(nullptr, glm::vec3(-1.5f, 0.0f, 0.0f), glm::vec3(1.5f, 0.0f, 0.0f), 0.5f, 0.05f,
                            glm::ivec4(255, 255, 255, 255));
    TestSupport::Picture picture = Draw(renderer);
    const int row = int(Project(glm::vec3(0.0f)).y);
    for (float x : {-1.25f, -0.25f, 0.75f})
        EXPECT_TRUE(Lit(picture, int(Project(glm::vec3(x, 0, 0)).x), row)) << "dash at " << x;
    for (float x : {-0.75f, 0.25f, 1.25f})
        EXPECT_FALSE(Lit(picture, int(Project(glm::vec3(x, 0, 0)).x), row)) << "gap at " << x;

    GeometryRenderer box(0);
    box.InitShaders();
    const glm::vec3 first(-1.0f, -0.75f, -0.5f), second(1.0f, 0.75f, 0.5f);
    box.DrawWireBox(first, second, glm::mat4(1.0f), 0.0f, 0.03f, glm::ivec4(255, 255, 0, 255));
    picture = Draw(box);
    TestSupport::WritePng(boost::filesystem::path(TS_BINARY_DIR) / "pictures" / "wire_box.png", picture);
    // Every edge's middle is drawn (within a pixel).
    const glm::vec3 corners[8] = {{first.x, first.y, first.z},    {second.x, first.y, first.z},
                                  {second.x, second.y, first.z},  {first.x, second.y, first.z},
                                  {first.x, first.y, second.z},   {second.x, first.y, second.z},
                                  {second.x, second.y, second.z}, {first.x, second.y, second.z}};
    const int edges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6}, {6, 7}, {7, 4}, {0, 4}, {1, 5},
                              {2, 6}, {3, 7}};
    glm::vec2 low(1e9f), high(-1e9f);
    for (const glm::vec3& corner : corners)
    {
        low = glm::min(low, Project(corner));
        high = glm::max(high, Project(corner));
    }
    for (const auto& edge : edges)
    {
        const glm::vec2 middle = Project((corners[edge[0]] + corners[edge[1]]) * 0.5f);
        bool found = false;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                found = found || Lit(picture, int(middle.x) + dx, int(middle.y) + dy);
        EXPECT_TRUE(found) << "edge " << edge[0] << "-" << edge[1];
    }
    EXPECT_EQ(LitOutside(picture, low, high, 2.0f), 0);
    const glm::vec2 centre = Project(glm::vec3(0.0f));
    EXPECT_FALSE(Lit(picture, int(centre.x), int(centre.y))) << "a wire box is hollow";
}

// Alpha planes that ignore depth are overlays: Draw leaves them out, DrawOverlays lays them over what is nearer
// and leaves the depth as it was, so that what the view draws after Draw (its volumes, its panels) still shows
// behind them (a head-up display's plane over the whole view used to write depth 0 in Draw and hide all of it).
// The same plane honouring depth stays hidden behind the box. Spheres honour the cut planes.
TEST_F(GeometryRendererGLTest, AlphaPlanesOverEverythingAndCutSpheres)
{
    for (const bool ignoreDepth : {true, false})
    {
        SCOPED_TRACE(ignoreDepth ? "ignoring depth" : "with depth");
        GeometryRenderer renderer(0);
        renderer.InitShaders();
        glm::mat4 box = glm::mat4(1.0f);
        box[3] = glm::vec4(0.0f, 0.0f, 1.0f, 1.0f);
        renderer.AddBox(box, glm::ivec4(0, 0, 255, 255));
        renderer.EndBoxes();
        renderer.SetLabelTexture(m_white, glm::ivec2(0), glm::ivec2(0));
        renderer.AddVertex(glm::vec3(-3.0f, -3.0f, -1.0f), 0.0f, glm::ivec4(0));
        renderer.AddVertex(glm::vec3(3.0f, -3.0f, -1.0f), 0.0f, glm::ivec4(0));
        renderer.AddVertex(glm::vec3(-3.0f, 3.0f, -1.0f), 0.0f, glm::ivec4(0));
        renderer.EndAlphaPlanes(ignoreDepth);
        // A green box drawn after the first renderer, in front of the plane and beside the blue box.
        GeometryRenderer later(0);
        later.InitShaders();
        glm::mat4 green = glm::scale(glm::mat4(1.0f), glm::vec3(0.3f));
        green[3] = glm::vec4(-1.25f, -1.25f, 0.0f, 1.0f);
        later.AddBox(green, glm::ivec4(0, 255, 0, 255));
        later.EndBoxes();

        m_target.Bind();
        glViewport(0, 0, k_size, k_size);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        renderer.Draw(m_camera);
        later.Draw(m_camera);
        m_target.BindForRead();
        const TestSupport::Picture before = TestSupport::ReadPixels(k_size, k_size);
        m_target.Bind();
        renderer.DrawOverlays(m_camera);
        GLboolean depthWrites = GL_FALSE;
        glGetBooleanv(GL_DEPTH_WRITEMASK, &depthWrites);
        EXPECT_TRUE(depthWrites) << "the overlays left depth writes off";
        m_target.BindForRead();
        const TestSupport::Picture after = TestSupport::ReadPixels(k_size, k_size);
        QV::FBO::BindDefault();

        const glm::vec2 centre = Project(glm::vec3(0.0f, 0.0f, 1.0f)), beside = Project(glm::vec3(-1.25f, -1.25f, 0.0f));
        const glm::vec2 plane = Project(glm::vec3(-2.0f, 1.0f, -1.0f));
        const auto at = [](const TestSupport::Picture& picture, const glm::vec2& point)
        {
            const unsigned char* p = picture.At(int(point.x), int(point.y));
            return glm::ivec3(p[0], p[1], p[2]);
        };
        // Before the overlays: both boxes, and the plane only where it honours depth.
        EXPECT_EQ(at(before, centre), glm::ivec3(0, 0, 255)) << "the blue box is missing";
        EXPECT_EQ(at(before, beside), glm::ivec3(0, 255, 0)) << "the box drawn after Draw is missing";
        EXPECT_EQ(at(before, plane).r, ignoreDepth ? 0 : 255) << "Draw drew the overlay, or left out the plane";
        // After: the overlay over both boxes; the plane honouring depth stays behind them.
        if (ignoreDepth)
        {
            EXPECT_EQ(at(after, centre), glm::ivec3(255)) << "the white plane is in front";
            EXPECT_EQ(at(after, beside), glm::ivec3(255)) << "the white plane is in front of the later box";
        }
        else
            EXPECT_EQ(after.rgba, before.rgba) << "DrawOverlays drew a plane that honours depth";
    }

    GeometryRenderer renderer(10);
    renderer.InitShaders();
    renderer.AddVertex(glm::vec3(-1.0f, 0.0f, 0.0f), 0.4f, glm::ivec4(255, 0, 0, 255));
    renderer.AddVertex(glm::vec3(1.0f, 0.0f, 0.0f), 0.4f, glm::ivec4(255, 0, 0, 255));
    renderer.EndSpheres();
    renderer.SetCutPlanes({glm::vec4(1.0f, 0.0f, 0.0f, 0.0f)}, 1); // keeps x >= 0
    const TestSupport::Picture picture = Draw(renderer);
    const glm::vec2 left = Project(glm::vec3(-1.0f, 0.0f, 0.0f)), right = Project(glm::vec3(1.0f, 0.0f, 0.0f));
    EXPECT_FALSE(Lit(picture, int(left.x), int(left.y)));
    EXPECT_TRUE(Lit(picture, int(right.x), int(right.y)));
}

namespace
{
int Segments(const GeometryRenderer& renderer)
{
    return int(renderer.GetTubeIndices().size() / 2);
}
} // namespace

// The face's primitives: the wire head alone, then each emotion's features; colours F and the back colour.
TEST_F(GeometryRendererGLTest, FacePrimitivesPerEmotion)
{
    {
        GeometryRenderer wire(0);
        wire.DrawFace(glm::ivec3(255, 255, 255), glm::mat4(1.0f), 0.0f, false, 0);
        EXPECT_EQ(Segments(wire), 4 + 4 + 4) << "six strips: front, four sides, back";
        EXPECT_EQ(wire.GetSphereIndices().size(), 5u + 8u + 5u);
        EXPECT_TRUE(wire.GetPlanes().empty());
        EXPECT_EQ(wire.GetVertices()[0].colour[0], 127);
        EXPECT_EQ(wire.GetVertices().back().colour[0], 25) << "the back";
        EXPECT_EQ(wire.GetVertices().back().colour[3], 255);
    }
    const struct
    {
        const char* name;
        int emotion;
        float mouth;
        int segments;   // beyond the wire head's twelve
        size_t eyes;    // sphere eyes
    } cases[] = {
        {"neutral", 0, 0.0f, 4, 2},
        {"smiling", 1, 0.5f, 6, 2},
        {"angry brows and an open frown", 2, 0.11f, 1 + 1 + 6, 2},
        {"sad brows and a frowning arch", 3, 0.1f, 1 + 1 + 3, 2},
        {"party: happy eyes, smile, hat", 4, 0.0f, 3 + 3 + 6 + 1 + 3, 0},
        {"crossed eyes", 5, 0.0f, 4 + 4, 0},
        {"unknown emotion", 17, 0.0f, 4, 2},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        GeometryRenderer face(0);
        face.DrawFace(glm::ivec3(200, 100, 50), glm::mat4(1.0f), c.mouth, true, c.emotion);
        EXPECT_EQ(Segments(face), 12 + c.segments);
        EXPECT_EQ(face.GetPlanes().size(), 3u);
        ASSERT_NE(face.GetPlanes()[0].texture, nullptr);
        EXPECT_GT(face.GetPlanes()[0].texture->m_width, 0) << "tsGuyFace.pvr is in the archive";
        size_t eyes = 0;
        for (uint32_t index : face.GetSphereIndices())
            eyes += face.GetVertices()[index].size == 0.012f;
        EXPECT_EQ(eyes, c.eyes);
        EXPECT_EQ(face.GetVertices()[0].colour[0], 100);
    }
    // The neutral mouth is a flat line at m = 0; a mouth open of 3 behaves as 1.
    GeometryRenderer flat(0), wide(0), full(0);
    flat.DrawFace(glm::ivec3(255), glm::mat4(1.0f), 0.0f, true, 0);
    for (size_t i = flat.GetVertices().size() - 5; i < flat.GetVertices().size(); ++i)
        EXPECT_FLOAT_EQ(flat.GetVertices()[i].position.y, -0.03f);
    wide.DrawFace(glm::ivec3(255), glm::mat4(1.0f), 3.0f, true, 1);
    full.DrawFace(glm::ivec3(255), glm::mat4(1.0f), 1.0f, true, 1);
    ASSERT_EQ(wide.GetVertices().size(), full.GetVertices().size());
    for (size_t i = 0; i < wide.GetVertices().size(); ++i)
        EXPECT_EQ(wide.GetVertices()[i].position, full.GetVertices()[i].position);
    // Placed by the head: local (x, y, z) is H + x X + y Y + z Z.
    glm::mat4 head(1.0f);
    head[0] = glm::vec4(0, 1, 0, 0);
    head[1] = glm::vec4(-1, 0, 0, 0);
    head[3] = glm::vec4(10, 20, 30, 1);
    GeometryRenderer placed(0);
    placed.DrawFace(glm::ivec3(255), head, 0.0f, false, 0);
    EXPECT_EQ(placed.GetVertices()[0].position, glm::vec3(10.12f, 19.82f, 30.0f));

    GeometryRenderer hat(0);
    hat.DrawPartyHat(glm::ivec3(255, 0, 0), glm::mat4(1.0f));
    EXPECT_EQ(Segments(hat), 4);
    EXPECT_EQ(hat.GetVertices()[1].size, 0.0632f);
    EXPECT_EQ(hat.GetVertices()[0].position, glm::vec3(0.0f, 0.225f, -0.0072f));
}

// A face as the avatar mirror shows it, for a look: drawn from the front.
TEST_F(GeometryRendererGLTest, FacePicture)
{
    GeometryRenderer face(0);
    face.InitShaders();
    // Turned to face the camera (the face looks along its head's -z).
    const glm::mat4 head =
        glm::scale(glm::rotate(glm::mat4(1.0f), glm::pi<float>(), glm::vec3(0, 1, 0)), glm::vec3(14.0f));
    face.DrawFace(glm::ivec3(120, 200, 255), head, 0.6f, true, 4);
    const TestSupport::Picture picture = Draw(face);
    TestSupport::WritePng(boost::filesystem::path(TS_BINARY_DIR) / "pictures" / "face.png", picture);
    EXPECT_GT(LitCount(picture), 2000);
}
