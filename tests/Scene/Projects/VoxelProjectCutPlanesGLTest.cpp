// The voxel project's cut planes and slab on the octree driver's ten slots: where a slab's planes go, a
// single plane replacing a slab, moving the current slot, resetting, and the two stored records.

#include <vector>

#include "Annotations/CutPlaneManager/CutPlaneManager.h"
#include "Meshes/MeshSet/MeshSet.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "VoxelProjectTestSupport.h"

namespace
{
using VoxelProjectCutPlanesGLTest = VoxelProjectTest::Fixture;

const glm::vec4 k_first(1.0f, 0.0f, 0.0f, 0.25f);
const glm::vec4 k_second(-1.0f, 0.0f, 0.0f, 0.25f);

std::vector<glm::vec4> Slots(std::initializer_list<glm::vec4> used)
{
    std::vector<glm::vec4> slots(used);
    slots.resize(10, glm::vec4(0.0f));
    return slots;
}
} // namespace

TEST_F(VoxelProjectCutPlanesGLTest, ASlabTakesSlotsZeroAndOneAndIsShared)
{
    std::unique_ptr<VoxelProject> project = Open(MakeProject("slab", 1));
    OctreeDriver* octree = project->GetOctree();
    // Planes already placed elsewhere go with the reset that starts a slab.
    octree->SelectCutplaneIndex(4);
    project->SetCutPlaneObject(glm::vec4(0, 1, 0, 0));
    Shared().Clear();

    project->SetSlab(k_first, k_second);
    EXPECT_EQ(project->GetPlaneList(), Slots({k_first, k_second}));
    EXPECT_EQ(project->GetPlaneCount(), 2);
    EXPECT_EQ(octree->GetCutplaneIndex(), 0);
    EXPECT_TRUE(project->GetSlabActive());
    EXPECT_EQ(project->GetMeshSetPtr()->GetRenderMode(), 2);
    EXPECT_EQ(project->GetMeshSetPtr()->GetPlanes().at(0), k_first);
    EXPECT_EQ(project->GetMeshSetPtr()->GetPlanes().at(1), k_second);
    EXPECT_EQ(World().cutplanes, Slots({k_first, k_second}));

    // A single plane during a slab clears both slab planes first and lands on the current slot.
    const glm::vec4 single(0.0f, 0.0f, 1.0f, 0.1f);
    project->SetCutPlaneObject(single);
    EXPECT_EQ(project->GetPlaneList(), Slots({single}));
    EXPECT_EQ(project->GetPlaneCount(), 1);
    EXPECT_FALSE(project->GetSlabActive());

    // Without a slab, planes add up slot by slot.
    project->NextCutplaneObject();
    project->SetCutPlaneObject(k_first);
    EXPECT_EQ(project->GetPlaneList(), Slots({single, k_first}));

    project->SetSlab(k_first, k_second);
    project->ResetCutPlaneObject();
    EXPECT_EQ(project->GetPlaneList(), Slots({}));
    EXPECT_EQ(project->GetPlaneCount(), 0);
    EXPECT_FALSE(project->GetSlabActive());
    EXPECT_EQ(project->GetMeshSetPtr()->GetRenderMode(), 0);
    EXPECT_FALSE(project->GetRenderSchemes()->GetCurrentRender()->IsOptionEnabled("CUT_PLANE"));
}

TEST_F(VoxelProjectCutPlanesGLTest, NextAndPreviousMoveOnlyTheSlot)
{
    std::unique_ptr<VoxelProject> project = Open(MakeProject("slots", 1));
    OctreeDriver* octree = project->GetOctree();
    project->SetSlab(k_first, k_second);
    const std::vector<glm::vec4> planes = project->GetPlaneList();
    const auto meshPlanes = project->GetMeshSetPtr()->GetPlanes();
    Shared().Clear();

    struct Case
    {
        bool next;
        int expected;
    };
    // From slot 0: back stays on 0; ten steps forward come round to 0 again.
    std::vector<Case> cases{{false, 0}};
    for (int i = 1; i <= 10; ++i)
        cases.push_back({true, i % 10});
    cases.push_back({false, 0});
    cases.push_back({false, 0});
    for (const Case& c : cases)
    {
        c.next ? project->NextCutplaneObject() : project->PreviousCutplaneObject();
        EXPECT_EQ(octree->GetCutplaneIndex(), c.expected);
    }
    EXPECT_EQ(project->GetPlaneList(), planes);
    EXPECT_EQ(project->GetMeshSetPtr()->GetPlanes(), meshPlanes);
    EXPECT_EQ(project->GetMeshSetPtr()->GetRenderMode(), 2);
    EXPECT_TRUE(project->GetSlabActive());
    EXPECT_TRUE(Shared().Empty());
}

TEST_F(VoxelProjectCutPlanesGLTest, SavedPlanesKeepEveryNonZeroPlaneAndTenColours)
{
    std::unique_ptr<VoxelProject> project = Open(MakeProject("saved", 1));
    const glm::vec4 onlyW(0.0f, 0.0f, 0.0f, 5.0f);
    const glm::vec4 last(1.0f, 2.0f, 3.0f, 4.0f);
    project->SetCutPlaneObject(onlyW);
    project->NextCutplaneObject();
    project->SetCutPlaneObject(glm::vec4(0.0f)); // a slot in use holding no plane
    project->NextCutplaneObject();
    project->SetCutPlaneObject(last);
    ASSERT_EQ(project->GetPlaneCount(), 3);

    project->SaveCutPlanes();
    project->SaveCutPlanesColorList();
    ProjectIO::DBAccessor db = project->GetProjectFile().GetDBAccessor();
    const std::vector<glm::vec4> missing{glm::vec4(-7.0f)};
    EXPECT_EQ(db.GetValueInExperiment("cutPlaneList", missing), (std::vector<glm::vec4>{onlyW, last}));
    std::vector<glm::vec4> colours;
    for (int i = 0; i < 10; ++i)
        colours.push_back(project->GetCutPlaneManager()->GetColor(i));
    EXPECT_EQ(db.GetValueInExperiment("cutPlanesColorList", missing), colours);

    // With no plane the record is overwritten by an empty list; the colours stay ten.
    project->ResetCutPlaneObject();
    project->SaveCutPlanes();
    project->SaveCutPlanesColorList();
    EXPECT_TRUE(db.GetValueInExperiment("cutPlaneList", missing).empty());
    EXPECT_EQ(db.GetValueInExperiment("cutPlanesColorList", missing).size(), 10u);
}

TEST_F(VoxelProjectCutPlanesGLTest, TheOnScreenConfigurationFlagIsKept)
{
    VoxelProject project(m_core.get(), false);
    EXPECT_FALSE(project.HasOnScreenCutPlaneConfig());
    project.SetHasOnScreenCutPlaneConfig(true);
    EXPECT_TRUE(project.HasOnScreenCutPlaneConfig());
    // Before Init there are no slots to act on; the operations do nothing.
    project.SetSlab(k_first, k_second);
    project.SetCutPlaneObject(k_first);
    EXPECT_EQ(project.GetPlaneCount(), 0);
    EXPECT_EQ(project.GetPlaneList(), Slots({}));
}
