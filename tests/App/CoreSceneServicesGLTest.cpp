// The scene services a graphics Core creates for the projects: its geometry renderer, the room, the key-frame
// manager, the world state and the multiplayer client; and a project updated by the frame with them.

#include <algorithm>
#include <cstdlib>

#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "SceneObjects/InteractiveObject/InteractiveObject.h"
#include "SceneObjects/InteractiveObject/ObjectScene.h"
#include "Interface/VirtualDisplay/VirtualDisplay.h"
#include "App/Core.h"
#include "App/HUD.h"
#include "App/ExecutionDriver.h"
#include "App/tsApplication.h"
#include "Support/RecordingCallback.h"
#include "Support/RecordingSceneObjects.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Scene/Projects/VoxelProject.h"
#include "Scene/Room/RoomManager.h"
#include "Multiplayer/StateSync/WorldState.h"

namespace
{

class CoreSceneServicesGLTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { AppTest::UsePrivateHome("CoreSceneServicesGLTest"); }
    void SetUp() override
    {
        AppTest::RequireDisplay();
        TestSupport::RecordSceneObjects();
    }
};

TEST_F(CoreSceneServicesGLTest, GraphicsCoreCreatesTheSceneServices)
{
    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false, false), 0);
    Core* core = driver.GetApp()->GetCore();
    ASSERT_NE(core, nullptr);

    ASSERT_NE(core->GetGeometryRenderer(), nullptr);
    const auto& calls = TestSupport::Recorded(core->GetGeometryRenderer())->GetCalls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].name, "InitShaders");
    ASSERT_NE(core->GetRoom(), nullptr);
    {
        // The room shows the front end's progress bar on the core's head-up display too.
        TestSupport::RecordingCallback open, close;
        RoomManager& room = *core->GetRoom();
        room.SetProgressBarCallback(&open);
        room.SetCloseProgressBarCallback(&close);
        ASSERT_NE(core->GetHUD(), nullptr);
        room.OpenProgressBar("Loading");
        EXPECT_TRUE(core->GetHUD()->IsProgressBarVisible());
        room.CloseProgressBar();
        EXPECT_FALSE(core->GetHUD()->IsProgressBarVisible());
        room.SetProgressBarCallback(nullptr);
        room.SetCloseProgressBarCallback(nullptr);
    }
    ASSERT_NE(core->GetKeyFrameManager(), nullptr);
    EXPECT_FALSE(core->GetKeyFrameManager()->GetIsCapturing());
    ASSERT_NE(core->GetWorldState(), nullptr);
    EXPECT_EQ(core->GetWorldState()->GetGlobalState().skyboxID, -1);
    ASSERT_NE(core->GetMultiplayerClient(), nullptr);
    EXPECT_EQ(core->GetMultiplayerClient()->GetState(), MultiplayerClient::Offline);

    // The narrator's display stands beside the main one, each grabbed by a handle of its own in the scene.
    VirtualDisplay* narrator = core->GetNarratorVirtualDisplay();
    ASSERT_NE(narrator, nullptr);
    ASSERT_NE(narrator, core->GetVirtualDisplay());
    ASSERT_NE(narrator->GetHandleObject(), nullptr);
    EXPECT_NE(narrator->GetHandleObject(), core->GetVirtualDisplay()->GetHandleObject());
    const auto grabbable = core->GetObjectScene()->GetGroup("Default");
    EXPECT_NE(std::find(grabbable.begin(), grabbable.end(), narrator->GetHandleObject()), grabbable.end());

    // A project of this Core gets its managers and renderers, and is updated by the frame.
    auto* project = new VoxelProject(core);
    core->SetProject(project);
    ASSERT_NE(project->GetGrFront(), nullptr);
    ASSERT_NE(project->GetRayCaster(), nullptr);
    IGeometryRenderer* first = project->GetGrFront();
    // The first update shows the other renderer at once.
    driver.Update();
    EXPECT_NE(project->GetGrFront(), first);
}

} // namespace
