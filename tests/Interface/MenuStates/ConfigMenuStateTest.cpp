// The settings menu over the shipped page files and "DefaultVarConfig.xml", driven as the GUI drives it (GUI
// actions on the menu page's mask): each tab shows its keys; every catalogue row stores its key (and what a
// fresh process reads back from "config.xml"); sliders store only on release; the resets restore the defaults
// without the change callback; the room rules (skybox cycle and shared encoding, tables and chairs, mirror mode);
// the capture steps; the device lists and meters; exhibit mode; the loadout prompt.

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <new>
#include <sstream>

#include <gtest/gtest.h>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "MenuStateTestSupport.h"
#include "Interface/MenuStates/ConfigMenuState.h"
#include "Interface/MenuStates/SettingsMenuRules.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Render/GUI/GUIButton.h"
#include "Render/GUI/GUICheckBox.h"
#include "Render/GUI/GUILabel.h"
#include "Render/GUI/GUIScrollWindow.h"
#include "Render/GUI/GUISlider.h"
#include "Render/Scene/QVRenderProxy.h"
#include "Scene/Room/RoomManager.h"
#include "Interface/ScreenSaver/ScreenSaver.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Support/ChildTest.h"
#include "Support/ClientRecording.h"
#include "Support/LogCapture.h"
#include "Support/RecordingMenuPlayback.h"
#include "Support/RecordingSettingsServices.h"
#include "Support/ScratchFolder.h"
#include "Framework/TaskManager/TaskManager.h"

namespace
{
// Name of the environment variable that carries the path of the expectations file from the
// catalogue test to its child process. Without it the child test skips itself, so both sides must
// use this one constant.
constexpr const char* k_restartCheckVariable = "TS_SETTINGS_RESTART_CHECK";

// Fixture for the settings page. Each test starts with that page at the front of the menu stack
// and the shipped defaults in memory, posts GUI actions as the page's elements would, and reads
// the outcome from three places: the settings store, the page's own elements, and the recorders
// standing in for the sound, playback and toolchain services.
class ConfigMenuTest : public MenuTest::MenuFixture
{
protected:
    // The settings in memory are one store for the whole process, and every test here resets them to the shipped
    // defaults and changes them. A later suite of the same process (a whole program run) reads what it was given
    // before this suite ran, so the store is kept in a file at the start and rebuilt from it at the end.
    static void SetUpTestSuite()
    {
        MenuFixture::SetUpTestSuite();
        // The scratch folder is made here, before any SetUp has reset the store, so the file holds
        // what earlier suites left behind.
        s_kept = std::make_unique<TestSupport::ScratchFolder>("ts-settings-kept");
        ASSERT_TRUE(ConfigManager::m_variables.Save(QV::FileSystem::OpenFile(
            (s_kept->Path() / "settings.xml").string(), QV::IFile::FILE_WRITE, QV::Location::WorkingDir)));
    }
    static void TearDownTestSuite()
    {
        // Rebuilt, not loaded over: the keys the resets added go too, and a key the store lacked before is looked
        // up again as it was.
        ConfigManager::m_variables.~VariableConfigurations();
        // Placement new builds a fresh store in the same static object, so code that refers to
        // m_variables goes on working and the program's exit has a live object to destroy. Nothing
        // may use the store between the destructor call and this line.
        new (&ConfigManager::m_variables) VariableConfigurations();
        ConfigManager::m_variables.Load(QV::FileSystem::OpenFile((s_kept->Path() / "settings.xml").string(),
                                                                 QV::IFile::FILE_READ, QV::Location::WorkingDir));
        // Released after the load, which still reads the file in this folder.
        s_kept.reset();
    }

    void SetUp() override
    {
        MenuFixture::SetUp();
        // Makes the source tree's data folder a resource folder before the configuration starts.
        // The reset test also opens "DefaultVarConfig.xml" through this resource location.
        QV::FileSystem::AddResourcesSearchPath(std::string(TS_SOURCE_DIR) + "/data");
        ConfigManager::Init();
        // The store outlives the fixture object, so without this reset a test would begin with the
        // values the test before it stored.
        ConfigManager::ResetConfig();
        // The three recorders are handed over before the pushes below, so that calls made while
        // the page is being built can already reach them.
        m_menus->SetSettingsServices(m_services);
        m_menus->SetPlayback(&m_playback);
        m_menus->SetToolchain(m_toolchain);
        // The stack becomes {0, 2}: state 0 at the bottom and state 2, the settings page, in
        // front. The exhibit test relies on this order when it looks at the stack again.
        m_menus->PushState(0);
        m_menus->PushState(2);
        m_menu = dynamic_cast<ConfigMenuState*>(m_menus->GetFrontState());
        // A fatal failure in SetUp makes GoogleTest skip the test body, which is why the tests may
        // use m_menu without a check of their own.
        ASSERT_NE(m_menu, nullptr);
    }
    void TearDown() override
    {
        // Some tests install a callback that holds a reference to a local counter. The counter is
        // gone by now, so the callback is removed before the base class tears down and possibly
        // changes a setting.
        ConfigManager::SetVariableChangedCallback(nullptr);
        MenuFixture::TearDown();
    }

    QV::GUIElement* Find(const std::string& name) const
    {
        // Gives null when the menu has no page. The readers below put the result through
        // dynamic_cast, which passes null on, so a missing element and one of another type look
        // alike to them.
        return m_menu->GetGUIRoot() ? m_menu->GetGUIRoot()->GetElement(name) : nullptr;
    }
    std::string Text(const std::string& name) const
    {
        auto* label = dynamic_cast<QV::GUILabel*>(Find(name));
        // The marker makes a failed comparison show that the label was not found, which an empty
        // string would not.
        return label ? label->GetText() : "<none>";
    }
    int Checked(const std::string& name) const
    {
        auto* box = dynamic_cast<QV::GUICheckBox*>(Find(name));
        // -1 differs from both 0 and 1, so a box that is not on the page matches neither expected
        // state.
        return box ? int(box->IsChecked()) : -1;
    }
    float SliderValue(const std::string& name) const
    {
        auto* slider = dynamic_cast<QV::GUISlider*>(Find(name));
        // A value far outside what the tests compare with, so a slider that is not found cannot
        // pass for one standing at zero.
        return slider ? slider->GetValue() : -1e9f;
    }
    // A GUI action as an element of the menu page posts it.
    void Post(const std::string& action, bool checked = false, float value = 0.0f, bool adjusting = false,
              const std::string& argument = "")
    {
        QV::BasicEvents::GUIAction event;
        event.action = action;
        event.argument = argument;
        event.checked = checked;
        event.value = value;
        // True stands for a drag in progress and false for the release. The default is false, so a
        // plain button post counts as a finished action and its value is stored.
        event.adjusting = adjusting;
        // The tests look at the store and the labels straight after Post, with no tick in between,
        // so they count on the handlers running inside Dispatch.
        m_core.GetEventManager()->Dispatch(event, MenuStateMachine::k_menuPageMask);
    }
    // Posting the button of the tab already shown builds it again. Tests use this to make a page
    // pick up values that were written straight to the store or to a recorder.
    void ShowTab(const char* button) { Post(button); }
    // Answers the open prompt with option n (1 to 3) and runs the answer.
    void Answer(int option)
    {
        QV::BasicEvents::GUIAction action;
        action.action = "promptOption" + std::to_string(option);
        action.adjusting = false;
        // The prompt listens on a mask of its own, 128 here, and not on the menu page's mask that
        // Post uses.
        m_core.GetEventManager()->Dispatch(action, 128);
        // What the answer sets off waits as a task. Without this update, checks made after Answer
        // would still see the state from before it.
        TaskManager::GetInstance()->Update();
    }
    void Tick(float dt) { m_menus->OnTick(dt); }
    void SetTextOf(const std::string& name, const std::string& text)
    {
        // Plants a known text, so that a test can tell a label the action left alone from one it
        // wrote again with the same value.
        if (auto* label = dynamic_cast<QV::GUILabel*>(Find(name)))
            label->SetText(text, true);
    }
    // A colour variable as a render proxy holds it (linear).
    static glm::vec4 ProxyColor(const char* variable)
    {
        // The variable goes through a proxy's own SetColor and GetColor, so the expected colour
        // has been through the same conversion as the element's colour and the two can be compared
        // exactly.
        QV::RenderProxy probe;
        probe.SetColor(QV::GUILoader::GetInstance()->GetColorVariable(variable));
        return probe.GetColor();
    }
    RoomManager& Room() { return *m_core.GetRoom(); }
    std::string PromptTitle() const
    {
        // The prompt hangs under a root of its own and not under the settings page, so Find cannot
        // reach its title.
        QV::GUIElement* root = m_menus->GetPromptRoot();
        auto* title = root ? dynamic_cast<QV::GUILabel*>(root->GetElement("promptTitle")) : nullptr;
        return title ? title->GetText() : "<none>";
    }

    std::shared_ptr<TestSupport::RecordingSettingsServices> m_services =
        std::make_shared<TestSupport::RecordingSettingsServices>();
    std::shared_ptr<TestSupport::RecordingMenuToolchain> m_toolchain =
        std::make_shared<TestSupport::RecordingMenuToolchain>();
    // Handed to the menus by address, unlike the two shared recorders above, so it has to live for
    // as long as the menus may call it.
    TestSupport::RecordingMenuPlayback m_playback;
    // Not owned: the state machine supplies it. A test that leaves the page and pushes it again
    // must fetch the pointer anew.
    ConfigMenuState* m_menu = nullptr;

    // Static because it has to last from the suite's set-up to its tear-down, while a new fixture
    // object is made for each test.
    static inline std::unique_ptr<TestSupport::ScratchFolder> s_kept;
};

// [SECTION] Tabs

TEST_F(ConfigMenuTest, EachTabShowsItsPageAndItsStoredKeys)
{
    // The values are stored before any tab button is posted, because a tab reads its keys when it
    // is built. The General tab was already built in SetUp, so finding "37%" on it also shows that
    // its button builds it anew.
    ConfigManager::SetBoolVariable("distanceFade", true);
    ConfigManager::SetFloatVariable("menuBrightness", 0.37f);
    ConfigManager::SetFloatVariable("blockStop", 0.7f);
    ConfigManager::SetIntVariable("maxLevel", 0);
    ConfigManager::SetIntVariable("skyboxID", 3);
    ConfigManager::SetIntVariable("voxel_render_target_size", 1024);
    ConfigManager::SetStringVariable("videoCaptureMode", "Normal");
    // 1000 is not one of the sizes the Normal mode steps through, and the label falls back to
    // "1280 x 720". The capture step test starts from the same value: one step up gives 1080 and
    // one step down wraps to 2160, just as from 720.
    ConfigManager::SetIntVariable("videoCaptureResolution", 1000);
    // Not one of the rates the buttons step through (24, 30, 60). The label still shows the stored
    // number as it is.
    ConfigManager::SetIntVariable("captureFrameRate", 45);
    ConfigManager::SetBoolVariable("scaleBarRightEdge", true);
    ConfigManager::SetFloatVariable("globalAudioGain", 2.5f);
    ConfigManager::SetBoolVariable("isPrimaryWristHand", true);
    ConfigManager::SetBoolVariable("secondaryTeleport", true);
    struct Case
    {
        // The action that shows the tab; `tab` is the index GetCurrentTab then gives. `label` and
        // `selected` are the tab bar's caption and its bold text while selected, and the two lists
        // name elements of the page with the text or check state they must have.
        const char* button;
        int tab;
        const char* label;
        const char* selected;
        std::vector<std::pair<const char*, std::string>> texts;
        std::vector<std::pair<const char*, int>> checks;
    };
    // The expected states of showCitation and primaryTeleport are read from the store while the
    // table is built, so the cases hold whatever the shipped defaults for these two are.
    const Case cases[] = {
        {"button_generalTab", 0, "GeneralLabel", "<b>General</b>", {{"menuBrightnessValue", "37%"}},
         {{"distanceFade", 1}, {"check_showCitation", int(ConfigManager::GetBoolVariable("showCitation"))}}},
        {"button_octreeTab", 1, "OctreeLabel", "<b>Rendering</b>",
         {{"label_workingset_size", "0.700 "}, {"label_maxdepth", "None"}, {"label_skybox_name", "Airport"},
          {"label_foveation_quality", "High"}},
         {{"check_enable_greenscreen", 0}}},
        {"button_captureTab", 2, "VideoLabel", "<b>Video</b>",
         {{"label_current_capture_mode", "Normal"}, {"label_current_resolution", "1280 x 720"},
          {"label_current_framerate", "45"}, {"scale_bar_placement_label", "Bottom-Right"}},
         {}},
        {"button_audioTab", 3, "AudioLabel", "<b>Audio</b>", {}, {}},
        {"button_controllerTab", 4, "ControllerLabel", "<b>Controller</b>", {{"option_label_hand", "Left"}},
         {{"check_secondaryTeleport", 1},
          {"check_primaryTeleport", int(ConfigManager::GetBoolVariable("primaryTeleport"))}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.button);
        ShowTab(c.button);
        EXPECT_EQ(m_menu->GetCurrentTab(), c.tab);
        EXPECT_EQ(Text(c.label), c.selected);
        // Exactly the shown tab's list hangs under "TabContent", registered for the page's pointer events.
        QV::GUIElement* content = Find("TabContent");
        ASSERT_NE(content, nullptr);
        // Fatal, because the next lines index the first child.
        ASSERT_EQ(content->GetChildren().size(), 1u);
        EXPECT_EQ(content->GetChildren()[0]->GetName(), "ScrollingList");
        EXPECT_EQ(content->GetChildren()[0]->GetEventMask(), MenuStateMachine::k_menuPageMask);
        for (const auto& [element, text] : c.texts)
            EXPECT_EQ(Text(element), text) << element;
        for (const auto& [element, checked] : c.checks)
            EXPECT_EQ(Checked(element), checked) << element;
        // The other tabs read plainly.
        for (const char* other : {"GeneralLabel", "OctreeLabel", "VideoLabel", "AudioLabel", "ControllerLabel"})
            if (std::string(other) != c.label)
            {
                EXPECT_EQ(Text(other).find("<b>"), std::string::npos) << other;
            }
    }
    // The table has no column for sliders, so the Audio tab is shown once more for its one stored
    // value, the gain of 2.5 set at the start.
    ShowTab("button_audioTab");
    EXPECT_FLOAT_EQ(SliderValue("global_volume_slider"), 2.5f);
}

TEST_F(ConfigMenuTest, UnboundActionsAreReportedAndTheRefreshOnlyRebuildsTheShownRenderingTab)
{
    // The General tab is in front, and skybox_next belongs to the Rendering tab. The action is
    // therefore unbound: it is logged by name and the stored 2 stays.
    ConfigManager::SetIntVariable("skyboxID", 2);
    {
        // Captures the log for this one post only, so messages from the rest of the test cannot
        // satisfy the search.
        TestSupport::LogCapture log;
        Post("skybox_next");
        EXPECT_NE(log.Text().find("Unknown event: skybox_next"), std::string::npos);
    }
    EXPECT_EQ(ConfigManager::GetIntVariable("skyboxID"), 2);

    ShowTab("button_audioTab");
    // The argument "refresh" turns the button's action into a request to rebuild. With the Audio
    // tab in front it does nothing, so the tab stays 3; the same action without the argument
    // switches to tab 1.
    Post("button_octreeTab", false, 0.0f, false, "refresh");
    EXPECT_EQ(m_menu->GetCurrentTab(), 3);
    Post("button_octreeTab");
    EXPECT_EQ(m_menu->GetCurrentTab(), 1);
    // Written straight to the store, so the label can change to "Beach" only by the rebuild that
    // the refresh on the next line causes.
    ConfigManager::SetIntVariable("skyboxID", 5);
    Post("button_octreeTab", false, 0.0f, false, "refresh");
    EXPECT_EQ(Text("label_skybox_name"), "Beach");
}

TEST_F(ConfigMenuTest, EveryPushStartsOnTheGeneralTabAndTheTickHighlightsTheShownTab)
{
    // Leaves the page on another tab than General, so a page that remembered its last tab would be
    // noticed after the second push.
    ShowTab("button_controllerTab");
    m_menus->PopState();
    // Gives the state machine an update between the pop and the push without letting any time
    // pass.
    m_menus->OnTick(0.0f);
    m_menus->PushState(2);
    m_menu = dynamic_cast<ConfigMenuState*>(m_menus->GetFrontState());
    ASSERT_NE(m_menu, nullptr);
    EXPECT_EQ(m_menu->GetCurrentTab(), 0);
    EXPECT_EQ(Text("GeneralLabel"), "<b>General</b>");

    ShowTab("button_captureTab");
    const glm::vec4 background = ProxyColor("Background");
    // Makes the wrong button look selected before the tick. A tick that coloured the shown tab's
    // button and left the others alone would fail the second comparison below.
    Find("button_generalTab")->GetRenderProxy().SetColor(QV::GUILoader::GetInstance()->GetColorVariable("Background"));
    Tick(0.016f);
    EXPECT_EQ(Find("button_captureTab")->GetRenderProxy().GetColor(), background);
    EXPECT_EQ(Find("button_generalTab")->GetRenderProxy().GetColor(), ProxyColor("Transparent"));
}

// [SECTION] The catalogue, and what a restart reads back

struct CatalogueRow
{
    // Posted before the action, since an action is bound only while its own tab is shown.
    const char* tabButton;
    const char* action;
    // The next three fields are the event's payload. A row fills the one its action reads and
    // leaves the others at false, 0 or an empty string.
    bool checked;
    float value;
    const char* argument;
    char type;  // b, i, f, s
    // The store's key, which can differ from the action's name: single_color_swc stores
    // componentColoring and watertightROI stores watertight.
    const char* key;
    // The expected value in the form StoredText writes. It is empty for the nine rows whose action
    // steps from the current value; the catalogue test keeps the results of those in its `stepped`
    // map.
    const char* stored;
    const char* label;  // element whose text the action writes, or null
    // Null when the row has no label, and also for the stepped rows, whose label text comes from
    // the `stepped` map as well.
    const char* labelText;
};

// Every bound control that stores a key, with a value unlike the shipped default where the key allows it.
const CatalogueRow k_catalogue[] = {
    {"button_generalTab", "single_color_swc", true, 0, "", 'b', "componentColoring", "1", nullptr, nullptr},
    {"button_generalTab", "showScaleBar", true, 0, "", 'b', "scaleBar", "1", nullptr, nullptr},
    {"button_generalTab", "distanceFade", true, 0, "", 'b', "distanceFade", "1", nullptr, nullptr},
    {"button_generalTab", "RenderToolsForScreenshot", true, 0, "", 'b', "RenderToolsForScreenshot", "1", nullptr,
     nullptr},
    {"button_generalTab", "demoMode", true, 0, "", 'b', "demoMode", "1", nullptr, nullptr},
    {"button_generalTab", "showBoundingBox", true, 0, "", 'b', "showBoundingBox", "1", nullptr, nullptr},
    {"button_generalTab", "showCitation", true, 0, "", 'b', "showCitation", "1", nullptr, nullptr},
    {"button_generalTab", "watertightROI", true, 0, "", 'b', "watertight", "1", nullptr, nullptr},
    {"button_generalTab", "colorBlind", true, 0, "", 'b', "useColorBlindMode", "1", nullptr, nullptr},
    {"button_generalTab", "pdbChainColoring", true, 0, "", 'b', "pdbChainColoring", "1", nullptr, nullptr},
    {"button_generalTab", "enablePDBInteraction", true, 0, "", 'b', "enablePDBInteraction", "1", nullptr, nullptr},
    {"button_generalTab", "cutplaneMaskInteraction", true, 0, "", 'b', "cutplaneMaskInteraction", "1", nullptr,
     nullptr},
    {"button_generalTab", "enableSubtitles", true, 0, "", 'b', "enableSubtitles", "1", nullptr, nullptr},
    {"button_generalTab", "radiusMultiplier", false, 2.5f, "", 'f', "radiusMultiplier", "2.5",
     "radius_multiplier_value", "2.5x"},
    {"button_generalTab", "surfaceCutOffset", false, 3.25f, "", 'f', "surfaceCutOffset", "3.25",
     "surfaceCutOffset_label", "3.2"},
    {"button_generalTab", "menuBrightness", false, 0.625f, "", 'f', "menuBrightness", "0.625", "menuBrightnessValue",
     "62%"},
    {"button_generalTab", "headClippingRadius", false, 1.5f, "", 'f', "headClippingRadius", "1.5",
     "headClippingRadiusValue", "1.5x"},
    {"button_octreeTab", "volaction_inc_workingset", false, 0, "", 'f', "blockStop", "", "label_workingset_size",
     nullptr},
    {"button_octreeTab", "volaction_dec_maxdepth", false, 0, "", 'i', "maxLevel", "", "label_maxdepth", nullptr},
    {"button_octreeTab", "showSubBoundingBoxes", true, 0, "", 'b', "showSubBoundBoxs", "1", nullptr, nullptr},
    {"button_octreeTab", "forceIsotropicity", true, 0, "", 'b', "forceIsotropicity", "1", nullptr, nullptr},
    {"button_octreeTab", "skybox_next", false, 0, "", 'i', "skyboxID", "", "label_skybox_name", nullptr},
    {"button_octreeTab", "enableFXAA", false, 0, "", 'b', "FXAA", "0", nullptr, nullptr},
    {"button_octreeTab", "enableMSAA", true, 0, "", 'b', "MSAA", "1", nullptr, nullptr},
    {"button_octreeTab", "autoBrightness", true, 0, "", 'b', "useAutoRoomBrightness", "1", nullptr, nullptr},
    {"button_octreeTab", "skyboxBrightness", false, 0.75f, "", 'f', "skyboxBrightness", "0.75",
     "skyboxBrightnessValue", "75%"},
    {"button_octreeTab", "roomBrightness", false, 0.4f, "", 'f', "roomBrightness", "0.4", "roomBrightnessValue",
     "40%"},
    {"button_octreeTab", "foveation_next", false, 0, "", 's', "foveatedRendering", "", "label_foveation_option",
     nullptr},
    {"button_octreeTab", "foveation_quality_next", false, 0, "", 'i', "voxel_render_target_size", "",
     "label_foveation_quality", nullptr},
    {"button_octreeTab", "interpolateVoxels", true, 0, "", 'b', "interpolateVoxels", "1", nullptr, nullptr},
    {"button_octreeTab", "renderInsideOfMeshes", true, 0, "", 'b', "renderMeshBackFaces", "1", nullptr, nullptr},
    {"button_octreeTab", "enableTexMeshShading", true, 0, "", 'b', "meshTexLuminanceOn", "1", nullptr, nullptr},
    {"button_octreeTab", "shinySurfaces", true, 0, "", 'b', "shinySurfaces", "1", nullptr, nullptr},
    {"button_captureTab", "captureBitRate", false, 42.0f, "", 'f', "captureBitRateMbps", "42", "capture_bitRate_value",
     "42.0 Mbps"},
    {"button_captureTab", "captureCameraSmoothing", false, 4.5f, "", 'f', "cameraSmoothing", "4.5",
     "camera_smoothing_value", "4.5"},
    {"button_captureTab", "captureDataQuality", true, 0, "", 'b', "useHighDataQuality", "1", nullptr, nullptr},
    {"button_captureTab", "useMSAA", true, 0, "", 'b', "useMSAA", "1", nullptr, nullptr},
    {"button_captureTab", "scaleBar", true, 0, "", 'b', "renderScaleBar", "1", nullptr, nullptr},
    {"button_captureTab", "scale_bar_switch_placement", false, 0, "", 'b', "scaleBarRightEdge", "", nullptr,
     nullptr},
    {"button_captureTab", "vidcapture_increase_state", false, 0, "", 's', "videoCaptureMode", "",
     "label_current_capture_mode", nullptr},
    {"button_captureTab", "vidcapture_increase_framerate", false, 0, "", 'i', "captureFrameRate", "",
     "label_current_framerate", nullptr},
    {"button_captureTab", "captureResolution", false, 0, " +1440px", 'i', "captureResolution", "1440", nullptr,
     nullptr},
    {"button_captureTab", "stereoResolution", false, 0, "2048", 'i', "stereoResolution", "2048", nullptr, nullptr},
    {"button_audioTab", "useSpatialAudio", true, 0, "", 'b', "useSpatialAudio", "1", nullptr, nullptr},
    {"button_audioTab", "select_audio_input", false, 0, "Desk Mic (USB 2)", 's', "defaultAudioInput",
     "Desk Mic (USB 2)", nullptr, nullptr},
    {"button_audioTab", "select_audio_output", false, 0, "Speakers (HDMI)", 's', "defaultAudioOutput",
     "Speakers (HDMI)", nullptr, nullptr},
    {"button_audioTab", "global_volume", false, 3.5f, "", 'f', "globalAudioGain", "3.5", nullptr, nullptr},
    {"button_controllerTab", "controllerSmoothingSlider", false, 6.5f, "", 'f', "controllerSmoothing", "6.5",
     "controllerSmoothingValue", "6.5"},
    {"button_controllerTab", "switch_hand", false, 0, "", 'b', "isPrimaryWristHand", "", "option_label_hand",
     nullptr},
    {"button_controllerTab", "showButtonLabels", true, 0, "", 'b', "showButtonLabels", "1", nullptr, nullptr},
    {"button_controllerTab", "primarySwipeToRotate", true, 0, "", 'b', "primarySwipeToRotate", "1", nullptr,
     nullptr},
    {"button_controllerTab", "secondarySwipeToRotate", true, 0, "", 'b', "secondarySwipeToRotate", "1", nullptr,
     nullptr},
    {"button_controllerTab", "primaryTeleport", true, 0, "", 'b', "primaryTeleport", "1", nullptr, nullptr},
    {"button_controllerTab", "secondaryTeleport", true, 0, "", 'b', "secondaryTeleport", "1", nullptr, nullptr},
    {"button_controllerTab", "primaryFreeFly", true, 0, "", 'b', "primaryFreeFly", "1", nullptr, nullptr},
    {"button_controllerTab", "secondaryFreeFly", true, 0, "", 'b', "secondaryFreeFly", "1", nullptr, nullptr},
    {"button_controllerTab", "primaryRadialMenuTouchpadMode", true, 0, "", 'b', "primaryRadialMenuTouchpadMode",
     "1", nullptr, nullptr},
    {"button_controllerTab", "secondaryRadialMenuTouchpadMode", true, 0, "", 'b', "secondaryRadialMenuTouchpadMode",
     "1", nullptr, nullptr},
};

// The stored value of a key as text ("1"/"0", decimal, shortest float, the string).
std::string StoredText(char type, const char* key)
{
    // The parent writes its expectations with this function and the child process reads its own
    // store with it, so the two compare text made in the same way.
    std::ostringstream text;
    switch (type)
    {
    case 'b': text << int(ConfigManager::GetBoolVariable(key)); break;
    case 'i': text << ConfigManager::GetIntVariable(key); break;
    // The stream's default format keeps six significant digits and drops trailing zeros. So 42.0f
    // gives "42", and 0.4f gives "0.4" although it has no exact binary form.
    case 'f': text << ConfigManager::GetFloatVariable(key); break;
    default: text << ConfigManager::GetStringVariable(key); break;
    }
    return text.str();
}

TEST_F(ConfigMenuTest, EveryCatalogueRowStoresItsKeyAndAFreshProcessReadsItBack)
{
    // The stepped rows start from known values, so their one step is known.
    ConfigManager::SetFloatVariable("blockStop", 2.0f);
    ConfigManager::SetIntVariable("maxLevel", 1);
    // The last skybox, so that one step forward wraps to -1, "None".
    ConfigManager::SetIntVariable("skyboxID", 7);
    // On first, since the catalogue's FXAA row switches it off and the stored "0" should be a
    // change.
    ConfigManager::SetBoolVariable("FXAA", true);
    ConfigManager::SetStringVariable("foveatedRendering", "Off");
    ConfigManager::SetIntVariable("voxel_render_target_size", 1024);
    ConfigManager::SetBoolVariable("scaleBarRightEdge", false);
    ConfigManager::SetStringVariable("videoCaptureMode", "Mono 360");
    // The highest rate, so that one step up wraps to 24.
    ConfigManager::SetIntVariable("captureFrameRate", 60);
    ConfigManager::SetBoolVariable("isPrimaryWristHand", false);
    // For each stepped key, the stored text after its one step and the text its label then shows.
    // For example, blockStop starts at 2.0, the top of its range, and wraps to 0.1, shown as
    // "0.100 " with a trailing space. A null text means that there is no label to compare.
    const std::map<std::string, std::pair<std::string, const char*>> stepped = {
        {"blockStop", {"0.1", "0.100 "}},          {"maxLevel", {"0", "None"}},
        {"skyboxID", {"-1", "None"}},               {"foveatedRendering", {"On", "On"}},
        {"voxel_render_target_size", {"512", "Low"}}, {"scaleBarRightEdge", {"1", nullptr}},
        {"videoCaptureMode", {"Anaglyph", "Anaglyph"}}, {"captureFrameRate", {"24", "24"}},
        {"isPrimaryWristHand", {"1", "Left"}},
    };

    int calls = 0;
    // The lambda holds a reference to the local counter; TearDown removes it from the store
    // afterwards.
    ConfigManager::SetVariableChangedCallback([&calls] { ++calls; });
    // Filled from the store after the whole loop and not from the table, because a later row can
    // change an earlier row's key. The autoBrightness row turns useAutoRoomBrightness on, and the
    // roomBrightness row turns it off again.
    std::ostringstream expectations;
    for (const CatalogueRow& row : k_catalogue)
    {
        SCOPED_TRACE(row.action);
        ShowTab(row.tabButton);
        // Taken after the tab is built, so a callback that the building might cause does not count
        // for the action.
        const int before = calls;
        Post(row.action, row.checked, row.value, false, row.argument);
        const auto step = stepped.find(row.key);
        const std::string expected = step != stepped.end() ? step->second.first : row.stored;
        EXPECT_EQ(StoredText(row.type, row.key), expected);
        // At least one call and not exactly one, since an action can store more than its own key:
        // releasing the room brightness also clears useAutoRoomBrightness.
        EXPECT_GE(calls, before + 1) << "the change callback runs for every stored key";
        const char* labelText = step != stepped.end() ? step->second.second : row.labelText;
        if (row.label && labelText)
        {
            // Exact halves are rounded to the even digit in these labels: 3.25 shows as "3.2" and
            // 0.625 as "62%", while the store keeps the full value checked above.
            EXPECT_EQ(Text(row.label), labelText);
        }
    }
    // A fresh process over the same folders reads every key as the menu left it from "config.xml".
    for (const CatalogueRow& row : k_catalogue)
        expectations << row.type << ' ' << row.key << ' ' << StoredText(row.type, row.key) << '\n';
    const std::string check = std::string(std::getenv("HOME")) + "/settings-expected.txt";
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the child starts.
    std::ofstream(check) << expectations.str();
    std::vector<std::string> variables = {std::string(k_restartCheckVariable) + "=" + check};
    // The child must resolve the same folders as this process, or it would look for "config.xml"
    // somewhere else and find other values.
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
        variables.push_back(std::string(name) + "=" + std::getenv(name));
    // Nothing in this test saves the settings, so the child finds them only if storing a value
    // also writes the file. The string names the suite and the test below and has to follow them
    // if either is renamed.
    EXPECT_TRUE(TestSupport::ChildPassed(
        TestSupport::RunChildTest("ConfigMenuRestartChild.StoredSettingsAreInTheConfigurationFile", variables)));
}

// Runs only as the child of the test above: a new process reads "config.xml" and compares.
TEST(ConfigMenuRestartChild, StoredSettingsAreInTheConfigurationFile)
{
    const char* check = std::getenv(k_restartCheckVariable);
    // In an ordinary run of the whole program the variable is not set, and there is nothing to
    // compare with.
    if (!check)
        GTEST_SKIP() << "runs as a child of the catalogue test";
    QV::FileSystem::AddResourcesSearchPath(std::string(TS_SOURCE_DIR) + "/data");
    ConfigManager::Init();
    // A plain TEST and not a ConfigMenuTest, whose SetUp resets the settings to the defaults; the
    // values have to be compared as they come from the file.
    ConfigManager::LoadConfig();
    std::ifstream lines(check);
    char type = 0;
    std::string key, value;
    int compared = 0;
    // Reads the type and the key as words and leaves the rest of the line to getline, because a
    // value may contain spaces, as in "s defaultAudioInput Desk Mic (USB 2)".
    while (lines >> type >> key)
    {
        std::getline(lines, value);
        // The rest of the line still begins with the space that separates key and value. Removing
        // that one character leaves an empty value empty.
        value.erase(0, 1);
        EXPECT_EQ(StoredText(type, key.c_str()), value) << key;
        ++compared;
    }
    // Without the count, an empty or shortened file would pass with few comparisons or none.
    EXPECT_EQ(compared, int(std::size(k_catalogue)));
}

TEST_F(ConfigMenuTest, SlidersFollowTheDragAndStoreOnlyTheRelease)
{
    struct Case
    {
        const char* tabButton;
        const char* action;
        const char* slider;
        const char* label;
        const char* key;
        // The label's text for the dragged value 0.75 in that label's own format: "75%" where it
        // shows a percentage, "0.8" or "0.8x" where it shows one decimal.
        const char* dragText;
    };
    // The global volume is not among these sliders, because it stores its value during the drag as
    // well; it has a test of its own.
    const Case cases[] = {
        {"button_generalTab", "radiusMultiplier", "RadiusSizeSlider", "radius_multiplier_value", "radiusMultiplier",
         "0.8x"},
        {"button_generalTab", "surfaceCutOffset", "CutSurfaceOffsetSlider", "surfaceCutOffset_label",
         "surfaceCutOffset", "0.8"},
        {"button_generalTab", "menuBrightness", "menuBrightnessSlider", "menuBrightnessValue", "menuBrightness",
         "75%"},
        {"button_generalTab", "headClippingRadius", "headClippingRadiusSlider", "headClippingRadiusValue",
         "headClippingRadius", "0.8x"},
        {"button_octreeTab", "skyboxBrightness", "skyboxBrightnessSlider", "skyboxBrightnessValue",
         "skyboxBrightness", "75%"},
        {"button_octreeTab", "roomBrightness", "roomBrightnessSlider", "roomBrightnessValue", "roomBrightness",
         "75%"},
        {"button_captureTab", "captureCameraSmoothing", "CameraSmoothingSlider", "camera_smoothing_value",
         "cameraSmoothing", "0.8"},
        {"button_captureTab", "captureBitRate", "BitRateSlider", "capture_bitRate_value", "captureBitRateMbps",
         "0.8 Mbps"},
        {"button_controllerTab", "controllerSmoothingSlider", "controllerSmoothingSlider", "controllerSmoothingValue",
         "controllerSmoothing", "0.8"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.action);
        ShowTab(c.tabButton);
        const float stored = ConfigManager::GetFloatVariable(c.key);
        // The drag moves the label and the knob to 0.75 while the key keeps the value read just
        // before.
        Post(c.action, false, 0.75f, true);
        EXPECT_EQ(Text(c.label), c.dragText);
        EXPECT_FLOAT_EQ(SliderValue(c.slider), 0.75f);
        EXPECT_FLOAT_EQ(ConfigManager::GetFloatVariable(c.key), stored);
        // The release carries another value than the drag, so a store that took the last dragged
        // value would be told apart from one that takes the released value. Both numbers are exact
        // in binary.
        Post(c.action, false, 0.5f, false);
        EXPECT_FLOAT_EQ(ConfigManager::GetFloatVariable(c.key), 0.5f);
        EXPECT_FLOAT_EQ(SliderValue(c.slider), 0.5f);
    }
}

TEST_F(ConfigMenuTest, TheCutOffsetIsSharedOnReleaseAndFollowsTheRoomWhileConnected)
{
    TestSupport::ClientRecording recording(Client());
    // Drops what was recorded so far, so the next check sees only what the drag sends.
    recording.Clear();
    Post("surfaceCutOffset", false, 2.0f, true);
    EXPECT_TRUE(recording.TakeIds().empty());
    Post("surfaceCutOffset", false, 2.5f, false);
    const std::vector<uint32_t> ids = recording.TakeIds();
    // Looks for the id among all that were sent, so other messages caused by the release do no
    // harm.
    EXPECT_NE(std::find(ids.begin(), ids.end(), uint32_t(IStateProcessor::MeshCutDistance)), ids.end());

    // Changes the shared value with no GUI action. The tick below has to bring both the label and
    // the knob to it; 7.25 shows as "7.2", the half going to the even digit.
    World().Set(StateSync::Global::MeshCutDistance, 7.25f);
    m_playback.narrationState = IMenuPlayback::k_narrationPlaying;
    Tick(0.016f);
    EXPECT_EQ(Text("surfaceCutOffset_label"), "7.2");
    EXPECT_FLOAT_EQ(SliderValue("CutSurfaceOffsetSlider"), 7.25f);
}

TEST_F(ConfigMenuTest, TheGlobalVolumeFollowsEveryEventAndCallsTheNarrationOnRelease)
{
    ShowTab("button_audioTab");
    Post("global_volume", false, 1.0f, true);
    Post("global_volume", false, 2.0f, true);
    // Already stored although the last event was still a drag, unlike the sliders in the test
    // above.
    EXPECT_FLOAT_EQ(ConfigManager::GetFloatVariable("globalAudioGain"), 2.0f);
    EXPECT_EQ(std::count(m_playback.Calls().begin(), m_playback.Calls().end(), "PerformVolumeCallback"), 0);
    Post("global_volume", false, 3.0f, false);
    // Compares the last three calls only, so whatever the recorder noted while the page was set up
    // does not matter.
    EXPECT_EQ((std::vector<std::string>(m_services->calls.end() - 3, m_services->calls.end())),
              (std::vector<std::string>{"SetGlobalGain 1", "SetGlobalGain 2", "SetGlobalGain 3"}));
}

// [SECTION] Resets and prompts

TEST_F(ConfigMenuTest, ResetsRestoreTheirGroupFromTheDefaultsWithoutTheChangeCallback)
{
    struct Case
    {
        const char* tabButton;
        const char* action;
        const char* tabName;
        std::vector<const char*> floats;  // keys of the group set away from their default
        // Keys that this tab's reset must leave alone. They are compared as switches below, except
        // foveatedRendering, which is a string: the loop passes over it and a separate check
        // expects it to stay "On".
        std::vector<const char*> untouched;
    };
    const Case cases[] = {
        {"button_generalTab", "general_resetDefaults", "General", {"radiusMultiplier", "menuBrightness"},
         {"enableSubtitles", "foveatedRendering"}},
        {"button_octreeTab", "octree_resetDefaults", "Rendering", {"blockStop", "roomBrightness"},
         {"foveatedRendering"}},
        {"button_captureTab", "video_resetDefaults", "Video", {"captureBitRateMbps", "cameraSmoothing"}, {"useMSAA"}},
        {"button_controllerTab", "controller_resetDefaults", "Controller", {"controllerSmoothing"}, {}},
    };
    // The defaults as the shipped file holds them.
    VariableConfigurations defaults;
    // A second store, read from the shipped file, gives the expected values. They do not depend on
    // the live store that the resets change.
    ASSERT_TRUE(defaults.Load(QV::FileSystem::OpenFile("DefaultVarConfig.xml", QV::IFile::FILE_READ,
                                                       QV::Location::Resources)));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.action);
        ShowTab(c.tabButton);
        for (const char* key : c.floats)
            ConfigManager::SetFloatVariable(key, defaults.GetFloat(key) + 0.5f);
        // These three are moved off their defaults in every round, whichever tab is reset, so that
        // a reset reaching beyond its own group shows.
        ConfigManager::SetBoolVariable("enableSubtitles", !defaults.GetBool("enableSubtitles"));
        ConfigManager::SetStringVariable("foveatedRendering", "On");
        ConfigManager::SetBoolVariable("useMSAA", !defaults.GetBool("useMSAA"));
        int calls = 0;
        // Installed after the test's own changes, so the count covers just the cancelled and the
        // confirmed reset. It must be zero after both.
        ConfigManager::SetVariableChangedCallback([&calls] { ++calls; });

        // Cancel keeps everything.
        Post(c.action);
        EXPECT_EQ(PromptTitle(), "Reset to defaults?");
        // Option 1 cancels and option 2, used further down, confirms.
        Answer(1);
        for (const char* key : c.floats)
            EXPECT_FLOAT_EQ(ConfigManager::GetFloatVariable(key), defaults.GetFloat(key) + 0.5f) << key;
        // Hides the prompt by hand before the same action opens it a second time.
        m_display.SetViewVisible(MenuStateMachine::k_promptView, false);

        Post(c.action);
        Answer(2);
        for (const char* key : c.floats)
            EXPECT_FLOAT_EQ(ConfigManager::GetFloatVariable(key), defaults.GetFloat(key)) << key;
        EXPECT_EQ(calls, 0);
        EXPECT_EQ(ConfigManager::GetStringVariable("foveatedRendering"), "On");
        for (const char* key : c.untouched)
            if (std::string(key) != "foveatedRendering")
            {
                EXPECT_NE(ConfigManager::GetBoolVariable(key), defaults.GetBool(key)) << key;
            }
        EXPECT_EQ(PromptTitle(), std::string("<b>") + c.tabName + "</b> settings restored to defaults.");
        // The question has given way to a message on a timer, one second here, which needs no
        // answer.
        EXPECT_FLOAT_EQ(m_menus->GetPromptTimer(), 1.0f);
        m_display.SetViewVisible(MenuStateMachine::k_promptView, false);
        // The counter belongs to this round of the loop, so the callback that refers to it is
        // removed before the round ends.
        ConfigManager::SetVariableChangedCallback(nullptr);
        // The rebuilt tab shows the restored value.
        if (std::find_if(c.floats.begin(), c.floats.end(),
                         [](const char* key) { return std::string(key) == "menuBrightness"; }) != c.floats.end())
        {
            // Only the General case has this key. The expected text uses the label's own format,
            // so the check holds for any default in the file.
            EXPECT_EQ(Text("menuBrightnessValue"),
                      MenuOptions::FormatNumber("%.0f%%", double(defaults.GetFloat("menuBrightness")) * 100.0));
        }
    }
}

TEST_F(ConfigMenuTest, TheLoadoutIsSavedOnlyWhenConfirmed)
{
    Post("general_saveLoadout");
    EXPECT_EQ(PromptTitle(), "Save tool loadout?");
    Answer(1);
    EXPECT_TRUE(m_toolchain->calls.empty());
    m_display.SetViewVisible(MenuStateMachine::k_promptView, false);
    Post("general_saveLoadout");
    Answer(2);
    // An exact comparison: one save in all, so the cancelled prompt has left nothing behind that
    // the second one could carry out.
    EXPECT_EQ(m_toolchain->calls, std::vector<std::string>{"SaveToolSlotsToConfig"});
    EXPECT_EQ(PromptTitle(), "Tool loadout saved.");
}

// [SECTION] Exhibit mode and messages

TEST_F(ConfigMenuTest, ExhibitModeCanBeEnteredButNotLeft)
{
    ScreenSaver& saver = *m_core.GetScreenSaver();
    ASSERT_FALSE(saver.GetIsExhibitMode());
    Post("button_startExhibitMode", true);
    EXPECT_TRUE(saver.GetIsExhibitMode());
    // After a tick the settings page has left the stack and state 1 stands in its place.
    m_menus->OnTick(0.0f);
    EXPECT_EQ(Stack(), (std::vector<int>{0, 1}));

    m_menus->PushState(2);
    m_menu = dynamic_cast<ConfigMenuState*>(m_menus->GetFrontState());
    ASSERT_NE(m_menu, nullptr);
    // The page is new, so its ticked box comes from the screen saver's state and not from the
    // click above.
    EXPECT_EQ(Checked("button_startExhibitMode"), 1);
    // Clearing the box is refused: the mode stays on, the box is ticked again, the page stays in
    // front, and a message says how to leave the mode.
    Post("button_startExhibitMode", false);
    EXPECT_TRUE(saver.GetIsExhibitMode());
    EXPECT_EQ(Checked("button_startExhibitMode"), 1);
    EXPECT_EQ(m_menus->GetFrontState(), m_menu);
    EXPECT_EQ(m_playback.Calls().back(), "ShowHudMessage Please restart Tessaly to stop exhibit mode. 2000");
}

TEST_F(ConfigMenuTest, DemoModeAnnouncesOnlyItsStart)
{
    // Removes what the set-up may have recorded, because the checks below compare the whole list
    // of calls.
    m_playback.ClearCalls();
    Post("demoMode", false);
    EXPECT_TRUE(m_playback.Calls().empty());
    Post("demoMode", true);
    EXPECT_EQ(m_playback.Calls(), std::vector<std::string>{
                                      "ShowHudMessage Demo mode activated. Press the O key on your keyboard to "
                                      "exit. 3000"});
}

TEST_F(ConfigMenuTest, TheIdentityBlockShowsTheAvatarAndTheMicrophoneFills)
{
    // Packed as alpha, red, green, blue from the highest byte down: 0xFF336699 is opaque with red
    // 0x33, green 0x66 and blue 0x99. The cast is needed because the value is too large for the
    // signed variable.
    ConfigManager::SetIntVariable("avatarColorARGB", int(0xFF336699));
    ConfigManager::SetStringVariable("avatarName", "Ada");
    ConfigManager::SetStringVariable("avatarAffiliation", "Lab");
    m_services->currentInput = "Headset Microphone (USB Audio)";
    // Posting the tab's button again builds the page with the name, affiliation and device set
    // above; the page from SetUp had read the defaults.
    ShowTab("button_generalTab");
    EXPECT_EQ(Text("AvatarName"), "Ada");
    EXPECT_EQ(Text("AvatarAffiliation"), "<c#ffffff99>Lab</c>");
    EXPECT_EQ(Text("MicrophoneName"), "<c#186484ff>USB Audio</c>");
    QV::RenderProxy probe;
    // The three bytes as fractions of 255, put through a proxy so that they are converted like the
    // element's own colour.
    probe.SetColor(glm::vec4(0x33 / 255.0f, 0x66 / 255.0f, 0x99 / 255.0f, 1.0f));
    EXPECT_EQ(Find("AvatarColor")->GetRenderProxy().GetColor(), probe.GetColor());

    // A long name is cut, character by character (never inside a UTF-8 sequence), and ends in "...".
    m_services->currentInput = "Mic (" + std::string(60, 'W') + "\xC3\xA9\xC3\xA9\xC3\xA9)";
    ShowTab("button_generalTab");
    const std::string shown = Text("MicrophoneName");
    // Guards the substr below, whose start would wrap around if the text were shorter than the
    // seven characters of "...</c>".
    ASSERT_GT(shown.size(), 20u);
    EXPECT_EQ(shown.substr(shown.size() - 7), "...</c>");
    // Uncut, the text would be 12 bytes of opening tag, 66 of name (60 letters and three two-byte
    // characters) and 4 of closing tag, 82 in all. The limit is 12 + 60 + 4 + 4 = 80, so only a
    // shortened name passes.
    EXPECT_LT(shown.size(), std::string("<c#186484ff>").size() + 60 + 4 + 4);
    // A name of any length (a device reports what it likes) is cut the same way.
    m_services->currentInput = std::string(200000, '\xE2') + "(" + std::string(200000, 'M');
    // This name has no closing bracket, and its first half is made of UTF-8 lead bytes that
    // nothing continues. Shortening therefore has to come to an end on malformed text too.
    ShowTab("button_generalTab");
    EXPECT_EQ(Text("MicrophoneName").substr(Text("MicrophoneName").size() - 7), "...</c>");

    struct Case
    {
        int level;
        // Whether fills 1 to 5 are visible, in that order. A louder input hides them from the
        // first on: at 650 the first three are gone, at 1000 all five.
        std::vector<bool> visible;
    };
    const Case cases[] = {{0, {true, true, true, true, true}},
                          {650, {false, false, false, true, true}},
                          {1000, {false, false, false, false, false}}};
    for (const Case& c : cases)
    {
        m_services->amplitude = c.level;
        Tick(0.016f);
        for (int fill = 0; fill < 5; ++fill)
            EXPECT_EQ(Find("MicrophoneFill" + std::to_string(fill + 1))->IsVisible(), c.visible[size_t(fill)])
                << c.level << " fill " << fill + 1;
    }
}

// [SECTION] Room

TEST_F(ConfigMenuTest, TheSkyboxCyclesAndIsSharedWithTheTvFlag)
{
    ShowTab("button_octreeTab");
    struct Case
    {
        int from;
        const char* action;
        int to;
        const char* name;
    };
    // The cycle runs from -1 (no skybox) to 7 and wraps at both ends. The green screen, -2, is not
    // part of it and stays on a step. An unknown number such as 42 counts as no skybox, so the
    // next one is 0.
    const Case cases[] = {{7, "skybox_next", -1, "None"},   {-1, "skybox_next", 0, "Nebulae"},
                          {0, "skybox_prev", -1, "None"},   {-1, "skybox_prev", 7, "Courtroom"},
                          {-2, "skybox_next", -2, nullptr}, {42, "skybox_next", 0, "Nebulae"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.action) + " from " + std::to_string(c.from));
        ConfigManager::SetIntVariable("skyboxID", c.from);
        Post(c.action);
        EXPECT_EQ(ConfigManager::GetIntVariable("skyboxID"), c.to);
        if (c.name)
        {
            EXPECT_EQ(Text("label_skybox_name"), c.name);
            // The windows are hidden exactly when no skybox is chosen, that is for a negative
            // number.
            EXPECT_EQ(Room().GetWindowsHidden(), c.to < 0);
        }
    }

    // Recording: the TV flag is the room's, and goes into the shared value.
    TestSupport::ClientRecording recording(Client());
    // Set on the room directly; the posts below have to read the flag from there when they share
    // the skybox.
    Room().KeepFloorAndTV(true);
    ConfigManager::SetIntVariable("skyboxID", 7);
    Post("skybox_next");
    // The step from 7 wraps to -1. With the flag set, the shared number lies 8 further from zero:
    // -1 becomes -9, -2 becomes -10 and 2 becomes 10. The ids run from -2 to 7, so numbers with
    // and without the flag cannot meet.
    EXPECT_EQ(World().Get(StateSync::Global::SkyboxID), -9);
    Post("enableGreenScreen", true);
    // The green screen is stored as a skybox number of its own, -2; switching it off leaves -1,
    // "None".
    EXPECT_EQ(ConfigManager::GetIntVariable("skyboxID"), -2);
    EXPECT_EQ(World().Get(StateSync::Global::SkyboxID), -10);
    Post("enableGreenScreen", false);
    EXPECT_EQ(ConfigManager::GetIntVariable("skyboxID"), -1);
    EXPECT_EQ(Text("label_skybox_name"), "None");
    ConfigManager::SetIntVariable("skyboxID", 2);
    // Posting the flag shares the current skybox again, so the 2 written straight to the store
    // goes out as 10.
    Post("keepTVandFloor", true);
    EXPECT_EQ(World().Get(StateSync::Global::SkyboxID), 10);
}

TEST_F(ConfigMenuTest, TheSharedSkyboxEncodingRoundTrips)
{
    // Covers all ten ids with and without the flag, twenty pairs. Two pairs sharing one encoded
    // number would make one of them decode wrongly.
    for (int id = -2; id <= 7; ++id)
        for (bool kept : {false, true})
        {
            const auto decoded = MenuOptions::DecodeSharedSkybox(MenuOptions::EncodeSharedSkybox(id, kept));
            EXPECT_EQ(decoded.first, id);
            EXPECT_EQ(decoded.second, kept) << id;
        }
    EXPECT_EQ(MenuOptions::EncodeSharedSkybox(-1, true), -9);
    EXPECT_EQ(MenuOptions::EncodeSharedSkybox(2, true), 10);
}

TEST_F(ConfigMenuTest, TablesAndChairsKeepTheirLimits)
{
    ShowTab("button_octreeTab");
    struct Case
    {
        // 0 is no table, 1 the conference table, 2 the round table and 3 the interview table. The
        // cases show 10 chairs as the limit for the first of these tables, 12 for the second and a
        // fixed 2 for the third; without a table, adding a chair does nothing. Removing a chair at
        // 0 wraps to the limit, while adding one at the limit stays there. Changing the table
        // brings the count within the new limit: 15 becomes 12.
        int mode;
        int chairs;
        const char* action;
        int newMode;
        int newChairs;
        const char* table;
        bool chairLabel;
    };
    // `table`: the table label the action writes (chair buttons leave it); `chairLabel`: whether the chair label
    // is written (the conference table keeps it when it is chosen).
    const Case cases[] = {
        {0, 0, "table_prev", 3, 2, "Interview", true},     {3, 2, "table_next", 0, 0, "OFF", true},
        {1, 15, "table_next", 2, 12, "Round Table", true}, {0, 7, "table_next", 1, 7, "Conference", false},
        {1, 0, "remove_chair", 1, 10, nullptr, true},      {1, 10, "add_chair", 1, 10, nullptr, true},
        {2, 0, "remove_chair", 2, 12, nullptr, true},      {3, 2, "add_chair", 3, 2, nullptr, true},
        {3, 2, "remove_chair", 3, 2, nullptr, true},       {0, 0, "add_chair", 0, 0, nullptr, true},
        {1, 4, "add_chair", 1, 5, nullptr, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.action) + " mode " + std::to_string(c.mode) + " chairs " +
                     std::to_string(c.chairs));
        // Builds the page anew for each case, before the room is set, so that labels left by the
        // case before are gone.
        Post("button_octreeTab");
        Room().SetTableSeating(c.mode);
        Room().SetChairCount(c.chairs);
        // If the label still reads this afterwards, the action did not write it, even where the
        // chair count stayed the same.
        SetTextOf("chair_label", "unchanged");
        Post(c.action);
        EXPECT_EQ(int(Room().GetTableMode()), c.newMode);
        EXPECT_EQ(Room().GetChairCount(), c.newChairs);
        if (c.table)
        {
            EXPECT_EQ(Text("label_table"), c.table);
        }
        EXPECT_EQ(Text("chair_label"), c.chairLabel ? std::to_string(c.newChairs) : "unchanged");
    }

    // Mirror mode blocks both, with its message.
    World().Set(StateSync::Global::IsMirrorModeEnabled, true);
    // The room's own setters are used, because the menu's actions are what mirror mode blocks.
    Room().SetTableSeating(1);
    Room().SetChairCount(4);
    Post("add_chair");
    Post("table_next");
    EXPECT_EQ(Room().GetChairCount(), 4);
    EXPECT_EQ(int(Room().GetTableMode()), 1);
    // The last two calls in the order of the posts: one message for the chairs, one for the table,
    // and the room unchanged.
    EXPECT_EQ((std::vector<std::string>(m_services->calls.end() - 2, m_services->calls.end())),
              (std::vector<std::string>{"ShowLargeMessage Cannot Adjust Chairs in Mirror Mode 2000",
                                        "ShowLargeMessage Cannot Adjust Table in Mirror Mode 2000"}));
}

TEST_F(ConfigMenuTest, RoomBrightnessEndsTheAutomaticBrightness)
{
    ShowTab("button_octreeTab");
    // Switched on first, so that the release below has something to end: it stores the brightness,
    // clears the automatic setting and unticks the box.
    Post("autoBrightness", true);
    EXPECT_EQ(Checked("check_manual_brightness"), 1);
    Post("roomBrightness", false, 0.4f, false);
    EXPECT_FLOAT_EQ(ConfigManager::GetFloatVariable("roomBrightness"), 0.4f);
    EXPECT_FALSE(ConfigManager::GetBoolVariable("useAutoRoomBrightness"));
    EXPECT_EQ(Checked("check_manual_brightness"), 0);
    EXPECT_EQ(Text("roomBrightnessValue"), "40%");
}

TEST_F(ConfigMenuTest, WhileConnectedTheRoomBlockShowsTheSharedRoom)
{
    TestSupport::EnterClientStateKeepingWorld(Client(), World(), MultiplayerClient::Connected);
    World().Set(StateSync::Global::SkyboxID, MenuOptions::EncodeSharedSkybox(4, true));
    World().Set(StateSync::Global::IsRoomOn, true);
    World().Set(StateSync::Global::RoomBrightness, 0.25f);
    World().Set(StateSync::Global::UseAutoBrightness, true);
    // The local skybox and the room's visibility are made to differ from the shared values, so
    // "Studio" and the ticked room box can come only from the shared state.
    ConfigManager::SetIntVariable("skyboxID", 1);
    Room().SetRoomVisibleState(false);
    ShowTab("button_octreeTab");
    EXPECT_EQ(Text("label_skybox_name"), "Studio");
    EXPECT_EQ(Checked("check_keepTVandFloor"), 1);
    EXPECT_EQ(Checked("check_showRoom"), 1);
    EXPECT_EQ(Text("roomBrightnessValue"), "25%");
    EXPECT_EQ(Checked("check_manual_brightness"), 1);
    // The cycle starts from the shared skybox and stores the key as well.
    Post("skybox_next");
    // One step from the shared 4. Starting from the local 1 would have given 2.
    EXPECT_EQ(ConfigManager::GetIntVariable("skyboxID"), 5);
}

// [SECTION] Rendering and video steps

TEST_F(ConfigMenuTest, RenderingStepsWrapAndClamp)
{
    ShowTab("button_octreeTab");
    struct Case
    {
        const char* action;
        float from;
        float to;
        const char* text;
    };
    // The working set moves in steps of 0.1 between 0.1 and 2.0 and wraps at both ends. A step
    // down from 0.15 would give 0.05, below the range, so it goes to 2.0 as well.
    const Case workingSet[] = {{"volaction_inc_workingset", 2.0f, 0.1f, "0.100 "},
                               {"volaction_dec_workingset", 0.1f, 2.0f, "2.000 "},
                               {"volaction_dec_workingset", 0.15f, 2.0f, "2.000 "},
                               {"volaction_inc_workingset", 0.5f, 0.6f, "0.600 "}};
    for (const Case& c : workingSet)
    {
        // Written straight to the store with no rebuild, so the step has to start from the stored
        // value and not from what the label shows.
        ConfigManager::SetFloatVariable("blockStop", c.from);
        Post(c.action);
        // Compared with a tolerance, as multiples of 0.1 have no exact binary form.
        EXPECT_NEAR(ConfigManager::GetFloatVariable("blockStop"), c.to, 1e-5f) << c.action << " " << c.from;
        EXPECT_EQ(Text("label_workingset_size"), c.text);
    }
    // Start value, 1 for a step up or 0 for a step down, and the result. Unlike the working set,
    // the depth is held between 0 and 10 and does not wrap: from -4 a step up gives -3, raised to
    // 0, and from 14 a step down gives 13, lowered to 10.
    const int depth[][3] = {{10, 1, 10}, {1, 0, 0}, {0, 0, 0}, {-4, 1, 0}, {14, 0, 10}};
    for (const auto& d : depth)
    {
        ConfigManager::SetIntVariable("maxLevel", d[0]);
        Post(d[1] ? "volaction_inc_maxdepth" : "volaction_dec_maxdepth");
        EXPECT_EQ(ConfigManager::GetIntVariable("maxLevel"), d[2]) << d[0];
    }
    EXPECT_EQ(Text("label_maxdepth"), "10");
    ConfigManager::SetIntVariable("voxel_render_target_size", 1024);
    Post("foveation_quality_next");
    EXPECT_EQ(Text("label_foveation_quality"), "Low");
    // Back to the same start for the other direction. The order is 1024, 512, 720 and round again,
    // so the next one after 1024 is "Low" and the one before it "Mid".
    ConfigManager::SetIntVariable("voxel_render_target_size", 1024);
    Post("foveation_quality_prev");
    EXPECT_EQ(ConfigManager::GetIntVariable("voxel_render_target_size"), 720);
    EXPECT_EQ(Text("label_foveation_quality"), "Mid");
    // Start value, action and result. The order is Off, On, Auto, wrapping at both ends.
    const char* foveation[][3] = {{"On", "foveation_next", "Auto"}, {"Off", "foveation_prev", "Auto"},
                                  {"Auto", "foveation_next", "Off"}, {"Auto", "foveation_prev", "On"}};
    for (const auto& f : foveation)
    {
        ConfigManager::SetStringVariable("foveatedRendering", f[0]);
        Post(f[1]);
        EXPECT_EQ(ConfigManager::GetStringVariable("foveatedRendering"), f[2]);
    }
}

TEST_F(ConfigMenuTest, CaptureStepsFollowTheModeListsAndStopDuringACapture)
{
    ShowTab("button_captureTab");
    struct Case
    {
        const char* mode;
        // Changing the mode does not keep this value but takes one from the new mode's list: 4096
        // for Stereo 360 and 720 for Anaglyph. A mode name that is not known steps as Normal does.
        int resolution;
        const char* action;
        const char* newMode;
        int newResolution;
        const char* label;
    };
    // Stereo 180 has a single size, so both steps leave 7200 in place. For Mono 360 a step up from
    // 2880 wraps to 2048.
    const Case cases[] = {
        {"Normal", 1080, "vidcapture_increase_state", "Stereo 360", 4096, "4096 x 4096"},
        {"Normal", 1080, "vidcapture_decrease_state", "Anaglyph", 720, "1280 x 720"},
        {"Unknown", 1080, "vidcapture_decrease_state", "Anaglyph", 720, "1280 x 720"},
        {"Unknown", 1080, "vidcapture_increase_state", "Stereo 360", 4096, "4096 x 4096"},
        {"Stereo 180", 7200, "vidcapture_increase_resolution", "Stereo 180", 7200, "3600 x 7200"},
        {"Stereo 180", 7200, "vidcapture_decrease_resolution", "Stereo 180", 7200, "3600 x 7200"},
        {"Normal", 1000, "vidcapture_increase_resolution", "Normal", 1080, "1920 x 1080"},
        {"Normal", 1000, "vidcapture_decrease_resolution", "Normal", 2160, "3840 x 2160"},
        {"Mono 360", 2880, "vidcapture_increase_resolution", "Mono 360", 2048, "4096 x 2048"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.mode) + " " + c.action);
        ConfigManager::SetStringVariable("videoCaptureMode", c.mode);
        ConfigManager::SetIntVariable("videoCaptureResolution", c.resolution);
        Post("button_captureTab");
        Post(c.action);
        EXPECT_EQ(ConfigManager::GetStringVariable("videoCaptureMode"), c.newMode);
        EXPECT_EQ(ConfigManager::GetIntVariable("videoCaptureResolution"), c.newResolution);
        EXPECT_EQ(Text("label_current_resolution"), c.label);
    }
    // Start rate, 1 for a step up or 0 for a step down, and the result. The rates are 24, 30 and
    // 60, wrapping at both ends. The unlisted 25 steps as 24 would: up to 30, down to 60.
    const int rates[][3] = {{25, 1, 30}, {25, 0, 60}, {60, 1, 24}, {24, 0, 60}};
    for (const auto& r : rates)
    {
        ConfigManager::SetIntVariable("captureFrameRate", r[0]);
        Post(r[1] ? "vidcapture_increase_framerate" : "vidcapture_decrease_framerate");
        EXPECT_EQ(ConfigManager::GetIntVariable("captureFrameRate"), r[2]) << r[0];
        EXPECT_EQ(Text("label_current_framerate"), std::to_string(r[2]));
    }

    // During a capture: steps and buttons do nothing, the bit-rate knob springs back, a quality click is undone.
    ConfigManager::SetFloatVariable("captureBitRateMbps", 12.0f);
    // Values that differ from what the blocked actions ask for, so a step that got through would
    // show.
    ConfigManager::SetIntVariable("captureFrameRate", 30);
    ConfigManager::SetBoolVariable("useHighDataQuality", false);
    m_core.GetKeyFrameManager()->SetIsCapturing(true);
    Post("vidcapture_increase_framerate");
    Post("vidcapture_increase_state");
    Post("captureResolution", false, 0.0f, false, "2160");
    Post("captureBitRate", false, 50.0f, false);
    Post("captureDataQuality", true);
    m_core.GetKeyFrameManager()->SetIsCapturing(false);
    EXPECT_EQ(ConfigManager::GetIntVariable("captureFrameRate"), 30);
    // The mode left by the last case of the table above.
    EXPECT_EQ(ConfigManager::GetStringVariable("videoCaptureMode"), "Mono 360");
    EXPECT_FLOAT_EQ(ConfigManager::GetFloatVariable("captureBitRateMbps"), 12.0f);
    // The post asked for 50, and the knob has gone back to the stored 12, so the page does not
    // show a value that was refused.
    EXPECT_FLOAT_EQ(SliderValue("BitRateSlider"), 12.0f);
    EXPECT_FALSE(ConfigManager::GetBoolVariable("useHighDataQuality"));
    EXPECT_EQ(Checked("check_dataQuality"), 0);
}

// [SECTION] Audio devices

TEST_F(ConfigMenuTest, DeviceListsShowShortNamesAndRebuildOnlyOnChange)
{
    m_services->inputs = {"Microphone (USB Audio)", "Mic (A) left", "Line In"};
    m_services->outputs = {"Speakers (Desk (2) Audio)", "Headphones"};
    m_services->currentInput = "Line In";
    m_services->currentOutput = "Headphones";
    // The recorder turns this device down when it is chosen, which the test uses further on.
    m_services->refused = {"Mic (A) left"};
    ShowTab("button_audioTab");
    EXPECT_EQ(m_menu->GetInputListBuilds(), 0) << "the lists are built by the tick";
    // The ticks add up: 0.1 s is too short for a poll, and the second tick brings the clock to 0.2
    // s, when the first poll builds both lists.
    Tick(0.1f);
    EXPECT_EQ(m_menu->GetInputListBuilds(), 0);
    Tick(0.1f);
    ASSERT_EQ(m_menu->GetInputListBuilds(), 1);
    EXPECT_EQ(m_menu->GetOutputListBuilds(), 1);

    auto* inputs = dynamic_cast<QV::GUIScrollWindow*>(Find("audio_input_list_container"));
    ASSERT_NE(inputs, nullptr);
    // Fatal, because the loop indexes three children.
    ASSERT_EQ(inputs->GetChildren().size(), 3u);
    const char* shown[] = {"USB Audio", "A) left", "Line In"};
    for (size_t i = 0; i < 3; ++i)
    {
        QV::GUIElement* item = inputs->GetChildren()[i];
        // The row is named after the full device name and carries it as its argument. The visible
        // label is shortened, so it could not tell the select action which device is meant.
        auto* root = dynamic_cast<QV::GUIButton*>(item->GetElement("item_root_" + m_services->inputs[i]));
        ASSERT_NE(root, nullptr) << i;
        EXPECT_EQ(root->GetArgument(), m_services->inputs[i]);
        EXPECT_EQ(dynamic_cast<QV::GUILabel*>(item->GetElement("item_name"))->GetText(), shown[i]);
        // The rows are stacked 80 apart: 0, 80, 160.
        EXPECT_EQ(item->GetConstraints()[2].value, 80.0f * float(i));
        EXPECT_EQ(item->GetEventMask(), MenuStateMachine::k_menuPageMask);
        const bool current = i == 2;
        // Just the row of the device in use, "Line In" here, has the "Button" colour; for the
        // other two the comparison must be false.
        EXPECT_EQ(root->GetRenderProxy().GetColor() == ProxyColor("Button"), current)
            << i;
    }
    auto* outputs = dynamic_cast<QV::GUIScrollWindow*>(Find("audio_output_list_container"));
    ASSERT_NE(outputs, nullptr);
    EXPECT_EQ(dynamic_cast<QV::GUILabel*>(outputs->GetChildren()[0]->GetElement("item_name"))->GetText(),
              "Desk (2) Audio");

    // Nothing changed: no rebuild.
    Tick(0.2f);
    // Two full poll periods with the same devices and the same choice leave both counts at 1.
    Tick(0.2f);
    EXPECT_EQ(m_menu->GetInputListBuilds(), 1);
    EXPECT_EQ(m_menu->GetOutputListBuilds(), 1);
    // A refused device stores nothing and rebuilds nothing.
    const std::string stored = ConfigManager::GetStringVariable("defaultAudioInput");
    // The recorder refuses this one, so neither the key nor the list may change, even after a full
    // poll.
    Post("select_audio_input", false, 0.0f, false, "Mic (A) left");
    Tick(0.2f);
    EXPECT_EQ(ConfigManager::GetStringVariable("defaultAudioInput"), stored);
    EXPECT_EQ(m_menu->GetInputListBuilds(), 1);
    // A chosen one is stored and the list rebuilt at the next poll.
    Post("select_audio_input", false, 0.0f, false, "Microphone (USB Audio)");
    EXPECT_EQ(ConfigManager::GetStringVariable("defaultAudioInput"), "Microphone (USB Audio)");
    Tick(0.2f);
    // Built again although the devices are the same, because the highlighted row has changed.
    EXPECT_EQ(m_menu->GetInputListBuilds(), 2);
    Post("select_audio_output", false, 0.0f, false, "Speakers (Desk (2) Audio)");
    EXPECT_EQ(ConfigManager::GetStringVariable("defaultAudioOutput"), "Speakers (Desk (2) Audio)");
    // A device that comes or goes, or a current device changed elsewhere.
    Tick(0.2f);
    // The tick before this line has already rebuilt the output list for the newly chosen speakers,
    // the second build. The added device makes the third.
    m_services->outputs.push_back("HDMI");
    Tick(0.2f);
    EXPECT_EQ(m_menu->GetOutputListBuilds(), 3);
    // Changed behind the menu's back, with no action posted; the poll has to notice it.
    m_services->currentInput = "Line In";
    Tick(0.2f);
    EXPECT_EQ(m_menu->GetInputListBuilds(), 3);
    // The poll clock stops on another tab and keeps its time.
    ShowTab("button_generalTab");
    m_services->outputs.clear();
    // Far longer than a poll period, but the Audio tab is not shown, so the emptied device list
    // goes unnoticed until the tab is back.
    Tick(5.0f);
    EXPECT_EQ(m_menu->GetOutputListBuilds(), 3);
    ShowTab("button_audioTab");
    Tick(0.2f);
    EXPECT_EQ(m_menu->GetOutputListBuilds(), 4);
    EXPECT_TRUE(outputs->GetChildren().empty());
    Post("button_audioOutputTest");
    EXPECT_EQ(m_services->calls.back(), "PlayTestTone");
}

TEST_F(ConfigMenuTest, TheInputMeterBarsFollowTheLevel)
{
    ShowTab("button_audioTab");
    struct Case
    {
        int level;
        // Heights of the bars from left to right, highest in the middle.
        float heights[5];
    };
    // The numbers fit 5 + w * level, capped at 100, with w being 0.03, 0.06 and 0.09 from the
    // outer bars to the middle one and a level of 0 counting as 1. At 1056 the middle bar reaches
    // 5 + 95.04 and is capped, while the outer ones stand at 5 + 31.68. 3167 is the first whole
    // level that fills the outer bars too: 5 + 95.01.
    const Case cases[] = {{0, {5.03f, 5.06f, 5.09f, 5.06f, 5.03f}},
                          {1056, {36.68f, 68.36f, 100.0f, 68.36f, 36.68f}},
                          {3167, {100.0f, 100.0f, 100.0f, 100.0f, 100.0f}}};
    for (const Case& c : cases)
    {
        m_services->amplitude = c.level;
        Tick(0.2f);
        for (int bar = 0; bar < 5; ++bar)
        {
            QV::GUIElement* element = Find("input" + std::to_string(bar + 1));
            ASSERT_NE(element, nullptr);
            // Stays negative if the element has no height constraint, so the comparison below then
            // fails.
            float height = -1.0f;
            for (const QV::GUIConstraint& constraint : element->GetConstraints())
                if (constraint.kind == QV::ConstraintKind::height)
                {
                    EXPECT_EQ(constraint.unit, QV::ConstraintUnit::rel);
                    height = constraint.value;
                }
            EXPECT_NEAR(height, c.heights[bar], 0.01f) << c.level << " bar " << bar + 1;
        }
    }
}

// [SECTION] Rules

TEST(SettingsMenuRulesTest, DeviceNamesAndCharacterCuts)
{
    // Name, "1" for an input or "0" for an output, and the text to show. An input shows what
    // follows its first opening bracket, less a closing bracket at the very end, so "Mic (A) left"
    // gives "A) left". An output without a closing bracket keeps its whole name.
    const char* cases[][3] = {
        {"Microphone (USB Audio)", "1", "USB Audio"}, {"Mic (USB", "1", "USB"},
        {"Mic (A) left", "1", "A) left"},             {"Line In", "1", "Line In"},
        {"Speakers (Desk (2) Audio)", "0", "Desk (2) Audio"}, {"Out (open", "0", "Out (open"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MenuOptions::DeviceDisplayName(c[0], c[1][0] == '1'), c[2]) << c[0];
    // A name this long comes back unchanged although it has a bracketed part.
    const std::string huge = "Mic (" + std::string(200000, 'x') + ")";
    EXPECT_EQ(MenuOptions::DeviceDisplayName(huge, true), huge);
    // One call removes one whole character, whatever its length: two bytes here and four in the
    // next check. An empty text stays empty.
    EXPECT_EQ(MenuOptions::DropLastCharacter("ab\xC3\xA9"), "ab");
    EXPECT_EQ(MenuOptions::DropLastCharacter("a\xF0\x9F\x8E\xA4"), "a");
    EXPECT_EQ(MenuOptions::DropLastCharacter(""), "");
    // Leading spaces and a sign are accepted and reading stops at the first other character; this
    // is how the catalogue's " +1440px" becomes 1440. Text without a number gives 0, and a number
    // too large for 32 bits gives the largest value.
    EXPECT_EQ(MenuOptions::LeadingInteger("  -12x"), -12);
    EXPECT_EQ(MenuOptions::LeadingInteger("abc"), 0);
    EXPECT_EQ(MenuOptions::LeadingInteger("99999999999"), INT32_MAX);
    EXPECT_STREQ(MenuOptions::SkyboxName(-2), "Green Screen");
    // A number outside the known ones has the same name as no skybox, in keeping with the cycle,
    // which steps from 42 as it does from -1.
    EXPECT_STREQ(MenuOptions::SkyboxName(99), "None");
}
}  // namespace
