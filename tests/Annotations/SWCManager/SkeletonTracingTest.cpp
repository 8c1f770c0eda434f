// Assisted tracing: the helper graph over candidate points, shortest paths over it, the preview and the
// temporary trace, and the commit of a trace into the skeleton.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>

#include "Annotations/SWCManager/SWCHelperGraph.h"
#include "SkeletonTestSupport.h"

using namespace SkeletonTest;

namespace
{
using Pairs = std::vector<std::pair<int32_t, int32_t>>;

// Keeps order and repeats, so a node that ends one segment and starts the next shows up twice in
// the result.
std::vector<int64_t> Indices(const std::vector<SWCManager::TracePoint>& trace)
{
    std::vector<int64_t> indices;
    for (const auto& point : trace)
        indices.push_back(point.index);
    return indices;
}

// Takes its argument by value, so the caller's list keeps its order. Duplicates survive the sort,
// which lets a comparison notice a missing or surplus parallel edge.
Pairs Sorted(Pairs pairs)
{
    std::sort(pairs.begin(), pairs.end());
    return pairs;
}

// With every node on the x axis, the distance between two nodes is simply the difference of their
// x values.
SWCManager::pointVec Line(std::initializer_list<double> xs)
{
    SWCManager::pointVec nodes;
    for (double x : xs)
        nodes.push_back({x, 0.0, 0.0});
    return nodes;
}
} // namespace

TEST(SkeletonHelperGraph, NodesWithinTheRadiusAreLinkedFromBothEndsAndCopiesStandForTheFirst)
{
    SWCManager manager;
    // No radius is set here, so the cases run with the default, which they pin at 15. The manager
    // is shared between them, so each SetHelperNodes has to replace the nodes of the case before.
    const struct
    {
        SWCManager::pointVec nodes;
        // Directed links in ascending order: only the manager's edges are sorted before the
        // comparison, so a case written out of order would fail.
        Pairs pairs;
    } cases[] = {
        {Line({0, 10, 30}), {{0, 1}, {1, 0}}},                  // 10 apart linked, 20 apart not
        {Line({0, 15}), {{0, 1}, {1, 0}}},                      // the radius is inclusive
        {Line({0, 15.001}), {}},
        {Line({0, 10, 0}), {{0, 1}, {0, 1}, {1, 0}, {1, 0}}},   // the copy's links go to node 0
        {{}, {}},
    };
    for (const auto& c : cases)
    {
        manager.SetHelperNodes(c.nodes);
        const size_t count = manager.RecalculateHelperGraph();
        EXPECT_EQ(count, c.pairs.size());
        EXPECT_EQ(Sorted(manager.GetHelperGraphEdges()), c.pairs) << c.nodes.size();
        EXPECT_EQ(boost::num_edges(manager.GetHelperGraph().graph), c.pairs.size()) << "parallel edges kept";
        // Copies count as nodes of their own here: the case 0, 10, 0 gives 3, although its links
        // name only nodes 0 and 1.
        EXPECT_EQ(manager.GetNumberOfNodesCalculated(), int64_t(c.nodes.size()));
        EXPECT_EQ(manager.RecalculateHelperGraph(), count) << "a second rebuild gives the same graph";
    }
    manager.SetHelperNodes(Line({0, 10}));
    EXPECT_EQ(manager.InsertHelperNode(glm::vec3(10, 0, 0)), 1) << "an exact copy answers with the first";
    // The copy is still stored as a third node, even though the insert answered with index 1.
    EXPECT_EQ(manager.GetHelperNodeCount(), 3u);
    // A position that no node holds answers with the node count, one past the last valid index 2.
    EXPECT_EQ(manager.GetHelperNodeIndex({5, 0, 0}), 3);
    manager.SetHelperNodes({{1.0, 2.0}});
    EXPECT_EQ(manager.GetHelperNodeCount(), 3u) << "nodes without three coordinates are refused";
}

TEST(SkeletonHelperGraph, TheCellSearchFindsWhatComparingEveryPairFinds)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<double> coordinate(-60.0, 60.0);
    SWCManager::pointVec nodes;
    // Rounding x to whole numbers makes many nodes share an x value, while y and z stay
    // fractional.
    for (int i = 0; i < 600; ++i)
        nodes.push_back({std::round(coordinate(random)), coordinate(random), -coordinate(random)});
    // An exact copy at index 600, whose links must be reported under node 17.
    nodes.push_back(nodes[17]);
    // This node and the next differ only in the signs of their zeros. They compare equal, so 602
    // has to count as a copy of 601; matching by bit pattern would keep them apart.
    nodes.push_back({-0.0, 0.0, 0.0});
    nodes.push_back({0.0, -0.0, 0.0});
    SWCManager manager;
    manager.SetHelperNodes(nodes);
    // 9.5 is exact in both float and double, so the manager's radius and the squared limit below,
    // 90.25, describe the same boundary.
    manager.SetHelperGraphRadius(9.5f);
    manager.RecalculateHelperGraph();

    Pairs expected;
    const double limit = 9.5 * 9.5;
    const auto first = [&](const SWCManager::point_t& p) {
        return int32_t(std::find(nodes.begin(), nodes.end(), p) - nodes.begin());
    };
    // Every ordered pair is visited, so a link comes out once in each direction, and a copy adds
    // its own parallel links.
    for (const auto& p : nodes)
        for (const auto& q : nodes)
        {
            const double d = (p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) + (p[2] - q[2]) * (p[2] - q[2]);
            // The inequality test drops a node paired with itself or with a copy; at distance 0
            // these would otherwise pass the limit and become self-links.
            if (d <= limit && p != q)
                expected.emplace_back(first(q), first(p));
        }
    EXPECT_EQ(Sorted(manager.GetHelperGraphEdges()), Sorted(expected));
    // Guards against an empty success, since two empty lists would also compare equal.
    EXPECT_GT(expected.size(), 100u);
}

TEST(SkeletonTracing, PathsFillTheTemporaryTraceSegmentBySegmentAndUndoTakesThemBack)
{
    SWCManager manager;
    // At the default radius 0-1 and 1-2 are linked, while node 3 lies 20 from its nearest
    // neighbour and stays isolated.
    manager.SetHelperNodes(Line({0, 10, 20, 40}));
    manager.RecalculateHelperGraph();

    EXPECT_TRUE(manager.ComputeShortestPath({0, 2}, false));
    EXPECT_EQ(Indices(manager.GetTempTrace()), (std::vector<int64_t>{0, 1, 2}));
    EXPECT_EQ(manager.GetTempTrace()[1].position, glm::vec3(10, 0, 0));
    EXPECT_EQ(manager.GetTempTraceSegments(), std::vector<int64_t>{3});

    EXPECT_FALSE(manager.ComputeShortestPath({0, 2, 3}, false)) << "node 3 is linked to nothing";
    // The leg from 0 to 2 appears once, although both calls asked for it. The leg to 3 has no
    // route, yet its two ends are added despite the false result. Node 2 is doubled because each
    // segment carries both of its ends.
    EXPECT_EQ(Indices(manager.GetTempTrace()), (std::vector<int64_t>{0, 1, 2, 2, 3}));
    EXPECT_EQ(manager.GetTempTraceSegments(), (std::vector<int64_t>{3, 2}));

    // The preview is replaced on every call and leaves the temporary trace alone.
    EXPECT_TRUE(manager.ComputeShortestPath({2, 0}, true));
    EXPECT_EQ(Indices(manager.GetOnTheFlyTrace()), (std::vector<int64_t>{2, 1, 0}));
    // A start that is also the end counts as a found path of one point.
    EXPECT_TRUE(manager.ComputeShortestPath({1, 1}, true));
    EXPECT_EQ(Indices(manager.GetOnTheFlyTrace()), std::vector<int64_t>{1});
    EXPECT_EQ(manager.GetTempTraceSegments(), (std::vector<int64_t>{3, 2}));

    // Removes as many points as the last segment holds: 5 - 2 leaves the first 3.
    manager.UndoTempTrace();
    EXPECT_EQ(Indices(manager.GetTempTrace()), (std::vector<int64_t>{0, 1, 2}));
    manager.UndoTempTrace();
    EXPECT_TRUE(manager.IsTempTraceEmpty());
    manager.UndoTempTrace();
    EXPECT_TRUE(manager.IsTempTraceEmpty()) << "nothing left to undo is no error";

    manager.SetIsDirectLinkingEnabled(true);
    EXPECT_FALSE(manager.ComputeShortestPath({0, 2}, false));
    EXPECT_EQ(Indices(manager.GetTempTrace()), (std::vector<int64_t>{0, 2})) << "a straight link, linked or not";

    // Lists the search cannot use change nothing.
    manager.SetIsDirectLinkingEnabled(false);
    // No node, a single node, an index past the last node 3, and a negative index. Unlike an
    // unreachable target, these must not add even a straight link.
    for (const std::vector<int64_t>& nodes : {std::vector<int64_t>{}, {1}, {0, 9}, {-1, 0}})
        EXPECT_FALSE(manager.ComputeShortestPath(nodes, false));
    EXPECT_EQ(Indices(manager.GetTempTrace()), (std::vector<int64_t>{0, 2}));

    // Trace points carry helper node indices, which would refer to nothing once the nodes are
    // gone, so both traces are emptied too.
    manager.ClearHelperGraph();
    EXPECT_EQ(manager.GetHelperNodeCount(), 0u);
    EXPECT_TRUE(manager.IsTempTraceEmpty());
    EXPECT_TRUE(manager.GetOnTheFlyTrace().empty());
}

TEST(SkeletonTracing, ABackgroundSearchAnswersOnTheFrameThread)
{
    SWCManager manager;
    manager.SetHelperNodes(Line({0, 10, 20}));
    manager.RecalculateHelperGraph();
    const std::thread::id frame = std::this_thread::get_id();
    std::vector<std::pair<bool, std::thread::id>> answers;
    // Appends without a lock, which is sound only because the answers arrive on this thread; the
    // recorded thread id checks exactly that.
    const auto record = [&](bool found) { answers.emplace_back(found, std::this_thread::get_id()); };
    manager.ComputeShortestPathInBackground({0, 2}, false, record);
    manager.ComputeShortestPathInBackground({1}, true, record);
    EXPECT_TRUE(answers.empty()) << "nothing is answered before the frame thread asks";
    manager.FinishBackgroundWork();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0], std::make_pair(true, frame));
    // A list too short to search is still answered, with false and in the order of the requests.
    EXPECT_EQ(answers[1], std::make_pair(false, frame));
    EXPECT_EQ(Indices(manager.GetTempTrace()), (std::vector<int64_t>{0, 1, 2}));

    // A search still running when the manager goes is joined, not left behind.
    auto leaving = std::make_unique<SWCManager>();
    leaving->SetHelperNodes(Line({0, 10}));
    leaving->RecalculateHelperGraph();
    leaving->ComputeShortestPathInBackground({0, 1}, true, record);
    leaving.reset();
}

TEST(SkeletonTracing, ACommittedTraceContinuesTheVertexItStartsOn)
{
    SkeletonStore store;
    store.PutVertex(0, {0, 0, 0}, 2.0f, 3);
    auto manager = store.Load();
    // Helper node 0 lies exactly on the stored vertex 0, so the commit reuses that vertex and
    // creates only two new ones for the three trace points.
    manager->SetHelperNodes(Line({0, 10, 20}));
    manager->RecalculateHelperGraph();
    ASSERT_TRUE(manager->ComputeShortestPath({0, 2}, false));
    manager->TempTracingToSWC(4);
    EXPECT_TRUE(manager->IsTempTraceEmpty());
    // Fatal on failure, because the loop below indexes the vertices by these ids.
    ASSERT_EQ(VertexIds(*manager), (std::vector<int64_t>{0, 1, 2}));
    for (int i : {1, 2})
    {
        // New vertices get radius 1 and do not inherit the 2 of the vertex they continue.
        EXPECT_EQ(manager->GetGraph().vertices[size_t(i)].radius, 1.0f);
        EXPECT_EQ(manager->GetGraph().vertices[size_t(i)].type, 4);
        EXPECT_EQ(manager->GetGraph().vertices[size_t(i)].x, 10.0 * i);
    }
    // Child first: the later point hangs from the earlier one; both are in the store.
    ASSERT_EQ(manager->GetGraph().edges.size(), 2u);
    EXPECT_EQ(manager->GetGraph().edges[0].idParent, 0);
    EXPECT_EQ(manager->GetGraph().edges[0].idChild, 1);
    EXPECT_EQ(manager->GetGraph().edges[1].idParent, 1);
    EXPECT_EQ(manager->GetGraph().edges[1].idChild, 2);
    EXPECT_EQ(store.Names("edge::"), (std::vector<std::string>{"edge::0-1", "edge::1-2"}));
    EXPECT_EQ(store.Load()->GetGraph().vertices.size(), 3u) << "and the skeleton survives a reload";

    // A trace of one point adds nothing.
    ASSERT_TRUE(manager->ComputeShortestPath({1, 1}, false));
    manager->TempTracingToSWC(4);
    EXPECT_EQ(manager->GetGraph().vertices.size(), 3u);
    EXPECT_TRUE(manager->IsTempTraceEmpty());
}

TEST(SkeletonTracing, TheNearestPointIsTheFirstOfEquallyNearOnes)
{
    SkeletonStore store;
    // Both vertices are 1 away from the origin, so the first query is a tie that goes to the
    // earlier one.
    store.PutVertex(5, {-1, 0, 0}, 2.0f);
    store.PutVertex(6, {1, 0, 0}, 3.0f);
    auto manager = store.Load();
    manager->SetTransform(glm::mat4(1.0f));
    EXPECT_EQ(manager->GetNearestPoint(glm::vec3(0.0f)).id, 5);
    // Here the distances are 1.9 and 0.1, so the second vertex wins and its own radius comes back.
    EXPECT_EQ(manager->GetNearestPoint(glm::vec3(0.9f, 0, 0)).radius, 3.0f);
    manager->SetHelperNodes(Line({4, 2, 6}));
    // Passing false searches the helper nodes instead of the skeleton; the id is then the node's
    // index in the list, and the radius is 1.
    const SWCManager::NearestSWCPoint node = manager->GetNearestPoint(glm::vec3(4, 0, 0), false);
    EXPECT_EQ(node.id, 0);
    EXPECT_EQ(node.radius, 1.0f);
    EXPECT_EQ(manager->GetNearestPoint(glm::vec3(4.0f, 0, 0), false).position, glm::vec3(4, 0, 0));
    // The tie goes to list order, not to the smaller coordinate: 4 is at index 0 and 2 at index 1.
    EXPECT_EQ(manager->GetNearestPoint(glm::vec3(3.0f, 0, 0), false).id, 0) << "2 and 4 both 1 away";
    // With nothing to search the id is -1, which cannot be mistaken for a helper node index.
    EXPECT_EQ(SWCManager().GetNearestPoint(glm::vec3(0.0f)).id, -1);
}
