// Arbitrary bytes as a JSON file of traced neurons (neurons with a soma and axon and dendrite sample lists),
// read into a skeleton in memory.
//
// Beyond the sanitizers' checks (signed overflow of the running numbers among them): a refused file leaves the
// skeleton empty; the components of an accepted one hold no more vertices than it has, and a walk finishes.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "Annotations/SWCManager/SWCManager.h"
#include "FuzzScratchFolder.h"
#include "Framework/QVAssert.h"

namespace TracedNeuronJsonFuzzLocal
{
void QuietNeuronLog(const char*, va_list) {}

const boost::filesystem::path& NeuronFuzzFolder()
{
    static const FuzzScratchFolder s_folder("ts-neuron-fuzz");
    return s_folder.Path();
}
} // namespace TracedNeuronJsonFuzzLocal

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace TracedNeuronJsonFuzzLocal;
    LoggingFunc = QuietNeuronLog;
    const boost::filesystem::path input = NeuronFuzzFolder() / "input.json";
    std::ofstream(input.string(), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), std::streamsize(size));

    SWCManager manager;
    if (!manager.ImportDragAndDroppedMouseLightJSON(input.string()))
    {
        if (!manager.GetGraph().vertices.empty())
            std::abort();
        return 0;
    }
    size_t members = 0;
    for (const auto& [component, ids] : manager.GetComponentMembers())
        members += ids.size();
    if (members > manager.GetGraph().vertices.size())
        std::abort();
    std::map<int64_t, bool> visited;
    if (!manager.GetGraph().vertices.empty())
        manager.Dfs(manager.GetGraph().vertices.front(), visited, -1);
    return 0;
}
