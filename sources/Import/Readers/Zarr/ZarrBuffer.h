#pragma once

// In-memory chunk files whose buffers are kept for reuse by the thread that releases them. Decoding a
// chunk needs a few buffers of the chunk's size; taking them fresh from the allocator each time maps and
// faults in new pages for every chunk (large blocks are mapped, not pooled, by the C allocator), which
// serialises the decoding threads on the kernel's memory map.

#include <cstddef>

#include "Framework/QVFileHandle.h"

namespace Zarr
{
// A handle over an in-memory file of `size` bytes with unspecified contents, filled through
// GetPointer(); an empty handle when the memory cannot be had. The file has no path.
QV::FileHandle NewBuffer(size_t size);
}
