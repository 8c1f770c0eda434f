// The voxel project's drawing with the engine's own programs from the data archive: the volume composites
// against the depth texture the caller gives as the eye's.

#include <algorithm>
#include <string>

#include <boost/filesystem.hpp>

#include "VolumeRender/Placement/ITransformation.h"
#include "Framework/QVDataArchive.h"
#include "Render/GL/QVFBO.h"
#include "Render/Scene/QVCamera.h"
#include "Render/Shader/QVShaderManager.h"
#include "Render/Texture/QVTextureManager.h"
#include "VoxelProjectTestSupport.h"

namespace
{
class VoxelProjectDrawGLTest : public VoxelProjectTest::Fixture
{
protected:
    void TearDown() override
    {
        // Programs and textures made in this test's context go with it.
        RenderSchemes::Free();
        QV::ShaderManager::GetInstance().Release();
        QV::TextureManager::GetInstance().Clear();
        Fixture::TearDown();
    }

    // The render modes read again from the archive, so that their programs are found.
    static void UseTheArchivesRenderModes()
    {
        static const bool s_mounted =
            QV::DataArchive::Mount(boost::filesystem::path(TS_BINARY_DIR) / "data.qv");
        ASSERT_TRUE(s_mounted);
        QV::ShaderManager::GetInstance().SetResourcePath("shaders/");
        QV::TextureManager::GetInstance().SetResourcePath("Textures/");
        RenderSchemes::OpenSchemeFile(RenderSchemes::k_schemeFile);
    }
};
} // namespace

// The eye's depth texture, against which the volume composites, is the one the caller gives, whatever target
// is bound: a depth of 0 everywhere hides the volume, a depth of 1 shows it.
TEST_F(VoxelProjectDrawGLTest, TheVolumeCompositesAgainstTheDepthTextureItIsGiven)
{
    UseTheArchivesRenderModes();

    // One block of the value 200.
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
    std::unique_ptr<VoxelProject> project = Open(path);
    project->LoadFirstFrame();
    LoadFully(*project);
    project->GetTransformation()->SetTranslation(glm::vec3(0.0f));
    project->GetRenderSchemes()->GetCurrentRender()->EnableOption("MAXPROJECTION", true);

    constexpr int k_side = 64;
    QV::Camera camera;
    camera.SetClipPlanes(0.1f, 20.0f);
    camera.SetPerspective(60.0f, 1.0f);
    camera.SetPosition(glm::vec3(0.0f, 0.0f, 3.0f));
    camera.SetDirection(glm::vec3(0.0f, 0.0f, -1.0f));
    camera.Update();
    GLuint vao = 0;
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    QV::FBO target;
    QV::FBO other;
    target.Init(k_side, k_side, true, false, true, false);
    other.Init(k_side, k_side, true, false, true, false);
    const auto clear = [](QV::FBO& fbo, float depth)
    {
        fbo.Bind();
        glViewport(0, 0, k_side, k_side);
        glClearColor(0, 0, 0, 0);
        glClearDepth(depth);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glClearDepth(1.0);
    };
    // The brightest red of the picture drawn into `target` with `depthTexture` as the eye's depth.
    const auto draw = [&](float targetDepth, float otherDepth, unsigned int depthTexture)
    {
        clear(other, otherDepth);
        clear(target, targetDepth);
        project->OnNonUIRender(target.GetFramebuffer(), false, &camera, depthTexture);
        target.Bind();
        const TestSupport::Picture picture = TestSupport::ReadPixels(k_side, k_side);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        int brightest = 0;
        for (int y = 0; y < k_side; ++y)
            for (int x = 0; x < k_side; ++x)
                brightest = std::max(brightest, int(picture.At(x, y)[0]));
        return brightest;
    };
    const unsigned int targetDepth = target.GetDepthTexture()->GetName();
    const unsigned int otherDepth = other.GetDepthTexture()->GetName();
    EXPECT_GT(draw(1.0f, 0.0f, targetDepth), 40) << "the target's far depth";
    EXPECT_EQ(draw(0.0f, 1.0f, targetDepth), 0) << "the target's near depth";
    EXPECT_GT(draw(0.0f, 1.0f, otherDepth), 40) << "another far depth texture";
    EXPECT_EQ(draw(1.0f, 0.0f, otherDepth), 0) << "another near depth texture";

    target.Release();
    other.Release();
    glBindVertexArray(0);
    glDeleteVertexArrays(1, &vao);
}
