// The mask raster from counting points over a converted project: the points strictly inside the region of
// interest mark exactly the texels a reference computed here from the same points gives, in the renderer's
// masked volume, which the renderer then uses; a second raster replaces the first.

#include <random>
#include <set>
#include <tuple>
#include <vector>

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/CountingPointManager/CountingPointManager.h"
#include "Annotations/ROIManager/ROIManager.h"
#include "VolumeRender/Octree/DenseVoxelRenderer.h"
#include "GLTestSupport.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/Scene/QVModelLoader.h"
#include "Support/ConvertedStack.h"
#include "Support/ShippedRendering.h"
#include "Support/ToolKitGLTest.h"
#include "Support/ToolTestKit.h"

namespace
{
using Texel = std::tuple<int, int, int>;

class CountingMaskRasterGLTest : public TestSupport::ToolKitGLTest
{
protected:
    static void SetUpTestSuite() { SetUpToolSuite("CountingMaskRasterGLTest"); }
    void SetUp() override
    {
        ToolKitGLTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_kit = std::make_unique<TestSupport::TwoHandToolchain>(TestSupport::ShippedToolchainXml());
    }
    void TearDown() override
    {
        if (!IsSkipped())
        {
            m_kit.reset();
            QV::ModelLoader::ClearCache();
        }
        TestSupport::GLTest::TearDown();
    }

    // The texels of the masked volume that hold anything.
    static std::set<Texel> MarkedTexels(const DenseVoxelRenderer& dvr)
    {
        const glm::ivec3 size = dvr.GetMaskedVolumeTexture().GetSize();
        std::vector<uint16_t> texels(size_t(size.x) * size.y * size.z, 0);
        glBindTexture(GL_TEXTURE_3D, dvr.GetMaskedVolumeTexture().GetTextureID());
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_3D, 0, GL_RED, GL_UNSIGNED_SHORT, texels.data());
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glBindTexture(GL_TEXTURE_3D, 0);
        std::set<Texel> marked;
        for (int z = 0; z < size.z; ++z)
            for (int y = 0; y < size.y; ++y)
                for (int x = 0; x < size.x; ++x)
                    if (texels[(size_t(z) * size.y + y) * size.x + x] != 0)
                        marked.insert({x, y, z});
        return marked;
    }

    // Where each point strictly inside the box falls on a grid of `cells` over the box.
    static std::set<Texel> Reference(const std::vector<glm::vec3>& points, glm::vec3 min, glm::vec3 max,
                                     glm::ivec3 cells)
    {
        std::set<Texel> texels;
        for (const glm::vec3& p : points)
        {
            if (!(glm::all(glm::lessThan(min, p)) && glm::all(glm::lessThan(p, max))))
                continue;
            const glm::vec3 at = (p - min) * glm::vec3(cells) / (max - min);
            texels.insert({int(std::floor(at.x)), int(std::floor(at.y)), int(std::floor(at.z))});
        }
        return texels;
    }

    std::unique_ptr<TestSupport::TwoHandToolchain> m_kit;
};
} // namespace

TEST_F(CountingMaskRasterGLTest, PointsInsideTheRegionMarkTheirTexelsAndASecondRasterReplacesTheFirst)
{
    TestSupport::ConvertedStack stack("MaskCells", {32, 32, 16});
    ASSERT_TRUE(stack.Converted()) << stack.Error();
    VoxelProject& project = m_kit->OpenProject(stack.ProjectFile());
    const std::shared_ptr<DenseVoxelRenderer> dvr = project.GetDVR().lock();
    ASSERT_NE(dvr, nullptr);
    const glm::ivec3 cells = project.GetProjectFile().GetBlockSize();
    ASSERT_TRUE(glm::all(glm::greaterThan(cells, glm::ivec3(0))));

    const glm::vec3 min(-0.4f, -0.3f, -0.2f), max(0.4f, 0.5f, 0.2f);
    ROIManager& roi = *project.GetROIManager();
    roi.SetRoiBB(min, max, true);
    ASSERT_EQ(roi.GetMin(), min);
    ASSERT_EQ(roi.GetMax(), max);

    // A thousand points (two rows of the dispatch grid) at texel centres, so that rounding cannot move one
    // across a texel's border; then some on the faces and outside; every colour.
    std::mt19937 random(103);
    const glm::vec3 cell = (max - min) / glm::vec3(cells);
    std::vector<glm::vec3> first;
    for (int i = 0; i < 1000; ++i)
    {
        const glm::ivec3 at(std::uniform_int_distribution<int>(0, cells.x - 1)(random),
                            std::uniform_int_distribution<int>(0, cells.y - 1)(random),
                            std::uniform_int_distribution<int>(0, cells.z - 1)(random));
        first.push_back(min + (glm::vec3(at) + 0.5f) * cell);
    }
    first.push_back({-0.4f, 0.0f, 0.0f}); // on the minimum x face
    first.push_back({0.0f, 0.5f, 0.0f});  // on the maximum y face
    first.push_back({0.9f, 0.0f, 0.0f});  // outside
    CountingPointManager& points = *project.GetCountingPointManager();
    ConfigManager::SetBoolVariable("demoMode", true); // nothing to store
    points.EraseAllPoints();
    for (size_t i = 0; i < first.size(); ++i)
        points.InsertPoint(first[i], int32_t(i % 7));
    points.SetColorVisible(2, false); // hidden colours are written like the others
    ConfigManager::SetBoolVariable("demoMode", false);

    dvr->SetUseMaskedVolume(false);
    points.CreateMaskRasterWithPoints(&project);
    EXPECT_TRUE(dvr->GetUseMaskedVolume());
    const std::set<Texel> reference = Reference(first, min, max, cells);
    ASSERT_GT(reference.size(), 500u);
    EXPECT_EQ(dvr->GetMaskedVolumeTexture().GetSize(), cells);
    EXPECT_EQ(MarkedTexels(*dvr), reference);

    // A second raster starts from zeros.
    const std::vector<glm::vec3> second = {min + 0.5f * cell, max - 1.5f * cell};
    ConfigManager::SetBoolVariable("demoMode", true);
    points.EraseAllPoints();
    for (const glm::vec3& p : second)
        points.InsertPoint(p, 0);
    ConfigManager::SetBoolVariable("demoMode", false);
    points.CreateMaskRasterWithPoints(&project);
    EXPECT_EQ(MarkedTexels(*dvr), Reference(second, min, max, cells));

    // No point inside: the raster is empty and still in use.
    dvr->SetUseMaskedVolume(false);
    roi.SetRoiBB(glm::vec3(0.2f), glm::vec3(0.3f), true);
    points.CreateMaskRasterWithPoints(&project);
    EXPECT_TRUE(MarkedTexels(*dvr).empty());
    EXPECT_TRUE(dvr->GetUseMaskedVolume());
}
