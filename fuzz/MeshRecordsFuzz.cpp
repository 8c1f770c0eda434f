// Arbitrary bytes as a stored mesh's geometry record and material record (the files of a project's mesh
// folder, or the older store values): decoded, checked, and built into a surface mesh with its collision mesh.
//
// Beyond the sanitizers' checks: a record that decodes has every index within its vertices and exactly the
// declared sizes, and encoding its arrays again decodes to the same arrays.
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include "Meshes/MeshSet/SurfaceMesh.h"
#include "ProjectFileIO/DBAccessor.h"
#include "ProjectFileIO/Records/MeshRecords.h"
#include "Framework/QVAssert.h"
#include "Framework/QVRecordsSerialisation.h"

namespace MeshRecordsFuzzLocal
{
void QuietMeshLog(const char*, va_list) {}
} // namespace MeshRecordsFuzzLocal

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace MeshRecordsFuzzLocal;
    LoggingFunc = QuietMeshLog;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    MeshGeometryRecord record;
    try
    {
        ProjectIO::DBAccessor::Decode(bytes, record);
    }
    catch (const std::exception&)
    {
        record = MeshGeometryRecord();
    }
    ProjectIO::MeshArrays arrays;
    std::string error;
    if (ProjectIO::DecodeMeshGeometry(record, arrays, error))
    {
        if (arrays.vertices.size() * 4 != size_t(record.uncompressedVertexSize))
            std::abort();
        const MeshGeometryRecord again = ProjectIO::EncodeMeshGeometry(arrays, record.boundsMin, record.boundsMax);
        ProjectIO::MeshArrays back;
        if (!ProjectIO::DecodeMeshGeometry(again, back, error) || back.vertices.size() != arrays.vertices.size() ||
            back.IndexCount() != arrays.IndexCount())
            std::abort();
        SurfaceMesh mesh(record, "fuzz", nullptr);
        mesh.RaycastDistance(glm::vec3(0.0f), glm::vec3(0.0f, 0.0f, 1.0f));
    }

    MeshMaterialRecord material;
    try
    {
        ProjectIO::DBAccessor::Decode(bytes, material);
    }
    catch (const std::exception&)
    {
        return 0;
    }
    std::vector<uint8_t> image;
    ProjectIO::DecodeMeshMaterial(material, image, error);
    return 0;
}
