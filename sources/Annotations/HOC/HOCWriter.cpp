/*
 * Turns a skeleton graph into sections once, at construction, and formats those sections as text
 * on each write. The constructor copies the graph, then builds the type names, the vertex index,
 * the neighbour sets and the endpoints in that order, since each walk relies on them. The walks
 * share the visited flags in the copied graph, which keep a vertex out of a second section.
 * Writing walks nothing again, so later changes to the caller's graph do not show in the file.
 */
#include "Annotations/HOC/HOCWriter.h"

#include <charconv>
#include <ctime>

#include "Framework/FileSystem/AtomicFile.h"

namespace
{
// The shortest text that reads back as the same number: positions as doubles, diameters as floats.
template<class T> void HocAppendNumber(std::string& out, T value)
{
    // The shortest form of a double takes at most 24 characters, such as -1.7976931348623157e+308,
    // so the buffer cannot run out and the error code needs no check.
    char text[64];
    const auto result = std::to_chars(text, text + sizeof(text), value);
    out.append(text, result.ptr);
}

std::string HocUtcTimestamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[64];
    std::strftime(text, sizeof(text), "%Y-%m-%dT%TZ", &utc);
    return text;
}
} // namespace

HOCWriter::HOCWriter(const SWCP::Graph& graph) : m_graph(graph)
{
    for (const auto& [id, name] : ReadSWCTypeEntries())
        m_typeNames[id] = name;
    // The index must be complete before the edges are read, because an edge counts only if both
    // its ends are found here. If an id occurs twice, the later vertex takes it.
    for (size_t i = 0; i < m_graph.vertices.size(); ++i)
        m_vertexIndex[m_graph.vertices[i].id] = i;
    for (const SWCP::Edge& edge : m_graph.edges)
    {
        if (edge.idParent == edge.idChild || !m_vertexIndex.count(edge.idParent) || !m_vertexIndex.count(edge.idChild))
            continue;
        // Both directions go into sets, so an edge listed twice or in reverse still counts as one
        // neighbour and cannot turn an endpoint into a branch.
        m_adjacency[edge.idParent].insert(edge.idChild);
        m_adjacency[edge.idChild].insert(edge.idParent);
    }
    for (const auto& [id, neighbours] : m_adjacency)
        if (neighbours.size() == 1)
            m_endpoints.push_back(id);
    BuildSections();
}

std::string HOCWriter::GetTypeName(int type) const
{
    const auto found = m_typeNames.find(type);
    return found == m_typeNames.end() ? std::string("Unknown") : found->second;
}

void HOCWriter::BuildSections()
{
    for (SWCP::Vertex& vertex : m_graph.vertices)
        vertex.visited = false;
    m_sections.clear();
    std::set<int64_t> endpoints(m_endpoints.begin(), m_endpoints.end());
    while (!endpoints.empty())
    {
        // Ids are taken from the ordered set's far end; Walk also erases the other endpoints it
        // reaches, so a tree is walked once, from its largest endpoint.
        const int64_t root = *endpoints.rbegin();
        endpoints.erase(root);
        Walk(root, endpoints);
    }
    // Rings have no endpoint to start from.
    for (const auto& [id, neighbours] : m_adjacency)
        if (!m_graph.vertices[m_vertexIndex[id]].visited)
            Walk(id, endpoints);
}

void HOCWriter::Walk(int64_t root, std::set<int64_t>& endpoints)
{
    auto vertexOf = [this](int64_t id) -> SWCP::Vertex& { return m_graph.vertices[m_vertexIndex.at(id)]; };
    if (vertexOf(root).visited)
        return;

    using Entry = std::pair<int64_t, std::shared_ptr<HOCSection>>;
    std::vector<Entry> stack{{root, nullptr}};
    auto section = std::make_shared<HOCSection>();
    section->type = vertexOf(root).type;

    // After a section closes, the next one starts at the next vertex still to be walked, below the section
    // that vertex was reached from.
    auto startFromTop = [&]() {
        // A vertex on a ring can be pushed from two sides; the entry left over after its first
        // visit is dropped here, or it would open an empty section.
        while (!stack.empty() && vertexOf(stack.back().first).visited)
            stack.pop_back();
        if (stack.empty())
            return false;
        section = std::make_shared<HOCSection>();
        section->type = vertexOf(stack.back().first).type;
        section->parent = stack.back().second;
        return true;
    };

    while (!stack.empty())
    {
        const int64_t t = stack.back().first;
        stack.pop_back();
        SWCP::Vertex& vertex = vertexOf(t);
        if (vertex.visited)
            continue;
        vertex.visited = true;
        const std::set<int64_t>& neighbours = m_adjacency[t];
        size_t pushed = 0;
        // Neighbours are pushed in ascending order, so the largest id is popped and walked first.
        // Each entry carries the current section, which becomes the parent if a new section starts
        // there.
        for (int64_t n : neighbours)
            if (!vertexOf(n).visited)
            {
                stack.emplace_back(n, section);
                ++pushed;
            }
        section->points.push_back(vertex);
        // With types 3, 3, 1, 1 along a line, the first section takes 3, 3 and the first 1, then
        // closes; the second starts at the last vertex with type 1. Having pushed nothing means
        // the line has ended or the ring has closed.
        const bool continues = vertex.type == section->type && neighbours.size() <= 2 && pushed > 0;
        if (continues)
            continue;
        endpoints.erase(t);
        // A section joins the list only when it closes, before any child is started, which puts
        // parents at lower positions than their children.
        m_sections.push_back(section);
        if (!startFromTop())
            return;
    }
}

bool HOCWriter::Write(const boost::filesystem::path& file, const std::string& projectName,
                      const std::map<int64_t, int64_t>& swcIds)
{
    std::string text;
    auto line = [&text](const std::string& content) { text += content + "\r\n"; };

    line("//  ");
    line("//  Exported from Tessaly:");
    line("//  ");
    line("//    Project = " + projectName);
    line("//    Export Timestamp = " + HocUtcTimestamp());
    line("//  ");
    line("");

    std::set<int> types;
    // Sections hold pointers to their parents, while the file names them by number; this map gives
    // the position for the connect lines.
    std::map<const HOCSection*, size_t> positions;
    for (size_t i = 0; i < m_sections.size(); ++i)
    {
        types.insert(m_sections[i]->type);
        positions[m_sections[i].get()] = i;
    }
    for (int type : types)
    {
        line("objref " + GetTypeName(type));
        line(GetTypeName(type) + " = new SectionList()");
    }
    line("create sections[" + std::to_string(m_sections.size()) + "]");
    line("");

    for (size_t i = 0; i < m_sections.size(); ++i)
    {
        const HOCSection& section = *m_sections[i];
        const std::string name = "sections[" + std::to_string(i) + "]";
        line("access " + name);
        // The number beside the name keeps the type where the table names it differently, or not at all.
        line(GetTypeName(section.type) + ".append() // SWC type = " + std::to_string(section.type));
        if (section.parent)
            line("connect " + name + "(0), sections[" + std::to_string(positions[section.parent.get()]) + "](1)");
        line(name + " {");
        for (const SWCP::Vertex& point : section.points)
        {
            const auto found = swcIds.find(point.id);
            std::string entry = "\tpt3dadd(";
            HocAppendNumber(entry, point.x);
            entry += ", ";
            HocAppendNumber(entry, point.y);
            entry += ", ";
            HocAppendNumber(entry, point.z);
            entry += ", ";
            // The form stores diameters: a radius of 0.25 at (1.5, 2, 3) gives "pt3dadd(1.5, 2, 3,
            // 0.5)".
            HocAppendNumber(entry, point.radius * 2.0f);
            entry += ") // SWC ID = " + std::to_string(found == swcIds.end() ? int64_t(-1) : found->second);
            // The last point of a section may be of another type (where the type changes).
            if (point.type != section.type)
                entry += ", SWC type = " + std::to_string(point.type);
            line(entry);
        }
        line("}");
        line("");
    }
    // Written whole beside the target and renamed over it: a failed export leaves an older file as it was.
    return WriteFileAtomically(file, text);
}
