// The virtual display in the application's scene drawing: a view filled with a colour shows up as a panel in the
// picture where the display's placement puts it, while the menu is open, and not at all while it is closed.

#include <unistd.h>

#include <glm/glm.hpp>
#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "App/Core.h"
#include "App/ExecutionDriver.h"
#include "App/tsApplication.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Render/Scene/QVCamera.h"
#include "Interface/VirtualDisplay/VirtualDisplay.h"

namespace
{
class VirtualDisplaySceneGLTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        AppTest::UsePrivateHome("VirtualDisplaySceneGLTest");
        ASSERT_EQ(::chdir(TS_BINARY_DIR), 0);
    }
    void SetUp() override { AppTest::RequireDisplay(); }
};

TEST_F(VirtualDisplaySceneGLTest, MainViewIsDrawnWhereThePlacementPutsItWhileTheMenuIsOpen)
{
    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false, false), 0);
    ASSERT_TRUE(driver.IsWindowEnabled());
    tsApplication* app = driver.GetApp();
    Core* core = app->GetCore();
    VirtualDisplay* display = core->GetVirtualDisplay();
    ASSERT_NE(display, nullptr);
    ConfigManager::SetIntVariable("skyboxID", -2);
    ConfigManager::SetIntVariable("greenScreenColorARGB", int(0xFF000000u));

    // The main view in plain yellow; the first frame places the display in front of the camera.
    driver.BringForeground();
    driver.Update();
    glClearColor(1.0f, 1.0f, 0.0f, 1.0f);
    display->Bind(0);
    display->UnBind();

    constexpr int k_w = 160, k_h = 120;
    auto yellowAt = [](const Raster& raster, int x, int y)
    {
        const uint8_t* pixel = raster.GetScanLinePtr(y, 0) + x * 3;  // row 0 is the bottom row
        return pixel[0] > 200 && pixel[1] > 200 && pixel[2] < 60;
    };
    auto countYellow = [&](const Raster& raster)
    {
        int count = 0;
        for (int y = 0; y < k_h; ++y)
            for (int x = 0; x < k_w; ++x)
                count += yellowAt(raster, x, y);
        return count;
    };

    core->GetMenuStateMachine()->SetIsMenuOpen(false, false);
    const Raster closed = app->OffScreenRender(glm::tvec2<int>(k_w, k_h), false, 60.0f, false);
    ASSERT_TRUE(closed.Valid());
    EXPECT_EQ(countYellow(closed), 0);

    core->GetMenuStateMachine()->SetIsMenuOpen(true, false);
    const Raster open = app->OffScreenRender(glm::tvec2<int>(k_w, k_h), false, 60.0f, false);
    ASSERT_TRUE(open.Valid());
    const QV::Camera& camera = *core->GetCamera();
    const glm::mat4 toClip =
        *camera.GetProjectionMatrix() * *camera.GetViewProjectionMatrix() * display->GetPlacement();
    auto pixelOf = [&](float x, float y)
    {
        const glm::vec4 clip = toClip * glm::vec4(x, y, 0.0f, 1.0f);
        const glm::vec2 ndc = glm::vec2(clip) / clip.w;
        return glm::ivec2(int((ndc.x * 0.5f + 0.5f) * k_w), int((ndc.y * 0.5f + 0.5f) * k_h));
    };
    const glm::vec2 size = display->GetSize();
    const float halfWidth = size.x * std::sin(0.5f);
    // Inside the panel's rectangle yellow, just outside it not.
    for (const glm::vec2 inside : {glm::vec2(0.0f), glm::vec2(0.8f * halfWidth, 0.8f * size.y),
                                   glm::vec2(-0.8f * halfWidth, -0.8f * size.y)})
    {
        const glm::ivec2 at = pixelOf(inside.x, inside.y);
        ASSERT_TRUE(at.x >= 0 && at.x < k_w && at.y >= 0 && at.y < k_h) << at.x << "," << at.y;
        EXPECT_TRUE(yellowAt(open, at.x, at.y)) << at.x << "," << at.y;
    }
    for (const glm::vec2 outside : {glm::vec2(1.15f * halfWidth, 0.0f), glm::vec2(0.0f, 1.15f * size.y)})
    {
        const glm::ivec2 at = pixelOf(outside.x, outside.y);
        if (at.x >= 0 && at.x < k_w && at.y >= 0 && at.y < k_h)
        {
            EXPECT_FALSE(yellowAt(open, at.x, at.y)) << at.x << "," << at.y;
        }
    }
    core->GetMenuStateMachine()->SetIsMenuOpen(false, false);
}
}  // namespace
