// The octree driver's drawing pass and draw lists against a real project whose every block is resident:
// nearest-first lists, the ROI and readiness rules, the fixed-level keep set, blend and depth-range choices,
// cut planes moved into block space, a picture of the blocks ray-cast through render mode 0, the colour table and
// sampler choices, the block-distance cut-off, the dilation list, the paint queue, the analysis requests and the
// mask-edit hand-shake of the frame's finish.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include <glm/gtc/matrix_transform.hpp>

#include "App/ProjectPicture.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "VolumeRender/Octree/BareRayCast.h"
#include "VolumeRender/Octree/DenseVoxelRenderer.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "VolumeRender/Octree/OctreeTestSupport.h"
#include "VolumeRender/RenderSchemes/RenderSchemes.h"
#include "GLTestSupport.h"
#include "Support/ShippedRendering.h"
#include "ProjectFileIO/ProjectTestSupport.h"
#include "Support/CallJournal.h"
#include "Support/RecordingGeometryRenderer.h"
#include "Support/RecordingSceneObjects.h"
#include "SceneObjects/ProjectLeaves/UserCoordinateFrameTransformation.h"
#include "Scene/Projects/VoxelProject.h"
#include "Scene/RayCaster/RayCaster.h"
#include "SceneTestSupport.h"
#include "Framework/QVDataArchive.h"
#include "Framework/VRWorldTransform.h"
#include "Render/Shader/QVShaderManager.h"
#include "Render/Texture/QVTexture.h"
#include "Render/Texture/QVTextureManager.h"

// The test files of a folder are compiled together; this one keeps its names in a namespace of its own.
namespace OctreeDrawGLTestLocal
{

namespace
{
namespace fs = boost::filesystem;
using namespace OctreeTest;

constexpr int k_side = 64;

GLint Integer(GLenum name)
{
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value;
}

class OctreeDrawGLTest : public TestSupport::GLTest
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
        ConfigManager::SetBoolVariable("interpolateVoxels", false);
        glGenVertexArrays(1, &m_vao);
        glBindVertexArray(m_vao);

        m_camera.SetClipPlanes(0.1f, 20.0f);
        m_camera.SetPerspective(60.0f, 1.0f);
        m_camera.SetPosition(glm::vec3(0.0f, 0.0f, 3.0f));
        m_camera.SetDirection(glm::vec3(0.0f, 0.0f, -1.0f));
        m_camera.Update();
        m_dvr.Init(100, 100);
        m_schemes = std::make_unique<RenderSchemes>();
        m_project = ProjectIO::OpenProject(MakeValueProject(m_folder.Path(), "Drawn"));
        ASSERT_EQ(m_project.GetStatus(), ProjectIO::PS_VALID);
        MakeDriver(nullptr);

        m_scene.Init(k_side, k_side, true, false, true, false);
    }
    void MakeDriver(Core* core)
    {
        m_driver.reset();
        m_driver = std::make_shared<OctreeDriver>();
        m_driver->SetFreeVideoMemoryReader([] { return int64_t(1) << 20; });
        m_driver->Init(m_project, &m_placement, m_schemes.get(), &m_dvr, core, false);
        m_driver->SetCamera(m_camera);
        m_driver->SetUseFakeHeadPosition(true);
        m_driver->SetFakeHeadPosition(glm::vec3(0.0f, 0.0f, 3.0f));
        m_driver->SetUseHeadClipping(false);
    }
    // A Core without graphics whose bound project is a voxel project (not opened), and the driver bound again
    // through it.
    void BindThroughCore()
    {
        m_core = std::make_unique<Core>(glm::tvec2<int>(96, 96), false);
        CoreTestAccess::InstallSceneServices(*m_core);
        CoreTestAccess::InstallVoxelServices(*m_core);
        m_core->SetProject(new VoxelProject(m_core.get(), false));
        MakeDriver(m_core.get());
    }
    void TearDown() override
    {
        m_driver.reset();
        m_core.reset();
        ConfigManager::SetBoolVariable("interpolateVoxels", false);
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

    void MakeAllResident()
    {
        for (int i = 0; i < 6; ++i)
        {
            m_driver->Update();
            m_project.Wait();
        }
        for (int node = 0; node < m_driver->GetNodeCount(); ++node)
            ASSERT_TRUE(m_driver->GetNodeByID(node)->texture.IsLoaded()) << node;
    }

    // Flags as the selection leaves them when it stops at level 1 everywhere.
    void StopAtLevelOne()
    {
        const int count = m_driver->GetNodeCount();
        m_driver->GetLeafNodeFlags().assign(count, false);
        m_driver->GetInRoiNodeFlags().assign(count, true);
        m_driver->GetEmptyNodeFlags().assign(count, false);
        for (int node = 1; node <= 8; ++node)
            m_driver->GetLeafNodeFlags()[node] = true;
        m_driver->SetEyeInVolume(glm::vec3(0.3f, 0.2f, 3.0f));
    }

    OctreeBox RootBox() const
    {
        const auto box = m_placement.GetBoundingBox();
        return OctreeBox{box.first, box.second};
    }

    std::vector<int> Listed() const
    {
        std::vector<int> nodes;
        for (const DrawListEntry& entry : m_driver->GetDrawList())
            nodes.push_back(entry.node);
        return nodes;
    }

    void ExpectNearestFirst() const
    {
        float last = -1.0f;
        for (const DrawListEntry& entry : m_driver->GetDrawList())
        {
            const float distance = glm::length(entry.Drawn().Centre() - m_driver->GetEyeInVolume());
            EXPECT_GE(distance, last - 1e-6f) << entry.node;
            last = distance;
        }
    }

    TestSupport::Picture DrawScene()
    {
        m_scene.Bind();
        glViewport(0, 0, k_side, k_side);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        m_driver->Draw(m_scene.GetDepthTexture()->GetName(), false, &m_camera);
        m_scene.Bind();
        TestSupport::Picture picture = TestSupport::ReadPixels(k_side, k_side);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return picture;
    }

    // The mask colour table on unit 7, handed to the renderer: every id transparent but `id`, opaque red.
    QV::TexturePtr ShowMaskIdInRed(int id)
    {
        QV::TexturePtr colours = QV::Texture::Create();
        colours->Bind(7);
        const std::vector<uint8_t> transparent(256 * 256 * 4, 0);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 256, 256, 0, GL_RGBA, GL_UNSIGNED_BYTE, transparent.data());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        colours->Unbind();
        glActiveTexture(GL_TEXTURE0);
        m_dvr.SetMaskColorTexture(colours);
        const uint8_t red[4] = {255, 0, 0, 255};
        uint32_t redWord = 0;
        std::memcpy(&redWord, red, 4);
        m_dvr.SetMaskColor(id, redWord);
        return colours;
    }

    // The picture's pixel (top row first) where the volume-space point p is seen.
    glm::ivec2 PixelOf(const glm::vec3& p) const
    {
        const OctreeBox box = RootBox();
        const glm::vec4 clip = *m_camera.GetProjectionMatrix() * *m_camera.GetViewProjectionMatrix() *
                               m_placement.GetTransform() * glm::vec4(p - box.Centre(), 1.0f);
        const glm::vec2 ndc = glm::vec2(clip) / clip.w;
        return glm::ivec2(int((ndc.x * 0.5f + 0.5f) * k_side), int((0.5f - ndc.y * 0.5f) * k_side));
    }

    GLuint m_vao = 0;
    ProjectTestSupport::ScratchFolder m_folder;
    ProjectIO::Project m_project;
    UserCoordinateFrameTransformation m_placement;
    QV::Camera m_camera;
    DenseVoxelRenderer m_dvr;
    std::unique_ptr<RenderSchemes> m_schemes;
    std::unique_ptr<Core> m_core;
    std::shared_ptr<OctreeDriver> m_driver;
    QV::FBO m_scene;
};
} // namespace

// [SECTION] Arithmetic of the pass

TEST(OctreeDrawArithmetic, MaskSampleTransform)
{
    EXPECT_EQ(OctreeDriver::MaskSampleTransform(0, 8), glm::mat4(1.0f));
    const glm::mat4 first = OctreeDriver::MaskSampleTransform(1, 8);
    EXPECT_EQ(first * glm::vec4(1, 1, 1, 1), glm::vec4(0.5f, 0.5f, 0.5f, 1));
    EXPECT_EQ(first * glm::vec4(0, 0, 0, 1), glm::vec4(0, 0, 0, 1));
    const glm::mat4 last = OctreeDriver::MaskSampleTransform(8, 8);
    EXPECT_EQ(last * glm::vec4(0, 0, 0, 1), glm::vec4(0.5f, 0.5f, 0.5f, 1));
    EXPECT_EQ(last * glm::vec4(1, 1, 1, 1), glm::vec4(1, 1, 1, 1));
    // A four-ary tree does not split z; node 9 is child 0 of node 2 (child 1: upper x).
    EXPECT_EQ(OctreeDriver::MaskSampleTransform(4, 4) * glm::vec4(1, 1, 1, 1), glm::vec4(1, 1, 1, 1));
    EXPECT_EQ(OctreeDriver::MaskSampleTransform(9, 4) * glm::vec4(0, 0, 0, 1), glm::vec4(0.5f, 0, 0, 1));
    EXPECT_EQ(OctreeDriver::MaskSampleTransform(9, 4) * glm::vec4(1, 1, 1, 1), glm::vec4(0.75f, 0.25f, 1, 1));
}

TEST(OctreeDrawArithmetic, DepthRangeForZMap)
{
    const OctreeBox box{glm::vec3(-1.0f), glm::vec3(1.0f)};
    const glm::mat4 view = glm::lookAt(glm::vec3(0, 0, 5), glm::vec3(0.0f), glm::vec3(0, 1, 0));
    // Between the planes: the nearest corner's z, then the farthest's.
    EXPECT_EQ(OctreeDriver::DepthRangeForZMap(view, box, 0.1f, 100.0f), glm::vec2(-4.0f, -6.0f));
    // Crossing the near plane: -near first.
    const glm::mat4 close = glm::lookAt(glm::vec3(0, 0, 1.05f), glm::vec3(0.0f), glm::vec3(0, 1, 0));
    const glm::vec2 range = OctreeDriver::DepthRangeForZMap(close, box, 0.1f, 100.0f);
    EXPECT_FLOAT_EQ(range.x, -0.1f);
    EXPECT_FLOAT_EQ(range.y, -2.05f);
    // Beyond the far plane: both clamped to -far.
    EXPECT_EQ(OctreeDriver::DepthRangeForZMap(view, box, 0.1f, 3.0f), glm::vec2(-3.0f, -3.0f));
    // The world transform takes points about the box's centre: a box away from the origin spans its own depth,
    // seen along its diagonal too (a cube of side 2 spans 2·sqrt(3) there).
    const OctreeBox offCentre{glm::vec3(10.0f, 0.0f, 4.0f), glm::vec3(12.0f, 2.0f, 6.0f)};
    EXPECT_EQ(OctreeDriver::DepthRangeForZMap(view, offCentre, 0.1f, 100.0f), glm::vec2(-4.0f, -6.0f));
    const glm::mat4 diagonal = glm::lookAt(glm::vec3(5.0f), glm::vec3(0.0f), glm::vec3(0, 1, 0));
    const glm::vec2 span = OctreeDriver::DepthRangeForZMap(diagonal, offCentre, 0.1f, 100.0f);
    EXPECT_NEAR(span.x, -5.0f * std::sqrt(3.0f) + std::sqrt(3.0f), 1e-4f);
    EXPECT_NEAR(span.y, -5.0f * std::sqrt(3.0f) - std::sqrt(3.0f), 1e-4f);
}

// [SECTION] Draw lists

TEST_F(OctreeDrawGLTest, ViewDependentListRules)
{
    MakeAllResident();
    StopAtLevelOne();
    const OctreeBox root = RootBox();

    m_driver->BuildDrawList(0, root);
    std::vector<int> nodes = Listed();
    std::sort(nodes.begin(), nodes.end());
    EXPECT_EQ(nodes, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    ExpectNearestFirst();

    // Children outside the ROI are neither drawn nor descended.
    m_driver->ClearDrawList();
    for (int node : {2, 4, 6, 8})
        m_driver->GetInRoiNodeFlags()[node] = false;
    m_driver->BuildDrawList(0, root);
    nodes = Listed();
    std::sort(nodes.begin(), nodes.end());
    EXPECT_EQ(nodes, (std::vector<int>{1, 3, 5, 7}));
    ExpectNearestFirst();

    // A node whose in-ROI children are all empty is drawn itself.
    m_driver->ClearDrawList();
    for (int node : {1, 3, 5, 7})
        m_driver->GetEmptyNodeFlags()[node] = true;
    m_driver->BuildDrawList(0, root);
    EXPECT_EQ(Listed(), std::vector<int>{0});
    EXPECT_EQ(m_driver->GetDrawList()[0].box, root);

    // A child without a resident texture is drawn from its parent, only over the child's place, in the child's
    // turn; its resident siblings are drawn themselves. One resident from an older frame counts as ready.
    m_driver->ClearDrawList();
    m_driver->GetInRoiNodeFlags().assign(m_driver->GetNodeCount(), true);
    m_driver->GetEmptyNodeFlags().assign(m_driver->GetNodeCount(), false);
    m_driver->GetNodeByID(3)->texture.Reset();
    m_driver->BuildDrawList(0, root);
    nodes = Listed();
    ASSERT_EQ(nodes.size(), 8u);
    ExpectNearestFirst();
    for (const DrawListEntry& entry : m_driver->GetDrawList())
    {
        EXPECT_NE(entry.node, 3);
        EXPECT_EQ(entry.part.has_value(), entry.node == 0);
        if (entry.part)
        {
            EXPECT_EQ(entry.box, root);
            EXPECT_EQ(*entry.part, OctreeDriver::GetChildBox(root, 2, 8));
        }
    }
    // The analyses count the root whole, and its children drawn beside the part not at all.
    const std::vector<DrawListEntry> whole = m_driver->WholeBlocksOf(m_driver->GetDrawList());
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_EQ(whole[0].node, 0);
    EXPECT_FALSE(whole[0].part);
    m_driver->ClearDrawList();
    m_driver->GetNodeByID(3)->texture.Upload(MakeValueBlock(glm::ivec3(16), BlockValue(1, 3)));
    m_driver->GetNodeByID(3)->texture.m_tag = 1;
    m_driver->GetNodeByID(3)->loaded = false;
    m_driver->BuildDrawList(0, root);
    EXPECT_EQ(Listed().size(), 8u);
}

TEST_F(OctreeDrawGLTest, FixedLevelListKeepsOnlyItsBlocks)
{
    MakeAllResident();
    StopAtLevelOne();
    m_driver->GetLeafNodeFlags()[2] = false; // not wanted at this level
    m_driver->SetFixedLevel(1);
    std::set<int> keep;
    m_driver->BuildFixedLevelDrawList(0, RootBox(), keep);
    EXPECT_EQ(keep, (std::set<int>{1, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(Listed().size(), 7u);
    ExpectNearestFirst();

    // The drawing pass in a fixed-level mode hands the keep set to the cache: everything else goes.
    m_driver->SetResolutionMode(1);
    DrawScene();
    for (int node = 0; node < m_driver->GetNodeCount(); ++node)
        EXPECT_EQ(m_driver->GetNodeByID(node)->texture.IsLoaded(), keep.count(node) == 1) << node;
}

// [SECTION] The pass

TEST_F(OctreeDrawGLTest, PatchesEnabledChangeNoGLState)
{
    MakeAllResident();
    m_driver->EnableOrthogonalPatches(true);
    m_scene.Bind();
    glViewport(3, 4, 50, 40);
    glActiveTexture(GL_TEXTURE2);
    const GLint before[] = {Integer(GL_DRAW_FRAMEBUFFER_BINDING), Integer(GL_CURRENT_PROGRAM),
                            Integer(GL_ACTIVE_TEXTURE), Integer(GL_BLEND), Integer(GL_TEXTURE_BINDING_2D)};
    m_driver->Draw(m_scene.GetDepthTexture()->GetName(), false, &m_camera);
    const GLint after[] = {Integer(GL_DRAW_FRAMEBUFFER_BINDING), Integer(GL_CURRENT_PROGRAM),
                           Integer(GL_ACTIVE_TEXTURE), Integer(GL_BLEND), Integer(GL_TEXTURE_BINDING_2D)};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(before[i], after[i]) << i;
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(glm::ivec4(viewport[0], viewport[1], viewport[2], viewport[3]), glm::ivec4(3, 4, 50, 40));
    glActiveTexture(GL_TEXTURE0);
    EXPECT_TRUE(m_driver->GetDrawList().empty());
}

TEST_F(OctreeDrawGLTest, RootNotResidentDrawsNothing)
{
    const TestSupport::Picture picture = DrawScene();
    EXPECT_TRUE(m_driver->GetDrawList().empty());
    for (size_t i = 0; i < picture.rgba.size(); ++i)
        ASSERT_EQ(picture.rgba[i], 0) << i;
    // The pass ended: the scene's frame buffer is bound again and unit 4 is empty.
    glActiveTexture(GL_TEXTURE4);
    EXPECT_EQ(Integer(GL_TEXTURE_BINDING_2D), 0);
    glActiveTexture(GL_TEXTURE0);
}

TEST_F(OctreeDrawGLTest, BlendModeAndDepthRangeFollowTheOptions)
{
    MakeAllResident();
    RenderSchemes::Render* render = m_schemes->GetCurrentRender();
    DrawScene();
    EXPECT_EQ(m_dvr.GetBlitBlendMode(), 4);
    render->EnableOption("EMISSION", true);
    DrawScene();
    EXPECT_EQ(m_dvr.GetBlitBlendMode(), 3);
    render->EnableOption("EMISSION", false);
    render->EnableOption("ZMAP", true);
    DrawScene();
    EXPECT_EQ(m_dvr.GetBlitBlendMode(), 4);
    EXPECT_EQ(m_dvr.GetDepthRange(),
              OctreeDriver::DepthRangeForZMap(*m_camera.GetViewProjectionMatrix() * m_placement.GetTransform(),
                                              RootBox(), m_camera.GetNear(), m_camera.GetFar()));
    EXPECT_LT(m_dvr.GetDepthRange().x, 0.0f);

    // Every render mode is drawn as itself: the choice stays, and its emission option composites straight.
    m_schemes->ActivateRender(2, false);
    m_schemes->GetCurrentRender()->EnableOption("IMPROVED_EMISSION_MODEL", true);
    DrawScene();
    EXPECT_EQ(m_schemes->GetCurrentRenderID(), 2);
    EXPECT_EQ(m_dvr.GetBlitBlendMode(), 3);
    m_schemes->GetCurrentRender()->EnableOption("IMPROVED_EMISSION_MODEL", false);
    DrawScene();
    EXPECT_EQ(m_dvr.GetBlitBlendMode(), 4);
}

TEST_F(OctreeDrawGLTest, CutPlanesGoToBlockSpace)
{
    MakeAllResident();
    // z >= -0.25 in volume space
    m_driver->SetCutPlaneSlots({glm::vec4(0.0f, 0.0f, 2.0f, 0.5f)}, 1);
    DrawScene();
    ASSERT_FALSE(m_driver->GetDrawList().empty());
    const DrawListEntry& last = m_driver->GetDrawList().back();
    const glm::vec3 shift = last.box.Centre() - RootBox().Centre();
    const glm::vec4 plane = m_dvr.GetCutPlanes()[0];
    EXPECT_NEAR(plane.z, 1.0f, 1e-6f);
    EXPECT_NEAR(plane.w, 0.25f + shift.z, 1e-5f);
    EXPECT_EQ(m_dvr.GetCutPlaneCount(), 1);
}

TEST_F(OctreeDrawGLTest, ResidentBlocksArePictured)
{
    MakeAllResident();
    RenderSchemes::Render* render = m_schemes->GetCurrentRender();
    render->EnableOption("MAXPROJECTION", true);
    // Block values are node + 1 of 65535: a narrow window makes them visible.
    render->FindVect2Parameter("Window")->value = glm::vec2(-4.0f, -3.897f);
    const TestSupport::Picture picture = DrawScene();
    // A cut of mixed levels is ordered child by child, nearest first at every level (not as one sorted list).
    EXPECT_FALSE(m_driver->GetDrawList().empty());
    EXPECT_GT(picture.At(k_side / 2, k_side / 2)[0], 40);
    EXPECT_EQ(picture.At(0, 0)[0], 0);

    // The block scissor changes nothing in the picture.
    m_dvr.SetBlockScissor(false);
    const TestSupport::Picture unscissored = DrawScene();
    EXPECT_EQ(picture.rgba, unscissored.rgba);
}

// The brightest voxels of a two-channel volume (channel 0 red, channel 1 green), drawn as one block and as eight:
// the pictures agree wherever the faces between the eight cut the rays, and show each channel's brightest layer,
// as the blender takes the larger of each component across blocks. With the colour of each block's single
// brightest sample instead, a ray that crossed a face between blocks gathered the brightest layer of each channel
// while one inside a single block kept the other channel's floor: a step in brightness where rays began to reach
// the farther blocks (about 45 px inside the box's edges of an RGB 1024 x 1024 x 200 stack at 1920 x 1080).
TEST_F(OctreeDrawGLTest, TheRgbMaximumIsTheSameHoweverBlocksCutTheRay)
{
    constexpr int k_volume = 32;
    struct Case
    {
        const char* name;
        int redLayer, greenLayer; // z of 2-voxel layers of 200 (channel 0) and 160 (channel 1), over 30 and 50
    };
    const Case cases[] = {{"layers in the near and the far blocks", 4, 24},
                          {"both layers in the far blocks", 4, 10},
                          {"both layers in the near blocks", 26, 20}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const VoxelFunction voxels = [&](int, int, int z, int channel)
        {
            const int layer = channel == 0 ? c.redLayer : c.greenLayer;
            const bool in = z >= layer && z < layer + 2;
            return channel == 0 ? (in ? 200 : 30) : (in ? 160 : 50);
        };
        std::vector<TestSupport::Picture> pictures;
        for (const int height : {0, 1})
        {
            m_driver.reset();
            m_project = ProjectIO::Project();
            Layout layout;
            layout.channels = 2;
            layout.height = height;
            layout.block = k_volume >> height;
            const std::string name = "Rgb" + std::to_string(&c - cases) + "-" + std::to_string(height);
            m_project = ProjectIO::OpenProject(MakeFunctionProject(m_folder.Path(), name, layout, voxels));
            ASSERT_EQ(m_project.GetStatus(), ProjectIO::PS_VALID);
            MakeDriver(nullptr);
            MakeAllResident();
            ASSERT_EQ(m_driver->GetNodeCount(), height == 0 ? 1 : 9);
            RenderSchemes::Render* render = m_schemes->GetCurrentRender();
            render->EnableOption("COLORRGB", true, false);
            render->EnableOption("MAXPROJECTION", true);
            pictures.push_back(DrawScene());
            ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        }
        // Over the box's middle half the two agree; nearer the middle, where every ray runs through the whole depth,
        // they show red 200 and green 160 of 255.
        for (int y = k_side / 4; y < 3 * k_side / 4; ++y)
            for (int x = k_side / 4; x < 3 * k_side / 4; ++x)
            {
                const unsigned char* one = pictures[0].At(x, y);
                const unsigned char* eight = pictures[1].At(x, y);
                ASSERT_NEAR(eight[0], one[0], 1) << x << "," << y;
                ASSERT_NEAR(eight[1], one[1], 1) << x << "," << y;
                if (std::abs(2 * x + 1 - k_side) < k_side / 4 && std::abs(2 * y + 1 - k_side) < k_side / 4)
                {
                    ASSERT_NEAR(one[0], 200, 2) << x << "," << y;
                    ASSERT_NEAR(one[1], 160, 2) << x << "," << y;
                }
            }
    }
}

// Render mode 1 draws a binary ball (0 and 200, 96^3 voxels) as a smoothly lit surface: the colour at the crossing
// is the level's, whatever the ray's jitter, so neighbouring pixels differ no more than in a bare ray-cast of the
// same surface (the formula's, without jitter) through the same voxels and sampler; the colour of the first sample
// past the crossing varied between the level and the ball's inside with each ray's jitter, in rings where the
// voxels' interpolation makes the edge soft. With and without interpolated voxels.
TEST_F(OctreeDrawGLTest, ASurfaceIsNoNoisierThanABareRayCastOfIt)
{
    constexpr int k_ball = 96, k_picture = 256;
    m_driver.reset();
    m_project = ProjectIO::Project();
    Layout layout;
    layout.height = 0;
    layout.block = k_ball;
    const auto inside = [](int x, int y, int z)
    { return glm::length(glm::vec3(x, y, z) + 0.5f - 0.5f * float(k_ball)) < 0.4f * float(k_ball); };
    m_project = ProjectIO::OpenProject(MakeFunctionProject(m_folder.Path(), "Binary", layout,
                                                           [&](int x, int y, int z, int) { return inside(x, y, z) ? 200 : 0; }));
    ASSERT_EQ(m_project.GetStatus(), ProjectIO::PS_VALID);
    MakeDriver(nullptr);
    m_driver->Update();
    m_project.Wait();
    m_driver->Update();
    ASSERT_TRUE(m_driver->GetNodeByID(0)->texture.IsLoaded());
    m_schemes->ActivateRender(1, false);

    // The same voxels in one texture for the bare ray-cast.
    std::vector<uint8_t> voxels(size_t(k_ball) * k_ball * k_ball);
    for (int z = 0; z < k_ball; ++z)
        for (int y = 0; y < k_ball; ++y)
            for (int x = 0; x < k_ball; ++x)
                voxels[(size_t(z) * k_ball + y) * k_ball + x] = inside(x, y, z) ? 200 : 0;
    GLuint texture = 0, quad = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_3D, texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage3D(GL_TEXTURE_3D, 0, GL_R8, k_ball, k_ball, k_ball, 0, GL_RED, GL_UNSIGNED_BYTE, voxels.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    for (GLenum wrap : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R})
        glTexParameteri(GL_TEXTURE_3D, wrap, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_3D, 0);
    const float corners[] = {-1, -1, 1, -1, -1, 1, 1, 1};
    glGenBuffers(1, &quad);
    glBindBuffer(GL_ARRAY_BUFFER, quad);
    glBufferData(GL_ARRAY_BUFFER, sizeof(corners), corners, GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    const GLuint bare = BareRayCast::Compile("SURFACE");

    QV::FBO target;
    target.Init(k_picture, k_picture, true, false, true, false);
    QV::Camera camera = m_camera;
    camera.SetPosition(glm::vec3(0.2f, 0.3f, 2.4f));
    camera.SetTarget(glm::vec3(0.0f));
    camera.Update();
    m_driver->SetCamera(camera);
    m_driver->SetFakeHeadPosition(camera.GetPosition());
    const auto box = m_placement.GetBoundingBox();
    const glm::mat4 clipFromUnit = *camera.GetProjectionMatrix() * *camera.GetViewProjectionMatrix() *
                                   m_placement.GetTransform() *
                                   glm::translate(glm::mat4(1.0f), 0.5f * (box.first + box.second)) *
                                   glm::scale(glm::mat4(1.0f), box.second - box.first);
    // Mean difference of neighbouring pixels over the ball's inside (its rim left out), and the mean level there.
    const auto spread = [&](const TestSupport::Picture& picture, const TestSupport::Picture& other, double& mean)
    {
        double sum = 0.0, level = 0.0;
        int count = 0;
        const auto lit = [&](int x, int y) { return picture.At(x, y)[0] > 8 && other.At(x, y)[0] > 8; };
        for (int y = 4; y < k_picture - 4; ++y)
            for (int x = 4; x < k_picture - 4; ++x)
            {
                bool within = true;
                for (int d = -3; d <= 3 && within; ++d)
                    within = lit(x + d, y) && lit(x, y + d);
                if (!within)
                    continue;
                sum += std::abs(int(picture.At(x + 1, y)[0]) - int(picture.At(x, y)[0])) +
                       std::abs(int(picture.At(x, y + 1)[0]) - int(picture.At(x, y)[0]));
                level += picture.At(x, y)[0];
                ++count;
            }
        EXPECT_GT(count, k_picture * k_picture / 8);
        mean = count ? level / count : 0.0;
        return count ? sum / (2.0 * count) : 0.0;
    };
    for (const bool interpolated : {false, true})
    {
        SCOPED_TRACE(interpolated ? "interpolated voxels" : "nearest voxels");
        ConfigManager::SetBoolVariable("interpolateVoxels", interpolated);
        const GLint filter = interpolated ? GL_LINEAR : GL_NEAREST;
        glBindTexture(GL_TEXTURE_3D, texture);
        glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, filter);
        glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, filter);
        glBindTexture(GL_TEXTURE_3D, 0);

        // The application binds its linear sampler for interpolated voxels; the bare pass samples through it too.
        GLuint sampler = 0;
        if (interpolated)
        {
            glGenSamplers(1, &sampler);
            glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            for (GLenum wrap : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R})
                glSamplerParameteri(sampler, wrap, GL_CLAMP_TO_EDGE);
            glBindSampler(0, sampler);
        }
        target.Bind();
        glViewport(0, 0, k_picture, k_picture);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        m_driver->Draw(target.GetDepthTexture()->GetName(), false, &camera);
        target.Bind();
        const TestSupport::Picture engine = TestSupport::ReadPixels(k_picture, k_picture);

        glViewport(0, 0, k_picture, k_picture);
        glClear(GL_COLOR_BUFFER_BIT);
        BareRayCast::Draw(bare, clipFromUnit, glm::ivec2(k_picture), glm::vec2(0.0f, 1.0f), glm::vec2(0.0f, 1.0f),
                          texture, quad);
        const TestSupport::Picture reference = TestSupport::ReadPixels(k_picture, k_picture);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glBindSampler(0, 0);
        if (sampler)
            glDeleteSamplers(1, &sampler);
        QV::Shader::SetCurrentProgram(0);

        const std::string name = interpolated ? "interpolated" : "nearest";
        TestSupport::WritePng(boost::filesystem::path(TS_BINARY_DIR) / "surface-pictures" / ("engine-" + name + ".png"),
                              engine);
        TestSupport::WritePng(boost::filesystem::path(TS_BINARY_DIR) / "surface-pictures" / ("bare-" + name + ".png"),
                              reference);
        double ourLevel = 0.0, theirLevel = 0.0;
        const double ours = spread(engine, reference, ourLevel);
        const double theirs = spread(reference, engine, theirLevel);
        EXPECT_LE(ours, theirs) << "engine " << ours << ", bare " << theirs;
        // Lit alike: the colour at the crossing is the level's, shaded from the eye.
        EXPECT_NEAR(ourLevel, theirLevel, 3.0);
        EXPECT_NEAR(engine.At(k_picture / 2, k_picture / 2)[0], 127, 2);
    }
    glDeleteProgram(bare);
    glDeleteBuffers(1, &quad);
    glDeleteTextures(1, &texture);
    target.Release();
}

// Noise drawn as eight blocks with interpolated voxels: the columns and rows on both sides of a face between
// blocks are as bright as the same columns of a bare ray-cast of the formula through one texture of the same
// voxels, as the inside is. Seen from off the middle, the face x = 0 crosses the picture away from its centre;
// seen as the pictures frame a volume (from above its centre, a milliradian off its axis), both faces run along
// the rays through the picture's centre, where a faint cross showed in the pictures of large stacks. That cross is
// the formula's (the bare ray-cast shows it too, and a volume drawn as one block): rays running along the texel
// rows there keep one phase of the interpolation over their whole length. Not where blocks meet.
TEST_F(OctreeDrawGLTest, AFaceBetweenBlocksDrawsAsTheBareFormula)
{
    constexpr int k_volume = 64, k_picture = 256;
    m_driver.reset();
    m_project = ProjectIO::Project();
    Layout layout;
    layout.type = ProjectIO::UINT16;
    layout.height = 1;
    layout.block = k_volume / 2;
    // A fixed hash of the voxel's place: noise of 2000 about 20000.
    const auto noise = [](int x, int y, int z)
    {
        uint32_t h = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u ^ uint32_t(z) * 83492791u;
        h ^= h >> 13;
        h *= 0x5bd1e995u;
        h ^= h >> 15;
        return 18000 + int(h % 4001u);
    };
    m_project = ProjectIO::OpenProject(MakeFunctionProject(m_folder.Path(), "Noise", layout,
                                                           [&](int x, int y, int z, int) { return noise(x, y, z); }));
    ASSERT_EQ(m_project.GetStatus(), ProjectIO::PS_VALID);
    MakeDriver(nullptr);
    MakeAllResident();
    // Optical lengths in finest voxels, as the bare pass counts them: the box of 2 units holds 64 voxels.
    m_dvr.SetVoxelScale(glm::vec3(2.0f / float(k_volume)));
    m_dvr.SetUseV2Preset(true);
    RenderSchemes::Render* render = m_schemes->GetCurrentRender();
    // The window over the noise: effective 17000 .. 23000 of 65535.
    const auto parameter = [](float value) { return float(std::log((1.0 - value) * 0.01831564 + value)); };
    render->FindVect2Parameter("Window")->value = glm::vec2(parameter(17000.0f / 65535.0f), parameter(23000.0f / 65535.0f));

    std::vector<uint16_t> voxels(size_t(k_volume) * k_volume * k_volume);
    for (int z = 0; z < k_volume; ++z)
        for (int y = 0; y < k_volume; ++y)
            for (int x = 0; x < k_volume; ++x)
                voxels[(size_t(z) * k_volume + y) * k_volume + x] = uint16_t(noise(x, y, z));
    GLuint texture = 0, quad = 0, sampler = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_3D, texture);
    glTexImage3D(GL_TEXTURE_3D, 0, GL_R16, k_volume, k_volume, k_volume, 0, GL_RED, GL_UNSIGNED_SHORT, voxels.data());
    glBindTexture(GL_TEXTURE_3D, 0);
    glGenSamplers(1, &sampler);
    glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    for (GLenum wrap : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R})
        glSamplerParameteri(sampler, wrap, GL_CLAMP_TO_EDGE);
    const float corners[] = {-1, -1, 1, -1, -1, 1, 1, 1};
    glGenBuffers(1, &quad);
    glBindBuffer(GL_ARRAY_BUFFER, quad);
    glBufferData(GL_ARRAY_BUFFER, sizeof(corners), corners, GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    const GLuint bare = BareRayCast::Compile("");

    struct View
    {
        const char* name;
        glm::vec3 eye, direction;
        bool faceAtCentre;
    };
    const View views[] = {// Straight down, moved in x: the face x = 0 lies left of the picture's centre.
                          {"off the middle", glm::vec3(0.35f, 0.0f, 2.2f), glm::vec3(0.0f, 0.0f, -1.0f), false},
                          // As the pictures see a stack from above: towards its centre, a milliradian off.
                          {"at the picture's centre", glm::vec3(0.0f, -0.0022f, 2.2f), glm::vec3(0.0f, 0.001f, -1.0f), true}};
    for (const View& view : views)
    {
        SCOPED_TRACE(view.name);
        QV::Camera camera = m_camera;
        camera.SetPosition(view.eye);
        camera.SetDirection(glm::normalize(view.direction));
        camera.Update();
        m_driver->SetCamera(camera);
        m_driver->SetFakeHeadPosition(camera.GetPosition());
        const auto box = m_placement.GetBoundingBox();
        const glm::mat4 clipFromVolume = *camera.GetProjectionMatrix() * *camera.GetViewProjectionMatrix() *
                                         m_placement.GetTransform();
        const glm::mat4 clipFromUnit = clipFromVolume * glm::translate(glm::mat4(1.0f), 0.5f * (box.first + box.second)) *
                                       glm::scale(glm::mat4(1.0f), box.second - box.first);
        QV::FBO target;
        target.Init(k_picture, k_picture, true, false, true, false);
        glBindSampler(0, sampler);
        target.Bind();
        glViewport(0, 0, k_picture, k_picture);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        m_driver->Draw(target.GetDepthTexture()->GetName(), false, &camera);
        target.Bind();
        const TestSupport::Picture engine = TestSupport::ReadPixels(k_picture, k_picture);
        glViewport(0, 0, k_picture, k_picture);
        glClear(GL_COLOR_BUFFER_BIT);
        BareRayCast::Draw(bare, clipFromUnit, glm::ivec2(k_picture), glm::vec2(17000.0f, 23000.0f) / 65535.0f,
                          glm::vec2(0.0f, 1.0f), texture, quad);
        const TestSupport::Picture reference = TestSupport::ReadPixels(k_picture, k_picture);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glBindSampler(0, 0);
        QV::Shader::SetCurrentProgram(0);
        const std::string suffix = view.faceAtCentre ? "-centre.png" : ".png";
        TestSupport::WritePng(boost::filesystem::path(TS_BINARY_DIR) / "surface-pictures" / ("face-engine" + suffix), engine);
        TestSupport::WritePng(boost::filesystem::path(TS_BINARY_DIR) / "surface-pictures" / ("face-bare" + suffix), reference);

        // The face's column in the picture (the volume's middle in x, at the box's top face), and each picture's
        // column means over the rows of the volume's middle half.
        const glm::vec4 face = clipFromVolume * glm::vec4(0.5f * (box.first.x + box.second.x), 0.0f, box.second.z, 1.0f);
        const int faceColumn = int((face.x / face.w + 1.0f) * 0.5f * float(k_picture));
        if (view.faceAtCentre)
        {
            ASSERT_NEAR(faceColumn, k_picture / 2, 1);
        }
        else
        {
            ASSERT_GT(faceColumn, k_picture / 8);
            ASSERT_LT(faceColumn, k_picture / 2 - 8);
        }
        const auto columnMean = [&](const TestSupport::Picture& picture, int x)
        {
            double sum = 0.0;
            for (int row = k_picture / 4; row < 3 * k_picture / 4; ++row)
                sum += picture.At(x, row)[0];
            return sum / double(k_picture / 2);
        };
        // The columns on both sides of the face and, as the baseline, columns inside a block.
        for (int x : {faceColumn - 3, faceColumn - 2, faceColumn - 1, faceColumn, faceColumn + 1, faceColumn + 2,
                      faceColumn + 3, faceColumn + 12, faceColumn + 13})
        {
            EXPECT_GT(columnMean(reference, x), 40.0) << x;
            EXPECT_NEAR(columnMean(engine, x), columnMean(reference, x), 1.5) << "column " << x << " (the face at "
                                                                              << faceColumn << ")";
        }
        // The face y = 0 runs along the rays through the picture's middle row: seen edge on, it draws as the bare
        // formula too.
        const auto rowMean = [&](const TestSupport::Picture& picture, int row)
        {
            double sum = 0.0;
            for (int x = k_picture / 8; x < 7 * k_picture / 8; ++x)
                sum += picture.At(x, row)[0];
            return sum / double(3 * k_picture / 4);
        };
        for (int row : {k_picture / 2 - 3, k_picture / 2 - 2, k_picture / 2 - 1, k_picture / 2, k_picture / 2 + 1,
                        k_picture / 2 + 2, k_picture / 2 + 3, k_picture / 2 + 12, k_picture / 2 + 13})
            EXPECT_NEAR(rowMean(engine, row), rowMean(reference, row), 1.5) << "row " << row;
        target.Release();
    }
    glDeleteProgram(bare);
    glDeleteBuffers(1, &quad);
    glDeleteSamplers(1, &sampler);
    glDeleteTextures(1, &texture);
}

// The depth map of render mode 0 colours a ray by where it first meets the volume, over the box's depth as the
// camera sees it (near face red, middle green): a ball drawn as eight blocks is red-orange in its middle, where
// it comes nearest, and turns green towards its rim, with no blue in front; each pixel's hue r : g = (1 - 2f) : 2f
// gives back f of the first hit, which the ray's crossing with the ball predicts (wherever along the ray the
// blocks meet). Per-sample depths would paint the middle green too: its ray averages the ball's whole depth.
TEST_F(OctreeDrawGLTest, TheDepthMapShowsTheFirstHitOverTheBoxDepth)
{
    // 64^3 voxels in eight leaves of 32^3; the ball's radius is 24 voxels, 0.75 of the box's half side.
    constexpr float k_radius = 0.75f;
    m_driver.reset();
    m_project = ProjectIO::Project();
    Layout layout;
    layout.block = 32;
    m_project = ProjectIO::OpenProject(MakeFunctionProject(m_folder.Path(), "Ball", layout,
                                                           [](int x, int y, int z, int)
                                                           {
                                                               const glm::vec3 p = glm::vec3(x, y, z) + 0.5f - 32.0f;
                                                               return glm::length(p) < 24.0f ? 255 : 0;
                                                           }));
    ASSERT_EQ(m_project.GetStatus(), ProjectIO::PS_VALID);
    MakeDriver(nullptr);
    MakeAllResident();
    RenderSchemes::Render* render = m_schemes->GetCurrentRender();
    render->EnableOption("ZMAP", true);
    // The largest opacity (e^3 per volume unit over 32): the ball's middle ray gets an alpha of about 0.6.
    render->FindFloatParameter("Opacity")->value = 3.0f;
    const TestSupport::Picture picture = DrawScene();
    ASSERT_EQ(m_driver->GetDrawList().size(), 8u);
    TestSupport::WritePng(fs::path(TS_BINARY_DIR) / "test-pictures" / "depth-map-ball.png", picture);

    // The camera at (0, 0, 3) sees the box [-1, 1]^3 from depth 2 to depth 4.
    const glm::mat4 clipFromRoom = *m_camera.GetProjectionMatrix() * *m_camera.GetViewProjectionMatrix();
    const glm::mat4 roomFromClip = glm::inverse(clipFromRoom);
    const auto expectedF = [&](int column, int row)
    {
        // The ray through the pixel's centre (row from the top) and its first crossing with the ball.
        const glm::vec2 ndc((column + 0.5f) / k_side * 2.0f - 1.0f, 1.0f - (row + 0.5f) / k_side * 2.0f);
        const glm::vec4 nearPoint = roomFromClip * glm::vec4(ndc, -1.0f, 1.0f);
        const glm::vec4 farPoint = roomFromClip * glm::vec4(ndc, 1.0f, 1.0f);
        const glm::vec3 o = glm::vec3(nearPoint) / nearPoint.w;
        const glm::vec3 d = glm::normalize(glm::vec3(farPoint) / farPoint.w - o);
        const float b = glm::dot(o, d), c = glm::dot(o, o) - k_radius * k_radius;
        const float t = -b - std::sqrt(b * b - c);
        const float depth = -(*m_camera.GetViewProjectionMatrix() * glm::vec4(o + t * d, 1.0f)).z;
        return (depth - 2.0f) / 2.0f;
    };
    struct Point
    {
        int column;
        int row;
    };
    // From next to the middle (the ray runs along the blocks' faces exactly at it) to near the rim, on a row just
    // off the middle, and one on a column.
    const Point points[] = {{33, 30}, {37, 30}, {41, 30}, {44, 30}, {33, 20}};
    float lastF = -1.0f;
    for (const Point& point : points)
    {
        SCOPED_TRACE(std::to_string(point.column) + ", " + std::to_string(point.row));
        const unsigned char* pixel = picture.At(point.column, point.row);
        const float red = pixel[0], green = pixel[1], blue = pixel[2];
        ASSERT_GT(red + green, 60.0f) << "the ball is not drawn here";
        EXPECT_LT(blue, 4.0f) << "blue lies behind the ball's front";
        const float f = green / (2.0f * (red + green));
        // A voxel's depth (1/32 of the half side: 1/64 of f) and the pixel's rounding.
        EXPECT_NEAR(f, expectedF(point.column, point.row), 0.04f);
        if (point.row == 30)
        {
            EXPECT_GT(f, lastF) << "the depth does not grow towards the rim";
            lastF = f;
        }
    }
    const unsigned char* middle = picture.At(33, 30);
    const unsigned char* rim = picture.At(44, 30);
    EXPECT_GT(middle[0], middle[1]) << "the nearest part is not red";
    EXPECT_GT(rim[1], rim[0]) << "the rim is not green";
}

// The scene's depth is converted and the picture composited only inside the volume box's projected rectangle.
// Wherever the box lies on the screen and however it is placed, every pixel whose rays all cross the box shows
// the volume, and every pixel whose rays all miss it keeps the scene (pixels the box's outline crosses are not
// judged). A window that saturates every voxel makes maximum projection draw the box's silhouette in white.
TEST_F(OctreeDrawGLTest, TheVolumeIsCompositedWholeWhereverItLies)
{
    MakeAllResident();
    RenderSchemes::Render* render = m_schemes->GetCurrentRender();
    render->EnableOption("MAXPROJECTION", true);
    render->FindVect2Parameter("Window")->value = glm::vec2(-4.0f, -3.9999f);
    const auto box = m_placement.GetBoundingBox();
    const glm::vec3 centre = 0.5f * (box.first + box.second);
    struct Case
    {
        const char* name;
        glm::vec3 eye;
        glm::vec3 target;
        glm::vec3 axis; // of the placement's rotation (none when zero)
        float degrees;
        glm::vec3 translation;
        float scale;
    };
    const Case cases[] = {
        {"facing the camera", glm::vec3(0.0f, 0.0f, 3.0f), glm::vec3(0.0f), glm::vec3(0.0f), 0.0f, glm::vec3(0.0f),
         0.5f},
        {"in a corner of the view", glm::vec3(0.0f, 0.0f, 3.0f), glm::vec3(0.7f, 0.6f, 0.0f), glm::vec3(0.0f), 0.0f,
         glm::vec3(0.0f), 0.5f},
        {"turned and moved", glm::vec3(0.4f, 0.3f, 6.0f), glm::vec3(0.6f, -0.5f, 0.0f), glm::vec3(1.0f, 1.0f, 0.2f),
         35.0f, glm::vec3(1.5f, -1.2f, 0.1f), 1.0f},
        {"partly off the screen", glm::vec3(0.2f, 0.1f, 1.2f), glm::vec3(0.5f, 0.1f, 0.0f), glm::vec3(0.0f, 1.0f, 0.0f),
         20.0f, glm::vec3(0.0f), 0.5f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_placement.SetRotation(c.degrees == 0.0f ? glm::mat4(1.0f)
                                                  : glm::rotate(glm::mat4(1.0f), glm::radians(c.degrees), glm::normalize(c.axis)));
        m_placement.SetTranslation(c.translation);
        m_placement.SetScale(c.scale);
        m_camera.SetPosition(c.eye);
        m_camera.SetTarget(c.target);
        m_camera.Update();
        m_driver->SetFakeHeadPosition(c.eye);

        m_scene.Bind();
        glViewport(0, 0, k_side, k_side);
        glClearColor(0.125f, 0.125f, 0.125f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        m_driver->Draw(m_scene.GetDepthTexture()->GetName(), false, &m_camera);
        m_scene.Bind();
        const TestSupport::Picture picture = TestSupport::ReadPixels(k_side, k_side);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);

        // The ray through a point of the screen, in the space the box is drawn in (relative to its centre).
        const glm::dmat4 toVolume = glm::inverse(glm::dmat4(*m_camera.GetProjectionMatrix()) *
                                                 glm::dmat4(*m_camera.GetViewProjectionMatrix()) *
                                                 glm::dmat4(m_placement.GetTransform()));
        const glm::dvec3 low = glm::dvec3(box.first - centre), high = glm::dvec3(box.second - centre);
        const auto crosses = [&](double x, double y)
        {
            const glm::dvec4 nearPoint = toVolume * glm::dvec4(x, y, -1.0, 1.0);
            const glm::dvec4 farPoint = toVolume * glm::dvec4(x, y, 1.0, 1.0);
            const glm::dvec3 origin = glm::dvec3(nearPoint) / nearPoint.w;
            const glm::dvec3 segment = glm::dvec3(farPoint) / farPoint.w - origin;
            double enter = 0.0, exit = 1.0;
            for (int axis = 0; axis < 3; ++axis)
            {
                if (segment[axis] == 0.0)
                {
                    if (origin[axis] < low[axis] || origin[axis] > high[axis])
                        return false;
                    continue;
                }
                const double a = (low[axis] - origin[axis]) / segment[axis];
                const double b = (high[axis] - origin[axis]) / segment[axis];
                enter = std::max(enter, std::min(a, b));
                exit = std::min(exit, std::max(a, b));
            }
            return enter < exit;
        };
        int inside = 0, outside = 0;
        for (int y = 0; y < k_side; ++y)
            for (int x = 0; x < k_side; ++x)
            {
                int hits = 0;
                for (const glm::dvec2 corner : {glm::dvec2(0.0, 0.0), glm::dvec2(1.0, 0.0), glm::dvec2(0.0, 1.0),
                                                glm::dvec2(1.0, 1.0), glm::dvec2(0.5, 0.5)})
                    hits += crosses((x + corner.x) / k_side * 2.0 - 1.0, 1.0 - (y + corner.y) / k_side * 2.0) ? 1 : 0;
                const int value = picture.At(x, y)[0];
                if (hits == 5)
                {
                    ++inside;
                    EXPECT_EQ(value, 255) << x << ", " << y;
                }
                else if (hits == 0)
                {
                    ++outside;
                    EXPECT_EQ(value, 32) << x << ", " << y;
                }
            }
        // Both parts are there to judge.
        EXPECT_GT(inside, 200);
        EXPECT_GT(outside, 200);
    }
}

// The scene hides what lies behind it: the volume pass reads the scene's depth buffer as the view distance of
// its nearest surface. The left half of the scene holds a surface at a given distance: in front of the volume's
// box it hides the box's silhouette there (saturated maximum projection, as above); behind the box it hides
// nothing.
TEST_F(OctreeDrawGLTest, TheScenesDepthHidesTheVolumeBehindIt)
{
    MakeAllResident();
    RenderSchemes::Render* render = m_schemes->GetCurrentRender();
    render->EnableOption("MAXPROJECTION", true);
    render->FindVect2Parameter("Window")->value = glm::vec2(-4.0f, -3.9999f);
    // The box spans distances 2.5 .. 3.5 from the camera and the middle third of the picture.
    m_placement.SetScale(0.5f);
    struct Case
    {
        float distance;
        bool hidden;
    };
    for (const Case c : {Case{1.5f, true}, Case{2.2f, true}, Case{4.0f, false}})
    {
        SCOPED_TRACE("surface at " + std::to_string(c.distance));
        const glm::vec4 clip = *m_camera.GetProjectionMatrix() * glm::vec4(0.0f, 0.0f, -c.distance, 1.0f);
        const float depth = 0.5f * clip.z / clip.w + 0.5f;
        m_scene.Bind();
        glViewport(0, 0, k_side, k_side);
        glClearColor(0.125f, 0.125f, 0.125f, 1.0f);
        glClearDepth(1.0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_SCISSOR_TEST);
        glScissor(0, 0, k_side / 2, k_side);
        glClearDepth(depth);
        glClear(GL_DEPTH_BUFFER_BIT);
        glClearDepth(1.0);
        glDisable(GL_SCISSOR_TEST);
        m_driver->Draw(m_scene.GetDepthTexture()->GetName(), false, &m_camera);
        m_scene.Bind();
        const TestSupport::Picture picture = TestSupport::ReadPixels(k_side, k_side);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        for (int y = 26; y < 38; ++y)
        {
            for (int x = 25; x < 31; ++x)
                EXPECT_EQ(picture.At(x, y)[0], c.hidden ? 32 : 255) << x << ", " << y;
            for (int x = 33; x < 39; ++x)
                EXPECT_EQ(picture.At(x, y)[0], 255) << x << ", " << y;
        }
    }
}

// Blocks are chosen and ordered for the camera that draws, wherever the room's eye point stands: the desktop's
// turned, shifted world transform keeps its eye point in data space (and the desktop camera may stop short of it).
// Before anything is drawn, the eye point as placed in the room stands for the camera.
TEST_F(OctreeDrawGLTest, TheSelectionFollowsTheCameraThatDraws)
{
    BindThroughCore();
    CoreTestAccess::InstallVRWorldTransform(*m_core);
    QV::VRWorldTransform* world = m_core->GetVRWorldTransform();
    ASSERT_NE(world, nullptr);
    world->SetAngle(1.2f);
    world->SetPosition(glm::vec3(0.3f, -0.4f, 0.2f));
    world->SetEyePoint(glm::vec3(0.0f, 0.0f, 3.0f));
    m_driver = std::make_shared<OctreeDriver>();
    m_driver->SetFreeVideoMemoryReader([] { return int64_t(1) << 20; });
    m_driver->Init(m_project, &m_placement, m_schemes.get(), &m_dvr, m_core.get(), false);
    m_driver->SetUseHeadClipping(false);
    const glm::mat4 toVolume = glm::inverse(m_placement.GetTransform());
    m_driver->Update();
    EXPECT_LT(glm::distance(m_driver->GetViewInVolume(), glm::vec3(toVolume * glm::vec4(world->TransformEyePoint(), 1.0f))),
              1e-4f);

    DrawScene();
    m_driver->Update();
    EXPECT_LT(glm::distance(m_driver->GetViewInVolume(), glm::vec3(toVolume * glm::vec4(m_camera.GetPosition(), 1.0f))),
              1e-4f);
    EXPECT_LT(glm::distance(m_driver->GetEyeInVolume(), glm::vec3(toVolume * glm::vec4(m_camera.GetPosition(), 1.0f))),
              1e-4f);
    // The view from there refines the root into its children on the screen.
    EXPECT_TRUE(m_driver->IsNodePlannedForRefinement(0));
}

TEST_F(OctreeDrawGLTest, RayCasterColourMapTakesThePalettesPlace)
{
    BindThroughCore();
    RayCaster* rayCaster = m_core->GetProject()->GetRayCaster();
    ASSERT_NE(rayCaster, nullptr);
    m_schemes->SetCurrentPalette(std::string(RenderSchemes::k_transferFunctionPaletteID));
    GLuint sentinel = 0;
    glGenTextures(1, &sentinel);
    auto unitFive = [] {
        glActiveTexture(GL_TEXTURE5);
        const GLint bound = Integer(GL_TEXTURE_BINDING_2D);
        glActiveTexture(GL_TEXTURE0);
        return GLuint(bound);
    };
    auto countUploads = [] {
        const std::vector<std::string> calls = TestSupport::CallJournal::Get();
        return std::count(calls.begin(), calls.end(), "RayCaster::UploadMapSlice");
    };

    struct Case
    {
        bool showMap;
        bool paletteBound;
    };
    for (const Case& c : {Case{true, false}, Case{false, true}})
    {
        glActiveTexture(GL_TEXTURE5);
        glBindTexture(GL_TEXTURE_2D, sentinel);
        glActiveTexture(GL_TEXTURE0);
        TestSupport::CallJournal::Clear();
        rayCaster->SetShowMapForTest(c.showMap);
        DrawScene();
        EXPECT_EQ(countUploads(), c.showMap ? 1 : 0) << c.showMap;
        EXPECT_EQ(unitFive() != sentinel, c.paletteBound) << c.showMap;
    }
    glDeleteTextures(1, &sentinel);
}

// A ray box over the volume's left half with a cast that found the same front surface on every ray: with the
// depth map shown, the volume (its brightest samples, or its surface) inside the box takes the map's colour
// (red-orange for a surface at the top, scaled by the intensity) and stays grey outside; with the map mode "none"
// it is grey everywhere. In the maximum and in the grey surface mode, whose ray loop carries levels alone.
TEST_F(OctreeDrawGLTest, TheRayCastersMapColoursTheVolumeInsideItsBox)
{
    BindThroughCore();
    MakeAllResident();
    RayCaster* rayCaster = m_core->GetProject()->GetRayCaster();
    ASSERT_NE(rayCaster, nullptr);
    const OctreeBox volume = RootBox();
    const glm::vec3 extent = volume.max - volume.min;
    rayCaster->SetTransform(glm::translate(glm::mat4(1.0f), glm::vec3(-extent.x / 4.0f, 0.0f, 0.0f)) *
                            glm::scale(glm::mat4(1.0f), glm::vec3(extent.x / 4.0f, 0.51f * extent.y, 0.51f * extent.z)));
    const std::vector<std::vector<float>> profiles(4, std::vector<float>(8, 10.0f));
    rayCaster->SetRayResults(profiles, profiles, std::vector<std::vector<float>>(4, std::vector<float>(8, 1.0f)));
    rayCaster->ProcessResults(nullptr);
    ASSERT_NE(rayCaster->GetMapRaster(), nullptr);

    struct Case
    {
        const char* name;
        int render;
        bool maximum;
        // The window's high end as an effective value. Block values are node + 1 of 65535: a narrow window makes
        // them visible, and one under twice the least puts every block over the surface's level.
        float windowHigh;
    };
    const auto count = [](const TestSupport::Picture& picture, int x0, int x1, bool coloured) {
        int n = 0;
        for (int y = 0; y < picture.height; ++y)
            for (int x = x0; x < x1; ++x)
            {
                const unsigned char* p = picture.At(x, y);
                if (p[3] == 0 || p[0] + p[1] + p[2] < 30)
                    continue;
                const bool red = p[0] > p[1] + 40 && p[0] > p[2] + 40;
                const bool grey = std::abs(p[0] - p[1]) < 8 && std::abs(p[1] - p[2]) < 8;
                n += coloured ? red : grey;
            }
        return n;
    };
    // The maximum's window: a stored (-4, -3.897) of the range (-4, 0), the values logarithmic.
    const float maximumHigh = (std::exp(-3.897f) - std::exp(-4.0f)) / (1.0f - std::exp(-4.0f));
    for (const Case& c : {Case{"maximum", 0, true, maximumHigh}, Case{"surface", 1, false, 1.5f / 65535.0f}})
    {
        SCOPED_TRACE(c.name);
        m_schemes->ActivateRender(c.render, false);
        RenderSchemes::Render* render = m_schemes->GetCurrentRender();
        render->EnableOption("MAXPROJECTION", c.maximum);
        ASSERT_TRUE(render->FindVect2Parameter("Window")->SetValue(glm::vec2(0.0f, c.windowHigh)));
        rayCaster->SetMapMode(0);
        ASSERT_TRUE(rayCaster->ShouldShowRayColorMap());
        const TestSupport::Picture mapped = DrawScene();
        TestSupport::WritePng(fs::path(TS_BINARY_DIR) / "test-pictures" / ("ray-map-depth-" + std::string(c.name) + ".png"),
                              mapped);
        EXPECT_GT(count(mapped, 0, k_side / 2 - 4, true), 50) << "the box's half in the map's colour";
        EXPECT_EQ(count(mapped, k_side / 2 + 4, k_side, true), 0) << "outside the box";
        EXPECT_GT(count(mapped, k_side / 2 + 4, k_side, false), 50) << "outside the box: grey";

        rayCaster->SetMapMode(3);
        const TestSupport::Picture plain = DrawScene();
        EXPECT_EQ(count(plain, 0, k_side, true), 0) << "no map: grey everywhere";
        EXPECT_GT(count(plain, 0, k_side / 2 - 4, false), 50);
    }
}

TEST_F(OctreeDrawGLTest, LinearSamplerOnlyWithInterpolateVoxels)
{
    BindThroughCore();
    GLuint sampler = 0;
    glGenSamplers(1, &sampler);
    glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    for (GLenum wrap : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R})
        glSamplerParameteri(sampler, wrap, GL_CLAMP_TO_EDGE);
    CoreTestAccess::SetLinearSampler(*m_core, sampler);
    MakeAllResident();

    // Only the root, striped in x one voxel wide: nearest sampling keeps the stripes, linear sampling blends them.
    const int count = m_driver->GetNodeCount();
    m_driver->GetLeafNodeFlags().assign(count, false);
    m_driver->GetLeafNodeFlags()[0] = true;
    m_driver->GetInRoiNodeFlags().assign(count, true);
    m_driver->GetEmptyNodeFlags().assign(count, false);
    Raster stripes = MakeValueBlock(glm::ivec3(16), 0);
    for (int z = 0; z < 16; ++z)
        for (int y = 0; y < 16; ++y)
        {
            uint16_t* row = reinterpret_cast<uint16_t*>(stripes.GetScanLinePtr(y, z));
            for (int x = 1; x < 16; x += 2)
                row[x] = 65535;
        }
    VolumeTexture& root = m_driver->GetNodeByID(0)->texture;
    root.Upload(stripes);
    m_schemes->GetCurrentRender()->EnableOption("MAXPROJECTION", true);

    const TestSupport::Picture nearest = DrawScene();
    EXPECT_EQ(Listed(), std::vector<int>{0});
    ConfigManager::SetBoolVariable("interpolateVoxels", true);
    const TestSupport::Picture linear = DrawScene();
    EXPECT_NE(nearest.rgba, linear.rgba);
    ConfigManager::SetBoolVariable("interpolateVoxels", false);
    EXPECT_EQ(DrawScene().rgba, nearest.rgba);

    // The sampler is unbound after the pass, and the texture keeps its own nearest filter.
    EXPECT_EQ(Integer(GL_SAMPLER_BINDING), 0);
    root.Bind(0);
    GLint filter = 0;
    glGetTexParameteriv(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, &filter);
    root.Unbind();
    EXPECT_EQ(filter, GL_NEAREST);
}

TEST_F(OctreeDrawGLTest, BlocksSevenOrFartherFromTheHeadAreNotDrawn)
{
    MakeAllResident();
    RenderSchemes::Render* render = m_schemes->GetCurrentRender();
    render->EnableOption("MAXPROJECTION", true);
    render->FindVect2Parameter("Window")->value = glm::vec2(-4.0f, -3.897f);
    const OctreeBox box = RootBox();
    const float scale = m_placement.GetScale();
    for (float distance : {6.5f, 7.5f})
    {
        // The head straight in front of the volume, the camera where it was.
        const glm::vec3 head(0.0f, 0.0f, box.max.z + distance / scale);
        m_driver->SetFakeHeadPosition(glm::vec3(m_placement.GetTransform() * glm::vec4(head, 1.0f)));
        m_driver->Update();
        ASSERT_NEAR(m_driver->GetBlockScreenDistance(box), distance, 1e-3f);
        const TestSupport::Picture picture = DrawScene();
        EXPECT_FALSE(m_driver->GetDrawList().empty()) << distance;
        if (distance < 7.0f)
            EXPECT_GT(picture.At(k_side / 2, k_side / 2)[0], 40) << distance;
        else
            EXPECT_EQ(*std::max_element(picture.rgba.begin(), picture.rgba.end()), 0) << distance;
    }
}

TEST_F(OctreeDrawGLTest, DilationListHoldsTheLastDrawnBlocksInTheRoi)
{
    MakeAllResident();
    StopAtLevelOne();
    const OctreeBox box = RootBox();
    // The lower half in x: blocks starting on the ROI's upper x face do not overlap it.
    m_driver->SetRoi(box.min, glm::vec3(box.Centre().x, box.max.y, box.max.z));
    DrawScene();
    EXPECT_TRUE(m_dvr.GetDilationBlocks().empty());
    const std::vector<DrawListEntry> drawn = m_driver->GetDrawList();
    ASSERT_EQ(drawn.size(), 8u);

    // The list is taken before this frame's blocks are listed: it is the previous frame's.
    m_dvr.SetDilationState(2);
    DrawScene();
    const std::vector<DilationBlock>& blocks = m_dvr.GetDilationBlocks();
    ASSERT_EQ(blocks.size(), 4u);
    size_t next = 0;
    for (const DrawListEntry& entry : drawn)
    {
        if (entry.box.min.x >= box.Centre().x)
            continue;
        ASSERT_LT(next, blocks.size());
        const DilationBlock& block = blocks[next++];
        EXPECT_EQ(block.min, (entry.box.min - box.min) / box.Extent()) << entry.node;
        EXPECT_EQ(block.max, (entry.box.max - box.min) / box.Extent()) << entry.node;
        EXPECT_EQ(block.texture, m_driver->GetNodeByID(entry.node)->texture.GetTextureID()) << entry.node;
        EXPECT_NE(block.texture, 0u);
    }
    m_dvr.ClearDilationState();
}

TEST_F(OctreeDrawGLTest, PaintStrokesAndAnalysisRequests)
{
    TestSupport::LogCapture log;
    // Nothing drawn (the root is not resident): the analysis step does not run and the request stays.
    m_driver->SetCountVolume(true);
    DrawScene();
    EXPECT_TRUE(m_driver->GetCountVolume());
    m_driver->SetCountVolume(false);

    MakeAllResident();
    MaskStroke stroke;
    stroke.radius = 0.1f;
    stroke.flags = 1;
    m_dvr.PushPaintStroke(stroke);
    m_dvr.PushPaintStroke(stroke);
    DrawScene();
    // The strokes are taken and the statistics asked for again: the histogram in the same frame, the
    // colocalisation and the counts in the next two.
    EXPECT_FALSE(m_dvr.HasPendingPaintStrokes());
    EXPECT_EQ(log.Count("paint strokes dropped"), 0u);
    EXPECT_TRUE(m_dvr.GetUseMaskedVolume());
    EXPECT_FALSE(m_driver->GetCreateHistogram());
    EXPECT_TRUE(m_driver->GetCalculateColoc());
    EXPECT_TRUE(m_driver->GetCountVolume());
    DrawScene();
    EXPECT_FALSE(m_driver->GetCalculateColoc());
    EXPECT_TRUE(m_driver->GetCountVolume());
    DrawScene();
    EXPECT_FALSE(m_driver->GetCountVolume());
    EXPECT_EQ(log.Count("analysis is not run"), 0u);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(OctreeDrawGLTest, DrawFinishCarriesAProbeEditOverFrames)
{
    MakeAllResident();
    DrawScene();
    const std::vector<bool> updated = m_driver->GetMaskRasterUpdated();
    ASSERT_FALSE(updated.empty());
    ASSERT_TRUE(std::all_of(updated.begin(), updated.end(), [](bool value) { return value; }));

    // Idle while the mask preview is off.
    m_dvr.SetMaskEdited(true);
    m_driver->OnDrawFinish();
    EXPECT_TRUE(m_dvr.GetMaskEdited());
    EXPECT_FALSE(m_dvr.GetApplyIDPair());
    EXPECT_EQ(m_driver->GetMaskRasterUpdated(), updated);

    // The probe's frame: the ID pair is applied next, every mask raster is out of date.
    m_dvr.SetMaskPreviewEnabled(true);
    m_driver->OnDrawFinish();
    EXPECT_FALSE(m_dvr.GetMaskEdited());
    EXPECT_TRUE(m_dvr.GetApplyIDPair());
    const std::vector<bool> stale = m_driver->GetMaskRasterUpdated();
    EXPECT_EQ(stale.size(), updated.size());
    EXPECT_TRUE(std::none_of(stale.begin(), stale.end(), [](bool value) { return value; }));

    // The applying frame ends the pair and a pending clear request with it; then there is nothing left to do.
    m_dvr.RequestClearMaskID(3);
    m_driver->OnDrawFinish();
    EXPECT_FALSE(m_dvr.GetApplyIDPair());
    EXPECT_EQ(m_dvr.GetClearMaskID(), 0);
    m_driver->OnDrawFinish();
    EXPECT_FALSE(m_dvr.GetApplyIDPair());
    EXPECT_FALSE(m_dvr.GetMaskEdited());
    m_dvr.SetMaskPreviewEnabled(false);
}

// [SECTION] Forced full resolution and the dense masked volume

// Nothing resident yet: the one forced frame (its selection, then its drawing) streams and draws every block of
// the finest level, and pictures what the fixed level pictures once all is resident.
TEST_F(OctreeDrawGLTest, ForcedFullResolutionDrawsTheWholeLevelInOneFrame)
{
    RenderSchemes::Render* render = m_schemes->GetCurrentRender();
    render->EnableOption("MAXPROJECTION", true);
    render->FindVect2Parameter("Window")->value = glm::vec2(-4.0f, -3.897f);
    TestSupport::LogCapture log;
    m_driver->SetForceHighRes(true);
    // A frame: the selection asks for the level's blocks, then the drawing waits for them.
    m_driver->Update();
    const TestSupport::Picture forced = DrawScene();
    const int level = m_driver->GetFixedLevel();
    int atLevel = 0;
    for (int node = 0; node < m_driver->GetNodeCount(); ++node)
        atLevel += OctreeDriver::NodeLevel(node, m_driver->GetTreeK()) == level ? 1 : 0;
    ASSERT_GT(atLevel, 1);
    const std::string line = std::to_string(atLevel) + " blocks drawn for this frame so far; total of " +
                             std::to_string(atLevel) + " blocks expected.";
    EXPECT_TRUE(log.Contains(line)) << log.Text();
    EXPECT_GT(forced.At(k_side / 2, k_side / 2)[0], 40);

    // Blocks drawn are let go while the frame goes on; the fixed level, streamed in, pictures the same.
    m_driver->SetForceHighRes(false);
    m_driver->SetResolutionMode(1);
    m_driver->SetFixedLevel(level);
    for (int i = 0; i < 6; ++i)
    {
        m_driver->Update();
        m_project.Wait();
    }
    EXPECT_EQ(DrawScene().rgba, forced.rgba);
}

// A block the store never delivers ends the forced frame's wait after the limit, with a line saying so.
TEST_F(OctreeDrawGLTest, ForcedFullResolutionEndsTheWaitForABlockThatNeverComes)
{
    std::shared_ptr<DelayedProject> store = MakeDelayed(m_project, 8, 1, 1, glm::ivec3(16), 0);
    store->Refuse(3);
    MakeDriver(nullptr);
    m_driver->SetProgressiveStallLimit(std::chrono::milliseconds(300));
    TestSupport::LogCapture log;
    m_driver->SetForceHighRes(true);
    m_driver->Update();
    DrawScene();
    // The frame came back: the wait ended at the limit, which it reports.
    EXPECT_TRUE(log.Contains("1 of 8 blocks did not arrive within 300 ms")) << log.Text();
}

// The dense masked volume draws the view's blocks as the view-dependent cut does, each sampling the mask at its
// place in the root's cube, then hands the pass to the mask tools' hook.
TEST_F(OctreeDrawGLTest, MaskedVolumeDrawsTheCutAndCallsItsHook)
{
    MakeAllResident();
    RenderSchemes::Render* render = m_schemes->GetCurrentRender();
    render->EnableOption("MAXPROJECTION", true);
    render->FindVect2Parameter("Window")->value = glm::vec2(-4.0f, -3.897f);
    const TestSupport::Picture cut = DrawScene();
    const std::vector<int> listed = Listed();
    std::vector<OctreeBox> boxes;
    m_driver->SetMaskedVolumePassHook([&](OctreeDriver& driver, const OctreeBox& volume)
                                      {
                                          EXPECT_EQ(&driver, m_driver.get());
                                          boxes.push_back(volume);
                                      });
    m_driver->SetIgnoreMaskOctree(true);
    EXPECT_EQ(DrawScene().rgba, cut.rgba);
    EXPECT_EQ(Listed(), listed);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].min, RootBox().min);
    EXPECT_EQ(boxes[0].max, RootBox().max);
    EXPECT_EQ(m_dvr.GetMaskSampleTransform(), glm::mat4(1.0f));
}

// [SECTION] Painted masks in the picture

// A sphere of id 3 painted by the drawing pass itself (the tool clears the blocks' updated flags, the pass paints
// every drawn block) shows in the mask's colour where it lies and nowhere else; the display flags hide or keep
// masked and unmasked voxels; after leaving the mask preview (which saves) and opening the project again the
// picture shows the mask again.
TEST_F(OctreeDrawGLTest, APaintedMaskShowsItsColourInThePicture)
{
    ConfigManager::SetBoolVariable("maskBlank", true);
    MakeAllResident();
    m_driver->ToggleMaskPreviewMode(true);
    MakeAllResident();
    RenderSchemes::Render* render = m_schemes->GetCurrentRender();
    render->FindVect2Parameter("Window")->value = glm::vec2(-4.0f, -3.9999f);
    // Nearly opaque at once: a ray shows what it meets first.
    render->FindFloatParameter("Opacity")->value = 3.0f;

    const QV::TexturePtr colours = ShowMaskIdInRed(3);

    // The sphere touches the face towards the camera, off the centre to the right.
    const OctreeBox box = RootBox();
    const glm::vec3 extent = box.Extent();
    const glm::vec3 centre = box.Centre() + glm::vec3(0.25f * extent.x, 0.0f, 0.4f * extent.z);
    const float radius = 0.2f * extent.x;
    const glm::ivec2 inSphere = PixelOf(centre);
    const glm::ivec2 mirrored = PixelOf(centre - glm::vec3(0.5f * extent.x, 0.0f, 0.0f));
    ASSERT_GT(inSphere.x, mirrored.x + 8);

    const TestSupport::Picture before = DrawScene();
    m_dvr.SetBrush(centre, radius, false, 0);
    m_driver->SetMaskID(3);
    m_driver->ResetMaskRasterUpdated(false);
    const TestSupport::Picture painted = DrawScene();
    ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    const auto describe = [](const TestSupport::Picture& picture, glm::ivec2 at)
    {
        const unsigned char* p = picture.At(at.x, at.y);
        return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]) + "," +
               std::to_string(p[3]);
    };
    const auto reddish = [](const TestSupport::Picture& picture, glm::ivec2 at)
    {
        const unsigned char* p = picture.At(at.x, at.y);
        return p[0] > p[1] + 50 && std::abs(int(p[1]) - int(p[2])) <= 4;
    };
    const auto grey = [](const TestSupport::Picture& picture, glm::ivec2 at)
    {
        const unsigned char* p = picture.At(at.x, at.y);
        return p[0] > 40 && std::abs(int(p[0]) - int(p[1])) <= 4 && std::abs(int(p[0]) - int(p[2])) <= 4;
    };
    EXPECT_TRUE(grey(before, inSphere)) << describe(before, inSphere);
    EXPECT_TRUE(reddish(painted, inSphere)) << describe(painted, inSphere);
    EXPECT_TRUE(grey(painted, mirrored)) << describe(painted, mirrored);
    EXPECT_EQ(describe(painted, mirrored), describe(before, mirrored));

    // The display flags, one frame each (nothing is painted any more).
    struct Flags
    {
        const char* name;
        bool masked, unmasked, colours;
        int sphere;   // 0 empty, 1 grey, 2 red
        int elsewhere;
    };
    const Flags table[] = {
        {"all shown, colours off", true, true, false, 1, 1},
        {"unmasked hidden", true, false, true, 2, 0},
        {"masked hidden", false, true, true, 1, 1},
        {"masked hidden, unmasked hidden", false, false, true, 0, 0},
    };
    const auto judge = [&](const TestSupport::Picture& picture, glm::ivec2 at, int expected)
    {
        const unsigned char* p = picture.At(at.x, at.y);
        switch (expected)
        {
        case 0:
            return p[0] < 8 && p[1] < 8 && p[2] < 8;
        case 1:
            return grey(picture, at);
        default:
            return reddish(picture, at);
        }
    };
    for (const Flags& flags : table)
    {
        SCOPED_TRACE(flags.name);
        m_dvr.SetShowMaskedVoxels(flags.masked);
        m_dvr.SetShowUnmaskedVoxels(flags.unmasked);
        m_dvr.SetShowMaskColors(flags.colours);
        const TestSupport::Picture picture = DrawScene();
        EXPECT_TRUE(judge(picture, inSphere, flags.sphere)) << describe(picture, inSphere);
        EXPECT_TRUE(judge(picture, mirrored, flags.elsewhere)) << describe(picture, mirrored);
    }
    m_dvr.SetShowMaskedVoxels(true);
    m_dvr.SetShowUnmaskedVoxels(true);
    m_dvr.SetShowMaskColors(true);

    // Saved on leaving; a driver opened afresh shows the mask again.
    m_driver->ToggleMaskPreviewMode(false);
    ASSERT_TRUE(boost::filesystem::exists(m_project.GetPathToTskFile()));
    MakeDriver(nullptr);
    m_driver->ToggleMaskPreviewMode(true);
    MakeAllResident();
    const TestSupport::Picture reopened = DrawScene();
    EXPECT_TRUE(reddish(reopened, inSphere)) << describe(reopened, inSphere);
    EXPECT_TRUE(grey(reopened, mirrored)) << describe(reopened, mirrored);
    m_driver->ToggleMaskPreviewMode(false);
    ConfigManager::SetBoolVariable("maskBlank", false);
}

// The slice mode with the mask preview on draws with the program that samples the mask: a sphere of id 3 painted
// about a point of the slice's plane (through the volume's centre, facing the camera) shows red there and leaves
// the slice grey elsewhere; with the preview off the same point is grey again.
TEST_F(OctreeDrawGLTest, APaintedMaskShowsInTheSliceMode)
{
    ConfigManager::SetBoolVariable("maskBlank", true);
    MakeAllResident();
    m_driver->ToggleMaskPreviewMode(true);
    MakeAllResident();
    m_schemes->ActivateRender(3, false);
    RenderSchemes::Render* render = m_schemes->GetCurrentRender();
    ASSERT_EQ(render, m_schemes->GetSliceRender());
    render->FindVect2Parameter("Window")->value = glm::vec2(-4.0f, -3.9999f);
    const QV::TexturePtr colours = ShowMaskIdInRed(3);

    const OctreeBox box = RootBox();
    const glm::vec3 extent = box.Extent();
    const glm::vec3 centre = box.Centre() + glm::vec3(0.25f * extent.x, 0.0f, 0.0f);
    const glm::ivec2 inSphere = PixelOf(centre);
    const glm::ivec2 mirrored = PixelOf(centre - glm::vec3(0.5f * extent.x, 0.0f, 0.0f));
    const auto colour = [](const TestSupport::Picture& picture, glm::ivec2 at)
    {
        const unsigned char* p = picture.At(at.x, at.y);
        const bool grey = p[0] > 40 && std::abs(int(p[0]) - int(p[1])) <= 4 && std::abs(int(p[0]) - int(p[2])) <= 4;
        const bool red = p[0] > p[1] + 50 && std::abs(int(p[1]) - int(p[2])) <= 4;
        return std::string(grey ? "grey" : red ? "red" : "other") + " (" + std::to_string(p[0]) + "," +
               std::to_string(p[1]) + "," + std::to_string(p[2]) + ")";
    };
    const auto kind = [&](const TestSupport::Picture& picture, glm::ivec2 at)
    {
        const std::string seen = colour(picture, at);
        return seen.substr(0, seen.find(' '));
    };

    EXPECT_EQ(kind(DrawScene(), inSphere), "grey");
    m_dvr.SetBrush(centre, 0.15f * extent.x, false, 0);
    m_driver->SetMaskID(3);
    m_driver->ResetMaskRasterUpdated(false);
    const TestSupport::Picture painted = DrawScene();
    ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    EXPECT_EQ(kind(painted, inSphere), "red") << colour(painted, inSphere);
    EXPECT_EQ(kind(painted, mirrored), "grey") << colour(painted, mirrored);
    TestSupport::WritePng(fs::path(TS_BINARY_DIR) / "test-pictures" / "Slice mode, a painted mask.png", painted);

    m_driver->ToggleMaskPreviewMode(false);
    const TestSupport::Picture off = DrawScene();
    EXPECT_EQ(kind(off, inSphere), "grey") << colour(off, inSphere);
    ConfigManager::SetBoolVariable("maskBlank", false);
}

// The slice mode draws with the program its values need: what the slice shows at a point is the window's level
// raised to the contrast, so against the level seen with a contrast of 1 a contrast of 2 squares it and one of
// 0.5 takes its root.
TEST_F(OctreeDrawGLTest, TheSliceModeRaisesTheLevelToTheContrast)
{
    MakeAllResident();
    m_schemes->ActivateRender(3, false);
    RenderSchemes::Render* render = m_schemes->GetCurrentRender();
    ASSERT_EQ(render, m_schemes->GetSliceRender());
    // Block values are node + 1 of 65535: the first of these windows whose level there is mid-range.
    const glm::ivec2 at(k_side * 3 / 8, k_side * 3 / 8);
    int plain = 0;
    for (const float high : {-3.995f, -3.99f, -3.98f, -3.96f, -3.93f, -3.9f, -3.85f, -3.8f})
    {
        render->FindVect2Parameter("Window")->value = glm::vec2(-4.0f, high);
        plain = DrawScene().At(at.x, at.y)[0];
        if (plain < 200)
            break;
    }
    ASSERT_GT(plain, 40);
    ASSERT_LT(plain, 200);
    for (const float contrast : {2.0f, 0.5f})
    {
        SCOPED_TRACE(contrast);
        render->FindFloatParameter("Contrast")->value = contrast;
        const double expected = 255.0 * std::pow(plain / 255.0, double(contrast));
        EXPECT_NEAR(DrawScene().At(at.x, at.y)[0], expected, 2.5);
    }
}

// The slice mode over a stack of few planes, seen as the pictures and the library's thumbnails see it (from above,
// framed by FrameProjectBox, whose camera is a milliradian off the stack's axis) and a little further off, as a
// hand-turned view may be: the plane through the centre is the stack's own middle plane, so every pixel of the
// box's projection shows it and none beside it does. The plane facing such a view leaves a stack of D planes some
// thousand rows per plane from its middle: a 9000^2 plane showed a band of about an eighth of its height.
TEST_F(OctreeDrawGLTest, TheSliceOfAFewPlanesIsWholeWhereverTheyAreLarge)
{
    struct Case
    {
        int width, height, planes;
        float offAxis; // radians beyond the pictures' own milliradian, about the x axis
    };
    const Case cases[] = {{2560, 2160, 1, 0.0f},  {9000, 9000, 1, 0.0f},     {12000, 12000, 1, 0.0f},
                          {12000, 12000, 2, 0.0f}, {12000, 12000, 8, 0.0f},   {12000, 12000, 64, 0.0f},
                          {4096, 4096, 8, 0.0f},   {12000, 12000, 1, 0.008f}, {12000, 12000, 8, -0.012f}};
    constexpr int k_width = 320, k_height = 180;
    // A stored texel stands for this many voxels across the plane: the geometry is the stack's, the texture small.
    constexpr int k_texelVoxels = 40;
    QV::FBO target;
    target.Init(k_width, k_height, true, false, true, false);
    int index = 0;
    for (const Case& c : cases)
    {
        const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height) + "x" +
                                 std::to_string(c.planes) + (c.offAxis != 0.0f ? " turned" : "");
        SCOPED_TRACE(name);
        m_driver.reset();
        m_project = ProjectIO::Project();
        const glm::ivec3 texels(c.width / k_texelVoxels, c.height / k_texelVoxels, c.planes);
        // The store keeps blocks of whole groups of 4 voxels on each axis; the image fills the block from its
        // lower corner.
        const glm::ivec3 blockSize = (glm::max(texels, glm::ivec3(4)) + 3) / 4 * 4;
        {
            ProjectIO::Project made = ProjectIO::CreateProject(m_folder.Path(), "Planes" + std::to_string(index++), false);
            made.Init(ProjectIO::UINT16, ProjectIO::SingleChannel, blockSize, 1, 0);
            made.SetUnpaddedImageDimensions(texels);
            Raster block = MakeValueBlock(blockSize, 40000);
            MemoryReservation reservation = made.GetReserver().MakeAReservation(2 * block.GetDataSize());
            made.AddBlock(block, 0, 0, reservation, false);
            made.Wait();
            made.FinilizeConversion();
            m_project = ProjectIO::OpenProject(made.GetPathToTsjFile());
        }
        ASSERT_EQ(m_project.GetStatus(), ProjectIO::PS_VALID);
        // The box in the room: the stack's proportions, 2 units across its longer side.
        const glm::vec3 stack(float(c.width), float(c.height), float(c.planes));
        const glm::vec3 half = stack / std::max(stack.x, stack.y);
        m_placement.SetBoundingBox({-half, half});
        MakeDriver(nullptr);

        glm::vec3 eye, centre;
        FrameProjectBox(m_placement.GetTransform(), m_placement.GetBoundingBox(), stack, float(k_width) / k_height, eye,
                        centre);
        eye = centre + glm::vec3(glm::rotate(glm::mat4(1.0f), c.offAxis, glm::vec3(1.0f, 0.0f, 0.0f)) *
                                 glm::vec4(eye - centre, 0.0f));
        QV::Camera camera;
        camera.SetClipPlanes(0.1f, 20.0f);
        camera.SetPerspective(ProjectPicture::k_fieldOfView, float(k_width) / k_height);
        camera.SetPosition(eye);
        camera.SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
        camera.SetDirection(glm::normalize(centre - eye));
        camera.Update();
        m_driver->SetCamera(camera);
        m_driver->SetFakeHeadPosition(eye);
        MakeAllResident();
        m_schemes->ActivateRender(3, false);
        ASSERT_EQ(m_schemes->GetCurrentRender(), m_schemes->GetSliceRender());
        // Every voxel above the window: white where the plane is drawn.
        m_schemes->GetCurrentRender()->FindVect2Parameter("Window")->value = glm::vec2(-4.0f, -3.9999f);

        target.Bind();
        glViewport(0, 0, k_width, k_height);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        m_driver->Draw(target.GetDepthTexture()->GetName(), false, &camera);
        target.Bind();
        const TestSupport::Picture picture = TestSupport::ReadPixels(k_width, k_height);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        TestSupport::WritePng(fs::path(TS_BINARY_DIR) / "test-pictures" / ("Slice mode, " + name + ".png"), picture);

        // The stack's middle plane on the screen (top row first); pixels well inside it must show the slice, and
        // pixels well beside the box must not.
        const glm::mat4 clipFromRoom =
            *camera.GetProjectionMatrix() * *camera.GetViewProjectionMatrix() * m_placement.GetTransform();
        glm::vec2 low(1e9f), high(-1e9f);
        for (int corner = 0; corner < 8; ++corner)
        {
            const glm::vec3 p((corner & 1) ? half.x : -half.x, (corner & 2) ? half.y : -half.y,
                              (corner & 4) ? half.z : -half.z);
            const glm::vec4 clip = clipFromRoom * glm::vec4(p, 1.0f);
            const glm::vec2 pixel((clip.x / clip.w * 0.5f + 0.5f) * k_width, (0.5f - clip.y / clip.w * 0.5f) * k_height);
            low = glm::min(low, pixel);
            high = glm::max(high, pixel);
        }
        ASSERT_GT(high.y - low.y, 0.8f * k_height);
        int inside = 0, shown = 0, beside = 0;
        for (int y = 0; y < k_height; ++y)
            for (int x = 0; x < k_width; ++x)
            {
                const glm::vec2 at(x + 0.5f, y + 0.5f);
                const bool lit = picture.At(x, y)[0] > 128;
                if (glm::all(glm::greaterThan(at, low + 2.0f)) && glm::all(glm::lessThan(at, high - 2.0f)))
                {
                    ++inside;
                    shown += lit ? 1 : 0;
                }
                else if (glm::any(glm::lessThan(at, low - 2.0f)) || glm::any(glm::greaterThan(at, high + 2.0f)))
                    beside += lit ? 1 : 0;
            }
        EXPECT_EQ(shown, inside) << "of the box's " << inside << " pixels " << shown << " show the plane";
        EXPECT_EQ(beside, 0);
    }
    target.Release();
}

// The slice mode's pass draws into a target of the picture's precision; the compositing modes sum many blocks'
// parts of a ray and keep theirs: a frame of each after a slice frame is the picture it was before any, and the
// slice frame is the same whichever mode drew before it.
TEST_F(OctreeDrawGLTest, EachModeKeepsItsPicturesPrecisionAcrossASliceFrame)
{
    MakeAllResident();
    const auto draw = [&](int mode)
    {
        m_schemes->ActivateRender(mode, false);
        m_schemes->GetCurrentRender()->FindVect2Parameter("Window")->value = glm::vec2(-4.0f, -3.9f);
        return DrawScene();
    };
    const auto differing = [](const TestSupport::Picture& a, const TestSupport::Picture& b)
    {
        int count = 0;
        for (int y = 0; y < k_side; ++y)
            for (int x = 0; x < k_side; ++x)
                for (int c = 0; c < 4; ++c)
                    count += a.At(x, y)[c] != b.At(x, y)[c] ? 1 : 0;
        return count;
    };
    const auto lit = [](const TestSupport::Picture& picture)
    {
        int count = 0;
        for (int y = 0; y < k_side; ++y)
            for (int x = 0; x < k_side; ++x)
                count += picture.At(x, y)[0] > 0 ? 1 : 0;
        return count;
    };
    const int modes[] = {0, 1, 2};
    std::vector<TestSupport::Picture> before;
    for (const int mode : modes)
    {
        before.push_back(draw(mode));
        ASSERT_GT(lit(before.back()), k_side * k_side / 8) << mode;
    }
    const TestSupport::Picture firstSlice = draw(3);
    ASSERT_GT(lit(firstSlice), k_side * k_side / 8);
    for (size_t i = 0; i < std::size(modes); ++i)
    {
        SCOPED_TRACE(modes[i]);
        EXPECT_EQ(differing(draw(modes[i]), before[i]), 0);
        EXPECT_EQ(differing(draw(3), firstSlice), 0);
    }
}

// With "showSubBoundBoxs" a fixed-level view outlines each drawn block whose texture is loaded, through the
// project's front geometry renderer; a full-resolution frame and the setting off outline nothing.
TEST_F(OctreeDrawGLTest, SubBlockOutlinesFollowTheDrawnBlocksOfTheFixedLevel)
{
    TestSupport::RecordSceneObjects();
    BindThroughCore();
    MakeAllResident();
    StopAtLevelOne();
    m_driver->SetFixedLevel(1);
    m_driver->SetResolutionMode(1);
    DrawScene();
    ASSERT_FALSE(Listed().empty());
    const auto outlines = [this]
    {
        int boxes = 0;
        for (const auto& call : TestSupport::Recorded(m_core->GetProject()->GetGrFront())->GetCalls())
            boxes += call.name == "DrawWireBox" ? 1 : 0;
        TestSupport::Recorded(m_core->GetProject()->GetGrFront())->ClearCalls();
        return boxes;
    };
    struct Case
    {
        bool shown;
        bool forceHighRes;
        bool outlined;
    };
    for (const Case& c : {Case{true, false, true}, Case{false, false, false}, Case{true, true, false}})
    {
        SCOPED_TRACE(testing::Message() << "shown " << c.shown << ", full resolution " << c.forceHighRes);
        ConfigManager::SetBoolVariable("showSubBoundBoxs", c.shown);
        m_driver->SetForceHighRes(c.forceHighRes);
        outlines();
        m_driver->Update();
        EXPECT_EQ(outlines(), c.outlined ? int(Listed().size()) : 0);
    }
    ConfigManager::SetBoolVariable("showSubBoundBoxs", false);
    m_driver->SetForceHighRes(false);
    SceneObjectFactory::Install(nullptr);
}

} // namespace OctreeDrawGLTestLocal
