// Mesh records of the store: sizes, colours, the ".meshz" archive and the move of stored meshes into files.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "MetaTestSupport.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVRecordsSerialisation.h"
#include "Framework/QVZipReader.h"

// The test files of a folder are compiled together; this one keeps its names in a namespace of its own.
namespace ProjectMetaMeshesTestLocal
{

using MetaTestSupport::MetaFixture;
using MetaTestSupport::ReadFile;
using MetaTestSupport::WriteFile;
using TestSupport::LogLines;
namespace fs = boost::filesystem;

namespace
{
// Drives the mesh part of the project metadata against a store on disk. Most tests put records in
// through Db(), call one operation on Meta(), then check its answer together with the keys, the
// archive or the mesh files it leaves. The experiment comes first in each key, as in
// "default::meshes::m", and Raw() answers "<absent>" for a key that is gone. SetMeshes() must name
// the meshes folder before zipping or moving, since both do nothing without it. Geometry() and
// Material() supply filler records whose blocks are never unpacked here.
class ProjectMetaMeshesTest : public ::testing::Test, public MetaFixture
{
protected:
    void PutMeta(const std::string& experiment, const std::string& mesh, int vertices, int triangles)
    {
        // A failed ASSERT returns from this helper only, so the calling test runs on with the size
        // record missing. The key is written directly, so the mesh appears in listings without any
        // geometry behind it.
        ASSERT_TRUE(Db().SetValue(experiment + "::meshMeta::" + mesh, glm::ivec2(vertices, triangles)));
    }
};

// The blocks hold repeated filler, not real compressed data; only their bytes and the numbers
// beside them count. Indexes get the next character after fill, so Geometry(6, 2, 'a') has 40 'a'
// bytes and 12 'b' bytes, and swapped blocks would show up in a byte comparison.
MeshGeometryRecord Geometry(int floatsPerVertex, int bytesPerIndex, char fill)
{
    MeshGeometryRecord record;
    record.vertexBlock.assign(40, fill);
    record.uncompressedVertexSize = 96;
    record.floatsPerVertex = floatsPerVertex;
    record.indexBlock.assign(12, char(fill + 1));
    record.uncompressedIndexSize = 12;
    record.bytesPerIndex = bytesPerIndex;
    record.boundsMin = glm::vec3(-1.0f);
    record.boundsMax = glm::vec3(2.0f);
    return record;
}

// Passing 0 gives a material that has dimensions but no image, the case in which the move leaves
// the material record behind.
MeshMaterialRecord Material(size_t imageBytes)
{
    MeshMaterialRecord record;
    record.type = 6;
    record.width = 2;
    record.height = 2;
    record.depth = 1;
    record.imageBlock.assign(imageBytes, 0x5A);
    record.vectors = {glm::vec3(1.0f, 2.0f, 3.0f)};
    return record;
}
} // namespace

// [SECTION] Sizes and colours

TEST_F(ProjectMetaMeshesTest, SizesAreListedByTheNameAfterTheLastColon)
{
    PutMeta("default", "brain", 100, 50);
    // The key becomes "default::meshMeta::a:b", and the listing cuts at the last colon, so the
    // mesh is reported as "b". Two stored names with the same ending would meet in one map entry.
    PutMeta("default", "a:b", 7, 3);
    PutMeta("other", "elsewhere", 1, 1);
    const auto sizes = Meta().GetMeshNamesAndSizes("default");
    EXPECT_EQ(sizes, (std::map<std::string, std::pair<int, int>>{{"b", {7, 3}}, {"brain", {100, 50}}}));
    EXPECT_TRUE(Meta().GetMeshNamesAndSizes("nope").empty());
}

TEST_F(ProjectMetaMeshesTest, ColourIntegersTable)
{
    struct Case
    {
        const char* what;
        int color;
        glm::vec3 stored;
        uint32_t readBack;
    };
    // The stored vector holds red, green and blue as 0 to 255, taken from the low three bytes.
    // 0x12345678 is stored as (0x34, 0x56, 0x78) and comes back as 0xFF345678: the top byte is
    // dropped on writing and set to 0xFF on reading. Every case writes the same mesh "m", so each
    // also overwrites the one before.
    const Case cases[] = {
        {"top byte ignored", 0x12345678, {0x34, 0x56, 0x78}, 0xFF345678u},
        {"white", 0x00FFFFFF, {255, 255, 255}, 0xFFFFFFFFu},
        {"black with a sign bit", int(0x80000000u), {0, 0, 0}, 0xFF000000u},
    };
    for (const Case& c : cases)
    {
        ASSERT_TRUE(Meta().SetMeshColor("default", "m", c.color)) << c.what;
        EXPECT_EQ(Db().GetVec3("default::meshColors::m", glm::vec3(-1.0f)), c.stored) << c.what;
        EXPECT_EQ(static_cast<uint32_t>(Meta().GetMeshColors("default").at("m")), c.readBack) << c.what;
    }
}

TEST_F(ProjectMetaMeshesTest, StoredFractionsAreTruncatedAndOddValuesClamped)
{
    // 255.9 becomes 255, not 256, which would spill out of its byte. The name is again cut at the
    // last colon, hence "frac" below.
    ASSERT_TRUE(Db().PutVec3("default::meshColors::x:frac", glm::vec3(255.9f, 0.0f, 0.0f)));
    // The components read back as 0, 255 and 0: negative and NaN go to the bottom of the range,
    // 1e9 to the top. That gives 0xFF00FF00 with the opaque top byte.
    ASSERT_TRUE(Db().PutVec3("default::meshColors::odd", glm::vec3(-5.0f, 1e9f, NAN)));
    const auto colors = Meta().GetMeshColors("default");
    EXPECT_EQ(static_cast<uint32_t>(colors.at("frac")), 0xFFFF0000u);
    EXPECT_EQ(static_cast<uint32_t>(colors.at("odd")), 0xFF00FF00u);
}

TEST_F(ProjectMetaMeshesTest, RandomColoursGoToEveryListedMeshOnly)
{
    // A registered experiment without meshes counts as success and writes no colour; only the
    // unregistered one at the end fails.
    EXPECT_TRUE(Meta().RandomizeMeshColors("default"));
    EXPECT_TRUE(Meta().GetMeshColors("default").empty());

    PutMeta("default", "one", 3, 1);
    PutMeta("default", "two", 3, 1);
    EXPECT_TRUE(Meta().RandomizeMeshColors("default"));
    const auto colors = Meta().GetMeshColors("default");
    ASSERT_EQ(colors.size(), 2u);
    EXPECT_NE(colors.at("one"), colors.at("two")) << "consecutive palette entries";
    EXPECT_FALSE(Meta().RandomizeMeshColors("nope"));
}

// [SECTION] The mesh archive

TEST_F(ProjectMetaMeshesTest, ArchiveNameRule)
{
    // A trailing "_meshes" is dropped once, so "x_meshes_meshes" keeps its first one. Whatever
    // follows the dot in "scan.v2_meshes" is lost as well. The archive lands beside the meshes
    // folder, not inside it.
    const std::pair<const char*, const char*> cases[] = {
        {"brain_meshes", "brain.meshz"},
        {"abc", "abc.meshz"},
        {"scan.v2_meshes", "scan.meshz"},
        {"x_meshes_meshes", "x_meshes.meshz"},
    };
    for (const auto& [folderName, archiveName] : cases)
    {
        const fs::path meshes = Folder() / folderName;
        WriteFile(meshes / "default" / "m1", "geometry");
        Meta().SetMeshes(meshes);
        EXPECT_TRUE(Meta().ZipMeshes()) << folderName;
        EXPECT_TRUE(fs::is_regular_file(Folder() / archiveName)) << folderName;
        // No temporary file may stay behind beside a finished archive.
        EXPECT_FALSE(fs::exists(Folder() / (std::string(archiveName) + ".tmp"))) << folderName;
    }
}

TEST_F(ProjectMetaMeshesTest, ArchiveHoldsEveryMeshFileByExperiment)
{
    const fs::path meshes = Folder() / "p_meshes";
    WriteFile(meshes / "default" / "m1", "first");
    WriteFile(meshes / "default" / "m1.mtl", "material");
    WriteFile(meshes / "other" / "m2", "second");
    // Only files inside an experiment folder are archived. This one lies directly in the meshes
    // folder, so the count below is 3 and not 4.
    WriteFile(meshes / "loose", "not in an experiment");
    Meta().SetMeshes(meshes);
    ASSERT_TRUE(Meta().ZipMeshes());

    QV::ZipReader archive(
        QV::FileSystem::OpenFile(Folder() / "p.meshz", QV::IFile::FILE_READ, QV::Location::WorkingDir));
    ASSERT_TRUE(archive.IsValid());
    EXPECT_EQ(archive.GetFileCount(), 3u);
    const std::pair<const char*, const char*> entries[] = {
        {"default/m1", "first"}, {"default/m1.mtl", "material"}, {"other/m2", "second"}};
    for (const auto& [name, text] : entries)
    {
        QV::FileHandle entry = archive.OpenFile(name);
        ASSERT_TRUE(entry.Valid()) << name;
        EXPECT_EQ(entry.ReadAll(), text) << name;
    }
}

TEST_F(ProjectMetaMeshesTest, NoMeshesFolderNoArchive)
{
    EXPECT_FALSE(Meta().ZipMeshes()) << "folder not set";
    Meta().SetMeshes(Folder() / "gone_meshes");
    EXPECT_FALSE(Meta().ZipMeshes());
    EXPECT_FALSE(fs::exists(Folder() / "gone.meshz"));
}

// [SECTION] Stored meshes move out to files

TEST_F(ProjectMetaMeshesTest, StoredMeshesMoveOutToFilesAndLeaveTheStore)
{
    const fs::path meshes = Folder() / "p_meshes";
    Meta().SetMeshes(meshes);
    const MeshGeometryRecord textured = Geometry(6, 2, 'a');
    const MeshGeometryRecord plain = Geometry(4, 4, 'c');
    const MeshMaterialRecord material = Material(16);
    ASSERT_TRUE(Db().SetValue("default::meshes::textured.obj", textured));
    ASSERT_TRUE(Db().SetValue("default::meshMaterials::textured.obj", material));
    ASSERT_TRUE(Db().SetValue("other::meshes::plain", plain));

    TestSupport::LogLines log;
    Meta().MoveMeshesToNewLocation();
    EXPECT_TRUE(log.Contains("Moving textured.obj"));

    // The files hold exactly the encoded store records. The material takes the mesh name with its
    // extension replaced, so "textured.obj" goes with "textured.mtl".
    EXPECT_EQ(ReadFile(meshes / "default" / "textured.obj"), ProjectIO::DBAccessor::Encode(textured));
    EXPECT_EQ(ReadFile(meshes / "default" / "textured.mtl"), ProjectIO::DBAccessor::Encode(material));
    EXPECT_EQ(ReadFile(meshes / "other" / "plain"), ProjectIO::DBAccessor::Encode(plain));
    EXPECT_EQ(Raw("default", "meshes::textured.obj"), "<absent>");
    EXPECT_EQ(Raw("default", "meshMaterials::textured.obj"), "<absent>");
    EXPECT_EQ(Raw("other", "meshes::plain"), "<absent>");
    // Moving walks through the experiments and switches the accessor as it goes, so a caller that
    // relies on the current experiment has to set it again afterwards.
    EXPECT_EQ(Meta().GetDBAccessor().GetCurrentExperiment(), "other") << "the last experiment stays current";
}

TEST_F(ProjectMetaMeshesTest, WhatCannotMoveStaysInTheStore)
{
    const fs::path meshes = Folder() / "p_meshes";
    Meta().SetMeshes(meshes);
    // Four ways to stay behind follow: an index size of -1, a name that would point at a folder, a
    // material without image bytes, and a value too short to decode. The geometry of "untextured"
    // still moves, so bad neighbours do not stop the run.
    ASSERT_TRUE(Db().SetValue("default::meshes::noindex", Geometry(4, -1, 'n')));
    ASSERT_TRUE(Db().SetValue("default::meshes::..", Geometry(4, 2, 'd')));
    ASSERT_TRUE(Db().SetValue("default::meshes::untextured", Geometry(6, 2, 'u')));
    ASSERT_TRUE(Db().SetValue("default::meshMaterials::untextured", Material(0)));
    ASSERT_TRUE(Db().Put("default::meshes::damaged", "xx"));

    Meta().MoveMeshesToNewLocation();
    EXPECT_NE(Raw("default", "meshes::noindex"), "<absent>");
    EXPECT_FALSE(fs::exists(meshes / "default" / "noindex"));
    EXPECT_NE(Raw("default", "meshes::.."), "<absent>") << "a name that is no file name";
    EXPECT_NE(Raw("default", "meshes::damaged"), "<absent>");
    EXPECT_EQ(Raw("default", "meshes::untextured"), "<absent>");
    EXPECT_NE(Raw("default", "meshMaterials::untextured"), "<absent>") << "no image bytes: the material stays";
    EXPECT_FALSE(fs::exists(meshes / "default" / "untextured.mtl"));
}

TEST_F(ProjectMetaMeshesTest, AMeshFileThatCannotBeWrittenKeepsItsKey)
{
    const fs::path meshes = Folder() / "p_meshes";
    // A plain file occupies the path of the experiment folder, so the mesh cannot be written below
    // it. The key must survive, as it holds the only copy of the mesh.
    WriteFile(meshes / "default", "a file where the experiment folder should be");
    Meta().SetMeshes(meshes);
    ASSERT_TRUE(Db().SetValue("default::meshes::m", Geometry(4, 2, 'm')));
    Meta().MoveMeshesToNewLocation();
    EXPECT_NE(Raw("default", "meshes::m"), "<absent>");

    // Without a meshes folder nothing moves either.
    MetaTestSupport::StoreMeta bare(Folder() / ".bare_meta");
    ASSERT_TRUE(bare.Db().SetValue("default::meshes::m", Geometry(4, 2, 'm')));
    bare.MoveMeshesToNewLocation();
    std::string value;
    EXPECT_TRUE(bare.Db().Get("default::meshes::m", value));
}

TEST_F(ProjectMetaMeshesTest, MovingShrinksTheStoreOnceCompacted)
{
    const fs::path meshes = Folder() / "p_meshes";
    Meta().SetMeshes(meshes);
    MeshGeometryRecord big = Geometry(4, 2, 'b');
    // Noise, so that the store's block compression cannot shrink it.
    uint32_t noise = 12345;
    // Each vertex block becomes 2 MiB, so four meshes make about 8 MiB, above the 7 MiB asserted
    // before the move.
    big.vertexBlock.resize(2 << 20);
    for (char& byte : big.vertexBlock)
    {
        // The multiplication wraps modulo 2^32 and the fixed seed gives the same bytes on every
        // run. The top byte is used because the low bits of such a generator repeat after short
        // periods.
        noise = noise * 1664525u + 1013904223u;
        byte = static_cast<char>(noise >> 24);
    }
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(Db().SetValue("default::meshes::big" + std::to_string(i), big));
    // Compacting first makes the starting size that of settled data, so a later drop comes from
    // the deleted meshes.
    Meta().GetDBAccessor().Compact();
    auto storeBytes = [&] {
        uintmax_t total = 0;
        for (const fs::directory_entry& entry : fs::directory_iterator(Folder() / ".store_meta"))
        {
            if (fs::is_regular_file(entry.status()))
                total += fs::file_size(entry.path());
        }
        return total;
    };
    const uintmax_t before = storeBytes();
    ASSERT_GT(before, uintmax_t(7) << 20);
    // No Compact() follows here, so the move itself has to give the room back; deleting the keys
    // alone would not be enough.
    Meta().MoveMeshesToNewLocation();
    EXPECT_LT(storeBytes(), uintmax_t(2) << 20) << "the deleted meshes no longer take room";
}

} // namespace ProjectMetaMeshesTestLocal
