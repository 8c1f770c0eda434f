// The block selector of an opened voxel project: pointing selects and unselects the block under the pointer, the
// selection is carried between levels, handed out as node ids and drawn until nothing is selected.

#include <set>

#include "Scene/BlockSelector/BlockSelector.h"
#include "VolumeRender/Octree/OctreeBlockCoordinate.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "VolumeRender/Octree/OctreeTestSupport.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Render/Shader/QVShaderManager.h"
#include "Render/Texture/QVTextureManager.h"
#include "VoxelProjectTestSupport.h"

namespace
{
class BlockSelectorGLTest : public VoxelProjectTest::Fixture
{
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        if (IsSkipped() || HasFailure())
            return;
        // 64^3 voxels in blocks of 8: levels 0 to 3.
        const auto path = OctreeTest::MakeFunctionProject(m_folder.Path(), "Picked",
                                                          OctreeTest::Layout{ProjectIO::UINT8, 1, 3, 8},
                                                          [](int x, int, int, int) { return x; });
        m_project = Open(path.string());
        ASSERT_NE(m_project->GetBlockSelector(), nullptr);
        m_selector = m_project->GetBlockSelector().get();
        const auto box = m_project->GetTransformation()->GetBoundingBox();
        m_box = OctreeBox{box.first, box.second};
        ASSERT_EQ(m_project->GetOctree()->RootBox(), m_box) << "no padding in this project";
    }
    void TearDown() override
    {
        m_project.reset();
        Fixture::TearDown();
    }
    // The project's core filled the shader and texture caches with objects of this suite's context, which ends
    // here: the next suite's renderer would be handed them.
    static void TearDownTestSuite()
    {
        QV::ShaderManager::GetInstance().Release();
        QV::TextureManager::GetInstance().Clear();
        Fixture::TearDownTestSuite();
    }

    // The centre of a cell of the current level.
    glm::vec3 Centre(const glm::ivec3& cell) const
    {
        const glm::ivec3 cells = BlockSelector::CellCounts(8, m_selector->GetResolutionLevel());
        return BlockSelector::CellBox(cell, m_box, cells).Centre();
    }

    static uint64_t NodeOf(glm::ivec3 cell, int level)
    {
        OctreeBlockCoordinate coordinate{cell.x, cell.y, cell.z};
        return uint64_t(coordinate.ToLevelIndex(8, level) + OctreeBlockCoordinate::FirstNodeOfLevel(8, level));
    }

    std::unique_ptr<VoxelProject> m_project;
    BlockSelector* m_selector = nullptr;
    OctreeBox m_box;
};
} // namespace

TEST_F(BlockSelectorGLTest, OneBlockCarriedToItsAncestorAndBackToItsSixtyFourDescendants)
{
    ASSERT_EQ(m_selector->GetResolutionLevel(), 3);
    const glm::ivec3 cell(5, 2, 6);
    m_selector->HandlePointer(Centre(cell), BlockSelector::k_select);
    EXPECT_EQ(m_selector->GetSelectedNodeIDs(), std::vector<uint64_t>{NodeOf(cell, 3)});

    m_selector->SetResolutionLevel(1);
    // The ancestor at level 1 is cell (1, 0, 1): level index 5, node 6.
    EXPECT_EQ(m_selector->GetSelectedNodeIDs(), std::vector<uint64_t>{6});
    EXPECT_TRUE(m_selector->IsCellSelected(glm::ivec3(1, 0, 1)));

    m_selector->SetResolutionLevel(3);
    const std::vector<uint64_t> ids = m_selector->GetSelectedNodeIDs();
    ASSERT_EQ(ids.size(), 64u);
    std::set<uint64_t> expected;
    for (int k = 4; k < 8; ++k)
        for (int j = 0; j < 4; ++j)
            for (int i = 4; i < 8; ++i)
                expected.insert(NodeOf(glm::ivec3(i, j, k), 3));
    EXPECT_EQ(std::set<uint64_t>(ids.begin(), ids.end()), expected);
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    // Every id is a descendant of node 6: walking up two levels reaches it.
    for (uint64_t id : ids)
        EXPECT_EQ(((id - 1) / 8 - 1) / 8, 6u) << id;
}

TEST_F(BlockSelectorGLTest, PointerActionsAndTheDrawnSelection)
{
    m_selector->SetResolutionLevel(2);
    const glm::ivec3 cell(3, 1, 0);
    struct Step
    {
        const char* name;
        glm::vec3 point;
        int action;
        std::vector<uint64_t> ids;
    };
    const uint64_t node = NodeOf(cell, 2);
    const uint64_t corner = NodeOf(glm::ivec3(3), 2);
    const Step steps[] = {
        {"hovering selects nothing", Centre(cell), BlockSelector::k_hover, {}},
        {"grip hover selects nothing", Centre(cell), 1, {}},
        {"select", Centre(cell), BlockSelector::k_select, {node}},
        {"outside the box nothing happens", m_box.max + 0.01f, BlockSelector::k_select, {node}},
        {"the upper corner is the last cell", m_box.max, BlockSelector::k_select, {node, corner}},
        {"unselect", Centre(cell), BlockSelector::k_unselect, {corner}},
        {"an unknown action changes nothing", Centre(cell), 7, {corner}},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.name);
        m_selector->HandlePointer(step.point, step.action);
        EXPECT_EQ(m_selector->GetSelectedNodeIDs(), step.ids);
    }
    // Drawn every update while something is selected; once the last cell is unselected the selection ends.
    m_project->Update(0.016f);
    EXPECT_TRUE(m_selector->GetHasSelection());
    m_selector->HandlePointer(m_box.max, BlockSelector::k_unselect);
    EXPECT_TRUE(m_selector->GetHasSelection()) << "until the next drawing";
    m_selector->Draw();
    EXPECT_FALSE(m_selector->GetHasSelection());
    m_selector->SelectAll();
    m_selector->UnselectAll();
    m_selector->Draw();
    EXPECT_FALSE(m_selector->GetHasSelection());
    EXPECT_TRUE(m_selector->GetSelectedNodeIDs().empty());
}
