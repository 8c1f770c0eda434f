// The proofreading tool over a neuron imported from an SWC file into a converted project: the nodes it walks
// (the soma, the branch points and the ends) are there when the project opens; the user points at each node
// whose turn it is and presses the trigger until every branch is visited, the ends taking them on to the next
// open branch; holding the touchpad undoes the last visit; and closing and opening the project again brings the
// visits back.

#include <algorithm>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/SWCManager/SWCManager.h"
#include "Interface/MenuStates/IMenuToolchain.h"
#include "ProjectFileIO/CoordinateFrame.h"
#include "ProjectFileIO/Project.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Scene/Projects/SceneTestSupport.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/Scene/QVModelLoader.h"
#include "Framework/VRWorldTransform.h"
#include "Support/ConvertedStack.h"
#include "Support/ToolKitGLTest.h"
#include "Support/ToolTestKit.h"
#include "Toolchain/Components/ProofreadTool/ProofreadToolLogic.h"
#include "Toolchain/Tool.h"

namespace
{
using Button = QV::VR::IController::Button;
constexpr float k_frame = 1.0f / 90.0f;

// A cell: the soma (1) with a dendrite that forks at 3 into the ends 5 and 7, and an axon 8-9-10 that forks at
// 10 into 11 and 12 (voxel coordinates of a 32 x 32 x 16 stack).
const char* const k_cell = "# soma, dendrite, axon\n"
                           "1 1 16 16 8 2 -1\n"
                           "2 3 16 20 8 1 1\n"
                           "3 3 16 24 8 1 2\n"
                           "4 3 12 27 8 1 3\n"
                           "5 3 9 29 8 1 4\n"
                           "6 3 20 27 8 1 3\n"
                           "7 3 23 29 8 1 6\n"
                           "8 2 16 12 8 1 1\n"
                           "9 2 16 8 8 1 8\n"
                           "10 2 16 5 8 1 9\n"
                           "11 2 10 3 8 1 10\n"
                           "12 2 22 3 8 1 10\n";

class ProofreadToolGLTest : public TestSupport::ToolKitGLTest
{
protected:
    static void SetUpTestSuite() { SetUpToolSuite("ProofreadToolGLTest"); }

    void SetUp() override
    {
        ToolKitGLTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ConfigManager::SetStringVariable("foveatedRendering", "Off");
        for (const char* key : {"primaryTeleport", "secondaryTeleport"})
            ConfigManager::SetBoolVariable(key, false);
        StartKit();
        CoreTestAccess::InstallCamera(m_kit->GetCore());
        m_kit->AssignControllers();
    }

    VoxelProject& Loaded(VoxelProject& project)
    {
        project.LoadFirstFrame();
        for (int frame = 0; frame < 500 && project.IsBusy(); ++frame)
        {
            project.Update(0.016f);
            project.GetProjectFile().Wait();
        }
        EXPECT_FALSE(project.IsBusy());
        MenuToolDisplay display;
        EXPECT_TRUE(m_kit->Chain().SetHandTool(true, "ProofreadTool", display));
        return project;
    }
    SWCManager& Skeleton() { return *m_kit->OpenedProject()->GetSWCManager(); }
    ProofreadToolLogic& Logic() { return *m_kit->GetActiveTool(true)->GetComponent<ProofreadToolLogic>(); }

    // The pointer's tip on the node, wherever the project stands now.
    void AimAt(int64_t node)
    {
        VoxelProject& project = *m_kit->OpenedProject();
        const glm::vec3 room =
            project.GetTransformation()->TransformPositionToWorldSpace(Skeleton().GetVertex(node).position);
        const glm::vec3 local = m_kit->GetCore().GetVRWorldTransform()->InverseTransformPoint(room);
        m_kit->Controller(true).SetPose(local + glm::vec3(0.0f, 0.0f, 0.07f));
        m_kit->Frame(k_frame);
    }
    void Hold(Button button, float seconds)
    {
        m_kit->Press(true, button);
        for (float t = 0.0f; t < seconds - 1e-4f; t += k_frame)
            m_kit->Frame(k_frame);
        m_kit->Release(true, button);
    }
    std::vector<int64_t> Ready()
    {
        std::vector<int64_t> ready;
        for (const auto& [id, node] : Skeleton().GetContractedNodes())
            if (node.isReady)
                ready.push_back(id);
        return ready;
    }
    std::set<int64_t> Visited()
    {
        std::set<int64_t> visited;
        for (const auto& [id, node] : Skeleton().GetContractedNodes())
            if (node.isVisited)
                visited.insert(id);
        return visited;
    }
};

TEST_F(ProofreadToolGLTest, EveryBranchOfAnImportedNeuronIsVisitedUndoneAndKeptAcrossReopening)
{
    TestSupport::ConvertedStack stack("Neuron", {32, 32, 16});
    ASSERT_TRUE(stack.Converted()) << stack.Error();
    const std::string swc = (stack.Folder() / "cell.swc").string();
    std::ofstream(swc) << k_cell;
    {
        VoxelProject& project = m_kit->OpenProject(stack.ProjectFile());
        ProjectIO::CoordinateFrame frame(project.GetProjectFile().GetVoxelSize(), glm::ivec3(32, 32, 16));
        frame.SetOrigin(ProjectIO::CoordinateFrame::BottomLeft);
        frame.SetUnits(ProjectIO::CoordinateFrame::Voxels);
        ASSERT_TRUE(project.GetSWCManager()->IngestSWCs({swc}, "Neuron", frame));
    }
    Loaded(m_kit->ReopenProject());

    // The soma, the two forks and the four ends.
    std::set<int64_t> nodes;
    for (const auto& [id, node] : Skeleton().GetContractedNodes())
        nodes.insert(id);
    EXPECT_EQ(nodes, (std::set<int64_t>{1, 3, 5, 7, 10, 11, 12}));
    EXPECT_EQ(Visited(), std::set<int64_t>{1}) << "the soma, where proofreading starts";
    EXPECT_EQ(Ready(), (std::vector<int64_t>{3, 10}));

    // The user takes each node whose turn it is; an end moves the project so that the open branch is in front.
    int visits = 0;
    bool moved = false;
    for (std::vector<int64_t> ready = Ready(); !ready.empty() && visits < 20; ready = Ready())
    {
        const int64_t node = ready.front();
        SCOPED_TRACE(node);
        AimAt(node);
        ASSERT_EQ(Logic().GetNearestNode(), node) << "the node whose turn it is is highlighted";
        const glm::vec3 before = m_kit->OpenedProject()->GetTransformation()->GetTranslation();
        Hold(Button::Trigger, 0.2f);
        ++visits;
        EXPECT_TRUE(Skeleton().GetContractedNodes().at(node).isVisited);
        moved = moved || m_kit->OpenedProject()->GetTransformation()->GetTranslation() != before;
    }
    EXPECT_EQ(visits, 6);
    EXPECT_TRUE(moved) << "an end took the user on to an open branch";
    EXPECT_EQ(Visited(), nodes);
    EXPECT_EQ(Skeleton().GetVisitedCount(), 6);
    for (const SWCP::Vertex& vertex : Skeleton().GetGraph().vertices)
        EXPECT_TRUE(vertex.visited) << "vertex " << vertex.id << " of a visited branch";

    // Holding the touchpad undoes the last visit: that node is due again, and the store no longer lists it.
    const int64_t last = Skeleton().GetVisitHistory().back();
    AimAt(1);
    Hold(Button::Touchpad, 0.8f);
    EXPECT_FALSE(Skeleton().GetContractedNodes().at(last).isVisited);
    EXPECT_EQ(Ready(), std::vector<int64_t>{last});
    std::set<int64_t> expected = nodes;
    expected.erase(last);
    EXPECT_EQ(Visited(), expected);

    // Closed and opened again: the visits are back on the same nodes, the undone one still due.
    Loaded(m_kit->ReopenProject());
    EXPECT_EQ(Visited(), expected);
    EXPECT_EQ(Ready(), std::vector<int64_t>{last});
    AimAt(last);
    EXPECT_EQ(Logic().GetNearestNode(), last);
    Hold(Button::Trigger, 0.2f);
    EXPECT_EQ(Visited(), nodes);
}
} // namespace
