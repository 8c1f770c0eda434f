// Surface meshes drawn by a converted project's own drawing, in front of its volume: an opaque mesh hides the
// volume behind it, a half-transparent one lets it show through. The picture is kept under
// <build>/test-pictures/ for a look.

#include <algorithm>
#include <string>

#include <boost/filesystem.hpp>

#include "Meshes/MeshSet/MeshSet.h"
#include "Annotations/ROIManager/ROIManager.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Framework/QVDataArchive.h"
#include "Render/GL/QVFBO.h"
#include "Render/Scene/QVCamera.h"
#include "Render/Shader/QVShaderManager.h"
#include "Render/Texture/QVTextureManager.h"
#include "Support/SurfaceMeshShapes.h"
#include "VoxelProjectTestSupport.h"

namespace
{
class MeshSetOverProjectGLTest : public VoxelProjectTest::Fixture
{
protected:
    void TearDown() override
    {
        RenderSchemes::Free();
        QV::ShaderManager::GetInstance().Release();
        QV::TextureManager::GetInstance().Clear();
        Fixture::TearDown();
    }
};

struct MeshSetOverProjectSample
{
    int red = 0, green = 0, blue = 0;
};

// The mean colour of a square of `half` pixels around (x, y).
MeshSetOverProjectSample Sample(const TestSupport::Picture& picture, int x, int y, int half)
{
    MeshSetOverProjectSample sum;
    int count = 0;
    for (int v = y - half; v <= y + half; ++v)
        for (int u = x - half; u <= x + half; ++u)
        {
            const unsigned char* p = picture.At(u, v);
            sum.red += p[0];
            sum.green += p[1];
            sum.blue += p[2];
            ++count;
        }
    return {sum.red / count, sum.green / count, sum.blue / count};
}
} // namespace

TEST_F(MeshSetOverProjectGLTest, OpaqueMeshesHideTheVolumeAndBlendedOnesShowIt)
{
    static const bool s_mounted = QV::DataArchive::Mount(boost::filesystem::path(TS_BINARY_DIR) / "data.qv");
    ASSERT_TRUE(s_mounted);
    QV::ShaderManager::GetInstance().SetResourcePath("shaders/");
    QV::TextureManager::GetInstance().SetResourcePath("Textures/");
    RenderSchemes::OpenSchemeFile(RenderSchemes::k_schemeFile);

    // One block of 8 x 8 x 8 voxels of the value 200.
    std::string path;
    {
        const glm::ivec3 block(8);
        ProjectIO::Project created = ProjectIO::CreateProject(m_folder.Path(), "bright", false);
        const auto type = ProjectIO::DataTypeAndChannelToRasterType(ProjectIO::UINT8, ProjectIO::Channels(1));
        created.Init(ProjectIO::UINT8, ProjectIO::Channels(1), block, 1, 0);
        ASSERT_TRUE(created.AddBlock(ProjectTestSupport::MakeBlock(type, block, 200), 0, 0, MemoryReservation(), false));
        created.Wait();
        created.FinilizeConversion();
        path = created.GetPathToTsjFile().string();
        created.Close();
    }
    // The bound project of the core: the mesh set places its meshes by that project's placement in the room.
    VoxelProject* project = Open(path).release();
    m_core->SetProject(project);
    project->LoadFirstFrame();
    LoadFully(*project);
    project->GetTransformation()->SetTranslation(glm::vec3(0.0f));
    project->GetRenderSchemes()->GetCurrentRender()->EnableOption("MAXPROJECTION", true);

    // Meshes in voxel coordinates, in front of the volume (the camera looks down -z): an opaque blue cube on
    // the left half, a green sphere at opacity 0.5 on the right half.
    auto cube = TestSupport::MakeCubeSurfaceMesh("cube", glm::vec3(2.0f, 4.0f, 9.0f), 1.5f);
    cube->SetColor(glm::vec3(40, 80, 255));
    auto sphere = TestSupport::MakeSphereSurfaceMesh("sphere", glm::vec3(7.5f, 4.0f, 9.0f), 1.6f, 32, 64);
    sphere->SetColor(glm::vec3(0, 255, 0));
    sphere->SetOpacity(0.5f);
    cube->Upload(true);
    sphere->Upload(true);

    constexpr int k_side = 96;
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
    const auto draw = [&](bool withMeshes) {
        project->GetMeshSetPtr()->SetMeshesForTest(withMeshes ? std::vector{sphere, cube}
                                                           : std::vector<std::shared_ptr<SurfaceMesh>>{},
                                                glm::vec3(0.0f), glm::vec3(8.0f));
        project->GetMeshSetPtr()->Update(nullptr, glm::vec3(0.0f, 0.0f, 100.0f), 0.0f);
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
    const TestSupport::Picture bare = draw(false);
    const TestSupport::Picture picture = draw(true);
    TestSupport::WritePng(boost::filesystem::path(TS_BINARY_DIR) / "test-pictures" / "mesh-set-over-project.png",
                          picture);

    // Pixel centres of the two meshes (found by the look of the picture: the cube over the volume's left edge,
    // the sphere over its right edge).
    const int y = k_side / 2;
    const int cubeX = k_side / 2 - k_side / 8;
    const int sphereX = k_side / 2 + k_side / 8;
    const MeshSetOverProjectSample volumeAtCube = Sample(bare, cubeX, y, 2);
    const MeshSetOverProjectSample volumeAtSphere = Sample(bare, sphereX, y, 2);
    ASSERT_GT(volumeAtCube.red, 40) << "the volume alone fills both places";
    ASSERT_GT(volumeAtSphere.red, 40);

    const MeshSetOverProjectSample atCube = Sample(picture, cubeX, y, 2);
    EXPECT_GT(atCube.blue, 200) << "the cube is drawn";
    EXPECT_LT(atCube.red, 60) << "and hides the volume behind it";

    // Blended meshes write no depth: the volume drawn after them is whole where it lies behind the sphere, and
    // beside the volume the sphere lies over the background at half strength.
    const MeshSetOverProjectSample atSphere = Sample(picture, sphereX, y, 2);
    EXPECT_NEAR(atSphere.red, volumeAtSphere.red, 8) << "the volume shows through the sphere";
    const int rimX = k_side * 82 / 100;
    const MeshSetOverProjectSample besideVolume = Sample(bare, rimX, y, 1);
    const MeshSetOverProjectSample sphereRim = Sample(picture, rimX, y, 1);
    EXPECT_EQ(besideVolume.red + besideVolume.green, 0) << "no volume at the sphere's rim";
    EXPECT_GT(sphereRim.green, 60);
    EXPECT_LT(sphereRim.green, 200) << "half strength";
    EXPECT_LT(sphereRim.red, 40);

    target.Release();
    m_core->SetProject(nullptr);
    glBindVertexArray(0);
    glDeleteVertexArrays(1, &vao);
}

// The region of interest of the set's own project: while its box is shown, a mesh that reaches into the box
// stays visible and one wholly outside is hidden; with the box hidden every mesh is shown again.
TEST_F(MeshSetOverProjectGLTest, MeshesOutsideTheShownRegionOfInterestAreHidden)
{
    std::string path;
    {
        const glm::ivec3 block(16);
        ProjectIO::Project created = ProjectIO::CreateProject(m_folder.Path(), "roi", false);
        const auto type = ProjectIO::DataTypeAndChannelToRasterType(ProjectIO::UINT8, ProjectIO::Channels(1));
        created.Init(ProjectIO::UINT8, ProjectIO::Channels(1), block, 1, 0);
        ASSERT_TRUE(created.AddBlock(ProjectTestSupport::MakeBlock(type, block, 50), 0, 0, MemoryReservation(), false));
        created.Wait();
        created.FinilizeConversion();
        path = created.GetPathToTsjFile().string();
        created.Close();
    }
    VoxelProject* project = Open(path).release();
    m_core->SetProject(project);
    // The box of the lower half of the volume along each axis (project coordinates); the meshes are placed in
    // the set's own coordinates, which the set matrix takes into the project's.
    std::shared_ptr<MeshSet> meshes = project->GetMeshSetPtr();
    ASSERT_NE(meshes, nullptr);
    const auto [volumeMin, volumeMax] = project->GetTransformation()->GetBoundingBox();
    const glm::vec3 size = volumeMax - volumeMin;
    const glm::vec3 roiMax = volumeMin + 0.5f * size;
    const glm::mat4 toSet = glm::inverse(meshes->GetSetMatrix());
    const auto cube = [&](const char* name, const glm::vec3& fraction) {
        const glm::vec3 centre(toSet * glm::vec4(volumeMin + fraction * size, 1.0f));
        const float half = 0.08f * glm::length(glm::vec3(toSet * glm::vec4(size.x, 0.0f, 0.0f, 0.0f)));
        auto mesh = TestSupport::MakeCubeSurfaceMesh(name, centre, half);
        mesh->BuildCollisionMesh();
        return mesh;
    };
    auto inside = cube("inside", glm::vec3(0.25f));
    auto straddling = cube("straddling", glm::vec3(0.5f, 0.25f, 0.25f));
    auto outside = cube("outside", glm::vec3(0.8f));
    outside->SetVisible(false);
    meshes->SetMeshesForTest({inside, straddling, outside}, volumeMin, volumeMax);

    ROIManager* roi = project->GetROIManager();
    ASSERT_NE(roi, nullptr);
    roi->SetRoiBB(roiMax, volumeMin, true);
    ASSERT_TRUE(roi->GetShowRoi());
    meshes->ClipToROI();
    EXPECT_TRUE(inside->IsVisible());
    EXPECT_TRUE(straddling->IsVisible());
    EXPECT_FALSE(outside->IsVisible());

    roi->SetShowRoi(false);
    meshes->ClipToROI();
    for (const auto& mesh : {inside, straddling, outside})
        EXPECT_TRUE(mesh->IsVisible()) << mesh->GetName();
}
