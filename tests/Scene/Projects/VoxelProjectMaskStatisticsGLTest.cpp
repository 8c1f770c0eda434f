// The mask statistics pass of an opened two-channel project with two painted masks, through the project's own
// frames: the masks' volumes are counted, one mask histogram is measured per frame on the GPU, and each row of
// "Mask Statistics" must equal a reference computed here from the project's voxels and the painted mask voxels
// read back from the mask octree.

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include <boost/filesystem.hpp>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Tables/MultivariateData/Visualization.h"
#include "Annotations/ROIManager/ROIManager.h"
#include "VolumeRender/Octree/DenseVoxelRenderer.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Framework/QVDataArchive.h"
#include "Render/GL/QVFBO.h"
#include "Render/Scene/QVCamera.h"
#include "Render/Shader/QVShaderManager.h"
#include "Render/Texture/QVTextureManager.h"
#include "VoxelProjectTestSupport.h"

namespace
{

class VoxelProjectMaskStatisticsGLTest : public VoxelProjectTest::Fixture
{
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        if (IsSkipped())
            return;
        // The mask programs come from the data archive.
        static const bool s_mounted = QV::DataArchive::Mount(boost::filesystem::path(TS_BINARY_DIR) / "data.qv");
        ASSERT_TRUE(s_mounted);
        QV::ShaderManager::GetInstance().SetResourcePath("shaders/");
        QV::TextureManager::GetInstance().SetResourcePath("Textures/");
        RenderSchemes::OpenSchemeFile(RenderSchemes::k_schemeFile);
        ConfigManager::SetBoolVariable("demoMode", false);
    }
    void TearDown() override
    {
        m_frames.reset();
        if (m_core)
            m_core->SetProject(nullptr);
        m_project = nullptr;
        RenderSchemes::Free();
        QV::ShaderManager::GetInstance().Release();
        QV::TextureManager::GetInstance().Clear();
        Fixture::TearDown();
    }

    // One frame of the project: its update, then its drawing into a small target, the volume in view.
    void Frame()
    {
        m_frames->Frame(*m_project);
    }

    VoxelProject* m_project = nullptr; // the core's bound project
    std::unique_ptr<VoxelProjectTest::ProjectFrameTarget> m_frames =
        std::make_unique<VoxelProjectTest::ProjectFrameTarget>();
};

// The raw value that makes the parameter hand `want` to the shader.
float MaskStatisticsRawLevel(float want, float min, float max, bool logScale, bool unit)
{
    if (!logScale)
        return want;
    if (!unit)
        return std::log(want);
    return std::log(std::exp(min) + want * (std::exp(max) - std::exp(min)));
}

// Puts every level the volume's programs classify voxels with to its neutral value, so that the histogram bins the
// stored intensities themselves (the statistics are of the intensities as shown).
void MaskStatisticsNeutralLevels(RenderSchemes::Render& render)
{
    const auto setFloat = [&](const char* name, float want)
    {
        if (auto* p = render.FindFloatParameter(name))
        {
            p->value = MaskStatisticsRawLevel(want, p->min, p->max, p->logScale, p->unit);
            EXPECT_NEAR(p->GetValue(), want, 1e-5f) << name;
        }
    };
    const auto setVector = [&](auto* p, const char* name, float want)
    {
        if (!p)
            return;
        for (int c = 0; c < p->value.length(); ++c)
        {
            p->value[c] = MaskStatisticsRawLevel(want, p->min[c], p->max[c], p->logScale, p->unit);
            EXPECT_NEAR(p->GetValue()[c], want, 1e-5f) << name << " " << c;
        }
    };
    setFloat("Brightness", 1.0f);
    setFloat("Contrast", 1.0f);
    setFloat("Brightness  Ch. 4", 1.0f);
    setVector(render.FindVect3Parameter("Brightness"), "Brightness", 1.0f);
    setVector(render.FindVect4Parameter("Contrast"), "Contrast", 1.0f);
    if (auto* p = render.FindVect2Parameter("Threshold"))
    {
        setVector(p, "Threshold", 0.0f);
        p->value.y = MaskStatisticsRawLevel(1.0f, p->min.y, p->max.y, p->logScale, p->unit);
    }
    if (auto* p = render.FindVect2Parameter("Window"))
    {
        setVector(p, "Window", 0.0f);
        p->value.y = MaskStatisticsRawLevel(1.0f, p->min.y, p->max.y, p->logScale, p->unit);
    }
    setVector(render.FindVect4Parameter("RGBA Threshold Low"), "RGBA Threshold Low", 0.0f);
    setVector(render.FindVect4Parameter("RGBA Threshold High"), "RGBA Threshold High", 1.0f);
    setVector(render.FindVect4Parameter("RGBA Window Low"), "RGBA Window Low", 0.0f);
    setVector(render.FindVect4Parameter("RGBA Window High"), "RGBA Window High", 1.0f);
}

double MaskStatisticsCell(const MVD::DataTable& table, size_t column, const std::string& key)
{
    const std::optional<float> value = table.GetColumns().at(column)->GetNumber(key);
    return value ? double(*value) : std::nan("");
}

} // namespace

TEST_F(VoxelProjectMaskStatisticsGLTest, RowsOfTwoPaintedMasksEqualAReferenceFromTheirVoxels)
{
    constexpr int k_side = 8, k_channels = 2;
    // The core's bound project: the octree driver hands the masks' histograms to the core's current project.
    m_project = Open(MakeChannelsProject("statistics", k_channels)).release();
    m_core->SetProject(m_project);
    m_project->LoadFirstFrame();
    LoadFully(*m_project);
    m_project->GetTransformation()->SetTranslation(glm::vec3(0.0f));
    OctreeDriver* octree = m_project->GetOctree();
    std::shared_ptr<DenseVoxelRenderer> dvr = m_project->GetDVR().lock();
    ASSERT_TRUE(octree && dvr);
    Frame();
    ASSERT_FALSE(octree->GetDrawList().empty()) << "the volume is in view";

    // Two spheres, ids 3 and 4, painted into the root block as a stroke is applied to it.
    const OctreeBox box = octree->RootBox();
    const glm::vec3 extent = box.Extent();
    const struct
    {
        uint16_t id;
        glm::vec3 at;
    } strokes[] = {{3, glm::vec3(0.27f, 0.46f, 0.52f)}, {4, glm::vec3(0.71f, 0.55f, 0.44f)}};
    for (const auto& stroke : strokes)
    {
        dvr->SetBrush(box.min + extent * stroke.at, extent.x * 0.2f, false, 0);
        octree->SetMaskID(stroke.id);
        octree->ResetMaskRasterUpdated(false);
        std::unordered_set<int> painted;
        octree->PaintMaskBlock(0, box, glm::mat4(1.0f), painted);
        octree->HandleUpdatedMaskBlocks(true);
    }
    const VolumeTexture maskTexture = octree->GetMaskOctreeVoxelGrid(0);
    ASSERT_EQ(maskTexture.GetSize(), glm::ivec3(k_side)) << "one mask voxel per voxel of the block";
    std::vector<uint16_t> mask(size_t(k_side) * k_side * k_side);
    maskTexture.Bind(0);
    glPixelStorei(GL_PACK_ALIGNMENT, 2);
    glGetTexImage(GL_TEXTURE_3D, 0, GL_RED, GL_UNSIGNED_SHORT, mask.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    maskTexture.Unbind();
    octree->ToggleMaskPreviewMode(true);

    // The project's voxels, as the fixture wrote them (two channels interleaved, x fastest).
    const Raster voxels = ProjectTestSupport::MakeBlock(
        ProjectIO::DataTypeAndChannelToRasterType(ProjectIO::UINT8, ProjectIO::Channels(k_channels)), glm::ivec3(k_side),
        1);
    struct Reference
    {
        int count = 0;
        double minimum[k_channels] = {255, 255}, maximum[k_channels] = {0, 0}, sum[k_channels] = {0, 0};
        std::vector<int> values[k_channels];
    };
    std::map<uint16_t, Reference> references;
    for (int z = 0; z < k_side; ++z)
        for (int y = 0; y < k_side; ++y)
            for (int x = 0; x < k_side; ++x)
            {
                const size_t voxel = size_t(z) * k_side * k_side + size_t(y) * k_side + size_t(x);
                const uint16_t id = mask[voxel];
                if (id == 0)
                    continue;
                Reference& r = references[id];
                ++r.count;
                const size_t at = voxel * k_channels;
                for (int c = 0; c < k_channels; ++c)
                {
                    const int v = voxels.m_data.get()[at + size_t(c)];
                    r.minimum[c] = std::min(r.minimum[c], double(v));
                    r.maximum[c] = std::max(r.maximum[c], double(v));
                    r.values[c].push_back(v);
                }
            }
    ASSERT_EQ(references.size(), 2u);
    for (const auto& [id, r] : references)
        ASSERT_GT(r.count, 10) << id;

    // The masks' volumes, then the statistics pass: one mask a frame. The region menus, which show the volumes,
    // are built again once they are counted.
    m_project->GetROIManager()->SetAreMenusDirty({false, false});
    octree->SetCountVolume(true);
    Frame();
    ASSERT_EQ(octree->GetMaskedTags(), (std::vector<uint16_t>{3, 4}));
    EXPECT_EQ(m_project->GetROIManager()->GetAreMenusDirty(), std::make_pair(true, true));
    World().scatterPlotSource = uint8_t(MVD::MaskStatistics);
    const std::shared_ptr<MVD::Visualization> plot = m_project->GetMultivariateDataMap().at(MVD::MaskStatistics);
    RenderSchemes::Render* render = m_project->GetRenderSchemes()->GetCurrentRender();
    ASSERT_NE(render, nullptr);
    MaskStatisticsNeutralLevels(*render);
    m_project->CreateStackForMaskMVD();
    for (int frame = 0; frame < 12 && plot->GetPoints().size() < 2; ++frame)
        Frame();
    ASSERT_EQ(plot->GetPoints().size(), 2u) << "the pass ends with the plot rebuilt over both masks";
    EXPECT_EQ(plot->GetPoints()[0].id, "3");
    EXPECT_EQ(plot->GetPoints()[1].id, "4");

    const MVD::DataTable& table = plot->GetTable();
    ASSERT_EQ(table.GetColumns().size(), 2u + 5u * k_channels);
    const glm::vec3 roi = m_project->GetROIManager()->GetROIDimensions();
    const double weight = double(roi.x) * double(roi.y) * double(roi.z);
    const double voxelVolume = double(extent.x) * double(extent.y) * double(extent.z) / double(k_side * k_side * k_side);
    for (const auto& [id, r] : references)
    {
        const std::string key = std::to_string(id);
        SCOPED_TRACE("mask " + key);
        EXPECT_EQ(table.GetColumns()[0]->GetNumber(key), float(id));
        EXPECT_NEAR(MaskStatisticsCell(table, 1, key), r.count * voxelVolume, 1e-4 * r.count * voxelVolume);
        for (int c = 0; c < k_channels; ++c)
        {
            SCOPED_TRACE("channel " + std::to_string(c + 1));
            double sum = 0.0, mean = 0.0;
            for (int v : r.values[c])
                sum += v * weight;
            for (int v : r.values[c])
                mean += double(v) / double(r.count);
            double spread = 0.0;
            for (int v : r.values[c])
                spread += (v - mean) * (v - mean) / double(r.count);
            const size_t first = 2 + size_t(c) * 5;
            // The outer edges of the lowest and highest bin: an 8-bit value v fills the bin v - 0.5 .. v + 0.5.
            EXPECT_EQ(MaskStatisticsCell(table, first, key), std::max(r.minimum[c] - 0.5, 0.0));
            EXPECT_EQ(MaskStatisticsCell(table, first + 1, key), std::min(r.maximum[c] + 0.5, 255.0));
            EXPECT_NEAR(MaskStatisticsCell(table, first + 2, key), sum, 1e-3 * sum);
            EXPECT_NEAR(MaskStatisticsCell(table, first + 3, key), mean, 1e-3 * mean);
            EXPECT_NEAR(MaskStatisticsCell(table, first + 4, key), std::sqrt(spread), 1e-3 * std::sqrt(spread) + 1e-6);
        }
    }
}
