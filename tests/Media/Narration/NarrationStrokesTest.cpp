// A snapshot taken while a hand draws holds the stroke being drawn beside the project's finished strokes, so a
// seek to it shows the half-drawn line the narrator was drawing.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "App/AppTestSupport.h"
#include "App/CoreNarrationHost.h"
#include "Annotations/DrawingManager/DrawingManager.h"
#include "Media/Narration/NarrationFileWriter.h"
#include "Media/Narration/NarrationPlayer.h"
#include "Scene/Projects/SceneTestSupport.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Support/ToolPageKit.h"
#include "Support/ToolTestKit.h"
#include "Toolchain/Components/DrawingTool/DrawingToolLogic.h"
#include "Toolchain/Tool.h"

namespace
{
using Button = QV::VR::IController::Button;

const char* const k_drawingTools = R"(<tools>
  <tool name="None" order="0"><component class="DefaultToolScene"/></tool>
  <tool name="DrawingTool" order="1">
    <component class="DefaultToolScene" inputmode="always"/>
    <component class="DrawingToolLogic" inputmode="queue" priority="20"/>
    <component class="DrawingToolMenuHandler" inputmode="queue" priority="15"/>
    <component class="RadialMenuComponent" inputmode="queue" priority="3"/>
  </tool>
</tools>)";

class NarrationStrokesTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { TestSupport::SetUpToolPageSuite("NarrationStrokesTest"); }
    void SetUp() override
    {
        TestSupport::ToolPageSetup setup;
        setup.tools = k_drawingTools;
        setup.primary = "DrawingTool";
        setup.secondary = "DrawingTool";
        setup.narration = true;
        m_kit = TestSupport::MakeToolPageKit(setup);
    }
    void TearDown() override { m_kit.reset(); }

    // The right pointer's tip at a room point (the controller unrotated, the tip 0.07 along -z from it).
    void AimRoom(const glm::vec3& room) { m_kit->Controller(true).SetPose(room + glm::vec3(0.0f, 0.0f, 0.07f)); }

    std::unique_ptr<TestSupport::TwoHandToolchain> m_kit;
};

TEST_F(NarrationStrokesTest, ASnapshotHoldsTheStrokeAHandIsDrawingBesideTheFinishedOnes)
{
    Core& core = m_kit->GetCore();
    NarrationPlayer& player = *core.GetNarrationPlayer();
    auto ownHost = std::make_unique<CoreNarrationHost>(&core);
    ownHost->SetToolchain(m_kit->SharedChain());
    player.SetHost(std::move(ownHost));
    MultiplayerClient& client = *core.GetMultiplayerClient();
    DrawingManager& drawings = *m_kit->Project().GetDrawingManager();
    drawings.AddStroke({DrawingManager::DrawingNode{}});
    const DrawingManager::DrawingStrokes finished = drawings.GetLocalStrokes();
    ASSERT_EQ(finished.size(), 1u);

    const auto step = [&](float dt)
    {
        m_kit->Frame(1.0f / 90.0f);
        client.Update(dt);
        player.Update(dt);
    };
    player.RecordWithCountdown("drawn");
    while (player.GetState() != NarrationPlayer::Recording)
        step(1.0f);
    // The trigger goes down and the tip moves: a stroke is being drawn, not yet finished, at the 3-second
    // snapshot.
    const glm::vec3 start(0.1f, 0.2f, 0.3f);
    AimRoom(start);
    step(0.5f);
    m_kit->Press(true, Button::Trigger);
    for (int i = 1; i <= 8; ++i)
    {
        AimRoom(start + glm::vec3(0.01f * float(i), 0.0f, 0.0f));
        step(0.5f);
    }
    const DrawingToolLogic& logic = *m_kit->GetActiveTool(true)->GetComponent<DrawingToolLogic>();
    ASSERT_TRUE(logic.IsDrawing());
    const DrawingManager::DrawingNodes drawing = logic.GetCurrentStroke();
    ASSERT_GE(drawing.size(), 2u);
    ASSERT_GE(player.GetElapsedSeconds(), 3.0);
    m_kit->Release(true, Button::Trigger);
    step(0.1f);
    ASSERT_TRUE(player.StopRecording());
    ASSERT_TRUE(player.SaveRecording());

    const NarrationFile saved = player.ReadNarrationFile("drawn");
    ASSERT_GE(saved.narrationIndex.size(), 2u);
    // The first snapshot holds the finished stroke alone; the one at 3 s the stroke then being drawn after it
    // (the nodes it had when the snapshot was taken: a prefix of the last ones).
    EXPECT_EQ(saved.narrationIndex.at(-1.0).drawingNodes.size(), 1u);
    const auto third = saved.narrationIndex.lower_bound(2.99);
    ASSERT_NE(third, saved.narrationIndex.end());
    const NarrationFile::Strokes& strokes = third->second.drawingNodes;
    ASSERT_EQ(strokes.size(), 2u);
    EXPECT_EQ(strokes[0].size(), finished[0].size());
    ASSERT_FALSE(strokes[1].empty());
    ASSERT_LE(strokes[1].size(), drawing.size());
    for (size_t i = 0; i < strokes[1].size(); ++i)
        EXPECT_EQ(strokes[1][i].position, drawing[i].position) << i;
}
} // namespace
