#pragma once

// The batch service of the project store (ProjectFileIO/AnnotationBatch.h) over the annotation managers: each
// call makes a detached manager of the kind that owns the records (no Core, no scene), loads it from the
// store handle, runs the one operation and lets the manager go. Installed when the library loads; a program
// that links the managers without the whole library calls InstallProjectAnnotationBatch itself.

#include "TsApi.h"

TS_API void InstallProjectAnnotationBatch();
