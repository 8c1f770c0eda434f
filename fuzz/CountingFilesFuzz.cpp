// Arbitrary bytes as a counting-point import: the first byte picks the kind (CSV, JSON or marker CSV), the rest
// is the file. An import either replaces the stored points with what it read or changes nothing.
//
// Beyond the sanitizers' checks: a refused import leaves the stored point in place; an accepted one stores
// exactly its rows with the identifiers 0 to n - 1 and the next identifier n; what it stored exports to CSV and
// JSON and imports back to the same number of points (those of the named colours 0 to 7).
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "MetaStoreFuzz.h"
#include "Annotations/CountingPointManager/CountingPointManager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace MetaStoreFuzz;
    if (size < 1)
        return 0;
    StoreMeta& meta = Meta();
    static CountingPointManager* const s_manager = new CountingPointManager();
    CountingPointManager& manager = *s_manager;
    ProjectIO::DBAccessor& db = meta.Db();
    db.SetCurrentDirectory(ProjectIO::DBAccessor::k_defaultExperiment);
    manager.InjectDB(db);
    manager.InsertPoint(glm::vec3(1.0f, 2.0f, 3.0f), 2);
    const int kind = data[0] % 3;
    const fs::path input = WriteInput("input.txt", data + 1, size - 1);
    ProjectIO::CoordinateFrame frame(glm::vec3(0.5f, 1.0f, 2.0f), glm::vec3(64.0f, 32.0f, 16.0f));
    frame.SetOrigin(data[0] & 4 ? ProjectIO::CoordinateFrame::BottomLeft : ProjectIO::CoordinateFrame::Center);
    frame.SetUnits(data[0] & 8 ? ProjectIO::CoordinateFrame::Voxels : ProjectIO::CoordinateFrame::PhysicalUnits);
    bool imported = false;
    if (kind == 0)
        imported = manager.IngestCSV(input, frame);
    else if (kind == 1)
        imported = manager.IngestJSON(input, frame);
    else
        imported = manager.IngestCSVFromVaa3D(input, glm::vec3(100.0f, 100.0f, 50.0f));

    manager.InjectDB(db);
    const std::vector<CountingPointManager::ColorPoint> points = manager.GetCountPointList();
    if (!imported)
    {
        if (points.size() != 1 || points[0].color != 2 || manager.GetNextUniqueID() != 0)
            std::abort();
        return 0;
    }
    bool moderate = true;
    int32_t named = 0; // colours 0 to 7: exported under names that import back

    for (const CountingPointManager::ColorPoint& point : points)
    {
        if (point.uniqueID < 0 || point.uniqueID >= static_cast<int32_t>(points.size()))
            std::abort();
        for (int a = 0; a < 3; ++a)
            moderate = moderate && std::fabs(point.position[a]) < 1e30f;
        named += point.color >= 0 && point.color <= 7;
    }
    if (manager.GetNextUniqueID() != static_cast<int32_t>(points.size()) ||
        manager.GetTotalCount() != static_cast<int32_t>(points.size()))
        std::abort();

    // Positions near the float limit may leave the float range in the export's frame; only the others must
    // come back.
    if (!moderate || named == 0)
        return 0;
    const fs::path csv = Folder() / "exported.csv";
    const fs::path json = Folder() / "exported.json";
    if (!manager.DumpCSV(csv, frame) || !manager.DumpJSON(json, frame))
        std::abort();
    if (!manager.IngestCSV(csv, frame) || manager.GetTotalCount() != named)
        std::abort();
    if (!manager.IngestJSON(json, frame) || manager.GetTotalCount() != named)
        std::abort();
    return 0;
}
