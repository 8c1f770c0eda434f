#pragma once

// The skeleton records of an experiment in the project store, shared by the skeleton manager above and the
// project's own graph import (ProjectMeta::ImportSWCGraph, through the store's record hooks).
//
//   "swcVertices::<id>"             vertex: int64 id | double x, y, z | float radius | byte visited | int32 type
//   "edge::<parent>-<child>"        edge: int64 parent | int64 child
//   "sectionMapping::<id>-<number>" HOC section of a vertex: int64 id | int32 number
//   "vertex::..."                   older vertex form (skeleton units instead of store units), read only
//
// Every key lives in the current experiment. Store units are voxels: positions divided by the project's voxel
// size ("voxelSize", a project-wide vec3, (1, 1, 1) when absent), radii by the mean voxel size (the sum of the
// three components times 0.33333334, in single precision).

#include <cstdint>
#include <string>

#include <glm/glm.hpp>

#include "ProjectFileIO/CoordinateFrame.h"
#include "ProjectFileIO/DBAccessor.h"
#include "Framework/QVRecordsAnnotations.h"
#include "TsApi.h"

namespace SWCP
{
class Graph;
}

namespace ProjectIO::SkeletonRecords
{

inline constexpr const char* k_vertexPrefix = "swcVertices::";
inline constexpr const char* k_edgePrefix = "edge::";
inline constexpr const char* k_sectionMappingPrefix = "sectionMapping::";
inline constexpr const char* k_legacyVertexPrefix = "vertex::";
inline constexpr const char* k_voxelSizeKey = "voxelSize";

TS_API std::string VertexName(int64_t id);
TS_API std::string EdgeName(int64_t parent, int64_t child);
TS_API std::string SectionMappingName(int64_t id, int32_t section);

TS_API glm::vec3 ReadVoxelSize(const DBAccessor& db);
TS_API float MeanVoxelSize(glm::vec3 voxelSize);

TS_API bool PutVertex(DBAccessor& db, const SWCManagerRecords::Vertex& vertex);
TS_API bool PutEdge(DBAccessor& db, int64_t parent, int64_t child);
TS_API bool PutSectionMapping(DBAccessor& db, int64_t id, int32_t section);

// Stores every vertex of `graph` (position and radius converted from `frame` into centred voxels, `visited`
// false) and every edge, keeping the records already stored, in one batch of the store. True when every record
// was written; nothing is written otherwise.
TS_API bool PutGraph(DBAccessor& db, const SWCP::Graph& graph, const CoordinateFrame& frame);

} // namespace ProjectIO::SkeletonRecords
