#pragma once

// C-style stream functions over QV::FileSystem, for code that reads files through a C stream interface (the
// glyph rasteriser opens fonts with "rb", seeks to the end, tells the size, seeks to 0, reads and closes).
//
// A stream pointer from CStreamOpen is the address of a QV::FileHandle; its position is told by that handle's
// Tell(). Open and close hold one process-wide mutex; reading and seeking take none and use only their stream.

#include <cstddef>

#include "TsApi.h"

namespace QV
{

// Opens through FileSystem::OpenFileAuto. "w", "w+", "a", "r+" and "a+" select the matching mode; every
// other mode string reads. Null when the file cannot be opened.
TS_API void* CStreamOpen(const char* path, const char* mode);
// 0 for a stream of CStreamOpen; any other pointer is taken as a C library FILE* and fclose'd (EOF for null).
TS_API int CStreamClose(void* stream);
// Reads size * count bytes; returns the bytes delivered (not elements).
TS_API size_t CStreamRead(void* buffer, size_t size, size_t count, void* stream);
// Origins 0, 1 and 2 as in fseek: 0 on success. 1 for any other origin or a position before the start.
TS_API int CStreamSeek(void* stream, long offset, int origin);

} // namespace QV
