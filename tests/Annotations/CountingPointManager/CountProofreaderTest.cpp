// Proofreading: the region grid, strides and their coverage, the random start, navigation, the statistics,
// the stored session record and the result lines.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <set>

#include "CountingPointTestSupport.h"
#include "Annotations/CountingPointManager/CountProofreader.h"
#include "Support/LogCapture.h"

using CountingTest::Store;

namespace
{

// n points spread evenly through the box's interior along its diagonal planes (no two on one spot).
std::vector<glm::vec3> Spread(size_t n, glm::vec3 min, glm::vec3 max, uint32_t seed = 1)
{
    // A fixed seed makes the points repeatable from run to run. The range 0.01 to 0.99 keeps them
    // off the box's outer faces, so a point added on a face by a test is the only one there.
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(0.01f, 0.99f);
    std::vector<glm::vec3> points;
    for (size_t i = 0; i < n; ++i)
        points.push_back(min + (max - min) * glm::vec3(unit(random), unit(random), unit(random)));
    return points;
}

// A 10 x 10 x 8 lattice in the box (0, 0, 0) - (4, 4, 4): exactly 100 points in each eighth.
std::vector<glm::vec3> Lattice800()
{
    // Half-step offsets keep the points off the planes that halve the box: x goes 1.8, 2.2 around
    // 2 and z goes 1.75, 2.25. Each eighth therefore holds 5 * 5 * 4 = 100 points, exactly the
    // most a region may hold.
    std::vector<glm::vec3> points;
    for (int z = 0; z < 8; ++z)
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 10; ++x)
                points.emplace_back((x + 0.5f) * 0.4f, (y + 0.5f) * 0.4f, (z + 0.5f) * 0.5f);
    return points;
}

} // namespace

// Each case builds the grid from scratch and checks its shape against the limit of 100 points in a
// region. With k divisions on an axis, a cube gives k * k * k regions, while a box with one thin
// axis gives k * k and keeps its full width on that axis, as 150 points in 1 x 6 x 6 give four
// regions of 1 x 3 x 3.
TEST(CountProofreader, RegionGridFollowsThePointCountAndTheThinAxis)
{
    struct Case
    {
        const char* name;
        glm::vec3 max;
        std::vector<glm::vec3> points;
        int32_t regionCount;
        glm::vec3 regionSize;
    };
    const Case cases[] = {
        {"no point: one region", glm::vec3(4.0f), {}, 1, glm::vec3(4.0f)},
        {"100 points: one region", glm::vec3(4.0f), Spread(100, glm::vec3(0.0f), glm::vec3(4.0f)), 1, glm::vec3(4.0f)},
        {"101 points: k = 2 after k = 1", glm::vec3(4.0f), Spread(101, glm::vec3(0.0f), glm::vec3(4.0f)), 8,
         glm::vec3(2.0f)},
        {"800 points start at k = 2", glm::vec3(4.0f), Lattice800(), 8,
         glm::vec3(2.0f)},
        {"thin x is not divided", glm::vec3(1.0f, 6.0f, 6.0f), Spread(150, glm::vec3(0.0f), glm::vec3(1.0f, 6.0f, 6.0f)),
         4, glm::vec3(1.0f, 3.0f, 3.0f)},
        {"thin z is not divided", glm::vec3(6.0f, 6.0f, 2.0f), Spread(150, glm::vec3(0.0f), glm::vec3(6.0f, 6.0f, 2.0f)),
         4, glm::vec3(3.0f, 3.0f, 2.0f)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CountProofreader proofreader;
        proofreader.SetBoundingBox(glm::vec3(0.0f), c.max);
        // True means that every region came within the limit; the empty box counts as success too.
        EXPECT_TRUE(proofreader.BuildRegions(c.points));
        EXPECT_EQ(proofreader.GetRegionCount(), c.regionCount);
        EXPECT_EQ(proofreader.GetRegionSize(), c.regionSize);
        EXPECT_EQ(proofreader.GetOriginalCount(), int32_t(c.points.size()));
        EXPECT_EQ(proofreader.GetRegionOrigins().size(), size_t(c.regionCount));
        EXPECT_EQ(proofreader.GetRegionSeconds().size(), size_t(c.regionCount));
        // Building the grid visits nothing; proofed regions are counted from StartSession on.
        EXPECT_EQ(proofreader.GetPercentProofed(), 0.0f);
        // The sum matches the input only while no point lies on a face between regions, since such
        // a point is counted once for each region that touches it.
        int32_t total = 0;
        for (const auto& [index, count] : proofreader.GetRegionCounts())
        {
            EXPECT_LE(count, 100);
            total += count;
        }
        EXPECT_EQ(total, int32_t(c.points.size())); // no point on a shared face here
    }

    // Origins run x fastest, then y, then z.
    CountProofreader proofreader;
    proofreader.SetBoundingBox(glm::vec3(0.0f), glm::vec3(4.0f));
    proofreader.BuildRegions(Spread(101, glm::vec3(0.0f), glm::vec3(4.0f)));
    // With two divisions on each axis the index is x + 2 * y + 4 * z in grid steps, so region 6 is
    // step (0, 1, 1) and starts at (0, 2, 2). Region indices elsewhere rely on this order.
    EXPECT_EQ(proofreader.GetRegionOrigins(),
              (std::vector<glm::vec3>{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {2, 2, 0}, {0, 0, 2}, {2, 0, 2}, {0, 2, 2}, {2, 2, 2}}));
}

TEST(CountProofreader, PointsOnASharedFaceCountInBothRegions)
{
    // These points stay within x 0.02 to 1.98, short of the face at x = 2. They are exactly 100,
    // so the point added next is what forces the division into eight.
    std::vector<glm::vec3> points = Spread(100, glm::vec3(0.0f), glm::vec3(2.0f, 4.0f, 4.0f), 3);
    points.push_back(glm::vec3(2.0f, 3.0f, 3.0f)); // on the face x = 2 between two regions
    CountProofreader proofreader;
    proofreader.SetBoundingBox(glm::vec3(0.0f), glm::vec3(4.0f));
    ASSERT_TRUE(proofreader.BuildRegions(points));
    ASSERT_EQ(proofreader.GetRegionCount(), 8);
    const auto& counts = proofreader.GetRegionCounts();
    // Region 7 spans x 2..4, y 2..4, z 2..4: the face point is its only point; region 6 holds it as well.
    EXPECT_EQ(counts.at(7), 1);
    // 101 points give 102 counts: the 100 inner points once each and the face point twice. Region
    // counts therefore cannot simply be added up to get the number of points.
    int32_t total = 0;
    for (const auto& [index, count] : counts)
        total += count;
    EXPECT_EQ(total, 102);
}

TEST(CountProofreader, PointsThatCannotBeSeparatedEndSetupQuickly)
{
    // 150 points on one spot never fit regions of 100: setup stops at its division limit with one region (a
    // setup that divided on without a limit would not return; how long the limit's divisions take depends on
    // the machine, so it is not timed).
    const std::vector<glm::vec3> points(150, glm::vec3(1.0f));
    CountProofreader proofreader;
    proofreader.SetBoundingBox(glm::vec3(0.0f), glm::vec3(4.0f));
    // The capture has to exist before BuildRegions runs, or the message would be missed.
    TestSupport::LogCapture log;
    // Failure still leaves a usable grid: one region that holds all 150 points, over the limit.
    EXPECT_FALSE(proofreader.BuildRegions(points));
    EXPECT_EQ(proofreader.GetRegionCount(), 1);
    EXPECT_EQ(proofreader.GetRegionCounts().at(0), 150);
    EXPECT_NE(log.Text().find("cannot be split"), std::string::npos);
}

TEST(CountProofreader, StridesCoverageStartAndNavigation)
{
    CountProofreader fresh;
    // Before any setup the coverage table is empty, and fixed answers stand in for it: a largest
    // stride of 2 and full coverage for whatever stride is asked, here 7.
    EXPECT_EQ(fresh.GetMaxStride(), 2);
    EXPECT_EQ(fresh.GetStrideCoverage(7), 100.0f);

    CountProofreader proofreader;
    proofreader.SetBoundingBox(glm::vec3(0.0f), glm::vec3(1.0f, 6.0f, 6.0f)); // four regions
    ASSERT_TRUE(proofreader.BuildRegions(Spread(150, glm::vec3(0.0f), glm::vec3(1.0f, 6.0f, 6.0f))));
    // Coverage is the share of regions a stride reaches: stride 2 over four regions visits two of
    // them, 0 and 2 or 1 and 3, which is 50 percent.
    EXPECT_EQ(proofreader.GetStrideCoverageTable(), (std::map<int32_t, float>{{1, 100.0f}, {2, 50.0f}}));
    EXPECT_EQ(proofreader.GetMaxStride(), 2);
    EXPECT_EQ(proofreader.GetStrideCoverage(2), 50.0f);
    EXPECT_EQ(proofreader.GetStrideCoverage(3), 0.0f); // outside the table: no crash
    proofreader.SetStride(9);
    EXPECT_EQ(proofreader.GetStride(), 2); // clamped

    // Starts: stride 1 at 0; otherwise anywhere in 0 .. stride - 1, evenly.
    std::set<int32_t> starts;
    // The stride is still 2 from the clamp above, so the start can be 0 or 1. With 200 seeds, an
    // even draw that missed one of them would be all but impossible.
    for (uint32_t seed = 0; seed < 200; ++seed)
    {
        proofreader.SeedStart(seed);
        proofreader.StartSession();
        starts.insert(proofreader.GetCurrentRegion());
        // Each StartSession replaces the visited list rather than adding to it, so one region of
        // four, 25 percent, is proofed however often the loop has run.
        EXPECT_EQ(proofreader.GetVisitedRegions(), (std::vector<int32_t>{proofreader.GetCurrentRegion()}));
        EXPECT_EQ(proofreader.GetRegionsProofed(), 1);
        EXPECT_FLOAT_EQ(proofreader.GetPercentProofed(), 25.0f);
    }
    EXPECT_EQ(starts, (std::set<int32_t>{0, 1}));
    // The stride is set before the session starts because the range of the random start depends on
    // it; with stride 1 that range is just region 0.
    proofreader.SetStride(1);
    proofreader.StartSession();
    EXPECT_EQ(proofreader.GetCurrentRegion(), 0);

    // Navigation with stride 1 over four regions.
    EXPECT_TRUE(proofreader.NextRegion());
    EXPECT_TRUE(proofreader.NextRegion());
    EXPECT_TRUE(proofreader.NextRegion());
    EXPECT_FALSE(proofreader.NextRegion()); // past the last region: nothing changes
    EXPECT_EQ(proofreader.GetCurrentRegion(), 3);
    EXPECT_EQ(proofreader.GetRegionsProofed(), 4);
    EXPECT_FLOAT_EQ(proofreader.GetPercentProofed(), 100.0f);
    // Two steps back lead from 3 to 1, so the next step forward lands on region 2, which is
    // already in the visited list.
    proofreader.PreviousRegion();
    proofreader.PreviousRegion();
    EXPECT_TRUE(proofreader.NextRegion()); // visited before: counts nothing
    EXPECT_EQ(proofreader.GetRegionsProofed(), 4);
    // A new stride takes effect in the running session without moving the current region, which is
    // still 2 here.
    proofreader.SetStride(2);
    proofreader.PreviousRegion(); // 2 -> 0
    proofreader.PreviousRegion(); // below the stride: stays
    EXPECT_EQ(proofreader.GetCurrentRegion(), 0);
}

// Stores a hand-made session, restores it and computes its statistics, so no grid or navigation is
// needed. The half-width is t * sqrt((N - n) / (N - 1)) * s / sqrt(n), with N regions of which n
// are proofed. For N = 10, n = 2 and s = 1 that is 4.3 * 2 / 3, about 2.87.
TEST(CountProofreader, StatisticsOfTheSampledRegions)
{
    struct Case
    {
        const char* name;
        int32_t regionCount;
        // This is the n of the half-width and the value that selects t. It is set apart from the
        // number of counts, so the cases for 29 and 30 can reuse two samples.
        int32_t proofed;
        std::vector<int32_t> counts; // of the sampled regions 0, 1, ...
        // The deviation divides by the number of samples m, not m - 1: for 2 and 4 it is sqrt((1 +
        // 1) / 2) = 1.
        float mean, deviation, halfWidth;
    };
    const Case cases[] = {
        {"one region has no half-width", 1, 1, {7}, 7.0f, 0.0f, 0.0f},
        // x = 2, 4: mean 3, s = 1 (over m), 4.3 * sqrt((10 - 2) / 9) * 1 / sqrt(2)
        {"t is 4.3 below 30", 10, 2, {2, 4}, 3.0f, 1.0f, float(4.3 * std::sqrt(8.0 / 9.0) / std::sqrt(2.0))},
        {"29 proofed", 100, 29, {1, 3}, 2.0f, 1.0f, float(4.3 * std::sqrt(71.0 / 99.0) / std::sqrt(29.0))},
        {"30 proofed: t is 1.96", 100, 30, {1, 3}, 2.0f, 1.0f, float(1.96 * std::sqrt(70.0 / 99.0) / std::sqrt(30.0))},
        {"none proofed reports 0", 10, 0, {1, 3}, 2.0f, 1.0f, 0.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CountProofreader::SessionSummary s;
        s.regionCount = c.regionCount;
        s.regionsProofed = c.proofed;
        s.currentRegion = 0;
        s.stride = 1;
        for (size_t i = 0; i < c.counts.size(); ++i)
        {
            s.regionCounts[int32_t(i)] = c.counts[i];
            // A time above zero marks the region as sampled; its count alone would not bring it
            // into the mean.
            s.regionSeconds[int32_t(i)] = 1.0f;
        }
        // The large count makes a wrong inclusion obvious: in the first case the mean would be
        // 503.5 instead of 7.
        s.regionSeconds[50] = 0.0f; // not visited: not sampled
        s.regionCounts[50] = 1000;
        Store store;
        // The record is written before InjectDB, and RestoreSession then makes it the current
        // session that ComputeStatistics works on.
        store.Db().PutSerialised(Store::Key("proofSession"), s);
        CountProofreader proofreader;
        proofreader.InjectDB(store.Db());
        proofreader.RestoreSession();
        const CountProofreader::Statistics statistics = proofreader.ComputeStatistics();
        EXPECT_FLOAT_EQ(statistics.mean, c.mean);
        EXPECT_FLOAT_EQ(statistics.standardDeviation, c.deviation);
        EXPECT_FLOAT_EQ(statistics.halfWidth, c.halfWidth);
        // One region makes N - 1 zero and no proofed region makes sqrt(n) zero, so both cases need
        // a guard against dividing by zero.
        EXPECT_TRUE(std::isfinite(statistics.halfWidth));
    }
}

TEST(CountProofreader, SessionRecordRoundTripsAndDiscards)
{
    // The scalar and vector fields all get different values, so two fields swapped or one left out
    // shows up in the comparison.
    CountProofreader::SessionSummary s;
    s.regionsProofed = 3;
    s.regionCount = 27;
    s.additions = 4;
    s.deletions = 5;
    s.currentRegion = 6;
    s.stride = 7;
    s.originalCount = 80;
    s.finalCount = 79;
    s.predictedTotal = 10.5f;
    s.proofreadSeconds = 11.25f;
    s.percentProofed = 12.0f;
    s.sampleMean = 13.0f;
    s.sampleStandardDeviation = 14.0f;
    s.halfWidth = 15.0f;
    s.regionSize = glm::vec3(16, 17, 18);
    s.boxMin = glm::vec3(19, 20, 21);
    s.boxMax = glm::vec3(22, 23, 24);
    s.visitedRegions = {6, 13, 20};
    s.regionOrigins = {glm::vec3(1, 2, 3), glm::vec3(4, 5, 6)};
    s.regionSeconds = {{6, 1.5f}, {13, 2.5f}};
    // The count of -1 checks that negative values survive storage.
    s.regionCounts = {{6, 9}, {13, -1}};

    // The stored bytes: 8 int32, 6 float32, 9 float32 of vectors, then the four containers.
    const std::string bytes = ProjectIO::DBAccessor::Encode(s);
    // Each container is a 4-byte element count followed by its elements, and a map entry takes 4
    // bytes for the key and 4 for the value. The total is 176 bytes; a new or resized field
    // changes it and makes existing records unreadable in this layout.
    EXPECT_EQ(bytes.size(), size_t(4 * 8 + 4 * 6 + 4 * 9 + (4 + 3 * 4) + (4 + 2 * 12) + (4 + 2 * 8) + (4 + 2 * 8)));
    int32_t first = 0, eighth = 0;
    float seventeenth = 0.0f;
    std::memcpy(&first, bytes.data(), 4);
    // Offset 28 skips seven int32 values and reaches finalCount, the last of the integers.
    std::memcpy(&eighth, bytes.data() + 28, 4);
    // Offset 64 is 32 bytes of integers, 24 of floats and two components of regionSize, so this
    // reads its z.
    std::memcpy(&seventeenth, bytes.data() + 4 * 16, 4);
    EXPECT_EQ(first, 3);
    EXPECT_EQ(eighth, 79);
    EXPECT_EQ(seventeenth, 18.0f);

    Store store;
    store.Db().PutSerialised(Store::Key("proofSession"), s);
    CountProofreader proofreader;
    proofreader.InjectDB(store.Db());
    EXPECT_EQ(proofreader.GetLastSession(), s);
    // Clears both the copy in memory and the stored record, as the two checks below show.
    proofreader.DiscardStoredSession();
    EXPECT_EQ(proofreader.GetLastSession(), CountProofreader::SessionSummary());
    EXPECT_FALSE(store.Has("proofSession"));

    // A record that cannot be read gives the default session and does not stop the project from opening.
    store.PutRaw("proofSession", "\x01\x02");
    TestSupport::LogCapture log;
    CountProofreader broken;
    broken.InjectDB(store.Db());
    EXPECT_EQ(broken.GetLastSession(), CountProofreader::SessionSummary());
    EXPECT_NE(log.Text().find("cannot be read"), std::string::npos);
}

// Runs a session without a database, from setup through edits to the finished summary, and checks
// the text lines at both stages.
TEST(CountProofreader, EditCountersAndTheResultLines)
{
    CountProofreader proofreader;
    proofreader.SetBoundingBox(glm::vec3(0.0f), glm::vec3(4.0f));
    proofreader.BuildRegions(Spread(101, glm::vec3(0.0f), glm::vec3(4.0f)));
    proofreader.SetStride(1);
    proofreader.StartSession();
    proofreader.NextRegion();
    // Stride 1 starts at region 0, so NextRegion made region 1 current, and the edits below apply
    // to its count.
    const int32_t before = proofreader.GetRegionCounts().at(1);
    // The argument true records an edit and false takes one back: additions go 1, 2, 1. With one
    // deletion the region's count changes by 1 - 1 = 0, and the final count stays at 101 + 1 - 1 =
    // 101.
    proofreader.RecordAddition(true);
    proofreader.RecordAddition(true);
    proofreader.RecordAddition(false);
    proofreader.RecordDeletion(true);
    EXPECT_EQ(proofreader.GetAdditions(), 1);
    EXPECT_EQ(proofreader.GetDeletions(), 1);
    EXPECT_EQ(proofreader.GetRegionCounts().at(1), before);

    const std::vector<std::string> live = proofreader.LiveLines();
    // An ASSERT, because the indexing below would read past the end of a shorter list.
    ASSERT_EQ(live.size(), 9u);
    EXPECT_EQ(live[0], "<c#20a0d0ff>Original Count: 101</c>");
    EXPECT_EQ(live[1], "<c#20a0d0ff>Final Count: 101</c>");
    EXPECT_EQ(live[3], "<c#20a0d0ff>False Negatives (Additions): 1</c>");
    EXPECT_EQ(live[8], "<c#20a0d0ff>Current Subregion Time: 0.000000 seconds</c>");

    // Finishing moves the results into the last session and drops the grid, so the summary has to
    // be read through GetLastSession from here on.
    proofreader.FinishSession();
    EXPECT_FALSE(proofreader.HasRegions());
    const CountProofreader::SessionSummary s = proofreader.GetLastSession();
    EXPECT_EQ(s.finalCount, 101);
    EXPECT_EQ(s.regionsProofed, 2);
    const std::vector<std::string> result = proofreader.LastSessionLines();
    ASSERT_EQ(result.size(), 13u);
    EXPECT_EQ(result[0], "<c#20a0d0ff>Proofread Session Results:</c>");
    EXPECT_EQ(result[6], "<c#20a0d0ff>2 of 8 Regions Proofed</c>");
    EXPECT_EQ(result[10], "<c#20a0d0ff>Total Time to Proof: 0.000000 seconds</c>");
    EXPECT_EQ(result[11], "<c#606060ff>Statistics can be exported with counting points</c>");
    EXPECT_EQ(result[12], "<c#606060ff>from the annotations menu.</c>");

    // Brings the region count back from the summary kept in memory.
    proofreader.RestoreSession();
    EXPECT_EQ(proofreader.GetRegionCount(), 8);
    EXPECT_EQ(proofreader.GetMaxStride(), 2); // coverage stays empty until the next setup
    EXPECT_EQ(proofreader.GetStrideCoverage(1), 100.0f);
}
