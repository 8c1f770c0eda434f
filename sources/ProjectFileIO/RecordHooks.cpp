/*
 * Keeps one process-wide set of store hooks behind a mutex; readers get a copy, so they call hooks
 * without the lock.
 */
#include "ProjectFileIO/RecordHooks.h"

#include <mutex>

namespace ProjectIO
{

namespace
{
std::mutex s_hooksMutex;
StoreRecordHooks s_hooks;
} // namespace

void SetStoreRecordHooks(const StoreRecordHooks& hooks)
{
    std::lock_guard<std::mutex> lock(s_hooksMutex);
    s_hooks = hooks;
}

StoreRecordHooks GetStoreRecordHooks()
{
    std::lock_guard<std::mutex> lock(s_hooksMutex);
    return s_hooks;
}

} // namespace ProjectIO
