// Experiments, cut planes and the coordinate frame. The file imports and exports of the annotation managers
// and the landmark edits are in ProjectMetaBatch.cpp; the small records and settings in ProjectSettings.cpp,
// the render defaults and thresholds in RenderDefaults.cpp; counts, deletes and labels in
// ProjectMetaCounts.cpp, mesh records in ProjectMetaMeshes.cpp, structures in ProjectMetaStructures.cpp, tags
// and reviews in ProjectMetaTags.cpp, mask names and colours in ProjectMetaMasks.cpp.

#include "ProjectFileIO/ProjectMeta.h"

#include <boost/filesystem/operations.hpp>

#include "ProjectFileIO/SafeName.h"
#include "Framework/QVAssert.h"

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
