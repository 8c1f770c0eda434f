// The skeleton proofreading tool over a project without files: which node is highlighted, what short and long
// trigger presses mark, the touchpad's jump to the next open branch, and the undo of one visit per 0.75 s of
// touchpad hold.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "App/AppTestSupport.h"
#include "Annotations/SWCManager/SkeletonTestSupport.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/SWCManager/SWCManager.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Support/ToolTestKit.h"
#include "Toolchain/Components/ProofreadTool/ProofreadToolLogic.h"

namespace
{
using Button = QV::VR::IController::Button;
using ProofNode = SWCManager::ContractedNode;

// The tool names here have to match the values SetUp writes to the tool_0_* settings.
const char* const k_proofreadTools = R"(<tools>
  <tool name="None" order="0"><component class="DefaultToolScene"/></tool>
  <tool name="ProofreadTool" order="1">
    <component class="ProofreadToolScene" inputmode="always"/>
    <component class="ProofreadToolLogic" inputmode="queue" priority="20"/>
  </tool>
</tools>)";

// Turns seconds into frames: a hold of 0.3 s is 27 frames, one of 1.6 s is 144.
constexpr float k_proofFrame = 1.0f / 90.0f;
// Tells the highlight apart from other recorded geometry. Highlights() finds nothing if the tool
// draws in another colour.
const glm::ivec4 k_proofHighlight(90, 20, 255, 255);

// Vertices 1-2-3-4 along x, 5 hanging from 2 (m_ids[0..4]); nodes 1 (the root, visited), 2 (its turn), 4 and 5
// (leaves).
class ProofreadToolTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { AppTest::UsePrivateHome("ProofreadToolTest"); }

    void SetUp() override
    {
        ConfigManager::Init();
        ConfigManager::LoadConfig();
        // Cleared before the settings below change, so that no callback left from elsewhere runs
        // for them.
        ConfigManager::SetVariableChangedCallback({});
        for (const char* key : {"demoMode", "primaryTeleport", "secondaryTeleport"})
            ConfigManager::SetBoolVariable(key, false);
        ConfigManager::SetStringVariable("tool_0_primary", "ProofreadTool");
        ConfigManager::SetStringVariable("tool_0_secondary", "None");
        // With the other slots empty, ProofreadTool is the one tool in use besides "None".
        for (const char* key : {"tool_1_primary", "tool_2_primary", "tool_1_secondary", "tool_2_secondary"})
            ConfigManager::SetStringVariable(key, "None");
        m_kit = std::make_unique<TestSupport::TwoHandToolchain>(k_proofreadTools);
        CoreTestAccess::InstallCamera(m_kit->GetCore());
        m_kit->AssignControllers();
        m_kit->Project().Placement().SetBoundingBox({glm::vec3(0.0f), glm::vec3(1.0f)});

        // Loaded from a store, as a project's skeleton is: its vertices unvisited.
        for (int i = 0; i < 5; ++i)
            m_store.PutVertex(i + 1, glm::dvec3(Node(i)), 0.001f, 3);
        for (auto [parent, child] : {std::pair{1, 2}, {2, 3}, {3, 4}, {2, 5}})
            m_store.PutEdge(parent, child);
        SWCManager& skeleton = Skeleton();
        // The vertices and edges are in the store before the skeleton is given its database.
        skeleton.InjectDB(m_store.Db());
        // Ids start at 1 and indices at 0: m_ids[1] is vertex 2, the one Node(1) places.
        for (int64_t id = 1; id <= 5; ++id)
            m_ids.push_back(id);
        // The fields are the neighbouring vertex towards the root, the previous node, visited, and
        // ready. Vertex 4 shows the difference between the first two: its neighbour is 3, but 3
        // neither forks nor ends and is no node, so the previous node is 2.
        skeleton.SetContractedNode(m_ids[0], ProofNode{0, -1, true, false});
        skeleton.SetContractedNode(m_ids[1], ProofNode{m_ids[0], m_ids[0], false, true});
        skeleton.SetContractedNode(m_ids[3], ProofNode{m_ids[2], m_ids[1], false, false});
        skeleton.SetContractedNode(m_ids[4], ProofNode{m_ids[1], m_ids[1], false, false});
    }
    // The visited nodes the store holds.
    std::vector<int64_t> StoredVisits()
    {
        std::vector<int64_t> ids;
        SWCManager::ParseProofreadingJSON(m_store.Db().GetStringInExperiment("swcProofreading", std::string()), ids);
        return ids;
    }
    void TearDown() override { m_kit.reset(); }

    // Takes an index, not an id: 0 to 3 lie at x = 0.2, 0.3, 0.4 and 0.5, and 4 lies 0.1 above
    // Node(1) in y.
    static glm::vec3 Node(int i)
    {
        return i == 4 ? glm::vec3(0.3f, 0.6f, 0.5f) : glm::vec3(0.2f + 0.1f * float(i), 0.5f, 0.5f);
    }
    SWCManager& Skeleton() { return *m_kit->Project().GetSWCManager(); }
    ProofreadToolLogic& Logic() { return *m_kit->GetActiveTool(true)->GetComponent<ProofreadToolLogic>(); }
    glm::vec3 Placement() { return m_kit->Project().GetTransformation()->GetTranslation(); }

    // Goes through the project's present transformation, so it still hits the point after a jump
    // has moved the project. The controller sits 0.07 behind the point in z, which puts the
    // pointer's tip on it. The tests run a frame before they ask for the nearest node.
    void AimAt(const glm::vec3& projectPoint)
    {
        const glm::vec3 room = m_kit->Project().GetTransformation()->TransformPositionToWorldSpace(projectPoint);
        m_kit->Controller(true).SetPose(room + glm::vec3(0.0f, 0.0f, 0.07f));
    }
    // Holds a button for whole frames, then releases it.
    void Hold(Button button, float seconds)
    {
        m_kit->Press(true, button);
        // The small slack absorbs rounding in the summed frame times, which could otherwise add a
        // frame to the hold.
        for (float t = 0.0f; t < seconds - 1e-4f; t += k_proofFrame)
            m_kit->Frame(k_proofFrame);
        // No frame follows, so the callers' checks see what the release itself has done.
        m_kit->Release(true, button);
    }
    // Counts since the last ClearCalls(), so clear before the frame of interest.
    int Highlights()
    {
        int count = 0;
        for (const auto& call : m_kit->Geometry().GetCalls())
            count += call.name == "AddVertex" && call.colour == k_proofHighlight;
        return count;
    }

    // Declared before m_kit and therefore destroyed after it: the skeleton inside the kit works on
    // this store's database.
    SkeletonTest::SkeletonStore m_store;
    std::unique_ptr<TestSupport::TwoHandToolchain> m_kit;
    std::vector<int64_t> m_ids;
};

TEST_F(ProofreadToolTest, OnlyTheNodeWhoseTurnItIsIsHighlightedWithinReach)
{
    // The reach is the radius plus 0.01, here 0.001 + 0.01 = 0.011: an offset of 0.008 lies inside
    // it and 0.012 outside. The last two rows aim exactly at a node, so its state and not the
    // distance rules it out.
    const struct
    {
        glm::vec3 aim;
        int64_t node; // index into the ids, -1 for none
    } cases[] = {
        {Node(1) + glm::vec3(0.0f, 0.0f, 0.008f), 1},
        {Node(1) + glm::vec3(0.0f, 0.0f, 0.012f), -1}, // beyond 0.01 past the radius
        {Node(3), -1},                                 // its parent is not visited yet
        {Node(0), -1},                                 // visited
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.node);
        m_kit->Geometry().ClearCalls();
        AimAt(c.aim);
        m_kit->Frame(k_proofFrame);
        EXPECT_EQ(Logic().GetNearestNode(), c.node == -1 ? -1 : m_ids[size_t(c.node)]);
        EXPECT_EQ(Highlights(), c.node == -1 ? 0 : 1);
    }
    // The sphere is 2.5 times the node's radius, at the node.
    m_kit->Geometry().ClearCalls();
    // With the stored radius of 0.001 the sphere's value comes to 0.0025.
    AimAt(Node(1));
    m_kit->Frame(k_proofFrame);
    for (const auto& call : m_kit->Geometry().GetCalls())
        if (call.colour == k_proofHighlight)
        {
            EXPECT_NEAR(call.value, 0.0025f, 1e-7f);
            EXPECT_LT(glm::length(call.a - Node(1)), 1e-5f);
        }
}

TEST_F(ProofreadToolTest, AShortPressMarksTheNodeAndOnALeafMovesOnWhileALongOneMarksNothing)
{
    AimAt(Node(1));
    m_kit->Frame(k_proofFrame);
    // The long press comes first, while the node is due and highlighted, so its length alone keeps
    // it from marking. The node is then still open for the short press.
    Hold(Button::Trigger, 1.2f);
    EXPECT_EQ(Skeleton().GetVisitedCount(), 0) << "a press of 1.2 s";

    // An inner node: marked, the user stays where they are.
    const glm::vec3 before = Placement();
    Hold(Button::Trigger, 0.3f);
    // The root is visited from the start but is not counted here, while the stored list below does
    // include it.
    EXPECT_EQ(Skeleton().GetVisitedCount(), 1);
    EXPECT_EQ(Skeleton().GetVisitHistory().back(), m_ids[1]);
    EXPECT_EQ(Placement(), before);
    std::vector<int64_t> stored = StoredVisits();
    EXPECT_EQ(stored, (std::vector<int64_t>{m_ids[0], m_ids[1]})) << "the root and the new visit, in the store";

    // A leaf, now its turn: marked, and the user is taken on to the next open branch.
    AimAt(Node(3));
    m_kit->Frame(k_proofFrame);
    // Vertex 4 became due through the visit to 2. Fatal, because without a highlighted node the
    // press below would mark nothing.
    ASSERT_EQ(Logic().GetNearestNode(), m_ids[3]);
    Hold(Button::Trigger, 0.2f);
    EXPECT_EQ(Skeleton().GetVisitedCount(), 2);
    // Vertex 5 is still open, so there is a branch to move on to.
    EXPECT_NE(Placement(), before);

    // Nothing within reach: nothing marked.
    AimAt({0.9f, 0.1f, 0.1f});
    m_kit->Frame(k_proofFrame);
    Hold(Button::Trigger, 0.2f);
    EXPECT_EQ(Skeleton().GetVisitedCount(), 2);
}

TEST_F(ProofreadToolTest, HoldingTheTouchpadUndoesOneVisitPerThreeQuartersOfASecondAndDoesNotJump)
{
    // Marked directly, parent before leaves, which gives the history 2, 4, 5. Two undos take off 5
    // and then 4; a third would need 2.25 s of holding.
    Skeleton().SetVisited(m_ids[1]);
    Skeleton().SetVisited(m_ids[3]);
    Skeleton().SetVisited(m_ids[4]);
    ASSERT_EQ(Skeleton().GetVisitHistory().size(), 3u);
    AimAt({0.9f, 0.1f, 0.1f});
    m_kit->Frame(k_proofFrame);
    // Cleared after the settling frame, so that the pulses counted below belong to the hold: one
    // for each undo.
    m_kit->Controller(true).ClearPulses();
    const glm::vec3 before = Placement();
    Hold(Button::Touchpad, 1.6f);
    EXPECT_EQ(Skeleton().GetVisitHistory(), std::vector<int64_t>{m_ids[1]}) << "undone at 0.75 s and 1.5 s";
    const auto& pulses = m_kit->Controller(true).GetPulses();
    ASSERT_EQ(pulses.size(), 2u);
    EXPECT_FLOAT_EQ(pulses[0].strength, 0.002f);
    EXPECT_EQ(Placement(), before) << "the release after an undo goes nowhere";
}

TEST_F(ProofreadToolTest, AShortTouchpadPressJumpsToTheNextOpenBranch)
{
    // Leaves 4 and 5 open as targets for the jump.
    Skeleton().SetVisited(m_ids[1]);
    AimAt({0.9f, 0.1f, 0.1f});
    m_kit->Frame(k_proofFrame);
    const glm::vec3 before = Placement();
    // 27 frames stay well short of the 0.75 s at which an undo would begin, so the release counts
    // as a jump.
    Hold(Button::Touchpad, 0.3f);
    EXPECT_NE(Placement(), before);
    EXPECT_EQ(Skeleton().GetVisitedCount(), 1) << "a jump marks nothing";
}

} // namespace
