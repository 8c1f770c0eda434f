// The controller's status screen drawn for real: its texture (150 x 75 RGB8, complete, linear), where the text
// of a line falls for its position, the colour tags, line breaks and unknown styles, and the counting tool of
// both hands showing its series on the controller in one frame of the tools.
//
// The glyph program writes colours linearised (the frame buffers of the product are sRGB); the screen's
// texture is not sRGB, so its texels hold the linear values, and the screen's program shows them converted
// back when it draws into the sRGB frame.

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include "App/AppTestSupport.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/CountingPointManager/CountingPointManager.h"
#include "GLTestSupport.h"
#include "Interface/MenuStates/IMenuToolchain.h"
#include "Render/Scene/QVModelLoader.h"
#include "Render/Scene/QVSceneNode.h"
#include "Render/Shader/QVShaderManager.h"
#include "Render/TextEngine/TextEngine.h"
#include "Support/ShippedRendering.h"
#include "Support/ToolFramePicture.h"
#include "Support/ToolKitGLTest.h"
#include "Support/ToolTestKit.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Toolchain/Components/CountingTool/CountingToolScene.h"
#include "Toolchain/Components/KeyFrameTool/KeyFrameToolScene.h"
#include "Toolchain/Components/TabletScreen.h"
#include "Toolchain/Tool.h"

namespace
{
using TestSupport::Picture;

// A texel with any light in it.
bool Lit(const unsigned char* p) { return p[0] + p[1] + p[2] > 60; }
// Linear olive (160, 160, 16): red and green alike, blue nearly none.
bool Olive(const unsigned char* p) { return p[0] > 30 && std::abs(p[0] - p[1]) < 12 && p[2] * 4 < p[0]; }
// White: every channel alike and bright.
bool White(const unsigned char* p) { return p[2] > 120 && std::abs(p[0] - p[2]) < 20 && std::abs(p[1] - p[2]) < 20; }
// Linear dark red (170, 34, 34).
bool DarkRed(const unsigned char* p) { return p[0] > 40 && p[1] * 4 < p[0] && p[2] * 4 < p[0]; }

struct Extent
{
    int count = 0;
    int top = 1 << 20, bottom = -1, left = 1 << 20, right = -1;
    void Add(int x, int y)
    {
        ++count;
        top = std::min(top, y);
        bottom = std::max(bottom, y);
        left = std::min(left, x);
        right = std::max(right, x);
    }
};

template <class Test>
Extent Find(const Picture& picture, Test test, int x0 = 0, int y0 = 0, int x1 = 1 << 20, int y1 = 1 << 20)
{
    Extent extent;
    for (int y = std::max(0, y0); y < std::min(picture.height, y1); ++y)
        for (int x = std::max(0, x0); x < std::min(picture.width, x1); ++x)
            if (test(picture.At(x, y)))
                extent.Add(x, y);
    return extent;
}

class TabletScreenGLTest : public TestSupport::ToolKitGLTest
{
protected:
    static void SetUpTestSuite() { SetUpToolSuite("TabletScreenGLTest"); }

    void SetUp() override
    {
        ToolKitGLTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        StartKit();
        // The application's fonts and glyph program.
        LoadFonts();
        ASSERT_GT(TextEngine::GetInstance()->GetStyleCount(), 1);
    }

    // The screen's texels, top row first.
    static Picture Texels(const TabletScreen& screen)
    {
        screen.GetFrameBuffer().BindForRead();
        Picture picture = TestSupport::ReadPixels(TabletScreen::k_width, TabletScreen::k_height);
        QV::FBO::BindDefault();
        return picture;
    }
    // One frame of `lines` (text, style, x, y) in white.
    static Picture Written(TabletScreen& screen, const std::vector<std::tuple<std::string, std::string, int, int>>& lines)
    {
        screen.BeginText();
        for (const auto& [text, style, x, y] : lines)
            screen.DrawLine(text, style, x, y, TabletScreen::k_white);
        screen.EndText();
        return Texels(screen);
    }
};

TEST_F(TabletScreenGLTest, TheTextureIsACompleteLinearRGB8TargetOf150By75WithoutDepth)
{
    // Created with a clear colour and a scissor box of the caller's, which the screen keeps.
    glClearColor(0.5f, 0.5f, 0.5f, 1.0f);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, 4, 4);
    TabletScreen screen;
    screen.Setup();
    EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
    glDisable(GL_SCISSOR_TEST);
    ASSERT_TRUE(screen.HasFrameBuffer());
    const QV::FBO& target = screen.GetFrameBuffer();
    int32_t width = 0, height = 0;
    target.GetSize(width, height);
    EXPECT_EQ(width, 150);
    EXPECT_EQ(height, 75);
    EXPECT_EQ(target.GetDepthTexture(), nullptr);

    glBindFramebuffer(GL_FRAMEBUFFER, target.GetFramebuffer());
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    GLint depthType = -1;
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT,
                                          GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &depthType);
    EXPECT_EQ(depthType, GL_NONE);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);

    target.BindColorTexture(0);
    GLint format = 0, minFilter = 0, magFilter = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &magFilter);
    EXPECT_EQ(format, GL_RGB8);
    EXPECT_EQ(minFilter, GL_LINEAR);
    EXPECT_EQ(magFilter, GL_LINEAR);
    glBindTexture(GL_TEXTURE_2D, 0);

    // Black before anything is written (a screen may be drawn before its scene writes, as other users' are).
    const Picture fresh = Texels(screen);
    EXPECT_EQ(Find(fresh, [](const unsigned char* p) { return p[0] + p[1] + p[2] > 0; }).count, 0);
}

TEST_F(TabletScreenGLTest, LinesFallOnTheirBaselinesOneUnderTheOtherOnBlack)
{
    TabletScreen screen;
    screen.Setup();
    // Whatever clear colour the caller had, the screen's background is black.
    glClearColor(0.2f, 0.9f, 0.3f, 1.0f);
    const Picture picture = Written(screen, {{"Color: Red", "Regular", 10, 30}, {"Count: 12", "Regular", 10, 60}});
    TestSupport::WritePng(boost::filesystem::path(TS_BINARY_DIR) / "tool-frames" / "tablet_two_lines.png", picture);
    GLfloat clear[4] = {};
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    EXPECT_FLOAT_EQ(clear[1], 0.9f);

    const Extent all = Find(picture, Lit);
    const Extent first = Find(picture, Lit, 0, 0, 150, 45);
    const Extent second = Find(picture, Lit, 0, 45, 150, 75);
    ASSERT_GT(first.count, 40);
    ASSERT_GT(second.count, 40);
    EXPECT_EQ(first.count + second.count, all.count);
    // Capitals of a 14 pt face stand about 10 px above the baseline; nothing hangs far below it.
    EXPECT_NEAR(first.top, 30 - 10, 2);
    EXPECT_LE(first.bottom, 30);
    EXPECT_NEAR(second.top, 60 - 10, 2);
    EXPECT_LE(second.bottom, 63);
    EXPECT_NEAR(first.left, 10, 2);
    EXPECT_NEAR(second.left, 10, 2);
    // Everything else is black.
    EXPECT_EQ(Find(picture, [](const unsigned char* p) { return p[0] + p[1] + p[2] > 0; }, 0, 0, 150, 15).count, 0);
}

TEST_F(TabletScreenGLTest, AColourTagColoursOnlyItsPartAndALineBreakStartsBelowAtTheSameX)
{
    TabletScreen screen;
    screen.Setup();
    const Picture tagged = Written(screen, {{"<c#a0a010ff>Count:</c> 77", "Regular", 10, 30}});
    const int split = 10 + TextEngine::GetInstance()->MeasureText("Count:", 0).x;
    const Extent olive = Find(tagged, Olive);
    const Extent white = Find(tagged, White);
    ASSERT_GT(olive.count, 20);
    ASSERT_GT(white.count, 10);
    EXPECT_LE(olive.right, split + 1);
    EXPECT_GE(white.left, split);
    EXPECT_EQ(Find(tagged, White, 0, 0, split - 1, 75).count, 0);

    const Picture broken = Written(screen, {{"AB<n>AB", "Regular", 20, 20}});
    const Extent top = Find(broken, Lit, 0, 0, 150, 25);
    const Extent below = Find(broken, Lit, 0, 25, 150, 75);
    ASSERT_GT(top.count, 20);
    ASSERT_GT(below.count, 20);
    EXPECT_EQ(top.left, below.left);
    EXPECT_EQ(top.right, below.right);
    EXPECT_GT(below.top - top.top, 12);
}

TEST_F(TabletScreenGLTest, AStyleTheTableLacksDrawsInTheFirstStyle)
{
    TabletScreen screen;
    screen.Setup();
    const Picture regular = Written(screen, {{"Count: 5", "Regular", 10, 40}});
    const Picture unknown = Written(screen, {{"Count: 5", "NoSuchStyle", 10, 40}});
    const Picture large = Written(screen, {{"Count: 5", "Large", 10, 40}});
    EXPECT_EQ(unknown.rgba, regular.rgba);
    EXPECT_NE(large.rgba, regular.rgba);
    EXPECT_LT(Find(large, Lit).top, Find(regular, Lit).top - 6);
}

TEST_F(TabletScreenGLTest, BothHandsCountingToolsShowTheirOwnSeriesOnTheirControllers)
{
    m_kit->AssignControllers();
    MenuToolDisplay display;
    ASSERT_TRUE(m_kit->Chain().SetHandTool(true, "CountingTool", display));
    ASSERT_TRUE(m_kit->Chain().SetHandTool(false, "CountingTool", display));
    TestSupport::ToolFrame frame(*m_kit, 320, 200);
    ASSERT_TRUE(frame.MaterialsLoaded());
    CountingToolScene& right = *m_kit->GetActiveTool(true)->GetComponent<CountingToolScene>();
    CountingToolScene& left = *m_kit->GetActiveTool(false)->GetComponent<CountingToolScene>();
    ASSERT_NE(right.GetTabletScreen().GetDisplayNode(), nullptr);
    ASSERT_NE(right.GetTabletScreen().GetTrackpadNode(), nullptr);
    ASSERT_NE(right.GetTabletScreen().GetArrowNode(), nullptr);

    CountingPointManager& points = *m_kit->Project().GetCountingPointManager();
    for (int i = 0; i < 12; ++i)
        points.InsertPoint(glm::vec3(0.001f * float(i)), 0);
    left.SetColor(CountingToolScene::k_eraserColor);
    m_kit->Controller(true).SetPose({0.05f, 0.0f, 0.0f});
    m_kit->Controller(false).SetPose({-0.05f, 0.0f, 0.0f});
    m_kit->Frame();

    const Picture rightTexels = Texels(right.GetTabletScreen());
    const Picture leftTexels = Texels(left.GetTabletScreen());
    TestSupport::WritePng(boost::filesystem::path(TS_BINARY_DIR) / "tool-frames" / "counting_screen_right.png",
                          rightTexels);
    TestSupport::WritePng(boost::filesystem::path(TS_BINARY_DIR) / "tool-frames" / "counting_screen_left.png",
                          leftTexels);
    // The right screen: olive labels and white values on two lines; the left: the eraser's dark red, one line.
    EXPECT_GT(Find(rightTexels, Olive, 0, 0, 150, 45).count, 20);
    EXPECT_GT(Find(rightTexels, Olive, 0, 45, 150, 75).count, 20);
    EXPECT_GT(Find(rightTexels, White).count, 20);
    EXPECT_EQ(Find(rightTexels, DarkRed).count, 0);
    EXPECT_GT(Find(leftTexels, DarkRed, 0, 0, 150, 45).count, 40);
    EXPECT_EQ(Find(leftTexels, Lit, 0, 45, 150, 75).count, 0);
    EXPECT_EQ(Find(leftTexels, Olive).count, 0);

    // The frame, looking at the screens on the backs of the controllers' heads.
    const Picture picture = frame.Draw(frame.LookAt({0.0f, 0.02f, 0.16f}, {0.0f, -0.006f, 0.02f}, 40.0f),
                                       "counting_two_screens", {0.1f, 0.12f, 0.15f, 1.0f});
    // In the sRGB frame the screens show the tags' own colours again: olive on the right half, dark red on the
    // left half, white values only on the right.
    const auto shownOlive = [](const unsigned char* p)
    { return p[0] > 110 && std::abs(p[0] - p[1]) < 30 && p[2] * 2 < p[0]; };
    const auto shownDarkRed = [](const unsigned char* p) { return p[0] > 110 && p[1] * 2 < p[0] && p[2] * 2 < p[0]; };
    const int middle = picture.width / 2;
    EXPECT_GT(Find(picture, shownOlive, middle, 0, picture.width, picture.height).count, 20);
    EXPECT_EQ(Find(picture, shownOlive, 0, 0, middle, picture.height).count, 0);
    EXPECT_GT(Find(picture, shownDarkRed, 0, 0, middle, picture.height).count, 20);
    EXPECT_EQ(Find(picture, shownDarkRed, middle, 0, picture.width, picture.height).count, 0);
    // The display mesh is left to the screen's own drawing.
    EXPECT_FALSE(right.GetTabletScreen().GetDisplayNode()->m_visible);

    // Without a project the screens keep their last text.
    m_kit->CloseProject();
    right.SetColor(3);
    m_kit->Frame();
    EXPECT_EQ(Texels(right.GetTabletScreen()).rgba, rightTexels.rgba);
}

TEST_F(TabletScreenGLTest, TheKeyFrameToolShowsTheTimeInGreenAndTheFrameInBlueOnTwoLines)
{
    m_kit->AssignControllers();
    MenuToolDisplay display;
    ASSERT_TRUE(m_kit->Chain().SetHandTool(true, "KeyFrameTool", display));
    m_kit->Project();
    KeyFrameManager& keyFrames = *m_kit->GetCore().GetKeyFrameManager();
    keyFrames.GetWorldStateTrack()->AddKeyFrame(12000, 1000, true);
    keyFrames.SetTime(12300, false);
    m_kit->Frame();
    KeyFrameToolScene& scene = *m_kit->GetActiveTool(true)->GetComponent<KeyFrameToolScene>();
    const Picture texels = Texels(scene.GetTabletScreen());
    TestSupport::WritePng(boost::filesystem::path(TS_BINARY_DIR) / "tool-frames" / "key_frame_screen.png", texels);

    // Linear (30, 134, 30) and (30, 30, 134): the tags' colours as the glyph program writes them.
    const auto green = [](const unsigned char* p) { return p[1] > 60 && p[0] * 3 < p[1] && p[2] * 3 < p[1]; };
    const auto blue = [](const unsigned char* p) { return p[2] > 60 && p[0] * 3 < p[2] && p[1] * 3 < p[2]; };
    const Extent time = Find(texels, green);
    const Extent frame = Find(texels, blue);
    ASSERT_GT(time.count, 20);
    ASSERT_GT(frame.count, 20);
    EXPECT_LT(time.bottom, frame.top) << "the time line above the frame line";
    EXPECT_NEAR(time.left, frame.left, 2) << "both lines start at the same x (the glyphs' own bearings aside)";
    // The values in white right of their labels.
    EXPECT_GT(Find(texels, White, time.right + 1, time.top, 150, time.bottom + 1).count, 10);
    EXPECT_GT(Find(texels, White, frame.right + 1, frame.top, 150, frame.bottom + 1).count, 10);
}

} // namespace
