// The stored form of a surface mesh: vertex words, index widths, the geometry and material records and their
// damage checks, and the surface mesh's storing (imported meshes, saves with a baked transform, material
// files) read back from the files and the store.

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <numeric>

#include <boost/filesystem.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>
#include <lz4.h>
#include <lz4hc.h>

#include "Meshes/MeshSet/ObjGeometry.h"
#include "Meshes/MeshSet/SurfaceMesh.h"
#include "Volumes/Raster.h"
#include "ProjectFileIO/DBAccessor.h"
#include "ProjectFileIO/Records/MeshRecords.h"
#include "Framework/QVRecordsSerialisation.h"
#include "Support/LogCapture.h"
#include "Support/ScratchFolder.h"

namespace fs = boost::filesystem;
using ProjectIO::MeshArrays;

namespace
{

// A grid mesh of `count` plain vertices and triangles over consecutive vertices.
MeshArrays GridArrays(size_t count, int32_t floatsPerVertex = 4)
{
    MeshArrays a;
    a.floatsPerVertex = floatsPerVertex;
    // resize leaves the words zero, so after the loop below a vertex holds its own number in word
    // 0 and zeros elsewhere, the normal word included.
    a.vertices.resize(count * size_t(floatsPerVertex));
    for (size_t i = 0; i < count; ++i)
        a.vertices[i * size_t(floatsPerVertex)] = float(i);
    // Writing the bound as t + 2 < count keeps the unsigned arithmetic from wrapping for counts
    // below 2. Vertices left over after the last whole triple stay unused: 65536 vertices give
    // 21845 triangles, and vertex 65535 is in none of them.
    for (size_t t = 0; t + 2 < count; t += 3)
        for (size_t k = 0; k < 3; ++k)
            a.indices32.push_back(uint32_t(t + k));
    return a;
}

// Gives a test its own open store and mesh folder inside one scratch folder, with "default" as the
// current experiment. Tests write through SurfaceMesh, then read the result back with ReadFile for
// files and Raw or db for store values.
class MeshStoreTest : public testing::Test
{
protected:
    MeshStoreTest() : m_folder("ts-meshes")
    {
        // The directory has to be added and made current before a test runs, because ReadFile and
        // Raw both look under the name "default".
        db.SetPath((m_folder.Path() / "store").string());
        EXPECT_TRUE(db.Open());
        db.AddDirectory("default");
        db.SetCurrentDirectory("default");
    }
    // Members are destroyed in reverse order of declaration, so m_folder goes before db. Closing
    // the store here ends its use of the folder while the folder object still exists.
    ~MeshStoreTest() override { db.Close(); }

    // A sibling of "store" in the scratch folder. Its parent path is therefore the scratch folder
    // itself, which the import tests use for their source files.
    fs::path MeshFolder() const { return fs::path((m_folder.Path() / "meshes").string()); }
    // Decodes a file of the "default" experiment with the store's own decoder, so a mesh file must
    // have the same byte form as an encoded record. A file that cannot be opened hands Decode an
    // empty string, and the callers' checks on the fields then have to notice it.
    template<class Record> Record ReadFile(const std::string& name) const
    {
        std::ifstream in((MeshFolder() / "default" / name).string(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        Record record{};
        ProjectIO::DBAccessor::Decode(bytes, record);
        return record;
    }
    // Reads the stored bytes under the full key, with no typed decoding and no fallback value.
    // Tests take an empty result to mean that the key has no value.
    std::string Raw(const std::string& name) const
    {
        std::string bytes;
        db.Get("default::" + name, bytes);
        return bytes;
    }

    // Declared ahead of m_folder, which fixes the order of construction and destruction; the
    // destructor relies on closing it explicitly.
    ProjectIO::DBAccessor db;

private:
    TestSupport::ScratchFolder m_folder;
};

} // namespace

TEST(MeshRecordsTest, IndexWidthFollowsTheVertexCount)
{
    // The two counts sit on either side of the switch in width. Both grids have 65535 indices with
    // 65534 as the highest, which would fit 16 bits in either case, so the expected change to 4
    // bytes can come from the vertex count alone.
    for (const size_t count : {size_t(65535), size_t(65536)})
    {
        SCOPED_TRACE(count);
        const MeshArrays arrays = GridArrays(count);
        const MeshGeometryRecord record = ProjectIO::EncodeMeshGeometry(arrays, glm::vec3(0.0f), glm::vec3(1.0f));
        EXPECT_EQ(record.bytesPerIndex, count == 65535 ? 2 : 4);
        // Four words of 4 bytes make 16 bytes a vertex, so 65535 vertices take 1048560 bytes.
        EXPECT_EQ(record.uncompressedVertexSize, int32_t(count * 16));
        EXPECT_EQ(record.uncompressedIndexSize, int32_t(arrays.indices32.size()) * record.bytesPerIndex);

        // Byte-exact through the serialisation, and back to the same arrays.
        const std::string bytes = ProjectIO::DBAccessor::Encode(record);
        MeshGeometryRecord again;
        ProjectIO::DBAccessor::Decode(bytes, again);
        // Comparing the encodings covers the whole record at once, including fields that have no
        // check of their own here.
        EXPECT_EQ(ProjectIO::DBAccessor::Encode(again), bytes);
        MeshArrays decoded;
        std::string error;
        ASSERT_TRUE(ProjectIO::DecodeMeshGeometry(again, decoded, error)) << error;
        EXPECT_EQ(decoded.vertices, arrays.vertices);
        EXPECT_EQ(decoded.IndexCount(), arrays.indices32.size());
        // Decoding keeps the stored width: 2-byte indices come back in indices16, while 4-byte
        // ones leave it empty.
        EXPECT_EQ(decoded.indices16.empty(), count == 65536);
    }

    // Three plain vertices, one triangle: the record's layout and sizes.
    MeshArrays small = GridArrays(3);
    const MeshGeometryRecord record = ProjectIO::EncodeMeshGeometry(small, glm::vec3(-1.0f), glm::vec3(2.0f));
    EXPECT_EQ(record.uncompressedVertexSize, 48);
    EXPECT_EQ(record.floatsPerVertex, 4);
    EXPECT_EQ(record.uncompressedIndexSize, 6);
    EXPECT_EQ(record.bytesPerIndex, 2);
    const std::string bytes = ProjectIO::DBAccessor::Encode(record);
    const size_t a = record.vertexBlock.size(), b = record.indexBlock.size();
    // The fixed parts add up to 48 bytes: 4 before the vertex block, 12 between the blocks, 8
    // after the index block and 24 for the box. This is an ASSERT because the reads below rely on
    // these offsets lying inside the string.
    ASSERT_EQ(bytes.size(), 4 + a + 12 + b + 8 + 24);
    int32_t field = 0;
    // The blocks can have any length, so the fields after them may be unaligned; memcpy reads them
    // without needing alignment.
    std::memcpy(&field, bytes.data() + 4 + a + 4, 4);
    EXPECT_EQ(field, 4); // floatsPerVertex
    // The index block ends at 16 + a + b. The first 4 bytes after it are skipped, and the index
    // width is read from the next 4.
    std::memcpy(&field, bytes.data() + 20 + a + b, 4);
    EXPECT_EQ(field, 2); // bytes per index
    float box[6];
    // The box is the last 24 bytes, minimum corner first: box[0] is the minimum's x and box[5] the
    // maximum's z.
    std::memcpy(box, bytes.data() + 24 + a + b, 24);
    EXPECT_EQ(box[0], -1.0f);
    EXPECT_EQ(box[5], 2.0f);
}

// The geometry file's bytes are the record's encoding, for records with and without blocks and of either index
// width.
TEST(MeshRecordsTest, GeometryFilesHoldTheRecordsEncoding)
{
    MeshGeometryRecord empty;
    MeshGeometryRecord odd = ProjectIO::EncodeMeshGeometry(GridArrays(9, 5), glm::vec3(-3.0f), glm::vec3(0.5f));
    // The size fields still describe 9 indices although the block is now empty. That is fine here,
    // since the record is encoded and never decoded; the case is about a filled block followed by
    // an empty one.
    odd.indexBlock.clear();
    const MeshGeometryRecord records[] = {
        empty,
        odd,
        ProjectIO::EncodeMeshGeometry(GridArrays(3), glm::vec3(-1.0f), glm::vec3(2.0f)),
        ProjectIO::EncodeMeshGeometry(GridArrays(70000, 7), glm::vec3(0.0f), glm::vec3(1.0f, 2.0f, 3.0f)),
    };
    for (const MeshGeometryRecord& record : records)
    {
        SCOPED_TRACE(std::to_string(record.vertexBlock.size()) + " + " + std::to_string(record.indexBlock.size()));
        // Two separate encoders must agree byte for byte. If they drifted apart, files written by
        // one could no longer be read with DBAccessor::Decode, as ReadFile does.
        EXPECT_EQ(ProjectIO::EncodeMeshGeometryFile(record), ProjectIO::DBAccessor::Encode(record));
    }
}

TEST(MeshRecordsTest, DamagedRecordsAreRefused)
{
    const MeshGeometryRecord good = ProjectIO::EncodeMeshGeometry(GridArrays(6), glm::vec3(0.0f), glm::vec3(1.0f));
    // Pairs one change to a good record with a part of the error text it must cause, so a case
    // fails if the record is refused for some other reason.
    struct Case
    {
        const char* name;
        std::function<void(MeshGeometryRecord&)> damage;
        const char* message;
    };
    // The good record holds 6 vertices of 16 bytes, 96 in all. A size of 50 is no multiple of 16,
    // whereas 1999999984 is exactly 124999999 vertices, so it passes that test and has to be
    // refused by comparing the claim with the small block.
    const Case cases[] = {
        {"words per vertex", [](MeshGeometryRecord& r) { r.floatsPerVertex = 9; }, "words per vertex"},
        {"a vertex size that is not whole vertices", [](MeshGeometryRecord& r) { r.uncompressedVertexSize = 50; },
         "vertex array"},
        {"two billion bytes of vertices in a small block",
         [](MeshGeometryRecord& r) { r.uncompressedVertexSize = 1999999984; }, "too short"},
        {"bytes per index", [](MeshGeometryRecord& r) { r.bytesPerIndex = 3; }, "index array"},
        {"a cut vertex block", [](MeshGeometryRecord& r) { r.vertexBlock.resize(r.vertexBlock.size() / 2); },
         "vertex block is damaged"},
        {"an index beyond the vertices",
         [](MeshGeometryRecord& r)
         {
             MeshArrays a = GridArrays(6);
             // Valid indices run from 0 to 5, so 6 is the first one out of range. Encoding the
             // changed array again keeps the blocks and sizes consistent, which leaves the index
             // value as the only thing to refuse.
             a.indices32[4] = 6;
             r = ProjectIO::EncodeMeshGeometry(a, glm::vec3(0.0f), glm::vec3(1.0f));
         },
         "beyond its 6 vertices"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case damages a fresh copy, so changes do not add up from one case to the next.
        MeshGeometryRecord record = good;
        c.damage(record);
        MeshArrays arrays;
        std::string error;
        EXPECT_FALSE(ProjectIO::DecodeMeshGeometry(record, arrays, error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        // A refused record must leave the output without vertices, so a caller cannot pick up
        // half-decoded data.
        EXPECT_TRUE(arrays.vertices.empty());
    }
}

TEST(MeshRecordsTest, VertexWordsAndMaterials)
{
    // Components are scaled by 127 and cut towards zero: 0.5 gives 63.5 and is stored as 63. The
    // vector is not of unit length and is not normalised first, otherwise y would not come back as
    // -127.
    const float normal = ProjectIO::PackNormalWord(glm::vec3(0.0f, -1.0f, 0.5f), 3);
    EXPECT_EQ(ProjectIO::UnpackNormalBytes(normal), glm::ivec3(0, -127, 63));
    EXPECT_EQ(ProjectIO::UnpackLayerByte(normal), 3);
    EXPECT_EQ(ProjectIO::UnpackColourWord(ProjectIO::PackColourWord({1, 2, 250})), glm::u8vec3(1, 2, 250));
    EXPECT_EQ(ProjectIO::MaterialFileName("cell.obj"), "cell.mtl");
    EXPECT_EQ(ProjectIO::MaterialFileName("cell"), "cell.mtl");
    // Only the last extension is replaced; an earlier dot belongs to the name.
    EXPECT_EQ(ProjectIO::MaterialFileName("a.b.glb"), "a.b.mtl");

    // Noise does not shrink: stored raw with -1. A flat image does.
    std::vector<uint8_t> noise(3000);
    const std::vector<uint8_t>& random = noise;
    uint32_t x = 12345;
    // A fixed seed makes the bytes the same on each run. Taking the top 8 bits avoids the low bits
    // of such a generator, whose short periods could give the compressor a pattern.
    for (uint8_t& b : noise)
        b = uint8_t((x = x * 1103515245u + 12345u) >> 24);
    const std::vector<uint8_t> flat(3000, 7);
    // The loop runs over addresses so that the check on c can tell which image it has by comparing
    // pointers.
    for (const std::vector<uint8_t>* image : {&random, &flat})
    {
        const MeshMaterialRecord record = ProjectIO::EncodeMeshMaterial(6, glm::ivec3(10, 100, 1), *image);
        int32_t c = 0, u = 0;
        // The image block begins with two 4-byte numbers: the compressed size, or -1 for raw
        // bytes, and then the uncompressed size.
        std::memcpy(&c, record.imageBlock.data(), 4);
        std::memcpy(&u, record.imageBlock.data() + 4, 4);
        EXPECT_EQ(u, 3000);
        EXPECT_EQ(c == -1, image == &random);
        std::vector<uint8_t> back;
        std::string error;
        ASSERT_TRUE(ProjectIO::DecodeMeshMaterial(record, back, error)) << error;
        EXPECT_EQ(back, *image);
        MeshMaterialRecord cut = record;
        // One missing byte must be noticed in both forms, raw and compressed.
        cut.imageBlock.resize(cut.imageBlock.size() - 1);
        EXPECT_FALSE(ProjectIO::DecodeMeshMaterial(cut, back, error));
    }
    // An empty block that claims almost two gigabytes is refused before anything is allocated for it.
    MeshMaterialRecord claim;
    // Read as little-endian numbers, the eight bytes are a compressed size of 0 and an
    // uncompressed size of 0x71000000, which is 1895825408. No image data follows them.
    claim.imageBlock = {0, 0, 0, 0, 0, 0, 0, 0x71};
    std::vector<uint8_t> none;
    std::string error;
    EXPECT_FALSE(ProjectIO::DecodeMeshMaterial(claim, none, error));
    EXPECT_TRUE(none.empty());
}

TEST_F(MeshStoreTest, AnImportedMeshIsStoredWithSmoothNormalsAndItsBox)
{
    SurfaceMesh mesh("cell.obj", SurfaceMesh::Kind::Import);
    EXPECT_FALSE(mesh.IsTemporary());
    EXPECT_TRUE(SurfaceMesh("tool result").IsTemporary());
    // Two triangles of a square in z = 0, and a fifth vertex that no triangle uses.
    const std::vector<float> positions = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 3, 3, 3};
    // The count, the indices and the two flags are set before storing. Colours come as three bytes
    // a vertex, 15 for 5 vertices, and the last argument gives each vertex its layer.
    mesh.AllocateVertices(5);
    mesh.SetIndices16({0, 1, 2, 0, 2, 3});
    mesh.SetHasColor(true);
    mesh.SetHasTexture(true);
    mesh.StoreImportedMesh(db, MeshFolder(), positions, std::vector<uint8_t>(15, 200),
                           std::vector<glm::vec2>(5, glm::vec2(0.25f, 0.75f)), {1, 1, 1, 1, 2});

    const MeshGeometryRecord record = ReadFile<MeshGeometryRecord>("cell.obj");
    // Three position words, one for normal and layer, one for colour and two for texture
    // coordinates make 7.
    EXPECT_EQ(record.floatsPerVertex, 7);
    SurfaceMesh loaded(record, "cell.obj", nullptr);
    ASSERT_EQ(loaded.GetVertexCount(), 5);
    EXPECT_TRUE(loaded.HasColor());
    EXPECT_TRUE(loaded.IsTextured());
    const std::vector<float>& v = loaded.GetVertices();
    // Both triangles face +z, so averaging their normals at a shared vertex still gives the full
    // (0, 0, 127).
    EXPECT_EQ(ProjectIO::UnpackNormalBytes(v[3]), glm::ivec3(0, 0, 127));
    EXPECT_EQ(ProjectIO::UnpackLayerByte(v[3]), 1);
    EXPECT_EQ(ProjectIO::UnpackNormalBytes(v[4 * 7 + 3]), glm::ivec3(0)); // the unused vertex
    EXPECT_EQ(ProjectIO::UnpackLayerByte(v[4 * 7 + 3]), 2);
    EXPECT_EQ(ProjectIO::UnpackColourWord(v[4]), glm::u8vec3(200));
    EXPECT_EQ(v[5], 0.25f);
    EXPECT_EQ(v[6], 0.75f);
    // The maximum is 3 because of the fifth vertex: the box covers vertices that no triangle uses.
    EXPECT_EQ(loaded.GetBoundingBox().second, glm::vec3(3.0f));
    // Picking through the collision mesh built on loading.
    EXPECT_NEAR(loaded.RaycastDistance(glm::vec3(0.5f, 0.5f, 2.0f), glm::vec3(0, 0, -1)), 2.0f, 1e-5f);
    // The corners need not be given as minimum and maximum: here z runs from 0.4 down to -0.1 and
    // so crosses the square at z = 0.
    EXPECT_FALSE(loaded.IsOutsideBox(glm::vec3(0.4f), glm::vec3(0.6f, 0.6f, -0.1f)));
    EXPECT_TRUE(loaded.IsOutsideBox(glm::vec3(5.0f), glm::vec3(6.0f)));

    const std::string box = Raw("meshBoundingBoxes::cell.obj");
    ASSERT_EQ(box.size(), 24u);
    // The pair is the vertex count and the triangle count.
    EXPECT_EQ(db.GetValueInExperiment("meshMeta::cell.obj", glm::ivec2(0)), glm::ivec2(5, 2));

    // Without vertices the box is the empty one.
    SurfaceMesh empty("empty.obj", SurfaceMesh::Kind::Import);
    empty.StoreImportedMesh(db, MeshFolder(), {}, {}, {}, {});
    const MeshGeometryRecord none = ReadFile<MeshGeometryRecord>("empty.obj");
    // The minimum lies above the maximum on each axis, so no point is inside this box.
    EXPECT_EQ(none.boundsMin, glm::vec3(1.0e12f));
    EXPECT_EQ(none.boundsMax, glm::vec3(-1.0e24f));

    // A cancelled load stays without data.
    const std::atomic<bool> cancel{true};
    // The flag is already set when the constructor starts, so even an intact record must yield no
    // vertices.
    EXPECT_EQ(SurfaceMesh(record, "cell.obj", &cancel).GetVertexCount(), 0);
}

TEST_F(MeshStoreTest, SavingBakesTheTransformIntoTheStoredWords)
{
    SurfaceMesh mesh("plane");
    mesh.SetVertices({0, 0, 0, ProjectIO::PackNormalWord({0, 0, 1}, 5), 1, 0, 0, ProjectIO::PackNormalWord({0, 0, 1}, 5),
                      0, 1, 0, ProjectIO::PackNormalWord({0, 0, 1}, 5)},
                     4);
    mesh.SetIndices16({0, 1, 2});
    mesh.SetBoundingBox(glm::vec3(0.0f), glm::vec3(1.0f, 1.0f, 0.0f));
    // Puts a value under the mesh's older key, so that the check after the first save can show
    // that saving removes it.
    db.SetValueInExperiment("meshes::plane", std::string("older form"));

    // The identity keeps the words and the box.
    const std::vector<float> before = mesh.GetVertices();
    mesh.Save(db, MeshFolder(), glm::vec3(10, 20, 30), glm::mat4(1.0f));
    EXPECT_EQ(mesh.GetVertices(), before);
    EXPECT_TRUE(Raw("meshes::plane").empty());
    EXPECT_EQ(db.GetValueInExperiment("meshColors::plane", glm::vec3(0.0f)), glm::vec3(10, 20, 30));
    // No transform has been set on the mesh yet, and in that case no entry is written.
    EXPECT_TRUE(Raw("meshTransform::plane").empty());

    // A mirror in z and a shift: positions moved, normals mirrored by the same matrix, layer byte kept.
    const glm::mat4 bake = glm::translate(glm::mat4(1.0f), glm::vec3(5, 0, 0)) * glm::scale(glm::mat4(1.0f), {1, 1, -1});
    // This is the mesh's own transform, separate from the baked matrix. It is stored under its own
    // key and must not move the vertices: the y values checked below do not gain 2.
    mesh.SetTransform(glm::translate(glm::mat4(1.0f), glm::vec3(0, 2, 0)));
    mesh.Save(db, MeshFolder(), glm::vec3(1.0f), bake);
    SurfaceMesh stored(ReadFile<MeshGeometryRecord>("plane"), "plane", nullptr);
    const std::vector<float>& v = stored.GetVertices();
    // Words 4 to 6 are the second vertex's position: (1, 0, 0) moved by 5 becomes (6, 0, 0).
    EXPECT_EQ(glm::vec3(v[4], v[5], v[6]), glm::vec3(6, 0, 0));
    EXPECT_EQ(ProjectIO::UnpackNormalBytes(v[3]), glm::ivec3(0, 0, -127));
    EXPECT_EQ(ProjectIO::UnpackLayerByte(v[3]), 5);
    EXPECT_EQ(mesh.GetBoundingBox().second, glm::vec3(1.0f, 1.0f, 0.0f)); // the mesh's own box stays
    const std::string box = Raw("meshBoundingBoxes::plane");
    ASSERT_EQ(box.size(), 24u);
    float stored6[6];
    std::memcpy(stored6, box.data(), 24);
    // The stored box is that of the baked vertices: the corners (0, 0, 0) and (1, 1, 0) both move
    // by 5 in x.
    EXPECT_EQ(glm::vec3(stored6[0], stored6[1], stored6[2]), glm::vec3(5, 0, 0));
    EXPECT_EQ(glm::vec3(stored6[3], stored6[4], stored6[5]), glm::vec3(6, 1, 0));
    // Sixteen floats of 4 bytes, one matrix.
    EXPECT_EQ(Raw("meshTransform::plane").size(), 64u);
}

TEST_F(MeshStoreTest, MaterialFilesAndUnsafeNames)
{
    SurfaceMesh mesh("cell.obj", SurfaceMesh::Kind::Import);
    Raster image = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(4, 4, 2));
    // Must exist before the save to catch its messages. It stays alive to the end of the test, so
    // the last check reads from it too.
    TestSupport::LogCapture log;
    mesh.SaveMaterialTexture(image, db, MeshFolder());
    EXPECT_TRUE(log.Contains("Material texture compressed")) << log.Text();
    EXPECT_TRUE(log.Contains("All materials saved in project data.")) << log.Text();
    // The material goes beside the geometry file, under the mesh's name with its extension
    // replaced.
    const MeshMaterialRecord record = ReadFile<MeshMaterialRecord>("cell.mtl");
    EXPECT_EQ(record.type, int32_t(Raster::RGB8));
    EXPECT_EQ(glm::ivec3(record.width, record.height, record.depth), glm::ivec3(4, 4, 2));
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(ProjectIO::DecodeMeshMaterial(record, bytes, error));
    EXPECT_EQ(bytes.size(), image.GetDataSize());

    // A name that would leave the mesh folder writes no file there or elsewhere; the store values still go.
    SurfaceMesh escaping("../../outside.obj", SurfaceMesh::Kind::Import);
    escaping.AllocateVertices(3);
    escaping.SetIndices16({0, 1, 2});
    escaping.StoreImportedMesh(db, MeshFolder(), {0, 0, 0, 1, 0, 0, 0, 1, 0}, {}, {}, {});
    EXPECT_FALSE(fs::exists(MeshFolder().parent_path().parent_path() / "outside.obj"));
    EXPECT_TRUE(log.Contains("has no safe name")) << log.Text();
}

// [SECTION] Mesh files

namespace
{

// Builds a file image: the vertex count, three floats a vertex, then indices up to the end, with
// no count for the triangles. The count n is passed apart from the positions so that a test can
// make the header disagree with the data.
std::string NgMeshBytes(uint32_t n, const std::vector<float>& positions, const std::vector<uint32_t>& indices,
                        size_t trailing = 0)
{
    std::string bytes(reinterpret_cast<const char*>(&n), 4);
    bytes.append(reinterpret_cast<const char*>(positions.data()), positions.size() * 4);
    bytes.append(reinterpret_cast<const char*>(indices.data()), indices.size() * 4);
    bytes.append(trailing, '\x7f');
    return bytes;
}

} // namespace

TEST_F(MeshStoreTest, FragmentMeshFiles)
{
    const fs::path folder = MeshFolder().parent_path();
    // The stream is a temporary, destroyed at the end of its statement, so the file is flushed and
    // closed before its path is returned to a loader.
    const auto write = [&](const std::string& name, const std::string& bytes)
    {
        std::ofstream((folder / name).string(), std::ios::binary) << bytes;
        return folder / name;
    };
    // Four vertices at eight times the scale, two triangles, and two stray bytes after them.
    const fs::path good = write("cell.ng", NgMeshBytes(4, {8, 16, 24, 0, 0, 0, 8, 0, 0, 0, 8, 0}, {0, 1, 2, 1, 3, 2}, 2));
    SurfaceMesh mesh("cell.ng", SurfaceMesh::Kind::Import);
    mesh.LoadNgMesh(good, db, MeshFolder());
    // After the count and 48 bytes of positions, 26 bytes remain. Two triangles take 24 of them,
    // and the 2 stray bytes must not make a third.
    EXPECT_EQ(db.GetValueInExperiment("meshMeta::cell.ng", glm::ivec2(0)), glm::ivec2(4, 2));
    SurfaceMesh loaded(ReadFile<MeshGeometryRecord>("cell.ng"), "cell.ng", nullptr);
    ASSERT_EQ(loaded.GetVertexCount(), 4);
    // Loading divides the coordinates by 8, so (8, 16, 24) becomes (1, 2, 3).
    EXPECT_EQ(glm::vec3(loaded.GetVertices()[0], loaded.GetVertices()[1], loaded.GetVertices()[2]), glm::vec3(1, 2, 3));
    EXPECT_EQ(loaded.GetIndices16(), (std::vector<uint16_t>{0, 1, 2, 1, 3, 2}));

    struct Bad
    {
        const char* name;
        std::string bytes;
    };
    // The first file ends inside the 4-byte count; its length is given explicitly because the text
    // contains a zero byte. The second claims positions of 12000000000 bytes, more than 32 bits
    // can count, in a 16-byte file. The third uses index 3 with vertices 0 to 2.
    const Bad bad[] = {
        {"short.ng", std::string("\x01\x00", 2)},
        {"huge.ng", NgMeshBytes(1000000000, {0, 0, 0}, {})},
        {"index.ng", NgMeshBytes(3, {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 3})},
    };
    for (const Bad& b : bad)
    {
        SCOPED_TRACE(b.name);
        TestSupport::LogCapture log;
        SurfaceMesh refused(b.name, SurfaceMesh::Kind::Import);
        refused.LoadNgMesh(write(b.name, b.bytes), db, MeshFolder());
        EXPECT_TRUE(log.Contains("Error reading ngmesh file: " + std::string(b.name))) << log.Text();
        // A refused file must leave nothing behind, neither a store value nor a geometry file.
        EXPECT_TRUE(Raw(std::string("meshMeta::") + b.name).empty());
        EXPECT_FALSE(fs::exists(MeshFolder() / "default" / b.name));
    }
    TestSupport::LogCapture log;
    SurfaceMesh missing("absent.ng", SurfaceMesh::Kind::Import);
    missing.LoadNgMesh(folder / "absent.ng", db, MeshFolder());
    EXPECT_TRUE(log.Contains("Error reading ngmesh file: absent.ng")) << log.Text();
}

TEST_F(MeshStoreTest, ObjFilesWithMaterials)
{
    const fs::path folder = MeshFolder().parent_path();
    // The order of the materials gives their layer numbers, "plain" 0 and "skin" 1. The option
    // "-bm 1" stands before the image name and has to be skipped to find skin.png.
    std::ofstream((folder / "two.mtl").string()) << "newmtl plain\nKd 1.0 0.5 0.0\n"
                                                   "newmtl skin\nKd 0 0 0\nmap_Kd -bm 1 skin.png\n";
    std::ofstream((folder / "skin.png").string()) << "not decoded here";
    // A square of two triangles, one per material; colours on two of the four vertices; a uv per vertex.
    std::ofstream((folder / "two.obj").string()) << "mtllib two.mtl\n"
                                                   "v 0 0 0 1 0 0\nv 1 0 0\nv 1 1 0 0 0 1\nv 0 1 0\n"
                                                   "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
                                                   "usemtl plain\nf 1/1 2/2 3/3\n"
                                                   "usemtl skin\nf 1/1 3/3 4/4\n";
    TestSupport::LogCapture log;
    SurfaceMesh mesh("two.obj", SurfaceMesh::Kind::Import);
    mesh.LoadOBJ(folder / "two.obj", db, MeshFolder());
    EXPECT_TRUE(log.Contains("Texture mapping found.")) << log.Text();
    EXPECT_TRUE(log.Contains("Has 2 materials.")) << log.Text();
    EXPECT_TRUE(log.Contains("Image file " + (folder / "skin.png").string() + " found")) << log.Text();
    EXPECT_EQ(db.GetValueInExperiment("meshMeta::two.obj", glm::ivec2(0)), glm::ivec2(4, 2));
    // The mesh colour is the Kd of "plain" times 255, kept as floats: 0.5 gives 127.5 without
    // rounding.
    EXPECT_EQ(db.GetValueInExperiment("meshColors::two.obj", glm::vec3(0.0f)), glm::vec3(255.0f, 127.5f, 0.0f));

    SurfaceMesh loaded(ReadFile<MeshGeometryRecord>("two.obj"), "two.obj", nullptr);
    // The faces have six corners, but each vertex is used with a single uv, so four vertices are
    // enough.
    ASSERT_EQ(loaded.GetVertexCount(), 4);
    EXPECT_EQ(loaded.GetFloatsPerVertex(), 7); // colours and texture coordinates
    const std::vector<float>& v = loaded.GetVertices();
    EXPECT_EQ(ProjectIO::UnpackColourWord(v[4]), glm::u8vec3(255, 0, 0));
    EXPECT_EQ(ProjectIO::UnpackColourWord(v[7 + 4]), glm::u8vec3(255)); // no colour given: white
    EXPECT_EQ(glm::vec2(v[2 * 7 + 5], v[2 * 7 + 6]), glm::vec2(1.0f, 1.0f));
    // The layer byte: the last face naming a vertex decides (vertex 2: "skin", 1; vertex 1: "plain", 0).
    EXPECT_EQ(ProjectIO::UnpackLayerByte(v[2 * 7 + 3]), 1);
    EXPECT_EQ(ProjectIO::UnpackLayerByte(v[1 * 7 + 3]), 0);

    // A face that names a vertex the file does not have stores nothing.
    std::ofstream((folder / "bad.obj").string()) << "v 0 0 0\nv 1 0 0\nv 1 1 0\nf 1 2 9\n";
    SurfaceMesh bad("bad.obj", SurfaceMesh::Kind::Import);
    bad.LoadOBJ(folder / "bad.obj", db, MeshFolder());
    // Index 9 is refused against three vertices, and the missing count entry shows that storing
    // never took place.
    EXPECT_TRUE(Raw("meshMeta::bad.obj").empty());
    SurfaceMesh missing("absent.obj", SurfaceMesh::Kind::Import);
    missing.LoadOBJ(folder / "absent.obj", db, MeshFolder());
    EXPECT_TRUE(log.Contains("Error reading OBJ file: absent.obj")) << log.Text();
}

TEST_F(MeshStoreTest, ImportedMeshesAreStoredAsOneCompressionCallStoresThem)
{
    // Large meshes are compressed in pieces on several threads; the stored blocks must stay those of one
    // high-compression call over each whole array, so that meshes stored before and after read the same.
    const auto sheet = [](int columns, int rows, const std::string& corner) {
        std::string text = "o sheet\n";
        // The longest text is the pair of faces with six-digit indices and "//1": two lines of 32
        // characters and the closing zero, 65 in all.
        char line[96];
        // Both bounds are inclusive, because a sheet has one more vertex than cells in each
        // direction: 400 by 400 cells need 401 * 401 = 160801 vertices.
        for (int y = 0; y <= rows; ++y)
            for (int x = 0; x <= columns; ++x)
            {
                std::snprintf(line, sizeof(line), "v %.4f %.4f %.4f\n", x * 0.01, y * 0.01, 0.05 * ((x * 7 + y * 3) % 11));
                text += line;
            }
        text += "vn 0 0 1\ng empty\ng faces\n";
        const int stride = columns + 1;
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < columns; ++x)
            {
                // OBJ indices start at 1. With 20 columns the stride is 21, so the first cell has
                // a = 1, b = 2, c = 22, d = 23 and is split along a-d into 1 2 23 and 1 23 22,
                // both turning the same way.
                const int a = y * stride + x + 1, b = a + 1, c = a + stride, d = c + 1;
                std::snprintf(line, sizeof(line), "f %d%s %d%s %d%s\nf %d%s %d%s %d%s\n", a, corner.c_str(), b,
                              corner.c_str(), d, corner.c_str(), a, corner.c_str(), d, corner.c_str(), c, corner.c_str());
                text += line;
            }
        return text;
    };
    struct Case
    {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"small.obj", sheet(20, 10, "")},
        // 160,801 vertices, 320,000 triangles: arrays of 2.6 and 3.8 MB, several pieces each.
        {"large.obj", sheet(400, 400, "")},
        {"normals.obj", sheet(400, 400, "//1")},
        {"narrow.obj", sheet(250, 250, "//1")}, // 63,001 vertices: 16-bit indices
    };
    const fs::path folder = MeshFolder().parent_path();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Binary mode keeps the line ends as they are, so the file holds the same bytes that are
        // parsed from memory below.
        std::ofstream((folder / c.name).string(), std::ios::binary) << c.text;
        SurfaceMesh mesh(c.name, SurfaceMesh::Kind::Import);
        ASSERT_TRUE(mesh.LoadOBJ(folder / c.name, db, MeshFolder()).stored);
        const MeshGeometryRecord record = ReadFile<MeshGeometryRecord>(c.name);
        MeshArrays arrays;
        std::string error;
        ASSERT_TRUE(ProjectIO::DecodeMeshGeometry(record, arrays, error)) << error;
        // What is stored is what the text says (the large files are read in parts side by side): its positions
        // in each vertex's first three words, its triangles.
        ObjGeometry geometry;
        ASSERT_TRUE(ReadObjGeometry(c.text.data(), c.text.size(), geometry, error)) << error;
        // The sizes are asserted first, because the loops index both arrays with one counter.
        ASSERT_EQ(arrays.VertexCount() * 3, geometry.positions.size());
        for (size_t v = 0; v < arrays.VertexCount(); ++v)
            for (size_t k = 0; k < 3; ++k)
                ASSERT_EQ(arrays.vertices[v * size_t(arrays.floatsPerVertex) + k], geometry.positions[v * 3 + k]) << v;
        ASSERT_EQ(arrays.IndexCount(), geometry.triangles.size());
        for (size_t i = 0; i < geometry.triangles.size(); ++i)
            ASSERT_EQ(arrays.indices16.empty() ? arrays.indices32[i] : arrays.indices16[i], geometry.triangles[i]) << i;
        // LZ4_compressBound gives a buffer large enough for the worst case; the block is then cut
        // to the size returned. The level, 9, takes part in the result: another level could
        // produce different bytes for the same input.
        const auto oneCall = [](const void* bytes, size_t size) {
            std::vector<char> block(size_t(LZ4_compressBound(int(size))), 0);
            block.resize(size_t(LZ4_compress_HC(static_cast<const char*>(bytes), block.data(), int(size),
                                                int(block.size()), 9)));
            return block;
        };
        // The reference is made from the decoded arrays, already shown to match the text, so a
        // difference here lies in how the data was compressed and not in the data.
        EXPECT_TRUE(record.vertexBlock == oneCall(arrays.vertices.data(), arrays.vertices.size() * 4));
        EXPECT_TRUE(record.indexBlock == (record.bytesPerIndex == 2
                                              ? oneCall(arrays.indices16.data(), arrays.indices16.size() * 2)
                                              : oneCall(arrays.indices32.data(), arrays.indices32.size() * 4)));
    }
}
