// A saved view card brings the whole view back: the card is taken from the running engine and stored, then the
// frame, the render settings, the project's place and the viewer are all changed; restoring the stored card opens
// the project again under the project viewer and finds the saved frame, settings, project pose and viewer.

#include <unistd.h>

#include <cmath>

#include <boost/filesystem.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>
#include <json/writer.h>

#include "AppTestSupport.h"
#include "App/Core.h"
#include "App/ExecutionDriver.h"
#include "App/tsApplication.h"
#include "DataLibraries/Cards/CardManager.h"
#include "VolumeRender/Octree/OctreeTestSupport.h"
#include "VolumeRender/RenderSchemes/RenderSchemes.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Scene/Projects/VoxelProject.h"
#include "Framework/VRWorldTransform.h"

namespace
{
namespace fs = boost::filesystem;

std::string Settings(const VoxelProject& project)
{
    return Json::writeString(Json::StreamWriterBuilder(), project.GetRenderSchemes()->Serialize());
}

void ExpectNear(const glm::vec3& a, const glm::vec3& b, const char* what)
{
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(a[i], b[i], 1e-4f) << what << " [" << i << "]";
}

TEST(CardRestoreGLTest, RestoringAStoredCardBringsBackFrameSettingsProjectPoseAndViewer)
{
    AppTest::UsePrivateHome("CardRestoreGLTest");
    AppTest::RequireDisplay();
    ASSERT_EQ(::chdir(TS_BINARY_DIR), 0);
    const fs::path folder = fs::temp_directory_path() / fs::unique_path("CardRestore-%%%%%%%%");
    fs::create_directories(folder);
    {
        ExecutionDriver driver;
        ASSERT_EQ(driver.Initialize(false, false), 0);
        tsApplication* app = driver.GetApp();
        Core* core = app->GetCore();
        const fs::path path = OctreeTest::MakeValueProject(folder, "Restored", 3, 1);
        const fs::path besidePath = OctreeTest::MakeValueProject(folder, "Beside", 1, 1);
        ASSERT_TRUE(app->OpenProjectByPath(path.string(), besidePath.string(), true));
        for (int frame = 0; frame < 50 && !core->GetCurrentProject(); ++frame)
            driver.Update();
        VoxelProject* project = core->GetCurrentProject();
        ASSERT_NE(project, nullptr);

        // The view to keep: frame 2, the second render mode, the project moved, turned and scaled, the viewer
        // moved and turned.
        project->LoadFrame(2, false);
        project->GetRenderSchemes()->SetCurrentRenderID(1);
        ITransformation* placement = project->GetTransformation();
        placement->SetTranslation(glm::vec3(0.3f, 1.2f, 1.1f));
        placement->SetRotation(glm::rotate(glm::mat4(1.0f), 0.7f, glm::vec3(0.0f, 0.0f, 1.0f)));
        placement->SetScale(0.8f);
        QV::VRWorldTransform* world = core->GetVRWorldTransform();
        world->SetAngle(0.4f);
        world->SetPosition(glm::vec3(1.0f, -2.0f, 0.0f));
        // The project beside it: its own render mode and place.
        VoxelProject* beside = core->GetAttachedProject();
        ASSERT_NE(beside, nullptr);
        beside->GetRenderSchemes()->SetCurrentRenderID(1);
        beside->GetTransformation()->SetTranslation(glm::vec3(-0.5f, 1.5f, 1.0f));
        const std::string besideSettings = Settings(*beside);
        driver.Update();
        CardManager* cards = core->GetCardManager();
        const CardRecord taken = cards->CreateCard();
        const std::string savedSettings = Settings(*project);
        const glm::vec3 savedViewer = world->TransformStoredPoint();
        const std::string id = CardManager::MakeCardId();
        ASSERT_TRUE(cards->SaveCardToDB("Restored", id, taken));
        const CardRecord stored = cards->GetCard("Restored", id);
        ASSERT_TRUE(stored.m_hasPose);
        EXPECT_EQ(stored.m_currentFrame, 2);

        // Everything changed.
        project->LoadFrame(0, false);
        project->GetRenderSchemes()->SetCurrentRenderID(0);
        placement->SetTranslation(glm::vec3(-2.0f, 0.0f, 0.5f));
        placement->SetRotation(glm::mat4(1.0f));
        placement->SetScale(1.5f);
        world->SetAngle(-1.0f);
        world->SetPosition(glm::vec3(4.0f, 4.0f, 0.0f));
        ASSERT_NE(Settings(*project), savedSettings);
        beside->GetRenderSchemes()->SetCurrentRenderID(0);
        beside->GetTransformation()->SetTranslation(glm::vec3(3.0f, 3.0f, 3.0f));

        cards->RestoreState(stored, true, true);
        driver.Update();
        MenuStateMachine* menus = core->GetMenuStateMachine();
        EXPECT_EQ(menus->GetStackTypes(), (std::vector<uint8_t>{0, 7}));
        VoxelProject* restored = core->GetCurrentProject();
        ASSERT_NE(restored, nullptr);
        EXPECT_EQ(restored->GetProjectName(), "Restored");
        EXPECT_EQ(restored->GetCurrentFrameId(), 2);
        EXPECT_EQ(restored->GetRenderSchemes()->GetCurrentRenderID(), 1);
        EXPECT_EQ(Settings(*restored), savedSettings);
        ITransformation* now = restored->GetTransformation();
        ExpectNear(now->GetTranslation(), glm::vec3(0.3f, 1.2f, 1.1f), "project position");
        EXPECT_NEAR(now->GetScale(), 0.8f, 1e-4f);
        const glm::mat4 turned = now->GetRotation();
        EXPECT_NEAR(std::atan2(turned[0][1], turned[0][0]), 0.7f, 1e-4f);
        // The viewer's tracked point stands where it stood, turned as it was.
        ExpectNear(world->TransformStoredPoint(), savedViewer, "viewer");
        EXPECT_NEAR(std::remainder(world->GetAngle() - 0.4f, 2.0f * float(M_PI)), 0.0f, 1e-4f);
        EXPECT_FALSE(core->GetCardManager()->GetIsRestoringSharedCard().first);
        // The attached project again, with its saved settings and place.
        VoxelProject* besideAgain = core->GetAttachedProject();
        ASSERT_NE(besideAgain, nullptr);
        EXPECT_EQ(besideAgain->GetProjectName(), "Beside");
        EXPECT_FALSE(besideAgain->GetIsCurrent());
        EXPECT_EQ(Settings(*besideAgain), besideSettings);
        ExpectNear(besideAgain->GetTransformation()->GetTranslation(), glm::vec3(-0.5f, 1.5f, 1.0f), "attached position");
    }
    boost::system::error_code error;
    fs::remove_all(folder, error);
}
}  // namespace
