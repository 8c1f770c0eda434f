/*
 * Builds the keys of skeleton records and writes the records, singly or as a whole graph. Each
 * single write derives its key from the same ids it stores, so writing the same ids again
 * addresses the same record. PutGraph sends its vertices and edges through those writes inside one
 * batch, converting units with the frame it is given rather than with the voxel size helpers here.
 */
#include "ProjectFileIO/Records/SkeletonRecords.h"

#include "Volumes/SWCGraph.h"
#include "Framework/QVRecordsSerialisation.h"

namespace ProjectIO::SkeletonRecords
{

std::string VertexName(int64_t id)
{
    return k_vertexPrefix + std::to_string(id);
}

std::string EdgeName(int64_t parent, int64_t child)
{
    // The order of the ids counts: parent 3 and child 7 give "edge::3-7", the reverse "edge::7-3".
    return k_edgePrefix + std::to_string(parent) + "-" + std::to_string(child);
}

std::string SectionMappingName(int64_t id, int32_t section)
{
    return k_sectionMappingPrefix + std::to_string(id) + "-" + std::to_string(section);
}

glm::vec3 ReadVoxelSize(const DBAccessor& db)
{
    return db.GetVec3(k_voxelSizeKey, glm::vec3(1.0f));
}

float MeanVoxelSize(glm::vec3 voxelSize)
{
    // A voxel of (1, 1, 4) gives 6 times the factor, about 2. Dividing by 3 instead could change
    // the last bit of the result.
    return (voxelSize.x + voxelSize.y + voxelSize.z) * 0.33333334f;
}

bool PutVertex(DBAccessor& db, const SWCManagerRecords::Vertex& vertex)
{
    return db.SetValueInExperiment(VertexName(vertex.id), vertex);
}

bool PutEdge(DBAccessor& db, int64_t parent, int64_t child)
{
    return db.SetValueInExperiment(EdgeName(parent, child), SWCManagerRecords::Edge{parent, child});
}

bool PutSectionMapping(DBAccessor& db, int64_t id, int32_t section)
{
    return db.SetValueInExperiment(SectionMappingName(id, section), SWCManagerRecords::SectionMapping{id, section});
}

bool PutGraph(DBAccessor& db, const SWCP::Graph& graph, const CoordinateFrame& frame)
{
    DBAccessor::BatchScope batch(db);
    bool written = true;
    for (const SWCP::Vertex& vertex : graph.vertices)
    {
        const glm::vec3 position = frame.FromCustomFrame(
            glm::vec3(float(vertex.x), float(vertex.y), float(vertex.z)), CoordinateFrame::Center,
            CoordinateFrame::Voxels);
        SWCManagerRecords::Vertex record;
        record.id = vertex.id;
        record.x = position.x;
        record.y = position.y;
        record.z = position.z;
        // A radius is a length, so only its unit is converted; the position above also needs the
        // target origin.
        record.radius = frame.FromCustomFrame(vertex.radius, CoordinateFrame::Voxels);
        record.visited = false;
        record.type = vertex.type;
        // The write stands left of &&, so later vertices are still attempted after one fails.
        written = PutVertex(db, record) && written;
    }
    for (const SWCP::Edge& edge : graph.edges)
        written = PutEdge(db, edge.idParent, edge.idChild) && written;
    return batch.Commit() && written;
}

} // namespace ProjectIO::SkeletonRecords
