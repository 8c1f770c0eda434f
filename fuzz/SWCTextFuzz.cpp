// Arbitrary bytes as SWC text, read by the front end's parser and by the skeleton store's two file readers.
//
// Beyond the sanitizers' checks: whatever the parser reads, the generator writes again, and that text reads
// back as the same number of vertices; a read that fails reports why.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Annotations/SWCManager/SWCFileText.h"
#include "Annotations/SWCParser/SWCParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    SWCP::Parser parser;
    SWCP::Graph graph;
    const bool read = parser.ReadSWC(text.c_str(), graph);
    if (!read && parser.GetErrorMessage().empty())
        std::abort();

    SWCP::Generator generator;
    std::string written;
    generator.Write(written, graph);
    SWCP::Parser again;
    SWCP::Graph reread;
    if (!again.ReadSWC(written.c_str(), reread) || reread.vertices.size() != graph.vertices.size())
        std::abort();

    SWCFileText::ParsePlain(text);
    SWCFileText::ParsePhysical(text);
    return 0;
}
