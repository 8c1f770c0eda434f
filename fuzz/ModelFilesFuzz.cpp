// Arbitrary bytes as a binary FBX file and as a binary glTF file, each brought into a project's store as an
// import mesh; a mesh that was stored is loaded back. The loaders that MeshFilesFuzz also drives, without the
// STEP reader's child process, so that the model placement and the primitive kinds get many more inputs.
//
// Beyond the sanitizers' checks: a stored mesh loads with every index within its vertices, and a loader that
// stored nothing says why.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "Meshes/MeshSet/SurfaceMesh.h"
#include "MetaStoreFuzz.h"
#include "ProjectFileIO/Records/MeshRecords.h"
#include "Framework/QVRecordsSerialisation.h"

namespace ModelFilesFuzzLocal
{

void CheckOutcome(const SurfaceMesh::ImportOutcome& outcome, const MetaStoreFuzz::fs::path& meshes,
                  const std::string& name)
{
    if (!outcome.stored && outcome.notes.empty())
        std::abort(); // nothing stored and nothing said
    std::ifstream in((meshes / "default" / name).string(), std::ios::binary);
    if (!in)
    {
        if (outcome.stored)
            std::abort(); // stored, but no geometry file
        return;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    MeshGeometryRecord record;
    ProjectIO::DBAccessor::Decode(bytes, record);
    ProjectIO::MeshArrays arrays;
    std::string error;
    if (!ProjectIO::DecodeMeshGeometry(record, arrays, error))
        std::abort(); // what an import stored must load
}

} // namespace ModelFilesFuzzLocal

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace ModelFilesFuzzLocal;
    using namespace MetaStoreFuzz;
    StoreMeta& meta = Meta();
    ProjectIO::DBAccessor& db = meta.Db();
    db.SetCurrentDirectory(ProjectIO::DBAccessor::k_defaultExperiment);
    const fs::path meshes = Folder() / "meshes";
    fs::remove_all(meshes);

    const fs::path fbx = WriteInput("input.fbx", data, size);
    SurfaceMesh kit("input.fbx", SurfaceMesh::Kind::Import);
    CheckOutcome(kit.LoadFBX(fbx, db, meshes), meshes, "input.fbx");

    const fs::path glb = WriteInput("input.glb", data, size);
    SurfaceMesh binary("input.glb", SurfaceMesh::Kind::Import);
    CheckOutcome(binary.LoadGLB(glb, db, meshes), meshes, "input.glb");
    return 0;
}
