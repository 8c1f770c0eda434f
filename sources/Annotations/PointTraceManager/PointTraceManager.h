#pragma once

// The point traces of one project: seven series, one per colour, each a position per time frame, drawn as glow
// points (and, in a time series, a line through them with a marker at the current frame).
//
// Units: in memory a position is physical with the origin at the volume's centre; in the store it is in voxels
// (divided by the plain key "voxelSize", (1, 1, 1) when absent).
//
// Store keys, each "<experiment>::<key>": "tracking::<series name>" holds the whole series (name, count, then
// frame + xyz per point), rewritten on every insert and erase unless "demoMode" is set. "traces::<...>" is the
// older form in physical units: migrated once when the store is injected. A record whose name is not one of
// the seven series is left in the store and not loaded.
//
// Files: CSV ("series,frame,x,y,z") and JSON ({"traceList": {<series>: [{"frame", "x", "y", "z"}]}}). Imports
// read and check the whole file first, then replace the stored series in one write batch; a file that cannot
// be read leaves the store as it was. Exports write the file atomically and report a failure.
//
// Threads: the frame thread only.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <glm/glm.hpp>

#include "ProjectFileIO/CoordinateFrame.h"
#include "ProjectFileIO/DBAccessor.h"
#include "Framework/QVRecordsAnnotations.h"
#include "TsApi.h"

class IAnnotatedProject;
class IGeometryRenderer;

class TS_API PointTraceManager
{
public:
    using Trace = PointTraceManagerRecords::Trace;
    using FrameIndex = Trace::PointMap::key_type;
    static constexpr int k_seriesCount = 7;

    struct NearestTracePoint
    {
        FrameIndex frame = 0xFFFFFFFFu;
        int series = 7;
        glm::vec3 position{0.0f};
    };

    PointTraceManager();
    virtual ~PointTraceManager();
    PointTraceManager(const PointTraceManager&) = delete;
    PointTraceManager& operator=(const PointTraceManager&) = delete;

    // Keeps the store, migrates the older records and loads the stored series. A record that cannot be read is
    // skipped with a log line.
    virtual void InjectDB(const ProjectIO::DBAccessor& db);
    const ProjectIO::DBAccessor* GetInjectedDB() const { return m_hasDb ? &m_dbAccessor : nullptr; }

    static glm::ivec3 GetColorByID(int id);
    static const char* GetColorNameByID(int id);
    // 0-6 for the series names, 7 for "Eraser", -1 for anything else.
    static int GetIDNameByColor(const std::string& name);

    void InsertPoint(int series, FrameIndex frame, const glm::vec3& position);
    void ErasePoint(int series, FrameIndex frame);
    void ClearAllTrace();

    // (true, a stored point) or (false, an interpolated or no position).
    std::pair<bool, glm::vec3> GetPositionAtFrame(int series, FrameIndex frame) const;
    std::pair<bool, glm::vec3> GetPositionLowerBoundAtFrame(int series, FrameIndex frame) const;
    std::pair<bool, glm::vec3> GetPositionUpperBoundAtFrame(int series, FrameIndex frame) const;
    NearestTracePoint GetNearestPoint(const glm::vec3& position) const;

    float GetDefaultPointRadius() const { return m_defaultPointRadius; }
    bool GetShowPoints() const { return m_showPoints; }
    void SetShowPoints(bool show) { m_showPoints = show; }
    std::vector<Trace>& GetTraces() { return m_traces; }
    const std::vector<Trace>& GetTraces() const { return m_traces; }

    // Draws the series for the project's current frame.
    virtual void Update(IGeometryRenderer* renderer, IAnnotatedProject* project);
    // The same with the current frame and frame count given (-1 for both without a voxel project).
    void UpdateFrame(IGeometryRenderer* renderer, int32_t currentFrame, int32_t frameCount) const;

    bool DumpCSV(const boost::filesystem::path& file, const ProjectIO::CoordinateFrame& frame) const;
    bool DumpJSON(const boost::filesystem::path& file, const ProjectIO::CoordinateFrame& frame) const;
    bool IngestCSV(const boost::filesystem::path& file, const ProjectIO::CoordinateFrame& frame);
    bool IngestJSON(const boost::filesystem::path& file, const ProjectIO::CoordinateFrame& frame);

private:
    void SaveSeries(int series);
    glm::vec3 GetVoxelSize() const;
    // Deletes every "tracking::" record and writes the given ones, in one batch.
    bool ReplaceStoredSeries(const std::vector<Trace>& traces);

    bool m_showPoints = true;
    std::vector<Trace> m_traces;
    float m_defaultPointRadius = 0.001f;
    ProjectIO::DBAccessor m_dbAccessor;
    bool m_hasDb = false;
};
