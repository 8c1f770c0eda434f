// The dense voxel renderer's GL half: Init (grids, programs, targets), blend modes, what a volume pass changes
// and restores, target sizes, and blocks ray-cast through the real render-mode program: two adjacent blocks
// composite like one block holding both, and the block scissor leaves the picture as it was.

#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "VolumeRender/Octree/DenseVoxelRenderer.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/GLTestSupport.h"
#include "Framework/QVDataArchive.h"
#include "Render/Scene/QVCamera.h"
#include "Render/Shader/QVShaderManager.h"
#include "Render/Texture/QVTexture.h"
#include "Render/Texture/QVTextureManager.h"
#include "Support/ShippedRendering.h"

namespace
{
namespace fs = boost::filesystem;

GLint Integer(GLenum name)
{
    // Starts at zero because a failed query leaves the variable untouched; an enum the context
    // rejects then reads as 0 instead of an indeterminate value.
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value;
}

class DenseVoxelRendererGLTest : public TestSupport::GLTest
{
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        // A skip or fatal failure inside the base SetUp returns from that function alone, so it
        // has to be looked up here. Returning early leaves m_vao at 0, which TearDown relies on.
        if (IsSkipped() || HasFailure())
            return;
        ASSERT_TRUE(TestSupport::MountShippedData());
        QV::ShaderManager::GetInstance().SetResourcePath("shaders/");
        QV::TextureManager::GetInstance().SetResourcePath("Textures/");
        // The foveated case of VolumePassChangesAndRestores expects exactly this side, a 96 x 96
        // target, so the two numbers must change together.
        ConfigManager::SetIntVariable("voxel_render_target_size", 96);
        ConfigManager::SetFloatVariable("headClippingRadius", 0.0f);
        // A core profile refuses to draw without a bound vertex array object, so one stays bound
        // for the length of each test.
        glGenVertexArrays(1, &m_vao);
        glBindVertexArray(m_vao);
    }
    void TearDown() override
    {
        // Zero means that SetUp stopped before it made the array, perhaps without a usable
        // context, so no GL call may be made for it.
        if (m_vao)
        {
            glBindVertexArray(0);
            glDeleteVertexArrays(1, &m_vao);
        }
        GLTest::TearDown();
    }
    static void TearDownTestSuite()
    {
        // The managers are singletons whose programs and textures outlive a single test. They are
        // emptied ahead of the base class teardown, because deleting GL objects needs a current
        // context.
        QV::ShaderManager::GetInstance().Release();
        QV::TextureManager::GetInstance().Clear();
        GLTest::TearDownTestSuite();
    }

    // The scene: a colour and depth frame buffer, its depth cleared to the far plane and bound on unit 4.
    struct Scene
    {
        QV::FBO fbo;
        // Leaves the new frame buffer bound with a viewport covering it. The tests depend on that:
        // a pass begun afterwards finds this buffer as the one to return to, and a requested size
        // of (0, 0) resolves to this viewport unless the test sets another.
        Scene(int width, int height)
        {
            fbo.Init(width, height, true, false, true, false);
            fbo.Bind();
            glViewport(0, 0, width, height);
            glClearColor(0, 0, 0, 0);
            glClearDepth(1.0);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            glActiveTexture(GL_TEXTURE4);
            glBindTexture(GL_TEXTURE_2D, fbo.GetDepthTexture()->GetName());
            // Selects unit 0 again, so that a later bind without its own glActiveTexture does not
            // replace the depth texture on unit 4.
            glActiveTexture(GL_TEXTURE0);
        }
    };

    GLuint m_vao = 0;
};

// A 3-D texture of one value; `depth` layers.
GLuint ConstantBlock(int depth, uint8_t value)
{
    // Four bytes a texel, of which the loop below fills the first (red) and leaves the others at
    // 0. With 32 layers that is 32 * 32 * 32 * 4 = 131072 bytes. The leading size_t keeps the
    // whole product out of int arithmetic.
    std::vector<uint8_t> texels(size_t(32) * 32 * depth * 4, 0);
    for (size_t i = 0; i < texels.size(); i += 4)
        texels[i] = value;
    GLuint name = 0;
    glGenTextures(1, &name);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_3D, name);
    glTexImage3D(GL_TEXTURE_3D, 0, GL_RGBA8, 32, 32, depth, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    // The default minification filter reads mipmaps, and a texture with just level 0 would then be
    // incomplete and not sample its data. A filter without mipmaps makes the single level enough.
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    // The name belongs to the caller, which has to delete it; DrawVolume does so once the block is
    // drawn.
    return name;
}
} // namespace

// [SECTION] Init

TEST_F(DenseVoxelRendererGLTest, InitBuildsGridsTargetsAndPrograms)
{
    DenseVoxelRenderer dvr;
    // Both modes are set to something else first, so the checks after Init show that it assigns 0
    // and 4 itself and does not keep earlier choices.
    dvr.SetVolumePassBlendMode(2);
    dvr.SetBlitBlendMode(1);
    // Capturing begins before Init, so that messages written while the programs load are there for
    // the checks on "not loaded" further down.
    TestSupport::LogCapture log;
    dvr.Init(100, 100);
    EXPECT_EQ(dvr.GetVolumePassBlendMode(), 0);
    EXPECT_EQ(dvr.GetBlitBlendMode(), 4);
    EXPECT_EQ(dvr.GetGridWidth(), 100);
    // 100 x 100 vertices enclose 99 x 99 cells of two triangles each: 99 * 99 * 6 = 58806 indices.
    EXPECT_EQ(dvr.GetGridIndexCount(), 58806);
    // Sizes in bytes, in the order of GetGridBuffers: 16 bytes for each of the 10000 vertices (two
    // vec2), 2 bytes for each index, then a second vertex buffer as large as the first. The
    // highest index is 9999, so 16 bits are enough.
    const GLint sizes[] = {10000 * 16, 58806 * 2, 10000 * 16};
    for (int i = 0; i < 3; ++i)
    {
        // The copy target is not part of any vertex array's state. Binding the index buffer to the
        // element array target instead would change the vertex array that is bound.
        glBindBuffer(GL_COPY_READ_BUFFER, dvr.GetGridBuffers()[i]);
        GLint size = 0;
        glGetBufferParameteriv(GL_COPY_READ_BUFFER, GL_BUFFER_SIZE, &size);
        EXPECT_EQ(size, sizes[i]) << "buffer " << i;
    }
    glBindBuffer(GL_COPY_READ_BUFFER, 0);
    // The last triangle of the last cell.
    const std::vector<uint16_t> indices = DenseVoxelRenderer::BuildGridIndices(100, 100);
    // The last cell has the corners 9898, 9899, 9998 and 9999, and the list ends with 9999, 9998.
    EXPECT_EQ(indices[58805], 9999 - 1);
    EXPECT_EQ(indices[58804], 9999);

    ASSERT_NE(dvr.GetVoxelBlitShader(), nullptr);
    EXPECT_TRUE(dvr.GetVoxelBlitShader()->IsValid());
    EXPECT_TRUE(dvr.GetDepthBlitShader()->IsValid());
    EXPECT_TRUE(dvr.GetDepthBlitMSShader()->IsValid());
    // The analysis, mask-edit and dilation programs link.
    for (QV::Shader* program : {dvr.GetMaskShader(), dvr.GetCountShader(), dvr.GetHistogramShader(),
                                dvr.GetColocalShader(), dvr.GetIntenVsDisShader(), dvr.GetMaskOctreeShader(),
                                dvr.GetMaskRebuildShader()})
    {
        ASSERT_NE(program, nullptr);
        EXPECT_TRUE(program->IsValid()) << program->GetName();
    }
    EXPECT_FALSE(log.Contains("Compute program Dilate not loaded"));
    EXPECT_FALSE(log.Contains("Compute program Histogram not loaded"));
    EXPECT_FALSE(log.Contains("Compute program MaskOctree not loaded"));
    ASSERT_TRUE(dvr.GetNoiseTexture());
    EXPECT_NE(dvr.GetNoiseTexture()->GetName(), 0u);
    EXPECT_EQ(dvr.GetMaskedVolumeTexture().GetSize(), glm::ivec3(4));
}

TEST_F(DenseVoxelRendererGLTest, GridDistortion)
{
    // Without distortion every vertex is its regular coordinate and the border lies exactly on -1 and +1.
    const auto regular = DenseVoxelRenderer::BuildBlitGrid(100, 100, 1.0f);
    // Fatal on purpose, since the loops below index up to element 9999.
    ASSERT_EQ(regular.size(), 10000u);
    for (const auto& vertex : regular)
        ASSERT_EQ(vertex.pos, vertex.uv);
    // Vertices are stored row by row: 0 to 99 form the bottom row, 9900 to 9999 the top one, k *
    // 100 starts row k and k * 100 + 99 ends it. The comparison is exact, because a border even
    // slightly inside -1 or +1 would leave a gap at the edge of the blit.
    for (int k = 0; k < 100; ++k)
    {
        EXPECT_EQ(regular[k].pos.y, -1.0f);
        EXPECT_EQ(regular[9900 + k].pos.y, 1.0f);
        EXPECT_EQ(regular[k * 100].pos.x, -1.0f);
        EXPECT_EQ(regular[k * 100 + 99].pos.x, 1.0f);
    }
    // Distortion 4 on a 5 x 5 grid: the centre stays, near it points move out four times as far, the rim not
    // at all, and the border overshoots by one cell (0.5).
    const auto distorted = DenseVoxelRenderer::BuildBlitGrid(5, 5, 4.0f);
    // Element y * 5 + x, so 12 is the centre (2, 2), 13 its right neighbour at uv 0.5 and 14 the
    // rim point at uv 1.
    EXPECT_EQ(distorted[12].pos, glm::vec2(0.0f));
    // The scale at radius r is 1 / ((1 - r) / 4 + r). For r = 0.5 that is 1 / 0.625 = 1.6, which
    // moves the point from 0.5 to 0.8.
    EXPECT_NEAR(distorted[13].pos.x, 0.5f / (0.5f / 4.0f + 0.5f), 1e-6f);
    const auto fine = DenseVoxelRenderer::BuildBlitGrid(201, 201, 4.0f);
    // One cell of this grid is 2 / 200 = 0.01, so the first point beside the centre has r = 0.01
    // and a scale of 1 / 0.2575, about 3.88. The factor approaches 4 towards the centre, which the
    // coarse grid is too wide to show.
    EXPECT_NEAR(fine[100 * 201 + 101].pos.x / fine[100 * 201 + 101].uv.x, 1.0f / (0.99f / 4.0f + 0.01f), 1e-3f);
    EXPECT_NEAR(distorted[14].pos.x, 1.5f, 1e-6f);  // rim point (1, 0): scale 1, plus one cell
    EXPECT_NEAR(distorted[10].pos.x, -1.5f, 1e-6f);
    EXPECT_NEAR(distorted[2].pos.y, -1.5f, 1e-6f);
    EXPECT_NEAR(distorted[22].pos.y, 1.5f, 1e-6f);
}

// [SECTION] Blend modes and passes

TEST_F(DenseVoxelRendererGLTest, BlendModes)
{
    struct Case
    {
        int mode;
        bool enabled;
        GLint equation, source, destination;
    };
    // The rows share one GL state and must stay in this order. Mode 0 switches blending off
    // without touching the factors, so its row expects those left by mode 4, and the row for mode
    // 9 expects the same again.
    const Case cases[] = {{1, true, GL_MAX, GL_ONE, GL_ONE},
                          {2, true, GL_FUNC_ADD, GL_ONE, GL_ONE},
                          {3, true, GL_FUNC_ADD, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA},
                          {4, true, GL_FUNC_ADD, GL_ONE, GL_ONE_MINUS_SRC_ALPHA},
                          {0, false, GL_FUNC_ADD, GL_ONE, GL_ONE_MINUS_SRC_ALPHA},
                          // Unknown modes leave everything as it was (here: mode 0 after mode 4).
                          {9, false, GL_FUNC_ADD, GL_ONE, GL_ONE_MINUS_SRC_ALPHA}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mode);
        SetBlendMode(c.mode);
        EXPECT_EQ(glIsEnabled(GL_BLEND) == GL_TRUE, c.enabled);
        EXPECT_EQ(Integer(GL_BLEND_EQUATION_RGB), c.equation);
        EXPECT_EQ(Integer(GL_BLEND_SRC_RGB), c.source);
        EXPECT_EQ(Integer(GL_BLEND_DST_RGB), c.destination);
    }
}

TEST_F(DenseVoxelRendererGLTest, VolumePassChangesAndRestores)
{
    DenseVoxelRenderer dvr;
    dvr.Init(100, 100);
    Scene scene(200, 100);
    const GLint sceneBuffer = Integer(GL_DRAW_FRAMEBUFFER_BINDING);
    // Differs from the 200 x 100 frame buffer in origin and size, so a pass that took the buffer's
    // size, or restored a full viewport, would be noticed.
    glViewport(10, 20, 150, 70);
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_CULL_FACE);
    QV::Camera camera;
    camera.SetPerspective(60.0f, 1.5f);

    struct Case
    {
        glm::ivec2 requested;
        bool foveated;
        glm::ivec2 expected;
    };
    // (0, 0) takes the viewport; foveation takes the configured square whatever is asked.
    for (const Case& c : {Case{{0, 0}, false, {150, 70}}, Case{{64, 32}, false, {64, 32}},
                          Case{{0, 40}, false, {0, 40}}, Case{{64, 32}, true, {96, 96}}})
    {
        SCOPED_TRACE(c.expected.x);
        dvr.SetFoveated(c.foveated);
        // The blit's blend mode alternates with foveation so that the source factor read after the
        // pass shows which mode the blit used.
        dvr.SetBlitBlendMode(c.foveated ? 3 : 4);
        dvr.BeginVolumePass(camera, false, c.requested);
        // Only a request of zero on both axes stands for the viewport. (0, 40) is taken literally
        // and its empty side raised to 1, giving a 1 x 40 target.
        const glm::ivec2 size = glm::max(c.expected, glm::ivec2(1));
        EXPECT_EQ(dvr.GetTargetSize(), size);
        EXPECT_EQ(Integer(GL_DRAW_FRAMEBUFFER_BINDING), GLint(dvr.GetColorTarget().GetFramebuffer()));
        GLint viewport[4];
        glGetIntegerv(GL_VIEWPORT, viewport);
        EXPECT_EQ(glm::ivec4(viewport[0], viewport[1], viewport[2], viewport[3]), glm::ivec4(0, 0, size));
        EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
        EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
        EXPECT_FALSE(glIsEnabled(GL_BLEND)); // volume-pass blend mode 0
        EXPECT_FALSE(glIsEnabled(GL_FRAMEBUFFER_SRGB));
        EXPECT_EQ(Integer(GL_DEPTH_WRITEMASK), GL_FALSE);
        dvr.EndVolumePass();
        EXPECT_EQ(Integer(GL_DRAW_FRAMEBUFFER_BINDING), sceneBuffer);
        glGetIntegerv(GL_VIEWPORT, viewport);
        EXPECT_EQ(glm::ivec4(viewport[0], viewport[1], viewport[2], viewport[3]), glm::ivec4(10, 20, 150, 70));
        EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
        EXPECT_EQ(Integer(GL_DEPTH_WRITEMASK), GL_TRUE);
        EXPECT_EQ(Integer(GL_DEPTH_FUNC), GL_LEQUAL);
        // The blit's blend mode stays; face culling is not restored.
        EXPECT_TRUE(glIsEnabled(GL_BLEND));
        EXPECT_EQ(Integer(GL_BLEND_SRC_RGB), c.foveated ? GL_SRC_ALPHA : GL_ONE);
        EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
        // The pass leaves culling off, so it is switched on again; otherwise the next case could
        // not show that BeginVolumePass disables it.
        glEnable(GL_CULL_FACE);
    }
    glDisable(GL_CULL_FACE);
    // BeginVolumePass switches sRGB conversion off, and this test turns it on again at the end so
    // that later code on the same context does not inherit the change.
    glEnable(GL_FRAMEBUFFER_SRGB);
}

TEST_F(DenseVoxelRendererGLTest, SlicePassRestoresSRGB)
{
    DenseVoxelRenderer dvr;
    dvr.Init(10, 10);
    Scene scene(64, 64);
    glEnable(GL_FRAMEBUFFER_SRGB);
    dvr.BeginSlicePass(glm::ivec2(0));
    EXPECT_FALSE(glIsEnabled(GL_FRAMEBUFFER_SRGB));
    EXPECT_EQ(dvr.GetTargetSize(), glm::ivec2(64));
    dvr.EndSlicePass();
    EXPECT_TRUE(glIsEnabled(GL_FRAMEBUFFER_SRGB));
    // Second half with the state off beforehand: EndSlicePass has to bring back what it found, not
    // simply enable the conversion.
    glDisable(GL_FRAMEBUFFER_SRGB);
    dvr.BeginSlicePass(glm::ivec2(0));
    dvr.EndSlicePass();
    EXPECT_FALSE(glIsEnabled(GL_FRAMEBUFFER_SRGB));
    glEnable(GL_FRAMEBUFFER_SRGB);
}

// [SECTION] Blocks

// Draws a 1 x 1 x 1 volume of value 128 seen from (0.4, 0.3, 2.5) in perspective, either as one block or as
// a front and a back half drawn nearest first, and returns the composited scene.
TestSupport::Picture DrawVolume(DenseVoxelRenderer& dvr, bool split)
{
    constexpr int k_side = 96;
    QV::FBO scene;
    scene.Init(k_side, k_side, true, false, true, false);
    scene.Bind();
    glViewport(0, 0, k_side, k_side);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glActiveTexture(GL_TEXTURE4);
    glBindTexture(GL_TEXTURE_2D, scene.GetDepthTexture()->GetName());
    glActiveTexture(GL_TEXTURE0);

    QV::Camera camera;
    camera.SetClipPlanes(0.1f, 20.0f);
    camera.SetPerspective(50.0f, 1.0f);
    camera.SetPosition(glm::vec3(0.4f, 0.3f, 2.5f));
    camera.SetTarget(glm::vec3(0.0f));
    camera.Update();

    QV::Shader* program = QV::ShaderManager::GetInstance().GetShader("DVR/MultipurposeShader.fs", "DVR/Volume.vs");
    EXPECT_TRUE(program && program->IsValid());
    // Mode 4 blends with ONE and ONE_MINUS_SRC_ALPHA. Over a scene cleared to zero the second term
    // vanishes, so the pixels read at the end are what the blit wrote.
    dvr.SetBlitBlendMode(4);
    // 32 voxels span one unit. The halves keep the same voxel size, with 16 layers over a depth of
    // 0.5, so both ways of drawing describe the same volume.
    dvr.SetVoxelScale(glm::vec3(1.0f / 32.0f));
    dvr.BeginVolumePass(camera, false, glm::ivec2(0));
    // glUniform calls write to the program in use, so it has to be made current before the
    // settings below.
    program->Use();
    glUniform1f(program->GetUniform("u_brightness").location, 1.0f);
    glUniform1f(program->GetUniform("u_opacity").location, 2.0f);
    glUniform1f(program->GetUniform("u_contrast").location, 1.0f);
    glUniform2f(program->GetUniform("u_threshold").location, 0.0f, 1.0f);
    glUniform2f(program->GetUniform("u_select").location, 0.0f, 1.0f);
    struct Block
    {
        float zCentre, depth;
        int layers;
    };
    // The camera stands at z = 2.5, so the half centred at +0.25 is nearer and comes first. The
    // halves cover z from 0 to 0.5 and from -0.5 to 0, which meet exactly and fill the range of
    // the single block.
    std::vector<Block> blocks = split ? std::vector<Block>{{0.25f, 0.5f, 16}, {-0.25f, 0.5f, 16}}
                                      : std::vector<Block>{{0.0f, 1.0f, 32}};
    for (const Block& block : blocks)
    {
        const GLuint texture = ConstantBlock(block.layers, 128);
        const glm::mat4 world = glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, block.zCentre));
        dvr.SetWorldTransforms(glm::inverse(world), world);
        dvr.SetBlockExtent(glm::vec3(1.0f, 1.0f, block.depth));
        dvr.BindColorTargetTexture();
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_3D, texture);
        // Despite its name this call also draws the block: no other draw call follows, and the
        // next round replaces transforms, extent and texture. Everything the block needs must
        // therefore be set before it, and the texture can be deleted right after.
        dvr.SetVolumeUniforms(camera, program, glm::vec3(100.0f));
        glBindTexture(GL_TEXTURE_3D, 0);
        glDeleteTextures(1, &texture);
    }
    dvr.EndVolumePass();
    scene.Bind();
    TestSupport::Picture picture = TestSupport::ReadPixels(k_side, k_side);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    scene.Release();
    return picture;
}

// Walks the bytes of a and reads b at the same places, so both pictures must have the same size,
// as the 96 x 96 ones here do. Each channel counts on its own, alpha included.
int LargestDifference(const TestSupport::Picture& a, const TestSupport::Picture& b)
{
    int largest = 0;
    for (size_t i = 0; i < a.rgba.size(); ++i)
        largest = std::max(largest, std::abs(int(a.rgba[i]) - int(b.rgba[i])));
    return largest;
}

TEST_F(DenseVoxelRendererGLTest, AdjacentBlocksCompositeLikeOne)
{
    DenseVoxelRenderer dvr;
    dvr.Init(100, 100);
    const TestSupport::Picture whole = DrawVolume(dvr, false);
    const TestSupport::Picture halves = DrawVolume(dvr, true);
    // Two of 255 steps are allowed because compositing in two stages may round differently from
    // one.
    EXPECT_LE(LargestDifference(whole, halves), 2);
    // Something was drawn: the middle is covered, the corner is not.
    EXPECT_GT(whole.At(48, 48)[3], 100);
    EXPECT_EQ(whole.At(1, 1)[3], 0);
    glEnable(GL_FRAMEBUFFER_SRGB);
}

TEST_F(DenseVoxelRendererGLTest, ScissorKeepsThePicture)
{
    DenseVoxelRenderer dvr;
    dvr.Init(100, 100);
    ASSERT_TRUE(dvr.GetBlockScissor());
    const TestSupport::Picture scissored = DrawVolume(dvr, true);
    dvr.SetBlockScissor(false);
    const TestSupport::Picture full = DrawVolume(dvr, true);
    // No tolerance here: both pictures come from the same blocks in the same order, and the
    // scissor may only skip pixels that the block would not have changed.
    EXPECT_EQ(LargestDifference(scissored, full), 0);
    // A scissor left on would clip later draws and clears, since glClear honours it as well.
    EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
    glEnable(GL_FRAMEBUFFER_SRGB);
}
