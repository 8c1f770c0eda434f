// The front end's SWC text reader and writer: what a text reads as, the messages of texts that do not read,
// how the writer hangs second parents and reports loops, and files that cannot be opened or written.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "Annotations/SWCParser/SWCParser.h"
#include "Support/ScratchFolder.h"
#include "Support/SmallFileSystem.h"

// The test files of a folder are compiled together; this one keeps its names in a namespace of its own.
namespace SWCParserTestLocal
{

namespace
{
// Runs the SWC parser and generator on small texts and graphs and compares the results exactly,
// messages included. A record has seven fields: id, type, x, y, z, radius and parent; a parent of
// -1 makes the vertex a root, and another parent becomes an edge. Both classes return success
// separately from their message text, so the tests check the two side by side. Ids and Edges
// reduce a graph to plain lists for comparison, and Chain builds the small graph the writer tests
// start from.
std::vector<int64_t> Ids(const SWCP::Graph& graph)
{
    std::vector<int64_t> ids;
    for (const SWCP::Vertex& vertex : graph.vertices)
        ids.push_back(vertex.id);
    return ids;
}

// The pairs come parent first, in the order of the graph's edge list, so a comparison also fixes
// the order in which edges were read.
std::vector<std::pair<int64_t, int64_t>> Edges(const SWCP::Graph& graph)
{
    std::vector<std::pair<int64_t, int64_t>> edges;
    for (const SWCP::Edge& edge : graph.edges)
        edges.emplace_back(edge.idParent, edge.idChild);
    return edges;
}

// Builds vertices 1 to 3, which differ in id and x alone, and takes the edges as parent and child.
// In the written text just the parent column then depends on the edges. The ids in the edges are
// not checked against the vertices.
SWCP::Graph Chain(std::vector<std::pair<int64_t, int64_t>> edges)
{
    SWCP::Graph graph;
    for (int64_t id = 1; id <= 3; ++id)
        graph.vertices.emplace_back(id, 3, double(id), 0.5, -1.0, 0.25f);
    for (const auto& [parent, child] : edges)
        graph.edges.emplace_back(parent, child);
    return graph;
}
} // namespace

TEST(SWCParser, TextsThatRead)
{
    struct Case
    {
        const char* name;
        const char* text;
        std::vector<int64_t> ids;
        std::vector<std::pair<int64_t, int64_t>> edges;
        std::vector<int64_t> roots;
        std::vector<std::string> meta;
    };
    // Line ends separate fields just as blanks do, so a record may span lines and two may share
    // one. Ids follow the C prefixes: 010 is 8 and 0x10 is 16. The text after a comment sign is
    // kept with its leading blank. In the last case the parent 7 has no vertex, yet the edge stays
    // and 3 does not count as a root.
    const Case cases[] = {
        {"empty", "", {}, {}, {}, {}},
        {"root and child", "1 1 0 0 0 1 -1\n2 3 1 2 3 0.5 1\n", {1, 2}, {{1, 2}}, {1}, {}},
        {"comments with CR LF", "#first\r\n# second\r\n", {}, {}, {}, {"first", " second"}},
        {"lone CR ends lines", "#a\r1 1 0 0 0 1 -1\r", {1}, {}, {1}, {"a"}},
        {"octal and hexadecimal ids", "010 1 0 0 0 1 -1\n0x10 1 0 0 0 1 -1\n", {8, 16}, {}, {8, 16}, {}},
        {"record runs over lines", "5 1\n 0 0\n0 1 -1", {5}, {}, {5}, {}},
        {"comment after a record", "1 1 0 0 0 1 -1 # soma\n", {1}, {}, {1}, {" soma"}},
        {"two records on a line", "1 1 0 0 0 1 -1 2 1 0 0 0 1 1", {1, 2}, {{1, 2}}, {1}, {}},
        {"blanks and tabs", " \t3\t2  1.5e1 -2 .5  0.25\t 7\n", {3}, {{7, 3}}, {}, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SWCP::Parser parser;
        SWCP::Graph graph;
        ASSERT_TRUE(parser.ReadSWC(c.text, graph)) << parser.GetErrorMessage();
        EXPECT_EQ(parser.GetErrorMessage(), "");
        EXPECT_EQ(Ids(graph), c.ids);
        EXPECT_EQ(Edges(graph), c.edges);
        EXPECT_EQ(graph.rootIDs, c.roots);
        EXPECT_EQ(graph.meta, c.meta);
    }

    SWCP::Parser parser;
    SWCP::Graph graph;
    ASSERT_TRUE(parser.ReadSWC("7 4 1.5 -2.5 3e2 0.125 -1", graph));
    ASSERT_EQ(graph.vertices.size(), 1u);
    const SWCP::Vertex& vertex = graph.vertices[0];
    EXPECT_EQ(vertex.type, 4);
    EXPECT_EQ(vertex.x, 1.5);
    EXPECT_EQ(vertex.y, -2.5);
    EXPECT_EQ(vertex.z, 300.0);
    EXPECT_EQ(vertex.radius, 0.125f);
    EXPECT_FALSE(vertex.visited);

    // A second read replaces everything, the roots included.
    ASSERT_TRUE(parser.ReadSWC("#x\n9 1 0 0 0 1 -1\n", graph));
    // The graph still held vertex 7 as a root from the read before, so leftovers would show up in
    // these lists.
    EXPECT_EQ(Ids(graph), std::vector<int64_t>{9});
    EXPECT_EQ(graph.rootIDs, std::vector<int64_t>{9});
    EXPECT_EQ(graph.meta, std::vector<std::string>{"x"});
}

TEST(SWCParser, TextsThatDoNotReadSayWhereAndWhy)
{
    // The messages are compared character for character, so a change of wording in the parser has
    // to be made here as well.
    const std::string type = ", wrong coordinates. You need to specify type as an integer value.\n";
    const std::string coordinates = ", wrong coordinates. You need to specify coordinates as three double values.\n";
    const std::string radius = ", wrong radius. You need to specify a radius as a float value.\n";
    const std::string parent = ", wrong parent. You need to specify an id of a perent, or -1 if there is no parent.\n";
    struct Case
    {
        const char* text;
        std::string message;
        size_t verticesKept;
    };
    const Case cases[] = {
        {"1 1 0 0 0 1 -1\n2 a 1 1 1 1 1\n",
         "Error at line: 2" + type + "Error at line: 2, unexpected symbol:a\n", 1},
        {"1 1 0 0", "Error at line: 1" + coordinates, 0},
        {"1 1 0 0\n", "Error at line: 1" + coordinates + "Error at line: 1, unexpected symbol:\n\n", 0},
        {"1 1 0 0 0 x -1", "Error at line: 1" + radius + "Error at line: 1, unexpected symbol:x\n", 0},
        {"#c\n\n1 1 0 0 0 1 z", "Error at line: 3" + parent + "Error at line: 3, unexpected symbol:z\n", 0},
        {"1 1 0 0 0 1 -1\n%", "Error at line: 2, unexpected symbol:%\n", 1},
        {"1\n2\n3 0 0 0 -1 !", "Error at line: 3, unexpected symbol:!\n", 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        SWCP::Parser parser;
        SWCP::Graph graph;
        EXPECT_FALSE(parser.ReadSWC(c.text, graph));
        EXPECT_EQ(parser.GetErrorMessage(), c.message);
        // Records completed before the error stay in the graph even though the read returns false.
        EXPECT_EQ(graph.vertices.size(), c.verticesKept);
    }

    // Messages pile up over the life of the parser.
    SWCP::Parser parser;
    SWCP::Graph graph;
    EXPECT_FALSE(parser.ReadSWC("?", graph));
    // A read that succeeds returns true and leaves the earlier message in place, so the return
    // value tells the outcome of a read and the message does not.
    EXPECT_TRUE(parser.ReadSWC("1 1 0 0 0 1 -1", graph));
    EXPECT_FALSE(parser.ReadSWC("&", graph));
    EXPECT_EQ(parser.GetErrorMessage(),
              "Error at line: 1, unexpected symbol:?\nError at line: 1, unexpected symbol:&\n");
}

TEST(SWCParser, StreamsAndFilesReadAsTheirText)
{
    TestSupport::ScratchFolder folder;
    std::string text;
    // Each vertex names the one before it as its parent. The first names 0, which has no vertex,
    // so the text contains no root.
    for (int id = 1; id <= 3000; ++id)
        text += std::to_string(id) + " 2 " + std::to_string(id * 0.5) + " 0 0 1 " + std::to_string(id - 1) + "\r\n";
    {
        // The unnamed stream is closed at the end of the statement, so the file is complete before
        // it is read. Binary mode keeps the CR LF ends as they are.
        std::ofstream(folder / "long.swc", std::ios::binary) << text;
    }
    SWCP::Parser parser;
    SWCP::Graph fromStream;
    std::istringstream stream(text);
    ASSERT_TRUE(parser.ReadSWC(stream, fromStream));
    SWCP::Graph fromFile;
    ASSERT_TRUE(parser.ReadSWCFromFile((folder / "long.swc").c_str(), fromFile));
    EXPECT_EQ(fromStream.vertices.size(), 3000u);
    EXPECT_EQ(Ids(fromFile), Ids(fromStream));
    EXPECT_EQ(Edges(fromFile), Edges(fromStream));

    const std::string missing = folder / "missing.swc";
    EXPECT_FALSE(parser.ReadSWCFromFile(missing.c_str(), fromFile));
    // The parser has already done two reads; a message from either of them would stand in front of
    // this one.
    EXPECT_EQ(parser.GetErrorMessage(), "Error: Can not open file: " + missing + "\n");
}

TEST(SWCGenerator, ParentsLoopsAndText)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<int64_t, int64_t>> edges;
        std::string text;
        std::string message;
    };
    // In the second case 2 already hangs under 1, so the edge from 3 is turned round and 3 is
    // written with parent 2. In the third, the way up from the second parent 3 leads back to 2, so
    // that edge is left out and the loop is reported. In the last, each vertex has just one
    // parent; the cycle is written as it stands, without a root and without a message.
    const Case cases[] = {
        {"chain", {{1, 2}, {2, 3}}, " 1 3 1 0.5 -1 0.25 -1\n 2 3 2 0.5 -1 0.25 1\n 3 3 3 0.5 -1 0.25 2\n", ""},
        {"second parent turns the path over", {{1, 2}, {3, 2}},
         " 1 3 1 0.5 -1 0.25 -1\n 2 3 2 0.5 -1 0.25 1\n 3 3 3 0.5 -1 0.25 2\n", ""},
        {"loop through the child", {{1, 2}, {2, 3}, {3, 2}},
         " 1 3 1 0.5 -1 0.25 -1\n 2 3 2 0.5 -1 0.25 1\n 3 3 3 0.5 -1 0.25 2\n", "Loop detected!\n"},
        {"cycle without a second parent", {{1, 2}, {2, 3}, {3, 1}},
         " 1 3 1 0.5 -1 0.25 3\n 2 3 2 0.5 -1 0.25 1\n 3 3 3 0.5 -1 0.25 2\n", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SWCP::Generator generator;
        std::string text;
        // Write returns true even when it reports a loop.
        EXPECT_TRUE(generator.Write(text, Chain(c.edges)));
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(generator.GetErrorMessage(), c.message);
    }

    // A cycle above the hung path that does not pass through the child: the walk must end.
    SWCP::Graph graph;
    for (int64_t id = 1; id <= 5; ++id)
        graph.vertices.emplace_back(id, 0, 0.0, 0.0, 0.0, 1.0f);
    // 3 and 4 are each other's parent, while 4 has the second parent 5 and 1 has the second parent
    // 2.
    graph.edges = {{4, 3}, {3, 4}, {5, 4}, {3, 1}, {2, 1}};
    SWCP::Generator generator;
    std::string text;
    EXPECT_TRUE(generator.Write(text, graph));
    // One row per vertex is enough here; which parents are written is left open.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5);

    SWCP::Graph commented = Chain({});
    commented.meta = {"made by hand", ""};
    EXPECT_TRUE(generator.Write(text, commented));
    // Comments come before the vertices, and an empty one still gets its line. The two lines take
    // 14 + 2 = 16 characters. The string held the rows of the previous graph, so this also shows
    // that Write does not append to them.
    EXPECT_EQ(text.substr(0, 16), "#made by hand\n#\n");
}

TEST(SWCGenerator, WrittenTextReadsBack)
{
    SWCP::Graph graph;
    graph.meta = {" traced"};
    graph.vertices = {{1, 1, 1.0 / 3.0, -2e-7, 123456789.125, 2.5f}, {2, 3, 0.1, 0.2, 0.3, 1e-3f}};
    graph.edges = {{1, 2}};
    TestSupport::ScratchFolder folder;
    SWCP::Generator generator;
    ASSERT_TRUE(generator.WriteToFile((folder / "out.swc").c_str(), graph));
    SWCP::Parser parser;
    SWCP::Graph read;
    ASSERT_TRUE(parser.ReadSWCFromFile((folder / "out.swc").c_str(), read));
    EXPECT_EQ(read.meta, graph.meta);
    ASSERT_EQ(read.vertices.size(), 2u);
    // One third is written as 0.333333333333333, which is about 3e-16 off, so x gets a tolerance.
    // The z value needs just twelve digits and comes back exactly, and a float survives fifteen
    // digits unchanged.
    EXPECT_NEAR(read.vertices[0].x, graph.vertices[0].x, 1e-15) << "fifteen significant digits";
    EXPECT_EQ(read.vertices[0].z, graph.vertices[0].z);
    EXPECT_EQ(read.vertices[1].radius, graph.vertices[1].radius);
    EXPECT_EQ(Edges(read), Edges(graph));
    // The written graph never had its roots filled in; the reader finds 1 from the missing parent.
    EXPECT_EQ(read.rootIDs, std::vector<int64_t>{1});

    const std::string cannot = folder / "no-such-folder/out.swc";
    // The writer does not create missing folders.
    EXPECT_FALSE(generator.WriteToFile(cannot.c_str(), graph));
    EXPECT_EQ(generator.GetErrorMessage(), "Error: Can not open file: " + cannot + "\n");
}

TEST(SWCGenerator, AFullDiskIsNoSuccess)
{
    TestSupport::ScratchFolder folder;
    TestSupport::SmallFileSystem small(boost::filesystem::path(folder / "small"), 64 * 1024);
    // Without the small file system the disk would not fill up, so the test is skipped where it
    // can't be mounted.
    if (!small.Mounted())
        GTEST_SKIP() << small.Why();
    SWCP::Graph graph;
    // A row takes at least 16 characters, so 20,000 rows need 320,000 bytes or more, well above
    // the 65,536 of the file system.
    for (int64_t id = 0; id < 20000; ++id)
        graph.vertices.emplace_back(id, 0, double(id), 0.0, 0.0, 1.0f);
    SWCP::Generator generator;
    const std::string path = folder / "small/big.swc";
    // An older file stands at the path first, so the test can tell whether a failed write touches
    // it.
    std::ofstream(path) << "1 1 0 0 0 1 -1\n";
    EXPECT_FALSE(generator.WriteToFile(path.c_str(), graph));
    EXPECT_EQ(generator.GetErrorMessage(), "Error: Can not open file: " + path + "\n");
    std::ifstream kept(path);
    std::string line;
    std::getline(kept, line);
    EXPECT_EQ(line, "1 1 0 0 0 1 -1") << "the older file stays whole";
    // The partly written file beside the target has to go too, or it would keep the small disk
    // full.
    EXPECT_FALSE(boost::filesystem::exists(path + ".tmp"));
}

} // namespace SWCParserTestLocal
