// Experiments, cut planes, the coordinate frame, and the operations whose records belong to managers that this
// build does not hold yet. The small records and settings are in ProjectSettings.cpp, the render defaults and
// thresholds in RenderDefaults.cpp.

#include "ProjectFileIO/ProjectMeta.h"

#include <boost/filesystem/operations.hpp>

#include "ProjectFileIO/SafeName.h"
#include "QV/QVAssert.h"

namespace fs = boost::filesystem;

namespace
{
constexpr const char* k_cutPlaneListKey = "cutPlaneList";

// Copies the folder's tree; symbolic links are copied as links, never followed out of the tree.
void CopyFolder(const fs::path& from, const fs::path& to)
{
    boost::system::error_code error;
    if (!fs::is_directory(fs::symlink_status(from, error)))
        return;
    fs::create_directories(to, error);
    fs::copy(from, to,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing | fs::copy_options::copy_symlinks,
             error);
    if (error)
        Print(1, "Copying the meshes folder %s to %s failed: %s", from.string().c_str(), to.string().c_str(),
              error.message().c_str());
}
} // namespace

// [SECTION] Experiment switch

bool ProjectMeta::SwitchExperiment(const std::string& experiment)
{
    if (!m_dbAccessor.HasDirectory(experiment))
    {
        TSASSERT(false, "Specified dbAccessor directory does not exist");
        return false;
    }
    return m_dbAccessor.SetCurrentDirectory(experiment);
}

// [SECTION] Experiments

void ProjectMeta::DeleteExperiment(const std::string& experiment)
{
    // A stored name that is not one safe folder name, or an unset meshes folder, gives an empty path: no folder
    // is touched then, and the keys go regardless.
    const fs::path folder = ProjectIO::SafeChildPath(m_meshesFolder, experiment);
    if (!folder.empty())
    {
        // remove_all never follows a symbolic link out of the folder.
        boost::system::error_code error;
        fs::remove_all(folder, error);
        if (error)
            Print(1, "Deleting the meshes of experiment %s failed: %s", experiment.c_str(), error.message().c_str());
    }
    m_dbAccessor.DeleteDirectory(experiment);
}

void ProjectMeta::AddExperiment(const std::string& experiment)
{
    // Experiment names become folder names (meshes) and parts of file names (mask files).
    const std::string name = ProjectIO::ReduceToSafeName(experiment);
    if (name.empty() || !ProjectIO::DBAccessor::IsValidExperimentName(name))
    {
        Print(2, "AddExperiment: \"%s\" cannot be an experiment name", experiment.c_str());
        return;
    }
    if (name != experiment)
        Print(1, "AddExperiment: the experiment name \"%s\" is stored as \"%s\"", experiment.c_str(), name.c_str());
    m_dbAccessor.AddDirectory(name);
}

void ProjectMeta::SetExperiment(const std::string& experiment)
{
    m_dbAccessor.SetCurrentDirectory(experiment);
}

bool ProjectMeta::CopyAnnotations(const std::string& prefix, const std::string& source, const std::string& target)
{
    return m_dbAccessor.CopyAnnotations(prefix, source, target);
}

bool ProjectMeta::CopyExperiment(const std::string& source, const std::string& target)
{
    const fs::path from = ProjectIO::SafeChildPath(m_meshesFolder, source);
    const fs::path to = ProjectIO::SafeChildPath(m_meshesFolder, target);
    if (!from.empty() && !to.empty() && from != to)
        CopyFolder(from, to);
    return m_dbAccessor.CopyDirectory(source, target);
}

std::string ProjectMeta::GetCurrentExperiment()
{
    return m_dbAccessor.ReadCurrentExperiment();
}

std::vector<glm::vec4> ProjectMeta::GetCutplanes(const std::string& experiment)
{
    if (!SwitchExperiment(experiment))
        return {};
    return m_dbAccessor.GetVec4ListOrDefault(k_cutPlaneListKey, {});
}

void ProjectMeta::SetCoordinateFrame(const ProjectIO::CoordinateFrame& frame)
{
    m_coordinateFrame = frame;
}

bool ProjectMeta::IsSigned() const
{
    return false;
}

// [SECTION] Records of the annotation, mesh, structure, tag, label, landmark and mask managers. Those managers
// are not part of this build yet: every operation gives its failure value and touches nothing.

int ProjectMeta::GetNumberOfCounts(const std::string&) { return 0; }
void ProjectMeta::DeleteCounts(const std::string&) {}
bool ProjectMeta::ExportCountJSON(const std::string&, const std::string&) { return false; }
bool ProjectMeta::ExportCountCSV(const std::string&, const std::string&) { return false; }
bool ProjectMeta::ImportCountJSON(const std::string&, const std::string&) { return false; }
bool ProjectMeta::ImportCountCSV(const std::string&, const std::string&) { return false; }
bool ProjectMeta::ImportCountCSVFromVaa3D(const std::string&, const std::string&, glm::vec3) { return false; }
bool ProjectMeta::ImportCountLists(const std::vector<std::vector<glm::vec3>>&) { return false; }
int ProjectMeta::GetNumberOfLineageTracks(const std::string&) { return 0; }
void ProjectMeta::DeleteLineageTracks(const std::string&) {}
bool ProjectMeta::ExportLineageTracksCSV(const std::string&, const std::string&) { return false; }
bool ProjectMeta::ImportLineageTracksCSV(const std::string&, const std::string&) { return false; }
bool ProjectMeta::AddOnionSeries(const std::string&, const std::map<int, glm::vec3>&) { return false; }

int ProjectMeta::GetNumberOfTraces(const std::string&) { return 0; }
void ProjectMeta::DeleteTraces(const std::string&) {}
bool ProjectMeta::ExportTraceJSON(const std::string&, const std::string&) { return false; }
bool ProjectMeta::ExportTraceCSV(const std::string&, const std::string&) { return false; }
bool ProjectMeta::ImportTraceJSON(const std::string&, const std::string&) { return false; }
bool ProjectMeta::ImportTraceCSV(const std::string&, const std::string&) { return false; }
int ProjectMeta::GetNumberOfMeasurements(const std::string&) { return 0; }
void ProjectMeta::DeleteMeasurements(const std::string&) {}
bool ProjectMeta::ExportMeasurementJSON(const std::string&, const std::string&) { return false; }
bool ProjectMeta::ExportMeasurementCSV(const std::string&, const std::string&) { return false; }
bool ProjectMeta::ImportMeasurementJSON(const std::string&, const std::string&) { return false; }
bool ProjectMeta::ImportMeasurementCSV(const std::string&, const std::string&) { return false; }

int ProjectMeta::GetNumberOfSkeletonNodes(const std::string&) { return 0; }
void ProjectMeta::DeleteSkeletons(const std::string&) {}
bool ProjectMeta::ExportSkeletonHOC(const std::string&, const std::string&) { return false; }
bool ProjectMeta::ExportSkeletonSWC(const std::string&, const std::string&) { return false; }
bool ProjectMeta::ExportSkeletonCSV(const std::string&, const std::string&) { return false; }
bool ProjectMeta::ExportAdjacencyListCSV(const std::string&, const std::string&) { return false; }
bool ProjectMeta::ImportSkeletonSWC(const std::string&, const std::vector<std::string>&) { return false; }
bool ProjectMeta::ImportSkeletonSWCFromVaa3D(const std::string&, const std::string&, glm::vec3) { return false; }
bool ProjectMeta::ImportSkeletonHOC(const std::string&, const std::vector<std::string>&) { return false; }
bool ProjectMeta::ImportSWCGraph(SWCP::Graph&) { return false; }

bool ProjectMeta::ImportMeshOBJs(const std::string&, const std::string&) { return false; }
bool ProjectMeta::ImportMeshOBJsSync(const std::string&, const std::vector<fs::path>&) { return false; }
bool ProjectMeta::ExportMeshOBJs(const std::string&, const std::string&, const std::string&) { return false; }
void ProjectMeta::CancelMeshIO() {}
float ProjectMeta::GetMeshIOPercentage() { return 0.0f; }
std::string ProjectMeta::GetMeshIOName() { return {}; }
std::pair<int, int> ProjectMeta::GetMeshIOItemizedProgress() { return {0, 0}; }
std::map<std::string, std::pair<int, int>> ProjectMeta::GetMeshNamesAndSizes(const std::string&) { return {}; }
void ProjectMeta::DeleteMeshByName(const std::string&, const std::string&) {}
void ProjectMeta::RenameMesh(const std::string&, const std::string&, const std::string&) {}
void ProjectMeta::DeleteAllMeshes(const std::string&) {}
bool ProjectMeta::SetMeshColor(const std::string&, const std::string&, const int&) { return false; }
bool ProjectMeta::RandomizeMeshColors(const std::string&) { return false; }
std::map<std::string, int> ProjectMeta::GetMeshColors(const std::string&) { return {}; }
bool ProjectMeta::ZipMeshes() { return false; }
void ProjectMeta::MoveMeshesToNewLocation() {}

bool ProjectMeta::SetPDB(const std::string&, const std::string&, const glm::mat4&) { return false; }
std::vector<std::string> ProjectMeta::GetPDBs(const std::string&) { return {}; }
bool ProjectMeta::DeletePDB(const std::string&, const std::string&) { return false; }
void ProjectMeta::EmbedPDBs(const std::string&) {}

std::vector<std::string> ProjectMeta::GetTags(const std::string&) { return {}; }
bool ProjectMeta::CreateTag(const std::string&, const std::string&) { return false; }
bool ProjectMeta::DeleteTag(const std::string&, const std::string&) { return false; }
bool ProjectMeta::AddTagToMesh(const std::string&, const std::string&, const std::string&) { return false; }
bool ProjectMeta::RemoveTagFromMesh(const std::string&, const std::string&, const std::string&) { return false; }
std::vector<std::string> ProjectMeta::GetMeshTags(const std::string&, const std::string&) { return {}; }
void ProjectMeta::SetTagOpacity(const std::string&, const std::string&, float) {}
int ProjectMeta::GetNumberOfReviewedMeshes(const std::string&) { return 0; }
void ProjectMeta::DeleteMeshReview(const std::string&) {}
bool ProjectMeta::ExportMeshReviewJSON(const std::string&, const std::string&) { return false; }
bool ProjectMeta::ImportMeshReviewJSON(const std::string&, const std::string&) { return false; }

bool ProjectMeta::CreateLabel(const std::string&, const std::string&) { return false; }
bool ProjectMeta::DeleteLabel(const std::string&, const std::string&) { return false; }
std::vector<std::string> ProjectMeta::GetLabels(const std::string&) { return {}; }
bool ProjectMeta::ImportLabelsCSV(const std::string&, const std::string&) { return false; }
bool ProjectMeta::ExportLabelsCSV(const std::string&, const std::string&) { return false; }
bool ProjectMeta::ImportLandmarksCSV(const std::string&, const std::string&) { return false; }
bool ProjectMeta::ExportBasicLandmarksCSV(const std::string&, const std::string&) { return false; }
bool ProjectMeta::ExportPlacedLandmarksCSV(const std::string&, const std::string&) { return false; }
bool ProjectMeta::ExportPlacedLandmarksTPS(const std::string&, const std::string&) { return false; }

// The multivariate-data loader is not part of this build yet.
bool ProjectMeta::ImportMultivariateDataCSV(const std::string&, const std::string&) { return false; }

void ProjectMeta::UpdateMaskColorMap(const std::string&, const std::vector<unsigned short>&,
                                     const std::vector<unsigned char>&, unsigned char)
{
}
std::map<unsigned short, int> ProjectMeta::GetMaskIdColorMap(const std::string&, const std::vector<unsigned short>&,
                                                             unsigned char)
{
    return {};
}
std::vector<std::string> ProjectMeta::GetMaskNamesByIDs(const std::string&, const std::vector<unsigned short>&)
{
    return {};
}
std::map<unsigned short, std::string> ProjectMeta::GetMaskIdNameMap(const std::string&) { return {}; }
std::vector<std::string> ProjectMeta::GetMaskTags(const std::string&) { return {}; }
bool ProjectMeta::CreateMaskTag(const std::string&, const std::string&) { return false; }
bool ProjectMeta::DeleteMaskTags(const std::string&, const std::vector<std::string>&) { return false; }
bool ProjectMeta::AddTagsToMask(const std::string&, const std::vector<std::string>&, unsigned short) { return false; }
bool ProjectMeta::RemoveTagsFromMask(const std::string&, const std::vector<std::string>&, unsigned short)
{
    return false;
}
std::vector<std::string> ProjectMeta::GetMaskTagsByID(const std::string&, unsigned short) { return {}; }
bool ProjectMeta::ExportMaskSettingsCSV(const std::string&, const std::vector<unsigned short>&, const std::string&)
{
    return false;
}
bool ProjectMeta::ImportMaskSettingsCSV(const std::string&, const std::string&) { return false; }

void ProjectMeta::RenameMask(const std::string&, const std::string&, unsigned short) {}
void ProjectMeta::ResetMaskNames(const std::string&, const std::vector<unsigned short>&) {}
void ProjectMeta::RemoveMaskNameAndTagsByID(unsigned short) {}
bool ProjectMeta::SetMaskRaster(Raster, int, const std::string&, glm::ivec3) { return false; }
