// Proofreading a skeleton branch by branch: visits and their marks, the branch stack, undo, the turn and move
// to the next open branch, and the visited nodes kept in the project store across closing and reopening.

#include <map>
#include <tuple>

#include <gtest/gtest.h>

#include <glm/gtc/quaternion.hpp>

#include "SkeletonTestSupport.h"
#include "Support/ChildProcess.h"
#include "Support/LogCapture.h"
#include "Support/RecordingSkeletonProjectLink.h"
#include "Render/Scene/QVCamera.h"

using namespace SkeletonTest;

namespace
{
using Node = SWCManager::ContractedNode;

// Vertices 1-2-3-4-5 in a chain along x, 6 joined to 3 (at (3, 1, 0)); nodes 1 (the root, visited), 3, 5, 6.
class SkeletonProofreading : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (int64_t id = 1; id <= 5; ++id)
            m_store.PutVertex(id, {double(id), 0, 0}, 1.0f);
        m_store.PutVertex(6, {3, 1, 0}, 1.0f);
        for (auto [parent, child] : {std::pair{1, 2}, {2, 3}, {3, 4}, {3, 6}, {4, 5}})
            m_store.PutEdge(parent, child);
        m_manager = Load();
    }
    std::unique_ptr<SWCManager> Load()
    {
        auto manager = m_store.Load();
        manager->SetContractedNode(1, Node{0, -1, true, false});
        manager->SetContractedNode(3, Node{2, 1, false, false});
        manager->SetContractedNode(5, Node{4, 3, false, false});
        manager->SetContractedNode(6, Node{3, 3, false, false});
        return manager;
    }
    std::vector<int64_t> Marked() const
    {
        std::vector<int64_t> ids;
        for (const SWCP::Vertex& vertex : m_manager->GetGraph().vertices)
            if (vertex.visited)
                ids.push_back(vertex.id);
        return ids;
    }

    SkeletonStore m_store;
    std::unique_ptr<SWCManager> m_manager;
};

const char* const k_visitedOneAndThree = "{\n"
                                         "   \"visitedNodes\" : [\n"
                                         "      {\n"
                                         "         \"id\" : 1\n"
                                         "      },\n"
                                         "      {\n"
                                         "         \"id\" : 3\n"
                                         "      }\n"
                                         "   ]\n"
                                         "}\n";
} // namespace

TEST_F(SkeletonProofreading, VisitsMarkTheirBranchesAndUndoTakesTheLastBack)
{
    m_manager->SetVisited(3);
    EXPECT_EQ(Marked(), (std::vector<int64_t>{1, 2, 3}));
    EXPECT_TRUE(m_manager->IsReady(5));
    EXPECT_TRUE(m_manager->IsReady(6));
    EXPECT_FALSE(m_manager->IsReady(3));
    EXPECT_EQ(m_manager->GetBranchStack(), std::vector<int64_t>{3});
    EXPECT_EQ(m_manager->GetVisitHistory(), std::vector<int64_t>{3});
    EXPECT_EQ(m_manager->GetVisitedCount(), 1);
    EXPECT_EQ(m_manager->GetNextBranchNode(), 3);
    EXPECT_EQ(m_manager->GetUnvisitedDirection(3), glm::vec3(1, 0, 0)) << "towards vertex 4";

    m_manager->SetVisited(5);
    EXPECT_EQ(Marked(), (std::vector<int64_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(m_manager->GetBranchStack(), std::vector<int64_t>{3}) << "5 has one neighbour";
    EXPECT_EQ(m_manager->GetVisitedCount(), 2);

    EXPECT_TRUE(m_manager->UndoLastVisit());
    EXPECT_EQ(Marked(), (std::vector<int64_t>{1, 2, 3}));
    EXPECT_TRUE(m_manager->IsReady(5));
    EXPECT_FALSE(m_manager->GetContractedNodes().at(5).isVisited);
    EXPECT_EQ(m_manager->GetBranchStack(), (std::vector<int64_t>{3, 5}));
    EXPECT_EQ(m_manager->GetVisitedCount(), 2) << "undo does not lower the count";
    EXPECT_EQ(m_store.Db().GetStringInExperiment("swcProofreading", ""), k_visitedOneAndThree);

    // 6 hangs from 3 directly: its walk ends at once.
    m_manager->SetVisited(6);
    EXPECT_EQ(Marked(), (std::vector<int64_t>{1, 2, 3, 6}));

    // The root's visit stays; so does an empty history.
    SWCManager bare;
    EXPECT_FALSE(bare.UndoLastVisit());
    auto fresh = Load();
    fresh->SetVisited(1);
    const std::vector<int64_t> history = fresh->GetVisitHistory();
    EXPECT_FALSE(fresh->UndoLastVisit());
    EXPECT_EQ(fresh->GetVisitHistory(), history);
}

// The nodes a skeleton is proofread by, as loading counts them: each root (visited from the start), branch point
// and end, with the vertex it is reached from and the node it hangs from; the ones hanging from a visited node
// are ready. They follow the skeleton's edits, and a node keeps its visit while it stays a node.
TEST_F(SkeletonProofreading, TheNodesAreTheRootsBranchPointsAndEndsAndFollowTheEdits)
{
    using Nodes = std::map<int64_t, std::tuple<int64_t, int64_t, bool, bool>>;
    const auto nodes = [](const SWCManager& manager)
    {
        Nodes found;
        for (const auto& [id, node] : manager.GetContractedNodes())
            found[id] = {node.parentVertex, node.parentNode, node.isVisited, node.isReady};
        return found;
    };
    auto counted = m_store.Load();
    EXPECT_EQ(nodes(*counted), (Nodes{{1, {-1, -1, true, false}}, {3, {2, 1, false, true}}, {5, {4, 3, false, false}},
                                      {6, {3, 3, false, false}}}));

    // A part that is a cycle starts at its lowest id; a lone vertex is a node of its own; an edge that names a
    // missing vertex is no edge of the walk.
    SkeletonStore shapes;
    for (int64_t id : {10, 11, 12})
        shapes.PutVertex(id, {double(id), 0, 0}, 1.0f);
    for (auto [parent, child] : {std::pair{10, 11}, {11, 12}, {12, 10}, {12, 99}})
        shapes.PutEdge(parent, child);
    shapes.PutVertex(20, {0, 5, 0}, 1.0f);
    EXPECT_EQ(nodes(*shapes.Load()), (Nodes{{10, {-1, -1, true, false}}, {20, {-1, -1, true, false}}}));

    // Edits: visiting 3 readies 5 and 6; 6 deleted, 3 no longer branches, and 5 hangs from the root, still
    // ready; a new vertex joined below 4 makes 4 a branch point between them.
    counted->SetVisited(3);
    counted->DeletePoint(6);
    EXPECT_EQ(nodes(*counted), (Nodes{{1, {-1, -1, true, false}}, {5, {4, 1, false, true}}}));
    EXPECT_TRUE(counted->GetVisitHistory().empty()) << "3 is no node any more";
    const int64_t added = counted->InsertPoint({4.0f, 2.0f, 0.0f}, 1.0f, 0);
    EXPECT_EQ(nodes(*counted).count(added), 1u) << "a lone new vertex is a root";
    counted->InsertEdge(added, 4);
    EXPECT_EQ(nodes(*counted), (Nodes{{1, {-1, -1, true, false}}, {4, {3, 1, false, true}}, {5, {4, 4, false, false}},
                                      {added, {4, 4, false, false}}}));
    counted->SetVisited(4);
    EXPECT_TRUE(counted->IsReady(5));
    EXPECT_TRUE(counted->IsReady(added));
}

TEST_F(SkeletonProofreading, WalksEndOnCyclesAndMissingVertices)
{
    // A node whose parent node is never reached: the walk goes round the loop 3-4-5 and must stop.
    SkeletonStore loop;
    for (int64_t id = 3; id <= 5; ++id)
        loop.PutVertex(id, {double(id), 0, 0}, 1.0f);
    for (auto [parent, child] : {std::pair{3, 4}, {4, 5}, {5, 3}})
        loop.PutEdge(parent, child);
    auto manager = loop.Load();
    manager->SetContractedNode(3, Node{4, 99, false, false});
    manager->SetVisited(3);
    manager->SetVisited(42) ; // no vertex, no entry: created on the spot, marks nothing
    EXPECT_EQ(manager->GetContractedNodeCount(), 2);
    EXPECT_TRUE(manager->UndoLastVisit());
    EXPECT_TRUE(manager->UndoLastVisit());
}

TEST_F(SkeletonProofreading, TheVisitedNodesSurviveClosingAndReopeningTheStore)
{
    EXPECT_TRUE(m_manager->WriteJSON());
    EXPECT_EQ(m_store.Db().GetStringInExperiment("swcProofreading", ""),
              "{\n   \"visitedNodes\" : [\n      {\n         \"id\" : 1\n      }\n   ]\n}\n");
    m_manager->SetVisited(3);
    m_manager->SetVisited(5);
    ASSERT_TRUE(m_manager->WriteJSON());
    m_store.Db().Close();
    ASSERT_TRUE(m_store.Db().Open());
    ASSERT_TRUE(m_store.Db().SetCurrentDirectory("default"));

    // Loading counts the nodes and replays the stored visits onto them.
    std::unique_ptr<SWCManager> reopened;
    {
        TestSupport::LogCapture log;
        reopened = m_store.Load();
        EXPECT_NE(log.Text().find("loading: visitedNodes"), std::string::npos);
    }
    EXPECT_EQ(reopened->GetVisitHistory(), (std::vector<int64_t>{1, 3, 5})) << "replayed in id order";
    EXPECT_TRUE(reopened->IsReady(6));
    std::vector<int64_t> marked;
    for (const SWCP::Vertex& vertex : reopened->GetGraph().vertices)
        marked.push_back(vertex.visited);
    EXPECT_EQ(marked, (std::vector<int64_t>{1, 1, 1, 1, 1, 0}));

    // Nothing visited is stored as null and replays nothing; a damaged text replays nothing either.
    SkeletonStore other;
    auto empty = other.Load();
    EXPECT_FALSE(empty->ReadJSON()) << "nothing stored yet";
    EXPECT_TRUE(empty->WriteJSON());
    EXPECT_EQ(other.Db().GetStringInExperiment("swcProofreading", ""), "{\n   \"visitedNodes\" : null\n}\n");
    EXPECT_TRUE(empty->ReadJSON());
    EXPECT_TRUE(empty->GetVisitHistory().empty());
    const std::string deep = "{\"visitedNodes\": [" + std::string(200, '[') + "]}";
    for (const std::string& damaged : {std::string("{\"visitedNodes\": [{\"id\": 1}"), std::string("[1, 2]"),
                                       std::string("{\"visitedNodes\": [{\"id\": \"x\"}]}"),
                                       std::string("{\"visitedNodes\": 5}"), deep})
    {
        ASSERT_TRUE(other.Db().SetStringInExperiment("swcProofreading", damaged));
        EXPECT_FALSE(empty->ReadJSON()) << damaged;
        EXPECT_TRUE(empty->GetVisitHistory().empty()) << damaged;
    }
    std::vector<int64_t> ids;
    EXPECT_TRUE(SWCManager::ParseProofreadingJSON("// a note\n{\"visitedNodes\": [{\"id\": 9007199254740993}]}", ids));
    EXPECT_EQ(ids, std::vector<int64_t>{9007199254740993});
}

TEST_F(SkeletonProofreading, TheNextOpenBranchIsTurnedUpAndMovedInFrontOfTheUser)
{
    auto link = std::make_shared<TestSupport::RecordingSkeletonProjectLink>();
    m_manager->SetProjectLink(link);
    QV::Camera camera;
    camera.SetPosition(glm::vec3(0.0f));
    camera.SetDirection(glm::vec3(0, 0, -1));
    camera.Update();

    m_manager->TeleportToNextNode(nullptr, &camera, glm::vec3(0.0f));
    EXPECT_TRUE(link->translationsSet.empty()) << "no branch point to go to";

    m_manager->SetVisited(3);
    m_manager->TeleportToNextNode(nullptr, &camera, glm::vec3(1, 2, 3));
    ASSERT_EQ(link->rotationsSet.size(), 1u);
    // The open branch (along x) now points up.
    const glm::vec3 up = camera.GetUp();
    EXPECT_NEAR(glm::length(glm::vec3(link->rotation * glm::vec4(1, 0, 0, 0)) - up), 0.0f, 1e-5f);
    // The link's corrected transform is the identity, so vertex 3 lands where the rotation takes it.
    const glm::vec3 placed(link->rotation * glm::vec4(3, 0, 0, 1));
    ASSERT_EQ(link->translationsSet.size(), 1u);
    EXPECT_NEAR(glm::length(link->translation - (glm::vec3(1, 2, 3) - placed + 0.25f * camera.GetDirection())), 0.0f,
                1e-5f);

    // Once 3's branches are all visited, nothing moves and the stack empties.
    m_manager->SetVisited(5);
    m_manager->SetVisited(6);
    link->translationsSet.clear();
    m_manager->TeleportToNextNode(nullptr, &camera, glm::vec3(0.0f));
    EXPECT_TRUE(link->translationsSet.empty());
    EXPECT_TRUE(m_manager->GetBranchStack().empty());
}

TEST(SkeletonProofreadingMath, RotationsBetweenDirections)
{
    SWCManager manager;
    const glm::quat quarter = manager.RotationBetweenVectors(glm::vec3(1, 0, 0), glm::vec3(0, 1, 0));
    EXPECT_NEAR(quarter.x, 0.0f, 1e-7f);
    EXPECT_NEAR(quarter.y, 0.0f, 1e-7f);
    EXPECT_NEAR(quarter.z, 0.7071068f, 1e-7f);
    EXPECT_NEAR(quarter.w, 0.7071068f, 1e-7f);
    // Opposite directions and zero lengths still give a rotation (a unit quaternion), never a division by 0.
    for (const auto& [a, b] : {std::pair{glm::vec3(1, 0, 0), glm::vec3(-2, 0, 0)},
                               std::pair{glm::vec3(0, 0, 0), glm::vec3(0, 1, 0)}})
    {
        const glm::quat q = manager.RotationBetweenVectors(a, b);
        EXPECT_NEAR(glm::length(q), 1.0f, 1e-6f);
        if (glm::length(a) > 0.0f)
        {
            EXPECT_NEAR(glm::length(q * glm::normalize(a) - glm::normalize(b)), 0.0f, 1e-5f);
        }
    }
}

TEST_F(SkeletonProofreading, TheNearestNodeIsAContractedNodesVertex)
{
    m_manager->SetTransform(glm::mat4(1.0f));
    const SWCManager::NearestSWCPoint near = m_manager->GetNearestNode(glm::vec3(2.2f, 0, 0));
    EXPECT_EQ(near.id, 3) << "vertex 2 is nearer but is no node";
    EXPECT_EQ(near.position, glm::vec3(3, 0, 0));
    EXPECT_EQ(m_manager->GetNearestNode(glm::vec3(4.0f, 0, 0)).id, 3) << "3 and 5 equally near: the lower id";
}

TEST_F(SkeletonProofreading, AFullDiskIsReportedAndKeepsTheStoredVisits)
{
    m_manager->SetVisited(3);
    ASSERT_TRUE(m_manager->WriteJSON());
    const std::string stored = m_store.Db().GetStringInExperiment("swcProofreading", "");
    m_manager->SetVisited(5);
    TestSupport::RunWithFileSizeLimit(1, [&] {
        TestSupport::LogCapture log;
        EXPECT_FALSE(m_manager->WriteJSON());
        EXPECT_NE(log.Text().find("could not be stored"), std::string::npos);
    });
    m_store.Db().Close();
    ASSERT_TRUE(m_store.Db().Open());
    ASSERT_TRUE(m_store.Db().SetCurrentDirectory("default"));
    EXPECT_EQ(m_store.Db().GetStringInExperiment("swcProofreading", ""), stored);
}
