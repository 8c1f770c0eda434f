// The menus' secondary pages over the shipped GUI files, without graphics: the tool selection page's marks and
// shades, the help page's actions and its online pages, the mesh review list's name fitting and leaving, the
// exercise pages' answers, and the narrator panel following another user's menus.

#include <string>
#include <vector>

#include <json/json.h>

#include <gtest/gtest.h>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "MenuStateTestSupport.h"
#include "Interface/MenuStates/ConfigMenuState.h"
#include "Interface/MenuStates/HelpMenuState.h"
#include "Interface/MenuStates/MainMenuState.h"
#include "Interface/MenuStates/MeshReviewMenuState.h"
#include "Interface/MenuStates/MultipleChoiceMenuState.h"
#include "Interface/MenuStates/SurveyMenuState.h"
#include "Interface/MenuStates/ToolSelectionMenuState.h"
#include "Online/OnlineTestServer.h"
#include "Network/WebUtils/LoopbackServer.h"
#include "Render/GUI/GUIButton.h"
#include "Render/GUI/GUILabel.h"
#include "Render/GUI/GUIRadioButton.h"
#include "Multiplayer/StateSync/StateSlotTable.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Support/LogCapture.h"
#include "Support/RecordingMenuPlayback.h"
#include "Support/RecordingWebPageOpener.h"
#include "Support/ScratchFolder.h"
#include "Framework/TaskManager/TaskManager.h"

namespace
{
using MenuTest::MenuFixture;

// Fixture for running the menu pages against recording doubles. The toolchain, the playback and
// the web page opener given to m_menus are the ones held here, so a test sets their answers before
// an action and reads their recorded calls after it. Pages are driven by GUI events through Post,
// brought up to date by OnTick, and work left for later is finished by RunCompletions.
class SecondaryPagesTest : public MenuFixture
{
protected:
    void SetUp() override
    {
        // The base set-up runs before the doubles are attached to m_menus. The playback is handed
        // over as a plain pointer to a member of this fixture, while the toolchain and the opener
        // are shared pointers.
        MenuFixture::SetUp();
        m_menus->SetToolchain(m_toolchain);
        m_menus->SetPlayback(&m_playback);
        m_menus->SetWebPageOpener(m_opener);
    }

    // Sends a finished (not adjusting) action to the menu page's mask, as an element of the shown
    // page would. The tests read the recorded calls directly after it, but tick the state machine
    // before they look at marks, colours or active flags. The pointer index tells which hand
    // pressed; 0 is the primary one.
    void Post(const std::string& action, const std::string& argument = "", int pointer = 0)
    {
        QV::BasicEvents::GUIAction event;
        event.action = action;
        event.argument = argument;
        event.pointerIndex = pointer;
        event.adjusting = false;
        m_core.GetEventManager()->Dispatch(event, MenuStateMachine::k_menuPageMask);
    }
    // Runs the task manager's pending completions on the calling thread. Results that are put off,
    // such as the message after a browser opening or the removal of a narrator copy, are checked
    // only after this pass.
    static void RunCompletions() { TaskManager::GetInstance()->Update(); }
    template <class T>
    T* Front() const
    {
        // Null when the page on top is of another type or there is none, so the tests check the
        // result before using it, and also compare it to prove that a page is still on top.
        return dynamic_cast<T*>(m_menus->GetFrontState());
    }

    std::shared_ptr<TestSupport::RecordingMenuToolchain> m_toolchain =
        std::make_shared<TestSupport::RecordingMenuToolchain>();
    TestSupport::RecordingMenuPlayback m_playback;
    std::shared_ptr<TestSupport::RecordingWebPageOpener> m_opener =
        std::make_shared<TestSupport::RecordingWebPageOpener>();
};

TEST_F(SecondaryPagesTest, ToolButtonsMarkTheHandsThatHoldThemAndShadeUnusableTools)
{
    m_toolchain->order = {"CountingTool", "CutPlaneTool", "DrawingTool"};
    m_toolchain->primaryTool = "CutPlaneTool";
    m_toolchain->secondaryTool = "CutPlaneTool";
    // Availability is keyed by the display name, not by the name in `order`: "DrawingTool" is
    // listed here as "DrawingTool display", the same text that its button carries as name and
    // label.
    m_toolchain->unavailable = {"DrawingTool display"};
    m_menus->PushState(k_menuTypeToolSelection);
    auto* page = Front<ToolSelectionMenuState>();
    ASSERT_NE(page, nullptr);
    const std::vector<QV::GUIElement*> buttons = page->GetButtonContainer()->GetChildren();
    ASSERT_EQ(buttons.size(), 3u);
    EXPECT_EQ(buttons[2]->GetName(), "DrawingTool display");
    EXPECT_EQ(dynamic_cast<QV::GUILabel*>(buttons[2]->GetElement("ToolButtomLabel"))->GetText(),
              "DrawingTool display");
    const glm::vec4 accent = QV::GUILoader::GetInstance()->GetColorVariable("AccentBrightSolid");
    // The second pass starts from the colours that the first one left, so a shade that is right
    // only once, or that a later tick overwrites with the ordinary 0.7 grey, fails here.
    for (int frame = 0; frame < 2; ++frame)
    {
        SCOPED_TRACE(frame);
        m_menus->OnTick(0.01f, nullptr);
        // A tool held in both hands shows both marks and the accent.
        EXPECT_TRUE(buttons[1]->GetElement("RightToolLabel")->IsVisible());
        EXPECT_TRUE(buttons[1]->GetElement("LeftToolLabel")->IsVisible());
        EXPECT_EQ(buttons[1]->GetColor(), accent);
        EXPECT_FALSE(buttons[0]->GetElement("RightToolLabel")->IsVisible());
        EXPECT_EQ(buttons[0]->GetColor(), glm::vec4(0.7f, 0.7f, 0.7f, 1.0f));
        // An unusable tool stays dark grey in every frame.
        EXPECT_EQ(buttons[2]->GetColor(), glm::vec4(0.3f, 0.3f, 0.3f, 1.0f));
    }
    // The first pointer picks the primary hand's tool.
    Post("toolbuttom_action", "CountingTool", 0);
    EXPECT_EQ(m_toolchain->primaryTool, "CountingTool");
    EXPECT_EQ(m_toolchain->secondaryTool, "CutPlaneTool");
    // The marks follow the toolchain at the next tick. CountingTool gains the right mark and
    // CutPlaneTool loses it, although the secondary hand still holds CutPlaneTool.
    m_menus->OnTick(0.01f, nullptr);
    EXPECT_TRUE(buttons[0]->GetElement("RightToolLabel")->IsVisible());
    EXPECT_FALSE(buttons[1]->GetElement("RightToolLabel")->IsVisible());
    // The back action does not close the page.
    m_menus->GetFrontState()->OnBack();
    EXPECT_EQ(m_menus->GetFrontState(), page);
}

TEST_F(SecondaryPagesTest, TheHelpPagePlaysTutorialsAndOpensOnlinePagesOnlyWhenAsked)
{
    // The page is built twice to show that the list is filled afresh: six entries on each visit,
    // not twelve on the second. The second visit is left open, because the actions below need a
    // help page to handle them.
    for (int visit = 0; visit < 2; ++visit)
    {
        m_menus->PushState(k_menuTypeHelp);
        auto* help = Front<HelpMenuState>();
        ASSERT_NE(help, nullptr);
        QV::GUIElement* list = help->GetGUIRoot()->GetElement("TutorialsScrollList");
        ASSERT_EQ(list->GetChildren().size(), 6u) << visit;
        // The button is found by its title inside the fifth list entry, and its argument is the
        // presentation's path made from that title: "training/" before it and ".tsp" after it.
        auto* button = dynamic_cast<QV::GUIButton*>(list->GetChildren()[4]->GetElement("Tools and Tool Menus"));
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->GetArgument(), "training/Tools and Tool Menus.tsp");
        if (visit == 0)
            m_menus->PopState();
    }
    // A tutorial stops what plays, then plays.
    Post("help_menu_action", "training/Basic Controls.tsp");
    EXPECT_EQ(m_playback.Calls(), (std::vector<std::string>{"StopPresentation 1", "StopNarration",
                                                            "PlayPresentation training/Basic Controls.tsp"}));
    // One that is not installed says so, and what plays goes on.
    m_playback.ClearCalls();
    m_playback.missingPresentations = {"training/Delete Mode.tsp"};
    Post("help_menu_action", "training/Delete Mode.tsp");
    // The whole call list is compared, so the single message also proves that neither stop call
    // was made. The title in it is the argument without folder and extension: "training/Delete
    // Mode.tsp" gives "Delete Mode".
    EXPECT_EQ(m_playback.Calls(), std::vector<std::string>{"ShowHudMessage This tutorial is not installed: Delete Mode 3000"});
    // The commands tab: the tutorials are hidden and inactive.
    Post("button_commandsTab");
    QV::GUIElement* tutorials = Front<HelpMenuState>()->GetGUIRoot()->GetElement("TutorialsTab");
    EXPECT_FALSE(tutorials->IsVisible());
    EXPECT_FALSE(tutorials->IsActive());
    m_menus->OnTick(0.01f, nullptr);
    auto label = [this](const char* button, const char* name)
    {
        return dynamic_cast<QV::GUILabel*>(
                   Front<HelpMenuState>()->GetGUIRoot()->GetElement(button)->GetElement(name))
            ->GetText();
    };
    EXPECT_EQ(label("button_commandsTab", "CommandsLabel"), "<b>Commands</b>");
    EXPECT_EQ(label("button_tutorialTab", "TutorialsLabel"), "Tutorials");

    // An action of no handler is only logged.
    {
        // The capture lives in its own block, so it covers this one action only. Besides the
        // action's name, the log has to carry the path of the source that reported it.
        TestSupport::LogCapture log;
        Post("not_a_help_action");
        EXPECT_NE(log.Text().find("Unknown event: not_a_help_action"), std::string::npos);
        EXPECT_NE(log.Text().find("sources/Interface/MenuStates/HelpMenuState"), std::string::npos);
    }

    // The online pages: nothing opens before "Open"; the configured address opens then.
    struct Row
    {
        // One row is one trip through the prompt: `action` raises it with `title`, `address` is
        // stored under `setting`, `opens` is what the opener double answers, and `message` is the
        // only playback call expected.
        const char* action;
        const char* title;
        const char* setting;
        const char* address;
        bool opens;
        const char* message;
    };
    // The three outcomes are an opening that works, an opener that refuses, and no address. In the
    // second row the address is still recorded as tried. In the third the opener would agree, but
    // it must not be called at all, and the message names the empty setting instead.
    const Row rows[] = {
        {"online_tutorials", "Open online tutorials?", "onlineTutorialsUrl", "https://example.org/tutorials", true,
         "ShowHudMessage Browser window opened 2000"},
        {"online_commands", "Open online command list?", "onlineCommandsUrl", "https://example.org/commands", false,
         "ShowHudMessage The browser could not be opened: no browser 2000"},
        {"online_tutorials", "Open online tutorials?", "onlineTutorialsUrl", "", true,
         "ShowHudMessage The browser could not be opened: no address is set (onlineTutorialsUrl) 2000"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.action + std::string(" ") + row.address);
        // Set in every row, since the first and the third share a setting: the third empties the
        // address that the first stored.
        ConfigManager::SetStringVariable(row.setting, row.address);
        m_opener->opened.clear();
        m_opener->opens = row.opens;
        m_playback.ClearCalls();
        Post(row.action);
        ASSERT_TRUE(m_display.IsViewVisible(MenuStateMachine::k_promptView));
        EXPECT_EQ(dynamic_cast<QV::GUILabel*>(m_menus->GetPromptRoot()->GetElement("promptTitle"))->GetText(),
                  row.title);
        // The prompt alone must not open anything; the opener is reached only through the answer
        // below.
        EXPECT_TRUE(m_opener->opened.empty());
        // The page goes before the answer: the answer still opens the page.
        m_menus->PopState();
        // The answer is dispatched by hand with mask 128, because Post addresses the menu page and
        // the prompt is a view of its own. "promptOption2" is its "Open" choice.
        QV::BasicEvents::GUIAction open;
        open.action = "promptOption2";
        open.adjusting = false;
        m_core.GetEventManager()->Dispatch(open, 128);
        RunCompletions();
        EXPECT_EQ(m_opener->opened,
                  *row.address ? std::vector<std::string>{row.address} : std::vector<std::string>{});
        EXPECT_EQ(m_playback.Calls(), std::vector<std::string>{row.message});
        // The help page was popped before the answer, so it is put back for the next row's action
        // to find its handler.
        m_menus->PushState(k_menuTypeHelp);
    }
}

// Checks FitName by its properties instead of fixed results, since the cut depends on measured
// glyph widths: the output is well-formed UTF-8, a short name is unchanged, and a long one is the
// longest prefix that fits, followed by the ellipsis.
TEST_F(SecondaryPagesTest, MeshNamesAreCutAtWholeCharactersAndKeepTheirEllipsis)
{
    const int style = m_text->GetStyleIndex("Large");
    m_text->SetDPI(72, 72);
    auto width = [&](const std::string& text) { return m_text->MeasureText(text, style).x; };
    auto validUtf8 = [](const std::string& text)
    {
        for (size_t i = 0; i < text.size();)
        {
            const unsigned char lead = static_cast<unsigned char>(text[i]);
            // The sequence length is read from the lead byte's top bits: 0xC3 >> 5 is 6, so two
            // bytes; 0xE7 >> 4 is 14, so three; 0xF0 >> 3 is 30, so four. A continuation byte such
            // as 0x80 matches none of these and gives 0, which is refused below. Only the
            // structure is checked, not whether the code point is a valid one.
            const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
            if (length == 0 || i + length > text.size())
                return false;
            // Each following byte must have the form 10xxxxxx. The length check above keeps i + k
            // inside the text.
            for (size_t k = 1; k < length; ++k)
                if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                    return false;
            i += length;
        }
        return true;
    };
    const std::string ellipsis = "\xE2\x80\xA6";
    // Sixty characters of one, two, three and four bytes, so that a cut counted in bytes would
    // land inside a character in some of the names.
    std::string accents, cjk, emoji, ascii;
    for (int i = 0; i < 60; ++i)
    {
        accents += "\xC3\xA9";          // é
        cjk += "\xE7\xBB\x86";          // a CJK character
        emoji += "\xF0\x9F\x94\xAC";    // a four-byte character
        ascii += char('a' + i % 26);
    }
    // The last name shifts the three-byte characters by the five bytes of "cell ": their
    // boundaries are at 5, 8, 11 and so on, so a cut rounded to multiples of three from the start
    // would split one.
    const std::string names[] = {"nucleus", ascii, accents, cjk, emoji, "cell " + cjk};
    for (const std::string& name : names)
    {
        SCOPED_TRACE(name);
        const std::string fitted = MeshReviewMenuState::FitName(*m_text, name, style);
        EXPECT_TRUE(validUtf8(fitted));
        // The uncut name is held against k_fullWidth, but the part kept before an ellipsis against
        // k_cutWidth. A name that fits must come back without an ellipsis, and the checks on the
        // cut do not apply to it.
        if (width(name) <= MeshReviewMenuState::k_fullWidth)
        {
            EXPECT_EQ(fitted, name);
            continue;
        }
        // Stops the test before the subtraction below, which would wrap around for a shorter
        // result and make substr throw.
        ASSERT_GE(fitted.size(), ellipsis.size());
        EXPECT_EQ(fitted.substr(fitted.size() - ellipsis.size()), ellipsis);
        const std::string kept = fitted.substr(0, fitted.size() - ellipsis.size());
        // rfind from position 0 can match only at the start, so this is a prefix test. An empty
        // prefix would pass it too; the longest-prefix check further down rules that out where one
        // character would have fitted.
        EXPECT_EQ(name.rfind(kept, 0), 0u);
        EXPECT_LE(width(kept), MeshReviewMenuState::k_cutWidth);
        // The longest such prefix: one more character would not fit.
        size_t next = kept.size() + 1;
        // Moves `next` to the end of the following character. With three two-byte characters kept,
        // `next` starts at 7, finds a continuation byte there and stops at 8, so the prefix
        // measured holds four whole characters.
        while (next < name.size() && (static_cast<unsigned char>(name[next]) & 0xC0) == 0x80)
            ++next;
        EXPECT_GT(width(name.substr(0, next)), MeshReviewMenuState::k_cutWidth);
    }
    // A broken name is not made worse: its lone continuation bytes count as characters.
    const std::string broken = "\x80\x80" + ascii;
    EXPECT_EQ(MeshReviewMenuState::FitName(*m_text, broken, style).rfind("\x80\x80", 0), 0u);
}

TEST_F(SecondaryPagesTest, TheMeshReviewListLeavesOnlyWhatItPushed)
{
    // Without a project: an empty page that handles nothing.
    m_menus->PushState(0);
    // Pushed by class and not by number, because the list has the same type number as the root and
    // PushState(0) would not ask for it.
    m_menus->PushState<MeshReviewMenuState>();
    auto* review = Front<MeshReviewMenuState>();
    ASSERT_NE(review, nullptr);
    ASSERT_NE(review->GetGUIRoot(), nullptr);
    EXPECT_FALSE(review->IsListDirty());
    Post("sort_name");
    EXPECT_EQ(review->GetSortDirection(), 0);

    // Its back action leaves it and the volume menu under it, never the project viewer or the root (the
    // viewer's exit would close the project).
    struct Row
    {
        // Stack types from the bottom up, before the list is pushed and after its back action. For
        // {0, 7, 3} the list and the volume menu (3) go; for {0, 7} only the list goes, and the
        // viewer stays.
        std::vector<int> below;
        std::vector<int> after;
    };
    const Row rows[] = {{{0, 7, 3}, {0, 7}}, {{0, 7}, {0, 7}}, {{0}, {0}}};
    for (const Row& row : rows)
    {
        m_menus->Reset();
        for (int type : row.below)
            m_menus->PushState(type);
        m_menus->PushState<MeshReviewMenuState>();
        m_menus->GetFrontState()->OnBack();
        EXPECT_EQ(Stack(), row.after);
    }
    // Popping back to the root goes past the list, which shares the root's type.
    m_menus->Reset();
    m_menus->PushState(0);
    m_menus->PushState(1);
    m_menus->PushState<MeshReviewMenuState>();
    // The stack's types are 0, 1, 0 here. A search from the top for the first type 0 would stop at
    // the list and pop nothing; only the bottom entry may remain.
    m_menus->PopBackToBeginning();
    EXPECT_EQ(Stack(), (std::vector<int>{0}));
}

TEST_F(SecondaryPagesTest, AMultipleChoiceQuestionHighlightsTheChosenTextAndSubmitsIt)
{
    m_menus->PushState(k_menuTypeMultipleChoice);
    auto* choice = Front<MultipleChoiceMenuState>();
    ASSERT_NE(choice, nullptr);
    std::vector<std::string> submitted;
    choice->SetSubmitCallback([&](const std::string& answer) { submitted.push_back(answer); });
    const glm::vec4 accent = QV::GUILoader::GetInstance()->GetColorVariable("AccentSolid");
    // The children are fetched on every call, because SetQuestion changes the rows. Row 0 is the
    // question itself, so the answers start at row 1.
    auto rows = [choice] { return choice->GetGUIRoot()->GetElement("ScrollList")->GetChildren(); };
    auto submit = [choice] { return choice->GetGUIRoot()->GetElement("SubmitButton"); };

    // A question without answers shows only its own row.
    choice->SetQuestion({}, "Nothing to choose", 1, 3, "");
    EXPECT_EQ(rows().size(), 1u);

    // A question set up with an earlier answer shows it chosen at once; identical texts light up together.
    choice->SetQuestion({"Yes", "No", "Yes"}, "Is it stained?", 2, 3, "Yes");
    ASSERT_EQ(rows().size(), 4u);
    // Answers are lettered in order: row 3 is the third answer, hence C.
    EXPECT_EQ(dynamic_cast<QV::GUILabel*>(rows()[3]->GetElement("ThumbnailText"))->GetText(), "<b>C</b>");
    m_menus->OnTick(0.01f, nullptr);
    EXPECT_TRUE(submit()->IsActive());
    // The choice is kept as text and not as a row. With "Yes", "No", "Yes" and the earlier answer
    // "Yes", rows 1 and 3 take the accent and row 2 does not, yet one submit reports the text
    // once.
    EXPECT_EQ(rows()[1]->GetElement("Gray")->GetColor(), accent);
    EXPECT_EQ(rows()[3]->GetElement("ThumbnailContainer")->GetColor(), accent);
    EXPECT_NE(rows()[2]->GetElement("Gray")->GetColor(), accent);
    Post("submit_action");
    EXPECT_EQ(submitted, std::vector<std::string>{"Yes"});

    // A new question without a choice: submit stays off until one is made.
    choice->SetQuestion({"Left", "Right"}, "Which side?", 3, 3, "");
    m_menus->OnTick(0.01f, nullptr);
    // The "Yes" of the question before is not carried over; the last argument of SetQuestion alone
    // decides what is chosen at the start.
    EXPECT_FALSE(submit()->IsActive());
    Post("multiple_choice_action", "Right");
    m_menus->OnTick(0.01f, nullptr);
    EXPECT_TRUE(submit()->IsActive());
    EXPECT_EQ(rows()[2]->GetElement("Gray")->GetColor(), accent);
    Post("submit_action");
    // The callback was set once, before the first question, and still receives the answer to this
    // one, so changing the question must not drop it.
    EXPECT_EQ(submitted, (std::vector<std::string>{"Yes", "Right"}));
    // The back action does not leave the question.
    choice->OnBack();
    EXPECT_EQ(Front<MultipleChoiceMenuState>(), choice);
}

TEST_F(SecondaryPagesTest, ASurveyIsSentOnlyWhenEveryQuestionIsAnswered)
{
    struct Row
    {
        const char* name;
        std::vector<std::string> questions;
        std::vector<int> selected;  // option index per question, -1 unanswered
        bool complete;
        const char* responses;  // the body's "responses" as compact JSON, "" when it has none
    };
    // Options count from 0 and the responses from 1, as strings: option 2 is sent as "3".
    // Responses are keyed by the question's text, so two questions with the same text share one
    // entry, and with options 0 and 4 only the later "5" is left.
    const Row rows[] = {
        {"third option", {"Easy to use"}, {2}, true, "{\"Easy to use\":\"3\"}"},
        {"same text twice: the later answer", {"Again", "Again"}, {0, 4}, true, "{\"Again\":\"5\"}"},
        {"one unanswered", {"First", "Second"}, {1, -1}, false, ""},
        {"no questions", {}, {}, true, ""},
    };
    m_playback.presentationTitle = "Cell biology";
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // Clears the stack so that each row gets a newly built survey page, without selections
        // from the row before.
        m_menus->Reset();
        m_menus->PushState(k_menuTypeSurvey);
        auto* survey = Front<SurveyMenuState>();
        ASSERT_NE(survey, nullptr);
        int completions = 0;
        survey->SetCompletionCallback([&completions] { ++completions; });
        survey->SetQuestions(row.questions, "Tell us");
        const std::vector<QV::GUIElement*> items = survey->GetGUIRoot()->GetElement("Questions")->GetChildren();
        ASSERT_EQ(items.size(), row.questions.size());
        for (size_t i = 0; i < items.size(); ++i)
        {
            auto* radio = dynamic_cast<QV::GUIRadioButton*>(items[i]->GetElement("RadioButton"));
            ASSERT_NE(radio, nullptr);
            EXPECT_EQ(radio->GetOptionCount(), 5u);
            // The action's number counts from 1 while the items count from 0, so the first
            // question's group is "radio_button_1".
            EXPECT_EQ(radio->GetAction(), "radio_button_" + std::to_string(i + 1));
            if (row.selected[i] >= 0)
                radio->SetSelected(row.selected[i]);
        }
        Json::Value body;
        // Builds the body directly, with the title passed in, so its content can be compared
        // without a server. The return value says whether every question has an answer; a survey
        // without questions counts as complete.
        ASSERT_EQ(survey->BuildResponse("Cell biology", body), row.complete);
        m_playback.ClearCalls();
        Post("submit_action");
        // An incomplete survey must not reach the completion callback: the user gets the message
        // and stays on the page to finish it.
        EXPECT_EQ(completions, row.complete ? 1 : 0);
        if (!row.complete)
        {
            EXPECT_EQ(m_playback.Calls(),
                      std::vector<std::string>{"ShowHudMessage Please answer all questions before submitting. 2500"});
            continue;
        }
        EXPECT_EQ(body["narrationName"].asString(), "Cell biology");
        EXPECT_TRUE(body.isMember("classID"));
        // Without questions the "responses" member is left out altogether, not written as null or
        // as an empty object.
        if (*row.responses)
        {
            // An empty indentation makes the writer drop its whitespace, so the text can be
            // compared exactly.
            Json::StreamWriterBuilder compact;
            compact["indentation"] = "";
            EXPECT_EQ(Json::writeString(compact, body["responses"]), row.responses);
        }
        else
            EXPECT_FALSE(body.isMember("responses"));
    }
}

// The answers reach the dashboard as its service expects them: one POST over https (trusting the test's private
// authority) with the client secret from the settings and the compact JSON body.
TEST_F(SecondaryPagesTest, SurveyAnswersArePostedToTheDashboard)
{
    // The authority's files come first, since the server needs its certificate and key from them
    // and the client side is pointed at the same folder's ca.pem. The folder has to last until the
    // request is over.
    TestSupport::ScratchFolder pki("SurveyDashboardPki");
    ASSERT_TRUE(LoopbackTest::MakePrivateAuthority(pki.Path().string()));
    ConfigManager::SetStringVariable("caBundle", (pki.Path() / "ca.pem").string());
    OnlineTest::TestServer dashboard((pki.Path() / "good.pem").string(), (pki.Path() / "good.key").string());
    dashboard.OnJson("/recordSurveyResponse/", "{}");
    // The address comes from the running server, so it can be set only after the server is
    // constructed.
    ConfigManager::SetStringVariable("dashboardUrl", dashboard.Url());
    ConfigManager::SetStringVariable("dashboardClientSecret", "417");
    SurveyMenuState::SetClassIdSource([] { return std::string("class-7"); });
    m_playback.presentationTitle = "Cell biology";

    m_menus->PushState(k_menuTypeSurvey);
    auto* survey = Front<SurveyMenuState>();
    ASSERT_NE(survey, nullptr);
    int completions = 0;
    survey->SetCompletionCallback([&completions] { ++completions; });
    survey->SetQuestions({"Clear \"steps\""}, "Tell us");
    dynamic_cast<QV::GUIRadioButton*>(
        survey->GetGUIRoot()->GetElement("Questions")->GetChildren()[0]->GetElement("RadioButton"))
        ->SetSelected(1);
    Post("submit_action");
    // Completion is expected as soon as the action returns. The request may still be on its way
    // then, so the test waits for one answer before it reads what the server saw.
    EXPECT_EQ(completions, 1);
    ASSERT_TRUE(dashboard.WaitForAnswers(1));
    const std::vector<OnlineTest::SeenRequest> seen = dashboard.Seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].path, "/recordSurveyResponse/");
    EXPECT_EQ(seen[0].Header("tsj-client-secret"), "417");
    EXPECT_EQ(seen[0].Header("Content-Type"), "application/json");
    // The exact bytes are compared: members in alphabetical order, the quotes in the question's
    // text escaped, option 1 sent as "2", and a newline at the end.
    EXPECT_EQ(seen[0].body,
              "{\"classID\":\"class-7\",\"narrationName\":\"Cell biology\",\"responses\":{\"Clear \\\"steps\\\"\":\"2\"}}\n");
    // The class id source is static and the settings are global, so both outlive this test; they
    // are put back to keep later tests from using this server's address or its authority.
    SurveyMenuState::SetClassIdSource(nullptr);
    ConfigManager::SetStringVariable("dashboardUrl", "");
    ConfigManager::SetStringVariable("caBundle", "");
}

TEST_F(SecondaryPagesTest, TheNarratorPanelFollowsOneUsersMenus)
{
    // Nobody followed yet: user 3 opens the main menu.
    m_menus->UpdateNarrationMenuState(0x0301);
    EXPECT_TRUE(m_menus->IsNarratorMode());
    EXPECT_EQ(m_menus->GetFollowedUser(), 3);
    MenuState* copy = m_menus->GetNarratorState();
    ASSERT_NE(dynamic_cast<MainMenuState*>(copy), nullptr);
    EXPECT_TRUE(copy->IsPaused());
    // The copy is held apart from the local stack, so following someone does not open a page in
    // the user's own menus.
    EXPECT_TRUE(m_menus->GetStackTypes().empty());
    // The same value again keeps the copy.
    m_menus->UpdateNarrationMenuState(0x0301);
    EXPECT_EQ(m_menus->GetNarratorState(), copy);
    // The same user opens the settings: the copy is replaced.
    m_menus->UpdateNarrationMenuState(0x0302);
    ASSERT_NE(dynamic_cast<ConfigMenuState*>(m_menus->GetNarratorState()), nullptr);
    EXPECT_TRUE(m_menus->GetNarratorState()->IsPaused());
    // Values naming no user slot or no menu type are ignored.
    for (uint16_t value : {uint16_t(0x2001), uint16_t(0xFF06), uint16_t(0x0309), uint16_t(0x03FE)})
    {
        // 0x2001 names user 32 and 0xFF06 user 255, both past the 32 user slots; 0x0309 and 0x03FE
        // name user 3 but no known menu. Each must leave both the followed user and the copy as
        // they were.
        m_menus->UpdateNarrationMenuState(value);
        EXPECT_EQ(m_menus->GetFollowedUser(), 3) << value;
        ASSERT_NE(dynamic_cast<ConfigMenuState*>(m_menus->GetNarratorState()), nullptr) << value;
    }
    // The menus close: following ends, and the copy goes in the completion pass.
    m_menus->UpdateNarrationMenuState(0x0300);
    EXPECT_FALSE(m_menus->IsNarratorMode());
    // Following ends at once, but the copy stays until the completion pass, so code still running
    // in it does not lose it midway.
    EXPECT_NE(m_menus->GetNarratorState(), nullptr);
    RunCompletions();
    EXPECT_EQ(m_menus->GetNarratorState(), nullptr);
    // A queued removal does not take a copy built after it.
    m_menus->UpdateNarrationMenuState(0x0308);
    // Both values arrive before the completion pass, so a removal queued by then runs with the
    // help page already in place and must leave it alone.
    m_menus->UpdateNarrationMenuState(0x0306);
    RunCompletions();
    EXPECT_NE(dynamic_cast<HelpMenuState*>(m_menus->GetNarratorState()), nullptr);
    // The regenerate flag with the volume menu and no project is only cleared.
    m_menus->UpdateNarrationMenuState(0x0303);
    m_menus->SetShouldRegenerateNarratorMenu();
    m_menus->UpdateNarrationMenuState(0x0303);
    EXPECT_EQ(m_menus->GetNarratorState()->GetType(), k_menuTypeVolume);
}

TEST_F(SecondaryPagesTest, TheNarratorPanelBuildsTheFollowedUsersToolMenusAgainForANewUser)
{
    m_toolchain->order = {"CountingTool", "LabelTool"};
    m_menus->ReloadToolbar(m_core.GetEventManager());
    m_menus->SetNarratorMenuDisplay(&m_display);
    StateSync::StringList right(32), left(32);
    right[3] = "CountingTool";
    left[3] = "LabelTool";
    right[5] = "CountingTool";
    // Each list has one entry per user, indexed by user number. The right hand's tools are read
    // from SecondToolNames and the left hand's from FirstToolNames.
    World().GetSlots().SetSlot(StateSync::Slot::SecondToolNames, right);
    World().GetSlots().SetSlot(StateSync::Slot::FirstToolNames, left);
    m_menus->UpdateNarrationMenuState(0x0301);
    m_menus->OnNarratorUIPreRender();
    EXPECT_EQ(m_menus->GetNarratorToolName(true), "CountingTool");
    EXPECT_EQ(m_menus->GetNarratorToolName(false), "LabelTool");
    // Another user: both names are forgotten, and that user's tools are taken at the next drawing.
    m_menus->UpdateNarrationMenuState(0x0501);
    // The value 0x0501 moves the panel to user 5, who has a right-hand tool only. Without
    // forgetting the names first, user 3's "LabelTool" would stay on the left hand.
    EXPECT_EQ(m_menus->GetNarratorToolName(true), "");
    EXPECT_EQ(m_menus->GetNarratorToolName(false), "");
    m_menus->OnNarratorUIPreRender();
    EXPECT_EQ(m_menus->GetNarratorToolName(true), "CountingTool");
    EXPECT_EQ(m_menus->GetNarratorToolName(false), "");
    m_menus->SetNarratorMenuDisplay(nullptr);
}

TEST_F(SecondaryPagesTest, AnotherUsersRadialMenuKeepsThePoseItOpenedAt)
{
    // A played narration stands for user 0.
    m_playback.narrationState = IMenuPlayback::k_narrationPlaying;
    m_menus->SetNarratorMenuDisplay(&m_display);
    glm::mat4 opened(1.0f);
    // glm matrices are column-major, so column 3 is the translation; the two poses differ only in
    // where the hand is.
    opened[3] = glm::vec4(0.1f, 1.2f, -0.3f, 1.0f);
    glm::mat4 moved(1.0f);
    moved[3] = glm::vec4(0.4f, 1.0f, -0.2f, 1.0f);
    World().Set(StateSync::Global::FirstHandTransform, 0, opened);
    World().Set(StateSync::Global::AreLeftRadialMenusOpen, 1u);
    m_menus->OnNarratorUIRender(nullptr);
    EXPECT_EQ(m_menus->GetNarratorRadialTransform(0, false), opened);
    EXPECT_TRUE(m_display.IsViewVisible(12));
    World().Set(StateSync::Global::FirstHandTransform, 0, moved);
    m_menus->OnNarratorUIRender(nullptr);
    // The pose is taken when the menu opens and then held: the hand has moved on, but the menu
    // stays where it was opened.
    EXPECT_EQ(m_menus->GetNarratorRadialTransform(0, false), opened);
    // Closed and opened again: the new pose.
    World().Set(StateSync::Global::AreLeftRadialMenusOpen, 0u);
    // This drawing happens with the flag at 0, so the view is hidden before the flag returns to 1;
    // the next drawing then counts as a new opening and takes `moved`.
    m_menus->OnNarratorUIRender(nullptr);
    EXPECT_FALSE(m_display.IsViewVisible(12));
    World().Set(StateSync::Global::AreLeftRadialMenusOpen, 1u);
    m_menus->OnNarratorUIRender(nullptr);
    EXPECT_EQ(m_menus->GetNarratorRadialTransform(0, false), moved);
    m_menus->SetNarratorMenuDisplay(nullptr);
}
}  // namespace
