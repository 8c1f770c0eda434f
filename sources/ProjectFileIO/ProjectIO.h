#pragma once

// Creating, opening and recognising projects.

#include <string>

#include <boost/filesystem/path.hpp>

#include "Volumes/ProjectDataTypes.h"
#include "ProjectFileIO/Project.h"
#include "ProjectFileIO/Signing.h"
#include "TsApi.h"

namespace ProjectIO
{

enum ProjectType : int
{
    STANDARD = 0,
    IMARIS = 1,
    OME_ZARR = 2,
    INVALID_PROJECT = 3,
    MOUSELIGHT = 4,
};

// Opens the project whose file is `path` with a new back-end of its own. The handle is returned even when
// the project cannot be opened; it then reports the reason as its status (PS_INVALID for a project in use
// by another process, a damaged or foreign file; PS_PROJECTFILE_WAS_CREATED_BY_NEWER_VERSION_OF_TESSALY;
// PS_CONVERSION_WAS_INTERRUPTED), and the reason is logged.
TS_API Project OpenProject(const boost::filesystem::path& path);

// With `inFolder` false: creates folder/N/N.tsj, N being `name` reduced to one safe file-name component.
// With `inFolder` true: creates the file folder/N directly. An existing file is never overwritten: the
// handle then reports PS_INVALID. The new project is PS_VALID, with no frames, until Init.
// A name ending in ".tsk" with `inFolder` true makes a mask file instead (MaskOutput.h): Init takes UINT16
// with one channel only, and the file replaces an older one of that name when the conversion is finalised.
TS_API Project CreateProject(const boost::filesystem::path& folder, const std::string& name, bool inFolder);
// CreateProject(folder, name, false) for a project that a conversion fills at once: until the conversion's
// final commit, a crash or kill leaves a project that reopens as interrupted (as one during the conversion
// does), and the conversion's start waits for the disk once less. A project closed without a conversion
// reopens as interrupted too.
TS_API Project CreateProjectForConversion(const boost::filesystem::path& folder, const std::string& name);

// CreateProject(folder, name, false) for a project whose blocks are enciphered under `keyText` (Encipher.h).
// An empty handle when the project cannot be made enciphered (the empty project file then stays).
TS_API Project CreateEncipheredProject(const boost::filesystem::path& folder, const std::string& name,
                                       const std::string& keyText);
// OpenProject, then gives the key of an enciphered project to it. A wrong key is logged (never the key), and
// the project's blocks then fail to read.
TS_API Project OpenEncipheredProject(const boost::filesystem::path& path, const std::string& keyText);

// True when `path` names a project of a known type; never takes the project's lock. False for a missing path.
// OME_ZARR: a folder holding ".zattrs", "zarr.json" or ".Tessaly/storePath.txt", or either file itself.
// IMARIS: a ".ims" file starting with the HDF5 signature. MOUSELIGHT: a ".json" file of at most 1 MiB whose
// object holds the five members of a tile-tree description. STANDARD: a file starting with "TSJF".
TS_API bool IsAProjectFile(const boost::filesystem::path& path);
TS_API bool IsAProjectFile(const boost::filesystem::path& path, ProjectType& type);

// Whether a project handle of this process holds the native volume file at `path` (two paths to one file
// count as one).
TS_API bool IsProjectOpen(const boost::filesystem::path& path);

// "8-Bit", "16-Bit", "32-Bit", "Half-Float", "Float"; "" for any other value.
TS_API std::string GetDataTypeAsString(DataType dataType);

} // namespace ProjectIO
