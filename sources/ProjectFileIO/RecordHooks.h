#pragma once

// What the store does through the mesh and skeleton records, which stand above it (ProjectFileIO/Records): the
// opening of a standard project finishes or drops the mesh saves a crash cut off, and the graph import of
// ProjectMeta writes skeleton records. The records' library installs both when it loads
// (InstallStoreRecordHooks); a program that links the store without it opens projects as before but leaves
// interrupted mesh saves for the next opening that has them, and its graph imports fail (logged).

#include <boost/filesystem/path.hpp>

#include "TsApi.h"

namespace SWCP
{
class Graph;
}

namespace ProjectIO
{
class CoordinateFrame;
class DBAccessor;

struct StoreRecordHooks
{
    // FinishPendingMeshFiles: every experiment's subfolder of the meshes folder.
    bool (*finishPendingMeshFiles)(DBAccessor& db, const boost::filesystem::path& meshesFolder) = nullptr;
    // SkeletonRecords::PutGraph.
    bool (*putSkeletonGraph)(DBAccessor& db, const SWCP::Graph& graph, const CoordinateFrame& frame) = nullptr;
};

TS_API void SetStoreRecordHooks(const StoreRecordHooks& hooks);
TS_API StoreRecordHooks GetStoreRecordHooks();

} // namespace ProjectIO
