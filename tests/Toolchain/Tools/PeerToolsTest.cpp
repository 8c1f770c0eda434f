// Other users' tools: the world state of a room with three peers is read the way the room's server leaves it,
// and each peer's tool is drawn by the remote tool set at the peer's shared hand pose; the hand poses and tool
// names the local user shares; and peer data that cannot be used draws nothing and is logged once.

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "App/AppTestSupport.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Media/Narration/NarrationPlayer.h"
#include "Scene/Projects/SceneTestSupport.h"
#include "Framework/VRWorldTransform.h"
#include "Scene/Room/RoomManager.h"
#include "Scene/Room/TableSeating.h"
#include "Multiplayer/StateSync/StateSlotTable.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Support/ClientRecording.h"
#include "Support/LogCapture.h"
#include "Support/ToolTestKit.h"
#include "Toolchain/Components/DefaultToolScene.h"
#include "Toolchain/Components/TransformationTool/TransformationTool.h"
#include "Toolchain/PeerToolSlots.h"

namespace
{
using TestSupport::TwoHandToolchain;

// Draws the tools of three simulated peers through a two-handed tool chain and compares what
// reaches the tools' scenes with what the world state holds. SetUp builds a fresh kit, adds a
// recording scene to the remote tools and writes hands, heads, hardware types and tool names into
// the peers' slots; a test then changes one thing and calls DrawPeerTools. The recording scenes
// append to one static list, so tests have to read and clear it between frames. Further tests go
// the other way, from the local controllers into the world state, or call the name-list decoder
// and the table seating directly.
const char* const k_peerTools = R"(<tools>
  <tool name="None" order="0"><component class="DefaultToolScene"/></tool>
  <tool name="transformTool" order="1"><component class="DefaultToolScene"/></tool>
  <tool name="CountingTool" order="2"><component class="DefaultToolScene"/></tool>
  <tool name="RulerTool" order="3"><component class="DefaultToolScene"/></tool>
</tools>)";

// One drawing of a peer's tool as its scene saw it.
struct PeerDrawing
{
    // Compared by address with the factory's remote tools, never dereferenced. It points into the
    // current kit, so TearDown empties the list together with the kit.
    const Tool* tool = nullptr;
    std::string name;
    // This comes from the tool and the next field from the controller, so a test can check that
    // the two agree: a primary tool must be drawn with a controller that is not secondary.
    bool toolPrimary = false;
    bool controllerSecondary = false;
    glm::vec3 position{0.0f};
    // Holds the controller's whole matrix, translation included; the tests read its first column,
    // the hand's x axis.
    glm::mat4 rotation{1.0f};
};

// The scenes are created inside tools by AddComponent and have no link to the fixture, so a static
// list carries their records out. It outlives a single test, which is why both SetUp and TearDown
// clear it.
std::vector<PeerDrawing>& PeerDrawings()
{
    static std::vector<PeerDrawing> s_drawings;
    return s_drawings;
}

// A scene that records each drawing with the pose of its tool's controller.
class PeerProbeScene final : public DefaultToolScene
{
public:
    using DefaultToolScene::DefaultToolScene;
    // Uses neither the model nor the camera, which lets the tests call DrawPeerTools with a null
    // camera.
    void Draw(QV::Model&, QV::Camera*) override
    {
        // The pose is copied during the draw because the peer controller may hold another hand's
        // pose by the time a test reads the list. A tool without a controller is recorded at the
        // origin with an identity matrix instead of failing here.
        const QV::VR::IControllerPtr& controller = GetOwner()->GetController();
        PeerDrawings().push_back({GetOwner(), GetOwner()->GetName(), GetOwner()->IsPrimary(),
                                  controller ? controller->m_secondary : false,
                                  controller ? controller->GetPosition() : glm::vec3(0.0f),
                                  controller ? controller->GetTransform() : glm::mat4(1.0f)});
    }
};

// The turn, in radians about z, is applied before the translation, so column 3 equals the position
// whatever the turn is. HandAt((2, 2, 1), 0.5) still has its origin at (2, 2, 1).
glm::mat4 HandAt(const glm::vec3& position, float turn = 0.0f)
{
    return glm::translate(glm::mat4(1.0f), position) * glm::rotate(glm::mat4(1.0f), turn, glm::vec3(0, 0, 1));
}

// Tests with a case table call TearDown and SetUp themselves to give each case an untouched room,
// so both must work repeatedly within one test.
class PeerToolsTest : public ::testing::Test
{
protected:
    // Runs once, ahead of the first SetUp, so the home is chosen before ConfigManager loads its
    // settings.
    static void SetUpTestSuite() { AppTest::UsePrivateHome("PeerToolsTest"); }

    void SetUp() override
    {
        ConfigManager::Init();
        ConfigManager::LoadConfig();
        // An empty callback replaces whatever was registered, so the settings written below notify
        // nobody.
        ConfigManager::SetVariableChangedCallback({});
        ConfigManager::SetBoolVariable("demoMode", false);
        // Puts CountingTool in both local hands; HandPosesAndMissingToolNamesAreShared later
        // expects exactly this name in both shared lists.
        for (const char* key : {"tool_0_primary", "tool_0_secondary"})
            ConfigManager::SetStringVariable(key, "CountingTool");
        for (const char* key : {"tool_1_primary", "tool_2_primary", "tool_1_secondary", "tool_2_secondary"})
            ConfigManager::SetStringVariable(key, "None");
        // Built after the settings above, so the chain starts with the tools they name.
        m_kit = std::make_unique<TwoHandToolchain>(k_peerTools);
        CoreTestAccess::InstallObjectSceneAndNarration(m_kit->GetCore());
        // Four names times two hands gives eight remote tools. Each needs its own probe, because
        // the factory keeps separate instances for the left and the right hand.
        for (const char* name : {"None", "transformTool", "CountingTool", "RulerTool"})
            for (bool primary : {true, false})
            {
                const std::shared_ptr<Tool> remote = m_kit->Chain().GetFactory().GetRemoteTool(name, primary);
                remote->AddComponent<PeerProbeScene>();
                // Adding a component does not end the setup: the tool's components are sorted
                // again so that the new scene takes its place among them.
                remote->SortComponents();
            }
        m_kit->AssignControllers();
        PeerDrawings().clear();

        // A room of four: the local user in slot 1, peers in slots 0, 2 and 5.
        TestSupport::EnterClientState(Client(), MultiplayerClient::Connected);
        Client().SetUserId(1);
        // One bit per occupied slot: bits 0, 1, 2 and 5. Bit 1 is the local user, whose tools must
        // not appear among the peers' drawings.
        Client().SetClientSlots((1u << 0) | (1u << 1) | (1u << 2) | (1u << 5));
        // The lists are indexed by slot, and entries left alone stay empty. Slot 5 gets a
        // right-hand name but no left-hand one.
        StateSync::StringList left(32);
        StateSync::StringList right(32);
        left[0] = "CountingTool";
        right[0] = "RulerTool";
        left[2] = "transformTool";
        right[2] = "CountingTool";
        right[5] = "RulerTool";
        World().GetSlots().Set<StateSync::Slot::FirstToolNames>(left);
        World().GetSlots().Set<StateSync::Slot::SecondToolNames>(right);
        // The positions identify their source: x is the slot, y is 1 for a left hand, 2 for a
        // right hand and 5 for a head. A drawing at (2, 2, 1) can therefore only be peer 2's right
        // hand. Only right hands are turned.
        for (int slot : {0, 2, 5})
        {
            World().Set(StateSync::Global::FirstHandTransform, size_t(slot), HandAt(glm::vec3(float(slot), 1.0f, 1.0f)));
            World().Set(StateSync::Global::SecondHandTransform, size_t(slot),
                        HandAt(glm::vec3(float(slot), 2.0f, 1.0f), 0.5f));
            // Type 1 is drawn; the "window user" case switches slot 2 to type 5 and expects its
            // tools to vanish.
            World().Set(StateSync::Global::HardwareType, size_t(slot), uint8_t(1));
            World().Set(StateSync::Global::HeadTransform, size_t(slot), HandAt(glm::vec3(float(slot), 5.0f, 1.7f)));
        }
        // Slot 5's left hand has not been sent yet.
        World().Set(StateSync::Global::FirstHandTransform, size_t(5), glm::mat4(1.0f));
    }
    // In the tests with case tables this runs before each case and once more after the last, so it
    // has to accept a kit that has just been built and not used.
    void TearDown() override
    {
        m_kit.reset();
        PeerDrawings().clear();
    }

    // The accessors look the object up through m_kit on every call. Case lambdas created before a
    // TearDown and SetUp therefore reach the new kit; a reference kept across the rebuild would
    // dangle.
    MultiplayerClient& Client() { return *m_kit->GetCore().GetMultiplayerClient(); }
    StateSync::WorldState& World() { return *m_kit->GetCore().GetWorldState(); }
    QV::VRWorldTransform& Transform() { return *m_kit->GetCore().GetVRWorldTransform(); }
    // Draws one frame and returns it as strings such as "RulerTool R", in drawing order. Clearing
    // the list afterwards keeps the next call from counting this frame again.
    std::vector<std::string> Drawn()
    {
        m_kit->Chain().DrawPeerTools(nullptr);
        std::vector<std::string> drawn;
        for (const PeerDrawing& drawing : PeerDrawings())
            drawn.push_back(drawing.name + (drawing.toolPrimary ? " R" : " L"));
        PeerDrawings().clear();
        return drawn;
    }
    // Overwrites the first four bytes (the entry count) of a tool-name list as a damaged peer might.
    void DamageNameList(int slot, int32_t count)
    {
        // The first member of the range is the slot's byte offset in the shared data block.
        const auto range = World().GetSlots().GetSlotRange(slot);
        QV::FileHandle data = World().GetSlots().GetData();
        // Writes straight into the block, because Set would encode a well-formed list with a
        // matching count.
        std::memcpy(data.GetPointer() + range.first, &count, sizeof(count));
    }

    std::unique_ptr<TwoHandToolchain> m_kit;
};

// Checks the identity of the tool, its hand, its controller and its pose for the first four
// drawings; the fifth, slot 5's right hand, is only counted.
TEST_F(PeerToolsTest, EachPeersToolIsDrawnByTheRemoteSetAtItsHand)
{
    // The world turned and moved: the peer controller takes the hand back into the world's own space.
    Transform().SetAngle(0.3f);
    Transform().SetPosition(glm::vec3(0.5f, -0.2f, 0.0f));
    m_kit->Chain().DrawPeerTools(nullptr);
    ASSERT_EQ(PeerDrawings().size(), 5u);
    // Leaves out the fifth drawing, whose left-hand partner is missing, so that an even index
    // means left and an odd one right.
    const std::vector<PeerDrawing> drawings(PeerDrawings().begin(), PeerDrawings().begin() + 4);
    const char* expected[4] = {"CountingTool", "RulerTool", "transformTool", "CountingTool"};
    const int slots[4] = {0, 0, 2, 2};
    for (size_t i = 0; i < drawings.size(); ++i)
    {
        SCOPED_TRACE(i);
        const bool right = i % 2 == 1;
        EXPECT_EQ(drawings[i].name, expected[i]);
        // Comparing addresses shows that the instance for this name and hand was used, not merely
        // one with the same name. CountingTool appears at index 0 and index 3 and must be two
        // different tools.
        EXPECT_EQ(drawings[i].tool, m_kit->Chain().GetFactory().GetRemoteTool(expected[i], right).get());
        EXPECT_EQ(drawings[i].toolPrimary, right);
        EXPECT_EQ(drawings[i].controllerSecondary, !right);
        const glm::mat4 hand = right ? HandAt(glm::vec3(float(slots[i]), 2.0f, 1.0f), 0.5f)
                                     : HandAt(glm::vec3(float(slots[i]), 1.0f, 1.0f));
        // The recorded position is in the world's own space, so the world transform is applied to
        // it before comparing with the hand as the peer shared it.
        EXPECT_NEAR(glm::distance(Transform().TransformPoint(drawings[i].position), glm::vec3(hand[3])), 0.0f, 1e-5f);
        // The orientation is checked the other way round: the shared hand goes through the inverse
        // transform, and the x axes must match.
        const glm::mat4 back = Transform().InverseTransformMatrix(hand);
        EXPECT_NEAR(glm::distance(glm::vec3(drawings[i].rotation[0]), glm::vec3(back[0])), 0.0f, 1e-6f);
    }
    // The local tools keep the user's own controllers.
    EXPECT_EQ(m_kit->GetActiveTool(true)->GetController(), m_kit->Pointer(true));
    // Remote tools hang on the chain's peer controller, so posing a peer's hand does not move the
    // local user's pointer.
    EXPECT_EQ(m_kit->Chain().GetFactory().GetRemoteTool("CountingTool", true)->GetController(),
              m_kit->Chain().GetPeerController());
}

// Each case alters one condition in a fresh room and lists the drawings that must remain, in
// order: slots ascending, left hand before right.
TEST_F(PeerToolsTest, WhoseHandsAreDrawn)
{
    struct Case
    {
        const char* what;
        std::function<void()> arrange;
        std::vector<std::string> drawn;
    };
    // Slot 0 both hands, slot 2 both hands, slot 5 only its right hand (its left one was never sent).
    const std::vector<std::string> all = {"CountingTool L", "RulerTool R", "transformTool L", "CountingTool R",
                                          "RulerTool R"};
    // The last three cases bracket the rule that hides a peer the viewer stands in. With the head
    // at z 1.7, a viewer at 1.5 is 0.2 in front and hides both hands; at 1.9 it is equally near
    // but behind, and at 1.3 it is 0.4 away, so all five drawings stay.
    const Case cases[] = {
        {"connected", [] {}, all},
        {"paused", [this] { Client().Pause(); }, all},
        {"offline", [this] { TestSupport::EnterClientState(Client(), MultiplayerClient::Offline); }, {}},
        {"window user", [this] { World().Set(StateSync::Global::HardwareType, size_t(2), uint8_t(5)); },
         {"CountingTool L", "RulerTool R", "RulerTool R"}},
        {"slot 0 left the room", [this] { Client().SetClientSlots((1u << 1) | (1u << 2) | (1u << 5)); },
         {"transformTool L", "CountingTool R", "RulerTool R"}},
        {"empty name",
         [this] {
             // The list is read as a copy, so the change takes effect only once Set writes it
             // back.
             StateSync::StringList right = World().GetSlots().Get<StateSync::Slot::SecondToolNames>();
             // Removes slot 0's right tool alone; its left tool must still be drawn.
             right[0].clear();
             World().GetSlots().Set<StateSync::Slot::SecondToolNames>(right);
         },
         {"CountingTool L", "transformTool L", "CountingTool R", "RulerTool R"}},
        {"short list",
         [this] { World().GetSlots().Set<StateSync::Slot::FirstToolNames>(StateSync::StringList{"CountingTool"}); },
         {"CountingTool L", "RulerTool R", "CountingTool R", "RulerTool R"}},
        // Peer 2's head is at (2, 5, 1.7) and looks along -z of its record: a viewer 0.2 below it stands in it.
        {"viewer inside peer 2", [this] { Transform().SetStoredPoint(glm::vec3(2.0f, 5.0f, 1.5f)); },
         {"CountingTool L", "RulerTool R", "RulerTool R"}},
        {"viewer behind peer 2", [this] { Transform().SetStoredPoint(glm::vec3(2.0f, 5.0f, 1.9f)); }, all},
        {"viewer 0.4 from peer 2", [this] { Transform().SetStoredPoint(glm::vec3(2.0f, 5.0f, 1.3f)); }, all},
    };
    for (const Case& c : cases)
    {
        // The room is rebuilt before arranging, so a change such as going offline cannot leak into
        // the next case.
        TearDown();
        SetUp();
        c.arrange();
        EXPECT_EQ(Drawn(), c.drawn) << c.what;
    }
}

// Playback has to draw slot 0 without a connection, a user id or an occupied slot. Peers 2 and 5
// still have data in the world state and must stay undrawn.
TEST_F(PeerToolsTest, NarrationPlaybackDrawsSlotZeroEvenOffline)
{
    TestSupport::EnterClientState(Client(), MultiplayerClient::Offline);
    Client().SetUserId(-1);
    Client().SetClientSlots(0);
    m_kit->GetCore().GetNarrationPlayer()->SetStateForTest(NarrationPlayer::Playing);
    // Playback: the slot 0 user is drawn even from within its head.
    Transform().SetStoredPoint(glm::vec3(0.0f, 5.0f, 1.5f));
    EXPECT_EQ(Drawn(), (std::vector<std::string>{"CountingTool L", "RulerTool R"}));
}

// Slot 11 receives all that a right hand needs to be drawn, so its absence can only come from the
// slot limit.
TEST_F(PeerToolsTest, TableSeatingStopsAboveSlotTenAndSeatsTheHands)
{
    World().Set(StateSync::Global::IsMirrorModeEnabled, true);
    Client().SetClientSlots(Client().GetClientSlots() | (1u << 11));
    World().Set(StateSync::Global::SecondHandTransform, size_t(11), HandAt(glm::vec3(1.0f)));
    StateSync::StringList right = World().GetSlots().Get<StateSync::Slot::SecondToolNames>();
    right[11] = "RulerTool";
    World().GetSlots().Set<StateSync::Slot::SecondToolNames>(right);
    // Inside peer 2's head, but seated users are not hidden.
    Transform().SetStoredPoint(glm::vec3(2.0f, 5.0f, 1.5f));

    m_kit->Chain().DrawPeerTools(nullptr);
    const std::vector<PeerDrawing> drawings = PeerDrawings();
    // Five proves two rules at once: drawing slot 11 would give six, and hiding peer 2 because of
    // the viewer's position would give three.
    ASSERT_EQ(drawings.size(), 5u);
    for (const PeerDrawing& drawing : drawings)
        EXPECT_NE(drawing.tool, nullptr);
    // The expected pose is slot 0's left hand, seated in place by the same function for local slot
    // 1. This test therefore checks that seating is applied; TableSeatingTest checks its values.
    glm::mat4 seated = HandAt(glm::vec3(0.0f, 1.0f, 1.0f));
    GetTableSeatedHandTransform(seated, 0, 1, m_kit->GetCore().GetRoom());
    EXPECT_NEAR(glm::distance(Transform().TransformPoint(drawings[0].position), glm::vec3(seated[3])), 0.0f, 1e-5f);
}

// Damage must cost only the hands it touches. Of the usual five drawings, a broken left list
// removes two and leaves 3, a broken right list removes three and leaves 2, and one bad name or
// pose leaves 4.
TEST_F(PeerToolsTest, MalformedPeerDataDrawsNothingAndIsLoggedOnce)
{
    struct Case
    {
        const char* what;
        std::function<void()> damage;
        const char* logged;
        size_t drawn;
    };
    const Case cases[] = {
        {"count too large", [this] { DamageNameList(StateSync::Slot::FirstToolNames, 0x7fffffff); },
         "Peer tool names are damaged (left hand)", 3},
        {"negative count", [this] { DamageNameList(StateSync::Slot::SecondToolNames, -4); },
         "Peer tool names are damaged (right hand)", 2},
        {"unknown tool", [this] {
             StateSync::StringList right = World().GetSlots().Get<StateSync::Slot::SecondToolNames>();
             right[2] = "NoSuchTool";
             World().GetSlots().Set<StateSync::Slot::SecondToolNames>(right);
         },
         "Unknown peer tool: NoSuchTool", 4},
        {"not finite", [this] {
             glm::mat4 hand(1.0f);
             // A single bad component is enough to reject the whole matrix.
             hand[3][0] = std::nanf("");
             World().Set(StateSync::Global::FirstHandTransform, size_t(2), hand);
         },
         "Peer hand transform is not finite in slot 2", 4},
    };
    for (const Case& c : cases)
    {
        TearDown();
        SetUp();
        c.damage();
        // Capturing starts after the setup and the damage, so only messages from the drawn frames
        // are counted.
        TestSupport::LogCapture log;
        size_t drawn = 0;
        // Three frames meet the same damage. The drawing count comes from the last one, while the
        // message must have been logged once over all three.
        for (int frame = 0; frame < 3; ++frame)
            drawn = Drawn().size();
        EXPECT_EQ(drawn, c.drawn) << c.what;
        EXPECT_EQ(log.Count(c.logged), 1u) << c.what;
    }
}

TEST_F(PeerToolsTest, NameListDecoderRefusesWhatDoesNotFit)
{
    // Builds a four-byte count followed by a four-byte length and the text for each entry. Count
    // and lengths are passed separately from the real data so that a case can make them disagree;
    // {1, "a"} and {3, "bcd"} with count 2 give 4 + 5 + 7 = 16 bytes.
    const auto encode = [](const std::vector<std::pair<int32_t, std::string>>& entries, int32_t count) {
        std::string bytes(reinterpret_cast<const char*>(&count), 4);
        for (const auto& [length, text] : entries)
        {
            bytes.append(reinterpret_cast<const char*>(&length), 4);
            bytes += text;
        }
        return bytes;
    };
    struct Case
    {
        const char* what;
        std::string bytes;
        PeerToolSlots::Read result;
        size_t names;
    };
    // The limits are tested from both sides: a name of 256 bytes passes and one of 257 fails. In
    // "length past the end" the entry claims 9 bytes while 3 remain.
    const Case cases[] = {
        {"two names", encode({{1, "a"}, {3, "bcd"}}, 2), PeerToolSlots::Read::Ok, 2},
        {"empty list", encode({}, 0), PeerToolSlots::Read::Ok, 0},
        {"no count", std::string("\x01\x00", 2), PeerToolSlots::Read::Malformed, 0},
        {"count beyond 32", encode({}, 33), PeerToolSlots::Read::Malformed, 0},
        {"length past the end", encode({{9, "abc"}}, 1), PeerToolSlots::Read::Malformed, 0},
        {"negative length", encode({{-1, ""}}, 1), PeerToolSlots::Read::Malformed, 0},
        {"name too long", encode({{257, std::string(257, 'x')}}, 1), PeerToolSlots::Read::Malformed, 0},
        {"longest name", encode({{256, std::string(256, 'x')}}, 1), PeerToolSlots::Read::Ok, 1},
        {"fewer entries than counted", encode({{1, "a"}}, 2), PeerToolSlots::Read::Malformed, 0},
    };
    for (const Case& c : cases)
    {
        // The old entry shows that the decoder replaces the output even when it refuses the data.
        // In "fewer entries than counted" the name "a" is readable, yet no names may be returned.
        std::vector<std::string> names{"stale"};
        EXPECT_EQ(PeerToolSlots::DecodeNameList(c.bytes.data(), c.bytes.size(), names), c.result) << c.what;
        EXPECT_EQ(names.size(), c.names) << c.what;
    }
}

TEST_F(PeerToolsTest, HandPosesAndMissingToolNamesAreShared)
{
    // The hands differ in the sign of x, so swapped hands would be noticed below.
    m_kit->Controller(true).SetPose(glm::vec3(0.1f, 0.2f, 1.0f));
    m_kit->Controller(false).SetPose(glm::vec3(-0.1f, 0.2f, 1.0f));
    // The room does not list the local user's tools yet: the next frame sends them.
    World().GetSlots().Set<StateSync::Slot::FirstToolNames>(StateSync::StringList(32));
    World().GetSlots().Set<StateSync::Slot::SecondToolNames>(StateSync::StringList(32));
    TestSupport::ClientRecording recording(Client());
    // The local user moves to slot 0, so Update must overwrite the pose that SetUp stored there
    // for a peer.
    Client().SetUserId(0);
    m_kit->Chain().Update(0.01f);
    // The first-hand state belongs to the left hand and the second-hand state to the right.
    EXPECT_EQ(World().Get(StateSync::Global::FirstHandTransform, 0)[3], glm::vec4(-0.1f, 0.2f, 1.0f, 1.0f));
    EXPECT_EQ(World().Get(StateSync::Global::SecondHandTransform, 0)[3], glm::vec4(0.1f, 0.2f, 1.0f, 1.0f));
    EXPECT_EQ(World().GetSlots().Get<StateSync::Slot::SecondToolNames>()[0], "CountingTool");
    EXPECT_EQ(World().GetSlots().Get<StateSync::Slot::FirstToolNames>()[0], "CountingTool");

    // In mirror mode the poses travel relative to the table centre.
    World().Set(StateSync::Global::IsMirrorModeEnabled, true);
    m_kit->Chain().Update(0.01f);
    // With the centre at (0, -0.9, 1.3), the right hand at (0.1, 0.2, 1.0) is shared as (0.1, 1.1,
    // -0.3).
    const glm::vec3 expected = glm::vec3(0.1f, 0.2f, 1.0f) - GetTableSeatingCenter();
    EXPECT_NEAR(glm::distance(glm::vec3(World().Get(StateSync::Global::SecondHandTransform, 0)[3]), expected), 0.0f,
                1e-6f);
}

TEST(TableSeatingTest, SeatsSkipTheLocalUserAndTurnTowardsTheTable)
{
    // Without a room of ten chairs every seat is at the origin: only the turn remains.
    const std::pair<int, float> cases[] = {{0, 3.14159265f}, {3, 3.14159265f}, {6, 3.14159265f}, {7, 0.0f}};
    for (const auto& [slot, angle] : cases)
    {
        // A point one unit along x makes the turn visible: pi takes it to (-1, 0, 0), while 0
        // leaves it at (1, 0, 0). Slots 6 and 7 take seats 5 and 6, on either side of the change.
        glm::mat4 hand = HandAt(glm::vec3(1.0f, 0.0f, 0.0f));
        GetTableSeatedHandTransform(hand, slot, 1, nullptr);
        // seat = slot - 1 above the local slot 1; seats up to 5 turn by pi, above 5 by 0 (g = 0 at the origin).
        EXPECT_NEAR(glm::distance(glm::vec3(hand[3]), glm::vec3(std::cos(angle), std::sin(angle), 0.0f)), 0.0f, 1e-5f)
            << slot;
    }
    EXPECT_EQ(GetTableSeatingCenter(), glm::vec3(0.0f, -0.9f, 1.3f));
}

// A peer holding the transformation tool is seen with its three-axis cursor at the peer's pointer tip, in the
// colour the peer shares; the cursor goes to the local renderer only.
TEST_F(PeerToolsTest, APeersTransformationToolDrawsItsCursorInThePeersColour)
{
    // Both remote instances get the real component, although only slot 2's left hand holds this
    // tool.
    for (bool primary : {true, false})
    {
        const std::shared_ptr<Tool> remote = m_kit->Chain().GetFactory().GetRemoteTool("transformTool", primary);
        remote->AddComponent<TransformationTool>();
        remote->SortComponents();
    }
    // Packed as alpha, red, green, blue from the high byte down: 0xFF112233 must come out as
    // (0x11, 0x22, 0x33, 255).
    World().Set(StateSync::Global::UserColors, size_t(2), int32_t(0xFF112233u));
    // Calls recorded during setup would spoil the exact counts below.
    m_kit->Geometry().ClearCalls();
    m_kit->Chain().DrawPeerTools(nullptr);
    std::vector<TestSupport::RecordingGeometryRenderer::Call> vertices;
    size_t lines = 0, cones = 0;
    for (const auto& call : m_kit->Geometry().GetCalls())
    {
        if (call.name == "AddVertex")
            vertices.push_back(call);
        lines += call.name == "EndLines";
        cones += call.name == "EndCylinders";
    }
    ASSERT_EQ(vertices.size(), 18u) << "three axes: a shaft and two cones each";
    EXPECT_EQ(lines, 3u);
    EXPECT_EQ(cones, 3u);
    for (const auto& vertex : vertices)
        EXPECT_EQ(vertex.colour, glm::ivec4(0x11, 0x22, 0x33, 255));
    // The shafts are centred on the tip, 0.07 in front of slot 2's left hand at (2, 1, 1).
    for (size_t axis = 0; axis < 3; ++axis)
    {
        // Each axis takes six vertices, the shaft's two ends first, so the shafts start at indices
        // 0, 6 and 12.
        const glm::vec3 middle = 0.5f * (vertices[6 * axis].a + vertices[6 * axis + 1].a);
        EXPECT_LT(glm::length(middle - glm::vec3(2.0f, 1.0f, 0.93f)), 1e-5f) << axis;
    }
}
} // namespace
