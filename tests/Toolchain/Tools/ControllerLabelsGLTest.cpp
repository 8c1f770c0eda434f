// The labels on the hand controllers as the tool chain's frame queues them over the shipped constants: the
// panels of the grip-style controllers (which, where, cached per hand, the fall-back to the first state, the
// text on the side away from the controller), the floating texts and lines of the other headsets (the teleport
// text hidden in demo mode or with teleporting off, nothing without "showButtonLabels" but the icons, nothing
// at all during a capture), and a picture of both controllers with their labels for two tools.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <tuple>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <epoxy/gl.h>
#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "App/AppTestSupport.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "GLTestSupport.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Interface/MenuStates/IMenuToolchain.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIRenderer.h"
#include "Render/GUI/GUIRendererGL.h"
#include "Render/Scene/QVModelLoader.h"
#include "Render/Shader/QVShaderManager.h"
#include "Render/TextEngine/TextEngine.h"
#include "Render/Texture/QVTexture.h"
#include "Render/Texture/QVTextureManager.h"
#include "Support/ShippedRendering.h"
#include "Support/ToolFramePicture.h"
#include "Support/ToolKitGLTest.h"
#include "Support/ToolTestKit.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "Toolchain/ControllerLabelManager.h"
#include "Interface/ScreenSaver/ScreenSaver.h"
#include "Toolchain/Tool.h"
#include "Interface/VirtualDisplay/VirtualDisplay.h"

namespace
{
using TestSupport::Picture;
using Call = TestSupport::RecordingGeometryRenderer::Call;

// One commit of the recording and the vertices it took.
struct LabelBatch
{
    std::string end;
    std::vector<Call> vertices;
    std::shared_ptr<QV::Texture> texture;
    glm::ivec4 size{0};
};

std::vector<LabelBatch> Batches(const std::vector<Call>& calls)
{
    std::vector<LabelBatch> batches;
    LabelBatch pending;
    for (const Call& call : calls)
    {
        if (call.name == "AddVertex")
            pending.vertices.push_back(call);
        else if (call.name == "SetLabelTexture")
        {
            pending.texture = call.texture;
            pending.size = call.size;
        }
        else if (call.name.rfind("End", 0) == 0)
        {
            pending.end = call.name;
            batches.push_back(pending);
            pending = LabelBatch();
        }
    }
    return batches;
}

// The label kinds, told apart by their vertex sizes and colours.
struct LabelCounts
{
    int panels = 0, texts = 0, lines = 0, icons = 0;
};

LabelCounts Count(const std::vector<LabelBatch>& batches)
{
    LabelCounts counts;
    for (const LabelBatch& batch : batches)
    {
        if (batch.vertices.empty())
            continue;
        const Call& first = batch.vertices.front();
        if (batch.end == "EndRoundedPlanes" && first.value == 0.5f)
            ++counts.panels;
        else if (batch.end == "EndBillboards" && first.value == 0.00065f)
            ++counts.texts;
        else if (batch.end == "EndLines" && first.colour.a == 10)
            ++counts.lines;
        else if (batch.end == "EndAlphaPlanes" && first.value == 0.0f && first.colour == glm::ivec4(0, 0, 0, 255))
            ++counts.icons;
    }
    return counts;
}

// The texels of a panel texture, bottom row first.
std::vector<unsigned char> PanelTexels(const std::shared_ptr<QV::Texture>& texture)
{
    std::vector<unsigned char> texels(size_t(ControllerLabelManager::k_panelWidth) *
                                      ControllerLabelManager::k_panelHeight * 4);
    texture->Bind(0);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    texture->Unbind();
    return texels;
}

// The mean column of the panel's bright (text) texels; -1 without any.
float TextColumn(const std::shared_ptr<QV::Texture>& texture)
{
    const std::vector<unsigned char> texels = PanelTexels(texture);
    double sum = 0.0;
    int count = 0;
    for (int y = 0; y < ControllerLabelManager::k_panelHeight; ++y)
        for (int x = 0; x < ControllerLabelManager::k_panelWidth; ++x)
        {
            const unsigned char* p = &texels[size_t(y * ControllerLabelManager::k_panelWidth + x) * 4];
            if (p[0] > 150 && p[1] > 150 && p[2] > 150)
            {
                sum += x;
                ++count;
            }
        }
    return count > 0 ? float(sum / count) : -1.0f;
}

class ControllerLabelsGLTest : public TestSupport::ToolKitGLTest
{
protected:
    static void SetUpTestSuite() { SetUpToolSuite("ControllerLabelsGLTest"); }

    void SetUp() override
    {
        ToolKitGLTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        QV::GUILoader::GetInstance()->SetResourcePath("Menus/");
        for (const char* flag : {"showButtonLabels", "primaryTeleport", "secondaryTeleport"})
            ConfigManager::SetBoolVariable(flag, true);
        // The panels are drawn from a GUI tree, as the application's renderer draws its menus.
        QV::Shader* quad = QV::ShaderManager::GetInstance().GetShader("GUIQuad.fs", "GUIQuad.vs");
        ASSERT_TRUE(quad && quad->IsValid());
        m_gui = std::make_unique<QV::GUIRendererGL>(quad);
        QV::GUIServices::SetRenderer(m_gui.get());
        MakeKit(TestSupport::ShippedToolchainXml());
    }
    // A kit over the tool set, its controllers assigned at (0.05, 0, 0) on the right and (-0.05, 0, 0) on the left.
    void MakeKit(const std::string& toolchainXml)
    {
        m_kit.reset();
        m_kit = std::make_unique<TestSupport::TwoHandToolchain>(toolchainXml);
        LoadFonts();
        CoreTestAccess::InstallLabelTextureFactory(m_kit->GetCore());
        // Loaded again now that the fonts measure the texts.
        Labels().LoadConstants();
        m_kit->AssignControllers();
        m_kit->Controller(true).SetPose({0.05f, 0.0f, 0.0f});
        m_kit->Controller(false).SetPose({-0.05f, 0.0f, 0.0f});
    }
    void TearDown() override
    {
        if (!IsSkipped())
        {
            CloseKit();
            QV::GUIServices::SetRenderer(nullptr);
            m_gui.reset();
            QV::GUILoader::GetInstance()->SetResourcePath("");
            ConfigManager::SetBoolVariable("demoMode", false);
        }
        TestSupport::GLTest::TearDown();
    }

    ControllerLabelManager& Labels() { return m_kit->Chain().GetLabelManager(); }

    void Hold(const char* right, const char* left)
    {
        MenuToolDisplay display;
        ASSERT_TRUE(m_kit->Chain().SetHandTool(true, right, display));
        ASSERT_TRUE(m_kit->Chain().SetHandTool(false, left, display));
    }

    // One frame's label batches.
    std::vector<LabelBatch> Frame()
    {
        m_kit->Geometry().ClearCalls();
        m_kit->Frame();
        std::vector<LabelBatch> batches = Batches(m_kit->Geometry().GetCalls());
        m_kit->Geometry().ClearCalls();
        return batches;
    }

    static std::vector<LabelBatch> Panels(const std::vector<LabelBatch>& batches)
    {
        std::vector<LabelBatch> panels;
        std::copy_if(batches.begin(), batches.end(), std::back_inserter(panels), [](const LabelBatch& batch)
                     { return batch.end == "EndRoundedPlanes" && !batch.vertices.empty(); });
        return panels;
    }

    std::unique_ptr<QV::GUIRendererGL> m_gui;
};

TEST_F(ControllerLabelsGLTest, GripStyleControllersShowEachToolsPanelsCachedPerHand)
{
    Hold("CountingTool", "RoiTool");
    m_kit->Device().deviceType = QV::k_deviceOculus;
    const std::vector<LabelBatch> first = Frame();
    // Right, the counting tool: menu, grip's second panel, face, both of trigger and dial, and (the runtime is
    // OpenVR) the menu's second; left, the region tool, has nothing for the grip's second panel.
    const LabelCounts counts = Count(first);
    EXPECT_EQ(counts.panels, 8 + 7);
    EXPECT_EQ(counts.icons, 2 + 2);
    EXPECT_EQ(counts.texts, 0);
    EXPECT_EQ(Labels().GetCachedPanelCount(true), 8u);
    EXPECT_EQ(Labels().GetCachedPanelCount(false), 7u);

    const std::vector<LabelBatch> panels = Panels(first);
    ASSERT_EQ(panels.size(), 15u);
    for (const LabelBatch& panel : panels)
    {
        ASSERT_EQ(panel.vertices.size(), 3u);
        ASSERT_NE(panel.texture, nullptr);
        EXPECT_EQ(panel.size, glm::ivec4(400, 88, 0, 0));
    }
    // The trigger's first panel of each hand, corners bottom-left, bottom-right, top-left at the hand's
    // offsets; the right hand's lie closer along -z.
    const glm::vec4 corners[] = {Labels().GetConstant("oculus_r_trigger_offset_bl_0"),
                                 Labels().GetConstant("oculus_r_trigger_offset_br_0"),
                                 Labels().GetConstant("oculus_r_trigger_offset_tl_0")};
    const LabelBatch& rightTrigger = panels[3];
    for (int i = 0; i < 3; ++i)
    {
        const glm::vec3 expected =
            glm::vec3(corners[i]) + glm::vec3(0.05f, 0.0f, -ControllerLabelManager::k_surfaceShift);
        EXPECT_NEAR(glm::distance(rightTrigger.vertices[size_t(i)].a, expected), 0.0f, 1e-6f) << i;
    }
    const LabelBatch& leftTrigger = panels[8 + 2];
    const glm::vec3 leftCorner =
        glm::vec3(Labels().GetConstant("oculus_l_trigger_offset_bl_0")) + glm::vec3(-0.05f, 0.0f, 0.0f);
    EXPECT_NEAR(glm::distance(leftTrigger.vertices[0].a, leftCorner), 0.0f, 1e-6f);

    // The face icon is the tool's own icon.
    std::vector<std::shared_ptr<QV::Texture>> iconTextures;
    for (const LabelBatch& batch : first)
        if (batch.end == "EndAlphaPlanes" && !batch.vertices.empty() && batch.vertices[0].value == 0.0f)
            iconTextures.push_back(batch.texture);
    ASSERT_EQ(iconTextures.size(), 4u);
    EXPECT_EQ(iconTextures[1], QV::TextureManager::GetInstance().GetTexture("counting", false));
    EXPECT_EQ(iconTextures[3], QV::TextureManager::GetInstance().GetTexture("roi", false));

    // The next frame reuses every panel; a tool change on the left renders only the left's again.
    const std::vector<LabelBatch> second = Panels(Frame());
    ASSERT_EQ(second.size(), 15u);
    for (size_t i = 0; i < second.size(); ++i)
        EXPECT_EQ(second[i].texture, panels[i].texture) << i;
    Hold("CountingTool", "CountingTool");
    const std::vector<LabelBatch> third = Panels(Frame());
    ASSERT_EQ(third.size(), 16u);
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ(third[i].texture, panels[i].texture) << i;
    for (size_t i = 8; i < third.size(); ++i)
        for (const LabelBatch& old : panels)
            EXPECT_NE(third[i].texture, old.texture) << i;
}

TEST_F(ControllerLabelsGLTest, PanelTextsSitAwayFromTheControllerAndFallBackToTheFirstState)
{
    Hold("CountingTool", "CountingTool");
    m_kit->Device().deviceType = QV::k_deviceOculus;
    const std::vector<LabelBatch> panels = Panels(Frame());
    ASSERT_EQ(panels.size(), 16u);
    // Order per hand: menu, grip, face, trigger 0, trigger 1, dial 0, dial 1, menu 1.
    const float middle = ControllerLabelManager::k_panelWidth / 2.0f;
    const struct
    {
        size_t index;
        bool textOnTheLeft;
    } sides[] = {
        {3, true},   // right hand, trigger: the panel lies to the right, its text starts at the left
        {5, false},  // right hand, dial: on the other side, mirrored
        {8 + 3, false},
        {8 + 5, true},
    };
    for (const auto& [index, left] : sides)
    {
        const float column = TextColumn(panels[index].texture);
        ASSERT_GE(column, 0.0f) << index;
        EXPECT_EQ(column < middle, left) << index << " at " << column;
    }

    // The right trigger's panel against its reference picture (top row first).
    const std::vector<unsigned char> texels = PanelTexels(panels[3].texture);
    const int width = ControllerLabelManager::k_panelWidth, height = ControllerLabelManager::k_panelHeight;
    Picture reference{width, height, std::vector<unsigned char>(texels.size())};
    for (int y = 0; y < height; ++y)
        std::copy_n(&texels[size_t(height - 1 - y) * width * 4], size_t(width) * 4, reference.At(0, y));
    TestSupport::WritePng(boost::filesystem::path(TS_BINARY_DIR) / "tool-frames" / "controller_label_panel.png",
                          reference);
    EXPECT_TRUE(TestSupport::MatchesGolden(reference, "controller_label_panel"));

    // In label state 2 the trigger's first panel has no entry of its own: it shows the first state's, rendered
    // again under the state's own place in the cache.
    const std::vector<unsigned char> stateZero = PanelTexels(panels[3].texture);
    m_kit->GetActiveTool(true)->SetLabelState(2);
    const std::vector<LabelBatch> stateTwo = Panels(Frame());
    ASSERT_EQ(stateTwo.size(), 16u);
    EXPECT_NE(stateTwo[3].texture, panels[3].texture);
    EXPECT_EQ(PanelTexels(stateTwo[3].texture), stateZero);
    // Grip, both triggers and both dials take the state; menu and face do not.
    EXPECT_EQ(Labels().GetCachedPanelCount(true), 8u + 5u);
    // In state 1 it has one: another text.
    m_kit->GetActiveTool(true)->SetLabelState(1);
    const std::vector<LabelBatch> stateOne = Panels(Frame());
    EXPECT_NE(PanelTexels(stateOne[3].texture), stateZero);

    // A tool the file does not name gets no panel, only its icons.
    Hold("transformTool", "transformTool");
    const LabelCounts unnamed = Count(Frame());
    EXPECT_EQ(unnamed.panels, 0);
    EXPECT_EQ(unnamed.icons, 4);
}

TEST_F(ControllerLabelsGLTest, OtherHeadsetsFloatTextsJoinedByLinesUnlessHiddenOrCapturing)
{
    Hold("CountingTool", "RoiTool");
    m_kit->Device().deviceType = QV::k_deviceWindowsMR;
    const struct
    {
        const char* what;
        const char* flag;
        bool value;
        int texts, icons;
    } cases[] = {
        // Menu, grip, trigger and dial on both hands; the region tool's dial says "Teleport".
        {"shown", nullptr, true, 8, 2},
        {"demo mode", "demoMode", true, 7, 2},
        {"left teleporting off", "secondaryTeleport", false, 7, 2},
        {"right teleporting off", "primaryTeleport", false, 8, 2},
        {"labels off", "showButtonLabels", false, 0, 2},
    };
    for (const auto& [what, flag, value, texts, icons] : cases)
    {
        SCOPED_TRACE(what);
        if (flag)
            ConfigManager::SetBoolVariable(flag, value);
        const std::vector<LabelBatch> batches = Frame();
        const LabelCounts counts = Count(batches);
        EXPECT_EQ(counts.texts, texts);
        EXPECT_EQ(counts.lines, texts);
        EXPECT_EQ(counts.icons, icons);
        EXPECT_EQ(counts.panels, 0);
        if (flag)
            ConfigManager::SetBoolVariable(flag, !value);
    }

    // Exhibit mode hides the teleport text as demo mode does.
    CoreTestAccess::RenewScreenSaver(m_kit->GetCore());
    m_kit->GetCore().GetScreenSaver()->SetIsExhibitMode(true);
    EXPECT_EQ(Count(Frame()).texts, 7);
    m_kit->GetCore().GetScreenSaver()->SetIsExhibitMode(false);
    EXPECT_EQ(Count(Frame()).texts, 8);

    // The right trigger's text floats at its offset, its line runs from there to the button, and its texture
    // is as large as the measured text, anchored at its centre.
    const std::vector<LabelBatch> batches = Frame();
    // Menu first, then grip, trigger: the third text of the right hand.
    std::vector<LabelBatch> texts, lines;
    for (const LabelBatch& batch : batches)
    {
        if (batch.end == "EndBillboards" && !batch.vertices.empty() && batch.vertices[0].value == 0.00065f)
            texts.push_back(batch);
        if (batch.end == "EndLines" && !batch.vertices.empty() && batch.vertices[0].colour.a == 10)
            lines.push_back(batch);
    }
    ASSERT_EQ(texts.size(), 8u);
    ASSERT_EQ(lines.size(), 8u);
    const glm::vec3 anchor = glm::vec3(Labels().GetConstant("win_r_trigger_offset")) + glm::vec3(0.05f, 0, 0);
    const glm::vec3 button = glm::vec3(Labels().GetConstant("win_r_trigger_ref_offset")) + glm::vec3(0.05f, 0, 0);
    EXPECT_NEAR(glm::distance(texts[2].vertices[0].a, anchor), 0.0f, 1e-6f);
    ASSERT_EQ(lines[2].vertices.size(), 2u);
    EXPECT_NEAR(glm::distance(lines[2].vertices[0].a, anchor), 0.0f, 1e-6f);
    EXPECT_NEAR(glm::distance(lines[2].vertices[1].a, button), 0.0f, 1e-6f);
    const glm::ivec2 measured = Labels().GetTextSize("CountingTool_trigger_str0");
    EXPECT_GT(measured.x, 20);
    EXPECT_EQ(texts[2].size, glm::ivec4(measured, measured.x / 2, measured.y / 2));

    // A capture, or its preview, shows no labels and no icons.
    KeyFrameManager& keyFrames = *m_kit->GetCore().GetKeyFrameManager();
    for (bool preview : {false, true})
    {
        (preview ? keyFrames.SetIsCapturingPreview(true) : keyFrames.SetIsCapturing(true));
        const LabelCounts counts = Count(Frame());
        EXPECT_EQ(counts.texts + counts.lines + counts.icons + counts.panels, 0) << preview;
        keyFrames.SetIsCapturing(false);
        keyFrames.SetIsCapturingPreview(false);
    }
}

TEST_F(ControllerLabelsGLTest, WhatIsLabelledFollowsTheHeadsetTheRuntimeAndTheFaceButtons)
{
    Hold("CountingTool", "CountingTool");
    // A face-button text for the headset that labels it, and the grip's first panel apart from the face's.
    Labels().LoadConstantsFromText(R"(<constants><strings><tool name="CountingTool">
        <string name="_face_str" value="Switch"/></tool></strings>
      <offsets><device name="oculus_r"><vec4 name="_grip_offset_bl_0" value="0.5 0.5 0.5 1"/></device></offsets>
      </constants>)");
    const struct
    {
        const char* what;
        int32_t kind;
        int runtime;
        bool faceButtons;
        int rightPanels, leftPanels, texts, icons;
    } cases[] = {
        // Menu, grip 2nd, face, trigger and dial twice; the OpenVR runtime adds the menu's 2nd panel, the
        // headset's own runtime the microphone's on the left; icons: menu and face, the microphone on the left.
        {"grip-style, OpenVR", QV::k_deviceOculus, 3, true, 8, 8, 0, 4},
        {"grip-style, own runtime", QV::k_deviceOculus, 2, true, 7, 8, 0, 5},
        {"grip-style without face buttons", QV::k_deviceOculus, 3, false, 8, 8, 0, 4},
        // Menu, grip, trigger and dial texts per hand; the ring controllers label the face button too.
        {"wand", QV::k_deviceHtc, 3, true, 0, 0, 8, 2},
        {"panel", QV::k_deviceWindowsMR, 3, true, 0, 0, 8, 2},
        {"ring", QV::k_deviceWindowsMRSamsung, 3, true, 0, 0, 10, 4},
        {"other", QV::k_deviceOtherOpenVR, 3, true, 0, 0, 8, 4},
    };
    for (const auto& [what, kind, runtime, faceButtons, rightPanels, leftPanels, texts, icons] : cases)
    {
        SCOPED_TRACE(what);
        m_kit->Device().deviceType = kind;
        m_kit->Device().hasButtonA = faceButtons;
        m_kit->SetDeviceState(runtime);
        const std::vector<LabelBatch> batches = Frame();
        const LabelCounts counts = Count(batches);
        EXPECT_EQ(counts.panels, rightPanels + leftPanels);
        EXPECT_EQ(counts.texts, texts);
        EXPECT_EQ(counts.icons, icons);
        if (kind == QV::k_deviceOculus)
        {
            // The third panel of the right hand is the face's, or the grip's first without face buttons.
            const std::vector<LabelBatch> panels = Panels(batches);
            ASSERT_GE(panels.size(), 3u);
            const glm::vec3 gripCorner(0.55f, 0.5f, 0.5f - ControllerLabelManager::k_surfaceShift);
            const bool atGrip = glm::distance(panels[2].vertices[0].a, gripCorner) < 1e-5f;
            EXPECT_EQ(atGrip, !faceButtons);
        }
    }
}

TEST_F(ControllerLabelsGLTest, IconsLieOnTheirButtonsAndAnOpenRadialMenuLabelsItsDirections)
{
    CoreTestAccess::InstallVirtualDisplay(m_kit->GetCore());
    VirtualDisplay& display = *m_kit->GetCore().GetVirtualDisplay();
    display.SetControllers(m_kit->Pointer(true), m_kit->Pointer(false));
    Hold("CountingTool", "CountingTool");
    m_kit->Device().deviceType = QV::k_deviceWindowsMR;

    // The right menu icon: a square of side 0.012 tilted by 50 degrees, lifted 0.0001 off the button.
    std::vector<LabelBatch> batches = Frame();
    std::vector<LabelBatch> icons;
    for (const LabelBatch& batch : batches)
        if (batch.end == "EndAlphaPlanes" && !batch.vertices.empty() && batch.vertices[0].value == 0.0f)
            icons.push_back(batch);
    ASSERT_EQ(icons.size(), 2u);
    const glm::vec3 at = glm::vec3(Labels().GetConstant("win_r_menu_ref_offset")) + glm::vec3(0.05f, 0.0f, 0.0f);
    const float b = 0.006f * std::cos(glm::radians(50.0f)), c = 0.006f * std::sin(glm::radians(50.0f));
    const glm::vec3 corners[] = {at + glm::vec3(-0.006f, -b + 0.0001f, -c - 0.0001f),
                                 at + glm::vec3(0.006f, -b + 0.0001f, -c - 0.0001f),
                                 at + glm::vec3(-0.006f, b + 0.0001f, c - 0.0001f)};
    ASSERT_EQ(icons[0].vertices.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(glm::distance(icons[0].vertices[size_t(i)].a, corners[i]), 0.0f, 1e-6f) << i;
    EXPECT_EQ(icons[0].size, glm::ivec4(96, 96, 0, 0));
    EXPECT_EQ(icons[0].texture, QV::TextureManager::GetInstance().GetTexture(Labels().GetIcon("menu_icon"), false));

    // With the right radial menu open its directions are labelled with the menu's own texts, at the menu, and
    // the buttons' texts go; a direction without a text shows nothing.
    RadialMenuComponent* radial = m_kit->GetActiveTool(true)->GetRadialMenu();
    ASSERT_NE(radial, nullptr);
    for (int32_t direction = 0; direction <= RadialCenter; ++direction)
        radial->SetButtonLabel(direction, "");
    radial->SetButtonLabel(RadialUp, "Series one");
    radial->SetButtonLabel(RadialDownLeft, "Series two");
    const glm::mat4 menu = glm::translate(glm::mat4(1.0f), glm::vec3(0.1f, 0.2f, -0.3f));
    display.SetRadialTransform(menu, true);
    display.SetViewVisible(11, true);
    ASSERT_TRUE(display.IsViewVisible(11));
    batches = Frame();
    std::vector<LabelBatch> texts;
    for (const LabelBatch& batch : batches)
        if (batch.end == "EndBillboards" && !batch.vertices.empty() && batch.vertices[0].value == 0.00065f)
            texts.push_back(batch);
    // Two on the right, the left hand's four buttons.
    ASSERT_EQ(texts.size(), 2u + 4u);
    EXPECT_NEAR(glm::distance(texts[0].vertices[0].a,
                              glm::vec3(menu[3]) + glm::vec3(Labels().GetConstant("radialMenu_up_offset"))),
                0.0f, 1e-6f);
    EXPECT_GT(texts[0].size.x, 20);
    EXPECT_EQ(Count(batches).lines, 4);
}

// With the traced left model of the grip-style family, the left hand's panels and icons lie closer too; the
// right hand's icons never do.
TEST_F(ControllerLabelsGLTest, TheTracedLeftModelShiftsTheLeftHandsPanelsAndIcons)
{
    std::string traced = TestSupport::ShippedToolchainXml();
    for (size_t at = traced.find("GripLeft.bdae"); at != std::string::npos; at = traced.find("GripLeft.bdae", at))
        traced.replace(at, std::strlen("GripLeft.bdae"), "GripLeft_trace.bdae");
    MakeKit(traced);
    Hold("CountingTool", "CountingTool");
    m_kit->Device().deviceType = QV::k_deviceOculus;
    const std::vector<LabelBatch> batches = Frame();
    const float shift = ControllerLabelManager::k_surfaceShift;
    const std::vector<LabelBatch> panels = Panels(batches);
    ASSERT_EQ(panels.size(), 16u);
    for (const auto& [index, hand, offset] : {std::tuple<size_t, const char*, float>{3, "oculus_r", 0.05f},
                                              std::tuple<size_t, const char*, float>{8 + 3, "oculus_l", -0.05f}})
    {
        const glm::vec3 corner = glm::vec3(Labels().GetConstant(std::string(hand) + "_trigger_offset_bl_0"));
        EXPECT_NEAR(glm::distance(panels[index].vertices[0].a, corner + glm::vec3(offset, 0.0f, -shift)), 0.0f, 1e-6f)
            << hand;
    }
    std::vector<LabelBatch> icons;
    for (const LabelBatch& batch : batches)
        if (batch.end == "EndAlphaPlanes" && !batch.vertices.empty() && batch.vertices[0].value == 0.0f)
            icons.push_back(batch);
    ASSERT_EQ(icons.size(), 4u);
    const float c = 0.006f * std::sin(glm::radians(50.0f));
    const float rightZ = Labels().GetConstant("oculus_r_menu_ref_offset").z - c - 0.0001f;
    const float leftZ = Labels().GetConstant("oculus_l_menu_ref_offset").z - c - 0.0001f - shift;
    EXPECT_NEAR(icons[0].vertices[0].a.z, rightZ, 1e-6f);
    EXPECT_NEAR(icons[2].vertices[0].a.z, leftZ, 1e-6f);
}

// Both controllers with their labels, on the grip-style controllers (panels) and on another headset (floating
// texts), for the counting tool on the right and the region tool on the left.
TEST_F(ControllerLabelsGLTest, PicturesOfBothControllersWithTheirLabels)
{
    Hold("CountingTool", "RoiTool");
    // Held apart as two hands hold them, so that the texts between them do not meet.
    m_kit->Controller(true).SetPose({0.12f, 0.0f, 0.0f});
    m_kit->Controller(false).SetPose({-0.12f, 0.0f, 0.0f});
    TestSupport::ToolFrame frame(*m_kit, 640, 400);
    ASSERT_TRUE(frame.MaterialsLoaded());
    const glm::vec4 background(0.12f, 0.14f, 0.18f, 1.0f);
    // Text is light grey to white; the controllers and the background are darker.
    const auto bright = [](const unsigned char* p) { return p[0] > 170 && p[1] > 170 && p[2] > 170; };
    const auto brightIn = [&](const Picture& picture, int x0, int x1)
    {
        int count = 0;
        for (int y = 0; y < picture.height; ++y)
            for (int x = x0; x < x1; ++x)
                count += bright(picture.At(x, y)) ? 1 : 0;
        return count;
    };

    m_kit->Device().deviceType = QV::k_deviceOculus;
    m_kit->Frame();
    const Picture panels = frame.Draw(frame.LookAt({0.0f, 0.22f, 0.12f}, {0.0f, 0.0f, -0.02f}, 55.0f),
                                      "controller_labels_panels", background);
    // Seen from above and behind: each controller's panels lie on both sides of it, so text shows in the
    // outer quarters and beside the middle, never far from the controllers.
    const int w = panels.width;
    EXPECT_GT(brightIn(panels, 0, w / 2), 100);
    EXPECT_GT(brightIn(panels, w / 2, w), 100);

    m_kit->Device().deviceType = QV::k_deviceWindowsMR;
    m_kit->Frame();
    const Picture texts = frame.Draw(frame.LookAt({0.0f, 0.03f, 0.35f}, {0.0f, -0.01f, -0.02f}, 50.0f),
                                     "controller_labels_texts", background);
    EXPECT_GT(brightIn(texts, 0, w / 2), 100);
    EXPECT_GT(brightIn(texts, w / 2, w), 100);
}

} // namespace
