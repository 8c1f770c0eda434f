#pragma once

// How a mesh's geometry file and its store records change together. The file lives in the meshes folder, one
// subfolder per experiment ("<meshes>/<experiment>/<mesh name>"); its records (box, counts, colour, transform)
// live in the store. Neither can change with the other in one step, so a save runs as an exchange:
//   1. the new geometry is written whole beside the file, as "<mesh name>.baked" (synced, then renamed from
//      its own ".tmp");
//   2. the new records and the mark "<experiment>::meshBakedFile::<mesh name>" go in one batch of the store;
//   3. the waiting file is renamed over the mesh's file, the folder synced, and the mark deleted.
// Whenever the process ends, the next opening finds one of: no mark (the waiting file, if any, is dropped: the
// old file and records stand), a mark with the file waiting (the rename is done: the new file and records
// stand), or a mark alone (the rename was done: the mark goes).
//
// FinishPendingMeshFiles does this for every experiment of an opening project, and also removes the ".tmp"
// files of writes that never finished. Files whose names a listed mesh (or its material file) owns are never
// taken for leftovers, so a mesh may itself be named "x.baked".

#include <string>

#include <boost/filesystem/path.hpp>

#include "ProjectFileIO/DBAccessor.h"
#include "TsApi.h"

namespace ProjectIO
{

// The record-name prefix of the marks (scoped to the experiment).
inline constexpr const char* k_pendingMeshFileMark = "meshBakedFile::";

// "<path>.baked": where the new geometry of the mesh file at `path` waits.
TS_API boost::filesystem::path PendingMeshFilePath(const boost::filesystem::path& path);

// Finishes or drops the exchange of one mesh of the current experiment whose file is `path`. False (logged)
// when a finished exchange could not be completed; the waiting file and the mark then stay for the next try.
TS_API bool FinishPendingMeshFile(DBAccessor& db, const boost::filesystem::path& path, const std::string& name);

// Every registered experiment's subfolder of `meshesFolder`: finishes or drops every exchange, deletes marks
// that wait for nothing, removes leftover ".tmp" files. False when one exchange could not be completed.
TS_API bool FinishPendingMeshFiles(DBAccessor& db, const boost::filesystem::path& meshesFolder);

} // namespace ProjectIO
