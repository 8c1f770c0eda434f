// Other users' tools as this user sees them in a room on a network of the test's own: two other users' clients
// (plain clients with world states of their own) and this user's tool chain join one room's server over real
// sockets. One user holds the transformation tool in the left hand and the cut-plane tool in the right, with a
// blade angle of its own; the other holds the mesh selector. Once the room has brought their hands and tool
// names here, this user's frame draws each tool at its user's hand with that tool's own peer drawing: the
// transformation tool's pointer in its user's colour, the cut-plane tool's blade turned by its user's angle, and
// the mesh selector's label of the mesh selected here. The picture is written to look at and checked in the
// places where each drawing lies.

#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Meshes/MeshManager/MeshManager.h"
#include "Meshes/MeshSet/MeshSet.h"
#include "Meshes/MeshSet/SurfaceMesh.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Multiplayer/NetworkClientTransport.h"
#include "ProjectFileIO/Project.h"
#include "Scene/Projects/SceneTestSupport.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/GUI/GUILoader.h"
#include "Multiplayer/StateSync/StateSlotTable.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Support/ConvertedStack.h"
#include "Support/LoopbackRoom.h"
#include "Support/SurfaceMeshShapes.h"
#include "Support/TestNetwork.h"
#include "Support/ToolFramePicture.h"
#include "Support/ToolKitGLTest.h"
#include "Support/ToolTestKit.h"

namespace
{
namespace G = StateSync::Global;

// Another user: a client with a world state of its own, over the network.
struct Peer
{
    StateSync::WorldState world;
    MultiplayerClient client{&world, [](uint16_t port) { return std::make_shared<NetworkClientTransport>(port); }};
};

glm::mat4 HandAt(const glm::vec3& position)
{
    return glm::translate(glm::mat4(1.0f), position);
}

class PeerToolsRoomGLTest : public TestSupport::ToolKitGLTest
{
protected:
    static void SetUpTestSuite() { SetUpToolSuite("PeerToolsRoomGLTest"); }
    void SetUp() override
    {
        ToolKitGLTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ConfigManager::SetStringVariable("foveatedRendering", "Off");
        ConfigManager::SetBoolVariable("showBoundingBox", false);
        QV::GUILoader::GetInstance()->SetResourcePath("Menus/");
        UseHandTools({});
        StartKit();
        Core& core = m_kit->GetCore();
        CoreTestAccess::ReplaceMultiplayerClient(
            core, new MultiplayerClient(core.GetWorldState(), [](uint16_t port) {
                return std::make_shared<NetworkClientTransport>(port);
            }));
        m_kit->AssignControllers();
        LoadFonts();
    }
    void TearDown() override
    {
        ToolKitGLTest::TearDown();
        m_stack.reset();
    }

    // This user's bound project with one cube mesh, "liver", selected.
    void OpenProjectWithSelectedMesh()
    {
        m_stack = std::make_unique<TestSupport::ConvertedStack>("PeerRoom", glm::ivec3(16, 16, 4));
        ASSERT_TRUE(m_stack->Converted()) << m_stack->Error();
        {
            VoxelProject& project = m_kit->OpenProject(m_stack->ProjectFile());
            ProjectIO::Project file = project.GetProjectFile();
            ProjectIO::DBAccessor db = file.GetDBAccessor();
            ASSERT_TRUE(TestSupport::MakeCubeSurfaceMesh("liver", {8, 8, 2}, 1.5f)
                            ->Save(db, file.GetPathToMeshes(), glm::vec3(200, 60, 40), glm::mat4(1.0f)));
        }
        VoxelProject& project = m_kit->ReopenProject();
        MeshManager* manager = project.GetMeshManager();
        for (int frame = 0; frame < 200 && manager->IsLoadingStoredMeshes(); ++frame)
        {
            manager->WaitForLoadingJobs();
            manager->Update();
            m_kit->Frame();
        }
        ASSERT_FALSE(manager->IsLoadingStoredMeshes());
        const std::shared_ptr<SurfaceMesh> liver = project.GetMeshSetPtr()->GetMeshByName("liver");
        ASSERT_TRUE(liver);
        manager->SetSelectedMesh(liver);
    }

    std::unique_ptr<TestSupport::ConvertedStack> m_stack;
};

TEST_F(PeerToolsRoomGLTest, EachOtherUsersToolIsDrawnAtTheirHandWithItsOwnPeerDrawing)
{
    TS_RUN_IN_TEST_NETWORK();
    OpenProjectWithSelectedMesh();
    if (HasFatalFailure())
        return;
    TestSupport::LoopbackRoom room("Anatomy room");
    MultiplayerClient& own = *m_kit->GetCore().GetMultiplayerClient();
    Peer cutter;
    Peer selector;
    const auto frames = [&] {
        own.Update(1.0f / 90.0f);
        m_kit->Frame(1.0f / 90.0f);
        cutter.client.Update(1.0f / 90.0f);
        selector.client.Update(1.0f / 90.0f);
    };
    for (MultiplayerClient* client : {&own, &cutter.client, &selector.client})
    {
        client->Init();
        client->DiscoverLocalServers();
        ASSERT_TRUE(room.Drive(frames, [&] { return !client->GetLocalServerList().empty(); }, 100));
        client->Connect(client->GetLocalServerList()[0], "");
        ASSERT_TRUE(room.Drive(frames, [&] { return client->GetUserId() > 0; }, 100));
    }
    const int32_t cutterSlot = cutter.client.GetUserId();
    const int32_t selectorSlot = selector.client.GetUserId();

    // The users in front of this one, 60 cm away, their heads above their hands.
    const glm::vec3 cutterLeft(-0.22f, 1.0f, -0.6f), cutterRight(-0.02f, 1.0f, -0.6f), selectorRight(0.2f, 0.95f, -0.6f);
    cutter.client.UpdateHeadTransform(HandAt({-0.1f, 1.6f, -1.0f}));
    cutter.client.UpdateHardwareType(1);
    cutter.client.UpdateCutplaneAngleOffset(35.0f);
    cutter.client.UpdateHandleTransforms(HandAt(cutterLeft), HandAt(cutterRight));
    cutter.client.UpdateToolNames("transformTool", "CutplaneTool");
    selector.client.UpdateHeadTransform(HandAt({0.2f, 1.6f, -1.0f}));
    selector.client.UpdateHardwareType(1);
    selector.client.UpdateHandleTransforms(HandAt({0.4f, 0.95f, -0.6f}), HandAt(selectorRight));
    selector.client.UpdateToolNames("", "MeshSelectorTool");
    StateSync::WorldState& here = *m_kit->GetCore().GetWorldState();
    ASSERT_TRUE(room.Drive(frames, [&] {
        StateSync::StringList right;
        here.GetSlots().GetSlot(StateSync::Slot::SecondToolNames, right);
        return right.size() > size_t(std::max(cutterSlot, selectorSlot)) && right[size_t(cutterSlot)] == "CutplaneTool" &&
               right[size_t(selectorSlot)] == "MeshSelectorTool" &&
               here.Get(G::SecondHandTransform, size_t(cutterSlot)) == HandAt(cutterRight) &&
               here.Get(G::SecondHandTransform, size_t(selectorSlot)) == HandAt(selectorRight) &&
               here.Get(G::CutplaneAngleOffset, size_t(cutterSlot)) == 35.0f;
    }));

    TestSupport::ToolFrame frame(*m_kit, 480, 300);
    ASSERT_TRUE(frame.MaterialsLoaded());
    frame.IncludePeerTools(true);
    // From above, as a user standing in front of them looks down at their hands.
    QV::Camera camera = frame.LookAt({0.05f, 1.45f, -0.15f}, {0.05f, 0.97f, -0.6f}, 50.0f);

    // Each tool's own peer drawing, as the tool chain queues it for the frame: the blade, the selected mesh's
    // label (its background and text), the pointer's lines in the cutter's colour.
    m_kit->Geometry().ClearCalls();
    m_kit->Chain().DrawPeerTools(&camera);
    int blades = 0, labels = 0, pointerLines = 0;
    for (const auto& call : m_kit->Geometry().GetCalls())
    {
        blades += call.name == "EndAlphaPlanes";
        labels += call.name == "SetLabelTexture";
        pointerLines += call.name == "EndLines";
    }
    EXPECT_EQ(blades, 1) << "the cut-plane tool's blade";
    EXPECT_GE(labels, 3) << "the blade's texture, the label's background and its text";
    EXPECT_GE(pointerLines, 3) << "the transformation tool's pointer";
    m_kit->Geometry().ClearCalls();
    const TestSupport::Picture alone = [&] {
        frame.IncludePeerTools(false);
        TestSupport::Picture picture = frame.Draw(camera, "peer_tools_room_without_peers");
        frame.IncludePeerTools(true);
        return picture;
    }();
    const TestSupport::Picture picture = frame.Draw(camera, "peer_tools_room");

    // Where each user's hand shows in the picture: something is drawn there that is not there without them.
    const auto project = [&](const glm::vec3& point) {
        const glm::vec4 clip = *camera.GetProjectionMatrix() * *camera.GetViewProjectionMatrix() * glm::vec4(point, 1.0f);
        const glm::vec2 ndc = glm::vec2(clip) / clip.w;
        return glm::ivec2(int((ndc.x * 0.5f + 0.5f) * 480.0f), int((0.5f - ndc.y * 0.5f) * 300.0f));
    };
    const auto changedAround = [&](const glm::vec3& point, int radius) {
        const glm::ivec2 at = project(point);
        int changed = 0;
        for (int y = std::max(0, at.y - radius); y < std::min(300, at.y + radius); ++y)
            for (int x = std::max(0, at.x - radius); x < std::min(480, at.x + radius); ++x)
            {
                const unsigned char* a = picture.At(x, y);
                const unsigned char* b = alone.At(x, y);
                changed += std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) > 30;
            }
        return changed;
    };
    EXPECT_GT(changedAround(cutterLeft, 14), 40) << "the transformation tool's controller and pointer";
    EXPECT_GT(changedAround(cutterRight, 14), 40) << "the cut-plane tool's controller";
    EXPECT_GT(changedAround(selectorRight, 14), 40) << "the mesh selector's controller";
    EXPECT_EQ(changedAround({-0.5f, 1.3f, -0.6f}, 10), 0) << "nothing where nobody is";

    // The pointer stands 7 cm ahead of the left hand.
    EXPECT_GT(changedAround(cutterLeft + glm::vec3(0.0f, 0.0f, -0.07f), 6), 4) << "the transformation tool's pointer";
}
} // namespace
