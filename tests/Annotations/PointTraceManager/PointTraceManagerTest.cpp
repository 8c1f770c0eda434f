// Point traces: the seven series and their store records (with the older form), the position queries, the
// drawing per frame, and the CSV and JSON files.

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "Annotations/MeasuringToolManager/MeasuringTestSupport.h"
#include "Annotations/PointTraceManager/PointTraceManager.h"
#include "Support/DeepJson.h"
#include "Support/LogCapture.h"
#include "Support/RecordingGeometryRenderer.h"

using namespace MeasuringTest;
using Trace = PointTraceManager::Trace;

namespace
{

// Google Test builds a new fixture for each test, so each one starts with its own store. The
// managers are locals of the test bodies and are destroyed before the store they write to.
class PointTraceTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { AppTest::UsePrivateHome("PointTraceManagerTest"); }
    void SetUp() override
    {
        // Both settings outlive a test: one turns demo mode on and another doubles the radius, so
        // they are set back here before each test.
        ConfigManager::SetBoolVariable("demoMode", false);
        ConfigManager::SetFloatVariable("radiusMultiplier", 1.0f);
    }
    void TearDown() override { ConfigManager::SetBoolVariable("demoMode", false); }

    // A second call builds another manager from the same store, which is how the tests see what
    // was really saved as opposed to what the first manager still holds in memory.
    std::unique_ptr<PointTraceManager> Loaded()
    {
        auto m = std::make_unique<PointTraceManager>();
        m->InjectDB(m_store.db);
        return m;
    }
    Trace Stored(const std::string& name) const
    {
        Trace trace;
        // The fallback's name tells a missing record from a stored series without points; the
        // point count is 0 for both.
        trace.name = "absent";
        return m_store.db.GetValueInExperiment("tracking::" + name, trace);
    }
    std::string Write(const std::string& name, const std::string& text)
    {
        const std::string path = m_store.Path(name);
        // Binary mode keeps CR LF as given, and the temporary stream is closed at the end of this
        // statement, so the file is complete before its path is returned.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    static std::string Read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    ScratchStore m_store;
};

// Files written through this frame show positions as the manager holds them: 1.5 is printed as
// 1.500000 even while the store's voxel size is 0.5.
ProjectIO::CoordinateFrame AsInMemory()
{
    return ProjectIO::CoordinateFrame(glm::vec3(1.0f), glm::vec3(0.0f));
}

} // namespace

TEST_F(PointTraceTest, SeriesAreStoredWholeInVoxels)
{
    auto m = Loaded();
    ASSERT_EQ(m->GetTraces().size(), 7u);
    EXPECT_EQ(m->GetTraces()[6].name, "Violet");
    EXPECT_FLOAT_EQ(m->GetDefaultPointRadius(), 0.001f);
    EXPECT_TRUE(m->GetShowPoints());

    // The voxel size is set after the manager was loaded, so the records below come out right only
    // if it is looked up when a series is written. Memory keeps the position as given and the
    // store gets it divided: (2, 4, 6) / 2 = (1, 2, 3).
    m_store.db.PutVec3("voxelSize", glm::vec3(2.0f));
    m->InsertPoint(0, 3, glm::vec3(1.0f));
    m->InsertPoint(0, 3, glm::vec3(2.0f, 4.0f, 6.0f)); // replaces
    m->InsertPoint(5, 1, glm::vec3(8.0f));
    m->InsertPoint(7, 1, glm::vec3(8.0f)); // no such series
    m->InsertPoint(-1, 1, glm::vec3(8.0f));
    const Trace red = Stored("Red");
    EXPECT_EQ(red.name, "Red");
    EXPECT_EQ(red.points, (Trace::PointMap{{3, glm::vec3(1.0f, 2.0f, 3.0f)}}));
    // The exact record: name, count, frame + xyz.
    std::string bytes;
    // The raw read needs the whole key, with the "default::" part that the experiment calls leave
    // out.
    ASSERT_TRUE(m_store.db.Get("default::tracking::Red", bytes));
    // 4 bytes of length and 3 letters for "Red", 4 for the count, then 4 for the frame and 12 for
    // three floats: 27 in all. Had the second insert at frame 3 added a point and not replaced
    // one, there would be 16 more.
    EXPECT_EQ(bytes.size(), 4u + 3u + 4u + 16u);

    auto loaded = Loaded();
    EXPECT_EQ(loaded->GetTraces()[0].points, (Trace::PointMap{{3, glm::vec3(2.0f, 4.0f, 6.0f)}}));
    EXPECT_EQ(loaded->GetTraces()[5].points.size(), 1u);

    // Erasing a frame without a point still rewrites the record; demo mode keeps the store as it was.
    m_store.db.Delete("tracking::Blue");
    // Series 5 still holds its point in memory, so the rewrite brings the deleted record back with
    // one point.
    m->ErasePoint(5, 99);
    EXPECT_EQ(Stored("Blue").points.size(), 1u);
    ConfigManager::SetBoolVariable("demoMode", true);
    m->InsertPoint(0, 9, glm::vec3(0.0f));
    EXPECT_EQ(m->GetTraces()[0].points.size(), 2u);
    EXPECT_EQ(Stored("Red").points.size(), 1u);
    ConfigManager::SetBoolVariable("demoMode", false);

    // Demo mode is off again by now, so the record that survives shows that clearing empties the
    // series in memory, keeps their names and leaves the store alone.
    m->ClearAllTrace();
    EXPECT_TRUE(m->GetTraces()[0].points.empty());
    EXPECT_EQ(m->GetTraces()[0].name, "Red");
    EXPECT_EQ(Stored("Red").points.size(), 1u);
}

TEST_F(PointTraceTest, OlderRecordsMigrateOnceAndUnknownNamesAreNotLoaded)
{
    m_store.db.PutVec3("voxelSize", glm::vec3(2.0f));
    Trace older{"Green", {{4, glm::vec3(2.0f)}}};
    // The key's last part plays no role for an older record; the name inside it, "Green", picks
    // series 3.
    ASSERT_TRUE(m_store.db.SetValueInExperiment("traces::whatever", older));
    Trace stray{"Purple", {{1, glm::vec3(1.0f)}}};
    ASSERT_TRUE(m_store.db.SetValueInExperiment("tracking::Purple", stray));
    m_store.db.Put("default::tracking::Blue", "bad");

    // The capture has to exist before the manager is loaded, since the messages are logged during
    // loading.
    TestSupport::LogCapture log;
    auto m = Loaded();
    // The older record held 2 and memory still shows 2, while the new record holds 2 / 2 = 1
    // voxel.
    EXPECT_EQ(m->GetTraces()[3].points, (Trace::PointMap{{4, glm::vec3(2.0f)}}));
    EXPECT_EQ(Stored("Green").points, (Trace::PointMap{{4, glm::vec3(1.0f)}})); // voxels now
    EXPECT_TRUE(m_store.Keys("traces::").empty());
    EXPECT_TRUE(log.Contains("names no series (\"Purple\")")) << log.Text();
    EXPECT_TRUE(log.Contains("tracking::Blue cannot be read")) << log.Text();
    EXPECT_EQ(Stored("Purple").points.size(), 1u); // left in the store
    // Another load must give the same positions; converting the record a second time would divide
    // it by the voxel size again.
    EXPECT_EQ(Loaded()->GetTraces()[3].points, m->GetTraces()[3].points);
}

TEST_F(PointTraceTest, PositionQueries)
{
    auto m = Loaded();
    m->InsertPoint(2, 10, glm::vec3(0.0f));
    m->InsertPoint(2, 20, glm::vec3(10.0f, 0.0f, 0.0f));
    using Result = std::pair<bool, glm::vec3>;
    // The first point and the "none" value are both zero, so in the results the flag alone tells a
    // point found at the origin from no point.
    const glm::vec3 a(0.0f), b(10.0f, 0.0f, 0.0f), none(0.0f);
    struct Case
    {
        uint32_t frame;
        Result at, lower, upper;
    };
    // The flag of the position at a frame is true when a stored point is returned, and false for a
    // blend: frame 15 lies halfway from 10 to 20 and gives x = 5. Frames outside the range take
    // the nearest end. The bounds look strictly before and after, so frame 10 has no lower one.
    // The ends differ: before the first point both bounds return that point, while after the last
    // one there is no upper bound.
    const Case cases[] = {
        {15, {false, glm::vec3(5.0f, 0.0f, 0.0f)}, {true, a}, {true, b}},
        {10, {true, a}, {false, none}, {true, b}},
        {5, {true, a}, {true, a}, {true, a}},
        {20, {true, b}, {true, a}, {false, none}},
        {25, {true, b}, {true, b}, {false, none}},
        {0xFFFFFFFFu, {true, b}, {true, b}, {false, none}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.frame);
        EXPECT_EQ(m->GetPositionAtFrame(2, c.frame), c.at);
        EXPECT_EQ(m->GetPositionLowerBoundAtFrame(2, c.frame), c.lower);
        EXPECT_EQ(m->GetPositionUpperBoundAtFrame(2, c.frame), c.upper);
    }
    // Series 0 exists but is empty, 7 and -1 are out of range; the three get the same answer.
    for (int series : {0, 7, -1})
    {
        EXPECT_EQ(m->GetPositionAtFrame(series, 10), Result(false, none));
        EXPECT_EQ(m->GetPositionLowerBoundAtFrame(series, 10), Result(false, none));
        EXPECT_EQ(m->GetPositionUpperBoundAtFrame(series, 10), Result(false, none));
    }

    // Nearest: ties go to the lower series, then the lower frame.
    PointTraceManager empty;
    // With no points to choose from, the result is marked by the largest frame number and by
    // series 7, one past the last valid index.
    const auto nothing = empty.GetNearestPoint(glm::vec3(1.0f));
    EXPECT_EQ(nothing.frame, 0xFFFFFFFFu);
    EXPECT_EQ(nothing.series, 7);
    m->InsertPoint(1, 30, glm::vec3(0.0f, 0.0f, 2.0f));
    m->InsertPoint(1, 50, glm::vec3(0.0f, 2.0f, 0.0f));
    m->InsertPoint(2, 40, glm::vec3(0.0f, 0.0f, -2.0f));
    const auto nearest = m->GetNearestPoint(glm::vec3(0.0f, 0.0f, 0.1f));
    EXPECT_EQ(nearest.series, 2);
    EXPECT_EQ(nearest.frame, 10u);
    EXPECT_EQ(nearest.position, glm::vec3(0.0f));
    // (0, 1, 1) is as far from series 1's frames 30 and 50 as from series 2's frame 10.
    const auto tie = m->GetNearestPoint(glm::vec3(0.0f, 1.0f, 1.0f));
    EXPECT_EQ(tie.series, 1);
    EXPECT_EQ(tie.frame, 30u);

    // "Eraser" has an id, 7, though no series belongs to it. Names are matched by case, and
    // "Error", the name returned for an unknown id, doesn't lead back to an id.
    EXPECT_EQ(PointTraceManager::GetIDNameByColor("Eraser"), 7);
    EXPECT_EQ(PointTraceManager::GetIDNameByColor("red"), -1);
    EXPECT_EQ(PointTraceManager::GetIDNameByColor("Error"), -1);
    EXPECT_STREQ(PointTraceManager::GetColorNameByID(9), "Error");
    EXPECT_EQ(PointTraceManager::GetColorByID(9), glm::ivec3(0));
}

TEST_F(PointTraceTest, DrawingPerFrame)
{
    auto m = Loaded();
    m->InsertPoint(0, 10, glm::vec3(0.0f));
    m->InsertPoint(0, 20, glm::vec3(10.0f, 0.0f, 0.0f));
    struct Case
    {
        const char* name;
        int32_t frame, frameCount;
        std::vector<std::string> calls;
        glm::ivec4 marker;
        float markerSize;
        glm::vec3 markerAt;
    };
    // The two stored points are drawn in all four cases. With 30 frames they are joined by a line,
    // and a marker follows for the current frame: opaque on a stored point, with alpha 120 at a
    // blended position such as x = 5 for frame 15.
    const Case cases[] = {
        {"one frame: glow points only", 0, 1, {"AddVertex", "AddVertex", "EndPoints"}, {}, 0.0f, {}},
        {"no project", -1, -1, {"AddVertex", "AddVertex", "EndPoints"}, {}, 0.0f, {}},
        {"at a stored frame", 10, 30,
         {"AddVertex", "AddVertex", "EndLinesWithPoints", "AddVertex", "EndPoints"}, {240, 0, 15, 255}, 0.006f,
         glm::vec3(0.0f)},
        {"between stored frames", 15, 30,
         {"AddVertex", "AddVertex", "EndLinesWithPoints", "AddVertex", "EndPoints"}, {240, 0, 15, 120}, 0.002f,
         glm::vec3(5.0f, 0.0f, 0.0f)},
    };
    // The multiplier is changed after loading, so drawing has to read it anew. The default radius
    // 0.001 becomes 0.002, and the marker on a stored frame is three times that, 0.006.
    ConfigManager::SetFloatVariable("radiusMultiplier", 2.0f);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new recorder for each case keeps the call positions counted from 0.
        TestSupport::RecordingGeometryRenderer renderer;
        m->UpdateFrame(&renderer, c.frame, c.frameCount);
        std::vector<std::string> names;
        for (const auto& call : renderer.GetCalls())
            names.push_back(call.name);
        EXPECT_EQ(names, c.calls);
        EXPECT_FLOAT_EQ(renderer.GetCalls()[0].value, 0.002f);
        if (c.markerSize > 0.0f)
        {
            // The marker is the fourth call, after two vertices and the call that ends the line.
            // Cases without a marker have size 0 and skip this, as they record just three calls.
            const auto& marker = renderer.GetCalls()[3];
            EXPECT_EQ(marker.colour, c.marker);
            EXPECT_FLOAT_EQ(marker.value, c.markerSize);
            EXPECT_EQ(marker.a, c.markerAt);
        }
    }
    m->SetShowPoints(false);
    TestSupport::RecordingGeometryRenderer renderer;
    m->UpdateFrame(&renderer, 10, 30);
    EXPECT_TRUE(renderer.GetCalls().empty());
}

TEST_F(PointTraceTest, FilesAreExactAndRoundTrip)
{
    auto m = Loaded();
    const std::string csv = m_store.Path("traces.csv"), json = m_store.Path("traces.json");
    ASSERT_TRUE(m->DumpCSV(csv, AsInMemory()));
    // Without points the CSV is its header alone, while the JSON still names the empty series.
    EXPECT_EQ(Read(csv), "series,frame,x,y,z\n");
    ASSERT_TRUE(m->DumpJSON(json, AsInMemory()));
    EXPECT_NE(Read(json).find("\"Violet\" : []"), std::string::npos) << Read(json);

    m_store.db.PutVec3("voxelSize", glm::vec3(0.5f));
    m->InsertPoint(0, 1, glm::vec3(1.5f, -2.0f, 0.25f));
    m->InsertPoint(0, 0, glm::vec3(1.0f));
    m->InsertPoint(6, 4000000000u, glm::vec3(3.0f));
    ASSERT_TRUE(m->DumpCSV(csv, AsInMemory()));
    // Rows go by series and then by frame, whatever the order of insertion: frame 1 was inserted
    // before frame 0.
    EXPECT_EQ(Read(csv), "series,frame,x,y,z\n"
                         "Red,0,1.000000,1.000000,1.000000\n"
                         "Red,1,1.500000,-2.000000,0.250000\n"
                         "Violet,4000000000,3.000000,3.000000,3.000000\n");

    // The project's frame (voxels from the corner): JSON and CSV give back every position, the frame above the
    // signed range included.
    ProjectIO::CoordinateFrame frame(glm::vec3(0.5f), glm::vec3(8.0f));
    frame.SetOrigin(ProjectIO::CoordinateFrame::BottomLeft);
    frame.SetUnits(ProjectIO::CoordinateFrame::Voxels);
    ASSERT_TRUE(m->DumpJSON(json, frame));
    ASSERT_TRUE(m->DumpCSV(csv, frame));
    ASSERT_TRUE(m->IngestCSV(csv, frame));
    EXPECT_EQ(Stored("Violet").points.count(4000000000u), 1u);
    EXPECT_EQ(Stored("Red").points.size(), 2u);

    // With this record gone, the JSON import has to write it again for the comparison below to
    // hold.
    m_store.db.Delete("tracking::Red");
    ASSERT_TRUE(m->IngestJSON(json, frame));
    auto loaded = Loaded();
    for (int series = 0; series < 7; ++series)
    {
        const auto& before = m->GetTraces()[size_t(series)].points;
        const auto& after = loaded->GetTraces()[size_t(series)].points;
        // Sizes are compared first; at() then throws for a frame that is missing, so it can't pass
        // as a zero position. The tolerance allows for rounding in the conversions between units.
        ASSERT_EQ(after.size(), before.size()) << series;
        for (const auto& [index, position] : before)
            EXPECT_NEAR(glm::distance(after.at(index), position), 0.0f, 1e-5f) << series << " " << index;
    }
}

TEST_F(PointTraceTest, CsvAndJsonImportRules)
{
    auto m = Loaded();
    m->InsertPoint(4, 2, glm::vec3(1.0f));

    // The first line is skipped whatever it holds; a later row replaces an earlier one; CR LF is read.
    // Frames are unsigned: the largest one is read.
    ASSERT_TRUE(m->IngestCSV(Write("a.csv", "Red,1,9,9,9\r\nRed,3,1,2,3\r\nRed,3,4,5,6\r\nBlue, 4294967295 ,1,1,1\r\n"),
                             AsInMemory()));
    EXPECT_EQ(Stored("Red").points, (Trace::PointMap{{3, glm::vec3(4.0f, 5.0f, 6.0f)}}));
    // The blanks around the number in the file are accepted.
    EXPECT_EQ(Stored("Blue").points, (Trace::PointMap{{0xFFFFFFFFu, glm::vec3(1.0f)}}));
    EXPECT_EQ(Stored("Cyan").points.size(), 0u); // all seven series rewritten, empty ones included
    // A missing record would also read as 0 points, so the count of keys is what shows that the
    // empty series were written.
    EXPECT_EQ(m_store.Keys("tracking::").size(), 7u);

    struct Bad
    {
        const char* name;
        const char* file;
        const char* text;
        const char* message;
    };
    // The table keeps a bare pointer into this string, so it has to be a named variable that
    // outlives the loop.
    const std::string deep = "{\"traceList\": " + TestSupport::DeepJsonArrays() + "}";
    const Bad bad[] = {
        {"a text frame", "b.csv", "h\nRed,x,1,2,3\n", "Line 2 of the imported point trace CSV cannot be read"},
        {"a series of another name", "c.csv", "h\nEraser,1,1,2,3\n", "names no series (\"Eraser\")"},
        {"too few fields", "d.csv", "h\nRed,1,2\n", "Line 2 of the imported point trace CSV cannot be read"},
        {"a negative frame in CSV", "k.csv", "h\nRed,1,1,1,1\nBlue, -1 ,1,1,1\n",
         "Line 3 of the imported point trace CSV cannot be read"},
        {"a quote never closed", "l.csv", "h\n\"Red,1,1,1,1\n", "Line 2 of the imported point trace CSV cannot be read"},
        {"not JSON", "e.json", "{", "Error parsing json file"},
        {"a negative frame", "f.json", "{\"traceList\": {\"Red\": [{\"frame\": -1}]}}", "cannot be read"},
        {"a text coordinate", "g.json", "{\"traceList\": {\"Red\": [{\"x\": \"a\"}]}}", "cannot be read"},
        {"another series name", "h.json", "{\"traceList\": {\"Purple\": []}}", "names no series (\"Purple\")"},
        {"JSON nested 2000 deep", "m.json", deep.c_str(), "m.json: arrays and objects nested deeper than 1000 levels"},
    };
    for (const Bad& b : bad)
    {
        SCOPED_TRACE(b.name);
        // The keys and Red's points are noted before the import and must be the same afterwards: a
        // rejected file changes nothing, not even through the rows read before the bad one.
        const std::vector<std::string> before = m_store.Keys("tracking::");
        const Trace red = Stored("Red");
        TestSupport::LogCapture log;
        const std::string path = Write(b.file, b.text);
        EXPECT_FALSE(std::string(b.file).ends_with(".csv") ? m->IngestCSV(path, AsInMemory())
                                                           : m->IngestJSON(path, AsInMemory()));
        EXPECT_TRUE(log.Contains(b.message)) << log.Text();
        EXPECT_EQ(m_store.Keys("tracking::"), before);
        EXPECT_EQ(Stored("Red").points, red.points);
    }

    // JSON: an empty list leaves no record; absent members read as 0.
    ASSERT_TRUE(m->IngestJSON(Write("i.json", "{\"traceList\": {\"Yellow\": [{\"x\": 2}, {\"frame\": 5}]}}"),
                              AsInMemory()));
    // Unlike the CSV import, which writes all seven series, this one leaves a record just for the
    // series with points; the records from the CSV are gone.
    EXPECT_EQ(m_store.Keys("tracking::"), std::vector<std::string>{"tracking::Yellow"});
    // The first entry names no frame and lands on frame 0 with x = 2; the second names just its
    // frame and gets the position (0, 0, 0).
    EXPECT_EQ(Stored("Yellow").points, (Trace::PointMap{{0, glm::vec3(2.0f, 0.0f, 0.0f)}, {5, glm::vec3(0.0f)}}));
    // An object without "traceList" is accepted as a file with no points, so it empties the
    // store's series.
    ASSERT_TRUE(m->IngestJSON(Write("j.json", "{}"), AsInMemory()));
    EXPECT_TRUE(m_store.Keys("tracking::").empty());
}
