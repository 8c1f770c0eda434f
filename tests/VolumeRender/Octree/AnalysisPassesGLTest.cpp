// The analysis step of the drawing pass over real projects whose blocks are all resident: the histogram of the
// drawn blocks against the bins of their voxels counted here, the automatic window and threshold through the
// shared rule, colocalisation, the mask volumes weighted by the volume of each drawn block's voxels, one request
// per frame in order, the ray pass's grid, batches, and buffers gone after every read-back.

#include <cmath>
#include <functional>
#include <map>
#include <set>

#include <glm/gtc/matrix_transform.hpp>

#include "App/Core.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "VolumeRender/Octree/AutoWindow.h"
#include "VolumeRender/Octree/DenseVoxelRenderer.h"
#include "VolumeRender/Octree/OctreeBlockCoordinate.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "VolumeRender/Octree/OctreeTestSupport.h"
#include "VolumeRender/RenderSchemes/RenderSchemes.h"
#include "GLTestSupport.h"
#include "Support/ShippedRendering.h"
#include "Multiplayer/MultiplayerClient.h"
#include "ProjectFileIO/ProjectIO.h"
#include "ProjectFileIO/ProjectTestSupport.h"
#include "SceneObjects/ProjectLeaves/UserCoordinateFrameTransformation.h"
#include "Scene/Projects/VoxelProject.h"
#include "Framework/QVDataArchive.h"
#include "Render/Shader/QVShaderManager.h"
#include "Render/Texture/QVTextureManager.h"
#include "Scene/RayCaster/RayCaster.h"
#include "SceneTestSupport.h"
#include "Multiplayer/StateSync/WorldState.h"

namespace
{
namespace fs = boost::filesystem;
using OctreeTest::Layout;
using OctreeTest::MakeFunctionProject;
using OctreeTest::VoxelFunction;

// The bins of the voxels of one level (`step` finest voxels a side), as the histogram pass bins them with
// neutral levels.
std::vector<double> LevelBins(const Layout& layout, int step, int channel, const VoxelFunction& value)
{
    const int side = layout.block << layout.height;
    const float top = layout.type == ProjectIO::UINT16 ? 65535.0f : 255.0f;
    std::vector<double> bins(256, 0.0);
    for (int z = 0; z < side; z += step)
        for (int y = 0; y < side; y += step)
            for (int x = 0; x < side; x += step)
                bins[size_t(AutoWindow::HistogramBin(value(x, y, z, channel) / top))] += 1.0;
    return bins;
}

// The fraction a bin of the plain histogram stands for (it is kept on the display scale log2(100 f + 1) / log2(101)).
double FractionOf(float shown)
{
    return (std::exp2(double(shown) * std::log2(101.0)) - 1.0) / 100.0;
}

class AnalysisPassesGLTest : public TestSupport::GLTest
{
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        if (IsSkipped() || HasFailure())
            return;
        ASSERT_TRUE(TestSupport::LoadShippedRendering());
        ConfigManager::SetIntVariable("maxLevel", 0);
        ConfigManager::SetFloatVariable("blockStop", 1.0e9f);
        ConfigManager::SetFloatVariable("headClippingRadius", 0.0f);
        glGenVertexArrays(1, &m_vao);
        glBindVertexArray(m_vao);
        m_camera.SetClipPlanes(0.1f, 20.0f);
        m_camera.SetPerspective(60.0f, 1.0f);
        m_camera.SetPosition(glm::vec3(0.0f, 0.0f, 3.0f));
        m_camera.SetDirection(glm::vec3(0.0f, 0.0f, -1.0f));
        m_camera.Update();
        m_dvr.Init(100, 100);
        m_scene.Init(32, 32, true, false, true, false);
    }
    void TearDown() override
    {
        OctreeDriver::SetAnalysisStorageLimit(0);
        m_driver.reset();
        m_core.reset();
        m_project = ProjectIO::Project();
        m_schemes.reset();
        m_scene.Release();
        ConfigManager::SetFloatVariable("blockStop", 1.0f);
        if (m_vao)
        {
            glBindVertexArray(0);
            glDeleteVertexArrays(1, &m_vao);
        }
        glEnable(GL_FRAMEBUFFER_SRGB);
        GLTest::TearDown();
    }
    static void TearDownTestSuite()
    {
        TestSupport::FreeShippedRendering();
        GLTest::TearDownTestSuite();
    }

    // Opens a new project of that layout; with `core`, the driver is bound through a Core whose bound project
    // is a voxel project (not opened), for the ray caster, the menus and the room's client.
    void Open(const Layout& layout, const VoxelFunction& value, bool core = false)
    {
        m_layout = layout;
        m_driver.reset();
        m_core.reset();
        m_schemes = std::make_unique<RenderSchemes>();
        const int channels = layout.channels;
        if (RenderSchemes::Render* render = m_schemes->GetCurrentRender())
            render->EnableOption("COLORRGB", channels > 1, false);
        m_project = ProjectIO::OpenProject(MakeFunctionProject(m_folder.Path(), "P" + std::to_string(++m_made),
                                                               layout, value));
        ASSERT_EQ(m_project.GetStatus(), ProjectIO::PS_VALID);
        if (core)
        {
            m_core = std::make_unique<Core>(glm::tvec2<int>(96, 96), false);
            CoreTestAccess::InstallSceneServices(*m_core);
            CoreTestAccess::InstallVoxelServices(*m_core);
            m_core->SetProject(new VoxelProject(m_core.get(), false));
        }
        m_driver = std::make_shared<OctreeDriver>();
        m_driver->SetFreeVideoMemoryReader([] { return int64_t(1) << 20; });
        m_driver->Init(m_project, &m_placement, m_schemes.get(), &m_dvr, m_core.get(), false);
        m_driver->SetCamera(m_camera);
        m_driver->SetUseFakeHeadPosition(true);
        m_driver->SetFakeHeadPosition(glm::vec3(0.0f, 0.0f, 3.0f));
        m_driver->SetUseHeadClipping(false);
        for (int i = 0; i < 8; ++i)
        {
            m_driver->Update();
            m_project.Wait();
        }
        for (int node = 0; node < m_driver->GetNodeCount(); ++node)
            ASSERT_TRUE(m_driver->GetNodeByID(node)->texture.IsLoaded()) << node;
    }

    // The next draws list the blocks of one level.
    void DrawLevel(int level)
    {
        const int count = m_driver->GetNodeCount();
        m_driver->GetLeafNodeFlags().assign(size_t(count), false);
        m_driver->GetInRoiNodeFlags().assign(size_t(count), true);
        m_driver->GetEmptyNodeFlags().assign(size_t(count), false);
        for (int node = 0; node < count; ++node)
            if (OctreeDriver::NodeLevel(node, 8) == level)
                m_driver->GetLeafNodeFlags()[size_t(node)] = true;
    }

    void DrawFrame()
    {
        m_scene.Bind();
        glViewport(0, 0, 32, 32);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        m_driver->Draw(m_scene.GetDepthTexture()->GetName(), false, &m_camera);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        GLint bound = -1;
        glGetIntegerv(GL_SHADER_STORAGE_BUFFER_BINDING, &bound);
        EXPECT_EQ(bound, 0) << "no storage buffer stays bound";
        EXPECT_EQ(OctreeDriver::GetAnalysisBufferBytes(), 0) << "every analysis buffer is deleted";
    }

    RenderSchemes::Render* Render() { return m_schemes->GetCurrentRender(); }

    // The volume of one voxel of a block of `level`: the placement's box (2 units a side) over its voxels.
    double VoxelVolume(int level) const
    {
        const double side = 2.0 / double(m_layout.block << level);
        return side * side * side;
    }

    GLuint m_vao = 0;
    ProjectTestSupport::ScratchFolder m_folder;
    ProjectIO::Project m_project;
    Layout m_layout;
    int m_made = 0;
    UserCoordinateFrameTransformation m_placement;
    QV::Camera m_camera;
    DenseVoxelRenderer m_dvr;
    std::unique_ptr<RenderSchemes> m_schemes;
    std::unique_ptr<Core> m_core;
    std::shared_ptr<OctreeDriver> m_driver;
    QV::FBO m_scene;
};

int Scrambled(int x, int y, int z, int)
{
    return (x * 37 + y * 11 + z * 5) % 256;
}

int Ramp16(int x, int y, int z, int)
{
    return x * 2000 + y * 40 + z;
}
} // namespace

TEST_F(AnalysisPassesGLTest, HistogramOfTheDrawnBlocksEqualsTheirVoxelsBins)
{
    struct Case
    {
        const char* name;
        Layout layout;
        VoxelFunction value;
        int drawnLevel;
        float shift = 0.0f;  // of a signed source, as its reader records it
    };
    const Case cases[] = {
        {"one 8-bit block", {ProjectIO::UINT8, 1, 0, 16}, Scrambled, 0},
        {"16-bit, the eight finest blocks", {ProjectIO::UINT16, 1, 1, 16}, Ramp16, 1},
        {"8-bit, the root of two levels", {ProjectIO::UINT8, 1, 1, 16}, Scrambled, 0},
        {"16-bit stored from a signed source", {ProjectIO::UINT16, 1, 1, 16}, Ramp16, 1, -32768.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Open(c.layout, c.value);
        if (c.shift != 0.0f)
            m_project.GetDBAccessor().SetValue("DCMBiasAndScale", glm::vec4(0.0f, 1.0f, 16.0f, c.shift));
        DrawLevel(c.drawnLevel);
        m_driver->SetCreateHistogram(true, 0, false);
        DrawFrame();
        EXPECT_FALSE(m_driver->GetCreateHistogram());
        EXPECT_TRUE(m_driver->GetIsHistogramReady());
        ASSERT_EQ(m_driver->GetDrawList().size(), c.drawnLevel == 0 ? 1u : 8u);

        const std::vector<double> bins = LevelBins(c.layout, 1 << (c.layout.height - c.drawnLevel), 0, c.value);
        double total = 0.0, average = 0.0;
        for (double count : bins)
            total += count;
        const std::vector<glm::vec4> histogram = m_driver->GetHistogram();
        ASSERT_EQ(histogram.size(), 256u);
        int wrong = 0;
        for (size_t b = 0; b < 256; ++b)
        {
            wrong += std::abs(FractionOf(histogram[b].x) * total - bins[b]) > 1e-2;
            EXPECT_EQ(histogram[b].y, 0.0f) << "a channel the project lacks stays empty";
            if (b > 0)
                average += double(b) * bins[b] / total;
        }
        EXPECT_EQ(wrong, 0);
        ASSERT_TRUE(m_driver->GetAverageIntensities()[0].has_value());
        // In data terms: with the full window, bin b is the stored value b / 255 of the type's full scale.
        const double perBin = (c.layout.type == ProjectIO::UINT16 ? 65535.0 : 255.0) / 255.0;
        // Every voxel of a signed source is shifted back, so the mean is too (and may be negative).
        EXPECT_NEAR(*m_driver->GetAverageIntensities()[0], average * perBin + c.shift, 1e-3 * perBin);
        EXPECT_FALSE(m_driver->GetAverageIntensities()[1].has_value()) << "a channel the project lacks has none";
        EXPECT_EQ(m_driver->GetPorosity(), 0.0f) << "nothing is thresholded away";
    }
}

TEST_F(AnalysisPassesGLTest, PorosityIsTheShareOfVoxelsBelowTheThreshold)
{
    Open({ProjectIO::UINT8, 1, 1, 16}, Scrambled);
    DrawLevel(1);
    // A threshold whose effective low end is 0.5.
    auto* threshold = Render()->FindVect2Parameter("Threshold");
    threshold->value = glm::vec2(std::log(0.5f * (1.0f - std::exp(-4.0f)) + std::exp(-4.0f)), 0.0f);
    const float low = threshold->GetValue().x;
    ASSERT_NEAR(low, 0.5f, 1e-5f);
    int below = 0;
    for (int z = 0; z < 32; ++z)
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                below += Scrambled(x, y, z, 0) / 255.0f < low;
    m_driver->SetCreateHistogram(true, 0, false);
    DrawFrame();
    EXPECT_NEAR(m_driver->GetPorosity(), below / 32768.0, 1e-6);
    // Thresholded voxels show as 0: they are in bin 0.
    EXPECT_NEAR(FractionOf(m_driver->GetHistogram()[0].x), below / 32768.0, 1e-5);
}

TEST_F(AnalysisPassesGLTest, AutomaticWindowAndThresholdComeFromTheSharedRule)
{
    const Layout layout{ProjectIO::UINT16, 1, 1, 16};
    Open(layout, Ramp16, true);
    DrawLevel(1);
    const std::vector<double> bins = LevelBins(layout, 1, 0, Ramp16);
    const glm::vec2 saturated(0.1f, 0.05f);
    const auto window = AutoWindow::AutoWindowFromHistogram(bins, saturated);
    const auto threshold = AutoWindow::AutoThresholdFromHistogram(bins);
    ASSERT_TRUE(window && threshold);
    ASSERT_LT(window->x, window->y);

    // Display levels of the moment do not change what the automatic window sees.
    Render()->FindVect2Parameter("Window")->value = glm::vec2(-1.0f, -0.5f);
    Render()->FindFloatParameter("Contrast")->value = 3.0f;
    m_driver->SetCreateHistogram(true, 1, false);
    m_driver->SetAutoWindowSaturatedPercentage(saturated);
    DrawFrame();
    EXPECT_EQ(Render()->FindVect2Parameter("Window")->value,
              glm::vec2(AutoWindow::BinToParameter(float(window->x)), AutoWindow::BinToParameter(float(window->y))));
    EXPECT_FALSE(m_driver->GetCreateHistogram());
    EXPECT_EQ(m_driver->GetHistogramMode(), 0);
    EXPECT_FALSE(m_driver->GetIsHistogramReady());
    // The room gets the render mode's new levels.
    const std::string shared = m_core->GetWorldState()->GetGlobalState().mainProject.shaderUniforms;
    EXPECT_NE(shared.find("u_select"), std::string::npos);

    m_driver->SetCreateHistogram(true, 2, false);
    DrawFrame();
    EXPECT_EQ(Render()->FindVect2Parameter("Threshold")->value,
              glm::vec2(AutoWindow::BinToParameter(float(*threshold)), 0.0f));
}

TEST_F(AnalysisPassesGLTest, AutomaticWindowOfChannelsAndOfAVolumeOfZeros)
{
    Open({ProjectIO::UINT8, 1, 0, 16}, [](int, int, int, int) { return 0; });
    DrawLevel(0);
    m_driver->SetCreateHistogram(true, 1, false);
    DrawFrame();
    EXPECT_EQ(Render()->FindVect2Parameter("Window")->value, glm::vec2(-4.0f, -4.0f));

    // Two channels: the single window is (-4, 0); each channel's own window goes to the per-channel levels.
    const Layout two{ProjectIO::UINT8, 2, 0, 16};
    const VoxelFunction value = [](int x, int, int, int c) { return c == 0 ? 10 + x : 0; };
    Open(two, value);
    DrawLevel(0);
    m_driver->SetCreateHistogram(true, 1, false);
    DrawFrame();
    const auto window = AutoWindow::AutoWindowFromHistogram(LevelBins(two, 1, 0, value), glm::vec2(0.0f));
    ASSERT_TRUE(window);
    EXPECT_EQ(*window, glm::ivec2(9, 25));
    EXPECT_EQ(Render()->FindVect2Parameter("Window")->value, glm::vec2(-4.0f, 0.0f));
    EXPECT_EQ(Render()->FindVect4Parameter("RGBA Window Low")->value,
              glm::vec4(AutoWindow::BinToParameter(9.0f), -4.0f, -4.0f, -4.0f));
    EXPECT_EQ(Render()->FindVect4Parameter("RGBA Window High")->value,
              glm::vec4(AutoWindow::BinToParameter(25.0f), -4.0f, -4.0f, -4.0f));
}

TEST_F(AnalysisPassesGLTest, ColocalisationOfTwoChannels)
{
    struct Case
    {
        const char* name;
        VoxelFunction value;
        glm::vec2 expected;
    };
    // Channel 0 is bright for x < 16 of 32; channel 1 as the case says.
    const Case cases[] = {
        {"second channel zero", [](int x, int, int, int c) { return c == 0 && x < 16 ? 200 : 0; }, {0.0f, 0.0f}},
        {"equal channels", [](int x, int, int, int) { return x < 16 ? 200 : 0; }, {1.0f, 1.0f}},
        {"overlapping halves",
         [](int x, int, int, int c) { return (c == 0 ? x < 16 : x >= 8) ? 200 : 0; },
         {0.5f, 8.0f / 24.0f}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Open({ProjectIO::UINT8, 2, 1, 16}, c.value);
        DrawLevel(1);
        m_driver->SetCalculateColoc(true);
        DrawFrame();
        EXPECT_FALSE(m_driver->GetCalculateColoc());
        EXPECT_TRUE(m_driver->GetIsColocReady());
        EXPECT_NEAR(m_driver->GetColocCoeff().x, c.expected.x, 1e-6f);
        EXPECT_NEAR(m_driver->GetColocCoeff().y, c.expected.y, 1e-6f);
    }
}

TEST_F(AnalysisPassesGLTest, MaskVolumesAreWeightedByTheVoxelVolumeOfEachDrawnBlock)
{
    Open({ProjectIO::UINT8, 1, 1, 16}, Scrambled);
    // A masked volume over the whole volume: id 3 in the lower half in x, id 5 in the upper.
    Raster ids = Raster::ConstructEmpty(Raster::R16, glm::ivec3(4));
    for (int z = 0; z < 4; ++z)
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                reinterpret_cast<uint16_t*>(ids.GetScanLinePtr(y, z))[x] = x < 2 ? 3 : 5;
    VolumeTexture masked = m_dvr.GetMaskedVolumeTexture();
    masked.Upload(ids);

    struct Case
    {
        const char* name;
        int level;
        int64_t storageLimit;
    };
    // The root's voxels are 8 times larger than the finest; each id covers half the box (4 cubic units).
    const Case cases[] = {{"root", 0, 0}, {"finest", 1, 0}, {"finest, one block a batch", 1, 300000}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        OctreeDriver::SetAnalysisStorageLimit(c.storageLimit);
        DrawLevel(c.level);
        m_driver->SetCountVolume(true);
        DrawFrame();
        EXPECT_FALSE(m_driver->GetCountVolume());
        EXPECT_NEAR(m_driver->GetMaskedVolumeByID(3), 4.0f, 1e-4f);
        EXPECT_NEAR(m_driver->GetMaskedVolumeByID(5), 4.0f, 1e-4f);
        EXPECT_EQ(m_driver->GetMaskedVolumeByID(0), 0.0f);
        EXPECT_EQ(m_driver->GetMaskedTags(), (std::vector<uint16_t>{3, 5}));
    }
    EXPECT_NEAR(VoxelVolume(0) * 16 * 16 * 8, 4.0, 1e-9);
}

TEST_F(AnalysisPassesGLTest, BatchedHistogramEqualsOnePass)
{
    Open({ProjectIO::UINT16, 1, 1, 16}, Ramp16);
    DrawLevel(1);
    m_driver->SetCreateHistogram(true, 3, false);
    DrawFrame();
    const std::vector<uint16_t> whole = m_driver->GetIntensityList();
    // One 16-bit block's list takes 256 KiB: a limit of 300 000 bytes runs the eight blocks one by one.
    OctreeDriver::SetAnalysisStorageLimit(300000);
    m_driver->SetCreateHistogram(true, 3, false);
    DrawFrame();
    EXPECT_EQ(m_driver->GetIntensityList(), whole);
    EXPECT_TRUE(m_driver->GetIsIntensityListReady());
    EXPECT_EQ(m_driver->GetHistogramMode(), 0);
    // The list holds every value of the volume but 0.
    std::set<uint16_t> values;
    for (int z = 0; z < 32; ++z)
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                if (Ramp16(x, y, z, 0) != 0)
                    values.insert(uint16_t(Ramp16(x, y, z, 0)));
    EXPECT_EQ(whole, std::vector<uint16_t>(values.begin(), values.end()));
}

TEST_F(AnalysisPassesGLTest, OneRequestIsServedPerFrameInItsOrder)
{
    Open({ProjectIO::UINT8, 2, 1, 16}, [](int x, int, int, int) { return x * 8; }, true);
    DrawLevel(1);
    RayCaster* rayCaster = m_core->GetProject()->GetRayCaster();
    ASSERT_NE(rayCaster, nullptr);
    rayCaster->SetTransform(glm::scale(glm::mat4(1.0f), glm::vec3(0.5f)));

    m_driver->SetCreateHistogram(true, 0, false);
    m_driver->SetCalculateColoc(true);
    m_driver->SetCountVolume(true);
    m_driver->SetGetIntenVsDis(true);
    m_driver->SetCullMask(true);
    struct Step
    {
        bool histogram, coloc, count, rays;
    };
    const Step steps[] = {{false, true, true, true}, {false, false, true, true}, {false, false, false, true},
                          {false, false, false, false}};
    for (const Step& step : steps)
    {
        DrawFrame();
        EXPECT_EQ(m_driver->GetCreateHistogram(), step.histogram);
        EXPECT_EQ(m_driver->GetCalculateColoc(), step.coloc);
        EXPECT_EQ(m_driver->GetCountVolume(), step.count);
        EXPECT_EQ(m_driver->GetGetIntenVsDis(), step.rays);
    }
    EXPECT_TRUE(m_driver->GetIsHistogramReady());
    EXPECT_TRUE(m_driver->GetIsColocReady());
    // The cull is the last; then nothing more is asked.
    DrawFrame();
    DrawFrame();
}

TEST_F(AnalysisPassesGLTest, RayPassWidensTheGridAndCountsSamplesFromTheBox)
{
    Open({ProjectIO::UINT8, 1, 1, 16}, Scrambled, true);
    DrawLevel(1);
    RayCaster* rayCaster = m_core->GetProject()->GetRayCaster();
    const glm::mat4 box = glm::translate(glm::mat4(1.0f), glm::vec3(0.25f, 0.0f, 0.0f)) *
                          glm::scale(glm::mat4(1.0f), glm::vec3(0.5f, 0.25f, 0.5f));
    rayCaster->SetTransform(box);
    rayCaster->SetRayGridSize(glm::vec2(3.0f));
    // The grid the ray caster takes for the voxels of the finest level (1 a side here).
    rayCaster->SetGridFromVoxelSize(glm::vec3(1.0f));
    const glm::vec2 grid = rayCaster->GetRayGridSize();
    ASSERT_GE(grid.x, 1.0f);
    m_driver->SetGetIntenVsDis(true);
    DrawFrame();
    EXPECT_FALSE(m_driver->GetGetIntenVsDis());
    // 24 more rays across and down at the same spacing: the box grows about its centre in x and z only.
    EXPECT_EQ(rayCaster->GetRayGridSize(), grid + 24.0f);
    EXPECT_TRUE(rayCaster->GetPendingCrop());
    EXPECT_EQ(rayCaster->GetCropTransform(), box);
    const glm::mat4 widened = rayCaster->GetTransform();
    const float widen = (grid.x + 24.0f) / grid.x;
    EXPECT_NEAR(glm::length(glm::vec3(widened[0])), 0.5f * widen, 1e-5f);
    EXPECT_NEAR(glm::length(glm::vec3(widened[1])), 0.25f, 1e-6f);
    EXPECT_NEAR(glm::length(glm::vec3(widened[2])), 0.5f * widen, 1e-5f);
    EXPECT_NEAR(glm::distance(glm::vec3(widened[3]), glm::vec3(0.25f, 0.0f, 0.0f)), 0.0f, 1e-6f);
    // Samples: the box's y axis 8 times over, in voxels of the project's size (1) at the finest level drawn.
    EXPECT_EQ(m_driver->GetSamplesPerRay(), 2);
}

TEST_F(AnalysisPassesGLTest, RequestsAndSettingsOfTheReadBacks)
{
    Open({ProjectIO::UINT8, 1, 0, 16}, Scrambled);
    m_driver->SetCreateHistogram(true, 2, true);
    m_driver->SetCreateHistogram(true, 1, false);
    EXPECT_EQ(m_driver->GetHistogramMode(), 2) << "a pending request is kept";
    const std::pair<glm::vec2, glm::vec2> percentages[] = {
        {{0.3f, 0.0f}, {0.3f, 0.0f}}, {{0.6f, 0.5f}, {0.5f, 0.5f}}, {{0.5f, 0.5f}, {0.5f, 0.5f}}};
    for (const auto& [given, kept] : percentages)
    {
        m_driver->SetAutoWindowSaturatedPercentage(given);
        EXPECT_EQ(m_driver->GetAutoWindowSaturatedPercentage(), kept);
    }
    m_driver->ResetHistogram();
    EXPECT_EQ(m_driver->GetHistogram(), std::vector<glm::vec4>(256, glm::vec4(0.0f)));
    for (const std::optional<double>& average : m_driver->GetAverageIntensities())
        EXPECT_FALSE(average.has_value()) << "nothing is measured yet";
    EXPECT_EQ(m_driver->GetPorosity(), 0.0f);
}

TEST(AnalysisReadBack, RayWordsSplitIntoThreeArraysPerRay)
{
    // Two rays of three samples; word (r x 3 + k) x 3 + i is value i of sample k of ray r.
    std::vector<uint32_t> words(18);
    for (size_t i = 0; i < words.size(); ++i)
        words[i] = uint32_t(i);
    const OctreeDriver::RaySamples split = OctreeDriver::SplitRayResults(words, 2, 3);
    EXPECT_EQ(split.intensities, (std::vector<std::vector<float>>{{0, 3, 6}, {9, 12, 15}}));
    EXPECT_EQ(split.visible, (std::vector<std::vector<float>>{{1, 4, 7}, {10, 13, 16}}));
    EXPECT_EQ(split.weights, (std::vector<std::vector<float>>{{2, 5, 8}, {11, 14, 17}}));
    // Too few words, or no rays: nothing.
    EXPECT_TRUE(OctreeDriver::SplitRayResults(words, 3, 3).intensities.empty());
    EXPECT_TRUE(OctreeDriver::SplitRayResults(words, 0, 3).weights.empty());
}
