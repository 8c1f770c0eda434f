// The GL side of surface meshes and the mesh set: buffers that go up and come back unchanged, and the mesh
// pass drawn with the engine's own programs (draw order, blending, culling, the GL state it leaves).

#include <algorithm>
#include <vector>

#include <glm/gtx/string_cast.hpp>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/MeasuringToolManager/MeasuringTestSupport.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Support/ClientRecording.h"
#include "Meshes/MeshSet/MeshSet.h"
#include "Volumes/Raster.h"
#include "ProjectFileIO/Records/MeshRecords.h"
#include "Render/Texture/QVTexture.h"
#include "GLTestSupport.h"
#include "Render/GL/QVFBO.h"
#include "Framework/RenderStats.h"
#include "Render/Scene/QVCamera.h"
#include "Support/ShippedRendering.h"
#include "Support/SurfaceMeshShapes.h"

namespace
{

constexpr int k_side = 64;

class MeshSetGLTest : public TestSupport::GLTest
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
        m_camera.SetClipPlanes(0.1f, 20.0f);
        m_camera.SetPerspective(60.0f, 1.0f);
        m_camera.SetPosition(glm::vec3(0.0f, 0.0f, 3.0f));
        m_camera.SetDirection(glm::vec3(0.0f, 0.0f, -1.0f));
        m_camera.Update();
        m_target.Init(k_side, k_side, true, false, true, false);
        m_ready = true;
    }
    void TearDown() override
    {
        if (m_ready)
            m_target.Release();
        GLTest::TearDown();
    }

    bool m_ready = false;

    TestSupport::Picture Draw(MeshSet& set)
    {
        set.Update(nullptr, m_camera.GetPosition(), 0.0f);
        m_target.Bind();
        glViewport(0, 0, k_side, k_side);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        set.Draw(&m_camera);
        TestSupport::Picture picture = TestSupport::ReadPixels(k_side, k_side);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return picture;
    }

    QV::Camera m_camera;
    QV::FBO m_target;
};

std::shared_ptr<SurfaceMesh> Uploaded(std::shared_ptr<SurfaceMesh> mesh, const glm::vec3& colour, float opacity)
{
    mesh->SetColor(colour);
    mesh->SetOpacity(opacity);
    mesh->Upload(true);
    return mesh;
}

} // namespace

// Vertices and indices come back from the GPU as they went up, in the index width the vertex count asks for;
// a positions-only read keeps the first four floats of every vertex.
TEST_F(MeshSetGLTest, BuffersComeBackAsTheyWentUp)
{
    struct Case
    {
        const char* name;
        std::shared_ptr<SurfaceMesh> mesh;
        bool shortIndices;
    };
    std::vector<Case> cases;
    cases.push_back({"cube (24 vertices)", TestSupport::MakeCubeSurfaceMesh("cube", glm::vec3(0.0f), 1.0f), true});
    // 257 x 257 = 66,049 vertices: past the 16-bit range.
    cases.push_back({"sphere (66,049 vertices)", TestSupport::MakeSphereSurfaceMesh("sphere", glm::vec3(0.0f), 1.0f, 256, 256), false});
    // Seven floats per vertex (colour word and texture coordinates): positions-only keeps four.
    {
        auto wide = std::make_shared<SurfaceMesh>("wide", SurfaceMesh::Kind::Import);
        wide->SetVertices({0, 0, 0, 1.5f, 2.5f, 0.25f, 0.75f, 1, 0, 0, 3.5f, 4.5f, 0.5f, 1.0f, 0, 1, 0, 5.5f, 6.5f, 1.0f, 0.0f}, 7);
        wide->SetIndices16({0, 1, 2});
        cases.push_back({"seven floats per vertex", wide, true});
    }
    for (Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::vector<float> vertices = c.mesh->GetVertices();
        const std::vector<uint16_t> indices16 = c.mesh->GetIndices16();
        const std::vector<uint32_t> indices32 = c.mesh->GetIndices32();
        const int32_t perVertex = c.mesh->GetFloatsPerVertex();
        c.mesh->Upload(true);
        EXPECT_TRUE(c.mesh->GetVertices().empty()) << "released after the upload";
        EXPECT_EQ(c.mesh->HasShortIndices(), c.shortIndices);

        c.mesh->ReadBackGeometry(false);
        EXPECT_EQ(c.mesh->GetVertices(), vertices);
        EXPECT_EQ(c.mesh->GetIndices16(), indices16);
        EXPECT_EQ(c.mesh->GetIndices32(), indices32);

        c.mesh->ReadBackGeometry(true);
        EXPECT_EQ(c.mesh->GetFloatsPerVertex(), perVertex);
        const size_t count = vertices.size() / size_t(perVertex);
        ASSERT_EQ(c.mesh->GetVertices().size(), count * 4);
        for (size_t v = 0; v < count; ++v)
            for (size_t k = 0; k < 4; ++k)
                ASSERT_EQ(c.mesh->GetVertices()[v * 4 + k], vertices[v * size_t(perVertex) + k]) << v << " " << k;
    }
}

// A mesh without indices uploads nothing, yet a release frees its arrays; drawing it is harmless.
TEST_F(MeshSetGLTest, AMeshWithoutIndicesUploadsNothing)
{
    SurfaceMesh mesh("empty", SurfaceMesh::Kind::Import);
    mesh.SetVertices({0, 0, 0, 0, 1, 0, 0, 0}, 4);
    mesh.Upload(true);
    EXPECT_FALSE(mesh.IsUploaded());
    EXPECT_FALSE(mesh.HasShortIndices());
    EXPECT_TRUE(mesh.GetVertices().empty());
    // Counts larger than the arrays never reach the GPU (they would be read past their ends).
    SurfaceMesh short_("short", SurfaceMesh::Kind::Import);
    short_.SetVertices({0, 0, 0, 0}, 4);
    short_.SetIndices16({0, 0, 0});
    short_.AllocateVertices(1000);
    short_.GetVertices().resize(4);
    short_.Upload(false);
    EXPECT_FALSE(short_.IsUploaded());
}

// An opaque red cube behind a half-transparent green sphere: the sphere tints the cube, whatever order the
// set was given them in; beside the cube the sphere lies over the black background at half strength.
TEST_F(MeshSetGLTest, BlendedMeshesAreDrawnAfterTheOpaqueOnes)
{
    for (bool blendedFirst : {false, true})
    {
        SCOPED_TRACE(blendedFirst ? "blended mesh listed first" : "opaque mesh listed first");
        auto cube = Uploaded(TestSupport::MakeCubeSurfaceMesh("cube", glm::vec3(0.0f, 0.0f, -1.0f), 0.5f),
                             glm::vec3(255, 0, 0), 1.0f);
        auto sphere = Uploaded(TestSupport::MakeSphereSurfaceMesh("sphere", glm::vec3(0.0f, 0.0f, 0.8f), 0.7f, 24, 48),
                               glm::vec3(0, 255, 0), 0.5f);
        MeshSet set(nullptr, false);
        set.SetMeshesForTest(blendedFirst ? std::vector{sphere, cube} : std::vector{cube, sphere}, glm::vec3(-1),
                             glm::vec3(1));
        const TestSupport::Picture picture = Draw(set);
        const unsigned char* centre = picture.At(k_side / 2, k_side / 2);
        EXPECT_GT(centre[0], 60) << "the cube shows through";
        EXPECT_GT(centre[1], 60) << "the sphere tints it";
        EXPECT_LT(centre[2], 40);
        EXPECT_EQ(set.GetMeshList().front(), cube) << "the opaque mesh is first in the draw order";
    }
}

// Both passes put back the GL state they change, whatever it was (the caller's vertex array object too); an empty set and a set whose meshes all lie
// outside the view draw nothing.
TEST_F(MeshSetGLTest, PassesLeaveTheGLStateAndCullMeshesOutOfView)
{
    auto behind = Uploaded(TestSupport::MakeCubeSurfaceMesh("behind", glm::vec3(0.0f, 0.0f, 8.0f), 0.5f),
                           glm::vec3(255, 255, 255), 0.5f);
    behind->SetSelected(true);
    auto inView = Uploaded(TestSupport::MakeCubeSurfaceMesh("inView", glm::vec3(0.0f, 0.0f, -1.0f), 0.5f),
                           glm::vec3(255, 255, 255), 0.5f);
    inView->SetSelected(true);
    auto unseen = Uploaded(TestSupport::MakeCubeSurfaceMesh("unseen", glm::vec3(0.0f, 0.0f, -1.0f), 0.5f),
                           glm::vec3(255, 255, 255), 0.0f);
    unseen->SetSelected(true);
    struct Case
    {
        const char* name;
        std::vector<std::shared_ptr<SurfaceMesh>> meshes;
        int drawCalls; // mesh pass, then highlight pass (two draws per selected mesh of opacity above 0)
    };
    const Case cases[] = {
        {"empty set", {}, 0},
        {"behind the camera", {behind}, 0},
        {"one in view, one behind", {behind, inView}, 1 + 2},
        // Opacity 0: still drawn by the mesh pass, but only outlined (no second draw at far depth).
        {"selected at opacity 0", {unseen}, 1 + 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        MeshSet set(nullptr, false);
        set.SetMeshesForTest(c.meshes, glm::vec3(-1), glm::vec3(1));
        set.Update(nullptr, m_camera.GetPosition(), 0.0f);
        m_target.Bind();
        glEnable(GL_BLEND);
        glBlendFunc(GL_ONE, GL_ONE);
        glDepthMask(GL_FALSE);
        glDisable(GL_CULL_FACE);
        glDepthFunc(GL_LEQUAL);
        GLuint callersArrays = 0;
        glGenVertexArrays(1, &callersArrays);
        glBindVertexArray(callersArrays);
        RenderStats* stats = RenderStats::GetInstance();
        stats->EndFrame(0.0f);
        set.RenderHighlights(&m_camera);
        set.Draw(&m_camera);
        stats->EndFrame(0.0f);
        EXPECT_EQ(stats->GetLastFrameDrawCalls(), c.drawCalls);
        EXPECT_TRUE(glIsEnabled(GL_BLEND));
        EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
        GLboolean mask = GL_TRUE;
        glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
        EXPECT_EQ(mask, GL_FALSE);
        GLint func = 0;
        glGetIntegerv(GL_DEPTH_FUNC, &func);
        EXPECT_EQ(func, GL_LEQUAL);
        GLint source = 0;
        glGetIntegerv(GL_BLEND_SRC_RGB, &source);
        EXPECT_EQ(source, GL_ONE);
        GLint arrays = 0;
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &arrays);
        EXPECT_EQ(GLuint(arrays), callersArrays) << "the caller's vertex array object";
        glBindVertexArray(0);
        glDeleteVertexArrays(1, &callersArrays);
        glDisable(GL_BLEND);
        glDepthMask(GL_TRUE);
        glDepthFunc(GL_LESS);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
}

// The material texture: one 3-D layer per material image for the four image types with an upload rule; an
// empty record, a damaged block or a record holding fewer bytes than its size leaves the mesh untextured
// instead of reading past the bytes; another type gives the one-layer fallback texture.
TEST_F(MeshSetGLTest, MaterialTextures)
{
    struct Case
    {
        const char* name;
        MeshMaterialRecord record;
        bool textured;
        float layers;
    };
    const auto image = [](int32_t type, glm::ivec3 size, size_t bytesPerTexel) {
        const size_t row = (size_t(size.x) * bytesPerTexel + 3) / 4 * 4;
        std::vector<uint8_t> bytes(row * size_t(size.y) * size_t(size.z));
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = uint8_t(i * 7);
        return ProjectIO::EncodeMeshMaterial(type, size, bytes);
    };
    MeshMaterialRecord damaged = image(Raster::RGBA8, {4, 4, 2}, 4);
    damaged.imageBlock.resize(damaged.imageBlock.size() / 2);
    MeshMaterialRecord tooSmall = image(Raster::RGB8, {3, 3, 1}, 3);
    tooSmall.depth = 5;
    std::vector<Case> cases = {
        {"RGB8, rows padded", image(Raster::RGB8, {3, 2, 3}, 3), true, 3.0f},
        {"RGB16", image(Raster::RGB16, {2, 2, 1}, 6), true, 1.0f},
        {"RGBA8", image(Raster::RGBA8, {4, 4, 2}, 4), true, 2.0f},
        {"RGBA16", image(Raster::RGBA16, {2, 1, 4}, 8), true, 4.0f},
        {"empty", MeshMaterialRecord{}, false, 0.0f},
        {"damaged block", damaged, false, 0.0f},
        {"fewer bytes than the size", tooSmall, false, 0.0f},
        {"R8 has no upload rule", image(Raster::R8, {4, 4, 1}, 1), true, 1.0f},
    };
    for (Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SurfaceMesh mesh("textured", SurfaceMesh::Kind::Import);
        mesh.SetHasTexture(true);
        mesh.CreateMaterialTexture(c.record);
        EXPECT_EQ(mesh.IsTextured(), c.textured);
        EXPECT_EQ(mesh.GetMaterialLayerCount(), c.layers);
        if (c.textured && c.record.type != Raster::R8)
        {
            ASSERT_TRUE(mesh.GetMaterialTexture());
            mesh.GetMaterialTexture()->Bind3D(0);
            GLint depth = 0;
            glGetTexLevelParameteriv(GL_TEXTURE_3D, 0, GL_TEXTURE_DEPTH, &depth);
            EXPECT_EQ(depth, c.record.depth);
            mesh.GetMaterialTexture()->Unbind3D();
        }
    }
}

// Review mode draws only the meshes of the tag under review, hidden ones included, in the review blue or in
// the colour their name picks; outside review mode the mesh's own colour.
TEST_F(MeshSetGLTest, ReviewModeDrawsTheReviewedTagInReviewColours)
{
    auto reviewed = std::make_shared<MeshTag>();
    reviewed->name = "liver";
    struct Case
    {
        const char* name;
        bool reviewMode;
        bool tagged;
        bool visible;
        bool labelColours;
        const char* expected; // "red" (own colour), "blue" (review blue), "name" (the name's colour), "none"
    };
    const Case cases[] = {
        {"outside review mode", false, false, true, true, "red"},
        {"outside review mode hidden", false, true, false, true, "none"},
        {"without the tag", true, false, true, true, "none"},
        {"with the tag", true, true, true, true, "blue"},
        {"with the tag, hidden", true, true, false, true, "blue"},
        {"with the tag, colours by name", true, true, true, false, "name"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ConfigManager::SetBoolVariable("colorMeshesByLabel", c.labelColours);
        auto cube = Uploaded(TestSupport::MakeCubeSurfaceMesh("a", glm::vec3(0.0f, 0.0f, -1.0f), 0.5f),
                             glm::vec3(255, 0, 0), 1.0f);
        if (c.tagged)
            cube->SetTags({reviewed});
        cube->SetVisible(c.visible);
        MeshSet set(nullptr, false);
        set.SetMeshesForTest({cube}, glm::vec3(-1), glm::vec3(1));
        set.SetReviewTag(reviewed);
        set.SetReviewMode(c.reviewMode);
        const TestSupport::Picture picture = Draw(set);
        const unsigned char* p = picture.At(k_side / 2, k_side / 2);
        const std::string expected = c.expected;
        if (expected == "none")
        {
            EXPECT_LT(p[0] + p[1] + p[2], 10);
            continue;
        }
        EXPECT_GT(std::max({p[0], p[1], p[2]}), 60) << "drawn";
        if (expected == "red")
        {
            EXPECT_TRUE(p[0] > 60 && p[1] < 30 && p[2] < 30);
        }
        if (expected == "blue")
        {
            EXPECT_TRUE(p[2] > 60 && p[0] < 30 && p[1] < 30);
        }
        if (expected == "name")
        {
            const glm::vec3 colour = MeshSet::ReviewColor("a");
            const int brightest = colour.r >= colour.g && colour.r >= colour.b ? 0 : colour.g >= colour.b ? 1 : 2;
            EXPECT_EQ(std::max_element(p, p + 3) - p, brightest)
                << int(p[0]) << " " << int(p[1]) << " " << int(p[2]) << " for " << glm::to_string(colour);
        }
    }
    ConfigManager::SetBoolVariable("colorMeshesByLabel", true);
}

// The cut offset: the setting's value, or the room's while connected, times the owning project's scale. The
// plane keeps z <= -1.6, so the whole cube lies behind it (its back face by 0.1, its front face by 1.1): with back
// faces drawn, a small offset shows nothing and one above 1.1 shows the lit front face.
TEST_F(MeshSetGLTest, TheCutOffsetComesFromTheSettingOrTheRoom)
{
    MeasuringTest::MeasuringCore core;
    core.project->placement.scale = 2.0f;
    struct Case
    {
        const char* name;
        float setting;
        bool connected;
        float shared;
        bool frontShows;
    };
    const Case cases[] = {
        {"no offset: all cut", 0.0f, false, 0.0f, false},
        {"the setting's offset, doubled by the project's scale", 0.6f, false, 0.0f, true},
        {"a small offset still cuts all", 0.04f, false, 0.0f, false},
        {"connected: the room's offset", 0.0f, true, 0.6f, true},
        {"connected: the room's zero wins over the setting", 0.6f, true, 0.0f, false},
    };
    ConfigManager::SetBoolVariable("renderMeshBackFaces", true);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ConfigManager::SetFloatVariable("surfaceCutOffset", c.setting);
        if (c.connected)
            TestSupport::EnterClientStateKeepingWorld(*core.Client(), *core.World(), MultiplayerClient::Connected);
        else
            TestSupport::EnterClientState(*core.Client(), MultiplayerClient::Offline);
        core.World()->Set(StateSync::Global::MeshCutDistance, c.shared);
        auto cube = Uploaded(TestSupport::MakeCubeSurfaceMesh("cube", glm::vec3(0.0f, 0.0f, -1.0f), 0.5f),
                             glm::vec3(255, 255, 255), 1.0f);
        MeshSet set(core.Get(), false);
        set.SetMeshesForTest({cube}, glm::vec3(-1), glm::vec3(1));
        set.SetCutPlaneCount(1);
        set.SetCutPlane(glm::vec4(0, 0, -1, -1.6f), 0);
        const TestSupport::Picture picture = Draw(set);
        const unsigned char* p = picture.At(k_side / 2, k_side / 2);
        if (c.frontShows)
            EXPECT_GT(p[0], 150);
        else
            EXPECT_LT(p[0], 10);
    }
    ConfigManager::SetBoolVariable("renderMeshBackFaces", false);
    ConfigManager::SetFloatVariable("surfaceCutOffset", 0.0f);
    TestSupport::EnterClientState(*core.Client(), MultiplayerClient::Offline);
}
