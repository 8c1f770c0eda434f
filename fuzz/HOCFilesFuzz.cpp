// Arbitrary bytes as a morphology file in the HOC form, read by HOCReader; what it reads is written by HOCWriter
// and read again.
//
// Beyond the sanitizers' checks: a read that fails says why and leaves the graph as it was; the writer's text
// is always understood by the reader (a read-back can only find no point, when no vertex has an edge).
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/HOC/HOCReader.h"
#include "Annotations/HOC/HOCWriter.h"
#include "FuzzScratchFolder.h"
#include "Framework/QVAssert.h"

namespace HOCFilesFuzzLocal
{
void QuietHocLog(const char*, va_list) {}

const boost::filesystem::path& HocFuzzFolder()
{
    static const FuzzScratchFolder s_folder("ts-hoc-fuzz");
    return s_folder.Path();
}
} // namespace HOCFilesFuzzLocal

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace HOCFilesFuzzLocal;
    LoggingFunc = QuietHocLog;
    ConfigManager::SetStringVariable("swcTypes", "1:soma;2:axon;3:dendrite");
    const boost::filesystem::path input = HocFuzzFolder() / "input.hoc";
    std::ofstream(input.string(), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), std::streamsize(size));

    SWCP::Graph graph;
    graph.vertices = {{-7, 1, 0.0, 0.0, 0.0, 1.0f}};
    HOCReader reader(&graph);
    if (!reader.Read({input}))
    {
        if (reader.GetErrorMessage().empty() || graph.vertices.size() != 1 || graph.vertices[0].id != -7 ||
            !reader.GetSectionMapping().empty())
            std::abort();
        return 0;
    }
    if (!reader.GetErrorMessage().empty() || graph.vertices.empty())
        std::abort();

    std::map<int64_t, int64_t> numbers;
    for (const SWCP::Vertex& vertex : graph.vertices)
        numbers[vertex.id] = vertex.id + 1;
    const boost::filesystem::path written = HocFuzzFolder() / "written.hoc";
    HOCWriter writer(graph);
    if (!writer.Write(written, "Fuzz", numbers))
        return 0;
    SWCP::Graph again;
    HOCReader back(&again);
    if (!back.Read({written}) && back.GetErrorMessage().find("hold no point") == std::string::npos)
        std::abort();
    return 0;
}
