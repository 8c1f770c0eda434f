#pragma once

// The boxes a user draws around objects to be followed through the time points of a project: one box per
// number, each belonging to the time point it was drawn at, with 8 corner and 12 edge grab handles in the
// tracker's own object scene (one group per box, named by its number). Boxes live in the project's object space;
// the store keeps them in voxel units, one 28-byte record per box:
//
//   key   <experiment>::autoTracking::boxes::<number>
//   value six little-endian float32 (min x, y, z, max x, y, z, each divided by the stored "voxelSize") and the
//         int32 time point
//
// Each record is one store write, so a save interrupted at any moment leaves a box either as it was or as it
// became. While "demoMode" is set or a multiplayer session is active boxes change in memory only.
//
// Hand arguments are true for the right hand and false for the left; a pair with a negative box number means
// "none". The calls a project makes of the tracker are virtual: tests watch them through a recording kind made
// by the scene object factory (Scene/Projects/SceneObjectFactory.h).

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include <glm/glm.hpp>

#include "Platform/HelperProcess.h"
#include "ProjectFileIO/DBAccessor.h"
#include "TsApi.h"

class IAnnotatedProject;
class IGeometryRenderer;
class InteractivePoint;
class ManagerServices;
class ObjectScene;

class TS_API AutoTracker
{
public:
    static constexpr const char* k_recordPrefix = "autoTracking::boxes::";
    static constexpr size_t k_recordSize = 28;

    struct BoundingBox
    {
        glm::vec3 min{0.0f};
        glm::vec3 max{0.0f};
        int32_t frame = 0;
        // Corner i lies at max.x when bit 0 of i is set (min.x otherwise), y with bit 1, z with bit 2.
        std::array<std::shared_ptr<InteractivePoint>, 8> corners;
        // At the midpoints of the corner pairs of k_cuboidEdges.
        std::array<std::shared_ptr<InteractivePoint>, 12> edges;
    };
    using HandlePair = std::pair<int, int>;

    // What the tracking pass asks of the project that owns the tracker (the project sets them; unset ones do
    // nothing): stop the playback of its time points, and reload its lineage tracks from the store.
    struct ProjectHooks
    {
        std::function<void()> stopPlayback;
        std::function<void()> reloadTracks;
    };

    AutoTracker(ManagerServices* core, bool attached);
    virtual ~AutoTracker();
    AutoTracker(const AutoTracker&) = delete;
    AutoTracker& operator=(const AutoTracker&) = delete;

    // Keeps the store and loads its boxes; records already held by number are replaced, others stay.
    virtual void InjectDB(const ProjectIO::DBAccessor& db);
    void LoadFromDB(const ProjectIO::DBAccessor& db) { InjectDB(db); }

    // A box at the current time point spanning two opposite corners (clamped to the volume); its number.
    int AddBox(const glm::vec3& a, const glm::vec3& b);
    void RemoveBox(int box);
    void RemoveAllBoxes();
    // Drags what the hand hovers; `target` becomes the position actually used.
    void MoveCorner(glm::vec3& target, bool rightHand);
    void MoveEdge(glm::vec3& target, bool rightHand);
    // Writes the box's record; false when it could not be written (also for an unknown box). In demo mode or a
    // multiplayer session nothing is written and the answer is true.
    bool SaveBox(int box);
    void Update(IGeometryRenderer* renderer);
    // Announces every box on the console, skipping flat ones, follows each through the later time points with
    // the tracking helper and stores what it found as a lineage track of the project, then reloads the project's
    // tracks. The handles are off while it runs; it blocks the calling thread.
    //
    // The helper is the Python tool script k_helperScript of the folder k_helperFolder (Platform/HelperProcess.h).
    // It is given, as arguments:
    //   --frames <folder>       a private folder with one file per time point from the box's to the last,
    //                           "frame_<t>.raw" (t in four digits): the chosen channel of the whole volume at
    //                           full resolution, x fastest, little-endian samples of --bytesPerSample bytes
    //   --size X Y Z            the volume in voxels
    //   --bytesPerSample B      1, 2 or 4
    //   --firstFrame T --lastFrame L
    //   --box x0 y0 z0 x1 y1 z1 the box in voxels of its time point T (x0 <= x < x1)
    //   --voxelSize vx vy vz --channel C --lambda W  ("AutoTrackerLambdaTTA")
    // and answers on its standard output as Annotations/AutoTracker/TrackAnswer.h describes. A helper that is
    // missing, fails, runs out of the pass's time or answers badly leaves the store as it was and says so.
    virtual void RunTracking(int inferenceChannel);
    static constexpr const char* k_helperFolder = "autoTrackerRunner";
    static constexpr const char* k_helperScript = "trackBoundingBox.py";
    // The answer cap and the time the whole pass may take (every box's run shares it).
    void SetHelperLimits(const Platform::HelperLimits& limits) { m_helperLimits = limits; }
    void SetProjectHooks(ProjectHooks hooks) { m_hooks = std::move(hooks); }

    HandlePair GetHoveredCorner(bool rightHand) const { return m_hoveredCorner[rightHand ? 0 : 1]; }
    HandlePair GetHoveredEdge(bool rightHand) const { return m_hoveredEdge[rightHand ? 0 : 1]; }
    void SetHoveredCorner(int box, int corner, bool rightHand) { m_hoveredCorner[rightHand ? 0 : 1] = {box, corner}; }
    void SetHoveredEdge(int box, int edge, bool rightHand) { m_hoveredEdge[rightHand ? 0 : 1] = {box, edge}; }
    std::array<bool, 2> GetMenuRefresh() const { return m_menuRefresh; }
    void SetMenuRefresh(bool refresh) { m_menuRefresh = {refresh, refresh}; }
    // The hand's page has refreshed; the other hand's request stays.
    void ClearMenuRefresh(bool rightHand) { m_menuRefresh[rightHand ? 0 : 1] = false; }
    void SetRemovalMark(bool mark, bool rightHand) { m_removalMark[rightHand ? 0 : 1] = mark; }
    void RequestDraw(bool draw) { m_drawRequested = draw; }
    void SetBoxToSave(int box) { m_boxToSave = box; }

    const std::map<int, BoundingBox>& GetBoxes() const { return m_boundingBoxes; }
    std::shared_ptr<ObjectScene> GetHandleScene() const { return m_handleScene; }
    bool GetIsAttached() const { return m_attached; }
    const ProjectIO::DBAccessor& GetDB() const { return m_db; }

private:
    IAnnotatedProject* Project() const;
    bool StoreLocked() const;
    glm::vec3 VoxelSize() const;
    glm::vec3 Clamp(const glm::vec3& p) const;
    void CreateHandles(int box);
    static void PlaceHandles(BoundingBox& box);
    // One box through the helper; false (with the console told why) when nothing was stored.
    bool TrackBox(int number, const BoundingBox& box, int channel, float lambda,
                  std::chrono::steady_clock::time_point deadline);

    ManagerServices* m_core;
    bool m_attached;
    ProjectIO::DBAccessor m_db;
    std::shared_ptr<ObjectScene> m_handleScene;
    int m_lastFrame = -1;
    bool m_drawRequested = false;
    int m_boxToSave = -1;
    std::array<bool, 2> m_menuRefresh{true, true};
    std::array<bool, 2> m_removalMark{false, false};
    std::map<int, BoundingBox> m_boundingBoxes;
    std::array<HandlePair, 2> m_hoveredCorner{HandlePair{-1, -1}, HandlePair{-1, -1}};
    std::array<HandlePair, 2> m_hoveredEdge{HandlePair{-1, -1}, HandlePair{-1, -1}};
    ProjectHooks m_hooks;
    Platform::HelperLimits m_helperLimits{size_t(1) << 20, std::chrono::hours(4)};
};
