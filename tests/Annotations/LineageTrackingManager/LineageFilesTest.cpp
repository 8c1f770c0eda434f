// Lineage CSV files: the exact text written, the reading rules (runs of separators, header and blank lines,
// colour names, parent lists), refusals that leave the store as it was, and the round trip.

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "Annotations/LineageTrackingManager/LineageTrackingManager.h"
#include "Annotations/MeasuringToolManager/MeasuringTestSupport.h"
#include "Support/LogCapture.h"

using namespace MeasuringTest;
using Manager = LineageTrackingManager;
using Link = LineageTrackingManager::TrackingLink;

namespace
{

// Builds a new scratch store for each test. Tests write through one manager and check with another
// loaded from the same store, so what they compare is what was really stored.
class LineageFilesTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { AppTest::UsePrivateHome("LineageFilesTest"); }
    // The setting belongs to the whole process and one test turns it on. Resetting it both before
    // and after a test keeps it from leaking, even when an assertion ends that test early.
    void SetUp() override { ConfigManager::SetBoolVariable("demoMode", false); }
    void TearDown() override { ConfigManager::SetBoolVariable("demoMode", false); }

    std::string Write(const std::string& name, const std::string& text)
    {
        const std::string path = m_store.Path(name);
        // Binary mode keeps CR LF as written. The temporary stream closes at the end of the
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
    // InjectDB loads the graph from the store, so every call gives a manager that sees the latest
    // stored state and nothing held only in another manager's memory.
    std::unique_ptr<Manager> Loaded()
    {
        auto m = std::make_unique<Manager>();
        m->InjectDB(m_store.db);
        return m;
    }

    ScratchStore m_store;
};

// Physical units, origin at the centre: positions as they are.
ProjectIO::CoordinateFrame AsInMemory()
{
    // A voxel size of 1 and an extent of 0 leave nothing to scale or shift.
    return ProjectIO::CoordinateFrame(glm::vec3(1.0f), glm::vec3(0.0f));
}

} // namespace

TEST_F(LineageFilesTest, TheExportIsExact)
{
    auto m = Loaded();
    const std::string empty = m_store.Path("empty.csv");
    // An empty lineage still gives the header with its line end, and the export counts as a
    // success.
    ASSERT_TRUE(m->DumpCSV(empty, AsInMemory()));
    EXPECT_EQ(Read(empty), "TRACK,ID,COLOR,FRAME,X,Y,Z,PARENT_IDS\n");

    m->InsertPoint(glm::vec3(12.5f, 3.0f, -4.25f), 0, Manager::GetLineageColorValue(0), false);
    m->InsertPoint(glm::vec3(13.0f, 3.5f, -4.0f), 1, glm::ivec3(1, 2, 3), false);
    m->InsertPoint(glm::vec3(0.0f), -2, glm::ivec3(0, 0, 255), false);
    // The points start on tracks 1, 2 and 3. The first link moves point 1 to track 1, so its own
    // colour (1,2,3) is gone. The second gives it two parents, which starts a new track, 4, in the
    // red of the track it leaves.
    m->InsertEdge(0, 1);
    m->InsertEdge(2, 1);
    const std::string path = m_store.Path("lineage.csv");
    ASSERT_TRUE(m->DumpCSV(path, AsInMemory()));
    // Rows follow the point ids, not the tracks or frames. A point without parents gets -1,
    // several parents are joined by semicolons, and positions have six decimals.
    EXPECT_EQ(Read(path), "TRACK,ID,COLOR,FRAME,X,Y,Z,PARENT_IDS\n"
                          "1,0,Red,0,12.500000,3.000000,-4.250000,-1\n"
                          "4,1,Red,1,13.000000,3.500000,-4.000000,0;2\n"
                          "3,2,Blue,-2,0.000000,0.000000,0.000000,-1\n");

    // Voxels with the origin at the corner: divided by the voxel size and moved by half the extent.
    ProjectIO::CoordinateFrame corner(glm::vec3(0.5f), glm::vec3(10.0f));
    corner.SetOrigin(ProjectIO::CoordinateFrame::BottomLeft);
    corner.SetUnits(ProjectIO::CoordinateFrame::Voxels);
    ASSERT_TRUE(m->DumpCSV(path, corner));
    // Point 2 lies at zero, so on each axis 0 / 0.5 + 10 / 2 = 5.
    EXPECT_NE(Read(path).find("3,2,Blue,-2,5.000000,5.000000,5.000000,-1\n"), std::string::npos) << Read(path);

    // A folder that does not exist: false, nothing reported as written.
    TestSupport::LogCapture log;
    EXPECT_FALSE(m->DumpCSV(m_store.Path("missing/lineage.csv"), AsInMemory()));
    EXPECT_TRUE(log.Contains("Error cannot open file")) << log.Text();
}

TEST_F(LineageFilesTest, ImportReadsTheLinesAsWritten)
{
    // CR LF line ends, blank lines, a header in the middle, an empty field, a lower-case colour, two parents.
    const std::string path = Write("in.csv", "TRACK,ID,COLOR,FRAME,X,Y,Z,PARENT_IDS\r\n"
                                             "\r\n"
                                             "1,,0,Red,0,1,2,3,-1\r\n"
                                             "1,1,Red,2,1.5,2,3,0\r\n"
                                             "TRACK,ID,COLOR,FRAME,X,Y,Z,PARENT_IDS\r\n"
                                             "  \r\n"
                                             "2,5,red,1, 4,5,6,-1\r\n"
                                             "2,2,red,0,7,8,9,-1\r\n"
                                             "3,7,Violet,3,0,0,0,2;5\r\n");
    // The doubled comma in the first row counts as one separator, so that row still has its eight
    // fields. The blank before the 4 of point 5 is accepted too.
    auto m = Loaded();
    ASSERT_TRUE(m->IngestCSV(path, AsInMemory()));
    EXPECT_TRUE(m->GetGraph().points.empty()); // visible after the next load

    // The import writes to the store and leaves the importing manager's graph alone, so the result
    // is checked through a second manager.
    auto loaded = Loaded();
    const auto& g = loaded->GetGraph();
    ASSERT_EQ(g.points.size(), 5u);
    EXPECT_EQ(g.points.at(0).position, glm::vec3(1.0f, 2.0f, 3.0f));
    EXPECT_EQ(g.points.at(5).position, glm::vec3(4.0f, 5.0f, 6.0f));
    EXPECT_EQ(g.points.at(1).timepoint, 2);
    // "2;5" gives one link for each parent. Sharing a TRACK number makes no link: points 2 and 5
    // stay unconnected.
    EXPECT_EQ(g.links, (std::set<Link>{{0, 1}, {2, 7}, {5, 7}}));
    ASSERT_EQ(g.tracks.size(), 4u);
    EXPECT_EQ(g.tracks.at(1).color, glm::ivec3(240, 0, 15));
    // Names are matched with their case, and an unknown one becomes black instead of stopping the
    // import.
    EXPECT_EQ(g.tracks.at(2).color, glm::ivec3(0)); // "red" is not a colour name
    EXPECT_EQ(g.tracks.at(2).firstPointId, 2);      // the earliest point of the track
    EXPECT_EQ(g.tracks.at(3).color, glm::ivec3(139, 0, 139));
    // Point 5, a second root under track 2, is a piece of its own: it gets a track after the file's.
    EXPECT_EQ(g.tracks.at(4).firstPointId, 5);
    EXPECT_EQ(loaded->GetTrackFromPoint(5), 4);
}

TEST_F(LineageFilesTest, ATreeUnderOneTrackWrittenByPython)
{
    // One TRACK number for the whole tree, every field quoted, a byte-order mark: 0 -> 1 -> {2, 3}, 2 -> 4.
    const std::string path = m_store.Path("tree.csv");
    const std::string script = m_store.Path("w.py");
    // The stream is a temporary, so the script is closed on disk before Python starts. utf-8-sig
    // puts the byte-order mark in front of the header, and newline='' leaves the line ends to the
    // csv writer.
    std::ofstream(script) << "import csv, sys\n"
                             "rows = [['TRACK', 'ID', 'COLOR', 'FRAME', 'X', 'Y', 'Z', 'PARENT_IDS'],\n"
                             "        [1, 0, 'Red', 0, 0, 0, 0, -1], [1, 1, 'Red', 1, 1, 0, 0, 0],\n"
                             "        [1, 2, 'Red', 2, 2, 1, 0, 1], [1, 3, 'Red', 2, 2, -1, 0, 1],\n"
                             "        [1, 4, 'Red', 3, 3, 1, 0, 2]]\n"
                             "with open(sys.argv[1], 'w', newline='', encoding='utf-8-sig') as f:\n"
                             "    csv.writer(f, quoting=csv.QUOTE_ALL).writerows(rows)\n";
    ASSERT_EQ(std::system(("/usr/bin/python3 " + script + " " + path).c_str()), 0);
    // The importing manager can go at once, because its result lies in the store.
    ASSERT_TRUE(Loaded()->IngestCSV(path, AsInMemory()));

    auto m = Loaded();
    ASSERT_EQ(m->GetGraph().points.size(), 5u);
    std::set<int64_t> tracks;
    for (int64_t id = 0; id < 5; ++id)
    {
        SCOPED_TRACE(id);
        // A point without a track would give -1 here.
        EXPECT_GE(m->GetTrackFromPoint(id), 1);
        EXPECT_EQ(m->GetColorFromID(id), glm::ivec3(240, 0, 15));
        tracks.insert(m->GetTrackFromPoint(id));
    }
    // Each unbranched piece is a track, as editing makes them: {0, 1}, {2, 4}, {3}.
    EXPECT_EQ(tracks.size(), 3u);
    // The piece that holds the root keeps the number from the file. Point 1 has two children, so
    // the track ends there and each child begins another.
    EXPECT_EQ(m->GetTrackFromPoint(0), 1);
    EXPECT_EQ(m->GetTrackFromPoint(1), 1);
    // Point 4 is the only child of point 2, so the two stay on one track.
    EXPECT_EQ(m->GetTrackFromPoint(2), m->GetTrackFromPoint(4));

    const std::string out = m_store.Path("out.csv");
    ASSERT_TRUE(m->DumpCSV(out, AsInMemory()));
    // A failed assert makes Python exit with a non-zero status, which std::system passes on to the
    // check below. DictReader gives strings, hence the quoted '-1' and '0'.
    std::ofstream(m_store.Path("r.py")) << "import csv, sys\n"
                                           "rows = list(csv.DictReader(open(sys.argv[1], newline='')))\n"
                                           "assert len(rows) == 5, rows\n"
                                           "assert all(r['COLOR'] == 'Red' and r['TRACK'] != '0' for r in rows), rows\n"
                                           "assert [r['PARENT_IDS'] for r in rows] == ['-1', '0', '1', '1', '2'], rows\n";
    EXPECT_EQ(std::system(("/usr/bin/python3 " + m_store.Path("r.py") + " " + out).c_str()), 0);
}

TEST_F(LineageFilesTest, ABadFileChangesNothing)
{
    auto m = Loaded();
    // This stored point is the witness: after every refusal its key must still be the only one.
    m->InsertPoint(glm::vec3(1.0f), 0, glm::ivec3(240, 0, 15), false);
    struct Case
    {
        const char* name;
        std::string text;
        const char* message;
    };
    // In the second case the short row is the second row of data but the fifth line, as the header
    // and both blank lines count. The third case has a good first row, and the file is refused all
    // the same. 99999999999 is a number, but too large for a 32-bit frame, and gets the same
    // message as text.
    const Case cases[] = {
        {"seven fields", "1,0,Red,0,1,2,-1\n", "Invalid number of fields in line 1 of imported lineage tracking CSV."},
        {"line numbers count every line", "TRACK\r\n\r\n1,0,Red,0,1,2,3,-1\r\n\r\n1,1,Red,0,1,2\r\n",
         "Invalid number of fields in line 5 of imported lineage tracking CSV."},
        {"a quote never closed", "1,0,Red,0,1,2,3,-1\n1,1,\"Red,0,1,2,3,0\n", "Line 2 of the imported lineage tracking CSV cannot be read: a quoted field is not closed"},
        {"not a number", "x,0,Red,0,1,2,3,-1\n", "holds a field that is not a number"},
        {"out of range", "1,0,Red,99999999999,1,2,3,-1\n", "holds a field that is not a number"},
        {"a bad parent", "1,0,Red,0,1,2,3,a;1\n", "holds a parent id that is not a number"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TestSupport::LogCapture log;
        EXPECT_FALSE(m->IngestCSV(Write("bad.csv", c.text), AsInMemory()));
        EXPECT_TRUE(log.Contains(c.message)) << log.Text();
        // An import replaces the stored lineage, so clearing the store before the file has been
        // checked would show here as a missing key.
        EXPECT_EQ(m_store.Keys("lineageTrackingPoints::"), std::vector<std::string>{"lineageTrackingPoints::0"});
    }
    EXPECT_FALSE(m->IngestCSV(m_store.Path("absent.csv"), AsInMemory()));

    // While writes are held back the import is refused: the old and the new lineage would mix.
    ConfigManager::SetBoolVariable("demoMode", true);
    TestSupport::LogCapture log;
    // The file is valid and its point has id 3, so an import let through would change the list of
    // keys.
    EXPECT_FALSE(m->IngestCSV(Write("good.csv", "1,3,Red,0,1,2,3,-1\n"), AsInMemory()));
    EXPECT_TRUE(log.Contains("cannot be imported")) << log.Text();
    EXPECT_EQ(m_store.Keys("lineageTrackingPoints::"), std::vector<std::string>{"lineageTrackingPoints::0"});
    EXPECT_EQ(m->GetGraph().points.size(), 1u);
}

TEST_F(LineageFilesTest, ExportThenImportGivesTheSameLineage)
{
    // Set before the manager loads: positions are stored divided by the voxel size and multiplied
    // by it on loading.
    m_store.db.PutVec3("voxelSize", glm::vec3(0.5f, 0.5f, 2.0f));
    auto m = Loaded();
    for (int i = 0; i < 5; ++i)
        m->InsertPoint(glm::vec3(0.5f * float(i), 1.25f, -2.0f * float(i)), i, Manager::GetLineageColorValue(i), false);
    // The links make a division at point 1, whose children are 2 and 3, and a merge at point 3,
    // whose parents are 1 and 4, so both kinds of track border go through the file.
    m->InsertEdge(0, 1);
    m->InsertEdge(1, 2);
    m->InsertEdge(1, 3);
    m->InsertEdge(4, 3);
    const Manager::TrackingGraph before = m->GetGraph();
    // Points don't carry their track or colour, so both are looked up now, before the import
    // replaces the stored lineage.
    std::map<int64_t, int64_t> tracksBefore;
    std::map<int64_t, glm::ivec3> coloursBefore;
    for (const auto& [id, point] : before.points)
    {
        tracksBefore[id] = m->GetTrackFromPoint(id);
        coloursBefore[id] = m->GetColorFromID(id);
    }

    // The project's own frame: voxels from the corner of a 10-voxel volume.
    ProjectIO::CoordinateFrame frame(glm::vec3(0.5f, 0.5f, 2.0f), glm::vec3(10.0f));
    // Point 3 at (1.5, 1.25, -6) is written as (8, 7.5, 2): each axis is divided by its own voxel
    // size, then moved by 5. The z size differs from the others, so mixed-up axes would show.
    frame.SetOrigin(ProjectIO::CoordinateFrame::BottomLeft);
    frame.SetUnits(ProjectIO::CoordinateFrame::Voxels);
    const std::string path = m_store.Path("round.csv");
    ASSERT_TRUE(m->DumpCSV(path, frame));
    // The file doesn't say which units or origin it uses, so the import needs the same frame as
    // the export to undo the conversion.
    ASSERT_TRUE(m->IngestCSV(path, frame));

    auto loaded = Loaded();
    const auto& after = loaded->GetGraph();
    EXPECT_EQ(after.links, before.links);
    ASSERT_EQ(after.points.size(), before.points.size());
    for (const auto& [id, point] : before.points)
    {
        EXPECT_EQ(after.points.at(id).timepoint, point.timepoint);
        // Positions pass through text with six decimals and are scaled both ways, so they are
        // compared with a tolerance, while frames and links must match exactly.
        EXPECT_NEAR(glm::distance(after.points.at(id).position, point.position), 0.0f, 1e-5f) << id;
        // The exported tracks are already unbranched pieces, so the import has nothing to split
        // and their numbers survive.
        EXPECT_EQ(loaded->GetTrackFromPoint(id), tracksBefore[id]) << id;
        EXPECT_EQ(loaded->GetColorFromID(id), coloursBefore[id]) << id;
    }
}
