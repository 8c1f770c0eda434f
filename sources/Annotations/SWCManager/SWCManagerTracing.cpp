// Assisted tracing: the helper graph over candidate points, shortest paths over it and the traces they fill.
//
// The rebuild finds the neighbours of each node through a uniform grid of cells one radius wide, hashed by
// their coordinates (a node's neighbours lie in its own cell and the 26 around it), and names each end by the
// first node with its exact coordinates, found once by sorting: about n log n instead of a walk over all pairs.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <limits>

#include <boost/graph/astar_search.hpp>

#include "Annotations/SWCManager/SWCHelperGraph.h"
#include "Framework/QVAssert.h"

namespace
{
struct SwcFoundGoal
{
};

class SwcGoalVisitor : public boost::default_astar_visitor
{
public:
    explicit SwcGoalVisitor(size_t goal) : m_goal(goal) {}
    template <class Graph> void examine_vertex(size_t vertex, const Graph&)
    {
        if (vertex == m_goal)
            throw SwcFoundGoal();
    }

private:
    size_t m_goal;
};

struct SwcCell
{
    int64_t x, y, z;
    bool operator==(const SwcCell& o) const { return x == o.x && y == o.y && z == o.z; }
    bool operator<(const SwcCell& o) const
    {
        return x != o.x ? x < o.x : (y != o.y ? y < o.y : z < o.z);
    }
};

uint64_t SwcMix(uint64_t value)
{
    value += 0x9e3779b97f4a7c15ULL;
    value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9ULL;
    value = (value ^ (value >> 27)) * 0x94d049bb133111ebULL;
    return value ^ (value >> 31);
}

// The occupied cells in one flat table with open addressing (a node-based map spends the rebuild on cache
// misses): each slot names a cell and its run in the node list sorted by cell.
class SwcCellTable
{
public:
    struct Run
    {
        uint32_t begin = 0, end = 0;
    };
    explicit SwcCellTable(size_t cells)
    {
        size_t size = 16;
        while (size < cells * 2)
            size *= 2;
        m_mask = size - 1;
        m_slots.resize(size);
    }
    void Insert(const SwcCell& cell, Run run)
    {
        for (size_t i = Hash(cell);; i = (i + 1) & m_mask)
            if (!m_slots[i].used)
            {
                m_slots[i] = Slot{cell, run, true};
                return;
            }
    }
    const Run* Find(const SwcCell& cell) const
    {
        for (size_t i = Hash(cell);; i = (i + 1) & m_mask)
        {
            const Slot& slot = m_slots[i];
            if (!slot.used)
                return nullptr;
            if (slot.cell == cell)
                return &slot.run;
        }
    }

private:
    struct Slot
    {
        SwcCell cell{0, 0, 0};
        Run run;
        bool used = false;
    };
    size_t Hash(const SwcCell& c) const
    {
        return size_t(SwcMix(uint64_t(c.x) ^ SwcMix(uint64_t(c.y) ^ SwcMix(uint64_t(c.z))))) & m_mask;
    }
    std::vector<Slot> m_slots;
    size_t m_mask = 0;
};

int64_t SwcCellIndex(double value, double cell)
{
    // Far-out coordinates share the outermost cells: still correct (the distance test decides), only slower.
    const double index = std::floor(value / cell);
    constexpr double k_limit = 4.0e18;
    return int64_t(std::clamp(index, -k_limit, k_limit));
}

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
    for (const point_t& node : nodes)
        if (node.size() != 3)
        {
            Print(2, "Helper nodes need three coordinates each; %zu given: the nodes are kept as they were\n",
                  node.size());
            return;
        }
    // The drawing reads the nodes on its worker: the swap waits for it.
    std::lock_guard lock(m_mutex);
    m_helperNodes = nodes;
}

int64_t SWCManager::InsertHelperNode(glm::vec3 position)
{
    const glm::vec3 local = ToSkeletonSpace(position);
    const point_t point{double(local.x), double(local.y), double(local.z)};
    std::lock_guard lock(m_mutex);
    m_helperNodes.push_back(point);
    return GetHelperNodeIndex(point);
}

int64_t SWCManager::GetHelperNodeIndex(const point_t& point) const
{
    for (size_t i = 0; i < m_helperNodes.size(); ++i)
        if (m_helperNodes[i] == point)
            return int64_t(i);
    return int64_t(m_helperNodes.size());
}

size_t SWCManager::RecalculateHelperGraph()
{
    std::lock_guard lock(m_mutex);
    m_numberOfNodesCalculated = 0;
    std::cout << "Total points in kdPoints : " << m_helperNodes.size() << std::endl;

    const size_t count = m_helperNodes.size();
    m_helperGraph->graph = HelperGraph::Graph(count);
    m_helperGraphEdges.clear();

    const double radius = double(m_helperGraphRadius);
    // A radius that is not a positive number links nothing (zero would link only exact copies, which never
    // get links).
    if (!(radius > 0.0) || !std::isfinite(radius))
    {
        m_numberOfNodesCalculated = int64_t(count);
        return 0;
    }
    const double limit = radius * radius;

    const auto finite = [](const point_t& p) {
        return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
    };
    const auto cellOf = [radius](const point_t& p) {
        return SwcCell{SwcCellIndex(p[0], radius), SwcCellIndex(p[1], radius), SwcCellIndex(p[2], radius)};
    };
    // A node with a coordinate that is not finite is within no distance of anything: it takes part in
    // nothing below.
    std::vector<int32_t> order;
    order.reserve(count);
    for (size_t i = 0; i < count; ++i)
        if (finite(m_helperNodes[i]))
            order.push_back(int32_t(i));

    // Each end of a link is named by the first node with its exact coordinates: sorted by coordinates (then
    // index), the first of each run of equal ones. -0 and +0 compare equal, as they do in the node lookup.
    std::vector<int32_t> firstOf(count);
    for (size_t i = 0; i < count; ++i)
        firstOf[i] = int32_t(i);
    {
        std::vector<int32_t> byPosition = order;
        std::sort(byPosition.begin(), byPosition.end(), [this](int32_t a, int32_t b) {
            const point_t& p = m_helperNodes[size_t(a)];
            const point_t& q = m_helperNodes[size_t(b)];
            if (p[0] != q[0])
                return p[0] < q[0];
            if (p[1] != q[1])
                return p[1] < q[1];
            if (p[2] != q[2])
                return p[2] < q[2];
            return a < b;
        });
        for (size_t k = 1; k < byPosition.size(); ++k)
            if (m_helperNodes[size_t(byPosition[k])] == m_helperNodes[size_t(byPosition[k - 1])])
                firstOf[size_t(byPosition[k])] = firstOf[size_t(byPosition[k - 1])];
    }

    // The nodes sorted by cell, and each occupied cell's run of them.
    std::vector<SwcCell> cellOfNode(count, SwcCell{0, 0, 0});
    for (const int32_t i : order)
        cellOfNode[size_t(i)] = cellOf(m_helperNodes[size_t(i)]);
    std::vector<int32_t> byCell = order;
    std::sort(byCell.begin(), byCell.end(), [&cellOfNode](int32_t a, int32_t b) {
        const SwcCell& p = cellOfNode[size_t(a)];
        const SwcCell& q = cellOfNode[size_t(b)];
        return p == q ? a < b : p < q;
    });
    std::vector<std::pair<SwcCell, SwcCellTable::Run>> runs;
    for (size_t k = 0; k < byCell.size(); ++k)
    {
        const SwcCell& cell = cellOfNode[size_t(byCell[k])];
        if (runs.empty() || !(runs.back().first == cell))
            runs.push_back({cell, SwcCellTable::Run{uint32_t(k), uint32_t(k)}});
        runs.back().second.end = uint32_t(k + 1);
    }
    SwcCellTable table(runs.size());
    for (const auto& [cell, run] : runs)
        table.Insert(cell, run);
    // The coordinates in cell order, side by side: a cell's run is one stretch of memory.
    std::vector<std::array<double, 3>> byCellPosition(byCell.size());
    for (size_t k = 0; k < byCell.size(); ++k)
    {
        const point_t& q = m_helperNodes[size_t(byCell[k])];
        byCellPosition[k] = {q[0], q[1], q[2]};
    }

    // Cell by cell: the 27 runs around a cell are looked up once for all of its nodes, and the nodes of
    // neighbouring cells lie side by side in memory.
    m_numberOfNodesCalculated = int64_t(count - order.size());
    std::vector<const SwcCellTable::Run*> around;
    for (const auto& [centre, own] : runs)
    {
        around.clear();
        for (int64_t dz = -1; dz <= 1; ++dz)
            for (int64_t dy = -1; dy <= 1; ++dy)
                for (int64_t dx = -1; dx <= 1; ++dx)
                    if (const SwcCellTable::Run* run = table.Find(SwcCell{centre.x + dx, centre.y + dy, centre.z + dz}))
                        around.push_back(run);
        for (uint32_t ownK = own.begin; ownK < own.end; ++ownK)
        {
            const std::array<double, 3>& p = byCellPosition[ownK];
            const int64_t a = firstOf[size_t(byCell[ownK])];
            for (const SwcCellTable::Run* run : around)
                for (uint32_t k = run->begin; k < run->end; ++k)
                {
                    const std::array<double, 3>& q = byCellPosition[k];
                    const double d0 = q[0] - p[0], d1 = q[1] - p[1], d2 = q[2] - p[2];
                    const double squared = d0 * d0 + d1 * d1 + d2 * d2;
                    if (!(squared <= limit) || q == p)
                        continue;
                    const int64_t b = firstOf[size_t(byCell[k])];
                    boost::add_edge(size_t(b), size_t(a), std::sqrt(squared), m_helperGraph->graph);
                    m_helperGraphEdges.emplace_back(int32_t(b), int32_t(a));
                }
            m_numberOfNodesCalculated.fetch_add(1);
        }
    }
    return m_helperGraphEdges.size();
}

void SWCManager::ClearHelperGraph()
{
    {
        std::lock_guard lock(m_mutex);
        m_helperGraphEdges.clear();
        m_helperGraph->graph = HelperGraph::Graph();
        m_helperNodes.clear();
    }
    ClearTempTrace();
    ClearOnTheFlyTrace();
}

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
            if (nearest.id == -1 || distance < best)
            {
                best = distance;
                nearest.id = int64_t(i);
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
    result.found = false;
    result.path.clear();
    if (m_isDirectLinkingEnabled)
        return;
    const HelperGraph::Graph& graph = m_helperGraph->graph;
    const size_t vertices = boost::num_vertices(graph);
    if (size_t(result.start) >= vertices || size_t(result.goal) >= vertices ||
        size_t(result.goal) >= m_helperNodes.size())
        return;
    const point_t goal = m_helperNodes[size_t(result.goal)];
    const pointVec& nodes = m_helperNodes;
    const auto heuristic = [&nodes, &goal](size_t v) {
        if (v >= nodes.size())
            return 0.0;
        return std::sqrt(SwcSquaredDistance(goal, nodes[v]));
    };
    std::vector<size_t> predecessor(vertices);
    std::vector<double> distance(vertices);
    std::vector<double> cost(vertices);
    try
    {
        boost::astar_search_tree(
            graph, size_t(result.start), heuristic,
            boost::predecessor_map(boost::make_iterator_property_map(
                                       predecessor.begin(), boost::get(boost::vertex_index, graph)))
                .distance_map(boost::make_iterator_property_map(distance.begin(),
                                                                boost::get(boost::vertex_index, graph)))
                .rank_map(boost::make_iterator_property_map(cost.begin(),
                                                            boost::get(boost::vertex_index, graph)))
                .visitor(SwcGoalVisitor(size_t(result.goal))));
    }
    catch (const SwcFoundGoal&)
    {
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

bool SWCManager::ApplyPath(const PathResult& result)
{
    std::lock_guard lock(m_mutex);
    const auto point = [this](int64_t index) {
        const point_t& node = m_helperNodes[size_t(index)];
        return TracePoint{index, glm::vec3(float(node[0]), float(node[1]), float(node[2]))};
    };
    // The nodes may have been replaced since the search: a path into nodes that are gone is dropped.
    const auto known = [this](int64_t index) { return index >= 0 && size_t(index) < m_helperNodes.size(); };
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
    if (!result.onTheFly)
        m_tempTraceSegments.push_back(int64_t(trace.size() - before));
    std::reverse(trace.begin() + std::ptrdiff_t(before), trace.end());
    return true;
}

bool SWCManager::ComputeShortestPath(const std::vector<int64_t>& nodes, bool onTheFly)
{
    if (nodes.size() < 2)
        return false;
    PathResult result;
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
    JoinBackgroundSearch();
    PathResult result;
    result.onTheFly = onTheFly;
    result.done = std::move(done);
    if (nodes.size() < 2)
    {
        // Nothing to search: the answer still arrives on the frame thread, as every answer does.
        result.start = result.goal = -1;
        std::lock_guard lock(m_finishedMutex);
        m_finished.push_back(std::move(result));
        return;
    }
    result.start = nodes[nodes.size() - 2];
    result.goal = nodes.back();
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

void SWCManager::UndoTempTrace()
{
    std::lock_guard lock(m_mutex);
    if (m_tempTraceSegments.empty())
        return;
    int64_t last = m_tempTraceSegments.back();
    m_tempTraceSegments.pop_back();
    if (last < 0)
        return;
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

void SWCManager::TempTracingToSWC(int32_t type)
{
    std::vector<TracePoint> trace;
    {
        std::lock_guard lock(m_mutex);
        trace = m_tempTrace;
    }
    // Trace points are in skeleton space; InsertPoint takes scene space.
    const auto insert = [&](const glm::vec3& local) {
        return InsertPoint(glm::vec3(m_transform * glm::vec4(local, 1.0f)), 1.0f, type);
    };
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
            b = i + 2 == n ? existing(trace[i + 1].position) : -1;
            if (b == -1)
                b = insert(trace[i + 1].position);
        }
        InsertEdge(b, c);
    }
    ClearTempTrace();
}
