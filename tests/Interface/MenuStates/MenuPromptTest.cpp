// The prompt slot (view 7) with the shipped "Prompt.xml" and "VoicePrompt.xml": refusal while one shows, answers
// run from the task manager's completion pass (never inside the dispatch), the button geometry and panel heights
// of each variant, the timed notice, the setter panel and its updates.

#include <gtest/gtest.h>

#include "MenuStateTestSupport.h"
#include "Render/GUI/GUILabel.h"
#include "Render/GUI/GUISlider.h"
#include "Render/GUI/GUITextbox.h"
#include "Framework/TaskManager/TaskManager.h"

namespace
{
// Drives the prompt slot the way the running program does: a test shows a prompt, posts an action
// with Answer(), then calls RunCompletions() to let the chosen callback run. The callbacks made by
// Answering() write their names to m_answers, so its content and order tell which answers really
// ran.
class MenuPromptTest : public MenuTest::MenuFixture
{
protected:
    void SetUp() override
    {
        // The base set-up has to come first, because the next lines already use the inherited
        // m_menus.
        MenuFixture::SetUp();
        m_menus->SetToolchain(std::make_shared<TestSupport::RecordingMenuToolchain>());
        m_menus->PushState(0);
    }
    QV::GUIElement* Find(const char* name) const
    {
        // Asks for the root on every call, because a new prompt replaces the tree and an element
        // pointer kept from an earlier one would go stale. Null means no prompt tree or no element
        // of that name.
        QV::GUIElement* root = m_menus->GetPromptRoot();
        return root ? root->GetElement(name) : nullptr;
    }
    std::string Text(const char* name) const
    {
        auto* label = dynamic_cast<QV::GUILabel*>(Find(name));
        return label ? label->GetText() : "<none>";
    }
    // The value of a button's constraint of that kind (points), or -1.
    float Constraint(const char* name, QV::ConstraintKind kind) const
    {
        QV::GUIElement* element = Find(name);
        if (!element)
            return -1.0f;
        // The first constraint of the kind wins. A result of -1 can mean a missing element as well
        // as a missing constraint.
        for (const QV::GUIConstraint& constraint : element->GetConstraints())
            if (constraint.kind == kind)
                return constraint.value;
        return -1.0f;
    }
    // A button of the prompt posts its action as the GUI does (on the prompt's mask).
    void Answer(int option)
    {
        QV::BasicEvents::GUIAction action;
        // Option 2 becomes "promptOption2"; numbering starts at 1, as in the button names.
        action.action = "promptOption" + std::to_string(option);
        action.adjusting = false;
        m_core.GetEventManager()->Dispatch(action, 128);
    }
    // Answers wait in the task manager until this runs, so a test that checks m_answers for a
    // given answer must call it after Answer().
    static void RunCompletions() { TaskManager::GetInstance()->Update(); }

    std::vector<std::string> m_answers;
    std::function<void()> Answering(const std::string& name)
    {
        // The name is copied into the callback, so a temporary string is fine, but the fixture is
        // held by pointer and must outlive any pending answer.
        return [this, name] { m_answers.push_back(name); };
    }
};

TEST_F(MenuPromptTest, ButtonsAndHeightFollowTheCallbacksAndTheIcon)
{
    struct Case
    {
        bool third;
        bool icon;
        float width;
        float secondLeft;
        float height;
    };
    // A third callback narrows the buttons from 400 to 270 points and moves the second one from
    // 500 to 355. The icon leaves the widths alone and makes the panel half as high again: 0.175 *
    // 1.5 = 0.2625.
    const Case cases[] = {
        {false, false, 400.0f, 500.0f, 0.175f},
        {true, false, 270.0f, 355.0f, 0.175f},
        {true, true, 270.0f, 355.0f, 0.2625f},
    };
    for (const Case& c : cases)
    {
        // The sum differs for each row (400.175, 270.175, 270.2625), which is enough to identify
        // the failing one.
        SCOPED_TRACE(c.width + c.height);
        // Hiding the view frees the slot without answering. Otherwise the prompt of the previous
        // row would still be showing and ShowPrompt would refuse this one.
        m_display.SetViewVisible(7, false);
        QV::TexturePtr icon = c.icon ? std::make_shared<QV::Texture>() : nullptr;
        ASSERT_TRUE(m_menus->ShowPrompt("message", "title", "one", "two", "three", Answering("1"), Answering("2"),
                                        c.third ? Answering("3") : nullptr, icon));
        EXPECT_TRUE(m_display.IsViewVisible(7));
        EXPECT_FLOAT_EQ(m_display.promptHeight, c.height);
        EXPECT_FLOAT_EQ(Constraint("Option1Button", QV::ConstraintKind::width), c.width);
        EXPECT_FLOAT_EQ(Constraint("Option2Button", QV::ConstraintKind::width), c.width);
        EXPECT_FLOAT_EQ(Constraint("Option2Button", QV::ConstraintKind::left), c.secondLeft);
        EXPECT_EQ(Find("Option3Button")->IsVisible(), c.third);
        EXPECT_EQ(Find("Option3Button")->IsActive(), c.third);
        EXPECT_EQ(Find("Icon")->IsVisible(), c.icon);
        EXPECT_EQ(Text("promptLabel"), "message");
        EXPECT_EQ(Text("promptTitle"), "title");
        // The third label is filled in even when its button is hidden, so visibility depends on
        // the callback and not on the text.
        EXPECT_EQ(Text("option3Label"), "three");
    }
    // A missing first or second callback hides that button.
    m_display.SetViewVisible(7, false);
    ASSERT_TRUE(m_menus->ShowPrompt("m", "t", "a", "b", "c", nullptr, Answering("2"), nullptr, nullptr));
    EXPECT_FALSE(Find("Option1Button")->IsVisible());
    EXPECT_TRUE(Find("Option2Button")->IsVisible());
}

TEST_F(MenuPromptTest, ASecondPromptIsRefusedAndTheFirstKeepsItsAnswers)
{
    ASSERT_TRUE(m_menus->ShowPrompt("first", "t", "a", "b", "", Answering("first 1"), Answering("first 2"), nullptr,
                                    nullptr));
    // Kept to show that a refused call leaves the very same tree in place, not just a tree with
    // equal text.
    QV::GUIElement* first = m_menus->GetPromptRoot();
    EXPECT_FALSE(m_menus->ShowPrompt("second", "t", "a", "b", "", Answering("second 1"), Answering("second 2"),
                                     nullptr, nullptr));
    // The notice, voice and setter variants share the one slot, so each is refused like the plain
    // prompt.
    EXPECT_FALSE(m_menus->ShowPrompt("notice", 2.0f));
    EXPECT_FALSE(m_menus->ShowVoicePrompt("voice", "a", "b", Answering("v1"), Answering("v2")));
    EXPECT_FALSE(m_menus->ShowSetterPrompt("Prompt.xml", Answering("s1"), nullptr, nullptr, 2.0f));
    EXPECT_EQ(m_menus->GetPromptRoot(), first);
    EXPECT_EQ(Text("promptLabel"), "first");

    Answer(2);
    // Hidden at once; the answer waits for the completion pass.
    EXPECT_FALSE(m_display.IsViewVisible(7));
    EXPECT_TRUE(m_answers.empty());
    RunCompletions();
    // "first 2" shows that the refused calls did not overwrite the stored callbacks either.
    EXPECT_EQ(m_answers, std::vector<std::string>{"first 2"});
}

TEST_F(MenuPromptTest, APromptRaisedFromAnAnswerReplacesTheOldTreeWhichGoesAtTheNextTick)
{
    // Answering hides the view before the callback runs, which is why the callback can open a
    // prompt of its own. The old tree has to survive until then, as its own answer is still being
    // handled.
    ASSERT_TRUE(m_menus->ShowPrompt("first", "t", "Next", "", "",
                                    [this] {
                                        m_answers.push_back("raised");
                                        EXPECT_TRUE(m_menus->ShowPrompt("second", "t", "Ok", "", "", Answering("ok"),
                                                                        nullptr, nullptr, nullptr));
                                    },
                                    nullptr, nullptr, nullptr));
    Answer(1);
    RunCompletions();
    EXPECT_EQ(m_answers, std::vector<std::string>{"raised"});
    EXPECT_EQ(Text("promptLabel"), "second");
    EXPECT_TRUE(m_display.IsViewVisible(7));
    // The tick lets the replaced tree go. The next answer must then reach the second prompt only:
    // "ok" is added once and "raised" is not repeated.
    m_menus->OnTick(0.01f);
    Answer(1);
    RunCompletions();
    EXPECT_EQ(m_answers, (std::vector<std::string>{"raised", "ok"}));
}

TEST_F(MenuPromptTest, ATimedNoticeHidesWhenItsTimeRunsOutAndHasNoUsableOption)
{
    // Leaves a prompt with two callbacks behind, hidden but unanswered. The notice that follows
    // must not take them over, which the empty m_answers at the end confirms.
    ASSERT_TRUE(m_menus->ShowPrompt("a", "t", "x", "y", "", Answering("stale 1"), Answering("stale 2"), nullptr,
                                    nullptr));
    m_display.SetViewVisible(7, false);
    ASSERT_TRUE(m_menus->ShowPrompt("Settings saved", 1.0f));
    EXPECT_FLOAT_EQ(m_display.promptHeight, 0.06f);
    // A notice puts its text in the title and empties the message label, so no text of the
    // previous prompt remains.
    EXPECT_EQ(Text("promptTitle"), "Settings saved");
    EXPECT_EQ(Text("promptLabel"), "");
    for (const char* button : {"Option1Button", "Option2Button", "Option3Button"})
        EXPECT_FALSE(Find(button)->IsActive()) << button;
    // Three ticks of 0.3 add up to 0.9, still under the limit of 1.0. The further 0.1 reaches it,
    // and reaching it is enough to hide the notice.
    for (int frame = 0; frame < 3; ++frame)
    {
        m_menus->OnTick(0.3f);
        EXPECT_TRUE(m_display.IsViewVisible(7)) << frame;
    }
    m_menus->OnTick(0.1f);
    EXPECT_FALSE(m_display.IsViewVisible(7));
    RunCompletions();
    EXPECT_TRUE(m_answers.empty());

    // A prompt without a time limit stays.
    ASSERT_TRUE(m_menus->ShowPrompt("q", "t", "x", "", "", Answering("1"), nullptr, nullptr, nullptr));
    // Five seconds is well past the notice's limit, so that limit must not carry over to the next
    // prompt.
    m_menus->OnTick(5.0f);
    EXPECT_TRUE(m_display.IsViewVisible(7));
}

TEST_F(MenuPromptTest, APromptWhosePageCannotBeReadIsNotReportedOpenAndTheNextOneOpens)
{
    // A failed load must leave the slot free and its callbacks unused: the next prompt opens, and
    // its second option answers "2" rather than "lost".
    EXPECT_FALSE(m_menus->ShowSetterPrompt("NoSuchPrompt.xml", Answering("lost"), Answering("lost"), nullptr, 1.0f));
    EXPECT_FALSE(m_display.IsViewVisible(7));
    ASSERT_TRUE(m_menus->ShowPrompt("next", "t", "a", "b", "", Answering("1"), Answering("2"), nullptr, nullptr));
    EXPECT_EQ(Text("promptLabel"), "next");
    Answer(2);
    RunCompletions();
    EXPECT_EQ(m_answers, std::vector<std::string>{"2"});
}

TEST_F(MenuPromptTest, TheSetterPanelPassesItsActionsAtOnceAndTakesUpdates)
{
    std::vector<std::string> set;
    // The setter callback holds a reference to the local list, so the list is declared before the
    // prompt and lives to the end of the test.
    ASSERT_TRUE(m_menus->ShowSetterPrompt(
        "Prompt.xml", Answering("close"), nullptr,
        [&set](const QV::BasicEvents::GUIAction& action) { set.push_back(action.argument); }, 2.0f));
    // The last argument of 2.0 gives twice the plain prompt's height: 0.175 * 2 = 0.35.
    EXPECT_FLOAT_EQ(m_display.promptHeight, 0.35f);
    QV::BasicEvents::GUIAction change;
    change.action = "prompt_setter";
    change.argument = "gamma";
    m_core.GetEventManager()->Dispatch(change, 128);
    // Checked without RunCompletions(): unlike an answer, a setter action reaches its callback
    // inside the dispatch, and the prompt stays open.
    EXPECT_EQ(set, std::vector<std::string>{"gamma"});

    m_menus->UpdateSetterPromptLabels({"promptTitle", "Brightness"});
    EXPECT_EQ(Text("promptTitle"), "Brightness");
    // Type 3 takes four values as the element's colour.
    m_menus->UpdateSetterPromptParameter({"Option1Button", {0.1f, 0.2f, 0.3f, 0.4f}}, 3);
    EXPECT_EQ(Find("Option1Button")->GetColor(), glm::vec4(0.1f, 0.2f, 0.3f, 0.4f));
    // Too few values for the type change nothing (they would be read past the end).
    m_menus->UpdateSetterPromptParameter({"Option2Button", {0.5f}}, 3);
    EXPECT_NE(Find("Option2Button")->GetColor(), glm::vec4(0.5f, 0.0f, 0.0f, 0.0f));
    m_menus->UpdateSetterPromptParameter({"Option2Button", {}}, 0);
    // An unknown element, with or without values, must simply be ignored; these calls pass by
    // returning.
    m_menus->UpdateSetterPromptParameter({"no such element", {1, 2, 3, 4}}, 3);
    m_menus->UpdateSetterPromptParameter({"no such element", {}}, 7);

    Answer(1);
    RunCompletions();
    EXPECT_EQ(m_answers, std::vector<std::string>{"close"});
}

TEST_F(MenuPromptTest, TheVoicePromptHidesItsRemoveButton)
{
    ASSERT_TRUE(m_menus->ShowVoicePrompt("Name the mesh", "Ok", "Cancel", Answering("ok"), Answering("cancel")));
    EXPECT_FLOAT_EQ(m_display.promptHeight, 0.14f);
    EXPECT_EQ(Text("promptLabel"), "Name the mesh");
    EXPECT_EQ(Text("option2Label"), "Cancel");
    // An assertion, because the next line dereferences the element; a renamed button should fail
    // here rather than crash.
    ASSERT_NE(Find("RemoveTextButton"), nullptr);
    EXPECT_FALSE(Find("RemoveTextButton")->IsVisible());
    Answer(2);
    RunCompletions();
    EXPECT_EQ(m_answers, std::vector<std::string>{"cancel"});
}
}  // namespace

namespace
{
// The keyboard of the rename prompt types into its text box without a handler of the caller's; a prompt without
// a text box takes no keys.
TEST_F(MenuPromptTest, TheKeyboardTypesIntoTheTextBoxWithShiftForOneCapital)
{
    // Sends each key as its own action and returns the resulting text. "shift", "clear", "back"
    // and "space" act as commands, while other keys add their own text.
    const auto type = [this](const std::vector<std::string>& keys)
    {
        for (const std::string& key : keys)
        {
            QV::BasicEvents::GUIAction action;
            action.action = "keyboard_key";
            action.argument = key;
            m_core.GetEventManager()->Dispatch(action, 128);
        }
        return Text("Textbox");
    };
    // The first row has no "clear" and so keeps the "LM1" put in beforehand. A second "shift"
    // cancels the first, a digit does not use the shift up ("1" then "x" gives "1X"), and "back"
    // on an empty text leaves it empty.
    const struct
    {
        std::vector<std::string> keys;
        std::string text;
    } cases[] = {
        {{"a", "b"}, "LM1ab"},
        {{"clear", "shift", "a", "b"}, "Ab"},
        {{"clear", "shift", "shift", "a"}, "a"},
        {{"clear", "shift", "1", "x"}, "1X"},
        {{"clear", "x", "space", "-", "back", "back"}, "x"},
        {{"clear", "back"}, ""},
    };
    for (const auto& c : cases)
    {
        ASSERT_TRUE(m_menus->ShowSetterPrompt("KeyboardPrompt.xml", [] {}, [] {}, nullptr, 1.5f));
        // With type 4 the first string is the new content of the text box, not an element name,
        // and the value list stays empty.
        m_menus->UpdateSetterPromptParameter({"LM1", {}}, 4);
        EXPECT_EQ(type(c.keys), c.text) << c.keys.size();
        EXPECT_FALSE(m_menus->IsKeyboardShifted()) << "a new prompt starts unshifted, a capital ends the shift";
        // Closes the prompt so that the next row can open its own; while it showed,
        // ShowSetterPrompt would refuse.
        Answer(1);
        RunCompletions();
    }
    // The text stops at the box's length.
    ASSERT_TRUE(m_menus->ShowSetterPrompt("KeyboardPrompt.xml", [] {}, [] {}, nullptr, 1.5f));
    // Sends 100 keys, so k_maxLength must not exceed 100 for this expectation to hold. The box
    // starts empty here, with nothing left from the previous prompt.
    EXPECT_EQ(type(std::vector<std::string>(100, "z")), std::string(QV::GUITextbox::k_maxLength, 'z'));
    Answer(1);
    RunCompletions();
    ASSERT_TRUE(m_menus->ShowPrompt("Question?", "Title", "No", "Yes", "", [] {}, [] {}, nullptr));
    // Only the absence of a crash matters for this key, so the returned text is ignored.
    type({"a"});
    EXPECT_EQ(Find("Textbox"), nullptr);
    Answer(1);
    RunCompletions();
}
} // namespace
