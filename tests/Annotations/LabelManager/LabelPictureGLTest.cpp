// Label pictures rendered from the shipped "labelTemplate.xml": sizes from the measured text (a 100 x 20 text
// gives 140 x 100), wrapping at 400 pixels, line feeds, the leader variant without its circles, and the label
// manager drawing the picture at the sizes its scale and the exercise mode give.

#include <algorithm>
#include <memory>
#include <string>

#include <boost/filesystem.hpp>
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/LabelManager/LabelManager.h"
#include "Annotations/LandmarkManager/LandmarkManager.h"
#include "Media/LearningModules/LearningModuleState.h"
#include "Annotations/MeasuringToolManager/MeasuringTestSupport.h"
#include "GLTestSupport.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIRenderer.h"
#include "Render/GUI/GUIRendererGL.h"
#include "Render/GUI/RenderTestSupport.h"
#include "Framework/QVDataArchive.h"
#include "Render/GL/QVFBO.h"
#include "Render/Shader/QVShaderManager.h"
#include "Render/TextEngine/LabelPicture.h"
#include "Render/TextEngine/TextEngine.h"
#include "Render/Texture/QVTextureManager.h"
#include "Support/RecordingGeometryRenderer.h"

namespace
{

using ScratchStoreForPictures = MeasuringTest::ScratchStore;

// Sets up what a label picture needs: data archive, shaders, textures, fonts and a GUI renderer.
// Most of these are process-wide singletons, so TearDown has to put each back for the next test.
class LabelPictureGLTest : public TestSupport::GLTest
{
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        // The base class may skip or fail the test when there is no usable context; going on would
        // make GL calls without one.
        if (IsSkipped() || HasFailure())
            return;
        // Static, so the archive is mounted once per process and later tests reuse the result.
        static const bool mounted = QV::DataArchive::Mount(boost::filesystem::path(TS_BINARY_DIR) / "data.qv");
        ASSERT_TRUE(mounted);
        QV::ShaderManager::GetInstance().SetResourcePath("shaders/");
        QV::TextureManager::GetInstance().SetResourcePath("Textures/");
        QV::GUILoader::GetInstance()->SetResourcePath("Menus/");
        TextEngine* engine = TextEngine::GetInstance();
        // Clears out fonts and styles that earlier tests may have left before the engine is
        // started afresh.
        engine->Release();
        ASSERT_TRUE(engine->Init({TestSupport::DejaVuSans()}));
        engine->AddStyle("Regular", 12, 0, 0);
        // The pictures are measured in this style; with another size the exact pixel counts in the
        // tests would no longer hold.
        engine->AddStyle("Large", 17, 0, 0);
        engine->SetShader(QV::ShaderManager::GetInstance().GetShader("textShader.fs", "textShader.vs"));
        QV::Shader* quad = QV::ShaderManager::GetInstance().GetShader("GUIQuad.fs", "GUIQuad.vs");
        ASSERT_TRUE(quad && quad->IsValid());
        m_gui = std::make_unique<QV::GUIRendererGL>(quad);
        // The service gets a bare pointer while the fixture keeps ownership, so it must be cleared
        // before the renderer is destroyed.
        QV::GUIServices::SetRenderer(m_gui.get());
    }
    // Order matters here: pointers to the renderer and the text shader are cleared before their
    // owners let go of them, and everything with GL objects is released before the base class ends
    // the context.
    void TearDown() override
    {
        if (!IsSkipped())
        {
            QV::GUIServices::SetRenderer(nullptr);
            m_gui.reset();
            TextEngine::GetInstance()->SetShader(nullptr);
            TextEngine::GetInstance()->Release();
            QV::TextureManager::GetInstance().Clear();
            QV::ShaderManager::GetInstance().Release();
            QV::GUILoader::GetInstance()->SetResourcePath("");
            glDisable(GL_BLEND);
        }
        GLTest::TearDown();
    }

    // The texture's pixels, top row first (the picture as a user sees it).
    static TestSupport::Picture Read(const LabelTextureRef& ref)
    {
        // A texture cannot be read directly here, so it is attached to a framebuffer and read back
        // from there.
        QV::FBO reader;
        reader.AttachColorTexture(ref.texture);
        reader.BindForRead();
        TestSupport::Picture picture = TestSupport::ReadPixels(ref.size.x, ref.size.y);
        // Unbinds the framebuffer while it still exists; it is destroyed on return.
        QV::FBO::BindDefault();
        return picture;
    }
    // Opaque-ish pixels in a box (x0, y0 inclusive, x1, y1 exclusive; top row 0).
    static int Lit(const TestSupport::Picture& p, int x0, int y0, int x1, int y1, int minimum = 128)
    {
        int n = 0;
        for (int y = std::max(0, y0); y < std::min(p.height, y1); ++y)
            for (int x = std::max(0, x0); x < std::min(p.width, x1); ++x)
                n += p.At(x, y)[3] >= minimum && p.At(x, y)[0] >= minimum;
        return n;
    }

    std::unique_ptr<QV::GUIRendererGL> m_gui;
};

} // namespace

// The picture is the text's size plus a fixed margin, with the text width capped by the wrapping.
TEST_F(LabelPictureGLTest, PictureSizeFollowsTheMeasuredText)
{
    // 100 + 40 = 140 and 20 + 80 = 100; a width of 450 counts as 400, which gives 440.
    EXPECT_EQ(LabelPictureRenderer::PictureSize({100, 20}), glm::ivec2(140, 100));
    EXPECT_EQ(LabelPictureRenderer::PictureSize({450, 20}), glm::ivec2(440, 100));
    // A line feed becomes the text engine's own mark and the carriage return before it is dropped.
    EXPECT_EQ(LabelPictureRenderer::PictureText("a\r\nb"), "a<n>b");

    LabelPictureRenderer renderer;
    ASSERT_TRUE(renderer.HasTemplate());
    TextEngine* engine = TextEngine::GetInstance();
    const int large = engine->GetStyleIndex("Large");
    // "Membranes" measures exactly 100 by 20 pixels in the 17-point style of DejaVu Sans.
    ASSERT_EQ(engine->MeasureText("Membranes", large), glm::ivec2(100, 20));
    const LabelTextureRef hundred = renderer.Render("Membranes", false);
    EXPECT_EQ(hundred.size, glm::ivec2(140, 100));
    EXPECT_EQ(hundred.texture->m_width, 140);
    EXPECT_EQ(hundred.texture->m_height, 100);
    TestSupport::WritePng(boost::filesystem::path(TS_BINARY_DIR) / "label-pictures" / "membranes.png", Read(hundred));

    for (const std::string& text :
         {std::string("Nucleus"), std::string("two\nlines"),
          std::string("a name long enough that it has to be wrapped onto more than one line of the picture")})
    {
        // Repeats the renderer's steps in their order: translate line feeds, wrap at 400, then
        // measure. Measuring the unwrapped text would give another size for the long name.
        const std::string wrapped = engine->GetWordWrappedString(LabelPictureRenderer::PictureText(text), 400, large);
        const glm::ivec2 measured = engine->MeasureText(wrapped, large);
        const LabelTextureRef picture = renderer.Render(text, false);
        EXPECT_EQ(picture.size, LabelPictureRenderer::PictureSize(measured)) << text;
        EXPECT_LE(picture.size.x, 440) << text;
    }
    const int oneLine = renderer.Render("two", false).size.y;
    EXPECT_GT(renderer.Render("two\nlines", false).size.y, oneLine);
}

// The disc marks the labelled point when the picture sits right on it. With a leader, the line
// ends there instead, so that variant leaves the centre free and is otherwise the same picture.
TEST_F(LabelPictureGLTest, CirclesMarkThePointAndTheLeaderVariantHidesThem)
{
    LabelPictureRenderer renderer;
    const LabelTextureRef circle = renderer.Render("Nucleus", false);
    const LabelTextureRef leader = renderer.Render("Nucleus", true);
    ASSERT_TRUE(circle.IsRendered());
    ASSERT_TRUE(leader.IsRendered());
    // The same text gives two textures, so a picture is identified by its text together with the
    // variant.
    EXPECT_NE(circle.texture, leader.texture);
    EXPECT_EQ(circle.size, leader.size);
    const TestSupport::Picture a = Read(circle);
    const TestSupport::Picture b = Read(leader);
    TestSupport::WritePng(boost::filesystem::path(TS_BINARY_DIR) / "label-pictures" / "circle.png", a);
    TestSupport::WritePng(boost::filesystem::path(TS_BINARY_DIR) / "label-pictures" / "leader.png", b);

    const int w = a.width, h = a.height;
    // The disc sits on the centre; the leader variant leaves it transparent.
    EXPECT_GT(Lit(a, w / 2 - 2, h / 2 - 2, w / 2 + 3, h / 2 + 3), 15);
    // A larger box, 13 by 13, and the lowest minimum: not even a faint rim of the circles may
    // remain.
    EXPECT_EQ(Lit(b, w / 2 - 6, h / 2 - 6, w / 2 + 7, h / 2 + 7, 1), 0);
    // The text is light on the panel in the upper half, the same in both.
    const int textA = Lit(a, 0, 0, w, h / 2 - 10, 150);
    EXPECT_GT(textA, 40);
    EXPECT_EQ(Lit(b, 0, 0, w, h / 2 - 10, 150), textA);
    // The panel is dark and nearly opaque around the text; the corners below are clear.
    EXPECT_GE(a.At(4, 8)[3], 150);
    EXPECT_LE(a.At(4, 8)[0], 60);
    EXPECT_EQ(a.At(1, h - 2)[3], 0);
    EXPECT_EQ(a.At(w - 2, h - 2)[3], 0);
}

// Checks the size of the drawn picture. Normally it is the label's scale times the placement's
// scale; in an exercise the label's own scale is ignored.
TEST_F(LabelPictureGLTest, TheManagerDrawsPicturesAtTheScaleOrTheExerciseSize)
{
    ConfigManager::SetBoolVariable("showLabels", true);
    MeasuringTest::MeasuringCore core(true);
    LabelManager manager(core.Get());
    manager.LoadLabels({"A"}, {{3, {0, 0, 0}, "A", 0.25f, {0, 0, 0}}, {3, {1, 1, 1}, "B", 1.0f, {1, 1, 2}}});
    ASSERT_TRUE(manager.GetCurrentLabel().IsRendered());
    EXPECT_EQ(manager.GetCurrentLabelText(), "A");

    struct Case
    {
        float ratio;
        bool exercise;
        float size;
    };
    // Normal: 0.25 * 2 = 0.5. In an exercise the base is 0.0005: a ratio of 0.5 halves it to
    // 0.00025, but a ratio of 2 leaves it at 0.0005 and does not double it.
    for (const Case& c : {Case{2.0f, false, 0.5f}, Case{2.0f, true, 0.0005f}, Case{0.5f, true, 0.00025f}})
    {
        core.project->placement.scale = c.ratio;
        core.Get()->GetLearningModuleState()->SetIsRunningForTest(c.exercise);
        TestSupport::RecordingGeometryRenderer renderer;
        manager.Update(core.project, &renderer, nullptr);
        std::vector<std::string> names;
        for (const auto& call : renderer.GetCalls())
            names.push_back(call.name);
        // The label without a leader gives calls 0 to 5, picture and then point. The other starts
        // with its line, 6 to 8, so its picture begins at 9. The assertion stops the test before
        // these indices are used on a shorter list.
        ASSERT_EQ(names, (std::vector<std::string>{"SetLabelTexture", "AddVertex", "EndBillboards", "EndPoints",
                                                   "AddVertex", "EndPoints", "AddVertex", "AddVertex", "EndLines",
                                                   "SetLabelTexture", "AddVertex", "EndBillboards", "EndPoints",
                                                   "AddVertex", "EndPoints"}));
        const auto& calls = renderer.GetCalls();
        const glm::ivec4 size = calls[0].size;
        // The last two values are half the width and height, the picture's centre, where the disc
        // is.
        EXPECT_EQ(glm::ivec2(size.z, size.w), glm::ivec2(size.x / 2, size.y / 2));
        EXPECT_FLOAT_EQ(calls[1].value, c.size) << c.ratio << " " << c.exercise;
        EXPECT_EQ(calls[1].colour, glm::ivec4(255));
        // The leader label uses the leader picture, a texture of its own.
        EXPECT_NE(calls[9].texture, calls[0].texture);
    }
    core.Get()->GetLearningModuleState()->SetIsRunningForTest(false);
    // A placed label's name got its picture with the list, not a place among the names.
    EXPECT_EQ(manager.GetAvailableLabels(), std::vector<std::string>{"A"});
}

// Landmarks share the label template but use the variant without circles.
TEST_F(LabelPictureGLTest, LandmarkPicturesAreLeaderPicturesFromTheSameTemplate)
{
    MeasuringTest::MeasuringCore core(true);
    ScratchStoreForPictures store;
    LandmarkManager manager(core.Get(), false);
    manager.InjectDB(store.db);
    auto landmark = manager.CreateLandmark("Membranes", {1, 2, 3}, false);
    // Creating a landmark does not render its picture; that takes the separate call below.
    EXPECT_FALSE(landmark->labelTexture.IsRendered());
    manager.CreateLabelTexture(LandmarkManager::LandmarkSelection(landmark));
    ASSERT_TRUE(landmark->labelTexture.IsRendered());
    // The same text as in the size test, 100 by 20, and therefore the same 140 by 100.
    EXPECT_EQ(landmark->labelTexture.size, glm::ivec2(140, 100));
    const TestSupport::Picture picture = Read(landmark->labelTexture);
    // No disc at the centre: the leader line runs there.
    EXPECT_EQ(Lit(picture, 64, 44, 77, 57, 1), 0);
    EXPECT_GT(Lit(picture, 0, 0, 140, 40, 150), 40);

    // Loading with a Core renders the pictures of the loaded landmarks.
    LandmarkManager loaded(core.Get(), false);
    // This manager has just the store to go by, and no call for a picture follows: loading renders
    // it.
    loaded.InjectDB(store.db);
    ASSERT_EQ(loaded.GetPointLandmarks().size(), 1u);
    EXPECT_EQ(loaded.GetPointLandmarks()[0]->labelTexture.size, glm::ivec2(140, 100));
}
