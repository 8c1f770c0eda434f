#pragma once

// The source that stands in for a missing reader (an empty DataProvider, a filter made without a source):
// it answers the IReader defaults, a size of zero with no frames, and refuses every block. It keeps no
// state (the included-channel selection is dropped), so one instance serves every thread.
// Internal to the voxel layer.

#include "Volumes/IReader.h"

namespace ReaderDetail
{
IReader& NullReader();
}
