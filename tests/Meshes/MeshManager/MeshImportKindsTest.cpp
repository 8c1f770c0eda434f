// What the mesh import makes of the parts of a file it reads and of the files it does not: FBX models placed
// by their transforms, glTF primitives of every kind, polygons with holes, files of other kinds, and the
// notification that tells the user what was left out. Files are written by tests/data/meshes/
// write_mesh_fixtures.py, or taken from the Debian package of mesh test models where it is installed.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include "MeshManagerTestSupport.h"
#include "Support/ChildTest.h"
#include "Support/LogCapture.h"

using namespace MeshManagerTesting;

namespace
{

// The mesh test models of the Debian package assimp-testmodels (scripts/packages.txt).
const fs::path k_packageModels = "/usr/share/assimp/models";

class MeshImportKindsTest : public StoreFixture
{
protected:
    std::vector<glm::vec3> StoredPositions(const std::string& name)
    {
        const ProjectIO::MeshArrays arrays = StoredArrays(name);
        std::vector<glm::vec3> positions;
        for (size_t v = 0; v < arrays.VertexCount(); ++v)
        {
            const float* word = &arrays.vertices[v * size_t(arrays.floatsPerVertex)];
            positions.emplace_back(word[0], word[1], word[2]);
        }
        return positions;
    }
    std::vector<uint32_t> StoredIndices(const std::string& name)
    {
        const ProjectIO::MeshArrays arrays = StoredArrays(name);
        return arrays.indices16.empty() ? arrays.indices32
                                        : std::vector<uint32_t>(arrays.indices16.begin(), arrays.indices16.end());
    }
    // A package file, or an empty path when the package is not installed.
    static fs::path PackageFile(const std::string& relative)
    {
        const fs::path path = k_packageModels / relative;
        return fs::exists(path) ? path : fs::path();
    }
    // A package glTF text file with its buffers packed into one binary glTF file (what a user converting the
    // samples brings).
    fs::path PackedGlb(const std::string& relative)
    {
        const fs::path source = PackageFile(relative);
        if (source.empty())
            return {};
        const fs::path packed = Root() / "packed" / (source.stem().string() + ".glb");
        fs::create_directories(packed.parent_path());
        const std::string command = "/usr/bin/python3 '" TS_TEST_DATA_DIR "/meshes/pack_glb.py' '" + source.string() +
                                    "' '" + packed.string() + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return packed;
    }
};

#define SKIP_WITHOUT_PACKAGE(path)                                                                                     \
    if ((path).empty())                                                                                                \
    GTEST_SKIP() << "the Debian package assimp-testmodels is not installed (" << k_packageModels << ")"

// Twice the area of a triangle, signed by its turn about `normal`.
float SignedArea(const glm::vec3& a, const glm::vec3& b, const glm::vec3& c, const glm::vec3& normal)
{
    return glm::dot(glm::cross(b - a, c - a), normal);
}

} // namespace

// Each model of the file lands where its own transform, its parents' and its geometric transform put it:
// a parent moved by (10, 0, 0) and scaled by its template's 2 over a model turned 90 degrees about z; a
// geometric scale, turn and move below a model's move; a mirror turned about a pivot (its triangle turned
// back so that it still faces +z); a turn in the order Z, X, Y. The c-typed thumbnail does not stop the read.
TEST_F(MeshImportKindsTest, FbxModelsLandWhereTheirTransformsPutThem)
{
    auto manager = Manager();
    ASSERT_TRUE(manager->ImportMeshFiles({Fixture("placed.fbx")}));
    const std::vector<glm::vec3> positions = StoredPositions("placed.fbx");
    ASSERT_EQ(positions.size(), 12u);
    struct Model
    {
        const char* name;
        glm::vec3 corners[3]; // of the geometry's (0, 0, 0), (1, 0, 0), (0, 1, 0)
        glm::vec3 facing;     // the side the stored triangle faces
    };
    const Model models[] = {
        {"rotated", {{10, 0, 0}, {10, 2, 0}, {8, 0, 0}}, {0, 0, 1}},
        {"geometric", {{0, 0, 6}, {3, 0, 6}, {0, 0, 9}}, {0, -1, 0}},
        {"mirrored", {{2, 0, 20}, {3, 0, 20}, {2, -1, 20}}, {0, 0, 1}},
        {"ordered", {{0, 0, -10}, {0, 0, -9}, {-1, 0, -10}}, {0, 0, 1}},
    };
    const std::vector<uint32_t> indices = StoredIndices("placed.fbx");
    ASSERT_EQ(indices.size(), 12u);
    for (size_t m = 0; m < 4; ++m)
    {
        SCOPED_TRACE(models[m].name);
        for (size_t c = 0; c < 3; ++c)
        {
            const glm::vec3 stored = positions[m * 3 + c];
            EXPECT_LT(glm::length(stored - models[m].corners[c]), 1e-5f)
                << "corner " << c << ": " << stored.x << " " << stored.y << " " << stored.z;
        }
        const glm::vec3 a = positions[indices[m * 3]], b = positions[indices[m * 3 + 1]], c = positions[indices[m * 3 + 2]];
        EXPECT_GT(SignedArea(a, b, c, models[m].facing), 0.0f);
    }
    EXPECT_TRUE(ShownTexts().empty());
}

// Files of the package: a cube placed by a geometric transform alone (its corners as the package's own
// converter places them), a scene whose meshes sit at their nodes (a ball scaled by 5 beside a turned cube),
// and the two cubes whose files carry c-typed arrays.
TEST_F(MeshImportKindsTest, PackageFbxFilesArePlacedAndRead)
{
    const fs::path box = PackageFile("FBX/box.fbx");
    SKIP_WITHOUT_PACKAGE(box);
    auto manager = Manager();
    ASSERT_TRUE(manager->ImportMeshFiles({box.string(), PackageFile("FBX/global_settings.fbx").string(),
                                          PackageFile("FBX/boxWithCompressedCTypeArray.FBX").string(),
                                          PackageFile("FBX/boxWithUncompressedCTypeArray.FBX").string()}));
    const glm::vec3 corners[] = {{0.230645508f, 0.244348377f, 0.206023678f},  {-0.0205486696f, -0.0555100814f, -0.0646463186f},
                                 {-0.0743647814f, 0.244348377f, 0.027087152f}, {0.284461617f, -0.0555100814f, 0.114290208f},
                                 {-0.226095736f, 0.13799423f, 0.285723567f},   {0.132730663f, -0.161864221f, 0.372926623f},
                                 {0.0789145529f, 0.13799423f, 0.464660108f},   {-0.172279626f, -0.161864221f, 0.193990096f}};
    const std::vector<glm::vec3> placed = StoredPositions("box.fbx");
    ASSERT_EQ(placed.size(), 36u);
    std::set<int> seen;
    for (const glm::vec3& p : placed)
    {
        int nearest = 0;
        for (int c = 1; c < 8; ++c)
            if (glm::length(p - corners[c]) < glm::length(p - corners[nearest]))
                nearest = c;
        EXPECT_LT(glm::length(p - corners[nearest]), 1e-5f) << p.x << " " << p.y << " " << p.z;
        seen.insert(nearest);
    }
    EXPECT_EQ(seen.size(), 8u);

    // The ball (scaled 5 about its node at (1.64, 1.32, 1.82), turned -90 degrees about x) reaches past the
    // unit cube around the origin.
    glm::vec3 low(1e9f), high(-1e9f);
    for (const glm::vec3& p : StoredPositions("global_settings.fbx"))
        low = glm::min(low, p), high = glm::max(high, p);
    EXPECT_GT(high.x, 5.0f);
    EXPECT_LT(low.x, -1.0f);

    for (const char* name : {"boxWithCompressedCTypeArray.FBX", "boxWithUncompressedCTypeArray.FBX"})
    {
        SCOPED_TRACE(name);
        EXPECT_EQ(Counts(name), std::make_pair(24, 12));
        for (const glm::vec3& p : StoredPositions(name))
            EXPECT_NEAR(glm::length(glm::abs(p) - glm::vec3(0.5f)), 0.0f, 1e-6f);
    }
}

// Every triangle primitive is read, drawn by indices or as arrays (whole triangles only); lines, strips,
// points, sparse accessors and compressed meshes are left out by name, and the user is told, while the rest
// of the file is stored. A file of nothing but lines stores nothing and says so.
TEST_F(MeshImportKindsTest, GlbPrimitivesOfOtherKindsAreLeftOutByName)
{
    auto manager = Manager();
    ASSERT_TRUE(manager->ImportMeshFiles({Fixture("primitive_kinds.glb")}));
    EXPECT_EQ(Counts("primitive_kinds.glb"), std::make_pair(10, 3));
    const std::vector<glm::vec3> positions = StoredPositions("primitive_kinds.glb");
    ASSERT_EQ(positions.size(), 10u);
    EXPECT_EQ(positions[3], glm::vec3(0, 0, 1));
    EXPECT_EQ(positions[9], glm::vec3(0, 3, 1));
    EXPECT_EQ(StoredIndices("primitive_kinds.glb"), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(LastShownText(), "Not everything was imported:\n"
                               "primitive_kinds.glb: imported, but a primitive of mode LINES is not read; "
                               "a primitive of mode TRIANGLE_STRIP is not read; a primitive of mode POINTS is not "
                               "read; a primitive with a sparse accessor is not read; a primitive compressed with "
                               "KHR_draco_mesh_compression is not read\n");

    EXPECT_FALSE(manager->ImportMeshFiles({Fixture("lines_only.glb")}));
    EXPECT_FALSE(Has("meshMeta::lines_only.glb"));
    EXPECT_EQ(LastShownText(), "No mesh was imported:\nlines_only.glb: 2 primitives of mode LINES are not read\n");
}

// The package's glTF samples packed as binary files: triangles drawn as arrays are read (the cube of the
// vertex-array sample with its indexed twin, the primitive-mode samples of triangles), and the samples of
// other modes, of only sparse or compressed meshes, are refused by name.
TEST_F(MeshImportKindsTest, PackageGltfSamplesPackedAsGlb)
{
    SKIP_WITHOUT_PACKAGE(PackageFile("glTF2"));
    struct Case
    {
        const char* file;
        std::pair<int32_t, int32_t> counts; // (-1, -1): nothing stored
        const char* note;                   // in the notification, or null for none
    };
    const std::string modes = "glTF2/glTF-Asset-Generator/Mesh_PrimitiveMode/Mesh_PrimitiveMode_";
    const Case cases[] = {
        {"06", {6, 2}, nullptr},
        {"13", {4, 2}, nullptr},
        {"15", {4, 2}, nullptr},
        {"01", {-1, -1}, "a primitive of mode LINES is not read"},
        {"04", {-1, -1}, "a primitive of mode TRIANGLE_STRIP is not read"},
        {"05", {-1, -1}, "a primitive of mode TRIANGLE_FAN is not read"},
        {"07", {-1, -1}, "a primitive of mode POINTS is not read"},
        {"glTF2/draco/2CylinderEngine.gltf", {-1, -1}, "meshes compressed with KHR_draco_mesh_compression are not read"},
        // Four cubes (two of 35 vertices: 11 whole triangles) beside four sets of lines.
        {"glTF2/IncorrectVertexArrays/Cube.gltf", {142, 46}, "imported, but 4 primitives of mode LINES are not read"},
    };
    auto manager = Manager();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        const std::string file = std::strlen(c.file) == 2 ? modes + c.file + ".gltf" : std::string(c.file);
        const fs::path packed = PackedGlb(file);
        const std::string name = packed.filename().string();
        manager->ImportMeshFiles({packed.string()});
        if (c.counts.first >= 0)
            EXPECT_EQ(Counts(name), c.counts);
        else
            EXPECT_FALSE(Has("meshMeta::" + name));
        if (c.note)
        {
            EXPECT_NE(LastShownText().find("\n" + name + ": "), std::string::npos)
                << LastShownText();
        }
        if (c.note)
        {
            EXPECT_NE(LastShownText().find(c.note), std::string::npos) << LastShownText();
        }
    }
}

// A polygon whose outline visits corners twice (a hole joined to it by a bridge), a comb, an L and a square
// with a notch are cut into n - 2 triangles that cover the polygon exactly: their areas add up to the
// polygon's, none turns the other way, and none reaches outside (the centre of every triangle lies inside).
TEST_F(MeshImportKindsTest, PolygonsAreCutIntoTrianglesInsideThem)
{
    struct Polygon
    {
        const char* name;
        std::vector<glm::vec2> outline;
    };
    const Polygon polygons[] = {
        // The square 0..4 with the hole 1..3, joined at (0, 2) and (1, 2).
        {"bridged", {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 2}, {1, 2}, {1, 3}, {3, 3}, {3, 1}, {1, 1}, {1, 2}, {0, 2}}},
        {"comb", {{0, 0}, {5, 0}, {5, 3}, {4, 3}, {4, 1}, {3, 1}, {3, 3}, {2, 3}, {2, 1}, {1, 1}, {1, 3}, {0, 3}}},
        {"ell", {{0, 0}, {3, 0}, {3, 1}, {1, 1}, {1, 3}, {0, 3}}},
        {"notch", {{0, 0}, {2, 0}, {1, 1}, {2, 2}, {0, 2}}},
    };
    std::vector<std::string> paths;
    for (const Polygon& polygon : polygons)
    {
        const fs::path path = Root() / (std::string(polygon.name) + ".obj");
        std::ofstream out(path.string());
        // In the plane x = 1, tilted off the axes a little so that no coordinate plane is the polygon's own.
        for (const glm::vec2& p : polygon.outline)
            out << "v 1 " << p.x << " " << p.y + 0.25f * p.x << "\n";
        out << "f";
        for (size_t c = 0; c < polygon.outline.size(); ++c)
            out << " " << c + 1;
        out << "\n";
        paths.push_back(path.string());
    }
    auto manager = Manager();
    ASSERT_TRUE(manager->ImportMeshFiles(paths));

    // Even-odd test against the outline: the bridge's two sides cancel.
    const auto inside = [](const std::vector<glm::vec2>& outline, const glm::vec2& p) {
        bool in = false;
        for (size_t i = 0, j = outline.size() - 1; i < outline.size(); j = i++)
            if ((outline[i].y > p.y) != (outline[j].y > p.y) &&
                p.x < (outline[j].x - outline[i].x) * (p.y - outline[i].y) / (outline[j].y - outline[i].y) + outline[i].x)
                in = !in;
        return in;
    };
    for (const Polygon& polygon : polygons)
    {
        const std::string name = std::string(polygon.name) + ".obj";
        SCOPED_TRACE(name);
        const std::vector<glm::vec3> positions = StoredPositions(name);
        const std::vector<uint32_t> indices = StoredIndices(name);
        ASSERT_EQ(indices.size(), (polygon.outline.size() - 2) * 3);
        double outlineArea = 0.0;
        for (size_t i = 0, j = polygon.outline.size() - 1; i < polygon.outline.size(); j = i++)
            outlineArea += double(polygon.outline[j].x) * polygon.outline[i].y - double(polygon.outline[i].x) * polygon.outline[j].y;
        double cutArea = 0.0;
        for (size_t t = 0; t < indices.size(); t += 3)
        {
            // Back to the outline's plane: (y, z - y / 4)... of the written (1, x, y + x / 4).
            glm::vec2 corner[3];
            for (int k = 0; k < 3; ++k)
            {
                const glm::vec3 p = positions[indices[t + size_t(k)]];
                corner[k] = glm::vec2(p.y, p.z - 0.25f * p.y);
            }
            const double area = double(corner[1].x - corner[0].x) * (corner[2].y - corner[0].y) -
                                double(corner[1].y - corner[0].y) * (corner[2].x - corner[0].x);
            EXPECT_GE(area, -1e-9) << "triangle " << t / 3 << " turns the other way";
            cutArea += area;
            if (area > 1e-6)
            {
                EXPECT_TRUE(inside(polygon.outline, (corner[0] + corner[1] + corner[2]) / 3.0f)) << "triangle " << t / 3;
            }
        }
        EXPECT_NEAR(cutArea, outlineArea, 1e-4);
    }
}

// The package's concave polygon with a bridged hole: one face of 66 corners in the plane x = -1.146 becomes
// 64 triangles, whose areas add up to the face's own, all inside it.
TEST_F(MeshImportKindsTest, PackageConcavePolygonIsCutInsideItsOutline)
{
    const fs::path file = PackageFile("OBJ/concave_polygon.obj");
    SKIP_WITHOUT_PACKAGE(file);
    auto manager = Manager();
    ASSERT_TRUE(manager->ImportMeshFiles({file.string()}));
    EXPECT_EQ(Counts("concave_polygon.obj"), std::make_pair(64, 64));
    // The outline, read from the file's own lines in the order of its face.
    std::vector<glm::vec3> vertices;
    std::vector<glm::vec2> outline;
    {
        std::ifstream in(file.string());
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("v ", 0) == 0)
            {
                glm::vec3 v;
                std::sscanf(line.c_str() + 2, "%f %f %f", &v.x, &v.y, &v.z);
                vertices.push_back(v);
            }
            else if (line.rfind("f ", 0) == 0)
            {
                std::istringstream corners(line.substr(2));
                std::string corner;
                while (corners >> corner)
                {
                    const glm::vec3 v = vertices[size_t(std::stoi(corner) - 1)];
                    outline.emplace_back(v.y, v.z);
                }
            }
    }
    ASSERT_EQ(outline.size(), 66u);
    double outlineArea = 0.0;
    for (size_t i = 0, j = outline.size() - 1; i < outline.size(); j = i++)
        outlineArea += double(outline[j].x) * outline[i].y - double(outline[i].x) * outline[j].y;
    const std::vector<glm::vec3> positions = StoredPositions("concave_polygon.obj");
    const std::vector<uint32_t> indices = StoredIndices("concave_polygon.obj");
    ASSERT_EQ(indices.size(), 64u * 3);
    double cutArea = 0.0;
    for (size_t t = 0; t < indices.size(); t += 3)
    {
        const glm::vec3 a = positions[indices[t]], b = positions[indices[t + 1]], c = positions[indices[t + 2]];
        const double area = double(b.y - a.y) * (c.z - a.z) - double(b.z - a.z) * (c.y - a.y);
        EXPECT_GE(area * outlineArea, -1e-9) << "triangle " << t / 3 << " turns the other way";
        cutArea += area;
    }
    EXPECT_NEAR(cutArea, outlineArea, 1e-5 * std::abs(outlineArea));
}

// Files the import does not read are named to the user, as are the files it refused and why; the import is
// false only when nothing at all was stored.
TEST_F(MeshImportKindsTest, FilesLeftOutAreNamedToTheUser)
{
    for (const char* name : {"scan.stl", "cloud.ply", "README"})
        std::ofstream((Root() / name).string()) << "solid nothing\n";
    auto manager = Manager();
    EXPECT_TRUE(manager->ImportMeshFiles({(Root() / "scan.stl").string(), Fixture("scene.gltf"), Fixture("plain.glb"),
                                          Fixture("truncated.glb"), (Root() / "README").string()}));
    EXPECT_EQ(Counts("plain.glb"), std::make_pair(3, 1));
    const std::string text = LastShownText();
    EXPECT_EQ(text.rfind("Not everything was imported:\nscan.stl: \".stl\" files are not read\n"
                         "scene.gltf: \".gltf\" files are not read\ntruncated.glb: ",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("\nREADME: a file without an extension is not read\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("plain.glb"), std::string::npos) << text;

    EXPECT_FALSE(manager->ImportMeshFiles({(Root() / "cloud.ply").string(), Fixture("index_out_of_range.glb")}));
    EXPECT_EQ(LastShownText(), "No mesh was imported:\ncloud.ply: \".ply\" files are not read\n"
                               "index_out_of_range.glb: an index names no vertex\n");
    const size_t shown = ShownTexts().size();
    EXPECT_TRUE(manager->ImportMeshFiles({Fixture("tetra.ng")}));
    EXPECT_EQ(ShownTexts().size(), shown);
}

// Every file of the kinds the import reads in the package (OBJ, FBX and binary glTF files, including its
// broken ones), and every glTF 2.0 sample of it packed as a binary file, is imported or refused with a word to
// the user; none stops the import of the others.
TEST_F(MeshImportKindsTest, EveryPackageFileOfTheReadKindsImportsOrIsNamed)
{
    SKIP_WITHOUT_PACKAGE(PackageFile("OBJ"));
    std::vector<std::string> paths;
    size_t packed = 0;
    fs::create_directories(Root() / "packed");
    for (const auto& entry : fs::recursive_directory_iterator(k_packageModels))
    {
        std::string extension = entry.path().extension().string();
        std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        if (!fs::is_regular_file(entry.path()))
            continue;
        if (extension == ".obj" || extension == ".fbx" || extension == ".glb")
            paths.push_back(entry.path().string());
        const std::string relative = fs::relative(entry.path(), k_packageModels).string();
        if (extension == ".gltf" && relative.rfind("glTF2/", 0) == 0)
        {
            // A sample whose buffers are missing (as one of them tests) cannot be packed: it is passed over.
            std::string name = relative;
            std::replace(name.begin(), name.end(), '/', '_');
            const fs::path glb = Root() / "packed" / (fs::path(name).stem().string() + ".glb");
            const std::string command = "/usr/bin/python3 '" TS_TEST_DATA_DIR "/meshes/pack_glb.py' '" +
                                        entry.path().string() + "' '" + glb.string() + "' 2>/dev/null";
            if (std::system(command.c_str()) == 0)
            {
                paths.push_back(glb.string());
                ++packed;
            }
        }
    }
    std::sort(paths.begin(), paths.end());
    ASSERT_GE(paths.size(), 80u);
    EXPECT_GE(packed, 35u);
    paths.push_back(Fixture("plain.glb"));
    auto manager = Manager();
    TestSupport::LogCapture log;
    EXPECT_TRUE(manager->ImportMeshFiles(paths));
    EXPECT_EQ(Counts("plain.glb"), std::make_pair(3, 1));
    for (const std::string& path : paths)
    {
        const std::string name = fs::path(path).filename().string();
        if (!Has("meshMeta::" + name))
        {
            EXPECT_NE(log.Text().find("Mesh import: " + name + ": "), std::string::npos)
                << name << " was neither stored nor named";
        }
    }
    // The box names as many files as it can hold, and says how many more the log names.
    const std::string text = LastShownText();
    EXPECT_EQ(text.rfind("Not everything was imported:\n", 0), 0u) << text;
    EXPECT_LT(text.size(), 2000u);
    EXPECT_NE(text.find(" more files, each named in the log\n"), std::string::npos) << text;
}

// Files whose counts claim far more than they hold are refused before the memory they claim is taken: an FBX
// array of 10^8 doubles (800 MB) in a few compressed bytes, a glTF file whose JSON chunk claims 4 GiB. Each is
// imported in a child process, whose growth of peak resident memory is the verdict.
TEST_F(MeshImportKindsTest, CountsThatLieCostNoMemory)
{
    if (const char* file = std::getenv("TS_MESH_IMPORT_LYING_FILE"))
    {
        rusage before{}, after{};
        ::getrusage(RUSAGE_SELF, &before);
        EXPECT_FALSE(Manager()->ImportMeshFiles({file}));
        ::getrusage(RUSAGE_SELF, &after);
        EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 100 * 1024) << "kB of peak resident memory";
        EXPECT_NE(LastShownText().find(fs::path(file).filename().string() + ": "), std::string::npos) << LastShownText();
        return;
    }
    for (const char* name : {"lying_array.fbx", "lying_json.glb"})
    {
        SCOPED_TRACE(name);
        const int status = TestSupport::RunChildTest("MeshImportKindsTest.CountsThatLieCostNoMemory",
                                                     {"TS_MESH_IMPORT_LYING_FILE=" + Fixture(name)});
        EXPECT_TRUE(TestSupport::ChildPassed(status)) << status;
    }
}

// Triangles near the float range: one whose normal is too long for a float still faces its way (the stored
// bytes of (1, 1, 0) / sqrt 2); one whose cross product is no longer a number has no normal (zero), never
// the bytes of a conversion that is no number.
TEST_F(MeshImportKindsTest, NormalsOfHugeTrianglesFaceTheirWayOrNone)
{
    auto manager = Manager();
    ASSERT_TRUE(manager->ImportMeshFiles({Fixture("large.glb"), Fixture("huge.glb")}));
    const std::pair<const char*, glm::ivec3> cases[] = {{"large.glb", {89, 89, 0}}, {"huge.glb", {0, 0, 0}}};
    for (const auto& [name, bytes] : cases)
    {
        SCOPED_TRACE(name);
        const ProjectIO::MeshArrays arrays = StoredArrays(name);
        ASSERT_EQ(arrays.VertexCount(), 3u);
        for (size_t v = 0; v < 3; ++v)
            EXPECT_EQ(ProjectIO::UnpackNormalBytes(arrays.vertices[v * size_t(arrays.floatsPerVertex) + 3]), bytes)
                << "vertex " << v;
    }
}
