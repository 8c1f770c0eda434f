// The data slice renderer: its queue (what a commit takes, what is drawn), the colour modes chosen from the
// render mode, and pictures of committed triangles drawn as the parallelograms they span.

#include <memory>

#include <glm/gtc/matrix_transform.hpp>

#include "Scene/DataSlice/DataSliceRenderer.h"
#include "VolumeRender/RenderSchemes/RenderSchemes.h"
#include "VolumeRender/RenderSchemes/RenderSchemesTestSupport.h"
#include "GLTestSupport.h"
#include "Framework/QVDataArchive.h"
#include "Render/GL/QVFBO.h"
#include "Render/Scene/QVCamera.h"
#include "Render/Shader/QVShaderManager.h"
#include "Render/Texture/QVTexture.h"

namespace
{
namespace fs = boost::filesystem;

// Checks the renderer at two levels. The queue and colour-mode tests read back plain data and use
// no GL fixture, while the last test draws into an off-screen target and compares each pixel with
// a computed value. Geometry follows one path: corners are added, a texture is set, a commit ties
// the pending vertices to that texture, and drawing reads the commits in groups of three. The
// order matters, since a texture counts only if it is set before the commit.
constexpr int k_side = 32;

// A 2 x 1 texture: left texel `left`, right texel `right` (RGBA bytes), nearest filtering.
std::shared_ptr<QV::Texture> TwoTexels(glm::u8vec4 left, glm::u8vec4 right)
{
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    const glm::u8vec4 texels[2] = {left, right};
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 2, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // The default minifying filter expects mipmaps; with only level 0 uploaded the texture would
    // be incomplete and would not sample its texels. Nearest filtering also keeps a sharp step
    // between the two halves, so the expected values need no blending.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
    return std::make_shared<QV::Texture>(name, GL_TEXTURE_2D);
}

// The three corners of the square min .. max in the plane z = 0: lower left, lower right, upper left.
void AddSquare(DataSliceRenderer& renderer, glm::vec2 min, glm::vec2 max)
{
    // The fourth corner is never queued: it follows as lower right + upper left - lower left. For
    // -0.5 .. 0.5 that is (0.5, -0.5) + (-0.5, 0.5) - (-0.5, -0.5) = (0.5, 0.5). The vertices stay
    // pending until the caller commits them.
    renderer.AddVertex(glm::vec3(min.x, min.y, 0.0f), 0.0f, glm::ivec4(0));
    renderer.AddVertex(glm::vec3(max.x, min.y, 0.0f), 0.0f, glm::ivec4(0));
    renderer.AddVertex(glm::vec3(min.x, max.y, 0.0f), 0.0f, glm::ivec4(0));
}

class DataSliceRendererGLTest : public TestSupport::GLTest
{
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        // A skip or fatal failure in the base only returns from the base's own function, so it has
        // to be tested here before going on.
        if (IsSkipped() || HasFailure())
            return;
        // Mounting is done once for the whole suite. The flag is set last, so a failed mount
        // leaves it false and the next test tries again.
        if (!s_mounted)
        {
            ASSERT_TRUE(QV::DataArchive::Mount(fs::path(TS_BINARY_DIR) / "data.qv"));
            QV::ShaderManager::GetInstance().SetResourcePath("shaders/");
            s_mounted = true;
        }
        // The camera looks along -z; the room's -1 .. 1 fills the target.
        m_camera.m_view = glm::mat4(1.0f);
        m_camera.m_world = glm::mat4(1.0f);
        m_camera.m_projection = glm::ortho(-1.0f, 1.0f, -1.0f, 1.0f, -1.0f, 1.0f);
        m_target.Init(k_side, k_side, true, false, true, false);
    }
    // The test framework calls this even after a skipped set-up, so the release can meet a target
    // that was never initialised.
    void TearDown() override
    {
        m_target.Release();
        GLTest::TearDown();
    }
    static void TearDownTestSuite()
    {
        QV::ShaderManager::GetInstance().Release();
        GLTest::TearDownTestSuite();
    }

    // Clears to zero in all four channels, so a pixel that no triangle covers reads as 0 and any
    // stray drawing shows up.
    TestSupport::Picture Draw(DataSliceRenderer& renderer)
    {
        m_target.Bind();
        glViewport(0, 0, k_side, k_side);
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        renderer.OnNonUIRender(&m_camera, nullptr);
        // The pixels must be read while the target is still bound; after the next line they would
        // come from the default framebuffer.
        TestSupport::Picture picture = TestSupport::ReadPixels(k_side, k_side);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return picture;
    }

    static inline bool s_mounted = false;
    QV::Camera m_camera;
    QV::FBO m_target;
};
} // namespace

TEST(DataSliceQueue, CommitsTakeTheTextureOfTheirMoment)
{
    DataSliceRenderer renderer;
    // Texture name 0 is enough here: the test compares pointers and never draws.
    auto first = std::make_shared<QV::Texture>(0);
    auto second = std::make_shared<QV::Texture>(0);
    AddSquare(renderer, glm::vec2(0.0f), glm::vec2(1.0f));
    renderer.SetTexture(first);
    renderer.CommitVertices();
    // One vertex left pending while the texture changes. The flags exceed a byte on purpose: 0x1FF
    // keeps 0xFF, -1 becomes 0xFF and 256 becomes 0.
    renderer.AddVertex(glm::vec3(2.0f), 0.5f, glm::ivec4(0x1FF, 2, -1, 256));
    renderer.SetTexture(second);
    // Fatal, because the loop below indexes three commits.
    ASSERT_EQ(renderer.GetCommits().size(), 3u);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(renderer.GetCommits()[size_t(i)].vertex, i);
        EXPECT_EQ(renderer.GetCommits()[size_t(i)].texture, first) << "a texture set later changes no commit";
    }
    EXPECT_EQ(renderer.GetCommittedVertexCount(), 3);
    EXPECT_EQ(renderer.GetVertices().size(), 4u) << "added, not committed";
    const DataSliceVertex& last = renderer.GetVertices().back();
    EXPECT_EQ(last.value, 0.5f);
    EXPECT_EQ((std::vector<int>{last.flags[0], last.flags[1], last.flags[2], last.flags[3]}),
              (std::vector<int>{0xFF, 2, 0xFF, 0}))
        << "each flag keeps its low byte";
    // The pending fourth vertex now takes the second texture, the current one at this commit.
    renderer.CommitVertices();
    EXPECT_EQ(renderer.GetCommits().back().texture, second);
    EXPECT_EQ(renderer.GetCommittedVertexCount(), 4);

    renderer.Reset();
    EXPECT_TRUE(renderer.GetVertices().empty());
    EXPECT_TRUE(renderer.GetCommits().empty());
    EXPECT_EQ(renderer.GetCommittedVertexCount(), 0);
    // The current texture was replaced by the second one earlier, so besides this local pointer
    // only the commits could still hold the first.
    EXPECT_EQ(first.use_count(), 1) << "the commits let their textures go";
}

TEST(DataSliceQueue, ColourModesFollowTheRenderMode)
{
    std::vector<RenderSchemes::Render::Option> globals;
    ASSERT_TRUE(RenderSchemesTestSupport::InstallOurRenderModes(globals));
    // A copy, so it outlives the clearing of the global array on the next line.
    RenderSchemes::Render render = RenderSchemes::GetRenderArray().front();
    RenderSchemes::GetRenderArray().clear();
    // Brightness parameters are stored as logarithms and come back through the exponential: log 2
    // gives an intensity of 2, and (0, log 3, 0) with log 0.5 gives the channels (1, 3, 1, 0.5).
    render.FindFloatParameter("Brightness")->value = std::log(2.0f);
    render.FindVect3Parameter("Brightness")->value = glm::vec3(0.0f, std::log(3.0f), 0.0f);
    render.FindFloatParameter("Brightness  Ch. 4")->value = std::log(0.5f);
    glm::mat4 colours(0.0f);
    // Sends the first channel to green, which differs from the identity, so the cases can tell
    // which matrix was chosen.
    colours[0] = glm::vec4(0.0f, 1.0f, 0.0f, 0.0f);

    struct Case
    {
        const char* name;
        std::vector<const char*> options;
        int mapMode, gradMode, rgbaMode;
        bool projectColours;
    };
    // The colour map wins over the depth map when both are on. Either one drops the project's
    // colour matrix for the identity and leaves the channel mode at 0.
    const Case cases[] = {
        {"plain", {}, 0, 0, 0, true},
        {"palette over depth map", {"COLORMAP", "ZMAP"}, 1, 0, 0, false},
        {"depth map", {"ZMAP"}, 2, 0, 0, false},
        {"depth map keeps the channels off", {"ZMAP", "COLORRGB"}, 2, 0, 0, false},
        {"channels", {"COLORRGB"}, 0, 0, 1, true},
        {"gradient", {"GRAD"}, 0, 1, 0, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The same render object serves every case, so options from the previous case are switched
        // off first.
        for (const RenderSchemes::Render::Option& option : render.GetOptions())
            render.EnableOption(option.name, false, false);
        for (const char* option : c.options)
            render.EnableOption(option, true, false);
        const DataSliceRenderer::Modes modes = DataSliceRenderer::ModesFor(&render, colours);
        EXPECT_EQ(modes.mapMode, c.mapMode);
        EXPECT_EQ(modes.gradMode, c.gradMode);
        EXPECT_EQ(modes.rgbaMode, c.rgbaMode);
        EXPECT_EQ(modes.colorMatrix, c.projectColours ? colours : glm::mat4(1.0f));
        EXPECT_NEAR(modes.intensity, 2.0f, 1e-6f);
        // Channel intensities are filled in only in channel mode and are zero otherwise, whereas
        // the single intensity is 2 in every case.
        const glm::vec4 rgba = c.rgbaMode ? glm::vec4(1.0f, 3.0f, 1.0f, 0.5f) : glm::vec4(0.0f);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(modes.intensityRGBA[i], rgba[i], 1e-6f) << i;
    }
    // Without a render mode the matrix passed in is ignored too.
    const DataSliceRenderer::Modes none = DataSliceRenderer::ModesFor(nullptr, colours);
    EXPECT_EQ(none.mapMode + none.gradMode + none.rgbaMode, 0);
    EXPECT_EQ(none.colorMatrix, glm::mat4(1.0f));
}

TEST_F(DataSliceRendererGLTest, CommittedTrianglesAreDrawnAsTheirParallelograms)
{
    DataSliceRenderer renderer;
    renderer.Init();
    ASSERT_TRUE(renderer.IsInitialised());
    ASSERT_TRUE(renderer.GetProgram()->IsValid());
    // Left texel 51, right texel 204, both covering; a texture of another triangle is green and half covering.
    auto greys = TwoTexels({51, 0, 0, 255}, {204, 0, 0, 255});
    // The left texel has alpha 0 and the right one is full red, so of the square from x = -1 to
    // -0.5 only the part from -0.75 on shows.
    auto green = TwoTexels({0, 0, 0, 0}, {255, 0, 0, 255});
    // A pixel is 2 / 32 = 0.0625 wide, so the edges of both squares fall between pixels and no
    // pixel centre lies on one: column 7 is centred at -0.53125, outside, and column 8 at
    // -0.46875, inside.
    AddSquare(renderer, glm::vec2(-0.5f), glm::vec2(0.5f));
    renderer.SetTexture(greys);
    renderer.CommitVertices();
    AddSquare(renderer, glm::vec2(-1.0f, 0.75f), glm::vec2(-0.5f, 1.0f));
    renderer.SetTexture(green);
    renderer.CommitVertices();
    // Neither a last group of two commits nor a vertex added after the last commit is drawn.
    renderer.AddVertex(glm::vec3(0.6f, -0.9f, 0.0f), 0.0f, glm::ivec4(0));
    renderer.AddVertex(glm::vec3(0.9f, -0.9f, 0.0f), 0.0f, glm::ivec4(0));
    renderer.SetTexture(greys);
    renderer.CommitVertices();
    // This corner would complete the group, so drawing it by mistake would put red into the lower
    // right, where 0 is expected.
    renderer.AddVertex(glm::vec3(0.6f, -0.6f, 0.0f), 0.0f, glm::ivec4(0));

    const TestSupport::Picture picture = Draw(renderer);
    TestSupport::WritePng(fs::path(TS_BINARY_DIR) / "test-pictures" / "DataSliceParallelograms.png", picture);
    // Without a project the first channel is red (the identity colour matrix), at its value.
    int wrong = 0;
    for (int y = 0; y < k_side; ++y)
        for (int x = 0; x < k_side; ++x)
        {
            // Pixel centres in the room (the picture's top row first).
            const float px = (x + 0.5f) / k_side * 2 - 1, py = 1 - (y + 0.5f) / k_side * 2;
            int red = 0;
            if (std::abs(px) < 0.5f && std::abs(py) < 0.5f)
                red = px < 0.0f ? 51 : 204;
            else if (px > -0.75f && px < -0.5f && py > 0.75f)
                red = 255; // the right half of the small square; its left half is not covered
            // Red may be off by one for rounding; green must be exactly zero. Counting gives one
            // failure instead of one for each bad pixel.
            wrong += std::abs(picture.At(x, y)[0] - red) > 1 || picture.At(x, y)[1] != 0;
        }
    EXPECT_EQ(wrong, 0);
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));

    // Drawing does not consume the queue; an empty queue draws nothing.
    EXPECT_EQ(renderer.GetCommits().size(), 8u);
    renderer.Reset();
    const TestSupport::Picture empty = Draw(renderer);
    for (int i = 0; i < k_side * k_side; ++i)
        ASSERT_EQ(empty.rgba[size_t(i) * 4], 0) << i;
    // The checks above require blending to be on after a draw, so it is switched off before the
    // test ends.
    glDisable(GL_BLEND);
}
