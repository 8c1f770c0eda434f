#include "ProjectFileIO/Records/StoreRecordHooks.h"

#include "ProjectFileIO/RecordHooks.h"
#include "ProjectFileIO/Records/PendingMeshFiles.h"
#include "ProjectFileIO/Records/SkeletonRecords.h"

namespace ProjectIO
{

void InstallStoreRecordHooks()
{
    StoreRecordHooks hooks;
    hooks.finishPendingMeshFiles = &FinishPendingMeshFiles;
    hooks.putSkeletonGraph = &SkeletonRecords::PutGraph;
    SetStoreRecordHooks(hooks);
}

namespace
{
[[maybe_unused]] const bool k_storeRecordHooksInstalled = (InstallStoreRecordHooks(), true);
} // namespace

} // namespace ProjectIO

// Named by the link options of the library (sources/CMakeLists.txt), so that the installer above is linked in.
extern "C" const int ts_projectrecords_anchor = 0;
