/*
 * Keeps a skeleton of vertices and edges in memory and writes edits through to the project store.
 * Memory holds coordinates scaled by the voxel size, while the store holds them in voxels, so
 * loading multiplies and storing divides. The vertex index, the adjacency lists and the edge index
 * pairs are derived from the graph and must follow each change to it; component numbers are kept
 * up by merging on a new edge and by walking again after a deletion. Loading and editing change
 * these under m_mutex, and m_nodesStale marks the counted nodes for a later recount.
 */
#include "Annotations/SWCManager/SWCManager.h"
#include "Annotations/SWCManager/SWCHelperGraph.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Framework/ConfigSettings/DemoMode.h"
#include "ProjectFileIO/Records/SkeletonRecords.h"
#include "Framework/QVAssert.h"
#include "Framework/QVRecordsAnnotations.h"
#include "Framework/QVRecordsSerialisation.h"

namespace Records = ProjectIO::SkeletonRecords;

namespace
{
bool SwcDemoMode()
{
    return ConfigManager::GetBoolVariable("demoMode");
}

// The vertex id at the end of a key ("...::swcVertices::<id>"); keys without one sort first.
int64_t SwcKeyNumber(const std::string& key)
{
    // "a::swcVertices::12" gives 12. The logic_error caught below covers both text without a
    // number and a number too large for the type.
    const size_t separator = key.rfind("::");
    const std::string number = separator == std::string::npos ? key : key.substr(separator + 2);
    try
    {
        return std::stoll(number);
    }
    catch (const std::logic_error&)
    {
        return std::numeric_limits<int64_t>::min();
    }
}
} // namespace

// Both settings are read once here, so a later change in the configuration does not reach an
// existing manager.
SWCManager::SWCManager()
    : m_loopControl(ConfigManager::GetBoolVariable("loopControl")),
      m_componentColoring(ConfigManager::GetBoolVariable("componentColoring")),
      m_helperGraph(std::make_unique<HelperGraph>())
{
}

SWCManager::~SWCManager()
{
    // Members are destroyed only after this body, so the join comes while they all still exist.
    JoinBackgroundSearch();
}

void SWCManager::SetTransform(const glm::mat4& transform)
{
    m_transform = transform;
}

// [SECTION] Loading

void SWCManager::InjectDB(const ProjectIO::DBAccessor& db)
{
    m_db = db;
    {
        std::lock_guard lock(m_mutex);
        m_graph.vertices.clear();
        m_graph.edges.clear();
        m_vertexIndex.clear();
        m_adjacency.clear();
        m_edgeIndexPairs.clear();
        m_componentOf.clear();
        m_componentMembers.clear();
        m_componentCounter = 0;
        // Another skeleton: its visits come from its own store below.
        m_contractedNodes.clear();
        m_visitHistory.clear();
        m_branchStack.clear();
        m_nodesStale = true;
    }

    const glm::vec3 voxelSize = Records::ReadVoxelSize(m_db);
    const float meanVoxelSize = Records::MeanVoxelSize(voxelSize);
    using VertexRecords = std::vector<std::pair<std::string, SWCManagerRecords::Vertex>>;
    VertexRecords vertices;
    std::vector<std::pair<std::string, SWCManagerRecords::Edge>> edges;
    std::vector<std::pair<std::string, SWCManagerRecords::SectionMapping>> sections;
    try
    {
        VertexRecords legacy;
        m_db.GetRecordsInExperiment(Records::k_legacyVertexPrefix, legacy);
        if (!legacy.empty())
        {
            // The new records and the older keys' removal in one batch, or nothing.
            ProjectIO::DBAccessor::BatchScope batch(m_db);
            for (auto& [key, record] : legacy)
            {
                // Older records are in scaled units and become voxels here. With a voxel size of
                // 0.5, an x of 10 is stored as 20, and the loading below turns it back into 10.
                record.x /= voxelSize.x;
                record.y /= voxelSize.y;
                record.z /= voxelSize.z;
                record.radius /= meanVoxelSize;
                Records::PutVertex(m_db, record);
            }
            m_db.DeleteAllWithPrefix(Records::k_legacyVertexPrefix);
            if (!batch.Commit())
                Print(2, "The older skeleton records could not be converted; they are read again next time\n");
        }

        m_db.GetRecordsInExperiment(Records::k_vertexPrefix, vertices);
        m_db.GetRecordsInExperiment(Records::k_edgePrefix, edges);
        m_db.GetRecordsInExperiment(Records::k_sectionMappingPrefix, sections);
    }
    catch (const std::runtime_error& error)
    {
        TS_PRINT_LOCATED(2, "The skeleton of the project could not be read: %s\n", error.what());
        // The graph is filled only after all three reads have succeeded, so an error in the last
        // one does not leave vertices without their edges.
        return;
    }

    std::vector<std::pair<int64_t, const SWCManagerRecords::Vertex*>> sorted;
    sorted.reserve(vertices.size());
    // The sorted list points into vertices, which must not change until the graph has been filled.
    for (const auto& [key, record] : vertices)
        sorted.emplace_back(SwcKeyNumber(key), &record);
    // Sorted by number, because text order would put id 10 before id 2.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });

    {
        std::lock_guard lock(m_mutex);
        m_graph.vertices.reserve(sorted.size());
        for (const auto& [number, record] : sorted)
        {
            SWCP::Vertex vertex(record->id, record->type, record->x * voxelSize.x, record->y * voxelSize.y,
                                record->z * voxelSize.z, record->radius * meanVoxelSize);
            m_graph.vertices.push_back(vertex);
        }
        m_graph.edges.reserve(edges.size());
        for (const auto& [key, record] : edges)
            m_graph.edges.emplace_back(record.idParent, record.idChild);
        for (const auto& [key, record] : sections)
            m_sectionMapping[record.id] = record.section;
        // RebuildMaps takes no lock itself and relies on the one held here. ComputeComponents
        // locks m_mutex on its own, so it is called after this block, and it needs the adjacency
        // lists built here.
        RebuildMaps();
    }
    ComputeComponents();
    // The visits stored with the skeleton are replayed onto its nodes.
    ReadJSON();
}

// Derives all lookup structures again from the vertices and edges. The caller must hold m_mutex.
// Should two vertices have the same id, the index points to the later one.
void SWCManager::RebuildMaps()
{
    m_vertexIndex.clear();
    for (size_t i = 0; i < m_graph.vertices.size(); ++i)
        m_vertexIndex[m_graph.vertices[i].id] = int32_t(i);
    m_edgeIndexPairs.clear();
    m_adjacency.clear();
    for (const SWCP::Edge& edge : m_graph.edges)
    {
        const auto parent = m_vertexIndex.find(edge.idParent);
        const auto child = m_vertexIndex.find(edge.idChild);
        // An edge with a missing end stays in m_graph.edges but gets no pair and no adjacency.
        // Positions in m_edgeIndexPairs therefore need not match positions in m_graph.edges.
        if (parent == m_vertexIndex.end() || child == m_vertexIndex.end())
            continue;
        m_edgeIndexPairs.emplace_back(child->second, parent->second);
        m_adjacency[edge.idChild].push_back(edge.idParent);
        m_adjacency[edge.idParent].push_back(edge.idChild);
    }
    m_nodesStale = true;
}

// Numbers the connected parts from 1, in the order of their first vertex. With vertices 1, 2, 3
// and one edge between 1 and 2, component 1 holds 1 and 2, and component 2 holds 3.
void SWCManager::ComputeComponents()
{
    std::lock_guard lock(m_mutex);
    m_componentCounter = 0;
    m_componentOf.clear();
    m_componentMembers.clear();
    std::map<int64_t, bool> visited;
    for (const SWCP::Vertex& vertex : m_graph.vertices)
    {
        bool& mark = visited[vertex.id];
        if (mark)
            continue;
        mark = true;
        ++m_componentCounter;
        // The first vertex is entered by hand, since the walk reports only vertices it newly
        // reaches and this one is already marked.
        m_componentOf[vertex.id] = m_componentCounter;
        m_componentMembers[m_componentCounter].push_back(vertex.id);
        DfsComponentPainter(vertex, visited, m_componentCounter, vertex.id);
    }
}

int64_t SWCManager::GetComponentOf(int64_t id) const
{
    const auto found = m_componentOf.find(id);
    // 0 means no component. Numbers start at 1, so it cannot clash with a real one.
    return found == m_componentOf.end() ? 0 : found->second;
}

// Scans the member list and removes one occurrence. An emptied component keeps its entry, and an
// unknown component or id changes nothing.
void SWCManager::RemoveFromComponent(int64_t component, int64_t id)
{
    const auto members = m_componentMembers.find(component);
    if (members == m_componentMembers.end())
        return;
    const auto found = std::find(members->second.begin(), members->second.end(), id);
    if (found != members->second.end())
        members->second.erase(found);
}

// [SECTION] Walks

void SWCManager::WalkFrom(int64_t start, std::map<int64_t, bool>& visited, int64_t excludedId,
                          const std::function<void(int64_t)>& reached) const
{
    // A depth-first walk with its own stack, so a trace of many thousand nodes in a row cannot
    // exhaust the call stack. Each entry holds a vertex and the position of the next neighbour to
    // try. The start is neither marked nor reported by itself; if the caller leaves it unmarked, a
    // neighbour leads back to it and it is reported like any other vertex.
    const std::vector<int64_t> empty;
    std::vector<std::pair<int64_t, size_t>> stack{{start, 0}};
    while (!stack.empty())
    {
        auto& [id, next] = stack.back();
        const auto neighbours = m_adjacency.find(id);
        const std::vector<int64_t>& list = neighbours == m_adjacency.end() ? empty : neighbours->second;
        if (next >= list.size())
        {
            stack.pop_back();
            continue;
        }
        const int64_t n = list[next++];
        // The excluded vertex acts as if it were cut out of the graph, and ids without a vertex
        // are passed over.
        if (n == excludedId || !m_vertexIndex.count(n))
            continue;
        bool& mark = visited[n];
        if (mark)
            continue;
        mark = true;
        if (reached)
            reached(n);
        // Growing the stack may move its entries, so id and next must not be used after this line.
        stack.emplace_back(n, 0);
    }
}

// Gives each vertex the walk reaches the number target. The caller enters the start vertex itself,
// and holds m_mutex.
void SWCManager::DfsComponentPainter(SWCP::Vertex start, std::map<int64_t, bool>& visited, int64_t target,
                                     int64_t excludedId)
{
    // Members leave their old lists in one pass at the end: removing them one by one would cost a scan of
    // the old list per vertex. A vertex already in the target is moved to its end at once, as the single
    // steps would do.
    std::unordered_map<int64_t, std::unordered_set<int64_t>> leaving;
    std::vector<int64_t>& targetMembers = m_componentMembers[target];
    WalkFrom(start.id, visited, excludedId,
             [&](int64_t n)
             {
                 // The old number must be read before it is overwritten below, because it tells
                 // which list the vertex has to leave. For a vertex without a component it is 0,
                 // which has no list to clean up.
                 const int64_t old = GetComponentOf(n);
                 if (old == target)
                 {
                     RemoveFromComponent(target, n);
                     m_componentMembers[target].push_back(n);
                 }
                 else
                 {
                     leaving[old].insert(n);
                     targetMembers.push_back(n);
                 }
                 m_componentOf[n] = target;
             });
    for (const auto& [component, ids] : leaving)
    {
        const auto members = m_componentMembers.find(component);
        if (members == m_componentMembers.end())
            continue;
        std::erase_if(members->second, [&leavingIds = ids](int64_t id) { return leavingIds.count(id) > 0; });
    }
}

void SWCManager::Dfs(SWCP::Vertex start, std::map<int64_t, bool>& visited, int64_t excludedId) const
{
    // Without a callback, the only result is the set of marks in visited.
    WalkFrom(start.id, visited, excludedId, nullptr);
}

// Appends the reached vertices to output and notes for each the 1-based place of its parent there.
// If output already holds the start and parentNumber is 1, a chain from the start over A to B puts
// A at place 2 with parent 1, and B at place 3 with parent 2. The caller must mark the start as
// visited, or it is collected again from its first neighbour.
void SWCManager::DfsCollect(SWCP::Vertex start, std::map<int64_t, bool>& visited, int64_t skipId,
                            std::vector<SWCP::Vertex>& output, int64_t parentNumber,
                            std::map<int64_t, int64_t>& parentNumbers) const
{
    struct Frame
    {
        int64_t id;
        size_t next;
        // skipId applies only to the neighbours of the start vertex. Deeper frames skip just their
        // own id, that is, an edge from a vertex to itself.
        int64_t skip;
        int64_t number;
    };
    const std::vector<int64_t> empty;
    std::vector<Frame> stack{{start.id, 0, skipId, parentNumber}};
    while (!stack.empty())
    {
        Frame& frame = stack.back();
        const auto neighbours = m_adjacency.find(frame.id);
        const std::vector<int64_t>& list = neighbours == m_adjacency.end() ? empty : neighbours->second;
        if (frame.next >= list.size())
        {
            stack.pop_back();
            continue;
        }
        const int64_t n = list[frame.next++];
        if (n == frame.skip)
            continue;
        const auto position = m_vertexIndex.find(n);
        if (position == m_vertexIndex.end())
            continue;
        bool& mark = visited[n];
        if (mark)
            continue;
        mark = true;
        output.push_back(m_graph.vertices[size_t(position->second)]);
        parentNumbers[n] = frame.number;
        // The size is taken after the vertex was appended, so it is that vertex's 1-based place.
        // The frame reference may dangle after this push and is not used again.
        stack.push_back({n, 0, n, int64_t(output.size())});
    }
}

// [SECTION] Editing

glm::vec3 SWCManager::ToSkeletonSpace(glm::vec3 scenePosition) const
{
    // The reverse of what GetVertex does for skeleton vertices. The transform must be invertible.
    return glm::vec3(glm::inverse(m_transform) * glm::vec4(scenePosition, 1.0f));
}

// Writes one vertex in voxel units: with a voxel size of 2 along z, a z of 10 is stored as 5. The
// editing methods pass a copy after releasing m_mutex, so the store is not accessed under the
// lock.
void SWCManager::StoreVertex(const SWCP::Vertex& vertex)
{
    if (DemoMode::RefusesStoring("traces"))
        return;
    const glm::vec3 voxelSize = Records::ReadVoxelSize(m_db);
    SWCManagerRecords::Vertex record;
    record.id = vertex.id;
    record.x = vertex.x / voxelSize.x;
    record.y = vertex.y / voxelSize.y;
    record.z = vertex.z / voxelSize.z;
    record.radius = vertex.radius / Records::MeanVoxelSize(voxelSize);
    record.visited = vertex.visited;
    record.type = vertex.type;
    Records::PutVertex(m_db, record);
}

int64_t SWCManager::InsertPoint(glm::vec3 position, float radius, int32_t type)
{
    SWCP::Vertex vertex;
    {
        std::lock_guard lock(m_mutex);
        const glm::vec3 local = ToSkeletonSpace(position);
        // The index is ordered by id, so its last entry is the largest: after 0, 1 and 5 comes 6.
        // If the vertex with the largest id is deleted, its number is given out again.
        const int64_t id = m_vertexIndex.empty() ? 0 : m_vertexIndex.rbegin()->first + 1;
        vertex = SWCP::Vertex(id, type, local.x, local.y, local.z, radius);
        vertex.visited = true;
        m_graph.vertices.push_back(vertex);
        m_vertexIndex[id] = int32_t(m_graph.vertices.size() - 1);
        // The new vertex has no edge and gets no component yet; InsertEdge assigns one with its
        // first edge.
        m_nodesStale = true;
    }
    StoreVertex(vertex);
    return vertex.id;
}

void SWCManager::InsertEdge(int64_t childId, int64_t parentId)
{
    {
        std::lock_guard lock(m_mutex);
        const auto child = m_vertexIndex.find(childId);
        const auto parent = m_vertexIndex.find(parentId);
        // An edge to nothing would be stored but never drawn or walked.
        if (child == m_vertexIndex.end() || parent == m_vertexIndex.end())
            return;
        const int64_t childComponent = GetComponentOf(childId);
        const int64_t parentComponent = GetComponentOf(parentId);
        if (childComponent != 0 && parentComponent != 0)
        {
            if (childComponent == parentComponent)
            {
                // Both ends are already connected, so the edge would close a loop. With edges 1-2
                // and 2-3, an edge 3-1 is refused under loop control; without it the edge is added
                // and the components stay as they are.
                if (m_loopControl)
                    return;
            }
            else
            {
                std::vector<int64_t>& childMembers = m_componentMembers[childComponent];
                std::vector<int64_t>& parentMembers = m_componentMembers[parentComponent];
                // The smaller list moves into the larger one to renumber fewer vertices: joining 3
                // members with 500 changes 3 entries. When both are equal, the parent's number
                // stays.
                const bool mergeChild = childMembers.size() <= parentMembers.size();
                std::vector<int64_t>& from = mergeChild ? childMembers : parentMembers;
                std::vector<int64_t>& into = mergeChild ? parentMembers : childMembers;
                const int64_t intoNumber = mergeChild ? parentComponent : childComponent;
                for (int64_t id : from)
                {
                    m_componentOf[id] = intoNumber;
                    into.push_back(id);
                }
                from.clear();
            }
        }
        else if (childComponent != 0)
        {
            // Only one end has a component, so the other end joins it. If neither has one, the
            // pair below starts a new component.
            m_componentOf[parentId] = childComponent;
            m_componentMembers[childComponent].push_back(parentId);
        }
        else if (parentComponent != 0)
        {
            m_componentOf[childId] = parentComponent;
            m_componentMembers[parentComponent].push_back(childId);
        }
        else
        {
            ++m_componentCounter;
            m_componentOf[parentId] = m_componentCounter;
            m_componentOf[childId] = m_componentCounter;
            m_componentMembers[m_componentCounter] = {parentId, childId};
        }
        m_graph.edges.emplace_back(parentId, childId);
        // The pair is child first and then parent, the reverse of the edge's own order, and the
        // same as in RebuildMaps.
        m_edgeIndexPairs.emplace_back(child->second, parent->second);
        m_adjacency[childId].push_back(parentId);
        m_adjacency[parentId].push_back(childId);
        m_nodesStale = true;
    }
    if (!SwcDemoMode())
        Records::PutEdge(m_db, parentId, childId);
}

// Removes a vertex with its edges and then splits its component where it held parts together. The
// whole edit runs under m_mutex, since the maps disagree with each other until RebuildMaps at the
// end.
void SWCManager::DeletePoint(int64_t id)
{
    std::lock_guard lock(m_mutex);
    const auto found = m_vertexIndex.find(id);
    if (found == m_vertexIndex.end())
        return;
    const bool demoMode = SwcDemoMode();
    const auto ownList = m_adjacency.find(id);
    // A copy, because the adjacency lists are edited below while the neighbours are still needed
    // for the split.
    const std::vector<int64_t> neighbours = ownList == m_adjacency.end() ? std::vector<int64_t>() : ownList->second;

    const size_t position = size_t(found->second);
    // The last vertex fills the gap, so nothing has to shift: removing A from A, B, C leaves C, B.
    // Only the moved vertex needs a new index, and none does when the last one was removed.
    m_graph.vertices[position] = m_graph.vertices.back();
    m_graph.vertices.pop_back();
    if (position < m_graph.vertices.size())
        m_vertexIndex[m_graph.vertices[position].id] = int32_t(position);
    // The vertex and its edges leave the store together: never an edge to nothing.
    ProjectIO::DBAccessor::BatchScope batch(m_db);
    if (!demoMode)
        m_db.Delete(Records::VertexName(id));

    for (size_t i = 0; i < m_graph.edges.size();)
    {
        const SWCP::Edge edge = m_graph.edges[i];
        if (edge.idChild != id && edge.idParent != id)
        {
            ++i;
            continue;
        }
        // The last edge moves into this place and has not been looked at yet, so the index stays
        // where it is.
        m_graph.edges[i] = m_graph.edges.back();
        m_graph.edges.pop_back();
        if (!demoMode)
            m_db.Delete(Records::EdgeName(edge.idParent, edge.idChild));
    }

    for (int64_t n : neighbours)
    {
        auto list = m_adjacency.find(n);
        if (list == m_adjacency.end())
            continue;
        const auto occurrence = std::find(list->second.begin(), list->second.end(), id);
        if (occurrence != list->second.end())
            list->second.erase(occurrence);
    }
    if (ownList != m_adjacency.end())
        ownList->second.clear();

    m_vertexIndex.erase(id);
    // The component must be looked up before the id is erased from m_componentOf, or the vertex
    // would stay in the member list.
    RemoveFromComponent(GetComponentOf(id), id);
    m_componentOf.erase(id);

    // Every neighbour but the last starts a component of its own with what it still reaches; the last keeps
    // the old number with everything no earlier walk reached.
    for (size_t i = 0; neighbours.size() >= 2 && i + 1 < neighbours.size(); ++i)
    {
        // In a path 1-2-3 without 2, vertex 1 gets a new number and 3 keeps the old one. If a loop
        // still joins two neighbours, the later walk takes over what the earlier one numbered, so
        // they end up in one component again.
        const int64_t n = neighbours[i];
        const auto nPosition = m_vertexIndex.find(n);
        if (n == id || nPosition == m_vertexIndex.end())
            continue;
        // Each walk starts with fresh marks, so that it can renumber vertices an earlier walk has
        // already reached. Only the deleted id is marked from the start.
        std::map<int64_t, bool> visited{{id, true}};
        RemoveFromComponent(GetComponentOf(n), n);
        ++m_componentCounter;
        m_componentOf[n] = m_componentCounter;
        m_componentMembers[m_componentCounter].push_back(n);
        DfsComponentPainter(m_graph.vertices[size_t(nPosition->second)], visited, m_componentCounter, id);
    }
    // The edge index pairs hold positions in the vertex list, and the swap above has changed one
    // of them.
    RebuildMaps();
}

// Edges and maps refer to ids and list positions, not to coordinates, so neither they nor the
// components change. An unknown id is ignored and nothing is stored.
void SWCManager::UpdatePosition(int64_t id, glm::vec3 position)
{
    SWCP::Vertex vertex;
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_vertexIndex.find(id);
        if (found == m_vertexIndex.end())
            return;
        SWCP::Vertex& stored = m_graph.vertices[size_t(found->second)];
        const glm::vec3 local = ToSkeletonSpace(position);
        stored.x = local.x;
        stored.y = local.y;
        stored.z = local.z;
        vertex = stored;
    }
    StoreVertex(vertex);
}

void SWCManager::UpdateType(int64_t id, int32_t type)
{
    SWCP::Vertex vertex;
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_vertexIndex.find(id);
        if (found == m_vertexIndex.end())
            return;
        SWCP::Vertex& stored = m_graph.vertices[size_t(found->second)];
        stored.type = type;
        // Copied under the lock, so that the store gets a consistent vertex even if another edit
        // follows at once.
        vertex = stored;
    }
    StoreVertex(vertex);
}

// [SECTION] Queries

bool SWCManager::IsLeaf(int64_t id) const
{
    const auto found = m_adjacency.find(id);
    // Counts adjacency entries: a vertex without edges is not a leaf, nor is one with two edges to
    // the same neighbour.
    return found != m_adjacency.end() && found->second.size() == 1;
}

bool SWCManager::IsReady(int64_t id) const
{
    // Edits only set m_nodesStale, so the nodes must be brought up to date before they are looked
    // up. An id that is not among them is not ready.
    CountNodesIfStale();
    const auto found = m_contractedNodes.find(id);
    return found != m_contractedNodes.end() && found->second.isReady;
}

SWCVertexInfo SWCManager::GetVertex(int64_t id, bool skeleton) const
{
    // The answer for an unknown id: a tiny radius at the origin, so callers get a usable value and
    // no error.
    SWCVertexInfo info{0.000001f, glm::vec3(0.0f)};
    if (!skeleton)
    {
        // For helper nodes the id is a position in m_helperNodes. Their coordinates are returned
        // as they are, with a radius of 1 and without the transform.
        if (id < 0 || size_t(id) >= m_helperNodes.size())
            return info;
        const point_t& node = m_helperNodes[size_t(id)];
        return SWCVertexInfo{1.0f, glm::vec3(float(node[0]), float(node[1]), float(node[2]))};
    }
    const auto found = m_vertexIndex.find(id);
    if (found == m_vertexIndex.end())
        return info;
    const SWCP::Vertex& vertex = m_graph.vertices[size_t(found->second)];
    // Only the position goes through m_transform; the radius is returned in the skeleton's own
    // scale.
    info.radius = vertex.radius;
    info.position = glm::vec3(m_transform * glm::vec4(float(vertex.x), float(vertex.y), float(vertex.z), 1.0f));
    return info;
}
