// One block classified on the GPU from its mask texture and handed to the cube pass, as the creation from
// masks does: the read-back raster holds exactly the painted voxels (as inside bytes, or as their ids), the
// layer beyond the block comes from the +x neighbour or reads as outside, and the surfaces made from it are
// closed where no neighbour continues them.

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <vector>

#include "Volumes/MarchingCubes.h"
#include "VolumeRender/Octree/BlockClassification.h"
#include "Framework/GLTestSupport.h"
#include "Render/Shader/QVShader.h"
#include "Render/Shader/QVShaderManager.h"
#include "Support/ShippedRendering.h"

namespace
{

// Paints voxel ids into two 16-voxel mask textures, one for a block and one for its +x neighbour,
// has MarchingCubes::ClassifyBlock turn them into a 17-voxel raster, and compares that raster with
// the painting function. The fixture uploads both textures in SetUp; Classify hands over the
// block's, and the neighbour's on request, and returns the raster. The first test then feeds the
// id raster to label extraction and counts how many triangles share an edge to tell closed
// surfaces from open ones. The second checks the refusals, which return false.
constexpr int k_classBlock = 16;

// Expects 16 * 16 * 16 ids with x running fastest. One level is uploaded, so the filter must not
// be a mipmapped one, which is GL's default for minification and would leave the texture
// incomplete. The caller owns the texture.
GLuint ClassifiedMaskTexture(const std::vector<uint16_t>& ids)
{
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_3D, texture);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage3D(GL_TEXTURE_3D, 0, GL_R16, k_classBlock, k_classBlock, k_classBlock, 0, GL_RED, GL_UNSIGNED_SHORT,
                 ids.data());
    glBindTexture(GL_TEXTURE_3D, 0);
    return texture;
}

// A ball of id 5 and, touching the block's +x face, a slab of id 9.
uint16_t PaintedId(int x, int y, int z)
{
    // Distances are taken from voxel centres. Along its axis the ball of radius 4 fills x = 2 to
    // 9: voxel 9 has its centre 3.5 away, voxel 10 already 4.5. Columns 10 and 11 stay empty, so
    // the ball and the slab from x = 12 never touch.
    const glm::vec3 d = glm::vec3(x, y, z) + 0.5f - glm::vec3(6.0f, 8.0f, 8.0f);
    if (glm::dot(d, d) <= 16.0f)
        return 5;
    if (x >= 12 && y >= 4 && y < 12 && z >= 4 && z < 12)
        return 9;
    return 0;
}

class BlockClassificationGLTest : public TestSupport::GLTest
{
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        // A skip or fatal failure in the base SetUp returns from that function alone, so it has to
        // be checked here before GL is used.
        if (IsSkipped() || HasFailure())
            return;
        ASSERT_TRUE(TestSupport::MountShippedData());
        QV::ShaderManager::GetInstance().SetResourcePath("shaders/");
        m_program = QV::ShaderManager::GetInstance().GetShaderWithDefines("ClassifyBlock.cs");
        ASSERT_TRUE(m_program && m_program->IsValid());
        std::vector<uint16_t> block, neighbour;
        for (int z = 0; z < k_classBlock; ++z)
            for (int y = 0; y < k_classBlock; ++y)
                for (int x = 0; x < k_classBlock; ++x)
                {
                    block.push_back(PaintedId(x, y, z));
                    // The slab goes on into the +x neighbour for two voxels.
                    neighbour.push_back(x < 2 && PaintedId(12, y, z) == 9 ? 9 : 0);
                }
        m_block = ClassifiedMaskTexture(block);
        m_neighbour = ClassifiedMaskTexture(neighbour);
    }
    void TearDown() override
    {
        const GLuint textures[2] = {m_block, m_neighbour};
        // TearDown also runs after a skipped or failed SetUp. Both textures are made after its
        // last assertion, so a nonzero m_block stands for the pair.
        if (m_block)
            glDeleteTextures(2, textures);
        GLTest::TearDown();
    }
    static void TearDownTestSuite()
    {
        // The cached programs belong to this suite's context and must go before the base class
        // ends it.
        QV::ShaderManager::GetInstance().Release();
        GLTest::TearDownTestSuite();
    }

    // The raster type has to go with splitByID: R8 for inside bytes, R16 for ids, matching the
    // bytesPerChannel set below.
    Raster Classify(Raster::DataType type, bool splitByID, bool withNeighbour)
    {
        // Marching cubes works between adjacent voxels, so the cells joining this block to the
        // next need one layer beyond it, at index 16.
        Raster raster = Raster::ConstructEmpty(type, glm::ivec3(k_classBlock + 1));
        std::array<MarchingCubes::TexturePair, 8> pairs{};
        pairs[0].mask = m_block;
        if (withNeighbour)
            pairs[1].mask = m_neighbour;
        MarchingCubes::ClassifyOptions options;
        options.positiveMask = true;
        options.splitByID = splitByID;
        options.bytesPerChannel = splitByID ? 2 : 1;
        // With both ranges at -1 no side is clipped. An ASSERT cannot stand here because the
        // method returns a value.
        EXPECT_TRUE(MarchingCubes::ClassifyBlock(raster, m_program, pairs, glm::ivec3(-1), glm::ivec3(-1), options));
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        return raster;
    }

    QV::Shader* m_program = nullptr;
    GLuint m_block = 0;
    GLuint m_neighbour = 0;
};

} // namespace

TEST_F(BlockClassificationGLTest, PaintedVoxelsComeBackAndCloseIntoSurfaces)
{
    for (const bool withNeighbour : {false, true})
    {
        SCOPED_TRACE(withNeighbour ? "with a +x neighbour" : "alone");
        const Raster bytes = Classify(Raster::R8, false, withNeighbour);
        const Raster ids = Classify(Raster::R16, true, withNeighbour);
        int wrong = 0, wrongIds = 0;
        for (int z = 0; z <= k_classBlock; ++z)
            for (int y = 0; y <= k_classBlock; ++y)
                for (int x = 0; x <= k_classBlock; ++x)
                {
                    // Stays 0 in the far y and z layers, which have no neighbour here. Voxel (16,
                    // 8, 8) expects 9 with the +x neighbour and 0 without; (16, 16, 8) expects 0
                    // both times.
                    uint16_t expected = 0;
                    if (x < k_classBlock && y < k_classBlock && z < k_classBlock)
                        expected = PaintedId(x, y, z);
                    else if (withNeighbour && x == k_classBlock && y < k_classBlock && z < k_classBlock)
                        expected = PaintedId(12, y, z) == 9 ? 9 : 0;
                    const uint8_t inside = bytes.GetScanLinePtr(y, z)[x];
                    // Scan lines are handed out as bytes, so the cast must come before indexing by
                    // x.
                    const uint16_t id = reinterpret_cast<const uint16_t*>(ids.GetScanLinePtr(y, z))[x];
                    wrong += (inside != 0) != (expected != 0);
                    wrongIds += id != expected;
                }
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(wrongIds, 0);

        // The labels' surfaces from the read-back: the ball closed, the slab closed at the block's face only
        // when nothing continues it.
        MarchingCubes::PieceStore store;
        store.Reset(true);
        MarchingCubes::ExtractLabels(ids, {glm::ivec3(0), glm::ivec3(k_classBlock)}, {5, 9}, glm::ivec3(0),
                                     glm::ivec3(4 * k_classBlock), store);
        for (const uint16_t label : {uint16_t(5), uint16_t(9)})
        {
            const auto mesh = MarchingCubes::MergePieces(store, false, label);
            // An empty mesh has no edges and would pass for a closed one below.
            ASSERT_GT(mesh->triangleCount, 0u);
            // Edges are keyed without direction, smaller index first: triangle (7, 3, 4) counts
            // (3, 7), (3, 4) and (4, 7). In a closed surface each count ends at 2, provided the
            // merged pieces share their vertices.
            std::map<std::pair<uint64_t, uint64_t>, int> edges;
            for (uint64_t t = 0; t < mesh->triangleCount; ++t)
                for (int c = 0; c < 3; ++c)
                {
                    const uint64_t a = mesh->triangles[3 * t + uint64_t(c)];
                    const uint64_t b = mesh->triangles[3 * t + uint64_t((c + 1) % 3)];
                    ++edges[{std::min(a, b), std::max(a, b)}];
                }
            const bool open = std::any_of(edges.begin(), edges.end(), [](const auto& e) { return e.second != 2; });
            // With the neighbour, layer 16 still holds id 9, so the slab's surface runs out of the
            // raster and leaves edges with a single triangle. The ball ends at x = 9 and is closed
            // in both runs.
            EXPECT_EQ(open, label == 9 && withNeighbour) << "label " << label;
        }
    }
}

TEST_F(BlockClassificationGLTest, NoProgramOrNoVoxelsLeavesTheRasterAsItWas)
{
    Raster raster = Raster::ConstructEmpty(Raster::R8, glm::ivec3(k_classBlock + 1));
    // A marker that a cleared or rewritten raster would lose.
    raster.GetScanLinePtr(3, 3)[3] = 77;
    const std::array<MarchingCubes::TexturePair, 8> pairs{};
    EXPECT_FALSE(MarchingCubes::ClassifyBlock(raster, nullptr, pairs, glm::ivec3(-1), glm::ivec3(-1), {}));
    EXPECT_EQ(raster.GetScanLinePtr(3, 3)[3], 77);
    // Here the program is valid, so the refusal has to come from the raster without voxels.
    Raster none;
    EXPECT_FALSE(MarchingCubes::ClassifyBlock(none, m_program, pairs, glm::ivec3(-1), glm::ivec3(-1), {}));
}
