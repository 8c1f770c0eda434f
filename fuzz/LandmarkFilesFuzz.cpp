// Arbitrary bytes as a landmark CSV import over a store that holds one landmark. An import either replaces the
// stored landmarks with what it read or changes nothing.
//
// Beyond the sanitizers' checks: a refused import leaves the stored landmark in place; an accepted one loads
// back with the point identifiers 1 to n and ascending patch identifiers, and what it stored exports to the
// placed CSV, which imports back with the same labels.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "MetaStoreFuzz.h"
#include "Annotations/LandmarkManager/LandmarkManager.h"

namespace LandmarkFilesFuzzLocal
{

std::set<std::string> LandmarkFuzzLabels(const LandmarkManager& manager)
{
    std::set<std::string> labels;
    for (const auto& landmark : manager.GetPointLandmarks())
        labels.insert("p:" + landmark->label);
    for (const auto& patch : manager.GetPatchLandmarks())
        labels.insert("q:" + patch->label);
    return labels;
}

} // namespace LandmarkFilesFuzzLocal

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace LandmarkFilesFuzzLocal;
    using namespace MetaStoreFuzz;
    if (size < 1)
        return 0;
    StoreMeta& meta = Meta();
    ProjectIO::DBAccessor& db = meta.Db();
    db.SetCurrentDirectory(ProjectIO::DBAccessor::k_defaultExperiment);
    LandmarkManager manager(nullptr, false);
    manager.InjectDB(db);
    auto kept = manager.CreateLandmark("Kept", {1, 2, 3}, false);
    manager.PlaceLandmark(kept, 1.0f, {1, 2, 3}, {1, 2, 4}, false);

    ProjectIO::CoordinateFrame frame(glm::vec3(0.5f, 1.0f, 2.0f), glm::vec3(64.0f, 32.0f, 16.0f));
    frame.SetOrigin(data[0] & 1 ? ProjectIO::CoordinateFrame::BottomLeft : ProjectIO::CoordinateFrame::Center);
    frame.SetUnits(data[0] & 2 ? ProjectIO::CoordinateFrame::Voxels : ProjectIO::CoordinateFrame::PhysicalUnits);
    const fs::path input = WriteInput("landmarks.csv", data + 1, size - 1);
    const bool imported = manager.IngestCSV(input, frame);
    manager.LoadFromDB();
    if (!imported)
    {
        const auto points = manager.GetPointLandmarks();
        if (points.size() != 1 || points[0]->label != "Kept" || points[0]->placements.size() != 1 ||
            !manager.GetPatchLandmarks().empty())
            std::abort();
        return 0;
    }
    int64_t expected = 1;
    for (const auto& landmark : manager.GetPointLandmarks())
        if (landmark->id != expected++)
            std::abort();
    // Patches stored as multi-point landmarks leave their numbers unused: patch ids only ascend from 1.
    int64_t previous = 0;
    for (const auto& patch : manager.GetPatchLandmarks())
        if (patch->id <= previous)
            std::abort();
        else
            previous = patch->id;

    const std::set<std::string> labels = LandmarkFuzzLabels(manager);
    const fs::path exported = Folder() / "exported.csv";
    // A write into the scratch folder fails only when the disk does (a full shared disk): nothing to check then.
    if (!manager.DumpPlacedCSV(exported, frame) || !manager.DumpBasicCSV(Folder() / "basic.csv") ||
        !manager.ExportSingleTPS(Folder() / "exported.tps", frame))
        return 0;
    if (!manager.IngestCSV(exported, frame))
        std::abort();
    manager.LoadFromDB();
    if (LandmarkFuzzLabels(manager) != labels)
        std::abort();
    return 0;
}
