/*
 * Recognises projects by looking at the path and its content, opens them and creates new ones,
 * returning each result as a Project handle. Opening first asks IsAProjectFile for the type:
 * tile-tree descriptions go to OpenMouselight, other foreign types to the registered opener, and
 * native or unrecognised paths to the ProjectRegistry. Native creation goes through the registry
 * as well, and both routes end in MakeHandle, which builds a back-end whether or not a volume was
 * obtained. The enciphered variants call the plain ones and then give the key to the resulting
 * back-end.
 */
#include "ProjectFileIO/ProjectIO.h"

#include <cstring>
#include <ctime>
#include <fstream>

#include <boost/filesystem/operations.hpp>

#include <json/json.h>

#include "ProjectFileIO/ForeignProjects.h"
#include "ProjectFileIO/MaskOutput.h"
#include "ProjectFileIO/MetaFiles.h"
#include "ProjectFileIO/ProjectImplMouseLight.h"
#include "ProjectFileIO/ProjectImplStandard.h"
#include "ProjectFileIO/ProjectRegistry.h"
#include "ProjectFileIO/SafeName.h"
#include "Framework/QVAssert.h"
#include "Framework/QVJson.h"

namespace ProjectIO
{

namespace
{
constexpr const char* k_defaultExperiment = "default";

// A null volume is allowed: the back-end is still built, so the handle can report `failed` and its
// path instead of being empty. When a volume was acquired, callers pass PS_INVALID merely to fill
// the parameter; CreateProjectAs still expects PS_VALID from a successful result.
Project MakeHandle(std::shared_ptr<SharedVolume> volume, const boost::filesystem::path& path, ProjectStatus failed)
{
    auto backEnd = std::make_shared<ProjectImplStandard>(std::move(volume), path, failed);
    // The back-end needs a reference to itself, which cannot be set in its constructor because the
    // shared pointer exists only once make_shared has returned.
    backEnd->SetPointer(backEnd);
    backEnd->InitMemoryReservation();
    backEnd->CreateIndex();
    backEnd->SetPathToTskFile(k_defaultExperiment);
    backEnd->OpenStore();
    return Project(std::move(backEnd));
}

// Every status without a case of its own collapses into PS_INVALID, so the exact reason has to be
// logged from the original value before it is mapped, as OpenProject does.
ProjectStatus StatusOf(VolumeFileStatus status)
{
    switch (status)
    {
    case VolumeFileStatus::Ok:
        return PS_VALID;
    case VolumeFileStatus::Interrupted:
        return PS_CONVERSION_WAS_INTERRUPTED;
    case VolumeFileStatus::NewerVersion:
        return PS_PROJECTFILE_WAS_CREATED_BY_NEWER_VERSION_OF_TESSALY;
    default:
        return PS_INVALID;
    }
}

// Up to `count` leading bytes of a regular file; fewer for a short or unreadable file.
size_t ReadLeadingBytes(const boost::filesystem::path& path, char* bytes, size_t count)
{
    std::ifstream stream(path.string(), std::ios::binary);
    if (!stream)
        return 0;
    stream.read(bytes, static_cast<std::streamsize>(count));
    // A read that hits the end of the file sets the stream's fail bit, yet gcount still tells how
    // much arrived: a 3-byte file gives 3. Callers must check this count before comparing a
    // signature.
    return static_cast<size_t>(stream.gcount());
}

bool IsZarrMetadataName(const std::string& name)
{
    return name == ".zattrs" || name == "zarr.json";
}

// A tile-tree description: a JSON object of at most 1 MiB holding the five members. Nothing is logged: most
// JSON files are something else.
bool IsMouselightDescription(const boost::filesystem::path& path)
{
    if (path.extension() != ".json")
        return false;
    boost::system::error_code error;
    const uintmax_t size = boost::filesystem::file_size(path, error);
    // The size is checked before reading, so a large JSON file is never loaded just to be
    // recognised. Exactly 1048576 bytes still passes.
    if (error || size > (uintmax_t(1) << 20))
        return false;
    std::ifstream stream(path.string(), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    // A stream that failed to open has its fail bit set without the end-of-file bit, and is turned
    // away here.
    if (!stream.good() && !stream.eof())
        return false;
    Json::Value document;
    if (!QV::ParseJson(text, document) || !document.isObject())
        return false;
    for (const char* member : {"voxelsize_used_um", "origin_um", "swc_offset_um", "levels", "block_filename"})
    {
        // Presence is enough; the members' types and values are not checked here.
        if (!document.isMember(member))
            return false;
    }
    return true;
}
} // namespace

Project OpenProject(const boost::filesystem::path& path)
{
    ProjectType type = INVALID_PROJECT;
    // An unrecognised or missing path deliberately falls through to the registry, which supplies
    // the status that is logged and reported.
    if (IsAProjectFile(path, type) && type != STANDARD)
    {
        if (type == MOUSELIGHT)
            return OpenMouselight(path);
        const ForeignProjectOpener opener = GetForeignProjectOpener();
        if (!opener)
        {
            Print(2, "Project %s: no back-end for this format is available", path.string().c_str());
            return MakeHandle(nullptr, path, PS_INVALID);
        }
        // A Zarr store may be named by a metadata file inside it, so the path is turned into the
        // store's folder before the opener sees it.
        return opener(type == OME_ZARR ? ZarrStoreFolder(path) : path, type);
    }
    ProjectRegistry::Acquired acquired = ProjectRegistry::Instance().Open(path);
    if (!acquired.m_volume)
    {
        // The volume file has logged what is wrong; this line names the project and the outcome.
        Print(2, "Project %s cannot be opened: %s", path.string().c_str(), ToString(acquired.m_status));
        return MakeHandle(nullptr, path, StatusOf(acquired.m_status));
    }
    return MakeHandle(std::move(acquired.m_volume), path, PS_INVALID);
}

namespace
{
// An unusable name gives a handle with no back-end at all; failures after that give one that knows
// its intended path and reports PS_INVALID.
Project CreateProjectAs(const boost::filesystem::path& folder, const std::string& name, bool inFolder,
                        VolumeCreation creation)
{
    const std::string safeName = ReduceToSafeName(name);
    if (safeName.empty())
    {
        Print(2, "CreateProject: \"%s\" cannot be a project name", name.c_str());
        return Project();
    }
    if (safeName != name)
        Print(1, "CreateProject: the project name \"%s\" is stored as \"%s\"", name.c_str(), safeName.c_str());

    boost::filesystem::path path;
    boost::system::error_code error;
    if (inFolder)
    {
        // The mask branch returns before the registry is reached, so `creation` has no effect on
        // it and no creation timestamp is stored.
        if (boost::filesystem::path(safeName).extension() == ".tsk")
        {
            auto backEnd = std::make_shared<MaskOutputBackEnd>(folder / safeName);
            backEnd->SetPointer(backEnd);
            backEnd->InitMemoryReservation();
            return Project(std::move(backEnd));
        }
        path = folder / safeName;
    }
    else
    {
        const boost::filesystem::path projectFolder = folder / safeName;
        boost::filesystem::create_directories(projectFolder, error);
        // create_directories also returns false when the folder already exists, so the error code
        // decides, not the return value. An existing folder is therefore accepted.
        if (error)
        {
            Print(2, "CreateProject: the folder %s cannot be created: %s", projectFolder.string().c_str(),
                  error.message().c_str());
            return MakeHandle(nullptr, projectFolder / (safeName + ".tsj"), PS_INVALID);
        }
        path = projectFolder / (safeName + ".tsj");
    }

    ProjectRegistry::Acquired acquired = ProjectRegistry::Instance().Create(path, creation);
    if (!acquired.m_volume)
    {
        Print(2, "CreateProject: %s cannot be created: %s", path.string().c_str(), ToString(acquired.m_status));
        return MakeHandle(nullptr, path, PS_INVALID);
    }
    Project project = MakeHandle(std::move(acquired.m_volume), path, PS_INVALID);
    if (project.GetStatus() == PS_VALID)
        project.GetDBAccessor().SetValue<int64_t>(Project::k_creationTimestampKey,
                                                  static_cast<int64_t>(std::time(nullptr)));
    return project;
}
} // namespace

Project CreateProject(const boost::filesystem::path& folder, const std::string& name, bool inFolder)
{
    return CreateProjectAs(folder, name, inFolder, VolumeCreation::Empty);
}

Project CreateProjectForConversion(const boost::filesystem::path& folder, const std::string& name)
{
    // Since `inFolder` is false, a name ending in ".tsk" gets a folder and a ".tsj" file here, not
    // a mask output.
    return CreateProjectAs(folder, name, false, VolumeCreation::ForConversion);
}

Project CreateEncipheredProject(const boost::filesystem::path& folder, const std::string& name,
                                const std::string& keyText)
{
    Project project = CreateProject(folder, name, false);
    // The raw pointer stays valid because `project` keeps its own share of the back-end.
    ProjectImplInterface* backEnd = project.GetImpl().get();
    // The tests run left to right: the null check protects the call, and the key is set only on a
    // valid project, before any block has been added.
    if (!backEnd || project.GetStatus() != PS_VALID || !backEnd->EncipherNewBlocks(keyText))
    {
        Print(2, "CreateEncipheredProject: project %s could not be made enciphered", name.c_str());
        project.Close();
        return Project();
    }
    return project;
}

Project OpenEncipheredProject(const boost::filesystem::path& path, const std::string& keyText)
{
    Project project = OpenProject(path);
    if (ProjectImplInterface* backEnd = project.GetImpl().get())
    {
        // A refused key does not close the project; the handle is returned either way.
        if (!backEnd->SetKeyText(keyText))
            Print(2, "Project %s: its blocks cannot be read without the right key", path.string().c_str());
    }
    return project;
}

bool IsProjectOpen(const boost::filesystem::path& path)
{
    return ProjectRegistry::Instance().IsOpen(path);
}

bool IsAProjectFile(const boost::filesystem::path& path)
{
    ProjectType type = INVALID_PROJECT;
    return IsAProjectFile(path, type);
}

bool IsAProjectFile(const boost::filesystem::path& path, ProjectType& type)
{
    // Reset first, so that every false return leaves INVALID_PROJECT in `type`, whatever the
    // caller passed in.
    type = INVALID_PROJECT;
    boost::system::error_code error;
    const boost::filesystem::file_status status = boost::filesystem::status(path, error);
    if (error || !boost::filesystem::exists(status))
        return false;

    if (boost::filesystem::is_directory(status))
    {
        for (const char* name : {".zattrs", "zarr.json", ".Tessaly/storePath.txt"})
        {
            // A failed lookup counts as "not there" and the next name is tried; `error` is not
            // examined.
            if (boost::filesystem::is_regular_file(path / name, error))
            {
                type = OME_ZARR;
                return true;
            }
        }
        return false;
    }
    if (!boost::filesystem::is_regular_file(status))
        return false;
    // The name alone decides here; the file's content is not read.
    if (IsZarrMetadataName(path.filename().string()))
    {
        type = OME_ZARR;
        return true;
    }

    char bytes[8] = {};
    const size_t count = ReadLeadingBytes(path, bytes, sizeof bytes);
    // No extension is required, so a renamed native file is still recognised. The length test
    // keeps a shorter file from matching.
    if (count >= 4 && std::memcmp(bytes, "TSJF", 4) == 0)
    {
        type = STANDARD;
        return true;
    }
    static constexpr char k_hdf5Signature[8] = {'\x89', 'H', 'D', 'F', '\r', '\n', '\x1a', '\n'};
    if (path.extension() == ".ims" && count == 8 && std::memcmp(bytes, k_hdf5Signature, 8) == 0)
    {
        type = IMARIS;
        return true;
    }
    // Tested last because it is the costliest check: it may read and parse the whole file.
    if (IsMouselightDescription(path))
    {
        type = MOUSELIGHT;
        return true;
    }
    return false;
}

std::string GetDataTypeAsString(DataType dataType)
{
    switch (dataType)
    {
    case UINT8:
        return "8-Bit";
    case UINT16:
        return "16-Bit";
    case UINT32:
        return "32-Bit";
    case HALF_FLOAT:
        return "Half-Float";
    case FLOAT:
        return "Float";
    }
    // Reached only by a value outside the cases above, such as an integer cast to DataType.
    return "";
}

} // namespace ProjectIO
