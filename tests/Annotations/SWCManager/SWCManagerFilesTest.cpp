// The skeleton's files: SWC per component and the SWC imports, the CSV tables, the type table's CSV, HOC
// import and export through the store, the graph import, traced-neuron JSON and voltage series. Files made by
// another program (python3) and damaged files are read too.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <regex>
#include <tuple>

#include "Annotations/SWCParser/SWCParser.h"
#include "SkeletonTestSupport.h"
#include "Support/ChildProcess.h"
#include "Support/DeepJson.h"
#include "Support/LogCapture.h"

using namespace SkeletonTest;

namespace
{
// Binary mode keeps "\r\n" and a byte order mark as they are in the file, which the HOC and BOM
// checks depend on. A file that can't be opened gives an empty text, so a comparison with expected
// contents fails instead of throwing.
std::string ReadText(const std::string& path)
{
    std::ifstream stream(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
}

// The stream is a temporary: it is flushed and closed at the end of the statement, so the text is
// on disk before the code under test opens the path. An existing file is replaced, and a path that
// can't be opened is passed over without a word.
void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Puts "T" in place of the export time so that whole files can be compared. A time written in any
// other form doesn't match the pattern and stays in the text, so the comparison also holds the
// writer to this form.
std::string WithoutTime(const std::string& text)
{
    return std::regex_replace(text, std::regex("Timestamp = \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ"),
                              "Timestamp = T");
}

// Tests fill m_store with records first and then call Load() for a manager that has them in
// memory. Checks on the store (StoredVertices, Names) and checks on the manager's graph are
// separate on purpose, since some imports change just one of the two.
class SWCManagerFilesTest : public ::testing::Test
{
protected:
    // Three components: 1 - 2; 3 alone; 4 - 5 - 6 with 5 - 7.
    void PutThreeComponents()
    {
        m_store.PutVertex(1, {0, 0, 0}, 1.0f, 1);
        m_store.PutVertex(2, {1.5, 0, 0}, 0.5f, 3);
        // The position mixes a tiny and a large number to show how each format prints them, and
        // having no edge makes this vertex a component of its own.
        m_store.PutVertex(3, {-2, 1e-7, 123456.75}, 2.0f, 2);
        for (int64_t id = 4; id <= 7; ++id)
            m_store.PutVertex(id, {double(id), 1, 1}, 0.25f, 3);
        m_store.PutEdge(1, 2);
        m_store.PutEdge(4, 5);
        m_store.PutEdge(5, 6);
        m_store.PutEdge(5, 7);
    }
    // Reads the vertices from the store itself, past any manager. The map is keyed by the id
    // inside the record, so its size counts distinct ids and its first entry is the smallest id.
    std::map<int64_t, SWCManagerRecords::Vertex> StoredVertices()
    {
        std::map<int64_t, SWCManagerRecords::Vertex> vertices;
        for (const std::string& name : m_store.Names("swcVertices::"))
        {
            // Names() leaves out the directory, as the "edge::1-2" lists in the tests show, so
            // "default::" has to be put back to read the value.
            const auto record = m_store.Db().GetValue("default::" + name, SWCManagerRecords::Vertex{});
            vertices[record.id] = record;
        }
        return vertices;
    }

    SkeletonStore m_store;
    ConfigScope m_config;
};

// Eight lines, the last with a blank after "#|". The project name is part of the text, so a dump
// compared with it must be given "Cells". The type lines and a closing "#|" with an empty line
// follow it in the file.
const std::string k_swcHeader = "#|\n#|  Exported from Tessaly:\n#|\n#|    Project = Cells\n"
                                "#|    Export Timestamp = T\n#|\n#|  Type mapping:\n#| \n";
} // namespace

// [SECTION] SWC

TEST_F(SWCManagerFilesTest, SWCFilePerComponent)
{
    // Holds three irregular entries: an empty one and "4", which has no name, give no line in the
    // header, and "3:dendrite:extra" is cut to "dendrite".
    m_config.String("swcTypes", "0:undefined;1:soma;;3:dendrite:extra;4");
    PutThreeComponents();
    auto manager = m_store.Load();
    // The given name is a pattern: a five-digit component number goes in before the extension, and
    // no file of the plain name appears.
    EXPECT_TRUE(manager->DumpSWC(m_store.File("neuron.swc"), ProjectIO::CoordinateFrame(), "Cells"));
    EXPECT_FALSE(boost::filesystem::exists(m_store.File("neuron.swc")));
    const std::string types = "#|    0 = undefined\n#|    1 = soma\n#|    3 = dendrite\n#|\n\n";
    EXPECT_EQ(WithoutTime(ReadText(m_store.File("neuron00000.swc"))),
              k_swcHeader + types + "1 1 0 0 0 1 -1\n2 3 1.5 0 0 0.5 1\n");
    // The nearest float to 1e-7 is about 1.00000001168610e-07, so these digits show that the
    // position went through a float. 123456.75 fits a float exactly and comes out unchanged.
    EXPECT_EQ(WithoutTime(ReadText(m_store.File("neuron00001.swc"))),
              k_swcHeader + types + "1 2 -2 1.0000000116861e-07 123456.75 2 -1\n");
    // Each file numbers its vertices from 1, so stored ids 4, 5, 6, 7 become 1, 2, 3, 4. Both 6
    // and 7 hang from 5, hence the parent 2 on the last two records.
    EXPECT_EQ(WithoutTime(ReadText(m_store.File("neuron00002.swc"))),
              k_swcHeader + types + "1 3 4 1 1 0.25 -1\n2 3 5 1 1 0.25 1\n3 3 6 1 1 0.25 2\n4 3 7 1 1 0.25 2\n");
    EXPECT_FALSE(boost::filesystem::exists(m_store.File("neuron00003.swc")));

    // Positions and radii go into the caller's frame: here voxels of size 0.5.
    m_config.String("swcTypes", "");
    // With voxels of 0.5 the second vertex's x becomes 1.5 / 0.5 = 3, and the radii 1 and 0.5
    // become 2 and 1. The same manager is used again, so the emptied type table shows that the
    // table is looked up at each dump.
    ProjectIO::CoordinateFrame voxels(glm::vec3(0.5f), glm::vec3(0.0f));
    voxels.SetUnits(ProjectIO::CoordinateFrame::Voxels);
    EXPECT_TRUE(manager->DumpSWC(m_store.File("v.swc"), voxels, "Cells"));
    EXPECT_EQ(WithoutTime(ReadText(m_store.File("v00000.swc"))),
              k_swcHeader + "#|\n\n1 1 0 0 0 2 -1\n2 3 3 0 0 1 1\n");

    // A skeleton without vertices counts as a successful dump that writes no file.
    SkeletonStore empty;
    EXPECT_TRUE(empty.Load()->DumpSWC(empty.File("none.swc"), ProjectIO::CoordinateFrame(), "Cells"));
    EXPECT_TRUE(boost::filesystem::is_empty(empty.Folder() / "store") || !boost::filesystem::exists(empty.File("none00000.swc")));

    TestSupport::LogLines log;
    // The message must name the numbered file that failed to open, not the name the caller gave.
    const std::string unwritable = m_store.File("no-folder/n.swc");
    EXPECT_FALSE(manager->DumpSWC(unwritable, ProjectIO::CoordinateFrame(), "Cells"));
    EXPECT_TRUE(log.Contains("Error cannot open file: " + m_store.File("no-folder/n00000.swc")));
    EXPECT_TRUE(log.Contains("File:"));
}

TEST_F(SWCManagerFilesTest, SWCFilesIntoTheStore)
{
    // An old vertex, and an edge whose other end has no vertex. Both must be gone from the store
    // after the import, because an import replaces the skeleton and doesn't add to it.
    m_store.PutVertex(50, {0, 0, 0}, 1.0f);
    m_store.PutEdge(50, 51);
    WriteText(m_store.File("a.swc"), "# OFFSET 10 20 30\n# traced by hand\n"
                                     "1 1 0 0 0 0 -1\n2 3 1 1 1 0.5 1\n3 3 1 1 1 0.5 2 \n4 3 1 1 1 0.5 2 9\n"
                                     "\n# a late comment\n");
    // The OFFSET here comes after an empty line, and the records are expected unshifted at 5, 6
    // and 7, whereas a.swc's offset moves its points by 10, 20, 30. The rest mixes tabs, runs of
    // blanks, CRLF ends, an exponent and a last line without an end.
    WriteText(m_store.File("b.swc"), "\n# OFFSET 1 1 1\r\n1 2 5 5 5 1 -1\r\n2\t2   6 6 6 1 1\r\n3 x 1 1 1 1 1\r\n"
                                     "  4 2 7 7 7 1.5e-1 2");
    auto manager = m_store.Load();
    TestSupport::LogLines log;
    // One unreadable file and two bad records don't fail the import as long as some records are
    // read; they are reported in the log.
    EXPECT_TRUE(manager->IngestSWCs({m_store.File("a.swc"), m_store.File("missing.swc"), m_store.File("b.swc")},
                                    "Cells", ProjectIO::CoordinateFrame()));
    // The trailing blank is white space; the eight fields and the type "x" are reported by line, the comments not.
    EXPECT_TRUE(log.Contains(m_store.File("a.swc") + ", line 6: 8 fields where a record has 7"));
    EXPECT_TRUE(log.Contains(m_store.File("b.swc") + ", line 5: the type \"x\" is not a number"));
    EXPECT_TRUE(log.Contains(m_store.File("missing.swc") + " cannot be read"));
    // Exactly the two bad records are counted, so empty lines and comments, early or late, must
    // not be logged as skipped.
    EXPECT_EQ(log.Count("the line is skipped"), 2u);
    const auto stored = StoredVertices();
    ASSERT_EQ(stored.size(), 6u);
    struct Expected
    {
        int64_t id;
        glm::dvec3 position;
        float radius;
        int32_t type;
    };
    // a.swc takes ids 1 to 3, so b.swc's 1, 2 and 4 become 4, 5 and 7; 6 stays free because
    // b.swc's record 3 was refused. Vertex 1 has radius 0 in its file and is stored with 1.
    const Expected expected[] = {{1, {10, 20, 30}, 1.0f, 1}, {2, {11, 21, 31}, 0.5f, 3},
                                 {3, {11, 21, 31}, 0.5f, 3}, {4, {5, 5, 5}, 1.0f, 2},
                                 {5, {6, 6, 6}, 1.0f, 2},    {7, {7, 7, 7}, 0.15f, 2}};
    for (const Expected& e : expected)
    {
        SCOPED_TRACE(e.id);
        ASSERT_EQ(stored.count(e.id), 1u);
        const SWCManagerRecords::Vertex& v = stored.at(e.id);
        EXPECT_EQ(glm::dvec3(v.x, v.y, v.z), e.position);
        EXPECT_FLOAT_EQ(v.radius, e.radius);
        EXPECT_EQ(v.type, e.type);
        EXPECT_FALSE(v.visited);
    }
    // Parents are shifted with the ids of their file: b.swc's record 4 with parent 2 becomes the
    // edge 5-7.
    EXPECT_EQ(m_store.Names("edge::"),
              (std::vector<std::string>{"edge::1-2", "edge::2-3", "edge::4-5", "edge::5-7"}));
    EXPECT_EQ(VertexIds(*manager), std::vector<int64_t>{50}) << "memory waits for the next load";

    // The ids of each file follow the records of the files before it.
    const std::string three = "1 1 0 0 0 1 -1\n2 1 0 0 0 1 1\n3 1 0 0 0 1 1\n";
    // The same file twice must give two separate trees: the second copy's ids 1, 2, 3 become 4, 5,
    // 6. The count of six is the same as before, so it is the edge names that show the earlier
    // skeleton was replaced.
    WriteText(m_store.File("c.swc"), three);
    EXPECT_TRUE(manager->IngestSWCs({m_store.File("c.swc"), m_store.File("c.swc")}, "Cells",
                                    ProjectIO::CoordinateFrame()));
    EXPECT_EQ(StoredVertices().size(), 6u);
    EXPECT_EQ(m_store.Names("edge::"),
              (std::vector<std::string>{"edge::1-2", "edge::1-3", "edge::4-5", "edge::4-6"}));

    // An import that reads nothing keeps what is stored and says so.
    const std::vector<std::string> before = m_store.Names("");
    // No line here is a record: a comment, an empty line, and a heading without the comment sign,
    // which is reported as a bad type.
    WriteText(m_store.File("none.swc"), "# only a comment\n\nid type x y z r parent\n");
    const std::vector<std::vector<boost::filesystem::path>> nothing = {
        {}, {m_store.File("missing.swc")}, {m_store.File("none.swc")}};
    for (const auto& files : nothing)
    {
        // Without this the message of an earlier round would satisfy the check. It also means that
        // after the loop the log holds just the lines about none.swc, the last entry.
        log.Clear();
        EXPECT_FALSE(manager->IngestSWCs(files, "Cells", ProjectIO::CoordinateFrame()));
        EXPECT_TRUE(log.Contains("No SWC record could be read")) << log.Text();
        EXPECT_EQ(m_store.Names(""), before);
    }
    EXPECT_TRUE(log.Contains(m_store.File("none.swc") + ", line 3: the type \"type\" is not a number"));
}

TEST_F(SWCManagerFilesTest, RecordsWithTrailingBlanksAndAByteOrderMark)
{
    // What a script writing with a trailing separator and a BOM (the "utf-8-sig" codec) makes of a chain.
    const std::string path = m_store.File("sig.swc");
    // Writes 19 records in a chain, ids 1 to 19 with x = id + 0.5. Each line ends in a blank, a
    // tab and "\r\n", since Python turns "\n" into the given newline.
    const std::string script = "import sys\n"
                               "with open(sys.argv[1], 'w', encoding='utf-8-sig', newline='\\r\\n') as f:\n"
                               "    for i in range(1, 20):\n"
                               "        f.write('%d 3 %d.5 0 0 1 %d \\t\\n' % (i, i, i - 1 if i > 1 else -1))\n";
    WriteText(m_store.File("sig.py"), script);
    ASSERT_EQ(std::system(("/usr/bin/python3 " + m_store.File("sig.py") + " " + path).c_str()), 0);
    // Confirms that the file really starts with the mark, without which the test would prove
    // nothing. The literal is in two pieces because a hex escape takes in all hex digits after it,
    // and "\xBF1" would be read as one number.
    ASSERT_EQ(ReadText(path).substr(0, 5), "\xEF\xBB\xBF" "1 ");

    auto manager = m_store.Load();
    TestSupport::LogLines log;
    ASSERT_TRUE(manager->IngestSWCs({path}, "Cells", ProjectIO::CoordinateFrame()));
    EXPECT_FALSE(log.Contains("skipped")) << log.Text();
    const auto stored = StoredVertices();
    ASSERT_EQ(stored.size(), 19u);
    // A mark left stuck to the first field would spoil the id of the root, the one record that
    // follows it directly.
    EXPECT_EQ(stored.begin()->first, 1) << "the root keeps its id after the mark";
    EXPECT_EQ(stored.at(19).x, 19.5);
    EXPECT_EQ(m_store.Names("edge::").size(), 18u);

    // IngestSWCFromVaa3D scales by the stored voxel size; with 1 the numbers stay as they are. It
    // must step over the mark too, and the count stays at 19 because the import replaces the
    // chain.
    ASSERT_TRUE(m_store.Db().PutVec3("voxelSize", glm::vec3(1, 1, 1)));
    ASSERT_TRUE(manager->IngestSWCFromVaa3D(path, glm::vec3(0, 0, 0), "Cells"));
    EXPECT_EQ(StoredVertices().begin()->first, 1);
    EXPECT_EQ(StoredVertices().size(), 19u);
}

// The file holds physical units measured from the bottom left corner, and the store holds voxels
// measured from the centre.
TEST_F(SWCManagerFilesTest, ImportConvertsFromTheCallersFrame)
{
    ASSERT_TRUE(m_store.Db().PutVec3("voxelSize", glm::vec3(2, 2, 2)));
    WriteText(m_store.File("a.swc"), "1 1 4 6 8 2 -1\n");
    ProjectIO::CoordinateFrame frame(glm::vec3(2.0f), glm::vec3(10, 20, 30));
    frame.SetOrigin(ProjectIO::CoordinateFrame::BottomLeft);
    auto manager = m_store.Load();
    ASSERT_TRUE(manager->IngestSWCs({m_store.File("a.swc")}, "Cells", frame));
    const SWCManagerRecords::Vertex v = m_store.StoredVertex(1);
    const glm::vec3 expected =
        frame.FromCustomFrame(glm::vec3(4, 6, 8), ProjectIO::CoordinateFrame::Center, ProjectIO::CoordinateFrame::Voxels);
    EXPECT_EQ(glm::vec3(float(v.x), float(v.y), float(v.z)), expected);
    // Repeats the conversion by hand so that a mistake within FromCustomFrame can't hide on both
    // sides of the comparison: 4 / 2 - 10 / 2 = -3, and likewise -7 and -11. The radius is just
    // scaled, 2 / 2 = 1.
    EXPECT_EQ(expected, glm::vec3(2 - 5, 3 - 10, 4 - 15));
    EXPECT_FLOAT_EQ(v.radius, 1.0f);

    // Loaded again, the vertex is in physical units; exported in the same frame it is where the file had it.
    manager->InjectDB(m_store.Db());
    // The way back for x: -3 voxels are -6 units from the centre, and half the extent, 10 * 2 / 2
    // = 10, is added to give 4 again. Loading uses the voxel size put in the store at the start,
    // which therefore has to agree with the frame's.
    ASSERT_TRUE(manager->DumpSWC(m_store.File("back.swc"), frame, "Cells"));
    const std::string text = ReadText(m_store.File("back00000.swc"));
    // Skips the header, whose time changes, by cutting after its closing "#|" and empty line,
    // which are four characters together.
    EXPECT_EQ(text.substr(text.rfind("#|\n\n") + 4), "1 1 4 6 8 2 -1\n");
}

TEST_F(SWCManagerFilesTest, FilesWrittenByAnotherProgram)
{
    const std::string path = m_store.File("python.swc");
    // Fields follow from the id, so a single record can be checked by arithmetic. For id 500: x =
    // 125, y = -500, z = 500 % 7 + 0.5 = 3.5 and radius = 1 + (500 % 3) * 0.5 = 2. These values
    // are exact in binary, so they can be compared with EXPECT_EQ.
    const std::string script =
        "import sys\n"
        "with open(sys.argv[1], 'w') as f:\n"
        "    f.write('# written by a plain writer\\n# id type x y z r parent\\n')\n"
        "    for i in range(1, 1001):\n"
        "        f.write('%d %d %.4f %.4f %.4f %.3f %d\\n' % (i, 3 if i > 1 else 1, i * 0.25, -i, i % 7 + 0.5,"
        " 1 + (i % 3) * 0.5, i - 1 if i > 1 else -1))\n";
    WriteText(m_store.File("write.py"), script);
    ASSERT_EQ(std::system(("/usr/bin/python3 " + m_store.File("write.py") + " " + path).c_str()), 0);

    SWCP::Parser parser;
    SWCP::Graph graph;
    // The parser is tried on its own first, so that a failure can be told apart from one in the
    // store or the frame conversion further down.
    ASSERT_TRUE(parser.ReadSWCFromFile(path.c_str(), graph)) << parser.GetErrorMessage();
    ASSERT_EQ(graph.vertices.size(), 1000u);
    EXPECT_EQ(graph.edges.size(), 999u);
    EXPECT_EQ(graph.meta.size(), 2u);
    EXPECT_EQ(graph.vertices[499].x, 125.0);
    EXPECT_EQ(graph.vertices[499].y, -500.0);
    EXPECT_EQ(graph.vertices[499].z, 500 % 7 + 0.5);
    EXPECT_EQ(graph.vertices[499].radius, 2.0f);

    auto manager = m_store.Load();
    ASSERT_TRUE(manager->IngestSWCs({path}, "Cells", ProjectIO::CoordinateFrame()));
    // IngestSWCs writes the store and leaves the graph in memory alone, so the store has to be
    // loaded again before looking at GetGraph().
    manager->InjectDB(m_store.Db());
    ASSERT_EQ(manager->GetGraph().vertices.size(), 1000u);
    EXPECT_EQ(manager->GetGraph().edges.size(), 999u);
    EXPECT_EQ(manager->GetComponentMembers().size(), 1u);
    // Index 499 holding id 500 means that loading puts the vertices in order of their number; by
    // text, "10" would come before "2".
    const SWCP::Vertex& v = manager->GetGraph().vertices[499];
    EXPECT_EQ(v.id, 500);
    EXPECT_EQ(glm::dvec3(v.x, v.y, v.z), glm::dvec3(125, -500, 3.5));
}

TEST_F(SWCManagerFilesTest, FilesInPhysicalUnitsWithAFlippedAxis)
{
    ASSERT_TRUE(m_store.Db().PutVec3("voxelSize", glm::vec3(2, 2, 2)));
    m_store.PutVertex(9, {0, 0, 0}, 1.0f);
    auto manager = m_store.Load();
    // A failed read must be noticed before the old skeleton is removed, so vertex 9 is still
    // there.
    EXPECT_FALSE(manager->IngestSWCFromVaa3D(m_store.File("missing.swc"), glm::vec3(10, 20, 30), "Cells"));
    EXPECT_EQ(m_store.Names("swcVertices::").size(), 1u) << "nothing read, nothing replaced";

    // The type "3abc" is taken by its leading number as 3, while the record with "x" for z is
    // dropped, which leaves ids 1 and 2 and the edge between them.
    WriteText(m_store.File("p.swc"), "#header\n#more\n1 3 4 6 8 2 -1\n2 3abc 4 6 8 2 1\n3 3 4 6 x 2 1\n\n#end\n");
    ASSERT_TRUE(manager->IngestSWCFromVaa3D(m_store.File("p.swc"), glm::vec3(10, 20, 30), "Cells"));
    const auto stored = StoredVertices();
    ASSERT_EQ(stored.size(), 2u);
    const SWCManagerRecords::Vertex& v = stored.at(1);
    // Worked from 4, 6, 8 with voxel size 2 and extent 10, 20, 30: x = 4 / 2 - 10 / 2 = -3 and z =
    // 8 / 2 - 30 / 2 = -11. The y axis is flipped, so 6 / 2 - 20 / 2 = -7 becomes 7.
    EXPECT_EQ(glm::dvec3(v.x, v.y, v.z), glm::dvec3(-3, 7, -11));
    EXPECT_FLOAT_EQ(v.radius, 1.0f);
    EXPECT_EQ(stored.at(2).type, 3);
    EXPECT_EQ(m_store.Names("edge::"), (std::vector<std::string>{"edge::1-2"}));
}

TEST_F(SWCManagerFilesTest, LongChainsAndDamagedSkeletons)
{
    {
        ConfigScope demo;
        demo.Bool("demoMode", true);
        auto manager = m_store.Load();
        // Deep enough that a walk calling itself once per vertex would need 100,000 nested calls.
        // All three writers below have to get through it.
        constexpr int64_t k_count = 100000;
        for (int64_t id = 0; id < k_count; ++id)
        {
            // The edges use the loop's counter as an id, so this depends on InsertPoint handing
            // out 0, 1, 2 and so on in order.
            manager->InsertPoint(glm::vec3(float(id), 0, 0), 1.0f, 0);
            if (id > 0)
                manager->InsertEdge(id, id - 1);
        }
        ASSERT_TRUE(manager->DumpSWC(m_store.File("chain.swc"), ProjectIO::CoordinateFrame(), "Cells"));
        const std::string text = ReadText(m_store.File("chain00000.swc"));
        // One line per vertex and ten of header: the eight of k_swcHeader, the closing "#|" and
        // the empty line, with no type lines in between.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), k_count + 10);
        // The last vertex has id 99999 in memory and 100000 in the file, where numbers start at 1;
        // its parent is 99999 and its x is still 99999.
        EXPECT_NE(text.find("\n100000 0 99999 0 0 1 99999\n"), std::string::npos);
        ASSERT_TRUE(manager->DumpCSV(m_store.File("chain.csv"), ProjectIO::CoordinateFrame()));
        ASSERT_TRUE(manager->DumpHOC(m_store.File("chain.hoc"), ProjectIO::CoordinateFrame(), "Cells"));
        EXPECT_NE(ReadText(m_store.File("chain.hoc")).find("// SWC ID = 100000\r\n"), std::string::npos);
    }

    // Cycles, ids twice, parents that do not exist: stored as given, loaded, walked and written out.
    WriteText(m_store.File("bad.swc"), "1 1 0 0 0 1 3\n2 1 0 0 0 1 1\n3 1 0 0 0 1 2\n"
                                       "5 1 1 0 0 1 -1\n5 1 2 0 0 1 -1\n6 1 0 0 0 1 99\n"
                                       "7 1 nan 0 0 1 6\n8 1 1e39 0 0 1 6\n");
    auto manager = m_store.Load();
    ASSERT_TRUE(manager->IngestSWCs({m_store.File("bad.swc")}, "Cells", ProjectIO::CoordinateFrame()));
    manager->InjectDB(m_store.Db());
    // Id 8 is left out: its x, 1e39, is beyond the largest float, about 3.4e38. Id 7, with "nan"
    // for x, is in the list, and so is 6, whose parent 99 doesn't exist.
    EXPECT_EQ(VertexIds(*manager), (std::vector<int64_t>{1, 2, 3, 5, 6, 7}));
    EXPECT_EQ(manager->GetGraph().vertices[3].x, 2.0) << "the later record of an id wins";
    ASSERT_TRUE(manager->DumpSWC(m_store.File("bad-out.swc"), ProjectIO::CoordinateFrame(), "Cells"));
    const std::string cycle = ReadText(m_store.File("bad-out00000.swc"));
    // A record has room for one parent, so the ring 1-2-3 is written as a chain: 1 becomes the
    // root, and the edge that closes the ring from 3 to 1 is not written. The walk must remember
    // where it has been, or it would never end.
    EXPECT_NE(cycle.find("\n1 1 0 0 0 1 -1\n2 1 0 0 0 1 1\n3 1 0 0 0 1 2\n"), std::string::npos);
    EXPECT_TRUE(manager->DumpHOC(m_store.File("bad.hoc"), ProjectIO::CoordinateFrame(), "Cells"));

    // A text of ten million empty lines reserves room for far fewer records than it has lines.
    SWCP::Parser parser;
    SWCP::Graph graph;
    // A text without a single record still parses successfully.
    ASSERT_TRUE(parser.ReadSWC(std::string(10000000, '\n').c_str(), graph));
    // The bound is 1,048,576 records. Reserving one per line would ask for ten million before any
    // record had been seen.
    EXPECT_LE(graph.vertices.capacity(), size_t(1) << 20);
}

// [SECTION] CSV tables and the type table

TEST_F(SWCManagerFilesTest, CSVTables)
{
    PutThreeComponents();
    // Id 0 must be treated like any other id. It has no edge, and as the smallest id it becomes
    // the first component, which moves the other three along by one file.
    m_store.PutVertex(0, {-0.5, 2, 3}, 0.125f, 4);
    auto manager = m_store.Load();
    ASSERT_TRUE(manager->DumpCSV(m_store.File("skeleton.csv"), ProjectIO::CoordinateFrame()));
    const std::string header = "id,type,x,y,z,radius,parent_id\n";
    // The first component gets the plain name and later ones " (1)", " (2)" and " (3)", unlike
    // DumpSWC, which numbers the first one too. Ids start at 1 in each table, so stored id 0
    // appears as 1.
    EXPECT_EQ(ReadText(m_store.File("skeleton.csv")), header + "1,4,-0.5,2,3,0.125,-1\n");
    EXPECT_EQ(ReadText(m_store.File("skeleton (1).csv")), header + "1,1,0,0,0,1,-1\n2,3,1.5,0,0,0.5,1\n");
    EXPECT_EQ(ReadText(m_store.File("skeleton (3).csv")),
              header + "1,3,4,1,1,0.25,-1\n2,3,5,1,1,0.25,1\n3,3,6,1,1,0.25,2\n4,3,7,1,1,0.25,2\n");
    EXPECT_FALSE(boost::filesystem::exists(m_store.File("skeleton (4).csv")));

    // One table for the whole skeleton, so the numbers run on across components: stored ids 0 to 7
    // are rows 1 to 8. Four decimals turn the z of 1e-7 into 0.0000.
    ASSERT_TRUE(manager->DumpPositionsCSV(m_store.File("positions.csv"), ProjectIO::CoordinateFrame()));
    EXPECT_EQ(ReadText(m_store.File("positions.csv")),
              "ID, X, Y, Z, Radius, Type\n"
              "1, -0.5000, 2.0000, 3.0000, 0.1250, 4\n2, 0.0000, 0.0000, 0.0000, 1.0000, 1\n"
              "3, 1.5000, 0.0000, 0.0000, 0.5000, 3\n4, -2.0000, 0.0000, 123456.7500, 2.0000, 2\n"
              "5, 4.0000, 1.0000, 1.0000, 0.2500, 3\n6, 5.0000, 1.0000, 1.0000, 0.2500, 3\n"
              "7, 6.0000, 1.0000, 1.0000, 0.2500, 3\n8, 7.0000, 1.0000, 1.0000, 0.2500, 3\n");
    // Uses the same numbers as the positions table, so the two can be joined. Vertices without an
    // edge, 1 and 4 here, get no row, and each edge shows up under both of its ends.
    ASSERT_TRUE(manager->DumpAdjListCSV(m_store.File("adjacency.csv")));
    EXPECT_EQ(ReadText(m_store.File("adjacency.csv")),
              "Node ID, Adjacent Node IDs\n2, 3\n3, 2\n5, 6\n6, 5, 7, 8\n7, 6\n8, 6\n");

    // The three tables differ for an empty skeleton: DumpCSV writes a file per component and so
    // writes none, while the other two write their heading line.
    SkeletonStore empty;
    auto none = empty.Load();
    EXPECT_TRUE(none->DumpCSV(empty.File("e.csv"), ProjectIO::CoordinateFrame()));
    EXPECT_FALSE(boost::filesystem::exists(empty.File("e.csv")));
    ASSERT_TRUE(none->DumpPositionsCSV(empty.File("p.csv"), ProjectIO::CoordinateFrame()));
    EXPECT_EQ(ReadText(empty.File("p.csv")), "ID, X, Y, Z, Radius, Type\n");
    ASSERT_TRUE(none->DumpAdjListCSV(empty.File("a.csv")));
    EXPECT_EQ(ReadText(empty.File("a.csv")), "Node ID, Adjacent Node IDs\n");

    TestSupport::LogLines log;
    EXPECT_FALSE(manager->DumpCSV(m_store.File("no-folder/s.csv"), ProjectIO::CoordinateFrame()));
    EXPECT_TRUE(log.Contains("Error cannot open file: " + m_store.File("no-folder/s.csv")));
    EXPECT_FALSE(manager->DumpPositionsCSV(m_store.File("no-folder/p.csv"), ProjectIO::CoordinateFrame()));
    EXPECT_FALSE(manager->DumpAdjListCSV(m_store.File("no-folder/a.csv")));
}

TEST_F(SWCManagerFilesTest, TypeTableCSV)
{
    struct Case
    {
        const char* name;
        std::string table;
        std::string csv;
    };
    // Each table is exported and read back and must come out as the same text. Names are quoted in
    // the CSV, which is what lets "basal, apical" stay one field in spite of its comma.
    const Case cases[] = {
        {"three types", "0:undefined;1:soma;2:axon", "ID,SWC Type\n0,\"undefined\"\n1,\"soma\"\n2,\"axon\"\n"},
        {"a comma in a name", "3:basal, apical;4:x", "ID,SWC Type\n3,\"basal, apical\"\n4,\"x\"\n"},
        {"empty", "", "ID,SWC Type\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_config.String("swcTypes", c.table);
        ASSERT_TRUE(SWCManager::ExportSWCTypesCSV(m_store.File("types.csv")));
        EXPECT_EQ(ReadText(m_store.File("types.csv")), c.csv);
        // Overwrites the variable so that the check after the import can't pass on the value left
        // from before the export.
        m_config.String("swcTypes", "changed");
        ASSERT_TRUE(SWCManager::ImportSWCTypesCSV(m_store.File("types.csv")));
        EXPECT_EQ(ConfigManager::GetStringVariable("swcTypes"), c.table);
    }

    // Entries must have exactly two parts here: "a" and "b:c:d" are dropped, where the SWC header
    // would cut the longer one to its second part. An empty id, as in ":e", is kept.
    m_config.String("swcTypes", "a;b:c:d;:e");
    ASSERT_TRUE(SWCManager::ExportSWCTypesCSV(m_store.File("types.csv")));
    EXPECT_EQ(ReadText(m_store.File("types.csv")), "ID,SWC Type\n,\"e\"\n");

    // Tries line ends, empty and blank lines, and bad rows in one file. The rows "4,b,c", the 5
    // with its quote left open and "ID2,z" add nothing; "6,w" counts although it has no quotes and
    // no line end.
    WriteText(m_store.File("crlf.csv"), "ID,SWC Type\r\n\r\n0,\"x\"\r\n  \r\n1,\"y\"\r\n4,b,c\r\n5,\"a\\\r\nID2,z\r\n6,w");
    ASSERT_TRUE(SWCManager::ImportSWCTypesCSV(m_store.File("crlf.csv")));
    EXPECT_EQ(ConfigManager::GetStringVariable("swcTypes"), "0:x;1:y;6:w");
    EXPECT_FALSE(SWCManager::ImportSWCTypesCSV(m_store.File("missing.csv")));
    EXPECT_FALSE(SWCManager::ExportSWCTypesCSV(m_store.File("no-folder/t.csv")));
    // Neither failed call may touch the table in memory.
    EXPECT_EQ(ConfigManager::GetStringVariable("swcTypes"), "0:x;1:y;6:w");
}

// [SECTION] HOC, graphs, traced-neuron JSON, voltages

TEST_F(SWCManagerFilesTest, HOCThroughTheStore)
{
    m_config.String("swcTypes", "1:soma;3:dendrite");
    PutThreeComponents();
    auto manager = m_store.Load();
    ASSERT_TRUE(manager->DumpHOC(m_store.File("cells.hoc"), ProjectIO::CoordinateFrame(), "Cells"));
    const std::string text = ReadText(m_store.File("cells.hoc"));
    // Numbers count from 1 in every component; 3 has no edge and is not written.
    EXPECT_NE(text.find("\tpt3dadd(0, 0, 0, 2) // SWC ID = 1, SWC type = 1\r\n"), std::string::npos);
    // HOC points carry a diameter, so the radius 0.25 is written as 0.5. Stored vertex 7 is the
    // fourth of its component, hence ID 4.
    EXPECT_NE(text.find("\tpt3dadd(7, 1, 1, 0.5) // SWC ID = 4\r\n"), std::string::npos);
    EXPECT_EQ(text.find("123457"), std::string::npos);

    // In contrast to IngestSWCs, this import changes the store and the manager's memory together,
    // so the graph, edge pairs and components are checked without loading again. Six vertices and
    // 1 + 3 = 4 edges come back, since the lone vertex was never in the file.
    ASSERT_TRUE(manager->IngestHOCs({m_store.File("cells.hoc")}, "", ProjectIO::CoordinateFrame()));
    EXPECT_EQ(manager->GetGraph().vertices.size(), 6u);
    EXPECT_EQ(manager->GetEdgeIndexPairs().size(), 4u) << "the maps follow the new lists";
    EXPECT_EQ(manager->GetComponentMembers().size(), 2u);
    EXPECT_EQ(m_store.Names("swcVertices::").size(), 6u);
    EXPECT_EQ(m_store.Names("edge::").size(), 4u);
    // One section number is stored per vertex. The fresh manager below must get the same mapping
    // from these records.
    EXPECT_EQ(m_store.Names("sectionMapping::").size(), 6u);
    const auto reloaded = m_store.Load();
    EXPECT_EQ(reloaded->GetSectionMapping(), manager->GetSectionMapping());
    EXPECT_EQ(reloaded->GetGraph().edges.size(), 4u);

    WriteText(m_store.File("bad.hoc"), "sections[0] {\n pt3dadd(-, 0, 0, 1)\n}\n");
    WriteText(m_store.File("neuron.hoc"), "create soma, dend[2]\nsoma {\n pt3dadd(0, 0, 0, 1)\n}\n");
    // One file has a coordinate that is no number, the other uses sections named by the model. In
    // both cases the store and the graph in memory must keep the six vertices of the import above.
    for (const char* name : {"bad.hoc", "neuron.hoc"})
    {
        SCOPED_TRACE(name);
        TestSupport::LogLines log;
        EXPECT_FALSE(manager->IngestHOCs({m_store.File(name)}, "", ProjectIO::CoordinateFrame()));
        EXPECT_TRUE(log.Contains("nothing was imported")) << log.Text();
        EXPECT_EQ(m_store.Names("swcVertices::").size(), 6u);
        EXPECT_EQ(manager->GetGraph().vertices.size(), 6u);
    }
}

TEST_F(SWCManagerFilesTest, HOCRoundTripThroughTheStoreKeepsTypesAndPositions)
{
    // The shipped type table is empty; positions with more digits than six.
    m_config.String("swcTypes", "");
    // Ids 1 to 29 form a chain and 30 to 50 each hang directly from 1, so vertex 1 is a branching
    // point with many sections. Three types are used, because a vertex whose type number got lost
    // would otherwise go unnoticed. x grows with the id, so no two positions are equal.
    for (int64_t id = 1; id <= 50; ++id)
    {
        m_store.PutVertex(id, {1234.5678 + double(id) * 0.01234567, -987.654321 / double(id), double(id) * 1e-3},
                          0.25f + float(id) * 1e-4f, id == 1 ? 1 : (id < 30 ? 3 : 2));
        if (id > 1)
            m_store.PutEdge(id < 30 ? id - 1 : 1, id);
    }
    auto manager = m_store.Load();
    const ProjectIO::CoordinateFrame frame;
    ASSERT_TRUE(manager->DumpHOC(m_store.File("round.hoc"), frame, "Cells"));
    // Must be read before the import, which replaces these records. The map below points into this
    // one, so it has to live until the last comparison.
    const auto before = StoredVertices();
    ASSERT_TRUE(manager->IngestHOCs({m_store.File("round.hoc")}, "", frame));
    const auto after = StoredVertices();
    ASSERT_EQ(after.size(), before.size());
    // Ids are the reader's own: match by position, which must come back as the float it was stored as.
    std::map<std::tuple<float, float, float>, const SWCManagerRecords::Vertex*> byPosition;
    for (const auto& [id, v] : before)
        byPosition[{float(v.x), float(v.y), float(v.z)}] = &v;
    for (const auto& [id, v] : after)
    {
        const auto found = byPosition.find({float(v.x), float(v.y), float(v.z)});
        ASSERT_NE(found, byPosition.end()) << v.x << " " << v.y << " " << v.z;
        EXPECT_EQ(v.type, found->second->type);
        EXPECT_FLOAT_EQ(v.radius, found->second->radius);
    }
}

TEST_F(SWCManagerFilesTest, GraphsJoinTheStoredSkeleton)
{
    m_store.PutVertex(1, {0, 0, 0}, 1.0f);
    SWCP::Graph graph;
    graph.vertices = {{7, 2, 4, 6, 8, 0.0f}, {8, 2, 0, 0, 0, 2.0f}};
    // The flag belongs to a walk over the graph and must not get into the store, where it is
    // expected to be false.
    graph.vertices[0].visited = true;
    graph.edges = {{7, 8}};
    ProjectIO::CoordinateFrame frame(glm::vec3(2.0f), glm::vec3(0.0f));
    auto manager = m_store.Load();
    // Unlike the file imports, this one adds to what is stored: vertex 1 stays and the graph's own
    // ids 7 and 8 are kept. Positions and radii are divided by the frame's voxel size of 2, so 4,
    // 6, 8 becomes 2, 3, 4.
    EXPECT_TRUE(manager->IngestSWCGraph(graph, frame));
    const auto stored = StoredVertices();
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(glm::dvec3(stored.at(7).x, stored.at(7).y, stored.at(7).z), glm::dvec3(2, 3, 4));
    EXPECT_EQ(stored.at(7).radius, 0.0f) << "no radius is replaced";
    EXPECT_FALSE(stored.at(7).visited);
    EXPECT_FLOAT_EQ(stored.at(8).radius, 1.0f);
    EXPECT_EQ(m_store.Names("edge::"), (std::vector<std::string>{"edge::7-8"}));
}

TEST_F(SWCManagerFilesTest, TracedNeuronJSON)
{
    auto manager = m_store.Load();
    // Serves as a format string for snprintf with two numbers, the sample's own and its parent's.
    // The samples all lie at 5900, 4000, 6800, which the importer takes as the origin, so they are
    // expected at zero.
    const std::string sample = R"({"sampleNumber": %d, "structureIdentifier": 2, "x": 5900, "y": 4000, "z": 6800,
                                   "parentNumber": %d})";
    auto samples = [&sample](std::vector<std::pair<int, int>> numbers) {
        std::string list = "[";
        for (const auto& [number, parent] : numbers)
        {
            char text[256];
            std::snprintf(text, sizeof(text), sample.c_str(), number, parent);
            list += (list.size() > 1 ? "," : "") + std::string(text);
        }
        return list + "]";
    };
    WriteText(m_store.File("neuron.json"),
              R"({"comment": "x", "neurons": [{"soma": {"x": 5901, "y": 4002, "z": 6803}, "dendrite": )" +
                  samples({{1, -1}, {2, 1}}) + R"(, "axon": )" + samples({{1, -1}, {2, 1}, {3, 2}}) + "}]}");
    ASSERT_TRUE(manager->ImportDragAndDroppedMouseLightJSON(m_store.File("neuron.json")));
    // The axon comes first whatever the order in the file: its samples are 1 to 3, and the
    // dendrite's 1 and 2 become 4 and 5. The id offset grows by the running count, 3 and then 3 +
    // 5 = 8, and 8 is the soma's id.
    EXPECT_EQ(VertexIds(*manager), (std::vector<int64_t>{1, 2, 3, 4, 5, 8}));
    const auto& vertices = manager->GetGraph().vertices;
    EXPECT_EQ(glm::dvec3(vertices[0].x, vertices[0].y, vertices[0].z), glm::dvec3(0));
    EXPECT_EQ(vertices[0].radius, 10.0f);
    // The radius depends on the part of the neuron: 10 for the axon, 14 for the dendrite and 22
    // for the soma.
    EXPECT_EQ(vertices[3].radius, 14.0f);
    EXPECT_EQ(vertices[5].radius, 22.0f);
    EXPECT_EQ(vertices[5].type, 1);
    EXPECT_EQ(glm::dvec3(vertices[5].x, vertices[5].y, vertices[5].z), glm::dvec3(1, 2, 3));
    EXPECT_EQ(manager->GetAdjacency().at(2), (std::vector<int64_t>{1, 3}));
    EXPECT_EQ(manager->GetAdjacency().at(5), (std::vector<int64_t>{4}));
    // Axon, dendrite and soma are not joined to one another, so a single neuron gives three
    // components.
    EXPECT_EQ(manager->GetComponentMembers().size(), 3u);
    EXPECT_TRUE(m_store.Names("").empty()) << "memory only";

    // Broken text, a list at the top, a coordinate that is text, a neuron that is a number, and
    // very deep nesting. Each must be refused without changing the six vertices already in memory.
    const std::string refused[] = {"{not json", "[1, 2]", R"({"neurons": [{"axon": [{"x": "far"}]}]})",
                                   R"({"neurons": [3]})", "{\"neurons\": " + TestSupport::DeepJsonArrays() + "}"};
    for (const std::string& text : refused)
    {
        SCOPED_TRACE(text);
        WriteText(m_store.File("bad.json"), text);
        EXPECT_FALSE(manager->ImportDragAndDroppedMouseLightJSON(m_store.File("bad.json")));
        EXPECT_EQ(manager->GetGraph().vertices.size(), 6u);
    }
    EXPECT_FALSE(manager->ImportDragAndDroppedMouseLightJSON(m_store.File("missing.json")));

    // Valid JSON without any "neurons" is accepted as an empty skeleton and clears the one in
    // memory, unlike the refused texts above.
    WriteText(m_store.File("none.json"), R"({"other": 1})");
    ASSERT_TRUE(manager->ImportDragAndDroppedMouseLightJSON(m_store.File("none.json")));
    EXPECT_TRUE(manager->GetGraph().vertices.empty());
    EXPECT_TRUE(manager->GetAdjacency().empty());
}

TEST_F(SWCManagerFilesTest, TracedNeuronsBeyondTheirNumbersAreRefused)
{
    // Each neuron's sample lists push the id offset on by the running count: 66,000 neurons of a soma and two
    // empty lists need offsets past the 32-bit numbers. A thousand fit.
    const std::string script = "import json, sys\n"
                               "n = int(sys.argv[2])\n"
                               "neuron = {'soma': {'x': 5900, 'y': 4000, 'z': 6800}, 'axon': [], 'dendrite': []}\n"
                               "json.dump({'neurons': [neuron] * n}, open(sys.argv[1], 'w'))\n";
    WriteText(m_store.File("many.py"), script);
    auto manager = m_store.Load();
    // The order matters: the thousand neurons go in first, so that the refused file has a skeleton
    // to leave untouched. Each neuron adds just its soma, hence 1000 vertices in both rounds.
    for (const int count : {1000, 66000})
    {
        SCOPED_TRACE(count);
        const std::string path = m_store.File("many" + std::to_string(count) + ".json");
        ASSERT_EQ(std::system(("/usr/bin/python3 " + m_store.File("many.py") + " " + path + " " +
                               std::to_string(count)).c_str()),
                  0);
        TestSupport::LogLines log;
        const bool imported = manager->ImportDragAndDroppedMouseLightJSON(path);
        EXPECT_EQ(imported, count == 1000);
        EXPECT_EQ(manager->GetGraph().vertices.size(), 1000u) << "the refused file leaves the skeleton as it was";
        EXPECT_EQ(log.Contains("more neurons and samples than their numbers can hold"), count != 1000) << log.Text();
    }
}

TEST_F(SWCManagerFilesTest, VoltagesAndTheProofreadingFile)
{
    const boost::filesystem::path data = m_store.Folder() / "data";
    const char* previous = std::getenv("XDG_DATA_HOME");
    // Copied because setenv may overwrite or free the text that getenv pointed to. After this, the
    // pointer is just used to tell whether the variable was set at all.
    const std::string kept = previous ? previous : "";
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    const boost::filesystem::path folder = data / "Tessaly";
    boost::filesystem::create_directories(folder / "voltages");
    // The number in the file name becomes the key of the series, for .txt and .csv alike. The 1000
    // in notes.txt would show up as the maximum if a file without a number for a name were read.
    WriteText((folder / "voltages" / "3.txt").string(), "-1.5\n-2\n");
    WriteText((folder / "voltages" / "7.csv").string(), "-0.5\n-3\n");
    WriteText((folder / "voltages" / "notes.txt").string(), "1000\n");

    auto manager = m_store.Load();
    manager->ImportVoltageData();
    EXPECT_TRUE(manager->HasVoltageData());
    ASSERT_EQ(manager->GetVoltages().size(), 2u);
    // Grouped by time step, not by file: entry 0 holds the first line of both files and entry 1
    // the second.
    EXPECT_EQ(manager->GetVoltages()[0], (std::map<int32_t, float>{{3, -1.5f}, {7, -0.5f}}));
    EXPECT_EQ(manager->GetVoltages()[1], (std::map<int32_t, float>{{3, -2.0f}, {7, -3.0f}}));
    EXPECT_EQ(manager->GetMaxVoltage(), -0.5f);
    EXPECT_EQ(manager->GetMinVoltage(), -3.0f);

    // An import forgets the proofreading of the project it replaces; a name that is no file name deletes
    // nothing, and a folder is never emptied.
    WriteText((folder / "Cells_proofread.json").string(), "{}");
    // This is where "../up" would lead from the application's folder, so the file would be deleted
    // if the project name were put into a path unchecked.
    WriteText((data / "up_proofread.json").string(), "{}");
    boost::filesystem::create_directories(folder / "Dir_proofread.json" / "inside");
    WriteText(m_store.File("a.swc"), "1 1 0 0 0 1 -1\n");
    for (const char* name : {"Cells", "../up", "Dir"})
        ASSERT_TRUE(manager->IngestSWCs({m_store.File("a.swc")}, name, ProjectIO::CoordinateFrame()));
    EXPECT_FALSE(boost::filesystem::exists(folder / "Cells_proofread.json"));
    EXPECT_TRUE(boost::filesystem::exists(data / "up_proofread.json"));
    EXPECT_TRUE(boost::filesystem::exists(folder / "Dir_proofread.json" / "inside"));

    // The environment belongs to the whole process, so later tests would otherwise look for their
    // data in this test's folder. A variable that wasn't set before is removed, not left empty.
    if (previous)
        ::setenv("XDG_DATA_HOME", kept.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
}

// [SECTION] Imports killed or refused part-way

namespace
{
// A chain of `count` vertices of one type (ids from 1), as an SWC file and as a HOC file written through a
// store of its own.
std::string ChainSWC(int count, int type)
{
    // The id is also the x position, and each record names the one before it as parent. For count
    // 2 and type 3 the text is "1 3 1 0 0 1 -1" and "2 3 2 0 0 1 1", one per line.
    std::string text;
    for (int id = 1; id <= count; ++id)
        text += std::to_string(id) + " " + std::to_string(type) + " " + std::to_string(id) + " 0 0 1 " +
                std::to_string(id == 1 ? -1 : id - 1) + "\n";
    return text;
}

void WriteChainHOC(const std::string& path, int count, int type)
{
    // A store of its own keeps the chain out of the caller's store, whose contents are what the
    // tests below compare.
    SkeletonStore store;
    for (int id = 1; id <= count; ++id)
    {
        store.PutVertex(id, {double(id), 0, 0}, 1.0f, type);
        if (id > 1)
            store.PutEdge(id - 1, id);
    }
    ASSERT_TRUE(store.Load()->DumpHOC(path, ProjectIO::CoordinateFrame(), "Chain"));
}

// Lets the tests below run the same steps for both file forms. The type given to write marks the
// vertices, so that the file they came from can be told later from the store alone.
struct SkeletonImportKind
{
    const char* name;
    std::function<void(const std::string& path, int count, int type)> write;
    std::function<bool(SWCManager&, const std::string& path)> import;
};

// The name is also used as a file extension and is handed to the child process, which finds its
// entry by it, so each name must be different.
const SkeletonImportKind k_skeletonImports[] = {
    {"SWC", [](const std::string& path, int count, int type) { WriteText(path, ChainSWC(count, type)); },
     [](SWCManager& manager, const std::string& path) {
         return manager.IngestSWCs({path}, "Chain", ProjectIO::CoordinateFrame());
     }},
    {"HOC", WriteChainHOC,
     [](SWCManager& manager, const std::string& path) {
         return manager.IngestHOCs({path}, "Chain", ProjectIO::CoordinateFrame());
     }},
};
} // namespace

// Run by KilledImportsLeaveOneWholeSkeleton in a process of its own (this one already runs the store's compaction
// thread, which a forked copy would lack): imports the two files of one kind in turn until killed, and says it has
// begun after the first import.
TEST_F(SWCManagerFilesTest, ChildImportsUntilKilled)
{
    const char* folder = std::getenv("TS_SKELETON_STORE");
    const char* kindName = std::getenv("TS_SKELETON_KIND");
    const char* first = std::getenv("TS_SKELETON_FIRST_FILE");
    const char* second = std::getenv("TS_SKELETON_SECOND_FILE");
    // In an ordinary run of the suite these variables are not set and the test is skipped; without
    // that, the endless loop below would hang the run.
    if (!folder || !kindName || !first || !second)
        GTEST_SKIP() << "runs only as the child of KilledImportsLeaveOneWholeSkeleton";
    // This process's own fixture store is not used, and a killed process would leave its folder behind.
    m_store.Db().Close();
    boost::filesystem::remove_all(m_store.Folder());
    // Functions can't be passed to another process, so the parent sends the name and it is looked
    // up again here.
    const auto kind = std::find_if(std::begin(k_skeletonImports), std::end(k_skeletonImports),
                                   [&](const SkeletonImportKind& k) { return std::string(k.name) == kindName; });
    ASSERT_NE(kind, std::end(k_skeletonImports)) << kindName;
    // Opens the parent's store, which the parent has closed beforehand. The directory has to be
    // "default", the one the fixture reads its records from.
    ProjectIO::DBAccessor db;
    db.SetPath(folder);
    ASSERT_TRUE(db.Open());
    ASSERT_TRUE(db.SetCurrentDirectory("default"));
    SWCManager manager;
    manager.InjectDB(db);
    // Ends when the process is killed or when an import fails, as a failed assertion returns from
    // the test. Going back and forth between the files makes each import replace a skeleton of the
    // other type.
    for (;;)
        for (const char* file : {first, second})
        {
            ASSERT_TRUE(kind->import(manager, file));
            TestSupport::ChildWorkBegun();
        }
}

// An import killed at a random moment leaves the stored skeleton as one of the files had it, or as it was:
// never vertices of two of them, never a part of one.
TEST_F(SWCManagerFilesTest, KilledImportsLeaveOneWholeSkeleton)
{
    for (const SkeletonImportKind& kind : k_skeletonImports)
    {
        SCOPED_TRACE(kind.name);
        // Clears what the previous kind left behind, so each kind starts from the same five
        // vertices without edges.
        ASSERT_TRUE(m_store.Db().DeletePrefix(""));
        for (int64_t id = 1; id <= 5; ++id)
            m_store.PutVertex(id, {double(id), 0, 0}, 1.0f, 7);
        const std::string first = m_store.File(std::string("first.") + kind.name);
        const std::string second = m_store.File(std::string("second.") + kind.name);
        kind.write(first, 2500, 1);
        kind.write(second, 1500, 3);
        // Vertices of each type a whole skeleton has.
        const std::map<int32_t, size_t> wholes = {{7, 5}, {1, 2500}, {3, 1500}};
        const boost::filesystem::path folder = m_store.Db().GetPath();
        // The child opens this same folder, so the store is closed here before each child starts
        // and opened again once it is dead.
        m_store.Db().Close();
        // A fixed seed gives the same series of delays in each run, though the point an import has
        // reached when it is killed still varies.
        std::mt19937 random(23);
        for (int trial = 0; trial < 12; ++trial)
        {
            const std::chrono::microseconds delay(std::uniform_int_distribution<int>(0, 60000)(random));
            const int status = TestSupport::KillChildTestDuringWork(
                delay, "SWCManagerFilesTest.ChildImportsUntilKilled",
                {"TS_SKELETON_STORE=" + folder.string(), std::string("TS_SKELETON_KIND=") + kind.name,
                 "TS_SKELETON_FIRST_FILE=" + first, "TS_SKELETON_SECOND_FILE=" + second});
            // The child must have died from the signal. One that ended by itself, through a failed
            // import or a skipped test, would leave a store that says nothing about being killed.
            ASSERT_TRUE(WIFSIGNALED(status)) << "trial " << trial;
            ASSERT_TRUE(m_store.Db().Open());
            const auto loaded = m_store.Load();
            std::map<int32_t, size_t> types;
            for (const SWCP::Vertex& vertex : loaded->GetGraph().vertices)
                ++types[vertex.type];
            // Two types would mean a mix of two skeletons; an empty store fails here as well, with
            // a count of zero.
            ASSERT_EQ(types.size(), 1u) << "trial " << trial << ": vertices of two skeletons";
            EXPECT_EQ(types.begin()->second, wholes.at(types.begin()->first)) << "trial " << trial;
            // A chain of n vertices has n - 1 edges, so 2499 or 1499. The starting skeleton has
            // none, which the 5 - 5 covers.
            EXPECT_EQ(m_store.Names("edge::").size(), types.begin()->second - (types.begin()->first == 7 ? 5 : 1))
                << "trial " << trial;
            // The next trial goes on from whatever skeleton this one left, without starting over.
            m_store.Db().Close();
        }
        ASSERT_TRUE(m_store.Db().Open());
    }
}

// An import on a full disk says so and leaves the stored skeleton, and its proofreading visits, as they were.
TEST_F(SWCManagerFilesTest, ImportsOnAFullDiskAreRefusedWhole)
{
    for (const SkeletonImportKind& kind : k_skeletonImports)
    {
        SCOPED_TRACE(kind.name);
        ASSERT_TRUE(m_store.Db().DeletePrefix(""));
        PutThreeComponents();
        // An import that succeeds would forget the proofreading, so a known value is stored to
        // show that a refused one doesn't remove it early.
        ASSERT_TRUE(m_store.Db().SetStringInExperiment("swcProofreading", "{\"visits\": []}"));
        const std::string file = m_store.File(std::string("large.") + kind.name);
        // Written before the limit applies, so that the refusal comes from storing and not from a
        // shortened input. 4000 vertices against 64 KiB leave about 16 bytes for each, less than
        // their records need.
        kind.write(file, 4000, 2);
        const std::vector<std::string> before = m_store.Names("");
        const boost::filesystem::path folder = m_store.Db().GetPath();
        m_store.Db().Close();
        // The store is opened anew inside, so its files are written under the limit. The log is
        // captured in there too, around the import that is expected to fail.
        TestSupport::RunWithFileSizeLimit(64 * 1024, [&] {
            ProjectIO::DBAccessor db;
            db.SetPath(folder);
            ASSERT_TRUE(db.Open());
            db.SetCurrentDirectory("default");
            SWCManager manager;
            manager.InjectDB(db);
            TestSupport::LogLines log;
            EXPECT_FALSE(kind.import(manager, file));
            EXPECT_TRUE(log.Contains("could not be stored; the stored skeleton is kept")) << log.Text();
        });
        ASSERT_TRUE(m_store.Db().Open());
        // Compares the names of all records, so neither a part of the new skeleton nor a gap in
        // the old one can go unnoticed. The proofreading text is compared by value as well.
        EXPECT_EQ(m_store.Names(""), before);
        EXPECT_EQ(m_store.Db().GetStringInExperiment("swcProofreading", ""), "{\"visits\": []}");
    }
}
