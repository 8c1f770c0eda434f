// The key-frame page drawn as the menu panel draws it, with three key frames on its time line: the markers
// stand where their times put them, in their alternating colours, with the highlight of the key frame under the
// time around its marker, and the picture is written to look at.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "GLTestSupport.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIScrollWindow.h"
#include "Render/Scene/QVModelLoader.h"
#include "Render/GUI/GUITimeline.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Support/MenuPagePicture.h"
#include "Support/ToolKitGLTest.h"
#include "Support/ToolTestKit.h"
#include "Toolchain/Components/KeyFrameTool/KeyFrameToolMenuHandler.h"

namespace
{
// Draws the key-frame page into a picture and compares single pixels with the GUI loader's colour
// variables. The fixture puts the tool in the right hand and stores the zoom before the kit
// starts. Each test then fills the world-state track, sets the time, builds the page from the
// tool's menu handler and runs one frame of no time, in which the page takes up the track. After
// the drawing, the laid-out rectangles of the time line or its window say which pixels to read.
class KeyFrameToolMenuGLTest : public TestSupport::ToolKitGLTest
{
protected:
    static void SetUpTestSuite() { SetUpToolSuite("KeyFrameToolMenuGLTest"); }
    void SetUp() override
    {
        ToolKitGLTest::SetUp();
        // A skip or a fatal failure in the base SetUp only returns from that function, so it is
        // asked for here before the kit is used.
        if (IsSkipped() || HasFatalFailure())
            return;
        QV::FileSystem::AddResourcesSearchPath(std::string(TS_SOURCE_DIR) + "/data/Menus");
        UseHandTools({{"tool_0_primary", "KeyFrameTool"}});
        ConfigManager::SetFloatVariable("timelineZoomR", 1.0f);
        StartKit();
        m_kit->AssignControllers();
        m_kit->Project();
    }
};

TEST_F(KeyFrameToolMenuGLTest, TheTimeLineShowsEachKeyFrameWhereItsTimePutsIt)
{
    KeyFrameManager& manager = *m_kit->GetCore().GetKeyFrameManager();
    ITrack& track = *manager.GetKeyFrameTrack(KeyFrameManager::k_worldStateTrack);
    // The marker covers 1000 to 2500 ms; with true the key frame takes no turn from the live
    // state.
    track.AddKeyFrame(1000, 1500, true);
    track.AddKeyFrame(4000, 0, true);
    // Set between the two calls because a key frame takes the live state at the moment it is
    // added: with false, the third one turns.
    m_kit->GetCore().GetWorldState()->Set(StateSync::Global::RotationCount, 1);
    track.AddKeyFrame(7000, 1000, false);
    // The time stands exactly on the second key frame, which gives it the highlight.
    manager.SetTime(4000, false);
    manager.SetAreMenusDirty(true, true);

    KeyFrameToolMenuHandler& menu = *m_kit->GetActiveTool(true)->GetComponent<KeyFrameToolMenuHandler>();
    std::unique_ptr<QV::GUIElement> page = menu.BuildMenu();
    ASSERT_TRUE(page);
    m_kit->Frame(0.0f);

    const TestSupport::Picture picture = TestSupport::DrawMenuPage(*page, "keyframe-timeline");
    ASSERT_EQ(picture.width, TestSupport::k_menuPageWidth);
    const auto pixelOf = [](const glm::vec2& view) { return TestSupport::MenuPagePixel(view); };
    // Compares red, green and blue, each within 12 of 255, and leaves alpha out.
    const auto colourNear = [&](const glm::ivec2& at, const char* variable)
    {
        const glm::vec4 want = QV::GUILoader::GetInstance()->GetColorVariable(variable) * 255.0f;
        const unsigned char* got = picture.At(at.x, at.y);
        for (int c = 0; c < 3; ++c)
            if (std::abs(int(got[c]) - int(want[c])) > 12)
                return false;
        return true;
    };
    const QV::GUITimeline& timeline = *dynamic_cast<QV::GUITimeline*>(page->GetElement("keyframe_timeline"));
    const float left = timeline.GetLayoutCentre().x - timeline.GetLayoutHalfSize().x;
    const float width = 2.0f * timeline.GetLayoutHalfSize().x;
    const float middle = timeline.GetLayoutCentre().y;
    // Turns milliseconds into a pixel on the middle row. The total is 10000 ms, so 1750, the
    // middle of the first hold, lies at 17.5 % of the width.
    const auto at = [&](float ms) { return pixelOf({left + width * ms / 10000.0f, middle}); };
    // The first marker spans its hold; the second is a sliver in the highlight; the third, past a turn bar.
    EXPECT_TRUE(colourNear(at(1750), "AccentSolid"));
    // The offsets are in pixels, not milliseconds, because a key frame without a hold has a marker
    // of fixed width.
    EXPECT_TRUE(colourNear(at(4000) + glm::ivec2(4, 0), "AccentBrightSolid")) << "past the cursor on it";
    EXPECT_TRUE(colourNear(at(4000) + glm::ivec2(7, 0), "ContrastAccent")) << "the highlight past the marker";
    EXPECT_TRUE(colourNear(at(7500), "AccentSolid"));
    EXPECT_TRUE(colourNear(at(3000), "Button")) << "the bare time line between key frames";
    // 55 % is 5500 ms, between the second key frame at 4000 and the third at 7000, read off the
    // middle row.
    EXPECT_TRUE(colourNear(pixelOf({left + width * 0.55f, middle - 0.62f * timeline.GetLayoutHalfSize().y}), "ContrastAccent"))
        << "the turn bar from the end of the second hold to the third key frame";
}

// Zoomed in and scrolled to its middle, the time line is drawn inside its window only.
TEST_F(KeyFrameToolMenuGLTest, AZoomedTimeLineStaysInsideItsWindow)
{
    KeyFrameManager& manager = *m_kit->GetCore().GetKeyFrameManager();
    ITrack& track = *manager.GetKeyFrameTrack(KeyFrameManager::k_worldStateTrack);
    for (int32_t time : {0, 2000, 4000, 6000, 8000})
        track.AddKeyFrame(time, 500, true);
    manager.SetTime(4000, false);
    // Stored before BuildMenu, because the page takes its zoom from the setting when it is built.
    ConfigManager::SetFloatVariable("timelineZoomR", 3.0f);
    KeyFrameToolMenuHandler& menu = *m_kit->GetActiveTool(true)->GetComponent<KeyFrameToolMenuHandler>();
    std::unique_ptr<QV::GUIElement> page = menu.BuildMenu();
    ASSERT_TRUE(page);
    m_kit->Frame(0.0f);
    auto* window = dynamic_cast<QV::GUIScrollWindow*>(page->GetElement("keyframe_timeline_scrollwindow"));
    ASSERT_TRUE(window);
    TestSupport::DrawMenuPage(*page, "keyframe-timeline-zoomed");
    // The page is drawn once before the end offset is asked for and again at half of it, so the
    // picture checked is the scrolled one.
    window->SetScrollOffset(0.5f * window->GetEndOffset());
    const TestSupport::Picture picture = TestSupport::DrawMenuPage(*page, "keyframe-timeline-zoomed-scrolled");
    ASSERT_EQ(picture.width, TestSupport::k_menuPageWidth);

    // Left and right of the window, on the time line's row, only the page's background shows.
    const glm::vec4 background = QV::GUILoader::GetInstance()->GetColorVariable("Background");
    const float y = window->GetLayoutCentre().y;
    for (const float x : {window->GetLayoutCentre().x - window->GetLayoutHalfSize().x - 0.02f,
                          window->GetLayoutCentre().x + window->GetLayoutHalfSize().x + 0.02f})
    {
        const glm::ivec2 at = TestSupport::MenuPagePixel({x, y});
        const unsigned char* p = picture.At(at.x, at.y);
        // The expected colour is multiplied by its alpha: a channel of 0.5 with alpha 0.8 gives
        // 102. A marker drawn past the window's edge would miss it.
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(int(p[c]), int(background[c] * background.a * 255.0f), 16) << "at x " << at.x << ", " << c;
    }
}
} // namespace
