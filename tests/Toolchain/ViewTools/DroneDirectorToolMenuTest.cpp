// The drone director's page in both hands over recording studio controls: what it shows of the stored settings
// and the studio camera, what its actions store and ask of the camera and the teleprompter, the list of scripts
// with its marked row, and the focus label that follows on the other hand's page through the menus-dirty pair.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "App/AppTestSupport.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Scene/Projects/SceneTestSupport.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Render/GUI/BasicEvents.h"
#include "Render/GUI/GUIButton.h"
#include "Render/GUI/GUICheckBox.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILabel.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIScrollWindow.h"
#include "Render/GUI/GUISlider.h"
#include "Support/RecordingStudioControls.h"
#include "Support/ToolTestKit.h"
#include "Toolchain/Components/DroneDirectorTool/DroneDirectorToolLogic.h"
#include "Toolchain/Components/DroneDirectorTool/DroneDirectorToolMenuHandler.h"
#include "Interface/VirtualDisplay/VirtualDisplay.h"

namespace
{
// The logic comes before the menu handler and the radial menu in the input queue, with priorities
// 20, 15 and 3. The radial menu is part of the tool here because the director's focus can be
// switched from it.
const char* const k_directorMenuTools = R"(<tools>
  <tool name="None" order="0"><component class="DefaultToolScene"/></tool>
  <tool name="DroneDirectorTool" order="1">
    <component class="DroneDirectorToolLogic" inputmode="queue" priority="20"/>
    <component class="DroneDirectorToolMenuHandler" inputmode="queue" priority="15"/>
    <component class="RadialMenuComponent" inputmode="queue" priority="3"/>
  </tool>
</tools>)";

// Builds the event a control on the page would send. Each action reads the field it needs, so the
// others can stay at their defaults.
QV::BasicEvents::GUIAction DirectorAction(const std::string& action, float value = 0.0f, bool checked = false,
                                          const std::string& argument = "")
{
    QV::BasicEvents::GUIAction event;
    event.action = action;
    event.value = value;
    event.checked = checked;
    event.argument = argument;
    return event;
}

// Both hands hold the director's tool over one shared recorder, so a change made on one page can
// be observed on the other. The recorder logs the calls it gets as text, and m_saves counts the
// changes of the configuration.
class DroneDirectorToolMenuTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        AppTest::UsePrivateHome("DroneDirectorToolMenuTest");
        QV::FileSystem::AddResourcesSearchPath(std::string(TS_SOURCE_DIR) + "/data/Menus");
    }
    // The settings, the scripts and the studio controls are in place before the kit is built, and
    // the menus and the virtual display before the controllers are assigned.
    void SetUp() override
    {
        ConfigManager::Init();
        ConfigManager::LoadConfig();
        // Fires for each variable set, including those set below, which is why the counter is
        // zeroed at the end of SetUp.
        ConfigManager::SetVariableChangedCallback([this] { ++m_saves; });
        ConfigManager::SetBoolVariable("demoMode", false);
        QV::GUILoader::GetInstance()->SetResourcePath("");
        for (const char* key : {"tool_0_primary", "tool_0_secondary"})
            ConfigManager::SetStringVariable(key, "DroneDirectorTool");
        for (const char* key : {"tool_1_primary", "tool_2_primary", "tool_1_secondary", "tool_2_secondary"})
            ConfigManager::SetStringVariable(key, "None");
        ConfigManager::SetFloatVariable("scrollSpeed", 0.2f);
        ConfigManager::SetFloatVariable("mirrorSize", 1.5f);
        ConfigManager::SetIntVariable("teleprompterFontSize", 2);
        ConfigManager::SetBoolVariable("SingleScript", false);
        m_studio.scripts = {"intro", "middle", "end"};
        DroneDirectorToolLogic::SetStudioControls([this](ToolServices*) { return &m_studio; });
        m_kit = std::make_unique<TestSupport::TwoHandToolchain>(k_directorMenuTools);
        CoreTestAccess::InstallMenus(m_kit->GetCore());
        CoreTestAccess::InstallVirtualDisplay(m_kit->GetCore(), new VirtualDisplay());
        m_kit->AssignControllers();
        m_saves = 0;
    }
    // The kit goes first, while the controls it may use are still installed. Both functions
    // capture this fixture, so they are removed before it is destroyed and the next test starts
    // without them.
    void TearDown() override
    {
        m_kit.reset();
        DroneDirectorToolLogic::SetStudioControls({});
        ConfigManager::SetVariableChangedCallback({});
    }
    DroneDirectorToolMenuHandler& Page(bool primary)
    {
        return *m_kit->GetActiveTool(primary)->GetComponent<DroneDirectorToolMenuHandler>();
    }
    // Returns a text no page shows when the label is missing, so a comparison fails with a
    // readable message. Style does the same with -1.
    static std::string Text(QV::GUIElement& root, const char* name)
    {
        auto* label = dynamic_cast<QV::GUILabel*>(root.GetElement(name));
        return label ? label->GetText() : std::string("<no label>");
    }
    static int Style(QV::GUIElement& root, const char* name)
    {
        auto* label = dynamic_cast<QV::GUILabel*>(root.GetElement(name));
        return label ? label->GetStyle() : -1;
    }
    // Records a failure for a missing box as well as returning false, since false alone would look
    // like an unticked box and let an EXPECT_FALSE pass.
    static bool Checked(QV::GUIElement& root, const char* name)
    {
        auto* box = dynamic_cast<QV::GUICheckBox*>(root.GetElement(name));
        EXPECT_TRUE(box) << name;
        return box && box->IsChecked();
    }
    static float SliderValue(QV::GUIElement& root, const char* name)
    {
        auto* slider = dynamic_cast<QV::GUISlider*>(root.GetElement(name));
        EXPECT_TRUE(slider) << name;
        return slider ? slider->GetValue() : -1.0f;
    }
    // Dereferences the cast unchecked, so the page must contain the list.
    static QV::GUIScrollWindow& Scripts(QV::GUIElement& root)
    {
        return *dynamic_cast<QV::GUIScrollWindow*>(root.GetElement("scripts_scrollwindow"));
    }

    // Declared before m_kit and therefore destroyed after it, as the tools hold on to a pointer to
    // it.
    TestSupport::RecordingStudioControls m_studio;
    std::unique_ptr<TestSupport::TwoHandToolchain> m_kit;
    int m_saves = 0;
};

// BuildMenu fills the page from the configuration and the studio, so everything here is checked
// without running a frame.
TEST_F(DroneDirectorToolMenuTest, TheLoadedPageShowsTheStoredSettingsAndTheCamerasFocus)
{
    m_studio.focusMode = 0;
    m_studio.teleprompterVisible = true;
    ConfigManager::SetBoolVariable("SingleScript", true);
    // Leaves just the calls that BuildMenu itself makes.
    m_studio.calls.clear();
    const std::unique_ptr<QV::GUIElement> page = Page(true).BuildMenu();
    ASSERT_TRUE(page);
    EXPECT_EQ(Text(*page, "label_focus_name"), "User");
    // 0.2 is shown as a percentage, and the mirror size below with two decimals, so 1.5 becomes
    // "1.50".
    EXPECT_EQ(Text(*page, "scrollSpeedValue"), "20%");
    EXPECT_EQ(Style(*page, "scrollSpeedValue"), 4);
    EXPECT_FLOAT_EQ(SliderValue(*page, "scrollSpeedSlider"), 0.2f);
    EXPECT_EQ(Text(*page, "mirrorSizeValue"), "1.50");
    EXPECT_FLOAT_EQ(SliderValue(*page, "mirrorSizeSlider"), 1.5f);
    EXPECT_TRUE(Checked(*page, "check_enable_teleprompter"));
    EXPECT_EQ(Text(*page, "label_font_name"), "Regular");
    EXPECT_TRUE(Checked(*page, "toggle_single_script"));
    // Building the page reads the teleprompter's state without setting it. The one thing it pushes
    // to the studio is the stored script view.
    EXPECT_EQ(m_studio.calls, (std::vector<std::string>{"SetShowFullScript 1"})) << "the stored whole-script view";
    EXPECT_TRUE(m_studio.fullScript);

    // A stored font index outside the six sizes shows the nearest one instead of reading past the names.
    const struct
    {
        int stored;
        const char* shown;
    } fonts[] = {{32, "Smallest"}, {-4, "Large"}, {0, "Large"}, {5, "Smallest"}, {4, "Smaller"}};
    for (const auto& c : fonts)
    {
        // The index counts from large to small: 0 is "Large" and 5 is "Smallest". So 32 is held at
        // 5 and -4 at 0. The page is built anew for each value because the label is filled while
        // building.
        ConfigManager::SetIntVariable("teleprompterFontSize", c.stored);
        const std::unique_ptr<QV::GUIElement> again = Page(true).BuildMenu();
        EXPECT_EQ(Text(*again, "label_font_name"), c.shown) << c.stored;
    }
}

// The page built here belongs to the test, and the handler goes on updating it, so it has to stay
// alive while the actions are sent.
TEST_F(DroneDirectorToolMenuTest, ActionsStoreTheSettingsAndDriveTheCameraAndTheTeleprompter)
{
    const std::unique_ptr<QV::GUIElement> page = Page(true).BuildMenu();
    DroneDirectorToolMenuHandler& menu = Page(true);
    m_studio.calls.clear();

    menu.OnGUIAction(DirectorAction("scrollSpeed", 0.25f));
    EXPECT_EQ(Text(*page, "scrollSpeedValue"), "25%");
    EXPECT_FLOAT_EQ(ConfigManager::GetFloatVariable("scrollSpeed"), 0.25f);
    EXPECT_FLOAT_EQ(m_studio.scrollSpeed, 0.25f);

    // Only the lower-case spelling is the mirror's action.
    menu.OnGUIAction(DirectorAction("mirrorSize", 2.0f));
    // Still the 1.5 from SetUp: an action with the other spelling is ignored.
    EXPECT_FLOAT_EQ(ConfigManager::GetFloatVariable("mirrorSize"), 1.5f);
    menu.OnGUIAction(DirectorAction("mirrorsize", 2.25f));
    EXPECT_FLOAT_EQ(ConfigManager::GetFloatVariable("mirrorSize"), 2.25f);
    EXPECT_EQ(Text(*page, "mirrorSizeValue"), "2.25");
    EXPECT_FLOAT_EQ(SliderValue(*page, "mirrorSizeSlider"), 2.25f);

    // The font steps stop at the ends and still save and lay the script out again.
    const struct
    {
        int from;
        const char* action;
        int to;
        const char* name;
    } steps[] = {{0, "font_bigger", 0, "Large"}, {1, "font_bigger", 0, "Large"}, {4, "font_smaller", 5, "Smallest"},
                 {5, "font_smaller", 5, "Smallest"}, {32, "font_bigger", 5, "Smallest"}};
    // The step is taken from the stored value and the result is then limited: from 32,
    // "font_bigger" gives 31 and so 5. Limiting first would give 5 and then 4.
    for (const auto& c : steps)
    {
        ConfigManager::SetIntVariable("teleprompterFontSize", c.from);
        // Zeroed after the starting value is set, because setting it counts as a save too. One
        // save is expected even when the index stays where it is, as from 0 to 0.
        m_saves = 0;
        m_studio.calls.clear();
        menu.OnGUIAction(DirectorAction(c.action));
        EXPECT_EQ(ConfigManager::GetIntVariable("teleprompterFontSize"), c.to) << c.action << " from " << c.from;
        EXPECT_EQ(Text(*page, "label_font_name"), c.name) << c.action << " from " << c.from;
        EXPECT_EQ(m_saves, 1);
        EXPECT_EQ(m_studio.calls, (std::vector<std::string>{"ReloadScript"}));
    }

    m_studio.calls.clear();
    menu.OnGUIAction(DirectorAction("toggleTeleprompter", 0.0f, true));
    EXPECT_TRUE(m_studio.teleprompterVisible);
    EXPECT_TRUE(Checked(*page, "check_enable_teleprompter"));
    menu.OnGUIAction(DirectorAction("singleScript", 0.0f, true));
    // Sent twice with the same choice. The list of calls below holds a single "SetShowFullScript
    // 1", because the second finds the view already as wanted.
    menu.OnGUIAction(DirectorAction("singleScript", 0.0f, true));
    EXPECT_TRUE(ConfigManager::GetBoolVariable("SingleScript"));
    // The event carries checked as false and the drone still goes on, so the action flips the
    // current state and does not copy the box.
    menu.OnGUIAction(DirectorAction("droneToggle"));
    EXPECT_TRUE(m_studio.enabled);
    EXPECT_EQ(m_studio.calls, (std::vector<std::string>{"SetTeleprompterVisible 1", "SetShowFullScript 1",
                                                        "SetDroneEnabled 1"}))
        << "the view changes only when it differs";
    // The drone's box is brought up to date by the frame, not by the action.
    m_kit->Frame();
    EXPECT_TRUE(Checked(*page, "toggle_drone_camera"));
    // Changed behind the page's back, as another control might do; the next frame must pick it up.
    m_studio.teleprompterVisible = false;
    m_kit->Frame();
    EXPECT_FALSE(Checked(*page, "check_enable_teleprompter")) << "the page follows the teleprompter";

    // Without a teleprompter the box still shows the choice, and nothing is asked of it.
    m_studio.hasTeleprompter = false;
    m_studio.calls.clear();
    menu.OnGUIAction(DirectorAction("toggleTeleprompter", 0.0f, true));
    EXPECT_TRUE(m_studio.calls.empty());
}

// Follows the list from the first build through a new choice to an empty library, on one page that
// stays alive throughout.
TEST_F(DroneDirectorToolMenuTest, TheScriptListHasARowPerScriptWithTheShownOneMarked)
{
    const glm::vec4 marked = QV::GUILoader::GetInstance()->GetColorVariable("Background");
    // The middle name contains colour mark-up, to tell apart the name as shown and the name as
    // sent.
    m_studio.scripts = {"intro", "a <c#ff0000ff>red</c> one", "end"};
    const std::unique_ptr<QV::GUIElement> page = Page(true).BuildMenu();
    m_kit->Frame();
    QV::GUIScrollWindow& list = Scripts(*page);
    ASSERT_EQ(list.GetChildren().size(), 3u);
    EXPECT_FALSE(page->GetElement("default_text")->IsVisible());
    // Rows are 85 apart and the length leaves out 30 at the end: 3 * 85 - 30 = 225.
    EXPECT_FLOAT_EQ(list.GetInternalLength(), 3 * 85.0f - 30.0f);
    EXPECT_FLOAT_EQ(list.GetSnapLength(), 75.0f);
    // currentScript has not been set in this test, so the selection falls back to the last of the
    // three.
    EXPECT_EQ(Page(true).GetSelectedScript(), "end") << "none shown: the last one";
    for (size_t i = 0; i < 3; ++i)
    {
        QV::GUIElement& row = *list.GetChildren()[i];
        const auto& top = row.GetConstraints();
        // Looks up the row's top constraint by kind, so its place among the constraints doesn't
        // matter. The tops are 0, 85 and 170.
        const auto found = std::find_if(top.begin(), top.end(),
                                        [](const QV::GUIConstraint& c) { return c.kind == QV::ConstraintKind::top; });
        ASSERT_NE(found, top.end());
        EXPECT_EQ(found->unit, QV::ConstraintUnit::pt);
        EXPECT_FLOAT_EQ(found->value, 85.0f * float(i));
        auto* button = dynamic_cast<QV::GUIButton*>(row.GetElement("Button"));
        ASSERT_TRUE(button);
        EXPECT_EQ(button->GetAction(), "selected_script");
        // The button carries the script's name unchanged, mark-up included, because this is the
        // text that comes back with "selected_script" to find the script.
        EXPECT_EQ(button->GetArgument(), m_studio.scripts[i]);
        // True for exactly one row: the marked colour has to be on the last and must not be on the
        // others.
        EXPECT_EQ(button->GetColor() == marked, i == 2) << i;
        EXPECT_EQ(Style(row, "ButtonLabel"), 1);
    }
    EXPECT_EQ(Text(*list.GetChildren()[1], "ButtonLabel").find('<'), std::string::npos)
        << "a name is shown as written, never read as mark-up";

    // Choosing a script shows it and moves the mark at the next frame.
    Page(true).OnGUIAction(DirectorAction("selected_script", 0.0f, false, "intro"));
    EXPECT_EQ(m_studio.currentScript, "intro");
    // The studio has the new script at once, but the rows are recoloured by the frame. The list is
    // not rebuilt, so the reference to it stays usable.
    m_kit->Frame();
    EXPECT_EQ(list.GetChildren()[0]->GetElement("Button")->GetColor(), marked);
    EXPECT_NE(list.GetChildren()[2]->GetElement("Button")->GetColor(), marked);

    // An empty library shows the hint and no rows.
    m_studio.scripts.clear();
    // The recorder's list was emptied directly, so the page is told to read it again.
    Page(true).RebuildScriptList();
    EXPECT_TRUE(list.GetChildren().empty());
    EXPECT_TRUE(page->GetElement("default_text")->IsVisible());
    // The same formula with no rows: 0 * 85 - 30 = -30.
    EXPECT_FLOAT_EQ(list.GetInternalLength(), -30.0f);
}

// The pair holds one flag per hand, the primary hand's first. A page that finds its flag set at a
// frame refreshes its label and clears that flag, leaving the other one alone.
TEST_F(DroneDirectorToolMenuTest, AFocusChangeReachesTheOtherHandsPageAtItsNextFrame)
{
    const std::unique_ptr<QV::GUIElement> right = Page(true).BuildMenu();
    const std::unique_ptr<QV::GUIElement> left = Page(false).BuildMenu();
    m_kit->Frame();
    // Set on the recorder directly, which marks no page. It fixes the starting point, so that the
    // swap has to lead to 0, shown as "User".
    m_studio.focusMode = 1;
    Page(true).OnGUIAction(DirectorAction("swap_focus_mode"));
    EXPECT_EQ(m_studio.focusMode, 0);
    EXPECT_EQ(Text(*right, "label_focus_name"), "User") << "at once on the page that changed it";
    EXPECT_EQ(Text(*left, "label_focus_name"), "Data");
    // The page that made the change has already updated itself, so just the other hand's flag is
    // set.
    EXPECT_EQ(m_studio.menusDirty, (std::pair<bool, bool>{false, true}));
    m_kit->Frame();
    EXPECT_EQ(Text(*left, "label_focus_name"), "User");
    EXPECT_EQ(m_studio.menusDirty, (std::pair<bool, bool>{false, false}));

    // The director's Left radial button marks both pages.
    m_kit->GetActiveTool(true)->GetComponent<DroneDirectorToolLogic>()->ToggleFocus();
    // The logic changes the focus without touching either page, so both flags are set and both
    // labels wait for the next frame.
    EXPECT_EQ(m_studio.menusDirty, (std::pair<bool, bool>{true, true}));
    m_kit->Frame();
    EXPECT_EQ(Text(*right, "label_focus_name"), "Data");
    EXPECT_EQ(Text(*left, "label_focus_name"), "Data");
    EXPECT_EQ(m_studio.menusDirty, (std::pair<bool, bool>{false, false}));
}

// Two separate cases: frames with studio controls but no page, then a page and its actions with no
// studio controls.
TEST_F(DroneDirectorToolMenuTest, WithoutAPageOrStudioControlsNothingBreaks)
{
    // Frames before any page was built.
    m_studio.menusDirty = {true, true};
    m_kit->Frame();
    // A flag is cleared by the page that acts on it, so without pages both stay set for whichever
    // is built later.
    EXPECT_EQ(m_studio.menusDirty, (std::pair<bool, bool>{true, true})) << "no page took its flag";

    // An empty function stands for no studio controls at all.
    DroneDirectorToolLogic::SetStudioControls({});
    const std::unique_ptr<QV::GUIElement> page = Page(true).BuildMenu();
    ASSERT_TRUE(page);
    m_kit->Frame();
    // With no camera to ask, the label falls back to "Data", and with no scripts to list the hint
    // is shown.
    EXPECT_EQ(Text(*page, "label_focus_name"), "Data");
    EXPECT_TRUE(page->GetElement("default_text")->IsVisible());
    // Every action that would reach the camera or the teleprompter is sent once, with the box
    // ticked.
    for (const char* action : {"swap_focus_mode", "droneToggle", "toggleTeleprompter", "singleScript", "font_smaller"})
        Page(true).OnGUIAction(DirectorAction(action, 0.0f, true, "intro"));
    // The settings are stored even though nobody receives them: the font goes from the 2 of SetUp
    // to 3, and the script view from false to true.
    EXPECT_EQ(ConfigManager::GetIntVariable("teleprompterFontSize"), 3);
    EXPECT_TRUE(ConfigManager::GetBoolVariable("SingleScript"));
}
} // namespace
