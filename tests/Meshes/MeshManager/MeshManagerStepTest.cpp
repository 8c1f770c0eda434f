// STEP parts brought into a project by the mesh manager. The parts are modelled and written in the test by
// Open CASCADE's own modelling kit and STEP writer; the stored meshes are read back from the project.

#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>
#include <tuple>

#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRepPrimAPI_MakeSphere.hxx>
#include <BRep_Builder.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <Interface_Static.hxx>
#include <STEPControl_Writer.hxx>
#include <TopLoc_Location.hxx>
#include <TopoDS_Compound.hxx>
#include <TopoDS_Shape.hxx>
#include <gp_Pnt.hxx>
#include <gp_Trsf.hxx>
#include <gp_Vec.hxx>

#include <glm/glm.hpp>
#include <gtest/gtest.h>

#include "MeshManagerTestSupport.h"
#include "Support/LogCapture.h"

using namespace MeshManagerTesting;

namespace
{

// The parts: a 10 x 20 x 30 box at the origin, and a cylinder of radius 100 and height 10 moved so that its
// axis runs through (300, 0).
constexpr float k_stepTestRadius = 100.0f;
const glm::vec3 k_stepTestAxis(300.0f, 0.0f, 0.0f);

TopoDS_Shape StepTestBox()
{
    return BRepPrimAPI_MakeBox(10.0, 20.0, 30.0).Shape();
}

TopoDS_Shape StepTestCylinder()
{
    gp_Trsf move;
    move.SetTranslation(gp_Vec(k_stepTestAxis.x, k_stepTestAxis.y, k_stepTestAxis.z));
    return BRepPrimAPI_MakeCylinder(k_stepTestRadius, 10.0).Shape().Moved(TopLoc_Location(move));
}

// Writes the parts to a STEP file, each part a root of its own.
void WriteStepParts(const fs::path& path, const std::vector<TopoDS_Shape>& parts)
{
    STEPControl_Writer writer;
    for (const TopoDS_Shape& part : parts)
        ASSERT_EQ(writer.Transfer(part, STEPControl_AsIs), IFSelect_RetDone);
    ASSERT_EQ(writer.Write(path.string().c_str()), IFSelect_RetDone);
}

// An assembly: two instances of one cylinder, placed at x = +300 and x = -300, so that the file holds the
// cylinder once and the reader gives each instance's faces a location.
void WriteStepAssembly(const fs::path& path)
{
    const TopoDS_Shape cylinder = BRepPrimAPI_MakeCylinder(k_stepTestRadius, 10.0).Shape();
    TopoDS_Compound assembly;
    BRep_Builder builder;
    builder.MakeCompound(assembly);
    for (const double x : {300.0, -300.0})
    {
        gp_Trsf move;
        move.SetTranslation(gp_Vec(x, 0.0, 0.0));
        builder.Add(assembly, cylinder.Moved(TopLoc_Location(move)));
    }
    const Standard_Integer mode = Interface_Static::IVal("write.step.assembly");
    Interface_Static::SetIVal("write.step.assembly", 1);
    STEPControl_Writer writer;
    const IFSelect_ReturnStatus transferred = writer.Transfer(assembly, STEPControl_AsIs);
    const IFSelect_ReturnStatus written = writer.Write(path.string().c_str());
    Interface_Static::SetIVal("write.step.assembly", mode);
    ASSERT_EQ(transferred, IFSelect_RetDone);
    ASSERT_EQ(written, IFSelect_RetDone);
}

class MeshManagerStepTest : public StoreFixture
{
protected:
    fs::path StepFolder()
    {
        const fs::path folder = Root() / "step";
        fs::create_directories(folder);
        return folder;
    }
    std::string Part(const std::string& name, const std::vector<TopoDS_Shape>& parts)
    {
        const fs::path path = StepFolder() / name;
        WriteStepParts(path, parts);
        return path.string();
    }
    std::string Bytes(const std::string& name, const std::string& bytes)
    {
        const fs::path path = StepFolder() / name;
        std::ofstream(path.string(), std::ios::binary) << bytes;
        return path.string();
    }
};

glm::vec3 StepTestPosition(const ProjectIO::MeshArrays& arrays, size_t v)
{
    const float* word = arrays.vertices.data() + v * size_t(arrays.floatsPerVertex);
    return glm::vec3(word[0], word[1], word[2]);
}

// What every stored STEP mesh must be: three vertices of its own per triangle, indices 0, 1, 2, ... in order,
// no colours or texture coordinates, each triangle (with an area) facing away from `centre` (the parts are
// convex) and its three vertices carrying the triangle's own normal.
void ExpectUnsharedFlatOutwardTriangles(const ProjectIO::MeshArrays& arrays, const glm::vec3& centre)
{
    ASSERT_EQ(arrays.floatsPerVertex, 4);
    ASSERT_EQ(arrays.IndexCount(), arrays.VertexCount());
    ASSERT_EQ(arrays.VertexCount() % 3, 0u);
    for (size_t i = 0; i < arrays.indices16.size(); ++i)
        ASSERT_EQ(arrays.indices16[i], i);
    for (size_t i = 0; i < arrays.indices32.size(); ++i)
        ASSERT_EQ(arrays.indices32[i], i);
    for (size_t t = 0; t < arrays.VertexCount() / 3; ++t)
    {
        SCOPED_TRACE("triangle " + std::to_string(t));
        const glm::vec3 a = StepTestPosition(arrays, 3 * t), b = StepTestPosition(arrays, 3 * t + 1),
                        c = StepTestPosition(arrays, 3 * t + 2);
        const glm::vec3 across = glm::cross(b - a, c - a);
        if (glm::length(across) == 0.0f)
            continue; // a sliver at a pole, collapsed by the float positions: it faces nowhere
        const glm::vec3 normal = glm::normalize(across);
        EXPECT_GT(glm::dot(normal, (a + b + c) / 3.0f - centre), 0.0f);
        for (size_t k = 0; k < 3; ++k)
        {
            const glm::vec3 stored =
                glm::vec3(ProjectIO::UnpackNormalBytes(arrays.vertices[(3 * t + k) * 4 + 3])) / 127.0f;
            EXPECT_GT(glm::dot(glm::normalize(stored), normal), 0.98f) << "corner " << k;
        }
    }
}

} // namespace

// A box, a cylinder, both as two roots of one file, and an assembly of two placed instances: counts,
// positions, flat outward triangles, and the mesh's fineness following the absolute deflection.
TEST_F(MeshManagerStepTest, PartsImportUnsharedWithEveryShapeOnce)
{
    const std::string box = Part("box.stp", {StepTestBox()});
    const std::string shouted = Part("BOX.STEP", {StepTestBox()});
    const std::string cylinder = Part("cylinder.step", {StepTestCylinder()});
    const std::string both = Part("parts.step", {StepTestBox(), StepTestCylinder()});
    const std::string assembly = (StepFolder() / "assembly.step").string();
    WriteStepAssembly(assembly);
    auto manager = Manager();
    TestSupport::LogCapture log;
    ASSERT_TRUE(manager->ImportMeshFiles({box, shouted, cylinder, both, assembly}));
    EXPECT_EQ(manager->GetMeshIOItemizedProgress(), std::make_pair(5, 5));

    // Six faces of two triangles; each corner of the box is stored once per triangle that uses it.
    for (const char* name : {"box.stp", "BOX.STEP"})
    {
        SCOPED_TRACE(name);
        EXPECT_EQ(Counts(name), std::make_pair(36, 12));
        const ProjectIO::MeshArrays arrays = StoredArrays(name);
        ASSERT_EQ(arrays.VertexCount(), 36u);
        EXPECT_EQ(arrays.indices16.size(), 36u);
        ExpectUnsharedFlatOutwardTriangles(arrays, glm::vec3(5, 10, 15));
        std::set<std::tuple<float, float, float>> corners;
        for (size_t v = 0; v < arrays.VertexCount(); ++v)
        {
            const glm::vec3 p = StepTestPosition(arrays, v);
            corners.insert({p.x, p.y, p.z});
        }
        EXPECT_EQ(corners.size(), 8u);
        EXPECT_EQ(corners.count({10.0f, 20.0f, 30.0f}), 1u);
        EXPECT_EQ(corners.count({0.0f, 0.0f, 0.0f}), 1u);
    }

    const std::pair<int32_t, int32_t> cylinderCounts = Counts("cylinder.step");
    ASSERT_GT(cylinderCounts.second, 0);
    EXPECT_EQ(cylinderCounts.first, 3 * cylinderCounts.second);
    const ProjectIO::MeshArrays arrays = StoredArrays("cylinder.step");
    ExpectUnsharedFlatOutwardTriangles(arrays, k_stepTestAxis + glm::vec3(0, 0, 5));
    // Every vertex lies on the cylinder placed by its location: on a cap or on the side.
    std::set<std::pair<float, float>> rim;
    for (size_t v = 0; v < arrays.VertexCount(); ++v)
    {
        const glm::vec3 p = StepTestPosition(arrays, v);
        const float radial = glm::length(glm::vec2(p - k_stepTestAxis));
        const bool onCap = (std::abs(p.z) < 1e-3f || std::abs(p.z - 10.0f) < 1e-3f) && radial <= k_stepTestRadius + 1e-2f;
        EXPECT_TRUE(onCap || std::abs(radial - k_stepTestRadius) < 1e-2f) << p.x << " " << p.y << " " << p.z;
        if (std::abs(p.z) < 1e-3f && std::abs(radial - k_stepTestRadius) < 1e-2f)
            rim.insert({p.x, p.y});
    }
    // An absolute deflection of 1 on a radius of 100 needs at least 23 segments around the rim (a segment of
    // angle a sags 100 (1 - cos(a / 2))); the angle limit of 0.5 alone would give 13, a finer mesh many more.
    EXPECT_GE(rim.size(), 23u);
    EXPECT_LE(rim.size(), 48u);
    // The side's triangles sag by no more than the deflection.
    for (size_t t = 0; t < arrays.VertexCount() / 3; ++t)
    {
        const glm::vec3 centroid = (StepTestPosition(arrays, 3 * t) + StepTestPosition(arrays, 3 * t + 1) +
                                    StepTestPosition(arrays, 3 * t + 2)) /
                                   3.0f;
        const float radial = glm::length(glm::vec2(centroid - k_stepTestAxis));
        if (std::abs(centroid.z) > 1e-3f && std::abs(centroid.z - 10.0f) > 1e-3f)
        {
            EXPECT_GE(radial, k_stepTestRadius - 1.0f - 1e-3f) << "triangle " << t;
        }
    }

    // Two roots: each part once, in the file's order, with 32-bit indices only past 65,535 vertices.
    EXPECT_EQ(Counts("parts.step"), std::make_pair(36 + cylinderCounts.first, 12 + cylinderCounts.second));
    const ProjectIO::MeshArrays parts = StoredArrays("parts.step");
    for (size_t v = 0; v < 36; ++v)
        EXPECT_LE(StepTestPosition(parts, v).x, 10.0f);
    for (size_t v = 36; v < parts.VertexCount(); ++v)
        EXPECT_GE(StepTestPosition(parts, v).x, 200.0f - 1e-2f);
    const std::string boxBytes = Raw("meshBoundingBoxes::parts.step");
    ASSERT_EQ(boxBytes.size(), 6 * sizeof(float));
    float bounds[6];
    std::memcpy(bounds, boxBytes.data(), sizeof(bounds));
    const float expected[6] = {0, -100, 0, 400, 100, 30};
    for (int k = 0; k < 6; ++k)
        EXPECT_NEAR(bounds[k], expected[k], 1e-2f) << "bound " << k;

    // The assembly's instances: the cylinder's triangles twice, each where its placement puts it.
    EXPECT_EQ(Counts("assembly.step"), std::make_pair(2 * cylinderCounts.first, 2 * cylinderCounts.second));
    const std::string assemblyBytes = Raw("meshBoundingBoxes::assembly.step");
    ASSERT_EQ(assemblyBytes.size(), 6 * sizeof(float));
    std::memcpy(bounds, assemblyBytes.data(), sizeof(bounds));
    const float assemblyExpected[6] = {-400, -100, 0, 400, 100, 10};
    for (int k = 0; k < 6; ++k)
        EXPECT_NEAR(bounds[k], assemblyExpected[k], 1e-2f) << "bound " << k;
    EXPECT_EQ(log.Text().find("Failed loading the stp file."), std::string::npos);
}

// A part fine enough to need more than 65,535 vertices is stored with 32-bit indices.
TEST_F(MeshManagerStepTest, LargePartsGetWideIndices)
{
    constexpr float radius = 5000.0f;
    const std::string sphere = Part("sphere.step", {BRepPrimAPI_MakeSphere(radius).Shape()});
    auto manager = Manager();
    ASSERT_TRUE(manager->ImportMeshFiles({sphere}));
    const std::pair<int32_t, int32_t> counts = Counts("sphere.step");
    EXPECT_GT(counts.first, 65535);
    EXPECT_EQ(counts.first, 3 * counts.second);
    const ProjectIO::MeshArrays arrays = StoredArrays("sphere.step");
    EXPECT_TRUE(arrays.indices16.empty());
    EXPECT_EQ(arrays.indices32.size(), size_t(counts.first));
    ExpectUnsharedFlatOutwardTriangles(arrays, glm::vec3(0.0f));
    for (size_t v = 0; v < arrays.VertexCount(); ++v)
        ASSERT_NEAR(glm::length(StepTestPosition(arrays, v)), radius, 0.01f) << "vertex " << v;
}

// Files that are no STEP part store nothing, say why, and the import goes on with the next file.
TEST_F(MeshManagerStepTest, FilesWithoutAPartStoreNothing)
{
    const std::string box = Part("box.stp", {StepTestBox()});
    const std::string boxText = ReadBytes(box);
    // The box without the direction of its first line: the kit's reader follows the missing reference and
    // crashes, which must cost the import of this file only.
    std::string withoutDirection = boxText;
    {
        const size_t vector = withoutDirection.find("= VECTOR('',#");
        ASSERT_NE(vector, std::string::npos);
        const std::string direction = "#" + std::to_string(std::stoi(withoutDirection.substr(vector + 13))) + " = ";
        const size_t line = withoutDirection.find("\n" + direction);
        ASSERT_NE(line, std::string::npos);
        withoutDirection.erase(line + 1, withoutDirection.find('\n', line + 1) - line);
    }
    // A file with only an edge reads and transfers, but has no face to mesh.
    const std::string edge =
        Part("edge.stp", {BRepBuilderAPI_MakeEdge(gp_Pnt(0, 0, 0), gp_Pnt(10, 0, 0)).Shape()});
    struct Case
    {
        std::string path;
        const char* message;
    };
    const Case cases[] = {
        {Bytes("garbage.stp", std::string("\x89PNG\r\n\x1a\n not a part at all \x01\x02\x03", 29)),
         "Failed loading the stp file."},
        {Bytes("empty.step", ""), "Failed loading the stp file."},
        {(StepFolder() / "missing.stp").string(), "Failed loading the stp file."},
        {Bytes("cut.stp", boxText.substr(0, boxText.size() / 3)), nullptr},
        {Bytes("no_direction.stp", withoutDirection), "Failed loading the stp file."},
        {Bytes("headless.stp", boxText.substr(boxText.find("DATA;"))), nullptr},
        {edge, "No triangulation on the shape"},
    };
    std::vector<std::string> paths;
    for (const Case& c : cases)
        paths.push_back(c.path);
    paths.push_back(box);
    auto manager = Manager();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        TestSupport::LogCapture log;
        // Nothing was stored: the import says so, and the user is told which file and why.
        EXPECT_FALSE(manager->ImportMeshFiles({c.path}));
        const std::string name = fs::path(c.path).filename().string();
        EXPECT_EQ(LastShownText().rfind("No mesh was imported:\n" + name + ": ", 0), 0u) << LastShownText();
        EXPECT_FALSE(Has("meshMeta::" + name));
        EXPECT_FALSE(Has("meshBoundingBoxes::" + name));
        EXPECT_FALSE(fs::exists(MeshFolder() / "default" / name));
        // A cut file may fail to read or read without a whole face; either way the user is told.
        if (c.message)
            EXPECT_NE(log.Text().find(c.message), std::string::npos) << log.Text();
        else
            EXPECT_TRUE(log.Text().find("Failed loading the stp file.") != std::string::npos ||
                        log.Text().find("No triangulation on the shape") != std::string::npos)
                << log.Text();
    }
    ASSERT_TRUE(manager->ImportMeshFiles(paths));
    EXPECT_EQ(Counts("box.stp"), std::make_pair(36, 12));
}
