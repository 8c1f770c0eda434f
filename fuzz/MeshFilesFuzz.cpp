// Arbitrary bytes as a fragment mesh file, as an OBJ file (with an MTL file of the same bytes beside it), as a
// binary glTF file, as a binary FBX file and as a STEP file, each brought into a project's store as an import
// mesh; a mesh that was stored is loaded back.
//
// Beyond the sanitizers' checks: a stored mesh loads with every index within its vertices.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "Meshes/MeshSet/SurfaceMesh.h"
#include "MetaStoreFuzz.h"
#include "ProjectFileIO/Records/MeshRecords.h"
#include "Framework/QVRecordsSerialisation.h"

namespace MeshFilesFuzzLocal
{

void LoadBackStoredMesh(const MetaStoreFuzz::fs::path& meshes, const std::string& name)
{
    std::ifstream in((meshes / "default" / name).string(), std::ios::binary);
    if (!in)
        return;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    MeshGeometryRecord record;
    ProjectIO::DBAccessor::Decode(bytes, record);
    ProjectIO::MeshArrays arrays;
    std::string error;
    if (!ProjectIO::DecodeMeshGeometry(record, arrays, error))
        std::abort(); // what an import stored must load
}

} // namespace MeshFilesFuzzLocal

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace MeshFilesFuzzLocal;
    using namespace MetaStoreFuzz;
    StoreMeta& meta = Meta();
    ProjectIO::DBAccessor& db = meta.Db();
    db.SetCurrentDirectory(ProjectIO::DBAccessor::k_defaultExperiment);
    const fs::path meshes = Folder() / "meshes";
    fs::remove_all(meshes);

    const fs::path ng = WriteInput("input.ng", data, size);
    SurfaceMesh fragment("input.ng", SurfaceMesh::Kind::Import);
    fragment.LoadNgMesh(ng, db, meshes);
    LoadBackStoredMesh(meshes, "input.ng");

    WriteInput("input.mtl", data, size);
    const fs::path obj = WriteInput("input.obj", data, size);
    SurfaceMesh text("input.obj", SurfaceMesh::Kind::Import);
    text.LoadOBJ(obj, db, meshes);
    LoadBackStoredMesh(meshes, "input.obj");

    const fs::path glb = WriteInput("input.glb", data, size);
    SurfaceMesh binary("input.glb", SurfaceMesh::Kind::Import);
    binary.LoadGLB(glb, db, meshes);
    LoadBackStoredMesh(meshes, "input.glb");

    const fs::path fbx = WriteInput("input.fbx", data, size);
    SurfaceMesh kit("input.fbx", SurfaceMesh::Kind::Import);
    kit.LoadFBX(fbx, db, meshes);
    LoadBackStoredMesh(meshes, "input.fbx");

    const fs::path step = WriteInput("input.stp", data, size);
    SurfaceMesh part("input.stp", SurfaceMesh::Kind::Import);
    part.LoadSTEP(step, db, meshes);
    LoadBackStoredMesh(meshes, "input.stp");
    return 0;
}
