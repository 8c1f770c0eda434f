// The mask octree against real projects: painting strokes into the blocks of the tree, rebuilding ancestors,
// saving into the mask file and finding the mask again through the store's readers; mask ids; the probe; the
// queue of shared strokes.

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>

#include <boost/filesystem.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "VolumeRender/MaskProofing/MaskProofLogger.h"
#include "VolumeRender/Octree/DenseVoxelRenderer.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "VolumeRender/Octree/OctreeTestSupport.h"
#include "ProjectFileIO/MaskFile.h"
#include "ProjectFileIO/MaskOctreeReader.h"
#include "ProjectFileIO/ProjectTestSupport.h"
#include "SceneObjects/ProjectLeaves/UserCoordinateFrameTransformation.h"
#include "Framework/GLTestSupport.h"
#include "Framework/QVDataArchive.h"
#include "Render/Shader/QVShader.h"
#include "Render/Shader/QVShaderManager.h"
#include "Render/Texture/QVTextureManager.h"
#include "Support/LogCapture.h"

namespace
{
namespace fs = boost::filesystem;
using namespace OctreeTest;

// Returns the whole file, unchanged by text translation. A file that cannot be opened gives an
// empty string, so callers that index into the result check its size first.
std::string MaskTestFileBytes(const fs::path& path)
{
    std::ifstream in(path.string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Voxels of a 16-bit texture, x fastest.
std::vector<uint16_t> MaskTexels(const VolumeTexture& texture)
{
    const glm::ivec3 size = texture.GetSize();
    std::vector<uint16_t> texels(size_t(size.x) * size.y * size.z);
    texture.Bind(0);
    // The buffer is sized without row padding. With the default alignment of 4, rows of an odd
    // number of 16-bit texels would be padded and overrun it; an alignment of 2 keeps them tight.
    // The default is put back afterwards.
    glPixelStorei(GL_PACK_ALIGNMENT, 2);
    glGetTexImage(GL_TEXTURE_3D, 0, GL_RED, GL_UNSIGNED_SHORT, texels.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    texture.Unbind();
    return texels;
}

uint16_t MaskVoxel(const Raster& raster, int x, int y, int z)
{
    // The cast comes before the index, so x counts 16-bit voxels and not bytes. Nothing is
    // range-checked here; callers stay within the block size.
    return reinterpret_cast<const uint16_t*>(raster.GetScanLinePtr(y, z))[x];
}

// Each test gets its own renderer and scratch folder, and Open builds the driver on them. The
// driver is handed plain pointers to m_placement and m_dvr, so both have to outlive it.
class MaskOctreeGLTest : public TestSupport::GLTest
{
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        if (IsSkipped() || HasFailure())
            return;
        // googletest makes a new fixture object for each test, so a static flag remembers that the
        // archive is already mounted and the resource paths set.
        if (!s_mounted)
        {
            ASSERT_TRUE(QV::DataArchive::Mount(fs::path(TS_BINARY_DIR) / "data.qv"));
            QV::ShaderManager::GetInstance().SetResourcePath("shaders/");
            QV::TextureManager::GetInstance().SetResourcePath("Textures/");
            s_mounted = true;
        }
        // Settings are global to the process, so each test begins by fixing the ones it depends
        // on. With "maskBlank" on, a plain stroke takes the write-only program; tests that need
        // the guarded one switch it off themselves.
        ConfigManager::SetIntVariable("maxLevel", 0);
        ConfigManager::SetBoolVariable("demoMode", false);
        ConfigManager::SetBoolVariable("maskBlank", true);
        m_dvr = std::make_unique<DenseVoxelRenderer>();
        m_dvr->Init(4, 4);
        ASSERT_TRUE(m_dvr->GetMaskOctreeShader() && m_dvr->GetMaskOctreeShader()->IsValid());
    }
    void TearDown() override
    {
        // The order matters. A closing driver may still write painted blocks into its project and
        // works with the renderer, so it goes first. Left to the destructors, members would go in
        // reverse order of declaration, with the placement and the renderer before the driver.
        m_driver.reset();
        m_project = ProjectIO::Project();
        m_dvr.reset();
        ConfigManager::SetBoolVariable("maskBlank", false);
        GLTest::TearDown();
    }
    static void TearDownTestSuite()
    {
        QV::ShaderManager::GetInstance().Release();
        QV::TextureManager::GetInstance().Clear();
        GLTest::TearDownTestSuite();
    }

    // Also used to reopen a project. The previous driver is closed before the project is replaced,
    // so its pending blocks go to the project they were painted in. A failed check returns from
    // Open alone and leaves m_driver null.
    void Open(const fs::path& tsj)
    {
        m_driver.reset();
        m_project = ProjectIO::OpenProject(tsj);
        ASSERT_EQ(m_project.GetStatus(), ProjectIO::PS_VALID);
        m_driver = std::make_shared<OctreeDriver>();
        // A fixed figure in place of the real reading keeps the driver's behaviour the same on
        // machines with different graphics memory.
        m_driver->SetFreeVideoMemoryReader([] { return int64_t(1) << 20; });
        m_driver->Init(m_project, &m_placement, nullptr, m_dvr.get(), nullptr, false);
    }
    // The children of node n are 8n + 1 to 8n + 8, so the parent is (node - 1) / 8 and the place
    // among its siblings (node - 1) % 8. Node 12 is child 3 of node 1, which is child 0 of the
    // root. The recursion ends at the root's box.
    OctreeBox BoxOf(int node) const
    {
        if (node == 0)
            return m_driver->RootBox();
        return m_driver->GetChildBox(BoxOf((node - 1) / 8), (node - 1) % 8);
    }
    // One stroke as the drawing pass applies it to the blocks of one level.
    void PaintLevel(int level, const glm::vec3& centre, float radius, uint16_t id, bool erase = false)
    {
        m_dvr->SetBrush(centre, radius, erase, 0);
        m_driver->SetMaskID(id);
        m_driver->ResetMaskRasterUpdated(false);
        // One set for the whole stroke, shared by the calls for its blocks; a new stroke starts
        // with an empty one.
        std::unordered_set<int> painted;
        // NodeCount counts the nodes of all levels up to the given one, so the difference is one
        // level: nodes 1 to 8 for level 1, and the root alone for level 0.
        const int first = OctreeDriver::NodeCount(8, level - 1), last = OctreeDriver::NodeCount(8, level);
        for (int node = first; node < last; ++node)
            m_driver->PaintMaskBlock(node, BoxOf(node), glm::mat4(1.0f), painted);
        // Comes after the loop because it handles the blocks that the whole stroke has changed.
        m_driver->HandleUpdatedMaskBlocks(true);
    }

    ProjectTestSupport::ScratchFolder m_folder;
    ProjectIO::Project m_project;
    std::shared_ptr<OctreeDriver> m_driver;
    std::unique_ptr<DenseVoxelRenderer> m_dvr;
    UserCoordinateFrameTransformation m_placement;
    static inline bool s_mounted = false;
};

// [SECTION] Painting, saving, reopening

TEST_F(MaskOctreeGLTest, ASphereStrokeIsPaintedSavedAndFoundAgainAfterReopening)
{
    // One frame and a pyramid of height 1: a root and eight children of 16 voxels a side, so the
    // finest level measures 32 voxels along each axis.
    const fs::path tsj = MakeValueProject(m_folder.Path(), "Painted", 1, 1, glm::ivec3(16));
    Open(tsj);
    const fs::path tsk = m_project.GetPathToTskFile();
    EXPECT_FALSE(fs::exists(tsk)) << "viewing alone writes nothing";

    const OctreeBox volume = m_driver->RootBox();
    const glm::vec3 extent = volume.Extent();
    // Off the voxel grid, so no voxel centre lies on the sphere's surface.
    const glm::vec3 centre = volume.min + extent * glm::vec3(0.41f, 0.53f, 0.47f);
    const float radius = extent.x * 0.231f;
    PaintLevel(1, centre, radius, 3);
    // Leaving the preview is what writes the painted blocks; until then the stroke lives in the
    // driver, and the next line expects the file to exist.
    m_driver->ToggleMaskPreviewMode(false);
    ASSERT_TRUE(fs::exists(tsk));

    // The finest level, voxel for voxel, against the sphere; the root holds every other voxel of it.
    const auto inside = [&](int x, int y, int z, int voxels, float& margin)
    {
        // Voxel centres lie at half steps: voxel 0 of 32 is at 0.5 / 32 of the extent, voxel 31 at
        // 31.5 / 32.
        const glm::vec3 p = volume.min + (glm::vec3(x, y, z) + 0.5f) / float(voxels) * extent;
        const float d = glm::length(p - centre);
        // The distance to the sphere's surface as a fraction of the volume's width. Voxels closer
        // than 1e-4 are left out of the comparison, since rounding in the shader and here may put
        // them on different sides.
        margin = std::fabs(d - radius) / extent.x;
        return d <= radius;
    };
    ProjectIO::MaskFile::OpenResult stored = ProjectIO::MaskFile::Open(tsk.string(), ProjectIO::MaskOpenMode::ReadOnly);
    ASSERT_EQ(stored.m_status, ProjectIO::MaskFileStatus::Ok) << stored.m_message;
    int painted = 0;
    for (int node = 1; node <= 8; ++node)
    {
        Raster raster;
        ASSERT_EQ(stored.m_file->ReadBlock(0, node, raster), ProjectIO::MaskBlockStatus::Ok) << node;
        // The bits of node - 1 give the octant: bit 0 for x, bit 1 for y, bit 2 for z. Node 6 has
        // 5 = binary 101, the upper half in x and z and the lower one in y. Multiplied by 16 they
        // give the block's first voxel.
        const int cx = (node - 1) & 1, cy = ((node - 1) >> 1) & 1, cz = ((node - 1) >> 2) & 1;
        for (int z = 0; z < 16; ++z)
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x)
                {
                    float margin = 0.0f;
                    const bool in = inside(cx * 16 + x, cy * 16 + y, cz * 16 + z, 32, margin);
                    if (margin < 1e-4f)
                        continue;
                    ASSERT_EQ(MaskVoxel(raster, x, y, z), in ? 3 : 0) << node << " " << x << "," << y << "," << z;
                    painted += in ? 1 : 0;
                }
    }
    // Guards against a comparison of empty blocks. A radius of 0.231 * 32, about 7.4 voxels,
    // encloses roughly 1690 of them.
    EXPECT_GT(painted, 1000);
    Raster root;
    ASSERT_EQ(stored.m_file->ReadBlock(0, 0, root), ProjectIO::MaskBlockStatus::Ok);
    for (int z = 0; z < 16; ++z)
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
            {
                float margin = 0.0f;
                // Root voxel (x, y, z) must equal finest voxel (2x, 2y, 2z), so it is tested at
                // that voxel's centre and not at the centre of the larger root voxel. Ids are
                // picked this way because an average of two ids would be an unrelated one.
                const bool in = inside(2 * x, 2 * y, 2 * z, 32, margin);
                if (margin >= 1e-4f)
                {
                    ASSERT_EQ(MaskVoxel(root, x, y, z), in ? 3 : 0) << x << "," << y << "," << z;
                }
            }
    // Drops the read-only handle before the project is closed and opened again.
    stored = {};

    // Closed and opened again: the store's reader finds the id at the sphere's centre, and the driver reads it.
    m_driver.reset();
    // Assigned empty first, so that the old project is closed before the same one is opened; a
    // single assignment would open the new one while the old still existed.
    m_project = ProjectIO::Project();
    m_project = ProjectIO::OpenProject(tsj);
    MaskOctreeReader reader;
    ASSERT_TRUE(reader.Init(m_project, ProjectIO::UINT16, ProjectIO::SingleChannel, glm::ivec3(16), 1, 1));
    int level = 1;
    // Position in voxels of the finest level: (0.41, 0.53, 0.47) * 32 = (13.12, 16.96, 15.04).
    // That falls into the block starting at (0, 16, 0), and truncating the difference gives the
    // local voxel (13, 0, 15).
    const glm::vec3 centreVoxel = (centre - volume.min) / extent * 32.0f;
    const MaskBlockRecord record = reader.GetBlockByPoint(0, level, centreVoxel);
    ASSERT_TRUE(record.m_raster.Valid());
    EXPECT_EQ(level, 1);
    const glm::ivec3 local = glm::ivec3(centreVoxel - record.m_origin);
    EXPECT_EQ(MaskVoxel(record.m_raster, local.x, local.y, local.z), 3);

    Open(tsj);
    const VolumeTexture reread = m_driver->GetMaskBlockFromFile(1);
    ASSERT_EQ(reread.GetSize(), glm::ivec3(16));
    Raster first;
    // The opened file is a temporary that lives to the end of this statement. The raster it fills
    // is a variable of its own and can be used afterwards.
    ProjectIO::MaskFile::Open(tsk.string(), ProjectIO::MaskOpenMode::ReadOnly).m_file->ReadBlock(0, 1, first);
    const std::vector<uint16_t> texels = MaskTexels(reread);
    // Compares raw bytes, two for each voxel, so the block has to survive the way from file to
    // texture and back without rounding of ids.
    EXPECT_EQ(std::memcmp(texels.data(), first.m_data.get(), texels.size() * 2), 0);
}

TEST_F(MaskOctreeGLTest, PaintingNotYetSavedIsWrittenWhenTheBoundProjectCloses)
{
    // The same steps run twice and differ in the last argument of Init. A driver bound to its
    // project writes pending blocks when it closes; an attached one must not.
    for (const bool attached : {false, true})
    {
        SCOPED_TRACE(attached ? "attached project" : "bound project");
        const fs::path tsj = MakeValueProject(m_folder.Path(), attached ? "Attached" : "Bound", 1, 1, glm::ivec3(16));
        m_driver.reset();
        m_project = ProjectIO::OpenProject(tsj);
        m_driver = std::make_shared<OctreeDriver>();
        m_driver->SetFreeVideoMemoryReader([] { return int64_t(1) << 20; });
        m_driver->Init(m_project, &m_placement, nullptr, m_dvr.get(), nullptr, attached);
        const fs::path tsk = m_project.GetPathToTskFile();
        const OctreeBox volume = m_driver->RootBox();
        // Centre at 0.3 * 32 = 9.6 and radius 3.2 voxels, so the ball spans about 6.4 to 12.8 on
        // each axis and stays inside node 1, the one block read back below.
        PaintLevel(1, volume.min + volume.Extent() * 0.3f, volume.Extent().x * 0.1f, 5);
        // Without pending blocks the attached case would pass for the wrong reason, as there would
        // be nothing to write.
        ASSERT_TRUE(m_driver->HasMaskBlocksToSave());
        // Closing the driver is the step under test; the preview was not left, so nothing else has
        // asked for the blocks to be saved.
        m_driver.reset();

        ProjectIO::MaskFile::OpenResult stored = ProjectIO::MaskFile::Open(tsk.string(), ProjectIO::MaskOpenMode::ReadOnly);
        Raster first;
        // The attached case may leave no file at all, so the pointer is tested before a block is
        // read through it.
        const bool saved = stored.m_file && stored.m_file->ReadBlock(0, 1, first) == ProjectIO::MaskBlockStatus::Ok;
        EXPECT_EQ(saved, !attached);
        if (saved)
        {
            // int(9.6) = 9, and the centre of voxel 9 lies at 9.5, next to the brush centre at
            // 9.6.
            const int at = int(0.3f * 32.0f);
            EXPECT_EQ(MaskVoxel(first, at, at, at), 5);
        }
    }
}

// A stroke that respects nothing but its brush runs the write-only program; with "maskBlank" off (every voxel
// of these blocks is shown) the same stroke runs the guarded program. Both must paint the same voxels, for a
// sphere, a turned cube and a flat stroke.
TEST_F(MaskOctreeGLTest, TheWriteOnlyAndTheGuardedStrokePaintTheSameVoxels)
{
    struct BrushCase
    {
        const char* name;
        int shape;
        float turnDegrees;
        bool flat;
    };
    const BrushCase cases[] = {{"sphere", 0, 0.0f, false}, {"turned cube", 1, 30.0f, false}, {"flat sphere", 0, 0.0f, true}};
    for (const BrushCase& brush : cases)
    {
        // Index 0 holds the blocks of the write-only run, index 1 those of the guarded run, each
        // in node order.
        std::vector<std::vector<uint16_t>> painted[2];
        for (int guarded = 0; guarded < 2; ++guarded)
        {
            ConfigManager::SetBoolVariable("maskBlank", guarded == 0);
            // Each run gets a project in a folder of its own, so the second one cannot start with
            // the first one's mask.
            Open(MakeValueProject(m_folder.Path() / (std::string(brush.name) + std::to_string(guarded)), "Same", 1, 1,
                                  glm::ivec3(16)));
            const OctreeBox volume = m_driver->RootBox();
            const glm::vec3 centre = volume.min + volume.Extent() * glm::vec3(0.43f, 0.52f, 0.48f);
            m_dvr->SetBrush(centre, volume.Extent().x * 0.19f, false, brush.shape);
            glm::mat4 turn = glm::rotate(glm::mat4(1.0f), glm::radians(brush.turnDegrees), glm::vec3(0, 0, 1));
            // The last element of the brush matrix carries the shape, 0 for a sphere and 1 for a
            // cube. It has to be written after glm::rotate, which leaves a 1 there and would turn
            // the sphere cases into cubes.
            turn[3][3] = float(brush.shape);
            m_dvr->SetBrushRotation(turn);
            m_dvr->SetFlatStroke(brush.flat);
            m_driver->SetMaskID(5);
            m_driver->ResetMaskRasterUpdated(false);
            std::unordered_set<int> touched;
            for (int node = 1; node <= 8; ++node)
                m_driver->PaintMaskBlock(node, BoxOf(node), glm::mat4(1.0f), touched);
            // A block the stroke did not load is recorded as an empty vector. The comparison below
            // therefore also fails when the two runs touched different blocks.
            for (int node = 1; node <= 8; ++node)
                painted[guarded].push_back(m_driver->GetMaskOctreeVoxelGrid(node).IsLoaded()
                                               ? MaskTexels(m_driver->GetMaskOctreeVoxelGrid(node))
                                               : std::vector<uint16_t>());
            // The renderer is shared by the cases, so the flat setting must not carry over into
            // the next one.
            m_dvr->SetFlatStroke(false);
        }
        // Counting the first run is enough, since the equality check extends the result to the
        // second. Without the count, two runs that painted nothing would pass.
        size_t count = 0;
        for (const auto& block : painted[0])
            for (uint16_t voxel : block)
                count += voxel == 5 ? 1 : 0;
        EXPECT_GT(count, 100u) << brush.name;
        EXPECT_TRUE(painted[0] == painted[1]) << brush.name;
    }
}

TEST_F(MaskOctreeGLTest, EraseAndPaintingAnAncestorMakeDescendantsStaleUntilRegenerated)
{
    const fs::path tsj = MakeValueProject(m_folder.Path(), "Stale", 1, 1, glm::ivec3(16));
    Open(tsj);
    const OctreeBox volume = m_driver->RootBox();
    const glm::vec3 extent = volume.Extent();
    // A large stroke on the root: every child is stale and has no up-to-date record of its own.
    PaintLevel(0, volume.Centre(), extent.x, 5);
    for (int node = 1; node <= 8; ++node)
        EXPECT_EQ(m_driver->GetOctreeBlockEntryOffset(0, node), 0u) << node;
    // The root is handed out once, and the next call finds nothing more: -1 means that no block is
    // waiting. The stale children are not offered, because their content has yet to be derived
    // from the root.
    EXPECT_EQ(m_driver->GetNextMaskBlockToSave(), 0);
    EXPECT_EQ(m_driver->GetNextMaskBlockToSave(), -1) << "stale blocks are not saved";
    m_driver->SetIsSavingMaskBlock(false);

    // Drawing a stale block regenerates it from the root.
    m_driver->BindMaskBlock(4);
    const std::vector<uint16_t> child = MaskTexels(m_driver->GetMaskOctreeVoxelGrid(4));
    ASSERT_EQ(child.size(), 16u * 16 * 16);
    // The root stroke has a radius of one full width, more than the 0.866 widths from the centre
    // of a cube to its corner, so the regenerated child must be filled completely.
    EXPECT_EQ(std::count(child.begin(), child.end(), uint16_t(5)), 16 * 16 * 16);

    // Erasing a ball in that child at the finest level, then leaving: saved, the root rebuilt from it.
    const glm::vec3 inChild = BoxOf(4).Centre();
    // The third argument makes this an eraser. Its radius is 0.1 * 32 = 3.2 finest voxels around
    // the centre of node 4, well inside that block.
    m_dvr->SetBrush(inChild, extent.x * 0.1f, true, 0);
    m_driver->ResetMaskRasterUpdated(false);
    std::unordered_set<int> painted;
    m_driver->PaintMaskBlock(4, BoxOf(4), glm::mat4(1.0f), painted);
    m_driver->HandleUpdatedMaskBlocks(true);
    m_driver->ToggleMaskPreviewMode(false);
    ProjectIO::MaskFile::OpenResult stored =
        ProjectIO::MaskFile::Open(m_project.GetPathToTskFile().string(), ProjectIO::MaskOpenMode::ReadOnly);
    ASSERT_EQ(stored.m_status, ProjectIO::MaskFileStatus::Ok);
    Raster block, root;
    ASSERT_EQ(stored.m_file->ReadBlock(0, 4, block), ProjectIO::MaskBlockStatus::Ok);
    ASSERT_EQ(stored.m_file->ReadBlock(0, 0, root), ProjectIO::MaskBlockStatus::Ok);
    // The centre of voxel (8, 8, 8) is about 0.9 voxels from the middle of the block and is
    // erased. Voxel (0, 0, 0) is about 13 voxels away and keeps the id inherited from the root.
    EXPECT_EQ(MaskVoxel(block, 8, 8, 8), 0);
    EXPECT_EQ(MaskVoxel(block, 0, 0, 0), 5);
    // Node 4 is child 3: x and y upper, z lower; its centre in the root is voxel (12, 12, 4).
    EXPECT_EQ(MaskVoxel(root, 12, 12, 4), 0);
    // Lies in the octant of node 1, which the eraser did not reach; rebuilding the root from one
    // changed child must leave the other octants alone.
    EXPECT_EQ(MaskVoxel(root, 2, 2, 2), 5);
}

// [SECTION] The mask file

TEST_F(MaskOctreeGLTest, AFreshMaskFileIsAHeaderAndAnEmptyIndex)
{
    const fs::path tsj = MakeValueProject(m_folder.Path(), "Fresh", 2, 1, glm::ivec3(16));
    Open(tsj);
    // Creates the file without any painting, so what is read below is the bare frame of the
    // format.
    m_driver->InitMaskOctreeFile();
    const std::string bytes = MaskTestFileBytes(m_project.GetPathToTskFile());
    // Nine 32-bit header fields make 36 bytes, and the end of the file takes 12: an 8-byte
    // position and a 4-byte mark. The check keeps the copies below inside the string.
    ASSERT_GE(bytes.size(), 36u + 12u);
    int32_t header[9];
    std::memcpy(header, bytes.data(), sizeof(header));
    EXPECT_EQ(uint32_t(header[0]), 0x5EDA8A6Du);
    EXPECT_EQ(header[1], 2);
    // Mask block 16 on every axis; two frames; height 1; 1, 1.
    EXPECT_EQ(std::vector<int32_t>(header + 2, header + 9), (std::vector<int32_t>{16, 16, 16, 2, 1, 1, 1}));
    EXPECT_EQ(bytes.substr(bytes.size() - 4), "INDX");
    uint64_t position = 0;
    std::memcpy(&position, bytes.data() + bytes.size() - 12, 8);
    // The position stored ahead of the closing mark is where the index starts. With no blocks in
    // the file it follows the header directly, at byte 36.
    EXPECT_EQ(position, 36u);
}

TEST_F(MaskOctreeGLTest, ABrokenMaskFileWithoutBackupIsLeftAloneAndNothingIsWrittenOverIt)
{
    const fs::path tsj = MakeValueProject(m_folder.Path(), "Broken", 1, 1, glm::ivec3(16));
    // Opened here just to learn the mask file's path; the damaged file must be in place before
    // Open starts a driver that looks at it.
    m_project = ProjectIO::OpenProject(tsj);
    const fs::path tsk = m_project.GetPathToTskFile();
    {
        // The inner scope closes the stream, so the bytes are on disk before the driver reads
        // them.
        std::ofstream out(tsk.string(), std::ios::binary);
        out << std::string(100, 'x');
    }
    Open(tsj);
    PaintLevel(1, m_driver->RootBox().Centre(), 0.5f, 2);
    m_driver->ToggleMaskPreviewMode(false);
    // Painting and leaving the preview would normally save, yet the file must stay byte for byte
    // the same: content that cannot be read may still be of value to the user.
    EXPECT_EQ(MaskTestFileBytes(tsk), std::string(100, 'x'));
    EXPECT_EQ(m_driver->GetOctreeBlockEntryOffset(0, 1), 0u);
}

// [SECTION] Mask ids and the probe

TEST_F(MaskOctreeGLTest, NextUnusedMaskIDSkipsUsedIdsWrapsAndReportsExhaustion)
{
    // One block of 64 x 32 x 32 voxels: room for every id.
    const fs::path tsj = MakeValueProject(m_folder.Path(), "Ids", 1, 0, glm::ivec3(64, 32, 32));
    Open(tsj);
    // The search starts after the given id and wraps from 65535 to 1; 0 is passed over because it
    // stands for an unmasked voxel.
    EXPECT_EQ(m_driver->GetNextUnusedMaskID(65535), 1) << "no mask yet";
    EXPECT_EQ(m_driver->GetNextUnusedMaskID(7), 8);

    // The root's mask as a saved file holds it; the driver reads it from there.
    const auto rootWith = [&](const std::function<uint16_t(size_t)>& id)
    {
        // The driver is closed before its mask file is removed, so it neither holds the file nor
        // writes it again afterwards.
        m_driver.reset();
        const fs::path tsk = m_project.GetPathToTskFile();
        fs::remove(tsk);
        // The backup goes as well, so that nothing of the previous case's mask remains to be
        // picked up.
        fs::remove(ProjectIO::MaskBackupPath(tsk.string()));
        ProjectIO::MaskFileHeader header;
        header.m_blockSize = glm::ivec3(64, 32, 32);
        header.m_frameCount = 1;
        // Height 0 means a tree of the root alone, so this single block is the complete mask.
        header.m_pyramidHeight = 0;
        ProjectIO::MaskFile::OpenResult created = ProjectIO::MaskFile::Create(tsk.string(), header, 8);
        ASSERT_EQ(created.m_status, ProjectIO::MaskFileStatus::Ok) << created.m_message;
        Raster raster = Raster::ConstructEmpty(Raster::R16, glm::ivec3(64, 32, 32));
        uint16_t* voxels = reinterpret_cast<uint16_t*>(raster.m_data.get());
        for (size_t i = 0; i < size_t(64) * 32 * 32; ++i)
            voxels[i] = id(i);
        ASSERT_TRUE(created.m_file->AddBlock(0, 0, raster));
        ASSERT_TRUE(created.m_file->Commit());
        // Lets go of the written file before the driver opens it.
        created = {};
        Open(tsj);
    };
    struct Case
    {
        const char* name;
        std::function<uint16_t(size_t)> ids;
        uint16_t from;
        uint16_t expected;
    };
    // Traced from the start id: 65535 wraps to 1 and 2, both used, then 3 is free. From 5, ids 6
    // and 7 are used and 8 is free. With 9 left out, the search passes 6, 7 and 8. In the last
    // case i % 65535 + 1 runs through 1 to 65535, the final voxel repeating 1, and the answer 0
    // reports that no id is left.
    const Case cases[] = {
        {"1 and 2 used: after 65535 comes 3", [](size_t i) { return uint16_t(i % 3); }, 65535, 3},
        {"6 and 7 used: after 5 comes 8", [](size_t i) { return uint16_t(i % 2 ? 6 : 7); }, 5, 8},
        {"every id but 9", [](size_t i) { return uint16_t(i % 65536 == 9 ? 0 : i % 65536); }, 5, 9},
        {"every id: exhausted", [](size_t i) { return uint16_t(i % 65535 + 1); }, 5, 0},
    };
    for (const Case& c : cases)
    {
        rootWith(c.ids);
        EXPECT_EQ(m_driver->GetNextUnusedMaskID(c.from), c.expected) << c.name;
    }
}

TEST_F(MaskOctreeGLTest, AProbePicksTheMostFrequentIdAndTheLowestOfTiedIds)
{
    // Two halves of equal size: ids 9 and 4; then a third of id 2 wins alone.
    m_dvr->SetMaskedVolumeSize(glm::ivec3(8, 8, 8));
    m_dvr->ResetMaskedVolume(false);
    // Box minimum followed by box maximum. The masked volume has 8 voxels a side, so one unit is
    // one voxel and the strokes can be counted by hand.
    const float volume[6] = {0, 0, 0, 8, 8, 8};
    const auto paint = [&](const std::vector<MaskStroke>& strokes)
    {
        for (const MaskStroke& stroke : strokes)
            m_dvr->PushPaintStroke(stroke);
        m_dvr->ProcessPaintQueue(volume, volume);
    };
    const auto cube = [](glm::vec3 centre, float half, uint16_t id)
    {
        MaskStroke stroke;
        stroke.center = centre;
        stroke.radius = half;
        // The low bits carry the id and the higher ones the options of the stroke.
        stroke.flags = id | (1u << 20); // not limited to shown voxels
        stroke.inverseRotation[3][3] = 1.0f; // a cube
        return stroke;
    };
    // Each cube covers 4 x 4 x 4 = 64 voxels, id 9 at x from 0 to 4 and id 4 at x from 4 to 8, so
    // the two tie.
    paint({cube({2, 4, 4}, 2.0f, 9), cube({6, 4, 4}, 2.0f, 4)});
    const float full[6] = {0, 0, 0, 8, 8, 8};
    const auto probe = [&]
    {
        m_dvr->SetProbe(glm::vec3(4, 4, 4), 4.0f, 0);
        m_dvr->GetMaskedVolumeTexture().Bind(6);
        // The layered binding makes the whole volume reachable from the shader; without it a
        // single slice would be bound.
        glBindImageTexture(0, m_dvr->GetMaskedVolumeTexture().GetTextureID(), 0, GL_TRUE, 0, GL_READ_WRITE, GL_R16);
        m_dvr->SetCurrentMaskID(0);
        // Cube brush again for the probe.
        m_dvr->SetBrush(glm::vec3(4, 4, 4), 4.0f, false, 1);
        // Given once more after SetBrush, so that the probe settings are the last ones applied
        // before the pass.
        m_dvr->SetProbe(glm::vec3(4, 4, 4), 4.0f, 0);
        EXPECT_TRUE(m_dvr->RunProbePass(full, full, full));
        return m_dvr->GetReplaceMaskID();
    };
    // 64 voxels each, so the lower id wins. The remaining 384 of the 512 voxels are unmasked, and
    // 0 must not win by their number.
    EXPECT_EQ(probe(), 4);
    // A cube of half width 1 takes 2 x 2 x 2 = 8 voxels from id 4. The counts are now 64 for id 9,
    // 56 for id 4 and 8 for id 2.
    paint({cube({6, 4, 4}, 1.0f, 2)});
    EXPECT_EQ(probe(), 9) << "4 lost voxels to 2: 9 alone is the most frequent";
    // One counter for each 16-bit id. With no voxel counted the answer is 0, meaning no id.
    EXPECT_EQ(DenseVoxelRenderer::DominantMaskID(std::vector<uint32_t>(65536, 0)), 0);
}

TEST_F(MaskOctreeGLTest, QueuedStrokesFollowTheirFlagsAndLeaveTheEditStateAsItWas)
{
    m_dvr->SetMaskedVolumeSize(glm::ivec3(6, 4, 4));
    // The width of 6 is raised to 8 while 4 stays as it is, so the box below is 8 units wide to
    // keep one unit per voxel.
    EXPECT_EQ(m_dvr->GetMaskedVolumeSize(), glm::ivec3(8, 4, 4));
    m_dvr->ResetMaskedVolume(false);
    // A value that none of the strokes uses, so the check after the queue shows that the user's
    // own id was put back.
    m_dvr->SetCurrentMaskID(11);
    const float volume[6] = {0, 0, 0, 8, 4, 4};
    const auto stroke = [](uint32_t flags, float radius)
    {
        MaskStroke s;
        s.center = glm::vec3(4, 2, 2);
        s.radius = radius;
        s.flags = flags | (1u << 20);
        s.inverseRotation[3][3] = 1.0f;
        return s;
    };
    const auto voxels = [&]
    {
        // The set of distinct values in the volume: {7} means that each voxel holds 7, with no gap
        // left at 0.
        std::vector<uint16_t> t = MaskTexels(m_dvr->GetMaskedVolumeTexture());
        return std::set<uint16_t>(t.begin(), t.end());
    };
    struct Case
    {
        const char* name;
        std::vector<MaskStroke> strokes;
        std::set<uint16_t> expected;
    };
    // Bit 19 marks a replacement. The low bits name the new id, 8, and the radius field carries
    // the old one, 7, as raw bits. They are copied with memcpy because assigning 7 would store the
    // float 7.0, whose bits are a different number.
    MaskStroke pair = stroke((1u << 19) | 8u, 0.0f);
    const uint32_t source = 7;
    std::memcpy(&pair.radius, &source, 4);
    // Bit 18 asks to clear the id in the low bits. With bit 19 set too, clearing has to win, which
    // the result 0 shows.
    MaskStroke clearAndPair = stroke((1u << 18) | (1u << 19) | 7u, 0.0f);
    std::memcpy(&clearAndPair.radius, &source, 4);
    const Case cases[] = {
        {"paint id 7 everywhere", {stroke(7u, 10.0f)}, {7}},
        {"the pair 7 -> 8", {stroke(7u, 10.0f), pair}, {8}},
        {"clearing wins over the pair", {stroke(7u, 10.0f), clearAndPair}, {0}},
        {"erase", {stroke(7u, 10.0f), stroke((1u << 17) | 7u, 10.0f)}, {0}},
    };
    for (const Case& c : cases)
    {
        // Empties the volume so that each case begins without the ids of the previous one.
        m_dvr->ResetMaskedVolume(false);
        for (const MaskStroke& s : c.strokes)
            m_dvr->PushPaintStroke(s);
        m_dvr->ProcessPaintQueue(volume, volume);
        EXPECT_EQ(voxels(), c.expected) << c.name;
        EXPECT_EQ(m_dvr->GetCurrentMaskID(), 11) << c.name;
        EXPECT_EQ(m_dvr->GetClearMaskID(), 0) << c.name;
        EXPECT_FALSE(m_dvr->GetApplyIDPair()) << c.name;
        EXPECT_FALSE(m_dvr->HasPendingPaintStrokes());
    }
}

} // namespace

// [SECTION] Dilation

// One step of dilation grows a single masked voxel of the masked volume into its six face neighbours whose
// intensity lies in the requested range, inside the handed blocks only, and ends the request.
TEST_F(MaskOctreeGLTest, DilationGrowsMasksOneStepIntoVoxelsInRange)
{
    const glm::ivec3 size(8);
    const glm::ivec3 seed(3, 4, 4);
    // Intensity 0.5 everywhere but a plane x = 2, at 0.9.
    Raster intensities = Raster::ConstructEmpty(Raster::R16, size);
    // Read as normalised 16-bit values, 58982 / 65535 is 0.9 and 32768 / 65535 is 0.5.
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x; ++x)
                reinterpret_cast<uint16_t*>(intensities.GetScanLinePtr(y, z))[x] = x == 2 ? 58982 : 32768;
    VolumeTexture block;
    block.Init();
    block.Upload(intensities);
    block.Bind(0);
    // With linear filtering the plane at x = 2 would blend into its neighbours, and their values
    // could slip in or out of the range under test. It also makes the texture complete without
    // mipmaps.
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    block.Unbind();

    struct Case
    {
        const char* name;
        glm::vec2 range;
        glm::vec3 blockMax; // the handed block spans 0 .. blockMax of the volume
        bool handOver;      // the drawing pass has handed the blocks (state 2)
        std::set<int> grown; // x of the neighbours along x that take the id (the y and z ones follow the range)
        bool yzGrow;
    };
    // The seed sits at x = 3, so its neighbours along x are 2 (intensity 0.9) and 4 (0.5), while
    // those along y and z have 0.5. In the fourth case the block ends at half the width, x < 4, so
    // 4 lies outside it and stays empty although its intensity qualifies.
    const Case cases[] = {
        {"the plane x = 2 is out of range", glm::vec2(0.2f, 0.8f), glm::vec3(1.0f), true, {4}, true},
        {"everything in range", glm::vec2(0.0f, 1.0f), glm::vec3(1.0f), true, {2, 4}, true},
        {"nothing in range", glm::vec2(0.6f, 0.8f), glm::vec3(1.0f), true, {}, false},
        {"the block covers x < 4 only", glm::vec2(0.0f, 1.0f), glm::vec3(0.5f, 1.0f, 1.0f), true, {2}, true},
        {"not handed over", glm::vec2(0.0f, 1.0f), glm::vec3(1.0f), false, {}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_dvr->SetMaskedVolumeSize(size);
        m_dvr->ResetMaskedVolume(false);
        const uint16_t id = 7;
        glBindTexture(GL_TEXTURE_3D, m_dvr->GetMaskedVolumeTexture().GetTextureID());
        // Writes a single voxel, the seed from which the one step grows.
        glTexSubImage3D(GL_TEXTURE_3D, 0, seed.x, seed.y, seed.z, 1, 1, 1, GL_RED, GL_UNSIGNED_SHORT, &id);
        glBindTexture(GL_TEXTURE_3D, 0);
        // Puts the request in state 1, waiting for blocks. The pass acts once state 2 says that
        // they have been handed over.
        m_dvr->StartMaskDilation(0, c.range);
        if (c.handOver)
            m_dvr->SetDilationState(2);
        // Given in the last case too, so that the missing state alone is what keeps the mask from
        // growing there.
        m_dvr->SetDilationBlocks({DilationBlock{glm::vec3(0.0f), c.blockMax, block.GetTextureID()}});
        EXPECT_EQ(m_dvr->RunDilationPass(), c.handOver);
        // A finished step ends the request with state 0, while a pass that did not run leaves it
        // waiting in state 1.
        EXPECT_EQ(m_dvr->GetDilationState(), c.handOver ? 0 : 1);
        // The case that was not handed over still has its request open, and it must not reach the
        // next user of the renderer.
        m_dvr->ClearDilationState();

        const std::vector<uint16_t> texels = MaskTexels(m_dvr->GetMaskedVolumeTexture());
        for (int z = 0; z < size.z; ++z)
            for (int y = 0; y < size.y; ++y)
                for (int x = 0; x < size.x; ++x)
                {
                    const glm::ivec3 voxel(x, y, z);
                    const glm::ivec3 d = glm::abs(voxel - seed);
                    bool expected = voxel == seed;
                    // The sum of the axis distances is 1 for exactly the six face neighbours. Edge
                    // and corner neighbours have 2 or 3 and must stay empty after one step.
                    if (d.x + d.y + d.z == 1)
                        expected = d.x == 1 ? c.grown.count(x) != 0 : c.yzGrow;
                    ASSERT_EQ(texels[(size_t(z) * size.y + y) * size.x + x], expected ? id : 0)
                        << x << "," << y << "," << z;
                }
    }
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// [SECTION] Cut planes

// With "cutplaneMaskInteraction" a stroke paints only what the cut planes keep; without it the whole brush.
// The planes are the driver's (volume space, about the volume's centre), whatever the drawing pass left in the
// renderer before.
TEST_F(MaskOctreeGLTest, CutPlanesLimitAStrokeWhenTheyInteractWithMasks)
{
    const fs::path tsj = MakeValueProject(m_folder.Path(), "Cut", 1, 1, glm::ivec3(16));
    for (const bool interact : {true, false})
    {
        SCOPED_TRACE(interact ? "planes interact" : "planes ignored");
        // Set before Open, so the driver starts with the value.
        ConfigManager::SetBoolVariable("cutplaneMaskInteraction", interact);
        Open(tsj);
        const OctreeBox volume = m_driver->RootBox();
        const glm::vec3 extent = volume.Extent();
        // The centre is 0.02 widths right of the volume's middle, at voxel 0.52 * 32 = 16.64. The
        // plane thus separates voxel 16 (centre 16.5, cut) from voxel 17 (centre 17.5, kept).
        const glm::vec3 centre = volume.min + extent * glm::vec3(0.52f, 0.47f, 0.49f);
        const float radius = extent.x * 0.3f;
        // Keeps x >= the sphere's centre: n = +x, d = -(centre - volume centre).x.
        m_driver->SetCutPlaneObject(glm::vec4(1.0f, 0.0f, 0.0f, -(centre.x - volume.Centre().x)), false);
        // A block-space plane left by drawing, which must not be the one the stroke takes.
        m_dvr->SetCutPlane(0, glm::vec4(-1.0f, 0.0f, 0.0f, 0.0f));
        PaintLevel(1, centre, radius, 3);
        int kept = 0, cut = 0;
        for (int node = 1; node <= 8; ++node)
        {
            const std::vector<uint16_t> texels = MaskTexels(m_driver->GetMaskOctreeVoxelGrid(node));
            // A block that was not painted would have another size, so this also confirms that the
            // sphere reached all eight children.
            ASSERT_EQ(texels.size(), size_t(16 * 16 * 16)) << node;
            const int cx = (node - 1) & 1, cy = ((node - 1) >> 1) & 1, cz = ((node - 1) >> 2) & 1;
            for (int z = 0; z < 16; ++z)
                for (int y = 0; y < 16; ++y)
                    for (int x = 0; x < 16; ++x)
                    {
                        const glm::vec3 p =
                            volume.min + (glm::vec3(cx * 16 + x, cy * 16 + y, cz * 16 + z) + 0.5f) / 32.0f * extent;
                        const float d = glm::length(p - centre);
                        // Skips voxels within 1e-4 widths of the sphere or the plane, where
                        // rounding may decide either way.
                        if (std::fabs(d - radius) < 1e-4f * extent.x || std::fabs(p.x - centre.x) < 1e-4f * extent.x)
                            continue;
                        const bool inside = d < radius && (!interact || p.x > centre.x);
                        ASSERT_EQ(texels[(size_t(z) * 16 + y) * 16 + x], inside ? 3 : 0)
                            << node << " " << x << "," << y << "," << z;
                        // Counts the voxels that have to be painted, separately for the two sides
                        // of the plane, so the totals below show that each part of the test was
                        // exercised.
                        if (d < radius)
                            (p.x > centre.x ? kept : cut) += inside ? 1 : 0;
                    }
        }
        EXPECT_GT(kept, 500);
        // The side beyond the plane receives paint exactly when the planes are ignored.
        EXPECT_EQ(cut > 0, !interact);
        // Saved first and then deleted, so the second round opens the same project without the
        // first round's mask.
        m_driver->ToggleMaskPreviewMode(false);
        fs::remove(m_project.GetPathToTskFile());
    }
    ConfigManager::SetBoolVariable("cutplaneMaskInteraction", false);
}

// [SECTION] Sharing with a room

// While the room is active, what a probe asks for goes to the room as a stroke of its own, with no centre and
// no rotation: a delete probe clearing id 3 as flags 0x40000 + 3; a merge probe after a plain one as flags
// 0x80000 + the target with the source's bits in the radius. A plain probe alone, painting, and anything while
// the room is not active share nothing.
TEST_F(MaskOctreeGLTest, ProbeEditsAreSharedWithAnActiveRoom)
{
    Open(MakeValueProject(m_folder.Path(), "Shared", 1, 1, glm::ivec3(16)));
    std::vector<MaskStroke> shared;
    // The hook keeps a reference to the local vector, while the driver lives on until TearDown.
    // The room is therefore switched off at the end of the test, so nothing is shared after the
    // vector is gone.
    m_driver->SetMaskStrokeShareHook([&](const MaskStroke& stroke) { shared.push_back(stroke); });
    const OctreeBox volume = m_driver->RootBox();
    const glm::vec3 extent = volume.Extent();
    const glm::vec3 left = volume.min + extent * glm::vec3(0.3f, 0.5f, 0.5f);
    const glm::vec3 right = volume.min + extent * glm::vec3(0.7f, 0.5f, 0.5f);
    // At 3.2 voxels around 9.6 and 22.4 on the x axis, the two balls do not touch, and each probe
    // meets a single id.
    const float radius = extent.x * 0.1f;
    PaintLevel(1, left, radius, 3);
    PaintLevel(1, right, radius, 4);
    ASSERT_TRUE(shared.empty()) << "the room is not active";

    // One probe stroke over the level's blocks.
    const auto probe = [&](const glm::vec3& at, int kind)
    {
        // Half the painted radius keeps the probe inside the ball. The kind is 0 for a plain pick,
        // 1 for a merge and 2 for a deletion.
        m_dvr->SetProbe(at, radius * 0.5f, kind);
        m_driver->ResetMaskRasterUpdated(false);
        std::unordered_set<int> painted;
        for (int node = 1; node <= 8; ++node)
            m_driver->PaintMaskBlock(node, BoxOf(node), glm::mat4(1.0f), painted);
    };
    // Shared merges carry an id in the radius field as raw bits, so it is copied out and not
    // converted from float.
    const auto sourceBits = [](const MaskStroke& stroke)
    {
        uint32_t bits = 0;
        std::memcpy(&bits, &stroke.radius, 4);
        return bits;
    };
    struct Case
    {
        const char* name;
        bool roomActive;
        std::function<void()> act;
        uint32_t flags; // of the one shared stroke, 0: nothing shared
        uint32_t source;
    };
    const Case cases[] = {
        {"painting", true, [&] { PaintLevel(1, left, radius * 0.5f, 3); }, 0, 0},
        {"a plain probe", true, [&] { probe(left, 0); }, 0, 0},
        {"a delete probe, room not active", false, [&] { probe(left, 2); }, 0, 0},
        {"a delete probe", true, [&] { probe(left, 2); }, 0x40000u + 3, 0},
        {"a merge probe after a plain one", true,
         [&]
         {
             m_driver->SetIsMultiplayerActive(false);
             probe(left, 0);
             // Clears just the edited mark, so that the second probe counts as a new stroke. The
             // id picked by the first probe has to stay, since the merge needs it as its source.
             m_dvr->SetMaskEdited(false);
             m_driver->SetIsMultiplayerActive(true);
             probe(right, 1);
         },
         0x80000u + 4, 3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        shared.clear();
        // As the frame's finish leaves things after an edit.
        m_dvr->SetMaskEdited(false);
        m_dvr->SetApplyIDPair(false);
        m_dvr->ClearReplaceMaskIDs();
        m_driver->SetIsMultiplayerActive(c.roomActive);
        c.act();
        // Zero is free to stand for "nothing shared", since each stroke expected here has an
        // option bit set.
        if (c.flags == 0)
        {
            EXPECT_TRUE(shared.empty());
            continue;
        }
        // The probe ends the stroke: one block shares it.
        ASSERT_EQ(shared.size(), 1u);
        EXPECT_EQ(shared[0].flags, c.flags);
        EXPECT_EQ(sourceBits(shared[0]), c.source);
        EXPECT_EQ(shared[0].center, glm::vec3(0.0f));
        EXPECT_EQ(shared[0].inverseRotation, glm::mat4(1.0f));
    }
    m_driver->SetIsMultiplayerActive(false);
    m_dvr->SetApplyIDPair(false);
}

TEST_F(MaskOctreeGLTest, ProbeMergesAndDeletionsGoToTheProofreadingSessionLog)
{
    const char* previous = ::getenv("XDG_DOCUMENTS_DIR");
    // Copied at once, because the pointer from getenv may become invalid when the variable is set
    // below. The empty optional keeps "was not set" apart from "was set to an empty text".
    const std::optional<std::string> documents = previous ? std::optional<std::string>(previous) : std::nullopt;
    ::setenv("XDG_DOCUMENTS_DIR", m_folder.Path().c_str(), 1);
    Open(MakeValueProject(m_folder.Path(), "Proof", 1, 1, glm::ivec3(16)));
    const OctreeBox volume = m_driver->RootBox();
    const glm::vec3 extent = volume.Extent();
    const glm::vec3 left = volume.min + extent * glm::vec3(0.3f, 0.5f, 0.5f);
    const glm::vec3 right = volume.min + extent * glm::vec3(0.7f, 0.5f, 0.5f);
    const float radius = extent.x * 0.1f;
    PaintLevel(1, left, radius, 3);
    PaintLevel(1, right, radius, 4);
    const auto probe = [&](const glm::vec3& at, int kind)
    {
        m_dvr->SetProbe(at, radius * 0.5f, kind);
        m_driver->ResetMaskRasterUpdated(false);
        std::unordered_set<int> painted;
        for (int node = 1; node <= 8; ++node)
            m_driver->PaintMaskBlock(node, BoxOf(node), glm::mat4(1.0f), painted);
    };
    // Picks 3 as the source, then merges 4 into it; then deletes 3.
    // As the frame's finish leaves things after an edit.
    const auto settle = [&]
    {
        m_dvr->SetMaskEdited(false);
        m_dvr->SetApplyIDPair(false);
        m_dvr->ClearReplaceMaskIDs();
    };
    const auto mergeThenDelete = [&]
    {
        settle();
        probe(left, 0);
        // Not settle(): that would also drop the id 3 picked by the first probe, and the merge
        // would have no source.
        m_dvr->SetMaskEdited(false);
        probe(right, 1);
        // Target first, then source: 4 from the right ball and 3 from the left one, in the same
        // order as in the log line.
        EXPECT_EQ(m_dvr->GetMaskIDPair(), std::make_pair(uint16_t(4), uint16_t(3)));
        settle();
        probe(left, 2);
        settle();
    };
    MaskProofLogger& logger = *m_dvr->GetMaskProofLogger();
    {
        // No session: the edits still happen, the lines are refused, and the general log gets only the refusal.
        TestSupport::LogCapture log;
        mergeThenDelete();
        EXPECT_TRUE(log.Contains("Could not log MERGE; no session is currently running.")) << log.Text();
        EXPECT_TRUE(log.Contains("Could not log DELETE; no session is currently running.")) << log.Text();
        EXPECT_FALSE(log.Contains("MERGE 4")) << log.Text();
    }
    ASSERT_TRUE(logger.BeginSession("ProofSession", 2));
    // Asked for while the session is running, so the file can still be found after it has ended.
    const fs::path file = logger.GetFilePath();
    mergeThenDelete();
    // The totals are looked for after the session has ended, and the file is read once nothing
    // more is written to it.
    ASSERT_TRUE(logger.EndSession(1));
    const std::string text = MaskTestFileBytes(file);
    EXPECT_NE(text.find(",MERGE,4,3\n"), std::string::npos) << text;
    EXPECT_NE(text.find(",DELETE,3\n"), std::string::npos) << text;
    // The edits made before the session began are not counted, so one merge and one deletion
    // remain.
    EXPECT_NE(text.find(",TOTAL MERGE,1\n"), std::string::npos) << text;
    EXPECT_NE(text.find(",TOTAL DELETE,1\n"), std::string::npos) << text;
    m_dvr->SetApplyIDPair(false);
    // A variable that was not set before is removed again, since an empty value could be taken for
    // a chosen folder.
    if (documents)
        ::setenv("XDG_DOCUMENTS_DIR", documents->c_str(), 1);
    else
        ::unsetenv("XDG_DOCUMENTS_DIR");
}
