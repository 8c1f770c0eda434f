#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Render/GUI/EventManager.h"
#include "Render/GUI/GUIActor.h"
#include "Render/GUI/GUIButton.h"
#include "Render/GUI/GUICheckBox.h"
#include "Render/GUI/GUIDraggable.h"
#include "Render/GUI/GUIHistogram.h"
#include "Render/GUI/GUILabel.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIRadioButton.h"
#include "Render/GUI/GUIScrollWindow.h"
#include "Render/GUI/GUISlider.h"
#include "Render/GUI/RenderTestSupport.h"

// The test files of a folder are compiled together; this one keeps its names in a namespace of its own.
namespace GUIPointerTestLocal
{

using QV::ConstraintKind;
using QV::ConstraintUnit;
using QV::GUIElement;
namespace BasicEvents = QV::BasicEvents;

namespace
{
// 800 x 600: x from -4/3 to 4/3, y from -1 to 1.
QV::GUISurface Surface()
{
    QV::GUISurface surface;
    surface.aspect = 800.0f / 600.0f;
    surface.width = 800;
    surface.height = 600;
    return surface;
}

// A rectangle in view units: left, top, width, height (top measured down from y = 1, left from x = -aspect).
template <typename T>
T* Place(GUIElement& parent, T* element, const char* name, float left, float top, float width, float height)
{
    element->SetName(name);
    element->AddConstraint(ConstraintKind::left, ConstraintUnit::abs, left);
    element->AddConstraint(ConstraintKind::top, ConstraintUnit::abs, top);
    element->AddConstraint(ConstraintKind::width, ConstraintUnit::abs, width);
    element->AddConstraint(ConstraintKind::height, ConstraintUnit::abs, height);
    parent.AddChild(element);
    return element;
}

template <typename T>
struct Recorder : QV::EventListener<T>
{
    std::vector<T> events;
    void OnEvent(const T& event) override { events.push_back(event); }
};

struct ActionRecorder : QV::GUIActionListener
{
    std::vector<BasicEvents::GUIAction> events;
    void OnGUIAction(const BasicEvents::GUIAction& action) override { events.push_back(action); }
};

class GUIPointerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_root = std::make_unique<GUIElement>();
        m_button = Place(*m_root, new QV::GUIButton(), "button", 0.1f, 0.1f, 0.5f, 0.2f);
        m_button->SetAction("open");
        m_button->SetArgument("menu");
        m_box = Place(*m_root, new QV::GUICheckBox(), "box", 0.1f, 0.5f, 0.2f, 0.2f);
        m_box->SetAction("toggle");
        m_slider = Place(*m_root, new QV::GUISlider(), "slider", 0.1f, 1.0f, 1.0f, 0.1f);
        m_slider->SetAction("level");
        m_slider->SetRange(0.0f, 100.0f);
        m_root->Layout(Surface(), 0.0f, false);
        m_events.SubscribeGUIActionListener(&m_actions1, 1);
        m_events.SubscribeGUIActionListener(&m_actions8, 8);
        m_events.Subscribe(&m_presses, QV::k_allEventsMask);
        m_events.Subscribe(&m_hovers, QV::k_allEventsMask);
    }

    // The centre of an element, where a pointer hits it.
    static glm::vec2 At(const GUIElement* element) { return element->GetLayoutCentre(); }
    void Move(glm::vec2 p, int pointer = 0, int64_t mask = 1)
    {
        m_events.Dispatch(QV::GUIPointerMoveEvent{p.x, p.y, pointer}, mask);
    }
    void Button(bool pressed, int pointer = 0, int64_t mask = 1)
    {
        m_events.Dispatch(QV::GUIPointerButtonEvent{pressed, 0, pointer}, mask);
    }
    void Click(const GUIElement* element, int pointer = 0)
    {
        Move(At(element), pointer);
        Button(true, pointer);
        Button(false, pointer);
    }

    QV::EventManager m_events;
    std::unique_ptr<GUIElement> m_root;
    QV::GUIButton* m_button = nullptr;
    QV::GUICheckBox* m_box = nullptr;
    QV::GUISlider* m_slider = nullptr;
    ActionRecorder m_actions1, m_actions8;
    Recorder<BasicEvents::GUIPress> m_presses;
    Recorder<BasicEvents::GUIHover> m_hovers;
};

TEST_F(GUIPointerTest, HoverPressAndReleaseOverAButtonPostUnderTheRegistrationMask)
{
    m_root->RegisterEvents(&m_events, 1);
    Move(At(m_button));
    ASSERT_EQ(m_hovers.events.size(), 1u);
    EXPECT_TRUE(m_hovers.events[0].entered);
    EXPECT_EQ(m_hovers.events[0].action, "open");
    EXPECT_EQ(m_button->GetLook(), QV::GUIButton::Look::Hover);
    Button(true);
    ASSERT_EQ(m_presses.events.size(), 1u);
    EXPECT_EQ(m_presses.events[0].action, "open");
    EXPECT_EQ(m_button->GetLook(), QV::GUIButton::Look::Pressed);
    Button(false);
    ASSERT_EQ(m_actions1.events.size(), 1u);
    EXPECT_EQ(m_actions1.events[0].action, "open");
    EXPECT_EQ(m_actions1.events[0].argument, "menu");
    EXPECT_FALSE(m_actions1.events[0].adjusting);
    EXPECT_TRUE(m_actions8.events.empty());
    // The "left" position ends hovering.
    Move(glm::vec2(QV::k_pointerLeft));
    ASSERT_EQ(m_hovers.events.size(), 2u);
    EXPECT_FALSE(m_hovers.events[1].entered);
    EXPECT_EQ(m_button->GetLook(), QV::GUIButton::Look::Normal);
}

TEST_F(GUIPointerTest, ReleaseElsewhereOrWithoutPressPostsNothing)
{
    m_root->RegisterEvents(&m_events, 1);
    Move(At(m_button));
    Button(true);
    Move(glm::vec2(1.2f, -0.9f));  // off the button, still pressed
    Button(false);
    EXPECT_TRUE(m_actions1.events.empty());
    // The menu machine's synthetic release under all bits, with nothing pressed.
    Move(At(m_button));
    m_events.Dispatch(QV::GUIPointerButtonEvent{false, 0, 0}, QV::k_allEventsMask);
    EXPECT_TRUE(m_actions1.events.empty());
    // A press that started elsewhere does not complete on release over the button.
    Move(glm::vec2(1.2f, -0.9f));
    Button(true);
    Move(At(m_button));
    Button(false);
    EXPECT_TRUE(m_actions1.events.empty());
}

TEST_F(GUIPointerTest, PointersAreKeptApartByIndex)
{
    m_root->RegisterEvents(&m_events, 1);
    Move(At(m_button), 0);
    Move(At(m_box), 1);
    Button(true, 1);
    Button(false, 0);  // pointer 0 never pressed
    EXPECT_TRUE(m_actions1.events.empty());
    Button(false, 1);
    ASSERT_EQ(m_actions1.events.size(), 1u);
    EXPECT_EQ(m_actions1.events[0].action, "toggle");
    EXPECT_EQ(m_actions1.events[0].pointerIndex, 1);
}

TEST_F(GUIPointerTest, ATreeHearsOnlyItsOwnMaskAndStopsWhenUnregistered)
{
    m_root->RegisterEvents(&m_events, 8);
    Click(m_button);  // view 0's pointer: mask 1
    EXPECT_TRUE(m_actions1.events.empty());
    EXPECT_TRUE(m_hovers.events.empty());
    Move(At(m_button), 0, 8);
    Button(true, 0, 8);
    Button(false, 0, 8);
    ASSERT_EQ(m_actions8.events.size(), 1u);
    EXPECT_TRUE(m_actions1.events.empty());
    m_root->UnregisterEvents();
    Move(At(m_box), 0, 8);
    Button(true, 0, 8);
    Button(false, 0, 8);
    EXPECT_EQ(m_actions8.events.size(), 1u);
}

TEST_F(GUIPointerTest, HiddenAndInactiveElementsAreNeverHit)
{
    m_root->RegisterEvents(&m_events, 1);
    m_button->SetVisible(false);
    Click(m_button);
    m_box->SetActive(false);
    Click(m_box);
    EXPECT_TRUE(m_actions1.events.empty());
    EXPECT_TRUE(m_hovers.events.empty());
    EXPECT_EQ(m_box->GetLook(), QV::GUIButton::Look::Inactive);
    m_button->SetVisible(true);
    m_root->SetActive(true);
    Click(m_box);
    EXPECT_EQ(m_actions1.events.size(), 1u);
    // A disabled actor (the enable switch) ignores pointers too.
    m_box->SetEnabled(false);
    Click(m_box);
    EXPECT_EQ(m_actions1.events.size(), 1u);
}

TEST_F(GUIPointerTest, HandlersCanBeCalledDirectly)
{
    m_root->RegisterEvents(&m_events, 1);
    QV::GUIActor* actor = m_button->GetActor();
    const glm::vec2 p = At(m_button);
    actor->OnHover(p.x, p.y, 3);
    actor->OnPointerButton(true, 3);
    actor->OnPointerButton(false, 3);
    ASSERT_EQ(m_actions1.events.size(), 1u);
    EXPECT_EQ(m_actions1.events[0].pointerIndex, 3);
    // The hover handler tests the rectangle itself.
    actor->OnHover(p.x + 5.0f, p.y, 3);
    actor->OnPointerButton(true, 3);
    actor->OnPointerButton(false, 3);
    EXPECT_EQ(m_actions1.events.size(), 1u);
}

// A panel registered on its own inside a registered page, as the volume menu registers its row of render options
// and rebuilds the row when one of them is clicked: only the panel's own registration routes its elements. The page's
// registration kept the clicked box too, which the rebuild deleted, and the next move reached the deleted box. A panel
// element lying over a page element takes the pointer alone, and a drag posts once per move.
TEST_F(GUIPointerTest, APanelRegisteredOnItsOwnIsRoutedByItsOwnRegistrationAlone)
{
    // A button of the page under the panel's slider.
    auto* under = Place(*m_root, new QV::GUIButton(), "under", 0.1f, 1.5f, 1.0f, 0.1f);
    under->SetAction("under");
    GUIElement* panel = Place(*m_root, new GUIElement(), "panel", 0.0f, 1.2f, 2.0f, 0.5f);
    const auto fillPanel = [&]
    {
        auto* box = Place(*panel, new QV::GUICheckBox(), "panelBox", 0.1f, 0.05f, 0.2f, 0.2f);
        box->SetAction("panel_toggle");
        auto* slider = Place(*panel, new QV::GUISlider(), "panelSlider", 0.1f, 0.3f, 1.0f, 0.1f);
        slider->SetAction("panel_level");
        slider->SetRange(0.0f, 10.0f);
        m_root->Layout(Surface(), 0.0f, false);
        panel->RegisterEvents(&m_events, 1);
    };
    m_root->RegisterEvents(&m_events, 1);
    fillPanel();
    // A click on the box rebuilds the panel from its handler, under the pointer.
    struct Rebuild : QV::GUIActionListener
    {
        std::function<void()> run;
        void OnGUIAction(const BasicEvents::GUIAction& action) override
        {
            if (action.action == "panel_toggle")
                run();
        }
    } rebuild;
    rebuild.run = [&]
    {
        panel->DeleteChildren();
        fillPanel();
    };
    m_events.SubscribeGUIActionListener(&rebuild, 1);

    for (int round = 0; round < 3; ++round)
    {
        Click(panel->GetElement("panelBox"));
        Move(At(m_button));
        EXPECT_EQ(m_button->GetLook(), QV::GUIButton::Look::Hover);
    }
    const auto toggles = std::count_if(m_actions1.events.begin(), m_actions1.events.end(),
                                       [](const BasicEvents::GUIAction& a) { return a.action == "panel_toggle"; });
    EXPECT_EQ(toggles, 3);

    // The slider over the page's button: pressed and dragged, one value per press and per move, and the button under
    // it neither hovered nor pressed.
    auto* slider = static_cast<QV::GUISlider*>(panel->GetElement("panelSlider"));
    ASSERT_LT(glm::length(At(slider) - At(under)), 1e-4f);
    m_actions1.events.clear();
    Move(At(slider));
    Button(true);
    Move(At(slider) + glm::vec2(0.2f, 0.0f));
    EXPECT_EQ(under->GetLook(), QV::GUIButton::Look::Normal);
    Button(false);
    std::vector<std::string> posted;
    for (const BasicEvents::GUIAction& action : m_actions1.events)
        posted.push_back(action.action + (action.adjusting ? " adjusting" : ""));
    EXPECT_EQ(posted, (std::vector<std::string>{"panel_level adjusting", "panel_level adjusting", "panel_level"}));
}

// The adjusting flag, per element and gesture.
TEST_F(GUIPointerTest, AdjustingFlagTable)
{
    m_root->RegisterEvents(&m_events, 1);
    Click(m_button);
    Click(m_box);
    // The knob's centre at the minimum; it travels the bar's width less one knob (0.1).
    const glm::vec2 left = At(m_slider) - glm::vec2(m_slider->GetLayoutHalfSize().x - 0.05f, 0.0f);
    Move(left + glm::vec2(0.09f, 0.0f));
    Button(true);
    Move(left + glm::vec2(0.45f, 0.0f));
    Move(left + glm::vec2(2.0f, 0.0f));  // past the end: clamped
    Button(false);
    Move(At(m_slider));  // not pressed: moves post nothing
    m_events.Dispatch(QV::GUIPointerScrollEvent{-1.0f, false, 0}, 1);

    struct Row
    {
        const char* action;
        float value;
        bool adjusting;
    };
    const Row expected[] = {{"open", 0, false},  {"toggle", 0, false}, {"level", 10, true}, {"level", 50, true},
                            {"level", 100, true}, {"level", 100, false}, {"level", 99, false}};
    ASSERT_EQ(m_actions1.events.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i)
    {
        EXPECT_EQ(m_actions1.events[i].action, expected[i].action) << i;
        EXPECT_NEAR(m_actions1.events[i].value, expected[i].value, 1e-3f) << i;
        EXPECT_EQ(m_actions1.events[i].adjusting, expected[i].adjusting) << i;
    }
    EXPECT_TRUE(m_actions1.events[1].checked);
}

TEST_F(GUIPointerTest, CheckBoxTogglesAndSetCheckedPostsNothing)
{
    m_root->RegisterEvents(&m_events, 1);
    m_box->SetChecked(true);
    EXPECT_TRUE(m_box->IsChecked());
    EXPECT_TRUE(m_actions1.events.empty());
    EXPECT_EQ(m_box->GetLook(), QV::GUIButton::Look::Checked);
    Click(m_box);
    ASSERT_EQ(m_actions1.events.size(), 1u);
    EXPECT_FALSE(m_actions1.events[0].checked);
    EXPECT_FALSE(m_box->IsChecked());
    Click(m_box);
    EXPECT_TRUE(m_actions1.events[1].checked);
}

// Wherever a drag starts, the knob follows the pointer: the plain slider and a scrubbing one pressed beside its
// knob jump the knob's centre to the pointer; a scrubbing slider pressed on its knob keeps the value until the
// pointer moves and then keeps the knob where it was taken under the pointer, up to the ends of its travel.
TEST_F(GUIPointerTest, TheKnobFollowsThePointerWhereverTheDragStarts)
{
    struct Case
    {
        const char* name;
        bool scrubbing;
        float press;    // the pointer's x less the knob's centre at the press
        float drag;     // the pointer's travel before the release
        float pressed;  // the value right after the press
        float released;
        float taken;    // the knob's centre less the pointer's x after the drag
    };
    // A 1.0 x 0.1 slider over [0, 10] at 5: its knob (0.1 wide) travels 0.9, 0.09 a unit.
    const Case cases[] = {
        {"plain, pressed on the knob's edge", false, 0.04f, -0.3f, 5.4444f, 2.1111f, 0.0f},
        {"scrubbing, pressed on the knob's edge", true, 0.04f, -0.3f, 5.0f, 1.6667f, -0.04f},
        {"scrubbing, pressed on the bar beside the knob", true, 0.36f, -0.3f, 9.0f, 5.6667f, 0.0f},
        {"scrubbing, dragged past the end", true, -0.04f, -0.9f, 5.0f, 0.0f, 0.49f},  // the knob stops at the end
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_root = std::make_unique<GUIElement>();
        auto* slider = Place(*m_root, new QV::GUISlider(c.scrubbing), "slider", 0.1f, 1.5f, 1.0f, 0.1f);
        slider->SetRange(0, 10);
        slider->SetValue(5);
        m_root->Layout(Surface(), 0.0f, false);
        m_root->RegisterEvents(&m_events, 1);
        const glm::vec2 knob(slider->KnobCentreX(), At(slider).y);
        ASSERT_NEAR(knob.x, At(slider).x, 1e-5f);
        Move(knob + glm::vec2(c.press, 0.0f));
        Button(true);
        EXPECT_NEAR(slider->GetValue(), c.pressed, 1e-3f);
        Move(knob + glm::vec2(c.press + c.drag, 0.0f));
        Button(false);
        EXPECT_NEAR(slider->GetValue(), c.released, 1e-3f);
        EXPECT_NEAR(slider->KnobCentreX() - (knob.x + c.press + c.drag), c.taken, 1e-4f);
        m_root.reset();
    }
}

// Under the pointer the bar keeps its own colour (a shade lighter) and the knob grows, so that it shows round the
// cursor over it: a hovered or pressed bar took the accent colours of a button, the knob's own, and the cursor
// hid the knob of a bar's height that stood under it.
TEST_F(GUIPointerTest, ATouchedSliderKeepsItsBarAndShowsItsKnobRoundTheCursor)
{
    const glm::vec4 bar(0.18f, 0.21f, 0.24f, 1.0f), knob(0.23f, 0.61f, 0.86f, 1.0f);
    m_slider->SetColor(bar);
    QV::GUILoader& loader = *QV::GUILoader::GetInstance();
    ASSERT_TRUE(m_slider->SetAttribute(loader, "knobColor", "3A9BDCFF"));
    m_slider->SetValue(50.0f);
    m_root->RegisterEvents(&m_events, 1);
    const float barHalfHeight = m_slider->GetLayoutHalfSize().y;
    struct Case
    {
        const char* name;
        std::function<void()> act;
        float knobScale;
        bool lighter;
    };
    const Case cases[] = {
        {"at rest", [] {}, 1.0f, false},
        {"hovered", [&] { Move(At(m_slider)); }, QV::GUISlider::k_touchedKnobScale, true},
        {"pressed", [&] { Button(true); }, QV::GUISlider::k_touchedKnobScale, true},
        {"released and left", [&] { Button(false); Move(glm::vec2(-1.2f, -0.9f)); }, 1.0f, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.act();
        TestSupport::RecordingGUIRenderer renderer;
        m_slider->Draw(glm::mat4(1.0f), false);
        ASSERT_EQ(renderer.quads.size(), 2u);
        const glm::vec4 drawnBar = renderer.quads[0].colour;
        EXPECT_GE(drawnBar.r, bar.r);
        EXPECT_EQ(drawnBar.r > bar.r + 0.01f, c.lighter);
        EXPECT_LT(drawnBar.b, 0.4f) << "the bar took an accent colour";
        EXPECT_NEAR(renderer.quads[1].halfSize.y, barHalfHeight * c.knobScale, 1e-5f);
        EXPECT_NEAR(renderer.quads[1].colour.b, knob.b, 0.01f);
        EXPECT_NEAR(renderer.quads[1].centre.x, m_slider->KnobCentreX(), 1e-5f);
    }
}

TEST(GUISliderTest, RangesStepsAndAttributes)
{
    QV::GUISlider slider;
    slider.SetRange(10, -10);  // either order
    EXPECT_EQ(slider.GetMin(), -10.0f);
    slider.SetValue(50);
    EXPECT_EQ(slider.GetValue(), 10.0f);
    slider.SetIncrement(-1);  // 1 % of the range
    slider.SetValue(0);
    slider.StepUp();
    EXPECT_FLOAT_EQ(slider.GetValue(), 0.2f);
    slider.SetIncrement(15);
    slider.StepDown();
    EXPECT_FLOAT_EQ(slider.GetValue(), -10.0f);

    QV::GUILoader loader;
    const std::string xml = R"(<ScrubbingSlider name="s" min="2" max="4" step="0.5" value="3" action="a"
                                 argument="b"/>)";
    std::unique_ptr<GUIElement> root(loader.LoadFromMemory(xml.data(), xml.size()));
    auto* loaded = dynamic_cast<QV::GUISlider*>(root.get());
    ASSERT_NE(loaded, nullptr);
    EXPECT_TRUE(loaded->IsScrubbing());
    EXPECT_EQ(loaded->GetMin(), 2.0f);
    EXPECT_EQ(loaded->GetMax(), 4.0f);
    EXPECT_EQ(loaded->GetIncrement(), 0.5f);
    EXPECT_EQ(loaded->GetValue(), 3.0f);
    EXPECT_EQ(loaded->GetAction(), "a");
    EXPECT_EQ(loaded->GetArgument(), "b");
    loaded->StepUp();
    loaded->StepUp();
    loaded->StepUp();
    EXPECT_EQ(loaded->GetValue(), 4.0f);
}

TEST(GUILoaderActorTest, ActorAttributeAndLooks)
{
    QV::GUILoader loader;
    loader.SetResourcePath(std::string(TS_SOURCE_DIR) + "/data/Menus/");
    const std::string xml = R"(<Element>
        <Element name="plain" actor="Button"/>
        <Button name="b" actor="Default"/>
        <Button name="c" actor="NoSuchActor" hoverColor="FF0000FF" inactiveColor="$Accent"/>
      </Element>)";
    std::unique_ptr<GUIElement> root(loader.LoadFromMemory(xml.data(), xml.size()));
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(root->GetElement("plain")->GetActor()->IsInteractive());
    EXPECT_FALSE(root->GetElement("b")->GetActor()->IsInteractive());
    auto* c = dynamic_cast<QV::GUIButton*>(root->GetElement("c"));
    ASSERT_NE(c, nullptr);
    EXPECT_NE(dynamic_cast<QV::GUIButtonActor*>(c->GetActor()), nullptr);  // unknown: the class's own
    EXPECT_EQ(c->GetLookColor(QV::GUIButton::Look::Hover), glm::vec4(1, 0, 0, 1));
    EXPECT_EQ(c->GetLookColor(QV::GUIButton::Look::Inactive), loader.GetColorVariable("Accent"));
}

class GUIRadioButtonTest : public testing::Test
{
protected:
    void SetUp() override
    {
        QV::GUILoader::GetInstance()->SetResourcePath(std::string(TS_SOURCE_DIR) + "/data/Menus/");
        m_radio.SetAction("pick");
        m_radio.AddConstraint(ConstraintKind::left, ConstraintUnit::abs, 0.0f);
        m_radio.AddConstraint(ConstraintKind::top, ConstraintUnit::abs, 0.0f);
        m_radio.AddConstraint(ConstraintKind::width, ConstraintUnit::abs, 2.0f);
        m_radio.AddConstraint(ConstraintKind::height, ConstraintUnit::abs, 1.0f);
    }
    void TearDown() override { QV::GUILoader::GetInstance()->SetResourcePath(""); }
    QV::GUICheckBox* Box(int i) { return dynamic_cast<QV::GUICheckBox*>(m_radio.GetOption(i)->GetElement("CheckBox")); }
    QV::GUIRadioButton m_radio;
};

TEST_F(GUIRadioButtonTest, BuildsOptionsFromTheTemplateAndPlacesThem)
{
    m_radio.SetOptions({2, 3}, 1, {"a", "b", "c", "d", "e"});
    ASSERT_EQ(m_radio.GetOptionCount(), 5u);
    EXPECT_EQ(m_radio.GetSelected(), 1);
    for (int i = 0; i < 5; ++i)
    {
        ASSERT_NE(Box(i), nullptr);
        EXPECT_EQ(Box(i)->GetAction(), "pick");
        EXPECT_EQ(Box(i)->GetArgument(), std::to_string(i));
        EXPECT_EQ(Box(i)->IsChecked(), i == 1);
        // Row i mod rows, column i / rows.
        GUIElement* option = m_radio.GetOption(i);
        EXPECT_FLOAT_EQ(option->GetConstraintValue(0), 100.0f * (i / 2) / 3.0f) << i;
        EXPECT_FLOAT_EQ(option->GetConstraintValue(1), 100.0f * (i % 2) / 2.0f) << i;
        EXPECT_EQ(Box(i)->GetLookColor(QV::GUIButton::Look::Checked),
                  QV::GUILoader::GetInstance()->GetColorVariable("AccentDark"));
        auto* label = dynamic_cast<QV::GUILabel*>(option->GetElement("CheckBoxLabel"));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->GetText(), std::string(1, static_cast<char>('a' + i)));
    }
    // One row of five.
    GUIElement* first = m_radio.GetOption(0);
    m_radio.SetOptions({1, 5}, 3, {"v", "w", "x", "y", "z"}, glm::vec4(1, 0, 0, 1));
    EXPECT_EQ(m_radio.GetOption(0), first);  // same count: not rebuilt
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_FLOAT_EQ(m_radio.GetOption(i)->GetConstraintValue(0), 20.0f * i);
        EXPECT_FLOAT_EQ(m_radio.GetOption(i)->GetConstraintValue(1), 0.0f);
        EXPECT_EQ(Box(i)->GetLookColor(QV::GUIButton::Look::Checked), glm::vec4(1, 0, 0, 1));
    }
    EXPECT_EQ(m_radio.GetSelected(), 3);
    m_radio.SetOptions({1, 2}, 0, {"p", "q"});
    EXPECT_EQ(m_radio.GetOptionCount(), 2u);
    EXPECT_EQ(m_radio.GetChildren().size(), 2u);
}

TEST_F(GUIRadioButtonTest, SelectionHidingAndLabelPlacement)
{
    m_radio.SetOptionsWithColors({1, 3}, -1, {"a", "b", "c"}, {glm::vec4(0, 1, 0, 1)});
    EXPECT_EQ(m_radio.GetSelected(), -1);
    EXPECT_EQ(Box(0)->GetLookColor(QV::GUIButton::Look::Checked), glm::vec4(0, 1, 0, 1));
    EXPECT_EQ(Box(1)->GetLookColor(QV::GUIButton::Look::Checked),
              QV::GUILoader::GetInstance()->GetColorVariable("AccentDark"));
    m_radio.SetSelected(2);
    EXPECT_TRUE(Box(2)->IsChecked());
    for (int index : {3, -2, 100})
    {
        m_radio.SetSelected(index);  // no such option: none checked
        EXPECT_EQ(m_radio.GetSelected(), -1);
        for (int i = 0; i < 3; ++i)
            EXPECT_FALSE(Box(i)->IsChecked());
    }
    m_radio.HideLastOptions(1);
    EXPECT_TRUE(m_radio.GetOption(1)->IsVisible());
    EXPECT_TRUE(Box(1)->IsActive());
    EXPECT_FALSE(m_radio.GetOption(2)->IsVisible());
    EXPECT_FALSE(Box(2)->IsActive());

    struct Placement
    {
        int code;
        glm::vec2 offset;  // label centre minus box centre, percent of the cell, y up
    };
    for (const Placement& p : {Placement{1, {0, -75}}, Placement{4, {-60, 0}}, Placement{5, {60, 0}},
                               Placement{0, {0, 75}}, Placement{9, {0, 75}}})
    {
        m_radio.SetLabelPlacement(p.code);
        const GUIElement* box = m_radio.GetOption(0)->GetElement("CheckBox");
        const GUIElement* label = m_radio.GetOption(0)->GetElement("CheckBoxLabel");
        EXPECT_FLOAT_EQ(label->GetConstraintValue(0) - box->GetConstraintValue(0), p.offset.x) << p.code;
        EXPECT_FLOAT_EQ(box->GetConstraintValue(1) - label->GetConstraintValue(1), p.offset.y) << p.code;
    }
}

TEST_F(GUIRadioButtonTest, AClickSelectsAnOptionAndPostsItsIndex)
{
    QV::EventManager events;
    ActionRecorder actions;
    events.SubscribeGUIActionListener(&actions, QV::k_allEventsMask);
    m_radio.SetOptions({1, 3}, 0, {"a", "b", "c"});
    m_radio.Layout(Surface(), 0.0f, false);
    m_radio.RegisterEvents(&events, 2);
    for (int round = 0; round < 2; ++round)
    {
        const glm::vec2 p = Box(2)->GetLayoutCentre();
        events.Dispatch(QV::GUIPointerMoveEvent{p.x, p.y, 0}, 2);
        events.Dispatch(QV::GUIPointerButtonEvent{true, 0, 0}, 2);
        events.Dispatch(QV::GUIPointerButtonEvent{false, 0, 0}, 2);
    }
    ASSERT_EQ(actions.events.size(), 2u);
    EXPECT_EQ(actions.events[0].action, "pick");
    EXPECT_EQ(actions.events[0].argument, "2");
    EXPECT_EQ(m_radio.GetSelected(), 2);
    EXPECT_TRUE(Box(2)->IsChecked());  // a second click keeps it
    EXPECT_FALSE(Box(0)->IsChecked());

    std::unique_ptr<GUIElement> copy(m_radio.CloneTree());
    auto* radioCopy = dynamic_cast<QV::GUIRadioButton*>(copy.get());
    ASSERT_NE(radioCopy, nullptr);
    ASSERT_EQ(radioCopy->GetOptionCount(), 3u);
    radioCopy->SetSelected(0);
    EXPECT_EQ(m_radio.GetSelected(), 2);
}

TEST(GUIScrollWindowTest, OffsetsLengthsAndDragging)
{
    QV::EventManager events;
    GUIElement root;
    auto* window = Place(root, new QV::GUIScrollWindow(), "window", 0.1f, 0.1f, 1.0f, 1.0f);
    auto* content = Place(*window, new QV::GUIButton(), "content", 0.0f, 0.0f, 1.0f, 0.2f);
    window->SetInternalLength(600.0f);  // points; one point per pixel, 300 pixels per view unit
    window->SetSnapLength(30.0f);       // 0.1 view units
    root.Layout(Surface(), 0.0f, false);
    EXPECT_FLOAT_EQ(window->GetInternalLength(), 600.0f);
    EXPECT_FLOAT_EQ(window->GetEndOffset(), 2.0f);
    window->SetScrollOffset(0.5f);
    EXPECT_FLOAT_EQ(window->GetScrollOffset(), 0.5f);
    window->SetScrollOffset(5.0f);
    EXPECT_FLOAT_EQ(window->GetScrollOffset(), 2.0f);
    window->SetScrollOffset(-1.0f);
    EXPECT_FLOAT_EQ(window->GetScrollOffset(), 0.0f);
    const float top = content->GetLayoutCentre().y;
    window->SetScrollOffset(0.3f);
    root.Layout(Surface(), 0.0f, false);
    EXPECT_NEAR(content->GetLayoutCentre().y - top, 0.3f, 1e-5f);
    // Scrolling: delta x speed, snapped to the snap length.
    window->SetScrollSpeed(0.17f);
    window->ScrollBy(-1.0f);
    EXPECT_NEAR(window->GetScrollOffset(), 0.5f, 1e-5f);
    // Children are hit only inside the window.
    root.RegisterEvents(&events, 1);
    window->SetScrollOffset(1.5f);
    root.Layout(Surface(), 0.0f, false);
    QV::GUIPointerRouter router(&root, &events, 0);
    EXPECT_EQ(router.HitTest(content->GetLayoutCentre()), nullptr);  // scrolled out above
    EXPECT_EQ(router.HitTest(window->GetLayoutCentre()), window);
    window->SetDragging(true);
    root.UnregisterEvents();
    EXPECT_FALSE(window->IsDragging());

    // A child scrolled wholly out of the window is not drawn; one across its edge is.
    TestSupport::RecordingGUIRenderer renderer;
    content->SetColor(glm::vec4(1.0f));
    root.Draw(glm::mat4(1.0f), false);
    EXPECT_TRUE(renderer.quads.empty());
    window->SetScrollOffset(0.1f);
    root.Layout(Surface(), 0.0f, false);
    root.Draw(glm::mat4(1.0f), false);
    EXPECT_EQ(renderer.quads.size(), 1u);
}

// A list of rows in a window 250 points high (one point a pixel here): rows of 90 points at a pitch of 100, so
// that unscrolled the third row lies across the window's lower edge and, scrolled by 40 points, the first across
// its upper edge while the third ends on the lower one. A window that shows whole rows draws and hits only the
// rows wholly inside it; without the attribute the cut rows are drawn whole and hit where they show.
TEST(GUIScrollWindowTest, AWholeRowsListShowsAndHitsOnlyTheRowsInsideIt)
{
    static const char page[] = R"(<GUI name="list">
  <ScrollWindow name="window" left.pt="30" width.pt="200" top.pt="30" height.pt="250" wholeItems="true">
    <Button name="row0" action="pick" color="FFFFFFFF" left.pt="0" right.pt="0" top.pt="0" height.pt="90"/>
    <Button name="row1" action="pick" color="FFFFFFFF" left.pt="0" right.pt="0" top.pt="100" height.pt="90"/>
    <Button name="row2" action="pick" color="FFFFFFFF" left.pt="0" right.pt="0" top.pt="200" height.pt="90"/>
  </ScrollWindow>
</GUI>)";
    struct Case
    {
        bool whole;
        float offsetPt;
        std::vector<int> shown;
    };
    const Case cases[] = {
        {true, 0.0f, {0, 1}},
        {true, 40.0f, {1, 2}},
        {false, 0.0f, {0, 1, 2}},
        {false, 40.0f, {0, 1, 2}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.whole ? "whole rows" : "rows across the edges") + ", scrolled " + std::to_string(c.offsetPt));
        std::unique_ptr<GUIElement> root(QV::GUILoader::GetInstance()->LoadFromMemory(page, sizeof page - 1));
        ASSERT_NE(root, nullptr);
        auto* window = dynamic_cast<QV::GUIScrollWindow*>(root->GetElement("window"));
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(window->ShowsWholeItems());
        // A copy keeps the attribute (the menus clone their lists from templates).
        std::unique_ptr<GUIElement> copy(window->CloneTree());
        EXPECT_TRUE(dynamic_cast<QV::GUIScrollWindow*>(copy.get())->ShowsWholeItems());
        window->SetWholeItems(c.whole);
        window->SetInternalLength(290.0f);
        root->Layout(Surface(), 0.0f, false);
        window->SetScrollOffset(c.offsetPt / 300.0f);
        root->Layout(Surface(), 0.0f, false);

        TestSupport::RecordingGUIRenderer renderer;
        root->Draw(glm::mat4(1.0f), false);
        std::vector<int> drawn;
        for (const auto& quad : renderer.quads)
            for (int row = 0; row < 3; ++row)
                if (glm::distance(quad.centre, root->GetElement("row" + std::to_string(row))->GetLayoutCentre()) < 1e-4f)
                    drawn.push_back(row);
        EXPECT_EQ(drawn, c.shown);

        // Each row hit at the middle of its part inside the window, where the pointer sees it.
        QV::EventManager events;
        root->RegisterEvents(&events, 1);
        QV::GUIPointerRouter router(root.get(), &events, 0);
        const float top = window->GetLayoutCentre().y + window->GetLayoutHalfSize().y;
        const float bottom = window->GetLayoutCentre().y - window->GetLayoutHalfSize().y;
        std::vector<int> hit;
        for (int row = 0; row < 3; ++row)
        {
            const GUIElement* element = root->GetElement("row" + std::to_string(row));
            const float high = std::min(top, element->GetLayoutCentre().y + element->GetLayoutHalfSize().y);
            const float low = std::max(bottom, element->GetLayoutCentre().y - element->GetLayoutHalfSize().y);
            ASSERT_LT(low, high) << "row " << row << " is out of the window";
            if (router.HitTest({element->GetLayoutCentre().x, 0.5f * (low + high)}) == element)
                hit.push_back(row);
        }
        EXPECT_EQ(hit, c.shown);
        root->UnregisterEvents();
    }
}

TEST(GUIDraggableTest, DragMovesItAndLayoutKeepsThePosition)
{
    QV::EventManager events;
    GUIElement root;
    auto* draggable = Place(root, new QV::GUIDraggable(), "drag", 0.1f, 0.1f, 0.2f, 0.2f);
    root.Layout(Surface(), 0.0f, false);
    root.RegisterEvents(&events, 1);
    const glm::vec2 start = draggable->GetLayoutCentre();
    events.Dispatch(QV::GUIPointerMoveEvent{start.x + 0.05f, start.y, 0}, 1);
    events.Dispatch(QV::GUIPointerButtonEvent{true, 0, 0}, 1);
    EXPECT_FALSE(draggable->WasDragged());
    events.Dispatch(QV::GUIPointerMoveEvent{start.x + 0.55f, start.y - 0.5f, 0}, 1);
    EXPECT_TRUE(draggable->WasDragged());
    events.Dispatch(QV::GUIPointerButtonEvent{false, 0, 0}, 1);
    root.Layout(Surface(), 0.0f, false);
    EXPECT_NEAR(draggable->GetLayoutCentre().x, start.x + 0.5f, 1e-5f);
    EXPECT_NEAR(draggable->GetLayoutCentre().y, start.y - 0.5f, 1e-5f);
    EXPECT_NEAR(draggable->GetLayoutHalfSize().x, 0.1f, 1e-5f);
    draggable->ClearDragged();
    EXPECT_FALSE(draggable->WasDragged());
    draggable->SetPosition({0.25f, -0.25f});
    root.Layout(Surface(), 0.0f, false);
    EXPECT_EQ(draggable->GetLayoutCentre(), glm::vec2(0.25f, -0.25f));
    EXPECT_EQ(draggable->GetPosition(), glm::vec2(0.25f, -0.25f));
}

TEST(GUIHistogramTest, DataColoursMaskAndThresholds)
{
    QV::GUIHistogram histogram;
    EXPECT_FALSE(histogram.GetDrawData());
    histogram.SetHistogramData({glm::vec4(1, 2, 3, 4), glm::vec4(5, 6, 7, 8)});
    EXPECT_EQ(histogram.GetHistogramData().size(), 2u);
    EXPECT_TRUE(histogram.GetDrawData());
    histogram.SetDrawData(false);
    EXPECT_FALSE(histogram.GetDrawData());
    glm::mat4 colours(0.0f);
    colours[2] = glm::vec4(0, 0, 1, 1);
    histogram.SetColorMatrix(colours);
    EXPECT_EQ(histogram.GetColorMatrix()[2], glm::vec4(0, 0, 1, 1));
    histogram.SetChannelMask({1, 0, 1, 0});
    EXPECT_EQ(histogram.GetChannelMask(), glm::vec4(1, 0, 1, 0));
    histogram.SetThresholds({0.8f, 0.2f});
    EXPECT_EQ(histogram.GetThresholds(), glm::vec2(0.2f, 0.8f));
    histogram.SetThresholds({0.1f, 0.3f});
    EXPECT_EQ(histogram.GetThresholds(), glm::vec2(0.1f, 0.3f));
}
}  // namespace

} // namespace GUIPointerTestLocal
