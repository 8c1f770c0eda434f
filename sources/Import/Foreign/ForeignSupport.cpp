#include "Import/Foreign/ForeignSupport.h"

#include "ProjectFileIO/StoreLifecycle.h"
#include "Framework/FileSystem/QVFileSystem.h"

namespace ProjectIO::ForeignSupport
{

boost::filesystem::path LiveStoreFolder(const boost::filesystem::path& data, const std::string& name)
{
    // The overlay name when the data's stem is the project's name (an Imaris file); a store folder's name
    // may carry ".ome.zarr", so its name is joined to the same digits.
    const std::string folder = CanonicalVolumePath(data).stem().string() == name
                                   ? OverlayFolderName(data)
                                   : MetadataFolderName(name, HashDigits(CanonicalVolumePath(data).string()));
    return QV::FileSystem::GetAbsolutePath(folder, QV::Location::LocalAppData);
}

void SeedVoxelSize(DBAccessor& db, IReader& reader)
{
    if (db.GetVec3InExperiment("voxelSize", glm::vec3(0.0f)) != glm::vec3(0.0f))
        return;
    db.PutExperimentVec3("voxelSize", reader.GetVoxelDimensions());
    db.SetStringInExperiment("voxelUnit", reader.GetVoxelUnit());
}

} // namespace ProjectIO::ForeignSupport
