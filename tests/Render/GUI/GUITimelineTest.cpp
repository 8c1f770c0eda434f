// The time line element: its tick marks and rebuilt flag, the zoom against the width its description gave,
// the seeks that pointer presses and drags report, and the sideways scroll window that holds a zoomed line.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Render/GUI/EventManager.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIScrollWindow.h"
#include "Render/GUI/GUITimeline.h"

namespace
{
// A 400 pt line in a sideways window 300 pt wide, in a 640 x 480 view at a point per pixel.
const char k_timelinePage[] = R"(<GUI>
  <ScrollWindow name="window" horizontal="true" left.pt="20" width.pt="300" top.pt="20" height.pt="60">
    <Timeline name="line" duration="8000" left.pt="0" width.pt="400" top.rel="0" bottom.rel="0">
      <Element name="item" left.rel="50" width.pt="4" top.rel="0" height.rel="100"/>
    </Timeline>
  </ScrollWindow>
</GUI>)";

// Each test gets a freshly loaded and laid-out tree, a private event manager and an empty seek
// list. Input goes in through Move and Button, and the times that the line reports come back in
// m_seeks. Positions are in layout units, where the view is 2 units high, so a point is 2/480 of a
// unit.
class GUITimelineTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The size leaves out the array's terminating zero.
        m_root.reset(QV::GUILoader::GetInstance()->LoadFromMemory(k_timelinePage, sizeof k_timelinePage - 1));
        ASSERT_TRUE(m_root);
        m_window = dynamic_cast<QV::GUIScrollWindow*>(m_root->GetElement("window"));
        m_line = dynamic_cast<QV::GUITimeline*>(m_root->GetElement("line"));
        // A fatal failure here makes googletest skip the test body, so the tests use both pointers
        // unchecked.
        ASSERT_TRUE(m_window && m_line);
        m_line->SetSeekCallback([this](int32_t time) { m_seeks.push_back(time); });
        Layout();
        m_root->RegisterEvents(&m_events, 1);
    }
    // Zoom, internal length and scroll offset reach the measured positions only through a new
    // layout, so a test calls this again before it reads Left or Width.
    void Layout()
    {
        QV::GUISurface surface;
        surface.aspect = 640.0f / 480.0f;
        surface.width = 640;
        surface.height = 480;
        m_root->Layout(surface, 0.0f, false);
    }
    float Left() const { return m_line->GetLayoutCentre().x - m_line->GetLayoutHalfSize().x; }
    float Width() const { return 2.0f * m_line->GetLayoutHalfSize().x; }
    // The pointer at a share of the line's width.
    void Move(float share) { m_events.Dispatch(QV::GUIPointerMoveEvent{Left() + share * Width(), m_line->GetLayoutCentre().y, 0}, 1); }
    // The event is given no pointer position: a press counts where the last Move left the pointer,
    // so Move has to come first.
    void Button(bool pressed) { m_events.Dispatch(QV::GUIPointerButtonEvent{pressed, 0, 0}, 1); }

    // Declared before m_root and so destroyed after it: the tree registered with this manager is
    // gone before the manager is.
    QV::EventManager m_events;
    std::unique_ptr<QV::GUIElement> m_root;
    // Borrowed from the tree, as is m_line; m_root owns both.
    QV::GUIScrollWindow* m_window = nullptr;
    QV::GUITimeline* m_line = nullptr;
    std::vector<int32_t> m_seeks;
};

TEST_F(GUITimelineTest, ANewDurationRebuildsTheTicksAndRaisesTheFlagUntilCleared)
{
    EXPECT_EQ(m_line->GetDuration(), 8000);
    EXPECT_FALSE(m_line->WasRebuilt()) << "the description's duration is no rebuild";
    // Ticks start at 0 and run up to the duration, so the count is duration / step + 1: 10000 /
    // 250 + 1 = 41. A duration of 1 is shorter than its step and keeps only the tick at 0.
    const struct
    {
        int32_t duration;
        int32_t step;
        size_t ticks;
    } cases[] = {{4000, 100, 41}, {10000, 250, 41}, {60000, 2000, 31}, {3600000, 300000, 13}, {1, 100, 1}};
    for (const auto& c : cases)
    {
        // Neighbouring cases need different durations, and the first must differ from the page's
        // 8000, or the flag would not rise.
        m_line->SetDuration(c.duration);
        EXPECT_TRUE(m_line->WasRebuilt()) << c.duration;
        m_line->ClearRebuilt();
        m_line->SetDuration(c.duration);
        EXPECT_FALSE(m_line->WasRebuilt()) << "the same duration again: " << c.duration;
        EXPECT_EQ(m_line->GetTickStep(), c.step) << c.duration;
        ASSERT_EQ(m_line->GetTicks().size(), c.ticks) << c.duration;
        EXPECT_EQ(m_line->GetTicks().front(), 0);
        EXPECT_LE(m_line->GetTicks().back(), c.duration);
    }
    m_line->SetDuration(-5);
    EXPECT_EQ(m_line->GetDuration(), 1) << "never zero, so that times can be divided by it";
}

TEST_F(GUITimelineTest, ZoomScalesTheWidthTheDescriptionGaveNotTheCurrentOne)
{
    EXPECT_FLOAT_EQ(m_line->GetBaseWidth(), 400.0f);
    // The repeated 2.5 shows compounding: the width must stay 1000 pt, not grow to 2500. The 1.0
    // must bring back 400.
    for (float zoom : {2.5f, 2.5f, 1.0f, 4.0f})
    {
        m_line->SetZoom(zoom);
        const auto& constraints = m_line->GetConstraints();
        const auto width = std::find_if(constraints.begin(), constraints.end(),
                                        [](const QV::GUIConstraint& c) { return c.kind == QV::ConstraintKind::width; });
        ASSERT_NE(width, constraints.end());
        EXPECT_EQ(width->unit, QV::ConstraintUnit::pt);
        EXPECT_FLOAT_EQ(width->value, zoom * 400.0f) << zoom;
        // Zooming replaces the width constraint; a second one added beside it would fail here.
        EXPECT_EQ(std::count_if(constraints.begin(), constraints.end(),
                                [](const QV::GUIConstraint& c) { return c.kind == QV::ConstraintKind::width; }),
                  1);
    }
    // Only the last zoom is laid out: 4 * 400 = 1600 pt, about 6.67 units.
    Layout();
    EXPECT_NEAR(Width(), 4.0f * 400.0f * 2.0f / 480.0f, 1e-4f);
    // A copy keeps the base: zooming it does not compound.
    std::unique_ptr<QV::GUIElement> copy(m_line->CloneTree());
    auto* line = dynamic_cast<QV::GUITimeline*>(copy.get());
    ASSERT_TRUE(line);
    // The copy was taken at zoom 4, so a base read from its current width would be 1600.
    line->SetZoom(2.0f);
    EXPECT_FLOAT_EQ(line->GetBaseWidth(), 400.0f);
    EXPECT_EQ(line->GetDuration(), 8000);
}

TEST_F(GUITimelineTest, APressAndItsDragReportTheTimeUnderThePointer)
{
    Move(0.25f);
    EXPECT_TRUE(m_seeks.empty()) << "hovering seeks nothing";
    Button(true);
    Move(0.6f);
    // This point is 399.6 pt along the line, beyond the 300 pt window, yet a drag begun inside
    // still reports it.
    Move(0.999f);
    Button(false);
    Move(0.1f);
    // Shares of 8000: the press gives 0.25 * 8000 = 2000, the two drag moves 4800 and 7992. The
    // move to 0.1 after the release adds nothing.
    EXPECT_EQ(m_seeks, (std::vector<int32_t>{2000, 4800, 7992}));
    EXPECT_EQ(m_line->TimeAt(Left() + 0.5f * Width()), 4000);
}

TEST_F(GUITimelineTest, TheSidewaysWindowMovesTheLineLeftAndStopsAtItsEnd)
{
    m_line->SetZoom(2.0f);
    // The length is given to match the zoomed line, 2 * 400 pt.
    m_window->SetInternalLength(800.0f);
    Layout();
    const float pointsToUnits = 2.0f / 480.0f;
    EXPECT_NEAR(m_window->GetEndOffset(), (800.0f - 300.0f) * pointsToUnits, 1e-4f) << "the line's end at the window's edge";
    const float before = Left();
    m_window->SetScrollOffset(100.0f * pointsToUnits);
    Layout();
    EXPECT_NEAR(Left(), before - 100.0f * pointsToUnits, 1e-4f);
    // The item's left edge is at half the line's width and it is 4 pt wide, so its centre lies 2
    // pt further right.
    EXPECT_NEAR(m_root->GetElement("item")->GetLayoutCentre().x, Left() + 0.5f * Width() + 2.0f * pointsToUnits, 1e-4f)
        << "the line's items move with it";
    // Far past the end offset of about 2.08 units; the offset is limited at once, without a new
    // layout.
    m_window->SetScrollOffset(10.0f);
    EXPECT_NEAR(m_window->GetScrollOffset(), m_window->GetEndOffset(), 1e-6f);

    // A line narrower than its window does not scroll at all.
    m_window->SetInternalLength(200.0f);
    m_window->SetScrollOffset(0.5f);
    EXPECT_FLOAT_EQ(m_window->GetScrollOffset(), 0.0f);
}
} // namespace
