// Picking a tool from the tool list with the laser, end to end in the engine as the host runs it: the right tool
// bar's dropdown opens the list, a frame lays it out and draws it, a ray from in front of the panel to the
// entry's centre is pressed and released through the virtual display's cursor, and the tool becomes the right
// hand's active tool in the real tool chain, shown on its slot button. The list's picture is written to
// <build>/menu-pictures/tool-list.png.

#include <unistd.h>

#include <glm/glm.hpp>
#include <gtest/gtest.h>

#include "App/AppTestSupport.h"
#include "App/Core.h"
#include "App/ExecutionDriver.h"
#include "App/tsApplication.h"
#include "GLTestSupport.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Render/GUI/GUIButton.h"
#include "Render/GUI/GUILabel.h"
#include "Render/GL/QVFBO.h"
#include "Support/ScriptedController.h"
#include "Toolchain/Tool.h"
#include "Toolchain/Toolchain.h"
#include "Interface/VirtualDisplay/VirtualDisplay.h"

namespace
{
class ToolListPickGLTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        AppTest::UsePrivateHome("ToolListPickGLTest");
        ASSERT_EQ(::chdir(TS_BINARY_DIR), 0);
    }
    void SetUp() override { AppTest::RequireDisplay(); }
};

// A ray from in front of the tool-list panel through the point of the view at `at` (view units).
std::pair<glm::vec3, glm::vec3> RayToToolList(VirtualDisplay& display, const glm::vec2& at)
{
    const glm::mat4 world = display.GetPlacement() * display.GetViewMatrix(8);
    const glm::vec3 centre(world[3]);
    const glm::vec3 normal = glm::normalize(-glm::vec3(world[2]));
    const glm::vec3 origin = centre - 0.5f * normal;
    // The panel's half extents, measured with a probe a little right of and above the centre.
    const glm::vec3 probeLocal(0.01f, 0.01f, 0.0f);
    const glm::vec3 probe = glm::vec3(world * glm::vec4(probeLocal, 1.0f));
    const MenuViewIntersection hit = display.GetIntersection(origin, glm::normalize(probe - origin), 0, true, true);
    const glm::vec2 half = probeLocal.x / hit.normalizedPosition.x * glm::vec2(1.0f, 0.0f) +
                           probeLocal.y / hit.normalizedPosition.y * glm::vec2(0.0f, 1.0f);
    const float aspect = display.GetAspect(8);
    const glm::vec3 local(at.x / aspect * half.x, at.y * half.y, 0.0f);
    const glm::vec3 target = glm::vec3(world * glm::vec4(local, 1.0f));
    return {origin, glm::normalize(target - origin)};
}

TEST_F(ToolListPickGLTest, ALaserPickFromTheListMakesTheToolTheRightHandsActiveTool)
{
    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false, false), 0);
    tsApplication* app = driver.GetApp();
    Core* core = app->GetCore();
    MenuStateMachine* menus = core->GetMenuStateMachine();
    VirtualDisplay* display = core->GetVirtualDisplay();
    ASSERT_NE(menus, nullptr);
    ASSERT_NE(display, nullptr);
    auto chain = std::dynamic_pointer_cast<Toolchain>(menus->GetToolchain());
    ASSERT_NE(chain, nullptr);
    // Two hands, as a headset gives them (the desktop window has none of its own).
    std::list<QV::VR::IControllerPtr> controllers;
    if (!chain->GetController())
    {
        controllers = {std::make_shared<TestSupport::ScriptedController>(true),
                       std::make_shared<TestSupport::ScriptedController>(false)};
        chain->SetControllers(&controllers, controllers.front(), controllers.back());
    }
    driver.BringForeground();
    driver.Update();
    const std::string before = chain->GetPrimaryToolName();
    const std::string wanted = before == "CountingTool" ? "CutplaneTool" : "CountingTool";

    // The right tool bar's first dropdown opens the list for the right hand.
    QV::BasicEvents::GUIAction open;
    open.action = "tool1_dropdown_right";
    core->GetEventManager()->Dispatch(open, 256);
    ASSERT_TRUE(display->IsViewVisible(8));
    ASSERT_TRUE(display->GetIsToolListPrimary());
    driver.Update();

    QV::GUIElement* entry = nullptr;
    for (QV::GUIElement* candidate : menus->GetToolListContainer()->GetChildren())
        if (dynamic_cast<QV::GUIButton*>(candidate)->GetArgument() == wanted)
            entry = candidate;
    ASSERT_NE(entry, nullptr) << wanted << " is not in the list";
    EXPECT_EQ(dynamic_cast<QV::GUIButton*>(entry)->GetAction(), "tool_list_buttom_action_primary");

    // The list as drawn: the entry is where the layout put it, inside the panel.
    QV::FBO* buffer = display->GetFrameBuffer(8);
    int32_t width = 0, height = 0;
    buffer->GetSize(width, height);
    buffer->BindForRead();
    const TestSupport::Picture picture = TestSupport::ReadPixels(width, height);
    QV::FBO::BindDefault();
    TestSupport::WritePng(boost::filesystem::path(TS_BINARY_DIR) / "menu-pictures" / "tool-list.png", picture);
    const glm::vec2 centre = entry->GetLayoutCentre();
    const float aspect = display->GetAspect(8);
    ASSERT_LT(std::abs(centre.x), aspect);
    ASSERT_LT(std::abs(centre.y), 1.0f);

    const auto [origin, direction] = RayToToolList(*display, centre);
    const MenuViewIntersection hit = display->GetIntersection(origin, direction, 0, true, true);
    ASSERT_EQ(hit.view, 8);
    ASSERT_GT(hit.distance, 0.0f);
    EXPECT_NEAR(hit.normalizedPosition.x * aspect, centre.x, 1e-3f);
    EXPECT_NEAR(hit.normalizedPosition.y, centre.y, 1e-3f);
    display->CursorMove(hit);
    display->CursorDown(hit);
    display->CursorUp(hit);

    EXPECT_EQ(chain->GetPrimaryToolName(), wanted);
    EXPECT_EQ(chain->GetActiveTool(chain->GetController())->GetName(), wanted);
    EXPECT_FALSE(display->IsViewVisible(8));
    // The slot's button shows the tool, and the dropdown is released with the closed list.
    QV::GUIElement* bar = menus->GetFurnitureRoot(2);
    const int32_t slot = chain->GetActiveSlot(true);
    QV::GUIElement* button = bar->GetElement("Tool" + std::to_string(slot + 1) + "Button");
    EXPECT_EQ(dynamic_cast<QV::GUILabel*>(button->GetElement("Name"))->GetText(),
              chain->GetFactory().FindTool(wanted)->GetDisplayName());
    EXPECT_FALSE(bar->GetElement("ToolListDropdownButton1")->IsSelected());
    driver.Update();
}
}  // namespace
