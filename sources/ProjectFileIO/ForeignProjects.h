#pragma once

// What the store knows of the foreign back-ends that live in a higher layer (the OME-Zarr and Imaris
// back-ends need the image readers, which stand above the store): the opener they install, where a path
// points to, and the weak registry of the open ones.
//
// Registry. A foreign project is registered by the device and inode of its file or store folder, weakly: the
// entry goes with the last handle. One opening at a time runs under the registry's lock, so a concurrent
// second opening finds the first one's back-end.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <boost/filesystem/path.hpp>

#include "ProjectFileIO/Project.h"
#include "ProjectFileIO/ProjectIO.h"
#include "TsApi.h"

namespace ProjectIO
{

// Opens `location` (the store folder of OME_ZARR, the file of IMARIS) as a project of `type`; installed by the
// layer that holds the back-ends. Never throws.
using ForeignProjectOpener = Project (*)(const boost::filesystem::path& location, ProjectType type);
TS_API void SetForeignProjectOpener(ForeignProjectOpener opener);
TS_API ForeignProjectOpener GetForeignProjectOpener();

// The OME-Zarr store folder named by `path` (the folder itself, or the folder of its ".zattrs" or
// "zarr.json"); the path as given for anything else.
TS_API boost::filesystem::path ZarrStoreFolder(const boost::filesystem::path& path);
// The project name of a store folder: its name less ".zarr", then less ".ome"; the whole name when nothing
// would be left.
TS_API std::string ZarrProjectName(const boost::filesystem::path& storeFolder);

class TS_API ForeignRegistry
{
public:
    static ForeignRegistry& Instance();

    // Held by an opening from its look-up to its registration.
    std::unique_lock<std::recursive_mutex> LockOpening() { return std::unique_lock(m_openingMutex); }
    // The open back-end of the file or folder at `path`; null when none is registered or the path cannot be
    // examined.
    std::shared_ptr<ProjectImplInterface> Find(const boost::filesystem::path& path);
    // False when the path cannot be examined.
    bool Register(const boost::filesystem::path& path, const std::shared_ptr<ProjectImplInterface>& backEnd);

private:
    std::recursive_mutex m_openingMutex;
    std::mutex m_mutex;
    std::map<std::pair<uint64_t, uint64_t>, std::weak_ptr<ProjectImplInterface>> m_open;
};

} // namespace ProjectIO
