// Counts and deletes of the annotation records, the counting-point import of point lists, and the label
// names: the parts of the annotation operations that work on the store alone. The imports and exports of
// files belong to the managers that own the records.
//
// Per experiment: "countingPoints::<id>" (counting-point record), "countUniqueID" (raw int: next free id),
// "m_count", "m_uniqueID" (raw ints) and "m_countmap" (series to point count) of the list import; the lineage
// families "lineageTrackingPoints::", "lineageTrackingLinks::", "lineageTrackingTracks::"; the trace family
// "tracking::"; the measurement families and the raw ints "numberOfMeasurements", "numberOfAngles"; the
// skeleton families "swcVertices::", "edge::", "sectionMapping::"; and the labels "labels::<timestamp>"
// (value: the label's name).

#include <ctime>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ProjectFileIO/ProjectMeta.h"
#include "ProjectFileIO/RecordHooks.h"
#include "Framework/QVAssert.h"
#include "Framework/QVRecordsAnnotations.h"
#include "Framework/QVRecordsSerialisation.h"

namespace
{
constexpr const char* k_countingPointPrefix = "countingPoints::";
constexpr const char* k_countUniqueIdKey = "countUniqueID";
constexpr const char* k_listCountKey = "m_count";
constexpr const char* k_listUniqueIdKey = "m_uniqueID";
constexpr const char* k_listCountMapKey = "m_countmap";
constexpr int k_maxCountingSeries = 7;

constexpr const char* k_lineagePointPrefix = "lineageTrackingPoints::";
constexpr const char* k_lineageLinkPrefix = "lineageTrackingLinks::";
constexpr const char* k_lineageTrackPrefix = "lineageTrackingTracks::";

constexpr const char* k_tracePrefix = "tracking::";

constexpr const char* k_distancePrefix = "distanceMeasurements::";
constexpr const char* k_distanceLabelPrefix = "measurementsLabelPos::";
constexpr const char* k_anglePrefix = "angleMeasurements::";
constexpr const char* k_angleLabelPrefix = "angleMeasurementsLabelPos::";
constexpr const char* k_distanceCountKey = "numberOfMeasurements";
constexpr const char* k_angleCountKey = "numberOfAngles";

constexpr const char* k_vertexPrefix = "swcVertices::";
constexpr const char* k_edgePrefix = "edge::";
constexpr const char* k_sectionMappingPrefix = "sectionMapping::";

constexpr const char* k_labelPrefix = "labels::";
constexpr const char* k_legacyLabelPrefix = "labels:: ";

std::string FormatUtc(std::time_t time)
{
    std::tm parts{};
    gmtime_r(&time, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%TZ", &parts);
    return text;
}
} // namespace

// [SECTION] Counting points and lineage tracks

int ProjectMeta::GetNumberOfCounts(const std::string& experiment)
{
    if (!SwitchExperiment(experiment))
        return 0;
    std::vector<std::pair<std::string, CountingPointManagerRecords::ColorPoint>> points;
    m_dbAccessor.GetRecordsInExperiment(k_countingPointPrefix, points);
    return static_cast<int>(points.size());
}

void ProjectMeta::DeleteCounts(const std::string& experiment)
{
    if (!SwitchExperiment(experiment))
        return;
    // A handle of this call's own: the batch holds back its writes only, not another thread's.
    ProjectIO::DBAccessor db = m_dbAccessor;
    ProjectIO::DBAccessor::BatchScope batch(db);
    db.DeleteWithPrefixInExperiment(k_countingPointPrefix);
    db.SetInt(k_countUniqueIdKey, 0);
}

bool ProjectMeta::ImportCountLists(const std::vector<std::vector<glm::vec3>>& pointLists)
{
    if (pointLists.empty())
        return false;
    Print(0, "loading: countingPoints");
    int counter = 0;
    std::map<int, int> seriesCounts;
    // Every point and the counters in one batch (of a handle of this call's own).
    ProjectIO::DBAccessor db = m_dbAccessor;
    ProjectIO::DBAccessor::BatchScope batch(db);
    for (size_t series = 0; series < pointLists.size(); ++series)
    {
        const std::vector<glm::vec3>& points = pointLists[series];
        if (points.empty())
            continue;
        if (series >= size_t(k_maxCountingSeries))
        {
            NotificationMessage("Currently Tessaly does not support more than 7 series of counting points.");
            break;
        }
        for (const glm::vec3& point : points)
        {
            CountingPointManagerRecords::ColorPoint record;
            record.position = m_coordinateFrame.FromCustomFrame(point, ProjectIO::CoordinateFrame::Center,
                                                                ProjectIO::CoordinateFrame::Voxels);
            record.color = static_cast<int32_t>(series);
            record.uniqueID = counter++;
            ++seriesCounts[static_cast<int>(series)];
            db.SetValueInExperiment(k_countingPointPrefix + std::to_string(record.uniqueID), record);
        }
    }
    db.SetInt(k_listUniqueIdKey, counter);
    db.SetInt(k_listCountKey, counter);
    db.SetValueInExperiment(k_listCountMapKey, seriesCounts);
    if (batch.Commit())
        return true;
    Print(2, "The counting points could not be stored\n");
    return false;
}

int ProjectMeta::GetNumberOfLineageTracks(const std::string& experiment)
{
    if (!SwitchExperiment(experiment))
        return 0;
    std::vector<std::pair<std::string, LineageTrackingManagerRecords::TrackingTrack>> records;
    m_dbAccessor.GetRecordsInExperiment(k_lineageTrackPrefix, records);
    std::map<int64_t, LineageTrackingManagerRecords::TrackingTrack> tracks;
    for (auto& [key, track] : records)
        tracks[track.id] = std::move(track);
    return static_cast<int>(tracks.size());
}

void ProjectMeta::DeleteLineageTracks(const std::string& experiment)
{
    if (!SwitchExperiment(experiment))
        return;
    ProjectIO::DBAccessor db = m_dbAccessor;
    ProjectIO::DBAccessor::BatchScope batch(db);
    db.DeleteWithPrefixInExperiment(k_lineagePointPrefix);
    db.DeleteWithPrefixInExperiment(k_lineageLinkPrefix);
    db.DeleteWithPrefixInExperiment(k_lineageTrackPrefix);
}

// [SECTION] Point traces and measurements

int ProjectMeta::GetNumberOfTraces(const std::string& experiment)
{
    if (!SwitchExperiment(experiment))
        return 0;
    std::vector<std::pair<std::string, PointTraceManagerRecords::Trace>> traces;
    m_dbAccessor.GetRecordsInExperiment(k_tracePrefix, traces);
    size_t points = 0;
    for (const auto& entry : traces)
        points += entry.second.points.size();
    return static_cast<int>(points);
}

void ProjectMeta::DeleteTraces(const std::string& experiment)
{
    if (!SwitchExperiment(experiment))
        return;
    m_dbAccessor.DeleteWithPrefixInExperiment(k_tracePrefix);
}

int ProjectMeta::GetNumberOfMeasurements(const std::string& experiment)
{
    if (!SwitchExperiment(experiment))
        return 0;
    return m_dbAccessor.GetInt(k_angleCountKey, 0) + m_dbAccessor.GetInt(k_distanceCountKey, 0);
}

void ProjectMeta::DeleteMeasurements(const std::string& experiment)
{
    if (!SwitchExperiment(experiment))
        return;
    ProjectIO::DBAccessor db = m_dbAccessor;
    ProjectIO::DBAccessor::BatchScope batch(db);
    db.DeleteWithPrefixInExperiment(k_distancePrefix);
    db.DeleteWithPrefixInExperiment(k_distanceLabelPrefix);
    db.DeleteWithPrefixInExperiment(k_anglePrefix);
    // The angle labels go with their angles; the measuring tool would otherwise find labels without angles.
    db.DeleteWithPrefixInExperiment(k_angleLabelPrefix);
    db.SetInt(k_distanceCountKey, 0);
    db.SetInt(k_angleCountKey, 0);
}

// [SECTION] Skeletons

int ProjectMeta::GetNumberOfSkeletonNodes(const std::string& experiment)
{
    if (!SwitchExperiment(experiment))
        return 0;
    std::vector<std::pair<std::string, SWCManagerRecords::Vertex>> vertices;
    m_dbAccessor.GetRecordsInExperiment(k_vertexPrefix, vertices);
    return static_cast<int>(vertices.size());
}

void ProjectMeta::DeleteSkeletons(const std::string& experiment)
{
    if (!SwitchExperiment(experiment))
        return;
    ProjectIO::DBAccessor db = m_dbAccessor;
    ProjectIO::DBAccessor::BatchScope batch(db);
    db.DeleteWithPrefixInExperiment(k_vertexPrefix);
    db.DeleteWithPrefixInExperiment(k_edgePrefix);
    db.DeleteWithPrefixInExperiment(k_sectionMappingPrefix);
}

// The graph of an opened file (the filaments of an image file) joins the skeleton of the current experiment,
// converted from the project's coordinate frame; what is stored already stays.
bool ProjectMeta::ImportSWCGraph(SWCP::Graph& graph)
{
    if (!m_dbAccessor.IsOpen())
        return false;
    const ProjectIO::StoreRecordHooks records = ProjectIO::GetStoreRecordHooks();
    if (!records.putSkeletonGraph)
    {
        Print(2, "Cannot import a skeleton graph: the skeleton records are not linked");
        return false;
    }
    ProjectIO::DBAccessor db = m_dbAccessor;
    return records.putSkeletonGraph(db, graph, m_coordinateFrame);
}

// [SECTION] Labels

bool ProjectMeta::CreateLabel(const std::string& experiment, const std::string& name)
{
    if (!SwitchExperiment(experiment))
        return false;
    DeleteLabel(experiment, name);
    // Record names carry the creation second; a label made in a second that already has one takes the next
    // free second instead of replacing it.
    std::time_t time = std::time(nullptr);
    std::string recordName = k_labelPrefix + FormatUtc(time);
    std::string key;
    for (std::string existing;; recordName = k_labelPrefix + FormatUtc(++time))
    {
        if (!m_dbAccessor.MakeExperimentKey(recordName, key))
            return false;
        if (!m_dbAccessor.Get(key, existing))
            break;
    }
    return m_dbAccessor.SetString(key, name);
}

bool ProjectMeta::DeleteLabel(const std::string& experiment, const std::string& name)
{
    if (!SwitchExperiment(experiment))
        return false;
    if (!m_dbAccessor.GetStringInExperiment(k_legacyLabelPrefix + name, "").empty())
        return m_dbAccessor.Delete(k_legacyLabelPrefix + name);
    std::string prefix;
    if (!m_dbAccessor.MakeExperimentKey(k_labelPrefix, prefix))
        return false;
    std::vector<std::pair<std::string, std::string>> labels;
    m_dbAccessor.GetStringsWithPrefix(prefix, labels);
    for (const auto& [key, label] : labels)
    {
        if (label != name)
            continue;
        // The record's own key, whichever of the timestamp forms it has.
        const std::string scope = m_dbAccessor.GetCurrentExperiment() + "::";
        return m_dbAccessor.Delete(key.substr(scope.size()));
    }
    return false;
}

std::vector<std::string> ProjectMeta::GetLabels(const std::string& experiment)
{
    if (!SwitchExperiment(experiment))
        return {};
    std::string prefix;
    if (!m_dbAccessor.MakeExperimentKey(k_labelPrefix, prefix))
        return {};
    std::vector<std::pair<std::string, std::string>> labels;
    m_dbAccessor.GetStringsWithPrefix(prefix, labels);
    std::vector<std::string> names;
    names.reserve(labels.size());
    for (auto& entry : labels)
        names.push_back(std::move(entry.second));
    return names;
}
