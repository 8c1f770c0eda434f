// The counting-point files: exports byte for byte against the golden files in tests/data/CountingPoints, the
// import row rules of the CSV, JSON and marker files, and refused files that leave the store as it was.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "CountingPointTestSupport.h"
#include "Annotations/CountingPointManager/CountProofreader.h"
#include "Framework/QVRecordsSerialisation.h"
#include "Support/DeepJson.h"
#include "Support/LogCapture.h"

using CountingTest::ColorPoint;
using CountingTest::Ids;
using CountingTest::Store;

namespace
{

// Binary mode keeps line ends as they are, which a byte for byte comparison needs. A file that
// cannot be opened reads as an empty string, so a missing golden file shows up as a mismatch.
std::string ReadText(const boost::filesystem::path& path)
{
    std::ifstream in(path.string(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Golden(const std::string& name)
{
    return ReadText(boost::filesystem::path(TS_TEST_DATA_DIR) / "CountingPoints" / name);
}

void WriteText(const boost::filesystem::path& path, const std::string& text)
{
    // The temporary stream closes at the end of the statement, so the text is on disk when an
    // import opens the file. Binary mode keeps the CRLF and zero bytes of the cases.
    std::ofstream(path.string(), std::ios::binary) << text;
}

// Identifiers follow the order of these calls, and the golden files list the points in it too, so
// a change here needs new golden files. Colour 12 has no name and is there for the export's
// fallback text.
void InsertGoldenPoints(CountingPointManager& manager)
{
    manager.InsertPoint(glm::vec3(1.5f, -2.0f, 0.25f), 4);
    manager.InsertPoint(glm::vec3(0.1f, 0.0f, -3.0f), 12);
    manager.InsertPoint(glm::vec3(10.0f, 20.0f, 30.0f), 0);
}

// The figures agree with each other: 40 plus 2 minus 1 is 41, 3 of 10 regions are 30 percent, and
// 41.25 per region times 10 is 412.5. All are exact in binary, so the exported text does not
// depend on rounding.
CountProofreader::SessionSummary GoldenSession()
{
    CountProofreader::SessionSummary s;
    s.regionsProofed = 3;
    s.regionCount = 10;
    s.additions = 2;
    s.deletions = 1;
    s.originalCount = 40;
    s.finalCount = 41;
    s.predictedTotal = 412.5f;
    s.proofreadSeconds = 12.5f;
    s.percentProofed = 30.0f;
    s.sampleMean = 41.25f;
    s.sampleStandardDeviation = 2.5f;
    s.halfWidth = 1.25f;
    return s;
}

// A store holding three points (ids 0, 1, 2), a next identifier of 3 and a proofreading session.
struct FilledStore
{
    // Declared before the manager, so the database is still there while the manager is destroyed.
    Store store;
    CountingPointManager manager;
    FilledStore()
    {
        // The database has to be in place before the points are inserted, or they would not end up
        // in the store that the tests inspect.
        manager.InjectDB(store.Db());
        manager.EraseAllPoints();
        InsertGoldenPoints(manager);
        store.Db().PutSerialised(Store::Key("proofSession"), GoldenSession());
    }
    // The stored points are the three of the constructor, the session is kept.
    void ExpectUnchanged()
    {
        // Looks at memory, stored points, counter and session separately, since a refused import
        // could have touched one of them before it failed. Points are compared by identifier and
        // number, not by position.
        EXPECT_EQ(Ids(manager.GetCountPointList()), (std::vector<int32_t>{0, 1, 2}));
        EXPECT_EQ(store.StoredPoints().size(), 3u);
        EXPECT_EQ(store.GetCounter(), 3);
        EXPECT_TRUE(store.Has("proofSession"));
    }
};

} // namespace

TEST(CountingPointFiles, ExportsMatchTheGoldenFiles)
{
    const ProjectIO::CoordinateFrame frame(glm::vec3(1.0f), glm::vec3(64.0f));
    Store store;
    CountingPointManager manager;
    manager.InjectDB(store.Db());
    // Both exports go to the same two paths throughout, so each one also has to replace the longer
    // or shorter file before it.
    const boost::filesystem::path csv = store.Folder() / "out.csv", json = store.Folder() / "out.json";

    // Nothing yet: no points is null, the seven colours are still listed.
    ASSERT_TRUE(manager.DumpJSON(json, frame));
    EXPECT_EQ(ReadText(json), Golden("empty.json"));
    ASSERT_TRUE(manager.DumpCSV(csv, frame));
    EXPECT_EQ(ReadText(csv), "color,x,y,z\n");

    InsertGoldenPoints(manager);
    ASSERT_TRUE(manager.DumpCSV(csv, frame));
    EXPECT_EQ(ReadText(csv), Golden("points.csv"));
    ASSERT_TRUE(manager.DumpJSON(json, frame));
    EXPECT_EQ(ReadText(json), Golden("points.json"));
    ASSERT_TRUE(manager.DumpJSON(json, frame)); // exporting changes nothing in memory
    EXPECT_EQ(ReadText(json), Golden("points.json"));

    // A stored session with proofread seconds adds its figures in front.
    store.Db().PutSerialised(Store::Key("proofSession"), GoldenSession());
    ASSERT_TRUE(manager.DumpCSV(csv, frame));
    // The rest of the file must stay the same with statistics, so the expected text is simply the
    // two golden files joined.
    EXPECT_EQ(ReadText(csv), Golden("stats-block.csv") + Golden("points.csv"));
    ASSERT_TRUE(manager.DumpJSON(json, frame));
    EXPECT_EQ(ReadText(json), Golden("stats-block.json") + Golden("points.json"));

    // A file that cannot be written: false, and no temporary file left behind.
    EXPECT_FALSE(manager.DumpCSV(store.Folder() / "missing" / "out.csv", frame));
    EXPECT_FALSE(boost::filesystem::exists(store.Folder() / "missing"));
}

TEST(CountingPointFiles, ExportsConvertIntoTheFileFrame)
{
    struct Case
    {
        ProjectIO::CoordinateFrame::Origin origin;
        ProjectIO::CoordinateFrame::Units units;
        const char* line;
    };
    // Voxel size (0.5, 2, 1), extent (10, 20, 30) voxels; the point is at (1, -4, 2) physical about the centre.
    const Case cases[] = {
        {ProjectIO::CoordinateFrame::Center, ProjectIO::CoordinateFrame::PhysicalUnits, "Blue,1.000000,-4.000000,2.000000\n"},
        {ProjectIO::CoordinateFrame::Center, ProjectIO::CoordinateFrame::Voxels, "Blue,2.000000,-2.000000,2.000000\n"},
        {ProjectIO::CoordinateFrame::BottomLeft, ProjectIO::CoordinateFrame::Voxels, "Blue,7.000000,8.000000,17.000000\n"},
    };
    for (const Case& c : cases)
    {
        ProjectIO::CoordinateFrame frame(glm::vec3(0.5f, 2.0f, 1.0f), glm::vec3(10.0f, 20.0f, 30.0f));
        frame.SetOrigin(c.origin);
        frame.SetUnits(c.units);
        Store store;
        CountingPointManager manager;
        manager.InjectDB(store.Db());
        manager.InsertPoint(glm::vec3(1.0f, -4.0f, 2.0f), 5);
        const boost::filesystem::path csv = store.Folder() / "out.csv";
        ASSERT_TRUE(manager.DumpCSV(csv, frame));
        EXPECT_EQ(ReadText(csv), std::string("color,x,y,z\n") + c.line);

        // The import takes the file's frame back to voxels about the centre.
        ASSERT_TRUE(manager.IngestCSV(csv, frame));
        const glm::vec3 stored = store.GetPoint(0).position;
        EXPECT_NEAR(stored.x, 2.0f, 1e-5f);
        EXPECT_NEAR(stored.y, -2.0f, 1e-5f);
        EXPECT_NEAR(stored.z, 2.0f, 1e-5f);
    }
}

TEST(CountingPointFiles, CsvImportRowRules)
{
    struct Case
    {
        const char* name;
        std::string text;
        std::vector<int32_t> colours;          // of the stored points, identifiers 0, 1, ...
        std::vector<const char*> skippedLines; // log texts expected
    };
    // The first row is dropped whatever it holds, which is why some cases start with a bare "h" or
    // "x". A colour may be a name or a number, and numbers are read up to the first character that
    // does not fit, so "2abc" is colour 2. Names are case-sensitive. Logged line numbers start at
    // 1 and include the header.
    const Case cases[] = {
        {"header, names and numbers", "color,x,y,z\nGreen,1,2,3\n3,4,5,6\n2abc,0,0,0\n", {3, 3, 2}, {}},
        {"CRLF line ends", "color,x,y,z\r\nRed,1,2,3\r\nBlue,1,2,3\r\n", {0, 5}, {}},
        {"no header loses the first row", "Red,1,2,3\nBlue,1,2,3\n", {5}, {}},
        {"comments, headers and other field counts", "x\n# Red,1,2,3\ncolor,x,y,z\nRed,1,2,3,4\nRed,1,2\nViolet,0,0,0\n", {6}, {}},
        {"exported statistics are skipped", Golden("stats-block.csv") + "color,x,y,z\nCyan,1,2,3\n", {4}, {}},
        {"white space and trailing text", "h\nRed, 1.5,  -2e1 ,3abc\n", {0}, {}},
        {"bad rows are skipped with their line",
         "h\nRed,1,2,3\ngreen,1,2,3\nRed,abc,2,3\r\nRed,1,1e99,3\n99999999999,1,2,3\nOrange,1,2,3\n",
         {0, 1},
         {"line 3: unknown colour \"green\"", "line 4: invalid stof argument", "line 5: stof argument out of range",
          "line 6: stoi argument out of range"}},
        {"an empty file empties the store", "", {}, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case starts with three stored points and a session, so the checks below also show
        // that an import replaces the old content instead of adding to it.
        FilledStore filled;
        const boost::filesystem::path file = filled.store.Folder() / "in.csv";
        WriteText(file, c.text);
        // Has to exist before the import, whose messages it collects.
        TestSupport::LogCapture log;
        ASSERT_TRUE(filled.manager.IngestCSV(file, ProjectIO::CoordinateFrame()));
        // Memory follows the store, the next insert gets the next free identifier, the session is dropped.
        EXPECT_EQ(filled.store.StoredPoints().size(), c.colours.size());
        EXPECT_EQ(filled.manager.GetCountPointList().size(), c.colours.size());
        EXPECT_EQ(filled.manager.GetTotalCount(), int32_t(c.colours.size()));
        // Identifiers start again at 0 and skipped rows use none, so the counter equals the number
        // of points kept. For the case with bad rows, "Red" gets 0 and "Orange", four rows further
        // down, gets 1.
        EXPECT_EQ(filled.store.GetCounter(), int32_t(c.colours.size()));
        EXPECT_FALSE(filled.store.Has("proofSession"));
        for (size_t i = 0; i < c.colours.size(); ++i)
            EXPECT_EQ(filled.store.GetPoint(int32_t(i)).color, c.colours[i]) << "row " << i;
        for (const char* line : c.skippedLines)
            EXPECT_NE(log.Text().find(line), std::string::npos) << line << "\n" << log.Text();
        // An insert after the import shows that the manager's own next identifier was reset with
        // the store's: after three rows it is 3, after the empty file 0.
        filled.manager.InsertPoint(glm::vec3(0.0f), 1);
        EXPECT_EQ(filled.manager.GetCountPointList().back().uniqueID, int32_t(c.colours.size()));
    }
}

TEST(CountingPointFiles, CsvWrittenByPythonWithQuotesAndAMark)
{
    // Every field quoted (csv.QUOTE_ALL), a byte-order mark ("utf-8-sig"), CRLF line ends: what spreadsheet and
    // scripting tools write. The export read back by the same module gives the same rows.
    FilledStore filled;
    const boost::filesystem::path folder = filled.store.Folder();
    // Row four has a coordinate that is no number and row five lacks a field; both must be skipped
    // with their line while the two good rows stay.
    const std::string script = "import csv, sys\n"
                               "rows = [['color', 'x', 'y', 'z'], ['Red', 1.5, -2, 3], ['Blue', 0.25, 1e1, -7],"
                               " ['Red', 'oops', 1, 1], ['Green', 1, 2]]\n"
                               "with open(sys.argv[1], 'w', newline='', encoding='utf-8-sig') as f:\n"
                               "    csv.writer(f, quoting=csv.QUOTE_ALL).writerows(rows)\n";
    WriteText(folder / "w.py", script);
    // Needs a Python 3 interpreter at this path. A result of 0 means the script ran to its end;
    // any other stops the test before a missing file is read.
    ASSERT_EQ(std::system(("/usr/bin/python3 " + (folder / "w.py").string() + " " + (folder / "py.csv").string()).c_str()),
              0);
    // Makes sure the input really has the form under test: 3 bytes of mark, 7 for the quoted
    // "color", then a comma, a quote and the x make 13.
    ASSERT_EQ(ReadText(folder / "py.csv").substr(0, 13), "\xEF\xBB\xBF\"color\",\"x");

    TestSupport::LogCapture log;
    ASSERT_TRUE(filled.manager.IngestCSV(folder / "py.csv", ProjectIO::CoordinateFrame())) << log.Text();
    ASSERT_EQ(filled.store.StoredPoints().size(), 2u);
    EXPECT_EQ(filled.store.GetPoint(0).color, 0);
    EXPECT_EQ(filled.store.GetPoint(0).position, glm::vec3(1.5f, -2.0f, 3.0f));
    EXPECT_EQ(filled.store.GetPoint(1).color, 5);
    EXPECT_EQ(filled.store.GetPoint(1).position, glm::vec3(0.25f, 10.0f, -7.0f));
    EXPECT_NE(log.Text().find("py.csv, line 4: invalid stof argument"), std::string::npos) << log.Text();
    EXPECT_NE(log.Text().find("py.csv, line 5: 3 fields where a point has 4"), std::string::npos) << log.Text();

    // The import dropped the session, so this export begins with the header row and the script
    // below can compare all rows.
    ASSERT_TRUE(filled.manager.DumpCSV(folder / "out.csv", ProjectIO::CoordinateFrame()));
    std::ofstream(folder / "r.py") << "import csv, sys\n"
                                      "rows = list(csv.reader(open(sys.argv[1], newline='')))\n"
                                      "assert rows == [['color', 'x', 'y', 'z'], ['Red', '1.500000', '-2.000000',"
                                      " '3.000000'], ['Blue', '0.250000', '10.000000', '-7.000000']], rows\n";
    // A failed assert in the script ends Python with a non-zero status, which is how a difference
    // gets back to this test.
    EXPECT_EQ(std::system(("/usr/bin/python3 " + (folder / "r.py").string() + " " + (folder / "out.csv").string()).c_str()),
              0);

    // Markers in the same dress.
    WriteText(folder / "m.csv", "\xEF\xBB\xBF\"##x\",\"y\",\"z\",\"radius\"\r\n\"10\",\"20\",\"30\",\"1\"\r\n");
    // The size is in voxels and half of it is the centre: 10 - 50 = -40, 50 - 20 = 30 with y
    // flipped, 30 - 25 = 5. The two points imported before are replaced.
    ASSERT_TRUE(filled.manager.IngestCSVFromVaa3D(folder / "m.csv", glm::vec3(100.0f, 100.0f, 50.0f)));
    ASSERT_EQ(filled.store.StoredPoints().size(), 1u);
    EXPECT_EQ(filled.store.GetPoint(0).position, glm::vec3(-40.0f, 30.0f, 5.0f));
}

TEST(CountingPointFiles, RefusedImportsChangeNothing)
{
    struct Case
    {
        const char* name;
        int kind; // 0 CSV, 1 JSON, 2 marker CSV
        const char* file;
        std::string text;
        const char* message;
    };
    // A file with content but no usable row is refused, whereas a single good row is enough for
    // success and an empty CSV counts as an empty list. The binary case passes its length of 25,
    // because the text would otherwise end at the zero byte.
    const Case cases[] = {
        {"missing file", 0, "absent.csv", "", "cannot be read"},
        {"binary bytes", 0, "in.csv", std::string("color,x,y,z\nRed,1,2,3\n\0\x01\x02", 25), "is not a CSV text file"},
        {"JSON given as CSV", 0, "in.csv", "{\n\"countingPoints\": [ {\"color\": \"Red\"} ]\n}\n",
         "is not a counting-point CSV file"},
        {"JSON that does not parse", 1, "in.json", "{ \"countingPoints\": [ ", "Error parsing json file"},
        {"JSON nested 2000 deep", 1, "in.json", TestSupport::DeepJsonArrays(),
         "in.json: arrays and objects nested deeper than 256 levels"},
        {"JSON of another kind", 1, "in.json", "[1, 2, 3]", "is not a counting-point JSON file"},
        {"points that are no list", 1, "in.json", "{\"countingPoints\": 5}", "is not a counting-point JSON file"},
        {"marker text without coordinates", 2, "in.csv", "a,b\nc\n", "is not a marker CSV file"},
        {"CSV rows that all fail", 0, "in.csv", "h\ngreen,1,2,3\nRed,x,1,1\n", "is not a counting-point CSV file"},
        {"JSON elements that all fail", 1, "in.json", "{\"countingPoints\": [1, {\"color\": \"red\"}]}",
         "no element of \"countingPoints\" can be read"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FilledStore filled;
        const boost::filesystem::path file = filled.store.Folder() / c.file;
        // The missing-file case is recognised by its name and must not be written.
        if (std::string(c.file) != "absent.csv")
            WriteText(file, c.text);
        TestSupport::LogCapture log;
        bool imported = true;
        if (c.kind == 0)
            imported = filled.manager.IngestCSV(file, ProjectIO::CoordinateFrame());
        else if (c.kind == 1)
            imported = filled.manager.IngestJSON(file, ProjectIO::CoordinateFrame());
        else
            imported = filled.manager.IngestCSVFromVaa3D(file, glm::vec3(10.0f));
        EXPECT_FALSE(imported);
        EXPECT_NE(log.Text().find(c.message), std::string::npos) << log.Text();
        // The reason has to be available from the manager as well as in the log.
        EXPECT_NE(filled.manager.GetLastImportError(), "");
        filled.ExpectUnchanged();
    }
}

TEST(CountingPointFiles, JsonImportReadsExportsAndItsOwnRowRules)
{
    FilledStore filled;
    const boost::filesystem::path json = filled.store.Folder() / "out.json";
    const ProjectIO::CoordinateFrame frame(glm::vec3(1.0f), glm::vec3(64.0f));
    // The filled store has a session, so this file starts with a comment that strict JSON does not
    // allow. The import has to read past it.
    ASSERT_TRUE(filled.manager.DumpJSON(json, frame)); // with the statistics comment in front
    TestSupport::LogCapture log;
    ASSERT_TRUE(filled.manager.IngestJSON(json, frame));
    EXPECT_NE(log.Text().find("loading: countingPoints"), std::string::npos);
    std::vector<int32_t> colours;
    for (const ColorPoint& point : filled.manager.GetCountPointList())
        colours.push_back(point.color);
    // "Error" (colour 12 exported) names no colour: that row is skipped, the others keep their order.
    EXPECT_EQ(colours, (std::vector<int32_t>{4, 0}));
    // With a voxel size of 1 the position comes back exactly as it was inserted.
    EXPECT_EQ(filled.store.GetPoint(0).position, glm::vec3(1.5f, -2.0f, 0.25f));

    // Messages count elements from 1. The first gives its colour as a number and leaves out y and
    // z, the second has text where a number belongs, the third is no object, the fourth is fine,
    // and the fifth has a name in the wrong case. The unrelated "countingList" member must not
    // disturb the import.
    WriteText(json, R"({"countingList": 7, "countingPoints": [
        {"color": 5, "x": 1},
        {"color": "Violet", "x": "1", "y": 2, "z": 3},
        "text",
        {"color": "Eraser", "x": 1, "y": 2, "z": 3},
        {"color": "magenta"}
    ]})");
    TestSupport::LogCapture rows;
    ASSERT_TRUE(filled.manager.IngestJSON(json, frame));
    EXPECT_EQ(filled.store.StoredPoints().size(), 2u);
    EXPECT_EQ(filled.store.GetPoint(0).color, 5);
    EXPECT_EQ(filled.store.GetPoint(0).position, glm::vec3(1.0f, 0.0f, 0.0f)); // missing members are 0
    // Colour 7 can be imported by name, and it gets identifier 1 because the two elements skipped
    // before it used none.
    EXPECT_EQ(filled.store.GetPoint(1).color, 7);
    EXPECT_NE(rows.Text().find("element 2: Value is not convertible to float."), std::string::npos) << rows.Text();
    EXPECT_NE(rows.Text().find("element 3: not an object"), std::string::npos) << rows.Text();
    EXPECT_NE(rows.Text().find("element 5: unknown colour"), std::string::npos) << rows.Text();

    // An export without points writes null, so null has to be read as an empty list and clears the
    // store, unlike the number 5, which is refused.
    WriteText(json, R"({"countingPoints": null})");
    ASSERT_TRUE(filled.manager.IngestJSON(json, frame));
    EXPECT_TRUE(filled.store.StoredPoints().empty());
}

TEST(CountingPointFiles, MarkerImportFlipsYAboutTheCentre)
{
    FilledStore filled;
    const boost::filesystem::path file = filled.store.Folder() / "markers.csv";
    // Two of the five lines are points. The first has empty fields after the fourth, which are
    // ignored; the lines starting with # are skipped, and so is the one with only three fields.
    WriteText(file, "##x,y,z,radius\n10,20,30,1,,,,,,\n#5,5,5,5\n1,2,3\n4,5,6,7\n");
    ASSERT_TRUE(filled.manager.IngestCSVFromVaa3D(file, glm::vec3(100.0f, 100.0f, 50.0f)));
    const auto stored = filled.store.StoredPoints();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(filled.store.GetPoint(0).position, glm::vec3(-40.0f, 30.0f, 5.0f));
    EXPECT_EQ(filled.store.GetPoint(0).color, 0);
    // From (4, 5, 6) in a volume of 100 by 100 by 50: 4 - 50 = -46, 50 - 5 = 45 and 6 - 25 = -19.
    // It has identifier 1, so the skipped lines between the two points used none.
    EXPECT_EQ(filled.store.GetPoint(1).position, glm::vec3(-46.0f, 45.0f, -19.0f));
}
