// Measurement CSV and JSON files: exports byte for byte against the files in tests/data/measurements, imports
// that replace the stored measurements, and files that cannot be read or written.

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "MeasuringTestSupport.h"
#include "Support/ChildProcess.h"
#include "Support/DeepJson.h"
#include "Support/LogCapture.h"

using namespace MeasuringTest;
using Anchor = MeasuringToolManager::Anchor;
using AngleAnchor = MeasuringToolManager::AngleAnchor;

namespace
{

// An unopened file gives an empty string instead of an error, so a comparison with non-empty text
// fails on its own. Binary mode keeps the bytes as they are on disk, which the byte-for-byte
// checks depend on.
std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces whatever the file held. The stream is a temporary that closes at the end of the
// statement, so the text is on disk before the next line opens the file. Binary mode keeps the
// carriage returns that one CSV case contains.
void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::string Golden(const std::string& name)
{
    return ReadText(std::string(TS_TEST_DATA_DIR) + "/measurements/" + name);
}

// Voxels from the bottom-left corner of an 8-voxel cube, voxels of 0.5 x 0.5 x 2.
ProjectIO::CoordinateFrame CornerVoxelFrame()
{
    // Physical positions divide by the voxel size: 1.5 along x becomes 3 voxels, 4 along z becomes
    // 2.
    ProjectIO::CoordinateFrame frame(glm::vec3(0.5f, 0.5f, 2.0f), glm::vec3(8.0f));
    frame.SetOrigin(ProjectIO::CoordinateFrame::BottomLeft);
    frame.SetUnits(ProjectIO::CoordinateFrame::Voxels);
    return frame;
}

// Fixture around one scratch store per test. Tests load managers from m_store.db, import into it,
// then judge the result both through a freshly loaded manager and through the raw keys, because a
// load leaves out poly-lines that are too short.
class MeasuringFilesTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { AppTest::UsePrivateHome("MeasuringFilesTest"); }
    void SetUp() override
    {
        ConfigManager::SetBoolVariable("demoMode", false);
        // The same voxel size as in CornerVoxelFrame, so voxel numbers in a file and in the store
        // describe the same physical points.
        m_store.db.PutVec3("voxelSize", glm::vec3(0.5f, 0.5f, 2.0f));
    }

    // Two poly-lines of 2 and 3 anchors and one right angle, physical.
    void FillTwoLinesAndAnAngle(MeasuringToolManager& manager)
    {
        manager.SaveLengthMeasurements({{0, 0, 0}, {1.5f, 0, 0}}, {0.0f, 1.5f});
        // The second argument holds the length of the segment that ends at each anchor, with 0 for
        // the first, not a running total: 0, 2, 4 here, while the last anchor's total is 6.
        manager.SaveLengthMeasurements({{0, 0, 0}, {0, 2, 0}, {0, 2, 4}}, {0.0f, 2.0f, 4.0f});
        manager.SaveAngleMeasurement({1, 0, 0}, {0, 0, 0}, {0, 0, 2});
    }

    // The stored state a failed import must leave: one measurement, one angle, one label position.
    void StoreOneOfEach()
    {
        // The manager is loaded from the store first, so its saves go there. Saves add to what was
        // loaded, so the store holds exactly one of each only if it was empty before the call.
        MeasuringToolManager manager;
        manager.LoadFromDB(m_store.db);
        manager.SaveLengthMeasurements({{0, 0, 0}, {1, 0, 0}}, {0.0f, 1.0f});
        manager.SaveAngleMeasurement({1, 0, 0}, {0, 0, 0}, {0, 1, 0});
        // The number in the key is that of the measurement. An import that succeeds has to drop
        // this key, since number 1 then means another poly-line.
        m_store.db.SetValueInExperiment("measurementsLabelPos::1", glm::vec3(7));
        // Taken after the last write, so the snapshot covers the measurement, the angle and the
        // label position.
        m_before = m_store.Keys("");
    }

    ScratchStore m_store;
    // Names of the keys in the store after StoreOneOfEach, empty in tests that don't call it.
    // Comparing against it shows added or removed keys, not changed values.
    std::vector<std::string> m_before;
};

} // namespace

// [SECTION] Exports

TEST_F(MeasuringFilesTest, ExportsMatchTheirFilesByteForByte)
{
    // This manager is never loaded from a store: exports work from the lists in memory alone.
    MeasuringToolManager manager;
    FillTwoLinesAndAnAngle(manager);
    // A copy, so the check below compares the positions with their values from before the exports
    // and not with themselves.
    const auto before = manager.GetLengthMeasurements();
    const ProjectIO::CoordinateFrame frame = CornerVoxelFrame();
    ASSERT_TRUE(manager.DumpCSV(m_store.Path("m.csv"), frame));
    ASSERT_TRUE(manager.DumpJSON(m_store.Path("m.json"), frame));
    EXPECT_EQ(ReadText(m_store.Path("m.csv")), Golden("two-lines.csv"));
    EXPECT_EQ(ReadText(m_store.Path("m.json")), Golden("two-lines-and-an-angle.json"));
    // The manager's own positions stay physical.
    EXPECT_EQ(manager.GetLengthMeasurements()[0][1].position, before[0][1].position);

    // With nothing measured, JSON writes null for both lists instead of empty arrays, and CSV
    // writes only its header.
    MeasuringToolManager empty;
    ASSERT_TRUE(empty.DumpJSON(m_store.Path("empty.json"), frame));
    EXPECT_EQ(ReadText(m_store.Path("empty.json")), "{\n   \"angles\" : null,\n   \"measurements\" : null\n}\n");
    ASSERT_TRUE(empty.DumpCSV(m_store.Path("empty.csv"), frame));
    EXPECT_EQ(ReadText(m_store.Path("empty.csv")), "x1,y1,z1,...,xn,yn,zn\n");
}

TEST_F(MeasuringFilesTest, ExportThatCannotWriteReportsFailureAndLeavesTheOldFile)
{
    MeasuringToolManager manager;
    FillTwoLinesAndAnAngle(manager);
    WriteText(m_store.Path("old.csv"), "old");
    TestSupport::LogCapture log;
    // The folders in this path don't exist, so the file can't be opened.
    EXPECT_FALSE(manager.DumpCSV(m_store.Path("missing/folder/m.csv"), ProjectIO::CoordinateFrame()));
    EXPECT_FALSE(manager.DumpJSON(m_store.Path("missing/folder/m.json"), ProjectIO::CoordinateFrame()));
    EXPECT_TRUE(log.Contains("Error cannot open file"));
    EXPECT_EQ(ReadText(m_store.Path("old.csv")), "old");
}

// [SECTION] Imports

TEST_F(MeasuringFilesTest, CsvImportReplacesTheStoredDistances)
{
    struct Case
    {
        const char* name;
        std::string text;
        // Anchors expected in the importing manager's list, one entry per measurement. An empty
        // entry is the measurement that comes from the empty text after a final line end.
        std::vector<std::vector<glm::vec3>> lines;
        // The stored number of measurements, which counts empty and one-anchor entries too.
        int count;
    };
    // The first line is dropped whatever it says, and each later line is read in groups of three.
    // For "h\n1,2,3,4,5\n" the line gives the anchor (1, 2, 3), the leftover 4 and 5 are ignored,
    // and the empty text after the last line end adds an empty measurement, so the count is 2.
    // Empty lines in the middle add nothing.
    const Case cases[] = {
        {"two lines and the empty one after the last line end",
         "x1,y1,z1,...,xn,yn,zn\n0.000000,0.000000,0.000000,1.500000,0.000000,0.000000\n"
         "0,0,0,0,2,0,0,2,4\n",
         {{{0, 0, 0}, {1.5f, 0, 0}}, {{0, 0, 0}, {0, 2, 0}, {0, 2, 4}}, {}},
         3},
        {"any header, empty lines skipped, spaces and carriage returns trimmed",
         "whatever\r\n\n\n 1,2,3, 4,5,6 \r\n", {{{1, 2, 3}, {4, 5, 6}}, {}}, 2},
        {"no final line end", "h\n1,2,3,4,5,6", {{{1, 2, 3}, {4, 5, 6}}}, 1},
        {"an incomplete last group is left out", "h\n1,2,3,4,5\n", {{{1, 2, 3}}, {}}, 2},
        {"what is not a number reads 0", "h\n1,x,3,,5,6e1\n", {{{1, 0, 3}, {0, 5, 60}}, {}}, 2},
        {"an empty file", "", {}, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Done again for each case because the previous import removed the label position, and its
        // removal is checked every time.
        StoreOneOfEach();
        WriteText(m_store.Path("in.csv"), c.text);
        MeasuringToolManager manager;
        manager.LoadFromDB(m_store.db);
        ASSERT_TRUE(manager.IngestCSV(m_store.Path("in.csv")));
        // A CSV import also replaces the list in memory, unlike the JSON import tested below.
        const auto lines = manager.GetLengthMeasurements();
        ASSERT_EQ(lines.size(), c.lines.size());
        for (size_t i = 0; i < lines.size(); ++i)
        {
            ASSERT_EQ(lines[i].size(), c.lines[i].size());
            float total = 0.0f;
            for (size_t k = 0; k < lines[i].size(); ++k)
            {
                EXPECT_EQ(lines[i][k].position, c.lines[i][k]);
                // The file has positions only, so the import has to work out the lengths. For (0,
                // 0, 0), (0, 2, 0), (0, 2, 4) they are 0, 2, 4 and the totals 0, 2, 6.
                const float length = k == 0 ? 0.0f : glm::distance(c.lines[i][k - 1], c.lines[i][k]);
                total += length;
                EXPECT_FLOAT_EQ(lines[i][k].length, length);
                EXPECT_FLOAT_EQ(lines[i][k].totalLength, total);
            }
        }
        // The default of -1 matches no expected count, so a missing key fails even for the empty
        // file, where 0 must be stored.
        EXPECT_EQ(m_store.db.GetInt("numberOfMeasurements", -1), c.count);
        EXPECT_FALSE(m_store.Has("measurementsLabelPos::1"));
        // Angles are not the CSV's business.
        EXPECT_TRUE(m_store.Has("angleMeasurements::1"));
        // Stored in voxels; a later load keeps the poly-lines of two anchors and more.
        MeasuringToolManager reloaded;
        reloaded.LoadFromDB(m_store.db);
        size_t kept = 0;
        for (const auto& line : c.lines)
            kept += line.size() >= 2 ? 1 : 0;
        ASSERT_EQ(reloaded.GetLengthMeasurements().size(), kept);
        if (kept)
        {
            // Comparing index 0 with index 0 works because in each case that keeps a poly-line,
            // the first one has two anchors. A new case that starts with a shorter line would
            // break this.
            EXPECT_EQ(reloaded.GetLengthMeasurements()[0][1].position, c.lines[0][1]);
        }
    }
}

TEST_F(MeasuringFilesTest, JsonImportReplacesDistancesAndAnglesAndRoundTrips)
{
    const ProjectIO::CoordinateFrame frame = CornerVoxelFrame();
    {
        // The exporting manager has no store and ends with this block, so the file is the only way
        // its measurements can reach the importer.
        MeasuringToolManager manager;
        FillTwoLinesAndAnAngle(manager);
        ASSERT_TRUE(manager.DumpJSON(m_store.Path("m.json"), frame));
    }
    StoreOneOfEach();
    MeasuringToolManager importer;
    importer.LoadFromDB(m_store.db);
    ASSERT_TRUE(importer.IngestJSON(m_store.Path("m.json"), frame));
    EXPECT_EQ(importer.GetLengthMeasurements().size(), 1u); // the lists are left for the next load
    EXPECT_FALSE(m_store.Has("measurementsLabelPos::1"));
    // Keys number the measurement and then the anchor, both from 1. The second anchor at 1.5
    // physical is stored as 1.5 / 0.5 = 3 voxels.
    EXPECT_EQ(m_store.db.GetValueInExperiment("distanceMeasurements::1::2", Anchor{}).position, glm::vec3(3, 0, 0));

    MeasuringToolManager reloaded;
    reloaded.LoadFromDB(m_store.db);
    const auto lines = reloaded.GetLengthMeasurements();
    ASSERT_EQ(lines.size(), 2u);
    // Back in physical units after the trip through file and store: 4 voxels of 0.5 along y give
    // 2, and 2 voxels of 2 along z give 4. The two segments, 2 and 4 long, add up to the total of
    // 6.
    EXPECT_EQ(lines[1][2].position, glm::vec3(0, 2, 4));
    EXPECT_FLOAT_EQ(lines[1][2].totalLength, 6.0f);
    ASSERT_EQ(reloaded.GetAngleMeasurements().size(), 1u);
    EXPECT_EQ(reloaded.GetAngleMeasurements()[0].ref2, glm::vec3(0, 0, 2));
    // The arms run along x and z from the origin, a right angle. The tolerance allows for rounding
    // in the computed angle.
    EXPECT_NEAR(reloaded.GetAngleMeasurements()[0].angle, 90.0f, 1e-4);

    struct Case
    {
        const char* name;
        std::string text;
        int distances;
        int angles;
        // The full list of distance keys expected after the import, so an anchor left over from
        // the measurements before it fails the comparison.
        std::vector<std::string> anchorKeys;
    };
    // The cases run in turn on one store, each replacing what the one before left. In the second,
    // the null anchor list stores no anchor but still takes number 2, so the third measurement
    // keeps number 3. The comment inside that JSON text is part of the input, so the import has to
    // accept it, and the given length of 99 is ignored.
    const Case cases[] = {
        {"no angles: the stored angles go",
         R"({"measurements": [{"anchors": [{"x": 4, "y": 4, "z": 4}, {"x": 5, "y": 4, "z": 4}]}]})", 1, 0,
         {"distanceMeasurements::1::1", "distanceMeasurements::1::2"}},
        {"one anchor is stored and keeps its number; lengths are recomputed",
         R"({"measurements": [{"anchors": [{"x": 4}], "length": 99}, {"anchors": null},
            {"anchors": [{"x": 1}, {"y": 1}]}], "angles": [{"position": {"x": 1}}] /* kept */})",
         3, 1, {"distanceMeasurements::1::1", "distanceMeasurements::3::1", "distanceMeasurements::3::2"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        WriteText(m_store.Path("in.json"), c.text);
        ASSERT_TRUE(importer.IngestJSON(m_store.Path("in.json"), frame));
        EXPECT_EQ(m_store.db.GetInt("numberOfMeasurements", -1), c.distances);
        EXPECT_EQ(m_store.db.GetInt("numberOfAngles", -1), c.angles);
        EXPECT_EQ(m_store.Keys("distanceMeasurements::"), c.anchorKeys);
        EXPECT_EQ(m_store.Keys("angleMeasurements::").size(), size_t(c.angles));
    }
    MeasuringToolManager last;
    last.LoadFromDB(m_store.db);
    // Of the three stored measurements only number 3 has two anchors, so it alone survives the
    // load.
    ASSERT_EQ(last.GetLengthMeasurements().size(), 1u);
    // File voxels (1, 0, 0) and (0, 1, 0) differ by (1, -1, 0) voxels of 0.5 x 0.5 x 2.
    EXPECT_FLOAT_EQ(last.GetLengthMeasurements()[0][1].totalLength, std::sqrt(0.5f));
}

TEST_F(MeasuringFilesTest, ImportsThatCannotReadTheirFileLeaveTheStoreAsItWas)
{
    struct Case
    {
        const char* name;
        std::string file; // empty: no file
        bool json;
        const char* logged;
    };
    // The wrong types are valid JSON, yet they are refused with the same message as text that
    // doesn't parse. The import must therefore find them before it changes the store.
    const Case cases[] = {
        {"no CSV file", "", false, "Path provided to MeasuringToolManager::IngestCSV could not be used to open file."},
        {"no JSON file", "", true, "Error cannot open file"},
        {"JSON that does not parse", "{\"measurements\": [", true, "Error parsing json file"},
        {"a string where a number belongs", R"({"measurements": [{"anchors": [{"x": "1"}]}]})", true,
         "Error parsing json file"},
        {"an anchor list that is an object", R"({"measurements": [{"anchors": {"x": 1}}]})", true,
         "Error parsing json file"},
        {"angles that are a number", R"({"measurements": [], "angles": 3})", true, "Error parsing json file"},
        {"a document that is an array", "[1, 2]", true, "Error parsing json file"},
        {"JSON nested 2000 deep", TestSupport::DeepJsonObjects(), true,
         "bad: arrays and objects nested deeper than 1000 levels"},
    };
    // Once is enough for all cases: a refused import changes nothing, so each case starts from the
    // same store, and damage done by one would show in its own key check.
    StoreOneOfEach();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Nothing ever writes "absent", so the two cases without text meet a path with no file.
        const std::string path = m_store.Path(c.file.empty() ? "absent" : "bad");
        if (!c.file.empty())
            WriteText(path, c.file);
        MeasuringToolManager manager;
        manager.LoadFromDB(m_store.db);
        TestSupport::LogCapture log;
        EXPECT_FALSE(c.json ? manager.IngestJSON(path, ProjectIO::CoordinateFrame()) : manager.IngestCSV(path));
        EXPECT_TRUE(log.Contains(c.logged)) << log.Text();
        EXPECT_EQ(m_store.Keys(""), m_before);
        // The list in memory must survive the refusal as well as the store.
        EXPECT_EQ(manager.GetLengthMeasurements().size(), 1u);
    }
}

// [SECTION] Imports killed or refused part-way

namespace
{
// A file of `count` poly-lines of `anchors` anchors each (and, in JSON, `count` / 4 angles).
std::string MeasurementsCSV(int count, int anchors)
{
    // The import drops the first line, so without this header the first poly-line would be lost.
    // Anchor k of poly-line m is (m, k, 1).
    std::string text = "anchors\n";
    for (int m = 0; m < count; ++m)
    {
        for (int k = 0; k < anchors; ++k)
            text += (k ? "," : "") + std::to_string(m) + "," + std::to_string(k) + ",1";
        text += "\n";
    }
    text.pop_back(); // a final line end would add an empty measurement
    return text;
}

std::string MeasurementsJSON(int count, int anchors)
{
    const auto point = [](int x, int y) {
        return "{\"x\": " + std::to_string(x) + ", \"y\": " + std::to_string(y) + ", \"z\": 1}";
    };
    std::string text = "{\"measurements\": [";
    for (int m = 0; m < count; ++m)
    {
        text += std::string(m ? ", " : "") + "{\"anchors\": [";
        for (int k = 0; k < anchors; ++k)
            text += std::string(k ? ", " : "") + point(m, k);
        text += "]}";
    }
    text += "], \"angles\": [";
    // One angle for every four poly-lines, so the angle count also tells which file was imported:
    // 100 for 400 poly-lines, 60 for 240.
    for (int a = 0; a < count / 4; ++a)
        text += std::string(a ? ", " : "") + "{\"position\": " + point(a, 0) + ", \"ref1\": " + point(a, 1) +
                ", \"ref2\": " + point(a + 1, 0) + "}";
    return text + "]}";
}

// One kind of import for the tests below. The name doubles as file extension and as the value by
// which the child process finds its kind, so names must differ.
struct MeasurementImportKind
{
    const char* name;
    std::function<std::string(int count, int anchors)> text;
    bool json;
};
const MeasurementImportKind k_measurementImports[] = {
    {"CSV", MeasurementsCSV, false},
    {"JSON", MeasurementsJSON, true},
};

bool Import(MeasuringToolManager& manager, const MeasurementImportKind& kind, const std::string& path)
{
    return kind.json ? manager.IngestJSON(path, ProjectIO::CoordinateFrame()) : manager.IngestCSV(path);
}
} // namespace

// Run by KilledImportsLeaveOneFilesMeasurementsWhole in a process of its own (this one already runs the store's
// compaction thread, which a forked copy would lack): imports the two files of one kind in turn until killed, and
// says it has begun after the first import.
TEST_F(MeasuringFilesTest, ChildImportsUntilKilled)
{
    const char* folder = std::getenv("TS_MEASURE_STORE");
    const char* kindName = std::getenv("TS_MEASURE_KIND");
    const char* first = std::getenv("TS_MEASURE_FIRST_FILE");
    const char* second = std::getenv("TS_MEASURE_SECOND_FILE");
    // An ordinary run of the suite sets none of these variables and skips here.
    if (!folder || !kindName || !first || !second)
        GTEST_SKIP() << "runs only as the child of KilledImportsLeaveOneFilesMeasurementsWhole";
    // This process's own fixture store is not used, and a killed process would leave its folder behind.
    m_store.db.Close();
    std::filesystem::remove_all(std::filesystem::path(m_store.db.GetPath().string()).parent_path());
    const auto kind = std::find_if(std::begin(k_measurementImports), std::end(k_measurementImports),
                                   [&](const MeasurementImportKind& k) { return std::string(k.name) == kindName; });
    // An unknown name must stop the test here, since the loop below dereferences kind.
    ASSERT_NE(kind, std::end(k_measurementImports)) << kindName;
    // Opens the parent's store by its path. The parent closes it before starting a child and opens
    // it again once the child is dead.
    ProjectIO::DBAccessor db;
    db.SetPath(folder);
    ASSERT_TRUE(db.Open());
    ASSERT_TRUE(db.SetCurrentDirectory("default"));
    MeasuringToolManager manager;
    manager.LoadFromDB(db);
    // Ends only by the kill or by a failed assertion, which returns normally and so shows up in
    // the parent as a child that no signal ended. Taking the files in turn means each import
    // replaces a set of another size, so a half-done replacement can be recognised.
    for (;;)
        for (const char* file : {first, second})
        {
            ASSERT_TRUE(Import(manager, *kind, file));
            TestSupport::ChildWorkBegun();
        }
}

// An import killed at a random moment leaves the measurements of one file whole: as many poly-lines as it has,
// each with all its anchors, and its angles.
TEST_F(MeasuringFilesTest, KilledImportsLeaveOneFilesMeasurementsWhole)
{
    for (const MeasurementImportKind& kind : k_measurementImports)
    {
        SCOPED_TRACE(kind.name);
        const std::string first = m_store.Path(std::string("first.") + kind.name);
        const std::string second = m_store.Path(std::string("second.") + kind.name);
        WriteText(first, kind.text(400, 5));
        // The two files differ in both numbers, so a mix of them matches neither entry.
        WriteText(second, kind.text(240, 3));
        // Anchors of every poly-line, by the number of poly-lines.
        const std::map<size_t, size_t> wholes = {{400, 5}, {240, 3}};
        const std::string folder = m_store.db.GetPath().string();
        m_store.db.Close();
        // The fixed seed repeats the same delays on every run with the same standard library, and
        // for both kinds.
        std::mt19937 random(11);
        for (int trial = 0; trial < 12; ++trial)
        {
            const std::chrono::microseconds delay(std::uniform_int_distribution<int>(0, 40000)(random));
            const int status = TestSupport::KillChildTestDuringWork(
                delay, "MeasuringFilesTest.ChildImportsUntilKilled",
                {"TS_MEASURE_STORE=" + folder, std::string("TS_MEASURE_KIND=") + kind.name,
                 "TS_MEASURE_FIRST_FILE=" + first, "TS_MEASURE_SECOND_FILE=" + second});
            // A child that skipped, failed or returned was not ended by a signal and would prove
            // nothing about a killed import.
            ASSERT_TRUE(WIFSIGNALED(status)) << "trial " << trial;
            ASSERT_TRUE(m_store.db.Open());
            MeasuringToolManager loaded;
            loaded.LoadFromDB(m_store.db);
            const auto lines = loaded.GetLengthMeasurements();
            // Also guards the lookups below, since at() throws for a count that is not in the map.
            ASSERT_EQ(wholes.count(lines.size()), 1u) << "trial " << trial << ": " << lines.size() << " poly-lines";
            for (const auto& line : lines)
                ASSERT_EQ(line.size(), wholes.at(lines.size())) << "trial " << trial;
            // Counts the raw keys, because a load could hide leftovers such as single anchors.
            // Whole sets give 400 * 5 = 2000 or 240 * 3 = 720 keys.
            EXPECT_EQ(m_store.Keys("distanceMeasurements::").size(), lines.size() * wholes.at(lines.size()))
                << "trial " << trial;
            // Only the JSON files carry angles; a CSV import leaves the stored ones alone.
            if (kind.json)
            {
                EXPECT_EQ(loaded.GetAngleMeasurements().size(), lines.size() / 4) << "trial " << trial;
            }
            m_store.db.Close();
        }
        ASSERT_TRUE(m_store.db.Open());
    }
}

// An import on a full disk says so and leaves the stored measurements as they were.
TEST_F(MeasuringFilesTest, ImportsOnAFullDiskAreRefusedWhole)
{
    StoreOneOfEach();
    for (const MeasurementImportKind& kind : k_measurementImports)
    {
        SCOPED_TRACE(kind.name);
        const std::string path = m_store.Path(std::string("large.") + kind.name);
        // Written before the limit applies, because the JSON text itself is larger than 64 KiB.
        // Its 2000 * 4 = 8000 anchors need over 200 KB for their key names alone, far more than
        // the limit.
        WriteText(path, kind.text(2000, 4));
        const std::string folder = m_store.db.GetPath().string();
        m_store.db.Close();
        // The block opens the store through its own accessor, as m_store.db is closed until the
        // limit is gone.
        TestSupport::RunWithFileSizeLimit(64 * 1024, [&] {
            ProjectIO::DBAccessor db;
            db.SetPath(folder);
            ASSERT_TRUE(db.Open());
            db.SetCurrentDirectory("default");
            MeasuringToolManager manager;
            manager.LoadFromDB(db);
            TestSupport::LogLines log;
            EXPECT_FALSE(Import(manager, kind, path));
            EXPECT_TRUE(log.Contains("The imported measurements could not be stored")) << log.Text();
            EXPECT_EQ(manager.GetLengthMeasurements().size(), 1u);
        });
        ASSERT_TRUE(m_store.db.Open());
        // Holds for the second kind only if the first left the store untouched, since the snapshot
        // is taken once before the loop.
        EXPECT_EQ(m_store.Keys(""), m_before);
    }
}
