// Surfaces extracted from a two-label mask, handed to a mesh set through the mesh manager the way the creation
// from masks finishes: announced at once, uploaded and added on the frame thread, the pending count back at 0;
// then the set draws them and the picture shows each label's surface in its colour where its voxels are.

#include <algorithm>

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "Meshes/MeshManager/MeshManager.h"
#include "Meshes/MeshSet/MeshSet.h"
#include "Meshes/MeshSet/SurfaceMesh.h"
#include "Volumes/MarchingCubes.h"
#include "GLTestSupport.h"
#include "Render/GL/QVFBO.h"
#include "Render/Scene/QVCamera.h"
#include "Support/ShippedRendering.h"

namespace
{

constexpr int k_maskSide = 32;
constexpr int k_maskPicture = 96;
constexpr uint16_t k_ballLabel = 3;
constexpr uint16_t k_boxLabel = 12;

// A ball left of the centre and a box right of it, in a 16-bit mask cut into blocks of 16 voxels.
std::map<uint16_t, std::shared_ptr<MarchingCubes::Mesh>> SurfacesOfTheMask()
{
    Raster mask = Raster::ConstructEmpty(Raster::R16, glm::ivec3(k_maskSide + 1));
    for (int z = 0; z < k_maskSide; ++z)
        for (int y = 0; y < k_maskSide; ++y)
        {
            auto* row = reinterpret_cast<uint16_t*>(mask.GetScanLinePtr(y, z));
            for (int x = 0; x < k_maskSide; ++x)
            {
                const glm::vec3 d = glm::vec3(x, y, z) + 0.5f - glm::vec3(9.0f, 16.0f, 16.0f);
                if (glm::dot(d, d) <= 49.0f)
                    row[x] = k_ballLabel;
                else if (x >= 19 && x < 29 && y >= 11 && y < 21 && z >= 11 && z < 21)
                    row[x] = k_boxLabel;
            }
        }
    MarchingCubes::PieceStore store;
    store.Reset(true);
    for (int bz = 0; bz < k_maskSide; bz += 16)
        for (int by = 0; by < k_maskSide; by += 16)
            for (int bx = 0; bx < k_maskSide; bx += 16)
            {
                const glm::ivec3 origin(bx, by, bz);
                MarchingCubes::ExtractLabels(mask.Crop(origin, glm::ivec3(17)), {glm::ivec3(0), glm::ivec3(16)},
                                             {k_ballLabel, k_boxLabel}, origin, glm::ivec3(k_maskSide), store);
            }
    // Voxel coordinates to a unit cube about the origin.
    const glm::mat4 placement = glm::scale(glm::translate(glm::mat4(1.0f), glm::vec3(-0.5f)),
                                           glm::vec3(1.0f / k_maskSide));
    std::map<uint16_t, std::shared_ptr<MarchingCubes::Mesh>> surfaces;
    for (const uint16_t label : {k_ballLabel, k_boxLabel})
    {
        auto surface = MarchingCubes::MergePieces(store, false, label);
        MarchingCubes::ComputeNormals(*surface);
        MarchingCubes::TransformMesh(*surface, placement, true);
        surfaces[label] = surface;
    }
    return surfaces;
}

class MeshFromMaskGLTest : public TestSupport::GLTest
{
public:
    static void TearDownTestSuite()
    {
        TestSupport::FreeShippedRendering();
        GLTest::TearDownTestSuite();
    }
};

TEST_F(MeshFromMaskGLTest, LabelsOfAMaskBecomeMeshesTheSetDraws)
{
    ASSERT_TRUE(TestSupport::LoadShippedRendering());
    const auto surfaces = SurfacesOfTheMask();
    MeshManager manager;
    auto set = std::make_shared<MeshSet>(nullptr, false);

    const std::map<uint16_t, std::pair<std::string, glm::vec3>> named = {
        {k_ballLabel, {"ball.obj", glm::vec3(230, 40, 30)}}, {k_boxLabel, {"box.obj", glm::vec3(40, 220, 60)}}};
    manager.AddPendingMeshes(int32_t(named.size()));
    for (const auto& [label, nameAndColour] : named)
    {
        const MarchingCubes::Mesh& surface = *surfaces.at(label);
        ASSERT_GT(surface.triangleCount, 0u);
        auto mesh = manager.CreateSurfaceMesh(surface, nameAndColour.first);
        ASSERT_EQ(uint64_t(mesh->GetVertexCount()), surface.vertexCount);
        ASSERT_EQ(uint64_t(mesh->GetIndexCount()), 3 * surface.triangleCount);
        manager.AddNewMesh(set.get(), nameAndColour.first, mesh, nameAndColour.second);
    }
    // Announced at once with their boxes; nothing is in the set before a frame hands them over.
    EXPECT_TRUE(set->HasMeshBox("ball.obj"));
    EXPECT_TRUE(set->HasMeshBox("box.obj"));
    EXPECT_TRUE(set->GetMeshList().empty());
    EXPECT_TRUE(manager.IsLoading());
    for (int frame = 0; frame < 100 && manager.IsLoading(); ++frame)
    {
        manager.WaitForLoadingJobs();
        manager.Update();
    }
    ASSERT_FALSE(manager.IsLoading());
    ASSERT_EQ(set->GetMeshList().size(), 2u);
    EXPECT_TRUE(set->GetPendingMeshNames().empty());
    EXPECT_EQ(set->GetTemporaryCount(), 2u);
    for (const auto& mesh : set->GetMeshList())
    {
        EXPECT_TRUE(mesh->IsUploaded());
        // The CPU copies stay for saving.
        EXPECT_FALSE(mesh->GetVertices().empty());
    }

    QV::Camera camera;
    camera.SetClipPlanes(0.1f, 20.0f);
    camera.SetPerspective(40.0f, 1.0f);
    camera.SetPosition(glm::vec3(0.0f, 0.0f, 2.2f));
    camera.SetDirection(glm::vec3(0.0f, 0.0f, -1.0f));
    camera.Update();
    QV::FBO target;
    target.Init(k_maskPicture, k_maskPicture, true, false, true, false);
    set->Update(nullptr, camera.GetPosition(), 0.0f);
    target.Bind();
    glViewport(0, 0, k_maskPicture, k_maskPicture);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    set->Draw(&camera);
    const TestSupport::Picture picture = TestSupport::ReadPixels(k_maskPicture, k_maskPicture);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    target.Release();
    TestSupport::WritePng(boost::filesystem::path(TS_BINARY_DIR) / "tool-frames" / "mesh-from-mask.png", picture);

    // The ball's centre lies at x = 9 of 32 voxels (-0.22 in the unit cube), the box's at 24 (+0.25); the view
    // spans about +-0.8 at their distance.
    const auto at = [&](float u, float v) { return picture.At(int(u * k_maskPicture), int(v * k_maskPicture)); };
    const unsigned char* ball = at(0.36f, 0.5f);
    const unsigned char* box = at(0.66f, 0.5f);
    EXPECT_GT(ball[0], 2 * ball[1]) << "the ball is drawn red";
    EXPECT_GT(box[1], 2 * box[0]) << "the box is drawn green";
    for (const auto& corner : {at(0.02f, 0.02f), at(0.97f, 0.97f), at(0.5f, 0.05f)})
        EXPECT_LT(int(corner[0]) + corner[1] + corner[2], 10) << "nothing outside the labels";
}

} // namespace
