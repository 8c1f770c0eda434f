// Point traces: the seven series, their store records (with the older form), the position queries, drawing,
// and the CSV and JSON files.

#include "Annotations/PointTraceManager/PointTraceManager.h"

#include <exception>
#include <limits>
#include <map>
#include <utility>

#include <json/json.h>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Framework/ConfigSettings/DemoMode.h"
#include "Framework/FileSystem/AtomicFile.h"
#include "Annotations/AnnotationStore/AnnotationStore.h"
#include "SceneObjects/GeometryRenderer/IGeometryRenderer.h"
#include "SceneObjects/ProjectLeaves/AnnotationScene.h"
#include "Framework/FileSystem/QVCsv.h"
#include "Framework/FileSystem/QVTextFiles.h"
#include "Framework/QVAssert.h"
#include "Framework/QVJson.h"
#include "Framework/QVRecordsSerialisation.h"

namespace
{

// Records under this prefix hold positions in voxels, those under the older one in physical units.
// The series name follows the prefix, as in "tracking::Red".
constexpr const char* k_traceRecordPrefix = "tracking::";
constexpr const char* k_olderTracePrefix = "traces::";
// The largest trace file an import reads.
constexpr size_t k_maxTraceFileBytes = size_t(256) << 20;

// One row of the table that ties a series id to its name and its RGB colour, 0 to 255 per
// component.
struct TraceColour
{
    const char* name;
    glm::ivec3 value;
};

// The index in this table is the series id, and the names are also the store keys and the names in
// CSV and JSON files. Renaming a row orphans existing records and files; reordering changes the id
// under which a stored trace is loaded. The last row has a name and a colour but is not one of the
// seven series.
constexpr TraceColour k_traceColours[] = {
    {"Red", {240, 0, 15}},   {"Orange", {255, 127, 0}}, {"Yellow", {255, 240, 15}}, {"Green", {0, 240, 15}},
    {"Cyan", {0, 255, 255}}, {"Blue", {0, 0, 255}},     {"Violet", {139, 0, 139}},  {"Eraser", {0, 0, 0}},
};

// Guards the indexing of m_traces. It also refuses the -1 that GetIDNameByColor gives for an
// unknown name.
bool ValidSeries(int series)
{
    return series >= 0 && series < PointTraceManager::k_seriesCount;
}

// One trace per series, each already named, so that the index in the vector and the name agree
// from the start.
std::vector<PointTraceManager::Trace> EmptySeries()
{
    std::vector<PointTraceManager::Trace> traces(PointTraceManager::k_seriesCount);
    for (int i = 0; i < PointTraceManager::k_seriesCount; ++i)
        traces[size_t(i)].name = PointTraceManager::GetColorNameByID(i);
    return traces;
}

// Every record under "<experiment>::<prefix>", in key order; one that cannot be read is logged and skipped.
template<class Add> void ReadTraceRecords(const ProjectIO::DBAccessor& db, const char* prefix, Add&& add)
{
    std::string full;
    if (!db.MakeExperimentKey(prefix, full))
        return;
    for (ProjectIO::DBAccessor::PrefixIterator it(db, full); it.Valid(); it.Next())
    {
        if (it.IsValueEmpty())
            continue;
        // Declared inside the loop, so a record that fails halfway through decoding leaves nothing
        // behind for the next one.
        PointTraceManager::Trace trace;
        try
        {
            ProjectIO::DBAccessor::Decode(it.GetValueBytes(), trace);
        }
        catch (const std::exception& error)
        {
            Print(1, "The point trace %s cannot be read and is skipped: %s\n", it.GetKey().c_str(), error.what());
            continue;
        }
        add(it.GetKey(), std::move(trace));
    }
}

} // namespace

PointTraceManager::PointTraceManager() : m_traces(EmptySeries()) {}

PointTraceManager::~PointTraceManager() = default;

// [SECTION] Colours

glm::ivec3 PointTraceManager::GetColorByID(int id)
{
    return id >= 0 && id < int(std::size(k_traceColours)) ? k_traceColours[id].value : glm::ivec3(0);
}

// "Error" is not a name in the table, so looking it up again gives -1 and not some series.
const char* PointTraceManager::GetColorNameByID(int id)
{
    return id >= 0 && id < int(std::size(k_traceColours)) ? k_traceColours[id].name : "Error";
}

// The match is exact: "Blue" gives 5, "blue" gives -1. "Eraser" gives 7, which is why callers
// still pass the result to ValidSeries.
int PointTraceManager::GetIDNameByColor(const std::string& name)
{
    for (int i = 0; i < int(std::size(k_traceColours)); ++i)
        if (name == k_traceColours[i].name)
            return i;
    return -1;
}

// [SECTION] The store

glm::vec3 PointTraceManager::GetVoxelSize() const
{
    return AnnotationStore::VoxelSize(m_dbAccessor);
}

// Positions in m_traces are in physical units, stored ones in voxels, and this is where they are
// converted on loading. Older records are rewritten first so that the second pass reads them back
// with the rest. A series without a record keeps what it held in memory.
void PointTraceManager::InjectDB(const ProjectIO::DBAccessor& db)
{
    m_dbAccessor = db;
    m_hasDb = true;
    if (!m_dbAccessor.IsOpen())
        return;
    const glm::vec3 voxelSize = GetVoxelSize();

    // The older records hold physical units: rewrite them in voxels, then drop them in the same batch.
    std::vector<Trace> older;
    ReadTraceRecords(m_dbAccessor, k_olderTracePrefix,
                     [&](const std::string&, Trace trace)
                     {
                         // With a voxel size of 0.5 a position of 12 is stored as 24, and the pass
                         // below multiplies it back to 12.
                         for (auto& [frame, position] : trace.points)
                             position /= voxelSize;
                         older.push_back(std::move(trace));
                     });
    // The traces are collected first and written only here, when the iteration over the store has
    // ended.
    if (!older.empty())
    {
        std::string olderPrefix;
        std::vector<std::pair<std::string, std::string>> puts;
        // One key that cannot be built cancels the whole batch. The older records then stay where
        // they are and are tried again at the next call.
        bool keys = m_dbAccessor.MakeExperimentKey(k_olderTracePrefix, olderPrefix);
        for (const Trace& trace : older)
        {
            std::string key;
            keys = keys && m_dbAccessor.MakeExperimentKey(k_traceRecordPrefix + trace.name, key);
            puts.emplace_back(key, ProjectIO::DBAccessor::Encode(trace));
        }
        if (keys)
            m_dbAccessor.ApplyBatch({olderPrefix}, {}, puts);
    }

    ReadTraceRecords(m_dbAccessor, k_traceRecordPrefix,
                     [&](const std::string& key, Trace trace)
                     {
                         // The name inside the record decides the series; the key serves only the
                         // message.
                         const int series = GetIDNameByColor(trace.name);
                         if (!ValidSeries(series))
                         {
                             Print(1, "The point trace %s names no series (\"%s\") and is not loaded\n", key.c_str(),
                                   trace.name.c_str());
                             return;
                         }
                         for (auto& [frame, position] : trace.points)
                             position *= voxelSize;
                         m_traces[size_t(series)] = std::move(trace);
                     });
}

// Writes the whole series after each edit, including one that has just become empty. The caller
// must have checked the series, since it is used as an index here. In demo mode, or without an
// open store, the edit stays in memory only.
void PointTraceManager::SaveSeries(int series)
{
    if (!m_dbAccessor.IsOpen() || DemoMode::RefusesStoring("point traces"))
        return;
    // The conversion to voxels works on a copy; dividing m_traces itself would shift the points
    // being shown.
    Trace stored = m_traces[size_t(series)];
    const glm::vec3 voxelSize = GetVoxelSize();
    for (auto& [frame, position] : stored.points)
        position /= voxelSize;
    m_dbAccessor.SetValueInExperiment(std::string(k_traceRecordPrefix) + GetColorNameByID(series), stored);
}

// Expects positions in voxels. Everything under the prefix is dropped and the given traces written
// in one batch, so a series missing from the list loses its record: a list with only "Red" leaves
// only "Red". m_traces is not touched, so the imported points appear in memory only when InjectDB
// reads the store again.
bool PointTraceManager::ReplaceStoredSeries(const std::vector<Trace>& traces)
{
    if (!m_dbAccessor.IsOpen())
        return false;
    std::string prefix;
    if (!m_dbAccessor.MakeExperimentKey(k_traceRecordPrefix, prefix))
        return false;
    std::vector<std::pair<std::string, std::string>> puts;
    for (const Trace& trace : traces)
        puts.emplace_back(prefix + trace.name, ProjectIO::DBAccessor::Encode(trace));
    // The new keys lie under the very prefix being dropped, so this relies on the batch deleting
    // before it writes.
    if (!m_dbAccessor.ApplyBatch({prefix}, {}, puts))
    {
        Print(2, "The imported point traces could not be stored; the previous ones are kept.\n");
        return false;
    }
    return true;
}

// [SECTION] Editing and queries

void PointTraceManager::InsertPoint(int series, FrameIndex frame, const glm::vec3& position)
{
    if (!ValidSeries(series))
        return;
    // A series has at most one point per frame; a second insertion at the same frame moves the
    // point.
    m_traces[size_t(series)].points[frame] = position;
    SaveSeries(series);
}

void PointTraceManager::ErasePoint(int series, FrameIndex frame)
{
    if (!ValidSeries(series))
        return;
    // Erasing a frame without a point changes nothing, but the series is still saved.
    m_traces[size_t(series)].points.erase(frame);
    SaveSeries(series);
}

// Clears memory only. The stored records stay, and InjectDB would load them again.
void PointTraceManager::ClearAllTrace()
{
    for (Trace& trace : m_traces)
        trace.points.clear();
}

// The flag is true when the position is a stored point and false when it is interpolated or there
// is none. With points at frames 10 and 20, frame 5 gives the first point and true, 15 the
// midpoint and false, and 25 the last point and true.
std::pair<bool, glm::vec3> PointTraceManager::GetPositionAtFrame(int series, FrameIndex frame) const
{
    if (!ValidSeries(series) || m_traces[size_t(series)].points.empty())
        return {false, glm::vec3(0.0f)};
    const Trace::PointMap& points = m_traces[size_t(series)].points;
    const auto upper = points.upper_bound(frame);
    // The first key after the frame is the first key of all, so the frame lies before the trace.
    // Past this test std::prev is valid.
    if (upper == points.begin())
        return {true, points.begin()->second};
    const auto lower = std::prev(upper);
    // The test for the end has to come first, since the interpolation below reads upper.
    if (upper == points.end() || lower->first == frame)
        return {true, lower->second};
    // Here lower lies before the frame and upper after it, so the unsigned differences cannot wrap
    // and the divisor is not zero. Frame 15 between 10 and 20 gives t = 0.5.
    const float t = float(frame - lower->first) / float(upper->first - lower->first);
    return {false, lower->second + (upper->second - lower->second) * t};
}

// Gives the last point strictly before the frame, but the first point when the frame precedes the
// trace. With points at 10 and 20: frame 5 gives the point at 10, frame 10 gives none, 15 and 20
// give the point at 10, and 25 the one at 20.
std::pair<bool, glm::vec3> PointTraceManager::GetPositionLowerBoundAtFrame(int series, FrameIndex frame) const
{
    if (!ValidSeries(series) || m_traces[size_t(series)].points.empty())
        return {false, glm::vec3(0.0f)};
    const Trace::PointMap& points = m_traces[size_t(series)].points;
    if (points.begin()->first > frame)
        return {true, points.begin()->second};
    // lower_bound stops at a point on the frame itself, so stepping back from it skips that point;
    // upper_bound would return it.
    const auto atOrAfter = points.lower_bound(frame);
    if (atOrAfter == points.begin())
        return {false, glm::vec3(0.0f)};
    return {true, std::prev(atOrAfter)->second};
}

// The first point strictly after the frame: with points at 10 and 20, frame 10 gives the point at
// 20 and frame 20 gives none. An empty series needs no test of its own, because upper_bound then
// returns the end.
std::pair<bool, glm::vec3> PointTraceManager::GetPositionUpperBoundAtFrame(int series, FrameIndex frame) const
{
    if (!ValidSeries(series))
        return {false, glm::vec3(0.0f)};
    const Trace::PointMap& points = m_traces[size_t(series)].points;
    const auto upper = points.upper_bound(frame);
    if (upper == points.end())
        return {false, glm::vec3(0.0f)};
    return {true, upper->second};
}

// Scans each point of each series, in the physical units of m_traces. On equal distances the
// strict comparison keeps the first one found, which is the lower series and then the lower frame.
// Without any points the result is returned as it was constructed.
PointTraceManager::NearestTracePoint PointTraceManager::GetNearestPoint(const glm::vec3& position) const
{
    NearestTracePoint best;
    float bestDistance = 1e12f;
    for (int series = 0; series < k_seriesCount; ++series)
        for (const auto& [frame, point] : m_traces[size_t(series)].points)
        {
            const float distance = glm::distance(point, position);
            if (distance < bestDistance)
            {
                bestDistance = distance;
                best = {frame, series, point};
            }
        }
    return best;
}

// [SECTION] Drawing

void PointTraceManager::Update(IGeometryRenderer* renderer, IAnnotatedProject* project)
{
    const IAnnotatedProject* voxelProject = AnnotatedVoxels(project);
    // Without a voxel project both numbers are -1, so UpdateFrame draws the points but neither the
    // connecting lines nor a marker for the current frame.
    UpdateFrame(renderer, voxelProject ? voxelProject->GetCurrentFrameId() : -1,
                voxelProject ? voxelProject->GetFrameCount() : -1);
}

void PointTraceManager::UpdateFrame(IGeometryRenderer* renderer, int32_t currentFrame, int32_t frameCount) const
{
    const float k = ConfigManager::GetFloatVariable("radiusMultiplier");
    if (!m_showPoints || !renderer)
        return;
    const float size = k * m_defaultPointRadius;
    for (int series = 0; series < k_seriesCount; ++series)
    {
        const Trace& trace = m_traces[size_t(series)];
        // Skipping empty series also means that the position query below always has a point to
        // work from.
        if (trace.points.empty())
            continue;
        const glm::ivec3 c = GetColorByID(series);
        for (const auto& [frame, position] : trace.points)
            renderer->AddVertex(position, size, c.r, c.g, c.b, 255);
        // With several frames the points are closed as a connected line, and the final EndPoints
        // then closes only the marker. With a single frame that same EndPoints closes the points
        // themselves.
        if (frameCount > 1)
        {
            renderer->EndLinesWithPoints();
            // The frame as the series' keys see it (a frame of -1 is the largest key).
            const auto [stored, at] = GetPositionAtFrame(series, FrameIndex(currentFrame));
            // A stored point is marked opaque at three times the size, an interpolated one at
            // normal size with alpha 120. Before the first and after the last point the query
            // reports the end point as stored, so the large marker rests there.
            renderer->AddVertex(at, stored ? 3.0f * size : size, c.r, c.g, c.b, stored ? 255 : 120);
        }
        renderer->EndPoints();
    }
}

// [SECTION] Files

bool PointTraceManager::DumpCSV(const boost::filesystem::path& file, const ProjectIO::CoordinateFrame& frame) const
{
    // The import skips the first line unread, so this header must stay or the first point would be
    // lost on the way back. Series without points add no lines.
    std::string text = "series,frame,x,y,z\n";
    for (const Trace& trace : m_traces)
        for (const auto& [index, position] : trace.points)
        {
            // Files hold centred coordinates in physical units, and both imports assume exactly
            // this convention when they convert to voxels.
            const glm::vec3 p =
                frame.ToCustomFrame(position, ProjectIO::CoordinateFrame::Center, ProjectIO::CoordinateFrame::PhysicalUnits);
            text += trace.name + "," + std::to_string(index) + ",";
            QV::AppendFixed6(text, p.x);
            text += ",";
            QV::AppendFixed6(text, p.y);
            text += ",";
            QV::AppendFixed6(text, p.z);
            text += "\n";
        }
    // The text is complete before the file is touched, and the write is atomic, so a failure does
    // not leave half an export behind.
    if (!WriteFileAtomically(file, text))
    {
        Print(2, "Error cannot open file: %s\n", file.string().c_str());
        return false;
    }
    return true;
}

bool PointTraceManager::DumpJSON(const boost::filesystem::path& file, const ProjectIO::CoordinateFrame& frame) const
{
    // The shape is {"traceList": {"Red": [{"frame": 3, "x": ..., "y": ..., "z": ...}]}}. Unlike
    // the CSV, a series without points still appears, as an empty list.
    Json::Value list(Json::objectValue);
    for (const Trace& trace : m_traces)
    {
        Json::Value points(Json::arrayValue);
        for (const auto& [index, position] : trace.points)
        {
            const glm::vec3 p =
                frame.ToCustomFrame(position, ProjectIO::CoordinateFrame::Center, ProjectIO::CoordinateFrame::PhysicalUnits);
            Json::Value point(Json::objectValue);
            point["frame"] = Json::UInt(index);
            point["x"] = double(p.x);
            point["y"] = double(p.y);
            point["z"] = double(p.z);
            points.append(point);
        }
        list[trace.name] = points;
    }
    Json::Value root(Json::objectValue);
    root["traceList"] = list;
    if (!WriteFileAtomically(file, root.toStyledString()))
    {
        Print(2, "Error cannot open file: %s\n", file.string().c_str());
        return false;
    }
    return true;
}

// All or nothing: lines are gathered into a local list, and the store is changed only after the
// last one has been accepted.
bool PointTraceManager::IngestCSV(const boost::filesystem::path& file, const ProjectIO::CoordinateFrame& frame)
{
    std::string text;
    if (!QV::ReadWholeTextFile(file, text, k_maxTraceFileBytes))
    {
        Print(2, "Error cannot open file: %s\n", file.string().c_str());
        return false;
    }
    // Starting from all series means that one without lines in the file is stored as an empty
    // trace.
    std::vector<Trace> traces = EmptySeries();
    QV::CsvReader reader(text);
    QV::CsvRecord record;
    // std::exchange returns the old value and clears it, so exactly one record is skipped. It is
    // tested before the record's error, so a malformed header does not stop the import.
    bool header = true;
    while (reader.Next(record))
    {
        // The first line is a header, whatever it holds.
        if (std::exchange(header, false) || record.Blank())
            continue;
        const int lineNumber = int(record.line);
        if (!record.error.empty())
        {
            Print(2, "Line %d of the imported point trace CSV cannot be read (%s); nothing was imported.\n",
                  lineNumber, record.error.c_str());
            return false;
        }
        const std::vector<std::string>& fields = record.fields;
        // Frames are unsigned, as the export writes them: a negative frame would wrap to one the export then
        // writes in a form this import refuses.
        FrameIndex index = 0;
        glm::vec3 p(0.0f);
        // The count is tested first, which keeps the indexing below in range. Fields after the
        // fifth are ignored.
        if (fields.size() < 5 || !QV::LeadingNumber(fields[1], index) || !QV::LeadingNumber(fields[2], p.x) ||
            !QV::LeadingNumber(fields[3], p.y) || !QV::LeadingNumber(fields[4], p.z))
        {
            Print(2, "Line %d of the imported point trace CSV cannot be read; nothing was imported.\n", lineNumber);
            return false;
        }
        const int series = GetIDNameByColor(fields[0]);
        if (!ValidSeries(series))
        {
            Print(2, "Line %d of the imported point trace CSV names no series (\"%s\"); nothing was imported.\n",
                  lineNumber, fields[0].c_str());
            return false;
        }
        // Converted to voxels here because ReplaceStoredSeries writes positions as they come. If a
        // series has two lines for the same frame, the later one wins.
        traces[size_t(series)].points[index] =
            frame.FromCustomFrame(p, ProjectIO::CoordinateFrame::Center, ProjectIO::CoordinateFrame::Voxels);
    }
    return ReplaceStoredSeries(traces);
}

bool PointTraceManager::IngestJSON(const boost::filesystem::path& file, const ProjectIO::CoordinateFrame& frame)
{
    std::string text;
    if (!QV::ReadWholeTextFile(file, text, k_maxTraceFileBytes))
    {
        Print(2, "Error cannot open file: %s\n", file.string().c_str());
        return false;
    }
    Json::Value root;
    std::string error;
    const bool parsed = QV::ParseJson(text, root, &error, file.string());
    // Any other kind of root, such as an array, has to be refused here, because looking up a
    // member by name below works only on an object or null.
    if (!parsed || !(root.isObject() || root.isNull()))
    {
        Print(2, "Error parsing json file\n");
        PrintFunc("File:%s\nline:%d\n", __FILE__, __LINE__);
        if (!parsed)
            Print(2, "%s\n", error.c_str());
        return false;
    }
    // Starts empty, unlike the CSV import: only series named in the file get a record. A null
    // document or a missing "traceList" is a list of no series, and the store then holds none.
    std::vector<Trace> traces;
    const Json::Value& list = root["traceList"];
    if (!list.isNull() && !list.isObject())
    {
        Print(2, "Error parsing json file\n");
        PrintFunc("File:%s\nline:%d\n", __FILE__, __LINE__);
        return false;
    }
    // JsonCpp throws when a value cannot be converted, for example text for "x" or a negative
    // "frame". The catch turns that into a refused import before anything has been stored.
    try
    {
        for (const std::string& name : list.getMemberNames())
        {
            if (!ValidSeries(GetIDNameByColor(name)))
            {
                Print(2, "The point trace file names no series (\"%s\"); nothing was imported.\n", name.c_str());
                return false;
            }
            Trace trace;
            trace.name = name;
            const Json::Value& points = list[name];
            // A null in place of the list is accepted and gives a series without points.
            if (!points.isArray() && !points.isNull())
                throw std::runtime_error("the points of " + name + " are not a list");
            for (const Json::Value& point : points)
            {
                if (!point.isObject())
                    throw std::runtime_error("a point of " + name + " is not an object");
                // The point is const, so a missing member reads as null and converts to 0: a point
                // without "z" lies at z = 0, and one without "frame" goes to frame 0.
                const glm::vec3 p(point["x"].asFloat(), point["y"].asFloat(), point["z"].asFloat());
                trace.points[point["frame"].asUInt()] =
                    frame.FromCustomFrame(p, ProjectIO::CoordinateFrame::Center, ProjectIO::CoordinateFrame::Voxels);
            }
            traces.push_back(std::move(trace));
        }
    }
    catch (const std::exception& error)
    {
        Print(2, "The point trace file cannot be read (%s); nothing was imported.\n", error.what());
        return false;
    }
    return ReplaceStoredSeries(traces);
}
