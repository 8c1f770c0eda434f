// The exercise creator's page in both hands over a recorder that keeps what it was asked: the fresh page, the
// type chosen and its description, the recording started for the right hand with the right type and cancelled
// by the same button, and the refresh of each hand's page through the recorder's menus-dirty pair.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "App/AppTestSupport.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Scene/Projects/SceneTestSupport.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Render/GUI/BasicEvents.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILabel.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIRadioButton.h"
#include "Render/GUI/GUIScrollWindow.h"
#include "Support/RecordingExerciseRecorder.h"
#include "Support/ToolTestKit.h"
#include "Toolchain/Components/ExerciseCreatorTool/ExerciseCreatorToolMenuHandler.h"

namespace
{
// Drives the exercise creator page of both hands without a real recorder. SetUp fills the tool
// slots in the configuration, builds a tool chain from them, lends it the recorder and then
// assigns the controllers; Build lays out one page per hand. A test sends a GUIAction to a hand's
// handler, which acts on the recorder and marks pages dirty there, and the next Frame brings the
// marked pages up to date. The tests therefore check the dirty pair before a Frame and the labels
// after it.
class ExerciseCreatorToolTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        AppTest::UsePrivateHome("ExerciseCreatorToolTest");
        QV::FileSystem::AddResourcesSearchPath(std::string(TS_SOURCE_DIR) + "/data/Menus");
    }
    void SetUp() override
    {
        ConfigManager::Init();
        ConfigManager::LoadConfig();
        // An empty callback replaces whatever was installed before, so the variable writes below
        // notify nobody.
        ConfigManager::SetVariableChangedCallback({});
        ConfigManager::SetBoolVariable("demoMode", false);
        QV::GUILoader::GetInstance()->SetResourcePath("");
        // The slots are written before the tool chain is built: slot 0 of each hand gets the
        // creator tool and the others stay empty, so the active tool is the one Page looks up.
        for (const char* key : {"tool_0_primary", "tool_0_secondary"})
            ConfigManager::SetStringVariable(key, "ExerciseCreatorTool");
        for (const char* key : {"tool_1_primary", "tool_2_primary", "tool_1_secondary", "tool_2_secondary"})
            ConfigManager::SetStringVariable(key, "None");
        m_kit = std::make_unique<TestSupport::TwoHandToolchain>(TestSupport::ShippedToolchainXml());
        m_kit->GetCore().SetExerciseRecorder(&m_recorder);
        m_kit->AssignControllers();
    }
    void TearDown() override
    {
        // The pages go before the tool chain whose handlers built them, and the recorder is
        // detached while the core still exists, because the core holds only a plain pointer to it.
        m_right.reset();
        m_left.reset();
        m_kit->GetCore().SetExerciseRecorder(nullptr);
        m_kit.reset();
    }
    ExerciseCreatorToolMenuHandler& Page(bool right)
    {
        // Neither the tool nor the component is checked for null, so this may be called only after
        // SetUp has made the creator tool active in that hand.
        return *m_kit->GetActiveTool(right)->GetComponent<ExerciseCreatorToolMenuHandler>();
    }
    void Build()
    {
        m_right = Page(true).BuildMenu();
        m_left = Page(false).BuildMenu();
        ASSERT_TRUE(m_right && m_left);
    }
    static std::string Text(const std::unique_ptr<QV::GUIElement>& root, const char* name)
    {
        auto* label = dynamic_cast<QV::GUILabel*>(root->GetElement(name));
        // A missing label yields a text that no expectation uses, so the comparison fails with a
        // readable message instead of a null access.
        return label ? label->GetText() : std::string("<no label>");
    }
    static int Selected(const std::unique_ptr<QV::GUIElement>& root)
    {
        auto* types = dynamic_cast<QV::GUIRadioButton*>(root->GetElement("exercise_type_radio_button"));
        // -2 matches no index the tests expect, so a missing radio button cannot pass for a
        // selection.
        return types ? types->GetSelected() : -2;
    }
    static QV::BasicEvents::GUIAction Action(const char* name, const std::string& argument = "")
    {
        QV::BasicEvents::GUIAction action;
        action.action = name;
        action.argument = argument;
        return action;
    }

    // Declared first and so destroyed last: the recorder outlives the tool chain that points to
    // it.
    TestSupport::RecordingExerciseRecorder m_recorder;
    std::unique_ptr<TestSupport::TwoHandToolchain> m_kit;
    std::unique_ptr<QV::GUIElement> m_right;
    std::unique_ptr<QV::GUIElement> m_left;
};

TEST_F(ExerciseCreatorToolTest, AFreshPageOffersTheThreeTypesWithSurfaceSelectionChosen)
{
    for (const bool running : {false, true})
    {
        SCOPED_TRACE(running ? "while a recording runs" : "idle");
        // Set before Build, since no Frame follows here and the button's label must come from the
        // state at building time.
        m_recorder.running = running;
        Build();
        auto* types = dynamic_cast<QV::GUIRadioButton*>(m_right->GetElement("exercise_type_radio_button"));
        ASSERT_TRUE(types);
        ASSERT_EQ(types->GetOptionCount(), 3u);
        EXPECT_EQ(Selected(m_right), 0);
        EXPECT_EQ(Text(m_right, "question_type_description"),
                  ExerciseCreatorToolMenuHandler::k_recordableExerciseTypeDescriptions[0]);
        EXPECT_EQ(Text(m_right, "record_exercise_label"), running ? "Cancel Recording" : "Record Question");
        auto* window = dynamic_cast<QV::GUIScrollWindow*>(m_right->GetElement("exercise_types_scrollwindow"));
        ASSERT_TRUE(window);
        // Three options of 70 pt each give 3 * 70 = 210, the same length the radio button's height
        // constraint must have.
        EXPECT_FLOAT_EQ(window->GetInternalLength(), 210.0f);
        EXPECT_FLOAT_EQ(window->GetScrollSpeed(), 0.3f);
        bool height = false;
        for (const QV::GUIConstraint& constraint : types->GetConstraints())
            if (constraint.kind == QV::ConstraintKind::height)
                height = constraint.unit == QV::ConstraintUnit::pt && constraint.value == 210.0f;
        EXPECT_TRUE(height) << "the options are 70 pt each";
    }
}

TEST_F(ExerciseCreatorToolTest, ATypeChosenRefreshesThatPageOnlyAndIsKeptForTheNextPage)
{
    Build();
    Page(true).OnGUIAction(Action("select_exercise_type", "1"));
    // The pair is right hand first, then left: a choice on the right page marks only that one.
    EXPECT_EQ(m_recorder.dirty, (std::pair<bool, bool>{true, false}));
    m_kit->Frame();
    EXPECT_EQ(Text(m_right, "question_type_description"),
              ExerciseCreatorToolMenuHandler::k_recordableExerciseTypeDescriptions[1]);
    EXPECT_EQ(Selected(m_right), 1);
    EXPECT_EQ(Selected(m_left), 0) << "the other hand's page is not refreshed";
    EXPECT_EQ(m_recorder.dirty, (std::pair<bool, bool>{false, false}));
    // A new page of the same hand shows the choice.
    m_right = Page(true).BuildMenu();
    EXPECT_EQ(Selected(m_right), 1);

    // What the radio button never sends is ignored.
    for (const char* argument : {"", "x", "3", "-1", "1x", "99999999999"})
    {
        // "3" is one past the last index, 2, and the eleven digits overflow a 32-bit integer; the
        // choice of 1 made above has to survive them all.
        Page(true).OnGUIAction(Action("select_exercise_type", argument));
        EXPECT_EQ(Page(true).GetSelectedExerciseType(), 1) << argument;
    }
}

TEST_F(ExerciseCreatorToolTest, TheButtonRecordsTheChosenTypeWithItsHandAndThenCancels)
{
    Build();
    struct Case
    {
        const char* index;
        bool rightHand;
        const char* asked;
    };
    // The expected text holds the recorder's type number, then 1 for the right hand or 0 for the
    // left. The page's indices 0, 1 and 2 become types 4, 6 and 2, so an index is not passed on as
    // it is.
    const Case cases[] = {{"0", true, "RecordExercise 4 1"},
                          {"0", false, "RecordExercise 4 0"},
                          {"1", true, "RecordExercise 6 1"},
                          {"2", true, "RecordExercise 2 0"}, // the controller exercise records the secondary hand
                          {"2", false, "RecordExercise 2 0"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.asked);
        m_recorder.calls.clear();
        Page(c.rightHand).OnGUIAction(Action("select_exercise_type", c.index));
        // This Frame uses up the flag set by the choice, so the pair checked after the next action
        // comes from the recording alone.
        m_kit->Frame();
        Page(c.rightHand).OnGUIAction(Action("record_exercise"));
        EXPECT_EQ(m_recorder.dirty, (std::pair<bool, bool>{true, true}));
        m_kit->Frame();
        for (const auto* root : {&m_right, &m_left})
            EXPECT_EQ(Text(*root, "record_exercise_label"), "Cancel Recording");
        // The opposite hand sends the same action, which now stops the recording: what the button
        // does depends on the shared recorder, not on the page that started it. It also leaves the
        // recorder idle for the next case.
        Page(!c.rightHand).OnGUIAction(Action("record_exercise"));
        m_kit->Frame();
        // Comparing the whole list also rules out extra calls, such as a second start in place of
        // the stop.
        EXPECT_EQ(m_recorder.calls, (std::vector<std::string>{c.asked, "Stop"}));
        for (const auto* root : {&m_right, &m_left})
            EXPECT_EQ(Text(*root, "record_exercise_label"), "Record Question");
    }
}
} // namespace
