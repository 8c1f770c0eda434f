// The camera's page in both hands: the three switches show the settings, a switch changed on one hand's page is
// stored and reaches the other hand's page at its next frame through the capture manager's menus-dirty pair.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "App/AppTestSupport.h"
#include "Capture/CaptureManager.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Scene/Projects/SceneTestSupport.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Render/GUI/GUICheckBox.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILoader.h"
#include "Support/ToolTestKit.h"
#include "Toolchain/Components/CameraTool/CameraToolMenuHandler.h"

namespace
{
// Declares just the two tools that SetUp puts into the slots: CameraTool, whose page is under
// test, and None for the slots that stay empty.
const char* const k_cameraMenuTools = R"(<tools>
  <tool name="None" order="0"><component class="DefaultToolScene"/></tool>
  <tool name="CameraTool" order="1">
    <component class="CameraToolMenuHandler" inputmode="queue" priority="15"/>
  </tool>
</tools>)";

class CameraToolMenuTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        AppTest::UsePrivateHome("CameraToolMenuTest");
        QV::FileSystem::AddResourcesSearchPath(std::string(TS_SOURCE_DIR) + "/data/Menus");
    }
    void SetUp() override
    {
        ConfigManager::Init();
        ConfigManager::LoadConfig();
        // An empty callback is set before the variables below change, so those changes reach no
        // handler through it.
        ConfigManager::SetVariableChangedCallback({});
        ConfigManager::SetBoolVariable("demoMode", false);
        QV::GUILoader::GetInstance()->SetResourcePath("");
        // The first slot of both hands holds the camera tool and the other slots hold None. The
        // slots are written before the kit is built, and Page() relies on the camera tool being
        // the active one.
        for (const char* key : {"tool_0_primary", "tool_0_secondary"})
            ConfigManager::SetStringVariable(key, "CameraTool");
        for (const char* key : {"tool_1_primary", "tool_2_primary", "tool_1_secondary", "tool_2_secondary"})
            ConfigManager::SetStringVariable(key, "None");
        m_kit = std::make_unique<TestSupport::TwoHandToolchain>(k_cameraMenuTools);
        // The test dereferences the core's capture manager without a check, so it has to be
        // installed here.
        CoreTestAccess::InstallCaptureManager(m_kit->GetCore());
        m_kit->AssignControllers();
    }
    // Dereferences both the active tool and its component, so it may be called only after SetUp
    // has assigned the controllers.
    CameraToolMenuHandler& Page(bool right) { return *m_kit->GetActiveTool(right)->GetComponent<CameraToolMenuHandler>(); }
    // A null root, an unknown name or an element of another type records a failure naming the box
    // and returns false. An EXPECT_FALSE around this call therefore can't pass silently on a
    // missing box. The root is only read; ownership stays with the caller.
    bool Checked(std::unique_ptr<QV::GUIElement>& root, const char* box)
    {
        auto* check = dynamic_cast<QV::GUICheckBox*>(root ? root->GetElement(box) : nullptr);
        EXPECT_TRUE(check) << box;
        return check && check->IsChecked();
    }

    std::unique_ptr<TestSupport::TwoHandToolchain> m_kit;
};

TEST_F(CameraToolMenuTest, SwitchOnOnePageIsStoredAndShownOnTheOther)
{
    // The three names of one switch differ: the action "skip_save_confirmation" belongs to the box
    // "skip_save_confirmation_checkbox" and to the setting "cameraToolSkipConfirmation".
    struct Switch
    {
        const char* action;
        const char* box;
        const char* setting;
    };
    for (const Switch& s : {Switch{"skip_save_confirmation", "skip_save_confirmation_checkbox", "cameraToolSkipConfirmation"},
                            Switch{"high_res_camera_capture", "high_res_camera_capture_checkbox", "highResCameraCapture"},
                            Switch{"anaglyph_capture", "anaglyph_capture_checkbox", "cameraToolAnaglyph"}})
    {
        SCOPED_TRACE(s.action);
        // Starting from false means that the true read back further down can only come from the
        // action.
        ConfigManager::SetBoolVariable(s.setting, false);
        std::unique_ptr<QV::GUIElement> right = Page(true).BuildMenu();
        // The left page is built once, before the switch changes, and the same tree is read again
        // after the frame. The test thus covers an update of a page already on show, not a fresh
        // build that would read the setting anyway.
        std::unique_ptr<QV::GUIElement> left = Page(false).BuildMenu();
        ASSERT_TRUE(right && left);
        EXPECT_FALSE(Checked(left, s.box));

        QV::BasicEvents::GUIAction action;
        action.action = s.action;
        action.checked = true;
        Page(true).OnGUIAction(action);
        EXPECT_TRUE(ConfigManager::GetBoolVariable(s.setting));
        CaptureManager& capture = *m_kit->GetCore().GetCaptureManager();
        // The right page sent the action, so its flag, the first, stays false and the left page's
        // flag, the second, is raised.
        EXPECT_EQ(capture.GetAreMenusDirty(), (std::pair<bool, bool>{false, true})) << "only the other page";
        // One frame must be enough for the left page to take over the new value and for its flag
        // to drop again.
        m_kit->Frame();
        EXPECT_TRUE(Checked(left, s.box));
        EXPECT_EQ(capture.GetAreMenusDirty(), (std::pair<bool, bool>{false, false}));
        ConfigManager::SetBoolVariable(s.setting, false);
    }
}
} // namespace
