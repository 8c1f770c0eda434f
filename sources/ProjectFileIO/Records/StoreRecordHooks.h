#pragma once

// Installs the store's record hooks (ProjectFileIO/RecordHooks.h) with this library's functions. Runs when the
// library loads; a program that links the archives takes the installer through the library's link options.

#include "TsApi.h"

namespace ProjectIO
{
TS_API void InstallStoreRecordHooks();
}
