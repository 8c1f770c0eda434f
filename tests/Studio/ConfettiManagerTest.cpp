// The room's confetti over a Core with the scene services: the ring a shot makes, the shared party time, users
// spraying from the hand the shared state names (and this user's own echo left out in a room), the hand-held
// emitter (also a controller the multiplayer tool gives Core's room show), and bursts leaving the list in birth
// order once they have fallen.

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "../Scene/Projects/SceneTestSupport.h"
#include "SceneObjects/GeometryRenderer/ConfettiShooter.h"
#include "SceneObjects/InteractiveObject/InteractiveObject.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Media/Narration/NarrationPlayer.h"
#include "Framework/VRWorldTransform.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Studio/ConfettiManager.h"
#include "Support/RecordingGeometryRenderer.h"
#include "Support/ScriptedController.h"
#include "Studio/Preview.h"
#include "Studio/RoomShowOfCore.h"

namespace
{
namespace G = StateSync::Global;

class ConfettiManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CoreTestAccess::InstallSceneServices(core);
        CoreTestAccess::InstallVRWorldTransform(core);
        CoreTestAccess::InstallObjectSceneAndNarration(core);
        CoreTestAccess::InstallConfetti(core);
    }

    ConfettiManager& Confetti() { return *core.GetConfettiManager(); }
    StateSync::WorldState& State() { return *core.GetWorldState(); }
    TestSupport::RecordingGeometryRenderer& Renderer()
    {
        return dynamic_cast<TestSupport::RecordingGeometryRenderer&>(*core.GetGeometryRenderer());
    }
    size_t Points() const
    {
        const auto& calls = dynamic_cast<TestSupport::RecordingGeometryRenderer&>(*core.GetGeometryRenderer()).GetCalls();
        return size_t(std::count_if(calls.begin(), calls.end(), [](const auto& c) { return c.name == "AddVertex"; }));
    }
    // One frame in which the room's state arrived (or not); dt 0 keeps every burst alive.
    void Frame(bool changed, float dt = 0.0f)
    {
        State().SetChanged(changed);
        Confetti().Update(dt);
    }
    // A user slot whose hand `second` (or the first) holds confetti since `time`, the hand at `hand`.
    void Spray(int slot, double time, bool second, const glm::mat4& hand)
    {
        State().Set(G::ConfettiTime, size_t(slot), time);
        State().Set(G::ConfettiActive, size_t(slot), second);
        State().Set(second ? G::SecondHandTransform : G::FirstHandTransform, size_t(slot), hand);
    }

    Core core{glm::tvec2<int>(96, 96), false};
};

// A hand at (1, 2, 3) pointing its third axis down: the confetti go up.
glm::mat4 HandAt(const glm::vec3& at)
{
    glm::mat4 hand(1.0f);
    hand[2] = glm::vec4(0.0f, 0.0f, -1.0f, 0.0f);
    hand[3] = glm::vec4(at, 1.0f);
    return hand;
}

TEST_F(ConfettiManagerTest, AShotIsTwoBurstsUpAtEachBorderCellOfASevenGridAndShowsAtOnce)
{
    // The tools and the voice reach the same manager through the shooter face.
    ASSERT_EQ(core.GetConfetti(), static_cast<IConfettiShooter*>(&Confetti()));
    core.GetConfetti()->ShootConfetti();

    const std::vector<ConfettiBurst>& bursts = Confetti().GetBursts();
    ASSERT_EQ(bursts.size(), 48u);
    std::set<std::tuple<float, float, float>> origins;
    for (const ConfettiBurst& burst : bursts)
    {
        const glm::vec3 o = burst.GetOrigin();
        origins.insert({o.x, o.y, o.z});
        EXPECT_EQ(burst.GetDirection(), glm::vec3(0.0f, 0.0f, 1.0f));
        EXPECT_EQ(burst.GetTime(), 0.0f);
        // On the border: one coordinate at an end of its row.
        const bool edgeX = o.x == -2.0f || std::abs(o.x - 2.0f) < 1e-5f;
        const bool edgeY = o.y == -2.0f || std::abs(o.y - 2.02f) < 1e-5f;
        EXPECT_TRUE(edgeX || edgeY) << o.x << " " << o.y;
        EXPECT_EQ(o.z, 0.0f);
    }
    EXPECT_EQ(origins.size(), 24u);
    // The rows step by 0.67, the columns by two thirds: the far corner stands at (2, 2.02).
    EXPECT_NEAR(bursts.back().GetOrigin().x, 2.0f, 1e-5f);
    EXPECT_NEAR(bursts.back().GetOrigin().y, 2.02f, 1e-5f);
    // Each burst was drawn in its birth frame: twenty points, all above the floor limit.
    EXPECT_EQ(Points(), 48u * 20u);
}

TEST_F(ConfettiManagerTest, APartyTimeShootsOnceWhenItChangesAndNeverAtZero)
{
    Frame(true);
    EXPECT_TRUE(Confetti().GetBursts().empty()) << "a party time of 0 shoots nothing";

    State().Set(G::PartyMode, 12.5);
    Frame(false);
    EXPECT_TRUE(Confetti().GetBursts().empty()) << "read only in frames that bring the room's state";
    Frame(true);
    EXPECT_EQ(Confetti().GetBursts().size(), 48u);
    Frame(true);
    EXPECT_EQ(Confetti().GetBursts().size(), 48u) << "the same time again";

    // A played narration brings its state every frame.
    State().Set(G::PartyMode, 13.0);
    dynamic_cast<NarrationPlayer*>(core.GetNarrationPlayer())->SetStateForTest(NarrationPlayer::Playing);
    Frame(false);
    EXPECT_EQ(Confetti().GetBursts().size(), 96u);
}

TEST_F(ConfettiManagerTest, AUserSpraysFromTheNamedHandInEveryFrameOfTheRoomUntilTheTimeIsZero)
{
    struct Case
    {
        int slot;
        bool second;
        glm::vec3 at;
    };
    const std::vector<Case> cases = {{4, false, {1.0f, 2.0f, 3.0f}}, {7, true, {-1.0f, 0.5f, 1.2f}}};
    for (const Case& c : cases)
    {
        // The other hand is elsewhere: only the named one sprays.
        State().Set(c.second ? G::FirstHandTransform : G::SecondHandTransform, size_t(c.slot), HandAt(glm::vec3(9.0f)));
        Spray(c.slot, 3.25, c.second, HandAt(c.at));
    }
    Frame(true);
    Frame(false);
    Frame(true);
    State().Set(G::ConfettiTime, 4, 0.0);
    Frame(true);
    State().Set(G::ConfettiTime, 7, 0.0);
    Frame(true);
    Frame(true);
    const std::vector<ConfettiBurst>& bursts = Confetti().GetBursts();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.second ? "second hand" : "first hand");
        // Two frames with both spraying; the second hand's user sprayed in the frame the first stopped too.
        const long count = std::count_if(bursts.begin(), bursts.end(),
                                         [&](const ConfettiBurst& b) { return b.GetOrigin() == c.at; });
        EXPECT_EQ(count, c.second ? 3 : 2);
    }
    ASSERT_EQ(bursts.size(), 5u);
    for (const ConfettiBurst& burst : bursts)
        EXPECT_EQ(burst.GetDirection(), glm::vec3(0.0f, 0.0f, 1.0f));
}

TEST_F(ConfettiManagerTest, ThisUsersOwnSprayIsNotRepeatedFromTheRoomWhileConnected)
{
    MultiplayerClient& client = *core.GetMultiplayerClient();
    client.SetUserId(2);
    client.Unpause();
    ASSERT_EQ(client.GetState(), MultiplayerClient::Connected);
    Spray(2, 1.0, false, HandAt({0.0f, 1.0f, 1.0f}));
    Spray(5, 1.0, true, HandAt({3.0f, 1.0f, 1.0f}));
    Frame(true);
    ASSERT_EQ(Confetti().GetBursts().size(), 1u);
    EXPECT_EQ(Confetti().GetBursts()[0].GetOrigin(), glm::vec3(3.0f, 1.0f, 1.0f));

    // Out of the room, the same slot is just another user of a recording.
    client.Pause();
    Frame(true);
    EXPECT_EQ(Confetti().GetBursts().size(), 3u);
}

TEST_F(ConfettiManagerTest, TheEmitterSpraysEachFrameAlongItsTurnedAxisInTheRoom)
{
    QV::VRWorldTransform& world = *core.GetVRWorldTransform();
    world.SetPosition(glm::vec3(0.0f, 0.0f, 1.0f));
    world.SetAngle(0.5f);
    auto emitter = std::make_shared<InteractivePoint>();
    // Turned a quarter about x: its third axis runs along -y, so it sprays along +y before the room's turn.
    const glm::mat4 turn(glm::vec4(1, 0, 0, 0), glm::vec4(0, 0, 1, 0), glm::vec4(0, -1, 0, 0), glm::vec4(0, 0, 0, 1));
    emitter->SetPositionAndRotation(glm::vec3(0.5f, 0.0f, 0.0f), turn);
    Confetti().SetEmitterObject(emitter);
    EXPECT_EQ(Confetti().GetEmitterObject(), emitter);

    Frame(false);
    Frame(false);
    const std::vector<ConfettiBurst>& bursts = Confetti().GetBursts();
    ASSERT_EQ(bursts.size(), 2u);
    const glm::vec3 expected = world.TransformPoint(glm::vec3(0.5f, 0.0f, 0.0f));
    EXPECT_EQ(bursts[0].GetOrigin(), expected);
    const glm::vec3 along = glm::normalize(glm::vec3(world.GetMatrix() * glm::vec4(0.0f, 1.0f, 0.0f, 0.0f)));
    EXPECT_NEAR(glm::dot(bursts[0].GetDirection(), along), 1.0f, 1e-5f);
    EXPECT_NEAR(bursts[0].GetDirection().z, 0.0f, 1e-5f);

    Confetti().SetEmitterObject(nullptr);
    Frame(false);
    EXPECT_EQ(Confetti().GetBursts().size(), 2u);
}

TEST_F(ConfettiManagerTest, FallenBurstsLeaveAndTheRestKeepTheirBirthOrder)
{
    Confetti().ShootConfetti();
    // Half way through the first ring's life (in steps of a frame), a second ring.
    int frames = 0;
    while (Confetti().GetBursts().size() == 48u && frames < 100000)
    {
        Frame(false, 1.0f / 90.0f);
        ++frames;
    }
    ASSERT_LT(frames, 100000) << "a ring never fell";
    EXPECT_TRUE(Confetti().GetBursts().empty()) << "a ring falls together";
    const int life = frames;
    ASSERT_GT(life, 10);

    Confetti().ShootConfetti();
    for (int i = 0; i < life / 2; ++i)
        Frame(false, 1.0f / 90.0f);
    Confetti().ShootConfetti();
    const std::vector<ConfettiBurst> second(Confetti().GetBursts().begin() + 48, Confetti().GetBursts().end());
    for (int i = life / 2; i < life; ++i)
        Frame(false, 1.0f / 90.0f);
    const std::vector<ConfettiBurst>& left = Confetti().GetBursts();
    ASSERT_EQ(left.size(), 48u);
    for (size_t i = 0; i < left.size(); ++i)
    {
        EXPECT_EQ(left[i].GetOrigin(), second[i].GetOrigin()) << i;
        EXPECT_EQ(left[i].GetOffset(0), second[i].GetOffset(0)) << i;
    }
}
// A caller that shoots without end holds the list at its bound: the oldest bursts make way, the newest ring whole.
TEST_F(ConfettiManagerTest, ShotsWithoutEndKeepTheNewestBurstsUpToTheBound)
{
    const int rings = int(ConfettiManager::k_maxBursts / 48) + 3;
    for (int i = 0; i < rings; ++i)
        Confetti().ShootConfetti();
    EXPECT_EQ(Confetti().GetBursts().size(), ConfettiManager::k_maxBursts);
    // The last 48 are the last ring, in its order: the grid's first cell first.
    const std::vector<ConfettiBurst>& bursts = Confetti().GetBursts();
    EXPECT_EQ(bursts[bursts.size() - 48].GetOrigin(), glm::vec3(-2.0f, -2.0f, 0.0f));
    EXPECT_NEAR(bursts.back().GetOrigin().y, 2.02f, 1e-5f);
}
// The multiplayer tool streams confetti from a held controller through Core's room show: the emitter follows the
// controller's pose each frame, and an empty controller stops it.
TEST_F(ConfettiManagerTest, TheRoomShowStreamsFromTheControllerItIsGivenAndShootsRings)
{
    RoomShowOfCore show(&core, [] { return static_cast<Preview*>(nullptr); }, &Confetti());
    show.ShootConfetti();
    EXPECT_EQ(Confetti().GetBursts().size(), 48u);
    auto controller = std::make_shared<TestSupport::ScriptedController>();
    show.SetConfettiEmitter(controller);
    EXPECT_EQ(show.GetConfettiEmitter(), controller);
    controller->SetPosition(glm::vec3(0.5f, 0.0f, 1.0f));
    Frame(false);
    controller->SetPosition(glm::vec3(-0.5f, 0.0f, 1.0f));
    Frame(false);
    const QV::VRWorldTransform& world = *core.GetVRWorldTransform();
    const std::vector<ConfettiBurst>& bursts = Confetti().GetBursts();
    ASSERT_EQ(bursts.size(), 50u);
    EXPECT_EQ(bursts[48].GetOrigin(), world.TransformPoint(glm::vec3(0.5f, 0.0f, 1.0f)));
    EXPECT_EQ(bursts[49].GetOrigin(), world.TransformPoint(glm::vec3(-0.5f, 0.0f, 1.0f)));
    show.SetConfettiEmitter(nullptr);
    EXPECT_EQ(Confetti().GetEmitterObject(), nullptr);
    Frame(false);
    EXPECT_EQ(Confetti().GetBursts().size(), 50u);
    // Without a preview the slide steps do nothing; a card is told by its extension.
    show.ShowNextSlide();
    EXPECT_TRUE(show.IsCard("supplemental/view.tsc"));
    EXPECT_FALSE(show.IsCard("supplemental/view.png"));
}
} // namespace
