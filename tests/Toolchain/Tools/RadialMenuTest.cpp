// The radial menus of a tool, driven through the tool chain by a scripted controller: the direction table, how
// thumb positions choose a direction and a sector, the callbacks of the buttons, and how the menu opens,
// highlights, activates and closes by thumb, trigger and pointing.

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "App/AppTestSupport.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "SceneObjects/InteractiveObject/InteractiveObject.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Scene/Projects/SceneTestSupport.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILoader.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Support/ClientRecording.h"
#include "Support/ToolTestKit.h"
#include "Toolchain/Components/HexaRadialMenuComponent.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "Interface/VirtualDisplay/VirtualDisplay.h"

namespace
{
using Button = QV::VR::IController::Button;
using TestSupport::TwoHandToolchain;

// Three tools for the chain: one with the four-button menu, one with the six-button menu and one
// with neither. SetUp puts them into the tool slots by these names, so a renamed tool must be
// renamed there too.
const char* const k_radialTools = R"(<tools>
  <tool name="None" order="0"><component class="DefaultToolScene"/></tool>
  <tool name="fourTool" order="1"><component class="DefaultToolScene"/><component class="RadialMenuComponent"/></tool>
  <tool name="hexaTool" order="2"><component class="DefaultToolScene"/><component class="HexaRadialMenuComponent"/></tool>
</tools>)";

// Colours are written as RRGGBBAA in hex. AccentSolid is the one a test reads back: 3A9BDCFF must
// arrive as 0x3A / 255, 0x9B / 255, 0xDC / 255 and alpha 1.
const char* const k_radialColours = R"(<ColorVariables>
  <Color name="AccentSolid" value="3A9BDCFF"/>
  <Color name="FaintBackground" value="1B1F2480"/>
  <Color name="Button" value="2E353DFF"/>
  <Color name="White" value="FFFFFFFF"/>
</ColorVariables>)";

// What the callbacks of a menu did, in order ("Enter Up", "Hold Up", ...).
struct CallbackLog
{
    std::vector<std::string> calls;

    // Registers all four kinds of callback for one direction. Each callback keeps a pointer to
    // this log, so the log must not be moved or copied away while the menu can still call it.
    void Watch(RadialMenuBase& menu, int32_t direction)
    {
        const std::string name = RadialDirectionName(direction);
        // The position in this array is the callback kind passed to SetButtonCallback, so the
        // words must stay in the order of the kinds' numbers.
        const char* kinds[4] = {"Enter ", "Leave ", "Activate ", "Hold "};
        for (int32_t kind = 0; kind < 4; ++kind)
            menu.SetButtonCallback(direction, kind, [this, text = kinds[kind] + name] { calls.push_back(text); });
    }
    // Hands over the calls so far and empties the log, so the next Take shows just what happened
    // in between. Tests also call it to drop entries they do not check.
    std::vector<std::string> Take() { return std::exchange(calls, {}); }
};

// Fixture that builds a two-hand tool chain with a virtual display. Tests steer the right-hand
// controller through Thumb, Frame and the kit's Press and Release, then read the menu, the display
// and the callback log.
class RadialMenuTest : public ::testing::Test
{
protected:
    // Runs once for the suite, so the search path is added a single time and the private home is
    // in place before SetUp first loads the configuration.
    static void SetUpTestSuite()
    {
        AppTest::UsePrivateHome("RadialMenuTest");
        // The menus' folder only: other tests of this program look for a missing "Toolchain.xml" of the data.
        QV::FileSystem::AddResourcesSearchPath(std::string(TS_SOURCE_DIR) + "/data/Menus");
    }

    void SetUp() override
    {
        ConfigManager::Init();
        ConfigManager::LoadConfig();
        ConfigManager::SetVariableChangedCallback({});
        // Demo mode makes the menu ignore presses, so it must start switched off; the tests that
        // need it turn it on themselves.
        for (const char* key : {"demoMode", "primaryTeleport", "secondaryTeleport"})
            ConfigManager::SetBoolVariable(key, false);
        SetTouchpadMode(true);
        QV::GUILoader::GetInstance()->SetResourcePath("");
        QV::GUILoader::GetInstance()->ParseColorVariables(k_radialColours, std::strlen(k_radialColours));
        // Slot 0 holds the tool that Four() expects to be active from the start, and slot 1 the
        // one Hexa() switches to. The names are set before the chain is built from the tool list.
        ConfigManager::SetStringVariable("tool_0_primary", "fourTool");
        ConfigManager::SetStringVariable("tool_1_primary", "hexaTool");
        ConfigManager::SetStringVariable("tool_2_primary", "None");
        for (const char* key : {"tool_0_secondary", "tool_1_secondary", "tool_2_secondary"})
            ConfigManager::SetStringVariable(key, "None");
        m_kit = std::make_unique<TwoHandToolchain>(k_radialTools);
        // The display has to exist before the pointers are handed to it, and Open() reads the
        // menu's visibility from it.
        CoreTestAccess::InstallVirtualDisplay(m_kit->GetCore());
        Display().SetControllers(m_kit->Pointer(true), m_kit->Pointer(false));
        m_kit->AssignControllers();
    }
    void TearDown() override { m_kit.reset(); }

    static void SetTouchpadMode(bool touchpad)
    {
        ConfigManager::SetBoolVariable("primaryRadialMenuTouchpadMode", touchpad);
        ConfigManager::SetBoolVariable("secondaryRadialMenuTouchpadMode", touchpad);
    }
    VirtualDisplay& Display() { return *m_kit->GetCore().GetVirtualDisplay(); }
    // Takes whatever tool the right hand holds, so it is meant for tests that have not switched
    // slots with Hexa().
    RadialMenuComponent& Four() { return *m_kit->GetActiveTool(true)->GetRadialMenu(); }
    // Switches the right hand to slot 1 before looking up the component: the tool of slot 0 has
    // the four-button menu and no six-button one.
    HexaRadialMenuComponent& Hexa()
    {
        m_kit->Chain().ActivateSlot(true, 1);
        return *m_kit->GetActiveTool(true)->GetComponent<HexaRadialMenuComponent>();
    }
    bool Open() { return Display().IsViewVisible(RadialMenuBase::k_primaryView); }
    // Moves the axis and nothing more; the tests run a Frame before they read the highlight that
    // results.
    void Thumb(const glm::vec2& position) { m_kit->Controller(true).SetAxis(0, position); }
    // One step of the chain, about the length of a frame at 90 Hz.
    void Frame() { m_kit->Chain().Update(0.011f); }
    void Tap(Button button)
    {
        m_kit->Press(true, button);
        m_kit->Release(true, button);
    }
    // Counts the haptic pulses since the controller's last ClearPulses, so within a test the
    // number adds up from step to step.
    size_t Pulses() const { return m_kit->Controller(true).GetPulses().size(); }

    std::unique_ptr<TwoHandToolchain> m_kit;
};

TEST(RadialDirectionTest, NamesVectorsAndSuffixesFollowTheTable)
{
    struct Row
    {
        int32_t direction;
        const char* name;
        glm::vec2 touchpad;
        // The touchpad vector laid into the xz plane: (x, y) becomes (x, 0, -y), so UpLeft (-0.55,
        // 1) turns into (-0.55, 0, -1).
        glm::vec3 plane;
        const char* suffix;
    };
    // Directions are written as plain numbers so that a renumbered enumerator fails here. The
    // number matters beyond this process: the highlighted direction is shared with the room as
    // such a value.
    const Row rows[] = {
        {0, "Up", {0, 1}, {0, 0, -1}, "_up"},
        {1, "Down", {0, -1}, {0, 0, 1}, "_down"},
        {2, "Left", {-1, 0}, {-1, 0, 0}, "_left"},
        {3, "Right", {1, 0}, {1, 0, 0}, "_right"},
        {4, "UpLeft", {-0.55f, 1}, {-0.55f, 0, -1}, "_upLeft"},
        {5, "UpRight", {0.55f, 1}, {0.55f, 0, -1}, "_upRight"},
        {6, "DownLeft", {-0.55f, -1}, {-0.55f, 0, 1}, "_downLeft"},
        {7, "DownRight", {0.55f, -1}, {0.55f, 0, 1}, "_downRight"},
        {8, "Center", {0, 0}, {0, 0, 0}, "_center"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        EXPECT_STREQ(RadialDirectionName(row.direction), row.name);
        EXPECT_EQ(RadialDirectionVector(row.direction), row.touchpad);
        EXPECT_EQ(RadialDirectionPlaneVector(row.direction), row.plane);
        EXPECT_EQ(RadialDirectionFromSuffix(row.suffix), row.direction);
    }
    // Values on either side of the table, including 9, the first one past Center, are answered
    // with "None" and a zero vector instead of reading outside it.
    for (int32_t other : {9, -1, 42})
    {
        EXPECT_STREQ(RadialDirectionName(other), "None");
        EXPECT_EQ(RadialDirectionVector(other), glm::vec2(0.0f));
    }
    // The suffix must match exactly: a capital letter, a trailing space, a missing underscore or
    // another spelling gives RadialNone.
    for (const char* unknown : {"", "_Up", "_up ", "up", "_centre"})
        EXPECT_EQ(RadialDirectionFromSuffix(unknown), RadialNone) << unknown;
}

TEST(RadialDirectionTest, ThumbPositionsChooseTheFourDirections)
{
    // Near the middle there is a dead zone: (0.2, 0.2), 0.28 from the centre, is still Center,
    // while 0.33 to the right already counts as Right. On a diagonal the horizontal direction
    // wins, so (0.5, 0.5) is Right and (-0.5, -0.5) is Left.
    const std::pair<glm::vec2, RadialDirection> cases[] = {
        {{0.2f, 0.2f}, RadialCenter},  {{0.0f, 0.0f}, RadialCenter}, {{0.5f, 0.5f}, RadialRight},
        {{-0.5f, 0.5f}, RadialLeft},   {{0.0f, -0.4f}, RadialDown},  {{0.0f, 1.0f}, RadialUp},
        {{0.33f, 0.0f}, RadialRight},  {{-0.5f, -0.5f}, RadialLeft}, {{0.1f, 0.9f}, RadialUp},
    };
    for (const auto& [touch, expected] : cases)
        EXPECT_EQ(RadialMenuComponent::ClassifyTouch(touch), expected) << touch.x << ", " << touch.y;
}

TEST(RadialDirectionTest, ThumbPositionsChooseTheSixSectors)
{
    // Six sectors have no plain Up or Down. A thumb straight up or down lies on the border between
    // two sectors and goes to the right-hand one: (0, 1) is UpRight and (0, -1) is DownRight.
    const std::pair<glm::vec2, RadialDirection> cases[] = {
        {{0.2f, 0.2f}, RadialCenter},      {{0.0f, 1.0f}, RadialUpRight},     {{0.0f, -1.0f}, RadialDownRight},
        {{1.0f, 0.0f}, RadialRight},       {{0.5f, 0.9f}, RadialUpRight},     {{-1.0f, 0.0f}, RadialLeft},
        {{-0.5f, 0.9f}, RadialUpLeft},     {{-0.5f, -0.9f}, RadialDownLeft},  {{0.5f, -0.9f}, RadialDownRight},
    };
    for (const auto& [touch, expected] : cases)
        EXPECT_EQ(HexaRadialMenuComponent::GetSectorFromTouchpad(touch.x, touch.y), expected)
            << touch.x << ", " << touch.y;
}

TEST_F(RadialMenuTest, ButtonsKeepCallbacksLabelsAndActiveSections)
{
    RadialMenuComponent& menu = Four();
    EXPECT_EQ(menu.GetButtonLabel(RadialUp), "");
    menu.SetButtonLabel(RadialUp, "Undo");
    menu.SetButtonLabel(RadialUp, "Redo");
    EXPECT_EQ(menu.GetButtonLabel(RadialUp), "Redo");

    int calls = 0;
    for (int32_t kind = 0; kind < 4; ++kind)
        menu.SetButtonCallback(RadialUp, kind, [&calls] { ++calls; });
    // Kind 7 is outside the four known kinds. The menu has to take the call without harm, and Up
    // still counts as the one active section below.
    menu.SetButtonCallback(RadialUp, 7, [&calls] { ++calls; });
    // The active sections are worked out by this call, not when a callback is set, so it comes
    // before GetActiveSections. It returns whether the menu has a section to open for.
    EXPECT_TRUE(menu.UpdateActiveSections());
    EXPECT_EQ(menu.GetActiveSections(), 1u);

    // Setting an empty function removes the callback of that kind and leaves the other kinds of
    // the button alone.
    menu.SetButtonCallback(RadialUp, RadialEnter, {});
    EXPECT_FALSE(menu.HasCallback(RadialUp, RadialEnter));
    EXPECT_TRUE(menu.HasCallback(RadialUp, RadialActivate));

    // Clearing takes away all four callbacks and the label at once. Up was the sole active
    // section, so the menu has nothing left to open for.
    menu.ClearButton(RadialUp);
    for (int32_t kind = 0; kind < 4; ++kind)
        EXPECT_FALSE(menu.HasCallback(RadialUp, kind));
    EXPECT_EQ(menu.GetButtonLabel(RadialUp), "");
    EXPECT_FALSE(menu.UpdateActiveSections());

    // The centre alone is no active section: the menu does not open on it.
    menu.SetButtonCallback(RadialCenter, RadialActivate, [&calls] { ++calls; });
    EXPECT_FALSE(menu.UpdateActiveSections());
    m_kit->Press(true, Button::Touchpad);
    EXPECT_FALSE(Open());
    EXPECT_EQ(calls, 0);
}

TEST_F(RadialMenuTest, ThumbOpensHighlightsActivatesAndCloses)
{
    RadialMenuComponent& menu = Four();
    CallbackLog log;
    log.Watch(menu, RadialUp);
    log.Watch(menu, RadialRight);
    log.Watch(menu, RadialCenter);

    m_kit->Press(true, Button::Touchpad);
    EXPECT_TRUE(Open());
    // The press opens the menu without choosing anything; a highlight needs a frame that reads the
    // thumb.
    EXPECT_EQ(menu.GetHighlighted(), RadialNone);

    Thumb({0.0f, 0.9f});
    Frame();
    // Entering a section and holding it happen in the same frame, in this order, and the section
    // change gives one pulse.
    EXPECT_EQ(log.Take(), (std::vector<std::string>{"Enter Up", "Hold Up"}));
    EXPECT_EQ(Pulses(), 1u);
    // The highlighted section takes the accent colour, the others grey.
    QV::GUIElement* root = menu.GetGUIRoot();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->GetElement("Up")->GetColor(), glm::vec4(0x3A / 255.0f, 0x9B / 255.0f, 0xDC / 255.0f, 1.0f));
    // Right has callbacks but is not highlighted, so it shows the grey with a red value of 40 out
    // of 255.
    EXPECT_FLOAT_EQ(root->GetElement("Right")->GetColor().r, 40.0f / 255.0f);

    Thumb({0.9f, 0.1f});
    Frame();
    EXPECT_EQ(menu.GetHighlighted(), RadialRight);
    // Drops the calls made on the way to Right, so that the release is checked alone.
    log.Take();
    EXPECT_EQ(Pulses(), 2u);

    m_kit->Release(true, Button::Touchpad);
    EXPECT_FALSE(Open());
    // The release activates the section without a Leave before it, and closing resets the
    // highlight to None. The third pulse belongs to the activation; the first two came from
    // entering Up and Right.
    EXPECT_EQ(log.Take(), std::vector<std::string>{"Activate Right"});
    EXPECT_EQ(menu.GetHighlighted(), RadialNone);
    EXPECT_EQ(Pulses(), 3u);
}

TEST_F(RadialMenuTest, MovingTheThumbFiresLeaveThenEnterThenHold)
{
    RadialMenuComponent& menu = Four();
    CallbackLog log;
    log.Watch(menu, RadialUp);
    log.Watch(menu, RadialRight);
    m_kit->Press(true, Button::Touchpad);
    Thumb({0.0f, 0.9f});
    Frame();
    log.Take();
    m_kit->Controller(true).ClearPulses();

    Thumb({0.9f, 0.1f});
    Frame();
    Frame();
    // Two frames on Right: the first leaves Up, enters Right and holds it, the second just holds.
    // Leave must come before Enter, so that an action can undo its preview before the next one
    // starts.
    EXPECT_EQ(log.Take(), (std::vector<std::string>{"Leave Up", "Enter Right", "Hold Right", "Hold Right"}));
    // One pulse for two frames: holding a section does not repeat it.
    EXPECT_EQ(Pulses(), 1u);
    EXPECT_FLOAT_EQ(m_kit->Controller(true).GetPulses()[0].strength, 1.0f);
}

TEST_F(RadialMenuTest, ReleasingOnTheCentreKeepsTheMenuOpenUntilTheNextClick)
{
    RadialMenuComponent& menu = Four();
    CallbackLog log;
    log.Watch(menu, RadialUp);
    log.Watch(menu, RadialCenter);

    m_kit->Press(true, Button::Touchpad);
    Thumb({0.0f, 0.0f});
    Frame();
    // With the thumb in the middle a frame highlights Center, which is a choice of its own and
    // differs from the None of a menu that has just opened.
    EXPECT_EQ(menu.GetHighlighted(), RadialCenter);
    m_kit->Release(true, Button::Touchpad);
    // The release that ends the opening click does not count as choosing the centre. A short click
    // therefore leaves the menu standing, and the centre is activated by the next full click.
    EXPECT_TRUE(Open());
    log.Take();

    Tap(Button::Touchpad);
    EXPECT_FALSE(Open());
    EXPECT_EQ(log.Take(), std::vector<std::string>{"Activate Center"});
}

TEST_F(RadialMenuTest, TriggerClicksTheHighlightedDirectionWhileOpen)
{
    RadialMenuComponent& menu = Four();
    CallbackLog log;
    log.Watch(menu, RadialDown);

    // Closed: the trigger belongs to the tool.
    m_kit->Press(true, Button::Trigger);
    // The handlers are called directly here to read their result: true means the menu took the
    // event, false leaves it to the tool. The first pointer is the hand that acts, the second the
    // other hand.
    EXPECT_FALSE(menu.OnPress(m_kit->Pointer(true), m_kit->Pointer(false), Button::Trigger));
    EXPECT_FALSE(menu.OnUnpress(m_kit->Pointer(true), m_kit->Pointer(false), Button::Trigger));
    m_kit->Release(true, Button::Trigger);

    m_kit->Press(true, Button::Touchpad);
    Thumb({0.0f, -0.9f});
    Frame();
    log.Take();
    // With the menu open, the trigger's press is taken and its release activates Down and closes
    // the menu, although the touchpad has not been let go.
    EXPECT_TRUE(menu.OnPress(m_kit->Pointer(true), m_kit->Pointer(false), Button::Trigger));
    EXPECT_TRUE(menu.OnUnpress(m_kit->Pointer(true), m_kit->Pointer(false), Button::Trigger));
    EXPECT_FALSE(Open());
    EXPECT_EQ(log.Take(), std::vector<std::string>{"Activate Down"});
}

TEST_F(RadialMenuTest, DemoModeIgnoresPressesButNotReleases)
{
    RadialMenuComponent& menu = Four();
    CallbackLog log;
    log.Watch(menu, RadialLeft);
    m_kit->Press(true, Button::Touchpad);
    Thumb({-0.9f, 0.0f});
    Frame();
    log.Take();

    // Demo mode starts while the menu is open with Left highlighted. The new trigger press is
    // refused, but letting go of the touchpad still activates Left and closes the menu, so it
    // cannot stay stuck open.
    ConfigManager::SetBoolVariable("demoMode", true);
    EXPECT_FALSE(menu.OnPress(m_kit->Pointer(true), m_kit->Pointer(false), Button::Trigger));
    m_kit->Release(true, Button::Touchpad);
    EXPECT_EQ(log.Take(), std::vector<std::string>{"Activate Left"});
    m_kit->Press(true, Button::Touchpad);
    // Shows two things at once: the release above closed the menu, and a press in demo mode does
    // not open it again.
    EXPECT_FALSE(Open());
}

TEST_F(RadialMenuTest, UntouchingThePadLeavesTheHighlightedDirection)
{
    RadialMenuComponent& menu = Four();
    CallbackLog log;
    log.Watch(menu, RadialUp);
    m_kit->Press(true, Button::Touchpad);
    Thumb({0.0f, 0.9f});
    Frame();
    log.Take();
    // Lifting the thumb fires Leave, yet the result is false: the menu reacts to the event without
    // claiming it. For the trigger it does nothing at all.
    EXPECT_FALSE(menu.OnUntouch(m_kit->Pointer(true), m_kit->Pointer(false), Button::Touchpad));
    EXPECT_EQ(log.Take(), std::vector<std::string>{"Leave Up"});
    EXPECT_FALSE(menu.OnUntouch(m_kit->Pointer(true), m_kit->Pointer(false), Button::Trigger));
    EXPECT_TRUE(log.Take().empty());
}

TEST_F(RadialMenuTest, PointingModeFollowsThePointerTipAndClosesBeyondHalfAMetre)
{
    SetTouchpadMode(false);
    RadialMenuComponent& menu = Four();
    CallbackLog log;
    log.Watch(menu, RadialUp);
    log.Watch(menu, RadialRight);
    // The controller 1 m in front of the viewer (at the origin): the menu faces back along -y.
    const glm::vec3 start(0.0f, 1.0f, 1.0f);
    m_kit->Controller(true).SetPose(start);
    m_kit->Press(true, Button::Touchpad);
    ASSERT_TRUE(Open());
    // The menu is placed at the pointer's tip, 0.07 below the controller along z: (0, 1, 1) gives
    // (0, 1, 0.93).
    const glm::vec3 tip = start + glm::vec3(0.0f, 0.0f, -0.07f);
    EXPECT_EQ(menu.GetPlacementPosition(), tip);
    // Columns 0 and 2 are the menu's right and facing axes. For a rotation this makes column 1
    // point along +z, the world's up, which is why the Up target stands above the tip.
    EXPECT_EQ(glm::vec3(menu.GetPlacementRotation()[0]), glm::vec3(1.0f, 0.0f, 0.0f));
    EXPECT_EQ(glm::vec3(menu.GetPlacementRotation()[2]), glm::vec3(0.0f, -1.0f, 0.0f));
    EXPECT_EQ(Display().GetRadialTransform(true)[3], glm::vec4(tip, 1.0f));

    Frame();
    EXPECT_EQ(menu.GetHighlighted(), RadialCenter);
    // Each target stands 0.1 from the tip in its direction: Up at (0, 1, 1.03), Right at (0.1, 1,
    // 0.93).
    EXPECT_EQ(menu.GetTarget(RadialUp)->m_position, tip + glm::vec3(0.0f, 0.0f, 0.1f));
    EXPECT_EQ(menu.GetTarget(RadialRight)->m_position, tip + glm::vec3(0.1f, 0.0f, 0.0f));
    EXPECT_FALSE(menu.GetTarget(RadialDown)->m_enabled) << "a direction without callbacks cannot be pointed at";

    struct Step
    {
        glm::vec3 offset;
        RadialDirection highlighted;
        bool open;
    };
    // Offsets are measured from the opening pose, not from the step before. The menu stays where
    // it opened while the tip moves by the same offset, so 0.1 along z puts the tip exactly on the
    // Up target.
    const Step steps[] = {
        {{0.0f, 0.0f, 0.1f}, RadialUp, true},
        {{0.1f, 0.0f, 0.0f}, RadialRight, true},
        {{0.0f, 0.0f, -0.1f}, RadialCenter, true}, // Down has no callback
        {{0.0f, 0.5f, 0.0f}, RadialCenter, true},  // exactly 0.5 away stays open
        {{0.0f, 0.6f, 0.0f}, RadialCenter, false},
    };
    for (const Step& step : steps)
    {
        m_kit->Controller(true).SetPose(start + step.offset);
        Frame();
        EXPECT_EQ(Open(), step.open) << step.offset.x << " " << step.offset.y << " " << step.offset.z;
        // The highlight is compared for open steps alone; the last step, 0.6 away, is there to
        // close the menu.
        if (step.open)
        {
            EXPECT_EQ(menu.GetHighlighted(), step.highlighted);
        }
    }
    // Closing by pointing away fires nothing.
    const std::vector<std::string> calls = log.Take();
    // Enter, Hold and Leave calls are expected in the log, because the tip passed over Up and
    // Right; just the activations must be missing.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Activate Up") + std::count(calls.begin(), calls.end(), "Activate Right"), 0);
}

TEST_F(RadialMenuTest, TriggerReleaseWhileClosedReplacesTheMenuInPointingMode)
{
    SetTouchpadMode(false);
    RadialMenuComponent& menu = Four();
    // Gives the menu an active section, so that its staying closed below is not owed to having
    // nothing to show.
    menu.SetButtonCallback(RadialUp, RadialActivate, [] {});
    m_kit->Controller(true).SetPose(glm::vec3(0.3f, 1.0f, 1.0f));
    EXPECT_FALSE(menu.OnUnpress(m_kit->Pointer(true), m_kit->Pointer(false), Button::Trigger));
    EXPECT_FALSE(Open());
    // The release is not taken and opens nothing, but it moves the closed menu to the tip of the
    // current pose: 1 - 0.07 = 0.93 along z.
    EXPECT_EQ(menu.GetPlacementPosition(), glm::vec3(0.3f, 1.0f, 0.93f));
}

TEST_F(RadialMenuTest, SpatialDisplaySpreadsThePointingTargetsLess)
{
    SetTouchpadMode(false);
    // Set before the menu opens, since the spread of the targets depends on it.
    m_kit->SetDeviceState(5);
    RadialMenuComponent& menu = Four();
    menu.SetButtonCallback(RadialLeft, RadialActivate, [] {});
    m_kit->Controller(true).SetPose(glm::vec3(0.0f, 1.0f, 1.0f));
    m_kit->Press(true, Button::Touchpad);
    menu.Update(0.01f);
    const glm::vec3 tip(0.0f, 1.0f, 0.93f);
    // The target is 0.03 from the tip here instead of 0.1. The position comes out of a rotation,
    // hence a tolerance and not an exact comparison.
    EXPECT_NEAR(glm::distance(menu.GetTarget(RadialLeft)->m_position, tip + glm::vec3(-0.03f, 0.0f, 0.0f)), 0.0f, 1e-6f);
}

TEST_F(RadialMenuTest, SixSectorsByThumbAndByPointing)
{
    HexaRadialMenuComponent& menu = Hexa();
    CallbackLog log;
    log.Watch(menu, RadialUpRight);
    log.Watch(menu, RadialLeft);
    m_kit->Press(true, Button::Touchpad);
    ASSERT_TRUE(Open());
    Thumb({0.5f, 0.9f});
    Frame();
    EXPECT_EQ(menu.GetHighlighted(), RadialUpRight);
    // A sector without callbacks is still chosen by the thumb.
    Thumb({0.5f, -0.9f});
    Frame();
    EXPECT_EQ(menu.GetHighlighted(), RadialDownRight);
    Thumb({-0.9f, 0.0f});
    m_kit->Release(true, Button::Touchpad);
    Frame();
    // Empties the log of the thumb part before the same menu is used again by pointing.
    log.Take();

    SetTouchpadMode(false);
    const glm::vec3 start(0.0f, 1.0f, 1.0f);
    m_kit->Controller(true).SetPose(start);
    m_kit->Press(true, Button::Touchpad);
    Frame();
    EXPECT_TRUE(menu.GetTarget(RadialUpRight)->m_enabled);
    // In pointing mode a sector without callbacks has its target disabled, unlike the thumb, which
    // could choose DownRight above.
    EXPECT_FALSE(menu.GetTarget(RadialDownRight)->m_enabled);
    const glm::vec3 upRight = menu.GetTarget(RadialUpRight)->m_position;
    // The direction (0.55, 1) scaled by 0.1 gives 0.055 to the right and 0.1 up from the tip. From
    // the start pose this is (0.055, 1, 1 - 0.07 + 0.1), so z is 1.03.
    EXPECT_NEAR(glm::distance(upRight, start + glm::vec3(0.055f, 0.0f, 0.1f - 0.07f)), 0.0f, 1e-6f);
    // Adding 0.07 turns a wanted tip position back into a controller position: z 1.03 needs the
    // controller at 1.10.
    m_kit->Controller(true).SetPose(upRight + glm::vec3(0.0f, 0.0f, 0.07f));
    Frame();
    EXPECT_EQ(menu.GetHighlighted(), RadialUpRight);
    // Pointing at a sector without callbacks gives the centre.
    m_kit->Controller(true).SetPose(menu.GetTarget(RadialDownRight)->m_position + glm::vec3(0.0f, 0.0f, 0.07f));
    Frame();
    EXPECT_EQ(menu.GetHighlighted(), RadialCenter);
    // The tip is now 0.6 from where the menu opened, beyond the 0.5 limit, which the six-button
    // menu shares with the four-button one.
    m_kit->Controller(true).SetPose(start + glm::vec3(0.0f, 0.0f, 0.6f));
    Frame();
    EXPECT_FALSE(Open());
}

TEST_F(RadialMenuTest, OpenFlagAndHighlightReachTheRoom)
{
    RadialMenuComponent& menu = Four();
    menu.SetButtonCallback(RadialRight, RadialActivate, [] {});
    MultiplayerClient& client = *m_kit->GetCore().GetMultiplayerClient();
    StateSync::WorldState& world = *m_kit->GetCore().GetWorldState();
    // Must exist before the press, and lives to the end of the test, so that both the opening and
    // the closing are recorded.
    TestSupport::ClientRecording recording(client); // Recording: the client stores what it shares.
    m_kit->Press(true, Button::Touchpad);
    Thumb({0.9f, 0.0f});
    Frame();
    EXPECT_EQ(world.Get(StateSync::Global::AreRightRadialMenusOpen), 1u);
    // The highlighted direction travels as its number in one byte: 3 for Right.
    EXPECT_EQ(world.Get(StateSync::Global::RightRadialMenuSelection, 0), uint8_t(RadialRight));
    m_kit->Release(true, Button::Touchpad);
    // A frame runs after the release before the shared flag is read, just as one ran after the
    // press.
    Frame();
    EXPECT_EQ(world.Get(StateSync::Global::AreRightRadialMenusOpen), 0u);
}
} // namespace
