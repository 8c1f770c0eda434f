#pragma once

// Annotation records that the project metadata reads without the managers that own them: point traces,
// skeleton vertices and region bounds. Each record's serialised form is its Fields() in order (see
// QVRecordsSerialisation.h).
//
//   trace            name (int32 n, n bytes) | int32 point count | per point: uint32 frame, float x, y, z
//                    (voxel units, ascending frame)
//   skeleton vertex  int64 id | double x, y, z | float radius | byte visited (0 or 1) | int32 type: 41 bytes
//   skeleton edge    int64 parent id | int64 child id: 16 bytes
//   section mapping  int64 vertex id | int32 section number: 12 bytes
//   region bounds    int32 | float min x, y, z | float max x, y, z: 28 bytes

#include <cstdint>
#include <map>
#include <string>
#include <tuple>

#include <glm/glm.hpp>

#include "Framework/QVRecordsSerialisation.h"

struct PointTraceManagerRecords
{
    // One trace: a position per frame. The store keys a trace by "tracking::<name>".
    struct Trace
    {
        using PointMap = std::map<uint32_t, glm::vec3>;

        std::string name;
        PointMap points;
    };
};

struct SWCManagerRecords
{
    // One skeleton vertex, stored under "swcVertices::<id>"; positions and radius in store units.
    struct Vertex
    {
        int64_t id = 0;
        double x = 0.0;
        double y = 0.0;
        double z = 0.0;
        float radius = 0.0f;
        bool visited = false;
        int32_t type = 0;
    };
    // One parent-child link, stored under "edge::<parent>-<child>": 16 bytes.
    struct Edge
    {
        int64_t idParent = 0;
        int64_t idChild = 0;
    };
    // The HOC section a vertex came from, stored under "sectionMapping::<id>-<section>": 12 bytes.
    struct SectionMapping
    {
        int64_t id = 0;
        int32_t section = 0;
    };
};

struct ROIManagerRecords
{
    // The bounds of a region, stored under "roiMeta::<mask id>"; corners in centred voxel coordinates.
    struct RegionMeta
    {
        int32_t value = 0;
        glm::vec3 min{0.0f};
        glm::vec3 max{0.0f};
    };
};

// Found by argument-dependent lookup from the record templates of QVRecordsSerialisation.h.
template<QVSerialisation::RecordOf<PointTraceManagerRecords::Trace> R> auto Fields(R& r)
{
    return std::tie(r.name, r.points);
}

template<QVSerialisation::RecordOf<SWCManagerRecords::Vertex> R> auto Fields(R& r)
{
    return std::tie(r.id, r.x, r.y, r.z, r.radius, r.visited, r.type);
}

template<QVSerialisation::RecordOf<SWCManagerRecords::Edge> R> auto Fields(R& r)
{
    return std::tie(r.idParent, r.idChild);
}

template<QVSerialisation::RecordOf<SWCManagerRecords::SectionMapping> R> auto Fields(R& r)
{
    return std::tie(r.id, r.section);
}

template<QVSerialisation::RecordOf<ROIManagerRecords::RegionMeta> R> auto Fields(R& r)
{
    return std::tie(r.value, r.min, r.max);
}
