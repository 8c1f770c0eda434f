// A skeleton stored in a converted project, drawn by the project's own frame over its volume: every vertex's
// sphere lies where the camera projects the vertex, in its type's colour, and the segments join them. The
// picture is kept under <build>/test-pictures/ for a look.

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>

#include <boost/filesystem.hpp>

#include "Annotations/SWCManager/SWCManager.h"
#include "SceneObjects/GeometryRenderer/GeometryRenderer.h"
#include "ProjectFileIO/Records/SkeletonRecords.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Scene/Projects/SceneObjectFactory.h"
#include "Framework/ColorPalette.h"
#include "Framework/QVDataArchive.h"
#include "Render/GL/QVFBO.h"
#include "Framework/QVRecordsAnnotations.h"
#include "Render/Scene/QVCamera.h"
#include "Render/Shader/QVShaderManager.h"
#include "Render/Texture/QVTextureManager.h"
#include "VoxelProjectTestSupport.h"

namespace
{
// The recording kinds, but the projects' geometry renderers draw.
class DrawingSceneObjects : public TestSupport::RecordingSceneObjects
{
public:
    std::unique_ptr<IGeometryRenderer> MakeGeometryRenderer(int reserve) override
    {
        return std::make_unique<GeometryRenderer>(reserve);
    }
};

class SkeletonOverProjectGLTest : public VoxelProjectTest::Fixture
{
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        m_previous = SceneObjectFactory::Install(&m_drawing);
    }
    void TearDown() override
    {
        SceneObjectFactory::Install(m_previous);
        RenderSchemes::Free();
        QV::ShaderManager::GetInstance().Release();
        QV::TextureManager::GetInstance().Clear();
        Fixture::TearDown();
    }

    DrawingSceneObjects m_drawing;
    SceneObjectFactory* m_previous = nullptr;
};

struct SkeletonSample
{
    glm::vec3 colour{0.0f};
};

glm::vec3 SampleAt(const TestSupport::Picture& picture, int x, int y)
{
    glm::vec3 sum(0.0f);
    int count = 0;
    for (int v = y - 1; v <= y + 1; ++v)
        for (int u = x - 1; u <= x + 1; ++u)
        {
            const unsigned char* p = picture.At(u, v);
            sum += glm::vec3(p[0], p[1], p[2]);
            ++count;
        }
    return sum / float(count);
}

// How nearly two colours point the same way (1 for the same hue and saturation at any brightness).
float Likeness(glm::vec3 a, glm::vec3 b)
{
    return glm::dot(glm::normalize(a), glm::normalize(b));
}
} // namespace

TEST_F(SkeletonOverProjectGLTest, EveryVertexIsDrawnAsASphereWhereTheCameraSeesIt)
{
    static const bool s_mounted = QV::DataArchive::Mount(boost::filesystem::path(TS_BINARY_DIR) / "data.qv");
    ASSERT_TRUE(s_mounted);
    QV::ShaderManager::GetInstance().SetResourcePath("shaders/");
    QV::TextureManager::GetInstance().SetResourcePath("Textures/");
    RenderSchemes::OpenSchemeFile(RenderSchemes::k_schemeFile);
    ConfigManager::SetFloatVariable("radiusMultiplier", 1.0f);
    ConfigManager::SetBoolVariable("componentColoring", false);
    ConfigManager::SetBoolVariable("cutSWC", false);

    // Three vertices in front of the 8-voxel volume (store units: voxels from the volume's centre), joined in
    // a chain; types whose colours differ.
    struct Placed
    {
        int64_t id;
        glm::vec3 voxels;
        int32_t type;
    };
    const Placed placed[] = {{1, {-2.5f, -2.0f, 5.0f}, 2}, {2, {2.5f, -2.0f, 5.0f}, 3}, {3, {0.0f, 2.5f, 5.0f}, 4}};
    const std::string path = MakeChannelsProject("skeleton", 1, 1, [&](ProjectIO::DBAccessor& db) {
        for (const Placed& vertex : placed)
        {
            SWCManagerRecords::Vertex record;
            record.id = vertex.id;
            record.x = vertex.voxels.x;
            record.y = vertex.voxels.y;
            record.z = vertex.voxels.z;
            record.radius = 0.6f;
            record.type = vertex.type;
            ASSERT_TRUE(ProjectIO::SkeletonRecords::PutVertex(db, record));
        }
        ASSERT_TRUE(ProjectIO::SkeletonRecords::PutEdge(db, 1, 2));
        ASSERT_TRUE(ProjectIO::SkeletonRecords::PutEdge(db, 2, 3));
    });
    VoxelProject* project = Open(path).release();
    m_core->SetProject(project);
    project->LoadFirstFrame();
    LoadFully(*project);
    project->GetTransformation()->SetTranslation(glm::vec3(0.0f));
    project->GetRenderSchemes()->GetCurrentRender()->EnableOption("MAXPROJECTION", true);
    SWCManager* skeleton = project->GetSWCManager();
    ASSERT_EQ(skeleton->GetGraph().vertices.size(), 3u);

    // The skeleton is built by the background task into the back renderer and shown after the next swap:
    // frames until the shown renderer holds the three spheres.
    const auto shownSpheres = [&] {
        const auto* shown = dynamic_cast<const GeometryRenderer*>(project->GetGrFront());
        return shown ? shown->GetSphereIndices().size() : 0u;
    };
    for (int frame = 0; frame < 2000 && shownSpheres() < 3; ++frame)
    {
        project->Update(0.016f);
        std::this_thread::yield();
    }
    ASSERT_EQ(shownSpheres(), 3u);

    constexpr int k_side = 128;
    QV::Camera camera;
    camera.SetClipPlanes(0.1f, 20.0f);
    camera.SetPerspective(60.0f, 1.0f);
    camera.SetPosition(glm::vec3(0.0f, 0.0f, 2.2f));
    camera.SetDirection(glm::vec3(0.0f, 0.0f, -1.0f));
    camera.Update();
    GLuint vao = 0;
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    QV::FBO target;
    target.Init(k_side, k_side, true, false, true, false);
    const auto draw = [&] {
        target.Bind();
        glViewport(0, 0, k_side, k_side);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        project->OnNonUIRender(target.GetFramebuffer(), false, &camera, target.GetDepthTexture()->GetName());
        target.Bind();
        TestSupport::Picture picture = TestSupport::ReadPixels(k_side, k_side);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return picture;
    };
    const TestSupport::Picture picture = draw();
    TestSupport::WritePng(boost::filesystem::path(TS_BINARY_DIR) / "test-pictures" / "skeleton-over-project.png",
                          picture);

    // Where the camera sees each vertex: the skeleton's transform, then the project's placement.
    const glm::mat4 toClip = *camera.GetProjectionMatrix() * *camera.GetViewProjectionMatrix() *
                             project->GetTransformation()->GetCorrectedTransform() * skeleton->GetTransform();
    std::vector<glm::ivec2> pixels;
    for (size_t i = 0; i < std::size(placed); ++i)
    {
        const SWCP::Vertex& vertex = skeleton->GetGraph().vertices[i];
        const glm::vec4 clip = toClip * glm::vec4(float(vertex.x), float(vertex.y), float(vertex.z), 1.0f);
        const glm::vec2 ndc = glm::vec2(clip) / clip.w;
        const glm::ivec2 pixel(int(std::lround((ndc.x + 1.0f) * 0.5f * k_side)),
                               int(std::lround((1.0f - ndc.y) * 0.5f * k_side)));
        ASSERT_GT(pixel.x, 2);
        ASSERT_LT(pixel.x, k_side - 3);
        ASSERT_GT(pixel.y, 2);
        ASSERT_LT(pixel.y, k_side - 3);
        pixels.push_back(pixel);
        const glm::vec3 seen = SampleAt(picture, pixel.x, pixel.y);
        const glm::vec3 expected(GetiVec3Color(placed[i].type));
        EXPECT_GT(Likeness(seen, expected), 0.97f)
            << "vertex " << vertex.id << " at pixel (" << pixel.x << ", " << pixel.y << ") is (" << seen.r << ", "
            << seen.g << ", " << seen.b << "), its type's colour (" << expected.r << ", " << expected.g << ", "
            << expected.b << ")";
        EXPECT_GT(seen.r + seen.g + seen.b, 60.0f) << "lit, not the background";
    }
    // The segment between the first two vertices passes their midpoint; nothing is drawn in the corner.
    const glm::ivec2 middle = (pixels[0] + pixels[1]) / 2;
    const glm::vec3 onSegment = SampleAt(picture, middle.x, middle.y);
    EXPECT_GT(onSegment.r + onSegment.g + onSegment.b, 60.0f);
    const glm::vec3 corner = SampleAt(picture, 3, 3);
    EXPECT_LT(corner.r + corner.g + corner.b, 10.0f);

    // Hidden, the skeleton leaves the picture after the next swap.
    skeleton->SetShowSWC(false);
    for (int frame = 0; frame < 2000 && shownSpheres() > 0; ++frame)
    {
        project->Update(0.016f);
        std::this_thread::yield();
    }
    EXPECT_EQ(shownSpheres(), 0u);

    target.Release();
    m_core->SetProject(nullptr);
    glBindVertexArray(0);
    glDeleteVertexArrays(1, &vao);
}
