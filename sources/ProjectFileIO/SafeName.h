#pragma once

// Names that come from outside (project, experiment, mesh, structure, narration and presentation names)
// become file or folder names. Each must be exactly one component inside the folder it is joined to:
// never empty, "." or "..", never holding a separator ('/' or '\\') or a NUL byte, and at most
// k_maxSafeNameLength bytes (the file system's limit for one component).
//
// New names are reduced with ReduceToSafeName before they are stored or used. Names read back from a store
// or an archive are checked with IsSafeName, or joined through SafeChildPath, before any path is built from
// them or anything is deleted under them.

#include <cstddef>
#include <string>
#include <string_view>

#include <boost/filesystem/path.hpp>

#include "TsApi.h"

namespace ProjectIO
{

inline constexpr size_t k_maxSafeNameLength = 255;

TS_API bool IsSafeName(std::string_view name);

// Separators, NUL and other control characters become '_'; a name longer than k_maxSafeNameLength bytes is
// cut at the last whole UTF-8 character that fits. The result is "" when nothing usable is left (an empty
// name, "." or ".."), which callers must refuse.
TS_API std::string ReduceToSafeName(std::string_view name);

// folder / name, or an empty path when the folder is empty (not set) or the name is not safe.
TS_API boost::filesystem::path SafeChildPath(const boost::filesystem::path& folder, std::string_view name);

} // namespace ProjectIO
