// The device selection window: its look per state (visibility, colours, the VR button's icon, the toggles), the
// actions of its buttons with their guards, the desktop mouse reaching the buttons, the project title's style
// and fade, and a picture of the window while choosing.

#include <cmath>
#include <cstdlib>
#include <vector>

#include <epoxy/gl.h>
#include <stb_image.h>
#include <stb_image_write.h>

#include "App/AppTestSupport.h"
#include "App/Core.h"
#include "Capture/CaptureManager.h"
#include "Capture/CaptureReciever.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "DeviceSelector/VRSelector.h"
#include "GLTestSupport.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Platform/VRRuntimes.h"
#include "Render/GUI/GUICheckBox.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIRendererGL.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Render/GL/QVFBO.h"
#include "Framework/TaskManager/TaskManager.h"
#include "Render/Shader/QVShaderManager.h"
#include "Render/TextEngine/TextEngine.h"
#include "Render/Texture/QVTextureManager.h"
#include "Render/VR/DeviceTestSupport.h"
#include "Support/RecordingSceneObjects.h"
#include "Support/ShippedRendering.h"
#include "Support/RecordingGeometryRenderer.h"
#include "Toolchain/Toolchain.h"
#include "SceneObjects/Tutorial/Tutorial.h"
#include "Interface/VirtualDisplay/Wristwatch.h"

namespace
{
// A headset of a given device type that starts (or not) and keeps its split-eye flag.
class WindowTestHeadset final : public TestSupport::StubDevice
{
public:
    explicit WindowTestHeadset(int32_t type) : m_type(type) {}
    void SetSplitEyeDisplay(bool split) override { m_split = split; }
    bool GetSplitEyeDisplay() override { return m_split; }
    int32_t GetDeviceType() override { return m_type; }

private:
    int32_t m_type;
    bool m_split = false;
};

class VRSelectorWindowGLTest : public TestSupport::GLTest
{
protected:
    static void SetUpTestSuite()
    {
        AppTest::UsePrivateHome("VRSelectorWindowGLTest");
        TestSupport::GLTest::SetUpTestSuite();
    }

    void SetUp() override
    {
        TestSupport::GLTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The shipped assets: the window's file and icons, the watch's model and digits.
        ASSERT_TRUE(TestSupport::MountShippedData());
        QV::ShaderManager::GetInstance().SetResourcePath("shaders/");
        QV::TextureManager::GetInstance().SetResourcePath("Textures/");
        m_menuPath = QV::GUILoader::GetInstance()->GetResourcePath();
        QV::GUILoader::GetInstance()->SetResourcePath("Menus/");
        Platform::VRRuntimes::SetKind(Platform::VRRuntimes::Kind::NotAvailable);
        ConfigManager::SetBoolVariable("childWindow", false);
        ConfigManager::SetBoolVariable("splitEyeDisplay", true);
        ConfigManager::SetBoolVariable("useHighDataQuality", false);
        TestSupport::RecordSceneObjects();
        m_core = std::make_unique<Core>(glm::tvec2<int>(96, 96), true);
        m_selector = m_core->GetVRSelector();
        ASSERT_NE(m_selector, nullptr);
        m_toolchain = std::make_shared<Toolchain>(m_core.get());
        m_selector->Init(m_core->GetEventManager(), m_core->GetMenuStateMachine(), m_toolchain);
        ASSERT_NE(m_selector->GetWindowElement("vr_enable"), nullptr) << "VRSelector.xml did not load";
        VRSelector::SetDeviceFactory(VRSelector::Oculus,
                                     [](std::string&) { return std::make_shared<WindowTestHeadset>(1); });
        VRSelector::SetDeviceFactory(VRSelector::OpenVR,
                                     [](std::string&) { return std::make_shared<WindowTestHeadset>(2); });
        VRSelector::SetDeviceFactory(VRSelector::SpatialReality,
                                     [](std::string&) { return std::make_shared<WindowTestHeadset>(7); });
        Layout(640, 360);
    }

    void TearDown() override
    {
        for (int32_t state : {2, 3, 5})
            VRSelector::SetDeviceFactory(state, {});
        m_core.reset();
        QV::GUILoader::GetInstance()->SetResourcePath(m_menuPath);
        Platform::VRRuntimes::ResetKind();
        TestSupport::GLTest::TearDown();
    }

    void Layout(int width, int height)
    {
        QV::ScreenBufferSizes sizes{width, height, width, height};
        m_selector->Update(sizes, glm::vec2(1.0f), 0.0f);
    }

    QV::GUIElement* Element(const char* name) { return m_selector->GetWindowElement(name); }
    bool Shown(const char* name) { return Element(name)->IsVisible(); }
    glm::vec4 Colour(const char* name) { return Element(name)->GetColor(); }
    bool Checked(const char* name) { return dynamic_cast<QV::GUICheckBox*>(Element(name))->IsChecked(); }

    // A click of the desktop's left button at an element's laid-out centre (window pixels, y down).
    void Click(const char* name, int width = 640, int height = 360)
    {
        const glm::vec2 centre = Element(name)->GetLayoutCentre();
        const float x = (centre.x * float(height) + float(width)) / 2.0f;
        const float y = (1.0f - centre.y) * float(height) / 2.0f;
        m_selector->OnMouseMove(x, y, width, height);
        m_selector->OnMouseButton(0, 1);
        m_selector->OnMouseButton(0, 2);
    }

    std::unique_ptr<Core> m_core;
    VRSelector* m_selector = nullptr;
    std::shared_ptr<Toolchain> m_toolchain;
    std::string m_menuPath;
};

TEST_F(VRSelectorWindowGLTest, LookFollowsTheState)
{
    const glm::vec4 faint(1, 1, 1, 0.39f), dim(0.3f, 0.3f, 0.3f, 0.1f);
    const glm::vec4 accent = QV::GUILoader::GetInstance()->GetColorVariable("AccentBrightSolid");
    QV::TextureManager& textures = QV::TextureManager::GetInstance();
    const char* const buttons[] = {"vr_oculus", "vr_vive", "vr_anaglyph", "vr_srd"};
    struct Case
    {
        int32_t state;
        bool buttonsShown;
        const char* icon;
        int lit;  // index into buttons of the accent-coloured one, -1 none
        bool fullscreenShown;
        bool splitShown;
        bool tutorialShown;
    };
    // Reached in this order; states 0 and 5 also set the full-screen toggle, which the others leave as it is.
    const Case cases[] = {{0, false, "vr_icon_off.pvr", -1, true, false, false},
                          {1, true, "vr_icon_notselected.pvr", -1, true, false, false},
                          {2, false, "vr_icon_on.pvr", 0, true, true, false},
                          {3, false, "vr_icon_on.pvr", 1, true, true, true},
                          {4, false, "vr_icon_on.pvr", 2, true, false, false},
                          {5, false, "vr_icon_on.pvr", 3, false, false, false},
                          {0, false, "vr_icon_off.pvr", -1, true, false, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "state " << c.state);
        ASSERT_TRUE(m_selector->TrySetState(c.state));
        for (int i = 0; i < 4; ++i)
        {
            EXPECT_EQ(Shown(buttons[i]), c.buttonsShown) << buttons[i];
            const glm::vec4 expected = c.state == 1 ? faint : i == c.lit ? accent : dim;
            EXPECT_EQ(Colour(buttons[i]), expected) << buttons[i];
        }
        EXPECT_EQ(Colour("vr_enable"), c.state == 0 ? faint : accent);
        EXPECT_EQ(Element("vr_enable")->GetRenderProxy().GetTexture(), textures.GetTexture(c.icon, true));
        EXPECT_EQ(Shown("fullscreen"), c.fullscreenShown);
        EXPECT_EQ(Shown("fullscreen_hover"), c.fullscreenShown);
        EXPECT_EQ(Shown("split_eye"), c.splitShown);
        EXPECT_EQ(Shown("vr_tutorial"), c.tutorialShown);
        EXPECT_EQ(Element("vr_tutorial")->IsActive(), c.tutorialShown);
        // The split-eye toggle shows the headset's flag ("splitEyeDisplay" is on); elsewhere it is off and dim.
        EXPECT_EQ(Checked("split_eye"), c.splitShown);
        if (!c.splitShown)
        {
            EXPECT_EQ(Colour("split_eye"), dim);
        }
        if (c.state == 0 || c.state == 5)
        {
            EXPECT_EQ(Shown("catalogue_icon"), c.state == 0);
            EXPECT_EQ(Colour("catalogue_icon"), c.state == 0 ? faint : dim);
        }
    }
}

// In the OpenVR headset the window's tutorial button, clicked with the desktop's mouse, returns the menus to their
// base state and runs the shipped tutorial from its first step, whose text then floats in front of the viewer;
// a second click starts it over; with no tutorial installed it says so.
TEST_F(VRSelectorWindowGLTest, TheTutorialButtonRunsTheTutorialFromItsFirstStep)
{
    Tutorial& tutorial = Tutorial::GetInstance();
    TestSupport::RecordingGeometryRenderer geometry;
    tutorial.Init({m_core->GetLabelTextureFactory(), m_core->GetVRWorldTransform(), &geometry});
    ASSERT_FALSE(tutorial.GetSteps().empty()) << "Tutorial.xml did not load";
    ASSERT_FALSE(tutorial.IsActive());
    ASSERT_TRUE(m_selector->TrySetState(VRSelector::OpenVR));
    MenuStateMachine* menus = m_core->GetMenuStateMachine();
    menus->Reset();
    menus->PushState(k_menuTypeRoot);
    menus->PushState(k_menuTypeMain);
    ASSERT_EQ(menus->GetStackTypes().size(), 2u);

    Click("vr_tutorial");
    EXPECT_TRUE(menus->IsBaseState());
    EXPECT_TRUE(tutorial.IsActive());
    EXPECT_EQ(tutorial.GetCurrentStep(), 0);
    // The window says it started: its text floats in the headset, not on the desktop.
    EXPECT_EQ(m_selector->GetMessage(), "Tutorial started: its steps show in the headset");
    tutorial.Update(0.05f);
    const std::vector<TestSupport::RecordingGeometryRenderer::Call>& calls = geometry.GetCalls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1].name, "SetLabelTexture");
    EXPECT_NE(calls[1].texture, nullptr) << "the first step's text: " << tutorial.GetSteps()[0].text;
    EXPECT_EQ(calls[2].name, "EndBillboards");

    // Past the first step's time, then started again: the first step once more, with its clock at 0.
    tutorial.Update(float(tutorial.GetSteps()[0].durationMs) / 1000.0f + 0.5f);
    ASSERT_EQ(tutorial.GetCurrentStep(), 1);
    Click("vr_tutorial");
    EXPECT_EQ(tutorial.GetCurrentStep(), 0);
    EXPECT_EQ(tutorial.GetElapsedMs(), 0);

    // Out of the headset the button is hidden, and the action only answers.
    ASSERT_TRUE(m_selector->TrySetState(VRSelector::Anaglyph));
    m_selector->OnGUIAction("vr_tutorial", false);
    EXPECT_EQ(m_selector->GetMessage(), "No tutorial available");

    // Without steps (no tutorial installed) the headset's button says so and starts nothing.
    tutorial.Init({});
    tutorial.LoadFromText("<tutorial/>");
    tutorial.Update(0.0f);
    EXPECT_FALSE(tutorial.IsActive());
    ASSERT_TRUE(m_selector->TrySetState(VRSelector::OpenVR));
    Click("vr_tutorial");
    EXPECT_FALSE(tutorial.IsActive());
    EXPECT_EQ(m_selector->GetMessage(), "No tutorial is installed");
    tutorial.Load();
}

TEST_F(VRSelectorWindowGLTest, ButtonsActWithTheirGuards)
{
    Wristwatch* watch = m_core->GetWristwatch();
    ASSERT_NE(watch, nullptr);
    // The device buttons do nothing but refresh while VR is off.
    m_selector->OnGUIAction("vr_oculus", false);
    EXPECT_EQ(m_selector->GetCurrentState(), VRSelector::None);
    EXPECT_EQ(watch->GetDeviceType(), -1);

    // From choosing, a headset's button starts it and tells the watch its device type.
    m_selector->OnGUIAction("vr_enable", false);
    ASSERT_EQ(m_selector->GetCurrentState(), VRSelector::Selecting);
    m_selector->OnGUIAction("vr_vive", false);
    EXPECT_EQ(m_selector->GetCurrentState(), VRSelector::OpenVR);
    EXPECT_EQ(watch->GetDeviceType(), 2);
    // No screenshots in a headset, and the tutorial only there.
    m_selector->OnGUIAction("catalogue", false);
    EXPECT_EQ(m_selector->GetMessage(), "Use VR camera tool");
    EXPECT_EQ(m_selector->GetMessageColor(), glm::ivec4(255, 20, 20, 255));
    Tutorial::GetInstance().Load();
    ASSERT_FALSE(Tutorial::GetInstance().GetSteps().empty()) << "Tutorial.xml did not load";
    m_selector->OnGUIAction("vr_tutorial", false);
    EXPECT_EQ(m_selector->GetMessage(), "Tutorial started: its steps show in the headset");
    m_selector->OnGUIAction("split_eye", false);
    EXPECT_FALSE(m_selector->GetVR()->GetSplitEyeDisplay());
    EXPECT_FALSE(ConfigManager::GetBoolVariable("splitEyeDisplay"));

    // The anaglyph hides the split-eye toggle; its tutorial action answers with a message.
    m_selector->OnGUIAction("vr_anaglyph", false);
    EXPECT_EQ(m_selector->GetCurrentState(), VRSelector::Anaglyph);
    EXPECT_FALSE(Shown("split_eye"));
    m_selector->OnGUIAction("vr_tutorial", false);
    EXPECT_EQ(m_selector->GetMessage(), "No tutorial available");

    // A spatial display that does not start: back to choosing with the red message; the watch learns the
    // plain window's type.
    VRSelector::SetDeviceFactory(VRSelector::SpatialReality, {});
    m_selector->OnGUIAction("vr_srd", false);
    EXPECT_EQ(m_selector->GetCurrentState(), VRSelector::Selecting);
    EXPECT_EQ(m_selector->GetMessage(), "No SRD display detected");
    EXPECT_EQ(watch->GetDeviceType(), m_selector->GetVR()->GetDeviceType());

    // The window's microphone toggle mutes the client and colours itself.
    m_selector->OnGUIAction("mute_button", true);
    EXPECT_TRUE(m_core->GetMultiplayerClient()->GetIsMuted());
    EXPECT_EQ(Colour("muteButton2D"), glm::vec4(0.8f, 0.2f, 0.2f, 0.5f));
    m_selector->OnGUIAction("mute_button", false);
    EXPECT_FALSE(m_core->GetMultiplayerClient()->GetIsMuted());
    EXPECT_EQ(Colour("muteButton2D"), glm::vec4(1.0f));
}

TEST_F(VRSelectorWindowGLTest, TheDesktopMouseReachesTheButtons)
{
    // A click on the VR button opens the device row; a click on the anaglyph button chooses it.
    Click("vr_enable");
    ASSERT_EQ(m_selector->GetCurrentState(), VRSelector::Selecting);
    Layout(640, 360);
    Click("vr_anaglyph");
    EXPECT_EQ(m_selector->GetCurrentState(), VRSelector::Anaglyph);
    // The right button and clicks beside the buttons do nothing.
    const glm::vec2 centre = Element("vr_enable")->GetLayoutCentre();
    m_selector->OnMouseMove((centre.x * 360.0f + 640.0f) / 2.0f, (1.0f - centre.y) * 180.0f, 640, 360);
    m_selector->OnMouseButton(1, 1);
    m_selector->OnMouseButton(1, 2);
    EXPECT_EQ(m_selector->GetCurrentState(), VRSelector::Anaglyph);
    m_selector->OnMouseMove(320.0f, 20.0f, 640, 360);
    m_selector->OnMouseButton(0, 1);
    m_selector->OnMouseButton(0, 2);
    EXPECT_EQ(m_selector->GetCurrentState(), VRSelector::Anaglyph);
}

// The buttons' hints are labels sized to their text, drawn at the window's DPI over the desktop picture. Their
// layout measures them at that DPI whatever the text engine was left at by the last text drawn before the update
// (the frame's passes draw at 72, 92 and 96, and which ran last varies with the frame): a hint measured at 72 stood
// several pixels beside its text, and moved there and back whenever the leftover changed. The engine's DPI is the
// caller's again after the layout.
TEST_F(VRSelectorWindowGLTest, TheHintsAreMeasuredAtTheWindowsDPIWhateverTheEngineWasLeftAt)
{
    TextEngine* engine = TextEngine::GetInstance();
    ASSERT_NE(engine, nullptr);
    const char* const hints[] = {"fullscreen_hover", "mic_hover", "split_hover"};
    struct Box
    {
        glm::vec2 centre, half;
    };
    const auto laidOut = [&](int leftover)
    {
        engine->SetDPI(leftover, leftover);
        Layout(1200, 800);
        EXPECT_EQ(engine->GetDPI(), glm::ivec2(leftover)) << "the layout kept the window's DPI";
        std::vector<Box> boxes;
        for (const char* hint : hints)
            boxes.push_back({Element(hint)->GetLayoutCentre(), Element(hint)->GetLayoutHalfSize()});
        return boxes;
    };
    const std::vector<Box> expected = laidOut(VRSelector::k_windowTextDPI);
    // Sized to their text: a hint of "Full screen" is wider than high, and the text at 72 measures smaller than
    // at the window's DPI, so a hint measured at the leftover would differ.
    ASSERT_GT(expected[0].half.x, expected[0].half.y);
    ASSERT_GT(expected[0].half.y, 0.0f);
    const int style = engine->GetStyleIndex("Small");
    engine->SetDPI(72, 72);
    const glm::ivec2 at72 = engine->MeasureText("Full screen", style);
    engine->SetDPI(VRSelector::k_windowTextDPI, VRSelector::k_windowTextDPI);
    ASSERT_GT(engine->MeasureText("Full screen", style).x, at72.x);
    for (const int leftover : {72, 96, VRSelector::k_windowTextDPI, 72})
    {
        SCOPED_TRACE("the engine left at " + std::to_string(leftover) + " DPI");
        const std::vector<Box> boxes = laidOut(leftover);
        for (size_t i = 0; i < boxes.size(); ++i)
        {
            EXPECT_NEAR(boxes[i].centre.x, expected[i].centre.x, 1e-5f) << hints[i];
            EXPECT_NEAR(boxes[i].centre.y, expected[i].centre.y, 1e-5f) << hints[i];
            EXPECT_NEAR(boxes[i].half.x, expected[i].half.x, 1e-5f) << hints[i];
            EXPECT_NEAR(boxes[i].half.y, expected[i].half.y, 1e-5f) << hints[i];
        }
    }
}

TEST_F(VRSelectorWindowGLTest, ProjectTitleStyleAndFade)
{
    const struct
    {
        float width, height;
        const char* style;
    } styles[] = {{960, 540, "Medium"},    {1200, 1000.1f, "Heading2"}, {1000, 1000, "Large"},
                  {1000, 1200, "Large"},   {500, 500, "Medium"},        {500, 499.9f, "Regular"},
                  {500, 300, "Regular"},   {500, 299.9f, "Small"}};
    for (const auto& s : styles)
        EXPECT_STREQ(VRSelector::TitleStyle(s.width, s.height), s.style) << s.width << " x " << s.height;
    // A 1280 x 720 window at 96 dots per inch is 960 x 540 points.
    EXPECT_STREQ(VRSelector::TitleStyle(1280.0f * 72 / 96, 720.0f * 72 / 96), "Medium");
    EXPECT_EQ(VRSelector::TitleAlpha(0.0f), 200);
    EXPECT_EQ(VRSelector::TitleAlpha(1.0f), 50);
    EXPECT_GT(VRSelector::TitleAlpha(1.7f), 0);
    EXPECT_EQ(VRSelector::TitleAlpha(1.78f), 0);
}

// The window drawn over a dark picture in `state`, read back (bottom row first); written to $TS_TEST_PICTURES as
// `picture` when that is set.
std::vector<unsigned char> DrawnWindow(VRSelector* selector, int32_t state, const char* picture, int w, int h)
{
    EXPECT_TRUE(selector->TrySetState(state));
    QV::ScreenBufferSizes sizes{w, h, w, h};
    selector->Update(sizes, glm::vec2(1.0f), 0.0f);
    QV::FBO target;
    EXPECT_EQ(target.Init(w, h, false, false, true, true), 0);
    target.Bind();
    glViewport(0, 0, w, h);
    glClearColor(0.05f, 0.05f, 0.08f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // As the desktop frame sets the text engine up before the window draws.
    TextEngine* engine = TextEngine::GetInstance();
    engine->SetShader(QV::ShaderManager::GetInstance().GetShader("textShader.fs", "textShader.vs"));
    engine->SetScreenSize(glm::ivec2(w, h));
    engine->SetDPI(VRSelector::k_windowTextDPI, VRSelector::k_windowTextDPI);
    selector->Draw();
    engine->SetShader(nullptr);
    std::vector<unsigned char> rgba(size_t(w) * h * 4);
    target.BindForRead();
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    QV::FBO::BindDefault();
    glDisable(GL_BLEND);
    if (const char* folder = std::getenv("TS_TEST_PICTURES"))
    {
        stbi_flip_vertically_on_write(1);
        stbi_write_png((std::string(folder) + "/" + picture).c_str(), w, h, 4, rgba.data(), w * 4);
        stbi_flip_vertically_on_write(0);
    }
    return rgba;
}

TEST_F(VRSelectorWindowGLTest, WindowIsDrawnOverThePictureWhileChoosing)
{
    constexpr int w = 640, h = 360;
    const std::vector<unsigned char> rgba = DrawnWindow(m_selector, VRSelector::Selecting, "SelectionWindow.png", w, h);
    // The device buttons are drawn where they are laid out; the middle of the window stays clear.
    const auto pixelAt = [&](const glm::vec2& gui)
    {
        const int x = int((gui.x * h + w) / 2.0f), y = int((gui.y + 1.0f) * h / 2.0f);
        return glm::ivec3(rgba[(size_t(y) * w + x) * 4], rgba[(size_t(y) * w + x) * 4 + 1],
                          rgba[(size_t(y) * w + x) * 4 + 2]);
    };
    for (const char* button : {"vr_oculus", "vr_vive", "vr_anaglyph", "vr_srd"})
    {
        const glm::vec2 corner = Element(button)->GetLayoutCentre() + Element(button)->GetLayoutHalfSize() * 0.9f;
        EXPECT_GT(pixelAt(corner).r, 100) << button;
    }
    EXPECT_EQ(pixelAt(glm::vec2(0.0f)), pixelAt(glm::vec2(-0.95f * w / h, 0.95f)));
}

// In the OpenVR headset the tutorial's button takes the device buttons' place, bright on the dark picture.
TEST_F(VRSelectorWindowGLTest, TheTutorialButtonIsDrawnInTheHeadset)
{
    constexpr int w = 640, h = 360;
    const std::vector<unsigned char> rgba = DrawnWindow(m_selector, VRSelector::OpenVR, "HeadsetWindow.png", w, h);
    const auto redAt = [&](const glm::vec2& gui)
    {
        const int x = int((gui.x * h + w) / 2.0f), y = int((gui.y + 1.0f) * h / 2.0f);
        return int(rgba[(size_t(y) * w + x) * 4]);
    };
    QV::GUIElement* button = Element("vr_tutorial");
    const glm::vec2 corner = button->GetLayoutCentre() + button->GetLayoutHalfSize() * 0.9f;
    EXPECT_GT(redAt(corner), 100);
    // The hidden device buttons beside it leave the picture as it is in the middle of the window.
    EXPECT_EQ(redAt(Element("vr_anaglyph")->GetLayoutCentre()), redAt(glm::vec2(0.0f)));
}

TEST_F(VRSelectorWindowGLTest, ScreenshotButtonCapturesTheViewIntoThePicturesFolder)
{
    CaptureManager* capture = m_core->GetCaptureManager();
    ASSERT_NE(capture, nullptr);
    ConfigManager::SetIntVariable("cameraHorizontalRes", 320);
    const boost::filesystem::path pictures = QV::FileSystem::GetAbsolutePath("", QV::Location::UserPictures);
    boost::system::error_code error;
    boost::filesystem::remove_all(pictures, error);

    // Without a project: a 320 x 180 capture is requested, and the picture it brings lands in the pictures
    // folder as a PNG of that size.
    m_selector->OnGUIAction("catalogue", false);
    EXPECT_EQ(m_selector->GetMessage(), "Saving image...");
    EXPECT_EQ(m_selector->GetMessageColor(), glm::ivec4(255, 255, 255, 255));
    const std::shared_ptr<CaptureReciever> receiver = capture->GetCaptureReceiver();
    ASSERT_TRUE(receiver);
    EXPECT_EQ(receiver->GetSize(), glm::tvec2<int>(320, 180));
    EXPECT_TRUE(receiver->IsOffscreen());
    receiver->PushFrame(Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(320, 180, 1)));
    TaskManager::GetInstance()->WaitAll();
    EXPECT_TRUE(receiver->IsDone());
    std::vector<boost::filesystem::path> written;
    if (boost::filesystem::is_directory(pictures))
        for (const auto& entry : boost::filesystem::directory_iterator(pictures))
            written.push_back(entry.path());
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].extension(), ".png");
    int w = 0, h = 0, n = 0;
    EXPECT_EQ(stbi_info(written[0].c_str(), &w, &h, &n), 1);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 180);

    // In a headset the button only points at the camera tool.
    capture->SetReciever(nullptr);
    m_selector->OnGUIAction("vr_enable", false);
    m_selector->OnGUIAction("vr_vive", false);
    m_selector->OnGUIAction("catalogue", false);
    EXPECT_FALSE(capture->GetCaptureReceiver());
}
} // namespace
