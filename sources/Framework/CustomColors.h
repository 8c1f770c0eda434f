#pragma once

// The custom colours of the front end's colour picker, shared with the colour pickers in VR. They live in the
// front end's own application configuration file, an XML document beside the engine's library:
//
//   <configuration>
//     <appSettings>
//       <add key="CustomColor" value="16777215" />   one per colour, in list order
//
// A colour is a signed 32-bit integer kept unchanged; the VR pickers read red from bits 0-7, green from 8-15
// and blue from 16-23. The file belongs to the front end, which may change it at any time: neither operation
// locks, and nothing but the "CustomColor" entries is changed.
//
// Looked-up files, in order: "Tessaly.exe.config" in the folder that holds libtessaly.so, then, for a
// development build, "build/Debug/TessalyUIShell.exe.config" under the installation folder (the folder above).

#include <vector>

#include <boost/filesystem/path.hpp>

#include "TsApi.h"

// The colours in file order. Sixteen whites (16777215) when the file holds none, cannot be read or is not
// well-formed XML. Entries whose value is not a 32-bit decimal number are logged and skipped.
TS_API std::vector<int> GetCustomColorsFromConfig();

// Replaces the file's "CustomColor" entries by `colors`, keeping its other settings, and rewrites the file
// atomically. A file that cannot be read, is not well-formed or has no "configuration" element is left as it
// is; failures are logged, not returned.
TS_API void SaveCustomColorsToConfig(std::vector<int> colors);

namespace QV::CustomColorsDetail
{
// Puts the library's folder somewhere else (tests); an empty path restores the folder of libtessaly.so.
void SetLibraryFolder(const boost::filesystem::path& folder);
}
