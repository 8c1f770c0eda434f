#pragma once

// Opening OME-Zarr stores and Imaris files as projects. Linking this layer installs the opener that
// ProjectIO::OpenProject calls for them (InstallForeignProjectOpener does it again explicitly).
//
// An opening: Load, CreateIndex, registration, the metadata store (restored from its snapshot when the live
// folder is missing), SetExperiment and SetPathToTskFile with the current experiment, then per format the
// coordinate frame, spots and filaments (Imaris), the unpadded size and ApplyIncludedChannels. A store or file
// that cannot be read gives a PS_INVALID handle after one log line; it is not registered and nothing is
// written beside it. A second opening of the same folder or file, also a concurrent one, gets the open
// back-end after SetPathToTskFile with the current experiment and CloseTskFile.

#include <boost/filesystem/path.hpp>

#include "ProjectFileIO/Project.h"
#include "TsApi.h"

namespace ProjectIO
{

TS_API Project OpenZarrProject(const boost::filesystem::path& storeFolder);
TS_API Project OpenImarisProject(const boost::filesystem::path& file);
TS_API void InstallForeignProjectOpener();

} // namespace ProjectIO
