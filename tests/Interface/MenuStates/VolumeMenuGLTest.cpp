// The volume menu over a real project: pushed by the menu button over the project viewer, built from the shipped
// "VolumeActionMenu.xml", and driven by the GUI actions its elements post. The project's render settings are the
// shipped render modes; which parameters count as active (a uniform of the compiled variant) is set by each test,
// as the compiled shader would.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>

#include <gtest/gtest.h>

#include "Render/Scene/QVModelLoader.h"

#include "Framework/ConfigSettings/ConfigManager.h"
#include "VolumeRender/Octree/DenseVoxelRenderer.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Interface/MenuStates/ChannelControls.h"
#include "Interface/MenuStates/DenseVoxelActionMenuState.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Interface/MenuStates/MeshReviewMenuState.h"
#include "Meshes/MeshSet/MeshSet.h"
#include "Media/Narration/NarrationPlayer.h"
#include "Support/RecordingDeviceChoice.h"
#include "Scene/Projects/VoxelProjectTestSupport.h"
#include "Render/GUI/GUIButton.h"
#include "Render/GUI/GUICheckBox.h"
#include "Render/GUI/GUIDoubleSlider.h"
#include "Render/GUI/GUIHistogram.h"
#include "Render/GUI/GUILabel.h"
#include "Framework/TaskManager/TaskManager.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIRenderer.h"
#include "Render/GUI/GUIScrollWindow.h"
#include "Render/GUI/GUISlider.h"
#include "Render/GUI/GUITextbox.h"
#include "Render/GUI/RenderTestSupport.h"
#include "Multiplayer/StateSync/IStateProcessor.h"
#include "Support/FakeMenuDisplay.h"
#include "Support/LogCapture.h"
#include "Support/RecordingMenuPlayback.h"
#include "Support/ToolTestKit.h"

namespace
{
using Action = QV::BasicEvents::GUIAction;
constexpr uint32_t k_shaderUniformsRecord = 502;

// The 47 actions of the menu's table.
const std::set<std::string> k_allActions = {
    "show_mask_octree", "show_mask_colors", "show_masked_voxels", "show_invisibly_masked_voxels",
    "show_unmasked_voxels", "thresholded_masks", "volaction_close", "palette", "volaction_loop", "use_alt_frame",
    "mm_help", "volaction_play_movie", "volaction_previous_frame", "volaction_next_frame", "frameHzSlider",
    "show_time_series_settings", "show_segmentation_settings", "volaction_colorSwitch",
    "volaction_transferFunction", "slider_action_frame", "slider_action_alt_frame", "volaction_regen_content",
    "close_menu", "volaction_save", "volaction_show_tablet", "channel_select", "checkbox_channel_select",
    "slider_action", "wrist_slider_action", "double_slider_action", "slider_action_inverted",
    "wrist_selection_action", "checkbox_action", "increase_increment", "increase_min_increment",
    "increase_max_increment", "decrease_increment", "decrease_min_increment", "decrease_max_increment",
    "update_shader_settings", "shader_preset", "auto_window", "auto_threshold", "numpad_value",
    "numpad_double_value", "first_project_settings", "second_project_settings"};

Action MakeAction(const std::string& action, const std::string& argument = "", float value = 0.0f,
                  bool adjusting = false, float value2 = 0.0f, bool checked = false)
{
    Action event;
    event.action = action;
    event.argument = argument;
    event.value = value;
    event.value2 = value2;
    event.adjusting = adjusting;
    event.checked = checked;
    return event;
}

class VolumeMenuGLTest : public VoxelProjectTest::Fixture
{
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        if (IsSkipped())
            return;
        QV::GUILoader::GetInstance()->SetResourcePath(std::string(TS_SOURCE_DIR) + "/data/Menus/");
        m_text = TestSupport::MakeTextEngine();
        QV::GUIServices::SetTextEngine(m_text.get());
        m_menus = std::make_unique<MenuStateMachine>();
        m_menus->SetMenuDisplay(&m_display);
        m_menus->InjectCore(m_core.get());
        for (int view = 0; view < 14; ++view)
            m_display.visible[size_t(view)] = true;
    }
    void TearDown() override
    {
        m_menus.reset();
        if (m_core)
            m_core->SetProject(nullptr);
        QV::GUIServices::SetTextEngine(nullptr);
        // The models loaded here hold buffers of this test's context, which goes with the test.
        QV::ModelLoader::ClearCache();
        Fixture::TearDown();
    }

    // Opens a project of `channels` channels and `frames` time points as the bound project, marks the named
    // parameters of every render mode active and opens the volume menu with the menu button over the viewer.
    VoxelProject* OpenWithMenu(int channels, int frames, const std::vector<std::string>& active,
                               const std::function<void(ProjectIO::DBAccessor&)>& store = {},
                               const std::string& name = "volume")
    {
        std::unique_ptr<VoxelProject> project = Open(MakeChannelsProject(name, channels, frames, store));
        VoxelProject* raw = project.get();
        for (int r = 0; r < raw->GetRenderSchemes()->GetRenderCount(); ++r)
            ActivateParameters(*raw->GetRenderSchemes()->GetRender(r), active);
        m_core->SetProject(project.release());
        m_menus->PushState(k_menuTypeRoot);
        m_menus->PushState(k_menuTypeProjectViewer);
        m_menus->OnMenuButton();
        m_menu = dynamic_cast<DenseVoxelActionMenuState*>(m_menus->GetFrontState());
        return raw;
    }
    static void ActivateParameters(RenderSchemes::Render& render, const std::vector<std::string>& names)
    {
        const auto mark = [&](auto& list)
        {
            for (auto& parameter : list)
                parameter.status = std::find(names.begin(), names.end(), parameter.name) != names.end();
        };
        mark(render.GetFloatVect());
        mark(render.GetVect2());
        mark(render.GetVect3());
        mark(render.GetVect4());
    }

    RenderSchemes::Render& Render() { return *m_menu->GetStoredProject()->GetRenderSchemes()->GetCurrentRender(); }
    QV::GUIElement* Element(const std::string& name) { return m_menu->GetGUIRoot()->GetElement(name); }
    template <class T>
    T* ElementAs(const std::string& name)
    {
        return dynamic_cast<T*>(Element(name));
    }
    std::string LabelText(const std::string& mapName)
    {
        QV::GUILabel* label = m_menu->GetValueLabel(mapName);
        return label ? label->GetText() : "<no label>";
    }
    // The names of the slider blocks directly under `parent`, in order, with their top constraints.
    static std::vector<std::pair<std::string, float>> Blocks(QV::GUIElement* parent)
    {
        std::vector<std::pair<std::string, float>> blocks;
        if (!parent)
            return blocks;
        for (QV::GUIElement* child : parent->GetChildren())
        {
            if (child->GetName() == "ChannelControls")
                continue;
            float top = -1.0f;
            for (const QV::GUIConstraint& constraint : child->GetConstraints())
                if (constraint.kind == QV::ConstraintKind::top)
                    top = constraint.value;
            blocks.emplace_back(child->GetName(), top);
        }
        return blocks;
    }
    void Post(const Action& event, int64_t mask = 1) { m_core->GetEventManager()->Dispatch(event, mask); }

    TestSupport::FakeMenuDisplay m_display;
    std::unique_ptr<TextEngine> m_text;
    std::unique_ptr<MenuStateMachine> m_menus;
    DenseVoxelActionMenuState* m_menu = nullptr;
};

const std::vector<std::string> k_singleChannelActive = {"Brightness", "Opacity", "Contrast", "Threshold", "Window"};
const std::vector<std::string> k_multiChannelActive = {"Brightness", "Opacity", "Contrast", "Threshold", "Window",
                                                       "Brightness  Ch. 4", "RGBA Threshold Low",
                                                       "RGBA Threshold High"};

TEST_F(VolumeMenuGLTest, MenuButtonOverTheViewerOpensTheMenuAndEveryActionOfItsTableDispatches)
{
    OpenWithMenu(1, 3, k_singleChannelActive);
    ASSERT_NE(m_menu, nullptr);
    EXPECT_EQ(m_menus->GetStackTypes(), (std::vector<uint8_t>{0, 7, 3}));
    ASSERT_NE(m_menu->GetGUIRoot(), nullptr);
    // The page and its templates come from the shipped files; the row template is no longer in the page.
    EXPECT_NE(Element("SliderBox"), nullptr);
    EXPECT_EQ(Element("CheckBoxTemplate"), nullptr);
    std::set<std::string> registered;
    for (const auto& [name, handler] : m_menu->GetActionMap())
        registered.insert(name);
    EXPECT_EQ(registered, k_allActions);

    // Each action reaches its handler (none is logged as unknown); the closing ones go last.
    TestSupport::LogCapture log(true);
    for (const std::string& action : k_allActions)
    {
        if (action == "volaction_close" || action == "mm_help" || action == "volaction_colorSwitch" ||
            action == "volaction_transferFunction")
            continue;
        Post(MakeAction(action, action == "shader_preset" ? "1" : "0"));
    }
    // ("ToggleChn", posted for the wrist menu by the channel check box, is not the menu's own.)
    for (const std::string& action : k_allActions)
        EXPECT_EQ(log.Text().find("Unknown event: " + action + "\n"), std::string::npos) << log.Text();
    Post(MakeAction("no_such_action"));
    EXPECT_NE(log.Text().find("Unknown event: no_such_action"), std::string::npos) << log.Text();
    EXPECT_NE(log.Text().find("File:"), std::string::npos);
    EXPECT_NE(log.Text().find("line:"), std::string::npos);
}

TEST_F(VolumeMenuGLTest, SingleChannelPanelHasOneRootBlockPerActiveParameterAndIntegerRangeLabels)
{
    OpenWithMenu(1, 1, k_singleChannelActive);
    ASSERT_NE(m_menu, nullptr);
    QV::GUIElement* panel = Element("RootAutoGeneratedSliders");
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(Element("ChannelControls"), nullptr);
    EXPECT_EQ(Element("ChannelButtonsAnchor"), nullptr);
    // Floats in list order, then the vec2 parameters, 0.12 apart from 0.04.
    const std::vector<std::pair<std::string, float>> expected = {
        {"BrightnessBlock", 0.04f}, {"OpacityBlock", 0.16f}, {"ContrastBlock", 0.28f},
        {"ThresholdBlock", 0.40f},  {"WindowBlock", 0.52f}};
    const auto blocks = Blocks(panel);
    ASSERT_EQ(blocks.size(), expected.size());
    for (size_t i = 0; i < blocks.size(); ++i)
    {
        EXPECT_EQ(blocks[i].first, expected[i].first);
        EXPECT_NEAR(blocks[i].second, expected[i].second, 1e-5f);
    }
    // Opacity has no histogram; the others keep theirs, hidden until a knob is held.
    EXPECT_EQ(Element("OpacityBlock")->GetElement("SliderHistogram"), nullptr);
    auto* histogram = dynamic_cast<QV::GUIHistogram*>(Element("BrightnessBlock")->GetElement("SliderHistogram"));
    ASSERT_NE(histogram, nullptr);
    EXPECT_FALSE(histogram->IsVisible());
    // 8-bit data: the effective bound 1 of the threshold reads 255, the lower bound exp(-4) normalised 0.
    EXPECT_EQ(LabelText("ThresholdMax"), "255");
    EXPECT_EQ(LabelText("ThresholdMin"), "0");
    // The knobs sit at the raw values; the one-knob label shows five characters of the effective value.
    auto* threshold = ElementAs<QV::GUIDoubleSlider>("Threshold");
    ASSERT_NE(threshold, nullptr);
    EXPECT_EQ(threshold->GetLowValue(), -4.0f);
    EXPECT_EQ(threshold->GetHighValue(), 0.0f);
    EXPECT_EQ(LabelText("Brightness"), "1.000");
    EXPECT_EQ(LabelText("Contrast"), "1.000");
}

TEST_F(VolumeMenuGLTest, RangeNumbersAreShownInTheDataTermsOfASignedSource)
{
    // An int8 source stored with 128 added: the stored range 0 .. 255 is the data's -128 .. 127.
    OpenWithMenu(1, 1, k_singleChannelActive,
                 [](ProjectIO::DBAccessor& db) { db.SetValue("DCMBiasAndScale", glm::vec4(0.0f, 1.0f, 8.0f, -128.0f)); });
    ASSERT_NE(m_menu, nullptr);
    EXPECT_EQ(LabelText("ThresholdMax"), "127");
    EXPECT_EQ(LabelText("ThresholdMin"), "-128");
}

TEST_F(VolumeMenuGLTest, MultiChannelPanelKeepsOpacityAtTheRootAndTheChannelSlidersInTheChannelControls)
{
    VoxelProject* project = OpenWithMenu(3, 1, k_multiChannelActive);
    ASSERT_NE(m_menu, nullptr);
    const auto root = Blocks(Element("RootAutoGeneratedSliders"));
    ASSERT_EQ(root.size(), 1u);
    EXPECT_EQ(root[0].first, "OpacityBlock");
    ASSERT_NE(Element("ChannelControls"), nullptr);
    const auto channel = Blocks(Element("ChannelSliders"));
    std::vector<std::string> names;
    for (const auto& [name, top] : channel)
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"BrightnessBlock", "ContrastBlock", "ThresholdBlock", "WindowBlock"}));
    EXPECT_NEAR(channel[0].second, 0.21f, 1e-5f);
    EXPECT_NEAR(channel[1].second, 0.33f, 1e-5f);
    // The fourth channel's button is beyond three channels: grey, hidden and inactive.
    QV::GUIElement* fourth = Element("Channel4Button");
    ASSERT_NE(fourth, nullptr);
    EXPECT_FALSE(fourth->IsVisible());
    EXPECT_FALSE(fourth->IsActive());
    EXPECT_EQ(fourth->GetColor(), QV::GUILoader::GetInstance()->GetColorVariable("InactiveGray"));
    // Channels shown with a brightness above its minimum are checked.
    EXPECT_TRUE(ElementAs<QV::GUICheckBox>("Channel1CheckBox")->IsChecked());
    EXPECT_FALSE(ElementAs<QV::GUICheckBox>("Channel4CheckBox")->IsChecked());
    // The global button is the selected one: bold label.
    auto* global = dynamic_cast<QV::GUILabel*>(Element("GlobalButton")->GetElement("ChannelLabel"));
    EXPECT_EQ(global->GetText(), "<b>Global</b>");
    (void)project;
}

TEST_F(VolumeMenuGLTest, ChannelSelectionRebuildsThePanelForThatChannel)
{
    VoxelProject* project = OpenWithMenu(4, 1, k_multiChannelActive);
    ASSERT_NE(m_menu, nullptr);
    RenderSchemes::Render& render = Render();
    render.FindFloatParameter("Brightness  Ch. 4")->value = 1.5f;
    render.FindVect3Parameter("Brightness")->value = glm::vec3(0.25f, 0.5f, 0.75f);
    struct Case
    {
        const char* button;  // argument of the channel button
        int state;
        float knob;          // raw value shown on the "Brightness" knob
    };
    const Case cases[] = {{"4", 4, 1.5f}, {"2", 2, 0.5f}, {"1", 1, 0.25f}};
    for (const Case& c : cases)
    {
        Post(MakeAction("channel_select", c.button));
        EXPECT_EQ(int(project->GetChannelControlState()), c.state);
        EXPECT_TRUE(m_menu->IsRefreshRequested());
        m_menu->OnTick(0.016f);
        auto* knob = ElementAs<QV::GUISlider>("Brightness");
        ASSERT_NE(knob, nullptr);
        EXPECT_FLOAT_EQ(knob->GetValue(), c.knob) << c.button;
        // The label follows a drag of the channel's knob.
        Post(MakeAction("slider_action", "Brightness", 0.0f, true));
        EXPECT_EQ(LabelText("Brightness"), "1.000") << c.button;
        // The selected channel's button takes the "Background" colour at the next tick.
        m_menu->OnTick(0.016f);
        EXPECT_EQ(Element(std::string("Channel") + c.button + "Button")->GetColor(),
                  QV::GUILoader::GetInstance()->GetColorVariable("Background"));
    }
    EXPECT_FLOAT_EQ(render.FindFloatParameter("Brightness  Ch. 4")->value, 0.0f);
    EXPECT_EQ(render.FindVect3Parameter("Brightness")->value, glm::vec3(0.0f, 0.0f, 0.75f));
}

TEST_F(VolumeMenuGLTest, SliderHandlersWriteTheParameterOrTheSelectedChannelsComponent)
{
    VoxelProject* project = OpenWithMenu(4, 1, k_multiChannelActive);
    ASSERT_NE(m_menu, nullptr);
    RenderSchemes::Render& render = Render();
    struct Case
    {
        int channelState;
        Action event;
        std::function<float()> stored;
        float expected;
    };
    const Case cases[] = {
        {0, MakeAction("slider_action", "Opacity", 1.25f), [&] { return render.FindFloatParameter("Opacity")->value; },
         1.25f},
        {0, MakeAction("slider_action", "Brightness", -2.0f),
         [&] { return render.FindFloatParameter("Brightness")->value; }, -2.0f},
        {2, MakeAction("slider_action", "Brightness", 0.5f),
         [&] { return render.FindVect3Parameter("Brightness")->value[1]; }, 0.5f},
        {4, MakeAction("slider_action", "Brightness", 2.0f),
         [&] { return render.FindFloatParameter("Brightness  Ch. 4")->value; }, 2.0f},
        {3, MakeAction("slider_action", "Contrast", 4.0f),
         [&] { return render.FindVect4Parameter("Contrast")->value[2]; }, 4.0f},
        // Knobs passed over each other: the smaller value is the lower bound.
        {0, MakeAction("double_slider_action", "Threshold", -0.5f, false, -3.0f),
         [&] { return render.FindVect2Parameter("Threshold")->value.x; }, -3.0f},
        {0, MakeAction("double_slider_action", "Threshold", -0.5f, false, -3.0f),
         [&] { return render.FindVect2Parameter("Threshold")->value.y; }, -0.5f},
        {2, MakeAction("double_slider_action", "Threshold", -1.0f, false, -2.0f),
         [&] { return render.FindVect4Parameter("RGBA Threshold Low")->value[1]; }, -2.0f},
        {2, MakeAction("double_slider_action", "Threshold", -1.0f, false, -2.0f),
         [&] { return render.FindVect4Parameter("RGBA Threshold High")->value[1]; }, -1.0f},
    };
    for (const Case& c : cases)
    {
        project->SetChannelControlState(VoxelProject::ChannelControlState(c.channelState));
        Post(c.event);
        EXPECT_FLOAT_EQ(c.stored(), c.expected) << c.event.action << " " << c.event.argument << " channel "
                                                << c.channelState;
    }
    // Setting a channel's brightness to its minimum unchecks its box; any other value checks it again.
    project->SetChannelControlState(VoxelProject::ChannelControlState(2));
    m_menu->OnTick(0.016f);
    Post(MakeAction("slider_action", "Brightness", -19.0f));
    EXPECT_FALSE(ElementAs<QV::GUICheckBox>("Channel2CheckBox")->IsChecked());
    Post(MakeAction("slider_action", "Brightness", 0.0f));
    EXPECT_TRUE(ElementAs<QV::GUICheckBox>("Channel2CheckBox")->IsChecked());
    // A non-number is refused.
    Post(MakeAction("slider_action", "Brightness", std::nanf("")));
    EXPECT_FLOAT_EQ(render.FindVect3Parameter("Brightness")->value[1], 0.0f);
}

TEST_F(VolumeMenuGLTest, HeldSliderSharesAtMostEveryQuarterSecondAndAlwaysOnRelease)
{
    OpenWithMenu(1, 1, k_singleChannelActive);
    ASSERT_NE(m_menu, nullptr);
    TestSupport::ClientRecording records(*Client());
    records.Clear();
    // Twelve held moves, one per 0.1 s frame: the timer passes 0.25 s at 0.3, 0.6, 0.9 and 1.2 s.
    for (int i = 1; i <= 12; ++i)
    {
        m_menu->OnTick(0.1f);
        Post(MakeAction("slider_action", "Brightness", 0.1f * float(i), true));
    }
    std::vector<uint32_t> ids = records.TakeIds();
    EXPECT_EQ(std::count(ids.begin(), ids.end(), k_shaderUniformsRecord), 4);
    // The release right after a share is sent all the same, and it carries the final value.
    Post(MakeAction("slider_action", "Brightness", 2.5f, false));
    const std::vector<TestSupport::RecordedUpdate> released = records.Take();
    ASSERT_EQ(std::count_if(released.begin(), released.end(),
                            [](const auto& r) { return r.id == k_shaderUniformsRecord; }),
              1);
    const std::string text(released.back().bytes.begin(), released.back().bytes.end());
    EXPECT_NE(text.find("\"u_brightness\":\"2.5\""), std::string::npos) << text;
    // While a narration plays nothing goes to the room.
    m_core->GetNarrationPlayer()->SetStateForTest(NarrationPlayer::Playing);
    Post(MakeAction("slider_action", "Brightness", 1.0f, false));
    ids = records.TakeIds();
    EXPECT_EQ(std::count(ids.begin(), ids.end(), k_shaderUniformsRecord), 0);
    m_core->GetNarrationPlayer()->SetStateForTest(NarrationPlayer::Idle);
}

TEST_F(VolumeMenuGLTest, OptionRowIsBuiltFromTheFirstModeAndTheSurfaceAverageRulesHold)
{
    OpenWithMenu(1, 1, k_singleChannelActive);
    ASSERT_NE(m_menu, nullptr);
    QV::GUIElement* row = Element("CheckBoxPanel");
    ASSERT_NE(row, nullptr);
    // Mode 0 lists EMISSION, MAXPROJECTION, GRAD, DIFF, COLORMAP, ZMAP, COLORRGB: n = 7, U = 1/9; the third-last
    // and second-last change places, the walk runs from the last; DIFF takes no room, GRAD is shifted by 2.4 U.
    // Three boxes come before GRAD, one more than the gap for Surface and Average expects: both move by U.
    const float u = 1.0f / 9.0f;
    struct Place
    {
        const char* name;
        float position;
    };
    const Place places[] = {{"COLORRGB", 50 * u},           {"COLORMAP", 50 * u + 100 * u},
                            {"ZMAP", 50 * u + 200 * u},      {"GRAD", 50 * u + 100 * (5.4f * u)},
                            {"MAXPROJECTION", 50 * u + 100 * (6.4f * u)}, {"EMISSION", 50 * u + 100 * (7.4f * u)},
                            {"Surface", 350 * u},           {"Average", 450 * u}};
    for (const Place& place : places)
    {
        QV::GUIElement* box = row->GetElement(place.name);
        ASSERT_NE(box, nullptr) << place.name;
        EXPECT_NEAR(box->GetConstraints().back().value, place.position, 1e-4f) << place.name;
    }
    EXPECT_EQ(row->GetElement("DIFF"), nullptr);
    {
        // With two boxes before GRAD (no COLORRGB) the fixed boxes take the gap as it is: n = 6, U = 1/8.
        auto& options = m_menu->GetStoredProject()->GetRenderSchemes()->GetRender(0)->GetOptions();
        const std::vector<RenderSchemes::Render::Option> kept = options;
        options.erase(std::remove_if(options.begin(), options.end(), [](const auto& o) { return o.name == "COLORRGB"; }),
                      options.end());
        m_menu->Refresh();
        const float v = 1.0f / 8.0f;
        QV::GUIElement* fitted = Element("CheckBoxPanel");
        EXPECT_NEAR(fitted->GetElement("ZMAP")->GetConstraints().back().value, 50 * v, 1e-4f);
        EXPECT_NEAR(fitted->GetElement("COLORMAP")->GetConstraints().back().value, 150 * v, 1e-4f);
        EXPECT_NEAR(fitted->GetElement("GRAD")->GetConstraints().back().value, 50 * v + 100 * (4.4f * v), 1e-4f);
        EXPECT_NEAR(fitted->GetElement("Surface")->GetConstraints().back().value, 250 * v, 1e-4f);
        EXPECT_NEAR(fitted->GetElement("Average")->GetConstraints().back().value, 350 * v, 1e-4f);
        EXPECT_NEAR(fitted->GetChildren().back()->GetConstraints()[1].value, 419.99997f * v, 1e-4f);
        options = kept;
        m_menu->Refresh();
        row = Element("CheckBoxPanel");
    }

    RenderSchemes* schemes = m_menu->GetStoredProject()->GetRenderSchemes();
    const auto checked = [&](const char* name) { return dynamic_cast<QV::GUICheckBox*>(row->GetElement(name))->IsChecked(); };
    Render().EnableOption("ROI", true, false);
    Post(MakeAction("checkbox_action", "SURFACE", 0, false, 0, true));
    EXPECT_EQ(schemes->GetCurrentRenderID(), 1);
    EXPECT_TRUE(Render().IsOptionEnabled("ROI"));
    m_menu->OnTick(0.016f);
    EXPECT_TRUE(dynamic_cast<QV::GUICheckBox*>(Element("CheckBoxPanel")->GetElement("Surface"))->IsChecked());
    // GRAD is faded, inactive and greyed while the surface mode is current.
    QV::GUIElement* grad = Element("CheckBoxPanel")->GetElement("GRAD");
    EXPECT_FALSE(grad->IsActive());
    EXPECT_EQ(dynamic_cast<QV::GUILabel*>(grad->GetElement("CheckBoxLabel"))->GetTextColor(),
              glm::ivec4(30, 30, 30, 255));
    Post(MakeAction("checkbox_action", "SURFACE", 0, false, 0, false));
    EXPECT_EQ(schemes->GetCurrentRenderID(), 0);
    // An option other than COLORMAP and ZMAP returns to mode 0 first; AVERAGE clears EMISSION and MAXPROJECTION.
    Post(MakeAction("checkbox_action", "MAXPROJECTION", 0, false, 0, true));
    m_menu->OnTick(0.016f);
    row = Element("CheckBoxPanel");
    EXPECT_TRUE(checked("MAXPROJECTION"));
    EXPECT_FALSE(checked("Average"));
    Post(MakeAction("checkbox_action", "AVERAGE", 0, false, 0, true));
    m_menu->OnTick(0.016f);
    row = Element("CheckBoxPanel");
    EXPECT_FALSE(Render().IsOptionEnabled("MAXPROJECTION"));
    EXPECT_FALSE(Render().IsOptionEnabled("EMISSION"));
    EXPECT_TRUE(checked("Average"));
    EXPECT_TRUE(Render().IsOptionEnabled("ROI"));
    // Refreshing twice gives the same row.
    const size_t count = row->GetChildren().size();
    m_menu->Refresh();
    m_menu->Refresh();
    EXPECT_EQ(Element("CheckBoxPanel")->GetChildren().size(), count);
    // During narration playback the row changes nothing.
    m_core->GetNarrationPlayer()->SetStateForTest(NarrationPlayer::Playing);
    Post(MakeAction("checkbox_action", "SURFACE", 0, false, 0, true));
    EXPECT_EQ(schemes->GetCurrentRenderID(), 0);
    m_core->GetNarrationPlayer()->SetStateForTest(NarrationPlayer::Idle);
}

TEST_F(VolumeMenuGLTest, PresetButtonsShowWhichPresetsExistAndWhichIsCurrent)
{
    const auto storePreset1 = [](ProjectIO::DBAccessor& db) { db.SetInt("activeRenderer_v2", 0); };
    VoxelProject* project = OpenWithMenu(1, 1, k_singleChannelActive, storePreset1);
    ASSERT_NE(m_menu, nullptr);
    QV::GUILoader* loader = QV::GUILoader::GetInstance();
    const glm::vec4 bright = loader->GetColorVariable("Button") * 1.25f;
    EXPECT_EQ(Element("Shader Preset 1")->GetColor(), bright);
    EXPECT_EQ(Element("Shader Preset 2")->GetColor(), loader->GetColorVariable("InactiveLightGray"));
    EXPECT_EQ(Element("Shader Preset 3")->GetColor(), loader->GetColorVariable("InactiveLightGray"));
    EXPECT_EQ(ElementAs<QV::GUILabel>("Preset 1 Label")->GetText(), "<b>1</b>");
    const float brightness = Render().FindFloatParameter("Brightness")->value;
    Post(MakeAction("shader_preset", "2"));
    m_menu->OnTick(0.016f);
    EXPECT_EQ(project->GetShaderPreset(), 1);
    EXPECT_EQ(Element("Shader Preset 2")->GetColor(), bright);
    EXPECT_EQ(Element("Shader Preset 1")->GetColor(), loader->GetColorVariable("Button"));
    EXPECT_EQ(ElementAs<QV::GUILabel>("Preset 2 Label")->GetText(), "<b>2</b>");
    EXPECT_EQ(ElementAs<QV::GUILabel>("Preset 1 Label")->GetText(), "1");
    EXPECT_EQ(Render().FindFloatParameter("Brightness")->value, brightness);
    // Not a decimal number: ignored.
    Post(MakeAction("shader_preset", "x2"));
    EXPECT_EQ(project->GetShaderPreset(), 1);
}

TEST_F(VolumeMenuGLTest, PausedMenuHearsOnlyMaskThirtyTwoAndRebuildsWhenResumed)
{
    OpenWithMenu(1, 1, k_singleChannelActive);
    ASSERT_NE(m_menu, nullptr);
    m_menu->OnTick(0.016f);
    ASSERT_FALSE(m_menu->IsRefreshRequested());
    m_menus->PushState(k_menuTypeHelp);
    EXPECT_TRUE(m_menu->IsPaused());
    Post(MakeAction("volaction_regen_content"), 1);
    EXPECT_FALSE(m_menu->IsRefreshRequested());
    Post(MakeAction("volaction_regen_content"), 32);
    EXPECT_TRUE(m_menu->IsRefreshRequested());
    m_menu->OnTick(0.016f);
    EXPECT_FALSE(m_menu->IsRefreshRequested());
    m_menus->PopState();
    EXPECT_FALSE(m_menu->IsPaused());
    EXPECT_TRUE(m_menu->IsRefreshRequested());
    Post(MakeAction("show_segmentation_settings"), 1);
    EXPECT_FALSE(m_menu->IsTimeSeriesTabShown());
}

// Opening the volume menu while the project's meshes are under review shows the review list over it at once;
// the menu lies paused beneath (its page hears no pointer, only mask 32) until the list goes.
TEST_F(VolumeMenuGLTest, EnteredDuringAMeshReviewTheMenuShowsTheReviewListOverItself)
{
    std::unique_ptr<VoxelProject> project = Open(MakeChannelsProject("reviewed", 1, 1));
    VoxelProject* raw = project.get();
    m_core->SetProject(project.release());
    const std::shared_ptr<MeshSet> meshes = raw->GetMeshSetPtr();
    ASSERT_NE(meshes, nullptr);
    meshes->SetReviewMode(true);
    ASSERT_TRUE(meshes->IsReviewMode());
    m_menus->PushState(k_menuTypeRoot);
    m_menus->PushState(k_menuTypeProjectViewer);
    m_menus->OnMenuButton();

    ASSERT_NE(dynamic_cast<MeshReviewMenuState*>(m_menus->GetFrontState()), nullptr);
    const std::vector<uint8_t> types = m_menus->GetStackTypes();
    ASSERT_GE(types.size(), 2u);
    EXPECT_EQ(types[types.size() - 2], k_menuTypeVolume);
    m_menu = dynamic_cast<DenseVoxelActionMenuState*>(m_menus->GetStateAt(m_menus->GetStackSize() - 2));
    ASSERT_NE(m_menu, nullptr);
    ASSERT_NE(m_menu->GetGUIRoot(), nullptr) << "the menu built its page under the list";
    EXPECT_TRUE(m_menu->IsPaused());
    m_menu->OnTick(0.016f);
    Post(MakeAction("volaction_regen_content"), 1);
    EXPECT_FALSE(m_menu->IsRefreshRequested()) << "paused: the page's own actions do not reach it";
    Post(MakeAction("volaction_regen_content"), 32);
    EXPECT_TRUE(m_menu->IsRefreshRequested());
    m_menu->OnTick(0.016f);

    // The list's return ends the review and hands the menu back, refreshed.
    Post(MakeAction("meshReview_return"), 1);
    EXPECT_EQ(m_menus->GetFrontState(), m_menu);
    EXPECT_FALSE(m_menu->IsPaused());
    EXPECT_TRUE(m_menu->IsRefreshRequested());
    EXPECT_FALSE(meshes->IsReviewMode());
}

TEST_F(VolumeMenuGLTest, TimeSeriesPanelFollowsTheProjectAndLoadsOnRelease)
{
    VoxelProject* project = OpenWithMenu(1, 4, k_singleChannelActive);
    ASSERT_NE(m_menu, nullptr);
    project->LoadFirstFrame();
    LoadFully(*project);
    EXPECT_TRUE(m_menu->IsTimeSeriesTabShown());
    m_menu->OnTick(0.016f);
    EXPECT_TRUE(Element("TimeSeriesSettings")->IsVisible());
    EXPECT_FALSE(Element("SegmentationSettings")->IsVisible());
    auto* frame = ElementAs<QV::GUISlider>("FrameSlider");
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->GetMax(), 3.0f);
    // Dragging moves the label only; the frame loads on release.
    Post(MakeAction("slider_action_frame", "", 2.0f, true));
    EXPECT_EQ(ElementAs<QV::GUILabel>("Framelabel")->GetText(), "<b>Frame:</b> 2 ");
    EXPECT_TRUE(m_menu->IsFrameSliderHeld());
    EXPECT_EQ(project->GetCurrentFrameId(), 0);
    Post(MakeAction("slider_action_frame", "", 2.0f, false));
    EXPECT_FALSE(m_menu->IsFrameSliderHeld());
    EXPECT_EQ(project->GetCurrentFrameId(), 2);
    // The rate slider: 8.7 selects index 8 (60 Hz).
    Post(MakeAction("frameHzSlider", "", 8.7f));
    EXPECT_EQ(project->GetFrameHzIndex(), 8);
    EXPECT_EQ(ElementAs<QV::GUILabel>("FrameHzLabel")->GetText(), "60.0 <b>Hz</b>");
    // The loop box is checked exactly when the project is NOT looping.
    const bool looping = project->IsLooping();
    EXPECT_EQ(ElementAs<QV::GUICheckBox>("LoopCheckBox")->IsChecked(), !looping);
    Post(MakeAction("volaction_loop"));
    EXPECT_EQ(project->IsLooping(), !looping);
    EXPECT_EQ(ElementAs<QV::GUICheckBox>("LoopCheckBox")->IsChecked(), looping);
    // The tabs switch at the next tick.
    Post(MakeAction("show_segmentation_settings"));
    m_menu->OnTick(0.016f);
    EXPECT_FALSE(Element("TimeSeriesSettings")->IsVisible());
    EXPECT_TRUE(Element("SegmentationSettings")->IsVisible());
    EXPECT_EQ(Element("ViewMaskDataLabel")->GetConstraints()[1].value, 35.0f);
}

TEST_F(VolumeMenuGLTest, SingleFrameProjectHidesTheTabSwitchAndCloseMenuKeepsTheState)
{
    OpenWithMenu(1, 1, k_singleChannelActive);
    ASSERT_NE(m_menu, nullptr);
    EXPECT_FALSE(Element("TimeSeriesSegmentationToggle")->IsVisible());
    EXPECT_TRUE(Element("SegmentationSettings")->IsVisible());
    for (const auto& [name, top] : {std::pair<const char*, float>{"ViewMaskDataLabel", 25.0f},
                                    std::pair<const char*, float>{"MaskOctreePreviewCheckbox", 40.0f},
                                    std::pair<const char*, float>{"ViewMaskDataDesc", 65.0f}})
    {
        float value = -1.0f;
        for (const QV::GUIConstraint& constraint : Element(name)->GetConstraints())
            if (constraint.kind == QV::ConstraintKind::top)
                value = constraint.value;
        EXPECT_EQ(value, top) << name;
    }
    Post(MakeAction("close_menu"));
    EXPECT_FALSE(m_display.visible[0]);
    EXPECT_EQ(m_menus->GetStackTypes(), (std::vector<uint8_t>{0, 7, 3}));
    // Offline, closing the project pops the menu and the viewer, and stops the narration that plays; the menus
    // being open, the main menu shows instead of the root, which has no page.
    NarrationFile tour;
    tour.header.formatVersion = 5;
    for (int second = 0; second <= 10; ++second)
    {
        tour.narration.recording.WriteDouble(second);
        tour.narration.recording.WriteUInt(0);
    }
    NarrationPlayer* narration = m_core->GetNarrationPlayer();
    ASSERT_TRUE(narration->PlayNarration(tour, "tour"));
    Post(MakeAction("volaction_close"));
    EXPECT_EQ(narration->GetState(), NarrationPlayer::Idle);
    EXPECT_EQ(m_menus->GetStackTypes(), (std::vector<uint8_t>{0, 1}));
    EXPECT_TRUE(m_display.visible[0]);
}

// Closing the project stops what plays through the menus' playback: a paused narration and a running presentation.
TEST_F(VolumeMenuGLTest, ClosingTheProjectStopsTheNarrationAndThePresentation)
{
    OpenWithMenu(1, 1, k_singleChannelActive);
    ASSERT_NE(m_menu, nullptr);
    TestSupport::RecordingMenuPlayback playback;
    playback.narrationState = IMenuPlayback::k_narrationPaused;
    playback.presentationState = IMenuPlayback::k_presentationPlaying;
    m_menus->SetPlayback(&playback);
    Post(MakeAction("volaction_close"));
    EXPECT_EQ(playback.Calls(), (std::vector<std::string>{"StopNarration", "StopPresentation 0"}));
    EXPECT_EQ(m_menus->GetStackTypes(), (std::vector<uint8_t>{0, 1}));
    m_menus->SetPlayback(nullptr);
}

TEST_F(VolumeMenuGLTest, ChannelCheckBoxTogglesTheChannelUnlessTheEventIsAnEcho)
{
    OpenWithMenu(3, 1, k_multiChannelActive);
    ASSERT_NE(m_menu, nullptr);
    RenderSchemes::Render& render = Render();
    render.FindVect3Parameter("Brightness")->value[1] = 0.75f;
    std::vector<std::string> heard;
    struct Listener : QV::EventListener<Action>
    {
        std::vector<std::string>* heard;
        void OnEvent(const Action& event) override
        {
            heard->push_back(event.action + " " + event.argument + " " + std::to_string(event.value));
        }
    } listener;
    listener.heard = &heard;
    m_core->GetEventManager()->Subscribe<Action>(&listener, 32);
    Post(MakeAction("checkbox_channel_select", "1", 0, false, 0, false));
    EXPECT_EQ(render.FindVect3Parameter("Brightness")->value[1], -19.0f);
    EXPECT_FALSE(ElementAs<QV::GUICheckBox>("Channel2CheckBox")->IsChecked());
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0], "wrist_slider_action 1 -19.000000");
    EXPECT_EQ(heard.back(), "ToggleChn 1 -999.000000");
    heard.clear();
    // The echo changes the box and tells the wrist (whose handler, here in the menu, restores the saved
    // brightness), but toggles nothing itself and posts no "ToggleChn".
    Post(MakeAction("checkbox_channel_select", "1", 0, false, -999.0f, true));
    EXPECT_EQ(heard, std::vector<std::string>{"wrist_slider_action 1 0.750000"});
    EXPECT_TRUE(ElementAs<QV::GUICheckBox>("Channel2CheckBox")->IsChecked());
    // Turning it back on restores the saved brightness.
    Post(MakeAction("checkbox_channel_select", "1", 0, false, 0, true));
    EXPECT_EQ(render.FindVect3Parameter("Brightness")->value[1], 0.75f);
    // A channel outside 0 to 3 is refused.
    Post(MakeAction("checkbox_channel_select", "7", 0, false, 0, false));
    Post(MakeAction("checkbox_channel_select", "-1", 0, false, 0, false));
    EXPECT_EQ(render.FindVect3Parameter("Brightness")->value[1], 0.75f);
}
}  // namespace

namespace
{
TEST_F(VolumeMenuGLTest, PaletteListShowsWithColormapAndActsAsRadioButtons)
{
    std::map<std::string, QV::TexturePtr>& palettes = GetPalettes();
    const std::map<std::string, QV::TexturePtr> kept = palettes;
    palettes = {{"alpha", nullptr}, {"beta", nullptr}, {"gamma", nullptr}};
    OpenWithMenu(1, 1, k_singleChannelActive);
    ASSERT_NE(m_menu, nullptr);
    EXPECT_FALSE(Element("LUTPanel")->IsVisible());
    Post(MakeAction("checkbox_action", "COLORMAP", 0, false, 0, true));
    EXPECT_TRUE(Render().IsOptionEnabled("COLORMAP"));
    m_menu->OnTick(0.016f);
    EXPECT_TRUE(Element("LUTPanel")->IsVisible());
    auto* list = ElementAs<QV::GUIScrollWindow>("LUTList");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->GetChildren().size(), 3u);
    EXPECT_EQ(list->GetInternalLength(), 255.0f);
    EXPECT_EQ(list->GetSnapLength(), 85.0f);
    for (size_t i = 0; i < 3; ++i)
    {
        float top = -1.0f;
        for (const QV::GUIConstraint& constraint : list->GetChildren()[i]->GetConstraints())
            if (constraint.kind == QV::ConstraintKind::top)
                top = constraint.value;
        EXPECT_EQ(top, 85.0f * float(i));
    }
    ElementAs<QV::GUICheckBox>("TFCheckBox")->SetChecked(true);
    Post(MakeAction("palette", "beta", 0, false, 0, true));
    std::vector<bool> checked;
    for (QV::GUIElement* item : list->GetChildren())
        checked.push_back(dynamic_cast<QV::GUICheckBox*>(item)->IsChecked());
    EXPECT_EQ(checked, (std::vector<bool>{false, true, false}));
    EXPECT_FALSE(ElementAs<QV::GUICheckBox>("TFCheckBox")->IsChecked());
    // Without the palette option the panel goes and the list keeps what it holds.
    Post(MakeAction("checkbox_action", "COLORMAP", 0, false, 0, false));
    m_menu->OnTick(0.016f);
    EXPECT_FALSE(Element("LUTPanel")->IsVisible());
    EXPECT_EQ(ElementAs<QV::GUIScrollWindow>("LUTList")->GetChildren().size(), 3u);
    palettes = kept;
}
}  // namespace

namespace
{
TEST_F(VolumeMenuGLTest, HeldKnobShowsOnlyItsBlockAndHidesTheViewsUntilReleaseOrTheMenuGoes)
{
    OpenWithMenu(1, 1, k_singleChannelActive);
    ASSERT_NE(m_menu, nullptr);
    m_display.visible[5] = false;
    const auto before = m_display.visible;
    Post(MakeAction("slider_action", "Contrast", 2.0f, true));
    for (int view = 1; view <= 13; ++view)
        EXPECT_FALSE(m_display.visible[size_t(view)]) << view;
    EXPECT_TRUE(m_display.visible[0]);
    EXPECT_TRUE(Element("ContrastBlock")->IsVisible());
    EXPECT_TRUE(Element("ContrastBlock")->GetElement("SliderHistogram")->IsVisible());
    EXPECT_FALSE(Element("BrightnessBlock")->IsVisible());
    EXPECT_FALSE(Element("SliderTitlePanel")->IsVisible());
    EXPECT_FALSE(Element("CheckBoxPanel")->IsVisible());
    Post(MakeAction("slider_action", "Contrast", 2.5f, false));
    for (int view = 1; view <= 13; ++view)
        EXPECT_EQ(m_display.visible[size_t(view)], before[size_t(view)]) << view;
    EXPECT_TRUE(Element("BrightnessBlock")->IsVisible());
    EXPECT_FALSE(Element("ContrastBlock")->GetElement("SliderHistogram")->IsVisible());
    EXPECT_TRUE(Element("CheckBoxPanel")->IsVisible());
    // The menu closed with a knob still held gives the views back.
    Post(MakeAction("slider_action", "Contrast", 3.0f, true));
    EXPECT_FALSE(m_display.visible[1]);
    Post(MakeAction("volaction_close"));
    EXPECT_TRUE(m_display.visible[1]);
    EXPECT_FALSE(m_display.visible[5]);
}
}  // namespace

// Saving asks first; "Save" writes the settings and says so for a moment.
TEST_F(VolumeMenuGLTest, SavingTheSettingsSaysTheyWereSaved)
{
    OpenWithMenu(1, 1, k_singleChannelActive);
    ASSERT_NE(m_menu, nullptr);
    const auto text = [this](const char* name)
    {
        auto* label = m_menus->GetPromptRoot() ? dynamic_cast<QV::GUILabel*>(m_menus->GetPromptRoot()->GetElement(name))
                                               : nullptr;
        return label ? label->GetText() : std::string("<none>");
    };
    m_display.SetViewVisible(7, false); // no prompt showing
    Post(MakeAction("volaction_save"));
    EXPECT_EQ(text("promptTitle"), "Save visualization settings?");
    m_core->GetEventManager()->Dispatch(QV::BasicEvents::GUIAction{"promptOption2", "", false, 0, 0, false, 0}, 128);
    TaskManager::GetInstance()->Update();
    EXPECT_EQ(text("promptTitle"), "Settings saved");
    EXPECT_TRUE(m_display.IsViewVisible(7));
}

namespace
{
// Typed values: the keypad's keys type into the prompt's text box, "OK" checks the number against the
// parameter's range and runs the slider handler with the raw value, or shows the range on the HUD.
TEST_F(VolumeMenuGLTest, TypedValuesAreCheckedConvertedAndStoredAsAReleasedDrag)
{
    TestSupport::RecordingToolNotices notices;
    m_core->SetToolNotices(&notices);
    OpenWithMenu(1, 1, k_singleChannelActive);
    ASSERT_NE(m_menu, nullptr);
    RenderSchemes::Render& render = Render();
    const auto type = [&](const std::string& action, const std::string& argument, const std::vector<std::string>& keys)
    {
        m_display.SetViewVisible(7, false);
        Post(MakeAction(action, argument));
        for (const std::string& key : keys)
            Post(MakeAction("prompt_setter", key), 128);
        Post(MakeAction("promptOption2"), 128);
        TaskManager::GetInstance()->Update();
    };
    const float raw = 0.0f;
    struct Case
    {
        const char* action;
        const char* argument;
        std::vector<std::string> keys;
        std::function<float()> stored;
        float expected;  // NaN: refused with `message`
        const char* message;
    };
    const float refused = std::nanf("");
    const auto contrast = [&] { return render.FindFloatParameter("Contrast")->value; };
    const auto brightness = [&] { return render.FindFloatParameter("Brightness")->value; };
    const auto opacity = [&] { return render.FindFloatParameter("Opacity")->value; };
    const auto low = [&] { return render.FindVect2Parameter("Threshold")->value.x; };
    const auto high = [&] { return render.FindVect2Parameter("Threshold")->value.y; };
    const Case cases[] = {
        {"numpad_value", "Contrast", {"1", "0"}, contrast, 10.0f, nullptr},
        {"numpad_value", "Contrast", {"1", "0", ".", "0", "1"}, contrast, refused,
         "Value must be between 0.50 and 10.00."},
        {"numpad_value", "Brightness", {"1"}, brightness, raw, nullptr},
        // A mistyped key taken back: 2.5.
        {"numpad_value", "Opacity", {"2", "7", "back", ".", "5"}, opacity, std::log(2.5f), nullptr},
        // Zero would be a logarithm of 0. Confirmed untouched, the field keeps the value it started with.
        {"numpad_value", "Opacity", {"0"}, opacity, refused, "Value must be between 0.00005 and 20.08554."},
        {"numpad_value", "Opacity", {}, opacity, std::log(2.5f), nullptr},
        // Emptied, it reads as 0.
        {"numpad_value", "Opacity", {"back", "back", "back", "back", "back"}, opacity, refused,
         "Value must be between 0.00005 and 20.08554."},
        // No more than the knob can show, e^3 at the slider's right end: beyond it the value was stored where the
        // knob could not follow.
        {"numpad_value", "Brightness", {"2", "0"}, brightness, std::log(20.0f), nullptr},
        {"numpad_value", "Brightness", {"3", "0"}, brightness, refused,
         "Value must be between 0.000000006 and 20.085536923."},
        {"numpad_value", "Opacity", {"4", "0", "0"}, opacity, refused, "Value must be between 0.00005 and 20.08554."},
        // 8-bit data: 0 .. 255 onto the knob range -4 .. 0.
        {"numpad_double_value", "+Threshold", {"2", "5", "5"}, high, 0.0f, nullptr},
        {"numpad_double_value", "+Threshold", {"2", "5", "6"}, high, refused, "Value exceeds the maximum of 255.000."},
        {"numpad_double_value", "-Threshold", {"0"}, low, -4.0f, nullptr},
        {"numpad_double_value", "-Threshold", {"1", "2", "7", ".", "5"}, low, std::log(0.9816844f * 0.5f + 0.01831564f),
         nullptr},
    };
    for (const Case& c : cases)
    {
        const float before = c.stored();
        const size_t told = notices.messages.size();
        type(c.action, c.argument, c.keys);
        if (std::isnan(c.expected))
        {
            EXPECT_EQ(c.stored(), before) << c.argument;
            ASSERT_EQ(notices.messages.size(), told + 1) << c.argument;
            EXPECT_EQ(notices.messages.back(), c.message);
            EXPECT_EQ(notices.durations.back(), 2000);
        }
        else
        {
            EXPECT_NEAR(c.stored(), c.expected, 1e-4f) << c.argument;
            EXPECT_EQ(notices.messages.size(), told) << c.argument << ": " << notices.messages.back();
        }
    }
    // The field starts with the value its label shows, which the first key replaces.
    m_display.SetViewVisible(7, false);
    Post(MakeAction("numpad_value", "Contrast"));
    ASSERT_NE(m_menus->GetPromptRoot(), nullptr);
    auto* field = dynamic_cast<QV::GUITextbox*>(m_menus->GetPromptRoot()->GetElement("Textbox"));
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->GetText(), "10.00");
    Post(MakeAction("prompt_setter", "2"), 128);
    EXPECT_EQ(field->GetText(), "2");
    Post(MakeAction("promptOption2"), 128);
    TaskManager::GetInstance()->Update();
    EXPECT_FLOAT_EQ(contrast(), 2.0f);
    // "-" edits the knob that holds the smaller value: a lower value typed above the upper one is stored sorted.
    type("numpad_double_value", "+Threshold", {"6", "4"});
    const float upper = high();
    type("numpad_double_value", "-Threshold", {"2", "0", "0"});
    EXPECT_NEAR(low(), upper, 1e-4f);
    EXPECT_NEAR(high(), std::log(0.9816844f * 200.0f / 255.0f + 0.01831564f), 1e-4f);
    // An answer that comes after the menu has gone finds no menu.
    m_display.SetViewVisible(7, false);
    Post(MakeAction("numpad_value", "Contrast"));
    Post(MakeAction("prompt_setter", "2"), 128);
    Post(MakeAction("volaction_close"));
    Post(MakeAction("promptOption2"), 128);
    TaskManager::GetInstance()->Update();
    m_core->SetToolNotices(nullptr);
}

// The mask check boxes change the renderer's flags; three of them go to the room as one value 4 + 8m + 16u + 32k.
TEST_F(VolumeMenuGLTest, MaskFlagsAndTheSharedMaskValue)
{
    VoxelProject* project = OpenWithMenu(1, 1, k_singleChannelActive);
    ASSERT_NE(m_menu, nullptr);
    std::shared_ptr<DenseVoxelRenderer> renderer = project->GetDVR().lock();
    ASSERT_NE(renderer, nullptr);
    renderer->SetShowMaskedVoxels(false);
    renderer->SetShowUnmaskedVoxels(false);
    renderer->SetShowMaskColors(true);
    TestSupport::ClientRecording records(*Client());
    records.Clear();
    const auto shared = [&]
    {
        std::vector<int32_t> values;
        for (const TestSupport::RecordedUpdate& record : records.Take())
        {
            if (record.id != uint32_t(IStateProcessor::IsShowingMasks) || record.bytes.size() < 8)
                continue;
            int32_t value = 0;
            std::memcpy(&value, record.bytes.data() + record.bytes.size() - 4, 4);
            values.push_back(value);
        }
        return values;
    };
    Post(MakeAction("show_masked_voxels", "", 0, false, 0, true));
    EXPECT_TRUE(renderer->GetShowMaskedVoxels());
    EXPECT_EQ(shared(), (std::vector<int32_t>{44}));
    Post(MakeAction("show_unmasked_voxels", "", 0, false, 0, true));
    Post(MakeAction("show_mask_colors", "", 0, false, 0, false));
    EXPECT_EQ(shared(), (std::vector<int32_t>{60, 28}));
    Post(MakeAction("show_invisibly_masked_voxels", "", 0, false, 0, true));
    EXPECT_TRUE(renderer->GetShowInvisiblyMaskedVoxels());
    Post(MakeAction("thresholded_masks", "", 0, false, 0, true));
    EXPECT_TRUE(ConfigManager::GetBoolVariable("showThresholdedMasks"));
    EXPECT_TRUE(shared().empty());
    ConfigManager::SetBoolVariable("showThresholdedMasks", false);

    // The preview box: a tool's echo (below -999) only sets the box; any other value switches the preview, and the
    // other five boxes are enabled exactly while it is on.
    const bool preview = renderer->IsMaskPreviewEnabled();
    Post(MakeAction("show_mask_octree", "", -999.9f, false, 0, !preview));
    EXPECT_EQ(renderer->IsMaskPreviewEnabled(), preview);
    EXPECT_EQ(ElementAs<QV::GUICheckBox>("MaskOctreePreviewCheckbox")->IsChecked(), !preview);
    m_menu->OnTick(0.016f);
    EXPECT_EQ(ElementAs<QV::GUICheckBox>("MaskOctreePreviewCheckbox")->IsChecked(), preview);
    EXPECT_EQ(ElementAs<QV::GUICheckBox>("MaskedVoxelsCheckbox")->IsEnabled(), preview);
    Post(MakeAction("show_mask_octree", "", -999.0f, false, 0, !preview));
    EXPECT_EQ(renderer->IsMaskPreviewEnabled(), !preview);
    m_menu->OnTick(0.016f);
    for (const char* box : {"MaskColorsCheckbox", "MaskedVoxelsCheckbox", "InvisiblyMaskedVoxelsCheckbox",
                            "UnmaskedVoxelsCheckbox", "ThresholdedMasksCheckbox"})
        EXPECT_EQ(ElementAs<QV::GUICheckBox>(box)->IsEnabled(), !preview) << box;
    EXPECT_TRUE(ElementAs<QV::GUICheckBox>("MaskedVoxelsCheckbox")->IsChecked());
    EXPECT_FALSE(ElementAs<QV::GUICheckBox>("MaskColorsCheckbox")->IsChecked());
}

// The two thumbnails switch the current project between the bound and the attached one: the flags move, the
// thumbnail backgrounds follow, the menu re-reads the current project, and a palette chosen then is the
// attached project's.
TEST_F(VolumeMenuGLTest, ThumbnailsSwitchTheCurrentProject)
{
    VoxelProject* bound = OpenWithMenu(1, 1, k_singleChannelActive);
    ASSERT_NE(m_menu, nullptr);
    std::unique_ptr<VoxelProject> second = Open(MakeChannelsProject("second", 1, 1), true);
    VoxelProject* attached = second.get();
    m_core->SetAttachedProject(second.release());
    attached->SetIsCurrent(false);
    bound->SetIsCurrent(true);
    m_menu->Refresh();
    Post(MakeAction("second_project_settings", "1"));
    EXPECT_TRUE(attached->GetIsCurrent());
    EXPECT_FALSE(bound->GetIsCurrent());
    EXPECT_FALSE(attached->GetIsBound());
    const glm::vec4 accent = QV::GUILoader::GetInstance()->GetColorVariable("Accent");
    const glm::vec4 line = QV::GUILoader::GetInstance()->GetColorVariable("Line");
    EXPECT_EQ(Element("SecondThumbnailBackground")->GetColor(), accent);
    EXPECT_EQ(Element("ThumbnailBackground")->GetColor(), line);
    EXPECT_EQ(m_menu->GetStoredProject(), attached);
    std::map<std::string, QV::TexturePtr>& palettes = GetPalettes();
    const std::map<std::string, QV::TexturePtr> kept = palettes;
    palettes = {{"alpha", nullptr}, {"beta", nullptr}};
    Post(MakeAction("palette", "beta", 0, false, 0, true));
    EXPECT_EQ(attached->GetRenderSchemes()->GetCurrentPaletteID(), "beta");
    EXPECT_NE(bound->GetRenderSchemes()->GetCurrentPaletteID(), "beta");
    palettes = kept;
    Post(MakeAction("first_project_settings", "0"));
    EXPECT_TRUE(bound->GetIsCurrent());
    EXPECT_FALSE(attached->GetIsCurrent());
    EXPECT_EQ(Element("ThumbnailBackground")->GetColor(), accent);
    EXPECT_EQ(Element("SecondThumbnailBackground")->GetColor(), line);
    EXPECT_EQ(m_menu->GetStoredProject(), bound);
    m_menus.reset();
    m_core->SetAttachedProject(nullptr);
}
}  // namespace

// Every button of the volume menu's page and of the navigation bar, pressed once over a freshly opened menu,
// leaves a page that answers: the top state shows a page of its own and is not paused (a page-less state on top
// would leave the paused page on screen, deaf to the pointer), or the prompt shows a notice. A page the press
// hid comes back with the menu button.
TEST_F(VolumeMenuGLTest, EveryButtonLeavesAPageThatAnswers)
{
    OpenWithMenu(1, 2, k_singleChannelActive);
    ASSERT_NE(m_menu, nullptr);
    m_menus->ReloadToolbar(m_core->GetEventManager());
    struct Press
    {
        std::string action;
        std::string argument;
        int64_t mask;
    };
    std::vector<Press> presses;
    const std::function<void(QV::GUIElement*, int64_t)> collect = [&](QV::GUIElement* element, int64_t mask)
    {
        if (!element)
            return;
        if (auto* button = dynamic_cast<QV::GUIButton*>(element); button && !button->GetAction().empty())
            presses.push_back({button->GetAction(), button->GetArgument(), mask});
        for (QV::GUIElement* child : element->GetChildren())
            collect(child, mask);
    };
    collect(m_menu->GetGUIRoot(), 1);
    collect(m_menus->GetFurnitureRoot(MenuStateMachine::k_navigationBarView), 2);
    ASSERT_GT(presses.size(), 20u) << "the page's buttons were not found";
    int reopened = 0;
    for (const Press& press : presses)
    {
        SCOPED_TRACE(press.action + " " + press.argument);
        // The same start for every press: a project open, the volume menu over the viewer, no prompt. A press
        // that closed the project gets a new one.
        if (!MenuCurrentProject(m_core.get()) || !m_menus->IsProjectViewerState())
        {
            m_menus->Reset();
            m_menus->SetIsMenuOpen(false, false);
            m_core->SetProject(nullptr);
            OpenWithMenu(1, 2, k_singleChannelActive, {}, "volume" + std::to_string(++reopened));
        }
        else
        {
            m_menus->PopBackToBeginning();
            m_menus->SetIsMenuOpen(false, false);
            m_menus->OnMenuButton();
        }
        m_display.visible[0] = true;
        m_display.visible[7] = false;
        ASSERT_EQ(m_menus->GetFrontState()->GetType(), k_menuTypeVolume);

        Post(MakeAction(press.action, press.argument), press.mask);
        for (int frame = 0; frame < 2; ++frame)
        {
            TaskManager::GetInstance()->Update();
            m_menus->OnTick(0.016f);
        }
        if (m_display.visible[7])
            continue;
        const MenuState* top = m_menus->GetFrontState();
        ASSERT_NE(top, nullptr);
        EXPECT_NE(top->GetGUIRoot(), nullptr) << "state " << int(top->GetType()) << " shows no page";
        EXPECT_FALSE(top->IsPaused());
        if (!m_display.visible[0] && m_menus->IsMenuOpen())
        {
            m_menus->OnMenuButton();
            EXPECT_TRUE(m_display.visible[0]) << "the hidden page did not come back";
        }
    }
}

namespace
{
// In a headset, with the key frames open: a key frame at 0 s shows both channels, one at 2 s is where the user
// switches the second channel off with its box on the wrist. The switch is recorded into that key frame, and
// playing the key frames back shows the channel at 0 s and hides it again at 2 s. The volume menu's brightness
// slider moved to its least hides the channel on the wrist too.
TEST_F(VolumeMenuGLTest, AChannelSwitchedOnTheWristIsRecordedIntoTheKeyFrameAndPlayedBack)
{
    m_choice.state = 3;
    VoxelProject* project = OpenWithMenu(2, 1, k_multiChannelActive);
    ASSERT_NE(m_menu, nullptr);
    m_menus->ReloadWristMenu(2, false);
    ChannelControls* wrist = m_menus->GetWristMenu();
    ASSERT_NE(wrist->GetRoot(), nullptr);
    auto* box = dynamic_cast<QV::GUICheckBox*>(wrist->GetRoot()->GetElement("Checkbox1"));
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->IsChecked());
    RenderSchemes::Render& render = Render();
    ASSERT_TRUE(render.IsChannelEnabled(1));

    KeyFrameManager& keyFrames = *m_core->GetKeyFrameManager();
    keyFrames.SetAreKeyFramesActive(true);
    const std::shared_ptr<ITrack> track = keyFrames.GetKeyFrameTrack(KeyFrameManager::k_worldStateTrack);
    track->AddKeyFrame(0, 0, true);
    track->AddKeyFrame(2000, 0, true);
    keyFrames.SetTime(2000, false);
    // The box posts its switch on the wrist's channel, as a click does.
    Post(MakeAction("ToggleChn", "1", 0, false, 0, false), ChannelControls::k_wristMask);
    EXPECT_FALSE(render.IsChannelEnabled(1));

    const auto playTo = [&](int32_t time)
    {
        keyFrames.SetTime(time, true);
        project->Update(0.016f);
    };
    playTo(0);
    EXPECT_TRUE(render.IsChannelEnabled(1)) << "the first key frame shows the channel";
    EXPECT_TRUE(render.IsChannelEnabled(0));
    playTo(2000);
    EXPECT_FALSE(render.IsChannelEnabled(1)) << "the recorded switch is played back";
    EXPECT_TRUE(render.IsChannelEnabled(0));
    // Played through from the start, the switch comes back at its key frame.
    playTo(0);
    ASSERT_TRUE(render.IsChannelEnabled(1));
    keyFrames.SetPlayKeyFrameSequence(true);
    for (int frame = 0; frame < 200 && keyFrames.GetTime() < 2000; ++frame)
    {
        keyFrames.Update(0.05f);
        project->Update(0.05f);
    }
    keyFrames.Update(0.0f);
    project->Update(0.0f);
    keyFrames.SetPlayKeyFrameSequence(false);
    EXPECT_GE(keyFrames.GetTime(), 2000);
    EXPECT_FALSE(render.IsChannelEnabled(1));

    // Without key frames open a switch records nothing: the key frame at 2 s keeps the channel hidden.
    keyFrames.SetAreKeyFramesActive(false);
    Post(MakeAction("ToggleChn", "1", 0, false, 0, true), ChannelControls::k_wristMask);
    EXPECT_TRUE(render.IsChannelEnabled(1));
    keyFrames.SetAreKeyFramesActive(true);
    playTo(2000);
    EXPECT_FALSE(render.IsChannelEnabled(1));

    // The menu's brightness slider at its least hides the channel's box on the wrist.
    box->SetChecked(true);
    project->SetChannelControlState(VoxelProject::ChannelControlState(2));
    const float least = render.FindVect3Parameter("Brightness")->min[1];
    Post(MakeAction("slider_action", "Brightness", least));
    EXPECT_FALSE(box->IsChecked());
}
}  // namespace
