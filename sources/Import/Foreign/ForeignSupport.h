#pragma once

// Pieces the OME-Zarr and Imaris back-ends share.

#include <string>

#include <boost/filesystem/path.hpp>
#include <glm/glm.hpp>

#include "Volumes/IReader.h"
#include "ProjectFileIO/DBAccessor.h"

namespace ProjectIO::ForeignSupport
{

// The live store folder of a foreign project named `name` whose data lies at `data`: "." + name + "_" + 16 hex
// digits of the canonical data path + "_meta" under the local application data folder.
boost::filesystem::path LiveStoreFolder(const boost::filesystem::path& data, const std::string& name);

// Stores the reader's voxel size and unit in the current experiment when its "voxelSize" is (0, 0, 0).
void SeedVoxelSize(DBAccessor& db, IReader& reader);

} // namespace ProjectIO::ForeignSupport
