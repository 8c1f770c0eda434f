/*
 * Reads neuron sections from HOC text files and replaces the content of an SWC graph with their
 * points and edges. Read passes each file to ParseFile, which collects sections in m_sections, and
 * calls RebuildGraph once all files are through, so a failed Read leaves the graph as it was and
 * puts the reason in m_error. In a file, an append line sets the type and a connect line the
 * parent of the next section block. Point ids come from one counter shared by all files, so they
 * stay unique, and GetSectionMapping leads from them back to section numbers.
 */
#include "Annotations/HOC/HOCReader.h"

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <climits>
#include <cstdlib>
#include <regex>
#include <stdexcept>

#include <boost/algorithm/string/split.hpp>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Framework/FileSystem/QVFileSystem.h"

// Splits the setting into id and name pairs: "1:a;2:b" gives (1, a) and (2, b). A piece without a
// colon, such as the empty one after a trailing semicolon, is skipped, as is one whose id is no
// number.
std::vector<std::pair<int, std::string>> ReadSWCTypeEntries()
{
    std::vector<std::pair<int, std::string>> entries;
    std::vector<std::string> pieces;
    const std::string table = ConfigManager::GetStringVariable("swcTypes");
    boost::split(pieces, table, [](char c) { return c == ';'; });
    for (const std::string& piece : pieces)
    {
        std::vector<std::string> parts;
        boost::split(parts, piece, [](char c) { return c == ':'; });
        if (parts.size() < 2)
            continue;
        char* end = nullptr;
        errno = 0;
        const long id = std::strtol(parts[0].c_str(), &end, 10);
        // strtol returns a long, which can be wider than int, so the int range is tested as well
        // as ERANGE. Text after the digits is tolerated: "3x" reads as 3.
        if (end == parts[0].c_str() || errno == ERANGE || id < INT_MIN || id > INT_MAX)
            continue;
        entries.emplace_back(int(id), parts[1]);
    }
    return entries;
}

namespace
{
const std::regex& HocAppendPattern()
{
    // A function-local static compiles the expression once, at first use; the patterns below do
    // the same.
    static const std::regex pattern("([a-zA-Z]+).append", std::regex::ECMAScript);
    return pattern;
}
const std::regex& HocConnectPattern()
{
    // The captured number is that of the second section, the parent: "connect sections[5](0),
    // sections[2](1)" yields 2.
    static const std::regex pattern(
        "connect\\ssections\\[[0-9]+\\]\\([0-9]+\\),\\ssections\\[([0-9]+)\\]\\([0-9]+\\)", std::regex::ECMAScript);
    return pattern;
}
const std::regex& HocSectionNumberPattern()
{
    static const std::regex pattern("sections\\[([0-9]+)\\]\\s", std::regex::ECMAScript);
    return pattern;
}
const std::regex& HocPointPattern()
{
    static const std::regex pattern(
        "([\\-+0-9.eE]+),\\s([\\-+0-9.eE]+),\\s([\\-+0-9.eE]+),\\s([\\-+0-9.eE]+)", std::regex::ECMAScript);
    return pattern;
}
const std::regex& HocTypeNumberPattern()
{
    static const std::regex pattern("append\\(\\)\\s*//\\s*SWC type = (-?[0-9]+)", std::regex::ECMAScript);
    return pattern;
}
const std::regex& HocPointTypePattern()
{
    static const std::regex pattern("//.*SWC type = (-?[0-9]+)", std::regex::ECMAScript);
    return pattern;
}
const std::regex& HocCreatePattern()
{
    // The trailing whitespace allowed here also covers the carriage return that stays on lines
    // ending in CR LF.
    static const std::regex pattern("^\\s*create\\s+sections\\[[0-9]+\\]\\s*(//.*)?$", std::regex::ECMAScript);
    return pattern;
}

// A whole decimal number (what std::strtod reads, nothing after it); throws as std::stof does otherwise.
double HocNumber(const std::string& text)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(begin, &end);
    // The point pattern accepts any run of digits, signs, dots and e, so "1-2" gets this far;
    // strtod stops at the second sign, and the leftover text makes it an error.
    if (end == begin || *end != '\0')
        throw std::invalid_argument("HOC number");
    // The limit is that of float, although a double is returned: 1e39 is refused, because the
    // radius is narrowed to float later.
    if (errno == ERANGE || !std::isfinite(value) || std::fabs(value) > double(FLT_MAX))
        throw std::out_of_range("HOC number");
    return value;
}

// The first word of a statement: "create", "connect", ... (empty for other lines).
std::string_view HocKeyword(std::string_view trimmed)
{
    size_t end = 0;
    // The cast is needed because isalpha is undefined for negative char values, which bytes above
    // 127 can be.
    while (end < trimmed.size() && std::isalpha(static_cast<unsigned char>(trimmed[end])))
        ++end;
    return trimmed.substr(0, end);
}

std::string_view HocTrimLeft(std::string_view line)
{
    size_t start = 0;
    while (start < line.size() && std::isspace(static_cast<unsigned char>(line[start])))
        ++start;
    return line.substr(start);
}
} // namespace

HOCReader::HOCReader(SWCP::Graph* graph) : m_graph(graph)
{
    // If two entries share a name, the later id wins.
    for (const auto& [id, name] : ReadSWCTypeEntries())
        m_typeIds[name] = id;
}

bool HOCReader::Read(const std::vector<boost::filesystem::path>& files)
{
    m_sections.clear();
    m_error.clear();
    int64_t nextId = 0;
    try
    {
        for (const boost::filesystem::path& path : files)
        {
            QV::FileHandle file = QV::FileSystem::OpenFile(path, QV::IFile::FILE_READ, QV::Location::WorkingDir);
            // A file that cannot be opened is passed over. If that happens to all of them, the
            // check for no points below reports the failure.
            if (!file.Valid())
                continue;
            if (!ParseFile(file.ReadAll(), path.string(), nextId))
            {
                m_sections.clear();
                return false;
            }
        }
    }
    catch (const std::logic_error&)
    {
        // A point field that is no number ("-" alone, or too large): nothing of this Read is used.
        m_sections.clear();
        m_error = "A point in the HOC files holds a number that cannot be read; nothing was imported";
        return false;
    }
    // The counter moves once per stored point, so 0 means that no file gave any.
    if (nextId == 0)
    {
        m_error = "The HOC files hold no point in a section named sections[n]; nothing was imported";
        return false;
    }
    RebuildGraph();
    return true;
}

bool HOCReader::ParseFile(const std::string& text, const std::string& name, int64_t& nextId)
{
    int currentType = 0;
    std::shared_ptr<HOCSection> currentParent;
    // Section numbers are looked up within one file only, so sections[2] in two files are two
    // different sections.
    std::map<int, std::shared_ptr<HOCSection>> numbered;

    size_t position = 0;
    size_t lineNumber = 0;
    // Yields the text between line feeds and counts lines for the error message. A last line
    // without a line feed is still returned.
    auto nextLine = [&text, &position, &lineNumber](std::string& line) {
        if (position >= text.size())
            return false;
        const size_t end = text.find('\n', position);
        line = text.substr(position, end == std::string::npos ? std::string::npos : end - position);
        position = end == std::string::npos ? text.size() : end + 1;
        ++lineNumber;
        return true;
    };
    auto notUnderstood = [&](const std::string& line) {
        // At most 80 characters are quoted, and trailing whitespace, including a carriage return,
        // is cut off.
        std::string shown = std::string(HocTrimLeft(line).substr(0, 80));
        while (!shown.empty() && std::isspace(static_cast<unsigned char>(shown.back())))
            shown.pop_back();
        m_error = "The HOC file " + name + ", line " + std::to_string(lineNumber) + ": \"" + shown +
                  "\" is not understood (only sections named sections[n] are read); nothing was imported";
        return false;
    };

    std::string line;
    std::smatch match;
    while (nextLine(line))
    {
        // The length limit comes before the expressions, since std::regex may recurse for each
        // character and exhaust the stack on very long lines.
        if (line.size() > k_maxLineLength)
            continue;
        const std::string_view trimmed = HocTrimLeft(line);
        if (trimmed.starts_with("//"))
            continue;
        if (std::regex_search(line, match, HocAppendPattern()))
        {
            std::smatch number;
            const std::string typeName = match[1].str();
            const auto found = m_typeIds.find(typeName);
            // A number in the comment beats the name: "dend.append() // SWC type = 7" sets 7
            // whatever id the name has.
            if (std::regex_search(line, number, HocTypeNumberPattern()))
                currentType = std::stoi(number[1].str());
            else if (found != m_typeIds.end())
                currentType = found->second;
            else
            {
                int id = 0;
                // An unknown name gets one more than the highest known id: with ids 0 to 4 it
                // becomes 5. It is remembered in m_typeIds, so the name keeps that id in later
                // files too.
                for (const auto& entry : m_typeIds)
                    id = std::max(id, entry.second + 1);
                m_typeIds[typeName] = id;
                currentType = id;
            }
            continue;
        }
        const std::string_view keyword = HocKeyword(trimmed);
        if (keyword == "connect")
        {
            if (!std::regex_search(line, match, HocConnectPattern()))
                return notUnderstood(line);
            // The parent must already have been read in this file; otherwise the next section gets
            // no new parent from this line.
            const auto found = numbered.find(std::stoi(match[1].str()));
            if (found != numbered.end())
                currentParent = found->second;
            continue;
        }
        if (keyword == "create" && !std::regex_search(line, HocCreatePattern()))
            return notUnderstood(line);
        if (!trimmed.starts_with("sections["))
        {
            // A brace or a pt3dadd outside a sections[n] block means geometry in a form that is
            // not read. The import stops rather than drop part of the cell; other lines are
            // ignored.
            if (line.find('{') != std::string::npos || line.find("pt3dadd") != std::string::npos)
                return notUnderstood(line);
            continue;
        }

        auto section = std::make_shared<HOCSection>();
        section->type = currentType;
        section->parent = currentParent;
        if (std::regex_search(line, match, HocSectionNumberPattern()))
        {
            section->index = std::stoi(match[1].str());
            numbered[section->index] = section;
        }
        // This loop overwrites line, so the view trimmed must not be used from here on. The block
        // ends at a line starting with a closing brace or at the end of the text, and the section
        // is kept in both cases.
        while (nextLine(line))
        {
            const std::string_view inside = HocTrimLeft(line);
            if (!inside.empty() && inside[0] == '}')
                break;
            if (line.size() > k_maxLineLength || !std::regex_search(line, match, HocPointPattern()))
                continue;
            std::smatch typed;
            // A type in the point's own comment overrules the section's type for that point only.
            const int type = std::regex_search(line, typed, HocPointTypePattern()) ? std::stoi(typed[1].str())
                                                                                    : section->type;
            // The fourth number of a HOC point is a diameter, while the vertex takes a radius: 3
            // is stored as 1.5.
            SWCP::Vertex vertex(nextId++, type, HocNumber(match[1].str()), HocNumber(match[2].str()),
                                HocNumber(match[3].str()), float(HocNumber(match[4].str())) * 0.5f);
            section->points.push_back(vertex);
        }
        m_sections.push_back(section);
        // Type and parent hold for one section. Without the reset, a section lacking a connect
        // line would be attached to the previous section's parent.
        currentType = 0;
        currentParent.reset();
    }
    return true;
}

void HOCReader::RebuildGraph()
{
    // Reached only after all files were parsed, so the old graph is not lost to a failed import.
    m_graph->vertices.clear();
    m_graph->edges.clear();
    for (const auto& section : m_sections)
    {
        for (size_t i = 0; i < section->points.size(); ++i)
        {
            const SWCP::Vertex& point = section->points[i];
            m_graph->vertices.push_back(point);
            if (i > 0)
                m_graph->edges.emplace_back(section->points[i - 1].id, point.id);
            else if (section->parent && !section->parent->points.empty())
                m_graph->edges.emplace_back(section->parent->points.back().id, point.id);
        }
    }
}

std::map<int64_t, int32_t> HOCReader::GetSectionMapping() const
{
    std::map<int64_t, int32_t> mapping;
    // Uses the sections kept from the last Read, so the ids match the graph that Read built.
    // Sections from different files can share a number, and their points then map to the same
    // value.
    for (const auto& section : m_sections)
        for (const SWCP::Vertex& point : section->points)
            mapping[point.id] = section->index;
    return mapping;
}
