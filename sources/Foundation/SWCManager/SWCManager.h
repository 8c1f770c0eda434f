#pragma once

// SWCManager: the neuron skeleton of one project experiment, a forest of vertices (position, radius, structure
// type) joined by parent-child edges.
//
// Memory and store. The skeleton is held as an SWCP::Graph with maps derived from it (id -> position in the
// vertex list, neighbour lists, drawn index pairs, connected components). Every edit is written to the
// project store at once (keys and units: ProjectFileIO/SkeletonRecords.h), unless the configuration bool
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
// Files. Exports read the skeleton in memory (physical units, origin at the volume's centre) and convert into
// the caller's frame; imports write straight into the store, and the skeleton is seen in memory after the
// next InjectDB. Per-component exports number every component from its first member: the root is 1, the
// rest follow in depth-first pre-order (DfsCollect).

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <glm/glm.hpp>

#include "Foundation/Voxels/SWCGraph.h"
#include "ProjectFileIO/CoordinateFrame.h"
#include "ProjectFileIO/DBAccessor.h"
#include "TsApi.h"

class IAnnotatedProject;
class IGeometryRenderer;

struct SWCVertexInfo
{
    float radius = 0.0f;
    glm::vec3 position{0.0f};
};

class TS_API SWCManager
{
public:
    // A proofreading node; the proofreading tools fill these.
    struct ContractedNode
    {
        bool isReady = false;
    };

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
    // Builds the skeleton's geometry into renderer; on a worker thread. Draws nothing in this build.
    virtual void Update(IGeometryRenderer*, IAnnotatedProject*, float) {}
    // The frame-thread part of the drawing.
    virtual void UpdateSynchronous(IGeometryRenderer*, IAnnotatedProject*) {}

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
    // without vertex). Helper nodes (`skeleton` false) belong to the tracing aids, not built here: the answer
    // is the same as for a missing vertex.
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
    // Recomputes m_vertexIndex, m_edgeIndexPairs and m_adjacency from m_graph; the caller holds m_mutex.
    void RebuildMaps();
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
    void ReplaceStoredSkeleton();
    void DeleteProofreadingFile(const std::string& projectName) const;
    glm::vec3 ToSkeletonSpace(glm::vec3 scenePosition) const;
    void RemoveFromComponent(int64_t component, int64_t id);

    glm::mat4 m_transform{1.0f};
    SWCP::Graph m_graph;
    std::map<int64_t, std::vector<int64_t>> m_adjacency;
    std::map<int64_t, int32_t> m_vertexIndex;
    std::vector<std::pair<int64_t, int64_t>> m_edgeIndexPairs;
    std::mutex m_mutex;
    bool m_showSWC = true;
    bool m_loopControl = false;
    bool m_componentColoring = true;
    int32_t m_visitedCount = 0;
    int64_t m_componentCounter = 0;
    std::map<int64_t, int64_t> m_componentOf;
    std::map<int64_t, std::vector<int64_t>> m_componentMembers;
    std::map<int64_t, int32_t> m_sectionMapping;
    ProjectIO::DBAccessor m_db;
    std::map<int64_t, ContractedNode> m_contractedNodes;
    bool m_hasVoltageData = false;
    std::vector<std::map<int32_t, float>> m_voltages;
    float m_minVoltage = std::numeric_limits<float>::max();
    float m_maxVoltage = std::numeric_limits<float>::lowest();
};
