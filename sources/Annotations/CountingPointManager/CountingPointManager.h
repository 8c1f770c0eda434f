#pragma once

// CountingPointManager: the counting points of one project, marks users set in the volume in one of seven
// colours to count objects such as cells. It keeps the point list with a per-colour count table, the temp
// points (candidates from automatic counting or added while proofreading, committed or discarded by the user),
// the last discarded temp points and the display flags the counting tool and the menus read.
//
// In memory a position is in physical units about the volume centre; stored it is in voxels about the centre
// (divided by the project's "voxelSize"). Each change is written to the project's store at once (unless in demo
// mode or in a multiplayer room) and reported to the multiplayer client.
//
// Stored under the current experiment: "countingPoints::<id>" (20 bytes), "countUniqueID" (raw int32),
// "lastTempPoints" (count + xyz, memory units); "points::..." is an older form migrated on load.
//
// The calls a project makes of it are virtual: tests watch them through a recording kind made by the scene
// object factory (Scene/Projects/SceneObjectFactory.h).

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <glm/glm.hpp>

#include "SceneObjects/InteractiveObject/ManagerServices.h"
#include "ProjectFileIO/CoordinateFrame.h"
#include "ProjectFileIO/DBAccessor.h"
#include "Framework/QVRecords.h"
#include "TsApi.h"

class IAnnotatedProject;
class CountProofreader;
class IGeometryRenderer;
class IRoomText;

class TS_API CountingPointManager
{
public:
    using ColorPoint = CountingPointManagerRecords::ColorPoint;

    static constexpr const char* k_pointPrefix = "countingPoints::";
    static constexpr const char* k_olderPointPrefix = "points::";
    static constexpr const char* k_uniqueIDKey = "countUniqueID";
    static constexpr const char* k_lastTempPointsKey = "lastTempPoints";
    // A commit of temp points leaves the list unreported to the room from this many points on.
    static constexpr size_t k_reportLimit = 3000;
    static constexpr float k_proofOutputSeconds = 30.0f;
    // Identifiers from a room at or above this are refused: the next insert must still fit an int32.
    static constexpr int32_t k_maxSharedUniqueID = 0x7fffff00;
    // Import files larger than this are refused.
    static constexpr size_t k_maxImportBytes = size_t(1) << 30;

    struct ColorPointCompare
    {
        bool operator()(const ColorPoint& a, const ColorPoint& b) const { return a.color < b.color; }
    };

    CountingPointManager();
    virtual ~CountingPointManager() = default;
    CountingPointManager(const CountingPointManager&) = delete;
    CountingPointManager& operator=(const CountingPointManager&) = delete;

    virtual void InjectCore(ManagerServices* core) { m_core = core; }
    // The services the owning project injected (null for a detached manager).
    ManagerServices* GetServices() const { return m_core; }
    // Keeps the store and loads the points from it. A record that cannot be read is logged and skipped.
    virtual void InjectDB(const ProjectIO::DBAccessor& db);
    // Draws the counting points of the current frame and advances the proofreading results timer.
    virtual void Update(float seconds, IGeometryRenderer* renderer, IRoomText* room, IAnnotatedProject* project);
    // Sends the points and the colour counts to the room.
    void SyncCountingPoints();

    // [SECTION] Editing
    void InsertPoint(const glm::vec3& position, int32_t color);
    void ErasePoint(const ColorPoint& point);
    void EraseAllPoints();
    void AddTempPoint(const glm::vec3& position);
    void InsertTempPoints(const std::vector<glm::vec3>& points, const std::pair<glm::vec3, glm::vec3>& box);
    void ClearTempPoints(bool commit);
    void ChooseTempPointsList(bool keepCurrent);
    void EraseProofPoint(const glm::vec3& position, int32_t uniqueID);
    void MoveProofPoint(const glm::vec3& from, const glm::vec3& to);
    ColorPoint GetNearestPoint(const glm::vec3& position) const;
    std::pair<int32_t, glm::vec3> GetNearestProofPoint(const glm::vec3& position) const;
    void ResetCountMap();
    // Writes the points strictly inside the project's region of interest into its renderer's masked volume
    // (zeroed first) and switches the renderer to the masked volume. Frame thread, with the GL context.
    void CreateMaskRasterWithPoints(IAnnotatedProject* project);
    // The compute work groups that cover `points` points in 512-point rows and 512-row layers, four
    // invocations per group and axis.
    static glm::uvec3 MaskRasterWorkGroups(size_t points);

    // [SECTION] Proofreading sessions (on the proofreaders of the current and main projects)
    void SetupProofreading();
    void StartProofreading();
    void StopProofreading();
    void ResumeProofreading();

    // [SECTION] Files. Exports replace the file atomically; imports read the whole file first and replace the
    // stored points in one write only when every row taken is valid.
    bool DumpCSV(const boost::filesystem::path& file, const ProjectIO::CoordinateFrame& frame) const;
    bool DumpJSON(const boost::filesystem::path& file, const ProjectIO::CoordinateFrame& frame) const;
    bool IngestCSV(const boost::filesystem::path& file, const ProjectIO::CoordinateFrame& frame);
    bool IngestJSON(const boost::filesystem::path& file, const ProjectIO::CoordinateFrame& frame);
    bool IngestCSVFromVaa3D(const boost::filesystem::path& file, const glm::vec3& volumeSize);
    // The message of the last import that failed ("" after a success).
    const std::string& GetLastImportError() const { return m_lastImportError; }

    // [SECTION] Accessors
    std::map<int32_t, int32_t> GetCountMap() const { return m_countMap; }
    std::vector<ColorPoint> GetCountPointList() const { return m_points; }
    std::vector<glm::vec3> GetTempPoints() const;
    std::vector<glm::vec3> GetLastTempPoints() const { return m_lastTempPoints; }
    int32_t GetTotalCount() const { return m_totalCount; }
    int32_t GetNextUniqueID() const { return m_nextUniqueID; }
    int32_t GetTempPointCount() const;
    float GetDefaultPointRadius() const { return m_defaultPointRadius; }
    int32_t GetState() const { return m_state; }
    void SetState(int32_t state) { m_state = state; }
    int32_t GetAutoCountColor() const { return m_autoCountColor; }
    void SetAutoCountColor(int32_t color) { m_autoCountColor = color; }
    void SetShowCount(bool show, std::pair<bool, bool> menusDirty = {true, true});
    void SetShowOutsideROI(bool show, std::pair<bool, bool> menusDirty = {true, true});
    void SetShowOutsideCutplanes(bool show, std::pair<bool, bool> menusDirty = {true, true});
    bool GetShowCount() const { return m_showCount; }
    bool GetShowOutsideROI() const { return m_showOutsideROI; }
    bool GetShowOutsideCutplanes() const { return m_showOutsideCutplanes; }
    bool GetShowLastProofOutput() const { return m_showLastProofOutput; }
    void SetShowLastProofOutput(bool show) { m_showLastProofOutput = show; }
    bool GetDrawLastTempPoints() const { return m_drawLastTempPoints; }
    void SetDrawLastTempPoints(bool draw);
    bool GetDrawTempPoints() const;
    void SetDrawTempPoints(bool draw);
    std::pair<bool, bool> GetAreMenusDirty() const { return m_areMenusDirty; }
    void SetAreMenusDirty(std::pair<bool, bool> dirty) { m_areMenusDirty = dirty; }
    bool GetColorVisible(int32_t color);
    void SetColorVisible(int32_t color, bool visible) { m_colorVisible[color] = visible; }
    float GetProofOutputTimer() const { return m_proofOutputTimer; }
    const ProjectIO::DBAccessor* GetInjectedDB() const { return m_db ? &*m_db : nullptr; }

    static glm::tvec3<int> GetColorByID(int32_t id);
    static std::string GetColorNameByID(int32_t id);
    // The id of one of the names "Red" to "Eraser" (exact text); -1 for any other text.
    static int32_t GetColorIDByName(const std::string& name);

private:
    bool StoringAllowed() const;
    glm::vec3 VoxelSize() const;
    bool MakeKey(const std::string& name, std::string& key) const;
    void StorePoint(const ColorPoint& point, const glm::vec3& voxelSize);
    void StoreUniqueID();
    void DeleteStoredPoint(int32_t uniqueID);
    void ReportToMultiplayer();
    void MarkChanged();
    void DiscardCurrentSession();
    CountProofreader* CurrentProofreader() const;
    CountProofreader* MainProofreader() const;
    void TakeOverRoomState();
    // Replaces the stored points by `points` (stored form) in one write; the caller validated every row.
    bool ReplaceStoredPoints(const std::vector<ColorPoint>& points);

    int32_t m_totalCount = 0;
    int32_t m_nextUniqueID = 0;
    // Guards m_drawTempPoints and m_tempPoints: the automatic counter hands its candidates over from a worker.
    mutable std::mutex m_tempPointsMutex;
    std::vector<ColorPoint> m_points;
    std::vector<glm::vec3> m_tempPoints;
    std::vector<glm::vec3> m_lastTempPoints;
    std::map<int32_t, int32_t> m_countMap;
    std::map<int32_t, bool> m_colorVisible;
    // Atomic, as are the menus' flags: the worker's candidates (InsertTempPoints) set them while frames read them.
    std::atomic<bool> m_showCount{true};
    bool m_showOutsideROI = false;
    bool m_showOutsideCutplanes = true;
    bool m_drawTempPoints = false;
    bool m_drawLastTempPoints = false;
    bool m_showLastProofOutput = false;
    struct MenusDirty
    {
        MenusDirty() = default;
        MenusDirty& operator=(std::pair<bool, bool> dirty)
        {
            first = dirty.first;
            second = dirty.second;
            return *this;
        }
        operator std::pair<bool, bool>() const { return {first.load(), second.load()}; }
        std::atomic<bool> first{false};
        std::atomic<bool> second{false};
    };
    MenusDirty m_areMenusDirty;
    float m_defaultPointRadius = 0.005f;
    std::optional<ProjectIO::DBAccessor> m_db;
    ManagerServices* m_core = nullptr;
    int32_t m_autoCountColor = 0;
    int32_t m_state = 0;
    float m_proofOutputTimer = 31.0f;
    std::string m_lastImportError;
};
