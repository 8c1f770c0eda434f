// Arbitrary bytes as a measurement CSV file and as a measurement JSON file, each imported by a manager without
// a Core into a project's store, loaded, exported and imported again. A JSON file that does not parse, or whose
// members have the wrong kinds, may only be refused, leaving the store as it was.
//
// Beyond the sanitizers' checks: an import that succeeds loads, and the export of what it loaded imports again.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Annotations/MeasuringToolManager/MeasuringToolManager.h"
#include "MetaStoreFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace MetaStoreFuzz;
    StoreMeta& meta = Meta();
    ProjectIO::DBAccessor& db = meta.Db();
    db.SetCurrentDirectory(ProjectIO::DBAccessor::k_defaultExperiment);
    db.PutVec3("voxelSize", glm::vec3(0.5f, 1.0f, 2.0f));
    const ProjectIO::CoordinateFrame frame(glm::vec3(0.5f, 1.0f, 2.0f), glm::vec3(16.0f));

    const fs::path csv = WriteInput("input.csv", data, size);
    {
        MeasuringToolManager manager;
        manager.LoadFromDB(db);
        if (!manager.IngestCSV(csv))
            std::abort(); // the file exists: a CSV import always succeeds
        MeasuringToolManager loaded;
        loaded.LoadFromDB(db);
        const fs::path exported = Folder() / "exported.csv";
        if (loaded.DumpCSV(exported, ProjectIO::CoordinateFrame()) && !loaded.IngestCSV(exported))
            std::abort();
    }

    const fs::path json = WriteInput("input.json", data, size);
    MeasuringToolManager manager;
    manager.LoadFromDB(db);
    if (!manager.IngestJSON(json, frame))
        return 0;
    MeasuringToolManager loaded;
    loaded.LoadFromDB(db);
    const fs::path exported = Folder() / "exported.json";
    if (loaded.DumpJSON(exported, frame) && !loaded.IngestJSON(exported, frame))
        std::abort();
    return 0;
}
