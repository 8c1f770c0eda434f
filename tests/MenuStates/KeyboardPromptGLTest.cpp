// Renaming a landmark with the keyboard of the rename prompt, in the engine as the host runs it: the landmark
// page's rename opens the prompt on the in-room screen with the landmark's name, a frame lays it out and draws
// it, its keys are pressed as the desktop mouse presses them (a ray of pointer 0 through the key, down and up on
// the screen's cursor) and with the other hand's controller (its pointer aimed at the key, the trigger through
// the tool chain), and "Rename" stores the typed name: the landmark export reads it. The prompt's picture is written to
// <build>/menu-pictures/keyboard-prompt.png.

#include <unistd.h>

#include <cmath>
#include <fstream>
#include <list>
#include <memory>
#include <sstream>
#include <string>

#include <glm/glm.hpp>
#include <gtest/gtest.h>

#include "Application/AppTestSupport.h"
#include "Application/Core.h"
#include "Application/ExecutionDriver.h"
#include "Application/tsApplication.h"
#include "Foundation/LandmarkManager/LandmarkManager.h"
#include "GLTestSupport.h"
#include "MenuStates/MenuStateMachine.h"
#include "Projects/Leaves/DeviceChoiceState.h"
#include "Projects/VoxelProject.h"
#include "QV/GUI/GUIElement.h"
#include "QV/GUI/GUITextbox.h"
#include "QV/GL/QVFBO.h"
#include "QV/VRWorldTransform.h"
#include "Support/ConvertedStack.h"
#include "Support/ScratchFolder.h"
#include "Support/ScriptedController.h"
#include "Toolchain/Components/LandmarkTool/LandmarkToolLogic.h"
#include "Toolchain/Components/LandmarkTool/LandmarkToolMenuHandler.h"
#include "Toolchain/Tool.h"
#include "Toolchain/Toolchain.h"
#include "VirtualDisplay/VirtualDisplay.h"

namespace
{
using Button = QV::VR::IController::Button;

class KeyboardPromptGLTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        AppTest::UsePrivateHome("KeyboardPromptGLTest");
        ASSERT_EQ(::chdir(TS_BINARY_DIR), 0);
    }
    void SetUp() override { AppTest::RequireDisplay(); }
};

// A ray from in front of a panel of the in-room screen through the point of the view at `at` (view units).
std::pair<glm::vec3, glm::vec3> RayToView(VirtualDisplay& display, int32_t view, const glm::vec2& at)
{
    const glm::mat4 world = display.GetPlacement() * display.GetViewMatrix(view);
    const glm::vec3 centre(world[3]);
    const glm::vec3 normal = glm::normalize(-glm::vec3(world[2]));
    const glm::vec3 origin = centre - 0.5f * normal;
    // The panel's half extents, measured with a probe a little right of and above the centre.
    const glm::vec3 probeLocal(0.01f, 0.01f, 0.0f);
    const glm::vec3 probe = glm::vec3(world * glm::vec4(probeLocal, 1.0f));
    const MenuViewIntersection hit = display.GetIntersection(origin, glm::normalize(probe - origin), 0, true, true);
    const glm::vec2 half(probeLocal.x / hit.normalizedPosition.x, probeLocal.y / hit.normalizedPosition.y);
    const float aspect = display.GetAspect(view);
    const glm::vec3 local(at.x / aspect * half.x, at.y * half.y, 0.0f);
    const glm::vec3 target = glm::vec3(world * glm::vec4(local, 1.0f));
    return {origin, glm::normalize(target - origin)};
}

std::string ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST_F(KeyboardPromptGLTest, ALandmarkIsRenamedWithTheKeyboardByMouseAndControllerAndExportedSo)
{
    TestSupport::ConvertedStack stack("Keyboard", {16, 16, 4});
    ASSERT_TRUE(stack.Converted()) << stack.Error();
    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false, false), 0);
    tsApplication* app = driver.GetApp();
    Core* core = app->GetCore();
    ASSERT_TRUE(core && core->HasGraphics());
    MenuStateMachine* menus = core->GetMenuStateMachine();
    VirtualDisplay* display = core->GetVirtualDisplay();
    ASSERT_NE(menus, nullptr);
    ASSERT_NE(display, nullptr);
    auto chain = std::dynamic_pointer_cast<Toolchain>(menus->GetToolchain());
    ASSERT_NE(chain, nullptr);
    // Two hands, as a headset gives them, unless the window's device has its own.
    std::list<QV::VR::IControllerPtr> controllers;
    if (!chain->GetController())
    {
        controllers = {std::make_shared<TestSupport::ScriptedController>(true),
                       std::make_shared<TestSupport::ScriptedController>(false)};
        chain->SetControllers(&controllers, controllers.front(), controllers.back());
        display->SetControllers(controllers.front(), controllers.back());
    }
    const QV::VR::IControllerPtr right = chain->GetController();
    const QV::VR::IControllerPtr left = chain->GetOtherController();
    ASSERT_NE(right, nullptr);
    display->SetControllers(right, left);
    ASSERT_TRUE(app->OpenProjectByPath(stack.ProjectFile(), "", true));
    VoxelProject* project = nullptr;
    for (int frame = 0; frame < 50 && !project; ++frame)
    {
        driver.Update();
        project = core->GetCurrentProject();
    }
    ASSERT_NE(project, nullptr);
    driver.BringForeground();
    driver.Update();

    LandmarkManager& landmarks = *project->GetLandmarkManager();
    const LandmarkManager::PointLandmarkPtr landmark = landmarks.CreateLandmark("LM1", glm::ivec3(255, 0, 0), false);
    MenuToolDisplay shown;
    ASSERT_TRUE(chain->SetHandTool(true, "LandmarkTool", shown));
    ASSERT_TRUE(chain->SetHandTool(false, "None", shown));
    std::shared_ptr<Tool> tool = chain->GetActiveTool(right);
    ASSERT_EQ(tool->GetName(), "LandmarkTool");
    tool->GetComponent<LandmarkToolLogic>()->SetCurrentLandmark(LandmarkManager::LandmarkSelection(landmark));
    // The landmark page is on the open menus, where the user presses its rename button.
    menus->SetIsMenuOpen(true);
    QV::BasicEvents::GUIAction rename;
    rename.action = "rename_landmark";
    tool->GetComponent<LandmarkToolMenuHandler>()->OnGUIAction(rename);
    ASSERT_TRUE(display->IsViewVisible(MenuStateMachine::k_promptView));
    QV::GUIElement* prompt = menus->GetPromptRoot();
    ASSERT_NE(prompt, nullptr);
    auto* box = dynamic_cast<QV::GUITextbox*>(prompt->GetElement("Textbox"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->GetText(), "LM1");
    driver.Update();

    // The prompt as drawn: every key inside the panel.
    {
        QV::FBO* buffer = display->GetFrameBuffer(MenuStateMachine::k_promptView);
        int32_t width = 0, height = 0;
        buffer->GetSize(width, height);
        buffer->BindForRead();
        const TestSupport::Picture picture = TestSupport::ReadPixels(width, height);
        QV::FBO::BindDefault();
        TestSupport::WritePng(boost::filesystem::path(TS_BINARY_DIR) / "menu-pictures" / "keyboard-prompt.png",
                              picture);
    }
    const float aspect = display->GetAspect(MenuStateMachine::k_promptView);
    const auto keyCentre = [&](const std::string& name)
    {
        QV::GUIElement* key = prompt->GetElement(name);
        EXPECT_NE(key, nullptr) << name;
        const glm::vec2 centre = key ? key->GetLayoutCentre() : glm::vec2(9.0f);
        EXPECT_LT(std::abs(centre.x), aspect) << name;
        EXPECT_LT(std::abs(centre.y), 1.0f) << name;
        return centre;
    };

    // The desktop mouse: the screen's cursor 0 moves onto the key, goes down and up.
    const auto click = [&](const std::string& name)
    {
        const auto [origin, direction] = RayToView(*display, MenuStateMachine::k_promptView, keyCentre(name));
        const MenuViewIntersection hit = display->GetIntersection(origin, direction, 0, menus->IsMenuOpen(), false);
        ASSERT_EQ(hit.view, MenuStateMachine::k_promptView) << name;
        display->CursorMove(hit);
        display->CursorDown(hit);
        display->CursorUp(hit);
    };
    // The left controller (the one the tool chain holds now), its hand holding no tool: its pointer
    // aimed at the key, the trigger pressed and released.
    const auto press = [&](const std::string& name)
    {
        const QV::VR::IControllerPtr hand = chain->GetOtherController();
        const QV::VR::IControllerPtr other = chain->GetController();
        ASSERT_NE(hand, nullptr);
        // Where the pointer sits on the controller: its turn and its offset at the identity pose.
        hand->SetPosition(glm::vec3(0.0f));
        hand->SetTransform(glm::mat4(1.0f));
        const glm::mat3 tilt(hand->GetPointerTransform());
        const glm::vec3 tipOffset = hand->GetPointerOrigin();
        const auto [origin, direction] = RayToView(*display, MenuStateMachine::k_promptView, keyCentre(name));
        const QV::VRWorldTransform* world = core->GetVRWorldTransform();
        const glm::mat3 toDevice = glm::inverse(glm::mat3(world ? world->GetMatrix() : glm::mat4(1.0f)));
        const glm::vec3 back = -glm::normalize(toDevice * direction);
        const glm::vec3 side = glm::normalize(glm::cross(glm::vec3(0.0f, 1.0f, 0.0f), back));
        const glm::mat3 pointer(side, glm::cross(back, side), back);
        const glm::mat3 rotation = pointer * glm::inverse(tilt);
        const glm::vec3 start = world ? world->InverseTransformPoint(origin) : origin;
        hand->SetPosition(start - rotation * tipOffset);
        hand->SetTransform(glm::mat4(rotation));
        // The device hands the screen its controllers every frame; the window's device has none.
        display->SetControllers(other, hand);
        const MenuViewIntersection aimed = display->GetIntersection(hand, menus->IsMenuOpen());
        ASSERT_EQ(aimed.view, MenuStateMachine::k_promptView) << name;
        // The hand's frame, as a headset runs it: the pointer's cursor moves onto the key.
        DeviceChoice::SetStateQuery([](const Core*) { return 3; });
        chain->Update(1.0f / 90.0f);
        hand->SetButtonState(Button::Trigger, 2);
        chain->OnPress(hand, other, Button::Trigger);
        hand->SetButtonState(Button::Trigger, 0);
        chain->OnUnpress(hand, other, Button::Trigger);
        DeviceChoice::SetStateQuery({});
    };

    click("KeyClear");
    EXPECT_EQ(box->GetText(), "");
    for (const char* key : {"KeyShift", "KeyO", "KeyB", "KeyE", "KeyX"})
        click(key);
    EXPECT_EQ(box->GetText(), "Obex") << "shift made the first letter a capital, and only the first";
    press("Key2");
    press("KeyX");
    press("KeyBack");
    EXPECT_EQ(box->GetText(), "Obex2");
    press("KeySpace");
    click("KeyBack");
    EXPECT_EQ(box->GetText(), "Obex2");

    press("Option2Button");
    for (int frame = 0; frame < 5 && landmark->label != "Obex2"; ++frame)
        driver.Update();
    EXPECT_FALSE(display->IsViewVisible(MenuStateMachine::k_promptView));
    EXPECT_EQ(landmark->label, "Obex2");
    TestSupport::ScratchFolder folder("KeyboardPromptExport");
    const std::string exported = (folder.Path() / "landmarks.csv").string();
    ASSERT_TRUE(landmarks.DumpBasicCSV(exported));
    EXPECT_EQ(ReadFile(exported), "LABEL,R,G,B,Type,ExtraX,ExtraY\n\"Obex2\",255,0,0,Point\n");
    driver.Update();
}
}  // namespace
