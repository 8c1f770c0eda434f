// Mesh review records: markers per tag written as the compact JSON record and read back, strokes and their
// undo, the eraser's nearest marker, drawing in review mode only, and damaged records.

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>
#include <json/json.h>

#include "Meshes/MeshManager/MeshReviewPointManager.h"
#include "Meshes/MeshSet/MeshSet.h"
#include "MeshManagerTestSupport.h"
#include "Scene/Projects/VoxelProject.h"
#include "Support/DeepJson.h"
#include "Support/RecordingGeometryRenderer.h"

using namespace MeshManagerTesting;

namespace
{

class MeshReviewRecordsTest : public StoreFixture
{
protected:
    MeshReviewRecordsTest()
    {
        for (const char* name : {"liver", "kidney"})
        {
            auto tag = std::make_shared<MeshTag>();
            tag->name = name;
            tags[name] = tag;
        }
        review.InjectDB(db);
        set->SetReviewTag(tags["liver"]);
        project.SetMeshSet(set);
    }
    std::string Record() const { return db.GetStringInExperiment("meshReview", "<absent>"); }
    // One frame of review mode: draws and writes what changed.
    void Frame() { review.Update(&renderer, nullptr, &project); }

    std::map<std::string, std::shared_ptr<MeshTag>> tags;
    MeshReviewPointManager review;
    std::shared_ptr<MeshSet> set = std::make_shared<MeshSet>(nullptr, false);
    VoxelProject project;
    TestSupport::RecordingGeometryRenderer renderer;
};

} // namespace

// Nothing is written or drawn outside review mode; in review mode the record is written once per change, and
// an empty review is {"meshReview":null}.
TEST_F(MeshReviewRecordsTest, RecordsAreWrittenInReviewModeOnly)
{
    review.SetDirty(true);
    Frame();
    EXPECT_EQ(Record(), "<absent>");
    set->SetReviewMode(true);
    set->SetReviewTag(nullptr);
    Frame();
    EXPECT_EQ(Record(), "{\"meshReview\":null}\n");
    EXPECT_FALSE(review.IsDirty());
    // Loading the empty review succeeds and changes nothing.
    EXPECT_TRUE(review.Load(tags));
    EXPECT_FALSE(review.IsDirty());
    // A tag under review gets its entry (no markers yet) with the next change.
    set->SetReviewTag(tags["kidney"]);
    review.SetDirty(true);
    Frame();
    EXPECT_EQ(Record(), "{\"meshReview\":[{\"grade\":\"Unreviewed\",\"label\":\"kidney\",\"pointMarkers\":null,"
                        "\"reviewTime\":0.0}]}\n");
}

// The record's exact text: grade names, review time, direction members only for markers with a direction;
// read back into fresh tags it gives the same markers, grades and times.
TEST_F(MeshReviewRecordsTest, MarkersGradesAndTimesRoundTrip)
{
    tags["liver"]->grade = 1;
    tags["liver"]->reviewTime = 2.5f;
    tags["kidney"]->grade = 2;
    review.AddMarker(glm::vec3(1, 2, 3), glm::vec3(0.0f), 3, tags["liver"]);
    review.AddMarker(glm::vec3(4, 5, 6), glm::vec3(0, 0, 1), 7, tags["liver"]);
    review.EndStroke(tags["liver"]);
    // A tag only graded (no markers) but reviewed: an entry with null markers.
    review.GetMarkers(tags["kidney"]);
    set->SetReviewMode(true);
    Frame();

    Json::Value root;
    Json::Reader().parse(Record(), root);
    ASSERT_TRUE(root["meshReview"].isArray());
    ASSERT_EQ(root["meshReview"].size(), 2u);
    std::map<std::string, Json::Value> byLabel;
    for (const Json::Value& e : root["meshReview"])
        byLabel[e["label"].asString()] = e;
    EXPECT_EQ(byLabel["liver"]["grade"].asString(), "Good");
    EXPECT_EQ(byLabel["kidney"]["grade"].asString(), "Bad");
    EXPECT_TRUE(byLabel["kidney"]["pointMarkers"].isNull());
    const Json::Value& markers = byLabel["liver"]["pointMarkers"];
    ASSERT_EQ(markers.size(), 2u);
    EXPECT_FALSE(markers[0].isMember("direction_x"));
    EXPECT_EQ(markers[1]["direction_z"].asFloat(), 1.0f);
    EXPECT_EQ(Record().back(), '\n');
    EXPECT_EQ(Record().find(' '), std::string::npos);

    // Into fresh tags (and a label the project lacks, skipped).
    std::map<std::string, std::shared_ptr<MeshTag>> fresh;
    for (const char* name : {"liver", "kidney"})
        fresh[name] = std::make_shared<MeshTag>(MeshTag{name, 0, 0.0f});
    MeshReviewPointManager other;
    other.InjectDB(db);
    ASSERT_TRUE(other.Load(fresh));
    EXPECT_EQ(fresh["liver"]->grade, 1);
    EXPECT_EQ(fresh["liver"]->reviewTime, 2.5f);
    EXPECT_EQ(fresh["kidney"]->grade, 2);
    const auto& loaded = other.GetMarkers(fresh["liver"]);
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0].position, glm::vec3(1, 2, 3));
    EXPECT_EQ(loaded[0].direction, glm::vec3(0.0f));
    EXPECT_EQ(loaded[1].direction, glm::vec3(0, 0, 1));
    EXPECT_EQ(loaded[1].color, 7);
    // Loading again (review mode starts anew) leaves no marker twice.
    ASSERT_TRUE(other.Load(fresh));
    EXPECT_EQ(other.GetMarkers(fresh["liver"]).size(), 2u);
}

TEST_F(MeshReviewRecordsTest, GradeTextsOtherThanGoodOrBadLoadAsUnreviewed)
{
    const char* grades[] = {"\"Unreviewed\"", "\"good\"", "3", "null"};
    for (const char* grade : grades)
    {
        tags["liver"]->grade = 2;
        db.SetStringInExperiment("meshReview", std::string("{\"meshReview\":[{\"label\":\"liver\",\"grade\":") + grade +
                                                   ",\"reviewTime\":1}]}\n");
        ASSERT_TRUE(review.Load(tags)) << grade;
        EXPECT_EQ(tags["liver"]->grade, 0) << grade;
    }
}

// Damaged records are refused without an exception reaching the caller.
TEST_F(MeshReviewRecordsTest, DamagedRecordsAreRefused)
{
    const std::string deep = "{\"meshReview\":" + TestSupport::DeepJsonObjects() + "}";
    const std::string records[] = {
        deep,
        "not json",
        "[1,2]",
        "{\"other\":1}",
        "{\"meshReview\":{\"label\":\"liver\"}}",
        "{\"meshReview\":[{\"label\":\"liver\",\"pointMarkers\":[{\"color\":\"red\",\"x\":1,\"y\":2,\"z\":3}]}]}",
        "{\"meshReview\":[{\"label\":\"liver\",\"pointMarkers\":[{\"color\":1e40,\"x\":1,\"y\":2,\"z\":3}]}]}",
    };
    for (const std::string& record : records)
    {
        db.SetStringInExperiment("meshReview", record);
        EXPECT_NO_THROW(EXPECT_FALSE(review.Load(tags)) << record.substr(0, 80));
    }
}

// A stroke is undone as a whole; a single marker never closed by EndStroke is not removed, but the record is
// still rewritten.
TEST_F(MeshReviewRecordsTest, UndoRemovesTheLastStroke)
{
    const auto liver = tags["liver"];
    review.AddMarker(glm::vec3(0), glm::vec3(0), 0, liver);
    review.EndStroke(liver);
    for (int i = 1; i <= 3; ++i)
        review.AddMarker(glm::vec3(float(i)), glm::vec3(0), 1, liver);
    review.EndStroke(liver);
    review.SetDirty(false);
    review.UndoLastStroke(liver, &project);
    ASSERT_EQ(review.GetMarkers(liver).size(), 1u);
    EXPECT_EQ(review.GetMarkers(liver)[0].index, 0);
    EXPECT_TRUE(review.IsDirty());

    review.AddMarker(glm::vec3(9), glm::vec3(0), 2, liver);
    review.SetDirty(false);
    review.UndoLastStroke(liver, &project);
    EXPECT_EQ(review.GetMarkers(liver).size(), 2u);
    EXPECT_TRUE(review.IsDirty());
}

// The eraser finds the nearest marker of the tag under review (the earlier of two at the same distance); with
// none it answers colour 9 and index -1, and removing that does nothing.
TEST_F(MeshReviewRecordsTest, NearestMarkerAndRemoval)
{
    const auto liver = tags["liver"];
    EXPECT_EQ(review.FindNearestMarker(glm::vec3(0), &project).color, MeshReviewPointManager::k_noMarkerColor);
    EXPECT_EQ(review.FindNearestMarker(glm::vec3(0), &project).index, -1);
    review.AddMarker(glm::vec3(1, 0, 0), glm::vec3(0, 1, 0), 4, liver);
    review.AddMarker(glm::vec3(-1, 0, 0), glm::vec3(0), 5, liver);
    review.AddMarker(glm::vec3(5, 0, 0), glm::vec3(0), 6, tags["kidney"]);
    const auto nearest = review.FindNearestMarker(glm::vec3(0), &project);
    EXPECT_EQ(nearest.index, 0);
    EXPECT_EQ(nearest.direction, glm::vec3(0.0f));
    review.SetDirty(false);
    review.RemoveMarker(MeshReviewPointManager::Marker{glm::vec3(0), glm::vec3(0), 9, -1}, &project);
    EXPECT_FALSE(review.IsDirty());
    review.RemoveMarker(nearest, &project);
    EXPECT_TRUE(review.IsDirty());
    EXPECT_EQ(review.FindNearestMarker(glm::vec3(0), &project).index, 1);
    EXPECT_EQ(review.GetMarkers(tags["kidney"]).size(), 1u);
}

// In review mode the markers of the tag under review are drawn through the set matrix, in their colours;
// colours 7 and above are kept but never drawn.
TEST_F(MeshReviewRecordsTest, MarkersOfTheReviewedTagAreDrawn)
{
    set->SetOffsetTransform(glm::translate(glm::mat4(1.0f), glm::vec3(10, 0, 0)));
    review.AddMarker(glm::vec3(1, 2, 3), glm::vec3(0), 1, tags["liver"]);
    review.AddMarker(glm::vec3(0), glm::vec3(0), 7, tags["liver"]);
    review.AddMarker(glm::vec3(0), glm::vec3(0), 2, tags["kidney"]);
    Frame();
    EXPECT_TRUE(renderer.GetCalls().empty());
    set->SetReviewMode(true);
    Frame();
    const auto& calls = renderer.GetCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].name, "AddVertex");
    EXPECT_EQ(calls[0].a, glm::vec3(11, 2, 3));
    EXPECT_EQ(calls[0].colour, glm::ivec4(255, 127, 0, 255));
    EXPECT_EQ(calls[1].name, "EndPoints");
}
