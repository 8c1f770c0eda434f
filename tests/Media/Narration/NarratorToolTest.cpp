// The narrator's hand tool over a real narration player, library and tool chain: the radial buttons it lays out
// for each state of the player, the meter, time label and recording dot it draws at the controller, the name a
// recording takes, and the refusal to record inside a room; its menu page: the buttons for each state, the list
// of recordings (sections, folders, order, filter, highlight), selecting, deleting and renaming; and, with the
// test's own sound server, a narration recorded with the tool's buttons and played back with them.

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "App/CoreNarrationHost.h"
#include "Audio/AudioPlayer.h"
#include "Audio/AudioRecorder.h"
#include "Audio/AudioScene.h"
#include "Audio/AudioTestSupport.h"
#include "Audio/WaveWriter.h"
#include "Capture/CaptureManager.h"
#include "Capture/CaptureReciever.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Media/Libraries/Narration/NarrationLibrary.h"
#include "Media/Libraries/Presentations/PresentationLibrary.h"
#include "Media/Presentations/PresentationManager.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Media/Narration/NarrationFileWriter.h"
#include "Media/Narration/NarrationPlayer.h"
#include "Media/Narration/NarrationTestSupport.h"
#include "Scene/Projects/SceneTestSupport.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Render/GUI/BasicEvents.h"
#include "Render/GUI/GUIButton.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILabel.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIScrollWindow.h"
#include "Framework/VRWorldTransform.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Support/ClientRecording.h"
#include "Support/RecordingPresentationHost.h"
#include "Support/ToolTestKit.h"
#include "Toolchain/Components/NarratorTool/NarratorToolLogic.h"
#include "Toolchain/Components/NarratorTool/NarratorToolMenuHandler.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "Framework/TaskManager/TaskManager.h"
#include "Interface/VirtualDisplay/ConfirmationPrompt.h"
#include "Interface/VirtualDisplay/VirtualDisplay.h"
#include "Interface/VirtualDisplay/VoicePrompt.h"

namespace
{
namespace fs = boost::filesystem;
using Button = QV::VR::IController::Button;

const char* const k_narratorTools = R"(<tools>
  <tool name="None" order="0"><component class="DefaultToolScene"/></tool>
  <tool name="NarratorTool" order="1">
    <component class="NarratorToolLogic" inputmode="queue" priority="20"/>
    <component class="NarratorToolMenuHandler" inputmode="queue" priority="15"/>
    <component class="RadialMenuComponent" inputmode="queue" priority="3"/>
  </tool>
</tools>)";

QV::BasicEvents::GUIAction Action(const std::string& action, const std::string& argument = "", bool checked = false)
{
    QV::BasicEvents::GUIAction event;
    event.action = action;
    event.argument = argument;
    event.checked = checked;
    return event;
}

fs::path ProgramData(const fs::path& path)
{
    return QV::FileSystem::GetAbsolutePath(path, QV::Location::ProgramData);
}

class NarratorToolTest : public AudioTest::AudioHome
{
protected:
    void SetUp() override
    {
        AudioTest::AudioHome::SetUp();
        QV::FileSystem::AddResourcesSearchPath(std::string(TS_SOURCE_DIR) + "/data/Menus");
        QV::GUILoader::GetInstance()->SetResourcePath("");
        ConfigManager::SetBoolVariable("demoMode", false);
        ConfigManager::SetBoolVariable("primaryRadialMenuTouchpadMode", true);
        ConfigManager::SetBoolVariable("secondaryRadialMenuTouchpadMode", true);
        for (const char* key : {"tool_0_primary", "tool_0_secondary"})
            ConfigManager::SetStringVariable(key, "NarratorTool");
        for (const char* key : {"tool_1_primary", "tool_2_primary", "tool_1_secondary", "tool_2_secondary"})
            ConfigManager::SetStringVariable(key, "None");
        fs::create_directories(ProgramData("narration"));
        // The selection and the filter are shared by every page of the process: each test starts without them.
        SharedSelectionCleared();
        // The library is made from the folder's files when its index file is missing, as at the first start.
        fs::remove(ProgramData(NarrationLibrary::k_fileName));
    }
    void TearDown() override
    {
        m_pages.clear();
        m_kit.reset();
        AudioTest::AudioHome::TearDown();
    }

    // The kit with the narrator in both hands over a Core with a narration player, its host and the library of
    // what is on disk now.
    void StartKit(int deviceState = 3)
    {
        m_kit = std::make_unique<TestSupport::TwoHandToolchain>(k_narratorTools, deviceState);
        Core& core = m_kit->GetCore();
        CoreTestAccess::InstallMenus(core);
        CoreTestAccess::InstallVirtualDisplay(core, new VirtualDisplay());
        core.GetVirtualDisplay()->SetControllers(m_kit->Pointer(true), m_kit->Pointer(false));
        CoreTestAccess::InstallNarrationPlayer(core);
        CoreTestAccess::InstallNarrationLibrary(core);
        core.GetNarrationPlayer()->SetHost(std::make_unique<CoreNarrationHost>(&core));
        m_kit->AssignControllers();
    }

    static void SharedSelectionCleared()
    {
        // The filter action clears the highlighted name and the presentation flag; a narration selection then
        // clears the learning-module flag. A page of its own does it, as the user would.
        TestSupport::TwoHandToolchain kit(k_narratorTools);
        CoreTestAccess::InstallNarrationPlayer(kit.GetCore());
        kit.AssignControllers();
        NarratorToolMenuHandler& menu = *kit.GetActiveTool(true)->GetComponent<NarratorToolMenuHandler>();
        menu.OnGUIAction(Action("selected_recording", ""));
        menu.OnGUIAction(Action("filter_opened_projects", "", false));
    }

    NarrationPlayer& Player() { return *m_kit->GetCore().GetNarrationPlayer(); }
    NarrationLibrary& Library() { return *m_kit->GetCore().GetNarrationLibrary(); }
    RadialMenuComponent& Radial(bool right = true) { return *m_kit->GetActiveTool(right)->GetRadialMenu(); }
    NarratorToolLogic& Logic(bool right = true)
    {
        return *m_kit->GetActiveTool(right)->GetComponent<NarratorToolLogic>();
    }
    NarratorToolMenuHandler& Menu(bool right = true)
    {
        return *m_kit->GetActiveTool(right)->GetComponent<NarratorToolMenuHandler>();
    }
    // The page of a hand, built as the menus build it when they show the tool.
    QV::GUIElement& Page(bool right = true)
    {
        m_pages.push_back(Menu(right).BuildMenu());
        return *m_pages.back();
    }
    void Frame(float dt = 1.0f / 90.0f) { m_kit->Frame(dt); }

    // The user chooses a radial button with the thumb: the pad pressed, the thumb on the direction, released.
    void Choose(int32_t direction, bool right = true)
    {
        m_kit->Press(right, Button::Touchpad);
        m_kit->Controller(right).SetAxis(0, 0.9f * RadialDirectionVector(direction));
        Frame();
        m_kit->Release(right, Button::Touchpad);
        m_kit->Controller(right).SetAxis(0, glm::vec2(0.0f));
    }

    // A narration file recorded over `projects`, at a library path ("narration/Anatomy/heart.tsn").
    static void NarrationOnDisk(const std::string& libraryPath, const std::vector<std::string>& projects = {})
    {
        fs::create_directories(ProgramData(libraryPath).parent_path());
        NarrationFile narration;
        narration.projectNames = projects;
        NarrationFileWriter().WriteFile(narration, libraryPath);
    }
    static void FileOnDisk(const std::string& libraryPath, const std::string& bytes = "module")
    {
        fs::create_directories(ProgramData(libraryPath).parent_path());
        std::ofstream(ProgramData(libraryPath).string(), std::ios::binary) << bytes;
    }
    // The library's index file, so that the order of the list is the test's.
    static void IndexFile(const std::vector<std::pair<int, std::string>>& entries)
    {
        std::ofstream file(ProgramData(NarrationLibrary::k_fileName).string());
        file << "[\n";
        for (size_t i = 0; i < entries.size(); ++i)
            file << "   {\"index\": " << entries[i].first << ", \"path\": \"" << entries[i].second << "\"}"
                 << (i + 1 < entries.size() ? ",\n" : "\n");
        file << "]\n";
    }

    // The rows of the page's list: label, action, argument, top in points.
    struct Row
    {
        std::string label;
        std::string action;
        std::string argument;
        float top = 0.0f;
        bool operator==(const Row&) const = default;
    };
    static std::vector<Row> Rows(QV::GUIElement& page)
    {
        std::vector<Row> rows;
        for (QV::GUIElement* row : page.GetElement("recordings_scrollwindow")->GetChildren())
        {
            const auto* label = dynamic_cast<QV::GUILabel*>(row->GetElement("ButtonLabel"));
            const auto* button = dynamic_cast<QV::GUIButton*>(row->GetElement("Button"));
            float top = -1.0f;
            for (const QV::GUIConstraint& constraint : row->GetConstraints())
                if (constraint.kind == QV::ConstraintKind::top && constraint.unit == QV::ConstraintUnit::pt)
                    top = constraint.value;
            rows.push_back({label ? label->GetText() : "", button ? button->GetAction() : "",
                            button ? button->GetArgument() : "", top});
        }
        return rows;
    }
    static float InternalLength(QV::GUIElement& page)
    {
        return dynamic_cast<QV::GUIScrollWindow*>(page.GetElement("recordings_scrollwindow"))->GetInternalLength();
    }
    static bool On(QV::GUIElement& page, const char* button) { return page.GetElement(button)->IsActive(); }
    static std::string Text(QV::GUIElement& page, const char* label)
    {
        return dynamic_cast<QV::GUILabel*>(page.GetElement(label))->GetText();
    }

    std::unique_ptr<TestSupport::TwoHandToolchain> m_kit;
    std::vector<std::unique_ptr<QV::GUIElement>> m_pages;
};

// [SECTION] The radial buttons and what the tool draws

TEST_F(NarratorToolTest, RadialButtonsFollowThePlayerState)
{
    StartKit();
    struct Case
    {
        int32_t state;
        const char* highlighted;
        const char* up;
        const char* down;
        const char* left;
        const char* right;
        bool upActs;
    };
    const Case cases[] = {
        {NarrationPlayer::Idle, "", "", "Record", "Previous Slide", "Next Slide", false},
        {NarrationPlayer::Idle, "Tour", "Play", "Record", "Previous Slide", "Next Slide", true},
        {NarrationPlayer::Recording, "Tour", "", "Stop", "Previous Slide", "Next Slide", false},
        {NarrationPlayer::Playing, "Tour", "Pause", "Stop", "", "Fast Forward", true},
        {NarrationPlayer::Paused, "Tour", "Play", "Stop", "Previous Slide", "Next Slide", true},
        // The confirmation keeps the defaults and what the frame before left on the sides (the pause's).
        {NarrationPlayer::AwaitingSave, "Tour", "Play", "Record", "Previous Slide", "Next Slide", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.state) + " '" + c.highlighted + "'");
        Player().SetNameHighlightedInToolMenus(c.highlighted);
        Player().SetStateForTest(c.state);
        Frame();
        RadialMenuComponent& radial = Radial();
        EXPECT_EQ(radial.GetButtonLabel(RadialUp), c.up);
        EXPECT_EQ(radial.GetButtonLabel(RadialDown), c.down);
        EXPECT_EQ(radial.GetButtonLabel(RadialLeft), c.left);
        EXPECT_EQ(radial.GetButtonLabel(RadialRight), c.right);
        EXPECT_EQ(radial.HasCallback(RadialUp, RadialActivate), c.upActs);
        EXPECT_TRUE(radial.HasCallback(RadialDown, RadialActivate));
        EXPECT_TRUE(radial.HasCallback(RadialLeft, RadialActivate)) << "the slide handlers stay bound";
    }
    // The fast forward held on Right outlives the playback: no layout unbinds it.
    EXPECT_TRUE(Radial().HasCallback(RadialRight, RadialHold));
    EXPECT_FALSE(Radial().HasCallback(RadialLeft, RadialHold));
}

TEST(NarratorToolTimes, ElapsedAndTotalInWholeSeconds)
{
    struct Case
    {
        float elapsed;
        float duration;
        const char* text;
    };
    const Case cases[] = {
        {75.9f, 3600.0f, "<c#aaaaaaff>1:15</c> <b>/ 60:00</b>"},
        {0.0f, 0.0f, "<c#aaaaaaff>0:00</c> <b>/ 0:00</b>"},
        {59.999f, 61.0f, "<c#aaaaaaff>0:59</c> <b>/ 1:01</b>"},
        {3725.0f, 7322.5f, "<c#aaaaaaff>62:05</c> <b>/ 122:02</b>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NarratorToolLogic::FormatTimes(c.elapsed, c.duration), c.text) << c.elapsed;
}

TEST_F(NarratorToolTest, MeterBarsAndTheRecordingDotStandAtTheController)
{
    ConfigManager::SetStringVariable("tool_0_secondary", "None");
    StartKit();
    Core& core = m_kit->GetCore();
    // The controller turned a quarter about z and raised, the room shifted: the bars lie along the turned x.
    const glm::mat4 turn = glm::rotate(glm::mat4(1.0f), glm::half_pi<float>(), glm::vec3(0.0f, 0.0f, 1.0f));
    m_kit->Controller(true).SetPose(glm::vec3(0.2f, 0.0f, 1.0f), turn);
    core.GetVRWorldTransform()->SetPosition(glm::vec3(1.0f, 0.0f, 0.0f));
    const glm::mat4 m = core.GetVRWorldTransform()->GetMatrix() * m_kit->Controller(true).GetTransform();
    const glm::vec3 x(m[0]), z(m[2]);
    const glm::vec3 tip = Logic().GetPointerTip(m_kit->Pointer(true));

    TestSupport::RecordingGeometryRenderer& geometry = m_kit->Geometry();
    geometry.ClearCalls();
    Player().SetStateForTest(NarrationPlayer::Recording);
    Frame(0.5f);
    const std::vector<TestSupport::RecordingGeometryRenderer::Call> calls = geometry.GetCalls();
    ASSERT_GE(calls.size(), 15u);
    // No sound scene in this core: the amplitude counts as 1, so each bar is 0.001 and its weight long.
    for (int i = 0; i < 5; ++i)
    {
        SCOPED_TRACE(i);
        const float length = NarratorToolLogic::k_meterWeights[i] + 0.001f;
        const glm::vec3 base = tip + 0.025f * float(i - 2) * x;
        ASSERT_EQ(calls[size_t(3 * i)].name, "AddVertex");
        EXPECT_NEAR(glm::distance(calls[size_t(3 * i)].a, base), 0.0f, 1e-6f);
        EXPECT_EQ(calls[size_t(3 * i)].colour, glm::ivec4(200, 0, 0, 255));
        EXPECT_NEAR(glm::distance(calls[size_t(3 * i + 1)].a, base - length * z), 0.0f, 1e-6f);
        EXPECT_EQ(calls[size_t(3 * i + 1)].colour, glm::ivec4(0, 200, 0, 255));
        EXPECT_FLOAT_EQ(calls[size_t(3 * i)].value, 0.01f);
        EXPECT_EQ(calls[size_t(3 * i + 2)].name, "EndLines");
    }
    // The recording dot: red as |sin| of the time recorded so far.
    std::vector<TestSupport::RecordingGeometryRenderer::Call> dots;
    for (size_t i = 0; i + 1 < calls.size(); ++i)
        if (calls[i + 1].name == "EndPoints")
            dots.push_back(calls[i]);
    ASSERT_EQ(dots.size(), 1u);
    EXPECT_NEAR(glm::distance(dots[0].a, tip - 0.1f * x - 0.005f * z), 0.0f, 1e-6f);
    EXPECT_EQ(dots[0].colour, glm::ivec4(int(std::abs(std::sin(0.5f)) * 255.0f), 0, 0, 255));
    EXPECT_FLOAT_EQ(Logic().GetBlinkTime(), 0.5f);

    // Muted, the meter goes and the dot stays.
    core.GetMultiplayerClient()->SetIsMuted(true);
    geometry.ClearCalls();
    Frame(0.25f);
    size_t lines = 0, points = 0;
    for (const auto& call : geometry.GetCalls())
    {
        lines += call.name == "EndLines";
        points += call.name == "EndPoints";
    }
    EXPECT_EQ(lines, 0u);
    EXPECT_EQ(points, 1u);
    EXPECT_FLOAT_EQ(Logic().GetBlinkTime(), 0.75f);
}

// [SECTION] Recording and its refusal in a room

TEST_F(NarratorToolTest, RecordCountsDownAndTakesTheProjectOrTheTimeAsItsName)
{
    StartKit();
    const auto recordWithTheButton = [&]
    {
        Choose(RadialDown);
        // A second press during the countdown is ignored.
        Choose(RadialDown);
        int frames = 0;
        while (Player().GetState() != NarrationPlayer::Recording && frames++ < 400)
        {
            Player().Update(1.0f / 30.0f);
            Frame();
        }
        EXPECT_EQ(Radial().GetButtonLabel(RadialDown), "Stop");
        EXPECT_EQ(Radial().GetButtonLabel(RadialUp), "");
        const std::string name = Player().GetCurrentRecordingName();
        Choose(RadialDown);
        EXPECT_EQ(Player().GetState(), NarrationPlayer::AwaitingSave) << "Stop asks whether to save";
        Player().CancelRecording();
        return name;
    };
    // Nothing names the recording: the local time.
    EXPECT_TRUE(std::regex_match(recordWithTheButton(), std::regex("\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d")));
    m_kit->Project().SetProjectName("Heart");
    EXPECT_EQ(recordWithTheButton(), "Heart");
}

TEST_F(NarratorToolTest, RecordIsRefusedInsideARoom)
{
    StartKit();
    MultiplayerClient& client = *m_kit->GetCore().GetMultiplayerClient();
    TestSupport::HeldClock clock;
    for (const MultiplayerClient::State state : {MultiplayerClient::Connected, MultiplayerClient::Paused})
    {
        SCOPED_TRACE(int(state));
        TestSupport::EnterClientState(client, state);
        ASSERT_EQ(client.GetState(), state);
        Frame();
        Choose(RadialDown);
        Frame();
        EXPECT_EQ(Radial().GetButtonLabel(RadialDown), "Record") << "the button stays";
        for (int i = 0; i < 400; ++i)
            Player().Update(1.0f / 90.0f);
        EXPECT_EQ(Player().GetState(), NarrationPlayer::Idle) << "no countdown ran";
        TestSupport::EnterClientState(client, MultiplayerClient::Offline);
    }
}
// [SECTION] The page: its buttons

TEST_F(NarratorToolTest, PageButtonsFollowThePlayerStateAndTheSelection)
{
    StartKit();
    CoreTestAccess::InstallPresentationManager(m_kit->GetCore());
    QV::GUIElement& page = Page();
    NarratorToolMenuHandler& menu = Menu();
    struct Case
    {
        int32_t state;
        const char* select; // the selection action, or none
        const char* name;
        int32_t presentationState;
        // pause/play, restore, video, capture, delete, trim
        bool on[6];
        const char* capture;
        const char* pausePlay;
        const char* caption;
    };
    const Case cases[] = {
        {NarrationPlayer::Idle, nullptr, "", 0, {false, false, false, true, false, false}, "Record", "Play", "IDLE"},
        {NarrationPlayer::Idle, "selected_recording", "Tour", 0, {true, true, true, true, true, false}, "Record",
         "Play", "IDLE"},
        {NarrationPlayer::Idle, "selected_presentation", "Talk", 0, {true, false, true, true, false, false}, "Record",
         "Play", "IDLE"},
        {NarrationPlayer::Idle, "selected_learningModule", "Quiz", 0, {true, false, false, true, true, false},
         "Record", "Play", "IDLE"},
        {NarrationPlayer::Recording, "selected_recording", "Tour", 0, {false, false, false, true, false, false},
         "Stop", "Play", "RECORDING"},
        {NarrationPlayer::Playing, "selected_recording", "Tour", 0, {true, false, false, true, false, false}, "Stop",
         "Pause", "PLAYING"},
        {NarrationPlayer::Paused, "selected_recording", "Tour", 0, {true, true, true, true, false, true}, "Stop",
         "Play", "PAUSED"},
        // A presentation playing: no trim in the pause.
        {NarrationPlayer::Paused, "selected_recording", "Tour", 1, {true, true, true, true, false, false}, "Stop",
         "Play", "PAUSED"},
        {NarrationPlayer::AwaitingSave, "selected_recording", "Tour", 0, {false, false, false, false, false, false},
         "Stop", "Play", "CONFIRM"},
    };
    const char* const buttons[6] = {"pause_play_button", "restore_state_button", "record_video_button",
                                    "recording_capture_button", "delete_current_recording_button",
                                    "trim_remaining_button"};
    const glm::vec4 accent = QV::GUILoader::GetInstance()->GetColorVariable("Accent");
    const glm::vec4 grey = QV::GUILoader::GetInstance()->GetColorVariable("InactiveLightGray");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.state) + " " + (c.select ? c.select : "none"));
        Player().SetStateForTest(NarrationPlayer::Idle);
        if (c.select)
            menu.OnGUIAction(Action(c.select, c.name));
        m_kit->GetCore().GetPresentationManager()->SetStateForTest(c.presentationState);
        Player().SetStateForTest(c.state);
        Frame();
        for (int i = 0; i < 6; ++i)
        {
            EXPECT_EQ(On(page, buttons[i]), c.on[i]) << buttons[i];
            EXPECT_EQ(page.GetElement(buttons[i])->GetColor(), c.on[i] ? accent : grey) << buttons[i];
        }
        EXPECT_EQ(Text(page, "capture_label"), c.capture);
        EXPECT_EQ(Text(page, "pause_play_label"), c.pausePlay);
        EXPECT_EQ(Text(page, "state_description"), std::string("<b><c#FFFFFF88>") + c.caption + "</c></b>");
    }
    EXPECT_FALSE(Player().GetToolMenuSelection().learningModule) << "recording cleared both flags";
}

TEST_F(NarratorToolTest, CaptureIsOffWhileTheClientIsInARoom)
{
    StartKit();
    QV::GUIElement& page = Page();
    MultiplayerClient& client = *m_kit->GetCore().GetMultiplayerClient();
    TestSupport::HeldClock clock;
    for (const auto& [state, on] : std::vector<std::pair<MultiplayerClient::State, bool>>{
             {MultiplayerClient::Offline, true},
             {MultiplayerClient::Connected, false},
             {MultiplayerClient::Paused, false},
             {MultiplayerClient::Initialized, true}})
    {
        TestSupport::EnterClientState(client, MultiplayerClient::Offline);
        TestSupport::EnterClientState(client, state);
        Frame();
        EXPECT_EQ(On(page, "recording_capture_button"), on) << int(state);
    }
    TestSupport::EnterClientState(client, MultiplayerClient::Offline);
}

TEST_F(NarratorToolTest, FileNamesLoseTheCharactersAPathCannotHold)
{
    EXPECT_EQ(NarratorToolMenuHandler::SanitiseFileName("my.scene/1"), "myscene1");
    EXPECT_EQ(NarratorToolMenuHandler::SanitiseFileName("a\\b:c*d?e\"f<g>h|i.j"), "abcdefghij");
    EXPECT_EQ(NarratorToolMenuHandler::SanitiseFileName("Tour 2 \xC3\xA9t\xC3\xA9"), "Tour 2 \xC3\xA9t\xC3\xA9");
}

TEST_F(NarratorToolTest, ClosingTheProjectRefreshesBothPagesOnceAndTheFilterKeepsTheModuleFlag)
{
    StartKit();
    Page();
    Page(false);
    m_kit->Project().SetProjectName("Heart");
    Frame();
    ASSERT_EQ(Player().GetAreMenusDirty(), std::make_pair(false, false));
    // A mark on the list's header tells whether the list was made again.
    const auto markHeader = [&]
    {
        QV::GUIElement* header = m_pages[0]->GetElement("recordings_scrollwindow")->GetChildren().front();
        dynamic_cast<QV::GUILabel*>(header->GetElement("ButtonLabel"))->SetText("stale");
    };
    const auto headerText = [&] { return Rows(*m_pages[0]).front().label; };
    markHeader();
    m_kit->GetCore().SetProject(nullptr);
    // Each page, seeing the project gone, marks both pages once; each rebuilds its list and clears its own.
    Frame();
    Frame();
    EXPECT_EQ(Player().GetAreMenusDirty(), std::make_pair(false, false));
    EXPECT_EQ(headerText(), "Scenes") << "rebuilt";
    markHeader();
    Frame();
    EXPECT_EQ(headerText(), "stale") << "only once";

    // The filter clears the name and the presentation flag; the learning-module flag waits for the next selection.
    Menu().OnGUIAction(Action("selected_learningModule", "Quiz"));
    Menu().OnGUIAction(Action("filter_opened_projects", "", true));
    EXPECT_EQ(Player().GetNameHighlightedInToolMenus(), "");
    EXPECT_TRUE(Player().GetToolMenuSelection().learningModule);
    EXPECT_FALSE(Player().GetToolMenuSelection().presentation);
    Menu(false).OnGUIAction(Action("selected_recording", "Tour"));
    EXPECT_FALSE(Player().GetToolMenuSelection().learningModule) << "shared by both hands' pages";
}

// [SECTION] The list of recordings

TEST_F(NarratorToolTest, EmptyLibrariesShowTheTwoHeaders)
{
    StartKit();
    QV::GUIElement& page = Page();
    Frame();
    EXPECT_EQ(Rows(page), (std::vector<Row>{{"Scenes", "narration_rootfolder", "narration", 0.0f},
                                            {"Narrations", "presentation_rootfolder", "", 85.0f}}));
    EXPECT_FLOAT_EQ(InternalLength(page), 140.0f);
    EXPECT_FALSE(page.GetElement("BackButton")->IsVisible());
    // A closed narration section keeps the presentations' header where it was; opening it again lists anew.
    Menu().OnGUIAction(Action("narration_rootfolder", "narration"));
    Frame();
    const std::vector<Row> closed = Rows(page);
    ASSERT_EQ(closed.size(), 2u);
    EXPECT_FLOAT_EQ(closed[1].top, 85.0f);
    // The header shows which icon: the closed folder now.
    EXPECT_EQ(page.GetElement("recordings_scrollwindow")->GetChildren()[0]->GetElement("ButtonIconOpen"), nullptr);
    EXPECT_NE(page.GetElement("recordings_scrollwindow")->GetChildren()[0]->GetElement("ButtonIconClosed"), nullptr);
}

TEST_F(NarratorToolTest, TheListFollowsTheLibraryOrderFoldersFirstAndWalksIntoFolders)
{
    NarrationOnDisk("narration/a.tsn");
    NarrationOnDisk("narration/b.tsn");
    FileOnDisk("narration/m.tsa");
    NarrationOnDisk("narration/Anatomy/heart.tsn");
    NarrationOnDisk("narration/Anatomy/lung.tsn");
    IndexFile({{1, "narration/Anatomy"},
               {1, "narration/Anatomy/heart.tsn"},
               {0, "narration/Anatomy/lung.tsn"},
               {0, "narration/a.tsn"},
               {1, "narration/b.tsn"},
               {2, "narration/m.tsa"}});
    StartKit();
    QV::GUIElement& page = Page();
    Frame();
    EXPECT_EQ(Rows(page), (std::vector<Row>{{"Scenes", "narration_rootfolder", "narration", 0.0f},
                                            {"a.tsn", "selected_recording", "a", 85.0f},
                                            {"Anatomy", "narration_subfolder", "narration/Anatomy", 170.0f},
                                            {"b.tsn", "selected_recording", "b", 255.0f},
                                            {"m.tsa", "selected_learningModule", "m", 340.0f},
                                            {"Narrations", "presentation_rootfolder", "", 425.0f}}));
    EXPECT_FLOAT_EQ(InternalLength(page), 480.0f);
    // Without torch mode a row has no rename button.
    for (QV::GUIElement* row : page.GetElement("recordings_scrollwindow")->GetChildren())
        EXPECT_EQ(row->GetElement("RenameButton"), nullptr);

    // Into the folder, as its row's button posts it: its name heads the list, no presentations, the way back.
    Menu().OnGUIAction(Action("narration_subfolder", "narration/Anatomy"));
    Frame();
    EXPECT_EQ(Rows(page), (std::vector<Row>{{"Anatomy", "narration_rootfolder", "narration/Anatomy", 0.0f},
                                            {"lung.tsn", "selected_recording", "lung", 85.0f},
                                            {"heart.tsn", "selected_recording", "heart", 170.0f}}));
    EXPECT_TRUE(page.GetElement("BackButton")->IsVisible());
    // The other hand's page keeps its own folder.
    QV::GUIElement& other = Page(false);
    Frame();
    EXPECT_EQ(Rows(other).size(), 6u);

    Menu().OnGUIAction(Action("previous_dir"));
    Frame();
    EXPECT_EQ(Rows(page).size(), 6u);
    EXPECT_FALSE(page.GetElement("BackButton")->IsVisible());
    // At both roots going back does nothing.
    Menu().OnGUIAction(Action("previous_dir"));
    EXPECT_EQ(Menu().GetNarrationFolder(), fs::path("narration"));
    EXPECT_TRUE(Menu().GetPresentationFolder().empty());

    // A presentation folder (none is listed yet) hides the narrations and names the header.
    Menu().OnGUIAction(Action("presentation_subfolder", "Talks"));
    Frame();
    EXPECT_EQ(Rows(page), (std::vector<Row>{{"Talks", "presentation_rootfolder", "", 0.0f}}));
    Menu().OnGUIAction(Action("previous_dir"));
    EXPECT_TRUE(Menu().GetPresentationFolder().empty());
}

// The presentation section lists the library's folders, then its presentations, each in case-insensitive order;
// with nothing highlighted the last of them is; a folder opens as the narration folders do. A highlighted
// presentation plays, and records as a video, through the presentation player.
TEST_F(NarratorToolTest, PresentationsAreListedFoldersFirstCaselessAndPlayThroughThePresentationPlayer)
{
    // The library is made from the folder's files, as at the first start.
    fs::remove(ProgramData(PresentationLibrary::k_fileName));
    for (const char* name : {"b.tsp", "A.tsp", "inner.tsp"})
        FileOnDisk(std::string("presentation/") + name, "not read here");
    StartKit();
    Core& core = m_kit->GetCore();
    CoreTestAccess::InstallPresentationLibrary(core);
    PresentationLibrary& presentations = *core.GetPresentationLibrary();
    presentations.CreateFolder("Talks");
    presentations.CreateFolder("archive");
    presentations.ChangeFileLocation("inner.tsp", "Talks");
    CoreTestAccess::InstallCaptureServices(core, new CaptureManager(), nullptr);
    auto ownPresentationHost = std::make_unique<TestSupport::RecordingPresentationHost>();
    TestSupport::RecordingPresentationHost& presentationHost = *ownPresentationHost;
    core.GetPresentationManager()->SetServices(&Player(), nullptr, std::move(ownPresentationHost));
    Player().SetNameHighlightedInToolMenus("");

    QV::GUIElement& page = Page();
    Frame();
    EXPECT_EQ(Rows(page), (std::vector<Row>{{"Scenes", "narration_rootfolder", "narration", 0.0f},
                                            {"Narrations", "presentation_rootfolder", "", 85.0f},
                                            {"archive", "presentation_subfolder", "archive", 170.0f},
                                            {"Talks", "presentation_subfolder", "Talks", 255.0f},
                                            {"A", "selected_presentation", "A", 340.0f},
                                            {"b", "selected_presentation", "b", 425.0f}}));
    EXPECT_EQ(Player().GetNameHighlightedInToolMenus(), "b");
    EXPECT_TRUE(Player().GetToolMenuSelection().presentation);
    const glm::vec4 marked = QV::GUILoader::GetInstance()->GetColorVariable("Background");
    const std::vector<QV::GUIElement*> rows = page.GetElement("recordings_scrollwindow")->GetChildren();
    EXPECT_EQ(rows[5]->GetElement("Button")->GetColor(), marked);
    EXPECT_NE(rows[4]->GetElement("Button")->GetColor(), marked);

    Menu().OnGUIAction(Action("presentation_subfolder", "Talks"));
    Frame();
    EXPECT_EQ(Rows(page), (std::vector<Row>{{"Talks", "presentation_rootfolder", "", 0.0f},
                                            {"inner", "selected_presentation", "inner", 85.0f}}));
    Menu().OnGUIAction(Action("previous_dir"));

    // Play and video of a highlighted presentation go to the presentation player, not the narration player.
    Menu().OnGUIAction(Action("selected_presentation", "A"));
    presentationHost.calls.clear();
    Menu().OnGUIAction(Action("recording_pause_play"));
    EXPECT_EQ(presentationHost.calls.front(), "ShowViewerPodium");
    EXPECT_EQ(Player().GetState(), NarrationPlayer::Idle);
    presentationHost.calls.clear();
    Menu().OnGUIAction(Action("record_video"));
    ASSERT_FALSE(presentationHost.calls.empty());
    EXPECT_EQ(presentationHost.calls.front(), "ShowViewerPodium");
    EXPECT_EQ(std::count_if(presentationHost.calls.begin(), presentationHost.calls.end(), [](const std::string& call)
                            { return call.rfind("StartVideoCapture", 0) == 0 && call.find("/A ") != std::string::npos; }),
              1);
    presentationHost.calls.clear();
    Frame();
    Choose(RadialUp);
    EXPECT_EQ(presentationHost.calls.empty() ? "" : presentationHost.calls.front(), "ShowViewerPodium")
        << "the radial Play too";
    EXPECT_EQ(Player().GetState(), NarrationPlayer::Idle);
}

TEST_F(NarratorToolTest, TheFilterKeepsTheRecordingsOfTheOpenProjectsAndTheSelectionIsMarked)
{
    NarrationOnDisk("narration/heart tour.tsn", {"Heart"});
    NarrationOnDisk("narration/lung tour.tsn", {"Lung"});
    NarrationOnDisk("narration/both.tsn", {"Lung", "Heart"});
    IndexFile({{0, "narration/lung tour.tsn"}, {1, "narration/heart tour.tsn"}, {2, "narration/both.tsn"}});
    StartKit();
    m_kit->Project().SetProjectName("Heart");
    QV::GUIElement& page = Page();
    Menu().OnGUIAction(Action("filter_opened_projects", "", true));
    EXPECT_TRUE(Player().GetToolMenuSelection().filterOpenedProjects);
    Frame();
    EXPECT_EQ(Rows(page), (std::vector<Row>{{"Scenes", "narration_rootfolder", "narration", 0.0f},
                                            {"heart tour.tsn", "selected_recording", "heart tour", 85.0f},
                                            {"both.tsn", "selected_recording", "both", 170.0f},
                                            {"Narrations", "presentation_rootfolder", "", 255.0f}}));
    EXPECT_EQ(Player().GetNameHighlightedInToolMenus(), "heart tour") << "the first listed is selected";

    // The selection's row takes the background colour, the others keep the template's.
    Menu().OnGUIAction(Action("selected_recording", "both"));
    Frame();
    const std::vector<QV::GUIElement*>& rows = page.GetElement("recordings_scrollwindow")->GetChildren();
    const glm::vec4 marked = QV::GUILoader::GetInstance()->GetColorVariable("Background");
    EXPECT_EQ(rows[2]->GetElement("Button")->GetColor(), marked);
    EXPECT_NE(rows[1]->GetElement("Button")->GetColor(), marked);
    // The other hand's page shows the same selection.
    QV::GUIElement& other = Page(false);
    Frame();
    EXPECT_EQ(other.GetElement("recordings_scrollwindow")->GetChildren()[2]->GetElement("Button")->GetColor(),
              marked);

    // Off again: every recording, and nothing selected.
    Menu().OnGUIAction(Action("filter_opened_projects", "", false));
    Frame();
    EXPECT_EQ(Rows(page).size(), 5u);
    EXPECT_EQ(Player().GetNameHighlightedInToolMenus(), "");
}

TEST_F(NarratorToolTest, DeleteRemovesTheNarrationElseTheLearningModule)
{
    struct Case
    {
        bool narration;
        bool module;
        bool narrationLeft;
        bool moduleLeft;
    };
    for (const Case& c : {Case{true, true, false, true}, Case{false, true, false, false}, Case{true, false, false, false}})
    {
        SCOPED_TRACE(std::to_string(c.narration) + std::to_string(c.module));
        fs::remove_all(ProgramData("narration"));
        fs::remove(ProgramData(NarrationLibrary::k_fileName));
        if (c.narration)
            NarrationOnDisk("narration/tour.tsn");
        if (c.module)
            FileOnDisk("narration/Lessons/tour.tsa");
        StartKit();
        QV::GUIElement& page = Page();
        Menu().OnGUIAction(Action("selected_recording", "tour"));
        Frame();
        ASSERT_TRUE(On(page, "delete_current_recording_button"));
        Menu().OnGUIAction(Action("recording_delete_current"));
        TestSupport::RecordingToolNotices& notices = m_kit->Notices();
        ASSERT_EQ(notices.prompts.size(), 1u);
        EXPECT_EQ(notices.prompts[0].title, "Delete the selected scene?");
        EXPECT_EQ(notices.prompts[0].buttons[1], "Delete");
        notices.prompts[0].callbacks[0]();
        EXPECT_EQ(fs::exists(ProgramData("narration/tour.tsn")), c.narration) << "Cancel keeps it";
        notices.prompts[0].callbacks[1]();
        EXPECT_EQ(fs::exists(ProgramData("narration/tour.tsn")), c.narrationLeft);
        EXPECT_EQ(fs::exists(ProgramData("narration/Lessons/tour.tsa")), c.moduleLeft);
        EXPECT_EQ(Player().GetNameHighlightedInToolMenus(), "");
        EXPECT_EQ(Player().GetAreMenusDirty(), std::make_pair(true, true));
        m_pages.clear();
    }
}

// A narration of `seconds` seconds on disk: the narrator's head every half second.
void PlayableNarrationOnDisk(const std::string& libraryPath, int seconds)
{
    NarrationTest::Recording recording;
    for (int i = 0; i <= 2 * seconds; ++i)
    {
        NarrationTest::Records head;
        head.bytes.Int(204).Int(0).Mat(glm::translate(glm::mat4(1.0f), glm::vec3(0.1f * float(i), 2.0f, 1.7f)));
        recording.Packet(0.5 * i, head);
    }
    NarrationFile narration;
    narration.narration.narrationDurationSeconds = seconds;
    narration.narration.recording = recording.File();
    fs::create_directories(ProgramData(libraryPath).parent_path());
    NarrationFileWriter().WriteFile(narration, libraryPath);
}

// The page's video, cut and volume actions reach the player, the capture and the settings.
TEST_F(NarratorToolTest, PageRecordsAVideoEndsItCutsAtThePauseAndPassesTheVolumeOn)
{
    PlayableNarrationOnDisk("narration/tour.tsn", 5);
    StartKit();
    Core& core = m_kit->GetCore();
    CoreTestAccess::InstallCaptureServices(core, new CaptureManager(), nullptr);
    CaptureManager* capture = core.GetCaptureManager();
    KeyFrameManager* keyFrames = core.GetKeyFrameManager();
    ASSERT_TRUE(capture && keyFrames);
    Menu().OnGUIAction(Action("selected_recording", "tour"));

    // Video: the narration plays into a video named after it; a video bound for the cloud takes the default data
    // quality.
    bool uploads = true;
    NarratorToolMenuHandler::SetVideoUploadQuery([&] { return uploads; });
    ConfigManager::SetBoolVariable("useHighDataQuality", false);
    Menu().OnGUIAction(Action("record_video"));
    NarratorToolMenuHandler::SetVideoUploadQuery({});
    ASSERT_EQ(Player().GetState(), NarrationPlayer::Playing);
    EXPECT_TRUE(ConfigManager::GetBoolVariable("useHighDataQuality"));
    std::shared_ptr<CaptureReciever> video = capture->GetCaptureReceiver();
    ASSERT_TRUE(video);
    EXPECT_EQ(video->GetFilePath(),
              (QV::FileSystem::GetAbsolutePath("", QV::Location::UserVideos) / "tour.mp4").string());
    EXPECT_TRUE(keyFrames->GetShouldStartCapture());
    EXPECT_FALSE(video->IsDone()) << "the video has no end of its own";

    // Stopped from the page while the video runs: the video ends with what it has.
    keyFrames->SetShouldStartCapture(false);
    keyFrames->SetIsCapturing(true);
    Menu().OnGUIAction(Action("recording_capture"));
    EXPECT_EQ(Player().GetState(), NarrationPlayer::Idle);
    video->PushFrame(Raster());
    EXPECT_TRUE(video->IsDone());
    keyFrames->SetIsCapturing(false);
    capture->SetReciever(nullptr);

    // Cut: the narration ends where it was paused, once "Cut" is chosen.
    ASSERT_TRUE(Player().Play("tour"));
    for (int frame = 0; frame < 25; ++frame)
        Player().Update(0.1f);
    ASSERT_TRUE(Player().PausePlaying());
    Menu().OnGUIAction(Action("trim_remaining"));
    TestSupport::RecordingToolNotices& notices = m_kit->Notices();
    ASSERT_EQ(notices.prompts.size(), 1u);
    EXPECT_EQ(notices.prompts[0].title, "Cut at paused time?");
    EXPECT_EQ(notices.prompts[0].buttons[1], "Cut");
    notices.prompts[0].callbacks[0]();
    EXPECT_EQ(Player().GetState(), NarrationPlayer::Paused) << "Cancel cuts nothing";
    notices.prompts[0].callbacks[1]();
    EXPECT_EQ(Player().GetState(), NarrationPlayer::Idle);
    const NarrationFile cut = NarrationFileWriter::ReadFileWorkingDir(ProgramData("narration/tour.tsn"));
    EXPECT_EQ(cut.narration.narrationDurationSeconds, 2);
    EXPECT_LE(NarrationPlayer::GetTrueRecordingDuration(cut.narration.recording), 2.5f);

    // Volume: the slider tells everything that shows the gain once it is let go, not while it is dragged.
    Player().SetShouldUpdateVolumeSlider({false, false});
    QV::BasicEvents::GUIAction volume = Action("change_volume");
    volume.value = 2.5f;
    volume.adjusting = true;
    Menu().OnGUIAction(volume);
    EXPECT_EQ(Player().GetShouldUpdateVolumeSlider(), std::make_pair(false, false));
    volume.adjusting = false;
    Menu().OnGUIAction(volume);
    EXPECT_EQ(Player().GetShouldUpdateVolumeSlider(), std::make_pair(true, true));
    EXPECT_FLOAT_EQ(ConfigManager::GetFloatVariable("globalAudioGain"), 2.5f);
    ConfigManager::ResetVariable("globalAudioGain");
    ConfigManager::ResetVariable("useHighDataQuality");
}

// The slide buttons switch the podium to the recorder and step the presenter's preview, except while a narration
// plays (their buttons then fast forward).
TEST_F(NarratorToolTest, SlideButtonsStepThePreviewUnlessANarrationPlays)
{
    PlayableNarrationOnDisk("narration/tour.tsn", 5);
    StartKit();
    Core& core = m_kit->GetCore();
    CoreTestAccess::InstallPodium(core);
    std::vector<std::pair<ToolServices*, bool>> steps;
    NarratorToolLogic::SetSlideStepper([&](ToolServices* services, bool next) { steps.push_back({services, next}); });
    Frame();
    Choose(RadialRight);
    Choose(RadialLeft);
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].first, static_cast<ToolServices*>(&core));
    EXPECT_TRUE(steps[0].second);
    EXPECT_FALSE(steps[1].second);
    EXPECT_EQ(core.GetPodium()->GetMode(), 1);

    ASSERT_TRUE(Player().Play("tour"));
    Frame();
    Choose(RadialRight);
    Choose(RadialLeft);
    EXPECT_EQ(steps.size(), 2u) << "no slide steps while playing";
    NarratorToolLogic::SetSlideStepper({});
    ASSERT_TRUE(Player().StopPlaying());
}

TEST_F(NarratorToolTest, RenameTakesTheDictatedNameUnlessTheLibraryHasIt)
{
    NarrationOnDisk("narration/tour.tsn");
    NarrationOnDisk("narration/Other.tsn");
    FileOnDisk("narration/Lessons/quiz.tsa");
    Core* core = nullptr;
    StartKit();

    core = &m_kit->GetCore();
    CoreTestAccess::InstallPrompts(*core, new ConfirmationPrompt(core), new VoicePrompt(core));
    CoreTestAccess::SetTorchMode(*core, true);
    QV::GUIElement& page = Page();
    Frame();
    // In torch mode narration and module rows carry the rename button with their file name.
    std::vector<std::string> renameArguments;
    for (QV::GUIElement* row : page.GetElement("recordings_scrollwindow")->GetChildren())
        if (auto* rename = dynamic_cast<QV::GUIButton*>(row->GetElement("RenameButton")))
            renameArguments.push_back(rename->GetAction() + " " + rename->GetArgument());
    // (The library made from the folder lists it in name order.)
    EXPECT_EQ(renameArguments, (std::vector<std::string>{"rename_narration Other.tsn", "rename_narration tour.tsn"}));

    MenuStateMachine& menus = *core->GetMenuStateMachine();
    const auto dictate = [&](const std::string& fileName, const std::string& said)
    {
        Menu().OnGUIAction(Action("rename_narration", fileName));
        ASSERT_TRUE(core->GetVoicePrompt()->IsShown());
        EXPECT_EQ(core->GetVoicePrompt()->GetPromptText(), "Dictate new name:");
        core->GetVoicePrompt()->SetDisplayedText(said);
        ASSERT_TRUE(menus.OnPromptAction("promptOption2"));
        TaskManager::GetInstance()->Update();
    };
    // An existing name, byte for byte: refused with the message; letter case alone differs: allowed.
    dictate("tour.tsn", "Other");
    ASSERT_EQ(m_kit->Notices().largeMessages.size(), 1u);
    EXPECT_EQ(m_kit->Notices().largeMessages[0], "A file named Other<n>already exists in your library.");
    EXPECT_TRUE(fs::exists(ProgramData("narration/tour.tsn")));
    dictate("tour.tsn", "other");
    EXPECT_TRUE(fs::exists(ProgramData("narration/other.tsn")));
    EXPECT_FALSE(fs::exists(ProgramData("narration/tour.tsn")));
    // What a path cannot hold is dropped; a module keeps its extension and its folder.
    dictate("quiz.tsa", "my.quiz/1");
    EXPECT_TRUE(fs::exists(ProgramData("narration/Lessons/myquiz1.tsa")));
    // Nothing dictated: nothing happens.
    dictate("other.tsn", "");
    EXPECT_TRUE(fs::exists(ProgramData("narration/other.tsn")));
    Frame();
    EXPECT_EQ(Library().GetFileNames(), (std::vector<std::string>{"Other", "other", "myquiz1"}));
}
// [SECTION] The whole road: recorded with the tool's buttons, found in the list, played with the buttons

TEST_F(NarratorToolTest, ANarrationRecordedWithTheToolPlaysBackThroughThePlayer)
{
    TS_REQUIRE_SOUND_SERVER();
    const std::string sink = "TessalyNarrator" + std::to_string(::getpid());
    std::string module = AudioTest::Output("pactl load-module module-null-sink sink_name=" + sink +
                                           " rate=48000 sink_properties=device.description=" + sink);
    while (!module.empty() && (module.back() == '\n' || module.back() == ' '))
        module.pop_back();
    ASSERT_FALSE(module.empty()) << "pactl could not add a null sink";
    struct Unload
    {
        std::string module;
        ~Unload() { AudioTest::Run("pactl unload-module " + module); }
    } unload{module};
    ConfigManager::SetStringVariable("defaultAudioInput", "Monitor of " + sink);

    StartKit();
    Core& core = m_kit->GetCore();
    CoreTestAccess::InstallCamera(core);
    auto* scene = new AudioScene(&core);
    CoreTestAccess::InstallAudio(core, scene, new AudioRecorder(), new WaveWriter());
    // The host's audio player belongs to the sound scene's context: made once the scene is there.
    auto ownHost = std::make_unique<CoreNarrationHost>(&core);
    CoreNarrationHost* host = ownHost.get();
    Player().SetHost(std::move(ownHost));
    MultiplayerClient& client = *core.GetMultiplayerClient();
    StateSync::WorldState& world = *core.GetWorldState();
    QV::GUIElement& page = Page();

    const std::string tone = Scratch("voice.wav");
    AudioTest::MakeTone(tone, 440, 1.0, 48000, 1, "-af volume=4,adelay=500,apad=pad_dur=0.3");
    int frame = 0;
    // One frame of the application, paced by the sound card's clock: the client writes last frame's changes,
    // the sound scene captures, the player runs, then the tools; the head is reported as the drawing does.
    const auto step = [&]
    {
        client.Update(0.02f);
        scene->Update(0.02f);
        Player().Update(0.02f);
        Frame(0.02f);
        if (Player().GetState() == NarrationPlayer::Recording)
        {
            ++frame;
            client.UpdateHeadTransform(glm::translate(glm::mat4(1.0f), glm::vec3(0.01f * float(frame), 2.0f, 1.7f)));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };

    // The user sees the tool's buttons before choosing one.
    Frame();
    Choose(RadialDown);
    EXPECT_EQ(Radial().GetButtonLabel(RadialDown), "Record") << "counting down";
    for (int i = 0; i < 400 && Player().GetState() != NarrationPlayer::Recording; ++i)
        step();
    ASSERT_EQ(Player().GetState(), NarrationPlayer::Recording);
    const std::string name = Player().GetCurrentRecordingName();
    AudioRecorder* recorder = core.GetAudioRecorder();
    for (int i = 0; i < 500 && recorder->GetSamplesWritten() < 9600; ++i)
        step();
    ASSERT_GE(recorder->GetSamplesWritten(), 9600) << "the monitor of the null sink delivers nothing";
    std::atomic<bool> played{false}, finished{false};
    std::thread speaker([&] {
        played = AudioTest::Run("paplay --device=" + sink + " '" + tone + "'");
        finished = true;
    });
    while (!finished)
        step();
    while (Player().GetElapsedSeconds() < 3.5)
        step();
    speaker.join();
    ASSERT_TRUE(played);
    EXPECT_EQ(Radial().GetButtonLabel(RadialDown), "Stop");

    // Stop, then "Save" in the prompt the player shows.
    Choose(RadialDown);
    ASSERT_EQ(Player().GetState(), NarrationPlayer::AwaitingSave);
    ASSERT_TRUE(core.GetMenuStateMachine()->OnPromptAction("promptOption2"));
    TaskManager::GetInstance()->Update();
    ASSERT_EQ(Player().GetState(), NarrationPlayer::Idle);
    EXPECT_EQ(Player().GetNameHighlightedInToolMenus(), name);
    EXPECT_TRUE(fs::exists(ProgramData("narration/" + name + ".tsn")));

    // The list shows it, marked; its row posts what selects it.
    Frame();
    const std::vector<Row> rows = Rows(page);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1], (Row{name + ".tsn", "selected_recording", name, 85.0f}));
    Menu().OnGUIAction(Action(rows[1].action, rows[1].argument));
    Frame();
    EXPECT_EQ(Radial().GetButtonLabel(RadialUp), "Play");

    const NarrationFile saved = NarrationFileWriter::ReadFileWorkingDir(ProgramData("narration/" + name + ".tsn"));
    ASSERT_GE(saved.narrationIndex.size(), 2u);
    {
        const std::string track = Scratch("track.wav");
        saved.audioTrack.Seek(0);
        const std::string bytes = saved.audioTrack.ReadAll();
        std::ofstream(track, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        size_t loud = 0;
        for (int16_t sample : AudioTest::ReadWav(track).samples)
            loud += std::abs(int(sample)) > 2000;
        EXPECT_GT(loud, 24000u) << "the voice is not in the narration's sound";
    }

    // Play with the button: the sound opens and follows the clock, each snapshot's view comes back.
    Choose(RadialUp);
    ASSERT_EQ(Player().GetState(), NarrationPlayer::Playing);
    ASSERT_TRUE(host->GetAudioPlayer()->GetIsOpen());
    Frame();
    EXPECT_EQ(Radial().GetButtonLabel(RadialUp), "Pause");
    EXPECT_EQ(Radial().GetButtonLabel(RadialRight), "Fast Forward");
    EXPECT_EQ(Text(page, "state_description"), "<b><c#FFFFFF88>PLAYING</c></b>");
    int snapshotsSeen = 0;
    while (Player().GetState() == NarrationPlayer::Playing && Player().GetElapsedSeconds() < 3.2)
    {
        client.Update(0.02f);
        Player().Update(0.02f);
        const auto snapshot = saved.narrationIndex.find(Player().GetElapsedSeconds());
        if (snapshot != saved.narrationIndex.end())
        {
            EXPECT_EQ(world.Get(StateSync::Global::HeadTransform, 0),
                      snapshot->second.state.Get(StateSync::Global::HeadTransform, 0));
            ++snapshotsSeen;
        }
    }
    EXPECT_EQ(snapshotsSeen, 1);
    EXPECT_NEAR(host->GetAudioPlayer()->GetPosition(), Player().GetElapsedSeconds(), 0.1);

    // Pause and go on with the same button, then stop with the other.
    Choose(RadialUp);
    EXPECT_EQ(Player().GetState(), NarrationPlayer::Paused);
    Frame();
    EXPECT_EQ(Radial().GetButtonLabel(RadialUp), "Play");
    Choose(RadialUp);
    EXPECT_EQ(Player().GetState(), NarrationPlayer::Playing);
    Choose(RadialDown);
    EXPECT_EQ(Player().GetState(), NarrationPlayer::Idle);
    EXPECT_FALSE(host->GetAudioPlayer()->GetIsOpen());
}
} // namespace
