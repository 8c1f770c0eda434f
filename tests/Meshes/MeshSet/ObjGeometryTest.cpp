// The OBJ geometry reader on texts as other programs write them: corner forms, counting back, colours on
// "v" lines, signed and odd numbers, materials, and the lines it refuses with their numbers.

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <gtest/gtest.h>

#include "Meshes/MeshSet/ObjGeometry.h"

namespace
{

ObjGeometry Read(const std::string& text)
{
    ObjGeometry geometry;
    std::string error;
    EXPECT_TRUE(ReadObjGeometry(text.data(), text.size(), geometry, error)) << error;
    return geometry;
}

const std::string k_triangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";

} // namespace

TEST(ObjGeometryTest, CornersInEveryFormNameTheirVertexAndTextureCoordinate)
{
    struct Case
    {
        const char* name;
        std::string text;
        std::vector<uint32_t> triangles;
        std::vector<int32_t> texcoords; // empty: the text has no "vt" line
    };
    const Case cases[] = {
        {"plain", k_triangle + "f 1 2 3\n", {0, 1, 2}, {}},
        {"with texture and normal", k_triangle + "vt 0 0\nvt 1 0\nvt 0 1\nvn 0 0 1\nf 3/1/1 1//1 2/3\n", {2, 0, 1}, {0, -1, 2}},
        {"counting back", k_triangle + "vt 0 0\nvt 1 0\nf -3/-2 -2/-1 -1\n", {0, 1, 2}, {0, 1, -1}},
        {"named before given", "f 1 2 3\n" + k_triangle, {0, 1, 2}, {}},
        // A line or a point written as a face is no surface.
        {"line and point", k_triangle + "f 1 2 3\nf 1 2\nf 3\n", {0, 1, 2}, {}},
        {"tabs, carriage returns, a last line without end", "v\t0 0 0\r\nv 1  0 0 \r\n  v 0 1 0\r\nf\t1 2 3", {0, 1, 2}, {}},
        // A texture coordinate index past the "vt" lines is no texture coordinate.
        {"texture coordinate out of range", k_triangle + "vt 0 0\nf 1/1 2/7 3/1\n", {0, 1, 2}, {0, -1, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const ObjGeometry geometry = Read(c.text);
        EXPECT_EQ(geometry.triangles, c.triangles);
        EXPECT_EQ(geometry.triangleTexcoords, c.texcoords);
        EXPECT_EQ(geometry.positions.size(), 9u);
    }

    // A quad is two triangles covering it, both turning its way.
    const ObjGeometry quad = Read(k_triangle + "v 1 1 0\nf 1 2 4 3\n");
    ASSERT_EQ(quad.triangles.size(), 6u);
    float area = 0.0f;
    for (size_t t = 0; t < 6; t += 3)
    {
        const auto at = [&](size_t k) {
            return glm::vec2(quad.positions[quad.triangles[t + k] * 3], quad.positions[quad.triangles[t + k] * 3 + 1]);
        };
        const glm::vec2 a = at(0), b = at(1), c = at(2);
        const float twice = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
        EXPECT_GT(twice, 0.0f);
        area += twice / 2.0f;
    }
    EXPECT_FLOAT_EQ(area, 1.0f);
}

TEST(ObjGeometryTest, NumbersColoursAndMaterialsAreReadAsWritten)
{
    // Signed numbers, exponents, and a token whose tail is no number ("3.1+e2" is 3.1).
    const ObjGeometry numbers = Read("v +1 -2. 1e2\nv 2.e1 +3.1e-1 3.1+e2\n");
    EXPECT_EQ(numbers.positions, (std::vector<float>{1.0f, -2.0f, 100.0f, 20.0f, 0.31f, 3.1f}));
    EXPECT_TRUE(numbers.colours.empty());
    // Beyond the float range: the infinity (which the store refuses) or the zero the number stands for.
    const ObjGeometry extreme = Read("v 1e39 -1e39 1e-50\n");
    EXPECT_EQ(extreme.positions, (std::vector<float>{INFINITY, -INFINITY, 0.0f}));

    // A colour on any "v" line gives every vertex one; those without are white. A fourth number alone is a
    // weight, not a colour.
    const ObjGeometry coloured = Read("v 0 0 0 0.5\nv 1 0 0 1 0 0.25\nv 0 1 0\n");
    EXPECT_EQ(coloured.colours, (std::vector<float>{1, 1, 1, 1, 0, 0.25f, 1, 1, 1}));

    const ObjGeometry materials = Read("mtllib first.mtl second.mtl\nmtllib third.mtl\n" + k_triangle +
                                       "v 1 1 0\nf 1 2 3\nusemtl red\nf 1 2 4\nusemtl  blue \nf 2 3 4\nusemtl red\n"
                                       "f 1 3 4\n");
    EXPECT_EQ(materials.materialNames, (std::vector<std::string>{"red", "blue"}));
    EXPECT_EQ(materials.triangleMaterials, (std::vector<int32_t>{-1, 0, 1, 0}));
    EXPECT_EQ(materials.libraries,
              (std::vector<std::vector<std::string>>{{"first.mtl", "second.mtl"}, {"third.mtl"}}));
}

TEST(ObjGeometryTest, LinesThatCannotBeReadAreRefusedWithTheirNumber)
{
    struct Case
    {
        std::string text;
        const char* error;
    };
    const Case cases[] = {
        {k_triangle + "f 1 2 0\n", "line 4: a face corner that is no vertex number"},
        {k_triangle + "\n# comment\nf 1 2 x\n", "line 6: a face corner that is no vertex number"},
        {k_triangle + "f 1/a 2 3\n", "line 4: a face corner whose texture coordinate is no number"},
        {k_triangle + "f 1 2 9\n", "line 4: a face names vertex 9 of 3"},
        {k_triangle + "f 1 2 -4\n", "line 4: a face names vertex 0 of 3"},
        {"v 1 2\n", "line 1: a vertex without three coordinates"},
        {"v 1 2 z\n", "line 1: a vertex without three coordinates"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        ObjGeometry geometry;
        std::string error;
        EXPECT_FALSE(ReadObjGeometry(c.text.data(), c.text.size(), geometry, error));
        EXPECT_EQ(error, c.error);
    }
}

// A text large enough to be read in stretches side by side reads as one: corners counting back land on their
// own block's vertices and texture coordinates, a material holds across the seams until the next "usemtl",
// colours that begin half way give the first half white, and a refusal names its line in the whole text.
TEST(ObjGeometryTest, ALargeTextReadsAsOne)
{
    constexpr size_t k_blocks = 80000; // four vertices, four texture coordinates and a quad each: about 13 MB
    std::string text;
    text.reserve(k_blocks * 170);
    char line[96];
    for (size_t b = 0; b < k_blocks; ++b)
    {
        if (b % 1000 == 500)
            text += "usemtl m" + std::to_string((b / 1000) % 3) + "\n";
        for (int c = 0; c < 4; ++c)
        {
            std::snprintf(line, sizeof(line), b >= k_blocks / 2 ? "v %zu %d %d 0.5 0.25 1\n" : "v %zu %d %d\n", b,
                          c % 2, c / 2);
            text += line;
        }
        for (int c = 0; c < 4; ++c)
        {
            std::snprintf(line, sizeof(line), "vt %zu.5 %d\n", b, c);
            text += line;
        }
        text += "f -4/-4 -3/-3 -1/-1 -2/-2\n";
    }
    ASSERT_GT(text.size(), size_t(8) << 20);
    const ObjGeometry geometry = Read(text);
    ASSERT_EQ(geometry.positions.size(), k_blocks * 12);
    ASSERT_EQ(geometry.triangles.size(), k_blocks * 6);
    ASSERT_EQ(geometry.triangleMaterials.size(), k_blocks * 2);
    EXPECT_EQ(geometry.materialNames, (std::vector<std::string>{"m0", "m1", "m2"}));
    for (size_t t = 0; t < k_blocks * 2; ++t)
    {
        const size_t b = t / 2;
        for (size_t k = 0; k < 3; ++k)
        {
            const uint32_t v = geometry.triangles[t * 3 + k];
            ASSERT_EQ(geometry.positions[v * 3], float(b)) << "triangle " << t;
            ASSERT_EQ(geometry.triangleTexcoords[t * 3 + k], int32_t(v)) << "triangle " << t;
        }
        const int32_t material = b < 500 ? -1 : int32_t(((b - 500) / 1000) % 3);
        ASSERT_EQ(geometry.triangleMaterials[t], material) << "triangle " << t;
    }
    ASSERT_EQ(geometry.colours.size(), geometry.positions.size());
    EXPECT_EQ(geometry.colours[0], 1.0f);
    EXPECT_EQ(geometry.colours[k_blocks * 6 - 2], 1.0f);
    EXPECT_EQ(geometry.colours[k_blocks * 6 + 1], 0.25f);
    EXPECT_EQ(geometry.texcoords[(k_blocks - 1) * 8], float(k_blocks - 1) + 0.5f);

    const size_t lines = size_t(std::count(text.begin(), text.end(), '\n'));
    text += "f 1 2 0\n";
    ObjGeometry refused;
    std::string error;
    EXPECT_FALSE(ReadObjGeometry(text.data(), text.size(), refused, error));
    EXPECT_EQ(error, "line " + std::to_string(lines + 1) + ": a face corner that is no vertex number");
}
