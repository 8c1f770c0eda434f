// The tool chain between two scripted controllers and the tools of a small "Toolchain.xml": how the slots of
// each hand fill from the configuration, where controller events go, how a hand cycles through its slots (A/X,
// and a grip tap on controllers without an A button), switching tools by name, what is shared with other users
// and what is written back to the configuration.

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "App/AppTestSupport.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "ProbeComponents.h"
#include "Scene/Projects/SceneTestSupport.h"
#include "Interface/ScreenSaver/ScreenSaver.h"
#include "Support/ClientRecording.h"
#include "Support/LogCapture.h"
#include "Support/ToolTestKit.h"
#include "Toolchain/IToolchainMenus.h"
#include "Online/UsageReporter/UsageReporter.h"

namespace
{
using namespace ToolchainTest;
using Button = QV::VR::IController::Button;
using TestSupport::TwoHandToolchain;

// Each tool has just a plain scene, so whatever turns up in the probe log comes from probes a test
// has added. Several display names differ from the names, which lets a test tell which of the two
// it was given.
const char* const k_tools = R"(<tools>
  <tool name="None" displayName="No Tool" order="0"><component class="DefaultToolScene"/></tool>
  <tool name="transformTool" displayName="Transform" order="1"><component class="DefaultToolScene"/></tool>
  <tool name="CutplaneTool" displayName="Cut Plane" order="2"><component class="DefaultToolScene"/></tool>
  <tool name="CountingTool" displayName="Counting" order="3"><component class="DefaultToolScene"/></tool>
  <tool name="KeyFrameTool" displayName="KeyFrame Tool" order="4"><component class="DefaultToolScene"/></tool>
  <tool name="ToolSelector" displayName="Tools" order="5"><component class="DefaultToolScene"/></tool>
</tools>)";

// The menus as the tool chain sees them: each call is recorded, then the hand's tool is set.
class RecordingMenus final : public IToolchainMenus
{
public:
    explicit RecordingMenus(Toolchain& chain) : m_chain(chain) {}
    // Records only what goes through the menus; a test that calls SetPrimaryTool on the chain
    // directly leaves no entry. The chain in turn must not send that call back to the menus, or
    // the two would call each other without end.
    void SetTool(bool primary, const std::string& name) override
    {
        calls.push_back(std::string(primary ? "right " : "left ") + name);
        primary ? m_chain.SetPrimaryTool(name) : m_chain.SetSecondaryTool(name);
    }
    std::vector<std::string> calls;

private:
    // A plain reference, so this object must not be used after the chain is gone.
    Toolchain& m_chain;
};

class RecordingUsage final : public UsageReporter
{
public:
    // std::to_string writes a float with six decimals, so a frame of 0.5 s is recorded as the key
    // followed by 0.500000.
    void UpdateLogTime(const std::string& key, float dt) override { entries.push_back(key + " " + std::to_string(dt)); }
    std::vector<std::string> entries;
};

// Keeps one kit and its menus per test. Tests with a table of cases also call SetUp and TearDown
// themselves to get a new kit for each case, so SetUp must cope with an existing kit and TearDown
// with none.
class ToolchainTest : public ::testing::Test
{
protected:
    // Done once before any test loads the configuration, so that the suite works in a home of its
    // own.
    static void SetUpTestSuite() { AppTest::UsePrivateHome("ToolchainTest"); }

    void SetUp() override
    {
        ConfigManager::Init();
        ConfigManager::LoadConfig();
        // The configuration is static and outlives a test, so names left by an earlier one would
        // fill the slots here. An empty key makes the slot take its default tool.
        for (const char* key : {"tool_0_primary", "tool_1_primary", "tool_2_primary", "tool_0_secondary",
                                "tool_1_secondary", "tool_2_secondary"})
            ConfigManager::SetStringVariable(key, "");
        // In demo mode A/X does not change the slot, so the cycling tests need it off.
        ConfigManager::SetBoolVariable("demoMode", false);
        ConfigManager::SetVariableChangedCallback({});
        // The kit installs the scene's device queries, and the one it replaces would clear them when it goes.
        m_menus.reset();
        m_kit.reset();
        m_kit = std::make_unique<TwoHandToolchain>(k_tools);
        m_menus = std::make_unique<RecordingMenus>(m_kit->Chain());
        m_kit->Chain().SetMenus(m_menus.get());
        // The probe log is shared by all tests and is cleared last, so that nothing from the
        // set-up remains in it.
        ProbeLog().clear();
    }
    void TearDown() override
    {
        // The callback can refer to a local of the test body, as the one in the saving test does,
        // and that local no longer exists here.
        ConfigManager::SetVariableChangedCallback({});
        // The menus hold a reference to the chain, so they go before the kit.
        m_menus.reset();
        m_kit.reset();
    }

    Toolchain& Chain() { return m_kit->Chain(); }
    // Gives the three slots as one string, such as "transformTool CutplaneTool None". A dash marks
    // a slot without a tool, whereas None is a tool of that name.
    std::string Slots(bool right)
    {
        std::string names;
        for (uint64_t slot = 0; slot < 3; ++slot)
        {
            const std::shared_ptr<Tool> tool = Chain().GetSlotTool(right, slot);
            names += (slot ? " " : "") + (tool ? tool->GetName() : std::string("-"));
        }
        return names;
    }
    // Fills the right hand's slots with these tools (slot 0 ends active).
    void FillRight(const char* slot0, const char* slot1, const char* slot2)
    {
        ConfigManager::SetStringVariable("tool_0_primary", slot0);
        ConfigManager::SetStringVariable("tool_1_primary", slot1);
        ConfigManager::SetStringVariable("tool_2_primary", slot2);
        // Slots are filled only when the chain gets its controllers for the first time, so the
        // keys have to be written before this and the helper works once per kit.
        m_kit->AssignControllers();
        // The filling itself goes through the menus; its calls are dropped so that a test sees
        // only its own.
        m_menus->calls.clear();
    }
    // A probe on the named tool of a hand, resorted into its tool.
    template <int N>
    Probe<N>* ProbeOn(bool right, const std::string& name, int32_t mode, int32_t priority, bool consumes = false)
    {
        // Each hand has its own instance of a tool, so a probe put on one hand's tool does not
        // hear the other's events.
        const std::shared_ptr<Tool> tool =
            right ? Chain().GetFactory().FindTool(name) : Chain().GetFactory().FindSecondaryTool(name);
        // N makes each probe a class of its own with its own slot. Using the same N twice on one
        // tool would replace the first probe.
        Probe<N>* probe = AddProbe<N>(*tool, mode, priority, consumes);
        tool->SortComponents();
        return probe;
    }

    // Declared before the menus, so that members destroyed in reverse order also let the menus go
    // first.
    std::unique_ptr<TwoHandToolchain> m_kit;
    std::unique_ptr<RecordingMenus> m_menus;
};

TEST_F(ToolchainTest, EachHandFillsItsSlotsOnceFromTheConfigurationLastSlotFirst)
{
    struct Case
    {
        const char* configured[3];
        const char* slots;
    };
    // Empty keys give the defaults. In the third row each name is refused, the selector as well as
    // the unknown name and the one in the wrong case, and each slot falls back to its own default.
    // The last row shows that a tool may sit in two slots and that None is a valid choice.
    const Case cases[] = {
        {{"", "", ""}, "transformTool CutplaneTool None"},
        {{"CountingTool", "transformTool", "CutplaneTool"}, "CountingTool transformTool CutplaneTool"},
        {{"ToolSelector", "Bogus", "countingtool"}, "transformTool CutplaneTool None"},
        {{"None", "None", "KeyFrameTool"}, "None None KeyFrameTool"},
    };
    for (const Case& test : cases)
    {
        // A chain fills its slots once, so each case needs a new one.
        SetUp();
        for (int slot = 0; slot < 3; ++slot)
        {
            const std::string index = std::to_string(slot);
            ConfigManager::SetStringVariable(("tool_" + index + "_primary").c_str(), test.configured[slot]);
            // The left hand gets the names in reverse: in the second row its slot 0 is
            // CutplaneTool and its slot 2 CountingTool. Mixing up the two hands' keys would
            // therefore show.
            ConfigManager::SetStringVariable(("tool_" + index + "_secondary").c_str(), test.configured[2 - slot]);
        }
        m_kit->AssignControllers();
        EXPECT_EQ(Slots(true), test.slots) << test.slots;
        const std::string left = Slots(false);
        EXPECT_EQ(Chain().GetActiveSlot(true), 0);
        // Filling runs 2, 1, 0, so slot 1 was the active one just before slot 0.
        EXPECT_EQ(Chain().GetPreviousSlot(true), 1);
        EXPECT_EQ(Chain().GetActiveSlot(false), 0);
        // The secondary hand first, each from slot 2 down to slot 0.
        ASSERT_EQ(m_menus->calls.size(), 6u);
        // rfind with position 0 can match only at the very start, which makes it a test for the
        // prefix.
        EXPECT_EQ(m_menus->calls[0].rfind("left ", 0), 0u);
        // Entries 0 to 2 belong to the left hand and 3 to 5 to the right, so entry 3 is the right
        // hand's slot 2 and entry 5 its slot 0.
        EXPECT_EQ(m_menus->calls[3], "right " + Chain().GetSlotTool(true, 2)->GetName());
        EXPECT_EQ(m_menus->calls[5], "right " + Chain().GetSlotTool(true, 0)->GetName());
        EXPECT_EQ(Chain().GetPrimaryToolName(), Chain().GetSlotTool(true, 0)->GetName());

        // Later assignments only re-bind the controllers.
        m_menus->calls.clear();
        // A different controller object for the same hand makes this a real change. The active
        // tool must follow to the new controller while the slots stay as they were and the menus
        // are not called.
        auto other = std::make_shared<TestSupport::ScriptedController>(true);
        Chain().SetControllers(nullptr, other, m_kit->Pointer(false));
        EXPECT_TRUE(m_menus->calls.empty());
        EXPECT_EQ(Slots(false), left);
        EXPECT_EQ(Chain().GetActiveTool(other)->GetController(), other);
        TearDown();
    }
}

TEST_F(ToolchainTest, AssigningControllersSetsTheHandFlagsAndIgnoresTheSamePair)
{
    auto& right = m_kit->Controller(true);
    right.m_secondary = true; // a stale flag is corrected
    m_kit->AssignControllers();
    EXPECT_EQ(Chain().GetController(), m_kit->Pointer(true));
    EXPECT_EQ(Chain().GetOtherController(), m_kit->Pointer(false));
    EXPECT_FALSE(right.m_secondary);
    EXPECT_TRUE(m_kit->Controller(false).m_secondary);
    EXPECT_EQ(Chain().GetActiveTool(m_kit->Pointer(true))->GetController(), m_kit->Pointer(true));
    EXPECT_EQ(Chain().GetActiveTool(m_kit->Pointer(false))->GetController(), m_kit->Pointer(false));
    EXPECT_TRUE(Chain().GetActiveTool(m_kit->Pointer(true))->IsPrimary());
    EXPECT_EQ(Chain().GetActiveTool(nullptr), nullptr);

    // Swapped hands are a change; the same pair again is not.
    Chain().SetControllers(nullptr, m_kit->Pointer(false), m_kit->Pointer(true));
    EXPECT_TRUE(right.m_secondary);
    // Set wrong on purpose: a repeated assignment would turn it back to true, so a flag that stays
    // false shows that the same pair was ignored.
    right.m_secondary = false;
    Chain().SetControllers(nullptr, m_kit->Pointer(false), m_kit->Pointer(true));
    EXPECT_FALSE(right.m_secondary);

    // A device without controllers leaves both hands empty: names are empty, events are dropped.
    Chain().SetControllers(nullptr, nullptr, nullptr);
    EXPECT_EQ(Chain().GetController(), nullptr);
    EXPECT_EQ(Chain().GetPrimaryToolName(), "");
    EXPECT_EQ(Chain().GetSecondaryToolName(), "");
}

TEST_F(ToolchainTest, EventsReachTheActiveToolOfTheControllersHandInInputOrder)
{
    m_kit->AssignControllers();
    // The five probes separate the rules. Probe 2 always runs and comes before the queue; probe 1
    // has the higher priority and consumes the event, so probe 0 never hears one. Probe 3 is on
    // the other hand, and probe 4 on a tool whose slot is not active.
    ProbeOn<0>(true, "transformTool", ToolComponent::k_queue, 1);
    ProbeOn<1>(true, "transformTool", ToolComponent::k_queue, 5, true);
    ProbeOn<2>(true, "transformTool", ToolComponent::k_always, 0);
    ProbeOn<3>(false, "transformTool", ToolComponent::k_always, 0);
    ProbeOn<4>(true, "CutplaneTool", ToolComponent::k_always, 0);

    m_kit->Press(true, Button::Trigger);
    m_kit->Touch(true, Button::Touchpad);
    m_kit->Untouch(true, Button::Touchpad);
    m_kit->Release(true, Button::Trigger);
    // The number after each event is the button's value: 4 for the trigger and 3 for the touchpad
    // here, 2 for the grip below.
    EXPECT_EQ(ProbeLog(), (std::vector<std::string>{"2:press 4", "1:press 4", "2:touch 3", "1:touch 3",
                                                    "2:untouch 3", "1:untouch 3", "2:unpress 4", "1:unpress 4"}));
    ProbeLog().clear();
    m_kit->Press(false, Button::Grip);
    EXPECT_EQ(ProbeLog(), std::vector<std::string>{"3:press 2"});

    // Dropped: an event without controller, and every event while a movie is captured.
    ProbeLog().clear();
    Chain().OnPress(nullptr, m_kit->Pointer(false), Button::Trigger);
    // Stays on for the rest of the test, so the three inputs that follow, on both hands, must all
    // be dropped.
    m_kit->GetCore().GetKeyFrameManager()->SetIsCapturing(true);
    m_kit->Press(true, Button::Trigger);
    m_kit->Release(true, Button::AX);
    m_kit->Touch(false, Button::Touchpad);
    EXPECT_TRUE(ProbeLog().empty());
    EXPECT_EQ(Chain().GetActiveSlot(true), 0) << "a dropped A/X release does not cycle";
}

TEST_F(ToolchainTest, ReleasingAXCyclesToTheNextSlotHoldingATool)
{
    struct Case
    {
        const char* slots[3];
        uint64_t from;
        uint64_t to;
    };
    // The search starts after the current slot, wraps around and passes over None. From slot 1 in
    // the second row, slot 2 is None and the search ends at 0; from slot 0 in the third, slot 1 is
    // passed and it ends at 2. If no other slot has a tool, the active slot stays.
    const Case cases[] = {
        {{"transformTool", "CutplaneTool", "None"}, 0, 1},
        {{"transformTool", "CutplaneTool", "None"}, 1, 0},
        {{"transformTool", "None", "CountingTool"}, 0, 2},
        {{"None", "None", "None"}, 0, 0},
        {{"None", "CountingTool", "None"}, 1, 1},
    };
    for (const Case& test : cases)
    {
        SetUp();
        FillRight(test.slots[0], test.slots[1], test.slots[2]);
        Chain().ActivateSlot(true, test.from);
        // ActivateSlot goes through the menus too, so its call is removed before the cycle is
        // counted.
        m_menus->calls.clear();
        // Starts recording only now, so the names shared while filling and activating are not
        // counted.
        TestSupport::SharedChanges shared(*m_kit->GetCore().GetMultiplayerClient());
        m_kit->Controller(true).ClearPulses();
        m_kit->Press(true, Button::AX);
        m_kit->Release(true, Button::AX);
        EXPECT_EQ(Chain().GetActiveSlot(true), int32_t(test.to)) << test.slots[0] << test.slots[1] << test.slots[2];
        // The menus are asked only when the slot really changes.
        EXPECT_EQ(m_menus->calls.size(), test.to == test.from ? 0u : 1u);
        // The names go to the other users even when nothing changed; the hand feels the cycle.
        EXPECT_GE(shared.Count(IStateProcessor::ToolNames), 1u);
        ASSERT_EQ(m_kit->Controller(true).GetPulses().size(), 1u);
        EXPECT_EQ(m_kit->Controller(true).GetPulses()[0].strength, 0.2f);
        EXPECT_EQ(m_kit->Controller(true).GetPulses()[0].axis, 0);
        TearDown();
    }
}

TEST_F(ToolchainTest, AXCyclesEvenWhenConsumedButNeverInDemoMode)
{
    FillRight("transformTool", "CutplaneTool", "CountingTool");
    // Consuming keeps an event from further components but not from the chain's own cycling. The
    // log entry below shows that the probe did receive the release.
    ProbeOn<0>(true, "transformTool", ToolComponent::k_always, 0, true);
    m_kit->Release(true, Button::AX);
    EXPECT_EQ(Chain().GetPrimaryToolName(), "CutplaneTool");
    EXPECT_EQ(ProbeLog(), std::vector<std::string>{"0:unpress 1"});

    ConfigManager::SetBoolVariable("demoMode", true);
    m_kit->Controller(true).ClearPulses();
    // Demo mode suppresses the whole gesture: the tool stays and the hand gets no pulse.
    m_kit->Release(true, Button::AX);
    EXPECT_EQ(Chain().GetPrimaryToolName(), "CutplaneTool");
    EXPECT_TRUE(m_kit->Controller(true).GetPulses().empty());
    // Other buttons never cycle.
    ConfigManager::SetBoolVariable("demoMode", false);
    // The grip is not in this list because on controllers without an A button a tap of it does
    // cycle, as the next test shows.
    for (Button button : {Button::Menu, Button::Touchpad, Button::Trigger})
        m_kit->Release(true, button);
    EXPECT_EQ(Chain().GetPrimaryToolName(), "CutplaneTool");
}

TEST_F(ToolchainTest, AGripTapCyclesOnlyOnControllersWithoutAnAButton)
{
    struct Case
    {
        const char* what;
        bool hasButtonA;
        float held;         // seconds of frame updates between press and release
        bool pressSeen;     // the press reached the chain
        bool triggerHeld;
        bool cycles;
    };
    // The limit of a quarter second is itself too long: 0.2 s cycles and 0.25 s does not. When the
    // press was not seen the timer never started, so the 1.0 s of updates do not count and the
    // release is taken as a tap.
    const Case cases[] = {
        {"a short tap", false, 0.2f, true, false, true},
        {"held a quarter second", false, 0.25f, true, false, false},
        {"held longer", false, 1.0f, true, false, false},
        {"with the trigger held", false, 0.1f, true, true, false},
        {"a release whose press was not seen", false, 1.0f, false, false, true},
        {"controllers with an A button", true, 0.1f, true, false, false},
    };
    for (const Case& test : cases)
    {
        SetUp();
        // Set after SetUp, which creates a new kit and with it a new device.
        m_kit->Device().hasButtonA = test.hasButtonA;
        FillRight("transformTool", "CutplaneTool", "None");
        if (test.pressSeen)
            m_kit->Press(true, Button::Grip);
        // Changes the state on the controller itself instead of using the kit's Press, so that the
        // trigger is simply down when the grip is released.
        m_kit->Controller(true).SetPressed(Button::Trigger, test.triggerHeld);
        // Frame updates of 0.05 s, as many as fit the time held.
        for (float t = 0.0f; t + 0.025f < test.held; t += 0.05f)
            Chain().Update(0.05f);
        m_kit->Release(true, Button::Grip);
        EXPECT_EQ(Chain().GetPrimaryToolName(), test.cycles ? "CutplaneTool" : "transformTool") << test.what;
        // The timer starts again with the next press.
        m_kit->Press(true, Button::Grip);
        m_kit->Controller(true).SetPressed(Button::Trigger, false);
        m_kit->Release(true, Button::Grip);
        // No update runs during this second tap, so it counts as short. From slot 0 it moves to 1;
        // if the first tap had already moved to 1, slot 2 is None and the search wraps to 0. With
        // an A button the slot stays at 0.
        EXPECT_EQ(Chain().GetActiveSlot(true), test.hasButtonA ? 0 : (test.cycles ? 0 : 1)) << test.what;
        TearDown();
    }
}

TEST_F(ToolchainTest, SwitchingByNameReplacesTheActiveSlotAndRefusesUnknownNames)
{
    FillRight("transformTool", "CutplaneTool", "None");
    // Set on the chain directly: the new tool takes the place of transformTool in the active slot
    // 0, and the other two slots keep theirs.
    const std::shared_ptr<Tool> counting = Chain().SetPrimaryTool("CountingTool");
    ASSERT_NE(counting, nullptr);
    EXPECT_EQ(Slots(true), "CountingTool CutplaneTool None");
    EXPECT_EQ(counting->GetController(), m_kit->Pointer(true));
    EXPECT_FALSE(counting->IsScenePending()) << "handed out with its scene initialised";

    // Unknown, empty, wrong case and a trailing blank: a name must match exactly. Null comes back
    // for both hands, and the slots are compared afterwards to show that a refused name changes
    // nothing.
    for (const char* name : {"Bogus", "", "countingtool", "CountingTool "})
    {
        TestSupport::LogCapture log;
        EXPECT_EQ(Chain().SetPrimaryTool(name), nullptr) << name;
        EXPECT_EQ(Chain().SetSecondaryTool(name), nullptr) << name;
        EXPECT_TRUE(log.Contains(std::string("Unknown tool: ") + name)) << name;
    }
    EXPECT_EQ(Slots(true), "CountingTool CutplaneTool None");

    // A hand without controller gets the tool handed back and keeps its slots.
    Chain().SetControllers(nullptr, nullptr, m_kit->Pointer(false));
    EXPECT_NE(Chain().SetPrimaryTool("transformTool"), nullptr);
    EXPECT_EQ(Slots(true), "CountingTool CutplaneTool None");
}

TEST_F(ToolchainTest, LeavingTheKeyFrameToolStopsTheIntroSequence)
{
    FillRight("KeyFrameTool", "CutplaneTool", "None");
    KeyFrameManager* keyFrames = m_kit->GetCore().GetKeyFrameManager();
    // Turned on by hand, so that the flag shows whether a switch has stopped the sequence.
    keyFrames->SetPlayIntroSequence(true);
    Chain().SetPrimaryTool("KeyFrameTool");
    EXPECT_TRUE(keyFrames->GetPlayIntroSequence()) << "setting the same tool again does nothing";
    Chain().SetPrimaryTool("CountingTool");
    EXPECT_FALSE(keyFrames->GetPlayIntroSequence());
    // On again to show that leaving is what counts: going from CountingTool to transformTool does
    // not touch the flag.
    keyFrames->SetPlayIntroSequence(true);
    Chain().SetPrimaryTool("transformTool");
    EXPECT_TRUE(keyFrames->GetPlayIntroSequence());
}

// The two strings of a tool-names record: the secondary hand's name, then the primary's.
std::pair<std::string, std::string> ToolNamesOf(const TestSupport::RecordedUpdate& record)
{
    // After these 8 bytes each string is a 4-byte length followed by its characters without a
    // terminator. The name None at offset 8 has length 4, so the next string begins at 8 + 4 + 4 =
    // 16.
    size_t at = 8; // state id and user slot
    auto next = [&]
    {
        int32_t length = 0;
        // Copied rather than read through a cast pointer, because after a name of odd length the
        // next one does not start on a multiple of four.
        std::memcpy(&length, record.bytes.data() + at, 4);
        std::string text(record.bytes.data() + at + 4, size_t(length));
        at += 4 + size_t(length);
        return text;
    };
    // Each call moves the offset on, so the first string has to be read before the second.
    std::string first = next();
    return {first, next()};
}

TEST_F(ToolchainTest, OtherUsersLearnTheToolNamesTheHardwareAndTheCutPlaneOffset)
{
    FillRight("transformTool", "CutplaneTool", "None");
    ConfigManager::SetFloatVariable("cutplaneAngleOffset", 0.75f);
    m_kit->Device().deviceType = QV::k_deviceHtc;
    // Created after the slots are filled, so only the switches below are recorded.
    TestSupport::SharedChanges shared(*m_kit->GetCore().GetMultiplayerClient());

    Chain().SetPrimaryTool("CountingTool");
    std::vector<uint32_t> ids = shared.Ids();
    ASSERT_EQ(ids, std::vector<uint32_t>{IStateProcessor::ToolNames});
    // The left hand's keys were left empty, so its name is the default transformTool.
    EXPECT_EQ(ToolNamesOf(shared.Records()[0]), std::make_pair(std::string("transformTool"), std::string("CountingTool")));

    shared.Clear();
    Chain().SetSecondaryTool("CutplaneTool");
    ids = shared.Ids();
    // A switch of the secondary hand sends three records where the primary sent one: the names,
    // then the hardware type and the cut plane offset set above.
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(ids[0], IStateProcessor::ToolNames);
    EXPECT_EQ(ToolNamesOf(shared.Records()[0]), std::make_pair(std::string("CutplaneTool"), std::string("CountingTool")));
    EXPECT_EQ(ids[1], IStateProcessor::HardwareType);
    // The device type is the last byte of its record, and the offset further down the last four
    // bytes of its own, so both are read from the end without decoding what comes before.
    EXPECT_EQ(uint8_t(shared.Records()[1].bytes.back()), uint8_t(QV::k_deviceHtc));
    EXPECT_EQ(ids[2], IStateProcessor::CutplaneAngleOffset);
    float offset = 0.0f;
    std::memcpy(&offset, shared.Records()[2].bytes.data() + shared.Records()[2].bytes.size() - 4, 4);
    EXPECT_EQ(offset, 0.75f);
}

TEST_F(ToolchainTest, SavingWritesTheSixSlotKeysEachWithItsOwnSave)
{
    FillRight("CountingTool", "transformTool", "None");
    Chain().SetSecondaryTool("KeyFrameTool");
    int changes = 0;
    // Counts the notifications of changed variables. It captures a local by reference, so it must
    // be taken away before the test's stack is gone, which TearDown does.
    ConfigManager::SetVariableChangedCallback([&changes] { ++changes; });
    Chain().SaveToolSlotsToConfig();
    // Three slots for each of two hands, one notification per key.
    EXPECT_EQ(changes, 6);
    const std::pair<const char*, const char*> expected[] = {
        {"tool_0_primary", "CountingTool"}, {"tool_1_primary", "transformTool"}, {"tool_2_primary", "None"},
        {"tool_0_secondary", "KeyFrameTool"}, {"tool_1_secondary", "CutplaneTool"}, {"tool_2_secondary", "None"}};
    for (const auto& [key, name] : expected)
        EXPECT_EQ(ConfigManager::GetStringVariable(key), name) << key;
    // A new chain fills from what was saved.
    TwoHandToolchain again(k_tools);
    again.AssignControllers();
    EXPECT_EQ(again.GetActiveTool(true)->GetName(), "CountingTool");
    EXPECT_EQ(again.GetActiveTool(false)->GetName(), "KeyFrameTool");
}

TEST_F(ToolchainTest, EachFrameUpdatesTheActiveToolsAndReportsTheUsageKey)
{
    RecordingUsage usage;
    Chain().SetUsageReporter(&usage);
    // No controllers have been assigned yet, so neither hand holds a tool and the key is built
    // from the placeholders.
    Chain().Update(0.5f);
    EXPECT_EQ(usage.entries, std::vector<std::string>{"NoToolR_NoToolL 0.500000"});

    FillRight("CountingTool", "transformTool", "None");
    ProbeOn<0>(true, "CountingTool", ToolComponent::k_queue, 1);
    ProbeOn<1>(false, "transformTool", ToolComponent::k_always, 0);
    // transformTool is in the right hand's slot 1, which is not active, so this probe must stay
    // silent.
    ProbeOn<2>(true, "transformTool", ToolComponent::k_always, 0);
    usage.entries.clear();
    Chain().Update(0.25f);
    // The key is the right hand's tool with R, then the left hand's with L, followed by the frame
    // time passed to Update.
    EXPECT_EQ(usage.entries, std::vector<std::string>{"CountingToolR_transformToolL 0.250000"});
    EXPECT_EQ(ProbeLog(), (std::vector<std::string>{"0:update", "1:update"}));

    // In a plain window only the tool menus on the screen run, and nothing is reported.
    m_kit->SetDeviceState(0);
    ProbeLog().clear();
    usage.entries.clear();
    Chain().Update(0.25f);
    EXPECT_TRUE(ProbeLog().empty());
    EXPECT_TRUE(usage.entries.empty());
}

TEST_F(ToolchainTest, SlotsCanBeActivatedSetByIndexAndResetToTheDefaults)
{
    FillRight("CountingTool", "KeyFrameTool", "None");
    EXPECT_EQ(Chain().ActivateSlot(true, 1)->GetName(), "KeyFrameTool");
    EXPECT_EQ(m_menus->calls, std::vector<std::string>{"right KeyFrameTool"});
    EXPECT_EQ(Chain().GetPreviousPrimaryToolName(), "CountingTool");
    // Slots run from 0 to 2. An index beyond that gives null and leaves the active slot alone.
    EXPECT_EQ(Chain().ActivateSlot(true, 3), nullptr);
    EXPECT_EQ(Chain().GetActiveSlot(true), 1);

    m_menus->calls.clear();
    // Unlike ActivateSlot, this wraps the index: 5 becomes 5 % 3 = 2, and 4 below becomes 1. It
    // also changes the slot without calling the menus.
    Chain().SetActivePrimarySlot(5);
    EXPECT_EQ(Chain().GetActiveSlot(true), 2);
    EXPECT_EQ(Chain().GetPreviousSlot(true), 1);
    Chain().SetActiveSecondarySlot(4);
    EXPECT_EQ(Chain().GetActiveSlot(false), 1);
    EXPECT_TRUE(m_menus->calls.empty());

    Chain().ResetToDefaultTools();
    // Four calls and not six, since only two tools per hand are handed out. transformTool comes
    // last and is therefore the one in hand afterwards.
    EXPECT_EQ(m_menus->calls, (std::vector<std::string>{"left CutplaneTool", "left transformTool",
                                                        "right CutplaneTool", "right transformTool"}));
    EXPECT_EQ(Chain().GetPrimaryToolName(), "transformTool");
    EXPECT_EQ(Chain().GetSecondaryToolName(), "transformTool");
}

// Switching exhibit mode on (the settings menu's button) puts the exhibit's tools in both hands through the
// menus; switching it off leaves the tools as they are.
TEST_F(ToolchainTest, ExhibitModeHandsBothHandsTheExhibitTools)
{
    FillRight("CountingTool", "KeyFrameTool", "None");
    CoreTestAccess::RenewScreenSaver(m_kit->GetCore());
    ScreenSaver& saver = *m_kit->GetCore().GetScreenSaver();
    // The saver gets the shared pointer to the chain, and the calls it causes arrive at the
    // recording menus, so the order can be compared.
    saver.SetToolchain(m_kit->SharedChain());
    saver.SetIsExhibitMode(true);
    // The same four calls in the same order as for resetting to the default tools.
    EXPECT_EQ(m_menus->calls, (std::vector<std::string>{"left CutplaneTool", "left transformTool",
                                                        "right CutplaneTool", "right transformTool"}));
    EXPECT_EQ(Chain().GetPrimaryToolName(), "transformTool");
    EXPECT_EQ(Chain().GetSecondaryToolName(), "transformTool");
    m_menus->calls.clear();
    saver.SetIsExhibitMode(false);
    EXPECT_TRUE(m_menus->calls.empty());
    EXPECT_EQ(Chain().GetPrimaryToolName(), "transformTool");
}

TEST_F(ToolchainTest, ScenesAreMarkedForInitialisationAndUnavailableToolsListedByDisplayName)
{
    m_kit->AssignControllers();
    const std::shared_ptr<Tool> counting = Chain().GetFactory().FindTool("CountingTool");
    // Asking through GetPrimaryTool initialises the scene, while the Find functions only look the
    // tool up. That is why the pending flag can still be read through FindSecondaryTool further
    // down.
    Chain().GetFactory().GetPrimaryTool("CountingTool");
    EXPECT_FALSE(counting->IsScenePending());
    Chain().MarkScenesForInitialisation();
    EXPECT_TRUE(counting->IsScenePending());
    EXPECT_TRUE(Chain().GetFactory().FindSecondaryTool("None")->IsScenePending());

    // Two unavailable probes on one tool must give a single entry. The one on the left hand's
    // CutplaneTool gives none, so the list reflects the right hand's tools.
    ProbeOn<0>(true, "CountingTool", ToolComponent::k_always, 0)->unavailable = true;
    ProbeOn<1>(true, "CountingTool", ToolComponent::k_always, 0)->unavailable = true;
    ProbeOn<2>(true, "KeyFrameTool", ToolComponent::k_always, 0)->unavailable = true;
    ProbeOn<3>(false, "CutplaneTool", ToolComponent::k_always, 0)->unavailable = true;
    // Initialises the scene again after the marking above, so that the flag can show what each
    // refresh does to it.
    Chain().GetFactory().GetPrimaryTool("CountingTool");
    Chain().RefreshUnavailableTools();
    EXPECT_EQ(Chain().GetUnavailableToolNames(), (std::vector<std::string>{"Counting", "KeyFrame Tool"}));
    EXPECT_FALSE(counting->IsScenePending()) << "a headset is in use";
    // Without a headset the same refresh also marks the scenes for initialisation.
    m_kit->SetDeviceState(0);
    Chain().RefreshUnavailableTools();
    EXPECT_TRUE(counting->IsScenePending());
}

TEST_F(ToolchainTest, ToolsDrawThroughTheirScenesUnlessACapturePreviewRuns)
{
    m_kit->AssignControllers();
    const std::shared_ptr<Tool> tool = m_kit->GetActiveTool(true);
    struct CountingScene final : DefaultToolScene
    {
        using DefaultToolScene::DefaultToolScene;
        void Draw(QV::Model&, QV::Camera*) override { ++draws; }
        int draws = 0;
    };
    // Scenes share one slot, so this takes the place of the tool's own scene. Only the right
    // hand's tool has it, which makes one draw per call the expected count.
    CountingScene* scene = tool->AddComponent<CountingScene>();
    Chain().DrawTools(nullptr);
    EXPECT_EQ(scene->draws, 1);
    // The count must stay at 1: the second call reaches no scene while the preview flag is set.
    m_kit->GetCore().GetKeyFrameManager()->SetIsCapturingPreview(true);
    Chain().DrawTools(nullptr);
    EXPECT_EQ(scene->draws, 1);
}

TEST_F(ToolchainTest, ThePointerTipInTheCurrentProjectShrinksAsTheProjectIsScaledUp)
{
    m_kit->AssignControllers();
    Probe<0>* probe = ProbeOn<0>(true, "transformTool", ToolComponent::k_always, 0);
    auto& right = m_kit->Controller(true);
    right.SetPose(glm::vec3(0.3f, -0.2f, 1.1f));
    // Without a current project the result is zero, although the controller has been moved away
    // from the origin.
    EXPECT_EQ(probe->GetPointerTipInProject(m_kit->Pointer(true)), glm::vec3(0.0f));

    m_kit->Project().SetScale(1.0f);
    const glm::vec3 once = probe->GetPointerTipInProject(m_kit->Pointer(true));
    m_kit->Project().SetScale(2.0f);
    const glm::vec3 twice = probe->GetPointerTipInProject(m_kit->Pointer(true));
    // Needed for the comparison below to mean anything, since half of zero is zero and would pass.
    EXPECT_NE(once, glm::vec3(0.0f));
    // Doubling the scale halves each project coordinate: 0.3 at scale 1 becomes 0.15 at scale 2.
    for (int axis = 0; axis < 3; ++axis)
        EXPECT_NEAR(twice[axis], 0.5f * once[axis], 1e-5f) << axis;
}

TEST(ToolchainInitTest, InitNeedsTheSharedPointerAndGivesTheRemoteTransformToolThePeerController)
{
    // This chain lives on the stack and no shared_ptr owns it, so asking it for a shared pointer
    // to itself throws std::bad_weak_ptr. The chain below is made with make_shared for that
    // reason.
    Toolchain unshared(nullptr);
    EXPECT_THROW(unshared.InitFromText(k_tools), std::bad_weak_ptr);

    auto chain = std::make_shared<Toolchain>(nullptr);
    chain->InitFromText(k_tools);
    ASSERT_NE(chain->GetPeerController(), nullptr);
    EXPECT_EQ(chain->GetPeerController()->m_name, "multiplayerFakeController");
    EXPECT_EQ(chain->GetPeerController()->m_index, -1);
    EXPECT_TRUE(chain->GetPeerController()->m_secondary);
    // Both remote instances, primary and secondary, use the one peer controller and have this
    // chain as their owner.
    for (bool primary : {true, false})
    {
        EXPECT_EQ(chain->GetFactory().GetRemoteTool("transformTool", primary)->GetController(),
                  chain->GetPeerController());
        EXPECT_EQ(chain->GetFactory().GetRemoteTool("transformTool", primary)->GetOwner(), chain);
    }
    // No controllers were assigned here, so null also shows that the peer controller was not given
    // to the local tool of the same name.
    EXPECT_EQ(chain->GetFactory().FindTool("transformTool")->GetController(), nullptr)
        << "the user's own tool keeps its hand";
}

} // namespace
