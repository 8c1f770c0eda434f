// The transfer-function editor over a real project: opened from the volume menu ("volaction_transferFunction"),
// built from the shipped "TransferFunctionMenu.xml" and its templates, and driven by the GUI actions its elements
// post. The user preset file lives in a private state folder of each test; the factory file is the shipped one.

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "VolumeRender/Octree/OctreeDriver.h"
#include "Interface/MenuStates/DenseVoxelActionMenuState.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Interface/MenuStates/TransferFunctionMenuState.h"
#include "Media/Narration/NarrationPlayer.h"
#include "Scene/Projects/VoxelProjectTestSupport.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Render/GUI/GUIButton.h"
#include "Render/GUI/GUIDraggable.h"
#include "Render/GUI/GUILabel.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIMultiSlider.h"
#include "Render/GUI/GUIRenderer.h"
#include "Render/GUI/RenderTestSupport.h"
#include "Render/GL/QVFBO.h"
#include "Render/Scene/QVModelLoader.h"
#include "Render/Shader/QVShaderManager.h"
#include "Support/DeepJson.h"
#include "Support/ChildProcess.h"
#include "Support/FakeMenuDisplay.h"
#include "Support/ToolTestKit.h"

namespace tfs = boost::filesystem;

namespace
{
using Action = QV::BasicEvents::GUIAction;
constexpr uint32_t k_colorsRecord = 517;
constexpr uint32_t k_opacityRecord = 518;

Action TransferAction(const std::string& action, const std::string& argument = "", float value = 0.0f,
                      float value2 = 0.0f, bool adjusting = false)
{
    Action event;
    event.action = action;
    event.argument = argument;
    event.value = value;
    event.value2 = value2;
    event.adjusting = adjusting;
    return event;
}

std::string ReadFile(const tfs::path& path)
{
    std::ifstream file(path.string(), std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

class TransferFunctionMenuGLTest : public VoxelProjectTest::Fixture
{
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        if (IsSkipped())
            return;
        // The factory presets as shipped, served from a resource folder of this test alone (mounting the whole
        // data archive would hand later tests of this process programs cached for other contexts).
        m_resources = tfs::path(m_folder.Path()) / "resources";
        tfs::create_directories(m_resources);
        tfs::copy_file(tfs::path(TS_SOURCE_DIR) / "data" / TransferFunctionMenuState::k_factoryPresetsFile,
                       m_resources / TransferFunctionMenuState::k_factoryPresetsFile);
        QV::FileSystem::AddResourcesSearchPath(m_resources);
        QV::GUILoader::GetInstance()->SetResourcePath(std::string(TS_SOURCE_DIR) + "/data/Menus/");
        const char* state = std::getenv("XDG_STATE_HOME");
        m_savedState = state ? std::optional<std::string>(state) : std::nullopt;
        m_state = tfs::path(m_folder.Path()) / "state";
        tfs::create_directories(m_state);
        ::setenv("XDG_STATE_HOME", m_state.c_str(), 1);
        m_text = TestSupport::MakeTextEngine();
        QV::GUIServices::SetTextEngine(m_text.get());
        m_menus = std::make_unique<MenuStateMachine>();
        m_menus->SetMenuDisplay(&m_display);
        m_menus->InjectCore(m_core.get());
        m_core->SetToolNotices(&m_notices);
        for (int view = 0; view < 14; ++view)
            m_display.visible[size_t(view)] = true;
    }
    void TearDown() override
    {
        m_menus.reset();
        if (m_core)
        {
            m_core->SetToolNotices(nullptr);
            m_core->SetProject(nullptr);
        }
        QV::GUIServices::SetTextEngine(nullptr);
        // The models and programs made here belong to this test's context, which goes with the test.
        QV::ModelLoader::ClearCache();
        QV::ShaderManager::GetInstance().Release();
        if (m_savedState)
            ::setenv("XDG_STATE_HOME", m_savedState->c_str(), 1);
        else
            ::unsetenv("XDG_STATE_HOME");
        Fixture::TearDown();
    }

    tfs::path UserFile() const { return m_state / "Tessaly" / TransferFunctionMenuState::k_userPresetsFile; }
    void WriteUserFile(const std::string& text)
    {
        tfs::create_directories(UserFile().parent_path());
        std::ofstream(UserFile().string(), std::ios::binary) << text;
    }

    // Opens a single-channel project as the bound project, the volume menu over the viewer and the editor
    // from the menu's transfer-function box.
    void OpenEditor(const std::string& name = "transfer")
    {
        std::unique_ptr<VoxelProject> project = Open(MakeChannelsProject(name, 1, 1));
        m_project = project.get();
        m_core->SetProject(project.release());
        m_menus->PushState(k_menuTypeRoot);
        m_menus->PushState(k_menuTypeProjectViewer);
        m_menus->OnMenuButton();
        ASSERT_TRUE(m_menus->IsProjectBaseState());
        Post(TransferAction("volaction_transferFunction"));
        m_editor = dynamic_cast<TransferFunctionMenuState*>(m_menus->GetFrontState());
        ASSERT_NE(m_editor, nullptr);
        ASSERT_NE(m_editor->GetGUIRoot(), nullptr);
        // The page laid out in a 1.6 : 1 view, as the display lays it out before drawing.
        QV::GUISurface surface;
        surface.aspect = 1.6f;
        surface.width = 1600;
        surface.height = 1000;
        m_editor->GetGUIRoot()->Layout(surface, 0.0f, false);
    }
    TransferFunction& Function() { return *m_project->GetRenderSchemes()->GetTransferFunction(); }
    QV::GUIElement* Element(const std::string& name) { return m_editor->GetGUIRoot()->GetElement(name); }
    void Post(const Action& event, int64_t mask = 1) { m_core->GetEventManager()->Dispatch(event, mask); }
    void Tick() { m_menus->OnTick(0.016f); }
    // The names of the knobs of "ColorSlider" in child order and their buttons' arguments.
    std::vector<std::pair<std::string, std::string>> Knobs()
    {
        std::vector<std::pair<std::string, std::string>> knobs;
        auto* slider = dynamic_cast<QV::GUIMultiSlider*>(Element("ColorSlider"));
        for (QV::GUIElement* knob : slider->GetChildren())
        {
            auto* button = dynamic_cast<QV::GUIButton*>(knob->GetElement("SliderButton"));
            knobs.emplace_back(knob->GetName(), button ? button->GetArgument() : "<none>");
        }
        return knobs;
    }
    std::vector<std::string> PresetButtons()
    {
        std::vector<std::string> names;
        for (QV::GUIElement* button : Element("PresetWindow")->GetChildren())
            names.push_back(button->GetName());
        return names;
    }

    TestSupport::FakeMenuDisplay m_display;
    TestSupport::RecordingToolNotices m_notices;
    std::unique_ptr<TextEngine> m_text;
    std::unique_ptr<MenuStateMachine> m_menus;
    VoxelProject* m_project = nullptr;
    TransferFunctionMenuState* m_editor = nullptr;
    tfs::path m_state;
    tfs::path m_resources;
    std::optional<std::string> m_savedState;
};

// A press on empty histogram space adds an opacity anchor, the following drag moves it, and the release shares
// the anchors with the room once; while held nothing goes to the room.
TEST_F(TransferFunctionMenuGLTest, PressAddsAnAnchorDragMovesItAndOnlyTheReleaseSharesIt)
{
    OpenEditor();
    ASSERT_NE(m_editor, nullptr);
    EXPECT_EQ(m_editor->GetType(), 5);
    SetClientState(MultiplayerClient::Connected);
    SentIds();
    // Pointer positions in the page's layout space: the histogram's unit square mapped onto its rectangle.
    QV::GUIElement* histogram = Element("TransferFunctionHistogram");
    const glm::vec2 c = histogram->GetLayoutCentre(), s = histogram->GetLayoutHalfSize();
    ASSERT_GT(s.x, 0.0f);
    const auto at = [&](float x, float y) { return c - s + glm::vec2(2.0f * s.x * x, 2.0f * s.y * y); };
    glm::vec2 p = at(0.5f, 0.5f);
    Post(TransferAction("dragHistogram", "", p.x, p.y, true));
    ASSERT_EQ(Function().GetOpacityAnchors().size(), 1u);
    EXPECT_NEAR(Function().GetOpacityAnchors()[0].first, 0.5f, 1e-5f);
    EXPECT_NEAR(Function().GetOpacityAnchors()[0].second, 0.5f, 1e-5f);
    EXPECT_TRUE(Function().IsLocked());
    p = at(0.55f, 0.6f);
    Post(TransferAction("dragHistogram", "", p.x, p.y, true));
    // Edit focus: the histogram and the colour slider stay, the rest of the page and views 1 and 4 go.
    EXPECT_FALSE(Element("OpenPresetMenuButton")->IsVisible());
    EXPECT_TRUE(Element("ColorSlider")->IsVisible());
    EXPECT_FALSE(m_display.visible[1]);
    EXPECT_FALSE(m_display.visible[4]);
    std::vector<uint32_t> ids = SentIds();
    EXPECT_EQ(std::count(ids.begin(), ids.end(), k_opacityRecord), 0);
    Post(TransferAction("dragHistogram", "", p.x, p.y, false));
    ASSERT_EQ(Function().GetOpacityAnchors().size(), 1u);
    EXPECT_NEAR(Function().GetOpacityAnchors()[0].first, 0.55f, 1e-5f);
    EXPECT_NEAR(Function().GetOpacityAnchors()[0].second, 0.6f, 1e-5f);
    EXPECT_FALSE(Function().IsLocked());
    EXPECT_TRUE(m_display.visible[1]);
    EXPECT_TRUE(Element("OpenPresetMenuButton")->IsVisible());
    ids = SentIds();
    EXPECT_EQ(std::count(ids.begin(), ids.end(), k_opacityRecord), 1);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), k_colorsRecord), 1);
    // A narration recording captures every step, held or not.
    m_core->GetNarrationPlayer()->SetStateForTest(NarrationPlayer::Recording);
    TestSupport::ClientRecording records(*Client());
    records.Clear();
    m_editor->DragHistogram({0.56f, 0.6f}, true);
    m_editor->DragHistogram({0.57f, 0.6f}, true);
    ids = records.TakeIds();
    EXPECT_EQ(std::count(ids.begin(), ids.end(), k_opacityRecord), 2);
    m_core->GetNarrationPlayer()->SetStateForTest(NarrationPlayer::Idle);
}

// The nearest anchor within 0.1 (compared in double) is the one moved; the earlier one wins a tie, and one at 0.1
// or more counts as far.
TEST_F(TransferFunctionMenuGLTest, NearestAnchorRuleTable)
{
    OpenEditor();
    ASSERT_NE(m_editor, nullptr);
    const struct
    {
        std::vector<OpacityAnchor> anchors;
        glm::vec2 press;
        std::vector<OpacityAnchor> after;
    } cases[] = {
        // Equal distance 0.05: the first is moved.
        {{{0.45f, 0.5f}, {0.55f, 0.5f}}, {0.5f, 0.5f}, {{0.5f, 0.5f}, {0.55f, 0.5f}}},
        // Nearer second anchor.
        {{{0.40f, 0.5f}, {0.52f, 0.5f}}, {0.5f, 0.5f}, {{0.40f, 0.5f}, {0.5f, 0.5f}}},
        // 0.6f - 0.5f is 0.1000000238 in double: far, so a new anchor is appended.
        {{{0.5f, 0.5f}}, {0.6f, 0.5f}, {{0.5f, 0.5f}, {0.6f, 0.5f}}},
        // Outside the square: clamped before the search.
        {{}, {1.4f, -0.3f}, {{1.0f, 0.0f}}},
    };
    for (const auto& c : cases)
    {
        Function().SetAnchors({}, c.anchors);
        m_editor->DragHistogram(c.press, true);
        m_editor->DragHistogram(c.press, false);
        const std::vector<OpacityAnchor> got = Function().GetOpacityAnchors();
        ASSERT_EQ(got.size(), c.after.size()) << c.press.x;
        for (size_t i = 0; i < got.size(); ++i)
        {
            EXPECT_NEAR(got[i].first, c.after[i].first, 1e-6f) << c.press.x << " anchor " << i;
            EXPECT_NEAR(got[i].second, c.after[i].second, 1e-6f) << c.press.x << " anchor " << i;
        }
    }
}

// Removal mode: toggled only with anchors; a press far from every anchor does nothing, a release within 0.1
// removes the nearest and ends the mode. The count of anchors has the shader's limit.
TEST_F(TransferFunctionMenuGLTest, RemovalModeAndTheAnchorLimit)
{
    OpenEditor();
    ASSERT_NE(m_editor, nullptr);
    Function().SetAnchors({}, {});
    Post(TransferAction("removeOpacityAnchor"));
    EXPECT_FALSE(m_editor->IsRemovalMode());
    Function().SetAnchors({}, {{0.2f, 0.2f}, {0.8f, 0.8f}});
    Post(TransferAction("removeOpacityAnchor"));
    EXPECT_TRUE(m_editor->IsRemovalMode());
    EXPECT_TRUE(Element("RemoveOpacityAnchorLabel")->IsVisible());
    m_editor->DragHistogram({0.5f, 0.5f}, true);
    m_editor->DragHistogram({0.5f, 0.5f}, false);
    EXPECT_EQ(Function().GetOpacityAnchors().size(), 2u);
    EXPECT_TRUE(m_editor->IsRemovalMode());
    m_editor->DragHistogram({0.79f, 0.8f}, true);
    EXPECT_EQ(Function().GetOpacityAnchors().size(), 2u);
    m_editor->DragHistogram({0.79f, 0.8f}, false);
    ASSERT_EQ(Function().GetOpacityAnchors().size(), 1u);
    EXPECT_FLOAT_EQ(Function().GetOpacityAnchors()[0].first, 0.2f);
    EXPECT_FALSE(m_editor->IsRemovalMode());
    EXPECT_FALSE(Element("RemoveOpacityAnchorLabel")->IsVisible());

    std::vector<OpacityAnchor> full;
    for (size_t i = 0; i < TransferFunctionMenuState::k_maxOpacityAnchors; ++i)
        full.emplace_back(float(i) / 64.0f, 1.0f);
    Function().SetAnchors({}, full);
    m_editor->DragHistogram({0.5f, 0.2f}, true);
    m_editor->DragHistogram({0.5f, 0.2f}, false);
    EXPECT_EQ(Function().GetOpacityAnchors().size(), TransferFunctionMenuState::k_maxOpacityAnchors);
    ASSERT_FALSE(m_notices.messages.empty());
    EXPECT_EQ(m_notices.messages.back(), "No more opacity anchors can be added.");
}

// Colour anchors: a new one sits at 1.0 as the last knob, stored linear (picked^2.2); removing one renames the
// knobs above it so that names and arguments stay 0 .. n-1; an index that names no knob changes nothing.
TEST_F(TransferFunctionMenuGLTest, ColourKnobsKeepTheirNamesAfterARemoval)
{
    OpenEditor();
    ASSERT_NE(m_editor, nullptr);
    Function().SetAnchors({{0.0f, glm::vec3(0.0f)}, {0.3f, glm::vec3(0.5f)}, {0.6f, glm::vec3(1.0f, 0.0f, 0.0f)}}, {});
    m_editor->RebuildColorSliders();
    Tick();
    using Knob = std::pair<std::string, std::string>;
    EXPECT_EQ(Knobs(), (std::vector<Knob>{{"0", "0"}, {"1", "1"}, {"2", "2"}}));

    // Add: the sub-menu starts red, the hue slider picks the colour's hue.
    Post(TransferAction("openColorMenu"));
    EXPECT_TRUE(Element("TransferFunctionColorMenu")->IsVisible());
    EXPECT_FALSE(Element("TransferFunctionMenu")->IsVisible());
    EXPECT_EQ(m_editor->GetPickedColor(), glm::vec3(1.0f, 0.0f, 0.0f));
    EXPECT_TRUE(Element("AddButton")->IsVisible());
    EXPECT_FALSE(Element("EditSliderButtons")->IsVisible());
    Post(TransferAction("addColor"));
    ASSERT_EQ(Function().GetColorAnchors().size(), 4u);
    EXPECT_EQ(Function().GetColorAnchors()[3].first, 1.0f);
    EXPECT_EQ(Function().GetColorAnchors()[3].second, glm::vec3(1.0f, 0.0f, 0.0f));
    EXPECT_EQ(Knobs().back(), (Knob{"3", "3"}));
    EXPECT_TRUE(Element("TransferFunctionMenu")->IsVisible());

    // Edit knob 1: the sub-menu in edit mode, then remove it.
    Post(TransferAction("openEditColorMenu", "1"));
    EXPECT_EQ(m_editor->GetEditIndex(), 1);
    EXPECT_TRUE(Element("EditSliderButtons")->IsVisible());
    EXPECT_FALSE(Element("AddButton")->IsVisible());
    Post(TransferAction("removeColor"));
    Tick();
    EXPECT_EQ(Knobs(), (std::vector<Knob>{{"0", "0"}, {"1", "1"}, {"2", "2"}}));
    ASSERT_EQ(Function().GetColorAnchors().size(), 3u);
    EXPECT_FLOAT_EQ(Function().GetColorAnchors()[1].first, 0.6f);
    EXPECT_EQ(m_editor->GetColorKnobCount(), 3);
    // The knob that was "2" (at 0.6) is now "1" and moves anchor 1.
    auto* slider = dynamic_cast<QV::GUIMultiSlider*>(Element("ColorSlider"));
    EXPECT_FLOAT_EQ(slider->GetKnobPosition(1), 0.6f);
    Post(TransferAction("colorSliderChange", "1", 0.7f));
    EXPECT_FLOAT_EQ(Function().GetColorAnchors()[1].first, 0.7f);

    // An argument that names no knob opens nothing and removes nothing.
    for (const char* argument : {"7", "-1", "x"})
    {
        Post(TransferAction("openEditColorMenu", argument));
        Post(TransferAction("removeColor"));
    }
    EXPECT_EQ(Function().GetColorAnchors().size(), 3u);
    EXPECT_EQ(m_editor->GetColorKnobCount(), 3);
}

TEST(TransferFunctionHueTest, HueSectorsGiveThePureColours)
{
    const struct
    {
        float hue;
        glm::vec3 color;
    } cases[] = {{0.0f, {1, 0, 0}},     {30.0f, {1, 0.5f, 0}}, {60.0f, {1, 1, 0}},   {120.0f, {0, 1, 0}},
                 {210.0f, {0, 0.5f, 1}}, {240.0f, {0, 0, 1}},   {300.0f, {1, 0, 1}}, {360.0f, {1, 0, 0}},
                 {-20.0f, {1, 0, 0.f}}};
    for (const auto& c : cases)
    {
        const glm::vec3 got = TransferFunctionMenuState::HueToColor(c.hue);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(got[i], c.color[i], 1e-6f) << c.hue << " channel " << i;
    }
}

// Seven presets: six buttons on page 0 at 0.17 steps, the seventh alone on page 1, and no page after it.
TEST_F(TransferFunctionMenuGLTest, PresetsPageBySix)
{
    std::string text = "{";
    for (int i = 0; i < 7; ++i)
        text += std::string(i ? "," : "") + "\"p" + std::to_string(i) + "\":{\"colors\":[],\"opacity\":[]}";
    WriteUserFile(text + "}");
    OpenEditor();
    ASSERT_NE(m_editor, nullptr);
    EXPECT_EQ(PresetButtons(), (std::vector<std::string>{"p0", "p1", "p2", "p3", "p4", "p5"}));
    std::vector<float> tops;
    for (QV::GUIElement* button : Element("PresetWindow")->GetChildren())
        for (const QV::GUIConstraint& constraint : button->GetConstraints())
            if (constraint.kind == QV::ConstraintKind::top)
                tops.push_back(constraint.value);
    const std::vector<float> expected = {0.0f, 0.17f, 0.34f, 0.51f, 0.68f, 0.85f};
    ASSERT_EQ(tops.size(), expected.size());
    for (size_t i = 0; i < tops.size(); ++i)
        EXPECT_NEAR(tops[i], expected[i], 1e-6f);
    Post(TransferAction("nextPresetPage"));
    Tick();
    EXPECT_EQ(PresetButtons(), (std::vector<std::string>{"p6"}));
    Post(TransferAction("nextPresetPage"));
    Tick();
    EXPECT_EQ(m_editor->GetPresetPage(), 1);
    Post(TransferAction("previousPresetPage"));
    Post(TransferAction("previousPresetPage"));
    Tick();
    EXPECT_EQ(m_editor->GetPresetPage(), 0);
    EXPECT_EQ(PresetButtons().size(), 6u);
}

// A missing user file is seeded from the factory file; applying, saving and re-reading a preset keeps its anchors
// in order, byte for byte in the styled layout with tabs; "applyDefaultPreset" of a preset the factory file lacks
// clears the anchors; odd stops are skipped, a number held in a string reads as that number.
TEST_F(TransferFunctionMenuGLTest, PresetsSeedFromTheFactoryFileAndRoundTripExactly)
{
    ASSERT_FALSE(tfs::exists(UserFile()));
    OpenEditor();
    ASSERT_NE(m_editor, nullptr);
    ASSERT_TRUE(tfs::exists(UserFile()));
    std::string factory;
    {
        QV::FileHandle file = QV::FileSystem::OpenFile(tfs::path(TransferFunctionMenuState::k_factoryPresetsFile));
        ASSERT_TRUE(file.Valid());
        factory.resize(file.GetSize());
        size_t read = 0;
        ASSERT_TRUE(file.Read(factory.data(), factory.size(), &read));
    }
    EXPECT_EQ(ReadFile(UserFile()), factory);
    EXPECT_EQ(m_editor->GetPresetNames(), (std::vector<std::string>{"Bone", "Fire", "Linear grey"}));

    Post(TransferAction("applyPreset", "Fire"));
    EXPECT_EQ(m_editor->GetSelectedPreset(), "Fire");
    ASSERT_EQ(Function().GetColorAnchors().size(), 4u);
    EXPECT_FLOAT_EQ(Function().GetColorAnchors()[1].first, 0.4f);
    EXPECT_EQ(Function().GetColorAnchors()[1].second, glm::vec3(1.0f, 0.1f, 0.0f));
    EXPECT_TRUE(Element("PresetOptions")->IsVisible());
    EXPECT_EQ(m_editor->GetColorKnobCount(), 4);

    // Edit, save, and read the file back: the saved preset gives the same anchors, in the same order.
    Function().SetAnchors({{0.9f, glm::vec3(0.1f, 0.2f, 0.3f)}, {0.1f, glm::vec3(0.5f)}}, {{0.7f, 0.25f}, {0.2f, 0.9f}});
    Post(TransferAction("savePreset"));
    const std::string saved = ReadFile(UserFile());
    EXPECT_NE(saved.find("\t\"Fire\" : \n\t{\n\t\t\"colors\" : \n\t\t[\n\t\t\t{\n\t\t\t\t\"color\" : "
                         "[ 0.10000000149011612, 0.20000000298023224, 0.30000001192092896 ],\n"
                         "\t\t\t\t\"step\" : 0.89999997615814209\n"),
              std::string::npos)
        << saved;
    Json::Value document;
    std::istringstream(saved) >> document;
    std::ostringstream again;
    Json::StyledStreamWriter("\t").write(again, document);
    EXPECT_EQ(again.str(), saved);
    Function().SetAnchors({}, {});
    Post(TransferAction("applyPreset", "Fire"));
    const auto colors = Function().GetColorAnchors();
    const auto opacities = Function().GetOpacityAnchors();
    ASSERT_EQ(colors.size(), 2u);
    EXPECT_EQ(colors[0].first, 0.9f);
    EXPECT_EQ(colors[0].second, glm::vec3(0.1f, 0.2f, 0.3f));
    ASSERT_EQ(opacities.size(), 2u);
    EXPECT_EQ(opacities[0], (OpacityAnchor{0.7f, 0.25f}));
    EXPECT_EQ(opacities[1], (OpacityAnchor{0.2f, 0.9f}));

    // The factory form of "Fire" comes back; the user file keeps the edit until saved.
    Post(TransferAction("applyDefaultPreset"));
    EXPECT_EQ(Function().GetColorAnchors().size(), 4u);
    EXPECT_EQ(ReadFile(UserFile()), saved);

    // Clearing leaves nothing selected and no anchors; a save then stores the empty name with empty arrays.
    Post(TransferAction("clearPreset"));
    EXPECT_TRUE(Function().GetColorAnchors().empty());
    EXPECT_EQ(m_editor->GetSelectedPreset(), "");
    EXPECT_FALSE(Element("PresetOptions")->IsVisible());
    Post(TransferAction("savePreset"));
    EXPECT_TRUE(m_editor->GetPresetDocument().isMember(""));
    // A user-only preset has no factory form: restoring it removes every anchor.
    WriteUserFile("{\"mine\":{\"colors\":[{\"step\":\"0.5\",\"color\":[1,\"0.25\",0]},{\"step\":0.1},"
                  "{\"step\":\"x\",\"color\":[1,1,1]},{\"step\":0.2,\"color\":[1,1]}],"
                  "\"opacity\":[{\"step\":0.3,\"value\":2.5},{\"value\":1},7]}}");
    m_editor->LoadPresets();
    Post(TransferAction("applyPreset", "mine"));
    ASSERT_EQ(Function().GetColorAnchors().size(), 1u);
    EXPECT_EQ(Function().GetColorAnchors()[0], (ColorAnchor{0.5f, glm::vec3(1.0f, 0.25f, 0.0f)}));
    ASSERT_EQ(Function().GetOpacityAnchors().size(), 1u);
    EXPECT_EQ(Function().GetOpacityAnchors()[0], (OpacityAnchor{0.3f, 1.0f}));
    Post(TransferAction("applyDefaultPreset"));
    EXPECT_TRUE(Function().GetColorAnchors().empty());
    EXPECT_TRUE(Function().GetOpacityAnchors().empty());
}

// Files that are not preset documents give no presets and break nothing.
TEST_F(TransferFunctionMenuGLTest, BadUserFilesGiveNoPresets)
{
    int round = 0;
    for (const std::string& text : {std::string(""), std::string("[1,2,3]"), std::string("{\"a\":"),
                                    std::string("\"text\""), std::string("{\"a\":[1],\"b\":7}"),
                                    "{\"a\":" + TestSupport::DeepJsonObjects() + "}"})
    {
        SCOPED_TRACE(text.substr(0, 40));
        WriteUserFile(text);
        OpenEditor("bad" + std::to_string(round++));
        ASSERT_NE(m_editor, nullptr);
        for (const std::string& name : m_editor->GetPresetNames())
            Post(TransferAction("applyPreset", name));
        Post(TransferAction("nextPresetPage"));
        Tick();
        EXPECT_TRUE(Function().GetColorAnchors().empty());
        m_menus->Reset();
        m_menus->SetIsMenuOpen(false, false);
        m_core->SetProject(nullptr);
        m_editor = nullptr;
    }
}

// A save survives a kill at any moment with the old or the new file, and a full disk is reported with the old
// file kept.
TEST_F(TransferFunctionMenuGLTest, SavingSurvivesAKillAndReportsAFullDisk)
{
    OpenEditor();
    ASSERT_NE(m_editor, nullptr);
    Post(TransferAction("applyPreset", "Bone"));
    const std::string before = ReadFile(UserFile());
    std::vector<ColorAnchor> many;
    for (int i = 0; i < 64; ++i)
        many.emplace_back(float(i) / 64.0f, glm::vec3(0.25f));
    Function().SetAnchors(many, {});
    for (int attempt = 0; attempt < 12; ++attempt)
    {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            for (;;)
                m_editor->SavePreset("Bone");
        }
        ::usleep(useconds_t(300 + 700 * attempt));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        const std::string now = ReadFile(UserFile());
        Json::Value document;
        std::istringstream(now) >> document;
        ASSERT_TRUE(document.isObject()) << "attempt " << attempt << ": a torn file";
        EXPECT_TRUE(now == before || document["Bone"]["colors"].size() == 64u) << attempt;
    }
    const std::string whole = ReadFile(UserFile());
    Function().SetAnchors(many, {{0.5f, 0.5f}});
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{512, 512};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        m_notices.messages.clear();
        const bool saved = m_editor->SavePreset("Bone");
        const bool told = !m_notices.messages.empty() && m_notices.messages.back() == "The preset could not be saved.";
        ::_exit(!saved && told ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(ReadFile(UserFile()), whole);
    EXPECT_FALSE(tfs::exists(tfs::path(UserFile().string() + ".tmp")));
}

// "transferFunction_exit" from a sub-menu goes back to the main panel; on the main panel it pops the editor once,
// however many arrive in the frame.
TEST_F(TransferFunctionMenuGLTest, ExitFromASubMenuReturnsAndASecondExitDoesNotPopTheVolumeMenu)
{
    OpenEditor();
    ASSERT_NE(m_editor, nullptr);
    Post(TransferAction("openPresetMenu"));
    EXPECT_TRUE(Element("TransferFunctionPresetMenu")->IsVisible());
    Post(TransferAction("transferFunction_exit"));
    EXPECT_FALSE(Element("TransferFunctionPresetMenu")->IsVisible());
    EXPECT_TRUE(Element("TransferFunctionMenu")->IsVisible());
    EXPECT_EQ(m_menus->GetStackTypes(), (std::vector<uint8_t>{0, 7, 3, 5}));
    m_editor->OnBack();
    m_editor->OnBack();
    Post(TransferAction("transferFunction_exit"));
    EXPECT_EQ(m_menus->GetStackTypes(), (std::vector<uint8_t>{0, 7, 3}));
    Tick();
}

// Leaving the editor gives the function's edit lock and the hidden views back at once, not when the machine
// deletes the state a frame later.
TEST_F(TransferFunctionMenuGLTest, PoppingTheEditorUnlocksTheFunctionAtOnce)
{
    OpenEditor();
    ASSERT_NE(m_editor, nullptr);
    // A press adds an anchor, the move after it holds the edit focus.
    Post(TransferAction("dragHistogram", "", 0.0f, 0.0f, true));
    Post(TransferAction("dragHistogram", "", 0.01f, 0.0f, true));
    ASSERT_TRUE(Function().IsLocked());
    EXPECT_FALSE(m_display.visible[1]);
    m_menus->PopState();
    EXPECT_FALSE(Function().IsLocked());
    EXPECT_TRUE(m_display.visible[1]);
    EXPECT_EQ(m_menus->GetStackTypes(), (std::vector<uint8_t>{0, 7, 3}));
    Tick();
}

// Closing the project while the editor is open (the editor held down by a knob): the menus and the project go,
// and the editor, still alive until the next tick, reaches neither the freed function nor the function of a
// project opened next.
TEST_F(TransferFunctionMenuGLTest, ClosingTheProjectWhileTheEditorIsOpenLeavesNoHoldOnItsFunction)
{
    OpenEditor();
    ASSERT_NE(m_editor, nullptr);
    Post(TransferAction("dragHistogram", "", 0.0f, 0.0f, true));
    m_menus->CloseProject();
    EXPECT_EQ(m_menus->GetStackTypes(), (std::vector<uint8_t>{0, 1}));
    EXPECT_EQ(m_core->GetProject(), nullptr);
    m_project = nullptr;
    EXPECT_TRUE(m_display.visible[1]);
    std::unique_ptr<VoxelProject> next = Open(MakeChannelsProject("next", 1, 1));
    VoxelProject* opened = next.get();
    m_core->SetProject(next.release());
    EXPECT_EQ(m_editor->GetTransferFunction(), nullptr);
    m_editor->OnGUIAction(TransferAction("dragHistogram", "", 0.0f, 0.0f, false));
    m_editor->DragHistogram({0.5f, 0.5f}, true);
    m_editor->DragHistogram({0.5f, 0.5f}, false);
    m_editor->ApplyTransferFunction(true);
    m_editor->RebuildColorSliders();
    m_editor->ApplyPreset("Bone", true);
    TransferFunction& function = *opened->GetRenderSchemes()->GetTransferFunction();
    EXPECT_TRUE(function.GetOpacityAnchors().empty());
    EXPECT_TRUE(function.GetColorAnchors().empty());
    EXPECT_FALSE(function.IsLocked());
    Tick();
    Tick();
}

// The picker reads the pixel under its cursor from the frame the page view last drew: pixel (floor(w u),
// floor(h v)) of the view's w x h pixels, (u, v) the cursor's place on the page.
TEST_F(TransferFunctionMenuGLTest, PickerReadsThePixelOfThePageUnderTheCursor)
{
    // The page's last frame: a frame buffer of the display's size, left half one colour, right half another.
    const QV::GUISurface surface = m_display.GetSurface(0);
    QV::FBO page;
    ASSERT_EQ(page.Init(surface.width, surface.height, false, false, true, false), 0);
    page.Bind();
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, surface.width / 2, surface.height);
    glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glScissor(surface.width / 2, 0, surface.width - surface.width / 2, surface.height);
    glClearColor(1.0f, 0.0f, 0.5f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    QV::FBO::BindDefault();
    m_display.pixels = [&](int32_t view, int x, int y, glm::vec3& rgb)
    {
        if (view != 0)
            return false;
        page.BindForRead();
        glReadPixels(x, y, 1, 1, GL_RGB, GL_FLOAT, &rgb.x);
        QV::FBO::BindDefault();
        return true;
    };
    OpenEditor();
    ASSERT_NE(m_editor, nullptr);
    const glm::vec2 s = m_editor->GetGUIRoot()->GetLayoutHalfSize();
    // A quarter of the way across, halfway up: pixel (100, 100) of 400 x 200.
    m_display.ClearCalls();
    m_editor->SampleColorPicker({-0.5f * s.x, 0.0f});
    EXPECT_EQ(m_display.Calls(), (std::vector<std::string>{"ReadPixel 0 100 100"}));
    EXPECT_NEAR(m_editor->GetPickedColor().r, 0.25f, 0.01f);
    EXPECT_NEAR(m_editor->GetPickedColor().g, 0.5f, 0.01f);
    EXPECT_NEAR(m_editor->GetPickedColor().b, 0.75f, 0.01f);
    // The sub-menu starts from red with the cursor in the picker's top-right corner, 0.02 inside.
    Post(TransferAction("openColorMenu"));
    EXPECT_EQ(m_editor->GetPickedColor(), glm::vec3(1.0f, 0.0f, 0.0f));
    QV::GUIElement* picker = Element("ColorPicker");
    const glm::vec2 c = picker->GetLayoutCentre(), h = picker->GetLayoutHalfSize();
    auto* cursor = dynamic_cast<QV::GUIDraggable*>(Element("ColorPickerCursor"));
    ASSERT_NE(cursor, nullptr);
    EXPECT_NEAR(cursor->GetPosition().x, c.x + h.x - 0.02f, 1e-5f);
    EXPECT_NEAR(cursor->GetPosition().y, c.y + h.y - 0.02f, 1e-5f);
    // A drag beyond the picker keeps the cursor 0.02 inside it and samples there.
    Post(TransferAction("dragColor", "", c.x + 5.0f, c.y - 5.0f));
    EXPECT_NEAR(cursor->GetPosition().x, c.x + h.x - 0.02f, 1e-5f);
    EXPECT_NEAR(cursor->GetPosition().y, c.y - h.y + 0.02f, 1e-5f);
    const glm::vec3 expected =
        cursor->GetPosition().x > 0.0f ? glm::vec3(1.0f, 0.0f, 0.5f) : glm::vec3(0.25f, 0.5f, 0.75f);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(m_editor->GetPickedColor()[i], expected[i], 0.01f) << i;
    EXPECT_EQ(glm::vec4(m_editor->GetPickedColor(), 1.0f), Element("ColorPreview")->GetColor());
    m_display.pixels = nullptr;
    page.Release();
}

}  // namespace
