#pragma once

// The batch work on the annotations of a project that is not open in the scene: file imports and exports,
// the onion series of the lineage tracks and the landmark edits. Each runs on a short-lived manager of the
// kind that owns the records, detached from any scene, loaded from the given store handle and writing through
// to it; the manager is gone when the call returns.
//
// The managers stand above this layer: the annotation layer installs the batch service
// (Annotations/AnnotationBatch/ProjectAnnotationBatch.cpp); without one every call of ProjectMeta that needs it
// fails with its failure value and a log line.
//
// Every call works on the store handle's current experiment: the caller has switched to it.

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <glm/glm.hpp>

#include "ProjectFileIO/CoordinateFrame.h"
#include "ProjectFileIO/DBAccessor.h"
#include "TsApi.h"

namespace ProjectIO
{

// The files a batch call reads or writes, by owner and form.
enum class AnnotationFile : int
{
    CountsJSON,
    CountsCSV,
    CountsVaa3D,        // import only; positions relative to the volume size
    LineageCSV,
    TracesJSON,
    TracesCSV,
    MeasurementsJSON,
    MeasurementsCSV,    // the import does not convert positions
    SkeletonSWC,        // import: any number of files
    SkeletonVaa3D,      // import only
    SkeletonHOC,        // import: any number of files
    SkeletonCSV,        // export only
    AdjacencyCSV,       // export only: two files, the adjacency list and the vertex positions
    LabelsCSV,
    LandmarksCSV,       // import only
    BasicLandmarksCSV,  // export only
    PlacedLandmarksCSV, // export only
    PlacedLandmarksTPS, // export only
    MultivariateCSV,    // import only; the first line is a header
};

struct AnnotationFileRequest
{
    AnnotationFile kind = AnnotationFile::CountsCSV;
    std::vector<boost::filesystem::path> paths;
    CoordinateFrame frame;
    std::string projectName;
    glm::vec3 volumeSize = glm::vec3(0.0f);
};

// One change of the landmarks of the current experiment.
struct LandmarkEdit
{
    enum class Kind : int
    {
        Create,            // name, colour, multi-placement flag
        CreateMany,        // count, colour, multi-placement flag; nothing below 1
        CreatePatch,       // name, colour
        Delete,            // name
        DeleteAll,
        DeleteAllPatches,
        DeleteAllPoints,
        Rename,            // name, new name
        Color,             // name, colour
        PatchSize,         // name, x, y (patch landmarks only)
        MultiPlacement,    // name, flag (point landmarks only)
    };
    Kind kind = Kind::Create;
    std::string name;
    std::string newName;
    glm::ivec3 color = glm::ivec3(0);
    int count = 0;
    int x = 0;
    int y = 0;
    bool flag = false;
};

// The landmarks of the current experiment, point landmarks and patch landmarks each in the manager's order,
// so that the lists of one kind line up index by index.
struct LandmarkLists
{
    std::vector<std::string> pointLabels;
    std::vector<glm::ivec3> pointColors;
    std::vector<bool> pointMultiPlacement;
    std::vector<std::string> patchLabels;
    std::vector<glm::ivec3> patchColors;
    std::vector<std::pair<int, int>> patchSizes;
    // The stored landmark records of all three families.
    int records = 0;
};

class TS_API AnnotationBatch
{
public:
    virtual ~AnnotationBatch() = default;

    // True when the manager wrote every file of the request.
    virtual bool Export(const DBAccessor& db, const AnnotationFileRequest& request) = 0;
    // True when the manager read the files and stored what they hold.
    virtual bool Import(const DBAccessor& db, const AnnotationFileRequest& request) = 0;
    // One new lineage track through the positions (frame to position, in `frame`), stored at once.
    virtual bool AddOnionSeries(const DBAccessor& db, const std::map<int, glm::vec3>& positions,
                                const CoordinateFrame& frame) = 0;
    // True when the edit found what it names and stored the change (the creations and deletes always).
    virtual bool EditLandmarks(const DBAccessor& db, const LandmarkEdit& edit) = 0;
    virtual LandmarkLists ListLandmarks(const DBAccessor& db) = 0;

    // The installed service; null until the annotation layer installed one.
    static void Install(std::shared_ptr<AnnotationBatch> batch);
    static std::shared_ptr<AnnotationBatch> Get();
};

} // namespace ProjectIO
