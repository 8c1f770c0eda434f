// The multi-knob slider, the position pad and the text box: what a press, a drag and a release post, how knobs
// are placed, removed and copied, and what typed text reads as.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Render/GUI/EventManager.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIMultiSlider.h"
#include "Render/GUI/GUIPositionPad.h"
#include "Render/GUI/GUITextbox.h"

namespace
{
struct EntryActions : QV::GUIActionListener
{
    std::vector<QV::BasicEvents::GUIAction> events;
    void OnGUIAction(const QV::BasicEvents::GUIAction& action) override { events.push_back(action); }
};

// A 1-unit wide element in an 800 x 600 view, registered under mask 1.
class GUIEntryElementsTest : public testing::Test
{
protected:
    template <class T>
    T* Place(T* element)
    {
        m_root = std::make_unique<QV::GUIElement>();
        element->SetAction("act");
        element->AddConstraint(QV::ConstraintKind::left, QV::ConstraintUnit::abs, 0.5f);
        element->AddConstraint(QV::ConstraintKind::top, QV::ConstraintUnit::abs, 0.5f);
        element->AddConstraint(QV::ConstraintKind::width, QV::ConstraintUnit::abs, 1.0f);
        element->AddConstraint(QV::ConstraintKind::height, QV::ConstraintUnit::abs, 0.2f);
        m_root->AddChild(element);
        Layout();
        m_root->RegisterEvents(&m_events, 1);
        m_events.SubscribeGUIActionListener(&m_actions, 1);
        m_element = element;
        return element;
    }
    void Layout()
    {
        QV::GUISurface surface;
        surface.aspect = 800.0f / 600.0f;
        surface.width = 800;
        surface.height = 600;
        m_root->Layout(surface, 0.0f, false);
    }
    // The view point at fraction (u, v) of the element.
    glm::vec2 At(float u, float v) const
    {
        return m_element->GetLayoutCentre() - m_element->GetLayoutHalfSize() +
               2.0f * glm::vec2(u, v) * m_element->GetLayoutHalfSize();
    }
    void Move(const glm::vec2& at) { m_events.Dispatch(QV::GUIPointerMoveEvent{at.x, at.y, 0}, 1); }
    void Button(bool pressed) { m_events.Dispatch(QV::GUIPointerButtonEvent{pressed, 0, 0}, 1); }

    QV::EventManager m_events;
    std::unique_ptr<QV::GUIElement> m_root;
    QV::GUIElement* m_element = nullptr;
    EntryActions m_actions;
};

TEST_F(GUIEntryElementsTest, MultiSliderMovesTheNearestKnobAndPostsItsIndexAndPosition)
{
    auto* slider = Place(new QV::GUIMultiSlider());
    for (float position : {0.2f, 0.5f, 0.8f})
    {
        auto* knob = new QV::GUIElement();
        knob->AddConstraint(QV::ConstraintKind::width, QV::ConstraintUnit::abs, 0.02f);
        slider->AddKnob(knob, position);
    }
    ASSERT_EQ(slider->GetKnobCount(), 3u);
    // A knob stands at its position along the bar.
    Layout();
    EXPECT_NEAR(slider->GetKnobElement(1)->GetLayoutCentre().x, At(0.5f, 0.5f).x, 1e-4f);
    // Between 0.5 and 0.8 but nearer 0.8: knob 2 goes to the pointer and follows it.
    Move(At(0.7f, 0.5f));
    Button(true);
    Move(At(0.9f, 0.5f));
    Move(At(1.4f, 0.5f));
    Button(false);
    ASSERT_EQ(m_actions.events.size(), 4u);
    const std::vector<std::pair<float, bool>> posted = {{0.7f, true}, {0.9f, true}, {1.0f, true}, {1.0f, false}};
    for (size_t i = 0; i < posted.size(); ++i)
    {
        EXPECT_EQ(m_actions.events[i].action, "act");
        EXPECT_EQ(m_actions.events[i].argument, "2");
        EXPECT_NEAR(m_actions.events[i].value, posted[i].first, 1e-4f) << i;
        EXPECT_EQ(m_actions.events[i].adjusting, posted[i].second) << i;
    }
    EXPECT_FLOAT_EQ(slider->GetKnobPosition(2), 1.0f);
    // A tie goes to the earlier knob.
    m_actions.events.clear();
    slider->SetKnobPosition(2, 0.8f);
    Move(At(0.35f, 0.5f));
    Button(true);
    Button(false);
    ASSERT_FALSE(m_actions.events.empty());
    EXPECT_EQ(m_actions.events[0].argument, "0");

    // Removing forgets the knob state (later ones move down) and leaves the element a child; an index out of
    // range changes nothing.
    QV::GUIElement* removed = slider->GetKnobElement(0);
    slider->RemoveKnob(0);
    slider->RemoveKnob(5);
    slider->RemoveKnob(-1);
    ASSERT_EQ(slider->GetKnobCount(), 2u);
    EXPECT_FLOAT_EQ(slider->GetKnobPosition(0), 0.5f);
    EXPECT_EQ(slider->GetKnobPosition(2), -1.0f);
    EXPECT_EQ(removed->GetParent(), slider);
    // A copy has knobs of its own, on its own children.
    std::unique_ptr<QV::GUIElement> copy(slider->CloneTree());
    auto* copied = dynamic_cast<QV::GUIMultiSlider*>(copy.get());
    ASSERT_NE(copied, nullptr);
    ASSERT_EQ(copied->GetKnobCount(), 2u);
    EXPECT_EQ(copied->GetKnobElement(1)->GetParent(), copied);
    EXPECT_FLOAT_EQ(copied->GetKnobPosition(1), 0.8f);
    // Without knobs a press posts nothing.
    m_actions.events.clear();
    slider->RemoveKnob(0);
    slider->RemoveKnob(0);
    Move(At(0.5f, 0.5f));
    Button(true);
    Button(false);
    EXPECT_TRUE(m_actions.events.empty());
}

TEST_F(GUIEntryElementsTest, PositionPadPostsWhereThePointerIsUntilTheRelease)
{
    Place(new QV::GUIPositionPad());
    Move(At(0.25f, 0.5f));
    Button(true);
    Move(At(0.75f, 0.25f));
    // Leaving the pad while pressed: the release still reports the last point.
    Move(At(1.5f, 0.25f));
    Button(false);
    ASSERT_GE(m_actions.events.size(), 3u);
    EXPECT_TRUE(m_actions.events.front().adjusting);
    EXPECT_NEAR(m_actions.events.front().value, At(0.25f, 0.5f).x, 1e-5f);
    EXPECT_NEAR(m_actions.events.front().value2, At(0.25f, 0.5f).y, 1e-5f);
    EXPECT_NEAR(m_actions.events[1].value, At(0.75f, 0.25f).x, 1e-5f);
    EXPECT_NEAR(m_actions.events[1].value2, At(0.75f, 0.25f).y, 1e-5f);
    const QV::BasicEvents::GUIAction& last = m_actions.events.back();
    EXPECT_FALSE(last.adjusting);
    EXPECT_EQ(last.action, "act");
    for (size_t i = 0; i + 1 < m_actions.events.size(); ++i)
        EXPECT_TRUE(m_actions.events[i].adjusting) << i;
}

TEST(GUITextboxTest, TypedTextReadsAsANumber)
{
    const struct
    {
        std::vector<std::string> keys;
        std::string text;
        float value;
    } cases[] = {
        {{}, "", 0.0f},
        {{"."}, ".", 0.0f},
        {{"1", "2", ".", "5"}, "12.5", 12.5f},
        {{"7", "back", "3"}, "3", 3.0f},
        {{"9", "clear", ".", "2", "5"}, ".25", 0.25f},
        {{"back", "back"}, "", 0.0f},
        {{"4", "x"}, "4x", 4.0f},
        {{"x"}, "x", 0.0f},
    };
    for (const auto& c : cases)
    {
        QV::GUITextbox box;
        for (const std::string& key : c.keys)
            box.Type(key);
        EXPECT_EQ(box.GetText(), c.text);
        EXPECT_FLOAT_EQ(box.GetFloatValue(), c.value) << c.text;
    }
    // "back" takes a whole character; line breaks are left out of the text; the length is capped.
    QV::GUITextbox box;
    box.SetText("a\xc3\xa9");
    box.Type("back");
    EXPECT_EQ(box.GetText(), "a");
    box.SetText("1<n>2");
    EXPECT_EQ(box.GetText(), "12");
    box.Type("clear");
    for (int i = 0; i < 100; ++i)
        box.Type("1");
    EXPECT_EQ(box.GetText().size(), QV::GUITextbox::k_maxLength);
    // The loader knows the three element classes by their tags.
    const std::string page = "<GUI name=\"p\"><Textbox name=\"t\"/><MultiSlider name=\"m\"/><PositionPad name=\"d\"/></GUI>";
    std::unique_ptr<QV::GUIElement> root(QV::GUILoader::GetInstance()->LoadFromMemory(page.data(), page.size()));
    ASSERT_NE(root, nullptr);
    EXPECT_NE(dynamic_cast<QV::GUITextbox*>(root->GetElement("t")), nullptr);
    EXPECT_NE(dynamic_cast<QV::GUIMultiSlider*>(root->GetElement("m")), nullptr);
    EXPECT_NE(dynamic_cast<QV::GUIPositionPad*>(root->GetElement("d")), nullptr);
}
}  // namespace
