#pragma once

// The cell lineages of one project: points at time frames, links from parent to child points, and tracks, the
// chains of points that run on without a division or a merge, each with one colour.
//
// Units: in memory a position is physical with the origin at the volume's centre; in the store it is in voxels
// (divided by the plain key "voxelSize", (1, 1, 1) when absent, on every save, multiplied on loading).
//
// Store keys, each "<experiment>::<key>":
//   "lineageTrackingPoints::%lld"   TrackingPoint, 26 bytes (id, timepoint, x, y, z, version)
//   "lineageTrackingLinks::%lld-%lld"  TrackingLink, 16 bytes (parent, child)
//   "lineageTrackingTracks::%lld"   TrackingTrack, 30 bytes (id, first point, r, g, b, version)
//   "multiTracking::..."            older series records (rgb, count, then frame + xyz): loaded once as tracks,
//                                   written again under the keys above and removed
//
// Writing: each edit writes or deletes its records at once, except while the configuration flag "demoMode" is
// set or the multiplayer client is active; memory changes either way. A manager without a Core (the
// project-metadata exports and imports) writes as if not connected.
//
// Sharing: structural edits publish the whole graph with its SHA-256 hash; every frame the graph of the room
// replaces the local one when its hash differs from the one last published or taken over.
//
// Links may form cycles (imported files and peers are not checked for them): every walk along parents or
// children visits a point at most once, so cycles are drawn and edited without looping.
//
// Threads: the frame thread only.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include <boost/filesystem/path.hpp>
#include <glm/glm.hpp>

#include "SceneObjects/InteractiveObject/ManagerServices.h"
#include "ProjectFileIO/CoordinateFrame.h"
#include "ProjectFileIO/DBAccessor.h"
#include "Framework/QVRecords.h"
#include "TsApi.h"

class IAnnotatedProject;
class IGeometryRenderer;
class LabelTextureFactory;
class ObjectScene;
namespace QV
{
class Texture;
}

class TS_API LineageTrackingManager
{
public:
    using TrackingPoint = LineageTrackingManagerRecords::TrackingPoint;
    using TrackingLink = LineageTrackingManagerRecords::TrackingLink;
    using TrackingTrack = LineageTrackingManagerRecords::TrackingTrack;
    using TrackingGraph = LineageTrackingManagerRecords::TrackingGraph;
    using OnionPointSeries = LineageTrackingManagerRecords::OnionPointSeries;
    using FramePositions = std::map<int32_t, glm::vec3>;

    LineageTrackingManager();
    virtual ~LineageTrackingManager();
    LineageTrackingManager(const LineageTrackingManager&) = delete;
    LineageTrackingManager& operator=(const LineageTrackingManager&) = delete;

    // [SECTION] Set-up and loading

    virtual void InjectCore(ManagerServices* core) { m_core = core; }
    // The services the owning project injected (null for a detached manager).
    ManagerServices* GetServices() const { return m_core; }
    // Keeps the store and loads the lineage of its current experiment. A damaged record is skipped with a log
    // line; the rest loads.
    virtual void InjectDB(const ProjectIO::DBAccessor& db);
    void LoadFromDB();

    const ProjectIO::DBAccessor* GetInjectedDB() const { return m_hasDb ? &m_db : nullptr; }
    std::shared_ptr<ObjectScene> GetObjectScene() const { return m_objectScene; }

    // [SECTION] Colours

    static std::string GetLineageColorName(int index);
    static glm::ivec3 GetLineageColorValue(int index);
    static int GetLineageColorByName(const std::string& name);
    static int GetLineageColorByValue(const glm::ivec3& colour);
    static float GetTrackingPointRadius() { return 0.003f; }

    // [SECTION] Queries

    const TrackingGraph& GetGraph() const { return m_graph; }
    int32_t GetFrameFromID(int64_t id) const;
    glm::vec3 GetPositionFromID(int64_t id) const;
    int64_t GetTrackFromPoint(int64_t id) const;
    glm::ivec3 GetColorFromID(int64_t id) const;
    int64_t GetTrackFromEdge(int64_t parentId, int64_t childId) const;
    bool HasChildren(int64_t id) const;
    // Parents and children of a point (empty sets for an unknown one).
    const std::set<int64_t>& GetParents(int64_t id) const;
    const std::set<int64_t>& GetChildren(int64_t id) const;
    const std::set<int64_t>& GetVisiblePoints() const { return m_visiblePoints; }
    int64_t GetNextPointID() const;
    int64_t GetNextTrackID() const;

    int64_t GetPointOfInterest() const { return m_pointOfInterest; }
    bool GetShowPoints() const { return m_showPoints; }
    void SetShowPoints(bool show) { m_showPoints = show; }
    std::pair<bool, bool> GetAreMenusDirty() const { return m_areMenusDirty; }
    void SetAreMenusDirty(std::pair<bool, bool> dirty) { m_areMenusDirty = dirty; }
    bool IsDirty() const { return m_isDirty; }

    // [SECTION] Editing

    int64_t InsertPoint(const glm::vec3& position, int32_t frame, const glm::ivec3& colour, bool addObject);
    // Appends the positions as one track of consecutive points; `frame` says in which origin and units they are
    // given. Changes only the graph: the lookup tables follow at the next rebuild.
    bool AddOnionSeries(const FramePositions& positions, const ProjectIO::CoordinateFrame& frame,
                        const glm::ivec3& colour, bool save);
    void InsertEdge(int64_t parentId, int64_t childId);
    void DeleteEdge(int64_t parentId, int64_t childId);
    void DeletePoint(int64_t id);
    void DeleteTrack(int64_t trackId);
    void DeleteAllTracks();
    void DeleteHighlightedObject(bool hand, bool wholeTrack);
    void MovePoint(int64_t id, const glm::vec3& position, bool commit);
    void RecolorHighlightedTrack(bool hand, const glm::ivec3& colour);
    void SetHighlightedPoint(bool hand, int64_t id) { m_highlightedPoints[hand] = id; }
    void SetHighlightedLink(bool hand, const TrackingLink& link) { m_highlightedLinks[hand] = link; }
    int64_t GetHighlightedPoint(bool hand) const { return m_highlightedPoints[hand]; }
    TrackingLink GetHighlightedLink(bool hand) const { return m_highlightedLinks[hand]; }

    // [SECTION] Sharing

    // Publishes the graph and its hash to the room (nothing without a Core).
    void UpdateWorldState();
    // Takes the room's graph over when its hash differs from the one last seen.
    void ReceiveWorldState();
    const std::string& GetMultiTrackingHash() const { return m_multiTrackingHash; }
    // The shared form of a graph and its hash (64 lower-case hexadecimal characters).
    static std::string EncodeGraph(const TrackingGraph& graph);
    static std::string HashGraph(const TrackingGraph& graph);

    // [SECTION] Drawing

    // Draws the current frame's lineages and keeps the grabbable objects of its points and links.
    virtual void Update(IAnnotatedProject* project, IGeometryRenderer* renderer, LabelTextureFactory* labels);
    // The same for a frame and a label offset given (what Update reads from a voxel project: its current frame,
    // and 0.015 times the third column of its inverse placement).
    void UpdateFrame(int32_t frame, const glm::vec3& labelOffset, IGeometryRenderer* renderer,
                     LabelTextureFactory* labels);
    void SetEnabledLinks(bool enabled);

    // [SECTION] Files

    bool DumpCSV(const boost::filesystem::path& file, const ProjectIO::CoordinateFrame& frame) const;
    // Replaces the stored lineage of the current experiment by the file's; the graph in memory is left empty
    // until the next LoadFromDB. False, with nothing changed, when the file cannot be read or a line is bad.
    bool IngestCSV(const boost::filesystem::path& file, const ProjectIO::CoordinateFrame& frame);

private:
    using Neighbours = std::pair<std::set<int64_t>, std::set<int64_t>>; // parents, children

    bool WritesAllowed() const;
    glm::vec3 GetVoxelSize() const;
    void SavePoint(TrackingPoint point);
    void SaveLink(const TrackingLink& link);
    void SaveTrack(const TrackingTrack& track);
    void DeletePointRecord(int64_t id);
    void DeleteLinkRecord(const TrackingLink& link);
    void DeleteTrackRecord(int64_t trackId);

    void ClearLookupTables();
    void RebuildLookupTables();
    int64_t CreateTrack(int64_t pointId, const glm::ivec3& colour);
    void AssignTrack(int64_t pointId, int64_t trackId);
    glm::ivec3 TrackColour(int64_t trackId) const;
    void ClearSceneGroups();

    void RebuildSceneObjects(int32_t frame);
    void DrawTrail(IGeometryRenderer& renderer, int64_t pointId, bool recursive) const;
    bool ChildrenAllAfterFrame(int64_t pointId, int32_t frame) const;

    ProjectIO::DBAccessor m_db;
    bool m_hasDb = false;
    ManagerServices* m_core = nullptr;
    std::shared_ptr<ObjectScene> m_objectScene;
    bool m_enabledLinks = false;
    TrackingGraph m_graph;
    std::map<int64_t, Neighbours> m_adjacencyList;
    std::map<int32_t, std::set<int64_t>> m_framePoints;
    std::map<int64_t, int64_t> m_pointTrackMap;
    std::array<TrackingLink, 2> m_highlightedLinks{};
    std::array<int64_t, 2> m_highlightedPoints{-1, -1};
    int64_t m_pointOfInterest = -1;
    bool m_isDirty = false;
    std::set<int64_t> m_visiblePoints;
    bool m_showPoints = true;
    int32_t m_lastFrame = -1;
    std::pair<bool, bool> m_areMenusDirty{false, false};
    float m_radiusMultiplier = 1.0f;
    std::map<int64_t, std::shared_ptr<QV::Texture>> m_seriesLabels;
    std::string m_multiTrackingHash;
    // Callbacks of the scene objects hold this weakly: an object that outlives the manager does nothing.
    std::shared_ptr<LineageTrackingManager*> m_self;
};
