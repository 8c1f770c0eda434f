// The two-knob slider: which knob a press takes, how a drag moves it (jumping or taking it), what it posts, its
// per-knob steps and its description-file form.

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "Render/GUI/EventManager.h"
#include "Render/GUI/GUIDoubleSlider.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILoader.h"

namespace
{
struct DoubleSliderActions : QV::GUIActionListener
{
    std::vector<QV::BasicEvents::GUIAction> events;
    void OnGUIAction(const QV::BasicEvents::GUIAction& action) override { events.push_back(action); }
};

class GUIDoubleSliderTest : public testing::Test
{
protected:
    // A 1-unit wide slider over [0, 10] in an 800 x 600 view, knobs at 2 and 8.
    void Make(bool scrubbing)
    {
        m_root = std::make_unique<QV::GUIElement>();
        m_slider = new QV::GUIDoubleSlider(scrubbing);
        m_slider->SetName("range");
        m_slider->SetAction("double_slider_action");
        m_slider->SetArgument("Threshold");
        m_slider->AddConstraint(QV::ConstraintKind::left, QV::ConstraintUnit::abs, 0.5f);
        m_slider->AddConstraint(QV::ConstraintKind::top, QV::ConstraintUnit::abs, 0.5f);
        m_slider->AddConstraint(QV::ConstraintKind::width, QV::ConstraintUnit::abs, 1.0f);
        m_slider->AddConstraint(QV::ConstraintKind::height, QV::ConstraintUnit::abs, 0.1f);
        m_slider->SetRange(0.0f, 10.0f);
        m_slider->SetLowValue(2.0f);
        m_slider->SetHighValue(8.0f);
        m_root->AddChild(m_slider);
        QV::GUISurface surface;
        surface.aspect = 800.0f / 600.0f;
        surface.width = 800;
        surface.height = 600;
        m_root->Layout(surface, 0.0f, false);
        m_root->RegisterEvents(&m_events, 1);
        m_events.SubscribeGUIActionListener(&m_actions, 1);
    }
    // The view x of a knob's centre at a slider value: half a knob (0.025) in from the left end at 0, 0.095 a
    // unit.
    float X(float value) const
    {
        return m_slider->GetLayoutCentre().x - m_slider->GetLayoutHalfSize().x + 0.025f + value * 0.095f;
    }
    // The pointer at a value's knob centre, `off` view units right of it.
    void Move(float value, float off = 0.0f)
    {
        m_events.Dispatch(QV::GUIPointerMoveEvent{X(value) + off, m_slider->GetLayoutCentre().y, 0}, 1);
    }
    void Button(bool pressed) { m_events.Dispatch(QV::GUIPointerButtonEvent{pressed, 0, 0}, 1); }

    QV::EventManager m_events;
    std::unique_ptr<QV::GUIElement> m_root;
    QV::GUIDoubleSlider* m_slider = nullptr;
    DoubleSliderActions m_actions;
};

TEST_F(GUIDoubleSliderTest, PressTakesTheNearerKnobAndDragPostsBothValuesUntilRelease)
{
    struct Case
    {
        float press, drag;
        float low, high;  // after the drag
    };
    // Near the lower knob, near the upper knob, and a lower knob dragged past the upper one (posted as it
    // stands: the handler sorts the pair).
    const Case cases[] = {{2.5f, 3.0f, 3.0f, 8.0f}, {7.0f, 6.0f, 2.0f, 6.0f}, {1.0f, 9.5f, 9.5f, 8.0f}};
    for (const Case& c : cases)
    {
        Make(false);
        Move(c.press);
        Button(true);
        Move(c.drag);
        Button(false);
        EXPECT_NEAR(m_slider->GetLowValue(), c.low, 1e-4f) << c.press;
        EXPECT_NEAR(m_slider->GetHighValue(), c.high, 1e-4f) << c.press;
        ASSERT_EQ(m_actions.events.size(), 3u);
        EXPECT_TRUE(m_actions.events[0].adjusting);
        EXPECT_TRUE(m_actions.events[1].adjusting);
        EXPECT_FALSE(m_actions.events[2].adjusting);
        EXPECT_EQ(m_actions.events[2].action, "double_slider_action");
        EXPECT_EQ(m_actions.events[2].argument, "Threshold");
        EXPECT_NEAR(m_actions.events[2].value, c.low, 1e-4f);
        EXPECT_NEAR(m_actions.events[2].value2, c.high, 1e-4f);
        m_events.UnsubscribeGUIActionListener(&m_actions);
        m_actions.events.clear();
    }
}

// A scrubbing slider pressed on a knob keeps its value and then keeps the knob where it was taken under the
// pointer; pressed on the bar beside the knobs it jumps the nearer one there, as the plain slider does.
TEST_F(GUIDoubleSliderTest, ScrubbingTakesAKnobPressedOnItWhereItIs)
{
    Make(true);
    ASSERT_NEAR(m_slider->KnobCentreX(8.0f), X(8.0f), 1e-5f);
    Move(8.0f, 0.02f);  // on the upper knob, right of its centre
    Button(true);
    EXPECT_FLOAT_EQ(m_slider->GetHighValue(), 8.0f);
    Move(6.0f, 0.02f);
    EXPECT_NEAR(m_slider->GetHighValue(), 6.0f, 1e-4f);
    Move(-30.0f);  // far off the slider: clamped
    EXPECT_FLOAT_EQ(m_slider->GetHighValue(), 0.0f);
    Button(false);
    EXPECT_FLOAT_EQ(m_slider->GetLowValue(), 2.0f);

    m_events.UnsubscribeGUIActionListener(&m_actions);
    Make(true);
    Move(7.0f);  // beside the upper knob (8)
    Button(true);
    EXPECT_NEAR(m_slider->GetHighValue(), 7.0f, 1e-4f);
    Move(6.5f);
    Button(false);
    EXPECT_NEAR(m_slider->GetHighValue(), 6.5f, 1e-4f);
}

TEST(GUIDoubleSliderSteps, EachKnobStepsByItsOwnStepClampedToTheRange)
{
    QV::GUIDoubleSlider slider;
    slider.SetRange(4.0f, -4.0f);  // either order
    EXPECT_EQ(slider.GetMin(), -4.0f);
    slider.SetLowValue(-4.0f);
    slider.SetHighValue(0.0f);
    slider.StepLowUp();  // -1: 1 % of the range
    EXPECT_FLOAT_EQ(slider.GetLowValue(), -3.92f);
    slider.SetMinDecrement(0.5f);
    slider.StepLowDown();
    EXPECT_FLOAT_EQ(slider.GetLowValue(), -4.0f);
    slider.SetMaxIncrement(3.0f);
    slider.SetMaxDecrement(0.25f);
    slider.StepHighUp();
    slider.StepHighUp();
    EXPECT_FLOAT_EQ(slider.GetHighValue(), 4.0f);
    slider.StepHighDown();
    EXPECT_FLOAT_EQ(slider.GetHighValue(), 3.75f);
    // A value that is not a number leaves the knob where it is.
    slider.SetLowValue(std::nanf(""));
    EXPECT_FLOAT_EQ(slider.GetLowValue(), -4.0f);
    // A narrower range pulls both knobs in.
    slider.SetRange(-1.0f, 1.0f);
    EXPECT_FLOAT_EQ(slider.GetLowValue(), -1.0f);
    EXPECT_FLOAT_EQ(slider.GetHighValue(), 1.0f);
}

TEST(GUIDoubleSliderSteps, LoadsFromItsTagsAndCopiesWithItsState)
{
    QV::GUILoader loader;
    const std::string xml = R"(<GUI><DoubleScrubbingSlider name="s" min="-4" max="0" low="-3" high="-1"
                                 action="double_slider_action" argument="Window"/><DoubleSlider name="t"/></GUI>)";
    std::unique_ptr<QV::GUIElement> root(loader.LoadFromMemory(xml.data(), xml.size()));
    ASSERT_NE(root, nullptr);
    auto* loaded = dynamic_cast<QV::GUIDoubleSlider*>(root->GetElement("s"));
    ASSERT_NE(loaded, nullptr);
    EXPECT_TRUE(loaded->IsScrubbing());
    EXPECT_FALSE(dynamic_cast<QV::GUIDoubleSlider*>(root->GetElement("t"))->IsScrubbing());
    EXPECT_EQ(loaded->GetMin(), -4.0f);
    EXPECT_EQ(loaded->GetMax(), 0.0f);
    EXPECT_EQ(loaded->GetLowValue(), -3.0f);
    EXPECT_EQ(loaded->GetHighValue(), -1.0f);
    EXPECT_EQ(loaded->GetArgument(), "Window");
    loaded->SetMaxIncrement(0.125f);
    std::unique_ptr<QV::GUIElement> copy(loaded->CloneTree());
    auto* copied = dynamic_cast<QV::GUIDoubleSlider*>(copy.get());
    ASSERT_NE(copied, nullptr);
    EXPECT_TRUE(copied->IsScrubbing());
    EXPECT_EQ(copied->GetLowValue(), -3.0f);
    EXPECT_EQ(copied->GetHighValue(), -1.0f);
    EXPECT_EQ(copied->GetMaxIncrement(), 0.125f);
    EXPECT_EQ(copied->GetAction(), "double_slider_action");
}
}  // namespace
