// On the spatial display the room clips the core's opened project to the display's view box: the planes reach
// the project's cut-plane slots in its own coordinates, so that, whatever the project's placement, a world point
// inside the box is kept by every plane and a point just beyond one face is cut by that face alone.

#include <memory>
#include <string>
#include <vector>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "Support/RecordingDeviceChoice.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Render/VR/DeviceTestSupport.h"
#include "Framework/VRWorldTransform.h"
#include "Scene/Room/RoomManager.h"
#include "VoxelProjectTestSupport.h"

namespace
{

class RoomViewBoxPanelDevice : public TestSupport::StubDevice
{
public:
    float GetDisplayPanelWidth() override { return 0.6f; }
    float GetDisplayPanelHeight() override { return 0.3f; }
    float GetDisplayPanelDepth() override { return 0.4f; }
};

class RoomViewBoxOverProjectGLTest : public VoxelProjectTest::Fixture
{
protected:
    void TearDown() override
    {
        ConfigManager::SetBoolVariable("srdClipping", false);
        ConfigManager::SetBoolVariable("srdWallMountMode", false);
        if (m_core)
            m_core->SetProject(nullptr);
        Fixture::TearDown();
    }
};

} // namespace

TEST_F(RoomViewBoxOverProjectGLTest, TheOpenedProjectIsClippedToTheViewBoxInItsOwnCoordinates)
{
    VoxelProject* project = Open(MakeProject("clipped", 1)).release();
    m_core->SetProject(project);
    project->LoadFirstFrame();
    LoadFully(*project);
    // A placement that is neither the identity nor a plain shift.
    project->GetTransformation()->SetTranslation(glm::vec3(0.2f, -0.1f, 0.3f));
    project->GetTransformation()->SetScale(1.7f);

    if (!m_core->GetVRWorldTransform())
        CoreTestAccess::InstallVRWorldTransform(*m_core);
    auto device = std::make_shared<RoomViewBoxPanelDevice>();
    m_choice.state = DeviceChoice::k_spatialRealityDisplay;
    m_choice.device = device;
    ConfigManager::SetBoolVariable("srdClipping", true);
    const glm::vec3 p = m_core->GetVRWorldTransform()->GetPosition();
    const float W = 0.6f, H = 0.3f, D = 0.4f;

    // A point inside the box, then one just beyond each face with the face that must cut it.
    const glm::vec3 inside = p + glm::vec3(0.0f, 0.05f, 0.05f);
    const struct
    {
        const char* name;
        bool wall;
        bool roomVisible;
        size_t planes;
    } cases[] = {
        {"desk, room shown", false, true, 4},
        {"wall-mounted", true, true, 5},
        {"desk, room hidden", false, false, 6},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ConfigManager::SetBoolVariable("srdWallMountMode", c.wall);
        m_core->GetRoom()->SetRoomVisibleState(c.roomVisible);
        project->GetOctree()->ResetCutplane(false);
        m_core->GetRoom()->Update(0.016f);
        // The planes fill the slots from the first; the others stay empty.
        std::vector<glm::vec4> planes = project->GetOctree()->GetCutPlaneList();
        ASSERT_EQ(project->GetOctree()->GetCutPlaneCount(), int(c.planes));
        ASSERT_GE(planes.size(), c.planes);
        for (size_t i = c.planes; i < planes.size(); ++i)
            EXPECT_EQ(planes[i], glm::vec4(0.0f)) << "slot " << i;
        planes.resize(c.planes);

        const glm::mat4 toObject = project->GetTransformation()->GetCorrectedITransform();
        const auto side = [&](const glm::vec4& plane, const glm::vec3& world)
        { return glm::dot(plane, glm::vec4(glm::vec3(toObject * glm::vec4(world, 1.0f)), 1.0f)); };
        for (size_t i = 0; i < planes.size(); ++i)
            EXPECT_GT(side(planes[i], inside), 0.0f) << "plane " << i << " keeps the inside";

        const float eps = 0.01f;
        const glm::vec3 beyond[] = {
            p + glm::vec3(0.0f, -(c.wall ? D / 2.0f : 0.0f) - eps, 0.05f), // below the floor face
            inside + glm::vec3(0.0f, 0.0f, H + eps),                       // above the top
            p + glm::vec3(-W / 2.0f - eps, 0.05f, 0.05f),                   // left of the left side
            p + glm::vec3(W / 2.0f + eps, 0.05f, 0.05f),                    // right of the right side
            p + glm::vec3(0.0f, 0.05f, -eps),                               // behind the back face
            p + glm::vec3(0.0f, D + eps, 0.05f),                            // beyond the front
        };
        // Floor, top, left, right, then the back and the front where they are drawn.
        for (size_t i = 0; i < planes.size(); ++i)
            EXPECT_LT(side(planes[i], beyond[i]), 0.0f) << "plane " << i << " cuts beyond its face";
    }
}
