// FXAA: a hard diagonal edge is blended, flat areas are copied byte for byte; the configuration flag switches
// the pass.

#include <boost/filesystem.hpp>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Render/Shader/FxaaFilter.h"
#include "SceneGLTestSupport.h"

namespace
{
namespace fs = boost::filesystem;

// Points HOME at a fresh directory for the whole suite and removes the two XDG variables, which by
// convention take precedence over it, so that settings found through them do not come from the
// user's own files.
class FxaaGLTest : public TestSupport::SceneGLTest
{
protected:
    static void SetUpTestSuite()
    {
        SceneGLTest::SetUpTestSuite();
        s_home = fs::temp_directory_path() / fs::unique_path("ts-fxaa-%%%%%%");
        fs::create_directories(s_home);
        setenv("HOME", s_home.string().c_str(), 1);
        unsetenv("XDG_DATA_HOME");
        unsetenv("XDG_CONFIG_HOME");
    }
    static void TearDownTestSuite()
    {
        // With an error code remove_all does not throw, so a directory that cannot be deleted does
        // not keep the base class from tearing down.
        boost::system::error_code ec;
        fs::remove_all(s_home, ec);
        SceneGLTest::TearDownTestSuite();
    }
    static inline fs::path s_home;
};

TEST_F(FxaaGLTest, DiagonalEdgeBlendsFlatAreasStayIdentical)
{
    // Source: dark blue below the diagonal, orange above it; plain RGBA8 in and out, no colour conversion.
    std::vector<unsigned char> source(size_t(k_size) * k_size * 4);
    for (int y = 0; y < k_size; ++y)
        for (int x = 0; x < k_size; ++x)
        {
            unsigned char* p = &source[(size_t(y) * k_size + x) * 4];
            // The edge moves two pixels in x for each row. At y = 20 the right side is 20, so x
            // below 16 is orange and the rest blue.
            const bool above = x + 4 < y * 2 - 20;
            p[0] = above ? 230 : 20;
            p[1] = above ? 140 : 30;
            p[2] = above ? 40 : 90;
            p[3] = 255;
        }
    QV::TexturePtr input = QV::Texture::Create();
    input->Bind(0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, k_size, k_size, 0, GL_RGBA, GL_UNSIGNED_BYTE, source.data());
    // GL's default minifying filter needs mipmaps, and only level 0 is given here. Linear
    // filtering also lets the shader sample between texels.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);

    QV::FBO output;
    ASSERT_EQ(output.Init(k_size, k_size, false, false, true, false), 0);
    output.Bind();
    glViewport(0, 0, k_size, k_size);

    FxaaFilter fxaa;
    ASSERT_TRUE(fxaa.Setup(m_shaders));
    // The off case runs first on a target cleared to alpha 0. Every source pixel has alpha 255, so
    // an alpha still at 0 shows that Draw wrote nothing there.
    ConfigManager::SetBoolVariable("FXAA", false);
    fxaa.ReadSettings();
    EXPECT_FALSE(fxaa.IsEnabled());
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    fxaa.Draw();
    output.BindForRead();
    EXPECT_EQ(TestSupport::ReadPixels(k_size, k_size).At(5, 5)[3], 0) << "drew while off";

    ConfigManager::SetBoolVariable("FXAA", true);
    // The changed flag reaches the filter through ReadSettings, so each change is followed by a
    // call to it.
    fxaa.ReadSettings();
    ASSERT_TRUE(fxaa.IsEnabled());
    fxaa.SetResolution({float(k_size), float(k_size)});
    input->Bind(0);
    fxaa.Draw();
    const TestSupport::Picture result = TestSupport::ReadPixels(k_size, k_size);

    int blended = 0;
    int changedFlat = 0;
    for (int y = 0; y < k_size; ++y)
        for (int x = 0; x < k_size; ++x)
        {
            // Rows of the picture are top first; the source's row y is picture row k_size - 1 - y.
            const unsigned char* in = &source[(size_t(y) * k_size + x) * 4];
            const unsigned char* out = result.At(x, k_size - 1 - y);
            // Horizontal distance from the edge line in pixels. At y = 20 the line is at x = 16,
            // so x from 10 to 22 may change and all else must match in all four channels. Source
            // reds are 20 and 230, so a red strictly between 30 and 220 near the edge can only
            // come from blending.
            const int distance = std::abs((x + 4) - (y * 2 - 20));
            if (distance > 6)
                changedFlat += !std::equal(in, in + 4, out);
            else if (out[0] > 30 && out[0] < 220)
                ++blended;
        }
    EXPECT_EQ(changedFlat, 0);
    EXPECT_GT(blended, 20);
    EXPECT_TRUE(TestSupport::MatchesGolden(result, "fxaa_diagonal"));
    input->Unbind();
    fxaa.Release();
}

} // namespace
