#pragma once

// SWC text without a project: Parser fills an SWCP::Graph from SWC text, Generator writes one as SWC text.
// Both keep a text of error messages that grows over the life of the object (GetErrorMessage returns all of
// it). The skeleton store's own SWC files follow other rules (SWCManager).
//
// Reading. Items follow one another: an empty line, a comment ("#" up to the line break, stored in `meta`
// without the "#") or a record of seven numbers (id, type, x, y, z, radius, parent). Integers are read as
// strtoll reads them with base 0 (so 010 is 8 and 0x10 is 16), reals as strtod reads them (always with '.' as
// the decimal point); white space before a number, line breaks included, is skipped, so a record may run over
// several lines, and a record does not consume the rest of its line. Reading starts by emptying the graph; a
// failed read leaves what was read before the failing item.
//
// Writing. Every vertex is one line " id type x y z radius parent" with its parent from the edges (-1 for
// none). A child with a second parent edge is hung the other way round: that edge's child becomes the parent
// of the edge's parent, and the old path above it is reversed; a loop met on the way is reported as
// "Loop detected!" and the text is still written.

#include <iosfwd>
#include <sstream>
#include <string>

#include "Volumes/SWCGraph.h"
#include "TsApi.h"

namespace SWCP
{

class TS_API Parser
{
public:
    bool ReadSWC(std::istream& input, Graph& graph);
    // `text` ends at its first NUL.
    bool ReadSWC(const char* text, Graph& graph);
    bool ReadSWCFromFile(const char* path, Graph& graph);
    std::string GetErrorMessage() const { return m_errorStream.str(); }

private:
    // One item at the cursor; false when it fails (a message may have been written).
    bool ParseLine(Graph& graph, bool& wroteMessage);
    bool ReadInteger(long long& value);
    bool ReadDouble(double& value);
    void SkipBlanks();
    void AppendUnexpectedSymbol();

    const char* m_cursor = nullptr;
    int32_t m_line = 0;
    std::stringstream m_errorStream;
};

class TS_API Generator
{
public:
    // Always true.
    bool Write(std::ostream& output, const Graph& graph);
    bool Write(std::string& output, const Graph& graph);
    // False, with a message, when the file cannot be created or the text cannot be written whole; an existing
    // file is replaced only by a complete text.
    bool WriteToFile(const char* path, const Graph& graph);
    std::string GetErrorMessage() const { return m_errorStream.str(); }

private:
    std::stringstream m_errorStream;
};

} // namespace SWCP
