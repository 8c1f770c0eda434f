#pragma once

// SWCManager: the neuron skeleton of one project experiment, a forest of vertices (position, radius, structure
// type) joined by parent-child edges.
//
// Memory and store. The skeleton is held as an SWCP::Graph with maps derived from it (id -> position in the
// vertex list, neighbour lists, drawn index pairs, connected components). Every edit is written to the
// project store at once (keys and units: ProjectFileIO/Records/SkeletonRecords.h), unless the configuration bool
// "demoMode" is set; InjectDB binds a store and loads its skeleton. Three frames are involved: store units
// (voxels), skeleton space (store units times the voxel size; what m_graph holds) and scene space (m_transform
// applied to skeleton space; what tools hand in and get back).
//
// Invariants after every operation (m_mutex released): m_vertexIndex has one entry per vertex; m_adjacency and
// m_edgeIndexPairs describe exactly the edges whose two ends exist (an edge with a missing end stays in the
// list, and in the store, but no walk or drawing sees it); after a load every vertex has a component, and a
// vertex inserted later has none (0) until it gets an edge.
//
// Threads. Edits run on the frame thread and hold m_mutex for their changes in memory; the background drawing
// only tries the lock. Queries and walks take no lock. The file operations run on the caller's thread.
//
// Walks (Dfs, DfsCollect, DfsComponentPainter) keep their own stack: a chain of any length is walked in the
// order a recursive walk would take, without using the call stack.
//
// Tracing aids. Helper nodes (candidate points handed in by the tracing tool) are linked into a helper graph
// when they lie within the helper radius of each other; shortest paths over it fill the preview and the
// temporary trace, which a commit turns into vertices and edges. A shortest path asked for in the background
// runs on a thread the manager owns; its result is applied on the frame thread by UpdateSynchronous.
//
// Proofreading. The contracted nodes (roots, branch points and ends) are counted from the skeleton whenever its
// vertices or edges change (SWCManagerContractedNodes.cpp). Visits of nodes mark the vertices of their
// branches; the visited nodes are kept in the project store beside the skeleton ("swcProofreading", a JSON
// text) and replayed from it when the skeleton is loaded.
//
// Files. Exports read the skeleton in memory (physical units, origin at the volume's centre) and convert into
// the caller's frame; imports write straight into the store, and the skeleton is seen in memory after the
// next InjectDB. Per-component exports number every component from its first member: the root is 1, the
// rest follow in depth-first pre-order (DfsCollect).

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <thread>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "Volumes/SWCGraph.h"
#include "ProjectFileIO/CoordinateFrame.h"
#include "ProjectFileIO/DBAccessor.h"
#include "TsApi.h"

class IAnnotatedProject;
class CaptureManager;
class IGeometryRenderer;
class ISkeletonProjectLink;
namespace QV
{
class Camera;
}

struct SWCVertexInfo
{
    float radius = 0.0f;
    glm::vec3 position{0.0f};
};

class TS_API SWCManager
{
public:
    // A proofreading node: a vertex where the tree branches or ends, hanging from its parent node.
    struct ContractedNode
    {
        int64_t parentVertex = 0; // the neighbour on the way towards the parent node
        int64_t parentNode = 0;   // -1 for a root
        bool isVisited = false;
        bool isReady = false;     // the parent node is visited and this one is not
    };
    // A helper node's coordinates (skeleton space; three of them).
    using point_t = std::vector<double>;
    using pointVec = std::vector<point_t>;
    struct TracePoint
    {
        int64_t index = 0;          // helper-node index
        glm::vec3 position{0.0f};   // skeleton space
    };
    struct NearestSWCPoint
    {
        int64_t id = -1;            // vertex id or helper-node index; -1 when there is nothing to find
        float radius = 0.0f;
        glm::vec3 position{0.0f};   // scene space
    };
    // The helper nodes' graph (SWCHelperGraph.h): only the tracing code sees its type, whose headers would
    // otherwise be parsed by every file that includes this one.
    struct HelperGraph;

    SWCManager();
    virtual ~SWCManager();
    SWCManager(const SWCManager&) = delete;
    SWCManager& operator=(const SWCManager&) = delete;

    // [SECTION] Store, transform, per-frame calls

    // Binds the store and loads the skeleton of its current experiment; converts vertices of the older
    // "vertex::" form on the way. A damaged record ends the load with an empty skeleton (logged).
    virtual void InjectDB(const ProjectIO::DBAccessor& db);
    virtual void SetTransform(const glm::mat4& transform);
    glm::mat4 GetTransform() const { return m_transform; }
    // The owning project's side (may be null: scale 1, no cut planes, no teleport). Set before the first drawing.
    void SetProjectLink(std::shared_ptr<ISkeletonProjectLink> link) { m_link = std::move(link); }
    // What a rebuild reads of the project (through the link), worked out on the frame thread when the rebuild
    // is queued: the frame thread goes on moving the project while the worker builds.
    struct Placement
    {
        float scale = 1.0f; // the uniform scale of the project's placement
    };
    // Frame thread.
    Placement PlacementOf() const;
    // Builds the skeleton, the tracing aids and the Sholl shells into renderer, from scratch; on a worker
    // thread, reading nothing of the project but what `placement` holds. Skips its turn (draws nothing) while
    // an edit or a rebuild holds the manager.
    virtual void Update(IGeometryRenderer* renderer, const Placement& placement, float seconds);
    // Both steps on the calling thread.
    void Update(IGeometryRenderer* renderer, IAnnotatedProject*, float seconds)
    {
        Update(renderer, PlacementOf(), seconds);
    }
    // On the frame thread: hands the cut planes to the shown renderer (configuration "cutSWC") and applies the
    // finished background shortest paths.
    virtual void UpdateSynchronous(IGeometryRenderer* renderer, IAnnotatedProject* project);
    glm::ivec3 GetColorByComponent(int64_t id) const;

    bool GetShowSWC() const { return m_showSWC; }
    void SetShowSWC(bool show) { m_showSWC = show; }
    bool GetLoopControl() const { return m_loopControl; }

    // [SECTION] Editing (scene-space positions)

    int64_t InsertPoint(glm::vec3 position, float radius, int32_t type);
    // Links child below parent. Refused when either id names no vertex, and, with loop control on, when
    // both already lie in one component.
    void InsertEdge(int64_t childId, int64_t parentId);
    void DeletePoint(int64_t id);
    void UpdatePosition(int64_t id, glm::vec3 position);
    void UpdateType(int64_t id, int32_t type);

    // [SECTION] Queries and walks (no lock)

    bool IsLeaf(int64_t id) const;
    bool IsReady(int64_t id) const;
    // With `skeleton` true: the vertex's radius and scene position (radius 0.000001 at the origin for an id
    // without vertex). With `skeleton` false: the helper node at that index, radius 1, its coordinates as they
    // are (the missing-vertex answer for an index past the nodes).
    SWCVertexInfo GetVertex(int64_t id, bool skeleton = true) const;
    // Marks every vertex reachable from start (not start itself) without passing through excludedId.
    void Dfs(SWCP::Vertex start, std::map<int64_t, bool>& visited, int64_t excludedId) const;
    // Lists the vertices reachable from start in depth-first pre-order, each with the 1-based output position
    // of the vertex it was reached from (start's neighbours get parentNumber).
    void DfsCollect(SWCP::Vertex start, std::map<int64_t, bool>& visited, int64_t skipId,
                    std::vector<SWCP::Vertex>& output, int64_t parentNumber,
                    std::map<int64_t, int64_t>& parentNumbers) const;
    // Moves every vertex reachable from start (not start itself) into component `target`; the caller holds
    // m_mutex.
    void DfsComponentPainter(SWCP::Vertex start, std::map<int64_t, bool>& visited, int64_t target,
                             int64_t excludedId);

    const SWCP::Graph& GetGraph() const { return m_graph; }
    const std::map<int64_t, std::vector<int64_t>>& GetAdjacency() const { return m_adjacency; }
    const std::vector<std::pair<int64_t, int64_t>>& GetEdgeIndexPairs() const { return m_edgeIndexPairs; }
    int64_t GetComponentOf(int64_t id) const;
    const std::map<int64_t, std::vector<int64_t>>& GetComponentMembers() const { return m_componentMembers; }
    int64_t GetComponentCounter() const { return m_componentCounter; }
    const std::map<int64_t, int32_t>& GetSectionMapping() const { return m_sectionMapping; }

    // [SECTION] Tracing helper graph (skeleton-space coordinates)

    // Replaces the helper nodes; the graph, the drawn pairs and the traces wait for RecalculateHelperGraph.
    void SetHelperNodes(const pointVec& nodes);
    // Appends a scene-space position; the index of an earlier node with exactly these coordinates, if any.
    int64_t InsertHelperNode(glm::vec3 position);
    // The first node with exactly these coordinates; the node count when there is none.
    int64_t GetHelperNodeIndex(const point_t& point) const;
    size_t GetHelperNodeCount() const { return m_helperNodes.size(); }
    float GetHelperGraphRadius() const { return m_helperGraphRadius; }
    void SetHelperGraphRadius(float radius) { m_helperGraphRadius = radius; }
    // Links every two nodes within the radius (inclusive), found from both ends (two parallel edges per
    // pair); copies of a node stand for its first and get no links. Returns the number of drawn pairs.
    size_t RecalculateHelperGraph();
    int64_t GetNumberOfNodesCalculated() const { return m_numberOfNodesCalculated.load(); }
    void ClearHelperGraph();
    bool GetVisualizeHelperGraph() const { return m_visualizeHelperGraph; }
    void SetVisualizeHelperGraph(bool show) { m_visualizeHelperGraph = show; }
    bool GetVisualizeAllHelperGraphEdges() const { return m_visualizeAllHelperGraphEdges; }
    void SetVisualizeAllHelperGraphEdges(bool all) { m_visualizeAllHelperGraphEdges = all; }
    // The nearest vertex (or, with onSkeleton false, helper node) to a scene-space position; a later one wins
    // only when strictly nearer.
    NearestSWCPoint GetNearestPoint(glm::vec3 position, bool onSkeleton = true) const;
    const HelperGraph& GetHelperGraph() const { return *m_helperGraph; }
    const std::vector<std::pair<int32_t, int32_t>>& GetHelperGraphEdges() const { return m_helperGraphEdges; }

    // [SECTION] Tracing paths

    // Joins the last two helper nodes of `nodes` (start, then goal) by the shortest path over the helper graph
    // and appends it to the preview (onTheFly) or the temporary trace; a straight link when direct linking is
    // on or no path exists (false then). False, with nothing changed, for fewer than two entries or an index
    // that names no helper node.
    bool ComputeShortestPath(const std::vector<int64_t>& nodes, bool onTheFly);
    // The same on a thread of the manager's; `done` gets the result on the frame thread (UpdateSynchronous).
    // A request made while one runs waits for it.
    void ComputeShortestPathInBackground(const std::vector<int64_t>& nodes, bool onTheFly,
                                         std::function<void(bool)> done);
    // Waits for the background search (if any) and applies its result now.
    void FinishBackgroundWork();
    void ClearOnTheFlyTrace();
    void ClearTempTrace();
    void UndoTempTrace();
    bool IsTempTraceEmpty() const { return m_tempTrace.empty(); }
    // Turns the temporary trace into vertices of `type` (radius 1) joined by edges; its first and last points
    // continue vertices that lie exactly there.
    void TempTracingToSWC(int32_t type);
    bool GetIsDirectLinkingEnabled() const { return m_isDirectLinkingEnabled; }
    void SetIsDirectLinkingEnabled(bool enabled) { m_isDirectLinkingEnabled = enabled; }
    void SetHoveredNode(bool hovering, glm::vec3 position);
    std::vector<TracePoint> GetOnTheFlyTrace() const;
    std::vector<TracePoint> GetTempTrace() const;
    std::vector<int64_t> GetTempTraceSegments() const;

    // [SECTION] Sholl analysis

    void SetShollOrigin(int64_t vertexId) { m_shollOrigin = vertexId; }
    // A copy of the origin vertex; radius 0 when the origin names no vertex.
    SWCP::Vertex GetShollOrigin() const;
    // Sets the step and counts the spheres that reach the farthest vertex of the origin's component; a step
    // that would need more than 125 spheres (or is not positive) switches the spheres off.
    void SetShollRadius(float step);
    float GetShollRadius() const { return m_shollRadius; }
    int32_t GetShollSphereCount() const { return m_shollSphereCount; }
    // The report text: cable length of the origin's component, crossings per sphere ("\r\n" lines); empty
    // when the origin has no component.
    std::string BuildShollReport(const std::string& units) const;
    // Writes "sholl_<date>_<time>.csv" into the user's documents and asks `capture` (may be null) for a
    // 1024 x 1024 picture of the next frame, stored beside it as a PNG. False, and logged, when the origin has
    // no component or the report cannot be written whole.
    bool ComputeShollAnalysis(const std::string& units, CaptureManager* capture);

    // [SECTION] Proofreading (frame thread, no lock)

    void SetContractedNode(int64_t id, const ContractedNode& node)
    {
        CountNodesIfStale();
        m_contractedNodes[id] = node;
    }
    const std::map<int64_t, ContractedNode>& GetContractedNodes() const
    {
        CountNodesIfStale();
        return m_contractedNodes;
    }
    void SetVisited(int64_t nodeId);
    // Reverts the last visit and stores the visited nodes; false when there is none or it was a root's.
    bool UndoLastVisit(IAnnotatedProject* project = nullptr);
    // Turns and moves the project (through the link) so that the next branch point with an unvisited branch
    // lands a quarter unit beyond `target` along the view, its open branch pointing up.
    void TeleportToNextNode(IAnnotatedProject* project, QV::Camera* camera, glm::vec3 target);
    NearestSWCPoint GetNearestNode(glm::vec3 position) const;
    // The visited nodes to and from the project store. WriteJSON is false when the store refuses the write;
    // ReadJSON is false, with nothing replayed, when there is no stored state or it does not parse.
    bool WriteJSON(IAnnotatedProject* project = nullptr);
    bool ReadJSON(IAnnotatedProject* project = nullptr);
    // The stored text of the visited nodes, and the ids read back from one (false when it does not parse).
    std::string BuildProofreadingJSON() const;
    static bool ParseProofreadingJSON(const std::string& text, std::vector<int64_t>& ids);
    int GetVisitedCount() const { return m_visitedCount; }
    int GetContractedNodeCount() const { return int(GetContractedNodes().size()); }
    const std::vector<int64_t>& GetBranchStack() const
    {
        CountNodesIfStale();
        return m_branchStack;
    }
    const std::vector<int64_t>& GetVisitHistory() const
    {
        CountNodesIfStale();
        return m_visitHistory;
    }
    glm::quat RotationBetweenVectors(glm::vec3 start, glm::vec3 dest) const;
    int64_t GetNextBranchNode();
    glm::vec3 GetUnvisitedDirection(int64_t nodeId) const;

    // [SECTION] Files

    // One SWC file per component: the path without its last four characters, the unit's number in five
    // digits, ".swc". True when every file was written (and when there is nothing to write).
    bool DumpSWC(const boost::filesystem::path& file, const ProjectIO::CoordinateFrame& frame,
                 const std::string& projectName);
    // Replaces the stored skeleton by the records of the files; the ids of each file follow those of the
    // files before it. Every file is read before the store is touched; files and lines that cannot be read
    // are logged with their numbers. False, with the store unchanged, when no record was read at all.
    bool IngestSWCs(const std::vector<boost::filesystem::path>& files, const std::string& projectName,
                    const ProjectIO::CoordinateFrame& frame);
    // Replaces the stored skeleton by a file in physical units with its y axis flipped; false, with the store
    // unchanged, when the file cannot be read or holds no record.
    bool IngestSWCFromVaa3D(const boost::filesystem::path& file, glm::vec3 volumeSize, const std::string& projectName);
    // Adds the graph's vertices and edges to the stored skeleton.
    bool IngestSWCGraph(const SWCP::Graph& graph, const ProjectIO::CoordinateFrame& frame);
    // Replaces the skeleton, in memory and in the store, by the HOC files; false, with both unchanged and the
    // reason logged, when a file holds a number that cannot be read, a line in another style (HOCReader) or
    // no point at all.
    bool IngestHOCs(const std::vector<std::string>& files, const std::string& unused,
                    const ProjectIO::CoordinateFrame& frame);
    bool DumpHOC(const boost::filesystem::path& file, const ProjectIO::CoordinateFrame& frame,
                 const std::string& projectName);
    // One table per component: the path itself, then "<path less four characters> (k).csv".
    bool DumpCSV(const boost::filesystem::path& file, const ProjectIO::CoordinateFrame& frame);
    bool DumpPositionsCSV(const boost::filesystem::path& file, const ProjectIO::CoordinateFrame& frame);
    bool DumpAdjListCSV(const boost::filesystem::path& file);
    // Replaces the skeleton in memory (not in the store) by the neurons of a JSON file of traced neurons;
    // false, with the skeleton unchanged, when the file cannot be read or is not such a file.
    bool ImportDragAndDroppedMouseLightJSON(const std::string& path);
    // Voltage series from the user's folder "voltages" under the local application data: one file per series
    // (named by its number), one voltage per line.
    void ImportVoltageData();
    bool HasVoltageData() const { return m_hasVoltageData; }
    const std::vector<std::map<int32_t, float>>& GetVoltages() const { return m_voltages; }
    float GetMinVoltage() const { return m_minVoltage; }
    float GetMaxVoltage() const { return m_maxVoltage; }

    // The "swcTypes" table to and from its CSV form ("ID,SWC Type", then id,"name" per line).
    static bool ExportSWCTypesCSV(const boost::filesystem::path& file);
    static bool ImportSWCTypesCSV(const boost::filesystem::path& file);

protected:
    // Recomputes m_vertexIndex, m_edgeIndexPairs and m_adjacency from m_graph (the contracted nodes are then
    // counted anew when next asked for); the caller holds m_mutex.
    void RebuildMaps();
    // The contracted nodes from the vertices and edges, visits kept where a node still is one. Counted on the
    // frame thread when a proofreading call first needs them after an edit: a trace adds its vertices and
    // edges one by one, and a count after each would walk a large skeleton as often.
    void CountNodesIfStale() const;
    void ComputeContractedNodes() const;
    // Numbers the components anew, 1, 2, ... in the order of their first vertex; takes m_mutex.
    void ComputeComponents();

private:
    // The walk under Dfs and DfsComponentPainter: marks every vertex reachable from start without passing
    // through excludedId and hands each newly reached one to `reached` (which may be empty).
    void WalkFrom(int64_t start, std::map<int64_t, bool>& visited, int64_t excludedId,
                  const std::function<void(int64_t)>& reached) const;
    struct ExportUnit
    {
        std::vector<SWCP::Vertex> vertices;
        std::vector<int64_t> parentNumbers;
    };
    std::vector<ExportUnit> BuildExportUnits() const;
    void StoreVertex(const SWCP::Vertex& vertex);
    // The proofreading visits of the current experiment: they name vertices of the stored skeleton.
    static constexpr const char* k_proofreadingRecord = "swcProofreading";
    void ReplaceStoredSkeleton();
    // Ends an import's batch; false (and a log line) when it could not be stored.
    bool CommitImportedSkeleton(ProjectIO::DBAccessor::BatchScope& batch);
    void DeleteProofreadingFile(const std::string& projectName);
    glm::vec3 ToSkeletonSpace(glm::vec3 scenePosition) const;
    void RemoveFromComponent(int64_t component, int64_t id);
    // A finished search: the path from the goal back to the start (empty when the goal was not reached).
    struct PathResult
    {
        bool found = false;
        int64_t start = 0;
        int64_t goal = 0;
        bool onTheFly = false;
        std::vector<int64_t> path;
        std::function<void(bool)> done;
    };
    // The A* search over the helper graph; the caller holds m_mutex.
    void SearchLocked(PathResult& result) const;
    // Appends a finished search to its trace (takes m_mutex); false for a straight link.
    bool ApplyPath(const PathResult& result);
    glm::mat4 ProjectTransform() const;
    bool IsVisitedVertex(int64_t id) const;
    void SetVisitedVertex(int64_t id, bool visited);
    const std::vector<int64_t>& Neighbours(int64_t id) const;
    void JoinBackgroundSearch();

    glm::mat4 m_transform{1.0f};
    SWCP::Graph m_graph;
    std::map<int64_t, std::vector<int64_t>> m_adjacency;
    std::map<int64_t, int32_t> m_vertexIndex;
    std::vector<std::pair<int64_t, int64_t>> m_edgeIndexPairs;
    mutable std::mutex m_mutex;
    // Set on the frame thread, read by the drawing worker.
    std::atomic<bool> m_showSWC{true};
    bool m_loopControl = false;
    bool m_componentColoring = true;
    int32_t m_visitedCount = 0;
    int64_t m_componentCounter = 0;
    std::map<int64_t, int64_t> m_componentOf;
    std::map<int64_t, std::vector<int64_t>> m_componentMembers;
    std::map<int64_t, int32_t> m_sectionMapping;
    ProjectIO::DBAccessor m_db;
    // Derived from the skeleton on demand (CountNodesIfStale), hence mutable.
    mutable std::map<int64_t, ContractedNode> m_contractedNodes;
    mutable std::vector<int64_t> m_branchStack;
    mutable std::vector<int64_t> m_visitHistory;
    mutable bool m_nodesStale = false;
    std::shared_ptr<ISkeletonProjectLink> m_link;

    pointVec m_helperNodes;
    std::unique_ptr<HelperGraph> m_helperGraph;   // never null
    std::vector<std::pair<int32_t, int32_t>> m_helperGraphEdges;
    float m_helperGraphRadius = 15.0f;
    std::atomic<int64_t> m_numberOfNodesCalculated{0};
    std::atomic<bool> m_visualizeHelperGraph{false};
    std::atomic<bool> m_visualizeAllHelperGraphEdges{true};
    std::vector<TracePoint> m_onTheFlyTrace;
    std::vector<TracePoint> m_tempTrace;
    std::vector<int64_t> m_tempTraceSegments;
    std::atomic<bool> m_isDirectLinkingEnabled{false};
    glm::vec3 m_hoveredPosition{0.0f};
    bool m_isHovering = false;

    // The background search: one thread at a time, joined before the next and at destruction; its result
    // waits in m_finished (under m_finishedMutex) for the frame thread.
    std::thread m_searchThread;
    std::mutex m_finishedMutex;
    std::deque<PathResult> m_finished;

    std::atomic<int64_t> m_shollOrigin{std::numeric_limits<int64_t>::min()};
    float m_shollRadius = 0.0f;
    int32_t m_shollSphereCount = 0;
    bool m_hasVoltageData = false;
    std::vector<std::map<int32_t, float>> m_voltages;
    float m_minVoltage = std::numeric_limits<float>::max();
    float m_maxVoltage = std::numeric_limits<float>::lowest();
};
