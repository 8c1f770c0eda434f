// The room without graphics: its visibility rules, the brightness ramps, the chair layouts, the text lines, the
// progress bar relayed to the front end, the spatial display's box faces, the placement in front of a chair, and
// the frame's skybox choice that follows the shared world state in a room or while a narration plays.

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Support/CallJournal.h"
#include "Support/ClientRecording.h"
#include "Scene/Projects/SceneTestSupport.h"
#include "SceneObjects/ProjectLeaves/UserCoordinateFrameTransformation.h"
#include "Scene/Room/RoomManager.h"
#include "Scene/Room/SharedRoomState.h"
#include "Scene/Projects/BaseProject.h"
#include "Support/RecordingDeviceChoice.h"
#include "Support/RecordingRoomProgress.h"
#include "Render/VR/DeviceTestSupport.h"
#include "Framework/VRWorldTransform.h"
#include "Media/Narration/NarrationPlayer.h"
#include "Support/RecordingCallback.h"
#include "Support/SmallPresentation.h"

namespace
{

// Each test gets a new fixture and so its own core and room, while the configuration is reached
// through static calls and outlives them. Whatever a test changes there has to be reset here or by
// the test itself.
class RoomManagerTest : public testing::Test
{
protected:
    // Runs once before a suite's first test. The fixtures derived from this one inherit it, so
    // their suites run it too, with the same name.
    static void SetUpTestSuite() { AppTest::UsePrivateHome("RoomManagerTest"); }
    void SetUp() override
    {
        // Tests in this file leave 4 or -1 behind in this setting, and a negative skybox also
        // affects whether the windows are hidden, so each test starts again from 0.
        ConfigManager::SetIntVariable("skyboxID", 0);
        // The core is a member and is built before SetUp runs, so clearing here keeps calls logged
        // during its construction out of the tests that expect an empty journal.
        TestSupport::CallJournal::Clear();
    }

    SceneTest::SceneCore m_core;
};

TEST(SkyboxIDTest, EveryNumberAndFlagRoundTrips)
{
    // The flag is carried in bit 3, so the skybox number must fit in the bits below it plus the
    // sign. 7 is the highest that does: 8 without the flag would be the same number as 0 with it.
    for (int skybox = -2; skybox <= 7; ++skybox)
        for (bool keep : {false, true})
        {
            // The flag flips bit 3 rather than setting it, because a small negative number already
            // has that bit set. 2 becomes 10 and -2 becomes -10, so the decoder has to compare the
            // bit with the sign instead of testing it alone.
            const StateSync::SkyboxChoice choice = StateSync::DecodeSkyboxID(skybox ^ (keep ? 8 : 0));
            EXPECT_EQ(choice.skybox, skybox) << skybox << " " << keep;
            EXPECT_EQ(choice.keepTVandFloor, keep) << skybox << " " << keep;
        }
    // In two's complement -10 ends in 0110 and -2 in 1110. Bit 3 is clear although the number is
    // negative, which marks the flag as set, and flipping it back gives -2.
    EXPECT_EQ(StateSync::DecodeSkyboxID(-10).skybox, -2);
    EXPECT_TRUE(StateSync::DecodeSkyboxID(-10).keepTVandFloor);
}

TEST_F(RoomManagerTest, SharedSkyboxIDSelectsTheSkyboxAndTheKeepFlagWhileConnected)
{
    // The rows run in order on one room, so each also checks that the state left by the row before
    // is replaced: the keep flag goes on, off, on and off again.
    const struct
    {
        int shared;
        int skybox;
        bool keep;
        bool windowsHidden;
    } cases[] = {
        {10, 2, true, false},
        {3, 3, false, false},
        // Skybox -2 with the floor kept: everything but the floor and screens goes, the windows with it.
        {-10, -2, true, false},
        {-1, -1, false, true},
    };
    TestSupport::EnterClientStateKeepingWorld(*m_core.Client(), *m_core.Get()->GetWorldState(), MultiplayerClient::Connected);
    m_core.World().isRoomOn = 1;
    RoomManager* room = m_core.Room();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.shared);
        m_core.World().skyboxID = c.shared;
        // One call does both jobs: it returns the skybox to draw and passes the shared keep flag
        // and visibility on to the room, which is why the room is queried only afterwards.
        EXPECT_EQ(FollowSharedRoomState(m_core.Get()), c.skybox);
        EXPECT_EQ(room->GetKeepTVandFloor(), c.keep);
        EXPECT_EQ(room->GetWindowsHidden(), c.windowsHidden);
        EXPECT_TRUE(room->GetRoomVisibilityState());
    }

    // The room is told only when the flag changes.
    m_core.World().skyboxID = 10;
    // The last row left the keep flag off, so this call still has a change to pass on. It is made
    // before the journal is cleared, so that the repeated call below has nothing left to report.
    FollowSharedRoomState(m_core.Get());
    TestSupport::CallJournal::Clear();
    FollowSharedRoomState(m_core.Get());
    EXPECT_TRUE(TestSupport::CallJournal::Get().empty());

    // The shared visibility: a hidden room keeps the floor and screens, so its windows stay as they were.
    m_core.World().isRoomOn = 0;
    FollowSharedRoomState(m_core.Get());
    EXPECT_FALSE(room->GetRoomVisibilityState());
    EXPECT_TRUE(room->GetKeepTVandFloor());
}

TEST_F(RoomManagerTest, OfflineTheSkyboxIsTheConfiguredOneAndTheSharedStateIsIgnored)
{
    // The three values are chosen so that a leak would show: following the shared state would
    // return 2 instead of 4, raise the keep flag and hide the room.
    ConfigManager::SetIntVariable("skyboxID", 4);
    m_core.World().skyboxID = 10;
    m_core.World().isRoomOn = 0;
    for (MultiplayerClient::State state :
         {MultiplayerClient::Offline, MultiplayerClient::Recording, MultiplayerClient::Paused})
    {
        TestSupport::EnterClientStateKeepingWorld(*m_core.Client(), *m_core.Get()->GetWorldState(), state);
        EXPECT_EQ(FollowSharedRoomState(m_core.Get()), 4) << state;
    }
    EXPECT_TRUE(m_core.Room()->GetRoomVisibilityState());
    EXPECT_FALSE(m_core.Room()->GetKeepTVandFloor());
    EXPECT_TRUE(TestSupport::CallJournal::Get().empty());
    // Without a core there is no shared state to consult, and the configured skybox is still
    // returned.
    EXPECT_EQ(FollowSharedRoomState(nullptr), 4);
}

// Offline, a narration that plays or is paused brings the room it recorded, as a room's server does; once it
// stops the configured skybox is back.
TEST_F(RoomManagerTest, APlayingOrPausedNarrationFollowsTheSharedStateOffline)
{
    // The player is fetched from the core on the next line, so it has to be installed first.
    CoreTestAccess::InstallObjectSceneAndNarration(*m_core.Get());
    NarrationPlayer* player = m_core.Get()->GetNarrationPlayer();
    ASSERT_NE(player, nullptr);
    ConfigManager::SetIntVariable("skyboxID", 4);
    ASSERT_TRUE(player->PlayPresentation(TestSupport::SmallPresentation("Tour", 60).narrations[0]));
    ASSERT_EQ(player->GetState(), NarrationPlayer::Playing);
    // The client is not connected here, so 2, the keep flag and the hidden room can only come from
    // the narration being followed. The configured skybox would give 4.
    m_core.World().skyboxID = 10;
    m_core.World().isRoomOn = 0;
    EXPECT_EQ(FollowSharedRoomState(m_core.Get()), 2);
    EXPECT_TRUE(m_core.Room()->GetKeepTVandFloor());
    EXPECT_FALSE(m_core.Room()->GetRoomVisibilityState());
    ASSERT_TRUE(player->PausePlaying());
    // A new value while paused shows that the shared state is still being read, not merely
    // remembered from the time of playing: 3 has no flag, so the keep choice goes off again.
    m_core.World().skyboxID = 3;
    EXPECT_EQ(FollowSharedRoomState(m_core.Get()), 3);
    EXPECT_FALSE(m_core.Room()->GetKeepTVandFloor());
    player->StopPlaying();
    ASSERT_EQ(player->GetState(), NarrationPlayer::Idle);
    // Once more a value that would give 2 and the keep flag if it were followed. The stopped
    // player makes the result fall back to 4 with the flag off.
    m_core.World().skyboxID = 10;
    EXPECT_EQ(FollowSharedRoomState(m_core.Get()), 4);
    EXPECT_FALSE(m_core.Room()->GetKeepTVandFloor());
}

TEST_F(RoomManagerTest, VisibilityChangesReapplyTheKeepChoiceOnlyWhenTheyChangeSomething)
{
    RoomManager* room = m_core.Room();
    // A new room is already visible, so this call changes nothing and must leave no trace in the
    // journal.
    room->SetRoomVisibleState(true);
    EXPECT_TRUE(TestSupport::CallJournal::Get().empty());
    room->KeepFloorAndTV(true);
    room->SetRoomVisibleState(false);
    EXPECT_TRUE(room->GetKeepTVandFloor());
    // Hidden with the floor kept: the windows stay as they are, hidden or shown.
    for (const bool hidden : {true, false})
    {
        room->HideWindows(hidden);
        room->KeepFloorAndTV(true);
        EXPECT_EQ(room->GetWindowsHidden(), hidden);
        EXPECT_TRUE(room->GetKeepTVandFloor());
    }
    // A negative skybox hides the windows once the room shows.
    ConfigManager::SetIntVariable("skyboxID", -1);
    // Showing the room applies the keep choice again, and that step looks at the configured
    // skybox. This is how -1 takes effect without another call to HideWindows.
    room->SetRoomVisibleState(true);
    EXPECT_TRUE(room->GetWindowsHidden());
}

TEST_F(RoomManagerTest, ChairPlacementNeedsAChosenChair)
{
    UserCoordinateFrameTransformation placement;
    placement.SetIntermediateTranslation(glm::vec3(5, 6, 7));
    // No chair has been selected yet, so the call must return with the translation as it was set
    // and the rotation still the identity.
    m_core.Room()->MoveTransformToFrontOfChair(&placement);
    EXPECT_EQ(placement.GetIntermediateTranslation(), glm::vec3(5, 6, 7));
    EXPECT_EQ(placement.GetIntermediateRotation(), glm::mat4(1.0f));

    // A chair turned 90 degrees: its first column is +y, so the project goes one unit along -y.
    const glm::mat4 turned = glm::rotate(glm::mat4(1.0f), glm::radians(90.0f), glm::vec3(0, 0, 1));
    // The start is (1, 1, 0) and the first column of the rotation is (0, 1, 0). Subtracting it
    // gives the expected (1, 0, 0).
    placement.SetIntermediateRotation(turned);
    placement.SetIntermediateTranslation(glm::vec3(1, 1, 0));
    // The identity is enough here: what counts is that a chair is now selected, as the result is
    // worked out from the transformation's own placement.
    m_core.Room()->SetSelectedChairTransform(glm::mat4(1.0f));
    m_core.Room()->MoveTransformToFrontOfChair(&placement);
    // The transformation keeps its own intermediate placement (it ignores a whole matrix) and moves from it.
    EXPECT_NEAR(glm::distance(placement.GetIntermediateTranslation(), glm::vec3(1, 0, 0)), 0.0f, 1e-6f);
    // The placement is also turned a further 90 degrees about z, after its own rotation, which
    // makes 180 degrees in total. The columns are compared with a tolerance because the sines and
    // cosines are rounded.
    const glm::mat4 expected = glm::rotate(turned, glm::radians(90.0f), glm::vec3(0, 0, 1));
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(glm::distance(placement.GetIntermediateRotation()[k], expected[k]), 0.0f, 1e-6f);
}

TEST_F(RoomManagerTest, TextLinesAndHighlightedChairs)
{
    RoomManager* room = m_core.Room();
    room->PushTextline("<c#20a0d0ff>Original Count: %d</c>", 12);
    // A text longer than the room accepts for one line: it is cut to 1023 characters instead of
    // being refused or running on.
    room->PushTextline("%s", std::string(2000, 'x').c_str());
    EXPECT_EQ(room->GetTextLines().substr(0, 38), "\n<c#20a0d0ff>Original Count: 12</c>\nxx");
    // The first line takes 35 characters including its leading newline, the second one newline and
    // the 1023 characters that are kept.
    EXPECT_EQ(room->GetTextLines().size(), 35u + 1u + 1023u);

    room->SetHighlightedChair(true, glm::mat4(2.0f));
    room->SetHighlightedChair(true, glm::mat4(3.0f));
    EXPECT_EQ(room->GetHighlightedChairTransforms().size(), 2u);
    // Switching the highlight off empties the whole list. The matrix passed here matches neither
    // of the two added, so it is not used to pick one out.
    room->SetHighlightedChair(false, glm::mat4(1.0f));
    EXPECT_TRUE(room->GetHighlightedChairTransforms().empty());
}


// ---- Brightness -----------------------------------------------------------------------------------------------

// A project that is only there: the room dims while one is open.
class RoomTestProject : public BaseProject
{
public:
    using BaseProject::BaseProject;
    Type GetType() const override { return Type::Voxel; }
    void OnNonUIRender(unsigned int, bool, QV::Camera*, unsigned int) override {}
};

class RoomBrightnessTest : public RoomManagerTest
{
protected:
    // The base SetUp runs first, then automatic brightness is switched on with a full setting, the
    // starting point that the ramps in these tests assume.
    void SetUp() override
    {
        RoomManagerTest::SetUp();
        ConfigManager::SetBoolVariable("useAutoRoomBrightness", true);
        ConfigManager::SetFloatVariable("roomBrightness", 1.0f);
    }
    void TearDown() override
    {
        // The project is taken away while the core still exists, and the automatic switch is
        // turned off because the configuration outlives this fixture.
        m_core.Get()->SetProject(nullptr);
        ConfigManager::SetBoolVariable("useAutoRoomBrightness", false);
    }
    void SetProjectOpen(bool open)
    {
        // Steps that repeat the same value keep the project that is already there. Only a real
        // opening or closing reaches the core, as the ramps react to that change.
        if (open == (m_core.Get()->GetProject() != nullptr))
            return;
        m_core.Get()->SetProject(open ? new RoomTestProject(m_core.Get()) : nullptr);
    }

    // One frame: the project is opened or closed first, then the room is updated by the given
    // seconds, and brightness and state are what must hold afterwards.
    struct Step
    {
        bool projectOpen;
        float seconds;
        float brightness;
        // As the steps below show, 0 is bright, 1 dimming, 2 dim, 3 brightening and 4 manual.
        int state;
    };
    // The room keeps its ramp between calls, so a test may split its steps over several runs and
    // change settings in between.
    void Run(const std::vector<Step>& steps)
    {
        RoomManager* room = m_core.Room();
        for (size_t i = 0; i < steps.size(); ++i)
        {
            SetProjectOpen(steps[i].projectOpen);
            room->Update(steps[i].seconds);
            EXPECT_NEAR(room->GetBrightness(), steps[i].brightness, 1e-5f) << "step " << i;
            EXPECT_EQ(room->GetBrightnessState(), steps[i].state) << "step " << i;
        }
    }
};

TEST_F(RoomBrightnessTest, OpeningAProjectDimsOverThreeSecondsAndClosingItBrightensAgain)
{
    // Both ramps are linear at 0.2 per second between 1.0 and 0.4. Two seconds of dimming give 1.0
    // - 0.4 = 0.6, and one and a half seconds of brightening give 0.4 + 0.3 = 0.7.
    Run({
        {false, 5.0f, 1.0f, 0},   // bright for a while: the last ramp is long over
        {true, 0.0f, 1.0f, 1},    // the project is noticed: dimming starts at time 0
        {true, 1.0f, 0.8f, 1},
        {true, 1.0f, 0.6f, 1},
        {true, 1.0f, 0.4f, 1},    // exactly 3 s is still on the ramp
        {true, 0.01f, 0.4f, 2},   // just over: dim
        {true, 10.0f, 0.4f, 2},
        {false, 0.0f, 0.4f, 3},   // closed: brightening from the start
        {false, 1.5f, 0.7f, 3},
        {false, 1.5f, 1.0f, 3},
        {false, 0.01f, 1.0f, 0},
    });
}

TEST_F(RoomBrightnessTest, ATransitionThatReversesMidwayContinuesFromTheBrightnessItReached)
{
    // At 2 s the brightening ramp stands at 0.4 + 0.2 * 2 = 0.8, the value the dimming had reached
    // after 1 s, so the light does not jump. In the later opening the room is fully bright, so
    // dimming starts at time 0 and the 5 s of that frame take nothing off.
    Run({
        {false, 5.0f, 1.0f, 0},
        {true, 0.0f, 1.0f, 1},
        {true, 1.0f, 0.8f, 1},
        // Closed one second into the dimming: the time is mirrored to 2 s of the brightening ramp, which starts
        // at the 0.8 reached.
        {false, 0.0f, 0.8f, 3},
        {false, 0.5f, 0.9f, 3},
        {false, 0.5f, 1.0f, 3},
        {false, 0.01f, 1.0f, 0},
        // And the other way: opened again half-way up.
        {true, 5.0f, 1.0f, 1},
        {true, 1.0f, 0.8f, 1},
        {true, 0.0f, 0.8f, 1},
    });
}

TEST_F(RoomBrightnessTest, ManualBrightnessFollowsTheSettingOrTheSharedValueAndAutomaticResumesFromIt)
{
    ConfigManager::SetBoolVariable("useAutoRoomBrightness", false);
    ConfigManager::SetFloatVariable("roomBrightness", 0.7f);
    // Opening a project makes no difference in manual mode: the setting is taken over at once,
    // without a ramp.
    Run({{false, 0.1f, 0.7f, 4}, {true, 0.1f, 0.7f, 4}});

    // Connected, the room's shared value decides, and so does the shared switch.
    TestSupport::EnterClientStateKeepingWorld(*m_core.Client(), *m_core.Get()->GetWorldState(),
                                              MultiplayerClient::Connected);
    // The local setting is still 0.7, so reading 0.5 proves that the shared value has taken its
    // place.
    m_core.World().roomBrightness = 0.5f;
    m_core.World().useAutoBrightness = 0;
    Run({{true, 0.1f, 0.5f, 4}});
    // The dimming ramp passes 0.5 at 2.5 s, since 1.0 - 0.2 * 2.5 = 0.5. Only half a second of it
    // is left, so the following 5 s run past its end and the room is dim at 0.4.
    m_core.World().useAutoBrightness = 1;
    // Back to automatic with a project open: from "bright", so the room dims from where it is mirrored.
    Run({{true, 0.1f, 0.5f, 1}, {true, 5.0f, 0.4f, 2}});
    TestSupport::EnterClientStateKeepingWorld(*m_core.Client(), *m_core.Get()->GetWorldState(),
                                              MultiplayerClient::Offline);
}

// ---- Chairs ---------------------------------------------------------------------------------------------------

TEST_F(RoomManagerTest, ChairLayoutsByTableModeAndCount)
{
    struct Chair
    {
        glm::vec3 position;
        glm::vec2 facing;   // where the chair looks: minus the first column of its rotation
    };
    const glm::vec2 north(0, 1), south(0, -1);
    // Mode 1 lines chairs up on two sides, five splitting into three and two. Mode 3 has two
    // facing chairs whatever the count, as 0 and 9 show. Mode 2 steps 30 degrees along a circle of
    // radius 1.3 and does not spread few chairs out: the second stands at (1.3 * sin 30, -1.3 *
    // cos 30) = (0.65, -1.1258).
    const struct
    {
        int mode;
        int count;
        std::vector<Chair> chairs;
    } cases[] = {
        {1, 5, {{{-2, -1, 0}, north}, {{-1, -1, 0}, north}, {{0, -1, 0}, north}, {{-2, 1, 0}, south}, {{-1, 1, 0}, south}}},
        {1, 1, {{{-2, -1, 0}, north}}},
        {1, 0, {}},
        {3, 0, {{{0, -1, 0}, north}, {{0, 1, 0}, south}}},
        {3, 9, {{{0, -1, 0}, north}, {{0, 1, 0}, south}}},
        {2, 3, {{{0, -1.3f, 0}, north}, {{0.65f, -1.1258330f, 0}, {-0.5f, 0.8660254f}}, {{1.1258330f, -0.65f, 0}, {-0.8660254f, 0.5f}}}},
    };
    RoomManager* room = m_core.Room();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", " << c.count << " chairs");
        room->SetTableSeating(c.mode);
        room->SetChairCount(c.count);
        // Mode and count are set first and the transforms are read after an update, which is where
        // the arrangement is brought into line with them.
        room->Update(0.016f);
        const std::vector<glm::mat4> placed = room->GetChairTransforms();
        // Stops this test on a wrong count, because the loop below indexes both lists with the
        // same number.
        ASSERT_EQ(placed.size(), c.chairs.size());
        for (size_t i = 0; i < placed.size(); ++i)
        {
            EXPECT_NEAR(glm::distance(glm::vec3(placed[i][3]), c.chairs[i].position), 0.0f, 1e-5f) << "chair " << i;
            EXPECT_NEAR(glm::distance(-glm::vec2(placed[i][0]), c.chairs[i].facing), 0.0f, 1e-5f) << "chair " << i;
            // A third column whose z is 1 means the chair's up axis is still the world's, so it is
            // turned about the vertical only.
            EXPECT_NEAR(placed[i][2][2], 1.0f, 1e-6f) << "upright";
        }
    }

    // Twelve chairs close the round table's circle: one every 30 degrees at 1.3, each facing the centre.
    room->SetTableSeating(2);
    room->SetChairCount(12);
    room->Update(0.016f);
    const std::vector<glm::mat4> circle = room->GetChairTransforms();
    ASSERT_EQ(circle.size(), 12u);
    for (size_t i = 0; i < circle.size(); ++i)
    {
        const glm::vec3 p(circle[i][3]);
        EXPECT_NEAR(glm::length(p), 1.3f, 1e-5f);
        // The angle counts from -y towards +x, so chair 0 stands at (0, -1.3) and chair 3 at (1.3,
        // 0).
        const float angle = glm::radians(30.0f * float(i));
        EXPECT_NEAR(glm::distance(p, glm::vec3(1.3f * std::sin(angle), -1.3f * std::cos(angle), 0.0f)), 0.0f, 1e-5f);
        // Dividing the position by the radius gives the unit vector away from the centre. Its
        // negative is the direction the chair must face.
        EXPECT_NEAR(glm::distance(-glm::vec3(circle[i][0]), -p / 1.3f), 0.0f, 1e-5f);
    }

    // Mode 0 changes nothing: the last arrangement stays.
    room->SetTableSeating(0);
    // The count of 3 would show up as three chairs if mode 0 rebuilt anything.
    room->SetChairCount(3);
    room->Update(0.016f);
    EXPECT_EQ(room->GetChairTransforms().size(), 12u);
}

TEST_F(RoomManagerTest, ChairCountsAreHeldToTheTwelvePreparedAlsoFromAPeer)
{
    RoomManager* room = m_core.Room();
    // Values outside 0 to 12 are pulled to the nearer end, so later code can use the count as a
    // size without checking it again.
    for (const auto& [given, held] : {std::pair{-3, 0}, {0, 0}, {12, 12}, {13, 12}, {1000, 12}})
    {
        room->SetChairCount(given);
        EXPECT_EQ(room->GetChairCount(), held) << given;
    }
    TestSupport::EnterClientStateKeepingWorld(*m_core.Client(), *m_core.Get()->GetWorldState(),
                                              MultiplayerClient::Connected);
    // While connected, the update takes table mode and chair count from the shared state. The
    // peer's 255 has to pass through the same limit as a local value.
    m_core.World().furnitureSettingID = 2;
    m_core.World().chairCount = 255;
    room->Update(0.016f);
    EXPECT_EQ(room->GetTableMode(), 2);
    EXPECT_EQ(room->GetChairCount(), 12);
    EXPECT_EQ(room->GetChairTransforms().size(), 12u);
    TestSupport::EnterClientStateKeepingWorld(*m_core.Client(), *m_core.Get()->GetWorldState(),
                                              MultiplayerClient::Offline);
}

// ---- Text and progress bar ------------------------------------------------------------------------------------

TEST_F(RoomManagerTest, TextLinesCollectDuringAFrameAndTheNextFrameStartsEmpty)
{
    RoomManager* room = m_core.Room();
    // An update begins a new frame for the text, so lines pushed after it stay readable until the
    // next one.
    room->Update(0.016f);
    room->PushTextline("A");
    room->PushTextline("%s %d", "B", 2);
    EXPECT_EQ(room->GetTextLines(), "\nA\nB 2");
    room->Update(0.016f);
    EXPECT_EQ(room->GetTextLines(), "");
    room->PushTextline("%s", "");
    EXPECT_EQ(room->GetTextLines(), "\n");
}

// The bar has two listeners: the front end, reached through four callbacks, and the head-up
// display. Both are recorders here, so a test can compare what each was told.
class RoomProgressBarTest : public RoomManagerTest
{
protected:
    void SetUp() override
    {
        RoomManagerTest::SetUp();
        m_core.Room()->SetProgressDisplay(&m_progress);
    }
    // Not part of SetUp, because one test needs a room whose front end has registered nothing.
    void InstallCallbacks()
    {
        RoomManager* room = m_core.Room();
        room->SetProgressBarCallback(&m_open);
        room->SetUpdateProgressBarCallback(&m_update);
        room->SetCloseProgressBarCallback(&m_close);
        room->SetSetOnProgressCancelCallback(&m_cancel);
    }

    TestSupport::RecordingCallback m_open, m_update, m_close, m_cancel;
    // The head-up display's bar: what the room asked of it.
    TestSupport::RecordingRoomProgress m_progress;
    // A shorthand for the recorder's list. It has to be declared after m_progress, since members
    // are initialised in the order of their declaration.
    std::vector<std::string>& m_hud = m_progress.calls;
};

TEST_F(RoomProgressBarTest, WithoutTheFrontEndsCallbacksNothingOpensNorShows)
{
    RoomManager* room = m_core.Room();
    // Without an open callback no bar comes into being, so the update and the cancel action that
    // follow have nothing to act on. The single "show" checked at the end belongs to the second
    // opening.
    room->OpenProgressBar("Loading");
    room->UpdateProgressBar(0.5f);
    room->SetProgressBarCancelAction(2);
    EXPECT_FALSE(room->HasProgressBar());
    room->SetProgressBarCallback(&m_open);
    room->OpenProgressBar("Loading");
    EXPECT_TRUE(room->HasProgressBar());
    room->CloseProgressBar();
    EXPECT_TRUE(room->HasProgressBar()) << "no close callback: still open";
    EXPECT_EQ(m_open.calls, std::vector<std::string>{"string Loading"});
    EXPECT_EQ(m_hud, std::vector<std::string>{"show"});
}

TEST_F(RoomProgressBarTest, FractionsReachTheFrontEndTimesAHundredUnlessDoneOrNotANumber)
{
    InstallCallbacks();
    RoomManager* room = m_core.Room();
    room->OpenProgressBar("Exporting");
    const float inf = std::numeric_limits<float>::infinity();
    // Values of 1 and above are dropped, while negative ones pass, so -0.5 arrives as -50. Minus
    // infinity is also below 1 and NaN fails every comparison, so an upper limit alone would not
    // describe the rule: the fraction must be finite too.
    const struct
    {
        float fraction;
        const char* received;   // null: ignored
    } cases[] = {
        {0.25f, "float 25"}, {0.0f, "float 0"}, {-0.5f, "float -50"}, {0.999f, "float 99.9"},
        {1.0f, nullptr},     {1.5f, nullptr},   {std::nanf(""), nullptr}, {inf, nullptr}, {-inf, nullptr},
    };
    for (const auto& c : cases)
    {
        // Emptied for each row, so that an ignored fraction shows as an empty list and not as the
        // entry of the row before.
        m_update.calls.clear();
        m_hud.clear();
        room->UpdateProgressBar(c.fraction);
        if (c.received)
        {
            EXPECT_EQ(m_update.calls, std::vector<std::string>{c.received}) << c.fraction;
            // The head-up display gets the fraction itself, not the percentage: for 0.25 the front
            // end records 25 and this list "set 0.250000".
            EXPECT_EQ(m_hud, std::vector<std::string>{"set " + std::to_string(c.fraction)}) << c.fraction;
        }
        else
        {
            EXPECT_TRUE(m_update.calls.empty()) << c.fraction;
            EXPECT_TRUE(m_hud.empty()) << c.fraction;
        }
    }
    room->SetProgressBarCancelAction(3);
    EXPECT_EQ(m_cancel.calls, std::vector<std::string>{"int 3"});
    m_hud.clear();
    room->CloseProgressBar();
    EXPECT_FALSE(room->HasProgressBar());
    EXPECT_EQ(m_close.calls, std::vector<std::string>{"void"});
    EXPECT_EQ(m_hud, std::vector<std::string>{"hide"});
}

TEST_F(RoomProgressBarTest, ACapturedFrameOpensTheVideoBarAndReportsItsProgress)
{
    InstallCallbacks();
    RoomManager* room = m_core.Room();
    // No progress is given here, and the front end receives -100, which corresponds to a fraction
    // of -1. Being negative, it passes the filter for finished bars.
    room->DisplayOffscreenCapture(Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(4, 2, 1)));
    EXPECT_TRUE(room->HasProgressBar());
    EXPECT_EQ(m_open.calls, std::vector<std::string>{"string Video Rendering"});
    // Reported on the Core's room and on this one (here the same room): twice.
    EXPECT_EQ(m_update.calls, (std::vector<std::string>{"float -100", "float -100"}));
    EXPECT_EQ(room->GetDisplayState(), 0) << "the text state is kept";
    // The bar is still open from the first frame, so this one only reports its progress, 0.5 as
    // 50.
    room->DisplayOffscreenCapture(Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(4, 2, 1)), 0.5f);
    EXPECT_EQ(m_open.calls.size(), 1u) << "opened once";
    EXPECT_EQ(m_update.calls.back(), "float 50");
}

// ---- The spatial display's box --------------------------------------------------------------------------------

class PanelDevice : public TestSupport::StubDevice
{
public:
    // Width, height and depth all differ, so a box built with two of them swapped would fail the
    // corner checks.
    float GetDisplayPanelWidth() override { return 0.6f; }
    float GetDisplayPanelHeight() override { return 0.3f; }
    float GetDisplayPanelDepth() override { return 0.4f; }
};

TEST_F(RoomManagerTest, OnTheSpatialDisplayTheRoomDrawsTheFacesOfTheViewBox)
{
    CoreTestAccess::InstallVRWorldTransform(*m_core.Get());
    auto device = std::make_shared<PanelDevice>();
    m_core.Choice().state = DeviceChoice::k_spatialRealityDisplay;
    m_core.Choice().device = device;
    const glm::vec3 p = m_core.Get()->GetVRWorldTransform()->GetPosition();
    // The box is centred on the world position in x, half the panel's 0.6 to each side. Its depth
    // of 0.4 runs along +y and its height of 0.3 along +z, both starting at the position itself.
    const float xp = p.x + 0.3f, xm = p.x - 0.3f;

    const struct
    {
        bool wall;
        bool visible;
        // Wall mounting adds a fifth face, and a hidden room draws none.
        int faces;
    } cases[] = {{false, true, 4}, {true, true, 5}, {false, false, 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "wall " << c.wall << " visible " << c.visible);
        ConfigManager::SetBoolVariable("srdWallMountMode", c.wall);
        m_core.Room()->SetRoomVisibleState(c.visible);
        // Drops the calls of the previous row, so the counts below belong to a single update.
        m_core.Renderer()->ClearCalls();
        m_core.Room()->Update(0.016f);
        std::vector<TestSupport::RecordingGeometryRenderer::Call> vertices;
        int planes = 0, textures = 0;
        for (const auto& call : m_core.Renderer()->GetCalls())
        {
            if (call.name == "AddVertex")
                vertices.push_back(call);
            // The comparison counts as 0 or 1, which makes this the number of faces that were
            // finished.
            planes += call.name == "EndPlanes";
            if (call.name == "SetLabelTexture")
            {
                ++textures;
                EXPECT_EQ(call.size, glm::ivec4(128, 128, 64, 64));
            }
        }
        EXPECT_EQ(planes, c.faces);
        EXPECT_EQ(textures, c.faces ? 1 : 0);
        // Each face is described by three corners, so four faces give twelve vertices. A wrong
        // number ends the test here, before the fixed indices up to 9 are used.
        ASSERT_EQ(vertices.size(), size_t(c.faces) * 3);
        if (c.faces == 0)
            continue;
        // The floor face, then the two sides (their top corner pulled to the front when wall-mounted).
        EXPECT_EQ(vertices[0].a, glm::vec3(xp, p.y, p.z));
        EXPECT_EQ(vertices[2].a, glm::vec3(xp, p.y + 0.4f, p.z));
        EXPECT_EQ(vertices[0].colour, glm::ivec4(2, 2, 2, 255));
        EXPECT_EQ(vertices[4].a, glm::vec3(xm, p.y + (c.wall ? 0.0f : 0.4f), p.z + 0.3f));
        EXPECT_EQ(vertices[3].colour, glm::ivec4(0, 0, 0, 255));
        EXPECT_EQ(vertices[9].colour, glm::ivec4(1, 1, 1, 255));
        EXPECT_EQ(vertices[0].value, 0.05f);
    }
    // The room is made visible again, so the missing node below is due to the spatial display and
    // not to hiding. The wall setting is reset because it outlives the test.
    m_core.Room()->SetRoomVisibleState(true);
    ConfigManager::SetBoolVariable("srdWallMountMode", false);

    // The room is not drawn on the spatial display.
    EXPECT_EQ(m_core.Room()->GetNode(), nullptr);
}

} // namespace
