// The counting-point store: loading (key order, identifiers, the older form, unreadable records), the edits
// and what they store, temp points, nearest-point searches, and a kill in the middle of an import.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <random>

#include "CountingPointTestSupport.h"
#include "Support/ChildProcess.h"
#include "Support/LogCapture.h"

using CountingTest::ColorPoint;
using CountingTest::Ids;
using CountingTest::Store;

TEST(CountingPointStore, LoadingOrdersByKeyAndDerivesTheNextIdentifier)
{
    struct Case
    {
        const char* name;
        std::vector<int32_t> storedIds;
        int32_t counter; // -2: no "countUniqueID"
        std::vector<int32_t> loadedIds;
        int32_t next;
    };
    const Case cases[] = {
        {"keys in byte order, no counter", {2, 10}, -2, {10, 2}, 11},
        {"empty store starts at -1", {}, -2, {}, -1},
        {"counter -1 is derived", {4}, -1, {4}, 5},
        {"stored counter is trusted", {1}, 40, {1}, 40},
        // A counter left behind by an older import would hand out a loaded point's identifier again.
        {"stale counter below a loaded point", {0, 1, 5}, 2, {0, 1, 5}, 6},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Store store;
        for (int32_t id : c.storedIds)
            store.PutPoint("countingPoints::" + std::to_string(id), glm::vec3(float(id)), id % 7, id);
        if (c.counter != -2)
            store.PutCounter(c.counter);
        CountingPointManager manager;
        manager.InjectDB(store.Db());
        EXPECT_EQ(Ids(manager.GetCountPointList()), c.loadedIds);
        EXPECT_EQ(manager.GetNextUniqueID(), c.next);
        EXPECT_EQ(manager.GetTotalCount(), int32_t(c.loadedIds.size()));
        EXPECT_EQ(manager.GetAreMenusDirty(), std::make_pair(true, true));
    }
}

TEST(CountingPointStore, FirstInsertsOnAnEmptyStoreAndTheirRecords)
{
    Store store;
    store.Db().PutVec3("voxelSize", glm::vec3(2.0f, 4.0f, 0.5f));
    CountingPointManager manager;
    manager.InjectDB(store.Db());
    manager.InsertPoint(glm::vec3(2.0f, 4.0f, 1.0f), 3);
    manager.InsertPoint(glm::vec3(0.0f), 12);
    EXPECT_EQ(Ids(manager.GetCountPointList()), (std::vector<int32_t>{-1, 0}));
    EXPECT_EQ(store.GetCounter(), 1);
    const ColorPoint stored = store.GetPoint(-1);
    EXPECT_EQ(stored.position, glm::vec3(1.0f, 1.0f, 2.0f)); // divided by the voxel size
    EXPECT_EQ(stored.color, 3);
    EXPECT_EQ(manager.GetCountMap()[3], 1);
    EXPECT_EQ(manager.GetCountMap()[12], 1); // any colour is counted
    EXPECT_EQ(manager.GetTotalCount(), 2);

    // Closing and opening the project again gives the same points in memory units.
    CountingPointManager reopened;
    reopened.InjectDB(store.Db());
    ASSERT_EQ(reopened.GetCountPointList().size(), 2u);
    EXPECT_EQ(reopened.GetCountPointList()[0].uniqueID, -1);
    EXPECT_EQ(reopened.GetCountPointList()[0].position, glm::vec3(2.0f, 4.0f, 1.0f));
    EXPECT_EQ(reopened.GetNextUniqueID(), 1);
    reopened.InjectDB(store.Db()); // loading again counts every colour once
    EXPECT_EQ(reopened.GetCountMap()[12], 1);
    EXPECT_EQ(reopened.GetCountMap()[3], 1);
}

TEST(CountingPointStore, OlderFormIsMigratedAndUnreadableRecordsAreSkipped)
{
    Store store;
    store.Db().PutVec3("voxelSize", glm::vec3(2.0f));
    store.PutPoint("points::a", glm::vec3(2.0f, 4.0f, 6.0f), 1, 7);
    store.PutRaw("points::broken", "abc");
    store.PutRaw("countingPoints::3", std::string(7, 'x'));
    store.PutPoint("countingPoints::4", glm::vec3(1.0f), 2, 4);
    TestSupport::LogCapture log;
    CountingPointManager manager;
    manager.InjectDB(store.Db());

    EXPECT_FALSE(store.Has("points::a"));
    EXPECT_TRUE(store.Has("points::broken")); // left for whoever can read it
    EXPECT_EQ(store.GetPoint(7).position, glm::vec3(1.0f, 2.0f, 3.0f));
    const std::vector<ColorPoint> points = manager.GetCountPointList();
    EXPECT_EQ(Ids(points), (std::vector<int32_t>{4, 7}));
    EXPECT_EQ(points[1].position, glm::vec3(2.0f, 4.0f, 6.0f));
    EXPECT_EQ(points[0].position, glm::vec3(2.0f));
    EXPECT_EQ(manager.GetNextUniqueID(), 8);
    EXPECT_NE(log.Text().find("countingPoints::3 cannot be read"), std::string::npos) << log.Text();
}

TEST(CountingPointStore, ErasingOnePointOrAll)
{
    struct Case
    {
        const char* name;
        ColorPoint argument;
        std::vector<int32_t> remaining;
        std::map<int32_t, int32_t> counts; // entries checked
    };
    // Points: id 0 colour 1, id 1 colour 3, id 2 colour 3.
    const Case cases[] = {
        {"colour above 8 does nothing", {glm::vec3(0.0f), 9, 1}, {0, 1, 2}, {{3, 2}}},
        {"negative colour does nothing", {glm::vec3(0.0f), -1, 1}, {0, 1, 2}, {{3, 2}}},
        {"unknown identifier removes nothing", {glm::vec3(0.0f), 3, 42}, {0, 1, 2}, {{1, 1}, {3, 2}}},
        {"found point", {glm::vec3(0.0f), 3, 1}, {0, 2}, {{1, 1}, {3, 1}}},
        // The stored point's colour is counted down, not the caller's.
        {"stale colour in the argument", {glm::vec3(0.0f), 5, 0}, {1, 2}, {{1, 0}, {3, 2}, {5, 0}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Store store;
        CountingPointManager manager;
        manager.InjectDB(store.Db());
        manager.EraseAllPoints(); // identifiers from 0
        manager.InsertPoint(glm::vec3(1.0f), 1);
        manager.InsertPoint(glm::vec3(2.0f), 3);
        manager.InsertPoint(glm::vec3(3.0f), 3);
        manager.SetAreMenusDirty({false, false});
        manager.ErasePoint(c.argument);
        EXPECT_EQ(Ids(manager.GetCountPointList()), c.remaining);
        EXPECT_EQ(manager.GetTotalCount(), int32_t(c.remaining.size()));
        for (const auto& [id, count] : c.counts)
            EXPECT_EQ(manager.GetCountMap()[id], count) << "colour " << id;
        EXPECT_EQ(store.StoredPoints().size(), c.remaining.size());
        const bool ignored = static_cast<uint32_t>(c.argument.color) > 8u;
        EXPECT_EQ(manager.GetAreMenusDirty(), std::make_pair(!ignored, !ignored));
    }

    Store store;
    CountingPointManager manager;
    manager.InjectDB(store.Db());
    manager.InsertPoint(glm::vec3(1.0f), 7);
    manager.InsertPoint(glm::vec3(1.0f), 2);
    manager.EraseAllPoints();
    EXPECT_TRUE(store.StoredPoints().empty());
    EXPECT_EQ(manager.GetCountMap()[7], 1); // only 0 to 6 are reset
    EXPECT_EQ(manager.GetCountMap()[2], 0);
    EXPECT_EQ(manager.GetTotalCount(), 0);
    EXPECT_EQ(store.GetCounter(), 1); // unchanged until the next insert
    manager.InsertPoint(glm::vec3(1.0f), 2);
    EXPECT_EQ(Ids(manager.GetCountPointList()), (std::vector<int32_t>{0}));
}

TEST(CountingPointStore, TempPointsCommitDiscardAndChoose)
{
    Store store;
    store.Db().PutVec3("voxelSize", glm::vec3(0.5f));
    CountingPointManager manager;
    manager.InjectDB(store.Db());
    manager.EraseAllPoints();
    manager.InsertTempPoints({glm::vec3(12.0f, -3.0f, 5.0f), glm::vec3(1.0f)},
                             {glm::vec3(0.0f), glm::vec3(10.0f)});
    EXPECT_EQ(manager.GetTempPoints(), (std::vector<glm::vec3>{glm::vec3(10.0f, 0.0f, 5.0f), glm::vec3(1.0f)}));
    manager.SetDrawTempPoints(true);

    // Discard keeps them as the last list, stored in memory units.
    manager.ClearTempPoints(false);
    EXPECT_EQ(manager.GetTempPointCount(), 0);
    EXPECT_FALSE(manager.GetDrawTempPoints());
    EXPECT_EQ(store.Db().GetVectorOrDefault(Store::Key("lastTempPoints"), std::vector<glm::vec3>()),
              manager.GetLastTempPoints());
    CountingPointManager reopened;
    reopened.InjectDB(store.Db());
    EXPECT_EQ(reopened.GetLastTempPoints().size(), 2u);

    ConfigManager::SetBoolVariable("showLastCountResult", false);
    manager.SetDrawLastTempPoints(true);
    EXPECT_FALSE(manager.GetDrawLastTempPoints());
    ConfigManager::SetBoolVariable("showLastCountResult", true);
    manager.SetDrawLastTempPoints(true);
    EXPECT_TRUE(manager.GetDrawLastTempPoints());

    // Choosing the last list brings it back and forgets it.
    manager.ChooseTempPointsList(false);
    EXPECT_EQ(manager.GetTempPointCount(), 2);
    EXPECT_TRUE(manager.GetLastTempPoints().empty());
    EXPECT_FALSE(manager.GetDrawLastTempPoints());
    EXPECT_FALSE(store.Has("lastTempPoints"));
    manager.SetDrawLastTempPoints(true);
    EXPECT_FALSE(manager.GetDrawLastTempPoints()); // the last list is empty

    // Commit: the auto-count colour, identifiers on from the next one, stored divided by the voxel size.
    manager.SetAutoCountColor(4);
    manager.ClearTempPoints(true);
    EXPECT_EQ(Ids(manager.GetCountPointList()), (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(manager.GetCountMap()[4], 2);
    EXPECT_EQ(store.GetPoint(0).position, glm::vec3(20.0f, 0.0f, 10.0f));
    EXPECT_EQ(store.GetCounter(), 2);
}

TEST(CountingPointStore, ProofEditsOnTempAndStoredPoints)
{
    Store store;
    CountingPointManager manager;
    manager.InjectDB(store.Db());
    manager.EraseAllPoints();
    manager.InsertPoint(glm::vec3(5.0f), 2);
    manager.AddTempPoint(glm::vec3(1.0f));
    manager.AddTempPoint(glm::vec3(1.0f));

    // A position that is a temp point removes the first such temp point only.
    manager.EraseProofPoint(glm::vec3(1.0f), 0);
    EXPECT_EQ(manager.GetTempPointCount(), 1);
    EXPECT_EQ(manager.GetTotalCount(), 1);
    // Any other position erases the stored point with the identifier, counted down by its own colour.
    manager.EraseProofPoint(glm::vec3(1.0f, 1.0f, 1.5f), 0);
    EXPECT_EQ(manager.GetTotalCount(), 0);
    EXPECT_EQ(manager.GetCountMap()[2], 0);
    EXPECT_FALSE(store.Has("countingPoints::0"));

    manager.MoveProofPoint(glm::vec3(9.0f), glm::vec3(3.0f)); // not a temp point: appends only
    manager.MoveProofPoint(glm::vec3(1.0f), glm::vec3(2.0f));
    EXPECT_EQ(manager.GetTempPoints(), (std::vector<glm::vec3>{glm::vec3(3.0f), glm::vec3(2.0f)}));
}

TEST(CountingPointStore, NearestPointsPreferTheEarliestAndTempPoints)
{
    CountingPointManager manager;
    const ColorPoint none = manager.GetNearestPoint(glm::vec3(1.0f));
    EXPECT_EQ(none.color, 9);
    EXPECT_EQ(none.uniqueID, -1);
    EXPECT_EQ(manager.GetNearestProofPoint(glm::vec3(1.0f)), std::make_pair(-2, glm::vec3(0.0f)));

    manager.EraseAllPoints();
    manager.InsertPoint(glm::vec3(1.0f, 0.0f, 0.0f), 1);  // id 0
    manager.InsertPoint(glm::vec3(-1.0f, 0.0f, 0.0f), 2); // id 1, as far from the origin
    manager.InsertPoint(glm::vec3(0.0f, 3.0f, 0.0f), 3);  // id 2
    struct Case
    {
        glm::vec3 probe;
        int32_t id;
    };
    const Case cases[] = {{glm::vec3(0.0f), 0}, {glm::vec3(-0.9f, 0.0f, 0.0f), 1}, {glm::vec3(0.0f, 2.0f, 0.0f), 2}};
    for (const Case& c : cases)
        EXPECT_EQ(manager.GetNearestPoint(c.probe).uniqueID, c.id);

    manager.AddTempPoint(glm::vec3(0.0f, -1.0f, 0.0f));
    // The temp point is as near as the stored ones and wins with -2.
    EXPECT_EQ(manager.GetNearestProofPoint(glm::vec3(0.0f)), std::make_pair(-2, glm::vec3(0.0f, -1.0f, 0.0f)));
    EXPECT_EQ(manager.GetNearestProofPoint(glm::vec3(0.0f, 2.5f, 0.0f)), std::make_pair(2, glm::vec3(0.0f, 3.0f, 0.0f)));
}

TEST(CountingPointStore, DemoModeKeepsEditsInMemoryOnly)
{
    Store store;
    CountingPointManager manager;
    manager.InjectDB(store.Db());
    ConfigManager::SetBoolVariable("demoMode", true);
    manager.InsertPoint(glm::vec3(1.0f), 1);
    manager.AddTempPoint(glm::vec3(2.0f));
    manager.ClearTempPoints(true);
    ConfigManager::SetBoolVariable("demoMode", false);
    EXPECT_EQ(manager.GetTotalCount(), 2);
    EXPECT_TRUE(store.StoredPoints().empty());
    manager.InjectDB(store.Db());
    EXPECT_EQ(manager.GetTotalCount(), 0);
}

// Run by KilledImportLeavesTheOldOrTheNewSet in a process of its own (this one already runs the store's
// compaction thread, which a forked copy would lack): imports the files in turn into the store until killed.
TEST(CountingPointStore, ChildImportsUntilKilled)
{
    const char* storePath = std::getenv("TS_COUNTING_STORE");
    const char* first = std::getenv("TS_COUNTING_FIRST_FILE");
    const char* second = std::getenv("TS_COUNTING_SECOND_FILE");
    if (!storePath || !first || !second)
        GTEST_SKIP() << "runs only as the child of KilledImportLeavesTheOldOrTheNewSet";
    ProjectIO::DBAccessor db;
    db.SetPath(storePath);
    ASSERT_TRUE(db.Open());
    db.SetCurrentDirectory(ProjectIO::DBAccessor::k_defaultExperiment);
    CountingPointManager manager;
    manager.InjectDB(db);
    for (;;) // the kill comes after the first import
        for (const char* file : {first, second})
        {
            manager.IngestCSV(file, ProjectIO::CoordinateFrame());
            TestSupport::ChildWorkBegun();
        }
}

// An import killed at any moment leaves the stored points either as they were or as the file has them: never
// a mix and never an empty store.
TEST(CountingPointStore, KilledImportLeavesTheOldOrTheNewSet)
{
    Store store;
    {
        CountingPointManager manager;
        manager.InjectDB(store.Db());
        for (int i = 0; i < 50; ++i)
            manager.InsertPoint(glm::vec3(float(i)), 0);
    }
    struct Set
    {
        const char* colour;
        int32_t id;
        size_t size;
    };
    const Set sets[] = {{"Green", 3, 4000}, {"Blue", 5, 3000}};
    std::vector<boost::filesystem::path> files;
    for (const Set& set : sets)
    {
        std::string csv = "color,x,y,z\n";
        for (size_t i = 0; i < set.size; ++i)
            csv += std::string(set.colour) + "," + std::to_string(i) + ",0,0\n";
        files.push_back(store.Folder() / (std::string(set.colour) + ".csv"));
        std::ofstream(files.back().string()) << csv;
    }
    const boost::filesystem::path storePath = store.Db().GetPath();
    store.Db().Close();

    std::mt19937 random(69);
    std::map<int32_t, int> seen;
    for (int trial = 0; trial < 50; ++trial)
    {
        const std::chrono::microseconds delay(std::uniform_int_distribution<int>(0, 80000)(random));
        const int status = TestSupport::KillChildTestDuringWork(
            delay, "CountingPointStore.ChildImportsUntilKilled",
            {"TS_COUNTING_STORE=" + storePath.string(), "TS_COUNTING_FIRST_FILE=" + files[0].string(),
             "TS_COUNTING_SECOND_FILE=" + files[1].string()});
        ASSERT_TRUE(WIFSIGNALED(status)) << "trial " << trial;

        ProjectIO::DBAccessor db;
        db.SetPath(storePath);
        std::string error;
        ASSERT_TRUE(db.Open(&error)) << error;
        db.SetCurrentDirectory(ProjectIO::DBAccessor::k_defaultExperiment);
        CountingPointManager manager;
        manager.InjectDB(db);
        const std::vector<ColorPoint> points = manager.GetCountPointList();
        ASSERT_FALSE(points.empty()) << "trial " << trial;
        const int32_t colour = points.front().color;
        const size_t expected = colour == 0 ? 50u : colour == 3 ? 4000u : 3000u;
        EXPECT_EQ(points.size(), expected) << "trial " << trial;
        EXPECT_EQ(manager.GetCountMap()[colour], int32_t(points.size())) << "trial " << trial;
        // The first set began at -1 on an empty store; an import numbers from 0.
        EXPECT_EQ(manager.GetNextUniqueID(), int32_t(points.size()) - (colour == 0 ? 1 : 0)) << "trial " << trial;
        ++seen[colour];
        db.Close();
    }
    RecordProperty("before", seen[0]);
    RecordProperty("green", seen[3]);
    RecordProperty("blue", seen[5]);
    EXPECT_GT(seen[3] + seen[5], 0);
}
