// The octree driver's ten cut-plane slots bound to a real project and the render modes of our scheme file:
// slot, count and option rules, and the two refusals (removing a slot that holds no plane, selecting a slot
// outside the ten).

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "Foundation/Voxels/Octree/DenseVoxelRenderer.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "Foundation/Voxels/Octree/OctreeTestSupport.h"
#include "Foundation/Voxels/RenderSchemes/RenderSchemes.h"
#include "Foundation/Voxels/RenderSchemes/RenderSchemesTestSupport.h"
#include "GLTestSupport.h"
#include "ProjectFileIO/ProjectTestSupport.h"
#include "Projects/UserCoordinateFrameTransformation.h"

namespace
{
class OctreeCutPlanesGLTest : public TestSupport::GLTest
{
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(RenderSchemesTestSupport::InstallOurRenderModes());
        m_schemes = std::make_unique<RenderSchemes>();
        m_project = ProjectIO::OpenProject(OctreeTest::MakeValueProject(m_folder.Path(), "Planes"));
        m_driver = std::make_shared<OctreeDriver>();
        m_driver->SetFreeVideoMemoryReader([] { return int64_t(1) << 20; });
        m_driver->Init(m_project, &m_placement, m_schemes.get(), &m_dvr, nullptr, false);
    }
    void TearDown() override
    {
        m_driver.reset();
        m_project = ProjectIO::Project();
        m_schemes.reset();
        RenderSchemes::GetRenderArray().clear();
        GLTest::TearDown();
    }

    bool CutOption() { return m_schemes->GetCurrentRender()->IsOptionEnabled("CUT_PLANE"); }
    glm::vec4 Slot(int slot) { return m_driver->GetCutPlaneList()[size_t(slot)]; }

    ProjectTestSupport::ScratchFolder m_folder;
    ProjectIO::Project m_project;
    std::unique_ptr<RenderSchemes> m_schemes;
    DenseVoxelRenderer m_dvr;
    UserCoordinateFrameTransformation m_placement;
    std::shared_ptr<OctreeDriver> m_driver;
};

const glm::vec4 k_a(1, 0, 0, 0.1f), k_b(0, 1, 0, 0.2f), k_c(0, 0, 1, 0.3f);
} // namespace

TEST_F(OctreeCutPlanesGLTest, SlotsCountAndTheOption)
{
    EXPECT_EQ(m_driver->GetCutPlaneList().size(), 10u);
    EXPECT_FALSE(CutOption());
    m_driver->PreviousCutplane();
    EXPECT_EQ(m_driver->GetCutplaneIndex(), 0) << "slot 0 stays";
    for (int i = 0; i < 9; ++i)
        m_driver->NextCutplane();
    EXPECT_EQ(m_driver->GetCutplaneIndex(), 9);
    m_driver->NextCutplane();
    EXPECT_EQ(m_driver->GetCutplaneIndex(), 0);

    // Slot 3 on an empty list: count 4, slots 0 to 2 zero; the option goes on with the first plane.
    m_driver->SelectCutplaneIndex(3);
    m_driver->SetCutPlaneObject(k_a, false);
    EXPECT_EQ(m_driver->GetCutPlaneCount(), 4);
    EXPECT_EQ(Slot(0), glm::vec4(0.0f));
    EXPECT_EQ(Slot(3), k_a);
    EXPECT_TRUE(CutOption());

    m_driver->ResetCutplane(false);
    EXPECT_TRUE(CutOption()) << "a reset without disabling keeps the option";
    EXPECT_EQ(m_driver->GetCutPlaneCount(), 0);
    EXPECT_EQ(m_driver->GetCutplaneIndex(), 0);
    EXPECT_EQ(m_driver->GetCutPlaneList(), std::vector<glm::vec4>(10, glm::vec4(0.0f)));
    m_driver->ResetCutplane(true);
    EXPECT_FALSE(CutOption());
}

TEST_F(OctreeCutPlanesGLTest, RemovingMovesTheLaterSlotsDown)
{
    for (const glm::vec4& plane : {k_a, k_b, k_c})
    {
        m_driver->SetCutPlaneObject(plane, false);
        m_driver->NextCutplane();
    }
    m_driver->PreviousCutplane();
    m_dvr.SetCutPlane(2, k_c);
    m_driver->RemoveCutplane(0);
    EXPECT_EQ(Slot(0), k_b);
    EXPECT_EQ(Slot(1), k_c);
    EXPECT_EQ(Slot(2), glm::vec4(0.0f));
    EXPECT_EQ(m_driver->GetCutPlaneList().size(), 10u);
    EXPECT_EQ(m_driver->GetCutPlaneCount(), 2);
    EXPECT_EQ(m_driver->GetCutplaneIndex(), 2);
}

TEST_F(OctreeCutPlanesGLTest, SlotsWithoutAPlaneAndSlotsOutsideTheTenAreRefused)
{
    struct Case
    {
        const char* name;
        int planes;
        int slot;
    };
    // The count never goes below the planes held, and the current slot never leaves 0..9.
    const Case removals[] = {{"empty list, slot 0", 0, 0}, {"slot at the count", 2, 2}, {"slot above", 2, 7},
                             {"negative", 2, -1},          {"slot 10", 2, 10}};
    for (const Case& c : removals)
    {
        SCOPED_TRACE(c.name);
        m_driver->ResetCutplane(true);
        for (int i = 0; i < c.planes; ++i)
        {
            m_driver->SetCutPlaneObject(k_a, false);
            m_driver->NextCutplane();
        }
        m_driver->RemoveCutplane(c.slot);
        EXPECT_EQ(m_driver->GetCutPlaneCount(), c.planes);
        EXPECT_EQ(m_driver->GetCutplaneIndex(), c.planes);
    }

    m_driver->ResetCutplane(true);
    ProjectTestSupport::LogCapture log;
    for (int slot : {-1, 10, 1000})
    {
        m_driver->SelectCutplaneIndex(slot);
        EXPECT_EQ(m_driver->GetCutplaneIndex(), 0) << slot;
    }
    EXPECT_TRUE(log.Contains("does not exist"));
    m_driver->SetCutPlaneObject(k_b, false);
    EXPECT_EQ(Slot(0), k_b);
}
