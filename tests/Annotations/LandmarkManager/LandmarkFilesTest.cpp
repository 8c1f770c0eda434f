// The landmark files on real files and stores: the basic, placed and TPS exports against goldens, the import's
// column binding, kinds, merging, patch anchors and fallbacks, malformed lines, refused files, the
// multi-project exports over real projects, and write suppression while the multiplayer client is active.

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <cstdlib>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/LandmarkManager/LandmarkManager.h"
#include "Annotations/MeasuringToolManager/MeasuringTestSupport.h"
#include "Platform/MessageBox.h"
#include "ProjectFileIO/ProjectIO.h"
#include "Framework/ColorPalette.h"
#include "Support/ClientRecording.h"
#include "Support/LogCapture.h"

namespace
{

using LM = LandmarkManager;
using Frame = ProjectIO::CoordinateFrame;
using MeasuringTest::ScratchStore;

// Binary mode keeps line ends as they are on disk, so goldens compare byte for byte. A file that
// cannot be opened gives an empty string and not a failure, so the callers first assert that the
// export returned true.
std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    // Inserting from an empty file sets the fail bit of text, yet str() still gives "", which is
    // what an empty file should read as.
    text << in.rdbuf();
    return text.str();
}

void WriteText(const std::string& path, const std::string& text)
{
    // The temporary stream closes at the end of the statement, so the whole text is on disk before
    // the next call opens the file.
    std::ofstream(path, std::ios::binary) << text;
}

// In this frame the goldens show positions as they were placed: (1, 2, 3) is written as
// 1.000000,2.000000,3.000000. Tests that store another voxel size pass the same one here.
Frame PhysicalFrame(const glm::vec3& voxelSize = glm::vec3(1.0f))
{
    Frame frame(voxelSize, glm::vec3(10.0f));
    frame.SetOrigin(Frame::Center);
    frame.SetUnits(Frame::PhysicalUnits);
    return frame;
}

// Each test starts with its own scratch store and no manager. Manager() creates one on first use
// and keeps it; Reloaded() shows what actually reached the store, which after an import differs
// from what the first manager holds in memory.
class LandmarkFilesTest : public ::testing::Test
{
protected:
    // The setting is reached through a static call and outlives a test, so a value left by an
    // earlier test could otherwise change what gets written here.
    void SetUp() override { ConfigManager::SetBoolVariable("demoMode", false); }

    LM& Manager()
    {
        // The manager is made on the first call, and InjectDB loads what the store holds by then.
        // Records and settings a test wants loaded have to be put into the store before that. The
        // null Core means that writes are not held back.
        if (!m_manager)
        {
            m_manager = std::make_unique<LM>(nullptr, false);
            m_manager->InjectDB(store.db);
        }
        return *m_manager;
    }
    // A fresh manager loaded from the store.
    std::unique_ptr<LM> Reloaded()
    {
        auto manager = std::make_unique<LM>(nullptr, false);
        manager->InjectDB(store.db);
        return manager;
    }
    // One example of each kind: a point, a multi-point without placements, a patch without mesh name and a
    // patch on a mesh with a 5 x 5 grid.
    void FillExample()
    {
        LM& manager = Manager();
        // Ids follow the order of creation within each kind, so "A" becomes point 1 and the quoted
        // label point 2. Reordering these calls changes the order of the rows in the goldens.
        auto a = manager.CreateLandmark("A", {255, 128, 0}, false);
        manager.PlaceLandmark(a, 2.0f, {1, 2, 3}, {1, 2, 4}, false);
        // The label holds two quotes and a backslash, the characters the exports have to escape.
        manager.CreateLandmark("say \"hi\" \\ ok", {1, 2, 3}, true);
        manager.CreatePatch("Loose", {4, 5, 6});
        manager.CreatePatch("Skull", {7, 8, 9});
        auto patches = manager.GetPatchLandmarks();
        auto& loose = *patches[0];
        // The grid has points but no mesh name. The placed export then writes a single row without
        // positions for this patch, and an import gives it back with an empty grid.
        loose.grid.resize(25);
        // The fields were changed directly on the manager's record, which does not write anything;
        // this call brings them to the store.
        manager.SavePatchToDB(patches[0]);
        auto& skull = *patches[1];
        skull.targetMeshName = "skull mesh";
        skull.labelPosition = {0, 0, 9};
        skull.grid.resize(25);
        // Point i lies at column i % 5 and row i / 5, so i = 7 sits at (2, 1, 0.5). Distinct
        // positions make a swapped or missing grid point visible in the export.
        for (int i = 0; i < 25; ++i)
            skull.grid[size_t(i)].snapPos = glm::vec3(float(i % 5), float(i / 5), 0.5f);
        manager.SavePatchToDB(patches[1]);
    }

    // Members are destroyed in reverse order, so the manager goes before the store it was given.
    // Keep the store declared first.
    ScratchStore store;
    std::unique_ptr<LM> m_manager;
};

} // namespace

TEST_F(LandmarkFilesTest, ExportsMatchTheirGoldens)
{
    const std::string basic = store.Path("basic.csv");
    const std::string placed = store.Path("placed.csv");
    // With no landmarks both exports still succeed and write their header line alone.
    ASSERT_TRUE(Manager().DumpBasicCSV(basic));
    ASSERT_TRUE(Manager().DumpPlacedCSV(placed, PhysicalFrame()));
    EXPECT_EQ(ReadText(basic), "LABEL,R,G,B,Type,ExtraX,ExtraY\n");
    EXPECT_EQ(ReadText(placed), "LABEL,R,G,B,Type,RADIUS,X,Y,Z,LABEL X,LABEL Y,LABEL Z,ExtraX,ExtraY,MeshName\n");

    FillExample();
    auto b = Manager().GetLandmark("say \"hi\" \\ ok").point;
    // Rows may be shorter than the header: points end after the type, while patches add their two
    // extra counts. A multi-point is written once here, whether or not it has placements.
    ASSERT_TRUE(Manager().DumpBasicCSV(basic));
    EXPECT_EQ(ReadText(basic), "LABEL,R,G,B,Type,ExtraX,ExtraY\n"
                               "\"A\",255,128,0,Point\n"
                               "\"say \\\"hi\\\" \\\\ ok\",1,2,3,Multi-Point\n"
                               "\"Loose\",4,5,6,Patch,0,0\n"
                               "\"Skull\",7,8,9,Patch,0,0\n");

    // The multi-point gets its first placement. Its radius of -1 is expected to pass through the
    // physical export unchanged, as -1.000000.
    Manager().PlaceLandmark(b, -1.0f, {0.5f, -0.25f, 0}, {0, 0, 0}, false);
    ASSERT_TRUE(Manager().DumpPlacedCSV(placed, PhysicalFrame()));
    std::string expected = "LABEL,R,G,B,Type,RADIUS,X,Y,Z,LABEL X,LABEL Y,LABEL Z,ExtraX,ExtraY,MeshName\n"
                           "\"A\",255,128,0,Point,2.000000,1.000000,2.000000,3.000000,1.000000,2.000000,4.000000\n"
                           "\"say \\\"hi\\\" \\\\ ok\",1,2,3,Multi-Point,-1.000000,0.500000,-0.250000,0.000000,"
                           "0.000000,0.000000,0.000000\n"
                           "\"Loose\",4,5,6,Patch\n";
    // A patch on a mesh gives one row per grid point, in grid order, with the patch's label
    // position repeated on each. Point 7 gives 2.000000,1.000000,0.500000. The radius is the fixed
    // text 1.0, not six decimals like the other numbers.
    for (int i = 0; i < 25; ++i)
        expected += "\"Skull\",7,8,9,Patch,1.0," + std::to_string(i % 5) + ".000000," + std::to_string(i / 5) +
                    ".000000,0.500000,0.000000,0.000000,9.000000,0,0,skull mesh\n";
    EXPECT_EQ(ReadText(placed), expected);

    // In voxels the positions and radii are divided by the voxel size (its mean for a radius).
    Frame voxels(glm::vec3(2.0f), glm::vec3(10.0f));
    // With a voxel size of 2 the radius 2 becomes 1, the position (1, 2, 3) becomes (0.5, 1, 1.5)
    // and the label position (1, 2, 4) becomes (0.5, 1, 2).
    voxels.SetUnits(Frame::Voxels);
    ASSERT_TRUE(Manager().DumpPlacedCSV(placed, voxels));
    EXPECT_NE(ReadText(placed).find("\"A\",255,128,0,Point,1.000000,0.500000,1.000000,1.500000,0.500000,1.000000,"
                                    "2.000000\n"),
              std::string::npos);

    // A target that cannot be opened is reported through the return value, not by an exception.
    EXPECT_FALSE(Manager().DumpBasicCSV(store.Path("no/such/folder/x.csv")));
}

TEST_F(LandmarkFilesTest, TPSBlocksMatchTheirGoldens)
{
    LM& manager = Manager();
    // A block is written even when there is nothing to count. Its ID is the file name without
    // folder and extension.
    ASSERT_TRUE(manager.ExportSingleTPS(store.Path("empty.tps"), PhysicalFrame()));
    EXPECT_EQ(ReadText(store.Path("empty.tps")), "LM3=0\nID=empty\n\n");

    auto a = manager.CreateLandmark("A", {1, 1, 1}, true);
    manager.PlaceLandmark(a, 1.0f, {1, 2, 3}, {0, 0, 0}, false);
    manager.PlaceLandmark(a, 1.0f, {4, 5, 6}, {0, 0, 0}, false);
    // Neither the landmark without placements nor the patch without a grid adds to the count, so
    // LM3 stays at the two placements of "A".
    manager.CreateLandmark("unplaced", {1, 1, 1}, false);
    manager.CreatePatch("P", {1, 1, 1});
    ASSERT_TRUE(manager.ExportSingleTPS(store.Path("hand.tps"), PhysicalFrame()));
    EXPECT_EQ(ReadText(store.Path("hand.tps")), "LM3=2\n1.000000 2.000000 3.000000\n4.000000 5.000000 6.000000\n"
                                                "ID=hand\n\n");
    ASSERT_TRUE(manager.ExportSingleTPS(store.Path("skull.v2.tps"), PhysicalFrame()));
    // The first 60 characters are the count line and two positions: 6 for "LM3=2" with its line
    // feed, then 2 x 27. What is left is the ID, from which just the last extension was removed.
    EXPECT_EQ(ReadText(store.Path("skull.v2.tps")).substr(60), "ID=skull.v2\n\n");
    ASSERT_TRUE(manager.ExportSingleTPS(store.Path("plain"), PhysicalFrame()));
    EXPECT_NE(ReadText(store.Path("plain")).find("ID=plain\n\n"), std::string::npos);
}

TEST_F(LandmarkFilesTest, PlacedFilesImportBackWithAnchorsAndLockedCorners)
{
    // Positions come back as they were also when the voxel size is not 1.
    store.db.PutVec3("voxelSize", {0.5f, 2.0f, 1.0f});
    // This makes the first call to Manager(), so the manager is injected into a store that already
    // has the voxel size.
    FillExample();
    LM& manager = Manager();
    auto patches = manager.GetPatchLandmarks();
    // A 9 x 5 grid: extra points (1, 0).
    patches[1]->extraPointsX = 1;
    // One extra point in each of the 4 gaps between 5 columns gives 5 + 4 = 9 columns; without
    // extra points in y there are 5 rows, so 9 x 5 = 45 points. The import accepts a grid only
    // when the number of rows fits the extra counts.
    patches[1]->grid.resize(45);
    for (int i = 0; i < 45; ++i)
        patches[1]->grid[size_t(i)].snapPos = glm::vec3(float(i % 9), float(i / 9), 0.5f);
    manager.SavePatchToDB(patches[1]);
    const std::string placed = store.Path("placed.csv");
    // The frame has the same voxel size as the store. Its three parts differ, so scaling on one
    // side only, or along the wrong axis, would show in the positions checked below.
    const Frame frame = PhysicalFrame({0.5f, 2.0f, 1.0f});
    ASSERT_TRUE(manager.DumpPlacedCSV(placed, frame));
    // A record of the oldest key family, written behind the manager's back after it loaded. The
    // import has to remove it too, or a later load would find it again.
    store.db.Put("default::landmarks::9", LM::EncodePointRecord(LM::PointLandmark("legacy", {0, 0, 0}, false)));

    ASSERT_TRUE(manager.IngestCSV(placed, frame));
    EXPECT_TRUE(manager.GetPointLandmarks().empty()); // the store holds them until the next load
    EXPECT_TRUE(store.Keys("landmarks::").empty());
    auto loaded = Reloaded();
    const auto points = loaded->GetPointLandmarks();
    ASSERT_EQ(points.size(), 2u);
    // The import numbers the landmarks afresh from 1.
    EXPECT_EQ(points[0]->id, 1);
    EXPECT_EQ(points[0]->label, "A");
    EXPECT_EQ(points[0]->color, glm::ivec3(255, 128, 0));
    // One row of type Point stays a single-placement landmark; a second row with the same label
    // would have made it a multi-point one.
    EXPECT_FALSE(points[0]->isMultiPlacement);
    ASSERT_EQ(points[0]->placements.size(), 1u);
    EXPECT_EQ(points[0]->placements[0].radius, 2.0f);
    EXPECT_EQ(points[0]->placements[0].position, glm::vec3(1, 2, 3));
    EXPECT_EQ(points[0]->placements[0].labelPosition, glm::vec3(1, 2, 4));
    EXPECT_EQ(points[1]->label, "say \"hi\" \\ ok");
    EXPECT_TRUE(points[1]->isMultiPlacement);
    // A multi-point without placements keeps its kind through the file because the type column
    // carries it.
    EXPECT_TRUE(points[1]->placements.empty());

    const auto loadedPatches = loaded->GetPatchLandmarks();
    ASSERT_EQ(loadedPatches.size(), 2u);
    EXPECT_EQ(loadedPatches[0]->label, "Loose");
    EXPECT_TRUE(loadedPatches[0]->grid.empty());
    const LM::PatchLandmark& skull = *loadedPatches[1];
    EXPECT_EQ(skull.label, "Skull");
    EXPECT_EQ(skull.targetMeshName, "skull mesh");
    EXPECT_EQ(skull.extraPointsX, 1);
    EXPECT_EQ(skull.extraPointsY, 0);
    EXPECT_EQ(skull.labelPosition, glm::vec3(0)); // not restored
    ASSERT_EQ(skull.grid.size(), 45u);
    // The flags are drawn as text, one character per grid point and one line per y, so a failure
    // shows the shape of the grid and not just an index.
    std::string anchors, locks;
    for (int y = 0; y < 5; ++y)
    {
        for (int x = 0; x < 9; ++x)
        {
            anchors += skull.grid[size_t(skull.XY(x, y))].isAnchor ? 'A' : '.';
            locks += skull.grid[size_t(skull.XY(x, y))].isLocked ? 'L' : '.';
        }
        anchors += '\n';
        locks += '\n';
    }
    // Anchors lie on the border. With one extra point in x they are every second column of the top
    // and bottom rows; with none in y, every row has one at its left and right end. Inner points
    // are not anchors.
    EXPECT_EQ(anchors, "A.A.A.A.A\nA.......A\nA.......A\nA.......A\nA.A.A.A.A\n");
    EXPECT_EQ(locks, "L.......L\n.........\n.........\n.........\nL.......L\n");
    // Index 10 is 1 * 9 + 1, so column 1 of row 1: the rows of the file fill the grid line by
    // line.
    EXPECT_EQ(skull.grid[10].snapPos, glm::vec3(1, 1, 0.5f));
    // The file has one position per grid point, and the import uses it for both position fields.
    EXPECT_EQ(skull.grid[10].interpPos, glm::vec3(1, 1, 0.5f));
}

TEST_F(LandmarkFilesTest, ImportRulesTable)
{
    // One row of the table: a complete file and the landmarks a fresh manager finds after
    // importing it. The expected lines are kept in sorted order, since the result is sorted before
    // the comparison.
    struct Case
    {
        const char* what;
        std::string file;
        // One line per landmark: p|q label r,g,b multi placements/grid points [first x,y,z radius lx,ly,lz]
        std::vector<std::string> expected;
    };
    // Palette colours go by the line's number after the header. Blank and skipped lines count too:
    // in the first case n3 follows a blank line and gets colour 3, and in the malformed file
    // "end\" is the eighth line and gets colour 8.
    auto colour = [](int n) {
        const glm::ivec3 c = GetiVec3Color(n);
        return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
    };
    // Some results are easy to misread. Colour parts are cut towards zero, so 1.9 and -2.9 give 1
    // and -2. In the short lines, "A,1,2" lacks its blue part and falls back to the palette for
    // the whole colour, and B has x and y but no z, so it gets no placement. Two rows of type
    // Point with one label turn into one multi-point landmark that keeps the colour of the first
    // row.
    const std::vector<Case> cases = {
        {"label and position only: palette colours by line, radius -1",
         "Label,X,Y,Z\nn1,1,2,3\n\nn3,4,5,6\n",
         {"p n1 " + colour(1) + " 0 1 1,2,3 -1 1,2,3", "p n3 " + colour(3) + " 0 1 4,5,6 -1 4,5,6"}},
        {"an empty first header name is the label column; case-insensitive names",
         ",r,G,b,TYPE\nA,1.9,-2.9,3,Multi-Point\n",
         {"p A 1,-2,3 1 0"}},
        {"landmark names the label column; multiplacement wins over type",
         "landmark,type,multiplacement,x,y,z\nA,Patch,y,1,1,1\nB,Patch,n,1,1,1\nC,Patch,,1,1,1\n",
         {"p A " + colour(1) + " 1 1 1,1,1 -1 1,1,1", "p B " + colour(2) + " 0 1 1,1,1 -1 1,1,1",
          "p C " + colour(3) + " 0 1 1,1,1 -1 1,1,1"}},
        {"same label twice: one multi-point landmark",
         "label,type,x,y,z,radius\nA,Point,1,1,1,0.5\nA,Point,2,2,2\n",
         {"p A " + colour(1) + " 1 2 1,1,1 0.5 1,1,1"}},
        {"point and patch of one label are two landmarks",
         "label,type,extrax,extray\nA,Point\nA,Patch,1,2\n",
         {"p A " + colour(1) + " 0 0", "q A " + colour(2) + " 0 0"}},
        {"incomplete patch grids become multi-point landmarks of radius 0.1 after the points",
         "label,type,x,y,z,meshname\nP,Patch,1,2,3,m\nQ,Patch,4,5,6,\nA,Point,0,0,0\n",
         {"p A " + colour(3) + " 0 1 0,0,0 -1 0,0,0", "p P " + colour(1) + " 1 1 1,2,3 0.1 1,2,3",
          "p Q " + colour(2) + " 1 1 4,5,6 0.1 4,5,6"}},
        {"CR LF line ends; a quoted line feed stays in the label; label positions",
         "label,x,y,z,label x,label y,label z\r\n\"two\nlines\",1,2,3,4,5,6\r\n",
         {"p two\nlines " + colour(1) + " 0 1 1,2,3 -1 4,5,6"}},
        {"a line short of a column treats it as absent",
         "label,r,g,b,x,y,z\nA,1,2\nB,1,2,3,7,8\n",
         {"p A " + colour(1) + " 0 0", "p B 1,2,3 0 0"}},
        {"malformed lines are skipped, the rest is imported; a backslash is a character of its label",
         "label,type,extrax,r,g,b,x,y,z\n\"C:\\data\",Point\nbad,Point,0,x,1,1\nnan,Point,0,1,1,1,nan,0,0\n"
         "big,Point,0,1e40,1,1\nempty,Point,0,,1,1\nneg,Patch,-1\nhuge,Patch,99999999999\nend\\\n"
         "ok,Point,0,1,2,3\n\"open,Point\n",
         {"p C:\\data " + colour(1) + " 0 0", "p end\\ " + colour(8) + " 0 0", "p ok 1,2,3 0 0"}},
        {"RFC 4180 quoting and a byte-order mark",
         "\xEF\xBB\xBF\"label\",\"x\",\"y\",\"z\"\r\n\"say \"\"hi\"\", there\",\"1\",\"2\",\"3\"\r\n",
         {"p say \"hi\", there " + colour(1) + " 0 1 1,2,3 -1 1,2,3"}},
        {"a header only removes every landmark", "LABEL,R,G,B\n", {}},
    };
    for (const Case& c : cases)
    {
        // A store per case, so the ids and records of one case cannot reach the next.
        ScratchStore fresh;
        LM manager(nullptr, false);
        manager.InjectDB(fresh.db);
        // The old point and patch are there to be replaced. If the import left one behind, it
        // would appear as an additional line in the result.
        manager.CreateLandmark("old", {0, 0, 0}, false);
        manager.CreatePatch("oldPatch");
        const std::string path = fresh.Path("in.csv");
        WriteText(path, c.file);
        TestSupport::LogCapture log;
        // Every case of the table counts as a successful import, including the file with malformed
        // lines and the one with a header alone.
        ASSERT_TRUE(manager.IngestCSV(path, PhysicalFrame())) << c.what;
        // The importing manager does not hold the imported landmarks in memory, so a second one
        // loads them from the store.
        LM loaded(nullptr, false);
        loaded.InjectDB(fresh.db);
        std::vector<std::string> got;
        // Stream output gives the short form, 0.5 or 1, where std::to_string would give 0.500000
        // and 1.000000. The expected lines rely on it.
        auto f = [](float v) {
            std::ostringstream s;
            s << v;
            return s.str();
        };
        auto v = [&](const glm::vec3& p) { return f(p.x) + "," + f(p.y) + "," + f(p.z); };
        for (const auto& p : loaded.GetPointLandmarks())
        {
            std::string line = "p " + p->label + " " + std::to_string(p->color.r) + "," + std::to_string(p->color.g) +
                               "," + std::to_string(p->color.b) + " " + (p->isMultiPlacement ? "1" : "0") + " " +
                               std::to_string(p->placements.size());
            // Only the first placement is spelled out, the count before it covers the others. A
            // landmark without placements ends at the count.
            if (!p->placements.empty())
                line += " " + v(p->placements[0].position) + " " + f(p->placements[0].radius) + " " +
                        v(p->placements[0].labelPosition);
            got.push_back(line);
        }
        // Patches have no multi-placement flag; the constant 0 keeps their lines in the same form
        // as those of the points.
        for (const auto& q : loaded.GetPatchLandmarks())
            got.push_back("q " + q->label + " " + std::to_string(q->color.r) + "," + std::to_string(q->color.g) +
                          "," + std::to_string(q->color.b) + " 0 " + std::to_string(q->grid.size()));
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.expected) << c.what << "\n" << log.Text();
    }
}

TEST_F(LandmarkFilesTest, LabelsWrittenByPythonAndTheExportReadByPython)
{
    // Every field quoted, a byte-order mark, labels with a backslash, a comma and a quote, and quotes just before
    // a comma and a line break.
    const std::string path = store.Path("py.csv");
    std::ofstream(store.Path("w.py")) << "import csv, sys\n"
                                         "rows = [['Label', 'X', 'Y', 'Z'], ['C:\\\\scan\\\\', 1, 2, 3],"
                                         " ['a, b', 4, 5, 6], ['say \"hi\"', 7, 8, 9], ['\"x\", y', 1, 1, 1],"
                                         " ['two \"\\nlines', 2, 2, 2]]\n"
                                         "with open(sys.argv[1], 'w', newline='', encoding='utf-8-sig') as f:\n"
                                         "    csv.writer(f, quoting=csv.QUOTE_ALL).writerows(rows)\n";
    // The paths go to the shell unquoted, so the scratch folder's path must not contain spaces.
    // The test needs Python 3 at this place.
    ASSERT_EQ(std::system(("/usr/bin/python3 " + store.Path("w.py") + " " + path).c_str()), 0);
    LM& manager = Manager();
    TestSupport::LogCapture log;
    ASSERT_TRUE(manager.IngestCSV(path, PhysicalFrame()));
    // Skipped lines are reported in the log, so this shows that each row was taken and not just
    // that the remaining labels look right.
    EXPECT_FALSE(log.Contains("skipped")) << log.Text();
    std::vector<std::string> labels;
    for (const auto& p : Reloaded()->GetPointLandmarks())
        labels.push_back(p->label);
    std::sort(labels.begin(), labels.end());
    EXPECT_EQ(labels,
              (std::vector<std::string>{"\"x\", y", "C:\\scan\\", "a, b", "say \"hi\"", "two \"\nlines"}));

    // The export escapes quotes and backslashes with a backslash (as the README says); it reads back here
    // whole, and Python's reader, told of the escape, reads the same labels.
    const std::string out = store.Path("out.csv");
    // The export runs on a reloaded manager because the one that imported has no landmarks in
    // memory.
    ASSERT_TRUE(Reloaded()->DumpPlacedCSV(out, PhysicalFrame()));
    ASSERT_TRUE(manager.IngestCSV(out, PhysicalFrame()));
    std::vector<std::string> again;
    for (const auto& p : Reloaded()->GetPointLandmarks())
        again.push_back(p->label);
    std::sort(again.begin(), again.end());
    EXPECT_EQ(again, labels);
    // The script drops the header row and replaces line feeds inside labels by "|", so that each
    // label takes one line of the output.
    std::ofstream(store.Path("r.py")) << "import csv, sys\n"
                                         "rows = list(csv.reader(open(sys.argv[1], newline=''), escapechar='\\\\',"
                                         " doublequote=False))\n"
                                         "print('\\n'.join(sorted(r[0].replace('\\n', '|') for r in rows[1:])))\n";
    const std::string listed = store.Path("labels.txt");
    ASSERT_EQ(std::system(("/usr/bin/python3 " + store.Path("r.py") + " " + out + " > " + listed).c_str()), 0);
    // Python sorts by code point, which for these ASCII labels is the same order as std::sort used
    // above: quote, capital C, then the small letters.
    EXPECT_EQ(ReadText(listed), "\"x\", y\nC:\\scan\\\na, b\nsay \"hi\"\ntwo \"|lines\n");
}

TEST_F(LandmarkFilesTest, RefusedFilesChangeNothing)
{
    LM& manager = Manager();
    auto kept = manager.CreateLandmark("kept", {1, 2, 3}, false);
    manager.PlaceLandmark(kept, 1.0f, {1, 1, 1}, {1, 1, 1}, false);
    const std::string before = LM::EncodePointRecord(*kept);
    struct Case
    {
        const char* what;
        std::string file; // "" for no file at all
    };
    for (const Case& c : std::vector<Case>{{"no label column", "x,y,z\n1,2,3\n"},
                                           {"an empty file", std::string("\0", 0)},
                                           {"a missing file", ""}})
    {
        // Each case has a path of its own, so nothing written by an earlier case exists where the
        // missing file is expected.
        const std::string path = store.Path(std::string("refused-") + c.what);
        // The missing file is recognised by the name of the case. Its empty text would not tell it
        // from the empty file, which has to exist with zero bytes.
        if (c.what != std::string("a missing file"))
            WriteText(path, c.file);
        EXPECT_FALSE(manager.IngestCSV(path, PhysicalFrame())) << c.what;
        // A successful import empties the manager's list, so finding the landmark still here shows
        // that the refusal came before anything was cleared.
        EXPECT_EQ(manager.GetPointLandmarks().size(), 1u) << c.what;
        EXPECT_EQ(store.Keys("landmarks"), std::vector<std::string>{"landmarksOrdered::1"}) << c.what;
    }
}

TEST_F(LandmarkFilesTest, MultiProjectExportsReadEachProjectInItsOwnFrame)
{
    TestSupport::ScratchFolder folder("ts-landmark-projects");
    std::vector<ProjectIO::Project> projects;
    for (int p = 0; p < 2; ++p)
    {
        ProjectIO::Project project = ProjectIO::CreateProject(boost::filesystem::path(folder.Path().string()), p == 0 ? "first" : "second", false);
        ASSERT_TRUE(project.GetDBAccessor().IsOpen());
        // The projects get voxel sizes 1 and 2, so an export that used one frame for both would
        // give wrong numbers for one of them.
        project.SetVoxelSize(glm::vec3(float(p + 1)));
        LM manager(nullptr, false);
        ProjectIO::DBAccessor db = project.GetDBAccessor();
        manager.InjectDB(db);
        auto a = manager.CreateLandmark("A", {1, 1, 1}, true);
        // The first project gets 4 placements and the second 5, at (2, 2, 2), (4, 4, 4) and so on.
        // The difference is what triggers the message checked further down.
        for (int i = 0; i < 4 + p; ++i)
            manager.PlaceLandmark(a, 1.0f, glm::vec3(float(i + 1) * 2.0f), {0, 0, 0}, false);
        manager.CreateLandmark("unplaced", {1, 1, 1}, false);
        manager.CreatePatch("P");
        auto patch = manager.GetPatchLandmarks()[0];
        // This patch has no mesh name, yet the multi-project exports write its grid point, unlike
        // the placed export.
        patch->grid.resize(1);
        patch->grid[0].snapPos = {6, 4, 2};
        manager.SavePatchToDB(patch);
        projects.push_back(project);
    }
    const std::string csv = (folder / "all.csv");
    ASSERT_TRUE(LM::ExportMultiProjectLandmarksCSV(csv, projects, Frame::Center, Frame::Voxels));
    const std::string text = ReadText(csv);
    EXPECT_EQ(text.substr(0, text.find('\n') + 1), "PROJECT,LABEL,X,Y,Z\n");
    const std::string name0 = projects[0].GetProjectName();
    const std::string name1 = projects[1].GetProjectName();
    EXPECT_NE(text.find("\"" + name0 + "\",\"A\",2.000000,2.000000,2.000000\n"), std::string::npos) << text;
    // The second project's voxel size is 2, so its placement at 2 becomes 1 and its patch point
    // (6, 4, 2) becomes (3, 2, 1).
    EXPECT_NE(text.find("\"" + name1 + "\",\"A\",1.000000,1.000000,1.000000\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"" + name0 + "\",\"unplaced\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"" + name1 + "\",\"P\",3.000000,2.000000,1.000000\n"), std::string::npos) << text;
    // One header line, then per project its placements, one line for the unplaced landmark and one
    // for the patch point: 1 + 6 + 7 = 14.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1 + (4 + 1 + 1) + (5 + 1 + 1));

    // The scripted presenter records message boxes in place of the real ones. It is installed
    // before the TPS export, which shows one, and the old presenter is put back at the end.
    auto presenter = std::make_shared<Platform::ScriptedMessageBoxPresenter>();
    const auto oldPresenter = Platform::SetMessageBoxPresenter(presenter);
    {
        const std::string tps = (folder / "all.tps");
        ASSERT_TRUE(LM::ExportMultiProjectLandmarksTPS(tps, projects, Frame::Center, Frame::PhysicalUnits));
        const std::string blocks = ReadText(tps);
        // The count covers 4 placements and 1 patch point; the unplaced landmark adds nothing. In
        // the second project it is 5 + 1 = 6.
        EXPECT_EQ(blocks.find("LM3=5\n2.000000 2.000000 2.000000\n"), 0u) << blocks;
        EXPECT_NE(blocks.find("6.000000 4.000000 2.000000\nID=" + name0 + "\n\nLM3=6\n"), std::string::npos)
            << blocks;
        // The tail is "ID=" with 3 characters, the name and two line feeds, hence the size of the
        // name plus 5.
        EXPECT_EQ(blocks.substr(blocks.size() - name1.size() - 5), "ID=" + name1 + "\n\n");
        const auto shown = presenter->GetShown();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].caption, "Error");
        EXPECT_EQ(shown[0].text, "All projects do not have the same number of landmarks. Generating TPS file "
                                 "anyways.\n");
    }
    {
        // Without projects both exports succeed. The CSV has its header, the TPS file is empty,
        // and no further message is shown, so the count stays at 1.
        ASSERT_TRUE(LM::ExportMultiProjectLandmarksCSV((folder / "none.csv"), {}, Frame::Center, Frame::Voxels));
        ASSERT_TRUE(LM::ExportMultiProjectLandmarksTPS((folder / "none.tps"), {}, Frame::Center, Frame::Voxels));
        EXPECT_EQ(ReadText((folder / "none.csv")), "PROJECT,LABEL,X,Y,Z\n");
        EXPECT_EQ(ReadText((folder / "none.tps")), "");
        EXPECT_EQ(presenter->GetShown().size(), 1u);
    }
    Platform::SetMessageBoxPresenter(oldPresenter);
    for (ProjectIO::Project& project : projects)
        project.Close();
}

TEST_F(LandmarkFilesTest, SingleWritesAreHeldBackWhileTheClientIsActiveButClearAllWrites)
{
    // Writes are held back only for a manager with a Core, so this test cannot use the fixture's
    // own manager.
    MeasuringTest::MeasuringCore core;
    LM manager(core.Get(), false);
    manager.InjectDB(store.db);
    auto before = manager.CreateLandmark("before", {1, 1, 1}, false);
    ASSERT_EQ(store.Keys("landmarksOrdered::").size(), 1u);
    {
        // The client counts as active for the lifetime of this object; the landmark made before it
        // is already stored.
        TestSupport::ClientRecording recording(*core.Client());
        auto during = manager.CreateLandmark("during", {1, 1, 1}, false);
        manager.PlaceLandmark(before, 1.0f, {1, 1, 1}, {1, 1, 1}, false);
        manager.CreatePatch("patch");
        // Memory follows each change as usual; it is just the store that stays at the state before
        // the recording.
        EXPECT_EQ(manager.GetPointLandmarks().size(), 2u);
        EXPECT_EQ(store.Keys("landmarksOrdered::"), std::vector<std::string>{"landmarksOrdered::1"});
        EXPECT_TRUE(store.Keys("landmarksPatch::").empty());
        manager.DeleteLandmark("before");
        // The landmark is gone from memory, but its record stays, because a delete is a held-back
        // write like the others.
        EXPECT_EQ(store.Keys("landmarksOrdered::").size(), 1u);
        // Clearing everything always reaches the store.
        manager.DeleteAllLandmarks();
        EXPECT_TRUE(store.Keys("landmarks").empty());
    }
    // Without a Core nothing is held back.
    LM bare(nullptr, false);
    bare.InjectDB(store.db);
    bare.CreateLandmark("bare", {1, 1, 1}, false);
    // The store was cleared above, so the one key found is the landmark just created.
    EXPECT_EQ(store.Keys("landmarksOrdered::").size(), 1u);
}
