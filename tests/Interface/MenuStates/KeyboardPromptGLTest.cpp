// Renaming a landmark with the keyboard of the rename prompt, in the engine as the host runs it: the landmark
// page's rename opens the prompt on the in-room screen with the landmark's name, a frame lays it out and draws
// it, its keys are pressed as the desktop mouse presses them (a ray of pointer 0 through the key, down and up on
// the screen's cursor) and with a hand's controller (its pointer aimed at the key, the trigger through the tool
// chain): the other hand's, and the hand's that holds the landmark or the label tool, whose trigger would
// otherwise place a landmark or a label. "Rename" stores the typed name: the landmark export reads it. The
// prompt's picture is written to <build>/menu-pictures/keyboard-prompt.png.

#include <unistd.h>

#include <cctype>
#include <cmath>
#include <fstream>
#include <list>
#include <memory>
#include <sstream>
#include <string>

#include <glm/glm.hpp>
#include <gtest/gtest.h>

#include "App/AppTestSupport.h"
#include "App/Core.h"
#include "App/ExecutionDriver.h"
#include "App/tsApplication.h"
#include "Annotations/LabelManager/LabelManager.h"
#include "Annotations/LandmarkManager/LandmarkManager.h"
#include "GLTestSupport.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Scene/Projects/SceneTestSupport.h"
#include "Support/RecordingDeviceChoice.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUITextbox.h"
#include "Render/GL/QVFBO.h"
#include "Framework/VRWorldTransform.h"
#include "Support/ConvertedStack.h"
#include "Support/ScratchFolder.h"
#include "Support/ScriptedController.h"
#include "Toolchain/Components/LandmarkTool/LandmarkToolLogic.h"
#include "Toolchain/Components/LandmarkTool/LandmarkToolMenuHandler.h"
#include "Toolchain/Tool.h"
#include "Toolchain/Toolchain.h"
#include "Interface/VirtualDisplay/VirtualDisplay.h"

namespace
{
using Button = QV::VR::IController::Button;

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

class KeyboardPromptGLTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        AppTest::UsePrivateHome("KeyboardPromptGLTest");
        ASSERT_EQ(::chdir(TS_BINARY_DIR), 0);
    }
    void SetUp() override { AppTest::RequireDisplay(); }

    // The engine with a converted project open, in the foreground, with two hands, and the landmark "LM1".
    void Start()
    {
        m_stack = std::make_unique<TestSupport::ConvertedStack>("Keyboard", glm::ivec3(16, 16, 4));
        ASSERT_TRUE(m_stack->Converted()) << m_stack->Error();
        ASSERT_EQ(m_driver.Initialize(false, false), 0);
        m_app = m_driver.GetApp();
        m_core = m_app->GetCore();
        ASSERT_TRUE(m_core && m_core->HasGraphics());
        m_menus = m_core->GetMenuStateMachine();
        m_display = m_core->GetVirtualDisplay();
        ASSERT_NE(m_menus, nullptr);
        ASSERT_NE(m_display, nullptr);
        m_chain = std::dynamic_pointer_cast<Toolchain>(m_menus->GetToolchain());
        ASSERT_NE(m_chain, nullptr);
        // Two hands, as a headset gives them, unless the window's device has its own.
        if (!m_chain->GetController())
        {
            m_controllers = {std::make_shared<TestSupport::ScriptedController>(true),
                             std::make_shared<TestSupport::ScriptedController>(false)};
            m_chain->SetControllers(&m_controllers, m_controllers.front(), m_controllers.back());
            m_display->SetControllers(m_controllers.front(), m_controllers.back());
        }
        ASSERT_NE(m_chain->GetController(), nullptr);
        m_display->SetControllers(m_chain->GetController(), m_chain->GetOtherController());
        ASSERT_TRUE(m_app->OpenProjectByPath(m_stack->ProjectFile(), "", true));
        for (int frame = 0; frame < 50 && !m_project; ++frame)
        {
            m_driver.Update();
            m_project = m_core->GetCurrentProject();
        }
        ASSERT_NE(m_project, nullptr);
        m_driver.BringForeground();
        m_driver.Update();
        m_landmark = m_project->GetLandmarkManager()->CreateLandmark("LM1", glm::ivec3(255, 0, 0), false);
    }

    // The landmark page of the tool in that hand renames its current landmark (LM1): the prompt opens on the open
    // menus, and a frame lays it out.
    QV::GUITextbox* OpenRename(bool primary)
    {
        std::shared_ptr<Tool> tool = m_chain->GetActiveTool(primary ? m_chain->GetController()
                                                                    : m_chain->GetOtherController());
        EXPECT_EQ(tool->GetName(), "LandmarkTool");
        tool->GetComponent<LandmarkToolLogic>()->SetCurrentLandmark(LandmarkManager::LandmarkSelection(m_landmark));
        m_menus->SetIsMenuOpen(true);
        QV::BasicEvents::GUIAction rename;
        rename.action = "rename_landmark";
        tool->GetComponent<LandmarkToolMenuHandler>()->OnGUIAction(rename);
        EXPECT_TRUE(m_display->IsViewVisible(MenuStateMachine::k_promptView));
        QV::GUIElement* prompt = m_menus->GetPromptRoot();
        auto* box = dynamic_cast<QV::GUITextbox*>(prompt ? prompt->GetElement("Textbox") : nullptr);
        EXPECT_NE(box, nullptr);
        m_driver.Update();
        return box;
    }

    glm::vec2 KeyCentre(const std::string& name)
    {
        QV::GUIElement* prompt = m_menus->GetPromptRoot();
        QV::GUIElement* key = prompt ? prompt->GetElement(name) : nullptr;
        EXPECT_NE(key, nullptr) << name;
        const float aspect = m_display->GetAspect(MenuStateMachine::k_promptView);
        const glm::vec2 centre = key ? key->GetLayoutCentre() : glm::vec2(9.0f);
        EXPECT_LT(std::abs(centre.x), aspect) << name;
        EXPECT_LT(std::abs(centre.y), 1.0f) << name;
        return centre;
    }

    // The desktop mouse: the screen's cursor 0 moves onto the key, goes down and up.
    void Click(const std::string& name)
    {
        const auto [origin, direction] = RayToView(*m_display, MenuStateMachine::k_promptView, KeyCentre(name));
        const MenuViewIntersection hit = m_display->GetIntersection(origin, direction, 0, m_menus->IsMenuOpen(), false);
        ASSERT_EQ(hit.view, MenuStateMachine::k_promptView) << name;
        m_display->CursorMove(hit);
        m_display->CursorDown(hit);
        m_display->CursorUp(hit);
    }

    // A hand's controller: its pointer aimed at the key, the trigger pressed and released.
    void Press(bool primary, const std::string& name)
    {
        const QV::VR::IControllerPtr hand = primary ? m_chain->GetController() : m_chain->GetOtherController();
        const QV::VR::IControllerPtr other = primary ? m_chain->GetOtherController() : m_chain->GetController();
        ASSERT_NE(hand, nullptr);
        // Where the pointer sits on the controller: its turn and its offset at the identity pose.
        hand->SetPosition(glm::vec3(0.0f));
        hand->SetTransform(glm::mat4(1.0f));
        const glm::mat3 tilt(hand->GetPointerTransform());
        const glm::vec3 tipOffset = hand->GetPointerOrigin();
        const auto [origin, direction] = RayToView(*m_display, MenuStateMachine::k_promptView, KeyCentre(name));
        const QV::VRWorldTransform* world = m_core->GetVRWorldTransform();
        const glm::mat3 toDevice = glm::inverse(glm::mat3(world ? world->GetMatrix() : glm::mat4(1.0f)));
        const glm::vec3 back = -glm::normalize(toDevice * direction);
        const glm::vec3 side = glm::normalize(glm::cross(glm::vec3(0.0f, 1.0f, 0.0f), back));
        const glm::mat3 pointer(side, glm::cross(back, side), back);
        const glm::mat3 rotation = pointer * glm::inverse(tilt);
        const glm::vec3 start = world ? world->InverseTransformPoint(origin) : origin;
        hand->SetPosition(start - rotation * tipOffset);
        hand->SetTransform(glm::mat4(rotation));
        // The device hands the screen its controllers every frame; the window's device has none.
        m_display->SetControllers(m_chain->GetController(), m_chain->GetOtherController());
        const MenuViewIntersection aimed = m_display->GetIntersection(hand, m_menus->IsMenuOpen());
        ASSERT_EQ(aimed.view, MenuStateMachine::k_promptView) << name;
        // The hand's frame, as a headset runs it: the pointer's cursor moves onto the key.
        TestSupport::RecordingDeviceChoice headset;
        headset.state = 3;
        headset.device = m_core->GetDeviceChoice().GetDevice();
        CoreTestAccess::InstallDeviceChoice(*m_core, &headset);
        m_chain->Update(1.0f / 90.0f);
        hand->SetButtonState(Button::Trigger, 2);
        m_chain->OnPress(hand, other, Button::Trigger);
        hand->SetButtonState(Button::Trigger, 0);
        m_chain->OnUnpress(hand, other, Button::Trigger);
        CoreTestAccess::InstallDeviceChoice(*m_core, nullptr);
    }

    std::unique_ptr<TestSupport::ConvertedStack> m_stack;
    ExecutionDriver m_driver;
    tsApplication* m_app = nullptr;
    Core* m_core = nullptr;
    MenuStateMachine* m_menus = nullptr;
    VirtualDisplay* m_display = nullptr;
    std::shared_ptr<Toolchain> m_chain;
    std::list<QV::VR::IControllerPtr> m_controllers;
    VoxelProject* m_project = nullptr;
    LandmarkManager::PointLandmarkPtr m_landmark;
};

TEST_F(KeyboardPromptGLTest, ALandmarkIsRenamedWithTheKeyboardByMouseAndControllerAndExportedSo)
{
    Start();
    if (HasFatalFailure())
        return;
    MenuToolDisplay shown;
    ASSERT_TRUE(m_chain->SetHandTool(true, "LandmarkTool", shown));
    ASSERT_TRUE(m_chain->SetHandTool(false, "None", shown));
    QV::GUITextbox* box = OpenRename(true);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->GetText(), "LM1");

    // The prompt as drawn: every key inside the panel.
    {
        QV::FBO* buffer = m_display->GetFrameBuffer(MenuStateMachine::k_promptView);
        int32_t width = 0, height = 0;
        buffer->GetSize(width, height);
        buffer->BindForRead();
        const TestSupport::Picture picture = TestSupport::ReadPixels(width, height);
        QV::FBO::BindDefault();
        TestSupport::WritePng(boost::filesystem::path(TS_BINARY_DIR) / "menu-pictures" / "keyboard-prompt.png",
                              picture);
    }

    Click("KeyClear");
    EXPECT_EQ(box->GetText(), "");
    for (const char* key : {"KeyShift", "KeyO", "KeyB", "KeyE", "KeyX"})
        Click(key);
    EXPECT_EQ(box->GetText(), "Obex") << "shift made the first letter a capital, and only the first";
    // The left controller, its hand holding no tool.
    Press(false, "Key2");
    Press(false, "KeyX");
    Press(false, "KeyBack");
    EXPECT_EQ(box->GetText(), "Obex2");
    Press(false, "KeySpace");
    Click("KeyBack");
    EXPECT_EQ(box->GetText(), "Obex2");

    Press(false, "Option2Button");
    for (int frame = 0; frame < 5 && m_landmark->label != "Obex2"; ++frame)
        m_driver.Update();
    EXPECT_FALSE(m_display->IsViewVisible(MenuStateMachine::k_promptView));
    EXPECT_EQ(m_landmark->label, "Obex2");
    TestSupport::ScratchFolder folder("KeyboardPromptExport");
    const std::string exported = (folder.Path() / "landmarks.csv").string();
    ASSERT_TRUE(m_project->GetLandmarkManager()->DumpBasicCSV(exported));
    EXPECT_EQ(ReadFile(exported), "LABEL,R,G,B,Type,ExtraX,ExtraY\n\"Obex2\",255,0,0,Point\n");
    m_driver.Update();
}

// The hand that holds the landmark tool, or the label tool, types on the prompt with its own pointer: the keys
// take its trigger, and no landmark or label is placed where the pointer's tip is.
TEST_F(KeyboardPromptGLTest, TheHandHoldingTheLandmarkOrLabelToolTypesWithItsOwnPointer)
{
    Start();
    if (HasFatalFailure())
        return;
    LabelManager* labels = m_project->GetLabelManager();
    ASSERT_NE(labels, nullptr);
    // A label to place, so that a trigger of the label tool would place one.
    labels->LoadLabels({"Nucleus"});
    labels->SetCurrentLabelIndex(0);
    const struct
    {
        const char* typing;  // the right hand's tool
        const char* other;   // the left hand's, which opens the prompt when the right one cannot
        const char* typed;
    } cases[] = {{"LandmarkTool", "None", "Rim"}, {"LabelTool", "LandmarkTool", "Core"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.typing);
        MenuToolDisplay shown;
        ASSERT_TRUE(m_chain->SetHandTool(true, c.typing, shown));
        ASSERT_TRUE(m_chain->SetHandTool(false, c.other, shown));
        ASSERT_EQ(m_chain->GetActiveTool(m_chain->GetController())->GetName(), c.typing);
        QV::GUITextbox* box = OpenRename(std::string(c.typing) == "LandmarkTool");
        ASSERT_NE(box, nullptr);
        Press(true, "KeyClear");
        EXPECT_EQ(box->GetText(), "");
        Press(true, "KeyShift");
        for (const char* letter = c.typed; *letter; ++letter)
        {
            const char key[] = {'K', 'e', 'y', char(std::toupper(static_cast<unsigned char>(*letter))), '\0'};
            Press(true, key);
        }
        EXPECT_EQ(box->GetText(), c.typed);
        Press(true, "Option2Button");
        for (int frame = 0; frame < 5 && m_landmark->label != c.typed; ++frame)
            m_driver.Update();
        EXPECT_FALSE(m_display->IsViewVisible(MenuStateMachine::k_promptView));
        EXPECT_EQ(m_landmark->label, c.typed);
        EXPECT_TRUE(m_landmark->placements.empty()) << "no landmark placed";
        EXPECT_TRUE(labels->GetPlacedLabels().empty()) << "no label placed";
    }
    m_driver.Update();
}
}  // namespace
