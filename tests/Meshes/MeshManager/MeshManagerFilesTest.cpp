// Mesh files brought into a project by the mesh manager (files written by another program), damaged files,
// the OBJ/MTL export read back as text and imported again, and renaming and deleting stored meshes.

#include <atomic>
#include <chrono>
#include <map>
#include <cmath>
#include <thread>

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "Meshes/MeshSet/SurfaceMesh.h"
#include "Volumes/Raster.h"
#include "MeshManagerTestSupport.h"
#include "ProjectFileIO/MetaTestSupport.h"
#include "SceneObjects/ProjectLeaves/UserCoordinateFrameTransformation.h"
#include "Support/LogCapture.h"

using namespace MeshManagerTesting;
using MetaTestSupport::StoreMeta;

namespace
{

class MeshManagerFilesTest : public StoreFixture
{
};

std::string ReadText(const fs::path& path)
{
    return ReadBytes(path);
}

} // namespace

// Each kind of file imports with its counts, its layers and its material; names are the file names.
TEST_F(MeshManagerFilesTest, ImportedFilesKeepTheirCountsLayersAndMaterials)
{
    auto manager = Manager();
    TestSupport::LogCapture log;
    ASSERT_TRUE(manager->ImportMeshFiles({Fixture("two_materials.obj"), Fixture("two_meshes.glb"), Fixture("tetra.ng"),
                                          Fixture("SHOUTED.OBJ"), Fixture("scene.gltf"), Fixture("two_textures.fbx"),
                                          Fixture("five_textures.fbx"), Fixture("untextured.fbx"), Fixture("plain.glb")}));
    EXPECT_EQ(manager->GetMeshIOItemizedProgress(), std::make_pair(9, 9));
    EXPECT_EQ(manager->GetMeshIOPercentage(), 100.0f);
    EXPECT_EQ(manager->GetMeshIOName(), "plain.glb");

    struct Case
    {
        const char* name;
        std::pair<int32_t, int32_t> counts;
        int32_t floatsPerVertex;
        std::vector<uint8_t> layers; // per vertex
    };
    const Case cases[] = {
        // Two triangles of the textured material (layer 0), the third of the plain one (layer 1); vertex 1 is
        // shared and takes the last face's material.
        {"two_materials.obj", {6, 3}, 6, {0, 1, 0, 0, 1, 1}},
        // Colours and texture coordinates on every vertex; each mesh's vertices carry its texture's index.
        {"two_meshes.glb", {7, 3}, 7, {0, 0, 0, 1, 1, 1, 1}},
        {"tetra.ng", {4, 4}, 4, {}},
        {"SHOUTED.OBJ", {6, 3}, 6, {}},
        {"plain.glb", {3, 1}, 4, {}},
        // A quad and a triangle, each corner a vertex of its own; the last material taken (the second; of five,
        // the fourth) is the layer of the whole mesh.
        {"two_textures.fbx", {7, 3}, 6, std::vector<uint8_t>(7, 1)},
        {"five_textures.fbx", {7, 3}, 6, std::vector<uint8_t>(7, 3)},
        {"untextured.fbx", {7, 3}, 4, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Counts(c.name), c.counts);
        const ProjectIO::MeshArrays arrays = StoredArrays(c.name);
        EXPECT_EQ(arrays.floatsPerVertex, c.floatsPerVertex);
        EXPECT_EQ(int32_t(arrays.VertexCount()), c.counts.first);
        EXPECT_EQ(int32_t(arrays.IndexCount()), c.counts.second * 3);
        for (size_t v = 0; v < c.layers.size() && v < arrays.VertexCount(); ++v)
            EXPECT_EQ(ProjectIO::UnpackLayerByte(arrays.vertices[v * size_t(arrays.floatsPerVertex) + 3]), c.layers[v])
                << "vertex " << v;
    }
    EXPECT_FALSE(Has("meshMeta::scene.gltf"));
    EXPECT_FALSE(fs::exists(MeshFolder() / "default" / "scene.gltf"));

    // The fragment mesh's coordinates are eight times the mesh's.
    const ProjectIO::MeshArrays tetra = StoredArrays("tetra.ng");
    EXPECT_EQ(glm::vec3(tetra.vertices[8], tetra.vertices[9], tetra.vertices[10]), glm::vec3(0, 2, 0));
    EXPECT_EQ(glm::vec3(tetra.vertices[12], tetra.vertices[13], tetra.vertices[14]), glm::vec3(0, 0, 3));
    EXPECT_EQ(glm::vec3(tetra.vertices[4], tetra.vertices[5], tetra.vertices[6]), glm::vec3(1, 0, 0));

    // glTF: the colour word follows the file's bytes; v is turned upside down; indices honour the accessor's
    // own offset (the file puts two stray indices before each list).
    const ProjectIO::MeshArrays gltf = StoredArrays("two_meshes.glb");
    EXPECT_EQ(ProjectIO::UnpackColourWord(gltf.vertices[4]), glm::u8vec3(255, 0, 0));
    EXPECT_EQ(ProjectIO::UnpackColourWord(gltf.vertices[3 * 7 + 4]), glm::u8vec3(10, 20, 30));
    EXPECT_FLOAT_EQ(gltf.vertices[2 * 7 + 6], 0.75f);
    EXPECT_EQ(gltf.indices16, (std::vector<uint16_t>{0, 1, 2, 3, 4, 5, 3, 5, 6}));

    // Materials: the OBJ's image and a blank layer for the untextured material; the glTF's two images at the
    // widest width rounded up to four; the plain material's colour x 255.
    const auto objMaterial = ReadRecordFile<MeshMaterialRecord>("two_materials.mtl");
    EXPECT_EQ(glm::ivec4(objMaterial.type, objMaterial.width, objMaterial.height, objMaterial.depth),
              glm::ivec4(Raster::RGB8, 4, 2, 2));
    const auto glbMaterial = ReadRecordFile<MeshMaterialRecord>("two_meshes.mtl");
    EXPECT_EQ(glm::ivec4(glbMaterial.type, glbMaterial.width, glbMaterial.height, glbMaterial.depth),
              glm::ivec4(Raster::RGB8, 8, 4, 2));
    EXPECT_EQ(db.GetVec3InExperiment("meshColors::two_materials.obj", glm::vec3(0.0f)), glm::vec3(255.0f, 127.5f, 0.0f));
    // FBX: the embedded pictures as layers (widths 4, 6, 8 and 10; the fifth material is not taken).
    const auto fbxMaterial = ReadRecordFile<MeshMaterialRecord>("two_textures.mtl");
    EXPECT_EQ(glm::ivec4(fbxMaterial.type, fbxMaterial.width, fbxMaterial.height, fbxMaterial.depth),
              glm::ivec4(Raster::RGB8, 8, 2, 2));
    const auto fiveMaterial = ReadRecordFile<MeshMaterialRecord>("five_textures.mtl");
    EXPECT_EQ(glm::ivec3(fiveMaterial.width, fiveMaterial.height, fiveMaterial.depth), glm::ivec3(12, 2, 4));
    EXPECT_FALSE(fs::exists(MeshFolder() / "default" / "untextured.mtl"));
    EXPECT_NE(log.Text().find("Image files not found, aborting"), std::string::npos);
    // The quad's corners keep their texture coordinates (v as the file gives it).
    const ProjectIO::MeshArrays fbxArrays = StoredArrays("two_textures.fbx");
    EXPECT_EQ(glm::vec2(fbxArrays.vertices[2 * 6 + 4], fbxArrays.vertices[2 * 6 + 5]), glm::vec2(1.0f, 1.0f));
    EXPECT_EQ(glm::vec2(fbxArrays.vertices[5 * 6 + 4], fbxArrays.vertices[5 * 6 + 5]), glm::vec2(0.5f, 0.5f));
    EXPECT_NE(log.Text().find("material texture images combined"), std::string::npos);
    EXPECT_NE(log.Text().find("Image file " + Fixture("red.png") + " found"), std::string::npos);
}

// A glTF file as a script writes one with nothing but struct and json: one mesh of two triangle primitives,
// placed by a node scaled by 2 below a node moved to (10, 20, 30). Every primitive is read, and every vertex
// lands where the node hierarchy puts it.
TEST_F(MeshManagerFilesTest, EveryPrimitiveLandsWhereItsNodesPutIt)
{
    const fs::path path = Root() / "placed.glb";
    const std::string script = R"(
import json, struct, sys
positions = [(0, 0, 0), (1, 0, 0), (0, 1, 0), (0, 0, 1), (1, 0, 1), (0, 1, 1)]
blob = b"".join(struct.pack("<3f", *p) for p in positions) + struct.pack("<6H", 0, 1, 2, 0, 1, 2)
gltf = {
    "asset": {"version": "2.0"},
    "buffers": [{"byteLength": len(blob)}],
    "bufferViews": [{"buffer": 0, "byteOffset": 0, "byteLength": 72},
                    {"buffer": 0, "byteOffset": 72, "byteLength": 12}],
    "accessors": [
        {"bufferView": 0, "byteOffset": 0, "componentType": 5126, "count": 3, "type": "VEC3",
         "min": [0, 0, 0], "max": [1, 1, 0]},
        {"bufferView": 0, "byteOffset": 36, "componentType": 5126, "count": 3, "type": "VEC3",
         "min": [0, 0, 1], "max": [1, 1, 1]},
        {"bufferView": 1, "byteOffset": 0, "componentType": 5123, "count": 3, "type": "SCALAR"},
        {"bufferView": 1, "byteOffset": 6, "componentType": 5123, "count": 3, "type": "SCALAR"}],
    "meshes": [{"primitives": [{"attributes": {"POSITION": 0}, "indices": 2},
                               {"attributes": {"POSITION": 1}, "indices": 3}]}],
    "nodes": [{"translation": [10, 20, 30], "children": [1]}, {"scale": [2, 2, 2], "mesh": 0}],
    "scenes": [{"nodes": [0]}], "scene": 0}
text = json.dumps(gltf).encode()
text += b" " * (-len(text) % 4)
blob += b"\0" * (-len(blob) % 4)
body = struct.pack("<II", len(text), 0x4E4F534A) + text + struct.pack("<II", len(blob), 0x004E4942) + blob
open(sys.argv[1], "wb").write(struct.pack("<III", 0x46546C67, 2, 12 + len(body)) + body)
)";
    const fs::path scriptPath = Root() / "write_placed.py";
    std::ofstream(scriptPath.string()) << script;
    ASSERT_EQ(std::system(("/usr/bin/python3 '" + scriptPath.string() + "' '" + path.string() + "'").c_str()), 0);

    auto manager = Manager();
    ASSERT_TRUE(manager->ImportMeshFiles({path.string()}));
    EXPECT_EQ(Counts("placed.glb"), std::make_pair(6, 2));
    const ProjectIO::MeshArrays arrays = StoredArrays("placed.glb");
    ASSERT_EQ(arrays.VertexCount(), 6u);
    const glm::vec3 expected[] = {{10, 20, 30}, {12, 20, 30}, {10, 22, 30}, {10, 20, 32}, {12, 20, 32}, {10, 22, 32}};
    for (size_t v = 0; v < 6; ++v)
    {
        const float* p = &arrays.vertices[v * size_t(arrays.floatsPerVertex)];
        EXPECT_EQ(glm::vec3(p[0], p[1], p[2]), expected[v]) << "vertex " << v;
    }
    EXPECT_EQ(arrays.indices16, (std::vector<uint16_t>{0, 1, 2, 3, 4, 5}));
}

// Damaged files are refused (nothing stored, nothing half written) and the import goes on with the next file.
TEST_F(MeshManagerFilesTest, DamagedFilesStoreNothing)
{
    auto manager = Manager();
    const char* damaged[] = {"index_out_of_range.glb", "nan_vertex.glb",           "billion_vertices.glb",
                             "truncated.glb",          "nan_vertex.ng",            "polygon_out_of_range.fbx",
                             "billion_points.fbx",     "truncated.fbx",            "deep_extras.glb"};
    std::vector<std::string> paths;
    for (const char* name : damaged)
        paths.push_back(Fixture(name));
    paths.push_back(Fixture("plain.glb"));
    TestSupport::LogCapture log;
    ASSERT_TRUE(manager->ImportMeshFiles(paths));
    for (const char* name : damaged)
    {
        EXPECT_FALSE(Has(std::string("meshMeta::") + name)) << name;
        EXPECT_FALSE(fs::exists(MeshFolder() / "default" / name)) << name;
    }
    EXPECT_EQ(Counts("plain.glb"), std::make_pair(3, 1));
    EXPECT_NE(log.Text().find("Failed reading GLB file: truncated.glb"), std::string::npos);
    EXPECT_NE(log.Text().find("Failed reading GLB file: deep_extras.glb ; its JSON is nested deeper than 1000 levels"),
              std::string::npos);
}

TEST_F(MeshManagerFilesTest, ImportIsRefusedOnASignedProjectAndStopsWhenCancelled)
{
    {
        auto manager = Manager(true);
        const std::string path = Fixture("plain.glb");
        testing::internal::CaptureStdout();
        EXPECT_FALSE(manager->ImportMeshFiles({path}));
        EXPECT_NE(testing::internal::GetCapturedStdout().find("Notification\nCannot import surfaces into a signed project"),
                  std::string::npos);
        EXPECT_EQ(manager->GetMeshIOPercentage(), 100.0f);
        EXPECT_FALSE(Has("meshMeta::plain.glb"));
    }
    auto manager = Manager();
    manager->CancelMeshIO();
    EXPECT_FALSE(manager->ImportMeshFiles({Fixture("plain.glb"), Fixture("tetra.ng")}));
    EXPECT_EQ(manager->GetMeshIOPercentage(), 100.0f);
    EXPECT_FALSE(Has("meshMeta::plain.glb"));
    // The cancel was used up: the next import runs, on the mesh-IO thread.
    manager->ImportMeshFilesAsync({Fixture("plain.glb"), Fixture("tetra.ng")});
    manager->JoinMeshIO();
    EXPECT_EQ(Counts("plain.glb"), std::make_pair(3, 1));
    EXPECT_EQ(Counts("tetra.ng"), std::make_pair(4, 4));
}

// The export's text, byte for byte, for an untextured mesh with a stored colour; it imports again with the
// same counts.
TEST_F(MeshManagerFilesTest, ExportWritesExactObjAndMtlTextThatImportsAgain)
{
    StoreMesh("cell", 3);
    db.SetValueInExperiment("meshColors::cell", glm::vec3(255.0f, 128.0f, 0.0f));
    StoreMesh("plain", 6);
    auto manager = Manager();
    const fs::path out = Root() / "out";
    fs::create_directories(out);
    ASSERT_TRUE(manager->ExportMeshesToOBJ({"cell", "plain"}, {(out / "cell").string(), (out / "plain.txt").string()}));

    EXPECT_EQ(ReadText(out / "cell"), "mtllib cell.mtl\n"
                                      "v 0.000000 0.000000 0.000000\n"
                                      "v 1.000000 1.000000 0.000000\n"
                                      "v 2.000000 0.000000 0.000000\n"
                                      "usemtl mtl0\n"
                                      "f 1 2 3\n");
    EXPECT_EQ(ReadText(out / "cell.mtl"), "newmtl mtl0\nKd 1.000 0.502 0.000\n");
    // Without a stored colour: white. A path with an extension is written as ".obj".
    EXPECT_FALSE(fs::exists(out / "plain.txt"));
    EXPECT_EQ(ReadText(out / "plain.mtl"), "newmtl mtl0\nKd 1.000 1.000 1.000\n");
    EXPECT_EQ(manager->GetExportLineProgress(), std::make_pair(int64_t(4 + 8), int64_t(4 + 8)));
    EXPECT_EQ(manager->GetMeshIOItemizedProgress(), std::make_pair(2, 2));

    fs::rename(out / "cell", out / "again.obj");
    ASSERT_TRUE(manager->ImportMeshFiles({(out / "again.obj").string(), (out / "plain.obj").string()}));
    EXPECT_EQ(Counts("again.obj"), std::make_pair(3, 1));
    EXPECT_EQ(Counts("plain.obj"), std::make_pair(6, 2));
}

// A textured mesh exports its layers side by side into one PNG; a vertex of layer 2 at u = 0.5 lands at
// (2 + 0.5) / 3. Without a usable material the same mesh exports as untextured.
TEST_F(MeshManagerFilesTest, TexturedExportLaysTheLayersSideBySide)
{
    StoreMesh("textured", 3, false, 6);
    Raster layers = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(64, 8, 3));
    for (int z = 0; z < 3; ++z)
        for (int y = 0; y < 8; ++y)
            std::memset(layers.GetScanLinePtr(y, z), 80 * (z + 1), 64 * 3);
    {
        SurfaceMesh mesh("textured", SurfaceMesh::Kind::Import);
        mesh.SaveMaterialTexture(layers, db, MeshFolder());
    }
    StoreMesh("bare", 3, false, 6);
    auto manager = Manager();
    const fs::path out = Root() / "out";
    fs::create_directories(out);
    ASSERT_TRUE(manager->ExportMeshesToOBJ({"textured", "bare"}, {(out / "t.obj").string(), (out / "b.obj").string()}));

    const std::string text = ReadText(out / "t.obj");
    EXPECT_NE(text.find("vt 0.166667 0.750000\nvt 0.500000 0.750000\nvt 0.833333 0.750000\nusemtl mtl0\n"
                        "f 1/1 2/2 3/3\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(ReadText(out / "t.mtl"), "newmtl mtl0\nmap_Kd t.png\n");
    {
        const std::string png = ReadText(out / "t.png");
        ASSERT_GE(png.size(), 24u);
        // Width and height from the header: three layers of 64 side by side.
        const auto be32 = [&](size_t at) {
            return uint32_t(uint8_t(png[at])) << 24 | uint32_t(uint8_t(png[at + 1])) << 16 |
                   uint32_t(uint8_t(png[at + 2])) << 8 | uint32_t(uint8_t(png[at + 3]));
        };
        EXPECT_EQ(be32(16), 192u);
        EXPECT_EQ(be32(20), 8u);
    }
    EXPECT_EQ(ReadText(out / "b.mtl"), "newmtl mtl0\nKd 1.000 1.000 1.000\n");
    EXPECT_EQ(ReadText(out / "b.obj").find("vt "), std::string::npos);
    EXPECT_NE(ReadText(out / "b.obj").find("f 1 2 3\n"), std::string::npos);
}

TEST_F(MeshManagerFilesTest, CancellingAnExportStopsInTheCurrentMesh)
{
    for (const char* name : {"a", "b", "c"})
        StoreMesh(name, 30000);
    auto manager = Manager();
    const fs::path out = Root() / "out";
    fs::create_directories(out);
    manager->ExportMeshesAsync({"a", "b", "c"}, {(out / "a.obj").string(), (out / "b.obj").string(),
                                                 (out / "c.obj").string()});
    // Cancel once the second mesh is being written.
    while (manager->GetMeshIOItemizedProgress().first < 2 && manager->GetMeshIOPercentage() < 100.0f)
        std::this_thread::yield();
    manager->CancelMeshIO();
    manager->JoinMeshIO();
    EXPECT_EQ(manager->GetMeshIOPercentage(), 100.0f);
    EXPECT_LT(manager->GetExportLineProgress().first, manager->GetExportLineProgress().second);
    EXPECT_FALSE(fs::exists(out / "c.obj"));
    EXPECT_TRUE(fs::exists(out / "b.obj"));
    // The flag was used up.
    EXPECT_TRUE(manager->ExportMeshesToOBJ({"c"}, {(out / "c.obj").string()}));
}

// Renaming moves every value and file; identity transforms and zero colours stay out of the store; names
// that would lose or overwrite a mesh, or leave the mesh folder, are refused with nothing changed.
TEST_F(MeshManagerFilesTest, RenameMovesTheMeshOrRefusesWithNothingLost)
{
    StoreMesh("cell", 6, false, 6);
    StoreMesh("other", 3);
    {
        SurfaceMesh mesh("cell", SurfaceMesh::Kind::Import);
        mesh.SaveMaterialTexture(Raster::ConstructEmpty(Raster::R8, glm::ivec3(4, 4, 1)), db, MeshFolder());
    }
    db.SetValueInExperiment("meshColors::cell", glm::vec3(1.0f, 2.0f, 3.0f));
    db.SetValueInExperiment("meshSpecificTags::cell", std::vector<std::string>{"liver"});
    auto manager = Manager();

    struct Refusal
    {
        const char* from;
        const char* to;
    };
    // "other.obj" would take over the material file of "other".
    const Refusal refusals[] = {{"cell", "cell"}, {"cell", "other"}, {"cell", "../escape"}, {"cell", "a/b"},
                                {"cell", ""},     {"cell", "other.obj"}};
    for (const Refusal& r : refusals)
    {
        EXPECT_FALSE(manager->RenameMesh(r.from, r.to)) << r.to;
        EXPECT_EQ(Counts("cell"), std::make_pair(6, 2)) << r.to;
        EXPECT_TRUE(fs::exists(MeshFolder() / "default" / "cell")) << r.to;
        EXPECT_EQ(Counts("other"), std::make_pair(3, 1)) << r.to;
    }
    EXPECT_FALSE(fs::exists(Root() / "escape"));

    // A name that shares the mesh's own material file keeps that file.
    ASSERT_TRUE(manager->RenameMesh("cell", "cell.obj"));
    EXPECT_EQ(ReadRecordFile<MeshMaterialRecord>("cell.mtl").width, 4);
    ASSERT_TRUE(manager->RenameMesh("cell.obj", "cell"));
    ASSERT_TRUE(manager->RenameMesh("cell", "liver"));
    EXPECT_FALSE(fs::exists(MeshFolder() / "default" / "cell"));
    EXPECT_FALSE(fs::exists(MeshFolder() / "default" / "cell.mtl"));
    EXPECT_FALSE(Has("meshMeta::cell"));
    EXPECT_FALSE(Has("meshColors::cell"));
    EXPECT_EQ(Counts("liver"), std::make_pair(6, 2));
    EXPECT_EQ(StoredArrays("liver").VertexCount(), 6u);
    EXPECT_EQ(ReadRecordFile<MeshMaterialRecord>("liver.mtl").width, 4);
    EXPECT_EQ(db.GetVec3InExperiment("meshColors::liver", glm::vec3(0.0f)), glm::vec3(1, 2, 3));
    EXPECT_EQ(db.GetVectorInExperiment("meshSpecificTags::liver", std::vector<std::string>()),
              std::vector<std::string>{"liver"});
    EXPECT_FALSE(Has("meshTransform::liver"));

    // The zero colour of "other" is not written for its new name.
    ASSERT_TRUE(manager->RenameMesh("other", "kidney"));
    EXPECT_FALSE(Has("meshColors::kidney"));
    EXPECT_FALSE(Has("meshTransform::kidney"));

    auto signedManager = Manager(true);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(signedManager->RenameMesh("kidney", "spleen"));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Notification\nCannot rename surfaces in a signed project"),
              std::string::npos);
    EXPECT_EQ(Counts("kidney"), std::make_pair(3, 1));
}

TEST_F(MeshManagerFilesTest, DeletingOneOrAllMeshesKeepsTheTransforms)
{
    StoreMesh("a", 3);
    StoreMesh("b", 3);
    StoreMesh("legacy", 3, true);
    db.SetValueInExperiment("meshTransform::b", glm::mat4(2.0f));
    db.SetValueInExperiment("meshColors::a", glm::vec3(9.0f));

    // A signed project deletes nothing.
    Manager(true)->DeleteMeshFromDB("a");
    Manager(true)->DeleteAllMeshes();
    EXPECT_TRUE(Has("meshMeta::a"));

    auto manager = Manager();
    manager->DeleteMeshFromDB("a");
    EXPECT_FALSE(Has("meshMeta::a"));
    EXPECT_FALSE(Has("meshColors::a"));
    EXPECT_FALSE(fs::exists(MeshFolder() / "default" / "a"));
    EXPECT_TRUE(Has("meshMeta::b"));

    manager->DeleteAllMeshes();
    EXPECT_FALSE(Has("meshMeta::b"));
    EXPECT_FALSE(Has("meshes::legacy"));
    EXPECT_FALSE(fs::exists(MeshFolder() / "default"));
    EXPECT_TRUE(Has("meshTransform::b"));
}

TEST_F(MeshManagerFilesTest, CopyMaterialWritesTheSourcesMaterialForEachTarget)
{
    StoreMesh("whole", 3, false, 6);
    {
        SurfaceMesh mesh("whole", SurfaceMesh::Kind::Import);
        mesh.SaveMaterialTexture(Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(4, 2, 1)), db, MeshFolder());
    }
    auto manager = Manager();
    manager->CopyMeshMaterials("whole", {"part_0.obj", "part_1.obj", "../outside"});
    for (const char* name : {"part_0.mtl", "part_1.mtl"})
        EXPECT_EQ(ReadBytes(MeshFolder() / "default" / name), ReadBytes(MeshFolder() / "default" / "whole.mtl")) << name;
    EXPECT_FALSE(fs::exists(MeshFolder() / "outside.mtl"));
    // A source without a material copies nothing.
    manager->CopyMeshMaterials("nothing", {"part_2.obj"});
    EXPECT_FALSE(fs::exists(MeshFolder() / "default" / "part_2.mtl"));
}

// The project's mesh operations on a store (used for projects that are not open) run on mesh managers: an
// import on the job's thread until its percentage reached 100, then the job is let go.
TEST(MeshManagerProjectJobsTest, ProjectOperationsRunOnMeshManagers)
{
    MetaTestSupport::MetaFixture fixture;
    StoreMeta& meta = fixture.Meta();
    const fs::path meshes = fs::path(fixture.Folder().string()) / "p_meshes";
    meta.SetMeshes(meshes);
    const fs::path fixtures = fs::path(fixture.Folder().string()) / "fixtures";
    fs::create_directories(fixtures);
    ASSERT_EQ(std::system(("/usr/bin/python3 '" TS_TEST_DATA_DIR "/meshes/write_mesh_fixtures.py' '" +
                           fixtures.string() + "'")
                              .c_str()),
              0);

    ASSERT_TRUE(meta.ImportMeshOBJs("default", (fixtures / "tetra.ng").string() + "\r\n" +
                                                   (fixtures / "plain.glb").string() + "\n"));
    float percentage = 0.0f;
    for (int i = 0; i < 2000 && (percentage = meta.GetMeshIOPercentage()) < 100.0f; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(percentage, 100.0f);
    // Let go after reporting 100: nothing is kept.
    EXPECT_EQ(meta.GetMeshIOPercentage(), 0.0f);
    using Sizes = std::map<std::string, std::pair<int, int>>;
    EXPECT_EQ(meta.GetMeshNamesAndSizes("default"), (Sizes{{"plain.glb", {3, 1}}, {"tetra.ng", {4, 4}}}));

    EXPECT_TRUE(meta.ImportMeshOBJsSync("other", {fixtures / "plain.glb"}));
    EXPECT_EQ(meta.GetMeshIOItemizedProgress(), std::make_pair(1, 1));
    EXPECT_EQ(meta.GetMeshIOName(), "plain.glb");
    EXPECT_EQ(meta.GetMeshNamesAndSizes("other"), (Sizes{{"plain.glb", {3, 1}}}));

    meta.RenameMesh("default", "tetra.ng", "tetra");
    EXPECT_EQ(meta.GetMeshNamesAndSizes("default"), (Sizes{{"plain.glb", {3, 1}}, {"tetra", {4, 4}}}));
    const fs::path out = fs::path(fixture.Folder().string()) / "exported";
    ASSERT_TRUE(meta.ExportMeshOBJs("default", "tetra\nplain.glb", out.string() + "\n" + out.string() + "2.obj"));
    for (int i = 0; i < 2000 && meta.GetMeshIOPercentage() < 100.0f; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_NE(ReadBytes(out).find("f 1 2 3\n"), std::string::npos);
    EXPECT_TRUE(fs::exists(out.string() + "2.obj"));

    meta.DeleteMeshByName("default", "tetra");
    EXPECT_EQ(meta.GetMeshNamesAndSizes("default"), (Sizes{{"plain.glb", {3, 1}}}));
    meta.DeleteAllMeshes("other");
    EXPECT_TRUE(meta.GetMeshNamesAndSizes("other").empty());
    EXPECT_EQ(meta.GetMeshNamesAndSizes("default"), (Sizes{{"plain.glb", {3, 1}}}));
}

// The archive of a signed project's meshes sits beside the mesh folder, named after it without "_meshes".
TEST_F(MeshManagerFilesTest, ArchiveNameFollowsTheMeshFolder)
{
    struct Case
    {
        const char* folder;
        const char* archive;
    };
    const Case cases[] = {{"abc_meshes", "abc.meshz"}, {"short", "short.meshz"}, {"a.b_meshes", "a.meshz"}};
    for (const Case& c : cases)
    {
        MeshManager manager;
        manager.InjectDB(db, Root() / "p" / c.folder, true);
        EXPECT_EQ(manager.GetArchivePath(), Root() / "p" / c.archive) << c.folder;
    }
}

// A mesh-only project's set transform is corrected once: only when it, or a mesh's own transform, is not the
// identity; the flag then keeps it from being corrected again.
TEST_F(MeshManagerFilesTest, MeshOnlyAdjustmentHappensOnce)
{
    const glm::mat4 placement = glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 1.0f, 2.0f));
    {
        auto manager = Manager();
        manager->AdjustMeshOnlyTransforms(placement);
        EXPECT_FALSE(Has("meshTransform"));
        EXPECT_FALSE(db.GetBoolInExperiment("needsMeshOnlyAdjustment", true));
    }
    db.SetBoolInExperiment("needsMeshOnlyAdjustment", true);
    db.SetValueInExperiment("meshTransform::a", glm::scale(glm::mat4(1.0f), glm::vec3(3.0f)));
    auto manager = Manager();
    manager->AdjustMeshOnlyTransforms(placement);
    const glm::mat4 adjusted = db.GetValueInExperiment("meshTransform", glm::mat4(1.0f));
    EXPECT_NE(adjusted, glm::mat4(1.0f));
    // The placement is taken back out: placement x stored set transform is the standard room placement.
    UserCoordinateFrameTransformation standard;
    standard.SetBoundingBox({glm::vec3(0.0f), glm::vec3(0.0f)});
    standard.ResetPositionInRoom(false);
    const glm::mat4 placed = placement * adjusted;
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            EXPECT_NEAR(placed[c][r], std::isfinite(standard.GetTransform()[c][r]) ? standard.GetTransform()[c][r] : placed[c][r],
                        1e-5f);
    EXPECT_FALSE(db.GetBoolInExperiment("needsMeshOnlyAdjustment", true));
    manager->AdjustMeshOnlyTransforms(glm::mat4(2.0f));
    EXPECT_EQ(db.GetValueInExperiment("meshTransform", glm::mat4(1.0f)), adjusted);
}
