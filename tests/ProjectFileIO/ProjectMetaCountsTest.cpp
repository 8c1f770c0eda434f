// Counts and deletes of the annotation records, the counting-point list import and the label names.

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MetaTestSupport.h"
#include "Platform/MessageBox.h"
#include "Framework/QVRecordsAnnotations.h"
#include "Framework/QVRecordsSerialisation.h"
#include "Volumes/SWCGraph.h"

using MetaTestSupport::MetaFixture;
using TestSupport::LogLines;
using Points = std::vector<glm::vec3>;
using ColorPoint = CountingPointManagerRecords::ColorPoint;

namespace
{
// These tests write annotation records straight into the store through Db(), then ask Meta() to
// count, import or delete them and look at the keys that remain. A key with an experiment prefix
// such as "default::" goes to that experiment, while a bare name such as "m_count" is resolved in
// the current one, which SetExperiment switches. Deletes are checked in both directions: the
// records that belong to the annotation must go, and unrelated keys or other experiments must
// stay.
class ProjectMetaCountsTest : public ::testing::Test, public MetaFixture
{
protected:
    // Raw answers the text "<absent>" for a missing key, so an empty stored value still counts as
    // present.
    bool Present(const std::string& experiment, const std::string& name) { return Raw(experiment, name) != "<absent>"; }
};
} // namespace

// [SECTION] Skeletons

TEST_F(ProjectMetaCountsTest, GraphImportJoinsTheCurrentExperimentsSkeleton)
{
    using Vertex = SWCManagerRecords::Vertex;
    // The import takes no experiment name, so the current one must be switched before the call;
    // the zero count for "default" below depends on it.
    Meta().SetExperiment("other");
    // Id 1 is stored beforehand and is not in the graph, so the count of 3 is this vertex plus the
    // two imported ones.
    ASSERT_TRUE(Db().SetValue("other::swcVertices::1", Vertex{1, 0.0, 0.0, 0.0, 1.0f, false, 2}));
    // Voxel size 2 and a volume of 10 x 20 x 30 voxels, whose half, (5, 10, 15), is the shift to
    // the centre.
    ProjectIO::CoordinateFrame frame(glm::vec3(2.0f), glm::vec3(10, 20, 30));
    frame.SetOrigin(ProjectIO::CoordinateFrame::BottomLeft);
    Meta().SetCoordinateFrame(frame);
    SWCP::Graph graph;
    graph.vertices = {{7, 3, 4.0, 6.0, 8.0, 2.0f}, {8, 3, 0.0, 0.0, 0.0, 0.0f}};
    graph.edges = {{7, 8}};
    ASSERT_TRUE(Meta().ImportSWCGraph(graph));
    EXPECT_EQ(Meta().GetNumberOfSkeletonNodes("other"), 3);
    EXPECT_EQ(Meta().GetNumberOfSkeletonNodes("default"), 0);
    // Bottom-left physical units into centred voxels: (4, 6, 8) / 2 - (5, 10, 15).
    const Vertex seven = Db().GetValue("other::swcVertices::7", Vertex{});
    EXPECT_EQ(glm::dvec3(seven.x, seven.y, seven.z), glm::dvec3(-3, -7, -11));
    // The radius is only scaled by the voxel size, 2.0 / 2 = 1.0; the shift to the centre applies
    // to positions alone.
    EXPECT_FLOAT_EQ(seven.radius, 1.0f);
    EXPECT_EQ(seven.type, 3);
    // The edge key carries both vertex ids in the order of the graph's pair, and the first of them
    // becomes the parent.
    EXPECT_EQ(Db().GetValue("other::edge::7-8", SWCManagerRecords::Edge{}).idParent, 7);
    EXPECT_EQ(Db().GetValue("other::swcVertices::1", Vertex{}).type, 2) << "what was stored stays";
}

// [SECTION] Counting points and lineage tracks

TEST_F(ProjectMetaCountsTest, CountingPointsAreCountedOverAllSeriesAndDeleted)
{
    // The gap in the ids shows that records are counted, not derived from the highest id: 0, 1 and
    // 5 make 3. The colours 0, 1 and 1 spread them over two series.
    for (int id : {0, 1, 5})
        ASSERT_TRUE(Db().SetValue("default::countingPoints::" + std::to_string(id), ColorPoint{{1, 2, 3}, id % 2, id}));
    ASSERT_TRUE(Db().SetValue("other::countingPoints::0", ColorPoint{}));
    ASSERT_TRUE(Db().SetInt("countUniqueID", 6));
    ASSERT_TRUE(Db().Put("default::proofSession", "kept"));

    EXPECT_EQ(Meta().GetNumberOfCounts("default"), 3);
    Meta().DeleteCounts("default");
    EXPECT_EQ(Meta().GetNumberOfCounts("default"), 0);
    // The default of -1 tells a counter that was reset to 0 from one that was removed.
    EXPECT_EQ(Db().GetInt("countUniqueID", -1), 0);
    EXPECT_TRUE(Present("default", "proofSession"));
    EXPECT_EQ(Meta().GetNumberOfCounts("other"), 1);
    EXPECT_EQ(Meta().GetNumberOfCounts("nope"), 0);
}

TEST_F(ProjectMetaCountsTest, ListImportNumbersPointsAcrossSeries)
{
    Meta().SetExperiment("other");
    // Numbering runs on from one list to the next: the first list takes ids 0 and 1, the second 2,
    // 3 and 4. A point's colour is the index of its list.
    ASSERT_TRUE(Meta().ImportCountLists({Points{{1, 1, 1}, {2, 2, 2}}, Points{{3, 3, 3}, {4, 4, 4}, {5, 5, 5}}}));
    std::vector<std::pair<std::string, ColorPoint>> points;
    Db().GetRecordsInExperiment("countingPoints::", points);
    ASSERT_EQ(points.size(), 5u);
    std::map<int, int> seriesOfId;
    for (const auto& [key, point] : points)
    {
        // The id is held twice, in the key and in the record, and the two must agree.
        EXPECT_EQ(key, "other::countingPoints::" + std::to_string(point.uniqueID));
        seriesOfId[point.uniqueID] = point.color;
    }
    EXPECT_EQ(seriesOfId, (std::map<int, int>{{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 1}}));
    EXPECT_EQ(Db().GetInt("m_count", -1), 5);
    // Five points take the ids 0 to 4, so the stored counter ends one past the last id given out.
    EXPECT_EQ(Db().GetInt("m_uniqueID", -1), 5);
    EXPECT_EQ(Db().GetValueInExperiment("m_countmap", std::map<int, int>()), (std::map<int, int>{{0, 2}, {1, 3}}));
    EXPECT_EQ(Raw("default", "m_count"), "<absent>") << "the current experiment only";
}

TEST_F(ProjectMetaCountsTest, ListImportStopsAtTheEighthSeries)
{
    // No lists at all is a refusal and writes no counters, unlike a list that is merely empty.
    EXPECT_FALSE(Meta().ImportCountLists({}));
    EXPECT_FALSE(Present("default", "m_count"));

    // The scripted presenter records the boxes instead of showing them, so the test can read the
    // text; the previous one is put back at the end.
    auto boxes = std::make_shared<Platform::ScriptedMessageBoxPresenter>();
    const auto previous = Platform::SetMessageBoxPresenter(boxes);
    std::vector<Points> lists(9, Points{{0, 0, 0}});
    // The empty third list still uses up its place. Of the nine lists only the first seven are
    // taken, and six of those hold a point, hence 6 below.
    lists[2].clear();
    EXPECT_TRUE(Meta().ImportCountLists(lists));
    EXPECT_EQ(Meta().GetNumberOfCounts("default"), 6);
    EXPECT_EQ(Db().GetInt("m_count", -1), 6);
    // Two lists are over the limit but one box appears, and the import still answers true for the
    // part it kept.
    ASSERT_EQ(boxes->GetShown().size(), 1u);
    EXPECT_EQ(boxes->GetShown()[0].text, "Currently Tessaly does not support more than 7 series of counting points.\n");

    // An empty eighth list is no eighth series.
    std::vector<Points> seven(7, Points{{0, 0, 0}});
    seven.push_back({});
    EXPECT_TRUE(Meta().ImportCountLists(seven));
    EXPECT_EQ(boxes->GetShown().size(), 1u);
    Platform::SetMessageBoxPresenter(previous);
}

TEST_F(ProjectMetaCountsTest, LineageTracksAreCountedByTrackAndDeletedWithTheirPointsAndLinks)
{
    LineageTrackingManagerRecords::TrackingTrack track;
    for (int64_t id : {4, 9})
    {
        track.id = id;
        ASSERT_TRUE(Db().SetValue("default::lineageTrackingTracks::" + std::to_string(id), track));
    }
    ASSERT_TRUE(Db().SetValue("default::lineageTrackingPoints::1", LineageTrackingManagerRecords::TrackingPoint{}));
    ASSERT_TRUE(Db().Put("default::lineageTrackingLinks::1_2", "x"));
    // Only the track records are counted; the point stored beside them does not raise the number.
    EXPECT_EQ(Meta().GetNumberOfLineageTracks("default"), 2);
    Meta().DeleteLineageTracks("default");
    EXPECT_EQ(Meta().GetNumberOfLineageTracks("default"), 0);
    EXPECT_FALSE(Present("default", "lineageTrackingPoints::1"));
    EXPECT_FALSE(Present("default", "lineageTrackingLinks::1_2"));
}

// [SECTION] Traces, measurements, skeletons

TEST_F(ProjectMetaCountsTest, TracesCountTheirPointsNotThemselves)
{
    // Red has five points and Blue has one, so the count is 6 where counting records would give 2.
    PointTraceManagerRecords::Trace red{"Red", {}};
    for (uint32_t frame = 0; frame < 5; ++frame)
        red.points[frame] = glm::vec3(float(frame));
    ASSERT_TRUE(Db().SetValue("default::tracking::Red", red));
    ASSERT_TRUE(Db().SetValue("default::tracking::Blue", PointTraceManagerRecords::Trace{"Blue", {{3, {}}}}));
    // The trace layout: name, count, then frame and three floats per point.
    EXPECT_EQ(ProjectIO::DBAccessor::Encode(red).size(), 4u + 3u + 4u + 5u * 16u);
    EXPECT_EQ(Meta().GetNumberOfTraces("default"), 6);
    Meta().DeleteTraces("default");
    EXPECT_EQ(Meta().GetNumberOfTraces("default"), 0);
}

TEST_F(ProjectMetaCountsTest, MeasurementsAreCountedFromTheirCountersAndDeletedWithTheirLabels)
{
    ASSERT_TRUE(Db().SetInt("numberOfMeasurements", 3));
    ASSERT_TRUE(Db().SetInt("numberOfAngles", 2));
    for (const char* name : {"distanceMeasurements::0::0", "measurementsLabelPos::0", "angleMeasurements::0",
                             "angleMeasurementsLabelPos::0"})
        ASSERT_TRUE(Db().Put(std::string("default::") + name, "x"));
    // The sum of the two counters, 3 + 2, although just one distance and one angle record are
    // stored. A delete therefore has to clear the counters as well as the records.
    EXPECT_EQ(Meta().GetNumberOfMeasurements("default"), 5);
    Meta().DeleteMeasurements("default");
    EXPECT_EQ(Meta().GetNumberOfMeasurements("default"), 0);
    for (const char* name : {"distanceMeasurements::0::0", "measurementsLabelPos::0", "angleMeasurements::0",
                             "angleMeasurementsLabelPos::0"})
        EXPECT_FALSE(Present("default", name)) << name;
}

TEST_F(ProjectMetaCountsTest, SkeletonVerticesAreCountedAndSkeletonsDeleted)
{
    SWCManagerRecords::Vertex vertex;
    // Pins the encoded length, so a field added to or widened in the stored form shows up here.
    EXPECT_EQ(ProjectIO::DBAccessor::Encode(vertex).size(), 41u);
    for (int64_t id : {1, 2, 3})
    {
        vertex.id = id;
        ASSERT_TRUE(Db().SetValue("default::swcVertices::" + std::to_string(id), vertex));
    }
    ASSERT_TRUE(Db().Put("default::edge::1_2", "x"));
    ASSERT_TRUE(Db().Put("default::sectionMapping::s", "x"));
    EXPECT_EQ(Meta().GetNumberOfSkeletonNodes("default"), 3);
    // Edges and section mappings hang on the skeleton without being counted, and must go with the
    // vertices.
    Meta().DeleteSkeletons("default");
    EXPECT_EQ(Meta().GetNumberOfSkeletonNodes("default"), 0);
    EXPECT_FALSE(Present("default", "edge::1_2"));
    EXPECT_FALSE(Present("default", "sectionMapping::s"));
}

TEST_F(ProjectMetaCountsTest, UnregisteredExperimentsCountNothingAndDeleteNothing)
{
    // Set in the current experiment, so a delete for an unknown name that fell back to the current
    // one would show as a count other than 3.
    ASSERT_TRUE(Db().SetInt("numberOfMeasurements", 3));
    TestSupport::LogLines log;
    EXPECT_EQ(Meta().GetNumberOfTraces("nope"), 0);
    EXPECT_EQ(Meta().GetNumberOfSkeletonNodes("nope"), 0);
    EXPECT_EQ(Meta().GetNumberOfLineageTracks("nope"), 0);
    Meta().DeleteMeasurements("nope");
    EXPECT_EQ(Meta().GetNumberOfMeasurements("default"), 3);
    EXPECT_TRUE(log.Contains("Specified dbAccessor directory does not exist"));
}

// [SECTION] Labels

TEST_F(ProjectMetaCountsTest, LabelsCreatedInOneSecondAreAllKept)
{
    EXPECT_TRUE(Meta().GetLabels("default").empty());
    // Labels made within the same second must not overwrite each other. The second "a" is answered
    // true but adds no second entry.
    for (const char* name : {"a", "b", "c", "a"})
        EXPECT_TRUE(Meta().CreateLabel("default", name));
    std::vector<std::string> labels = Meta().GetLabels("default");
    // Sorted because the order of the listing is not part of what is checked.
    std::sort(labels.begin(), labels.end());
    EXPECT_EQ(labels, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_FALSE(Meta().CreateLabel("nope", "a"));
}

TEST_F(ProjectMetaCountsTest, DeleteLabelFindsEveryKeyForm)
{
    // Three forms of key lead to a label: a blank before the name, a time stamp directly before
    // it, and whatever CreateLabel writes.
    ASSERT_TRUE(Db().SetString("default::labels:: old", "old"));
    ASSERT_TRUE(Db().SetString("default::labels::2020-01-01T00:00:00Zimported", "imported"));
    ASSERT_TRUE(Meta().CreateLabel("default", "made"));
    // A name without a match answers false and removes nothing, as the three deletes that follow
    // still find their labels.
    EXPECT_FALSE(Meta().DeleteLabel("default", "none"));
    for (const char* name : {"old", "imported", "made"})
        EXPECT_TRUE(Meta().DeleteLabel("default", name)) << name;
    EXPECT_TRUE(Meta().GetLabels("default").empty());
}
