// The file imports and exports of the annotation records, the onion series of the lineage tracks and the
// landmark edits: each switches to the experiment and hands the work to the installed batch service
// (ProjectFileIO/AnnotationBatch.h), which runs it on a manager of the owning kind loaded from this store.
// Nothing is kept here between calls.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "ProjectFileIO/AnnotationBatch.h"
#include "ProjectFileIO/ProjectMeta.h"
#include "Framework/QVAssert.h"

namespace fs = boost::filesystem;
using ProjectIO::AnnotationBatch;
using ProjectIO::AnnotationFile;
using ProjectIO::AnnotationFileRequest;
using ProjectIO::LandmarkEdit;

namespace
{
// Guards only the pointer below, never the work done through it. Install and Get hold it just long
// enough to swap or copy the pointer, so a long import does not block another thread that asks for
// the service.
std::mutex s_annotationBatchMutex;
// Empty until Install is called, and empty again after Install is given a null pointer. A default
// shared_ptr and a std::mutex are both constant-initialised, so Install may also be called while
// another file's static objects are being constructed.
std::shared_ptr<AnnotationBatch> s_annotationBatch;

// Gives the installed service, or logs a message and gives null. Each caller has to test the
// result before using it and turn null into its own failure value: false for files and edits,
// empty lists for ListLandmarks. The landmark edits come through here too, so the message can
// appear without any file being involved.
std::shared_ptr<AnnotationBatch> ProjectMetaBatchService()
{
    std::shared_ptr<AnnotationBatch> batch = AnnotationBatch::Get();
    if (!batch)
        Print(2, "Annotation files cannot be read or written: the annotation managers are not part of this "
                 "program\n");
    return batch;
}
} // namespace

// Replaces whatever service was installed before. An operation already running keeps its own
// shared_ptr, so the old service lives until that operation ends.
void AnnotationBatch::Install(std::shared_ptr<AnnotationBatch> batch)
{
    std::lock_guard<std::mutex> lock(s_annotationBatchMutex);
    // If this drops the last owner of the previous service, its destructor runs while the mutex is
    // held. Such a destructor must not call Get or Install, since the mutex is not recursive.
    s_annotationBatch = std::move(batch);
}

std::shared_ptr<AnnotationBatch> AnnotationBatch::Get()
{
    std::lock_guard<std::mutex> lock(s_annotationBatchMutex);
    // The copy is made under the lock, and its reference count keeps the service alive for the
    // caller even if Install replaces it a moment later.
    return s_annotationBatch;
}

// [SECTION] Files

namespace
{
// Fills in everything a request needs except the volume size, which RunAnnotationFile sets
// afterwards because only the Vaa3D imports supply one.
AnnotationFileRequest ProjectMetaRequest(AnnotationFile kind, std::vector<fs::path> paths,
                                         const ProjectIO::CoordinateFrame& frame, const std::string& projectName)
{
    AnnotationFileRequest request;
    request.kind = kind;
    request.paths = std::move(paths);
    request.frame = frame;
    request.projectName = projectName;
    return request;
}
} // namespace

// The common path of every file import and export here. It gives false for an unregistered
// experiment, for a missing service, or when the service itself answers false, and the result does
// not tell these apart. The experiment stays current in every case after the switch, failures
// included.
bool ProjectMeta::RunAnnotationFile(const std::string& experiment, AnnotationFile kind, bool import,
                                    std::vector<fs::path> paths, glm::vec3 volumeSize)
{
    // This has to come first: the service gets the store handle but no experiment name, so the
    // current experiment is its only way to know which records are meant.
    if (!SwitchExperiment(experiment))
        return false;
    const std::shared_ptr<AnnotationBatch> batch = ProjectMetaBatchService();
    if (!batch)
        return false;
    // GetProjectName is pure virtual and answered by the back-end, so this method must not be
    // reached from a constructor or destructor of ProjectMeta.
    AnnotationFileRequest request = ProjectMetaRequest(kind, std::move(paths), m_coordinateFrame, GetProjectName());
    // Stays (0, 0, 0), the default argument in the header, unless the caller passed a size.
    request.volumeSize = volumeSize;
    // The kind names the format and the record family but not the direction. CountsCSV, for
    // example, serves both ImportCountCSV and ExportCountCSV, so the flag alone decides whether
    // the file is read or written.
    return import ? batch->Import(m_dbAccessor, request) : batch->Export(m_dbAccessor, request);
}

bool ProjectMeta::ExportCountJSON(const std::string& experiment, const std::string& path)
{
    // The braces build a list of exactly one path. An empty string still gives one entry, an empty
    // path, and not an empty list; the same holds for the other single-file methods below.
    return RunAnnotationFile(experiment, AnnotationFile::CountsJSON, false, {fs::path(path)});
}

bool ProjectMeta::ExportCountCSV(const std::string& experiment, const std::string& path)
{
    return RunAnnotationFile(experiment, AnnotationFile::CountsCSV, false, {fs::path(path)});
}

bool ProjectMeta::ImportCountJSON(const std::string& experiment, const std::string& path)
{
    return RunAnnotationFile(experiment, AnnotationFile::CountsJSON, true, {fs::path(path)});
}

bool ProjectMeta::ImportCountCSV(const std::string& experiment, const std::string& path)
{
    return RunAnnotationFile(experiment, AnnotationFile::CountsCSV, true, {fs::path(path)});
}

bool ProjectMeta::ImportCountCSVFromVaa3D(const std::string& experiment, const std::string& path,
                                          glm::vec3 volumeSize)
{
    // The volume size is handed on unchanged and unchecked. This and ImportSkeletonSWCFromVaa3D
    // are the two methods that pass one.
    return RunAnnotationFile(experiment, AnnotationFile::CountsVaa3D, true, {fs::path(path)}, volumeSize);
}

bool ProjectMeta::ExportLineageTracksCSV(const std::string& experiment, const std::string& path)
{
    return RunAnnotationFile(experiment, AnnotationFile::LineageCSV, false, {fs::path(path)});
}

bool ProjectMeta::ImportLineageTracksCSV(const std::string& experiment, const std::string& path)
{
    return RunAnnotationFile(experiment, AnnotationFile::LineageCSV, true, {fs::path(path)});
}

// Bypasses RunAnnotationFile because the positions come from memory and there is no path to put in
// a request. The coordinate frame, which a request would carry, is therefore passed as its own
// argument.
bool ProjectMeta::AddOnionSeries(const std::string& experiment, const std::map<int, glm::vec3>& positions)
{
    if (!SwitchExperiment(experiment))
        return false;
    const std::shared_ptr<AnnotationBatch> batch = ProjectMetaBatchService();
    // The null test must stand on the left: && then skips the call and the method gives false when
    // no service is installed.
    return batch && batch->AddOnionSeries(m_dbAccessor, positions, m_coordinateFrame);
}

bool ProjectMeta::ExportTraceJSON(const std::string& experiment, const std::string& path)
{
    return RunAnnotationFile(experiment, AnnotationFile::TracesJSON, false, {fs::path(path)});
}

bool ProjectMeta::ExportTraceCSV(const std::string& experiment, const std::string& path)
{
    return RunAnnotationFile(experiment, AnnotationFile::TracesCSV, false, {fs::path(path)});
}

bool ProjectMeta::ImportTraceJSON(const std::string& experiment, const std::string& path)
{
    return RunAnnotationFile(experiment, AnnotationFile::TracesJSON, true, {fs::path(path)});
}

bool ProjectMeta::ImportTraceCSV(const std::string& experiment, const std::string& path)
{
    return RunAnnotationFile(experiment, AnnotationFile::TracesCSV, true, {fs::path(path)});
}

bool ProjectMeta::ExportMeasurementJSON(const std::string& experiment, const std::string& path)
{
    return RunAnnotationFile(experiment, AnnotationFile::MeasurementsJSON, false, {fs::path(path)});
}

bool ProjectMeta::ExportMeasurementCSV(const std::string& experiment, const std::string& path)
{
    return RunAnnotationFile(experiment, AnnotationFile::MeasurementsCSV, false, {fs::path(path)});
}

bool ProjectMeta::ImportMeasurementJSON(const std::string& experiment, const std::string& path)
{
    return RunAnnotationFile(experiment, AnnotationFile::MeasurementsJSON, true, {fs::path(path)});
}

bool ProjectMeta::ImportMeasurementCSV(const std::string& experiment, const std::string& path)
{
    return RunAnnotationFile(experiment, AnnotationFile::MeasurementsCSV, true, {fs::path(path)});
}

bool ProjectMeta::ExportSkeletonHOC(const std::string& experiment, const std::string& path)
{
    return RunAnnotationFile(experiment, AnnotationFile::SkeletonHOC, false, {fs::path(path)});
}

bool ProjectMeta::ExportSkeletonSWC(const std::string& experiment, const std::string& path)
{
    return RunAnnotationFile(experiment, AnnotationFile::SkeletonSWC, false, {fs::path(path)});
}

bool ProjectMeta::ExportSkeletonCSV(const std::string& experiment, const std::string& path)
{
    return RunAnnotationFile(experiment, AnnotationFile::SkeletonCSV, false, {fs::path(path)});
}

// Two files beside each other, never the given path itself: "<stem>_adjacency.csv" and "<stem>_positions.csv"
// in the path's folder (only the last extension is dropped from the name).
bool ProjectMeta::ExportAdjacencyListCSV(const std::string& experiment, const std::string& path)
{
    const fs::path given(path);
    const fs::path folder = given.parent_path();
    const std::string stem = given.stem().string();
    // The order matters, as the paths carry no other mark of their role: adjacency first,
    // positions second. For "/data/run.v2.csv" the folder is "/data" and the stem "run.v2", giving
    // "/data/run.v2_adjacency.csv" and "/data/run.v2_positions.csv". A bare "run.csv" has an empty
    // folder, so both files get relative names.
    return RunAnnotationFile(experiment, AnnotationFile::AdjacencyCSV, false,
                             {folder / (stem + "_adjacency.csv"), folder / (stem + "_positions.csv")});
}

bool ProjectMeta::ImportSkeletonSWC(const std::string& experiment, const std::vector<std::string>& paths)
{
    // The range constructor turns each string into a path, keeping order and duplicates. An empty
    // list is not caught here and reaches the service as a request without paths.
    return RunAnnotationFile(experiment, AnnotationFile::SkeletonSWC, true,
                             std::vector<fs::path>(paths.begin(), paths.end()));
}

bool ProjectMeta::ImportSkeletonSWCFromVaa3D(const std::string& experiment, const std::string& path,
                                             glm::vec3 volumeSize)
{
    return RunAnnotationFile(experiment, AnnotationFile::SkeletonVaa3D, true, {fs::path(path)}, volumeSize);
}

bool ProjectMeta::ImportSkeletonHOC(const std::string& experiment, const std::vector<std::string>& paths)
{
    return RunAnnotationFile(experiment, AnnotationFile::SkeletonHOC, true,
                             std::vector<fs::path>(paths.begin(), paths.end()));
}

bool ProjectMeta::ImportLabelsCSV(const std::string& experiment, const std::string& path)
{
    return RunAnnotationFile(experiment, AnnotationFile::LabelsCSV, true, {fs::path(path)});
}

bool ProjectMeta::ExportLabelsCSV(const std::string& experiment, const std::string& path)
{
    return RunAnnotationFile(experiment, AnnotationFile::LabelsCSV, false, {fs::path(path)});
}

bool ProjectMeta::ImportLandmarksCSV(const std::string& experiment, const std::string& path)
{
    // The import has a single kind, while the exports below use three others: basic CSV, placed
    // CSV and placed TPS. No export here uses LandmarksCSV.
    return RunAnnotationFile(experiment, AnnotationFile::LandmarksCSV, true, {fs::path(path)});
}

bool ProjectMeta::ExportBasicLandmarksCSV(const std::string& experiment, const std::string& path)
{
    return RunAnnotationFile(experiment, AnnotationFile::BasicLandmarksCSV, false, {fs::path(path)});
}

bool ProjectMeta::ExportPlacedLandmarksCSV(const std::string& experiment, const std::string& path)
{
    return RunAnnotationFile(experiment, AnnotationFile::PlacedLandmarksCSV, false, {fs::path(path)});
}

bool ProjectMeta::ExportPlacedLandmarksTPS(const std::string& experiment, const std::string& path)
{
    return RunAnnotationFile(experiment, AnnotationFile::PlacedLandmarksTPS, false, {fs::path(path)});
}

// The table goes under "multivariateData::<stem>"; the stem becomes the project's "mvdName" once the table is
// stored, so a file that cannot be read leaves the project showing the table it showed before.
bool ProjectMeta::ImportMultivariateDataCSV(const std::string& experiment, const std::string& path)
{
    if (!RunAnnotationFile(experiment, AnnotationFile::MultivariateCSV, true, {fs::path(path)}))
        return false;
    // Takes no experiment name and relies on RunAnnotationFile having left the right one current.
    // The stem drops only the last extension, so "/data/cells.v2.csv" gives "cells.v2", which must
    // match the name the table was stored under. The answer is that of this write, so false can
    // also follow a stored table.
    return m_dbAccessor.SetStringInExperiment("mvdName", fs::path(path).stem().string());
}

// [SECTION] Landmarks

bool ProjectMeta::EditLandmarks(const std::string& experiment, const LandmarkEdit& edit)
{
    if (!SwitchExperiment(experiment))
        return false;
    const std::shared_ptr<AnnotationBatch> batch = ProjectMetaBatchService();
    // Unlike the file requests, an edit carries neither the coordinate frame nor the project name.
    return batch && batch->EditLandmarks(m_dbAccessor, edit);
}

// Nothing is cached: each call switches the experiment and asks the service for all the lists
// again. An unregistered experiment and a missing service both give empty lists.
ProjectIO::LandmarkLists ProjectMeta::ListLandmarks(const std::string& experiment)
{
    if (!SwitchExperiment(experiment))
        return {};
    const std::shared_ptr<AnnotationBatch> batch = ProjectMetaBatchService();
    return batch ? batch->ListLandmarks(m_dbAccessor) : ProjectIO::LandmarkLists{};
}

namespace
{
// Sets the two fields shared by the named edits and leaves the rest at the defaults of
// LandmarkEdit. Callers then fill in just the fields their kind uses, so a new kind with its own
// data must set it after this call.
LandmarkEdit ProjectMetaEdit(LandmarkEdit::Kind kind, const std::string& name = {})
{
    LandmarkEdit edit;
    edit.kind = kind;
    edit.name = name;
    return edit;
}
} // namespace

bool ProjectMeta::CreateLandmark(const std::string& experiment, const std::string& name, const glm::ivec3& color,
                                 bool multiPlacement)
{
    LandmarkEdit edit = ProjectMetaEdit(LandmarkEdit::Kind::Create, name);
    edit.color = color;
    edit.flag = multiPlacement;
    return EditLandmarks(experiment, edit);
}

bool ProjectMeta::CreateLandmarks(const std::string& experiment, int count, const glm::ivec3& color,
                                  bool multiPlacement)
{
    // The name stays empty, since one edit stands for several landmarks. The count is passed on as
    // given, zero and negative values included.
    LandmarkEdit edit = ProjectMetaEdit(LandmarkEdit::Kind::CreateMany);
    edit.count = count;
    edit.color = color;
    edit.flag = multiPlacement;
    return EditLandmarks(experiment, edit);
}

bool ProjectMeta::CreatePatchLandmark(const std::string& experiment, const std::string& name,
                                      const glm::ivec3& color)
{
    LandmarkEdit edit = ProjectMetaEdit(LandmarkEdit::Kind::CreatePatch, name);
    edit.color = color;
    return EditLandmarks(experiment, edit);
}

bool ProjectMeta::DeleteLandmark(const std::string& experiment, const std::string& name)
{
    return EditLandmarks(experiment, ProjectMetaEdit(LandmarkEdit::Kind::Delete, name));
}

void ProjectMeta::DeleteAllLandmarks(const std::string& experiment)
{
    // The result is dropped because the method is void. A failed switch or a missing service shows
    // only through the assertion or the log; the two deletes below behave alike.
    EditLandmarks(experiment, ProjectMetaEdit(LandmarkEdit::Kind::DeleteAll));
}

void ProjectMeta::DeleteAllPatchLandmarks(const std::string& experiment)
{
    EditLandmarks(experiment, ProjectMetaEdit(LandmarkEdit::Kind::DeleteAllPatches));
}

void ProjectMeta::DeleteAllPointLandmarks(const std::string& experiment)
{
    EditLandmarks(experiment, ProjectMetaEdit(LandmarkEdit::Kind::DeleteAllPoints));
}

bool ProjectMeta::RenameLandmark(const std::string& experiment, const std::string& name, const std::string& newName)
{
    // The edit's name is the present one, used to find the landmark; the new one travels
    // separately in newName.
    LandmarkEdit edit = ProjectMetaEdit(LandmarkEdit::Kind::Rename, name);
    edit.newName = newName;
    return EditLandmarks(experiment, edit);
}

bool ProjectMeta::ChangeLandmarkColor(const std::string& experiment, const std::string& name,
                                      const glm::ivec3& color)
{
    LandmarkEdit edit = ProjectMetaEdit(LandmarkEdit::Kind::Color, name);
    edit.color = color;
    return EditLandmarks(experiment, edit);
}

bool ProjectMeta::ChangePatchLandmarkSize(const std::string& experiment, const std::string& name, int x, int y)
{
    LandmarkEdit edit = ProjectMetaEdit(LandmarkEdit::Kind::PatchSize, name);
    edit.x = x;
    edit.y = y;
    return EditLandmarks(experiment, edit);
}

bool ProjectMeta::ChangePointLandmarkMultiPlacement(const std::string& experiment, const std::string& name,
                                                    bool multiPlacement)
{
    LandmarkEdit edit = ProjectMetaEdit(LandmarkEdit::Kind::MultiPlacement, name);
    // The same field that CreateLandmark uses for its multiPlacement argument.
    edit.flag = multiPlacement;
    return EditLandmarks(experiment, edit);
}

std::vector<std::string> ProjectMeta::GetPointLandmarkLabels(const std::string& experiment)
{
    // Loads every list and keeps one, which is moved out of the temporary result. Labels and
    // colours fetched by separate calls match index by index only if no landmark edit happens
    // between the calls.
    return ListLandmarks(experiment).pointLabels;
}

std::vector<std::string> ProjectMeta::GetPatchLandmarkLabels(const std::string& experiment)
{
    return ListLandmarks(experiment).patchLabels;
}

std::vector<glm::ivec3> ProjectMeta::GetPointLandmarkColors(const std::string& experiment)
{
    return ListLandmarks(experiment).pointColors;
}

std::vector<glm::ivec3> ProjectMeta::GetPatchLandmarkColors(const std::string& experiment)
{
    return ListLandmarks(experiment).patchColors;
}

std::vector<std::pair<int, int>> ProjectMeta::GetPatchLandmarkSizes(const std::string& experiment)
{
    return ListLandmarks(experiment).patchSizes;
}

std::vector<bool> ProjectMeta::GetAreLandmarksMultiPlacement(const std::string& experiment)
{
    // Lines up with the point labels and colours, not with the patch lists. The elements of
    // std::vector<bool> are packed bits, so callers cannot bind a bool& to one.
    return ListLandmarks(experiment).pointMultiPlacement;
}

int ProjectMeta::GetNumberOfLandmarks(const std::string& experiment)
{
    // Uses the service's own record count instead of adding up the sizes of the label lists.
    return ListLandmarks(experiment).records;
}
