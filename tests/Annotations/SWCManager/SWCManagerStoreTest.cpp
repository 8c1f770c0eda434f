// The skeleton store: loading (order, units, the older form, components, damaged records), editing with its
// component bookkeeping and store writes, the queries and the walks.

#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include "SkeletonTestSupport.h"
#include "Support/LogCapture.h"

using namespace SkeletonTest;

namespace
{
using Components = std::map<int64_t, int64_t>;

// Puts skeleton records into a store by hand, loads an SWCManager from them, edits it, and
// compares the graph in memory with what the store then holds. Positions are kept in the store in
// voxel units and multiplied by the voxel size on loading, so a test that needs another size puts
// it before the load. Component numbers follow from the order of vertices, links and deletions, so
// reordering the set-up of a test changes the numbers it expects. ComponentsOf turns the state
// into a map from vertex id to component, so that one comparison covers every vertex at once.
Components ComponentsOf(const SWCManager& manager)
{
    Components components;
    for (const SWCP::Vertex& vertex : manager.GetGraph().vertices)
        components[vertex.id] = manager.GetComponentOf(vertex.id);
    return components;
}
} // namespace

TEST(SWCManagerStore, LoadingOrdersScalesAndForgetsVisits)
{
    SkeletonStore store;
    EXPECT_TRUE(store.Load()->GetGraph().vertices.empty());
    EXPECT_EQ(store.Load()->GetComponentCounter(), 0);

    // The sizes differ per axis so that a mixed-up axis shows in the loaded positions.
    ASSERT_TRUE(store.Db().PutVec3("voxelSize", glm::vec3(2, 4, 6)));
    store.PutVertex(10, {1, 1, 1}, 1.0f, 3, true);
    store.PutVertex(9, {0.5, -1, 2}, 0.5f, 2);
    store.PutVertex(-4, {0, 0, 0}, 1.0f);
    auto manager = store.Load();
    // "10" sorts before "9" in the store; the numbers decide.
    EXPECT_EQ(VertexIds(*manager), (std::vector<int64_t>{-4, 9, 10}));
    // Index 2 is vertex 10, the last after sorting by number. Its stored position (1, 1, 1) times
    // (2, 4, 6) gives (2, 4, 6), and its stored radius 1 becomes 4. It was stored with the visited
    // flag set, which loading drops.
    const SWCP::Vertex& ten = manager->GetGraph().vertices[2];
    EXPECT_EQ(glm::dvec3(ten.x, ten.y, ten.z), glm::dvec3(2, 4, 6));
    EXPECT_FLOAT_EQ(ten.radius, 4.0f);
    EXPECT_EQ(ten.type, 3);
    EXPECT_FALSE(ten.visited);
    // Vertex 9 sits at index 1, and its stored y of -1 times the voxel height 4 gives -4.
    EXPECT_EQ(manager->GetGraph().vertices[1].y, -4.0);
}

// Records under the older prefix hold positions and radii already multiplied by the voxel size.
// Loading divides them once, writes them under the newer prefix and removes the old names; a
// second scaling in memory would double the effect.
TEST(SWCManagerStore, OlderVertexFormIsRewrittenInStoreUnits)
{
    SkeletonStore store;
    ASSERT_TRUE(store.Db().PutVec3("voxelSize", glm::vec3(2, 4, 6)));
    store.PutVertex(7, {2, 4, 6}, 4.0f, 1, false, "vertex::");
    store.PutVertex(8, {4, 8, 12}, 8.0f, 1, false, "vertex::");
    auto manager = store.Load();
    EXPECT_TRUE(store.Names("vertex::").empty());
    EXPECT_EQ(store.Names("swcVertices::"), (std::vector<std::string>{"swcVertices::7", "swcVertices::8"}));
    const SWCManagerRecords::Vertex stored = store.StoredVertex(7);
    // (2, 4, 6) divided by the voxel size (2, 4, 6) is (1, 1, 1), and the radius 4 becomes 1.
    EXPECT_EQ(glm::dvec3(stored.x, stored.y, stored.z), glm::dvec3(1, 1, 1));
    EXPECT_FLOAT_EQ(stored.radius, 1.0f);
    ASSERT_EQ(manager->GetGraph().vertices.size(), 2u);
    // In memory the vertex keeps the z of the older record, 6, so the rewriting does not move the
    // skeleton.
    EXPECT_EQ(manager->GetGraph().vertices[0].z, 6.0);
}

TEST(SWCManagerStore, ComponentsAndEdgesToNothing)
{
    SkeletonStore store;
    for (int64_t id : {0, 1, 2, 3})
        store.PutVertex(id, {double(id), 0, 0}, 1.0f);
    store.PutEdge(1, 2);
    store.PutEdge(2, 3);
    store.PutEdge(3, 99);
    auto manager = store.Load();
    // Components are numbered from 1 in the order of the vertices: the lone vertex 0 gets 1, and
    // the chain 1-2-3 shares 2.
    EXPECT_EQ(ComponentsOf(*manager), (Components{{0, 1}, {1, 2}, {2, 2}, {3, 2}}));
    EXPECT_EQ(manager->GetComponentMembers().at(2), (std::vector<int64_t>{1, 2, 3}));
    EXPECT_EQ(manager->GetGraph().edges.size(), 3u) << "the edge to nothing stays in the list";
    // Index pairs and adjacency need a vertex at both ends, so the edge from 3 to 99 counts in
    // neither, while the edge list still has it. The two lists can therefore differ in length
    // after a load.
    EXPECT_EQ(manager->GetEdgeIndexPairs().size(), 2u);
    EXPECT_EQ(manager->GetAdjacency().at(3), (std::vector<int64_t>{2}));
    EXPECT_EQ(manager->GetAdjacency().count(99), 0u);
}

TEST(SWCManagerStore, DamagedRecordsLeaveAnEmptySkeleton)
{
    SkeletonStore store;
    store.PutVertex(1, {1, 1, 1}, 1.0f);
    // The record for id 2 is twenty bytes that do not form a vertex. One such record empties the
    // whole result: vertex 1 is well formed and still does not appear.
    ASSERT_TRUE(store.Db().Put("default::swcVertices::2", std::string(20, 'x')));
    TestSupport::LogLines log;
    auto manager = store.Load();
    EXPECT_TRUE(manager->GetGraph().vertices.empty());
    EXPECT_NE(log.Text().find("The skeleton of the project could not be read"), std::string::npos);
    // The store stays bound: edits still reach it.
    manager->InsertPoint(glm::vec3(0), 1.0f, 0);
    EXPECT_EQ(store.StoredVertex(0).id, 0);
}

// Follows one point through three forms: the position the caller gives, the position in the graph
// with the transform undone, and the record in voxel units.
TEST(SWCManagerEditing, InsertedPointsTheirIdsAndTheirRecords)
{
    SkeletonStore store;
    ASSERT_TRUE(store.Db().PutVec3("voxelSize", glm::vec3(2, 2, 2)));
    auto manager = store.Load();
    EXPECT_EQ(manager->InsertPoint(glm::vec3(0), 1.0f, 0), 0);
    EXPECT_EQ(manager->InsertPoint(glm::vec3(0), 1.0f, 0), 1);
    manager->DeletePoint(1);
    // A new id is one above the largest present. With 0 and 1 in the graph, deleting 1 leaves 0 as
    // the largest, so 1 comes again.
    EXPECT_EQ(manager->InsertPoint(glm::vec3(0), 1.0f, 0), 1) << "the largest id is handed out again";

    manager->SetTransform(glm::translate(glm::mat4(1.0f), glm::vec3(10, 0, 0)));
    const int64_t id = manager->InsertPoint(glm::vec3(11, 2, 4), 3.0f, 5);
    EXPECT_EQ(id, 2);
    const SWCP::Vertex& vertex = manager->GetGraph().vertices.back();
    // The transform shifts by 10 along x, so the given x of 11 is kept as 1. GetVertex applies the
    // shift again and returns 11.
    EXPECT_EQ(glm::dvec3(vertex.x, vertex.y, vertex.z), glm::dvec3(1, 2, 4));
    EXPECT_EQ(manager->GetVertex(id).position, glm::vec3(11, 2, 4));
    EXPECT_EQ(manager->GetVertex(id).radius, 3.0f);
    EXPECT_EQ(manager->GetComponentOf(id), 0) << "no component before the first edge";

    SWCManagerRecords::Vertex stored = store.StoredVertex(id);
    // The graph position (1, 2, 4) divided by the voxel size 2 gives (0.5, 1, 2), and the radius 3
    // gives 1.5. The shift must not reach the store.
    EXPECT_EQ(glm::dvec3(stored.x, stored.y, stored.z), glm::dvec3(0.5, 1, 2));
    EXPECT_FLOAT_EQ(stored.radius, 1.5f);
    EXPECT_TRUE(stored.visited);
    EXPECT_EQ(stored.type, 5);

    manager->UpdatePosition(id, glm::vec3(14, 0, 0));
    manager->UpdateType(id, 9);
    manager->UpdateType(77, 9);
    stored = store.StoredVertex(id);
    // Moving goes through the same two steps as inserting: 14 less the shift of 10 is 4, and 4
    // divided by 2 is 2.
    EXPECT_EQ(stored.x, 2.0);
    EXPECT_EQ(stored.type, 9);
    // Setting the type of an id that has no vertex must not create a record for it.
    EXPECT_EQ(store.StoredVertex(77).id, -12345);
    // The record was written with the visited flag set, yet a load gives it back cleared. The last
    // vertex of the load is this one, since its id is the largest.
    EXPECT_FALSE(store.Load()->GetGraph().vertices.back().visited);
}

TEST(SWCManagerEditing, LinkingMergesComponents)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<int64_t, int64_t>> storedEdges; // over vertices 1 to 4
        std::vector<std::pair<int64_t, int64_t>> links;       // child, parent
        Components components;
        std::map<int64_t, std::vector<int64_t>> members;
    };
    // With the stored edge 1-2, loading gives component 1 to vertices 1 and 2, component 2 to
    // vertex 3 and component 3 to vertex 4. Without stored edges each vertex has its own number. A
    // component whose vertices have moved away stays in the member map with an empty list, and the
    // other numbers do not close up.
    const Case cases[] = {
        {"a single vertex joins the larger component", {{1, 2}}, {{3, 1}},
         {{1, 1}, {2, 1}, {3, 1}, {4, 3}}, {{1, {1, 2, 3}}, {2, {}}, {3, {4}}}},
        {"the smaller component moves even when it is the parent's", {{1, 2}}, {{1, 3}},
         {{1, 1}, {2, 1}, {3, 1}, {4, 3}}, {{1, {1, 2, 3}}, {2, {}}, {3, {4}}}},
        {"equal sizes: the child's moves", {}, {{2, 4}},
         {{1, 1}, {2, 4}, {3, 3}, {4, 4}}, {{1, {1}}, {2, {}}, {3, {3}}, {4, {4, 2}}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SkeletonStore store;
        for (int64_t id = 1; id <= 4; ++id)
            store.PutVertex(id, {0, 0, 0}, 1.0f);
        for (const auto& [parent, child] : c.storedEdges)
            store.PutEdge(parent, child);
        auto manager = store.Load();
        // InsertEdge takes the child first, whereas PutEdge takes the parent first.
        for (const auto& [child, parent] : c.links)
            manager->InsertEdge(child, parent);
        EXPECT_EQ(ComponentsOf(*manager), c.components);
        EXPECT_EQ(manager->GetComponentMembers(), c.members);
    }

    // Two new vertices get a fresh component, parent first; a new vertex linked to a loaded one joins it.
    SkeletonStore store;
    store.PutVertex(0, {0, 0, 0}, 1.0f);
    auto manager = store.Load();
    const int64_t a = manager->InsertPoint(glm::vec3(0), 1.0f, 0);
    const int64_t b = manager->InsertPoint(glm::vec3(0), 1.0f, 0);
    const int64_t d = manager->InsertPoint(glm::vec3(0), 1.0f, 0);
    // The ids after the loaded vertex 0 are 1, 2 and 3. Component 1 belongs to vertex 0, so the
    // first link between two vertices without a component opens component 2.
    manager->InsertEdge(b, a);
    manager->InsertEdge(d, 0);
    EXPECT_EQ(manager->GetComponentMembers().at(2), (std::vector<int64_t>{a, b}));
    EXPECT_EQ(manager->GetComponentMembers().at(1), (std::vector<int64_t>{0, d}));
    EXPECT_EQ(store.Names("edge::"), (std::vector<std::string>{"edge::0-3", "edge::1-2"}));
    EXPECT_EQ(store.Db().GetValue("default::edge::1-2", SWCManagerRecords::Edge{}).idChild, 2);
    EXPECT_TRUE(manager->IsLeaf(a));
    EXPECT_TRUE(manager->IsLeaf(b));

    // Links to ids without vertex change nothing.
    manager->InsertEdge(a, 42);
    manager->InsertEdge(42, a);
    EXPECT_EQ(manager->GetGraph().edges.size(), 2u);
    EXPECT_EQ(store.Names("edge::").size(), 2u);
}

TEST(SWCManagerEditing, LoopControlRefusesEdgesInsideAComponent)
{
    for (bool loopControl : {true, false})
    {
        SCOPED_TRACE(loopControl);
        ConfigScope config;
        config.Bool("loopControl", loopControl);
        SkeletonStore store;
        for (int64_t id = 1; id <= 3; ++id)
            store.PutVertex(id, {0, 0, 0}, 1.0f);
        store.PutEdge(1, 2);
        store.PutEdge(2, 3);
        auto manager = store.Load();
        EXPECT_EQ(manager->GetLoopControl(), loopControl);
        manager->InsertEdge(3, 1);
        manager->InsertEdge(2, 1);
        // With loop control on, both links are refused because 1, 2 and 3 are already in one
        // component. With it off, memory holds 2 + 2 = 4 edges, but the second link repeats 1-2
        // and lands on the name already in the store, which leaves 3 records.
        EXPECT_EQ(manager->GetGraph().edges.size(), loopControl ? 2u : 4u);
        EXPECT_EQ(store.Names("edge::").size(), loopControl ? 2u : 3u);
        EXPECT_FALSE(manager->IsLeaf(2));
    }
}

TEST(SWCManagerEditing, DeletingSplitsComponents)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<int64_t, int64_t>> edges;
        int64_t deleted;
        std::vector<int64_t> order;
        Components components;
    };
    // Vertex 4 is last, so it moves into the gap when another vertex goes. The last neighbour's
    // piece keeps the old component number, and pieces reached from earlier neighbours get fresh
    // ones: in the star, 1 gets 2, 3 gets 3, and 4 keeps 1. In the triangle the piece found from 2
    // already contains 3, so both get 3 and number 1 is left without vertices.
    const Case cases[] = {
        {"middle of a chain", {{1, 2}, {2, 3}}, 2, {1, 4, 3}, {{1, 3}, {3, 1}, {4, 2}}},
        {"corner of a triangle", {{1, 2}, {2, 3}, {3, 1}}, 1, {4, 2, 3}, {{2, 3}, {3, 3}, {4, 2}}},
        {"end of a chain", {{1, 2}, {2, 3}}, 3, {1, 2, 4}, {{1, 1}, {2, 1}, {4, 2}}},
        {"centre of a star", {{2, 1}, {2, 3}, {2, 4}}, 2, {1, 4, 3}, {{1, 2}, {3, 3}, {4, 1}}},
        {"no such vertex", {{1, 2}}, 9, {1, 2, 3, 4}, {{1, 1}, {2, 1}, {3, 2}, {4, 3}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SkeletonStore store;
        for (int64_t id = 1; id <= 4; ++id)
            store.PutVertex(id, {double(id), 0, 0}, 1.0f);
        for (const auto& [parent, child] : c.edges)
            store.PutEdge(parent, child);
        auto manager = store.Load();
        manager->DeletePoint(c.deleted);
        EXPECT_EQ(VertexIds(*manager), c.order) << "the last vertex takes the deleted one's place";
        EXPECT_EQ(ComponentsOf(*manager), c.components);
        for (const SWCP::Edge& edge : manager->GetGraph().edges)
            EXPECT_TRUE(edge.idParent != c.deleted && edge.idChild != c.deleted);
        EXPECT_EQ(store.StoredVertex(c.deleted).id, -12345);
        // Asking for an id without a vertex gives a point with this tiny radius instead of
        // failing, so a caller can't tell a miss from an error code.
        EXPECT_EQ(manager->GetVertex(c.deleted).radius, 0.000001f);
        // Moving the last vertex changes its index, so the index pairs have to be renewed. Here
        // each edge has both vertices, hence the equal counts.
        EXPECT_EQ(manager->GetEdgeIndexPairs().size(), manager->GetGraph().edges.size());
        // What is stored loads as what is in memory.
        auto reloaded = store.Load();
        // Just the counts are compared, because a load sorts by id and numbers components afresh.
        // After the middle of the chain is deleted, memory has the order 1, 4, 3 and a load gives
        // 1, 3, 4.
        EXPECT_EQ(reloaded->GetGraph().vertices.size(), manager->GetGraph().vertices.size());
        EXPECT_EQ(reloaded->GetGraph().edges.size(), manager->GetGraph().edges.size());
    }
}

TEST(SWCManagerEditing, DemoModeKeepsTheStoreAsItWas)
{
    SkeletonStore store;
    store.PutVertex(1, {1, 0, 0}, 1.0f);
    store.PutVertex(2, {2, 0, 0}, 1.0f);
    store.PutEdge(1, 2);
    auto manager = store.Load();
    {
        // The setting takes effect on a manager that is already loaded, and the inner block limits
        // it to these edits.
        ConfigScope config;
        config.Bool("demoMode", true);
        const int64_t id = manager->InsertPoint(glm::vec3(5), 1.0f, 0);
        manager->InsertEdge(id, 2);
        manager->UpdatePosition(1, glm::vec3(9));
        manager->UpdateType(2, 4);
        manager->DeletePoint(1);
        // The new point got id 3 and stood last, so deleting 1 put it in first place.
        EXPECT_EQ(VertexIds(*manager), (std::vector<int64_t>{3, 2}));
    }
    EXPECT_EQ(store.Names(""), (std::vector<std::string>{"edge::1-2", "swcVertices::1", "swcVertices::2"}));
    EXPECT_EQ(store.StoredVertex(1).x, 1.0);
    manager->InjectDB(store.Db());
    // Loading again from the untouched store discards the edits made in memory.
    EXPECT_EQ(VertexIds(*manager), (std::vector<int64_t>{1, 2}));
}

TEST(SWCManagerWalks, QueriesAndDepthFirstOrder)
{
    // 1 - 2 - 3, 2 - 4 - 5, and 6 alone.
    SkeletonStore store;
    for (int64_t id = 1; id <= 6; ++id)
        store.PutVertex(id, {double(id), 0, 0}, 0.5f);
    for (auto [parent, child] : std::vector<std::pair<int64_t, int64_t>>{{1, 2}, {2, 3}, {2, 4}, {4, 5}})
        store.PutEdge(parent, child);
    auto manager = store.Load();
    const SWCP::Vertex one = manager->GetGraph().vertices[0];

    // A leaf has exactly one neighbour, so the lone vertex 6 is not one, and neither is an id
    // without a vertex.
    const std::pair<int64_t, bool> leaves[] = {{1, true}, {2, false}, {5, true}, {6, false}, {99, false}};
    for (const auto& [id, leaf] : leaves)
        EXPECT_EQ(manager->IsLeaf(id), leaf) << id;
    EXPECT_FALSE(manager->IsReady(1));
    EXPECT_EQ(manager->GetVertex(99).position, glm::vec3(0));
    EXPECT_EQ(manager->GetVertex(3).position, glm::vec3(3, 0, 0));

    std::map<int64_t, bool> visited;
    manager->Dfs(one, visited, 4);
    // The last argument names a vertex the walk does not enter. Stopping at 4 also keeps 5 out,
    // since 5 can be reached through 4 alone.
    EXPECT_EQ(visited, (std::map<int64_t, bool>{{1, true}, {2, true}, {3, true}}));

    // The caller enters the start into all three containers beforehand; the walk then adds the
    // other vertices, and the start appears once in the output.
    visited = {{1, true}};
    std::vector<SWCP::Vertex> output{one};
    std::map<int64_t, int64_t> parents{{1, -1}};
    manager->DfsCollect(one, visited, 1, output, 1, parents);
    std::vector<int64_t> ids;
    for (const SWCP::Vertex& vertex : output)
        ids.push_back(vertex.id);
    // The branch to 3 is finished before the one to 4, in the order in which the edges of 2 were
    // stored.
    EXPECT_EQ(ids, (std::vector<int64_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(parents, (std::map<int64_t, int64_t>{{1, -1}, {2, 1}, {3, 2}, {4, 2}, {5, 4}}));
}

TEST(SWCManagerWalks, LongChainsAreWalkedWithoutTheCallStack)
{
    // A chain of 300,000 vertices: a recursive walk would need a frame per vertex.
    constexpr int64_t k_count = 300000;
    SkeletonStore store;
    auto manager = store.Load();
    ConfigScope config;
    // Keeps the 300,000 points and their edges from being written to the store.
    config.Bool("demoMode", true);
    for (int64_t id = 0; id < k_count; ++id)
    {
        manager->InsertPoint(glm::vec3(float(id), 0, 0), 1.0f, 0);
        if (id > 0)
            manager->InsertEdge(id, id - 1);
    }
    EXPECT_EQ(manager->GetComponentMembers().at(1).size(), size_t(k_count));
    std::map<int64_t, bool> visited;
    // No vertex has the id -1, so nothing stops this walk early.
    manager->Dfs(manager->GetGraph().vertices[0], visited, -1);
    EXPECT_EQ(visited.size(), size_t(k_count)) << "the start is reached again from its neighbour";
    // Deleting 150,000 leaves the pieces 0 to 149,999 and 150,001 to 299,999, so finding the split
    // also has to cope with very long chains.
    manager->DeletePoint(k_count / 2);
    EXPECT_EQ(manager->GetComponentOf(0), manager->GetComponentOf(k_count / 2 - 1));
    EXPECT_NE(manager->GetComponentOf(0), manager->GetComponentOf(k_count - 1));
}
