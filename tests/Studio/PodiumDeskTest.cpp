// The presenter's desk over a Core without graphics: its 18 buttons as made (names, places, labels), and what a
// pressed button does, observed through the studio controls (the teleprompter and the studio camera), the
// installed preview, the narration player, the head-up display's message and the configuration. A desk without
// a headset shows and offers nothing.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "../Scene/Projects/SceneTestSupport.h"
#include "App/AppTestSupport.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "SceneObjects/InteractiveObject/ImagePanel.h"
#include "SceneObjects/InteractiveObject/InteractiveObject.h"
#include "SceneObjects/InteractiveObject/ObjectScene.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Media/Narration/NarrationPlayer.h"
#include "Media/Presentations/Podium.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/VRWorldTransform.h"
#include "Studio/PodiumDesk.h"
#include "Support/RecordingNarrationHost.h"
#include "Support/RecordingPreview.h"
#include "Support/RecordingStudioControls.h"
#include "Framework/TaskManager/TaskManager.h"

namespace
{
// Fixture that gives each test a fresh Core, podium and desk, with recorders in place of the
// desk's collaborators. A test presses a button by name, then reads the recorders, the player or
// the configuration. Presses work without a prior Update and on a desk that was never made
// visible, so a test calls Update just where the per-frame step itself matters.
class PodiumDeskTest : public ::testing::Test
{
protected:
    // Runs once for the whole suite, so recordings saved by one test are still on disk for the
    // tests after it.
    static void SetUpTestSuite() { AppTest::UsePrivateHome("PodiumDeskTest"); }

    void SetUp() override
    {
        ConfigManager::Init();
        ConfigManager::LoadConfig();
        // The configuration is static and outlives a test. Both switches change what the buttons
        // do, so they are set after the load, whatever an earlier test or the loaded settings left
        // in them.
        ConfigManager::SetBoolVariable("demoMode", false);
        ConfigManager::SetBoolVariable("toggleFixedLocation", false);
        CoreTestAccess::InstallSceneServices(core);
        CoreTestAccess::InstallVRWorldTransform(core);
        CoreTestAccess::InstallObjectSceneAndNarration(core);
        CoreTestAccess::InstallImagePanels(core);
        auto host =
            std::make_unique<TestSupport::RecordingNarrationHost>(core.GetWorldState(), core.GetMultiplayerClient());
        // The player takes ownership of the host below. This borrowed pointer is kept to read the
        // countdown messages, and must be taken before the move empties the unique_ptr.
        narration = host.get();
        core.GetNarrationPlayer()->SetHost(std::move(host));
        core.GetVRWorldTransform()->SetStoredPoint(glm::vec3(0.2f, 0.3f, 1.6f));
        // Three scripts, so that stepping back and stepping forward from the same script give
        // different results and both ends can wrap.
        studio.scripts = {"intro", "middle", "outro"};
        studio.currentScript = "intro";

        PodiumDesk::Links links;
        links.studio = &studio;
        links.scenePreview = &slides;
        links.narrationPreview = &narrations;
        // The desk reaches the current preview through these two functions, so `installed` plays
        // the part of the application's preview slot and shows directly which one a mode change
        // chose.
        links.getPreview = [this] { return installed; };
        links.setPreview = [this](Preview* preview) { installed = preview; };
        // Text and duration are joined into one string, so a single comparison checks both:
        // "Saved" for 500 ms would be recorded as "Saved 500".
        links.showMessage = [this](const std::string& text, int ms)
        { messages.push_back(text + " " + std::to_string(ms)); };
        auto made = std::make_unique<PodiumDesk>(&core, &podium, std::move(links));
        // Borrowed: the podium owns the desk from the next line on, and this pointer dangles once
        // SetDesk replaces or drops it.
        desk = made.get();
        podium.SetDesk(std::move(made));
    }
    void TearDown() override
    {
        // The desk holds pointers to the recorders, which are declared after the podium and so are
        // destroyed before it. Dropping the desk here ends it while everything it points to is
        // still alive.
        podium.SetDesk(nullptr);
        TaskManager::GetInstance()->Update();
    }

    glm::vec3 Head() const { return core.GetVRWorldTransform()->TransformStoredPoint(); }
    NarrationPlayer& Player() { return *core.GetNarrationPlayer(); }

    // Declared first and so destroyed last: the desk and the narration host are both built on it.
    Core core{glm::tvec2<int>(96, 96), false};
    Podium podium;
    TestSupport::RecordingStudioControls studio;
    TestSupport::RecordingPreview slides;
    TestSupport::RecordingPreview narrations;
    TestSupport::RecordingNarrationHost* narration = nullptr;
    // Starts as the slides' preview, which matches the recorder mode that a new podium is in.
    Preview* installed = &slides;
    std::vector<std::string> messages;
    PodiumDesk* desk = nullptr;
};

TEST_F(PodiumDeskTest, EighteenButtonsStandAtTheirPlacesWithTheirLabelsAndAllArePickable)
{
    // Angle in degrees and distance on the desk's ring. Two buttons may share a place if they
    // belong to different modes: "record" and "togglePlay" both stand at 90 degrees and 0.5, one
    // for the recorder and one for the viewer. The 17 rows leave out "resetPosition", which is
    // checked on its own below because it has an absolute place and no model.
    const struct
    {
        const char* name;
        float angle, distance;
        const char* label;
    } table[] = {
        {"prevSlide", 60, 0.6f, ""},
        {"nextSlide", 50, 0.6f, ""},
        {"autoScroll", 125, 0.7f, "Auto Scroll OFF"},
        {"prevScript", 130, 0.6f, ""},
        {"nextScript", 120, 0.6f, ""},
        {"record", 90, 0.5f, "Start Recording"},
        {"minimize", 130, 0.5f, "Minimize Podium"},
        {"fullScript", 120, 0.5f, "Display Full Script"},
        {"toggleTeleprompter", 105, 0.6f, "Toggle Teleprompter"},
        {"toggleDroneCamera", 105, 0.7f, "Toggle Studio Camera"},
        {"toggleFixedPosition", 50, 0.5f, "Toggle Fixed Location"},
        {"showPreview", 65, 0.5f, "Show Slides"},
        {"stateSwitch", 90, 0.7f, "Current Mode: Recorder"},
        {"togglePlay", 90, 0.5f, "Paused"},
        {"stop", 105, 0.5f, "Stop"},
        {"toggleFastForward", 80, 0.5f, "Fast Forward"},
        {"resetTeleprompterPosition", 70, 0.7f, "Reset Teleprompter"},
    };
    ASSERT_EQ(PodiumDesk::ButtonNames().size(), 18u);
    const auto scene = core.GetObjectScene()->GetGroup("Default");
    for (const auto& row : table)
    {
        const PodiumButton* button = desk->GetButton(row.name);
        // An assertion that ends the test, since the lines below dereference the button and
        // GetButton answers null for a name it does not know.
        ASSERT_NE(button, nullptr) << row.name;
        // Exact comparison of floats works here because the placement must hold the given numbers
        // themselves, not a computed position.
        EXPECT_EQ(button->m_placement.x, row.angle) << row.name;
        EXPECT_EQ(button->m_placement.y, row.distance) << row.name;
        EXPECT_EQ(button->GetLabelText(), row.label) << row.name;
        EXPECT_EQ(button->m_hasLabel, *row.label != '\0') << row.name;
        EXPECT_TRUE(button->m_useModel) << row.name;
        EXPECT_FALSE(button->m_absolute) << row.name;
        EXPECT_NE(std::find(scene.begin(), scene.end(), button->GetPoint()), scene.end())
            << row.name << " is in the scene the object mover picks from";
        EXPECT_EQ(button->GetPoint()->GetRadius(), 0.045f);
    }
    const PodiumButton* reset = desk->GetButton("resetPosition");
    EXPECT_TRUE(reset->m_absolute);
    EXPECT_FALSE(reset->m_useModel) << "drawn as a sphere";
    EXPECT_EQ(reset->m_sphereSize, 0.015f);
    EXPECT_EQ(reset->GetLabelText(), "Reset Podium Position");
    EXPECT_EQ(desk->GetButton("noSuchButton"), nullptr) << "a missing name is no button, not an empty entry";
    EXPECT_EQ(desk->GetPodiumHandle()->GetRadius(), 0.03f);

    // Destroys the desk and its buttons, so `desk` and `reset` must not be used after this line.
    // The group is then read again to see what is left in it.
    podium.SetDesk(nullptr);
    const auto after = core.GetObjectScene()->GetGroup("Default");
    EXPECT_TRUE(after.empty()) << "the desk takes its points out of the scene when it goes";
}

TEST_F(PodiumDeskTest, WithoutAHeadsetAVisibleDeskOffersNoButtonAndAHiddenOneFreezesNothing)
{
    // This sets just the podium's flag. What is drawn and what can be pressed is settled in the
    // desk's Update, so the checks come after it.
    podium.SetIsVisible(true);
    desk->Update(0.016f);
    for (const std::string& name : PodiumDesk::ButtonNames())
    {
        EXPECT_FALSE(desk->GetButton(name)->m_visible) << name;
        // Being drawn and being pickable are separate flags, and a button left enabled while
        // invisible could still be pressed by the pointer, so both are checked.
        EXPECT_FALSE(desk->GetButton(name)->GetPoint()->m_enabled) << name << " cannot be pressed";
    }
    EXPECT_FALSE(desk->GetPodiumHandle()->m_enabled);
    EXPECT_FALSE(slides.GetIsActive()) << "the slides' preview is active only while the desk is shown";
    podium.SetIsVisible(false);
    desk->Update(0.016f);
    EXPECT_FALSE(slides.GetIsActive());
}

TEST_F(PodiumDeskTest, ScriptButtonsStepThroughTheLibraryWrappingAndRewindAScrollAtItsEnd)
{
    // Previous from "intro" (index 0) wraps to "outro" (index 2), and next from "outro" wraps back
    // to "intro". At the end of a scroll, previous rewinds the same script while next still moves
    // on. A current name that is not in the library, including one that differs just in case,
    // leaves the script alone and makes no call.
    const struct
    {
        const char* button;
        const char* current;
        bool atEnd;
        const char* shown;
        std::vector<std::string> calls;
    } cases[] = {
        {"prevScript", "intro", false, "outro", {"SetScript outro"}},
        {"prevScript", "middle", false, "intro", {"SetScript intro"}},
        {"nextScript", "outro", false, "intro", {"SetScript intro"}},
        {"nextScript", "intro", false, "middle", {"SetScript middle"}},
        {"prevScript", "middle", true, "middle", {"ResetScroll"}},
        {"nextScript", "middle", true, "outro", {"SetScript outro"}},
        {"prevScript", "gone", false, "gone", {}},
        {"nextScript", "Intro", false, "Intro", {}},
    };
    for (const auto& c : cases)
    {
        studio.currentScript = c.current;
        studio.scrollAtEnd = c.atEnd;
        // The recorder accumulates calls, so it is emptied to leave this row's press alone in the
        // list.
        studio.calls.clear();
        desk->Press(c.button);
        EXPECT_EQ(studio.currentScript, c.shown) << c.button << " on " << c.current;
        EXPECT_EQ(studio.calls, c.calls) << c.button << " on " << c.current;
    }
}

TEST_F(PodiumDeskTest, StudioButtonsSwitchTheTeleprompterAndTheCameraThroughTheControls)
{
    desk->Press("toggleTeleprompter");
    EXPECT_TRUE(studio.teleprompterVisible);
    desk->Press("toggleDroneCamera");
    EXPECT_TRUE(studio.enabled);
    desk->Press("fullScript");
    EXPECT_TRUE(studio.fullScript);
    desk->Press("autoScroll");
    EXPECT_TRUE(studio.autoScroll);
    // The label changes within the press itself; no Update runs in between.
    EXPECT_EQ(desk->GetButton("autoScroll")->GetLabelText(), "Auto Scroll ON");
    desk->Press("toggleTeleprompter");
    desk->Press("toggleDroneCamera");
    desk->Press("fullScript");
    desk->Press("autoScroll");
    EXPECT_EQ(desk->GetButton("autoScroll")->GetLabelText(), "Auto Scroll OFF");
    // Three of the controls are told the wanted state, so their second press must record 0. Auto
    // scroll is recorded as a bare toggle, which is why its state is checked through the label.
    EXPECT_EQ(studio.calls,
              (std::vector<std::string>{"SetTeleprompterVisible 1", "SetDroneEnabled 1", "SetShowFullScript 1",
                                        "ToggleAutoScroll", "SetTeleprompterVisible 0", "SetDroneEnabled 0",
                                        "SetShowFullScript 0", "ToggleAutoScroll"}));

    // One unit from the head along the room's forward axis, against the world matrix's third column.
    studio.calls.clear();
    desk->Press("resetTeleprompterPosition");
    // glm matrices are indexed by column, so [2] is the third column. Normalising it removes any
    // scale of the world matrix, and the expected distance stays one unit.
    const glm::vec3 axis = glm::normalize(glm::vec3(core.GetVRWorldTransform()->GetMatrix()[2]));
    // The recorded call carries no coordinates, so the position is compared separately through the
    // recorder's field.
    EXPECT_EQ(studio.calls, std::vector<std::string>{"SetTeleprompterPosition"});
    EXPECT_NEAR(glm::distance(studio.teleprompterPosition, Head() - axis), 0.0f, 1e-5f);
}

TEST_F(PodiumDeskTest, SlideButtonsStepThePreviewOfTheModeAndModesShowTheirPanelKinds)
{
    desk->Press("nextSlide");
    desk->Press("prevSlide");
    EXPECT_EQ(slides.calls, (std::vector<std::string>{"Next", "Previous"}));

    // SetMode reaches the desk at once: the preview and the panel kinds are already switched
    // before any Update.
    podium.SetMode(Podium::k_viewerMode);
    EXPECT_EQ(installed, &narrations) << "the viewer installs the narrations' preview";
    const ImageRender* panels = core.GetImageRender();
    // Kind 0 is the slides' panels and kind 1 the narrations'. The list is fetched anew in each
    // call, so the same lambda follows the later mode changes.
    const auto shown = [&](int kind)
    {
        const std::vector<int>& kinds = panels->GetShownKinds();
        return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
    };
    EXPECT_TRUE(shown(1));
    EXPECT_FALSE(shown(0));
    desk->Press("nextSlide");
    // A single entry shows that the two steps made in recorder mode went to the slides alone.
    EXPECT_EQ(narrations.calls, std::vector<std::string>{"Next"});

    desk->Press("stateSwitch");
    EXPECT_EQ(podium.GetMode(), Podium::k_recorderMode) << "an idle player lets the viewer become the recorder";
    EXPECT_EQ(installed, &slides);
    EXPECT_TRUE(shown(0));
    EXPECT_FALSE(shown(1));
    desk->Press("stateSwitch");
    EXPECT_EQ(podium.GetMode(), Podium::k_viewerMode) << "leaving the recorder always works";

    // The slides arc shows and hides the panels of the mode's kind with it.
    desk->Press("showPreview");
    EXPECT_TRUE(desk->GetShowSlides());
    EXPECT_TRUE(narrations.GetIsActive());
    desk->Press("showPreview");
    EXPECT_FALSE(desk->GetShowSlides());
    EXPECT_FALSE(shown(1));
}

TEST_F(PodiumDeskTest, RecordStartsTheCountdownUnderTheScriptsNameStopsItAndThenOnlyPointsAtTheSavePrompt)
{
    // The script names the recording only while the teleprompter is visible, so both are set
    // before the press that starts the countdown.
    studio.teleprompterVisible = true;
    studio.currentScript = "middle";
    desk->Press("record");
    Player().Update(0.5f);
    EXPECT_EQ(narration->messages.size(), 1u) << "the countdown shows its first second";
    // Bounded at six more steps, 3.5 seconds in all with the one above, so a countdown that never
    // ends fails the assertion below instead of hanging the test.
    for (int i = 0; i < 6 && Player().GetState() != NarrationPlayer::Recording; ++i)
        Player().Update(0.5f);
    ASSERT_EQ(Player().GetState(), NarrationPlayer::Recording);

    // SetMode changes the mode without asking the player. The refusal while recording belongs to
    // the "stateSwitch" button, so the viewer has to be entered this way first.
    podium.SetMode(Podium::k_viewerMode);
    desk->Press("stateSwitch");
    EXPECT_EQ(podium.GetMode(), Podium::k_viewerMode) << "no recorder while a narration records";
    podium.SetMode(Podium::k_recorderMode);

    desk->Press("record");
    EXPECT_EQ(Player().GetState(), NarrationPlayer::AwaitingSave);
    EXPECT_TRUE(messages.empty());
    // A third press must neither start a new recording nor drop the unsaved one; it just shows a
    // prompt for 2000 ms.
    desk->Press("record");
    EXPECT_EQ(Player().GetState(), NarrationPlayer::AwaitingSave);
    EXPECT_EQ(messages, std::vector<std::string>{"Select \"Save\" or \"Delete\" 2000"});
    ASSERT_TRUE(Player().SaveRecording());
    const boost::filesystem::path saved = boost::filesystem::path("narration") / "middle.tsn";
    EXPECT_TRUE(boost::filesystem::exists(QV::FileSystem::GetAbsolutePath(saved, QV::Location::ProgramData)))
        << "the recording bears the shown script's name";
    EXPECT_EQ(Player().GetState(), NarrationPlayer::Idle);
}

TEST_F(PodiumDeskTest, RecordNamesTheRecordingByTheTimeWithoutAShownScriptOrAProject)
{
    // The teleprompter hidden: its script does not name the recording.
    desk->Press("record");
    // Up to eight steps of half a second, 4 seconds at most, for the countdown to finish.
    for (int i = 0; i < 8 && Player().GetState() != NarrationPlayer::Recording; ++i)
        Player().Update(0.5f);
    ASSERT_EQ(Player().GetState(), NarrationPlayer::Recording);
    desk->Press("record");
    ASSERT_TRUE(Player().SaveRecording());
    const boost::filesystem::path folder =
        QV::FileSystem::GetAbsolutePath(boost::filesystem::path("narration"), QV::Location::ProgramData);
    int timeNamed = 0;
    for (const auto& entry : boost::filesystem::directory_iterator(folder))
        timeNamed += entry.path().stem() != "middle" && entry.path().stem() != "intro";
    EXPECT_EQ(timeNamed, 1) << "one recording named by its time stamp";
}

TEST_F(PodiumDeskTest, ANarrationStartingInRecorderModeTurnsTheDeskIntoTheViewerAndPlayPausesAndResumesIt)
{
    Player().RecordWithCountdown("played");
    for (int i = 0; i < 12 && Player().GetState() != NarrationPlayer::Recording; ++i)
        Player().Update(0.5f);
    // The client's packets of two frames, each with the narrator's head moved, make the recording.
    for (int i = 0; i < 2; ++i)
    {
        // The translation sits in the fourth column. The head is at x = 0 in the first frame and
        // 0.1 in the second, at a height of 1.6.
        glm::mat4 head(1.0f);
        head[3] = glm::vec4(0.1f * float(i), 0.0f, 1.6f, 1.0f);
        core.GetMultiplayerClient()->UpdateHeadTransform(head);
        core.GetMultiplayerClient()->Update(0.5f);
        Player().Update(0.5f);
    }
    ASSERT_TRUE(Player().StopRecording());
    ASSERT_TRUE(Player().SaveRecording());
    ASSERT_TRUE(Player().Play("played"));
    // Starting playback does not change the mode by itself; the desk notices the running narration
    // in its next Update, which is why the mode is checked on both sides of that call.
    ASSERT_EQ(podium.GetMode(), Podium::k_recorderMode);
    podium.SetIsVisible(true);
    desk->Update(0.016f);
    EXPECT_EQ(podium.GetMode(), Podium::k_viewerMode);
    EXPECT_EQ(installed, &narrations);

    desk->Press("stateSwitch");
    EXPECT_EQ(podium.GetMode(), Podium::k_viewerMode) << "no recorder while a narration plays";
    desk->Press("togglePlay");
    EXPECT_EQ(Player().GetState(), NarrationPlayer::Paused);
    desk->Press("togglePlay");
    EXPECT_EQ(Player().GetState(), NarrationPlayer::Playing);
    desk->Press("stop");
    EXPECT_EQ(Player().GetState(), NarrationPlayer::Idle);
}

TEST_F(PodiumDeskTest, WithoutANarrationsPreviewTheViewerKeepsTheSlidesInstalled)
{
    // No narrations' preview and no message function are given, so this desk has to cope with both
    // links unset.
    PodiumDesk::Links links;
    links.studio = &studio;
    links.scenePreview = &slides;
    links.getPreview = [this] { return installed; };
    links.setPreview = [this](Preview* preview) { installed = preview; };
    // A second podium beside the fixture's. Being local, it takes its desk down at the end of the
    // test body, before TearDown and while the core still lives.
    Podium other;
    other.SetDesk(std::make_unique<PodiumDesk>(&core, &other, std::move(links)));
    other.SetMode(Podium::k_viewerMode);
    EXPECT_EQ(installed, &slides) << "the room's slide steps still reach the slides";
    other.SetMode(Podium::k_recorderMode);
    EXPECT_EQ(installed, &slides);
}

TEST_F(PodiumDeskTest, PlayWithAnEmptyLibraryAndStopWhileIdleLeaveThePlayerIdle)
{
    desk->Press("togglePlay");
    EXPECT_EQ(Player().GetState(), NarrationPlayer::Idle);
    desk->Press("stop");
    EXPECT_EQ(Player().GetState(), NarrationPlayer::Idle);
    // A press leaves the player's state alone. The speeding up happens in the desk's per-frame
    // update while the button's point is held.
    desk->Press("toggleFastForward");
    EXPECT_EQ(Player().GetState(), NarrationPlayer::Idle) << "fast forward acts only while held";
}

TEST_F(PodiumDeskTest, MinimizeFlipsTheVisibleFlagOutsideDemoModeAndFixedLocationIsStored)
{
    podium.SetIsVisible(true);
    ConfigManager::SetBoolVariable("demoMode", true);
    desk->Press("minimize");
    EXPECT_TRUE(podium.GetIsVisible()) << "demo mode keeps the podium";
    ConfigManager::SetBoolVariable("demoMode", false);
    // Set by hand because without a headset Update leaves the preview inactive, and minimising
    // could not be seen to switch it off.
    slides.SetIsActive(true);
    desk->Press("minimize");
    EXPECT_FALSE(podium.GetIsVisible());
    EXPECT_FALSE(slides.GetIsActive());
    // The same button brings the podium back, and with it the preview that minimising had switched
    // off.
    desk->Press("minimize");
    EXPECT_TRUE(podium.GetIsVisible());
    EXPECT_TRUE(slides.GetIsActive());

    desk->Press("toggleFixedPosition");
    EXPECT_TRUE(ConfigManager::GetBoolVariable("toggleFixedLocation"));
    desk->Press("toggleFixedPosition");
    EXPECT_FALSE(ConfigManager::GetBoolVariable("toggleFixedLocation"));

    desk->Press("resetPosition");
    const glm::vec3 head = Head();
    // Half a unit along y from the head and 0.15 below it: a head at (0.2, 0.3, 1.6) puts the desk
    // at (0.2, 0.8, 1.45).
    EXPECT_EQ(desk->GetPosition(), glm::vec3(head.x, head.y + 0.5f, head.z - 0.15f));
    // Under fixed location the desk follows its handle, so a reset that moved the desk alone would
    // be undone by the next update.
    EXPECT_EQ(desk->GetPodiumHandle()->m_position, desk->GetPosition());
}

TEST_F(PodiumDeskTest, TheOffsetSurvivesTheDesk)
{
    desk->SetOffset(glm::vec2(0.45f, -0.35f));
    // The desk's end writes the offset to the configuration, so the value is read only after this
    // line.
    podium.SetDesk(nullptr);
    EXPECT_EQ(ConfigManager::GetVec2Variable("podiumOffset"), glm::vec2(0.45f, -0.35f));
    // The setting outlives the test and SetUp does not write it, so it is put back to zero here.
    ConfigManager::SetVec2Variable("podiumOffset", glm::vec2(0.0f));
}
} // namespace
