/*
 * Checks the extraction of triangle meshes from voxel masks and label rasters, and the steps
 * applied to the meshes afterwards. The usual path builds a synthetic volume, cuts it into blocks,
 * lets each block add a piece to a PieceStore and merges the pieces of one label into a Mesh.
 * Vertices on block seams must weld by identifier, so closedness, orientation and enclosed volume
 * are the main evidence. The pass is also compared with a plain cube-by-cube loop and the merge
 * with a linear search. Further tests cover components, smoothing, normals and the block geometry
 * of octrees and quadtrees.
 */
#include "Volumes/MarchingCubes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <tuple>

#include <glm/gtc/matrix_transform.hpp>

namespace
{

using MarchingCubes::Mesh;
using MarchingCubes::PieceStore;

// A volume of `size` voxels and its classification raster, one outside layer larger on each positive axis.
struct McVolume
{
    // The voxel count without the extra layer; the raster measures size + 1 along each axis.
    // insideCount counts the non-zero voxels and serves as the reference volume for meshes.
    glm::ivec3 size;
    Raster raster;
    uint64_t insideCount = 0;
};

McVolume MakeMcVolume(const glm::ivec3& size, const std::function<uint16_t(int, int, int)>& value,
                      Raster::DataType type = Raster::R8)
{
    // The loops below stop at size, so the layer at index size stays zero. That outside layer is
    // what closes a surface reaching the far faces. Zero voxels are skipped, which relies on the
    // raster starting out zeroed.
    McVolume volume{size, Raster::ConstructEmpty(type, size + 1), 0};
    const uint64_t bytes = volume.raster.GetBytesPerVoxel();
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
        {
            uint8_t* row = volume.raster.GetScanLinePtr(y, z);
            for (int x = 0; x < size.x; ++x)
            {
                const uint16_t v = value(x, y, z);
                if (v == 0)
                    continue;
                ++volume.insideCount;
                // One-byte rasters keep just the low byte, so a label such as 300 would be stored
                // as 44; tests with larger labels ask for R16. Wider voxels get the value in their
                // first two bytes and keep the rest at zero.
                if (bytes == 1)
                    row[x] = uint8_t(v);
                else
                    std::memcpy(row + bytes * uint64_t(x), &v, 2);
            }
        }
    return volume;
}

std::function<uint16_t(int, int, int)> McBall(const glm::vec3& centre, float radius, uint16_t value = 1)
{
    // Captures by value, since the returned function outlives the centre passed in, often a
    // temporary. A voxel counts as inside when its centre, half a voxel from its index, lies
    // within the radius; a point exactly on the radius is inside.
    return [=](int x, int y, int z) -> uint16_t {
        const glm::vec3 p = glm::vec3(x, y, z) + 0.5f - centre;
        return glm::dot(p, p) <= radius * radius ? value : 0;
    };
}

// Cuts the volume into blocks of `block` voxels and runs the cube pass on each block's own raster (the block
// plus one voxel on each positive axis), as the creation from masks does.
void ExtractInMcBlocks(const McVolume& volume, int block, PieceStore& store)
{
    for (int bz = 0; bz < volume.size.z; bz += block)
        for (int by = 0; by < volume.size.y; by += block)
            for (int bx = 0; bx < volume.size.x; bx += block)
            {
                const glm::ivec3 origin(bx, by, bz);
                // The last block along an axis may be smaller. For 37 voxels in blocks of 8 it
                // starts at 32 and has extent 5. The crop of extent + 1 then ends at 38, exactly
                // the raster's width, so it never reaches past the outside layer.
                const glm::ivec3 extent = glm::min(glm::ivec3(block), volume.size - origin);
                const Raster piece = volume.raster.Crop(origin, extent + 1);
                // The cube range is relative to the cropped piece, while origin and volume.size
                // place it in the whole volume. Vertex identifiers must come from those global
                // coordinates, or the vertices on both sides of a seam would not match in the
                // merge.
                MarchingCubes::ExtractMask(piece, {glm::ivec3(0), extent}, origin, volume.size, store, 0);
            }
}

std::shared_ptr<Mesh> McMeshOf(const McVolume& volume, int block, bool withComponents = false)
{
    PieceStore store;
    // Reset(false) prepares the store for a single mask, whose pieces are kept under label 1; the
    // merge below therefore asks for 1.
    store.Reset(false);
    ExtractInMcBlocks(volume, block, store);
    return MarchingCubes::MergePieces(store, withComponents, 1);
}

glm::vec3 McPosition(const Mesh& mesh, uint64_t v)
{
    return {mesh.vertices[v].x, mesh.vertices[v].y, mesh.vertices[v].z};
}

// Every directed edge used once and its reverse once: closed, and oriented alike on both sides of each edge.
::testing::AssertionResult IsClosedAndOriented(const Mesh& mesh)
{
    // Keys are ordered vertex pairs, so a flipped triangle shows up as a direction used twice.
    // Comparing vertex numbers instead of positions also reveals seams that coincide in space but
    // were not welded. An empty mesh passes, so tests that need a surface check its triangle count
    // separately.
    std::map<std::pair<uint64_t, uint64_t>, int> directed;
    for (uint64_t t = 0; t < mesh.triangleCount; ++t)
        for (int c = 0; c < 3; ++c)
            ++directed[{mesh.triangles[3 * t + uint64_t(c)], mesh.triangles[3 * t + uint64_t((c + 1) % 3)]}];
    for (const auto& [edge, count] : directed)
    {
        const auto reverse = directed.find({edge.second, edge.first});
        if (count != 1 || reverse == directed.end() || reverse->second != 1)
            return ::testing::AssertionFailure() << "edge " << edge.first << "-" << edge.second << " used " << count
                                                 << " times, its reverse "
                                                 << (reverse == directed.end() ? 0 : reverse->second);
    }
    return ::testing::AssertionSuccess();
}

// Positive when the triangles face away from the enclosed region.
double McSignedVolume(const Mesh& mesh)
{
    // Adds the signed volumes of the tetrahedra between the origin and each triangle, a . (b x c)
    // / 6. The parts outside the region cancel only when the mesh is closed, so the result means
    // little for an open one. Positions are widened to double to limit rounding in the long sum.
    double volume = 0.0;
    for (uint64_t t = 0; t < mesh.triangleCount; ++t)
    {
        const glm::dvec3 a = McPosition(mesh, mesh.triangles[3 * t]);
        const glm::dvec3 b = McPosition(mesh, mesh.triangles[3 * t + 1]);
        const glm::dvec3 c = McPosition(mesh, mesh.triangles[3 * t + 2]);
        volume += glm::dot(a, glm::cross(b, c)) / 6.0;
    }
    return volume;
}

// A lone voxel has six neighbours, and the surface crosses halfway to each, giving six vertices
// and eight faces. For voxel (3, 4, 5) the centre is (3.5, 4.5, 5.5), and the x crossings lie at
// 3.0 and 4.0.
TEST(MarchingCubesTest, SingleVoxelGivesAClosedOctahedronWithOutwardNormals)
{
    const glm::ivec3 voxel(3, 4, 5);
    const McVolume volume = MakeMcVolume(glm::ivec3(8), [&](int x, int y, int z) -> uint16_t {
        return glm::ivec3(x, y, z) == voxel ? 1 : 0;
    });
    auto mesh = McMeshOf(volume, 8);
    ASSERT_EQ(mesh->vertexCount, 6u);
    ASSERT_EQ(mesh->triangleCount, 8u);
    EXPECT_TRUE(IsClosedAndOriented(*mesh));

    MarchingCubes::ComputeNormals(*mesh);
    const glm::vec3 centre = glm::vec3(voxel) + 0.5f;
    // A set makes the comparison independent of vertex order. Exact float keys work because the
    // expected coordinates are multiples of one half, which floats represent exactly.
    std::set<std::tuple<float, float, float>> positions;
    for (uint64_t v = 0; v < mesh->vertexCount; ++v)
    {
        const glm::vec3 p = McPosition(*mesh, v);
        positions.insert({p.x, p.y, p.z});
        const glm::vec3 out = p - centre;
        const glm::vec3 normal(mesh->vertices[v].normal[0], mesh->vertices[v].normal[1],
                               mesh->vertices[v].normal[2]);
        // The normal must point away from the voxel centre. Testing the sign suffices to catch
        // reversed winding without depending on how the components are rounded when packed.
        EXPECT_GT(glm::dot(normal, out), 0.0f) << "vertex " << v;
        EXPECT_EQ(mesh->vertices[v].normal[3], 0);
    }
    const std::set<std::tuple<float, float, float>> expected = {
        {3.0f, 4.5f, 5.5f}, {4.0f, 4.5f, 5.5f}, {3.5f, 4.0f, 5.5f},
        {3.5f, 5.0f, 5.5f}, {3.5f, 4.5f, 5.0f}, {3.5f, 4.5f, 6.0f},
    };
    EXPECT_EQ(positions, expected);
}

TEST(MarchingCubesTest, BlocksWeldAlongTheirSeamsToTheSingleBlockMesh)
{
    // A ball off the centre so that it crosses block seams at odd places, one touching the volume's far faces.
    const McVolume volume = MakeMcVolume(glm::ivec3(37, 29, 33), [](int x, int y, int z) -> uint16_t {
        return McBall(glm::vec3(15.2f, 13.7f, 16.1f), 11.3f)(x, y, z) ||
                       (x >= 31 && y >= 24 && z >= 27)
                   ? 1
                   : 0;
    });
    // A block of 64 exceeds each dimension, so this mesh comes from one piece and has no seams. It
    // is the reference for the cut versions.
    const auto whole = McMeshOf(volume, 64);
    ASSERT_GT(whole->triangleCount, 0u);
    EXPECT_TRUE(IsClosedAndOriented(*whole));
    // Size 7 leaves uneven remainders: 37 = 5 * 7 + 2 and 29 = 4 * 7 + 1, so the last blocks are
    // two voxels wide in x and a single voxel in y.
    for (const int block : {8, 7, 16})
    {
        SCOPED_TRACE(block);
        const auto blocked = McMeshOf(volume, block);
        EXPECT_EQ(blocked->vertexCount, whole->vertexCount);
        EXPECT_EQ(blocked->triangleCount, whole->triangleCount);
        EXPECT_TRUE(IsClosedAndOriented(*blocked));
        // Vertices come in identifier order whatever the blocks were, so the positions agree one by one.
        bool same = true;
        // The smaller count bounds the loop because the count checks above are expectations that
        // do not stop the test; with differing counts, the longer bound would read past the
        // shorter mesh.
        for (uint64_t v = 0; v < std::min(blocked->vertexCount, whole->vertexCount); ++v)
            same = same && McPosition(*blocked, v) == McPosition(*whole, v);
        EXPECT_TRUE(same);
    }
}

TEST(MarchingCubesTest, BallEnclosesItsVoxelVolumeInPhysicalUnits)
{
    const McVolume volume = MakeMcVolume(glm::ivec3(64), McBall(glm::vec3(32.0f, 31.0f, 33.0f), 24.0f));
    auto mesh = McMeshOf(volume, 16);
    EXPECT_TRUE(IsClosedAndOriented(*mesh));
    const glm::vec3 voxelSize(0.5f, 1.25f, 2.0f);
    MarchingCubes::TransformMesh(*mesh, glm::scale(glm::mat4(1.0f), voxelSize), true);
    // One voxel measures 0.5 * 1.25 * 2.0 = 1.25 cubic units, so the expected volume is 1.25 times
    // the inside voxels. Two per cent is allowed for the corners that the surface cuts off the
    // voxel staircase.
    const double expected = double(volume.insideCount) * voxelSize.x * voxelSize.y * voxelSize.z;
    EXPECT_NEAR(McSignedVolume(*mesh), expected, 0.02 * expected);
    // The box is that of the transformed vertices.
    glm::vec3 lo(1e30f), hi(-1e30f);
    for (uint64_t v = 0; v < mesh->vertexCount; ++v)
    {
        lo = glm::min(lo, McPosition(*mesh, v));
        hi = glm::max(hi, McPosition(*mesh, v));
    }
    // Exact equality is intended: the box has to come from the stored, already transformed
    // positions, not from transforming the old box with its own rounding.
    EXPECT_EQ(mesh->boxMin, lo);
    EXPECT_EQ(mesh->boxMax, hi);
    // A radius of 24 voxels gives a diameter of 48, or 24 units at 0.5 per voxel in x.
    EXPECT_NEAR(hi.x - lo.x, 48.0f * voxelSize.x, 1.0f);
}

TEST(MarchingCubesTest, RegionTouchingTheFarFacesIsClosedThere)
{
    // The region stays one voxel away from the near faces, because cubes start at voxel 0 and
    // there is no outside layer before it. On the far faces it touches the volume's end and
    // depends on the extra layer for closure.
    const McVolume volume = MakeMcVolume(glm::ivec3(5, 6, 7), [](int x, int y, int z) -> uint16_t {
        return x >= 1 && y >= 1 && z >= 1 ? 1 : 0;
    });
    const auto mesh = McMeshOf(volume, 3);
    EXPECT_TRUE(IsClosedAndOriented(*mesh));
    glm::vec3 hi(-1e30f);
    for (uint64_t v = 0; v < mesh->vertexCount; ++v)
        hi = glm::max(hi, McPosition(*mesh, v));
    // Halfway between the last voxel's centre and that of the outside layer beyond the volume.
    EXPECT_EQ(hi, glm::vec3(5.0f, 6.0f, 7.0f));
}

TEST(MarchingCubesTest, EmptyBlocksAddNothingAndAnEmptyLabelMergesEmpty)
{
    PieceStore store;
    store.Reset(true);
    const McVolume empty = MakeMcVolume(glm::ivec3(6), [](int, int, int) -> uint16_t { return 0; });
    ExtractInMcBlocks(empty, 3, store);
    EXPECT_EQ(store.GetPieceCount(1), 0);
    const auto mesh = MarchingCubes::MergePieces(store, true, 1);
    EXPECT_EQ(mesh->vertexCount, 0u);
    EXPECT_EQ(mesh->triangleCount, 0u);
    // With no vertices the box is inverted, minimum above maximum, so taking the minimum and
    // maximum with a real box would yield that box. The transform below must leave it alone.
    EXPECT_EQ(mesh->boxMin, glm::vec3(1.0e12f));
    EXPECT_EQ(mesh->boxMax, glm::vec3(-1.0e24f));
    MarchingCubes::TransformMesh(*mesh, glm::mat4(2.0f), true);
    EXPECT_EQ(mesh->boxMin, glm::vec3(1.0e12f));
    // Labels without a slot are refused quietly, whether adding or merging.
    store.Reset(false);
    store.AddPiece({}, {1, 2, 3}, 2);
    EXPECT_EQ(store.GetPieceCount(2), 0);
    EXPECT_EQ(MarchingCubes::MergePieces(store, false, 2)->triangleCount, 0u);
}

TEST(MarchingCubesTest, RangesPastTheRasterAndBadChannelsReadNothingOutside)
{
    const McVolume volume = MakeMcVolume(glm::ivec3(6), McBall(glm::vec3(3.0f), 2.0f));
    PieceStore store;
    store.Reset(false);
    // The range from -4 to 100 must be cut down to the cubes whose eight corners exist, which for
    // a raster 7 voxels wide are cubes 0 to 5 on each axis.
    MarchingCubes::ExtractMask(volume.raster, {glm::ivec3(-4), glm::ivec3(100)}, glm::ivec3(0), volume.size, store,
                               0);
    MarchingCubes::ExtractMask(volume.raster, {glm::ivec3(0), volume.size}, glm::ivec3(0), volume.size, store, 1);
    MarchingCubes::ExtractMask(volume.raster, {glm::ivec3(0), volume.size}, glm::ivec3(0), volume.size, store, -1);
    // Just the first call may leave a piece: channels 1 and -1 do not exist in a one-byte raster
    // and must add nothing, not even an empty piece.
    ASSERT_EQ(store.GetPieceCount(1), 1);
    EXPECT_TRUE(IsClosedAndOriented(*MarchingCubes::MergePieces(store, false, 1)));
}

TEST(MarchingCubesTest, LabelsBecomeSeparateClosedMeshes)
{
    const McVolume volume = MakeMcVolume(
        glm::ivec3(40, 24, 24),
        [](int x, int y, int z) -> uint16_t {
            // The ball reaches x 17 and the box begins at x 18, so the two labels are direct
            // neighbours. To each label the other one is outside, and each must get its own closed
            // wall there.
            if (uint16_t a = McBall(glm::vec3(10.0f, 12.0f, 12.0f), 8.0f, 7)(x, y, z))
                return a;
            // Touches the first ball: a shared face must not weld the two labels.
            if (x >= 18 && x < 34 && y >= 4 && y < 20 && z >= 4 && z < 20)
                return 300;
            return 0;
        },
        Raster::R16);
    PieceStore store;
    store.Reset(true);
    // The cuts at x 16 and 32 pass through the ball and the box respectively, so both labels have
    // to weld across a seam. The last block is 8 wide.
    for (int bx = 0; bx < 40; bx += 16)
    {
        const glm::ivec3 origin(bx, 0, 0);
        const glm::ivec3 extent(std::min(16, 40 - bx), 24, 24);
        MarchingCubes::ExtractLabels(volume.raster.Crop(origin, extent + 1), {glm::ivec3(0), extent}, {7, 300, 9},
                                     origin, volume.size, store);
    }
    // Label 9 is requested but occurs nowhere; asking for a label must not create an empty piece
    // for it.
    EXPECT_EQ(store.GetPieceCount(9), 0);
    const auto ball = MarchingCubes::MergePieces(store, false, 7);
    const auto box = MarchingCubes::MergePieces(store, false, 300);
    EXPECT_TRUE(IsClosedAndOriented(*ball));
    EXPECT_TRUE(IsClosedAndOriented(*box));
    // The box holds 16 * 16 * 16 = 4096 voxels and the tolerance is 1536. The wide bound guards
    // against gross errors and the next check adds the direction: cutting edges and corners can
    // only make it smaller.
    EXPECT_NEAR(McSignedVolume(*box), 16.0 * 16.0 * 16.0, 16.0 * 16.0 * 12 * 0.5);
    // A box's flat faces lie exactly on the voxel faces; only its edges and corners are cut.
    EXPECT_LT(McSignedVolume(*box), 16.0 * 16.0 * 16.0);
}

// The cube pass as one plain loop: every cube of the range classified from its eight voxels and polygonised,
// the vertices then sorted by identifier. The pass skips the cubes that cannot cross the surface, 64 at a time.
void McCubeByCube(const Raster& raster, const MarchingCubes::CubeRange& range, const glm::ivec3& origin,
                  const glm::ivec3& gridSize, const std::function<bool(const uint8_t*)>& inside,
                  MarchingCubes::VertexMap& vertices, MarchingCubes::TriangleList& triangles)
{
    // The order of the corners is part of the case index: corner c sets bit c, and PolygoniseCube
    // must read the bits the same way. With just the corner at +x+y inside, the index is 1 << 2 =
    // 4.
    static const int corners[8][3] = {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0},
                                      {0, 0, 1}, {0, 1, 1}, {1, 1, 1}, {1, 0, 1}};
    for (int z = range.first.z; z < range.second.z; ++z)
        for (int y = range.first.y; y < range.second.y; ++y)
            for (int x = range.first.x; x < range.second.x; ++x)
            {
                int caseIndex = 0;
                for (int c = 0; c < 8; ++c)
                {
                    // Corners reach one voxel beyond the cube on each axis. The range must
                    // therefore end at the raster size minus one or earlier, which the caller
                    // ensures by clamping.
                    const uint8_t* voxel = raster.GetScanLinePtr(y + corners[c][1], z + corners[c][2]) +
                                           raster.GetBytesPerVoxel() * uint64_t(x + corners[c][0]);
                    caseIndex |= int(inside(voxel)) << c;
                }
                // Index 0 means that all eight corners are outside and 255 that all are inside;
                // neither cube crosses the surface.
                if (caseIndex != 0 && caseIndex != 255)
                    MarchingCubes::PolygoniseCube(vertices, triangles, caseIndex, glm::ivec3(x, y, z) + origin,
                                                  gridSize, range.second + origin);
            }
    // Only the vertices are sorted. Triangles stay in z, y, x cube order, and since the test
    // compares the lists directly, the pass has to emit them in that same order.
    std::sort(vertices.begin(), vertices.end(),
              [](const MarchingCubes::PieceVertex& a, const MarchingCubes::PieceVertex& b) { return a.id < b.id; });
}

TEST(MarchingCubesTest, TheCubePassGivesThePieceOfACubeByCubeLoop)
{
    // Speckled voxels (mixed cubes everywhere, runs of inside and outside words too), rows around the 64-cube
    // words, ranges starting inside the raster, a channel past the first byte, 16-bit labels.
    struct Case
    {
        const char* name;
        glm::ivec3 size;
        Raster::DataType type;
        int channel; // -1: the labels 3 and 0x0103 of a 16-bit raster
        MarchingCubes::CubeRange range;
    };
    const Case cases[] = {
        {"bytes, 63 cubes a row", {64, 9, 7}, Raster::R8, 0, {glm::ivec3(0), glm::ivec3(63, 8, 6)}},
        {"bytes, 64 cubes a row", {65, 6, 5}, Raster::R8, 0, {glm::ivec3(0), glm::ivec3(64, 5, 4)}},
        {"bytes, 65 cubes from x 3", {70, 6, 5}, Raster::R8, 0, {glm::ivec3(3, 1, 1), glm::ivec3(68, 5, 4)}},
        {"bytes, 130 cubes, range past the raster", {131, 5, 4}, Raster::R8, 0, {glm::ivec3(-2), glm::ivec3(999)}},
        {"bytes, 5 cubes", {6, 6, 6}, Raster::R8, 0, {glm::ivec3(0), glm::ivec3(5)}},
        {"third byte of four", {67, 5, 5}, Raster::RGBA8, 2, {glm::ivec3(1, 0, 0), glm::ivec3(66, 4, 4)}},
        {"16-bit labels", {66, 5, 5}, Raster::R16, -1, {glm::ivec3(0), glm::ivec3(65, 4, 4)}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Raster raster = Raster::ConstructEmpty(c.type, c.size);
        const uint64_t bytes = raster.GetBytesPerVoxel();
        // Restarting the generator from the same seed makes each case reproducible on its own; the
        // unsigned arithmetic wraps by definition.
        uint32_t seed = 7;
        for (int z = 0; z < c.size.z; ++z)
            for (int y = 0; y < c.size.y; ++y)
            {
                uint8_t* row = raster.GetScanLinePtr(y, z);
                for (uint64_t i = 0; i < uint64_t(c.size.x) * bytes; ++i)
                {
                    seed = seed * 1664525u + 1013904223u;
                    // A third of the x range solid, a third empty, a third speckled, shifting with y and z.
                    const int third = ((int(i / bytes) + 5 * y + 11 * z) / 21) % 3;
                    // In row y 0, z 0, voxels 0 to 20 are solid, 21 to 41 empty and 42 to 62
                    // speckled, after which the pattern repeats. Each step in y moves the bands by
                    // 5 voxels and each step in z by 11, so they meet the 64-cube words at varying
                    // places.
                    row[i] = third == 0 ? 0xFF : third == 1 ? 0 : ((seed >> 24) & 1 ? uint8_t(seed >> 16) : 0);
                    if (c.channel < 0 && i % 2 == 1)
                        row[i] = row[i] & 1; // high bytes 0 or 1: labels 3 and 0x0103 next to other values
                    // Odd bytes are the high halves of the labels and even ones the low halves. In
                    // a solid band the high byte becomes 1 and the low byte 3 or 0xFF, so 0x0103
                    // lies beside 0x01FF. Label 3 needs a zero high byte, so comparing low bytes
                    // alone would confuse the two requested labels.
                    if (c.channel < 0 && i % 2 == 0 && row[i] != 0)
                        row[i] = (seed >> 20) & 1 ? 3 : row[i];
                }
            }
        // A non-zero origin brings the global offset into identifiers and positions. The grid has
        // room for the widest case, as 64 + 131 = 195 is below 256.
        const glm::ivec3 origin(64, 0, 32);
        const glm::ivec3 gridSize(256, 64, 64);
        PieceStore store;
        store.Reset(c.channel < 0);
        std::vector<std::pair<int, std::function<bool(const uint8_t*)>>> labels;
        if (c.channel >= 0)
        {
            MarchingCubes::ExtractMask(raster, c.range, origin, gridSize, store, c.channel);
            labels.emplace_back(1, [&c](const uint8_t* v) { return v[c.channel] != 0; });
        }
        else
        {
            MarchingCubes::ExtractLabels(raster, c.range, {3, 0x0103}, origin, gridSize, store);
            // The label is put together low byte first, matching how the raster bytes were filled
            // above.
            for (const int label : {3, 0x0103})
                labels.emplace_back(label, [label](const uint8_t* v) { return (v[0] | v[1] << 8) == label; });
        }
        // A row of n voxels has n - 1 cubes. For 131 voxels the range -2 to 999 becomes 0 to 130,
        // the same clamping the pass is expected to do itself.
        const glm::ivec3 last = c.size - 1;
        const MarchingCubes::CubeRange clamped{glm::clamp(c.range.first, glm::ivec3(0), last),
                                               glm::clamp(c.range.second, glm::ivec3(0), last)};
        for (const auto& [label, inside] : labels)
        {
            SCOPED_TRACE(label);
            MarchingCubes::VertexMap vertices;
            MarchingCubes::TriangleList triangles;
            McCubeByCube(raster, clamped, origin, gridSize, inside, vertices, triangles);
            // Without this check a case with no surface would compare two empty results and prove
            // nothing.
            ASSERT_FALSE(triangles.empty());
            ASSERT_EQ(store.GetPieceCount(label), 1);
            EXPECT_EQ(store.GetTriangleLists(label)->front(), triangles);
            const MarchingCubes::VertexMap& got = store.GetVertexMaps(label)->front();
            ASSERT_EQ(got.size(), vertices.size());
            for (size_t v = 0; v < got.size(); ++v)
            {
                ASSERT_EQ(got[v].id, vertices[v].id) << "vertex " << v;
                // Positions are compared exactly, since the pass must compute each vertex as the
                // reference loop does and not merely land close to it.
                ASSERT_EQ(got[v].position, vertices[v].position) << "vertex " << v;
            }
        }
    }
}

// Pieces given by hand as the store allows: out of order, with a repeated vertex, sharing vertices with other
// pieces, and a triangle whose corner only another piece holds. The merge numbers the vertices in identifier order
// and gives each corner the number one search of all the vertices gives.
TEST(MarchingCubesTest, MergeNumbersEveryCornerAsASearchOfAllVerticesWould)
{
    using MarchingCubes::PieceVertex;
    // The x coordinate repeats the identifier, so a vertex that ends up under the wrong number is
    // visible in its position.
    const auto vertex = [](uint64_t id) { return PieceVertex{id, 0, glm::vec3(float(id), 0.5f, 0.25f)}; };
    // The second piece is unsorted and holds 12 twice, the third uses 33, which only the second
    // holds, and the fourth is empty. The distinct identifiers in order are 5, 10, 12, 33, 40, 70,
    // 71, 90, 95, so triangle 10, 40, 70 becomes 1, 4, 5.
    std::vector<std::pair<MarchingCubes::VertexMap, MarchingCubes::TriangleList>> pieces = {
        {{vertex(10), vertex(40), vertex(70), vertex(90)}, {10, 40, 70, 40, 90, 70}},
        {{vertex(95), vertex(12), vertex(40), vertex(12), vertex(33)}, {95, 12, 40, 33, 12, 95}},
        {{vertex(5), vertex(70), vertex(71)}, {5, 70, 71, 71, 70, 33}},
        {{}, {}},
    };
    PieceStore store;
    store.Reset(false);
    MarchingCubes::VertexMap all;
    for (auto& [vertices, triangles] : pieces)
    {
        all.insert(all.end(), vertices.begin(), vertices.end());
        // Copies are handed over because the loop below walks the original triangle lists again to
        // build the expected numbers.
        store.AddPiece(MarchingCubes::VertexMap(vertices), MarchingCubes::TriangleList(triangles), 1);
    }
    std::stable_sort(all.begin(), all.end(), [](const PieceVertex& a, const PieceVertex& b) { return a.id < b.id; });
    const auto sameId = [](const PieceVertex& a, const PieceVertex& b) { return a.id == b.id; };
    // Equal identifiers are adjacent after the sort, so unique leaves one vertex for each; its
    // place in the list is the number expected in the mesh.
    all.erase(std::unique(all.begin(), all.end(), sameId), all.end());
    const auto mesh = MarchingCubes::MergePieces(store, false, 1);
    ASSERT_EQ(mesh->vertexCount, all.size());
    for (size_t v = 0; v < all.size(); ++v)
        EXPECT_EQ(McPosition(*mesh, v), all[v].position) << "vertex " << v;
    std::vector<uint64_t> expected;
    for (const auto& piece : pieces)
        for (const uint64_t id : piece.second)
            expected.push_back(uint64_t(std::find_if(all.begin(), all.end(), [id](const PieceVertex& v) {
                                            return v.id == id;
                                        }) -
                                        all.begin()));
    EXPECT_EQ(mesh->triangles, expected);
    EXPECT_EQ(mesh->triangleCount, expected.size() / 3);
}

// A ring of vertexCount vertices, triangle i = (i, i + 1, i + 2) modulo the count, triangleCount of them.
Mesh McRing(uint64_t vertexCount, uint64_t triangleCount, uint64_t firstVertex = 0)
{
    Mesh mesh;
    mesh.vertexCount = firstVertex + vertexCount;
    mesh.vertices.resize(mesh.vertexCount);
    // Vertices before firstVertex are counted but used by no triangle. With more triangles than
    // vertices the ring wraps and repeats triangles: 120 on 99 vertices repeat the first 21. With
    // fewer, 99 triangles reach 101 vertices and the others stay unused.
    for (uint64_t i = 0; i < triangleCount; ++i)
        for (uint64_t c = 0; c < 3; ++c)
            mesh.triangles.push_back(firstVertex + (i + c) % vertexCount);
    mesh.triangleCount = triangleCount;
    return mesh;
}

TEST(MarchingCubesTest, ComponentsBelowOneHundredVerticesOrTrianglesAreDropped)
{
    struct Case
    {
        uint64_t vertices, triangles;
        bool kept;
    };
    // Both limits must be met: 100 of each is kept, while 99 of either drops the component even if
    // the other count is 120.
    for (const Case& c : {Case{100, 100, true}, Case{99, 120, false}, Case{120, 99, false}, Case{99, 99, false},
                          Case{101, 100, true}})
    {
        SCOPED_TRACE(std::to_string(c.vertices) + " vertices, " + std::to_string(c.triangles) + " triangles");
        Mesh mesh = McRing(c.vertices, c.triangles);
        MarchingCubes::LabelComponents(mesh);
        ASSERT_EQ(mesh.componentCount, c.kept ? 1u : 0u);
        // The per-triangle list covers dropped triangles too, so it keeps the length of the
        // triangle list even when no component remains.
        ASSERT_EQ(mesh.triangleComponents.size(), c.triangles);
        if (c.kept)
        {
            EXPECT_EQ(mesh.componentVertexCounts[0], c.vertices);
            EXPECT_EQ(mesh.componentTriangleCounts[0], c.triangles);
        }
        EXPECT_EQ(MarchingCubes::SplitComponents(mesh).size(), mesh.componentCount);
    }
}

TEST(MarchingCubesTest, TrianglesSharingOneVertexAreOneComponent)
{
    // Two rings of 60 vertices and 60 triangles each are specks alone; sharing vertex 0 they pass together.
    Mesh mesh = McRing(60, 60);
    // The second ring brings 59 vertices, numbered 60 to 118, which makes the total 119.
    const Mesh second = McRing(59, 60, 60);
    mesh.vertexCount = second.vertexCount;
    mesh.vertices.resize(mesh.vertexCount);
    // Redirecting corner 60 to 0 joins the rings at one vertex without a common edge. The joined
    // component uses the 60 vertices of the first ring and 61 to 118 of the second, 60 + 58 = 118
    // in all.
    for (uint64_t v : second.triangles)
        mesh.triangles.push_back(v == 60 ? 0 : v);
    mesh.triangleCount += second.triangleCount;
    MarchingCubes::LabelComponents(mesh);
    ASSERT_EQ(mesh.componentCount, 1u);
    EXPECT_EQ(mesh.componentTriangleCounts[0], 120u);
    // Vertex 60 is used by no triangle: a component of its own, far too small.
    EXPECT_EQ(mesh.componentVertexCounts[0], 118u);
}

TEST(MarchingCubesTest, SplittingKeepsEachSurfaceWholeAndDropsSpecks)
{
    const McVolume volume = MakeMcVolume(glm::ivec3(48, 24, 24), [](int x, int y, int z) -> uint16_t {
        return McBall(glm::vec3(12.0f), 9.0f)(x, y, z) || McBall(glm::vec3(36.0f, 12.0f, 12.0f), 6.0f)(x, y, z) ||
                       glm::ivec3(x, y, z) == glm::ivec3(24, 2, 2)
                   ? 1
                   : 0;
    });
    // The merge is asked for components here, so the counts per component are already filled in
    // when the mesh is split. The single voxel's 6 vertices and 8 triangles are far below the
    // limits, which leaves the two balls.
    auto mesh = McMeshOf(volume, 16, true);
    ASSERT_EQ(mesh->componentCount, 2u);
    MarchingCubes::ComputeNormals(*mesh);
    const auto parts = MarchingCubes::SplitComponents(*mesh);
    ASSERT_EQ(parts.size(), 2u);
    uint64_t triangles = 0;
    for (size_t i = 0; i < parts.size(); ++i)
    {
        const Mesh& part = *parts[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(part.vertexCount, mesh->componentVertexCounts[i]);
        EXPECT_EQ(part.triangleCount, mesh->componentTriangleCounts[i]);
        EXPECT_TRUE(IsClosedAndOriented(part));
        EXPECT_GT(McSignedVolume(part), 0.0);
        glm::vec3 lo(1e30f), hi(-1e30f);
        std::set<uint64_t> used(part.triangles.begin(), part.triangles.end());
        // As many distinct indices as vertices, with the highest equal to the count minus one,
        // means the part uses exactly 0 to vertexCount - 1. Its vertices were renumbered without
        // gaps and none was left behind.
        EXPECT_EQ(used.size(), part.vertexCount);
        EXPECT_EQ(*used.rbegin(), part.vertexCount - 1);
        for (uint64_t v = 0; v < part.vertexCount; ++v)
        {
            lo = glm::min(lo, McPosition(part, v));
            hi = glm::max(hi, McPosition(part, v));
        }
        // Each part needs a box of its own; one copied from the whole mesh would span both balls.
        EXPECT_EQ(part.boxMin, lo);
        EXPECT_EQ(part.boxMax, hi);
        // One ball each: the two boxes do not overlap in x.
        EXPECT_TRUE(hi.x < 24.0f || lo.x > 24.0f);
        triangles += part.triangleCount;
    }
    // The speck's octahedron is all that is left out.
    EXPECT_EQ(triangles + 8, mesh->triangleCount);
}

TEST(MarchingCubesTest, SmoothingAveragesEachVertexWithItsNeighbours)
{
    const McVolume volume = MakeMcVolume(glm::ivec3(4), [](int x, int y, int z) -> uint16_t {
        return glm::ivec3(x, y, z) == glm::ivec3(1) ? 1 : 0;
    });
    auto mesh = McMeshOf(volume, 4);
    const std::vector<MarchingCubes::MeshVertex> before = mesh->vertices;
    MarchingCubes::SmoothMesh(*mesh, 0);
    // Zero passes must leave the vertices bit for bit unchanged, normals included, which is why
    // the raw memory is compared.
    EXPECT_EQ(std::memcmp(before.data(), mesh->vertices.data(), before.size() * sizeof(before[0])), 0);

    // Each octahedron corner has its four equator neighbours, whose mean is the voxel centre.
    MarchingCubes::SmoothMesh(*mesh, 1);
    const glm::vec3 centre(1.5f);
    for (uint64_t v = 0; v < mesh->vertexCount; ++v)
    {
        const glm::vec3 old(before[v].x, before[v].y, before[v].z);
        // The vertex itself counts once beside its neighbours: a corner at x 1.0 moves to (1.0 + 4
        // * 1.5) / 5 = 1.4 and its opposite at 2.0 to 1.6. The neighbours' positions must be those
        // from before the pass; reading already moved ones would make the result depend on vertex
        // order.
        const glm::vec3 expected = (old + 4.0f * centre) / 5.0f;
        const glm::vec3 got = McPosition(*mesh, v);
        EXPECT_NEAR(got.x, expected.x, 1e-6f);
        EXPECT_NEAR(got.y, expected.y, 1e-6f);
        EXPECT_NEAR(got.z, expected.z, 1e-6f);
    }
}

TEST(MarchingCubesTest, CancellingNormalsPackToZero)
{
    Mesh mesh;
    mesh.vertexCount = 4;
    mesh.vertices = {{0, 0, 0, {}}, {1, 0, 0, {}}, {0, 1, 0, {}}, {0, 0, 1, {}}};
    mesh.vertices[0].normal[0] = 5;
    // Vertices 0, 1 and 2 get two opposite triangles; vertex 3 one triangle facing +x.
    mesh.triangles = {0, 1, 2, 0, 2, 1, 0, 2, 3};
    mesh.triangleCount = 3;
    MarchingCubes::ComputeNormals(mesh);
    // The two faces at vertex 1 point to +z and -z and sum to zero. Normalising that sum would
    // divide by zero, so it has to be packed as zero instead.
    EXPECT_EQ(mesh.vertices[1].normal[0], 0);
    EXPECT_EQ(mesh.vertices[1].normal[1], 0);
    EXPECT_EQ(mesh.vertices[1].normal[2], 0);
    // The triangle 0, 2, 3 has the normal (0, 1, 0) x (0, 0, 1) = (1, 0, 0), and a full unit
    // component packs to 127, the largest signed byte.
    EXPECT_EQ(mesh.vertices[3].normal[0], 127);
    EXPECT_EQ(mesh.vertices[3].normal[1], 0);
    EXPECT_EQ(mesh.vertices[3].normal[2], 0);
}

TEST(MarchingCubesTest, EdgeIdentifiersNameSharedEdgesAlike)
{
    const uint64_t nx = 10, ny = 7;
    // Edge 2 of a cube is edge 0 of its +x neighbour, edge 10 of a cube is edge 8 of its +x+y neighbour...
    const glm::ivec3 c(3, 2, 4);
    // Cubes sharing an edge must derive the same identifier from different cells and edge numbers.
    // The welding of vertices within a piece and across blocks rests on this.
    EXPECT_EQ(MarchingCubes::GetEdgeVertexId(c, 2, nx, ny), MarchingCubes::GetEdgeVertexId(c + glm::ivec3(1, 0, 0), 0, nx, ny));
    EXPECT_EQ(MarchingCubes::GetEdgeVertexId(c, 10, nx, ny),
              MarchingCubes::GetEdgeVertexId(c + glm::ivec3(1, 1, 0), 8, nx, ny));
    EXPECT_EQ(MarchingCubes::GetEdgeVertexId(c, 5, nx, ny),
              MarchingCubes::GetEdgeVertexId(c + glm::ivec3(0, 1, 1), 3, nx, ny));
    // Each grid point owns three identifiers, one for each axis. Here (4 * 7 + 2) * 10 + 3 = 303,
    // and 303 * 3 + 2 = 911.
    EXPECT_EQ(MarchingCubes::GetEdgeVertexId(c, 8, nx, ny), ((4 * ny + 2) * nx + 3) * 3 + 2);
    // A cube has the edges 0 to 11; any other number gives the all-ones value, which marks the
    // absence of a vertex.
    EXPECT_EQ(MarchingCubes::GetEdgeVertexId(c, 12, nx, ny), ~uint64_t(0));
    EXPECT_EQ(MarchingCubes::GetEdgeVertexId(c, -1, nx, ny), ~uint64_t(0));
}

// Walks the level's blocks as the creation does (splitting the unit box level by level in index order) and
// checks every neighbour against the box geometry: the neighbour's box is the block's box moved by one block
// along the direction's axes, or there is none past the far faces.
TEST(MarchingCubesTest, NeighbourBlocksAreTheAdjacentBoxesOfTheSameLevel)
{
    for (const int k : {8, 4})
        for (const int level : {1, 2, 3})
        {
            SCOPED_TRACE("k " + std::to_string(k) + ", level " + std::to_string(level));
            // Starts from the unit box and replaces the list by its children in index order, so a
            // box's place in the list is its index within the level.
            std::vector<MarchingCubes::BlockBox> boxes = {MarchingCubes::BlockBox{}};
            for (int l = 0; l < level; ++l)
            {
                std::vector<MarchingCubes::BlockBox> next;
                for (const auto& box : boxes)
                    for (int i = 0; i < k; ++i)
                        next.push_back(k == 8 ? MarchingCubes::GetOctant(box, i) : MarchingCubes::GetQuadrant(box, i));
                boxes = next;
            }
            // Nodes are numbered level by level from the root at 0, so a level begins after all
            // coarser ones. With k 8, level 2 starts at 1 + 8 = 9 and level 3 at 1 + 8 + 64 = 73.
            int first = 0;
            for (int l = 0, n = 1; l < level; ++l, n *= k)
                first += n;
            // Float keys can be looked up exactly because repeated halving of the unit box gives
            // eighths at the finest, and moving by one extent stays exact.
            std::map<std::tuple<float, float, float>, int> nodeAt;
            for (size_t i = 0; i < boxes.size(); ++i)
                nodeAt[{boxes[i].min.x, boxes[i].min.y, boxes[i].min.z}] = first + int(i);
            const glm::ivec3 steps[7] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}};
            int checked = 0;
            for (size_t i = 0; i < boxes.size(); ++i)
                for (int d = 0; d < 7; ++d)
                {
                    const glm::vec3 extent = boxes[i].max - boxes[i].min;
                    const glm::vec3 moved = boxes[i].min + glm::vec3(steps[d]) * extent;
                    const auto found = nodeAt.find({moved.x, moved.y, moved.z});
                    const bool zStep = steps[d].z != 0;
                    // Quadtree blocks are not split in z, so each direction with a z step has no
                    // neighbour. Otherwise a missing box means that the step left the volume
                    // through a far face.
                    const int expected = (k == 4 && zStep) || found == nodeAt.end() ? -1 : found->second;
                    ASSERT_EQ(MarchingCubes::GetNeighbourBlock(first + int(i), d, k), expected)
                        << "node " << first + int(i) << " direction " << d;
                    checked += expected >= 0;
                }
            // Ensures that the walk met real neighbours and did not merely compare -1 with -1.
            EXPECT_GT(checked, 0);
        }
    // The root has no neighbour in any direction, and direction numbers outside 0 to 6 are
    // answered with -1 instead of being used as an index.
    EXPECT_EQ(MarchingCubes::GetNeighbourBlock(0, 0, 8), -1);
    EXPECT_EQ(MarchingCubes::GetNeighbourBlock(1, 7, 8), -1);
    EXPECT_EQ(MarchingCubes::GetNeighbourBlock(1, -1, 8), -1);
}

TEST(MarchingCubesTest, BoxesAndTheRegionInsideABlock)
{
    using MarchingCubes::BlockBox;
    const BlockBox unit;
    EXPECT_EQ(MarchingCubes::GetOctant(unit, 7).min, glm::vec3(0.5f));
    EXPECT_EQ(MarchingCubes::GetOctant(unit, 0).max, glm::vec3(0.5f));
    // Index 5 is binary 101: the middle bit, which belongs to y, is clear, so only x and z take
    // the upper half. The quadrant checks below show that z keeps its full range from 0 to 1.
    EXPECT_EQ(MarchingCubes::GetOctant(unit, 5).min, glm::vec3(0.5f, 0.0f, 0.5f));
    EXPECT_EQ(MarchingCubes::GetQuadrant(unit, 3).min, glm::vec3(0.5f, 0.5f, 0.0f));
    EXPECT_EQ(MarchingCubes::GetQuadrant(unit, 3).max, glm::vec3(1.0f));

    const BlockBox a{glm::vec3(0.0f), glm::vec3(0.5f)};
    // Boxes that merely share a face do not overlap, so a block next to a region is not counted as
    // touching it. The last case overlaps in x and z and is separated in y alone, which is enough
    // to rule it out.
    EXPECT_FALSE(MarchingCubes::BoxesOverlap(a, BlockBox{glm::vec3(0.5f, 0.0f, 0.0f), glm::vec3(1.0f, 0.5f, 0.5f)}));
    EXPECT_TRUE(MarchingCubes::BoxesOverlap(a, BlockBox{glm::vec3(0.4f), glm::vec3(0.6f)}));
    EXPECT_FALSE(MarchingCubes::BoxesOverlap(a, BlockBox{glm::vec3(0.4f, 0.6f, 0.4f), glm::vec3(0.6f, 0.9f, 0.6f)}));

    struct Case
    {
        BlockBox roi;
        bool watertight;
        BlockBox fractions;
        std::array<bool, 6> faces;
    };
    const BlockBox block{glm::vec3(0.25f), glm::vec3(0.5f)};
    for (const Case& c : {
             // Strictly containing the block: the whole block, no face passes through it.
             Case{{glm::vec3(0.1f), glm::vec3(0.9f)}, true, {glm::vec3(0.0f), glm::vec3(1.0f)}, {}},
             // The region's minimum face in x and its maximum face in z cross the block.
             Case{{glm::vec3(0.3125f, 0.0f, 0.0f), glm::vec3(1.0f, 1.0f, 0.375f)},
                  true,
                  {glm::vec3(0.25f, 0.0f, 0.0f), glm::vec3(1.0f, 1.0f, 0.5f)},
                  {true, false, false, false, false, true}},
             Case{{glm::vec3(0.3125f, 0.0f, 0.0f), glm::vec3(1.0f, 1.0f, 0.375f)},
                  false,
                  {glm::vec3(0.25f, 0.0f, 0.0f), glm::vec3(1.0f, 1.0f, 0.5f)},
                  {}},
         })
    {
        // Fractions are measured along the block: (0.3125 - 0.25) / 0.25 = 0.25 and (0.375 - 0.25)
        // / 0.25 = 0.5, with limits beyond the block clamped to 0 and 1. Faces 0 to 2 are the
        // minimum sides in x, y, z and 3 to 5 the maximum sides. Without watertight the fractions
        // stay the same but no face is reported.
        const auto got = MarchingCubes::GetRoiInBlock(c.roi, block, 0.25f, c.watertight);
        EXPECT_EQ(got.fractions.min, c.fractions.min);
        EXPECT_EQ(got.fractions.max, c.fractions.max);
        for (int f = 0; f < 6; ++f)
            EXPECT_EQ(got.faces[f], c.faces[size_t(f)]) << "face " << f;
    }
}

} // namespace
