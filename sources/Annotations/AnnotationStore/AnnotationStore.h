#pragma once

// What the per-project annotation managers share about their project's store: the voxel size they divide
// positions by before writing them (and multiply by on loading), and whether their changes may be written at all.

#include <glm/glm.hpp>

#include "TsApi.h"

class ManagerServices;
namespace ProjectIO
{
class DBAccessor;
}

namespace AnnotationStore
{
// The project's voxel size as stored: the plain key "voxelSize", (1, 1, 1) when absent.
TS_API glm::vec3 VoxelSize(const ProjectIO::DBAccessor& db);
// The voxel size as above, for a manager whose writes must stay finite: (1, 1, 1) without an open store or when
// the stored value cannot be read (said once in the log), and 1 for an axis whose size is zero, subnormal or not
// finite, which would turn stored positions into infinities.
TS_API glm::vec3 DividingVoxelSize(const ProjectIO::DBAccessor* db);
// Whether the manager writes its changes to the store: not in demo mode, nor while the room is shared (the
// session's owner stores them).
TS_API bool StoringAllowed(const ManagerServices* core);
} // namespace AnnotationStore
