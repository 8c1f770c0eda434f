// The room and display commands as spoken: which setting a phrase selects, the switches with their answers and
// the settings they set and save, the room against the shared state while connected, the room reset, the list
// of commands and the scale bar.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Annotations/CutPlaneManager/CutPlaneManager.h"
#include "Annotations/LabelManager/LabelManager.h"
#include "Annotations/MeasuringToolManager/MeasuringToolManager.h"
#include "SceneObjects/InteractiveObject/InteractiveObject.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "SceneObjects/InteractiveObject/ObjectScene.h"
#include "Interface/MenuStates/ConfigMenuState.h"
#include "Interface/MenuStates/MenuState.h"
#include "Render/GUI/GUICheckBox.h"
#include "Media/Presentations/Podium.h"
#include "Render/Scene/QVCamera.h"
#include "Framework/VRWorldTransform.h"
#include "Scene/Room/RoomManager.h"
#include "Multiplayer/StateSync/IStateProcessor.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Multiplayer/StateSync/WorldStateView.h"
#include "Studio/ConfettiManager.h"
#include "Support/CallJournal.h"
#include "Support/ClientRecording.h"
#include "VoiceControl/VoiceCommandHandlers/EnvironmentVoiceCommandHandler.h"
#include "VoiceTestSupport.h"

namespace
{
using VoiceCmd::EnvironmentVoiceCommandHandler;
using Answers = std::vector<std::string>;

// Builds the full answer to a phrase that names a setting but no action word. Answers are compared
// as whole strings, so the wording and the inner quotes must match the handler exactly. The
// suggestion does not follow the state: with labels off, "labels" still gets "Turn off labels".
std::string Hint(const std::string& example) { return "I didn't catch that. Try to say: \"" + example + "\""; }

// The saved configuration as a new run reads it.
bool SavedBool(const char* name)
{
    // Loads the file into an object of its own instead of asking ConfigManager, so a setting
    // changed only in memory and never written shows up as a difference.
    VariableConfigurations saved;
    // A failed load marks the test as failed but does not stop it, so the value returned
    // afterwards means nothing in that case.
    EXPECT_TRUE(saved.Load(QV::FileSystem::OpenFile("config.xml", QV::IFile::FILE_READ, QV::Location::LocalAppData)));
    return saved.GetBool(name);
}

// Hears the GUI actions of one mask.
class ActionRecorder final : public QV::EventListener<QV::BasicEvents::GUIAction>
{
public:
    // The mask text is only a prefix for the entries. The mask actually heard is the one given to
    // Subscribe, so the two must be kept equal by hand.
    explicit ActionRecorder(std::vector<std::string>& journal, std::string mask) : m_journal(journal), m_mask(mask) {}
    void OnEvent(const QV::BasicEvents::GUIAction& event) override
    {
        // An entry reads like "2 tutorials ''": the quotes keep an empty argument visible.
        m_journal.push_back(m_mask + " " + event.action + " '" + event.argument + "'");
    }

private:
    // Held by reference so that several recorders can write into one journal, which then also
    // shows the order across masks. The vector belongs to the test and must outlive the recorder.
    std::vector<std::string>& m_journal;
    std::string m_mask;
};

class EnvironmentVoiceCommandsTest : public VoiceTest::VoiceFixture
{
protected:
    void SetUp() override
    {
        VoiceFixture::SetUp();
        // Settings are static and would carry over from one test to the next. Starting from off is
        // what makes a first "turn on" answer "turned on" and a first "hide" answer "already
        // disabled". A test for another switch needs its key in this list.
        for (const char* key : {"showLabels", "interpolateVoxels", "cutMesh", "scaleBar", "useColorBlindMode", "cutSWC",
                                "componentColoring", "demoMode"})
            ConfigManager::SetBoolVariable(key, false);
    }
    void TearDown() override
    {
        ConfigManager::SetBoolVariable("demoMode", false);
        VoiceFixture::TearDown();
    }
};

// Needs no fixture, because both selectors are static and work on the phrase alone.
TEST(EnvironmentVoiceSelection, APhraseSelectsItsSettingByTheFirstTestThatHolds)
{
    struct Case
    {
        const char* phrase;
        const char* key;  // null: nothing selected
        const char* label;
    };
    // Several rows lead to the same key to cover the accepted spellings, such as "watertight" and
    // "water tight", or "distance fade" and "distant data". The order of the rows does not matter
    // here; the order of the tests inside the selector does. "labels in captures" fits two
    // settings and gets showLabels.
    const Case display[] = {
        {"subtitles", "enableSubtitles", "Subtitles"},
        {"label", "showLabels", "Label Annotations"},
        {"bounding box", "showBoundingBox", "Project Bounding Box"},
        {"citations", "showCitation", "Citation Panel"},
        {"shiny surface", "shinySurfaces", "Shiny Surfaces"},
        {"watertight roi", "watertight", "Watertight ROI"},
        {"water tight roi", "watertight", "Watertight ROI"},
        {"render inside of surfaces", "renderMeshBackFaces", "Render Inside of Surfaces"},
        {"rendering inside of meshes", "renderMeshBackFaces", "Render Inside of Surfaces"},
        {"segmentation outside of cut", "cutplaneMaskInteraction", "Segmentation Outside of Cuts"},
        {"molecule interaction", "enablePDBInteraction", "Molecule Interaction"},
        {"connected component molecule colors", "pdbChainColoring", "Connected Component Molecule Colors"},
        {"shading on textured surfaces", "meshTexLuminanceOn", "Shading on Textured Surfaces"},
        {"distance fade", "distanceFade", "Fade Distant Data"},
        {"distant data", "distanceFade", "Fade Distant Data"},
        {"menus shown in captures", "RenderToolsForScreenshot", "Tools/Menus in Captures"},
        {"demo mode", "demoMode", "Demo Mode"},
        // "contains" tests come first: a label anywhere wins over what follows.
        {"labels in captures", "showLabels", "Label Annotations"},
        // The whole-phrase tests refuse a longer phrase.
        {"watertight roi please", nullptr, nullptr},
        {"", nullptr, nullptr},
    };
    for (const Case& c : display)
    {
        SCOPED_TRACE(c.phrase);
        const auto setting = EnvironmentVoiceCommandHandler::SelectDisplaySetting(c.phrase);
        // EXPECT_STREQ accepts two null pointers as equal but tells null from an empty string, so
        // the rows with nullptr demand that nothing at all was selected.
        EXPECT_STREQ(setting.key, c.key);
        EXPECT_STREQ(setting.label, c.label);
    }
    // Trace phrases have a selector of their own, so "connected component" here means the tracing
    // colors, while the display selector gives the molecule colors for its similar phrase.
    const Case traces[] = {
        {"trace cuts", "cutSWC", "Trace Cuts"},
        {"swc cutting", "cutSWC", "Trace Cuts"},
        {"connected component traces colors", "componentColoring", "Connected Component Tracing Colors"},
        {"", nullptr, nullptr},
    };
    for (const Case& c : traces)
    {
        SCOPED_TRACE(c.phrase);
        const auto setting = EnvironmentVoiceCommandHandler::SelectTraceSetting(c.phrase);
        EXPECT_STREQ(setting.key, c.key);
        EXPECT_STREQ(setting.label, c.label);
    }
}

// The steps run in one session and each starts from the state the one before it left, so rows
// cannot be moved or removed freely.
TEST_F(EnvironmentVoiceCommandsTest, TheSwitchesSetAndSaveTheirSettingsAndAnswer)
{
    struct Step
    {
        const char* sentence;
        Answers answers;
        const char* key;
        bool value;  // the key's value afterwards, in memory and saved
    };
    // Traced for labels: off from the set-up, "turn on" sets true, the second "turn on" finds it
    // true and only answers, "toggle" sets false, and the bare "labels" changes nothing. The last
    // two rows still expect false because of that toggle. The "already" answers can use another
    // name than the confirmation: "3D Scale Bar turned on", but "Scale bar already enabled".
    const Step steps[] = {
        {"turn on labels", {"Label Annotations turned on"}, "showLabels", true},
        {"turn on labels", {"Label Annotations already enabled"}, "showLabels", true},
        {"toggle labels", {"Label Annotations turned off"}, "showLabels", false},
        {"labels", {Hint("Turn off labels")}, "showLabels", false},
        {"hide demo mode", {"Demo Mode already disabled"}, "demoMode", false},
        {"turn on voxel interpolation", {"Voxel Interpolation turned on"}, "interpolateVoxels", true},
        {"enable voxel interpolation", {"Voxel Interpolation already enabled"}, "interpolateVoxels", true},
        {"interpolate voxels", {Hint("Turn off voxel interpolation")}, "interpolateVoxels", true},
        {"show mesh cuts", {"Mesh cuts turned on"}, "cutMesh", true},
        {"show mesh cuts", {"Mesh cuts already enabled"}, "cutMesh", true},
        {"mesh cutting", {Hint("Turn off mesh cuts")}, "cutMesh", true},
        {"show the 3d scale bar", {"3D Scale Bar turned on"}, "scaleBar", true},
        {"use 3d scalebar", {"Scale bar already enabled"}, "scaleBar", true},
        {"3d scale bar", {Hint("Turn off 3D scale bar")}, "scaleBar", true},
        {"enable trace cuts", {"Trace Cuts turned on"}, "cutSWC", true},
        {"trace cuts", {Hint("Turn off trace cuts")}, "cutSWC", true},
        {"toggle connected component tracing colors", {"Connected Component Tracing Colors turned on"},
         "componentColoring", true},
        // Colour-blind mode answers only for a missing action word, and always applies.
        {"color blind", {"Turn on color blind mode"}, "useColorBlindMode", false},
        {"color blind off", {}, "useColorBlindMode", false},
        {"color blind on", {}, "useColorBlindMode", true},
        // A phrase glued to other letters matches the rule but selects nothing.
        {"toggle sublabels", {}, "showLabels", false},
        {"sublabels", {Hint("Turn off ")}, "showLabels", false},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.sentence);
        // The whole list of answers is compared, so an empty list demands silence and a second
        // answer would fail too.
        EXPECT_EQ(Say(step.sentence), step.answers);
        EXPECT_EQ(ConfigManager::GetBoolVariable(step.key), step.value);
        // Checked after every step, also those that change nothing, so the file and the memory may
        // not drift apart at any point.
        EXPECT_EQ(SavedBool(step.key), step.value);
    }
}

TEST_F(EnvironmentVoiceCommandsTest, TheSettingsMenuOnTopShowsASpokenSwitchAtOnce)
{
    auto* menus = WireMenus();
    // The qualified name picks the state machine's template, which takes the state as a type. The
    // command list test calls a PushState on the menus that takes a menu type as a value.
    menus->MenuStateMachine::PushState<ConfigMenuState>();
    QV::BasicEvents::GUIAction tab;
    tab.action = "button_octreeTab";
    tab.adjusting = false;
    // The tab is chosen by the same kind of action a button sends, on mask 1, before the check box
    // is looked up in the menu.
    m_core->GetEventManager()->Dispatch(tab, 1);
    auto* box = dynamic_cast<QV::GUICheckBox*>(
        menus->GetFrontState()->GetGUIRoot()->GetElement("check_interpolateVoxels"));
    // The cast gives null both for a missing element and for one of another type, so the test
    // stops here before using it.
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(box->IsChecked());
    Say("turn on voxel interpolation");
    // The same box pointer is read before and after the command: the menu has to update the
    // existing check box, and replacing it would break this check.
    EXPECT_TRUE(box->IsChecked());
}

TEST_F(EnvironmentVoiceCommandsTest, LabelsAndTraceCutsMarkTheirMenusAlsoWhenNothingChanges)
{
    VoxelProject* project = OpenProject();
    // Both flags are cleared after opening the project, so that whatever marked them earlier
    // cannot pass for the effect of the command.
    project->GetLabelManager()->SetAreMenusDirty({false, false});
    project->GetCutPlaneManager()->SetAreMenusDirty({false, false});
    EXPECT_EQ(Say("hide labels"), Answers{"Label Annotations already disabled"});
    // The settings are already off, so the answer is "already disabled", yet both flags of the
    // pair must be set. The extra parentheses keep the comma in the pair's type from splitting the
    // macro's arguments.
    EXPECT_EQ(project->GetLabelManager()->GetAreMenusDirty(), (std::pair<bool, bool>{true, true}));
    EXPECT_EQ(Say("disable swc cuts"), Answers{"Trace Cuts already disabled"});
    EXPECT_EQ(project->GetCutPlaneManager()->GetAreMenusDirty(), (std::pair<bool, bool>{true, true}));
}

TEST_F(EnvironmentVoiceCommandsTest, MeshCutsAreSharedWithTheRoom)
{
    TestSupport::SharedChanges shared(*m_core->GetMultiplayerClient());
    // Forgets changes recorded so far, so the count of one below belongs to the spoken command
    // alone.
    shared.Clear();
    EXPECT_EQ(Say("enable surface cuts"), Answers{"Mesh cuts turned on"});
    EXPECT_EQ(shared.Count(IStateProcessor::CutMeshes), 1u);
    // The change must be sent once and also stand in the local copy of the shared state.
    EXPECT_TRUE(m_core->GetWorldState()->GetGlobalState().cutMeshes.Get());
}

TEST_F(EnvironmentVoiceCommandsTest, TheRoomIsComparedWithTheLocalRoomOrWhileConnectedWithTheSharedState)
{
    RoomManager& room = *m_core->GetRoom();
    TestSupport::SharedChanges shared(*m_core->GetMultiplayerClient());
    room.SetRoomVisibleState(true);
    // Cleared after the room is shown, because setting the visibility may itself be recorded as a
    // shared change.
    shared.Clear();
    // A successful switch of the room is silent; only a command without effect or without an
    // action word is answered.
    EXPECT_TRUE(Say("hide the room").empty());
    EXPECT_FALSE(room.GetRoomVisibilityState());
    EXPECT_EQ(shared.Count(IStateProcessor::IsRoomOn), 1u);
    EXPECT_EQ(Say("hide the room"), Answers{"Already hiding room"});
    // The room is hidden at this point, and the hint still proposes turning it off.
    EXPECT_EQ(Say("room"), Answers{Hint("Turn off the room")});
    EXPECT_TRUE(Say("toggle room").empty());
    EXPECT_TRUE(room.GetRoomVisibilityState());

    // Connected: the room's shared state says shown while the local room is hidden, so "hide" acts.
    room.SetRoomVisibleState(false);
    // Set before entering the connected state, so the shared and the local value disagree when the
    // next command is heard. Were they equal, the test could not tell which one is compared.
    m_core->GetWorldState()->GetGlobalState().isRoomOn = true;
    TestSupport::EnterClientStateKeepingWorld(*m_core->GetMultiplayerClient(), *m_core->GetWorldState(),
                                              MultiplayerClient::Connected);
    // Compared with the hidden local room this would answer "Already hiding room". Silence shows
    // that the shared value was used.
    EXPECT_TRUE(Say("hide the room").empty());
    EXPECT_FALSE(room.GetRoomVisibilityState());
    // The shared state follows the room's server, which has not answered: it still says shown.
    EXPECT_EQ(Say("show the room"), Answers{"Already showing room"});
    // The "already" answer ends the command, so the local room stays hidden although "show" was
    // said.
    EXPECT_FALSE(room.GetRoomVisibilityState());
}

// On the desktop the view goes back to its start pose (the project's own placement is BaseProject's).
TEST_F(EnvironmentVoiceCommandsTest, ResettingTheRoomPlacesTheProjectsAndTheCameraAgain)
{
    // The test installs the camera and the world transform itself, since it reads both back after
    // the reset.
    CoreTestAccess::InstallCamera(*m_core);
    CoreTestAccess::InstallVRWorldTransform(*m_core);
    OpenProject();
    QV::VRWorldTransform* world = m_core->GetVRWorldTransform();
    // Position and direction are moved away from the start values first, so that the checks below
    // can only pass through the reset.
    world->SetPosition(glm::vec3(5.0f, 5.0f, 5.0f));
    m_core->GetCamera()->SetDirection(glm::vec3(1.0f, 0.0f, 0.0f));

    EXPECT_EQ(Say("reset the room"), Answers{"Room reset"});
    EXPECT_LT(glm::length(world->GetPosition() - Constants::start_monitor_mode_position), 1e-5f);
    EXPECT_LT(glm::length(m_core->GetCamera()->GetDirection() - Constants::start_look_at_direction), 1e-5f);
}

TEST_F(EnvironmentVoiceCommandsTest, ThePodiumAndConfettiAnswerOnlyForAMissingWord)
{
    // No podium is installed in this test; the missing action word is answered all the same, and
    // the toggle stays silent.
    EXPECT_EQ(Say("podium"), Answers{"Turn off podium"});
    EXPECT_TRUE(Say("toggle the podium").empty());
    CoreTestAccess::InstallConfetti(*m_core);
    EXPECT_TRUE(Say("throw confetti").empty());
    // Said without an answer, and the ring is in the room.
    EXPECT_EQ(m_core->GetConfettiManager()->GetBursts().size(), 48u);
}

// The podium's visibility as the switch sees it: set without a confirmation, an "already" answer when nothing
// changes, flipped by "toggle"; without a podium (no graphics) it reads hidden and stays so.
TEST_F(EnvironmentVoiceCommandsTest, ThePodiumIsShownAndHiddenBySpeech)
{
    struct Case
    {
        const char* sentence;
        bool before;
        Answers answers;
        bool after;
    };
    // Each row states its own starting visibility, so unlike the switch steps these rows do not
    // depend on their order. "show the podium" from hidden is silent and shows it; from shown it
    // answers "Podium already enabled" and leaves it.
    const Case cases[] = {
        {"show the podium", false, {}, true},
        {"show the podium", true, {"Podium already enabled"}, true},
        {"hide the podium", true, {}, false},
        {"hide the podium", false, {"Podium already disabled"}, false},
        {"toggle the podium", false, {}, true},
        {"toggle the podium", true, {}, false},
        {"podium", true, {"Turn off podium"}, true},
    };
    // Guards the first part, which is about having no podium. "show" is accepted silently but
    // changes nothing, so the following "hide" still finds it hidden and answers "already
    // disabled".
    ASSERT_EQ(m_core->GetPodium(), nullptr);
    EXPECT_TRUE(Say("show the podium").empty());
    EXPECT_EQ(Say("hide the podium"), Answers{"Podium already disabled"});

    CoreTestAccess::InstallPodium(*m_core);
    Podium* podium = m_core->GetPodium();
    for (const Case& c : cases)
    {
        // The same sentence occurs with both starting states, so the trace names the state too.
        SCOPED_TRACE(testing::Message() << c.sentence << " from " << c.before);
        podium->SetIsVisible(c.before);
        EXPECT_EQ(Say(c.sentence), c.answers);
        EXPECT_EQ(podium->GetIsVisible(), c.after);
    }
}

TEST_F(EnvironmentVoiceCommandsTest, TheCommandListOpensTheHelpMenuOnlyWhenItIsNotShown)
{
    auto* menus = WireMenus();
    std::vector<std::string> journal;
    // Both recorders share the journal, which lets the test check that the navigation action comes
    // before the tab action.
    ActionRecorder navigation(journal, "2"), page(journal, "1");
    m_core->GetEventManager()->Subscribe<QV::BasicEvents::GUIAction>(&navigation, 2);
    m_core->GetEventManager()->Subscribe<QV::BasicEvents::GUIAction>(&page, 1);
    ASSERT_FALSE(menus->IsMenuOpen());
    EXPECT_TRUE(Say("what can i say").empty());
    EXPECT_TRUE(menus->IsMenuOpen());
    // With no menu open two actions are expected, in this order: mask 2 first brings up the help
    // menu, then mask 1 selects its commands tab.
    EXPECT_EQ(journal, (std::vector<std::string>{"2 tutorials ''", "1 button_commandsTab ''"}));

    // The help menu on top and view 0 shown: only the tab.
    journal.clear();
    // Sets up both conditions, the help menu on top and view 0 visible. The navigation action must
    // then stay out, and another phrase of the same command is used.
    menus->PushState(k_menuTypeHelp);
    m_display.SetViewVisible(0, true);
    EXPECT_TRUE(Say("show all").empty());
    EXPECT_EQ(journal, (std::vector<std::string>{"1 button_commandsTab ''"}));
}

TEST_F(EnvironmentVoiceCommandsTest, TheScaleBarJoinsAndLeavesTheSceneWithAProjectWhileNotConnected)
{
    VoxelProject* project = OpenProject();
    MeasuringToolManager& measuring = *project->GetMeasuringToolManager();
    ObjectScene& scene = *m_core->GetObjectScene();
    // Cleared after the project is opened, so calls made while opening cannot satisfy the search
    // below.
    TestSupport::CallJournal::Clear();
    EXPECT_EQ(Say("show the 3d scale bar"), Answers{"3D Scale Bar turned on"});
    // A copy of the calls is taken before the next command is spoken, so the search covers only
    // the "show" command.
    const std::vector<std::string> calls = TestSupport::CallJournal::Get();
    // Only the presence of the reset call is required; its position and the other calls are left
    // open.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "MeasuringToolManager::ResetInteractiveObject"), calls.end());
    ASSERT_NE(measuring.GetInteractiveObject(), nullptr);
    EXPECT_TRUE(scene.Contains(measuring.GetInteractiveObject(), "Default"));
    EXPECT_EQ(Say("hide the 3d scale bar"), Answers{"3D Scale Bar turned off"});
    // Turning the bar off must also take its object out of the "Default" group of the scene,
    // beyond changing the setting.
    EXPECT_FALSE(scene.Contains(measuring.GetInteractiveObject(), "Default"));
}
}  // namespace
