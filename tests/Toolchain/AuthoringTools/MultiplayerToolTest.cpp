// The multiplayer tool driven through the tool chain by scripted controllers: its radial buttons over the room's
// slides (the card prompt and its memory of a declined card), the microphone, the confetti and party mode by the
// client's state; and its page in both hands over a client that holds a slot in a room: the rows of the other
// users, the volume, the teacher, the emotion faces, the room's switches, the teleport and the deferred leave.
// What the client shares is read from the datagrams it sends (a recording transport) or from a recording stream.

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "App/AppTestSupport.h"
#include "Audio/AudioScene.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Interface/MenuStates/MenuState.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Media/Narration/NarrationPlayer.h"
#include "Media/Presentations/Podium.h"
#include "Scene/Projects/SceneTestSupport.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Render/GUI/BasicEvents.h"
#include "Render/GUI/GUICheckBox.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILabel.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIScrollWindow.h"
#include "Render/GUI/GUISlider.h"
#include "Framework/VRWorldTransform.h"
#include "Multiplayer/StateSync/IStateProcessor.h"
#include "Multiplayer/StateSync/StateSlotTable.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Support/ClientRecording.h"
#include "Support/RecordingRoomShow.h"
#include "Support/RecordingTransport.h"
#include "Support/ToolTestKit.h"
#include "Framework/TaskManager/TaskManager.h"
#include "Toolchain/Components/MultiplayerTool/MultiplayerToolLogic.h"
#include "Toolchain/Components/MultiplayerTool/MultiplayerToolMenuHandler.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "Interface/VirtualDisplay/ConfirmationPrompt.h"
#include "Interface/VirtualDisplay/VirtualDisplay.h"

namespace
{
using Button = QV::VR::IController::Button;
namespace G = StateSync::Global;

class MultiplayerToolTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        AppTest::UsePrivateHome("MultiplayerToolTest");
        QV::FileSystem::AddResourcesSearchPath(std::string(TS_SOURCE_DIR) + "/data/Menus");
    }

    void SetUp() override
    {
        ConfigManager::Init();
        ConfigManager::LoadConfig();
        ConfigManager::SetVariableChangedCallback({});
        for (const char* key : {"demoMode", "primaryTeleport", "secondaryTeleport"})
            ConfigManager::SetBoolVariable(key, false);
        ConfigManager::SetBoolVariable("primaryRadialMenuTouchpadMode", true);
        ConfigManager::SetBoolVariable("secondaryRadialMenuTouchpadMode", true);
        ConfigManager::SetIntVariable("avatarEmotion", 0);
        QV::GUILoader::GetInstance()->SetResourcePath("");
        ConfigManager::SetStringVariable("tool_0_primary", "MultiplayerTool");
        ConfigManager::SetStringVariable("tool_0_secondary", "MultiplayerTool");
        for (const char* key : {"tool_1_primary", "tool_2_primary", "tool_1_secondary", "tool_2_secondary"})
            ConfigManager::SetStringVariable(key, "None");
        m_kit = std::make_unique<TestSupport::TwoHandToolchain>(TestSupport::ShippedToolchainXml());
        Core& core = m_kit->GetCore();
        // The core's client over a transport that keeps what it sends.
        CoreTestAccess::ReplaceMultiplayerClient(
            core, new MultiplayerClient(core.GetWorldState(), TestSupport::RecordingTransport::Factory(m_sent)));
        CoreTestAccess::InstallMenus(core);
        CoreTestAccess::InstallPodium(core);
        CoreTestAccess::InstallNarrationPlayer(core);
        CoreTestAccess::InstallVirtualDisplay(core, new VirtualDisplay());
        CoreTestAccess::InstallPrompts(core, new ConfirmationPrompt(&core), nullptr);
        core.GetVirtualDisplay()->SetControllers(m_kit->Pointer(true), m_kit->Pointer(false));
        core.SetRoomShowControls(&m_show);
        m_kit->AssignControllers();
        Frame();
    }
    void TearDown() override
    {
        m_kit->GetCore().SetRoomShowControls(nullptr);
        m_kit.reset();
    }

    MultiplayerClient& Client() { return *m_kit->GetCore().GetMultiplayerClient(); }
    StateSync::WorldState& World() { return *m_kit->GetCore().GetWorldState(); }
    MultiplayerToolLogic& Logic() { return *m_kit->GetActiveTool(true)->GetComponent<MultiplayerToolLogic>(); }
    MultiplayerToolMenuHandler& Page(bool right)
    {
        return *m_kit->GetActiveTool(right)->GetComponent<MultiplayerToolMenuHandler>();
    }
    const RadialMenuComponent& Radial() { return *m_kit->GetActiveTool(true)->GetRadialMenu(); }
    void Frame() { m_kit->Frame(0.0f); }

    // The thumb on a radial direction with the touchpad pressed, then lifted: the direction is chosen.
    void ClickRadial(int32_t direction)
    {
        m_kit->Controller(true).SetAxis(0, 0.9f * RadialDirectionVector(direction));
        m_kit->Touch(true, Button::Touchpad);
        m_kit->Press(true, Button::Touchpad);
        Frame();
        m_kit->Release(true, Button::Touchpad);
        m_kit->Untouch(true, Button::Touchpad);
        m_kit->Controller(true).SetAxis(0, glm::vec2(0.0f));
        Frame();
        // The radial callbacks run from the completion pass, as the prompt's answers do.
        TaskManager::GetInstance()->Update();
        Frame();
    }
    // A press and release of the touchpad outside the radial directions.
    void PressTouchpad()
    {
        m_kit->Press(true, Button::Touchpad);
        Frame();
        m_kit->Release(true, Button::Touchpad);
        Frame();
    }
    std::string PromptTitle()
    {
        MenuStateMachine* menus = m_kit->GetCore().GetMenuStateMachine();
        QV::GUIElement* root = menus ? menus->GetPromptRoot() : nullptr;
        auto* title = dynamic_cast<QV::GUILabel*>(root ? root->GetElement("promptTitle") : nullptr);
        return title ? title->GetText() : std::string();
    }
    int PromptsShown() { return CountCalls("ShowPrompt"); }
    int CountCalls(const std::string& name)
    {
        int count = 0;
        for (const std::string& call : TestSupport::Recorded(m_kit->GetCore().GetMenuStateMachine())->GetCalls())
            count += call == name;
        return count;
    }
    void Answer(const char* option)
    {
        ASSERT_TRUE(m_kit->GetCore().GetMenuStateMachine()->OnPromptAction(option));
        TaskManager::GetInstance()->Update();
        Frame();
    }
    // The client joined to a room (over the recording transport) and holding `own` among `occupied`.
    void JoinRoom(int32_t own, uint32_t occupied)
    {
        TestSupport::EnterClientState(Client(), MultiplayerClient::Connected);
        Client().SetUserId(own);
        Client().SetClientSlots(occupied);
    }
    // The records the client sent since the last look (its frame step first).
    std::vector<TestSupport::RecordedUpdate> Sent()
    {
        Client().Update(0.0f);
        std::vector<TestSupport::RecordedUpdate> records = m_sent->Records(m_read);
        m_read = m_sent->datagrams.size();
        return records;
    }
    template <class T>
    static T PayloadAt(const TestSupport::RecordedUpdate& record, size_t offset)
    {
        T value{};
        std::memcpy(&value, record.bytes.data() + offset, sizeof(T));
        return value;
    }
    static const TestSupport::RecordedUpdate* Find(const std::vector<TestSupport::RecordedUpdate>& records, uint32_t id)
    {
        for (const auto& record : records)
            if (record.id == id)
                return &record;
        return nullptr;
    }

    TestSupport::HeldClock m_clock;
    std::shared_ptr<TestSupport::TransportLog> m_sent = std::make_shared<TestSupport::TransportLog>();
    size_t m_read = 0;
    TestSupport::RecordingRoomShow m_show;
    std::unique_ptr<TestSupport::TwoHandToolchain> m_kit;
};

// [SECTION] The radial menu

TEST_F(MultiplayerToolTest, TheToolIsUnavailableUnlessTheClientIsConnected)
{
    struct Case
    {
        MultiplayerClient::State state;
        bool unavailable;
    };
    for (const Case c : {Case{MultiplayerClient::Offline, true}, Case{MultiplayerClient::Initialized, true},
                         Case{MultiplayerClient::Connected, false}, Case{MultiplayerClient::Paused, true},
                         Case{MultiplayerClient::Recording, true}})
    {
        TestSupport::EnterClientState(Client(), c.state);
        EXPECT_EQ(Logic().IsUnavailable(), c.unavailable) << "state " << int(c.state);
    }
}

TEST_F(MultiplayerToolTest, ACardReachedBySlidePromptsAndADeclinedCardIsNotAskedAboutAgain)
{
    m_show.files = {"slides/intro.png", "slides/heart.tsc", "slides/lung.tsc"};
    m_show.index = 1;
    // At the start, on a card: the default buttons and no prompt.
    Frame();
    EXPECT_EQ(Radial().GetButtonLabel(RadialUp), "Party Mode");
    EXPECT_EQ(Radial().GetButtonLabel(RadialDown), "Mute");
    EXPECT_EQ(Radial().GetButtonLabel(RadialLeft), "Previous Slide");
    EXPECT_EQ(Radial().GetButtonLabel(RadialRight), "Next Slide");
    EXPECT_EQ(PromptsShown(), 0);
    // The radial menu pressed on that card asks.
    PressTouchpad();
    EXPECT_EQ(PromptsShown(), 1);
    EXPECT_EQ(PromptTitle(), MultiplayerToolLogic::k_launchTitle);

    // "Cancel": the default buttons again, and a press on the same card does not ask again.
    Answer("promptOption1");
    EXPECT_TRUE(Logic().IsDefaultLayout());
    EXPECT_EQ(Logic().GetDeclinedCardPath(), "slides/heart.tsc");
    EXPECT_EQ(Radial().GetButtonLabel(RadialUp), "Party Mode");
    PressTouchpad();
    EXPECT_EQ(PromptsShown(), 1);

    // Next Slide onto another card asks; "Launch" opens its project and, on the same card, asks again.
    ClickRadial(RadialRight);
    EXPECT_EQ(m_show.index, 2);
    EXPECT_EQ(PromptsShown(), 2);
    Answer("promptOption2");
    EXPECT_EQ(m_show.calls.back(), "LaunchCard slides/lung.tsc");
    EXPECT_EQ(PromptsShown(), 3) << "the card is still shown: the next frame asks again";

    // Back to a slide that is no card: no prompt, the default buttons.
    m_show.index = 0;
    ClickRadial(RadialLeft);
    EXPECT_EQ(PromptsShown(), 3);
    EXPECT_TRUE(Logic().IsDefaultLayout());
    EXPECT_EQ(Radial().GetButtonLabel(RadialUp), "Party Mode");
}

TEST_F(MultiplayerToolTest, ASlideButtonSwitchesThePodiumToItsRecorderModeFirst)
{
    m_show.files = {"a.png", "b.png"};
    Podium& podium = *m_kit->GetCore().GetPodium();
    podium.SetMode(0);
    ClickRadial(RadialRight);
    EXPECT_EQ(podium.GetMode(), 1);
    EXPECT_EQ(m_show.calls, (std::vector<std::string>{"ShowNextSlide"}));
    // An index past the list is no slide: nothing asks, the buttons stay the default ones.
    m_show.index = 7;
    PressTouchpad();
    EXPECT_EQ(PromptsShown(), 0);
}

TEST_F(MultiplayerToolTest, TheMuteButtonFollowsTheMicrophoneAndMarksBothPages)
{
    Client().SetIsMuted(true);
    Logic().OnNextSlide(); // a new layout from the next frame
    m_show.files.clear();
    Frame();
    EXPECT_EQ(Radial().GetButtonLabel(RadialDown), "Unmute");
    ClickRadial(RadialDown);
    EXPECT_FALSE(Client().GetIsMuted());
    EXPECT_EQ(Radial().GetButtonLabel(RadialDown), "Mute") << "the release of the radial press lays Down out again";
    // Both hands' pages are marked, and each takes its flag at its next frame.
    Logic().OnToggleMute();
    EXPECT_EQ(Client().GetAreMenusDirty(), (std::pair<bool, bool>{true, true}));
    Frame();
    EXPECT_EQ(Client().GetAreMenusDirty(), (std::pair<bool, bool>{false, false}));
}

TEST_F(MultiplayerToolTest, TheTriggerStreamsConfettiFromTheControllerAndSharesItsEndInARoom)
{
    TestSupport::ClientRecording recording(Client()); // an active client
    recording.Take();
    m_kit->Press(true, Button::Trigger);
    Frame();
    EXPECT_EQ(m_show.emitter, m_kit->GetActiveTool(true)->GetController());
    m_kit->Release(true, Button::Trigger);
    Frame();
    EXPECT_FALSE(m_show.emitter);
    const std::vector<TestSupport::RecordedUpdate> records = recording.Take();
    const TestSupport::RecordedUpdate* confetti = Find(records, IStateProcessor::ConfettiBuffer);
    ASSERT_TRUE(confetti);
    EXPECT_EQ(PayloadAt<double>(*confetti, 8), 0.0);
    EXPECT_EQ(PayloadAt<bool>(*confetti, 16), true) << "the right hand is the primary one";

    // A controller that lets go of the trigger without its release reaching the tool stops the stream too.
    m_kit->Press(true, Button::Trigger);
    Frame();
    m_kit->Controller(true).SetButtonState(int32_t(Button::Trigger), 0);
    Frame();
    EXPECT_FALSE(m_show.emitter);
}

TEST_F(MultiplayerToolTest, PartyModeIsSharedInARoomAndFiredLocallyOutsideOneOrWhileNarrating)
{
    struct Case
    {
        const char* name;
        MultiplayerClient::State state;
        bool narrating;
        bool shared;
        bool shot;
    };
    const Case cases[] = {{"alone", MultiplayerClient::Offline, false, false, true},
                          {"in a room", MultiplayerClient::Connected, false, true, false},
                          {"recording a narration", MultiplayerClient::Recording, true, true, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_show.calls.clear();
        std::unique_ptr<TestSupport::ClientRecording> recording;
        if (c.state == MultiplayerClient::Recording)
            recording = std::make_unique<TestSupport::ClientRecording>(Client());
        else
            TestSupport::EnterClientState(Client(), c.state);
        Sent();
        if (recording)
            recording->Take();
        m_kit->GetCore().GetNarrationPlayer()->SetStateForTest(
            c.narrating ? NarrationPlayer::Recording : NarrationPlayer::Idle);
        Logic().OnPartyMode();
        const std::vector<TestSupport::RecordedUpdate> records = recording ? recording->Take() : Sent();
        EXPECT_EQ(Find(records, IStateProcessor::PartyMode) != nullptr, c.shared);
        EXPECT_EQ(m_show.calls == std::vector<std::string>{"ShootConfetti"}, c.shot);
        m_kit->GetCore().GetNarrationPlayer()->SetStateForTest(NarrationPlayer::Idle);
        TestSupport::EnterClientState(Client(), MultiplayerClient::Offline);
    }
}
// [SECTION] The page

class MultiplayerToolPageTest : public MultiplayerToolTest
{
protected:
    void SetUp() override
    {
        MultiplayerToolTest::SetUp();
        m_right = Page(true).BuildMenu();
        m_left = Page(false).BuildMenu();
        ASSERT_TRUE(m_right && m_left);
    }
    void TearDown() override
    {
        m_right.reset();
        m_left.reset();
        MultiplayerToolTest::TearDown();
    }
    static std::vector<QV::GUIElement*> Rows(const std::unique_ptr<QV::GUIElement>& root)
    {
        std::vector<QV::GUIElement*> rows;
        if (QV::GUIElement* window = root->GetElement("user_volumes_scrollwindow"))
            for (QV::GUIElement* child : window->GetChildren())
                if (child->GetName() == "item_root")
                    rows.push_back(child);
        return rows;
    }
    static float Top(const QV::GUIElement* element)
    {
        for (const QV::GUIConstraint& constraint : element->GetConstraints())
            if (constraint.kind == QV::ConstraintKind::top)
                return constraint.value;
        return -1.0f;
    }
    static std::string Text(QV::GUIElement* root, const std::string& name)
    {
        auto* label = dynamic_cast<QV::GUILabel*>(root->GetElement(name));
        return label ? label->GetText() : std::string("<no label " + name + ">");
    }
    static glm::vec4 Colour(const char* variable) { return QV::GUILoader::GetInstance()->GetColorVariable(variable); }
    static QV::BasicEvents::GUIAction Action(const char* name, const std::string& argument = "", float value = 0.0f)
    {
        QV::BasicEvents::GUIAction action;
        action.action = name;
        action.argument = argument;
        action.value = value;
        action.adjusting = false;
        return action;
    }
    void Names(std::initializer_list<std::pair<int, const char*>> names)
    {
        StateSync::StringList list(StateSync::k_userSlots);
        for (const auto& [slot, name] : names)
            list[size_t(slot)] = name;
        World().GetSlots().Set<StateSync::Slot::UserNames>(list);
    }

    std::unique_ptr<QV::GUIElement> m_right;
    std::unique_ptr<QV::GUIElement> m_left;
};

TEST_F(MultiplayerToolPageTest, EveryOtherUserHasARowInSlotOrderWithTheirNameColourAndVolume)
{
    JoinRoom(3, (1u << 1) | (1u << 3) | (1u << 7));
    Names({{1, "Ada"}, {3, "Me"}, {7, "Grace"}});
    World().Set(G::UserColors, size_t(7), int32_t(0xFF336699u));
    Frame();
    for (const auto* root : {&m_right, &m_left})
    {
        const std::vector<QV::GUIElement*> rows = Rows(*root);
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(Top(rows[0]), 0.0f);
        EXPECT_EQ(Top(rows[1]), 165.0f);
        EXPECT_EQ(Text(rows[0], "username"), "Ada");
        EXPECT_EQ(Text(rows[1], "username"), "Grace");
        EXPECT_EQ(rows[1]->GetElement("user_color")->GetColor(), glm::vec4(0x33 / 255.0f, 0x66 / 255.0f, 0x99 / 255.0f, 1));
        EXPECT_EQ(dynamic_cast<QV::GUISlider*>(rows[1]->GetElement("user_volume_slider"))->GetArgument(), "7");
        EXPECT_EQ(Text(rows[1], "user_volume_value_7"), "1.0x");
        EXPECT_FALSE(rows[1]->GetElement("mute_icon_7")->IsVisible());
        EXPECT_FLOAT_EQ(dynamic_cast<QV::GUIScrollWindow*>((*root)->GetElement("user_volumes_scrollwindow"))->GetInternalLength(),
                        330.0f);
    }

    // A user whose name has not come yet: both pages build again on every frame until it is there.
    JoinRoom(3, (1u << 1) | (1u << 3) | (1u << 7) | (1u << 9));
    Frame();
    EXPECT_EQ(Rows(m_right).size(), 3u);
    EXPECT_EQ(Client().GetAreMenusDirty(), (std::pair<bool, bool>{true, true}));
    Names({{1, "Ada"}, {3, "Me"}, {7, "Grace"}, {9, "Alan"}});
    Frame();
    Frame();
    EXPECT_EQ(Text(Rows(m_left)[2], "username"), "Alan");
    EXPECT_EQ(Client().GetAreMenusDirty(), (std::pair<bool, bool>{false, false}));

    // Out of the room there are no rows, and the leave button is greyed out.
    TestSupport::EnterClientState(Client(), MultiplayerClient::Offline);
    Frame();
    EXPECT_TRUE(Rows(m_right).empty());
    EXPECT_FALSE(m_right->GetElement("disconnect_server_button")->IsActive());
    EXPECT_EQ(m_right->GetElement("disconnect_server_button")->GetColor(), Colour("InactiveLightGray"));
}

TEST_F(MultiplayerToolPageTest, TheVolumeSliderSetsItsLabelAndMarkerAndMarksTheOtherPageOnceReleased)
{
    JoinRoom(3, (1u << 1) | (1u << 3));
    Names({{1, "Ada"}});
    // The first frame sees the new room, the second takes the flags the joining set.
    Frame();
    Frame();
    struct Case
    {
        float value;
        const char* label;
        bool muted;
    };
    for (const Case c : {Case{0.0f, "0.0x", true}, Case{1.5f, "1.5x", false}, Case{4.0f, "4.0x", false}})
    {
        SCOPED_TRACE(c.label);
        // While the knob is dragged only this page follows; its release marks the other hand's page.
        QV::BasicEvents::GUIAction drag = Action("user_volume", "1", c.value);
        drag.adjusting = true;
        Page(true).OnGUIAction(drag);
        EXPECT_EQ(Text(m_right.get(), "user_volume_value_1"), c.label);
        EXPECT_EQ(m_right->GetElement("mute_icon_1")->IsVisible(), c.muted);
        EXPECT_EQ(Client().GetAreMenusDirty(), (std::pair<bool, bool>{false, false}));
        Page(true).OnGUIAction(Action("user_volume", "1", c.value));
        EXPECT_EQ(Client().GetAreMenusDirty(), (std::pair<bool, bool>{false, true}));
        Frame();
    }
    // A slot that is not one, or a value that is no number, changes nothing.
    for (const char* slot : {"", "x", "32", "-1", "123"})
        Page(true).OnGUIAction(Action("user_volume", slot, 2.0f));
    Page(true).OnGUIAction(Action("user_volume", "1", std::nanf("")));
    EXPECT_EQ(Text(m_right.get(), "user_volume_value_1"), "4.0x");
    EXPECT_EQ(Client().GetAreMenusDirty(), (std::pair<bool, bool>{false, false}));
}

TEST_F(MultiplayerToolPageTest, SetTeacherSharesTheSlotAndTopMenuAndTheButtonsFollowTheTeacher)
{
    JoinRoom(5, (1u << 2) | (1u << 5));
    Names({{2, "Ada"}});
    MenuStateMachine& menus = *m_kit->GetCore().GetMenuStateMachine();
    menus.PushState(k_menuTypeMain);
    ASSERT_TRUE(menus.GetFrontState());
    const uint8_t type = menus.GetFrontState()->GetType();
    Frame();
    EXPECT_TRUE(m_right->GetElement("set_teacher_button")->IsActive());
    EXPECT_EQ(m_right->GetElement("set_teacher_button")->GetColor(), Colour("Accent"));
    EXPECT_FALSE(m_right->GetElement("reset_teacher_button")->IsActive());
    EXPECT_EQ(m_right->GetElement("reset_teacher_button")->GetColor(), Colour("InactiveLightGray"));
    Sent();

    Page(true).OnGUIAction(Action("set_teacher"));
    const std::vector<TestSupport::RecordedUpdate> records = Sent();
    const TestSupport::RecordedUpdate* teacher = Find(records, IStateProcessor::NarrationMenuState);
    ASSERT_TRUE(teacher);
    EXPECT_EQ(PayloadAt<uint16_t>(*teacher, 4), uint16_t(5 * 256 + type));

    // The room's answer: this user leads. The rows mark the leader, the buttons swap.
    World().Set(G::NarrationMenuState, uint16_t(5 * 256 + type));
    Frame();
    EXPECT_FALSE(m_right->GetElement("set_teacher_button")->IsActive());
    EXPECT_TRUE(m_left->GetElement("reset_teacher_button")->IsActive());
    EXPECT_FALSE(Rows(m_right)[0]->GetElement("leader_icon")->IsVisible());
    Page(false).OnGUIAction(Action("reset_teacher"));
    const std::vector<TestSupport::RecordedUpdate> reset = Sent();
    teacher = Find(reset, IStateProcessor::NarrationMenuState);
    ASSERT_TRUE(teacher);
    EXPECT_EQ(PayloadAt<uint16_t>(*teacher, 4), 0);

    // Another user leads: the row marks them.
    World().Set(G::NarrationMenuState, uint16_t(2 * 256 + 1));
    Frame();
    EXPECT_TRUE(Rows(m_right)[0]->GetElement("leader_icon")->IsVisible());
    EXPECT_FALSE(m_right->GetElement("reset_teacher_button")->IsActive());
}

TEST_F(MultiplayerToolPageTest, AFaceChosenIsStoredColouredSharedAndShownOnTheOtherPage)
{
    TestSupport::ClientRecording recording(Client());
    recording.Take();
    Page(true).OnGUIAction(Action("emotion", "happy"));
    EXPECT_EQ(ConfigManager::GetIntVariable("avatarEmotion"), 1);
    const std::vector<TestSupport::RecordedUpdate> shared = recording.Take();
    const TestSupport::RecordedUpdate* emotion = Find(shared, IStateProcessor::UserEmotions);
    ASSERT_TRUE(emotion);
    EXPECT_EQ(PayloadAt<uint8_t>(*emotion, 8), 1);
    // The other page's first frame sees its new client state, the next one takes its flag.
    Frame();
    Frame();
    for (const auto* root : {&m_right, &m_left})
        for (const char* face : MultiplayerToolMenuHandler::k_emotions)
            EXPECT_EQ((*root)->GetElement(std::string(face) + "_face")->GetColor(),
                      Colour(std::string(face) == "happy" ? "AccentSolid" : "White"))
                << face;
    // A name that is none of the five changes nothing.
    Page(true).OnGUIAction(Action("emotion", "bored"));
    EXPECT_EQ(ConfigManager::GetIntVariable("avatarEmotion"), 1);
    EXPECT_EQ(Find(recording.Take(), IStateProcessor::UserEmotions), nullptr);

    // The microphone: muted shows red on both pages.
    Page(false).OnGUIAction(Action("mute"));
    EXPECT_TRUE(Client().GetIsMuted());
    Frame();
    EXPECT_EQ(m_right->GetElement("mute_icon")->GetColor(), Colour("LightRedSolid"));
}

TEST_F(MultiplayerToolPageTest, TheRoomSwitchesShowTheSharedStateNotTheClick)
{
    JoinRoom(1, 1u << 1);
    Frame();
    Sent();
    QV::BasicEvents::GUIAction mirror = Action("enable_mirror_mode");
    mirror.checked = true;
    Page(true).OnGUIAction(mirror);
    auto* box = dynamic_cast<QV::GUICheckBox*>(m_right->GetElement("enable_mirror_mode_checkbox"));
    ASSERT_TRUE(box);
    EXPECT_FALSE(box->IsChecked()) << "until the room says so";
    const std::vector<TestSupport::RecordedUpdate> records = Sent();
    ASSERT_TRUE(Find(records, IStateProcessor::IsMirrorModeEnabled));
    EXPECT_EQ(PayloadAt<bool>(*Find(records, IStateProcessor::IsMirrorModeEnabled), 4), true);
    ASSERT_TRUE(Find(records, IStateProcessor::ChairCount));
    EXPECT_EQ(PayloadAt<uint8_t>(*Find(records, IStateProcessor::ChairCount), 4), 10);
    ASSERT_TRUE(Find(records, IStateProcessor::FurnitureSettingID));
    EXPECT_EQ(PayloadAt<uint8_t>(*Find(records, IStateProcessor::FurnitureSettingID), 4), 1);
    World().Set(G::IsMirrorModeEnabled, true);
    World().Set(G::IsPassthroughModeEnabled, true);
    Frame();
    EXPECT_TRUE(box->IsChecked());
    EXPECT_TRUE(dynamic_cast<QV::GUICheckBox*>(m_left->GetElement("enable_passthrough_mode_checkbox"))->IsChecked());
}

TEST_F(MultiplayerToolPageTest, TeleportTurnsTheWorldToFaceTheUserAndPutsTheViewerAtTheirHead)
{
    JoinRoom(1, (1u << 1) | (1u << 4));
    QV::VRWorldTransform& world = *m_kit->GetCore().GetVRWorldTransform();
    world.SetStoredPoint(glm::vec3(0.2f, -0.1f, 1.6f));
    struct Case
    {
        const char* name;
        float headTurn; // about z, of a head looking along -y at rest
    };
    for (const Case c : {Case{"ahead", 0.0f}, Case{"to the side", 1.2f}, Case{"behind", 2.8f}})
    {
        SCOPED_TRACE(c.name);
        // The viewer's head, upright, turned 0.7 about z.
        world.SetRotation(glm::rotate(glm::mat4(1.0f), 0.7f, glm::vec3(0, 0, 1)) *
                          glm::rotate(glm::mat4(1.0f), glm::half_pi<float>(), glm::vec3(1, 0, 0)));
        world.SetAngle(0.3f);
        world.SetPosition(glm::vec3(1.0f, 2.0f, 0.0f));
        const glm::vec3 head(3.0f, -2.0f, 1.7f);
        // The head's third column points backwards: the user looks along its negation.
        const glm::mat4 pose = glm::translate(glm::mat4(1.0f), head) *
                               glm::rotate(glm::mat4(1.0f), c.headTurn, glm::vec3(0, 0, 1)) *
                               glm::rotate(glm::mat4(1.0f), glm::half_pi<float>(), glm::vec3(1, 0, 0));
        World().Set(G::HeadTransform, size_t(4), pose);
        Page(true).OnGUIAction(Action("teleport_to", "4"));
        // The viewer's tracked point lands on the head, and the turn takes the viewer's facing onto the way the
        // user looks.
        EXPECT_LT(glm::distance(world.TransformStoredPoint(), head), 1e-4f);
        const glm::vec2 looks = -glm::normalize(glm::vec2(pose[2]));
        const glm::vec2 facing = -glm::normalize(glm::vec2(world.GetRotation()[2]));
        const float turn = world.GetAngle();
        const glm::vec2 turned(facing.x * std::cos(turn) - facing.y * std::sin(turn),
                               facing.x * std::sin(turn) + facing.y * std::cos(turn));
        EXPECT_LT(glm::distance(turned, looks), 1e-4f);
    }
    // A head without a direction in the floor plane moves nothing.
    const glm::vec3 before = world.GetPosition();
    World().Set(G::HeadTransform, size_t(4), glm::mat4(0.0f));
    Page(true).OnGUIAction(Action("teleport_to", "4"));
    EXPECT_EQ(world.GetPosition(), before);
}

TEST_F(MultiplayerToolPageTest, LeavingTheRoomWaitsForTheCompletionPassAndEmptiesTheRows)
{
    JoinRoom(1, (1u << 1) | (1u << 2));
    Names({{2, "Ada"}});
    Frame();
    ASSERT_EQ(Rows(m_right).size(), 1u);
    Page(true).OnGUIAction(Action("disconnect_multiplayer"));
    EXPECT_EQ(Client().GetState(), MultiplayerClient::Connected) << "not inside the action";
    TaskManager::GetInstance()->Update();
    EXPECT_EQ(Client().GetState(), MultiplayerClient::Offline);
    EXPECT_TRUE(Rows(m_right).empty());
    // Offline, the leave does nothing more; a page gone before the pass is not reached.
    Page(true).OnGUIAction(Action("disconnect_multiplayer"));
    m_right.reset();
    m_kit->GetActiveTool(true)->AddComponent<MultiplayerToolMenuHandler>(); // the old page handler is destroyed
    TaskManager::GetInstance()->Update();
    EXPECT_EQ(Client().GetState(), MultiplayerClient::Offline);
}
} // namespace
