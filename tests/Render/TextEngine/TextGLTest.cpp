// Text drawn through the GL renderer into a frame buffer: marked-up text against a golden picture, and a
// glyph atlas too small for one frame's text draws the same picture in several batches.

#include <array>

#include <boost/filesystem.hpp>

#include "GLTestSupport.h"

#include "Framework/FileSystem/QVFileSystem.h"
#include "Render/GUI/RenderTestSupport.h"
#include "Render/GL/QVFBO.h"
#include "Render/Shader/QVShaderManager.h"
#include "Render/TextEngine/TextEngine.h"

namespace
{
// The frame buffer, the viewport, the engine's screen size and the pixels read back all use this
// one size. The texts are placed 8 pixels from its edges: 248 is 256 - 8 and 88 is 96 - 8.
constexpr int k_width = 256;
constexpr int k_height = 96;
// Covers bold, italic, colour, a line break, and bold and italic nested inside a colour, so one
// picture uses all four font slots.
const char* const k_text = "<b>Bold</b> <i>italic</i> <c#ff4040ff>red</c> plain<n>"
                           "<c#40c0ffff>Second <b><i>line</i></b></c> 123";

class TextGLTest : public TestSupport::GLTest
{
protected:
    void SetUp() override
    {
        TestSupport::GLTest::SetUp();
        // A skip raised in the base SetUp only returns from that function, so it has to be checked
        // here before any GL work.
        if (IsSkipped())
            return;
        // SetUp runs for each test but the search path is shared by the whole process, so the
        // folder is added once.
        static bool s_added = false;
        if (!s_added)
            QV::FileSystem::AddResourcesSearchPath(std::string(TS_SOURCE_DIR) + "/data");
        s_added = true;
        m_manager = std::make_unique<QV::ShaderManager>();
        m_manager->SetResourcePath("shaders/");
        m_engine = TestSupport::MakeTextEngine();
        QV::Shader* shader = m_manager->GetShader("textShader.fs", "textShader.vs");
        ASSERT_TRUE(shader->IsValid());
        m_engine->SetShader(shader);
        ASSERT_EQ(m_fbo.Init(k_width, k_height, false, false, true, true), 0);
    }
    void TearDown() override
    {
        // The engine goes first because it uses a shader that belongs to the manager. The base
        // class comes last, after everything that needs its GL context.
        m_engine.reset();
        // TearDown also runs after a skipped SetUp, when no manager was made.
        if (m_manager)
            m_manager->Release();
        m_fbo.Release();
        TestSupport::GLTest::TearDown();
    }

    // Draws the same two texts each time, so pictures from different engine states can be
    // compared. DrawText only queues: Flush has to come before the pixels are read, while the
    // frame buffer is still bound.
    TestSupport::Picture Render()
    {
        m_fbo.Bind();
        glViewport(0, 0, k_width, k_height);
        glClearColor(0.05f, 0.05f, 0.08f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        m_engine->SetScreenSize(glm::ivec2(k_width, k_height));
        m_engine->DrawText(k_text, glm::ivec4(240, 240, 240, 255), 1, glm::vec2(8, 8), TextEngine::TOP, false);
        m_engine->DrawText("Outlined", glm::ivec4(255, 220, 0, 255), 2, glm::vec2(248, 88), TextEngine::RIGHT, false);
        m_engine->Flush();
        return TestSupport::ReadPixels(k_width, k_height);
    }

    std::unique_ptr<QV::ShaderManager> m_manager;
    std::unique_ptr<TextEngine> m_engine;
    QV::FBO m_fbo;
};
}  // namespace

TEST_F(TextGLTest, MarkedUpText)
{
    const TestSupport::Picture picture = Render();
    EXPECT_TRUE(TestSupport::MatchesGolden(picture, "markup_text"));
}

TEST_F(TextGLTest, SmallAtlasDrawsTheSamePicture)
{
    const TestSupport::Picture reference = Render();
    // Set after the reference is drawn, so that picture comes from the normal atlas and the next
    // one from an atlas of 64 pixels a side.
    m_engine->SetCacheLimits(4, 64);
    const TestSupport::Picture batched = Render();
    EXPECT_GT(m_engine->GetAtlasRebuilds(), 0u);
    // The loop indexes both pictures by the reference's size, so a mismatch has to stop the test
    // here.
    ASSERT_EQ(batched.rgba.size(), reference.rgba.size());
    size_t different = 0;
    // Compares channel by channel: a difference of 2 out of 255 passes as rounding, 3 counts.
    for (size_t i = 0; i < reference.rgba.size(); ++i)
        different += std::abs(int(reference.rgba[i]) - int(batched.rgba[i])) > 2;
    EXPECT_EQ(different, 0u);
}

TEST_F(TextGLTest, ReleaseThenInitDrawsAgain)
{
    const TestSupport::Picture before = Render();
    m_engine->Release();
    const TestSupport::Picture released = Render();  // no fonts: nothing but the clear colour
    EXPECT_NE(released.rgba, before.rgba);
    ASSERT_TRUE(m_engine->Init({TestSupport::DejaVuSans()}));
    // The order matters: Render asks for styles 1 and 2 by index. The shader is not set again, so
    // it has to survive Release and Init.
    m_engine->AddStyle("Regular", 12, 0, 0);
    m_engine->AddStyle("Large", 24, 0, 0);
    m_engine->AddStyle("Outlined", 16, 2, 2);
    const TestSupport::Picture after = Render();
    EXPECT_EQ(after.rgba, before.rgba);
}

// Initialised again (as every project's opening does), the engine draws what a fresh engine given the same list
// draws: with the same fonts of the resources again, when slots name one file, and when the new list names other
// files under the same folder.
TEST_F(TextGLTest, InitAgainDrawsAsAFreshEngine)
{
    namespace fs = boost::filesystem;
    // The random name keeps runs at the same time out of each other's folder.
    const fs::path resources = fs::temp_directory_path() / fs::unique_path("text-resources-%%%%%%%%");
    fs::create_directories(resources / "fonts");
    for (const char* name : {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSans-Oblique.ttf",
                             "DejaVuSans-BoldOblique.ttf", "DejaVuSerif.ttf", "DejaVuSerif-Bold.ttf"})
        fs::copy_file(fs::path(TestSupport::k_dejaVuFolder) / name, resources / "fonts" / name);
    QV::FileSystem::AddResourcesSearchPath(resources);
    // Builds a typeface from names inside "fonts/"; a null name leaves the slot's path empty.
    const auto entry = [](const std::array<const char*, 4>& names)
    {
        TypefaceEntry typeface;
        for (size_t slot = 0; slot < 4; ++slot)
            typeface.paths[slot] = names[slot] ? std::string("fonts/") + names[slot] : std::string();
        return typeface;
    };
    const TypefaceEntry sans = entry({"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSans-Oblique.ttf",
                                      "DejaVuSans-BoldOblique.ttf"});
    // Three slots share one file and the italic slot has none, so it relies on the fallback.
    const TypefaceEntry oneFile = entry({"DejaVuSans.ttf", "DejaVuSans.ttf", nullptr, "DejaVuSans.ttf"});
    const TypefaceEntry serif = entry({"DejaVuSerif.ttf", "DejaVuSerif-Bold.ttf", "DejaVuSans.ttf", nullptr});
    const auto initialise = [](TextEngine& engine, const TypefaceEntry& typeface)
    {
        const bool ok = engine.Init({typeface});
        engine.AddStyle("Regular", 12, 0, 0);
        engine.AddStyle("Large", 24, 0, 0);
        engine.AddStyle("Outlined", 16, 2, 2);
        return ok;
    };
    // Each list after the ones before it, on the same engine.
    const TypefaceEntry sequence[] = {sans, sans, oneFile, oneFile, serif, sans};
    QV::Shader* shader = m_manager->GetShader("textShader.fs", "textShader.vs");
    for (size_t step = 0; step < std::size(sequence); ++step)
    {
        SCOPED_TRACE("step " + std::to_string(step));
        std::unique_ptr<TextEngine> fresh = std::make_unique<TextEngine>();
        ASSERT_TRUE(initialise(*fresh, sequence[step]));
        fresh->SetShader(shader);
        // Render draws through m_engine, so the fresh engine takes its place for one picture. The
        // second swap puts the long-lived engine back, and the fresh one is destroyed before that
        // engine is initialised again.
        std::swap(fresh, m_engine);
        const TestSupport::Picture expected = Render();
        std::swap(fresh, m_engine);
        fresh.reset();
        ASSERT_TRUE(initialise(*m_engine, sequence[step]));
        const TestSupport::Picture drawn = Render();
        // Compared byte for byte, with no tolerance: a glyph or layout left from the previous list
        // would show.
        EXPECT_EQ(drawn.rgba, expected.rgba);
    }
    fs::remove_all(resources);
}
