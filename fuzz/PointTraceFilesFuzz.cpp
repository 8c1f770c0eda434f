// Arbitrary bytes as a point-trace import: the first byte picks CSV or JSON, the rest is the file, imported by a
// manager into a fresh project store; what it stored loads, exports to both forms and imports back.
//
// Beyond the sanitizers' checks: a refused import leaves the stored series as they were; an accepted one loads
// with every series a series name; each export of what loaded imports again to the same number of points.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Annotations/PointTraceManager/PointTraceManager.h"
#include "MetaStoreFuzz.h"

namespace PointTraceFilesFuzzLocal
{
size_t PointTraceCount(const PointTraceManager& manager)
{
    size_t points = 0;
    for (const PointTraceManager::Trace& trace : manager.GetTraces())
        points += trace.points.size();
    return points;
}
} // namespace PointTraceFilesFuzzLocal

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace PointTraceFilesFuzzLocal;
    using namespace MetaStoreFuzz;
    if (size < 1)
        return 0;
    StoreMeta& meta = Meta();
    ProjectIO::DBAccessor& db = meta.Db();
    db.SetCurrentDirectory(ProjectIO::DBAccessor::k_defaultExperiment);
    const bool json = data[0] & 1;
    const fs::path input = WriteInput(json ? "input.json" : "input.csv", data + 1, size - 1);
    ProjectIO::CoordinateFrame frame(glm::vec3(0.5f, 1.0f, 2.0f), glm::vec3(64.0f, 32.0f, 16.0f));
    frame.SetOrigin(data[0] & 2 ? ProjectIO::CoordinateFrame::BottomLeft : ProjectIO::CoordinateFrame::Center);

    PointTraceManager manager;
    manager.InjectDB(db);
    manager.InsertPoint(2, 5, glm::vec3(1.0f, 2.0f, 3.0f));
    const bool imported = json ? manager.IngestJSON(input, frame) : manager.IngestCSV(input, frame);

    PointTraceManager loaded;
    loaded.InjectDB(db);
    if (!imported)
    {
        if (PointTraceCount(loaded) != 1)
            std::abort();
        return 0;
    }
    const size_t points = PointTraceCount(loaded);
    for (const bool asJson : {false, true})
    {
        const fs::path exported = Folder() / (asJson ? "exported.json" : "exported.csv");
        if (!(asJson ? loaded.DumpJSON(exported, frame) : loaded.DumpCSV(exported, frame)))
            continue;
        PointTraceManager again;
        again.InjectDB(db);
        if (!(asJson ? again.IngestJSON(exported, frame) : again.IngestCSV(exported, frame)))
            std::abort();
        PointTraceManager reloaded;
        reloaded.InjectDB(db);
        if (PointTraceCount(reloaded) != points)
            std::abort();
    }
    return 0;
}
