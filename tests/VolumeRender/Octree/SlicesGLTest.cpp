// Slices of a resident project and the orthogonal patches. The slice render mode's program is replaced by a probe
// (tests/data/shaders/DVR/SliceProbe.fs) that writes the block's voxel where the slice plane crosses it, so that a
// slice can be compared voxel for voxel with the volume: which blocks are drawn, where, and through which view.
// The last test draws through the scheme file's own slice render mode: the values a slice holds.

#include <cmath>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "App/Core.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Scene/DataSlice/DataSliceRenderer.h"
#include "VolumeRender/Octree/DenseVoxelRenderer.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "VolumeRender/Octree/OctreeTestSupport.h"
#include "VolumeRender/RenderSchemes/RenderSchemes.h"
#include "GLTestSupport.h"
#include "Support/ShippedRendering.h"
#include "ProjectFileIO/ProjectTestSupport.h"
#include "SceneObjects/ProjectLeaves/UserCoordinateFrameTransformation.h"
#include "Scene/Projects/VoxelProject.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVDataArchive.h"
#include "Render/Shader/QVShaderManager.h"
#include "Render/Texture/QVTexture.h"
#include "Render/Texture/QVTextureManager.h"
#include "SceneTestSupport.h"

// The test files of a folder are compiled together; this one keeps its names in a namespace of its own.
namespace SlicesGLTestLocal
{

namespace
{
namespace fs = boost::filesystem;
using OctreeTest::Layout;

constexpr int k_side = OctreeDriver::k_sliceSide;
constexpr int k_voxels = 32; // the finest level, a side

int Value(int x, int y, int z)
{
    return (x * 7 + y * 13 + z * 29) % 251 + 1;
}

// An RGBA8 texture read back, GL's row order.
std::vector<glm::u8vec4> ReadTexture(GLuint name)
{
    std::vector<glm::u8vec4> texels(size_t(k_side) * k_side);
    glBindTexture(GL_TEXTURE_2D, name);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    return texels;
}

// Saves a slice image under <build>/test-pictures (to look at), top row first.
void SaveImage(const std::vector<glm::u8vec4>& image, const std::string& name)
{
    TestSupport::Picture picture{k_side, k_side, std::vector<unsigned char>(size_t(k_side) * k_side * 4)};
    for (int y = 0; y < k_side; ++y)
        for (int x = 0; x < k_side; ++x)
            std::copy_n(&image[size_t(k_side - 1 - y) * k_side + size_t(x)].x, 4, picture.At(x, y));
    TestSupport::WritePng(fs::path(TS_BINARY_DIR) / "test-pictures" / (name + ".png"), picture);
}

// Pixels of a 512 x 512 slice image whose value differs from `expected`: the value of the volume point the
// pixel's centre stands for (clip x, y), or none (alpha 0) outside the volume.
template<class Expected> int WrongPixels(const std::vector<glm::u8vec4>& image, Expected expected)
{
    int wrong = 0;
    for (int j = 0; j < k_side; ++j)
        for (int i = 0; i < k_side; ++i)
        {
            const glm::vec2 clip((i + 0.5f) / (k_side / 2) - 1.0f, (j + 0.5f) / (k_side / 2) - 1.0f);
            const int want = expected(clip);
            const glm::u8vec4 texel = image[size_t(j) * k_side + size_t(i)];
            wrong += want < 0 ? texel.a != 0 : (texel.a != 255 || texel.r != want);
        }
    return wrong;
}

class SlicesGLTest : public TestSupport::GLTest
{
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        if (IsSkipped() || HasFailure())
            return;
        QV::FileSystem::AddResourcesSearchPath(TS_TEST_DATA_DIR);
        ASSERT_TRUE(TestSupport::LoadShippedRendering());
        ConfigManager::SetIntVariable("maxLevel", 0);
        ConfigManager::SetFloatVariable("blockStop", 1.0e9f);
        ConfigManager::SetFloatVariable("headClippingRadius", 0.0f);
        glGenVertexArrays(1, &m_vao);
        glBindVertexArray(m_vao);
        m_dvr.Init(100, 100);
        m_schemes = std::make_unique<RenderSchemes>();
        RenderSchemes::Render probe("Slice", "SliceProbe", "Volume", "");
        RenderSchemes::Render::Option rgb;
        rgb.name = rgb.defines = "COLORRGB";
        probe.SetOptionsAndRules({rgb}, {});
        probe.Reload({});
        ASSERT_NE(m_schemes->GetSliceRender(), nullptr);
        *m_schemes->GetSliceRender() = probe;
        m_project = ProjectIO::OpenProject(OctreeTest::MakeFunctionProject(
            m_folder.Path(), "Sliced", Layout{ProjectIO::UINT8, 1, 1, 16},
            [](int x, int y, int z, int) { return Value(x, y, z); }));
        ASSERT_EQ(m_project.GetStatus(), ProjectIO::PS_VALID);
    }
    void TearDown() override
    {
        m_driver.reset();
        m_core.reset();
        m_project = ProjectIO::Project();
        m_schemes.reset();
        ConfigManager::SetFloatVariable("blockStop", 1.0f);
        if (m_vao)
        {
            glBindVertexArray(0);
            glDeleteVertexArrays(1, &m_vao);
        }
        GLTest::TearDown();
    }
    static void TearDownTestSuite()
    {
        TestSupport::FreeShippedRendering();
        GLTest::TearDownTestSuite();
    }

    // The driver over the project, bound through a Core whose bound project is a voxel project (its data slice
    // renderer takes the patches) when `core` is set.
    void MakeDriver(bool core)
    {
        if (core)
        {
            m_core = std::make_unique<Core>(glm::tvec2<int>(96, 96), false);
            CoreTestAccess::InstallSceneServices(*m_core);
            CoreTestAccess::InstallVoxelServices(*m_core);
            auto* project = new VoxelProject(m_core.get(), false);
            project->Init();
            m_core->SetProject(project);
        }
        m_driver = std::make_shared<OctreeDriver>();
        m_driver->SetFreeVideoMemoryReader([] { return int64_t(1) << 20; });
        m_driver->Init(m_project, &m_placement, m_schemes.get(), &m_dvr, m_core.get(), false);
        m_driver->SetUseFakeHeadPosition(true);
        m_driver->SetFakeHeadPosition(glm::vec3(0.0f, 0.0f, 3.0f));
        m_driver->SetUseHeadClipping(false);
        QV::Camera camera;
        camera.SetPerspective(60.0f, 1.0f);
        camera.SetPosition(glm::vec3(0.0f, 0.0f, 3.0f));
        camera.Update();
        m_driver->SetCamera(camera);
    }
    void MakeAllResident()
    {
        for (int i = 0; i < 8; ++i)
        {
            m_driver->Update();
            m_project.Wait();
        }
        for (int node = 0; node < m_driver->GetNodeCount(); ++node)
            ASSERT_TRUE(m_driver->GetNodeByID(node)->texture.IsLoaded()) << node;
    }

    // The value of the volume (box -1 .. 1) at point p of a level of `voxels` a side, -1 outside.
    static int VolumeValue(const glm::vec3& p, int voxels)
    {
        const glm::vec3 unit = (p + 1.0f) * 0.5f;
        if (glm::any(glm::lessThan(unit, glm::vec3(0.0f))) || glm::any(glm::greaterThanEqual(unit, glm::vec3(1.0f))))
            return -1;
        const int step = k_voxels / voxels;
        const glm::ivec3 v = glm::ivec3(glm::floor(unit * float(voxels))) * step;
        return Value(v.x, v.y, v.z);
    }

    // A view whose clip space spans the plane through `centre` along u (x) and -w (y), normal v, volume space.
    static glm::mat4 SliceView(const glm::vec3& centre, const glm::vec3& u, const glm::vec3& w, const glm::vec3& v)
    {
        glm::mat4 frame(1.0f);
        frame[0] = glm::vec4(u, 0.0f);
        frame[1] = glm::vec4(-w, 0.0f);
        frame[2] = glm::vec4(0.01f * v, 0.0f);
        frame[3] = glm::vec4(centre, 1.0f);
        return glm::inverse(frame);
    }

    std::vector<glm::u8vec4> Slice(const glm::mat4& view, bool applyBrightness = false)
    {
        QV::FBO* image = m_driver->RenderSlice(view, glm::mat4(1.0f), applyBrightness);
        EXPECT_NE(image, nullptr);
        if (!image)
            return {};
        int32_t width = 0, height = 0;
        image->GetSize(width, height);
        EXPECT_EQ(width, k_side);
        EXPECT_EQ(height, k_side);
        return ReadTexture(image->GetTexture()->GetName());
    }

    // A uniform of the program the slice pass draws with: the current render mode's contrast (which the slice
    // takes) chooses whether that is the program with the contrast's power.
    float ProgramFloat(const char* name)
    {
        const bool powered = m_schemes->GetCurrentRender()->UsesContrastPower();
        const QV::Shader* program =
            m_schemes->GetSliceRender()->GetShader(powered ? RenderSchemes::Render::k_contrastPowerExtra : 0u);
        float value = -1.0f;
        glGetUniformfv(program->GetProgram(), program->GetUniform(name).location, &value);
        return value;
    }

    GLuint m_vao = 0;
    ProjectTestSupport::ScratchFolder m_folder;
    ProjectIO::Project m_project;
    UserCoordinateFrameTransformation m_placement;
    DenseVoxelRenderer m_dvr;
    std::unique_ptr<RenderSchemes> m_schemes;
    std::unique_ptr<Core> m_core;
    std::shared_ptr<OctreeDriver> m_driver;
};
} // namespace

TEST_F(SlicesGLTest, RenderSliceGivesTheVolumesSliceAtTheSelectionsResolution)
{
    MakeDriver(false);
    // Nothing resident: the cleared target.
    const std::vector<glm::u8vec4> empty = Slice(SliceView(glm::vec3(0.0f), {1, 0, 0}, {0, 1, 0}, {0, 0, 1}));
    EXPECT_EQ(WrongPixels(empty, [](glm::vec2) { return -1; }), 0);
    MakeAllResident();

    struct Case
    {
        const char* name;
        int fixedLevel; // -1: the view-dependent selection (every block refined)
        glm::vec3 centre, u, w, v;
    };
    // Planes through voxel centres of the finest level (1/16 of the box a voxel), never on a voxel boundary.
    const float layer = -1.0f + 9.5f / 16.0f;
    const Case cases[] = {
        {"finest, across z", -1, {0.0f, 0.0f, layer}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        {"finest, across x, half the box", -1, {layer, 0.25f, -0.25f}, {0, 0.5f, 0}, {0, 0, 0.5f}, {1, 0, 0}},
        {"the root alone (fixed level 0)", 0, {0.0f, 0.0f, layer}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        {"a plane reaching beyond the volume", -1, {0.5f, 0.0f, layer}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_driver->SetResolutionMode(c.fixedLevel < 0 ? 0 : 1);
        if (c.fixedLevel >= 0)
            m_driver->SetFixedLevel(c.fixedLevel);
        m_driver->Update();
        const std::vector<glm::u8vec4> image = Slice(SliceView(c.centre, c.u, c.w, c.v));
        const int voxels = c.fixedLevel == 0 ? k_voxels / 2 : k_voxels;
        const int wrong = WrongPixels(image, [&](glm::vec2 clip) {
            return VolumeValue(c.centre + clip.x * c.u - clip.y * c.w, voxels);
        });
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(m_driver->GetDrawList().size(), c.fixedLevel == 0 ? 1u : 8u);
        SaveImage(image, std::string("Slice, ") + c.name);
    }
}

// A slice shows the volume wherever the eyes look: its blocks are culled against the slice's own view, and
// the eyes' culling is as it was afterwards.
TEST_F(SlicesGLTest, ASliceAwayFromTheEyesViewStillShowsTheVolume)
{
    MakeDriver(false);
    MakeAllResident();
    // The root alone, whatever the view selects.
    m_driver->SetResolutionMode(1);
    m_driver->SetFixedLevel(0);
    QV::Camera away;
    away.SetPerspective(60.0f, 1.0f);
    away.SetPosition(glm::vec3(0.0f, 0.0f, 3.0f));
    away.SetDirection(glm::vec3(0.0f, 0.0f, 1.0f));
    away.Update();
    m_driver->SetCamera(away);
    m_driver->Update();
    const OctreeBox volume{glm::vec3(-1.0f), glm::vec3(1.0f)};
    ASSERT_FALSE(m_driver->GetFrustum().IntersectsBox(volume)) << "the eyes look away from the volume";
    const float layer = -1.0f + 9.5f / 16.0f;
    const glm::vec3 centre(0.0f, 0.0f, layer);
    const std::vector<glm::u8vec4> image = Slice(SliceView(centre, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}));
    EXPECT_EQ(WrongPixels(image, [&](glm::vec2 clip) {
                  return VolumeValue(centre + clip.x * glm::vec3(1, 0, 0) - clip.y * glm::vec3(0, 1, 0), k_voxels / 2);
              }),
              0);
    EXPECT_FALSE(m_driver->GetFrustum().IntersectsBox(volume));
}

TEST_F(SlicesGLTest, SliceLevelsComeFromTheCurrentRenderMode)
{
    MakeDriver(false);
    MakeAllResident();
    RenderSchemes::Render* render = m_schemes->GetCurrentRender();
    RenderSchemes::Render* slice = m_schemes->GetSliceRender();
    render->FindFloatParameter("Brightness")->value = std::log(3.0f);
    render->FindFloatParameter("Contrast")->value = 2.0f;
    m_dvr.SetFoveated(true);
    const glm::mat4 view = SliceView(glm::vec3(0.0f), {1, 0, 0}, {0, 1, 0}, {0, 0, 1});

    struct Case
    {
        bool rgb;
        bool applyBrightness;
        float intensity;
    };
    for (const Case& c : {Case{false, false, 1.0f}, Case{false, true, 3.0f}, Case{true, false, 1.0f},
                          Case{true, true, 3.0f}})
    {
        SCOPED_TRACE(std::string(c.rgb ? "channels" : "one channel") + (c.applyBrightness ? ", brightness" : ""));
        render->EnableOption("COLORRGB", c.rgb, false);
        Slice(view, c.applyBrightness);
        EXPECT_EQ(slice->IsOptionEnabled("COLORRGB"), c.rgb) << "the slice follows the current channel switch";
        EXPECT_NEAR(ProgramFloat("u_intensity"), c.intensity, 1e-5f);
        EXPECT_NEAR(ProgramFloat("u_contrast"), 2.0f, 1e-6f);
        if (c.rgb)
        {
            const QV::Shader* program = slice->GetShader();
            glm::vec4 rgba(-1.0f);
            glGetUniformfv(program->GetProgram(), program->GetUniform("u_intensity_rgba").location,
                           glm::value_ptr(rgba));
            EXPECT_EQ(rgba, glm::vec4(1.0f)) << "channel brightness 0 is e^0";
        }
        EXPECT_TRUE(m_dvr.GetFoveated()) << "the renderer's foveation is given back";
    }
    render->FindVect3Parameter("Brightness")->value = glm::vec3(std::log(2.0f), 0.0f, 0.0f);
    render->EnableOption("COLORRGB", true, false);
    Slice(view, true);
    const QV::Shader* program = slice->GetShader();
    glm::vec4 rgba(-1.0f);
    glGetUniformfv(program->GetProgram(), program->GetUniform("u_intensity_rgba").location, glm::value_ptr(rgba));
    EXPECT_NEAR(rgba.x, 2.0f, 1e-5f);
    Slice(view, false);
    glGetUniformfv(program->GetProgram(), program->GetUniform("u_intensity_rgba").location, glm::value_ptr(rgba));
    EXPECT_EQ(rgba, glm::vec4(1.0f));
    m_dvr.SetFoveated(false);
}

TEST_F(SlicesGLTest, OrthogonalPatchesAreQueuedWithTheirSlices)
{
    MakeDriver(true);
    MakeAllResident();
    // A placement that moves and scales the volume in the room.
    m_placement.SetTranslation(glm::vec3(0.5f, -1.0f, 2.0f));
    m_placement.SetScale(0.5f);
    const glm::mat4 world = m_placement.GetTransform();
    auto room = [&world](const glm::vec3& p) { return glm::vec3(world * glm::vec4(p, 1.0f)); };
    auto* project = m_core->GetProject()->ToVoxelProject();
    const std::shared_ptr<DataSliceRenderer> slices = project->GetDataSliceRenderer();
    ASSERT_NE(slices, nullptr);

    // Off: nothing. On: a size of 0 until set, three patches collapsed to points.
    m_driver->RenderOrthogonalPatches();
    EXPECT_TRUE(slices->GetVertices().empty());
    m_driver->EnableOrthogonalPatches(true);
    EXPECT_EQ(m_driver->GetPatchSize(), 0.0f);
    m_driver->RenderOrthogonalPatches();
    ASSERT_EQ(slices->GetVertices().size(), 9u);
    for (const DataSliceVertex& vertex : slices->GetVertices())
        EXPECT_EQ(vertex.position, room(glm::vec3(0.0f)));
    slices->Reset();

    // A patch set turned a quarter about z, through a point at voxel centres of every axis.
    const glm::vec3 centre(-1.0f + 20.5f / 16.0f, -1.0f + 11.5f / 16.0f, -1.0f + 5.5f / 16.0f);
    const glm::mat4 turn = glm::rotate(glm::mat4(1.0f), glm::radians(90.0f), glm::vec3(0, 0, 1));
    const float size = 1.5f;
    m_driver->SetOrthogonalPatches(centre, turn, size);
    GLint drawBefore = 0, readBefore = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawBefore);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readBefore);
    m_driver->RenderOrthogonalPatches();
    GLint drawAfter = -1, readAfter = -1;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawAfter);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readAfter);
    EXPECT_EQ(drawAfter, drawBefore);
    EXPECT_EQ(readAfter, readBefore);

    ASSERT_EQ(slices->GetVertices().size(), 9u);
    ASSERT_EQ(slices->GetCommits().size(), 9u);
    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE("patch " + std::to_string(i));
        const glm::mat4 orientation = m_driver->PatchOrientation(i);
        const glm::vec3 u(orientation[0]), v(orientation[1]), w(orientation[2]);
        EXPECT_NEAR(glm::dot(u, w), 0.0f, 1e-6f);
        EXPECT_NEAR(glm::dot(u, v), 0.0f, 1e-6f);
        const glm::vec3 corners[3] = {centre + size * (-u / 2.0f + w / 2.0f), centre + size * (u / 2.0f + w / 2.0f),
                                      centre + size * (-u / 2.0f - w / 2.0f)};
        for (int k = 0; k < 3; ++k)
        {
            const DataSliceVertex& vertex = slices->GetVertices()[size_t(3 * i + k)];
            EXPECT_LT(glm::distance(vertex.position, room(corners[k])), 1e-5f) << k;
        }
        const std::shared_ptr<QV::Texture> texture = slices->GetCommits()[size_t(3 * i)].texture;
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(slices->GetCommits()[size_t(3 * i + 2)].texture, texture);
        // The patch picture: clip x along u, clip y against w, over the patch.
        const std::vector<glm::u8vec4> image = ReadTexture(texture->GetName());
        SaveImage(image, "Patch " + std::to_string(i));
        EXPECT_EQ(WrongPixels(image, [&](glm::vec2 clip) {
                      return VolumeValue(centre + size / 2.0f * (clip.x * u - clip.y * w), k_voxels);
                  }),
                  0);
    }
    // The three patches are the planes through the point across each axis (in some order).
    glm::vec3 normals(0.0f);
    for (int i = 0; i < 3; ++i)
        normals += glm::abs(glm::vec3(m_driver->PatchOrientation(i)[1]));
    EXPECT_LT(glm::distance(normals, glm::vec3(1.0f)), 1e-5f);
}

// The scheme file's own slice render mode (not the probe): a slice holds the value the current render mode shows
// (thresholds, window, contrast; the brightness, and each channel's, only when asked), alpha 1 where a voxel is
// shown, and (0, 0, 0, 0)
// where the plane misses the volume or the voxel is not shown. Under COLORRGB each channel's level is in its own
// component whatever the channel colours, which the data slice renderer applies; the slice mode's own palette
// and the volume pass's head clipping stay out of it. The patches show the same values.
TEST_F(SlicesGLTest, TheSliceRenderModeGivesTheShownValues)
{
    m_schemes = std::make_unique<RenderSchemes>();
    MakeDriver(true);
    MakeAllResident();
    RenderSchemes::Render* render = m_schemes->GetCurrentRender();
    RenderSchemes::Render* slice = m_schemes->GetSliceRender();
    ASSERT_NE(slice, nullptr);
    ASSERT_TRUE(slice->GetShader() && slice->GetShader()->IsValid());
    // The raw value of a level (log scale over the unit range) whose effective value is `level`.
    const auto raw = [](float level) { return std::log(level * (1.0f - std::exp(-4.0f)) + std::exp(-4.0f)); };
    const auto rawVec4 = [&raw](glm::vec4 level) { return glm::vec4(raw(level.x), raw(level.y), raw(level.z), raw(level.w)); };
    // Channel colours that would mix the channels if they were applied.
    m_dvr.SetColorMatrix(glm::mat4(glm::vec4(0, 1, 0, 0), glm::vec4(0, 0, 1, 0), glm::vec4(1, 0, 0, 0), glm::vec4(0, 0, 0, 1)));
    // Slice render mode settings a slice must not take: its palette (below), head clipping around the plane's
    // centre.
    m_driver->SetUseHeadClipping(true);
    m_driver->SetFakeHeadPosition(glm::vec3(0.0f));
    ConfigManager::SetFloatVariable("headClippingRadius", 0.5f);
    // A frame of the slice mode as the volume's render mode leaves its own plane (through the volume's centre,
    // facing that camera) and head clipping in the program the slices share.
    ASSERT_EQ(m_schemes->GetRenderCount() > 3 ? m_schemes->GetRender(3) : nullptr, slice);
    m_schemes->ActivateRender(3, false);
    {
        QV::FBO scene;
        scene.Init(64, 64, true, false, true, false);
        scene.Bind();
        glViewport(0, 0, 64, 64);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        QV::Camera camera;
        camera.SetClipPlanes(0.1f, 20.0f);
        camera.SetPerspective(60.0f, 1.0f);
        camera.SetPosition(glm::vec3(0.3f, 0.2f, 2.5f));
        camera.SetTarget(glm::vec3(0.0f));
        camera.Update();
        m_driver->Draw(scene.GetDepthTexture()->GetName(), false, &camera);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        scene.Release();
    }
    EXPECT_NE(ProgramFloat("u_sliceDepth"), 0.0f);
    m_schemes->ActivateRender(0, false);
    slice->EnableOption("COLORMAP", true);
    ASSERT_TRUE(slice->IsOptionEnabled("COLORMAP"));

    struct Case
    {
        const char* name;
        bool rgb;
        glm::vec2 window, threshold; // effective levels, one channel
        float contrast;
        // Effective, per channel; thresholds between voxel values (k / 255), where rounding cannot decide.
        glm::vec4 windowLow, windowHigh, thresholdLow, thresholdHigh, contrasts;
        bool applyBrightness;
    };
    const glm::vec4 all(1.0f), none(0.0f);
    const Case cases[] = {
        {"window and contrast", false, {0.2f, 0.8f}, {0.0f, 1.0f}, 2.0f, none, all, none, all, all, false},
        {"thresholds", false, {0.0f, 1.0f}, {0.3f, 0.7f}, 1.0f, none, all, none, all, all, false},
        {"brightness", false, {0.1f, 0.9f}, {0.0f, 1.0f}, 1.0f, none, all, none, all, all, true},
        {"channels", true, {0.0f, 1.0f}, {0.0f, 1.0f}, 1.0f, {0.0f, 0.2f, 0.5f, 0.0f}, {1.0f, 0.6f, 0.9f, 1.0f},
         {0.0f, 0.0f, 0.1f, 0.0f}, {1.0f, 0.79f, 1.0f, 1.0f}, {1.0f, 0.5f, 2.0f, 1.0f}, true},
    };
    const float brightness = 1.6f;
    render->FindFloatParameter("Brightness")->value = std::log(brightness);
    render->FindVect3Parameter("Brightness")->value = glm::log(glm::vec3(1.5f, 0.5f, 2.0f));
    const glm::vec3 centre(0.0f, 0.0f, -1.0f + 9.5f / 16.0f);
    const glm::mat4 view = SliceView(centre, {1, 0, 0}, {0, 1, 0}, {0, 0, 1});
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        render->EnableOption("COLORRGB", c.rgb, false);
        render->FindVect2Parameter("Window")->value = glm::vec2(raw(c.window.x), raw(c.window.y));
        render->FindVect2Parameter("Threshold")->value = glm::vec2(raw(c.threshold.x), raw(c.threshold.y));
        render->FindFloatParameter("Contrast")->value = c.contrast;
        render->FindVect4Parameter("RGBA Window Low")->value = rawVec4(c.windowLow);
        render->FindVect4Parameter("RGBA Window High")->value = rawVec4(c.windowHigh);
        render->FindVect4Parameter("RGBA Threshold Low")->value = rawVec4(c.thresholdLow);
        render->FindVect4Parameter("RGBA Threshold High")->value = rawVec4(c.thresholdHigh);
        render->FindVect4Parameter("Contrast")->value = c.contrasts;
        // The shown value of the voxel at a point (doc/volume-shaders.md's classification), or none.
        const glm::vec2 window = render->FindVect2Parameter("Window")->GetValue();
        const glm::vec2 threshold = render->FindVect2Parameter("Threshold")->GetValue();
        const glm::vec4 low = render->FindVect4Parameter("RGBA Window Low")->GetValue();
        const glm::vec4 high = render->FindVect4Parameter("RGBA Window High")->GetValue();
        const glm::vec4 keepLow = render->FindVect4Parameter("RGBA Threshold Low")->GetValue();
        const glm::vec4 keepHigh = render->FindVect4Parameter("RGBA Threshold High")->GetValue();
        const glm::vec3 channelBrightness =
            c.applyBrightness ? render->FindVect3Parameter("Brightness")->GetValue() : glm::vec3(1.0f);
        const auto shown = [&](const glm::vec3& p, glm::vec3& colour)
        {
            const int value = VolumeValue(p, k_voxels);
            if (value < 0)
                return false;
            const float x = value / 255.0f;
            float v = 0.0f;
            if (c.rgb)
            {
                // The one channel's texture repeats its value in r, g and b; alpha reads 0.
                for (int k = 0; k < 3; ++k)
                {
                    const bool in = x >= keepLow[k] && x <= keepHigh[k];
                    const float w = glm::clamp((x - low[k]) / (high[k] - low[k]), 0.0f, 1.0f);
                    const float level = in ? std::pow(w, c.contrasts[k]) : 0.0f;
                    colour[k] = std::min(1.0f, (c.applyBrightness ? brightness : 1.0f) * channelBrightness[k] * level);
                    v = std::max(v, level);
                }
            }
            else
            {
                if (x < threshold.x || x > threshold.y)
                    return false;
                v = std::pow(glm::clamp((x - window.x) / (window.y - window.x), 0.0f, 1.0f), c.contrast);
                colour = glm::vec3(std::min(1.0f, (c.applyBrightness ? brightness : 1.0f) * v));
            }
            return v > 0.0f;
        };
        const auto wrongPixels = [&](const std::vector<glm::u8vec4>& image, const auto& place)
        {
            int wrong = 0;
            for (int j = 0; j < k_side; ++j)
                for (int i = 0; i < k_side; ++i)
                {
                    const glm::vec2 clip((i + 0.5f) / (k_side / 2) - 1.0f, (j + 0.5f) / (k_side / 2) - 1.0f);
                    const glm::u8vec4 texel = image[size_t(j) * k_side + size_t(i)];
                    glm::vec3 colour(0.0f);
                    if (!shown(place(clip), colour))
                    {
                        wrong += texel != glm::u8vec4(0) ? 1 : 0;
                        continue;
                    }
                    // 8 bits read back from the 16-bit target: within one level.
                    const glm::ivec3 want = glm::ivec3(glm::round(colour * 255.0f));
                    const glm::ivec3 got(texel.r, texel.g, texel.b);
                    const bool right = texel.a == 255 && glm::all(glm::lessThanEqual(glm::abs(got - want), glm::ivec3(1)));
                    wrong += right ? 0 : 1;
                }
            return wrong;
        };
        const std::vector<glm::u8vec4> image = Slice(view, c.applyBrightness);
        EXPECT_EQ(wrongPixels(image, [&](glm::vec2 clip) { return centre + clip.x * glm::vec3(1, 0, 0) - clip.y * glm::vec3(0, 1, 0); }), 0);
        SaveImage(image, std::string("Slice mode, ") + c.name);
        EXPECT_EQ(slice->IsOptionEnabled("COLORMAP"), !c.rgb) << "the slice mode's palette is given back";
        EXPECT_EQ(m_dvr.GetColorMatrix()[0], glm::vec4(0, 1, 0, 0)) << "the channel colours are given back";

        // The patches (drawn without brightness) through a point at voxel centres, a quarter turn about z.
        if (c.applyBrightness)
            continue;
        const glm::vec3 point(-1.0f + 20.5f / 16.0f, -1.0f + 11.5f / 16.0f, -1.0f + 5.5f / 16.0f);
        const float size = 1.5f;
        m_driver->EnableOrthogonalPatches(true);
        m_driver->SetOrthogonalPatches(point, glm::rotate(glm::mat4(1.0f), glm::radians(90.0f), glm::vec3(0, 0, 1)), size);
        const std::shared_ptr<DataSliceRenderer> slices = m_core->GetProject()->ToVoxelProject()->GetDataSliceRenderer();
        slices->Reset();
        m_driver->RenderOrthogonalPatches();
        ASSERT_EQ(slices->GetCommits().size(), 9u);
        for (int i = 0; i < 3; ++i)
        {
            SCOPED_TRACE("patch " + std::to_string(i));
            const glm::mat4 orientation = m_driver->PatchOrientation(i);
            const glm::vec3 u(orientation[0]), w(orientation[2]);
            const std::vector<glm::u8vec4> patch = ReadTexture(slices->GetCommits()[size_t(3 * i)].texture->GetName());
            EXPECT_EQ(wrongPixels(patch, [&](glm::vec2 clip) { return point + size / 2.0f * (clip.x * u - clip.y * w); }), 0);
            SaveImage(patch, std::string("Slice mode patch ") + std::to_string(i) + ", " + c.name);
        }
        m_driver->EnableOrthogonalPatches(false);
    }
}

} // namespace SlicesGLTestLocal
