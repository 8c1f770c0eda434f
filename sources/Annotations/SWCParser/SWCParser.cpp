/*
 * Turns SWC text into a graph and a graph back into SWC text. On the reading side, stream and file
 * input is first gathered into one string, and a single cursor then moves through it item by item
 * until an item fails; where the cursor stopped and whether a message was written decide success.
 * On the writing side, the edges are first reduced to one parent per vertex, then the vertices are
 * printed in their stored order. The cursor and line number are members, so one parser handles one
 * text at a time.
 */
#include "Annotations/SWCParser/SWCParser.h"

#include "Framework/FileSystem/AtomicFile.h"

#include <locale.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <istream>
#include <map>
#include <unordered_map>
#include <vector>

namespace SWCP
{
namespace
{
// Reals are read with '.' whatever the process locale says.
locale_t SwcTextCLocale()
{
    // Created once and kept for the life of the process, because every real number read needs it.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return locale;
}

// Room for about one vertex and one edge per line, but never more than a fixed number up front: a text of
// empty lines must not reserve memory for records it does not hold.
constexpr size_t k_swcTextMaxReserve = size_t(1) << 20;

size_t SwcTextLineCount(const char* text)
{
    // Starts at one so that a last line without a break counts: "a\nb" gives 2.
    size_t lines = 1;
    for (const char* p = text; *p; ++p)
        lines += (*p == '\n');
    return lines;
}

// The same characters strtoll and strtod skip by themselves in the "C" locale, so after this test
// has skipped them a conversion starts exactly at the number.
bool IsSwcTextWhiteSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
} // namespace

// [SECTION] Parser

bool Parser::ReadSWC(std::istream& input, Graph& graph)
{
    std::string text;
    char chunk[4096];
    while (input)
    {
        input.read(chunk, sizeof(chunk));
        // The last read usually comes up short and ends the loop, so its bytes are appended by
        // gcount() before the stream is tested again.
        text.append(chunk, size_t(input.gcount()));
    }
    return ReadSWC(text.c_str(), graph);
}

bool Parser::ReadSWCFromFile(const char* path, Graph& graph)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
    {
        // Resets only the stream's state flags; earlier messages stay in the text.
        m_errorStream.clear();
        m_errorStream << "Error: Can not open file: " << path << "\n";
        return false;
    }
    std::string text;
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    file.seekg(0, std::ios::beg);
    // An empty file skips the read and parses as empty text, which succeeds with an empty graph.
    if (size > 0)
    {
        text.resize(size_t(size));
        file.read(text.data(), size);
        text.resize(size_t(file.gcount()));
    }
    return ReadSWC(text.c_str(), graph);
}

bool Parser::ReadSWC(const char* text, Graph& graph)
{
    m_errorStream.clear();
    graph.vertices.clear();
    graph.edges.clear();
    graph.meta.clear();
    graph.rootIDs.clear();
    const size_t reserve = std::min(SwcTextLineCount(text), k_swcTextMaxReserve);
    graph.vertices.reserve(reserve);
    graph.edges.reserve(reserve);

    m_line = 1;
    m_cursor = text;
    bool wroteMessage = false;
    while (ParseLine(graph, wroteMessage))
        wroteMessage = false;
    // ParseLine also returns false at the end of the text. There, no message means a normal
    // finish, while a record cut short has left one. Anywhere else the offending symbol is
    // reported too, so "1 2 x" yields both the coordinates message and the one naming 'x'.
    if (*m_cursor == '\0')
        return !wroteMessage;
    AppendUnexpectedSymbol();
    return false;
}

void Parser::AppendUnexpectedSymbol()
{
    m_errorStream << "Error at line: " << m_line << ", unexpected symbol:" << *m_cursor << "\n";
}

// Stops at line breaks, which callers must see to keep m_line right.
void Parser::SkipBlanks()
{
    while (*m_cursor == ' ' || *m_cursor == '\t')
        ++m_cursor;
}

bool Parser::ReadInteger(long long& value)
{
    // The white space a number may follow is skipped here, so that the lines it crosses are counted; the
    // cursor moves only when a number follows.
    const char* start = m_cursor;
    // CR LF counts once, at the LF; a lone CR counts as a break of its own.
    int32_t lines = 0;
    for (; IsSwcTextWhiteSpace(*start); ++start)
        lines += (*start == '\n' || (*start == '\r' && start[1] != '\n'));
    char* end = nullptr;
    errno = 0;
    value = std::strtoll(start, &end, 0);
    // Nothing was converted: cursor and line number stay put, so a message refers to the place
    // just after the last number read.
    if (end == start)
        return false;
    m_cursor = end;
    m_line += lines;
    SkipBlanks();
    return true;
}

bool Parser::ReadDouble(double& value)
{
    const char* start = m_cursor;
    int32_t lines = 0;
    for (; IsSwcTextWhiteSpace(*start); ++start)
        lines += (*start == '\n' || (*start == '\r' && start[1] != '\n'));
    char* end = nullptr;
    value = strtod_l(start, &end, SwcTextCLocale());
    if (end == start)
        return false;
    m_cursor = end;
    m_line += lines;
    SkipBlanks();
    return true;
}

bool Parser::ParseLine(Graph& graph, bool& wroteMessage)
{
    SkipBlanks();
    const char c = *m_cursor;
    if (c == '\n' || c == '\r')
    {
        ++m_cursor;
        if (c == '\r' && *m_cursor == '\n')
            ++m_cursor;
        ++m_line;
        return true;
    }
    // A comment is recognised only where an item may start. After a complete record on the same
    // line it is still accepted, since the rest of that line is read as the next item; inside a
    // record '#' is a failed number.
    if (c == '#')
    {
        const char* start = ++m_cursor;
        while (*m_cursor != '\0' && *m_cursor != '\n' && *m_cursor != '\r')
            ++m_cursor;
        graph.meta.emplace_back(start, m_cursor);
        if (*m_cursor == '\r')
        {
            ++m_cursor;
            if (*m_cursor == '\n')
                ++m_cursor;
            ++m_line;
        }
        else if (*m_cursor == '\n')
        {
            ++m_cursor;
            ++m_line;
        }
        return true;
    }

    long long id = 0;
    long long type = 0;
    long long parent = 0;
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    double radius = 0.0;
    if (!ReadInteger(id))
        return false;
    // From here every failure writes its own message, so the flag is raised once and lowered when
    // all seven numbers are in. A missing id stays silent because it may simply be the end of the
    // text.
    wroteMessage = true;
    if (!ReadInteger(type))
    {
        m_errorStream << "Error at line: " << m_line
                      << ", wrong coordinates. You need to specify type as an integer value.\n";
        return false;
    }
    if (!ReadDouble(x) || !ReadDouble(y) || !ReadDouble(z))
    {
        m_errorStream << "Error at line: " << m_line
                      << ", wrong coordinates. You need to specify coordinates as three double values.\n";
        return false;
    }
    if (!ReadDouble(radius))
    {
        m_errorStream << "Error at line: " << m_line
                      << ", wrong radius. You need to specify a radius as a float value.\n";
        return false;
    }
    if (!ReadInteger(parent))
    {
        m_errorStream << "Error at line: " << m_line
                      << ", wrong parent. You need to specify an id of a perent, or -1 if there is no parent.\n";
        return false;
    }
    wroteMessage = false;
    // Stored only after the whole record has parsed, so a broken one leaves no vertex without its
    // root entry or edge. The parent id is not looked up, so it may appear later in the text.
    graph.vertices.emplace_back(int64_t(id), int32_t(type), x, y, z, float(radius));
    if (parent == -1)
        graph.rootIDs.push_back(int64_t(id));
    else
        graph.edges.emplace_back(int64_t(parent), int64_t(id));
    return true;
}

// [SECTION] Generator

bool Generator::Write(std::ostream& output, const Graph& graph)
{
    for (const std::string& line : graph.meta)
        output << "#" << line << "\n";

    std::unordered_map<int64_t, int64_t> parentOf;
    parentOf.reserve(graph.edges.size());
    std::map<int64_t, int64_t> secondParents;
    // The first edge to name a child keeps it; later ones are set aside by their parent. The
    // ordered map makes the repairs run by ascending parent id.
    for (const Edge& edge : graph.edges)
        if (!parentOf.emplace(edge.idChild, edge.idParent).second)
            secondParents[edge.idParent] = edge.idChild;

    // With edges 1-3, 4-2 and 2-3 (parent first), 3 keeps parent 1 and 2 is set aside with child
    // 3. The walk gives 2 the parent 3, then 4 the parent 2, and ends there because 4 had no
    // parent.
    for (const auto& [p, childOfP] : secondParents)
    {
        // Every step reverses one link of the path above p; a path longer than the table has links is a
        // cycle that does not pass through the child, which would otherwise be walked for ever.
        int64_t c = childOfP;
        int64_t b = p;
        size_t steps = 0;
        for (;;)
        {
            auto found = parentOf.find(b);
            if (found == parentOf.end())
            {
                parentOf.emplace(b, c);
                break;
            }
            if (b == childOfP || ++steps > parentOf.size())
            {
                m_errorStream << "Loop detected!" << "\n";
                break;
            }
            const int64_t e = found->second;
            found->second = c;
            c = b;
            b = e;
        }
    }

    char line[256];
    for (const Vertex& vertex : graph.vertices)
    {
        const auto found = parentOf.find(vertex.id);
        // Roots are the vertices without an entry here; graph.rootIDs is not consulted.
        const long long parent = found == parentOf.end() ? -1LL : (long long)found->second;
        const int length = std::snprintf(line, sizeof(line), " %lld %d %.15g %.15g %.15g %.7g %lld\n",
                                         (long long)vertex.id, vertex.type, vertex.x, vertex.y, vertex.z,
                                         double(vertex.radius), parent);
        // snprintf returns the length it wanted, so the cap keeps the write inside the buffer.
        output.write(line, std::min<std::streamsize>(length, sizeof(line) - 1));
    }
    return true;
}

bool Generator::Write(std::string& output, const Graph& graph)
{
    std::ostringstream stream;
    const bool written = Write(stream, graph);
    output = stream.str();
    return written;
}

bool Generator::WriteToFile(const char* path, const Graph& graph)
{
    // The text is complete in memory before the file is touched. A detected loop does not prevent
    // the save.
    std::string text;
    const bool written = Write(text, graph);
    // Written whole beside the file and renamed over it: a failure leaves an older file as it was.
    if (!WriteFileAtomically(path, text))
    {
        m_errorStream.clear();
        m_errorStream << "Error: Can not open file: " << path << "\n";
        return false;
    }
    return written;
}

} // namespace SWCP
