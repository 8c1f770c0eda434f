// Molecular structure records.
//
// Per experiment: "pdb::<name>" holds a structure's placement (a 4 x 4 float matrix; the key lists the
// structure) and "embeddedPDBs::<name>" a copy of the parsed structure record, so that the project opens
// without the structure cache of the machine that added it. The cache file of a structure is "<name>.bin"
// under the ProgramData root and holds the same record.

#include <cstdio>
#include <string>
#include <vector>

#include "ProjectFileIO/MetaFiles.h"
#include "ProjectFileIO/ProjectMeta.h"
#include "ProjectFileIO/SafeName.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVAssert.h"
#include "Framework/QVRecordsStructure.h"

namespace
{
constexpr const char* k_placementPrefix = "pdb::";
constexpr const char* k_embeddedPrefix = "embeddedPDBs::";
constexpr const char* k_cacheFileExtension = ".bin";

// The bytes of the one structure record at the start of `file`, checked by reading it whole. Throws the
// serialisation's error for a file that does not hold a structure record.
std::string ReadStructureRecord(const QV::FileHandle& file)
{
    file.Seek(0);
    MolecularStructure structure;
    QVSerialisation::Stream stream(file, QVSerialisation::Stream::Direction::Reading);
    QVSerialisation::Read(stream, structure);
    const size_t length = file.Tell();
    std::string bytes(length, '\0');
    file.Seek(0);
    size_t delivered = 0;
    if (length > 0 && (!file.Read(bytes.data(), length, &delivered) || delivered != length))
        QVSerialisation::ThrowIOError("Read", __LINE__);
    return bytes;
}
} // namespace

bool ProjectMeta::SetPDB(const std::string& experiment, const std::string& name, const glm::mat4& transform)
{
    if (!SwitchExperiment(experiment))
        return false;
    std::string key;
    return m_dbAccessor.MakeExperimentKey(k_placementPrefix + name, key) && m_dbAccessor.SetMat4(key, transform);
}

std::vector<std::string> ProjectMeta::GetPDBs(const std::string& experiment)
{
    if (!SwitchExperiment(experiment))
        return {};
    std::vector<std::string> names;
    for (const auto& entry : m_dbAccessor.ListKeysInExperiment(k_placementPrefix))
    {
        names.push_back(ProjectIO::MetaFiles::NameAfterLastColon(entry.first));
        std::printf("%s\n", entry.first.c_str());
    }
    return names;
}

bool ProjectMeta::DeletePDB(const std::string& experiment, const std::string& name)
{
    if (!SwitchExperiment(experiment))
        return false;
    std::printf("%s\n", name.c_str());
    return m_dbAccessor.Delete(k_placementPrefix + name);
}

void ProjectMeta::EmbedPDBs(const std::string& experiment)
{
    const std::vector<std::string> names = GetPDBs(experiment);
    for (const std::string& name : names)
    {
        // The cache file is looked up by a name that comes from a key: it must stay one file name.
        if (!ProjectIO::IsSafeName(name) || !ProjectIO::IsSafeName(name + k_cacheFileExtension))
        {
            Print(1, "EmbedPDBs: the structure name \"%s\" is not a safe file name; not embedded", name.c_str());
            continue;
        }
        const std::string cacheFile = name + k_cacheFileExtension;
        if (!QV::FileSystem::IsFile(cacheFile, QV::Location::ProgramData))
            continue;
        QV::FileHandle file = QV::FileSystem::OpenFile(cacheFile, QV::IFile::FILE_READ, QV::Location::ProgramData);
        if (!file.Valid())
            continue;
        const std::string record = ReadStructureRecord(file);
        std::string key;
        if (m_dbAccessor.MakeExperimentKey(k_embeddedPrefix + name, key))
            m_dbAccessor.Put(key, record);
    }
}
