/*
 * Answers export, import, edit and listing requests for a project's annotations by choosing the
 * manager that matches the request's kind and calling one of its methods. Work on a manager
 * happens in a lambda: the manager is a local there, it gets the store handle first, and only then
 * does it dump, ingest or change anything. AnnotationBatchGuarded runs these lambdas, so a
 * standard exception ends as a log line and a false result instead of reaching the caller. A
 * static initialiser at the end registers one shared instance with the project store's service
 * interface.
 */
#include "Annotations/AnnotationBatch/ProjectAnnotationBatch.h"

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "Annotations/CountingPointManager/CountingPointManager.h"
#include "Annotations/LabelManager/LabelManager.h"
#include "Annotations/LandmarkManager/LandmarkManager.h"
#include "Annotations/LineageTrackingManager/LineageTrackingManager.h"
#include "Annotations/MeasuringToolManager/MeasuringToolManager.h"
#include "Tables/MultivariateData/MVDLoader.h"
#include "Annotations/PointTraceManager/PointTraceManager.h"
#include "Annotations/SWCManager/SWCManager.h"
#include "ProjectFileIO/AnnotationBatch.h"
#include "Framework/QVAssert.h"

namespace fs = boost::filesystem;
using ProjectIO::AnnotationFile;
using ProjectIO::AnnotationFileRequest;
using ProjectIO::DBAccessor;
using ProjectIO::LandmarkEdit;
using ProjectIO::LandmarkLists;

namespace
{
// The lineage colour of the tracks an onion series adds ("Blue").
constexpr int k_onionSeriesColorIndex = 5;

// Returns a reference, so the empty case needs an object that outlives the call: the
// function-local static. Otherwise the reference points into request.paths and holds only while
// the request lives and its list is unchanged.
const fs::path& AnnotationBatchFirst(const AnnotationFileRequest& request)
{
    static const fs::path none;
    return request.paths.empty() ? none : request.paths.front();
}

// Runs `work`; a record that does not read (the serialisation's error) or any other failure of a manager
// becomes a log line and false, with the manager gone.
template <typename Work>
bool AnnotationBatchGuarded(const char* what, Work&& work)
{
    // Only exceptions derived from std::exception stop here. The stack has unwound by the time the
    // handler prints, so a manager local to `work` is already destroyed. To the caller this false
    // looks the same as a false returned by `work` itself; the log line is what tells them apart.
    try
    {
        return work();
    }
    catch (const std::exception& error)
    {
        Print(2, "%s failed: %s\n", what, error.what());
        return false;
    }
}

// Has no data members, so one instance can serve every call and nothing loaded for one request
// carries over to the next.
class ProjectAnnotationBatch final : public ProjectIO::AnnotationBatch
{
public:
    // Returns what the chosen dump method reports. Except for AdjacencyCSV, which writes two
    // files, only the first path is used and further ones are ignored. An empty path list gives
    // false before the store is touched, without a log line.
    bool Export(const DBAccessor& db, const AnnotationFileRequest& request) override
    {
        if (request.paths.empty())
            return false;
        const fs::path& path = AnnotationBatchFirst(request);
        const ProjectIO::CoordinateFrame& frame = request.frame;
        // The lambda captures by reference, which works because the guard runs it before
        // returning. Keeping it for later would leave `path` and `frame` dangling.
        return AnnotationBatchGuarded("Exporting annotations", [&]() -> bool
        {
            switch (request.kind)
            {
            case AnnotationFile::CountsJSON:
            case AnnotationFile::CountsCSV:
            {
                CountingPointManager manager;
                manager.InjectDB(db);
                return request.kind == AnnotationFile::CountsJSON ? manager.DumpJSON(path, frame)
                                                                  : manager.DumpCSV(path, frame);
            }
            case AnnotationFile::LineageCSV:
            {
                LineageTrackingManager manager;
                manager.InjectDB(db);
                return manager.DumpCSV(path, frame);
            }
            case AnnotationFile::TracesJSON:
            case AnnotationFile::TracesCSV:
            {
                PointTraceManager manager;
                manager.InjectDB(db);
                return request.kind == AnnotationFile::TracesJSON ? manager.DumpJSON(path, frame)
                                                                  : manager.DumpCSV(path, frame);
            }
            case AnnotationFile::MeasurementsJSON:
            case AnnotationFile::MeasurementsCSV:
            {
                MeasuringToolManager manager;
                // This manager is filled through LoadFromDB, where the others in this switch use
                // InjectDB.
                manager.LoadFromDB(db);
                return request.kind == AnnotationFile::MeasurementsJSON ? manager.DumpJSON(path, frame)
                                                                        : manager.DumpCSV(path, frame);
            }
            case AnnotationFile::SkeletonSWC:
            case AnnotationFile::SkeletonHOC:
            case AnnotationFile::SkeletonCSV:
            case AnnotationFile::AdjacencyCSV:
            {
                SWCManager manager;
                manager.InjectDB(db);
                if (request.kind == AnnotationFile::SkeletonSWC)
                    return manager.DumpSWC(path, frame, request.projectName);
                if (request.kind == AnnotationFile::SkeletonHOC)
                    return manager.DumpHOC(path, frame, request.projectName);
                if (request.kind == AnnotationFile::SkeletonCSV)
                    return manager.DumpCSV(path, frame);
                // This kind needs two paths: the first takes the adjacency list, the second the
                // positions. With one path it returns false before either file is written.
                if (request.paths.size() < 2)
                    return false;
                // The positions are written even when the adjacency list could not be.
                const bool adjacency = manager.DumpAdjListCSV(request.paths[0]);
                const bool positions = manager.DumpPositionsCSV(request.paths[1], frame);
                // Both results are stored before they are combined. With the two calls written
                // directly into the &&, a failed adjacency list would skip the positions.
                return adjacency && positions;
            }
            case AnnotationFile::LabelsCSV:
            {
                LabelManager manager(nullptr);
                manager.InjectDB(db);
                return manager.DumpCSV(path);
            }
            case AnnotationFile::BasicLandmarksCSV:
            case AnnotationFile::PlacedLandmarksCSV:
            case AnnotationFile::PlacedLandmarksTPS:
            {
                LandmarkManager manager(nullptr, false);
                manager.InjectDB(db);
                // The basic list is written without the coordinate frame; both placed forms
                // receive it.
                if (request.kind == AnnotationFile::BasicLandmarksCSV)
                    return manager.DumpBasicCSV(path);
                if (request.kind == AnnotationFile::PlacedLandmarksCSV)
                    return manager.DumpPlacedCSV(path, frame);
                return manager.ExportSingleTPS(path, frame);
            }
            // Reached by the kinds that only Import handles: CountsVaa3D, SkeletonVaa3D,
            // LandmarksCSV and MultivariateCSV. A new kind that can be written needs its own case
            // above, or it ends here with false.
            default:
                Print(2, "Exporting annotations: this kind of file is only read\n");
                return false;
            }
        });
    }

    // Mirrors Export: the manager gets the store before it reads the file. Only SkeletonSWC and
    // SkeletonHOC pass on the whole path list; the other kinds read the first path and ignore the
    // rest.
    bool Import(const DBAccessor& db, const AnnotationFileRequest& request) override
    {
        if (request.paths.empty())
            return false;
        const fs::path& path = AnnotationBatchFirst(request);
        const ProjectIO::CoordinateFrame& frame = request.frame;
        return AnnotationBatchGuarded("Importing annotations", [&]() -> bool
        {
            switch (request.kind)
            {
            case AnnotationFile::CountsJSON:
            case AnnotationFile::CountsCSV:
            case AnnotationFile::CountsVaa3D:
            {
                CountingPointManager manager;
                manager.InjectDB(db);
                if (request.kind == AnnotationFile::CountsJSON)
                    return manager.IngestJSON(path, frame);
                if (request.kind == AnnotationFile::CountsCSV)
                    return manager.IngestCSV(path, frame);
                // The Vaa3D readers take request.volumeSize in place of the coordinate frame, so
                // the caller has to fill that field for this kind and for SkeletonVaa3D.
                return manager.IngestCSVFromVaa3D(path, request.volumeSize);
            }
            case AnnotationFile::LineageCSV:
            {
                LineageTrackingManager manager;
                manager.InjectDB(db);
                return manager.IngestCSV(path, frame);
            }
            case AnnotationFile::TracesJSON:
            case AnnotationFile::TracesCSV:
            {
                PointTraceManager manager;
                manager.InjectDB(db);
                return request.kind == AnnotationFile::TracesJSON ? manager.IngestJSON(path, frame)
                                                                  : manager.IngestCSV(path, frame);
            }
            case AnnotationFile::MeasurementsJSON:
            case AnnotationFile::MeasurementsCSV:
            {
                MeasuringToolManager manager;
                manager.LoadFromDB(db);
                // Only the JSON reader is given the frame; request.frame has no effect on a CSV
                // import of measurements.
                return request.kind == AnnotationFile::MeasurementsJSON ? manager.IngestJSON(path, frame)
                                                                        : manager.IngestCSV(path);
            }
            case AnnotationFile::SkeletonSWC:
            case AnnotationFile::SkeletonVaa3D:
            case AnnotationFile::SkeletonHOC:
            {
                SWCManager manager;
                manager.InjectDB(db);
                if (request.kind == AnnotationFile::SkeletonSWC)
                    return manager.IngestSWCs(request.paths, request.projectName, frame);
                if (request.kind == AnnotationFile::SkeletonVaa3D)
                    return manager.IngestSWCFromVaa3D(path, request.volumeSize, request.projectName);
                // IngestHOCs is given strings, so each path is converted, in the order of the
                // request.
                std::vector<std::string> files;
                for (const fs::path& file : request.paths)
                    files.push_back(file.string());
                return manager.IngestHOCs(files, request.projectName, frame);
            }
            case AnnotationFile::LabelsCSV:
            {
                LabelManager manager(nullptr);
                manager.InjectDB(db);
                return manager.IngestCSV(path);
            }
            case AnnotationFile::LandmarksCSV:
            {
                LandmarkManager manager(nullptr, false);
                manager.InjectDB(db);
                return manager.IngestCSV(path, frame);
            }
            case AnnotationFile::MultivariateCSV:
            {
                // `db` is a const reference, so the loader gets a local accessor that is not
                // const. No annotation manager takes part in this kind.
                DBAccessor store = db;
                return MVD::Loader::IngestFromCSV(store, path, true);
            }
            // Reached by the kinds that only Export handles: SkeletonCSV, AdjacencyCSV and the
            // basic and placed landmark files.
            default:
                Print(2, "Importing annotations: this kind of file is only written\n");
                return false;
            }
        });
    }

    // The lambda declares no return type, so it takes that of manager.AddOnionSeries, which has to
    // convert to bool for the guard. The manager receives the colour value looked up for the
    // index, not the index itself.
    bool AddOnionSeries(const DBAccessor& db, const std::map<int, glm::vec3>& positions,
                        const ProjectIO::CoordinateFrame& frame) override
    {
        return AnnotationBatchGuarded("Adding an onion series", [&]
        {
            LineageTrackingManager manager;
            manager.InjectDB(db);
            return manager.AddOnionSeries(positions, frame,
                                          LineageTrackingManager::GetLineageColorValue(k_onionSeriesColorIndex), true);
        });
    }

    // Applies one change per call. The kinds that create or delete return true once the manager's
    // call comes back without an exception, so true does not prove that a landmark was added or
    // removed. Color, PatchSize and MultiPlacement return false when the lookup yields no landmark
    // of the sort they need.
    bool EditLandmarks(const DBAccessor& db, const LandmarkEdit& edit) override
    {
        return AnnotationBatchGuarded("Changing the landmarks", [&]() -> bool
        {
            LandmarkManager manager(nullptr, false);
            manager.InjectDB(db);
            // Runs for every kind, though only Rename, Color, PatchSize and MultiPlacement use the
            // result. It has to follow InjectDB, which gives the manager the records to search.
            LandmarkManager::LandmarkSelection found = manager.GetLandmark(edit.name);
            switch (edit.kind)
            {
            case LandmarkEdit::Kind::Create:
                manager.CreateLandmark(edit.name, edit.color, edit.flag);
                return true;
            case LandmarkEdit::Kind::CreateMany:
                // A count below 1 is a request for nothing rather than a failure: with count 0 no
                // landmark is made and the answer is still true.
                if (edit.count >= 1)
                    manager.CreateLandmarks(edit.count, edit.color, edit.flag);
                return true;
            case LandmarkEdit::Kind::CreatePatch:
                manager.CreatePatch(edit.name, edit.color);
                return true;
            case LandmarkEdit::Kind::Delete:
                manager.DeleteLandmarkFromDB(edit.name);
                return true;
            case LandmarkEdit::Kind::DeleteAll:
                manager.DeleteAllLandmarks();
                return true;
            case LandmarkEdit::Kind::DeleteAllPatches:
                manager.DeleteAllPatchLandmarks();
                return true;
            case LandmarkEdit::Kind::DeleteAllPoints:
                manager.DeleteAllPointLandmarks();
                return true;
            case LandmarkEdit::Kind::Rename:
                // A selection of type 2 is refused here; the && then keeps RenameLandmark from
                // being called at all.
                return found.type != 2 && manager.RenameLandmark(found, edit.newName);
            case LandmarkEdit::Kind::Color:
                // The point is tried first, so if a selection held both a point and a patch, only
                // the point would change colour.
                if (found.point)
                {
                    found.point->color = edit.color;
                    // The save is what makes the change last: the manager goes away when the
                    // lambda returns, and a colour set only on the object in memory would go with
                    // it. The same holds for the other edits below that end in a save.
                    manager.SaveLandmarkToDB(found.point);
                    return true;
                }
                if (found.patch)
                {
                    found.patch->color = edit.color;
                    manager.SavePatchToDB(found.patch);
                    return true;
                }
                return false;
            case LandmarkEdit::Kind::PatchSize:
                // Extra grid points belong to patches, so a name that finds only a point gives
                // false and nothing is saved.
                if (!found.patch)
                    return false;
                manager.SetGridExtraPoints(found.patch, edit.x, edit.y);
                manager.SavePatchToDB(found.patch);
                return true;
            case LandmarkEdit::Kind::MultiPlacement:
                if (!found.point)
                    return false;
                found.point->isMultiPlacement = edit.flag;
                manager.SaveLandmarkToDB(found.point);
                return true;
            }
            // Each case above returns by itself, so this line is reached only by a Kind value that
            // has no case.
            return false;
        });
    }

    // Fills parallel lists: index i of the three point lists describes one point, and index i of
    // the three patch lists one patch, so the pushes in each loop must stay together. The guard's
    // result is dropped: after an exception the caller receives what was gathered up to then, and
    // the log line is the only sign of it.
    LandmarkLists ListLandmarks(const DBAccessor& db) override
    {
        LandmarkLists lists;
        AnnotationBatchGuarded("Listing the landmarks", [&]
        {
            LandmarkManager manager(nullptr, false);
            manager.InjectDB(db);
            for (const LandmarkManager::PointLandmarkPtr& point : manager.GetPointLandmarks())
            {
                lists.pointLabels.push_back(point->label);
                lists.pointColors.push_back(point->color);
                lists.pointMultiPlacement.push_back(point->isMultiPlacement);
            }
            for (const LandmarkManager::PatchLandmarkPtr& patch : manager.GetPatchLandmarks())
            {
                lists.patchLabels.push_back(patch->label);
                lists.patchColors.push_back(patch->color);
                lists.patchSizes.emplace_back(patch->extraPointsX, patch->extraPointsY);
            }
            std::vector<std::pair<std::string, LandmarkManager::PointLandmark>> points;
            std::map<std::string, LandmarkManager::PatchLandmark> patches;
            std::string prefix;
            // `records` is counted by reading the store again under each key prefix, not from the
            // lists above, so it can differ from their lengths. A family adds nothing when its
            // prefix cannot be made or its read reports false.
            for (const char* family : {"landmarks::", "landmarksOrdered::"})
                if (db.MakeExperimentKey(family, prefix) && manager.ReadPointRecordsWithPrefix(prefix, points))
                    lists.records += static_cast<int>(points.size());
            // Patch records are read into a map, so records that end up under the same key count
            // once.
            if (db.MakeExperimentKey("landmarksPatch::", prefix) && manager.ReadPatchRecordsWithPrefix(prefix, patches))
                lists.records += static_cast<int>(patches.size());
            return true;
        });
        return lists;
    }
};
} // namespace

// Runs during static initialisation through the constant below. The order of initialisation
// between translation units is not fixed, so work added here must not rely on globals defined
// elsewhere.
void InstallProjectAnnotationBatch()
{
    ProjectIO::AnnotationBatch::Install(std::make_shared<ProjectAnnotationBatch>());
}

namespace
{
// Installed when the library loads.
[[maybe_unused]] const bool k_projectAnnotationBatchInstalled = (InstallProjectAnnotationBatch(), true);
} // namespace
