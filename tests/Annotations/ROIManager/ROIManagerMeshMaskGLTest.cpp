// A closed mesh made a mask: the renderer's working volume takes the current mask id inside the mesh, the
// mesh's box becomes the locked, stored region (still there after the project is reopened), and a second
// request while one runs is dropped.

#include <sched.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <epoxy/gl.h>
#include <glm/gtc/matrix_transform.hpp>

#include "Annotations/ROIManager/ROIManager.h"
#include "VolumeRender/Octree/DenseVoxelRenderer.h"
#include "Scene/Projects/VoxelProjectTestSupport.h"
#include "Render/Scene/QVCollisionMesh.h"

namespace
{

class ROIManagerMeshMaskGLTest : public VoxelProjectTest::Fixture
{
protected:
    // A finished 8-bit project of one 16^3 block, opened and bound to the Core.
    VoxelProject* OpenMeshMaskProject(std::string& path)
    {
        const glm::ivec3 block(16);
        ProjectIO::Project created = ProjectIO::CreateProject(m_folder.Path(), "meshmask", false);
        created.Init(ProjectIO::UINT8, ProjectIO::SingleChannel, block, 1, 0);
        EXPECT_TRUE(created.AddBlock(Raster::ConstructEmpty(Raster::R8, block), 0, 0, MemoryReservation(), false));
        created.Wait();
        created.FinilizeConversion();
        path = created.GetPathToTsjFile().string();
        created.Close();
        VoxelProject* bound = Open(path).release();
        m_core->SetProject(bound);
        return bound;
    }
};

// A closed sphere of `rings` x `segments` quads around `centre`.
QV::CollisionMesh SphereCollisionMesh(const glm::vec3& centre, float radius, int rings, int segments)
{
    std::vector<float> vertices;
    for (int r = 0; r <= rings; ++r)
        for (int s = 0; s <= segments; ++s)
        {
            const float theta = float(M_PI) * float(r) / float(rings), phi = 2.0f * float(M_PI) * float(s) / float(segments);
            const glm::vec3 p = centre + radius * glm::vec3(std::sin(theta) * std::cos(phi),
                                                            std::sin(theta) * std::sin(phi), std::cos(theta));
            vertices.insert(vertices.end(), {p.x, p.y, p.z});
        }
    std::vector<uint32_t> indices;
    const uint32_t row = uint32_t(segments + 1);
    for (int r = 0; r < rings; ++r)
        for (int s = 0; s < segments; ++s)
        {
            const uint32_t a = uint32_t(r) * row + uint32_t(s), b = a + row;
            indices.insert(indices.end(), {a, b, a + 1, a + 1, b, b + 1});
        }
    QV::CollisionMesh mesh;
    EXPECT_TRUE(mesh.Build(std::move(vertices), std::move(indices)));
    return mesh;
}

std::vector<uint16_t> MaskedVolumeTexels(const DenseVoxelRenderer& dvr)
{
    const VolumeTexture texture = dvr.GetMaskedVolumeTexture();
    const glm::ivec3 size = texture.GetSize();
    std::vector<uint16_t> texels(size_t(size.x) * size_t(size.y) * size_t(size.z));
    texture.Bind(0);
    glPixelStorei(GL_PACK_ALIGNMENT, 2);
    glGetTexImage(GL_TEXTURE_3D, 0, GL_RED, GL_UNSIGNED_SHORT, texels.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    texture.Unbind();
    return texels;
}

} // namespace

TEST_F(ROIManagerMeshMaskGLTest, TheInsideOfAClosedMeshBecomesTheCurrentMask)
{
    std::string path;
    VoxelProject* project = OpenMeshMaskProject(path);
    ROIManager* roi = project->GetROIManager();
    const std::shared_ptr<DenseVoxelRenderer> dvr = project->GetDVR().lock();
    ASSERT_TRUE(roi && dvr);
    const int storedBefore = roi->GetROICount();

    // The working volume of 16^3 voxels, each tested at its centre in the mesh's coordinates (voxels here).
    dvr->SetMaskedVolumeSize(glm::ivec3(16));
    const glm::vec3 centre(8.0f);
    const float radius = 5.0f;
    const QV::CollisionMesh sphere = SphereCollisionMesh(centre, radius, 48, 64);
    const glm::mat4 voxelToMesh = glm::translate(glm::mat4(1.0f), glm::vec3(0.5f));
    const auto [p, q] = project->GetTransformation()->GetBoundingBox();
    const ROIManager::aabbf volumeBox{glm::min(p, q), glm::max(p, q)};
    const ROIManager::aabbf roiBox{volumeBox.first + 0.25f * (volumeBox.second - volumeBox.first),
                                   volumeBox.first + 0.75f * (volumeBox.second - volumeBox.first)};
    roi->SetMaskID(7);
    roi->MeshToMask(roiBox, volumeBox, voxelToMesh, dvr, &sphere);
    EXPECT_TRUE(roi->GetHasRunningTasks());
    // Until the first has handed its result over, a second request is dropped.
    roi->SetMaskID(9);
    roi->MeshToMask(roiBox, volumeBox, voxelToMesh, dvr, &sphere);
    while (roi->GetHasRunningTasks())
    {
        roi->Update(nullptr, project);
        sched_yield();
    }

    const std::vector<uint16_t> texels = MaskedVolumeTexels(*dvr);
    ASSERT_EQ(texels.size(), 16u * 16u * 16u);
    int wrong = 0, inside = 0;
    for (int z = 0; z < 16; ++z)
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
            {
                const float d = glm::length(glm::vec3(x, y, z) + 0.5f - centre);
                const uint16_t id = texels[(size_t(z) * 16 + size_t(y)) * 16 + size_t(x)];
                inside += id != 0;
                // The polygonal sphere lies a little inside the round one: only voxels clear of the surface count.
                if (d < radius - 0.1f)
                    wrong += id != 7;
                else if (d > radius)
                    wrong += id != 0;
            }
    EXPECT_EQ(wrong, 0);
    EXPECT_NEAR(double(inside), 4.0 / 3.0 * M_PI * std::pow(radius, 3.0), 60.0);

    EXPECT_TRUE(roi->GetLocked());
    EXPECT_EQ(roi->GetROICount(), storedBefore + 1);
    const glm::vec3 low = roi->GetMin(), high = roi->GetMax();
    EXPECT_NEAR(glm::length(low - roiBox.first), 0.0f, 1e-4f);
    EXPECT_NEAR(glm::length(high - roiBox.second), 0.0f, 1e-4f);

    // The stored region is there in a later session.
    m_core->SetProject(nullptr);
    VoxelProject* reopened = Open(path).release();
    m_core->SetProject(reopened);
    EXPECT_EQ(reopened->GetROIManager()->GetROICount(), storedBefore + 1);
}
