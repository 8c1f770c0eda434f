// Morphology files in the HOC form: the writer's sections and text, and the reader over that text and over
// hand-written files.

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <tuple>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/HOC/HOCReader.h"
#include "Annotations/HOC/HOCWriter.h"
#include "Support/ScratchFolder.h"

namespace
{
using IdPairs = std::vector<std::pair<int64_t, int64_t>>;

class HOCTest : public ::testing::Test
{
protected:
    void SetUp() override { ConfigManager::SetStringVariable("swcTypes", "0:undefined;1:soma;3:dendrite"); }
    void TearDown() override { ConfigManager::SetStringVariable("swcTypes", ""); }

    std::string Path(const std::string& name) const { return m_folder / name; }
    std::string Write(const SWCP::Graph& graph, std::map<int64_t, int64_t> swcIds = {})
    {
        HOCWriter writer(graph);
        EXPECT_TRUE(writer.Write(Path("out.hoc"), "Cells", swcIds));
        std::ifstream stream(Path("out.hoc"), std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
        // The time of the export is the one line that changes.
        return std::regex_replace(text, std::regex("Timestamp = \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ"),
                                  "Timestamp = T");
    }
    void WriteText(const std::string& name, const std::string& text)
    {
        std::ofstream(Path(name), std::ios::binary) << text;
    }

    TestSupport::ScratchFolder m_folder;
};

// 1 (soma) - 2 - 3 - 4 and 3 - 5, all dendrite but 1.
SWCP::Graph Branched()
{
    SWCP::Graph graph;
    graph.vertices = {{1, 1, 0, 0, 0, 5.0f}, {2, 3, 1, 0, 0, 1.0f}, {3, 3, 2, 0.5, 0, 0.25f},
                      {4, 3, 3, 1, 1234567.0, 0.5f}, {5, 3, 2, -1, 0.00001, 0.5f}};
    graph.edges = {{1, 2}, {2, 3}, {3, 4}, {3, 5}};
    return graph;
}

const std::string k_header = "//  \r\n//  Exported from Tessaly:\r\n//  \r\n//    Project = Cells\r\n"
                             "//    Export Timestamp = T\r\n//  \r\n\r\n";

IdPairs Edges(const SWCP::Graph& graph)
{
    IdPairs edges;
    for (const SWCP::Edge& edge : graph.edges)
        edges.emplace_back(edge.idParent, edge.idChild);
    return edges;
}
} // namespace

TEST_F(HOCTest, BranchedSkeletonText)
{
    const std::string expected =
        k_header +
        "objref dendrite\r\ndendrite = new SectionList()\r\ncreate sections[3]\r\n\r\n"
        "access sections[0]\r\ndendrite.append() // SWC type = 3\r\nsections[0] {\r\n"
        "\tpt3dadd(2, -1, 1e-05, 1) // SWC ID = 50\r\n\tpt3dadd(2, 0.5, 0, 0.5) // SWC ID = 30\r\n}\r\n\r\n"
        "access sections[1]\r\ndendrite.append() // SWC type = 3\r\nconnect sections[1](0), sections[0](1)\r\n"
        "sections[1] {\r\n\tpt3dadd(3, 1, 1234567, 1) // SWC ID = 40\r\n}\r\n\r\n"
        "access sections[2]\r\ndendrite.append() // SWC type = 3\r\nconnect sections[2](0), sections[0](1)\r\n"
        "sections[2] {\r\n"
        "\tpt3dadd(1, 0, 0, 2) // SWC ID = 20\r\n\tpt3dadd(0, 0, 0, 10) // SWC ID = 10, SWC type = 1\r\n}\r\n\r\n";
    EXPECT_EQ(Write(Branched(), {{1, 10}, {2, 20}, {3, 30}, {4, 40}, {5, 50}}), expected);
}

TEST_F(HOCTest, SectionsOfSmallShapes)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<int64_t, int>> vertices; // id, type
        IdPairs edges;
        // Per section: its parent's position (-1 for none) and its points' ids.
        std::vector<std::pair<int, std::vector<int64_t>>> sections;
    };
    const Case cases[] = {
        {"chain from the larger end", {{1, 3}, {2, 3}, {3, 3}}, {{1, 2}, {2, 3}}, {{-1, {3, 2, 1}}}},
        {"type change", {{1, 3}, {2, 3}, {3, 1}, {4, 1}}, {{1, 2}, {2, 3}, {3, 4}}, {{-1, {4, 3, 2}}, {0, {1}}}},
        {"type change at the last endpoint", {{1, 3}, {2, 1}}, {{1, 2}}, {{-1, {2, 1}}}},
        {"ring", {{1, 3}, {2, 3}, {3, 3}}, {{1, 2}, {2, 3}, {3, 1}}, {{-1, {1, 3, 2}}}},
        {"edges to nothing and to itself", {{1, 3}, {2, 3}, {4, 3}}, {{1, 2}, {2, 9}, {4, 4}}, {{-1, {2, 1}}}},
        {"no edges", {{1, 3}, {2, 3}}, {}, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SWCP::Graph graph;
        for (const auto& [id, type] : c.vertices)
            graph.vertices.emplace_back(id, type, 0.0, 0.0, 0.0, 1.0f);
        for (const auto& [parent, child] : c.edges)
            graph.edges.emplace_back(parent, child);
        HOCWriter writer(graph);
        const auto& sections = writer.GetSections();
        ASSERT_EQ(sections.size(), c.sections.size());
        for (size_t i = 0; i < sections.size(); ++i)
        {
            std::vector<int64_t> ids;
            for (const SWCP::Vertex& point : sections[i]->points)
                ids.push_back(point.id);
            EXPECT_EQ(ids, c.sections[i].second) << i;
            int parent = -1;
            for (size_t j = 0; j < i; ++j)
                if (sections[j] == sections[i]->parent)
                    parent = int(j);
            EXPECT_EQ(parent, c.sections[i].first) << i;
        }
    }
}

TEST_F(HOCTest, NamesAndEmptyFiles)
{
    SWCP::Graph graph;
    graph.vertices = {{1, 7, 0, 0, 0, 0.25f}, {2, 7, 1, 0, 0, 0.25f}};
    graph.edges = {{1, 2}};
    EXPECT_EQ(Write(graph, {{1, 1}, {2, 2}}),
              k_header + "objref Unknown\r\nUnknown = new SectionList()\r\ncreate sections[1]\r\n\r\n"
                         "access sections[0]\r\nUnknown.append() // SWC type = 7\r\nsections[0] {\r\n"
                         "\tpt3dadd(1, 0, 0, 0.5) // SWC ID = 2\r\n\tpt3dadd(0, 0, 0, 0.5) // SWC ID = 1\r\n}\r\n\r\n");
    EXPECT_EQ(Write(SWCP::Graph()), k_header + "create sections[0]\r\n\r\n");

    HOCWriter writer(graph);
    EXPECT_FALSE(writer.Write(Path("no-folder/out.hoc"), "Cells", {}));
}

TEST_F(HOCTest, WrittenFileReadsBack)
{
    SWCP::Graph graph = Branched();
    graph.vertices[3].z = 12.5;
    graph.vertices[4].z = -0.5;
    Write(graph, {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}});
    SWCP::Graph read;
    read.meta = {"kept"};
    HOCReader reader(&read);
    ASSERT_TRUE(reader.Read({Path("out.hoc")}));
    ASSERT_EQ(read.vertices.size(), 5u);
    // The soma is the last point of a dendrite section and keeps its own type.
    for (const SWCP::Vertex& vertex : read.vertices)
        EXPECT_EQ(vertex.type, vertex.radius == 5.0f ? 1 : 3);
    // Section 0 holds 5 and 3; sections 1 (4) and 2 (2, 1) hang below 3.
    EXPECT_EQ(Edges(read), (IdPairs{{0, 1}, {1, 2}, {1, 3}, {3, 4}}));
    EXPECT_EQ(read.vertices[3].x, 1.0);
    EXPECT_EQ(read.vertices[4].radius, 5.0f);
    EXPECT_EQ(read.meta, std::vector<std::string>{"kept"});
    EXPECT_EQ(reader.GetSectionMapping(), (std::map<int64_t, int32_t>{{0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 2}}));
}

TEST_F(HOCTest, HandWrittenFiles)
{
    WriteText("shapes.hoc",
              "objref basal_dendrite\n"
              "basal_dendrite.append()\n"
              "sections[4] {\n  pt3dadd(1, 2, 3, 4)\n  pt3dadd(1e-05, 5, 6, 2)\n  pt3dadd(7,8,9,1)\n}\n"
              "axon.append()\n"
              "connect sections[5](0), sections[4](1)\r\n"
              "sections[5] {\r\n  pt3dadd(-1.5, 0, 0, 1)\r\n}\r\n"
              "connect sections[6](0), sections[9](1)\n"
              "sections[6]{\n  pt3dadd(0, 0, 0, 1)\n}\n"
              "connect sections[7](0), sections[6](1)\n"
              "sections[7] {\n}\n"
              "connect sections[8](0), sections[7](1)\n"
              "sections[8] {\n  pt3dadd(9, 9, 9, 9)\n}\n");
    SWCP::Graph read;
    HOCReader reader(&read);
    ASSERT_TRUE(reader.Read({Path("shapes.hoc")}));
    // basal_dendrite names "dendrite" (3); "axon" is new and gets the next id, 4. The exponent is one number;
    // "7,8,9,1" has no blanks: no point.
    ASSERT_EQ(read.vertices.size(), 5u);
    EXPECT_EQ(read.vertices[0].type, 3);
    EXPECT_EQ(read.vertices[1].x, 1e-05);
    EXPECT_EQ(read.vertices[1].radius, 1.0f);
    EXPECT_EQ(read.vertices[2].type, 4);
    EXPECT_EQ(read.vertices[3].type, 0);
    // sections[6] names a section not read yet, and its block start has no blank: it hangs nowhere and no
    // later section can name it; sections[8]'s parent has no points, so it starts a tree of its own.
    EXPECT_EQ(Edges(read), (IdPairs{{0, 1}, {1, 2}}));
    EXPECT_EQ(reader.GetSectionMapping(), (std::map<int64_t, int32_t>{{0, 4}, {1, 4}, {2, 5}, {3, 0}, {4, 8}}));
}

TEST_F(HOCTest, SeveralFilesKeepIdsApartAndBadNumbersChangeNothing)
{
    WriteText("a.hoc", "sections[0] {\n pt3dadd(1, 1, 1, 1)\n pt3dadd(2, 2, 2, 1)\n}\n");
    WriteText("b.hoc", "sections[0] {\n pt3dadd(3, 3, 3, 1)\n pt3dadd(4, 4, 4, 1)\n}\n");
    WriteText("bad.hoc", "sections[0] {\n pt3dadd(-, 3, 3, 1)\n}\n");
    WriteText("huge.hoc", "sections[0] {\n pt3dadd(" + std::string(60, '9') + ", 3, 3, 1)\n}\n");
    SWCP::Graph read;
    HOCReader reader(&read);
    ASSERT_TRUE(reader.Read({Path("a.hoc"), Path("missing.hoc"), Path("b.hoc")}));
    std::vector<int64_t> ids;
    for (const SWCP::Vertex& vertex : read.vertices)
        ids.push_back(vertex.id);
    EXPECT_EQ(ids, (std::vector<int64_t>{0, 1, 2, 3}));
    EXPECT_EQ(Edges(read), (IdPairs{{0, 1}, {2, 3}}));

    for (const char* bad : {"bad.hoc", "huge.hoc"})
    {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(reader.Read({Path("a.hoc"), Path(bad)}));
        EXPECT_EQ(read.vertices.size(), 4u);
        EXPECT_TRUE(reader.GetSectionMapping().empty());
    }

    // Names without an id, or with one that is no number, name nothing.
    ConfigManager::SetStringVariable("swcTypes", "x:soma;2;5:axon:extra;;7:apical");
    WriteText("types.hoc", "soma.append()\nsections[0] {\n pt3dadd(0, 0, 0, 1)\n}\n"
                           "axon.append()\nsections[1] {\n pt3dadd(0, 0, 0, 1)\n}\n");
    HOCReader typed(&read);
    ASSERT_TRUE(typed.Read({Path("types.hoc")}));
    ASSERT_EQ(read.vertices.size(), 2u);
    EXPECT_EQ(read.vertices[0].type, 8);
    EXPECT_EQ(read.vertices[1].type, 5);
}

TEST_F(HOCTest, FilesInTheNeuronStyleAreRefusedByName)
{
    // Sections named by the model (soma, dend[n]) and geometry inside their blocks: the common style of
    // hand-made and published morphologies, which this reader does not take.
    struct Case
    {
        const char* name;
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {"create with names",
         "create soma, dend[2]\nconnect dend[0](0), soma(1)\nsoma {\n  pt3dclear()\n  pt3dadd(0, 0, 0, 10)\n}\n",
         "line 1: \"create soma, dend[2]\" is not understood"},
        {"connect by name", "create sections[2]\nconnect dend[0](0), soma(1)\n", "line 2: \"connect dend[0](0), soma(1)\""},
        {"a block of another name", "// cell\nsoma {\n  pt3dadd(0, 0, 0, 10)\n}\n", "line 2: \"soma {\""},
        {"a point outside a block", "pt3dadd(0, 0, 0, 10)\n", "line 1: \"pt3dadd(0, 0, 0, 10)\""},
        {"nothing at all", "objref all\naccess sections[0]\n", "hold no point"},
    };
    SWCP::Graph read;
    read.vertices = {{9, 1, 0, 0, 0, 1.0f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        WriteText("neuron.hoc", c.text);
        HOCReader reader(&read);
        EXPECT_FALSE(reader.Read({Path("neuron.hoc")}));
        EXPECT_NE(reader.GetErrorMessage().find(c.message), std::string::npos) << reader.GetErrorMessage();
        EXPECT_EQ(read.vertices.size(), 1u);
        EXPECT_TRUE(reader.GetSectionMapping().empty());
    }
}

TEST_F(HOCTest, RoundTripKeepsTypesAndPrecisionWithoutATypeTable)
{
    // The shipped table is empty: every type is written "Unknown", and its number rides along.
    ConfigManager::SetStringVariable("swcTypes", "");
    SWCP::Graph graph;
    for (int i = 0; i < 200; ++i)
    {
        const float x = 1234.5678f + float(i) * 0.0123457f;
        graph.vertices.emplace_back(i + 1, i < 1 ? 1 : (i < 100 ? 3 : 4), double(x), double(-x / 3.0f),
                                    double(float(i) * 1e-6f), 0.123457f + float(i) * 1e-7f);
        if (i > 0)
            graph.edges.emplace_back(i < 100 ? i : 1, i + 1);
    }
    Write(graph);
    SWCP::Graph read;
    HOCReader reader(&read);
    ASSERT_TRUE(reader.Read({Path("out.hoc")})) << reader.GetErrorMessage();
    ASSERT_EQ(read.vertices.size(), graph.vertices.size());
    // Ids are the reader's own; match the points by position.
    std::map<std::tuple<double, double, double>, const SWCP::Vertex*> original;
    for (const SWCP::Vertex& v : graph.vertices)
        original[{v.x, v.y, v.z}] = &v;
    for (const SWCP::Vertex& v : read.vertices)
    {
        const auto found = original.find({v.x, v.y, v.z});
        ASSERT_NE(found, original.end()) << v.x << " " << v.y << " " << v.z;
        EXPECT_EQ(v.type, found->second->type);
        EXPECT_EQ(v.radius, found->second->radius);
    }
}

TEST_F(HOCTest, ADeepChainOfSectionsIsReadAndReleased)
{
    // 100,000 sections, each below the one before: the reader, its sections and the skeleton they make go
    // without a call per section on the stack.
    std::string text = "create sections[100000]\n";
    text.reserve(size_t(100000) * 80);
    for (int i = 0; i < 100000; ++i)
    {
        const std::string name = "sections[" + std::to_string(i) + "]";
        if (i > 0)
            text += "connect " + name + "(0), sections[" + std::to_string(i - 1) + "](1)\n";
        text += name + " {\n  pt3dadd(" + std::to_string(i) + ", 0, 0, 1)\n}\n";
    }
    WriteText("deep.hoc", text);
    SWCP::Graph read;
    {
        HOCReader reader(&read);
        ASSERT_TRUE(reader.Read({Path("deep.hoc")})) << reader.GetErrorMessage();
    }
    ASSERT_EQ(read.vertices.size(), 100000u);
    EXPECT_EQ(read.edges.size(), 99999u);
    EXPECT_EQ(read.edges.back().idParent, 99998);

    // The reader releases its list from the root, so that the last section ends up holding the whole chain;
    // a chain far deeper than any stack shows that its release takes no call per link.
    auto leaf = std::make_shared<HOCSection>();
    for (int i = 0; i < 3000000; ++i)
    {
        auto child = std::make_shared<HOCSection>();
        child->parent = std::move(leaf);
        leaf = std::move(child);
    }
    leaf.reset();
}
