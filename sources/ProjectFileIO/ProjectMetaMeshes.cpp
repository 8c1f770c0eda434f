// The mesh operations that touch only the store and the meshes folder: sizes and colours of the stored
// meshes, the ".meshz" archive of the meshes folder, and the move of meshes that older projects kept inside
// the store out into mesh files.
//
// Per experiment: "meshMeta::<mesh>" (two int32: vertex count, triangle count) and "meshColors::<mesh>"
// (three floats, 0 to 255). Older projects: "meshes::<mesh>" (a mesh geometry record) and
// "meshMaterials::<mesh>" (a material record). A mesh's name in listings is the text after the last ':' of
// its key.
//
// Mesh files: <meshes folder>/<experiment>/<mesh>, and the material beside it with the extension ".mtl".
// Names that come from keys or from the folder listing are checked (IsSafeName) before a path is built from
// them; a name that fails is skipped with a log line and its keys stay.

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "ProjectFileIO/MetaFiles.h"
#include "ProjectFileIO/ProjectMeta.h"
#include "ProjectFileIO/SafeName.h"
#include "Framework/ColorPalette.h"
#include "Framework/FileSystem/AtomicFile.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVAssert.h"
#include "Framework/QVRecordsSerialisation.h"
#include "Framework/QVZipWriter.h"

namespace fs = boost::filesystem;
using ProjectIO::MetaFiles::NameAfterLastColon;

namespace
{
constexpr const char* k_meshMetaPrefix = "meshMeta::";
constexpr const char* k_meshColorPrefix = "meshColors::";
constexpr const char* k_storedMeshPrefix = "meshes::";
constexpr const char* k_storedMaterialPrefix = "meshMaterials::";
constexpr const char* k_meshesFolderSuffix = "_meshes";
constexpr int k_zipMethodStored = 0;

// A stored channel (0 to 255, possibly with a fraction) as a byte; values outside the range are clamped.
uint32_t ChannelByte(float value)
{
    if (!(value > 0.0f))
        return 0;
    if (value >= 255.0f)
        return 255;
    return static_cast<uint32_t>(value);
}

// The archive beside the meshes folder: the folder's name without "_meshes" (a shorter name is used whole),
// its extension, if any, replaced by ".meshz". Empty when no file name is left.
fs::path MeshArchivePath(const fs::path& meshesFolder)
{
    const std::string folderName = meshesFolder.filename().string();
    const size_t suffixLength = std::char_traits<char>::length(k_meshesFolderSuffix);
    std::string projectName =
        folderName.size() < suffixLength ? folderName : folderName.substr(0, folderName.size() - suffixLength);
    fs::path name(projectName);
    name.replace_extension(".meshz");
    if (projectName.empty() || !ProjectIO::IsSafeName(name.string()))
        return {};
    return meshesFolder.parent_path() / name;
}

// Adds every mesh file of every experiment subfolder of `meshesFolder` to the archive, named
// "<experiment>/<file>" ("<meshes folder name>/<experiment>/<file>" when `nested`). Symbolic links are not
// followed. False when an entry could not be added or the folder could not be listed.
bool AddMeshesToZipFile(QV::ZipWriter& writer, const fs::path& meshesFolder, bool nested)
{
    boost::system::error_code error;
    if (!fs::is_directory(fs::symlink_status(meshesFolder, error)))
        return true;
    Print(0, "Zipping Meshes");
    // The archive's reader files entries under directory entries, which must come first.
    const std::string root = nested ? meshesFolder.filename().string() + "/" : std::string();
    if (nested && !writer.AddDirectory(root.c_str()))
        return false;
    bool complete = true;
    std::map<std::string, fs::path> experiments;
    for (fs::directory_iterator it(meshesFolder, error), end; !error && it != end; it.increment(error))
    {
        if (fs::is_directory(it->symlink_status()))
            experiments.emplace(it->path().filename().string(), it->path());
    }
    if (error)
    {
        Print(2, "Listing %s failed: %s", meshesFolder.string().c_str(), error.message().c_str());
        return false;
    }
    for (const auto& [experiment, folder] : experiments)
    {
        if (!ProjectIO::IsSafeName(experiment))
            continue;
        Print(0, "Zipping Meshes from experiment: %s", experiment.c_str());
        if (!writer.AddDirectory((root + experiment + "/").c_str()))
            return false;
        std::map<std::string, fs::path> files;
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        {
            if (fs::is_regular_file(it->symlink_status()))
                files.emplace(it->path().filename().string(), it->path());
        }
        if (error)
        {
            Print(2, "Listing %s failed: %s", folder.string().c_str(), error.message().c_str());
            return false;
        }
        for (const auto& [fileName, path] : files)
        {
            QV::FileHandle source = QV::FileSystem::OpenFile(path, QV::IFile::FILE_READ, QV::Location::WorkingDir);
            const std::string entry = root + experiment + "/" + fileName;
            if (!source.Valid() || !writer.AddFile(entry, source, k_zipMethodStored))
            {
                Print(2, "The mesh file %s could not be added to the archive", path.string().c_str());
                complete = false;
            }
        }
    }
    return complete;
}

// Writes a record to its own file, replacing it atomically.
template<class Record> bool WriteRecordFile(const fs::path& path, const Record& record)
{
    std::string bytes;
    try
    {
        bytes = ProjectIO::DBAccessor::Encode(record);
    }
    catch (const std::exception& error)
    {
        Print(2, "Encoding %s failed: %s", path.string().c_str(), error.what());
        return false;
    }
    return WriteFileAtomically(path, bytes);
}

bool EnsureFolder(const fs::path& folder)
{
    boost::system::error_code error;
    if (fs::is_directory(folder, error))
        return true;
    fs::create_directories(folder, error);
    if (error)
        Print(2, "Creating %s failed: %s", folder.string().c_str(), error.message().c_str());
    return !error;
}
} // namespace

std::map<std::string, std::pair<int, int>> ProjectMeta::GetMeshNamesAndSizes(const std::string& experiment)
{
    if (!SwitchExperiment(experiment))
        return {};
    std::map<std::string, std::pair<int, int>> sizes;
    for (const auto& [key, counts] : m_dbAccessor.ListKeysInExperiment(k_meshMetaPrefix))
        sizes[NameAfterLastColon(key)] = {counts.x, counts.y};
    return sizes;
}

bool ProjectMeta::SetMeshColor(const std::string& experiment, const std::string& name, const int& color)
{
    if (!SwitchExperiment(experiment))
        return false;
    const uint32_t bits = static_cast<uint32_t>(color);
    const glm::vec3 rgb(float((bits >> 16) & 0xFF), float((bits >> 8) & 0xFF), float(bits & 0xFF));
    return m_dbAccessor.PutExperimentVec3(k_meshColorPrefix + name, rgb);
}

bool ProjectMeta::RandomizeMeshColors(const std::string& experiment)
{
    if (!SwitchExperiment(experiment))
        return false;
    const auto meshes = m_dbAccessor.ListKeysInExperiment(k_meshMetaPrefix);
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    const int start = std::rand() % 254;
    int k = 0;
    // Every mesh's new colour, or (a kill, a full disk) none, in a batch of a handle of this call's own.
    ProjectIO::DBAccessor db = m_dbAccessor;
    ProjectIO::DBAccessor::BatchScope batch(db);
    for (const auto& entry : meshes)
        db.PutExperimentVec3(k_meshColorPrefix + NameAfterLastColon(entry.first), GetVec3Color(start + k++));
    return batch.Commit();
}

std::map<std::string, int> ProjectMeta::GetMeshColors(const std::string& experiment)
{
    if (!SwitchExperiment(experiment))
        return {};
    std::map<std::string, int> colors;
    for (const auto& [key, rgb] : m_dbAccessor.GetVec3ListInExperiment(k_meshColorPrefix))
    {
        const uint32_t packed =
            0xFF000000u | (ChannelByte(rgb.x) << 16) | (ChannelByte(rgb.y) << 8) | ChannelByte(rgb.z);
        colors[NameAfterLastColon(key)] = static_cast<int>(packed);
    }
    return colors;
}

bool ProjectMeta::ZipMeshes()
{
    if (m_meshesFolder.empty() || !QV::FileSystem::IsDirectory(m_meshesFolder, QV::Location::WorkingDir))
        return false;
    const fs::path archive = MeshArchivePath(m_meshesFolder);
    if (archive.empty())
    {
        Print(2, "ZipMeshes: no archive name can be made from %s", m_meshesFolder.string().c_str());
        return false;
    }
    // The archive is written beside its final name and replaces it only once it is complete.
    return ReplaceFileAtomically(archive, [this](const fs::path& temporary) {
        QV::FileHandle file = QV::FileSystem::OpenFile(temporary, QV::IFile::FILE_WRITE, QV::Location::WorkingDir);
        if (!file.Valid())
        {
            Print(2, "ZipMeshes: %s cannot be created", temporary.string().c_str());
            return false;
        }
        QV::ZipWriter writer(file, "");
        const bool added = AddMeshesToZipFile(writer, m_meshesFolder, false);
        const bool closed = writer.Close();
        file.Close();
        if (!added || !closed)
            Print(2, "ZipMeshes: the archive of %s is incomplete; nothing replaced", m_meshesFolder.string().c_str());
        return added && closed;
    });
}

void ProjectMeta::MoveMeshesToNewLocation()
{
    for (const std::string& experiment : m_dbAccessor.GetDirectories())
    {
        m_dbAccessor.SetCurrentDirectory(experiment);
        const std::string current = m_dbAccessor.GetCurrentExperiment();
        std::string prefix;
        if (!m_dbAccessor.MakeExperimentKey(k_storedMeshPrefix, prefix))
            continue;

        // Records are decoded one by one: a damaged one is logged and left where it is.
        std::map<std::string, MeshGeometryRecord> meshes;
        for (ProjectIO::DBAccessor::PrefixIterator it(m_dbAccessor, prefix); it.Valid(); it.Next())
        {
            if (it.IsValueEmpty())
                continue;
            MeshGeometryRecord record;
            try
            {
                ProjectIO::DBAccessor::Decode(it.GetValueBytes(), record);
            }
            catch (const std::exception& error)
            {
                Print(2, "The stored mesh %s cannot be read (%s); it stays in the store", it.GetKey().c_str(),
                      error.what());
                continue;
            }
            meshes.emplace(it.GetKey(), std::move(record));
        }

        for (const auto& [key, record] : meshes)
        {
            const std::string name = NameAfterLastColon(key);
            Print(0, "Moving %s", name.c_str());
            if (record.bytesPerIndex == -1)
                continue;
            const fs::path folder = ProjectIO::SafeChildPath(m_meshesFolder, current);
            const fs::path meshPath = ProjectIO::SafeChildPath(folder, name);
            if (meshPath.empty())
            {
                Print(2, "The mesh %s of experiment %s has no safe file name (or no meshes folder is set); it stays "
                         "in the store",
                      name.c_str(), current.c_str());
                continue;
            }
            if (!EnsureFolder(folder))
                continue;
            if (WriteRecordFile(meshPath, record))
                m_dbAccessor.Delete(k_storedMeshPrefix + name);

            if (record.floatsPerVertex < 6)
                continue;
            const std::string materialName = k_storedMaterialPrefix + name;
            MeshMaterialRecord material;
            try
            {
                material = m_dbAccessor.GetValueInExperiment(materialName, MeshMaterialRecord());
            }
            catch (const std::exception& error)
            {
                Print(2, "The stored material of %s cannot be read (%s); it stays in the store", name.c_str(),
                      error.what());
                continue;
            }
            if (material.imageBlock.empty())
                continue;
            fs::path materialPath = meshPath;
            materialPath.replace_extension(".mtl");
            if (WriteRecordFile(materialPath, material))
                m_dbAccessor.Delete(materialName);
        }
    }
    m_dbAccessor.Compact();
}

// [SECTION] Mesh jobs: import, export, rename and delete through the installed mesh manager

namespace
{
std::atomic<ProjectMeshJob::Maker> s_projectMeshJobMaker{nullptr};

// Entries of a text list, each ended by a CR or LF; empty entries are dropped.
std::vector<std::string> ProjectMetaSplitLines(const std::string& text)
{
    std::vector<std::string> entries;
    std::string entry;
    for (const char c : text)
        if (c == '\r' || c == '\n')
        {
            if (!entry.empty())
                entries.push_back(entry);
            entry.clear();
        }
        else
            entry += c;
    if (!entry.empty())
        entries.push_back(entry);
    return entries;
}
} // namespace

void ProjectMeshJob::SetMaker(Maker maker)
{
    s_projectMeshJobMaker = maker;
}

ProjectMeshJob::Maker ProjectMeshJob::GetMaker()
{
    return s_projectMeshJobMaker;
}

namespace
{
// A new job over the experiment (made current); the previous job is released first (its thread joined).
std::shared_ptr<ProjectMeshJob> ProjectMetaNewMeshJob(std::shared_ptr<ProjectMeshJob>& current,
                                                      const ProjectIO::DBAccessor& db, const fs::path& meshesFolder,
                                                      bool isSigned)
{
    current.reset();
    const ProjectMeshJob::Maker maker = ProjectMeshJob::GetMaker();
    if (!maker)
    {
        Print(1, "Mesh operations are not available in this build\n");
        return nullptr;
    }
    current = maker(db, meshesFolder, isSigned);
    return current;
}
} // namespace

bool ProjectMeta::ImportMeshOBJs(const std::string& experiment, const std::string& paths)
{
    if (!SwitchExperiment(experiment))
        return false;
    const auto job = ProjectMetaNewMeshJob(m_currentMeshJob, m_dbAccessor, m_meshesFolder, IsSigned());
    return job && job->Import(ProjectMetaSplitLines(paths), false);
}

bool ProjectMeta::ImportMeshOBJsSync(const std::string& experiment, const std::vector<fs::path>& paths)
{
    if (!SwitchExperiment(experiment))
        return false;
    const auto job = ProjectMetaNewMeshJob(m_currentMeshJob, m_dbAccessor, m_meshesFolder, IsSigned());
    std::vector<std::string> list;
    for (const fs::path& path : paths)
        list.push_back(path.string());
    return job && job->Import(list, true);
}

bool ProjectMeta::ExportMeshOBJs(const std::string& experiment, const std::string& meshNames,
                                 const std::string& paths)
{
    if (!SwitchExperiment(experiment))
        return false;
    const auto job = ProjectMetaNewMeshJob(m_currentMeshJob, m_dbAccessor, m_meshesFolder, IsSigned());
    if (!job)
        return false;
    job->Export(ProjectMetaSplitLines(meshNames), ProjectMetaSplitLines(paths));
    return true;
}

void ProjectMeta::CancelMeshIO()
{
    if (m_currentMeshJob)
        m_currentMeshJob->Cancel();
}

float ProjectMeta::GetMeshIOPercentage()
{
    if (!m_currentMeshJob)
        return 0.0f;
    const float percentage = m_currentMeshJob->GetPercentage();
    // A finished operation lets its job go (waiting for its thread to end).
    if (percentage >= 100.0f)
        m_currentMeshJob.reset();
    return percentage;
}

std::string ProjectMeta::GetMeshIOName()
{
    return m_currentMeshJob ? m_currentMeshJob->GetName() : std::string();
}

std::pair<int, int> ProjectMeta::GetMeshIOItemizedProgress()
{
    return m_currentMeshJob ? m_currentMeshJob->GetItemizedProgress() : std::pair<int, int>(0, 0);
}

void ProjectMeta::DeleteMeshByName(const std::string& experiment, const std::string& name)
{
    if (!SwitchExperiment(experiment))
        return;
    if (const auto job = ProjectMetaNewMeshJob(m_currentMeshJob, m_dbAccessor, m_meshesFolder, IsSigned()))
        job->Delete(name);
}

void ProjectMeta::RenameMesh(const std::string& experiment, const std::string& oldName, const std::string& newName)
{
    if (!SwitchExperiment(experiment))
        return;
    if (const auto job = ProjectMetaNewMeshJob(m_currentMeshJob, m_dbAccessor, m_meshesFolder, IsSigned()))
        job->Rename(oldName, newName);
}

void ProjectMeta::DeleteAllMeshes(const std::string& experiment)
{
    if (!SwitchExperiment(experiment))
        return;
    if (const auto job = ProjectMetaNewMeshJob(m_currentMeshJob, m_dbAccessor, m_meshesFolder, IsSigned()))
        job->DeleteAll();
}
