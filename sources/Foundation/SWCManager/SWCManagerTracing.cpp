// Assisted tracing: the helper graph over candidate points, shortest paths over it and the traces they fill.
//
// The rebuild finds the neighbours of each node through a uniform grid of cells one radius wide (a node's
// neighbours lie in its own cell and the 26 around it) and names each end by a hash from exact coordinates to
// the first node with them, so it costs about one cell walk per node instead of a walk over all nodes.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <limits>
#include <unordered_map>

#include <boost/graph/astar_search.hpp>

#include "Foundation/SWCManager/SWCManager.h"
#include "QV/QVAssert.h"

namespace
{
// Thrown by SwcGoalVisitor and caught in SearchLocked; it carries no data because the route is
// read from the predecessor array, which outlives the throw.
struct SwcFoundGoal
{
};

// Ends the A* search at the goal. The library offers no return value to stop it, so leaving by an
// exception is the usual way out; without it the search would go on through everything reachable
// from the start.
class SwcGoalVisitor : public boost::default_astar_visitor
{
public:
    explicit SwcGoalVisitor(size_t goal) : m_goal(goal) {}
    // Called when a vertex is taken off the queue, not when it is first seen. By then no cheaper
    // route to it is waiting, so the goal's predecessor is settled; stopping at first sight could
    // return a longer route.
    template <class Graph> void examine_vertex(size_t vertex, const Graph&)
    {
        if (vertex == m_goal)
            throw SwcFoundGoal();
    }

private:
    size_t m_goal;
};

// Exact coordinates as a hash key; -0 and +0 compare equal, so both hash as +0.
struct SwcExactKey
{
    double x, y, z;
    bool operator==(const SwcExactKey& o) const { return x == o.x && y == o.y && z == o.z; }
};
struct SwcExactHash
{
    size_t operator()(const SwcExactKey& k) const
    {
        const auto h = [](double v) { return std::hash<double>()(v + 0.0); };
        size_t seed = h(k.x);
        seed ^= h(k.y) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
        seed ^= h(k.z) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
        return seed;
    }
};

// Integer position in the uniform grid, whose cells are one linking radius wide. Indices may be
// negative.
struct SwcCell
{
    int64_t x, y, z;
    bool operator==(const SwcCell& o) const { return x == o.x && y == o.y && z == o.z; }
};
struct SwcCellHash
{
    size_t operator()(const SwcCell& c) const
    {
        // The casts come first so that negative indices and large products wrap as unsigned
        // numbers; signed overflow would be undefined. Different cells may share a hash, since the
        // map still compares them with operator==.
        return size_t(c.x) * 73856093ULL ^ size_t(c.y) * 19349663ULL ^ size_t(c.z) * 83492791ULL;
    }
};

// Rounds down, also below zero: with cells 10 wide, 25 gives 2, 3 gives 0 and -3 gives -1. The
// value must not be NaN, which would pass through the clamp into an undefined cast; the rebuild
// tests its coordinates with isfinite first.
int64_t SwcCellIndex(double value, double cell)
{
    // Far-out coordinates share the outermost cells: still correct (the distance test decides), only slower.
    const double index = std::floor(value / cell);
    // Below the int64_t range with room to spare, so the cast is defined and adding 1 to an index
    // while visiting neighbour cells cannot overflow.
    constexpr double k_limit = 4.0e18;
    return int64_t(std::clamp(index, -k_limit, k_limit));
}

// Left squared so that the rebuild can compare it with the squared radius and take a root only for
// real links. It reads b up to the length of a, so b must have at least as many coordinates.
double SwcSquaredDistance(const std::vector<double>& a, const std::vector<double>& b)
{
    double sum = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
    {
        const double d = a[i] - b[i];
        sum += d * d;
    }
    return sum;
}
} // namespace

// [SECTION] Helper nodes and graph

void SWCManager::SetHelperNodes(const pointVec& nodes)
{
    // All or nothing: one node of the wrong size rejects the whole list, because later code reads
    // coordinates 0 to 2 without checking.
    for (const point_t& node : nodes)
        if (node.size() != 3)
        {
            Print(2, "Helper nodes need three coordinates each; %zu given: the nodes are kept as they were\n",
                  node.size());
            return;
        }
    // The drawing reads the nodes on its worker: the swap waits for it.
    std::lock_guard lock(m_mutex);
    // Only the nodes change here. The graph still describes the previous list, and its indices and
    // lengths fit the new one only after RecalculateHelperGraph.
    m_helperNodes = nodes;
}

// The node has no links, and a search from or to its new index finds nothing, until the graph is
// rebuilt.
int64_t SWCManager::InsertHelperNode(glm::vec3 position)
{
    const glm::vec3 local = ToSkeletonSpace(position);
    const point_t point{double(local.x), double(local.y), double(local.z)};
    std::lock_guard lock(m_mutex);
    m_helperNodes.push_back(point);
    // Gives the first node with these coordinates, not necessarily the one just added: adding a
    // copy of node 3 to a list of ten makes it eleven long and returns 3. That is also the index
    // the rebuild gives links to.
    return GetHelperNodeIndex(point);
}

// A linear scan by exact equality. A point that is not present yields the list's size, one past
// the last valid index, so callers must test for it. It takes no lock itself, since
// InsertHelperNode calls it with m_mutex held.
int64_t SWCManager::GetHelperNodeIndex(const point_t& point) const
{
    for (size_t i = 0; i < m_helperNodes.size(); ++i)
        if (m_helperNodes[i] == point)
            return int64_t(i);
    return int64_t(m_helperNodes.size());
}

// Holds m_mutex for the whole rebuild, so edits and searches wait for it. Returns the number of
// link entries, in which each linked pair counts once from either side: two lone nodes within the
// radius give 2.
size_t SWCManager::RecalculateHelperGraph()
{
    std::lock_guard lock(m_mutex);
    m_numberOfNodesCalculated = 0;
    std::cout << "Total points in kdPoints : " << m_helperNodes.size() << std::endl;

    const size_t count = m_helperNodes.size();
    // One vertex per node, copies and isolated nodes included, so that a vertex number is the same
    // as an index into m_helperNodes.
    m_helperGraph = HelperGraph(count);
    m_helperGraphEdges.clear();

    const double radius = double(m_helperGraphRadius);
    // A radius that is not a positive number links nothing (zero would link only exact copies, which never
    // get links).
    if (!(radius > 0.0) || !std::isfinite(radius))
    {
        // Reports all nodes as done, so that the progress count ends at the same value as after a
        // full rebuild.
        m_numberOfNodesCalculated = int64_t(count);
        return 0;
    }
    const double limit = radius * radius;

    std::unordered_map<SwcExactKey, int64_t, SwcExactHash> firstIndex;
    firstIndex.reserve(count);
    std::unordered_map<SwcCell, std::vector<int32_t>, SwcCellHash> cells;
    cells.reserve(count);
    const auto cellOf = [radius](const point_t& p) {
        return SwcCell{SwcCellIndex(p[0], radius), SwcCellIndex(p[1], radius), SwcCellIndex(p[2], radius)};
    };
    for (size_t i = 0; i < count; ++i)
    {
        const point_t& p = m_helperNodes[i];
        // try_emplace keeps the entry already there, so the lowest index wins among exact copies.
        firstIndex.try_emplace(SwcExactKey{p[0], p[1], p[2]}, int64_t(i));
        // A node with a coordinate that is not a number is within no distance of anything.
        if (std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]))
            cells[cellOf(p)].push_back(int32_t(i));
    }
    const auto indexOf = [&](const point_t& p) {
        const auto found = firstIndex.find(SwcExactKey{p[0], p[1], p[2]});
        return found == firstIndex.end() ? int64_t(count) : found->second;
    };

    for (size_t i = 0; i < count; ++i)
    {
        const point_t& p = m_helperNodes[i];
        if (std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]))
        {
            const SwcCell centre = cellOf(p);
            // Links are attached to the first copy of a position. If nodes 2 and 7 coincide, the
            // neighbours of both are linked to 2, and 7 stays without links.
            const int64_t a = indexOf(p);
            // One cell in each direction is enough because a cell is as wide as the radius: with
            // radius 10, a node at x = 9 lies in cell 0, while cell 2 begins at x = 20, out of
            // reach.
            for (int64_t dz = -1; dz <= 1; ++dz)
                for (int64_t dy = -1; dy <= 1; ++dy)
                    for (int64_t dx = -1; dx <= 1; ++dx)
                    {
                        const auto cell = cells.find(SwcCell{centre.x + dx, centre.y + dy, centre.z + dz});
                        if (cell == cells.end())
                            continue;
                        for (const int32_t j : cell->second)
                        {
                            const point_t& q = m_helperNodes[size_t(j)];
                            const double squared = SwcSquaredDistance(p, q);
                            // A distance of exactly the radius still links. The equality test
                            // drops the node itself and its exact copies, which would otherwise
                            // become links from a vertex to itself.
                            if (!(squared <= limit) || q == p)
                                continue;
                            const int64_t b = indexOf(q);
                            boost::add_edge(size_t(b), size_t(a), std::sqrt(squared), m_helperGraph);
                            m_helperGraphEdges.emplace_back(int32_t(b), int32_t(a));
                        }
                    }
        }
        // Counts skipped nodes as well, so the count reaches the number of nodes. It is raised
        // after a node's links are in place.
        m_numberOfNodesCalculated.fetch_add(1);
    }
    return m_helperGraphEdges.size();
}

void SWCManager::ClearHelperGraph()
{
    {
        // The inner scope releases m_mutex before the two trace calls below, which lock it
        // themselves; std::mutex cannot be locked twice by one thread. The traces go too, since
        // their entries are indices into the nodes just removed.
        std::lock_guard lock(m_mutex);
        m_helperGraphEdges.clear();
        m_helperGraph = HelperGraph();
        m_helperNodes.clear();
    }
    ClearTempTrace();
    ClearOnTheFlyTrace();
}

// Compares distances in skeleton space and converts only the winner back to scene space. With
// onSkeleton the id is a vertex id, otherwise an index into the helper nodes; it stays -1 when
// there is no candidate.
SWCManager::NearestSWCPoint SWCManager::GetNearestPoint(glm::vec3 position, bool onSkeleton) const
{
    const glm::vec3 local = ToSkeletonSpace(position);
    NearestSWCPoint nearest;
    float best = std::numeric_limits<float>::infinity();
    glm::vec3 bestPosition(0.0f);
    if (onSkeleton)
    {
        for (const SWCP::Vertex& vertex : m_graph.vertices)
        {
            const glm::vec3 p(float(vertex.x), float(vertex.y), float(vertex.z));
            const float distance = glm::length(p - local);
            if (nearest.id == -1 || distance < best)
            {
                best = distance;
                nearest.id = vertex.id;
                nearest.radius = vertex.radius;
                bestPosition = p;
            }
        }
    }
    else
    {
        for (size_t i = 0; i < m_helperNodes.size(); ++i)
        {
            const point_t& node = m_helperNodes[i];
            const glm::vec3 p{float(node[0]), float(node[1]), float(node[2])};
            const float distance = glm::length(p - local);
            // The strict comparison keeps the earlier of two equally near nodes, so among exact
            // copies the one that carries the links is chosen.
            if (nearest.id == -1 || distance < best)
            {
                best = distance;
                nearest.id = int64_t(i);
                // Helper nodes have no radius of their own; 1 is also the radius TempTracingToSWC
                // gives to the vertices it inserts.
                nearest.radius = 1.0f;
                bestPosition = p;
            }
        }
    }
    if (nearest.id != -1)
        nearest.position = glm::vec3(m_transform * glm::vec4(bestPosition, 1.0f));
    return nearest;
}

// [SECTION] Shortest paths and traces

void SWCManager::SearchLocked(PathResult& result) const
{
    // The caller holds m_mutex. With direct linking on, the result stays "not found", which
    // ApplyPath turns into a straight piece from start to goal.
    result.found = false;
    result.path.clear();
    if (m_isDirectLinkingEnabled)
        return;
    const size_t vertices = boost::num_vertices(m_helperGraph);
    // A negative index becomes a huge unsigned number and is refused by the same tests. The goal
    // is also checked against the nodes because its position is read below, and the list may be
    // shorter than the graph.
    if (size_t(result.start) >= vertices || size_t(result.goal) >= vertices ||
        size_t(result.goal) >= m_helperNodes.size())
        return;
    const point_t goal = m_helperNodes[size_t(result.goal)];
    const pointVec& nodes = m_helperNodes;
    const auto heuristic = [&nodes, &goal](size_t v) {
        if (v >= nodes.size())
            return 0.0;
        // The straight distance to the goal never exceeds the length of a route made of straight
        // links, so A* still finds the shortest one. This relies on the links having been measured
        // between the present nodes.
        return std::sqrt(SwcSquaredDistance(goal, nodes[v]));
    };
    std::vector<size_t> predecessor(vertices);
    std::vector<double> distance(vertices);
    std::vector<double> cost(vertices);
    try
    {
        boost::astar_search_tree(
            m_helperGraph, size_t(result.start), heuristic,
            boost::predecessor_map(boost::make_iterator_property_map(
                                       predecessor.begin(), boost::get(boost::vertex_index, m_helperGraph)))
                .distance_map(boost::make_iterator_property_map(distance.begin(),
                                                                boost::get(boost::vertex_index, m_helperGraph)))
                .rank_map(boost::make_iterator_property_map(cost.begin(),
                                                            boost::get(boost::vertex_index, m_helperGraph)))
                .visitor(SwcGoalVisitor(size_t(result.goal))));
    }
    catch (const SwcFoundGoal&)
    {
        // Reached only through the visitor's exception; when no route leads to the goal, the
        // search returns normally and found stays false.
        result.found = true;
        // Goal first, back to the start (whose predecessor is itself); bounded by the node count.
        size_t v = size_t(result.goal);
        for (size_t steps = 0; steps <= vertices; ++steps)
        {
            result.path.push_back(int64_t(v));
            if (predecessor[v] == v)
                break;
            v = predecessor[v];
        }
    }
}

// Takes m_mutex itself, so the caller must not hold it. An on-the-fly path replaces its trace,
// while other paths are appended to the temporary trace with one entry in m_tempTraceSegments
// each. Returns true only for a path that was found and applied.
bool SWCManager::ApplyPath(const PathResult& result)
{
    std::lock_guard lock(m_mutex);
    const auto point = [this](int64_t index) {
        const point_t& node = m_helperNodes[size_t(index)];
        return TracePoint{index, glm::vec3(float(node[0]), float(node[1]), float(node[2]))};
    };
    // The nodes may have been replaced since the search: a path into nodes that are gone is dropped.
    const auto known = [this](int64_t index) { return index >= 0 && size_t(index) < m_helperNodes.size(); };
    // All indices are checked before a trace is touched, so a dropped path leaves the previous
    // trace as it was.
    if (!known(result.start) || !known(result.goal))
        return false;
    for (const int64_t index : result.path)
        if (!known(index))
            return false;

    std::vector<TracePoint>& trace = result.onTheFly ? m_onTheFlyTrace : m_tempTrace;
    if (result.onTheFly)
        trace.clear();
    if (!result.found)
    {
        trace.push_back(point(result.start));
        trace.push_back(point(result.goal));
        // Both points are appended without a check for duplicates, hence always 2 for the undo.
        if (!result.onTheFly)
            m_tempTraceSegments.push_back(2);
        return false;
    }
    const size_t before = trace.size();
    for (const int64_t index : result.path)
    {
        const bool present = std::any_of(trace.begin(), trace.end(),
                                         [index](const TracePoint& entry) { return entry.index == index; });
        if (!present)
            trace.push_back(point(index));
    }
    // Counts the points really added, which may be fewer than the path has, or none. With 4, 7 in
    // the trace and the path 9, 8, 7, only 9 and 8 are added and the segment is 2.
    if (!result.onTheFly)
        m_tempTraceSegments.push_back(int64_t(trace.size() - before));
    // The path runs from the goal back to the start; reversing just the new part puts it in
    // drawing order. In the example the trace becomes 4, 7, 8, 9.
    std::reverse(trace.begin() + std::ptrdiff_t(before), trace.end());
    return true;
}

bool SWCManager::ComputeShortestPath(const std::vector<int64_t>& nodes, bool onTheFly)
{
    if (nodes.size() < 2)
        return false;
    PathResult result;
    // Only the last two entries matter: the search runs from the last but one to the last.
    result.start = nodes[nodes.size() - 2];
    result.goal = nodes.back();
    result.onTheFly = onTheFly;
    {
        std::lock_guard lock(m_mutex);
        SearchLocked(result);
    }
    return ApplyPath(result);
}

void SWCManager::JoinBackgroundSearch()
{
    if (m_searchThread.joinable())
        m_searchThread.join();
}

void SWCManager::ComputeShortestPathInBackground(const std::vector<int64_t>& nodes, bool onTheFly,
                                                 std::function<void(bool)> done)
{
    // Blocks until a search still running has ended. It is also required before m_searchThread is
    // assigned below, because assigning to a joinable std::thread terminates the program.
    JoinBackgroundSearch();
    PathResult result;
    result.onTheFly = onTheFly;
    result.done = std::move(done);
    if (nodes.size() < 2)
    {
        // Nothing to search: the answer still arrives on the frame thread, as every answer does.
        result.start = result.goal = -1;
        // No thread is started here. The ends of -1 would make ApplyPath return before it changes
        // a trace.
        std::lock_guard lock(m_finishedMutex);
        m_finished.push_back(std::move(result));
        return;
    }
    result.start = nodes[nodes.size() - 2];
    result.goal = nodes.back();
    // The worker only searches and queues its result; it changes no trace. It uses this object,
    // which must therefore outlive it. The first lock is released before the second is taken, so
    // the two are never held together here.
    m_searchThread = std::thread([this, result = std::move(result)]() mutable {
        {
            std::lock_guard lock(m_mutex);
            SearchLocked(result);
        }
        std::lock_guard lock(m_finishedMutex);
        m_finished.push_back(std::move(result));
    });
}

void SWCManager::FinishBackgroundWork()
{
    // Joining first ensures that the last result is already in m_finished when UpdateSynchronous
    // runs.
    JoinBackgroundSearch();
    UpdateSynchronous(nullptr, nullptr);
}

void SWCManager::ClearOnTheFlyTrace()
{
    std::lock_guard lock(m_mutex);
    m_onTheFlyTrace.clear();
}

void SWCManager::ClearTempTrace()
{
    std::lock_guard lock(m_mutex);
    m_tempTrace.clear();
    m_tempTraceSegments.clear();
}

// Removes the points of the latest segment: with segments 3 and 2 and five points, three points
// remain. A segment of 0 disappears without changing the trace.
void SWCManager::UndoTempTrace()
{
    std::lock_guard lock(m_mutex);
    if (m_tempTraceSegments.empty())
        return;
    int64_t last = m_tempTraceSegments.back();
    m_tempTraceSegments.pop_back();
    if (last < 0)
        return;
    // The segment claims more points than exist, so the counts no longer match the trace; both are
    // emptied.
    if (size_t(last) > m_tempTrace.size())
    {
        m_tempTraceSegments.clear();
        last = int64_t(m_tempTrace.size());
    }
    m_tempTrace.resize(m_tempTrace.size() - size_t(last));
}

void SWCManager::SetHoveredNode(bool hovering, glm::vec3 position)
{
    std::lock_guard lock(m_mutex);
    m_isHovering = hovering;
    m_hoveredPosition = position;
}

std::vector<SWCManager::TracePoint> SWCManager::GetOnTheFlyTrace() const
{
    // Returns a copy made under the lock, so the caller can read it while a later search changes
    // the trace.
    std::lock_guard lock(m_mutex);
    return m_onTheFlyTrace;
}

std::vector<SWCManager::TracePoint> SWCManager::GetTempTrace() const
{
    std::lock_guard lock(m_mutex);
    return m_tempTrace;
}

std::vector<int64_t> SWCManager::GetTempTraceSegments() const
{
    std::lock_guard lock(m_mutex);
    return m_tempTraceSegments;
}

// Turns the temporary trace into a chain of vertices, each the child of the one before, then
// clears it. A trace of fewer than two points adds nothing but is cleared as well.
void SWCManager::TempTracingToSWC(int32_t type)
{
    std::vector<TracePoint> trace;
    {
        std::lock_guard lock(m_mutex);
        // Works on a copy, because InsertPoint and InsertEdge lock m_mutex themselves.
        trace = m_tempTrace;
    }
    // Trace points are in skeleton space; InsertPoint takes scene space.
    const auto insert = [&](const glm::vec3& local) {
        return InsertPoint(glm::vec3(m_transform * glm::vec4(local, 1.0f)), 1.0f, type);
    };
    // Finds a vertex at exactly this position, so that the trace joins the existing skeleton
    // instead of placing a second vertex on top of it.
    const auto existing = [this](const glm::vec3& position) {
        for (const SWCP::Vertex& vertex : m_graph.vertices)
            if (glm::vec3(float(vertex.x), float(vertex.y), float(vertex.z)) == position)
                return vertex.id;
        return int64_t(-1);
    };
    const size_t n = trace.size();
    int64_t b = -1;
    for (size_t i = 0; i + 1 < n; ++i)
    {
        int64_t c = -1;
        if (i == 0)
        {
            c = existing(trace[0].position);
            b = existing(trace[1].position);
            if (c == -1)
                c = insert(trace[0].position);
            if (b == -1)
                b = insert(trace[1].position);
        }
        else
        {
            c = b;
            // Past the first pair, only the last point may join an existing vertex. With four
            // points, i = 1 always inserts point 2, and i = 2 looks point 3 up first.
            b = i + 2 == n ? existing(trace[i + 1].position) : -1;
            if (b == -1)
                b = insert(trace[i + 1].position);
        }
        InsertEdge(b, c);
    }
    ClearTempTrace();
}
